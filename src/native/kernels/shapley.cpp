// Interventional Shapley values of a sum of decision trees: a walk of each tree per (row,
// background row) pair, and the trees' own output.
#include <quib/kernels/common.hpp>
#include <quib/kernels/shapley.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quib::kernels {
namespace {

constexpr std::uint8_t kFree = 0, kRowSide = 1, kBackgroundSide = 2;

bool in_set(const std::uint32_t *words, std::int64_t row, std::int64_t category) {
  const std::uint32_t word = words[std::size_t(row) * kCategoryWords + std::size_t(category) / 32];
  return (word >> (category % 32)) & 1u;
}

// Whether `value` goes to the left child of split node v.
bool goes_left(const Forest &f, std::size_t v, double value) {
  if (std::isnan(value)) return f.missing_left[v];
  const std::int64_t row = f.category_row[v];
  if (row < 0) return value <= f.threshold[v];
  if (value < 0.0 || value >= 256.0) return f.missing_left[v];
  const auto category = std::int64_t(value);  // the integer part, as the model reads a category
  if (in_set(f.left_categories, row, category)) return true;
  if (in_set(f.right_categories, row, category)) return false;
  return f.missing_left[v];
}

std::size_t leaf_of(const Forest &f, std::size_t v, const double *row) {
  while (f.feature[v] >= 0) {
    const std::size_t feature = std::size_t(f.feature[v]);
    v = std::size_t(goes_left(f, v, row[feature]) ? f.left[v] : f.right[v]);
  }
  return v;
}

// The most splits on any path from a root to a leaf (the nodes come parents first).
std::size_t deepest_path(const Forest &f) {
  std::vector<std::size_t> depth(f.nodes, 0);
  std::size_t deepest = 0;
  for (std::size_t v = 0; v < f.nodes; ++v) {
    deepest = std::max(deepest, depth[v]);
    if (f.feature[v] < 0) continue;
    for (std::int64_t child : {f.left[v], f.right[v]}) {
      depth[std::size_t(child)] = std::max(depth[std::size_t(child)], depth[v] + 1);
    }
  }
  return deepest;
}

// The pair walk of one (x, z) pair. Where x and z go the same way the walk follows them; where
// they part on a feature not met before, it follows both: x's branch with the feature on x's side
// (set A), z's branch with it on z's side (set B). A feature met again keeps its side. A leaf of
// value v reached with |A| = a, |B| = b gives each feature of A v (a-1)! b! / (a+b)! and each of B
// -v a! (b-1)! / (a+b)!: the Shapley values of the game that is v where the features of A come
// from x and those of B from z, and 0 otherwise.
class PairWalk {
 public:
  PairWalk(const Forest &forest, const std::vector<double> &weight, std::size_t stride)
      : f_(forest), weight_(weight), stride_(stride), side_(forest.p, kFree) {
    members_.reserve(stride);
  }

  // Adds the pair's values of every tree to phi (p x outputs).
  void add(const double *x, const double *z, double *phi) {
    x_ = x;
    z_ = z;
    phi_ = phi;
    for (std::size_t t = 0; t < f_.trees; ++t) walk(std::size_t(f_.root[t]), std::size_t(f_.tree_output[t]));
  }

 private:
  double w(std::size_t a, std::size_t b) const { return weight_[a * stride_ + b]; }

  void walk(std::size_t v, std::size_t k) {
    while (f_.feature[v] >= 0) {
      const std::size_t feature = std::size_t(f_.feature[v]);
      const std::uint8_t side = side_[feature];
      const bool x_left = side == kBackgroundSide || goes_left(f_, v, x_[feature]);
      if (side == kRowSide) {
        v = std::size_t(x_left ? f_.left[v] : f_.right[v]);
        continue;
      }
      const bool z_left = goes_left(f_, v, z_[feature]);
      if (side == kBackgroundSide || x_left == z_left) {
        v = std::size_t(z_left ? f_.left[v] : f_.right[v]);
        continue;
      }
      members_.push_back(feature);
      side_[feature] = kRowSide;
      ++a_;
      walk(std::size_t(x_left ? f_.left[v] : f_.right[v]), k);
      --a_;
      side_[feature] = kBackgroundSide;
      ++b_;
      walk(std::size_t(z_left ? f_.left[v] : f_.right[v]), k);
      --b_;
      side_[feature] = kFree;
      members_.pop_back();
      return;
    }
    if (members_.empty()) return;
    const double value = f_.value[v];
    const double gain = value * (a_ ? w(a_, b_) : 0.0), loss = value * (b_ ? w(b_, a_) : 0.0);
    const std::size_t outputs = f_.outputs;
    for (std::size_t feature : members_) {
      if (side_[feature] == kRowSide) {
        phi_[feature * outputs + k] += gain;
      } else {
        phi_[feature * outputs + k] -= loss;
      }
    }
  }

  const Forest &f_;
  const std::vector<double> &weight_;
  std::size_t stride_;
  std::vector<std::uint8_t> side_;
  std::vector<std::size_t> members_;
  std::size_t a_ = 0, b_ = 0;
  const double *x_ = nullptr, *z_ = nullptr;
  double *phi_ = nullptr;
};

}  // namespace

void forest_output(const double *x, std::size_t n, const Forest &forest, double *out) {
  const std::size_t p = forest.p, outputs = forest.outputs;
  for_chunks(n, gather_split(n), [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double *row_out = out + i * outputs;
      std::fill(row_out, row_out + outputs, 0.0);
      for (std::size_t t = 0; t < forest.trees; ++t) {
        row_out[forest.tree_output[t]] += forest.value[leaf_of(forest, std::size_t(forest.root[t]), x + i * p)];
      }
    }
  });
}

void interventional_values(const double *x, std::size_t n, const double *background, std::size_t m,
                           const Forest &forest, double *out) {
  const std::size_t p = forest.p, outputs = forest.outputs;
  // Weights (a-1)! b! / (a+b)! for a, b up to the most features a path can set apart, by the
  // recurrence w(a, 0) = 1/a, w(a, b) = w(a, b-1) b / (a+b).
  const std::size_t most = std::min(p, deepest_path(forest)), stride = most + 1;
  std::vector<double> weight(stride * stride, 0.0);
  for (std::size_t a = 1; a <= most; ++a) {
    weight[a * stride] = 1.0 / double(a);
    for (std::size_t b = 1; b <= most; ++b) {
      weight[a * stride + b] = weight[a * stride + b - 1] * double(b) / double(a + b);
    }
  }
  // Each row is the work of m walks of every tree: a thread for each row, within the limit.
  for_chunks(n, split_among(worker_count(n, 1)), [&](unsigned, std::size_t begin, std::size_t end) {
    PairWalk walk(forest, weight, stride);
    for (std::size_t i = begin; i < end; ++i) {
      double *phi = out + i * p * outputs;
      std::fill(phi, phi + p * outputs, 0.0);
      for (std::size_t j = 0; j < m; ++j) walk.add(x + i * p, background + j * p, phi);
      for (std::size_t e = 0; e < p * outputs; ++e) phi[e] /= double(m);
    }
  });
}

}  // namespace quib::kernels
