// quib.workflow.paritydesk.parityaltdesk: FairnessAPI_solas, the group-fairness workflow of one
// model run on solas-ai's disparity tests. The registry of reference and protected groups and the
// tests live in the adapter Fairness_solas (quib.diagnoser.external.fairness_solas), fitted once
// at construction; the desk registers the pairs a request names, runs the test of the request's
// metric (show "metrics") or the segmented adverse impact ratio over the segments of one feature
// (show "segmented"), shows solas-ai's chart and summary table, and returns solas-ai's result as
// the TestResult's data.
//
// Layers: a desk. solas-ai computes; the adapter below the desk hands it the registry's groups
// and the outcomes; the desk keeps nothing but the fitted adapter.
#include <quib/args.hpp>
#include <quib/config/__init__.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/external/fairness_solas.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/kit/paritykit.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;
namespace kit = quib::paritykit;
namespace fs = quib::link::diagnoser::external::fairness_solas;

const char *kSolasDoc = R"(Group fairness of one model on solas-ai's disparity tests.

Built on a pipeline (a dataset with a fitted estimator); registers pairs of a reference and a
protected group and, through ``model_fairness(show=...)``, shows solas-ai's test of the chosen
metric ("metrics": AIR, SMD, RSMD or Odds Ratio) or its segmented adverse impact ratio over the
segments of one feature ("segmented"). Every result holds solas-ai's result object as its data.

Parameters
----------
pipeline : ModelPipeline
    The model and its data; every row is used.
highcode_mode : bool
    Notifications printed as text instead of shown as widgets.
original_scale : bool
    Groups defined on the data in its own units (category texts, unscaled values) instead of the
    model's.
)";

const char *kInstall = "Please \"pip install solas-ai\" first.";
const char *kSegmentedMetric = "Not support this metric";

// The tests of the metrics view: the metric (its test is the adapter's method of the metric's
// engine name) and what the test takes.
enum class Takes { Ratio, Difference, Nothing };
struct Test {
  const char *metric;
  Takes takes;
};
const Test kTests[] = {
    {"AIR", Takes::Ratio},
    {"SMD", Takes::Difference},
    {"RSMD", Takes::Difference},
    {"Odds Ratio", Takes::Ratio},
    {"T test", Takes::Nothing},
    {"Chi Square", Takes::Nothing},
    {"Fishers", Takes::Nothing},
    {"Fishers or Chi Square", Takes::Nothing},
    {"Weighted Regression", Takes::Nothing},
};

// solas-ai, or the install message.
py::object solas() {
  try {
    return py::module_::import("solas_disparity");
  } catch (py::error_already_set &) {
    quib::raise("QuibError", kInstall);
  }
}

// ---------------------------------------------------------------- construction

void api_init(py::object self, py::object pipeline, py::object highcode_mode, py::object original_scale) {
  solas();
  desk::check_pipeline(pipeline, "pipeline");
  py::object model = G(quib::link::workflow::pipeline::scored_model)(pipeline);
  py::object dataset = pipeline.attr("dataset");
  self.attr("highcode_mode") = highcode_mode;
  self.attr("metrics_list") = kit::metric_keys({"AIR", "SMD", "RSMD", "Odds Ratio"});
  self.attr("pipeline") = pipeline;
  self.attr("estimator") = model;
  self.attr("feature_names") = pipeline.attr("get_feature_names")();
  self.attr("target_name") = pipeline.attr("get_target_name")();
  self.attr("meta_info") = dataset.attr("meta_info");
  self.attr("original_scale") = original_scale;
  self.attr("favorable_class") = py::none();
  self.attr("favorable_threshold") = py::none();
  py::tuple rows = desk::three_values(pipeline.attr("get_data")());
  py::object engine = G(fs::Fairness_solas)(self.attr("estimator"), self.attr("feature_names"),
                                            self.attr("target_name"), self.attr("meta_info"), dataset.attr("yt"));
  if (py::bool_(original_scale)) {
    py::object frame = G("pd").attr("DataFrame")(dataset.attr("data"), "columns"_a = dataset.attr("columns"));
    engine.attr("fit")(rows[0], rows[1], "ori_x"_a = frame);
  } else {
    engine.attr("fit")(rows[0], rows[1]);
  }
  self.attr("fairness") = engine;
}

// ---------------------------------------------------------------- groups

py::object engine_of(py::handle self) { return self.attr("fairness"); }

// The one registry the group operations edit: the engine's.
py::list registries(py::handle self) { return desk::listed(engine_of(self)); }

// Registers the request's pairs on the engine, skipping those already registered; a refusal
// leaves the registry as it was.
void register_request(py::handle self, py::object category, py::object reference, py::object protected_,
                      py::object weighted) {
  kit::register_request(self, registries, category, reference, protected_, weighted);
}

bool no_group(py::handle self) { return py::len(engine_of(self).attr("reference_groups")) == 0; }

// ---------------------------------------------------------------- showing a result

// The logger of the browser driver behind plotly's static images, and the start of its record of
// a message it could not decode.
const char *kBrowserDriverLog = "choreographer.channels.pipe";
const char *kUndecodedMessage = "JSONError decoding message";

// solas-ai's chart as a static SVG at a fixed width, laid out to read whole and its names as typed,
// then its summary table, marked so that the notebook's typesetter leaves its names as typed. The SVG renderer is plotly's default only while this chart is displayed:
// the notebook's other plotly figures keep the renderer the user chose.
void show_output(py::handle solas_module, py::handle output) {
  if (py::hasattr(output, "plot")) {
    py::object figure = output.attr("plot")();
    figure.attr("update_layout")("autosize"_a = false, "width"_a = 900);
    G(fs::readable_chart)(figure);
    figure = G(fs::plain_dollars)(figure);
    py::object renderers = py::module_::import("plotly.io").attr("renderers");
    py::object previous = renderers.attr("default");
    renderers.attr("default") = "svg";
    // The SVG comes from a headless browser whose driver logs, with a traceback, each message of
    // the browser's it cannot decode and then ignores: those records stay off the user's screen.
    py::object driver = py::module_::import("logging").attr("getLogger")(kBrowserDriverLog);
    py::cpp_function undecoded([](py::handle record) {
      return !py::str(record.attr("msg")).attr("startswith")(kUndecodedMessage).cast<bool>();
    });
    driver.attr("addFilter")(undecoded);
    try {
      G("display")(figure);
    } catch (...) {
      renderers.attr("default") = previous;
      driver.attr("removeFilter")(undecoded);
      throw;
    }
    renderers.attr("default") = previous;
    driver.attr("removeFilter")(undecoded);
  }
  G(fs::show_as_typed)(solas_module.attr("ui").attr("show"), output.attr("summary_table"));
}

// ---------------------------------------------------------------- views

py::object metrics_cal(py::object self, py::object group_category, py::object reference_group,
                       py::object protected_group, py::object metric, py::object favorable_class,
                       py::object favorable_threshold, py::object metric_threshold, py::object weighted) {
  py::object engine_module = solas();
  const Test *test = nullptr;
  py::list names;
  for (const Test &t : kTests) {
    names.append(t.metric);
    if (quib::str_eq(metric, t.metric)) test = &t;
  }
  if (!test) quib::args::check(quib::args::one_of(names), metric, "metric", true);
  register_request(self, group_category, reference_group, protected_group, weighted);
  if (no_group(self)) return G("TestResult")("msg"_a = quib::messages::NO_GROUP_SELECTED);
  auto [fav_class, fav_threshold] = kit::favorable(self, favorable_class, favorable_threshold);
  py::object run = engine_of(self).attr(kit::engine_name(test->metric));
  py::object output;
  if (test->takes == Takes::Ratio) {
    output = run(metric_threshold, fav_threshold, fav_class);
  } else if (test->takes == Takes::Difference) {
    output = run(metric_threshold, "target_favorable"_a = fav_class);
  } else {
    output = run();
  }
  show_output(engine_module, output);
  return G("TestResult")("data"_a = output);
}

// The segment of every row of the engine's frame: a categorical feature's own values (the rows
// without one a segment of their own), else the quantile bins of the feature.
py::object segments_of(py::handle self, py::object segment_feature, py::object segment_bins) {
  py::object frame = engine_of(self).attr("df");
  quib::args::check(quib::args::one_of(py::list(frame.attr("columns"))), segment_feature, "segment_feature", true);
  py::object values = frame[segment_feature];
  py::dict meta = self.attr("meta_info");
  if (meta.contains(segment_feature) && quib::str_eq(meta[segment_feature], "categorical")) {
    return quib::load(fs::category_segments)(values);
  }
  return G(fs::quantile_segments)(values, segment_bins, segment_feature);
}

py::object segmented(py::object self, py::object group_category, py::object reference_group,
                     py::object protected_group, py::object segment_feature, py::object metric,
                     py::object favorable_class, py::object favorable_threshold, py::object metric_threshold,
                     py::object segment_bins, py::object weighted) {
  py::object engine_module = solas();
  if (!quib::str_eq(metric, "AIR")) quib::raise("QuibError", kSegmentedMetric);
  py::object segments = segments_of(self, segment_feature, segment_bins);
  register_request(self, group_category, reference_group, protected_group, weighted);
  if (no_group(self)) quib::raise("QuibError", quib::messages::NO_GROUP_SELECTED);
  auto [fav_class, fav_threshold] = kit::favorable(self, favorable_class, favorable_threshold);
  py::object output = engine_of(self).attr("segmented_adverse_impact_ratio")(
      "segments"_a = segments, "threshold"_a = metric_threshold, "target_threshold"_a = fav_threshold,
      "target_favorable"_a = fav_class);
  G("clear_output")();
  show_output(engine_module, output);
  return G("TestResult")("data"_a = output);
}

// ---------------------------------------------------------------- dispatcher

py::object metric_names(py::handle self) { return self.attr("metrics_list"); }

py::object dataset_of(py::handle self) { return self.attr("pipeline").attr("dataset"); }

// The model's features and the target.
py::object segment_features(py::handle self) {
  py::object dataset = dataset_of(self);
  py::list out = quib::builtins("list")(dataset.attr("feature_names"));
  out.append(dataset.attr("target_name"));
  return out;
}

std::shared_ptr<desk::Table> dispatcher() {
  auto t = std::make_shared<desk::Table>(
      "model_fairness", "",
      "Validate a request, register the pairs it names and return the TestResult of the view of its show key: "
      "solas-ai's result as data, its chart and summary table shown.");
  t->show_keys([](py::handle) -> py::object { return desk::listed("metrics", "segmented"); });
  kit::declare_request(*t, metric_names, segment_features, dataset_of, py::make_tuple(8, 6));
  t->show_as("metrics", "metrics_cal").show("segmented");
  return t;
}

}  // namespace

PYBIND11_MODULE(parityaltdesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, "IPython.display", "clear_output");
  quib::import_from(m, quib::link::utils::QbWidget);
  quib::import_from(m, quib::link::utils::render_validation);
  desk::bind(m);
  quib::import_from(m, fs::Fairness_solas);
  quib::import_from(m, fs::quantile_segments);
  quib::import_from(m, fs::readable_chart);
  quib::import_from(m, fs::plain_dollars);
  quib::import_from(m, fs::show_as_typed);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);

  py::object none = py::none();
  quib::ClassBuilder api(m, "FairnessAPI_solas", py::tuple(), kSolasDoc);
  api.attr("required", py::str("solas-ai"));
  api.def_init(&api_init, py::arg("pipeline") = none, py::arg("highcode_mode") = false,
               py::arg("original_scale") = false);
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), kit::settle);
  api.def("metrics_cal", &metrics_cal, py::arg("group_category"), py::arg("reference_group"),
          py::arg("protected_group"), py::arg("metric"), py::arg("favorable_class"), py::arg("favorable_threshold"),
          py::arg("metric_threshold"), py::arg("weighted"),
          "Register the pairs given, run solas-ai's test of the metric over every registered pair, show its chart "
          "and summary table; the result holds solas-ai's result.")
      .def("segmented", &segmented, py::arg("group_category"), py::arg("reference_group"),
           py::arg("protected_group"), py::arg("segment_feature"), py::arg("metric"), py::arg("favorable_class"),
           py::arg("favorable_threshold"), py::arg("metric_threshold"), py::arg("segment_bins"), py::arg("weighted"),
           "Register the pairs given and show solas-ai's adverse impact ratio within and across the segments of one "
           "feature (its categories, or quantile bins of a numerical one).");
  kit::def_group_operations(api, registries);
  kit::def_set_favorable(api);
  desk::seal(api, table, {"model_fairness", "add_reference", "add_protected", "add_weighted_pair"});
}
