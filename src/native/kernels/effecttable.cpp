// Effect tables: purification sweeps, grid counts and leaf boxes.
#include <quib/kernels/common.hpp>
#include <quib/kernels/effecttable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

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

void means_of_unit(const double *mat, const double *dens, const Lines &l, std::size_t o, std::size_t k0,
                   std::size_t k1, double *means) {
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

PurifyOutcome purify(double *mat, const double *dens, const TableShape &shape, double *const *margs, double tol,
                     std::size_t max_sweeps) {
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
