// The Python boundary of the piecewise-constant lookups: checks the table, the column positions,
// the cell edges and the cell values, then runs the kernels without the GIL.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); inner cell edges may be none at all (one cell).
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/lookup.hpp>
#include <quib/py.hpp>

#include <string>

namespace quib::lookup {
namespace py = pybind11;

// A column position of a table with `ncols` columns, negative ones counted from the end.
inline std::size_t column_position(py::ssize_t col, py::ssize_t ncols) {
  if (col < -ncols || col >= ncols) {
    throw py::index_error("index " + std::to_string(col) + " is out of bounds for axis 1 with size " +
                          std::to_string(ncols));
  }
  return std::size_t(col < 0 ? col + ncols : col);
}

inline kernels::StepAxis axis_of(const darray &edges, bool right) {
  return kernels::StepAxis{edges.data(), std::size_t(edges.size()), right};
}

// values[searchsorted(edges, X[:, col], side)] with side "right" when `right`, else "left".
inline darray lookup_1d(py::handle x, py::ssize_t col, py::handle inner_edges, py::handle cell_values, bool right) {
  darray table = array_arg<darray>(x, "X", 2);
  const std::size_t c = column_position(col, table.shape(1));
  darray edges = edges_arg(inner_edges, "Cell edges", 0);
  darray values = array_arg<darray>(cell_values, "values");
  if (values.ndim() != 1 || values.size() != edges.size() + 1) {
    throw py::value_error("A step function needs one value per cell: one more value than inner edges.");
  }
  const std::size_t n = std::size_t(table.shape(0));
  darray out{py::ssize_t(n)};
  {
    quib::Unlocked release;
    kernels::step_lookup_1d(table.data(), n, std::size_t(table.shape(1)), c, axis_of(edges, right), values.data(),
                            out.mutable_data());
  }
  return out;
}

// values[i0, i1], i0 and i1 the cells of X[:, col0] and X[:, col1] on their own edges.
inline darray lookup_2d(py::handle x, py::ssize_t col0, py::handle inner_edges0, py::ssize_t col1,
                        py::handle inner_edges1, py::handle cell_values, bool right) {
  darray table = array_arg<darray>(x, "X", 2);
  const std::size_t c0 = column_position(col0, table.shape(1));
  const std::size_t c1 = column_position(col1, table.shape(1));
  darray edges0 = edges_arg(inner_edges0, "Cell edges", 0);
  darray edges1 = edges_arg(inner_edges1, "Cell edges", 0);
  darray values = array_arg<darray>(cell_values, "values");
  if (values.ndim() != 2 || values.shape(0) != edges0.size() + 1 || values.shape(1) != edges1.size() + 1) {
    throw py::value_error(
        "A two-feature step function needs a table of one row per cell of the first feature and one column per "
        "cell of the second.");
  }
  const std::size_t n = std::size_t(table.shape(0));
  darray out{py::ssize_t(n)};
  {
    quib::Unlocked release;
    kernels::step_lookup_2d(table.data(), n, std::size_t(table.shape(1)), c0, axis_of(edges0, right), c1,
                            axis_of(edges1, right), values.data(), out.mutable_data());
  }
  return out;
}

}  // namespace quib::lookup
