// Names that other modules take from quib.plotlayout.
// Figures laid out so that the names a user's table puts in them read: tight layout without
// matplotlib's warnings, category labels wrapped or turned, grid titles wrapped, heat map cells
// kept large, names drawn as typed.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::plotlayout {

inline constexpr Name fixed_margins{"quib.plotlayout", "fixed_margins"};
inline constexpr Name tight_layout{"quib.plotlayout", "tight_layout"};
inline constexpr Name readable_categories{"quib.plotlayout", "readable_categories"};
inline constexpr Name grid_titles_and_labels{"quib.plotlayout", "grid_titles_and_labels"};
inline constexpr Name heat_map_cells{"quib.plotlayout", "heat_map_cells"};
inline constexpr Name as_typed{"quib.plotlayout", "as_typed"};
inline constexpr Name legend_above_bars{"quib.plotlayout", "legend_above_bars"};
// Names of bars at their left, wrapped on a narrow figure that grows for their lines.
inline constexpr Name narrow_names{"quib.plotlayout", "narrow_names"};
// A title wider than its plot wrapped to the plot's width, the figure laid out again.
inline constexpr Name title_within{"quib.plotlayout", "title_within"};
inline constexpr Name boxes_collide{"quib.plotlayout", "boxes_collide"};
inline constexpr Name tree_outline{"quib.plotlayout", "tree_outline"};

}  // namespace quib::link::plotlayout

namespace quib::plotlayout {

// Lays `fig` (pyplot's current figure when None) out as matplotlib's tight layout does, once (by
// `grid`, a GridSpec of the figure, when given), and quietly when its labels cannot fit:
// every figure of the package that asks for a tight layout asks through here
// (quib.plotlayout.tight_layout, read when called, so a test can patch it).
inline py::object tight_layout(py::handle fig = py::none(), py::handle grid = py::none()) {
  return load(link::plotlayout::tight_layout)(fig, grid);
}

// Category labels that run together or leave the figure wrapped or turned, `fig` laid out again
// by its own layout engine: for the figures laid out at every draw (constrained layout), which
// do not go through tight_layout (quib.plotlayout.readable_categories).
inline void readable_categories(py::handle fig) { load(link::plotlayout::readable_categories)(fig); }

// A grid of charts laid out at every draw whose titles and category names are long: titles wrapped
// to their cells, the names read apart, and with `grow` (the view's own size) the figure taller, so
// that each row keeps half its height for its charts (quib.plotlayout.grid_titles_and_labels).
inline void grid_titles_and_labels(py::handle fig, bool grow) {
  load(link::plotlayout::grid_titles_and_labels)(fig, "grow"_a = grow);
}

// A heat map laid out as tight_layout does, its names drawn smaller where they would leave its
// cells less than half of the figure either way (quib.plotlayout.heat_map_cells).
inline void heat_map_cells(py::handle fig, py::handle ax) { load(link::plotlayout::heat_map_cells)(fig, ax); }

// Every text of `fig` drawn as typed, a name holding `$` included, matplotlib's own mathematics
// kept: the layout helpers above apply it (readable_categories leaves it to its caller); a figure laid out by none of them applies it before it
// is shown (quib.plotlayout.as_typed).
inline void as_typed(py::handle fig) { load(link::plotlayout::as_typed)(fig); }

// The legend of a chart of bars (laid out) in its upper right corner, the value axis raised so that
// no bar or line reaches under it (quib.plotlayout.legend_above_bars).
inline void legend_above_bars(py::handle fig, py::handle ax) { load(link::plotlayout::legend_above_bars)(fig, ax); }

// Whether two of a tree's shown node boxes overlap, or one reaches past the figure's edge
// (quib.plotlayout.boxes_collide).
inline bool boxes_collide(py::handle fig, py::handle boxes) {
  return load(link::plotlayout::boxes_collide)(fig, boxes).cast<bool>();
}

// A tree's node boxes (a node before its children, each with its parent's index among them, -1
// for the top node) laid out as an indented outline as wide as the figure, which grows as tall as
// they need (quib.plotlayout.tree_outline).
inline void tree_outline(py::handle fig, py::handle boxes, py::handle parents) {
  load(link::plotlayout::tree_outline)(fig, boxes, parents);
}

}  // namespace quib::plotlayout
