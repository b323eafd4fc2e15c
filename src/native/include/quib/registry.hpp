// Bindings of the private module quib._native register themselves here, one file per kernel
// family, so that adding kernels touches no shared file.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace quib {

using Binder = void (*)(pybind11::module_ &);

std::vector<Binder> &native_binders();

struct RegisterBinder {
  explicit RegisterBinder(Binder b) { native_binders().push_back(b); }
};

}  // namespace quib
