// The explainers' kit: what every post-hoc explainer (PFI, PDP, LIME, SHAP, and the ALE companion
// through PDP's module) does with the table it is fitted on before any work of its own.
//
// An explainer is built without data and learns the number of columns only at fit, so the names
// and types given at construction can be held against the table there and nowhere earlier. Doing
// it in one place gives every explainer the same defaults (X0, X1, ... and "numerical") and the
// same message for a list that does not match the columns, instead of a late index error from
// inside a library call that hides which argument was wrong.
#pragma once

#include <quib/args.hpp>
#include <quib/py.hpp>

namespace quib::explainer_kit {
namespace py = pybind11;

// How the names given at construction must match the table's columns.
enum class Names {
  // One name per column: the explainer hands the names to a library that pairs them with the columns.
  one_per_column,
  // At least one per column: PFI only picks the names of the columns it permutes, and a longer list
  // (a data set's names for a narrower table) is documented to work.
  at_least_one_per_column,
};

// Whether the explainer takes feature types (SHAP and PFI do not).
enum class Types { none, one_per_column };

// One "numerical" per column: what an explainer assumes of features whose types were not given.
inline py::object default_types(py::ssize_t ncols) {
  py::list types;
  for (py::ssize_t j = 0; j < ncols; ++j) types.append(py::str("numerical"));
  return py::module_::import("numpy").attr("array")(types);
}

// The number of columns of `x`, after settling the explainer's feature_names (and feature_types):
// None becomes the defaults, a given list is held against the columns. Both are stored only once
// every check has passed, so that a refused fit leaves the explainer as it was.
inline py::ssize_t fit_names(py::handle self, py::handle x, Types types, Names names = Names::one_per_column) {
  const py::ssize_t ncols = args::table_columns(x);
  py::object feature_names = self.attr("feature_names");
  if (feature_names.is_none()) feature_names = default_names(ncols);
  if (names == Names::one_per_column) {
    args::one_per_column(feature_names, "feature names", ncols);
  } else {
    args::at_least_one_per_column(feature_names, "feature names", ncols);
  }
  py::object feature_types = py::none();
  if (types == Types::one_per_column) {
    feature_types = self.attr("feature_types");
    if (feature_types.is_none()) feature_types = default_types(ncols);
    args::one_per_column(feature_types, "feature types", ncols);
  }
  self.attr("feature_names") = feature_names;
  if (types == Types::one_per_column) self.attr("feature_types") = feature_types;
  return ncols;
}

}  // namespace quib::explainer_kit
