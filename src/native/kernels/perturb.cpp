/*
 * Adds row-major noise, k values per row, in place to the listed columns; a column listed twice
 * receives both values.
 */
#include <quib/kernels/perturb.hpp>

namespace quib::kernels {

void add_to_columns(double *x, std::size_t rows, std::size_t width, const std::int64_t *cols, std::size_t k,
                    const double *noise) {
  for (std::size_t r = 0; r < rows; ++r) {
    double *row = x + r * width;
    const double *drawn = noise + r * k;
    for (std::size_t c = 0; c < k; ++c) row[cols[c]] += drawn[c];
  }
}

}  // namespace quib::kernels
