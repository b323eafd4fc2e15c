// The wrapper kit: what the estimator adapters (RegressorWrapper and ClassifierWrapper over plain
// callables, H2ORegressorWrapper and H2OClassifierWrapper over H2O models) do the same way.
//
//   quib::wrapper::bind(m);                       // at import: the names the kit looks up
//   py::tuple xyw = quib::wrapper::prepare(self, x, y, sample_weight, /*classifier=*/true);
//   quib::wrapper::log_odds(proba)                // decision function from predict_proba
//
// prepare() validates features and target with scikit-learn, flattens a one-column target,
// drops the rows whose weight is not positive and rescales the kept weights to average 1, refuses
// a single row, and for a classifier fits a label binarizer (label_binarizer_, classes_) and
// encodes the two classes as 0.0 and 1.0. Every error of its own is a QuibError with the
// sentences below, raised before any training call.
//
// The interpretable models (GAM, XGB2) validate their training input the same way, with the
// errors their documentation gives (ValueError, their own text for a weight count that differs
// from the row count), and check the rows to predict with checked_rows(). A module that uses the
// kit without bind() binds the names it looks up itself (np, column_or_1d, LabelBinarizer,
// validate_data, check_array, check_is_fitted, deepcopy).
//
// Layer: a kit. It binds the companion exceptions (through quib/exceptions.hpp), so it stands
// above the companions and below the models that use it.
#pragma once

#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/metrics.hpp>
#include <quib/py.hpp>

namespace quib::wrapper {
namespace py = pybind11;
using namespace pybind11::literals;

inline const char *kWeightShape = "sample_weight shape mismatches the input";
inline const char *kInvalidWeight = "Invalid sample_weight";
inline const char *kWeightInfinite = "Input sample_weight contains infinity.";
inline const char *kOneSample = "n_samples=1";
inline const char *kMultiClass = "multi-classification not supported";
inline const char *kOneClass = "Classifier can't train when only one class is present.";

// Binds, at import, the names the kit looks up when it runs: np, column_or_1d, LabelBinarizer,
// QuibError, the scikit-learn bases and validate_data (None on a scikit-learn that validates
// through the estimator's own _validate_data).
inline void bind(py::module_ &m) {
  import_as(m, "np", "numpy");
  import_from(m, "sklearn.utils", "column_or_1d");
  import_from(m, "sklearn.preprocessing", "LabelBinarizer");
  import_from(m, "sklearn.base", "BaseEstimator");
  import_from(m, "sklearn.base", "RegressorMixin");
  import_from(m, "sklearn.base", "ClassifierMixin");
  import_from(m, quib::link::exceptions::QuibError);
  import_from(m, quib::link::exceptions::QuibInfo);
  import_from(m, quib::link::exceptions::QuibWarning);
  import_from(m, quib::link::checks::fitted_columns);
  py::object validation = py::module_::import("sklearn.utils.validation");
  m.attr("validate_data") = py::hasattr(validation, "validate_data") ? validation.attr("validate_data")
                                                                      : py::object(py::none());
}

// The estimator's bases: scikit-learn reads the estimator kind from the mixin's tags, which it
// finds only when the mixin stands before BaseEstimator.
inline py::tuple bases(const char *mixin) { return py::make_tuple(G(mixin), G("BaseEstimator")); }

// Tags of a binary-only classifier, for scikit-learn versions that read __sklearn_tags__.
inline py::object binary_tags(py::object self) {
  py::object tags = G("ClassifierMixin").attr("__sklearn_tags__")(self);
  tags.attr("classifier_tags").attr("multi_class") = false;
  return tags;
}

inline py::dict more_tags(py::object) { return py::dict("binary_only"_a = true); }

// How prepare() fails: a QuibError with the kit's sentences, or a ValueError and a model's own
// sentence for weights that do not match the rows.
struct InputErrors {
  bool value_error = false;
  const char *weight_shape = kWeightShape;
};

[[noreturn]] inline void fail(const InputErrors &errors, const char *message) {
  if (errors.value_error) raise(builtins("ValueError"), message);
  raise("QuibError", message);
}

// The list settings a model may have (feature names and types, monotone features) are lists, and
// its seed one that numpy takes: refused by name before any data is read.
inline void check_shared_settings(py::handle self) {
  for (const char *name : {"feature_names", "feature_types", "mono_increasing_list", "mono_decreasing_list"}) {
    if (py::hasattr(self, name)) args::check(args::listing(), self.attr(name), name);
  }
  if (py::hasattr(self, "random_state")) {
    args::check(args::int_between(0, 4294967295LL), self.attr("random_state"), "random_state");
  }
}

inline py::tuple prepare(py::object self, py::object x, py::object y, py::object sample_weight, bool classifier,
                         const InputErrors &errors = InputErrors()) {
  py::object np = G("np");
  py::object validate = G("validate_data");
  check_shared_settings(self);
  // A frame is read in the order of the constructor's feature names where it holds them all.
  x = G("fitted_columns")(x, py::getattr(self, "feature_names", py::none()), false);
  py::tuple xy = validate.is_none()
                     ? (classifier ? py::tuple(self.attr("_validate_data")(x, y))
                                   : py::tuple(self.attr("_validate_data")(x, y, "y_numeric"_a = true)))
                     : (classifier ? py::tuple(validate(self, x, y))
                                   : py::tuple(validate(self, x, y, "y_numeric"_a = true)));
  x = xy[0];
  y = xy[1];
  if (y.attr("ndim").cast<int>() == 2 && y.attr("shape")[py::int_(1)].cast<long>() == 1) {
    y = G("column_or_1d")(y, "warn"_a = !classifier);
  }
  long n = x.attr("shape")[py::int_(0)].cast<long>();
  py::object weight;
  if (sample_weight.is_none()) {
    weight = np.attr("ones")(n);
  } else {
    weight = np.attr("asarray")(sample_weight);
    if (weight.attr("ndim").cast<int>() == 0 || weight.attr("shape")[py::int_(0)].cast<long>() != n ||
        weight.attr("size").cast<long>() != n) {
      fail(errors, errors.weight_shape);
    }
    // A missing weight drops its row like a weight of 0; an infinite one would turn every
    // rescaled weight into NaN, so it is refused.
    py::object numbers = np.attr("asarray")(weight, "dtype"_a = "float64");
    if (py::bool_(np.attr("isposinf")(numbers).attr("any")())) fail(errors, kWeightInfinite);
    py::object keep = np.attr("where")(weight.attr("__gt__")(0))[py::int_(0)];
    x = x[keep];
    y = y[keep];
    weight = weight[keep];
    double total = py::float_(weight.attr("sum")()).cast<double>();
    if (!(total > 0)) fail(errors, kInvalidWeight);
    weight = weight.attr("ravel")() * py::int_(weight.attr("shape")[py::int_(0)]) / weight.attr("sum")();
  }
  if (x.attr("shape")[py::int_(0)].cast<long>() == 1) fail(errors, kOneSample);
  if (classifier) {
    py::object binarizer = G("LabelBinarizer")();
    self.attr("label_binarizer_") = binarizer;
    binarizer.attr("fit")(y);
    self.attr("classes_") = binarizer.attr("classes_");
    long n_classes = py::len(binarizer.attr("classes_"));
    if (n_classes > 2) fail(errors, kMultiClass);
    if (n_classes == 1) fail(errors, kOneClass);
    y = binarizer.attr("transform")(y) * py::float_(1.0);
  }
  return py::make_tuple(x, y.attr("ravel")(), weight.attr("ravel")());
}

// The training input of an interpretable model (GAM, XGB2): a table of numbers with rows (and a
// regressor's target of numbers) whose missing or infinite value is refused by its feature's name,
// read in the order of the constructor's feature names as prepare() reads it, and a target without
// a missing value, through the models' one input check; then prepare() with the models' errors
// (ValueError, the model's own text for a weight count that differs).
inline py::tuple learning_input(py::object self, py::object x, py::object y, py::object sample_weight, bool classifier,
                                const char *weight_shape) {
  check_shared_settings(self);
  load(link::checks::numeric_table)(x);
  if (!classifier) load(link::checks::numeric_target)(y);
  py::object names = py::getattr(self, "feature_names", py::none());
  load(link::checks::model_input)(self, "fit", G("fitted_columns")(x, names, false), y, names);
  return prepare(self, x, y, sample_weight, classifier, {true, weight_shape});
}

// Log-odds of the second class from a two-column probability array, its probability clipped to
// [eps, 1 - eps]: by default bounded by the log-odds of 0.99999 (about 11.51) either way.
inline py::object log_odds(py::object proba, double eps = 1e-5) {
  py::object np = G("np");
  py::object p = np.attr("clip")(column(np.attr("asarray")(proba), 1), eps, 1.0 - eps);
  return np.attr("log")(p / (py::float_(1.0) - p));
}

// feature_names_ and feature_types_ of a model fitted on p columns: deep copies of the
// constructor's lists, else the names X0, X1, ... and every type "numerical".
inline void set_feature_lists(py::object self, long p) {
  py::object deepcopy = G("deepcopy");
  py::object names = self.attr("feature_names");
  if (names.is_none()) {
    py::list generated;
    for (long j = 0; j < p; ++j) generated.append(py::str("X" + std::to_string(j)));
    names = generated;
  } else {
    names = deepcopy(names);
  }
  self.attr("feature_names_") = names;
  py::object types = self.attr("feature_types");
  self.attr("feature_types_") =
      types.is_none() ? py::object(py::list(py::make_tuple("numerical")) * py::int_(p)) : deepcopy(types);
}

// A data frame's columns read by name: by the labels of the frame the model was fitted on (refused
// with the difference named when some are missing), else by its feature names where all are there.
inline py::object rows_by_name(py::object self, py::object X) {
  py::object fitted_columns = G("fitted_columns");
  if (py::hasattr(self, "feature_names_in_")) return fitted_columns(X, self.attr("feature_names_in_"), true);
  if (py::hasattr(self, "feature_names_")) return fitted_columns(X, self.attr("feature_names_"), false);
  return X;
}

// Rows to predict: a finite numeric matrix (check_array) read by name, its missing or infinite
// value refused by its feature's name through the models' one input check, a fitted model, the
// training column count (refused in these models' own two-line words, then with both counts as
// the package's other models and scikit-learn say them).
inline py::object checked_rows(py::object self, py::object X) {
  load(link::checks::numeric_table)(X);  // one value, or a column of text, refused by name
  X = rows_by_name(self, X);
  load(link::checks::model_input)(self, "predict", X, "names"_a = py::getattr(self, "feature_names_", py::none()));
  X = G("check_array")(X);
  G("check_is_fitted")(self);
  py::object columns = X.attr("shape")[py::int_(1)], fitted = self.attr("n_features_in_");
  if (!py_eq(columns, fitted)) {
    py::object name = py::type::handle_of(self).attr("__name__");
    py::object counts = py::str(messages::MODEL_FEATURE_COUNT).attr("__mod__")(py::make_tuple(columns, name, fitted));
    raise(builtins("ValueError"), py::str(messages::PREDICT_FEATURE_COUNT) + py::str(" ") + counts);
  }
  return X;
}

// A regressor's score: R2 of its predictions on X against y (quib.models' one rule: a target of
// text or of several columns refused by name; targets too large to square scored in their units).
inline py::object regression_score(py::object self, py::object X, py::object y, py::object sample_weight) {
  y = G("column_or_1d")(load(link::checks::numeric_target)(y));
  return load(link::metrics::regression_score)(y, self.attr("predict")(X), "sample_weight"_a = sample_weight);
}

// classes_[1] where predict_proba gives it a probability above 0.5, else classes_[0].
inline py::object predict_label(py::object self, py::object X) {
  py::object positive = column(self.attr("predict_proba")(X), 1).attr("__gt__")(0.5);
  return self.attr("label_binarizer_").attr("inverse_transform")(G("np").attr("array")(positive, "dtype"_a = "int64"));
}

}  // namespace quib::wrapper
