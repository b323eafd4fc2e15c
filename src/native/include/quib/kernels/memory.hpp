// Large working arrays reused between calls.
//
// Fresh memory comes from the system page by page, each page zeroed when it is first touched,
// which costs about as much as the pass that fills it. The kernels and the diagnosers' region
// searches need several arrays the size of a column for a moment; they take them here, and a
// block given back is kept for the next request of about its size, up to kKeptBytes in all.
// Small requests go straight to the allocator, which serves them from memory it keeps anyway.
#pragma once

#include <cstddef>
#include <utility>

namespace quib::kernels {

constexpr std::size_t kPooledBytes = std::size_t(1) << 18;  // smaller blocks are not kept
constexpr std::size_t kKeptBytes = std::size_t(1) << 26;    // at most this much is kept

// A block of at least `bytes` bytes, aligned for any scalar type; `capacity` receives its size,
// to be handed back with it. Safe to call from any thread.
void *take_block(std::size_t bytes, std::size_t &capacity);

// Gives a block from take_block back: kept for later requests, or freed.
void give_back(void *block, std::size_t capacity);

// A working array of `count` values of T, uninitialized, given back when it goes out of scope.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t count) : data_(static_cast<T *>(take_block(count * sizeof(T), capacity_))) {}
  Scratch(Scratch &&other) noexcept : data_(std::exchange(other.data_, nullptr)), capacity_(other.capacity_) {}
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  Scratch &operator=(Scratch &&) = delete;
  ~Scratch() {
    if (data_ != nullptr) give_back(data_, capacity_);
  }
  T *get() const { return data_; }
  T &operator[](std::size_t i) const { return data_[i]; }

 private:
  T *data_;
  std::size_t capacity_ = 0;
};

}  // namespace quib::kernels
