// quib.workflow.sliceprobedesk: diagnostics of one model inside data segments
// (SegmentedDiagnoseAPI). The test rows are cut into segments along every feature (uniform or
// quantile bins, or the intervals of a depth-1 boosted model of the absolute error), the segments
// are ranked by the model's metric, and one segment can be diagnosed on its own: accuracy,
// residuals, weak spots, and its distribution against the other rows.
//
// The segmentation is kept (desk cache rule) until its method or bin count changes; the ranked
// table is rebuilt on every request. Both are computed natively: the rows of each feature are
// grouped by the binning kernels in one pass per column, and every segment's metric is the mean
// of the per-row scores over its rows, computed for all segments in one call of the segment
// kernel without the GIL. Only metrics without a per-row form (AUC, R2, F1, a user's own) are
// called once per segment.
#include <quib/args.hpp>
#include <quib/binning_py.hpp>
#include <quib/desk.hpp>
#include <quib/metric_table.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowscore_py.hpp>
#include <quib/segments_py.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::darray;
using quib::G;
using quib::larray;
namespace desk = quib::desk;

const char *kSegmentedApiDoc = R"(Diagnostics of one model inside data segments.

Built on a pipeline (a dataset with a fitted estimator); ``segmented_diagnose(show=...)`` cuts
the test rows into segments along every feature, ranks them by the model's metric, and serves
the segment table and the accuracy, residual, weak-spot and distribution-shift views of one
segment; it always returns a ``TestResult``.

Parameters
----------
pipeline : ModelPipeline
    Read once, at construction: its estimator, data dictionary, task type, feature names and
    types and random state.
)";

const char *kNoTaskType = "Non-supported task type.";
const char *kNoDefaultMetric = "task_type should be either classification or regression.";
const char *kNoBinning = "No binning for this feature";
const char *kNoSegments = "Please run get_all_segment and get_segment_table first to decide segment id";
const char *kNotDiagnosable = "This segment is not supported to diagnose.";
// Field: the last segment id of the table.
const char *kBadSegmentId = "segment_id must be the id of a row of the segment table: an integer from 0 to {}.";
const char *kEmptyTable = "segment_id must be the id of a row of the segment table, which has no rows.";
// Fields: the feature, the number of intervals, the number of their boundaries.
const char *kBadSplits = "The error model's main effect of {} has {} values but {} boundaries: one more boundary than "
                         "values is needed.";
const char *kShiftTitle = "Data distance(In segment vs. out of segment)";

py::object none() { return py::none(); }

bool is_task(py::handle self, const char *task) { return quib::str_eq(self.attr("task_type"), task); }

using quib::np;

// ---------------------------------------------------------------- construction

void api_init(py::object self, py::object pipeline) {
  py::object dataset = pipeline.attr("dataset");
  self.attr("pipeline") = pipeline;
  self.attr("estimator") = pipeline.attr("estimator");
  self.attr("data_dict") = pipeline.attr("get_data_dict")();
  self.attr("task_type") = dataset.attr("task_type");
  self.attr("feature_names") = pipeline.attr("get_feature_names")();
  self.attr("feature_types") = pipeline.attr("get_feature_types")();
  self.attr("random_state") = dataset.attr("random_state");
  self.attr("segment_params") = none();
  self.attr("result_table") = none();
  self.attr("match_id") = none();
  self.attr("metric_list") = py::list();
  self.attr("result_dict") = py::dict();
  self.attr("segment_accuracy_obj") = none();
  if (is_task(self, "regression")) {
    self.attr("metric_list") = py::list(G("REG_METRICS"));
  } else if (is_task(self, "classification")) {
    self.attr("metric_list") = py::list(G("CLS_METRICS"));
  } else {
    quib::raise("QuibError", kNoTaskType);
  }
}

// ---------------------------------------------------------------- dispatcher

py::object segmented_diagnose(py::object self, py::object show, py::object segment_id, py::object segment_feature,
                              py::object segment_method, py::object segment_bins, py::object slice_features,
                              py::object slice_method, py::object slice_bins, py::object metric, py::object threshold,
                              py::object min_samples, py::object use_test, py::object distance_metric,
                              py::object psi_buckets, py::object show_feature, py::object original_scale,
                              py::object figsize) {
  py::object dataset = self.attr("pipeline").attr("dataset");
  py::list features(dataset.attr("feature_names"));
  py::object target = dataset.attr("target_name");
  py::list residual_allowed = desk::listed(target + py::str("_predict"), target);
  for (py::handle f : features) residual_allowed.append(f);
  py::object Int = desk::type("int");

  desk::Checks checks;
  checks.general(segment_method, "segment_method", desk::listed("uniform", "quantile", "auto"))
      .general(segment_feature, "segment_feature", features)
      .general(segment_bins, "segment_bins", Int)
      .general(slice_bins, "slice_bins", Int)
      .general(threshold, "threshold", desk::type("float"))
      .general(min_samples, "min_samples", Int)
      .general(use_test, "use_test", desk::type("bool"))
      .general(slice_method, "slice_method", desk::listed("histogram", "tree"))
      .general(metric, "metric", self.attr("metric_list"))
      .general(distance_metric, "distance_metric", desk::distance_metrics())
      .general(psi_buckets, "psi_buckets", desk::psi_bucketings())
      .general(original_scale, "original_scale", desk::type("bool"))
      .general(figsize, "figsize", desk::type("tuple"));
  checks.view("segment_table", segment_id, "segment_id", Int)
      .views({"accuracy_table", "distribution_shift", "accuracy_residual", "frailzone"}, segment_id, "segment_id",
             Int, true)
      .view("accuracy_residual", show_feature, "show_feature", residual_allowed, true)
      .view("frailzone", slice_features, "slice_features", desk::type("list"), true, features);
  checks.validate(show, G("SEGMENTED_DIAGNOSE_LIST"));

  if (metric.is_none()) {
    if (is_task(self, "classification")) {
      metric = py::str("ACC");
    } else if (is_task(self, "regression")) {
      metric = py::str("MSE");
    } else {
      quib::raise("QuibError", kNoDefaultMetric);
    }
  }
  self.attr("_get_all_segments")("segment_method"_a = segment_method, "segment_bins"_a = segment_bins);
  self.attr("_get_segment_table")(segment_feature, metric);

  auto view = [&](const char *name) { return self.attr(name); };
  if (quib::str_eq(show, "segment_table")) return view("segment_table")();
  if (quib::str_eq(show, "frailzone")) {
    return view("frailzone")("segment_id"_a = segment_id, "slice_features"_a = slice_features,
                             "method"_a = slice_method, "threshold"_a = threshold, "min_samples"_a = min_samples,
                             "bins"_a = slice_bins, "use_test"_a = use_test, "metric"_a = metric,
                             "original_scale"_a = original_scale, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "accuracy_residual")) {
    return view("accuracy_residual")("segment_id"_a = segment_id, "show_feature"_a = show_feature,
                                     "use_test"_a = use_test, "original_scale"_a = original_scale,
                                     "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "accuracy_table")) return view("accuracy_table")("segment_id"_a = segment_id);
  if (quib::str_eq(show, "distribution_shift")) {
    return view("distribution_shift")("segment_id"_a = segment_id, "show_feature"_a = show_feature,
                                      "distance_metric"_a = distance_metric, "figsize"_a = figsize);
  }
  return none();
}

// ---------------------------------------------------------------- segments

// Positions of the test rows, checked against the rows of x.
larray test_positions(py::dict data) {
  return quib::rows::valid_positions(data["test_idx"], py::len(data["x"]));
}

// The position of a feature among the data's feature names (the column of x that holds it).
py::ssize_t column_of(py::dict data, py::handle name) {
  return py::list(data["feature_names"]).attr("index")(name).cast<py::ssize_t>();
}

// A segment record; "effect" only for the segments of the error model.
py::dict record(py::handle feature, long group_id, py::object group_range, const char *upper_bound, py::object idx,
                py::object effect = py::object()) {
  py::dict r;
  r["feature"] = feature;
  r["group_id"] = group_id;
  r["group_range"] = group_range;
  r["upper_bound"] = upper_bound;
  if (effect) r["effect"] = effect;
  r["idx"] = idx;
  r["size"] = py::len(idx);
  return r;
}

py::object rows_of(const larray &order, const larray &offsets, py::ssize_t k) {
  return order[py::slice(offsets.at(k), offsets.at(k + 1), 1)];
}

// "uniform" and "quantile": per feature, the groups that the bucketing of its test values gives,
// numbered 0, 1, ... over the groups present, in value order. Numerical features are cut at the
// bucketing's edges (a row goes to the bin np.searchsorted finds among the inner edges, NaN to the
// last), categorical ones by value (np.unique's categories, NaN last). The columns are gathered in
// one pass over the test rows and grouped side by side, without the GIL.
void bucket_segments(py::object self, py::dict out, py::object method, py::object bins) {
  py::dict data = self.attr("data_dict");
  larray positions = test_positions(data);
  py::object names = data["feature_names"], types = data["feature_types"];
  py::list features(self.attr("feature_names"));
  std::vector<py::ssize_t> at;
  for (py::handle feature : features) at.push_back(column_of(data, feature));
  std::vector<quib::kernels::ValueRange> extremes;
  std::vector<darray> columns = quib::rows::columns_at(data["x"], at, &positions, extremes);
  // Per feature: the values to group, their edges, and each bin's range.
  std::vector<py::object> cut, ranges;
  std::vector<darray> values;
  std::vector<std::size_t> grouped;
  const bool uniform_method = quib::str_eq(method, "uniform");
  for (std::size_t f = 0; f < features.size(); ++f) {
    py::list bin_ranges;
    if (quib::str_eq(py::list(types)[at[f]], "categorical")) {
      py::tuple unique = np().attr("unique")(columns[f], "return_inverse"_a = true);
      py::object categories = unique[0];
      if (py::len(categories) == 0) continue;  // no test rows: no groups
      values.push_back(unique[1].attr("astype")(np().attr("float64")).cast<darray>());
      cut.push_back(np().attr("arange")(py::len(categories) + 1, "dtype"_a = np().attr("float64")));
      for (py::handle c : categories) bin_ranges.append(desk::listed(c));
    } else {
      const quib::kernels::ValueRange &r = extremes[f];
      const bool finite = !r.nan && columns[f].size() > 0 && std::isfinite(r.lo) && std::isfinite(r.hi);
      // Uniform edges of finite columns natively, the same as the bucketing's; the bucketing
      // itself for the rest (quantiles, NaN or infinities, too narrow a span, a bad bin count).
      std::optional<darray> uniform;
      if (finite && uniform_method) uniform = quib::segments::uniform_edges(r.lo, r.hi, bins);
      py::object edges;
      if (uniform) {
        edges = *uniform;
      } else {
        py::object bucketing = G("Bucketing")("feature"_a = features[f], "method"_a = method, "n_bins"_a = bins,
                                              "feature_names"_a = names, "feature_types"_a = types);
        py::object known = finite ? py::object(py::make_tuple(r.lo, r.hi)) : none();
        edges = bucketing.attr("edges")(columns[f], "finite_range"_a = known);
      }
      values.push_back(columns[f]);
      cut.push_back(edges);
      for (py::ssize_t k = 0; k + 1 < py::ssize_t(py::len(edges)); ++k) {
        bin_ranges.append(desk::listed(edges[py::int_(k)], edges[py::int_(k + 1)]));
      }
    }
    ranges.push_back(bin_ranges);
    grouped.push_back(f);
  }
  auto groups = quib::segments::group_columns(values, cut, true);
  for (std::size_t c = 0; c < grouped.size(); ++c) {
    py::handle feature = features[grouped[c]];
    const auto &[offsets, order] = groups[c];
    py::list bin_ranges = ranges[c];
    std::vector<py::ssize_t> present;
    for (py::ssize_t k = 0; k + 1 < offsets.size(); ++k) {
      if (offsets.at(k + 1) > offsets.at(k)) present.push_back(k);
    }
    for (std::size_t g = 0; g < present.size(); ++g) {
      const char *upper = g + 1 == present.size() ? "]" : ")";
      py::str name = py::str(feature) + py::str("-") + py::str(py::int_(g));
      out[name] = record(feature, long(g), bin_ranges[present[g]], upper, rows_of(order, offsets, present[g]));
    }
  }
}

// "auto": a depth-1 boosted model of the absolute error on the test rows; every feature's segments
// are the intervals of its main effect ([lower, upper), the last closed), empty ones included;
// a feature without a main effect is one segment of all test rows.
void model_segments(py::object self, py::dict out) {
  py::dict data = self.attr("data_dict");
  larray positions = test_positions(data);
  py::object x_test = quib::rows::take_checked(data["x"], positions);
  py::object scores = data.contains("prediction_proba") ? data["prediction_proba"] : data["prediction"];
  py::object y_test = quib::rows::take(data["y"], positions), s_test = quib::rows::take(scores, positions);
  py::object residual = np().attr("abs")(np().attr("asarray")(y_test).attr("reshape")(-1, 1) -
                                         np().attr("asarray")(s_test).attr("reshape")(-1, 1));
  py::list features(self.attr("feature_names"));
  py::object model = G("XGB1Regressor")("feature_names"_a = features, "feature_types"_a = self.attr("feature_types"),
                                        "random_state"_a = self.attr("random_state"));
  model.attr("fit")(x_test, residual.attr("ravel")());
  py::object interpreter = model.attr("parse_model")();
  interpreter.attr("global_interpret")("X"_a = x_test, "y"_a = residual);
  py::dict effects = py::dict(interpreter.attr("effects_"))["1D"];
  // The features with a main effect: their columns and the boundaries of their intervals.
  std::vector<py::ssize_t> with_effect;
  std::vector<py::object> splits;
  for (py::ssize_t j = 0; j < py::ssize_t(features.size()); ++j) {
    if (!effects.contains(features[j])) continue;
    py::object item = effects[features[j]];
    py::object s = np().attr("asarray")(item["splits"], "dtype"_a = np().attr("float64"));
    const std::size_t intervals = py::len(item["values"]);
    if (py::len(s) != intervals + 1) {
      quib::raise("QuibError", py::str(kBadSplits).format(features[j], intervals, py::len(s)).cast<std::string>());
    }
    with_effect.push_back(j);
    splits.push_back(s);
  }
  std::vector<quib::kernels::ValueRange> extremes;
  auto groups = quib::segments::group_columns(quib::rows::columns_at(x_test, with_effect, nullptr, extremes), splits,
                                              false);
  const py::ssize_t n = positions.size();
  std::size_t e = 0;
  for (py::ssize_t j = 0; j < py::ssize_t(features.size()); ++j) {
    py::object feature = features[j];
    if (e == with_effect.size() || with_effect[e] != j) {
      py::object inf = np().attr("inf");
      out[py::str(feature) + py::str("-0")] =
          record(feature, 0, desk::listed(-inf, inf), "]", np().attr("arange")(n), interpreter.attr("intercept_"));
      continue;
    }
    py::list values(effects[feature]["values"]);
    const auto &[offsets, order] = groups[e];
    py::object s = splits[e];
    ++e;
    for (py::ssize_t i = 0; i < py::ssize_t(values.size()); ++i) {
      const char *upper = i + 1 == py::ssize_t(values.size()) ? "]" : ")";
      out[py::str(feature) + py::str("-") + py::str(py::int_(i))] =
          record(feature, long(i), desk::listed(s[py::int_(i)], s[py::int_(i + 1)]), upper, rows_of(order, offsets, i),
                 values[i]);
    }
  }
}

py::dict calculate_all_segments(py::object self, py::object segment_method, py::object segment_bins) {
  py::dict out;
  if (quib::str_eq(segment_method, "uniform") || quib::str_eq(segment_method, "quantile")) {
    bucket_segments(self, out, segment_method, segment_bins);
  } else if (quib::str_eq(segment_method, "auto")) {
    model_segments(self, out);
  }
  return out;
}

void get_all_segments(py::object self, py::object segment_method, py::object segment_bins) {
  py::dict params = desk::params_of(
      {{"segment_method", segment_method}, {"segment_bins", segment_bins}, {"random_state", self.attr("random_state")}});
  desk::kept(self, "result_dict", "segment_params", params, [&] {
    return self.attr("_calculate_all_segments")("segment_method"_a = segment_method, "segment_bins"_a = segment_bins);
  });
}

// ---------------------------------------------------------------- the segment table

// The mean per-row score of every segment, in the order of result_dict. The metric scores the
// probabilities when it needs them, else the predictions, on the segment's test rows.
py::object segment_scores(py::object self, py::object func, bool needs_proba, bool additive) {
  py::dict data = self.attr("data_dict");
  py::dict segments = self.attr("result_dict");
  larray positions = test_positions(data);
  py::object y = data["y"];
  py::object scores = needs_proba ? (data.contains("prediction_proba") ? data["prediction_proba"] : none())
                                  : data["prediction"];
  py::list groups;
  for (auto item : segments) groups.append(item.second["idx"]);
  const quib::metrics::NativeMetric *own = quib::metrics::of_function(func, false);
  if (additive && own != nullptr && !scores.is_none()) {
    // The package's own per-row scores: of all test rows at once (natively where the metric has a
    // native row formula), then averaged over every segment's rows in one kernel call.
    std::optional<darray> rows;
    if (own->row) rows = quib::rowscore::native_row_scores(*own->row, y, scores, py::len(y), &positions, false);
    py::object loss = rows ? py::object(*rows)
                           : func(quib::rows::take(y, positions), quib::rows::take(scores, positions));
    return quib::segments::group_means(loss, groups);
  }
  // A metric without a per-row form of ours: one call per segment, on the segment's rows.
  py::object y_test = quib::rows::take(y, positions);
  py::object s_test = scores.is_none() ? scores : quib::rows::take(scores, positions);
  py::list means;
  for (py::handle idx : groups) {
    py::object s = s_test.is_none() ? s_test : py::object(s_test[idx]);
    means.append(np().attr("mean")(func(y_test[idx], s)));
  }
  return np().attr("asarray")(means, "dtype"_a = np().attr("float64"));
}

void get_all_segments_metric(py::object self, py::object metric) {
  py::tuple scoring = G("get_scoring_metric")(metric, "average"_a = false);
  self.attr("score_sign") = scoring[1];
  self.attr("metric_dict") = py::dict();
  py::object means = segment_scores(self, scoring[2], py::bool_(scoring[3]), py::bool_(scoring[4]));
  py::dict metric_dict;
  py::ssize_t k = 0;
  for (auto item : py::dict(self.attr("result_dict"))) {
    metric_dict[item.first] = py::float_(means[py::int_(k++)].cast<double>());
  }
  self.attr("metric_dict") = metric_dict;
}

// A bound as the table writes it: rounded to 4 decimals (halves to even), in the shortest form
// that reads back; integers as they are.
// The "Segment" texts of the ranges: an interval [lower, upper) or [lower, upper] with its bounds
// rounded to 4 decimals (halves to even, all bounds in one np.round) and written in the shortest
// form that reads back, integers as they are; a category (a range of one item) as itself.
py::list segment_texts(const std::vector<py::list> &ranges, const std::vector<py::object> &uppers) {
  py::object integer = np().attr("integer");
  auto integral = [&](py::handle v) {
    return (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) || py::isinstance(v, integer);
  };
  py::list bounds;
  for (const py::list &r : ranges) {
    if (r.size() == 2) bounds.append(r[0]), bounds.append(r[1]);
  }
  py::list rounded = np().attr("round")(np().attr("asarray")(bounds, "dtype"_a = np().attr("float64")), 4)
                         .attr("tolist")();
  auto text = [&](py::handle v, py::handle r) { return integral(v) ? py::str(v) : py::repr(r); };
  py::list out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const py::list &r = ranges[i];
    if (r.size() != 2) {
      out.append(r[0]);
      continue;
    }
    out.append(py::str("[") + text(r[0], rounded[b]) + py::str(", ") + text(r[1], rounded[b + 1]) +
               py::str(uppers[i]));
    b += 2;
  }
  return out;
}

void get_segment_table(py::object self, py::object segment_feature, py::object metric) {
  self.attr("_get_all_segments_metric")("metric"_a = metric);
  py::dict segments = self.attr("result_dict");
  py::dict metric_dict = self.attr("metric_dict");
  py::list names, features, ranges, uppers, sizes, values;
  for (auto item : segments) {
    names.append(item.first);
    features.append(item.second["feature"]);
    ranges.append(item.second["group_range"]);
    uppers.append(item.second["upper_bound"]);
    sizes.append(item.second["size"]);
    values.append(metric_dict[item.first]);
  }
  // Worst first: the largest value where smaller is better (sign -1), else the smallest; NaN
  // last either way, ties in the order of the segments.
  py::object key = np().attr("asarray")(values, "dtype"_a = np().attr("float64"));
  if (py::int_(self.attr("score_sign")).cast<long>() == -1) key = -key;
  py::object order = np().attr("argsort")(key, "kind"_a = "stable");
  std::vector<py::ssize_t> rows;
  for (py::handle k : order) {
    py::ssize_t r = k.cast<py::ssize_t>();
    if (segment_feature.is_none() || quib::py_eq(features[r], segment_feature)) rows.push_back(r);
  }
  if (!segment_feature.is_none() && rows.empty()) quib::raise("QuibError", kNoBinning);
  py::list ids, kept_names, kept_features, kept_sizes, kept_values;
  std::vector<py::list> kept_ranges;
  std::vector<py::object> kept_uppers;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const py::ssize_t r = rows[i];
    ids.append(py::int_(i));
    kept_names.append(names[r]);
    kept_features.append(features[r]);
    kept_ranges.push_back(py::list(ranges[r]));
    kept_uppers.push_back(uppers[r]);
    kept_sizes.append(sizes[r]);
    kept_values.append(values[r]);
  }
  py::list texts = segment_texts(kept_ranges, kept_uppers);
  py::object object = np().attr("dtype")("object");
  py::dict columns;
  columns["Segment ID"] = np().attr("asarray")(ids, "dtype"_a = np().attr("int64"));
  columns["Feature"] = np().attr("asarray")(kept_features, "dtype"_a = object);
  py::object text_column = np().attr("empty")(texts.size(), "dtype"_a = object);
  for (std::size_t i = 0; i < texts.size(); ++i) text_column[py::int_(i)] = texts[i];
  columns["Segment"] = text_column;
  columns["Size"] = np().attr("asarray")(kept_sizes, "dtype"_a = np().attr("int64"));
  columns[metric] = np().attr("asarray")(kept_values, "dtype"_a = np().attr("float64"));
  self.attr("result_table") = G("pd").attr("DataFrame")(columns);
  self.attr("match_id") = np().attr("asarray")(kept_names);
}

py::object segment_table(py::object self) {
  py::object table = self.attr("result_table");
  if (table.is_none()) quib::raise("QuibError", kNoSegments);
  py::object head = table.attr("head")(10).attr("reset_index")("drop"_a = true);
  py::dict width;
  width["width"] = "9em";
  G("display")(head.attr("style").attr("set_properties")(**width).attr("hide")("axis"_a = "index"));
  return desk::result(none(), table);
}

// ---------------------------------------------------------------- the rows of a segment

py::object get_segment_data_idx(py::object self, py::object segment_id) {
  py::dict segments = self.attr("result_dict");
  py::object match_id = self.attr("match_id");
  if (py::len(segments) == 0 || match_id.is_none()) quib::raise("QuibError", kNoSegments);
  // Only the ids the table shows: a negative id, which indexing would count from the end, names
  // no row of it.
  const py::ssize_t count = py::len(match_id);
  if (count == 0) quib::raise("QuibError", kEmptyTable);
  if (!quib::args::integral(segment_id) || py::int_(segment_id).cast<long long>() < 0 ||
      py::int_(segment_id).cast<long long>() >= count) {
    quib::raise("QuibError", py::str(kBadSegmentId).format(count - 1).cast<std::string>());
  }
  py::dict segment = segments[match_id[segment_id]];
  py::list bounds(segment["group_range"]);
  py::dict data = self.attr("data_dict");
  const py::ssize_t j = py::list(self.attr("feature_names")).attr("index")(segment["feature"]).cast<py::ssize_t>();
  darray column = quib::rows::column_at(data["x"], j, nullptr);
  // One box: lower <= v < upper, or <= upper when closed; a category is the box [c, c].
  const bool category = bounds.size() == 1;
  py::object lower = np().attr("asarray")(desk::listed(bounds[0]), "dtype"_a = np().attr("float64"));
  py::object upper = category ? lower : np().attr("asarray")(desk::listed(bounds[1]), "dtype"_a = np().attr("float64"));
  py::object closed = np().attr("asarray")(desk::listed(py::bool_(category || quib::str_eq(segment["upper_bound"], "]"))));
  py::tuple members = quib::binning::box_members(column, lower, upper, closed, none(), none(), none(), none());
  return members[1];
}

// A deep copy of the data dictionary whose training and test positions are narrowed to the rows of
// one segment; both must keep a row.
py::dict segment_data(py::object self, py::object segment_id) {
  py::dict data = G("deepcopy")(self.attr("data_dict"));
  py::object rows = self.attr("_get_segment_data_idx")(segment_id);
  for (const char *key : {"train_idx", "test_idx"}) {
    data[key] = np().attr("intersect1d")(data[key], rows);
    if (py::len(data[key]) == 0) quib::raise("QuibError", kNotDiagnosable);
  }
  return data;
}

// ---------------------------------------------------------------- in-segment views

void accuracy_build(py::object self, py::object segment_id) {
  py::dict data = segment_data(self, segment_id);
  py::object diag = G("Accuracy")(self.attr("estimator"), "random_state"_a = self.attr("random_state"));
  diag.attr("fit")(**data);
  diag.attr("get_scoring")();
  diag.attr("get_metric")();
  self.attr("segment_accuracy_obj") = diag;
}

py::object accuracy_table(py::object self, py::object segment_id) {
  self.attr("_accuracy")("segment_id"_a = segment_id);
  py::object diag = self.attr("segment_accuracy_obj");
  py::object table = diag.attr("display_table")(diag.attr("get_result")());
  return desk::result(none(), table);
}

py::object scaler_of(py::object self, py::object original_scale) {
  return py::bool_(original_scale) ? py::object(self.attr("pipeline").attr("transform_original")) : none();
}

py::object accuracy_residual(py::object self, py::object segment_id, py::object show_feature, py::object use_test,
                             py::object original_scale, py::object figsize) {
  self.attr("_accuracy")("segment_id"_a = segment_id);
  py::object diag = self.attr("segment_accuracy_obj");
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_residual")("feature_name"_a = show_feature, "use_test"_a = use_test);
  py::object fig = diag.attr("plot_residual")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object data = result.attr("value")["data"];
  return desk::result(fig, desk::column_frame({data["x"], data["residual"]}, desk::listed("x", "Residual")));
}

py::object frailzone(py::object self, py::object segment_id, py::object slice_features, py::object method,
                     py::object threshold, py::object min_samples, py::object bins, py::object use_test,
                     py::object metric, py::object original_scale, py::object figsize) {
  py::dict data = segment_data(self, segment_id);
  py::dict params = desk::params_of({{"estimator", self.attr("estimator")},
                                     {"bins", bins},
                                     {"threshold", threshold},
                                     {"method", method},
                                     {"min_samples", min_samples},
                                     {"metric", metric},
                                     {"slice_features", slice_features},
                                     {"task_type", self.attr("task_type")},
                                     {"use_test", use_test},
                                     {"random_state", self.attr("random_state")}});
  py::object diag = G("FrailZone")(**params);
  diag.attr("fit")(**data);
  py::object scaler = scaler_of(self, original_scale);
  py::object marginal = diag.attr("get_marginal")();
  py::object fig = diag.attr("plot_marginal")(marginal, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object table = diag.attr("get_result")().attr("value")["data"];
  return desk::result(fig, table);
}

py::object distribution_shift(py::object self, py::object segment_id, py::object show_feature,
                              py::object distance_metric, py::object figsize) {
  py::object rows = self.attr("_get_segment_data_idx")(segment_id);
  py::dict data = self.attr("data_dict");
  py::object x = data["x"];
  py::object outside = np().attr("ones")(py::len(x), "dtype"_a = "bool");
  outside[rows] = false;
  py::object result = G("twosample_test")(
      "sample1"_a = quib::rows::take(x, rows), "sample2"_a = x[outside], "distance_metric"_a = distance_metric,
      "feature_names"_a = data["feature_names"], "feature_types"_a = data["feature_types"],
      "show_feature"_a = show_feature, "figsize"_a = figsize, "plot_title"_a = kShiftTitle);
  py::dict value = result.attr("value");
  if (value.contains("features")) {
    py::object table = desk::column_frame({value["features"], value[distance_metric]},
                                          desk::listed("Features", distance_metric));
    table[distance_metric] = table[distance_metric].attr("astype")(np().attr("float64")).attr("round")(4);
    return desk::result(none(), table);
  }
  return desk::result(none(), desk::stacked_curves(value, show_feature, value["y_label"]));
}

}  // namespace

PYBIND11_MODULE(sliceprobedesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, "quib.models", "XGB1Regressor");
  for (const char *name : {"SEGMENTED_DIAGNOSE_LIST", "REG_METRICS", "CLS_METRICS"}) {
    quib::import_from(m, "quib.config", name);
  }
  for (const char *name : {"twosample_test", "Bucketing", "get_scoring_metric"}) {
    quib::import_from(m, "quib.diagnoser.utils", name);
  }
  desk::bind(m);
  for (const char *name : {"Accuracy", "FrailZone"}) quib::import_from(m, "quib.diagnoser", name);
  quib::import_from(m, "quib.exceptions", "QuibError");

  py::object none = py::none();
  py::object cls =
      quib::ClassBuilder(m, "SegmentedDiagnoseAPI", py::tuple(), kSegmentedApiDoc)
          .def_init(&api_init, py::arg("pipeline") = none)
          .def("segmented_diagnose", &segmented_diagnose, py::arg("show") = none, py::arg("segment_id") = none,
               py::arg("segment_feature") = none, py::arg("segment_method") = "uniform", py::arg("segment_bins") = 5,
               py::arg("slice_features") = none, py::arg("slice_method") = "histogram", py::arg("slice_bins") = 10,
               py::arg("metric") = none, py::arg("threshold") = 1.1, py::arg("min_samples") = 20,
               py::arg("use_test") = true, py::arg("distance_metric") = "PSI", py::arg("psi_buckets") = "uniform",
               py::arg("show_feature") = none, py::arg("original_scale") = false,
               py::arg("figsize") = py::make_tuple(8, 6),
               "Validate a request, bring the segments and their table up to date, and return the TestResult of "
               "the view of its show key.")
          .def("_calculate_all_segments", &calculate_all_segments, py::arg("segment_method"), py::arg("segment_bins"),
               "Cut every feature's test rows into segments: segment name to segment record.")
          .def("_get_segment_table", &get_segment_table, py::arg("segment_feature"), py::arg("metric"),
               "Score every segment and rebuild the ranked segment table, worst first.")
          .def("_get_all_segments", &get_all_segments, py::arg("segment_method"), py::arg("segment_bins"),
               "Keep the segments, or compute them again when their parameters changed.")
          .def("_get_all_segments_metric", &get_all_segments_metric, py::arg("metric"),
               "The metric of every segment on its test rows.")
          .def("_get_segment_data_idx", &get_segment_data_idx, py::arg("segment_id"),
               "Positions of all rows, training and test, that fall inside a segment of the table.")
          .def("_accuracy", &accuracy_build, py::arg("segment_id"),
               "Fit an accuracy diagnoser on the rows of one segment.")
          .def("segment_table", &segment_table, "The ranked segment table; shows its first ten rows.")
          .def("accuracy_table", &accuracy_table, py::arg("segment_id"),
               "Train, test and gap scores of every metric inside one segment.")
          .def("accuracy_residual", &accuracy_residual, py::arg("segment_id"), py::arg("show_feature"),
               py::arg("use_test"), py::arg("original_scale"), py::arg("figsize"),
               "Residuals inside one segment against a feature, the target or the prediction.")
          .def("frailzone", &frailzone, py::arg("segment_id"), py::arg("slice_features"), py::arg("method"),
               py::arg("threshold"), py::arg("min_samples"), py::arg("bins"), py::arg("use_test"), py::arg("metric"),
               py::arg("original_scale"), py::arg("figsize"), "Weak regions inside one segment.")
          .def("distribution_shift", &distribution_shift, py::arg("segment_id"), py::arg("show_feature"),
               py::arg("distance_metric"), py::arg("figsize"),
               "Distance between the rows inside one segment and all other rows.")
          .finish();
  cls.attr("segmented_diagnose") = G("safe_execute")(cls.attr("segmented_diagnose"));
}
