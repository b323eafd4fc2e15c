// The Python boundary of the segment kernels: the values and every group of positions are checked
// here (dtype, shape), the kernel runs without the GIL and checks each position against the
// values as it reads it; a position outside them is an IndexError, never a read.
#pragma once

#include <quib/binning_py.hpp>
#include <quib/kernels/segments.hpp>
#include <quib/py.hpp>

#include <vector>

namespace quib::segments {
namespace py = pybind11;

// The mean of `values` over each group of `groups` (a sequence of one-dimensional integer arrays
// of positions into the values), as np.mean(values[idx]) gives it; NaN for an empty group.
inline darray group_means(py::handle values_in, py::handle groups_in) {
  darray values = binning::vector_arg(values_in, "values");
  std::vector<larray> kept;
  for (py::handle g : groups_in) kept.push_back(binning::index_arg(g, "Each group of positions"));
  std::vector<kernels::View<std::int64_t>> groups;
  groups.reserve(kept.size());
  for (const larray &g : kept) groups.push_back(binning::view(g));
  darray out(py::ssize_t(groups.size()));
  bool inside;
  {
    py::gil_scoped_release release;
    inside = kernels::group_means(values.data(), std::size_t(values.size()), groups.data(), groups.size(),
                                  out.mutable_data());
  }
  if (!inside) {
    throw py::index_error("A group holds a position outside the " + std::to_string(values.size()) + " values.");
  }
  return out;
}

}  // namespace quib::segments
