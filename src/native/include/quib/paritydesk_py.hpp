// The Python boundary of the fairness desk's kernels (kernels/paritydesk.hpp): every array is
// checked here (dtype, shape, lengths, group numbers) before a kernel reads it, and the kernels run
// without the GIL.
//
// Layers: kernels < boundaries (this header) < kits. Arrays are read through quib/arrays.hpp.
#pragma once

#include <quib/arrays.hpp>
#include <quib/kernels/paritydesk.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quib::paritydesk {
namespace py = pybind11;

namespace detail {

inline kernels::View<double> view(const darray &a) { return {a.data(), std::size_t(a.size())}; }

inline kernels::paritydesk::Ratio ratio_of(const std::string &metric) {
  using kernels::paritydesk::Ratio;
  if (metric == "adverse_impact_ratio") return Ratio::adverse_impact;
  if (metric == "precision_ratio") return Ratio::precision;
  if (metric == "recall_ratio") return Ratio::recall;
  throw py::value_error("The sweep computes adverse_impact_ratio, precision_ratio or recall_ratio, not " + metric + ".");
}

}  // namespace detail

// The metric names whose sweep the kernel computes.
inline bool sweeps(const std::string &metric) {
  return metric == "adverse_impact_ratio" || metric == "precision_ratio" || metric == "recall_ratio";
}

// The ratio `metric` of every pair at every threshold, decisions taken as score >= threshold:
// an array of (thresholds, pairs). `positive` flags the rows whose label is 1; `pairs` is a
// sequence of (reference values, protected values), one value per row each; `favorable_class`
// is the class whose decisions the adverse impact ratio counts (1, 0, or any other value, which
// no decision equals).
inline py::array_t<double> sweep(py::handle scores_in, py::handle positive_in, py::handle thresholds_in,
                                 py::handle pairs_in, const std::string &metric, py::handle favorable_class) {
  const auto ratio = detail::ratio_of(metric);
  darray scores = array_arg<darray>(scores_in, "scores", 1);
  barray positive = array_arg<barray>(positive_in, "positive", 1);
  darray thresholds = array_arg<darray>(thresholds_in, "thresholds", 1);
  same_length(scores.size(), positive.size(), "scores and positive");
  std::vector<darray> kept;
  for (py::handle pair : pairs_in) {
    py::sequence two = py::reinterpret_borrow<py::sequence>(pair);
    if (py::len(two) != 2) throw py::value_error("Each pair must be (reference values, protected values).");
    for (int side = 0; side < 2; ++side) {
      darray values = array_arg<darray>(two[side], side == 0 ? "reference values" : "protected values", 1);
      same_length(scores.size(), values.size(), side == 0 ? "scores and reference values" : "scores and protected values");
      kept.push_back(values);
    }
  }
  std::vector<kernels::paritydesk::Pair> pairs;
  for (std::size_t k = 0; k < kept.size(); k += 2) pairs.push_back({detail::view(kept[k]), detail::view(kept[k + 1])});
  using kernels::paritydesk::Favourable;
  Favourable favourable = Favourable::none;
  if (py::isinstance<py::int_>(favorable_class) || py::isinstance<py::float_>(favorable_class)) {
    const double c = py::float_(py::reinterpret_borrow<py::object>(favorable_class)).cast<double>();
    favourable = c == 1 ? Favourable::one : c == 0 ? Favourable::zero : Favourable::none;
  }
  py::array_t<double> out({thresholds.size(), py::ssize_t(pairs.size())});
  {
    py::gil_scoped_release release;
    const std::uint8_t *flags = reinterpret_cast<const std::uint8_t *>(positive.data());
    kernels::paritydesk::sweep(detail::view(scores), {flags, std::size_t(positive.size())}, detail::view(thresholds),
                               pairs.data(), pairs.size(), ratio, favourable, out.mutable_data());
  }
  return out;
}

// 1 where score >= t, else 0, as integers.
inline larray decide(py::handle scores_in, double t) {
  darray scores = array_arg<darray>(scores_in, "scores", 1);
  larray out(scores.size());
  {
    py::gil_scoped_release release;
    kernels::paritydesk::decide(detail::view(scores), t, out.mutable_data());
  }
  return out;
}

// In place: in column `col` of the float64 C-contiguous matrix, the rows of group g (groups[i] = g,
// 0 <= g < ngroups) take the mean of their values (np.mean of the rows in ascending position);
// rows of a negative group keep theirs.
inline void coarsen(py::handle matrix_in, long long col, py::handle groups_in, long long ngroups) {
  darray matrix = float64_arg(matrix_in, "matrix", 2, Access::write);
  larray groups = index_arg(groups_in, "groups");
  const py::ssize_t rows = matrix.shape(0), cols = matrix.shape(1);
  if (col < 0 || col >= cols) {
    throw py::index_error("Column " + std::to_string(col) + " is outside the matrix's " + std::to_string(cols) + " columns.");
  }
  same_length(rows, groups.size(), "The matrix's rows and groups");
  if (ngroups < 0) throw py::value_error("ngroups must not be negative.");
  const std::int64_t *g = groups.data();
  for (py::ssize_t i = 0; i < rows; ++i) {
    if (g[i] >= ngroups) throw py::value_error("A group number is not below ngroups (" + std::to_string(ngroups) + ").");
  }
  double *data = matrix.mutable_data();
  {
    py::gil_scoped_release release;
    kernels::paritydesk::coarsen(data, std::size_t(rows), std::size_t(cols), std::size_t(col), g, std::size_t(ngroups));
  }
}

}  // namespace quib::paritydesk
