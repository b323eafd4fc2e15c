// Column drift: each column is read in place when it is contiguous (else gathered from its strided
// table into a buffer), then measured by the distance kernels (which spread their sorting and counting over threads).
// Columns run one after the other, so that the threads go to one column's work at a time and
// the result never depends on their number.
#include <quib/kernels/distance.hpp>
#include <quib/kernels/drift.hpp>
#include <quib/kernels/segments.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quib::kernels {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column j as a contiguous view: the table's own memory when the column is contiguous (a pandas
// frame's values), else a copy into `buffer`.
View<double> column(const StridedTable &t, std::size_t j, std::vector<double> &buffer) {
  const double *p = t.data + std::ptrdiff_t(j) * t.col_step;
  if (t.row_step == 1 || t.rows <= 1) return {p, t.rows};
  buffer.resize(t.rows);
  for (std::size_t i = 0; i < t.rows; ++i) buffer[i] = p[std::ptrdiff_t(i) * t.row_step];
  return {buffer.data(), t.rows};
}

// np.quantile(v, q) with the linear method, v sorted and free of NaN, as numpy computes it: the
// virtual index (n - 1) * q, and between its neighbours a + (b - a) * t, or b - (b - a) * (1 - t)
// from t = 0.5 on.
double linear_quantile(const Block<double> &v, double q) {
  const std::size_t n = v.size();
  const double at = double(n - 1) * q;
  if (at >= double(n - 1)) return v[n - 1];
  if (at < 0) return v[0];
  const double below = std::floor(at);
  const std::size_t k = std::size_t(below);
  const double a = v[k], b = v[k + 1], t = at - below, diff = b - a;
  return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

// The quantile edges: np.unique(np.quantile(v, np.linspace(0, 1, bins + 1))).
std::vector<double> quantile_edges(const Block<double> &sorted, std::size_t bins) {
  std::vector<double> edges(bins + 1);
  const double step = 1.0 / double(bins);
  for (std::size_t i = 0; i < bins; ++i) edges[i] = linear_quantile(sorted, double(i) * step);
  edges[bins] = linear_quantile(sorted, 1.0);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

double bucket_drift(View<double> r, View<double> c, DriftMeasure measure, DriftBuckets buckets,
                    std::size_t n_buckets, std::uint8_t &status) {
  const ValueRange range = value_range(r);
  if (std::isnan(range.min)) return kNaN;
  if (!std::isfinite(range.min) || !std::isfinite(range.max)) {
    status = kDriftInfiniteReference;
    return kNaN;
  }
  std::vector<double> edges;
  if (range.min == range.max) {
    edges = {range.min, range.max};
  } else if (buckets == DriftBuckets::uniform) {
    edges.resize(n_buckets + 1);
    edges.resize(uniform_edges(range.min, range.max, n_buckets, edges.data(), false));
  } else {
    edges = quantile_edges(sorted_values(r), n_buckets);
  }
  edges = edges_beyond_reference(View<double>{edges.data(), edges.size()}, c);
  const BucketDistances d = bucket_distances(r, c, View<double>{edges.data(), edges.size()});
  return measure == DriftMeasure::psi ? d.psi : d.euclidean;
}

}  // namespace

void column_drift(const StridedTable &reference, const StridedTable &current, DriftMeasure measure,
                  DriftBuckets buckets, std::size_t n_buckets, const bool *categorical, double *out,
                  std::uint8_t *status) {
  std::vector<double> ref_buffer, cur_buffer;
  for (std::size_t j = 0; j < reference.cols; ++j) {
    status[j] = 0;
    const View<double> ref = column(reference, j, ref_buffer), cur = column(current, j, cur_buffer);
    if (categorical != nullptr && categorical[j]) {
      const BucketDistances d = category_distances(ref, cur, MissingValues::counted);
      out[j] = measure == DriftMeasure::psi ? d.psi : measure == DriftMeasure::euclidean ? d.euclidean : d.total_variation;
    } else if (measure == DriftMeasure::ks || measure == DriftMeasure::wd1) {
      const EcdfDistances d = ecdf_distances(ref, cur);
      out[j] = measure == DriftMeasure::ks ? d.ks : d.wasserstein1;
    } else {
      out[j] = bucket_drift(ref, cur, measure, buckets, n_buckets, status[j]);
    }
  }
}

}  // namespace quib::kernels
