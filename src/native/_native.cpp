// quib._native: the numeric kernels, exposed for the companion layer and for tests.
#include <quib/registry.hpp>

namespace quib {
std::vector<Binder> &native_binders() {
  static std::vector<Binder> binders;
  return binders;
}
}  // namespace quib

PYBIND11_MODULE(_native, m) {
  m.doc() = "Numeric kernels of quib (private).";
  for (auto bind : quib::native_binders()) bind(m);
}
