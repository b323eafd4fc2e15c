// The worst-row kernels of the resilience test, for the tests that hold them to NumPy.
#include <quib/registry.hpp>
#include <quib/worst_rows.hpp>

namespace {
namespace py = pybind11;

void bind_resilience(py::module_ &m) {
  m.def("abs_residual", &quib::worst_rows::abs_residual, py::arg("y"), py::arg("pred"),
        "|y - pred| of two equally long arrays, flattened.");
  m.def("worst_rows", &quib::worst_rows::worst_rows, py::arg("worstness"), py::arg("ratio"),
        "The worst int(n * ratio) positions, worst first: np.argsort(w, kind='stable')[::-1][:k].");
  m.def("worst_rows_in_strata", &quib::worst_rows::worst_rows_in_strata, py::arg("key"), py::arg("worstness"),
        py::arg("ratio"), py::arg("bins"), "The worst positions within the strata of an immutable feature.");
}

quib::RegisterBinder reg(&bind_resilience);
}  // namespace
