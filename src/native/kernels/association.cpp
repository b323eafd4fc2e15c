// The association matrix of a mixed-type table.
#include <quib/kernels/association.hpp>
#include <quib/kernels/common.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quib::kernels {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A dense joint table per pair of categorical columns up to this many cells; beyond, the pairs
// of codes are sorted and counted by runs (ID-like columns would ask for n * n cells).
constexpr std::size_t kMaxDenseCells = std::size_t(1) << 20;

// A numerical column prepared once: its finite rows in ascending order of value (which of them
// tie with the next), the average rank of each finite row among them, and which rows are finite.
// Positions are 32-bit: the boundary refuses longer columns.
struct RankedColumn {
  std::vector<std::uint32_t> order;
  std::vector<std::uint8_t> ties_next;  // order[k] and order[k + 1] hold equal values
  std::vector<double> ranks;            // by row; meaningful at finite rows
  std::vector<std::uint8_t> finite;     // by row
  double mean = 0;                      // of the finite values
  bool complete = false;
};

// A finite double as an unsigned key of the same order (-0 and +0 as one key, since they are
// equal), so that rows sort by a radix sort: a few passes over the rows instead of n log n
// comparisons.
inline std::uint64_t order_key(double v) {
  if (v == 0) v = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
}

struct Keyed {
  std::uint64_t key;
  std::uint32_t row;
};

// Stable LSD radix sort by key, 11 bits a pass; a pass where every key has the same digit is
// skipped.
void radix_sort(std::vector<Keyed> &items, std::vector<Keyed> &buffer) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t(1) << kBits;
  buffer.resize(items.size());
  std::vector<std::size_t> count(kBuckets);
  for (int shift = 0; shift < 64; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (const Keyed &k : items) ++count[(k.key >> shift) & (kBuckets - 1)];
    if (std::find(count.begin(), count.end(), items.size()) != count.end()) continue;
    std::size_t at = 0;
    for (std::size_t &c : count) {
      const std::size_t here = c;
      c = at;
      at += here;
    }
    for (const Keyed &k : items) buffer[count[(k.key >> shift) & (kBuckets - 1)]++] = k;
    items.swap(buffer);
  }
}

void prepare(RankedColumn &col, const double *values, std::size_t n) {
  col.finite.resize(n);
  std::vector<Keyed> keyed, buffer;
  keyed.reserve(n);
  double sum = 0;
  for (std::size_t r = 0; r < n; ++r) {
    col.finite[r] = std::isfinite(values[r]);
    if (col.finite[r]) {
      keyed.push_back({order_key(values[r]), std::uint32_t(r)});
      sum += values[r];
    }
  }
  radix_sort(keyed, buffer);
  const std::size_t m = keyed.size();
  col.mean = m > 0 ? sum / double(m) : 0.0;
  col.complete = m == n;
  col.order.resize(m);
  col.ties_next.assign(m, 0);
  col.ranks.assign(n, 0.0);
  for (std::size_t i = 0; i < m;) {
    std::size_t j = i + 1;
    while (j < m && keyed[j].key == keyed[i].key) ++j;
    const double rank = 0.5 * double(i + 1 + j);  // mean of the ranks i + 1 .. j
    for (std::size_t k = i; k < j; ++k) {
      col.order[k] = keyed[k].row;
      col.ties_next[k] = k + 1 < j;
      col.ranks[keyed[k].row] = rank;
    }
    i = j;
  }
}

// The average ranks of `col` among its finite rows where `keep` is set too, written at those rows.
void ranks_within(const RankedColumn &col, const std::uint8_t *keep, double *ranks) {
  std::size_t rank = 0;
  const std::size_t m = col.order.size();
  for (std::size_t i = 0; i < m;) {
    // One group of equal values; only its kept rows take ranks.
    std::size_t j = i, kept = 0;
    do {
      kept += keep[col.order[j]];
    } while (col.ties_next[j++]);
    const double average = double(rank) + 0.5 * double(kept + 1);
    for (std::size_t k = i; k < j; ++k) {
      if (keep[col.order[k]]) ranks[col.order[k]] = average;
    }
    rank += kept;
    i = j;
  }
}

struct Scratch {
  std::vector<double> rx, ry, sums;
  std::vector<std::int64_t> counts, cx, cy, joint;
  std::vector<std::int64_t> keys;
};

double pearson_over(const double *rx, const double *ry, const std::uint8_t *fx, const std::uint8_t *fy,
                    std::size_t n) {
  std::size_t nobs = 0;
  for (std::size_t r = 0; r < n; ++r) nobs += fx[r] & fy[r];
  if (nobs == 0) return kNaN;
  const double mean = 0.5 * double(nobs + 1);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!(fx[r] & fy[r])) continue;
    const double vx = rx[r] - mean, vy = ry[r] - mean;
    sxy += vx * vy;
    sxx += vx * vx;
    syy += vy * vy;
  }
  const double divisor = std::sqrt(sxx * syy);
  return divisor != 0 ? sxy / divisor : kNaN;
}

// Spearman's correlation of a pair with a missing value in either column: the ranks are taken
// anew among the rows where both are finite. A column without missing values keeps its own ranks
// against one whose missing rows are all it lacks.
double spearman_with_missing(const RankedColumn &a, const RankedColumn &b, std::size_t n, Scratch &s) {
  const double *rx = a.ranks.data(), *ry = b.ranks.data();
  if (&a != &b) {
    if (!b.complete) {
      s.rx.resize(n);
      ranks_within(a, b.finite.data(), s.rx.data());
      rx = s.rx.data();
    }
    if (!a.complete) {
      s.ry.resize(n);
      ranks_within(b, a.finite.data(), s.ry.data());
      ry = s.ry.data();
    }
  }
  return pearson_over(rx, ry, a.finite.data(), b.finite.data(), n);
}

// Spearman's correlation of every pair of columns without missing values, in one blocked pass:
// each block of rows is read once for all the pairs. Blocks are summed in order, so the result
// does not depend on the threads.
void spearman_complete(const std::vector<const RankedColumn *> &cols, std::size_t n, std::vector<double> &out) {
  const std::size_t c = cols.size(), pairs = c * (c + 1) / 2;
  out.assign(pairs, kNaN);
  if (c == 0 || n == 0) return;
  constexpr std::size_t kBlock = 2048;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> partial(blocks * pairs, 0.0);
  const double mean = 0.5 * double(n + 1);
  std::atomic<std::size_t> next{0};
  const unsigned workers = n >= 4096 ? worker_count(blocks, 1) : 1u;
  run_workers(workers, [&](unsigned) {
    std::vector<double> centred(c * kBlock);
    for (std::size_t bl = next++; bl < blocks; bl = next++) {
      const std::size_t begin = bl * kBlock, len = std::min(n, begin + kBlock) - begin;
      for (std::size_t i = 0; i < c; ++i) {
        const double *r = cols[i]->ranks.data() + begin;
        for (std::size_t k = 0; k < len; ++k) centred[i * kBlock + k] = r[k] - mean;
      }
      double *sums = partial.data() + bl * pairs;
      std::size_t at = 0;
      for (std::size_t i = 0; i < c; ++i) {
        const double *x = centred.data() + i * kBlock;
        for (std::size_t j = i; j < c; ++j, ++at) {
          const double *y = centred.data() + j * kBlock;
          // Four running sums in a fixed order: the products need not wait on one another.
          double lane[4] = {0, 0, 0, 0};
          std::size_t k = 0;
          for (; k + 4 <= len; k += 4) {
            lane[0] += x[k] * y[k];
            lane[1] += x[k + 1] * y[k + 1];
            lane[2] += x[k + 2] * y[k + 2];
            lane[3] += x[k + 3] * y[k + 3];
          }
          for (; k < len; ++k) lane[0] += x[k] * y[k];
          sums[at] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
        }
      }
    }
  });
  std::vector<double> total(pairs, 0.0);
  for (std::size_t bl = 0; bl < blocks; ++bl) {
    for (std::size_t k = 0; k < pairs; ++k) total[k] += partial[bl * pairs + k];
  }
  std::vector<std::size_t> diagonal(c);
  for (std::size_t i = 0, at = 0; i < c; at += c - i, ++i) diagonal[i] = at;
  for (std::size_t i = 0, at = 0; i < c; ++i) {
    for (std::size_t j = i; j < c; ++j, ++at) {
      const double divisor = std::sqrt(total[diagonal[i]] * total[diagonal[j]]);
      out[at] = divisor != 0 ? total[at] / divisor : kNaN;
    }
  }
}

double entropy(const std::int64_t *counts, std::size_t k, double n) {
  double h = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (counts[i] > 0) {
      const double p = double(counts[i]) / n;
      h -= p * std::log(p);
    }
  }
  return h;
}

double uncertainty(const std::int64_t *x, std::size_t kx, const std::int64_t *y, std::size_t ky, std::size_t n,
                   Scratch &s) {
  s.cx.assign(kx, 0);
  s.cy.assign(ky, 0);
  std::size_t nobs = 0;
  const bool dense = kx * ky <= kMaxDenseCells;
  if (dense) {
    s.joint.assign(kx * ky, 0);
  } else {
    s.keys.clear();
  }
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t a = x[r], b = y[r];
    if ((a | b) < 0) continue;
    ++nobs;
    ++s.cx[std::size_t(a)];
    ++s.cy[std::size_t(b)];
    if (dense) {
      ++s.joint[std::size_t(a) * ky + std::size_t(b)];
    } else {
      s.keys.push_back(a * std::int64_t(ky) + b);
    }
  }
  if (nobs == 0) return kNaN;
  const double total = double(nobs);
  const double hx = entropy(s.cx.data(), kx, total), hy = entropy(s.cy.data(), ky, total);
  if (hx + hy == 0.0) return 1.0;
  double hxy;
  if (dense) {
    hxy = entropy(s.joint.data(), s.joint.size(), total);
  } else {
    std::sort(s.keys.begin(), s.keys.end());
    s.joint.clear();
    for (std::size_t i = 0; i < s.keys.size();) {
      std::size_t j = i + 1;
      while (j < s.keys.size() && s.keys[j] == s.keys[i]) ++j;
      s.joint.push_back(std::int64_t(j - i));
      i = j;
    }
    hxy = entropy(s.joint.data(), s.joint.size(), total);
  }
  const double u = 2.0 * (hx + hy - hxy) / (hx + hy);
  return std::min(1.0, std::max(0.0, u));
}

// One pass: per category the count and the sum of the numbers, and overall the sums of the
// numbers and of their squares, both taken from `shift` (a value near their mean, the column's
// own mean), which keeps the variance from cancelling away.
double correlation_ratio(const std::int64_t *codes, std::size_t k, const double *values, double shift, std::size_t n,
                         Scratch &s) {
  s.counts.assign(k, 0);
  s.sums.assign(k, 0.0);
  std::size_t nobs = 0;
  double sum = 0, squares = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t c = codes[r];
    const double v = values[r];
    if (c < 0 || std::isnan(v)) continue;
    ++nobs;
    const double d = v - shift;
    ++s.counts[std::size_t(c)];
    s.sums[std::size_t(c)] += d;
    sum += d;
    squares += d * d;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (nobs == 0 || !std::isfinite(lo) || !std::isfinite(hi)) return kNaN;
  if (lo == hi) return 0.0;  // nothing to explain
  const double centre = sum / double(nobs);
  const double total = squares - double(nobs) * centre * centre;
  if (!(total > 0.0)) return 0.0;
  double between = 0;
  for (std::size_t i = 0; i < k; ++i) {
    if (s.counts[i] == 0) continue;
    const double d = s.sums[i] / double(s.counts[i]) - centre;
    between += double(s.counts[i]) * d * d;
  }
  return std::min(1.0, std::sqrt(between / total));
}

// Runs job(i, scratch) for i < count, each on whichever thread takes it next.
template <class Job>
void for_items(std::size_t count, std::size_t rows, Job &&job) {
  // A pair costs a pass over the rows: threads pay off once the columns are long.
  const unsigned workers = rows >= 4096 ? worker_count(count, 1) : 1u;
  std::atomic<std::size_t> next{0};
  run_workers(workers, [&](unsigned) {
    Scratch scratch;
    for (std::size_t i = next++; i < count; i = next++) job(i, scratch);
  });
}

}  // namespace

void mixed_association(const MixedTable &t, double *out) {
  const std::size_t p = t.p, q = t.q, n = t.n, m = p + q;
  auto put = [&](std::size_t i, std::size_t j, double v) { out[i * m + j] = out[j * m + i] = v; };

  std::vector<RankedColumn> ranked(p);
  for_items(p, n, [&](std::size_t j, Scratch &) { prepare(ranked[j], t.num + j * n, n); });

  // The columns without missing values together, in one blocked pass.
  std::vector<std::size_t> complete;
  std::vector<const RankedColumn *> complete_cols;
  for (std::size_t j = 0; j < p; ++j) {
    if (ranked[j].complete) {
      complete.push_back(j);
      complete_cols.push_back(&ranked[j]);
    }
  }
  std::vector<double> blocked;
  spearman_complete(complete_cols, n, blocked);
  for (std::size_t a = 0, at = 0; a < complete.size(); ++a) {
    for (std::size_t b = a; b < complete.size(); ++b, ++at) put(complete[a], complete[b], blocked[at]);
  }

  // Every other pair once, the diagonal included: numerical pairs with a missing value,
  // categorical pairs, mixed pairs.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(p * (p + 1) / 2 + q * (q + 1) / 2 + p * q);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = i; j < p; ++j)
      if (!(ranked[i].complete && ranked[j].complete)) pairs.emplace_back(i, j);
  for (std::size_t i = p; i < m; ++i)
    for (std::size_t j = i; j < m; ++j) pairs.emplace_back(i, j);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = p; j < m; ++j) pairs.emplace_back(i, j);

  for_items(pairs.size(), n, [&](std::size_t k, Scratch &s) {
    const auto [i, j] = pairs[k];
    if (j < p) {
      put(i, j, spearman_with_missing(ranked[i], ranked[j], n, s));
      return;
    }
    const std::int64_t *cj = t.codes + (j - p) * n;
    const std::size_t kj = std::size_t(t.categories[j - p]);
    if (i < p) {
      put(i, j, correlation_ratio(cj, kj, t.num + i * n, ranked[i].mean, n, s));
    } else if (i == j) {
      bool any = false;
      for (std::size_t r = 0; r < n && !any; ++r) any = cj[r] >= 0;
      put(i, j, any ? 1.0 : kNaN);
    } else {
      const std::int64_t *ci = t.codes + (i - p) * n;
      put(i, j, uncertainty(ci, std::size_t(t.categories[i - p]), cj, kj, n, s));
    }
  });
}

}  // namespace quib::kernels
