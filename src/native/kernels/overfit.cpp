/*
 * Finds the positions whose bin lies in a half-open range, in ascending order, and copies rows by
 * byte size in the order of a position list. Such a list may repeat or reorder rows, since each
 * output row depends only on its own entry.
 */
#include <quib/kernels/overfit.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quib::kernels::overfit {

std::vector<std::int64_t> rows_in_bins(View<std::int64_t> bin_of, std::int64_t first, std::int64_t last) {
  // Every position is written and the cursor moves only past the matching ones, so the loop
  // does not branch on the data.
  std::vector<std::int64_t> rows(bin_of.size);
  std::size_t k = 0;
  for (std::size_t i = 0; i < bin_of.size; ++i) {
    rows[k] = static_cast<std::int64_t>(i);
    k += (bin_of[i] >= first) & (bin_of[i] < last) ? 1 : 0;
  }
  rows.resize(k);
  return rows;
}

void take_rows(const char *src, std::size_t row_bytes, View<std::int64_t> rows, char *dst, unsigned workers) {
  auto copy_block = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::memcpy(dst + i * row_bytes, src + static_cast<std::size_t>(rows[i]) * row_bytes, row_bytes);
    }
  };
  workers = std::max(1u, workers);
  if (workers == 1) {
    copy_block(0, rows.size);
    return;
  }
  std::vector<std::thread> pool;
  // Rounded up so that the chunks cover every row: 5 rows on 4 workers give chunks of 2, 2 and 1,
  // and the fourth, empty, starts no thread.
  std::size_t chunk = (rows.size + workers - 1) / workers;
  for (unsigned w = 0; w < workers; ++w) {
    std::size_t begin = std::min(rows.size, w * chunk), end = std::min(rows.size, begin + chunk);
    if (begin < end) pool.emplace_back(copy_block, begin, end);
  }
  for (auto &t : pool) t.join();
}

}  // namespace quib::kernels::overfit
