// The panel kit: how every dashboard (ExplainPanel in reasonview, SegmentedPanel in sliceview,
// ModelComparePanel in versusview, InterpretPanel in insightview, and the data, quality,
// selection, training and fairness panels) builds its pages. A panel computes nothing: it is
// handed its API object, calls the API's dispatcher from widget callbacks with the values of its
// controls, and shows the TestResult. A panel reads as a table of pages and controls plus its
// callbacks:
//
//   panel::bind(m, {quib::link::dashboard::component::original_scale_widget});  // in PYBIND11_MODULE
//
// Construction
//   panel::require_api(api, "reasondesk", "ExplainPanel", "an ExplainAPI", "model_explain");
//                      // refuses None, a text, a pipeline, a data set ... with a message naming the argument
//   panel::setup(self, platform);                  // platform, widget_size/space_size/space_style, style sheet
//   panel::setup(self, platform, {"38%"});         // a panel whose colab result column is 38%
//
// The frame: named pages behind a switcher
//   panel::Frame frame(panel::Switch::toggle);     // toggle | tab | dropdown
//   frame.page("Segmentation", [self] { return self.attr("segment_panel")(); }).kept()  // never rebuilt
//        .page("Accuracy", [self] { return self.attr("accuracy_panel")(); }, "<p>Calculating Accuracy...</p>")
//        .stale([self] { return settings_moved(self); })   // checked before a page is shown: true
//                                                          // rebuilds every page but the kept ones
//        .eager("Computing comparative statistics:", "5px")  // build all now, behind the caption bar
//                                                          // (.eager() with no text: no bar)
//        .build_order({"Global", "LLM", "Local"})          // eager build order, when not the labels' order
//        .toggle_layout(py::dict("width"_a = "100%")).button_width("23%").toggle_class("narrow-tab-fairness")
//        .wrap("inner-padding").root_class("card-with-tab").gap("10px");
//   py::object root = frame.build();               // VBox(switcher, [gap], area); lazy: pages built on first show
//   self.attr("cache") = frame.cache();            // label -> page, the frame's own dict
//   frame.switcher(); frame.area();                // the parts, for a panel that lays them out itself
//   frame.before_show([](py::object label) {...}); frame.also(control);   // a hook; another control re-shows
//   Switch::tab gives an ipywidgets Tab with the labels as titles, one area per page;
//   Switch::dropdown a section switcher; a page whose builder returns another frame nests it.
//
// Views, busy state and side effects
//   py::object out = panel::bind_output([self](py::dict v) {          // runs now and on every change
//     panel::ask_and_show([&] { return self.attr("api").attr("model_explain")("show"_a = "pfi"); });
//   }, panel::controls({{"feature0", dropdown}}));
//   panel::bind_output(cb, controls, panel::View{true, scope});       // long view: "Computing…" mark,
//                                                                     // controls and scope disabled, restored
//   View kept; kept.put_back = listed(index); panel::bind_output(cb, controls, kept);  // a refused run puts
//                                                                     // the index back to what the area shows
//   panel::watch(panel::controls({{"method", m}}), [](py::dict v) {...}, error_area);  // side effects
//   { panel::Batch hold; w.attr("options") = ...; w.attr("value") = ...; }  // views run once, after
//   An exception in a view, a watch, a run or any panel::within(area, ...) shows in that area as a
//   readable notice ("KeyError: 0", a QuibError's own message), never a traceback.
//   A view whose controls hold the values of its last run does not run again (a Batch, an undone change).
//   Bind a watch that changes a view's controls before that view, so that it runs first.
//
// Button runs
//   py::object run = panel::button("RUN", "play");                    // house button: "danger", "pbtn"
//   py::object cog = panel::icon_button("cog", "Settings");            // icon, text as tooltip and fallback
//   panel::on_run(run, area, [self] { ... }, scope);                   // in `area`: busy mark, button and
//                                                                      // scope's controls off; notice on error;
//                                                                      // a click made during a run never runs
// Messages
//   panel::status(area, "Setting done.", "info");                      // "info" | "warn" | "error"
//   py::object log = panel::muted_area();                              // fitting output, muted
//   panel::Steps steps(3); steps.step("Fitting XGB2..."); ... steps.done();   // class "progress-train"
//   panel::ask_and_show / ask_and_tell / asked_quietly                 // every request the quiet way; a
//                                // QuibNotice the request gives as it runs ("loading dcor ...") is the
//                                // panel's notice (in a building frame's caption) until it returns
//   panel::refused("...")        // a refusal: its notice beside the area's earlier result, which
//                                // stays (ask_*, status "error" and every caught exception do this)
//
// Controls (house defaults)
//   panel::dropdown(options, value, "Feature:", "auto");
//   panel::desk_dropdown(api, "distance_metric", value, "distribution_shift");  // the desk's declared members
//   panel::desk_dropdown(api, "perturb_method", py::str("raw"), nullptr, "", "auto",
//                        py::dict("raw"_a = "Raw Scale"));   // a member shown as another text
//   panel::declared_members(api, "psi_buckets");            // the members themselves
//   panel::int_box(10, 1, 100, "20%"); panel::float_box(0.9, 0.01, 0.99, 0.01, "40%"); panel::int_text(5);
//   panel::Number bins = panel::number_box(api, "segment_bins", args::positive_int(), "Bins", 5, 100, 1);
//                      // bounded by the desk's declared kind; bins.value() / bins.checked(v) refuse
//                      // NaN, inf and what the kind refuses, in the page
//   panel::checkbox(false); panel::labelled("Sliced:", panel::checkbox(false), "60px", "40%");
//   panel::text("", "placeholder"); panel::float_slider(0.5, 0, 1, 0.01, "Threshold:");
//   panel::float_range_slider(0.2, 0.8, 0, 1, 0.01); panel::set_bounds(slider, lo, hi);  // class "qb-slider"
//   panel::file_upload(".csv"); panel::uploaded(upload) -> [{"name", "content"}];
//   panel::named(w, "select_col"); panel::find(root, "select_col");  // named handles, looked up in a tree
//
// Layout
//   panel::Form form;                                                 // label/control rows
//   form.column({label_a, label_b}, "80px").column({control_a, control_b}, "15%").gap().column(...);
//   panel::Progress progress(5, "Computing ...:", "5px");            // a caption bar of its own
//
// Tables
//   panel::table(frame, panel::TableStyle{formats, row_colors, true}); // Styler: hidden index, formats,
//                                                                      // row colours (pandas version switch)
//
// Training pages (the model training and data quality panels)
//   py::object list = panel::model_checklist(self, config_output, {true, heading, run_label});
//                      // ModelParameterPanel per key of self.model_item; rows checkbox + settings
//                      // button; one form shown at a time (self.last_but)
//   self.attr("config_compare") = panel::config_compare(model_item);   // key -> {parameter -> label}
//   panel::form_settings(self, keys, [&](py::handle key) { return feature_names; });  // through param_render
//   panel::TrainingPage page(self);  page.row("<h4>Choose Model</h4>");  page.parts[1] ...
//                      // checklist (model_setting_panel) beside its form area; train_register_panel's parts
//   panel::Failures failures; failures.guarded(api, name, [&] { fit(); }); failures.tell(api, {heading});
//
// The table test reads two marks: `_qb_frame` on every frame's switcher, `_qb_argument` (the
// argument's name) on every control made by desk_dropdown. The browser test's walk over a panel's pages
// reads two marks from the page (classes no style rule reads): "qb-pages" on every frame's switcher
// and on a tab bar or drop-down of views (`panel::switches_pages(w)`), "qb-page-run" on a button
// whose run shows a page's results (`panel::runs_page(button)`).
//
// Widgets are looked up on the panel's module (its `widgets`, `display`, `clear_output`, QbWidget
// and the dashboard companions) when the code runs, so that a test can patch them.
//
// Where each part lives (quib/kit/panel/): setup.hpp (construction), layout.hpp (widgets, rows,
// tables), output.hpp (output areas, messages, requests), runs.hpp (busy state, button runs),
// views.hpp (bindings), controls.hpp (controls), frame.hpp (the frame), training.hpp (training pages).
#pragma once

#include <quib/kit/panel/shell.hpp>
#include <quib/kit/panel/setup.hpp>
#include <quib/kit/panel/layout.hpp>
#include <quib/kit/panel/output.hpp>
#include <quib/kit/panel/runs.hpp>
#include <quib/kit/panel/views.hpp>
#include <quib/kit/panel/controls.hpp>
#include <quib/kit/panel/frame.hpp>
#include <quib/kit/panel/training.hpp>
