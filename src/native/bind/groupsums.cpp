// quib._native binding of the fairness group-sum kernels, for the tests.
#include <quib/groupsums_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Collects in one place the sums from which fairness metrics are formed, per segment and per pair
// of reference and protected groups, leaving the final division to the caller.
void bind_groupsums(py::module_ &m) {
  m.def("fairness_ratio_sums", &quib::groupsums::ratio_sums, "kind"_a, "favorable"_a, "outcome"_a, "positive"_a,
        "codes"_a, "nseg"_a, "references"_a, "protecteds"_a,
        "Per pair and segment: protected and reference totals over the numerator rows and over the denominator rows "
        "of a ratio metric; and the denominator rows of every segment.");
  // The standard deviation belongs to the whole segment, not to a pair. With divisor n - 1 it is
  // undefined for a single row, which the returned row counts let a caller detect.
  m.def("fairness_smd_moments", &quib::groupsums::smd_moments, "outcome"_a, "codes"_a, "nseg"_a, "references"_a,
        "protecteds"_a,
        "Per pair and segment: protected and reference totals and outcome sums; per segment the outcome's standard "
        "deviation (ddof 1) and the rows.");
}

quib::RegisterBinder reg(&bind_groupsums);
}  // namespace
