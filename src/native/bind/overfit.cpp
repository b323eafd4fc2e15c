// The overfit kernels in quib._native, for the tests that hold them to numpy formulations.
#include <quib/overfit_arrays.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
namespace oa = quib::overfit_arrays;

// Selects rows by bin range and gathers them from a matrix, so the positions from the first call
// can serve as rows in the second. The range is half-open: bins [2, 0, 1, 2] with first 1 and last
// 3 give rows 0, 2 and 3.
py::object rows_in_bins(py::object bin_of, std::int64_t first, std::int64_t last) {
  return oa::rows_in_bins(bin_of, first, last);
}

py::object take_rows(py::object matrix, py::object rows) { return oa::take_rows(matrix, rows); }

void bind_overfit(py::module_ &m) {
  m.def("overfit_rows_in_bins", &rows_in_bins, "bin_of"_a, "first"_a, "last"_a,
        "Ascending positions of the rows whose bin lies in [first, last).");
  m.def("overfit_take_rows", &take_rows, "matrix"_a, "rows"_a, "matrix[rows] along the first axis.");
}

quib::RegisterBinder reg(&bind_overfit);
}  // namespace
