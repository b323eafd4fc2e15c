// Row gathering: the rows of a table at given positions, as numpy's a[idx] copies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// dst row r = src row idx[r], rows of `row_bytes` bytes, for r < count. Positions must lie in
// [0, src_rows) (the caller resolves negative ones); `dst` holds count * row_bytes bytes.
void take_rows(const unsigned char *src, std::size_t src_rows, std::size_t row_bytes, const std::int64_t *idx,
               std::size_t count, unsigned char *dst);

// The extremes of a column: its smallest and largest value (an extreme of zero being the first
// zero in row order, -0.0 or 0.0, as np.min and a scan in order find it), and whether a value is
// NaN (numpy's extremes are NaN then).
struct ValueRange {
  double lo = 0, hi = 0;
  bool nan = false;
};

// One column of a row-major table of doubles at given rows: out[r] = table[i * ncols + col] with
// i = idx[r], or i = r when idx is null, for r < count. Positions must be valid rows; col < ncols.
// With `range`, the extremes of the values gathered, taken in the same pass.
void take_column(const double *table, std::size_t ncols, std::size_t col, const std::int64_t *idx,
                 std::size_t count, double *out, ValueRange *range = nullptr);

// Several columns of the table in one pass over the rows, which reads each row once instead of
// once per column: out[c][r] = table[i * ncols + cols[c]], as take_column, with the extremes of
// column c in ranges[c] when `ranges` is given. cols[c] < ncols.
void take_columns(const double *table, std::size_t ncols, const std::size_t *cols, std::size_t ncolumns,
                  const std::int64_t *idx, std::size_t count, double *const *out, ValueRange *ranges = nullptr);

// Columns of the table at the rows of several sets, read in one pass down the table when each
// set's positions ascend (the rows of a split usually do): the table is walked in tiles, and each
// set's rows inside a tile are copied while the tile is in cache, so that a row that several sets
// or columns read is read from memory once. out[s * ncolumns + c][r] = table[idx[s][r] * ncols +
// cols[c]] for r < counts[s], with the extremes in ranges[s * ncolumns + c] (as take_columns).
// Positions must lie in [0, nrows); cols[c] < ncols. Returns false when a set's positions do not
// ascend: the outputs are then incomplete (nothing is read outside the table or the positions),
// and the caller gathers the sets one by one instead.
bool take_columns_ascending(const double *table, std::size_t nrows, std::size_t ncols, const std::size_t *cols,
                            std::size_t ncolumns, const std::int64_t *const *idx, const std::size_t *counts,
                            std::size_t nsets, double *const *out, ValueRange *ranges);

// The smallest and the largest of p[0..n) (n > 0), to check row positions at a boundary.
void index_range(const std::int64_t *p, std::size_t n, std::int64_t &lo, std::int64_t &hi);

// Whether every value v[i] of v[0..n) is 0 or 1 (NaN is neither), i = idx[r] for r < count (a
// negative position counting from the end, as numpy's), or i = r when idx is null: 1 when every
// one is, 0 when one is not, -1 when a position lies outside [-n, n) (nothing is read there).
int zero_one_at(const double *v, std::size_t n, const std::int64_t *idx, std::size_t count);

}  // namespace quib::kernels
