// Python boundary of the resilience kernels (quib/kernels/resilience.hpp): the worst rows of a
// test. Checks and converts the arrays, then runs the kernels without the GIL. Included by
// quib.diagnoser.resilience; bind/resilience.cpp exposes it on quib._native for the tests. It
// imports no Python module: arrays are read through their own methods, and bad input raises
// ValueError or TypeError (the diagnoser checks its arguments first, with its own messages).
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp).
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/resilience.hpp>
#include <quib/py.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quib::resilience {

inline kernels::View<double> view(const darray &a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

// The rank of every value among the distinct values, as np.unique's inverse counts them: every
// NaN (or NaT) together is one value, after all the others.
inline darray distinct_ranks(const py::array &a) {
  const auto n = static_cast<std::size_t>(a.size());
  darray out(static_cast<py::ssize_t>(n));
  if (n == 0) return out;
  const char *unordered = "The values cannot be ordered element by element.";
  larray order = checked_array<larray>(a.attr("argsort")("kind"_a = "stable"), unordered);
  py::object sorted = a.attr("take")(order);
  py::object head = sorted[py::slice(py::none(), py::int_(-1), py::none())];
  py::object tail = sorted[py::slice(py::int_(1), py::none(), py::none())];
  barray same = checked_array<barray>(tail.attr("__eq__")(head), unordered);
  barray missing = checked_array<barray>(sorted.attr("__ne__")(sorted), unordered);  // x != x: NaN and NaT
  if (static_cast<std::size_t>(same.size()) != n - 1 || static_cast<std::size_t>(missing.size()) != n ||
      static_cast<std::size_t>(order.size()) != n) {
    throw py::type_error(unordered);
  }
  const std::int64_t *o = order.data();
  const bool *eq = same.data(), *nan = missing.data();
  double *r = out.mutable_data();
  double rank = 0;
  r[o[0]] = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (!eq[i - 1] && !(nan[i - 1] && nan[i])) rank += 1;
    r[o[i]] = rank;
  }
  return out;
}

// A one-dimensional float64 array with the order and the equalities of `values`. Floats and
// small integers convert exactly; anything else (large integers, text, objects) is replaced by
// its rank among the distinct values, which keeps both.
inline darray order_key(py::handle values, const char *what) {
  py::array a = array_arg<py::array>(values, what);
  if (a.ndim() != 1) {
    throw py::value_error(std::string(what) + " must be a one-dimensional array, one value per test row.");
  }
  if (static_cast<std::size_t>(a.size()) > kernels::kMaxRows) {
    throw py::value_error(std::string(what) + " has too many rows: at most 4294967295 are supported.");
  }
  const char kind = a.dtype().kind();
  bool exact = (kind == 'f' && a.dtype().itemsize() <= 8) || kind == 'b';
  if (kind == 'i' || kind == 'u') {
    const double limit = 9007199254740992.0;  // 2**53: every integer up to it is a double
    exact = a.size() == 0 ||
            (a.attr("min")().cast<double>() >= -limit && a.attr("max")().cast<double>() <= limit);
  }
  if (!exact) return distinct_ranks(a);
  return array_arg<darray>(a, what);
}

// |y - pred| of two equally long arrays, flattened. The kernel runs where NumPy would compute in
// float64; other dtypes keep NumPy's own arithmetic.
inline py::object abs_residual(py::handle y, py::handle pred) {
  py::object a = array_arg<py::array>(y, "The targets").attr("ravel")();
  py::object b = array_arg<py::array>(pred, "The predictions").attr("ravel")();
  const std::size_t n = py::len(a);
  same_length(py::ssize_t(n), py::ssize_t(py::len(b)), "The targets and the predictions");
  // The type NumPy computes a - b in, from two empty slices.
  py::slice none_of(py::int_(0), py::int_(0), py::none());
  py::object kind = py::object(a[none_of]).attr("__sub__")(b[none_of]).attr("dtype");
  if (!kind.equal(py::dtype::of<double>())) return a.attr("__sub__")(b).attr("__abs__")();
  darray da = array_arg<darray>(a, "The targets"), db = array_arg<darray>(b, "The predictions");
  darray out(static_cast<py::ssize_t>(n));
  {
    quib::Unlocked release;
    kernels::abs_residual(view(da), view(db), out.mutable_data());
  }
  return std::move(out);
}

// A ratio the kernels can take: finite and not negative (callers check theirs with their own
// message first; see quib::args::worst_ratio).
inline double kernel_ratio(double ratio) {
  if (!std::isfinite(ratio) || ratio < 0) throw py::value_error("The ratio must be finite and not negative.");
  return ratio;
}

// The worst int(n * ratio) positions, worst first.
inline larray worst_rows(py::handle worstness, double ratio) {
  darray w = order_key(worstness, "The worstness");
  const double r = kernel_ratio(ratio);
  const std::size_t k = kernels::worst_count(static_cast<std::size_t>(w.size()), r);
  larray out(static_cast<py::ssize_t>(k));
  {
    quib::Unlocked release;
    kernels::worst_first(view(w), k, out.mutable_data());
  }
  return out;
}

// The worst positions within the strata of an immutable feature's column (`bins` equal-count
// slices, or one stratum per value when there are fewer), as a list of ints.
inline py::list worst_rows_in_strata(py::handle key, py::handle worstness, double ratio, std::int64_t bins) {
  darray w = order_key(worstness, "The worstness");
  darray k = order_key(key, "The immutable feature's column");
  if (k.size() != w.size()) {
    throw py::value_error("The immutable feature's column has " + std::to_string(k.size()) +
                          " rows and the worstness " + std::to_string(w.size()) + ".");
  }
  const double r = kernel_ratio(ratio);
  std::vector<std::int64_t> rows;
  {
    quib::Unlocked release;
    rows = kernels::worst_in_strata(view(k), view(w), r, bins);
  }
  py::list out;
  for (std::int64_t i : rows) out.append(py::int_(i));
  return out;
}

}  // namespace quib::resilience
