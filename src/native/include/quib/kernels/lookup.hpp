// Piecewise-constant lookups: the value of the cell that each row's feature value falls into,
// as numpy's searchsorted over the inner cell edges followed by a gather of the cell values.
#pragma once

#include <cstddef>

namespace quib::kernels {

// The cells of one axis: `m` inner edges, ascending and free of NaN, cut the line into m + 1
// cells. A value v lies in cell searchsorted(edges, v, side): the number of edges <= v when
// `right` (a value on an edge belongs to the cell on its right, as a tree's `x < t` test sends it)
// or < v otherwise. NaN lies in the last cell, as numpy sorts it last.
struct StepAxis {
  const double *edges = nullptr;
  std::size_t m = 0;
  bool right = true;
};

// out[r] = values[cell of table[r * ncols + col]] for r < nrows; `values` holds m + 1 cells and
// col < ncols. Rows are split over threads.
void step_lookup_1d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col,
                    const StepAxis &axis, const double *values, double *out);

// out[r] = values[i0 * (m1 + 1) + i1], i0 the cell of column col0 on axis0 and i1 the cell of
// column col1 on axis1; `values` is row-major (m0 + 1) x (m1 + 1).
void step_lookup_2d(const double *table, std::size_t nrows, std::size_t ncols, std::size_t col0,
                    const StepAxis &axis0, std::size_t col1, const StepAxis &axis1, const double *values,
                    double *out);

}  // namespace quib::kernels
