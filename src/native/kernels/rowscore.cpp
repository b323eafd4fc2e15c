#include <quib/kernels/common.hpp>
#include <quib/kernels/rowscore.hpp>
#include <quib/kernels/scan.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace quib::kernels {

namespace {

// The scores of rows [b, e) of one kind, y and s read at rows[r] (at r without rows): loops with
// nothing but the score in them, so that the rows go side by side through the vector registers.
QUIB_VECTOR_LOOPS void scores_at(RowScore kind, const double *__restrict y, const double *__restrict s,
                                 const std::int64_t *__restrict rows, std::size_t b, std::size_t e,
                                 double *__restrict out) {
  if (rows == nullptr) {
    switch (kind) {
      case RowScore::squared_error:
        for (std::size_t r = b; r < e; ++r) {
          const double d = y[r] - s[r];
          out[r] = d * d;
        }
        return;
      case RowScore::absolute_error:
        for (std::size_t r = b; r < e; ++r) out[r] = std::fabs(y[r] - s[r]);
        return;
      case RowScore::match:
        for (std::size_t r = b; r < e; ++r) out[r] = y[r] == s[r] ? 1.0 : 0.0;
        return;
    }
  }
  switch (kind) {
    case RowScore::squared_error:
      for (std::size_t r = b; r < e; ++r) {
        const double d = y[rows[r]] - s[rows[r]];
        out[r] = d * d;
      }
      return;
    case RowScore::absolute_error:
      for (std::size_t r = b; r < e; ++r) out[r] = std::fabs(y[rows[r]] - s[rows[r]]);
      return;
    case RowScore::match:
      for (std::size_t r = b; r < e; ++r) out[r] = y[rows[r]] == s[rows[r]] ? 1.0 : 0.0;
      return;
  }
}

// p = clip(s, eps, 1 - eps) and q = 1 - p for the m rows s[rows[r]] (s[r] without rows), as
// np.clip computes it: a NaN fails both comparisons and stays NaN. No branch, so that the rows go
// side by side through the vector registers.
QUIB_VECTOR_LOOPS void clipped_at(const double *__restrict s, const std::int64_t *__restrict rows, std::size_t m,
                                  double eps, double *__restrict p, double *__restrict q) {
  const double lo = eps, hi = 1.0 - eps;
  // std::max(v, lo) is v < lo ? lo : v, and std::min(v, hi) is hi < v ? hi : v: NaN both times.
  if (rows == nullptr) {
    for (std::size_t r = 0; r < m; ++r) p[r] = std::min(std::max(s[r], lo), hi);
  } else {
    for (std::size_t r = 0; r < m; ++r) p[r] = std::min(std::max(s[rows[r]], lo), hi);
  }
  for (std::size_t r = 0; r < m; ++r) q[r] = 1.0 - p[r];
}

// out[r] = -(t * lp[r] + (1 - t) * lq[r]) with t = y[rows[r]] (y[r] without rows), each operation
// rounded on its own.
QUIB_VECTOR_LOOPS void losses_at(const double *__restrict y, const std::int64_t *__restrict rows, std::size_t m,
                                 const double *__restrict lp, const double *__restrict lq, double *__restrict out) {
  for (std::size_t r = 0; r < m; ++r) {
    const double t = rows == nullptr ? y[r] : y[rows[r]];
    const double first = t * lp[r], second = (1.0 - t) * lq[r];
    out[r] = -(first + second);
  }
}

}  // namespace

void row_scores(RowScore kind, const double *y, const double *s, const std::int64_t *idx, std::size_t count,
                double *out) {
  for_chunks(count, idx ? gather_split(count) : pass_split(count),
             [&](unsigned, std::size_t b, std::size_t e) { scores_at(kind, y, s, idx, b, e, out); });
}

void log_loss_rows(const double *y, const double *s, const std::int64_t *idx, std::size_t count, double eps,
                   const FloatLoop &log, double *out) {
  // Blocks small enough to stay in the first cache level between the three steps.
  constexpr std::size_t kBlock = 512;
  for_chunks(count, idx ? gather_split(count) : pass_split(count), [&](unsigned, std::size_t b, std::size_t e) {
    double p[kBlock], q[kBlock], lp[kBlock], lq[kBlock];
    const std::intptr_t steps[2] = {sizeof(double), sizeof(double)};
    auto take_log = [&](double *in, double *to, std::size_t m) {
      char *args[2] = {reinterpret_cast<char *>(in), reinterpret_cast<char *>(to)};
      const std::intptr_t n = std::intptr_t(m);
      log.loop(args, &n, steps, log.data);
    };
    for (std::size_t at = b; at < e; at += kBlock) {
      const std::size_t m = std::min(kBlock, e - at);
      const std::int64_t *rows = idx ? idx + at : nullptr;
      clipped_at(idx ? s : s + at, rows, m, eps, p, q);
      take_log(p, lp, m);
      take_log(q, lq, m);
      losses_at(idx ? y : y + at, rows, m, lp, lq, out + at);
    }
  });
}

namespace {

// The mean of err(a, b) over the rows' targets t(r) and scores p(r) read in `unit` (a = t / unit,
// b = p / unit), brought back to the values' own: multiplied by the unit `power` times.
template <class Target, class Score, class Err>
double mean_in_units(const Target &t, const Score &p, std::size_t count, double unit, int power, const Err &err) {
  double value =
      scan::pairwise_inner([&](std::size_t r) { return err(t(r) / unit, p(r) / unit); }, 0, count) / double(count);
  for (int i = 0; i < power; ++i) value *= unit;
  return value;
}

// Whether values whose sums gave these (finite) numbers certainly have their largest magnitude
// within [1 / kSquareSafe, kSquareSafe], R2's unit 1, so that no pass needs to find it: it is at
// least |mean| and half the mean absolute error, and at most |mean| plus the roots of the spread
// and of the squared errors; a factor 2 on each side covers the sums' rounding.
// The targets' spread is at least the root of their mean squared deviation, which certainly
// keeps it from below 1 / kSquareSafe.
inline bool certainly_unit_one(double mean, double spread, double numerator, double denominator, double n) {
  const double low = std::max(std::fabs(mean), spread / (2.0 * n));
  const double high = std::fabs(mean) + std::sqrt(denominator) + std::sqrt(numerator);
  const double deviation = 2.0 / kSquareSafe;
  return low >= 2.0 / kSquareSafe && high <= kSquareSafe / 2.0 &&
         denominator >= n * (deviation * deviation);  // false for NaN and infinity
}

// The three scores from the rows' targets t(r), errors d(r) = t(r) - p(r) and scores p(r), each
// sum in numpy's order. The ordinary way reads the rows twice: the squared and absolute errors and
// the targets summed side by side, then the targets' spread about their mean; the scores are read
// only where the values need other units, as is `magnitudes()`, which gives those of the rows.
template <class Target, class Error, class Score, class Read>
RegressionScores regression_sums(const Target &t, const Error &d, const Score &p, std::size_t count,
                                 const Read &magnitudes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (count == 0) return {kNaN, kNaN, kNaN};
  const double n = double(count);
  auto squared = [](double a, double b) { const double e = a - b; return e * e; };
  auto absolute = [](double a, double b) { return std::fabs(a - b); };
  const std::array<double, 3> sums = scan::pairwise_sums<3>(
      [&](std::size_t r) {
        const double e = d(r);
        return std::array<double, 3>{e * e, std::fabs(e), t(r)};
      },
      0, count);
  const double numerator = sums[0], spread = sums[1];
  RegressionScores out{numerator / n, spread / n, kNaN};
  std::optional<Magnitudes> m;
  auto rows_magnitudes = [&]() -> const Magnitudes & {
    if (!m) m = magnitudes();
    return *m;
  };
  // Errors of finite values whose squares or sum pass the largest float: their mean in units of
  // the largest magnitude.
  if (std::isinf(out.mse) && rows_magnitudes().finite()) {
    out.mse = mean_in_units(t, p, count, m->largest(), 2, squared);
  }
  if (std::isinf(out.mae) && rows_magnitudes().finite()) {
    out.mae = mean_in_units(t, p, count, m->largest(), 1, absolute);
  }
  if (count < 2) return out;
  double r2_numerator = numerator;
  double mean = sums[2] / n;
  double denominator =
      scan::pairwise_inner([&](std::size_t r) { const double e = t(r) - mean; return e * e; }, 0, count);
  const double unit =
      certainly_unit_one(mean, spread, numerator, denominator, n) ? 1.0 : r2_unit(rows_magnitudes());
  auto spread_about = [&](double centre) {
    return scan::pairwise_inner([&](std::size_t r) { const double e = t(r) / unit - centre; return e * e; }, 0, count);
  };
  if (unit != 1.0) {
    r2_numerator = scan::pairwise_inner([&](std::size_t r) { return squared(t(r) / unit, p(r) / unit); }, 0, count);
    mean = scan::pairwise_inner([&](std::size_t r) { return t(r) / unit; }, 0, count) / n;
    denominator = spread_about(mean);
  }
  if (within_mean_rounding(denominator, n, mean)) {
    const double offset = scan::pairwise_inner([&](std::size_t r) { return t(r) / unit - mean; }, 0, count);
    denominator = std::max(denominator - offset * (offset / n), 0.0);
  }
  if (denominator == 0.0) {
    out.r2 = r2_numerator == 0.0 ? 1.0 : 0.0;
  } else {
    out.r2 = 1.0 - r2_numerator / denominator;
  }
  return out;
}

// The magnitudes of the first `count` values of y and s.
Magnitudes magnitudes_of(const double *y, const double *s, std::size_t count) {
  const scan::Extremes a = scan::extremes(View<double>{y, count}, [](std::size_t) { return true; });
  const scan::Extremes b = scan::extremes(View<double>{s, count}, [](std::size_t) { return true; });
  Magnitudes m;
  m.target = count ? std::max(a.hi, -a.lo) : 0.0;
  m.score = count ? std::max(b.hi, -b.lo) : 0.0;
  m.target_lo = a.lo;
  m.target_hi = a.hi;
  m.target_nan = a.nan;
  m.score_nan = b.nan;
  return m;
}

}  // namespace

RegressionScores regression_scores(const double *y, const double *s, const std::int64_t *idx, std::size_t count) {
  if (!idx) {
    return regression_sums([y](std::size_t r) { return y[r]; }, [y, s](std::size_t r) { return y[r] - s[r]; },
                           [s](std::size_t r) { return s[r]; }, count, [&] { return magnitudes_of(y, s, count); });
  }
  // The rows' targets and errors gathered side by side on threads, so that the sums read them in
  // order; the scores, which only other units need, are read in place then.
  std::unique_ptr<double[]> target(new double[count]), error(new double[count]);
  double *tv = target.get(), *ev = error.get();
  for_chunks(count, gather_split(count), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const std::size_t i = std::size_t(idx[r]);
      tv[r] = y[i];
      ev[r] = y[i] - s[i];
    }
  });
  return regression_sums([tv](std::size_t r) { return tv[r]; }, [ev](std::size_t r) { return ev[r]; },
                         [s, idx](std::size_t r) { return s[idx[r]]; }, count, [&] {
                           std::unique_ptr<double[]> score(new double[count]);
                           for (std::size_t r = 0; r < count; ++r) score[r] = s[idx[r]];
                           return magnitudes_of(tv, score.get(), count);
                         });
}

}  // namespace quib::kernels
