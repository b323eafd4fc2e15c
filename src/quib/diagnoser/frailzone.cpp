// quib.diagnoser.frailzone: weak regions of one model, intervals of one slicing feature or
// rectangles of two in which the model's metric is worse than on the whole sliced set by a
// threshold factor, found by equal-width binning (HistogramSlicing) or by the leaves of a
// shallow regression tree on per-row scores (TreeSlicing), with marginal, shift and distance
// views (FrailZone).
//
// Which rows lie in a region is decided by one rule everywhere (slicing, the table's counts,
// get_target_idx, the marginal plot): lower bounds are included, an upper bound only where
// it equals the largest value of its column among the rows the slicer searched (for the second
// feature of a rectangle: among the rows inside its first interval).
#include <quib/binning_py.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>
#include <quib/regions_py.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowset_py.hpp>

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
using quib::rowset::float_array;
using quib::rowset::float_table;
using quib::rowset::RowSet;
namespace binning = quib::binning;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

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

bool truthy(py::handle h) {
  int r = PyObject_IsTrue(h.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool compare(py::handle a, py::handle b, int op) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object nan_obj() { return py::float_(kNaN); }

// a[rows] (gathered natively for plain arrays), or None when a is None (weights).
py::object rows_of(py::handle a, py::handle rows) {
  if (a.is_none()) return py::none();
  return quib::rows::take(a, rows);
}

py::object positions(const quib::larray &offsets, py::handle order, py::ssize_t k) {
  return order[py::slice(offsets.at(k), offsets.at(k + 1), 1)];
}

[[noreturn]] void zero_weights() {
  PyErr_SetString(PyExc_ZeroDivisionError, "Weights sum to zero, can't be normalized");
  throw py::error_already_set();
}

py::dict bounds(py::handle lb, py::handle ub) {
  py::dict b;
  b["lb"] = lb;
  b["ub"] = ub;
  return b;
}

// value[name] = obj.name for each name, in order.
void put_attrs(py::dict value, py::handle obj, std::initializer_list<const char *> names) {
  for (const char *name : names) value[name] = obj.attr(name);
}

py::dict make_rule(py::dict splits, py::handle values, py::ssize_t counts) {
  py::dict rule;
  rule["splits"] = splits;
  rule["values"] = values;
  rule["counts"] = py::int_(counts);
  return rule;
}

// The weak test: sign * score <= sign * threshold_value; a NaN score is never weak.
bool is_weak(py::handle self, py::handle score) {
  py::object sign = self.attr("score_sign");
  return compare(sign * score, sign * self.attr("threshold_value"), Py_LE);
}

bool one_feature(py::handle fidx) { return py::len(fidx) == 1; }

// The functions the module's classes were built with. The slicers call their own passes
// directly, and FrailZone hands its slicer the rows without cutting them first, only while a
// subclass or a patch has not replaced the documented operation.
struct Originals {
  py::handle fit, hist_fit, fit1d;  // BaseSlicing.fit, HistogramSlicing._fit and _fit1d
};

Originals &originals() {
  static Originals o;
  return o;
}

using quib::unchanged;

// ---------------------------------------------------------------- region membership

// The slicing columns of a set's feature rows (the second None with one slicing feature), as
// contiguous floats for the kernels.
std::pair<py::object, py::object> slice_columns(const RowSet &set, py::handle fidx) {
  auto col = [&](int j) { return py::object(set.column(fidx[py::int_(j)])); };
  return {col(0), one_feature(fidx) ? py::object(py::none()) : col(1)};
}

std::pair<py::object, py::object> slice_columns(py::handle x, py::handle fidx) {
  return slice_columns(RowSet::whole(py::reinterpret_borrow<py::object>(x), py::none(), py::none(), py::none()),
                       fidx);
}

// Region bounds with their closing flags, decided on the rows the slicer searched (given by
// their slicing columns).
struct Regions {
  py::object lb1, ub1, lb2, ub2;
  py::object closed1, closed2;
};

// `max1`, when given, is the largest value of the first searched column, known already.
Regions close_regions(py::handle records, const std::pair<py::object, py::object> &searched,
                      const double *max1 = nullptr) {
  py::object np = G("np");
  const bool two = !searched.second.is_none();
  py::list lb1, ub1, lb2, ub2;
  for (py::handle rec : records) {
    lb1.append(rec["lb1"]);
    ub1.append(rec["ub1"]);
    if (two) {
      lb2.append(rec["lb2"]);
      ub2.append(rec["ub2"]);
    }
  }
  auto floats = [&](py::list l) { return np.attr("asarray")(l, "dtype"_a = "float64"); };
  Regions r;
  r.lb1 = floats(lb1);
  r.ub1 = floats(ub1);
  r.lb2 = two ? floats(lb2) : py::object(py::none());
  r.ub2 = two ? floats(ub2) : py::object(py::none());
  py::tuple flags = binning::close_boxes(searched.first, r.lb1, r.ub1, searched.second, r.lb2, r.ub2, max1);
  r.closed1 = flags[0];
  r.closed2 = flags[1];
  return r;
}

// (offsets, positions) of the rows inside each region, given by their slicing columns.
py::tuple region_members(const Regions &r, const std::pair<py::object, py::object> &columns) {
  return binning::box_members(columns.first, r.lb1, r.ub1, r.closed1, columns.second, r.lb2, r.ub2, r.closed2);
}

// ---------------------------------------------------------------- BaseSlicing

void slicing_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                  py::object threshold, py::object min_samples, py::object metric) {
  self.attr("estimator") = estimator;
  self.attr("slice_features") = slice_features;
  self.attr("task_type") = task_type;
  self.attr("metric") = metric;
  self.attr("min_samples") = min_samples;
  py::list config(G("get_scoring_metric")(metric, "average"_a = false));
  if (config.size() != 5) {
    std::string msg = config.size() > 5 ? "too many values to unpack (expected 5)"
                                        : "not enough values to unpack (expected 5, got " +
                                              std::to_string(config.size()) + ")";
    throw py::value_error(msg);
  }
  self.attr("score_name") = config[0];
  self.attr("score_sign") = config[1];
  self.attr("scoring_func") = config[2];
  self.attr("needs_proba") = config[3];
  self.attr("is_metric_additive") = config[4];
  py::int_ zero(0);
  if (compare(config[1], zero, Py_GT) && compare(threshold, zero, Py_GT)) {
    self.attr("threshold") = py::int_(1) / threshold;
  } else {
    self.attr("threshold") = threshold;
  }
}

// The absolute threshold of a weak slice from the whole sliced set's score. The stored factor
// moves a positive score towards the worse side; a negative score moves the other way under
// multiplication, so there the factor divides, and a weak slice stays worse than the whole.
py::object weak_threshold(py::handle self, py::handle whole) {
  py::object factor = self.attr("threshold");
  py::int_ zero(0);
  if (compare(whole, zero, Py_LT) && compare(factor, zero, Py_GT)) return whole / factor;
  return factor * whole;
}

// Column positions of the slicing features, each kept at its first occurrence.
py::list slice_positions(py::handle self) {
  py::object names = self.attr("feature_names");
  py::list found;
  for (py::handle name : self.attr("slice_features")) {
    py::object pos = names.attr("index")(name);
    if (!found.contains(pos)) found.append(pos);
  }
  return found;
}

// Score of a non-empty slice: weighted mean of per-row scores for an additive metric, else the
// metric itself on the rows.
py::object slice_score(py::handle self, py::handle rows, py::handle y, py::handle preds, py::handle scores,
                       py::handle sample_weight) {
  if (truthy(self.attr("is_metric_additive"))) {
    return G("np").attr("average")(rows_of(scores, rows), "weights"_a = rows_of(sample_weight, rows));
  }
  return self.attr("scoring_func")(rows_of(y, rows), rows_of(preds, rows),
                                   "sample_weight"_a = rows_of(sample_weight, rows));
}

py::object slicing_get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2,
                             py::object ub2, py::object right) {
  bool one = one_feature(self.attr("fidx"));
  py::object lb = one ? lb1 : lb2;
  py::object ub = one ? ub1 : ub2;
  py::object np = G("np");
  py::object v = np.attr("asarray")(x);
  py::object upper = truthy(right) ? v.attr("__le__")(ub) : quib::lt(v, ub);
  return np.attr("where")(quib::ge(v, lb) & upper)[py::int_(0)];
}

py::dict slice_splits(bool one, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict splits;
  splits["f0"] = bounds(lb1, ub1);
  if (!one) splits["f1"] = bounds(lb2, ub2);
  return splits;
}

py::dict region_record(bool one, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict rec;
  rec["lb1"] = lb1;
  rec["ub1"] = ub1;
  if (!one) {
    rec["lb2"] = lb2;
    rec["ub2"] = ub2;
  }
  return rec;
}

py::object slicing_get_rule_list(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                                 py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object right,
                                 py::object sample_weight) {
  py::object rows = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
  py::ssize_t count = py::len(rows);
  py::object score = count > 0 ? slice_score(self, rows, y, preds, scores, sample_weight) : nan_obj();
  bool one = one_feature(self.attr("fidx"));
  py::list out;
  out.append(make_rule(slice_splits(one, lb1, ub1, lb2, ub2), score, count));
  return out;
}

py::object slicing_evaluate_slice(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                                  py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object right,
                                  py::object sample_weight) {
  py::object rows = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
  py::list out;
  if (py::len(rows) == 0) return out;
  py::object score = slice_score(self, rows, y, preds, scores, sample_weight);
  if (is_weak(self, score)) out.append(region_record(one_feature(self.attr("fidx")), lb1, ub1, lb2, ub2));
  return out;
}

// Per-row scores of an additive metric on y and pred at `positions` (every row when null), the
// arrays holding `rows` values: computed natively for the package's own metrics, else by the
// metric's function on those rows.
py::object per_row_scores(py::handle self, py::handle y, py::handle pred, py::ssize_t rows,
                          const quib::larray *positions) {
  py::object func = self.attr("scoring_func");
  if (auto kind = quib::rowset::own_row_score(func, false)) {
    if (auto scores = quib::rowset::native_row_scores(*kind, y, pred, rows, positions, true)) return *scores;
  }
  if (positions == nullptr) return func(y, pred);
  return func(y[*positions], pred.is_none() ? py::object(py::none()) : py::object(pred[*positions]));
}

// (per-row scores or the metric, the region's score) of the rows `local` of one set. `scored`
// holds the per-row scores of all rows of the set when the package's own metric has already
// scored them: the region's scores are those same values.
std::pair<py::object, py::object> region_score(py::handle self, const RowSet &set, const quib::larray &local,
                                               py::handle scored) {
  if (local.size() == 0) return {py::list(), nan_obj()};
  py::object w = set.at(set.w, local);
  if (truthy(self.attr("is_metric_additive"))) {
    py::object per_row;
    if (!scored.is_none()) {
      per_row = quib::rows::take_checked(scored, local);
    } else {
      quib::larray rows = set.positions(local);
      per_row = per_row_scores(self, set.y, set.pred, py::len(set.x), &rows);
    }
    return {per_row, G("np").attr("average")(per_row, "weights"_a = w)};
  }
  py::object value = self.attr("scoring_func")(set.at(set.y, local), set.at(set.pred, local), "sample_weight"_a = w);
  return {value, value};
}

// Largest gap first; equal gaps keep their order, records without a gap go last.
py::list sort_by_gap(const std::vector<py::dict> &records) {
  std::vector<std::pair<double, std::size_t>> keys;
  for (std::size_t i = 0; i < records.size(); ++i) {
    keys.emplace_back(py::float_(records[i]["Gap"]).cast<double>(), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first > b.first;
  });
  py::list out;
  for (const auto &k : keys) out.append(records[k.second]);
  return out;
}

py::object weak_region_table(py::handle self, py::list stats) {
  return quib::regions::region_table(G("pd"), stats, self.attr("feature_names"), self.attr("fidx"),
                                     py::str(self.attr("score_name")));
}

// What the histogram slicer keeps of the sliced set: its feature rows, targets and predictions,
// or, where `cut_later` says so, the set's rows to cut them from when they are first read (its
// search reads only their slicing columns and per-row scores).
struct Kept {
  py::object x, y, preds;
  bool cut_later_x = false, cut_later_yp = false;
};

py::object hist_fit_set(py::object self, const RowSet &rows, const Kept &kept, py::object scores,
                        py::object sample_weight);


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
  const bool direct = unchanged(self, "_fit", originals().hist_fit);
  Kept kept;
  kept.cut_later_x = direct && !sliced.all && float_table(sliced.x);
  kept.cut_later_yp = kept.cut_later_x && additive && flat_array(sliced.y) && flat_array(sliced.pred);
  py::object weights = sliced.cut(sliced.w);
  py::object scores;
  if (kept.cut_later_yp) {
    scores = per_row_scores(self, sliced.y, sliced.pred, py::len(sliced.x), &sliced.idx);
  } else {
    kept.y = sliced.cut(sliced.y);
    py::object pred = sliced.cut(sliced.pred);
    // Without predictions the scoring function reports what is missing.
    kept.preds = pred.is_none() ? py::object(py::none()) : np.attr("ravel")(pred);
    py::object flat_y = np.attr("ravel")(kept.y);
    scores = additive ? per_row_scores(self, flat_y, kept.preds, py::len(flat_y), nullptr)
                      : self.attr("scoring_func")(flat_y, kept.preds, "sample_weight"_a = weights);
  }
  if (!kept.cut_later_x) kept.x = sliced.cut(sliced.x);
  if (direct) {
    hist_fit_set(self, sliced, kept, scores, weights);
  } else {
    self.attr("_fit")(kept.x, kept.y, kept.preds, scores, "sample_weight"_a = weights);
  }

  py::list regions(self.attr("weak_region"));
  if (regions.size() == 0) return py::none();

  // Recount on both sets with the rows the slicer itself placed in each region.
  py::object fidx = self.attr("fidx");
  auto train_cols = slice_columns(train, fidx), test_cols = slice_columns(test, fidx);
  const quib::kernels::ValueRange searched = sliced.range(fidx[py::int_(0)]);
  const double max1 = searched.nan || sliced.size() == 0 ? kNaN : searched.hi;
  Regions closing = close_regions(regions, on_test ? test_cols : train_cols, &max1);
  // A region of one slicing feature is an interval of its column, whose rows the sets find once
  // (the search has found the sliced set's already); rectangles are found together.
  const bool one = one_feature(fidx);
  py::tuple train_rows, test_rows;
  if (!one) {
    train_rows = region_members(closing, train_cols);
    test_rows = region_members(closing, test_cols);
  }
  auto rows_in = [&](const RowSet &set, py::tuple found, py::ssize_t b) {
    if (one) {
      return set.members(fidx[py::int_(0)], closing.lb1[py::int_(b)].cast<double>(),
                         closing.ub1[py::int_(b)].cast<double>(), closing.closed1[py::int_(b)].cast<bool>());
    }
    return quib::larray::ensure(positions(found[0].cast<quib::larray>(), found[1], b));
  };
  const bool own = additive && quib::rowset::own_row_score(self.attr("scoring_func"), false).has_value() &&
                   flat_array(scores) && py::len(scores) == sliced.size();
  py::object own_scores = own ? scores : py::object(py::none());
  std::string s = py::str(self.attr("score_name"));
  py::str train_all("train_" + s + " All"), train_key("train_" + s);
  py::str test_all("test_" + s + " All"), test_key("test_" + s);
  std::vector<py::dict> stats;
  for (py::ssize_t b = 0; b < py::ssize_t(regions.size()); ++b) {
    py::dict rec = G("copy")(regions[b]);
    quib::larray tr = rows_in(train, train_rows, b), te = rows_in(test, test_rows, b);
    rec["#Train"] = py::int_(tr.size());
    rec["#Test"] = py::int_(te.size());
    auto train_score = region_score(self, train, tr, on_test ? py::none() : own_scores);
    rec[train_all] = train_score.first;
    rec[train_key] = train_score.second;
    auto test_score = region_score(self, test, te, on_test ? own_scores : py::none());
    rec[test_all] = test_score.first;
    rec[test_key] = test_score.second;
    rec["Gap"] = test_score.second - train_score.second;
    stats.push_back(rec);
  }
  py::list sorted = sort_by_gap(stats);
  self.attr("weak_region_stats") = sorted;
  return weak_region_table(self, sorted);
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

// Equal-width edges of a column as np.histogram cuts them, with at most `bins` bins and no more
// than the column's distinct values; returns (edges, min, max). `floats` is the column as
// contiguous floats, `known` its extremes when they were taken while it was gathered; the edges
// come from the column itself, in its own dtype, as np.histogram's.
std::tuple<py::object, double, double> column_edges(py::handle x, const quib::darray &floats, py::handle bins,
                                                    const quib::kernels::ValueRange *known) {
  std::size_t cap = std::size_t(floats.size());
  if (PyIndex_Check(bins.ptr()) && !PyBool_Check(bins.ptr())) {
    long long b = py::cast<long long>(py::reinterpret_borrow<py::object>(bins).attr("__index__")());
    if (b > 0) cap = std::size_t(b);
  }
  auto [m, M, distinct] = binning::column_summary(floats, cap, known);
  py::object n = quib::builtins("min")(py::int_(distinct), bins);
  return {binning::histogram_edges(G("np"), x, n, m, M), m, M};
}

// The mean of per-row scores from their totals over a group of rows: weighted when weights are
// given, where weights that sum to zero fail as np.average fails, unless `plain_if_unweighable`
// lets the plain mean stand in. NaN for a group without rows.
py::object mean_of(const quib::kernels::BinTotals &t, std::size_t g, bool weighted, bool plain_if_unweighable) {
  if (t.counts[g] == 0) return nan_obj();
  if (!weighted) return py::float_(t.sum_vw[g] / t.sum_w[g]);
  if (t.sum_w[g] > 0 || !plain_if_unweighable) {
    if (t.sum_w[g] == 0) zero_weights();
    return py::float_(t.sum_vw[g] / t.sum_w[g]);
  }
  return py::float_(t.sum_v[g] / double(t.counts[g]));
}

// A column to search: the values as contiguous floats, and the column itself, whose dtype the
// bin edges take (the same array when it holds floats already); its extremes when known.
struct Column {
  py::object original;
  quib::darray values;
  std::optional<quib::kernels::ValueRange> range;
};

Column column_of(py::handle x) {
  py::object column = G("np").attr("asarray")(x);
  return {column, quib::as_double(column), std::nullopt};
}

// Column j of the feature rows `x` of a set: from the set's own gathered columns for a table of
// floats, else through numpy, keeping the column's dtype for its bin edges.
Column set_column(const RowSet &rows, py::handle x, py::handle j) {
  if (float_table(rows.x)) {
    quib::darray values = rows.column(j);
    return {values, values, rows.range(j)};
  }
  return column_of(quib::column(x, j));
}

// The one-feature pass over a column (Algorithms of _fit1d): bin rules, weak bins and, for an
// additive metric, the joined, filtered and merged regions.
// `rows`, when given, is the set whose column j the column is: it finds the rows of an interval
// once for every reader of the fit.
py::tuple search1d(py::object self, const Column &column, py::object y, py::object preds, py::object scores,
                   py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object sample_weight,
                   const RowSet *rows = nullptr, py::handle j = py::none()) {
  const bool one = one_feature(self.attr("fidx"));
  const bool additive = truthy(self.attr("is_metric_additive"));
  const bool weighted = !sample_weight.is_none();
  const quib::darray &xa = column.values;
  auto [edges_obj, m, M] = column_edges(column.original, xa, self.attr("bins"), column.range ? &*column.range : nullptr);
  quib::darray edges = quib::as_double(edges_obj);
  const py::ssize_t nb = edges.size() - 1;
  const bool closed_top = M == edges.at(nb);

  // One score per bin from its own rows: from the bins' totals for an additive metric, else the
  // metric on the rows of each bin.
  std::vector<py::object> values;
  std::vector<std::int64_t> counts(std::size_t(nb) + 1, 0);  // counts[k]: rows of bins before k
  if (additive) {
    auto totals = binning::totals(xa, edges, closed_top, false, scores, sample_weight);
    for (py::ssize_t k = 0; k < nb; ++k) {
      values.push_back(mean_of(totals, std::size_t(k), weighted, false));
      counts[std::size_t(k) + 1] = counts[std::size_t(k)] + totals.counts[std::size_t(k)];
    }
  } else {
    py::tuple assigned = binning::assign_bins(xa, edges, closed_top, false);
    quib::larray offsets = assigned[1].cast<quib::larray>();
    py::object func = self.attr("scoring_func");
    for (py::ssize_t k = 0; k < nb; ++k) {
      counts[std::size_t(k) + 1] = offsets.at(k + 1);
      if (offsets.at(k + 1) == offsets.at(k)) {
        values.push_back(nan_obj());
        continue;
      }
      py::object rows = positions(offsets, assigned[2], k);
      values.push_back(func(rows_of(y, rows), rows_of(preds, rows), "sample_weight"_a = rows_of(sample_weight, rows)));
    }
  }
  auto count_of = [&](py::ssize_t first, py::ssize_t stop) { return counts[std::size_t(stop)] - counts[std::size_t(first)]; };

  py::list bin_rules, weak;
  std::vector<py::ssize_t> weak_bins;
  for (py::ssize_t k = 0; k < nb; ++k) {
    py::float_ lo(edges.at(k)), hi(edges.at(k + 1));
    py::ssize_t count = count_of(k, k + 1);
    py::dict splits = one ? slice_splits(true, lo, hi, lb2, ub2) : slice_splits(false, lb1, ub1, lo, hi);
    bin_rules.append(make_rule(splits, values[std::size_t(k)], count));
    if (count > 0 && is_weak(self, values[std::size_t(k)])) {
      weak.append(one ? region_record(true, lo, hi, lb2, ub2) : region_record(false, lb1, ub1, lo, hi));
      weak_bins.push_back(k);
    }
  }
  if (weak.size() == 0 || !additive) return py::make_tuple(weak, bin_rules, edges_obj);

  // Join runs of weak bins that share an edge: weak bins come in ascending order, and a bin
  // joins the run before it when its lower edge does not pass the run's upper edge.
  std::vector<std::pair<py::ssize_t, py::ssize_t>> runs;  // bins [first, last + 1)
  for (const auto k : weak_bins) {
    if (!runs.empty() && edges.at(k) <= edges.at(runs.back().second)) {
      runs.back().second = std::max(runs.back().second, k + 1);
    } else {
      runs.emplace_back(k, k + 1);
    }
  }
  // Totals over the rows of [lb, ub), closed where ub is the column's maximum.
  auto interval_totals = [&](double lb, double ub) {
    if (rows != nullptr) {
      return binning::rows_totals(scores, sample_weight, rows->members(j, lb, ub, ub == M), xa.size());
    }
    quib::darray bounds(2);
    bounds.mutable_data()[0] = lb;
    bounds.mutable_data()[1] = ub;
    return binning::totals(xa, bounds, ub == M, false, scores, sample_weight);
  };
  bool strict = true;  // with strictly increasing edges a run's rows are those of its bins
  for (py::ssize_t k = 0; k < nb; ++k) strict = strict && edges.at(k) < edges.at(k + 1);

  // Keep the runs with at least min_samples rows, clipped to the column's range.
  py::object min_samples = self.attr("min_samples");
  py::list regions;
  std::vector<std::pair<double, double>> kept;
  for (const auto &[first, stop] : runs) {
    const double lo_edge = edges.at(first), hi_edge = edges.at(stop);
    py::ssize_t count = strict ? count_of(first, stop) : interval_totals(lo_edge, hi_edge).counts[0];
    if (!compare(min_samples, py::int_(count), Py_LE)) continue;
    py::float_ lo(std::max(lo_edge, m)), hi(std::min(hi_edge, M));
    regions.append(one ? region_record(true, lo, hi, lb2, ub2) : region_record(false, lb1, ub1, lo, hi));
    kept.emplace_back(lo.cast<double>(), hi.cast<double>());
  }

  // One rule per region in place of the bins it covers, scored over the rows of its bounds.
  std::vector<bool> consumed(std::size_t(nb), false);
  py::list rules;
  for (const auto &[rlb, rub] : kept) {
    double lo = kInf, hi = -kInf;
    for (py::ssize_t k = 0; k < nb; ++k) {
      if (edges.at(k) >= rlb && edges.at(k + 1) <= rub) {
        consumed[std::size_t(k)] = true;
        lo = std::min(lo, edges.at(k));
        hi = std::max(hi, edges.at(k + 1));
      }
    }
    if (lo > hi) continue;
    auto totals = interval_totals(lo, hi);
    // The one-feature pass weighs a merged region only where its weights sum above zero.
    py::object value = totals.counts[0] == 0 ? py::object(py::int_(0)) : mean_of(totals, 0, weighted, one);
    py::float_ flo(lo), fhi(hi);
    py::dict splits = one ? slice_splits(true, flo, fhi, lb2, ub2) : slice_splits(false, lb1, ub1, flo, fhi);
    rules.append(make_rule(splits, value, totals.counts[0]));
  }
  for (py::ssize_t k = 0; k < nb; ++k) {
    if (!consumed[std::size_t(k)]) rules.append(bin_rules[k]);
  }
  return py::make_tuple(regions, rules, edges_obj);
}

py::object hist_fit1d(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                      py::object lb1, py::object ub1, py::object lb2, py::object ub2, py::object sample_weight) {
  return search1d(self, column_of(x), y, preds, scores, lb1, ub1, lb2, ub2, sample_weight);
}

py::object hist_fit2d(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                      py::object sample_weight) {
  py::object np = G("np");
  py::object percentile = G("scipy").attr("stats").attr("percentileofscore");
  const bool additive = truthy(self.attr("is_metric_additive"));
  py::list regions, rules, bin_stats;
  self.attr("bin_stats") = bin_stats;
  py::object xa = np.attr("asarray")(x);
  py::object c1 = quib::column(xa, 0), c2 = quib::column(xa, 1);
  quib::darray c1_floats = quib::as_double(c1);
  auto [edges_obj, min1, max1] = column_edges(c1, c1_floats, self.attr("bins"), nullptr);
  quib::darray edges = quib::as_double(edges_obj);
  const py::ssize_t nb = edges.size() - 1;
  // Rows of the first feature's bins as np.digitize places them against the inner edges.
  py::tuple assigned = binning::assign_bins(c1_floats, edges, true, true);
  quib::larray offsets = assigned[1].cast<quib::larray>();
  py::object order = assigned[2];
  py::object fit1d = self.attr("_fit1d");
  for (py::ssize_t k = 0; k < nb; ++k) {
    py::float_ b_lb(std::max(edges.at(k), min1)), b_ub(std::min(edges.at(k + 1), max1));
    py::dict stat;
    stat["lb1"] = b_lb;
    stat["ub1"] = b_ub;
    py::ssize_t count = offsets.at(k + 1) - offsets.at(k);
    if (count == 0) {
      stat["lb2"] = nan_obj();
      stat["ub2"] = nan_obj();
      stat["support"] = py::int_(0);
      bin_stats.append(stat);
      continue;
    }
    py::object rows = positions(offsets, order, k);
    py::object c2_rows = rows_of(c2, rows);
    py::object top = np.attr("max")(c2_rows);
    stat["lb2"] = np.attr("min")(c2_rows);
    stat["ub2"] = top;
    stat["support"] = py::int_(count);
    bin_stats.append(stat);
    py::object s = additive ? rows_of(scores, rows) : scores;
    py::tuple found = fit1d(c2_rows, rows_of(y, rows), rows_of(preds, rows), s, "lb1"_a = b_lb, "ub1"_a = b_ub,
                            "sample_weight"_a = rows_of(sample_weight, rows));
    for (py::handle rule : found[1]) rules.append(rule);
    for (py::handle region : found[0]) {
      region["lb2q"] = percentile(c2_rows, region["lb2"], "kind"_a = "strict");
      region["ub2q"] = percentile(c2_rows, region["ub2"],
                                  "kind"_a = compare(region["ub2"], top, Py_EQ) ? "weak" : "strict");
      regions.append(region);
    }
  }
  return py::make_tuple(regions, rules, edges_obj);
}

// Weighted mean of the scores of the whole sliced set; weights that sum to zero or less are
// left out.
py::object whole_average(py::handle scores, py::handle sample_weight) {
  py::object np = G("np");
  bool weighted = !sample_weight.is_none() && compare(np.attr("sum")(sample_weight), py::int_(0), Py_GT);
  if (!weighted && float_array(scores) && py::len(scores) > 0 && py::len(scores.attr("shape")) == 1) {
    // np.average without weights is np.mean: the pairwise sum over the count.
    return np.attr("float64")(binning::pairwise_sum(scores) / double(py::len(scores)));
  }
  return np.attr("average")(scores, "weights"_a = weighted ? sample_weight : py::none());
}

// The histogram slicing step over the rows of the sliced set: the slicing columns are read from
// `rows`, which gathers each once for every reader of the fit.
py::object hist_fit_set(py::object self, const RowSet &rows, const Kept &kept, py::object scores,
                        py::object sample_weight) {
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
  self.attr("scores") = scores;
  self.attr("rule_list") = py::list();
  self.attr("weak_region") = py::list();
  py::object whole = truthy(self.attr("is_metric_additive")) ? whole_average(scores, sample_weight) : scores;
  self.attr("threshold_value") = weak_threshold(self, whole);
  py::list fidx = slice_positions(self);
  self.attr("fidx") = fidx;
  py::tuple found;
  // Without the feature rows at hand, the slicing columns come from the set's rows.
  auto x = [&]() -> py::object { return kept.cut_later_x ? self.attr("x") : kept.x; };
  if (fidx.size() == 1 && unchanged(self, "_fit1d", originals().fit1d)) {
    found = search1d(self, set_column(rows, kept.x, fidx[0]), kept.cut_later_yp ? py::object(py::none()) : kept.y,
                     kept.cut_later_yp ? py::object(py::none()) : kept.preds, scores, py::none(), py::none(),
                     py::none(), py::none(), sample_weight, float_table(rows.x) ? &rows : nullptr, fidx[0]);
  } else if (fidx.size() == 1) {
    found = self.attr("_fit1d")(quib::column(x(), fidx[0]), self.attr("y"), self.attr("preds"), scores,
                                "sample_weight"_a = sample_weight);
  } else {
    // The two slicing columns side by side: from the set's gathered columns when the feature rows
    // are left to be cut, the same values as x[:, fidx[:2]].
    py::object pair = kept.cut_later_x
                          ? G("np").attr("column_stack")(py::make_tuple(rows.column(fidx[0]), rows.column(fidx[1])))
                          : x()[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                               py::make_tuple(fidx[0], fidx[1]))];
    found = self.attr("_fit2d")(pair, self.attr("y"), self.attr("preds"), scores, "sample_weight"_a = sample_weight);
  }
  self.attr("weak_region") = found[0];
  self.attr("rule_list") = found[1];
  self.attr("bins1d") = found[2];
  return py::none();
}

py::object hist_fit(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                    py::object sample_weight) {
  quib::rowset::drop_deferred(self);
  Kept kept{x, y, preds};
  return hist_fit_set(self, RowSet::whole(x, py::none(), py::none(), py::none()), kept, scores, sample_weight);
}

// ---------------------------------------------------------------- TreeSlicing

void tree_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
               py::object threshold, py::object max_depth, py::object min_samples, py::object metric) {
  G("BaseSlicing").attr("__init__")(self, "estimator"_a = estimator, "task_type"_a = task_type,
                                    "slice_features"_a = slice_features, "threshold"_a = threshold,
                                    "min_samples"_a = min_samples, "metric"_a = metric);
  if (!truthy(self.attr("is_metric_additive"))) {
    quib::raise("QuibError", "tree slicing is incompatible with this metric.");
  }
  self.attr("max_depth") = max_depth;
  self.attr("tree_estimator") =
      G("DecisionTreeRegressor")("max_depth"_a = max_depth, "min_samples_leaf"_a = min_samples);
}

struct TreeArrays {
  std::vector<long long> feature, left, right, samples;
  std::vector<double> threshold, value;
};

// A copy of a path's splits, two levels deep: nothing is shared with the parent or the sibling.
py::dict copy_splits(py::dict rule) {
  py::dict out;
  for (auto item : rule) out[item.first] = py::dict(py::reinterpret_borrow<py::dict>(item.second).attr("copy")());
  return out;
}

void walk(const TreeArrays &t, long long node, py::dict rule, py::list &leaves) {
  const long long f = t.feature.at(std::size_t(node));
  if (f == -2) {
    leaves.append(make_rule(rule, py::float_(t.value.at(std::size_t(node))), py::ssize_t(t.samples.at(std::size_t(node)))));
    return;
  }
  py::str key("f" + std::to_string(f));
  py::float_ thr(t.threshold.at(std::size_t(node)));
  py::object builtins_min = quib::builtins("min"), builtins_max = quib::builtins("max");

  py::dict left = copy_splits(rule);
  if (left.contains(key)) {
    left[key]["ub"] = builtins_min(left[key]["ub"], thr);
  } else {
    py::dict b;
    b["ub"] = thr;
    b["lb"] = py::float_(-kInf);
    left[key] = b;
  }
  walk(t, t.left.at(std::size_t(node)), left, leaves);

  py::dict right = copy_splits(rule);
  if (right.contains(key)) {
    right[key]["lb"] = builtins_max(right[key]["lb"], thr);
  } else {
    right[key] = bounds(thr, py::float_(kInf));
  }
  walk(t, t.right.at(std::size_t(node)), right, leaves);
}

py::object tree_dfs(py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
  (void)self;
  py::object np = G("np");
  auto ints = [&](const char *name) {
    return py::cast<std::vector<long long>>(np.attr("asarray")(tree.attr(name), "dtype"_a = "int64").attr("tolist")());
  };
  TreeArrays t;
  t.feature = ints("feature");
  t.left = ints("children_left");
  t.right = ints("children_right");
  t.threshold = py::cast<std::vector<double>>(np.attr("asarray")(tree.attr("threshold"), "dtype"_a = "float64").attr("tolist")());
  py::object values = np.attr("asarray")(tree.attr("value"), "dtype"_a = "float64");
  py::ssize_t nodes = py::len(values);
  t.value = py::cast<std::vector<double>>(
      quib::column(values.attr("reshape")(nodes, -1), 0).attr("tolist")());
  py::object samples = np.attr("asarray")(tree.attr("n_node_samples"), "dtype"_a = "int64");
  t.samples = py::cast<std::vector<long long>>(quib::column(samples.attr("reshape")(nodes, -1), 0).attr("tolist")());
  py::list leaves;
  walk(t, curr_node_idx.cast<long long>(), py::dict(rule), leaves);
  return leaves;
}

// A bound clipped to the column's observed range.
py::object clip_low(py::handle column_min, py::handle lb) {
  return compare(column_min, lb, Py_GT) ? py::reinterpret_borrow<py::object>(column_min)
                                        : py::reinterpret_borrow<py::object>(lb);
}
py::object clip_high(py::handle column_max, py::handle ub) {
  return compare(column_max, ub, Py_LT) ? py::reinterpret_borrow<py::object>(column_max)
                                        : py::reinterpret_borrow<py::object>(ub);
}

py::object tree_fit(py::object self, py::object x, py::object y, py::object preds, py::object scores,
                    py::object sample_weight) {
  (void)preds;
  py::object np = G("np");
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("scores") = scores;
  self.attr("threshold_value") = weak_threshold(self, whole_average(scores, sample_weight));
  py::list fidx = slice_positions(self);
  self.attr("fidx") = fidx;
  if (fidx.size() != 1 && fidx.size() != 2) {
    quib::raise("QuibError", "Only Support at most two slicing features.");
  }
  py::object inputs = x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::list(fidx))];
  py::object estimator = self.attr("tree_estimator");
  estimator.attr("fit")(inputs, scores, "sample_weight"_a = sample_weight);
  py::list weak;
  self.attr("weak_region") = weak;
  py::list rules = self.attr("_dfs")(estimator.attr("tree_"), 0, py::dict());
  self.attr("rule_list") = rules;

  std::vector<py::object> cols, lows, highs;
  for (py::handle f : fidx) {
    py::object c = quib::column(x, f);
    cols.push_back(c);
    lows.push_back(np.attr("min")(c));
    highs.push_back(np.attr("max")(c));
  }
  for (py::handle rule : rules) {
    py::dict splits = rule["splits"];
    if (splits.size() == 0 || !is_weak(self, rule["values"])) continue;
    py::dict region;
    if (fidx.size() == 1) {
      region["lb1"] = clip_low(lows[0], splits["f0"]["lb"]);
      region["ub1"] = clip_high(highs[0], splits["f0"]["ub"]);
    } else {
      region["lb1"] = lows[0];
      region["lb2"] = lows[1];
      region["ub1"] = highs[0];
      region["ub2"] = highs[1];
      const char *keys[2][3] = {{"f0", "lb1", "ub1"}, {"f1", "lb2", "ub2"}};
      for (int j = 0; j < 2; ++j) {
        if (!splits.contains(keys[j][0])) continue;
        py::object b = splits[keys[j][0]];
        region[keys[j][1]] = clip_low(lows[std::size_t(j)], b["lb"]);
        region[keys[j][2]] = clip_high(highs[std::size_t(j)], b["ub"]);
      }
    }
    weak.append(region);
  }
  return py::none();
}

// ---------------------------------------------------------------- FrailZone

void frail_init(py::object self, py::object estimator, py::object slice_features, py::object task_type,
                py::object threshold, py::object method, py::object bins, py::object max_depth,
                py::object min_samples, py::object metric, py::object use_test, py::object random_state) {
  G("BaseDiagnoser").attr("__init__")(self, estimator, task_type, random_state);
  self.attr("slice_features") = slice_features;
  self.attr("threshold") = threshold;
  self.attr("method") = method;
  self.attr("bins") = bins;
  self.attr("max_depth") = max_depth;
  self.attr("min_samples") = min_samples;
  self.attr("metric") = metric;
  self.attr("use_test") = use_test;
  self.attr("random_state") = random_state;
  self.attr("diag") = py::none();
  self.attr("output") = py::none();
}

py::object frail_fit(py::object self, py::object x, py::object y, py::object train_idx, py::object test_idx,
                     py::object prediction, py::object prediction_proba, py::object sample_weight,
                     py::object feature_names, py::object feature_types, py::object target_name,
                     py::object predict_name) {
  G("BaseDiagnoser").attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight,
                                 feature_names, feature_types, target_name, predict_name);
  py::object method = self.attr("method");
  // Both slicers take the same settings but one: the tree's depth or the histogram's bins.
  auto settings = [&](const char *own) {
    py::dict kw;
    for (const char *name : {"estimator", "slice_features", "task_type", "threshold", own, "min_samples", "metric"}) {
      kw[name] = self.attr(name);
    }
    return kw;
  };
  py::object slicer;
  if (quib::str_eq(method, "tree")) {
    slicer = G("TreeSlicing")(**settings("max_depth"));
  } else if (quib::str_eq(method, "histogram")) {
    slicer = G("HistogramSlicing")(**settings("bins"));
  } else {
    quib::raise("QuibError", "frailzone method should be either histogram or tree.");
  }
  self.attr("diag") = slicer;

  py::object tr = self.attr("train_idx"), te = self.attr("test_idx");
  if (tr.is_none() || te.is_none()) {
    quib::raise("QuibError", "FrailZone needs the training and the test row indices.");
  }
  py::object all_x = self.attr("x"), all_y = self.attr("y"), weight = self.attr("sample_weight");
  py::object pred = truthy(slicer.attr("needs_proba")) ? self.attr("pred_proba") : self.attr("pred");
  py::object names = self.attr("feature_names"), use_test = self.attr("use_test");
  if (unchanged(slicer, "fit", originals().fit)) {
    // The slicer's own fit: it receives the two sets as positions into the data and cuts only
    // what it keeps and reads.
    auto columns = std::make_shared<quib::rowset::TableColumns>(all_x);
    self.attr("output") = fit_sets(slicer, RowSet::subset(all_x, all_y, pred, weight, tr, columns),
                                   RowSet::subset(all_x, all_y, pred, weight, te, columns), names, use_test);
    return py::none();
  }
  py::object output = slicer.attr("fit")(
      "train_x"_a = rows_of(all_x, tr), "train_y"_a = rows_of(all_y, tr), "test_x"_a = rows_of(all_x, te),
      "test_y"_a = rows_of(all_y, te), "train_pred"_a = rows_of(pred, tr), "test_pred"_a = rows_of(pred, te),
      "train_sample_weight"_a = rows_of(weight, tr), "test_sample_weight"_a = rows_of(weight, te),
      "feature_names"_a = names, "use_test"_a = use_test);
  self.attr("output") = output;
  return py::none();
}

py::object frail_get_target_idx(py::object self) {
  py::object diag = self.attr("diag");
  py::list stats = diag.attr("weak_region_stats");
  if (stats.size() == 0) quib::raise("QuibInfo", "No weak regions detected.");
  auto columns = slice_columns(diag.attr("x"), diag.attr("fidx"));
  return region_members(close_regions(stats, columns), columns)[1];
}

py::object frail_get_result(py::object self) {
  py::dict value;
  put_attrs(value, self, {"slice_features", "bins", "method", "min_samples", "metric"});
  value["threshold_value"] = self.attr("diag").attr("threshold_value");
  value["data"] = self.attr("output");
  return G("TestDataResult")("key"_a = "frailzone_result", "value"_a = value);
}

// The weak rows and the rows they are compared with, and the view's title.
struct Groups {
  py::object x, weak, reference;
  std::string title, label;
};

Groups shift_groups(py::object self, py::handle compare_to) {
  py::object np = G("np");
  Groups g;
  g.weak = self.attr("get_target_idx")();
  g.x = self.attr("diag").attr("x");
  py::ssize_t n = py::len(g.x);
  if (quib::str_eq(compare_to, "remaining")) {
    py::object keep = np.attr("ones")(n, "dtype"_a = "bool");
    keep[g.weak] = false;
    g.reference = np.attr("where")(keep)[py::int_(0)];
    g.title = "Distribution Shift: Weak vs Remaining Regions";
    g.label = "Remaining Regions";
  } else if (quib::str_eq(compare_to, "full")) {
    g.reference = np.attr("arange")(n);
    g.title = "Distribution Shift: Weak vs Full Regions";
    g.label = "Full Regions";
  } else {
    quib::raise("QuibError", "Unsupported value of compare_to.");
  }
  return g;
}

// The settings that the distance and shift results repeat, the relative threshold among them.
void settings_into(py::dict value, py::handle self) {
  put_attrs(value, self, {"slice_features", "bins"});
  value["threshold_value"] = self.attr("threshold");
  put_attrs(value, self, {"method", "min_samples", "metric"});
}

py::object frail_get_distance(py::object self, py::object psi_buckets, py::object distance_metric,
                              py::object compare_to) {
  py::object np = G("np");
  Groups g = shift_groups(self, compare_to);
  py::list names = self.attr("feature_names");
  py::object distance = G("calculate_distance");
  py::list dists;
  for (py::ssize_t j = 0; j < py::ssize_t(names.size()); ++j) {
    py::object col = quib::column(g.x, j);
    dists.append(distance(col[g.reference], col[g.weak], "buckettype"_a = psi_buckets, "method"_a = distance_metric));
  }
  py::object d = np.attr("asarray")(dists, "dtype"_a = "float64");
  py::object order = np.attr("argsort")(d)[py::slice(py::none(), py::none(), py::int_(-1))][py::slice(py::int_(0), py::int_(10), py::none())];
  py::list kept;
  for (py::handle i : order) kept.append(names[i]);
  py::dict value;
  value["purpose"] = "diagnose";
  value["distance_metric"] = distance_metric;
  settings_into(value, self);
  value["title"] = g.title;
  value["x"] = kept;
  value["y"] = np.attr("round")(d[order], 4);
  return G("TestDataResult")("key"_a = "resilience_shift_histogram", "value"_a = value);
}

py::object frail_get_shift(py::object self, py::object show_feature, py::object compare_to) {
  py::object pd = G("pd");
  py::list names = self.attr("feature_names");
  if (show_feature.is_none()) show_feature = names[0];
  py::object feature_type = py::list(self.attr("feature_types"))[names.attr("index")(show_feature)];
  Groups g = shift_groups(self, compare_to);
  auto table = [&](py::handle rows, const std::string &label) {
    py::object frame = pd.attr("DataFrame")(g.x[rows], "columns"_a = names);
    frame["resi_type_"] = label;
    return frame;
  };
  py::object data = pd.attr("concat")(py::make_tuple(table(g.reference, g.label), table(g.weak, "Weak Regions")),
                                      "ignore_index"_a = true);
  py::dict value;
  value["title"] = g.title;
  value["show_feature"] = show_feature;
  settings_into(value, self);
  value["feature_type"] = feature_type;
  value["data"] = data;
  return G("TestDataResult")("key"_a = "frailzone_shift", "value"_a = value);
}

py::object frail_get_marginal(py::object self) {
  py::object diag = self.attr("diag");
  py::object rules = py::hasattr(diag, "rule_list") ? py::object(diag.attr("rule_list")) : py::object(py::none());
  py::dict value;
  put_attrs(value, self, {"slice_features", "bins", "method", "min_samples", "metric"});
  put_attrs(value, diag, {"weak_region_stats", "fidx"});
  value["rule_list"] = rules;
  put_attrs(value, diag, {"x", "y", "threshold_value", "score_name"});
  value["_sign"] = diag.attr("score_sign");
  put_attrs(value, diag, {"scores", "use_test", "is_metric_additive"});
  value["feature_names"] = self.attr("feature_names");
  return G("TestDataResult")("key"_a = "frailzone_plot", "value"_a = value);
}

// ---------------------------------------------------------------- marginal plot

// Density histogram of one column on `ax` (vertical or horizontal bars) and, for an additive
// metric, the share of each bin's rows that lie on the weak side of the threshold. Returns the
// two bar containers (the second None without it).
std::pair<py::object, py::object> density_bars(py::handle ax, py::handle column, py::dict v, bool vertical) {
  py::object np = G("np");
  py::object n = quib::builtins("min")(v["bins"], py::len(np.attr("unique")(column)));
  py::tuple hist = np.attr("histogram")(column, "bins"_a = n, "density"_a = true);
  py::object density = hist[0], edges = hist[1];
  py::object xint = (edges[py::slice(py::int_(1), py::none(), py::none())] + edges[py::slice(py::none(), py::int_(-1), py::none())]) / py::int_(2);
  xint = xint.attr("ravel")();
  py::object size = py::len(xint) >= 2 ? py::object(xint[py::int_(1)] - xint[py::int_(0)]) : py::object(py::float_(0.8));
  const char *bar = vertical ? "bar" : "barh";
  const char *extent = vertical ? "width" : "height";
  py::dict style;
  style[extent] = size;
  style["color"] = "#c0dbec";
  style["edgecolor"] = "black";
  py::object full = ax.attr(bar)(xint, density, **style);
  py::object weak = py::none();
  if (truthy(v["is_metric_additive"])) {
    py::object sign = v["_sign"];
    py::object below = (sign * v["scores"]).attr("__le__")(sign * v["threshold_value"]);
    py::object share = G("scipy").attr("stats").attr("binned_statistic")(
        column, below.attr("astype")("float64"), "statistic"_a = "mean", "bins"_a = edges).attr("statistic");
    style["color"] = "#69a5cf";
    weak = ax.attr(bar)(xint, density * share, **style);
  }
  return {full, weak};
}

void one_feature_layout(py::object fig, py::dict v, py::object grid, py::object scaler, py::object &gs) {
  py::object np = G("np");
  py::object X = v["x"];
  py::object f0 = v["fidx"][py::int_(0)];
  py::object c = quib::column(X, f0);
  py::object name = v["feature_names"][f0];
  py::object cmin = np.attr("min")(c), cmax = np.attr("max")(c);

  py::object xgrid = np.attr("linspace")(cmin, cmax, grid);
  py::object ygrid = np.attr("zeros")(grid);
  for (py::handle rule : v["rule_list"]) {
    py::object lb = rule["splits"]["f0"]["lb"], ub = rule["splits"]["f0"]["ub"];
    py::list lbs, ubs, closed;
    lbs.append(lb);
    ubs.append(ub);
    closed.append(py::bool_(compare(ub, cmax, Py_EQ)));
    py::object inside = binning::box_members(xgrid, lbs, ubs, closed, py::none(), py::none(), py::none(),
                                             py::none())[1];
    if (py::len(inside) > 0) {
      ygrid[inside] = rule["values"];
      continue;
    }
    // The interval falls between two grid points: give it ten points of its own.
    py::object low = np.attr("searchsorted")(xgrid, lb, "side"_a = "left");
    py::object up = np.attr("searchsorted")(xgrid, ub, "side"_a = "left");
    py::object head = py::slice(py::none(), low, py::none()), tail = py::slice(up, py::none(), py::none());
    xgrid = np.attr("hstack")(py::make_tuple(xgrid[head], np.attr("linspace")(lb, ub, 10), xgrid[tail]));
    ygrid = np.attr("hstack")(py::make_tuple(ygrid[head], np.attr("full")(10, rule["values"], "dtype"_a = "float64"),
                                             ygrid[tail]));
  }

  gs = fig.attr("add_gridspec")(2, 1, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(2, 1));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)], "sharex"_a = ax_main);
  py::object thr = v["threshold_value"];
  ax_main.attr("plot")(xgrid, ygrid, "color"_a = "black", "linewidth"_a = 1);
  ax_main.attr("axhline")(thr, "linestyle"_a = "--", "linewidth"_a = 0.5, "color"_a = "red");
  ax_main.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  ax_main.attr("set_ylabel")(v["score_name"], "color"_a = "black", "fontsize"_a = 12);
  ax_main.attr("set_title")("Weak Regions", "fontsize"_a = 15);

  py::object ymin = np.attr("nanmin")(ygrid), ymax = np.attr("nanmax")(ygrid);
  py::object lo = compare(thr, ymin, Py_LT) ? thr : ymin;
  py::object hi = compare(thr, ymax, Py_GT) ? thr : ymax;
  py::object abs_lo = np.attr("abs")(lo), abs_hi = np.attr("abs")(hi);
  py::object absmax = compare(abs_lo, abs_hi, Py_GT) ? abs_lo : abs_hi;
  py::object pad = compare(absmax, py::float_(0.001), Py_LT) ? py::object(py::float_(0.1) * absmax)
                                                             : py::object(py::float_(0.001));
  py::object spread = hi - lo;
  ax_main.attr("set_ylim")(lo - py::float_(0.15) * spread - pad, hi + py::float_(0.15) * spread + pad);
  ax_main.attr("set_xlim")(cmin, cmax);

  std::string pre = truthy(v["use_test"]) ? "test_" : "train_";
  py::str score_key(pre + std::string(py::str(v["score_name"])));
  py::object width = cmax - cmin, height = ymax - ymin;
  py::ssize_t k = 0;
  for (py::handle rec : v["weak_region_stats"]) {
    py::object lb1 = rec["lb1"], ub1 = rec["ub1"];
    py::object px = lb1 + py::float_(0.55) * (ub1 - lb1) - py::float_(0.01) * width;
    py::object py_ = py::object(rec[score_key]) + py::float_(0.02) * height;
    ax_main.attr("annotate")(py::str(py::int_(k)), py::make_tuple(px, py_), "color"_a = "red");
    ++k;
  }

  auto bars = density_bars(ax_bottom, c, v, true);
  if (truthy(v["is_metric_additive"])) {
    py::list labels;
    bool lower_is_better = compare(v["_sign"], py::int_(-1), Py_EQ);
    labels.append(lower_is_better ? "Below threshold" : "Above threshold");
    labels.append(lower_is_better ? "Above threshold" : "Below threshold");
    ax_bottom.attr("legend")(py::make_tuple(bars.first, bars.second), labels, "fontsize"_a = 8);
  }
  ax_bottom.attr("set_xlabel")(name, "fontsize"_a = 12);
  ax_bottom.attr("set_xlim")(cmin, cmax);
  ax_bottom.attr("set_ylabel")("Density", "fontsize"_a = 12);
  if (!scaler.is_none()) {
    G("scale_plot_ticks")("ax"_a = ax_bottom, "feature"_a = name, "scaler"_a = scaler, "axis"_a = 0);
  }
}

void two_feature_layout(py::object fig, py::dict v, py::object grid, py::object scaler, py::object &gs) {
  py::object np = G("np");
  py::object X = v["x"];
  py::object fidx = v["fidx"];
  py::object f0 = fidx[py::int_(0)], f1 = fidx[py::int_(1)];
  py::object c0 = quib::column(X, f0), c1 = quib::column(X, f1);
  py::object name0 = v["feature_names"][f0], name1 = v["feature_names"][f1];
  py::object min1 = np.attr("min")(c0), max1 = np.attr("max")(c0);
  py::object min2 = np.attr("min")(c1), max2 = np.attr("max")(c1);
  py::list extent;
  for (py::handle e : {min1, max1, min2, max2}) extent.append(e);

  gs = fig.attr("add_gridspec")(2, 2, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(6, 1),
                                "width_ratios"_a = py::make_tuple(1, 6));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
  long g = grid.cast<long>();
  py::object img = np.attr("full")(py::make_tuple(grid, grid), -1, "dtype"_a = "float64");
  py::object x0_grid = np.attr("linspace")(min1, max1, grid);
  py::object x1_grid = np.attr("linspace")(min2, max2, grid);

  py::object stats = v["weak_region_stats"];
  Regions regions = close_regions(stats, slice_columns(X, fidx));
  py::tuple on0 = binning::box_members(x0_grid, regions.lb1, regions.ub1, regions.closed1, py::none(), py::none(),
                                       py::none(), py::none());
  py::tuple on1 = binning::box_members(x1_grid, regions.lb2, regions.ub2, regions.closed2, py::none(), py::none(),
                                       py::none(), py::none());
  quib::larray off0 = on0[0].cast<quib::larray>(), off1 = on1[0].cast<quib::larray>();
  for (py::ssize_t k = 0; k < py::ssize_t(py::len(stats)); ++k) {
    py::object loc1 = positions(off0, on0[1], k), loc2 = positions(off1, on1[1], k);
    img[np.attr("ix_")(loc1, loc2)] = py::int_(k % 5 + 1);
    if (py::len(loc1) > 0 && py::len(loc2) > 0) {
      py::object ax_x = (np.attr("mean")(loc1) - py::float_(0.01 * double(g))) / py::int_(g);
      py::object ax_y = (np.attr("mean")(loc2) - py::float_(0.015 * double(g))) / py::int_(g);
      ax_main.attr("annotate")(py::str(py::int_(k)), py::make_tuple(ax_x, ax_y), "xycoords"_a = "axes fraction",
                               "color"_a = "black");
    }
  }
  py::list colors;
  colors.append(py::make_tuple(1, 1, 1));
  py::object dark2 = G("plt").attr("get_cmap")("Dark2");
  for (int i = 0; i < 5; ++i) colors.append(dark2.attr("colors")[py::int_(i)]);
  py::object cmap = G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colors, "N"_a = 6, "gamma"_a = 1);
  py::object shown = img.attr("T")[py::slice(py::none(), py::none(), py::int_(-1))];
  ax_main.attr("imshow")(shown, "cmap"_a = cmap, "interpolation"_a = "nearest", "vmin"_a = -1, "vmax"_a = 6,
                         "aspect"_a = "auto", "extent"_a = extent);
  ax_main.attr("tick_params")("labelbottom"_a = false, "labelleft"_a = false);
  ax_main.attr("set_title")("Weak Regions", "fontsize"_a = 15);

  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)], "sharex"_a = ax_main);
  density_bars(ax_bottom, c0, v, true);
  ax_bottom.attr("set_xlim")(min1, max1);
  ax_bottom.attr("set_xlabel")(name0, "fontsize"_a = 12);
  ax_bottom.attr("tick_params")("axis"_a = "y", "labelleft"_a = false);
  if (!scaler.is_none()) {
    G("scale_plot_ticks")("ax"_a = ax_bottom, "feature"_a = name0, "scaler"_a = scaler, "axis"_a = 0);
  }
  ax_bottom.attr("autoscale")("tight"_a = true);

  py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)], "sharey"_a = ax_main);
  density_bars(ax_left, c1, v, false);
  ax_left.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  ax_left.attr("set_ylim")(min2, max2);
  ax_left.attr("set_ylabel")(name1, "fontsize"_a = 12);
  if (!scaler.is_none()) {
    G("scale_plot_ticks")("ax"_a = ax_left, "feature"_a = name1, "scaler"_a = scaler, "axis"_a = 1);
  }
  ax_left.attr("autoscale")("tight"_a = true);
}

py::object frail_plot_marginal(py::object diagnose_result, py::object grid, py::object scaler, py::object figsize) {
  py::dict v = diagnose_result.attr("value");
  if (py::len(v["weak_region_stats"]) == 0) quib::raise("QuibInfo", "No weak regions detected.");
  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  py::object gs;
  if (py::len(v["fidx"]) == 1) {
    one_feature_layout(fig, v, grid, scaler, gs);
  } else {
    two_feature_layout(fig, v, grid, scaler, gs);
  }
  gs.attr("tight_layout")(fig);
  plt.attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(frailzone, m) {
  quib::set_module(m);
  py::module_::import("scipy.stats");  // the scipy package's statistics functions, used by the plot
  quib::import_as(m, "scipy", "scipy");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "copy");
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.colors", "LinearSegmentedColormap");
  quib::import_from(m, "sklearn.tree", "DecisionTreeRegressor");
  quib::import_from(m, "quib.diagnoser.base", "BaseDiagnoser");
  quib::import_from(m, "quib.diagnoser.utils", "get_scoring_metric");
  quib::import_from(m, "quib.diagnoser.utils", "calculate_distance");
  quib::import_from(m, "quib.utils", "TestDataResult");
  quib::import_from(m, "quib.plots", "scale_plot_ticks");
  quib::import_from(m, "quib.exceptions", "QuibInfo");
  quib::import_from(m, "quib.exceptions", "QuibError");

  py::object none = py::none();
  auto slice_args = [&](auto &builder, const char *name, auto fn, const char *doc) {
    builder.def(name, fn, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"), py::arg("lb1"),
                py::arg("ub1"), py::arg("lb2") = none, py::arg("ub2") = none, py::arg("right") = false,
                py::arg("sample_weight") = none, doc);
  };
  quib::ClassBuilder base(m, "BaseSlicing", py::tuple(), kBaseSlicingDoc);
  base.def_init(&slicing_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("min_samples") = 30,
                py::arg("metric") = none)
      .def("get_index", &slicing_get_index, py::arg("x"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none,
           py::arg("ub2") = none, py::arg("right") = false,
           "Positions of the values of x inside the interval, ascending; the upper bound only when right.");
  slice_args(base, "get_rule_list", &slicing_get_rule_list, "The rule record of one slice, in a list.");
  slice_args(base, "evaluate_slice", &slicing_evaluate_slice,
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

  py::object histogram_cls = quib::ClassBuilder(m, "HistogramSlicing", py::make_tuple(base_cls), kHistogramDoc)
      .def_init(&histogram_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("min_samples") = 30,
                py::arg("bins") = 10, py::arg("metric") = none)
      .def("_fit", &hist_fit, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none)
      .def("_fit1d", &hist_fit1d, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("lb1") = none, py::arg("ub1") = none, py::arg("lb2") = none, py::arg("ub2") = none,
           py::arg("sample_weight") = none)
      .def("_fit2d", &hist_fit2d, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none)
      .finish();
  originals().hist_fit = py::object(histogram_cls.attr("_fit")).release();
  originals().fit1d = py::object(histogram_cls.attr("_fit1d")).release();

  quib::ClassBuilder(m, "TreeSlicing", py::make_tuple(base_cls), kTreeDoc)
      .def_init(&tree_init, py::arg("estimator") = none, py::arg("slice_features") = none,
                py::arg("task_type") = none, py::arg("threshold") = 1.2, py::arg("max_depth") = 2,
                py::arg("min_samples") = 30, py::arg("metric") = none)
      .def("_fit", &tree_fit, py::arg("x"), py::arg("y"), py::arg("preds"), py::arg("scores"),
           py::arg("sample_weight") = none)
      .def("_dfs", &tree_dfs, py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"))
      .finish();

  quib::ClassBuilder(m, "FrailZone", py::make_tuple(m.attr("BaseDiagnoser")), kFrailZoneDoc)
      .def_init(&frail_init, py::arg("estimator"), py::arg("slice_features"), py::arg("task_type") = none,
                py::arg("threshold") = 1.2, py::arg("method") = "histogram", py::arg("bins") = 10,
                py::arg("max_depth") = 2, py::arg("min_samples") = 20, py::arg("metric") = none,
                py::arg("use_test") = false, py::arg("random_state") = 0)
      .def("fit", &frail_fit, py::arg("x"), py::arg("y"), py::arg("train_idx"), py::arg("test_idx"),
           py::arg("prediction") = none, py::arg("prediction_proba") = none, py::arg("sample_weight") = none,
           py::arg("feature_names") = none, py::arg("feature_types") = none, py::arg("target_name") = none,
           py::arg("predict_name") = none, "Record the data and find the weak regions of the sliced rows.")
      .def("get_target_idx", &frail_get_target_idx,
           "Positions, within the sliced rows, of the rows inside the weak regions, region by region.")
      .def("get_result", &frail_get_result, "The weak-region table with the settings and the absolute threshold.")
      .def("get_distance", &frail_get_distance, py::arg("psi_buckets") = "uniform", py::arg("distance_metric") = "PSI",
           py::arg("compare_to") = "remaining",
           "Features ranked by the distance between their weak rows and the other (or all) rows.")
      .def("get_shift", &frail_get_shift, py::arg("show_feature") = none, py::arg("compare_to") = "remaining",
           "The weak rows and the rows they are compared with, labelled, for a distribution-shift view.")
      .def("get_marginal", &frail_get_marginal, "Everything the marginal plot draws.")
      .def_static("plot_marginal", &frail_plot_marginal, py::arg("diagnose_result"), py::arg("grid") = 1000,
                  py::arg("scaler") = none, py::arg("figsize") = py::make_tuple(6, 6),
                  "Draw the weak regions over the score curve and the histogram, or as a map of two features.")
      .finish();
}
