// Segment kernels: the rows of many columns grouped by bins at once, and the mean of per-row
// values over each of many row groups (the segments of a feature, each a list of row positions).
//
// A segment's score is np.mean(v[idx]): the values gathered in the order of idx, summed in
// numpy's pairwise order, divided by their count. The kernel gives that bit for bit, NaN for an
// empty group, and reads no position outside the values: it reports such a position instead.
// Plain C++ over contiguous arrays; the boundary validates shapes and dtypes.
#pragma once

#include <quib/kernels/binning.hpp>
#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// One column to group: its values, its bin edges (non-decreasing, no NaN, at least two) and where
// its results go: offsets (edges.size entries) and order (as many entries as values).
struct ColumnBins {
  View<double> values;
  View<double> edges;
  std::int64_t *offsets;
  std::int64_t *order;
};

// assign_bins (top bin closed, `mode` for the rows outside the edges) for every column, columns
// on threads, each column's rows in one thread: the same offsets and order as one call per column.
void group_columns(const ColumnBins *columns, std::size_t ncolumns, OutOfRange mode);

// The edges of `bins` equal-width bins over [lo, hi] (lo <= hi, both finite and hi - lo finite,
// bins >= 1) into out, which has room for bins + 1: np.linspace(lo, hi, bins + 1) bit for bit;
// with `merge`, then merged as np.unique merges repeated edges, or {lo, hi} when a single edge is
// left (a constant column, or a span too narrow for any bin). Returns how many edges were written,
// at least two. The one formulation of uniform bins: the segments and the bucketing take them
// merged, the distances' buckets as they are.
std::size_t uniform_edges(double lo, double hi, std::size_t bins, double *out, bool merge);

// out[g] = mean of v[p] over the positions p of groups[g], in their order; NaN for an empty
// group. Groups run on threads, each writing only its own out[g]. Returns false, leaving `out`
// undefined, when a position lies outside [0, n).
bool group_means(const double *v, std::size_t n, const View<std::int64_t> *groups, std::size_t ngroups, double *out);

}  // namespace quib::kernels
