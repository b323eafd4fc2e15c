// In-place loops of the perturbation methods over buffers drawn by NumPy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// x[r, cols[c]] += noise[r, c] for every row r and listed column c, row by row. x is rows x width
// and noise rows x k, both row-major; every cols[c] lies in 0..width-1 and no column is listed
// twice (the caller validates both).
void add_to_columns(double *x, std::size_t rows, std::size_t width, const std::int64_t *cols, std::size_t k,
                    const double *noise);

}  // namespace quib::kernels
