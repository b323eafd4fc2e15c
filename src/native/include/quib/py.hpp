// Small helpers shared by the deliverables: the module's own names, looked up when code runs,
// imports done at load time, and the conversions that recur at the Python boundary. The array
// types and the array checks (darray, larray, checked_array ...) live in quib/arrays.hpp, which
// this header includes.
//
// Layers: kernels < boundaries < kits. These helpers serve every layer above the kernels; the
// kernels themselves never see a Python type.
#pragma once

#include <quib/arrays.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quib {
namespace py = pybind11;
using namespace pybind11::literals;

// The module being loaded. A module binds its documented names (np, pd, plt ...) as
// attributes at import; code looks them up on the module at call time, as Python code
// would, so that a test can patch them. Each extension has its own copy of this handle.
inline py::handle &module_handle() {
  static py::handle m;
  return m;
}

inline void set_module(py::module_ &m) { module_handle() = m; }

// A module-level name, looked up now.
inline py::object G(const char *name) { return module_handle().attr(name); }

// `import <module> as <alias>` at load time.
inline void import_as(py::module_ &m, const char *alias, const char *module) {
  m.attr(alias) = py::module_::import(module);
}

// `from <module> import <name> [as <alias>]` at load time.
inline void import_from(py::module_ &m, const char *module, const char *name,
                        const char *alias = nullptr) {
  m.attr(alias ? alias : name) = py::module_::import(module).attr(name);
}

// Raise an exception of a Python class (QuibError, QuibInfo ...) with one message.
[[noreturn]] inline void raise(py::handle type, py::handle message) {
  py::set_error(type, message);
  throw py::error_already_set();
}

[[noreturn]] inline void raise(py::handle type, const std::string &message) { raise(type, py::str(message)); }

// Raise the module's own exception class bound under `name` (e.g. "QuibError").
[[noreturn]] inline void raise(const char *name, const std::string &message) { raise(G(name), message); }

inline py::object builtins(const char *name) {
  return py::module_::import("builtins").attr(name);
}

inline bool is_none(py::handle h) { return h.is_none(); }

// None as an object, for defaults and results.
inline py::object none() { return py::none(); }

inline bool py_eq(py::handle a, py::handle b) {
  return PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ) == 1;
}

inline bool str_eq(py::handle a, const char *s) {
  return py::isinstance<py::str>(a) && a.cast<std::string>() == s;
}

// `table[key] = value` on a pandas frame or series held here, through its bound __setitem__ as
// Python code makes the call. Assigned straight from C++ (`table[key] = value`), the table has one
// reference fewer than in Python (no interpreter stack holds it), and pandas takes it for a
// temporary: a chained assignment, warned about on every call.
inline void set_item(py::handle table, py::handle key, py::handle value) {
  table.attr("__setitem__")(key, value);
}

// A feature column as contiguous floats, or a TypeError: a column of text or objects that numpy
// cannot read as numbers never reaches a kernel.
inline darray as_double(py::handle h) { return checked_array<darray>(h, "A slicing column must hold numbers."); }

// Fancy indexing `a[idx]` through Python, for any indexable.
inline py::object take(py::handle a, py::handle idx) { return a[idx]; }

// `a[:, j]` of a 2-D array.
inline py::object column(py::handle a, py::handle j) {
  return a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}
inline py::object column(py::handle a, long j) { return column(a, py::int_(j)); }

// Elementwise comparisons of arrays, through Python (C++ operators on py::object give a bool).
inline py::object ge(py::handle a, py::handle b) { return a.attr("__ge__")(b); }
inline py::object lt(py::handle a, py::handle b) { return a.attr("__lt__")(b); }

// A Python list of the given items (C strings, numbers, Python objects), in order: option lists,
// column names, index labels, call arguments.
template <class... T>
py::list listed(T &&...items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

// The module's numpy, for modules that import it as "np".
inline py::object np() { return G("np"); }

// A Python list of str from C++ strings.
inline py::list str_list(const std::vector<std::string> &items) {
  py::list out;
  for (const auto &s : items) out.append(py::str(s));
  return out;
}

// The default feature names of a table with `ncols` columns, "X0", "X1", ..., as a numpy array of str.
inline py::object default_names(py::ssize_t ncols) {
  py::list names;
  for (py::ssize_t j = 0; j < ncols; ++j) names.append(py::str("X" + std::to_string(j)));
  return py::module_::import("numpy").attr("array")(names);
}

}  // namespace quib
