// The association matrix of a mixed-type table.
#include <quib/kernels/association.hpp>
#include <quib/kernels/common.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace quib::kernels {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A dense joint table per pair of categorical columns up to this many cells; beyond, the pairs
// of codes are sorted and counted by runs (ID-like columns would ask for n * n cells).
constexpr std::size_t kMaxDenseCells = std::size_t(1) << 20;

// A numerical column prepared once: its finite rows in ascending order of value, and, when the
// column has no missing value, the average ranks of its rows.
struct RankedColumn {
  const double *values = nullptr;
  std::vector<std::size_t> order;
  std::vector<double> ranks;  // empty unless every row is finite
  bool complete = false;
};

void prepare(RankedColumn &col, const double *values, std::size_t n) {
  col.values = values;
  // Sorting (value, row) pairs keeps each comparison in the cache line being moved.
  std::vector<std::pair<double, std::size_t>> keyed;
  keyed.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    if (std::isfinite(values[r])) keyed.emplace_back(values[r], r);
  }
  std::sort(keyed.begin(), keyed.end());
  col.order.resize(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) col.order[i] = keyed[i].second;
  col.complete = col.order.size() == n;
  if (!col.complete) return;
  col.ranks.assign(n, 0.0);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && values[col.order[j]] == values[col.order[i]]) ++j;
    const double rank = 0.5 * double(i + 1 + j);  // mean of the ranks i + 1 .. j
    for (std::size_t k = i; k < j; ++k) col.ranks[col.order[k]] = rank;
    i = j;
  }
}

// The average ranks of `col` among the rows where `other` is finite too, written at those rows.
void ranks_within(const RankedColumn &col, const double *other, double *ranks) {
  const double *v = col.values;
  std::size_t rank = 0;
  const std::size_t m = col.order.size();
  for (std::size_t i = 0; i < m;) {
    // One group of equal values; only its rows kept by `other` take ranks.
    std::size_t j = i;
    std::size_t kept = 0;
    while (j < m && v[col.order[j]] == v[col.order[i]]) {
      kept += std::isfinite(other[col.order[j]]);
      ++j;
    }
    const double average = double(rank) + 0.5 * double(kept + 1);
    for (std::size_t k = i; k < j; ++k) {
      if (std::isfinite(other[col.order[k]])) ranks[col.order[k]] = average;
    }
    rank += kept;
    i = j;
  }
}

struct Scratch {
  std::vector<double> rx, ry, sums;
  std::vector<std::int64_t> counts, cx, cy, joint;
  std::vector<std::int64_t> keys;
};

double pearson_of_ranks(const double *rx, const double *ry, const double *x, const double *y, std::size_t n,
                        bool complete) {
  std::size_t nobs = 0;
  if (complete) {
    nobs = n;
  } else {
    for (std::size_t r = 0; r < n; ++r) nobs += std::isfinite(x[r]) && std::isfinite(y[r]);
  }
  if (nobs == 0) return kNaN;
  const double mean = 0.5 * double(nobs + 1);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!complete && !(std::isfinite(x[r]) && std::isfinite(y[r]))) continue;
    const double vx = rx[r] - mean, vy = ry[r] - mean;
    sxy += vx * vy;
    sxx += vx * vx;
    syy += vy * vy;
  }
  const double divisor = std::sqrt(sxx * syy);
  return divisor != 0 ? sxy / divisor : kNaN;
}

double spearman(const RankedColumn &a, const RankedColumn &b, std::size_t n, Scratch &s) {
  if (a.complete && b.complete) {
    return pearson_of_ranks(a.ranks.data(), b.ranks.data(), a.values, b.values, n, true);
  }
  s.rx.resize(n);
  s.ry.resize(n);
  ranks_within(a, b.values, s.rx.data());
  ranks_within(b, a.values, s.ry.data());
  return pearson_of_ranks(s.rx.data(), s.ry.data(), a.values, b.values, n, false);
}

double entropy(const std::int64_t *counts, std::size_t k, double n) {
  double h = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (counts[i] > 0) {
      const double p = double(counts[i]) / n;
      h -= p * std::log(p);
    }
  }
  return h;
}

double uncertainty(const std::int64_t *x, std::size_t kx, const std::int64_t *y, std::size_t ky, std::size_t n,
                   Scratch &s) {
  s.cx.assign(kx, 0);
  s.cy.assign(ky, 0);
  std::size_t nobs = 0;
  const bool dense = kx * ky <= kMaxDenseCells;
  if (dense) {
    s.joint.assign(kx * ky, 0);
  } else {
    s.keys.clear();
  }
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t a = x[r], b = y[r];
    if ((a | b) < 0) continue;
    ++nobs;
    ++s.cx[std::size_t(a)];
    ++s.cy[std::size_t(b)];
    if (dense) {
      ++s.joint[std::size_t(a) * ky + std::size_t(b)];
    } else {
      s.keys.push_back(a * std::int64_t(ky) + b);
    }
  }
  if (nobs == 0) return kNaN;
  const double total = double(nobs);
  const double hx = entropy(s.cx.data(), kx, total), hy = entropy(s.cy.data(), ky, total);
  if (hx + hy == 0.0) return 1.0;
  double hxy;
  if (dense) {
    hxy = entropy(s.joint.data(), s.joint.size(), total);
  } else {
    std::sort(s.keys.begin(), s.keys.end());
    s.joint.clear();
    for (std::size_t i = 0; i < s.keys.size();) {
      std::size_t j = i + 1;
      while (j < s.keys.size() && s.keys[j] == s.keys[i]) ++j;
      s.joint.push_back(std::int64_t(j - i));
      i = j;
    }
    hxy = entropy(s.joint.data(), s.joint.size(), total);
  }
  const double u = 2.0 * (hx + hy - hxy) / (hx + hy);
  return std::min(1.0, std::max(0.0, u));
}

double correlation_ratio(const std::int64_t *codes, std::size_t k, const double *values, std::size_t n,
                         Scratch &s) {
  s.counts.assign(k, 0);
  s.sums.assign(k, 0.0);
  std::size_t nobs = 0;
  double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool finite = true;
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t c = codes[r];
    const double v = values[r];
    if (c < 0 || std::isnan(v)) continue;
    ++nobs;
    finite &= std::isfinite(v);
    ++s.counts[std::size_t(c)];
    s.sums[std::size_t(c)] += v;
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (nobs == 0 || !finite) return kNaN;
  if (lo == hi) return 0.0;  // nothing to explain
  const double centre = sum / double(nobs);
  double total = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (codes[r] < 0 || std::isnan(values[r])) continue;
    const double d = values[r] - centre;
    total += d * d;
  }
  if (total == 0.0) return 0.0;
  double between = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (s.counts[i] == 0) continue;
    const double d = s.sums[i] / double(s.counts[i]) - centre;
    between += double(s.counts[i]) * d * d;
  }
  return std::min(1.0, std::sqrt(between / total));
}

// Runs job(i, scratch) for i < count, each on whichever thread takes it next.
template <class Job>
void for_items(std::size_t count, std::size_t rows, Job &&job) {
  // A pair costs a pass over the rows: threads pay off once the columns are long.
  const unsigned workers = rows >= 4096 ? worker_count(count, 1) : 1u;
  std::atomic<std::size_t> next{0};
  run_workers(workers, [&](unsigned) {
    Scratch scratch;
    for (std::size_t i = next++; i < count; i = next++) job(i, scratch);
  });
}

}  // namespace

void mixed_association(const MixedTable &t, double *out) {
  const std::size_t p = t.p, q = t.q, n = t.n, m = p + q;
  auto put = [&](std::size_t i, std::size_t j, double v) { out[i * m + j] = out[j * m + i] = v; };

  std::vector<RankedColumn> ranked(p);
  for_items(p, n, [&](std::size_t j, Scratch &) { prepare(ranked[j], t.num + j * n, n); });

  // Every pair once, the diagonal included: numerical pairs, categorical pairs, mixed pairs.
  const std::size_t num_pairs = p * (p + 1) / 2, cat_pairs = q * (q + 1) / 2, mixed = p * q;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(num_pairs + cat_pairs + mixed);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = i; j < p; ++j) pairs.emplace_back(i, j);
  for (std::size_t i = p; i < m; ++i)
    for (std::size_t j = i; j < m; ++j) pairs.emplace_back(i, j);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = p; j < m; ++j) pairs.emplace_back(i, j);

  for_items(pairs.size(), n, [&](std::size_t k, Scratch &s) {
    const auto [i, j] = pairs[k];
    if (j < p) {
      put(i, j, spearman(ranked[i], ranked[j], n, s));
      return;
    }
    const std::int64_t *cj = t.codes + (j - p) * n;
    const std::size_t kj = std::size_t(t.categories[j - p]);
    if (i < p) {
      put(i, j, correlation_ratio(cj, kj, t.num + i * n, n, s));
    } else if (i == j) {
      bool any = false;
      for (std::size_t r = 0; r < n && !any; ++r) any = cj[r] >= 0;
      put(i, j, any ? 1.0 : kNaN);
    } else {
      const std::int64_t *ci = t.codes + (i - p) * n;
      put(i, j, uncertainty(ci, std::size_t(t.categories[i - p]), cj, kj, n, s));
    }
  });
}

}  // namespace quib::kernels
