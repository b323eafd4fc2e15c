// quib.workflow.probedesk: the single-model diagnostics facade (DiagnoseAPI). One dispatcher,
// model_diagnose, validates a request and hands it to the view of its show key; every view
// reads a cached diagnoser that is rebuilt only when its parameters change.
#include <quib/py.hpp>
#include <quib/pyclass.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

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

py::object none() { return py::none(); }

bool is_task(py::handle self, const char *task) { return quib::str_eq(self.attr("task_type"), task); }

bool truthy(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

bool dict_differs(py::handle a, py::handle b) {
  int ne = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
  if (ne < 0) throw py::error_already_set();
  return ne == 1;
}

// ---------------------------------------------------------------- cached builders

// The cached diagnoser of one kind ("accuracy", "frailzone" ...), held in `<kind>_obj` with
// the parameters it was built from in `<kind>_params`. A new one is built and fitted when none
// is held or the parameters changed. Both attributes are stored together, and only once `fit`
// has returned: a build that fails leaves the previous pair in place, and the next request
// tries again instead of reusing a diagnoser that was never fitted.
void ensure_fitted(py::object self, const std::string &kind, const char *class_name, py::dict params) {
  std::string obj_attr = kind + "_obj";
  std::string params_attr = kind + "_params";
  bool rebuild = !py::hasattr(self, obj_attr.c_str()) ||
                 (py::hasattr(self, params_attr.c_str()) && dict_differs(self.attr(params_attr.c_str()), params));
  if (!rebuild) return;
  py::dict kwargs(params.attr("copy")());
  py::object diagnoser = G(class_name)(**kwargs);
  py::dict data(self.attr("data_dict"));
  diagnoser.attr("fit")(**data);
  self.attr(obj_attr.c_str()) = diagnoser;
  self.attr(params_attr.c_str()) = params;
}

// The row indices a view works on. Pre-scored data may come without them; the view then says
// which one is missing instead of failing inside a diagnoser.
void need_rows(py::object self, const char *view, const char *which) {
  py::dict data(self.attr("data_dict"));
  if (data.contains(which) && !py::object(data[which]).is_none()) return;
  bool train = std::string(which) == "train_idx";
  quib::raise("QuibError", std::string(view) + " needs " + which + ": give the row indices of the " +
                               (train ? "training" : "test") + " rows.");
}

void need_split(py::object self, const char *view) {
  need_rows(self, view, "train_idx");
  need_rows(self, view, "test_idx");
}

void refuse_regression(py::object self, const char *view) {
  if (is_task(self, "regression")) quib::raise("QuibError", std::string(view) + " does not support regressors.");
}

py::object scaler_of(py::object self, py::object original_scale) {
  return truthy(original_scale) ? py::object(self.attr("transform_original")) : none();
}

// A parameter dictionary with its keys in the given order.
py::dict params_of(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

py::object held(py::object self, const char *kind) { return self.attr((std::string(kind) + "_obj").c_str()); }

// ---------------------------------------------------------------- tables

py::object series(py::handle values, py::handle name) { return G("pd").attr("Series")(values, "name"_a = name); }

// Named series side by side; each column keeps its own element type.
py::object side_by_side(std::initializer_list<py::object> columns) {
  py::list items;
  for (const auto &c : columns) items.append(c);
  return G("pd").attr("concat")(items, "axis"_a = 1);
}

// Columns joined into one array first, so that the frame's columns share one element type.
py::object column_frame(std::initializer_list<py::object> columns, py::list names) {
  py::object np = G("np");
  py::list blocks;
  for (const auto &c : columns) blocks.append(np.attr("asarray")(c).attr("reshape")(-1, 1));
  return G("pd").attr("DataFrame")(np.attr("hstack")(blocks), "columns"_a = names);
}

py::list listed(std::initializer_list<py::object> names) {
  py::list out;
  for (const auto &n : names) out.append(n);
  return out;
}

py::object distance_table(py::object result, py::object distance_metric) {
  py::object value = result.attr("value");
  return side_by_side({series(value["x"], py::str("Feature Name")), series(value["y"], distance_metric)});
}

py::object test_result(py::object figure, py::object data) {
  return G("TestResult")("figure"_a = figure, "data"_a = data);
}

// ---------------------------------------------------------------- construction

void api_init(py::object self, py::object pipeline) {
  py::object dataset = pipeline.attr("dataset");
  py::object estimator = pipeline.attr("estimator");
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

py::list spec(py::object value, const char *name, py::object allowed, bool required) {
  py::list s;
  s.append(value);
  s.append(name);
  s.append(allowed);
  s.append(py::bool_(required));
  return s;
}

py::list spec(py::object value, const char *name, py::object allowed, bool required, py::object members) {
  py::list s = spec(std::move(value), name, std::move(allowed), required);
  s.append(members);
  return s;
}

py::object type_of(const char *name) { return quib::builtins(name); }

// The feature names as a list; the option lists of several arguments are built from them.
py::list feature_list(py::object self) {
  py::object names = self.attr("feature_names");
  if (names.is_none()) quib::raise("QuibError", "feature_names is missing: give the names of the features.");
  return py::list(names);
}

py::object model_diagnose(py::object self, py::object show, py::object metric, py::object perturb_size,
                          py::object perturb_features, py::object perturb_method, py::object resilience_method,
                          py::object alpha, py::object n_clusters, py::object bins, py::object slice_features,
                          py::object slice_method, py::object min_samples, py::object threshold,
                          py::object use_test, py::object immu_feature, py::object show_feature,
                          py::object psi_buckets, py::object distance_metric, py::object original_scale,
                          py::object figsize) {
  py::list metric_list;
  if (is_task(self, "regression")) {
    metric_list = py::list(G("REG_METRICS"));
  } else if (is_task(self, "classification")) {
    metric_list = py::list(G("CLS_METRICS"));
  } else {
    quib::raise("QuibError", "Non-supported task type.");
  }
  py::list alpha_list;
  for (double a : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}) alpha_list.append(a);

  py::list features = feature_list(self);
  py::object target_name = self.attr("target_name");
  if (target_name.is_none()) quib::raise("QuibError", "target_name is missing: give the name of the response.");
  py::object Int = type_of("int"), Float = type_of("float"), Bool = type_of("bool");
  py::object Tuple = type_of("tuple"), List = type_of("list");

  py::dict valid;
  for (py::handle key : G("DIAGNOSE_LIST")) valid[key] = py::list();
  py::list immu_allowed = listed({py::str("None")});
  for (py::handle f : features) immu_allowed.append(f);
  py::list general;
  general.append(spec(bins, "bins", Int, false));
  general.append(spec(threshold, "threshold", Float, false));
  general.append(spec(min_samples, "min_samples", Int, false));
  general.append(spec(use_test, "use_test", Bool, false));
  general.append(spec(metric, "metric", metric_list, false));
  general.append(spec(perturb_size, "perturb_size", Float, false));
  general.append(spec(distance_metric, "distance_metric", listed({py::str("PSI"), py::str("WD1"), py::str("KS")}),
                      false));
  general.append(spec(perturb_features, "perturb_features", List, false, features));
  general.append(spec(perturb_method, "perturb_method", listed({py::str("raw"), py::str("quantile")}), false));
  general.append(spec(immu_feature, "immu_feature", immu_allowed, false));
  general.append(spec(resilience_method, "resilience_method",
                      listed({py::str("worst-sample"), py::str("hard-sample"), py::str("outer-sample"),
                              py::str("worst-cluster")}),
                      false));
  general.append(spec(n_clusters, "n_clusters", Int, false));
  general.append(spec(alpha, "alpha", Float, false));
  general.append(spec(psi_buckets, "psi_buckets", listed({py::str("uniform"), py::str("quantile")}), false));
  general.append(spec(original_scale, "original_scale", Bool, false));
  general.append(spec(figsize, "figsize", Tuple, false));
  valid["general"] = general;

  py::list residual_allowed = listed({target_name + py::str("_predict"), target_name});
  for (py::handle f : features) residual_allowed.append(f);
  valid["accuracy_residual"] = listed({spec(show_feature, "show_feature", residual_allowed, true)});
  valid["frailzone"] = listed({spec(slice_features, "slice_features", List, true, features),
                               spec(slice_method, "slice_method", listed({py::str("histogram"), py::str("tree")}),
                                    false)});
  valid["overfit"] = listed({spec(slice_features, "slice_features", List, true, features),
                             spec(metric, "metric", metric_list, false),
                             spec(slice_method, "slice_method", listed({py::str("histogram")}), false)});
  valid["reliability_marginal"] = listed({spec(show_feature, "show_feature", features, true)});
  valid["resilience_distance"] = listed({spec(alpha, "alpha", alpha_list, false)});
  for (const char *key : {"resilience_shift_density", "resilience_shift_histogram"}) {
    valid[key] = listed({spec(show_feature, "show_feature", features, true), spec(alpha, "alpha", alpha_list, false)});
  }

  G("parameter_check")(show, "show", G("DIAGNOSE_LIST"), true);
  G("render_validation")(valid["general"]);
  G("render_validation")(valid[show]);

  if (metric.is_none()) metric = py::str(is_task(self, "classification") ? "ACC" : "MSE");

  auto view = [&](const char *name) { return self.attr(name); };
  if (quib::str_eq(show, "accuracy_table")) return view("accuracy_table")();
  if (quib::str_eq(show, "accuracy_plot")) return view("accuracy_plot")("figsize"_a = figsize);
  if (quib::str_eq(show, "accuracy_residual")) {
    return view("accuracy_residual")("show_feature"_a = show_feature, "use_test"_a = use_test,
                                     "original_scale"_a = original_scale, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "frailzone")) {
    return view("frailzone")("slice_features"_a = slice_features, "method"_a = slice_method,
                             "threshold"_a = threshold, "min_samples"_a = min_samples, "bins"_a = bins,
                             "metric"_a = metric, "use_test"_a = use_test, "original_scale"_a = original_scale,
                             "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "overfit")) {
    return view("overfit")("slice_features"_a = slice_features, "method"_a = slice_method, "threshold"_a = threshold,
                           "min_samples"_a = min_samples, "bins"_a = bins, "metric"_a = metric,
                           "original_scale"_a = original_scale, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "reliability_table")) return view("reliability_table")("alpha"_a = alpha);
  if (quib::str_eq(show, "reliability_perf")) {
    return view("reliability_perf")("alpha"_a = alpha, "bins"_a = bins, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "reliability_distance")) {
    return view("reliability_distance")("alpha"_a = alpha, "threshold"_a = threshold,
                                        "distance_metric"_a = distance_metric, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "reliability_marginal")) {
    return view("reliability_marginal")("alpha"_a = alpha, "show_feature"_a = show_feature, "bins"_a = bins,
                                        "threshold"_a = threshold, "original_scale"_a = original_scale,
                                        "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "reliability_calibration")) {
    return view("reliability_calibration")("alpha"_a = alpha, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "robustness_perf")) {
    return view("robustness_perf")("perturb_features"_a = perturb_features, "perturb_method"_a = perturb_method,
                                   "perturb_size"_a = perturb_size, "metric"_a = metric, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "robustness_perf_worst")) {
    return view("robustness_perf_worst")("perturb_features"_a = perturb_features,
                                         "perturb_method"_a = perturb_method, "perturb_size"_a = perturb_size,
                                         "metric"_a = metric, "alpha"_a = alpha, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "resilience_perf")) {
    return view("resilience_perf")("immu_feature"_a = immu_feature, "resilience_method"_a = resilience_method,
                                   "metric"_a = metric, "figsize"_a = figsize);
  }
  if (quib::str_eq(show, "resilience_distance")) {
    return view("resilience_distance")("resilience_method"_a = resilience_method, "immu_feature"_a = immu_feature,
                                       "metric"_a = metric, "alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                       "psi_buckets"_a = psi_buckets, "distance_metric"_a = distance_metric,
                                       "figsize"_a = figsize);
  }
  for (const char *key : {"resilience_shift_density", "resilience_shift_histogram"}) {
    if (quib::str_eq(show, key)) {
      return view(key)("immu_feature"_a = immu_feature, "resilience_method"_a = resilience_method,
                       "metric"_a = metric, "show_feature"_a = show_feature, "alpha"_a = alpha,
                       "n_clusters"_a = n_clusters, "original_scale"_a = original_scale, "figsize"_a = figsize);
    }
  }
  return none();
}

// ---------------------------------------------------------------- accuracy

py::object accuracy_build(py::object self) {
  ensure_fitted(self, "accuracy", "Accuracy",
                params_of({{"estimator", self.attr("estimator")},
                           {"task_type", self.attr("task_type")},
                           {"random_state", self.attr("random_state")}}));
  return none();
}

py::object accuracy_table(py::object self) {
  need_split(self, "accuracy_table");
  self.attr("_accuracy")();
  py::object diag = held(self, "accuracy");
  py::object out = diag.attr("display_table")(diag.attr("get_result")());
  return G("TestResult")("data"_a = out);
}

py::object accuracy_plot(py::object self, py::object figsize) {
  refuse_regression(self, "accuracy_plot");
  need_rows(self, "accuracy_plot", "test_idx");
  self.attr("_accuracy")();
  py::object diag = held(self, "accuracy");
  py::object result = diag.attr("get_classification_plot")();
  py::object v = result.attr("value");
  py::dict out;
  out["precision_recalll"] = side_by_side({series(v["precision"], py::str("Precision")),
                                           series(v["recall"], py::str("Recall"))});
  out["roc"] = side_by_side({series(v["fpr"], py::str("FPR")), series(v["tpr"], py::str("TPR"))});
  out["confusion_matrix"] = G("pd").attr("DataFrame")(v["confusion_matrix"],
                                                      "index"_a = listed({py::str("True-0"), py::str("True-1")}),
                                                      "columns"_a = listed({py::str("Predict-0"), py::str("Predict-1")}));
  py::object fig = diag.attr("plot_classification_metrics")(result, "figsize"_a = figsize);
  return test_result(fig, out);
}

py::object accuracy_residual(py::object self, py::object show_feature, py::object use_test, py::object original_scale,
                             py::object figsize) {
  need_rows(self, "accuracy_residual", truthy(use_test) ? "test_idx" : "train_idx");
  self.attr("_accuracy")();
  py::object diag = held(self, "accuracy");
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_residual")("feature_name"_a = show_feature, "use_test"_a = use_test);
  py::object data = result.attr("value")["data"];
  py::object out = side_by_side({series(data["x"], show_feature), series(data["residual"], py::str("Residual"))});
  py::object fig = diag.attr("plot_residual")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return test_result(fig, out);
}

// ---------------------------------------------------------------- weak spots and overfitting

// Fits (or reuses) the region diagnoser of one kind, draws its marginal view and returns it with
// the region table.
py::object region_view(py::object self, const char *kind, const char *class_name, py::dict params,
                       py::object original_scale, py::object figsize) {
  need_split(self, kind);
  ensure_fitted(self, kind, class_name, params);
  py::object diag = held(self, kind);
  py::object scaler = scaler_of(self, original_scale);
  py::object marginal = diag.attr("get_marginal")();
  py::object figure = diag.attr("plot_marginal")(marginal, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object table = diag.attr("get_result")().attr("value")["data"];
  return test_result(figure, table);
}

py::dict slicing_params(py::object self, py::object slice_features, py::object method, py::object threshold,
                        py::object min_samples, py::object bins, py::object metric) {
  return params_of({{"estimator", self.attr("estimator")},
                    {"bins", bins},
                    {"threshold", threshold},
                    {"method", method},
                    {"min_samples", min_samples},
                    {"metric", metric},
                    {"slice_features", slice_features},
                    {"task_type", self.attr("task_type")}});
}

py::object frailzone(py::object self, py::object slice_features, py::object method, py::object threshold,
                     py::object min_samples, py::object bins, py::object metric, py::object use_test,
                     py::object original_scale, py::object figsize) {
  py::dict params = slicing_params(self, slice_features, method, threshold, min_samples, bins, metric);
  params["use_test"] = use_test;
  params["random_state"] = self.attr("random_state");
  return region_view(self, "frailzone", "FrailZone", params, original_scale, figsize);
}

py::object overfit(py::object self, py::object slice_features, py::object method, py::object threshold,
                   py::object min_samples, py::object bins, py::object metric, py::object original_scale,
                   py::object figsize) {
  py::dict params = slicing_params(self, slice_features, method, threshold, min_samples, bins, metric);
  params["random_state"] = self.attr("random_state");
  return region_view(self, "overfit", "OverFit", params, original_scale, figsize);
}

// ---------------------------------------------------------------- reliability

py::object reliability_build(py::object self, py::object alpha) {
  ensure_fitted(self, "reliability", "Reliability",
                params_of({{"estimator", self.attr("estimator")},
                           {"alpha", alpha},
                           {"task_type", self.attr("task_type")},
                           {"random_state", self.attr("random_state")}}));
  return none();
}

py::object reliability(py::object self, const char *view, py::object alpha) {
  need_split(self, view);
  self.attr("_reliability")("alpha"_a = alpha);
  return held(self, "reliability");
}

py::object reliability_table(py::object self, py::object alpha) {
  py::object diag = reliability(self, "reliability_table", alpha);
  py::object table = diag.attr("display_table")(diag.attr("get_result")());
  return G("TestResult")("data"_a = table);
}

py::object reliability_distance(py::object self, py::object alpha, py::object threshold, py::object distance_metric,
                                py::object figsize) {
  py::object diag = reliability(self, "reliability_distance", alpha);
  py::object result = diag.attr("get_distance")(threshold, distance_metric);
  py::object figure = diag.attr("plot_distance")(result, "figsize"_a = figsize);
  return test_result(figure, distance_table(result, distance_metric));
}

// The test rows' features and target, from the pipeline.
std::pair<py::object, py::object> test_rows(py::object self) {
  py::object rows = self.attr("pipeline").attr("get_data")("test"_a = true);
  std::vector<py::object> items;
  for (py::handle item : rows) items.push_back(py::reinterpret_borrow<py::object>(item));
  if (items.size() != 3) {
    throw py::value_error("get_data(test=True) must return the features, the target and the sample weights.");
  }
  return {items[0], items[1]};
}

// Keyword arguments that hand pre-scored probabilities of the test rows to the reliability
// diagnoser; empty when there is an estimator to ask.
py::dict prescored_proba(py::object self) {
  py::dict kwargs;
  if (self.attr("estimator").is_none()) {
    py::object d = self.attr("pipeline").attr("get_data_dict")();
    kwargs["prediction_proba"] = d["prediction_proba"][d["test_idx"]];
  }
  return kwargs;
}

py::object reliability_perf(py::object self, py::object alpha, py::object bins, py::object figsize) {
  refuse_regression(self, "reliability_perf");
  py::object diag = reliability(self, "reliability_perf", alpha);
  auto [X, y] = test_rows(self);
  py::object result = diag.attr("get_perf")(X, y, bins, **prescored_proba(self));
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  py::object v = result.attr("value");
  py::object table = column_frame({v["base_curve_x"], v["base_curve_y"]},
                                  listed({py::str("Mean Predicted Probability"), py::str("Observed Frequancy")}));
  return test_result(figure, table);
}

py::object reliability_calibration(py::object self, py::object alpha, py::object figsize) {
  refuse_regression(self, "reliability_calibration");
  py::object diag = reliability(self, "reliability_calibration", alpha);
  py::object X = test_rows(self).first;
  py::object result = diag.attr("get_calibration")(X, **prescored_proba(self));
  py::object figure = diag.attr("plot_calibration")(result, "figsize"_a = figsize);
  py::object v = result.attr("value");
  py::object table = column_frame({v["pred_initial"], v["pred_calibrated"]},
                                  listed({py::str("Original predicted Probability"),
                                            py::str("Calibrated predicted Probability")}));
  return test_result(figure, table);
}

py::object reliability_marginal(py::object self, py::object alpha, py::object show_feature, py::object bins,
                                py::object threshold, py::object original_scale, py::object figsize) {
  py::object diag = reliability(self, "reliability_marginal", alpha);
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_marginal")("slice_features"_a = listed({show_feature}), "bins"_a = bins,
                                                "threshold"_a = threshold);
  py::object figure = diag.attr("plot_marginal")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object v = result.attr("value");
  py::object table = column_frame({v["avg_x"], v["avg_width"]}, listed({show_feature, py::str("Width")}));
  return test_result(figure, table);
}

// ---------------------------------------------------------------- robustness

py::object robustness_build(py::object self, py::object perturb_features, py::object perturb_method,
                            py::object perturb_size, py::object metric) {
  if (self.attr("estimator").is_none()) {
    quib::raise("QuibError",
                "Robustness needs an estimator: it predicts perturbed test rows, which pre-scored predictions "
                "cannot provide.");
  }
  need_rows(self, "The robustness test", "test_idx");
  ensure_fitted(self, "robustness", "Robustness",
                params_of({{"estimator", self.attr("estimator")},
                           {"method", perturb_method},
                           {"noise_step", perturb_size},
                           {"proba_step", perturb_size},
                           {"metric", metric},
                           {"perturb_features", perturb_features},
                           {"task_type", self.attr("task_type")},
                           {"random_state", self.attr("random_state")}}));
  return none();
}

// Perturbation size against score, from the rows the diagnoser selected, numbered from 0.
py::object perturbation_table(py::object result, py::object metric) {
  py::object data = result.attr("value")["data"];
  py::object picked = data[listed({py::str("noise_level"), metric})].attr("values");
  py::object table = G("pd").attr("DataFrame")(picked, "columns"_a = listed({py::str("Perturbation Size"), metric}));
  return table.attr("reset_index")("drop"_a = true);
}

py::object robustness_perf(py::object self, py::object perturb_features, py::object perturb_method,
                           py::object perturb_size, py::object metric, py::object figsize) {
  self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  py::object diag = held(self, "robustness");
  py::object result = diag.attr("diagnose_perf")();
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  return test_result(figure, perturbation_table(result, metric));
}

py::object robustness_perf_worst(py::object self, py::object perturb_features, py::object perturb_method,
                                 py::object perturb_size, py::object metric, py::object alpha, py::object figsize) {
  self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  py::object diag = held(self, "robustness");
  py::object result = diag.attr("diagnose_perf_worst")("worst_ratio"_a = alpha, "xaxis"_a = "noise_level");
  py::object table = perturbation_table(result, metric);
  py::object figure = diag.attr("plot_perf_worst")(result, "figsize"_a = figsize);
  return test_result(figure, table);
}

// ---------------------------------------------------------------- resilience

py::object resilience_build(py::object self, py::object immu_feature, py::object resilience_method,
                            py::object metric) {
  if (quib::str_eq(immu_feature, "None")) immu_feature = none();
  ensure_fitted(self, "resilience", "Resilience",
                params_of({{"estimator", self.attr("estimator")},
                           {"method", resilience_method},
                           {"immu_feature", immu_feature},
                           {"metric", metric},
                           {"task_type", self.attr("task_type")},
                           {"random_state", self.attr("random_state")}}));
  return none();
}

py::object resilience(py::object self, const char *view, py::object immu_feature, py::object resilience_method,
                      py::object metric) {
  need_rows(self, view, "test_idx");
  self.attr("_resilience")("immu_feature"_a = immu_feature, "resilience_method"_a = resilience_method,
                           "metric"_a = metric);
  return held(self, "resilience");
}

py::object resilience_perf(py::object self, py::object immu_feature, py::object resilience_method, py::object metric,
                           py::object figsize) {
  py::object diag = resilience(self, "resilience_perf", immu_feature, resilience_method, metric);
  py::object result = diag.attr("get_perf")();
  py::object v = result.attr("value");
  py::object figure = diag.attr("plot_perf")(result, "figsize"_a = figsize);
  py::object table = column_frame({v["param"], v["performance"]}, listed({py::str("Worst Sample Ratio"), metric}));
  return test_result(figure, table);
}

// The curves a shift renderer drew, as one table: a single curve gives two columns; several are
// stacked with their position in a "Group" column.
py::object shift_table(py::object curves, py::object show_feature, const char *height) {
  py::list xs(curves["x"]);
  py::list ys(curves["y"]);
  if (xs.size() == 1) return column_frame({xs[0], ys[0]}, listed({show_feature, py::str(height)}));
  py::object np = G("np");
  py::list names = listed({show_feature, py::str(height), py::str("Group")});
  py::list frames;
  for (size_t i = 0; i < xs.size(); ++i) {
    py::object group = np.attr("full")(py::len(xs[i]), py::int_(i));
    frames.append(column_frame({xs[i], ys[i], group}, names));
  }
  if (frames.empty()) return G("pd").attr("DataFrame")("columns"_a = names);
  return G("pd").attr("concat")(frames).attr("reset_index")("drop"_a = true);
}

py::object resilience_shift(py::object self, const char *view, const char *renderer, const char *height,
                            py::object immu_feature, py::object resilience_method, py::object metric,
                            py::object show_feature, py::object alpha, py::object n_clusters,
                            py::object original_scale, py::object figsize) {
  py::object diag = resilience(self, view, immu_feature, resilience_method, metric);
  py::object scaler = scaler_of(self, original_scale);
  py::object result = diag.attr("get_shift")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                             "show_feature"_a = show_feature);
  py::tuple drawn(diag.attr(renderer)(result, "scaler"_a = scaler, "figsize"_a = figsize));
  return test_result(drawn[0], shift_table(drawn[1], show_feature, height));
}

py::object resilience_shift_density(py::object self, py::object immu_feature, py::object resilience_method,
                                    py::object metric, py::object show_feature, py::object alpha,
                                    py::object n_clusters, py::object original_scale, py::object figsize) {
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
  py::object result = diag.attr("get_distance")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                                "psi_buckets"_a = psi_buckets, "distance_metric"_a = distance_metric);
  py::object figure = diag.attr("plot_distance")(result, "figsize"_a = figsize);
  return test_result(figure, distance_table(result, distance_metric));
}

}  // namespace

PYBIND11_MODULE(probedesk, m) {
  quib::set_module(m);
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "quib.config", "DIAGNOSE_LIST");
  quib::import_from(m, "quib.config", "REG_METRICS");
  quib::import_from(m, "quib.config", "CLS_METRICS");
  quib::import_from(m, "quib.utils", "TestResult");
  quib::import_from(m, "quib.utils", "parameter_check");
  quib::import_from(m, "quib.utils", "render_validation");
  quib::import_from(m, "quib.utils", "safe_execute");
  for (const char *name : {"Accuracy", "OverFit", "Reliability", "Resilience", "Robustness", "FrailZone"}) {
    quib::import_from(m, "quib.diagnoser", name);
  }
  quib::import_from(m, "quib.exceptions", "QuibError");

  py::object none = py::none();
  py::object cls =
      quib::ClassBuilder(m, "DiagnoseAPI", py::tuple(), kDiagnoseApiDoc)
          .def_init(&api_init, py::arg("pipeline") = none)
          .def("model_diagnose", &model_diagnose, py::arg("show") = none, py::arg("metric") = none,
               py::arg("perturb_size") = 0.1, py::arg("perturb_features") = none, py::arg("perturb_method") = "raw",
               py::arg("resilience_method") = "worst-sample", py::arg("alpha") = 0.1, py::arg("n_clusters") = 10,
               py::arg("bins") = 10, py::arg("slice_features") = none, py::arg("slice_method") = "histogram",
               py::arg("min_samples") = 20, py::arg("threshold") = 1.1, py::arg("use_test") = false,
               py::arg("immu_feature") = none, py::arg("show_feature") = none, py::arg("psi_buckets") = "uniform",
               py::arg("distance_metric") = "PSI", py::arg("original_scale") = false,
               py::arg("figsize") = py::make_tuple(8, 6),
               "Validate a request and return the TestResult of the view of its show key.")
          .def("_accuracy", &accuracy_build, "Bring the cached accuracy diagnoser up to date.")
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
               py::arg("figsize"), "Regions where the test score falls behind the training score.")
          .def("_reliability", &reliability_build, py::arg("alpha"), "Bring the cached reliability diagnoser up to date.")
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
          .def("reliability_table", &reliability_table, py::arg("alpha"), "The reliability summary table.")
          .def("_robustness", &robustness_build, py::arg("perturb_features"), py::arg("perturb_method"),
               py::arg("perturb_size"), py::arg("metric"), "Bring the cached robustness diagnoser up to date.")
          .def("robustness_perf", &robustness_perf, py::arg("perturb_features"), py::arg("perturb_method"),
               py::arg("perturb_size"), py::arg("metric"), py::arg("figsize"),
               "Score on all test rows at every perturbation size.")
          .def("robustness_perf_worst", &robustness_perf_worst, py::arg("perturb_features"),
               py::arg("perturb_method"), py::arg("perturb_size"), py::arg("metric"), py::arg("alpha"),
               py::arg("figsize"), "Score on the worst test rows at every perturbation size.")
          .def("_resilience", &resilience_build, py::arg("immu_feature"), py::arg("resilience_method"),
               py::arg("metric"), "Bring the cached resilience diagnoser up to date.")
          .def("resilience_perf", &resilience_perf, py::arg("immu_feature"), py::arg("resilience_method"),
               py::arg("metric"), py::arg("figsize"), "Score on the worst samples at every ratio or cluster count.")
          .def("resilience_shift_density", &resilience_shift_density, py::arg("immu_feature"),
               py::arg("resilience_method"), py::arg("metric"), py::arg("show_feature"), py::arg("alpha"),
               py::arg("n_clusters"), py::arg("original_scale"), py::arg("figsize"),
               "Density of one feature in the worst samples and in the others.")
          .def("resilience_shift_histogram", &resilience_shift_histogram, py::arg("immu_feature"),
               py::arg("resilience_method"), py::arg("metric"), py::arg("show_feature"), py::arg("alpha"),
               py::arg("n_clusters"), py::arg("original_scale"), py::arg("figsize"),
               "Histogram of one feature in the worst samples and in the others.")
          .def("resilience_distance", &resilience_distance, py::arg("immu_feature"), py::arg("resilience_method"),
               py::arg("metric"), py::arg("alpha"), py::arg("n_clusters"), py::arg("psi_buckets"),
               py::arg("distance_metric"), py::arg("figsize"),
               "Distance of every feature between the worst samples and the others.")
          .finish();
  cls.attr("model_diagnose") = G("safe_execute")(cls.attr("model_diagnose"));
}
