// Row work of the k-means tree detector: descending rows through the tree's hyperplane splits,
// the per-column reconstruction error of a node's rows, and the Hotelling T-squared statistic of
// a leaf's residuals. Plain C++ over contiguous row-major arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// A tree of `nodes` nodes in positions 0..nodes-1, position 0 the root. For an internal node v,
// left[v] and right[v] are positions greater than v; coef (nodes x p, row-major) and intercept
// give its split function s(x) = x . coef[v] + intercept[v], summed over the columns in order.
// The boundary checks all of that before a kernel sees it.
struct SplitTree {
  const std::uint8_t *is_leaf = nullptr;
  const std::int64_t *left = nullptr;
  const std::int64_t *right = nullptr;
  const double *coef = nullptr;
  const double *intercept = nullptr;
  std::size_t nodes = 0;
  std::size_t p = 0;
};

// The position of the leaf that each of the n rows of x (n x p) reaches: a row goes left where
// s(x) < 0 and right otherwise, so a row on the hyperplane, or whose s(x) is undefined (NaN),
// goes right.
void assign_leaves(const double *x, std::size_t n, const SplitTree &tree, std::int64_t *leaf);

// out[j] = mean over the n rows of (a[i, j] - b[i, j])^2, for the p columns of two n x p arrays;
// NaN for every column when n is 0.
void column_mse(const double *a, const double *b, std::size_t n, std::size_t p, double *out);

// The smallest variance a residual component is divided by: a component whose variance is zero
// (or undefined) has no spread to measure a row against, so its variance is taken as
// kVarianceFloor times the largest variance of the leaf (1 when the leaf has no spread at all).
// Training rows lie on such a component and add nothing; new rows off it score high but finite.
constexpr double kVarianceFloor = 1e-12;
void floor_variances(const double *variance, std::size_t k, double *out);

// out[i] = sum over the k components c of ((e[i] - mean) . comp[c])^2 / variance[c], for the n
// rows of e (n x p); comp is k x p, row-major. The variances are used as given (floor them first).
void residual_t2(const double *e, std::size_t n, std::size_t p, const double *mean, const double *comp,
                 std::size_t k, const double *variance, double *out);

}  // namespace quib::kernels
