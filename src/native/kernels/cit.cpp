// Kernels of the independence tests (see include/quib/kernels/cit.hpp).
#include <quib/kernels/cit.hpp>
#include <quib/kernels/common.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace quib::kernels {
namespace {

// Rows of one slice: every sum over rows is a sum of per-slice partial sums, added in slice
// order, so the threads only decide who computes a slice, never the order of the additions. The
// slices depend on n alone: at least kMinSliceRows rows, and at most kMaxSlices of them, so that
// a few thousand rows already spread over threads while the partial sums stay few.
constexpr std::size_t kMinSliceRows = 2048;
constexpr std::size_t kMaxSlices = 64;
std::size_t slice_rows(std::size_t n) { return std::max(kMinSliceRows, (n + kMaxSlices - 1) / kMaxSlices); }
std::size_t slice_count(std::size_t n) { return (n + slice_rows(n) - 1) / slice_rows(n); }
// The feature maps cost a cosine per value: a thread pays off from this many values.
constexpr std::size_t kValuesPerThread = std::size_t(1) << 15;

// The divisor n - 1 of a sample variance; with fewer than two rows there is none, and the
// result is NaN, as numpy gives it.
double sample_divisor(std::size_t n) { return n < 2 ? std::nan("") : double(n - 1); }

// Runs slice(k, begin, end) for every slice k of [0, n), on up to kPassThreads threads (more when
// each row carries much work, as `work_per_row` says).
template <class Slice>
void for_slices(std::size_t n, std::size_t work_per_row, Slice &&slice) {
  const std::size_t slices = slice_count(n);
  const unsigned workers = static_cast<unsigned>(
      std::min<std::size_t>(slices, worker_count(n * std::max<std::size_t>(1, work_per_row), kValuesPerThread)));
  const std::size_t rows = slice_rows(n);
  auto one = [&](std::size_t k) { slice(k, k * rows, std::min(n, (k + 1) * rows)); };
  if (workers <= 1) {
    for (std::size_t k = 0; k < slices; ++k) one(k);
    return;
  }
  run_workers(workers, [&](unsigned w) {
    for (std::size_t k = w; k < slices; k += workers) one(k);
  });
}

// Column means of f (n x p), from per-slice sums added in slice order.
std::vector<double> column_means(const double *f, std::size_t n, std::size_t p) {
  const std::size_t slices = slice_count(n);
  std::vector<double> part(slices * p, 0.0);
  for_slices(n, p, [&](std::size_t k, std::size_t b, std::size_t e) {
    double *s = part.data() + k * p;
    for (std::size_t i = b; i < e; ++i)
      for (std::size_t j = 0; j < p; ++j) s[j] += f[i * p + j];
  });
  std::vector<double> mean(p, 0.0);
  for (std::size_t k = 0; k < slices; ++k)
    for (std::size_t j = 0; j < p; ++j) mean[j] += part[k * p + j];
  for (double &m : mean) m /= double(n);
  return mean;
}

typedef double v4 __attribute__((vector_size(32)));

// The inner loops below are built twice, for processors with AVX2 and FMA and for any other;
// this says once which build runs here.
bool avx2_fma() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

// Rows per block of the covariance: a block of centred values, padded to whole groups of eight
// columns, stays in the processor's cache while every tile of the product reads it.
constexpr std::size_t kBlockRows = 128;

// acc (pp x pp) += block' block for a block of `rows` rows of pp columns (pp a multiple of 8),
// tiles of 4 x 8 on and above the diagonal only.
__attribute__((always_inline)) inline void block_products(const double *block, std::size_t rows, std::size_t pp,
                                                          double *acc) {
  for (std::size_t a = 0; a < pp; a += 4) {
    for (std::size_t b = a - a % 8; b < pp; b += 8) {
      // Eight accumulators in registers: an array of them indexed in a loop would live in memory.
      v4 t00 = {}, t01 = {}, t10 = {}, t11 = {}, t20 = {}, t21 = {}, t30 = {}, t31 = {};
      const double *row = block;
      for (std::size_t i = 0; i < rows; ++i, row += pp) {
        v4 lo, hi;
        __builtin_memcpy(&lo, row + b, sizeof lo);
        __builtin_memcpy(&hi, row + b + 4, sizeof hi);
        t00 += row[a] * lo;
        t01 += row[a] * hi;
        t10 += row[a + 1] * lo;
        t11 += row[a + 1] * hi;
        t20 += row[a + 2] * lo;
        t21 += row[a + 2] * hi;
        t30 += row[a + 3] * lo;
        t31 += row[a + 3] * hi;
      }
      const v4 tile[8] = {t00, t01, t10, t11, t20, t21, t30, t31};
      for (std::size_t u = 0; u < 4; ++u)
        for (std::size_t v = 0; v < 4; ++v) {
          acc[(a + u) * pp + b + v] += tile[2 * u][v];
          acc[(a + u) * pp + b + 4 + v] += tile[2 * u + 1][v];
        }
    }
  }
}

__attribute__((target("avx2,fma"))) void block_products_avx2(const double *block, std::size_t rows, std::size_t pp,
                                                              double *acc) {
  block_products(block, rows, pp, acc);
}

void block_products_any(const double *block, std::size_t rows, std::size_t pp, double *acc) {
  block_products(block, rows, pp, acc);
}

// The build for this processor, chosen once.
void add_block_products(const double *block, std::size_t rows, std::size_t pp, double *acc) {
  (avx2_fma() ? block_products_avx2 : block_products_any)(block, rows, pp, acc);
}

// sqrt(2) * cos(t) for whole groups of four values, in vector registers: the argument reduced
// by multiples of pi/2 (pi/2 in three parts, exact for |t| below 2^19 pi/2), then the
// minimax polynomials of sine and cosine on [-pi/4, pi/4] of the classic C math library, within
// an ulp or two of the C library's cos. Larger, infinite and NaN arguments go to std::cos.
typedef long long v4i __attribute__((vector_size(32)));
constexpr double kReduceBound = 823549.6;  // 2^19 * pi / 2

__attribute__((always_inline)) inline void root2_cos_block(const double *t, std::size_t count, double *out) {
  const double two_over_pi = 6.36619772367581382433e-01;
  const double pio2_1 = 1.57079632673412561417e+00, pio2_2 = 6.07710050630396597660e-11,
               pio2_3 = 2.02226624879595063154e-21;
  const double round_magic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  const double root2 = 1.41421356237309514547e+00;
  for (std::size_t k = 0; k < count; k += 4) {
    v4 a;
    __builtin_memcpy(&a, t + k, sizeof a);
    const v4 shifted = a * two_over_pi + round_magic;
    const v4 q = shifted - round_magic;
    v4i quadrant;
    __builtin_memcpy(&quadrant, &shifted, sizeof quadrant);  // its low bits hold q
    const v4 r = ((a - q * pio2_1) - q * pio2_2) - q * pio2_3;
    const v4 z = r * r;
    const v4 c = 1.0 - (0.5 * z - z * z * (4.16666666666666019037e-02 +
                                            z * (-1.38888888888741095749e-03 +
                                                 z * (2.48015872894767294178e-05 +
                                                      z * (-2.75573143513906633035e-07 +
                                                           z * (2.08757232129817482790e-09 +
                                                                z * -1.13596475577881948265e-11))))));
    const v4 sn = r + z * r * (-1.66666666666666324348e-01 +
                               z * (8.33333333332248946124e-03 +
                                    z * (-1.98412698298579493134e-04 +
                                         z * (2.75573137070700676789e-06 +
                                              z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    // cos(q pi/2 + r): cos r, -sin r, -cos r, sin r for q = 0, 1, 2, 3 (mod 4)
    const v4i odd = (quadrant & 1) != 0;
    const v4i negative = ((quadrant + 1) & 2) != 0;
    v4 v = odd ? sn : c;
    v = negative ? -v : v;
    v *= root2;
    __builtin_memcpy(out + k, &v, sizeof v);
    for (std::size_t u = 0; u < 4; ++u)
      if (!(std::abs(t[k + u]) <= kReduceBound)) out[k + u] = root2 * std::cos(t[k + u]);
  }
}

__attribute__((target("avx2,fma"))) void root2_cos_avx2(const double *t, std::size_t count, double *out) {
  root2_cos_block(t, count, out);
}

void root2_cos_any(const double *t, std::size_t count, double *out) { root2_cos_block(t, count, out); }

// `count` a multiple of four.
void root2_cos(const double *t, std::size_t count, double *out) {
  (avx2_fma() ? root2_cos_avx2 : root2_cos_any)(t, count, out);
}

// out[0 .. 4 groups) = sum over t < c of z[t] * coef[t][.], coef rows of 4 groups values.
__attribute__((always_inline)) inline void explain_row(const double *z, std::size_t c, const double *coef,
                                                       std::size_t groups, double *out) {
  for (std::size_t g = 0; g < groups; ++g) {
    v4 acc = {};
    for (std::size_t t = 0; t < c; ++t) {
      v4 w;
      __builtin_memcpy(&w, coef + (t * groups + g) * 4, sizeof w);
      acc += z[t] * w;
    }
    __builtin_memcpy(out + g * 4, &acc, sizeof acc);
  }
}

__attribute__((target("avx2,fma"))) void explain_avx2(const double *z, std::size_t c, const double *coef,
                                                      std::size_t groups, double *out) {
  explain_row(z, c, coef, groups, out);
}

void explain_any(const double *z, std::size_t c, const double *coef, std::size_t groups, double *out) {
  explain_row(z, c, coef, groups, out);
}

void explain(const double *z, std::size_t c, const double *coef, std::size_t groups, double *out) {
  (avx2_fma() ? explain_avx2 : explain_any)(z, c, coef, groups, out);
}

// out (q x q, in full) = (1 / divisor) * the sum over the n rows of v v', where
// fill(start, rows, block) writes the vectors v of rows start .. start + rows - 1 into the rows of
// block (width q rounded up to a multiple of 8, the padding left zero). Rows go block by block
// through the register tiles, each slice into a partial sum of its own, the partial sums added
// in slice order.
template <class Fill>
void block_gram(std::size_t n, std::size_t q, std::size_t work_per_row, double divisor, double *out, Fill &&fill) {
  const std::size_t qq = (q + 7) / 8 * 8;
  const std::size_t slices = slice_count(n);
  std::vector<double> part(slices * qq * qq, 0.0);
  for_slices(n, work_per_row, [&](std::size_t k, std::size_t begin, std::size_t end) {
    std::vector<double> block(kBlockRows * qq, 0.0);
    double *acc = part.data() + k * qq * qq;
    for (std::size_t start = begin; start < end; start += kBlockRows) {
      const std::size_t rows = std::min(kBlockRows, end - start);
      fill(start, rows, block.data());
      add_block_products(block.data(), rows, qq, acc);
    }
  });
  for (std::size_t s = 0; s < q; ++s)
    for (std::size_t t = s; t < q; ++t) {
      double sum = 0.0;
      for (std::size_t k = 0; k < slices; ++k) sum += part[k * qq * qq + s * qq + t];
      out[s * q + t] = out[t * q + s] = sum / divisor;
    }
}

}  // namespace

void fourier_features(const double *x, std::size_t n, std::size_t d, const double *w, const double *b,
                      std::size_t m, double *out, std::size_t out_stride) {
  const unsigned workers = worker_count(n * std::max<std::size_t>(1, m), kValuesPerThread);
  const std::size_t padded = (m + 3) / 4 * 4;
  for_chunks(n, workers, [&](unsigned, std::size_t begin, std::size_t end) {
    std::vector<double> arg(padded, 0.0), feature(padded, 0.0);
    for (std::size_t i = begin; i < end; ++i) {
      const double *xi = x + i * d;
      for (std::size_t k = 0; k < m; ++k) {
        const double *wk = w + k * d;
        double s = 0.0;
        for (std::size_t j = 0; j < d; ++j) s += xi[j] * wk[j];
        arg[k] = s + b[k];
      }
      root2_cos(arg.data(), padded, feature.data());
      std::copy(feature.begin(), feature.begin() + std::ptrdiff_t(m), out + i * out_stride);
    }
  });
}

void standardize_columns(double *f, std::size_t n, std::size_t p) {
  const std::vector<double> mean = column_means(f, n, p);
  const std::size_t slices = slice_count(n);
  std::vector<double> part(slices * p, 0.0);
  for_slices(n, p, [&](std::size_t k, std::size_t b, std::size_t e) {
    double *s = part.data() + k * p;
    for (std::size_t i = b; i < e; ++i)
      for (std::size_t j = 0; j < p; ++j) {
        const double v = f[i * p + j] - mean[j];
        s[j] += v * v;
      }
  });
  std::vector<double> sd(p, 0.0);
  for (std::size_t k = 0; k < slices; ++k)
    for (std::size_t j = 0; j < p; ++j) sd[j] += part[k * p + j];
  for (double &s : sd) s = std::sqrt(s / sample_divisor(n));
  for_slices(n, p, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (std::size_t j = 0; j < p; ++j) f[i * p + j] = (f[i * p + j] - mean[j]) / sd[j];
  });
}

void column_covariance(const double *f, std::size_t n, std::size_t p, double *out) {
  const std::vector<double> mean = column_means(f, n, p);
  const std::size_t pp = (p + 7) / 8 * 8;
  block_gram(n, p, p * p / 2, sample_divisor(n), out, [&](std::size_t start, std::size_t rows, double *block) {
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < p; ++j) block[i * pp + j] = f[(start + i) * p + j] - mean[j];
  });
}

void residual_product_moments(const double *f, std::size_t n, std::size_t p, std::size_t ox, std::size_t a,
                              std::size_t oy, std::size_t b, std::size_t oz, std::size_t c, const double *cx,
                              const double *cy, const double *mx, const double *my, double *out) {
  const std::size_t q = a * b, qq = (q + 7) / 8 * 8;
  // The regression coefficients of x's and y's residuals side by side, a + b per row of z's
  // features, padded to whole groups of four.
  const std::size_t ab = a + b, groups = (ab + 3) / 4;
  std::vector<double> coef(c * groups * 4, 0.0);
  for (std::size_t t = 0; t < c; ++t) {
    for (std::size_t j = 0; j < a; ++j) coef[t * groups * 4 + j] = mx[t * a + j];
    for (std::size_t j = 0; j < b; ++j) coef[t * groups * 4 + a + j] = my[t * b + j];
  }
  block_gram(n, q, c * ab / 4 + q * q / 8, double(n), out, [&](std::size_t start, std::size_t rows, double *block) {
    std::vector<double> explained(groups * 4);
    for (std::size_t i = 0; i < rows; ++i) {
      const double *row = f + (start + i) * p;
      explain(row + oz, c, coef.data(), groups, explained.data());
      const double *ex = explained.data(), *ey = explained.data() + a;
      double *prod = block + i * qq;
      for (std::size_t u = 0; u < b; ++u) {
        const double ry = row[oy + u] - cy[u] - ey[u];
        for (std::size_t v = 0; v < a; ++v) prod[u * a + v] = (row[ox + v] - cx[v] - ex[v]) * ry;
      }
    }
  });
}

StratifiedChi2 stratified_chi2(const std::int64_t *s, const std::int64_t *x, const std::int64_t *y, std::size_t n,
                               std::size_t ns, std::size_t nx, std::size_t ny) {
  // Rows that take part, ordered by (stratum, x, y): each stratum is one run, each cell of its
  // table a run within it.
  std::vector<std::size_t> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] >= 0 && x[i] >= 0 && y[i] >= 0 && std::size_t(s[i]) < ns && std::size_t(x[i]) < nx &&
        std::size_t(y[i]) < ny)
      rows.push_back(i);
  std::sort(rows.begin(), rows.end(), [&](std::size_t u, std::size_t v) {
    if (s[u] != s[v]) return s[u] < s[v];
    if (x[u] != x[v]) return x[u] < x[v];
    if (y[u] != y[v]) return y[u] < y[v];
    return u < v;
  });
  StratifiedChi2 result;
  struct Cell {
    std::int64_t x, y;
    double count;
  };
  std::vector<Cell> cells;
  std::vector<std::int64_t> ys;
  std::vector<double> row_total, col_total;
  for (std::size_t begin = 0; begin < rows.size();) {
    std::size_t end = begin;
    while (end < rows.size() && s[rows[end]] == s[rows[begin]]) ++end;
    cells.clear();
    ys.clear();
    for (std::size_t r = begin; r < end; ++r) {
      const std::size_t i = rows[r];
      if (!cells.empty() && cells.back().x == x[i] && cells.back().y == y[i])
        cells.back().count += 1.0;
      else
        cells.push_back({x[i], y[i], 1.0});
      ys.push_back(y[i]);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Row totals by x (cells come grouped by x), column totals by y.
    row_total.clear();
    col_total.assign(ys.size(), 0.0);
    std::vector<std::size_t> cell_row(cells.size()), cell_col(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k == 0 || cells[k].x != cells[k - 1].x) row_total.push_back(0.0);
      row_total.back() += cells[k].count;
      cell_row[k] = row_total.size() - 1;
      cell_col[k] = std::size_t(std::lower_bound(ys.begin(), ys.end(), cells[k].y) - ys.begin());
      col_total[cell_col[k]] += cells[k].count;
    }
    const std::size_t nr = row_total.size(), nc = ys.size();
    const double total = double(end - begin);
    const std::int64_t dof = std::int64_t(nr - 1) * std::int64_t(nc - 1);
    if (dof > 0) {
      double stat = 0.0;
      if (dof == 1) {
        // The 2 x 2 table in full, with the continuity correction: each |observed - expected|
        // shrinks by at most 0.5.
        double table[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
        for (std::size_t k = 0; k < cells.size(); ++k) table[cell_row[k]][cell_col[k]] = cells[k].count;
        for (std::size_t u = 0; u < 2; ++u)
          for (std::size_t v = 0; v < 2; ++v) {
            const double expected = row_total[u] * col_total[v] / total;
            const double diff = std::abs(expected - table[u][v]);
            const double kept = diff - std::min(0.5, diff);
            stat += kept * kept / expected;
          }
      } else {
        // Cells with a count add (O - E)^2 / E; the empty ones add their E, which is the total
        // less the E of the others.
        double expected_present = 0.0;
        for (std::size_t k = 0; k < cells.size(); ++k) {
          const double expected = row_total[cell_row[k]] * col_total[cell_col[k]] / total;
          const double diff = cells[k].count - expected;
          stat += diff * diff / expected;
          expected_present += expected;
        }
        stat += std::max(0.0, total - expected_present);
      }
      result.statistic += stat;
      result.dof += dof;
    }
    begin = end;
  }
  return result;
}

}  // namespace quib::kernels
