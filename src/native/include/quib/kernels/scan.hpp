// Row scans that the binning, box membership and AUC kernels share: numpy's pairwise summation
// order, the interval test of a bin or box, and extremes over the rows a predicate keeps.
#pragma once

#include <quib/kernels/common.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace quib::kernels::scan {

// numpy's pairwise summation (blocks of eight partial sums up to 128 values, halves above),
// over a(i) for i in [0, n): the same additions in the same order as np.add.reduce.
template <class At>
inline double pairwise_inner(const At &a, std::size_t begin, std::size_t n) {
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

// Several of pairwise_inner's sums in one pass over the rows: at(i) gives the K terms of row i
// (a std::array), for i in [0, n), and each sum takes the same additions in the same order as
// pairwise_inner would (so the same bits), for quantities of each row that would otherwise take a
// pass each.
template <std::size_t K, class At>
inline std::array<double, K> pairwise_sums(const At &at, std::size_t begin, std::size_t n) {
  std::array<double, K> res{};
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::array<double, K> v = at(begin + i);
      for (std::size_t k = 0; k < K; ++k) res[k] += v[k];
    }
    return res;
  }
  if (n <= 128) {
    std::array<double, K> r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = at(begin + j);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (std::size_t j = 0; j < 8; ++j) {
        const std::array<double, K> v = at(begin + i + j);
        for (std::size_t k = 0; k < K; ++k) r[j][k] += v[k];
      }
    }
    for (std::size_t k = 0; k < K; ++k) {
      res[k] = ((r[0][k] + r[1][k]) + (r[2][k] + r[3][k])) + ((r[4][k] + r[5][k]) + (r[6][k] + r[7][k]));
    }
    for (; i < n; ++i) {
      const std::array<double, K> v = at(begin + i);
      for (std::size_t k = 0; k < K; ++k) res[k] += v[k];
    }
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  const std::array<double, K> lo = pairwise_sums<K>(at, begin, n2), hi = pairwise_sums<K>(at, begin + n2, n - n2);
  for (std::size_t k = 0; k < K; ++k) res[k] = lo[k] + hi[k];
  return res;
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
inline Extremes extremes(View<double> x, Keep &&keep) {
  const Split split = pass_split(x.size);
  std::vector<Extremes> part(split.chunks);
  for_chunks(x.size, split, [&](unsigned w, std::size_t b, std::size_t e) {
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
inline double nan_max(View<double> x, Keep &&keep) {
  const Extremes e = extremes(x, keep);
  return (!e.any || e.nan) ? std::numeric_limits<double>::quiet_NaN() : e.hi;
}

}  // namespace quib::kernels::scan
