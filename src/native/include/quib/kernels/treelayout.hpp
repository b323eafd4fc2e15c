// Layout of a sub-tree view: every shown node gets a slot of a complete binary tree (the top slot
// 0, the children of slot s at 2s + 1 and 2s + 2) and each slot a fixed position, so that the
// boxes of a drawn tree line up level by level whatever the tree's shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// For the tree of `n` nodes given by its child arrays (-1 for none; every other entry < n):
// slot[v] for each node v within `depth` levels below `root` (root included), -1 for the others,
// and cut[v] = 1 for the split nodes on the lowest shown level (their children are not shown),
// 0 elsewhere. Slots count every place of a level, empty places included, so a node's slot is
// 2s + 1 or 2s + 2 of its parent's slot s. Needs root < n and depth small enough that 2^(depth+1)
// places fit in memory (the caller bounds it).
void subtree_slots(const std::int64_t *left, const std::int64_t *right, std::size_t n, std::int64_t root,
                   unsigned depth, std::int64_t *slot, std::uint8_t *cut);

// Where slot s is drawn: slot 0 at (0.5, y_ini); the two children of a slot at level i sit
// x_max / 2^(i + 2) to its left and right and one level lower, level i + 1 being at
// y_ini - y_ini * 0.9 * 1.9 / height * (i + 1); a slot's line ends at its parent's position (the
// top slot's at its own).
struct SlotPosition {
  double x, y, parent_x, parent_y;
};
SlotPosition slot_position(std::int64_t slot, double x_max, double y_ini, double height);

}  // namespace quib::kernels
