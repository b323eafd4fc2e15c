#include <quib/kernels/common.hpp>
#include <quib/kernels/rows.hpp>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace quib::kernels {

namespace {

template <std::size_t Words>
void copy_words(const unsigned char *src, std::size_t row_bytes, const std::int64_t *idx, std::size_t b,
                std::size_t e, unsigned char *dst) {
  for (std::size_t r = b; r < e; ++r) {
    std::uint64_t tmp[Words];
    std::memcpy(tmp, src + std::size_t(idx[r]) * row_bytes, sizeof tmp);
    std::memcpy(dst + r * row_bytes, tmp, sizeof tmp);
  }
}

void copy_range(const unsigned char *src, std::size_t row_bytes, const std::int64_t *idx, std::size_t b,
                std::size_t e, unsigned char *dst) {
  switch (row_bytes) {
    case 8: return copy_words<1>(src, row_bytes, idx, b, e, dst);
    case 16: return copy_words<2>(src, row_bytes, idx, b, e, dst);
    case 24: return copy_words<3>(src, row_bytes, idx, b, e, dst);
    case 32: return copy_words<4>(src, row_bytes, idx, b, e, dst);
    case 40: return copy_words<5>(src, row_bytes, idx, b, e, dst);
    case 48: return copy_words<6>(src, row_bytes, idx, b, e, dst);
    case 56: return copy_words<7>(src, row_bytes, idx, b, e, dst);
    case 64: return copy_words<8>(src, row_bytes, idx, b, e, dst);
    default:
      for (std::size_t r = b; r < e; ++r) {
        std::memcpy(dst + r * row_bytes, src + std::size_t(idx[r]) * row_bytes, row_bytes);
      }
  }
}

}  // namespace

void take_rows(const unsigned char *src, std::size_t src_rows, std::size_t row_bytes, const std::int64_t *idx,
               std::size_t count, unsigned char *dst) {
  (void)src_rows;
  // Worth a thread per few megabytes copied.
  const std::size_t bytes = count * std::max<std::size_t>(row_bytes, 1);
  const unsigned workers = worker_count(bytes, std::size_t(1) << 22);
  if (workers <= 1) return copy_range(src, row_bytes, idx, 0, count, dst);
  std::vector<std::thread> pool;
  const std::size_t step = (count + workers - 1) / workers;
  for (unsigned w = 1; w < workers; ++w) {
    const std::size_t b = std::min(count, w * step), e = std::min(count, (w + 1) * step);
    pool.emplace_back([=] { copy_range(src, row_bytes, idx, b, e, dst); });
  }
  copy_range(src, row_bytes, idx, 0, std::min(count, step), dst);
  for (auto &t : pool) t.join();
}

}  // namespace quib::kernels
