#include <quib/kernels/overfit.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_set>

namespace quib::kernels::overfit {

Summary summarize(Column values, std::size_t cap) {
  Summary s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s.min = nan;
  s.max = nan;
  // At most `cap` distinct values are kept; -0.0 and 0.0 are one value, as for np.unique.
  std::unordered_set<double> seen;
  seen.reserve(std::min<std::size_t>({cap, values.size, std::size_t(1) << 16}));
  bool first = true;
  for (std::size_t i = 0; i < values.size; ++i) {
    double v = values[i];
    if (std::isnan(v)) {
      s.any_nan = true;
      continue;
    }
    if (first) {
      s.min = s.max = v;
      first = false;
    } else {
      s.min = std::min(s.min, v);
      s.max = std::max(s.max, v);
    }
    if (seen.size() < cap) seen.insert(v);
  }
  s.distinct = std::min(cap, seen.size() + (s.any_nan ? 1 : 0));
  return s;
}

namespace {

// The highest j in [0, n-1] with e[j] <= v (0 when v < e[0]), for v not NaN. Equal-width edges
// give the answer directly from the position of v in the range; the walk then corrects rounding
// and any unequal or repeated edges.
struct Locator {
  const double *e;
  std::int64_t n;  // number of bins
  double lo, scale;
  explicit Locator(View<double> edges)
      : e(edges.data), n(static_cast<std::int64_t>(edges.size) - 1), lo(edges[0]) {
    double width = edges[edges.size - 1] - lo;
    scale = width > 0 ? static_cast<double>(n) / width : 0.0;
  }
  std::int64_t operator()(double v) const {
    double guess = (v - lo) * scale;
    std::int64_t j = 0;
    if (guess >= static_cast<double>(n - 1)) {
      j = n - 1;
    } else if (guess > 0) {  // also false for NaN
      j = static_cast<std::int64_t>(guess);
    }
    while (j > 0 && v < e[j]) --j;
    while (j < n - 1 && v >= e[j + 1]) ++j;
    return j;
  }
};

}  // namespace

void assign_bins(Column values, View<double> edges, bool closed_top, std::int64_t *out) {
  if (edges.size < 2) {
    for (std::size_t i = 0; i < values.size; ++i) out[i] = -1;
    return;
  }
  Locator locate(edges);
  const double bottom = edges[0], top = edges[edges.size - 1];
  for (std::size_t i = 0; i < values.size; ++i) {
    double v = values[i];
    std::int64_t bin = -1;
    if (v >= bottom && (v < top || (closed_top && v == top))) bin = locate(v);  // NaN fails both tests
    out[i] = bin;
  }
}

void assign_bins_clamped(Column values, View<double> edges, std::int64_t *out) {
  if (edges.size < 2) {
    for (std::size_t i = 0; i < values.size; ++i) out[i] = -1;
    return;
  }
  Locator locate(edges);
  const std::int64_t last_bin = static_cast<std::int64_t>(edges.size) - 2;
  for (std::size_t i = 0; i < values.size; ++i) {
    double v = values[i];
    // NaN sorts after every edge, as in np.searchsorted.
    out[i] = std::isnan(v) ? last_bin : locate(v);
  }
}

BinSums bin_sums(View<std::int64_t> bins, std::size_t nbins, const double *scores, const double *weights) {
  BinSums s;
  s.count.assign(nbins, 0);
  s.sum.assign(nbins, 0.0);
  s.weighted.assign(nbins, 0.0);
  s.weight.assign(nbins, 0.0);
  const auto top = static_cast<std::int64_t>(nbins);
  for (std::size_t i = 0; i < bins.size; ++i) {
    std::int64_t b = bins[i];
    if (b < 0 || b >= top) continue;
    s.count[b] += 1;
    if (scores) s.sum[b] += scores[i];
    if (weights) {
      if (scores) s.weighted[b] += weights[i] * scores[i];
      s.weight[b] += weights[i];
    }
  }
  return s;
}

void group_rows(View<std::int64_t> bins, std::size_t nbins, std::vector<std::int64_t> &order,
                std::vector<std::int64_t> &offsets) {
  const auto top = static_cast<std::int64_t>(nbins);
  offsets.assign(nbins + 1, 0);
  for (std::size_t i = 0; i < bins.size; ++i) {
    std::int64_t b = bins[i];
    if (b >= 0 && b < top) offsets[b + 1] += 1;
  }
  for (std::size_t j = 0; j < nbins; ++j) offsets[j + 1] += offsets[j];
  order.assign(static_cast<std::size_t>(offsets[nbins]), 0);
  std::vector<std::int64_t> next(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < bins.size; ++i) {
    std::int64_t b = bins[i];
    if (b >= 0 && b < top) order[next[b]++] = static_cast<std::int64_t>(i);
  }
}

std::vector<std::int64_t> rows_in_bins(View<std::int64_t> bins, std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < bins.size; ++i) {
    if (bins[i] >= first && bins[i] < last) rows.push_back(static_cast<std::int64_t>(i));
  }
  return rows;
}

std::vector<std::int64_t> interval_rows(Column first, Interval a, const Column *second, Interval b) {
  // Every position is written and the cursor moves only past the matching ones, so the loop
  // does not branch on the data.
  std::vector<std::int64_t> rows(first.size);
  std::size_t k = 0;
  for (std::size_t i = 0; i < first.size; ++i) {
    rows[k] = static_cast<std::int64_t>(i);
    bool inside = a.contains(first[i]);
    if (second) inside = inside & b.contains((*second)[i]);
    k += inside ? 1 : 0;
  }
  rows.resize(k);
  return rows;
}

void take_rows(const char *src, std::size_t row_bytes, View<std::int64_t> rows, char *dst, unsigned workers) {
  auto copy_block = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::memcpy(dst + i * row_bytes, src + static_cast<std::size_t>(rows[i]) * row_bytes, row_bytes);
    }
  };
  workers = std::max(1u, workers);
  if (workers == 1) {
    copy_block(0, rows.size);
    return;
  }
  std::vector<std::thread> pool;
  std::size_t chunk = (rows.size + workers - 1) / workers;
  for (unsigned w = 0; w < workers; ++w) {
    std::size_t begin = std::min(rows.size, w * chunk), end = std::min(rows.size, begin + chunk);
    if (begin < end) pool.emplace_back(copy_block, begin, end);
  }
  for (auto &t : pool) t.join();
}

}  // namespace quib::kernels::overfit
