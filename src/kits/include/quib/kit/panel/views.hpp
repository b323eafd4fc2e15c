// The panel kit, views and bindings: views bound to their controls, side effects, held changes.
//
// `bind_output` binds a view to its controls as ipywidgets' interactive_output does (a long view
// behind the busy mark); `watch` runs side effects of controls on other controls; a `Batch` holds
// the views until a callback has set every control it changes. A part of the panel kit:
// <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/kit/panel/output.hpp>
#include <quib/kit/panel/runs.hpp>
#include <quib/py.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// A keyword-to-control mapping for bind_output, in the order given (the order the callback's
// keywords are read in).
inline py::dict controls(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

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
// `scope`) while it runs, for a view that takes long. `put_back` names controls that go back to
// the values the area's result was drawn with when a run is refused (a sample index past the last
// row): the refusal shows beside the earlier result, and the controls say what that result shows.
struct View {
  bool busy = false;
  py::object scope = py::none();
  py::list put_back = py::list();
};

// After a refused run: each control of `which` takes its value in `drawn` again. `last` becomes
// those values first, so that the binding that was refused does not ask again (its area keeps the
// refusal beside the earlier result); another binding of the same controls runs only if it shows
// other values.
inline void put_back(py::dict controls, py::list which, py::dict drawn, py::object &last) {
  py::dict back = last.attr("copy")();
  for (auto item : controls) {
    if (which.contains(item.second)) back[item.first] = drawn[item.first];
  }
  last = back;
  for (auto item : controls) {
    if (which.contains(item.second)) item.second.attr("value") = drawn[item.first];
  }
}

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
  auto drawn = std::make_shared<py::object>();  // the values of the last run that was not refused
  auto run = [out, controls, cb, how, last, drawn]() {
    // Several changes held in a Batch, or a change another binding undid, can leave the values as
    // they were at the last run: nothing to request again.
    py::dict now = values_of(controls);
    if (*last && py_eq(*last, now)) return;
    *last = now;
    const unsigned long refused_before = refusals();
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
    if (refusals() == refused_before) {
      *drawn = now;
    } else if (*drawn && !how.put_back.empty()) {
      put_back(controls, how.put_back, py::dict(*drawn), *last);
    }
  };
  py::cpp_function observer([out, run](py::object) {
    MainShell keep;
    when_released(out, run);
  });
  keep_on_main_shell(out);
  for (auto item : controls) {
    keep_on_main_shell(item.second);
    item.second.attr("observe")(observer, "value");
  }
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
  py::cpp_function observer([key, run](py::object) {
    MainShell keep;
    when_released(key, run);
  });
  for (auto item : controls) {
    keep_on_main_shell(item.second);
    item.second.attr("observe")(observer, "value");
  }
  if (now) run();
}

// A data set's features offered by selectors of several panels: when a panel applies another
// choice of features (feature selection's CONFIRM), every selector over that data set offers the
// features then in use, keeping its choice where it is still offered, else taking its first
// (leading) choice, and its view runs once, with the new choice in place. The selectors are
// listed where every panel module finds them (quib.dashboard.component), each with its own way
// to change (made here, in the module of its panel, whose views a Batch holds).
inline void offer_features(py::handle selector, py::handle dataset, py::list leading) {
  py::cpp_function refresh([leading](py::object s, py::list features) {
    py::list options;
    for (py::handle c : leading) options.append(c);
    for (py::handle f : features) options.append(f);
    py::object value = s.attr("value");
    Batch batch;
    s.attr("options") = options;
    s.attr("value") = options.contains(value) ? value : py::object(options[0]);
  });
  load(link::dashboard::component::offer_features)(dataset, selector, refresh);
}

inline void features_changed(py::handle dataset) { load(link::dashboard::component::features_changed)(dataset); }

}  // namespace quib::panel
