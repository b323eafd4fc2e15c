#include <quib/kernels/groupsums.hpp>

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

// The four sums of pair p per segment into sums[(p * nseg + s) * 4 ..]: add(i, a) adds row i's
// terms to the accumulators a of its segment. Returns false on a code beyond nseg.
template <class Add>
bool sum_pair(std::size_t n, const std::int64_t *codes, std::size_t nseg, std::size_t p, double *sums, Add &&add) {
  bool bad = false;
  std::vector<Kahan> acc(nseg * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = segment_of(codes, i, nseg, bad);
    if (s >= 0) add(i, &acc[std::size_t(s) * 4]);
  }
  double *out = sums + p * nseg * 4;
  for (std::size_t k = 0; k < nseg * 4; ++k) out[k] = acc[k].sum;
  return !bad;
}

// Task 0 counts (and spreads) the segments; task 1 + p sums pair p. Each writes only its own part.
template <class CountTask, class PairTask>
bool run_tasks(std::size_t npairs, CountTask &&count_task, PairTask &&pair_task) {
  std::atomic<bool> inside{true};
  std::atomic<std::size_t> next{0};
  const std::size_t ntasks = npairs + 1;
  run_workers(worker_count(ntasks, 1), [&](unsigned) {
    for (std::size_t t = next++; t < ntasks; t = next++) {
      const bool ok = t == 0 ? count_task() : pair_task(t - 1);
      if (!ok) inside.store(false);
    }
  });
  return inside.load();
}

}  // namespace

bool ratio_sums(RatioKind kind, double favorable, View<double> outcome, const bool *positive,
                const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs, std::size_t npairs, double *sums,
                std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // Whether row i counts in the numerator and in the denominator.
  auto numerator = [&](std::size_t i) {
    if (kind == RatioKind::adverse_impact) return outcome[i] == favorable;
    return outcome[i] == 1.0 && positive[i];
  };
  auto denominator = [&](std::size_t i) {
    if (kind == RatioKind::adverse_impact) return true;
    if (kind == RatioKind::precision) return outcome[i] == 1.0;
    return positive[i];
  };
  auto count_task = [&]() {
    bool bad = false;
    for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t s = segment_of(codes, i, nseg, bad);
      if (s >= 0 && denominator(i)) ++counts[s];
    }
    return !bad;
  };
  auto pair_task = [&](std::size_t p) {
    const View<double> ref = pairs[p].reference, pro = pairs[p].protected_;
    return sum_pair(n, codes, nseg, p, sums, [&](std::size_t i, Kahan *a) {
      if (!denominator(i)) return;
      if (numerator(i)) {
        a[0].add(pro[i]);
        a[1].add(ref[i]);
      }
      a[2].add(pro[i]);
      a[3].add(ref[i]);
    });
  };
  return run_tasks(npairs, count_task, pair_task);
}

bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupPair *pairs,
                 std::size_t npairs, double *sums, double *spread, std::int64_t *counts) {
  const std::size_t n = outcome.size;
  auto count_task = [&]() {
    bool bad = false;
    // Welford's running mean and sum of squared deviations, per segment, as pandas' grouped
    // variance accumulates them; the NaN outcomes are left out of the spread, not of the count.
    std::vector<double> mean(nseg, 0.0), ssq(nseg, 0.0);
    std::vector<std::int64_t> seen(nseg, 0);
    for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t s = segment_of(codes, i, nseg, bad);
      if (s < 0) continue;
      ++counts[s];
      const double v = outcome[i];
      if (std::isnan(v)) continue;
      const double before = mean[s];
      ++seen[s];
      mean[s] += (v - before) / double(seen[s]);
      ssq[s] += (v - mean[s]) * (v - before);
    }
    for (std::size_t s = 0; s < nseg; ++s) {
      spread[s] = seen[s] > 1 ? std::sqrt(ssq[s] / double(seen[s] - 1)) : std::numeric_limits<double>::quiet_NaN();
    }
    return !bad;
  };
  auto pair_task = [&](std::size_t p) {
    const View<double> ref = pairs[p].reference, pro = pairs[p].protected_;
    return sum_pair(n, codes, nseg, p, sums, [&](std::size_t i, Kahan *a) {
      const double v = outcome[i];
      a[0].add(pro[i]);
      a[1].add(ref[i]);
      a[2].add(v * pro[i]);
      a[3].add(v * ref[i]);
    });
  };
  return run_tasks(npairs, count_task, pair_task);
}

}  // namespace quib::kernels
