// The Python boundary of the independence-test kernels: arrays are checked here (real float64
// or int64 values, C-contiguous, shapes, lengths, offsets) and handed to the kernels without
// copies; the kernels run without the GIL. quib._native binds these functions; the deliverables
// rcit and chi2 call them directly. Conversions of what users pass belong to the caller.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>  // float64_arg: one check and one message for float64 arrays
#include <quib/kernels/cit.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quib::cit {
namespace py = pybind11;
using quib::float64_arg;

inline std::size_t rows(const py::array &a) { return static_cast<std::size_t>(a.shape(0)); }
inline std::size_t cols(const py::array &a) { return static_cast<std::size_t>(a.shape(1)); }
inline const double *data(const py::array &a) { return static_cast<const double *>(a.data()); }

// The random Fourier features of several samples with the same rows, side by side: for each
// sample x (n x d) with projections w (m x d) and phases b (m), the n x m block
// sqrt(2) * cos(x w' + b); each block's columns standardized (divisor n - 1) when asked.
inline py::array_t<double> feature_maps(py::list xs, py::list ws, py::list bs, bool standardize) {
  const std::size_t parts = py::len(xs);
  if (parts == 0 || py::len(ws) != parts || py::len(bs) != parts)
    throw py::value_error("xs, ws and bs must hold the same number of samples, at least one.");
  std::vector<py::array> x(parts), w(parts), b(parts);
  std::size_t total = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    x[k] = float64_arg(xs[k], "x", 2);
    w[k] = float64_arg(ws[k], "w", 2);
    b[k] = float64_arg(bs[k], "b", 1);
    if (rows(x[k]) != rows(x[0])) throw py::value_error("Every sample must have the same number of rows.");
    if (cols(w[k]) != cols(x[k])) throw py::value_error("w must have one column per column of x.");
    if (static_cast<std::size_t>(b[k].size()) != rows(w[k])) throw py::value_error("b must hold one phase per row of w.");
    total += rows(w[k]);
  }
  const std::size_t n = rows(x[0]);
  py::array_t<double> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(total)});
  double *o = out.mutable_data();
  {
    quib::Unlocked release;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < parts; ++k) {
      const std::size_t m = rows(w[k]);
      kernels::fourier_features(data(x[k]), n, cols(x[k]), data(w[k]), data(b[k]), m, o + offset, total);
      offset += m;
    }
    if (standardize && total > 0) kernels::standardize_columns(o, n, total);
  }
  return out;
}

// The sample covariance (divisor n - 1) of the columns of f.
inline py::array_t<double> column_covariance(py::handle f_in) {
  const py::array f = float64_arg(f_in, "f", 2);
  const std::size_t p = cols(f);
  py::array_t<double> out({static_cast<py::ssize_t>(p), static_cast<py::ssize_t>(p)});
  double *o = out.mutable_data();
  {
    quib::Unlocked release;
    kernels::column_covariance(data(f), rows(f), p, o);
  }
  return out;
}

// (1/n) res' res for the products res[:, i*a + j] = rx[:, j] * ry[:, i] of the residual features
// rx = f[:, ox:ox+a] - cx - f[:, oz:oz+c] mx and ry = f[:, oy:oy+b] - cy - f[:, oz:oz+c] my.
inline py::array_t<double> residual_product_moments(py::handle f_in, std::size_t ox, std::size_t a, std::size_t oy,
                                                    std::size_t b, std::size_t oz, std::size_t c, py::handle cx_in,
                                                    py::handle cy_in, py::handle mx_in, py::handle my_in) {
  const py::array f = float64_arg(f_in, "f", 2);
  const py::array cx = float64_arg(cx_in, "cx", 1), cy = float64_arg(cy_in, "cy", 1);
  const py::array mx = float64_arg(mx_in, "mx", 2), my = float64_arg(my_in, "my", 2);
  const std::size_t p = cols(f);
  if (a == 0 || b == 0) throw py::value_error("a and b must be positive.");
  if (ox > p || a > p - ox || oy > p || b > p - oy || oz > p || c > p - oz)
    throw py::value_error("The column blocks must lie within the columns of f.");
  if (static_cast<std::size_t>(cx.size()) != a || static_cast<std::size_t>(cy.size()) != b)
    throw py::value_error("cx and cy must hold a and b values.");
  if (c > 0 && (rows(mx) != c || cols(mx) != a || rows(my) != c || cols(my) != b))
    throw py::value_error("mx must be c x a and my c x b.");
  const std::size_t q = a * b;
  py::array_t<double> out({static_cast<py::ssize_t>(q), static_cast<py::ssize_t>(q)});
  double *o = out.mutable_data();
  {
    quib::Unlocked release;
    kernels::residual_product_moments(data(f), rows(f), p, ox, a, oy, b, oz, c, data(cx), data(cy),
                                      c > 0 ? data(mx) : nullptr, c > 0 ? data(my) : nullptr, o);
  }
  return out;
}

// (statistic, dof): the sums over the strata of each stratum's chi-square statistic and degrees
// of freedom, from int64 codes (negative: missing) below ns, nx and ny.
inline py::tuple stratified_chi2(py::handle s_in, py::handle x_in, py::handle y_in, std::int64_t ns, std::int64_t nx,
                                 std::int64_t ny) {
  using iarray = py::array_t<std::int64_t, py::array::c_style>;
  auto codes = [](py::handle h, const char *name) {
    iarray a = iarray::ensure(h);
    if (!a || !py::isinstance<iarray>(h) || a.ndim() != 1)
      throw py::type_error(std::string(name) + " must be a one-dimensional, C-contiguous int64 array.");
    return a;
  };
  const iarray s = codes(s_in, "s"), x = codes(x_in, "x"), y = codes(y_in, "y");
  if (s.size() != x.size() || y.size() != x.size()) throw py::value_error("s, x and y must have the same length.");
  if (ns < 0 || nx < 0 || ny < 0) throw py::value_error("ns, nx and ny must not be negative.");
  auto below = [](const iarray &a, std::int64_t limit, const char *name) {
    const std::int64_t *v = a.data();
    for (py::ssize_t i = 0; i < a.size(); ++i)
      if (v[i] >= limit) throw py::value_error(std::string(name) + " holds a code beyond its number of categories.");
  };
  below(s, ns, "s");
  below(x, nx, "x");
  below(y, ny, "y");
  kernels::StratifiedChi2 r;
  {
    quib::Unlocked release;
    r = kernels::stratified_chi2(s.data(), x.data(), y.data(), static_cast<std::size_t>(x.size()),
                                 static_cast<std::size_t>(ns), static_cast<std::size_t>(nx),
                                 static_cast<std::size_t>(ny));
  }
  return py::make_tuple(r.statistic, r.dof);
}

}  // namespace quib::cit
