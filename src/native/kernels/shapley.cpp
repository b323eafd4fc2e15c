// Interventional Shapley values of a sum of decision trees: a walk of each tree per (row,
// background row) pair, and the trees' own output; for a class's probability, a game over the sets
// of features each pair parts on.
#include <quib/kernels/common.hpp>
#include <quib/kernels/shapley.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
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
// (set A), z's branch with it on z's side (set B). A feature met again keeps its side. At each leaf
// reached it calls leaf(k, value, walk), k the output of the leaf's tree: members() are then the
// features of A and B in the order met, on_row_side(f) tells which set f is in, and a() and b()
// count them.
class PairWalk {
 public:
  explicit PairWalk(const Forest &forest) : f_(forest), side_(forest.p, kFree) {}

  // Walks every tree for the pair.
  template <class Leaf>
  void add(const double *x, const double *z, Leaf &leaf) {
    x_ = x;
    z_ = z;
    for (std::size_t t = 0; t < f_.trees; ++t) walk(std::size_t(f_.root[t]), std::size_t(f_.tree_output[t]), leaf);
  }

  const std::vector<std::size_t> &members() const { return members_; }
  bool on_row_side(std::size_t feature) const { return side_[feature] == kRowSide; }
  std::size_t a() const { return a_; }
  std::size_t b() const { return b_; }

 private:
  template <class Leaf>
  void walk(std::size_t v, std::size_t k, Leaf &leaf) {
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
      walk(std::size_t(x_left ? f_.left[v] : f_.right[v]), k, leaf);
      --a_;
      side_[feature] = kBackgroundSide;
      ++b_;
      walk(std::size_t(z_left ? f_.left[v] : f_.right[v]), k, leaf);
      --b_;
      side_[feature] = kFree;
      members_.pop_back();
      return;
    }
    leaf(k, f_.value[v], *this);
  }

  const Forest &f_;
  std::vector<std::uint8_t> side_;
  std::vector<std::size_t> members_;
  std::size_t a_ = 0, b_ = 0;
  const double *x_ = nullptr, *z_ = nullptr;
};

// A leaf of value v reached with |A| = a, |B| = b gives each feature of A v (a-1)! b! / (a+b)! and
// each of B -v a! (b-1)! / (a+b)!: the Shapley values of the game that is v where the features of A
// come from x and those of B from z, and 0 otherwise. Added to phi (p x outputs).
class LeafShares {
 public:
  LeafShares(const std::vector<double> &weight, std::size_t stride, std::size_t outputs)
      : weight_(weight), stride_(stride), outputs_(outputs) {}

  void operator()(std::size_t k, double value, const PairWalk &walk) {
    if (walk.members().empty()) return;
    const std::size_t a = walk.a(), b = walk.b();
    const double gain = value * (a ? w(a, b) : 0.0), loss = value * (b ? w(b, a) : 0.0);
    for (std::size_t feature : walk.members()) {
      if (walk.on_row_side(feature)) {
        phi[feature * outputs_ + k] += gain;
      } else {
        phi[feature * outputs_ + k] -= loss;
      }
    }
  }

  double *phi = nullptr;

 private:
  double w(std::size_t a, std::size_t b) const { return weight_[a * stride_ + b]; }

  const std::vector<double> &weight_;
  std::size_t stride_, outputs_;
};

// g (2^d values) turned into its sums over subsets: g[S] becomes the sum of g[T] over T within S.
QUIB_VECTOR_LOOPS void subset_sums(double *g, std::size_t d) {
  const std::size_t sets = std::size_t(1) << d;
  for (std::size_t j = 0; j < d; ++j) {
    const std::size_t half = std::size_t(1) << j;
    for (std::size_t start = 0; start < sets; start += 2 * half) {
      double *low = g + start, *high = low + half;
      for (std::size_t i = 0; i < half; ++i) high[i] += low[i];
    }
  }
}

// The weighted sum of v(S + j) - v(S) over the sets S without bit j (of 2^d sets, d > j), w[S]
// the weight of S. The t-th such set puts a 0 at bit j of t; four sums, of t by its last two bits,
// run side by side (one would wait on each addition) and are added in one fixed order.
QUIB_VECTOR_LOOPS double marginal_sum(const double *v, const double *w, std::size_t j, std::size_t sets) {
  const std::size_t low = (std::size_t(1) << j) - 1, half = sets / 2;
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t t = 0;
  for (; t + 4 <= half; t += 4) {
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t s = ((t + q) & ~low) * 2 | ((t + q) & low);
      part[q] += w[s] * (v[s | (low + 1)] - v[s]);
    }
  }
  for (; t < half; ++t) {
    const std::size_t s = (t & ~low) * 2 | (t & low);
    part[t & 3] += w[s] * (v[s | (low + 1)] - v[s]);
  }
  return (part[0] + part[1]) + (part[2] + part[3]);
}

// e^x for x in [-708, 709], in plain arithmetic that a vector loop holds (a library call would be
// most of the work of a game): x = k ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts, so that
// k ln 2 is exact), e^r by its Taylor series to r^13 (the next term is below 1e-17 of the sum),
// times 2^k written into the exponent's bits. Within a few units in the last place of std::exp.
inline double exp_within(double x) {
  constexpr double kLog2e = 1.4426950408889634, kLn2High = 0.6931471803691238, kLn2Low = 1.9082149292705877e-10;
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  constexpr double kInverse[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                 1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                 1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                 1.0,                1.0};  // 1/n! for n = 13 down to 0
  const double shifted = x * kLog2e + kShift, k = shifted - kShift;
  const double r = (x - k * kLn2High) - k * kLn2Low;
  double sum = kInverse[0];
  for (std::size_t n = 1; n < 14; ++n) sum = sum * r + kInverse[n];
  std::uint64_t bits, shift_bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  std::memcpy(&shift_bits, &kShift, sizeof shift_bits);
  const std::uint64_t scale_bits = (bits - shift_bits + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return sum * scale;
}

// value[s] = 1 / (1 + the sum over r < others of e^(margin[r * sets + s] + lead[r])), each exponent
// first held to [-708, 709] in `exponent` (2^d numbers): beyond, e^x beside 1 + the other terms
// leaves the probability 1 or 0 to within 1e-307.
QUIB_VECTOR_LOOPS void probabilities(const double *margin, const double *lead, std::size_t others, std::size_t sets,
                                     double *exponent, double *value) {
  for (std::size_t s = 0; s < sets; ++s) value[s] = 1.0;
  for (std::size_t r = 0; r < others; ++r) {
    const double *row = margin + r * sets, shift = lead[r];
    for (std::size_t s = 0; s < sets; ++s) exponent[s] = std::min(std::max(row[s] + shift, -708.0), 709.0);
    for (std::size_t s = 0; s < sets; ++s) value[s] += exp_within(exponent[s]);
  }
  for (std::size_t s = 0; s < sets; ++s) value[s] = 1.0 / value[s];
}

// One (x, z) pair's game on the probability of the explained class. The walk hands over each leaf
// reached with its sets A and B (bits of the features); the leaf adds its value to its output's
// margin on every feature set S that holds A and none of B, an interval of the sets. With D the
// features of all those sets (d of them, bits 0..d-1 here), every output's margin on every subset
// of D is the sum over the subsets of S of a table where each leaf put (-1)^|C| v at A + C for each
// C within B. Leaves that x and z reach alike add to every set: they are kept apart as constants.
// The margins are held as differences from the explained class's, whose probability is then
// 1 / (1 + the sum over the other classes k of exp(m_k - m_e)): no exponent of a large margin is
// taken, and a class far ahead gives 0 or 1 exactly.
class ProbabilityGame {
 public:
  ProbabilityGame(const Forest &forest, const double *offset, std::size_t explained)
      : outputs_(forest.outputs), explained_(explained), offset_(offset), bit_(forest.p, 0), feature_(forest.p, 0),
        constant_(forest.outputs, 0.0), lead_(forest.outputs, 0.0) {}

  void operator()(std::size_t k, double value, const PairWalk &walk) {
    if (walk.members().empty()) {
      constant_[k] += value;
      return;
    }
    std::uint32_t a = 0, b = 0;
    for (std::size_t feature : walk.members()) (walk.on_row_side(feature) ? a : b) |= std::uint32_t(1) << feature;
    leaves_.push_back({a, b, k, value});
  }

  // Adds the Shapley values of the pair's game to phi (p values) and clears the game for the next
  // pair. A pair that never parts gives every set one value, and every feature 0.
  void add_to(double *phi) {
    std::uint32_t used = 0;
    for (const Leaf &leaf : leaves_) used |= leaf.a | leaf.b;
    if (used != 0) add_shares(used, phi);
    leaves_.clear();
    std::fill(constant_.begin(), constant_.end(), 0.0);
  }

 private:
  struct Leaf {
    std::uint32_t a, b;
    std::size_t k;
    double value;
  };

  // The features of `used` as bits 0..d-1.
  std::uint32_t compressed(std::uint32_t features) const {
    std::uint32_t bits = 0;
    for (std::size_t f = 0; features; ++f, features >>= 1) {
      if (features & 1u) bits |= std::uint32_t(1) << bit_[f];
    }
    return bits;
  }

  // Tables for 2^d sets; size_[S] is the number of features in S.
  void grow(std::size_t d) {
    const std::size_t sets = std::size_t(1) << d;
    if (size_.size() >= sets) return;
    margin_.resize((outputs_ - 1) * sets);
    value_.resize(sets);
    weight_.resize(sets);
    std::size_t had = std::max<std::size_t>(size_.size(), 1);
    size_.resize(sets);
    size_[0] = 0;
    for (; had < sets; had *= 2) {
      for (std::size_t s = 0; s < had; ++s) size_[had + s] = std::uint8_t(size_[s] + 1);
    }
  }

  void add_shares(std::uint32_t used, double *phi) {
    std::size_t d = 0;
    for (std::size_t f = 0; f < bit_.size(); ++f) {
      if ((used >> f) & 1u) {
        feature_[d] = f;
        bit_[f] = d++;
      }
    }
    grow(d);
    const std::size_t sets = std::size_t(1) << d, others = outputs_ - 1;
    std::fill(margin_.begin(), margin_.begin() + others * sets, 0.0);
    for (const Leaf &leaf : leaves_) {
      const std::uint32_t a = compressed(leaf.a), b = compressed(leaf.b);
      for (std::uint32_t c = b;; c = (c - 1) & b) {
        const double value = size_[c] & 1u ? -leaf.value : leaf.value;
        if (leaf.k == explained_) {
          for (std::size_t r = 0; r < others; ++r) margin_[r * sets + (a | c)] -= value;
        } else {
          margin_[row(leaf.k) * sets + (a | c)] += value;
        }
        if (c == 0) break;
      }
    }
    for (std::size_t k = 0; k < outputs_; ++k) {
      if (k == explained_) continue;
      lead_[row(k)] = (constant_[k] + offset_[k]) - (constant_[explained_] + offset_[explained_]);
    }
    for (std::size_t r = 0; r < others; ++r) subset_sums(margin_.data() + r * sets, d);
    // the weights' table holds the exponents until the weights are written below
    probabilities(margin_.data(), lead_.data(), others, sets, weight_.data(), value_.data());
    // A feature's value is the sum over the sets S without it of w(|S|) (v(S + j) - v(S)), with
    // w(s) = s! (d-s-1)! / d!, by the recurrence w(0) = 1/d, w(s) = w(s-1) s / (d-s).
    double w[32];
    w[0] = 1.0 / double(d);
    for (std::size_t s = 1; s < d; ++s) w[s] = w[s - 1] * double(s) / double(d - s);
    for (std::size_t s = 0; s + 1 < sets; ++s) weight_[s] = w[size_[s]];
    for (std::size_t j = 0; j < d; ++j) phi[feature_[j]] += marginal_sum(j, sets);
  }

  double marginal_sum(std::size_t j, std::size_t sets) const {
    return kernels::marginal_sum(value_.data(), weight_.data(), j, sets);
  }

  std::size_t row(std::size_t k) const { return k < explained_ ? k : k - 1; }

  std::size_t outputs_, explained_;
  const double *offset_;
  std::vector<std::size_t> bit_, feature_;
  std::vector<double> constant_, lead_;
  std::vector<Leaf> leaves_;
  std::vector<double> margin_, value_, weight_;
  std::vector<std::uint8_t> size_;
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
    PairWalk walk(forest);
    LeafShares shares(weight, stride, outputs);
    for (std::size_t i = begin; i < end; ++i) {
      double *phi = out + i * p * outputs;
      std::fill(phi, phi + p * outputs, 0.0);
      shares.phi = phi;
      for (std::size_t j = 0; j < m; ++j) walk.add(x + i * p, background + j * p, shares);
      for (std::size_t e = 0; e < p * outputs; ++e) phi[e] /= double(m);
    }
  });
}

void probability_values(const double *x, std::size_t n, const double *background, std::size_t m,
                        const Forest &forest, const double *offset, std::size_t explained, double *out) {
  const std::size_t p = forest.p;
  // Each row is the work of m games over every set of the features its pair parts on: a thread
  // for each row, within the limit.
  for_chunks(n, split_among(worker_count(n, 1)), [&](unsigned, std::size_t begin, std::size_t end) {
    PairWalk walk(forest);
    ProbabilityGame game(forest, offset, explained);
    for (std::size_t i = begin; i < end; ++i) {
      double *phi = out + i * p;
      std::fill(phi, phi + p, 0.0);
      for (std::size_t j = 0; j < m; ++j) {
        walk.add(x + i * p, background + j * p, game);
        game.add_to(phi);
      }
      for (std::size_t e = 0; e < p; ++e) phi[e] /= double(m);
    }
  });
}

}  // namespace quib::kernels
