// quib._native binding of the mixed-type association matrix.
#include <quib/association_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Binds the kernel directly, without a wrapper, so the names must keep its parameter order. Both
// inputs hold one variable per row and one observation per column, so their second dimensions
// describe the same n observations.
void bind_association(py::module_ &m) {
  m.def("mixed_association", &quib::association::mixed_association, "numbers"_a, "codes"_a,
        "The association matrix of numerical columns (p x n, NaN missing) and categorical codes (q x n, -1 "
        "missing): Spearman, the symmetric uncertainty coefficient and the correlation ratio by pair of types, the "
        "numerical columns first.");
}

quib::RegisterBinder reg(&bind_association);
}  // namespace
