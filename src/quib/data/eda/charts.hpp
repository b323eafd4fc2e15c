// Part of quib.data.eda: the charts of one and two features and the dispatch that picks them by
// feature type. Each chart keeps the table's cells (`data`, the frame's values) and an array of its
// column labels (`columns`); a feature is the first column that bears its name. Every plot draws on
// a figure of its own through pyplot, shows it and returns it.
#pragma once

#include <quib/crosstab_py.hpp>
#include <quib/data/eda/common.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace quib::eda {
namespace py = pybind11;
using namespace pybind11::literals;

inline const char *kUnavailable = "The data of this feature is unavailable";
// The bins a density histogram draws at the most: far beyond what a chart can show.
inline constexpr long kMostBins = 10000;

// Each chart's summary line, followed by the arguments every chart of a table takes.
inline const char *kFrameArgument = R"(

Parameters
----------
data : pandas.DataFrame
    The table whose columns are drawn.
)";
inline const char *kMetaArgument = R"(meta_info : dict
    Feature name to "numerical" or "categorical"; read at every plot.
)";

inline std::string chart_doc(const char *summary, bool typed = false) {
  return std::string(summary) + kFrameArgument + (typed ? kMetaArgument : "");
}

inline void chart_init(py::object self, py::object data) {
  self.attr("data") = table_arg(data).attr("values");
  self.attr("columns") = G("np").attr("array")(py::list(data.attr("columns")));
}

inline py::object column_at(py::handle self, py::handle pos) { return self.attr("data")[py::make_tuple(every(), pos)]; }

// The first column bearing `name`; a name that no column bears is refused naming `argument`, and
// a column of complex numbers naming the column.
inline py::object position(py::handle self, py::handle name, const char *argument) {
  args::check(args::one_of(self.attr("columns").attr("tolist")()), name, argument, true);
  py::tuple where = G("np").attr("where")(self.attr("columns").attr("__eq__")(name));
  py::object pos = where[0][py::int_(0)];
  real_column(column_at(self, pos), name);
  return pos;
}

inline py::object plt() { return G("plt"); }

// Breaks the note above the chart onto more lines at its spaces where it would run past the
// figure's right edge (long feature names); where a single name is longer than the room right of
// the axes' left edge, the note starts at the figure's left edge instead. Returns whether it
// changed, so that the layout makes room for its lines.
inline bool note_inside(py::object fig, py::handle note) {
  if (note.is_none()) return false;
  fig.attr("draw_without_rendering")();
  py::object renderer = fig.attr("canvas").attr("get_renderer")();
  py::object extent = note.attr("get_window_extent")(renderer);
  const double x0 = extent.attr("x0").cast<double>(), wide = extent.attr("x1").cast<double>() - x0;
  const double width = fig.attr("bbox").attr("width").cast<double>(), margin = edge_room(fig);
  double room = width - margin - x0;
  if (wide <= room) return false;
  py::str text = note.attr("get_text")();
  const double letter = wide / double(std::max<py::ssize_t>(1, py::ssize_t(py::len(text))));  // pixels, on average
  py::ssize_t word = 1;
  for (py::handle w : text.attr("split")()) word = std::max(word, py::ssize_t(py::len(w)));
  if (double(word) * letter > room && x0 > margin) {
    py::object axes = note.attr("axes").attr("get_window_extent")(renderer);
    note.attr("set_x")((margin - axes.attr("x0").cast<double>()) / axes.attr("width").cast<double>());
    room = width - 2 * margin;
  }
  const long characters = std::max(1L, long(room / letter));
  py::list lines = py::module_::import("textwrap").attr("wrap")(text, characters, "break_long_words"_a = false);
  note.attr("set_text")(py::str("\n").attr("join")(lines));
  return true;
}

// Keeps each axis's name inside the figure: a name longer than the figure is drawn smaller, and a
// name that the layout centres on its axis beyond the figure's edge is moved along the axis.
inline void axis_names_inside(py::object fig) {
  for (py::handle ax : fig.attr("axes")) {
    py::object axes = py::reinterpret_borrow<py::object>(ax);
    inside_along(fig, axes, axes.attr("xaxis").attr("label"), 0);
    inside_along(fig, axes, axes.attr("yaxis").attr("label"), 1);
  }
}

// Lays a chart out, keeps its texts inside the figure, shows it and returns it; `note` is the note
// above the chart, or none.
inline py::object finish_figure(py::object fig, py::handle note = py::none()) {
  quib::plots::tight_layout(fig);
  if (note_inside(fig, note)) {
    quib::plots::tight_layout(fig);
    inside_along(fig, note.attr("axes"), py::reinterpret_borrow<py::object>(note), 0);  // as the axes moved
  }
  axis_names_inside(fig);
  plt().attr("show")();
  return fig;
}

// Fields: how many rows ("1 row", "3 rows"), the feature or features they lack.
inline const char *kNotDrawn = "Not drawn: {} without a value of {}";

// Says, above the chart, how many rows it leaves out for want of a number (matplotlib and seaborn
// drop them without a word), and returns that note; none when no row is left out.
inline py::object note_left_out(py::ssize_t rows, const std::string &features) {
  if (rows == 0) return py::none();
  std::string count = std::to_string(rows) + (rows == 1 ? " row" : " rows");
  return plt().attr("title")(py::str(kNotDrawn).format(count, features), "loc"_a = "left", "fontsize"_a = "small");
}

// The rows of which some value is NaN.
inline py::ssize_t rows_without(py::handle absent) { return G("np").attr("count_nonzero")(absent).cast<py::ssize_t>(); }

// Tells that a feature has no density to draw, in place of its chart.
inline py::object unavailable() {
  G("display")(G("HTML")("value"_a = kUnavailable));
  return py::none();
}

py::object hisdensity_plot_feature(py::object self, py::object bins, py::object feature_name, py::object log_scale,
                                   py::object figsize) {
  py::object np = G("np");
  py::object column = column_at(self, position(self, feature_name, "feature_name"));
  figure_size(figsize);
  // A count of bins (edges or a rule's name pass to the histogram as they are).
  if (!bins.is_none() && !py::isinstance<py::str>(bins) && !py::hasattr(bins, "__len__")) {
    args::check(args::int_between(1, kMostBins), bins, "bins", true);
  }
  py::object kde, absent;
  try {
    // Missing entries are left out: a few of them should not hide the distribution of the rest.
    py::object values = column.attr("astype")(builtins("float"));
    absent = np.attr("isnan")(values);
    py::object present = absent.attr("__invert__")();
    column = column[present];
    values = values[present];
    // All values equal leave no spread to estimate a density from; scipy fails on some such
    // columns and returns a spike of rounding noise on others, so they are told apart here. An
    // infinite value, or a spread whose squares overflow a float, leaves none either: told apart
    // before scipy fits it, which would only fail after printing numpy's overflow warnings.
    if (py::len(values) > 0) {
      const double low = np.attr("min")(values).cast<double>(), high = np.attr("max")(values).cast<double>();
      const double spread = high - low;
      if (spread == 0 || !std::isfinite(spread * spread * double(py::len(values)))) return unavailable();
    }
    kde = G("gaussian_kde")(values);
  } catch (py::error_already_set &e) {
    // Values that are not numbers, infinite, or too few leave no density to draw; any other
    // failure is a fault and is raised.
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return unavailable();
  }
  py::object fig = plt().attr("figure")("figsize"_a = figsize);
  plt().attr("hist")(column, "bins"_a = bins, "density"_a = true, "log"_a = log_scale);
  py::object grid = np.attr("linspace")(column.attr("min")(), column.attr("max")(), 100);
  plt().attr("plot")(grid, kde(grid.attr("astype")(builtins("float"))), "color"_a = "red", "linestyle"_a = "dashed");
  plt().attr("xlabel")(feature_name);
  return finish_figure(fig, note_left_out(rows_without(absent), py::str(feature_name)));
}

// The distinct values of a column in ascending order and each row's position among them, the rows
// without a value (NaN, None, pandas' NA) forming one last category of their own, so that every row
// is counted somewhere. (A column of text cannot even be sorted with a missing value in it.)
struct Categories {
  py::object values;  // the present categories, ascending
  py::object codes;   // int64, one per row; a missing entry's code is len(values)
  bool missing;       // whether any row lacks a value
  py::ssize_t count() const { return py::len(values) + (missing ? 1 : 0); }
};

inline Categories categories_of(py::handle column) {
  py::object np = G("np");
  py::object absent = np.attr("asarray")(G("pd").attr("isna")(column), "dtype"_a = "bool");
  if (!py::bool_(absent.attr("any")())) {
    py::tuple unique = np.attr("unique")(column, "return_inverse"_a = true);
    return {unique[0], np.attr("asarray")(unique[1], "dtype"_a = "int64").attr("reshape")(-1), false};
  }
  py::object present = absent.attr("__invert__")();
  py::tuple unique = np.attr("unique")(column[present], "return_inverse"_a = true);
  py::object codes = np.attr("full")(py::len(column), py::len(unique[0]), "dtype"_a = "int64");
  codes[present] = np.attr("asarray")(unique[1]).attr("reshape")(-1);
  return {unique[0], codes, true};
}

// How a chart names its categories: each present one as text, the missing one by a label none of
// them bears.
inline py::list category_labels(const Categories &cats) {
  py::list labels = cats.values.attr("astype")(builtins("str")).attr("tolist")();
  if (cats.missing) labels.append(missing_label(labels));
  return labels;
}

// Bars of the given heights at the categories' names, stacked on `bottom` and labelled `label`
// where given.
inline py::object category_bars(const py::list &names, py::handle heights, py::handle bottom, py::handle label,
                                py::handle color = py::none()) {
  py::dict style;
  if (!bottom.is_none()) style["bottom"] = bottom;
  if (!label.is_none()) style["label"] = label;
  if (!color.is_none()) style["color"] = color;
  return plt().attr("bar")(G("np").attr("array")(names, "dtype"_a = "str"), heights, **style);
}

py::object bar_plot(py::object self, py::object feature_name, py::object figsize) {
  Categories cats = categories_of(column_at(self, position(self, feature_name, "feature_name")));
  figure_size(figsize);
  py::object counts = G("np").attr("bincount")(cats.codes, "minlength"_a = cats.count());
  py::object fig = plt().attr("figure")("figsize"_a = figsize);
  category_bars(category_labels(cats), counts, py::none(), py::none());
  plt().attr("xlabel")(feature_name);
  return finish_figure(fig);
}

py::object stackbar_plot(py::object self, py::object feature_name0, py::object feature_name1, py::object figsize) {
  py::object pos0 = position(self, feature_name0, "feature_name0");
  py::object pos1 = position(self, feature_name1, "feature_name1");
  figure_size(figsize);
  Categories stacks = categories_of(column_at(self, pos1));
  Categories bars = categories_of(column_at(self, pos0));
  py::object fig = plt().attr("figure")("figsize"_a = figsize);
  // One pass over the rows counts every (stack, bar) cell, the rows without a value in their own
  // last bar and segment: the segments of a bar add up to every row of its category.
  py::object counts = crosstab::cross_counts(bars.codes, stacks.codes, bars.count(), stacks.count());
  py::list x = category_labels(bars), names = category_labels(stacks);
  py::object bottom = py::none();
  // every segment its own colour, however many the categories (the "Missing" eleventh took the
  // first one's colour), and the legend above the bars, which it covered inside the plot
  py::list colors = quib::load(quib::link::plots::distinct_colors)(stacks.count());
  for (py::ssize_t k = 0; k < stacks.count(); ++k) {
    py::object row = counts[py::int_(k)];
    category_bars(x, row, bottom, names[k], colors[k]);
    bottom = bottom.is_none() ? row : bottom + row;
  }
  plt().attr("xlabel")(feature_name0);
  plt().attr("ylabel")("count");
  plt().attr("legend")();
  quib::load(quib::link::plots::legend_off_the_bars)(fig, plt().attr("gca")(), "title"_a = feature_name1);
  return finish_figure(fig);
}

enum class Chart { box_vertical, box_horizontal, scatter };

// Field: the feature.
inline const char *kNoValue = "Column {!r} holds no value: there is nothing to draw on its numerical axis.";

// The column of a feature that the chart draws on a numerical axis, as floats (a missing entry as
// NaN, which the chart leaves out); text in it, or no value at all, is refused naming the column
// before any figure opens.
inline py::object numerical_column(py::handle self, py::handle pos, py::handle feature) {
  py::object values = load(link::checks::numbers_of)(column_at(self, pos), py::str("Column {!r}").format(feature));
  if (!py::bool_(G("np").attr("isnan")(values).attr("__invert__")().attr("any")())) {
    raise("QuibError", py::str(kNoValue).format(feature).cast<std::string>());
  }
  return values;
}

// The categorical column of a box chart and the order of its boxes. Every row with a category
// keeps seaborn's own order (numbers ascending, anything else as first met); the rows without one,
// which seaborn would leave out, get a last box of their own, apart from any category. Order none when every row has a
// category, so that seaborn's defaults hold unchanged.
struct BoxCategories {
  py::object column;
  py::object order;
};

inline BoxCategories box_categories(py::object column) {
  py::object series = G("pd").attr("Series")(column, "dtype"_a = "object");
  py::object absent = series.attr("isna")();
  if (!py::bool_(absent.attr("any")())) return {column, py::none()};
  py::list order = G("pd").attr("unique")(series[absent.attr("__invert__")()]).attr("tolist")();
  py::object number = py::module_::import("numbers").attr("Number");
  bool numeric = true;
  for (py::handle value : order) numeric = numeric && py::isinstance(value, number);
  if (numeric) order.attr("sort")();
  py::object label = missing_label(order);
  order.append(label);
  return {series.attr("mask")(absent, label).attr("to_numpy")(), order};
}

template <Chart kind>
py::object pair_plot(py::object self, py::object feature_name0, py::object feature_name1, py::object log_scale,
                     py::object figsize) {
  py::object pos0 = position(self, feature_name0, "feature_name0");
  py::object pos1 = position(self, feature_name1, "feature_name1");
  figure_size(figsize);
  // The numerical features: the second of the vertical box chart, the first of the horizontal one,
  // both of the scatter chart.
  py::object first = kind == Chart::box_vertical ? column_at(self, pos0) : numerical_column(self, pos0, feature_name0);
  py::object second = kind == Chart::box_horizontal ? column_at(self, pos1) : numerical_column(self, pos1, feature_name1);
  // A box chart leaves out the rows without a number, the scatter chart those without either.
  py::object np = G("np");
  py::object lacking = kind == Chart::box_vertical ? np.attr("isnan")(second)
                       : kind == Chart::box_horizontal ? np.attr("isnan")(first)
                                                       : np.attr("isnan")(first).attr("__or__")(np.attr("isnan")(second));
  std::string lacked = kind == Chart::box_vertical ? py::str(feature_name1).cast<std::string>()
                       : kind == Chart::box_horizontal
                           ? py::str(feature_name0).cast<std::string>()
                           : py::str("{} or {}").format(feature_name0, feature_name1).cast<std::string>();
  py::object fig;
  if constexpr (kind == Chart::scatter) {
    fig = plt().attr("figure")("figsize"_a = figsize);
    plt().attr("scatter")(first, second);
  } else {
    BoxCategories boxes = box_categories(kind == Chart::box_vertical ? first : second);
    py::dict columns;
    columns[feature_name0] = kind == Chart::box_vertical ? boxes.column : first;
    columns[feature_name1] = kind == Chart::box_vertical ? second : boxes.column;
    py::object frame = G("pd").attr("DataFrame")(columns, "columns"_a = listed(feature_name0, feature_name1));
    py::dict style = quib::plots::box_orientation(kind == Chart::box_vertical ? "x" : "y");
    if (kind == Chart::box_horizontal) style["orient"] = "h";
    if (!boxes.order.is_none()) style["order"] = boxes.order;
    fig = plt().attr("figure")("figsize"_a = figsize);
    G("sns").attr("boxplot")("x"_a = feature_name0, "y"_a = feature_name1, "data"_a = frame, **style);
  }
  plt().attr("xlabel")(feature_name0);
  plt().attr("ylabel")(feature_name1);
  if (py::bool_(log_scale)) {
    if constexpr (kind != Chart::box_vertical) plt().attr("xscale")("symlog");
    if constexpr (kind != Chart::box_horizontal) plt().attr("yscale")("symlog");
  }
  return finish_figure(fig, note_left_out(rows_without(lacking), lacked));
}

void univariate_init(py::object self, py::object data, py::object meta_info) {
  self.attr("data") = table_arg(data);
  self.attr("meta_info") = types_of(meta_info, data.attr("columns"));
  self.attr("hisden") = G("_HisDensityPlot")(data);
  self.attr("bar") = G("BarPlot")(data);
}

void bivariate_init(py::object self, py::object data, py::object meta_info) {
  univariate_init(self, data, meta_info);
  self.attr("stack") = G("StackbarPlot")(data);
  self.attr("bvp") = G("BoxVerticalPlot")(data);
  self.attr("bhp") = G("BoxHorizontalPlot")(data);
  self.attr("sca") = G("ScatterPlot")(data);
}

// The features a dispatcher is asked for: a list of `count` column names, each with a type (the
// mapping is read at every call, so it is checked then).
inline py::list selected(py::handle self, py::handle selected_feature, py::ssize_t count) {
  const char *argument = "selected_feature";
  args::check(args::listing(), selected_feature, argument, true);
  py::list features(py::reinterpret_borrow<py::object>(selected_feature));
  if (py::ssize_t(features.size()) != count) {
    quib::raise("QuibError", std::string(argument) + " must name " + (count == 1 ? "one feature" : "two features") +
                                 ", not " + args::shown(selected_feature) + ".");
  }
  py::object columns = self.attr("data").attr("columns").attr("tolist")();
  for (py::handle feature : features) args::check(args::one_of(columns), feature, argument, true);
  types_of(self.attr("meta_info"), features);
  return features;
}

// The single-feature chart of `feature` by its type; none for a type that has no chart.
inline py::object single_feature(py::handle self, py::handle feature, py::handle figsize) {
  py::object kind = self.attr("meta_info")[feature];
  if (str_eq(kind, "numerical")) {
    return self.attr("hisden").attr("plot")("feature_name"_a = feature, "bins"_a = 20, "figsize"_a = figsize);
  }
  if (str_eq(kind, "categorical")) return self.attr("bar").attr("plot")("feature_name"_a = feature, "figsize"_a = figsize);
  return py::none();
}

py::object univariate_plot(py::object self, py::object selected_feature, py::object figsize) {
  py::list features = selected(self, selected_feature, 1);
  figure_size(figsize);
  return single_feature(self, features[0], figsize);
}

py::object bivariate_plot(py::object self, py::object selected_feature, py::object figsize) {
  py::list features = selected(self, selected_feature, 2);
  figure_size(figsize);
  py::object f0 = features[0];
  py::object f1 = features[1];
  if (py_eq(f0, f1)) {
    single_feature(self, f0, figsize);
    return py::none();
  }
  py::object meta_info = self.attr("meta_info");
  const bool cat0 = str_eq(meta_info[f0], "categorical"), num0 = str_eq(meta_info[f0], "numerical");
  const bool cat1 = str_eq(meta_info[f1], "categorical"), num1 = str_eq(meta_info[f1], "numerical");
  const char *renderer = cat0 && cat1 ? "stack" : cat0 && num1 ? "bvp" : num0 && cat1 ? "bhp" : num0 && num1 ? "sca" : nullptr;
  if (!renderer) return py::none();
  return self.attr(renderer).attr("plot")("feature_name0"_a = f0, "feature_name1"_a = f1, "figsize"_a = figsize);
}

template <Chart kind>
void bind_pair_chart(py::module_ &m, const char *name, const char *summary) {
  py::object none = py::none();
  ClassBuilder(m, name, py::tuple(), chart_doc(summary))
      .def_init(&chart_init, py::arg("data") = none)
      .def("plot", &pair_plot<kind>, py::arg("feature_name0") = none, py::arg("feature_name1") = none,
           py::arg("log_scale") = false, py::arg("figsize") = py::make_tuple(8, 6))
      .finish();
}

inline void bind_charts(py::module_ &m) {
  py::object none = py::none();
  py::tuple single = py::make_tuple(8, 6), dispatch = py::make_tuple(6, 6);
  ClassBuilder(m, "_HisDensityPlot", py::tuple(),
               chart_doc("Density histogram of a numerical feature with its Gaussian density curve."))
      .def_init(&chart_init, py::arg("data") = none)
      .def("plot", &hisdensity_plot_feature, py::arg("bins") = 10, py::arg("feature_name") = none,
           py::arg("log_scale") = false, py::arg("figsize") = single)
      .finish();
  ClassBuilder(m, "BarPlot", py::tuple(), chart_doc("Bar chart of the counts of each category of a categorical feature."))
      .def_init(&chart_init, py::arg("data") = none)
      .def("plot", &bar_plot, py::arg("feature_name") = none, py::arg("figsize") = single)
      .finish();
  ClassBuilder(m, "StackbarPlot", py::tuple(), chart_doc("Stacked bar chart of the joint counts of two categorical features."))
      .def_init(&chart_init, py::arg("data") = none)
      .def("plot", &stackbar_plot, py::arg("feature_name0") = none, py::arg("feature_name1") = none,
           py::arg("figsize") = single)
      .finish();
  bind_pair_chart<Chart::box_vertical>(
      m, "BoxVerticalPlot", "Vertical box chart of a numerical feature for each category of a categorical one.");
  bind_pair_chart<Chart::box_horizontal>(
      m, "BoxHorizontalPlot", "Horizontal box chart of a numerical feature for each category of a categorical one.");
  bind_pair_chart<Chart::scatter>(m, "ScatterPlot", "Scatter chart of two numerical features.");
  ClassBuilder(m, "UnivariatePlot", py::tuple(),
               chart_doc("Chart of one feature chosen by its type: density histogram or bar chart.", true))
      .def_init(&univariate_init, py::arg("data") = none, py::arg("meta_info") = none)
      .def("plot", &univariate_plot, py::arg("selected_feature"), py::arg("figsize") = dispatch)
      .finish();
  ClassBuilder(m, "BivariatePlot", py::tuple(),
               chart_doc("Chart of two features chosen by their types: stacked bars, box or scatter chart.", true))
      .def_init(&bivariate_init, py::arg("data") = none, py::arg("meta_info") = none)
      .def("plot", &bivariate_plot, py::arg("selected_feature"), py::arg("figsize") = dispatch)
      .finish();
}

}  // namespace quib::eda
