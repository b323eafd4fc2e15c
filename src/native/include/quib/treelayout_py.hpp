// The Python boundary of the sub-tree layout: checks the child arrays, the root and the depth,
// then lays the view out.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the node ids, the root and the depth here.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/treelayout.hpp>
#include <quib/py.hpp>

#include <string>
#include <vector>

namespace quib::treelayout {
namespace py = pybind11;

// The most levels below its root that a view draws.
constexpr long kMaxLevels = 20;

struct Layout {
  std::vector<std::int64_t> slot;
  std::vector<std::uint8_t> cut;
};

// Child arrays of one tree: one-dimensional, of one length, entries -1 or node ids.
inline std::pair<larray, larray> children_of(py::handle left_in, py::handle right_in) {
  larray left = array_arg<larray>(left_in, "left"), right = array_arg<larray>(right_in, "right");
  if (left.ndim() != 1 || right.ndim() != 1 || left.size() != right.size()) {
    throw py::value_error("The child arrays of a tree must be one-dimensional and of one length.");
  }
  const py::ssize_t n = left.size();
  for (const larray *a : {&left, &right}) {
    const std::int64_t *p = a->data();
    for (py::ssize_t i = 0; i < n; ++i) {
      if (p[i] < -1 || p[i] >= n) throw py::value_error("A child id must be -1 or the id of a node of the tree.");
    }
  }
  return {left, right};
}

// Slots and cut-off marks of the nodes shown `depth` levels below `root` (see the kernel).
inline Layout subtree(py::handle left_in, py::handle right_in, std::int64_t root, long depth) {
  auto [left, right] = children_of(left_in, right_in);
  const std::int64_t n = left.size();
  if (root < 0 || root >= n) {
    throw py::index_error("root " + std::to_string(root) + " is not a node of a tree of " + std::to_string(n) +
                          " nodes.");
  }
  if (depth < 0 || depth > kMaxLevels) {
    throw py::value_error("depth must lie between 0 and " + std::to_string(kMaxLevels) + ".");
  }
  Layout out{std::vector<std::int64_t>(std::size_t(n)), std::vector<std::uint8_t>(std::size_t(n))};
  {
    quib::Unlocked release;
    kernels::subtree_slots(left.data(), right.data(), std::size_t(n), root, unsigned(depth), out.slot.data(),
                           out.cut.data());
  }
  return out;
}

inline kernels::SlotPosition position(std::int64_t slot, double x_max, double y_ini, double height) {
  if (slot < 0) throw py::value_error("A slot is a non-negative number.");
  return kernels::slot_position(slot, x_max, y_ini, height);
}

}  // namespace quib::treelayout
