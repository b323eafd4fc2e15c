// The interpreter's lock released around a kernel call, after the environment the kernels' threads
// follow (OMP_NUM_THREADS) is read while the lock is still held: a Python thread may change the
// environment only while it holds the lock.
#pragma once

#include <quib/kernels/common.hpp>

#include <pybind11/pybind11.h>

namespace quib {

class Unlocked {
 public:
  Unlocked() = default;

 private:
  bool read_ = (kernels::read_thread_environment(), true);  // before the lock is released
  pybind11::gil_scoped_release release_;
};

}  // namespace quib
