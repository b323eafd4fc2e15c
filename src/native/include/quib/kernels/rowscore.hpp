// Per-row scores of the package's additive metrics, computed as their numpy formulas compute
// them (the same operations in the same order, so the same values bit for bit).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace quib::kernels {

enum class RowScore {
  squared_error,   // (y - s) ** 2
  absolute_error,  // abs(y - s)
  match,           // 1.0 where y == s, else 0.0 (NaN matches nothing)
};

// out[r] = score(y[i], s[i]) with i = idx[r], or i = r when idx is null, for r < count.
// Positions must be valid for both arrays.
void row_scores(RowScore kind, const double *y, const double *s, const std::int64_t *idx, std::size_t count,
                double *out);

// An elementwise loop over contiguous float64 values in the form numpy's ufuncs keep theirs:
// loop({in, out}, {count}, {8, 8}, data). Plain C code, safe to run on any thread.
struct FloatLoop {
  void (*loop)(char **args, const std::intptr_t *dimensions, const std::intptr_t *steps, void *data) = nullptr;
  void *data = nullptr;
};

// The log loss of each row, as numpy computes -(y * log(p) + (1 - y) * log(1 - p)) with
// p = clip(s, eps, 1 - eps): each operation rounded on its own, NaN kept by the clip, and the
// logarithms taken by `log`, numpy's own loop, so that the values are numpy's bit for bit. `eps`
// is the machine epsilon of the scores' own type (scikit-learn's clip). Rows as for row_scores.
void log_loss_rows(const double *y, const double *s, const std::int64_t *idx, std::size_t count, double eps,
                   const FloatLoop &log, double *out);

// The largest magnitudes of a regression's targets and scores (a NaN left out of each), the
// targets' extremes and whether either holds a NaN: what the units of its scores are read from.
struct Magnitudes {
  double target = 0.0, score = 0.0;
  double target_lo = std::numeric_limits<double>::infinity(), target_hi = -std::numeric_limits<double>::infinity();
  bool target_nan = false, score_nan = false;

  void add(double t, double s) {
    const double a = std::fabs(t), b = std::fabs(s);
    target = target < a ? a : target;
    score = score < b ? b : score;
    target_lo = t < target_lo ? t : target_lo;
    target_hi = t > target_hi ? t : target_hi;
    target_nan |= a != a;
    score_nan |= b != b;
  }
  void merge(const Magnitudes &o) {
    target = std::max(target, o.target);
    score = std::max(score, o.score);
    target_lo = std::min(target_lo, o.target_lo);
    target_hi = std::max(target_hi, o.target_hi);
    target_nan |= o.target_nan;
    score_nan |= o.score_nan;
  }
  // No NaN and no infinity among the values.
  bool finite() const {
    return !target_nan && !score_nan && target <= std::numeric_limits<double>::max() &&
           score <= std::numeric_limits<double>::max();
  }
  // The largest magnitude of all (the values finite).
  double largest() const { return std::max(target, score); }
};

// Beyond this magnitude squared errors overflow to infinity, below its inverse they underflow to
// zero or lose digits as subnormal numbers (values near 1e-300 predicted by their mean would
// score a perfect 1).
constexpr double kSquareSafe = 1e150;

// Targets whose magnitudes are all 0 or at least this far apart from 0 spread over at least
// 1 / kSquareSafe or not at all: two different floats of them differ by a unit in the last place
// of the smaller, about 2**-53 of it (with room for the rounding).
constexpr double kSpreadSafeTarget = 0x1p55 / kSquareSafe;

// The unit R2 reads a regression's values in (R2 does not change with it): the power of two at or
// below their largest magnitude where that lies beyond kSquareSafe or below its inverse, or where
// the targets spread over less than that inverse (but do spread), else 1, the values as they are.
// The largest is the targets' or, where larger, the scores'; a NaN target leaves the values as they
// are. The same choice as the package's own R2 and regressor's score, so that all read the same
// numbers.
inline double r2_unit(const Magnitudes &m) {
  const double target = m.target_nan ? std::numeric_limits<double>::quiet_NaN() : m.target;
  const double score = m.score_nan ? std::numeric_limits<double>::quiet_NaN() : m.score;
  // max(target, score) as the metric takes it: the scores' NaN loses, the targets' wins.
  const double largest = score > target ? score : target;
  if (!std::isfinite(largest) || largest == 0.0) return 1.0;
  const double spread = m.target_hi - m.target_lo;
  const bool beyond = largest > kSquareSafe || largest < 1.0 / kSquareSafe;
  if (!beyond && !(spread > 0.0 && spread < 1.0 / kSquareSafe)) return 1.0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, exponent - 1);  // the power of two at or below it: divides every value exactly
}

// The mean of a column is rounded by up to a few units in its last place; a spread about it within
// this fraction of the mean is that rounding, not the column's (a constant column of 0.1 keeps a
// spread of 5.8e-34 about its rounded mean). Far above the rounding of sums of any length, far
// below the spread of any column whose values differ beyond their last few digits.
constexpr double kMeanRounding = 0x1p-40;

// Whether a sum of squared deviations `spread` about `mean` of rows weighing `total` lies within
// the mean's rounding: the mean's rounding is then taken out of it, less the square of the
// deviations' sum over the total (the mean deviation from the rounded mean, which need not be a
// float itself), so that a constant column's spread is exactly 0 and one a float step from constant
// keeps its own (the package's R2 takes the same step).
inline bool within_mean_rounding(double spread, double total, double mean) {
  const double rounding = kMeanRounding * mean;
  return spread <= total * (rounding * rounding);
}

// The averaged scores of a regression over the rows i = idx[r] (i = r without idx) for r < count,
// each as numpy computes the package's own metric and scikit-learn its own, bit for bit: MSE
// np.mean((y - s) ** 2), MAE np.mean(np.abs(y - s)) and R2 1 - np.sum((y - s) ** 2) /
// np.sum((y - np.mean(y)) ** 2), the values in the order of the rows and every sum in numpy's
// pairwise order (the mean's rounding taken out where within_mean_rounding). No row scores NaN; R2 is NaN
// below two rows, and on a constant target 1 for a
// perfect fit, else 0. R2 reads the values in the unit r2_unit gives (y / unit and s / unit);
// an MSE or MAE of finite values that passes the largest float is the mean taken in units of the
// largest magnitude and brought back (infinite only where the mean itself is). Positions must be
// valid for both arrays.
struct RegressionScores {
  double mse, mae, r2;
};
RegressionScores regression_scores(const double *y, const double *s, const std::int64_t *idx, std::size_t count);

}  // namespace quib::kernels
