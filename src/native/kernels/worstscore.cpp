#include <quib/kernels/common.hpp>
#include <quib/kernels/rowscore.hpp>
#include <quib/kernels/worstscore.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace quib::kernels {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kInfKey = 0x7FF0000000000000ULL;
constexpr std::uint64_t kNaNKey = 0x7FF8000000000000ULL;  // above the key of +inf
constexpr std::size_t kBlock = 256;

// Order-preserving key of a residual: a non-negative double's bit pattern sorts as its value.
inline std::uint64_t residual_key(double y, double p) {
  double r = std::fabs(y - p);
  if (std::isnan(r)) return kNaNKey;
  std::uint64_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  return bits;
}

// Compensated (Neumaier) running sum: prefix sums over up to millions of rows stay as close to
// the scorer's pairwise sums as a single rounding. Infinities and NaN fall back to the plain sum.
struct Sum {
  double s = 0.0, c = 0.0, plain = 0.0;
  void add(double x) {
    plain += x;
    double t = s + x;
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  void merge(const Sum &o) {
    double p = plain + o.plain;
    add(o.s);
    add(o.c);
    plain = p;
  }
  double value() const { return std::isfinite(plain) ? s + c : plain; }
};

// Histogram cells of the keys: an order-preserving map of the finite keys onto equal spans of a
// range read from a sample of the rows (keys outside it share the edge cells), then one cell
// for +inf and one for NaN. Fewer cells for fewer rows keep the histogram in cache.
struct Cells {
  std::size_t count = 0;
  std::uint64_t low = 0, span = 0;
  int shift = 0;

  Cells(const double *y, const double *pred, std::size_t n) {
    count = std::size_t(1) << 10;
    while (count < (std::size_t(1) << 16) && count * 8 < n) count <<= 1;
    std::uint64_t lo = kInfKey, hi = 0;
    const std::size_t step = std::max<std::size_t>(1, n / 4096);
    for (std::size_t i = 0; i < n; i += step) {
      const std::uint64_t k = residual_key(y[i], pred[i]);
      if (k < kInfKey) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
      }
    }
    if (lo > hi) return;
    low = lo;
    span = count - 3;
    while (((hi - lo) >> shift) > span) ++shift;
  }
  std::size_t operator()(std::uint64_t key) const {
    if (key >= kInfKey) return key == kInfKey ? count - 2 : count - 1;
    const std::uint64_t offset = key > low ? (key - low) >> shift : 0;
    return static_cast<std::size_t>(std::min(offset, span));
  }
};

struct Candidate {
  std::uint64_t key;
  std::size_t row;
};

// Worse first: the larger residual, then the later row.
inline bool worse(const Candidate &a, const Candidate &b) {
  return a.key > b.key || (a.key == b.key && a.row > b.row);
}

// Ranks the rows worst first and calls visit(row, bucket) for every row inside the largest
// prefix, bucket being the number of cuts at or below the row's rank: the row belongs to the
// prefix of cuts[j] exactly when bucket <= j. cuts holds ascending distinct sizes in 1..n.
// Rows are placed by a histogram of their keys; only the rows whose histogram cell
// holds a cut are ranked among themselves, by partial selection, so no full sort is needed.
template <class Visit>
void rank_rows(const double *y, const double *pred, std::size_t n, const std::vector<std::size_t> &cuts,
               Visit visit) {
  const auto n_cuts = static_cast<std::uint32_t>(cuts.size());
  if (n_cuts == 0) return;

  const Cells cell(y, pred, n);
  std::vector<std::uint32_t> hist(cell.count, 0);
  std::unique_ptr<std::uint16_t[]> cell_of(new std::uint16_t[n]);  // at most 2^16 cells
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = cell(residual_key(y[i], pred[i]));
    cell_of[i] = static_cast<std::uint16_t>(c);
    ++hist[c];
  }

  // A cell without a cut maps to one bucket (table >= 0); a cell holding cuts to a slot whose
  // rows are ranked below (table = -(slot + 1)). Empty cells are never looked up.
  struct Slot {
    std::size_t lo;  // rank of the cell's first row
    std::uint32_t first, last;  // the cuts that fall in the cell: [first, last)
    std::vector<Candidate> rows;
  };
  std::unique_ptr<std::int32_t[]> table(new std::int32_t[cell.count]);
  std::vector<Slot> slots;
  std::size_t above = 0;
  std::uint32_t p = 0;
  for (std::size_t d = cell.count; d-- > 0;) {
    if (hist[d] == 0) continue;
    const std::size_t lo = above, hi = above + hist[d];
    while (p < n_cuts && cuts[p] <= lo) ++p;
    std::uint32_t q = p;
    while (q < n_cuts && cuts[q] <= hi) ++q;
    if (q > p) {
      slots.push_back(Slot{lo, p, q, {}});
      slots.back().rows.reserve(hist[d]);
      table[d] = -static_cast<std::int32_t>(slots.size());
    } else {
      table[d] = static_cast<std::int32_t>(p);
    }
    above = hi;
  }

  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t t = table[cell_of[i]];
    if (t >= 0) {
      if (static_cast<std::uint32_t>(t) < n_cuts) visit(i, static_cast<std::uint32_t>(t));
    } else {
      slots[static_cast<std::size_t>(-t - 1)].rows.push_back(Candidate{residual_key(y[i], pred[i]), i});
    }
  }

  for (Slot &slot : slots) {
    std::vector<Candidate> &rows = slot.rows;  // ascending row order
    bool one_key = std::all_of(rows.begin(), rows.end(), [&](const Candidate &c) { return c.key == rows[0].key; });
    // Equal residuals (class labels as predictions) are ranked by row alone: latest first.
    if (one_key) std::reverse(rows.begin(), rows.end());
    std::size_t start = 0;
    for (std::uint32_t j = slot.first; j < slot.last; ++j) {
      const std::size_t end = cuts[j] - slot.lo;
      if (!one_key) std::nth_element(rows.begin() + start, rows.begin() + end, rows.end(), worse);
      for (std::size_t pos = start; pos < end; ++pos) visit(rows[pos].row, j);
      start = end;
    }
    if (slot.last < n_cuts) {
      for (std::size_t pos = start; pos < rows.size(); ++pos) visit(rows[pos].row, slot.last);
    }
  }
}

// The bucket of every row (cuts.size() for rows outside every prefix), for the metrics that
// walk the rows more than once.
std::vector<std::uint32_t> row_buckets(const double *y, const double *pred, std::size_t n,
                                       const std::vector<std::size_t> &cuts) {
  std::vector<std::uint32_t> bucket(n, static_cast<std::uint32_t>(cuts.size()));
  rank_rows(y, pred, n, cuts, [&](std::size_t i, std::uint32_t b) { bucket[i] = b; });
  return bucket;
}

inline double weight_of(const double *w, std::size_t i) { return w ? w[i] : 1.0; }

// The magnitudes of the rows of every prefix (see Magnitudes): of its own rows and those of the
// prefixes before it.
std::vector<Magnitudes> prefix_magnitudes(const double *y, const double *pred, const std::vector<std::uint32_t> &bucket,
                                          std::size_t n_cuts) {
  std::vector<Magnitudes> m(n_cuts);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i] < n_cuts) m[bucket[i]].add(y[i], pred[i]);
  }
  for (std::size_t j = 1; j < n_cuts; ++j) m[j].merge(m[j - 1]);
  return m;
}

// The infinite means of `out` whose rows are finite (errors whose squares or sum pass the largest
// float) taken again in units of each prefix's largest magnitude and brought back, as the scorer
// takes them: infinite only where the mean itself lies beyond the floats.
template <class Value>
void rescale_overflow(Value value, int power, const double *y, const double *pred, const double *w,
                      const std::vector<std::uint32_t> &bucket, const std::vector<std::size_t> &cuts,
                      std::vector<double> &out) {
  const std::size_t n_cuts = cuts.size();
  const std::vector<Magnitudes> magnitudes = prefix_magnitudes(y, pred, bucket, n_cuts);
  std::vector<char> again(n_cuts);
  for (std::size_t j = 0; j < n_cuts; ++j) again[j] = std::isinf(out[j]) && magnitudes[j].finite();
  std::vector<Sum> sv(n_cuts), sw(n_cuts);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
      if (!again[j]) continue;
      const double u = magnitudes[j].largest(), v = value(y[i] / u, pred[i] / u);
      sv[j].add(w ? v * w[i] : v);
      sw[j].add(weight_of(w, i));
    }
  }
  for (std::size_t j = 0; j < n_cuts; ++j) {
    if (!again[j]) continue;
    double mean = sv[j].value() / (w ? sw[j].value() : static_cast<double>(cuts[j]));
    for (int k = 0; k < power; ++k) mean *= magnitudes[j].largest();
    out[j] = mean;
  }
}

// Weighted mean of a per-row value over every prefix. The values grow as the `power` of the unit
// of y and pred (2 for squared errors; 0 where no unit changes them).
template <class Value>
std::vector<double> additive(Value value, int power, const double *y, const double *pred, const double *w,
                             std::size_t n, const std::vector<std::size_t> &cuts, std::vector<char> &overflowed) {
  const std::size_t n_cuts = cuts.size();
  // Plain sums over blocks of rows, gathered into compensated sums: as close to the scorer's
  // pairwise sums, at the cost of a plain sum per row.
  std::vector<Sum> sv(n_cuts), sw(n_cuts);
  std::vector<double> pv(n_cuts, 0.0), pw(n_cuts, 0.0);
  std::size_t in_block = 0;
  const auto flush = [&] {
    for (std::size_t j = 0; j < n_cuts; ++j) {
      sv[j].add(pv[j]);
      sw[j].add(pw[j]);
      pv[j] = pw[j] = 0.0;
    }
    in_block = 0;
  };
  rank_rows(y, pred, n, cuts, [&](std::size_t i, std::uint32_t b) {
    const double v = value(y[i], pred[i]);
    if (w) {
      pv[b] += v * w[i];
      pw[b] += w[i];
    } else {
      pv[b] += v;
    }
    if (++in_block == kBlock) flush();
  });
  flush();
  std::vector<double> out(n_cuts);
  Sum s, total;
  for (std::size_t j = 0; j < n_cuts; ++j) {
    s.merge(sv[j]);
    total.merge(sw[j]);
    if (!w) {
      out[j] = s.value() / static_cast<double>(cuts[j]);
    } else {
      const double t = total.value();
      out[j] = t == 0.0 ? kNaN : s.value() / t;
      overflowed[j] = !std::isfinite(t) || !std::isfinite(out[j]);
    }
  }
  if (power > 0 && std::any_of(out.begin(), out.end(), [](double v) { return std::isinf(v); })) {
    rescale_overflow(value, power, y, pred, w, row_buckets(y, pred, n, cuts), cuts, out);
  }
  return out;
}

// Whether every prefix certainly reads its rows as they are (R2's unit 1): no NaN, no magnitude
// beyond kSquareSafe, a residual of at least 4 / kSquareSafe, the worst row's, which every
// prefix holds and whose larger magnitude is at least half of it (with room for its rounding),
// and no target of 0 < |y| < kSpreadSafeTarget, so that no prefix's targets spread over less
// than 1 / kSquareSafe but more than nothing. One pass with nothing but the extremes in it, so
// that the rows go side by side through the vector registers.
QUIB_VECTOR_LOOPS bool one_unit_for_all(const double *y, const double *pred, std::size_t n) {
  double largest = 0.0, residual = 0.0;
  bool nan = false, tiny = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(y[i]), b = std::fabs(pred[i]), d = std::fabs(y[i] - pred[i]);
    largest = largest < a ? a : largest;
    largest = largest < b ? b : largest;
    residual = residual < d ? d : residual;
    nan |= (a != a) | (b != b);
    tiny |= (a > 0.0) & (a < kSpreadSafeTarget);
  }
  return !nan && !tiny && largest <= kSquareSafe && residual >= 4.0 / kSquareSafe;
}

// The weighted squared deviations of each prefix's targets about its `mean`, read in its `unit`
// where `scaled` (as they are otherwise).
std::vector<double> spreads_about(const double *y, const double *w, const std::vector<std::uint32_t> &bucket,
                                  const std::vector<double> &unit, bool scaled, const std::vector<double> &mean) {
  const std::size_t n_cuts = mean.size();
  std::vector<Sum> den(n_cuts);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    const double wi = weight_of(w, i);
    if (!scaled) {
      for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
        const double d = y[i] - mean[j];
        den[j].add(wi * (d * d));
      }
    } else {
      for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
        const double d = y[i] / unit[j] - mean[j];
        den[j].add(wi * (d * d));
      }
    }
  }
  std::vector<double> out(n_cuts);
  for (std::size_t j = 0; j < n_cuts; ++j) out[j] = den[j].value();
  return out;
}

std::vector<double> r2(const double *y, const double *pred, const double *w, const std::vector<std::uint32_t> &bucket,
                       const std::vector<std::size_t> &cuts, std::vector<char> &overflowed) {
  const std::size_t n_cuts = cuts.size();
  std::vector<Sum> sw(n_cuts), sy(n_cuts), sr(n_cuts);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    const std::uint32_t b = bucket[i];
    if (b >= n_cuts) continue;
    const double wi = weight_of(w, i), d = y[i] - pred[i];
    sw[b].add(wi);
    sy[b].add(wi * y[i]);
    sr[b].add(wi * (d * d));
  }
  // Each prefix read in its own unit, as the scorer reads its rows.
  std::vector<double> unit(n_cuts, 1.0);
  bool scaled = false;
  if (!one_unit_for_all(y, pred, bucket.size())) {
    const std::vector<Magnitudes> magnitudes = prefix_magnitudes(y, pred, bucket, n_cuts);
    for (std::size_t j = 0; j < n_cuts; ++j) {
      unit[j] = r2_unit(magnitudes[j]);
      scaled |= unit[j] != 1.0;
    }
  }
  std::vector<double> total(n_cuts), mean(n_cuts), num(n_cuts);
  if (!scaled) {
    // One unit for all: the buckets' sums gathered prefix after prefix.
    Sum cw, cy, cr;
    for (std::size_t j = 0; j < n_cuts; ++j) {
      cw.merge(sw[j]);
      cy.merge(sy[j]);
      cr.merge(sr[j]);
      total[j] = cw.value();
      mean[j] = cy.value() / total[j];
      num[j] = cr.value();
    }
  } else {
    // Units that differ between prefixes: each prefix sums its rows in its own.
    std::vector<Sum> pw(n_cuts), py(n_cuts), pr(n_cuts);
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      const double wi = weight_of(w, i);
      for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
        const double a = y[i] / unit[j], d = a - pred[i] / unit[j];
        pw[j].add(wi);
        py[j].add(wi * a);
        pr[j].add(wi * (d * d));
      }
    }
    for (std::size_t j = 0; j < n_cuts; ++j) {
      total[j] = pw[j].value();
      mean[j] = py[j].value() / total[j];
      num[j] = pr[j].value();
    }
  }
  // The spread about each prefix's own mean: a second pass, as the scorer computes it; where it
  // lies within the rounding of the mean, that rounding taken out of it (see within_mean_rounding).
  std::vector<double> spread = spreads_about(y, w, bucket, unit, scaled, mean);
  std::vector<char> again(n_cuts);
  bool any_again = false;
  for (std::size_t j = 0; j < n_cuts; ++j) {
    again[j] = cuts[j] >= 2 && within_mean_rounding(spread[j], total[j], mean[j]);
    any_again |= again[j] != 0;
  }
  if (any_again) {
    std::vector<Sum> off(n_cuts);
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
        if (again[j]) off[j].add(weight_of(w, i) * (y[i] / unit[j] - mean[j]));
      }
    }
    for (std::size_t j = 0; j < n_cuts; ++j) {
      const double offset = off[j].value();
      if (again[j]) spread[j] = std::max(spread[j] - offset * (offset / total[j]), 0.0);
    }
  }
  std::vector<double> out(n_cuts);
  for (std::size_t j = 0; j < n_cuts; ++j) {
    const double dj = spread[j];
    overflowed[j] = !std::isfinite(num[j]) || !std::isfinite(dj) || !std::isfinite(total[j]);
    if (cuts[j] < 2 || total[j] == 0.0) {
      out[j] = kNaN;
    } else if (dj == 0.0) {
      out[j] = num[j] == 0.0 ? 1.0 : 0.0;
    } else {
      out[j] = 1.0 - num[j] / dj;
    }
  }
  return out;
}

std::vector<double> f1(const double *y, const double *pred, const double *w, const std::vector<std::uint32_t> &bucket,
                       const std::vector<std::size_t> &cuts) {
  const std::size_t n_cuts = cuts.size();
  std::vector<Sum> tp(n_cuts), fp(n_cuts), fn(n_cuts);
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    const std::uint32_t b = bucket[i];
    if (b >= n_cuts) continue;
    const double wi = weight_of(w, i);
    const bool truth = y[i] == 1.0, said = pred[i] == 1.0;
    if (truth && said) tp[b].add(wi);
    if (!truth && said) fp[b].add(wi);
    if (truth && !said) fn[b].add(wi);
  }
  std::vector<double> out(n_cuts);
  Sum ctp, cfp, cfn;
  for (std::size_t j = 0; j < n_cuts; ++j) {
    ctp.merge(tp[j]);
    cfp.merge(fp[j]);
    cfn.merge(fn[j]);
    const double t = ctp.value(), den = 2 * t + cfp.value() + cfn.value();
    out[j] = den == 0.0 ? kNaN : 2 * t / den;
  }
  return out;
}

bool auc_supported(const double *y, const double *pred, const double *w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((y[i] != 0.0 && y[i] != 1.0) || !std::isfinite(pred[i])) return false;
    if (w && !(std::isfinite(w[i]) && w[i] >= 0.0)) return false;
  }
  return true;
}

// Area under the weighted ROC curve of every prefix: one walk down the scores, closing a
// trapezoid at each distinct score.
std::vector<double> auc(const double *y, const double *pred, const double *w, const std::vector<std::uint32_t> &bucket,
                        const std::vector<std::size_t> &cuts) {
  const std::size_t n_cuts = cuts.size();
  std::vector<std::pair<double, std::size_t>> rows;  // (score, row), highest score first
  rows.reserve(bucket.size());
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i] < n_cuts) rows.emplace_back(pred[i], i);
  }
  std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

  std::vector<double> tp(n_cuts, 0.0), fp(n_cuts, 0.0), tp0(n_cuts, 0.0), fp0(n_cuts, 0.0);
  std::vector<std::size_t> pos(n_cuts, 0), neg(n_cuts, 0);
  std::vector<Sum> area(n_cuts);
  for (std::size_t g = 0; g < rows.size();) {
    std::size_t e = g;
    while (e < rows.size() && rows[e].first == rows[g].first) {
      const std::size_t i = rows[e++].second;
      const double wi = weight_of(w, i);
      const bool positive = y[i] == 1.0;
      for (std::size_t j = bucket[i]; j < n_cuts; ++j) {
        if (positive) {
          tp[j] += wi;
          ++pos[j];
        } else {
          fp[j] += wi;
          ++neg[j];
        }
      }
    }
    for (std::size_t j = 0; j < n_cuts; ++j) {
      area[j].add((fp[j] - fp0[j]) * (tp[j] + tp0[j]));
      tp0[j] = tp[j];
      fp0[j] = fp[j];
    }
    g = e;
  }
  std::vector<double> out(n_cuts);
  for (std::size_t j = 0; j < n_cuts; ++j) {
    if (pos[j] == 0 || neg[j] == 0 || !(tp[j] > 0.0) || !(fp[j] > 0.0)) {
      out[j] = kNaN;
    } else {
      out[j] = area[j].value() / (tp[j] * fp[j]) / 2.0;
    }
  }
  return out;
}

// The metric on every prefix (cuts as in worst_scores); `overflowed` marks the prefixes whose
// weighted sums passed the largest float.
std::vector<double> prefix_scores(WorstMetric metric, const double *y, const double *pred, const double *w,
                                  std::size_t n, const std::vector<std::size_t> &cuts, double eps,
                                  std::vector<char> &overflowed) {
  switch (metric) {
    case WorstMetric::MSE:
    case WorstMetric::Brier:
      return additive([](double a, double b) { return (a - b) * (a - b); }, 2, y, pred, w, n, cuts, overflowed);
    case WorstMetric::MAE:
      return additive([](double a, double b) { return std::fabs(a - b); }, 1, y, pred, w, n, cuts, overflowed);
    case WorstMetric::ACC:
      return additive([](double a, double b) { return a == b ? 1.0 : 0.0; }, 0, y, pred, w, n, cuts, overflowed);
    case WorstMetric::LogLoss:
      return additive(
          [eps](double a, double b) {
            const double q = std::isnan(b) ? b : std::min(std::max(b, eps), 1.0 - eps);
            return -(a * std::log(q) + (1.0 - a) * std::log(1.0 - q));
          },
          0, y, pred, w, n, cuts, overflowed);
    case WorstMetric::R2:
      return r2(y, pred, w, row_buckets(y, pred, n, cuts), cuts, overflowed);
    case WorstMetric::AUC:
      return auc(y, pred, w, row_buckets(y, pred, n, cuts), cuts);
    case WorstMetric::F1:
      return f1(y, pred, w, row_buckets(y, pred, n, cuts), cuts);
  }
  return {};
}

// The weights in units of their largest (see worst_scores), or empty where they are read as they
// are: below 1 always, beyond 1 where `beyond_one`. The unit is the power of two at or below the
// largest weight, which changes no digit of the weights, their products or their sums where those
// lie among the normal numbers.
std::vector<double> weight_units(const double *w, std::size_t n, bool beyond_one) {
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(w[i])) return {};
    largest = std::max(largest, w[i]);
  }
  if (!(largest > 0.0 && largest < 1.0) && !(beyond_one && largest >= 2.0)) return {};
  int exponent = 0;
  std::frexp(largest, &exponent);
  const double unit = std::ldexp(1.0, exponent - 1);
  std::vector<double> out(w, w + n);
  for (double &v : out) v /= unit;
  return out;
}

}  // namespace

bool worst_scores(WorstMetric metric, const double *y, const double *pred, const double *w, std::size_t n,
                  const std::int64_t *sizes, std::size_t k, double eps, double *out) {
  if (metric == WorstMetric::AUC && !auc_supported(y, pred, w, n)) return false;

  std::vector<std::size_t> clamped(k), cuts;
  for (std::size_t j = 0; j < k; ++j) {
    clamped[j] = sizes[j] <= 0 ? 0 : std::min(static_cast<std::size_t>(sizes[j]), n);
    if (clamped[j] > 0) cuts.push_back(clamped[j]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // Weights read as the scorer reads them: in units of their largest near the smallest float, and
  // beyond 1 for AUC and F1, ratios of weight sums (and AUC of their products), and for the other
  // metrics on the prefixes whose sums passed the largest float in the weights' own units.
  const bool ratio = metric == WorstMetric::AUC || metric == WorstMetric::F1;
  std::vector<double> units = w ? weight_units(w, n, ratio) : std::vector<double>();
  if (!units.empty()) w = units.data();
  std::vector<char> overflowed(cuts.size(), 0);
  std::vector<double> at = prefix_scores(metric, y, pred, w, n, cuts, eps, overflowed);
  if (w && std::find(overflowed.begin(), overflowed.end(), 1) != overflowed.end()) {
    const std::vector<double> large = weight_units(w, n, true);
    if (!large.empty()) {
      std::vector<char> again(cuts.size(), 0);
      const std::vector<double> redone = prefix_scores(metric, y, pred, large.data(), n, cuts, eps, again);
      for (std::size_t j = 0; j < cuts.size(); ++j) {
        if (overflowed[j]) at[j] = redone[j];
      }
    }
  }
  for (std::size_t j = 0; j < k; ++j) {
    if (clamped[j] == 0) {
      out[j] = kNaN;
    } else {
      out[j] = at[std::lower_bound(cuts.begin(), cuts.end(), clamped[j]) - cuts.begin()];
    }
  }
  return true;
}

}  // namespace quib::kernels
