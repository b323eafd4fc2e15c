// The panel kit, output areas and messages: where a view shows, and how a refusal shows there.
//
// `within` runs code with an output area as the current output; an exception there is a refusal
// (`shown_safely`, `refused`): a readable notice beside the area's earlier result, never a
// traceback. Messages (`say`, `status`), the step bar of a run (`Steps`), and every request the
// quiet way (`asked_quietly`, `ask_and_show`, `ask_and_tell`), closing the figures it leaves open.
// A part of the panel kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel/layout.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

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

// How many refusals the panels have shown: a view binding tells from it whether its run was
// refused.
inline unsigned long &refusals() {
  static unsigned long n = 0;
  return n;
}

// A refused action, in the current output area: the area shows the messages the action gave before
// it was refused, the refusal's notice and, beside it, the result the area showed when the action
// began (a chart, a table), so that a refused request never wipes the earlier result. Every
// refusal in a panel is shown this way, once.
inline void refused(const std::string &text) {
  ++refusals();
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

// The caption areas of the frames building their pages now, the innermost last: while a frame
// builds behind its bar, the user looks at its caption, not at the page being built.
inline py::list &captions() {
  static py::list *c = new py::list();  // never destroyed: it may hold widgets at exit
  return *c;
}

// While alive, what a request tells as it runs in the package's notices (a QuibNotice warning:
// "loading dcor ... about 20 seconds") is said by the panel itself, as a notice in the current
// output area (in the caption of a frame being built), instead of a warning printed with the
// source line of the cell that built the panel. Such a notice is about the wait: it leaves the
// page when the request returns. Other warnings are shown as before, and filters apply as ever
// (a notice the user ignores is not shown).
class ToldWhileRunning {
 public:
  ToldWhileRunning() : warnings_(py::module_::import("warnings")), shown_(std::make_shared<py::list>()) {
    before_ = warnings_.attr("showwarning");
    py::object before = before_;
    auto shown = shown_;
    warnings_.attr("showwarning") = py::cpp_function([before, shown](py::object message, py::object category, py::args rest,
                                                                     py::kwargs kw) {
      if (!builtins("issubclass")(category, load(link::exceptions::QuibNotice)).cast<bool>()) {
        before(message, category, *rest, **kw);
        return;
      }
      py::object told = notice(py::str(message).cast<std::string>(), "info");
      shown->append(told);
      py::list &frames = captions();
      if (frames.empty()) {
        G("display")(told);
        return;
      }
      within(frames[frames.size() - 1], [&] { G("display")(told); });
    });
  }
  ~ToldWhileRunning() {
    try {
      warnings_.attr("showwarning") = before_;
      for (py::handle told : *shown_) told.attr("layout").attr("display") = "none";
    } catch (py::error_already_set &) {
    }
  }
  ToldWhileRunning(const ToldWhileRunning &) = delete;
  ToldWhileRunning &operator=(const ToldWhileRunning &) = delete;

 private:
  py::object warnings_, before_;
  std::shared_ptr<py::list> shown_;
};

// The request's result, with the messages of the wrapped operations held back (no warning): the
// panel shows the message itself, in its output area; what the request tells while it runs
// shows as the panel's notice until it returns.
template <class Request>
py::object asked_quietly(Request &&request) {
  ToldWhileRunning told;
  return load(link::utils::quietly)(py::cpp_function([&]() -> py::object { return request(); }));
}

// Whether a request's result is a refusal: a message with neither a figure nor a table. A message
// the API only tells (signal "info": nothing to report, "No duplicated samples") is a finding, the
// answer to the request: it takes the place of the earlier result like any answer.
inline bool is_refusal(py::handle res) {
  if (res.is_none()) return false;
  auto field = [&](const char *name) { return py::getattr(res, name, py::none()); };
  if (str_eq(field("signal"), "info")) return false;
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
// beside it, or (`keep_result` false, for a result that no longer holds) shows its message alone.
// Returns the result, None from an API that showed its notice itself.
template <class Request>
py::object ask_and_tell(Request &&request, bool keep_result = true) {
  py::object res;
  closing_new_figures([&] { res = asked_quietly(request); }, true);
  if (is_refusal(res)) {
    std::string why = py::str(res.attr("msg")).cast<std::string>();
    if (keep_result) {
      refused(why);
    } else {
      G("clear_output")();
      say(why, "error");
    }
  } else if (!res.is_none()) {
    res.attr("show_message")();
  }
  return res;
}

}  // namespace quib::panel
