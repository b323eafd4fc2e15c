// The association matrix of a mixed-type table: every pair of columns measured by the measure
// that fits their types, in one call that splits the pairs over threads.
//
// - numerical with numerical: Spearman's rank correlation, each pair on the rows where both
//   values are finite, ranks averaged over ties and taken anew on those rows; NaN when no row is
//   left or a column is constant there (the diagonal too);
// - categorical with categorical: the symmetric uncertainty coefficient 2 I(x; y) / (H(x) + H(y)),
//   clipped to [0, 1], on the rows where both codes are present; 1 when both are constant there,
//   NaN when no row is left; the diagonal is 1, NaN for a column without any code;
// - categorical with numerical: the correlation ratio eta, the square root of the share of the
//   numbers' variance that the category means explain, clipped to 1, on the rows where the code
//   is present and the number is not NaN; 0 when the numbers are all equal, NaN when no row is left
//   or an infinite number is among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

struct MixedTable {
  const double *num = nullptr;           // p columns of n numbers, column after column; NaN missing
  std::size_t p = 0;
  const std::int64_t *codes = nullptr;   // q columns of n codes in [-1, categories[j]); -1 missing
  const std::int64_t *categories = nullptr;
  std::size_t q = 0;
  std::size_t n = 0;
};

// out: (p + q) x (p + q), row-major, the numerical columns first, then the categorical ones.
void mixed_association(const MixedTable &table, double *out);

}  // namespace quib::kernels
