// The Python boundary of the distance kernels: arrays are checked here (real float64 values,
// C-contiguous, shape, lengths) and handed to the kernels without copies; the kernels run
// without the GIL and the results come back as Python numbers or numpy arrays. quib._native
// binds these functions; deliverables call them directly. Conversions of what users pass
// (lists, integers, strided views) belong to the caller, so that nothing is copied here.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp: float64_arg, checked_edges).
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/distance.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace quib::distance {
namespace py = pybind11;
using kernels::View;

inline View<double> view(const py::array &a) {
  return {static_cast<const double *>(a.data()), static_cast<std::size_t>(a.size())};
}

// Bucket edges as the kernels need them: float64, at least two, non-decreasing, no NaN.
inline darray bucket_edges(py::handle h) { return checked_edges(float64_arg(h, "edges", 1), "edges", 2); }

// The values of x that are not NaN, ascending.
inline py::array_t<double> sorted_values(py::handle x_in) {
  const py::array x = float64_arg(x_in, "x", 1);
  kernels::Block<double> s;
  {
    quib::Unlocked release;
    s = kernels::sorted_values(view(x));
  }
  return py::array_t<double>(static_cast<py::ssize_t>(s.size()), s.data());
}

// (min, max) of the values of x that are not NaN; both NaN when there is none.
inline py::tuple value_range(py::handle x_in) {
  const py::array x = float64_arg(x_in, "x", 1);
  kernels::ValueRange r;
  {
    quib::Unlocked release;
    r = kernels::value_range(view(x));
  }
  return py::make_tuple(r.min, r.max);
}

// (KS statistic, 1-Wasserstein distance, energy distance) of two samples.
inline py::tuple ecdf_distances(py::handle a_in, py::handle b_in) {
  const py::array a = float64_arg(a_in, "a", 1), b = float64_arg(b_in, "b", 1);
  kernels::EcdfDistances r;
  {
    quib::Unlocked release;
    r = kernels::ecdf_distances(view(a), view(b));
  }
  return py::make_tuple(r.ks, r.wasserstein1, r.energy);
}

// Counts of x per bucket of the edges.
inline py::array_t<std::int64_t> bucket_counts(py::handle x_in, py::handle edges_in) {
  const py::array x = float64_arg(x_in, "x", 1), edges = bucket_edges(edges_in);
  py::array_t<std::int64_t> out(edges.size() - 1);
  std::int64_t *counts = out.mutable_data();
  {
    quib::Unlocked release;
    kernels::bucket_counts(view(x), view(edges), counts);
  }
  return out;
}

// (PSI, Euclidean) distance of the bucket proportions of two samples.
inline py::tuple bucket_distances(py::handle reference_in, py::handle weak_in, py::handle edges_in) {
  const py::array reference = float64_arg(reference_in, "reference", 1), weak = float64_arg(weak_in, "weak", 1);
  const py::array edges = bucket_edges(edges_in);
  kernels::BucketDistances r;
  {
    quib::Unlocked release;
    r = kernels::bucket_distances(view(reference), view(weak), view(edges));
  }
  return py::make_tuple(r.psi, r.euclidean);
}

// (PSI, Euclidean, total variation) distance of the category proportions of two samples, a bucket
// per category.
inline py::tuple category_distances(py::handle reference_in, py::handle weak_in) {
  const py::array reference = float64_arg(reference_in, "reference", 1), weak = float64_arg(weak_in, "weak", 1);
  kernels::BucketDistances r;
  {
    quib::Unlocked release;
    r = kernels::category_distances(view(reference), view(weak));
  }
  return py::make_tuple(r.psi, r.euclidean, r.total_variation);
}

// The bucket edges of a reference, widened where the weak sample reaches beyond them.
inline py::array edges_beyond_reference(py::handle edges_in, py::handle weak_in) {
  const py::array edges = bucket_edges(edges_in);
  const py::array weak = float64_arg(weak_in, "weak", 1);
  std::vector<double> out;
  {
    quib::Unlocked release;
    out = kernels::edges_beyond_reference(view(edges), view(weak));
  }
  return py::array_t<double>(py::ssize_t(out.size()), out.data());
}

// Energy distance of two sets of rows with the same number of columns.
inline double energy_distance_rows(py::handle x_in, py::handle y_in) {
  const py::array x = float64_arg(x_in, "x", 2), y = float64_arg(y_in, "y", 2);
  if (x.shape(1) != y.shape(1)) throw py::value_error("x and y must have the same number of columns.");
  const auto n = static_cast<std::size_t>(x.shape(0)), m = static_cast<std::size_t>(y.shape(0));
  const auto cols = static_cast<std::size_t>(x.shape(1));
  quib::Unlocked release;
  return kernels::energy_distance_rows(view(x).data, n, view(y).data, m, cols);
}

}  // namespace quib::distance
