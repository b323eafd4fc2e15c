#include <quib/kernels/resilience.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quib::kernels {
namespace {

// Strict order of (value, place) pairs that puts a before b in the worst-first order.
inline bool worse(double va, std::int64_t ia, double vb, std::int64_t ib) {
  const bool na = std::isnan(va), nb = std::isnan(vb);
  if (na || nb) return na && nb ? ia > ib : na;
  if (va != vb) return va > vb;
  return ia > ib;
}

// Ascending order with NaN last and ties in position order: a stable ascending argsort.
inline bool ascending(double va, std::int64_t ia, double vb, std::int64_t ib) {
  const bool na = std::isnan(va), nb = std::isnan(vb);
  if (na || nb) return na && nb ? ia < ib : nb;
  if (va != vb) return va < vb;
  return ia < ib;
}

struct Entry {
  double value;
  std::int64_t place;
};

// Sorts the first k entries into worst-first order; the rest are left in any order.
void sort_worst_first(std::vector<Entry> &entries, std::size_t k) {
  auto cmp = [](const Entry &a, const Entry &b) { return worse(a.value, a.place, b.value, b.place); };
  if (k >= entries.size()) {
    std::sort(entries.begin(), entries.end(), cmp);
  } else if (k > 0) {
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k), entries.end(), cmp);
  }
}

// Appends the worst rows of one stratum (rows listed in their stratum order).
void take_worst(const std::int64_t *rows, std::size_t m, View<double> worstness, double ratio,
                std::vector<std::int64_t> &out) {
  const std::size_t k = worst_count(m, ratio);
  if (k == 0) return;
  std::vector<Entry> entries(m);
  for (std::size_t j = 0; j < m; ++j) {
    entries[j] = {worstness[static_cast<std::size_t>(rows[j])], static_cast<std::int64_t>(j)};
  }
  sort_worst_first(entries, k);
  for (std::size_t j = 0; j < k; ++j) out.push_back(rows[entries[j].place]);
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
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = {worstness[i], static_cast<std::int64_t>(i)};
  sort_worst_first(entries, k);
  for (std::size_t i = 0; i < k; ++i) out[i] = entries[i].place;
}

std::vector<std::int64_t> worst_in_strata(View<double> key, View<double> worstness, double ratio,
                                          std::int64_t bins) {
  const std::size_t n = key.size;
  std::vector<std::int64_t> order(n);
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return ascending(key[static_cast<std::size_t>(a)], a, key[static_cast<std::size_t>(b)], b);
  });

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
  if (distinct < bins) {
    // One stratum per value; a NaN equals no value, so its rows are never selected.
    std::size_t start = 0;
    while (start < n && !std::isnan(key[static_cast<std::size_t>(order[start])])) {
      const double v = key[static_cast<std::size_t>(order[start])];
      std::size_t end = start + 1;
      while (end < n && key[static_cast<std::size_t>(order[end])] == v) ++end;
      take_worst(order.data() + start, end - start, worstness, ratio, out);
      start = end;
    }
    return out;
  }
  const double step = 1.0 / static_cast<double>(bins);
  const double rows = static_cast<double>(n);
  for (std::int64_t i = 0; i < bins; ++i) {
    const auto bound = [&](std::int64_t j) {
      const double at = rows * step * static_cast<double>(j);
      return std::min(n, static_cast<std::size_t>(at));
    };
    const std::size_t lo = bound(i), hi = bound(i + 1);
    if (hi > lo) take_worst(order.data() + lo, hi - lo, worstness, ratio, out);
  }
  return out;
}

}  // namespace quib::kernels
