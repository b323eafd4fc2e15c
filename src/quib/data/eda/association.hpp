// Part of quib.data.eda: the mixed-type association matrix (MultivariatePlot) and its two views,
// the heat map (HeatmapPlot) and the correlation graph (CorrelationGraphPlot).
//
// The matrix holds Spearman's rank correlation between numerical features, the symmetric
// uncertainty coefficient between categorical ones and the correlation ratio between a numerical
// and a categorical one: what pandas gives with `corr(method="spearman")`, `corr(method=
// symmetric_theil_u_correlation)` and `corrwith(method=correlation_ratio)`, computed by one
// native pass per pair of columns.
#pragma once

#include <quib/association_py.hpp>
#include <quib/checks.hpp>
#include <quib/data/eda/common.hpp>
#include <quib/data/soundnessaudit/correlation.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace quib::eda {
namespace py = pybind11;
using namespace pybind11::literals;

inline const char *kMultivariateDoc = R"(Association matrix of all features, whatever their types, drawn as a heat map or a graph.

Spearman's rank correlation between numerical features, the symmetric uncertainty coefficient
between categorical ones and the correlation ratio between a numerical and a categorical one;
a feature typed neither "numerical" nor "categorical" keeps a row and column of NaN.

Parameters
----------
data : pandas.DataFrame
    The table.
meta_info : dict
    Column name to "numerical" or "categorical", for every column of `data`.
)";
inline const char *kHeatmapDoc = R"(Heat map of a correlation matrix, from green at -1 through white to orange at +1.

Parameters
----------
correlation : pandas.DataFrame
    The square matrix, features as row and column labels.
)";
inline const char *kGraphDoc = R"(Graph of a correlation matrix: features on a circle, an edge for each pair above a cut-off.

Parameters
----------
correlation : pandas.DataFrame
    The square matrix of correlations from -1 to 1, 1 on its diagonal and symmetric (a missing
    entry is a pair without a measure), features as row and column labels in the same order.
)";

// Fields: what was given.
inline const char *kNotCorrelation =
    "correlation must be a square data frame of correlations, the features as row and column labels in the same "
    "order, not {}.";
inline const char *kNotMatrix = "correlation must be a two-dimensional table of correlations, not {}.";
// Fields: the value, its row label, its column label.
inline const char *kOutsideRange =
    "correlation must hold correlations from -1 to 1: {!r} (row {!r}, column {!r}) is not one.";
// Fields: the value, the feature.
inline const char *kNotOneOnDiagonal =
    "correlation must hold 1 on its diagonal (each feature with itself): {!r} at {!r} is not 1.";
// Fields: the two values, the row label, the column label.
inline const char *kNotSymmetric =
    "correlation must be symmetric: {!r} at row {!r}, column {!r} and {!r} at row {!r}, column {!r} differ.";
// How far a correlation may stray from its bounds, its diagonal or its mirror by rounding.
inline constexpr double kCorrelationSlack = 1e-9;

// What a table argument holds, as a refusal shows it: a table by its shape, anything else as typed.
inline std::string table_shown(py::handle value) {
  if (py::hasattr(value, "shape") && !py::isinstance<py::str>(value)) {
    return "a table of shape " + py::str(py::tuple(value.attr("shape"))).cast<std::string>();
  }
  return args::shown(value);
}

// A correlation matrix: a square frame of numbers (the graph reads a feature's row and column by the
// same position) from -1 to 1, 1 on the diagonal and symmetric, up to rounding. A missing entry is
// a pair without a measure (a constant feature, or one typed neither numerical nor categorical).
inline void correlation_matrix(py::handle correlation) {
  bool square = py::isinstance(correlation, G("pd").attr("DataFrame"));
  if (square) {
    py::tuple shape = correlation.attr("shape");
    square = shape[0].cast<long>() == shape[1].cast<long>();
  }
  std::vector<double> v;
  if (square) {
    real_table(correlation, "correlation");
    try {
      py::object values = G("np").attr("asarray")(correlation.attr("values"), "dtype"_a = "float64");
      v = values.attr("ravel")().cast<std::vector<double>>();
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
      square = false;
    }
  }
  if (!square) raise("QuibError", py::str(kNotCorrelation).format(table_shown(correlation)).cast<std::string>());
  py::object rows = correlation.attr("index"), columns = correlation.attr("columns");
  const std::size_t n = std::size_t(py::len(columns));
  auto refuse = [&](const char *message, py::tuple fields) {
    raise("QuibError", py::str(message).attr("format")(*fields).cast<std::string>());
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double value = v[i * n + j], mirror = v[j * n + i];
      if (std::isnan(value)) continue;
      if (!(std::fabs(value) <= 1 + kCorrelationSlack)) {
        refuse(kOutsideRange, py::make_tuple(value, rows[py::int_(i)], columns[py::int_(j)]));
      }
      if (i == j && !(std::fabs(value - 1) <= kCorrelationSlack)) {
        refuse(kNotOneOnDiagonal, py::make_tuple(value, columns[py::int_(j)]));
      }
      if (i != j && !(std::fabs(value - mirror) <= kCorrelationSlack)) {
        refuse(kNotSymmetric, py::make_tuple(value, rows[py::int_(i)], columns[py::int_(j)], mirror, rows[py::int_(j)],
                                             columns[py::int_(i)]));
      }
    }
  }
}

// The colour map of both views: green at -1, white at 0, orange at +1.
inline py::object red_green_red() {
  return G("LinearSegmentedColormap").attr("from_list")("RedGreenRed", listed("green", "white", "orange"));
}

void multivariate_init(py::object self, py::object data, py::object meta_info) {
  py::object np = G("np");
  py::object columns = table_arg(data).attr("columns");
  types_of(meta_info, columns);
  py::list num_pos, cat_pos;
  py::ssize_t position = 0;
  for (py::handle name : columns) {
    py::object kind = meta_info[name];
    if (str_eq(kind, "numerical")) num_pos.append(position);
    if (str_eq(kind, "categorical")) cat_pos.append(position);
    ++position;
  }
  const py::ssize_t n = py::len(data.attr("index"));
  auto column = [&](py::handle j) -> py::object {
    return data.attr("iloc")[py::make_tuple(every(), j)];
  };
  for (py::handle j : num_pos) real_column(column(j), columns[j]);
  for (py::handle j : cat_pos) real_column(column(j), columns[j]);
  // Column after column into the kernel's layout, so that no copy of the whole table is made.
  // Codes in order of first appearance; a missing entry gets -1 and forms no category.
  py::object code_table = np.attr("empty")(py::make_tuple(py::len(cat_pos), n), "dtype"_a = "int64");
  for (py::ssize_t k = 0; k < py::ssize_t(py::len(cat_pos)); ++k) {
    code_table[py::int_(k)] = py::tuple(G("pd").attr("factorize")(column(cat_pos[k])))[0];
  }
  py::object numbers = np.attr("empty")(py::make_tuple(py::len(num_pos), n), "dtype"_a = "float64");
  for (py::ssize_t k = 0; k < py::ssize_t(py::len(num_pos)); ++k) {
    numbers[py::int_(k)] = column(num_pos[k]).attr("astype")(builtins("float")).attr("to_numpy")();
  }
  darray block = association::mixed_association(numbers, code_table);

  // Rows and columns in the frame's order; a feature of neither type stays NaN.
  py::object full = np.attr("full")(py::make_tuple(position, position), np.attr("nan"));
  py::list order = num_pos;
  for (py::handle j : cat_pos) order.append(j);
  if (py::len(order) > 0) full[np.attr("ix_")(order, order)] = block;
  py::object full_df = G("pd").attr("DataFrame")(full, "index"_a = columns, "columns"_a = columns);
  self.attr("heatmap") = G("HeatmapPlot")("correlation"_a = full_df.attr("astype")(builtins("float")));
  self.attr("graph") = G("CorrelationGraphPlot")("correlation"_a = full_df.attr("astype")(builtins("float")));
}

py::object multivariate_plot(py::object self, py::object plot_type, py::object figsize) {
  figure_size(figsize);
  if (str_eq(plot_type, "correlation_heatmap")) return self.attr("heatmap").attr("plot")("figsize"_a = figsize);
  if (str_eq(plot_type, "correlation_graph")) return self.attr("graph").attr("plot")("figsize"_a = figsize);
  return py::none();
}

void heatmap_init(py::object self, py::object correlation) { self.attr("correlation") = correlation; }

// The least size, in points, a chart's names are drawn at where they can stand apart: about three
// quarters of the page's text as a chart is shown unscaled.
inline constexpr double kReadableName = 7.5;
// The most a heat map grows to in height, in inches, to hold its rows' names at a readable size.
// It keeps the width it is given: a panel's chart as wide as its column, shown unscaled.
inline constexpr double kTallestMap = 12;
// The share of the map's width its colour bar takes, and the gap left before it: the room is the
// names'.
inline constexpr double kBarShare = 0.06;
inline constexpr double kBarPad = 0.02;
// The share of the figure the cells keep each way, the margin the layout leaves (points), and the
// height of a row of cells per point of its name's size.
inline constexpr double kCellShare = 0.4;
inline constexpr double kMapMargin = 48;
inline constexpr double kRowPerPoint = 1.6;

// Grows the figure taller so that the names beside the map, at their own size, leave its cells
// kCellShare of its height and a row of cells for each name, up to kTallestMap (or the height
// given, when larger). Its width stays: the names are fitted into it afterwards.
inline void names_at_their_size(py::object fig, py::object ax) {
  const double dpi = fig.attr("dpi").cast<double>();
  py::tuple given = fig.attr("get_size_inches")();
  const double most = std::max(given[1].cast<double>(), kTallestMap);
  fig.attr("draw_without_rendering")();
  py::object renderer = fig.attr("canvas").attr("get_renderer")();
  // the tallest x name (pixels), the names' size and count
  double taken = 0, points = 0, count = 0;
  for (py::handle t : ax.attr("get_xticklabels")()) {
    taken = std::max(taken, t.attr("get_window_extent")(renderer).attr("height").cast<double>());
    points = std::max(points, t.attr("get_fontsize")().cast<double>());
  }
  for (py::handle t : ax.attr("get_yticklabels")()) {
    points = std::max(points, t.attr("get_fontsize")().cast<double>());
    ++count;
  }
  const double now = given[1].cast<double>(), around = (taken + kMapMargin * dpi / 72) / dpi;
  const double cells = count * kRowPerPoint * points / 72;  // inches
  const double wanted = std::max(around / (1 - kCellShare), around + cells);
  const double grown = std::max(now, std::min(wanted, most));
  if (grown > now * 1.001) fig.attr("set_size_inches")(given[0], grown);
}

py::object heatmap_plot(py::object self, py::object figsize) {
  py::object plt = G("plt");
  figure_size(figsize);
  // Kept as given (a frame or an array), and read when drawn: one table of two dimensions.
  py::object correlation = self.attr("correlation");
  if (correlation.is_none() || py::isinstance<py::str>(correlation) || !py::hasattr(correlation, "ndim") ||
      py::int_(correlation.attr("ndim")).cast<long>() != 2) {
    raise("QuibError", py::str(kNotMatrix).format(table_shown(correlation)).cast<std::string>());
  }
  real_table(correlation, "correlation");
  // No layout engine while it is drawn: the heat map draws the figure to see whether its labels
  // overlap, where figure.autolayout (the SHAP views set it for the session) would lay it out and
  // warn before its labels are final. Laid out once they are.
  py::object fig = plt.attr("figure")("figsize"_a = figsize, "layout"_a = "none");
  py::object ax = G("sns").attr("heatmap")(self.attr("correlation"), "cmap"_a = red_green_red(), "vmin"_a = -1,
                                            "vmax"_a = 1, "linewidths"_a = 0.5,
                                            "cbar_kws"_a = py::dict("fraction"_a = kBarShare, "pad"_a = kBarPad));
  // The cells keep at least kCellShare of the figure each way, however long the names beside them, in
  // the width given: the row names are wrapped to what the columns leave, the figure grows as tall as
  // their lines need (up to kTallestMap), and the names are drawn smaller, down to kReadableName,
  // only where they cannot stand so at their own size (below it only where they cannot even then).
  const double tall = py::tuple(fig.attr("get_size_inches")())[1].cast<double>();
  names_at_their_size(fig, ax);
  load(link::plotlayout::heat_map_cells)(fig, ax, "share"_a = kCellShare, "readable"_a = kReadableName,
                                         "heights"_a = py::make_tuple(tall, std::max(tall, kTallestMap)));
  plt.attr("show")();
  return fig;
}

void graph_init(py::object self, py::object correlation) {
  correlation_matrix(correlation);
  self.attr("corr") = correlation.attr("values");
  self.attr("feature_names") = correlation.attr("columns");
}

// Where the graph is drawn, as fractions of the figure, at the most: below the title, left of the
// colour bar. Where the bar's tick labels or the title need more room, the box shrinks about its
// lower left corner, keeping its shape.
inline const double kGraphBox[4] = {0.02, 0.02, 0.86, 0.86};
// Where the colour bar stands, as fractions of the figure, unless its tick labels would cross the
// figure's right edge: it then moves left by as much.
inline const double kBarBox[4] = {0.9, 0.15, 0.03, 0.7};
// Points between a node's circle and its name.
inline constexpr double kNameGap = 4;
// The most characters of a line of a node's name: a longer name is broken as a bar's is (at its
// spaces or after its underscores), so that the names beside the ring leave it half the figure
// at their own size, where names of 35 characters on one line left it a third, drawn smaller.
inline constexpr int kNameLine = 12;

// Keeps room for the colour bar and the title, which stand where they are whatever the graph
// holds: moves the bar left until its tick labels (a minus sign and two decimals) end inside the
// figure, keeps the title left of the bar, and returns the graph's box (left, bottom, width,
// height) left of the bar and below the title. The names are fitted into that box afterwards.
struct GraphRoom {
  std::vector<double> box;
  double title_end;  // pixels: the rightmost the title reaches
};

inline GraphRoom room_around_graph(py::object fig, py::object ax, py::object bar_axes) {
  ax.attr("set_position")(listed(kGraphBox[0], kGraphBox[1], kGraphBox[2], kGraphBox[3]));
  fig.attr("draw_without_rendering")();
  py::object renderer = fig.attr("canvas").attr("get_renderer")();
  const double width = fig.attr("bbox").attr("width").cast<double>();
  const double height = fig.attr("bbox").attr("height").cast<double>();
  const double room = edge_room(fig);
  py::object bar = bar_axes.attr("get_tightbbox")(renderer);
  const double over = std::max(0.0, bar.attr("x1").cast<double>() - (width - room));
  bar_axes.attr("set_position")(listed(kBarBox[0] - over / width, kBarBox[1], kBarBox[2], kBarBox[3]));
  const double bar_left = bar.attr("x0").cast<double>() - over;
  inside_along(fig, ax, ax.attr("title"), 0, bar_left - room);  // drawn smaller where it is wider than that
  // What the title takes above the box's top does not change as the box moves.
  const double above = ax.attr("title").attr("get_window_extent")(renderer).attr("y1").cast<double>() -
                       ax.attr("get_window_extent")(renderer).attr("y1").cast<double>();
  const double widest = (bar_left - room) / width - kGraphBox[0];
  const double tallest = (height - room - above) / height - kGraphBox[1];
  const double scale = std::max(0.0, std::min({1.0, widest / kGraphBox[2], tallest / kGraphBox[3]}));
  return {{kGraphBox[0], kGraphBox[1], kGraphBox[2] * scale, kGraphBox[3] * scale}, bar_left - room};
}

// The least size, in points, a node's name is drawn at to keep apart from its neighbours'.
inline constexpr double kSmallestName = kReadableName;

// Whether two of the names overlap (their boxes as drawn, a point apart at least).
inline bool names_overlap(py::object fig, const std::vector<py::object> &names) {
  fig.attr("draw_without_rendering")();
  py::object renderer = fig.attr("canvas").attr("get_renderer")();
  const double gap = fig.attr("dpi").cast<double>() / 72 / 2;
  std::vector<std::array<double, 4>> boxes;
  for (const auto &name : names) {
    py::object b = name.attr("get_window_extent")(renderer);
    boxes.push_back({b.attr("x0").cast<double>() - gap, b.attr("y0").cast<double>() - gap,
                     b.attr("x1").cast<double>() + gap, b.attr("y1").cast<double>() + gap});
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const bool across = boxes[i][0] < boxes[j][2] && boxes[j][0] < boxes[i][2];
      if (across && boxes[i][1] < boxes[j][3] && boxes[j][1] < boxes[i][3]) return true;
    }
  }
  return false;
}

// Names each node beside its circle, on the side facing away from the ring's centre: the edges run
// inside the ring, so a name covers neither an edge nor a circle. A long name stands on a few lines. Then widens the view until every
// name and circle lies inside the graph's box, drawing the names smaller only where a name is too
// long for that box even so.
inline void name_nodes(py::object fig, py::object ax, const std::vector<double> &graph_box, py::object graph,
                       py::object pos, py::object node_sizes, py::object fontsize) {
  ax.attr("set_position")(listed(graph_box[0], graph_box[1], graph_box[2], graph_box[3]));
  // networkx draws a node of `node_size` square points (300 when none is given) as a circle
  const double radius = std::sqrt(node_sizes.is_none() ? 300.0 : node_sizes.cast<double>()) / 2;
  std::vector<std::pair<double, double>> at;
  std::vector<py::object> names;
  for (py::handle node : graph.attr("nodes")) {
    py::object xy = pos[node];
    const double x = xy[py::int_(0)].cast<double>(), y = xy[py::int_(1)].cast<double>();
    const double angle = std::atan2(y, x), c = std::cos(angle), s = std::sin(angle);
    py::dict style("xy"_a = py::make_tuple(x, y), "textcoords"_a = "offset points",
                   "xytext"_a = py::make_tuple((radius + kNameGap) * c, (radius + kNameGap) * s),
                   "ha"_a = c > 0.2 ? "left" : c < -0.2 ? "right" : "center",
                   "va"_a = s > 0.2 ? "bottom" : s < -0.2 ? "top" : "center");
    if (!fontsize.is_none()) style["fontsize"] = fontsize;
    names.push_back(ax.attr("annotate")(G("PlotHBar").attr("wrapped_name")(py::str(node), kNameLine), **style));
    at.emplace_back(x, y);
  }
  quib::plots::as_typed(fig);  // the nodes are named by the features: measured as they are drawn
  const double circle = radius * fig.attr("dpi").cast<double>() / 72;  // in pixels
  // The view's half width (and height) in layout units: the ring (of radius 1) is drawn as large
  // as the names beside it leave room for, yet never smaller than 1 / kMostReach of the box, where
  // its circles and edges would crowd together: names too long for the rest are drawn smaller.
  constexpr double kMostReach = 3;
  double reach = 1;
  auto fit = [&] {
  for (int round = 0; round < 12; ++round) {
    ax.attr("set_xlim")(-reach, reach);
    ax.attr("set_ylim")(-reach, reach);
    fig.attr("draw_without_rendering")();
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    py::object box = ax.attr("get_window_extent")(renderer);
    const double length[2] = {box.attr("width").cast<double>(), box.attr("height").cast<double>()};
    // What a node's name and circle take beyond its centre, in pixels, does not change with the
    // view, while the centre stands coordinate / reach of the half length from the middle: the
    // least reach that keeps both in the box follows, axis by axis.
    double need = 1e-9, shrink = 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      py::object centre = ax.attr("transData").attr("transform")(py::make_tuple(at[i].first, at[i].second));
      py::object extent = names[i].attr("get_window_extent")(renderer);
      const double coordinate[2] = {at[i].first, at[i].second};
      const char *low_edge[2] = {"x0", "y0"}, *high_edge[2] = {"x1", "y1"};
      for (int k = 0; k < 2; ++k) {
        const double middle = centre[py::int_(k)].cast<double>();
        const double low = std::min(extent.attr(low_edge[k]).cast<double>() - middle, -circle);
        const double high = std::max(extent.attr(high_edge[k]).cast<double>() - middle, circle);
        const double beyond = coordinate[k] >= 0 ? high : -low, across = std::fabs(coordinate[k]);
        const double room = length[k] - 2 * beyond;
        double wanted = room > 0 ? across * length[k] / room : kMostReach + 1;
        if (wanted > kMostReach) {
          const double left = length[k] / 2 * (1 - across / kMostReach);
          shrink = std::min(shrink, 0.95 * left / beyond);
          wanted = kMostReach;
        }
        need = std::max(need, wanted);
      }
    }
    if (shrink < 1) {
      for (auto &name : names) name.attr("set_fontsize")(name.attr("get_fontsize")().cast<double>() * shrink);
      continue;
    }
    if (need <= reach * (1 + 1e-6) && need >= reach * 0.98) break;
    reach = need;
  }
  };
  fit();
  // Where the ring is crowded, the names of neighbouring nodes (each on a few lines) ran into one
  // another: they are drawn smaller, down to kSmallestName, until no two overlap.
  for (int round = 0; round < 10 && names_overlap(fig, names); ++round) {
    bool smaller = false;
    for (auto &name : names) {
      const double size = name.attr("get_fontsize")().cast<double>();
      if (size > kSmallestName) {
        name.attr("set_fontsize")(std::max(kSmallestName, size * 0.9));
        smaller = true;
      }
    }
    if (!smaller) break;
    fit();
  }
}

// Fields: the figure's height in points, the figure size, what was given.
inline const char *kNotFontSize =
    "label_fontsize must be a font size in points greater than 0 and at most the figure's height, {:g} for figsize "
    "{!r} (a larger name cannot stand inside the figure), not {!r}.";

// The nodes' font size: a positive number of points no larger than the figure is tall, since a
// name larger than that never fits inside it (and a size far beyond, such as 1e5, is more pixels
// than the font renderer draws at all). None leaves the drawing library's own size.
inline void names_drawable(py::handle size, py::handle figsize) {
  if (size.is_none()) return;
  const double tallest = py::float_(py::tuple(py::reinterpret_borrow<py::object>(figsize))[1]).cast<double>() * 72;
  if (!args::real(size) || !(args::as_real(size) > 0) || !(args::as_real(size) <= tallest)) {
    raise("QuibError", py::str(kNotFontSize).format(tallest, figsize, size).cast<std::string>());
  }
}

py::object graph_plot(py::object self, py::object corr_threshold, py::object figsize, py::object node_sizes,
                      py::object label_fontsize, py::object random_state) {
  py::object np = G("np"), plt = G("plt"), nx = G("nx");
  // The drawing itself is not random, and the process-wide generators are left alone: seeding them
  // would change every later draw of the user's session. The seed is still checked, by name.
  load(link::checks::seed)(random_state, "random_state");
  figure_size(figsize);
  args::check(args::finite_real(), corr_threshold, "corr_threshold", true);
  // None leaves the drawing library's own sizes.
  args::check(args::at_least_zero(), node_sizes, "node_sizes");
  names_drawable(label_fontsize, figsize);

  // Laid out by hand (the colour bar on axes of its own): no layout engine, whatever
  // figure.autolayout says, which would warn that it cannot place those axes.
  py::object fig = plt.attr("figure")("figsize"_a = figsize, "layout"_a = "none");
  plt.attr("title")(py::str("Correlation Cut-off at %0.2f").attr("__mod__")(corr_threshold), "fontsize"_a = 15);
  py::object corr = self.attr("corr"), names = self.attr("feature_names");
  const py::ssize_t n = py::len(names);
  const double threshold = corr_threshold.cast<double>();
  py::object graph = nx.attr("Graph")();
  for (py::ssize_t i = 0; i < n; ++i) graph.attr("add_node")(names[py::int_(i)]);
  for (py::ssize_t i = 0; i < n; ++i) {
    for (py::ssize_t j = i + 1; j < n; ++j) {
      py::object value = corr[py::make_tuple(i, j)];
      if (std::fabs(value.cast<double>()) > threshold) {
        graph.attr("add_edge")(names[py::int_(i)], names[py::int_(j)], "corr"_a = value);
      }
    }
  }
  plt.attr("gca")().attr("set_axis_off")();
  py::object pos = nx.attr("circular_layout")(graph, "scale"_a = 1);
  py::object cmap = red_green_red();
  nx.attr("draw_networkx_nodes")(graph, pos, "node_size"_a = node_sizes, "node_color"_a = "grey", "alpha"_a = 0.3);
  py::list edge_colors;
  for (py::handle edge : graph.attr("edges")("data"_a = "corr")) edge_colors.append(edge[py::int_(2)]);
  nx.attr("draw_networkx_edges")(graph, pos, "node_size"_a = node_sizes, "width"_a = 5, "edge_cmap"_a = cmap,
                                 "edge_vmin"_a = -1, "edge_vmax"_a = 1, "edge_color"_a = edge_colors);
  py::object ax = plt.attr("gca")();
  // An invisible scatter carries the colour scale of the bar beside the graph.
  py::object carrier = fig.attr("add_subplot")(1, 1, 1);
  py::object scale = carrier.attr("scatter")(listed(0, 0), listed(0, 0), "c"_a = listed(-1, 1), "s"_a = 0,
                                             "vmin"_a = -1, "vmax"_a = 1, "cmap"_a = cmap, "alpha"_a = 1.0);
  py::object bar_axes = fig.attr("add_axes")(listed(kBarBox[0], kBarBox[1], kBarBox[2], kBarBox[3]));
  py::object bar = fig.attr("colorbar")(scale, "fraction"_a = 0.045, "cax"_a = bar_axes);
  bar.attr("outline").attr("set_visible")(false);
  carrier.attr("set_axis_off")();
  GraphRoom room = room_around_graph(fig, ax, bar_axes);
  name_nodes(fig, ax, room.box, graph, pos, node_sizes, label_fontsize);
  inside_along(fig, ax, ax.attr("title"), 0, room.title_end);  // centred on the box, wherever it ends
  plt.attr("show")();
  return fig;
}

inline void bind_association(py::module_ &m) {
  py::object none = py::none();
  ClassBuilder(m, "MultivariatePlot", py::tuple(), kMultivariateDoc)
      .def_init(&multivariate_init, py::arg("data") = none, py::arg("meta_info") = none)
      .def("plot", &multivariate_plot, py::arg("plot_type"), py::arg("figsize") = py::make_tuple(6, 6))
      .finish();
  ClassBuilder(m, "HeatmapPlot", py::tuple(), kHeatmapDoc)
      .def_init(&heatmap_init, py::arg("correlation") = none)
      .def("plot", &heatmap_plot, py::arg("figsize") = py::make_tuple(8, 6))
      .finish();
  ClassBuilder(m, "CorrelationGraphPlot", py::tuple(), kGraphDoc)
      .def_init(&graph_init, py::arg("correlation") = none)
      .def("plot", &graph_plot, py::arg("corr_threshold") = 0.2, py::arg("figsize") = py::make_tuple(6, 6),
           py::arg("node_sizes") = 1000, py::arg("label_fontsize") = 10, py::arg("random_state") = 0)
      .finish();
}

}  // namespace quib::eda
