// The Python boundary of the per-row score kernel (quib/kernels/rowscore.hpp): the per-row scores
// of the package's own additive metrics (squared and absolute error, matches), computed natively.
//
// Layers: kernels < boundaries (this header) < kits. Which function has a native per-row form is
// read from the function itself through the native metric table (quib/metric_table.hpp); the
// arrays are checked here, then the kernel runs without the GIL. The region searches (through
// quib/rowset.hpp) and the segment desk include it; bind/rowscore.cpp exposes own_row_scores on
// quib._native for the tests. Imports no Python module.
#pragma once

#include <quib/arrays.hpp>
#include <quib/kernels/rowscore.hpp>
#include <quib/metric_table.hpp>
#include <quib/pooled.hpp>

#include <cstdint>
#include <optional>

namespace quib::rowscore {
namespace py = pybind11;
using kernels::RowScore;

// The native per-row score of a scoring function that is one of the package's own additive
// metrics: their per-row forms (`averaged` false) or their averaged forms. Any other function, a
// user's metric among them, has none: its caller calls it.
inline std::optional<RowScore> own_row_score(py::handle func, bool averaged) {
  const metrics::NativeMetric *m = metrics::of_function(func, averaged);
  if (!m) return std::nullopt;
  return m->row;
}

// Per-row scores of y and pred at `positions` (every row when null; checked against the rows
// already), computed natively; nothing when y and pred are not one-dimensional numeric arrays of
// `rows` values each, where the metric's function gives its own answer (an error among them).
// `kept` scores are an object's attribute; the others are working arrays of a fit (see
// pooled_array).
inline std::optional<darray> native_row_scores(RowScore kind, py::handle y, py::handle pred, py::ssize_t rows,
                                               const larray *positions, bool kept) {
  auto numeric = [&](py::handle a) {
    if (!py::isinstance<py::array>(a)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(a);
    const char k = arr.dtype().kind();
    return arr.ndim() == 1 && arr.shape(0) == rows && (k == 'b' || k == 'i' || k == 'u' || k == 'f');
  };
  if (!numeric(y) || !numeric(pred)) return std::nullopt;
  darray yv = array_arg<darray>(y, "The target"), pv = array_arg<darray>(pred, "The predictions");
  const std::size_t count = positions ? std::size_t(positions->size()) : std::size_t(rows);
  darray out = kept ? darray(static_cast<py::ssize_t>(count)) : darray(pooled_array<double>(static_cast<py::ssize_t>(count)));
  const std::int64_t *p = positions ? positions->data() : nullptr;
  const double *yd = yv.data(), *pd = pv.data();
  double *dst = out.mutable_data();
  {
    py::gil_scoped_release release;
    kernels::row_scores(kind, yd, pd, p, count, dst);
  }
  return out;
}

// func(y, pred) for one of the package's own per-row metrics (quib._native.own_row_scores):
// ValueError for any other function, and for y and pred that are not one-dimensional numeric
// arrays of one length.
inline darray own_row_scores(py::handle func, py::handle y, py::handle pred) {
  auto kind = own_row_score(func, false);
  if (!kind) throw py::value_error("Not one of the package's own per-row metrics.");
  auto out = native_row_scores(*kind, y, pred, py::len(y), nullptr, true);
  if (!out) throw py::value_error("y and pred must be one-dimensional numeric arrays of one length.");
  return *out;
}

}  // namespace quib::rowscore
