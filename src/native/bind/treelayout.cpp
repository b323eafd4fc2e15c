// quib._native binding of the sub-tree layout.
#include <quib/registry.hpp>
#include <quib/treelayout_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Gives Python the two steps of drawing part of a tree: subtree_slots assigns slots to the nodes
// below a root, and slot_position turns one slot into coordinates for itself and its parent. Both
// return plain tuples, so Python needs no binding of the C++ structs.
void bind_treelayout(py::module_ &m) {
  m.def(
      "subtree_slots",
      [](py::handle left, py::handle right, std::int64_t root, long depth) {
        quib::treelayout::Layout layout = quib::treelayout::subtree(left, right, root, depth);
        // The layout is a local that ends with this call, so its two fields are handed over as
        // numpy arrays, slot first and cut second.
        return py::make_tuple(py::array(py::cast(layout.slot)), py::array(py::cast(layout.cut)));
      },
      "left"_a, "right"_a, "root"_a, "depth"_a,
      "(slot of every node, -1 when not shown; 1 for the split nodes on the lowest shown level) of the view "
      "of `depth` levels below `root`.");
  m.def(
      "slot_position",
      [](std::int64_t slot, double x_max, double y_ini, double height) {
        quib::kernels::SlotPosition p = quib::treelayout::position(slot, x_max, y_ini, height);
        return py::make_tuple(p.x, p.y, p.parent_x, p.parent_y);
      },
      "slot"_a, "x_max"_a, "y_ini"_a, "height"_a, "(x, y, parent x, parent y) of a slot of the view.");
}

quib::RegisterBinder reg(&bind_treelayout);
}  // namespace
