// Part of quib.data.eda: what its parts share.
#pragma once

#include <quib/args.hpp>
#include <quib/cells.hpp>
#include <quib/checks.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>

#include <string>

namespace quib::eda {
namespace py = pybind11;

// `:` of a selection, every row.
inline py::slice every() { return py::slice(py::none(), py::none(), py::none()); }

// The table every chart reads: a pandas DataFrame, refused by name otherwise.
inline py::object table_arg(py::handle data) { return load(link::checks::data_frame)(data, "data"); }

// Refuses a column of complex numbers, naming it: every chart reads real numbers only, and numpy
// would draw their real parts with a warning of its own.
inline void real_column(py::handle column, py::handle name) {
  load(link::cells::refuse_complex)(column, py::str("Column {!r}").format(name));
}

// The same for an argument that is an array of numbers (named as typed: "x holds the complex
// number ... in row 3") or a table of them (by its column: "Column 'b' of correlation holds ...").
inline void real_values(py::handle values, const char *name) { load(link::cells::refuse_complex)(values, name); }
inline void real_table(py::handle table, const char *name) { load(link::cells::refuse_complex_columns)(table, name); }

// A type word for each of `columns` in meta_info, refused naming the first column it leaves out.
inline py::object types_of(py::handle meta_info, py::handle columns) {
  return load(link::checks::type_words)(meta_info, columns);
}

// The label every chart, table and summary of a column names its rows without a value by.
using quib::plots::missing_label;

// Points kept between a figure's edges and the texts nearest them (and between a graph and its
// colour bar), where a text has to be fitted in.
inline constexpr double kEdgeRoom = 4;

// The pixels of kEdgeRoom in `fig`.
inline double edge_room(py::handle fig) { return kEdgeRoom * fig.attr("dpi").cast<double>() / 72; }

// Keeps a text of `ax` that stands at a fraction of the axes along one direction (`k` 0 across,
// 1 up: a title, an axis's name) inside the figure that way, or below `end` pixels where given:
// drawn smaller where it is longer than that room, and moved along that direction as far as it
// crosses an edge.
inline void inside_along(py::object fig, py::object ax, py::object text, int k, double end = -1) {
  if (!py::bool_(text.attr("get_visible")()) || py::len(text.attr("get_text")()) == 0) return;
  const double room = edge_room(fig);
  if (end < 0) end = fig.attr("bbox").attr(k == 0 ? "width" : "height").cast<double>() - room;
  const char *low_edge = k == 0 ? "x0" : "y0", *high_edge = k == 0 ? "x1" : "y1";
  for (int round = 0; round < 2; ++round) {
    fig.attr("draw_without_rendering")();
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    py::object extent = text.attr("get_window_extent")(renderer);
    const double low = extent.attr(low_edge).cast<double>(), high = extent.attr(high_edge).cast<double>();
    if (high - low > end - room) {
      text.attr("set_fontsize")(text.attr("get_fontsize")().cast<double>() * (end - room) / (high - low) * 0.98);
      continue;
    }
    const double shift = low < room ? room - low : high > end ? end - high : 0;
    if (shift == 0) return;
    const double along = ax.attr("get_window_extent")(renderer).attr(k == 0 ? "width" : "height").cast<double>();
    py::tuple at = text.attr("get_position")();
    text.attr(k == 0 ? "set_x" : "set_y")(at[k].cast<double>() + shift / along);
    return;
  }
}

// A figure size the drawing backend can allocate, checked before a figure is made.
inline void figure_size(py::handle figsize) { args::check(args::size(), figsize, "figsize", true); }

}  // namespace quib::eda
