// quib.models.xgb2.xgboost: boosted trees of depth 2 on XGBoost (XGB2Regressor, XGB2Classifier).
// With depth 2 every tree, and so the model, is a sum of main effects and pairwise interactions;
// parse_model reads them from the booster (XGBInterpreter, with the interactions purified) and
// hands out a FANOVAInterpreter that evaluates each effect through partial_dependence.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/models/interpreter.hpp>
#include <quib/models/utils.hpp>
#include <quib/models/xgb2/interpret.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/kit/wrapper.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kWeightShape = "sample_weight shape mismatches the input";
const char *kEffectNotFound = quib::messages::EFFECT_NOT_FOUND;
// The same text leaves by two routes: partial_dependence raises it as a ValueError, while
// parse_model returns it as an ordinary string.
const char *kDepthAbove2 = quib::messages::XGB_TOO_DEEP;

const char *kParamsDoc = R"(
Parameters
----------
n_estimators : int
    Number of boosted trees.
eta : float, default=0.3
    Boosting learning rate.
max_depth : int, default=2
    Maximum depth of a tree; the model is interpretable up to depth 2.
tree_method : str, default="auto"
    Tree construction method: "exact", "hist", "approx", "gpu_hist" or "auto".
max_bin : int
    Maximum number of bins per feature for the histogram-based methods.
reg_lambda : float
    L2 regularisation of the leaf weights.
reg_alpha : float, default=0
    L1 regularisation of the leaf weights.
gamma : float, default=0
    Minimum loss reduction required for a further split of a leaf.
feature_names : list of str, default=None
    One name per feature; None gives X0, X1, ...
feature_types : list of str, default=None
    "numerical" or "categorical" per feature; None makes every feature numerical.
mono_increasing_list : tuple of str, default=()
    Names of the features whose effect is constrained to increase.
mono_decreasing_list : tuple of str, default=()
    Names of the features whose effect is constrained to decrease.
random_state : int, default=0
    Seed of the booster.
n_jobs : int, default=None
    Threads XGBoost uses to fit and predict; None leaves XGBoost's own default (every thread the
    machine shows).
)";
// The parameter section is written once and appended to a different first line for each class. The
// std::string on the left is needed because two C string pointers cannot be added.
const std::string kBaseDoc = std::string("Common base of the depth-2 boosted-tree models.\n") + kParamsDoc;
const std::string kRegressorDoc = std::string("Depth-2 boosted trees (XGBoost) for regression.\n") + kParamsDoc;
const std::string kClassifierDoc =
    std::string("Depth-2 boosted trees (XGBoost) for binary classification.\n") + kParamsDoc;

using quib::np;

// ---------------------------------------------------------------- construction and tags

void base_init(py::object self, py::object n_estimators, py::object eta, py::object max_depth, py::object tree_method,
               py::object max_bin, py::object reg_lambda, py::object reg_alpha, py::object gamma,
               py::object feature_names, py::object feature_types, py::object mono_increasing_list,
               py::object mono_decreasing_list, py::object random_state, py::object n_jobs) {
  // Every argument is stored unchanged under its own name, as scikit-learn's get_params,
  // set_params and clone expect of an estimator. Nothing is checked or converted here:
  // check_settings does that at the start of fit, so it also sees values changed after
  // construction. Fitted state goes into separate attributes with a trailing underscore, such as
  // feature_names_ beside feature_names.
  self.attr("n_estimators") = n_estimators;
  self.attr("eta") = eta;
  self.attr("max_depth") = max_depth;
  self.attr("tree_method") = tree_method;
  self.attr("max_bin") = max_bin;
  self.attr("reg_lambda") = reg_lambda;
  self.attr("reg_alpha") = reg_alpha;
  self.attr("gamma") = gamma;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("mono_increasing_list") = mono_increasing_list;
  self.attr("mono_decreasing_list") = mono_decreasing_list;
  self.attr("random_state") = random_state;
  self.attr("n_jobs") = n_jobs;
}

// The two-argument super is spelled out because the argument-free form relies on a class cell that
// only functions compiled inside a Python class body have. The call must reach ClassifierMixin,
// whose tags carry the classifier_tags object that is changed here; BaseEstimator alone leaves it
// None.
py::object classifier_tags(py::object self) {
  py::object tags = quib::builtins("super")(G("XGB2Classifier"), self).attr("__sklearn_tags__")();
  tags.attr("classifier_tags").attr("multi_class") = false;
  return tags;
}

// ---------------------------------------------------------------- fitting

py::tuple regressor_validate_input(py::object self, py::object x, py::object y, py::object sample_weight) {
  // The regressor and the classifier differ only in the boolean passed here, false for regression
  // and true for classification. base_fit calls the method through self, and XGB2Base registers
  // none, so each concrete estimator has to supply its own.
  return quib::wrapper::learning_input(self, x, y, sample_weight, false, kWeightShape);
}

py::tuple classifier_validate_input(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::learning_input(self, x, y, sample_weight, true, kWeightShape);
}

// The per-feature monotone constraints as the text of a tuple of integers: "(1, 0, -1)", "(1,)", "()".
py::str constraint_text(py::object self) {
  // Walks feature_names_ in column order, because the booster matches constraints to columns by
  // position. With names X0, X1, X2, increasing ("X0",) and decreasing ("X2",), the entries are 1,
  // 0 and -1.
  py::object increasing = self.attr("mono_increasing_list"), decreasing = self.attr("mono_decreasing_list");
  // None constrains nothing, as the empty list.
  if (increasing.is_none()) increasing = py::tuple();
  // The membership tests below need a container, and None is not one.
  if (decreasing.is_none()) decreasing = py::tuple();
  std::string text = "(";
  size_t count = 0;
  for (py::handle name : self.attr("feature_names_")) {
    // The increasing list is asked first, so a name present in both lists gets 1. A name in
    // neither gets 0, which leaves that feature unconstrained.
    const char *value = increasing.contains(name) ? "1" : decreasing.contains(name) ? "-1" : "0";
    // The old value of count decides the separator: it is 0 for the first entry, which gets none,
    // and nonzero for each later one, which gets a comma in front.
    text += (count++ ? ", " : "") + std::string(value);
  }
  // After the loop count is the number of features. Exactly one needs the trailing comma, since
  // Python reads "(1)" as a number and "(1,)" as a tuple.
  return py::str(text + (count == 1 ? ",)" : ")"));
}

// Expects validated data and a feature_names_ that is already set, because constraint_text reads
// it; base_fit sees to both. Leaves the booster's parameters in xgb_params_ and the trained
// XGBoost estimator in estimator_, which prediction, rule extraction and parse_model all use.
void fit_xgb_raw(py::object self, py::object X, py::object y, py::object sample_weight) {
  py::dict params;
  for (const char *key : {"max_depth", "n_estimators", "eta", "gamma", "tree_method", "max_bin", "reg_lambda",
                          "reg_alpha"}) {
    params[key] = self.attr(key);
  }
  params["monotone_constraints"] = constraint_text(self);
  params["random_state"] = self.attr("random_state");
  self.attr("xgb_params_") = params;
  // The kind of booster follows from scikit-learn's view of self, so it depends on the mixin each
  // class is built with and not on a flag kept here.
  bool classifier = py::bool_(G("is_classifier")(self));
  // The thread count goes to the booster beside its parameters: it changes how fast, not what, it fits.
  py::object estimator = G(classifier ? "XGBClassifier" : "XGBRegressor")(**params, "n_jobs"_a = self.attr("n_jobs"));
  self.attr("estimator_") = estimator;
  // XGBoost gets y as one dimension: a column of shape (n, 1) becomes (n,), and a flat y keeps its
  // shape.
  estimator.attr("fit")(X, np().attr("ravel")(y), "sample_weight"_a = sample_weight);
}

// The most boosted trees a model takes: far beyond any use, far below what runs for hours.
constexpr long kMostTrees = 100000;
// The booster counts bins in 32-bit integers.
constexpr long long kMostBins = 2147483647;
// The deepest tree the booster counts (a 32-bit integer).
constexpr long long kMostDepth = 2147483647LL;

// More threads than any machine runs: the booster takes the count as a 32-bit integer.
constexpr long long kMostThreads = 65536;

// Settings that cannot train are refused before the data is read.
void check_settings(py::object self) {
  namespace args = quib::args;
  args::check(args::int_between(1, kMostTrees), self.attr("n_estimators"), "n_estimators", true);
  args::check(args::fraction(), self.attr("eta"), "eta", true);
  // Checked here, so that a refused value is named as the caller typed it: the booster would name
  // gamma min_split_loss and random_state seed, or answer with its stack trace.
  args::check(args::int_between(0, kMostDepth), self.attr("max_depth"), "max_depth");
  // Being non-negative is not enough for these three. A value such as 1e40 is an ordinary double
  // but lies above the largest 32-bit float, about 3.4e38. None has no magnitude to compare, so it
  // skips the second check.
  for (const char *name : {"gamma", "reg_alpha", "reg_lambda"}) {
    args::check(args::at_least_zero(), self.attr(name), name);
    if (!self.attr(name).is_none()) G("single_precision")(self.attr(name), name);  // the booster's 32-bit range
  }
  args::check(args::int_between(2, kMostBins), self.attr("max_bin"), "max_bin");
  args::check(args::one_of(py::make_tuple("exact", "hist", "approx", "gpu_hist", "auto")), self.attr("tree_method"),
              "tree_method");
  G("seed")(self.attr("random_state"), "random_state");
  // The lower bound admits -1 and 0 beside real thread counts. None is the constructor's default,
  // so this check has to let it through.
  args::check(args::int_between(-1, kMostThreads), self.attr("n_jobs"), "n_jobs");
}

// The names and types of the features, one per column, each type a known word.
void check_feature_lists(py::object self, long p) {
  namespace args = quib::args;
  // Reads the underscored lists, which set_feature_lists fills, rather than the constructor's,
  // which may be None; it must therefore run after that call. Later code relies on the length:
  // base_extract_rules takes names[j] for every column j below p.
  args::one_per_column(self.attr("feature_names_"), "feature names", p);
  py::object types = self.attr("feature_types_");
  args::check(args::names(py::make_tuple("numerical", "categorical")), types, "feature_types", true);
  args::one_per_column(types, "feature types", p);
}

// The order of steps matters. Settings are checked before the data is touched, validation has to
// leave n_features_in_ behind, the feature lists are built from that count, and only then can the
// booster be trained, since its constraints are looked up by feature name.
py::object base_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  check_settings(self);
  py::list data(self.attr("_validate_input")(X, y, sample_weight));
  // The validator is looked up on self, so a subclass may replace it. Its result must be exactly
  // X, y and the sample weights; any other length is refused with the words Python uses for a
  // failed unpacking.
  if (py::len(data) != 3) {
    quib::raise(quib::builtins("ValueError"), py::str(py::len(data) > 3 ? "too many values to unpack (expected 3)"
                                                                       : "not enough values to unpack (expected 3)"));
  }
  X = data[0];
  long p = py::int_(self.attr("n_features_in_")).cast<long>();
  quib::wrapper::set_feature_lists(self, p);
  check_feature_lists(self, p);
  // The booster keeps 32-bit floats: larger magnitudes are refused here, not by its stack trace.
  G("single_precision")(X, "X", self.attr("feature_names_"));
  G("single_precision")(data[1], "y");
  // Called through self, so a subclass can replace the training step and keep the checks before it
  // and the bookkeeping after it.
  self.attr("_fit_xgb_raw")(X, data[1], data[2]);
  // Set only once training has returned; an exception above leaves the flag as it was.
  self.attr("is_fitted_") = true;
  // parse_model later fits the interpreter on this array. The copy keeps it equal to the training
  // data even if the caller changes X in place after fit.
  self.attr("X_") = np().attr("array")(X, "copy"_a = true);
  return self;
}

// Per feature name, the ascending distinct thresholds that the booster's trees use on it.
py::dict base_extract_rules(py::object self) {
  // The data frame has one row per tree node, with the feature tested and its threshold. Leaf rows
  // have no threshold, so the notna filter below drops them. Needs a trained estimator_.
  py::object booster = self.attr("estimator_").attr("get_booster")();
  py::object nodes = booster.attr("trees_to_dataframe")();
  py::object feature = nodes["Feature"], split = nodes["Split"];
  py::object booster_names = booster.attr("feature_names");
  py::list names(self.attr("feature_names_"));
  py::dict rules;
  long total = 0;
  long p = py::int_(self.attr("n_features_in_")).cast<long>();
  for (long j = 0; j < p; ++j) {
    // A booster trained without column names calls its features f0, f1 and so on. That name only
    // selects the rows; the result is keyed by the model's own feature_names_ entry for the same
    // column.
    py::object own = booster_names.is_none() ? py::object(py::str("f" + std::to_string(j)))
                                             : py::object(booster_names[py::int_(j)]);
    py::object rows = feature.attr("__eq__")(own).attr("__and__")(split.attr("notna")());
    // Sorts and removes repeats: nodes splitting one feature at 0.5, 0.2 and 0.5 give [0.2, 0.5].
    // A feature no tree uses gets an empty array, so it still has an entry.
    py::object thresholds = np().attr("unique")(split[rows].attr("to_numpy")());
    rules[names[j]] = thresholds;
  }
  // Counts distinct thresholds per feature, not nodes: the three nodes of the example above add 2.
  // The sum is kept on the model as n_splits_raw_, a side effect beside the returned dict.
  for (auto kv : rules) total += long(py::len(kv.second));
  self.attr("n_splits_raw_") = total;
  return rules;
}

// ---------------------------------------------------------------- prediction

py::object regressor_predict(py::object self, py::object X) {
  X = quib::wrapper::checked_rows(self, X);  // before estimator_ is looked up: an unfitted model fails here
  return self.attr("estimator_").attr("predict")(X);
}

py::object classifier_predict_proba(py::object self, py::object X) {
  X = quib::wrapper::checked_rows(self, X);
  return self.attr("estimator_").attr("predict_proba")(X);
}

py::object classifier_decision_function(py::object self, py::object X) {
  // The rows are checked inside predict_proba. As that is called through self, a subclass that
  // overrides it changes these scores as well.
  return quib::wrapper::log_odds(self.attr("predict_proba")(X), 1e-7);
}

py::object classifier_predict(py::object self, py::object X) { return quib::wrapper::predict_label(self, X); }

// ---------------------------------------------------------------- interpretation

// max_depth > 2, as Python compares: a depth that cannot be compared with 2 (None) is a TypeError.
bool deeper_than_2(py::object self) {
  // The comparison returns 1, 0 or -1, and -1 means that a Python exception is pending. It must be
  // tested before the result is used as a truth value, because -1 would count as true. Depths 0, 1
  // and 2 give false, 3 gives true.
  const int deeper = PyObject_RichCompareBool(py::object(self.attr("max_depth")).ptr(), py::int_(2).ptr(), Py_GT);
  if (deeper < 0) throw py::error_already_set();
  return deeper == 1;
}

// Reads effects_, which parse_model stores, so parse_model has to run after a fit before effects
// can be evaluated. The effect is found by a linear search through the group of matching size, and
// its table is then evaluated at the rows of X.
py::object partial_dependence(py::object self, py::object fidx, py::object X) {
  // A model deeper than 2 has no effects to evaluate: say so rather than miss an attribute.
  if (!py::hasattr(self, "effects_") && deeper_than_2(self)) quib::raise(quib::builtins("ValueError"), kDepthAbove2);
  // One feature selects the main effects and two the pairwise interactions. Any other count,
  // including zero, skips the search and ends in the error at the bottom.
  const size_t n = py::len(fidx);
  if (n == 1 || n == 2) {
    py::object wanted = quib::builtins("set")(fidx);
    for (auto kv : py::dict(self.attr("effects_")[n == 1 ? "1D" : "2D"])) {
      py::object item = py::reinterpret_borrow<py::object>(kv.second);
      if (!quib::py_eq(quib::builtins("set")(item["fidx"]), wanted)) continue;
      // The item holds one edge list per feature: a main effect uses only the first, an
      // interaction both.
      py::list edges(item["split_unique_list"]);
      py::object fn = n == 1 ? G("predict_1D_func_tree")(fidx, edges[0], item["values"], true)
                             : G("predict_2D_func_tree")(fidx, edges[0], edges[1], item["values"], true);
      return fn(X);
    }
  }
  // Reached when no stored effect covers these features, or when their number is neither one nor
  // two. No return follows because raise does not come back.
  quib::raise(quib::builtins("ValueError"), kEffectNotFound);
}

// A model that is too deep yields a string instead of an interpreter and no exception, so callers
// must look at what they get. That test comes before estimator_ is touched, so it answers even for
// a model that was never fitted.
py::object parse_model(py::object self) {
  if (deeper_than_2(self)) return py::str(kDepthAbove2);
  py::object unp = G("XGBInterpreter")(self.attr("estimator_"), "purification"_a = true, "true_to_data"_a = false,
                                       "feature_names"_a = self.attr("feature_names_"),
                                       "feature_types"_a = self.attr("feature_types_"));
  self.attr("unp_") = unp;
  unp.attr("fit")(self.attr("X_"));
  // Both results must be on the model before the FANOVAInterpreter is created from it, since
  // effects are evaluated through partial_dependence, which reads effects_. The attributes refer
  // to the interpreter's own objects; nothing is copied here.
  self.attr("effects_") = unp.attr("effects_");
  self.attr("intercept_") = unp.attr("intercept_");
  return G("FANOVAInterpreter")(self);
}

}  // namespace

// The imports come first because the functions above fetch these names with G, and because the
// class definitions below read BaseEstimator and the two mixins from the module. Dropping one that
// looks idle can break a lookup by text that the C++ compiler cannot see.
PYBIND11_MODULE(xgboost, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "copy", "copy");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, "xgboost", "XGBRegressor");
  quib::import_from(m, "xgboost", "XGBClassifier");
  quib::import_from(m, "sklearn.utils", "check_array");
  quib::import_from(m, quib::link::checks::fitted_columns);
  quib::import_from(m, quib::link::checks::seed);
  quib::import_from(m, quib::link::checks::single_precision);
  quib::import_from(m, "sklearn.utils", "column_or_1d");
  quib::import_from(m, "sklearn.utils.validation", "check_is_fitted");
  quib::import_from(m, "sklearn.utils.validation", "validate_data");
  quib::import_from(m, "sklearn.preprocessing", "LabelBinarizer");
  quib::import_from(m, "sklearn.base", "BaseEstimator");
  quib::import_from(m, "sklearn.base", "RegressorMixin");
  quib::import_from(m, "sklearn.base", "ClassifierMixin");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::models::xgb2::interpret::XGBInterpreter);
  quib::import_from(m, quib::link::models::interpreter::FANOVAInterpreter);
  quib::import_from(m, quib::link::models::utils::predict_1D_func_tree);
  quib::import_from(m, quib::link::models::utils::predict_2D_func_tree);

  py::object none = py::none();
  // One empty tuple can serve as the default of both constraint lists in all three classes,
  // because it is immutable; a list would be shared and changeable between instances.
  py::tuple empty;
  // The fourteen parameters in their order; the estimators differ from the base in max_bin and reg_lambda.
  auto constructor = [&](quib::ClassBuilder &builder, int max_bin, int reg_lambda) -> quib::ClassBuilder & {
    // pybind11 pairs these names with the parameters of base_init by position. Both lists must
    // change together: as every parameter is a plain py::object, two swapped names would still
    // compile and store values under the wrong attributes.
    return builder.def_init(&base_init, py::arg("n_estimators") = 100, py::arg("eta") = 0.3,
                            py::arg("max_depth") = 2, py::arg("tree_method") = "auto", py::arg("max_bin") = max_bin,
                            py::arg("reg_lambda") = reg_lambda, py::arg("reg_alpha") = 0, py::arg("gamma") = 0,
                            py::arg("feature_names") = none, py::arg("feature_types") = none,
                            py::arg("mono_increasing_list") = empty, py::arg("mono_decreasing_list") = empty,
                            py::arg("random_state") = 0, py::arg("n_jobs") = none);
  };

  // The base must be finished before the two estimators are built, because the class object
  // returned by finish is one of their parents.
  quib::ClassBuilder base_builder(m, "XGB2Base", py::make_tuple(m.attr("BaseEstimator")), kBaseDoc);
  py::object base =
      constructor(base_builder, 20, 1)
          .def("fit", &base_fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
               "Validate the data, name and type the features and train the booster; returns the estimator.")
          .def("_fit_xgb_raw", &fit_xgb_raw, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
               "Build xgb_params_ and train estimator_ on validated data.")
          .def("_base_extract_rules", &base_extract_rules,
               "Per feature name, the ascending distinct split thresholds that the booster uses.")
          .def("partial_dependence", &partial_dependence, py::arg("fidx"), py::arg("X"),
               "The contribution of the main effect or interaction over the features fidx at every row of X.")
          .def("parse_model", &parse_model,
               "Interpret the model using functional ANOVA (the text \"Cannot interpret XGB with depth more than "
               "2.\" for a deeper model).")
          .finish();

  // The mixin stands before the base, as scikit-learn requires, so that its tags are applied on
  // top of those of BaseEstimator. The score registered below takes precedence over the one
  // RegressorMixin brings.
  quib::ClassBuilder regressor(m, "XGB2Regressor", py::make_tuple(m.attr("RegressorMixin"), base), kRegressorDoc);
  constructor(regressor, 256, 0)
      .def("_validate_input", &regressor_validate_input, py::arg("x"), py::arg("y"), py::arg("sample_weight"))
      .def("predict", &regressor_predict, py::arg("X"), "The booster's prediction per row.")
      .def("score", &quib::wrapper::regression_score, py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
           "R2 of the predictions on X against y.")
      .finish();

  // ClassifierMixin is what makes is_classifier true in fit_xgb_raw, and so what selects
  // XGBClassifier. No score is registered here, so the mixin's accuracy applies.
  quib::ClassBuilder classifier(m, "XGB2Classifier", py::make_tuple(m.attr("ClassifierMixin"), base),
                                kClassifierDoc);
  constructor(classifier, 256, 0)
      .def("__sklearn_tags__", &classifier_tags, "Two classes only.")
      .def("_validate_input", &classifier_validate_input, py::arg("x"), py::arg("y"), py::arg("sample_weight"))
      .def("decision_function", &classifier_decision_function, py::arg("X"),
           "The clipped log-odds of classes_[1].")
      .def("predict_proba", &classifier_predict_proba, py::arg("X"), "Probabilities of classes_[0] and classes_[1].")
      .def("predict", &classifier_predict, py::arg("X"), "classes_[1] where its probability is above 0.5.")
      .finish();
}
