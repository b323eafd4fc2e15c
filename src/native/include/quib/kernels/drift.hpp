// Drift of every column of a table between two samples (a reference and a current one): the
// distances of the distance kernels, column by column in one call, read straight from the
// tables' own memory in whatever order their strides give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// A table of doubles, element (i, j) at data[i * row_step + j * col_step] for i < rows, j < cols.
struct StridedTable {
  const double *data = nullptr;
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_step = 0, col_step = 0;
};

enum class DriftMeasure { psi, euclidean, ks, wd1 };
enum class DriftBuckets { uniform, quantile };

// Per column, what stopped it (0: nothing).
constexpr std::uint8_t kDriftInfiniteReference = 1;  // PSI/Euclidean: no buckets from infinite values

// out[j]: the distance of column j, as distance.hpp defines it for one sample pair. NaN values are
// left out of a numerical column; a column whose reference or current sample is then empty gets NaN. PSI and Euclidean
// bucket the reference: "uniform" on np.linspace(min, max, n_buckets + 1), "quantile" on
// np.unique(np.quantile(reference, np.linspace(0, 1, n_buckets + 1))) (numpy's default linear
// method), a constant reference on [v, v]. A reference holding an infinite value cannot be
// bucketed: status[j] is kDriftInfiniteReference and out[j] NaN. A column whose `categorical` flag
// is set holds categories (codes or other numbers): its PSI and Euclidean take one bucket per
// category (category_distances), whatever `buckets` and `n_buckets` say, and its KS and WD1 are the
// total variation of the category shares, which no numbering of the categories changes. Its NaN, the
// rows without a value, are a category of their own (MissingValues::counted), as the two-sample
// and drift charts draw them: a column holding no NaN keeps the distances of its categories alone.
// `categorical` is null (no categorical column) or has `cols` flags. Both tables have `cols` columns.
void column_drift(const StridedTable &reference, const StridedTable &current, DriftMeasure measure,
                  DriftBuckets buckets, std::size_t n_buckets, const bool *categorical, double *out,
                  std::uint8_t *status);

}  // namespace quib::kernels
