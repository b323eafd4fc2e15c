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
#include <quib/checks.hpp>
#include <quib/modelcalls.hpp>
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

inline const char *kNotEstimator = "estimator must be a fitted model with a predict method, not {!r}.";

// The model an explainer asks for predictions: anything with a predict method. Checked where the
// explainer first reads it (its kind at construction, or its predictions at fit), so that a number
// or a name given in its place is refused by name rather than deep inside a library that reads the
// model's tags.
inline void check_estimator(py::handle estimator) {
  if (!py::hasattr(estimator, "predict")) quib::raise("QuibError", py::str(kNotEstimator).format(estimator));
}

inline const char *kNotResult = "explain_result must be a result that this explainer's explain step returned, not {!r}.";

// The data a plot draws: the `value` dictionary of a result the explainer returned. Anything else
// is refused by name rather than with an attribute error from inside the plot.
inline py::object result_value(py::handle explain_result) {
  py::object value = py::hasattr(explain_result, "value") ? explain_result.attr("value") : py::object(py::none());
  if (!py::isinstance<py::dict>(value)) quib::raise("QuibError", py::str(kNotResult).format(explain_result));
  return value;
}

// A data frame's columns in the order of the explainer's feature names where it holds them all
// (quib.checks.fitted_columns, which also refuses text columns by name), still a frame: for an
// explainer that hands the rows to the model as they are, in the order the names are read.
inline py::object columns(py::handle self, py::object x) {
  if (!py::hasattr(x, "columns")) return x;
  py::object names = self.attr("feature_names");
  if (!args::refusal(args::listing(), names, "feature_names").empty()) names = py::none();
  return quib::load(quib::link::checks::fitted_columns)(x, names, false);
}

// The rows an explainer keeps, as an array (rows given as lists become one): a data frame's columns are read by the explainer's
// feature names where it holds them all (quib.checks.fitted_columns, which also refuses text
// columns by name), so the columns reach the model in the order it was fitted on, and positional
// indexing works on them.
inline py::object table(py::handle self, py::object x) {
  if (!py::hasattr(x, "columns")) {
    // Rows given as lists are read as the array they spell; a column of text, bytes or dates is
    // refused by its position rather than by the arithmetic that would first meet it.
    if (!x.is_none() && !py::hasattr(x, "shape")) x = py::module_::import("numpy").attr("asarray")(x);
    return x.is_none() ? x : quib::load(quib::link::checks::numeric_table)(x);
  }
  return columns(self, x).attr("to_numpy")();
}

inline const char *kTarget = "y must hold one value per row of x ({} rows), not {!r}.";

// The target beside the rows an explainer keeps, flattened: one value per row.
inline py::object target(py::object y, py::handle x) {
  py::object np = py::module_::import("numpy");
  py::object values = np.attr("ravel")(np.attr("asarray")(y));
  py::ssize_t rows = py::len(x);
  if (y.is_none() || py::len(values) != static_cast<size_t>(rows)) {
    quib::raise("QuibError", py::str(kTarget).format(rows, y));
  }
  return values;
}

// The feature names of the first `ncols` columns (PFI takes a longer list).
inline py::object column_names(py::object feature_names, py::ssize_t ncols) {
  return py::list(feature_names)[py::slice(0, ncols, 1)];
}

// The model as the explainer hands it rows (quib.modelcalls.read_by_names), the explainer's
// columns in the order of its feature names: a model fitted on a data frame of those names in
// another order reads each column by its name; any other model as it is. Asked wherever the
// explainer calls the model, after fit.
inline py::object model(py::handle self) {
  py::tuple shape = self.attr("x").attr("shape");
  return quib::load(quib::link::modelcalls::read_by_names)(
      self.attr("estimator"), column_names(self.attr("feature_names"), shape[1].cast<py::ssize_t>()));
}

// What a sampling explainer (LIME, SHAP) asks about its rows: the predictions of a regressor, the
// probabilities of a classifier, as quib.modelcalls.model_method calls them; none for a model
// that is neither.
inline void set_predict_func(py::handle self, py::handle model) {
  py::object base = py::module_::import("sklearn.base");
  const char *method = py::bool_(base.attr("is_regressor")(model))    ? "predict"
                       : py::bool_(base.attr("is_classifier")(model)) ? "predict_proba"
                                                                      : nullptr;
  if (method != nullptr) self.attr("predict_func") = quib::load(quib::link::modelcalls::model_method)(model, method);
}

// The number of columns of `x`, after settling the explainer's feature_names (and feature_types):
// None becomes the defaults, a given list is held against the columns, and against the columns of
// a model fitted on a data frame (quib.modelcalls.read_by_names refuses other names; names the
// explainer makes up itself say nothing of them). Both are stored only once every check has
// passed, so that a refused fit leaves the explainer as it was.
inline py::ssize_t fit_names(py::handle self, py::handle x, Types types, Names names = Names::one_per_column) {
  check_estimator(self.attr("estimator"));
  const py::ssize_t ncols = args::table_columns(x);
  py::object feature_names = self.attr("feature_names");
  args::check(args::listing(), feature_names, "feature_names");
  const bool given = !feature_names.is_none();
  if (!given) feature_names = default_names(ncols);
  if (names == Names::one_per_column) {
    args::one_per_column(feature_names, "feature names", ncols);
  } else {
    args::at_least_one_per_column(feature_names, "feature names", ncols);
  }
  if (given) {
    quib::load(quib::link::modelcalls::read_by_names)(self.attr("estimator"), column_names(feature_names, ncols),
                                                      py::arg("refuse") = true);
  }
  py::object feature_types = py::none();
  if (types == Types::one_per_column) {
    feature_types = self.attr("feature_types");
    args::check(args::listing(), feature_types, "feature_types");
    if (feature_types.is_none()) feature_types = default_types(ncols);
    args::one_per_column(feature_types, "feature types", ncols);
  }
  self.attr("feature_names") = feature_names;
  if (types == Types::one_per_column) self.attr("feature_types") = feature_types;
  return ncols;
}

}  // namespace quib::explainer_kit
