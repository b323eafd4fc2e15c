// Kernels of the fairness desk: the decision-threshold sweep and the in-place coarsening of one
// feature column.
//
// The sweep gives, for every threshold of a grid and every group pair, the ratio metric that the
// fairness engine computes with decisions "score >= threshold": the scores are sorted once and
// each pair's group totals over the rows at or above a threshold (or below it) are accumulated in
// one walk over the sorted rows, thresholds taken in order, instead of one pass over all rows per
// threshold and pair. Group values are 0/1 memberships or non-negative weights, so for
// memberships every total is an exact count; weighted totals are summed in score order, which
// may differ from a row-order sum in the last bits. A NaN score is never at or above a threshold,
// and nothing is at or above a NaN threshold, as numpy's comparisons have it.
//
// The coarsening replaces the values of a column's rows, group by group, by the mean of the
// group's values: np.mean of the rows gathered in ascending position, bit for bit (numpy's
// pairwise order), NaN when one of them is NaN.
// Plain C++ over contiguous arrays; the boundary validates shapes, lengths and group numbers.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>

namespace quib::kernels::paritydesk {

enum class Ratio {
  adverse_impact,  // (Fp / Np) / (Fr / Nr): F the group's total over the favourable rows, N over all rows
  precision,       // (TPp / Pp) / (TPr / Pr): TP over rows decided 1 with label 1, P over rows decided 1
  recall,          // (TPp / Pp) / (TPr / Pr): P over rows with label 1
};

// Which decisions count as favourable for the adverse impact ratio: those of 1 (score >= t),
// those of 0 (score < t, or NaN), or none (a favourable class that no decision equals: every
// ratio is 0).
enum class Favourable { one, zero, none };

// One pair's group values, one per row: the reference group's and the protected group's.
struct Pair {
  View<double> reference;
  View<double> protected_;
};

// out[t * npairs + p]: the ratio of pair p with decisions taken at thresholds[t]; 0 where the
// numerator total of either group is 0 (the engine's guard). `positive` flags the rows whose
// label is 1. Every view holds scores.size values; thresholds may come in any order.
void sweep(View<double> scores, View<std::uint8_t> positive, View<double> thresholds, const Pair *pairs,
           std::size_t npairs, Ratio ratio, Favourable favourable, double *out);

// out[i] = 1 where scores[i] >= t, else 0.
void decide(View<double> scores, double t, std::int64_t *out);

// In the row-major matrix (rows x cols), the column `col`: the rows of group g (groups[i] = g,
// 0 <= g < ngroups) take the mean of the group's values; rows of a negative group keep theirs.
// groups holds `rows` entries, each below ngroups (the boundary checks).
void coarsen(double *matrix, std::size_t rows, std::size_t cols, std::size_t col, const std::int64_t *groups,
             std::size_t ngroups);

}  // namespace quib::kernels::paritydesk
