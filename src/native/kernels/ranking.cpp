// Ranking kernels: the stable order of rows by a numeric key, on threads, with columns carried
// along (quib/kernels/ranking.hpp).
#include <quib/kernels/ranking.hpp>
#include <quib/kernels/memory.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quib::kernels {

namespace {

// Stable ascending order of the rows [0, n) by unsigned 64-bit keys, with columns carried along.
//
// One thread: a least-significant-digit radix sort, 11 bits a pass, the digits that no two keys
// differ in skipped. On threads, a sample sort: splitters taken from evenly spaced keys cut the
// keys into buckets of about equal size (equal keys always share one), the rows are moved to
// their buckets chunk after chunk (so a bucket keeps its rows in order) with the values of the
// carried columns, and each bucket, small enough to stay in cache, is radix sorted on one thread
// and puts its part of the order and of the sorted columns in order from what it holds.
constexpr unsigned kDigitBits = 11;
constexpr std::size_t kDigits = std::size_t(1) << kDigitBits;

// Sorts keys[0, len) with their rows, stably, using the spare arrays of the same length; returns
// the array that holds the rows in order (`rows` or `spare_rows`).
const std::uint32_t *radix_range(std::uint64_t *keys, std::uint32_t *rows, std::uint64_t *spare_keys,
                                 std::uint32_t *spare_rows, std::size_t len) {
  std::uint64_t varying = 0;
  for (std::size_t i = 1; i < len; ++i) varying |= keys[i] ^ keys[0];
  std::vector<std::size_t> at(kDigits);
  for (unsigned shift = 0; shift < 64; shift += kDigitBits) {
    if ((varying & (std::uint64_t(kDigits - 1) << shift)) == 0) continue;
    std::fill(at.begin(), at.end(), 0);
    for (std::size_t i = 0; i < len; ++i) ++at[(keys[i] >> shift) & (kDigits - 1)];
    std::size_t total = 0;
    for (std::size_t &c : at) {
      const std::size_t count = c;
      c = total;
      total += count;
    }
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t p = at[(keys[i] >> shift) & (kDigits - 1)]++;
      spare_keys[p] = keys[i];
      spare_rows[p] = rows[i];
    }
    std::swap(keys, spare_keys);
    std::swap(rows, spare_rows);
  }
  return rows;
}

// What a sort carries besides the order: columns to write in that order, and each row's place.
struct Carried {
  const double *const *columns = nullptr;
  double *const *sorted = nullptr;
  std::size_t count = 0;
  std::int64_t *place_of = nullptr;  // or null
};

template <class KeyOf>
void radix_order(std::size_t n, const KeyOf &key_of, std::int64_t *order, const Carried &carry = {}) {
  if (n == 0) return;
  const unsigned workers = pass_workers(n);
  if (workers <= 1 || n > std::size_t(std::numeric_limits<std::uint32_t>::max())) {
    if (n > std::size_t(std::numeric_limits<std::uint32_t>::max())) {
      for (std::size_t i = 0; i < n; ++i) order[i] = std::int64_t(i);
      std::stable_sort(order, order + n, [&](std::int64_t a, std::int64_t b) {
        return key_of(std::size_t(a)) < key_of(std::size_t(b));
      });
    } else {
      Scratch<std::uint64_t> keys_a(n), keys_b(n);
      Scratch<std::uint32_t> rows_a(n), rows_b(n);
      for (std::size_t i = 0; i < n; ++i) keys_a[i] = key_of(i), rows_a[i] = std::uint32_t(i);
      const std::uint32_t *rows = radix_range(keys_a.get(), rows_a.get(), keys_b.get(), rows_b.get(), n);
      for (std::size_t p = 0; p < n; ++p) order[p] = std::int64_t(rows[p]);
    }
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t i = std::size_t(order[p]);
      for (std::size_t c = 0; c < carry.count; ++c) carry.sorted[c][p] = carry.columns[c][i];
      if (carry.place_of != nullptr) carry.place_of[i] = std::int64_t(p);
    }
    return;
  }
  Scratch<std::uint64_t> keys_a(n), keys_b(n);
  Scratch<std::uint32_t> local_a(n), local_b(n), rows(n);
  for_chunks(n, workers, [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) keys_a[i] = key_of(i);
  });
  // Splitters: every kOversample-th of an evenly spaced sample, sorted, without repeats.
  constexpr std::size_t kBuckets = 64, kOversample = 16;
  std::vector<std::uint64_t> sample(kBuckets * kOversample);
  for (std::size_t j = 0; j < sample.size(); ++j) sample[j] = key_of(j * n / sample.size());
  std::sort(sample.begin(), sample.end());
  std::vector<std::uint64_t> splitters;
  for (std::size_t j = kOversample; j < sample.size(); j += kOversample) {
    if (splitters.empty() || sample[j] != splitters.back()) splitters.push_back(sample[j]);
  }
  const std::size_t buckets = splitters.size() + 1;
  // A key's bucket is the number of splitters at or below it, found without a branch: the
  // splitters padded to kBuckets with the largest key, which only a NaN reaches (capped).
  std::uint64_t padded[kBuckets];
  for (std::size_t j = 0; j < kBuckets; ++j) {
    padded[j] = j < splitters.size() ? splitters[j] : std::numeric_limits<std::uint64_t>::max();
  }
  Scratch<std::uint8_t> bucket_of(n);
  std::vector<std::size_t> at(std::size_t(workers) * buckets, 0);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::size_t> count(buckets, 0);
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t key = keys_a[i];
      std::size_t k = 0;
      for (std::size_t step = kBuckets / 2; step > 0; step /= 2) k += (padded[k + step - 1] <= key) ? step : 0;
      k += padded[k] <= key;
      k = std::min(k, buckets - 1);
      bucket_of[i] = std::uint8_t(k);
      ++count[k];
    }
    std::copy(count.begin(), count.end(), at.begin() + std::ptrdiff_t(w * buckets));
  });
  std::vector<std::size_t> first(buckets + 1, 0);
  chunk_starts(at, workers, buckets, first.data());
  // The rows move to their buckets with their keys and carried values (into the sorted columns,
  // at the bucket's places), read in order.
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::vector<std::size_t> next(at.begin() + std::ptrdiff_t(w * buckets),
                                  at.begin() + std::ptrdiff_t((w + 1) * buckets));
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t p = next[bucket_of[i]]++;
      keys_b[p] = keys_a[i];
      rows[p] = std::uint32_t(i);
      for (std::size_t c = 0; c < carry.count; ++c) carry.sorted[c][p] = carry.columns[c][i];
    }
  });
  // The buckets, largest first, each on whichever thread claims it: sorted by their places
  // inside the bucket, then written out from the bucket's own arrays.
  std::vector<std::size_t> by_size(buckets);
  for (std::size_t k = 0; k < buckets; ++k) by_size[k] = k;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return first[a + 1] - first[a] > first[b + 1] - first[b];
  });
  std::atomic<std::size_t> claimed{0};
  run_workers(workers, [&](unsigned) {
    std::vector<double> held;  // a bucket's carried values in the order they came
    for (std::size_t t = claimed++; t < buckets; t = claimed++) {
      const std::size_t k = by_size[t], lo = first[k], len = first[k + 1] - lo;
      for (std::size_t j = 0; j < len; ++j) local_b[lo + j] = std::uint32_t(j);
      const std::uint32_t *local = radix_range(keys_b.get() + lo, local_b.get() + lo, keys_a.get() + lo,
                                               local_a.get() + lo, len);
      for (std::size_t j = 0; j < len; ++j) {
        const std::uint32_t row = rows[lo + local[j]];
        order[lo + j] = std::int64_t(row);
        if (carry.place_of != nullptr) carry.place_of[row] = std::int64_t(lo + j);
      }
      for (std::size_t c = 0; c < carry.count; ++c) {
        double *column = carry.sorted[c] + lo;
        held.assign(column, column + len);
        for (std::size_t j = 0; j < len; ++j) column[j] = held[local[j]];
      }
    }
  });
}

// A number's key in the order of values: -0.0 equal to 0.0, NaN after every other value.
inline std::uint64_t value_key(double v) {
  if (v != v) return std::numeric_limits<std::uint64_t>::max();
  if (v == 0.0) v = 0.0;
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) != 0 ? ~u : u | (std::uint64_t(1) << 63);
}

}  // namespace


void rank_order(View<double> key, std::int64_t *order) {
  radix_order(key.size, [&](std::size_t i) { return value_key(key[i]); }, order);
}

void rank_order(View<std::int64_t> key, std::int64_t *order) {
  radix_order(key.size, [&](std::size_t i) { return std::uint64_t(key[i]) ^ (std::uint64_t(1) << 63); }, order);
}

void rank_with(View<double> key, const double *const *columns, double *const *sorted, std::size_t ncolumns,
               std::int64_t *order, std::int64_t *place_of) {
  radix_order(key.size, [&](std::size_t i) { return value_key(key[i]); }, order,
              Carried{columns, sorted, ncolumns, place_of});
}

}  // namespace quib::kernels
