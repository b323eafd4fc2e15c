// The Python boundary of the overfit kernels: positions checked here so that a kernel never
// reads past what it is given. Shared by quib.diagnoser.overfit and the test bindings of
// quib._native.
#pragma once

#include <quib/binning_py.hpp>
#include <quib/kernels/common.hpp>
#include <quib/kernels/overfit.hpp>
#include <quib/py.hpp>

#include <cstdint>
#include <vector>

namespace quib::overfit_arrays {
namespace py = pybind11;
namespace k = quib::kernels::overfit;

inline larray to_array(const std::vector<std::int64_t> &rows) {
  larray out(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), out.mutable_data());
  return out;
}

// Ascending positions of the rows whose bin (from binning's assign_bins) lies in [first, last).
inline larray rows_in_bins(py::handle bin_of, std::int64_t first, std::int64_t last) {
  larray bins = quib::binning::index_arg(bin_of, "bin_of");
  if (bins.ndim() != 1) throw py::value_error("bin_of must be one-dimensional.");
  std::vector<std::int64_t> rows;
  {
    py::gil_scoped_release release;
    rows = k::rows_in_bins(quib::binning::view(bins), first, last);
  }
  return to_array(rows);
}

// matrix[rows] along the first axis. A C-contiguous array of plain values with two or more
// dimensions is copied row by row natively, with the positions checked (negative ones counted
// from the end, as numpy counts them); anything else goes through np.take.
inline py::object take_rows(py::handle matrix, py::handle rows) {
  py::object np = py::module_::import("numpy");
  py::array a = py::array::ensure(matrix);
  py::array picks = py::array::ensure(rows);
  if (!a || !picks || a.ndim() < 2 || !(a.flags() & py::array::c_style) || a.dtype().kind() == 'O' ||
      picks.ndim() != 1 || (picks.dtype().kind() != 'i' && picks.dtype().kind() != 'u')) {
    PyErr_Clear();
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
    k::take_rows(from, row_bytes, quib::binning::view(idx), to,
                 quib::kernels::worker_count(bytes, std::size_t(1) << 20));
  }
  return out;
}

}  // namespace quib::overfit_arrays
