// quib.workflow.versusdesk: CompareAPI, which compares several fitted pipelines on the
// accuracy, overfit, reliability, robustness and resilience views through one dispatcher.
// Checks, cached comparators and results follow the desk kit (desk.hpp), as every desk does.
#include <quib/args.hpp>
#include <quib/config/__init__.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/accuracy.hpp>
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

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;

const char *kCompareDoc = R"(Model comparison

Compares the fitted models of several pipelines on the same diagnostics. Every model is keyed by
its pipeline's ``name`` and keeps its own data rows; ``model_compare`` serves the views.

Parameters
----------
pipelines : list of ModelPipeline
    The pipelines to compare, each with a fitted estimator and a name of its own. The first
    pipeline supplies the task type, the feature names and types, the target name, the
    original-scale transform and the random state.
)";

// Field: what was given ("a ModelPipeline", "an empty list").
const char *kNeedsList = "CompareAPI takes a list of fitted pipelines, such as CompareAPI([first, second]), not {}.";
// The {!r} field prints the name in quotes, so a blank or odd name still shows up in the message.
const char *kDuplicateName = "Two compared pipelines are named {!r}: give every model its own name.";
// Fields: two pipelines' names and their task types.
const char *kMixedTasks = "The compared pipelines must share one task type: {!r} is for {}, {!r} for {}.";
// Fields: two pipelines' names and their feature names. Each model is scored on its own rows, by
// the first pipeline's feature names.
const char *kMixedFeatures =
    "The compared pipelines must have the same features in the same order: {!r} has {}, {!r} has {}.";
// Raised by settle when a request names no metric and the task is neither classification nor
// regression, so there is no default to fall back on.
const char *kNoTaskType = quib::messages::NO_DEFAULT_METRIC;
const char *kCoverageRegressionOnly = "reliability_coverage only support regression.";
const char *kDatasetsDiffer =
    "Compared models contain external models, and the corresponding datasets might be different";
// Raised by compare_accuracy_plot when the comparator's result carries no "data" entry.
const char *kMetricIncompatible = quib::messages::METRIC_INCOMPATIBLE;
// The placeholder that the comparison panel shows for an empty model slot.
const char *kPlaceholder = "Select Model";

// The parts of a pipeline's data dictionary that differ from model to model. compare_init stores
// each of them one level deeper, by model name, while feature names, feature types and the target
// name are stored once for all models.
const char *kPerModelKeys[] = {"x", "y", "sample_weight", "train_idx", "test_idx"};

// Copies the keys view into a real list, which can be indexed and printed like any other list of
// choices.
py::list keys_of(py::handle table) { return py::list(table.attr("keys")()); }

// ---------------------------------------------------------------- construction

void compare_init(py::object self, py::object pipelines) {
  // A single pipeline, None or an empty list is the usual slip: say what is wanted before reading
  // the first item of something that is not a list.
  const bool listed = py::isinstance<py::list>(pipelines) || py::isinstance<py::tuple>(pipelines);
  // The length is asked only once the value is known to be a list or tuple; taking it first would
  // fail with Python's own TypeError on None or a single pipeline.
  if (!listed || py::len(pipelines) == 0) {
    // A wrong type is described by its class name, so passing the integer 5 reads "not a int" and
    // passing nothing reads "not None".
    std::string given = !listed ? std::string(pipelines.is_none() ? "None" : "a " + std::string(py::str(
                                                                          py::type::of(pipelines).attr("__name__"))))
                                : std::string("an empty list");
    quib::raise("QuibError", py::str(kNeedsList).format(given));
  }
  // Each item is checked before any attribute is read from it. The label carries the position, so
  // the second item is known as "pipelines[1]".
  for (size_t i = 0; i < py::len(pipelines); ++i) {
    desk::check_pipeline(pipelines[py::int_(i)], "pipelines[" + std::to_string(i) + "]");
  }
  py::object first = pipelines[py::int_(0)];
  // The first pipeline is also compared with itself, which costs little and keeps the loop plain.
  // Since all others are measured against the first, agreement with it means agreement among them
  // all.
  for (py::handle other : pipelines) {
    py::object task = first.attr("dataset").attr("task_type"), other_task = other.attr("dataset").attr("task_type");
    if (!quib::py_eq(task, other_task)) {
      quib::raise("QuibError", py::str(kMixedTasks).format(first.attr("name"), task, other.attr("name"), other_task));
    }
    py::object names = first.attr("get_feature_names")(), other_names = other.attr("get_feature_names")();
    // Both sides are turned into lists so that the container type does not matter, only the names
    // and their order: ["a", "b"] against ["b", "a"] is refused.
    if (!quib::py_eq(py::list(names), py::list(other_names))) {
      quib::raise("QuibError", py::str(kMixedFeatures).format(first.attr("name"), names, other.attr("name"), other_names));
    }
  }
  // The caller's own list is kept, not a copy. The models and their data are gathered once,
  // further down, so a pipeline appended to that list later would appear here but not in
  // estimators or data_dicts.
  self.attr("pipelines") = pipelines;
  self.attr("dataset") = first.attr("dataset");
  self.attr("task_type") = first.attr("dataset").attr("task_type");
  self.attr("data_dict") = first.attr("get_data_dict")();
  self.attr("feature_names") = first.attr("get_feature_names")();
  self.attr("feature_types") = first.attr("get_feature_types")();
  self.attr("transform_original") = first.attr("transform_original");
  self.attr("random_state") = first.attr("dataset").attr("random_state");

  // A second pipeline of the same name would replace the first one's model and data without
  // a word; refuse it before the models' data are gathered.
  py::list names;
  for (py::handle pipeline : pipelines) {
    py::object name = pipeline.attr("name");
    if (names.contains(name)) quib::raise("QuibError", py::str(kDuplicateName).format(name));
    names.append(name);
  }

  // Both dictionaries are attached to self while still empty and filled afterwards through the
  // same references. They are filled in the order of the pipelines.
  py::dict estimators;
  py::dict data_dicts;
  // The resulting layout puts the key before the model: with pipelines named "first" and "second",
  // the rows of the second are at data_dicts["x"]["second"]. The comparators receive this whole
  // dictionary, so its shape must stay as it is.
  for (const char *key : kPerModelKeys) data_dicts[key] = py::dict();
  data_dicts["feature_names"] = first.attr("get_feature_names")();
  data_dicts["feature_types"] = first.attr("get_feature_types")();
  data_dicts["target_name"] = first.attr("get_target_name")();
  self.attr("estimators") = estimators;
  self.attr("data_dicts") = data_dicts;
  for (py::handle pipeline : pipelines) {
    py::object name = pipeline.attr("name");
    // The comparators work on what scored_model gives for the pipeline, not on the pipeline
    // itself. The same name keys the model here and its rows below, which is what ties the two
    // together.
    estimators[name] = G(quib::link::workflow::pipeline::scored_model)(pipeline);
    py::object data = pipeline.attr("get_data_dict")();
    for (const char *key : kPerModelKeys) data_dicts[key][name] = data[key];
  }
}

// ---------------------------------------------------------------- dataset check

py::object compare_pipeline_data(py::object self) {
  // Pipelines that carry the placeholder name stand for an unfilled slot, so their datasets stay
  // out of the check.
  py::list datasets;
  for (py::handle pipeline : self.attr("pipelines")) {
    if (!quib::str_eq(pipeline.attr("name"), kPlaceholder)) datasets.append(pipeline.attr("dataset"));
  }
  size_t n = datasets.size();
  // With no dataset or just one left there is no pair to compare.
  if (n < 2) return py::none();
  // The datasets' own equality decides; without one of their own it is identity.
  for (size_t i = 0; i < n; ++i) {
    // Starting at i + 1 visits each pair once: three datasets give (0,1), (0,2) and (1,2). The
    // first pair that differs ends the check.
    for (size_t j = i + 1; j < n; ++j) {
      if (!datasets[i].equal(datasets[j])) quib::raise("QuibWarning", kDatasetsDiffer);
    }
  }
  return py::none();
}

// ---------------------------------------------------------------- cached comparators

py::dict base_params(py::object self, bool with_task_type) {
  // A new dictionary is made on every call, so a builder can add its own settings without touching
  // those of another view. The estimators inside it are shared, not copied.
  py::dict params;
  params["estimators"] = self.attr("estimators");
  if (with_task_type) params["task_type"] = self.attr("task_type");
  return params;
}

// Tables of per-model rows keep the model in the first column, "Model"; every later
// column is converted to float, whatever element type the comparator handed over.
py::object floats_after_model(py::object table) {
  // Counting starts at 1 to leave the model names alone; a table holding just that column passes
  // through unchanged. The table is altered in place and also returned, so callers can chain the
  // call.
  long n = py::len(table.attr("columns"));
  py::slice all{py::none(), py::none(), py::none()};
  for (long i = 1; i < n; ++i) {
    // Columns are read and written by position, because labels taken from a comparator's axis
    // titles could coincide and a lookup by label would then reach more than one column. A value
    // that cannot be read as a number makes astype raise.
    table.attr("isetitem")(i, table.attr("iloc")[py::make_tuple(all, i)].attr("astype")("float64"));
  }
  return table;
}

// A table from one array per column: the model names, then the values.
py::object column_table(py::list arrays, py::list columns) {
  // The frame is first built under the keys 0, 1, 2 and labelled afterwards. Keyed by label, two
  // columns with the same title would collapse into one. The arrays must be equally long, and
  // there must be one label per array, or pandas raises.
  py::dict by_position;
  for (size_t i = 0; i < arrays.size(); ++i) by_position[py::int_(i)] = arrays[i];
  py::object table = G("pd").attr("DataFrame")(by_position);
  table.attr("columns") = columns;
  return floats_after_model(table);
}

// Flattens the values to one dimension and turns them into text. The last step swaps numpy's
// fixed-width strings for ordinary Python strings, so the column has the same object type as the
// names in curve_table.
py::object text_column(py::handle values) {
  return G("np").attr("asarray")(values).attr("reshape")(-1).attr("astype")("str").attr("astype")("object");
}

// Rows (model, x, y) from each model's (name, xs, ys), the rows of one model together.
py::object curve_table(py::list per_model_points, py::list columns) {
  // Builds three parallel lists with one array per model, then joins each end to end. If model A
  // has 3 points and model B has 2, the table has 5 rows, the first three named A. At least one
  // model is needed, since numpy refuses to concatenate an empty list.
  py::object np = G("np");
  py::list names, xs, ys;
  for (py::handle item : per_model_points) {
    py::tuple triple = py::reinterpret_borrow<py::tuple>(item);
    py::object x = np.attr("asarray")(triple[1]).attr("reshape")(-1);
    // The name is repeated once per x value, so the name column lines up with the points. The ys
    // must be as many as the xs, otherwise the joined columns differ in length and the frame
    // cannot be built.
    names.append(np.attr("full")(py::len(x), py::str(triple[0]), "dtype"_a = "object"));
    xs.append(x);
    ys.append(np.attr("asarray")(triple[2]).attr("reshape")(-1));
  }
  py::list arrays;
  for (py::list part : {names, xs, ys}) arrays.append(np.attr("concatenate")(part));
  return column_table(arrays, columns);
}

// The view of a comparison whose table is the comparator's own: its figure, drawn by the
// comparator's plotting operation `plot`, and the result's "data".
py::object own_table_view(py::object comparator, py::object result, const char *plot, py::object figsize) {
  // The plotting operation is looked up by name on the comparator and given the same result object
  // the table is taken from, so figure and table agree. Unlike column_table, this path does not
  // convert any column.
  py::object fig = comparator.attr(plot)(result, "figsize"_a = figsize);
  return desk::result(fig, result.attr("value")["data"]);
}

// ---------------------------------------------------------------- accuracy and overfit

py::object compare_accuracy(py::object self) {
  // The metric is not among the settings: compare_accuracy_plot names it later, in
  // diagnose_metric, so a single fitted comparator can answer for different metrics.
  return desk::fitted(self, "accuracy", G("AccuracyComp"), self.attr("data_dicts"), base_params(self, true));
}

// The comparator is fetched through the object's own _accuracy method, as the other views do with
// theirs, so a subclass that replaces the method is respected. The result is checked before
// plotting, because both the return value and the table rest on its "data" entry.
py::object compare_accuracy_plot(py::object self, py::object metric, py::object figsize) {
  py::object comparator = self.attr("_accuracy")();
  py::object result = comparator.attr("diagnose_metric")(metric);
  py::object value = result.attr("value");
  // A metric outside the task's list gives an empty comparison.
  if (!value.contains("data")) quib::raise("QuibError", kMetricIncompatible);
  py::object fig = comparator.attr("plot_metric")(result, "figsize"_a = figsize);
  return desk::result(fig, value["data"]);
}

// All five settings go into the parameters, so they belong to the fitted comparator and not to a
// later call. "method" here is how the feature is sliced; the dispatcher calls the same value
// slice_method.
py::object compare_overfit_build(py::object self, py::object slice_feature, py::object method, py::object bins,
                                 py::object min_samples, py::object metric) {
  py::dict params = base_params(self, true);
  params["slice_feature"] = slice_feature;
  params["method"] = method;
  params["bins"] = bins;
  params["min_samples"] = min_samples;
  params["metric"] = metric;
  return desk::fitted(self, "overfit", G("OverFitComp"), self.attr("data_dicts"), params);
}

// original_scale and figsize affect just the drawing, so they are kept out of the comparator's
// settings.
py::object compare_overfit(py::object self, py::object slice_feature, py::object method, py::object bins,
                           py::object min_samples, py::object metric, py::object original_scale,
                           py::object figsize) {
  py::object comparator = self.attr("_overfit")(slice_feature, method, bins, min_samples, metric);
  py::object scaler = py::none();
  // The flag is read by Python truthiness. When it is off the scaler stays None; when on, the
  // first pipeline's transform is used, which suits all models because their features were checked
  // to match.
  if (py::bool_(original_scale)) scaler = self.attr("pipelines")[py::int_(0)].attr("transform_original");
  py::object result = comparator.attr("compare")();
  py::object fig = comparator.attr("plot_overfit_comp")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object value = result.attr("value");
  // The rows come without usable headings, so the last two columns take the axis titles of the
  // result. Each row must therefore hold three values: model, x and y.
  py::object table =
      G("pd").attr("DataFrame")(value["data"], "columns"_a = desk::listed("Model", value["xlabel"], value["ylabel"]));
  return desk::result(fig, floats_after_model(table));
}

// ---------------------------------------------------------------- reliability

py::object compare_reliability_build(py::object self, py::object alpha) {
  // The random state comes from the first pipeline's dataset, so all models are treated under one
  // seed setting.
  py::dict params = base_params(self, true);
  params["alpha"] = alpha;
  params["random_state"] = self.attr("random_state");
  return desk::fitted(self, "reliability", G("ReliabilityComp"), self.attr("data_dicts"), params);
}

py::object compare_reliability_coverage(py::object self, py::object alpha, py::object figsize) {
  // The task is checked first, so a classification request fails before any comparator is built.
  if (quib::str_eq(self.attr("task_type"), "classification")) quib::raise("QuibError", kCoverageRegressionOnly);
  py::object comparator = self.attr("_reliability")("alpha"_a = alpha);
  py::object result = comparator.attr("compare_coverage")();
  py::object fig = comparator.attr("plot_coverage")(result, "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::list arrays;
  // "x" holds the model names and "coverage" one number per model, so both are flattened to the
  // same length before they become columns.
  arrays.append(text_column(value["x"]));
  arrays.append(G("np").attr("asarray")(value["coverage"]).attr("reshape")(-1));
  return desk::result(fig, column_table(arrays, desk::listed("Model", "Coverage")));
}

// Shares the _reliability builder with the coverage view, so both hand over the same settings for
// the same alpha.
py::object compare_reliability_bandwidth(py::object self, py::object alpha, py::object figsize) {
  py::object comparator = self.attr("_reliability")("alpha"_a = alpha);
  return own_table_view(comparator, comparator.attr("compare_bandwidth")(), "plot_bandwidth", figsize);
}

// The three values of pipeline.get_data, as the interpreter unpacks them.
using desk::three_values;

py::object compare_reliability_perf(py::object self, py::object alpha, py::object bins, py::object target,
                                    py::object figsize) {
  py::object comparator = self.attr("_reliability")("alpha"_a = alpha);
  // Every model is judged on the first pipeline's test rows.
  py::tuple test = three_values(self.attr("pipelines")[py::int_(0)].attr("get_data")("test"_a = true));
  // Only the first two of the three unpacked values are passed on. bins and target belong to this
  // call, not to the comparator, whose sole setting of its own is alpha.
  py::object result = comparator.attr("compare_perf")(test[0], test[1], "bins"_a = bins, "target"_a = target);
  py::object fig = comparator.attr("plot_perf")(result, "figsize"_a = figsize);
  py::list points;
  // "output" maps each model name to a result object, whose value holds the two halves of its
  // curve. They are regrouped as (name, xs, ys), the form curve_table expects.
  for (py::handle item : result.attr("value")["output"].attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    py::object curve = kv[1].attr("value");
    points.append(py::make_tuple(kv[0], curve["base_curve_x"], curve["base_curve_y"]));
  }
  py::list columns = desk::listed("Model", "Mean Predicted Probability", "Observed Frequancy");
  return desk::result(fig, curve_table(points, columns));
}

// ---------------------------------------------------------------- robustness

py::object compare_robustness_build(py::object self, py::object perturb_features, py::object perturb_method,
                                    py::object perturb_size, py::object metric) {
  py::dict params = base_params(self, true);
  params["method"] = perturb_method;
  // One step serves the noise of numerical features and the flip probability of categorical ones.
  params["noise_step"] = perturb_size;
  // A perturb_size of 0.1 thus gives a noise step of 0.1 and a probability step of 0.1; the two
  // cannot be set apart from this view.
  params["proba_step"] = perturb_size;
  params["metric"] = metric;
  params["perturb_features"] = perturb_features;
  params["random_state"] = self.attr("random_state");
  return desk::fitted(self, "robustness", G("RobustnessComp"), self.attr("data_dicts"), params);
}

py::object compare_robustness_perf(py::object self, py::object perturb_features, py::object perturb_method,
                                   py::object perturb_size, py::object metric, py::object figsize) {
  // The settings are passed by position, so their order must match the parameters of
  // compare_robustness_build. Swapping two of them there would go unnoticed here.
  py::object comparator = self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  return own_table_view(comparator, comparator.attr("compare_perf")(), "plot_perf", figsize);
}

// alpha is the share of worst samples and is passed on as worst_ratio in the call itself. It is
// not one of the comparator's settings, so changing it does not change what the comparator is
// built from.
py::object compare_robustness_perf_worst(py::object self, py::object perturb_features, py::object perturb_method,
                                         py::object perturb_size, py::object metric, py::object alpha,
                                         py::object figsize) {
  quib::args::worst_fraction(alpha, "alpha");  // before the comparator is built
  py::object comparator = self.attr("_robustness")(perturb_features, perturb_method, perturb_size, metric);
  py::object result = comparator.attr("compare_perf_worst")("worst_ratio"_a = alpha, "xaxis"_a = "noise_level");
  return own_table_view(comparator, result, "plot_perf_worst", figsize);
}

// ---------------------------------------------------------------- resilience

py::object compare_resilience_build(py::object self, py::object immu_feature, py::object resilience_method,
                                    py::object metric) {
  // The text "None" and the real None mean the same choice. Turning one into the other before the
  // parameters are filled gives both spellings identical settings.
  if (quib::str_eq(immu_feature, "None")) immu_feature = py::none();
  // This comparator is built without a task_type entry, unlike those of the other views.
  py::dict params = base_params(self, false);
  params["method"] = resilience_method;
  params["immu_feature"] = immu_feature;
  params["metric"] = metric;
  params["random_state"] = self.attr("random_state");
  return desk::fitted(self, "resilience", G("ResilienceComp"), self.attr("data_dicts"), params);
}

py::object compare_resilience_perf(py::object self, py::object immu_feature, py::object resilience_method,
                                   py::object metric, py::object figsize) {
  py::object comparator = self.attr("_resilience")("immu_feature"_a = immu_feature,
                                                   "resilience_method"_a = resilience_method, "metric"_a = metric);
  py::object result = comparator.attr("compare_perf")();
  py::object fig = comparator.attr("plot_perf")(result, "figsize"_a = figsize);
  py::object value = result.attr("value");
  // All models share one list of x values, so it is repeated for each of them in the table. With 4
  // values and 2 models the table has 8 rows, and every model must supply exactly 4 scores.
  py::object param = value["param"];
  py::list points;
  for (py::handle item : value["performance"].attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    points.append(py::make_tuple(kv[0], param, kv[1]));
  }
  return desk::result(fig, curve_table(points, desk::listed("Model", value["x_label"], value["y_label"])));
}

// The first three settings shape the comparator, while alpha, n_clusters, psi_buckets and
// distance_metric go to compare_distance. Different distances can therefore be asked of a
// comparator with the same settings.
py::object compare_resilience_distance(py::object self, py::object immu_feature, py::object resilience_method,
                                       py::object metric, py::object alpha, py::object n_clusters,
                                       py::object psi_buckets, py::object distance_metric, py::object figsize) {
  py::object comparator = self.attr("_resilience")("immu_feature"_a = immu_feature,
                                                   "resilience_method"_a = resilience_method, "metric"_a = metric);
  py::object result = comparator.attr("compare_distance")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                                          "psi_buckets"_a = psi_buckets,
                                                          "distance_metric"_a = distance_metric);
  return own_table_view(comparator, result, "plot_distance", figsize);
}

// ---------------------------------------------------------------- dispatcher

py::object metric_list(py::handle self) {
  // Any task other than regression is offered the classification metrics. An unknown task is
  // caught in settle, but just when no metric was given.
  return keys_of(desk::is_task(self, "regression") ? G("REG_METRICS") : G("CLS_METRICS"));
}

// Read from the instance when a request is checked, because the allowed names depend on the
// pipelines that were compared.
py::object feature_list(py::handle self) { return self.attr("feature_names"); }

// The checks, then the task's default metric.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  // Validation comes first, so the default is filled into a request that has already passed. The
  // request is changed in place. With metric left as None, a classification task gets "AUC" and a
  // regression task "MSE"; a metric the caller named is left as it is.
  table.validate(self, request);
  if (py::object(request["metric"]).is_none()) {
    if (desk::is_task(self, "classification")) {
      request["metric"] = py::str("AUC");
    } else if (desk::is_task(self, "regression")) {
      request["metric"] = py::str("MSE");
    } else {
      quib::raise("QuibError", kNoTaskType);
    }
  }
}

// Declares what model_compare accepts. Each kind or kind_in call applies to the argument named
// just before it, so the order of the chain matters. kind_in limits a check to the listed views:
// slice_feature, for example, is held to the feature names for overfit alone.
std::shared_ptr<desk::Table> dispatcher() {
  namespace args = quib::args;
  auto t = std::make_shared<desk::Table>("model_compare", "COMPARE_LIST",
                                         "Validate a comparison request and run the view named by show.");
  t->features(feature_list)
      .takes("metric", py::none()).kind(args::one_of, metric_list)
      .common("perturb_features")
      .common("perturb_method")
      .common("resilience_method")
      .common("psi_buckets")
      .common("immu_feature")
      .takes("slice_feature", py::none()).kind_in({"overfit"}, args::one_of, feature_list, true)
      .common("perturb_size")
      .common("distance_metric")
      .takes("min_samples", py::int_(20)).kind(args::positive_int())
      .common("alpha")
      .kind_in({"resilience_distance"}, args::one_of(desk::alpha_choices()))
      .common("n_clusters")
      .takes("bins", py::int_(20)).kind(args::positive_int())
      .takes("slice_method", py::str("histogram")).kind_in({"overfit"}, args::one_of(desk::listed("histogram")))
      .common("original_scale")
      .common("figsize");
  // Each key is also the name of a method bound on the class below, so renaming a view means
  // changing both places.
  for (const char *key : {"accuracy_plot", "robustness_perf", "robustness_perf_worst", "reliability_perf",
                          "reliability_coverage", "reliability_bandwidth", "resilience_perf", "resilience_distance"}) {
    t->show(key);
  }
  // The overfit method calls its parameter "method", while the request calls the value
  // slice_method. This pair links the two; without it the names would not meet.
  t->show("overfit", {{"method", "slice_method"}});
  return t;
}

}  // namespace

// Code above fetches Python objects by name through G, such as G("pd") or G("OverFitComp"). The
// names are set up here, so a helper that needs a new one also needs an import in this block.
PYBIND11_MODULE(versusdesk, m) {
  quib::set_module(m);
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "np", "numpy");
  desk::bind(m);
  quib::import_from(m, quib::link::config::COMPARE_LIST);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  quib::import_from(m, quib::link::diagnoser::accuracy::AccuracyComp);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);
  quib::import_from(m, quib::link::diagnoser::reliability::ReliabilityComp);
  quib::import_from(m, quib::link::diagnoser::robustness::RobustnessComp);
  quib::import_from(m, quib::link::diagnoser::resilience::ResilienceComp);
  quib::import_from(m, quib::link::diagnoser::overfit::OverFitComp);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  py::object figsize = py::make_tuple(8, 6);
  quib::ClassBuilder api(m, "CompareAPI", py::tuple(), kCompareDoc);
  // The None default lets a bare CompareAPI() reach compare_init, which answers with its own
  // message about the expected list instead of Python's complaint about a missing argument.
  api.def_init(&compare_init, py::arg("pipelines") = none)
      .def("compare_pipeline_data", &compare_pipeline_data,
           "Warn when the compared models were not fitted on one dataset.");
  // The table is kept by reference because seal needs it once the views are defined.
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  // The argument names are part of the contract: views call the builders by keyword in places, as
  // with alpha, and the dispatcher's overfit mapping refers to "method". The dispatcher declares
  // no target, so the default "original" of reliability_perf stands unless the method is called
  // directly.
  api.def("_accuracy", &compare_accuracy, "Keep an accuracy comparator fitted on every model; returns it.")
      .def("accuracy_plot", &compare_accuracy_plot, py::arg("metric"), py::arg("figsize"),
           "Compare the models' train and test scores on one metric.")
      .def("_overfit", &compare_overfit_build, py::arg("slice_feature"), py::arg("method"), py::arg("bins"),
           py::arg("min_samples"), py::arg("metric"),
           "Keep an overfit comparator fitted for these settings; returns it.")
      .def("overfit", &compare_overfit, py::arg("slice_feature"), py::arg("method"), py::arg("bins"),
           py::arg("min_samples"), py::arg("metric"), py::arg("original_scale"), py::arg("figsize"),
           "Compare the models' test-minus-train gap along one feature.")
      .def("_reliability", &compare_reliability_build, py::arg("alpha"),
           "Keep a reliability comparator fitted for this level; returns it.")
      .def("reliability_coverage", &compare_reliability_coverage, py::arg("alpha"), py::arg("figsize"),
           "Compare the coverage of the models' prediction intervals (regression).")
      .def("reliability_bandwidth", &compare_reliability_bandwidth, py::arg("alpha"), py::arg("figsize"),
           "Compare the bandwidth of the models' prediction intervals.")
      .def("reliability_perf", &compare_reliability_perf, py::arg("alpha"), py::arg("bins") = 20,
           py::arg("target") = "original", py::arg("figsize") = figsize,
           "Compare the models' reliability curves on the first pipeline's test rows.");
  // The three functions and the three descriptions run in the same order: builder, scores,
  // distance.
  desk::def_resilience_views(api, &compare_resilience_build, &compare_resilience_perf, &compare_resilience_distance,
                             {"Keep a resilience comparator fitted for these settings; returns it.",
                              "Compare the models' scores on their worst test samples.",
                              "Compare how far each model's worst samples lie from the rest, feature by feature."});
  // Again builder first, then the view on all rows, then the one on the worst rows, with the
  // descriptions in matching order.
  desk::def_robustness_views(api, &compare_robustness_build, &compare_robustness_perf, &compare_robustness_perf_worst,
                             {"Keep a robustness comparator fitted for these settings; returns it.",
                              "Compare the models' scores on all test rows under growing perturbation.",
                              "Compare the models' scores on the worst test rows under growing perturbation."});
  desk::seal(api, table, {"compare_pipeline_data", "model_compare"});
}
