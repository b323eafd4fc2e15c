// Joint counts of two coded columns: how many rows hold each pair of codes, in one pass over the
// rows (a cell per pair of categories would cost a pass each).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// out[b[r] * ma + a[r]] += 1 for every row r < n with a[r] >= 0 and b[r] >= 0; rows with a
// negative code (a value that matches no category) are skipped. The caller guarantees
// a[r] < ma and b[r] < mb, and `out` holds mb * ma zeroed cells. Rows are split over threads
// when the table is small enough to give each thread its own copy; sums of counts are exact, so
// the result does not depend on the split.
void cross_counts(const std::int64_t *a, const std::int64_t *b, std::size_t n, std::size_t ma, std::size_t mb,
                  std::int64_t *out);

}  // namespace quib::kernels
