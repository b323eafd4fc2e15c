// Effect tables: purification sweeps, grid counts and leaf boxes.
#include <quib/kernels/common.hpp>
#include <quib/kernels/effecttable.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// The loops of the sweeps are written so that each lane of a vector does what the scalar code
// does, in the same order (four partial sums, no contraction into fused multiply-adds), so the
// compiler may vectorise them without changing a result (QUIB_VECTOR_LOOPS).

namespace quib::kernels {

std::size_t TableShape::cells() const {
  std::size_t n = 1;
  for (std::size_t d = 0; d < ndim; ++d) n *= extent[d];
  return n;
}

std::size_t TableShape::lines(std::size_t axis) const {
  std::size_t n = 1;
  for (std::size_t d = 0; d < ndim; ++d) n *= d == axis ? 1 : extent[d];
  return n;
}

namespace {

// The lines along one axis, seen as a block (outer, len, inner): line (o, k) holds the cells
// o * len * inner + t * inner + k for t < len, and is cell o * inner + k of the marginal. A unit
// of work is one o and a run of at most kBlock consecutive k, so that the inner loops read
// contiguous memory whatever the axis.
constexpr std::size_t kBlock = 256;
constexpr std::size_t kCellsPerThread = std::size_t(1) << 15;

struct Lines {
  std::size_t outer = 1, len = 1, inner = 1, blocks = 1;
  Lines(const TableShape &s, std::size_t axis) {
    for (std::size_t d = 0; d < axis; ++d) outer *= s.extent[d];
    len = s.extent[axis];
    for (std::size_t d = axis + 1; d < s.ndim; ++d) inner *= s.extent[d];
    blocks = (inner + kBlock - 1) / kBlock;
  }
  std::size_t units() const { return outer * blocks; }
  std::size_t cells() const { return outer * len * inner; }
};

// Runs body(o, k0, k1) over every unit, on threads when the table is large.
template <class Body>
void for_units(const Lines &l, Body &&body) {
  const std::size_t units = l.units();
  const unsigned workers = std::min<unsigned>(kPassThreads, worker_count(l.cells(), kCellsPerThread));
  for_chunks(units, std::min<std::size_t>(workers, units), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t u = b; u < e; ++u) {
      const std::size_t o = u / l.blocks, k0 = (u % l.blocks) * kBlock;
      body(o, k0, std::min(l.inner, k0 + kBlock));
    }
  });
}

QUIB_VECTOR_LOOPS void means_of_unit(const double *mat, const double *dens, const Lines &l, std::size_t o,
                                     std::size_t k0, std::size_t k1, double *means) {
  double sv[kBlock], sw[kBlock], s[kBlock];
  const std::size_t w = k1 - k0;
  std::fill(sv, sv + w, 0.0);
  std::fill(sw, sw + w, 0.0);
  std::fill(s, s + w, 0.0);
  const std::size_t base = o * l.len * l.inner + k0;
  for (std::size_t t = 0; t < l.len; ++t) {
    const double *v = mat + base + t * l.inner;
    const double *p = dens + base + t * l.inner;
    for (std::size_t k = 0; k < w; ++k) {
      sv[k] += v[k] * p[k];
      sw[k] += p[k];
      s[k] += v[k];
    }
  }
  double *m = means + o * l.inner + k0;
  for (std::size_t k = 0; k < w; ++k) {
    m[k] = sw[k] > 0.0 ? sv[k] / sw[k] : (l.len ? s[k] / double(l.len) : 0.0);
  }
}

}  // namespace

void line_means(const double *mat, const double *dens, const TableShape &shape, std::size_t axis, double *means) {
  const Lines l(shape, axis);
  for_units(l, [&](std::size_t o, std::size_t k0, std::size_t k1) { means_of_unit(mat, dens, l, o, k0, k1, means); });
}

void purify_sweep(double *mat, const double *dens, const TableShape &shape, double *const *margs) {
  std::vector<double> means;
  for (std::size_t axis = 0; axis < shape.ndim; ++axis) {
    const Lines l(shape, axis);
    means.assign(l.outer * l.inner, 0.0);
    double *m = means.data();
    double *marg = margs[axis];
    for_units(l, [&](std::size_t o, std::size_t k0, std::size_t k1) {
      means_of_unit(mat, dens, l, o, k0, k1, m);
      const double *mu = m + o * l.inner + k0;
      double *g = marg + o * l.inner + k0;
      const std::size_t w = k1 - k0;
      for (std::size_t k = 0; k < w; ++k) g[k] += mu[k];
      double *base = mat + o * l.len * l.inner + k0;
      for (std::size_t t = 0; t < l.len; ++t) {
        double *v = base + t * l.inner;
        for (std::size_t k = 0; k < w; ++k) v[k] -= mu[k];
      }
    });
  }
}

double imbalance(const double *mat, const double *dens, const TableShape &shape) {
  double worst = -std::numeric_limits<double>::infinity();
  std::vector<double> means;
  for (std::size_t axis = 0; axis < shape.ndim; ++axis) {
    means.assign(shape.lines(axis), 0.0);
    if (shape.cells() == 0) {  // lines without cells have mean 0
      if (!means.empty()) worst = std::max(worst, 0.0);
      continue;
    }
    line_means(mat, dens, shape, axis, means.data());
    for (double m : means) {
      if (std::isnan(m)) return m;
      worst = std::max(worst, std::abs(m));
    }
  }
  return worst;
}

namespace {

// Four doubles worked on side by side, lane by lane, as four scalars would be: the loops of the
// two-axis sweeps are written with them so that their order of additions is the one written here
// whatever the compiler makes of them.
#if defined(__GNUC__)
#if !defined(__clang__)
// Only functions of this file pass them to each other: the note on the calling convention of
// 32-byte vectors in builds without AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
#else
struct Lanes {
  double x[4];
  double &operator[](std::size_t j) { return x[j]; }
  double operator[](std::size_t j) const { return x[j]; }
#define QUIB_LANEWISE(op)                                                            \
  friend Lanes operator op(Lanes a, Lanes b) {                                       \
    for (std::size_t j = 0; j < 4; ++j) a.x[j] = a.x[j] op b.x[j];                   \
    return a;                                                                        \
  }                                                                                  \
  friend Lanes &operator op##=(Lanes &a, Lanes b) { return a = a op b; }
  QUIB_LANEWISE(+)
  QUIB_LANEWISE(-)
  QUIB_LANEWISE(*)
#undef QUIB_LANEWISE
};
#endif

inline Lanes load(const double *p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double *p, const Lanes &v) { std::memcpy(p, &v, sizeof v); }
// Four partial sums combined in a fixed order (a run of n values adds value k into partial sum k % 4
// while four remain, the rest into partial sum 0).
inline double total(const Lanes &v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// A line's mean from its weighted sum, its weight and its plain sum over len cells.
inline double mean_of(double weighted, double weight, double plain, std::size_t len) {
  return weight > 0.0 ? weighted / weight : (len ? plain / double(len) : 0.0);
}

// The sums along the lines of a two-axis table: per column (axis 0) and per row (axis 1), the
// weighted sum, the weight and the plain sum. The weights are the same in every sweep.
struct LineSums2d {
  std::vector<double> col_w, row_w, col_sum, col_plain, row_sum, row_plain, col_mean;
  LineSums2d(std::size_t rows, std::size_t cols)
      : col_w(cols), row_w(rows), col_sum(cols), col_plain(cols), row_sum(rows), row_plain(rows), col_mean(cols) {}
};

// The largest absolute line mean of the table the sums describe (NaN when one is NaN); the column
// means are kept for the next sweep. The row means are taken from `row_means` when it is given.
double measure_2d(LineSums2d &s, std::size_t rows, std::size_t cols, const double *row_means = nullptr) {
  double measure = (rows && cols) ? 0.0 : -std::numeric_limits<double>::infinity();
  bool nan = false;
  for (std::size_t k = 0; k < cols; ++k) {
    s.col_mean[k] = mean_of(s.col_sum[k], s.col_w[k], s.col_plain[k], rows);
    nan = nan || std::isnan(s.col_mean[k]);
    measure = std::max(measure, std::abs(s.col_mean[k]));
  }
  for (std::size_t t = 0; t < rows; ++t) {
    const double m = row_means ? row_means[t] : mean_of(s.row_sum[t], s.row_w[t], s.row_plain[t], cols);
    nan = nan || std::isnan(m);
    measure = std::max(measure, std::abs(m));
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : measure;
}

// One sweep over R rows from row t of a two-axis table whose column means are s.col_mean: each row
// is centred on them, then on its own mean (kept in s and added to row_marg), and the sums of the
// result are gathered, per row into s and per column into cs (and the plain ones into cp, with
// `Plain`). The rows are worked on side by side so that their sums do not wait on each other; a
// column takes the rows' terms in row order, so the result does not depend on R.
template <bool Plain, std::size_t R>
QUIB_VECTOR_LOOPS void sweep_row_block(LineSums2d &s, double *mat, const double *dens, std::size_t cols,
                                       std::size_t t, double *row_marg, double *__restrict cs,
                                       double *__restrict cp) {
  const double *__restrict cm = s.col_mean.data();
  const Lanes zero = {0, 0, 0, 0};
  double *v[R];
  const double *p[R];
  for (std::size_t i = 0; i < R; ++i) {
    v[i] = mat + (t + i) * cols;
    p[i] = dens + (t + i) * cols;
  }
  // The sums of each row centred on the column means; a row is written once, below, when its
  // own mean is known.
  Lanes d[R], q[R];
  for (std::size_t i = 0; i < R; ++i) d[i] = q[i] = zero;
  std::size_t k = 0;
  for (; k + 4 <= cols; k += 4) {
    const Lanes c0 = load(cm + k);
    for (std::size_t i = 0; i < R; ++i) {
      const Lanes c = load(v[i] + k) - c0;
      d[i] += c * load(p[i] + k);
      if (Plain) q[i] += c;
    }
  }
  for (; k < cols; ++k) {
    for (std::size_t i = 0; i < R; ++i) {
      const double c = v[i][k] - cm[k];
      d[i][0] += c * p[i][k];
      if (Plain) q[i][0] += c;
    }
  }
  double m[R];
  Lanes mm[R], e[R], r[R];
  for (std::size_t i = 0; i < R; ++i) {
    m[i] = mean_of(total(d[i]), s.row_w[t + i], total(q[i]), cols);
    row_marg[t + i] += m[i];
    mm[i] = Lanes{m[i], m[i], m[i], m[i]};
    e[i] = r[i] = zero;
  }
  // Centre the rows on both, and gather the sums of the result along both axes.
  for (k = 0; k + 4 <= cols; k += 4) {
    const Lanes c0 = load(cm + k);
    Lanes col = load(cs + k), plain = Plain ? load(cp + k) : zero;
    for (std::size_t i = 0; i < R; ++i) {
      const Lanes x = (load(v[i] + k) - c0) - mm[i];
      store(v[i] + k, x);
      const Lanes xp = x * load(p[i] + k);
      col += xp;
      e[i] += xp;
      if (Plain) {
        plain += x;
        r[i] += x;
      }
    }
    store(cs + k, col);
    if (Plain) store(cp + k, plain);
  }
  for (; k < cols; ++k) {
    for (std::size_t i = 0; i < R; ++i) {
      const double x = (v[i][k] - cm[k]) - m[i];
      v[i][k] = x;
      const double xp = x * p[i][k];
      cs[k] += xp;
      e[i][0] += xp;
      if (Plain) {
        cp[k] += x;
        r[i][0] += x;
      }
    }
  }
  for (std::size_t i = 0; i < R; ++i) {
    s.row_sum[t + i] = total(e[i]);
    s.row_plain[t + i] = total(r[i]);
  }
}

template <bool Plain>
void sweep_rows(LineSums2d &s, double *mat, const double *dens, std::size_t rows, std::size_t cols,
                double *row_marg, double *cs, double *cp) {
  std::size_t t = 0;
  for (; t + 4 <= rows; t += 4) sweep_row_block<Plain, 4>(s, mat, dens, cols, t, row_marg, cs, cp);
  for (; t < rows; ++t) sweep_row_block<Plain, 1>(s, mat, dens, cols, t, row_marg, cs, cp);
}

// After its first sweep a two-axis table is not written again until the sweeps end: it stays the
// table t1 that sweep left, less dc[k] on column k (the column means taken since) and less dr[t] on
// row t (the row means taken since). A sweep then reads only the weights: a row's weighted sum is
// its sum in t1 less its weights times dc, a column's is its sum in t1 less dc times its weight and
// less its weights times dr (and the plain sums likewise), so each sweep moves half the memory of
// one that rewrites the table, and the weights of a table of some hundred cells a side stay in the
// core's cache. Taking t1 rather than the table first given keeps the sums that cancel as small as
// the ones a rewritten table gives.
struct Deferred2d {
  std::vector<double> row_sum, row_plain, col_sum, col_plain, dc, dr, row_mean, cs;
  explicit Deferred2d(const LineSums2d &s)
      : row_sum(s.row_sum), row_plain(s.row_plain), col_sum(s.col_sum), col_plain(s.col_plain),
        dc(s.col_sum.size(), 0.0), dr(s.row_sum.size(), 0.0), row_mean(s.row_sum.size()), cs(s.col_sum.size()) {}
};

// One sweep of the table f describes, whose column means s.col_mean were just added to dc: each
// row's mean is added to row_marg and dr and the row's mean after it is kept for the measure, then
// the column sums of the result go into s.
template <bool Plain>
QUIB_VECTOR_LOOPS void deferred_sweep(LineSums2d &s, Deferred2d &f, const double *dens, std::size_t rows,
                                      std::size_t cols, double *row_marg) {
  const double *__restrict dc = f.dc.data();
  double *__restrict cs = f.cs.data();
  const Lanes zero = {0, 0, 0, 0};
  std::fill(f.cs.begin(), f.cs.end(), 0.0);
  double dc_sum = 0.0, dr_sum = 0.0;
  if (Plain) {
    Lanes a = zero;
    std::size_t k = 0;
    for (; k + 4 <= cols; k += 4) a += load(dc + k);
    for (; k < cols; ++k) a[0] += dc[k];
    dc_sum = total(a);
  }
  // Four rows at a time, so that their sums do not wait on each other; a column still takes the
  // rows' terms in row order.
  for (std::size_t t0 = 0; t0 < rows; t0 += 4) {
    const std::size_t n = std::min<std::size_t>(4, rows - t0);
    const double *__restrict p0 = dens + t0 * cols;
    const double *__restrict p1 = p0 + (n > 1 ? cols : 0);
    const double *__restrict p2 = p0 + (n > 2 ? 2 * cols : 0);
    const double *__restrict p3 = p0 + (n > 3 ? 3 * cols : 0);
    Lanes d0 = zero, d1 = zero, d2 = zero, d3 = zero;
    std::size_t k = 0;
    for (; k + 4 <= cols; k += 4) {
      const Lanes c = load(dc + k);
      d0 += load(p0 + k) * c;
      d1 += load(p1 + k) * c;
      d2 += load(p2 + k) * c;
      d3 += load(p3 + k) * c;
    }
    for (; k < cols; ++k) {
      d0[0] += p0[k] * dc[k];
      d1[0] += p1[k] * dc[k];
      d2[0] += p2[k] * dc[k];
      d3[0] += p3[k] * dc[k];
    }
    const double wc[4] = {total(d0), total(d1), total(d2), total(d3)};
    double r[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t t = t0 + i;
      const double q = mean_of(f.row_sum[t] - wc[i], s.row_w[t], f.row_plain[t] - dc_sum, cols);
      const double m = q - f.dr[t];
      row_marg[t] += m;
      r[i] = f.dr[t] += m;
      f.row_mean[t] = q - r[i];
      if (Plain) dr_sum += r[i];
    }
    // Rows past the table's end read the first row again and add its weights times 0: a zero.
    const Lanes r0 = {r[0], r[0], r[0], r[0]}, r1 = {r[1], r[1], r[1], r[1]}, r2 = {r[2], r[2], r[2], r[2]},
                r3 = {r[3], r[3], r[3], r[3]};
    for (k = 0; k + 4 <= cols; k += 4) {
      store(cs + k, (((load(cs + k) + load(p0 + k) * r0) + load(p1 + k) * r1) + load(p2 + k) * r2) +
                        load(p3 + k) * r3);
    }
    for (; k < cols; ++k) cs[k] = (((cs[k] + p0[k] * r[0]) + p1[k] * r[1]) + p2[k] * r[2]) + p3[k] * r[3];
  }
  for (std::size_t k = 0; k < cols; ++k) {
    s.col_sum[k] = (f.col_sum[k] - dc[k] * s.col_w[k]) - cs[k];
    if (Plain) s.col_plain[k] = (f.col_plain[k] - double(rows) * dc[k]) - dr_sum;
  }
}

// The table f describes, written into mat.
QUIB_VECTOR_LOOPS void apply_deferred(const Deferred2d &f, double *mat, std::size_t rows, std::size_t cols) {
  const double *__restrict dc = f.dc.data();
  for (std::size_t t = 0; t < rows; ++t) {
    double *__restrict v = mat + t * cols;
    const double r = f.dr[t];
    for (std::size_t k = 0; k < cols; ++k) v[k] = (v[k] - dc[k]) - r;
  }
}

// The sweeps of a two-axis table. The first is one pass over its rows: a row is first centred on
// the column means, then its own mean is taken and subtracted while it is in cache, and the sums of
// the result that the next measure needs are gathered on the way; the later ones are deferred (see
// Deferred2d). One thread: the tables of a model are purified side by side, one per task, and a
// table of a few hundred cells a side is swept faster in one thread's cache than shared out.
// `Plain` also keeps the plain sums that lines of weight 0 are centred on.
template <bool Plain>
void sweeps_2d(PurifyOutcome &out, LineSums2d &s, double *mat, const double *dens, std::size_t rows,
               std::size_t cols, double *col_marg, double *row_marg, double tol, std::size_t max_sweeps) {
  std::unique_ptr<Deferred2d> f;
  for (std::size_t sweep = 0;; ++sweep) {
    const double measure = measure_2d(s, rows, cols, f ? f->row_mean.data() : nullptr);
    out.measures.push_back(measure);
    if (std::isnan(measure)) break;
    if (measure < tol) {
      out.converged = true;
      break;
    }
    if (sweep == max_sweeps) break;
    for (std::size_t k = 0; k < cols; ++k) col_marg[k] += s.col_mean[k];
    if (sweep == 0) {
      std::fill(s.col_sum.begin(), s.col_sum.end(), 0.0);
      std::fill(s.col_plain.begin(), s.col_plain.end(), 0.0);
      sweep_rows<Plain>(s, mat, dens, rows, cols, row_marg, s.col_sum.data(), s.col_plain.data());
      continue;
    }
    if (!f) f = std::make_unique<Deferred2d>(s);
    for (std::size_t k = 0; k < cols; ++k) f->dc[k] += s.col_mean[k];
    deferred_sweep<Plain>(s, *f, dens, rows, cols, row_marg);
  }
  if (f) apply_deferred(*f, mat, rows, cols);
}

// The line sums and weights of a two-axis table as it is given; false when a value or a weight is
// not finite. The sums along a row are kept in four partial sums; the finiteness test is a sum too,
// so that nothing branches: x - x is 0 for a finite x and NaN otherwise.
QUIB_VECTOR_LOOPS bool first_sums_2d(LineSums2d &s, const double *mat, const double *dens, std::size_t rows,
                                     std::size_t cols) {
  Lanes z = {0, 0, 0, 0};
  double *__restrict cw = s.col_w.data();
  double *__restrict cs = s.col_sum.data();
  double *__restrict cp = s.col_plain.data();
  for (std::size_t t = 0; t < rows; ++t) {
    const double *__restrict v = mat + t * cols;
    const double *__restrict p = dens + t * cols;
    Lanes w = {0, 0, 0, 0}, d = {0, 0, 0, 0}, q = {0, 0, 0, 0};
    std::size_t k = 0;
    for (; k + 4 <= cols; k += 4) {
      const Lanes a = load(v + k), b = load(p + k), ab = a * b;
      z += (a - a) + (b - b);
      w += b;
      d += ab;
      q += a;
      store(cw + k, load(cw + k) + b);
      store(cs + k, load(cs + k) + ab);
      store(cp + k, load(cp + k) + a);
    }
    for (; k < cols; ++k) {
      const double a = v[k], b = p[k], ab = a * b;
      z[0] += (a - a) + (b - b);
      w[0] += b;
      d[0] += ab;
      q[0] += a;
      cw[k] += b;
      cs[k] += ab;
      cp[k] += a;
    }
    s.row_w[t] = total(w);
    s.row_sum[t] = total(d);
    s.row_plain[t] = total(q);
  }
  return total(z) == 0.0;
}

// Two axes: one pass gathers the line sums and weights and checks that every value and weight is
// finite (nothing is changed otherwise), then the sweeps run on the rows.
PurifyOutcome purify_2d(double *mat, const double *dens, std::size_t rows, std::size_t cols, double *col_marg,
                        double *row_marg, double tol, std::size_t max_sweeps) {
  PurifyOutcome out;
  LineSums2d s(rows, cols);
  out.finite = first_sums_2d(s, mat, dens, rows, cols);
  if (!out.finite) return out;
  bool plain = false;
  for (double w : s.col_w) plain = plain || !(w > 0.0);
  for (double w : s.row_w) plain = plain || !(w > 0.0);
  if (plain) {
    sweeps_2d<true>(out, s, mat, dens, rows, cols, col_marg, row_marg, tol, max_sweeps);
  } else {
    sweeps_2d<false>(out, s, mat, dens, rows, cols, col_marg, row_marg, tol, max_sweeps);
  }
  return out;
}

}  // namespace

PurifyOutcome purify(double *mat, const double *dens, const TableShape &shape, double *const *margs, double tol,
                     std::size_t max_sweeps) {
  if (shape.ndim == 2) {
    return purify_2d(mat, dens, shape.extent[0], shape.extent[1], margs[0], margs[1], tol, max_sweeps);
  }
  const std::size_t cells = shape.cells();
  for (std::size_t i = 0; i < cells; ++i) {
    if (!std::isfinite(mat[i]) || !std::isfinite(dens[i])) {
      PurifyOutcome refused;
      refused.finite = false;
      return refused;
    }
  }
  PurifyOutcome out;
  for (std::size_t sweep = 0;; ++sweep) {
    const double measure = imbalance(mat, dens, shape);
    out.measures.push_back(measure);
    if (std::isnan(measure)) return out;
    if (measure < tol) {
      out.converged = true;
      return out;
    }
    if (sweep == max_sweeps) return out;
    purify_sweep(mat, dens, shape, margs);
  }
}

void grid_counts(const double *table, std::size_t nrows, std::size_t ncols, const std::size_t *cols,
                 const GridAxis *axes, std::size_t ndim, double *out) {
  std::size_t cells = 1;
  for (std::size_t d = 0; d < ndim; ++d) cells *= axes[d].n - 1;
  std::fill(out, out + cells, 0.0);
  if (cells == 0 || nrows == 0) return;
  const unsigned workers = pass_workers(nrows);
  std::vector<std::vector<std::uint64_t>> counts(workers, std::vector<std::uint64_t>(cells, 0));
  for_chunks(nrows, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::uint64_t *c = counts[w].data();
    for (std::size_t r = b; r < e; ++r) {
      const double *row = table + r * ncols;
      std::size_t cell = 0;
      bool inside = true;
      for (std::size_t d = 0; d < ndim && inside; ++d) {
        const GridAxis &a = axes[d];
        const double v = row[cols[d]];
        std::size_t i = std::size_t(std::upper_bound(a.edges, a.edges + a.n, v) - a.edges);  // NaN: n
        if (v == a.edges[a.n - 1]) --i;  // the last cell holds its upper edge
        inside = i >= 1 && i <= a.n - 1;
        cell = cell * (a.n - 1) + (i - 1);
      }
      if (inside) ++c[cell];
    }
  });
  for (unsigned w = 0; w < workers; ++w) {
    for (std::size_t i = 0; i < cells; ++i) out[i] += double(counts[w][i]);
  }
}

void add_boxes(double *table, const TableShape &shape, const std::int64_t *ranges, const double *values,
               std::size_t nboxes) {
  const std::size_t nd = shape.ndim;
  std::vector<std::size_t> at(nd), stride(nd, 1);
  for (std::size_t d = nd; d-- > 1;) stride[d - 1] = stride[d] * shape.extent[d];
  for (std::size_t b = 0; b < nboxes; ++b) {
    const std::int64_t *r = ranges + b * nd * 2;
    bool empty = false;
    for (std::size_t d = 0; d < nd; ++d) {
      at[d] = std::size_t(r[2 * d]);
      empty = empty || r[2 * d] >= r[2 * d + 1];
    }
    if (empty) continue;
    if (nd == 0) {
      table[0] += values[b];
      continue;
    }
    // The box's cells in row-major order: the last axis runs innermost, contiguous.
    const std::size_t last = nd - 1, lo = std::size_t(r[2 * last]), hi = std::size_t(r[2 * last + 1]);
    for (;;) {
      std::size_t offset = 0;
      for (std::size_t d = 0; d < last; ++d) offset += at[d] * stride[d];
      for (std::size_t k = lo; k < hi; ++k) table[offset + k] += values[b];
      std::size_t d = last;
      while (d-- > 0) {
        if (++at[d] < std::size_t(r[2 * d + 1])) break;
        at[d] = std::size_t(r[2 * d]);
      }
      if (d == std::size_t(-1)) break;
    }
  }
}

}  // namespace quib::kernels
