// quib.diagnoser.frailzone: weak regions of one model, intervals of one slicing feature or
// rectangles of two in which the model's metric is worse than on the whole sliced set by a
// threshold factor, found by equal-width binning (HistogramSlicing) or by the leaves of a
// shallow regression tree on per-row scores (TreeSlicing), with marginal, shift and distance
// views (FrailZone).
//
// The search, the membership rule, the recount, the scoring plan (scoring.hpp), the tree walk
// (tree.hpp), the views and the figure are the shared region search kit (quib/kit/regionsearch/);
// this module holds what is its own: the slice score against the threshold scaled from the whole
// sliced set's score, the choice of the sliced set (training or test rows) and which of its rows
// are cut, the tree slicer, and the weak-spot wording of the results.
#include <quib/binning_py.hpp>
#include <quib/boxes_py.hpp>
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
#include <quib/kit/regionsearch/tree.hpp>
#include <quib/kit/regionsearch/views.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowscore_py.hpp>
#include <quib/kit/rowset.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;
using quib::rowset::float_array;
using quib::rowset::float_table;
using quib::rowset::RowSet;
namespace binning = quib::binning;
namespace rs = quib::regionsearch;
using quib::larray;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Error texts (the region search's shared settings have theirs in args.hpp).
const char *kNoRegions = "No weak regions detected.";
const char *kMethod = "frailzone method should be either histogram or tree.";
const char *kNeedRows = "FrailZone needs the training and the test row indices.";
// The tree slices only metrics that are means of per-row scores.
const char *kTreeMetric = "tree slicing is incompatible with this metric.";
// A region whose metric has no value on the rows it holds (AUC on one class) has no rank.
const char *kUndefinedRegions =
    "%d region(s) left out of the weak regions: their %s is undefined on the training or test rows "
    "they hold (AUC needs both classes).";

const char *kBaseSlicingDoc = R"(Base slice class for analyzing 1D or 2D numerical features.

Holds the scoring configuration of the metric and the threshold factor, scores and tests single
slices, and turns the weak regions of a slicing step into the recounted weak-region table.
)";

const char *kHistogramDoc = R"(Weak regions from equal-width bins of one or two slicing features.

Adjacent weak bins of an additive metric are joined into one region; regions with fewer than
``min_samples`` rows are dropped.
)";

const char *kTreeDoc = R"(Weak regions from the leaves of a regression tree fitted on per-row scores.

Only metrics that are the mean of per-row scores can be sliced this way.
)";

const char *kFrailZoneDoc = R"(Frailzone Test

Finds the regions of one or two slicing features in which the model's metric is worse than on
the whole sliced set by the threshold factor.

Parameters
----------
estimator : object
    The fitted model under diagnosis.
task_type : {"regression", "classification"} or None, default=None
    The model's task; None lets ``fit`` settle it from the estimator.
slice_features : list of str
    One or two feature names whose regions are searched.
threshold : float, default=1.2
    Relative factor between a region's metric and the whole's: a region is weak when its
    metric is worse than the whole's by this factor.
method : {"histogram", "tree"}, default="histogram"
    "histogram": equal-space binning of the slicing features; "tree": the leaves of a
    decision tree fitted on the per-sample metric.
bins : int, default=10
    Bins per slicing feature, for histogram slicing.
max_depth : int, default=2
    Depth of the decision tree, for tree slicing.
min_samples : int, default=20
    Least number of samples of a reported region.
metric : str or None, default=None
    The metric; None takes the default metric of the scoring utilities.
random_state : int, default=0
    Seed kept with the diagnoser.
)";


// ---------------------------------------------------------------- small helpers

bool truthy(py::handle h) { return py::bool_(py::reinterpret_borrow<py::object>(h)); }

py::object nan_obj() { return py::float_(kNaN); }

// value[name] = obj.name for each name, in order.
void put_attrs(py::dict value, py::handle obj, std::initializer_list<const char *> names) {
  for (const char *name : names) value[name] = obj.attr(name);
}

bool one_feature(py::handle fidx) { return py::len(fidx) == 1; }

// The functions the module's classes were built with. The slicers call their own passes
// directly, and FrailZone hands its slicer the rows without cutting them first, only while a
// subclass or a patch has not replaced the documented operation.
struct Originals {
  py::handle fit, hist_fit, fit1d, fit2d;  // BaseSlicing.fit, HistogramSlicing._fit, _fit1d and _fit2d
};

Originals &originals() {
  static Originals o;
  return o;
}

using quib::unchanged;

// ---------------------------------------------------------------- BaseSlicing

void slicing_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                  py::object threshold, py::object min_samples, py::object metric) {
  rs::keep(self, {{"estimator", estimator}, {"slice_features", slice_features}, {"task_type", task_type},
                  {"metric", metric}, {"min_samples", min_samples}});
  rs::configure(self, G(link::metrics::get_scoring_metric)(metric, "average"_a = false), threshold, true);
}

// The absolute threshold of a weak slice from the whole sliced set's score. The stored factor
// moves a positive score towards the worse side; a negative score moves the other way under
// multiplication, so there the factor divides, and a weak slice stays worse than the whole.
py::object weak_threshold(py::handle self, py::handle whole_in) {
  py::object factor = self.attr("threshold"), whole = py::reinterpret_borrow<py::object>(whole_in);
  py::int_ zero(0);
  if (whole < zero && factor > zero) return whole / factor;
  return factor * whole;
}

py::list slice_positions(py::handle self) {
  return quib::args::slice_positions(self.attr("feature_names"), self.attr("slice_features"));
}

// Score of a non-empty slice: weighted mean of per-row scores for an additive metric, else the
// metric itself on the rows.
py::object slice_score(py::handle self, py::handle rows, py::handle y, py::handle preds, py::handle scores,
                       py::handle sample_weight) {
  using quib::rows::take_or_none;
  if (truthy(self.attr("is_metric_additive"))) {
    return G("np").attr("average")(take_or_none(scores, rows), "weights"_a = take_or_none(sample_weight, rows));
  }
  return self.attr("scoring_func")(take_or_none(y, rows), take_or_none(preds, rows),
                                   "sample_weight"_a = take_or_none(sample_weight, rows));
}

py::object slicing_get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2,
                             py::object ub2, py::object right) {
  return rs::get_index(G("np"), !one_feature(self.attr("fidx")), x, lb1, ub1, lb2, ub2, truthy(right));
}

// get_rule_list (`Rule`: the slice's rule record, in a list, its score NaN without rows) and
// evaluate_slice (its region record when it has rows and is weak, else nothing).
template <bool Rule>
py::object slicing_slice(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                         py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object right,
                         py::object sample_weight) {
  py::object rows = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
  const py::ssize_t count = py::len(rows);
  const bool two = !one_feature(self.attr("fidx"));
  py::object score = count > 0 ? slice_score(self, rows, y, preds, scores, sample_weight) : nan_obj();
  py::list out;
  if (Rule) {
    out.append(rs::rule_record(rs::splits(two, lb1, ub1, lb2, ub2), score, py::int_(count)));
  } else if (count > 0 && rs::passes(self, score)) {
    out.append(rs::region_record(two, lb1, ub1, lb2, ub2));
  }
  return out;
}

// What the histogram slicer keeps of the sliced set: its feature rows, targets and predictions,
// or, where `cut_later` says so, the set's rows to cut them from when they are first read (its
// search reads only their slicing columns and per-row scores).
struct Kept {
  py::object x, y, preds;
  bool cut_later_x = false, cut_later_yp = false;
};

py::object hist_fit_set(py::object self, const RowSet &rows, const Kept &kept, py::object scores,
                        py::object sample_weight, const rs::Ranking *ranking, rs::BinTops *tops = nullptr);

bool flat_array(py::handle a) { return py::isinstance<py::array>(a) && py::len(a.attr("shape")) == 1; }

// The base slicer's fit over the training and the test rows (see RowSet): the sliced set's rows
// are cut for the slicer to keep, the other set is read only where the recount reads it.
py::object fit_sets(py::object self, const RowSet &train, const RowSet &test, py::object feature_names,
                    py::object use_test) {
  py::object np = G("np");
  quib::rowset::drop_deferred(self);
  self.attr("use_test") = use_test;
  self.attr("weak_region_stats") = py::list();
  self.attr("feature_names") = feature_names;

  const bool on_test = truthy(use_test);
  const RowSet &sliced = on_test ? test : train;
  const bool additive = truthy(self.attr("is_metric_additive"));
  const rs::ScoringPlan plan = rs::ScoringPlan::of(self.attr("scoring_func"), false, G(link::metrics::get_scoring_metric));
  const bool direct = unchanged(self, "_fit", originals().hist_fit);
  Kept kept;
  kept.cut_later_x = direct && !sliced.all && float_table(sliced.x);
  kept.cut_later_yp = kept.cut_later_x && additive && flat_array(sliced.y) && flat_array(sliced.pred);
  py::object weights = sliced.cut(sliced.w);
  py::object scores;
  // The package's own AUC without weights ranks the sliced rows once: the whole set, the bins and
  // the regions are all scored from walks in that order.
  std::optional<rs::Ranking> ranking;
  if (kept.cut_later_yp) {
    scores = plan.per_row(sliced.y, sliced.pred, py::len(sliced.x), &sliced.idx);
  } else {
    kept.y = sliced.cut(sliced.y);
    py::object pred = sliced.cut(sliced.pred);
    // Without predictions the scoring function reports what is missing.
    kept.preds = pred.is_none() ? py::object(py::none()) : np.attr("ravel")(pred);
    py::object flat_y = np.attr("ravel")(kept.y);
    if (additive) {
      scores = plan.per_row(flat_y, kept.preds, py::len(flat_y), nullptr);
    } else {
      py::object func = self.attr("scoring_func");
      ranking = rs::Ranking::of(np, func, flat_y, kept.preds, weights);
      if (ranking && direct) {
        scores = py::none();  // the slicer's walk of the bins gives it
      } else {
        std::optional<double> whole = ranking ? ranking->whole(np) : std::nullopt;
        if (!whole) ranking.reset();
        scores = whole ? py::object(py::float_(*whole)) : func(flat_y, kept.preds, "sample_weight"_a = weights);
      }
    }
  }
  if (!kept.cut_later_x) kept.x = sliced.cut(sliced.x);
  rs::BinTops tops;  // what a two-feature search knows of its first-feature bins
  if (direct) {
    // The search reads the sliced set's slicing columns, the recount both sets': both are read in
    // one pass down the table they share.
    RowSet::gather_both(train, test, slice_positions(self));
    hist_fit_set(self, sliced, kept, scores, weights, ranking ? &*ranking : nullptr, &tops);
    scores = self.attr("scores");
  } else {
    self.attr("_fit")(kept.x, kept.y, kept.preds, scores, "sample_weight"_a = weights);
  }

  py::list regions(self.attr("weak_region"));
  if (regions.size() == 0) return py::none();

  // Recount on both sets with the rows the slicer itself placed in each region. The package's own
  // per-row metrics score every row on its own, so a region's rows keep the scores their set's
  // rows were given once: the sliced set's from the search, the other set's on first need.
  const bool own_rows = additive && plan.own;
  const bool own = own_rows && flat_array(scores) && py::len(scores) == sliced.size();
  py::object own_scores = own ? scores : py::object(py::none());
  const RowSet &other = on_test ? train : test;
  py::object other_scores;  // not taken yet
  auto other_scored = [&]() -> py::object {
    if (!own_rows) return py::none();
    if (!other_scores) {
      py::object v = plan.per_row(other.y, other.pred, py::len(other.x), other.all ? nullptr : &other.idx);
      other_scores = flat_array(v) && py::len(v) == other.size() ? v : py::object(py::none());
    }
    return other_scores;
  };
  // The sliced set's ranking scores its regions' rows by their places, when the slicer used it.
  const rs::Ranking *sliced_ranking = ranking && direct ? &*ranking : nullptr;
  std::string s = py::str(self.attr("score_name"));
  py::str train_all("train_" + s + " All"), train_key("train_" + s);
  py::str test_all("test_" + s + " All"), test_key("test_" + s);
  long undefined = 0;
  py::list sorted = rs::recount(regions, self.attr("fidx"), train, test, sliced,
                                [&](py::dict rec, const larray &tr, const larray &te) {
                                  auto train_score = rs::region_score(plan, additive, train, tr,
                                                                      on_test ? other_scored() : own_scores,
                                                                      on_test ? nullptr : sliced_ranking);
                                  rec[train_all] = train_score.first;
                                  rec[train_key] = train_score.second;
                                  auto test_score = rs::region_score(plan, additive, test, te,
                                                                     on_test ? own_scores : other_scored(),
                                                                     on_test ? sliced_ranking : nullptr);
                                  rec[test_all] = test_score.first;
                                  rec[test_key] = test_score.second;
                                  rec["Gap"] = test_score.second - train_score.second;
                                  if ((tr.size() > 0 && rs::nan_score(train_score.second)) ||
                                      (te.size() > 0 && rs::nan_score(test_score.second))) {
                                    ++undefined;
                                    return false;
                                  }
                                  return true;
                                },
                                nullptr, &tops);
  if (undefined > 0) {
    quib::load(quib::link::utils::warn)(py::str(kUndefinedRegions).attr("__mod__")(py::make_tuple(undefined, s)),
                                        py::handle(PyExc_UserWarning));
  }
  self.attr("weak_region_stats") = sorted;
  if (sorted.size() == 0) return py::none();
  return rs::region_table(G("pd"), sorted, feature_names, self.attr("fidx"), s);
}

py::object slicing_fit(py::object self, py::object train_x, py::object train_y, py::object test_x,
                       py::object test_y, py::object train_pred, py::object test_pred, py::object feature_names,
                       py::object use_test, py::object train_sample_weight, py::object test_sample_weight) {
  return fit_sets(self, RowSet::whole(train_x, train_y, train_pred, train_sample_weight),
                  RowSet::whole(test_x, test_y, test_pred, test_sample_weight), feature_names, use_test);
}

// ---------------------------------------------------------------- HistogramSlicing

void histogram_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                    py::object threshold, py::object min_samples, py::object bins, py::object metric) {
  self.attr("bins") = bins;
  G("BaseSlicing").attr("__init__")(self, "estimator"_a = estimator, "slice_features"_a = slice_features,
                                    "task_type"_a = task_type, "threshold"_a = threshold,
                                    "min_samples"_a = min_samples, "metric"_a = metric);
}

// The one-feature pass over a column (_fit1d), alone or inside the first-feature interval
// [lb1, ub1] of a two-feature search.
rs::SetScorer slice_scorer(py::handle self, const rs::Column &column, py::object y, py::object preds, py::object scores,
                         py::object sample_weight) {
  rs::SetScorer scorer;
  scorer.func = self.attr("scoring_func");
  scorer.y = y, scorer.preds = preds, scorer.scores = scores, scorer.w = sample_weight;
  scorer.xa = column.values;
  scorer.additive = truthy(self.attr("is_metric_additive"));
  scorer.one = one_feature(self.attr("fidx"));
  return scorer;
}

rs::Edges column_edges(py::handle self, const rs::Column &column) {
  return rs::histogram_edges(G("np"), column.original, column.values, self.attr("bins"),
                             column.range ? &*column.range : nullptr);
}

// Weak bins of a metric that is not a mean of per-row scores stay regions of their own.
rs::Found search_column(py::handle self, rs::SetScorer &scorer, const rs::Edges &edges, py::object lb1, py::object ub1) {
  return rs::search1d(scorer, edges, rs::Settings::of(self, scorer.additive), !scorer.one, lb1, ub1);
}

// `ready`: the bins' slices, scored already by a walk over the rows in order of score.
py::tuple search1d(py::object self, const rs::Column &column, py::object y, py::object preds, py::object scores,
                   py::object lb1, py::object ub1, py::object sample_weight, const RowSet *rows = nullptr,
                   py::handle j = py::none(), std::optional<std::vector<rs::Slice>> ready = std::nullopt) {
  rs::SetScorer scorer = slice_scorer(self, column, y, preds, scores, sample_weight);
  scorer.rows = rows, scorer.j = py::reinterpret_borrow<py::object>(j);
  scorer.ready = std::move(ready);
  return search_column(self, scorer, column_edges(self, column), lb1, ub1).as_tuple();
}

py::object hist_fit1d(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                      py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object sample_weight) {
  (void)lb2, (void)ub2;
  return search1d(self, rs::Column::of(x), y, preds, scores, lb1, ub1, sample_weight);
}

// The two-feature search over the columns c1 and c2 (`range1`: the extremes of c1, when known).
rs::Found hist_search2d(py::object self, py::object c1, py::object c2, py::object y, py::object preds,
                        py::object scores, py::object sample_weight,
                        const quib::kernels::ValueRange *range1 = nullptr) {
  using quib::rows::take_or_none;
  py::object np = G("np");
  const bool additive = truthy(self.attr("is_metric_additive"));
  quib::darray c1_floats = quib::as_double(c1);
  rs::Edges edges = rs::histogram_edges(np, c1, c1_floats, self.attr("bins"), range1);
  // Rows of the first feature's bins as np.digitize places them against the inner edges.
  py::tuple assigned = binning::assign_bins(c1_floats, edges.e, true, true);
  larray bin_of = assigned[0].cast<larray>();
  larray offsets = assigned[1].cast<larray>(), order = assigned[2].cast<larray>();
  py::object fit1d = self.attr("_fit1d");
  // The module's own one-feature pass scores an additive metric from the per-row scores alone:
  // the bin's targets and predictions are not cut for it.
  const bool scores_only = additive && unchanged(self, "_fit1d", originals().fit1d);
  // Where the second column, the scores and the weights are floats, one per row, every pair of
  // bins is summed in one pass.
  std::optional<rs::PairBins> pairs;
  std::optional<quib::kernels::BinTotals> totals;
  auto per_row = [&](py::handle a) {
    return float_array(a) && flat_array(a) && py::len(a) == std::size_t(bin_of.size());
  };
  if (scores_only && per_row(c2) && per_row(scores) && (sample_weight.is_none() || per_row(sample_weight))) {
    pairs.emplace(np, self.attr("bins"), edges.nb, bin_of, c2,
                  [&](py::ssize_t k) { return quib::rows::take(c2, rs::group(offsets, order, k)); });
    totals = pairs->totals(bin_of, c2, scores, sample_weight);
  }
  larray rows;
  py::object c2_rows;
  auto ready = [&](py::ssize_t k) { return pairs && pairs->bins[std::size_t(k)].ready; };
  auto first_bin = [&](py::ssize_t k) {
    rows = rs::group(offsets, order, k);
    if (ready(k)) return pairs->first_bin(np, k, rows);
    c2_rows = rows.size() ? quib::rows::take(c2, rows) : py::object(py::none());
    return rs::FirstBin{rows.size(), c2_rows};
  };
  auto search_bin = [&](py::ssize_t k, py::float_ lb1, py::float_ ub1) {
    if (ready(k)) {
      const rs::PairBins::Bin &b = pairs->bins[std::size_t(k)];
      rs::SetScorer scorer = slice_scorer(self, rs::Column{}, py::none(), py::none(), py::none(), py::none());
      const bool weighted = !sample_weight.is_none();
      std::vector<rs::Slice> slices;
      for (py::ssize_t j = 0; j < b.edges.nb; ++j) {
        const std::size_t p = b.first + std::size_t(j);
        slices.push_back({rs::mean_of(*totals, p, weighted), totals->counts[p]});
      }
      scorer.ready = std::move(slices);
      // A merged run of bins is scored from the bin's rows inside it, read where they lie.
      scorer.scores = scores, scorer.w = sample_weight;
      scorer.listed = [&c2, r = rows](double lb, double ub, bool closed) {
        quib::kernels::Box box;
        box.lb1 = lb, box.ub1 = ub, box.closed1 = closed;
        box.lb2 = -kInf, box.ub2 = kInf, box.closed2 = true;
        const quib::darray values = quib::darray::ensure(c2);
        auto found = quib::boxes::listed_box_members(values, values, r, {box});
        if (!found) throw py::index_error("a first-feature bin lists a row outside the column.");
        return found->second;
      };
      return search_column(self, scorer, b.edges, lb1, ub1);
    }
    py::tuple found = scores_only ? search1d(self, rs::Column::of(c2_rows), py::none(), py::none(),
                                             take_or_none(scores, rows), lb1, ub1, take_or_none(sample_weight, rows))
                                  : fit1d(c2_rows, take_or_none(y, rows), take_or_none(preds, rows),
                                          additive ? take_or_none(scores, rows) : scores, "lb1"_a = lb1,
                                          "ub1"_a = ub1, "sample_weight"_a = take_or_none(sample_weight, rows));
    rs::Found part;
    part.regions = found[0], part.rules = found[1];
    return part;
  };
  rs::Found found = rs::search2d(self, np, G("scipy").attr("stats").attr("percentileofscore"), edges, first_bin,
                                 search_bin);
  found.tops.row_bins = bin_of;
  return found;
}

py::object hist_fit2d(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                      py::object sample_weight) {
  py::object xa = G("np").attr("asarray")(x);
  return hist_search2d(self, quib::column(xa, 0), quib::column(xa, 1), y, preds, scores, sample_weight).as_tuple();
}

// The sliced rows' bins walked in their order of score before the search, for the package's own
// AUC without weights: every bin of the one feature, or every pair of bins of the two, and the
// whole set, all from one walk. The search then reads the slices.
struct RankedBins {
  rs::Edges edges;  // of the (first) feature
  // One feature: the column and its bins' slices (none where the edges do not rise strictly:
  // each bin is then scored by its bounds).
  rs::Column column;
  std::optional<std::vector<rs::Slice>> slices;
  // Two features: each first-feature bin's rows (positions in the sliced set, in order of
  // score), their second-feature column and edges, and where its pairs of bins start among the
  // walk's values (their rows counted by `offsets`).
  struct Bin {
    larray rows;
    rs::Column column;
    rs::Edges edges;
    larray offsets;
    py::ssize_t first = 0;
  };
  std::vector<Bin> bins;
  quib::darray aucs;
  double whole = kNaN;
};

// One feature: the column's bins placed on the rows in order of score.
std::optional<RankedBins> ranked_bins1d(py::handle self, const rs::Column &column, const rs::Ranking &ranking) {
  py::object np = G("np");
  RankedBins r;
  r.column = column;
  r.edges = column_edges(self, column);
  const py::ssize_t nb = r.edges.strict ? r.edges.nb : 0;
  py::object bin_of = np.attr("full")(ranking.size(), -1, "dtype"_a = "int64");
  larray offsets;
  if (nb > 0) {
    py::tuple placed = binning::assign_bins(quib::rows::take_checked(column.values, ranking.ascending), r.edges.e,
                                            r.edges.closed_top(), false);
    bin_of = placed[0];
    offsets = placed[1].cast<larray>();
  }
  auto v = ranking.groups(bin_of, nb, true);
  if (!v) return std::nullopt;
  r.whole = v->at(nb);
  if (nb > 0) r.slices = rs::walked_slices(*v, offsets, 0, nb);
  return r;
}

// Two features: the first feature's bins, and the second feature's bins inside each, placed on
// the rows in order of score.
std::optional<RankedBins> ranked_bins2d(py::handle self, py::object c1, py::object c2, const rs::Ranking &ranking) {
  using quib::rows::take_checked;
  py::object np = G("np");
  RankedBins r;
  quib::darray c1_floats = quib::as_double(c1);
  r.edges = rs::histogram_edges(np, c1, c1_floats, self.attr("bins"), nullptr);
  // Rows of the first feature's bins as np.digitize places them against the inner edges, each
  // bin's places in order of score.
  py::tuple assigned = binning::assign_bins(take_checked(c1_floats, ranking.ascending), r.edges.e, true, true);
  larray offsets = assigned[1].cast<larray>(), order = assigned[2].cast<larray>();
  r.bins.resize(std::size_t(r.edges.nb));
  py::object pairs = np.attr("full")(ranking.size(), -1, "dtype"_a = "int64");
  py::ssize_t total = 0;
  for (py::ssize_t k = 0; k < r.edges.nb; ++k) {
    larray places = rs::group(offsets, order, k);
    if (places.size() == 0) continue;
    RankedBins::Bin &b = r.bins[std::size_t(k)];
    b.rows = larray::ensure(take_checked(ranking.ascending, places));
    b.column = rs::Column::of(quib::rows::take(c2, b.rows));
    b.edges = column_edges(self, b.column);
    if (!b.edges.strict) continue;  // its bins are scored by their bounds
    b.offsets = rs::place_pairs(pairs, places, b.column.values, b.edges, total);
    b.first = total;
    total += b.edges.nb;
  }
  auto v = ranking.groups(pairs, total, true);
  if (!v) return std::nullopt;
  r.aucs = *v;
  r.whole = v->at(total);
  return r;
}

// The two-feature search over the pairs of bins walked already. A first-feature bin whose
// second-feature edges do not rise strictly scores each bin by its rows (y and preds of the
// sliced set).
rs::Found ranked_search2d(py::object self, const RankedBins &r, py::object y, py::object preds, py::object scores) {
  auto first_bin = [&](py::ssize_t k) {
    const RankedBins::Bin &b = r.bins[std::size_t(k)];
    return b.rows.size() ? rs::FirstBin{b.rows.size(), b.column.original} : rs::FirstBin{};
  };
  auto search_bin = [&](py::ssize_t k, py::float_ lb1, py::float_ ub1) {
    const RankedBins::Bin &b = r.bins[std::size_t(k)];
    rs::SetScorer scorer = slice_scorer(self, b.column, py::none(), py::none(), scores, py::none());
    if (b.edges.strict) {
      scorer.ready = rs::walked_slices(r.aucs, b.offsets, b.first, b.edges.nb);
    } else {
      scorer.y = quib::rows::take(y, b.rows), scorer.preds = quib::rows::take(preds, b.rows);
    }
    return search_column(self, scorer, b.edges, lb1, ub1);
  };
  return rs::search2d(self, G("np"), G("scipy").attr("stats").attr("percentileofscore"), r.edges, first_bin,
                      search_bin);
}

// The histogram slicing step over the rows of the sliced set: the slicing columns are read from
// `rows`, which gathers each once for every reader of the fit. With a ranking (the package's own
// AUC without weights) the whole set's score is left to this step (`scores` None), which takes
// it from the walk of the bins.
py::object hist_fit_set(py::object self, const RowSet &rows, const Kept &kept, py::object scores,
                        py::object sample_weight, const rs::Ranking *ranking, rs::BinTops *tops) {
  if (kept.cut_later_x) {
    rows.keep(self, "x", rows.x, true);
  } else {
    self.attr("x") = kept.x;
  }
  if (kept.cut_later_yp) {
    rows.keep(self, "y", rows.y, true);
    rows.keep(self, "preds", rows.pred, true);
  } else {
    self.attr("y") = kept.y;
    self.attr("preds") = kept.preds;
  }
  self.attr("rule_list") = py::list();
  self.attr("weak_region") = py::list();
  py::list fidx = slice_positions(self);
  rs::refuse_missing(rows, fidx, self.attr("feature_names"));
  const bool one = fidx.size() == 1;
  if (!one) rows.gather(fidx);
  const bool own1d = unchanged(self, "_fit1d", originals().fit1d);
  // Without the feature rows at hand, the slicing columns come from the set's rows.
  auto x = [&]() -> py::object { return kept.cut_later_x ? self.attr("x") : kept.x; };
  auto column = [&](py::handle j) { return kept.cut_later_x ? py::object(rows.column(j)) : quib::column(x(), j); };
  std::optional<RankedBins> ranked;
  if (ranking != nullptr) {
    if (one && own1d) {
      ranked = ranked_bins1d(self, rs::Column::of_set(rows, kept.x, fidx[0]), *ranking);
    } else if (!one && own1d && unchanged(self, "_fit2d", originals().fit2d)) {
      ranked = ranked_bins2d(self, column(fidx[0]), column(fidx[1]), *ranking);
    }
    std::optional<double> whole = ranked ? std::optional<double>(ranked->whole) : ranking->whole(G("np"));
    scores = whole ? py::object(py::float_(*whole))
                   : self.attr("scoring_func")(G("np").attr("ravel")(kept.y), kept.preds,
                                               "sample_weight"_a = sample_weight);
  }
  self.attr("scores") = scores;
  py::object whole = truthy(self.attr("is_metric_additive")) ? rs::whole_average(scores, sample_weight) : scores;
  self.attr("threshold_value") = weak_threshold(self, whole);
  self.attr("fidx") = fidx;
  py::object found;  // (regions, rules, edges)
  if (one && own1d) {
    const rs::Column col = ranked ? ranked->column : rs::Column::of_set(rows, kept.x, fidx[0]);
    found = search1d(self, col, kept.cut_later_yp ? py::object(py::none()) : kept.y,
                     kept.cut_later_yp ? py::object(py::none()) : kept.preds, scores, py::none(), py::none(),
                     sample_weight, float_table(rows.x) ? &rows : nullptr, fidx[0],
                     ranked ? ranked->slices : std::nullopt);
  } else if (one) {
    found = self.attr("_fit1d")(quib::column(x(), fidx[0]), self.attr("y"), self.attr("preds"), scores,
                                "sample_weight"_a = sample_weight);
  } else if (ranked) {
    rs::Found searched = ranked_search2d(self, *ranked, self.attr("y"), self.attr("preds"), scores);
    if (tops != nullptr) *tops = searched.tops;
    found = searched.as_tuple();
  } else {
    // The two slicing columns side by side: from the set's gathered columns when the feature rows
    // are left to be cut, the same values as x[:, fidx[:2]].
    auto pair = [&]() -> py::object {
      return kept.cut_later_x
                 ? G("np").attr("column_stack")(py::make_tuple(rows.column(fidx[0]), rows.column(fidx[1])))
                 : x()[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::make_tuple(fidx[0], fidx[1]))];
    };
    // The module's own passes score an additive metric from the per-row scores alone: targets and
    // predictions left to be cut are not cut for them.
    const bool own2d = unchanged(self, "_fit2d", originals().fit2d);
    const bool scores_only = kept.cut_later_yp && own1d && own2d && truthy(self.attr("is_metric_additive"));
    if (own2d) {
      // The set's own gathered columns of a table of floats (those the recount reads), else the
      // two columns of the rows kept.
      const bool gathered = float_table(rows.x);
      py::object both = gathered ? py::object(py::none()) : G("np").attr("asarray")(pair());
      const quib::kernels::ValueRange range1 = gathered ? rows.range(fidx[0]) : quib::kernels::ValueRange{};
      rs::Found searched = hist_search2d(
          self, gathered ? py::object(rows.column(fidx[0])) : quib::column(both, 0),
          gathered ? py::object(rows.column(fidx[1])) : quib::column(both, 1),
          scores_only ? py::object(py::none()) : self.attr("y"), scores_only ? py::object(py::none()) : self.attr("preds"),
          scores, sample_weight, gathered ? &range1 : nullptr);
      if (tops != nullptr) *tops = searched.tops;
      found = searched.as_tuple();
    } else {
      found = self.attr("_fit2d")(pair(), self.attr("y"), self.attr("preds"), scores, "sample_weight"_a = sample_weight);
    }
  }
  self.attr("weak_region") = found[py::int_(0)];
  self.attr("rule_list") = found[py::int_(1)];
  self.attr("bins1d") = found[py::int_(2)];
  return py::none();
}

py::object hist_fit(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                    py::object sample_weight) {
  quib::rowset::drop_deferred(self);
  Kept kept{x, y, preds};
  return hist_fit_set(self, RowSet::whole(x, py::none(), py::none(), py::none()), kept, scores, sample_weight,
                      nullptr);
}


// ---------------------------------------------------------------- TreeSlicing

void tree_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
               py::object threshold, py::object max_depth, py::object min_samples, py::object metric) {
  G("BaseSlicing").attr("__init__")(self, "estimator"_a = estimator, "task_type"_a = task_type,
                                    "slice_features"_a = slice_features, "threshold"_a = threshold,
                                    "min_samples"_a = min_samples, "metric"_a = metric);
  if (!truthy(self.attr("is_metric_additive"))) {
    quib::raise("QuibError", kTreeMetric);
  }
  self.attr("max_depth") = max_depth;
  self.attr("tree_estimator") =
      G("DecisionTreeRegressor")("max_depth"_a = max_depth, "min_samples_leaf"_a = min_samples);
}

py::object tree_dfs(py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
  (void)self;
  return rs::tree::leaves(G("np"), tree, curr_node_idx.cast<long long>(), py::dict(rule));
}

py::object tree_fit(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                    py::object sample_weight) {
  (void)preds;
  py::object np = G("np");
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("scores") = scores;
  self.attr("threshold_value") = weak_threshold(self, rs::whole_average(scores, sample_weight));
  py::list fidx = slice_positions(self);
  self.attr("fidx") = fidx;
  py::object inputs = x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::list(fidx))];
  py::object estimator = self.attr("tree_estimator");
  estimator.attr("fit")(inputs, scores, "sample_weight"_a = sample_weight);
  self.attr("weak_region") = py::list();
  py::list rules = self.attr("_dfs")(estimator.attr("tree_"), 0, py::dict());
  self.attr("rule_list") = rules;
  self.attr("weak_region") = rs::tree::regions(np, self, x, fidx, rules);
  return py::none();
}


// ---------------------------------------------------------------- FrailZone

void frail_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                py::object threshold, py::object method, py::object bins, py::object max_depth,
                py::object min_samples, py::object metric, py::object use_test, py::object random_state) {
  G(link::diagnoser::base::BaseDiagnoser).attr("__init__")(self, estimator, task_type, random_state);
  rs::keep(self, {{"slice_features", slice_features}, {"threshold", threshold}, {"method", method}, {"bins", bins},
                  {"max_depth", max_depth}, {"min_samples", min_samples}, {"metric", metric}, {"use_test", use_test},
                  {"random_state", random_state}, {"diag", py::none()}, {"output", py::none()}});
}

// Nothing to refuse before the data is recorded: the settings are checked once the feature
// names are known.
void frail_before(py::object, py::object, py::object) {}

// Builds the slicer of the method and slices the training or the test rows.
void frail_search(py::object self) {
  py::object method = self.attr("method");
  // Both slicers take the same settings but one: the tree's depth or the histogram's bins.
  auto settings = [&](const char *own) {
    py::dict kw;
    for (const char *name : {"estimator", "slice_features", "task_type", "threshold", own, "min_samples", "metric"}) {
      kw[name] = self.attr(name);
    }
    return kw;
  };
  const bool tree = quib::str_eq(method, "tree");
  if (!tree && !quib::str_eq(method, "histogram")) quib::raise("QuibError", kMethod);
  quib::args::region_search(self, !tree);
  py::object slicer = tree ? G("TreeSlicing")(**settings("max_depth")) : G("HistogramSlicing")(**settings("bins"));
  self.attr("diag") = slicer;
  if (self.attr("train_idx").is_none() || self.attr("test_idx").is_none()) quib::raise("QuibError", kNeedRows);
  py::object names = self.attr("feature_names"), use_test = self.attr("use_test");
  py::dict extra;
  extra["use_test"] = use_test;
  self.attr("output") = rs::fit_searcher(
      self, slicer, unchanged(slicer, "fit", originals().fit),
      [&](const RowSet &train, const RowSet &test) { return fit_sets(slicer, train, test, names, use_test); }, extra);
}

py::object frail_get_target_idx(py::object self) {
  py::object diag = self.attr("diag");
  py::list stats = diag.attr("weak_region_stats");
  if (stats.size() == 0) quib::raise("QuibInfo", kNoRegions);
  return rs::target_rows(stats, diag.attr("x"), diag.attr("fidx"));
}

py::object frail_get_result(py::object self) {
  py::dict value;
  put_attrs(value, self, {"slice_features", "bins", "method", "min_samples", "metric"});
  value["threshold_value"] = self.attr("diag").attr("threshold_value");
  value["data"] = self.attr("output");
  return G(link::utils::TestDataResult)("key"_a = "frailzone_result", "value"_a = value);
}

// The weak rows of the sliced set and the rows they are compared with.
rs::Comparison weak_rows(py::object self, py::handle compare_to) {
  py::object target = self.attr("get_target_idx")();
  return rs::compare_rows(G("np"), self.attr("diag").attr("x"), target, compare_to);
}

// The settings that the distance and shift results repeat, the relative threshold among them.
void settings_into(py::dict value, py::handle self) {
  put_attrs(value, self, {"slice_features", "bins"});
  value["threshold_value"] = self.attr("threshold");
  put_attrs(value, self, {"method", "min_samples", "metric"});
}

py::object frail_get_distance(py::object self, py::object psi_buckets, py::object distance_metric,
                              py::object compare_to) {
  py::dict settings;
  settings_into(settings, self);
  py::dict value =
      rs::distance_value(G("np"), G(link::distances::calculate_distance), weak_rows(self, compare_to),
                         self.attr("feature_names"), self.attr("feature_types"), psi_buckets, distance_metric,
                         settings, "Weak");
  return G(link::utils::TestDataResult)("key"_a = "resilience_shift_histogram", "value"_a = value);
}

py::object frail_get_shift(py::object self, py::object show_feature, py::object compare_to) {
  py::list names = self.attr("feature_names");
  if (show_feature.is_none()) show_feature = names[0];
  py::object feature_type = py::list(self.attr("feature_types"))[names.attr("index")(show_feature)];
  rs::Comparison c = weak_rows(self, compare_to);
  py::dict value;
  value["title"] = rs::shift_title("Weak", c);
  value["show_feature"] = show_feature;
  settings_into(value, self);
  value["feature_type"] = feature_type;
  value["data"] = rs::shift_frame(G("pd"), c, names, "Weak Regions");
  return G(link::utils::TestDataResult)("key"_a = "frailzone_shift", "value"_a = value);
}

py::object frail_get_marginal(py::object self) {
  py::object diag = self.attr("diag");
  py::object rules = py::hasattr(diag, "rule_list") ? py::object(diag.attr("rule_list")) : py::object(py::none());
  py::dict value =
      rs::marginal_value(self, diag, "weak_region_stats", rules, {"scores", "use_test", "is_metric_additive"});
  return G(link::utils::TestDataResult)("key"_a = "frailzone_plot", "value"_a = value);
}

// The score curve (one feature) or the region map (two) above the densities; for an additive
// metric each density bar shows, darker, the share of its rows on the weak side.
py::object frail_plot_marginal(py::object diagnose_result, py::object grid, py::object scaler, py::object figsize) {
  py::dict v = diagnose_result.attr("value");
  rs::FigureStyle st;
  st.title = "Weak Regions";
  st.ylabel = v["score_name"];
  st.value_key = py::str((truthy(v["use_test"]) ? "test_" : "train_") + std::string(py::str(v["score_name"])));
  st.label_at = 0.55, st.label_above = 0.02;
  st.fontsize = py::int_(12);
  if (truthy(v["is_metric_additive"])) {
    py::object sign = v["_sign"];
    st.shade = (sign * v["scores"]).attr("__le__")(sign * v["threshold_value"]);
    const bool lower_is_better = quib::py_eq(sign, py::int_(-1));
    st.legend = quib::str_list({lower_is_better ? "Below threshold" : "Above threshold",
                                lower_is_better ? "Above threshold" : "Below threshold"});
  }
  return rs::marginal_figure(v, v["weak_region_stats"], grid, scaler, figsize, st, kNoRegions);
}


}  // namespace

PYBIND11_MODULE(frailzone, m) {
  quib::set_module(m);
  rs::bind(m);
  quib::import_from(m, "sklearn.tree", "DecisionTreeRegressor");

  py::object none = py::none();
  auto slice_args = [&](auto &builder, const char *name, auto fn, const char *doc) {
    builder.def(name, fn, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"), py::arg("lb1"),
                py::arg("ub1"), py::arg("lb2") = none, py::arg("ub2") = none, py::arg("right") = false,
                py::arg("sample_weight") = none, doc);
  };
  quib::ClassBuilder base(m, "BaseSlicing", py::tuple(), kBaseSlicingDoc);
  base.def_init(&slicing_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("min_samples") = 30,
                py::arg("metric") = none);
  rs::def_get_index(base, &slicing_get_index);
  slice_args(base, "get_rule_list", &slicing_slice<true>, "The rule record of one slice, in a list.");
  slice_args(base, "evaluate_slice", &slicing_slice<false>,
             "The region record of the slice in a list when it is weak, else an empty list.");
  base.def("__getattr__", &quib::rowset::read_deferred, py::arg("name"),
           "Feature rows, targets and predictions of the sliced set, cut from its rows on first read.")
      .def("__getstate__", &quib::rowset::state_of, "The attributes, every deferred cut made.");
  base.def("fit", &slicing_fit, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
           py::arg("train_pred") = none, py::arg("test_pred") = none, py::arg("feature_names") = none,
           py::arg("use_test") = true, py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "Slice the test (or training) rows and return the weak-region table, or None.");
  py::object base_cls = base.finish();
  originals().fit = py::object(base_cls.attr("fit")).release();

  quib::ClassBuilder histogram(m, "HistogramSlicing", py::make_tuple(base_cls), kHistogramDoc);
  rs::def_searcher_init(histogram, &histogram_init)
      .def("_fit", &hist_fit, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none)
      .def("_fit1d", &hist_fit1d, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("lb1") = none, py::arg("ub1") = none, py::arg("lb2") = none, py::arg("ub2") = none,
           py::arg("sample_weight") = none)
      .def("_fit2d", &hist_fit2d, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none);
  py::object histogram_cls = histogram.finish();
  originals().hist_fit = py::object(histogram_cls.attr("_fit")).release();
  originals().fit1d = py::object(histogram_cls.attr("_fit1d")).release();
  originals().fit2d = py::object(histogram_cls.attr("_fit2d")).release();

  quib::ClassBuilder(m, "TreeSlicing", py::make_tuple(base_cls), kTreeDoc)
      .def_init(&tree_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("max_depth") = 2,
                py::arg("min_samples") = 30, py::arg("metric") = none)
      .def("_fit", &tree_fit, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none)
      .def("_dfs", &tree_dfs, py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"))
      .finish();

  quib::ClassBuilder frail(m, "FrailZone", py::make_tuple(m.attr("BaseDiagnoser")), kFrailZoneDoc);
  frail.def_init(&frail_init, py::arg("estimator"), py::arg("slice_features"), py::arg("task_type") = none,
                py::arg("threshold") = 1.2, py::arg("method") = "histogram", py::arg("bins") = 10,
                py::arg("max_depth") = 2, py::arg("min_samples") = 20, py::arg("metric") = none,
                py::arg("use_test") = false, py::arg("random_state") = 0);
  rs::def_diagnoser<frail_before, frail_search>(frail, {&frail_get_target_idx, &frail_get_result, &frail_get_distance,
                                                       &frail_get_shift, &frail_get_marginal, &frail_plot_marginal,
                                                       "weak"});
  frail.finish();
}
