// Plain C++ shared by the kernels: no Python types here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::kernels {

// Read-only view of a contiguous array; bounds are the caller's to validate at the boundary.
template <class T>
struct View {
  const T *data = nullptr;
  std::size_t size = 0;
  const T &operator[](std::size_t i) const { return data[i]; }
};

// Number of worker threads a kernel may use for n independent items.
unsigned worker_count(std::size_t n, std::size_t min_items_per_worker);

}  // namespace quib::kernels
