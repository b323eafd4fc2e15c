#include <quib/kernels/binning.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>

namespace quib::kernels {

namespace {

// Below this many rows per thread, starting threads costs more than it saves.
constexpr std::size_t kRowsPerWorker = std::size_t(1) << 20;

// numpy's pairwise summation (blocks of eight partial sums up to 128 values, halves above),
// over a(i) for i in [0, n): the same additions in the same order as np.add.reduce.
template <class At>
double pairwise_inner(const At &a, std::size_t begin, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += a(begin + i);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = a(begin + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) r[j] += a(begin + i + j);
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a(begin + i);
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_inner(a, begin, n2) + pairwise_inner(a, begin + n2, n - n2);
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

// Whether lb <= v < ub, or lb <= v <= ub when closed; NaN is never inside. Written with
// bitwise operations so that the row loops carry no data-dependent branch.
inline bool inside(double v, double lb, double ub, bool closed) {
  return (v >= lb) & ((v < ub) | (closed & (v == ub)));
}

// Largest value of x[i] over the rows where keep(i); NaN when a kept value is NaN or nothing is
// kept, as np.max (which refuses empty input).
template <class Keep>
double nan_max(View<double> x, Keep &&keep) {
  double hi = -std::numeric_limits<double>::infinity();
  bool any = false, nan = false;
  for (std::size_t i = 0; i < x.size; ++i) {
    const double v = x[i];
    const bool k = keep(i);
    any |= k;
    nan |= k & (v != v);
    hi = (k & (v > hi)) ? v : hi;
  }
  return (!any || nan) ? std::numeric_limits<double>::quiet_NaN() : hi;
}

}  // namespace

double pairwise_sum(const double *a, std::size_t n) {
  return 0. + pairwise_inner([a](std::size_t i) { return a[i]; }, 0, n);
}

ColumnSummary summarize_column(View<double> x, std::size_t cap) {
  ColumnSummary out;
  const double *v = x.data;
  const std::size_t n = x.size;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool nan = false;
  for (std::size_t i = 0; i < n; ++i) {
    nan |= v[i] != v[i];
    lo = v[i] < lo ? v[i] : lo;
    hi = v[i] > hi ? v[i] : hi;
  }
  const double missing = std::numeric_limits<double>::quiet_NaN();
  out.min = (n == 0 || nan) ? missing : lo;
  out.max = (n == 0 || nan) ? missing : hi;

  // Distinct values until the cap is reached: usually a handful of rows suffice.
  std::size_t distinct = 0;
  bool nan_seen = false;
  std::vector<double> seen;             // small caps: a short list
  std::unordered_set<double> seen_set;  // large caps
  for (std::size_t i = 0; i < n && distinct < cap; ++i) {
    double value = v[i];
    if (value != value) {
      if (!nan_seen) ++distinct;
      nan_seen = true;
      continue;
    }
    value += 0.0;  // -0.0 and 0.0 are one value
    if (cap <= 64) {
      if (std::find(seen.begin(), seen.end(), value) == seen.end()) {
        seen.push_back(value);
        ++distinct;
      }
    } else if (seen_set.insert(value).second) {
      ++distinct;
    }
  }
  out.distinct = distinct;
  return out;
}

namespace {

// The bin of one value; see assign_bins. `guess` places a value from the equal widths and
// moves it at most one bin against the edges themselves, without branches; `off` tells when
// that was not enough (widths that rounding made uneven, or edges that are not equal-width);
// `settle` then finds the last k with edges[k] <= v by walking the edges.
struct Placer {
  const double *e;
  std::int64_t nbins;
  double lo, hi, scale, last;
  bool closed_top;

  Placer(View<double> edges, bool closed)
      : e(edges.data), nbins(std::int64_t(edges.size) - 1), lo(edges[0]), hi(edges[edges.size - 1]),
        closed_top(closed) {
    const double span = hi - lo;
    scale = span > 0 ? double(nbins) / span : 0.0;
    last = double(nbins - 1);
  }

  std::int64_t guess(double v) const {
    double g = (v - lo) * scale;
    g = g > 0 ? g : 0;        // NaN too; the forms of maxsd and minsd, so no branch
    g = g < last ? g : last;
    std::int64_t k = static_cast<std::int64_t>(g);
    k -= std::int64_t((k > 0) & (v < e[k]));
    k += std::int64_t((k + 1 < nbins) & (v >= e[k + 1]));
    return k;
  }
  bool off(std::int64_t k, double v) const { return ((k > 0) & (v < e[k])) | ((k + 1 < nbins) & (v >= e[k + 1])); }
  std::int64_t settle(std::int64_t k, double v) const {
    while (k > 0 && v < e[k]) --k;
    while (k + 1 < nbins && v >= e[k + 1]) ++k;
    return k;
  }
  // The final bin of a value placed at k: -1 where no bin holds it (drop mode).
  template <bool Clip>
  std::int64_t finish(std::int64_t k, double v) const {
    if (Clip) return v != v ? nbins - 1 : k;
    return ((v >= lo) & ((v < hi) | (closed_top & (v == hi)))) ? k : -1;
  }
};

// Bins of x[b, e) into bin_of, counted in `tally` (nbins + 1 slots, the last for dropped rows).
template <bool Clip>
void place_rows(const Placer &placer, const double *v, std::size_t b, std::size_t e,
                std::int64_t *__restrict bin_of, std::int64_t *__restrict tally) {
  const Placer p = placer;  // a local copy: the stores below cannot touch it, so it stays in registers
  bool off = false;
  for (std::size_t i = b; i < e; ++i) {
    const std::int64_t k = p.guess(v[i]);
    off |= p.off(k, v[i]);
    const std::int64_t bin = p.finish<Clip>(k, v[i]);
    bin_of[i] = bin;
    ++tally[bin >= 0 ? bin : p.nbins];
  }
  if (!off) return;
  std::fill(tally, tally + p.nbins + 1, 0);
  for (std::size_t i = b; i < e; ++i) {
    const std::int64_t bin = p.finish<Clip>(p.settle(p.guess(v[i]), v[i]), v[i]);
    bin_of[i] = bin;
    ++tally[bin >= 0 ? bin : p.nbins];
  }
}

}  // namespace

void assign_bins(View<double> x, View<double> edges, bool closed_top, OutOfRange mode,
                 std::int64_t *bin_of, std::int64_t *offsets, std::int64_t *order) {
  const Placer place(edges, closed_top);
  const std::size_t nbins = std::size_t(place.nbins);
  const std::size_t n = x.size;
  const double *v = x.data;
  const unsigned workers = worker_count(n, kRowsPerWorker);
  // Each worker counts its own chunk in a local table (no shared cache lines while counting).
  std::vector<std::vector<std::int64_t>> counts(workers);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::int64_t> local(nbins + 1, 0);
    if (mode == OutOfRange::clip) {
      place_rows<true>(place, v, b, e, bin_of, local.data());
    } else {
      place_rows<false>(place, v, b, e, bin_of, local.data());
    }
    counts[w] = std::move(local);
  });
  // Where each chunk starts writing in each bin: chunks in row order keep positions ascending.
  std::int64_t total = 0;
  for (std::size_t k = 0; k < nbins; ++k) {
    offsets[k] = total;
    for (unsigned w = 0; w < workers; ++w) {
      const std::int64_t c = counts[w][k];
      counts[w][k] = total;
      total += c;
    }
  }
  offsets[nbins] = total;
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::int64_t> next = counts[w];
    for (std::size_t i = b; i < e; ++i) {
      const std::int64_t k = bin_of[i];
      if (k >= 0) order[next[std::size_t(k)]++] = std::int64_t(i);
    }
  });
}

void group_sums(View<double> scores, const double *weights, View<std::int64_t> order,
                View<std::int64_t> offsets, double *sum_ws, double *sum_w) {
  const std::size_t groups = offsets.size ? offsets.size - 1 : 0;
  const std::size_t rows = groups ? std::size_t(offsets[groups] - offsets[0]) : 0;
  const unsigned workers =
      std::min<unsigned>(worker_count(rows, kRowsPerWorker), unsigned(std::max<std::size_t>(groups, 1)));
  const double *s = scores.data;
  for_items(groups, workers, [&](std::size_t g, unsigned) {
    const std::int64_t *at = order.data + offsets[g];
    const std::size_t m = std::size_t(offsets[g + 1] - offsets[g]);
    if (weights == nullptr) {
      sum_ws[g] = 0. + pairwise_inner([&](std::size_t i) { return s[at[i]]; }, 0, m);
      sum_w[g] = double(m);
      return;
    }
    const double *w = weights;
    // Each product is rounded on its own before it is added, as np.multiply then np.sum do.
    sum_ws[g] = 0. + pairwise_inner(
                         [&](std::size_t i) {
                           volatile double product = s[at[i]] * w[at[i]];
                           return double(product);
                         },
                         0, m);
    sum_w[g] = 0. + pairwise_inner([&](std::size_t i) { return w[at[i]]; }, 0, m);
  });
}

void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes) {
  const double max1 = nan_max(c1, [](std::size_t) { return true; });
  for (std::size_t b = 0; b < nboxes; ++b) {
    Box &box = boxes[b];
    box.closed1 = box.ub1 == max1;
    box.closed2 = false;
    if (c2.size == 0) continue;
    const double max2 = nan_max(c2, [&](std::size_t i) { return inside(c1[i], box.lb1, box.ub1, box.closed1); });
    box.closed2 = box.ub2 == max2;
  }
}

namespace {

// Rows of one box: counted when `out` is null, else written there. The bounds are copied into
// locals so that the loop keeps them in registers; the loop has no data-dependent branch.
template <bool Two>
std::int64_t box_rows(const double *v1, const double *v2, std::size_t n, Box box, std::int64_t *out,
                      const std::int64_t *end) {
  const double lb1 = box.lb1, ub1 = box.ub1, lb2 = box.lb2, ub2 = box.ub2;
  const bool closed1 = box.closed1, closed2 = box.closed2;
  auto in = [&](std::size_t i) {
    return inside(v1[i], lb1, ub1, closed1) & (!Two || inside(v2[Two ? i : 0], lb2, ub2, closed2));
  };
  if (out == nullptr) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += in(i);
    return count;
  }
  // Every row is written at the cursor, which moves on only past rows inside the box.
  std::int64_t *cursor = out;
  for (std::size_t i = 0; i < n && cursor != end; ++i) {
    *cursor = std::int64_t(i);
    cursor += in(i);
  }
  return cursor - out;
}

}  // namespace

void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const bool two = c2.size != 0;
  auto rows = [&](std::size_t b, std::int64_t *out, const std::int64_t *end) {
    return two ? box_rows<true>(c1.data, c2.data, c1.size, boxes[b], out, end)
               : box_rows<false>(c1.data, nullptr, c1.size, boxes[b], out, end);
  };
  // Count first, then fill: the positions are written once, without growing a buffer.
  offsets.assign(nboxes + 1, 0);
  const unsigned workers =
      std::min<unsigned>(worker_count(c1.size * nboxes, kRowsPerWorker), unsigned(std::max<std::size_t>(nboxes, 1)));
  std::vector<std::int64_t> sizes(nboxes, 0);
  for_items(nboxes, workers, [&](std::size_t b, unsigned) { sizes[b] = rows(b, nullptr, nullptr); });
  for (std::size_t b = 0; b < nboxes; ++b) offsets[b + 1] = offsets[b] + sizes[b];
  positions.resize(std::size_t(offsets[nboxes]));
  for_items(nboxes, workers, [&](std::size_t b, unsigned) {
    rows(b, positions.data() + offsets[b], positions.data() + offsets[b + 1]);
  });
}

}  // namespace quib::kernels
