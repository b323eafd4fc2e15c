// quib.workflow.probedesk: the single-model diagnostics facade (DiagnoseAPI). One dispatcher,
// model_diagnose, validates a request and hands it to the view of its show key; every view
// reads a cached diagnoser that is rebuilt only when its parameters change. Checks, cache and
// results follow the desk kit (desk.hpp), as every desk does.
#include <quib/args.hpp>
#include <quib/config/__init__.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/accuracy.hpp>
#include <quib/diagnoser/frailzone.hpp>
#include <quib/diagnoser/overfit.hpp>
#include <quib/diagnoser/reliability.hpp>
#include <quib/diagnoser/resilience.hpp>
#include <quib/diagnoser/robustness.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;

const char *kDiagnoseApiDoc = R"(Diagnostics of one model.

Built on a pipeline (a dataset with a fitted estimator, or pre-scored predictions without one);
``model_diagnose(show=...)`` serves the accuracy, weak-spot, overfit, reliability, robustness
and resilience views and always returns a ``TestResult``.

Parameters
----------
pipeline : ModelPipeline
    Read once, at construction: its estimator, task type, data dictionary, feature names and
    types, target name, original-scale mapping and random state.
)";

// Requests the dispatcher refuses before any view runs.
const char *kNoTaskType = quib::messages::NON_SUPPORTED_TASK;
// Raised by settle at the start of a dispatched request, not at construction: a desk can be built
// without a target name and refuses when it is asked for a view.
const char *kNoTargetName = "target_name is missing: give the name of the response.";
const char *kNoFeatureNames = "feature_names is missing: give the names of the features.";

// Views that need what the pipeline does not hold. Fields of kNeedsRows: the view, the missing
// index ("train_idx" or "test_idx") and the rows it names ("training" or "test").
const char *kNeedsRows = "{} needs {}: give the row indices of the {} rows.";
const char *kNoRegressors = "{} does not support regressors.";
const char *kRobustnessNeedsEstimator =
    "Robustness needs an estimator: it predicts perturbed test rows, which pre-scored predictions cannot provide.";
const char *kTestRowsShape = "get_data(test=True) must return the features, the target and the sample weights.";

using desk::is_task;
using desk::none;

// The row indices a view works on. Pre-scored data may come without them; the view then says
// which one is missing instead of failing inside a diagnoser.
void need_rows(py::object self, const char *view, const char *which) {
  py::dict data(self.attr("data_dict"));
  // An absent key and a key holding None both count as missing, so a data dictionary may carry the
  // entry without a value. An index that is present but empty passes this test.
  if (data.contains(which) && !py::object(data[which]).is_none()) return;
  // The conversion to std::string makes this a comparison of text; two const char pointers would
  // be compared by address.
  const char *rows = std::string(which) == "train_idx" ? "training" : "test";
  // For the view accuracy_plot and test_idx the message reads: accuracy_plot needs test_idx: give
  // the row indices of the test rows.
  quib::raise(G("QuibError"), py::str(kNeedsRows).format(view, which, rows));
}

// Training rows are asked for first, so when both indices are missing the message names train_idx,
// and test_idx comes up once that is supplied.
void need_split(py::object self, const char *view) {
  need_rows(self, view, "train_idx");
  need_rows(self, view, "test_idx");
}

void refuse_regression(py::object self, const char *view) {
  if (is_task(self, "regression")) quib::raise(G("QuibError"), py::str(kNoRegressors).format(view));
}

using desk::scaler_of;
using desk::series;
using desk::side_by_side;

// ---------------------------------------------------------------- tables

py::object distance_table(py::object result, py::object distance_metric) {
  // The result holds feature names under x and their distances under y. The second column is
  // headed by the metric itself, so a table made with PSI has the columns Feature Name and PSI.
  py::object value = result.attr("value");
  return side_by_side(series(value["x"], py::str("Feature Name")), series(value["y"], distance_metric));
}

// ---------------------------------------------------------------- construction

void api_init(py::object self, py::object pipeline) {
  // A pipeline of pre-scored predictions is accepted here, so self.estimator can be None
  // afterwards. prescored_proba and robustness_build test for that; new code that calls the
  // estimator has to do the same.
  desk::check_pipeline(pipeline, "pipeline", false);
  py::object dataset = pipeline.attr("dataset");
  // Every diagnostic reads the model on the data set's codes.
  py::object estimator = G(quib::link::workflow::pipeline::scored_model)(pipeline);
  // Everything is read into locals before the first attribute is set, so a getter that raises does
  // not leave a desk with half of its fields. Replacing a field on the pipeline later does not
  // reach these copies of the references, though test_rows and prescored_proba do go back to the
  // pipeline.
  py::object task_type = dataset.attr("task_type");
  py::object data_dict = pipeline.attr("get_data_dict")();
  py::object feature_names = pipeline.attr("get_feature_names")();
  py::object feature_types = pipeline.attr("get_feature_types")();
  py::object target_name = pipeline.attr("get_target_name")();
  py::object transform_original = pipeline.attr("transform_original");
  py::object random_state = dataset.attr("random_state");
  self.attr("pipeline") = pipeline;
  self.attr("dataset") = dataset;
  self.attr("estimator") = estimator;
  self.attr("task_type") = task_type;
  self.attr("data_dict") = data_dict;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("target_name") = target_name;
  self.attr("transform_original") = transform_original;
  self.attr("random_state") = random_state;
}

// ---------------------------------------------------------------- dispatcher

// The feature names as a list; the option lists of several arguments are built from them.
py::list feature_list(py::handle self) {
  py::object names = self.attr("feature_names");
  if (names.is_none()) quib::raise("QuibError", kNoFeatureNames);
  // When the names already are a list, pybind11 returns that same list and not a copy. Callers
  // must not append to it or they would change the desk's feature names; residual_axes builds a
  // list of its own for this reason.
  return py::list(names);
}

// The metrics of the desk's task.
py::object metric_list(py::handle self) {
  // Doubles as the test of the task type: a task that is neither regression nor classification
  // ends in the error below, and settle calls this function for that effect alone.
  if (is_task(self, "regression")) return py::list(G("REG_METRICS"));
  if (is_task(self, "classification")) return py::list(G("CLS_METRICS"));
  quib::raise("QuibError", kNoTaskType);
}

// The residual plot's axis: the prediction, the target or a feature.
py::object residual_axes(py::handle self) {
  // For the target y and the features a and b the choices are y_predict, y, a, b. A target name of
  // None would fail in the addition, which is why settle refuses it before the table is validated.
  py::object target_name = self.attr("target_name");
  py::list out = desk::listed(target_name + py::str("_predict"), target_name);
  for (py::handle f : feature_list(self)) out.append(f);
  return out;
}

// Refusals before any argument is checked, then the checks, then the default metric.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  // The results of these two calls are dropped; they are made for their refusals. The option lists
  // used in table.validate need a known task, feature names and a target name, so all three are
  // settled first and a request on an incomplete pipeline gets a message about the pipeline, not
  // about an argument.
  metric_list(self);
  feature_list(self);
  if (self.attr("target_name").is_none()) quib::raise("QuibError", kNoTargetName);
  table.validate(self, request);
  // The default is filled in after validation, since None is the declared default of metric and
  // stands for a choice by task. Classification gets ACC; the other branch can only be regression,
  // because metric_list has already refused other tasks. The views then receive a real name, which
  // they use as a column header.
  if (py::object(request["metric"]).is_none()) request["metric"] = py::str(is_task(self, "classification") ? "ACC" : "MSE");
}

std::shared_ptr<desk::Table> dispatcher() {
  namespace args = quib::args;
  auto t = std::make_shared<desk::Table>("model_diagnose", "DIAGNOSE_LIST",
                                         "Validate a request and return the TestResult of the view of its show key.");
  // kind sets one check for an argument, while kind_in limits a check to the named views, so the
  // same argument can have different choices: slice_method may be histogram or tree for frailzone
  // but only histogram for overfit. Option lists that depend on the model are passed as functions
  // (metric_list, feature_list, residual_axes), because the table belongs to the class and the
  // features to each object.
  t->features(feature_list)
      .takes("metric", none()).kind(args::one_of, metric_list)
      .common("perturb_size")
      .common("perturb_features")
      .common("perturb_method")
      .common("resilience_method")
      .common("alpha")
      .kind_in({"resilience_distance", "resilience_shift_density", "resilience_shift_histogram"},
               args::one_of(desk::alpha_choices()))
      .common("n_clusters")
      .takes("bins", py::int_(10)).kind(args::positive_int())
      .takes("slice_features", none()).kind_in({"frailzone", "overfit"}, args::names, feature_list, true)
      .takes("slice_method", py::str("histogram"))
      .kind_in({"frailzone"}, args::one_of(desk::listed("histogram", "tree")))
      .kind_in({"overfit"}, args::one_of(desk::listed("histogram")))
      .takes("min_samples", py::int_(20)).kind(args::positive_int())
      .takes("threshold", py::float_(1.1)).kind(args::finite_real())
      .takes("use_test", py::bool_(false)).kind(args::flag())
      .common("immu_feature")
      .takes("show_feature", none())
      .kind_in({"accuracy_residual"}, args::one_of, residual_axes, true)
      .kind_in({"reliability_marginal", "resilience_shift_density", "resilience_shift_histogram"}, args::one_of,
               feature_list, true)
      .common("psi_buckets")
      .common("distance_metric")
      .common("original_scale")
      .common("figsize");
  // These keys need no renaming: each view's parameters bear the request's argument names. A view
  // added here also needs a method of the same name in the module block.
  for (const char *key : {"accuracy_table", "accuracy_plot", "accuracy_residual", "reliability_table",
                          "reliability_perf", "reliability_distance", "reliability_marginal",
                          "reliability_calibration", "robustness_perf", "robustness_perf_worst", "resilience_perf",
                          "resilience_distance", "resilience_shift_density", "resilience_shift_histogram"}) {
    t->show(key);
  }
  // Both views call their parameter method, while the request says slice_method; the pair maps one
  // onto the other. A request with slice_method tree thus reaches frailzone as method tree.
  t->show("frailzone", {{"method", "slice_method"}}).show("overfit", {{"method", "slice_method"}});
  return t;
}

// ---------------------------------------------------------------- accuracy

py::object accuracy_build(py::object self) {
  // The three parameters are fixed at construction, so repeated accuracy views share one fitted
  // diagnoser unless someone replaces these attributes on the object.
  return desk::fitted(self, "accuracy", G("Accuracy"), self.attr("data_dict"),
                      desk::params_of({{"estimator", self.attr("estimator")},
                                      {"task_type", self.attr("task_type")},
                                      {"random_state", self.attr("random_state")}}));
}

py::object accuracy_table(py::object self) {
  need_split(self, "accuracy_table");
  // The builder is called through the Python attribute and not as a C++ function, so a subclass
  // that overrides _accuracy is respected. The other builders are reached the same way.
  py::object diag = self.attr("_accuracy")();
  py::object out = diag.attr("display_table")(diag.attr("get_result")());
  return desk::result(none(), out);
}

py::object accuracy_plot(py::object self, py::object figsize) {
  // The task is tested before the rows, so a regressor is told that the view does not suit it
  // rather than being asked for indices that would not help.
  refuse_regression(self, "accuracy_plot");
  need_rows(self, "accuracy_plot", "test_idx");
  py::object diag = self.attr("_accuracy")();
  py::object result = diag.attr("get_classification_plot")();
  py::object v = result.attr("value");
  // The table of this view is a dictionary of three frames, as the curves and the two-by-two
  // matrix do not fit in one. Callers look the frames up by key, so the key strings are part of
  // the result and must match exactly.
  py::dict out;
  out["precision_recalll"] =
      side_by_side(series(v["precision"], py::str("Precision")), series(v["recall"], py::str("Recall")));
  out["roc"] = side_by_side(series(v["fpr"], py::str("FPR")), series(v["tpr"], py::str("TPR")));
  // Rows are the true classes and columns the predicted ones: the cell at True-1 and Predict-0
  // counts the positives that the model took for negatives.
  out["confusion_matrix"] = G("pd").attr("DataFrame")(v["confusion_matrix"],
                                                      "index"_a = desk::listed("True-0", "True-1"),
                                                      "columns"_a = desk::listed("Predict-0", "Predict-1"));
  py::object fig = diag.attr("plot_classification_metrics")(result, "figsize"_a = figsize);
  return desk::result(fig, out);
}

py::object accuracy_residual(py::object self, py::object show_feature, py::object use_test, py::object original_scale,
                             py::object figsize) {
  // Only the side that will be shown has to exist: with use_test true, data without train_idx
  // passes this check.
  need_rows(self, "accuracy_residual", py::bool_(use_test) ? "test_idx" : "train_idx");
  py::object diag = self.attr("_accuracy")();
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_residual")("feature_name"_a = show_feature, "use_test"_a = use_test);
  py::object data = result.attr("value")["data"];
  // Here x is converted for the table, whereas plot_residual below is given the scaler and
  // converts for the chart. The residuals themselves go into the table as they are.
  py::object x = desk::in_original_units(scaler, self.attr("feature_names"), show_feature, data["x"]);
  py::object out = side_by_side(series(x, show_feature), series(data["residual"], py::str("Residual")));
  py::object fig = diag.attr("plot_residual")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return desk::result(fig, out);
}

// ---------------------------------------------------------------- weak spots and overfitting

// Fits (or reuses) the region diagnoser of one kind, draws its marginal view and returns it with
// the region table.
py::object region_view(py::object self, const char *kind, const char *class_name, py::dict params,
                       py::object original_scale, py::object figsize) {
  // kind serves both as the view name in the refusal and as the name the diagnoser is kept under,
  // so frailzone and overfit do not displace each other. class_name is looked up among the
  // module's imports.
  need_split(self, kind);
  py::object diag = desk::fitted(self, kind, G(class_name), self.attr("data_dict"), params);
  // The scale and the figure size matter only at this point, after the fit; changing them draws
  // the regions again without searching for them again.
  return desk::region_view(diag, scaler_of(self, original_scale), figsize);
}

using desk::slicing_params;

py::object frailzone(py::object self, py::object slice_features, py::object method, py::object threshold,
                     py::object min_samples, py::object bins, py::object metric, py::object use_test,
                     py::object original_scale, py::object figsize) {
  py::dict params = slicing_params(self, slice_features, method, threshold, min_samples, bins, metric);
  // use_test belongs to the parameters the diagnoser is kept by, so switching between training and
  // test rows rebuilds it. The slicing arguments from slicing_params act the same way.
  params["use_test"] = use_test;
  params["random_state"] = self.attr("random_state");
  return region_view(self, "frailzone", "FrailZone", params, original_scale, figsize);
}

py::object overfit(py::object self, py::object slice_features, py::object method, py::object threshold,
                   py::object min_samples, py::object bins, py::object metric, py::object original_scale,
                   py::object figsize) {
  // There is no use_test here, since the view sets the test score against the training score and
  // so reads both sides.
  py::dict params = slicing_params(self, slice_features, method, threshold, min_samples, bins, metric);
  params["random_state"] = self.attr("random_state");
  return region_view(self, "overfit", "OverFit", params, original_scale, figsize);
}

// ---------------------------------------------------------------- reliability

py::object reliability_build(py::object self, py::object alpha) {
  // alpha is part of the parameters, so each change of alpha means a new fit, while threshold,
  // bins and distance metric are given to the diagnoser's later calls and leave the fit alone.
  return desk::fitted(self, "reliability", G("Reliability"), self.attr("data_dict"),
                      desk::params_of({{"estimator", self.attr("estimator")},
                                      {"alpha", alpha},
                                      {"task_type", self.attr("task_type")},
                                      {"random_state", self.attr("random_state")}}));
}

py::object reliability(py::object self, const char *view, py::object alpha) {
  // The rows are checked before the builder is called, under the name of the view that was asked
  // for. All five reliability views come through here and share one diagnoser: a table at alpha
  // 0.1 followed by a distance view at 0.1 fits once.
  need_split(self, view);
  return self.attr("_reliability")("alpha"_a = alpha);
}

py::object reliability_table(py::object self, py::object alpha) {
  py::object diag = reliability(self, "reliability_table", alpha);
  py::object table = diag.attr("display_table")(diag.attr("get_result")());
  return desk::result(none(), table);
}

py::object reliability_distance(py::object self, py::object alpha, py::object threshold, py::object distance_metric,
                                py::object figsize) {
  py::object diag = reliability(self, "reliability_distance", alpha);
  // threshold splits the samples into reliable and unreliable ones and distance_metric measures
  // the gap, both on the diagnoser already fitted.
  py::object result = diag.attr("get_distance")(threshold, distance_metric);
  py::object figure = diag.attr("plot_distance")(result, "figsize"_a = figsize);
  return desk::result(figure, distance_table(result, distance_metric));
}

// The test rows' features and target, from the pipeline.
std::pair<py::object, py::object> test_rows(py::object self) {
  // Reads the pipeline again instead of the fields stored at construction, because the features
  // and target come back already cut to the test rows.
  py::object rows = self.attr("pipeline").attr("get_data")("test"_a = true);
  std::vector<py::object> items;
  // The handle from the loop is borrowed and lasts only for its turn; reinterpret_borrow takes a
  // reference of its own, so the items remain valid after the loop moves on.
  for (py::handle item : rows) items.push_back(py::reinterpret_borrow<py::object>(item));
  // Exactly three items are required even though the weights are not returned, so that a pair or a
  // longer result is refused here and not misread. The error is a ValueError, unlike the QuibError
  // of the refusals above.
  if (items.size() != 3) {
    throw py::value_error(kTestRowsShape);
  }
  return {items[0], items[1]};
}

// Keyword arguments that hand pre-scored probabilities of the test rows to the reliability
// diagnoser; empty when there is an estimator to ask.
py::dict prescored_proba(py::object self) {
  py::dict kwargs;
  if (self.attr("estimator").is_none()) {
    py::object d = self.attr("pipeline").attr("get_data_dict")();
    // The stored probabilities cover more than the test rows, so they are cut by test_idx to line
    // up with the features given beside them. With five rows and test_idx of 1 and 4, the entries
    // 1 and 4 are handed over in that order.
    kwargs["prediction_proba"] = d["prediction_proba"][d["test_idx"]];
  }
  return kwargs;
}

py::object reliability_perf(py::object self, py::object alpha, py::object bins, py::object figsize) {
  refuse_regression(self, "reliability_perf");
  py::object diag = reliability(self, "reliability_perf", alpha);
  auto [X, y] = test_rows(self);
  // With an estimator the unpacked dictionary is empty and the call has three arguments; without
  // one it gains prediction_proba, and the diagnoser has no model to ask for probabilities.
  py::object result = diag.attr("get_perf")(X, y, bins, **prescored_proba(self));
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  py::object v = result.attr("value");
  // The table holds the points of the base curve only; further curves in the result, if the chart
  // draws them, are not listed.
  py::object table = desk::column_frame({v["base_curve_x"], v["base_curve_y"]},
                                  desk::listed("Mean Predicted Probability", "Observed Frequancy"));
  return desk::result(figure, table);
}

py::object reliability_calibration(py::object self, py::object alpha, py::object figsize) {
  refuse_regression(self, "reliability_calibration");
  py::object diag = reliability(self, "reliability_calibration", alpha);
  // Calibration compares two predictions for the same rows, so the target from test_rows is not
  // needed and only the first of the pair is taken.
  py::object X = test_rows(self).first;
  py::object result = diag.attr("get_calibration")(X, **prescored_proba(self));
  py::object figure = diag.attr("plot_calibration")(result, "figsize"_a = figsize);
  py::object v = result.attr("value");
  // The two columns run in parallel, one row per position: the probability before calibration and
  // the one after it.
  py::object table = desk::column_frame({v["pred_initial"], v["pred_calibrated"]},
                                  desk::listed("Original predicted Probability",
                                            "Calibrated predicted Probability"));
  return desk::result(figure, table);
}

py::object reliability_marginal(py::object self, py::object alpha, py::object show_feature, py::object bins,
                                py::object threshold, py::object original_scale, py::object figsize) {
  py::object diag = reliability(self, "reliability_marginal", alpha);
  py::object scaler = scaler_of(self, original_scale);
  // get_marginal takes a list of features, so the one name is wrapped: age becomes a list with the
  // single item age. The same name heads the first column of the table below.
  py::object result = diag.attr("get_marginal")("slice_features"_a = desk::listed(show_feature), "bins"_a = bins,
                                                "threshold"_a = threshold);
  py::object figure = diag.attr("plot_marginal")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object v = result.attr("value");
  py::object table = desk::column_frame({v["avg_x"], v["avg_width"]}, desk::listed(show_feature, "Width"));
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- robustness

py::object robustness_build(py::object self, py::object perturb_features, py::object perturb_method,
                            py::object perturb_size, py::object metric) {
  // Tested before the test rows, because supplying indices would not make pre-scored predictions
  // usable here; the message names the obstacle that cannot be removed by adding rows.
  if (self.attr("estimator").is_none()) {
    quib::raise("QuibError", kRobustnessNeedsEstimator);
  }
  // Two views share this builder, which is not told which one called, so the message starts with a
  // general name: The robustness test needs test_idx.
  need_rows(self, "The robustness test", "test_idx");
  // perturb_size feeds both noise_step and proba_step, so the request has one size argument
  // whatever the perturbation method. All the request's arguments listed here affect the fit; a
  // change in one of them builds the diagnoser anew.
  return desk::fitted(self, "robustness", G("Robustness"), self.attr("data_dict"),
                      desk::params_of({{"estimator", self.attr("estimator")},
                                      {"method", perturb_method},
                                      {"noise_step", perturb_size},
                                      {"proba_step", perturb_size},
                                      {"metric", metric},
                                      {"perturb_features", perturb_features},
                                      {"task_type", self.attr("task_type")},
                                      {"random_state", self.attr("random_state")}}));
}

// Perturbation size against score, from the rows the diagnoser selected, numbered from 0.
py::object perturbation_table(py::object result, py::object metric) {
  py::object data = result.attr("value")["data"];
  // Taking the bare values drops the diagnoser's row labels and column names together, which lets
  // the new frame rename noise_level to Perturbation Size and number the rows from 0. With the
  // metric ACC, rows labelled 7 and 12 become 0 and 1 under Perturbation Size and ACC.
  py::object picked = data[desk::listed("noise_level", metric)].attr("values");
  py::object table = G("pd").attr("DataFrame")(picked, "columns"_a = desk::listed("Perturbation Size", metric));
  return table.attr("reset_index")("drop"_a = true);
}

py::object robustness_perf(py::object self, py::object perturb_features, py::object perturb_method,
                           py::object perturb_size, py::object metric, py::object figsize) {
  // The arguments go by position, so their order has to follow robustness_build: features, method,
  // size, metric. The builder also carries the checks for the estimator and test rows, which is
  // why this view has none of its own.
  py::object diag = self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  py::object result = diag.attr("diagnose_perf")();
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  return desk::result(figure, perturbation_table(result, metric));
}

py::object robustness_perf_worst(py::object self, py::object perturb_features, py::object perturb_method,
                                 py::object perturb_size, py::object metric, py::object alpha, py::object figsize) {
  quib::args::worst_fraction(alpha, "alpha");  // before the diagnoser is built
  py::object diag = self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  // alpha arrives here as worst_ratio and is not among the builder's parameters, so trying another
  // share of worst rows reuses the fitted diagnoser.
  py::object result = diag.attr("diagnose_perf_worst")("worst_ratio"_a = alpha, "xaxis"_a = "noise_level");
  py::object table = perturbation_table(result, metric);
  py::object figure = diag.attr("plot_perf_worst")(result, "figsize"_a = figsize);
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- resilience

py::object resilience_build(py::object self, py::object immu_feature, py::object resilience_method,
                            py::object metric) {
  // The text None is turned into a real None before the parameters are put together, so both
  // spellings mean no immutable feature and lead to the same kept diagnoser instead of two fits.
  if (quib::str_eq(immu_feature, "None")) immu_feature = none();
  // alpha, n_clusters, show_feature and the distance settings are absent from these parameters;
  // they are passed to get_shift and get_distance, so moving between resilience views with the
  // same method, metric and immu_feature does not refit.
  return desk::fitted(self, "resilience", G("Resilience"), self.attr("data_dict"),
                      desk::params_of({{"estimator", self.attr("estimator")},
                                      {"method", resilience_method},
                                      {"immu_feature", immu_feature},
                                      {"metric", metric},
                                      {"task_type", self.attr("task_type")},
                                      {"random_state", self.attr("random_state")}}));
}

py::object resilience(py::object self, const char *view, py::object immu_feature, py::object resilience_method,
                      py::object metric) {
  // Only the test index is demanded, in contrast to the reliability views, so a model with test
  // rows but no training rows can still be examined for resilience.
  need_rows(self, view, "test_idx");
  return self.attr("_resilience")("immu_feature"_a = immu_feature, "resilience_method"_a = resilience_method,
                                  "metric"_a = metric);
}

py::object resilience_perf(py::object self, py::object immu_feature, py::object resilience_method, py::object metric,
                           py::object figsize) {
  py::object diag = resilience(self, "resilience_perf", immu_feature, resilience_method, metric);
  py::object result = diag.attr("get_perf")();
  py::object v = result.attr("value");
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  // The first column takes the values of param as they come. Its heading stays Worst Sample Ratio
  // for every resilience method, including one that steps through cluster counts.
  py::object table = desk::column_frame({v["param"], v["performance"]}, desk::listed("Worst Sample Ratio", metric));
  return desk::result(figure, table);
}

// Serves both shift views, which differ in three strings: view names the request in a refusal,
// renderer is the diagnoser method that draws, and height heads the column of curve heights.
py::object resilience_shift(py::object self, const char *view, const char *renderer, const char *height,
                            py::object immu_feature, py::object resilience_method, py::object metric,
                            py::object show_feature, py::object alpha, py::object n_clusters,
                            py::object original_scale, py::object figsize) {
  py::object diag = resilience(self, view, immu_feature, resilience_method, metric);
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_shift")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                             "show_feature"_a = show_feature);
  // The renderer returns the figure first and the drawn curves second. The table is made from
  // those curves, not from result, so the chart and the table show the same points and the drawing
  // has to come before the table.
  py::tuple drawn(diag.attr(renderer)(result, "scaler"_a = scaler, "figsize"_a = figsize));
  return desk::result(drawn[0], desk::stacked_curves(drawn[1], show_feature, py::str(height)));
}

py::object resilience_shift_density(py::object self, py::object immu_feature, py::object resilience_method,
                                    py::object metric, py::object show_feature, py::object alpha,
                                    py::object n_clusters, py::object original_scale, py::object figsize) {
  // Density and Percent are the only difference in the tables: here a height is a density and can
  // exceed 1, in the histogram view it is a share of the samples in percent.
  return resilience_shift(self, "resilience_shift_density", "plot_shift_density", "Density", immu_feature,
                          resilience_method, metric, show_feature, alpha, n_clusters, original_scale, figsize);
}

py::object resilience_shift_histogram(py::object self, py::object immu_feature, py::object resilience_method,
                                      py::object metric, py::object show_feature, py::object alpha,
                                      py::object n_clusters, py::object original_scale, py::object figsize) {
  return resilience_shift(self, "resilience_shift_histogram", "plot_shift_histogram", "Percent", immu_feature,
                          resilience_method, metric, show_feature, alpha, n_clusters, original_scale, figsize);
}

py::object resilience_distance(py::object self, py::object immu_feature, py::object resilience_method,
                               py::object metric, py::object alpha, py::object n_clusters, py::object psi_buckets,
                               py::object distance_metric, py::object figsize) {
  py::object diag = resilience(self, "resilience_distance", immu_feature, resilience_method, metric);
  // psi_buckets is passed along whichever distance metric is chosen, so the call has one form for
  // all metrics.
  py::object result = diag.attr("get_distance")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                                "psi_buckets"_a = psi_buckets, "distance_metric"_a = distance_metric);
  py::object figure = diag.attr("plot_distance")(result, "figsize"_a = figsize);
  return desk::result(figure, distance_table(result, distance_metric));
}

}  // namespace

PYBIND11_MODULE(probedesk, m) {
  quib::set_module(m);
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, quib::link::config::DIAGNOSE_LIST);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  desk::bind(m);
  // The diagnoser classes are found by string through G(), among them FrailZone and OverFit, whose
  // names region_view receives as text. Each class used that way has to be imported here under
  // exactly that name.
  quib::import_from(m, quib::link::diagnoser::accuracy::Accuracy);
  quib::import_from(m, quib::link::diagnoser::overfit::OverFit);
  quib::import_from(m, quib::link::diagnoser::reliability::Reliability);
  quib::import_from(m, quib::link::diagnoser::resilience::Resilience);
  quib::import_from(m, quib::link::diagnoser::robustness::Robustness);
  quib::import_from(m, quib::link::diagnoser::frailzone::FrailZone);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);

  py::object none = py::none();
  quib::ClassBuilder api(m, "DiagnoseAPI", py::tuple(), kDiagnoseApiDoc);
  api.def_init(&api_init, py::arg("pipeline") = none);
  // settle is the function of this file, not the kit's, so the dispatcher runs the refusals and
  // fills in the metric before a view is called. The returned table is needed again by seal at the
  // end.
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  // The py::arg names tie the views to the request, since arguments are matched by name: renaming
  // one here without the table in dispatcher() breaks the hand-over. The underscored builders are
  // bound as methods because the views call them through self.
  api.def("_accuracy", &accuracy_build, "Bring the cached accuracy diagnoser up to date and return it.")
      .def("accuracy_table", &accuracy_table, "Train, test and gap scores of every metric of the task.")
      .def("accuracy_plot", &accuracy_plot, py::arg("figsize"),
           "Confusion matrix, ROC and recall-precision curves of the test rows (classifiers).")
      .def("accuracy_residual", &accuracy_residual, py::arg("show_feature"), py::arg("use_test"),
           py::arg("original_scale"), py::arg("figsize"), "Residuals against a feature, the target or the prediction.")
      .def("frailzone", &frailzone, py::arg("slice_features"), py::arg("method"), py::arg("threshold"),
           py::arg("min_samples"), py::arg("bins"), py::arg("metric"), py::arg("use_test"),
           py::arg("original_scale"), py::arg("figsize"), "Weak regions along one or two features.")
      .def("overfit", &overfit, py::arg("slice_features"), py::arg("method"), py::arg("threshold"),
           py::arg("min_samples"), py::arg("bins"), py::arg("metric"), py::arg("original_scale"),
           py::arg("figsize"), "Regions where the test score falls behind the training score.");
  // The three descriptions belong, in this order, to the builder, the view over all test rows and
  // the view over the worst ones, matching the order of the function pointers.
  desk::def_robustness_views(api, &robustness_build, &robustness_perf, &robustness_perf_worst,
                             {"Bring the cached robustness diagnoser up to date and return it.",
                              "Score on all test rows at every perturbation size.",
                              "Score on the worst test rows at every perturbation size."});
  api.def("_reliability", &reliability_build, py::arg("alpha"),
           "Bring the cached reliability diagnoser up to date and return it.")
      .def("reliability_distance", &reliability_distance, py::arg("alpha"), py::arg("threshold"),
           py::arg("distance_metric"), py::arg("figsize"),
           "Distance of every feature between reliable and unreliable samples.")
      .def("reliability_perf", &reliability_perf, py::arg("alpha"), py::arg("bins"), py::arg("figsize"),
           "Reliability diagram (classifiers).")
      .def("reliability_calibration", &reliability_calibration, py::arg("alpha"), py::arg("figsize"),
           "Calibrated against original predicted probability (classifiers).")
      .def("reliability_marginal", &reliability_marginal, py::arg("alpha"), py::arg("show_feature"),
           py::arg("bins"), py::arg("threshold"), py::arg("original_scale"), py::arg("figsize"),
           "Average width per bin of one feature.")
      .def("reliability_table", &reliability_table, py::arg("alpha"), "The reliability summary table.");
  api.def("resilience_shift_density", &resilience_shift_density, py::arg("immu_feature"), py::arg("resilience_method"),
          py::arg("metric"), py::arg("show_feature"), py::arg("alpha"), py::arg("n_clusters"),
          py::arg("original_scale"), py::arg("figsize"),
          "Density of one feature in the worst samples and in the others.")
      .def("resilience_shift_histogram", &resilience_shift_histogram, py::arg("immu_feature"),
           py::arg("resilience_method"), py::arg("metric"), py::arg("show_feature"), py::arg("alpha"),
           py::arg("n_clusters"), py::arg("original_scale"), py::arg("figsize"),
           "Histogram of one feature in the worst samples and in the others.");
  // As with robustness, descriptions follow the order of the functions. The two shift views are
  // bound separately above because this helper takes just the builder, the performance view and
  // the distance view.
  desk::def_resilience_views(api, &resilience_build, &resilience_perf, &resilience_distance,
                             {"Bring the cached resilience diagnoser up to date and return it.",
                              "Score on the worst samples at every ratio or cluster count.",
                              "Distance of every feature between the worst samples and the others."});
  // Comes last, when the views named in the dispatcher's table have been bound on the class.
  desk::seal(api, table, {"model_diagnose"});
}
