// Python boundary of the worst-fraction kernel (quib/kernels/worstscore.hpp): the scores of the
// worst-served rows of one prediction for every ratio at once. Checks and converts the arrays
// (with the shared array checks, quib/arrays.hpp), then runs the kernel without the GIL.
// Included by quib.diagnoser.robustness, which finds the metric in the native metric table
// (quib/metric_table.hpp); bind/worstscore.cpp exposes it on quib._native for the tests.
// Imports no Python module.
//
// Layers: kernels < boundaries (this header) < kits.
#pragma once

#include <quib/messages.hpp>
#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/worstscore.hpp>
#include <quib/metric_table.hpp>
#include <quib/py.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace quib::worstscore {

// Scores of the worst-served rows for each ratio: rows ranked by descending |y - pred| (ties: the
// later row first), the first int(n * ratio) of them scored with `metric`. None when the metric
// cannot be computed natively on these inputs (AUC on labels other than 0 and 1, non-finite
// scores); ValueError or TypeError for input of the wrong shape or type.
inline py::object worst_scores(kernels::WorstMetric metric, py::handle y, py::handle pred, py::handle ratios,
                               py::handle sample_weight) {
  const double eps = metrics::log_loss_eps(pred);
  darray ya = array_arg<darray>(y, "y"), pa = array_arg<darray>(pred, "pred");
  darray ra = array_arg<darray>(ratios, "ratios", 1);
  const auto n = static_cast<std::size_t>(ya.size());
  same_length(ya.size(), pa.size(), "y and pred");
  darray wa;
  const double *w = nullptr;
  if (!sample_weight.is_none()) {
    wa = array_arg<darray>(sample_weight, "sample_weight");
    if (static_cast<std::size_t>(wa.size()) != n) throw py::value_error(quib::messages::WEIGHT_PER_ROW);
    w = wa.data();
  }
  const auto k = static_cast<std::size_t>(ra.size());
  std::vector<std::int64_t> sizes(k);
  const double *r = ra.data();
  for (std::size_t j = 0; j < k; ++j) {
    if (!std::isfinite(r[j]) || r[j] < 0) throw py::value_error("ratios must be finite and non-negative.");
    // int(n * ratio): the product in double precision, truncated toward zero.
    const double m = static_cast<double>(n) * r[j];
    sizes[j] = m >= static_cast<double>(n) ? static_cast<std::int64_t>(n) : static_cast<std::int64_t>(m);
  }
  py::array_t<double> out(static_cast<py::ssize_t>(k));
  bool done;
  {
    quib::Unlocked release;
    done = kernels::worst_scores(metric, ya.data(), pa.data(), w, n, sizes.data(), k, eps, out.mutable_data());
  }
  if (!done) return py::none();
  return std::move(out);
}

}  // namespace quib::worstscore
