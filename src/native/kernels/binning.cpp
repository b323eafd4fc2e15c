#include <quib/kernels/binning.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>

namespace quib::kernels {

namespace {

constexpr std::size_t kRowsPerWorker = std::size_t(1) << 16;

double pairwise_inner(const double *a, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_inner(a, n2) + pairwise_inner(a + n2, n - n2);
}

// Runs body(worker, begin, end) over `workers` consecutive chunks of [0, n).
template <class Body>
void for_chunks(std::size_t n, unsigned workers, Body &&body) {
  if (workers <= 1) {
    body(0u, std::size_t(0), n);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  std::size_t step = (n + workers - 1) / workers;
  for (unsigned w = 1; w < workers; ++w) {
    std::size_t b = std::min(n, w * step), e = std::min(n, (w + 1) * step);
    pool.emplace_back([&body, w, b, e] { body(w, b, e); });
  }
  body(0u, std::size_t(0), std::min(n, step));
  for (auto &t : pool) t.join();
}

// Runs item(i, worker) for i in [0, count), handing items out one at a time.
template <class Item>
void for_items(std::size_t count, unsigned workers, Item &&item) {
  std::atomic<std::size_t> next{0};
  auto run = [&](unsigned w) {
    for (std::size_t i = next++; i < count; i = next++) item(i, w);
  };
  if (workers <= 1) {
    run(0);
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
  for (auto &t : pool) t.join();
}

// max that turns NaN once it meets one, as np.max does.
struct NanMax {
  double value = -std::numeric_limits<double>::infinity();
  bool any = false;
  bool nan = false;
  void add(double v) {
    any = true;
    if (std::isnan(v)) nan = true;
    else if (v > value) value = v;
  }
  double get() const { return (!any || nan) ? std::numeric_limits<double>::quiet_NaN() : value; }
};

inline bool inside(double v, double lb, double ub, bool closed) {
  return v >= lb && (closed ? v <= ub : v < ub);
}

}  // namespace

double pairwise_sum(const double *a, std::size_t n) { return 0. + pairwise_inner(a, n); }

ColumnSummary summarize_column(View<double> x, std::size_t cap) {
  ColumnSummary out;
  NanMax hi;
  double lo = std::numeric_limits<double>::infinity();
  bool nan_seen = false;
  std::size_t distinct = 0;
  std::vector<double> seen;                 // small caps: a linear list
  std::unordered_set<double> seen_set;      // large caps
  const bool small = cap <= 64;
  for (std::size_t i = 0; i < x.size; ++i) {
    double v = x[i];
    hi.add(v);
    if (v < lo) lo = v;
    if (distinct >= cap) continue;
    if (std::isnan(v)) {
      if (!nan_seen) {
        nan_seen = true;
        ++distinct;
      }
      continue;
    }
    v += 0.0;  // -0.0 and 0.0 are one value
    if (small) {
      if (std::find(seen.begin(), seen.end(), v) == seen.end()) {
        seen.push_back(v);
        ++distinct;
      }
    } else if (seen_set.insert(v).second) {
      ++distinct;
    }
  }
  out.max = hi.get();
  out.min = (x.size == 0 || hi.nan) ? std::numeric_limits<double>::quiet_NaN() : lo;
  out.distinct = distinct;
  return out;
}

void assign_bins(View<double> x, View<double> edges, bool closed_top, OutOfRange mode,
                 std::int64_t *bin_of, std::int64_t *offsets, std::int64_t *order) {
  const std::size_t nbins = edges.size - 1;
  const double lo = edges[0], hi = edges[nbins];
  const double span = hi - lo;
  const double scale = span > 0 ? double(nbins) / span : 0.0;
  const double last = double(nbins - 1);
  const bool clip = mode == OutOfRange::clip;

  auto place = [&](double v) -> std::int64_t {
    if (std::isnan(v)) return clip ? std::int64_t(nbins - 1) : -1;
    if (!clip) {
      if (v < lo) return -1;
      if (v >= hi) {
        if (!(closed_top && v == hi)) return -1;
        return std::int64_t(nbins - 1);
      }
    }
    // Guess from the equal widths, then settle against the edges themselves, so that the
    // result is the last k with edges[k] <= v whatever rounding the widths carry.
    double g = (v - lo) * scale;
    if (!(g >= 0)) g = 0;
    if (g > last) g = last;
    std::size_t k = static_cast<std::size_t>(g);
    while (k > 0 && v < edges[k]) --k;
    while (k + 1 < nbins && v >= edges[k + 1]) ++k;
    return std::int64_t(k);
  };

  const std::size_t n = x.size;
  const unsigned workers = worker_count(n, kRowsPerWorker);
  std::vector<std::vector<std::int64_t>> counts(workers, std::vector<std::int64_t>(nbins, 0));
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    auto &c = counts[w];
    for (std::size_t i = b; i < e; ++i) {
      std::int64_t k = place(x[i]);
      bin_of[i] = k;
      if (k >= 0) ++c[std::size_t(k)];
    }
  });
  // Where each chunk starts writing in each bin: chunks in row order keep positions ascending.
  std::int64_t total = 0;
  for (std::size_t k = 0; k < nbins; ++k) {
    offsets[k] = total;
    for (unsigned w = 0; w < workers; ++w) {
      std::int64_t c = counts[w][k];
      counts[w][k] = total;
      total += c;
    }
  }
  offsets[nbins] = total;
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    auto &next = counts[w];
    for (std::size_t i = b; i < e; ++i) {
      std::int64_t k = bin_of[i];
      if (k >= 0) order[next[std::size_t(k)]++] = std::int64_t(i);
    }
  });
}

void group_sums(View<double> scores, const double *weights, View<std::int64_t> order,
                View<std::int64_t> offsets, double *sum_ws, double *sum_w) {
  const std::size_t groups = offsets.size ? offsets.size - 1 : 0;
  const std::size_t rows = offsets.size ? std::size_t(offsets[groups] - offsets[0]) : 0;
  const unsigned workers = std::min<unsigned>(worker_count(rows, kRowsPerWorker), unsigned(std::max<std::size_t>(groups, 1)));
  std::vector<std::vector<double>> products(workers), plain(workers);
  for_items(groups, workers, [&](std::size_t g, unsigned w) {
    const std::int64_t *rows_of = order.data + offsets[g];
    const std::size_t m = std::size_t(offsets[g + 1] - offsets[g]);
    auto &buf = products[w];
    buf.resize(m);
    if (weights == nullptr) {
      for (std::size_t i = 0; i < m; ++i) buf[i] = scores[std::size_t(rows_of[i])];
      sum_ws[g] = pairwise_sum(buf.data(), m);
      sum_w[g] = double(m);
      return;
    }
    auto &wbuf = plain[w];
    wbuf.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t r = std::size_t(rows_of[i]);
      wbuf[i] = weights[r];
      buf[i] = scores[r] * weights[r];  // rounded on its own, as np.multiply does
    }
    sum_ws[g] = pairwise_sum(buf.data(), m);
    sum_w[g] = pairwise_sum(wbuf.data(), m);
  });
}

void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes) {
  NanMax top1;
  for (std::size_t i = 0; i < c1.size; ++i) top1.add(c1[i]);
  const double max1 = top1.get();
  for (std::size_t b = 0; b < nboxes; ++b) {
    Box &box = boxes[b];
    box.closed1 = box.ub1 == max1;
    box.closed2 = false;
    if (c2.size == 0) continue;
    NanMax top2;
    for (std::size_t i = 0; i < c1.size; ++i) {
      if (inside(c1[i], box.lb1, box.ub1, box.closed1)) top2.add(c2[i]);
    }
    box.closed2 = box.ub2 == top2.get();
  }
}

void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const bool two = c2.size != 0;
  std::vector<std::vector<std::int64_t>> found(nboxes);
  const unsigned workers = std::min<unsigned>(worker_count(c1.size * nboxes, kRowsPerWorker),
                                              unsigned(std::max<std::size_t>(nboxes, 1)));
  for_items(nboxes, workers, [&](std::size_t b, unsigned) {
    const Box &box = boxes[b];
    auto &out = found[b];
    for (std::size_t i = 0; i < c1.size; ++i) {
      if (!inside(c1[i], box.lb1, box.ub1, box.closed1)) continue;
      if (two && !inside(c2[i], box.lb2, box.ub2, box.closed2)) continue;
      out.push_back(std::int64_t(i));
    }
  });
  offsets.assign(nboxes + 1, 0);
  std::size_t total = 0;
  for (std::size_t b = 0; b < nboxes; ++b) {
    offsets[b] = std::int64_t(total);
    total += found[b].size();
  }
  offsets[nboxes] = std::int64_t(total);
  positions.resize(total);
  for (std::size_t b = 0; b < nboxes; ++b) {
    std::copy(found[b].begin(), found[b].end(), positions.begin() + offsets[b]);
  }
}

}  // namespace quib::kernels
