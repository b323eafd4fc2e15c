// The panel kit: how every dashboard (ExplainPanel in reasonview, SegmentedPanel in sliceview,
// ModelComparePanel in versusview, and the data, quality, training, interpretation and fairness
// panels to come) builds its pages. A panel computes nothing: it is handed its API object, calls the
// API's dispatcher from widget callbacks with the values of its controls, and shows the TestResult.
//
//   panel::bind(m, {quib::link::dashboard::component::original_scale_widget});  // in PYBIND11_MODULE
//
//   py::object out = panel::bind_output([self](py::dict v) {          // runs now and on every change
//     panel::ask_and_show([&] { return self.attr("api").attr("model_explain")("show"_a = "pfi"); });
//   }, panel::controls({{"feature0", dropdown}}));
//
//   panel::Form form;                                                 // label/control rows
//   form.column({label_a, label_b}, "80px").column({control_a, control_b}, "15%").gap().column(...);
//   py::object grid = form.build();
//
//   panel::Progress progress(5, "Computing ...:", "5px");            // pages built behind a bar
//   progress.caption("<p>Calculating Accuracy...</p>");  ...  progress.step(1);  ...  progress.done();
//   auto [toggle, area] = panel::pages(labels, show_tab);             // toggle buttons switch pages
//
// Widgets are looked up on the panel's module (its `widgets`, `display`, `clear_output`, QbWidget
// and the dashboard companions) when the code runs, so that a test can patch them.
#pragma once

#include <quib/dashboard/component.hpp>
#include <quib/dashboard/utils.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// Binds on the panel's module, in this order: ipywidgets as `widgets`, IPython's `display` and
// `clear_output`, expand_colab_cell_height, the dashboard companions the panel names, QbWidget.
inline void bind(py::module_ &m, std::initializer_list<Name> companions = {}) {
  import_as(m, "widgets", "ipywidgets");
  import_from(m, "IPython.display", "display");
  import_from(m, "IPython.display", "clear_output");
  import_from(m, link::dashboard::utils::expand_colab_cell_height);
  for (const Name &c : companions) import_from(m, c);
  import_from(m, link::utils::QbWidget);
}

// ---------------------------------------------------------------- widgets

// An ipywidgets class of the panel's module.
inline py::object widget(const char *kind) { return G("widgets").attr(kind); }

inline py::object layout(py::dict settings) { return widget("Layout")(**settings); }

inline py::object html(const std::string &text) { return widget("HTML")("value"_a = text); }

// A container (Box, HBox, VBox) of the children, with the layout settings given.
inline py::object box(const char *kind, py::list children, py::dict settings = py::dict()) {
  return widget(kind)(children, "layout"_a = layout(std::move(settings)));
}

// An empty Box of the given width: the filler that closes a result row.
inline py::object filler(py::handle width) { return widget("Box")("layout"_a = layout(py::dict("width"_a = width))); }

inline py::object margin_top(const char *size) { return G("QbWidget").attr("margin_top")(size); }
inline py::object margin_right(const char *size) { return G("QbWidget").attr("margin_right")(size); }

inline py::object add_class(py::object w, const char *css_class) {
  w.attr("add_class")(css_class);
  return w;
}

// A keyword-to-control mapping for bind_output, in the order given (the order the callback's
// keywords are read in).
inline py::dict controls(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

// The original-scale control and the box that shows it, from the dashboard companion.
inline std::pair<py::object, py::object> original_scale() {
  py::tuple pair = G(link::dashboard::component::original_scale_widget)();
  if (py::len(pair) != 2) throw py::value_error("original_scale_widget should return a control and its box.");
  return {pair[0], pair[1]};
}

// ---------------------------------------------------------------- output areas

// Runs `body` with `area` (an ipywidgets Output) as the current output, as `with area:` would: an
// exception leaves through the area's __exit__, which in a notebook kernel shows it in the area and
// stops it there, and elsewhere lets it go on.
template <class Body>
void within(py::handle area, Body &&body) {
  area.attr("__enter__")();
  try {
    body();
  } catch (py::error_already_set &e) {
    py::object stopped = area.attr("__exit__")(e.type(), e.value(), e.trace());
    if (py::bool_(stopped)) return;
    throw;
  } catch (...) {
    area.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  area.attr("__exit__")(py::none(), py::none(), py::none());
}

// Closes the pyplot figures opened while `body` runs: a panel asks for a new figure on every control
// change, and figures left open in pyplot pile up for the whole session and are drawn once more by
// the notebook's inline backend after each callback. With `show_left_open`, each is first displayed
// in the current output area, as the notebook would draw it (an API that leaves its chart to the
// notebook, or shows it with pyplot's show, which draws nothing outside a notebook).
template <class Body>
void closing_new_figures(Body &&body, bool show_left_open = false) {
  py::object modules = py::module_::import("sys").attr("modules");
  py::list before;
  if (modules.contains("matplotlib.pyplot")) before = py::list(modules["matplotlib.pyplot"].attr("get_fignums")());
  body();
  if (!modules.contains("matplotlib.pyplot")) return;
  py::object plt = modules["matplotlib.pyplot"];
  for (py::handle num : py::list(plt.attr("get_fignums")())) {
    if (before.contains(num)) continue;
    if (show_left_open) G("display")(plt.attr("figure")(num));
    plt.attr("close")(num);
  }
}

// The request's result, with the messages of the wrapped operations held back (no warning): the
// panel shows the message itself, in its output area.
template <class Request>
py::object asked_quietly(Request &&request) {
  return load(link::utils::quietly)(py::cpp_function([&]() -> py::object { return request(); }));
}

// One request shown in the current output area: the request first, so that the previous view stays
// in sight until the new one is ready; then the area is cleared and the result's message and figure
// are shown (show_message shows nothing when there is no message, show_figure nothing without a
// figure). Returns the result.
template <class Request>
py::object ask_and_show(Request &&request) {
  py::object res;
  closing_new_figures([&] {
    res = asked_quietly(request);
    G("clear_output")();
    res.attr("show_message")();
    res.attr("show_figure")();
  });
  return res;
}

// A request whose API shows its own table or chart while it runs, in the current output area; the
// result's message follows. Returns the result.
template <class Request>
py::object ask_and_tell(Request &&request) {
  py::object res;
  closing_new_figures([&] { res = asked_quietly(request); }, true);
  res.attr("show_message")();
  return res;
}

// Binds `callback` to the controls with ipywidgets' interactive_output and returns its output area.
// interactive_output runs the callback once at once with the controls' values and again, in a
// cleared area, after every value change of one of them; the callback gets the values by keyword.
template <class Callback>
py::object bind_output(Callback &&callback, py::dict controls) {
  py::cpp_function fn([cb = std::forward<Callback>(callback)](py::kwargs values) { cb(py::dict(values)); });
  return widget("interactive_output")(fn, controls);
}

// ---------------------------------------------------------------- label/control rows

// Rows of labels and controls: each column is a list of widgets stacked top to bottom (the i-th
// widget of a label column stands level with the i-th control of the next column), or a gap column.
class Form {
 public:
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
  py::object build() const {
    return G(link::dashboard::component::col_align_input_template)("cols_elements"_a = elements_, "cols_width"_a = widths_);
  }

 private:
  py::list elements_;
  py::list widths_;
};

// ---------------------------------------------------------------- pages

// The progress row that a panel shows while it builds its pages: a bar in one area and the caption
// of the page being built in another, under a top margin.
class Progress {
 public:
  Progress(int maximum, const char *description, const char *top_margin) {
    bar_ = widget("IntProgress")("min"_a = 0, "max"_a = maximum, "description"_a = description,
                                 "style"_a = py::dict("description_width"_a = "initial"));
    bar_.attr("value") = 0;
    bar_out_ = widget("Output")();
    caption_out_ = widget("Output")();
    py::object row = box("HBox", listed(bar_out_, margin_right("5px"), caption_out_), py::dict("align_items"_a = "center"));
    G("display")(widget("VBox")(listed(margin_top(top_margin), row)));
    within(bar_out_, [&] { G("display")(bar_); });
  }
  // Replaces the caption (an HTML text).
  void caption(const std::string &text) {
    within(caption_out_, [&] {
      G("clear_output")();
      G("display")(html(text));
    });
  }
  void step(int value) { bar_.attr("value") = value; }
  int value() const { return bar_.attr("value").cast<int>(); }
  // Empties the bar's area, then the caption's; the empty row stays.
  void done() {
    within(bar_out_, [] { G("clear_output")(); });
    within(caption_out_, [] { G("clear_output")(); });
  }

 private:
  py::object bar_, bar_out_, caption_out_;
};

// The toggle row of page labels (its first label chosen, no description, no colour) and the page
// area in which `show_tab(label)` runs at once and after every change of the choice.
inline std::pair<py::object, py::object> pages(py::list labels, std::function<void(py::object)> show_tab,
                                               py::dict toggle_layout = py::dict()) {
  py::dict options("options"_a = labels, "description"_a = "", "disabled"_a = false, "button_style"_a = "");
  if (py::len(toggle_layout)) options["layout"] = layout(std::move(toggle_layout));
  py::object toggle = widget("ToggleButtons")(**options);
  py::object area = bind_output([show_tab](py::dict v) { show_tab(v["toggle"]); }, controls({{"toggle", toggle}}));
  return {toggle, area};
}

// Panel widths by platform: a result column and the filler that closes a result row.
inline bool on_colab(py::handle platform) { return str_eq(platform, "colab"); }

}  // namespace quib::panel
