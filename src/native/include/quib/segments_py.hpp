// The Python boundary of the segment kernels: the values and every group of positions are checked
// here (dtype, shape), the kernel runs without the GIL and checks each position against the
// values as it reads it; a position outside them is an IndexError, never a read.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the columns are grouped by the binning kernels.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/binning_py.hpp>
#include <quib/kernels/segments.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quib::segments {
namespace py = pybind11;

// The rows of every column grouped by the bins of its edges (see binning::assign_bins: with `clip`,
// np.digitize against the inner edges, NaN in the last bin; otherwise rows outside the edges, and
// NaN, in no bin; the top bin closed), columns computed side by side without the GIL: per column
// (offsets, order), order holding the rows of bin k at offsets[k] .. offsets[k + 1], ascending.
inline std::vector<std::pair<larray, larray>> group_columns(const std::vector<darray> &columns,
                                                            const std::vector<py::object> &edges_in, bool clip) {
  if (columns.size() != edges_in.size()) throw py::value_error("Give one array of edges per column.");
  std::vector<darray> edges;
  py::ssize_t total = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    edges.push_back(edges_arg(edges_in[c]));
    total += columns[c].size();
  }
  // The orders of all columns in one numpy array, each column's a view of its part.
  larray orders = block_array<std::int64_t>(std::max<py::ssize_t>(total, 1));
  std::vector<std::pair<larray, larray>> out;
  std::vector<kernels::ColumnBins> jobs;
  py::ssize_t at = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    larray offsets(edges[c].size());
    larray order = orders[py::slice(at, at + columns[c].size(), 1)].cast<larray>();
    jobs.push_back({view(columns[c]), view(edges[c]), offsets.mutable_data(),
                    order.mutable_data()});
    out.emplace_back(offsets, order);
    at += columns[c].size();
  }
  {
    quib::Unlocked release;
    kernels::group_columns(jobs.data(), jobs.size(), clip ? kernels::OutOfRange::clip : kernels::OutOfRange::drop);
  }
  return out;
}

// The edges of `bins` equal-width bins over a column whose finite values run from lo to hi:
// np.linspace(lo, hi, bins + 1); with `merge`, np.unique of them, or [lo, hi] when they all
// coincide (see kernels::uniform_edges). A ValueError for a bin count below one or beyond what an array can
// hold, bounds that are not finite or not in order, or a span hi - lo too wide to be a number
// (its edges would be NaN).
inline darray uniform_edges(double lo, double hi, long long bins, bool merge = true) {
  if (bins < 1) throw py::value_error("The number of bins must be a positive integer.");
  if (std::size_t(bins) >= std::size_t(PTRDIFF_MAX) / sizeof(double)) {
    throw py::value_error("Too many bins: " + std::to_string(bins) + ".");
  }
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo <= hi)) {
    throw py::value_error("Equal-width bins need finite bounds, the lower one first.");
  }
  if (!std::isfinite(hi - lo)) {
    throw py::value_error("The values span a range too wide for equal-width bins: its width is not a finite number.");
  }
  std::vector<double> edges(std::size_t(bins) + 1);
  std::size_t kept;
  {
    quib::Unlocked release;
    kept = kernels::uniform_edges(lo, hi, std::size_t(bins), edges.data(), merge);
  }
  darray out(py::ssize_t(kept), edges.data());
  return out;
}

// The mean of `values` over each group of `groups` (a sequence of one-dimensional integer arrays
// of positions into the values), as np.mean(values[idx]) gives it; NaN for an empty group.
inline darray group_means(py::handle values_in, py::handle groups_in) {
  darray values = array_arg<darray>(values_in, "values", 1);
  std::vector<larray> kept;
  for (py::handle g : groups_in) kept.push_back(index_arg(g, "Each group of positions"));
  std::vector<kernels::View<std::int64_t>> groups;
  groups.reserve(kept.size());
  for (const larray &g : kept) groups.push_back(view(g));
  darray out(py::ssize_t(groups.size()));
  bool inside;
  {
    quib::Unlocked release;
    inside = kernels::group_means(values.data(), std::size_t(values.size()), groups.data(), groups.size(),
                                  out.mutable_data());
  }
  if (!inside) {
    throw py::index_error("A group holds a position outside the " + std::to_string(values.size()) + " values.");
  }
  return out;
}

}  // namespace quib::segments
