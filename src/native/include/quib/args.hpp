// Arguments that several classes share, checked in one place with one message each, so that
// every diagnoser (and every later module taking the same argument) refuses bad values alike.
#pragma once

#include <quib/py.hpp>

#include <cmath>

namespace quib::args {
namespace py = pybind11;

// ---------------------------------------------------------------- region searches
// (bins, threshold, slice features, min_samples)
//
// Checked where a search starts (its fit, or the inner pass a caller runs by hand); the
// constructors store the values unchanged, so that a refused value is reported by the call that
// would use it and leaves the previous fit in place.

inline const char *kBins = "bins must be a positive integer.";
inline const char *kThreshold = "threshold must be a finite real number.";
inline const char *kMinSamples = "min_samples must be a positive number.";
inline const char *kSliceFeatures = "Region searches slice one or two features: give their names in slice_features.";
inline const char *kUnknownSliceFeature = "Slice feature {!r} is not among the feature names.";

// A Python int or numpy integer, not a bool.
inline bool integral(py::handle v) {
  if (py::isinstance<py::bool_>(v)) return false;
  if (py::isinstance<py::int_>(v)) return true;
  py::object number = py::module_::import("numbers").attr("Integral");
  return py::isinstance(v, number) && !py::isinstance(v, py::module_::import("numpy").attr("bool_"));
}

// A real number (int, float or their numpy kinds), not a bool and not NaN.
inline bool real(py::handle v) {
  if (py::isinstance<py::bool_>(v) || py::isinstance(v, py::module_::import("numpy").attr("bool_"))) return false;
  if (!py::isinstance(v, py::module_::import("numbers").attr("Real"))) return false;
  return !std::isnan(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
}

// The number of equal-width bins per slice feature.
inline long bins(py::handle v) {
  if (!integral(v)) quib::raise("QuibError", kBins);
  long n = py::int_(py::reinterpret_borrow<py::object>(v)).cast<long>();
  if (n < 1) quib::raise("QuibError", kBins);
  return n;
}

// The relative threshold factor: an infinite one would make every slice weak, or none.
inline void threshold(py::handle v) {
  if (!real(v) || !std::isfinite(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>())) {
    quib::raise("QuibError", kThreshold);
  }
}

// The least number of rows of a reported region.
inline double min_samples(py::handle v) {
  if (!real(v)) quib::raise("QuibError", kMinSamples);
  double n = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
  if (!(n > 0)) quib::raise("QuibError", kMinSamples);
  return n;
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

constexpr const char *kWorstRatio = "The worst-sample ratio must be a finite number of at least 0, not {!r}.";

// A worst-sample ratio as a double: a finite number of at least 0 (1 or more takes every row).
// Anything else raises `error` with kWorstRatio: a diagnoser passes its QuibError, a kernel
// boundary (which imports no Python module) passes ValueError.
inline double worst_ratio(py::handle ratio, py::handle error) {
  double r = std::nan("");
  try {
    r = ratio.cast<double>();
  } catch (const py::cast_error &) {
  }
  if (!std::isfinite(r) || r < 0) raise(error, py::str(kWorstRatio).format(ratio));
  return r;
}

// The same check with the module's own QuibError, for a diagnoser.
inline double worst_ratio(py::handle ratio) { return worst_ratio(ratio, G("QuibError")); }

constexpr const char *kWorstFraction = "The worst-sample ratio must be a number greater than 0 and at most 1, not {!r}.";

// The worst-sample ratio a view shows (alpha, worst_ratio): a number in (0, 1], not a bool. A
// number in that range that was not scored still selects nothing, an empty table.
inline double worst_fraction(py::handle ratio) {
  const double r = real(ratio) ? py::float_(py::reinterpret_borrow<py::object>(ratio)).cast<double>() : 0.0;
  if (!(r > 0 && r <= 1)) raise(G("QuibError"), py::str(kWorstFraction).format(ratio));
  return r;
}

// The default worst-sample ratios of alpha_list and resilience_alpha_list.
inline py::tuple default_worst_ratios() { return py::make_tuple(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9); }

// The ratios of a worst-sample list (alpha_list, resilience_alpha_list), each checked, with 1.0
// (every row) added: distinct and ascending, as sorted(set(ratios + [1.0])) gives them.
inline py::list worst_ratios(py::handle ratios) {
  py::list values;
  for (py::handle ratio : ratios) {
    worst_ratio(ratio);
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
