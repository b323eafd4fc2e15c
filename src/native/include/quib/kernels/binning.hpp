// Binning kernels: rows to equal-width bins and per-bin sums (rows inside rectangular regions are
// the box kernels', quib/kernels/boxes.hpp; each bin's AUC the AUC kernel's, quib/kernels/auc.hpp).
//
// They serve the region searches of the diagnosers (weak spots, overfitting), which cut one or
// two features into the bins of np.histogram, score every bin and recount regions. Each kernel
// gives exactly what the numpy formulation of its step gives:
//   - a bin is [edges[k], edges[k+1]), the top bin closed on request (np.histogram closes it at
//     the column maximum); np.digitize's placement against the inner edges is the other mode;
//   - sums are taken in numpy's pairwise order over the rows in ascending position, so a mean
//     here equals np.mean / np.average of the same rows bit for bit;
//   - NaN never falls inside a bound, and makes a maximum NaN, as np.max does.
// Plain C++ over contiguous arrays; the callers validate shapes and lengths at the boundary.
#pragma once

#include <quib/kernels/common.hpp>
#include <quib/kernels/ranking.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels {

// Sum of a[0..n) in the order of numpy's add.reduce over a contiguous float64 array.
double pairwise_sum(const double *a, std::size_t n);

struct ColumnSummary {
  double min = 0;             // NaN when the column is empty or holds a NaN (as np.min)
  double max = 0;             // likewise (as np.max)
  std::size_t distinct = 0;   // distinct values, counted up to `cap` (NaNs count once, -0.0 == 0.0)
};

// One pass: minimum, maximum and the number of distinct values, capped (np.unique(x).size
// when that is below the cap, else the cap).
ColumnSummary summarize_column(View<double> x, std::size_t cap);

// The number of distinct values alone, capped likewise.
std::size_t count_distinct(View<double> x, std::size_t cap);

// Where a value that no bin of the edges holds goes.
enum class OutOfRange {
  drop,  // bin -1: below edges[0], above the top edge (or at it when the top bin is open), NaN
  clip,  // np.digitize(x, edges[1:-1], right=False): the number of inner edges <= v; NaN last
};

// Rows of x grouped by bin. Bin k holds edges[k] <= v < edges[k+1]; the top bin also holds
// v == edges[nbins] when `closed_top`. `edges` (nbins + 1 values, nbins >= 1) must be
// non-decreasing and free of NaN. Writes:
//   bin_of[i]   the bin of row i, or -1 (drop mode only);
//   offsets     nbins + 1 entries: the rows of bin k are order[offsets[k] .. offsets[k+1]);
//   order       the binned row positions, ascending within each bin (offsets[nbins] entries).
void assign_bins(View<double> x, View<double> edges, bool closed_top, OutOfRange mode,
                 std::int64_t *bin_of, std::int64_t *offsets, std::int64_t *order);

// The offsets and order of assign_bins alone, the bins of the rows kept in a scratch of their own.
void group_rows(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, std::int64_t *offsets,
                std::int64_t *order);

// Totals over the rows of every bin (placed as assign_bins places them), each taken in ascending
// row order and numpy's pairwise order, so that a mean from them equals np.mean / np.average of
// the same rows bit for bit.
struct BinTotals {
  std::vector<std::int64_t> counts;  // rows per bin
  std::vector<double> sum_vw;        // sum of v * w (each product rounded first); of v without weights
  std::vector<double> sum_w;         // sum of w; the row count without weights
  std::vector<double> sum_v;         // sum of v, with weights only (empty without)
};

// Totals of the values v (one per row of x) and the weights w (null: none) per bin of x.
void bin_totals(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, const double *v,
                const double *w, BinTotals &out);

// The same totals over the rows `rows` (count of them, ascending positions into v and w), as
// one group.
void rows_totals(const double *v, const double *w, const std::int64_t *rows, std::size_t count, BinTotals &out);

// The totals of v without weights over the rows of `rows` (positions into x and v, in their order)
// whose x lies in [lb, ub) ([lb, ub] when closed): bin_totals of one bin on those rows, without
// cutting x and v for them.
void interval_rows_totals(const double *x, const double *v, const std::int64_t *rows, std::size_t count, double lb,
                          double ub, bool closed, BinTotals &out);

// How many of the n values v lie below s (at or below when `weak`).
std::size_t values_below(const double *v, std::size_t n, double s, bool weak);

// What each first-feature bin (a group: group_of[i] in [0, ngroups), -1 for a row of none) holds
// of a second column x, from one pass over the rows in order: its rows, the extremes of its
// values (NaN when it holds a NaN or no row, as np.min / np.max), whether it holds a NaN, and its
// distinct values counted up to `cap` as count_distinct counts them. An extreme of zero may be
// either sign: a caller that needs the one numpy's scan gives takes the group's values.
struct GroupSummaries {
  std::vector<std::int64_t> counts;
  std::vector<double> min, max;
  std::vector<unsigned char> nan;
  std::vector<std::size_t> distinct;
};
// False, with nothing written, when a group id lies outside -1..ngroups - 1.
bool group_summaries(const std::int64_t *group_of, View<double> x, std::size_t ngroups, std::size_t cap,
                     GroupSummaries &out);

// Totals over every pair of bins: group g's rows are placed against the group's own edges
// edges[edge_offsets[g] .. edge_offsets[g + 1]) (strictly rising; a group with fewer than two
// edges has no bins) in drop mode, its top bin closed where closed_top[g]; the pairs are
// numbered group by group, bin by bin. Each pair's totals are those bin_totals gives on the
// group's rows alone (ascending rows, numpy's pairwise order, each product rounded first).
// The caller checks the edges and offsets; false, with nothing written, when a group id lies
// outside -1..ngroups - 1.
bool pair_totals(const std::int64_t *group_of, View<double> x, std::size_t ngroups, View<double> edges,
                 const std::int64_t *edge_offsets, const unsigned char *closed_top, const double *v, const double *w,
                 BinTotals &out);

// The bins of a group of rows numbered among all groups' bins: pairs[places[j]] = bin_of[j] +
// first where bin_of[j] >= 0, else -1, for j < count. Places must lie inside pairs.
void place_bins(const std::int64_t *places, const std::int64_t *bin_of, std::size_t count, std::int64_t first,
                std::int64_t *pairs);

}  // namespace quib::kernels
