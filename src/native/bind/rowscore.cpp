// quib._native binding of the per-row scores of the package's own additive metrics.
#include <quib/registry.hpp>
#include <quib/rowset_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

py::object own_row_scores(py::handle func, py::handle y, py::handle pred) {
  auto kind = quib::rowset::own_row_score(func, false);
  if (!kind) throw py::value_error("Not one of the package's own per-row metrics.");
  auto out = quib::rowset::native_row_scores(*kind, y, pred, py::len(y), nullptr, true);
  if (!out) throw py::value_error("y and pred must be one-dimensional numeric arrays of one length.");
  return *out;
}

void bind_rowscore(py::module_ &m) {
  m.def("own_row_scores", &own_row_scores, "func"_a, "y"_a, "pred"_a,
        "The per-row scores func(y, pred) of one of the package's own additive metrics, computed natively.");
}

quib::RegisterBinder reg(&bind_rowscore);
}  // namespace
