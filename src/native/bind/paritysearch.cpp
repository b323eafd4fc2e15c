// quib._native binding of the fairness searches' kernels, for the tests.
#include <quib/paritysearch_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Serves searches for fairer decisions, either by sweeping score thresholds or by coarsening a
// feature.
void bind_paritysearch(py::module_ &m) {
  m.def("parity_sweep", &quib::paritysearch::sweep, "scores"_a, "positive"_a, "thresholds"_a, "pairs"_a, "metric"_a,
        "favorable_class"_a,
        "The ratio metric of every (reference, protected) pair at every threshold, decisions score >= threshold: "
        "an array of (thresholds, pairs).");
  // A score equal to t counts as 1, the same rule that parity_sweep applies to its thresholds.
  m.def("parity_decide", &quib::paritysearch::decide, "scores"_a, "t"_a, "1 where score >= t, else 0.");
  // Overwrites the caller's matrix. A column [1, 3, 5] with groups [0, 0, -1] becomes [2, 2, 5].
  m.def("parity_coarsen", &quib::paritysearch::coarsen, "matrix"_a, "col"_a, "groups"_a, "ngroups"_a,
        "In place: the rows of each group of one column take the group's mean; negative groups keep their values.");
}

quib::RegisterBinder reg(&bind_paritysearch);
}  // namespace
