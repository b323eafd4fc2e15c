// quib.dashboard.hygieneview: DataQualityPanel, the notebook dashboard over a DataQualityAPI. A
// check selector (and, on a split data set, a rows selector) switches between three sections:
// the integrity checks, the drift between the training and the test rows, and outlier detection,
// whose Method, Visualization and Comparison pages configure and train detectors, show one
// trained detector and remove or restore the rows it flags, and map up to three of them with
// t-SNE. Every view comes from the API's data_quality; pages follow the panel kit.
#include <quib/config/knobsheet.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Data quality panel

Integrity checks, train/test drift and outlier detection of the data set a data quality API holds:
detectors are configured, trained under run names, shown one at a time (with the removal and the
restoration of the rows they flag) and compared on a t-SNE map.

Parameters
----------
platform : str, default None
    "colab" gives a narrower Method page; any other value the notebook widths.
hygienedesk : DataQualityAPI
    The data quality API whose ``data_quality`` every page calls.
)";

const char *kIntegrity = "Integrity Check";
const char *kOutlier = "Outlier Detection";
const char *kDrift = "Train Test Drift";
const char *kMethod = "Method";
const char *kVisualization = "Visualization";
const char *kComparison = "Comparison";
const char *kNoMethod = "Select Method";
const char *kChooseMethod = "<h4 style='margin: 10px 0px;'>Choose Method</h4>";
const char *kFormHeading = "<h4 style='margin: 10px 0px;'>Customize Model</h4>";
const char *kRunLabel = "Method name:";
const char *kUnsupportedPage = "Unsupported page";
const char *kSelectFirst = "Please select method first";
const char *kRunDone = "Method Running Done";
// Fields: the run names in the interpreter's list notation.
const char *kRunFailed = "Method {} Running Failed";
// Fields: the count of rows, "remove" or "restore".
const char *kRemoved = "{} Outliers has been {}d";
// Fields: the run name, the display names of the detectors given it.
const char *kNameTwice = "The run name {!r} is given to {}: give each detector its own name.";
// Fields: the run name, the detector's display name, the class of the detector trained under it.
const char *kNameTaken =
    "The run name {!r} of {} is taken by a trained {} detector: choose another name, or train that detector again.";

py::object desk(py::handle self) { return self.attr("hygienedesk"); }

// A detector's threshold box: the share of rows kept, as the desk declares its threshold.
panel::Number threshold_box(py::handle self, const char *description) {
  panel::Number n = panel::number_box(desk(self), "threshold", quib::args::fraction(), "Threshold", 0.999, 1, 0.0001,
                                      "od_score_distribution");
  n.box.attr("description") = description;
  return n;
}

// The trained run names a result page offers: the API's trained detectors in their training
// order, less those of a run that failed.
py::list trained_names(py::handle self) {
  py::list failed(desk(self).attr("training_failed_list"));
  py::list out;
  // Detectors trained on another view of the data than the page's (the Dataset chosen since) are
  // forgotten by the API at its first request on this one: none is offered.
  py::object trained_on = py::getattr(desk(self), "dataset_type", py::none());
  if (!trained_on.is_none() && !quib::py_eq(trained_on, self.attr("dataset_type"))) return out;
  for (auto item : py::dict(desk(self).attr("custom_model_dict"))) {
    if (!failed.contains(item.first)) out.append(item.first);
  }
  return out;
}

py::list method_options(py::handle self) {
  py::list options = listed(kNoMethod);
  for (py::handle name : trained_names(self)) options.append(name);
  return options;
}

// ---------------------------------------------------------------- construction

void panel_init(py::object self, py::object platform, py::object hygienedesk) {
  panel::require_api(hygienedesk, "hygienedesk", "DataQualityPanel", "a DataQualityAPI", "data_quality");
  self.attr("support_dataset") = py::hasattr(hygienedesk.attr("dataset"), "train_idx");
  self.attr("hygienedesk") = hygienedesk;
  py::object names = hygienedesk.attr("model_list");
  self.attr("model_name_dict") = names;
  self.attr("model_lis") = py::list(names.attr("keys")());
  py::object items = hygienedesk.attr("model_item");
  self.attr("model_item") = items;
  self.attr("model_info_dict") = py::dict();
  self.attr("click_dict") = py::dict();
  self.attr("dataset_type") = "all";
  self.attr("config_compare") = panel::config_compare(items);
  panel::setup(self, platform);
  panel::link_icons(">", " ");
  self.attr("cache") = py::none();
  self.attr("cache_length") = py::none();
  self.attr("last_but") = py::none();
}

// ---------------------------------------------------------------- integrity and drift

py::object data_integrity_panel(py::object self) {
  py::dict keys;
  keys["Single Column Check"] = "integrity_single_column_check";
  keys["Duplicated Check"] = "integrity_duplicated_samples";
  keys["Highly Correlated Check"] = "integrity_highly_correlated_features";
  py::object chooser = panel::switches_pages(panel::dropdown(py::list(keys.attr("keys")())));
  py::object area = panel::bind_output(
      [self, keys](py::dict v) {
        panel::ask_and_tell([&] {
          return desk(self).attr("data_quality")("show"_a = keys[v["method"]], "dataset"_a = self.attr("dataset_type"));
        });
      },
      panel::controls({{"method", chooser}}), panel::View{true});
  py::object single_area = panel::box("VBox", listed(area), py::dict("max_height"_a = "1000px"));
  py::object page = panel::box("VBox", listed(panel::widget("HBox")(listed(panel::html("Type: "), chooser)), single_area),
                               py::dict("width"_a = "90%"));
  return panel::box("HBox", listed(page), py::dict("justify_content"_a = "space-between"));
}

// The drift distances and the outlier charts are drawn `panel::kChartWidth` wide and shown
// unscaled in a chart column.
py::tuple chart_figsize() { return panel::chart_figsize(3.4); }

py::object drift_test_panel(py::object self) {
  py::object api = desk(self);
  py::object title = panel::html("<h4 style='margin: 10px 0px;'>Train Test Drift Test</h4>");
  py::object info_out = panel::widget("Output")();
  // A data set without a split has no feature names yet: the section is built all the same, and
  // its views show the API's refusal.
  py::list features = listed("All");
  for (py::handle name : py::getattr(api.attr("dataset"), "feature_names", py::list())) features.append(name);
  py::object feature = panel::dropdown(features, py::str("All"), "Feature:", "15%");
  py::object metric = panel::desk_dropdown(api, "distance_metric", py::str("PSI"), "drift_test_distance", "Metric:", "15%");
  // The information table once per build: what the request displays as it computes is muted, the
  // table shown once from the result.
  py::object info;
  panel::within(panel::widget("Output")(), [&] {
    info = panel::asked_quietly([&] { return api.attr("data_quality")("show"_a = "drift_test_info", "dataset"_a = self.attr("dataset_type")); });
  });
  py::object distance_out = panel::bind_output(
      [self](py::dict v) {
        py::object feature = quib::str_eq(v["show_feature"], "All") ? py::object(py::none()) : py::object(v["show_feature"]);
        panel::ask_and_tell([&] {
          return desk(self).attr("data_quality")("show"_a = "drift_test_distance", "dataset"_a = self.attr("dataset_type"),
                                                 "distance_metric"_a = v["distance_metric"], "show_feature"_a = feature,
                                                 "figsize"_a = chart_figsize());
        });
      },
      panel::controls({{"show_feature", feature}, {"distance_metric", metric}}), panel::View{true});
  panel::within(info_out, [&] {
    G("clear_output")();
    info.attr("show_message")();
    info.attr("show_data")();
  });
  py::object inputs = panel::box("HBox", listed(feature, panel::margin_right("10px"), metric),
                                 py::dict("width"_a = "100%", "display"_a = "flex", "flex_flow"_a = "row",
                                          "align_items"_a = "flex-start"));
  py::dict column("display"_a = "flex", "flex_flow"_a = "column", "width"_a = "45%");
  py::object chart = panel::add_class(panel::box("Box", listed(distance_out), panel::chart_column()), "fix-img");
  // The table and the chart side by side where the page holds both, one below the other where not.
  py::object row = panel::box("Box", listed(panel::box("Box", listed(info_out), column), chart),
                              py::dict("display"_a = "flex", "flex_flow"_a = "row wrap", "justify_content"_a = "space-between",
                                       "width"_a = "90%"));
  return panel::box("VBox", listed(title, inputs, panel::margin_top("10px"), row), py::dict("width"_a = "100%"));
}

// ---------------------------------------------------------------- outlier detection: Method page

py::object row_of(py::handle self, py::handle key) { return py::dict(self.attr("model_info_dict"))[key]; }

py::object model_setting_panel(py::object self, py::object config_output) {
  return panel::model_checklist(self, config_output, {true, kFormHeading, kRunLabel});
}

// What a run trains: every checked detector key with the run name typed in that detector's own
// form, so that a name never moves to another detector whatever the order of the tables.
struct Run {
  py::list keys;
  py::dict names;  // key -> run name
};

Run checked(py::handle self) {
  Run run;
  for (py::handle key : py::list(self.attr("model_lis"))) {
    py::object record = row_of(self, key);
    if (!py::bool_(record["check"].attr("value"))) continue;
    run.keys.append(key);
    run.names[key] = record["tuning_name"].attr("value");
  }
  return run;
}

// A run trains every detector under its own name: two detectors of one run under one name, or a
// name held by a trained detector of another kind, would leave one of them replaced unseen. The
// refusal's text, or an empty text.
std::string refusal(py::handle self, const Run &run, py::dict prepared) {
  py::dict display = self.attr("model_name_dict");
  py::dict trained = desk(self).attr("custom_model_dict");
  for (py::handle key : run.keys) {
    py::object name = run.names[key];
    if (panel::blank_name(name)) return py::str(panel::kRunNameEmpty).format(display[key]).cast<std::string>();
    py::list sharing;
    for (py::handle other : run.keys) {
      if (quib::py_eq(run.names[other], name)) sharing.append(display[other]);
    }
    if (py::len(sharing) > 1) return py::str(kNameTwice).format(name, py::str(" and ").attr("join")(sharing)).cast<std::string>();
    if (!trained.contains(name)) continue;
    py::object held = py::type::of(trained[name]["estimator"]);
    if (!held.is(py::type::of(prepared[key]["estimator"]))) {
      return py::str(kNameTaken).format(name, display[key], held.attr("__name__")).cast<std::string>();
    }
  }
  return "";
}

// Every detector's settings, checked or not, from its form, the feature choices resolved against
// the data set's features.
py::dict rendered_settings(py::handle self) {
  py::object features = desk(self).attr("dataset").attr("feature_names");
  return panel::form_settings(self, self.attr("config_compare"), [&](py::handle) { return features; });
}

// Unfitted detectors of the checked keys, on `config`. The API builds detectors for its detector
// list from its configuration; both are set for that one call and given back whatever happens, so
// that the API and every panel on it keep offering all of its detectors.
py::dict prepared_detectors(py::handle self, const Run &run, py::object config) {
  py::object api = desk(self);
  py::object names = api.attr("model_list"), before = api.attr("model_config");
  py::dict offered;
  for (py::handle key : run.keys) offered[key] = py::dict(self.attr("model_name_dict"))[key];
  auto restore = [&] {
    api.attr("model_list") = names;
    api.attr("model_config") = before;
  };
  api.attr("model_list") = offered;
  api.attr("model_config") = config;
  py::dict prepared;
  try {
    prepared = api.attr("model_prepare")();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return prepared;
}

// One click on RUN, in the notifications area: checks the run names, then fits each checked
// detector under its name with a bar counting them, then reports the failures with their errors.
void train_data_f(py::object self, py::object progress_out, py::object mute) {
  G("clear_output")();
  Run run = checked(self);
  py::object api = desk(self);
  py::object config = api.attr("model_config_setting")(rendered_settings(self));
  py::dict prepared = prepared_detectors(self, run, config);
  std::string refused = refusal(self, run, prepared);
  if (!refused.empty()) {
    panel::say(refused, "error");
    return;
  }
  api.attr("model_config") = config;
  std::unique_ptr<panel::Steps> steps;
  panel::within(progress_out, [&] { steps = std::make_unique<panel::Steps>(static_cast<int>(py::len(run.keys))); });
  panel::Failures failures;
  for (py::handle key : run.keys) {
    py::object name = run.names[key];
    steps->step(py::str(panel::kTrainingStep).format(name).cast<std::string>());
    // What a fit prints stays in the muted area; its error is the run's to report.
    panel::within(mute, [&] {
      failures.guarded(api, name, [&] {
        api.attr("fit_get_method")("method"_a = prepared[key]["estimator"], "model_name"_a = name,
                                   "dataset"_a = self.attr("dataset_type"));
      });
    });
  }
  steps->done();
  G("clear_output")();
  // One outcome per run: every name of the API's list, each reason a notice of its own, or that
  // the run is done.
  if (!failures.tell(api, {kRunFailed, true, true})) panel::say(kRunDone, "info");
  panel::within(progress_out, [] { G("clear_output")(); });
}

py::tuple train_register_panel(py::object self) {
  py::object leaderboard = panel::widget("Output")(), cap_out = panel::widget("Output")(),
             progress_out = panel::widget("Output")(), mute = panel::muted_area();
  py::object button = panel::runs_page(panel::button("RUN", "", "danger", "40%"));
  // The checklist and the forms stay as they are while a run reads them.
  py::list scope;
  for (auto item : py::dict(self.attr("model_info_dict"))) {
    scope.append(item.second["box"]);
    scope.append(item.second["parameter_panel"]);
  }
  panel::on_run(button, cap_out, [self, progress_out, mute] { train_data_f(self, progress_out, mute); }, scope);
  py::object run_row = panel::box("HBox", listed(button), py::dict("display"_a = "flex", "flex_flow"_a = "row", "align_items"_a = "center",
                                                                   "justify_content"_a = "space-between", "width"_a = "100%"));
  return py::make_tuple(run_row, panel::widget("VBox")(listed(leaderboard, progress_out, cap_out)));
}

py::object method_config_panel(py::object self) {
  panel::TrainingPage page(self);
  return panel::box("VBox", listed(page.row(kChooseMethod), panel::margin_top("20px"), page.parts[1]),
                    py::dict("width"_a = "100%"));
}

// ---------------------------------------------------------------- outlier detection: result pages

py::object visualization_panel(py::object self) {
  py::object cap_out = panel::widget("Output")();
  py::list options = method_options(self);
  py::object first = py::len(options) > 1 ? py::object(options[1]) : py::object(py::str(kNoMethod));
  py::object chooser = panel::dropdown(options, first, "Method Name:");
  panel::Number level = threshold_box(self, "Threshold:");
  py::object threshold = level.box;
  auto view = [self, level](const char *show) {
    return [self, show, level](py::dict v) {
      if (quib::str_eq(v["method"], kNoMethod)) return;
      py::object kept = level.checked(v["threshold"]);
      panel::ask_and_tell([&] {
        return desk(self).attr("data_quality")("show"_a = show, "dataset"_a = self.attr("dataset_type"), "method"_a = v["method"],
                                               "threshold"_a = kept, "figsize"_a = chart_figsize());
      });
    };
  };
  py::dict chosen = panel::controls({{"method", chooser}, {"threshold", threshold}});
  py::object density = panel::bind_output(view("od_score_distribution"), chosen, panel::View{true});
  py::object marginal = panel::bind_output(view("od_marginal_outlier_distribution"), chosen, panel::View{true});
  auto chart = [](py::object out) { return panel::add_class(panel::box("Box", listed(out), panel::chart_column()), "fix-img"); };
  // The two charts side by side where the page holds both, one below the other where not.
  py::object views = panel::box("HBox", listed(chart(density), chart(marginal)),
                                py::dict("justify_content"_a = "space-around", "flex_flow"_a = "row wrap"));
  py::object remove = panel::button("Remove Outliers");
  py::object revert = panel::button("Revert");
  py::list scope = listed(chooser, threshold, remove, revert);
  panel::on_run(remove, cap_out, [self, chooser, level] {
    G("clear_output")();
    if (quib::str_eq(chooser.attr("value"), kNoMethod)) {
      panel::say(kSelectFirst, "error");
      return;
    }
    desk(self).attr("apply_model")("model"_a = chooser.attr("value"), "threshold"_a = level.value());
    py::ssize_t removed = py::len(desk(self).attr("dataset").attr("outlier_idx"));
    panel::say(py::str(kRemoved).format(removed, "remove").cast<std::string>(), "info");
  }, scope);
  panel::on_run(revert, cap_out, [self] {
    G("clear_output")();
    py::ssize_t removed = py::len(desk(self).attr("dataset").attr("outlier_idx"));
    desk(self).attr("revert_removal")();
    panel::say(py::str(kRemoved).format(removed, "restore").cast<std::string>(), "info");
  }, scope);
  py::object row = panel::box("HBox", listed(chooser, threshold, remove, revert),
                              py::dict("align_items"_a = "center", "justify_content"_a = "space-between", "width"_a = "70%"));
  py::object title = panel::html("<h4 style='margin-top: 0px;'>Trained OD Method</h4>");
  return panel::box("VBox", listed(title, row, views, cap_out), py::dict("width"_a = "100%"));
}

py::object comparison_panel(py::object self) {
  py::list options = method_options(self);
  py::object tsne_out = panel::widget("Output")(), caption_out = panel::widget("Output")();
  py::list choosers, levels;
  std::vector<panel::Number> numbers;
  for (int i = 0; i < 3; ++i) {
    choosers.append(panel::dropdown(options, py::str(kNoMethod)));
    numbers.push_back(threshold_box(self, ""));
    levels.append(numbers.back().box);
  }
  py::object compare = panel::button("Compare", "", "danger", "100%");
  panel::on_run(compare, tsne_out, [self, choosers, numbers, caption_out] {
    py::list methods, thresholds;
    for (size_t i = 0; i < 3; ++i) {
      py::object chosen = choosers[i].attr("value");
      if (quib::str_eq(chosen, kNoMethod)) continue;
      methods.append(chosen);
      thresholds.append(numbers[i].value());
    }
    // No row chosen: the panel words the missing choice as the Visualization page does, rather
    // than pass the desk's refusal of an empty list, which names the list it was given.
    if (py::len(methods) == 0) {
      G("clear_output")();
      panel::say(kSelectFirst, "error");
      return;
    }
    panel::within(caption_out, [] {
      G("clear_output")();
      py::print("Calculating t-SNE...");
    });
    auto uncaption = [&] { panel::within(caption_out, [] { G("clear_output")(); }); };
    try {
      G("clear_output")("wait"_a = true);
      panel::ask_and_tell([&] {
        return desk(self).attr("data_quality")("show"_a = "od_tsne_comparison", "dataset"_a = self.attr("dataset_type"),
                                               "method"_a = methods, "threshold"_a = thresholds);
      });
    } catch (...) {
      uncaption();
      throw;
    }
    uncaption();
  }, listed(choosers, levels));
  py::object space = panel::html("<p>Method 3:</p>");
  space.attr("layout").attr("visibility") = "hidden";
  py::object threshold_label = panel::html("Threshold:");
  auto column = [](py::list children, const char *width) { return panel::box("VBox", children, py::dict("width"_a = width)); };
  py::object forms = panel::box("HBox",
                                listed(column(listed(panel::html("Method 1:"), panel::html("Method 2:"), panel::html("Method 3:")), "120px"),
                                       column(choosers, "30%"), panel::margin_right("10px"),
                                       column(listed(threshold_label, threshold_label, threshold_label), "120px"),
                                       column(levels, "30%"), panel::margin_right("10px"),
                                       column(listed(space, space, compare), "120px")),
                                py::dict("width"_a = "80%", "overflow"_a = "hidden"));
  // The style sheet reads the columns as the rows they make (a method, its threshold) and lays
  // them out row by row, each label with its control, at any width.
  panel::add_class(forms, "qb-method-rows");
  py::object title = panel::html("<h4 style='margin-top: 0px;'>Methods Comparison</h4>");
  return panel::box("VBox", listed(title, forms, caption_out, tsne_out), py::dict("width"_a = "100%"));
}

// ---------------------------------------------------------------- the outlier section and the frame

py::object od_panel(py::object self) {
  self.attr("cache_length") = 0;
  panel::Frame frame(panel::Switch::toggle);
  frame.page(kMethod, [self] { return self.attr("method_config_panel")(); }).kept()
      .page(kVisualization, [self] { return self.attr("visualization_panel")(); })
      .page(kComparison, [self] { return self.attr("comparison_panel")(); })
      // The result pages offer the trained detectors: rebuilt when their count moved.
      .stale([self] {
        py::int_ n(py::len(desk(self).attr("custom_model_dict")));
        if (quib::py_eq(self.attr("cache_length"), n)) return false;
        self.attr("cache_length") = n;
        return true;
      })
      .eager("")
      .toggle_layout(py::dict("width"_a = "100%"))
      .root_layout(py::dict("overflow"_a = "hidden"));
  py::object root = frame.build();
  self.attr("cache") = frame.cache();
  return root;
}

// A section of the frame, marked as a card.
py::object section(py::object self, const char *label) {
  if (quib::str_eq(py::str(label), kOutlier) && !py::bool_(self.attr("support_dataset"))) {
    return G("QbWidget").attr("notification")("text"_a = quib::messages::DATA_NOT_PREPARED, "signal_type"_a = "error", "highcode_mode"_a = false);
  }
  const char *builder = quib::str_eq(py::str(label), kIntegrity) ? "data_integrity_panel"
                        : quib::str_eq(py::str(label), kDrift)   ? "drift_test_panel"
                                                                 : "od_panel";
  return panel::add_class(self.attr(builder)(), "card");
}

py::object train_all_panel(py::object self) {
  bool split = py::bool_(self.attr("support_dataset"));
  panel::Frame frame(panel::Switch::dropdown);
  for (const char *label : {kIntegrity, kOutlier, kDrift}) frame.page(label, [self, label] { return section(self, label); });
  // A section is built anew at every show: for the rows chosen then, and with the detectors
  // trained then.
  frame.stale([] { return true; }).wrap("").toggle_layout(py::dict("width"_a = "auto"));
  py::object check_label = panel::html("Check Type:");
  panel::Form form;
  if (split) {
    py::object rows = panel::desk_dropdown(desk(self), "dataset", py::str("all"));
    frame.also(rows).before_show([self, rows](py::object) { self.attr("dataset_type") = rows.attr("value"); });
    frame.build();
    form.column(listed(panel::html("Dataset:")), "100px").column(listed(rows), "20%").gap()
        .column(listed(check_label), "110px").column(listed(frame.switcher()), "20%");
  } else {
    frame.build();
    form.column(listed(check_label), "120px").column(listed(frame.switcher()), "20%");
  }
  py::object row = panel::level_labels(form.build());
  return panel::add_class(panel::widget("VBox")(listed(row, frame.area())), "card-with-tab");
}

}  // namespace

PYBIND11_MODULE(hygieneview, m) {
  quib::set_module(m);
  panel::bind(m, {quib::link::dashboard::component::ModelParameterPanel,
                  quib::link::dashboard::component::col_align_input_template});
  quib::import_from(m, "IPython.display", "HTML");
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::config::knobsheet::param_render);

  py::object none = py::none();
  quib::ClassBuilder(m, "DataQualityPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("platform") = none, py::arg("hygienedesk") = none)
      .def("visualization_panel", &visualization_panel,
           "Build the Visualization page: one trained detector's score and marginal views, and the removal and restoration of its rows.")
      .def("comparison_panel", &comparison_panel, "Build the Comparison page: up to three trained detectors on a t-SNE map.")
      .def("train_register_panel", &train_register_panel, "Build the RUN row and the area the training run reports in.")
      .def("model_setting_panel", &model_setting_panel, py::arg("config_output"),
           "Build the detector checklist, each detector's settings form shown in config_output.")
      .def("method_config_panel", &method_config_panel, "Build the Method page: the checklist, the settings area and the RUN area.")
      .def("data_integrity_panel", &data_integrity_panel, "Build the integrity section.")
      .def("drift_test_panel", &drift_test_panel, "Build the drift section.")
      .def("od_panel", &od_panel, "Build the outlier section: the Method, Visualization and Comparison pages.")
      .def("train_all_panel", &train_all_panel, "Build the panel: the check selector above the chosen section.")
      .finish();
}
