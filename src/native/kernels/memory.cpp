#include <quib/kernels/memory.hpp>

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace quib::kernels {

namespace {

struct Kept {
  void *block;
  std::size_t capacity;
};

// The kept blocks, shared by all threads under one lock. Never destroyed: blocks can be given back
// while the process exits (numpy arrays freed late), after static objects are gone.
struct Pool {
  std::mutex lock;
  std::vector<Kept> blocks;
  std::size_t bytes = 0;
};

Pool &pool() {
  static Pool *p = new Pool;
  return *p;
}

}  // namespace

void *take_block(std::size_t bytes, std::size_t &capacity) {
  bytes = bytes > 0 ? bytes : 1;
  if (bytes >= kPooledBytes) {
    Pool &p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    // The smallest kept block that is large enough and not more than twice as large.
    std::size_t best = p.blocks.size();
    for (std::size_t i = 0; i < p.blocks.size(); ++i) {
      const std::size_t c = p.blocks[i].capacity;
      if (c >= bytes && c / 2 <= bytes && (best == p.blocks.size() || c < p.blocks[best].capacity)) best = i;
    }
    if (best < p.blocks.size()) {
      Kept found = p.blocks[best];
      p.blocks.erase(p.blocks.begin() + std::ptrdiff_t(best));
      p.bytes -= found.capacity;
      capacity = found.capacity;
      return found.block;
    }
  }
  void *block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  capacity = bytes;
  return block;
}

void give_back(void *block, std::size_t capacity) {
  if (block == nullptr) return;
  if (capacity >= kPooledBytes && capacity <= kKeptBytes) {
    Pool &p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    // Room is made by freeing the oldest blocks first.
    while (!p.blocks.empty() && p.bytes + capacity > kKeptBytes) {
      std::free(p.blocks.front().block);
      p.bytes -= p.blocks.front().capacity;
      p.blocks.erase(p.blocks.begin());
    }
    p.blocks.push_back({block, capacity});
    p.bytes += capacity;
    return;
  }
  std::free(block);
}

}  // namespace quib::kernels
