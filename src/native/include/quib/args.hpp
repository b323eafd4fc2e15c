// Arguments that several classes share, checked in one place with one message each, so that
// every diagnoser (and every later module taking the same argument) refuses bad values alike.
#pragma once

#include <quib/py.hpp>

#include <cmath>

namespace quib::args {
namespace py = pybind11;

// ---------------------------------------------------------------- region searches
// (bins, threshold, slice features, min_samples)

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

}  // namespace quib::args
