// Group-sum kernels of the fairness metrics: for every pair of a reference and a protected group
// (two columns of per-row memberships, 0/1 indicators or non-negative weights) and every segment
// of the rows, the membership totals that the ratio metrics and the standardized mean difference
// are made of, all pairs and segments in one call.
//
// The totals are those of the pandas formulation (group the rows by segment code, sum each column):
// every sum is compensated as pandas' grouped sum compensates it, a missing (NaN) term is left out
// of its own sum, and the spread of the outcome is the grouped standard deviation with one delta
// degree of freedom, accumulated as pandas accumulates it (Welford), NaN below two values.
// Plain C++ over contiguous arrays; the boundary validates shapes and dtypes. A row whose segment
// code is negative belongs to no segment; a code at or beyond the segment count is reported (the
// kernel returns false) and never used as a position.
#pragma once

#include <quib/kernels/common.hpp>

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// Which rows a ratio metric counts. Numerator rows are always a subset of denominator rows.
//   adverse_impact: numerator outcome == favorable, denominator every row;
//   precision:      numerator outcome == 1 and positive, denominator outcome == 1;
//   recall:         numerator outcome == 1 and positive, denominator positive.
enum class RatioKind { adverse_impact, precision, recall };

// The two membership columns of one pair, each as long as the rows.
struct GroupPair {
  View<double> reference;
  View<double> protected_;
};

// Per pair p and segment s, at sums[(p * nseg + s) * 4 + k]: k = 0 the protected total over the
// numerator rows, 1 the reference total over them, 2 the protected total over the denominator
// rows, 3 the reference total over them. counts[s] = the number of denominator rows of segment s
// (a segment with none has no ratio). `positive` (the rows whose label is 1) may be null for
// adverse_impact. codes null: every row in segment 0 (nseg must then be 1). Pairs run on threads,
// each writing only its own sums. Returns false when a code is at or beyond nseg.
bool ratio_sums(RatioKind kind, double favorable, View<double> outcome, const bool *positive,
                const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs, std::size_t npairs, double *sums,
                std::int64_t *counts);

// Per pair p and segment s, at sums[(p * nseg + s) * 4 + k]: k = 0 the protected total, 1 the
// reference total, 2 the sum of outcome x protected, 3 the sum of outcome x reference, over the
// segment's rows; spread[s] = the standard deviation of the outcome over the segment's rows (divisor
// count - 1; NaN below two values); counts[s] = the segment's rows. Same threads, codes and result
// as ratio_sums.
bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs,
                 std::size_t npairs, double *sums, double *spread, std::int64_t *counts);

}  // namespace quib::kernels
