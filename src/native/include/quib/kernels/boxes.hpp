// Box membership kernels: the rows inside rectangles on one or two columns, the region searches'
// recount of the regions they found (weak spots, overfitting). Each gives what a numpy mask per
// box gives: a box is lb <= v < ub, or lb <= v <= ub where closed; NaN is never inside.
// Plain C++ over contiguous arrays; the callers validate shapes and lengths at the boundary.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels {

// A rectangle on one or two columns: lb <= v < ub, or lb <= v <= ub where closed.
struct Box {
  double lb1 = 0, ub1 = 0;
  double lb2 = 0, ub2 = 0;  // read only with a second column
  bool closed1 = false, closed2 = false;
};

// The slicers' closing rule, applied to the rows they searched: an upper bound is included
// exactly where it equals the largest value of its column, ub1 over all rows of c1 and ub2 over
// the rows whose c1 lies inside the box's first interval. Sets closed1 and closed2 of each box.
// `c2` of size 0 means one column.
// `known_max1`, when given, is the largest value of c1 (NaN when c1 holds NaN or nothing).
void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes,
                 const double *known_max1 = nullptr);

// Rows inside each box, ascending, boxes in the given order: offsets (nboxes + 1 entries) and
// positions, as for assign_bins. `c2` of size 0 means one column (the second pair is ignored);
// otherwise c1 and c2 have the same length.
void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions);

// As box_members, among the rows `rows` alone (count of them, positions into c1 and c2, which
// have the same length): each box's rows, ascending, read straight from the columns. False, with
// nothing written, when a position lies outside the columns or the rows do not ascend.
bool listed_box_members(View<double> c1, View<double> c2, const std::int64_t *rows, std::size_t count,
                        const Box *boxes, std::size_t nboxes, std::vector<std::int64_t> &offsets,
                        std::vector<std::int64_t> &positions);

// As box_members, for rows placed in groups already (group_of[i] in -1..ngroups - 1, one per row of
// c1 and c2; -1 for a row of none) and boxes that each hold rows of one group only (box_group[k]):
// each row is tested against the boxes of its group alone, in one pass over the rows in order.
// False, with nothing written, when a group id lies outside its range.
bool grouped_box_members(const std::int64_t *group_of, View<double> c1, View<double> c2, std::size_t ngroups,
                         const std::int64_t *box_group, const Box *boxes, std::size_t nboxes,
                         std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions);

}  // namespace quib::kernels
