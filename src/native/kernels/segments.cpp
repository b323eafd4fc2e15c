#include <quib/kernels/binning.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/segments.hpp>

#include <atomic>
#include <limits>

namespace quib::kernels {

void group_columns(const ColumnBins *columns, std::size_t ncolumns, OutOfRange mode) {
  const unsigned workers = worker_count(ncolumns, 1);
  run_workers(workers, [&](unsigned w) {
    for (std::size_t c = w; c < ncolumns; c += workers) {
      const ColumnBins &col = columns[c];
      Scratch<std::int64_t> bin_of(std::max<std::size_t>(col.values.size, 1));
      assign_bins(col.values, col.edges, true, mode, bin_of.get(), col.offsets, col.order);
    }
  });
}

bool group_means(const double *v, std::size_t n, const View<std::int64_t> *groups, std::size_t ngroups,
                 double *out) {
  std::size_t largest = 0, total = 0;
  for (std::size_t g = 0; g < ngroups; ++g) {
    largest = std::max(largest, groups[g].size);
    total += groups[g].size;
  }
  std::atomic<bool> inside{true};
  // Each worker takes every workers-th group and gathers it into its own buffer before summing,
  // so that the sum sees the values side by side, as numpy's sum of v[idx] does.
  const unsigned workers = std::min(worker_count(ngroups, 1), worker_count(total, kGathersPerThread));
  run_workers(workers, [&](unsigned w) {
    Scratch<double> buffer(std::max<std::size_t>(largest, 1));
    for (std::size_t g = w; g < ngroups; g += workers) {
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
