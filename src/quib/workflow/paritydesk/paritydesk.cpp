// quib.workflow.paritydesk.paritydesk: the fairness API of one model (FairnessAPI). It builds one
// fairness engine for one pipeline, registers reference/protected group pairs and the favourable
// outcome on it, and answers model_fairness requests: the metric of every pair, the metric inside
// the segments of one feature, a sweep of the decision threshold, a search over coarser binnings
// of chosen features, and the distance between the groups' feature distributions.
//
// Layers: a desk. The engine (quib.diagnoser.fairness) computes the metrics and draws their
// tables and charts; the threshold sweep and the rebinning search run below the desk
// (quib.diagnoser.paritysearch); the desk keeps dispatch, settle and the views.
//
// Caches, all under the desk kit's cache rule: each view keeps its argument dictionary beside its
// output, stored together once the work they guard has succeeded, so a failed request is redone
// in full by its retry. The segmented output is kept until its arguments change, or the registered
// pairs and the favourable setting it was computed with; the metrics, threshold and rebinning views
// make their output on every request and redo only their group set-up when their arguments change.
// Group lists are registered all or none, and a pair that is already registered is left as it is,
// so repeating a request never fails on its own groups. The variable-importance table `vi` is
// computed when it is first read (only the data comparison shows it) and then kept.
//
// The views' shared helpers, the threshold sweep and the rebinning are parts in paritydesk/.
#include <quib/args.hpp>
#include <quib/bucketing.hpp>
#include <quib/config/__init__.hpp>
#include <quib/config/knobsheet.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/fairness.hpp>
#include <quib/diagnoser/paritysearch.hpp>
#include <quib/exceptions.hpp>
#include <quib/explainer/pfi.hpp>
#include <quib/messages.hpp>
#include <quib/metrics.hpp>
#include <quib/models/_registry.hpp>
#include <quib/kit/paritykit.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/workflow/insightdesk.hpp>
#include <quib/workflow/pipeline.hpp>

#include "paritydesk/rebinning.hpp"
#include "paritydesk/thresholding.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
const char *kFairnessApiDoc = R"(Fairness of one model between groups of rows.

Built on a pipeline (a dataset with a fitted estimator): a fairness engine is fitted on the
pipeline's rows. The model's feature importance (``vi``) is computed when it is first read (the
data comparison shows it) and kept from then on. Reference/protected group
pairs and the favourable outcome are registered on the engine; ``model_fairness(show=...)`` serves
the metrics, segmented, thresholding, binning and data_comparing views and always returns a
``TestResult``.

Parameters
----------
pipeline : ModelPipeline
    Read once, at construction: its estimator, feature names and types, target name, dataset
    metadata, data and target transformer.
highcode_mode : bool, default False
    Stored.
original_scale : bool, default False
    Fit the engine on the dataset's table in its own units instead of the model's input.
)";

const char *kNotSupportedMetric = "Not supported metric.";
const char *kNoThresholding = "Thresholding is not support for regression tasks.";
// Fields: the rows of the table, the rows analysed.
const char *kScaleRows =
    "original_scale needs the dataset's table to hold the analysed rows in their order: it has {} rows, the "
    "analysis {}.";
const char *kScaleLabels =
    "original_scale needs the dataset's table labelled 0 to n-1, in the order of the analysed rows.";
// The most thresholds a sweep scores: each is one scoring call on every row.
constexpr long long kThresholdsMost = 10000;

// ---------------------------------------------------------------- construction

// Runs `work` with whatever the importance sources print or display held back: inside a hidden
// output area (what a notebook shows) and with the standard streams captured (what a console
// shows). A failure of `work` reaches the caller: the output area is left as if nothing had
// happened, so that it cannot report the failure handled.
template <class Work>
py::object muted(Work &&work) {
  py::object contextlib = py::module_::import("contextlib");
  py::object io = py::module_::import("io");
  std::vector<py::object> contexts{G("widgets").attr("Output")(),
                                   contextlib.attr("redirect_stdout")(io.attr("StringIO")()),
                                   contextlib.attr("redirect_stderr")(io.attr("StringIO")())};
  for (auto &c : contexts) c.attr("__enter__")();
  auto leave = [&] {
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) it->attr("__exit__")(none(), none(), none());
  };
  try {
    py::object out = work();
    leave();
    return out;
  } catch (...) {
    leave();
    throw;
  }
}

// The importance's feature names as the data set writes them: a model fitted on bare arrays names
// its features X0, X1 ... by column position, which the data comparison could not find.
py::object data_set_names(py::object pipeline, py::object names) {
  py::list features(pipeline.attr("get_feature_names")());
  py::list out;
  for (py::handle name : names) {
    std::string t = py::str(name);
    bool positional = t.size() > 1 && t.size() < 10 && t[0] == 'X' && t.find_first_not_of("0123456789", 1) == std::string::npos;
    if (!features.contains(name) && positional) {
      const size_t at = std::stoul(t.substr(1));
      if (at < features.size()) {
        out.append(features[at]);
        continue;
      }
    }
    out.append(name);
  }
  return out;
}

// The variable-importance table: the model's own importance for the interpretable models that
// carry one, else permutation importance on the training rows. It costs a pass of the model per
// feature over the training rows, which only the data comparison needs: the class reads it as a
// cached property, computed on first use and kept in the instance once it is made (a failure
// keeps nothing, and the next read tries again).
py::object importance_table(py::object self) {
  py::object pipeline = self.attr("pipeline");
  py::object value = muted([&] {
    py::list own;
    for (py::handle key : G("model_name_items")) {
      if (!quib::str_eq(key, "figs") && !quib::str_eq(key, "tree")) own.append(key);
    }
    py::object key = G("get_model_name")(pipeline.attr("estimator"));
    if (own.contains(key)) {
      py::object api = G("InterpretAPI")("pipeline"_a = pipeline);
      return py::object(api.attr("unp").attr("get_fi")().attr("value"));
    }
    py::object names = pipeline.attr("get_feature_names")();
    py::tuple train = desk::three_values(pipeline.attr("get_data")("train"_a = true));
    // The model as the fairness engine reads it: handed the rows it was fitted on, scored on the codes.
    py::object pfi = G("PFI")(self.attr("estimator"), "feature_names"_a = names, "n_repeats"_a = 1);
    pfi.attr("fit")(train[0], train[1]);
    return py::object(pfi.attr("pfi")().attr("value"));
  });
  return desk::side_by_side(desk::series(data_set_names(pipeline, value["feature_names"]), py::str("Feature Name")),
                            desk::series(value["importance"], py::str("Importance")));
}

void api_init(py::object self, py::object pipeline, py::object highcode_mode, py::object original_scale) {
  desk::check_pipeline(pipeline, "pipeline");
  py::object model = G(quib::link::workflow::pipeline::scored_model)(pipeline);
  args::check(args::flag(), original_scale, "original_scale", true);
  self.attr("metrics_list") = kit::metric_keys({"AIR", "SMD", "Precision", "NPV", "Recall", "TNR"});
  self.attr("metrics_list_relate_threshold") = kit::metric_keys({"AIR", "FPR", "FNR", "TNR", "NPV", "Precision", "Recall"});
  self.attr("pipeline") = pipeline;
  self.attr("highcode_mode") = highcode_mode;
  self.attr("estimator") = model;
  self.attr("feature_names") = pipeline.attr("get_feature_names")();
  self.attr("feature_types") = pipeline.attr("get_feature_types")();
  self.attr("target_name") = pipeline.attr("get_target_name")();
  py::object dataset = pipeline.attr("dataset");
  self.attr("meta_info") = dataset.attr("meta_info");
  self.attr("original_scale") = original_scale;
  py::tuple rows = desk::three_values(pipeline.attr("get_removed_data")());
  py::object x = rows[0], y = rows[1];
  py::object fairness = G("Fairness")(self.attr("estimator"), self.attr("feature_names"), self.attr("target_name"),
                                      self.attr("meta_info"), dataset.attr("yt"));
  self.attr("fairness") = fairness;
  // The engine predicts the data set's kept rows: a refusal of one names it as the user's table does.
  py::object on_rows = G(quib::link::workflow::pipeline::on_table_rows);
  if (py::bool_(original_scale)) {
    // The engine places its predictions beside the table row by row label: the table must hold
    // the analysed rows, in their order, labelled as the predictions are.
    py::object frame = pd().attr("DataFrame")(dataset.attr("data"), "columns"_a = dataset.attr("columns"));
    const py::ssize_t n = py::len(x), m = py::len(frame);
    if (n != m) refuse(kScaleRows, {py::int_(m), py::int_(n)});
    py::object labels = frame.attr("index");
    if (!py::bool_(labels.attr("equals")(pd().attr("RangeIndex")(n)))) quib::raise("QuibError", kScaleLabels);
    on_rows(pipeline, "kept", fairness.attr("fit"), x, y, "ori_x"_a = frame);
  } else {
    on_rows(pipeline, "kept", fairness.attr("fit"), x, y);
  }
  self.attr("binning_result") = none();
  self.attr("binning_dict") = py::dict();
  self.attr("init_result") = none();
  self.attr("favorable_threshold") = none();
  self.attr("favorable_class") = none();
  self.attr("metric_dict") = kit::engine_names(kit::kEngineMetrics);
  self.attr("display_metric") = kit::column_names(kit::kDisplayOrder);
}

// ---------------------------------------------------------------- dispatcher

py::object task_metrics(py::handle self) {
  bool regression = quib::str_eq(self.attr("pipeline").attr("dataset").attr("task_type"), "regression");
  return py::list(regression ? G("REG_METRICS") : G("CLS_METRICS"));
}

py::object dataset_columns(py::handle self) { return py::list(self.attr("pipeline").attr("dataset").attr("columns")); }

py::object segment_candidates(py::handle self) {
  py::object dataset = self.attr("pipeline").attr("dataset");
  py::list out;  // a new list: the dataset's own stays as it is
  for (py::handle f : dataset.attr("feature_names")) out.append(f);
  out.append(dataset.attr("target_name"));
  return out;
}

// A distance name as the distance companion spells it ("psi" is "PSI"); None is the first of them.
py::object distance_name(py::object name) {
  if (name.is_none()) return py::str("PSI");
  if (py::isinstance<py::str>(name)) {
    py::object upper = name.attr("upper")();
    if (desk::distance_metrics().contains(upper)) return upper;
  }
  return name;
}

// The checks, the task's default performance metric, then the refusals of the request as a whole.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  table.validate(self, request);
  kit::check_request(self, request);
  // A grid far beyond the rows' distinct decisions would only cost memory and time.
  args::check(args::int_between(2, kThresholdsMost), request["thresholding_bins"], "thresholding_bins");
  if (py::object(request["performance_metric"]).is_none()) {
    request["performance_metric"] = task_metrics(self)[py::int_(0)];
  }
  if (!py::list(self.attr("metrics_list")).contains(request["metric"])) quib::raise("QuibError", kNotSupportedMetric);
  if (quib::str_eq(request["show"], "thresholding") && py::bool_(G("is_regressor")(self.attr("estimator")))) {
    quib::raise("QuibError", kNoThresholding);
  }
}

std::shared_ptr<desk::Table> dispatcher() {
  auto t = std::make_shared<desk::Table>(
      "model_fairness", "FAIRNESS_LIST",
      "Validate a request and return the TestResult of the view of its show key.");
  t->features([](py::handle self) -> py::object { return self.attr("pipeline").attr("dataset").attr("feature_names"); })
      .takes("metric", py::str("AIR")).kind(args::one_of(kit::metric_keys(kit::kEngineMetrics)));
  kit::takes(*t, "favorable_class", py::int_(1));
  t->takes("segment_feature", none()).kind_in({"segmented"}, args::one_of, segment_candidates, true);
  kit::takes(*t, "group_category", none(), dataset_columns);
  t->takes("reference_group", none()).takes("protected_group", none());
  kit::takes(*t, "favorable_threshold", py::float_(0.5));
  kit::takes(*t, "metric_threshold", none());
  t->takes("thresholding_bins", py::int_(20)).kind(args::int_at_least(2));
  kit::takes(*t, "segment_bins", py::int_(5));
  t->takes("performance_metric", none()).kind(args::one_of, task_metrics)
      .takes("distance_metric", none()).kind(args::one_of(desk::distance_metrics()))
      .takes("weighted", none())
      .takes("binning_dict", none())
      .takes("binning_highlight", none()).kind(args::int_at_least(0))
      .takes("binning_original", py::bool_(false)).kind(args::flag())
      .common("original_scale")
      .takes("figsize", none()).kind(args::size());
  t->show("metrics").show("segmented");
  t->show("thresholding", {{"fairness_metric", "metric"}});
  t->show("binning",
          {{"fairness_metric", "metric"}, {"highlight", "binning_highlight"}, {"show_original", "binning_original"}});
  t->show("data_comparing");
  return t;
}

// ---------------------------------------------------------------- groups and favourable outcome

py::list registries(py::handle self) { return desk::listed(engine(self)); }

void set_groups(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                py::object weighted) {
  kit::register_request(self, registries, group_category, reference_group, protected_group, weighted);
  if (py::len(engine(self).attr("reference_groups")) == 0) quib::raise("QuibError", quib::messages::NO_GROUP_SELECTED);
}

// ---------------------------------------------------------------- metrics, segmented, data comparing

py::object metrics(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                   py::object metric, py::object favorable_class, py::object favorable_threshold, py::object weighted,
                   py::object metric_threshold, py::object figsize) {
  py::dict params = view_params(self, group_category, reference_group, protected_group,
                                {{"metric", metric}, {"favorable_class", favorable_class},
                                 {"favorable_threshold", favorable_threshold}, {"weighted", weighted}});
  py::object fairness = engine(self);
  py::object output = desk::renewed(self, "metrics_output", "metrics_params", params, set_up(self, params), [&] {
    return fairness.attr("metrics_calculation")("metric"_a = self.attr("metric_dict")[metric],
                                                "favorable_class"_a = self.attr("favorable_class"),
                                                "favorable_threshold"_a = favorable_threshold);
  });
  py::object line = kit::threshold_line(metric, self.attr("favorable_class"), metric_threshold);
  py::object fig =
      fairness.attr("plot_metrics")(output, "metric_name"_a = metric, "metric_threshold"_a = line, "figsize"_a = figsize);
  py::object table = fairness.attr("metrics_table")(output, "metric_name"_a = metric);
  return desk::result(fig, reindexed(table));
}

// What a segmented output was computed on besides its arguments: the registered pairs and the
// stored favourable setting.
py::tuple computed_on(py::handle self) {
  py::object fairness = engine(self);
  return py::make_tuple(py::tuple(fairness.attr("group_categories")), py::tuple(fairness.attr("reference_groups")),
                        py::tuple(fairness.attr("protected_groups")), self.attr("favorable_class"),
                        self.attr("favorable_threshold"));
}

py::object segmented(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                     py::object segment_feature, py::object metric, py::object favorable_class,
                     py::object favorable_threshold, py::object segment_bins, py::object weighted,
                     py::object metric_threshold, py::object figsize) {
  py::dict params = view_params(self, group_category, reference_group, protected_group,
                                {{"segment_feature", segment_feature}, {"metric", metric},
                                 {"favorable_class", favorable_class}, {"favorable_threshold", favorable_threshold},
                                 {"segment_bins", segment_bins}, {"weighted", weighted}});
  // The output is also made again once the pairs or the favourable setting changed since.
  const bool moved =
      py::hasattr(self, "_segmented_on") && py::object(self.attr("_segmented_on")).not_equal(computed_on(self));
  py::object fairness = engine(self);
  py::object output = desk::kept(self, "segmented_output", "segmented_params", params, [&] {
    set_up(self, params)();
    // The ordering of the segments belongs to the output: a failure after the segments were
    // made puts the previous one back.
    py::object previous = py::hasattr(self, "sort_method") ? py::object(self.attr("sort_method")) : py::object();
    try {
      py::object segments =
          self.attr("_get_segments")("segment_feature"_a = segment_feature, "segment_bins"_a = segment_bins);
      py::object made = fairness.attr("metrics_calculation")(
          "metric"_a = self.attr("metric_dict")[metric], "favorable_class"_a = self.attr("favorable_class"),
          "favorable_threshold"_a = self.attr("favorable_threshold"), "segment"_a = segments);
      self.attr("_segmented_on") = computed_on(self);
      return made;
    } catch (...) {
      if (previous) {
        self.attr("sort_method") = previous;
      } else if (py::hasattr(self, "sort_method")) {
        py::delattr(self, "sort_method");
      }
      throw;
    }
  }, moved);
  py::object line = kit::threshold_line(metric, self.attr("favorable_class"), metric_threshold);
  py::object fig =
      fairness.attr("plot_segmented_metrics")(output, "metric_name"_a = metric, "metric_threshold"_a = line,
                                              "sort_method"_a = self.attr("sort_method"), "figsize"_a = figsize);
  py::object table = fairness.attr("segmented_metrics_table")(output, "metric_name"_a = metric,
                                                              "sort_method"_a = self.attr("sort_method"));
  return desk::result(fig, reindexed(table));
}

// The data comparison as a table: a row per pair and feature (the pairs the chart draws, those not
// given by weights, named as the group table names them), the feature's distance between the two
// groups and its variable importance.
py::object comparison_table(py::handle self, py::handle result) {
  py::object fairness = engine(self);
  py::object value = result["value"];
  py::object pairs = fairness.attr("get_group_df")();
  py::list positions;
  for (long i : quib::paritykit::unweighted_pairs(fairness)) positions.append(i);
  py::object drawn = pairs.attr("iloc")[positions];
  py::list names, distances;
  for (py::handle entry : value["distance_value"]) {
    names.attr("extend")(entry[py::int_(0)]);
    distances.attr("extend")(entry[py::int_(1)]);
  }
  // Each drawn pair's row once per feature, then the features' distances and importances.
  const py::ssize_t per_pair = py::len(drawn) == 0 ? 0 : py::ssize_t(names.size()) / py::len(drawn);
  py::object table = drawn.attr("loc")[drawn.attr("index").attr("repeat")(per_pair)].attr("reset_index")("drop"_a = true);
  py::object vi = value["vi"];
  py::object importance = pd().attr("Series")(vi["Importance"].attr("to_numpy")(), "index"_a = vi["Feature Name"]);
  py::dict columns;
  columns["Feature Name"] = names;
  columns[value["distance_title"]] = distances;
  columns["Importance"] = pd().attr("Series")(names).attr("map")(importance).attr("to_numpy")();
  // Added at once: a column set item by item from native code reads to pandas as a chained assignment.
  return table.attr("assign")(**columns);
}

py::object data_comparing(py::object self, py::object group_category, py::object reference_group,
                          py::object protected_group, py::object distance_metric, py::object favorable_class,
                          py::object favorable_threshold, py::object weighted, py::object figsize) {
  set_up(self, view_params(self, group_category, reference_group, protected_group,
                           {{"favorable_class", favorable_class}, {"favorable_threshold", favorable_threshold},
                            {"weighted", weighted}}))();
  py::object fairness = engine(self);
  py::object result = fairness.attr("prediction_distance")("metric_name"_a = distance_name(distance_metric),
                                                            "favorable_class"_a = self.attr("favorable_class"));
  result["value"]["vi"] = self.attr("vi");
  py::object fig = fairness.attr("plot_marginal_distance")("result"_a = result, "figsize"_a = figsize);
  return desk::result(fig, comparison_table(self, result));
}

// ---------------------------------------------------------------- segments

// The engine's segments of one feature: its segment rule, shared with the model comparison.
py::object get_segments(py::object self, py::object segment_feature, py::object segment_bins) {
  py::object column = engine(self).attr("df")[segment_feature];
  const bool categorical = quib::str_eq(py::dict(self.attr("meta_info"))[segment_feature], "categorical");
  // In the model's units a category is a code: the segments are shown by the data set's categories.
  py::object labels = py::bool_(self.attr("original_scale")) ? none() : self.attr("pipeline").attr("transform_original");
  py::tuple made = G("_segment_table")(column, segment_feature, categorical, segment_bins, labels);
  self.attr("sort_method") = made[1];
  return made[0];
}

}  // namespace

PYBIND11_MODULE(paritydesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_as(m, "widgets", "ipywidgets");
  quib::import_from(m, "itertools", "product");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.preprocessing", "OrdinalEncoder");
  quib::import_from(m, quib::link::explainer::pfi::PFI);
  quib::import_from(m, quib::link::models::_registry::get_model_name);
  quib::import_from(m, quib::link::diagnoser::fairness::Fairness);
  quib::import_from(m, quib::link::workflow::pipeline::on_table_rows);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);
  quib::import_from(m, quib::link::diagnoser::fairness::_segment_table);
  quib::import_from(m, quib::link::diagnoser::paritysearch::threshold_sweep);
  quib::import_from(m, quib::link::diagnoser::paritysearch::check_settings);
  quib::import_from(m, quib::link::diagnoser::paritysearch::bin_counts);
  quib::import_from(m, quib::link::diagnoser::paritysearch::rebinning_search);
  quib::import_from(m, quib::link::metrics::get_scoring_metric);
  quib::import_from(m, quib::link::bucketing::Bucketing);
  quib::import_from(m, quib::link::config::FAIRNESS_LIST);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  quib::import_from(m, quib::link::config::knobsheet::model_name_items);
  desk::bind(m);
  quib::import_from(m, quib::link::utils::render_validation);
  quib::import_from(m, quib::link::workflow::insightdesk::InterpretAPI);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  auto a = [](const char *name) { return py::arg(name); };
  quib::ClassBuilder api(m, "FairnessAPI", py::tuple(), kFairnessApiDoc);
  api.def_init(&api_init, py::arg("pipeline") = none, py::arg("highcode_mode") = false,
               py::arg("original_scale") = false);
  py::object cached_property = py::module_::import("functools").attr("cached_property");
  api.attr("vi", cached_property(py::cpp_function(&importance_table, py::name("vi"), py::arg("self"),
                                                  "The variable-importance table, computed when first read.")));
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  api.def("set_groups", &set_groups, py::arg("group_category") = none, py::arg("reference_group") = none,
          py::arg("protected_group") = none, py::arg("weighted") = none,
          "Register the pairs of parallel lists (all or none; pairs already registered are kept as they are); "
          "QuibError when no pair is registered.")
;
  kit::def_set_favorable(api);
  api.def("metrics", &metrics, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("metric") = "AIR", py::arg("favorable_class") = none,
           py::arg("favorable_threshold") = none, py::arg("weighted") = none, py::arg("metric_threshold") = 0.8,
           py::arg("figsize") = py::make_tuple(8, 6), "The fairness metric of every pair: bar chart and table.")
      .def("segmented", &segmented, a("group_category"), a("reference_group"), a("protected_group"), a("segment_feature"),
           a("metric"), a("favorable_class"), a("favorable_threshold"), a("segment_bins"), a("weighted"),
           a("metric_threshold"), a("figsize"), "The fairness metric of every pair inside the segments of one feature.")
      .def("thresholding", &thresholding, a("group_category"), a("reference_group"), a("protected_group"),
           a("performance_metric"), a("fairness_metric"), a("favorable_class"), a("favorable_threshold"),
           a("thresholding_bins"), a("weighted"), a("figsize"),
           "Fairness and performance across a grid of decision thresholds; the rows of the grid point nearest to "
           "favorable_threshold.")
      .def("binning", &binning, a("group_category"), a("reference_group"), a("protected_group"), a("performance_metric"),
           a("fairness_metric"), a("favorable_class"), a("favorable_threshold"), a("binning_dict"), a("weighted"),
           a("highlight"), a("show_original"), a("figsize"),
           "Fairness and performance of every coarser binning of the chosen features.")
      .def("get_binning_bound", &get_binning_bound, a("feature"),
           "The smallest and the largest value of a feature among the training rows.")
      .def("get_feature_rebinning_config", &get_feature_rebinning_config, py::arg("performance_metric") = "ACC",
           py::arg("fairness_metric") = "AIR", "Score name, fairness display name, performance metric and score sign.")
      .def("set_feature_bin", &set_feature_bin, py::arg("binning_feature") = none, py::arg("binning_method") = "quantile",
           py::arg("binning_range") = py::tuple(), "Record one feature's rebinning setting.")
      .def("get_binning_table", &get_binning_table, "The rebinning settings as a table.")
      .def("data_comparing", &data_comparing, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("distance_metric") = "psi", py::arg("favorable_class") = 1,
           py::arg("favorable_threshold") = none, py::arg("weighted") = none, py::arg("figsize") = none,
           "The distance between the reference and the protected rows of every feature, beside its importance: "
           "chart and table.")
;
  kit::def_group_operations(api, registries);
  api.def("_get_segments", &get_segments, a("segment_feature"), a("segment_bins"),
           "The segment of every row of the engine's frame along one feature.")
      .def("_get_thresholding_grid", &get_thresholding_grid, a("thresholding_bins"), a("fairness_metric"),
           a("scoring_func"), a("score_name"), "Fairness of every pair and performance at every threshold of the grid.")
      .def("_plot_thresholding", &plot_thresholding, a("red_threshold"), a("fairness_metric"), a("score_name"),
           a("figsize"), "Chart of the threshold sweep, one panel per pair.")
      .def("_get_binning_output", &get_binning_output, a("fairness_metric"), a("performance_metric"), a("binning_dict"),
           "Fairness of every pair and performance for every rebinning configuration.")
      .def("_plot_binning", &plot_binning, a("fairness_metric"), a("performance_metric"), a("show_original"),
           a("highlight"), a("figsize"), "Chart of the rebinning search, one panel per pair.");
  desk::seal(api, table, {"model_fairness", "add_reference", "add_protected", "add_weighted_pair"});
}
