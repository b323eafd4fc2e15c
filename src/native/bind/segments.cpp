// quib._native binding of the segment kernels: the uniform bin edges for the bucketing and the
// distances, and the kernels for the tests.
#include <quib/registry.hpp>
#include <quib/segments_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_segments(py::module_ &m) {
  m.def("segment_means", &quib::segments::group_means, "values"_a, "groups"_a,
        "The mean of values over each group of positions, as np.mean(values[idx]); NaN for an empty group.");
  m.def("segment_uniform_edges", &quib::segments::uniform_edges, "lo"_a, "hi"_a, "bins"_a, "merge"_a = true,
        "The edges of bins equal-width bins over [lo, hi], as np.linspace(lo, hi, bins + 1); with merge, as np.unique "
        "of them, or [lo, hi] when they all coincide. The one formulation of uniform bins: the bucketing takes them "
        "merged, the distances' buckets as they are.");
}

quib::RegisterBinder reg(&bind_segments);
}  // namespace
