// quib.dashboard.sliceview: SegmentedPanel, the notebook dashboard over a SegmentedDiagnoseAPI. The
// user cuts the data into segments and confirms one on the Segmentation page; the Accuracy,
// Residual, Frailzone and Distribution pages diagnose that segment and are rebuilt together on the
// first page switch after the segment setting changed. Pages follow the panel kit.
#include <quib/dashboard/component.hpp>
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

const char *kPanelDoc = R"(Segmented diagnostics panel

Cuts the data into segments, confirms one, and shows the accuracy table, the residual plot, the weak
regions and the distribution shift of that segment.

Parameters
----------
platform : str, optional
    "colab" gives narrower result columns; any other value the notebook widths.
segmented_api : SegmentedDiagnoseAPI
    The segmented diagnostics API whose ``segmented_diagnose`` every page calls.
)";

// The confirm handler appends the chosen row's feature and segment, so a row with Feature "AGE"
// and Segment "[30, 40)" reads "Setting done. Diagnose segment is AGE: [30, 40)".
const char *kSettingDone = "Setting done. Diagnose segment is ";

// Ties a page's toggle label to the method that builds it. The builder is a Python attribute name
// looked up on the panel at run time, so a misspelt one compiles and fails only when the page is
// built.
struct Page {
  const char *label;
  const char *builder;
};
// The order here is the order in which the pages are handed to the frame. The first entry is
// special: whole_sliceview marks it as kept, so it must stay the page on which the setting is
// made.
const std::vector<Page> kPages = {{"Segmentation", "segment_panel"},
                                  {"Accuracy", "accuracy_panel"},
                                  {"Residual", "residual_panel"},
                                  {"Frailzone", "frailzone_panel"},
                                  {"Distribution", "distance_panel"}};
// Attribute names of the setting in force. Entry i pairs with entry i of kCopies, and the loops in
// copy_setting and setting_moved run to a fixed 4, so a new setting needs both arrays and both
// loops changed.
const char *kSettings[] = {"segment_feature", "segment_method", "segment_bins", "segment_id"};
// Attribute names of the setting the diagnosis pages were last built for, in the same order as
// kSettings.
const char *kCopies[] = {"cache_feature", "cache_method", "cache_bins", "cache_segment"};

// Deep copies keep the two sides independent: if a setting were an object changed in place, a
// shared reference would change along with it and setting_moved would see no difference.
void copy_setting(py::object self) {
  for (int i = 0; i < 4; ++i) self.attr(kCopies[i]) = G("deepcopy")(self.attr(kSettings[i]));
}

// Reads the attribute at each call instead of holding the object, so a segmented_api replaced on
// the panel is used by the next request.
py::object api(py::handle self) { return self.attr("segmented_api"); }

void panel_init(py::object self, py::object platform, py::object segmented_api) {
  // Runs before anything is stored on the panel. The constructor's default for segmented_api is
  // None, so a call that leaves it out arrives here with None.
  panel::require_api(segmented_api, "segmented_api", "SegmentedPanel", "a SegmentedDiagnoseAPI", "segmented_diagnose");
  self.attr("segmented_api") = segmented_api;
  self.attr("model_info_dict") = py::dict();
  self.attr("click_dict") = py::dict();
  panel::setup(self, platform);
  panel::link_icons(">", " ");
  // Stays None until whole_sliceview has built the frame and stores the frame's cache here.
  self.attr("cache") = py::none();
  // Settings and copies all start as None and so compare equal. The Segmentation page fills in the
  // settings, and the copies follow through copy_setting.
  for (const char *name : kSettings) self.attr(name) = py::none();
  for (const char *name : kCopies) self.attr(name) = py::none();
}

// ---------------------------------------------------------------- shared by the pages

py::object heading(py::handle self) {
  // The id is read once, while the page is being built, so the heading keeps that number until the
  // page is built again. py::str takes any value, so an id that is still None prints as "None".
  return panel::html("<h5 style='margin: 10px 0px;'>Diagnose Segment ID : " + py::str(self.attr("segment_id")).cast<std::string>() +
                     "</h5>");
}

using panel::dropdown;
using panel::first_or_none;

// A request carrying the confirmed segment setting, read now, after `show`; the other keywords follow.
py::object diagnose(py::handle self, const char *show, py::dict more) {
  // The setting is read from the panel at each request, so a control moved on a page that is
  // already built sends the values in force at that moment, not those from when it was built.
  py::dict kw("show"_a = show, "segment_id"_a = self.attr("segment_id"));
  // Affects keyword order alone: for the residual plot, show_feature goes in ahead of the segment
  // setting. The loop below then finds it present and skips it. For other requests it is added by
  // that loop, after segment_bins.
  if (more.contains("show_feature") && std::string(show) == "accuracy_residual") kw["show_feature"] = more["show_feature"];
  kw["segment_feature"] = self.attr("segment_feature");
  kw["segment_method"] = self.attr("segment_method");
  kw["segment_bins"] = self.attr("segment_bins");
  // Keywords already present win, so a caller cannot override the segment setting through `more`.
  // A segment_id passed there would be dropped without a message.
  for (auto item : more) {
    if (!kw.contains(item.first)) kw[item.first] = item.second;
  }
  return api(self).attr("segmented_diagnose")(**kw);
}

py::object page_box(py::list children) { return panel::box("VBox", std::move(children), py::dict("width"_a = "100%")); }

// The residual plot, the weak regions and the distribution shift are drawn `panel::kChartWidth`
// wide and shown unscaled in a chart column.
py::tuple chart_figsize() { return panel::chart_figsize(3.4); }

// Turns the Dataset dropdown's text into the use_test flag: "test" gives true, and "train" or
// anything else gives false.
bool is_test(py::handle dataset) { return quib::str_eq(dataset, "test"); }

// ---------------------------------------------------------------- Segmentation

py::object segment_panel(py::object self) {
  // Builds the page in a fixed order: widgets, then the two handlers, then the first binding and
  // the first confirmation. The handlers hold the widgets they change by value; these are Python
  // references, so they act on the same widgets the page shows.
  py::object method_widget = panel::desk_dropdown(api(self), "segment_method", py::str("uniform"));
  // "All" is a display choice, not a feature name. update_widget turns it into None before it
  // reaches the API.
  py::list feature_options = listed("All");
  for (py::handle f : api(self).attr("feature_names")) feature_options.append(f);
  py::object segment_feature_widget = dropdown(feature_options, py::str("All"));
  py::object n_bins_widget = panel::int_text(5);
  // The ids 0 to 4 are starting choices. The first table that arrives replaces them with its own
  // ids.
  py::object segment_id_widget = dropdown(listed(0, 1, 2, 3, 4), py::int_(0));
  py::object confirm_button = panel::button("Confirm");
  py::object text_output = panel::widget("Output")();
  py::object method_label = panel::html("Method:");
  py::object feature_label = panel::html("Feature:");
  py::object bins_label = panel::html("n_bins:");
  py::object segment_id_label = panel::html("Diagnose Segment ID:");

  // Stores the chosen segment id and reports it. It does not rebuild the diagnosis pages: they
  // follow at a later page switch, when setting_moved finds the new id.
  auto click_confirm = [self, segment_id_widget, text_output]() {
    // Looked up at each click because update_widget replaces the table; one captured at build time
    // would go stale after the first change of method, feature or bins.
    py::object table = self.attr("segment_table");
    // Nothing to confirm before the API has given a table; its message stands in the table area.
    if (table.is_none()) return;
    py::object chosen = segment_id_widget.attr("value");
    self.attr("segment_id") = chosen;
    panel::within(text_output, [&] {
      // Clearing first makes a repeated confirmation replace the earlier notice instead of
      // stacking below it.
      G("clear_output")();
      // loc selects by index label, not by position, so this relies on the table's index labels
      // matching its "Segment ID" values: choosing 3 reads the row labelled 3.
      py::object row = table.attr("loc")[chosen];
      std::string text = std::string(kSettingDone) + py::str(row["Feature"]).cast<std::string>() + ": " +
                         py::str(row["Segment"]).cast<std::string>();
      G("display")(G("QbWidget").attr("notification")(text, "signal_type"_a = "info"));
    });
  };
  panel::on_run(confirm_button, text_output, click_confirm);

  py::object setting_widget = panel::Form()
                                  .column(listed(method_label), "100px")
                                  .column(listed(method_widget), "15%")
                                  .gap()
                                  .column(listed(feature_label), "100px")
                                  .column(listed(segment_feature_widget), "15%")
                                  .gap()
                                  .column(listed(bins_label), "100px")
                                  .column(listed(n_bins_widget), "15%")
                                  .build();

  // Runs on a change of method, feature or bins, in three steps: switch the bins control on or
  // off, request a table with the new values, and take those values as the setting if a table came
  // back.
  auto update_widget = [self, n_bins_widget, segment_id_widget](py::dict v) {
    py::object method = v["segment_method"];
    py::object feature = quib::str_eq(v["segment_feature"], "All") ? py::object(py::none()) : py::object(v["segment_feature"]);
    py::object bins = v["segment_bins"];
    // The bins control is off where bins mean nothing: the "auto" method, a categorical feature.
    if (quib::str_eq(method, "auto")) {
      // Disabling only stops the user from editing the control. Its value is still read into
      // `bins` and sent with the request.
      n_bins_widget.attr("disabled") = true;
    } else if (feature.is_none()) {
      // With all features requested there is no single type to go by, so the bins control is open
      // again, even if a categorical feature had closed it before.
      n_bins_widget.attr("disabled") = false;
    } else {
      // Names and types are parallel lists: the type at position i belongs to the name at position
      // i. With names ["AGE", "SEX"] and types ["numerical", "categorical"], choosing "SEX" stops
      // at i = 1 and disables the bins control.
      py::list names(api(self).attr("feature_names"));
      py::list types(api(self).attr("feature_types"));
      for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(names.size()); ++i) {
        if (!quib::py_eq(names[i], feature)) continue;
        if (quib::str_eq(types[i], "categorical")) n_bins_widget.attr("disabled") = true;
        // A type that is neither "categorical" nor "numerical" matches neither test and leaves the
        // control as it was.
        if (quib::str_eq(types[i], "numerical")) n_bins_widget.attr("disabled") = false;
        break;
      }
    }
    // Declared outside the two nested lambdas because they fill it by reference and it is needed
    // after both have returned.
    py::object res;
    panel::closing_new_figures([&] {
      res = panel::asked_quietly([&] {
        // Sends the values just chosen, not those stored on the panel, because they become the
        // setting only once the API has answered with a table.
        return api(self).attr("segmented_diagnose")("show"_a = "segment_table", "segment_method"_a = method,
                                                    "segment_feature"_a = feature, "segment_bins"_a = bins);
      });
    });
    // A refused segmentation (bins the API does not take, a feature with no binning) shows the
    // API's message; the setting, the table and the segment choices stay those last in force.
    py::object table = res.attr("data");
    // Returning here skips every assignment below, so a refusal cannot leave a new method stored
    // beside an old table.
    if (table.is_none()) {
      res.attr("show_message")();
      return;
    }
    // The three values and their table change together, so the stored table always belongs to the
    // stored setting. segment_id is not touched here; click_confirm sets it.
    self.attr("segment_method") = method;
    self.attr("segment_feature") = feature;
    self.attr("segment_bins") = bins;
    self.attr("segment_table") = table;
    // Offers at most the first ten rows by position: a table of 25 segments gives ten choices, one
    // of 4 gives four. tolist turns the pandas column into a plain Python list for the dropdown.
    py::list ids(table["Segment ID"].attr("iloc")[py::slice(0, 10, 1)].attr("tolist")());
    // Options must be replaced before the value, since a dropdown rejects a value that is not
    // among its options.
    segment_id_widget.attr("options") = ids;
    segment_id_widget.attr("value") = first_or_none(ids);
  };
  self.attr("segment_table") = py::none();  // a table of an earlier build is never confirmed from
  // The names given here are the keys update_widget reads from `v`, so renaming one means changing
  // both places.
  py::object table_out = panel::bind_output(update_widget, panel::controls({{"segment_method", method_widget},
                                                                            {"segment_feature", segment_feature_widget},
                                                                            {"segment_bins", n_bins_widget}}));
  // Confirms the selected segment without a click, so the other pages have an id for their
  // headings and requests. It has to follow the binding above, because it returns at once while no
  // table is stored.
  click_confirm();

  py::object confirm_widgets = panel::Form()
                                   .column(listed(segment_id_label), "180px")
                                   .column(listed(segment_id_widget), "15%")
                                   .gap()
                                   .column(listed(confirm_button), "15%")
                                   .build();
  py::object setting_label = panel::html("<h4 style='margin: 10px 0px;'>Segmentation Settings:</h4>");
  return panel::widget("VBox")(listed(setting_label, setting_widget, table_out, panel::margin_top("10px"), confirm_widgets, text_output));
}

// ---------------------------------------------------------------- Accuracy and Residual

py::object accuracy_panel(py::object self) {
  // This page has no controls, so its request is made once, during the build. A new segment
  // reaches it by building the whole page again.
  py::object table_output = panel::widget("Output")();
  py::object label = heading(self);
  // The request runs inside the output widget so that what it displays lands there and not in the
  // cell or page being built around it.
  panel::within(table_output, [&] { panel::ask_and_tell([&] { return diagnose(self, "accuracy_table", py::dict()); }); });
  py::object left = panel::box("VBox", listed(table_output), py::dict("width"_a = "45%"));
  return page_box(listed(label, panel::box("HBox", listed(left), py::dict("justify_content"_a = "space-between"))));
}

py::object residual_panel(py::object self) {
  py::object label = heading(self);
  py::list features(api(self).attr("feature_names"));
  // Starts on the first feature, so the first plot needs no choice from the user.
  py::object show_feature_widget = dropdown(features, first_or_none(features));
  py::object use_test_widget = dropdown(listed("train", "test"), py::str("train"));
  // Passes on the page's own choices; diagnose adds the segment setting. The handler therefore
  // captures just the panel and needs no change when the segment does.
  auto update_residual = [self](py::dict v) {
    panel::ask_and_tell([&] {
      return diagnose(self, "accuracy_residual",
                      py::dict("show_feature"_a = v["show_feature"], "use_test"_a = is_test(v["use_test"]),
                               "figsize"_a = chart_figsize()));
    });
  };
  py::object show_feature_label = panel::html("Feature:");
  py::object use_test_label = panel::html("Dataset:");
  py::object residual_setting_widget = panel::Form()
                                           .column(listed(use_test_label), "120px")
                                           .column(listed(use_test_widget), "15%")
                                           .gap()
                                           .column(listed(show_feature_label), "120px")
                                           .column(listed(show_feature_widget), "15%")
                                           .build();
  py::object residual_interactive = panel::bind_output(
      update_residual, panel::controls({{"show_feature", show_feature_widget}, {"use_test", use_test_widget}}));
  py::object residual_result = panel::add_class(panel::box("VBox", listed(residual_interactive), panel::chart_column()), "fix-img");
  return page_box(listed(label, residual_setting_widget, residual_result));
}

// ---------------------------------------------------------------- Frailzone

py::object frailzone_panel(py::object self) {
  py::object label = heading(self);
  py::list features(api(self).attr("feature_names"));
  py::list metrics(api(self).attr("metric_list"));
  py::object approach_widget = panel::desk_dropdown(api(self), "slice_method", py::str("histogram"), "frailzone", "", "auto",
                                                    py::dict("histogram"_a = "Histogram slicing", "tree"_a = "Tree slicing"));
  py::object feature_0_widget = dropdown(features, first_or_none(features));
  // "None" here is text in the dropdown, meaning no second feature. update_frailzone compares
  // against this same text, so the two must stay alike.
  py::list second = listed("None");
  for (py::handle f : features) second.append(f);
  py::object feature_1_widget = dropdown(second, py::str("None"));
  py::object metric_widget = panel::desk_dropdown(api(self), "metric", first_or_none(metrics), "frailzone");
  // Min Sample starts at a fiftieth of the test rows (half to even), at most 20.
  py::ssize_t test_rows = py::len(api(self).attr("pipeline").attr("get_data")("test"_a = true)[py::int_(0)]);
  // np.round gives a float, which py::int_ makes a whole number. 125 rows give 2.5 and round to 2,
  // 175 give 3.5 and round to 4, and 20 give 0.4 and round to 0.
  long fiftieth = py::int_(G("np").attr("round")(static_cast<double>(test_rows) / 50.0)).cast<long>();
  // The cap takes effect above 1000 test rows or so: 600 rows start at 12, while 5000 would give
  // 100 and start at 20.
  long min_default = fiftieth < 20 ? fiftieth : 20;
  py::object threshold_widget = panel::float_box(1.2, 0, 100, 0.1);
  py::object support_widget = panel::int_box(min_default, 0, 10000);
  py::object use_test_widget = dropdown(listed("train", "test"), py::str("train"));
  py::object slice_bins_widget = panel::int_text(10);
  // A separate area for the regions' table, because the area made by the binding below holds the
  // chart and the two are laid out side by side.
  py::object table_display = panel::widget("Output")();

  // One request fills two areas: the chart goes to the area the handler runs in, and the table of
  // the same result goes to table_display. Both therefore describe the same regions.
  auto update_frailzone = [self, table_display](py::dict v) {
    // The API gets a list of one or two names: "AGE" with "None" gives ["AGE"], and "AGE" with
    // "SEX" gives ["AGE", "SEX"], in that order.
    py::list slice_features = listed(v["feature_0"]);
    if (!quib::str_eq(v["feature_1"], "None")) slice_features.append(v["feature_1"]);
    py::object res = panel::ask_and_tell([&] {
      return diagnose(self, "frailzone",
                      py::dict("slice_method"_a = v["slice_method"], "slice_features"_a = slice_features, "slice_bins"_a = v["slice_bins"],
                               "threshold"_a = v["threshold"], "min_samples"_a = v["min_samples"],
                               "use_test"_a = is_test(v["use_test"]), "metric"_a = v["metric"], "figsize"_a = chart_figsize()));
    });
    // Without this switch of area the table would be displayed under the chart. The clearing
    // inside it applies to table_display and leaves the chart alone.
    panel::within(table_display, [&] {
      G("clear_output")();
      res.attr("show_data")();
    });
  };
  // Labels and controls are matched by position alone: the nth label of a column names the nth
  // widget of the column after it. Moving a widget means moving its label as well.
  py::object form = panel::Form()
                        .column(listed(panel::html("Feature 1:"), panel::html("Method:"), panel::html("Min Sample:")), "140px")
                        .column(listed(feature_0_widget, approach_widget, support_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Feature 2:"), panel::html("Dataset:"), panel::html("Slice Bins:")), "120px")
                        .column(listed(feature_1_widget, use_test_widget, slice_bins_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Threshold:"), panel::html("Metric:")), "100px")
                        .column(listed(threshold_widget, metric_widget), "15%")
                        .build();
  panel::level_labels(form);
  // All eight names are read from `v` in update_frailzone, and any one of these controls changing
  // repeats the whole request.
  py::object frailzone_interactive = panel::bind_output(
      update_frailzone, panel::controls({{"feature_0", feature_0_widget},
                                         {"feature_1", feature_1_widget},
                                         {"slice_method", approach_widget},
                                         {"threshold", threshold_widget},
                                         {"min_samples", support_widget},
                                         {"use_test", use_test_widget},
                                         {"metric", metric_widget},
                                         {"slice_bins", slice_bins_widget}}));
  py::object result = panel::add_class(panel::box("VBox", listed(frailzone_interactive), panel::chart_column()), "fix-img");
  // The regions' table beside the chart where the page holds both, below it where not.
  py::object result_table = panel::widget("VBox")(listed(table_display));
  return page_box(listed(label, form, panel::box("HBox", listed(result, result_table),
                                                 py::dict("justify_content"_a = "space-between", "flex_flow"_a = "row wrap"))));
}

// ---------------------------------------------------------------- Distribution

py::object distance_panel(py::object self) {
  py::object label = heading(self);
  // As on the Segmentation page, "All" stands for no particular feature and reaches the API as
  // None.
  py::list options = listed("All");
  for (py::handle f : api(self).attr("feature_names")) options.append(f);
  py::object show_feature_widget = dropdown(options, py::str("All"));
  py::object psi_method_widget = panel::desk_dropdown(api(self), "psi_buckets", py::str("uniform"), "distribution_shift");
  py::object distance_metric_widget = panel::desk_dropdown(api(self), "distance_metric", py::str("PSI"), "distribution_shift");
  auto update_distance = [self](py::dict v) {
    py::object feature = quib::str_eq(v["show_feature"], "All") ? py::object(py::none()) : py::object(v["show_feature"]);
    // The chart is the result's: shown after the area is cleared, whatever the request drew
    // into it on the way.
    panel::ask_and_show([&] {
      return diagnose(self, "distribution_shift",
                      py::dict("show_feature"_a = feature, "distance_metric"_a = v["distance_metric"],
                               "psi_buckets"_a = v["psi_buckets"], "figsize"_a = chart_figsize()));
    });
  };
  py::object form = panel::Form()
                        .column(listed(panel::html("Target Feature:")), "120px")
                        .column(listed(show_feature_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Distance Metric:")), "140px")
                        .column(listed(distance_metric_widget), "15%")
                        .gap()
                        .column(listed(panel::html("PSI Buckets:")), "100px")
                        .column(listed(psi_method_widget), "15%")
                        .build();
  panel::level_labels(form);
  py::object distance_interactive = panel::bind_output(update_distance, panel::controls({{"show_feature", show_feature_widget},
                                                                                         {"psi_buckets", psi_method_widget},
                                                                                         {"distance_metric", distance_metric_widget}}));
  return page_box(
      listed(label, form, panel::add_class(panel::box("VBox", listed(distance_interactive), panel::chart_column()), "fix-img")));
}

// ---------------------------------------------------------------- the frame

// The segment setting in force differs from the one the pages were built for: the copies take
// the setting, and every page but Segmentation is built again.
bool setting_moved(py::object self) {
  // Stops comparing at the first difference, since one is enough to make the pages out of date.
  bool changed = false;
  for (int i = 0; i < 4; ++i) changed = changed || !quib::py_eq(self.attr(kCopies[i]), self.attr(kSettings[i]));
  // Taking the copies makes this check report a change once. If bins go from 5 to 10, the next
  // call returns true and stores 10, and the call after it returns false. Calling it an extra time
  // would therefore swallow a rebuild.
  if (changed) copy_setting(self);
  return changed;
}

// Registers the pages, the staleness check and the layout on the frame, then builds it. The check
// and the builders are lambdas holding the panel, so they work on its current attributes whenever
// the frame calls them.
py::object whole_sliceview(py::object self) {
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kPages) {
    // The lambda owns its copy of the name, so it does not depend on the loop variable after the
    // loop ends.
    std::string builder = p.builder;
    // Calls the builder through the Python attribute, so a subclass that overrides a page method
    // gets its own version shown.
    frame.page(p.label, [self, builder] { return self.attr(builder.c_str())(); });
    // Compares pointers, not text. That is enough here because p refers to the entries of kPages
    // itself, so the first entry matches its own label.
    if (p.label == kPages.front().label) frame.kept();
  }
  // The pages are first shown as built: the setting they were built for is the one in force.
  auto first = std::make_shared<bool>(true);
  // The flag lives behind a shared pointer so that copies of this lambda share it and it can be
  // changed from a lambda that is not mutable. Without the first-call branch, copies that are
  // still None would differ from the filled-in setting and the pages would be rebuilt right after
  // being built.
  frame.stale([self, first] {
    if (!*first) return setting_moved(self);
    *first = false;
    copy_setting(self);
    return false;
  });
  frame.eager().toggle_layout(py::dict("width"_a = "100%"));
  frame.root_layout(py::dict("overflow"_a = "hidden")).root_class("card-with-tab");
  py::object root = frame.build();
  // Replaces the None set by the constructor, or the cache of an earlier build if the page is
  // built again.
  self.attr("cache") = frame.cache();
  return root;
}

}  // namespace

// Sets up the module's names before the class is defined. The functions above look names up
// through G when they run, so the imports must be in place before a panel is used.
PYBIND11_MODULE(sliceview, m) {
  quib::set_module(m);
  panel::bind(m, {quib::link::dashboard::component::col_align_input_template});
  quib::import_from(m, "IPython.display", "HTML");
  quib::import_as(m, "np", "numpy");
  // copy_setting finds deepcopy under this name, just as the Min Sample default finds numpy under
  // "np".
  quib::import_from(m, "copy", "deepcopy");

  // The method names registered here are the ones kPages refers to as text, so renaming a page
  // method means changing its entry there too.
  quib::ClassBuilder(m, "SegmentedPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("platform") = py::none(), py::arg("segmented_api") = py::none())
      .def("segment_panel", &segment_panel, "Build the Segmentation page: cut the data into segments and confirm one.")
      .def("accuracy_panel", &accuracy_panel, "Build the Accuracy page of the confirmed segment.")
      .def("residual_panel", &residual_panel, "Build the Residual page of the confirmed segment.")
      .def("frailzone_panel", &frailzone_panel, "Build the weak-region page of the confirmed segment.")
      .def("distance_panel", &distance_panel, "Build the distribution-shift page of the confirmed segment.")
      .def("whole_sliceview", &whole_sliceview,
           "Build the five pages and return the panel with its page toggle.")
      .finish();
}
