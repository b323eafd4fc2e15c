// quib.dashboard.versusview: ModelComparePanel, the notebook dashboard over a CompareAPI. Five pages
// (accuracy, overfit, reliability, robustness, resilience) compare every model the API holds; all are
// built behind a progress bar, then switched by a toggle row. Pages follow the panel kit.
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Model comparison panel

Compares the models of a CompareAPI on five pages: accuracy, overfit, reliability, robustness and
resilience.

Parameters
----------
versusdesk : CompareAPI
    The model comparison API, holding at least two pipelines, whose ``model_compare`` every page
    calls.
platform : str, default "jupyter"
    "colab" gives narrower result columns; any other value the notebook widths.
)";

// Stands in for the name of a third model when the API holds two. panel_init compares against this
// same text to keep the empty slot out of model_list, so both uses must go through this constant.
const char *kPlaceholder = "Select Model";
const char *kTwoPipelines = "ModelComparePanel needs a CompareAPI that holds at least two pipelines.";

// Page label and builder method name, in the order in which compare_all_panel adds the pages. The
// second text is looked up as a Python attribute of the panel, so it must match a name given to
// the class builder in the module definition; a mismatch shows up when the page is built, not when
// this compiles.
const std::vector<std::pair<const char *, const char *>> kPages = {{"Accuracy", "accuracy_panel"},
                                                                   {"Overfit", "overfit_panel"},
                                                                   {"Reliability", "reliability_panel"},
                                                                   {"Robustness", "robustness_panel"},
                                                                   {"Resilience", "resilience_panel"}};

// Checks the API first, then copies what the pages need onto the instance: model names, task type,
// features, feature types and scoring. The page builders read these attributes instead of going
// back to the pipelines, so they must be set before a page is built.
void panel_init(py::object self, py::object versusdesk, py::object platform) {
  panel::require_api(versusdesk, "versusdesk", "ModelComparePanel", "a CompareAPI", "model_compare");
  self.attr("versusdesk") = versusdesk;
  // With one model there is nothing to compare: say so instead of failing on a missing index.
  if (!py::hasattr(versusdesk, "pipelines") || py::len(versusdesk.attr("pipelines")) < 2) {
    // The lines below index pipelines 0 and 1 without another check, so they rely on this call
    // leaving the function by raising.
    panel::refuse(kTwoPipelines);
  }
  py::list pipelines(versusdesk.attr("pipelines"));
  self.attr("model1") = pipelines[0].attr("name");
  self.attr("model2") = pipelines[1].attr("name");
  // The third slot is optional: with two pipelines it holds the placeholder, with three or more
  // the name of the third. A fourth pipeline gets no slot here and so does not enter model_list.
  self.attr("model3") = pipelines.size() < 3 ? py::object(py::str(kPlaceholder)) : py::object(pipelines[2].attr("name"));
  py::list models;
  // Gathers the filled slots in order. With pipelines A and B, model3 is the placeholder and the
  // list becomes [A, B]; with A, B and C it holds all three names.
  for (const char *name : {"model1", "model2", "model3"}) {
    if (!quib::str_eq(self.attr(name), kPlaceholder)) models.append(self.attr(name));
  }
  self.attr("model_list") = models;
  // The first pipeline speaks for the whole comparison: its task type picks the metrics and views,
  // and its feature names and types fill the controls. The other pipelines are not checked against
  // it.
  py::object first = pipelines[0];
  self.attr("task_type") = first.attr("dataset").attr("task_type");
  self.attr("feature_names") = first.attr("get_feature_names")();
  self.attr("feature_types") = first.attr("get_feature_types")();
  self.attr("scoring") = first.attr("dataset").attr("scoring");
  panel::setup(self, platform);
}

// ---------------------------------------------------------------- shared by the pages

using panel::dropdown;
using panel::first_or_none;

py::object api(py::handle self) { return self.attr("versusdesk"); }

// Copies the keys of the scoring mapping into a real list, because a Python keys view cannot be
// indexed and the pages want its first entry as the default metric.
py::list metric_list(py::handle self) { return py::list(self.attr("scoring").attr("keys")()); }

// Every chart of the panel is drawn `panel::kChartWidth` wide and shown unscaled in a chart column.
py::tuple chart_figsize() { return panel::chart_figsize(3.4); }
// The distances of the worst samples name the features under their bars, turned: the chart is
// taller by them, so that the bars keep some room.
py::tuple distance_figsize() { return panel::chart_figsize(6); }

// The comparison's request, its chart drawn at the panel's size.
py::object compare(py::handle self, py::dict request) {
  // The request must already hold "show", since the chart height is chosen from it. The dict is a
  // Python reference, so "figsize" is written into the caller's own object; the callers here build
  // a new dict for each request.
  request["figsize"] = quib::str_eq(request["show"], "resilience_distance") ? distance_figsize() : chart_figsize();
  return self.attr("versusdesk").attr("model_compare")(**request);
}

// Two result areas in chart columns, side by side where the page holds both, one below the other
// where not, closed by the filler.
py::object result_row(py::handle self, py::object left, py::object right) {
  return panel::box("HBox",
                    listed(panel::box("Box", listed(left), panel::chart_column()), panel::margin_right("30px"),
                           panel::box("Box", listed(right), panel::chart_column()), panel::filler(self.attr("space_size"))),
                    py::dict("justify_content"_a = "space-between", "flex_flow"_a = "row wrap"));
}

py::object page_root(py::list children) { return panel::box("VBox", std::move(children), py::dict("width"_a = "100%")); }

// The worst-sample ratios 0.1 ... 0.9, each the float a user types.
py::list ratio_choices() {
  py::list out;
  // Rounding removes binary noise: 3 * 0.1 is 0.30000000000000004 and would appear like that in
  // the dropdown, while the rounded value is 0.3. It also makes the entries equal to plain
  // literals, which the resilience page needs when it selects 0.2.
  for (int i = 1; i <= 9; ++i) out.append(quib::builtins("round")(i * 0.1, 2));
  return out;
}

// ---------------------------------------------------------------- Accuracy

py::object accuracy_panel(py::object self) {
  // The page has no controls, so the task type alone fixes its two charts: MSE and MAE for
  // regression, ACC and AUC for anything else.
  bool regression = quib::str_eq(self.attr("task_type"), "regression");
  py::object acc_out1 = panel::widget("Output")();
  py::object acc_out2 = panel::widget("Output")();
  // The lambdas capture locals by reference, which is sound as long as they run before this
  // function returns. The callbacks bound to controls on the other pages run later and capture
  // self by value instead.
  panel::within(acc_out1, [&] {
    panel::ask_and_show([&] { return compare(self, py::dict("show"_a = "accuracy_plot", "metric"_a = regression ? "MSE" : "ACC")); });
  });
  panel::within(acc_out2, [&] {
    panel::ask_and_show([&] { return compare(self, py::dict("show"_a = "accuracy_plot", "metric"_a = regression ? "MAE" : "AUC")); });
  });
  py::object accuracy_all = page_root(listed(panel::margin_top("5px"), result_row(self, acc_out1, acc_out2)));
  return panel::add_class(accuracy_all, "fix-img");
}

// ---------------------------------------------------------------- Overfit

py::object overfit_panel(py::object self) {
  py::list features(self.attr("feature_names"));
  py::list metrics = metric_list(self);
  py::object slice_feature = dropdown(features);
  py::object metric_widget = panel::desk_dropdown(api(self), "metric", first_or_none(metrics));
  py::object overfit_widget = panel::Form()
                                  .column(listed(panel::html("Feature:")), "80px")
                                  .column(listed(slice_feature), "15%")
                                  .gap()
                                  .column(listed(panel::html("Metric:")), "80px")
                                  .column(listed(metric_widget), "15%")
                                  .build();
  // Two handles for one control: the first is what the view below listens to and reads, the second
  // is the box placed in the page layout under the chart.
  auto [original_scale, original_scale_box] = panel::original_scale();
  // The callback gets the control values in a dict under the keys passed to panel::controls, so
  // the names read from v must match those keys. It captures self by value because it runs again
  // on later changes, after this function has returned.
  py::object overfit_result = panel::bind_output(
      [self](py::dict v) {
        panel::ask_and_show([&] {
          return compare(self, py::dict("show"_a = "overfit", "slice_feature"_a = v["slice_feature"],
                                        "original_scale"_a = v["original_scale"], "metric"_a = v["metric"]));
        });
      },
      panel::controls({{"slice_feature", slice_feature}, {"original_scale", original_scale}, {"metric", metric_widget}}));
  py::object result = panel::widget("HBox")(listed(panel::box("Box", listed(overfit_result), panel::chart_column())));
  return panel::add_class(page_root(listed(overfit_widget, panel::margin_top("10px"), result, original_scale_box)), "fix-img");
}

// ---------------------------------------------------------------- Reliability

py::object reliability_panel(py::object self) {
  // Makes the callback for one of the two regression views, which differ in nothing but the "show"
  // keyword. The returned lambda keeps the bare pointer, so show must outlive the page; both calls
  // below pass string literals, which do.
  auto coverage_view = [self](const char *show) {
    return [self, show](py::dict v) {
      // The user types the coverage, while the comparison takes the miss rate: an expected
      // coverage of 0.9 is sent as an alpha of about 0.1. With the box limited to 0.01 ... 0.99,
      // alpha stays strictly between 0 and 1.
      double alpha = 1.0 - v["inverse_alpha"].cast<double>();
      panel::ask_and_show([&] { return compare(self, py::dict("show"_a = show, "alpha"_a = alpha)); });
    };
  };
  py::object row, left, right;
  if (quib::str_eq(self.attr("task_type"), "regression")) {
    // A coverage of 0 or 1 leaves no interval to draw: the box offers what the views accept.
    py::object sig_level = panel::float_box(0.9, 0.01, 0.99, 0.01, "40%");
    row = panel::box("HBox", listed(panel::html("Expected Coverage (1-alpha):"), sig_level), py::dict("width"_a = "40%"));
    // Both views listen to the same box, so one change of coverage redraws the pair and the two
    // charts keep describing the same alpha.
    left = panel::bind_output(coverage_view("reliability_coverage"), panel::controls({{"inverse_alpha", sig_level}}));
    right = panel::bind_output(coverage_view("reliability_bandwidth"), panel::controls({{"inverse_alpha", sig_level}}));
  } else {
    py::object bins_widget = panel::int_box(10, 1, 100, "20%");
    row = panel::box("HBox", listed(panel::html("Bins:"), bins_widget), py::dict("width"_a = "40%"));
    // The bin count affects this chart alone, so it is the one bound to the box. Its alpha is
    // fixed at 0.1, as the page offers no coverage control outside regression.
    left = panel::bind_output(
        [self](py::dict v) {
          panel::ask_and_show([&] { return compare(self, py::dict("show"_a = "reliability_perf", "alpha"_a = 0.1, "bins"_a = v["bins"])); });
        },
        panel::controls({{"bins", bins_widget}}));
    // The bandwidth chart depends on no control here, so it is drawn once into a plain output area
    // while the page is built. No alpha is passed, which leaves the choice to the default of
    // model_compare.
    right = panel::widget("Output")();
    panel::within(right, [&] { panel::ask_and_show([&] { return compare(self, py::dict("show"_a = "reliability_bandwidth")); }); });
  }
  return panel::add_class(page_root(listed(row, panel::margin_top("10px"), result_row(self, left, right))), "fix-img");
}

// ---------------------------------------------------------------- Robustness

// The request keywords shared by both robustness views: "All Features" asks for all of them, one
// name for a list of it; the scale's label names the perturbation method.
py::dict robustness_request(const char *show, py::dict v) {
  // "All Features" becomes None, a single name such as "age" becomes ["age"], and a value that is
  // not a string passes through unchanged. The test for the label must come first, as the label is
  // itself a string and would otherwise be wrapped as a feature name.
  py::object features = v["perturb_features"];
  if (quib::str_eq(features, "All Features")) {
    features = py::none();
  } else if (py::isinstance<py::str>(features)) {
    features = listed(features);
  }
  return py::dict("show"_a = show, "perturb_features"_a = features, "perturb_size"_a = v["perturb_size"],
                  "perturb_method"_a = v["method"], "metric"_a = v["metric"]);
}

py::object robustness_panel(py::object self) {
  py::list metrics = metric_list(self);
  py::list features(self.attr("feature_names"));
  py::list types(self.attr("feature_types"));
  // The label goes into a separate list, so that features keeps its own positions. The watcher
  // further down pairs features[i] with types[i], and an extra first entry would shift every match
  // by one.
  py::list perturb_options = listed("All Features");
  for (py::handle f : features) perturb_options.append(f);
  py::object robust_feature = dropdown(perturb_options, py::str("All Features"));
  py::object robust_step = panel::float_box(0.1, 0, 100, 0.01);
  py::object metric_widget = panel::desk_dropdown(api(self), "metric", first_or_none(metrics));
  py::object perturb_method = panel::desk_dropdown(api(self), "perturb_method", py::str("raw"), nullptr, "", "auto",
                                                   py::dict("raw"_a = "Raw Scale", "quantile"_a = "Quantile Scale"));
  py::list resi_list = ratio_choices();
  // Index 1 of the ratios 0.1 ... 0.9 is 0.2, the starting worst ratio.
  py::object std_widget = dropdown(resi_list, resi_list[1]);

  py::dict shared = panel::controls(
      {{"perturb_features", robust_feature}, {"perturb_size", robust_step}, {"metric", metric_widget}, {"method", perturb_method}});
  py::object left = panel::bind_output(
      [self](py::dict v) { panel::ask_and_show([&] { return compare(self, robustness_request("robustness_perf", v)); }); }, shared);
  // The worst-sample view needs the four shared controls plus the ratio. Adding the ratio to a
  // copy leaves the dict already given to the left view as it was, since that view does not use a
  // ratio.
  py::dict worst = shared.attr("copy")();
  worst["alpha"] = std_widget;
  py::object right = panel::bind_output(
      [self](py::dict v) {
        panel::ask_and_show([&] {
          // Starts from the same request as the left view, so that both charts describe the same
          // perturbation, and then adds the worst ratio under "alpha".
          py::dict kw = robustness_request("robustness_perf_worst", v);
          kw["alpha"] = v["alpha"];
          return compare(self, kw);
        });
      },
      worst);
  // The noise scale means nothing for a categorical feature: its control is off while one is chosen.
  panel::watch(
      panel::controls({{"feature", robust_feature}}),
      [features, types, perturb_method](py::dict v) {
        py::object feature = v["feature"];
        bool categorical = false;
        if (!quib::str_eq(feature, "All Features")) {
          // Finds the chosen feature by position and reads its type at the same index: for
          // features [a, b] with b categorical, choosing b matches at 1 and switches the control
          // off. The first match wins if a name occurs twice, and a feature past the end of types
          // counts as not categorical. "All Features" skips the search and leaves the control on.
          for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(features.size()); ++i) {
            if (!quib::py_eq(features[i], feature)) continue;
            categorical = i < static_cast<py::ssize_t>(types.size()) && quib::str_eq(types[i], "categorical");
            break;
          }
        }
        // This changes the control's state and not its value: both views go on sending the
        // selected method with their requests.
        perturb_method.attr("disabled") = categorical;
      },
      left);
  py::object grid = panel::Form()
                        .column(listed(panel::html("Perturb:"), panel::html("Metric:")), "80px")
                        .column(listed(robust_feature, metric_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Noise Scale:"), panel::html("Worst Ratio:")), "100px")
                        .column(listed(perturb_method, std_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Noise Step:")), "80px")
                        .column(listed(robust_step), "15%")
                        .build();
  panel::level_labels(grid);
  py::object outputs = panel::add_class(result_row(self, left, right), "fix-img");
  return page_root(listed(grid, panel::margin_top("10px"), outputs));
}

// ---------------------------------------------------------------- Resilience

py::object resilience_panel(py::object self) {
  py::list metrics = metric_list(self);
  // The default is the text "None", an entry of the dropdown, and not Python's None. Both views
  // pass the selected value on as it is.
  py::object resilience_feature = panel::desk_dropdown(api(self), "immu_feature", py::str("None"));
  py::list ratios = ratio_choices();
  py::object alpha_widgets = dropdown(ratios, ratios[1]);
  py::object psi_method_widget = panel::desk_dropdown(api(self), "psi_buckets", py::str("uniform"), nullptr, "", "auto",
                                                      py::dict("uniform"_a = "Uniform", "quantile"_a = "Quantile"));
  py::object metric_widget = panel::desk_dropdown(api(self), "metric", first_or_none(metrics));
  py::object distance_metric_widget = panel::desk_dropdown(api(self), "distance_metric", py::str("PSI"));
  py::object resilience_method_widget = panel::desk_dropdown(api(self), "resilience_method", py::str("worst-sample"));
  py::object level_label = panel::html("Worst Ratio:");

  py::object grid = panel::Form()
                        .column(listed(panel::html("Method:"), panel::html("Metric:")), "80px")
                        .column(listed(resilience_method_widget, metric_widget), "15%")
                        .gap()
                        .column(listed(panel::html("Immutable Feature:"), panel::html("PSI Buckets:")), "140px")
                        .column(listed(resilience_feature, psi_method_widget), "15%")
                        .gap()
                        .column(listed(level_label, panel::html("Distance Metric:")), "120px")
                        .column(listed(alpha_widgets, distance_metric_widget), "15%")
                        .build();
  panel::level_labels(grid);

  // Both views take long (the worst-cluster method 20-80 s): each shows the busy mark and holds the
  // page's controls until it is done.
  panel::View busy{true, listed(grid)};
  // The worst ratio is deliberately absent from these controls: the score request does not carry a
  // level, so a change of ratio or cluster count reruns the distance view and spares this slow
  // one.
  py::object resilience_out = panel::bind_output(
      [self](py::dict v) {
        panel::ask_and_show([&] {
          return compare(self, py::dict("show"_a = "resilience_perf", "resilience_method"_a = v["method"],
                                        "immu_feature"_a = v["immu_feature"], "metric"_a = v["metric"]));
        });
      },
      panel::controls({{"immu_feature", resilience_feature}, {"metric", metric_widget}, {"method", resilience_method_widget}}),
      busy);
  // A change of method swaps the ratio control between ratios and cluster counts: the swap is one
  // batch, so that the distance view runs once, after it, for the new method and its default
  // level: the swap is bound before that view, so that it runs first on a change of method. Its
  // errors show in the score view's area.
  panel::watch(
      panel::controls({{"method", resilience_method_widget}}),
      [level_label, resilience_feature, alpha_widgets](py::dict v) {
        bool cluster = quib::str_eq(v["method"], "worst-cluster");
        // Must stay a named local declared before the assignments: the batch lasts until the end
        // of the callback and so covers both the new options and the new value. Without it, the
        // steps in between could each start a distance run.
        panel::Batch hold;
        level_label.attr("value") = cluster ? "Worst Clusers:" : "Worst Ratio:";
        resilience_feature.attr("disabled") = cluster;
        // The options have to be replaced before the value is set, because a dropdown refuses a
        // value that is not among its options: 8 is no ratio, and 0.2 is no cluster count.
        // Replacing the options also moves the selection, so the wanted default is set explicitly
        // afterwards.
        alpha_widgets.attr("options") = cluster ? listed(9, 8, 7, 6, 5, 4, 3, 2, 1) : ratio_choices();
        // Each default must be an entry of the list just assigned. Both are the second one: 8 in 9
        // ... 1, and 0.2 in 0.1 ... 0.9. The two branches are wrapped as py::object because the
        // conditional needs one common type.
        alpha_widgets.attr("value") = cluster ? py::object(py::int_(8)) : py::object(py::float_(0.2));
      },
      resilience_out, false);

  py::object resilience_distance_out = panel::bind_output(
      [self](py::dict v) {
        bool cluster = quib::str_eq(v["method"], "worst-cluster");
        py::dict kw("show"_a = "resilience_distance", "resilience_method"_a = v["method"], "immu_feature"_a = v["immu_feature"]);
        // The level control carries two meanings, so the method decides the keyword: 0.2 is sent
        // as alpha=0.2 for a sample-based method, 8 as n_clusters=8 for "worst-cluster". This
        // relies on the swap above having run first; otherwise a leftover ratio would go out as a
        // cluster count.
        kw[cluster ? "n_clusters" : "alpha"] = v["alpha"];
        kw["metric"] = v["metric"];
        kw["psi_buckets"] = v["psi_buckets"];
        kw["distance_metric"] = v["distance_metric"];
        panel::ask_and_show([&] { return compare(self, kw); });
      },
      panel::controls({{"immu_feature", resilience_feature},
                       {"alpha", alpha_widgets},
                       {"method", resilience_method_widget},
                       {"metric", metric_widget},
                       {"psi_buckets", psi_method_widget},
                       {"distance_metric", distance_metric_widget}}),
      busy);
  py::object outputs = panel::add_class(result_row(self, resilience_out, resilience_distance_out), "fix-img");
  return page_root(listed(grid, panel::margin_top("10px"), outputs));
}

// ---------------------------------------------------------------- the frame

py::object compare_all_panel(py::object self) {
  // Registers one builder per entry of kPages and leaves the building to the frame, so adding a
  // page takes an entry there and a method of that name on the class.
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kPages) {
    std::string builder = p.second;
    // The builder is called through the Python attribute, not the C++ function, so an override in
    // a subclass is used. The name is captured by value because the lambda may run after its loop
    // turn has ended. For the first page the progress text reads "Calculating Accuracy...".
    frame.page(p.first, [self, builder] { return self.attr(builder.c_str())(); },
               std::string("<p>Calculating ") + p.first + "...</p>");
  }
  return frame.eager("Computing comparative statistics:", "5px").build();
}

}  // namespace

PYBIND11_MODULE(versusview, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  panel::bind(m, {quib::link::dashboard::component::original_scale_widget,
                  quib::link::dashboard::component::col_align_input_template});

  // versusdesk defaults to None, so a call without arguments reaches the API check in panel_init
  // instead of failing on a missing parameter. The page methods are registered under the names
  // that kPages looks up; rename them in both places together.
  quib::ClassBuilder(m, "ModelComparePanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("versusdesk") = py::none(), py::arg("platform") = "jupyter")
      .def("accuracy_panel", &accuracy_panel, "Build the Accuracy page: two metrics of every model side by side.")
      .def("overfit_panel", &overfit_panel, "Build the Overfit page: the models' overfit regions along one feature.")
      .def("reliability_panel", &reliability_panel,
           "Build the Reliability page: coverage and bandwidth (regression) or calibration (classification).")
      .def("robustness_panel", &robustness_panel, "Build the Robustness page: the models' scores under perturbation.")
      .def("resilience_panel", &resilience_panel,
           "Build the Resilience page: the models' worst samples and how far they lie from the rest.")
      .def("compare_all_panel", &compare_all_panel,
           "Build the five pages behind a progress bar and return the panel with its page toggle.")
      .finish();
}
