// Distance kernels for quib.diagnoser.utils. Arrays are checked here (float64, C-contiguous,
// shape) and handed to the kernels without copies; the kernels run without the GIL.
#include <quib/kernels/distance.hpp>
#include <quib/registry.hpp>

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

namespace {
namespace py = pybind11;
namespace k = quib::kernels;

void require_float64(const py::array &a, const char *name) {
  if (!a.dtype().is(py::dtype::of<double>()))
    throw py::type_error(std::string(name) + " must be a float64 array, got " + py::str(a.dtype()).cast<std::string>() +
                         ".");
  if (!(a.flags() & py::array::c_style)) throw py::value_error(std::string(name) + " must be C-contiguous.");
}

k::View<double> vector_view(const py::array &a, const char *name) {
  require_float64(a, name);
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional.");
  return {static_cast<const double *>(a.data()), static_cast<std::size_t>(a.shape(0))};
}

k::View<double> edges_view(const py::array &a) {
  k::View<double> e = vector_view(a, "edges");
  if (e.size < 2) throw py::value_error("edges must hold at least two values.");
  for (std::size_t i = 0; i < e.size; ++i)
    if (std::isnan(e[i]) || (i > 0 && e[i] < e[i - 1]))
      throw py::value_error("edges must be non-decreasing numbers.");
  return e;
}

py::array_t<double> sorted_values(const py::array &x) {
  const auto v = vector_view(x, "x");
  k::Block<double> s;
  {
    py::gil_scoped_release release;
    s = k::sorted_values(v);
  }
  return py::array_t<double>(static_cast<py::ssize_t>(s.size()), s.data());
}

py::tuple value_range(const py::array &x) {
  const auto v = vector_view(x, "x");
  k::ValueRange r;
  {
    py::gil_scoped_release release;
    r = k::value_range(v);
  }
  return py::make_tuple(r.min, r.max);
}

py::tuple ecdf_distances(const py::array &a, const py::array &b) {
  const auto va = vector_view(a, "a"), vb = vector_view(b, "b");
  k::EcdfDistances r;
  {
    py::gil_scoped_release release;
    r = k::ecdf_distances(va, vb);
  }
  return py::make_tuple(r.ks, r.wasserstein1, r.energy);
}

py::array_t<std::int64_t> bucket_counts(const py::array &x, const py::array &edges) {
  const auto vx = vector_view(x, "x");
  const auto ve = edges_view(edges);
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(ve.size - 1));
  std::int64_t *counts = out.mutable_data();
  {
    py::gil_scoped_release release;
    k::bucket_counts(vx, ve, counts);
  }
  return out;
}

py::tuple bucket_distances(const py::array &reference, const py::array &weak, const py::array &edges) {
  const auto vr = vector_view(reference, "reference"), vw = vector_view(weak, "weak");
  const auto ve = edges_view(edges);
  k::BucketDistances r;
  {
    py::gil_scoped_release release;
    r = k::bucket_distances(vr, vw, ve);
  }
  return py::make_tuple(r.psi, r.euclidean);
}

double energy_distance_rows(const py::array &x, const py::array &y) {
  require_float64(x, "x");
  require_float64(y, "y");
  if (x.ndim() != 2 || y.ndim() != 2) throw py::value_error("x and y must be two-dimensional.");
  if (x.shape(1) != y.shape(1)) throw py::value_error("x and y must have the same number of columns.");
  const auto *px = static_cast<const double *>(x.data()), *py_ = static_cast<const double *>(y.data());
  const auto n = static_cast<std::size_t>(x.shape(0)), m = static_cast<std::size_t>(y.shape(0));
  const auto cols = static_cast<std::size_t>(x.shape(1));
  py::gil_scoped_release release;
  return k::energy_distance_rows(px, n, py_, m, cols);
}

void bind_distance(py::module_ &m) {
  m.def("sorted_values", &sorted_values, py::arg("x"), "The values of x that are not NaN, ascending.");
  m.def("value_range", &value_range, py::arg("x"),
        "(min, max) of the values of x that are not NaN; NaN when there is none.");
  m.def("ecdf_distances", &ecdf_distances, py::arg("a"), py::arg("b"),
        "(KS statistic, 1-Wasserstein distance, energy distance) of two samples, NaN ignored; "
        "NaN when either is empty.");
  m.def("bucket_counts", &bucket_counts, py::arg("x"), py::arg("edges"),
        "Counts of x per bucket; outer edges open, inner edges belong to the bucket on their right; "
        "NaN not counted.");
  m.def("bucket_distances", &bucket_distances, py::arg("reference"), py::arg("weak"), py::arg("edges"),
        "(PSI, Euclidean) distance of the bucket proportions of two samples; NaN when either has no value.");
  m.def("energy_distance_rows", &energy_distance_rows, py::arg("x"), py::arg("y"),
        "Energy distance (V-statistic) of two sets of rows with the same number of columns.");
}

quib::RegisterBinder reg(&bind_distance);
}  // namespace
