// Worst rows of the resilience test: per-row worstness and the selection of the worst rows.
//
// The selection orders rows as the reverse of a stable ascending argsort: larger worstness
// first, NaN before every number (an ascending sort puts it last), and rows of equal worstness
// in descending position. That is one valid outcome of NumPy's default argsort, and the one
// that every platform reproduces. The selections take fewer than 2**32 rows (kMaxRows).
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels {

constexpr std::size_t kMaxRows = 0xFFFFFFFFu;

// out[i] = |y[i] - pred[i]| for i < y.size; pred.size must equal y.size.
void abs_residual(View<double> y, View<double> pred, double *out);

// int(m * ratio) as Python computes it (a double product truncated toward zero), clipped to
// [0, m]. ratio must be finite and not negative.
std::size_t worst_count(std::size_t m, double ratio);

// The first k positions of the worst-first order of `worstness` (k <= worstness.size).
void worst_first(View<double> worstness, std::size_t k, std::int64_t *out);

// The worst rows within the strata of an immutable feature, given as an order-preserving key
// per row (NaN allowed). With fewer distinct keys than `bins` there is one stratum per distinct
// non-NaN key, in ascending key order, its rows in position order; otherwise `bins` slices of
// the stable ascending key order, slice i from int(n * (1 / bins) * i) to
// int(n * (1 / bins) * (i + 1)). Each stratum of m rows gives its worst_count(m, ratio) worst
// rows, ties ordered by place in the stratum, descending. key.size must equal worstness.size.
std::vector<std::int64_t> worst_in_strata(View<double> key, View<double> worstness, double ratio,
                                          std::int64_t bins);

}  // namespace quib::kernels
