// quib.models.wrapper.general: a model that exists only as plain callables (prediction,
// probabilities, training) made into a scikit-learn regressor (RegressorWrapper) or binary
// classifier (ClassifierWrapper). The wrappers keep no model of their own: they prepare the
// training input with the wrapper kit (wrapper.hpp) and delegate to the callables.
#include <quib/checks.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/kit/wrapper.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kNoFit = "Fit function not available.";
const char *kNoPredict = "predict function not provided.";
const char *kNoPredictProba = "predict_proba function not provided.";
const char *kUnchanged = "predict_func(X), unchanged; refused when it holds NaN or infinity.";
const char *kUnchangedProba = "predict_proba_func(X), unchanged; refused when it holds NaN or infinity.";

const char *kRegressorDoc = R"(Regressor over plain callables.

Parameters
----------
predict_func : callable or None, default=None
    predict_func(X) returns the predictions; X is handed over as the caller gives it.
predict_proba_func : callable or None, default=None
    Stored only: a regressor has no probabilities.
fit_func : callable or None, default=None
    fit_func(X, y, sample_weight) trains the model on validated arrays; its result is ignored.
)";

const char *kClassifierDoc = R"(Binary classifier over plain callables.

Parameters
----------
predict_func : callable or None, default=None
    predict_func(X) returns the predicted labels; X is handed over as the caller gives it.
predict_proba_func : callable or None, default=None
    predict_proba_func(X) returns one probability column per class of classes_.
fit_func : callable or None, default=None
    fit_func(X, y, sample_weight) trains the model on validated arrays, y coded 0.0 and 1.0 for
    the first and the second class of classes_; its result is ignored.
classes_ : array-like or None, default=None
    The class labels; fit replaces them by the sorted labels of the training target.
)";

void init(py::object self, py::object predict_func, py::object predict_proba_func, py::object fit_func) {
  self.attr("fit_func") = fit_func;
  self.attr("predict_func") = predict_func;
  self.attr("predict_proba_func") = predict_proba_func;
}

void classifier_init(py::object self, py::object predict_func, py::object predict_proba_func, py::object fit_func,
                     py::object classes) {
  init(self, predict_func, predict_proba_func, fit_func);
  self.attr("classes_") = classes;
}

py::tuple regressor_validate(py::object self, py::object x, py::object y, py::object sample_weight) {
  // Named with the value that is no number, rather than by the conversion's own words.
  if (!y.is_none()) G("numbers_of")(y, "y");
  return quib::wrapper::prepare(self, x, y, sample_weight, false);
}

py::tuple classifier_validate(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::prepare(self, x, y, sample_weight, true);
}

const char *kNotCallable = "{} must be a function, not {!r}.";

// The stored function named `attr`, refused by name when it is something that cannot be called.
py::object function_of(py::handle self, const char *attr, const char *missing) {
  py::object func = self.attr(attr);
  if (func.is_none()) quib::raise("QuibError", missing);
  if (!PyCallable_Check(func.ptr())) quib::raise("QuibError", py::str(kNotCallable).format(attr, func));
  return func;
}

// Returns the wrapper, so that a fit can be chained and scikit-learn's tools can use it.
py::object fit(py::object self, py::object x, py::object y, py::object sample_weight) {
  py::tuple xyw = self.attr("_validate_input")(x, y, sample_weight);
  function_of(self, "fit_func", kNoFit)(xyw[0], xyw[1], xyw[2]);
  return self;
}

py::object call(py::object self, const char *attr, const char *missing, py::object x) {
  return function_of(self, attr, missing)(x);
}

// The callable's answer, unchanged, once it holds no NaN or infinity: passed on, such a prediction
// turns every score, average and explanation built on it into NaN with no word of why.
py::object predict(py::object self, py::object x) {
  return G("finite_predictions")(call(self, "predict_func", kNoPredict, x));
}

py::object predict_proba(py::object self, py::object x) {
  return G("finite_predictions")(call(self, "predict_proba_func", kNoPredictProba, x));
}

py::object decision_function(py::object self, py::object x) {
  return quib::wrapper::log_odds(self.attr("predict_proba")(x));
}

}  // namespace

PYBIND11_MODULE(general, m) {
  quib::set_module(m);
  quib::wrapper::bind(m);
  quib::import_from(m, quib::link::checks::finite_predictions);
  quib::import_from(m, quib::link::checks::numbers_of);

  py::object none = py::none();
  quib::ClassBuilder(m, "RegressorWrapper", quib::wrapper::bases("RegressorMixin"), kRegressorDoc)
      .def_init(&init, py::arg("predict_func") = none, py::arg("predict_proba_func") = none,
                py::arg("fit_func") = none)
      .def("_validate_input", &regressor_validate, py::arg("x"), py::arg("y"), py::arg("sample_weight"),
           "Validated features, flattened target and positive weights rescaled to average 1.")
      .def("fit", &fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Train through fit_func on the prepared input; returns the wrapper.")
      .def("predict", &predict, py::arg("X"), kUnchanged)
      .finish();

  quib::ClassBuilder(m, "ClassifierWrapper", quib::wrapper::bases("ClassifierMixin"), kClassifierDoc)
      .def_init(&classifier_init, py::arg("predict_func") = none, py::arg("predict_proba_func") = none,
                py::arg("fit_func") = none, py::arg("classes_") = none)
      .def("_more_tags", &quib::wrapper::more_tags, "Binary classification only.")
      .def("__sklearn_tags__", &quib::wrapper::binary_tags, "Binary classification only.")
      .def("_validate_input", &classifier_validate, py::arg("x"), py::arg("y"), py::arg("sample_weight"),
           "As the regressor's, with the two classes coded 0.0 and 1.0 (label_binarizer_, classes_).")
      .def("fit", &fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Train through fit_func on the prepared input; returns the wrapper.")
      .def("decision_function", &decision_function, py::arg("X"),
           "Log-odds of the second class, from predict_proba clipped to [1e-5, 0.99999].")
      .def("predict_proba", &predict_proba, py::arg("X"), kUnchangedProba)
      .def("predict", &predict, py::arg("X"), kUnchanged)
      .finish();
}
