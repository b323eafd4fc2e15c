#include <quib/kernels/binning.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/scan.hpp>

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

using scan::extremes;
using scan::Extremes;
using scan::inside;
using scan::pairwise_inner;

constexpr double kInf = std::numeric_limits<double>::infinity();

double pairwise_sum(const double *a, std::size_t n) {
  auto at = [a](std::size_t i) { return a[i]; };
  const unsigned threads = pass_workers(n);
  if (threads < 2) return 0. + pairwise_inner(at, 0, n);
  // The sixteen subtrees four levels below the root of numpy's summation tree (each still far
  // above the block that it sums without splitting), each claimed by whichever thread is free,
  // then joined as the tree joins them.
  constexpr unsigned kParts = 16;
  auto half = [](std::size_t m) { return m / 2 - (m / 2) % 8; };
  std::size_t cut[kParts + 1];
  cut[0] = 0, cut[kParts] = n;
  for (unsigned step = kParts; step > 1; step /= 2) {
    for (unsigned i = 0; i < kParts; i += step) cut[i + step / 2] = cut[i] + half(cut[i + step] - cut[i]);
  }
  double part[kParts];
  run_workers(kParts, threads, [&](unsigned w) { part[w] = pairwise_inner(at, cut[w], cut[w + 1] - cut[w]); });
  for (unsigned step = 1; step < kParts; step *= 2) {
    for (unsigned i = 0; i < kParts; i += 2 * step) part[i] = part[i] + part[i + step];
  }
  return 0. + part[0];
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
    // Unrolled: the loop's own count and test would otherwise take a third of its instructions.
#pragma GCC unroll 8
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
  Split split;
  std::vector<std::vector<std::int64_t>> starts;  // [chunk][bin]
  std::vector<std::int64_t> offsets;
};

template <class Bin>
Placement place(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, Bin *bin_of) {
  const Placer placer(edges, closed_top);
  const std::size_t nbins = std::size_t(placer.nbins);
  Placement out;
  // Each chunk counts in a table of its own (no shared cache lines while counting).
  out.split = table_split(x.size, nbins + 1);
  out.starts.assign(out.split.chunks, std::vector<std::int64_t>(nbins + 1, 0));
  for_chunks(x.size, out.split, [&](unsigned w, std::size_t b, std::size_t e) {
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
  for_chunks(n, p.split, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::int64_t> next_of = p.starts[w];
    // Local pointers and a local copy of `scatter`: the stores below cannot touch them, so they
    // stay in registers.
    std::int64_t *__restrict next = next_of.data();
    const Bin *__restrict bins = bin_of;
    auto put = scatter;
    for (std::size_t i = b; i < e; ++i) {
      const std::int64_t k = bins[i];
      if (k >= 0) put(i, next[k]++);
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
  scatter_rows(p, x.size, bin_of, [order](std::size_t i, std::int64_t at) { order[at] = std::int64_t(i); });
}

void group_rows(View<double> x, View<double> edges, bool closed_top, OutOfRange mode, std::int64_t *offsets,
                std::int64_t *order) {
  auto by_bins = [&](auto *bins) {
    const Placement p = place(x, edges, closed_top, mode, bins);
    std::copy(p.offsets.begin(), p.offsets.end(), offsets);
    scatter_rows(p, x.size, bins, [order](std::size_t i, std::int64_t at) { order[at] = std::int64_t(i); });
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
  // Bin by bin, each bin claimed by whichever thread is free, on threads when the bins hold many
  // rows.
  run_workers(unsigned(nbins), pass_workers(std::size_t(offsets[nbins])), [&](unsigned k) {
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
  });
}

void rows_totals(const double *v, const double *w, const std::int64_t *rows, std::size_t count, BinTotals &out) {
  // The rows' values side by side, then summed; each product rounded on its own.
  std::optional<Scratch<double>> vs, products, weights;
  vs.emplace(count);
  if (w != nullptr) products.emplace(count), weights.emplace(count);
  for_chunks(count, gather_split(count), [&](unsigned, std::size_t b, std::size_t e) {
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

void interval_rows_totals(const double *x, const double *v, const std::int64_t *rows, std::size_t count, double lb,
                          double ub, bool closed, BinTotals &out) {
  // The kept rows' values side by side, in their order.
  Scratch<double> vs(std::max<std::size_t>(count, 1));
  double *to = vs.get();
  const std::size_t kept = compact_rows(
      count, [&](std::size_t r) { return scan::inside(x[rows[r]], lb, ub, closed); },
      [&](std::size_t r, std::size_t at) { to[at] = v[rows[r]]; },
      [&](std::size_t from, std::size_t at, std::size_t m) { std::memmove(to + at, to + from, m * sizeof(double)); },
      gather_split(count));
  out.counts = {std::int64_t(kept)};
  out.sum_vw = {pairwise_sum(to, kept)};
  out.sum_w = {double(kept)};
  out.sum_v.clear();
}

QUIB_VECTOR_LOOPS std::size_t values_below(const double *v, std::size_t n, double s, bool weak) {
  std::size_t below = 0;
  if (weak) {
    for (std::size_t r = 0; r < n; ++r) below += v[r] <= s;
  } else {
    for (std::size_t r = 0; r < n; ++r) below += v[r] < s;
  }
  return below;
}

bool group_summaries(const std::int64_t *group_of, View<double> x, std::size_t ngroups, std::size_t cap,
                     GroupSummaries &out) {
  const std::size_t n = x.size;
  const unsigned workers = pass_workers(n);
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
    // Each group's rows, NaN and extremes in four tables used in turn, so that rows of one group
    // do not wait for each other's updates: the rows and NaN in one pair, the negated minimum and
    // the maximum in another, each pair moved by one vector operation (a NaN moves no extreme).
    struct alignas(16) Seen {
      std::int64_t rows = 0, nans = 0;
      double neg_lo = -kInf, hi = -kInf;
    };
    std::vector<Seen> four(4 * ngroups);
    Seen *__restrict seen_by = four.data();
    // Whether a group has `cap` distinct values already: once it has, its rows only count and
    // move the extremes. A value is noted apart from the row loop, which then keeps its state
    // in registers.
    auto note = [&p, cap, small](std::size_t k, double key) __attribute__((noinline)) {
      if (small) {
        std::vector<double> &seen = p.seen[k];
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        return seen.size() >= cap;
      }
      p.seen_set[k].insert(key);
      return p.seen_set[k].size() >= cap;
    };
    std::vector<unsigned char> full_of(ngroups, cap == 0);
    unsigned char *__restrict full = full_of.data();
    const std::int64_t *__restrict groups_of = group_of;
    const double *__restrict xs = x.data;
    bool outside = false;
#if defined(__SSE2__)
    const __m128d flip = _mm_set_pd(0.0, -0.0);     // (v, v) to (-v, v)
    const __m128i one_row = _mm_set_epi64x(0, -1);  // subtracted: a row; or'ed with a NaN's mask, a NaN too
#endif
    const std::size_t groups = ngroups;
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t g = std::uint64_t(groups_of[i]);
      if (g >= groups) {
        outside |= g + 1 != 0;  // -1 is a row of no group
        continue;
      }
      const std::size_t k = std::size_t(g);
      const double v = xs[i];
      Seen &s = seen_by[(i & 3) * groups + k];
#if defined(__SSE2__)
      const __m128d both = _mm_set1_pd(v);
      __m128i *counts = reinterpret_cast<__m128i *>(&s.rows);
      const __m128i nan_mask = _mm_castpd_si128(_mm_cmpunord_pd(both, both));
      _mm_store_si128(counts, _mm_sub_epi64(_mm_load_si128(counts), _mm_or_si128(nan_mask, one_row)));
      _mm_store_pd(&s.neg_lo, _mm_max_pd(_mm_xor_pd(both, flip), _mm_load_pd(&s.neg_lo)));
#else
      s.rows += 1;
      s.nans += v != v;
      s.neg_lo = -v > s.neg_lo ? -v : s.neg_lo;
      s.hi = v > s.hi ? v : s.hi;
#endif
      if (!full[k] && v == v) full[k] = note(k, v + 0.0);  // -0.0 and 0.0 are one value
    }
    // The four tables joined in turn, each extreme moved only by a value beyond it.
    for (std::size_t k = 0; k < ngroups; ++k) {
      for (std::size_t j = 0; j < 4; ++j) {
        const Seen &s = four[j * ngroups + k];
        p.count[k] += s.rows;
        p.nan[k] |= s.nans > 0;
        p.lo[k] = -s.neg_lo < p.lo[k] ? -s.neg_lo : p.lo[k];
        p.hi[k] = s.hi > p.hi[k] ? s.hi : p.hi[k];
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

namespace {

// Where pair_totals finds the pair of a row. Per slot t (0 for the rows of no group, g + 1 for
// group g) the group's edges, all of them, and the pair of a row that reaches (lies at or above)
// k of them, for every k up to their number: a row reaches none when it lies below the lowest
// edge (or is NaN, which reaches nothing), each bin's rows reach one edge more, and a row above
// the top edge reaches them all and lies in no pair (`none`). A closed top bin has its top edge
// moved to the next value up, so that a row equal to it stays in the bin; an infinite one is left
// out, as nothing lies above it. A group without bins has no edges. So a row's pair is one count
// and one look-up whatever its group, and a count never leaves the table, whatever the edges hold.
//
// Where no group has more than kComparedEdges edges, every slot holds `width` of them, padded
// with NaN (which no row reaches), and a row's count is taken by comparing it with all of them;
// else `width` is 0 and a slot holds its own number of edges, searched.
struct PairTable {
  std::size_t width = 0;
  std::int32_t none = 0;
  std::vector<double> edges;       // slot t's from at[t]; 16-byte aligned when compared (width of 4k)
  std::vector<std::int32_t> pair;  // slot t's from at[t] + t, one more than its edges
  std::vector<std::size_t> at, count;
};

// Edges compared per row: beyond, a search finds a row's count.
constexpr std::size_t kComparedEdges = 36;

PairTable pair_table(std::size_t ngroups, View<double> edges, const std::int64_t *edge_offsets,
                     const std::int64_t *first, const unsigned char *closed_top) {
  PairTable tab;
  tab.none = std::int32_t(first[ngroups]);
  const std::size_t slots = ngroups + 1;
  tab.count.assign(slots, 0);
  std::size_t most = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    const std::size_t nb = std::size_t(first[g + 1] - first[g]);
    // A closed top bin whose top edge is infinite (or NaN, which is refused before) has no edge above it.
    const bool endless = closed_top[g] != 0 && nb > 0 && !(edges[std::size_t(edge_offsets[g]) + nb] < kInf);
    tab.count[g + 1] = nb == 0 ? 0 : nb + !endless;
    most = std::max(most, tab.count[g + 1]);
  }
  // A multiple of four: the edges are compared two at a time in two running counts.
  if (most <= kComparedEdges) tab.width = std::max<std::size_t>((most + 3) / 4 * 4, 4);
  tab.at.assign(slots + 1, 0);
  for (std::size_t t = 0; t < slots; ++t) tab.at[t + 1] = tab.at[t] + (tab.width > 0 ? tab.width : tab.count[t]);
  tab.edges.assign(tab.at[slots], std::numeric_limits<double>::quiet_NaN());
  tab.pair.assign(tab.at[slots] + slots, tab.none);
  for (std::size_t g = 0; g < ngroups; ++g) {
    const std::size_t nb = std::size_t(first[g + 1] - first[g]), count = tab.count[g + 1];
    if (nb == 0) continue;
    const double *e = edges.data + edge_offsets[g];
    double *to = tab.edges.data() + tab.at[g + 1];
    std::copy(e, e + count, to);
    if (closed_top[g] != 0 && count > nb) to[nb] = std::nextafter(e[nb], kInf);
    std::int32_t *pair = tab.pair.data() + tab.at[g + 1] + g + 1;
    for (std::size_t k = 1; k <= nb; ++k) pair[k] = std::int32_t(first[g] + std::int64_t(k) - 1);
  }
  return tab;
}

// The pairs of rows [b, e) into pair_of (`none` for a row of no pair), counted in `tally`: four
// tables of none + 1 counts used in turn, so that rows of one pair do not wait for each other's
// counts. True when a group id lies outside -1 .. slots - 2. Width: the table's, or 0, searched.
template <std::size_t Width>
bool pair_rows(const PairTable &tab, const std::int64_t *__restrict group_of, const double *__restrict x,
               std::size_t b, std::size_t e, std::int32_t *__restrict pair_of, std::int64_t *__restrict tally) {
  const double *__restrict edges = tab.edges.data();
  const std::int32_t *__restrict pairs = tab.pair.data();
  const std::size_t *__restrict at = tab.at.data(), *__restrict count = tab.count.data();
  const std::uint64_t limit = tab.count.size() - 1;
  const std::size_t slots = std::size_t(tab.none) + 1;
  bool outside = false;
  auto place = [&](std::size_t i, std::int64_t *__restrict counts) {
    const std::uint64_t slot = std::uint64_t(group_of[i]) + 1;  // -1, no group, is slot 0
    const bool bad = slot > limit;
    outside |= bad;
    const std::size_t t = bad ? 0 : std::size_t(slot);
    const std::size_t from = Width > 0 ? t * Width : at[t];
    const double *edge = edges + from;
    std::int64_t k = 0;
    if constexpr (Width > 0) {
#if defined(__SSE2__)
      // A comparison that holds is -1 in its lane.
      const __m128d value = _mm_set1_pd(x[i]);
      __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
#pragma GCC unroll 16
      for (std::size_t j = 0; j < Width; j += 4) {
        s0 = _mm_add_epi64(s0, _mm_castpd_si128(_mm_cmple_pd(_mm_load_pd(edge + j), value)));
        s1 = _mm_add_epi64(s1, _mm_castpd_si128(_mm_cmple_pd(_mm_load_pd(edge + j + 2), value)));
      }
      const __m128i sum = _mm_add_epi64(s0, s1);
      k = -(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
      for (std::size_t j = 0; j < Width; ++j) k += edge[j] <= x[i];
#endif
    } else {
      const double value = x[i];
      k = std::partition_point(edge, edge + count[t], [value](double a) { return a <= value; }) - edge;
    }
    const std::int32_t pair = pairs[from + t + std::size_t(k)];
    pair_of[i] = pair;
    ++counts[pair];
  };
  // Four rows a step, each counted in its own table.
  std::int64_t *__restrict t0 = tally, *__restrict t1 = tally + slots, *__restrict t2 = tally + 2 * slots,
                           *__restrict t3 = tally + 3 * slots;
  std::size_t i = b;
  for (; i + 4 <= e; i += 4) place(i, t0), place(i + 1, t1), place(i + 2, t2), place(i + 3, t3);
  for (; i < e; ++i) place(i, t0);
  return outside;
}

// pair_rows for the table's width: the edges compared, or searched beyond kComparedEdges.
template <std::size_t Width = 4>
bool pair_rows_of(const PairTable &tab, const std::int64_t *group_of, const double *x, std::size_t b, std::size_t e,
                  std::int32_t *pair_of, std::int64_t *tally) {
  if constexpr (Width <= kComparedEdges) {
    if (tab.width == Width) return pair_rows<Width>(tab, group_of, x, b, e, pair_of, tally);
    return pair_rows_of<Width + 4>(tab, group_of, x, b, e, pair_of, tally);
  } else {
    return pair_rows<0>(tab, group_of, x, b, e, pair_of, tally);
  }
}

}  // namespace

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
  const PairTable tab = pair_table(ngroups, edges, edge_offsets, first.data(), closed_top);
  const Split split = table_split(n, npairs + 1);
  Scratch<std::int32_t> pair_of(std::max<std::size_t>(n, 1));
  // Counts per pair, and one slot more for the rows of no pair.
  std::vector<std::vector<std::int64_t>> starts(split.chunks, std::vector<std::int64_t>(npairs + 1, 0));
  std::vector<char> outside(split.chunks, 0);
  for_chunks(n, split, [&](unsigned wk, std::size_t b, std::size_t e) {
    const std::size_t slots = npairs + 1;
    std::vector<std::int64_t> tally(4 * slots, 0);
    outside[wk] = pair_rows_of(tab, group_of, x.data, b, e, pair_of.get(), tally.data());
    std::int64_t *count = starts[wk].data();
    for (std::size_t p = 0; p < slots; ++p) {
      count[p] = tally[p] + tally[slots + p] + tally[2 * slots + p] + tally[3 * slots + p];
    }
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
  for_chunks(n, split, [&](unsigned wk, std::size_t b, std::size_t e) {
    // Local pointers: the stores below cannot touch them, so they stay in registers.
    std::int64_t *__restrict next = starts[wk].data();
    const std::int32_t *__restrict pairs = pair_of.get();
    const std::int32_t none = std::int32_t(npairs);
    const double *__restrict vals = v;
    double *__restrict to = vs.get();
    if (w == nullptr) {
      for (std::size_t i = b; i < e; ++i) {
        const std::int32_t pair = pairs[i];
        if (pair != none) to[next[pair]++] = vals[i];
      }
      return;
    }
    const double *__restrict ws = w;
    double *__restrict to_vw = products->get(), *__restrict to_w = weights->get();
    for (std::size_t i = b; i < e; ++i) {
      const std::int32_t pair = pairs[i];
      if (pair == none) continue;
      const std::size_t at = std::size_t(next[pair]++);
      to[at] = vals[i];
      to_vw[at] = vals[i] * ws[i];
      to_w[at] = ws[i];
    }
  });
  out.counts.resize(npairs);
  out.sum_vw.resize(npairs);
  out.sum_w.resize(npairs);
  out.sum_v.assign(w ? npairs : 0, 0.0);
  // Pair by pair, each claimed by whichever thread is free.
  run_workers(unsigned(npairs), pass_workers(std::size_t(placed)), [&](unsigned k) {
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
  });
  return true;
}

void place_bins(const std::int64_t *places, const std::int64_t *bin_of, std::size_t count, std::int64_t first,
                std::int64_t *pairs) {
  for_chunks(count, gather_split(count), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) pairs[places[j]] = bin_of[j] >= 0 ? bin_of[j] + first : -1;
  });
}

}  // namespace quib::kernels
