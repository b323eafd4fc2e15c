#include <quib/kernels/common.hpp>

#include <algorithm>
#include <thread>

namespace quib::kernels {

unsigned worker_count(std::size_t n, std::size_t min_items_per_worker) {
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  std::size_t by_size = min_items_per_worker ? n / min_items_per_worker : n;
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(hw, by_size)));
}

}  // namespace quib::kernels
