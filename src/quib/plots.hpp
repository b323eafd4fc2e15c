// Names that other modules take from quib.plots.
// The shared chart builders and the tick relabelling in original units.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>
#include <quib/plotlayout.hpp>

namespace quib::link::plots {

inline constexpr Name PlotHBar{"quib.plots", "PlotHBar"};
inline constexpr Name PlotEffect{"quib.plots", "PlotEffect"};
inline constexpr Name PlotHeatmap{"quib.plots", "PlotHeatmap"};
inline constexpr Name scale_plot_ticks{"quib.plots", "scale_plot_ticks"};
inline constexpr Name counts_with_density{"quib.plots", "counts_with_density"};
inline constexpr Name feature_violins{"quib.plots", "feature_violins"};
inline constexpr Name box_orientation{"quib.plots", "box_orientation"};
// A number as the charts write it, for a table beside them.
inline constexpr Name number_text{"quib.plots", "number_text"};
// The category of the rows without a value, as every chart names it.
inline constexpr Name MISSING_CATEGORY{"quib.plots", "MISSING_CATEGORY"};
// The label of a column's rows without a value, given the categories it holds.
inline constexpr Name missing_label{"quib.plots", "missing_label"};
// As many colours as asked, no two alike.
inline constexpr Name distinct_colors{"quib.plots", "distinct_colors"};
// A legend above its plot, in as many columns as the plot holds, the figure grown for it.
inline constexpr Name legend_off_the_bars{"quib.plots", "legend_off_the_bars"};

}  // namespace quib::link::plots

namespace quib::plots {

// The keywords every seaborn box chart of the package adds to its call, for boxes along `orient`
// ("x": upright, "y": level): matplotlib's `orientation` where it takes it, in place of the `vert`
// that seaborn passes and matplotlib deprecates (quib.plots.box_orientation).
inline py::dict box_orientation(const char *orient = "x") {
  return load(link::plots::box_orientation)(orient);
}

// The layout helpers every chart of this module's kind lays out through, by the names the drawings
// have always called them.
// The label a column's rows without a value are named by in every chart, table and segment: the
// package's word, unless a category of the column (`categories`, the distinct values present,
// compared as the text a chart shows them by) is that very text (quib.plots.missing_label).
inline py::str missing_label(py::handle categories) { return load(link::plots::missing_label)(categories); }

using plotlayout::as_typed;
using plotlayout::grid_titles_and_labels;
using plotlayout::heat_map_cells;
using plotlayout::legend_above_bars;
using plotlayout::readable_categories;
using plotlayout::tight_layout;

}  // namespace quib::plots
