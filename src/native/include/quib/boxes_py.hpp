// The Python boundary of the box membership kernels: bounds and flags are checked here and
// turned into boxes, the kernel runs without the GIL, and the members come back as numpy arrays
// (offsets and positions, as the binning boundary gives bins). quib._native binds these
// functions; the region search kit and the row sets call them directly.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/boxes.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quib::boxes {
namespace py = pybind11;
using kernels::Box;


// Boxes from bound arrays (the second pair may be None with one column).
inline std::vector<Box> boxes_of(py::handle lb1_in, py::handle ub1_in, py::handle lb2_in, py::handle ub2_in,
                                 bool two) {
  darray lb1 = array_arg<darray>(lb1_in, "lb1", 1), ub1 = array_arg<darray>(ub1_in, "ub1", 1);
  same_length(lb1.size(), ub1.size(), "lb1 and ub1");
  darray lb2, ub2;
  if (two) {
    lb2 = array_arg<darray>(lb2_in, "lb2", 1);
    ub2 = array_arg<darray>(ub2_in, "ub2", 1);
    same_length(lb1.size(), lb2.size(), "lb1 and lb2");
    same_length(lb1.size(), ub2.size(), "lb1 and ub2");
  }
  std::vector<Box> boxes(std::size_t(lb1.size()));
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    boxes[b].lb1 = lb1.data()[b];
    boxes[b].ub1 = ub1.data()[b];
    if (two) {
      boxes[b].lb2 = lb2.data()[b];
      boxes[b].ub2 = ub2.data()[b];
    }
  }
  return boxes;
}

inline darray second_column(py::handle c2_in, const darray &first) {
  darray c2 = array_arg<darray>(c2_in, "c2", 1);
  same_length(first.size(), c2.size(), "c1 and c2");
  return c2;
}

// (closed1, closed2) flags of the boxes under the slicers' closing rule; see kernels::close_boxes.
inline py::tuple close_boxes(py::handle c1_in, py::handle lb1, py::handle ub1, py::handle c2_in,
                             py::handle lb2, py::handle ub2, const double *known_max1 = nullptr) {
  const bool two = !c2_in.is_none();
  darray c1 = array_arg<darray>(c1_in, "c1", 1);
  darray c2 = two ? second_column(c2_in, c1) : darray(0);
  std::vector<Box> boxes = boxes_of(lb1, ub1, lb2, ub2, two);
  {
    quib::Unlocked release;
    kernels::close_boxes(view(c1), view(c2), boxes.data(), boxes.size(), known_max1);
  }
  py::array_t<bool> closed1(boxes.size()), closed2(boxes.size());
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    closed1.mutable_data()[b] = boxes[b].closed1;
    closed2.mutable_data()[b] = boxes[b].closed2;
  }
  return py::make_tuple(closed1, closed2);
}

inline void set_flags(std::vector<Box> &boxes, py::handle flags_in, bool Box::*flag, const char *name) {
  if (flags_in.is_none()) return;
  barray flags = array_arg<barray>(flags_in, name, 1);
  if (std::size_t(flags.size()) != boxes.size()) {
    throw py::value_error(std::string(name) + " must hold one flag per box.");
  }
  for (std::size_t b = 0; b < boxes.size(); ++b) boxes[b].*flag = flags.data()[b];
}

// (offsets, positions) of the rows inside each box; see kernels::box_members. Flags given as
// None leave those upper bounds open.
inline py::tuple box_members(py::handle c1_in, py::handle lb1, py::handle ub1, py::handle closed1,
                             py::handle c2_in, py::handle lb2, py::handle ub2, py::handle closed2) {
  const bool two = !c2_in.is_none();
  darray c1 = array_arg<darray>(c1_in, "c1", 1);
  darray c2 = two ? second_column(c2_in, c1) : darray(0);
  std::vector<Box> boxes = boxes_of(lb1, ub1, lb2, ub2, two);
  set_flags(boxes, closed1, &Box::closed1, "closed1");
  if (two) set_flags(boxes, closed2, &Box::closed2, "closed2");
  std::vector<std::int64_t> offsets, positions;
  {
    quib::Unlocked release;
    kernels::box_members(view(c1), view(c2), boxes.data(), boxes.size(), offsets, positions);
  }
  larray off(offsets.size()), pos = pooled_array<std::int64_t>(py::ssize_t(positions.size()));
  std::copy(offsets.begin(), offsets.end(), off.mutable_data());
  std::copy(positions.begin(), positions.end(), pos.mutable_data());
  return py::make_tuple(off, pos);
}

// (offsets, positions) of the rows among `rows` (ascending positions into c1 and c2) inside each
// box, as box_members gives them over those rows; nothing when a position lies outside the
// columns or the rows do not ascend. The columns have been checked by their caller.
inline std::optional<std::pair<larray, larray>> listed_box_members(const darray &c1, const darray &c2,
                                                                   const larray &rows,
                                                                   const std::vector<Box> &boxes) {
  same_length(c1.size(), c2.size(), "c1 and c2");
  std::vector<std::int64_t> offsets, positions;
  bool done;
  {
    quib::Unlocked release;
    done = kernels::listed_box_members(view(c1), view(c2), rows.data(), std::size_t(rows.size()), boxes.data(),
                                       boxes.size(), offsets, positions);
  }
  if (!done) return std::nullopt;
  larray off(py::ssize_t(offsets.size())), pos = pooled_array<std::int64_t>(py::ssize_t(positions.size()));
  std::copy(offsets.begin(), offsets.end(), off.mutable_data());
  std::copy(positions.begin(), positions.end(), pos.mutable_data());
  return std::make_pair(off, pos);
}

// (offsets, positions) of the rows inside each box, each row tested against the boxes of its own
// group (`group_of`, one per row of c1 and c2, in -1..ngroups - 1; box k holds rows of group
// box_group[k] only); nothing when a group id lies outside its range. The columns have been
// checked by their caller.
inline std::optional<std::pair<larray, larray>> grouped_box_members(const larray &group_of, py::ssize_t ngroups,
                                                                    const darray &c1, const darray &c2,
                                                                    const std::vector<std::int64_t> &box_group,
                                                                    const std::vector<Box> &boxes) {
  same_length(c1.size(), c2.size(), "c1 and c2");
  same_length(group_of.size(), c1.size(), "group_of and c1");
  same_length(py::ssize_t(box_group.size()), py::ssize_t(boxes.size()), "box_group and boxes");
  if (ngroups < 0) return std::nullopt;
  std::vector<std::int64_t> offsets, positions;
  bool done;
  {
    quib::Unlocked release;
    done = kernels::grouped_box_members(group_of.data(), view(c1), view(c2), std::size_t(ngroups), box_group.data(),
                                        boxes.data(), boxes.size(), offsets, positions);
  }
  if (!done) return std::nullopt;
  larray off(py::ssize_t(offsets.size())), pos = pooled_array<std::int64_t>(py::ssize_t(positions.size()));
  std::copy(offsets.begin(), offsets.end(), off.mutable_data());
  std::copy(positions.begin(), positions.end(), pos.mutable_data());
  return std::make_pair(off, pos);
}

// The rows of a column of `values` in [lb, ub) ([lb, ub] when closed), ascending, as a working
// array of a fit (see pooled_array); box_members for one interval of a column already checked.
inline larray interval_members(const darray &values, double lb, double ub, bool closed) {
  Box box;
  box.lb1 = lb, box.ub1 = ub, box.closed1 = closed;
  std::vector<std::int64_t> offsets, positions;
  {
    quib::Unlocked release;
    kernels::box_members(view(values), {nullptr, 0}, &box, 1, offsets, positions);
  }
  larray rows = pooled_array<std::int64_t>(py::ssize_t(positions.size()));
  std::copy(positions.begin(), positions.end(), rows.mutable_data());
  return rows;
}

}  // namespace quib::boxes
