// quib._native bindings of the resilience kernels, for the tests that hold them to NumPy. Ratios
// are checked as the diagnoser checks them, raising ValueError.
#include <quib/args.hpp>
#include <quib/registry.hpp>
#include <quib/resilience_py.hpp>

namespace {
namespace py = pybind11;

double ratio_of(py::handle ratio) { return quib::args::worst_ratio(ratio, "ratio", py::handle(PyExc_ValueError)); }

void bind_resilience(py::module_ &m) {
  m.def("abs_residual", &quib::resilience::abs_residual, py::arg("y"), py::arg("pred"),
        "|y - pred| of two equally long arrays, flattened.");
  m.def(
      "worst_rows", [](py::handle w, py::handle ratio) { return quib::resilience::worst_rows(w, ratio_of(ratio)); },
      py::arg("worstness"), py::arg("ratio"),
      "The worst int(n * ratio) positions, worst first: np.argsort(w, kind='stable')[::-1][:k].");
  m.def(
      "worst_rows_in_strata",
      [](py::handle key, py::handle w, py::handle ratio, std::int64_t bins) {
        return quib::resilience::worst_rows_in_strata(key, w, ratio_of(ratio), bins);
      },
      py::arg("key"), py::arg("worstness"), py::arg("ratio"), py::arg("bins"),
      "The worst positions within the strata of an immutable feature.");
}

quib::RegisterBinder reg(&bind_resilience);
}  // namespace
