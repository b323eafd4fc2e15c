// The panel kit, the kernel's shells: a panel's widgets keep their messages on the main shell.
//
// A notebook page may send a widget's messages to a subshell of the kernel, a thread of its own
// (the kernel routes a widget's messages to the shell that last wrote to it). A panel's callback
// could then run while another one runs on the main shell, or while a cell runs; and the
// notebook's inline backend, which draws and closes every open figure after each message it is
// handed, could draw a chart that another thread is still making (a broken picture) or close it
// under it. The panels' runs are built for one message at a time, in order: their widgets are
// kept on the main shell, as in a kernel without subshells. Widgets the panel does not own (the
// user's own) keep the kernel's rule. A part of the panel kit: <quib/kit/panel.hpp> includes it.
#pragma once

#include <quib/py.hpp>

#include <pybind11/pybind11.h>

#include <memory>

namespace quib::panel {
namespace py = pybind11;

// The live widgets by model id, or None without ipywidgets' registry.
inline py::object widget_registry() {
  try {
    return py::module_::import("ipywidgets.widgets.widget").attr("_instances");
  } catch (py::error_already_set &) {
    return py::none();
  }
}

// Keeps the messages of `widget` on the kernel's main shell; nothing for a kernel that has no
// subshells (it never asks).
inline void keep_on_main_shell(py::handle widget) {
  py::object comm = py::getattr(widget, "comm", py::none());
  if (comm.is_none() || py::hasattr(comm, "_qb_main_shell")) return;
  py::setattr(comm, "_reply_subshell_for", py::cpp_function([](py::object, py::object) { return py::none(); }));
  py::setattr(comm, "_qb_main_shell", py::bool_(true));
}

// The widgets made while a MainShell lives are kept on the main shell when it ends: a panel's
// callbacks hold one, as they make the pages and controls they show.
class MainShell {
 public:
  MainShell() : registry_(widget_registry()) {
    if (!registry_.is_none()) before_ = py::set(registry_);
  }
  ~MainShell() {
    try {
      if (registry_.is_none()) return;
      for (auto item : py::dict(registry_)) {
        if (!before_.contains(item.first)) keep_on_main_shell(item.second);
      }
    } catch (py::error_already_set &) {  // a widget closed meanwhile: it sends nothing more
    }
  }
  MainShell(const MainShell &) = delete;
  MainShell &operator=(const MainShell &) = delete;

 private:
  py::object registry_;
  py::set before_;
};

// A panel being built in a cell: the widgets the cell makes from here on are kept on the main
// shell once it has run (the kernel's hook after each cell). One claim a cell, whatever the number
// of panels it builds.
inline void claim_cell_widgets() {
  try {
    py::object modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("IPython")) return;
    py::object shell = modules["IPython"].attr("get_ipython")();
    if (shell.is_none() || !py::hasattr(shell, "events")) return;
    static bool pending = false;
    if (pending) return;
    auto claim = std::make_shared<MainShell>();
    auto hook = std::make_shared<py::object>();
    *hook = py::cpp_function([claim, hook, shell](py::args) mutable {
      // after the cell: a message handled meanwhile on a subshell runs the same hook on its thread
      py::object threading = py::module_::import("threading");
      if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
      pending = false;
      claim.reset();  // its end keeps the cell's new widgets on the main shell
      try {
        shell.attr("events").attr("unregister")("post_execute", *hook);
      } catch (py::error_already_set &) {
      }
      *hook = py::none();  // the hook held itself only until it ran
    });
    shell.attr("events").attr("register")("post_execute", *hook);
    pending = true;
  } catch (py::error_already_set &) {  // no notebook: no subshells either
  }
}

}  // namespace quib::panel
