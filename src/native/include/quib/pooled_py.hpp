// numpy arrays for the working arrays of a fit (gathered columns, per-row scores, row positions),
// in blocks from the kernels' pool (see kernels/memory.hpp): a block goes back to the pool when
// its array is freed, and the next fit finds it there instead of fresh memory from the system.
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

}  // namespace quib
