// Kernels of the overfit search that the binning kernels do not cover: the rows of a run of
// neighbouring bins, and row gathers of a feature matrix. Plain C++ over arrays; the caller
// validates lengths and positions at the boundary.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels::overfit {

// Ascending positions of the rows whose bin lies in [first, last).
std::vector<std::int64_t> rows_in_bins(View<std::int64_t> bin_of, std::int64_t first, std::int64_t last);

// dst row i = src row rows[i], rows of `row_bytes` bytes; every position lies in [0, n_rows).
// Runs on up to `workers` threads, each copying its own block of rows.
void take_rows(const char *src, std::size_t row_bytes, View<std::int64_t> rows, char *dst, unsigned workers);

}  // namespace quib::kernels::overfit
