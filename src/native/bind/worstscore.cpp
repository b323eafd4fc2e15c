// quib._native.worst_scores: the worst-fraction scores of one prediction.
#include <quib/kernels/worstscore.hpp>
#include <quib/metrics_py.hpp>
#include <quib/py.hpp>
#include <quib/registry.hpp>

#include <cmath>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::kernels::WorstMetric;

quib::darray numeric(py::handle h, const char *name) {
  quib::darray a = quib::darray::ensure(h);
  if (!a) throw py::type_error(std::string(name) + " must be numeric.");
  return a;
}

py::object worst_scores(const std::string &metric, py::object y, py::object pred, py::object ratios,
                        py::object sample_weight) {
  const quib::metrics::NativeMetric *found = quib::metrics::by_name(metric);
  if (!found) throw py::value_error("No worst-fraction kernel for the metric " + metric + ".");
  quib::darray ya = numeric(y, "y"), pa = numeric(pred, "pred"), ra = numeric(ratios, "ratios");
  const auto n = static_cast<std::size_t>(ya.size());
  if (static_cast<std::size_t>(pa.size()) != n) {
    throw py::value_error("y and pred differ in length: " + std::to_string(n) + " and " + std::to_string(pa.size()) +
                          ".");
  }
  quib::darray wa;
  const double *w = nullptr;
  if (!sample_weight.is_none()) {
    wa = numeric(sample_weight, "sample_weight");
    if (static_cast<std::size_t>(wa.size()) != n) throw py::value_error("sample_weight must hold one weight per row.");
    w = wa.data();
  }
  if (ra.ndim() != 1) throw py::value_error("ratios must be one-dimensional.");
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
    py::gil_scoped_release release;
    done = quib::kernels::worst_scores(found->worst, ya.data(), pa.data(), w, n,
                                       sizes.data(), k, out.mutable_data());
  }
  if (!done) return py::none();
  return std::move(out);
}

void bind_worstscore(py::module_ &m) {
  m.def("worst_scores", &worst_scores, py::arg("metric"), py::arg("y"), py::arg("pred"), py::arg("ratios"),
        py::arg("sample_weight") = py::none(),
        "Scores of the worst-served rows for each ratio: rows ranked by descending |y - pred| (ties: the later\n"
        "row first), the first int(n * ratio) of them scored with the named metric. None when the metric\n"
        "cannot be computed natively on these inputs (AUC on labels other than 0 and 1, non-finite scores).");
}

quib::RegisterBinder reg(&bind_worstscore);
}  // namespace
