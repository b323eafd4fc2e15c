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
// Caches: each view keeps its argument dictionary with its output, stored together once the
// work they guard has succeeded, so a failed request is redone in full by its retry. Group
// lists are registered all or none, and a pair that is already registered is left as it is,
// so repeating a request never fails on its own groups. The segmented view also keys its output
// by the registered pairs and the favourable setting it was computed with. The variable-importance
// table `vi` is computed when it is first read (only the data comparison shows it) and then kept.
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

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;
namespace args = quib::args;
namespace kit = quib::paritykit;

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
// Field: the feature.
const char *kRebinCategorical = "Rebinning coarsens numerical features: {!r} is categorical.";
// Fields: the feature, the method.
const char *kRebinMethod =
    "The rebinning setting of {!r} has the type {!r}: choose \"quantile\", \"uniform\" or \"custom\".";
// Field: the last configuration ID.
const char *kHighlight = "binning_highlight must be the ID of a configuration: an integer from 0 to {}.";

// The most thresholds a sweep scores: each is one scoring call on every row.
constexpr long long kThresholdsMost = 10000;

using desk::none;
using quib::np;

py::object fmt(const char *text, std::initializer_list<py::object> fields) {
  py::tuple t(fields.size());
  size_t i = 0;
  for (const auto &f : fields) t[i++] = f;
  return py::str(text).attr("format")(*t);
}

// A QuibError with `text` formatted with the fields.
[[noreturn]] void refuse(const char *text, std::initializer_list<py::object> fields) {
  quib::raise("QuibError", fmt(text, fields).cast<std::string>());
}

// The shared refusal of a name that is not one of the model's features.
[[noreturn]] void unknown_feature(py::handle name) {
  py::object text = py::str(quib::messages::UNKNOWN_FEATURE).attr("__mod__")(py::make_tuple(name));
  quib::raise("QuibError", text.cast<std::string>());
}

py::object engine(py::handle self) { return self.attr("fairness"); }
py::object pd() { return G("pd"); }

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
    py::object pfi = G("PFI")(pipeline.attr("estimator"), "feature_names"_a = names, "n_repeats"_a = 1);
    pfi.attr("fit")(train[0], train[1]);
    return py::object(pfi.attr("pfi")().attr("value"));
  });
  return desk::side_by_side(desk::series(data_set_names(pipeline, value["feature_names"]), py::str("Feature Name")),
                            desk::series(value["importance"], py::str("Importance")));
}

void api_init(py::object self, py::object pipeline, py::object highcode_mode, py::object original_scale) {
  kit::check_pipeline(pipeline, "pipeline");
  args::check(args::flag(), original_scale, "original_scale", true);
  self.attr("metrics_list") = kit::metric_keys({"AIR", "SMD", "Precision", "NPV", "Recall", "TNR"});
  self.attr("metrics_list_relate_threshold") = kit::metric_keys({"AIR", "FPR", "FNR", "TNR", "NPV", "Precision", "Recall"});
  self.attr("pipeline") = pipeline;
  self.attr("highcode_mode") = highcode_mode;
  self.attr("estimator") = pipeline.attr("estimator");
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
  if (py::bool_(original_scale)) {
    // The engine places its predictions beside the table row by row label: the table must hold
    // the analysed rows, in their order, labelled as the predictions are.
    py::object frame = pd().attr("DataFrame")(dataset.attr("data"), "columns"_a = dataset.attr("columns"));
    const py::ssize_t n = py::len(x), m = py::len(frame);
    if (n != m) refuse(kScaleRows, {py::int_(m), py::int_(n)});
    py::object labels = frame.attr("index");
    if (!py::bool_(labels.attr("equals")(pd().attr("RangeIndex")(n)))) quib::raise("QuibError", kScaleLabels);
    fairness.attr("fit")(x, y, "ori_x"_a = frame);
  } else {
    fairness.attr("fit")(x, y);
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

void apply_groups(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                  py::object weighted, py::object favorable_class, py::object favorable_threshold) {
  self.attr("set_groups")("group_category"_a = group_category, "reference_group"_a = reference_group,
                          "protected_group"_a = protected_group, "weighted"_a = weighted);
  self.attr("set_favorable")("favorable_class"_a = favorable_class, "favorable_threshold"_a = favorable_threshold);
}

// Whether a view's group setup is due: it has no output yet, or its last arguments differ.
bool refresh_due(py::handle self, const char *output, const char *params, const py::dict &now) {
  if (!py::hasattr(self, output)) return true;
  return !py::hasattr(self, params) || py::object(self.attr(params)).not_equal(now);
}

// ---------------------------------------------------------------- metrics, segmented, data comparing

// The threshold line of a metric chart: none without a threshold; SMD's is drawn below zero
// unless class 0 is the favourable one.
py::object threshold_line(py::handle self, py::object metric, py::object metric_threshold) {
  if (metric_threshold.is_none()) return metric_threshold;
  py::object stored = self.attr("favorable_class");
  if (quib::str_eq(metric, "SMD") && !(!stored.is_none() && quib::py_eq(stored, py::int_(0)))) {
    return metric_threshold.attr("__neg__")();
  }
  return metric_threshold;
}

py::object reindexed(py::object table) { return table.attr("reset_index")("drop"_a = true); }

// A view's argument dictionary: the estimator and the group lists, then the view's own arguments.
py::dict view_params(py::handle self, py::object group_category, py::object reference_group, py::object protected_group,
                     std::initializer_list<std::pair<const char *, py::object>> own) {
  py::dict params = desk::params_of({{"estimator", self.attr("estimator")},
                                     {"group_category", group_category},
                                     {"reference_group", reference_group},
                                     {"protected_group", protected_group}});
  for (const auto &item : own) params[item.first] = item.second;
  return params;
}

py::object metrics(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                   py::object metric, py::object favorable_class, py::object favorable_threshold, py::object weighted,
                   py::object metric_threshold, py::object figsize) {
  py::dict params = view_params(self, group_category, reference_group, protected_group,
                                {{"metric", metric}, {"favorable_class", favorable_class},
                                 {"favorable_threshold", favorable_threshold}, {"weighted", weighted}});
  const bool refresh = refresh_due(self, "metrics_output", "metrics_params", params);
  if (refresh) {
    apply_groups(self, group_category, reference_group, protected_group, weighted, favorable_class,
                 favorable_threshold);
  }
  py::object fairness = engine(self);
  py::object output = fairness.attr("metrics_calculation")("metric"_a = self.attr("metric_dict")[metric],
                                                            "favorable_class"_a = self.attr("favorable_class"),
                                                            "favorable_threshold"_a = favorable_threshold);
  self.attr("metrics_output") = output;
  if (refresh) self.attr("metrics_params") = params;
  py::object line = threshold_line(self, metric, metric_threshold);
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
  bool refresh = refresh_due(self, "segmented_output", "segmented_params", params);
  if (!refresh) refresh = py::object(self.attr("_segmented_on")).not_equal(computed_on(self));
  py::object fairness = engine(self);
  if (refresh) {
    apply_groups(self, group_category, reference_group, protected_group, weighted, favorable_class,
                 favorable_threshold);
    // The ordering of the segments belongs to the output: a failure after the segments were
    // made puts the previous one back.
    py::object previous = py::hasattr(self, "sort_method") ? py::object(self.attr("sort_method")) : py::object();
    try {
      py::object segments =
          self.attr("_get_segments")("segment_feature"_a = segment_feature, "segment_bins"_a = segment_bins);
      py::object output = fairness.attr("metrics_calculation")(
          "metric"_a = self.attr("metric_dict")[metric], "favorable_class"_a = self.attr("favorable_class"),
          "favorable_threshold"_a = self.attr("favorable_threshold"), "segment"_a = segments);
      self.attr("segmented_output") = output;
      self.attr("segmented_params") = params;
      self.attr("_segmented_on") = computed_on(self);
    } catch (...) {
      if (previous) {
        self.attr("sort_method") = previous;
      } else if (py::hasattr(self, "sort_method")) {
        py::delattr(self, "sort_method");
      }
      throw;
    }
  }
  py::object output = self.attr("segmented_output");
  py::object line = threshold_line(self, metric, metric_threshold);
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
  py::object drawn = pairs[pairs["Group Category"].attr("isin")(fairness.attr("weighted_group")).attr("__invert__")()];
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
  apply_groups(self, group_category, reference_group, protected_group, weighted, favorable_class, favorable_threshold);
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

// ---------------------------------------------------------------- threshold sweep

// The sweep below the desk; the grid and its step kept for the panel's threshold slider.
py::object get_thresholding_grid(py::object self, py::object thresholding_bins, py::object fairness_metric,
                                 py::object scoring_func, py::object score_name) {
  py::tuple made = G("threshold_sweep")(engine(self), thresholding_bins, self.attr("metric_dict")[fairness_metric],
                                        self.attr("favorable_class"), scoring_func);
  py::object grid = made[1];
  self.attr("grid") = grid;
  self.attr("grid_step") = grid[py::int_(1)] - grid[py::int_(0)];
  return made[0];
}

// A pair's chart title, from the first row of its part of a table: "Group: <index> (<category>)".
void panel_title(py::handle ax, py::handle part) {
  py::object first = part.attr("iloc")[py::int_(0)];
  py::object title = py::str("Group: {} ({})").format(first["Group Index"], first["Group Category"]);
  ax.attr("set_title")(title, "fontsize"_a = 15);
}

py::object plot_thresholding(py::object self, py::object red_threshold, py::object fairness_metric, py::object score_name,
                             py::object figsize) {
  py::object plt = G("plt");
  py::object output = self.attr("cutoff_output");
  py::object panels = output[desk::listed("Group Category", "Protected Group")].attr("drop_duplicates")();
  const py::ssize_t k = py::len(panels);
  const py::ssize_t rows = (k - 1) / 2 + 1;
  if (figsize.is_none()) figsize = py::make_tuple(12, 4.5 * double(rows));
  py::tuple made = plt.attr("subplots")(rows, 2, "figsize"_a = figsize, "sharex"_a = true, "sharey"_a = "row");
  py::object fig = made[0], axes = made[1];
  auto cell = [&](py::ssize_t i) {
    return rows == 1 ? py::object(axes[py::int_(i % 2)]) : py::object(axes[py::make_tuple(i / 2, i % 2)]);
  };
  const bool smd = quib::str_eq(fairness_metric, "SMD");
  std::vector<py::object> parts;
  for (py::ssize_t i = 0; i < k; ++i) {
    py::object panel = panels.attr("iloc")[py::int_(i)];
    py::object mask = output["Group Category"].attr("__eq__")(panel["Group Category"]).attr("__and__")(
        output["Protected Group"].attr("__eq__")(panel["Protected Group"]));
    parts.push_back(output[mask]);
  }
  // The two cells of a row share their y axis, so its limits span both panels' values: limits
  // fitted to one panel would hide the other's points. A ratio that is not finite is no point (a
  // reference group without a favourable row): a row of panels without a finite one keeps the
  // automatic limits.
  std::vector<double> lows(size_t(rows), INFINITY), highs(size_t(rows), -INFINITY);
  for (py::ssize_t i = 0; i < k; ++i) {
    py::object values = np().attr("asarray")(parts[size_t(i)]["Fairness_result"], "dtype"_a = "float64");
    py::object finite = values[np().attr("isfinite")(values)];
    if (py::len(finite) == 0) continue;
    const size_t row = size_t(i / 2);
    lows[row] = std::min(lows[row], py::float_(finite.attr("min")()).cast<double>());
    highs[row] = std::max(highs[row], py::float_(finite.attr("max")()).cast<double>());
  }
  for (py::ssize_t i = 0; i < k; ++i) {
    py::object part = parts[size_t(i)];
    py::object ax = cell(i);
    ax.attr("scatter")(part["Threshold"], part["Fairness_result"], "color"_a = "#1f77b4");
    // The axis reaches every point it draws (a ratio far above 2 too).
    if (!smd && std::isfinite(lows[size_t(i / 2)])) {
      ax.attr("set_ylim")(std::max(lows[size_t(i / 2)] - 0.1, 0.0), highs[size_t(i / 2)] + 0.1);
    }
    py::object twin = ax.attr("twinx")();
    twin.attr("scatter")(part["Threshold"], part["Performance_result"], "color"_a = "#e1812c");
    ax.attr("axvline")(red_threshold, "linestyle"_a = "--", "color"_a = "green");
    panel_title(ax, part);
    ax.attr("set_xlabel")("Threshold", "fontsize"_a = 12);
    ax.attr("set_ylabel")(fairness_metric, "color"_a = "#1f77b4", "fontsize"_a = 12);
    twin.attr("set_ylabel")(score_name, "color"_a = "#e1812c", "fontsize"_a = 12);
  }
  if (k % 2 == 1) {
    cell(k).attr("set_axis_off")();
    if (rows > 1) cell(k - 2).attr("xaxis").attr("set_tick_params")("which"_a = "both", "labelbottom"_a = true);
  }
  fig.attr("tight_layout")();
  plt.attr("show")();
  return fig;
}

py::object thresholding(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                        py::object performance_metric, py::object fairness_metric, py::object favorable_class,
                        py::object favorable_threshold, py::object thresholding_bins, py::object weighted,
                        py::object figsize) {
  py::dict params = view_params(self, group_category, reference_group, protected_group,
                                {{"performance_metric", performance_metric}, {"fairness_metric", fairness_metric},
                                 {"favorable_class", favorable_class}, {"thresholding_bins", thresholding_bins},
                                 {"weighted", weighted}});
  py::tuple scoring = G("get_scoring_metric")(performance_metric, "average"_a = true);
  py::object score_name = scoring[0], scoring_func = scoring[2];
  const bool refresh = refresh_due(self, "cutoff_output", "cutoff_params", params);
  if (refresh) apply_groups(self, group_category, reference_group, protected_group, weighted, favorable_class, none());
  py::object output = self.attr("_get_thresholding_grid")("thresholding_bins"_a = thresholding_bins,
                                                           "fairness_metric"_a = fairness_metric,
                                                           "scoring_func"_a = scoring_func, "score_name"_a = score_name);
  self.attr("cutoff_output") = output;
  if (refresh) self.attr("cutoff_params") = params;
  py::object grid = self.attr("grid");
  py::object distance = np().attr("abs")(grid.attr("__sub__")(favorable_threshold));
  py::object red = grid[np().attr("argmin")(distance)];
  py::object fig = self.attr("_plot_thresholding")("red_threshold"_a = red, "fairness_metric"_a = fairness_metric,
                                                   "score_name"_a = score_name, "figsize"_a = figsize);
  py::object display = self.attr("display_metric")[fairness_metric];
  py::object table = output[output["Threshold"].attr("__eq__")(red)].attr("copy")();
  table.attr("columns") = desk::listed("Group Index", "Group Category", "Reference Group", "Protected Group", display,
                                       "Threshold", score_name);
  table = table[desk::listed("Group Index", "Group Category", "Reference Group", "Protected Group", "Threshold", display,
                             score_name)];
  return desk::result(fig, reindexed(table));
}

// ---------------------------------------------------------------- rebinning settings

py::object get_binning_bound(py::object self, py::object feature) {
  py::list names(self.attr("feature_names"));
  if (!names.contains(feature)) {
    unknown_feature(feature);
  }
  py::object x = desk::three_values(self.attr("pipeline").attr("get_data")("train"_a = true))[0];
  py::object all_rows = py::slice(py::none(), py::none(), py::none());
  py::object column = np().attr("asarray")(x)[py::make_tuple(all_rows, names.attr("index")(feature))];
  return py::make_tuple(np().attr("min")(column), np().attr("max")(column));
}

py::dict get_feature_rebinning_config(py::object self, py::object performance_metric, py::object fairness_metric) {
  py::tuple scoring = G("get_scoring_metric")(performance_metric, "average"_a = true);
  return desk::params_of({{"score_name", scoring[0]},
                          {"fairness_metric", self.attr("display_metric")[fairness_metric]},
                          {"performance_metric", performance_metric},
                          {"score_sign", scoring[1]}});
}

// The number of rows a bin count may reach: a bin holds at least one row.
py::ssize_t rows_of(py::handle self) { return py::len(engine(self).attr("df")); }

// The number of configurations the settings make, once they are checked: each a method of the
// search on a numerical feature. A categorical feature holds codes, whose bins or merged means
// would be codes of other categories.
long long configuration_count(py::handle self, py::handle settings) {
  const long long count = G("check_settings")(settings, self.attr("feature_names"), rows_of(self)).cast<long long>();
  py::dict meta = self.attr("meta_info");
  py::list methods = desk::listed("quantile", "uniform", "custom");
  for (auto item : py::dict(py::reinterpret_borrow<py::object>(settings))) {
    py::object feature = py::reinterpret_borrow<py::object>(item.first);
    py::object method = item.second["type"];
    if (!quib::args::member(method, methods)) refuse(kRebinMethod, {feature, method});
    if (meta.contains(feature) && quib::str_eq(meta[feature], "categorical")) refuse(kRebinCategorical, {feature});
  }
  return count;
}

// Records one feature's setting once the settings with it are a search that can run.
void set_feature_bin(py::object self, py::object binning_feature, py::object binning_method, py::object binning_range) {
  args::check(args::one_of(self.attr("feature_names")), binning_feature, "binning_feature", true);
  py::dict setting;
  setting["type"] = quib::str_eq(binning_method, "custom") ? py::object(py::str("custom")) : binning_method;
  setting["value"] = binning_range;
  py::dict settings = py::dict(self.attr("binning_dict")).attr("copy")();
  settings[binning_feature] = setting;
  configuration_count(self, settings);
  self.attr("binning_dict")[binning_feature] = setting;
}

bool custom(py::handle setting) { return quib::str_eq(setting["type"], "custom"); }

py::object get_binning_table(py::object self) {
  py::list rows;
  for (auto item : py::dict(self.attr("binning_dict"))) {
    std::string text;
    if (custom(item.second)) {
      text = "Custom: " + py::str(item.second["value"]).cast<std::string>();
    } else {
      text = "n_bins: {";
      bool first = true;
      for (py::handle c : G("bin_counts")(item.first, item.second, rows_of(self))) {
        text += (first ? "" : ", ") + py::str(c).cast<std::string>();
        first = false;
      }
      text += "}";
    }
    rows.append(py::make_tuple(item.first, item.second["type"], text));
  }
  return pd().attr("DataFrame")(rows, "columns"_a = desk::listed("Feature", "Binning Method", "Range"));
}

// ---------------------------------------------------------------- rebinning search

// The search below the desk; its configurations and last per-pair table kept as the panel reads them.
py::object get_binning_output(py::object self, py::object fairness_metric, py::object performance_metric,
                              py::object binning_dict) {
  self.attr("binning_result") = none();
  py::object x = desk::three_values(self.attr("pipeline").attr("get_removed_data")())[0];
  py::tuple made = G("rebinning_search")(engine(self), x, binning_dict, self.attr("metric_dict")[fairness_metric],
                                         self.attr("display_metric")[fairness_metric], performance_metric,
                                         self.attr("favorable_class"), self.attr("favorable_threshold"),
                                         self.attr("feature_types"));
  self.attr("binning_settings") = made[1];
  self.attr("binning_result") = made[2];
  self.attr("binning_config") = self.attr("get_feature_rebinning_config")("performance_metric"_a = performance_metric,
                                                                          "fairness_metric"_a = fairness_metric);
  return made[0];
}

py::object plot_binning(py::object self, py::object fairness_metric, py::object performance_metric, py::object show_original,
                        py::object highlight, py::object figsize) {
  py::object plt = G("plt");
  py::object output = self.attr("binning_output");
  py::object display = self.attr("display_metric")[fairness_metric];
  py::object pairs = output[desk::listed("Group Category", "Protected Group")].attr("drop_duplicates")();
  const py::ssize_t n = py::len(pairs);
  const py::ssize_t rows = (n - 1) / 2 + 1;
  if (figsize.is_none()) figsize = py::make_tuple(12, double(rows) * 4.5);
  py::tuple made = plt.attr("subplots")(rows, 2, "figsize"_a = figsize);
  py::object fig = made[0], axes = made[1];
  auto cell = [&](py::ssize_t i) {
    return rows == 1 ? py::object(axes[py::int_(i % 2)]) : py::object(axes[py::make_tuple(i / 2, i % 2)]);
  };
  if (n % 2 == 1) cell(n).attr("axis")("off");
  const bool original = py::bool_(show_original);
  for (py::ssize_t i = 0; i < n; ++i) {
    py::object pair = pairs.attr("iloc")[py::int_(i)];
    py::object mask = output["Group Category"].attr("__eq__")(pair["Group Category"]).attr("__and__")(
        output["Protected Group"].attr("__eq__")(pair["Protected Group"]));
    py::object part = output[mask];
    py::object xs = part[display].attr("to_numpy")(), ys = part[performance_metric].attr("to_numpy")(),
               ids = part["Configuration ID"].attr("to_numpy")();
    py::object ax = cell(i);
    auto note = [&](py::object text, py::ssize_t at) {
      ax.attr("annotate")(py::str(text), py::make_tuple(xs[py::int_(at)], ys[py::int_(at)]), "fontsize"_a = 12);
    };
    if (original) {
      // The original configuration is marked by a square ("s"): scatter has no pixel marker and
      // warns when given one.
      ax.attr("scatter")(xs, ys);
      ax.attr("scatter")(xs[py::int_(0)], ys[py::int_(0)], "color"_a = "grey", "s"_a = 40, "marker"_a = "s");
      if (highlight.is_none()) {
        for (py::ssize_t k = 0; k < py::len(ids); ++k) note(ids[py::int_(k)], k);
      } else if (py::int_(highlight).cast<long long>() == 0) {
        ax.attr("scatter")(xs[py::int_(0)], ys[py::int_(0)], "color"_a = "red", "s"_a = 40, "marker"_a = "s");
        note(highlight, 0);
      } else {
        const py::ssize_t h = py::int_(highlight).cast<py::ssize_t>();
        ax.attr("scatter")(xs[py::int_(h)], ys[py::int_(h)]);
        note(highlight, h);
      }
    } else {
      py::object rest = py::slice(1, py::len(ids), 1);
      xs = xs[rest];
      ys = ys[rest];
      ids = ids[rest];
      ax.attr("scatter")(xs, ys);
      if (highlight.is_none() || py::int_(highlight).cast<long long>() == 0) {
        for (py::ssize_t k = 0; k < py::len(ids); ++k) note(ids[py::int_(k)], k);
      } else {
        const py::ssize_t h = py::int_(highlight).cast<py::ssize_t>() - 1;
        ax.attr("scatter")(xs[py::int_(h)], ys[py::int_(h)]);
        note(highlight, h);
      }
    }
    panel_title(ax, part);
    ax.attr("set_xlabel")(display, "fontsize"_a = 12);
    ax.attr("set_ylabel")(performance_metric, "fontsize"_a = 12);
  }
  plt.attr("tight_layout")();
  plt.attr("show")();
  return fig;
}

py::object binning(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                   py::object performance_metric, py::object fairness_metric, py::object favorable_class,
                   py::object favorable_threshold, py::object binning_dict, py::object weighted, py::object highlight,
                   py::object show_original, py::object figsize) {
  // No settings in the request: the ones recorded with set_feature_bin.
  if (binning_dict.is_none()) binning_dict = self.attr("binning_dict");
  // The settings are checked before anything is drawn, whether a configuration is highlighted or not.
  const long long last_configuration = configuration_count(self, binning_dict) - 1;
  if (!highlight.is_none()) {
    if (!args::integral(highlight) || py::int_(highlight).cast<long long>() < 0 ||
        py::int_(highlight).cast<long long>() > last_configuration) {
      refuse(kHighlight, {py::int_(last_configuration)});
    }
  }
  py::dict params = view_params(self, group_category, reference_group, protected_group,
                                {{"performance_metric", performance_metric}, {"fairness_metric", fairness_metric},
                                 {"favorable_class", favorable_class}, {"favorable_threshold", favorable_threshold},
                                 {"binning_dict", binning_dict}, {"weighted", weighted}});
  const bool refresh = refresh_due(self, "binning_output", "binning_params", params);
  if (refresh) {
    apply_groups(self, group_category, reference_group, protected_group, weighted, favorable_class,
                 favorable_threshold);
  }
  py::object output = self.attr("_get_binning_output")("fairness_metric"_a = fairness_metric,
                                                        "performance_metric"_a = performance_metric,
                                                        "binning_dict"_a = binning_dict);
  self.attr("binning_output") = output;
  if (refresh) self.attr("binning_params") = G("deepcopy")(params);
  py::object fig = self.attr("_plot_binning")("fairness_metric"_a = fairness_metric,
                                              "performance_metric"_a = performance_metric,
                                              "show_original"_a = show_original, "highlight"_a = highlight,
                                              "figsize"_a = figsize);
  py::object display = self.attr("display_metric")[fairness_metric];
  py::object table = output.attr("drop")("columns"_a = desk::listed("Reference Group", "Protected Group"));
  py::object pairs = table[desk::listed("Group Index", "Group Category")].attr("drop_duplicates")();
  py::tuple groups = np().attr("unique")(pairs["Group Category"],
                                         "return_counts"_a = true);
  const bool shared = py::bool_(np().attr("any")(groups[1].attr("__ne__")(1)));
  const char *pivot_on = "Group Category";
  if (shared) {
    py::list labels;
    for (py::handle row : table[desk::listed("Group Index", "Group Category")].attr("itertuples")("index"_a = false)) {
      labels.append(py::str("{}-{}").format(row[py::int_(0)], row[py::int_(1)]));
    }
    table[py::str("Group Config")] = labels;
    pivot_on = "Group Config";
  }
  auto block = [&](py::object values) {
    return table.attr("pivot")("index"_a = desk::listed("Configuration ID", "Configuration"), "columns"_a = pivot_on,
                               "values"_a = values)
        .attr("rename_axis")("columns"_a = none())
        .attr("add_suffix")(py::str(" | {}").format(values))
        .attr("reset_index")();
  };
  py::object fairness_block = block(display);
  py::object performance_block = block(performance_metric);
  py::list block_columns(performance_block.attr("columns"));
  py::object last = performance_block[block_columns[block_columns.size() - 1]];
  py::object result = pd().attr("concat")(desk::listed(fairness_block, last), "axis"_a = 1);
  py::list columns(result.attr("columns"));
  columns[0] = py::str("ID");
  columns[columns.size() - 1] = performance_metric;
  result.attr("columns") = columns;
  result.attr("loc")[py::make_tuple(result["ID"].attr("__eq__")(0), "Configuration")] = "Original";
  return desk::result(fig, reindexed(result));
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
