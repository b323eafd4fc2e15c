#include <quib/kernels/binning.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/segments.hpp>

#include <algorithm>
#include <atomic>
#include <limits>

namespace quib::kernels {

void group_columns(const ColumnBins *columns, std::size_t ncolumns, OutOfRange mode) {
  // Each thread takes the next column left when it is free: on a busy machine a thread that starts
  // late takes fewer columns instead of holding back a fixed share of them.
  std::atomic<std::size_t> next{0};
  run_workers(worker_count(ncolumns, 1), [&](unsigned) {
    for (std::size_t c = next++; c < ncolumns; c = next++) {
      const ColumnBins &col = columns[c];
      group_rows(col.values, col.edges, true, mode, col.offsets, col.order);
    }
  });
}

std::size_t uniform_edges(double lo, double hi, std::size_t bins, double *out, bool merge) {
  // As np.linspace computes them: i * step (or i / bins * delta when the step underflows to
  // zero), each product rounded before lo is added, the last edge hi itself.
  const double div = double(bins), delta = hi - lo, step = delta / div;
  for (std::size_t i = 0; i < bins; ++i) {
    double y = double(i);
    if (step == 0) {
      y /= div;
      y *= delta;
    } else {
      y *= step;
    }
    out[i] = y + lo;
  }
  out[bins] = hi;
  if (!merge) return bins + 1;
  // Then as np.unique merges them: sorted (they nearly always are already), the first of every
  // run of equal edges kept; a single edge left gives the bucketing's [lo, hi].
  double *end = out + bins + 1;
  if (!std::is_sorted(out, end)) std::stable_sort(out, end);
  const std::size_t kept = std::size_t(std::unique(out, end) - out);
  if (kept > 1) return kept;
  out[0] = lo;
  out[1] = hi;
  return 2;
}

bool group_means(const double *v, std::size_t n, const View<std::int64_t> *groups, std::size_t ngroups,
                 double *out) {
  std::size_t largest = 0, total = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    largest = std::max(largest, groups[g].size);
    total += groups[g].size;
  }
  std::atomic<bool> inside{true};
  // Each worker takes the next group left (as group_columns takes columns) and gathers it into its
  // own buffer before summing, so that the sum sees the values side by side, as numpy's sum of
  // v[idx] does.
  const unsigned workers = std::min(worker_count(ngroups, 1), worker_count(total, kGathersPerThread));
  std::atomic<std::size_t> next{0};
  run_workers(workers, [&](unsigned) {
    Scratch<double> buffer(std::max<std::size_t>(largest, 1));
    for (std::size_t g = next++; g < ngroups; g = next++) {
      const View<std::int64_t> rows = groups[g];
      if (rows.size == 0) {
        out[g] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      for (std::size_t r = 0; r < rows.size; ++r) {
        const std::int64_t p = rows[r];
        if (p < 0 || std::uint64_t(p) >= n) {
          inside.store(false);
          return;
        }
        buffer[r] = v[p];
      }
      out[g] = pairwise_sum(buffer.get(), rows.size) / double(rows.size);
    }
  });
  return inside.load();
}

}  // namespace quib::kernels
