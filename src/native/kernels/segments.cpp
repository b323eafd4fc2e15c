#include <quib/kernels/binning.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/segments.hpp>

#include <atomic>
#include <limits>

namespace quib::kernels {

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
  const unsigned workers = std::min<std::size_t>(std::max<std::size_t>(ngroups, 1), gather_workers(total));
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
