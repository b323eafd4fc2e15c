// quib.diagnoser.overfit: regions of one or two slice features where a model scores worse on
// its test rows than on its training rows (OverFit, on the histogram detector), and the gap
// curves of several models along one feature (OverFitComp).
#include <quib/binning_py.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>
#include <quib/regions_py.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowset_py.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::darray;
using quib::G;
using quib::larray;
using quib::kernels::RowScore;
using quib::rowset::RowSet;

const char *kNoRegions = "No overfit regions detected.";
const char *kMethod = "Unsupported value of method: overfit detection supports \"histogram\" only.";
const char *kCompareTo = "Unsupported value of compare_to.";
const char *kNeedRows = "Overfit detection needs the training and the test rows: give train_idx and test_idx.";
const char *kNoTestRows = "Overfit detection needs at least one test row.";
const char *kSliceFeatures = "Overfit detection slices one or two features: give their names in slice_features.";
const char *kBins = "bins must be a positive integer.";
const char *kNotFinite = "The test values of a slice feature must be finite numbers: the bins span their range.";
const char *kNotFitted = "The overfit diagnoser is not fitted yet: call fit first.";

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

double to_double(py::handle h) { return py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>(); }

py::object np() { return G("np"); }

// Rows `rows` of an array, or the array itself when there is no selector.
py::object rows_of(py::handle array, py::handle rows) {
  if (rows.is_none()) return py::reinterpret_borrow<py::object>(array);
  return array[rows];
}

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

py::dict bounds(py::handle lb, py::handle ub) {
  py::dict d;
  d["lb"] = lb;
  d["ub"] = ub;
  return d;
}

py::dict rule_record(bool two, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2, py::handle gap,
                     py::handle count) {
  py::dict splits;
  splits["f0"] = bounds(lb1, ub1);
  if (two) splits["f1"] = bounds(lb2, ub2);
  py::dict rule;
  rule["splits"] = splits;
  rule["values"] = gap;
  rule["counts"] = count;
  return rule;
}

py::dict region_record(bool two, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict region;
  region["lb1"] = lb1;
  region["ub1"] = ub1;
  if (two) {
    region["lb2"] = lb2;
    region["ub2"] = ub2;
  }
  return region;
}

bool two_features(py::handle detector) { return py::len(detector.attr("fidx")) > 1; }

// The gap test: sign x gap <= sign x threshold_value. NaN never passes.
bool gap_passes(py::handle detector, py::handle gap) {
  double sign = to_double(detector.attr("score_sign"));
  return sign * to_double(gap) <= sign * to_double(detector.attr("threshold_value"));
}

// ---------------------------------------------------------------- BaseDetector

void detector_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                   py::object threshold, py::object min_samples, py::object bins, py::object metric) {
  self.attr("estimator") = estimator;
  self.attr("slice_features") = slice_features;
  self.attr("task_type") = task_type;
  self.attr("min_samples") = min_samples;
  self.attr("bins") = bins;
  self.attr("metric") = metric;
  py::tuple cfg = py::tuple(G("get_scoring_metric")(metric, "average"_a = true));
  if (cfg.size() != 5) {
    throw py::value_error("get_scoring_metric must return five values: name, sign, function, needs_proba, additive.");
  }
  self.attr("score_name") = cfg[0];
  self.attr("score_sign") = cfg[1];
  self.attr("scoring_func") = cfg[2];
  self.attr("needs_proba") = cfg[3];
  py::object sign = cfg[1];
  if (sign > py::int_(0) && threshold > py::int_(0)) {
    self.attr("threshold") = py::int_(1) / threshold;
  } else {
    self.attr("threshold") = threshold;
  }
  self.attr("detected_region_stats") = py::none();
}

py::object detector_get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2,
                              py::object ub2, py::object right) {
  bool two = two_features(self);
  py::object lb = two ? lb2 : lb1;
  py::object ub = two ? ub2 : ub1;
  py::object values = np().attr("asarray")(x);
  py::object mask = quib::ge(values, lb);
  py::object upper = py::bool_(right) ? values.attr("__le__")(ub) : quib::lt(values, ub);
  mask = mask.attr("__and__")(upper);
  return np().attr("where")(mask)[py::int_(0)];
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

py::list detector_get_rule_list(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                                py::object test_yy, py::object train_pred, py::object test_pred, py::object lb1,
                                py::object ub1, py::object lb2, py::object ub2, py::object right,
                                py::object train_sample_weight, py::object test_sample_weight) {
  auto [gap, count] = slice_gap(self, train_xx, test_xx, train_yy, test_yy, train_pred, test_pred, lb1, ub1, lb2,
                                ub2, right, train_sample_weight, test_sample_weight);
  py::list out;
  out.append(rule_record(two_features(self), lb1, ub1, lb2, ub2, gap, count));
  return out;
}

py::list detector_evaluate_slice(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                                 py::object test_yy, py::object train_pred, py::object test_pred, py::object lb1,
                                 py::object ub1, py::object lb2, py::object ub2, py::object right,
                                 py::object train_sample_weight, py::object test_sample_weight) {
  auto [gap, count] = slice_gap(self, train_xx, test_xx, train_yy, test_yy, train_pred, test_pred, lb1, ub1, lb2,
                                ub2, right, train_sample_weight, test_sample_weight);
  py::list out;
  if (count.cast<long>() > 0 && gap_passes(self, gap)) {
    out.append(region_record(two_features(self), lb1, ub1, lb2, ub2));
  }
  return out;
}

// Which rows belong to each region. One rule serves the detector's count, the region table and
// get_target_idx: lb <= value < ub on each slice feature, the interval closed at its top when
// ub is the largest test value that the detector searched for that feature: over all test rows
// for the first feature, over the test rows inside the first interval for the second. The
// closing is decided on the test columns and then applied to any rows (training or test).
struct Regions {
  bool two = false;
  darray lb1, ub1, lb2, ub2;
  py::object closed1, closed2;

  // `max1`, when given, is the largest value of test0, known already.
  Regions(py::handle records, bool two_features, const darray &test0, const darray *test1,
          const double *max1 = nullptr)
      : two(two_features) {
    py::ssize_t n = py::len(records);
    lb1 = darray(n), ub1 = darray(n), lb2 = darray(n), ub2 = darray(n);
    py::ssize_t i = 0;
    for (py::handle r : records) {
      lb1.mutable_data()[i] = to_double(r["lb1"]);
      ub1.mutable_data()[i] = to_double(r["ub1"]);
      lb2.mutable_data()[i] = two ? to_double(r["lb2"]) : 0.0;
      ub2.mutable_data()[i] = two ? to_double(r["ub2"]) : 0.0;
      ++i;
    }
    py::tuple closed = quib::binning::close_boxes(test0, lb1, ub1, two ? py::handle(*test1) : py::handle(py::none()),
                                                  lb2, ub2, max1);
    closed1 = closed[0];
    closed2 = closed[1];
  }

  // The rows of `values0` (and `values1`) inside each region: (offsets, positions), the rows of
  // region r being positions[offsets[r]:offsets[r+1]], ascending.
  std::pair<larray, larray> members(const darray &values0, const darray *values1) const {
    py::tuple found = quib::binning::box_members(values0, lb1, ub1, closed1,
                                                 two ? py::handle(*values1) : py::handle(py::none()), lb2, ub2,
                                                 closed2);
    return {larray::ensure(found[0]), larray::ensure(found[1])};
  }
};

larray slice_rows(const larray &positions, const larray &offsets, py::ssize_t r) {
  const std::int64_t *o = offsets.data();
  return larray::ensure(positions[py::slice(py::int_(o[r]), py::int_(o[r + 1]), py::none())]);
}

// A slice feature as a contiguous float64 column, copied once and shared by the kernels.
darray column_values(py::handle matrix, py::handle position) {
  darray values = darray::ensure(quib::column(np().attr("asarray")(matrix), position));
  if (!values) throw py::error_already_set();
  return values;
}

// ---------------------------------------------------------------- HistogramDetector

void histogram_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                    py::object threshold, py::object min_samples, py::object bins, py::object metric) {
  G("BaseDetector").attr("__init__")(self, "estimator"_a = estimator, "slice_features"_a = slice_features,
                                     "task_type"_a = task_type, "threshold"_a = threshold,
                                     "min_samples"_a = min_samples, "bins"_a = bins, "metric"_a = metric);
}

// The settings of one search, read once from the detector. `own` names the package's own
// metric whose per-row scores are taken natively (none for any other scoring function).
struct Search {
  py::object self;
  py::object func;
  std::optional<RowScore> own;
  long bins = 0;
  double min_samples = 0.0;
  bool two = false;
  bool passes(py::handle gap) const { return gap_passes(self, gap); }
};

// The rows of one set in scope of a search: all its rows, or the rows of one first-feature bin
// in a two-feature search.
struct Side {
  const RowSet *set = nullptr;
  larray rows;        // positions among the set's rows; unused when `all`
  bool all = true;
  darray values;      // the slice feature being searched, one per row of the side
  darray scores;      // per-row scores of the package's own metric, or empty (the function is called)
  darray w;           // weights, or empty without
  bool weighted = false, native = false;
  std::optional<quib::kernels::ValueRange> range;  // the extremes of `values`, when known
  py::object column = py::none();  // which column of the set's feature rows `values` is, when all its rows
  py::ssize_t size() const { return values.size(); }

  // Positions among the set's rows of the side's rows `local`.
  larray in_set(const larray &local) const { return all ? local : larray::ensure(quib::rows::take_checked(rows, local)); }

  // The same set restricted to its rows `local`, searching `next_values` (one per row of the side).
  Side take(const larray &local, const darray &next_values) const {
    Side s = *this;
    s.range.reset();
    s.column = py::none();
    s.rows = in_set(local);
    s.all = false;
    s.values = darray::ensure(quib::rows::take_checked(next_values, local));
    if (native) s.scores = darray::ensure(quib::rows::take_checked(scores, local));
    if (weighted) s.w = darray::ensure(quib::rows::take_checked(w, local));
    return s;
  }
};

// The score of the side's rows `local` by the scoring function's rule: weighted when the selected
// weights sum to more than zero; NaN without rows. Without weights that count, the package's own
// metrics are the plain mean of their per-row scores, taken here in numpy's order.
py::object score_of(const Search &s, const Side &side, const larray &local) {
  const py::ssize_t n = local.size();
  if (n == 0) return py::float_(kNaN);
  py::object w = py::none();
  if (side.weighted) {
    darray picked = darray::ensure(quib::rows::take_checked(side.w, local));
    if (quib::binning::pairwise_sum(picked) > 0) w = picked;
  }
  if (w.is_none() && side.native) {
    return py::float_(quib::binning::pairwise_sum(quib::rows::take_checked(side.scores, local)) / double(n));
  }
  larray rows = side.in_set(local);
  return s.func(side.set->at(side.set->y, rows), side.set->at(side.set->pred, rows), "sample_weight"_a = w);
}

// The side's rows inside [lb, ub] (right) or [lb, ub): their score and number.
std::pair<py::object, py::ssize_t> interval_score(const Search &s, const Side &side, double lb, double ub,
                                                  bool right) {
  if (!side.column.is_none()) {
    // A column of the set: the set finds the interval's rows once, for the recount as well.
    larray rows = side.set->members(side.column, lb, ub, right);
    if (!side.native || side.weighted) return {score_of(s, side, rows), rows.size()};
    auto t = quib::binning::rows_totals(side.scores, py::none(), rows, side.size());
    py::object score = t.counts[0] == 0 ? py::object(py::float_(kNaN)) : py::object(py::float_(t.sum_vw[0] / t.sum_w[0]));
    return {score, py::ssize_t(t.counts[0])};
  }
  darray bounds(2);
  bounds.mutable_data()[0] = lb;
  bounds.mutable_data()[1] = ub;
  if (side.native && !side.weighted) {
    auto t = quib::binning::totals(side.values, bounds, right, false, side.scores, py::none());
    py::object score = t.counts[0] == 0 ? py::object(py::float_(kNaN)) : py::object(py::float_(t.sum_vw[0] / t.sum_w[0]));
    return {score, py::ssize_t(t.counts[0])};
  }
  py::array_t<bool> closed(1);
  closed.mutable_data()[0] = right;
  larray rows = larray::ensure(quib::binning::box_members(side.values, bounds[py::slice(0, 1, 1)],
                                                          bounds[py::slice(1, 2, 1)], closed, py::none(), py::none(),
                                                          py::none(), py::none())[1]);
  return {score_of(s, side, rows), rows.size()};
}

// One side's rows placed in the bins of the searched feature: each bin's row count and score.
struct Binned {
  std::vector<std::int64_t> counts;
  std::vector<py::object> scores;
};

// The bins of a side by edges that rise strictly: a row's bin holds it alone, so the bins' totals
// or their rows give the bins' scores.
Binned bin_side(const Search &s, const Side &side, const darray &edges, bool closed_top) {
  Binned b;
  const std::size_t nbins = std::size_t(edges.size()) - 1;
  if (side.native && !side.weighted) {
    auto t = quib::binning::totals(side.values, edges, closed_top, false, side.scores, py::none());
    b.counts = t.counts;
    for (std::size_t k = 0; k < nbins; ++k) {
      b.scores.push_back(t.counts[k] == 0 ? py::object(py::float_(kNaN)) : py::object(py::float_(t.sum_vw[k] / t.sum_w[k])));
    }
    return b;
  }
  py::tuple placed = quib::binning::assign_bins(side.values, edges, closed_top, false);
  larray offsets = larray::ensure(placed[1]), order = larray::ensure(placed[2]);
  for (std::size_t k = 0; k < nbins; ++k) {
    larray rows = slice_rows(order, offsets, py::ssize_t(k));
    b.counts.push_back(rows.size());
    b.scores.push_back(score_of(s, side, rows));
  }
  return b;
}

struct Found {
  py::list regions;
  py::list rules;
  py::object edges;
};

// (smallest, largest) test value and the np.histogram edges over them: min(bins, distinct
// values) equal-width bins, which need a finite range.
std::pair<std::pair<double, double>, darray> histogram_edges(const Search &s, const Side &test, Found &found) {
  if (test.size() == 0) quib::raise("QuibError", kNoTestRows);
  auto [lo, hi, distinct] = quib::binning::column_summary(test.values, std::size_t(s.bins),
                                                         test.range ? &*test.range : nullptr);
  if (!std::isfinite(lo) || !std::isfinite(hi)) quib::raise("QuibError", kNotFinite);
  long n = std::min<long>(s.bins, long(distinct));
  found.edges = quib::binning::histogram_edges(np(), test.values, py::int_(n), lo, hi);
  return {{lo, hi}, darray::ensure(found.edges)};
}

// The one-feature search over `test.values`, in one-feature mode, or in two-feature mode on
// the rows of one first-feature bin whose bounds are lb1 and ub1.
Found search_1d(const Search &s, const Side &train, const Side &test, py::object lb1, py::object ub1) {
  Found found;
  auto [range, edges] = histogram_edges(s, test, found);
  const double *e = edges.data();
  const long nbins = static_cast<long>(edges.size()) - 1;
  const double lbold = range.first, ubold = range.second;
  // A slice [lb, ub) is closed at the top where ub is the largest test value. With edges that
  // rise strictly that is the top bin alone and the bins hold every row once; edges that
  // rounding made equal are scanned slice by slice.
  bool strict = true;
  for (long j = 0; j < nbins; ++j) strict = strict && e[j] < e[j + 1];
  Binned btrain, btest;
  if (strict) {
    btrain = bin_side(s, train, edges, ubold == e[nbins]);
    btest = bin_side(s, test, edges, ubold == e[nbins]);
  } else {
    for (long j = 0; j < nbins; ++j) {
      for (auto [side, binned] : {std::pair<const Side *, Binned *>{&train, &btrain}, {&test, &btest}}) {
        auto [score, count] = interval_score(s, *side, e[j], e[j + 1], ubold == e[j + 1]);
        binned->scores.push_back(score);
        binned->counts.push_back(count);
      }
    }
  }

  // The gap of a slice: the integer 0 when either set has no row there; the test score first.
  auto rule_of = [&](double lb, double ub, py::object test_score, py::ssize_t test_count, py::object train_score,
                     py::ssize_t train_count) {
    py::object gap = py::int_(0);
    if (train_count > 0 && test_count > 0) gap = test_score - train_score;
    py::float_ flb(lb), fub(ub);
    py::int_ count(test_count);
    return s.two ? rule_record(true, lb1, ub1, flb, fub, gap, count)
                 : rule_record(false, flb, fub, py::none(), py::none(), gap, count);
  };

  // Score every bin; neighbouring flagged bins (sharing an edge) merge into one run.
  std::vector<py::dict> bin_rules;
  struct Run {
    long a, b;
  };
  std::vector<Run> runs;
  for (long j = 0; j < nbins; ++j) {
    py::dict rule = rule_of(e[j], e[j + 1], btest.scores[j], btest.counts[j], btrain.scores[j], btrain.counts[j]);
    bin_rules.push_back(rule);
    if (btest.counts[j] > 0 && s.passes(rule["values"])) {
      if (!runs.empty() && e[j] <= e[runs.back().b]) {
        runs.back().b = j + 1;
      } else {
        runs.push_back({j, j + 1});
      }
    }
  }

  // Keep the runs with enough test rows; the rules of the bins inside a kept region fold into
  // one rule for the region, listed first, then the other bins' rules in bin order.
  std::vector<bool> folded(static_cast<std::size_t>(nbins), false);
  for (const Run &run : runs) {
    std::int64_t test_rows = 0;
    for (long j = run.a; j < run.b; ++j) test_rows += btest.counts[j];
    if (!strict) test_rows = interval_score(s, test, e[run.a], e[run.b], ubold == e[run.b]).second;
    if (static_cast<double>(test_rows) < s.min_samples) continue;
    double rlb = std::max(lbold, e[run.a]), rub = std::min(ubold, e[run.b]);
    py::float_ lb(rlb), ub(rub);
    found.regions.append(s.two ? region_record(true, lb1, ub1, lb, ub)
                               : region_record(false, lb, ub, py::none(), py::none()));
    long first = -1, last = -1;
    for (long j = 0; j < nbins; ++j) {
      if (e[j] >= rlb && e[j + 1] <= rub) {
        if (first < 0) first = j;
        last = j;
        folded[j] = true;
      }
    }
    if (first < 0) continue;
    if (first == last) {
      found.rules.append(bin_rules[first]);
      continue;
    }
    const bool right = ubold == e[last + 1];
    auto test_part = interval_score(s, test, e[first], e[last + 1], right);
    auto train_part = interval_score(s, train, e[first], e[last + 1], right);
    found.rules.append(rule_of(e[first], e[last + 1], test_part.first, test_part.second, train_part.first,
                               train_part.second));
  }
  for (long j = 0; j < nbins; ++j) {
    if (!folded[j]) found.rules.append(bin_rules[j]);
  }
  return found;
}

py::dict bin_stat(double lb1, double ub1, py::object lb2, py::object ub2, py::ssize_t support) {
  py::dict d;
  d["lb1"] = py::float_(lb1);
  d["ub1"] = py::float_(ub1);
  d["lb2"] = lb2;
  d["ub2"] = ub2;
  d["support"] = py::int_(support);
  return d;
}

// The two-feature search: first-feature bins of the test values (np.digitize against the inner
// edges, so training rows outside the test range fall in the first or last bin), then the
// one-feature search of the second feature on the rows of each bin.
Found search_2d(const Search &s, const Side &train, const Side &test, const darray &train_values1,
                const darray &test_values1) {
  Found found;
  auto [range, edges] = histogram_edges(s, test, found);
  const double *e = edges.data();
  const long nbins = static_cast<long>(edges.size()) - 1;
  auto bins_of = [&](const Side &side) {
    py::tuple placed = quib::binning::assign_bins(side.values, edges, false, true);
    return std::make_pair(larray::ensure(placed[1]), larray::ensure(placed[2]));
  };
  auto [train_offsets, train_order] = bins_of(train);
  auto [test_offsets, test_order] = bins_of(test);
  py::list bin_stats;
  s.self.attr("bin_stats") = bin_stats;
  py::object percentile = G("scipy").attr("stats").attr("percentileofscore");
  py::object nan = py::float_(kNaN);
  for (long i = 0; i < nbins; ++i) {
    double lb1 = std::max(range.first, e[i]), ub1 = std::min(range.second, e[i + 1]);
    larray test_rows = slice_rows(test_order, test_offsets, i);
    if (test_rows.size() == 0) {
      bin_stats.append(bin_stat(lb1, ub1, nan, nan, 0));
      continue;
    }
    Side bin_train = train.take(slice_rows(train_order, train_offsets, i), train_values1);
    Side bin_test = test.take(test_rows, test_values1);
    py::object low = np().attr("min")(bin_test.values), high = np().attr("max")(bin_test.values);
    bin_stats.append(bin_stat(lb1, ub1, low, high, test_rows.size()));
    Found part = search_1d(s, bin_train, bin_test, py::float_(lb1), py::float_(ub1));
    for (py::handle rule : part.rules) found.rules.append(rule);
    for (py::handle region : part.regions) {
      py::object ub2 = region["ub2"];
      region["lb2q"] = percentile(bin_test.values, region["lb2"], "kind"_a = "strict");
      region["ub2q"] = percentile(bin_test.values, ub2, "kind"_a = quib::py_eq(ub2, high) ? "weak" : "strict");
      found.regions.append(region);
    }
  }
  return found;
}

long positive_bins(py::handle bins) {
  bool integral = (py::isinstance<py::int_>(bins) && !py::isinstance<py::bool_>(bins)) ||
                  py::isinstance(bins, np().attr("integer"));
  if (!integral) quib::raise("QuibError", kBins);
  long n = py::int_(py::reinterpret_borrow<py::object>(bins)).cast<long>();
  if (n < 1) quib::raise("QuibError", kBins);
  return n;
}

// Column positions of the distinct slice features, in order of first appearance.
py::list slice_positions(py::object self) {
  py::object names = self.attr("feature_names");
  py::object features = self.attr("slice_features");
  if (names.is_none() || features.is_none() || py::isinstance<py::str>(features)) {
    quib::raise("QuibError", kSliceFeatures);
  }
  py::list name_list(names);
  py::list fidx;
  for (py::handle feature : features) {
    if (!name_list.contains(feature)) {
      quib::raise(G("QuibError"), py::str("Slice feature {!r} is not among the feature names.").attr("format")(feature));
    }
    py::object position = name_list.attr("index")(feature);
    if (!fidx.contains(position)) fidx.append(position);
  }
  if (fidx.size() == 0) quib::raise("QuibError", kSliceFeatures);
  return fidx;
}

void same_rows(const RowSet &set, const char *what) {
  for (py::handle values : {set.y, set.pred, set.w}) {
    if (!values.is_none() && py::len(values) != py::len(set.x)) {
      quib::raise(G("QuibError"), std::string(what) + " must hold one value per row of its feature matrix.");
    }
  }
}

Search search_of(py::object self, bool two) {
  Search s;
  s.self = self;
  s.func = self.attr("scoring_func");
  s.own = quib::rowset::own_row_score(s.func, true);
  s.bins = positive_bins(self.attr("bins"));
  s.min_samples = to_double(self.attr("min_samples"));
  s.two = two;
  return s;
}

// All rows of one set, searching its column `values`; the package's own metric scores them
// natively where their targets and predictions allow it.
Side whole_side(const Search &s, const RowSet &set, darray values,
                std::optional<quib::kernels::ValueRange> range = std::nullopt, py::object column = py::none()) {
  Side side;
  side.set = &set;
  side.values = std::move(values);
  side.range = range;
  side.column = std::move(column);
  if (!set.w.is_none()) {
    side.w = darray::ensure(np().attr("ravel")(np().attr("asarray")(set.cut(set.w), "dtype"_a = "float64")));
    side.weighted = true;
  }
  if (s.own) {
    auto scores =
        quib::rowset::native_row_scores(*s.own, set.y, set.pred, py::len(set.x), set.all ? nullptr : &set.idx, false);
    if (scores) side.scores = *scores, side.native = true;
  }
  return side;
}

// The histogram detector's search over the training and the test rows (see RowSet): the test
// rows' features and targets are kept, cut when first read; the rest is read where it is needed.
// Returns the two sets' sides on the first slice feature, for the recount.
std::pair<Side, Side> histogram_fit_sets(py::object self, const RowSet &train, const RowSet &test) {
  test.keep(self, "x", test.x, true);
  test.keep(self, "y", test.y, true);
  same_rows(train, "train_y, train_pred and train_sample_weight");
  same_rows(test, "test_y, test_pred and test_sample_weight");
  py::list fidx = slice_positions(self);
  Search s = search_of(self, fidx.size() > 1);
  Side train_side = whole_side(s, train, train.column(fidx[0]), train.range(fidx[0]), fidx[0]);
  Side test_side = whole_side(s, test, test.column(fidx[0]), test.range(fidx[0]), fidx[0]);
  // The overall training score, weighted when the weights sum to more than zero.
  py::object w = train_side.weighted && quib::binning::pairwise_sum(train_side.w) > 0 ? py::object(train_side.w)
                                                                                        : py::object(py::none());
  py::object overall;
  if (train_side.native && w.is_none()) {
    const py::ssize_t n = train_side.size();
    overall = py::float_(n == 0 ? kNaN : quib::binning::pairwise_sum(train_side.scores) / double(n));
  } else {
    py::object pred = train.cut(train.pred);
    overall = s.func(np().attr("ravel")(train.cut(train.y)), pred.is_none() ? py::object(py::none()) : np().attr("ravel")(pred),
                     "sample_weight"_a = w);
  }
  self.attr("threshold_value") = (py::object(self.attr("threshold")) - py::int_(1)) * overall;
  self.attr("fidx") = fidx;
  self.attr("detected_region") = py::list();
  Found found = s.two ? search_2d(s, train_side, test_side, train.column(fidx[1]), test.column(fidx[1]))
                      : search_1d(s, train_side, test_side, py::none(), py::none());
  self.attr("detected_region") = found.regions;
  self.attr("rule_list") = found.rules;
  self.attr("bins1d") = found.edges;
  return {train_side, test_side};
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
  if (py::len(set.x.attr("shape")) != 1) throw py::value_error("A slice feature column must be one-dimensional.");
  for (py::handle h : {set.y, set.pred, set.w}) {
    if (!h.is_none() && py::len(h) != py::len(set.x)) {
      throw py::value_error("Targets, predictions and weights must hold one value per row of the slice feature.");
    }
  }
  return set;
}

darray floats_of(py::handle a) {
  darray values = darray::ensure(a);
  if (!values) throw py::error_already_set();
  return values;
}

py::tuple histogram_fit1d(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                          py::object test_yy, py::object train_pred, py::object test_pred, py::object lb1,
                          py::object ub1, py::object lb2, py::object ub2, py::object train_sample_weight,
                          py::object test_sample_weight) {
  Search s = search_of(self, two_features(self));
  RowSet train = plain_set(train_xx, train_yy, train_pred, train_sample_weight);
  RowSet test = plain_set(test_xx, test_yy, test_pred, test_sample_weight);
  Found f = search_1d(s, whole_side(s, train, floats_of(train.x)), whole_side(s, test, floats_of(test.x)), lb1, ub1);
  return py::make_tuple(f.regions, f.rules, f.edges);
}

py::tuple histogram_fit2d(py::object self, py::object train_xx, py::object test_xx, py::object train_yy,
                          py::object test_yy, py::object train_pred, py::object test_pred,
                          py::object train_sample_weight, py::object test_sample_weight) {
  Search s = search_of(self, true);
  train_xx = np().attr("asarray")(train_xx);
  test_xx = np().attr("asarray")(test_xx);
  RowSet train = plain_set(quib::column(train_xx, 0), train_yy, train_pred, train_sample_weight);
  RowSet test = plain_set(quib::column(test_xx, 0), test_yy, test_pred, test_sample_weight);
  Found f = search_2d(s, whole_side(s, train, floats_of(train.x)), whole_side(s, test, floats_of(test.x)),
                      floats_of(quib::column(train_xx, 1)), floats_of(quib::column(test_xx, 1)));
  return py::make_tuple(f.regions, f.rules, f.edges);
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

// The base detector's fit over the training and the test rows (see RowSet).
py::object detector_fit_sets(py::object self, const RowSet &train, const RowSet &test, py::object feature_names) {
  py::list result;
  quib::rowset::drop_deferred(self);
  self.attr("detected_region_stats") = py::list();
  self.attr("feature_names") = feature_names;
  std::optional<std::pair<Side, Side>> sides;
  if (quib::unchanged(self, "_fit", originals().hist_fit)) {
    sides = histogram_fit_sets(self, train, test);
  } else {
    self.attr("_fit")(train.cut(train.x), train.cut(train.y), train.cut(train.pred), test.cut(test.x),
                      test.cut(test.y), test.cut(test.pred), "train_sample_weight"_a = train.cut(train.w),
                      "test_sample_weight"_a = test.cut(test.w));
  }
  py::list fidx(self.attr("fidx"));
  bool two = fidx.size() > 1;
  std::string name = py::str(self.attr("score_name"));
  std::string test_key = "test_" + name, train_key = "train_" + name;
  py::object regions = self.attr("detected_region");

  if (py::len(regions) > 0) {
    Search s = search_of(self, two);
    if (!sides) sides = std::make_pair(whole_side(s, train, train.column(fidx[0]), train.range(fidx[0]), fidx[0]), whole_side(s, test, test.column(fidx[0]), test.range(fidx[0]), fidx[0]));
    const Side &train_side = sides->first, &test_side = sides->second;
    darray test0 = test.column(fidx[0]), train0 = train.column(fidx[0]);
    darray test1, train1;
    if (two) {
      test1 = test.column(fidx[1]);
      train1 = train.column(fidx[1]);
    }
    const quib::kernels::ValueRange searched = test.range(fidx[0]);
    const double max1 = searched.nan || test.size() == 0 ? kNaN : searched.hi;
    Regions boxes(regions, two, test0, two ? &test1 : nullptr, &max1);
    // A region of one slice feature is an interval of its column, whose rows the sets find once
    // (the search found them already for its merged rules); rectangles are found together.
    std::pair<larray, larray> train_found, test_found;
    if (two) {
      train_found = boxes.members(train0, &train1);
      test_found = boxes.members(test0, &test1);
    }
    auto rows_in = [&](const RowSet &set, const std::pair<larray, larray> &found, py::ssize_t r) {
      if (two) return slice_rows(found.second, found.first, r);
      return set.members(fidx[0], boxes.lb1.at(r), boxes.ub1.at(r), boxes.closed1[py::int_(r)].cast<bool>());
    };
    py::ssize_t r = 0;
    for (py::handle region : regions) {
      py::dict stats = G("copy")(region);
      larray train_rows = rows_in(train, train_found, r);
      larray test_rows = rows_in(test, test_found, r);
      ++r;
      py::object test_score = score_of(s, test_side, test_rows);
      stats["#Train"] = py::int_(train_rows.size());
      stats["#Test"] = py::int_(test_rows.size());
      stats[py::str(test_key + " All")] = test_score;
      stats[py::str(test_key)] = test_score;
      if (train_rows.size() > 0) {
        py::object train_score = score_of(s, train_side, train_rows);
        stats[py::str(train_key + " All")] = train_score;
        stats[py::str(train_key)] = train_score;
      } else {
        stats[py::str(train_key)] = py::float_(kNaN);
      }
      py::object gap = stats[py::str(test_key)] - stats[py::str(train_key)];
      if (gap_passes(self, gap)) {
        stats["Gap"] = gap;
        result.append(stats);
      }
    }
  }
  if (result.size() == 0) return py::none();
  py::object by_gap = py::module_::import("operator").attr("itemgetter")("Gap");
  py::object ordered = quib::builtins("sorted")(result, "key"_a = by_gap, "reverse"_a = true);
  self.attr("detected_region_stats") = ordered;

  return quib::regions::region_table(G("pd"), ordered, feature_names, fidx, name);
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
  G("BaseDiagnoser").attr("__init__")(self, estimator, task_type, random_state);
  self.attr("slice_features") = slice_features;
  self.attr("threshold") = threshold;
  self.attr("method") = method;
  self.attr("bins") = bins;
  self.attr("min_samples") = min_samples;
  self.attr("metric") = metric;
  self.attr("diag") = py::none();
  self.attr("output") = py::none();
}

py::object overfit_fit(py::object self, py::object x, py::object y, py::object train_idx, py::object test_idx,
                       py::object prediction, py::object prediction_proba, py::object sample_weight,
                       py::object feature_names, py::object feature_types, py::object target_name,
                       py::object predict_name) {
  // Checked before anything is recorded, so that a refused call keeps the previous fit.
  if (!quib::str_eq(self.attr("method"), "histogram")) quib::raise("QuibError", kMethod);
  if (train_idx.is_none() || test_idx.is_none()) quib::raise("QuibError", kNeedRows);
  G("BaseDiagnoser").attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight,
                                 feature_names, feature_types, target_name, predict_name);
  py::object diag = G("HistogramDetector")(
      "estimator"_a = self.attr("estimator"), "slice_features"_a = self.attr("slice_features"),
      "task_type"_a = self.attr("task_type"), "threshold"_a = self.attr("threshold"), "bins"_a = self.attr("bins"),
      "min_samples"_a = self.attr("min_samples"), "metric"_a = self.attr("metric"));
  self.attr("diag") = diag;
  py::object all_x = self.attr("x"), all_y = self.attr("y");
  py::object train = self.attr("train_idx"), test = self.attr("test_idx");
  py::object weight = self.attr("sample_weight");
  py::object scores = py::bool_(diag.attr("needs_proba")) ? self.attr("pred_proba") : self.attr("pred");
  py::object names = self.attr("feature_names");
  if (quib::unchanged(diag, "fit", originals().fit)) {
    // The detector's own fit: it receives the two sets as positions into the data and cuts only
    // what it keeps and reads.
    auto columns = std::make_shared<quib::rowset::TableColumns>(all_x);
    self.attr("output") = detector_fit_sets(diag, RowSet::subset(all_x, all_y, scores, weight, train, columns),
                                            RowSet::subset(all_x, all_y, scores, weight, test, columns), names);
    return py::none();
  }
  auto take = [](py::handle values, py::handle rows) -> py::object {
    return values.is_none() ? py::object(py::none()) : quib::rows::take(values, rows);
  };
  py::object output = diag.attr("fit")(
      "train_x"_a = take(all_x, train), "train_y"_a = take(all_y, train), "test_x"_a = take(all_x, test),
      "test_y"_a = take(all_y, test), "train_pred"_a = take(scores, train), "test_pred"_a = take(scores, test),
      "train_sample_weight"_a = take(weight, train), "test_sample_weight"_a = take(weight, test),
      "feature_names"_a = names);
  self.attr("output") = output;
  return py::none();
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
  return G("TestDataResult")("key"_a = "overfit_data", "value"_a = value);
}

py::object overfit_get_target_idx(py::object self) {
  py::object diag = fitted_detector(self);
  py::object stats = diag.attr("detected_region_stats");
  if (py::len(stats) == 0) quib::raise("QuibInfo", kNoRegions);
  py::list fidx(diag.attr("fidx"));
  bool two = fidx.size() > 1;
  py::object x = diag.attr("x");
  darray test0 = column_values(x, fidx[0]);
  darray test1;
  if (two) test1 = column_values(x, fidx[1]);
  Regions boxes(stats, two, test0, two ? &test1 : nullptr);
  // Positions region after region, as the records list them (largest gap first).
  return boxes.members(test0, two ? &test1 : nullptr).second;
}

// The test rows, and which of them lie outside the overfit regions.
struct TestRows {
  py::object x;          // feature rows of the test rows
  py::object overfit;    // positions inside the regions
  py::object remaining;  // mask of the rows outside them
};

TestRows test_rows(py::object self) {
  TestRows t;
  t.overfit = self.attr("get_target_idx")();
  t.x = rows_of(self.attr("x"), self.attr("test_idx"));
  t.remaining = np().attr("ones")(py::len(t.x), "dtype"_a = "bool");
  t.remaining[t.overfit] = false;
  return t;
}

bool compare_to_remaining(py::handle compare_to) {
  if (quib::str_eq(compare_to, "remaining")) return true;
  if (quib::str_eq(compare_to, "full")) return false;
  quib::raise("QuibError", kCompareTo);
}

const char *shift_title(bool remaining) {
  return remaining ? "Distribution Shift: Overfit vs Remaining Regions" : "Distribution Shift: Overfit vs Full Regions";
}

py::object overfit_get_distance(py::object self, py::object psi_buckets, py::object distance_metric,
                                py::object compare_to) {
  bool remaining = compare_to_remaining(compare_to);
  TestRows t = test_rows(self);
  py::list names(self.attr("feature_names"));
  py::list distance_list;
  for (size_t i = 0; i < names.size(); ++i) {
    py::object column = quib::column(t.x, static_cast<long>(i));
    py::object comparison = remaining ? py::object(column[t.remaining]) : column;
    distance_list.append(G("calculate_distance")(comparison, column[t.overfit], "buckettype"_a = psi_buckets,
                                                 "method"_a = distance_metric));
  }
  py::object order = np().attr("argsort")(distance_list)[py::slice(py::none(), py::none(), py::int_(-1))];
  order = order[py::slice(py::none(), py::int_(10), py::none())];
  py::list features;
  for (py::handle i : order) features.append(names[i]);
  py::dict value;
  value["purpose"] = "diagnose";
  value["distance_metric"] = distance_metric;
  value["title"] = shift_title(remaining);
  value["x"] = features;
  value["y"] = np().attr("round")(np().attr("asarray")(distance_list)[order], 4);
  return G("TestDataResult")("key"_a = "overfit_shift", "value"_a = value);
}

py::object overfit_get_shift(py::object self, py::object show_feature, py::object compare_to) {
  bool remaining = compare_to_remaining(compare_to);
  py::list names(self.attr("feature_names"));
  if (show_feature.is_none()) show_feature = names[0];
  py::object feature_type = self.attr("feature_types")[names.attr("index")(show_feature)];
  TestRows t = test_rows(self);
  py::object pd = G("pd");
  py::object draw_test = pd.attr("DataFrame")(remaining ? py::object(t.x[t.remaining]) : t.x, "columns"_a = names);
  py::object draw_worst = pd.attr("DataFrame")(t.x[t.overfit], "columns"_a = names);
  draw_test["resi_type_"] = np().attr("full")(py::len(draw_test), remaining ? "Remaining Regions" : "Full Regions");
  draw_worst["resi_type_"] = np().attr("full")(py::len(draw_worst), "Overfit Regions");
  py::object draw_df = pd.attr("concat")(py::make_tuple(draw_test, draw_worst), "axis"_a = 0)
                           .attr("reset_index")("drop"_a = true);
  py::dict value;
  value["show_feature"] = show_feature;
  value["slice_features"] = self.attr("slice_features");
  value["bins"] = self.attr("bins");
  value["threshold_value"] = self.attr("threshold");
  value["method"] = self.attr("method");
  value["min_samples"] = self.attr("min_samples");
  value["metric"] = self.attr("metric");
  value["title"] = shift_title(remaining);
  value["feature_type"] = feature_type;
  value["data"] = draw_df;
  return G("TestDataResult")("key"_a = "overfit_shift", "value"_a = value);
}

py::object overfit_get_marginal(py::object self) {
  py::object diag = fitted_detector(self);
  py::dict value;
  value["slice_features"] = self.attr("slice_features");
  value["bins"] = self.attr("bins");
  value["method"] = self.attr("method");
  value["min_samples"] = self.attr("min_samples");
  value["metric"] = self.attr("metric");
  value["detected_region_stats"] = diag.attr("detected_region_stats");
  value["fidx"] = diag.attr("fidx");
  value["rule_list"] = diag.attr("rule_list");
  value["x"] = diag.attr("x");
  value["y"] = diag.attr("y");
  value["threshold_value"] = diag.attr("threshold_value");
  value["score_name"] = diag.attr("score_name");
  value["_sign"] = diag.attr("score_sign");
  value["feature_names"] = self.attr("feature_names");
  return G("TestDataResult")("key"_a = "overfit_plot", "value"_a = value);
}

// ---------------------------------------------------------------- marginal plot

// The gap curve of the rule records on `grid` points over the feature's range. A rule's bin
// covers lb <= x < ub (lb <= x <= ub at the feature's maximum); a bin narrower than the grid
// spacing is inserted as ten points of its own.
std::pair<py::object, py::object> gap_curve(py::object values, py::handle rules, py::object grid, bool insert_narrow) {
  py::object numpy = np();
  py::object top = values.attr("max")();
  py::object xgrid = numpy.attr("linspace")(numpy.attr("min")(values), numpy.attr("max")(values), grid);
  py::object ygrid = numpy.attr("zeros")(grid);
  for (py::handle rule : rules) {
    py::object lb = rule["splits"]["f0"]["lb"];
    py::object ub = rule["splits"]["f0"]["ub"];
    py::object gap = rule["values"];
    py::object upper = quib::py_eq(ub, top) ? xgrid.attr("__le__")(ub) : quib::lt(xgrid, ub);
    py::object loc = numpy.attr("where")(quib::ge(xgrid, lb).attr("__and__")(upper))[py::int_(0)];
    if (py::len(loc) > 0 || !insert_narrow) {
      ygrid[loc] = gap;
      continue;
    }
    py::object below = numpy.attr("where")(quib::lt(xgrid, lb))[py::int_(0)];
    py::object above = numpy.attr("where")(quib::ge(xgrid, ub))[py::int_(0)];
    long idx_low = below[py::int_(-1)].cast<long>();
    long idx_up = above[py::int_(0)].cast<long>();
    py::object head = py::slice(py::none(), py::int_(idx_low + 1), py::none());
    py::object tail = py::slice(py::int_(idx_up), py::none(), py::none());
    xgrid = numpy.attr("hstack")(py::make_tuple(xgrid[head], numpy.attr("linspace")(lb, ub, 10), xgrid[tail]));
    ygrid = numpy.attr("hstack")(py::make_tuple(ygrid[head], numpy.attr("zeros")(10) + gap, ygrid[tail]));
  }
  return {xgrid, ygrid};
}

// Density bars of one feature, at most `bins` of them; sideways on the left panel.
void density_bars(py::object ax, py::object values, py::object bins, bool sideways) {
  py::object numpy = np();
  py::object n = quib::builtins("min")(py::len(numpy.attr("unique")(values)), bins);
  py::tuple hist = numpy.attr("histogram")(values, "bins"_a = n, "density"_a = true);
  py::object edges = hist[1];
  py::object xint = ((edges[py::slice(py::int_(1), py::none(), py::none())] + edges[py::slice(py::none(), py::int_(-1), py::none())]) /
                     py::int_(2))
                        .attr("ravel")();
  py::object width = py::len(xint) >= 2 ? py::object(xint[py::int_(1)] - xint[py::int_(0)]) : py::float_(0.8);
  if (sideways) {
    ax.attr("barh")(xint, hist[0], "height"_a = width, "color"_a = "#c0dbec", "edgecolor"_a = "black");
  } else {
    ax.attr("bar")(xint, hist[0], "width"_a = width, "color"_a = "#c0dbec", "edgecolor"_a = "black");
  }
}

void scale_axis(py::object ax, py::object feature, py::object scaler, int axis) {
  if (!scaler.is_none()) G("scale_plot_ticks")("ax"_a = ax, "feature"_a = feature, "scaler"_a = scaler, "axis"_a = axis);
}

void marginal_1d(py::object fig, py::dict v, py::object grid, py::object scaler) {
  py::object numpy = np();
  py::list fidx(v["fidx"]);
  py::object x0 = quib::column(v["x"], fidx[0]);
  py::object feature0_name = v["feature_names"][fidx[0]];
  auto [xgrid, ygrid] = gap_curve(x0, v["rule_list"], grid, true);
  py::object threshold = v["threshold_value"];
  py::object gs = fig.attr("add_gridspec")(2, 1, "wspace"_a = 0.1, "hspace"_a = 0.1,
                                           "height_ratios"_a = py::make_tuple(2, 1));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  ax_main.attr("plot")(xgrid, ygrid, "linewidth"_a = 1, "color"_a = "black");
  ax_main.attr("axhline")(threshold, "linestyle"_a = "--", "linewidth"_a = 0.5, "color"_a = "red");
  ax_main.attr("set_xticklabels")(py::list());
  ax_main.attr("set_ylabel")(py::str(v["score_name"]) + py::str(" Gap"));
  ax_main.attr("set_title")("Overfit Regions", "fontsize"_a = 15);
  double thr = to_double(threshold);
  double ylim_min = std::min(thr, to_double(numpy.attr("nanmin")(ygrid)));
  double ylim_max = std::max(thr, to_double(numpy.attr("nanmax")(ygrid)));
  double absmax = std::max(std::fabs(ylim_min), std::fabs(ylim_max));
  double span = ylim_max - ylim_min;
  double pad = absmax < 0.001 ? 0.1 * absmax : 0.001;
  ax_main.attr("set_ylim")(ylim_min - 0.15 * span - pad, ylim_max + 0.15 * span + pad);
  py::object lo = numpy.attr("min")(x0), hi = numpy.attr("max")(x0);
  ax_main.attr("set_xlim")(py::make_tuple(lo, hi));
  double width = to_double(hi) - to_double(lo);
  double yspan = to_double(ygrid.attr("max")()) - to_double(ygrid.attr("min")());
  long idx = 0;
  for (py::handle item : v["detected_region_stats"]) {
    double lb1 = to_double(item["lb1"]), ub1 = to_double(item["ub1"]);
    double locx = lb1 + 0.6 * (ub1 - lb1) - 0.01 * width;
    double locy = to_double(item["Gap"]) + 0.05 * yspan;
    ax_main.attr("annotate")(std::to_string(idx++), py::make_tuple(locx, locy), "color"_a = "red");
  }
  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)]);
  density_bars(ax_bottom, x0.attr("flatten")(), v["bins"], false);
  ax_bottom.attr("set_xlabel")(feature0_name);
  ax_bottom.attr("set_xlim")(py::make_tuple(lo, hi));
  ax_bottom.attr("set_ylabel")("Density");
  scale_axis(ax_bottom, feature0_name, scaler, 0);
  fig.attr("add_subplot")(ax_bottom);
  gs.attr("tight_layout")(fig);
}

void marginal_2d(py::object fig, py::dict v, py::object grid, py::object scaler) {
  py::object numpy = np();
  py::list fidx(v["fidx"]);
  py::object x = v["x"];
  py::object x0 = quib::column(x, fidx[0]);
  py::object x1 = quib::column(x, fidx[1]);
  py::object f0 = v["feature_names"][fidx[0]];
  py::object f1 = v["feature_names"][fidx[1]];
  py::list extent;
  for (py::object value : {numpy.attr("min")(x0), numpy.attr("max")(x0), numpy.attr("min")(x1), numpy.attr("max")(x1)}) {
    extent.append(value);
  }
  py::object gs = fig.attr("add_gridspec")(2, 2, "wspace"_a = 0.1, "hspace"_a = 0.1,
                                           "height_ratios"_a = py::make_tuple(6, 1),
                                           "width_ratios"_a = py::make_tuple(1, 6));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
  long n = grid.cast<long>();
  py::object img = py::int_(-1) + numpy.attr("zeros")(py::make_tuple(grid, grid));
  py::object x0_grid = numpy.attr("linspace")(extent[0], extent[1], grid);
  py::object x1_grid = numpy.attr("linspace")(extent[2], extent[3], grid);
  py::object top0 = x0.attr("max")();
  long idx = 0;
  for (py::handle item : v["detected_region_stats"]) {
    py::object lb1 = item["lb1"], ub1 = item["ub1"], lb2 = item["lb2"], ub2 = item["ub2"];
    bool closed1 = quib::py_eq(ub1, top0);
    auto inside = [&](py::object values, py::object lb, py::object ub, bool closed) -> py::object {
      py::object upper = closed ? values.attr("__le__")(ub) : quib::lt(values, ub);
      return numpy.attr("where")(quib::ge(values, lb).attr("__and__")(upper))[py::int_(0)];
    };
    py::object loc1 = inside(x0_grid, lb1, ub1, closed1);
    py::object loc11 = inside(x0, lb1, ub1, closed1);
    py::object top1 = quib::column(x, fidx[1])[loc11].attr("max")();
    py::object loc2 = inside(x1_grid, lb2, ub2, quib::py_eq(ub2, top1));
    img[numpy.attr("ix_")(loc1, loc2)] = py::int_(idx % 5 + 1);
    if (py::len(loc1) > 0 && py::len(loc2) > 0) {
      double locx = (to_double(loc1.attr("mean")()) - 0.01 * n) / n;
      double locy = (to_double(loc2.attr("mean")()) - 0.015 * n) / n;
      ax_main.attr("annotate")(std::to_string(idx), py::make_tuple(locx, locy), "xycoords"_a = "axes fraction");
    }
    ++idx;
  }
  py::list colors;
  colors.append(py::make_tuple(1, 1, 1));
  py::object dark2 = G("plt").attr("get_cmap")("Dark2").attr("colors");
  for (long i = 0; i < 5; ++i) colors.append(dark2[py::int_(i)]);
  py::object cmap = G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colors, "N"_a = 6, "gamma"_a = 1);
  py::object picture = img.attr("T")[py::make_tuple(py::slice(py::none(), py::none(), py::int_(-1)), py::slice(py::none(), py::none(), py::none()))];
  ax_main.attr("imshow")(picture, "interpolation"_a = "nearest", "cmap"_a = cmap, "vmin"_a = -1, "vmax"_a = 6,
                         "aspect"_a = "auto", "extent"_a = extent);
  ax_main.attr("set_xticklabels")(py::list());
  ax_main.attr("set_yticklabels")(py::list());
  ax_main.attr("set_title")("Overfit Regions", "fontsize"_a = 15);
  fig.attr("add_subplot")(ax_main);

  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)]);
  density_bars(ax_bottom, x0, v["bins"], false);
  ax_bottom.attr("set_xlim")(py::make_tuple(extent[0], extent[1]));
  ax_bottom.attr("set_xlabel")(f0);
  ax_bottom.attr("set_yticklabels")(py::list());
  scale_axis(ax_bottom, f0, scaler, 0);
  ax_bottom.attr("autoscale")("tight"_a = true);
  fig.attr("add_subplot")(ax_bottom);

  py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  density_bars(ax_left, x1, v["bins"], true);
  ax_left.attr("set_xticklabels")(py::list());
  ax_left.attr("set_ylim")(py::make_tuple(extent[2], extent[3]));
  ax_left.attr("set_ylabel")(f1);
  scale_axis(ax_left, f1, scaler, 1);
  ax_left.attr("autoscale")("tight"_a = true);
  fig.attr("add_subplot")(ax_left);
  gs.attr("tight_layout")(fig);
}

py::object overfit_plot_marginal(py::object diagnose_result, py::object grid, py::object scaler, py::object figsize) {
  py::dict v = diagnose_result.attr("value");
  if (py::len(v["detected_region_stats"]) == 0) quib::raise("QuibInfo", kNoRegions);
  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  if (py::len(v["fidx"]) == 1) {
    marginal_1d(fig, v, grid, scaler);
  } else {
    marginal_2d(fig, v, grid, scaler);
  }
  plt.attr("show")();
  return fig;
}

// ---------------------------------------------------------------- OverFitComp

void comp_init(py::object self, py::object estimators, py::object slice_feature, py::object task_type,
               py::object method, py::object bins, py::object min_samples, py::object metric) {
  self.attr("estimators") = estimators;
  self.attr("slice_feature") = slice_feature;
  self.attr("task_type") = task_type;
  self.attr("method") = method;
  self.attr("bins") = bins;
  self.attr("min_samples") = min_samples;
  self.attr("metric") = metric;
  self.attr("overfit_dict") = py::none();
}

py::object entry_for(py::handle value, py::handle name, bool per_model) {
  if (!per_model || value.is_none()) return py::reinterpret_borrow<py::object>(value);
  return value[name];
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object train_idx,
                    py::object test_idx, py::object feature_names, py::object target_name, py::object feature_types) {
  py::dict overfit_dict;
  self.attr("overfit_dict") = overfit_dict;
  bool per_model = py::isinstance<py::dict>(x);
  py::list slice;
  slice.append(self.attr("slice_feature"));
  for (py::handle item : self.attr("estimators").attr("items")()) {
    py::object name = item[py::int_(0)];
    py::object diag = G("OverFit")("estimator"_a = item[py::int_(1)], "slice_features"_a = slice,
                                   "bins"_a = self.attr("bins"), "method"_a = self.attr("method"),
                                   "min_samples"_a = self.attr("min_samples"), "metric"_a = self.attr("metric"));
    diag.attr("fit")(per_model ? py::object(x[name]) : x, per_model ? py::object(y[name]) : y,
                     "sample_weight"_a = entry_for(sample_weight, name, per_model),
                     "train_idx"_a = entry_for(train_idx, name, per_model),
                     "test_idx"_a = entry_for(test_idx, name, per_model), "feature_names"_a = feature_names,
                     "target_name"_a = target_name, "feature_types"_a = feature_types);
    overfit_dict[name] = diag;
  }
  return py::none();
}

py::object comp_compare(py::object self) {
  py::object numpy = np();
  py::list blocks;
  py::object score_name = py::none();
  const long grid = 1000;
  for (py::handle item : self.attr("overfit_dict").attr("items")()) {
    py::object name = item[py::int_(0)];
    py::dict v = item[py::int_(1)].attr("get_marginal")().attr("value");
    py::object values = quib::column(v["x"], v["fidx"][py::int_(0)]);
    auto [xgrid, ygrid] = gap_curve(values, v["rule_list"], py::int_(grid), false);
    blocks.append(numpy.attr("column_stack")(py::make_tuple(numpy.attr("repeat")(name, grid), xgrid, ygrid)));
    score_name = v["score_name"];
  }
  py::dict value;
  value["xlabel"] = self.attr("slice_feature");
  value["ylabel"] = py::str(score_name) + py::str(" Gap");
  value["title"] = "Overfit Comparison";
  value["data"] = numpy.attr("vstack")(blocks);
  return G("TestDataResult")("key"_a = "overfit_plot", "value"_a = value);
}

py::object comp_plot_overfit_comp(py::object diagnose_result, py::object scaler, py::object figsize) {
  py::object plt = G("plt");
  py::dict v = diagnose_result.attr("value");
  py::list columns;
  for (const char *c : {"Model", "x", "gap"}) columns.append(c);
  py::object frame = G("pd").attr("DataFrame")(v["data"], "columns"_a = columns);
  frame["gap"] = frame["gap"].attr("astype")("float");
  frame["x"] = frame["x"].attr("astype")("float");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  G("sns").attr("lineplot")("data"_a = frame, "x"_a = "x", "y"_a = "gap", "hue"_a = "Model", "style"_a = "Model",
                            "linewidth"_a = 2);
  plt.attr("xlabel")(v["xlabel"], "fontsize"_a = 12);
  scale_axis(plt.attr("gca")(), v["xlabel"], scaler, 0);
  plt.attr("ylabel")(v["ylabel"], "fontsize"_a = 12);
  plt.attr("title")(v["title"], "fontsize"_a = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(overfit, m) {
  quib::set_module(m);
  py::module_::import("scipy.stats");
  quib::import_as(m, "scipy", "scipy");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "copy", "copy");
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.colors", "LinearSegmentedColormap");
  quib::import_from(m, "quib.diagnoser.base", "BaseDiagnoser");
  quib::import_from(m, "quib.diagnoser.utils", "get_scoring_metric");
  quib::import_from(m, "quib.diagnoser.utils", "calculate_distance");
  quib::import_from(m, "quib.utils", "TestDataResult");
  quib::import_from(m, "quib.plots", "scale_plot_ticks");
  quib::import_from(m, "quib.exceptions", "QuibWarning");
  quib::import_from(m, "quib.exceptions", "QuibInfo");
  quib::import_from(m, "quib.exceptions", "QuibError");

  py::object none = py::none();
  py::object base = quib::ClassBuilder(m, "BaseDetector", py::tuple(), kBaseDetectorDoc)
      .def_init(&detector_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("min_samples") = 30,
                py::arg("bins") = 10, py::arg("metric") = none)
      .def("get_index", &detector_get_index, py::arg("x"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none,
           py::arg("ub2") = none, py::arg("right") = false,
           "Positions of the values of x inside the slice, ascending.")
      .def("get_rule_list", &detector_get_rule_list, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
           py::arg("test_yy"), py::arg("train_pred"), py::arg("test_pred"), py::arg("lb1"), py::arg("ub1"),
           py::arg("lb2") = none, py::arg("ub2") = none, py::arg("right") = false,
           py::arg("train_sample_weight") = none, py::arg("test_sample_weight") = none,
           "The rule record of one slice: its bounds, its gap and its number of test rows.")
      .def("evaluate_slice", &detector_evaluate_slice, py::arg("train_xx"), py::arg("test_xx"), py::arg("train_yy"),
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
      .def("__getstate__", &quib::rowset::state_of, "The attributes, every deferred cut made.")
      .finish();
  originals().fit = py::object(base.attr("fit")).release();

  py::object histogram = quib::ClassBuilder(m, "HistogramDetector", py::make_tuple(base), kHistogramDetectorDoc)
      .def_init(&histogram_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("min_samples") = 30,
                py::arg("bins") = 10, py::arg("metric") = none)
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
           "Search two features, the second inside each bin of the first: (region records, rule records, edges).")
      .finish();
  originals().hist_fit = py::object(histogram.attr("_fit")).release();

  quib::ClassBuilder(m, "OverFit", py::make_tuple(m.attr("BaseDiagnoser")), kOverFitDoc)
      .def_init(&overfit_init, py::arg("estimator"), py::arg("slice_features"), py::arg("task_type") = none,
                py::arg("threshold") = 1.2, py::arg("method") = "histogram", py::arg("bins") = 10,
                py::arg("min_samples") = 20, py::arg("metric") = none, py::arg("random_state") = 0)
      .def("fit", &overfit_fit, py::arg("x"), py::arg("y"), py::arg("train_idx"), py::arg("test_idx"),
           py::arg("prediction") = none, py::arg("prediction_proba") = none, py::arg("sample_weight") = none,
           py::arg("feature_names") = none, py::arg("feature_types") = none, py::arg("target_name") = none,
           py::arg("predict_name") = none, "Record the data and search the overfit regions of the slice features.")
      .def("get_result", &overfit_get_result, "The region table and the gap threshold.")
      .def("get_target_idx", &overfit_get_target_idx, "Positions, among the test rows, of the rows in the overfit regions.")
      .def("get_distance", &overfit_get_distance, py::arg("psi_buckets") = "uniform", py::arg("distance_metric") = "PSI",
           py::arg("compare_to") = "remaining",
           "Distribution distance of every feature between the overfit rows and the others, ten largest first.")
      .def("get_shift", &overfit_get_shift, py::arg("show_feature") = none, py::arg("compare_to") = "remaining",
           "The overfit rows and the others as one labelled table, for a shift plot.")
      .def("get_marginal", &overfit_get_marginal, "What plot_marginal draws: gap per bin, regions and threshold.")
      .def_static("plot_marginal", &overfit_plot_marginal, py::arg("diagnose_result"), py::arg("grid") = 1000,
                  py::arg("scaler") = none, py::arg("figsize") = py::make_tuple(6, 6),
                  "Draw the gap curve (one feature) or the region map (two features) above the feature densities.")
      .finish();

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
