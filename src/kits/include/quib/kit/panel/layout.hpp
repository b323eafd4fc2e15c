// The panel kit, widgets and layout: boxes, margins, named handles, label/control rows and tables.
//
// The ipywidgets classes of the panel's module (`widget`, `box`, `html`, `add_class`), the handles
// a page names and looks up later (`named`, `find`), rows of labels and controls (`Form`) and the
// styled result table (`table`). A part of the panel kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/dashboard/component.hpp>
#include <quib/kit/panel/setup.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>

#include <initializer_list>
#include <string>
#include <utility>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// An ipywidgets class of the panel's module.
inline py::object widget(const char *kind) { return G("widgets").attr(kind); }

inline py::object layout(py::dict settings) { return widget("Layout")(**settings); }

inline py::object html(const std::string &text) { return widget("HTML")("value"_a = text); }

// A container (Box, HBox, VBox) of the children, with the layout settings given.
inline py::object box(const char *kind, py::list children, py::dict settings = py::dict()) {
  return widget(kind)(children, "layout"_a = layout(std::move(settings)));
}

// The class of what a panel shows (a frame, a section), under which the style sheet's rules for
// its tables hold.
inline const char *kPanelClass = "qb-panel";

inline py::object add_class(py::object w, const char *css_class) {
  w.attr("add_class")(css_class);
  return w;
}

// Marks for a walk over a panel's pages (the browser test's, which reads the page as shown): a
// control that switches between the pages or views of a panel (every frame's switcher, a tab bar,
// a drop-down of views), and a button whose run shows a page's results (a training run). No style
// rule reads them: they change nothing a user sees.
inline const char *kPagesMark = "qb-pages";
inline const char *kPageRunMark = "qb-page-run";
inline py::object switches_pages(py::object w) { return add_class(std::move(w), kPagesMark); }
inline py::object runs_page(py::object button) { return add_class(std::move(button), kPageRunMark); }

// A form of label columns and control columns whose labels differ in width: the style sheet gives
// its label columns one width, so that a line the form wraps onto keeps its controls level with
// those above.
inline py::object level_labels(py::object form) { return add_class(std::move(form), "qb-level-labels"); }

// A section of a page: its heading, its row of selectors, a spacer and the area its view shows in,
// stacked in a column `width` wide.
inline py::object section(py::list parts, const char *width, const char *align = "center") {
  return add_class(box("VBox", std::move(parts),
                       py::dict("width"_a = width, "display"_a = "flex", "flex_flow"_a = "column", "align_items"_a = align)),
                   kPanelClass);
}

// An empty Box of the given width: the filler that closes a result row.
inline py::object filler(py::handle width) { return widget("Box")("layout"_a = layout(py::dict("width"_a = width))); }

// A panel's chart is drawn about as wide as a half-screen notebook window's page (some 440 px at
// matplotlib's 100 dpi) and shown unscaled in a column of its own width (`chart_column`): its names
// read at the size they are drawn, as tall as the page's text, from a laptop's output area down to
// that window. A chart drawn wider and shrunk into a share of the page showed them a third of it.
inline constexpr double kChartWidth = 4.4;

// A chart's figure size: `kChartWidth` wide and `height` inches tall.
inline py::tuple chart_figsize(double height) { return py::make_tuple(kChartWidth, height); }

// The layout of a column that holds a chart: its chart's width, at most the page's. A row of such
// columns that may wrap sets the next below where the page has no room for both side by side.
inline py::dict chart_column() { return py::dict("width"_a = "fit-content", "max_width"_a = "100%"); }

// A box for a chart too wide for any page (a tree diagram, whose nodes stand side by side, each as
// wide as its text): as wide as the page, it shows the chart at its own size, its text as tall as
// the page's, and scrolls sideways.
inline py::object wide_chart(py::object out) {
  return add_class(box("Box", listed(std::move(out)), py::dict("width"_a = "100%", "min_width"_a = "0", "overflow"_a = "auto")),
                   "qb-wide-chart");
}

// A section (`section`) whose view is a chart: as wide as the chart, at most the page.
inline py::object chart_section(py::list parts, const char *align = "center") {
  py::object s = section(std::move(parts), "fit-content", align);
  s.attr("layout").attr("max_width") = "100%";
  return add_class(s, "fix-img");
}

inline py::object margin_top(const char *size) { return G("QbWidget").attr("margin_top")(size); }
inline py::object margin_right(const char *size) { return G("QbWidget").attr("margin_right")(size); }

inline const char *kNameTrait = "_qb_name";

// Names a widget that a page reads later; find() reaches it from any container above it.
inline py::object named(py::object w, const char *name) {
  py::setattr(w, kNameTrait, py::str(name));
  return w;
}

// The first widget named `name` under `root` (depth first, in children order), or None.
inline py::object find(py::handle root, const char *name) {
  if (py::hasattr(root, kNameTrait) && str_eq(root.attr(kNameTrait), name)) return py::reinterpret_borrow<py::object>(root);
  if (!py::hasattr(root, "children")) return py::none();
  for (py::handle child : root.attr("children")) {
    py::object hit = find(child, name);
    if (!hit.is_none()) return hit;
  }
  return py::none();
}

// Rows of labels and controls: each column is a list of widgets stacked top to bottom (the i-th
// widget of a label column stands level with the i-th control of the next column), or a gap column.
class Form {
 public:
  Form() = default;
  // The columns in order, each a list of widgets and its width; an empty list is a gap column.
  Form(std::initializer_list<std::pair<py::list, const char *>> columns) {
    for (const auto &c : columns) {
      if (py::len(c.first)) {
        column(c.first, c.second);
      } else {
        gap();
      }
    }
  }
  Form &column(py::list widgets, const char *width) {
    elements_.append(std::move(widgets));
    widths_.append(width);
    return *this;
  }
  // A "10px" gap column: the spacer function itself, which the template calls.
  Form &gap() {
    elements_.append(G("QbWidget").attr("margin_right"));
    widths_.append("10px");
    return *this;
  }
  // The row, with `settings` (height, width, overflow ...) as its layout.
  py::object build(py::dict settings = py::dict()) const {
    return G(link::dashboard::component::col_align_input_template)("cols_elements"_a = elements_, "cols_width"_a = widths_,
                                                                   "layout"_a = layout(settings));
  }

 private:
  py::list elements_;
  py::list widths_;
};

// How a result table is styled: number formats by column ("{:.4f}"), a CSS text per row label
// (row colouring), and the index hidden or not.
struct TableStyle {
  py::object formats = py::none();
  py::object row_styles = py::none();
  bool hide_index = true;
};

// A pandas Styler of `frame`, styled for a panel (the pandas version switch included).
inline py::object table(py::object frame, TableStyle s = TableStyle()) {
  return load(link::dashboard::component::style_table)(frame, "formats"_a = s.formats, "row_styles"_a = s.row_styles,
                                                    "hide_index"_a = s.hide_index);
}

}  // namespace quib::panel
