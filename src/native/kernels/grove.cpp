// Row work of the k-means tree detector: leaf descent, reconstruction error, residual T-squared.
#include <quib/kernels/common.hpp>
#include <quib/kernels/grove.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quib::kernels {

// Each row walks down from node 0 until it meets a node flagged as a leaf. What is written is that
// node's index in the tree, not a count among the leaves.
void assign_leaves(const double *x, std::size_t n, const SplitTree &tree, std::int64_t *leaf) {
  const std::size_t p = tree.p;
  for_chunks(n, gather_workers(n), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double *row = x + i * p;
      std::size_t v = 0;
      while (!tree.is_leaf[v]) {
        const double *c = tree.coef + v * p;
        double s = 0.0;
        for (std::size_t j = 0; j < p; ++j) s += row[j] * c[j];
        s += tree.intercept[v];
        // A score of exactly 0 goes right, and so does NaN, because NaN < 0.0 is false. A NaN in a
        // row therefore sends it right at every split.
        v = std::size_t(s < 0.0 ? tree.left[v] : tree.right[v]);
      }
      leaf[i] = std::int64_t(v);
    }
  });
}

void column_mse(const double *a, const double *b, std::size_t n, std::size_t p, double *out) {
  if (n == 0) {
    std::fill(out, out + p, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  // The same count sizes partial and goes to for_chunks, so chunk w has p slots of its own and no
  // two chunks add to the same sum.
  const unsigned workers = pass_workers(n);
  // One row of partial sums per chunk, added in chunk order: the same result on any thread count
  // for a given chunking.
  std::vector<double> partial(std::size_t(workers) * p, 0.0);
  for_chunks(n, workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    double *acc = partial.data() + std::size_t(w) * p;
    for (std::size_t i = begin; i < end; ++i) {
      const double *ra = a + i * p, *rb = b + i * p;
      for (std::size_t j = 0; j < p; ++j) {
        const double d = ra[j] - rb[j];
        acc[j] += d * d;
      }
    }
  });
  for (std::size_t j = 0; j < p; ++j) {
    double total = 0.0;
    for (unsigned w = 0; w < workers; ++w) total += partial[std::size_t(w) * p + j];
    out[j] = total / double(n);
  }
}

// The floor is kVarianceFloor times the largest finite variance, and replaces values that are
// smaller, infinite or NaN. Without a positive finite value, as in {0, NaN}, the floor is 1.0 and
// both become 1.0.
void floor_variances(const double *variance, std::size_t k, double *out) {
  double largest = 0.0;
  for (std::size_t c = 0; c < k; ++c) {
    if (std::isfinite(variance[c])) largest = std::max(largest, variance[c]);
  }
  const double floor = largest > 0.0 ? largest * kVarianceFloor : 1.0;
  for (std::size_t c = 0; c < k; ++c) {
    const double v = variance[c];
    out[c] = (std::isfinite(v) && v >= floor) ? v : floor;
  }
}

// Projects each centred row on the k axes, stored as rows of comp, and sums the squares, each
// divided by its axis's variance. Projections 2 and 3 with variances 4 and 9 give 1 + 1 = 2.
void residual_t2(const double *e, std::size_t n, std::size_t p, const double *mean, const double *comp,
                 std::size_t k, const double *variance, double *out) {
  for_chunks(n, pass_workers(n), [&](unsigned, std::size_t begin, std::size_t end) {
    // One buffer per chunk, so concurrent chunks never overwrite each other's centred row.
    std::vector<double> centred(p);
    for (std::size_t i = begin; i < end; ++i) {
      const double *row = e + i * p;
      for (std::size_t j = 0; j < p; ++j) centred[j] = row[j] - mean[j];
      double t2 = 0.0;
      for (std::size_t c = 0; c < k; ++c) {
        const double *axis = comp + c * p;
        double z = 0.0;
        for (std::size_t j = 0; j < p; ++j) z += centred[j] * axis[j];
        t2 += z * z / variance[c];
      }
      out[i] = t2;
    }
  });
}

}  // namespace quib::kernels
