// The Python boundary of the overfit kernels: arrays in, arrays out, lengths and positions
// checked here so that a kernel never reads past what it is given. Shared by
// quib.diagnoser.overfit and the test bindings of quib._native.
#pragma once

#include <quib/kernels/common.hpp>
#include <quib/kernels/overfit.hpp>
#include <quib/py.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quib::overfit_arrays {
namespace py = pybind11;
namespace k = quib::kernels::overfit;
using quib::kernels::View;

inline View<double> view(const darray &a) { return {a.data(), static_cast<std::size_t>(a.size())}; }
inline View<std::int64_t> view(const larray &a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

// A one-dimensional float64 column: a strided view of the caller's array when it already holds
// float64 values, a converted copy otherwise. `keep` holds the memory the view reads.
struct ColumnArg {
  py::array keep;
  k::Column col;
  py::ssize_t size() const { return static_cast<py::ssize_t>(col.size); }
};

inline ColumnArg column_arg(py::handle values, const char *what) {
  using strided = py::array_t<double, py::array::forcecast>;
  strided a = strided::ensure(values);
  if (!a) throw py::error_already_set();
  if (a.ndim() == 2 && a.shape(1) == 1) a = strided::ensure(a.attr("reshape")(-1));
  if (a.ndim() != 1) throw std::invalid_argument(std::string(what) + " must be one-dimensional.");
  if (a.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0) a = darray::ensure(a);
  ColumnArg c;
  c.col = {a.data(), static_cast<std::size_t>(a.shape(0)), a.strides(0) / static_cast<py::ssize_t>(sizeof(double))};
  c.keep = a;
  return c;
}

// One-dimensional contiguous float64 copy (or the array itself when it is one already).
inline darray flat_double(py::handle values, const char *what) {
  darray a = darray::ensure(values);
  if (!a) throw py::error_already_set();
  if (a.ndim() == 2 && a.shape(1) == 1) a = darray::ensure(a.attr("reshape")(-1));
  if (a.ndim() != 1) throw std::invalid_argument(std::string(what) + " must be one-dimensional.");
  return a;
}

inline larray flat_int(py::handle values, const char *what) {
  larray a = larray::ensure(values);
  if (!a) throw py::error_already_set();
  if (a.ndim() != 1) throw std::invalid_argument(std::string(what) + " must be one-dimensional.");
  return a;
}

inline void same_length(py::ssize_t a, py::ssize_t b, const char *what) {
  if (a != b) throw std::invalid_argument(std::string(what) + " differ in length.");
}

inline larray to_array(const std::vector<std::int64_t> &rows) {
  larray out(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), out.mutable_data());
  return out;
}

inline k::Summary summarize(const ColumnArg &values, std::size_t cap) {
  py::gil_scoped_release release;
  return k::summarize(values.col, cap);
}

// Edges must be increasing and at least two, so that every bin has a lower and upper edge.
inline void check_edges(const darray &edges) {
  if (edges.size() < 2) throw std::invalid_argument("Bin edges need at least two values.");
  const double *e = edges.data();
  for (py::ssize_t i = 1; i < edges.size(); ++i) {
    if (!(e[i - 1] <= e[i])) throw std::invalid_argument("Bin edges must be increasing.");
  }
}

// Bin of every value (-1 outside); `clamped` gives the np.digitize placement over inner edges.
inline larray assign_bins(const ColumnArg &values, const darray &edges, bool closed_top, bool clamped) {
  check_edges(edges);
  larray out(values.size());
  std::int64_t *dst = out.mutable_data();
  {
    py::gil_scoped_release release;
    if (clamped) {
      k::assign_bins_clamped(values.col, view(edges), dst);
    } else {
      k::assign_bins(values.col, view(edges), closed_top, dst);
    }
  }
  return out;
}

// Per-bin counts, and the sums of the scores and weights that are given (either may be null).
inline k::BinSums bin_sums(const larray &bins, std::size_t nbins, const darray *scores, const darray *weights) {
  if (scores) same_length(bins.size(), scores->size(), "Bins and scores");
  if (weights) same_length(bins.size(), weights->size(), "Bins and weights");
  py::gil_scoped_release release;
  return k::bin_sums(view(bins), nbins, scores ? scores->data() : nullptr, weights ? weights->data() : nullptr);
}

struct Groups {
  std::vector<std::int64_t> order;
  std::vector<std::int64_t> offsets;
  // The rows of bin j, ascending.
  larray rows(std::size_t j) const {
    larray out(offsets[j + 1] - offsets[j]);
    std::copy(order.begin() + offsets[j], order.begin() + offsets[j + 1], out.mutable_data());
    return out;
  }
};

inline Groups group_rows(const larray &bins, std::size_t nbins) {
  Groups g;
  py::gil_scoped_release release;
  k::group_rows(view(bins), nbins, g.order, g.offsets);
  return g;
}

inline larray rows_in_bins(const larray &bins, std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> rows;
  {
    py::gil_scoped_release release;
    rows = k::rows_in_bins(view(bins), first, last);
  }
  return to_array(rows);
}

inline larray interval_rows(const ColumnArg &first, k::Interval a, const ColumnArg *second, k::Interval b) {
  if (second) same_length(first.size(), second->size(), "The two slice features");
  std::vector<std::int64_t> rows;
  {
    py::gil_scoped_release release;
    rows = k::interval_rows(first.col, a, second ? &second->col : nullptr, b);
  }
  return to_array(rows);
}

// matrix[rows] for a C-contiguous array of plain values (rows along the first axis), with the
// row positions checked (negative ones counted from the end, as numpy does). Anything else,
// object arrays included, goes through numpy.
inline py::object take_rows(py::handle matrix, py::handle rows) {
  py::array a = py::array::ensure(matrix);
  py::object np = py::module_::import("numpy");
  // One-dimensional arrays are gathered by numpy as fast as by hand.
  if (!a || a.ndim() < 2 || !(a.flags() & py::array::c_style) || a.dtype().kind() == 'O' ||
      py::isinstance<py::array>(rows) == false) {
    return np.attr("take")(matrix, rows, "axis"_a = 0);
  }
  py::array picks = py::array::ensure(rows);
  if (picks.ndim() != 1 || (picks.dtype().kind() != 'i' && picks.dtype().kind() != 'u')) {
    return np.attr("take")(matrix, rows, "axis"_a = 0);
  }
  larray idx = larray::ensure(picks);
  const py::ssize_t n = a.shape(0);
  const std::int64_t *given = idx.data();
  bool negative = false;
  for (py::ssize_t i = 0; i < idx.size(); ++i) {
    if (given[i] < -n || given[i] >= n) throw py::index_error("A row position lies outside the feature matrix.");
    negative |= given[i] < 0;
  }
  if (negative) {
    // Positions counted from the end, as numpy counts them.
    larray wrapped(idx.size());
    std::int64_t *dst = wrapped.mutable_data();
    for (py::ssize_t i = 0; i < idx.size(); ++i) dst[i] = given[i] < 0 ? given[i] + n : given[i];
    idx = wrapped;
  }
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  shape[0] = idx.size();
  py::array out(a.dtype(), shape);
  std::size_t row_bytes = static_cast<std::size_t>(a.itemsize());
  for (py::ssize_t d = 1; d < a.ndim(); ++d) row_bytes *= static_cast<std::size_t>(a.shape(d));
  const char *from = static_cast<const char *>(a.data());
  char *to = static_cast<char *>(out.mutable_data());
  {
    py::gil_scoped_release release;
    std::size_t bytes = row_bytes * static_cast<std::size_t>(idx.size());
    k::take_rows(from, row_bytes, view(idx), to, quib::kernels::worker_count(bytes, std::size_t(1) << 20));
  }
  return out;
}

}  // namespace quib::overfit_arrays
