// quib._native binding of the duplicate-row groups.
#include <quib/duplicates_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Groups equal rows and lists them by group. Rows A, B, A, A give group [0, -1, 0, 0] and starts
// [0, 3], with 0, 2 and 3 in members.
void bind_duplicates(py::module_ &m) {
  m.def("duplicate_groups", &quib::duplicates::duplicate_groups, "columns"_a, "rows"_a,
        "(group, starts, members) of the rows equal in every column: group[i] is row i's group (-1 when no other "
        "row equals it), numbered by first row; group g's rows are members[starts[g]:starts[g + 1]]. Columns are "
        "float64 (NaN equal to NaN) or int64 codes.");
}

quib::RegisterBinder reg(&bind_duplicates);
}  // namespace
