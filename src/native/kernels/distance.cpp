#include <quib/kernels/distance.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quib::kernels {
namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// Runs task(t, w) for t = 0 .. tasks - 1 on up to `workers` threads, w being the thread's number.
// Every task writes only its own slot of a preallocated result, so the outcome does not depend on
// which thread ran it, nor on how many threads could be started.
template <class Task>
void parallel_tasks(std::size_t tasks, unsigned workers, Task &&task) {
  std::atomic<std::size_t> next{0};
  auto drain = [&](unsigned w) {
    for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(t, w);
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned w = 1; w < workers && w < tasks; ++w) pool.emplace_back(drain, w);
  } catch (...) {
    // Fewer threads than asked for: the calling thread drains what is left.
  }
  drain(0);
  for (auto &t : pool) t.join();
}

constexpr std::size_t items_per_worker = 1 << 16;  // sorting and merging: a thread per this many values
constexpr std::size_t scan_chunk = 1 << 15;        // values per task of the one-pass scans
constexpr std::size_t scan_per_worker = 1 << 18;   // a scan is cheap per value: threads pay off later

// [begin, end) of chunk c when n items are cut into `chunks` nearly equal chunks.
inline std::pair<std::size_t, std::size_t> chunk_range(std::size_t n, std::size_t chunks, std::size_t c) {
  return {n / chunks * c + std::min(c, n % chunks), n / chunks * (c + 1) + std::min(c + 1, n % chunks)};
}

// ---------------------------------------------------------------------------------------------
// Sorting. Doubles map to unsigned keys whose order is the numeric order (negative values have
// all bits flipped, the others only the sign bit). A sample sort cuts the values into buckets of
// a few thousand by splitters drawn from a sample at fixed positions; each bucket is then sorted
// in cache by an LSD radix sort over the bits in which its keys differ.

constexpr std::size_t small_sort = 4096;      // below this, one comparison sort
constexpr std::size_t bucket_target = 4096;   // values per bucket on average
constexpr std::size_t max_buckets = 4096;     // a power of two, below the NaN mark
constexpr std::size_t oversample = 16;        // sample values per bucket
constexpr std::size_t radix_limit = 1 << 16;  // larger buckets (many ties) use a comparison sort
constexpr std::uint16_t nan_mark = 0xFFFF;

inline std::uint64_t to_key(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) ? ~u : (u | (std::uint64_t{1} << 63));
}

inline double from_key(std::uint64_t k) {
  std::uint64_t u = (k >> 63) ? (k & ~(std::uint64_t{1} << 63)) : ~k;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The number of splitters at or below key; `buckets` is a power of two, `split` has buckets - 1.
inline std::size_t find_bucket(const std::uint64_t *split, std::size_t buckets, std::uint64_t key) {
  std::size_t b = 0;
  for (std::size_t step = buckets >> 1; step > 0; step >>= 1) b += key >= split[b + step - 1] ? step : 0;
  return b;
}

// Sorts v[0, len) by key; `keys` has room for 2 * min(len, radix_limit) keys.
void sort_bucket(double *v, std::size_t len, std::uint64_t *keys) {
  if (len > radix_limit) {
    // Compared as keys: a total order on every bit pattern, whatever the caller's array held.
    std::sort(v, v + len, [](double a, double b) { return to_key(a) < to_key(b); });
    return;
  }
  std::uint64_t *src = keys, *dst = keys + len;
  for (std::size_t i = 0; i < len; ++i) src[i] = to_key(v[i]);
  if (len < 64) {
    std::sort(src, src + len);
  } else {
    // 8-bit digits of key - min, only as many as the keys of this bucket span.
    const auto [lo_it, hi_it] = std::minmax_element(src, src + len);
    const std::uint64_t lo = *lo_it, range = *hi_it - lo;
    unsigned passes = 0;
    while (passes < 8 && (range >> (8 * passes)) != 0) ++passes;
    std::array<std::array<std::uint32_t, 256>, 8> pos{};
    for (std::size_t i = 0; i < len; ++i)
      for (unsigned d = 0; d < passes; ++d) ++pos[d][((src[i] - lo) >> (8 * d)) & 0xFF];
    for (unsigned d = 0; d < passes; ++d) {
      if (std::find(pos[d].begin(), pos[d].end(), len) != pos[d].end()) continue;  // a digit all share
      std::uint32_t base = 0;
      for (auto &c : pos[d]) base += std::exchange(c, base);
      for (std::size_t i = 0; i < len; ++i) dst[pos[d][((src[i] - lo) >> (8 * d)) & 0xFF]++] = src[i];
      std::swap(src, dst);
    }
  }
  for (std::size_t i = 0; i < len; ++i) v[i] = from_key(src[i]);
}

}  // namespace

void *allocate_block(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t{1} << 21;
  if (bytes < 2 * huge) {
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void *p = std::aligned_alloc(huge, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages nothing changes
#endif
  return p;
}

void release_block(void *p) noexcept { std::free(p); }

Block<double> sorted_values(View<double> x) {
  const std::size_t n = x.size;
  if (n < small_sort) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) kept += !std::isnan(x[i]);
    Block<double> out(kept);
    for (std::size_t i = 0, k = 0; i < n; ++i)
      if (!std::isnan(x[i])) out[k++] = x[i];
    std::sort(out.data(), out.data() + kept);
    return out;
  }

  const unsigned workers = worker_count(n, items_per_worker);
  const std::size_t chunks = workers;
  std::size_t buckets = 2;
  while (buckets < max_buckets && buckets * bucket_target < n) buckets *= 2;

  // Splitters: evenly spaced order statistics of a sample taken at fixed positions.
  std::vector<std::uint64_t> split(buckets - 1, ~std::uint64_t{0});
  {
    const std::size_t s = std::min(n, buckets * oversample), stride = n / s;
    std::vector<std::uint64_t> sample;
    sample.reserve(s);
    for (std::size_t t = 0; t < s; ++t)
      if (!std::isnan(x[t * stride])) sample.push_back(to_key(x[t * stride]));
    std::sort(sample.begin(), sample.end());
    if (!sample.empty())
      for (std::size_t b = 0; b + 1 < buckets; ++b) split[b] = sample[(b + 1) * sample.size() / buckets];
  }

  // The bucket of every value, and the size of each bucket per chunk.
  Block<std::uint16_t> ids(n);
  std::vector<std::size_t> next(chunks * buckets, 0);
  parallel_tasks(chunks, workers, [&](std::size_t c, unsigned) {
    auto [b, e] = chunk_range(n, chunks, c);
    std::size_t *count = next.data() + c * buckets;
    for (std::size_t i = b; i < e; ++i) {
      if (std::isnan(x[i])) {
        ids[i] = nan_mark;
        continue;
      }
      const std::size_t id = find_bucket(split.data(), buckets, to_key(x[i]));
      ids[i] = static_cast<std::uint16_t>(id);
      ++count[id];
    }
  });
  // Bucket b receives the values of chunk 0 first, then of chunk 1, ...
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t total = 0, largest = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    bucket_start[b] = total;
    for (std::size_t c = 0; c < chunks; ++c) total += std::exchange(next[c * buckets + b], total);
    bucket_start[b + 1] = total;
    largest = std::max(largest, total - bucket_start[b]);
  }

  Block<double> out(total);
  parallel_tasks(chunks, workers, [&](std::size_t c, unsigned) {
    auto [b, e] = chunk_range(n, chunks, c);
    std::size_t *to = next.data() + c * buckets;
    for (std::size_t i = b; i < e; ++i)
      if (ids[i] != nan_mark) out[to[ids[i]]++] = x[i];
  });
  ids = Block<std::uint16_t>();

  const std::size_t room = 2 * std::min(largest, radix_limit);
  Block<std::uint64_t> keys(static_cast<std::size_t>(workers) * room);
  parallel_tasks(buckets, workers, [&](std::size_t b, unsigned w) {
    sort_bucket(out.data() + bucket_start[b], bucket_start[b + 1] - bucket_start[b], keys.data() + w * room);
  });
  return out;
}

ValueRange value_range(View<double> x) {
  const std::size_t chunks = (x.size + scan_chunk - 1) / scan_chunk;
  std::vector<ValueRange> part(chunks);
  parallel_tasks(chunks, worker_count(x.size, scan_per_worker), [&](std::size_t c, unsigned) {
    const std::size_t b = c * scan_chunk, e = std::min(x.size, b + scan_chunk);
    // Four independent lanes; a NaN never wins a comparison, so it is passed over without a test.
    double lo[4] = {inf_value, inf_value, inf_value, inf_value};
    double hi[4] = {-inf_value, -inf_value, -inf_value, -inf_value};
    std::size_t i = b;
#if defined(__SSE2__)
    // minpd / maxpd return their second operand when the first is NaN: the same rule, packed.
    __m128d lo01 = _mm_loadu_pd(lo), lo23 = lo01, hi01 = _mm_loadu_pd(hi), hi23 = hi01;
    for (; i + 4 <= e; i += 4) {
      const __m128d v01 = _mm_loadu_pd(x.data + i), v23 = _mm_loadu_pd(x.data + i + 2);
      lo01 = _mm_min_pd(v01, lo01);
      lo23 = _mm_min_pd(v23, lo23);
      hi01 = _mm_max_pd(v01, hi01);
      hi23 = _mm_max_pd(v23, hi23);
    }
    _mm_storeu_pd(lo, lo01);
    _mm_storeu_pd(lo + 2, lo23);
    _mm_storeu_pd(hi, hi01);
    _mm_storeu_pd(hi + 2, hi23);
#endif
    for (; i + 4 <= e; i += 4) {
      for (unsigned u = 0; u < 4; ++u) {
        const double v = x[i + u];
        lo[u] = v < lo[u] ? v : lo[u];
        hi[u] = v > hi[u] ? v : hi[u];
      }
    }
    for (; i < e; ++i) {
      lo[0] = x[i] < lo[0] ? x[i] : lo[0];
      hi[0] = x[i] > hi[0] ? x[i] : hi[0];
    }
    part[c] = {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
               std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
  });
  ValueRange r{inf_value, -inf_value};
  for (const auto &p : part) {
    r.min = std::min(r.min, p.min);
    r.max = std::max(r.max, p.max);
  }
  if (r.min > r.max) return {nan_value, nan_value};  // no value but NaN
  return r;
}

namespace {

// ---------------------------------------------------------------------------------------------
// One pass over the merged order of two sorted samples. The merged sequence is cut into segments
// of fixed length, independent of the thread count, and their partial sums are added in order.

constexpr std::size_t merge_segment = 1 << 16;

struct EcdfPartial {
  double ks = 0.0, wasserstein1 = 0.0, energy = 0.0;
};

// How many of the first p merged values come from a (ties are taken from a first).
std::size_t merged_from_a(View<double> a, View<double> b, std::size_t p) {
  std::size_t lo = p > b.size ? p - b.size : 0, hi = std::min(p, a.size);
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2, j = p - i;
    if (j > 0 && i < a.size && a[i] <= b[j - 1])
      lo = i + 1;
    else
      hi = i;
  }
  return lo;
}

// Between two consecutive merged values the distribution functions are constant at i/n and j/m,
// the counts already passed; where the value changes they are complete, so KS is read there.
EcdfPartial ecdf_segment(View<double> a, View<double> b, std::size_t p0, std::size_t p1) {
  const std::size_t n = a.size, m = b.size;
  const double dn = static_cast<double>(n), dm = static_cast<double>(m);
  std::size_t i = merged_from_a(a, b, p0), j = p0 - i;
  double prev = std::max(i > 0 ? a[i - 1] : -inf_value, j > 0 ? b[j - 1] : -inf_value);
  EcdfPartial s;
  for (std::size_t p = p0; p < p1; ++p) {
    const bool take_a = j == m || (i < n && a[i] <= b[j]);
    const double x = take_a ? a[i] : b[j];
    if (p > 0) {
      const double d = static_cast<double>(i) / dn - static_cast<double>(j) / dm;
      const double ad = std::fabs(d), gap = x - prev;
      s.wasserstein1 += ad * gap;
      s.energy += d * d * gap;
      if (x > prev && ad > s.ks) s.ks = ad;
    }
    i += take_a;
    j += !take_a;
    prev = x;
  }
  return s;
}

}  // namespace

EcdfDistances ecdf_distances_sorted(View<double> a, View<double> b) {
  if (a.size == 0 || b.size == 0) return {nan_value, nan_value, nan_value};
  const std::size_t total = a.size + b.size;
  const std::size_t segments = (total + merge_segment - 1) / merge_segment;
  std::vector<EcdfPartial> part(segments);
  parallel_tasks(segments, worker_count(total, merge_segment), [&](std::size_t s, unsigned) {
    part[s] = ecdf_segment(a, b, s * merge_segment, std::min(total, (s + 1) * merge_segment));
  });
  EcdfDistances r{0.0, 0.0, 0.0};
  for (const auto &s : part) {
    r.ks = std::max(r.ks, s.ks);
    r.wasserstein1 += s.wasserstein1;
    r.energy += s.energy;
  }
  r.energy *= 2.0;
  return r;
}

EcdfDistances ecdf_distances(View<double> a, View<double> b) {
  const Block<double> sa = sorted_values(a);
  const Block<double> sb = sorted_values(b);
  return ecdf_distances_sorted(sa.view(), sb.view());
}

namespace {

// ---------------------------------------------------------------------------------------------
// Buckets: the index is guessed from the position between the outer edges, which is exact for
// evenly spaced edges but for rounding, checked against the edges themselves, and looked up by
// bisection when the guess is wrong.

class Bucketer {
 public:
  // The outer edges become -inf and +inf: the outer buckets are open, so bucket k is exactly
  // [e[k], e[k + 1]).
  explicit Bucketer(View<double> edges) : e_(edges.data, edges.data + edges.size), buckets_(edges.size - 1) {
    lo_ = edges[0];
    const double span = edges[buckets_] - lo_;
    scale_ = span > 0.0 && std::isfinite(span) ? static_cast<double>(buckets_) / span : 0.0;
    e_.front() = -inf_value;
    e_.back() = inf_value;
  }

  std::size_t buckets() const { return buckets_; }

  // Adds the bucket counts of x[0, n) to counts; NaN is not counted.
  void count(const double *x, std::size_t n, std::int64_t *counts) const {
    // Locals, so that the stores into counts cannot be taken to change them.
    const double *e = e_.data();
    const std::size_t nb = buckets_;
    const double lo = lo_, scale = scale_;
    const double top = static_cast<double>(std::min<std::size_t>(nb - 1, std::numeric_limits<std::int32_t>::max()));
    // The guess, clamped to the buckets (NaN gives 0); without branches, so that it vectorises.
    auto guess = [=](double v) {
      double g = (v - lo) * scale;
      g = g > 0.0 ? g : 0.0;
      g = g < top ? g : top;
      return static_cast<std::int32_t>(g);
    };
    // NaN fails the check (no comparison holds) and is caught there.
    auto add = [&](double v, std::int32_t g) {
      std::size_t k = static_cast<std::size_t>(g);
      if (!(v >= e[k] && v < e[k + 1])) {
        if (std::isnan(v)) return;
        k = static_cast<std::size_t>(std::upper_bound(e + 1, e + nb, v) - (e + 1));  // inner edges <= v
      }
      ++counts[k];
    };
    constexpr std::size_t block = 256;
    std::int32_t g[block];
    std::size_t s = 0;
    for (; s + block <= n; s += block) {
      for (std::size_t t = 0; t < block; ++t) g[t] = guess(x[s + t]);
      for (std::size_t t = 0; t < block; ++t) add(x[s + t], g[t]);
    }
    for (; s < n; ++s) add(x[s], guess(x[s]));
  }

 private:
  std::vector<double> e_;
  std::size_t buckets_;
  double lo_ = 0.0, scale_ = 0.0;
};

// counts[s * buckets + k]: the values of samples[s] in bucket k, NaN not counted. The samples are
// cut into chunks of fixed size; each thread adds the chunks it takes into its own rows, a cache
// line apart from the others'.
void count_buckets(const View<double> *samples, std::size_t count, View<double> edges, std::int64_t *counts) {
  const Bucketer bucket(edges);
  const std::size_t nb = bucket.buckets(), stride = (nb + 7) / 8 * 8 + 8;
  std::vector<std::size_t> first(count + 1, 0);  // the first chunk of each sample
  std::size_t total = 0;
  for (std::size_t s = 0; s < count; ++s) {
    first[s + 1] = first[s] + (samples[s].size + scan_chunk - 1) / scan_chunk;
    total += samples[s].size;
  }
  const unsigned workers = worker_count(total, scan_per_worker);
  std::vector<std::int64_t> rows(static_cast<std::size_t>(workers) * count * stride, 0);
  parallel_tasks(first[count], workers, [&](std::size_t t, unsigned w) {
    const std::size_t s = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), t) - first.begin()) - 1;
    const View<double> x = samples[s];
    const std::size_t b = (t - first[s]) * scan_chunk, e = std::min(x.size, b + scan_chunk);
    bucket.count(x.data + b, e - b, rows.data() + (w * count + s) * stride);
  });
  std::fill(counts, counts + count * nb, 0);
  for (std::size_t w = 0; w < workers; ++w)
    for (std::size_t s = 0; s < count; ++s)
      for (std::size_t k = 0; k < nb; ++k) counts[s * nb + k] += rows[(w * count + s) * stride + k];
}

}  // namespace

void bucket_counts(View<double> x, View<double> edges, std::int64_t *counts) {
  count_buckets(&x, 1, edges, counts);
}

namespace {

// The distances between two samples' shares of their buckets, bucket after bucket in order:
// every per-bucket distance (by edges or by category) is summed here, so that both read alike.
class ShareDistances {
 public:
  ShareDistances(std::int64_t nr, std::int64_t nw)
      : nr_(nr), nw_(nw), exact_(nr <= (std::int64_t{1} << 62) / nw) {}
  void add(std::int64_t cr, std::int64_t cw) {
    const double r = static_cast<double>(cr) / static_cast<double>(nr_);
    const double w = static_cast<double>(cw) / static_cast<double>(nw_);
    squares_ += (w - r) * (w - r);
    const double rf = std::max(r, psi_floor), wf = std::max(w, psi_floor);
    psi_ += (wf - rf) * std::log(wf / rf);
    // |w - r| * nr * nw = |cr * nw - cw * nr|: whole numbers below 2^62 when exact_, and their sum
    // below 2^63, so the total does not depend on the order of the buckets.
    if (exact_) {
      const std::int64_t gap = cr * nw_ - cw * nr_;
      gaps_ += static_cast<std::uint64_t>(gap < 0 ? -gap : gap);
    } else {
      spread_ += std::abs(w - r);
    }
  }
  BucketDistances result() const {
    const double tv = exact_ ? static_cast<double>(gaps_) / (2.0 * static_cast<double>(nr_) * static_cast<double>(nw_))
                             : spread_ / 2.0;
    return {psi_, std::sqrt(squares_), tv};
  }

 private:
  std::int64_t nr_, nw_;
  bool exact_;
  std::uint64_t gaps_ = 0;
  double psi_ = 0.0, squares_ = 0.0, spread_ = 0.0;
};

}  // namespace

BucketDistances bucket_distances(View<double> reference, View<double> weak, View<double> edges) {
  const std::size_t nb = edges.size - 1;
  const View<double> samples[2] = {reference, weak};
  std::vector<std::int64_t> counts(2 * nb);
  count_buckets(samples, 2, edges, counts.data());
  const std::int64_t *cr = counts.data(), *cw = counts.data() + nb;
  std::int64_t nr = 0, nw = 0;
  for (std::size_t k = 0; k < nb; ++k) {
    nr += cr[k];
    nw += cw[k];
  }
  if (nr == 0 || nw == 0) return {nan_value, nan_value, nan_value};
  ShareDistances d(nr, nw);
  for (std::size_t k = 0; k < nb; ++k) d.add(cr[k], cw[k]);
  return d.result();
}

namespace {

// The counts of both samples per distinct value, in an open-addressing table keyed by the value's
// bits: one pass over each sample, however many rows it has; sorting them would cost more than the
// counting that follows. -0.0 is counted as +0.0 (they are one category) and NaN is not counted,
// so a NaN bit pattern marks an empty slot.
class CategoryCounts {
 public:
  struct Entry {
    std::uint64_t key;
    std::int64_t count[2];
  };

  // The value's count in `sample` (0 or 1) plus one; returns false for NaN.
  bool add(double v, int sample) {
    if (std::isnan(v)) return false;
    if (v == 0.0) v = 0.0;
    std::uint64_t key;
    std::memcpy(&key, &v, sizeof key);
    if (2 * (used_ + 1) > slots_.size()) grow();
    slot(key).count[sample] += 1;
    return true;
  }

  // The categories in ascending order of their values.
  std::vector<Entry> sorted() const {
    std::vector<Entry> out;
    out.reserve(used_);
    for (const Entry &e : slots_)
      if (e.key != kEmpty) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return value(a.key) < value(b.key); });
    return out;
  }

 private:
  static constexpr std::uint64_t kEmpty = 0x7ff8dead0000beefULL;  // a NaN: never a key

  static double value(std::uint64_t key) {
    double v;
    std::memcpy(&v, &key, sizeof v);
    return v;
  }

  // The key's bits mixed into all 64 (splitmix64's finaliser): the values of a category feature,
  // whole numbers above all, differ only in a few high bits of their patterns.
  static std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  Entry &slot(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = static_cast<std::size_t>(mixed(key)) & mask;; h = (h + 1) & mask) {
      Entry &e = slots_[h];
      if (e.key == key) return e;
      if (e.key == kEmpty) {
        e.key = key;
        ++used_;
        return e;
      }
    }
  }

  void grow() {
    std::vector<Entry> old(std::max<std::size_t>(64, 2 * slots_.size()), Entry{kEmpty, {0, 0}});
    old.swap(slots_);
    used_ = 0;
    for (const Entry &e : old) {
      if (e.key == kEmpty) continue;
      Entry &moved = slot(e.key);
      moved.count[0] = e.count[0];
      moved.count[1] = e.count[1];
    }
  }

  std::vector<Entry> slots_;
  std::size_t used_ = 0;
};

}  // namespace

BucketDistances category_distances(View<double> reference, View<double> weak, MissingValues missing) {
  CategoryCounts counts;
  std::int64_t n[2] = {0, 0};
  const View<double> samples[2] = {reference, weak};
  for (int s = 0; s < 2; ++s)
    for (std::size_t i = 0; i < samples[s].size; ++i) n[s] += counts.add(samples[s].data[i], s);
  // The rows without a value: what is left of each sample once its categories are counted.
  const std::int64_t blank[2] = {std::int64_t(reference.size) - n[0], std::int64_t(weak.size) - n[1]};
  const bool blank_bucket = missing == MissingValues::counted && (blank[0] > 0 || blank[1] > 0);
  if (blank_bucket) {
    n[0] += blank[0];
    n[1] += blank[1];
  }
  if (n[0] == 0 || n[1] == 0) return {nan_value, nan_value, nan_value};
  // Category after category in ascending order, as buckets are summed, the rows without a value last.
  ShareDistances d(n[0], n[1]);
  for (const CategoryCounts::Entry &e : counts.sorted()) d.add(e.count[0], e.count[1]);
  if (blank_bucket) d.add(blank[0], blank[1]);
  return d.result();
}

std::vector<double> edges_beyond_reference(View<double> edges, View<double> weak) {
  std::vector<double> out(edges.data, edges.data + edges.size);
  const ValueRange range = value_range(weak);
  if (out.empty() || std::isnan(range.min)) return out;
  if (range.min < out.front()) out.insert(out.begin(), range.min);
  if (range.max > out.back()) {
    out.back() = std::nextafter(out.back(), std::numeric_limits<double>::infinity());
    out.push_back(range.max);
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Energy distance of point sets: sums of pairwise Euclidean distances, computed block by block of
// rows against a column-major copy of the other set, so that the inner loop runs over contiguous
// memory. Blocks are fixed in size and their sums added in order.

constexpr std::size_t rows_per_block = 16;
constexpr std::size_t tile = 256;

// out[t] = sqrt(in[t]) for a whole tile; the packed instruction gives the same, correctly rounded
// values as std::sqrt, which the compiler will not vectorise for fear of errno.
inline void sqrt_tile(double *v) {
#if defined(__SSE2__)
  for (std::size_t t = 0; t < tile; t += 2) _mm_storeu_pd(v + t, _mm_sqrt_pd(_mm_loadu_pd(v + t)));
#else
  for (std::size_t t = 0; t < tile; ++t) v[t] = std::sqrt(v[t]);
#endif
}

// Sum of |s p_i - s q_j| over all i, j, or over i < j when `upper` (p and q then the same set);
// s is `scale`, a power of two.
double pair_distance_sum(const double *p, std::size_t np, const double *q, std::size_t nq, std::size_t cols,
                         bool upper, double scale) {
  // q column by column, each column padded by a tile of zeros so that every tile is read whole;
  // what the padding gives is never added.
  const std::size_t stride = nq + tile;
  std::vector<double> qt(stride * cols, 0.0);
  for (std::size_t j = 0; j < nq; ++j)
    for (std::size_t k = 0; k < cols; ++k) qt[k * stride + j] = q[j * cols + k] * scale;

  const std::size_t blocks = (np + rows_per_block - 1) / rows_per_block;
  std::vector<double> part(blocks, 0.0);
  const double pairs = static_cast<double>(np) * static_cast<double>(nq);
  const unsigned workers = worker_count(static_cast<std::size_t>(std::min(pairs, 1e18)), std::size_t{1} << 20);
  parallel_tasks(blocks, workers, [&](std::size_t blk, unsigned) {
    double block_sum = 0.0;
    alignas(64) double d[tile];
    for (std::size_t i = blk * rows_per_block; i < std::min(np, (blk + 1) * rows_per_block); ++i) {
      const double *row = p + i * cols;
      double row_sum = 0.0;
      for (std::size_t j = upper ? i + 1 : 0; j < nq; j += tile) {
        const std::size_t len = std::min(tile, nq - j);
        for (std::size_t t = 0; t < tile; ++t) d[t] = 0.0;
        for (std::size_t k = 0; k < cols; ++k) {
          const double xk = row[k] * scale;
          const double *col = qt.data() + k * stride + j;
          for (std::size_t t = 0; t < tile; ++t) {
            const double diff = xk - col[t];
            d[t] += diff * diff;
          }
        }
        sqrt_tile(d);
        double acc[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t t = 0;
        for (; t + 4 <= len; t += 4)
          for (std::size_t u = 0; u < 4; ++u) acc[u] += d[t + u];
        for (; t < len; ++t) acc[0] += d[t];
        row_sum += (acc[0] + acc[1]) + (acc[2] + acc[3]);
      }
      block_sum += row_sum;
    }
    part[blk] = block_sum;
  });
  double sum = 0.0;
  for (double s : part) sum += s;
  return sum;
}

// A power of two that brings the largest magnitude of the points near 1 when squared distances
// would overflow (or vanish below the smallest double); 1 otherwise. Multiplying by a power of two
// is exact, and so are the squares, square roots and sums of the scaled values, so the result
// divided by it again is the one the unscaled formula gives wherever that formula stays finite.
double energy_scale(const double *x, std::size_t n, const double *y, std::size_t m, std::size_t cols) {
  double largest = 0.0;
  for (const auto &[v, count] : {std::pair{x, n * cols}, std::pair{y, m * cols}})
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(v[i]));  // NaN passes over
  // Squares of differences summed over the columns stay below 2^900 up to this magnitude.
  const double high = std::ldexp(1.0, 448) / std::sqrt(static_cast<double>(std::max<std::size_t>(cols, 1)));
  const double low = std::ldexp(1.0, -400);
  if (!std::isfinite(largest) || largest == 0.0 || (largest >= low && largest <= high)) return 1.0;
  int exponent;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, -exponent);
}

}  // namespace

double energy_distance_rows(const double *x, std::size_t n, const double *y, std::size_t m, std::size_t cols) {
  if (n == 0 || m == 0) return nan_value;
  const double scale = energy_scale(x, n, y, m, cols);
  const double dn = static_cast<double>(n), dm = static_cast<double>(m);
  const double xy = pair_distance_sum(x, n, y, m, cols, false, scale);
  const double xx = 2.0 * pair_distance_sum(x, n, x, n, cols, true, scale);
  const double yy = 2.0 * pair_distance_sum(y, m, y, m, cols, true, scale);
  return (2.0 * xy / (dn * dm) - xx / (dn * dn) - yy / (dm * dm)) / scale;
}

}  // namespace quib::kernels
