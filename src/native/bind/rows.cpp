// quib._native binding of the row gathering kernel.
#include <quib/registry.hpp>
#include <quib/rows_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_rows(py::module_ &m) {
  m.def("take_rows", &quib::rows::take, "a"_a, "idx"_a,
        "a[idx] along the first axis (the same result as numpy's indexing), copied in parallel for"
        " C-contiguous arrays of plain values.");
  m.def(
      "take_column",
      [](py::handle table, py::ssize_t j, py::handle idx) {
        if (idx.is_none()) return quib::rows::column_at(table, j, nullptr);
        quib::larray positions = quib::rows::valid_positions(idx, py::len(table));
        return quib::rows::column_at(table, j, &positions);
      },
      "table"_a, "j"_a, "idx"_a = py::none(), "table[idx, j] (table[:, j] without idx) as contiguous floats.");
}

quib::RegisterBinder reg(&bind_rows);
}  // namespace
