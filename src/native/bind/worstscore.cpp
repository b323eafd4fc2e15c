// quib._native.worst_scores: the worst-fraction scores of one prediction, by metric name, for
// the tests.
#include <quib/metric_table.hpp>
#include <quib/registry.hpp>
#include <quib/worstscore_py.hpp>

#include <string>

namespace {
namespace py = pybind11;

// Looks a metric up by name and passes its worst-fraction kernel, with the caller's arrays
// untouched, to the shared scoring routine, whose result goes back to Python as it is.
py::object worst_scores(const std::string &metric, py::object y, py::object pred, py::object ratios,
                        py::object sample_weight) {
  const quib::metrics::NativeMetric *found = quib::metrics::by_name(metric);
  // An unknown name gives a null pointer, so this must come before found->worst is read; Python
  // sees a ValueError.
  if (!found) throw py::value_error("No worst-fraction kernel for the metric " + metric + ".");
  return quib::worstscore::worst_scores(found->worst, y, pred, ratios, sample_weight);
}

void bind_worstscore(py::module_ &m) {
  // The row count is cut down, not rounded: 10 rows at a ratio of 0.25 give int(2.5) = 2 rows.
  m.def("worst_scores", &worst_scores, py::arg("metric"), py::arg("y"), py::arg("pred"), py::arg("ratios"),
        py::arg("sample_weight") = py::none(),
        "Scores of the worst-served rows for each ratio: rows ranked by descending |y - pred| (ties: the later\n"
        "row first), the first int(n * ratio) of them scored with the named metric. None when the metric\n"
        "cannot be computed natively on these inputs (AUC on labels other than 0 and 1, non-finite scores).");
}

quib::RegisterBinder reg(&bind_worstscore);
}  // namespace
