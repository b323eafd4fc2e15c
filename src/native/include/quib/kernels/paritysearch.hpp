// Kernels of the fairness searches (quib.diagnoser.paritysearch): the decision-threshold sweep and the in-place coarsening of one
// feature column.
//
// The sweep gives, for every threshold of a grid and every group pair, the ratio metric that the
// fairness engine computes with decisions "score >= threshold", without a pass over the rows per
// threshold: each row gets the number of thresholds at or below its score (its bin among the
// sorted thresholds), the engine's group-sum kernel totals every pair's group values per bin in
// one pass (over all rows, and over the rows whose label is 1), and the totals above and below
// each threshold are running sums over the bins. A NaN score is never at or above a threshold,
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

namespace quib::kernels::paritysearch {

enum class Ratio {
  adverse_impact,  // (Fp / Np) / (Fr / Nr): F the group's total over the favourable rows, N over all rows
  precision,       // (TPp / Pp) / (TPr / Pr): TP over rows decided 1 with label 1, P over rows decided 1
  recall,          // (TPp / Pp) / (TPr / Pr): P over rows with label 1
};

// Which decisions count as favourable for the adverse impact ratio: those of 1 (score >= t),
// those of 0 (score < t, or NaN), or none (a favourable class that no decision equals: every
// ratio is undefined).
enum class Favourable { one, zero, none };

// codes[i] = how many of the thresholds `ascending` (sorted, no NaN) are at or below scores[i];
// 0 for a NaN score. Row i is at or above ascending[j] exactly when codes[i] > j.
void threshold_codes(View<double> scores, View<double> ascending, std::int64_t *codes);

// The ratio of every pair at every threshold from per-bin totals (bins numbered by
// threshold_codes, nbins = thresholds + 1): all[(p * nbins + b) * 4 + k] holds, for k = 0 and 1,
// pair p's protected and reference totals over the rows of bin b, and positive[...] the same over
// the rows whose label is 1. out[j * npairs + p] for the ascending threshold j, and one row more,
// j = nbins - 1, for a threshold that no row reaches (a NaN threshold); NaN where a group has no row
// or the reference group's numerator total is 0, else 0 where the protected group's is (the
// engine's guards).
void ratios_from_bins(const double *all, const double *positive, std::size_t npairs, std::size_t nbins, Ratio ratio,
                      Favourable favourable, double *out);

// out[i] = 1 where scores[i] >= t, else 0.
void decide(View<double> scores, double t, double *out);

// In the row-major matrix (rows x cols), the column `col`: the rows of group g (groups[i] = g,
// 0 <= g < ngroups) take the mean of the group's values; rows of a negative group keep theirs.
// groups holds `rows` entries, each below ngroups (the boundary checks).
void coarsen(double *matrix, std::size_t rows, std::size_t cols, std::size_t col, const std::int64_t *groups,
             std::size_t ngroups);

}  // namespace quib::kernels::paritysearch
