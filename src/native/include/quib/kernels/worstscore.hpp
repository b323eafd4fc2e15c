// Scores of the worst-served rows of one prediction, for every worst fraction at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

enum class WorstMetric { MSE, MAE, ACC, LogLoss, Brier, R2, AUC, F1 };

// Rows are ranked by descending residual |y - pred|: a NaN residual counts as the largest, and
// of two equal residuals the later row comes first (a stable ascending sort, reversed). out[j]
// is the metric on the first sizes[j] rows of that ranking, each size clamped to 0..n; an empty
// selection scores NaN, as do the metric's own undefined cases (R2 on fewer than two rows, AUC
// on one class, a zero weight total). w is null for unweighted scores.
//
// The metrics are those of the scoring table: the additive ones (MSE, MAE, ACC, LogLoss,
// Brier) as weighted means, R2 with the prefix's own weighted mean, AUC as the trapezoid area
// of the weighted ROC curve, F1 of the label 1. Each prefix reads its rows as the scorer reads
// them: R2 in the unit r2_unit gives for them (quib/kernels/rowscore.hpp), and a mean of squared
// or absolute errors of finite values that passes the largest float in units of their largest
// magnitude, brought back; weights in units of the power of two at or below their largest where
// that lies below 1 (their products and sums would lose their digits among the subnormal numbers),
// and where it lies beyond 1 for AUC and F1, and for the other metrics on the prefixes whose
// weighted sums pass the largest float.
//
// The log loss clips the scores to [eps, 1 - eps], `eps` the machine epsilon of their own type
// (scikit-learn's clip); the other metrics do not read it.
//
// Returns false, writing nothing, when these inputs are outside what is computed here: AUC on
// labels other than 0 and 1, on non-finite scores, or with negative or non-finite weights.
bool worst_scores(WorstMetric metric, const double *y, const double *pred, const double *w, std::size_t n,
                  const std::int64_t *sizes, std::size_t k, double eps, double *out);

}  // namespace quib::kernels
