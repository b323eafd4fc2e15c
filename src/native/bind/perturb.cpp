// quib._native.add_to_columns: the perturbation kernel, for the tests.
#include <quib/perturb_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;

// Adds noise directly to the caller's matrix, so a copy must be kept if the unperturbed values are
// needed again.
void bind_perturb(py::module_ &m) {
  m.def("add_to_columns", &quib::perturb::add_to_columns, py::arg("x"), py::arg("cols"), py::arg("noise"),
        "x[:, cols] += noise, in place, row by row; x a C-contiguous float64 matrix, cols distinct.");
}

quib::RegisterBinder reg(&bind_perturb);
}  // namespace
