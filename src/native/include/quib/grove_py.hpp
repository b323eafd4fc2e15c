// The Python boundary of the k-means tree kernels: checks dtype, shape and the tree's links, then
// runs the kernel with the GIL released.
#pragma once

#include <quib/kernels/grove.hpp>
#include <quib/py.hpp>
#include <quib/unlocked.hpp>

#include <cstdint>
#include <string>

namespace quib::grove {
namespace py = pybind11;

using u8array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

inline darray matrix(py::handle h, const char *name) {
  darray a = checked_array<darray>(h, std::string(name) + " must hold numbers.");
  if (a.ndim() != 2) throw py::value_error(std::string(name) + " must be two-dimensional.");
  return a;
}

inline darray vector(py::handle h, const char *name, py::ssize_t size) {
  darray a = checked_array<darray>(h, std::string(name) + " must hold numbers.");
  if (a.ndim() != 1 || a.shape(0) != size) {
    throw py::value_error(std::string(name) + " must be one-dimensional with " + std::to_string(size) + " entries.");
  }
  return a;
}

// Position (0 = root) of the leaf that each row of x reaches. The tree comes as arrays over node
// positions: is_leaf, the child positions left and right (read for internal nodes only), the
// split coefficients (nodes x columns of x) and intercepts.
inline larray leaf_positions(py::handle x_in, py::handle is_leaf_in, py::handle left_in, py::handle right_in,
                             py::handle coef_in, py::handle intercept_in) {
  darray x = matrix(x_in, "X");
  u8array is_leaf = checked_array<u8array>(is_leaf_in, "is_leaf must hold booleans.");
  larray left = checked_array<larray>(left_in, "The child ids must be integers.");
  larray right = checked_array<larray>(right_in, "The child ids must be integers.");
  const py::ssize_t nodes = is_leaf.ndim() == 1 ? is_leaf.shape(0) : 0;
  if (nodes == 0) throw py::value_error("A tree has at least one node.");
  if (left.ndim() != 1 || right.ndim() != 1 || left.shape(0) != nodes || right.shape(0) != nodes) {
    throw py::value_error("The child arrays must have one entry per node.");
  }
  const py::ssize_t p = x.shape(1);
  darray coef = matrix(coef_in, "The split coefficients");
  if (coef.shape(0) != nodes || coef.shape(1) != p) {
    throw py::value_error("X has " + std::to_string(p) + " columns, but the tree splits rows of " +
                          std::to_string(coef.shape(1)) + " columns.");
  }
  darray intercept = vector(intercept_in, "The split intercepts", nodes);
  // Children lie after their parent, so a descent moves forward and ends at a leaf.
  const std::uint8_t *leafp = is_leaf.data();
  const std::int64_t *lp = left.data(), *rp = right.data();
  for (py::ssize_t v = 0; v < nodes; ++v) {
    if (leafp[v]) continue;
    if (lp[v] <= v || lp[v] >= nodes || rp[v] <= v || rp[v] >= nodes) {
      throw py::value_error("Node " + std::to_string(v + 1) + " is split but its children are not nodes after it.");
    }
  }
  const py::ssize_t n = x.shape(0);
  larray out(n);
  kernels::SplitTree tree{leafp, lp, rp, coef.data(), intercept.data(), std::size_t(nodes), std::size_t(p)};
  {
    quib::Unlocked release;
    kernels::assign_leaves(x.data(), std::size_t(n), tree, out.mutable_data());
  }
  return out;
}

// Mean squared difference of two arrays of one shape, column by column.
inline darray column_mse(py::handle a_in, py::handle b_in) {
  darray a = matrix(a_in, "The rows"), b = matrix(b_in, "The reconstruction");
  if (a.shape(0) != b.shape(0) || a.shape(1) != b.shape(1)) {
    throw py::value_error("The rows and their reconstruction must have one shape.");
  }
  darray out(a.shape(1));
  {
    quib::Unlocked release;
    kernels::column_mse(a.data(), b.data(), std::size_t(a.shape(0)), std::size_t(a.shape(1)), out.mutable_data());
  }
  return out;
}

// Hotelling T-squared of residual rows in the principal axes of a leaf's training residuals, the
// variances floored (kernels::floor_variances).
inline darray residual_t2(py::handle e_in, py::handle mean_in, py::handle comp_in, py::handle var_in) {
  darray e = matrix(e_in, "The residuals");
  const py::ssize_t p = e.shape(1);
  darray mean = vector(mean_in, "The residual mean", p);
  darray comp = matrix(comp_in, "The residual components");
  if (comp.shape(1) != p) throw py::value_error("The residual components must have one entry per column.");
  const py::ssize_t k = comp.shape(0);
  darray var = vector(var_in, "The residual variances", k);
  const py::ssize_t n = e.shape(0);
  darray out(n);
  {
    quib::Unlocked release;
    std::vector<double> floored(std::size_t(k) + 1);
    kernels::floor_variances(var.data(), std::size_t(k), floored.data());
    kernels::residual_t2(e.data(), std::size_t(n), std::size_t(p), mean.data(), comp.data(), std::size_t(k),
                         floored.data(), out.mutable_data());
  }
  return out;
}

}  // namespace quib::grove
