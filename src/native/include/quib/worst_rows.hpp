// Python boundary of the worst-row kernels (quib/kernels/resilience.hpp): checks and converts
// the arrays, then runs the kernels without the GIL. Shared by quib.diagnoser.resilience and by
// the private module quib._native, through which the tests reach the kernels.
#pragma once

#include <quib/kernels/resilience.hpp>
#include <quib/py.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quib::worst_rows {

inline py::object numpy() { return py::module_::import("numpy"); }

inline kernels::View<double> view(const darray &a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

// A one-dimensional float64 array with the order and the equalities of `values`. Floats and
// small integers convert exactly; anything else (large integers, text, objects) is replaced by
// its rank among the distinct values, which keeps both.
inline darray order_key(py::handle values, const char *what) {
  py::object np = numpy();
  py::object a = np.attr("asarray")(values);
  if (a.attr("ndim").cast<int>() != 1) {
    throw py::value_error(std::string(what) + " must be a one-dimensional array, one value per test row.");
  }
  py::object dtype = a.attr("dtype");
  const std::string kind = dtype.attr("kind").cast<std::string>();
  bool exact = (kind == "f" && dtype.attr("itemsize").cast<int>() <= 8) || kind == "b";
  if (kind == "i" || kind == "u") {
    const double limit = 9007199254740992.0;  // 2**53: every integer up to it is a double
    exact = py::len(a) == 0 ||
            (a.attr("min")().cast<double>() >= -limit && a.attr("max")().cast<double>() <= limit);
  }
  if (py::len(a) > kernels::kMaxRows) {
    throw py::value_error(std::string(what) + " has too many rows: at most 4294967295 are supported.");
  }
  if (!exact) a = py::tuple(np.attr("unique")(a, "return_inverse"_a = true))[1];
  return darray::ensure(np.attr("asarray")(a, "dtype"_a = "float64"));
}

// A worst-sample ratio: a finite number of at least 0 (1 or more takes every row).
inline double ratio_value(py::handle ratio) {
  double r = std::nan("");
  try {
    r = ratio.cast<double>();
  } catch (const py::cast_error &) {
  }
  if (!std::isfinite(r) || r < 0) {
    raise(py::module_::import("quib.exceptions").attr("QuibError"),
          py::str("The worst-sample ratio must be a finite number of at least 0, not {!r}.").attr("format")(ratio));
  }
  return r;
}

// |y - pred| of two equally long arrays, flattened. The kernel runs where NumPy would compute in
// float64; other dtypes keep NumPy's own arithmetic.
inline py::object abs_residual(py::handle y, py::handle pred) {
  py::object np = numpy();
  py::object a = np.attr("asarray")(y).attr("ravel")();
  py::object b = np.attr("asarray")(pred).attr("ravel")();
  const std::size_t n = py::len(a);
  if (py::len(b) != n) {
    throw py::value_error(py::str("The targets and the predictions differ in length: {} and {}.")
                              .attr("format")(n, py::len(b))
                              .cast<std::string>());
  }
  if (!py_eq(np.attr("result_type")(a, b), np.attr("dtype")("float64"))) return np.attr("abs")(a - b);
  darray da = darray::ensure(a), db = darray::ensure(b);
  darray out(static_cast<py::ssize_t>(n));
  {
    py::gil_scoped_release release;
    kernels::abs_residual(view(da), view(db), out.mutable_data());
  }
  return std::move(out);
}

// The worst int(n * ratio) positions, worst first.
inline larray worst_rows(py::handle worstness, py::handle ratio) {
  darray w = order_key(worstness, "The worstness");
  const double r = ratio_value(ratio);
  const std::size_t k = kernels::worst_count(static_cast<std::size_t>(w.size()), r);
  larray out(static_cast<py::ssize_t>(k));
  {
    py::gil_scoped_release release;
    kernels::worst_first(view(w), k, out.mutable_data());
  }
  return out;
}

// The worst positions within the strata of an immutable feature's column, as a list of ints.
inline py::list worst_rows_in_strata(py::handle key, py::handle worstness, py::handle ratio, py::handle bins) {
  darray w = order_key(worstness, "The worstness");
  darray k = order_key(key, "The immutable feature's column");
  if (k.size() != w.size()) {
    throw py::value_error(py::str("The immutable feature's column has {} rows and the worstness {}.")
                              .attr("format")(k.size(), w.size())
                              .cast<std::string>());
  }
  const double r = ratio_value(ratio);
  const auto count = py::module_::import("operator").attr("index")(bins).cast<std::int64_t>();
  std::vector<std::int64_t> rows;
  {
    py::gil_scoped_release release;
    rows = kernels::worst_in_strata(view(k), view(w), r, count);
  }
  py::list out;
  for (std::int64_t i : rows) out.append(py::int_(i));
  return out;
}

}  // namespace quib::worst_rows
