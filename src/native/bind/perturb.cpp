// quib._native.add_to_columns: adds drawn noise to listed columns of a matrix, in place.
#include <quib/kernels/perturb.hpp>
#include <quib/py.hpp>
#include <quib/registry.hpp>

#include <string>
#include <unordered_set>

namespace {
namespace py = pybind11;

void add_to_columns(py::array x, quib::larray cols, quib::darray noise) {
  if (!py::isinstance<py::array_t<double>>(x) || x.ndim() != 2 || !(x.flags() & py::array::c_style) ||
      !x.writeable()) {
    throw py::type_error("x must be a writeable, C-contiguous two-dimensional float64 array.");
  }
  const auto rows = static_cast<std::size_t>(x.shape(0)), width = static_cast<std::size_t>(x.shape(1));
  if (cols.ndim() != 1) throw py::value_error("cols must be one-dimensional.");
  const auto k = static_cast<std::size_t>(cols.size());
  if (noise.ndim() != 2 || static_cast<std::size_t>(noise.shape(0)) != rows ||
      static_cast<std::size_t>(noise.shape(1)) != k) {
    throw py::value_error("noise must have one row per row of x and one column per listed column.");
  }
  std::vector<std::int64_t> at(cols.data(), cols.data() + k);
  std::unordered_set<std::int64_t> seen;
  for (auto &c : at) {
    if (c < 0) c += static_cast<std::int64_t>(width);
    if (c < 0 || c >= static_cast<std::int64_t>(width)) throw py::index_error("A listed column lies outside x.");
    if (!seen.insert(c).second) throw py::value_error("A column is listed twice.");
  }
  double *data = static_cast<double *>(x.mutable_data());
  py::gil_scoped_release release;
  quib::kernels::add_to_columns(data, rows, width, at.data(), k, noise.data());
}

void bind_perturb(py::module_ &m) {
  m.def("add_to_columns", &add_to_columns, py::arg("x"), py::arg("cols"), py::arg("noise"),
        "x[:, cols] += noise, in place, row by row; x a C-contiguous float64 matrix, cols distinct.");
}

quib::RegisterBinder reg(&bind_perturb);
}  // namespace
