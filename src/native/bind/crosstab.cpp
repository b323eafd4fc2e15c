// quib._native binding of the joint counts.
#include <quib/crosstab_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Counts pairs of codes into a table with codes_b down the rows and codes_a across, the reverse of
// the argument order, so swapping the inputs transposes it.
void bind_crosstab(py::module_ &m) {
  m.def("cross_counts", &quib::crosstab::cross_counts, "codes_a"_a, "codes_b"_a, "categories_a"_a, "categories_b"_a,
        "counts[k, m]: the rows whose code in codes_b is k and whose code in codes_a is m; -1 counts nowhere.");
}

quib::RegisterBinder reg(&bind_crosstab);
}  // namespace
