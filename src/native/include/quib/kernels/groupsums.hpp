// Group-sum kernels of the fairness metrics: for every pair of a reference and a protected group
// (two groups of per-row memberships, 0/1 indicators or non-negative weights, dense or as member
// lists) and every segment of the rows, the membership totals that the ratio metrics and the
// standardized mean difference are made of, all pairs and segments in one call.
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

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace quib::kernels {

// The ratio (a / b) / (c / d) of the protected group's rate a / b to the reference group's c / d,
// guarded as every fairness ratio is: undefined (NaN) when either group is absent from the rows
// compared (its total over them, protected_rows or reference_rows, is 0: a segment that holds none
// of its rows) or when the reference group has nothing in its numerator (c is 0 or NaN); 0 when
// only the protected group has nothing (a is 0: a true 0, the group is there and has no
// favourable outcome).
inline double guarded_ratio(double a, double b, double c, double d, double protected_rows, double reference_rows) {
  if (!(protected_rows > 0) || !(reference_rows > 0)) return std::numeric_limits<double>::quiet_NaN();
  if (c == 0 || std::isnan(c)) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0) return 0.0;
  return (a / b) / (c / d);
}

// Which rows a ratio metric counts. Numerator rows are always a subset of denominator rows.
//   adverse_impact: numerator outcome == favorable, denominator every row;
//   precision:      numerator outcome == 1 and positive, denominator outcome == 1;
//   recall:         numerator outcome == 1 and positive, denominator positive.
enum class RatioKind { adverse_impact, precision, recall };

// One group's memberships (0/1 indicators or non-negative weights), in one of two forms: dense,
// one value per row (`dense.data` set), or as a member list, the rows whose value is not 0 in
// ascending order (`rows`, each below the row count) with their values (`values`, `count` of each):
// a group of a few rows is then read in as many steps as it has members.
struct GroupColumn {
  View<double> dense;
  const std::int64_t *rows = nullptr;
  const double *values = nullptr;
  std::size_t count = 0;
};

// One pair: the positions of its reference and its protected group among the columns. A column
// that several pairs share (one reference group against several protected ones) is summed once.
struct GroupPair {
  std::size_t reference;
  std::size_t protected_;
};

// Per pair p and segment s, at sums[(p * nseg + s) * 4 + k]: k = 0 the protected total over the
// numerator rows, 1 the reference total over them, 2 the protected total over the denominator
// rows, 3 the reference total over them. counts[s] = the number of denominator rows of segment s
// (a segment with none has no ratio). `positive` (the rows whose label is 1) may be null for
// adverse_impact. codes null: every row in segment 0 (nseg must then be 1). One pass keys the rows;
// then each column is summed once, columns on threads. Returns false when a code is at or beyond
// nseg.
bool ratio_sums(RatioKind kind, double favorable, View<double> outcome, const bool *positive,
                const std::int64_t *codes, std::size_t nseg, const GroupColumn *columns, std::size_t ncolumns,
                const GroupPair *pairs, std::size_t npairs, double *sums, std::int64_t *counts);

// Per pair p and segment s, at sums[(p * nseg + s) * 4 + k]: k = 0 the protected total, 1 the
// reference total, 2 the sum of outcome x protected, 3 the sum of outcome x reference, over the
// segment's rows; spread[s] = the standard deviation of the outcome over the segment's rows (divisor
// count - 1; NaN below two values); counts[s] = the segment's rows. Same threads, codes and result
// as ratio_sums.
bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupColumn *columns,
                 std::size_t ncolumns, const GroupPair *pairs, std::size_t npairs, double *sums, double *spread,
                 std::int64_t *counts);

}  // namespace quib::kernels
