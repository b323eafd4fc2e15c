// Layout of a sub-tree view: slots by node id, positions by slot.
#include <quib/kernels/treelayout.hpp>

#include <cmath>
#include <vector>

namespace quib::kernels {

void subtree_slots(const std::int64_t *left, const std::int64_t *right, std::size_t n, std::int64_t root,
                   unsigned depth, std::int64_t *slot, std::uint8_t *cut) {
  for (std::size_t v = 0; v < n; ++v) {
    slot[v] = -1;
    cut[v] = 0;
  }
  slot[root] = 0;
  std::vector<std::int64_t> level{root}, next;
  std::int64_t place = 0;
  for (unsigned i = 0; i < depth; ++i) {
    next.clear();
    next.reserve(level.size() * 2);
    for (std::int64_t v : level) {
      for (const std::int64_t *children : {left, right}) {
        ++place;
        // An empty place has two empty places below it.
        const std::int64_t child = v < 0 ? -1 : children[v];
        next.push_back(child);
        if (child >= 0) slot[child] = place;
      }
    }
    level.swap(next);
  }
  for (std::int64_t v : level) {
    if (v >= 0 && left[v] != right[v]) cut[v] = 1;
  }
}

SlotPosition slot_position(std::int64_t slot, double x_max, double y_ini, double height) {
  // The turns from the top slot down to this one: false = left child, true = right child.
  std::vector<bool> turns;
  for (std::int64_t s = slot; s > 0; s = (s - 1) / 2) turns.push_back(s % 2 == 0);
  SlotPosition p{0.5, y_ini, 0.5, y_ini};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    p.parent_x = p.x;
    p.parent_y = p.y;
    const double step = x_max / std::pow(2.0, double(i + 2));
    p.x = turns[turns.size() - 1 - i] ? p.x + step : p.x - step;
    p.y = y_ini - y_ini * 0.9 * 1.9 / height * double(i + 1);
  }
  return p;
}

}  // namespace quib::kernels
