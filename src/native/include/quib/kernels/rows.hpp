// Row gathering: the rows of a table at given positions, as numpy's a[idx] copies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// dst row r = src row idx[r], rows of `row_bytes` bytes, for r < count. Positions must lie in
// [0, src_rows) (the caller resolves negative ones); `dst` holds count * row_bytes bytes.
void take_rows(const unsigned char *src, std::size_t src_rows, std::size_t row_bytes, const std::int64_t *idx,
               std::size_t count, unsigned char *dst);

}  // namespace quib::kernels
