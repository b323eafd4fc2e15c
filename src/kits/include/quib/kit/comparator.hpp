// The comparator kit, C++ side. A comparator (a "*Comp" class) runs one diagnoser per model of
// its estimator dictionary. The per-model fit loop and the per-model accessor are written once,
// in the companion layer (quib.diagnoser.base: fit_models, of_model, compared_models), so that the
// Python comparators use the very same code; a C++ comparator binds them at import with
// quib::comparator::bind(m) and calls them through this header:
//
//   py::dict models = quib::comparator::fit_models(
//       self, G("Robustness"), py::dict("method"_a = self.attr("method"), ...),
//       {x, y, sample_weight, train_idx, test_idx},
//       py::dict("feature_names"_a = feature_names, "feature_types"_a = feature_types));
//   for (auto item : models) { ... item.first is the model's name, item.second its diagnoser ... }
//
// A missing or empty estimator dictionary is one QuibError, the same from every comparator; an
// operation that reads the models before any fit checks it with quib::comparator::check(self).
//
// Layer: a kit. It takes its names from the companion quib.diagnoser.base (through that module's
// link header), so it stands above the companions and below the diagnosers that use it.
#pragma once

#include <quib/diagnoser/base.hpp>
#include <quib/py.hpp>

namespace quib::comparator {
namespace py = pybind11;
using namespace pybind11::literals;

// The data a comparator's fit receives: one value for every model, or dictionaries keyed by
// model name (per-model data, when x is one).
struct Data {
  py::object x, y, sample_weight, train_idx, test_idx;
};

// Binds fit_models and compared_models on the comparator's module, where the calls below look
// them up when they run.
inline void bind(py::module_ &m) {
  import_from(m, link::diagnoser::base::compared_models);
  import_from(m, link::diagnoser::base::fit_models);
}

// Refuses a missing or empty self.estimators with the one message of the comparators.
inline void check(py::handle self) { G(link::diagnoser::base::compared_models)(self.attr("estimators")); }

// One diagnoser per model of self.estimators, built as cls(estimator, **params) and fitted on the
// model's share of `data`, with the keyword arguments `shared` handed to every fit unchanged.
// Returned by model name, in the models' order, once every model is fitted.
inline py::dict fit_models(py::handle self, py::handle cls, py::dict params, const Data &data, py::dict shared) {
  py::object make_cls = py::reinterpret_borrow<py::object>(cls);
  py::cpp_function make([make_cls, params](py::object estimator) { return make_cls(estimator, **params); });
  return G(link::diagnoser::base::fit_models)(self.attr("estimators"), make, data.x, data.y,
                                              "sample_weight"_a = data.sample_weight, "train_idx"_a = data.train_idx,
                                              "test_idx"_a = data.test_idx, **shared);
}

}  // namespace quib::comparator
