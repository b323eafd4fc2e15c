// The one table of the metrics that the native kernels compute themselves, and how a scoring
// function is recognised as one of them.
//
// Layers: kernels < boundaries < kits. This table sits beside the boundaries that use it (the
// per-row scores, quib/rowscore_py.hpp, and the worst-fraction scores, quib/worstscore_py.hpp):
// it names the kernels' metrics and checks no array.
//
// The package's own scoring functions (quib.metrics) carry the name of their metric in an
// attribute, their per-row forms in a second one; the table reads the attribute of the function
// it is handed and imports no Python module. A function without it, a user's metric among them,
// is never computed natively: its caller calls it.
#pragma once

#include <quib/kernels/rowscore.hpp>
#include <quib/kernels/worstscore.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace quib::metrics {
namespace py = pybind11;

struct NativeMetric {
  const char *name;                        // the key of the scoring table
  std::optional<kernels::RowScore> row;    // per-row scores, for the additive metrics whose row formula is native
  kernels::WorstMetric worst;              // the worst-fraction kernel
};

inline const NativeMetric *table_begin() {
  using kernels::RowScore;
  using kernels::WorstMetric;
  static const NativeMetric table[] = {
      {"MSE", RowScore::squared_error, WorstMetric::MSE},
      {"MAE", RowScore::absolute_error, WorstMetric::MAE},
      {"ACC", RowScore::match, WorstMetric::ACC},
      {"Brier", RowScore::squared_error, WorstMetric::Brier},  // (y - p) ** 2, as the squared error
      {"LogLoss", std::nullopt, WorstMetric::LogLoss},         // rows keep numpy's own log
      {"R2", std::nullopt, WorstMetric::R2},
      {"AUC", std::nullopt, WorstMetric::AUC},
      {"F1", std::nullopt, WorstMetric::F1},
      {nullptr, std::nullopt, WorstMetric::MSE},
  };
  return table;
}

// The clip of the log loss for the scores `pred`: the machine epsilon of their own float type, as
// scikit-learn's log_loss takes it (a float16 or float32 array keeps its type there; anything else
// is read as float64). Read from the array before the boundary turns it into float64.
inline double log_loss_eps(py::handle pred) {
  if (py::isinstance<py::array>(pred)) {
    py::dtype dt = py::reinterpret_borrow<py::array>(pred).dtype();
    if (dt.kind() == 'f' && dt.itemsize() == 2) return 0.0009765625;  // 2**-10
    if (dt.kind() == 'f' && dt.itemsize() == 4) return 1.1920928955078125e-07;  // 2**-23
  }
  return std::numeric_limits<double>::epsilon();
}

// The entry of a metric by its name, or null.
inline const NativeMetric *by_name(const std::string &name) {
  for (const NativeMetric *m = table_begin(); m->name; ++m) {
    if (name == m->name) return m;
  }
  return nullptr;
}

// The entry of a scoring function: its averaged form (`averaged`) or its per-row form; null for
// any function that is not one of the package's own in that form.
inline const NativeMetric *of_function(py::handle func, bool averaged) {
  const char *tag = averaged ? "_quib_metric" : "_quib_metric_rows";
  if (!func || !py::hasattr(func, tag)) return nullptr;
  py::object name = func.attr(tag);
  if (!py::isinstance<py::str>(name)) return nullptr;
  return by_name(name.cast<std::string>());
}

}  // namespace quib::metrics
