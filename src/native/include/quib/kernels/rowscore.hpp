// Per-row scores of the package's additive metrics, computed as their numpy formulas compute
// them (the same operations in the same order, so the same values bit for bit).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The averaged scores of a regression over the rows i = idx[r] (i = r without idx) for r < count,
// each as numpy computes the package's own metric and scikit-learn its own, bit for bit: MSE
// np.mean((y - s) ** 2), MAE np.mean(np.abs(y - s)) and R2 1 - np.sum((y - s) ** 2) /
// np.sum((y - np.mean(y)) ** 2), the values in the order of the rows and every sum in numpy's
// pairwise order. No row scores NaN; R2 is NaN below two rows, and on a constant target 1 for a
// perfect fit, else 0. Positions must be valid for both arrays.
struct RegressionScores {
  double mse, mae, r2;
};
RegressionScores regression_scores(const double *y, const double *s, const std::int64_t *idx, std::size_t count);

}  // namespace quib::kernels
