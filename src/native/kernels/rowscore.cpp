#include <quib/kernels/common.hpp>
#include <quib/kernels/rowscore.hpp>
#include <quib/kernels/scan.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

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

// The three scores from the rows' targets t(r) and errors d(r) = y - s, each sum in numpy's order.
template <class Target, class Error>
RegressionScores regression_sums(const Target &t, const Error &d, std::size_t count) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (count == 0) return {kNaN, kNaN, kNaN};
  const double n = double(count);
  const double numerator = scan::pairwise_inner([&](std::size_t r) { const double e = d(r); return e * e; }, 0, count);
  const double spread = scan::pairwise_inner([&](std::size_t r) { return std::fabs(d(r)); }, 0, count);
  RegressionScores out{numerator / n, spread / n, kNaN};
  if (count < 2) return out;
  const double mean = scan::pairwise_inner(t, 0, count) / n;
  const double denominator =
      scan::pairwise_inner([&](std::size_t r) { const double e = t(r) - mean; return e * e; }, 0, count);
  if (denominator == 0.0) {
    out.r2 = numerator == 0.0 ? 1.0 : 0.0;
  } else {
    out.r2 = 1.0 - numerator / denominator;
  }
  return out;
}

}  // namespace

RegressionScores regression_scores(const double *y, const double *s, const std::int64_t *idx, std::size_t count) {
  if (!idx) {
    return regression_sums([y](std::size_t r) { return y[r]; }, [y, s](std::size_t r) { return y[r] - s[r]; }, count);
  }
  // The rows' targets and errors gathered side by side on threads, so that the sums read them in order.
  std::unique_ptr<double[]> target(new double[count]), error(new double[count]);
  double *tv = target.get(), *ev = error.get();
  for_chunks(count, gather_split(count), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const std::size_t i = std::size_t(idx[r]);
      tv[r] = y[i];
      ev[r] = y[i] - s[i];
    }
  });
  return regression_sums([tv](std::size_t r) { return tv[r]; }, [ev](std::size_t r) { return ev[r]; }, count);
}

}  // namespace quib::kernels
