// quib._native binding of the effect-table kernels.
#include <quib/effecttable_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Moves main effects out of an effect table into per-axis marginals and builds such tables from
// counts or boxes. purify_table repeats what purify_sweep does once, using the imbalance that
// purify_imbalance reports as its stopping measure.
void bind_effecttable(py::module_ &m) {
  m.def("purify_sweep", &quib::effecttable::sweep, "mat"_a, "margs"_a, "densities"_a = py::none(),
        "One sweep over the axes of mat (float64, C order), in place: each line's weighted mean moves from mat "
        "into the marginal of its axis.");
  m.def("purify_imbalance", &quib::effecttable::check, "mat"_a, "densities"_a = py::none(),
        "The largest absolute weighted line mean of mat over all axes.");
  // mat changes in place, so a caller that needs the original must copy it first. Reaching
  // max_sweeps is reported through converged, which must be checked.
  m.def("purify_table", &quib::effecttable::purify, "mat"_a, "margs"_a, "densities"_a, "tol"_a, "max_sweeps"_a,
        "Sweeps mat in place until its imbalance is below tol, at most max_sweeps times: (measures, converged).");
  m.def("grid_counts", &quib::effecttable::counts, "X"_a, "cols"_a, "edges"_a,
        "np.histogramdd(X[:, cols], bins=edges)[0].");
  // Upper ends are exclusive and overlapping boxes add up: on shape (3,), ranges [0, 2) with 5 and
  // [1, 3) with 1 give [5, 6, 1].
  m.def("add_boxes", &quib::effecttable::boxes, "shape"_a, "ranges"_a, "values"_a,
        "A zero table of shape with values[b] added to the cells ranges[b, d, 0] <= i_d < ranges[b, d, 1].");
}

quib::RegisterBinder reg(&bind_effecttable);
}  // namespace
