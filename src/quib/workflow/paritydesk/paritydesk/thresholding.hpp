// Part of quib.workflow.paritydesk.paritydesk: the decision-threshold sweep view of FairnessAPI (thresholding, its sweep below the desk and its chart).
#pragma once

#include "common.hpp"

#include <quib/plots.hpp>

namespace {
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
  quib::plots::tight_layout(fig);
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
  // The favourable threshold is the sweep's point to show, not part of the set-up: it keeps the stored one.
  py::object output = desk::renewed(self, "cutoff_output", "cutoff_params", params, set_up(self, params), [&] {
    return self.attr("_get_thresholding_grid")("thresholding_bins"_a = thresholding_bins,
                                               "fairness_metric"_a = fairness_metric, "scoring_func"_a = scoring_func,
                                               "score_name"_a = score_name);
  });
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

}  // namespace
