// quib.models.gam: generalized additive models on pyGAM (GAMRegressor on a LinearGAM, GAMClassifier
// on a LogisticGAM for two classes). A fitted model holds one spline term per numerical feature and
// one factor term per categorical feature, in feature order, plus the intercept; parse_model hands
// out a FANOVAInterpreter that evaluates each feature's term through partial_dependence.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/models/interpreter.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/kit/wrapper.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kWeightShape = "sample_weight shape does not match the input shape.";
// Term k must be the term of feature k: a type without a term, or a list of another length,
// would attribute every later effect to the wrong feature.
const char *kUnknownType = "Unknown feature type %r of feature %d: the types are \"numerical\" and \"categorical\".";
const char *kListLength = "%s holds %d entries, but X has %d columns.";
// The largest penalty the spline solve keeps apart from the data: beyond it the penalised matrix
// loses the data's part in rounding and stops being positive definite.
constexpr double kMostLam = 1e12;
const char *kLamRange = "lam must be a number from 0 to 1e12, not {!r}.";
// More splines per feature than any smooth needs: the solve is dense in their number.
constexpr long long kMostSplines = 1000;
const char *kNotConverged =
    "The spline fit did not converge with lam {!r} ({}): choose a larger lam, or a smaller one if it is large.";

const char *kParamsDoc = R"(
Parameters
----------
feature_names : list of str, default=None
    The list of feature names.
feature_types : list of str, default=None
    The list of feature types, available types "numerical" and "categorical".
spline_order : int, default=3
    Order of the spline of the feature function, non-negative.
n_splines : int, default=20
    Number of splines of the feature function, non-negative.
lam : float or iterable of float, default=0.6
    Strength of the smoothing penalty: one positive float, repeated for every penalty, or one
    value per penalty; larger values enforce stronger smoothing.
max_iter : int, default=100
    Maximum number of solver iterations.

Attributes
----------
feature_names_ : list of str
    The names of all input features.
feature_types_ : list of str
    The types of all input features.
)";
const std::string kRegressorDoc = std::string("A wrapper of generalized additive model regressor in pygam.\n") + kParamsDoc;
const std::string kClassifierDoc = std::string("A wrapper of generalized additive model classifier in pygam.\n") + kParamsDoc;

using quib::np;

// ---------------------------------------------------------------- construction and tags

void gam_init(py::object self, py::object feature_names, py::object feature_types, py::object spline_order,
              py::object n_splines, py::object lam, py::object max_iter) {
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("spline_order") = spline_order;
  self.attr("n_splines") = n_splines;
  self.attr("lam") = lam;
  self.attr("max_iter") = max_iter;
}

bool is_fitted(py::object self) {
  return py::hasattr(self, "is_fitted_") && py::bool_(self.attr("is_fitted_"));
}

py::object parent_tags(const char *cls, py::object self) {
  return quib::builtins("super")(G(cls), self).attr("__sklearn_tags__")();
}

// The estimator type is what fit recorded: before the first fit a model is neither a regressor nor
// a classifier to scikit-learn, and after it the interpreter picks predict_proba or predict by it.
py::object base_tags(py::object self) {
  py::object tags = parent_tags("GAMBase", self);
  tags.attr("estimator_type") = py::getattr(self, "_estimator_type", py::none());
  tags.attr("target_tags").attr("required") = true;
  return tags;
}

py::object classifier_tags(py::object self) {
  py::object tags = parent_tags("GAMClassifier", self);
  tags.attr("classifier_tags") = G("ClassifierTags")("multi_class"_a = false);
  return tags;
}

// ---------------------------------------------------------------- input validation and fitting

py::tuple regressor_validate_input(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::learning_input(self, x, y, sample_weight, false, kWeightShape);
}

py::tuple classifier_validate_input(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::learning_input(self, x, y, sample_weight, true, kWeightShape);
}

// The caller's names and types must give one entry per column, and every type must have a term.
void check_feature_lists(py::object self, long n_features) {
  for (const char *name : {"feature_names", "feature_types"}) {
    py::object given = self.attr(name);
    if (!given.is_none() && static_cast<long>(py::len(given)) != n_features)
      quib::raise(G("QuibError"), py::str(kListLength).attr("__mod__")(py::make_tuple(name, py::len(given), n_features)));
  }
  py::object types = self.attr("feature_types");
  if (types.is_none()) return;
  long i = 0;
  for (py::handle t : types) {
    if (!quib::str_eq(t, "numerical") && !quib::str_eq(t, "categorical"))
      quib::raise(G("QuibError"), py::str(kUnknownType).attr("__mod__")(py::make_tuple(t, i)));
    ++i;
  }
}

py::object term_list(py::object self, py::list types) {
  py::object terms = G("TermList")();
  long i = 0;
  for (py::handle t : types) {
    if (quib::str_eq(t, "categorical")) {
      terms += G("f")(i);
    } else if (quib::str_eq(t, "numerical")) {
      terms += G("s")(i, "n_splines"_a = self.attr("n_splines"), "spline_order"_a = self.attr("spline_order"),
                      "lam"_a = self.attr("lam"));
    }
    ++i;
  }
  return terms;
}

py::object gam_fit(const char *estimator_type, const char *model_class, py::object self, py::object X, py::object y,
                   py::object sample_weight) {
  namespace args = quib::args;
  // The spline settings reach pyGAM, whose own refusals do not say which setting was wrong.
  args::check(args::int_at_least(0), self.attr("spline_order"), "spline_order", true);
  args::check(args::int_between(1, kMostSplines), self.attr("n_splines"), "n_splines", true);
  args::check(args::at_least_zero(), self.attr("lam"), "lam", true);
  if (args::as_real(self.attr("lam")) > kMostLam) quib::raise(G("QuibError"), py::str(kLamRange).format(self.attr("lam")));
  args::check(args::positive_int(), self.attr("max_iter"), "max_iter", true);
  self.attr("_estimator_type") = estimator_type;
  py::object model = G(model_class)("spline_order"_a = self.attr("spline_order"),
                                    "n_splines"_a = self.attr("n_splines"), "lam"_a = self.attr("lam"),
                                    "max_iter"_a = self.attr("max_iter"));
  py::tuple data = self.attr("_validate_input")(X, y, sample_weight);
  long p = py::int_(self.attr("n_features_in_")).cast<long>();
  check_feature_lists(self, p);
  // Kept once the input is taken: a refused fit leaves a fitted model as it was.
  self.attr("__model__") = model;
  quib::wrapper::set_feature_lists(self, p);
  py::object terms = term_list(self, py::list(self.attr("feature_types_")));
  model.attr("__init__")("terms"_a = terms, "max_iter"_a = self.attr("max_iter"));
  // The spline settings reach the model only through its spline terms from here on.
  for (const char *name : {"spline_order", "n_splines", "lam"}) {
    try {
      py::delattr(model, name);
    } catch (py::error_already_set &) {
    }
  }
  try {
    model.attr("fit")(data[0], data[1], data[2]);
  } catch (py::error_already_set &e) {
    // The solver's own failures name no setting: the penalty is the one that decides them.
    std::string kind = py::str(py::type::handle_of(e.value()).attr("__name__"));
    if (kind != "OptimizationError" && kind != "NotPositiveDefiniteError") throw;
    quib::raise(G("QuibError"), py::str(kNotConverged).format(self.attr("lam"), kind));
  }
  self.attr("is_fitted_") = true;
  self.attr("n_iter_") = model.attr("max_iter");
  return self;
}

py::object regressor_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return gam_fit("regressor", "LinearGAM", self, X, y, sample_weight);
}

py::object classifier_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return gam_fit("classifier", "LogisticGAM", self, X, y, sample_weight);
}

// ---------------------------------------------------------------- prediction and scoring

py::object regressor_predict(py::object self, py::object X) {
  X = quib::wrapper::checked_rows(self, X);
  return np().attr("ravel")(self.attr("__model__").attr("predict")(X));
}

py::object regressor_score(py::object self, py::object X, py::object y, py::object sample_weight) {
  return quib::wrapper::regression_score(self, X, y, sample_weight);
}

py::object classifier_predict_proba(py::object self, py::object X) {
  X = quib::wrapper::checked_rows(self, X);
  py::object p = self.attr("__model__").attr("predict_proba")(X).attr("reshape")(-1, 1);
  return np().attr("concatenate")(py::make_tuple(py::int_(1) - p, p), "axis"_a = 1);
}

py::object classifier_decision_function(py::object self, py::object X) {
  return quib::wrapper::log_odds(self.attr("predict_proba")(X), 1e-7);
}

py::object classifier_predict(py::object self, py::object X) { return quib::wrapper::predict_label(self, X); }

py::object classifier_score(py::object self, py::object X, py::object y, py::object sample_weight) {
  return G("accuracy_score")(y, self.attr("predict")(X), "sample_weight"_a = sample_weight);
}

// ---------------------------------------------------------------- interpretation

py::object partial_dependence(py::object self, py::object fidx, py::object X) {
  // pyGAM takes a Python int as the term index; a numpy integer is turned into one, a float is refused.
  py::object term = py::module_::import("operator").attr("index")(fidx[py::int_(0)]);
  return self.attr("__model__").attr("partial_dependence")(term, X);
}

py::object parse_model(py::object self) {
  py::dict main_effects;
  py::dict effects;
  effects["1D"] = main_effects;
  self.attr("effects_") = effects;
  self.attr("intercept_") = self.attr("__model__").attr("coef_")[py::int_(-1)];
  py::object names = self.attr("feature_names_");
  py::object types = self.attr("feature_types_");
  long p = py::int_(self.attr("n_features_in_")).cast<long>();
  for (long j = 0; j < p; ++j) {
    py::dict item;
    item["fidx"] = py::make_tuple(j);
    item["type"] = types[py::int_(j)];
    main_effects[names[py::int_(j)]] = item;
  }
  return G("FANOVAInterpreter")(self);
}

}  // namespace

PYBIND11_MODULE(gam, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, "pygam", "LinearGAM");
  quib::import_from(m, "pygam", "LogisticGAM");
  quib::import_from(m, "pygam.terms", "TermList");
  quib::import_from(m, "pygam", "f");
  quib::import_from(m, "pygam", "s");
  quib::import_from(m, "sklearn.utils", "check_array");
  quib::import_from(m, quib::link::checks::fitted_columns);
  quib::import_from(m, "sklearn.utils", "column_or_1d");
  quib::import_from(m, "sklearn.utils", "ClassifierTags");
  quib::import_from(m, "sklearn.utils.validation", "validate_data");
  quib::import_from(m, "sklearn.base", "BaseEstimator");
  quib::import_from(m, "sklearn.preprocessing", "LabelBinarizer");
  quib::import_from(m, "sklearn.metrics", "accuracy_score");
  quib::import_from(m, "sklearn.metrics", "r2_score");
  quib::import_from(m, "sklearn.utils.validation", "check_is_fitted");
  quib::import_from(m, quib::link::models::interpreter::FANOVAInterpreter);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object base = quib::ClassBuilder(m, "GAMBase", py::make_tuple(m.attr("BaseEstimator")))
                        .def("__sklearn_tags__", &base_tags)
                        .def("partial_dependence", &partial_dependence, py::arg("fidx"), py::arg("X"),
                             "Partial dependence of given effect index.")
                        .def("parse_model", &parse_model, "Interpret the model using functional ANOVA.")
                        .finish();

  py::object none = py::none();
  auto constructor = [&](quib::ClassBuilder &builder) -> quib::ClassBuilder & {
    return builder
        .def_init(&gam_init, py::arg("feature_names") = none, py::arg("feature_types") = none,
                  py::arg("spline_order") = 3, py::arg("n_splines") = 20, py::arg("lam") = 0.6,
                  py::arg("max_iter") = 100)
        .def("__sklearn_is_fitted__", &is_fitted);
  };

  quib::ClassBuilder regressor(m, "GAMRegressor", py::make_tuple(base), kRegressorDoc);
  constructor(regressor)
      .def("_validate_input", &regressor_validate_input, py::arg("x"), py::arg("y"), py::arg("sample_weight"))
      .def("fit", &regressor_fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Fit one spline or factor term per feature; returns the estimator.")
      .def("predict", &regressor_predict, py::arg("X"), "Returns numpy array of raw predicted value.")
      .def("score", &regressor_score, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Returns R2 metric for the given data.")
      .finish();

  quib::ClassBuilder classifier(m, "GAMClassifier", py::make_tuple(base), kClassifierDoc);
  constructor(classifier)
      .def("__sklearn_tags__", &classifier_tags, "Internal function for skipping some sklearn estimator checks.")
      .def("_validate_input", &classifier_validate_input, py::arg("x"), py::arg("y"), py::arg("sample_weight"))
      .def("fit", &classifier_fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Fit one spline or factor term per feature on two classes; returns the estimator.")
      .def("decision_function", &classifier_decision_function, py::arg("X"),
           "Returns numpy array of raw predicted value before softmax.")
      .def("predict_proba", &classifier_predict_proba, py::arg("X"), "Predict probability function.")
      .def("predict", &classifier_predict, py::arg("X"), "Predict function.")
      .def("score", &classifier_score, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Returns accuracy metric for the given data.")
      .finish();
}
