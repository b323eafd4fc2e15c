// The Python boundary of the fairness searches' kernels (kernels/paritysearch.hpp): every array is
// checked here (dtype, shape, lengths, group numbers) before a kernel reads it, and the kernels run
// without the GIL. The sweep totals its bins with the fairness engine's group-sum kernel, through
// that kernel's boundary.
//
// Layers: kernels < boundaries (this header) < kits. Arrays are read through quib/arrays.hpp.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/groupsums_py.hpp>
#include <quib/kernels/paritysearch.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quib::paritysearch {
namespace py = pybind11;

namespace detail {

inline kernels::View<double> view(const darray &a) { return {a.data(), std::size_t(a.size())}; }

inline kernels::paritysearch::Ratio ratio_of(const std::string &metric) {
  using kernels::paritysearch::Ratio;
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
// sequence of (reference values, protected values), each one value per row or a member list
// (rows, values) as the group sums take it (quib/groupsums_py.hpp); `favorable_class`
// is the class whose decisions the adverse impact ratio counts (1, 0, or any other value, which
// no decision equals).
inline py::array_t<double> sweep(py::handle scores_in, py::handle positive_in, py::handle thresholds_in,
                                 py::handle pairs_in, const std::string &metric, py::handle favorable_class) {
  const auto ratio = detail::ratio_of(metric);
  darray scores = array_arg<darray>(scores_in, "scores", 1);
  barray positive = array_arg<barray>(positive_in, "positive", 1);
  darray thresholds = array_arg<darray>(thresholds_in, "thresholds", 1);
  same_length(scores.size(), positive.size(), "scores and positive");
  py::list references, protecteds;
  // A group as values per row, or as a member list (rows, values), which the group sums check.
  auto group = [&](py::handle values, const char *name) -> py::object {
    if (py::isinstance<py::tuple>(values)) return py::reinterpret_borrow<py::object>(values);
    darray per_row = array_arg<darray>(values, name, 1);
    same_length(scores.size(), per_row.size(), std::string("scores and ") + name);
    return per_row;
  };
  for (py::handle pair : pairs_in) {
    py::sequence two = py::reinterpret_borrow<py::sequence>(pair);
    if (py::len(two) != 2) throw py::value_error("Each pair must be (reference values, protected values).");
    references.append(group(two[0], "reference values"));
    protecteds.append(group(two[1], "protected values"));
  }
  using kernels::paritysearch::Favourable;
  Favourable favourable = Favourable::none;
  if (py::isinstance<py::int_>(favorable_class) || py::isinstance<py::float_>(favorable_class)) {
    const double c = py::float_(py::reinterpret_borrow<py::object>(favorable_class)).cast<double>();
    favourable = c == 1 ? Favourable::one : c == 0 ? Favourable::zero : Favourable::none;
  }
  // The thresholds in ascending order, a NaN one after them all (no row reaches it).
  const std::size_t m = std::size_t(thresholds.size()), npairs = std::size_t(py::len(references));
  std::vector<std::size_t> order(m);
  for (std::size_t j = 0; j < m; ++j) order[j] = j;
  const double *t = thresholds.data();
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (std::isnan(t[a]) || std::isnan(t[b])) return !std::isnan(t[a]) && std::isnan(t[b]);
    return t[a] < t[b];
  });
  std::vector<double> ascending;
  for (std::size_t j : order) {
    if (!std::isnan(t[j])) ascending.push_back(t[j]);
  }
  const std::size_t nbins = ascending.size() + 1;
  larray codes(scores.size());
  darray ones(scores.size());
  {
    quib::Unlocked release;
    kernels::paritysearch::threshold_codes(detail::view(scores), {ascending.data(), ascending.size()}, codes.mutable_data());
    std::fill(ones.mutable_data(), ones.mutable_data() + ones.size(), 1.0);
  }
  // Per bin: every pair's group totals over all rows, and over the rows whose label is 1.
  darray all = std::get<0>(groupsums::ratio_sums("adverse_impact_ratio", 1.0, ones, py::none(), codes,
                                                 (long long)nbins, references, protecteds));
  darray pos = std::get<0>(groupsums::ratio_sums("recall_ratio", 1.0, ones, positive, codes, (long long)nbins,
                                                 references, protecteds));
  std::vector<double> sorted(nbins * npairs);
  py::array_t<double> out({py::ssize_t(m), py::ssize_t(npairs)});
  {
    quib::Unlocked release;
    kernels::paritysearch::ratios_from_bins(all.data(), pos.data(), npairs, nbins, ratio, favourable, sorted.data());
    double *o = out.mutable_data();
    std::size_t rank = 0;
    for (std::size_t j : order) {
      const std::size_t row = std::isnan(t[j]) ? nbins - 1 : rank++;
      std::copy(sorted.begin() + row * npairs, sorted.begin() + (row + 1) * npairs, o + j * npairs);
    }
  }
  return out;
}

// 1 where score >= t, else 0, as numbers: the form in which the scoring functions read them, so
// that scoring a decision does not convert it first.
inline darray decide(py::handle scores_in, double t) {
  darray scores = array_arg<darray>(scores_in, "scores", 1);
  darray out(scores.size());
  {
    quib::Unlocked release;
    kernels::paritysearch::decide(detail::view(scores), t, out.mutable_data());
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
    quib::Unlocked release;
    kernels::paritysearch::coarsen(data, std::size_t(rows), std::size_t(cols), std::size_t(col), g, std::size_t(ngroups));
  }
}

}  // namespace quib::paritysearch
