#include <quib/kernels/binning.hpp>
#include <quib/kernels/memory.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quib::kernels {

namespace {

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

// Whether lb <= v < ub, or lb <= v <= ub when closed; NaN is never inside. Written with
// bitwise operations so that the row loops carry no data-dependent branch.
inline bool inside(double v, double lb, double ub, bool closed) {
  return (v >= lb) & ((v < ub) | (closed & (v == ub)));
}

// Smallest and largest value of x[i] over the rows where keep(i), whether any row was kept and
// whether a kept value is NaN. Chunks of rows on threads, each with four running extremes, so
// that the comparisons of neighbouring rows do not wait for each other.
struct Extremes {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  bool any = false, nan = false;
};

template <class Keep>
Extremes extremes(View<double> x, Keep &&keep) {
  const unsigned workers = pass_workers(x.size);
  std::vector<Extremes> part(workers);
  for_chunks(x.size, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    Extremes r[4];
    bool any = false, nan = false;
    std::size_t i = b;
    auto step = [&](Extremes &t, std::size_t row) {
      const double v = x[row];
      const bool k = keep(row);
      any |= k;
      nan |= k & (v != v);
      t.lo = (k & (v < t.lo)) ? v : t.lo;
      t.hi = (k & (v > t.hi)) ? v : t.hi;
    };
    for (; i + 4 <= e; i += 4) {
      for (std::size_t j = 0; j < 4; ++j) step(r[j], i + j);
    }
    for (; i < e; ++i) step(r[0], i);
    Extremes &out = part[w];
    for (const Extremes &t : r) {
      out.lo = std::min(out.lo, t.lo);
      out.hi = std::max(out.hi, t.hi);
    }
    out.any = any;
    out.nan = nan;
  });
  Extremes all;
  for (const Extremes &t : part) {
    all.lo = std::min(all.lo, t.lo);
    all.hi = std::max(all.hi, t.hi);
    all.any |= t.any;
    all.nan |= t.nan;
  }
  return all;
}

// Largest value of x[i] over the rows where keep(i); NaN when a kept value is NaN or nothing is
// kept, as np.max (which refuses empty input).
template <class Keep>
double nan_max(View<double> x, Keep &&keep) {
  const Extremes e = extremes(x, keep);
  return (!e.any || e.nan) ? std::numeric_limits<double>::quiet_NaN() : e.hi;
}

}  // namespace

double pairwise_sum(const double *a, std::size_t n) {
  auto at = [a](std::size_t i) { return a[i]; };
  if (pass_workers(n) < 4) return 0. + pairwise_inner(at, 0, n);
  // The four subtrees two levels below the root of numpy's summation tree, each on a thread,
  // then joined as the tree joins them.
  auto half = [](std::size_t m) { return m / 2 - (m / 2) % 8; };
  const std::size_t h = half(n), hl = half(h), hr = h + half(n - h);
  const std::size_t begin[4] = {0, hl, h, hr}, end[4] = {hl, h, hr, n};
  double part[4];
  run_workers(4, [&](unsigned w) { part[w] = pairwise_inner(at, begin[w], end[w] - begin[w]); });
  return 0. + ((part[0] + part[1]) + (part[2] + part[3]));
}

std::size_t count_distinct(View<double> x, std::size_t cap) {
  const double *v = x.data;
  const std::size_t n = x.size;
  // Until the cap is reached: usually a handful of rows suffice.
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
  return distinct;
}

ColumnSummary summarize_column(View<double> x, std::size_t cap) {
  ColumnSummary out;
  const double *v = x.data;
  const std::size_t n = x.size;
  const Extremes e = extremes(x, [](std::size_t) { return true; });
  const bool nan = e.nan;
  double low = e.lo, high = e.hi;
  // An extreme of zero is the column's first zero, -0.0 or 0.0, as a scan in row order finds it.
  auto first_zero = [&] { return *std::find(v, v + n, 0.0); };
  if (!nan && low == 0.0) low = first_zero();
  if (!nan && high == 0.0) high = first_zero();
  const double missing = std::numeric_limits<double>::quiet_NaN();
  out.min = (n == 0 || nan) ? missing : low;
  out.max = (n == 0 || nan) ? missing : high;

  out.distinct = count_distinct(x, cap);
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

// Up to this many inner edges a row's bin is found by counting the edges at or below it; beyond,
// by the placer's guess.
constexpr std::int64_t kCountedEdges = 32;

// Counts rows in `tally` (nbins + 1 slots, the last for dropped rows) through four tables used in
// turn, so that rows of one bin do not wait for each other's increments; add() sums them.
struct Tally {
  std::int64_t slots;
  std::vector<std::int64_t> t;
  explicit Tally(std::int64_t nbins) : slots(nbins + 1), t(std::size_t(4 * slots), 0) {}
  void count(std::size_t row, std::int64_t bin) { ++t[std::size_t((row & 3) * slots + (bin < 0 ? slots - 1 : bin))]; }
  void add(std::int64_t *tally) const {
    for (std::int64_t k = 0; k < slots; ++k) tally[k] += t[k] + t[slots + k] + t[2 * slots + k] + t[3 * slots + k];
  }
};

// Bins of x[b, e) by counting the inner edges at or below each value: no branch and no load that
// waits on a value, two values at a time. The same bins as the placer's (the last k with
// edges[k] <= v), for edges that are non-decreasing.
template <bool Clip, class Bin>
void count_rows(const Placer &p, const double *v, std::size_t b, std::size_t e, Bin *__restrict bin_of, Tally &tally) {
  const std::int64_t inner = p.nbins - 1;
  const double *edge = p.e + 1;
  auto finish = [&](std::size_t i, double x, std::int64_t k) {
    const std::int64_t bin = Clip ? (x != x ? p.nbins - 1 : k)
                                  : (k + 1) * std::int64_t((x >= p.lo) & ((x < p.hi) | (p.closed_top & (x == p.hi)))) - 1;
    bin_of[i] = Bin(bin);
    tally.count(i, bin);
  };
  std::size_t i = b;
#if defined(__SSE2__)
  // Four values at a time. A value's bin is the number of inner edges it reaches (NaN reaches all
  // of them in clip mode, where "not below" holds for it, so it lands in the top bin); the rows of
  // the chunk that reach edge j are counted beside, edge by edge, so that the bins' counts come
  // from those running counts at the end instead of from a count per row.
  __m128d edges[kCountedEdges];
  __m128i reach[kCountedEdges];
  for (std::int64_t j = 0; j < inner; ++j) edges[j] = _mm_set1_pd(edge[j]), reach[j] = _mm_setzero_si128();
  __m128i placed = _mm_setzero_si128();  // rows that some bin holds (drop mode), negated per lane
  const __m128d lo = _mm_set1_pd(p.lo), hi = _mm_set1_pd(p.hi);
  const __m128i all = _mm_set1_epi64x(-1);
  auto held = [&](__m128d x) {  // the rows inside [lo, hi), or [lo, hi] when the top bin is closed
    if (Clip) return all;
    __m128d upper = _mm_cmplt_pd(x, hi);
    if (p.closed_top) upper = _mm_or_pd(upper, _mm_cmpeq_pd(x, hi));
    return _mm_castpd_si128(_mm_and_pd(_mm_cmpge_pd(x, lo), upper));
  };
  const std::size_t start = i;
  for (; i + 4 <= e; i += 4) {
    const __m128d x0 = _mm_loadu_pd(v + i), x1 = _mm_loadu_pd(v + i + 2);
    const __m128i in0 = held(x0), in1 = held(x1);
    __m128i k0 = _mm_setzero_si128(), k1 = _mm_setzero_si128();
    for (std::int64_t j = 0; j < inner; ++j) {
      const __m128i m0 = _mm_castpd_si128(Clip ? _mm_cmpnlt_pd(x0, edges[j]) : _mm_cmpge_pd(x0, edges[j]));
      const __m128i m1 = _mm_castpd_si128(Clip ? _mm_cmpnlt_pd(x1, edges[j]) : _mm_cmpge_pd(x1, edges[j]));
      k0 = _mm_sub_epi64(k0, m0);
      k1 = _mm_sub_epi64(k1, m1);
      reach[j] = _mm_sub_epi64(reach[j], _mm_add_epi64(_mm_and_si128(m0, in0), _mm_and_si128(m1, in1)));
    }
    placed = _mm_sub_epi64(placed, _mm_add_epi64(in0, in1));
    // -1 for a row that no bin holds (drop mode): k where held, else all bits set.
    k0 = _mm_or_si128(_mm_and_si128(in0, k0), _mm_andnot_si128(in0, all));
    k1 = _mm_or_si128(_mm_and_si128(in1, k1), _mm_andnot_si128(in1, all));
    if constexpr (sizeof(Bin) == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(bin_of + i), k0);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(bin_of + i + 2), k1);
    } else {
      // The low halves of the four bins (each fits), narrowed to the width of Bin.
      __m128i k = _mm_unpacklo_epi64(_mm_shuffle_epi32(k0, _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm_shuffle_epi32(k1, _MM_SHUFFLE(2, 0, 2, 0)));
      if constexpr (sizeof(Bin) == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bin_of + i), k);
      } else {
        static_assert(sizeof(Bin) == 1, "bins of 1, 4 or 8 bytes");
        k = _mm_packs_epi32(k, k);
        k = _mm_packs_epi16(k, k);
        const std::int32_t four = _mm_cvtsi128_si32(k);
        std::memcpy(bin_of + i, &four, sizeof four);
      }
    }
  }
  auto lanes = [](__m128i a) {
    alignas(16) std::int64_t t[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(t), a);
    return t[0] + t[1];
  };
  const std::int64_t rows = std::int64_t(i - start);
  const std::int64_t in = Clip ? rows : lanes(placed);
  // Bin k holds the rows that reach edge k - 1 (every held row reaches "edge -1") but not edge k.
  std::int64_t above = in;
  for (std::int64_t k = 0; k < p.nbins; ++k) {
    const std::int64_t next = k < inner ? lanes(reach[k]) : 0;
    tally.t[std::size_t(k)] += above - next;
    above = next;
  }
  tally.t[std::size_t(p.nbins)] += rows - in;
#endif
  for (; i < e; ++i) {
    std::int64_t k = 0;
    for (std::int64_t j = 0; j < inner; ++j) k += v[i] >= edge[j];
    finish(i, v[i], k);
  }
}

// Bins of x[b, e) into bin_of, counted in `tally`.
template <bool Clip, class Bin>
void place_rows(const Placer &placer, const double *v, std::size_t b, std::size_t e, Bin *__restrict bin_of,
                Tally &tally) {
  if (placer.nbins - 1 <= kCountedEdges) return count_rows<Clip>(placer, v, b, e, bin_of, tally);
  const Placer p = placer;  // a local copy: the stores below cannot touch it, so it stays in registers
  bool off = false;
  for (std::size_t i = b; i < e; ++i) {
    const std::int64_t k = p.guess(v[i]);
    off |= p.off(k, v[i]);
    const std::int64_t bin = p.finish<Clip>(k, v[i]);
    bin_of[i] = Bin(bin);
    tally.count(i, bin);
  }
  if (!off) return;
  std::fill(tally.t.begin(), tally.t.end(), 0);
  for (std::size_t i = b; i < e; ++i) {
    const std::int64_t bin = p.finish<Clip>(p.settle(p.guess(v[i]), v[i]), v[i]);
    bin_of[i] = Bin(bin);
    tally.count(i, bin);
  }
}

// The rows of x placed in bins, chunk by chunk: bin_of[i] for every row, and where each chunk's
// rows of each bin start in the rows ordered by bin (chunks in row order keep every bin's rows
// ascending). offsets[k] is the first position of bin k; offsets[nbins] the number placed.
struct Placement {
  unsigned workers = 1;
  std::vector<std::vector<std::int64_t>> starts;  // [chunk][bin]
  std::vector<std::int64_t> offsets;
};

template <class Bin>
Placement place(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, Bin *bin_of) {
  const Placer placer(edges, closed_top);
  const std::size_t nbins = std::size_t(placer.nbins);
  Placement out;
  out.workers = pass_workers(x.size);
  // Each chunk counts in a table of its own (no shared cache lines while counting).
  out.starts.assign(out.workers, std::vector<std::int64_t>(nbins + 1, 0));
  for_chunks(x.size, out.workers, [&](unsigned w, std::size_t b, std::size_t e) {
    Tally tally{std::int64_t(nbins)};
    if (mode == OutOfRange::clip) {
      place_rows<true>(placer, x.data, b, e, bin_of, tally);
    } else {
      place_rows<false>(placer, x.data, b, e, bin_of, tally);
    }
    tally.add(out.starts[w].data());
  });
  out.offsets.assign(nbins + 1, 0);
  std::int64_t total = 0;
  for (std::size_t k = 0; k < nbins; ++k) {
    out.offsets[k] = total;
    for (auto &chunk : out.starts) {
      const std::int64_t c = chunk[k];
      chunk[k] = total;
      total += c;
    }
  }
  out.offsets[nbins] = total;
  return out;
}

// Runs scatter(i, position) for every placed row, position being its place in the rows ordered
// by bin.
template <class Bin, class Scatter>
void scatter_rows(const Placement &p, std::size_t n, const Bin *bin_of, Scatter &&scatter) {
  for_chunks(n, p.workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::int64_t> next = p.starts[w];
    for (std::size_t i = b; i < e; ++i) {
      const std::int64_t k = bin_of[i];
      if (k >= 0) scatter(i, next[std::size_t(k)]++);
    }
  });
}

// Calls use(bins) with a scratch for the bins of n rows: one byte a bin when there are few bins,
// a quarter of the memory that four-byte bins take in both the placing and the scattering pass.
template <class Use>
void with_bin_scratch(std::size_t nbins, std::size_t n, Use &&use) {
  n = std::max<std::size_t>(n, 1);
  if (nbins < 128) {
    Scratch<std::int8_t> bins(n);
    use(bins.get());
  } else {
    Scratch<std::int32_t> bins(n);
    use(bins.get());
  }
}

}  // namespace

void assign_bins(View<double> x, View<double> edges, bool closed_top, OutOfRange mode,
                 std::int64_t *bin_of, std::int64_t *offsets, std::int64_t *order) {
  const Placement p = place(x, edges, closed_top, mode, bin_of);
  std::copy(p.offsets.begin(), p.offsets.end(), offsets);
  scatter_rows(p, x.size, bin_of, [&](std::size_t i, std::int64_t at) { order[at] = std::int64_t(i); });
}

void group_rows(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, std::int64_t *offsets,
                std::int64_t *order) {
  auto by_bins = [&](auto *bins) {
    const Placement p = place(x, edges, closed_top, mode, bins);
    std::copy(p.offsets.begin(), p.offsets.end(), offsets);
    scatter_rows(p, x.size, bins, [&](std::size_t i, std::int64_t at) { order[at] = std::int64_t(i); });
  };
  with_bin_scratch(edges.size - 1, x.size, by_bins);
}

void bin_totals(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, const double *v,
                const double *w, BinTotals &out) {
  const std::size_t n = x.size;
  const std::size_t nbins = edges.size - 1;
  // The values of every bin side by side, in row order, then summed bin by bin. Each product is
  // rounded on its own before it is added, as np.multiply then np.sum do.
  std::optional<Scratch<double>> vs, products, weights;
  auto buffers = [&](std::size_t size) {
    vs.emplace(size);
    if (w != nullptr) products.emplace(size), weights.emplace(size);
  };
  auto plain = [&](std::size_t i, std::size_t at) { (*vs)[at] = v[i]; };
  auto weighted = [&](std::size_t i, std::size_t at) {
    (*vs)[at] = v[i];
    (*products)[at] = v[i] * w[i];
    (*weights)[at] = w[i];
  };
  std::vector<std::int64_t> offsets;
  if (nbins == 1 && mode == OutOfRange::drop) {
    // One interval: its rows are gathered in one pass.
    const double lb = edges[0], ub = edges[1];
    buffers(n);
    auto keep = [&](std::size_t i) { return inside(x[i], lb, ub, closed_top); };
    auto move = [&](std::size_t from, std::size_t to, std::size_t count) {
      for (auto *buffer : {&vs, &products, &weights}) {
        if (*buffer) std::memmove((*buffer)->get() + to, (*buffer)->get() + from, count * sizeof(double));
      }
    };
    const std::size_t kept = w == nullptr ? compact_rows(n, keep, plain, move) : compact_rows(n, keep, weighted, move);
    offsets = {0, std::int64_t(kept)};
  } else {
    auto by_bins = [&](auto *bins) {
      const Placement p = place(x, edges, closed_top, mode, bins);
      buffers(std::size_t(p.offsets[nbins]));
      auto put = [&](std::size_t i, std::int64_t at) { plain(i, std::size_t(at)); };
      auto put_weighted = [&](std::size_t i, std::int64_t at) { weighted(i, std::size_t(at)); };
      if (w == nullptr) {
        scatter_rows(p, n, bins, put);
      } else {
        scatter_rows(p, n, bins, put_weighted);
      }
      offsets = p.offsets;
    };
    with_bin_scratch(nbins, n, by_bins);
  }
  out.counts.resize(nbins);
  out.sum_vw.resize(nbins);
  out.sum_w.resize(nbins);
  out.sum_v.assign(w ? nbins : 0, 0.0);
  // Bin by bin, on threads when the bins hold many rows.
  const unsigned workers = std::min<unsigned>(pass_workers(std::size_t(offsets[nbins])), unsigned(nbins));
  run_workers(std::max(workers, 1u), [&](unsigned worker) {
    for (std::size_t k = worker; k < nbins; k += std::max(workers, 1u)) {
      const std::size_t at = std::size_t(offsets[k]), m = std::size_t(offsets[k + 1]) - at;
      out.counts[k] = std::int64_t(m);
      if (w == nullptr) {
        out.sum_vw[k] = pairwise_sum(vs->get() + at, m);
        out.sum_w[k] = double(m);
      } else {
        out.sum_vw[k] = pairwise_sum(products->get() + at, m);
        out.sum_w[k] = pairwise_sum(weights->get() + at, m);
        out.sum_v[k] = pairwise_sum(vs->get() + at, m);
      }
    }
  });
}

void rows_totals(const double *v, const double *w, const std::int64_t *rows, std::size_t count, BinTotals &out) {
  // The rows' values side by side, then summed; each product rounded on its own.
  std::optional<Scratch<double>> vs, products, weights;
  vs.emplace(count);
  if (w != nullptr) products.emplace(count), weights.emplace(count);
  for_chunks(count, gather_workers(count), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const std::size_t i = std::size_t(rows[r]);
      (*vs)[r] = v[i];
      if (w != nullptr) (*products)[r] = v[i] * w[i], (*weights)[r] = w[i];
    }
  });
  out.counts = {std::int64_t(count)};
  out.sum_vw = {pairwise_sum(w ? products->get() : vs->get(), count)};
  out.sum_w = {w ? pairwise_sum(weights->get(), count) : double(count)};
  out.sum_v = w ? std::vector<double>{pairwise_sum(vs->get(), count)} : std::vector<double>{};
}

namespace {

// The boxes grouped by their first interval (lb1, ub1, closed1): regions of two features share it
// bin by bin, so that a row is tested once against each interval and only against the second
// intervals of the boxes whose first it lies in.
struct FirstIntervals {
  std::vector<Box> first;                     // one box per distinct first interval (second unused)
  std::vector<std::vector<std::size_t>> boxes;  // the boxes of each, in the given order

  FirstIntervals(const Box *all, std::size_t nboxes) {
    for (std::size_t b = 0; b < nboxes; ++b) {
      const Box &box = all[b];
      std::size_t t = 0;
      while (t < first.size() && !(first[t].lb1 == box.lb1 && first[t].ub1 == box.ub1 &&
                                   first[t].closed1 == box.closed1)) {
        ++t;
      }
      if (t == first.size()) first.push_back(box), boxes.emplace_back();
      boxes[t].push_back(b);
    }
  }
};

// The distinct first intervals that can hold a value, by ascending lower bound, when no two of
// them hold a value in common (a two-feature search's first intervals are the bins of its first
// feature): each row then lies in at most one, so that one pass over the rows serves every
// interval instead of one pass per interval.
struct DisjointFirsts {
  std::vector<std::int32_t> group;  // the index among FirstIntervals::first of each
  std::vector<double> lb, ub;
  std::vector<unsigned char> closed;
  bool ok = false;

  explicit DisjointFirsts(const FirstIntervals &g) {
    if (g.first.size() >= std::size_t(std::numeric_limits<std::int32_t>::max())) return;
    std::vector<std::size_t> order;
    for (std::size_t t = 0; t < g.first.size(); ++t) {
      const Box &f = g.first[t];
      if (f.lb1 < f.ub1 || (f.closed1 && f.lb1 == f.ub1)) order.push_back(t);  // else it holds nothing
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return g.first[a].lb1 < g.first[b].lb1; });
    for (std::size_t k = 1; k < order.size(); ++k) {
      const Box &a = g.first[order[k - 1]], &b = g.first[order[k]];
      if (!(a.ub1 < b.lb1 || (a.ub1 == b.lb1 && !a.closed1))) return;
    }
    ok = true;
    for (std::size_t t : order) {
      const Box &f = g.first[t];
      group.push_back(std::int32_t(t)), lb.push_back(f.lb1), ub.push_back(f.ub1), closed.push_back(f.closed1);
    }
    // The lower bounds in pairs for the counting below, the last pair filled with a NaN, which no
    // value reaches.
    padded = lb;
    if (padded.size() % 2) padded.push_back(std::numeric_limits<double>::quiet_NaN());
  }
  std::vector<double> padded;

  // at[i - b] = the interval that holds c1[i] (its index among FirstIntervals::first), or -1, for
  // i in [b, e). Rows come in no order, so the search does not branch on them: a mispredicted
  // branch per row would cost more than reading the row. A NaN is below every bound here.
  void place(const double *c1, std::size_t b, std::size_t e, std::int32_t *at) const {
    const double *lbs = lb.data(), *ubs = ub.data();
    const unsigned char *cl = closed.data();
    const std::int32_t *gr = group.data();
    const std::size_t count = lb.size();
    const double *pad = padded.data();
    const std::size_t pairs = padded.size();
    (void)pad, (void)pairs;
    for (std::size_t i = b; i < e; ++i) {
      const double v = c1[i];
      std::size_t k = 0;  // the lower bounds <= v
      if (count <= 32) {
        // A few bounds (a search's bins): counted, every comparison independent of the others,
        // two at a time where the processor compares pairs.
#if defined(__SSE2__)
        const __m128d vv = _mm_set1_pd(v);
        __m128i sum = _mm_setzero_si128();
        for (std::size_t j = 0; j < pairs; j += 2) {
          sum = _mm_sub_epi64(sum, _mm_castpd_si128(_mm_cmpge_pd(vv, _mm_loadu_pd(pad + j))));  // true is -1
        }
        k = std::size_t(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
        for (std::size_t j = 0; j < count; ++j) k += v >= lbs[j];
#endif
      } else {
        const double *base = lbs;
        for (std::size_t len = count; len > 1;) {
          const std::size_t half = len / 2;
          base = v >= base[half] ? base + half : base;
          len -= half;
        }
        k = std::size_t(base - lbs) + (v >= *base);
      }
      const std::size_t j = k > 0 ? k - 1 : 0;
      at[i - b] = (k > 0) & inside(v, lbs[j], ubs[j], cl[j]) ? gr[j] : -1;
    }
  }
};

}  // namespace

void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes, const double *known_max1) {
  const double max1 = known_max1 ? *known_max1 : nan_max(c1, [](std::size_t) { return true; });
  for (std::size_t b = 0; b < nboxes; ++b) {
    boxes[b].closed1 = boxes[b].ub1 == max1;
    boxes[b].closed2 = false;
  }
  if (c2.size == 0) return;
  // The largest second value inside each distinct first interval, once for all its boxes.
  const FirstIntervals groups(boxes, nboxes);
  if (groups.first.size() > 1) {
    const DisjointFirsts disjoint(groups);
    if (disjoint.ok && !disjoint.lb.empty()) {
      // One pass: each chunk keeps the extremes of every interval, joined afterwards (the largest
      // value is the same whichever rows a chunk held; a NaN or no row makes it NaN, as np.max).
      const std::size_t ngroups = groups.first.size(), n = c1.size;
      const unsigned workers = pass_workers(n);
      std::vector<double> hi(std::size_t(workers) * ngroups, -std::numeric_limits<double>::infinity());
      std::vector<unsigned char> any(hi.size(), 0), nan(hi.size(), 0);
      Scratch<std::int32_t> of(n);
      for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
        std::int32_t *at = of.get() + b;
        disjoint.place(c1.data, b, e, at);
        const double *v2 = c2.data;
        double *h = hi.data() + std::size_t(w) * ngroups;
        unsigned char *a = any.data() + std::size_t(w) * ngroups, *nn = nan.data() + std::size_t(w) * ngroups;
        for (std::size_t i = b; i < e; ++i) {
          const std::int32_t t = at[i - b];
          if (t < 0) continue;
          const double v = v2[i];
          a[t] = 1;
          nn[t] |= v != v;
          h[t] = v > h[t] ? v : h[t];
        }
      });
      for (std::size_t t = 0; t < ngroups; ++t) {
        double top = -std::numeric_limits<double>::infinity();
        bool seen = false, missing = false;
        for (unsigned w = 0; w < workers; ++w) {
          const std::size_t at = std::size_t(w) * ngroups + t;
          top = std::max(top, hi[at]);
          seen |= any[at] != 0;
          missing |= nan[at] != 0;
        }
        const double max2 = (!seen || missing) ? std::numeric_limits<double>::quiet_NaN() : top;
        for (std::size_t b : groups.boxes[t]) boxes[b].closed2 = boxes[b].ub2 == max2;
      }
      return;
    }
  }
  for (std::size_t t = 0; t < groups.first.size(); ++t) {
    const Box f = groups.first[t];
    const double max2 = nan_max(c2, [&](std::size_t i) { return inside(c1[i], f.lb1, f.ub1, f.closed1); });
    for (std::size_t b : groups.boxes[t]) boxes[b].closed2 = boxes[b].ub2 == max2;
  }
}

void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const bool two = c2.size != 0;
  const std::size_t n = c1.size;
  offsets.assign(nboxes + 1, 0);
  positions.clear();
  // The rows of each distinct first interval are gathered in one pass over the rows; the boxes
  // that share it (a two-feature search's rectangles share it bin by bin) then read only those
  // rows for their second interval. Rows stay ascending throughout.
  const FirstIntervals groups(boxes, nboxes);
  std::vector<std::vector<std::int64_t>> found(nboxes);
  Scratch<std::int64_t> rows(n);
  // The boxes of the first interval `t`, whose rows are rows[0, kept) ascending.
  auto fill = [&](std::size_t t, const std::int64_t *in, std::size_t kept) {
    for (std::size_t k : groups.boxes[t]) {
      std::vector<std::int64_t> &mine = found[k];
      if (!two) {
        mine.assign(in, in + kept);
        continue;
      }
      const Box &box = boxes[k];
      mine.resize(kept);
      std::size_t m = 0;
      for (std::size_t r = 0; r < kept; ++r) {
        const std::int64_t i = in[r];
        mine[m] = i;
        m += inside(c2[std::size_t(i)], box.lb2, box.ub2, box.closed2);
      }
      mine.resize(m);
    }
  };
  const std::size_t ngroups = groups.first.size();
  std::optional<DisjointFirsts> disjoint;
  if (ngroups > 1) disjoint.emplace(groups);
  if (disjoint && disjoint->ok && !disjoint->lb.empty()) {
    // One pass places each row in its interval, counting per chunk; a second writes the rows of
    // every interval side by side, each chunk from its own starts, so that they stay ascending.
    const unsigned workers = pass_workers(n);
    Scratch<std::int32_t> of(n);
    // With two columns the rows' second values are laid beside them, read in order here once
    // rather than scattered over the whole column by every box.
    std::optional<Scratch<double>> second;
    if (two) second.emplace(n);
    std::vector<std::int64_t> at(std::size_t(workers) * ngroups, 0);
    for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
      std::int64_t *count = at.data() + std::size_t(w) * ngroups;
      std::int32_t *placed = of.get() + b;
      disjoint->place(c1.data, b, e, placed);
      for (std::size_t i = 0; i < e - b; ++i) {
        if (placed[i] >= 0) ++count[placed[i]];
      }
    });
    std::vector<std::int64_t> start(ngroups + 1, 0);
    for (std::size_t t = 0; t < ngroups; ++t) {
      std::int64_t next = start[t];
      for (unsigned w = 0; w < workers; ++w) {
        const std::int64_t count = at[std::size_t(w) * ngroups + t];
        at[std::size_t(w) * ngroups + t] = next;
        next += count;
      }
      start[t + 1] = next;
    }
    for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
      std::int64_t *put = at.data() + std::size_t(w) * ngroups, *out = rows.get();
      const std::int32_t *placed = of.get();
      if (two) {
        double *out2 = second->get();
        const double *v2 = c2.data;
        for (std::size_t i = b; i < e; ++i) {
          const std::int32_t t = placed[i];
          if (t < 0) continue;
          const std::int64_t at = put[t]++;
          out[at] = std::int64_t(i);
          out2[at] = v2[i];
        }
        return;
      }
      for (std::size_t i = b; i < e; ++i) {
        const std::int32_t t = placed[i];
        if (t >= 0) out[put[t]++] = std::int64_t(i);
      }
    });
    // Each box then reads its interval's rows: counted first, so that every box writes straight
    // into its own stretch of the positions; boxes on threads.
    std::vector<std::size_t> first_of(nboxes);
    for (std::size_t t = 0; t < ngroups; ++t) {
      for (std::size_t k : groups.boxes[t]) first_of[k] = t;
    }
    const std::size_t placed = std::size_t(start[ngroups]);
    const unsigned box_workers = unsigned(std::min<std::size_t>(std::max(1u, pass_workers(placed)), nboxes));
    auto each_box = [&](auto &&body) {
      run_workers(box_workers, [&](unsigned w) {
        for (std::size_t k = w; k < nboxes; k += box_workers) {
          const std::size_t t = first_of[k];
          body(k, rows.get() + start[t], two ? second->get() + start[t] : nullptr,
               std::size_t(start[t + 1] - start[t]));
        }
      });
    };
    std::vector<std::int64_t> count(nboxes, 0);
    each_box([&](std::size_t k, const std::int64_t *, const double *v2, std::size_t kept) {
      if (!two) {
        count[k] = std::int64_t(kept);
        return;
      }
      const Box box = boxes[k];
      std::int64_t m = 0;
      for (std::size_t r = 0; r < kept; ++r) m += inside(v2[r], box.lb2, box.ub2, box.closed2);
      count[k] = m;
    });
    for (std::size_t k = 0; k < nboxes; ++k) offsets[k + 1] = offsets[k] + count[k];
    positions.resize(std::size_t(offsets[nboxes]));
    each_box([&](std::size_t k, const std::int64_t *in, const double *v2, std::size_t kept) {
      std::int64_t *out = positions.data() + offsets[k];
      if (!two) {
        std::copy(in, in + kept, out);
        return;
      }
      const Box box = boxes[k];
      std::size_t m = 0;
      // Each box writes only inside its own stretch, whose length the count above found.
      for (std::size_t r = 0; r < kept; ++r) {
        if (inside(v2[r], box.lb2, box.ub2, box.closed2)) out[m++] = in[r];
      }
    });
    return;
  } else {
    for (std::size_t t = 0; t < ngroups; ++t) {
      const Box f = groups.first[t];
      const std::size_t kept = compact_rows(
          n, [&](std::size_t i) { return inside(c1[i], f.lb1, f.ub1, f.closed1); },
          [&](std::size_t i, std::size_t at) { rows[at] = std::int64_t(i); },
          [&](std::size_t from, std::size_t to, std::size_t count) {
            std::memmove(rows.get() + to, rows.get() + from, count * sizeof(std::int64_t));
          });
      fill(t, rows.get(), kept);
    }
  }
  for (std::size_t k = 0; k < nboxes; ++k) {
    positions.insert(positions.end(), found[k].begin(), found[k].end());
    offsets[k + 1] = offsets[k] + std::int64_t(found[k].size());
  }
}

bool listed_box_members(View<double> c1, View<double> c2, const std::int64_t *rows, std::size_t count,
                        const Box *boxes, std::size_t nboxes, std::vector<std::int64_t> &offsets,
                        std::vector<std::int64_t> &positions) {
  const std::int64_t n = std::int64_t(std::min(c1.size, c2.size));
  const unsigned workers = gather_workers(count);  // rows read where they lie: each read may wait for memory
  // Each chunk checks its rows (and the one before its first), then reads them once, each row's
  // two values straight from the columns, keeping the rows of every box in order; the chunks'
  // lists are joined in row order, box by box.
  std::vector<std::vector<std::vector<std::int64_t>>> found(workers, std::vector<std::vector<std::int64_t>>(nboxes));
  std::vector<char> bad(workers, 0);
  for_chunks(count, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    bool wrong = false;
    for (std::size_t r = b; r < e; ++r) {
      wrong |= (rows[r] < 0) | (rows[r] >= n) | ((r > 0) && rows[r] <= rows[r - 1]);
    }
    bad[w] = wrong;
    if (wrong) return;
    // Every row is written at the next place of each box, which moves on only where the box holds
    // it: no branch on whether it does, which the rows' order does not let the processor guess.
    // Each row's two values are read once, for all boxes.
    std::vector<std::vector<std::int64_t>> &mine = found[w];
    const std::size_t m = e - b;
    Scratch<std::int64_t> buffer(std::max<std::size_t>(m * nboxes, 1));
    std::vector<std::int64_t *> out(nboxes);
    for (std::size_t k = 0; k < nboxes; ++k) out[k] = buffer.get() + k * m;
    const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
    for (std::size_t r = b; r < e; ++r) {
      const std::int64_t i = rows[r];
      const double v1 = x1[i], v2 = x2[i];
      for (std::size_t k = 0; k < nboxes; ++k) {
        const Box &box = boxes[k];
        *out[k] = i;
        out[k] += inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
      }
    }
    for (std::size_t k = 0; k < nboxes; ++k) mine[k].assign(buffer.get() + k * m, out[k]);
  });
  if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
  offsets.assign(nboxes + 1, 0);
  positions.clear();
  for (std::size_t k = 0; k < nboxes; ++k) {
    for (unsigned w = 0; w < workers; ++w) positions.insert(positions.end(), found[w][k].begin(), found[w][k].end());
    offsets[k + 1] = std::int64_t(positions.size());
  }
  return true;
}

bool grouped_box_members(const std::int64_t *group_of, View<double> c1, View<double> c2, std::size_t ngroups,
                         const std::int64_t *box_group, const Box *boxes, std::size_t nboxes,
                         std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const std::size_t n = std::min(c1.size, c2.size);
  // Every group gets the same number of slots, its boxes then boxes that hold nothing (NaN bounds),
  // counted in a slot of their own: a row is tested against its group's slots without a branch on
  // how many boxes its group has, which the rows' order does not let the processor guess. Slot
  // row 0 is for rows of no group.
  std::vector<std::size_t> per_group(ngroups, 0);
  for (std::size_t k = 0; k < nboxes; ++k) {
    if (box_group[k] < 0 || std::uint64_t(box_group[k]) >= ngroups) return false;
    ++per_group[std::size_t(box_group[k])];
  }
  const std::size_t width = std::max<std::size_t>(
      1, per_group.empty() ? 1 : *std::max_element(per_group.begin(), per_group.end()));
  const double missing = std::numeric_limits<double>::quiet_NaN();
  Box nothing;
  nothing.lb1 = nothing.ub1 = nothing.lb2 = nothing.ub2 = missing;
  std::vector<Box> slot((ngroups + 1) * width, nothing);
  std::vector<std::size_t> slot_box((ngroups + 1) * width, nboxes);  // nboxes: the slot of no box
  std::fill(per_group.begin(), per_group.end(), 0);
  for (std::size_t k = 0; k < nboxes; ++k) {
    const std::size_t g = std::size_t(box_group[k]) + 1, at = g * width + per_group[g - 1]++;
    slot[at] = boxes[k];
    slot_box[at] = k;
  }
  const unsigned workers = pass_workers(n);
  const std::size_t counters = nboxes + 1;
  std::vector<std::int64_t> starts(std::size_t(workers) * counters, 0);
  std::vector<char> bad(workers, 0);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    bool wrong = false;
    for (std::size_t i = b; i < e; ++i) wrong |= std::uint64_t(group_of[i] + 1) > std::uint64_t(ngroups);
    bad[w] = wrong;
    if (wrong) return;
    const Box *__restrict table = slot.data();
    const std::size_t *__restrict which = slot_box.data();
    const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
    std::vector<std::int64_t> count(counters, 0);
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t base = std::size_t(group_of[i] + 1) * width;
      const double v1 = x1[i], v2 = x2[i];
      for (std::size_t j = 0; j < width; ++j) {
        const Box &box = table[base + j];
        count[which[base + j]] += inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
      }
    }
    std::copy(count.begin(), count.end(), starts.begin() + std::ptrdiff_t(std::size_t(w) * counters));
  });
  if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
  // Each chunk's counts, before they become places.
  const std::vector<std::int64_t> counted = starts;
  std::vector<std::int64_t> first(counters + 1, 0);
  chunk_starts(starts, workers, counters, first.data());
  offsets.assign(first.begin(), first.begin() + std::ptrdiff_t(nboxes + 1));
  positions.assign(std::size_t(offsets[nboxes]), 0);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    // The chunk writes into stretches of its own, one per box with a spare slot at the end, every
    // row at its box's next place, which moves on only where the box holds it (a row that it does
    // not hold is written over, or left in the spare slot); then the stretches go to their places.
    const std::int64_t *mine = counted.data() + std::size_t(w) * counters;
    std::vector<std::size_t> begin(counters + 1, 0);
    for (std::size_t k = 0; k < counters; ++k) begin[k + 1] = begin[k] + std::size_t(mine[k]) + 1;
    Scratch<std::int64_t> stretch(std::max<std::size_t>(begin[counters], 1));
    std::vector<std::int64_t *> next(counters);
    for (std::size_t k = 0; k < counters; ++k) next[k] = stretch.get() + begin[k];
    const Box *__restrict table = slot.data();
    const std::size_t *__restrict which = slot_box.data();
    const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
    std::int64_t **__restrict at = next.data();
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t base = std::size_t(group_of[i] + 1) * width;
      const double v1 = x1[i], v2 = x2[i];
      for (std::size_t j = 0; j < width; ++j) {
        const Box &box = table[base + j];
        std::int64_t *&to = at[which[base + j]];
        *to = std::int64_t(i);
        to += inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
      }
    }
    const std::int64_t *places = starts.data() + std::size_t(w) * counters;
    for (std::size_t k = 0; k < nboxes; ++k) {
      std::copy(stretch.get() + begin[k], stretch.get() + begin[k] + mine[k], positions.data() + places[k]);
    }
  });
  return true;
}

namespace {

// A group's ROC curve, walked from the highest score down. A point is (false, true positives) at
// the end of a run of equal scores; a point between two others on one straight segment adds no
// area and is dropped, as the curve drops it, so that the sum has the same terms.
struct AucCurve {
  struct Point {
    std::int64_t fp = 0, tp = 0;
  };
  Point at, prev, cur;  // the running counts; the last two points
  std::size_t points = 0;
  double last = 0, x = 0, y = 0;  // the last score; the rates of the last point kept
  double total_fp = 0, total_tp = 0;
  bool started = false, defined = false;
  std::vector<double> terms;

  void set_totals(std::int64_t rows, std::int64_t positives) {
    total_tp = double(positives);
    total_fp = double(rows - positives);
    defined = positives > 0 && positives < rows;
    if (defined) terms.reserve(std::size_t(rows) + 1);
  }
  void keep(const Point &p) {
    const double nx = double(p.fp) / total_fp, ny = double(p.tp) / total_tp;
    terms.push_back((nx - x) * (ny + y) / 2.0);
    x = nx;
    y = ny;
  }
  void point() {
    if (points == 0) {
      keep(at);
    } else if (points >= 2) {
      const bool bend = (at.fp - cur.fp) - (cur.fp - prev.fp) != 0 || (at.tp - cur.tp) - (cur.tp - prev.tp) != 0;
      if (bend) keep(cur);
    }
    prev = cur;
    cur = at;
    ++points;
  }
  void step(double s, std::int64_t positive) {
    if (!defined) return;
    if (started && s != last) point();
    started = true;
    last = s;
    at.tp += positive;
    at.fp += 1 - positive;
  }
  double area() {
    if (!defined) return std::numeric_limits<double>::quiet_NaN();
    point();
    if (points >= 2) keep(cur);
    const double sum = 0. + pairwise_inner([this](std::size_t j) { return terms[j]; }, 0, terms.size());
    std::vector<double>().swap(terms);
    return sum;
  }
};

// A curve's rows: scores ascending and the labels beside them (as floats, or as 0/1 bytes), walked
// from the highest score down.
struct AucRows {
  const double *score = nullptr;
  const double *y = nullptr;           // labels 0.0 / 1.0, or
  const std::int8_t *flag = nullptr;   // labels 0 / 1
  std::size_t size = 0;
  std::int64_t positive(std::size_t i) const { return y != nullptr ? std::int64_t(y[i] == 1.0) : flag[i]; }
};

// A long curve walked on threads in three rounds, with the same points, kept points and terms as
// one walk (AucCurve): its rows are cut into stretches that end between two distinct scores, so
// that every point lies in one stretch; (1) each stretch counts its rows, its runs and its first
// run; (2) knowing the counts before it and the first point after it, each stretch decides which
// of its points the curve keeps; (3) knowing the last point kept before it, each stretch writes
// its terms where they fall in the curve's list, which is then summed in numpy's order.
struct SplitCurve {
  using Point = AucCurve::Point;
  struct Stretch {
    std::size_t lo = 0, hi = 0;  // rows [lo, hi), walked from hi - 1 down
    Point count, first;          // its rows' counts, and those of its first run
    std::size_t runs = 0, runs_before = 0, terms_before = 0;
    Point start, next;           // the counts before it, the first point after it
    bool has_next = false;
    std::vector<Point> kept;
    Point last_kept;  // the last point kept before it
    bool any_kept_before = false;
  };
  AucRows rows;
  double total_fp = 0, total_tp = 0;
  std::size_t points = 0;
  std::vector<Stretch> parts;
  std::vector<double> terms;

  SplitCurve(const AucRows &r, std::int64_t positives, unsigned stretches)
      : rows(r), total_fp(double(std::int64_t(r.size) - positives)), total_tp(double(positives)) {
    // Nominal cuts, each moved down to the start of its run of equal scores.
    std::vector<std::size_t> cut(stretches + 1);
    cut[0] = r.size;
    for (unsigned c = 1; c < stretches; ++c) {
      std::size_t b = std::min(cut[c - 1], r.size - r.size * c / stretches);
      while (b > 0 && b < r.size && r.score[b - 1] == r.score[b]) --b;
      cut[c] = b;
    }
    cut[stretches] = 0;
    for (unsigned c = 0; c < stretches; ++c) {
      if (cut[c + 1] < cut[c]) parts.push_back(Stretch{cut[c + 1], cut[c]});
    }
  }

  // Round 1: a stretch's counts and runs.
  void count(Stretch &p) const {
    Point at;
    for (std::size_t i = p.hi; i-- > p.lo;) {
      const std::int64_t pos = rows.positive(i);
      at.tp += pos;
      at.fp += 1 - pos;
      if (i == p.lo || rows.score[i - 1] != rows.score[i]) {
        if (p.runs == 0) p.first = at;
        ++p.runs;
      }
    }
    p.count = at;
  }

  // Between rounds 1 and 2: where each stretch starts.
  void link_counts() {
    Point at;
    std::size_t runs = 0;
    for (Stretch &p : parts) {
      p.start = at;
      p.runs_before = runs;
      at.fp += p.count.fp, at.tp += p.count.tp;
      runs += p.runs;
    }
    points = runs;
    for (std::size_t c = 0; c + 1 < parts.size(); ++c) {
      const Stretch &n = parts[c + 1];
      parts[c].next = {n.start.fp + n.first.fp, n.start.tp + n.first.tp};
      parts[c].has_next = true;
    }
  }

  // Round 2: the points of a stretch that the curve keeps. Point j is kept when it is the first,
  // the last (of two or more), or where the curve bends at it.
  void keep(Stretch &p) const {
    auto decide = [&](std::size_t j, const Point &before, const Point &cur, const Point &after) {
      if (j == 0 || j + 1 == points) return true;
      return (after.fp - cur.fp) - (cur.fp - before.fp) != 0 || (after.tp - cur.tp) - (cur.tp - before.tp) != 0;
    };
    Point at = p.start, before = p.start, cur;
    std::size_t j = p.runs_before;
    bool have = false;
    for (std::size_t i = p.hi; i-- > p.lo;) {
      const std::int64_t pos = rows.positive(i);
      at.tp += pos;
      at.fp += 1 - pos;
      if (i == p.lo || rows.score[i - 1] != rows.score[i]) {
        if (have) {
          if (decide(j, before, cur, at)) p.kept.push_back(cur);
          before = cur;
          ++j;
        }
        cur = at;
        have = true;
      }
    }
    if (have && decide(j, before, cur, p.has_next ? p.next : cur)) p.kept.push_back(cur);
  }

  // Between rounds 2 and 3: where each stretch's terms go, and the point kept before it.
  void link_kept() {
    std::size_t count = 0;
    Point last;
    bool any = false;
    for (Stretch &p : parts) {
      p.terms_before = count;
      p.last_kept = last;
      p.any_kept_before = any;
      count += p.kept.size();
      if (!p.kept.empty()) last = p.kept.back(), any = true;
    }
    terms.resize(count);
  }

  // Round 3: a stretch's terms, each from the point kept before it, as AucCurve::keep writes them.
  void write_terms(Stretch &p) {
    double x = 0, y = 0;
    if (p.any_kept_before) x = double(p.last_kept.fp) / total_fp, y = double(p.last_kept.tp) / total_tp;
    std::size_t at = p.terms_before;
    for (const Point &k : p.kept) {
      const double nx = double(k.fp) / total_fp, ny = double(k.tp) / total_tp;
      terms[at++] = (nx - x) * (ny + y) / 2.0;
      x = nx;
      y = ny;
    }
    std::vector<Point>().swap(p.kept);
  }

  double area() const { return 0. + pairwise_inner([this](std::size_t j) { return terms[j]; }, 0, terms.size()); }
};

}  // namespace

AucWalk bin_auc(View<double> y, View<double> score, const std::int64_t *bin_of, std::size_t nbins, double *out,
                double *whole) {
  const std::size_t n = y.size;
  const bool all = whole != nullptr;
  const unsigned workers = pass_workers(n);
  // Each chunk's rows and positives per bin (and over every row read), with the checks, so that
  // a group's rates are known as its curve is walked.
  std::vector<std::int64_t> rows(std::size_t(workers) * nbins, 0), positives(std::size_t(workers) * nbins, 0);
  std::vector<std::int64_t> all_rows(workers, 0), all_positives(workers, 0);
  // The same pass checks the bins and the order: a chunk also compares its first score with the
  // one before it, and NaN, which compares with nothing, may only close the order.
  std::vector<char> refused(workers, 0), outside(workers, 0), falling(workers, 0);
  const std::int64_t bins = std::int64_t(nbins);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    // Counted on the chunk's own, copied once: chunks that wrote side by side would share lines.
    std::vector<std::int64_t> r(nbins, 0), p(nbins, 0);
    std::int64_t ar = 0, ap = 0;
    bool bad = false, out = false, fall = false;
    for (std::size_t i = b; i < e; ++i) {
      if (i > 0) fall |= (score[i] < score[i - 1]) | ((score[i - 1] != score[i - 1]) & (score[i] == score[i]));
      const std::int64_t k = bin_of[i];
      if (k < -1 || k >= bins) {
        out = true;
        continue;
      }
      if (k < 0 && !all) continue;
      bad |= (y[i] != 0.0 && y[i] != 1.0) || !std::isfinite(score[i]);
      const std::int64_t positive = y[i] == 1.0;
      if (k >= 0) ++r[std::size_t(k)], p[std::size_t(k)] += positive;
      ++ar, ap += positive;
    }
    refused[w] = bad, outside[w] = out, falling[w] = fall;
    std::copy(r.begin(), r.end(), rows.begin() + std::ptrdiff_t(w * nbins));
    std::copy(p.begin(), p.end(), positives.begin() + std::ptrdiff_t(w * nbins));
    all_rows[w] = ar, all_positives[w] = ap;
  });
  auto any = [](const std::vector<char> &flags) {
    return std::any_of(flags.begin(), flags.end(), [](char f) { return f != 0; });
  };
  if (any(outside)) return AucWalk::bin_outside;
  if (any(falling)) return AucWalk::unsorted;
  if (any(refused)) return AucWalk::refused;
  std::vector<std::int64_t> bin_rows(nbins, 0), bin_positives(nbins, 0);
  for (unsigned w = 0; w < workers; ++w) {
    for (std::size_t k = 0; k < nbins; ++k) {
      bin_rows[k] += rows[std::size_t(w) * nbins + k];
      bin_positives[k] += positives[std::size_t(w) * nbins + k];
    }
  }
  std::int64_t every_rows = 0, every_positives = 0;
  for (unsigned w = 0; w < workers; ++w) every_rows += all_rows[w], every_positives += all_positives[w];
  // Curve nbins is the whole set's.
  const std::size_t curves = nbins + all;
  auto defined = [&](std::size_t k) {
    const std::int64_t r = k == nbins ? every_rows : bin_rows[k], p = k == nbins ? every_positives : bin_positives[k];
    return p > 0 && p < r;
  };
  std::vector<double> area(curves, std::numeric_limits<double>::quiet_NaN());

  if (workers <= 1) {
    // One walk over the rows steps every curve.
    std::vector<AucCurve> walked(curves);
    for (std::size_t k = 0; k < nbins; ++k) walked[k].set_totals(bin_rows[k], bin_positives[k]);
    if (all) walked[nbins].set_totals(every_rows, every_positives);
    for (std::size_t i = n; i-- > 0;) {
      const std::int64_t k = bin_of[i];
      const std::int64_t positive = y[i] == 1.0;
      if (k >= 0) walked[std::size_t(k)].step(score[i], positive);
      if (all) walked[nbins].step(score[i], positive);
    }
    for (std::size_t k = 0; k < curves; ++k) area[k] = walked[k].area();
  } else {
    // The curves are independent: each bin's rows are gathered in order (a stable counting sort
    // by bin, chunk after chunk) unless one bin holds every row; the whole set is walked on the
    // rows as they are. Short curves are walked by one thread each, long ones cut into stretches
    // (SplitCurve). Each curve is summed on its own, so the areas do not depend on the threads.
    std::vector<AucRows> of(curves);
    std::optional<Scratch<double>> scores;
    std::optional<Scratch<std::int8_t>> labels;
    const bool one_bin_all = nbins == 1 && bin_rows[0] == std::int64_t(n);
    if (one_bin_all) {
      of[0] = {score.data, y.data, nullptr, n};
    } else if (nbins > 0) {
      std::vector<std::size_t> next(std::size_t(workers) * nbins, 0), first(nbins + 1, 0);
      std::size_t total = 0;
      for (std::size_t k = 0; k < nbins; ++k) {
        first[k] = total;
        for (unsigned w = 0; w < workers; ++w) {
          next[std::size_t(w) * nbins + k] = total;
          total += std::size_t(rows[std::size_t(w) * nbins + k]);
        }
      }
      first[nbins] = total;
      scores.emplace(total);
      labels.emplace(total);
      for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
        std::size_t *to = next.data() + std::size_t(w) * nbins;
        for (std::size_t i = b; i < e; ++i) {
          const std::int64_t k = bin_of[i];
          if (k < 0) continue;
          const std::size_t at = to[k]++;
          (*scores)[at] = score[i];
          (*labels)[at] = std::int8_t(y[i] == 1.0);
        }
      });
      for (std::size_t k = 0; k < nbins; ++k) {
        of[k] = {scores->get() + first[k], nullptr, labels->get() + first[k], first[k + 1] - first[k]};
      }
    }
    if (all) of[nbins] = {score.data, y.data, nullptr, n};
    auto positives_of = [&](std::size_t k) { return k == nbins ? every_positives : bin_positives[k]; };
    // Long curves split; the others walked whole, the largest first.
    const std::size_t long_curve = 2 * kRowsPerThread;
    std::vector<std::size_t> whole_walks;
    std::vector<SplitCurve> split;
    std::vector<std::size_t> split_of;
    for (std::size_t k = 0; k < curves; ++k) {
      if (!defined(k)) continue;
      if (of[k].size >= long_curve) {
        split.emplace_back(of[k], positives_of(k), workers);
        split_of.push_back(k);
      } else {
        whole_walks.push_back(k);
      }
    }
    std::stable_sort(whole_walks.begin(), whole_walks.end(),
                     [&](std::size_t a, std::size_t b) { return of[a].size > of[b].size; });
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // (split curve, stretch)
    for (std::size_t c = 0; c < split.size(); ++c) {
      for (std::size_t p = 0; p < split[c].parts.size(); ++p) stretches.emplace_back(c, p);
    }
    // Runs task(t) for t in [0, count) on the threads, each task once.
    auto on_threads = [&](std::size_t count, const std::function<void(std::size_t)> &task) {
      std::atomic<std::size_t> claimed{0};
      run_workers(unsigned(std::min<std::size_t>(workers, std::max<std::size_t>(count, 1))), [&](unsigned) {
        for (std::size_t t = claimed++; t < count; t = claimed++) task(t);
      });
    };
    on_threads(stretches.size() + whole_walks.size(), [&](std::size_t t) {
      if (t < stretches.size()) {
        SplitCurve &c = split[stretches[t].first];
        c.count(c.parts[stretches[t].second]);
        return;
      }
      const std::size_t k = whole_walks[t - stretches.size()];
      AucCurve c;
      c.set_totals(std::int64_t(of[k].size), positives_of(k));
      for (std::size_t i = of[k].size; i-- > 0;) c.step(of[k].score[i], of[k].positive(i));
      area[k] = c.area();
    });
    if (!split.empty()) {
      for (SplitCurve &c : split) c.link_counts();
      on_threads(stretches.size(), [&](std::size_t t) {
        SplitCurve &c = split[stretches[t].first];
        c.keep(c.parts[stretches[t].second]);
      });
      for (SplitCurve &c : split) c.link_kept();
      on_threads(stretches.size(), [&](std::size_t t) {
        SplitCurve &c = split[stretches[t].first];
        c.write_terms(c.parts[stretches[t].second]);
      });
      for (std::size_t c = 0; c < split.size(); ++c) area[split_of[c]] = split[c].area();
    }
  }
  for (std::size_t k = 0; k < nbins; ++k) out[k] = area[k];
  if (all) *whole = area[nbins];
  return AucWalk::done;
}

bool group_summaries(const std::int64_t *group_of, View<double> x, std::size_t ngroups, std::size_t cap,
                     GroupSummaries &out) {
  const std::size_t n = x.size;
  const unsigned workers = pass_workers(n);
  const std::int64_t groups = std::int64_t(ngroups);
  const double inf = std::numeric_limits<double>::infinity();
  // Each chunk keeps its own counts, extremes and up to `cap` distinct values per group; the
  // chunks are joined afterwards (a union of sets each cut at `cap` reaches `cap` exactly where
  // the whole does).
  struct Part {
    std::vector<std::int64_t> count;
    std::vector<double> lo, hi;
    std::vector<unsigned char> nan;
    std::vector<std::vector<double>> seen;
    std::vector<std::unordered_set<double>> seen_set;  // large caps
    bool outside = false;
  };
  const bool small = cap <= 64;
  std::vector<Part> parts(workers);
  for_chunks(n, workers, [&](unsigned wk, std::size_t b, std::size_t e) {
    Part &p = parts[wk];
    p.count.assign(ngroups, 0);
    p.lo.assign(ngroups, inf);
    p.hi.assign(ngroups, -inf);
    p.nan.assign(ngroups, 0);
    if (small) {
      p.seen.assign(ngroups, {});
    } else {
      p.seen_set.assign(ngroups, {});
    }
    // Local pointers, and whether a group has `cap` distinct values already: once it has, its
    // rows only count and move the extremes.
    std::int64_t *__restrict count = p.count.data();
    double *__restrict lo = p.lo.data(), *__restrict hi = p.hi.data();
    unsigned char *__restrict nan = p.nan.data();
    std::vector<unsigned char> full_of(ngroups, cap == 0);
    unsigned char *__restrict full = full_of.data();
    const std::int64_t *__restrict groups_of = group_of;
    const double *__restrict xs = x.data;
    bool outside = false;
    for (std::size_t i = b; i < e; ++i) {
      const std::int64_t g = groups_of[i];
      if (g < 0 || g >= groups) {
        outside |= g != -1;
        continue;
      }
      const std::size_t k = std::size_t(g);
      const double v = xs[i];
      ++count[k];
      nan[k] |= v != v;
      lo[k] = v < lo[k] ? v : lo[k];
      hi[k] = v > hi[k] ? v : hi[k];
      if (full[k] || v != v) continue;
      const double key = v + 0.0;  // -0.0 and 0.0 are one value
      if (small) {
        std::vector<double> &seen = p.seen[k];
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        full[k] = seen.size() >= cap;
      } else {
        p.seen_set[k].insert(key);
        full[k] = p.seen_set[k].size() >= cap;
      }
    }
    p.outside = outside;
  });
  for (const Part &p : parts) {
    if (p.outside) return false;
  }
  out.counts.assign(ngroups, 0);
  out.min.assign(ngroups, inf);
  out.max.assign(ngroups, -inf);
  out.nan.assign(ngroups, 0);
  out.distinct.assign(ngroups, 0);
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < ngroups; ++k) {
    std::unordered_set<double> all;
    for (const Part &p : parts) {
      out.counts[k] += p.count[k];
      out.min[k] = std::min(out.min[k], p.lo[k]);
      out.max[k] = std::max(out.max[k], p.hi[k]);
      out.nan[k] |= p.nan[k];
      if (small) {
        all.insert(p.seen[k].begin(), p.seen[k].end());
      } else {
        all.insert(p.seen_set[k].begin(), p.seen_set[k].end());
      }
    }
    out.distinct[k] = std::min(cap, all.size() + std::size_t(out.nan[k] != 0));
    if (out.counts[k] == 0 || out.nan[k]) out.min[k] = missing, out.max[k] = missing;
  }
  return true;
}

bool pair_totals(const std::int64_t *group_of, View<double> x, std::size_t ngroups, View<double> edges,
                 const std::int64_t *edge_offsets, const unsigned char *closed_top, const double *v, const double *w,
                 BinTotals &out) {
  const std::size_t n = x.size;
  // The pairs numbered group by group; offsets that do not lie inside the edges, in order, are
  // refused before any row is read.
  std::vector<std::int64_t> first(ngroups + 1, 0);
  std::int64_t total = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    const std::int64_t a = edge_offsets[g], b = edge_offsets[g + 1];
    if (a < 0 || b < a || b > std::int64_t(edges.size)) return false;
    first[g] = total;
    total += std::max<std::int64_t>(b - a - 1, 0);
  }
  first[ngroups] = total;
  if (total >= std::int64_t(std::numeric_limits<std::int32_t>::max())) return false;
  const std::size_t npairs = std::size_t(total);
  // Per group, in slot g + 1 (slot 0 for rows of no group): its lowest and highest edge (NaN for
  // a group without bins, which then holds no row), whether its top bin is closed, its first pair,
  // and its inner edges padded with NaN to one width, so that a row's bin is the count of the
  // inner edges at or below it, found the same way whatever its group.
  const double missing = std::numeric_limits<double>::quiet_NaN();
  std::size_t width = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    width = std::max(width, std::size_t(std::max<std::int64_t>(first[g + 1] - first[g] - 1, 0)));
  }
  const bool counted = width <= std::size_t(kCountedEdges);
  std::vector<double> lo(ngroups + 1, missing), hi(ngroups + 1, missing);
  std::vector<unsigned char> closed(ngroups + 1, 0);
  std::vector<std::int64_t> base(ngroups + 1, 0), nbins(ngroups + 1, 0);
  // An even width, so that the edges are compared two at a time; NaN pads compare false.
  const std::size_t stride = std::max<std::size_t>(width + (width % 2), 2);
  std::vector<double> inner(counted ? (ngroups + 1) * stride : 0, missing);
  for (std::size_t g = 0; g < ngroups; ++g) {
    const std::int64_t nb = first[g + 1] - first[g];
    if (nb == 0) continue;
    const double *e2 = edges.data + edge_offsets[g];
    lo[g + 1] = e2[0], hi[g + 1] = e2[nb], closed[g + 1] = closed_top[g] != 0;
    base[g + 1] = first[g], nbins[g + 1] = nb;
    if (counted) std::copy(e2 + 1, e2 + nb, inner.begin() + std::ptrdiff_t((g + 1) * stride));
  }
  const unsigned workers = pass_workers(n);
  Scratch<std::int32_t> pair_of(std::max<std::size_t>(n, 1));
  // Counts per pair, and one slot more for the rows of no pair.
  std::vector<std::vector<std::int64_t>> starts(workers, std::vector<std::int64_t>(npairs + 1, 0));
  std::vector<char> outside(workers, 0);
  for_chunks(n, workers, [&](unsigned wk, std::size_t b, std::size_t e) {
    // Local copies: the stores below cannot touch them, so they stay in registers.
    const double *__restrict lo_of = lo.data(), *__restrict hi_of = hi.data(), *__restrict in_of = inner.data();
    const double *__restrict xs = x.data;
    const unsigned char *__restrict closed_of = closed.data();
    const std::int64_t *__restrict base_of = base.data(), *__restrict nbins_of = nbins.data();
    const std::int64_t *__restrict groups_of = group_of;
    std::int32_t *__restrict pairs_out = pair_of.get();
    const std::size_t limit = ngroups, none = npairs;
    // Four tables counted in turn, so that rows of one pair do not wait for each other's counts.
    const std::size_t slots = npairs + 1;
    std::vector<std::int64_t> tally(4 * slots, 0);
    bool out_of_range = false;
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t slot = std::uint64_t(groups_of[i] + 1);
      const bool bad = slot > std::uint64_t(limit);
      out_of_range |= bad;
      const std::size_t t = bad ? 0 : std::size_t(slot);
      const double value = xs[i];
      std::int64_t k = 0;
      if (counted) {
        const double *in = in_of + t * stride;
#if defined(__SSE2__)
        // Two edges a time in two running sums (a comparison that holds is -1 in its lane).
        const __m128d vv = _mm_set1_pd(value);
        __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
        std::size_t j = 0;
        for (; j + 4 <= stride; j += 4) {
          s0 = _mm_sub_epi64(s0, _mm_castpd_si128(_mm_cmpge_pd(vv, _mm_loadu_pd(in + j))));
          s1 = _mm_sub_epi64(s1, _mm_castpd_si128(_mm_cmpge_pd(vv, _mm_loadu_pd(in + j + 2))));
        }
        if (j < stride) s0 = _mm_sub_epi64(s0, _mm_castpd_si128(_mm_cmpge_pd(vv, _mm_loadu_pd(in + j))));
        const __m128i sum = _mm_add_epi64(s0, s1);
        k = _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
#else
        for (std::size_t j = 0; j < width; ++j) k += value >= in[j];
#endif
      } else if (nbins_of[t] > 0) {
        const double *e2 = edges.data + edge_offsets[t - 1];
        k = std::int64_t(std::upper_bound(e2 + 1, e2 + nbins_of[t], value) - (e2 + 1));
      }
      const bool held = (value >= lo_of[t]) & ((value < hi_of[t]) | ((closed_of[t] != 0) & (value == hi_of[t])));
      const std::int64_t pair = held ? base_of[t] + k : -1;
      pairs_out[i] = std::int32_t(pair);
      ++tally[(i & 3) * slots + (pair < 0 ? none : std::size_t(pair))];
    }
    std::int64_t *count = starts[wk].data();
    for (std::size_t p = 0; p < slots; ++p) {
      count[p] = tally[p] + tally[slots + p] + tally[2 * slots + p] + tally[3 * slots + p];
    }
    outside[wk] = out_of_range;
  });
  if (std::any_of(outside.begin(), outside.end(), [](char f) { return f != 0; })) return false;
  // Where each chunk's rows of each pair go: pairs in order, chunks in row order within a pair,
  // so that every pair's rows stay ascending.
  std::vector<std::int64_t> offsets(npairs + 1, 0);
  std::int64_t placed = 0;
  for (std::size_t k = 0; k < npairs; ++k) {
    offsets[k] = placed;
    for (auto &chunk : starts) {
      const std::int64_t c = chunk[k];
      chunk[k] = placed;
      placed += c;
    }
  }
  offsets[npairs] = placed;
  const std::size_t room = std::max<std::size_t>(std::size_t(placed), 1);
  Scratch<double> vs(room);
  std::optional<Scratch<double>> products, weights;
  if (w != nullptr) products.emplace(room), weights.emplace(room);
  for_chunks(n, workers, [&](unsigned wk, std::size_t b, std::size_t e) {
    std::int64_t *next = starts[wk].data();
    for (std::size_t i = b; i < e; ++i) {
      const std::int32_t pair = pair_of[i];
      if (pair < 0) continue;
      const std::size_t at = std::size_t(next[pair]++);
      vs[at] = v[i];
      if (w != nullptr) (*products)[at] = v[i] * w[i], (*weights)[at] = w[i];
    }
  });
  out.counts.resize(npairs);
  out.sum_vw.resize(npairs);
  out.sum_w.resize(npairs);
  out.sum_v.assign(w ? npairs : 0, 0.0);
  const unsigned sum_workers =
      std::max(1u, std::min<unsigned>(pass_workers(std::size_t(placed)), unsigned(std::max<std::size_t>(npairs, 1))));
  run_workers(sum_workers, [&](unsigned worker) {
    for (std::size_t k = worker; k < npairs; k += sum_workers) {
      const std::size_t at = std::size_t(offsets[k]), m = std::size_t(offsets[k + 1]) - at;
      out.counts[k] = std::int64_t(m);
      if (w == nullptr) {
        out.sum_vw[k] = pairwise_sum(vs.get() + at, m);
        out.sum_w[k] = double(m);
      } else {
        out.sum_vw[k] = pairwise_sum(products->get() + at, m);
        out.sum_w[k] = pairwise_sum(weights->get() + at, m);
        out.sum_v[k] = pairwise_sum(vs.get() + at, m);
      }
    }
  });
  return true;
}

void place_bins(const std::int64_t *places, const std::int64_t *bin_of, std::size_t count, std::int64_t first,
                std::int64_t *pairs) {
  for_chunks(count, gather_workers(count), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) pairs[places[j]] = bin_of[j] >= 0 ? bin_of[j] + first : -1;
  });
}

}  // namespace quib::kernels
