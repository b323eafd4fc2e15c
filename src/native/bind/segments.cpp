// quib._native binding of the segment kernels, for the tests.
#include <quib/registry.hpp>
#include <quib/segments_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_segments(py::module_ &m) {
  m.def("segment_means", &quib::segments::group_means, "values"_a, "groups"_a,
        "The mean of values over each group of positions, as np.mean(values[idx]); NaN for an empty group.");
}

quib::RegisterBinder reg(&bind_segments);
}  // namespace
