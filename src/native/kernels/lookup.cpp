// Piecewise-constant lookups over the rows of a row-major table.
#include <quib/kernels/common.hpp>
#include <quib/kernels/lookup.hpp>

#include <algorithm>
#include <cmath>

namespace quib::kernels {
namespace {

// searchsorted of one value, NaN last: a binary search whose steps are selects rather than
// branches, so that rows do not wait on mispredicted jumps. `Right` counts the edges <= v,
// otherwise the edges < v.
template <bool Right>
inline std::size_t cell_of(const double *edges, std::size_t m, double v) {
  if (std::isnan(v)) return m;
  if (m == 0) return 0;
  const double *base = edges;
  std::size_t n = m;
  while (n > 1) {
    const std::size_t half = n / 2;
    const bool after = Right ? base[half] <= v : base[half] < v;
    base = after ? base + half : base;
    n -= half;
  }
  const bool after = Right ? *base <= v : *base < v;
  return std::size_t(base - edges) + std::size_t(after);
}

inline std::size_t cell_of(const StepAxis &a, double v) {
  return a.right ? cell_of<true>(a.edges, a.m, v) : cell_of<false>(a.edges, a.m, v);
}

template <bool Right>
void lookup_rows(const double *table, std::size_t ncols, std::size_t col, const StepAxis &axis, const double *values,
                 double *out, std::size_t b, std::size_t e) {
  for (std::size_t r = b; r < e; ++r) out[r] = values[cell_of<Right>(axis.edges, axis.m, table[r * ncols + col])];
}

}  // namespace

void step_lookup_1d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col,
                    const StepAxis &axis, const double *values, double *out) {
  for_chunks(nrows, gather_workers(nrows), [&](unsigned, std::size_t b, std::size_t e) {
    if (axis.right) {
      lookup_rows<true>(table, ncols, col, axis, values, out, b, e);
    } else {
      lookup_rows<false>(table, ncols, col, axis, values, out, b, e);
    }
  });
}

void step_lookup_2d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col0,
                    const StepAxis &axis0, std::size_t col1, const StepAxis &axis1, const double *values,
                    double *out) {
  const std::size_t stride = axis1.m + 1;
  for_chunks(nrows, gather_workers(nrows), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const double *row = table + r * ncols;
      out[r] = values[cell_of(axis0, row[col0]) * stride + cell_of(axis1, row[col1])];
    }
  });
}

}  // namespace quib::kernels
