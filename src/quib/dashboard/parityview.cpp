// quib.dashboard.parityview: the fairness panels. FairnessPanel serves one model's fairness API
// (FairnessAPI, or FairnessAPI_solas with use_solas) on five pages: Setting (the favourable response
// and the group pairs), Metrics, Segmented, Binning and Thresholding. FairnessComparePanel serves a
// FairnessCompareAPI on three: Setting, Metrics and Segment. Pages follow the panel kit.
//
// The API holds every fairness setting: the registered pairs and the favourable response. The Setting
// tab writes both; every result request carries the favourable response the API holds, so that a
// result never falls back on the dispatcher's defaults, and a card rebuilds its result pages before
// it shows one after either setting changed.
//
// The Setting and Binning pages are page structs of their own (parityview/setting.hpp,
// parityview/binning.hpp), on the pieces both panels share (parityview/common.hpp).
#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/dashboard/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/kit/paritykit/vocabulary.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/plots.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "parityview/binning.hpp"
#include "parityview/common.hpp"
#include "parityview/setting.hpp"

namespace {

const char *kFairnessPanelDoc = R"(Fairness panel

Sets the favourable response and the reference/protected group pairs of one model's fairness API,
and shows the fairness metrics of those pairs overall, by segment, across decision thresholds and
under feature rebinning.

Parameters
----------
paritydesk : FairnessAPI or FairnessAPI_solas
    The fairness API whose pairs and favourable response the pages set and whose ``model_fairness``
    they call.
platform : str, default "jupyter"
    "colab" gives narrower columns; any other value the notebook widths.
use_solas : bool, default False
    The API is a FairnessAPI_solas: the Setting, Metrics and Segmented pages only.
)";

const char *kComparePanelDoc = R"(Fairness comparison panel

Sets the favourable response and the reference/protected group pairs on every model of a fairness
comparison API, and compares the models' fairness metrics overall and by segment.

Parameters
----------
parityversusdesk : FairnessCompareAPI
    The comparison API whose pairs and favourable response the pages set and whose
    ``compare_fairness`` they call.
platform : str, default "jupyter"
    "colab" gives narrower columns; any other value the notebook widths.
)";

const char *kPlaceholderModel = "Select Model";
// The class of a result whose table's texts wrap between words (the style sheet's rule).
const char *kWrappedNames = "qb-wrapped-names";
const char *kNoModel = "FairnessComparePanel needs a FairnessCompareAPI holding at least one model not named \"Select Model\".";

// ---------------------------------------------------------------- Metrics

// The Metrics chart is drawn about as wide as a half-screen notebook window's page (some 450 px at
// matplotlib's 100 dpi), so that it is shown unscaled, its names as tall as the page's text, from a
// laptop's output area down to that window. It is tall: its pairs' names, each a feature name, turn
// under their bars and take their room from the figure's height, which leaves the bars some 220 px
// under names of 40 characters (a figure of 4.5 in kept them 60 px).
py::tuple metrics_figsize() { return py::make_tuple(4.4, 6); }

// The metric threshold box of the Metrics and Segmented pages.
panel::Number metric_threshold_box(py::handle desk) {
  return panel::number_box(desk, "metric_threshold", quib::args::at_least_zero(), "Threshold", 0.8, 1000, 0.01);
}

py::object metric_page(py::object self, const Side &side) {
  py::object desk = api(self, side);
  const bool external = solas(self, side);
  py::list metric_list = external ? py::list(desk.attr("metrics_list")) : metric_choices(self, side);
  py::object metrics = panel::dropdown(metric_list);
  panel::Number threshold = metric_threshold_box(desk);
  py::object threshold_widget = threshold.box;
  // The threshold resets to the metric's default before the request of a new metric is sent.
  panel::watch(
      panel::controls({{"metric_value", metrics}}),
      [self, threshold_widget](py::dict v) {
        threshold_widget.attr("value") = py::dict(self.attr("default_dict"))[v["metric_value"]];
      },
      py::none());
  py::object metric_output = panel::bind_output(
      [self, desk, side, external, threshold](py::dict v) {
        py::object metric = mapped(self, v["metric_value"]);
        py::object line = threshold.checked(v["threshold"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr(side.request)("show"_a = "metrics", "metric"_a = metric, "metric_threshold"_a = line,
                                         "figsize"_a = metrics_figsize(), **favorable(desk));
        });
        if (!external) show_table(res, one_format(metric, "{:,.6f}"));
      },
      panel::controls({{"metric_value", metrics}, {"threshold", threshold_widget}}));
  py::object metric_widget = panel::Form{{listed(panel::html("Metric:")), "80px"}, {listed(metrics), "15%"}, {py::list(), "10px"},
                                  {listed(panel::html("Threshold:")), "80px"}, {listed(threshold_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  // The result takes the page's width: a narrower column hid the table's last columns behind a
  // sideways scroll. Its table names each pair by a column and two groups, each as long as the
  // user's names: their texts wrap between words, so that the metric's column stays in sight.
  // solas-ai draws its chart 9 in wide whatever size it is asked for: shown at its own size in a
  // box that scrolls sideways, its names read as tall as the page's text.
  py::object result = panel::add_class(external ? panel::wide_chart(metric_output)
                                                : panel::box("VBox", listed(metric_output), py::dict("width"_a = "100%")),
                                       kWrappedNames);
  py::object page = panel::box("VBox", listed(metric_widget, result), py::dict("width"_a = "100%"));
  return side.compare ? page : panel::add_class(page, "fix-img");
}

// ---------------------------------------------------------------- Segmented / Segment

py::object segment_page(py::object self, const Side &side) {
  py::object desk = api(self, side);
  const bool external = solas(self, side);
  py::list metric_list = external ? listed("AIR") : metric_choices(self, side);
  py::object seg_col = panel::dropdown(group_columns(self));
  py::object metrics_widget = panel::dropdown(metric_list);
  panel::Number bins = panel::number_box(desk, "segment_bins", quib::args::positive_int(), "Bins", 5, 100, 1);
  panel::Number threshold = metric_threshold_box(desk);
  py::object bins_widget = bins.box;
  py::object air_threshold_widget = threshold.box;
  panel::watch(
      panel::controls({{"metric_value", metrics_widget}}),
      [self, side, air_threshold_widget](py::dict v) {
        py::object name = v["metric_value"];
        if (!side.compare) {
          air_threshold_widget.attr("value") = py::dict(self.attr("default_dict"))[name];
        } else if (quib::str_eq(name, "AIR")) {
          air_threshold_widget.attr("value") = 0.8;
        } else if (quib::str_eq(name, "SMD")) {
          air_threshold_widget.attr("value") = 30;
        }
      },
      py::none());
  // The bins mean nothing for a categorical feature: the input is off while one is chosen.
  panel::watch(
      panel::controls({{"col", seg_col}}),
      [desk, bins_widget](py::dict v) {
        py::dict meta = desk.attr("meta_info");
        bins_widget.attr("disabled") = meta.contains(v["col"]) && quib::str_eq(meta[v["col"]], "categorical");
      },
      py::none());
  py::object seg_output = panel::bind_output(
      [self, desk, side, external, bins, threshold](py::dict v) {
        py::object metric = mapped(self, v["metrics"]);
        py::object line = threshold.checked(v["metric_threshold"]);
        py::object count = bins.checked(v["segment_bins"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr(side.request)("show"_a = "segmented", "segment_feature"_a = v["segment_feature"],
                                         "metric"_a = metric, "metric_threshold"_a = line,
                                         "segment_bins"_a = count, **favorable(desk));
        });
        if (external) return;
        // the segments' bounds are written as the charts write numbers, in the feature's own units
        py::dict formats = one_format(metric, "{:.4f}");
        for (const char *bound : {"Lower Bound", "Upper Bound"}) formats[bound] = quib::load(quib::link::plots::number_text);
        show_table(res, formats);
      },
      panel::controls({{"segment_feature", seg_col},
                       {"segment_bins", bins_widget},
                       {"metric_threshold", air_threshold_widget},
                       {"metrics", metrics_widget}}));
  py::object segment_widget =
      panel::Form{{listed(panel::html("Metrics:")), "80px"}, {listed(metrics_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Threshold:")), "80px"}, {listed(air_threshold_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Feature:")), "80px"}, {listed(seg_col), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Bins:")), "80px"}, {listed(bins_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  panel::level_labels(segment_widget);
  // The segments' charts stand two to a row in a figure 12 in wide (solas-ai's 9 in), their names
  // at the page's text size only when shown unscaled: a box that scrolls sideways shows them so.
  return panel::add_class(
      panel::box("VBox", listed(segment_widget, panel::wide_chart(seg_output)),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- Thresholding

// The numbers of a Thresholding row are those of the grid point nearest the slider, and the
// grid's points fall between round numbers: written to two decimals, a point of 0.7955 read
// "0.80", a threshold at which the model decides otherwise for the scores between the two. The
// row's threshold is written with the fewest decimals (two at least) at which every score is
// decided as at the point itself, so that the row holds the numbers of the threshold it names.
const int kThresholdDecimals = 2;
const int kExactDecimals = 17;  // enough for any double

int threshold_decimals(py::handle scores, py::handle point) {
  py::object np = G("np");
  py::object at = np.attr("float64")(point);
  py::object decided = np.attr("greater_equal")(scores, at);
  for (int decimals = kThresholdDecimals; decimals < kExactDecimals; ++decimals) {
    py::object shown = py::float_(py::str("{:." + std::to_string(decimals) + "f}").format(at));
    if (np.attr("array_equal")(np.attr("greater_equal")(scores, shown), decided).cast<bool>()) return decimals;
  }
  return kExactDecimals;
}

std::string threshold_format(py::handle scores, py::handle table) {
  if (table.is_none() || !py::len(table)) return "{:,.2f}";
  return "{:,." + std::to_string(threshold_decimals(scores, table.attr("iloc")[py::int_(0)])) + "f}";
}

// After a request the slider stands where the row was read, the grid point nearest to it, and
// reads it in the row's format: the slider and the row name one threshold in one text (the slider
// read 0.50 by a row of 0.52 on opening, 0.81 by one of 0.807 after a drag). A slider let go on
// the grid (its step is the grid's) is already there; one that is not (the favourable threshold,
// a grid of another size) moves, and the page is asked once more at the point.
void stand_on(py::handle slider, py::handle point, py::handle scores) {
  slider.attr("readout_format") = "." + std::to_string(threshold_decimals(scores, point)) + "f";
  const double at = py::float_(py::reinterpret_borrow<py::object>(point)).cast<double>();
  const double now = slider.attr("value").cast<double>();
  const double span = slider.attr("max").cast<double>() - slider.attr("min").cast<double>();
  if (std::fabs(now - at) > 1e-9 * std::max(span, 1e-300)) slider.attr("value") = at;
}

py::object cutoff_panel(py::object self) {
  py::object desk = self.attr("paritydesk");
  panel::Number bins =
      panel::number_box(desk, "thresholding_bins", quib::args::int_at_least(2), "Grid Size", 20, 1000, 1);
  py::object bins_widget = bins.box;
  py::object metrics_widget = panel::dropdown(metric_choices(self, kSingle));
  py::object performance_metrics_widget = panel::dropdown(py::list(py::dict(self.attr("scoring")).attr("keys")()));
  py::object prediction = desk.attr("get_df")()["Prediction"];
  py::object scores = G("np").attr("asarray")(prediction, "dtype"_a = "float");
  // The slider starts at the favourable threshold of the Setting tab.
  py::object cutoff_threshold =
      panel::float_slider(favorable(desk)["favorable_threshold"].cast<double>(), py::float_(prediction.attr("min")()),
                          py::float_(prediction.attr("max")()), 0.01, "", ".2f", "100%");
  py::object cutoff_output = panel::bind_output(
      [self, desk, cutoff_threshold, bins, scores](py::dict v) {
        py::object metric = mapped(self, v["metrics"]);
        py::object grid = bins.checked(v["bins"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr("model_fairness")("show"_a = "thresholding", "metric"_a = metric,
                                             "performance_metric"_a = v["performance_metrics"],
                                             "favorable_threshold"_a = v["favorable_threshold"],
                                             "thresholding_bins"_a = grid,
                                             "favorable_class"_a = favorable(desk)["favorable_class"]);
        });
        if (res.attr("msg").is_none()) cutoff_threshold.attr("step") = desk.attr("grid_step");
        py::dict formats = one_format(metric, "{:,.6f}");
        formats[v["performance_metrics"]] = "{:,.6f}";
        const bool read = !res.is_none() && res.attr("msg").is_none() && !res.attr("data").is_none() &&
                          py::len(res.attr("data")) > 0;
        if (read) formats["Threshold"] = threshold_format(scores, res.attr("data")["Threshold"]);
        show_table(res, formats);
        if (read) stand_on(cutoff_threshold, res.attr("data")["Threshold"].attr("iloc")[py::int_(0)], scores);
      },
      panel::controls({{"metrics", metrics_widget},
                       {"performance_metrics", performance_metrics_widget},
                       {"favorable_threshold", cutoff_threshold},
                       {"bins", bins_widget}}));
  py::object cutoff_widget =
      panel::Form{{listed(panel::html("Fairness Metric:")), "120px"}, {listed(metrics_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Performance Metric:")), "140px"}, {listed(performance_metrics_widget), "15%"},
           {py::list(), "10px"}, {listed(panel::html("Grid Size:")), "70px"}, {listed(bins_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  panel::level_labels(cutoff_widget);
  py::object thres_wid = panel::box(
      "HBox", listed(panel::box("Box", listed(panel::html("Threshold:")), py::dict("width"_a = "120px")), cutoff_threshold),
      py::dict("width"_a = "40%"));
  py::object bi_ui0 = panel::box("VBox", listed(cutoff_widget, panel::margin_right("10px"), thres_wid),
                                 py::dict("width"_a = "100%"));
  return panel::add_class(
      // the group table takes the area's width (a narrower box hid its last columns), its groups'
      // names wrapping between words so that the Threshold and metric columns stay in sight; the
      // sweep's curves are drawn two to a row, 12 in wide, and shown at that size in a box that scrolls
      panel::box("VBox", listed(bi_ui0, panel::add_class(panel::wide_chart(cutoff_output), kWrappedNames)),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- data comparing block

py::object data_comparing_panel(py::object self) {
  py::object desk = self.attr("paritydesk");
  py::object metrics_widget = distance_dropdown(desk);
  py::object fs_output = panel::bind_output(
      [desk](py::dict v) {
        G("clear_output")();
        py::object res = panel::ask_and_tell([&] {
          return desk.attr("model_fairness")("show"_a = "data_comparing", "distance_metric"_a = v["metrics"], **favorable(desk));
        });
      },
      panel::controls({{"metrics", metrics_widget}}));
  py::object bi_ui0 = panel::box(
      "HBox", listed(panel::box("VBox", listed(panel::html("Distance Metric:")), py::dict("width"_a = "120px")),
                     panel::box("VBox", listed(metrics_widget), py::dict("width"_a = "15%"))),
      py::dict("height"_a = "auto"));
  return panel::add_class(
      panel::box("VBox", listed(bi_ui0, panel::box("VBox", listed(fs_output), py::dict("width"_a = "80%"))),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- construction

py::dict metric_names(bool with_smd) {
  quib::paritykit::Metrics offered = {"AIR", "Precision", "Recall"};
  if (with_smd) offered.push_back("SMD");
  return quib::paritykit::offered_names(offered);
}

py::dict default_thresholds() {
  return quib::paritykit::starting_thresholds({"AIR", "Precision", "Recall", "SMD", "Odds Ratio", "RSMD"});
}

// What both panels read once from the first (or only) pipeline, and the state of their settings.
void read_pipeline(py::handle self, py::handle pipeline) {
  py::object dataset = pipeline.attr("dataset");
  self.attr("scoring") = dataset.attr("scoring");
  self.attr("columns") = dataset.attr("columns");
  self.attr("meta_info") = dataset.attr("meta_info");
  self.attr("target_name") = py::getattr(dataset, "target_name", py::none());
  self.attr("feature_names") = pipeline.attr("get_feature_names")();
  self.attr("feature_types") = pipeline.attr("get_feature_types")();
  self.attr("default_dict") = default_thresholds();
  self.attr("group_changed") = false;
  self.attr("_setting_changes") = 0;
}

void fairness_init(py::object self, py::object paritydesk, py::object platform, py::object use_solas) {
  panel::require_api(paritydesk, "paritydesk", "FairnessPanel", "a FairnessAPI (or a FairnessAPI_solas with use_solas)",
                     "model_fairness");
  self.attr("paritydesk") = paritydesk;
  self.attr("use_solas") = use_solas;
  panel::setup(self, platform, {"38%"});
  read_pipeline(self, paritydesk.attr("pipeline"));
  if (py::bool_(G("is_jupyter_notebook")())) G("expand_notebook_scroll")();
  self.attr("metric_dict") = metric_names(true);
}

void compare_init(py::object self, py::object parityversusdesk, py::object platform) {
  panel::require_api(parityversusdesk, "parityversusdesk", "FairnessComparePanel", "a FairnessCompareAPI",
                     "compare_fairness");
  self.attr("parityversusdesk") = parityversusdesk;
  py::object pipelines = parityversusdesk.attr("pipelines");
  self.attr("pipelines") = pipelines;
  py::list model_list;
  for (py::handle name : pipelines) {
    if (!quib::str_eq(name, kPlaceholderModel)) model_list.append(name);
  }
  self.attr("model_list") = model_list;
  if (model_list.empty()) quib::raise("QuibError", kNoModel);
  read_pipeline(self, pipelines[model_list[0]]);
  panel::setup(self, platform);
  self.attr("metric_dict") = metric_names(false);
}

// ---------------------------------------------------------------- the cards

struct Page {
  const char *label;
  const char *builder;
  bool with_solas;
};
const std::vector<Page> kFairnessPages = {{"Setting", "pair_panel", true},
                                          {"Metrics", "metric_panel", true},
                                          {"Segmented", "segment_panel", true},
                                          {"Binning", "feature_rebinning_panel", false},
                                          {"Thresholding", "cutoff_panel", false}};
const std::vector<Page> kComparePages = {
    {"Setting", "pair_panel", true}, {"Metrics", "metric_panel", true}, {"Segment", "segment_panel", true}};

py::object parityview(py::object self) {
  const bool external = py::bool_(self.attr("use_solas"));
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kFairnessPages) {
    if (external && !p.with_solas) continue;
    std::string builder = p.builder;
    frame.page(p.label, [self, builder] { return self.attr(builder.c_str())(); },
               std::string("<p>Building the ") + p.label + " page...</p>");
    if (std::string(p.label) == "Setting") frame.kept();
  }
  // Each card rebuilds its result pages at its first switch after the pairs or the favourable
  // response changed, whichever card switched first.
  auto built_at = std::make_shared<long>(-1);
  frame.stale([self, built_at] {
    long now = self.attr("_setting_changes").cast<long>();
    if (*built_at < 0) *built_at = now;  // the first show follows the eager build
    if (now == *built_at) return false;
    *built_at = now;
    self.attr("group_changed") = false;
    return true;
  });
  frame.eager("Computing fairness:").toggle_class("narrow-tab-fairness").root_class("card-with-tab");
  return frame.build();
}

py::object compare_all_panel(py::object self) {
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kComparePages) {
    std::string builder = p.builder;
    frame.page(p.label, [self, builder] { return self.attr(builder.c_str())(); });
  }
  frame.stale([] { return true; }).toggle_class("narrow-tab-fairness");  // every switch builds its page anew
  return frame.build();
}

py::object compare_pair_panel(py::object self) { return pair_page(self, kCompare); }
py::object compare_metric_panel(py::object self) { return metric_page(self, kCompare); }
py::object compare_segment_panel(py::object self) { return segment_page(self, kCompare); }
py::object fairness_pair_panel(py::object self) { return pair_page(self, kSingle); }
py::object fairness_metric_panel(py::object self) { return metric_page(self, kSingle); }
py::object fairness_segment_panel(py::object self) { return segment_page(self, kSingle); }

}  // namespace

PYBIND11_MODULE(parityview, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "HTML");
  m.attr("version") = py::module_::import("packaging.version");  // from packaging import version
  quib::import_from(m, "sklearn.base", "is_regressor");
  panel::bind(m, {quib::link::dashboard::component::col_align_input_template,
                  quib::link::dashboard::component::pd_old_version,
                  quib::link::dashboard::utils::expand_notebook_scroll,
                  quib::link::dashboard::utils::is_jupyter_notebook});
  quib::import_from(m, quib::link::exceptions::QuibError);

  quib::ClassBuilder(m, "FairnessPanel", py::tuple(), kFairnessPanelDoc)
      .def_init(&fairness_init, py::arg("paritydesk") = py::none(), py::arg("platform") = "jupyter",
                py::arg("use_solas") = false)
      .def("pair_panel", &fairness_pair_panel, "Build the Setting page: the favourable response and the group pairs.")
      .def("metric_panel", &fairness_metric_panel, "Build the Metrics page: the metric of every registered pair.")
      .def("segment_panel", &fairness_segment_panel, "Build the Segmented page: the metric inside the segments of a feature.")
      .def("cutoff_panel", &cutoff_panel, "Build the Thresholding page: fairness and performance across thresholds.")
      .def("feature_rebinning_panel", &feature_rebinning_panel,
           "Build the Binning page: the configurations of a rebinning search over chosen features.")
      .def("data_comparing_panel", &data_comparing_panel,
           "Build a block comparing the groups' data feature by feature under a distance metric.")
      .def("parityview", &parityview, "Build the pages and return the card with its tab buttons.")
      .finish();

  quib::ClassBuilder(m, "FairnessComparePanel", py::tuple(), kComparePanelDoc)
      .def_init(&compare_init, py::arg("parityversusdesk") = py::none(), py::arg("platform") = "jupyter")
      .def("pair_panel", &compare_pair_panel, "Build the Setting page: the favourable response and the group pairs.")
      .def("metric_panel", &compare_metric_panel, "Build the Metrics page: the metric of every pair for every model.")
      .def("segment_panel", &compare_segment_panel, "Build the Segment page: the segmented metric for every model.")
      .def("compare_all_panel", &compare_all_panel, "Return the card; every switch builds the chosen page anew.")
      .finish();
}
