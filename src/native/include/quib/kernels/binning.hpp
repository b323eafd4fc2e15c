// Binning kernels: rows to equal-width bins, per-bin sums, and rows inside rectangular regions.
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

// A rectangle on one or two columns: lb <= v < ub, or lb <= v <= ub where closed.
struct Box {
  double lb1 = 0, ub1 = 0;
  double lb2 = 0, ub2 = 0;  // read only with a second column
  bool closed1 = false, closed2 = false;
};

// The slicers' closing rule, applied to the rows they searched: an upper bound is included
// exactly where it equals the largest value of its column, ub1 over all rows of c1 and ub2 over
// the rows whose c1 lies inside the box's first interval. Sets closed1 and closed2 of each box.
// `c2` of size 0 means one column.
// `known_max1`, when given, is the largest value of c1 (NaN when c1 holds NaN or nothing).
void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes,
                 const double *known_max1 = nullptr);

// Rows inside each box, ascending, boxes in the given order: offsets (nboxes + 1 entries) and
// positions, as for assign_bins. `c2` of size 0 means one column (the second pair is ignored);
// otherwise c1 and c2 have the same length.
void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions);

// As box_members, among the rows `rows` alone (count of them, positions into c1 and c2, which
// have the same length): each box's rows, ascending, read straight from the columns. False, with
// nothing written, when a position lies outside the columns or the rows do not ascend.
bool listed_box_members(View<double> c1, View<double> c2, const std::int64_t *rows, std::size_t count,
                        const Box *boxes, std::size_t nboxes, std::vector<std::int64_t> &offsets,
                        std::vector<std::int64_t> &positions);

// As box_members, for rows placed in groups already (group_of[i] in -1..ngroups - 1, one per row of
// c1 and c2; -1 for a row of none) and boxes that each hold rows of one group only (box_group[k]):
// each row is tested against the boxes of its group alone, in one pass over the rows in order.
// False, with nothing written, when a group id lies outside its range.
bool grouped_box_members(const std::int64_t *group_of, View<double> c1, View<double> c2, std::size_t ngroups,
                         const std::int64_t *box_group, const Box *boxes, std::size_t nboxes,
                         std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions);

// The area under the ROC curve of each bin's rows, exactly as roc_auc_score gives it for labels
// 0 and 1 without weights: the curve's points at every distinct score, highest first, the points
// on a straight segment dropped, rates divided by the bin's totals, trapezoids summed in numpy's
// pairwise order. Rows come sorted by ascending score (any order among equal scores), so the
// bins' rows, taken in that order, need no sort; bin_of[i] is the bin of row i, in [0, nbins), or
// -1 for a row in no bin. out[k] is NaN for a bin without both labels. `whole`, when given,
// receives the area of all rows, binned or not. The curves are walked on threads, a long one in
// stretches, each with the points, terms and sum of a single walk. The pass that counts the bins
// also checks what the walk needs, and nothing is written unless all holds: a bin_of outside
// -1..nbins - 1 (bin_outside; no bin is counted for it), scores that fall or hold a NaN before
// their end (unsorted), a row read (binned, or any with `whole`) with a label other than 0 and 1
// or a score that is not finite (refused: the scoring function's own answer, an error among
// them, is then the caller's to ask for).
enum class AucWalk { done, refused, bin_outside, unsorted };
AucWalk bin_auc(View<double> y, View<double> score, const std::int64_t *bin_of, std::size_t nbins, double *out,
                double *whole = nullptr);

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
