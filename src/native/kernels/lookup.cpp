// Piecewise-constant lookups over the rows of a row-major table.
#include <quib/kernels/common.hpp>
#include <quib/kernels/lookup.hpp>

#include <algorithm>
#include <cmath>

namespace quib::kernels {
namespace {

// searchsorted of one value: the binary search of std::upper_bound / lower_bound, NaN last.
inline std::size_t cell_of(const StepAxis &a, double v) {
  // Needed for lower_bound: with every comparison against NaN false, it would return cell 0
  // instead of the last cell.
  if (std::isnan(v)) return a.m;
  const double *end = a.edges + a.m;
  // The two searches differ only for a value equal to an edge. With edges {1, 2} and v = 1, right
  // gives cell 1, otherwise cell 0.
  const double *at = a.right ? std::upper_bound(a.edges, end, v) : std::lower_bound(a.edges, end, v);
  return std::size_t(at - a.edges);
}

}  // namespace

// The m edges cut the axis into m + 1 cells, so values needs m + 1 entries.
void step_lookup_1d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col,
                    const StepAxis &axis, const double *values, double *out) {
  for_chunks(nrows, gather_workers(nrows), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) out[r] = values[cell_of(axis, table[r * ncols + col])];
  });
}

void step_lookup_2d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col0,
                    const StepAxis &axis0, std::size_t col1, const StepAxis &axis1, const double *values,
                    double *out) {
  // The cells of axis1 vary fastest in values. With axis1.m = 2 the stride is 3, and cells (1, 2)
  // read entry 5.
  const std::size_t stride = axis1.m + 1;
  for_chunks(nrows, gather_workers(nrows), [&](unsigned, std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const double *row = table + r * ncols;
      out[r] = values[cell_of(axis0, row[col0]) * stride + cell_of(axis1, row[col1])];
    }
  });
}

}  // namespace quib::kernels
