// quib._native binding of the tree Shapley kernels.
#include <quib/registry.hpp>
#include <quib/shapley_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Registers three tree Shapley functions that share one path: the forest arrives as a Python dict,
// forest_of turns it into the kernels' form together with x, and the kernel runs on the result.
// The conversion is repeated on each call, so no forest is kept between calls.
void bind_shapley(py::module_ &m) {
  m.def(
      "shapley_forest_output",
      [](py::handle x, const py::dict &forest) { return quib::shapley::forest_output(x, quib::shapley::forest_of(x, forest)); },
      "x"_a, "forest"_a, "Each output's sum of the leaves each row reaches: (rows, outputs).");
  m.def(
      "shapley_interventional_values",
      [](py::handle x, py::handle background, const py::dict &forest) {
        return quib::shapley::interventional_values(x, background, quib::shapley::forest_of(x, forest));
      },
      "x"_a, "background"_a, "forest"_a,
      "Interventional Shapley values of each row over the background rows: (rows, columns, outputs).");
  m.def(
      "shapley_probability_values",
      [](py::handle x, py::handle background, const py::dict &forest, py::handle offset, py::ssize_t explained) {
        // The softmax is not linear in the outputs, so these values cannot be had by combining the
        // per-output ones of shapley_interventional_values. With outputs plus offset of 0 and ln
        // 3, the second class has probability 3 / (1 + 3) = 0.75.
        return quib::shapley::probability_values(x, background, quib::shapley::forest_of(x, forest), offset,
                                                 explained);
      },
      "x"_a, "background"_a, "forest"_a, "offset"_a, "explained"_a,
      "Shapley values of one class's probability (the softmax of the outputs plus offset) of each row over the "
      "background rows: (rows, columns).");
}

quib::RegisterBinder reg(&bind_shapley);
}  // namespace
