// The panel kit: how every dashboard (ExplainPanel in reasonview, SegmentedPanel in sliceview,
// ModelComparePanel in versusview, InterpretPanel in insightview, and the data, quality,
// selection, training and fairness panels) builds its pages. A panel computes nothing: it is
// handed its API object, calls the API's dispatcher from widget callbacks with the values of its
// controls, and shows the TestResult. A panel reads as a table of pages and controls plus its
// callbacks:
//
//   panel::bind(m, {quib::link::dashboard::component::original_scale_widget});  // in PYBIND11_MODULE
//
// Construction
//   panel::require_api(api, "reasondesk", "ExplainPanel", "an ExplainAPI", "model_explain");
//                      // refuses None, a text, a pipeline, a data set ... with a message naming the argument
//   panel::setup(self, platform);                  // platform, widget_size/space_size/space_style, style sheet
//   panel::setup(self, platform, {"38%"});         // a panel whose colab result column is 38%
//
// The frame: named pages behind a switcher
//   panel::Frame frame(panel::Switch::toggle);     // toggle | tab | dropdown
//   frame.page("Segmentation", [self] { return self.attr("segment_panel")(); }).kept()  // never rebuilt
//        .page("Accuracy", [self] { return self.attr("accuracy_panel")(); }, "<p>Calculating Accuracy...</p>")
//        .stale([self] { return settings_moved(self); })   // checked before a page is shown: true
//                                                          // rebuilds every page but the kept ones
//        .eager("Computing comparative statistics:", "5px")  // build all now, behind the caption bar
//                                                          // (.eager() with no text: no bar)
//        .build_order({"Global", "LLM", "Local"})          // eager build order, when not the labels' order
//        .toggle_layout(py::dict("width"_a = "100%")).button_width("23%").toggle_class("narrow-tab-fairness")
//        .wrap("inner-padding").root_class("card-with-tab").gap("10px");
//   py::object root = frame.build();               // VBox(switcher, [gap], area); lazy: pages built on first show
//   self.attr("cache") = frame.cache();            // label -> page, the frame's own dict
//   frame.switcher(); frame.area();                // the parts, for a panel that lays them out itself
//   frame.before_show([](py::object label) {...}); frame.also(control);   // a hook; another control re-shows
//   Switch::tab gives an ipywidgets Tab with the labels as titles, one area per page;
//   Switch::dropdown a section switcher; a page whose builder returns another frame nests it.
//
// Views, busy state and side effects
//   py::object out = panel::bind_output([self](py::dict v) {          // runs now and on every change
//     panel::ask_and_show([&] { return self.attr("api").attr("model_explain")("show"_a = "pfi"); });
//   }, panel::controls({{"feature0", dropdown}}));
//   panel::bind_output(cb, controls, panel::View{true, scope});       // long view: "Computing…" mark,
//                                                                     // controls and scope disabled, restored
//   panel::watch(panel::controls({{"method", m}}), [](py::dict v) {...}, error_area);  // side effects
//   { panel::Batch hold; w.attr("options") = ...; w.attr("value") = ...; }  // views run once, after
//   An exception in a view, a watch, a run or any panel::within(area, ...) shows in that area as a
//   readable notice ("KeyError: 0", a QuibError's own message), never a traceback.
//   A view whose controls hold the values of its last run does not run again (a Batch, an undone change).
//   Bind a watch that changes a view's controls before that view, so that it runs first.
//
// Button runs
//   py::object run = panel::button("RUN", "play");                    // house button: "danger", "pbtn"
//   py::object cog = panel::icon_button("cog", "Settings");            // icon, text as tooltip and fallback
//   panel::on_run(run, area, [self] { ... }, scope);                   // in `area`: busy mark, button and
//                                                                      // scope's controls off; notice on error;
//                                                                      // a click made during a run never runs
// Messages
//   panel::status(area, "Setting done.", "info");                      // "info" | "warn" | "error"
//   py::object log = panel::muted_area();                              // fitting output, muted
//   panel::Steps steps(3); steps.step("Fitting XGB2..."); ... steps.done();   // class "progress-train"
//   panel::ask_and_show / ask_and_tell / asked_quietly                 // every request the quiet way
//   panel::refused("...")        // a refusal: its notice beside the area's earlier result, which
//                                // stays (ask_*, status "error" and every caught exception do this)
//
// Controls (house defaults)
//   panel::dropdown(options, value, "Feature:", "auto");
//   panel::desk_dropdown(api, "distance_metric", value, "distribution_shift");  // the desk's declared members
//   panel::desk_dropdown(api, "perturb_method", py::str("raw"), nullptr, "", "auto",
//                        py::dict("raw"_a = "Raw Scale"));   // a member shown as another text
//   panel::declared_members(api, "psi_buckets");            // the members themselves
//   panel::int_box(10, 1, 100, "20%"); panel::float_box(0.9, 0.01, 0.99, 0.01, "40%"); panel::int_text(5);
//   panel::Number bins = panel::number_box(api, "segment_bins", args::positive_int(), "Bins", 5, 100, 1);
//                      // bounded by the desk's declared kind; bins.value() / bins.checked(v) refuse
//                      // NaN, inf and what the kind refuses, in the page
//   panel::checkbox(false); panel::labelled("Sliced:", panel::checkbox(false), "60px", "40%");
//   panel::text("", "placeholder"); panel::float_slider(0.5, 0, 1, 0.01, "Threshold:");
//   panel::float_range_slider(0.2, 0.8, 0, 1, 0.01); panel::set_bounds(slider, lo, hi);  // class "qb-slider"
//   panel::file_upload(".csv"); panel::uploaded(upload) -> [{"name", "content"}];
//   panel::named(w, "select_col"); panel::find(root, "select_col");  // named handles, looked up in a tree
//
// Layout
//   panel::Form form;                                                 // label/control rows
//   form.column({label_a, label_b}, "80px").column({control_a, control_b}, "15%").gap().column(...);
//   panel::Progress progress(5, "Computing ...:", "5px");            // a caption bar of its own
//
// Tables
//   panel::table(frame, panel::TableStyle{formats, row_colors, true}); // Styler: hidden index, formats,
//                                                                      // row colours (pandas version switch)
//
// Parameter forms
//   py::object list = panel::model_checklist(self, config_output, {true, heading, run_label});
//                      // ModelParameterPanel per key of self.model_item; rows checkbox + settings
//                      // button; one form shown at a time (self.last_but)
//
// The table test reads two marks: `_qb_frame` on every frame's switcher, `_qb_argument` (the
// argument's name) on every control made by desk_dropdown.
//
// Widgets are looked up on the panel's module (its `widgets`, `display`, `clear_output`, QbWidget
// and the dashboard companions) when the code runs, so that a test can patch them.
#pragma once

#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/dashboard/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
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
// A section of a page: its heading, its row of selectors, a spacer and the area its view shows in,
// stacked in a column `width` wide.
inline py::object section(py::list parts, const char *width, const char *align = "center") {
  return box("VBox", std::move(parts),
             py::dict("width"_a = width, "display"_a = "flex", "flex_flow"_a = "column", "align_items"_a = align));
}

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

inline py::object first_or_none(py::handle items) {
  return py::len(items) ? py::object(items[py::int_(0)]) : py::object(py::none());
}

// ---------------------------------------------------------------- construction

// Panel widths by platform: a result column and the filler that closes a result row.
inline bool on_colab(py::handle platform) { return str_eq(platform, "colab"); }

struct Widths {
  const char *colab_widget = "36%";
  const char *widget = "45%";
  const char *colab_space = "18%";
  const char *space = "1%";
};

// Stores `platform` and the widths it gives (widget_size, space_size, and space_style
// "space-between") on the panel, and loads the panels' style sheet into the notebook.
inline void setup(py::object self, py::object platform, Widths w = {}) {
  self.attr("platform") = platform;
  bool colab = on_colab(platform);
  self.attr("widget_size") = colab ? w.colab_widget : w.widget;
  self.attr("space_size") = colab ? w.colab_space : w.space;
  self.attr("space_style") = "space-between";
  G(link::dashboard::utils::expand_colab_cell_height)(platform);
}

inline const char *kWrongApi = "{panel} needs {kind} as `{argument}`; got {got}.";

// Refuses a panel's construction or page with the system's error and `message`.
[[noreturn]] inline void refuse(const std::string &message) { raise(load(link::exceptions::QuibError), message); }

// Refuses, before anything is stored, an object that is not the API the panel serves: None, a
// text, a pipeline or a data set handed where the API belongs would otherwise fail later, on a
// missing attribute, in the middle of a page. The API is recognised by its entry operation.
inline void require_api(py::handle api, const char *argument, const char *panel_name, const char *kind,
                        const char *entry) {
  if (!api.is_none() && py::hasattr(api, entry) && !py::isinstance<py::str>(api)) return;
  std::string got = api.is_none() ? std::string("None") : "a " + py::str(py::type::of(api).attr("__name__")).cast<std::string>();
  raise(load(link::exceptions::QuibError),
        py::str(kWrongApi).format("panel"_a = panel_name, "kind"_a = kind, "argument"_a = argument, "got"_a = got));
}

// ---------------------------------------------------------------- output areas

template <class Body>
bool shown_safely(Body &&body, bool keep_result = true);

// Runs `body` with `area` (an ipywidgets Output) as the current output, as `with area:` would; an
// exception (not an interrupt) is a refusal: shown in the area as a readable notice beside what
// the area showed before, where the notebook would show a traceback. The area's displays are kept
// by the dashboard companion while it is entered, so that a refusal can leave its result in place.
template <class Body>
void within(py::handle area, Body &&body) {
  load(link::dashboard::component::enter_area)(area);
  auto leave = [&] { load(link::dashboard::component::leave_area)(area); };
  try {
    area.attr("__enter__")();
  } catch (...) {
    leave();
    throw;
  }
  try {
    shown_safely(std::forward<Body>(body));
  } catch (py::error_already_set &e) {
    py::object stopped = area.attr("__exit__")(e.type(), e.value(), e.trace());
    leave();
    if (py::bool_(stopped)) return;
    throw;
  } catch (...) {
    area.attr("__exit__")(py::none(), py::none(), py::none());
    leave();
    throw;
  }
  area.attr("__exit__")(py::none(), py::none(), py::none());
  leave();
}

// The text a user reads for an exception: the message of the system's own errors, the type and
// the message of any other.
inline std::string readable(py::error_already_set &e) {
  std::string msg = py::str(e.value()).cast<std::string>();
  for (const Name &own : {link::exceptions::QuibError, link::exceptions::QuibInfo, link::exceptions::QuibWarning}) {
    if (e.matches(load(own))) return msg;
  }
  std::string type = py::str(e.type().attr("__name__")).cast<std::string>();
  return msg.empty() ? type : type + ": " + msg;
}

// Marks a widget that is shown but is no part of a result, a message ("notice") or the busy mark
// ("mark"): a refusal does not put it back.
inline py::object passing(py::object w, const char *what) {
  py::setattr(w, load(link::dashboard::component::PASSING), py::str(what));
  return w;
}

inline py::object notice(const std::string &text, const char *kind = "error") {
  return passing(G("QbWidget").attr("notification")(text, "signal_type"_a = kind), "notice");
}

// Shows one message in the current output, below what it holds: kind "info", "warn" or "error".
inline void say(const std::string &text, const char *kind = "info") { G("display")(notice(text, kind)); }

// A refused action, in the current output area: the area shows the messages the action gave before
// it was refused, the refusal's notice and, beside it, the result the area showed when the action
// began (a chart, a table), so that a refused request never wipes the earlier result. Every
// refusal in a panel is shown this way, once.
inline void refused(const std::string &text) {
  load(link::dashboard::component::restore_area)("notice"_a = notice(text, "error"));
}

// Runs `body`; an exception (not an interrupt) is a refusal, shown in the current output as a
// readable notice instead of a traceback: beside the earlier result, or (`keep_result` false, for
// a page that could not be drawn) alone. Returns whether the body ran to its end.
template <class Body>
bool shown_safely(Body &&body, bool keep_result) {
  std::string why;
  try {
    body();
    return true;
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
    why = readable(e);
  } catch (std::exception &e) {
    why = e.what();
  }
  if (keep_result) refused(why);
  else say(why, "error");
  return false;
}

// Shows one message in `area`: an "error" is a refusal, beside the area's earlier result; "info"
// and "warn" replace what the area shows.
inline void status(py::handle area, const std::string &text, const char *kind = "info") {
  within(area, [&] {
    if (std::string(kind) == "error") return refused(text);
    G("clear_output")();
    say(text, kind);
  });
}

// An output area for what a fit prints as it goes (epochs, losses): shown muted, small.
inline py::object muted_area() { return add_class(widget("Output")(), "muted-output"); }

// A bar that counts the steps of a run inside a handler: its description names the step under
// way; done() takes it off the page, leaving no empty row.
class Steps {
 public:
  explicit Steps(int total, const char *description = "") {
    bar_ = widget("IntProgress")("min"_a = 0, "max"_a = total, "value"_a = 0, "description"_a = description,
                                 "style"_a = py::dict("description_width"_a = "initial"));
    add_class(bar_, "progress-train");
    G("display")(bar_);
  }
  // Names the step now starting; the bar counts the steps before it.
  void step(const std::string &description) {
    bar_.attr("description") = description;
    if (started_) bar_.attr("value") = bar_.attr("value").cast<int>() + 1;
    started_ = true;
  }
  void done() {
    bar_.attr("value") = bar_.attr("max");
    bar_.attr("layout").attr("display") = "none";
    bar_.attr("close")();
  }
  py::object bar() const { return bar_; }

 private:
  py::object bar_;
  bool started_ = false;
};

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

// Whether a request's result is a refusal: a message with neither a figure nor a table.
inline bool is_refusal(py::handle res) {
  if (res.is_none()) return false;
  auto field = [&](const char *name) { return py::getattr(res, name, py::none()); };
  return !field("msg").is_none() && field("figure").is_none() && field("data").is_none();
}

// One request shown in the current output area: the request first, so that the previous view stays
// in sight until the new one is ready; then the area is cleared and the result's message and figure
// are shown (show_message shows nothing when there is no message, show_figure nothing without a
// figure). A refusal leaves the previous view in place, its message beside it. Returns the result.
template <class Request>
py::object ask_and_show(Request &&request) {
  py::object res;
  closing_new_figures([&] {
    res = asked_quietly(request);
    if (is_refusal(res)) return refused(py::str(res.attr("msg")).cast<std::string>());
    G("clear_output")();
    res.attr("show_message")();
    res.attr("show_figure")();
  });
  return res;
}

// A request whose API shows its own table or chart while it runs, in the current output area; the
// result's message follows. A refusal leaves the area's earlier result in place, its message
// beside it. Returns the result, None from an API that showed its notice itself.
template <class Request>
py::object ask_and_tell(Request &&request) {
  py::object res;
  closing_new_figures([&] { res = asked_quietly(request); }, true);
  if (is_refusal(res)) {
    refused(py::str(res.attr("msg")).cast<std::string>());
  } else if (!res.is_none()) {
    res.attr("show_message")();
  }
  return res;
}

// ---------------------------------------------------------------- busy state

inline const char *kBusyMark = "Computing\u2026";

// The controls under `scope` (a widget, a container, or a list of them) that are enabled now.
inline void enabled_controls(py::handle scope, py::list &out) {
  if (scope.is_none()) return;
  if (py::isinstance<py::list>(scope) || py::isinstance<py::tuple>(scope)) {
    for (py::handle w : scope) enabled_controls(w, out);
    return;
  }
  if (py::hasattr(scope, "children")) {
    for (py::handle w : scope.attr("children")) enabled_controls(w, out);
    return;
  }
  if (py::hasattr(scope, "disabled") && !py::bool_(scope.attr("disabled")) && !out.contains(scope)) out.append(scope);
}

// While alive: a "Computing…" mark in the current output area and the controls under `scope`
// disabled; on leaving (also by an exception) the mark is taken off and each control is enabled
// again.
class Busy {
 public:
  explicit Busy(py::object scope, bool mark = true) {
    enabled_controls(scope, controls_);
    for (py::handle w : controls_) w.attr("disabled") = true;
    if (mark) {
      mark_ = passing(add_class(html(std::string("<i>") + kBusyMark + "</i>"), "busy-mark"), "mark");
      G("display")(mark_);
    }
  }
  ~Busy() {
    try {
      if (mark_) mark_.attr("layout").attr("display") = "none";
      for (py::handle w : controls_) w.attr("disabled") = false;
    } catch (py::error_already_set &) {
    }
  }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

 private:
  py::list controls_;
  py::object mark_;
};

// ---------------------------------------------------------------- views and bindings

// Changes of bound controls made while a Batch lives run their views once, when the last Batch
// ends, with the values then in force: what a callback sets in several steps (options, then
// value) is never requested half-way.
struct Held {
  int depth = 0;
  std::vector<std::pair<py::object, std::function<void()>>> pending;  // keyed by the observer
};
inline Held &held() {
  static Held *h = new Held();  // never destroyed: it may hold Python objects at exit
  return *h;
}

class Batch {
 public:
  Batch() { ++held().depth; }
  ~Batch() {
    if (--held().depth > 0) return;
    auto pending = std::move(held().pending);
    held().pending.clear();
    for (auto &p : pending) {
      try {
        p.second();
      } catch (...) {
      }
    }
  }
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
};

// Runs `run` now, or once after the Batch in force when one is.
inline void when_released(py::object key, std::function<void()> run) {
  Held &h = held();
  if (h.depth == 0) return run();
  for (auto &p : h.pending) {
    if (p.first.is(key)) return;
  }
  h.pending.emplace_back(std::move(key), std::move(run));
}

inline py::dict values_of(py::dict controls) {
  py::dict v;
  for (auto item : controls) v[item.first] = item.second.attr("value");
  return v;
}

// How a view runs: `busy` shows the "Computing…" mark and disables its controls (and those under
// `scope`) while it runs, for a view that takes long.
struct View {
  bool busy = false;
  py::object scope = py::none();
};

// Binds `callback` to the controls as ipywidgets' interactive_output does and returns its output
// area: the callback runs once at once with the controls' values and again, in the area cleared
// when it first shows something, after every value change of one of them; it gets the values by
// keyword. An exception shows in the area as a readable notice. Bind the watches that change a
// view's controls before the view, so that the view runs after them, once.
template <class Callback>
py::object bind_output(Callback &&callback, py::dict controls, View how = View()) {
  py::object out = widget("Output")();
  auto cb = std::make_shared<std::function<void(py::dict)>>(std::forward<Callback>(callback));
  auto last = std::make_shared<py::object>();
  auto run = [out, controls, cb, how, last]() {
    // Several changes held in a Batch, or a change another binding undid, can leave the values as
    // they were at the last run: nothing to request again.
    py::dict now = values_of(controls);
    if (*last && py_eq(*last, now)) return;
    *last = now;
    within(out, [&] {
      G("clear_output")("wait"_a = true);
      shown_safely([&] {
        if (how.busy) {
          py::list scope = listed(controls.attr("values")());
          scope.append(how.scope);
          Busy busy(scope);
          (*cb)(now);
        } else {
          (*cb)(now);
        }
      });
    });
  };
  py::cpp_function observer([out, run](py::object) { when_released(out, run); });
  for (auto item : controls) item.second.attr("observe")(observer, "value");
  run();
  return out;
}

// Side effects of controls on other controls (their options, disabled state, visibility): `fn`
// runs with the controls' values on every value change of one of them (and once now with `now`).
// An exception shows in `area` as a readable notice, after what the area holds.
template <class Fn>
void watch(py::dict controls, Fn &&fn, py::object area, bool now = true) {
  auto f = std::make_shared<std::function<void(py::dict)>>(std::forward<Fn>(fn));
  auto run = [controls, f, area]() {
    if (area.is_none()) return (*f)(values_of(controls));
    within(area, [&] { shown_safely([&] { (*f)(values_of(controls)); }); });
  };
  py::object key = py::cpp_function([] {});  // this binding's identity in a Batch
  py::cpp_function observer([key, run](py::object) { when_released(key, run); });
  for (auto item : controls) item.second.attr("observe")(observer, "value");
  if (now) run();
}

// ---------------------------------------------------------------- controls

inline py::dict initial_style() { return py::dict("description_width"_a = "initial"); }

// A drop-down with the house defaults: `value` the first option when none is given.
inline py::object dropdown(py::list options, py::object value = py::none(), const char *description = "",
                           const char *width = "auto") {
  if (value.is_none()) value = first_or_none(options);
  return widget("Dropdown")("options"_a = options, "value"_a = value, "description"_a = description, "disabled"_a = false,
                            "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

// The members a desk declares for one of its dispatcher's arguments (for the show key `show`
// where that argument has a kind of its own there): what a control that sets the argument offers.
inline py::list declared_members(py::handle api, const char *argument, const char *show = nullptr) {
  py::object general = py::none();
  for (py::handle d : api.attr("_arguments")()) {
    if (!str_eq(d["name"], argument) || d["members"].is_none()) continue;
    py::object shows = d["shows"];
    if (shows.is_none()) general = d["members"];
    else if (show && shows.contains(py::str(show))) return py::list(d["members"]);
  }
  if (general.is_none()) {
    raise(load(link::exceptions::QuibError), std::string("The desk declares no members for ") + argument + ".");
  }
  return py::list(general);
}

// The desk argument a control sets, on the controls made from the desk's declarations, and the
// show key whose declaration it follows when that argument has one of its own there.
inline const char *kArgumentTrait = "_qb_argument";
inline const char *kShowTrait = "_qb_show";

// A drop-down over the desk's declared members of one argument; `labels` (member -> text) gives
// a member another text to show, its value staying the member.
inline py::object desk_dropdown(py::handle api, const char *argument, py::object value = py::none(),
                                const char *show = nullptr, const char *description = "", const char *width = "auto",
                                py::dict labels = py::dict()) {
  py::list members = declared_members(api, argument, show);
  py::list options;
  for (py::handle m : members) {
    if (labels.contains(m)) options.append(py::make_tuple(labels[m], m));
    else options.append(m);
  }
  if (value.is_none()) value = first_or_none(members);
  py::object w = dropdown(options, value, description, width);
  py::setattr(w, kArgumentTrait, py::str(argument));  // what the table test reads
  py::setattr(w, kShowTrait, show ? py::object(py::str(show)) : py::object(py::none()));
  return w;
}

inline py::object int_box(long value, long lo, long hi, const char *width = "auto", long step = 1) {
  return widget("BoundedIntText")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step, "disabled"_a = false,
                                  "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

inline py::object float_box(double value, double lo, double hi, double step, const char *width = "auto") {
  return widget("BoundedFloatText")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step, "disabled"_a = false,
                                    "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
}

// An unbounded whole-number field (the API judges the value and says why it refuses one).
inline py::object int_text(long value, const char *width = "auto") {
  return widget("IntText")("value"_a = value, "disabled"_a = false, "layout"_a = layout(py::dict("width"_a = width)));
}

// ---------------------------------------------------------------- number boxes

// The kind a desk declares for one of its dispatcher's arguments (for the show key `show` where the
// argument has a kind of its own there); `fallback` for an API that declares none.
inline args::Kind declared_kind(py::handle api, const char *argument, args::Kind fallback, const char *show = nullptr) {
  if (!py::hasattr(api, "_arguments")) return fallback;
  py::object general = py::none();
  for (py::handle d : api.attr("_arguments")()) {
    if (!str_eq(d["name"], argument)) continue;
    py::object shows = d["shows"];
    if (shows.is_none()) general = py::reinterpret_borrow<py::object>(d);
    else if (show && shows.contains(py::str(show))) general = py::reinterpret_borrow<py::object>(d);
  }
  if (general.is_none()) return fallback;
  std::string kind = py::str(general["kind"]);
  long least = general["least"].cast<long>();
  if (kind == "positive_int") return args::positive_int();
  if (kind == "int_at_least" || kind == "int_between") return args::int_at_least(least);
  if (kind == "positive_real") return args::positive_real();
  if (kind == "finite_real") return args::finite_real();
  if (kind == "at_least_zero") return args::at_least_zero();
  if (kind == "fraction") return args::fraction();
  if (kind == "open_fraction") return args::open_fraction();
  return fallback;
}

// A number box of a page, bounded as the view's argument is: its kind (the desk's declaration where
// there is one) gives the lower bound, the page the upper one. The value a request reads is checked
// by the kind once more, so that a value the box cannot bound (NaN, a bound that is open) is refused
// in the page with the kind's message, naming the box by its label.
struct Number {
  py::object box;
  args::Kind kind;
  std::string label;

  // `v` (the box's value when none is given) as the request takes it; a refusal otherwise.
  py::object checked(py::handle v) const {
    std::string why = args::refusal(kind, v, label, true);
    if (!why.empty()) refuse(why);
    return py::reinterpret_borrow<py::object>(v);
  }
  py::object value() const { return checked(box.attr("value")); }
};

// The box: whole numbers for an integer kind, from its least value; real numbers otherwise, from 0
// (from one step above it when 0 itself is refused) to `hi` (1 for a fraction), unbounded for any
// finite number.
inline Number number_box(py::handle api, const char *argument, args::Kind fallback, const char *label, double value,
                         double hi, double step, const char *show = nullptr, const char *width = "auto") {
  args::Kind kind = declared_kind(api, argument, std::move(fallback), show);
  py::dict settings("value"_a = value, "step"_a = step, "disabled"_a = false,
                    "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style());
  const char *type = "BoundedFloatText";
  switch (kind.type) {
    case args::Kind::IntAtLeast:
      type = "BoundedIntText";
      settings["value"] = py::int_(static_cast<long long>(value));
      settings["step"] = py::int_(static_cast<long long>(step));
      settings["min"] = kind.least;
      settings["max"] = static_cast<long long>(hi);
      break;
    case args::Kind::FiniteReal: type = "FloatText"; break;
    case args::Kind::AtLeastZero: settings["min"] = 0.0; settings["max"] = hi; break;
    case args::Kind::Fraction: settings["min"] = step; settings["max"] = std::min(hi, 1.0); break;
    case args::Kind::OpenFraction: settings["min"] = step; settings["max"] = std::min(hi, 1.0 - step); break;
    default: settings["min"] = step; settings["max"] = hi; break;
  }
  py::object box = widget(type)(**settings);
  return {box, kind, label};
}

inline py::object checkbox(bool value, const char *description = "", bool disabled = false) {
  return widget("Checkbox")("value"_a = value, "description"_a = description, "indent"_a = false, "disabled"_a = disabled);
}

// A checkbox with its caption before it: the caption in a box of at most `label_max_width`, the
// two in a row `width` wide.
inline py::object labelled(const char *caption, py::object control, const char *label_max_width, const char *width) {
  py::object label = box("Box", listed(html(caption)), py::dict("width"_a = "80%", "max_width"_a = label_max_width));
  py::object cell = box("Box", listed(control), py::dict("width"_a = "20%"));
  py::object inner = box("HBox", listed(label, cell), py::dict("width"_a = width));
  return box("HBox", listed(inner), py::dict("justify_content"_a = "flex-start"));
}

inline py::object text(const std::string &value = "", const std::string &placeholder = "", const char *width = "auto") {
  return widget("Text")("value"_a = value, "placeholder"_a = placeholder, "disabled"_a = false,
                        "layout"_a = layout(py::dict("width"_a = width)));
}

// Sliders report only where they are let go (continuous_update off): each value is a request. Each
// carries the class "qb-slider", whose rule keeps a track to drag however little room its box
// leaves it (a slider of width auto in a row shrinks to its knob).
inline py::object float_slider(double value, double lo, double hi, double step, const char *description = "",
                               const char *readout_format = ".2f", const char *width = "auto") {
  return add_class(widget("FloatSlider")("value"_a = value, "min"_a = lo, "max"_a = hi, "step"_a = step,
                                         "description"_a = description, "continuous_update"_a = false, "readout"_a = true,
                                         "readout_format"_a = readout_format,
                                         "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style()),
                   "qb-slider");
}

inline py::object float_range_slider(double low, double high, double lo, double hi, double step, const char *description = "",
                                     const char *readout_format = ".2f", const char *width = "auto") {
  return add_class(widget("FloatRangeSlider")("value"_a = py::make_tuple(low, high), "min"_a = lo, "max"_a = hi,
                                              "step"_a = step, "description"_a = description, "continuous_update"_a = false,
                                              "readout"_a = true, "readout_format"_a = readout_format,
                                              "layout"_a = layout(py::dict("width"_a = width)), "style"_a = initial_style()),
                   "qb-slider");
}

// Moves a slider's bounds: the max first when the range moves up, the min first when it moves
// down, so that min never passes max on the way (which ipywidgets refuses).
inline void set_bounds(py::handle slider, double lo, double hi) {
  if (lo > hi) raise(load(link::exceptions::QuibError), "A slider's lower bound should not exceed its upper bound.");
  if (hi >= slider.attr("max").cast<double>()) {
    slider.attr("max") = hi;
    slider.attr("min") = lo;
  } else {
    slider.attr("min") = lo;
    slider.attr("max") = hi;
  }
}

inline py::object file_upload(const char *accept = "", bool multiple = false, const char *description = "Upload") {
  return widget("FileUpload")("accept"_a = accept, "multiple"_a = multiple, "description"_a = description);
}

// The files of a FileUpload as [{"name": ..., "content": bytes}], in upload order, from either
// value layout (ipywidgets 8: a tuple of dicts; 7: a dict from name to {"metadata", "content"}).
inline py::list uploaded(py::handle upload) { return load(link::dashboard::component::uploaded_files)(upload); }

// ---------------------------------------------------------------- icons

// The Font Awesome 4.7.0 style sheet the buttons' icons come from, over https: a notebook served
// over https loads no plain-http style sheet.
inline const char *kIconSheet = "https://stackpath.bootstrapcdn.com/font-awesome/4.7.0/css/font-awesome.min.css";

// Shows the icon style sheet's link element in the current output; `closing` (">" or "/>") and
// `after` (a blank, or nothing) are how the page's element ends.
inline void link_icons(const char *closing = ">", const char *after = "") {
  G("display")(html(std::string("<link rel=\"stylesheet\" href=\"") + kIconSheet + "\"" + closing + after));
}

// A Font Awesome name as a button takes it: without the "fa-" prefix, which ipywidgets 8 warns
// about in the user's cell and ipywidgets 7 does not need; the icon is the same.
inline std::string icon_name(const char *icon) {
  std::string name(icon);
  return name.rfind("fa-", 0) == 0 ? name.substr(3) : name;
}

// The house button: style "danger" and class "pbtn"; an icon (Font Awesome name) before the text.
inline py::object button(const char *description, const char *icon = "", const char *style = "danger",
                         const char *width = "auto") {
  return add_class(widget("Button")("description"_a = description, "icon"_a = icon_name(icon), "button_style"_a = style,
                                    "layout"_a = layout(py::dict("width"_a = width))),
                   "pbtn");
}

// A button showing only an icon; `text` is its tooltip, and the style sheet draws a plain glyph for
// the icon classes it knows, so that the button is never a blank square when the icon font does
// not load (offline).
inline py::object icon_button(const char *icon, const char *text, const char *style = "danger", const char *width = "35px",
                              const char *height = "25px") {
  py::object b = widget("Button")("description"_a = "", "icon"_a = icon_name(icon), "tooltip"_a = text, "button_style"_a = style,
                                  "layout"_a = layout(py::dict("width"_a = width, "height"_a = height)));
  add_class(b, "pbtn");
  return add_class(b, "icon-btn");
}

// One click, one run. A click in the page reaches the kernel as a message, which waits in the
// kernel's queue while an earlier run goes on and is handled when that run is over and its button
// enabled again: the button's own disabled state cannot stop a click made before the page heard of
// it (a double click, a click while the kernel is busy). The page stamps each message with its own
// clock when the click is made, so the kit tells when a click was made on the kernel's clock: the
// stamp plus the smallest gap seen between a stamp of that page and its handling (the clocks'
// offset plus the quickest delivery: never less than the offset, so that a doubtful click runs).
// A click made before the last run ended was made during it: on the same button it is the same
// press again, dropped; on another button it is refused with a notice, as the state it was pressed
// on has changed since.
inline const char *kPressedDuringRun =
    "This button was pressed while another run was going on: press it again to run it now.";

struct Runs {
  py::dict gaps;  // page session -> smallest handling time minus stamp seen (each page its own clock)
  double last_end = -std::numeric_limits<double>::infinity();  // kernel time the last run ended
  std::uintptr_t last_button = 0;                          // the button of the last run (its identity)
  bool running = false;
};
inline Runs &runs() {
  static Runs *r = new Runs();  // never destroyed: it holds a Python dict at exit
  return *r;
}

inline double kernel_time() { return py::module_::import("time").attr("time")().cast<double>(); }

// When the click being handled was made, on the kernel's clock: NaN for a click that comes from
// code (a cell's `button.click()`, a test) rather than from a message of the page.
inline double click_made_at() {
  const double none = std::numeric_limits<double>::quiet_NaN();
  try {
    py::object modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("IPython")) return none;
    py::object shell = modules["IPython"].attr("get_ipython")();
    py::object kernel = shell.is_none() ? py::object(py::none()) : py::getattr(shell, "kernel", py::none());
    if (kernel.is_none() || !py::hasattr(kernel, "get_parent")) return none;
    py::object header = py::dict(kernel.attr("get_parent")("shell")).attr("get")("header", py::dict());
    if (!str_eq(py::dict(header).attr("get")("msg_type", ""), "comm_msg")) return none;
    py::object date = py::dict(header).attr("get")("date");
    if (py::isinstance<py::str>(date)) {
      date = py::module_::import("datetime").attr("datetime").attr("fromisoformat")(date.attr("replace")("Z", "+00:00"));
    }
    if (!py::hasattr(date, "timestamp")) return none;
    double stamp = date.attr("timestamp")().cast<double>();
    py::object session = py::dict(header).attr("get")("session", "");
    py::dict gaps = runs().gaps;
    double gap = kernel_time() - stamp;
    if (gaps.contains(session)) gap = std::min(gap, gaps[session].cast<double>());
    gaps[session] = gap;
    return stamp + gap;
  } catch (py::error_already_set &) {
    return none;
  }
}

// Runs `body` on every click of `button`, inside `area`: the button and the controls under
// `scope` are disabled and the "Computing…" mark shows for the run, everything is restored after
// it, and an exception shows in the area as a readable notice. A click made during a run (this
// button's or another's) does not run: see kPressedDuringRun.
template <class Body>
void on_run(py::object button, py::object area, Body &&body, py::object scope = py::none()) {
  auto f = std::make_shared<std::function<void()>>(std::forward<Body>(body));
  button.attr("on_click")(py::cpp_function([button, area, scope, f](py::object) {
    Runs &r = runs();
    if (r.running) return;
    double made = click_made_at();
    if (made == made && made < r.last_end) {  // not NaN: a click of the page, made before the last run ended
      if (r.last_button == reinterpret_cast<std::uintptr_t>(button.ptr())) return;
      return within(area, [&] { say(kPressedDuringRun, "warn"); });
    }
    r.running = true;
    r.last_button = reinterpret_cast<std::uintptr_t>(button.ptr());
    // The run's end is taken before `busy` turns the button on again, whatever the body does: a
    // click the page makes once it shows the button on is then always after it.
    struct Ended {
      Runs &r;
      ~Ended() {
        try {
          r.last_end = kernel_time();
        } catch (py::error_already_set &) {  // the last end stays as it was: a click then runs
        }
      }
    };
    try {
      within(area, [&] {
        Busy busy(listed(button, scope));
        Ended ended{r};
        shown_safely([&] { (*f)(); });
      });
    } catch (...) {
      r.running = false;
      throw;
    }
    r.running = false;
  }));
}

// ---------------------------------------------------------------- named handles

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

// ---------------------------------------------------------------- label/control rows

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

// ---------------------------------------------------------------- tables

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

// Marks the switcher of every frame, so that a panel's frames can be counted.
inline const char *kFrameTrait = "_qb_frame";

// How a frame switches its pages.
enum class Switch { toggle, tab, dropdown };

// Named pages behind one switcher: toggle buttons, a Tab with the labels as titles, or a drop-down
// section switcher. Pages are built eagerly behind the caption progress bar, or lazily on first
// show; the cache keeps them, and the rebuild rule (`stale`), checked before every show, rebuilds
// every page not kept. A failed build or show is a notice in the page's area.
class Frame {
 public:
  explicit Frame(Switch kind = Switch::toggle) : s_(std::make_shared<State>()) { s_->kind = kind; }

  Frame &page(const std::string &label, std::function<py::object()> build, const std::string &caption = "") {
    s_->pages.push_back({label, std::move(build), caption, false});
    return *this;
  }
  // The page last added is never rebuilt by the rule.
  Frame &kept() {
    s_->pages.back().kept = true;
    return *this;
  }
  Frame &stale(std::function<bool()> rule) {
    s_->stale = std::move(rule);
    return *this;
  }
  // The order an eager frame builds its pages in, when it is not the order of the labels.
  Frame &build_order(std::vector<std::string> labels) {
    s_->build_order = std::move(labels);
    return *this;
  }
  Frame &before_show(std::function<void(py::object)> hook) {
    s_->before_show = std::move(hook);
    return *this;
  }
  // Pages built now, in order, behind a progress bar with the page's caption (no bar without a
  // description).
  Frame &eager(const char *description = "", const char *top_margin = "5px") {
    s_->eager = true;
    s_->progress_description = description;
    s_->progress_margin = top_margin;
    return *this;
  }
  Frame &wrap(const char *css_class) {
    s_->wrap = css_class;
    return *this;
  }
  Frame &root_class(const char *css_class) {
    s_->root_class = css_class;
    return *this;
  }
  Frame &toggle_class(const char *css_class) {
    s_->toggle_class = css_class;
    return *this;
  }
  Frame &toggle_layout(py::dict settings) {
    s_->toggle_layout = std::move(settings);
    return *this;
  }
  Frame &button_width(const char *width) {
    s_->button_width = width;
    return *this;
  }
  Frame &root_layout(py::dict settings) {
    s_->root_layout = std::move(settings);
    return *this;
  }
  Frame &gap(const char *size) {
    s_->gap = size;
    return *this;
  }
  // Another control whose changes show the current page again (a data set chosen beside a
  // section switcher).
  Frame &also(py::object control) {
    s_->also.append(std::move(control));
    return *this;
  }

  // Builds the switcher and its area (and, when eager, every page first); returns the root.
  py::object build() {
    State &s = *s_;
    s.cache = py::dict();
    if (s.eager) build_all();
    py::list labels;
    for (const auto &p : s.pages) labels.append(p.label);
    if (s.kind == Switch::tab) {
      py::list areas;
      for (std::size_t i = 0; i < s.pages.size(); ++i) areas.append(widget("Output")());
      s.switcher = widget("Tab")("children"_a = areas);
      for (std::size_t i = 0; i < s.pages.size(); ++i) s.switcher.attr("set_title")(i, s.pages[i].label);
      s.area = s.switcher;
      auto state = s_;
      py::cpp_function on_select([state](py::object) { show_tab(state); });
      s.switcher.attr("observe")(on_select, "selected_index");
      if (!s.pages.empty()) show_tab(s_);
    } else {
      py::dict options("options"_a = labels, "description"_a = "", "disabled"_a = false);
      if (s.kind == Switch::toggle) options["button_style"] = "";
      if (py::len(s.toggle_layout)) options["layout"] = layout(s.toggle_layout);
      if (!s.button_width.empty()) options["style"] = py::dict("button_width"_a = s.button_width);
      s.switcher = widget(s.kind == Switch::toggle ? "ToggleButtons" : "Dropdown")(**options);
      if (s.kind == Switch::toggle && s.button_width.empty()) add_class(s.switcher, "fit-toggle");
      py::dict watched = controls({{"toggle", s.switcher}});
      for (py::handle c : s.also) watched[py::str("also" + std::to_string(py::len(watched)))] = c;
      auto state = s_;
      // A page that cannot be drawn is a notice alone: the page shown before is not the one chosen.
      s.area = bind_output([state](py::dict v) { shown_safely([&] { show(state, v["toggle"]); }, false); }, watched);
    }
    if (!s.toggle_class.empty()) add_class(s.switcher, s.toggle_class.c_str());
    py::setattr(s.switcher, kFrameTrait, py::bool_(true));
    py::list children = listed(s.switcher);
    if (!s.gap.empty()) children.append(margin_top(s.gap.c_str()));
    if (s.kind != Switch::tab) children.append(s.area);
    py::object root = py::len(s.root_layout) ? box("VBox", children, s.root_layout) : widget("VBox")(children);
    if (!s.root_class.empty()) add_class(root, s.root_class.c_str());
    return root;
  }

  py::dict cache() const { return s_->cache; }
  py::object switcher() const { return s_->switcher; }
  py::object area() const { return s_->area; }

 private:
  struct PageSpec {
    std::string label;
    std::function<py::object()> build;
    std::string caption;
    bool kept;
  };
  struct State {
    Switch kind = Switch::toggle;
    std::vector<PageSpec> pages;
    std::function<bool()> stale;
    std::function<void(py::object)> before_show;
    std::vector<std::string> build_order;
    bool eager = false;
    std::string progress_description;
    std::string progress_margin = "5px";
    std::string wrap = "inner-padding";  // each setting: empty for none
    std::string root_class, toggle_class, button_width, gap;
    py::dict toggle_layout, root_layout;
    py::list also;
    py::dict cache;
    py::object switcher, area;
  };

  void build_all() {
    State &s = *s_;
    std::vector<const PageSpec *> order;
    for (const auto &p : s.pages) order.push_back(&p);
    if (!s.build_order.empty()) {
      order.clear();
      for (const auto &label : s.build_order) {
        const PageSpec *p = spec(s, py::str(label));
        if (!p) raise(load(link::exceptions::QuibError), "Unsupported page");
        order.push_back(p);
      }
    }
    if (s.progress_description.empty()) {
      for (const PageSpec *p : order) s.cache[py::str(p->label)] = p->build();
      return;
    }
    Progress progress(static_cast<int>(order.size()), s.progress_description.c_str(), s.progress_margin.c_str());
    int built = 0;
    for (const PageSpec *p : order) {
      if (!p->caption.empty()) progress.caption(p->caption);
      s.cache[py::str(p->label)] = p->build();
      progress.step(++built);
    }
    progress.done();
  }

  static const PageSpec *spec(const State &s, py::handle label) {
    for (const auto &p : s.pages) {
      if (str_eq(label, p.label.c_str())) return &p;
    }
    return nullptr;
  }

  // The page of `label`, after the rebuild rule: built when missing from the cache.
  static py::object page_of(const std::shared_ptr<State> &state, py::handle label) {
    State &s = *state;
    if (s.stale && s.stale()) {
      for (const auto &p : s.pages) {
        if (p.kept) continue;
        if (s.eager) s.cache[py::str(p.label)] = p.build();
        else if (s.cache.contains(py::str(p.label))) s.cache.attr("pop")(py::str(p.label));
      }
    }
    const PageSpec *p = spec(s, label);
    if (!p) raise(load(link::exceptions::QuibError), "Unsupported page");
    if (!s.cache.contains(py::str(p->label))) s.cache[py::str(p->label)] = p->build();
    return s.cache[py::str(p->label)];
  }

  // Shows the page of `label` in the current output area.
  static void show(const std::shared_ptr<State> &state, py::object label) {
    if (state->before_show) state->before_show(label);
    py::object page = page_of(state, label);
    if (!state->wrap.empty()) page = add_class(widget("Box")(listed(page)), state->wrap.c_str());
    G("display")(page);
  }

  static void show_tab(const std::shared_ptr<State> &state) {
    py::object index = state->switcher.attr("selected_index");
    if (index.is_none()) return;
    std::size_t i = index.cast<std::size_t>();
    py::object out = state->switcher.attr("children")[py::int_(i)];
    py::str label(state->pages[i].label);
    within(out, [&] {
      G("clear_output")("wait"_a = true);
      shown_safely([&] { show(state, label); }, false);
    });
  }

  std::shared_ptr<State> s_;
};

// ---------------------------------------------------------------- parameter forms

// A run typed with no name (empty, or blanks only) would be listed and offered for registration
// under a name no one can read: a training page refuses it. Field: the display name of the model
// or detector.
inline const char *kRunNameEmpty = "The run name of {} is empty: type a name.";
inline bool blank_name(py::handle name) { return str_eq(py::str(name).attr("strip")(), ""); }

// Fields: the display name of the model or detector, and why its form cannot be read.
inline const char *kUnreadableForm = "The settings of {} cannot be used: {}";

// A form's input value as the sheet's renderer takes it: a number that is not finite (NaN, inf)
// is refused in the page, by the label the form shows.
inline py::object form_value(py::handle label, py::handle input) {
  py::object v = input.attr("value");
  if (py::isinstance<py::float_>(v)) {
    std::string why = args::refusal(args::finite_real(), v, py::str(label).cast<std::string>());
    if (!why.empty()) refuse(why);
  }
  return v;
}

struct Checklist {
  bool checked = false;               // every row's checkbox at the start
  const char *heading = nullptr;      // the forms' heading, when relabelled
  const char *run_label = nullptr;    // the forms' run-name label, when relabelled
};

// The model (or detector) list of a training page: for each key of `self.model_item`, in its
// order, a ModelParameterPanel form of `self.model_name_dict[key]`, and a row of a checkbox (the
// display name) and a settings button that shows the form in `config_output`; the area shows one
// form at a time, and the open form's button hides it (`self.last_but`: the key shown, 0 when
// none). Records each key's widgets in `self.model_info_dict[key]` ("tuning_name", "parameter",
// "parameter_panel", "check", "button", "box") and its handler in `self.click_dict[key]`.
// Returns the list box (class "list").
inline py::object model_checklist(py::object self, py::object config_output, Checklist how = Checklist()) {
  self.attr("last_but") = 0;
  py::list rows;
  py::object info = self.attr("model_info_dict");
  py::object clicks = self.attr("click_dict");
  for (auto item : py::dict(self.attr("model_item"))) {
    py::object key = py::reinterpret_borrow<py::object>(item.first);
    py::dict record;
    info[key] = record;
    py::object form = load(link::dashboard::component::ModelParameterPanel)(self.attr("model_name_dict")[key], item.second);
    record["tuning_name"] = form.attr("model_tuning_name");
    record["parameter"] = form.attr("model_config");
    py::object shown = form.attr("parameter_panel")();
    record["parameter_panel"] = shown;
    if (how.run_label) shown.attr("children")[py::int_(1)].attr("children")[py::int_(0)].attr("children")[py::int_(0)].attr("value") = how.run_label;
    if (how.heading) shown.attr("children")[py::int_(0)].attr("value") = how.heading;
    py::cpp_function click([self, key, config_output](py::object) {
      bool open = py_eq(self.attr("last_but"), key);
      self.attr("last_but") = open ? py::object(py::int_(0)) : key;
      within(config_output, [&] {
        G("clear_output")();
        if (!open) G("display")(self.attr("model_info_dict")[key]["parameter_panel"]);
      });
    });
    clicks[key] = click;
    record["check"] = widget("Checkbox")("value"_a = how.checked, "description"_a = self.attr("model_name_dict")[key],
                                         "indent"_a = false, "layout"_a = layout(py::dict("width"_a = "100%")));
    py::object b = icon_button("fa-cog", "Settings");
    b.attr("on_click")(clicks[key]);
    record["button"] = b;
    py::object row = box("HBox", listed(record["check"], b),
                         py::dict("display"_a = "flex", "flex_flow"_a = "row", "align_items"_a = "center", "width"_a = "100%"));
    record["box"] = add_class(row, "list-item");
    rows.append(row);
  }
  py::object list = box("Box", rows, py::dict("display"_a = "flex", "flex_flow"_a = "column", "align_items"_a = "center", "width"_a = "99%"));
  return add_class(list, "list");
}

}  // namespace quib::panel
