// Python boundary of the perturbation kernel (quib/kernels/perturb.hpp): checks the buffers, then
// adds the drawn noise without the GIL. Included by quib.diagnoser.robustness; bind/perturb.cpp
// exposes it on quib._native for the tests. Imports no Python module.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the column positions here.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/perturb.hpp>
#include <quib/py.hpp>

#include <unordered_set>
#include <vector>

namespace quib::perturb {

// x[:, cols] += noise, in place, row by row. x must be a writeable, C-contiguous float64 matrix
// (TypeError for another kind or dtype, ValueError for another layout or shape, or read-only);
// cols distinct positions of its columns, negative ones counted from the end (IndexError outside,
// ValueError when repeated, TypeError when not integers); noise numbers, one row per row of x and
// one column per listed column (ValueError otherwise, TypeError when not numbers).
inline void add_to_columns(py::handle x_in, py::handle cols_in, py::handle noise_in) {
  darray x = float64_arg(x_in, "x", 2, Access::write);
  larray cols = array_arg<larray>(cols_in, "cols", 1);
  darray noise = array_arg<darray>(noise_in, "noise");
  const auto rows = static_cast<std::size_t>(x.shape(0)), width = static_cast<std::size_t>(x.shape(1));
  const auto k = static_cast<std::size_t>(cols.size());
  if (noise.ndim() != 2 || static_cast<std::size_t>(noise.shape(0)) != rows ||
      static_cast<std::size_t>(noise.shape(1)) != k) {
    throw py::value_error("noise must have one row per row of x and one column per listed column.");
  }
  std::vector<std::int64_t> at(cols.data(), cols.data() + k);
  std::unordered_set<std::int64_t> seen;
  for (auto &c : at) {
    if (c < 0) c += static_cast<std::int64_t>(width);
    if (c < 0 || c >= static_cast<std::int64_t>(width)) throw py::index_error("A listed column lies outside x.");
    if (!seen.insert(c).second) throw py::value_error("A column is listed twice.");
  }
  double *data = x.mutable_data();
  quib::Unlocked release;
  kernels::add_to_columns(data, rows, width, at.data(), k, noise.data());
}

}  // namespace quib::perturb
