// The Python boundary of the row gathering kernel: a[idx] for a C-contiguous table of plain
// values, copied without the GIL; anything else is indexed by numpy itself.
#pragma once

#include <quib/kernels/rows.hpp>
#include <quib/py.hpp>

#include <string>
#include <vector>

namespace quib::rows {
namespace py = pybind11;

// a[idx] along the first axis: the same rows, dtype and trailing shape as numpy's indexing.
// Tables of several columns are gathered here; a single column numpy gathers as fast itself.
inline py::object take(py::handle a_in, py::handle idx_in) {
  if (!py::isinstance<py::array>(a_in) || !py::isinstance<py::array>(idx_in)) return a_in[idx_in];
  py::array a = py::reinterpret_borrow<py::array>(a_in);
  py::array idx = py::reinterpret_borrow<py::array>(idx_in);
  const char kind = idx.dtype().kind();
  const bool plain = a.ndim() >= 2 && (a.flags() & py::array::c_style) && !a.dtype().attr("hasobject").cast<bool>();
  if (!plain || idx.ndim() != 1 || (kind != 'i' && kind != 'u')) return a_in[idx_in];
  larray positions = larray::ensure(idx);
  if (!positions) throw py::error_already_set();
  const py::ssize_t n = a.shape(0);
  const std::int64_t *p = positions.data();
  const py::ssize_t count = positions.size();
  std::vector<std::int64_t> resolved;
  for (py::ssize_t r = 0; r < count; ++r) {
    std::int64_t i = p[r];
    if (i < -n || i >= n) {
      throw py::index_error("index " + std::to_string(i) + " is out of bounds for axis 0 with size " +
                            std::to_string(n));
    }
    if (i < 0 && resolved.empty()) resolved.assign(p, p + count);
    if (i < 0) resolved[std::size_t(r)] = i + n;
  }
  if (!resolved.empty()) p = resolved.data();
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  shape[0] = count;
  py::array out(a.dtype(), shape);
  const std::size_t row_bytes = std::size_t(a.itemsize()) * std::size_t(a.ndim() > 1 ? a.size() / std::max<py::ssize_t>(n, 1) : 1);
  {
    py::gil_scoped_release release;
    kernels::take_rows(static_cast<const unsigned char *>(a.data()), std::size_t(n), row_bytes, p,
                       std::size_t(count), static_cast<unsigned char *>(out.mutable_data()));
  }
  return out;
}

}  // namespace quib::rows
