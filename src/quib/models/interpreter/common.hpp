// Part of quib.models.interpreter (included by interpreter.cpp only, like every header here):
// what both interpreter families share. Every get_ operation hands back a TestDataResult so that
// the static plot_ partner can draw it without the interpreter; the model's arrays are handled
// column by column, since effects and trees both read and fill one feature's column at a time.
#pragma once

#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {

namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::np;

// The wording of Python's own argument-type error, for the arguments that the system documents
// as typed (feature names, figure sizes): pybind11 would otherwise accept any object.
const char *kArgType = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
const char *kNotFitted = "This {} instance is not fitted yet. Call 'fit' with appropriate arguments before using this estimator.";

// An unfitted model has nothing to interpret: scikit-learn's not-fitted error, read from the
// attribute the interpreter needs first, rather than that attribute's own error.
void check_fitted(py::handle estimator, const char *attribute) {
  if (py::hasattr(estimator, attribute)) return;
  py::object name = py::type::of(estimator).attr("__name__");
  quib::raise(G("NotFittedError"), py::str(kNotFitted).format(name));
}

const char *kOneSample = "{} explains one sample: X must hold one row, not {}.";

// The local views explain one sample: a table of several rows is refused by name rather than read
// past its first row.
void check_one_sample(py::handle X, const char *operation) {
  py::object rows = np().attr("asarray")(X);
  py::ssize_t n = py::len(rows.attr("shape")) == 0 ? 0 : py::int_(rows.attr("shape")[py::int_(0)]).cast<py::ssize_t>();
  if (py::len(rows.attr("shape")) != 2 || n != 1) quib::raise("QuibError", py::str(kOneSample).format(operation, n));
}

const char *kRows = "X must be a two-dimensional table of numbers, one column per feature ({} columns); got {}.";
const char *kTarget = "y must hold one number per row of X ({} rows); got {}.";

// The rows an interpreter reads, as an array of floats: a data frame's columns are read by the
// model's feature names (a text column is refused by name), and anything that is not a table of
// numbers with one column per feature is refused naming X, before any column is indexed.
py::object table_of(py::handle self, py::object X) {
  py::object names = py::getattr(self, "feature_names_", py::none());
  if (py::hasattr(X, "columns")) X = quib::load(quib::link::checks::fitted_columns)(X, names, false);
  py::object rows;
  try {
    rows = np().attr("asarray")(X, "dtype"_a = "float64");
  } catch (py::error_already_set &) {
    quib::raise("QuibError", py::str(kRows).format(names.is_none() ? py::object(py::str("?")) : py::object(py::int_(py::len(names))),
                                                   py::repr(py::type::of(X).attr("__name__"))));
  }
  py::tuple shape(rows.attr("shape"));
  bool wrong = shape.size() != 2 || (!names.is_none() && shape[1].cast<py::ssize_t>() != py::len(names));
  if (wrong) {
    quib::raise("QuibError", py::str(kRows).format(names.is_none() ? py::object(py::str("?")) : py::object(py::int_(py::len(names))),
                                                   py::str("shape ") + py::str(shape)));
  }
  return rows;
}

// The target beside those rows: one number per row, or None where it is not `required`.
py::object target_of(py::object y, py::object rows, bool required = false) {
  if (y.is_none() && required) quib::raise("QuibError", quib::args::missing("y"));
  if (y.is_none()) return y;
  py::ssize_t n = py::tuple(rows.attr("shape"))[0].cast<py::ssize_t>();
  py::object values;
  try {
    values = np().attr("ravel")(np().attr("asarray")(y, "dtype"_a = "float64"));
  } catch (py::error_already_set &) {
    quib::raise("QuibError", py::str(kTarget).format(n, py::repr(y)));
  }
  if (py::len(values) != static_cast<size_t>(n)) quib::raise("QuibError", py::str(kTarget).format(n, py::repr(y)));
  return values;
}

py::object result(const char *key, const py::dict &value) {
  return G("TestDataResult")("key"_a = key, "value"_a = value);
}


// The data a plot draws: the `value` dictionary of a result the interpreter returned. Anything
// else is refused by name rather than with an attribute error from inside the plot.
py::object value_of(py::handle interpret_result) {
  py::object value = py::hasattr(interpret_result, "value") ? interpret_result.attr("value") : py::object(py::none());
  if (!py::isinstance<py::dict>(value)) {
    quib::raise(G("QuibError"), py::str(quib::messages::NOT_A_RESULT).attr("__mod__")(py::make_tuple(interpret_result)));
  }
  return value;
}

// The drawing arguments every plot_ operation shares, refused by name before anything is drawn:
// a figure size of two positive numbers (None: matplotlib's own) and a scaler that can be called.
void check_drawing(py::handle figsize, py::handle scaler = py::none()) {
  quib::args::check(quib::args::size(), figsize, "figsize");
  if (!scaler.is_none() && !PyCallable_Check(scaler.ptr())) {
    quib::raise(G("QuibError"), py::str(quib::messages::NOT_A_SCALER).attr("__mod__")(py::make_tuple(scaler)));
  }
}

// How many bars a ranking shows, the largest last: a count (0, or one above their number, shows
// them all); a negative count selects nothing meaningful.
long shown_count(py::handle max_show) {
  quib::args::check(quib::args::int_at_least(0), max_show, "max_show", true);
  return py::int_(py::reinterpret_borrow<py::object>(max_show)).cast<long>();
}

void check_type(py::handle value, const char *name, py::handle type, const char *type_name) {
  if (value.is_none() || Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject *>(type.ptr())) return;
  std::string got = py::str(py::type::handle_of(value).attr("__name__"));
  throw py::type_error(py::str(kArgType).attr("__mod__")(py::make_tuple(name, type_name, got)).cast<std::string>());
}

// a[:, j] = v.
void set_column(py::handle a, py::handle j, py::handle v) {
  a.attr("__setitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), j), v);
}

void set_column(py::handle a, long j, py::handle v) { set_column(a, py::int_(j), v); }

py::object rows_of(py::object X) { return py::int_(py::tuple(X.attr("shape"))[0]); }

void normalise_into(py::object self, const char *attr, py::object v, py::object length) {
  py::object s = np().attr("sum")(v);
  self.attr(attr) = py::float_(s).cast<double>() == 0.0 ? np().attr("zeros")(length) : v / s;
}

py::tuple default_figsize() { return py::make_tuple(8, 6); }

}  // namespace
