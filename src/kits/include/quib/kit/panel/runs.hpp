// The panel kit, busy state and button runs: the "Computing…" mark, and one click, one run.
//
// `Busy` shows the mark and disables the controls under a scope while a run or a long view works;
// `on_run` runs a button's body in its area, and drops or refuses a click made during a run.
// A part of the panel kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/kit/panel/output.hpp>
#include <quib/kit/panel/shell.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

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

// One click, one run. A click in the page reaches the kernel as a message, which waits in the
// kernel's queue while an earlier run goes on and is handled when that run is over and its button
// enabled again: the button's own disabled state cannot stop a click made before the page heard of
// it (a double click, a click while the kernel is busy). The page stamps each message with its own
// clock when the click is made, so the kit tells when a click was made on the kernel's clock: the
// stamp plus the smallest gap seen between a stamp of that page and its handling (the clocks'
// offset plus the quickest delivery: never less than the offset, so that a doubtful click runs).
// A click made before the last run ended was made during it: on the same button it is the same
// press again, dropped; on another button it is refused with a notice, as the state it was pressed
// on has changed since. The smallest gap overstates the offset when the page's first messages were
// slow to arrive (a busy machine), which makes a click look later than it was; a click of the page
// that pressed the last run's button is also made during that run when its stamp lies within the
// run's length after that press's stamp, on the page's own clock: the page cannot have shown the
// button on again sooner. Both estimates fail when the first press's message was slower to arrive
// than the rest of the run took: a kernel with subshells hands each message to the widget's own
// routing as it arrives, on a thread of its own, while the main shell may still be busy with a
// run, so the kit notes there when each click message of a run button arrived. A click whose
// message arrived before the last run ended was made during it, whatever the stamps say.
inline const char *kPressedDuringRun =
    "This button was pressed while another run was going on: press it again to run it now.";

struct Runs {
  py::dict gaps;  // page session -> smallest handling time minus stamp seen (each page its own clock)
  double last_end = -std::numeric_limits<double>::infinity();  // kernel time the last run ended
  std::uintptr_t last_button = 0;                          // the button of the last run (its identity)
  py::object last_session;                                 // the page whose click started the last run
  double last_stamp = std::numeric_limits<double>::quiet_NaN();  // that click's stamp (page clock)
  double last_length = 0;                                  // how long the last run took (kernel clock)
  bool running = false;
};
inline Runs &runs() {
  static Runs *r = new Runs();  // never destroyed: it holds a Python dict at exit
  return *r;
}

inline double kernel_time() { return py::module_::import("time").attr("time")().cast<double>(); }

// A click being handled: when it was made on the kernel's clock (`made`), its stamp on the page's
// clock and the page it came from; `made` and `stamp` are NaN for a click that comes from code (a
// cell's `button.click()`, a test) rather than from a message of the page.
struct Click {
  double made = std::numeric_limits<double>::quiet_NaN();
  double stamp = std::numeric_limits<double>::quiet_NaN();
  py::object session;
  py::object comm_id;  // the widget the message is for
  double arrived = std::numeric_limits<double>::quiet_NaN();  // kernel time its message arrived
};

inline Click click_made_at() {
  const Click none;
  try {
    py::object modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("IPython")) return none;
    py::object shell = modules["IPython"].attr("get_ipython")();
    py::object kernel = shell.is_none() ? py::object(py::none()) : py::getattr(shell, "kernel", py::none());
    if (kernel.is_none() || !py::hasattr(kernel, "get_parent")) return none;
    py::object parent = py::dict(kernel.attr("get_parent")("shell"));
    py::object header = parent.attr("get")("header", py::dict());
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
    py::object content = parent.attr("get")("content", py::dict());
    py::object comm_id = py::isinstance<py::dict>(content) ? content.attr("get")("comm_id") : py::none();
    return Click{stamp + gap, stamp, session, comm_id};
  } catch (py::error_already_set &) {
    return none;
  }
}

// Whether a click of the page was made while the last run went on (see above).
inline bool made_during_last_run(const Click &click, const Runs &r) {
  if (click.made != click.made) return false;  // a click from code runs
  if (click.made < r.last_end || click.arrived < r.last_end) return true;
  return r.last_stamp == r.last_stamp && r.last_session && click.session.equal(r.last_session) &&
         click.stamp < r.last_stamp + r.last_length;
}

// The kernel times at which the click messages of `button` arrived and are not handled yet,
// oldest first: noted as each arrives, on the thread that routes the kernel's messages (none
// where the kernel routes no message through its widgets). The button's messages stay on the
// main shell, so they are handled in that order.
using Arrivals = std::shared_ptr<std::deque<double>>;

inline bool is_click_message(py::handle data) {
  if (!py::isinstance<py::dict>(data)) return false;
  py::dict d = py::reinterpret_borrow<py::dict>(data);
  if (!d.contains("method") || !str_eq(d["method"], "custom") || !d.contains("content")) return false;
  py::object content = d["content"];
  return py::isinstance<py::dict>(content) && str_eq(py::dict(content).attr("get")("event", ""), "click");
}

inline Arrivals note_click_arrivals(py::handle button) {
  auto arrivals = std::make_shared<std::deque<double>>();
  keep_on_main_shell(button);
  py::object comm = py::getattr(button, "comm", py::none());
  if (comm.is_none()) return arrivals;
  py::setattr(comm, "_reply_subshell_for", py::cpp_function([arrivals](py::object data, py::object) -> py::object {
    // an exception here would make the kernel drop the message: the click is then only not noted
    try {
      if (is_click_message(data)) arrivals->push_back(kernel_time());
    } catch (py::error_already_set &) {
    }
    return py::none();  // the main shell
  }));
  return arrivals;
}

// The click being handled, with when its message arrived when that was noted.
inline Click click_of(py::handle button, const Arrivals &arrivals) {
  Click click = click_made_at();
  if (click.made != click.made || arrivals->empty()) return click;
  py::object comm = py::getattr(button, "comm", py::none());
  if (comm.is_none() || !click.comm_id.equal(py::getattr(comm, "comm_id", py::none()))) return click;
  click.arrived = arrivals->front();
  arrivals->pop_front();
  return click;
}

// Runs `body` on every click of `button`, inside `area`: the button and the controls under
// `scope` are disabled and the "Computing…" mark shows for the run, everything is restored after
// it, and an exception shows in the area as a readable notice. A click made during a run (this
// button's or another's) does not run: see kPressedDuringRun.
template <class Body>
void on_run(py::object button, py::object area, Body &&body, py::object scope = py::none()) {
  auto f = std::make_shared<std::function<void()>>(std::forward<Body>(body));
  Arrivals arrivals = note_click_arrivals(button);
  button.attr("on_click")(py::cpp_function([button, area, scope, f, arrivals](py::object) {
    MainShell keep;
    Runs &r = runs();
    Click click = click_of(button, arrivals);  // also while running: each message is handled once
    if (r.running) return;
    if (made_during_last_run(click, r)) {
      if (r.last_button == reinterpret_cast<std::uintptr_t>(button.ptr())) return;
      return within(area, [&] { say(kPressedDuringRun, "warn"); });
    }
    r.running = true;
    r.last_button = reinterpret_cast<std::uintptr_t>(button.ptr());
    r.last_session = click.session;
    r.last_stamp = click.stamp;
    r.last_length = 0;
    // The run's end is taken before `busy` turns the button on again, whatever the body does: a
    // click the page makes once it shows the button on is then always after it.
    struct Ended {
      Runs &r;
      double start = kernel_time();
      ~Ended() {
        try {
          r.last_end = kernel_time();
          r.last_length = r.last_end - start;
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

}  // namespace quib::panel
