// quib._native binding of the per-row scores of the package's own additive metrics, for the tests.
#include <quib/registry.hpp>
#include <quib/rowscore_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Exposes three per-row and summary scoring kernels to Python by binding the C++ functions
// directly, with no wrapper in between.
void bind_rowscore(py::module_ &m) {
  m.def("own_row_scores", &quib::rowscore::own_row_scores, "func"_a, "y"_a, "pred"_a,
        "The per-row scores func(y, pred) of one of the package's own additive metrics, computed natively.");
  // Only positions has a default, so a Python caller may leave it out, and the kernel then
  // receives None itself, not an empty selection.
  m.def("regression_scores", &quib::rowscore::regression_scores, "y"_a, "pred"_a, "positions"_a = py::none(),
        "The MSE, MAE and R2 of y and pred at the row positions (every row when None), computed natively.");
  m.def("log_loss_rows", &quib::rowscore::log_loss_rows, "log"_a, "y"_a, "pred"_a,
        "The log loss of each row, computed natively with numpy's logarithm `log` (np.log).");
}

quib::RegisterBinder reg(&bind_rowscore);
}  // namespace
