// quib._native bindings of the box membership kernels, for the companion layer and the tests.
#include <quib/boxes_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Finds which rows fall inside one- or two-column boxes. close_boxes decides which upper bounds
// are inclusive, and its flags feed box_members or listed_box_members, which return matching rows
// as offsets and positions. grouped_box_members takes no flags and narrows the work by testing a
// row against the boxes of its own group. The listed and grouped forms answer None for input they
// can't handle, so a caller must test for it before unpacking.
void bind_boxes(py::module_ &m) {
  // For a column [1, 2, 3], an upper bound of 3 is closed and one of 2.5 stays open. The second
  // bound is compared with the largest value among rows inside the first interval, not in the
  // whole column.
  m.def(
      "close_boxes",
      [](py::handle c1, py::handle lb1, py::handle ub1, py::handle c2, py::handle lb2, py::handle ub2) {
        return quib::boxes::close_boxes(c1, lb1, ub1, c2, lb2, ub2);
      },
      "c1"_a, "lb1"_a, "ub1"_a, "c2"_a = py::none(),
        "lb2"_a = py::none(), "ub2"_a = py::none(),
        "(closed1, closed2): an upper bound is included where it equals the largest value of its column,"
        " ub2 among the rows inside the first interval.");
  // A box from 1 to 3 over [1, 2, 3] holds rows 0 and 1, and row 2 as well when it is closed.
  m.def("box_members", &quib::boxes::box_members, "c1"_a, "lb1"_a, "ub1"_a, "closed1"_a = py::none(),
        "c2"_a = py::none(), "lb2"_a = py::none(), "ub2"_a = py::none(), "closed2"_a = py::none(),
        "(offsets, positions): the rows inside each box, lb <= v < ub (<= ub where closed), ascending.");
  m.def(
      "listed_box_members",
      [](py::handle c1_in, py::handle c2_in, py::handle rows_in, py::handle lb1, py::handle ub1, py::handle closed1,
         py::handle lb2, py::handle ub2, py::handle closed2) -> py::object {
        quib::darray c1 = quib::array_arg<quib::darray>(c1_in, "c1", 1), c2 = quib::array_arg<quib::darray>(c2_in, "c2", 1);
        quib::larray rows = quib::index_arg(rows_in, "rows");
        std::vector<quib::kernels::Box> boxes = quib::boxes::boxes_of(lb1, ub1, lb2, ub2, true);
        // boxes_of receives bounds alone, so the inclusive flags are written onto the boxes
        // afterwards. This must come before the search, which reads them from the boxes.
        quib::boxes::set_flags(boxes, closed1, &quib::kernels::Box::closed1, "closed1");
        quib::boxes::set_flags(boxes, closed2, &quib::kernels::Box::closed2, "closed2");
        auto found = quib::boxes::listed_box_members(c1, c2, rows, boxes);
        // An empty result here means the rows were out of range or not ascending, which differs
        // from boxes that hold no rows: those still give a tuple.
        if (!found) return py::none();
        return py::make_tuple(found->first, found->second);
      },
      "c1"_a, "c2"_a, "rows"_a, "lb1"_a, "ub1"_a, "closed1"_a, "lb2"_a, "ub2"_a, "closed2"_a,
      "(offsets, positions) of the rows among `rows` inside each box, as box_members gives them over those"
      " rows; None when rows lie outside the columns or do not ascend.");
  m.def(
      "grouped_box_members",
      [](py::handle group_of_in, py::ssize_t ngroups, py::handle c1_in, py::handle c2_in, py::handle box_group_in,
         py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) -> py::object {
        quib::darray c1 = quib::array_arg<quib::darray>(c1_in, "c1", 1), c2 = quib::array_arg<quib::darray>(c2_in, "c2", 1);
        quib::larray group_of = quib::index_arg(group_of_in, "group_of"), box_group = quib::index_arg(box_group_in, "box_group");
        // No set_flags follows, so the upper bounds are exclusive: a row equal to ub is outside
        // its box.
        std::vector<quib::kernels::Box> boxes = quib::boxes::boxes_of(lb1, ub1, lb2, ub2, true);
        // The kernel takes the group ids as a std::vector, so they are copied out of the array,
        // one id per box.
        std::vector<std::int64_t> groups(box_group.data(), box_group.data() + box_group.size());
        auto found = quib::boxes::grouped_box_members(group_of, ngroups, c1, c2, groups, boxes);
        if (!found) return py::none();
        return py::make_tuple(found->first, found->second);
      },
      "group_of"_a, "ngroups"_a, "c1"_a, "c2"_a, "box_group"_a, "lb1"_a, "ub1"_a, "lb2"_a, "ub2"_a,
      "(offsets, positions) of the rows inside each (open) box, each row tested against the boxes of its"
      " group only; None when a group id lies outside its range.");
}

quib::RegisterBinder reg(&bind_boxes);
}  // namespace
