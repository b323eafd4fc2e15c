#include <quib/kernels/groupsums.hpp>
#include <quib/kernels/memory.hpp>

#include <algorithm>
#include <atomic>
#include <utility>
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

// The row keys of the first pass: (segment + 1) * 2 + 1 for a numerator row, (segment + 1) * 2 for
// a row that only counts in the denominator (or, for the moments, any row of a segment), 0 for a
// row that adds nothing; key >> 1 is then the segment's slot, 0 for no segment.
inline std::int32_t row_key(std::int64_t segment, bool inside, bool numerator) {
  return std::int32_t(((segment + 1) * 2 + std::int64_t(numerator)) * std::int64_t(inside));
}

// Each column's two sums per segment into totals[(c * nseg + s) * 2 ..], from the row keys:
// add(key, row, value, acc) adds one member's terms to the accumulators of its segment
// (acc + ((key >> 1) - 1) * 2). With `counts`, a member list whose values are all 1 (an indicator)
// is counted instead: the numerator and the denominator rows of each segment, whole numbers that
// equal the compensated sums of its ones (below 2**53) without their chain of additions. A dense
// column adds every row whose value is not 0, a member list its members, both in row order.
// Columns run on threads, each writing only its own totals.
template <class Add>
void sum_columns(const std::int32_t *keys, std::size_t nseg, const GroupColumn *columns, std::size_t ncolumns,
                 bool counts, std::vector<double> &totals, Add &&add) {
  totals.assign(ncolumns * nseg * 2, 0.0);
  // Threads as the rows to read call for them (a few small groups are read faster by one thread
  // than handed out to several), at most one per column.
  std::size_t reads = 0;
  for (std::size_t c = 0; c < ncolumns; ++c) reads += columns[c].dense.data ? columns[c].dense.size : columns[c].count;
  std::atomic<std::size_t> next{0};
  run_workers(std::min(worker_count(ncolumns, 1), pass_workers(reads)), [&](unsigned) {
    for (std::size_t c = next++; c < ncolumns; c = next++) {
      const GroupColumn &col = columns[c];
      double *out = totals.data() + c * nseg * 2;
      if (!col.dense.data && counts &&
          std::all_of(col.values, col.values + col.count, [](double w) { return w == 1.0; })) {
        std::vector<std::int64_t> counted((nseg + 1) * 2, 0);  // per key; keys 0 and 1 add nothing
        for (std::size_t j = 0; j < col.count; ++j) ++counted[std::size_t(keys[col.rows[j]])];
        for (std::size_t s = 0; s < nseg; ++s) {
          const std::int64_t numerator = counted[(s + 1) * 2 + 1];
          out[s * 2] = double(numerator);
          out[s * 2 + 1] = double(numerator + counted[(s + 1) * 2]);
        }
        continue;
      }
      std::vector<Kahan> acc(nseg * 2);
      if (col.dense.data) {
        for (std::size_t i = 0; i < col.dense.size; ++i) {
          const double w = col.dense[i];
          const std::int32_t key = keys[i];
          if (key >= 2 && w != 0) add(key, i, w, acc.data());
        }
      } else {
        for (std::size_t j = 0; j < col.count; ++j) {
          const std::size_t i = std::size_t(col.rows[j]);
          const std::int32_t key = keys[i];
          if (key >= 2 && col.values[j] != 0) add(key, i, col.values[j], acc.data());
        }
      }
      for (std::size_t k = 0; k < nseg * 2; ++k) out[k] = acc[k].sum;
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
  // First pass: each row's key (row_key) and the segments' counts. The columns then read one key
  // per row instead of the outcome, the label and the code. Without branches on the values: the
  // decisions and labels of a model's rows follow no pattern a branch could guess.
  Scratch<std::int32_t> keys(std::max<std::size_t>(n, 1));
  bool bad = false;
  std::vector<std::int64_t> per_slot(nseg + 1, 0);
  auto pass = [&](auto rows_of) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t s = segment_of(codes, i, nseg, bad);
      const auto [num, den] = rows_of(i);
      const std::int32_t key = row_key(s, (s >= 0) & den, num);
      keys[i] = key;
      ++per_slot[std::size_t(key >> 1)];
    }
  };
  if (kind == RatioKind::adverse_impact) {
    pass([&](std::size_t i) { return std::pair<bool, bool>(outcome[i] == favorable, true); });
  } else if (kind == RatioKind::precision) {
    pass([&](std::size_t i) {
      const bool decided = outcome[i] == 1.0;
      return std::pair<bool, bool>(decided & positive[i], decided);
    });
  } else {
    pass([&](std::size_t i) { return std::pair<bool, bool>((outcome[i] == 1.0) & positive[i], positive[i]); });
  }
  if (bad) return false;
  for (std::size_t s = 0; s < nseg; ++s) counts[s] = per_slot[s + 1];
  // Per column and segment: the total over the numerator rows, then over the denominator rows.
  std::vector<double> totals;
  sum_columns(keys.get(), nseg, columns, ncolumns, true, totals,
              [](std::int32_t key, std::size_t, double w, Kahan *acc) {
                Kahan *a = acc + ((key >> 1) - 1) * 2;
                if (key & 1) a[0].add(w);
                a[1].add(w);
              });
  pair_sums(totals, nseg, pairs, npairs, sums);
  return true;
}

bool smd_moments(View<double> outcome, const std::int64_t *codes, std::size_t nseg, const GroupColumn *columns,
                 std::size_t ncolumns, const GroupPair *pairs, std::size_t npairs, double *sums, double *spread,
                 std::int64_t *counts) {
  const std::size_t n = outcome.size;
  // First pass: each row's key (row_key) and the segments' counts and spreads: Welford's
  // running mean and sum of squared deviations, as pandas' grouped variance accumulates them; a NaN
  // outcome is left out of the spread, not of the count.
  Scratch<std::int32_t> keys(std::max<std::size_t>(n, 1));
  bool bad = false;
  std::vector<double> mean(nseg, 0.0), ssq(nseg, 0.0);
  std::vector<std::int64_t> seen(nseg, 0);
  for (std::size_t s = 0; s < nseg; ++s) counts[s] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = segment_of(codes, i, nseg, bad);
    keys[i] = row_key(s, s >= 0, false);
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
  // Never counted: the outcome of every member is summed with compensation.
  sum_columns(keys.get(), nseg, columns, ncolumns, false, totals,
              [&](std::int32_t key, std::size_t i, double w, Kahan *acc) {
                Kahan *a = acc + ((key >> 1) - 1) * 2;
                a[0].add(w);
                a[1].add(outcome[i] * w);
              });
  pair_sums(totals, nseg, pairs, npairs, sums);
  return true;
}

}  // namespace quib::kernels
