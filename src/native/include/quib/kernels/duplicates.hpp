// Groups of identical rows of a table: rows are hashed column by column and gathered in hash
// tables, so that the work grows with rows times columns, not with the square of the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels {

// One column of a table, `rows` 8-byte values. Floats compare as numbers with every NaN equal to
// every other NaN and -0.0 equal to 0.0; integers (codes of any other kind of values, the
// caller's to make) compare as they are.
struct KeyColumn {
  const void *data = nullptr;
  bool is_float = false;
};

// The rows that have at least one other row equal to them in every column.
//   group[i]: the group of row i, -1 when no other row equals it; groups are numbered 0, 1, ...
//             in the order of their first rows.
//   starts, members: the rows of group g are members[starts[g] .. starts[g + 1]), ascending.
// A table without columns has every row equal to every other.
struct DuplicateGroups {
  std::vector<std::int64_t> group;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> members;
};

DuplicateGroups duplicate_groups(const KeyColumn *columns, std::size_t ncols, std::size_t rows);

}  // namespace quib::kernels
