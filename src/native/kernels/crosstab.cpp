// Joint counts of two coded columns.
#include <quib/kernels/common.hpp>
#include <quib/kernels/crosstab.hpp>

#include <vector>

namespace quib::kernels {
namespace {

// A thread's own copy of the table pays off only while it is small beside the rows it counts.
constexpr std::size_t kMaxCellsPerCopy = std::size_t(1) << 16;

void count_rows(const std::int64_t *a, const std::int64_t *b, std::size_t ma, std::int64_t *table, std::size_t begin,
                std::size_t end) {
  for (std::size_t r = begin; r < end; ++r) {
    const std::int64_t x = a[r], y = b[r];
    if ((x | y) >= 0) ++table[std::size_t(y) * ma + std::size_t(x)];
  }
}

}  // namespace

void cross_counts(const std::int64_t *a, const std::int64_t *b, std::size_t n, std::size_t ma, std::size_t mb,
                  std::int64_t *out) {
  const std::size_t cells = ma * mb;
  const unsigned workers = cells <= kMaxCellsPerCopy ? pass_workers(n) : 1u;
  if (workers <= 1) {
    count_rows(a, b, ma, out, 0, n);
    return;
  }
  std::vector<std::vector<std::int64_t>> copies(workers);
  for_chunks(n, workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    copies[w].assign(cells, 0);
    count_rows(a, b, ma, copies[w].data(), begin, end);
  });
  for (const auto &copy : copies) {
    for (std::size_t c = 0; c < copy.size(); ++c) out[c] += copy[c];
  }
}

}  // namespace quib::kernels
