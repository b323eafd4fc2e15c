// quib.workflow.sliceprobedesk: diagnostics of one model inside data segments
// (SegmentedDiagnoseAPI). The test rows are cut into segments along every feature (uniform or
// quantile bins, or the intervals of a depth-1 boosted model of the absolute error), the segments
// are ranked by the model's metric, and one segment can be diagnosed on its own: accuracy,
// residuals, weak spots, and its distribution against the other rows.
//
// Layers: a desk. It holds the dispatcher, the views and the cache; the segmentation engine below
// it (quib.segmentation) cuts, scores and ranks the segments and picks a segment's rows, natively,
// and the diagnosers and the foundation companions (metrics, distances) do the rest. The desk
// reaches no kernel itself.
//
// The segmentation is kept (desk cache rule) until its method or bin count changes; the ranked
// table is rebuilt on every request.
#include <quib/args.hpp>
#include <quib/config/__init__.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/accuracy.hpp>
#include <quib/diagnoser/frailzone.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/metrics.hpp>
#include <quib/segmentation.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>
#include <utility>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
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

const char *kNoTaskType = quib::messages::NON_SUPPORTED_TASK;
const char *kNoDefaultMetric = quib::messages::NO_DEFAULT_METRIC;
const char *kNoSegments = "Please run get_all_segment and get_segment_table first to decide segment id";
const char *kNotDiagnosable = "This segment is not supported to diagnose.";
// Field: the last segment id of the table.
const char *kBadSegmentId = "segment_id must be the id of a row of the segment table: an integer from 0 to {}.";
const char *kEmptyTable = "segment_id must be the id of a row of the segment table, which has no rows.";
const char *kShiftTitle = "Data distance(In segment vs. out of segment)";

using desk::is_task;
using desk::none;

using quib::np;

// ---------------------------------------------------------------- construction

void api_init(py::object self, py::object pipeline) {
  desk::check_pipeline(pipeline, "pipeline", false);
  py::object dataset = pipeline.attr("dataset");
  self.attr("pipeline") = pipeline;
  // Every diagnostic reads the model on the data set's codes.
  self.attr("estimator") = G(quib::link::workflow::pipeline::scored_model)(pipeline);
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

py::object feature_list(py::handle self) { return py::list(self.attr("pipeline").attr("dataset").attr("feature_names")); }

// The residual plot's axis: the prediction, the target or a feature.
py::object residual_axes(py::handle self) {
  py::object target = self.attr("pipeline").attr("dataset").attr("target_name");
  py::list out = desk::listed(target + py::str("_predict"), target);
  for (py::handle f : feature_list(self)) out.append(f);
  return out;
}

// The checks, the task's default metric, then the segments and their ranked table brought up to date.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  table.validate(self, request);
  if (py::object(request["metric"]).is_none()) {
    if (is_task(self, "classification")) {
      request["metric"] = py::str("ACC");
    } else if (is_task(self, "regression")) {
      request["metric"] = py::str("MSE");
    } else {
      quib::raise("QuibError", kNoDefaultMetric);
    }
  }
  self.attr("_get_all_segments")("segment_method"_a = request["segment_method"],
                                 "segment_bins"_a = request["segment_bins"]);
  self.attr("_get_segment_table")(request["segment_feature"], request["metric"]);
}

std::shared_ptr<desk::Table> dispatcher() {
  namespace args = quib::args;
  auto t = std::make_shared<desk::Table>(
      "segmented_diagnose", "SEGMENTED_DIAGNOSE_LIST",
      "Validate a request, bring the segments and their table up to date, and return the TestResult of the view "
      "of its show key.");
  t->features(feature_list)
      .takes("segment_id", none())
      .kind_in({"segment_table"}, args::int_at_least(0))
      .kind_in({"accuracy_table", "distribution_shift", "accuracy_residual", "frailzone"}, args::int_at_least(0), true)
      .takes("segment_feature", none()).kind(args::one_of, feature_list)
      .takes("segment_method", py::str("uniform")).kind(args::one_of(desk::listed("uniform", "quantile", "auto")))
      .takes("segment_bins", py::int_(5)).kind(args::positive_int())
      .takes("slice_features", none()).kind_in({"frailzone"}, args::names, feature_list, true)
      .takes("slice_method", py::str("histogram")).kind(args::one_of(desk::listed("histogram", "tree")))
      .takes("slice_bins", py::int_(10)).kind(args::positive_int())
      .takes("metric", none()).kind(args::one_of, [](py::handle self) -> py::object { return self.attr("metric_list"); })
      .takes("threshold", py::float_(1.1)).kind(args::finite_real())
      .takes("min_samples", py::int_(20)).kind(args::positive_int())
      .takes("use_test", py::bool_(true)).kind(args::flag())
      .common("distance_metric")
      .common("psi_buckets")
      .takes("show_feature", none()).kind_in({"accuracy_residual"}, args::one_of, residual_axes, true)
      .common("original_scale")
      .common("figsize");
  for (const char *key : {"segment_table", "accuracy_residual", "accuracy_table", "distribution_shift"}) t->show(key);
  t->show("frailzone", {{"method", "slice_method"}, {"bins", "slice_bins"}});
  return t;
}

// ---------------------------------------------------------------- segments

// The engine's segments of the test rows (quib.segmentation), by the requested method and bins.
py::dict calculate_all_segments(py::object self, py::object segment_method, py::object segment_bins) {
  return G("segments")(self.attr("data_dict"), self.attr("feature_names"), self.attr("feature_types"),
                       "method"_a = segment_method, "bins"_a = segment_bins,
                       "random_state"_a = self.attr("random_state"));
}

void get_all_segments(py::object self, py::object segment_method, py::object segment_bins) {
  py::dict params = desk::params_of(
      {{"segment_method", segment_method}, {"segment_bins", segment_bins}, {"random_state", self.attr("random_state")}});
  desk::kept(self, "result_dict", "segment_params", params, [&] {
    return self.attr("_calculate_all_segments")("segment_method"_a = segment_method, "segment_bins"_a = segment_bins);
  });
}

// ---------------------------------------------------------------- the segment table

void get_all_segments_metric(py::object self, py::object metric) {
  py::tuple scoring = G("get_scoring_metric")(metric, "average"_a = false);
  self.attr("score_sign") = scoring[1];
  self.attr("metric_dict") = py::dict();
  py::list groups;
  for (auto item : py::dict(self.attr("result_dict"))) groups.append(item.second["idx"]);
  py::object means = G("segment_scores")(self.attr("data_dict"), groups, scoring[2], "needs_proba"_a = scoring[3],
                                         "additive"_a = scoring[4]);
  py::dict metric_dict;
  py::ssize_t k = 0;
  for (auto item : py::dict(self.attr("result_dict"))) {
    metric_dict[item.first] = py::float_(means[py::int_(k++)].cast<double>());
  }
  self.attr("metric_dict") = metric_dict;
}

// The engine's ranked table of the segments, scored by the metric, and the segment name of each row.
void get_segment_table(py::object self, py::object segment_feature, py::object metric) {
  self.attr("_get_all_segments_metric")("metric"_a = metric);
  py::dict segments = self.attr("result_dict");
  py::dict metric_dict = self.attr("metric_dict");
  py::list scores;
  for (auto item : segments) scores.append(metric_dict[item.first]);
  // Categories read as the data set names them, not as the codes the model is given.
  py::tuple table = G("segment_table")(segments, scores, self.attr("score_sign"), metric, "feature"_a = segment_feature,
                                       "labels"_a = self.attr("pipeline").attr("transform_original"));
  self.attr("result_table") = table[0];
  self.attr("match_id") = table[1];
}

py::object segment_table(py::object self) {
  py::object table = self.attr("result_table");
  if (table.is_none()) quib::raise("QuibError", kNoSegments);
  py::object head = table.attr("head")(10).attr("reset_index")("drop"_a = true);
  py::dict width;
  width["width"] = "9em";
  // Styled as a panel's table: a segment of "US$ 10k to $15k" reads as typed (no mathematics
  // between its dollar signs, which would not wrap in its cell) and "<inf" as text, not markup.
  py::object styled = quib::load(quib::link::dashboard::component::style_table)(head);
  G("display")(styled.attr("set_properties")(**width));
  return desk::result(none(), table);
}

// ---------------------------------------------------------------- the rows of a segment

// The record of a row of the segment table and the column of its feature; refuses ids the table
// does not show.
std::pair<py::dict, py::ssize_t> segment_of(py::object self, py::object segment_id) {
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
  const py::ssize_t j = py::list(self.attr("feature_names")).attr("index")(segment["feature"]).cast<py::ssize_t>();
  return {segment, j};
}

py::object get_segment_data_idx(py::object self, py::object segment_id) {
  auto [segment, j] = segment_of(self, segment_id);
  return G("segment_rows")(py::dict(self.attr("data_dict"))["x"], j, segment["group_range"], segment["upper_bound"]);
}

// The data dictionary with its training and test positions narrowed to the rows of one segment;
// both must keep a row. The engine looks only at those positions; the arrays are shared, since the
// diagnosers only read them, and only the positions and the name lists are the view's own.
py::dict segment_data(py::object self, py::object segment_id) {
  auto [segment, j] = segment_of(self, segment_id);
  py::dict source = self.attr("data_dict");
  py::dict data;
  for (auto item : source) {
    data[item.first] = py::isinstance<py::list>(item.second) ? py::object(py::list(py::reinterpret_borrow<py::object>(item.second)))
                                                            : py::reinterpret_borrow<py::object>(item.second);
  }
  for (const char *key : {"train_idx", "test_idx"}) {
    data[key] = G("segment_rows")(source["x"], j, segment["group_range"], segment["upper_bound"],
                                  "within"_a = source[key]);
    if (py::len(data[key]) == 0) quib::raise("QuibError", kNotDiagnosable);
  }
  return data;
}

// ---------------------------------------------------------------- in-segment views

// The segment's accuracy diagnoser is fitted anew on every request and kept for the views that
// read it; a segment that cannot be diagnosed keeps the previous one.
void accuracy_build(py::object self, py::object segment_id) {
  py::dict data = segment_data(self, segment_id);
  desk::renewed(self, "segment_accuracy_obj", [&] {
    py::object diag = G("Accuracy")(self.attr("estimator"), "random_state"_a = self.attr("random_state"));
    diag.attr("fit")(**data);
    diag.attr("get_scoring")();
    diag.attr("get_metric")();
    return diag;
  });
}

py::object accuracy_table(py::object self, py::object segment_id) {
  self.attr("_accuracy")("segment_id"_a = segment_id);
  py::object diag = self.attr("segment_accuracy_obj");
  py::object table = diag.attr("display_table")(diag.attr("get_result")());
  return desk::result(none(), table);
}

py::object scaler_of(py::object self, py::object original_scale) {
  return desk::scaler_of(self.attr("pipeline"), original_scale);
}

py::object accuracy_residual(py::object self, py::object segment_id, py::object show_feature, py::object use_test,
                             py::object original_scale, py::object figsize) {
  self.attr("_accuracy")("segment_id"_a = segment_id);
  py::object diag = self.attr("segment_accuracy_obj");
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_residual")("feature_name"_a = show_feature, "use_test"_a = use_test);
  py::object fig = diag.attr("plot_residual")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object data = result.attr("value")["data"];
  py::object x = desk::in_original_units(scaler, self.attr("pipeline").attr("get_feature_names")(), show_feature,
                                         data["x"]);
  return desk::result(fig, desk::side_by_side(desk::series(x, py::str("x")), desk::series(data["residual"], py::str("Residual"))));
}

// The weak regions inside one segment: built, used and dropped within the request, drawn by the
// desks' one region view.
py::object frailzone(py::object self, py::object segment_id, py::object slice_features, py::object method,
                     py::object threshold, py::object min_samples, py::object bins, py::object use_test,
                     py::object metric, py::object original_scale, py::object figsize) {
  py::dict data = segment_data(self, segment_id);
  py::dict params = desk::slicing_params(self, slice_features, method, threshold, min_samples, bins, metric);
  params["use_test"] = use_test;
  params["random_state"] = self.attr("random_state");
  py::object diag = G("FrailZone")(**params);
  diag.attr("fit")(**data);
  return desk::region_view(diag, scaler_of(self, original_scale), figsize);
}

py::object distribution_shift(py::object self, py::object segment_id, py::object show_feature,
                              py::object distance_metric, py::object psi_buckets, py::object figsize) {
  py::object rows = self.attr("_get_segment_data_idx")(segment_id);
  py::dict data = self.attr("data_dict");
  py::object x = data["x"];
  py::object outside = np().attr("ones")(py::len(x), "dtype"_a = "bool");
  outside[rows] = false;
  py::object result = G("twosample_test")(
      "sample1"_a = quib::take(x, rows), "sample2"_a = x[outside], "distance_metric"_a = distance_metric,
      "feature_names"_a = data["feature_names"], "feature_types"_a = data["feature_types"],
      "show_feature"_a = show_feature, "figsize"_a = figsize, "plot_title"_a = kShiftTitle, "psi_buckets"_a = psi_buckets);
  py::dict value = result.attr("value");
  // The chart travels with the result, so that a panel shows it where and when it shows the rest.
  py::object figure = value.contains("figure") ? py::object(value["figure"]) : none();
  if (value.contains("features")) {
    // The table is made whole, its distances rounded before it exists: assigning a column to a
    // frame held only here reads to pandas as a chained assignment on a temporary.
    py::dict columns;
    columns["Features"] = value["features"];
    columns[distance_metric] =
        np().attr("round")(np().attr("asarray")(value[distance_metric], "dtype"_a = np().attr("float64")), 4);
    return desk::result(figure, G("pd").attr("DataFrame")(columns));
  }
  return desk::result(figure, desk::stacked_curves(value, show_feature, value["y_label"]));
}

}  // namespace

PYBIND11_MODULE(sliceprobedesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, quib::link::config::SEGMENTED_DIAGNOSE_LIST);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  quib::import_from(m, quib::link::distances::twosample_test);
  quib::import_from(m, quib::link::metrics::get_scoring_metric);
  quib::import_from(m, quib::link::segmentation::segments);
  quib::import_from(m, quib::link::segmentation::segment_scores);
  quib::import_from(m, quib::link::segmentation::segment_table);
  quib::import_from(m, quib::link::segmentation::segment_rows);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);
  desk::bind(m);
  quib::import_from(m, quib::link::diagnoser::accuracy::Accuracy);
  quib::import_from(m, quib::link::diagnoser::frailzone::FrailZone);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder api(m, "SegmentedDiagnoseAPI", py::tuple(), kSegmentedApiDoc);
  api.def_init(&api_init, py::arg("pipeline") = none);
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  api.def("_calculate_all_segments", &calculate_all_segments, py::arg("segment_method"), py::arg("segment_bins"),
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
               py::arg("distance_metric"), py::arg("psi_buckets"), py::arg("figsize"),
               "Distance between the rows inside one segment and all other rows.");
  desk::seal(api, table, {"segmented_diagnose"});
}
