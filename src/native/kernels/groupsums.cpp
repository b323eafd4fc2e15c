#include <quib/kernels/groupsums.hpp>
#include <quib/kernels/memory.hpp>

#include <algorithm>
#include <atomic>
#include <type_traits>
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

// Each column's `width` sums per segment into totals[(c * nseg + s) * width ..], from the row keys
// of the first pass (key < 0: the row adds nothing): add(key, row, value, acc) adds one member's
// terms to the accumulators, count(key, row, counts) the terms of a member of value 1 to whole
// counts. A dense column adds every row whose value is not 0, a member list its members, both in
// row order. Columns run on threads, each writing only its own totals.
template <class Add, class Count>
void sum_columns(const std::int32_t *keys, std::size_t nseg, std::size_t width, const GroupColumn *columns,
                 std::size_t ncolumns, std::vector<double> &totals, Add &&add, Count &&count) {
  constexpr bool counts_ones = !std::is_same_v<std::decay_t<Count>, std::nullptr_t>;
  totals.assign(ncolumns * nseg * width, 0.0);
  std::atomic<std::size_t> next{0};
  run_workers(worker_count(ncolumns, 1), [&](unsigned) {
    for (std::size_t c = next++; c < ncolumns; c = next++) {
      std::vector<Kahan> acc(nseg * width);
      const GroupColumn &col = columns[c];
      if (col.dense.data) {
        for (std::size_t i = 0; i < col.dense.size; ++i) {
          const double w = col.dense[i];
          const std::int32_t key = keys[i];
          if (key >= 0 && w != 0) add(key, i, w, acc.data());
        }
      } else if (counts_ones && std::all_of(col.values, col.values + col.count, [](double w) { return w == 1.0; })) {
        // An indicator's members: each adds exactly 1, so that counting them gives the
        // compensated sums' values (whole numbers below 2**53) without their chain of additions.
        std::vector<std::int64_t> counted(nseg * width, 0);
        for (std::size_t j = 0; j < col.count; ++j) {
          const std::size_t i = std::size_t(col.rows[j]);
          const std::int32_t key = keys[i];
          if constexpr (counts_ones) {
            if (key >= 0) count(key, i, counted.data());
          }
        }
        double *out = totals.data() + c * nseg * width;
        for (std::size_t k = 0; k < nseg * width; ++k) out[k] = double(counted[k]);
        continue;
      } else {
        for (std::size_t j = 0; j < col.count; ++j) {
          const std::size_t i = std::size_t(col.rows[j]);
          const std::int32_t key = keys[i];
          if (key >= 0 && col.values[j] != 0) add(key, i, col.values[j], acc.data());
        }
      }
      double *out = totals.data() + c * nseg * width;
      for (std::size_t k = 0; k < nseg * width; ++k) out[k] = acc[k].sum;
    }
  });
}

// Each pair's four sums per segment from its groups' two column totals: the protected group's
// first, the reference group's first, the protected group's second, the reference group's second.
void pair_sums(const std::vector<double> &totals, std::size_t nseg, const GroupPair *pairs, std::size_t npairs,
               double *sums) {
  for (std::size_t p = 0; p < npairs; ++p) {
    const double *pro = totals.data() + pairs[p].protected_ * nseg * 2;
    const double *ref = totals.data() + pairs[p].reference * nseg * 2;
    for (std::size_t s = 0; s < nseg; ++s) {
      double *out = sums + (p * nseg + s) * 4;
      out[0] = pro[s * 2];
      out[1] = ref[s * 2];
      out[2] = pro[s * 2 + 1];
      out[3] = ref[s * 2 + 1];
    }
  }
}

}  // namespace

bool ratio_sums(RatioKind kind, double favorable, View<double> outcome, const bool *positive,
                const std::int64_t *codes, std::size_t nseg, const GroupColumn *columns, std::size_t ncolumns,
                const GroupPair *pairs, std::size_t npairs, double *sums, std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // First pass: each row's key, segment * 2 + 1 for a numerator row, segment * 2 for a row of the
  // denominator only, -1 for a row outside both or in no segment; and the segments' counts. The
  // columns then read one key per row instead of the outcome, the label and the code.
  Scratch<std::int32_t> keys(std::max<std::size_t>(n, 1));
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
    keys[i] = std::int32_t(s * 2 + (num ? 1 : 0));
  }
  if (bad) return false;
  // Per column and segment: the total over the numerator rows, then over the denominator rows.
  std::vector<double> totals;
  sum_columns(
      keys.get(), nseg, 2, columns, ncolumns, totals,
      [](std::int32_t key, std::size_t, double w, Kahan *acc) {
        Kahan *a = acc + (key >> 1) * 2;
        if (key & 1) a[0].add(w);
        a[1].add(w);
      },
      [](std::int32_t key, std::size_t, std::int64_t *counted) {
        std::int64_t *a = counted + (key >> 1) * 2;
        a[0] += key & 1;
        ++a[1];
      });
  pair_sums(totals, nseg, pairs, npairs, sums);
  return true;
}

bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupColumn *columns,
                 std::size_t ncolumns, const GroupPair *pairs, std::size_t npairs, double *sums, double *spread,
                 std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // First pass: each row's segment (-1 for none) and the segments' counts and spreads: Welford's
  // running mean and sum of squared deviations, as pandas' grouped variance accumulates them; a NaN
  // outcome is left out of the spread, not of the count.
  Scratch<std::int32_t> keys(std::max<std::size_t>(n, 1));
  bool bad = false;
  std::vector<double> mean(nseg, 0.0), ssq(nseg, 0.0);
  std::vector<std::int64_t> seen(nseg, 0);
  for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = segment_of(codes, i, nseg, bad);
    keys[i] = std::int32_t(s);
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
  // Per column and segment: the total, then the sum of outcome x membership.
  std::vector<double> totals;
  // No counting here: the outcome of every member is summed with compensation.
  sum_columns(
      keys.get(), nseg, 2, columns, ncolumns, totals,
      [&](std::int32_t key, std::size_t i, double w, Kahan *acc) {
        Kahan *a = acc + key * 2;
        a[0].add(w);
        a[1].add(outcome[i] * w);
      },
      nullptr);
  pair_sums(totals, nseg, pairs, npairs, sums);
  return true;
}

}  // namespace quib::kernels
