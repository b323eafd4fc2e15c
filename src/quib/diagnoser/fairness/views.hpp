// Part of quib.diagnoser.fairness: the segmented results' assembly, the result tables, the bar charts and the distances between the groups of every pair.
#pragma once

#include "metrics.hpp"

namespace {
// ---------------------------------------------------------------- arguments of the tables and charts

// The display name of a metric key, the key checked against the engine's table of them.
py::object display_name(py::handle self, py::handle metric_name) {
  py::object names = self.attr("display_metric");
  quib::args::check(quib::args::one_of(py::list(names)), metric_name, "metric_name", true);
  return names[metric_name];
}

// The threshold line and the figure size of a chart (None: no line, the default size).
void check_chart(py::handle metric_threshold, py::handle figsize) {
  quib::args::check(quib::args::finite_real(), metric_threshold, "metric_threshold");
  quib::args::check(quib::args::size(), figsize, "figsize");
}

// A metric value: a number (NaN for an undefined ratio), not a flag or a text.
bool metric_value(py::handle v) {
  return !quib::args::is_flag(v) && py::isinstance(v, py::module_::import("numbers").attr("Real"));
}

// Whether `result` holds a first `count` entries (a list, a tuple or a one-dimensional array) each
// accepted by `entry`: a result of metrics_calculation for `count` pairs. Extra entries are ignored.
template <class Entry>
bool result_of(py::handle result, std::size_t count, Entry entry) {
  if (!quib::args::accepts(quib::args::listing(), result) || py::len(result) < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!entry(py::object(result[py::int_(i)]))) return false;
  }
  return true;
}

// One pair's segmented entry: rows of [segment index, segment label, value], or none.
bool segment_rows(py::handle entry) {
  py::object rows;
  try {
    rows = np().attr("asarray")(entry, "dtype"_a = "object");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return false;
  }
  if (py::int_(rows.attr("size")).cast<long>() == 0) return true;
  if (rows.attr("ndim").cast<int>() != 2 || py::int_(rows.attr("shape")[py::int_(1)]).cast<long>() != 3) return false;
  for (py::handle v : rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 2)]) {
    if (!metric_value(v)) return false;
  }
  return true;
}

// The first model's engine: its registry is every model's.
py::object comp_first(py::object self) {
  py::object engines = self.attr("fairness_dict");
  if (engines.is_none()) fail(kNotFitted);
  return py::list(engines.attr("values")())[0];
}

// The registry's pairs (refused when there are none) and a single-model result checked against them.
std::size_t checked_pairs(py::handle engine) {
  const std::size_t count = py::len(engine.attr("reference_groups"));
  if (count == 0) fail(quib::messages::NO_GROUP_SELECTED);
  return count;
}

void check_overall(py::handle engine, py::handle result) {
  const std::size_t count = checked_pairs(engine);
  if (!result_of(result, count, metric_value)) fail(kNotAResult, count, brief_repr(result));
}

void check_segmented(py::handle engine, py::handle result) {
  const std::size_t count = checked_pairs(engine);
  if (!result_of(result, count, segment_rows)) fail(kNotASegmentedResult, count, brief_repr(result));
}

// A comparison result: a mapping from model names to each model's result for the first model's
// pairs (all models hold the same pairs).
void check_comparison(py::handle first, py::handle fairness_result, bool segmented) {
  const std::size_t count = checked_pairs(first);
  const char *made_by = segmented ? "segmented" : "metrics";
  if (!py::isinstance<py::dict>(fairness_result) || py::len(fairness_result) == 0) {
    fail(kNotACompResult, made_by, brief_repr(fairness_result));
  }
  for (auto item : py::reinterpret_borrow<py::dict>(fairness_result)) {
    const bool ok = segmented ? result_of(item.second, count, segment_rows) : result_of(item.second, count, metric_value);
    if (!ok) fail(kNotACompResult, made_by, brief_repr(fairness_result));
  }
}

// ---------------------------------------------------------------- segmented assembly

// The rows of one pair's per-segment array, with the pair's description.
py::object pair_rows(py::handle array, long i, py::handle category, py::handle reference, py::handle protected_,
                     py::handle model) {
  py::object rows = np().attr("asarray")(array, "dtype"_a = "object").attr("reshape")(-1, 3);
  py::object frame = pd().attr("DataFrame")(rows, "columns"_a = quib::listed("segment_index", "segment", "metrics"));
  py::dict columns;
  if (!model.is_none()) columns["model"] = model;
  columns["group_index"] = py::int_(i);
  columns["category"] = category;
  columns["reference"] = reference;
  columns["protected"] = protected_;
  return frame.attr("assign")(**columns);
}

// The bounds of a numerical segment label, carried by the label as numbers.
std::pair<double, double> label_bounds(py::handle label) {
  return {py::float_(label.attr("lower_bound")).cast<double>(), py::float_(label.attr("upper_bound")).cast<double>()};
}

// Sets the numerical flag and the segments' order: numerical segments (every label carrying bounds)
// get their bounds as the columns "lower" and "upper" and keep their indices; categorical ones are
// numbered by their labels in natural (sort_method "natsort") or plain order.
bool place_segments(py::object &frame, py::handle sort_method) {
  py::list labels(frame["segment"].attr("tolist")());
  bool numerical = labels.size() > 0;
  for (py::handle label : labels) {
    if (!py::hasattr(label, "lower_bound") || !py::hasattr(label, "upper_bound")) {
      numerical = false;
      break;
    }
  }
  if (numerical) {
    py::list lower, upper;
    for (py::handle label : labels) {
      auto [lo, hi] = label_bounds(label);
      lower.append(lo);
      upper.append(hi);
    }
    frame = with_column(frame, py::str("lower"), np().attr("asarray")(lower, "dtype"_a = "float64"));
    frame = with_column(frame, py::str("upper"), np().attr("asarray")(upper, "dtype"_a = "float64"));
    return true;
  }
  // The categories in label order, then the rows without a value.
  py::list distinct, missing;
  for (py::handle label : pd().attr("unique")(np().attr("asarray")(labels, "dtype"_a = "object"))) {
    (is_missing_segment(label) ? missing : distinct).append(label);
  }
  py::list ordered = quib::str_eq(sort_method, "natsort") ? py::list(G("natsorted")(distinct))
                                                           : py::list(quib::builtins("sorted")(distinct));
  for (py::handle label : missing) ordered.append(label);
  py::dict position;
  for (std::size_t i = 0; i < ordered.size(); ++i) position[ordered[i]] = py::int_(i);
  frame = with_column(frame, py::str("segment_index"), frame["segment"].attr("map")(position));
  return false;
}

py::tuple fairness_segmented_generate(py::object self, py::object result, py::object sort_method) {
  check_segmented(self, result);
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups")),
      cats(self.attr("group_categories"));
  py::list frames;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    frames.append(pair_rows(result[py::int_(i)], long(i), cats[i], refs[i], pros[i], py::none()));
  }
  py::object frame = pd().attr("concat")(frames, "axis"_a = 0);
  const bool numerical = place_segments(frame, sort_method);
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  frame = with_column(frame, py::str("metrics"), frame["metrics"].attr("astype")("float64"));
  frame = frame.attr("sort_values")(quib::listed("segment_index", "group_index"), "kind"_a = "stable");
  py::object groups = frame[quib::listed("category", "protected")].attr("drop_duplicates")().attr("values");
  return py::make_tuple(frame, groups, py::bool_(numerical));
}

py::tuple comp_segmented_generate(py::object self, py::object fairness_result, py::object sort_method) {
  py::object first = comp_first(self);
  check_comparison(first, fairness_result, true);
  py::list refs(first.attr("reference_groups")), pros(first.attr("protected_groups")),
      cats(first.attr("group_categories"));
  py::list frames;
  for (auto item : py::dict(fairness_result)) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
      frames.append(pair_rows(item.second[py::int_(i)], long(i), cats[i], refs[i], pros[i], item.first));
    }
  }
  py::object frame = pd().attr("concat")(frames, "axis"_a = 0).attr("reset_index")("drop"_a = true);
  const bool numerical = place_segments(frame, sort_method);
  frame = with_column(frame, py::str("metrics"), frame["metrics"].attr("astype")("float64"));
  return py::make_tuple(frame, py::bool_(numerical));
}

// ---------------------------------------------------------------- tables

// One column per pair (or model), joined to the segments on `on`: a pair without a value in a
// segment shows it as missing.
py::object join_column(py::object table, py::object rows, py::list on, py::str name) {
  py::list keep;
  for (py::handle key : on) keep.append(key);
  keep.append("metrics");
  py::object part = rows[keep].attr("drop_duplicates")(on).attr("rename")("columns"_a = py::dict("metrics"_a = name));
  return table.attr("merge")(part, "on"_a = on, "how"_a = "left");
}

py::object rename_first(py::object table, py::list names) {
  py::list columns(table.attr("columns"));
  py::dict renames;
  for (std::size_t i = 0; i < names.size(); ++i) renames[columns[i]] = names[i];
  return table.attr("rename")("columns"_a = renames);
}

// The bounds of the segment of rows without a value, shown as "Missing" rather than as NaN.
py::object missing_bounds(py::object table) {
  py::object absent = table["lower"].attr("isna")();
  if (!py::bool_(absent.attr("any")())) return table;
  for (const char *bound : {"lower", "upper"}) {
    table = with_column(table, py::str(bound),
                        table[bound].attr("astype")("object").attr("mask")(absent, py::str(kMissingSegment)));
  }
  return table;
}

py::object fairness_segmented_metrics_table(py::object self, py::object result, py::object metric_name,
                                            py::object sort_method) {
  py::object shown = display_name(self, metric_name);
  py::tuple made = self.attr("_segmented_metric_generate")("result"_a = result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  const bool numerical = py::bool_(made[2]);
  py::list keys = numerical ? quib::listed("segment_index", "lower", "upper") : quib::listed("segment_index", "segment");
  py::object table = frame[keys].attr("drop_duplicates")("segment_index").attr("sort_values")("segment_index", "kind"_a = "stable");
  table = table.attr("reset_index")("drop"_a = true);
  for (py::handle group : made[1]) {
    py::object mask = frame["category"].attr("__eq__")(group[py::int_(0)]).attr("__and__")(
        frame["protected"].attr("__eq__")(group[py::int_(1)]));
    py::object rows = frame[mask];
    py::str name(text(rows["group_index"].attr("iloc")[py::int_(0)]) + "-" + text(group[py::int_(0)]) + " | " +
                 text(shown));
    table = join_column(table, rows, quib::listed("segment_index"), name);
  }
  if (numerical) return rename_first(missing_bounds(table), quib::listed("Segment", "Lower Bound", "Upper Bound"));
  table = rename_first(table, quib::listed("Segment", "Value"));
  table = with_column(table, py::str("Value"), table["Value"].attr("astype")("str"));
  return table;
}

py::object comp_segmented_metrics_table(py::object self, py::object fairness_result, py::object metric_name,
                                        py::object sort_method) {
  py::object shown = display_name(self, metric_name);
  py::tuple made = self.attr("_segmented_generate")("fairness_result"_a = fairness_result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  const bool numerical = py::bool_(made[1]);
  py::list keys = numerical ? quib::listed("segment_index", "lower", "upper", "group_index")
                            : quib::listed("segment_index", "segment", "group_index");
  py::list on = quib::listed("segment_index", "group_index");
  py::object table = frame[keys].attr("drop_duplicates")(on).attr("sort_values")(on, "kind"_a = "stable");
  table = table.attr("reset_index")("drop"_a = true);
  for (py::handle model : self.attr("fairness_dict")) {
    py::object rows = frame[frame["model"].attr("__eq__")(model)];
    table = join_column(table, rows, on, py::str(text(model) + "_" + text(shown)));
  }
  if (numerical) {
    return rename_first(missing_bounds(table), quib::listed("Segment", "Lower Bound", "Upper Bound", "Group Index"));
  }
  table = rename_first(table, quib::listed("Segment", "Value", "Group Index"));
  table = with_column(table, py::str("Value"), table["Value"].attr("astype")("str"));
  return table;
}

// The registry's description of every pair, one row per pair in registry order.
py::dict pair_description(py::handle engine) {
  py::dict shown = engine.attr("initial_value_dict");
  py::list refs(engine.attr("reference_groups")), pros(engine.attr("protected_groups")),
      cats(engine.attr("group_categories"));
  if (refs.size() == 0) fail(quib::messages::NO_GROUP_SELECTED);
  py::list index, category, reference, protected_, x;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    index.append(py::int_(i));
    category.append(cats[i]);
    reference.append(py::str(shown[refs[i]]));
    protected_.append(py::str(shown[pros[i]]));
    x.append(py::str(std::to_string(i) + " (" + text(cats[i]) + ")"));
  }
  py::dict d;
  d["Group Index"] = index;
  d["Group Category"] = category;
  d["Reference Group"] = reference;
  d["Protected Group"] = protected_;
  d["x"] = x;
  return d;
}

// The values of a result for the registry's pairs, in pair order.
py::list values_for(py::handle result, std::size_t count) {
  py::list out;
  for (std::size_t i = 0; i < count; ++i) out.append(result[py::int_(i)]);
  return out;
}

// The metric frame of a result read against an engine's registry, one row per pair.
py::object metric_frame(py::handle engine, py::handle result, py::handle metric_name) {
  py::dict d = pair_description(engine);
  py::dict columns;
  for (const char *key : {"Group Index", "Group Category", "Reference Group", "Protected Group"}) columns[key] = d[key];
  columns[metric_name] = values_for(result, py::len(d["Group Index"]));
  columns["x"] = d["x"];
  return pd().attr("DataFrame")(columns);
}

// The name of the metric column of a metric frame: a column name (hashable).
void check_column_name(py::handle metric_name) {
  if (PyObject_Hash(metric_name.ptr()) == -1) {
    PyErr_Clear();
    fail(kColumnName, brief_repr(metric_name));
  }
}

py::object fairness_metric_generate(py::object self, py::object result, py::object metric_name) {
  check_column_name(metric_name);
  check_overall(self, result);
  return metric_frame(self, result, metric_name).attr("sort_values")("Group Index", "kind"_a = "stable");
}

// Every model's rows, read against the first model's registry (all models hold the same pairs),
// model after model within each pair.
py::object comp_metric_generate(py::object self, py::object fairness_result, py::object metric_name) {
  check_column_name(metric_name);
  py::object first = comp_first(self);
  check_comparison(first, fairness_result, false);
  py::list frames;
  for (auto item : py::dict(fairness_result)) {
    py::object frame = metric_frame(first, item.second, metric_name);
    frame.attr("insert")(1, "Model Name", item.first);
    frames.append(frame);
  }
  return pd().attr("concat")(frames, "ignore_index"_a = true).attr("sort_values")("Group Index", "kind"_a = "stable");
}

py::object fairness_metrics_table(py::object self, py::object result, py::object metric_name) {
  py::object shown = display_name(self, metric_name);
  py::object frame = self.attr("_metric_generate")(result, shown).attr("drop")("columns"_a = "x");
  frame = with_column(frame, shown, frame[shown].attr("astype")("float64"));
  return frame;
}

py::object comp_metrics_table(py::object self, py::object fairness_result, py::object metric_name) {
  py::object shown = display_name(self, metric_name);
  py::object first = comp_first(self);
  check_comparison(first, fairness_result, false);
  py::dict d = pair_description(first);
  const std::size_t count = py::len(d["Group Index"]);
  py::dict columns;
  for (const char *key : {"Group Index", "Group Category", "Reference Group", "Protected Group"}) columns[key] = d[key];
  py::dict results(fairness_result);
  for (py::handle model : self.attr("fairness_dict")) {
    // A model without a result shows its values as missing.
    py::object values = results.contains(model) ? py::object(values_for(results[model], count))
                                                : py::object(np().attr("full")(count, np().attr("nan")));
    columns[py::str(text(model) + "_" + text(shown))] = np().attr("asarray")(values, "dtype"_a = "float64");
  }
  return pd().attr("DataFrame")(columns);
}

// ---------------------------------------------------------------- charts

// The fill colour of the k-th bar series: matplotlib's colour cycle at three quarters of its
// saturation, the colours the charts have always shown.
py::object bar_colour(long k) {
  py::object colorsys = py::module_::import("colorsys");
  py::object rgb = py::module_::import("matplotlib.colors").attr("to_rgb")(py::str("C" + std::to_string(k % 10)));
  py::tuple hls = colorsys.attr("rgb_to_hls")(*rgb);
  return colorsys.attr("hls_to_rgb")(hls[0], hls[1], py::float_(hls[2].cast<double>() * 0.75));
}

// Bars of `values` at the labels 0, 1, ... (one series, 0.8 wide), or of every series of
// `by_series` side by side within the 0.8 (a legend of the series' names without a title).
// Missing values leave a gap.
void draw_bars(py::handle ax, py::list labels, py::list series_names, py::list by_series) {
  const long k = long(labels.size()), m = long(by_series.size());
  if (series_names.size() == 0) {
    // One series: the labels are the bars' categories, placed at 0, 1, ... as given.
    ax.attr("bar")(labels, np().attr("asarray")(by_series[py::int_(0)], "dtype"_a = "float64"), 0.8,
                   "color"_a = bar_colour(0));
    ax.attr("set_xlim")(-0.5, double(k) - 0.5);
    return;
  }
  py::object positions = np().attr("arange")(k, "dtype"_a = "float64");
  const double width = 0.8 / double(std::max(m, 1L));
  for (long j = 0; j < m; ++j) {
    py::object at = positions.attr("__add__")(py::float_(-0.4 + (double(j) + 0.5) * width));
    py::object heights = np().attr("asarray")(by_series[py::int_(j)], "dtype"_a = "float64");
    ax.attr("bar")(at, heights, width, "color"_a = bar_colour(j), "label"_a = py::str(series_names[py::int_(j)]));
  }
  ax.attr("set_xticks")(positions, "labels"_a = labels);
  ax.attr("set_xlim")(-0.5, double(k) - 0.5);
  ax.attr("legend")("title"_a = "");
}

// The values of `frame` under `value` for every label of `at` (a column of the frame), one list per
// series of `series` (or one list when `series` is None), NaN where a label has no row.
py::list series_values(py::object frame, const char *at, py::object value, py::list labels, py::object series,
                       py::list names) {
  py::list out;
  auto lookup = [&](py::object rows) {
    py::dict by_label;
    py::list keys(rows[at].attr("tolist")()), values(rows[value].attr("tolist")());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!by_label.contains(keys[i])) by_label[keys[i]] = values[i];
    }
    py::list heights;
    for (py::handle label : labels) heights.append(by_label.contains(label) ? py::object(by_label[label]) : py::object(py::float_(kNaN)));
    return heights;
  };
  if (series.is_none()) {
    out.append(lookup(frame));
    return out;
  }
  for (py::handle name : names) out.append(lookup(frame[frame[series].attr("__eq__")(name)]));
  return out;
}

// The distinct values of a column in the order of their first row.
py::list first_seen(py::object column) { return py::list(pd().attr("unique")(column.attr("to_numpy")())); }

py::object bar_chart(py::object self, py::object frame, py::object metric_name, py::object metric_threshold,
                     py::object ax, py::object fig, bool by_model) {
  py::object plt = G("plt");
  py::object shown = display_name(self, metric_name);
  py::object title = self.attr("title_metric")[metric_name];
  py::list labels = first_seen(frame["x"]);
  py::list names = by_model ? first_seen(frame["Model Name"]) : py::list();
  draw_bars(ax, labels, names,
            series_values(frame, "x", shown, labels, by_model ? py::object(py::str("Model Name")) : py::none(), names));
  ax.attr("set_title")(title, "fontsize"_a = 15);
  ax.attr("set_ylabel")(shown, "fontsize"_a = 12);
  ax.attr("set_xlabel")("");
  if (!metric_threshold.is_none()) ax.attr("axhline")(metric_threshold, "linestyle"_a = "--", "color"_a = "r");
  // One axes of numbers and one row of names: its margins are set once, from the font sizes,
  // where a layout engine would measure every text at each drawing (twice when saved).
  G("fixed_margins")(fig);
  if (by_model) quib::plots::legend_above_bars(fig, ax);
  plt.attr("show")();
  return fig;
}

py::tuple new_figure(py::object figsize, py::object fallback) {
  return G("plt").attr("subplots")("figsize"_a = figsize.is_none() ? fallback : figsize);
}

py::object fairness_plot_metrics(py::object self, py::object result, py::object metric_name,
                                 py::object metric_threshold, py::object figsize) {
  py::object shown = display_name(self, metric_name);
  check_chart(metric_threshold, figsize);
  py::object frame = self.attr("_metric_generate")(result, shown);
  py::tuple made = new_figure(figsize, py::make_tuple(8, 6));
  return bar_chart(self, frame, metric_name, metric_threshold, made[1], made[0], false);
}

py::object comp_plot_metrics(py::object self, py::object fairness_result, py::object metric_name,
                             py::object metric_threshold, py::object figsize) {
  py::object shown = display_name(self, metric_name);
  check_chart(metric_threshold, figsize);
  py::object frame = self.attr("_metric_generate")(fairness_result, shown);
  py::tuple made = new_figure(figsize, py::make_tuple(8, 6));
  return bar_chart(self, frame, metric_name, metric_threshold, made[1], made[0], true);
}

// A grid of two panels per row for `count` charts, the spare cell switched off; returns the figure
// and a function giving the cell of chart k.
struct Grid {
  py::object fig, axes;
  long rows;
  py::object cell(long k) const {
    return rows == 1 ? py::object(axes[py::int_(k % 2)]) : py::object(axes[py::make_tuple(k / 2, k % 2)]);
  }
};

Grid grid(long count, py::object figsize) {
  const long rows = (count - 1) / 2 + 1;
  if (figsize.is_none()) figsize = py::make_tuple(12, rows * 9 / 2.0);
  py::tuple made = G("plt").attr("subplots")(rows, 2, "figsize"_a = figsize, "layout"_a = "constrained");
  Grid g{made[0], made[1], rows};
  if (2 * rows != count) g.cell(2 * rows - 1).attr("axis")("off");
  return g;
}

// The value axis of every panel: from min(0, 1.1 x smallest) to max(1, 1.1 x largest).
std::pair<double, double> value_limits(py::object metrics) {
  const double hi = py::float_(metrics.attr("max")()).cast<double>();
  const double lo = py::float_(metrics.attr("min")()).cast<double>();
  return {std::isnan(lo) ? 0.0 : std::min(0.0, 1.1 * lo), std::isnan(hi) ? 1.0 : std::max(1.0, 1.1 * hi)};
}

py::object segmented_panels(py::object self, py::object frame, py::object groups, py::object metric_name,
                            py::object metric_threshold, py::object figsize, py::object models) {
  py::object shown = display_name(self, metric_name);
  const long count = py::len(groups);
  const bool own_size = figsize.is_none();
  Grid g = grid(count, figsize);
  auto [lower, upper] = value_limits(frame["metrics"]);
  for (long k = 0; k < count; ++k) {
    py::object group = groups[py::int_(k)];
    py::object rows = frame[frame["protected"].attr("__eq__")(group[py::int_(1)]).attr("__and__")(
        frame["category"].attr("__eq__")(group[py::int_(0)]))];
    py::object ax = g.cell(k);
    // The segments of the panel in ascending order of their index, each a bar (per model).
    py::list segments(quib::builtins("sorted")(py::set(rows["segment_index"].attr("tolist")())));
    // Each segment by its index; the rows without a value by their label.
    py::dict missing;
    py::list at(rows["segment_index"].attr("tolist")()), named(rows["segment"].attr("tolist")());
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (is_missing_segment(named[i])) missing[at[i]] = py::str(named[i]);
    }
    py::list labels;
    for (py::handle seg : segments) labels.append(missing.contains(seg) ? py::str(missing[seg]) : py::str(seg));
    py::list names = models.is_none() ? py::list() : py::list(models);
    draw_bars(ax, labels, names,
              series_values(rows, "segment_index", py::str("metrics"), segments,
                            models.is_none() ? py::object(py::none()) : py::object(py::str("model")), names));
    ax.attr("set_ylim")(lower, upper);
    if (k % 2 == 1) {
      ax.attr("set_ylabel")("");
    } else {
      ax.attr("set_ylabel")(shown, "fontsize"_a = 12);
    }
    ax.attr("set_xlabel")("Segment", "fontsize"_a = 12);
    py::object head = rows.attr("iloc")[py::int_(0)];
    ax.attr("set_title")("Group: " + text(head["group_index"]) + " (" + text(head["category"]) + ")",
                         "fontsize"_a = 15);
    if (!metric_threshold.is_none()) ax.attr("axhline")(metric_threshold, "linestyle"_a = "--", "color"_a = "r");
  }
  quib::plots::grid_titles_and_labels(g.fig, own_size);
  if (!models.is_none()) {
    for (long k = 0; k < count; ++k) quib::plots::legend_above_bars(g.fig, g.cell(k));
  }
  G("plt").attr("show")();
  return g.fig;
}

py::object fairness_plot_segmented_metrics(py::object self, py::object result, py::object metric_name,
                                           py::object metric_threshold, py::object sort_method, py::object figsize) {
  display_name(self, metric_name);
  check_chart(metric_threshold, figsize);
  py::tuple made = self.attr("_segmented_metric_generate")("result"_a = result, "sort_method"_a = sort_method);
  return segmented_panels(self, made[0], made[1], metric_name, metric_threshold, figsize, py::none());
}

py::object comp_plot_segmented_metrics(py::object self, py::object fairness_result, py::object metric_name,
                                       py::object metric_threshold, py::object sort_method, py::object figsize) {
  display_name(self, metric_name);
  check_chart(metric_threshold, figsize);
  py::tuple made = self.attr("_segmented_generate")("fairness_result"_a = fairness_result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  frame = frame.attr("sort_values")("segment_index", "kind"_a = "stable");
  py::object groups = frame[quib::listed("category", "protected")].attr("drop_duplicates")().attr("values");
  py::list models(frame["model"].attr("unique")());
  return segmented_panels(self, frame, groups, metric_name, metric_threshold, figsize, models);
}

// ---------------------------------------------------------------- distances

using quib::paritykit::unweighted_pairs;

py::object fairness_prediction_distance(py::object self, py::object metric_name, py::object favorable_class) {
  py::object df = fitted_frame(self);
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups"));
  py::list names(self.attr("feature_names"));
  // The distance methods are named in capitals; "psi" is the same method as "PSI".
  py::object method = py::isinstance<py::str>(metric_name) ? metric_name.attr("upper")() : metric_name;
  py::object meta = self.attr("meta_info");
  py::list entries;
  for (long i : unweighted_pairs(self)) {
    py::object ref_rows = np().attr("asarray")(df[refs[i]].attr("__eq__")(1));
    py::object pro_rows = np().attr("asarray")(df[pros[i]].attr("__eq__")(1));
    py::list distances;
    for (py::handle feature : names) {
      // A categorical feature (text or codes) is compared category by category.
      const bool categorical = !meta.is_none() && contains(meta, feature) && quib::str_eq(meta[feature], "categorical");
      py::object values = np().attr("asarray")(df[feature]);
      distances.append(G("calculate_distance")(values[ref_rows], values[pro_rows], "method"_a = method,
                                               "samples_type"_a = categorical ? "categorical" : "numerical"));
    }
    entries.append(quib::listed(names, distances));
  }
  py::dict input, value, out;
  input["metric_name"] = metric_name;
  value["distance_value"] = entries;
  value["distance_title"] = metric_name;
  out["input"] = input;
  out["value"] = value;
  return out;
}

// The "value" of a distance result to draw for `count` pairs, or the refusal of anything else.
py::dict distance_value(py::handle result, std::size_t count) {
  auto refuse = [&]() { fail(kNotADistance, brief_repr(result)); };
  auto has = [](py::handle d, const char *key) {
    return py::isinstance<py::dict>(d) && py::reinterpret_borrow<py::dict>(d).contains(key);
  };
  if (!has(result, "value")) refuse();
  py::object value = result["value"];
  if (!has(value, "vi") || !has(value, "distance_value") || !has(value, "distance_title")) refuse();
  py::object vi = value["vi"];
  if (!py::hasattr(vi, "columns") || !contains(vi.attr("columns"), py::str("Feature Name")) ||
      !contains(vi.attr("columns"), py::str("Importance"))) {
    refuse();
  }
  auto entry = [](py::handle e) {
    if (!quib::args::accepts(quib::args::listing(), e) || py::len(e) != 2) return false;
    py::object names = e[py::int_(0)], distances = e[py::int_(1)];
    if (!quib::args::accepts(quib::args::listing(), names) || !quib::args::accepts(quib::args::listing(), distances) ||
        py::len(names) != py::len(distances)) {
      return false;
    }
    for (py::handle d : distances) {
      if (!metric_value(d)) return false;
    }
    return true;
  };
  if (!result_of(value["distance_value"], count, entry)) refuse();
  return value;
}

py::object fairness_plot_marginal_distance(py::object self, py::object result, py::object figsize) {
  quib::args::check(quib::args::size(), figsize, "figsize");
  std::vector<long> pairs = unweighted_pairs(self);
  if (pairs.empty()) return py::none();
  py::list cats(self.attr("group_categories"));
  py::dict value = distance_value(result, pairs.size());
  py::object vi = value["vi"];
  py::object entries = value["distance_value"];
  // Every importance is looked up before anything is drawn.
  std::vector<py::object> features, distances, importances;
  for (std::size_t ind = 0; ind < pairs.size(); ++ind) {
    py::object entry = entries[py::int_(ind)];
    py::object dist = np().attr("asarray")(entry[py::int_(1)], "dtype"_a = "float64");
    py::object order = np().attr("argsort")(dist)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::object names = np().attr("asarray")(entry[py::int_(0)], "dtype"_a = "object")[order];
    py::list imp;
    for (py::handle name : names) {
      py::object found = vi[vi["Feature Name"].attr("__eq__")(name)]["Importance"];
      if (py::len(found) == 0) fail(kNoImportance, name);
      imp.append(found.attr("iloc")[py::int_(0)]);
    }
    py::list labels;
    for (py::handle name : names) labels.append(py::str(name));
    features.push_back(labels);
    distances.push_back(dist[order]);
    importances.push_back(imp);
  }
  py::object plt = G("plt");
  const bool own_size = figsize.is_none();
  Grid g = grid(long(pairs.size()), figsize);
  for (std::size_t ind = 0; ind < pairs.size(); ++ind) {
    py::object ax = g.cell(long(ind));
    py::object ax2 = ax.attr("twinx")();
    py::object bars = ax.attr("bar")(features[ind], distances[ind], "color"_a = "#1f77b4", "label"_a = "Distance");
    py::list line = ax2.attr("plot")(features[ind], importances[ind], "color"_a = "#e28743", "label"_a = "VI");
    ax.attr("legend")("handles"_a = quib::listed(bars, line[0]), "loc"_a = 0);
    // Numbered by the pair's Group Index, as the group table numbers it.
    ax.attr("set_title")("Protected vs. Reference | Group: " + std::to_string(pairs[ind]) + " (" +
                             text(cats[pairs[ind]]) + ")",
                         "fontsize"_a = 14);
    ax.attr("set_ylabel")(value["distance_title"], "fontsize"_a = 12);
    ax2.attr("set_ylabel")("VI", "fontsize"_a = 12);
    ax.attr("set_xlabel")("", "color"_a = "#1f77b4", "fontsize"_a = 12);
    // The features are the bars' categories, at 0, 1, ... in their order.
    ax.attr("set_xticks")(np().attr("arange")(py::len(features[ind])), "labels"_a = features[ind], "rotation"_a = 45,
                          "ha"_a = "right");
  }
  quib::plots::grid_titles_and_labels(g.fig, own_size);
  plt.attr("show")();
  return g.fig;
}

}  // namespace
