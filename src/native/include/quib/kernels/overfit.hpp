// Kernels of the overfit search: binning of one slice feature over histogram edges, the
// per-bin sums of additive row scores, the rows of a region, and row gathers of a feature
// matrix. Plain C++ over arrays; the caller validates lengths and positions at the boundary.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels::overfit {

// Read-only view of a column of a matrix: `stride` elements between consecutive values.
struct Column {
  const double *data = nullptr;
  std::size_t size = 0;
  std::ptrdiff_t stride = 1;
  double operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * stride]; }
};

// Smallest and largest value, and the number of distinct values counted up to `cap`
// (NaN counts as one value, as np.unique does). An empty input gives NaN bounds.
struct Summary {
  double min = 0.0;
  double max = 0.0;
  std::size_t distinct = 0;
  bool any_nan = false;
};
Summary summarize(Column values, std::size_t cap);

// Bin of every value over the edges e[0] <= ... <= e[n]: bin j holds e[j] <= v < e[j+1], and
// the last bin also v == e[n] when `closed_top`. Values outside, and NaN, get -1.
void assign_bins(Column values, View<double> edges, bool closed_top, std::int64_t *out);

// np.digitize over the inner edges e[1..n-1] (right=False): every value gets a bin 0..n-1;
// values below e[1] fall in bin 0, values at or above e[n-1] (and NaN) in bin n-1.
void assign_bins_clamped(Column values, View<double> edges, std::int64_t *out);

// Per-bin row count and, when given, the sum of the row scores and, with weights, the weighted
// sum and the sum of the weights. Rows outside [0, nbins) are skipped. Sums run in row order.
struct BinSums {
  std::vector<std::int64_t> count;
  std::vector<double> sum;
  std::vector<double> weighted;
  std::vector<double> weight;
};
BinSums bin_sums(View<std::int64_t> bins, std::size_t nbins, const double *scores, const double *weights);

// Rows grouped by bin, ascending within each bin: the rows of bin j are
// order[offsets[j]] .. order[offsets[j+1]-1]. Rows of bin -1 are left out.
void group_rows(View<std::int64_t> bins, std::size_t nbins, std::vector<std::int64_t> &order,
                std::vector<std::int64_t> &offsets);

// Ascending positions of the rows whose bin lies in [first, last).
std::vector<std::int64_t> rows_in_bins(View<std::int64_t> bins, std::int64_t first, std::int64_t last);

// lb <= v < ub, or v <= ub when `closed`; NaN never matches.
struct Interval {
  double lb = 0.0;
  double ub = 0.0;
  bool closed = false;
  bool contains(double v) const { return (lb <= v) & (closed ? v <= ub : v < ub); }
};

// Ascending positions of the rows inside `a` on `first` and, when `second` is given, inside
// `b` on it as well (both columns have first.size rows).
std::vector<std::int64_t> interval_rows(Column first, Interval a, const Column *second, Interval b);

// dst row i = src row rows[i], rows of `row_bytes` bytes; every position lies in [0, n_rows).
// Runs on up to `workers` threads, each copying its own block of rows.
void take_rows(const char *src, std::size_t row_bytes, View<std::int64_t> rows, char *dst, unsigned workers);

}  // namespace quib::kernels::overfit
