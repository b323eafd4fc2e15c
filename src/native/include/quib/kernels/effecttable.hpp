// Effect tables of tree-based models: N-dimensional row-major tables of cell values over a grid of
// feature cells. Purification moves the weighted line means of a table into per-axis marginals;
// the grid counts give numpy histogramdd's sample counts per cell; the box sums add tree leaves
// into the cells they cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quib::kernels {

// The shape of a row-major table; cells = product of the extents (1 for no axis).
struct TableShape {
  const std::size_t *extent = nullptr;
  std::size_t ndim = 0;
  std::size_t cells() const;
  // The marginal of `axis` is the table's shape without that axis: cells() / extent[axis] cells.
  std::size_t lines(std::size_t axis) const;
};

// Line means along `axis`, one per position over the other axes in row-major order, into `means`:
// with line values v and densities w, sum(v * w) / sum(w) when sum(w) > 0, else the plain mean of
// v (0 for a line without cells). Each line is summed in axis order.
void line_means(const double *mat, const double *dens, const TableShape &shape, std::size_t axis, double *means);

// One sweep: for each axis in ascending order, the line means of the table as it is at that moment
// are added to marginal `axis` (margs[axis], lines(axis) cells) and subtracted from their lines.
void purify_sweep(double *mat, const double *dens, const TableShape &shape, double *const *margs);

// The largest absolute line mean over all axes and lines of the table; minus infinity when there
// is no line, NaN when a line mean is NaN.
double imbalance(const double *mat, const double *dens, const TableShape &shape);

// Sweeps until the imbalance is below `tol`, at most `max_sweeps` sweeps. `measures` receives the
// imbalance before each sweep and the last one; `converged` is false when the cap was reached or
// the imbalance is not a number. A table or densities holding a value that is not finite are left
// as they are, with `finite` false and no measure.
struct PurifyOutcome {
  std::vector<double> measures;
  bool converged = false;
  bool finite = true;
};
PurifyOutcome purify(double *mat, const double *dens, const TableShape &shape, double *const *margs, double tol,
                     std::size_t max_sweeps);

// The cell edges of one axis of a grid: `n` ascending edges, outer bounds included, n - 1 cells.
struct GridAxis {
  const double *edges = nullptr;
  std::size_t n = 0;
};

// numpy histogramdd counts: out (row-major over the cells of `axes`) counts the rows r whose values
// table[r * ncols + cols[d]] lie, for every d, in cell searchsorted(edges, v, 'right') - 1, a value
// equal to the last edge in the last cell; rows outside the outer edges, or NaN, are not counted.
void grid_counts(const double *table, std::size_t nrows, std::size_t ncols, const std::size_t *cols,
                 const GridAxis *axes, std::size_t ndim, double *out);

// Adds values[b] to every cell of box b: along axis d the cells lo..hi-1 with
// lo = ranges[(b * ndim + d) * 2], hi = ranges[(b * ndim + d) * 2 + 1]. Boxes are added in order.
void add_boxes(double *table, const TableShape &shape, const std::int64_t *ranges, const double *values,
               std::size_t nboxes);

}  // namespace quib::kernels
