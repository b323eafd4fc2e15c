// The Python boundary of the effect-table kernels: checks the tables, densities, marginals, grid
// edges and leaf boxes, then runs the kernels without the GIL.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the shapes that tie them together are checked here.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/effecttable.hpp>
#include <quib/py.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quib::effecttable {
namespace py = pybind11;

// The extents of an array as the kernels take them.
struct Shape {
  std::vector<std::size_t> extent;
  explicit Shape(const py::array &a) {
    for (py::ssize_t d = 0; d < a.ndim(); ++d) extent.push_back(std::size_t(a.shape(d)));
  }
  kernels::TableShape view() const { return {extent.data(), extent.size()}; }
  std::vector<std::size_t> without(std::size_t axis) const {
    std::vector<std::size_t> s;
    for (std::size_t d = 0; d < extent.size(); ++d)
      if (d != axis) s.push_back(extent[d]);
    return s;
  }
};

// Densities of the table's shape as float64 (copied only when needed); None gives ones.
inline darray densities_of(py::handle dens, const py::array &mat) {
  if (dens.is_none()) {
    darray ones(std::vector<py::ssize_t>(mat.shape(), mat.shape() + mat.ndim()));
    std::fill(ones.mutable_data(), ones.mutable_data() + ones.size(), 1.0);
    return ones;
  }
  darray d = array_arg<darray>(dens, "densities");
  if (Shape(d).extent != Shape(mat).extent) {
    throw py::value_error("densities must have the shape of the table.");
  }
  return d;
}

// The marginals of a table: entry i of the table's shape without axis i.
inline std::vector<double *> marginals_of(py::sequence margs, const darray &mat) {
  const Shape shape(mat);
  if (py::len(margs) != shape.extent.size()) {
    throw py::value_error("There must be one marginal per axis of the table.");
  }
  std::vector<double *> out;
  for (std::size_t i = 0; i < shape.extent.size(); ++i) {
    darray m = float64_arg(margs[i], "A marginal", -1, Access::write);
    if (Shape(m).extent != shape.without(i)) {
      throw py::value_error("Marginal " + std::to_string(i) + " must have the table's shape without axis " +
                            std::to_string(i) + ".");
    }
    out.push_back(m.mutable_data());
  }
  return out;
}

// One sweep over all axes, in place.
inline void sweep(py::handle mat_in, py::sequence margs, py::handle dens_in) {
  darray mat = float64_arg(mat_in, "The table", -1, Access::write);
  darray dens = densities_of(dens_in, mat);
  std::vector<double *> m = marginals_of(margs, mat);
  const Shape shape(mat);
  quib::Unlocked release;
  kernels::purify_sweep(mat.mutable_data(), dens.data(), shape.view(), m.data());
}

inline const char *kNotFiniteTable = "A table to purify must hold finite values and finite densities.";

// The largest absolute line mean (minus infinity without lines). A table or densities that are
// not finite have no such measure and are refused, as purify refuses them.
inline double check(py::handle mat_in, py::handle dens_in) {
  darray mat = array_arg<darray>(mat_in, "The table");
  darray dens = densities_of(dens_in, mat);
  const Shape shape(mat);
  double measure;
  {
    quib::Unlocked release;
    measure = kernels::imbalance(mat.data(), dens.data(), shape.view());
  }
  if (std::isnan(measure) || measure == std::numeric_limits<double>::infinity()) throw py::value_error(kNotFiniteTable);
  return measure;
}

// Sweeps until the imbalance is below tol or max_sweeps sweeps were made: (measures, converged).
// A table or densities that are not finite cannot be balanced and are refused.
inline py::tuple purify(py::handle mat_in, py::sequence margs, py::handle dens_in, double tol, long max_sweeps) {
  darray mat = float64_arg(mat_in, "The table", -1, Access::write);
  darray dens = densities_of(dens_in, mat);
  std::vector<double *> m = marginals_of(margs, mat);
  if (max_sweeps < 0) throw py::value_error("max_sweeps must not be negative.");
  const Shape shape(mat);
  kernels::PurifyOutcome out;
  {
    quib::Unlocked release;
    out = kernels::purify(mat.mutable_data(), dens.data(), shape.view(), m.data(), tol, std::size_t(max_sweeps));
  }
  if (!out.finite) throw py::value_error(kNotFiniteTable);
  return py::make_tuple(py::cast(out.measures), out.converged);
}

// Sample counts per cell of the grid `edges` over the columns `cols` of X (numpy histogramdd).
inline darray counts(py::handle x, py::handle cols_in, py::sequence edges_in) {
  darray table = array_arg<darray>(x, "X", 2);
  larray cols = array_arg<larray>(cols_in, "The columns", 1);
  if (std::size_t(cols.size()) != py::len(edges_in)) {
    throw py::value_error("Give one array of cell edges per column.");
  }
  const py::ssize_t ncols = table.shape(1);
  std::vector<std::size_t> c;
  for (py::ssize_t d = 0; d < cols.size(); ++d) {
    const std::int64_t j = cols.data()[d];
    if (j < 0 || j >= ncols) {
      throw py::index_error("index " + std::to_string(j) + " is out of bounds for axis 1 with size " +
                            std::to_string(ncols));
    }
    c.push_back(std::size_t(j));
  }
  std::vector<darray> edges;
  std::vector<kernels::GridAxis> axes;
  std::vector<py::ssize_t> shape;
  for (py::handle e : edges_in) {
    darray a = edges_arg(e, "Cell edges", 1);
    edges.push_back(a);
    axes.push_back({a.data(), std::size_t(a.size())});
    shape.push_back(a.size() - 1);
  }
  darray out(shape);
  quib::Unlocked release;
  kernels::grid_counts(table.data(), std::size_t(table.shape(0)), std::size_t(ncols), c.data(), axes.data(),
                       axes.size(), out.mutable_data());
  return out;
}

// A zero table of `shape` with values[b] added to every cell of box b; ranges has shape
// (boxes, ndim, 2), each pair the first and one past the last cell of the box along that axis.
inline darray boxes(py::handle shape_in, py::handle ranges_in, py::handle values_in) {
  larray shape_arr = array_arg<larray>(shape_in, "The table shape");
  std::vector<std::size_t> extent;
  std::vector<py::ssize_t> dims;
  for (py::ssize_t d = 0; d < shape_arr.size(); ++d) {
    if (shape_arr.data()[d] < 0) throw py::value_error("A table extent must not be negative.");
    extent.push_back(std::size_t(shape_arr.data()[d]));
    dims.push_back(py::ssize_t(shape_arr.data()[d]));
  }
  larray ranges = array_arg<larray>(ranges_in, "Box ranges");
  darray values = array_arg<darray>(values_in, "Box values");
  const py::ssize_t nd = py::ssize_t(extent.size());
  if (values.ndim() != 1 || ranges.ndim() != 3 || ranges.shape(0) != values.size() || ranges.shape(1) != nd ||
      ranges.shape(2) != 2) {
    throw py::value_error("Box ranges must have the shape (boxes, table axes, 2), with one value per box.");
  }
  const std::int64_t *r = ranges.data();
  for (py::ssize_t b = 0; b < values.size(); ++b) {
    for (py::ssize_t d = 0; d < nd; ++d) {
      const std::int64_t lo = r[(b * nd + d) * 2], hi = r[(b * nd + d) * 2 + 1];
      if (lo < 0 || hi < lo || hi > std::int64_t(extent[std::size_t(d)])) {
        throw py::value_error("A box must lie inside the table.");
      }
    }
  }
  darray out(dims);
  std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0.0);
  const kernels::TableShape view{extent.data(), extent.size()};
  quib::Unlocked release;
  kernels::add_boxes(out.mutable_data(), view, r, values.data(), std::size_t(values.size()));
  return out;
}

}  // namespace quib::effecttable
