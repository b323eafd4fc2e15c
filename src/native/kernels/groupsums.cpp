#include <quib/kernels/groupsums.hpp>
#include <quib/kernels/memory.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace quib::kernels {
namespace {

// One compensated sum, as pandas' grouped sum keeps it: a NaN term is skipped.
struct Kahan {
  double sum = 0.0, comp = 0.0;
  void add(double v) {
    if (std::isnan(v)) return;
    const double y = v - comp;
    const double t = sum + y;
    comp = (t - sum) - y;
    sum = t;
  }
};

// The segment of row i, or -1 when it has none; `bad` is raised for a code beyond nseg.
inline std::int64_t segment_of(const std::int64_t *codes, std::size_t i, std::size_t nseg, bool &bad) {
  if (!codes) return 0;
  const std::int64_t c = codes[i];
  if (c >= 0 && std::uint64_t(c) >= nseg) {
    bad = true;
    return -1;
  }
  return c;
}

// Pair p's four sums per segment into sums[(p * nseg + s) * 4 ..], from the row keys of the first
// pass (key < 0: the row adds nothing): add(i, key, a) adds row i's terms to the accumulators of
// its segment. Pairs run on threads, each writing only its own sums.
template <class Add>
void sum_pairs(std::size_t n, const std::int64_t *keys, std::size_t nseg, std::size_t npairs, double *sums,
               Add &&add) {
  std::atomic<std::size_t> next{0};
  run_workers(worker_count(npairs, 1), [&](unsigned) {
    for (std::size_t p = next++; p < npairs; p = next++) {
      std::vector<Kahan> acc(nseg * 4);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t key = keys[i];
        if (key >= 0) add(p, i, key, acc.data());
      }
      double *out = sums + p * nseg * 4;
      for (std::size_t k = 0; k < nseg * 4; ++k) out[k] = acc[k].sum;
    }
  });
}

}  // namespace

bool ratio_sums(RatioKind kind, double favorable, View<double> outcome, const bool *positive,
                const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs, std::size_t npairs, double *sums,
                std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // First pass: each row's key, segment * 2 + 1 for a numerator row, segment * 2 for a row of the
  // denominator only, -1 for a row outside both or in no segment; and the segments' counts. The
  // pairs then read one key per row instead of the outcome, the label and the code.
  Scratch<std::int64_t> keys(std::max<std::size_t>(n, 1));
  bool bad = false;
  for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = segment_of(codes, i, nseg, bad);
    bool den, num;
    if (kind == RatioKind::adverse_impact) {
      den = true;
      num = outcome[i] == favorable;
    } else {
      num = outcome[i] == 1.0 && positive[i];
      den = kind == RatioKind::precision ? outcome[i] == 1.0 : positive[i];
    }
    if (s < 0 || !den) {
      keys[i] = -1;
      continue;
    }
    ++counts[s];
    keys[i] = s * 2 + (num ? 1 : 0);
  }
  if (bad) return false;
  sum_pairs(n, keys.get(), nseg, npairs, sums, [&](std::size_t p, std::size_t i, std::int64_t key, Kahan *acc) {
    // A row outside both groups adds nothing: most rows of a pair, passed over.
    const double pv = pairs[p].protected_[i], rv = pairs[p].reference[i];
    if (pv == 0 && rv == 0) return;
    Kahan *a = acc + (key >> 1) * 4;
    if (key & 1) {
      a[0].add(pv);
      a[1].add(rv);
    }
    a[2].add(pv);
    a[3].add(rv);
  });
  return true;
}

bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs,
                 std::size_t npairs, double *sums, double *spread, std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // First pass: each row's segment (-1 for none) and the segments' counts and spreads: Welford's
  // running mean and sum of squared deviations, as pandas' grouped variance accumulates them; a NaN
  // outcome is left out of the spread, not of the count.
  Scratch<std::int64_t> keys(std::max<std::size_t>(n, 1));
  bool bad = false;
  std::vector<double> mean(nseg, 0.0), ssq(nseg, 0.0);
  std::vector<std::int64_t> seen(nseg, 0);
  for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = segment_of(codes, i, nseg, bad);
    keys[i] = s;
    if (s < 0) continue;
    ++counts[s];
    const double v = outcome[i];
    if (std::isnan(v)) continue;
    const double before = mean[s];
    ++seen[s];
    mean[s] += (v - before) / double(seen[s]);
    ssq[s] += (v - mean[s]) * (v - before);
  }
  if (bad) return false;
  for (std::size_t s = 0; s < nseg; ++s) {
    spread[s] = seen[s] > 1 ? std::sqrt(ssq[s] / double(seen[s] - 1)) : std::numeric_limits<double>::quiet_NaN();
  }
  sum_pairs(n, keys.get(), nseg, npairs, sums, [&](std::size_t p, std::size_t i, std::int64_t key, Kahan *acc) {
    const double v = outcome[i], pv = pairs[p].protected_[i], rv = pairs[p].reference[i];
    Kahan *a = acc + key * 4;
    a[0].add(pv);
    a[1].add(rv);
    a[2].add(v * pv);
    a[3].add(v * rv);
  });
  return true;
}

}  // namespace quib::kernels
