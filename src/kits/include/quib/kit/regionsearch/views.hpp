// The region search kit, its views: what a fitted search shows. The region table that both
// searches return, the rows of the regions, the compared groups of the distance and shift views,
// and the marginal figure (drawn in the caller's `FigureStyle`).
//
// Layers: kernels < boundaries < kits. This header belongs to the region search kit (core.hpp
// holds the search itself, diagnoser.hpp the diagnosers' registration); it reaches the kernels
// only through the binning boundary, by way of the core's membership rule.
#pragma once

#include <quib/boxes_py.hpp>
#include <quib/distances.hpp>
#include <quib/messages.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/regionsearch/core.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quib::regionsearch {
namespace py = pybind11;

inline const char *kCompareTo = quib::messages::UNSUPPORTED_COMPARE_TO;

// ---------------------------------------------------------------- the region table

// A data frame of the records, in their order, with the columns "[" + F1, F1 + ")" (and "[" + F2,
// F2 + ")" with two slice features) from "lb1", "ub1" ("lb2", "ub2"), then "#Test", "#Train",
// "test_" + S, "train_" + S and "Gap"; F1 and F2 are the names of the columns fidx[0] and fidx[1],
// S the score name. The same frame as pd.DataFrame(records).loc[:, keys] renamed, built row by
// row from the keys it shows. `pd` is the caller's pandas module.
inline py::object region_table(py::handle pd, py::handle records, py::handle feature_names, py::handle fidx,
                               const std::string &score_name) {
  std::vector<std::string> keys = {"lb1", "ub1"};
  std::string f1 = py::str(feature_names[fidx[py::int_(0)]]);
  std::vector<std::string> titles = {"[" + f1, f1 + ")"};
  if (py::len(fidx) > 1) {
    std::string f2 = py::str(feature_names[fidx[py::int_(1)]]);
    keys.insert(keys.end(), {"lb2", "ub2"});
    titles.insert(titles.end(), {"[" + f2, f2 + ")"});
  }
  for (const std::string &k : {std::string("#Test"), std::string("#Train"), "test_" + score_name,
                               "train_" + score_name, std::string("Gap")}) {
    keys.push_back(k);
    titles.push_back(k);
  }
  py::list rows;
  for (py::handle rec : records) {
    py::list row;
    for (const auto &k : keys) row.append(rec[py::str(k)]);
    rows.append(row);
  }
  return pd.attr("DataFrame")(rows, "columns"_a = quib::str_list(titles));
}

// ---------------------------------------------------------------- the regions' rows

// The rows of the regions inside `x` (the rows the search scanned, all its columns), region after
// region in the order of the records.
inline py::object target_rows(py::handle records, py::handle x, py::handle fidx) {
  const bool two = py::len(fidx) > 1;
  py::object c0 = quib::column(x, fidx[py::int_(0)]);
  py::object c1 = two ? quib::column(x, fidx[py::int_(1)]) : py::object(py::none());
  return Regions(records, two, c0, c1).members(c0, c1).second;
}

// The rows of the regions and the rows they are compared with ("remaining": the others, "full":
// all), as positions among the rows of x.
struct Comparison {
  py::object x, target, reference;
  bool remaining = true;
};

inline Comparison compare_rows(py::handle np, py::handle x, py::handle target, py::handle compare_to) {
  Comparison c;
  c.x = py::reinterpret_borrow<py::object>(x);
  c.target = py::reinterpret_borrow<py::object>(target);
  const py::ssize_t n = py::len(x);
  if (quib::str_eq(compare_to, "remaining")) {
    py::object keep = np.attr("ones")(n, "dtype"_a = "bool");
    keep[target] = false;
    c.reference = np.attr("where")(keep)[py::int_(0)];
  } else if (quib::str_eq(compare_to, "full")) {
    c.reference = np.attr("arange")(n);
    c.remaining = false;
  } else {
    quib::raise("QuibError", kCompareTo);
  }
  return c;
}

// "Distribution Shift: <kind> vs Remaining Regions" (or Full).
inline std::string shift_title(const char *kind, const Comparison &c) {
  return std::string("Distribution Shift: ") + kind + (c.remaining ? " vs Remaining Regions" : " vs Full Regions");
}

// The ten features whose regions' rows lie farthest from the compared rows, farthest first:
// (names, distances rounded to four places). `distance` is calculate_distance; a categorical
// feature is measured category by category (quib::distances::feature_distance).
inline std::pair<py::list, py::object> distance_ranking(py::handle np, py::handle distance, const Comparison &c,
                                                        py::handle feature_names, py::handle feature_types,
                                                        py::handle psi_buckets, py::handle method) {
  py::list names(py::reinterpret_borrow<py::object>(feature_names));
  py::list types(py::reinterpret_borrow<py::object>(feature_types));
  py::list found;
  for (py::ssize_t j = 0; j < py::ssize_t(names.size()); ++j) {
    py::object column = quib::column(c.x, py::int_(j));
    found.append(quib::distances::feature_distance(distance, column[c.reference], column[c.target], types[j],
                                                   psi_buckets, method));
  }
  py::object d = np.attr("asarray")(found, "dtype"_a = "float64");
  py::object order = np.attr("argsort")(d)[py::slice(py::none(), py::none(), py::int_(-1))]
                         [py::slice(py::int_(0), py::int_(10), py::none())];
  py::list ranked;
  for (py::handle i : order) ranked.append(names[i]);
  return {ranked, np.attr("round")(d[order], 4)};
}

// The value of the distance view: purpose, distance_metric, then `settings` (the diagnoser's, in
// order; may be empty), the title, and the ranked features with their distances.
inline py::dict distance_value(py::handle np, py::handle distance, const Comparison &c, py::handle feature_names,
                               py::handle feature_types, py::handle psi_buckets, py::handle method, py::dict settings,
                               const char *kind) {
  auto [names, distances] = distance_ranking(np, distance, c, feature_names, feature_types, psi_buckets, method);
  py::dict value;
  value["purpose"] = "diagnose";
  value["distance_metric"] = method;
  for (auto item : settings) value[item.first] = item.second;
  value["title"] = shift_title(kind, c);
  value["x"] = names;
  value["y"] = distances;
  return value;
}

// The compared rows then the regions' rows as one table with the column "resi_type_" naming
// each row's group.
inline py::object shift_frame(py::handle pd, const Comparison &c, py::handle feature_names, const char *region_label) {
  auto table = [&](py::handle rows, const char *label) {
    py::object frame = pd.attr("DataFrame")(c.x[rows], "columns"_a = feature_names);
    frame["resi_type_"] = label;
    return frame;
  };
  const char *reference = c.remaining ? "Remaining Regions" : "Full Regions";
  return pd.attr("concat")(py::make_tuple(table(c.reference, reference), table(c.target, region_label)),
                           "ignore_index"_a = true);
}

// ---------------------------------------------------------------- the marginal figure
//
// Drawn from the caller's module names (np, plt, scipy, LinearSegmentedColormap,
// scale_plot_ticks), looked up when it runs so that a test can patch them.

// What differs between the searches' figures.
// What the marginal figure draws, as get_marginal gives it: the diagnoser `self`'s settings, the
// searcher's region records (its attribute `stats`), `rules`, searched rows and threshold, its
// attributes `extra` after the sign, and the feature names.
inline py::dict marginal_value(py::handle self, py::handle searcher, const char *stats, py::handle rules,
                               std::initializer_list<const char *> extra) {
  py::dict value;
  for (const char *name : {"slice_features", "bins", "method", "min_samples", "metric"}) value[name] = self.attr(name);
  value[stats] = searcher.attr(stats);
  value["fidx"] = searcher.attr("fidx");
  value["rule_list"] = rules;
  for (const char *name : {"x", "y", "threshold_value", "score_name"}) value[name] = searcher.attr(name);
  value["_sign"] = searcher.attr("score_sign");
  for (const char *name : extra) value[name] = searcher.attr(name);
  value["feature_names"] = self.attr("feature_names");
  return value;
}

struct FigureStyle {
  const char *title;         // "Weak Regions", "Overfit Regions"
  py::object ylabel;         // the curve panel's y label
  py::str value_key;         // the record key of a region's value, annotated above it
  double label_at = 0.5;     // where in its interval a region's number sits (fraction of its width)
  double label_above = 0.0;  // and how far above its value (fraction of the curve's span)
  py::object fontsize = py::none();  // axis labels' font size; None keeps matplotlib's
  // Per-row flags of the searched rows on the weak side of the threshold, or None: each density
  // bar then shows their share, darker, and `legend` (when given) names the two kinds of bars.
  py::object shade = py::none();
  py::object legend = py::none();
};

// The curve of the rules' values over `grid` points spanning the column: each rule's interval
// [lb, ub) (closed at the column's maximum) takes its value; with `insert_narrow` an interval
// holding no grid point gets ten points of its own.
inline std::pair<py::object, py::object> rule_curve(py::handle column, py::handle rules, py::handle grid,
                                                    bool insert_narrow) {
  py::object np = quib::G("np");
  py::object top = np.attr("max")(column);
  py::object xgrid = np.attr("linspace")(np.attr("min")(column), top, grid);
  py::object ygrid = np.attr("zeros")(grid);
  for (py::handle rule : rules) {
    py::object lb = rule["splits"]["f0"]["lb"], ub = rule["splits"]["f0"]["ub"], value = rule["values"];
    py::object upper = quib::py_eq(ub, top) ? xgrid.attr("__le__")(ub) : quib::lt(xgrid, ub);
    py::object inside = np.attr("where")(quib::ge(xgrid, lb) & upper)[py::int_(0)];
    if (py::len(inside) > 0 || !insert_narrow) {
      ygrid[inside] = value;
      continue;
    }
    py::object low = np.attr("searchsorted")(xgrid, lb, "side"_a = "left");
    py::object up = np.attr("searchsorted")(xgrid, ub, "side"_a = "left");
    py::object head = py::slice(py::none(), low, py::none()), tail = py::slice(up, py::none(), py::none());
    xgrid = np.attr("hstack")(py::make_tuple(xgrid[head], np.attr("linspace")(lb, ub, 10), xgrid[tail]));
    ygrid = np.attr("hstack")(
        py::make_tuple(ygrid[head], np.attr("full")(10, value, "dtype"_a = "float64"), ygrid[tail]));
  }
  return {xgrid, ygrid};
}

inline void label_axis(py::handle ax, const char *which, py::handle text, const FigureStyle &st) {
  if (st.fontsize.is_none()) {
    ax.attr(which)(text);
  } else {
    ax.attr(which)(text, "fontsize"_a = st.fontsize);
  }
}

inline void scale_ticks(py::handle ax, py::handle feature, py::handle scaler, int axis) {
  if (!scaler.is_none()) quib::G("scale_plot_ticks")("ax"_a = ax, "feature"_a = feature, "scaler"_a = scaler, "axis"_a = axis);
}

// The limits of one axis of `ax` ("x" or "y") from `low` to `high`. Limits that coincide (every
// value of the chart equal, a column of one value) are widened as matplotlib widens them itself,
// so the chart is drawn the same without matplotlib's warning about a singular axis.
inline std::pair<py::object, py::object> widened(py::handle ax, const char *axis, py::object low, py::object high) {
  if (!py::bool_(low.equal(high))) return {low, high};
  py::tuple wide = ax.attr(axis[0] == 'x' ? "xaxis" : "yaxis").attr("get_major_locator")().attr("nonsingular")(low, high);
  return {wide[0], wide[1]};
}

inline void set_limits(py::handle ax, const char *axis, py::object low, py::object high) {
  auto [from, to] = widened(ax, axis, low, high);
  ax.attr(axis[0] == 'x' ? "set_xlim" : "set_ylim")(from, to);
}

// Density histogram of a column (at most `bins` bars, sideways on a left panel), with the shaded
// share of the style; returns the two bar containers (the second None without shading).
inline std::pair<py::object, py::object> density_bars(py::handle ax, py::handle column, py::handle bins,
                                                      bool vertical, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object n = quib::builtins("min")(bins, py::len(np.attr("unique")(column)));
  py::tuple hist = np.attr("histogram")(column, "bins"_a = n, "density"_a = true);
  py::object density = hist[0], edges = hist[1];
  py::object centres = ((edges[py::slice(1, py::ssize_t(py::len(edges)), 1)] + edges[py::slice(0, py::ssize_t(py::len(edges)) - 1, 1)]) /
                        py::int_(2)).attr("ravel")();
  py::object size = py::len(centres) >= 2 ? py::object(centres[py::int_(1)] - centres[py::int_(0)]) : py::object(py::float_(0.8));
  const char *bar = vertical ? "bar" : "barh";
  py::dict style;
  style[vertical ? "width" : "height"] = size;
  style["color"] = "#c0dbec";
  style["edgecolor"] = "black";
  py::object full = ax.attr(bar)(centres, density, **style);
  py::object shaded = py::none();
  if (!st.shade.is_none()) {
    py::object share = quib::G("scipy").attr("stats").attr("binned_statistic")(
        column, st.shade.attr("astype")("float64"), "statistic"_a = "mean", "bins"_a = edges).attr("statistic");
    style["color"] = "#69a5cf";
    shaded = ax.attr(bar)(centres, density * share, **style);
  }
  return {full, shaded};
}

// One feature: the rules' curve with the threshold line and the regions' numbers above the
// feature's density.
inline void marginal_1d(py::handle fig, py::handle x, py::handle fidx, py::handle feature_names, py::handle rules,
                        py::handle records, py::handle threshold, py::handle bins, py::handle grid,
                        py::handle scaler, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object f0 = fidx[py::int_(0)];
  py::object column = quib::column(x, f0);
  py::object name = feature_names[f0];
  py::object cmin = np.attr("min")(column), cmax = np.attr("max")(column);
  auto [xgrid, ygrid] = rule_curve(column, rules, grid, true);

  py::object gs = fig.attr("add_gridspec")(2, 1, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(2, 1));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)], "sharex"_a = ax_main);
  ax_main.attr("plot")(xgrid, ygrid, "color"_a = "black", "linewidth"_a = 1);
  ax_main.attr("axhline")(threshold, "linestyle"_a = "--", "linewidth"_a = 0.5, "color"_a = "red");
  ax_main.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  label_axis(ax_main, "set_ylabel", st.ylabel, st);
  ax_main.attr("set_title")(st.title, "fontsize"_a = 15);

  auto real = [](py::handle h) { return py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>(); };
  const double thr = real(threshold);
  const double ymin = real(np.attr("nanmin")(ygrid)), ymax = real(np.attr("nanmax")(ygrid));
  const double lo = std::min(thr, ymin), hi = std::max(thr, ymax);
  const double absmax = std::max(std::fabs(lo), std::fabs(hi));
  const double pad = absmax < 0.001 ? 0.1 * absmax : 0.001, spread = hi - lo;
  set_limits(ax_main, "y", py::float_(lo - 0.15 * spread - pad), py::float_(hi + 0.15 * spread + pad));
  set_limits(ax_main, "x", cmin, cmax);
  const double width = real(cmax) - real(cmin), height = ymax - ymin;
  py::ssize_t k = 0;
  for (py::handle rec : records) {
    const double lb1 = real(rec["lb1"]), ub1 = real(rec["ub1"]);
    ax_main.attr("annotate")(py::str(py::int_(k++)),
                             py::make_tuple(lb1 + st.label_at * (ub1 - lb1) - 0.01 * width,
                                            real(rec[st.value_key]) + st.label_above * height),
                             "color"_a = "red");
  }

  auto bars = density_bars(ax_bottom, column, bins, true, st);
  if (!st.legend.is_none()) ax_bottom.attr("legend")(py::make_tuple(bars.first, bars.second), st.legend, "fontsize"_a = 8);
  label_axis(ax_bottom, "set_xlabel", name, st);
  set_limits(ax_bottom, "x", cmin, cmax);
  label_axis(ax_bottom, "set_ylabel", py::str("Density"), st);
  scale_ticks(ax_bottom, name, scaler, 0);
  quib::plots::tight_layout(fig, gs);
}

// Two features: the regions as a map of colours over the two features' ranges, numbered, with
// each feature's density below and on the left.
inline void marginal_2d(py::handle fig, py::handle x, py::handle fidx, py::handle feature_names, py::handle records,
                        py::handle bins, py::handle grid, py::handle scaler, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object f0 = fidx[py::int_(0)], f1 = fidx[py::int_(1)];
  py::object c0 = quib::column(x, f0), c1 = quib::column(x, f1);
  py::object name0 = feature_names[f0], name1 = feature_names[f1];
  py::object min1 = np.attr("min")(c0), max1 = np.attr("max")(c0), min2 = np.attr("min")(c1), max2 = np.attr("max")(c1);

  py::object gs = fig.attr("add_gridspec")(2, 2, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(6, 1),
                                           "width_ratios"_a = py::make_tuple(1, 6));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
  const long g = py::int_(py::reinterpret_borrow<py::object>(grid)).cast<long>();
  py::object img = np.attr("full")(py::make_tuple(grid, grid), -1, "dtype"_a = "float64");
  py::object grid0 = np.attr("linspace")(min1, max1, grid), grid1 = np.attr("linspace")(min2, max2, grid);
  // The regions' closing is decided on the rows' columns, then applied to the grids.
  Regions regions(records, true, c0, c1);
  auto on = [](py::handle points, const darray &lb, const darray &ub, py::handle closed) {
    py::tuple f = boxes::box_members(points, lb, ub, closed, py::none(), py::none(), py::none(), py::none());
    return std::make_pair(larray::ensure(f[0]), larray::ensure(f[1]));
  };
  auto in0 = on(grid0, regions.lb1, regions.ub1, regions.closed1);
  auto in1 = on(grid1, regions.lb2, regions.ub2, regions.closed2);
  for (py::ssize_t k = 0; k < regions.size(); ++k) {
    larray loc1 = group(in0.first, in0.second, k), loc2 = group(in1.first, in1.second, k);
    img[np.attr("ix_")(loc1, loc2)] = py::int_(k % 5 + 1);
    if (loc1.size() > 0 && loc2.size() > 0) {
      py::object ax_x = (np.attr("mean")(loc1) - py::float_(0.01 * double(g))) / py::int_(g);
      py::object ax_y = (np.attr("mean")(loc2) - py::float_(0.015 * double(g))) / py::int_(g);
      ax_main.attr("annotate")(py::str(py::int_(k)), py::make_tuple(ax_x, ax_y), "xycoords"_a = "axes fraction",
                               "color"_a = "black");
    }
  }
  py::list colors;
  colors.append(py::make_tuple(1, 1, 1));
  py::object dark2 = quib::G("plt").attr("get_cmap")("Dark2");
  for (int i = 0; i < 5; ++i) colors.append(dark2.attr("colors")[py::int_(i)]);
  py::object cmap =
      quib::G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colors, "N"_a = 6, "gamma"_a = 1);
  py::object shown = img.attr("T")[py::slice(py::none(), py::none(), py::int_(-1))];
  auto [x0, x1] = widened(ax_main, "x", min1, max1);
  auto [y0, y1] = widened(ax_main, "y", min2, max2);
  py::list extent;
  for (py::handle e : {x0, x1, y0, y1}) extent.append(e);
  ax_main.attr("imshow")(shown, "cmap"_a = cmap, "interpolation"_a = "nearest", "vmin"_a = -1, "vmax"_a = 6,
                         "aspect"_a = "auto", "extent"_a = extent);
  ax_main.attr("tick_params")("labelbottom"_a = false, "labelleft"_a = false);
  ax_main.attr("set_title")(st.title, "fontsize"_a = 15);

  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)], "sharex"_a = ax_main);
  density_bars(ax_bottom, c0, bins, true, st);
  set_limits(ax_bottom, "x", min1, max1);
  label_axis(ax_bottom, "set_xlabel", name0, st);
  ax_bottom.attr("tick_params")("axis"_a = "y", "labelleft"_a = false);
  scale_ticks(ax_bottom, name0, scaler, 0);
  ax_bottom.attr("autoscale")("tight"_a = true);

  py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)], "sharey"_a = ax_main);
  density_bars(ax_left, c1, bins, false, st);
  ax_left.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  set_limits(ax_left, "y", min2, max2);
  label_axis(ax_left, "set_ylabel", name1, st);
  scale_ticks(ax_left, name1, scaler, 1);
  ax_left.attr("autoscale")("tight"_a = true);
  quib::plots::tight_layout(fig, gs);
}

// The marginal figure of a search's result: `v` holds x (the searched rows), fidx,
// feature_names, rule_list, threshold_value and bins; `records` are the regions, numbered in
// their order. Raises QuibInfo(`none_found`) when there is no region.
inline py::object marginal_figure(py::dict v, py::handle records, py::handle grid, py::handle scaler,
                                  py::handle figsize, const FigureStyle &st, const char *none_found) {
  if (py::len(records) == 0) quib::raise("QuibInfo", none_found);
  py::object plt = quib::G("plt");
  // Laid out once by its grid (the densities beside the map): no layout engine, whatever
  // figure.autolayout says (the SHAP views set it for the whole session), whose pass at every draw
  // cannot place a grid's axes and warns that the layout may be wrong.
  py::object fig = plt.attr("figure")("figsize"_a = figsize, "layout"_a = "none");
  if (py::len(v["fidx"]) == 1) {
    marginal_1d(fig, v["x"], v["fidx"], v["feature_names"], v["rule_list"], records, v["threshold_value"], v["bins"],
                grid, scaler, st);
  } else {
    marginal_2d(fig, v["x"], v["fidx"], v["feature_names"], records, v["bins"], grid, scaler, st);
  }
  plt.attr("show")();
  return fig;
}

}  // namespace quib::regionsearch
