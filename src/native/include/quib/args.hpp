// Arguments, checked by kind: each kind of argument (a positive integer, a fraction, a finite
// number, one of a list, names among the features ...) is checked by one function that writes one
// message, naming the argument as the caller typed it. Desks declare their arguments with these
// kinds (desk.hpp), the diagnosers check their settings with them, and the Python companions reach
// the same functions through quib.checks, so a value is refused with the same words everywhere.
#pragma once

#include <quib/py.hpp>

#include <climits>
#include <cmath>
#include <string>

namespace quib::args {
namespace py = pybind11;

// ---------------------------------------------------------------- kinds

// What an argument accepts. `least` is the smallest integer an IntAtLeast kind takes; `members`
// the values a OneOf kind allows, or the items a Names kind allows in its list.
struct Kind {
  enum Type { IntAtLeast, PositiveReal, FiniteReal, AtLeastZero, Fraction, OpenFraction, Flag, Size, OneOf, Names, Listing };
  Type type;
  long least = 0;
  py::object members = py::object();
  // The largest integer an IntAtLeast kind takes: a count far beyond any use (trees, rules) that
  // would run for hours or exhaust memory. LLONG_MAX leaves it unbounded.
  long long most = LLONG_MAX;
};

inline Kind positive_int() { return {Kind::IntAtLeast, 1}; }
inline Kind int_at_least(long least) { return {Kind::IntAtLeast, least}; }
inline Kind int_between(long least, long long most) { return {Kind::IntAtLeast, least, py::object(), most}; }
inline Kind positive_real() { return {Kind::PositiveReal}; }
inline Kind finite_real() { return {Kind::FiniteReal}; }
inline Kind at_least_zero() { return {Kind::AtLeastZero}; }
inline Kind fraction() { return {Kind::Fraction}; }
inline Kind open_fraction() { return {Kind::OpenFraction}; }
inline Kind flag() { return {Kind::Flag}; }
inline Kind size() { return {Kind::Size}; }
inline Kind one_of(py::object members) { return {Kind::OneOf, 0, std::move(members)}; }
inline Kind names(py::object members) { return {Kind::Names, 0, std::move(members)}; }
// A list of values (names, types, monotone features ...) whose items are checked elsewhere: a list,
// a tuple or a one-dimensional array, not a lone number or text.
inline Kind listing() { return {Kind::Listing}; }

// The kind's name as the companions and the declaration tests know it.
inline const char *kind_name(const Kind &k) {
  switch (k.type) {
    case Kind::IntAtLeast:
      if (k.most != LLONG_MAX) return "int_between";
      return k.least == 1 ? "positive_int" : "int_at_least";
    case Kind::PositiveReal: return "positive_real";
    case Kind::FiniteReal: return "finite_real";
    case Kind::AtLeastZero: return "at_least_zero";
    case Kind::Fraction: return "fraction";
    case Kind::OpenFraction: return "open_fraction";
    case Kind::Flag: return "flag";
    case Kind::Size: return "size";
    case Kind::OneOf: return "one_of";
    case Kind::Names: return "names";
    case Kind::Listing: return "listing";
  }
  return "";
}

// A Python int or numpy integer, not a bool.
inline bool integral(py::handle v) {
  if (py::isinstance<py::bool_>(v)) return false;
  if (py::isinstance<py::int_>(v)) return true;
  py::object number = py::module_::import("numbers").attr("Integral");
  return py::isinstance(v, number) && !py::isinstance(v, py::module_::import("numpy").attr("bool_"));
}

inline bool is_flag(py::handle v) {
  return py::isinstance<py::bool_>(v) || py::isinstance(v, py::module_::import("numpy").attr("bool_"));
}

// A real number (int, float or their numpy kinds), not a bool and not NaN.
inline bool real(py::handle v) {
  if (is_flag(v)) return false;
  if (!py::isinstance(v, py::module_::import("numbers").attr("Real"))) return false;
  return !std::isnan(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
}

inline double as_real(py::handle v) { return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>(); }

// Equality as a choice: True and 1 are different choices.
inline bool member(py::handle value, py::handle members) {
  const bool value_flag = is_flag(value);
  for (py::handle m : members) {
    if (value_flag != is_flag(m)) continue;
    int eq = PyObject_RichCompareBool(value.ptr(), m.ptr(), Py_EQ);
    if (eq < 0) {
      PyErr_Clear();
      continue;
    }
    if (eq == 1) return true;
  }
  return false;
}

inline std::string shown(py::handle v) { return py::repr(v).cast<std::string>(); }

inline std::string choices(py::handle members) {
  std::string out;
  for (py::handle m : members) {
    if (!out.empty()) out += ", ";
    out += shown(m);
  }
  return out;
}

// Whether a value of the kind is acceptable (None is the caller's affair: it passes unless the
// argument is required).
// The largest side of a figure, in inches: far beyond any screen or page, and well inside what the
// drawing backend can allocate.
inline constexpr double kFigureInchesMost = 100;

inline bool accepts(const Kind &k, py::handle v) {
  switch (k.type) {
    case Kind::IntAtLeast: {
      if (!integral(v)) return false;
      // Compared as Python integers: one beyond the C++ range (2**64) is refused, not a cast error.
      py::int_ value(py::reinterpret_borrow<py::object>(v));
      return value >= py::int_(k.least) && value <= py::int_(k.most);
    }
    case Kind::PositiveReal: return real(v) && as_real(v) > 0 && std::isfinite(as_real(v));
    case Kind::FiniteReal: return real(v) && std::isfinite(as_real(v));
    case Kind::AtLeastZero: return real(v) && std::isfinite(as_real(v)) && as_real(v) >= 0;
    case Kind::Fraction: return real(v) && as_real(v) > 0 && as_real(v) <= 1;
    case Kind::OpenFraction: return real(v) && as_real(v) > 0 && as_real(v) < 1;
    case Kind::Flag: return is_flag(v);
    case Kind::Size: {
      if (!py::isinstance<py::tuple>(v) || py::len(v) != 2) return false;
      for (py::handle side : v) {
        if (!real(side) || !(as_real(side) > 0) || !(as_real(side) <= kFigureInchesMost)) return false;
      }
      return true;
    }
    case Kind::OneOf: return member(v, k.members);
    case Kind::Listing: {
      if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) return true;
      if (py::isinstance<py::str>(v) || !py::hasattr(v, "ndim")) return false;
      return py::int_(v.attr("ndim")).cast<long>() == 1;
    }
    case Kind::Names: {
      if (!py::isinstance<py::list>(v) && !py::isinstance<py::tuple>(v)) return false;
      for (py::handle item : v) {
        if (!member(item, k.members)) return false;
      }
      return true;
    }
  }
  return false;
}

// The one message that refuses `v` for an argument of this kind named `name`.
inline std::string message(const Kind &k, py::handle v, const std::string &name) {
  const std::string got = shown(v);
  switch (k.type) {
    case Kind::IntAtLeast:
      if (k.most != LLONG_MAX) {
        return name + " must be an integer from " + std::to_string(k.least) + " to " + std::to_string(k.most) +
               ", not " + got + ".";
      }
      if (k.least == 1) return name + " must be a positive integer, not " + got + ".";
      return name + " must be an integer of at least " + std::to_string(k.least) + ", not " + got + ".";
    case Kind::PositiveReal: return name + " must be a positive number, not " + got + ".";
    case Kind::FiniteReal: return name + " must be a finite real number, not " + got + ".";
    case Kind::AtLeastZero: return name + " must be a finite number of at least 0, not " + got + ".";
    case Kind::Fraction: return name + " must be a number greater than 0 and at most 1, not " + got + ".";
    case Kind::OpenFraction: return name + " must be a number strictly between 0 and 1, not " + got + ".";
    case Kind::Flag: return name + " must be True or False, not " + got + ".";
    case Kind::Size:
      return name + " must be a tuple of two positive numbers (width, height) of at most " +
             std::to_string(int(kFigureInchesMost)) + " inches, not " + got + ".";
    case Kind::OneOf: return "Invalid " + name + ": " + got + ". Choose one of " + choices(k.members) + ".";
    case Kind::Listing: return name + " must be a list, not " + got + ".";
    case Kind::Names: {
      if (!py::isinstance<py::list>(v) && !py::isinstance<py::tuple>(v)) {
        return name + " must be a list of names among " + choices(k.members) + ", not " + got + ".";
      }
      for (py::handle item : v) {
        if (!member(item, k.members)) {
          return "Invalid item of " + name + ": " + shown(item) + ". Choose among " + choices(k.members) + ".";
        }
      }
      return "";
    }
  }
  return "";
}

// The message of a missing required argument.
inline std::string missing(const std::string &name) { return name + " is required."; }

// The refusal of `v` (empty when the kind accepts it). None is refused only when required.
inline std::string refusal(const Kind &k, py::handle v, const std::string &name, bool required = false) {
  if (v.is_none()) return required ? missing(name) : std::string();
  return accepts(k, v) ? std::string() : message(k, v, name);
}

// Checks `v` and raises the module's QuibError with the kind's message when it is refused.
inline void check(const Kind &k, py::handle v, const std::string &name, bool required = false) {
  std::string why = refusal(k, v, name, required);
  if (!why.empty()) quib::raise("QuibError", why);
}

// ---------------------------------------------------------------- region searches
// (bins, threshold, slice features, min_samples)
//
// Checked where a search starts (its fit, or the inner pass a caller runs by hand); the
// constructors store the values unchanged, so that a refused value is reported by the call that
// would use it and leaves the previous fit in place.

// A slicing request of no feature or of more than two.
inline const char *kSliceFeatures = "Only Support at most two slicing features.";
inline const char *kUnknownSliceFeature = "Slice feature {!r} is not among the feature names.";

// The number of equal-width bins per slice feature.
inline long bins(py::handle v) {
  check(positive_int(), v, "bins", true);
  return py::int_(py::reinterpret_borrow<py::object>(v)).cast<long>();
}

// The relative threshold factor: an infinite one would make every slice weak, or none.
inline void threshold(py::handle v) { check(finite_real(), v, "threshold", true); }

// The least number of rows of a reported region.
inline double min_samples(py::handle v) {
  check(positive_real(), v, "min_samples", true);
  return as_real(v);
}

// Column positions of the distinct slice features among the feature names, in order of first
// appearance: one or two of them.
inline py::list slice_positions(py::handle feature_names, py::handle slice_features) {
  if (feature_names.is_none() || slice_features.is_none() || py::isinstance<py::str>(slice_features)) {
    quib::raise("QuibError", kSliceFeatures);
  }
  py::list names(py::reinterpret_borrow<py::object>(feature_names));
  py::list found;
  for (py::handle feature : slice_features) {
    if (!names.contains(feature)) {
      quib::raise(quib::G("QuibError"), py::str(kUnknownSliceFeature).attr("format")(feature));
    }
    py::object position = names.attr("index")(feature);
    if (!found.contains(position)) found.append(position);
  }
  if (found.size() == 0 || found.size() > 2) quib::raise("QuibError", kSliceFeatures);
  return found;
}

// All the settings of a region search on a diagnoser (its bins only where it bins), checked
// before the diagnoser builds its searcher, so that a refused setting keeps the previous fit.
inline void region_search(py::handle diagnoser, bool binned) {
  if (binned) bins(diagnoser.attr("bins"));
  threshold(diagnoser.attr("threshold"));
  min_samples(diagnoser.attr("min_samples"));
  slice_positions(diagnoser.attr("feature_names"), diagnoser.attr("slice_features"));
}

// ---------------------------------------------------------------- worst fractions and ratios
// (alpha, worst_ratio, the items of alpha_list and resilience_alpha_list)

// A worst-sample ratio as a double: a finite number of at least 0 (1 or more takes every row).
// Anything else raises `error` with the kind's message: a diagnoser passes its QuibError, a
// kernel boundary (which imports no Python module) passes ValueError.
inline double worst_ratio(py::handle ratio, const std::string &name, py::handle error) {
  std::string why = refusal(at_least_zero(), ratio, name, true);
  if (!why.empty()) raise(error, why);
  return as_real(ratio);
}

// The same check with the module's own QuibError, for a diagnoser.
inline double worst_ratio(py::handle ratio, const std::string &name) { return worst_ratio(ratio, name, G("QuibError")); }

// The worst-sample ratio a view shows (alpha, worst_ratio): a number in (0, 1], not a bool. A
// number in that range that was not scored still selects nothing, an empty table.
inline double worst_fraction(py::handle ratio, const std::string &name) {
  check(fraction(), ratio, name, true);
  return as_real(ratio);
}

// The default worst-sample ratios of alpha_list and resilience_alpha_list.
inline py::tuple default_worst_ratios() { return py::make_tuple(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9); }

// The ratios of a worst-sample list (alpha_list, resilience_alpha_list), each checked, with 1.0
// (every row) added: distinct and ascending, as sorted(set(ratios + [1.0])) gives them.
inline py::list worst_ratios(py::handle ratios, const std::string &name) {
  py::list values;
  for (py::handle ratio : ratios) {
    worst_ratio(ratio, "Each item of " + name);
    values.append(ratio);
  }
  values.append(1.0);
  return builtins("sorted")(builtins("set")(values));
}

// ---------------------------------------------------------------- explainers' rows
// (the table an explainer is fitted on, its names and types, the one row it explains)

inline const char *kTable = "x must be a two-dimensional array: one row per sample, one column per feature.";
inline const char *kListLength = "There are {} {} for {} columns.";
inline const char *kRowLength = "The row holds {} values; the explainer was fitted on {} features.";

// The number of columns of a fitted table.
inline py::ssize_t table_columns(py::handle x) {
  py::object np = py::module_::import("numpy");
  if (py::int_(np.attr("ndim")(x)).cast<long>() != 2) quib::raise("QuibError", kTable);
  py::tuple shape = np.attr("shape")(x);
  return shape[1].cast<py::ssize_t>();
}

// One entry of `items` (what: "feature names", "feature types") per column.
inline void one_per_column(py::handle items, const char *what, py::ssize_t ncols) {
  py::ssize_t n = py::len(items);
  if (n != ncols) quib::raise("QuibError", py::str(kListLength).format(n, what, ncols));
}

// At least one entry of `items` per column: a longer list whose extra entries are never read.
inline void at_least_one_per_column(py::handle items, const char *what, py::ssize_t ncols) {
  py::ssize_t n = py::len(items);
  if (n < ncols) quib::raise("QuibError", py::str(kListLength).format(n, what, ncols));
}

// One value per feature in the row to explain.
inline void row_length(py::ssize_t nvalues, py::ssize_t nfeatures) {
  if (nvalues != nfeatures) quib::raise("QuibError", py::str(kRowLength).format(nvalues, nfeatures));
}

}  // namespace quib::args
