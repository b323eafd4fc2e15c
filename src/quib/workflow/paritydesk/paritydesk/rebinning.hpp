// Part of quib.workflow.paritydesk.paritydesk: the feature rebinning of FairnessAPI, its settings (set_feature_bin, get_binning_table, get_binning_bound) and its search view (binning, its chart).
#pragma once

#include "common.hpp"

#include <quib/plots.hpp>

namespace {
// Field: the feature.
const char *kRebinCategorical = "Rebinning coarsens numerical features: {!r} is categorical.";
// Fields: the feature, the method.
const char *kRebinMethod =
    "The rebinning setting of {!r} has the type {!r}: choose \"quantile\", \"uniform\" or \"custom\".";
// Field: the last configuration ID.
const char *kHighlight = "binning_highlight must be the ID of a configuration: an integer from 0 to {}.";

// ---------------------------------------------------------------- rebinning settings

py::object get_binning_bound(py::object self, py::object feature) {
  // An unknown name is refused before the training data is fetched; the list's order also gives
  // the column position used below.
  py::list names(self.attr("feature_names"));
  if (!names.contains(feature)) {
    unknown_feature(feature);
  }
  // The first of the three values is taken as the feature matrix. Its columns must stand in the
  // order of feature_names, since the feature is found by position.
  py::object x = desk::three_values(self.attr("pipeline").attr("get_data")("train"_a = true))[0];
  // The empty slice is Python's ":", so the index below reads x[:, i].
  py::object all_rows = py::slice(py::none(), py::none(), py::none());
  py::object column = np().attr("asarray")(x)[py::make_tuple(all_rows, names.attr("index")(feature))];
  // With numpy's min and max, a NaN in a float column makes both bounds NaN.
  return py::make_tuple(np().attr("min")(column), np().attr("max")(column));
}

// Gathers what describes a rebinning search: the score's name and sign, the performance metric as
// given and the fairness metric under its display name. get_binning_output stores the result as
// binning_config.
py::dict get_feature_rebinning_config(py::object self, py::object performance_metric, py::object fairness_metric) {
  // Called directly as well as by the binning view: the names are checked as model_fairness checks them.
  args::check(args::one_of(kit::metric_keys(kit::kEngineMetrics)), fairness_metric, "fairness_metric", true);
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
  // The count is taken first, from a call that also sees the feature names and the number of rows;
  // the loop then adds two refusals for each feature.
  const long long count = G("check_settings")(settings, self.attr("feature_names"), rows_of(self)).cast<long long>();
  py::dict meta = self.attr("meta_info");
  py::list methods = desk::listed("quantile", "uniform", "custom");
  for (auto item : py::dict(py::reinterpret_borrow<py::object>(settings))) {
    py::object feature = py::reinterpret_borrow<py::object>(item.first);
    py::object method = item.second["type"];
    // The method is tested before the kind of feature, so a categorical feature with an unknown
    // method gets the message about the method.
    if (!quib::args::member(method, methods)) refuse(kRebinMethod, {feature, method});
    // A feature that meta_info does not list passes this test.
    if (meta.contains(feature) && quib::str_eq(meta[feature], "categorical")) refuse(kRebinCategorical, {feature});
  }
  return count;
}

// Records one feature's setting once the settings with it are a search that can run.
void set_feature_bin(py::object self, py::object binning_feature, py::object binning_method, py::object binning_range) {
  args::check(args::one_of(self.attr("feature_names")), binning_feature, "binning_feature", true);
  py::dict setting;
  // A value equal to "custom" is stored as a plain string; other methods are kept as given, for
  // configuration_count to judge.
  setting["type"] = quib::str_eq(binning_method, "custom") ? py::object(py::str("custom")) : binning_method;
  setting["value"] = binning_range;
  // The new setting is tried on a copy, together with those recorded earlier, because the count
  // depends on all of them. If the check raises, binning_dict is left as it was.
  py::dict settings = py::dict(self.attr("binning_dict")).attr("copy")();
  settings[binning_feature] = setting;
  // Called for its refusals only; the count is dropped.
  configuration_count(self, settings);
  self.attr("binning_dict")[binning_feature] = setting;
}

bool custom(py::handle setting) { return quib::str_eq(setting["type"], "custom"); }

// Lists the recorded settings, one row each: a custom setting shows its value as text, the others
// the bin counts they stand for, given the number of rows. Without settings the table is empty but
// keeps its three columns.
py::object get_binning_table(py::object self) {
  py::list rows;
  for (auto item : py::dict(self.attr("binning_dict"))) {
    std::string text;
    if (custom(item.second)) {
      text = "Custom: " + py::str(item.second["value"]).cast<std::string>();
    } else {
      // Counts 2, 3 and 4 give "n_bins: {2, 3, 4}"; the flag keeps the separator off the first
      // one.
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
  // Cleared first, so a search that raises leaves no result of an earlier search behind.
  self.attr("binning_result") = none();
  py::object x = desk::three_values(self.attr("pipeline").attr("get_removed_data")())[0];
  // The search gives three things: the table handed back to the caller, then the settings and the
  // result, which are kept on self.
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

// Draws one panel per pair of category and protected group, in two columns. The table is read from
// self.binning_output, which must be filled before the call.
py::object plot_binning(py::object self, py::object fairness_metric, py::object performance_metric, py::object show_original,
                        py::object highlight, py::object figsize) {
  py::object plt = G("plt");
  py::object output = self.attr("binning_output");
  py::object display = self.attr("display_metric")[fairness_metric];
  py::object pairs = output[desk::listed("Group Category", "Protected Group")].attr("drop_duplicates")();
  const py::ssize_t n = py::len(pairs);
  // Half of n rounded up: 3 or 4 pairs take 2 rows, 1 pair takes 1.
  const py::ssize_t rows = (n - 1) / 2 + 1;
  // Each row gets 4.5 inches, so 3 pairs give a figure of 12 by 9.
  if (figsize.is_none()) figsize = py::make_tuple(12, double(rows) * 4.5);
  py::tuple made = plt.attr("subplots")(rows, 2, "figsize"_a = figsize);
  py::object fig = made[0], axes = made[1];
  // With a single row, subplots returns a one-dimensional array, so the cell is indexed by column
  // alone; otherwise cell 3 is axes[1, 1].
  auto cell = [&](py::ssize_t i) {
    return rows == 1 ? py::object(axes[py::int_(i % 2)]) : py::object(axes[py::make_tuple(i / 2, i % 2)]);
  };
  // An odd number of pairs leaves the last cell empty: with 3 pairs, cell 3 is hidden.
  if (n % 2 == 1) cell(n).attr("axis")("off");
  const bool original = py::bool_(show_original);
  for (py::ssize_t i = 0; i < n; ++i) {
    py::object pair = pairs.attr("iloc")[py::int_(i)];
    // Both columns are compared because two categories may use the same name for a protected
    // group.
    py::object mask = output["Group Category"].attr("__eq__")(pair["Group Category"]).attr("__and__")(
        output["Protected Group"].attr("__eq__")(pair["Protected Group"]));
    py::object part = output[mask];
    // Plain arrays are indexed from 0, whereas the filtered rows keep their labels from the whole
    // table. The code below relies on row k of a pair being configuration k.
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
        // Configuration 0 is already the grey square, so a red one is drawn over it.
        ax.attr("scatter")(xs[py::int_(0)], ys[py::int_(0)], "color"_a = "red", "s"_a = 40, "marker"_a = "s");
        note(highlight, 0);
      } else {
        // Drawn again without a colour, the point takes the next one of the axes' cycle and so
        // stands out from the rest.
        const py::ssize_t h = py::int_(highlight).cast<py::ssize_t>();
        ax.attr("scatter")(xs[py::int_(h)], ys[py::int_(h)]);
        note(highlight, h);
      }
    } else {
      // Row 0, the original configuration, is left out: IDs 0 to 3 become 1 to 3.
      py::object rest = py::slice(1, py::len(ids), 1);
      xs = xs[rest];
      ys = ys[rest];
      ids = ids[rest];
      ax.attr("scatter")(xs, ys);
      // The original has no point in this branch, so highlighting 0 labels every point, as no
      // highlight does. Without this case the position below would be -1, which is the last point.
      if (highlight.is_none() || py::int_(highlight).cast<long long>() == 0) {
        for (py::ssize_t k = 0; k < py::len(ids); ++k) note(ids[py::int_(k)], k);
      } else {
        // Positions have moved down by one: ID 3 now stands at position 2.
        const py::ssize_t h = py::int_(highlight).cast<py::ssize_t>() - 1;
        ax.attr("scatter")(xs[py::int_(h)], ys[py::int_(h)]);
        note(highlight, h);
      }
    }
    panel_title(ax, part);
    ax.attr("set_xlabel")(display, "fontsize"_a = 12);
    ax.attr("set_ylabel")(performance_metric, "fontsize"_a = 12);
  }
  quib::plots::tight_layout(fig);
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
  // IDs start at 0, so a count of 8 admits 0 to 7. The integer test comes first, which keeps other
  // values from reaching the conversions after it.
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
  // Kept as a copy: set_feature_bin edits the stored settings in place.
  py::dict kept = G("deepcopy")(params);
  // The search lambda captures this function's locals by reference, so it must not outlive the
  // call; set_up's lambda holds its own references to self and params.
  py::object output = desk::renewed(self, "binning_output", "binning_params", kept, set_up(self, params), [&] {
    return self.attr("_get_binning_output")("fairness_metric"_a = fairness_metric,
                                            "performance_metric"_a = performance_metric,
                                            "binning_dict"_a = binning_dict);
  });
  // The chart reads binning_output from self, so it comes after the step above.
  py::object fig = self.attr("_plot_binning")("fairness_metric"_a = fairness_metric,
                                              "performance_metric"_a = performance_metric,
                                              "show_original"_a = show_original, "highlight"_a = highlight,
                                              "figsize"_a = figsize);
  py::object display = self.attr("display_metric")[fairness_metric];
  // drop returns a new table, so the column added below does not reach the output.
  py::object table = output.attr("drop")("columns"_a = desk::listed("Reference Group", "Protected Group"));
  py::object pairs = table[desk::listed("Group Index", "Group Category")].attr("drop_duplicates")();
  // Counts how many distinct pairs each category has. A count above 1 means the category alone
  // cannot name a column: pivot raises on duplicate entries.
  py::tuple groups = np().attr("unique")(pairs["Group Category"],
                                         "return_counts"_a = true);
  const bool shared = py::bool_(np().attr("any")(groups[1].attr("__ne__")(1)));
  const char *pivot_on = "Group Category";
  if (shared) {
    py::list labels;
    // One label per table row, in row order, since the list is assigned by position: index 2 of
    // category "age" gives "2-age". Fields are read by position because the column names contain
    // spaces.
    for (py::handle row : table[desk::listed("Group Index", "Group Category")].attr("itertuples")("index"_a = false)) {
      labels.append(py::str("{}-{}").format(row[py::int_(0)], row[py::int_(1)]));
    }
    table[py::str("Group Config")] = labels;
    pivot_on = "Group Config";
  }
  // Turns one value column into a wide table, with a row per configuration and a column per
  // category or label, such as "age | " followed by the value's name. The suffix is added before
  // reset_index, so the two configuration columns stay free of it.
  auto block = [&](py::object values) {
    return table.attr("pivot")("index"_a = desk::listed("Configuration ID", "Configuration"), "columns"_a = pivot_on,
                               "values"_a = values)
        .attr("rename_axis")("columns"_a = none())
        .attr("add_suffix")(py::str(" | {}").format(values))
        .attr("reset_index")();
  };
  py::object fairness_block = block(display);
  py::object performance_block = block(performance_metric);
  // Only the last column of the performance block is used; its leading configuration columns would
  // repeat those of the fairness block.
  py::list block_columns(performance_block.attr("columns"));
  py::object last = performance_block[block_columns[block_columns.size() - 1]];
  // Both blocks are pivoted on the same index and then renumbered from 0, so the rows line up by
  // configuration.
  py::object result = pd().attr("concat")(desk::listed(fairness_block, last), "axis"_a = 1);
  py::list columns(result.attr("columns"));
  // Renamed by position: the first column is the configuration ID, the last the performance score,
  // which loses its group prefix. The next step looks up "ID", so the names must be set before it.
  columns[0] = py::str("ID");
  columns[columns.size() - 1] = performance_metric;
  result.attr("columns") = columns;
  result.attr("loc")[py::make_tuple(result["ID"].attr("__eq__")(0), "Configuration")] = "Original";
  return desk::result(fig, reindexed(result));
}

}  // namespace
