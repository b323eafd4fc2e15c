// Per-row scores of the package's additive metrics, computed as their numpy formulas compute
// them (the same operations in the same order, so the same values bit for bit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

enum class RowScore {
  squared_error,   // (y - s) ** 2
  absolute_error,  // abs(y - s)
  match,           // 1.0 where y == s, else 0.0 (NaN matches nothing)
};

// out[r] = score(y[i], s[i]) with i = idx[r], or i = r when idx is null, for r < count.
// Positions must be valid for both arrays.
void row_scores(RowScore kind, const double *y, const double *s, const std::int64_t *idx, std::size_t count,
                double *out);

}  // namespace quib::kernels
