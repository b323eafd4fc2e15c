#include <quib/kernels/resilience.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

namespace quib::kernels {
namespace {

using Key = std::uint64_t;
using Place = std::uint32_t;

// An unsigned key with the ascending order of the double: -0.0 equals 0.0, and every NaN gets
// the largest key, after +inf, as in NumPy's sort.
inline Key order_bits(double v) {
  if (std::isnan(v)) return ~Key{0};
  if (v == 0.0) v = 0.0;
  Key b;
  std::memcpy(&b, &v, sizeof b);
  constexpr Key sign = Key{1} << 63;
  return (b & sign) ? ~b : (b | sign);
}

// Stable ascending order of keys[0..n): order[i] is the place of the i-th smallest key, equal keys
// in place order. Least-significant-digit radix sort in 11-bit digits, skipping the digits that
// every key shares; a comparison sort for short inputs. `keys` is used as scratch space.
std::vector<Place> stable_order(std::vector<Key> &keys) {
  const std::size_t n = keys.size();
  std::vector<Place> order(n);
  std::iota(order.begin(), order.end(), Place{0});
  if (n < 512) {
    std::sort(order.begin(), order.end(), [&](Place a, Place b) {
      return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
    return order;
  }
  constexpr int kBits = 11, kPasses = 6;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const auto digit = [](Key k, int pass) { return static_cast<std::size_t>(k >> (pass * kBits)) & (kBuckets - 1); };
  std::vector<std::array<Place, kBuckets>> counts(kPasses);
  for (auto &c : counts) c.fill(0);
  for (Key k : keys) {
    for (int p = 0; p < kPasses; ++p) ++counts[p][digit(k, p)];
  }
  std::vector<int> passes;  // the digits on which the keys differ
  for (int p = 0; p < kPasses; ++p) {
    if (counts[p][digit(keys[0], p)] != n) passes.push_back(p);
  }
  std::vector<Key> keys_out(passes.size() > 1 ? n : 0);
  std::vector<Place> order_out(n);
  for (std::size_t step = 0; step < passes.size(); ++step) {
    const int p = passes[step];
    auto &at = counts[p];
    Place sum = 0;
    for (auto &slot : at) {
      const Place here = slot;
      slot = sum;
      sum += here;
    }
    if (step + 1 == passes.size()) {  // the keys are not needed after the last pass
      for (std::size_t i = 0; i < n; ++i) order_out[at[digit(keys[i], p)]++] = order[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const Place to = at[digit(keys[i], p)]++;
        keys_out[to] = keys[i];
        order_out[to] = order[i];
      }
      keys.swap(keys_out);
    }
    order.swap(order_out);
  }
  return order;
}

// The places of the k largest keys, largest first and equal keys later place first: the last k
// of the stable ascending order, reversed. A small k is found without sorting every key: the
// k-th largest key is located by selection and only the keys above it (and enough of the equal
// ones, from the last place back) are sorted.
std::vector<Place> largest_places(std::vector<Key> &keys, std::size_t k) {
  const std::size_t n = keys.size();
  std::vector<Place> out(k);
  if (k == 0) return out;
  if (k > n / 4) {
    const std::vector<Place> order = stable_order(keys);
    for (std::size_t i = 0; i < k; ++i) out[i] = order[n - 1 - i];
    return out;
  }
  std::vector<Key> scratch(keys);
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n - k), scratch.end());
  const Key threshold = scratch[n - k];
  std::size_t above = 0;
  for (Key key : keys) above += key > threshold ? 1 : 0;
  std::size_t equal_wanted = k - above;
  struct Candidate {
    Key key;
    Place place;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(k);
  for (std::size_t i = n; i-- > 0;) {
    if (keys[i] > threshold || (keys[i] == threshold && equal_wanted > 0)) {
      if (keys[i] == threshold) --equal_wanted;
      candidates.push_back({keys[i], static_cast<Place>(i)});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
    return a.key != b.key ? a.key > b.key : a.place > b.place;
  });
  for (std::size_t i = 0; i < k; ++i) out[i] = candidates[i].place;
  return out;
}

// Appends the k worst of rows[0..m) (worstness looked up per row), worst first.
void append_worst(const std::int64_t *rows, std::size_t m, View<double> worstness, std::size_t k,
                  std::vector<std::int64_t> &out) {
  if (k == 0) return;
  std::vector<Key> keys(m);
  for (std::size_t j = 0; j < m; ++j) keys[j] = order_bits(worstness[static_cast<std::size_t>(rows[j])]);
  for (Place j : largest_places(keys, k)) out.push_back(rows[j]);
}

}  // namespace

void abs_residual(View<double> y, View<double> pred, double *out) {
  for (std::size_t i = 0; i < y.size; ++i) out[i] = std::fabs(y[i] - pred[i]);
}

std::size_t worst_count(std::size_t m, double ratio) {
  const double product = static_cast<double>(m) * ratio;
  if (!(product >= 1.0)) return 0;
  if (product >= static_cast<double>(m)) return m;
  return static_cast<std::size_t>(product);
}

void worst_first(View<double> worstness, std::size_t k, std::int64_t *out) {
  const std::size_t n = worstness.size;
  k = std::min(k, n);
  if (k == 0) return;
  std::vector<Key> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = order_bits(worstness[i]);
  const std::vector<Place> places = largest_places(keys, k);
  std::copy(places.begin(), places.end(), out);
}

std::vector<std::int64_t> worst_in_strata(View<double> key, View<double> worstness, double ratio,
                                          std::int64_t bins) {
  const std::size_t n = key.size;
  std::vector<Key> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = order_bits(key[i]);
  const std::vector<Place> places = stable_order(keys);
  std::vector<std::int64_t> order(places.begin(), places.end());

  // Distinct values as np.unique counts them: every NaN together counts once.
  std::int64_t distinct = 0;
  bool has_nan = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = key[static_cast<std::size_t>(order[i])];
    if (std::isnan(v)) {
      has_nan = true;
    } else if (i == 0 || v != key[static_cast<std::size_t>(order[i - 1])]) {
      ++distinct;
    }
  }
  distinct += has_nan ? 1 : 0;

  std::vector<std::int64_t> out;
  const auto take = [&](std::size_t lo, std::size_t hi) {
    append_worst(order.data() + lo, hi - lo, worstness, worst_count(hi - lo, ratio), out);
  };
  if (distinct < bins) {
    // One stratum per value, rows in position order; a NaN equals no value and is never taken.
    std::size_t start = 0;
    while (start < n && !std::isnan(key[static_cast<std::size_t>(order[start])])) {
      const double v = key[static_cast<std::size_t>(order[start])];
      std::size_t end = start + 1;
      while (end < n && key[static_cast<std::size_t>(order[end])] == v) ++end;
      take(start, end);
      start = end;
    }
    return out;
  }
  const double step = 1.0 / static_cast<double>(bins);
  const double rows = static_cast<double>(n);
  const auto bound = [&](std::int64_t j) {
    return std::min(n, static_cast<std::size_t>(rows * step * static_cast<double>(j)));
  };
  for (std::int64_t i = 0; i < bins; ++i) {
    const std::size_t lo = bound(i), hi = bound(i + 1);
    if (hi > lo) take(lo, hi);
  }
  return out;
}

}  // namespace quib::kernels
