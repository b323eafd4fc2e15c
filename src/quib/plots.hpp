// Names that other modules take from quib.plots.
// The shared chart builders and the tick relabelling in original units.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::plots {

inline constexpr Name PlotHBar{"quib.plots", "PlotHBar"};
inline constexpr Name PlotEffect{"quib.plots", "PlotEffect"};
inline constexpr Name PlotHeatmap{"quib.plots", "PlotHeatmap"};
inline constexpr Name scale_plot_ticks{"quib.plots", "scale_plot_ticks"};
inline constexpr Name counts_with_density{"quib.plots", "counts_with_density"};
inline constexpr Name feature_violins{"quib.plots", "feature_violins"};
inline constexpr Name fixed_margins{"quib.plots", "fixed_margins"};
inline constexpr Name tight_layout{"quib.plots", "tight_layout"};
inline constexpr Name box_orientation{"quib.plots", "box_orientation"};
inline constexpr Name readable_categories{"quib.plots", "readable_categories"};
inline constexpr Name grid_titles_and_labels{"quib.plots", "grid_titles_and_labels"};
inline constexpr Name heat_map_cells{"quib.plots", "heat_map_cells"};
inline constexpr Name as_typed{"quib.plots", "as_typed"};

}  // namespace quib::link::plots

namespace quib::plots {

// Lays `fig` (pyplot's current figure when None) out as matplotlib's tight layout does, once (by
// `grid`, a GridSpec of the figure, when given), and quietly when its labels cannot fit:
// every figure of the package that asks for a tight layout asks through here
// (quib.plots.tight_layout, read when called, so a test can patch it).
inline py::object tight_layout(py::handle fig = py::none(), py::handle grid = py::none()) {
  return load(link::plots::tight_layout)(fig, grid);
}

// Category labels that run together or leave the figure wrapped or turned, `fig` laid out again
// by its own layout engine: for the figures laid out at every draw (constrained layout), which
// do not go through tight_layout (quib.plots.readable_categories).
inline void readable_categories(py::handle fig) { load(link::plots::readable_categories)(fig); }

// A grid of charts laid out at every draw whose titles and category names are long: titles wrapped
// to their cells, the names read apart, and with `grow` (the view's own size) the figure taller, so
// that each row keeps half its height for its charts (quib.plots.grid_titles_and_labels).
inline void grid_titles_and_labels(py::handle fig, bool grow) {
  load(link::plots::grid_titles_and_labels)(fig, "grow"_a = grow);
}

// A heat map laid out as tight_layout does, its names drawn smaller where they would leave its
// cells less than half of the figure either way (quib.plots.heat_map_cells).
inline void heat_map_cells(py::handle fig, py::handle ax) { load(link::plots::heat_map_cells)(fig, ax); }

// The keywords every seaborn box chart of the package adds to its call, for boxes along `orient`
// ("x": upright, "y": level): matplotlib's `orientation` where it takes it, in place of the `vert`
// that seaborn passes and matplotlib deprecates (quib.plots.box_orientation).
inline py::dict box_orientation(const char *orient = "x") {
  return load(link::plots::box_orientation)(orient);
}

// Every text of `fig` drawn as typed, a name holding `$` included, matplotlib's own mathematics
// kept: the layout helpers above apply it; a figure laid out by none of them applies it before it
// is shown (quib.plots.as_typed).
inline void as_typed(py::handle fig) { load(link::plots::as_typed)(fig); }

}  // namespace quib::plots
