// quib.diagnoser.overfit: regions of one or two slice features where a model scores worse on
// its test rows than on its training rows (OverFit, on the histogram detector), and the gap
// curves of several models along one feature (OverFitComp).
//
// The search, the membership rule, the recount, the scoring plan and the scored sides
// (scoring.hpp), the views and the figure are the shared region search kit (quib/kit/regionsearch/);
// this module holds what is its own: the test-minus-training gap of a slice against a threshold
// set from the overall training score, the bins cut on the test rows, the two sets searched side
// by side, and the overfit wording of the results.
#include <quib/auc_py.hpp>
#include <quib/binning_py.hpp>
#include <quib/kit/comparator.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/metrics.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/kit/regionsearch/core.hpp>
#include <quib/kit/regionsearch/diagnoser.hpp>
#include <quib/kit/regionsearch/scoring.hpp>
#include <quib/kit/regionsearch/views.hpp>
#include <quib/rows_py.hpp>
#include <quib/kit/rowset.hpp>
#include <quib/utils.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::darray;
using quib::G;
namespace link = quib::link;
using quib::larray;
using quib::kernels::RowScore;
using quib::rowset::RowSet;
namespace rs = quib::regionsearch;

const char *kNoRegions = "No overfit regions detected.";
const char *kMethod = "Unsupported value of method: overfit detection supports \"histogram\" only.";
const char *kNeedRows = "Overfit detection needs the training and the test rows: give train_idx and test_idx.";
const char *kNoTestRows = "Overfit detection needs at least one test row.";
const char *kNotFinite = "The test values of a slice feature must be finite numbers: the bins span their range.";
const char *kNotFitted = "The overfit diagnoser is not fitted yet: call fit first.";
const char *kSetLengths = " must hold one value per row of its feature matrix.";  // after the arrays' names
const char *kColumnShape = "A slice feature column must be one-dimensional.";
const char *kColumnLengths = "Targets, predictions and weights must hold one value per row of the slice feature.";

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const char *kBaseDetectorDoc = "Base Overfit Detector class for analyzing 1D or 2D numerical features.";

const char *kHistogramDetectorDoc = "Histogram based overfit and underfit detector for analyzing 1D or 2D features.";

const char *kOverFitDoc = R"(Overfit Test.

Finds the regions of one or two slice features where the model's test score falls behind its
training score by more than a threshold set relative to the overall training score.

Parameters
----------
estimator : object
    The fitted model; its predictions are computed when ``fit`` receives none.
slice_features : list of str
    One or two feature names whose test range is cut into equal-width bins.
task_type : {"regression", "classification"} or None, default=None
    The model's task; None lets ``fit`` settle it.
threshold : float, default=1.2
    Ratio that sets the smallest gap of an overfit region: (threshold - 1) times the overall
    training score (inverted for scores where larger is better).
method : {"histogram"}, default="histogram"
    Slicing method: equal-width bins of the test values.
bins : int, default=10
    Number of bins per slice feature.
min_samples : int, default=20
    Smallest number of test rows in a reported region.
metric : str, dict or None, default=None
    The score; None takes the default metric of the scoring companion.
random_state : int, default=0
    Seed kept by the base diagnoser.
)";

const char *kOverFitCompDoc = R"(Detect overfit regions based on 1D or 2D features among models.

Parameters
----------
estimators : dict
    Model name to fitted estimator; the dictionary's order is the order of every result.
slice_feature : str
    The feature along which the models' gaps are compared.
task_type : {"regression", "classification"} or None, default=None
    Kept as given; every model's diagnoser settles its own task type.
method : {"histogram"}, default="histogram"
    "histogram": equal-space binning.
bins : int, default=10
    Number of equal-width bins.
min_samples : int, default=20
    Smallest number of test rows in a region.
metric : str, dict or None, default=None
    The score compared.
)";


using quib::np;

// The averaged score of the selected rows, weighted when the selected weights sum to more than
// zero. An empty selection has no score: NaN, which never passes the gap test.
py::object score_rows(py::handle func, py::handle y, py::handle pred, py::handle weights, py::handle rows) {
  if (py::len(rows) == 0) return py::float_(kNaN);
  py::object w = py::none();
  if (!weights.is_none()) {
    py::object picked = weights[rows];
    if (np().attr("sum")(picked) > py::int_(0)) w = picked;
  }
  return py::reinterpret_borrow<py::object>(func)(y[rows], pred[rows], "sample_weight"_a = w);
}

// ---------------------------------------------------------------- BaseDetector

void detector_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                   py::object threshold, py::object min_samples, py::object bins, py::object metric) {
  rs::keep(self, {{"estimator", estimator}, {"slice_features", slice_features}, {"task_type", task_type}});
  rs::keep(self, {{"min_samples", min_samples}, {"bins", bins}, {"metric", metric}});
  rs::configure(self, G(link::metrics::get_scoring_metric)(metric, "average"_a = true), threshold, false);
  self.attr("detected_region_stats") = py::none();
}

py::object detector_get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2,
                              py::object ub2, py::object right) {
  return rs::get_index(np(), rs::two_features(self), x, lb1, ub1, lb2, ub2, py::bool_(right));
}

// Scores one slice on both sets: (gap, number of test rows). The gap stays the integer 0 when
// either set has no row in the slice; the test score is taken before the training score.
std::pair<py::object, py::object> slice_gap(py::object self, py::object train_xx, py::object test_xx,
                                            py::object train_yy, py::object test_yy, py::object train_pred,
                                            py::object test_pred, py::object lb1, py::object ub1, py::object lb2,
                                            py::object ub2, py::object right, py::object train_sample_weight,
                                            py::object test_sample_weight) {
  py::object get_index = self.attr("get_index");
  py::object train_rows = get_index(train_xx, lb1, ub1, lb2, ub2, right);
  py::object test_rows = get_index(test_xx, lb1, ub1, lb2, ub2, right);
  py::object gap = py::int_(0);
  if (py::len(train_rows) > 0 && py::len(test_rows) > 0) {
    py::object func = self.attr("scoring_func");
    py::object test = score_rows(func, test_yy, test_pred, test_sample_weight, test_rows);
    py::object train = score_rows(func, train_yy, train_pred, train_sample_weight, train_rows);
    gap = test - train;
  }
  return {gap, py::int_(py::len(test_rows))};
}

// get_rule_list (`Rule`: the slice's rule record, in a list) and evaluate_slice (its region
// record when its gap passes the threshold, else nothing).
template <bool Rule>
py::list detector_slice(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                        py::object test_yy, py::object train_pred, py::object test_pred, py::object lb1, py::object ub1,
                        py::object lb2, py::object ub2, py::object right, py::object train_sample_weight,
                        py::object test_sample_weight) {
  auto [gap, count] = slice_gap(self, train_xx, test_xx, train_yy, test_yy, train_pred, test_pred, lb1, ub1, lb2,
                                ub2, right, train_sample_weight, test_sample_weight);
  const bool two = rs::two_features(self);
  py::list out;
  if (Rule) {
    out.append(rs::rule_record(rs::splits(two, lb1, ub1, lb2, ub2), gap, count));
  } else if (count.cast<long>() > 0 && rs::passes(self, gap)) {
    out.append(rs::region_record(two, lb1, ub1, lb2, ub2));
  }
  return out;
}

// ---------------------------------------------------------------- HistogramDetector

void histogram_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                    py::object threshold, py::object min_samples, py::object bins, py::object metric) {
  G("BaseDetector").attr("__init__")(self, "estimator"_a = estimator, "slice_features"_a = slice_features,
                                     "task_type"_a = task_type, "threshold"_a = threshold,
                                     "min_samples"_a = min_samples, "bins"_a = bins, "metric"_a = metric);
}

// The settings of one search, read once from the detector: how it scores (the plan of its
// averaged scoring function), its search settings, one or two features.
struct Search {
  py::object self;
  rs::ScoringPlan plan;
  rs::Settings settings;
  bool two = false;
};

using rs::Side;

// The overfit scorer: a slice's value is its test score minus its training score (the integer
// 0 when either set has no row there; the test score taken first), its count its test rows.
struct GapScorer : rs::Scorer {
  const Search &s;
  const Side &train, &test;
  // The training side's bins, when a walk has scored them already.
  const std::vector<rs::Slice> *train_ready = nullptr;
  GapScorer(const Search &search, const Side &train_side, const Side &test_side)
      : s(search), train(train_side), test(test_side) {}

  static rs::Slice gap(const rs::Slice &te, const rs::Slice &tr) {
    py::object g = py::int_(0);
    if (tr.count > 0 && te.count > 0) g = te.value - tr.value;
    return {g, te.count};
  }
  std::vector<rs::Slice> bins(const darray &edges, bool closed_top) override {
    std::vector<rs::Slice> te = test.bins(s.plan, edges, closed_top);
    std::vector<rs::Slice> tr = train_ready ? *train_ready : train.bins(s.plan, edges, closed_top);
    for (std::size_t k = 0; k < te.size(); ++k) te[k] = gap(te[k], tr[k]);
    return te;
  }
  rs::Slice interval(double lb, double ub, bool closed, bool) override {
    rs::Slice te = test.interval(s.plan, lb, ub, closed);
    return gap(te, train.interval(s.plan, lb, ub, closed));
  }
};

// Equal-width edges of the test values, which need at least one row and a finite range.
rs::Edges test_edges(py::handle self, const Side &test) {
  if (test.size() == 0) quib::raise("QuibError", kNoTestRows);
  return rs::histogram_edges(np(), test.values, test.values, self.attr("bins"), test.range ? &*test.range : nullptr,
                             kNotFinite);
}

// The one-feature search over `test.values`, alone or on the rows of one first-feature bin
// whose bounds are lb1 and ub1.
rs::Found search_1d(const Search &s, const Side &train, const Side &test, py::object lb1, py::object ub1,
                    const std::vector<rs::Slice> *train_ready = nullptr) {
  GapScorer scorer(s, train, test);
  scorer.train_ready = train_ready;
  return rs::search1d(scorer, test_edges(s.self, test), s.settings, s.two, lb1, ub1);
}

// The two sides of a two-feature search with their first-feature bins of the test values
// (np.digitize against the inner edges, so training rows outside the test range fall in the first
// or last bin) and their second feature (`values1`, one per row of each side).
struct FirstBins {
  const Side &train, &test;
  const darray &train_values1, &test_values1;
  larray train_bin_of, test_bin_of;
  std::pair<larray, larray> train_bins, test_bins;  // (offsets, order) of each side
  larray test_rows(py::ssize_t k) const { return rs::group(test_bins.first, test_bins.second, k); }
  larray train_rows(py::ssize_t k) const { return rs::group(train_bins.first, train_bins.second, k); }
};

// The gap scorer of a first-feature bin whose pairs of bins were scored already: it reads the
// bins' slices, and cuts the bin's two sides only for a merged run of bins, on first need.
struct ReadyGapScorer : rs::Scorer {
  const Search &s;
  const FirstBins &f;
  py::ssize_t k;
  std::vector<rs::Slice> ready;
  std::optional<Side> train, test;
  ReadyGapScorer(const Search &search, const FirstBins &bins, py::ssize_t bin) : s(search), f(bins), k(bin) {}
  std::pair<const Side *, const Side *> sides() {
    if (!test) {
      test = f.test.take(f.test_rows(k), f.test_values1);
      train = f.train.take(f.train_rows(k), f.train_values1);
    }
    return {&*train, &*test};
  }
  std::vector<rs::Slice> bins(const darray &, bool) override { return ready; }
  rs::Slice interval(double lb, double ub, bool closed, bool merged) override {
    sides();
    return GapScorer(s, *train, *test).interval(lb, ub, closed, merged);
  }
};

// The same where both sides' per-row scores were summed by pairs of bins (without weights): a
// merged run of bins is scored from the bin's rows inside it, read where they lie on each side,
// with no side cut.
struct PairedGapScorer : ReadyGapScorer {
  using ReadyGapScorer::ReadyGapScorer;
  rs::Slice interval(double lb, double ub, bool closed, bool) override {
    using quib::binning::interval_rows_totals;
    rs::Slice te = rs::total_slice(interval_rows_totals(f.test_values1, f.test.scores, f.test_rows(k), lb, ub, closed), 0);
    return GapScorer::gap(
        te, rs::total_slice(interval_rows_totals(f.train_values1, f.train.scores, f.train_rows(k), lb, ub, closed), 0));
  }
};

// Both sides ranked (the package's own AUC without weights): the first feature's bins, and the
// second feature's bins inside each (cut on the bin's test values), placed on each side's rows
// in its order of score, so that one walk per side scores every pair of bins. Nothing when a
// walk does not take the labels or scores.
std::optional<rs::Found> ranked_search_2d(const Search &s, const FirstBins &f, const rs::Edges &edges) {
  using quib::rows::take_checked;
  // Each side's first-feature bins and second-feature values in its order of score.
  struct Walked {
    larray offsets, order;
    darray second;
    py::object pairs;
    std::optional<darray> aucs;
  };
  auto walked = [&](const Side &side, const darray &values1) {
    Walked w;
    py::tuple placed = quib::binning::assign_bins(side.sorted_values, edges.e, false, true);
    w.offsets = larray::ensure(placed[1]);
    w.order = larray::ensure(placed[2]);
    py::object second = np().attr("empty")(side.size());
    second[side.rank_of] = values1;
    w.second = darray::ensure(second);
    w.pairs = np().attr("full")(side.size(), -1, "dtype"_a = "int64");
    return w;
  };
  Walked tr = walked(f.train, f.train_values1), te = walked(f.test, f.test_values1);
  struct Bin {
    darray test_values;  // the bin's test values of the second feature
    rs::Edges edges;
    larray train_offsets, test_offsets;
    py::ssize_t first = 0;
  };
  std::vector<Bin> bins(std::size_t(edges.nb));
  py::ssize_t total = 0;
  for (py::ssize_t k = 0; k < edges.nb; ++k) {
    larray rows = f.test_rows(k);
    if (rows.size() == 0) continue;
    Bin &b = bins[std::size_t(k)];
    b.test_values = darray::ensure(take_checked(f.test_values1, rows));
    b.edges = rs::histogram_edges(np(), b.test_values, b.test_values, s.self.attr("bins"), nullptr, kNotFinite);
    if (!b.edges.strict) continue;  // its bins are scored by their bounds
    auto place = [&](Walked &w) {
      larray places = rs::group(w.offsets, w.order, k);
      return rs::place_pairs(w.pairs, places, take_checked(w.second, places), b.edges, total);
    };
    b.train_offsets = place(tr);
    b.test_offsets = place(te);
    b.first = total;
    total += b.edges.nb;
  }
  tr.aucs = quib::auc::bin_auc(f.train.labels, f.train.probs, tr.pairs, total);
  te.aucs = quib::auc::bin_auc(f.test.labels, f.test.probs, te.pairs, total);
  if (!tr.aucs || !te.aucs) return std::nullopt;
  auto first_bin = [&](py::ssize_t k) {
    const Bin &b = bins[std::size_t(k)];
    return b.test_values.size()
               ? rs::FirstBin{b.test_values.size(), b.test_values}
               : rs::FirstBin{};
  };
  auto search_bin = [&](py::ssize_t k, py::float_ lb1, py::float_ ub1) {
    const Bin &b = bins[std::size_t(k)];
    ReadyGapScorer scorer(s, f, k);
    if (!b.edges.strict) {
      auto [bt, be] = scorer.sides();
      return search_1d(s, *bt, *be, lb1, ub1);
    }
    std::vector<rs::Slice> te_bins = rs::walked_slices(*te.aucs, b.test_offsets, b.first, b.edges.nb);
    std::vector<rs::Slice> tr_bins = rs::walked_slices(*tr.aucs, b.train_offsets, b.first, b.edges.nb);
    for (std::size_t j = 0; j < te_bins.size(); ++j) scorer.ready.push_back(GapScorer::gap(te_bins[j], tr_bins[j]));
    return rs::search1d(scorer, b.edges, s.settings, s.two, lb1, ub1);
  };
  return rs::search2d(s.self, np(), G("scipy").attr("stats").attr("percentileofscore"), edges, first_bin, search_bin);
}

// Both sides' per-row scores of the package's own metrics, without weights: every pair of bins
// summed in one pass per side (rs::PairBins), the second edges of each first bin cut from its test
// rows' extremes and the training rows placed against them. A merged run of a bin's bins is scored
// from the bin's rows where they lie; a bin the pairs do not score (test values not finite, edges
// that rounding made equal) is searched as it is cut. Nothing where the sides are not of that kind.
std::optional<rs::Found> paired_search_2d(const Search &s, const FirstBins &f, const rs::Edges &edges) {
  using quib::rows::take_checked;
  const Side &train = f.train, &test = f.test;
  if (!train.native || !test.native || train.weighted || test.weighted || train.scores.size() != train.size() ||
      test.scores.size() != test.size()) {
    return std::nullopt;
  }
  rs::PairBins pairs(np(), s.self.attr("bins"), edges.nb, f.test_bin_of, f.test_values1, [&](py::ssize_t k) {
    return darray::ensure(take_checked(f.test_values1, f.test_rows(k)));
  }, kNotFinite);
  quib::kernels::BinTotals tr = pairs.totals(f.train_bin_of, f.train_values1, train.scores, py::none());
  quib::kernels::BinTotals te = pairs.totals(f.test_bin_of, f.test_values1, test.scores, py::none());
  Side bin_test;  // a bin searched as it is cut
  auto first_bin = [&](py::ssize_t k) {
    larray rows = f.test_rows(k);
    if (rows.size() == 0) return rs::FirstBin{};
    if (pairs.bins[std::size_t(k)].ready) return pairs.first_bin(np(), k, rows);
    bin_test = test.take(rows, f.test_values1);
    return rs::FirstBin{rows.size(), bin_test.values};
  };
  auto search_bin = [&](py::ssize_t k, py::float_ lb1, py::float_ ub1) {
    const rs::PairBins::Bin &b = pairs.bins[std::size_t(k)];
    if (!b.ready) return search_1d(s, train.take(f.train_rows(k), f.train_values1), bin_test, lb1, ub1);
    PairedGapScorer scorer(s, f, k);
    for (py::ssize_t j = 0; j < b.edges.nb; ++j) {
      const std::size_t p = b.first + std::size_t(j);
      scorer.ready.push_back(GapScorer::gap(rs::total_slice(te, p), rs::total_slice(tr, p)));
    }
    return rs::search1d(scorer, b.edges, s.settings, s.two, lb1, ub1);
  };
  return rs::search2d(s.self, np(), G("scipy").attr("stats").attr("percentileofscore"), edges, first_bin, search_bin);
}

// The two-feature search: first-feature bins of the test values, then the one-feature search of
// the second feature on the rows of each bin.
rs::Found search_2d(const Search &s, const Side &train, const Side &test, const darray &train_values1,
                    const darray &test_values1) {
  rs::Edges edges = test_edges(s.self, test);
  FirstBins f{train, test, train_values1, test_values1, {}, {}, {}, {}};
  for (auto [side, bin_of, bins] : {std::make_tuple(&train, &f.train_bin_of, &f.train_bins),
                                    std::make_tuple(&test, &f.test_bin_of, &f.test_bins)}) {
    py::tuple placed = quib::binning::assign_bins(side->values, edges.e, false, true);
    *bin_of = larray::ensure(placed[0]);
    *bins = {larray::ensure(placed[1]), larray::ensure(placed[2])};
  }
  std::optional<rs::Found> found;
  if (train.ranked && test.ranked) found = ranked_search_2d(s, f, edges);
  if (!found) found = paired_search_2d(s, f, edges);
  if (!found) {
    Side bin_test;
    auto first_bin = [&](py::ssize_t k) {
      larray rows = f.test_rows(k);
      if (rows.size() == 0) return rs::FirstBin{};
      bin_test = test.take(rows, test_values1);
      return rs::FirstBin{rows.size(), bin_test.values};
    };
    auto search_bin = [&](py::ssize_t k, py::float_ lb1, py::float_ ub1) {
      return search_1d(s, train.take(f.train_rows(k), train_values1), bin_test, lb1, ub1);
    };
    found = rs::search2d(s.self, np(), G("scipy").attr("stats").attr("percentileofscore"), edges, first_bin,
                         search_bin);
  }
  // The recount reads each side's rows in order, each row against the rectangles of its bin.
  found->tops.row_bins = f.test_bin_of;
  found->tops.other_row_bins = f.train_bin_of;
  return *found;
}

void same_rows(const RowSet &set, const char *what) {
  for (py::handle values : {set.y, set.pred, set.w}) {
    if (!values.is_none() && py::len(values) != py::len(set.x)) {
      quib::raise(G(link::exceptions::QuibError), std::string(what) + kSetLengths);
    }
  }
}

rs::ScoringPlan plan_of(py::handle func) { return rs::ScoringPlan::of(func, true, G(link::metrics::get_scoring_metric)); }

Search search_of(py::object self, bool two) {
  Search s;
  s.self = self;
  s.plan = plan_of(self.attr("scoring_func"));
  quib::args::bins(self.attr("bins"));
  s.settings = rs::Settings::of(self, true);
  s.two = two;
  return s;
}

Side column_side(const rs::ScoringPlan &plan, const RowSet &set, py::handle j) {
  return Side::whole(plan, set, set.column(j), set.range(j), py::reinterpret_borrow<py::object>(j));
}

// The histogram detector's search over the training and the test rows (see RowSet): the test
// rows' features and targets are kept, cut when first read; the rest is read where it is needed.
// Returns the two sets' sides on the first slice feature, for the recount, and fills `tops` with
// what the search knows of its first-feature bins.
std::pair<Side, Side> histogram_fit_sets(py::object self, const RowSet &train, const RowSet &test,
                                         rs::BinTops *tops = nullptr) {
  test.keep(self, "x", test.x, true);
  test.keep(self, "y", test.y, true);
  same_rows(train, "train_y, train_pred and train_sample_weight");
  same_rows(test, "test_y, test_pred and test_sample_weight");
  py::list fidx = quib::args::slice_positions(self.attr("feature_names"), self.attr("slice_features"));
  // Both sets' searched columns in one pass down the table they share.
  RowSet::gather_both(train, test, fidx);
  for (const RowSet *set : {&train, &test}) rs::refuse_missing(*set, fidx, self.attr("feature_names"));
  // The overall training score, weighted when the weights sum to more than zero, sets the
  // threshold before the search reads it.
  const rs::ScoringPlan plan = plan_of(self.attr("scoring_func"));
  Side train_side = column_side(plan, train, fidx[0]);
  py::object w = train_side.weighted && quib::binning::pairwise_sum(train_side.w) > 0 ? py::object(train_side.w)
                                                                                        : py::object(py::none());
  py::object overall;
  // One feature, ranked: the training side's bins (on the test values' edges) and its whole AUC
  // come from one walk, which the search then reads.
  std::optional<Side> test_side;
  std::optional<std::vector<rs::Slice>> train_bins;
  if (fidx.size() == 1 && train_side.ranked && w.is_none() && train_side.size() > 0) {
    test_side = column_side(plan, test, fidx[0]);
    rs::Edges edges = test_edges(self, *test_side);
    if (edges.strict) {
      py::tuple placed = quib::binning::assign_bins(train_side.sorted_values, edges.e, edges.closed_top(), false);
      if (auto v = quib::auc::bin_auc(train_side.labels, train_side.probs, placed[0], edges.nb, true)) {
        overall = py::float_(v->at(edges.nb));
        train_bins = rs::walked_slices(*v, larray::ensure(placed[1]), 0, edges.nb);
      }
    }
  }
  if (overall) {  // the walk above scored it
  } else if (train_side.native && w.is_none()) {
    overall = py::float_(rs::plain_mean(train_side.scores));
  } else if (auto whole = train_side.ranked && train_side.size() > 0
                              ? quib::auc::bin_auc(train_side.labels, train_side.probs,
                                                   np().attr("zeros")(train_side.size(), "dtype"_a = "int64"), 1)
                              : std::nullopt) {
    overall = py::float_(whole->at(0));
  } else {
    py::object pred = train.cut(train.pred);
    overall = self.attr("scoring_func")(np().attr("ravel")(train.cut(train.y)),
                                        pred.is_none() ? py::object(py::none()) : np().attr("ravel")(pred),
                                        "sample_weight"_a = w);
  }
  self.attr("threshold_value") = (py::object(self.attr("threshold")) - py::int_(1)) * overall;
  self.attr("fidx") = fidx;
  self.attr("detected_region") = py::list();
  Search s = search_of(self, fidx.size() > 1);
  if (!test_side) test_side = column_side(s.plan, test, fidx[0]);
  rs::Found found = s.two ? search_2d(s, train_side, *test_side, train.column(fidx[1]), test.column(fidx[1]))
                          : search_1d(s, train_side, *test_side, py::none(), py::none(),
                                      train_bins ? &*train_bins : nullptr);
  self.attr("detected_region") = found.regions;
  self.attr("rule_list") = found.rules;
  self.attr("bins1d") = found.edges;
  if (tops != nullptr) *tops = found.tops;
  return {train_side, *test_side};
}

py::object histogram_fit(py::object self, py::object train_x, py::object train_y, py::object train_pred,
                         py::object test_x, py::object test_y, py::object test_pred, py::object train_sample_weight,
                         py::object test_sample_weight) {
  quib::rowset::drop_deferred(self);
  histogram_fit_sets(self, RowSet::whole(np().attr("asarray")(train_x), train_y, train_pred, train_sample_weight),
                     RowSet::whole(test_x, test_y, test_pred, test_sample_weight));
  return py::none();
}

// _fit1d and _fit2d as operations of their own, on the columns they are given.
RowSet plain_set(py::object values, py::object y, py::object pred, py::object w) {
  RowSet set = RowSet::whole(np().attr("asarray")(values), y, pred, w);
  if (py::len(set.x.attr("shape")) != 1) throw py::value_error(kColumnShape);
  for (py::handle h : {set.y, set.pred, set.w}) {
    if (!h.is_none() && py::len(h) != py::len(set.x)) {
      throw py::value_error(kColumnLengths);
    }
  }
  return set;
}

darray floats_of(py::handle a) {
  return quib::checked_array<darray>(a, "A slice feature's values must be numbers.");
}

py::tuple histogram_fit1d(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                          py::object test_yy, py::object train_pred, py::object test_pred, py::object lb1,
                          py::object ub1, py::object lb2, py::object ub2, py::object train_sample_weight,
                          py::object test_sample_weight) {
  (void)lb2, (void)ub2;
  Search s = search_of(self, rs::two_features(self));
  RowSet train = plain_set(train_xx, train_yy, train_pred, train_sample_weight);
  RowSet test = plain_set(test_xx, test_yy, test_pred, test_sample_weight);
  return search_1d(s, Side::whole(s.plan, train, floats_of(train.x)), Side::whole(s.plan, test, floats_of(test.x)),
                   lb1, ub1)
      .as_tuple();
}

py::tuple histogram_fit2d(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                          py::object test_yy, py::object train_pred, py::object test_pred,
                          py::object train_sample_weight, py::object test_sample_weight) {
  Search s = search_of(self, true);
  train_xx = np().attr("asarray")(train_xx);
  test_xx = np().attr("asarray")(test_xx);
  RowSet train = plain_set(quib::column(train_xx, 0), train_yy, train_pred, train_sample_weight);
  RowSet test = plain_set(quib::column(test_xx, 0), test_yy, test_pred, test_sample_weight);
  return search_2d(s, Side::whole(s.plan, train, floats_of(train.x)), Side::whole(s.plan, test, floats_of(test.x)),
                   floats_of(quib::column(train_xx, 1)), floats_of(quib::column(test_xx, 1)))
      .as_tuple();
}

// ---------------------------------------------------------------- BaseDetector.fit

// The functions the module's classes were built with: the detector runs its own search directly,
// and OverFit hands its detector the rows without cutting them first, only while a subclass or
// a patch has not replaced the documented operation.
struct Originals {
  py::handle fit, hist_fit;  // BaseDetector.fit, HistogramDetector._fit
};

Originals &originals() {
  static Originals o;
  return o;
}

// The base detector's fit over the training and the test rows (see RowSet): the regions are
// recounted on both sets, those whose gap still passes are kept, largest gap first.
py::object detector_fit_sets(py::object self, const RowSet &train, const RowSet &test, py::object feature_names) {
  quib::rowset::drop_deferred(self);
  self.attr("detected_region_stats") = py::list();
  self.attr("feature_names") = feature_names;
  std::optional<std::pair<Side, Side>> sides;
  rs::BinTops tops;
  if (quib::unchanged(self, "_fit", originals().hist_fit)) {
    sides = histogram_fit_sets(self, train, test, &tops);
  } else {
    self.attr("_fit")(train.cut(train.x), train.cut(train.y), train.cut(train.pred), test.cut(test.x),
                      test.cut(test.y), test.cut(test.pred), "train_sample_weight"_a = train.cut(train.w),
                      "test_sample_weight"_a = test.cut(test.w));
  }
  py::object fidx = self.attr("fidx");
  py::object regions = self.attr("detected_region");
  if (py::len(regions) == 0) return py::none();
  Search s = search_of(self, py::len(fidx) > 1);
  if (!sides) sides = std::make_pair(column_side(s.plan, train, fidx[py::int_(0)]),
                                     column_side(s.plan, test, fidx[py::int_(0)]));
  const Side &train_side = sides->first, &test_side = sides->second;
  std::string name = py::str(self.attr("score_name"));
  py::str test_all("test_" + name + " All"), test_key("test_" + name);
  py::str train_all("train_" + name + " All"), train_key("train_" + name);
  // A region's scores on the two sets; the training score is NaN without training rows.
  auto fill = [&](py::dict rec, py::object test_score, bool train_rows, py::object train_score) {
    rec[test_all] = test_score;
    rec[test_key] = test_score;
    if (train_rows) {
      rec[train_all] = train_score;
      rec[train_key] = train_score;
    } else {
      rec[train_key] = py::float_(kNaN);
    }
    py::object gap = rec[test_key] - rec[train_key];
    if (!rs::passes(self, gap)) return false;
    rec["Gap"] = gap;
    return true;
  };
  auto by_rows = [&](py::dict rec, const larray &tr, const larray &te) {
    py::object test_score = test_side.score(s.plan, te);
    return fill(rec, test_score, tr.size() > 0, tr.size() > 0 ? train_side.score(s.plan, tr) : py::object(py::none()));
  };
  // The search scored most one-feature regions already, as the intervals of its merged runs.
  auto by_interval = [&](py::dict rec, double lb, double ub, bool closed) -> std::optional<bool> {
    auto te = test_side.interval_totals(lb, ub, closed), tr = train_side.interval_totals(lb, ub, closed);
    if (!te || !tr) return std::nullopt;
    rec["#Train"] = py::int_(tr->count);
    rec["#Test"] = py::int_(te->count);
    return fill(rec, te->value, tr->count > 0, tr->value);
  };
  py::list ordered = rs::recount(regions, fidx, train, test, test, by_rows, by_interval, &tops);
  if (ordered.size() == 0) return py::none();
  self.attr("detected_region_stats") = ordered;
  return rs::region_table(G("pd"), ordered, feature_names, fidx, name);
}

py::object detector_fit(py::object self, py::object train_x, py::object train_y, py::object test_x,
                        py::object test_y, py::object train_pred, py::object test_pred, py::object feature_names,
                        py::object train_sample_weight, py::object test_sample_weight) {
  return detector_fit_sets(self, RowSet::whole(np().attr("asarray")(train_x), train_y, train_pred, train_sample_weight),
                           RowSet::whole(np().attr("asarray")(test_x), test_y, test_pred, test_sample_weight),
                           feature_names);
}

// ---------------------------------------------------------------- OverFit

void overfit_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                  py::object threshold, py::object method, py::object bins, py::object min_samples,
                  py::object metric, py::object random_state) {
  G(link::diagnoser::base::BaseDiagnoser).attr("__init__")(self, estimator, task_type, random_state);
  rs::keep(self, {{"slice_features", slice_features}, {"threshold", threshold}, {"method", method}});
  rs::keep(self, {{"bins", bins}, {"min_samples", min_samples}, {"metric", metric}});
  rs::keep(self, {{"diag", py::none()}, {"output", py::none()}});
}

// Checked before anything is recorded, so that a refused call keeps the previous fit.
void overfit_before(py::object self, py::object train_idx, py::object test_idx) {
  if (!quib::str_eq(self.attr("method"), "histogram")) quib::raise("QuibError", kMethod);
  if (train_idx.is_none() || test_idx.is_none()) quib::raise("QuibError", kNeedRows);
}

// Builds the histogram detector and searches the test rows against the training rows.
void overfit_search(py::object self) {
  quib::args::region_search(self, true);
  py::dict settings;
  for (const char *name : {"estimator", "slice_features", "task_type", "threshold", "bins", "min_samples", "metric"}) {
    settings[name] = self.attr(name);
  }
  py::object diag = G("HistogramDetector")(**settings);
  self.attr("diag") = diag;
  py::object names = self.attr("feature_names");
  self.attr("output") = rs::fit_searcher(
      self, diag, quib::unchanged(diag, "fit", originals().fit),
      [&](const RowSet &train, const RowSet &test) { return detector_fit_sets(diag, train, test, names); }, py::dict());
}

py::object fitted_detector(py::handle self) {
  py::object diag = self.attr("diag");
  if (diag.is_none()) quib::raise("QuibError", kNotFitted);
  return diag;
}

py::object overfit_get_result(py::object self) {
  py::object diag = fitted_detector(self);
  py::dict value;
  value["data"] = self.attr("output");
  value["threshold_value"] = diag.attr("threshold_value");
  return G(link::utils::TestDataResult)("key"_a = "overfit_data", "value"_a = value);
}

py::object overfit_get_target_idx(py::object self) {
  py::object diag = fitted_detector(self);
  py::object stats = diag.attr("detected_region_stats");
  if (py::len(stats) == 0) quib::raise("QuibInfo", kNoRegions);
  // Positions region after region, as the records list them (largest gap first).
  return rs::target_rows(stats, np().attr("asarray")(diag.attr("x")), diag.attr("fidx"));
}

// The test rows inside the overfit regions and the test rows they are compared with.
rs::Comparison overfit_rows(py::object self, py::handle compare_to) {
  if (!quib::str_eq(compare_to, "remaining") && !quib::str_eq(compare_to, "full")) quib::raise("QuibError", rs::kCompareTo);
  py::object target = self.attr("get_target_idx")();
  return rs::compare_rows(np(), quib::rows::take(self.attr("x"), self.attr("test_idx")), target, compare_to);
}

py::object overfit_get_distance(py::object self, py::object psi_buckets, py::object distance_metric,
                                py::object compare_to) {
  py::dict value =
      rs::distance_value(np(), G(link::distances::calculate_distance), overfit_rows(self, compare_to),
                         self.attr("feature_names"), self.attr("feature_types"), psi_buckets, distance_metric,
                         py::dict(), "Overfit");
  return G(link::utils::TestDataResult)("key"_a = "overfit_shift", "value"_a = value);
}

py::object overfit_get_shift(py::object self, py::object show_feature, py::object compare_to) {
  py::list names(self.attr("feature_names"));
  if (show_feature.is_none()) show_feature = names[0];
  py::object feature_type = self.attr("feature_types")[names.attr("index")(show_feature)];
  rs::Comparison c = overfit_rows(self, compare_to);
  py::dict value;
  value["show_feature"] = show_feature;
  for (const char *name : {"slice_features", "bins"}) value[name] = self.attr(name);
  value["threshold_value"] = self.attr("threshold");
  for (const char *name : {"method", "min_samples", "metric"}) value[name] = self.attr(name);
  value["title"] = rs::shift_title("Overfit", c);
  value["feature_type"] = feature_type;
  value["data"] = rs::shift_frame(G("pd"), c, names, "Overfit Regions");
  return G(link::utils::TestDataResult)("key"_a = "overfit_shift", "value"_a = value);
}

py::object overfit_get_marginal(py::object self) {
  py::object diag = fitted_detector(self);
  py::dict value = rs::marginal_value(self, diag, "detected_region_stats", diag.attr("rule_list"), {});
  return G(link::utils::TestDataResult)("key"_a = "overfit_plot", "value"_a = value);
}

// ---------------------------------------------------------------- marginal plot

// The gap curve (one feature) or the region map (two features) above the feature densities.
py::object overfit_plot_marginal(py::object diagnose_result, py::object grid, py::object scaler, py::object figsize) {
  py::dict v = diagnose_result.attr("value");
  rs::FigureStyle st;
  st.title = "Overfit Regions";
  st.ylabel = py::str(v["score_name"]) + py::str(" Gap");
  st.value_key = py::str("Gap");
  st.label_at = 0.6, st.label_above = 0.05;
  return rs::marginal_figure(v, v["detected_region_stats"], grid, scaler, figsize, st, kNoRegions);
}


// ---------------------------------------------------------------- OverFitComp

void comp_init(py::object self, py::object estimators, py::object slice_feature, py::object task_type,
               py::object method, py::object bins, py::object min_samples, py::object metric) {
  rs::keep(self, {{"estimators", estimators}, {"slice_feature", slice_feature}, {"task_type", task_type},
                  {"method", method}, {"bins", bins}, {"min_samples", min_samples}, {"metric", metric},
                  {"overfit_dict", py::none()}});
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object train_idx,
                    py::object test_idx, py::object feature_names, py::object target_name, py::object feature_types) {
  py::list slice;
  slice.append(self.attr("slice_feature"));
  py::dict settings("slice_features"_a = slice, "bins"_a = self.attr("bins"), "method"_a = self.attr("method"),
                    "min_samples"_a = self.attr("min_samples"), "metric"_a = self.attr("metric"));
  self.attr("overfit_dict") = quib::comparator::fit_models(
      self, G("OverFit"), settings, {x, y, sample_weight, train_idx, test_idx},
      py::dict("feature_names"_a = feature_names, "target_name"_a = target_name, "feature_types"_a = feature_types));
  return py::none();
}

py::object comp_compare(py::object self) {
  quib::comparator::check(self);
  py::object numpy = np();
  py::list blocks;
  py::object score_name = py::none();
  const long grid = 1000;
  for (py::handle item : self.attr("overfit_dict").attr("items")()) {
    py::object name = item[py::int_(0)];
    py::dict v = item[py::int_(1)].attr("get_marginal")().attr("value");
    py::object values = quib::column(v["x"], v["fidx"][py::int_(0)]);
    auto [xgrid, ygrid] = rs::rule_curve(values, v["rule_list"], py::int_(grid), false);
    blocks.append(numpy.attr("column_stack")(py::make_tuple(numpy.attr("repeat")(name, grid), xgrid, ygrid)));
    score_name = v["score_name"];
  }
  py::dict value;
  value["xlabel"] = self.attr("slice_feature");
  value["ylabel"] = py::str(score_name) + py::str(" Gap");
  value["title"] = "Overfit Comparison";
  value["data"] = numpy.attr("vstack")(blocks);
  return G(link::utils::TestDataResult)("key"_a = "overfit_plot", "value"_a = value);
}

py::object comp_plot_overfit_comp(py::object diagnose_result, py::object scaler, py::object figsize) {
  py::object plt = G("plt");
  py::dict v = diagnose_result.attr("value");
  py::list columns;
  for (const char *c : {"Model", "x", "gap"}) columns.append(c);
  py::object frame = G("pd").attr("DataFrame")(v["data"], "columns"_a = columns);
  quib::set_item(frame, py::str("gap"), frame["gap"].attr("astype")("float"));
  quib::set_item(frame, py::str("x"), frame["x"].attr("astype")("float"));
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  G("sns").attr("lineplot")("data"_a = frame, "x"_a = "x", "y"_a = "gap", "hue"_a = "Model", "style"_a = "Model",
                            "linewidth"_a = 2);
  plt.attr("xlabel")(v["xlabel"], "fontsize"_a = 12);
  rs::scale_ticks(plt.attr("gca")(), v["xlabel"], scaler, 0);
  plt.attr("ylabel")(v["ylabel"], "fontsize"_a = 12);
  plt.attr("title")(v["title"], "fontsize"_a = 15);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(overfit, m) {
  quib::set_module(m);
  rs::bind(m);
  quib::import_as(m, "sns", "seaborn");
  quib::comparator::bind(m);
  quib::import_from(m, link::exceptions::QuibWarning);

  py::object none = py::none();
  quib::ClassBuilder base_builder(m, "BaseDetector", py::tuple(), kBaseDetectorDoc);
  rs::def_get_index(rs::def_searcher_init(base_builder, &detector_init), &detector_get_index)
      .def("get_rule_list", &detector_slice<true>, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
           py::arg("test_yy"), py::arg("train_pred"), py::arg("test_pred"), py::arg("lb1"), py::arg("ub1"),
           py::arg("lb2") = none, py::arg("ub2") = none, py::arg("right") = false,
           py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "The rule record of one slice: its bounds, its gap and its number of test rows.")
      .def("evaluate_slice", &detector_slice<false>, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
           py::arg("test_yy"), py::arg("train_pred"), py::arg("test_pred"), py::arg("lb1"), py::arg("ub1"),
           py::arg("lb2") = none, py::arg("ub2") = none, py::arg("right") = false,
           py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "The slice's region record when its gap passes the threshold, else nothing.")
      .def("fit", &detector_fit, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
           py::arg("train_pred") = none, py::arg("test_pred") = none, py::arg("feature_names") = none,
           py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "Search the regions, rescore them on all rows and return their table sorted by gap (None when none passes).")
      .def("__getattr__", &quib::rowset::read_deferred, py::arg("name"),
           "Feature rows and targets of the test set, cut from its rows on first read.")
      .def("__getstate__", &quib::rowset::state_of, "The attributes, every deferred cut made.");
  py::object base = base_builder.finish();
  originals().fit = py::object(base.attr("fit")).release();

  quib::ClassBuilder histogram_builder(m, "HistogramDetector", py::make_tuple(base), kHistogramDetectorDoc);
  rs::def_searcher_init(histogram_builder, &histogram_init)
      .def("_fit", &histogram_fit, py::arg("train_x"), py::arg("train_y"), py::arg("train_pred"), py::arg("test_x"),
           py::arg("test_y"), py::arg("test_pred"), py::arg("train_sample_weight") = none,
           py::arg("test_sample_weight") = none,
           "Bin the test values of the slice features and keep the merged overfit regions.")
      .def("_fit1d", &histogram_fit1d, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
           py::arg("test_yy"), py::arg("train_pred"), py::arg("test_pred"), py::arg("lb1") = none,
           py::arg("ub1") = none, py::arg("lb2") = none, py::arg("ub2") = none,
           py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "Search one feature: (region records, rule records, edges).")
      .def("_fit2d", &histogram_fit2d, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
           py::arg("test_yy"), py::arg("train_pred"), py::arg("test_pred"), py::arg("train_sample_weight") = none,
           py::arg("test_sample_weight") = none,
           "Search two features, the second inside each bin of the first: (region records, rule records, edges).");
  py::object histogram = histogram_builder.finish();
  originals().hist_fit = py::object(histogram.attr("_fit")).release();

  quib::ClassBuilder overfit(m, "OverFit", py::make_tuple(m.attr("BaseDiagnoser")), kOverFitDoc);
  overfit.def_init(&overfit_init, py::arg("estimator"), py::arg("slice_features"), py::arg("task_type") = none,
                   py::arg("threshold") = 1.2, py::arg("method") = "histogram", py::arg("bins") = 10,
                   py::arg("min_samples") = 20, py::arg("metric") = none, py::arg("random_state") = 0);
  rs::def_diagnoser<overfit_before, overfit_search>(overfit, {&overfit_get_target_idx, &overfit_get_result,
                                                            &overfit_get_distance, &overfit_get_shift,
                                                            &overfit_get_marginal, &overfit_plot_marginal, "overfit"});
  overfit.finish();

  quib::ClassBuilder(m, "OverFitComp", py::tuple(), kOverFitCompDoc)
      .def_init(&comp_init, py::arg("estimators"), py::arg("slice_feature"), py::arg("task_type") = none,
                py::arg("method") = "histogram", py::arg("bins") = 10, py::arg("min_samples") = 20,
                py::arg("metric") = none)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none, py::arg("train_idx") = none,
           py::arg("test_idx") = none, py::arg("feature_names") = none, py::arg("target_name") = none,
           py::arg("feature_types") = none, "Fit one overfit diagnoser per model.")
      .def("compare", &comp_compare, "The models' gap curves along the slice feature, 1000 points each.")
      .def_static("plot_overfit_comp", &comp_plot_overfit_comp, py::arg("diagnose_result"), py::arg("scaler") = none,
                  py::arg("figsize") = py::make_tuple(8, 12), "Draw the gap curves of all models in one chart.")
      .finish();
}
