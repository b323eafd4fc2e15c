// The Python boundary of the per-row score kernel (quib/kernels/rowscore.hpp): the per-row scores
// of the package's own additive metrics (squared and absolute error, matches, and the log loss
// with numpy's own logarithm), computed natively.
//
// Layers: kernels < boundaries (this header) < kits. Which function has a native per-row form is
// read from the function itself through the native metric table (quib/metric_table.hpp); the
// arrays are checked here, then the kernel runs without the GIL. The region searches (through
// quib/kit/rowset.hpp) and the segment desk include it; bind/rowscore.cpp exposes own_row_scores on
// quib._native for the tests. Imports no Python module.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/rowscore.hpp>
#include <quib/metric_table.hpp>
#include <quib/pooled.hpp>
#include <quib/rows_py.hpp>

// Only the ufunc object's layout and the type numbers are read: no numpy C function is called,
// so numpy's C interface is never imported here.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// already) by `score(y, pred, positions or null, count, out)`, a kernel run without the GIL;
// nothing when y and pred are not one-dimensional numeric arrays of `rows` values each, where
// the metric's function gives its own answer (an error among them). `kept` scores are an
// object's attribute; the others are working arrays of a fit (see pooled_array).
// y and pred as float64 when both are one-dimensional numeric arrays of `rows` values; else nothing.
inline std::optional<std::pair<darray, darray>> numeric_pair(py::handle y, py::handle pred, py::ssize_t rows) {
  auto numeric = [&](py::handle a) {
    if (!py::isinstance<py::array>(a)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(a);
    const char k = arr.dtype().kind();
    return arr.ndim() == 1 && arr.shape(0) == rows && (k == 'b' || k == 'i' || k == 'u' || k == 'f');
  };
  if (!numeric(y) || !numeric(pred)) return std::nullopt;
  return std::make_pair(array_arg<darray>(y, "The target"), array_arg<darray>(pred, "The predictions"));
}

template <class Score>
std::optional<darray> scored_rows(py::handle y, py::handle pred, py::ssize_t rows, const larray *positions, bool kept,
                                  Score &&score) {
  auto pair = numeric_pair(y, pred, rows);
  if (!pair) return std::nullopt;
  darray yv = pair->first, pv = pair->second;
  const std::size_t count = positions ? std::size_t(positions->size()) : std::size_t(rows);
  darray out = kept ? darray(static_cast<py::ssize_t>(count)) : darray(pooled_array<double>(static_cast<py::ssize_t>(count)));
  const std::int64_t *p = positions ? positions->data() : nullptr;
  const double *yd = yv.data(), *pd = pv.data();
  double *dst = out.mutable_data();
  {
    quib::Unlocked release;
    score(yd, pd, p, count, dst);
  }
  return out;
}

// Per-row scores of one of the kernel's row formulas, as scored_rows gives them.
inline std::optional<darray> native_row_scores(RowScore kind, py::handle y, py::handle pred, py::ssize_t rows,
                                               const larray *positions, bool kept) {
  return scored_rows(y, pred, rows, positions, kept,
                     [&](const double *yd, const double *pd, const std::int64_t *p, std::size_t count, double *dst) {
                       kernels::row_scores(kind, yd, pd, p, count, dst);
                     });
}

// Whether `func` is the package's own log loss (its averaged form when `averaged`, else its
// per-row form), whose rows native_log_loss_rows computes.
inline bool own_log_loss(py::handle func, bool averaged) {
  const metrics::NativeMetric *m = metrics::of_function(func, averaged);
  return m != nullptr && std::strcmp(m->name, "LogLoss") == 0;
}

// numpy's float64 loop of a one-input ufunc (np.log, handed in by the caller), read from its
// ufunc object through numpy's own C header (the loops by type, public since numpy 1.x), so that a
// kernel runs numpy's own code on threads, and the values are numpy's whatever the processor
// (numpy picks its loop by the processor's instructions, and its logarithm differs from the C
// library's in the last bit of a few values in a thousand). The loop is used only after it gave,
// on probe values, exactly what the ufunc gives when called: anything else (another object, a
// version whose loops differ) and there is none, and the caller calls numpy.
inline std::optional<kernels::FloatLoop> float64_loop(py::handle ufunc) {
  if (!ufunc || std::strcmp(Py_TYPE(ufunc.ptr())->tp_name, "numpy.ufunc") != 0) return std::nullopt;
  // Checked under the interpreter's lock; a patched or replaced function is checked anew.
  static PyObject *checked = nullptr;
  static std::optional<kernels::FloatLoop> found;
  if (checked == ufunc.ptr()) return found;
  const auto *u = reinterpret_cast<const PyUFuncObject *>(ufunc.ptr());
  std::optional<kernels::FloatLoop> loop;
  if (u->nin == 1 && u->nout == 1 && u->nargs == 2 && u->ntypes > 0 && u->ntypes < 256 && u->types && u->functions) {
    for (int t = 0; t < u->ntypes; ++t) {
      if (u->types[2 * t] == NPY_DOUBLE && u->types[2 * t + 1] == NPY_DOUBLE && u->functions[t]) {
        kernels::FloatLoop l;
        l.loop = reinterpret_cast<decltype(l.loop)>(u->functions[t]);
        l.data = u->data ? u->data[t] : nullptr;
        loop = l;
        break;
      }
    }
  }
  if (loop) {
    // Probes over (0, 1] and beyond, tiny and near one, where the last bits of logarithms differ.
    const std::size_t n = 4096;
    darray probe(static_cast<py::ssize_t>(n));
    double *v = probe.mutable_data();
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double u01 = double(state >> 11) * (1.0 / 9007199254740992.0);
      v[i] = i % 4 == 0 ? u01 * 1e-10 : i % 4 == 1 ? 1.0 - u01 * 1e-6 : i % 8 == 2 ? u01 * 100.0 : u01;
    }
    v[0] = 1e-15, v[1] = 1.0 - 1e-15, v[2] = 1.0;
    darray want = darray::ensure(py::reinterpret_borrow<py::object>(ufunc)(probe));
    std::vector<double> got(n);
    char *args[2] = {reinterpret_cast<char *>(v), reinterpret_cast<char *>(got.data())};
    const std::intptr_t count = std::intptr_t(n), steps[2] = {sizeof(double), sizeof(double)};
    loop->loop(args, &count, steps, loop->data);
    if (!want || want.size() != py::ssize_t(n) || std::memcmp(want.data(), got.data(), n * sizeof(double)) != 0) {
      loop.reset();
    }
  }
  checked = ufunc.ptr();
  found = loop;
  return loop;
}

// The log loss of each row of y and pred at `positions`, as native_row_scores, with `log`
// numpy's logarithm (np.log) and the clip of pred's own type: the values of the metric's per-row
// form bit for bit. Nothing
// where native_row_scores gives nothing, or where numpy's loop cannot be used.
inline std::optional<darray> native_log_loss_rows(py::handle log, py::handle y, py::handle pred, py::ssize_t rows,
                                                  const larray *positions, bool kept) {
  auto loop = float64_loop(log);
  if (!loop) return std::nullopt;
  const double eps = metrics::log_loss_eps(pred);
  return scored_rows(y, pred, rows, positions, kept,
                     [&](const double *yd, const double *pd, const std::int64_t *p, std::size_t count, double *dst) {
                       kernels::log_loss_rows(yd, pd, p, count, eps, *loop, dst);
                     });
}

// The scores of an unweighted regression (see kernels::regression_scores) of y and pred at the row
// `positions` (every row when None; bounded against the rows, IndexError as numpy's): what the
// package's own averaged MSE, MAE and R2 give on y[positions] and pred[positions], without
// gathering the rows. Nothing when y and pred are not one-dimensional numeric arrays of one length,
// where the metrics' functions give their own answer.
inline std::optional<kernels::RegressionScores> native_regression_scores(py::handle y, py::handle pred,
                                                                         py::handle positions) {
  if (!py::isinstance<py::array>(y)) return std::nullopt;
  py::array ya = py::reinterpret_borrow<py::array>(y);
  const py::ssize_t rows = ya.ndim() == 1 ? ya.shape(0) : -1;
  auto pair = numeric_pair(y, pred, rows);
  if (!pair) return std::nullopt;
  std::optional<larray> at;
  if (!positions.is_none()) at = rows::valid_positions(positions, rows);
  const double *yd = pair->first.data(), *pd = pair->second.data();
  const std::int64_t *p = at ? at->data() : nullptr;
  const std::size_t count = at ? std::size_t(at->size()) : std::size_t(rows);
  quib::Unlocked release;
  return kernels::regression_scores(yd, pd, p, count);
}

// The refusal of a pair that the native row scores cannot read.
inline constexpr const char *kNotRowPair = "y and pred must be one-dimensional numeric arrays of one length.";

// The MSE, MAE and R2 of y and pred at `positions` (quib._native.regression_scores): ValueError
// where they cannot be computed natively.
inline py::tuple regression_scores(py::handle y, py::handle pred, py::handle positions) {
  auto out = native_regression_scores(y, pred, positions);
  if (!out) throw py::value_error(kNotRowPair);
  return py::make_tuple(out->mse, out->mae, out->r2);
}

// func(y, pred) for one of the package's own per-row metrics (quib._native.own_row_scores):
// ValueError for any other function, and for y and pred that are not one-dimensional numeric
// arrays of one length.
inline darray own_row_scores(py::handle func, py::handle y, py::handle pred) {
  auto kind = own_row_score(func, false);
  if (!kind) throw py::value_error("Not one of the package's own per-row metrics.");
  auto out = native_row_scores(*kind, y, pred, py::len(y), nullptr, true);
  if (!out) throw py::value_error(kNotRowPair);
  return *out;
}

// The log loss rows of y and pred with numpy's logarithm `log` (quib._native.log_loss_rows):
// ValueError where they cannot be computed natively.
inline darray log_loss_rows(py::handle log, py::handle y, py::handle pred) {
  auto out = native_log_loss_rows(log, y, pred, py::len(y), nullptr, true);
  if (!out) throw py::value_error("y and pred must be one-dimensional numeric arrays of one length, log numpy's log.");
  return *out;
}

}  // namespace quib::rowscore
