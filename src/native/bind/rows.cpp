// quib._native binding of the row gathering kernel.
#include <quib/registry.hpp>
#include <quib/rows_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_rows(py::module_ &m) {
  m.def("take_rows", &quib::rows::take, "a"_a, "idx"_a,
        "a[idx] along the first axis (the same result as numpy's indexing), copied in parallel for"
        " C-contiguous tables of plain values.");
}

quib::RegisterBinder reg(&bind_rows);
}  // namespace
