// The fairness kit, desk part: what the three fairness desks (FairnessAPI over one model's engine,
// FairnessCompareAPI over one registry per model, FairnessAPI_solas over the solas-ai adapter's
// registry) do the same way: the arguments of their dispatcher with their kinds, the checks of a
// request as a whole, the favourable setting and the group operations. The registry itself (the
// pair lists' refusals, registration all or none, the favourable checks) is the kit's registry
// part, which the engines use too; the metric names are its vocabulary part, which the engines and
// the panels read too.
//
// Layer: a kit beside the desk kit. It reads the desk module's QuibError, TestResult, REG_METRICS and
// CLS_METRICS, which every fairness desk binds.
#pragma once

#include <quib/args.hpp>
#include <quib/kit/desk.hpp>
#include <quib/kit/paritykit/registry.hpp>
#include <quib/kit/paritykit/vocabulary.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace quib::paritykit {
namespace py = pybind11;
using namespace pybind11::literals;

// ---------------------------------------------------------------- the dispatcher

// Where a desk's request reads its data set: the pipeline's, or the first model's.
using DatasetOf = py::object (*)(py::handle self);

// Whether the desk's model is a classifier (its first engine's estimator): a favourable threshold
// is then a probability.
inline bool classifier(py::handle self) {
  py::object is_regressor = py::module_::import("sklearn.base").attr("is_regressor");
  return !py::bool_(is_regressor(self.attr("fairness").attr("estimator")));
}

// One of the arguments that every fairness dispatcher takes, with its kind declared here once:
// favorable_class, group_category (among the columns that `columns` gives), favorable_threshold,
// metric_threshold, segment_bins. The default is the desk's.
inline desk::Table &takes(desk::Table &t, const std::string &name, py::object fallback, desk::Members columns = {}) {
  namespace args = quib::args;
  t.takes(name.c_str(), std::move(fallback));
  if (name == "favorable_class") return t.kind(args::one_of(desk::listed(0, 1)));
  if (name == "group_category") return t.kind(args::names, std::move(columns));
  if (name == "favorable_threshold") return t.kind(args::finite_real());
  if (name == "metric_threshold") return t.kind(args::at_least_zero());
  if (name == "segment_bins") return t.kind(args::positive_int());
  throw std::logic_error("The fairness kit declares no argument " + name + ".");
}

// The arguments of the comparison's and the solas-ai desk's dispatcher after show, in their
// signature's order, with their kinds: the metric among `metrics`, the segment feature among
// `segment_features` (required for "segmented"), the group columns among the data set's columns,
// the performance metric among the task's. The group lists, `weighted` and the favourable setting
// are checked together by settle().
inline desk::Table &declare_request(desk::Table &t, desk::Members metrics, desk::Members segment_features,
                                    DatasetOf dataset, py::object figsize) {
  namespace args = quib::args;
  desk::Members columns = [dataset](py::handle self) -> py::object {
    return builtins("list")(dataset(self).attr("columns"));
  };
  desk::Members performance = [dataset](py::handle self) -> py::object {
    bool regression = str_eq(dataset(self).attr("task_type"), "regression");
    return builtins("list")(G(regression ? "REG_METRICS" : "CLS_METRICS"));
  };
  t.takes("metric", py::str("AIR")).kind(args::one_of, std::move(metrics));
  takes(t, "favorable_class", py::int_(1));
  t.takes("segment_feature", py::none()).kind_in({"segmented"}, args::one_of, std::move(segment_features), true);
  takes(t, "group_category", py::none(), columns);
  t.takes("reference_group", py::none()).takes("protected_group", py::none());
  takes(t, "favorable_threshold", py::float_(0.5));
  takes(t, "metric_threshold", py::float_(0.8));
  takes(t, "segment_bins", py::int_(5));
  return t.takes("performance_metric", py::none()).kind(args::one_of, performance)
      .takes("weighted", py::none())
      .common("original_scale")
      .takes("figsize", std::move(figsize)).kind(args::size());
}

// The checks of a fairness request as a whole, after those of the table: the group lists
// together, and the favourable setting against the model's predictions.
inline void check_request(py::handle self, const py::dict &request) {
  pairs_given(request["group_category"], request["reference_group"], request["protected_group"], request["weighted"]);
  check_favorable(request["favorable_class"], request["favorable_threshold"], classifier(self));
}

inline void settle(py::handle self, py::dict &request, const desk::Table &table) {
  table.validate(self, request);
  check_request(self, request);
}

// ---------------------------------------------------------------- favourable setting

// Keeps each value given, once checked; a None keeps the stored one (self.favorable_class,
// self.favorable_threshold).
inline void set_favorable(py::object self, py::object favorable_class, py::object favorable_threshold) {
  check_favorable(favorable_class, favorable_threshold, classifier(self));
  if (!favorable_class.is_none()) self.attr("favorable_class") = favorable_class;
  if (!favorable_threshold.is_none()) self.attr("favorable_threshold") = favorable_threshold;
}

inline void def_set_favorable(ClassBuilder &api) {
  api.def("set_favorable", &set_favorable, py::arg("favorable_class") = py::none(),
          py::arg("favorable_threshold") = py::none(),
          "Store the favourable class (0 or 1) and threshold used where a request gives none; None keeps the "
          "stored value.");
}

// The request's favourable class and threshold, or the stored ones where the request has none
// (class 1 when none was ever given).
inline std::pair<py::object, py::object> favorable(py::handle self, py::object favorable_class, py::object threshold) {
  if (favorable_class.is_none()) favorable_class = self.attr("favorable_class");
  if (favorable_class.is_none()) favorable_class = py::int_(1);
  if (threshold.is_none()) threshold = self.attr("favorable_threshold");
  return {favorable_class, threshold};
}

// The threshold line of a metric chart: none without a threshold; SMD's is drawn below zero (a
// difference below the line is the unfavourable side) unless class 0 is the favourable one.
inline py::object threshold_line(py::handle metric, py::handle favorable_class, py::object metric_threshold) {
  if (str_eq(metric, "SMD") && !py_eq(favorable_class, py::int_(0)) && !metric_threshold.is_none()) {
    return metric_threshold.attr("__neg__")();
  }
  return metric_threshold;
}

// ---------------------------------------------------------------- group operations

// The registries a desk edits: every model's, in the models' order (the getters read the first).
using RegistriesOf = py::list (*)(py::handle self);

// Registers the pairs of a request's lists on every registry of the desk (all or none, pairs
// already registered kept as they are); returns whether the request named pairs.
inline bool register_request(py::handle self, RegistriesOf registries, py::handle category, py::handle reference,
                             py::handle protected_, py::handle weighted) {
  if (!pairs_given(category, reference, protected_, weighted)) return false;
  return register_pairs(self, registries(self), category, reference, protected_, weighted);
}

// Binds the group operations: the three adding edits (wrapped by seal() with safe_execute,
// returning an empty TestResult), remove_pair, and the getters of the first registry. Every edit
// goes to every registry, or to none when one refuses it.
inline void def_group_operations(ClassBuilder &api, RegistriesOf registries) {
  py::object none = py::none();
  auto first = [registries](py::handle self) { return py::object(registries(self)[0]); };
  api.def("add_reference",
           [registries](py::object self, py::object column, py::object reference) {
             on_every(registries(self), [&](py::handle r) {
               r.attr("add_reference")("column"_a = column, "reference"_a = reference);
             });
             return G("TestResult")();
           },
           py::arg("column"), py::arg("reference"), "Add a reference group.")
      .def("add_protected",
           [registries](py::object self, py::object column, py::object protected_) {
             on_every(registries(self), [&](py::handle r) {
               r.attr("add_protected")("column"_a = column, "protected"_a = protected_);
             });
             return G("TestResult")();
           },
           py::arg("column"), py::arg("protected"), "Add a protected group against the column's reference group.")
      .def("add_weighted_pair",
           [registries](py::object self, py::object reference, py::object protected_, py::object category) {
             on_every(registries(self), [&](py::handle r) { r.attr("add_weighted_pair")(reference, protected_, category); });
             return G("TestResult")();
           },
           py::arg("reference"), py::arg("protected"), py::arg("category") = none,
           "Add a pair given by two weight columns.")
      .def("remove_pair",
           [registries](py::object self, py::object remove_id) {
             on_every(registries(self), [&](py::handle r) { r.attr("remove_pair")("remove_id"_a = remove_id); });
           },
           py::arg("remove_id"), "Remove the pair at a position of the pair table.")
      .def("get_categories", [first](py::object self) { return first(self).attr("group_categories"); },
           "The category of every registered pair.")
      .def("get_reference", [first](py::object self) { return first(self).attr("reference_groups"); },
           "The reference group of every registered pair.")
      .def("get_protected", [first](py::object self) { return first(self).attr("protected_groups"); },
           "The protected group of every registered pair.")
      .def("get_group_df", [first](py::object self) { return first(self).attr("get_group_df")(); },
           "The table of the registered pairs.")
      .def("get_df", [first](py::object self) { return first(self).attr("df"); },
           "The frame of the rows, the predictions and the group columns (the first model's).")
      .def("_registries", [registries](py::object self) { return registries(self); },
           "The registries every group edit goes to (the getters read the first): a caller that makes "
           "several edits as one puts them back with the kit's Undo when a later one is refused.");
}

}  // namespace quib::paritykit
