// quib._native binding of the piecewise-constant lookups.
#include <quib/lookup_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Reads piecewise-constant functions of one or two matrix columns by locating each row's cell
// among the inner edges.
void bind_lookup(py::module_ &m) {
  // Two inner edges make three cells, so values needs one entry more than edges. With edges [1,
  // 2], x = 1 falls in cell 1 when right holds and in cell 0 otherwise.
  m.def("step_lookup_1d", &quib::lookup::lookup_1d, "X"_a, "col"_a, "edges"_a, "values"_a, "right"_a = true,
        "values[np.searchsorted(edges, X[:, col], side='right' if right else 'left')]: the value of each "
        "row's cell, edges being the inner cell edges.");
  m.def("step_lookup_2d", &quib::lookup::lookup_2d, "X"_a, "col0"_a, "edges0"_a, "col1"_a, "edges1"_a, "values"_a,
        "right"_a = true, "values[i0, i1] with i0 and i1 the cells of X[:, col0] and X[:, col1] on their edges.");
}

quib::RegisterBinder reg(&bind_lookup);
}  // namespace
