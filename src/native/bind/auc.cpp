// quib._native bindings of the AUC kernels, for the companion layer and the tests.
#include <quib/auc_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_auc(py::module_ &m) {
  m.def("bin_auc", &quib::auc::bin_auc, "y"_a, "score"_a, "bin_of"_a, "nbins"_a, "whole"_a = false,
        "Each bin's AUC as roc_auc_score gives it without weights, the rows sorted by ascending score"
        " (and, with whole, the AUC of all rows last); None where the labels are not 0 and 1 or a score"
        " is not finite.");
}

quib::RegisterBinder reg(&bind_auc);
}  // namespace
