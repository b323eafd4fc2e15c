// quib.explainer.pfi: permutation feature importance of a fitted model (PFI), computed by
// scikit-learn's permutation_importance, with its bar chart. The work is the model's scoring of
// permuted columns, which runs in scikit-learn; this module orders and draws the result. Its
// feature names are settled at fit by the explainers' kit.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/explainer_kit.hpp>
#include <quib/messages.hpp>
#include <quib/modelcalls.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <memory>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kPFIDoc = R"(Permutation feature importance

Measures how much a fitted model leans on each feature: the drop of its score when that feature's
column is permuted, averaged over the repeats.

Parameters
----------
estimator : object
    The fitted regressor or binary classifier to explain; it is not refitted. A classifier of three
    or more classes is refused: its score on the target is not defined.
feature_names : list of str or None, default=None
    The feature names in column order; None names the columns "X0", "X1", ... at ``fit``.
n_repeats : int, default=1
    How many times each feature is permuted.
random_state : int, default=0
    Seed of the permutations.
)";

const char *kTitle = "Permutation Feature Importance";
const char *kRegressionScoring = "neg_mean_squared_error";
const char *kClassificationScoring = "roc_auc";
// Fields: the model's class count and its classes.
const char *kManyClasses =
    "Permutation importance scores a classifier of two classes, by ROC AUC on the target; this model has {} "
    "classes: {}.";


constexpr long kMostRepeats = 1000;

void pfi_init(py::object self, py::object estimator, py::object feature_names, py::object n_repeats,
              py::object random_state) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("n_repeats") = n_repeats;
  self.attr("random_state") = random_state;
  quib::explainer_kit::check_estimator(estimator);
  bool regressor = py::bool_(G("is_regressor")(estimator));
  self.attr("scoring") = py::str(regressor ? kRegressionScoring : kClassificationScoring);
  self.attr("x") = py::none();
  self.attr("y") = py::none();
}

py::object pfi_fit(py::object self, py::object x, py::object y) {
  namespace kit = quib::explainer_kit;
  // The importances are named by position: a frame's columns are put in the names' order first.
  x = kit::columns(self, x);
  kit::fit_names(self, x, kit::Types::none, kit::Names::at_least_one_per_column);
  py::object values = kit::target(y, x);
  // Scored by ROC AUC, a classifier's target must hold its two classes; a regressor's squared errors
  // must stay finite: otherwise every importance is NaN.
  bool classifier = !quib::str_eq(self.attr("scoring"), kRegressionScoring);
  // A model of three or more classes cannot be scored on two: refused before scikit-learn's own
  // words about the scorer's multi-class settings.
  py::object classes = py::getattr(self.attr("estimator"), "classes_", py::none());
  if (classifier && !classes.is_none() && py::len(classes) > 2) {
    quib::raise("QuibError", py::str(kManyClasses).format(py::len(classes),
                                                          G("np").attr("asarray")(classes).attr("tolist")()));
  }
  G("target")(values, py::bool_(classifier), "y",
              classifier ? py::getattr(self.attr("estimator"), "classes_", py::none()) : py::none());
  self.attr("y") = values;
  self.attr("x") = x;
  return py::none();
}

// The model's response on the unpermuted rows, refused when it holds NaN or infinity (every score,
// and so every importance, would be NaN). A regressor's predictions are returned for the overflow
// check; a classifier's response (scored by rank) gives None.
py::object unpermuted_response(py::object self) {
  py::object estimator = G("model_calls")(quib::explainer_kit::model(self));
  py::object x = self.attr("x");
  if (py::bool_(G("is_regressor")(estimator))) {
    return G("finite_predictions")(G("np").attr("asarray")(estimator.attr("predict")(x), "dtype"_a = "float64"));
  }
  for (const char *method : {"predict_proba", "decision_function"}) {
    if (py::hasattr(estimator, method)) {
      G("finite_predictions")(estimator.attr(method)(x));
      break;
    }
  }
  return py::none();
}

py::object pfi_pfi(py::object self) {
  py::object np = G("np");
  // Every repeat predicts on all rows once per feature: counts far beyond any use run for hours.
  quib::args::check(quib::args::int_between(1, kMostRepeats), self.attr("n_repeats"), "n_repeats", true);
  // The target is flattened first: before fit it is None and this fails with the attribute error.
  py::object y = self.attr("y").attr("ravel")();
  py::object predictions = unpermuted_response(self);
  // One scoring of the unshuffled rows, then one per feature and repeat: a bar counts them. The
  // scorer is the one permutation_importance would make of `scoring` itself, so nothing changes.
  py::object scoring = self.attr("scoring");
  auto bar = std::make_shared<quib::Progress>(
      1 + py::tuple(np.attr("shape")(self.attr("x")))[1].cast<long>() * self.attr("n_repeats").cast<long>(),
      "Permutation importance");
  if (scoring.is_none() || py::isinstance<py::str>(scoring) || PyCallable_Check(scoring.ptr())) {
    py::object scorer = py::module_::import("sklearn.metrics").attr("check_scoring")(self.attr("estimator"),
                                                                                     "scoring"_a = scoring);
    // A rehearsal of stacked calls only needs the scorer's calls of the model: its metric of
    // zeros is thrown away.
    py::object rehearsed = G("rehearsal_scorer")(scorer);
    scoring = py::cpp_function([scorer, rehearsed, bar](py::args call, py::kwargs kw) {
      if (py::bool_(G("rehearsing")(call[0]))) return rehearsed(*call, **kw);
      py::object score = scorer(*call, **kw);
      bar->step();
      return score;
    });
  }
  py::object x = self.attr("x"), n_repeats = self.attr("n_repeats"), random_state = self.attr("random_state");
  py::cpp_function run([x, y, n_repeats, scoring, random_state](py::object model) {
    return G("permutation_importance")(model, x, y, "n_repeats"_a = n_repeats, "scoring"_a = scoring,
                                       "random_state"_a = random_state);
  });
  // Shuffles drawn from a seed are the same each time, so the shuffled copies can be stacked and
  // the model asked a few times; a generator of the caller's own would shuffle otherwise the second time.
  py::object model = quib::explainer_kit::model(self);
  py::object result = py::isinstance<py::int_>(random_state) && !py::isinstance<py::bool_>(random_state)
                          ? G("stacked_calls")(model, run)
                          : run(G("model_calls")(model));
  if (!py::bool_(np.attr("isfinite")(result["importances"]).attr("all")()) && !predictions.is_none()) {
    // Finite predictions and target whose squared differences are not: the scale overflows.
    py::object target = np.attr("asarray")(y, "dtype"_a = "float64");
    double largest = std::max(np.attr("nanmax")(np.attr("abs")(target)).cast<double>(),
                              np.attr("max")(np.attr("abs")(predictions)).cast<double>());
    quib::raise("QuibError", py::str(quib::messages::SQUARES_OVERFLOW).attr("__mod__")(largest).cast<std::string>());
  }
  py::object mean = result["importances_mean"];
  py::object order = np.attr("argsort")(mean);
  py::object names = np.attr("array")(self.attr("feature_names"))[order];
  py::dict value;
  value["feature_names"] = names.attr("tolist")();
  value["importance"] = mean[order].attr("tolist")();
  return G("TestDataResult")("key"_a = "pfi", "value"_a = value);
}

// The last `n` entries of a list (none when n <= 0).
py::list last(py::handle items, long n) {
  long size = long(py::len(items));
  n = std::clamp(n, 0L, size);
  return py::list(items[py::slice(size - n, size, 1)]);
}

py::object pfi_plot_fi(py::object explain_result, py::object max_show_given, py::object figsize) {
  quib::args::check(quib::args::int_at_least(0), max_show_given, "max_show", true);  // 0 draws no bar
  const long max_show = py::int_(max_show_given).cast<long>();
  py::object np = G("np");
  py::object value = quib::explainer_kit::result_value(explain_result);
  py::object names = np.attr("array")(value["feature_names"]);
  py::object importance = np.attr("array")(value["importance"]);
  py::object mask = importance.attr("__gt__")(0);
  py::list kept_names(names[mask].attr("tolist")());
  py::list kept_values(importance[mask].attr("tolist")());
  long shown = std::min<long>(max_show, long(py::len(kept_values)));
  return G("PlotHBar")().attr("plot")("X"_a = last(kept_names, shown), "height"_a = last(kept_values, shown),
                                      "title"_a = kTitle, "figsize"_a = figsize);
}

}  // namespace

PYBIND11_MODULE(pfi, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.inspection", "permutation_importance");
  quib::import_from(m, quib::link::checks::finite_predictions);
  quib::import_from(m, quib::link::checks::target);
  quib::import_from(m, quib::link::modelcalls::model_calls);
  quib::import_from(m, quib::link::modelcalls::stacked_calls);
  quib::import_from(m, quib::link::modelcalls::rehearsing);
  quib::import_from(m, quib::link::modelcalls::rehearsal_scorer);
  quib::import_from(m, quib::link::plots::PlotHBar);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "PFI", py::tuple(), kPFIDoc)
      .def_init(&pfi_init, py::arg("estimator"), py::arg("feature_names") = none, py::arg("n_repeats") = 1,
                py::arg("random_state") = 0)
      .def("fit", &pfi_fit, py::arg("x"), py::arg("y"),
           "Keep the rows and the target to permute; name the columns X0, X1, ... when no names were given.")
      .def("pfi", &pfi_pfi,
           "Mean permutation importances of the kept rows, least important feature first (key \"pfi\").")
      .def_static("plot_fi", &pfi_plot_fi, py::arg("explain_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = py::make_tuple(8, 6),
                  "Bars of the largest positive importances, the most important last.")
      .finish();
}
