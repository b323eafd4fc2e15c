// Kernels of the independence tests: random Fourier features, the column moments of the feature
// maps, the second moments of the products of residual features, and the per-stratum chi-square
// counts. Plain C++ over contiguous row-major arrays; no Python types here.
//
// Sums over rows run in fixed slices of rows whose partial sums are added in slice order, so a
// result never depends on how many threads ran.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// out[i * out_stride + k] = sqrt(2) * cos(sum_j x[i * d + j] * w[k * d + j] + b[k]) for i < n,
// k < m: the features of row i of x (n x d) for the projections w (m x d) and phases b (m).
void fourier_features(const double *x, std::size_t n, std::size_t d, const double *w, const double *b,
                      std::size_t m, double *out, std::size_t out_stride);

// Each of the p columns of f (n x p) minus its mean and divided by its standard deviation with
// divisor n - 1, in place; a column without spread, or fewer than two rows, gives NaN.
void standardize_columns(double *f, std::size_t n, std::size_t p);

// The p x p sample covariance (divisor n - 1, each column centred on its mean) of the columns of
// f (n x p), written in full to out; NaN with fewer than two rows.
void column_covariance(const double *f, std::size_t n, std::size_t p, double *out);

// Residual features rx = fx - cx - fz . mx (a x 1 per row) and ry = fy - cy - fz . my, where fx,
// fy and fz are the a, b and c columns of f (n x p) from the offsets ox, oy and oz; mx is c x a,
// my c x b (both unused when c is 0). Writes to out the (a*b) x (a*b) matrix (1/n) res' res of
// the products res[:, i*a + j] = rx[:, j] * ry[:, i].
void residual_product_moments(const double *f, std::size_t n, std::size_t p, std::size_t ox, std::size_t a,
                              std::size_t oy, std::size_t b, std::size_t oz, std::size_t c, const double *cx,
                              const double *cy, const double *mx, const double *my, double *out);

// Chi-square statistic of each stratum's x-by-y table, summed: s, x and y are category codes
// (s < ns, x < nx, y < ny; a negative code marks a missing value, whose row takes no part). Each
// stratum's table keeps only the x and y categories that occur in it; its Pearson statistic,
// with the continuity correction when it has one degree of freedom, and its degrees of freedom
// (rows - 1) * (columns - 1) are added to statistic and dof.
struct StratifiedChi2 {
  double statistic = 0.0;
  std::int64_t dof = 0;
};
StratifiedChi2 stratified_chi2(const std::int64_t *s, const std::int64_t *x, const std::int64_t *y, std::size_t n,
                               std::size_t ns, std::size_t nx, std::size_t ny);

}  // namespace quib::kernels
