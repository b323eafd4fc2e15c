// numpy arrays for the working arrays of a fit (gathered columns, per-row scores, row positions),
// in blocks from the kernels' pool (see kernels/memory.hpp): a block goes back to the pool when
// its array is freed, and the next fit finds it there instead of fresh memory from the system.
//
// Layers: kernels < boundaries < kits. A helper of the boundaries (binning, rows, segments, row
// scores), which hand their results back in these arrays; it checks no argument itself.
#pragma once

#include <quib/kernels/memory.hpp>
#include <quib/py.hpp>

#include <utility>

namespace quib {
namespace py = pybind11;

template <class T>
py::array_t<T> pooled_array(py::ssize_t count) {
  auto *owner = new std::pair<void *, std::size_t>(nullptr, 0);
  try {
    owner->first = kernels::take_block(std::size_t(count) * sizeof(T), owner->second);
  } catch (...) {
    delete owner;
    throw;
  }
  py::capsule base(owner, [](void *p) {
    auto *block = static_cast<std::pair<void *, std::size_t> *>(p);
    kernels::give_back(block->first, block->second);
    delete block;
  });
  return py::array_t<T>({count}, {py::ssize_t(sizeof(T))}, static_cast<T *>(owner->first), base);
}

// A working array that the pool can keep (pooled_array), or, larger than all the pool keeps, a
// numpy array: numpy asks the system for huge pages for large arrays, which a fresh block of
// hundreds of megabytes needs far fewer faults to map.
template <class T>
py::array_t<T> block_array(py::ssize_t count) {
  if (std::size_t(count) * sizeof(T) <= kernels::kKeptBytes) return pooled_array<T>(count);
  return py::array_t<T>(count);
}

}  // namespace quib
