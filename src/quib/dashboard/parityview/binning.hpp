// Part of quib.dashboard.parityview: the Binning page of the fairness panel, a rebinning search over chosen features.
#pragma once

#include "common.hpp"

namespace {

const char *kSelectAttribute = "Select Attribute";
const char *kSelectFirst = "Please select attribute first";
const char *kBinningApplied = "Binning Applied";
const char *kNoConfiguration = "No this configuration id";

// The Binning page: its widgets, made by the constructor (which also shows the binning summary),
// and one member per callback. feature_rebinning_panel binds the callbacks to one shared page and
// lays it out.
struct BinningPage {
  py::object self, desk;
  py::object metrics, performance_metrics;                      // what a binning request measures
  py::object rebin_feature, rebin_type, bin_label, bin_range;   // the setting of one feature
  py::object change_butt, clear_but_1, cap_out;                  // ADD and Clear All, and their area
  py::object highlight_index, show_original_check, result_out;  // the result's rows

  explicit BinningPage(py::object owner) : self(owner), desk(owner.attr("paritydesk")) {
    metrics = panel::dropdown(metric_choices(self, kSingle));
    performance_metrics = panel::dropdown(py::list(py::dict(self.attr("scoring")).attr("keys")()));
    panel::link_icons();
    self.attr("table") = panel::widget("Output")();
    cap_out = panel::widget("Output")();
    result_out = panel::widget("Output")();
    plot_summary(desk.attr("get_binning_table")());
    py::list rebin_features = listed(kSelectAttribute);
    py::list names(self.attr("feature_names")), types(self.attr("feature_types"));
    for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
      if (quib::str_eq(types[i], "numerical")) rebin_features.append(names[i]);
    }
    rebin_feature = panel::dropdown(rebin_features);
    rebin_type = panel::dropdown(listed("Quantile", "Uniform", "Custom"));
    highlight_index = panel::text("", "", "40%");
    highlight_index.attr("description") = "Highlight Index:";
    highlight_index.attr("style") = panel::initial_style();
    show_original_check = panel::checkbox(true, "Show Original:");
    show_original_check.attr("layout").attr("width") = "40%";
    bin_range = panel::float_range_slider(1, 5, 0, 10, 1, "", ".0f", "100%");
    bin_label = panel::html("n_bins Range: ");
    clear_but_1 = panel::button("Clear All");
    change_butt = panel::button("ADD");
  }

  void plot_summary(py::object feature_table) const {
    panel::within(self.attr("table"), [&] {
      G("clear_output")();
      if (py::len(feature_table)) G("display")(panel::table(feature_table));
    });
  }

  // The slider fits the method: a range of bin counts, or the feature's value range.
  void show_related_range(py::dict v) const {
    if (quib::str_eq(v["method"], "Custom")) {
      bin_label.attr("value") = "Custom Range: ";
      bin_range.attr("readout_format") = ".2f";
      if (quib::str_eq(v["feature"], kSelectAttribute)) {
        panel::set_bounds(bin_range, 0, 1);
        bin_range.attr("value") = py::make_tuple(0, 1);
        bin_range.attr("step") = 0.01;
      } else {
        py::tuple bounds(desk.attr("get_binning_bound")(v["feature"]));
        double low = bounds[0].cast<double>(), high = bounds[1].cast<double>();
        panel::set_bounds(bin_range, G("np").attr("round")(low, 4).cast<double>(), G("np").attr("round")(high, 4).cast<double>());
        bin_range.attr("value") = py::make_tuple(low, high);
        bin_range.attr("step") = (high - low) / 100;
      }
      return;
    }
    bin_label.attr("value") = "n_bins Range: ";
    panel::set_bounds(bin_range, 1, 10);
    bin_range.attr("value") = py::make_tuple(1, 5);
    bin_range.attr("step") = 1;
    bin_range.attr("readout_format") = ".0f";
  }

  // One binning request over every recorded feature, shown in the current area: its message, or its
  // table (only the row of `highlight` when one is given). The chart draws the original binning
  // as the "Show Original:" box says, from the first request on.
  void show_binning(py::object highlight, py::object original) const {
    py::object metric = mapped(self, metrics.attr("value"));
    py::object perf = performance_metrics.attr("value");
    py::object res = panel::ask_and_tell([&] {
      py::dict kw("show"_a = "binning", "performance_metric"_a = perf, "metric"_a = metric,
                  "binning_dict"_a = desk.attr("binning_dict"), "binning_highlight"_a = highlight,
                  "binning_original"_a = original);
      for (auto item : favorable(desk)) kw[item.first] = item.second;
      return desk.attr("model_fairness")(**kw);
    });
    py::dict formats = one_format(metric, "{:,.6f}");
    formats[perf] = "{:,.6f}";
    if (!highlight.is_none() && res.attr("msg").is_none() && !res.attr("data").is_none()) {
      py::object data = res.attr("data");
      res.attr("data") = data.attr("__getitem__")(data["ID"].attr("__eq__")(highlight));
    }
    show_table(res, formats);
  }

  // A configuration number past the last one (or no whole number) is said in the page; all rows show.
  void show_binning_result(py::dict v) const {
    if (!py::hasattr(desk, "binning_config")) return;
    py::object highlight = py::none();
    bool unknown = false;
    std::string text = py::str(v["highlight"]);
    if (!text.empty()) {
      try {
        highlight = py::int_(py::str(text));
        unknown = highlight.cast<long long>() > static_cast<long long>(py::len(desk.attr("binning_settings"))) - 1;
      } catch (py::error_already_set &) {
        unknown = true;
      }
      if (unknown) highlight = py::none();
    }
    panel::within(result_out, [&] {
      G("clear_output")();
      panel::shown_safely([&] {
        if (unknown) panel::say(kNoConfiguration, "error");
        show_binning(highlight, v["show_original"]);
      });
    });
  }

  // ADD: the chosen feature's binning recorded on the API, and the results of every recorded one.
  void click_add() const {
    py::object method = rebin_type.attr("value");
    py::object range = bin_range.attr("value");
    py::object binning_method, binning_range;
    if (quib::str_eq(method, "Quantile") || quib::str_eq(method, "Uniform")) {
      binning_method = py::str(quib::str_eq(method, "Quantile") ? "quantile" : "uniform");
      binning_range = listed(py::int_(range[py::int_(0)]), py::int_(range[py::int_(1)]));
    } else if (quib::str_eq(method, "Custom")) {
      binning_method = py::str("custom");
      binning_range = range;
    } else {
      return;
    }
    if (quib::str_eq(rebin_feature.attr("value"), kSelectAttribute)) {
      panel::status(cap_out, kSelectFirst, "error");
      return;
    }
    desk.attr("set_feature_bin")("binning_feature"_a = rebin_feature.attr("value"), "binning_method"_a = binning_method,
                                 "binning_range"_a = binning_range);
    plot_summary(desk.attr("get_binning_table")());
    panel::status(cap_out, kBinningApplied, "info");
    highlight_index.attr("value") = "";
    panel::within(result_out, [&] {
      G("clear_output")();
      show_binning(py::none(), show_original_check.attr("value"));
    });
  }

  void click_clear() const {
    desk.attr("binning_result") = py::none();
    desk.attr("binning_dict") = py::dict();
    plot_summary(desk.attr("get_binning_table")());
    panel::within(result_out, [] { G("clear_output")(); });
    G("clear_output")();
  }

  // The page's root: the setting row over the summary, the buttons' area and the results.
  py::object layout() const {
    py::object change_box = panel::box("HBox",
                                       listed(panel::box("VBox", listed(change_butt), py::dict("width"_a = "45%")),
                                              panel::box("VBox", listed(clear_but_1), py::dict("width"_a = "45%"))),
                                       py::dict("justify_content"_a = "space-between", "width"_a = "30%"));
    py::object setting_box = panel::widget("HBox")(listed(highlight_index, show_original_check));
    py::object summary_all = panel::widget("VBox")(
        listed(change_box, panel::margin_top("5px"), self.attr("table"), cap_out, G("QbWidget").attr("divider")(),
               // the results' table takes the area's width: a narrower box cut its last column
               panel::box("VBox", listed(setting_box, result_out), py::dict("width"_a = "100%"))));
    // an empty cell of a row's height: "n_bins Range:" and its slider stand on the second line
    py::object space = panel::html("");
    // the range slider's column holds its track and its readout whole at a laptop's width
    py::object binning_widget = panel::Form{{listed(panel::html("Fairness Metric:"), panel::html("Binning Feature:")), "120px"},
                                     {listed(metrics, rebin_feature), "15%"},
                                     {py::list(), "10px"},
                                     {listed(panel::html("Performance Metric:"), panel::html("Method:")), "140px"},
                                     {listed(performance_metrics, rebin_type), "15%"},
                                     {py::list(), "10px"},
                                     {listed(space, bin_label), "100px"},
                                     {listed(space, bin_range), "25%"}}.build(py::dict("height"_a = "auto", "overflow"_a = "visible"));
    panel::level_labels(binning_widget);
    return panel::add_class(
        panel::box("VBox", listed(binning_widget, panel::margin_top("5px"), summary_all), py::dict("width"_a = "100%")),
        "fix-img");
  }
};

py::object feature_rebinning_panel(py::object self) {
  auto page = std::make_shared<const BinningPage>(self);
  panel::on_run(page->change_butt, page->cap_out, [page] { page->click_add(); }, listed(page->clear_but_1));
  panel::bind_output([page](py::dict v) { page->show_binning_result(v); },
                     panel::controls({{"highlight", page->highlight_index}, {"show_original", page->show_original_check}}));
  panel::on_run(page->clear_but_1, page->cap_out, [page] { page->click_clear(); }, listed(page->change_butt));
  panel::watch(panel::controls({{"method", page->rebin_type}, {"feature", page->rebin_feature}}),
               [page](py::dict v) { page->show_related_range(v); }, page->cap_out);
  return page->layout();
}

}  // namespace
