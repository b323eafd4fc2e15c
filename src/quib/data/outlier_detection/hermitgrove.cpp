// quib.data.outlier_detection.hermitgrove: the isolation-forest outlier detector. It standardizes
// its rows when asked and leaves the forest to scikit-learn; a row's score is the negated decision
// value of the forest, so that larger means more outlying, and rows are flagged against the cut of
// the training scores.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/data/outlier_detection/_protocol.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kIsolationForestDoc = R"(A wrapper of sklearn's Isolation Forest for outlier detection.

Parameters
----------
n_estimators : int, default=100
    The number of trees in the forest.
max_samples : "auto", int or float, default="auto"
    The number of rows drawn to grow each tree.
max_features : int or float, default=1.0
    The number of features drawn to grow each tree.
bootstrap : bool, default=False
    Draw the rows of each tree with replacement.
n_jobs : int or None, default=None
    The number of jobs to run in parallel for fit and scoring.
random_state : int or None, default=None
    Seed of the forest; None grows a different forest on every fit.
verbose : int, default=0
    Verbosity of the tree building.
warm_start : bool, default=False
    Reuse the trees of the previous fit and add more.
standardization : bool, default=True
    Standardize the features before fitting and before scoring.
)";

const char *kNotFitted = "This IsolationForest instance is not fitted yet: call fit first.";

// Everything fit writes; a fit that fails leaves none of it behind.
const char *kFitted[] = {"scaler_", "score", "feature_names_in_"};

// The most trees a forest takes: far beyond any use, far below what runs for hours (a forest of
// 10**12 trees would first allocate a seed for each).
constexpr long kMostTrees = 100000;
// More workers than any machine runs.
constexpr long long kMostJobs = 65536;
// Field: what was given.
const char *kJobs = "n_jobs must be None, -1 (every core) or a number of workers from 1 to 65536, not {!r}.";

// The forest's settings that it would refuse in words that name nothing (or take without a word),
// refused by name before anything is fitted. The settings live in the inner forest only.
void check_settings(py::handle self) {
  namespace args = quib::args;
  py::object forest = self.attr("estimator");
  args::check(args::int_between(1, kMostTrees), forest.attr("n_estimators"), "n_estimators", true);
  // A count of features (at least one) or a share of them.
  py::object features = forest.attr("max_features");
  args::check(args::integral(features) ? args::positive_int() : args::fraction(), features, "max_features", true);
  py::object jobs = forest.attr("n_jobs");
  if (!jobs.is_none() && (!args::accepts(args::int_between(-1, kMostJobs), jobs) || py::int_(jobs).cast<long>() == 0)) {
    quib::raise("QuibError", py::str(kJobs).format(jobs).cast<std::string>());
  }
  G("seed")(forest.attr("random_state"), "random_state");
  // "auto" (256 rows, or all when fewer), a count of rows or a share of them.
  py::object samples = forest.attr("max_samples");
  if (!quib::str_eq(samples, "auto")) {
    args::check(args::integral(samples) ? args::positive_int() : args::fraction(), samples, "max_samples", true);
  }
  args::check(args::flag(), forest.attr("bootstrap"), "bootstrap", true);
  args::check(args::flag(), forest.attr("warm_start"), "warm_start", true);
}

bool standardizes(py::handle self) { return G("on_off")(self.attr("standardization"), "standardization").cast<bool>(); }

void unfit(py::handle self) {
  py::dict state = self.attr("__dict__");
  for (const char *name : kFitted) {
    if (state.contains(name)) py::delattr(self, name);
  }
}

void forest_init(py::object self, py::object n_estimators, py::object max_samples, py::object max_features,
                 py::object bootstrap, py::object n_jobs, py::object random_state, py::object verbose,
                 py::object warm_start, py::object standardization) {
  // The configuration sheet gives on/off settings as the texts "True" and "False".
  if (py::isinstance<py::str>(bootstrap)) bootstrap = G("on_off")(bootstrap, "bootstrap");
  self.attr("estimator") = G("sklearn_IsolationForest")(
      "n_estimators"_a = n_estimators, "max_samples"_a = max_samples, "max_features"_a = max_features,
      "bootstrap"_a = bootstrap, "n_jobs"_a = n_jobs, "random_state"_a = random_state, "verbose"_a = verbose,
      "warm_start"_a = warm_start);
  self.attr("standardization") = standardization;
}

py::object forest_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  unfit(self);
  try {
    // Rows with missing values are refused by feature, as every detector refuses them: the forest
    // itself would score them without a word.
    py::tuple rows = G("training_rows")(X);
    check_settings(self);
    X = rows[0];
    // One finite weight of at least 0 per row, some positive: the forest would take a negative
    // weight without a word.
    G("training_weights")(sample_weight, py::len(X));
    if (standardizes(self)) {
      py::tuple made = G("standardized")(X, py::none(), rows[1]);
      self.attr("scaler_") = made[0];
      X = made[1];
    }
    py::object fitted = self.attr("estimator").attr("fit")(X, y, sample_weight);
    self.attr("score") = self.attr("decision_function")(X, "scale"_a = false);
    if (!rows[1].is_none()) self.attr("feature_names_in_") = G("np").attr("asarray")(rows[1], "dtype"_a = "object");
    return fitted;
  } catch (...) {
    unfit(self);
    throw;
  }
}

py::object forest_decision_function(py::object self, py::object X, py::object scale) {
  // The inner forest holds its trees once fitted (fit scores its rows here before it sets score).
  if (!py::hasattr(self.attr("estimator"), "estimators_")) quib::raise(G("NotFittedError"), kNotFitted);
  // True or False: None would read as False and score unscaled rows without a word.
  quib::args::check(quib::args::flag(), scale, "scale", true);
  py::tuple rows = G("detector_rows")(X, py::getattr(self, "feature_names_in_", py::none()),
                                      py::getattr(self.attr("estimator"), "n_features_in_", py::none()));
  X = rows[0];
  if (py::bool_(scale) && standardizes(self)) {
    // A fit that failed leaves no scaler behind.
    if (!py::hasattr(self, "scaler_")) quib::raise(G("NotFittedError"), kNotFitted);
    X = G("standardized")(X, self.attr("scaler_"), rows[1])[py::int_(1)];
  }
  return self.attr("estimator").attr("decision_function")(X).attr("__neg__")();
}

py::object forest_predict(py::object self, py::object X, py::object scale, py::object threshold) {
  if (!py::hasattr(self, "score")) quib::raise(G("NotFittedError"), kNotFitted);
  quib::args::check(quib::args::flag(), scale, "scale", true);
  py::object training = self.attr("score");
  py::object scores = X.is_none() ? training : self.attr("decision_function")(X, "scale"_a = scale);
  return G("flag_outliers")(scores, training, threshold);
}

}  // namespace

PYBIND11_MODULE(hermitgrove, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "sklearn.ensemble", "IsolationForest", "sklearn_IsolationForest");
  quib::import_from(m, "sklearn.preprocessing", "StandardScaler");
  quib::import_from(m, "sklearn.exceptions", "NotFittedError");
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::on_off);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::flag_outliers);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::detector_rows);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::standardized);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::training_rows);
  quib::import_from(m, quib::link::checks::seed);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::training_weights);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "IsolationForest", py::tuple(), kIsolationForestDoc)
      .def_init(&forest_init, py::arg("n_estimators") = 100, py::arg("max_samples") = "auto",
                py::arg("max_features") = 1.0, py::arg("bootstrap") = false, py::arg("n_jobs") = none,
                py::arg("random_state") = none, py::arg("verbose") = 0, py::arg("warm_start") = false,
                py::arg("standardization") = true)
      .def("fit", &forest_fit, py::arg("X"), py::arg("y") = none, py::arg("sample_weight") = none)
      .def("decision_function", &forest_decision_function, py::arg("X"), py::arg("scale") = true)
      .def("predict", &forest_predict, py::arg("X") = none, py::arg("scale") = true, py::arg("threshold") = 0.9)
      .finish();
}
