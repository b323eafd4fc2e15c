// quib._native binding of the segment kernels, for the tests.
#include <quib/registry.hpp>
#include <quib/segments_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_segments(py::module_ &m) {
  m.def("segment_means", &quib::segments::group_means, "values"_a, "groups"_a,
        "The mean of values over each group of positions, as np.mean(values[idx]); NaN for an empty group.");
  m.def(
      "segment_uniform_edges",
      [](double lo, double hi, py::handle bins) -> py::object {
        auto edges = quib::segments::uniform_edges(lo, hi, bins);
        return edges ? py::object(*edges) : py::none();
      },
      "lo"_a, "hi"_a, "bins"_a,
      "The uniform bucketing's edges of a finite column from lo to hi, or None where the bucketing is asked.");
}

quib::RegisterBinder reg(&bind_segments);
}  // namespace
