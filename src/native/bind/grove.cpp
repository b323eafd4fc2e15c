// quib._native binding of the k-means tree kernels.
#include <quib/grove_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Routes rows down a fitted tree and measures reconstruction error, by column or as T-squared per
// row.
void bind_grove(py::module_ &m) {
  // The comparison is strict, so a row with s(x) exactly 0 goes right. The result is a node
  // position counted from the root, not a running leaf number.
  m.def("grove_leaf_positions", &quib::grove::leaf_positions, "x"_a, "is_leaf"_a, "left"_a, "right"_a, "coef"_a,
        "intercept"_a, "Position (0 = root) of the leaf each row reaches; s(x) < 0 goes left.");
  m.def("grove_column_mse", &quib::grove::column_mse, "a"_a, "b"_a, "Column-wise mean squared difference.");
  m.def("grove_residual_t2", &quib::grove::residual_t2, "e"_a, "mean"_a, "components"_a, "variance"_a,
        "Hotelling T-squared of residual rows, zero variances floored.");
}

quib::RegisterBinder reg(&bind_grove);
}  // namespace
