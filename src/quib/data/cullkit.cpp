// quib.data.cullkit: feature selection. FeatureSelection ranks the features of a training set by
// one measure of their relation to the target (permutation importance of a fitted model,
// correlation, the p-value of a randomized independence test, or distance correlation) and cuts
// the ranking at a threshold. The measures run in scikit-learn, pandas, the independence tests
// and the distance-correlation provider; this module ranks and cuts.
#include <quib/args.hpp>
#include <quib/cells.hpp>
#include <quib/checks.hpp>
#include <quib/data/causality/core.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/modelcalls.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/vocabularies.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kFeatureSelectionDoc = R"(Feature selection by importance, correlation, independence test or distance correlation

Parameters
----------
method : {"pfi", "cor", "rit", "dcor"}, default="pfi"
    The measure: permutation importance of `estimator` ("pfi"), correlation with the target
    ("cor"), the p-value of a randomized independence test against the target ("rit"), or
    distance correlation with the target ("dcor").
algorithm : str, default="pearson"
    The correlation method of "cor", any that pandas' ``corr`` accepts.
estimator : object, default=None
    The fitted estimator whose permutation importance "pfi" measures.
threshold : float, default=1
    The share of total importance to cover ("pfi"), the smallest magnitude worth keeping,
    exclusive ("cor", "dcor"), or the p-value below which a feature counts as dependent on
    the target, exclusive ("rit").
X : ndarray or DataFrame of shape (n, p), default=None
    The features, columns in the order of `feature_names`. Distance correlation puts a
    feature's mean in place of its missing values; infinite values are refused.
y : array-like of shape (n,) or (n, 1), default=None
    The target, one number per row.
feature_names : list of str, default=None
    The p feature names.
target_name : str, default=None
    The target's name.
random_state : int, default=0
    Seed of the row sample of the distance-correlation measure.
)";

const char *kUnknownMethod = R"(method must be one of "pfi", "cor", "rit" and "dcor".)";
const char *kThreshold = "threshold must be a real number.";
// Fields: the argument, what was given.
const char *kNotATable = "{} must be a two-dimensional table of numbers, one row per sample, not {}.";
const char *kNotAColumn = "y must hold one number per row of X ({} rows), not {}.";
const char *kNamesPerColumn = "feature_names must name every column of X ({} columns), not {}.";
const char *kNotAModel = "estimator must be a model fitted on X (with predict), not {}.";
const char *kNoPositiveImportance =
    "No feature has a positive permutation importance: no feature is selected.";
const char *kNotEnough = "not enough values to unpack (expected 2, got {})";
const char *kTooMany = "too many values to unpack (expected 2)";
// Fields: the argument, what it holds.
const char *kNotFinite = "{} holds {}: the measures take finite numbers only.";
const char *kTargetMissing =
    "y holds {} missing value(s): the target needs a value on every row (only the correlation leaves such rows out).";
const char *kTargetTooFew = "y holds {} value(s): the correlation needs a target value on two rows at least.";
const char *kFeatureMissing =
    "X holds {} missing value(s): the randomized independence test needs a value on every row (fill them, or "
    "select by \"cor\" or \"dcor\").";
// Shown once, before the import that makes the first distance correlation of a process wait.
const char *kDistCorrWait =
    "Distance correlation: loading dcor, which compiles its kernels on first use in a process "
    "(about 20 seconds; later selections start at once).";
// Distance correlation runs on a sample of at most this many rows, shared by every feature.
const long kDistCorrRows = 5000;

void fs_init(py::object self, py::object method, py::object algorithm, py::object estimator, py::object threshold,
             py::object X, py::object y, py::object feature_names, py::object target_name, py::object random_state) {
  self.attr("method") = method;
  self.attr("algorithm") = algorithm;
  self.attr("threshold") = threshold;
  self.attr("estimator") = estimator;
  self.attr("X") = X;
  self.attr("y") = y;
  self.attr("feature_names") = feature_names;
  self.attr("target_name") = target_name;
  self.attr("random_state") = random_state;
}

// The features and the target as the correlation, the tests and distance correlation read them:
// a float table (a DataFrame by its values) and one float column.
py::object float_table(py::handle self) { return G("np").attr("asarray")(self.attr("X"), "dtype"_a = "float64"); }
py::object float_column(py::handle self) {
  return G("np").attr("asarray")(self.attr("y"), "dtype"_a = "float64").attr("reshape")(-1, 1);
}

long feature_count(py::handle self) { return py::tuple(G("np").attr("shape")(self.attr("X")))[1].cast<long>(); }

// Each feature's share of the total positive permutation importance; all zero when no feature
// has a positive importance (the shares would be 0 / 0).
py::object fs_cal_pfi(py::object self) {
  py::object np = G("np");
  py::object estimator = self.attr("estimator");
  const bool regressor = py::bool_(G("is_regressor")(estimator));
  py::object target = np.attr("asarray")(self.attr("y")).attr("ravel")();
  py::object result;
  try {
    result = G("permutation_importance")(G("model_calls")(estimator), self.attr("X"), target, "n_repeats"_a = 1,
                                         "scoring"_a = regressor ? "neg_mean_squared_error" : "roc_auc",
                                         "random_state"_a = 0);
  } catch (py::error_already_set &e) {
    // A model that takes no missing values refuses them in its own library's words: the first
    // missing value is named by feature and row (a model that fills them is measured as it is).
    if (!e.matches(PyExc_ValueError)) throw;
    py::object where = np.attr("argwhere")(np.attr("isnan")(float_table(self)));
    if (py::len(where) == 0) throw;
    bool refused = false;
    try {
      estimator.attr("predict")(self.attr("X"));
    } catch (py::error_already_set &inner) {
      if (!inner.matches(PyExc_ValueError)) throw;
      refused = true;
    }
    if (!refused) throw;  // the model predicts X as it is: the importance failed for another reason
    py::object first = where[py::int_(0)];
    py::object feature = py::list(self.attr("feature_names"))[first[py::int_(1)].cast<py::ssize_t>()];
    // The row by its label when X is a frame.
    py::object row = G("table_row")(self.attr("X"), first[py::int_(0)]);
    quib::raise(G("QuibError"), py::str(quib::messages::MODEL_NO_MISSING).attr("__mod__")(py::make_tuple("X", feature, row)));
  }
  py::object fi = np.attr("clip")(np.attr("asarray")(result["importances_mean"], "dtype"_a = "float64"), 0,
                                  py::none());
  py::object total = np.attr("sum")(fi);
  if (!(total.cast<double>() > 0)) return np.attr("zeros_like")(fi);
  return fi / total;
}

py::object fs_cal_corr(py::object self, py::object algorithm) {
  py::object np = G("np");
  py::list columns;  // a new list: the caller's feature_names stay as they are
  for (py::handle name : self.attr("feature_names")) columns.append(name);
  columns.append(self.attr("target_name"));
  py::object joined = np.attr("concatenate")(py::make_tuple(float_table(self), float_column(self)), "axis"_a = 1);
  py::object frame = G("pd").attr("DataFrame")(joined, "columns"_a = columns).attr("astype")("float64");
  // The target's column by position: a feature sharing the target's name would make it a table.
  py::object corr = frame.attr("corr")("method"_a = algorithm).attr("iloc")[py::make_tuple(
      py::slice(py::none(), py::none(), py::none()), -1)];
  py::object values = corr.attr("fillna")(0).attr("values");
  return values[py::slice(py::none(), py::int_(-1), py::none())];
}

py::object fs_cal_rit(py::object self) {
  py::object x = float_table(self), y = float_column(self);
  py::list p_val;
  for (long f = 0, p = feature_count(self); f < p; ++f) {
    py::list column;
    column.append(f);
    py::object result = G("conditional_independence_test")(
        x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), column)], y, py::none(), "method"_a = "rcit",
        "num_f"_a = 25, "num_f2"_a = 5, "n_subsamples"_a = 100, "seed"_a = 0);
    py::sequence pair(result);
    const auto size = py::len(pair);
    if (size < 2) throw py::value_error(py::str(kNotEnough).format(size).cast<std::string>());
    if (size > 2) throw py::value_error(kTooMany);
    p_val.append(pair[0]);
  }
  return p_val;
}

// The folder of numba's on-disk cache of dcor's kernels, as numba's cache locators choose it: the
// first that can be written of NUMBA_CACHE_DIR (numba's config, when set), the __pycache__ beside
// dcor's source and numba's user-wide cache folder. None when dcor is not installed or none can be
// written (numba then keeps nothing on disk either).
py::object dcor_cache_folder() {
  py::object spec = py::module_::import("importlib.util").attr("find_spec")("dcor");
  if (spec.is_none() || spec.attr("origin").is_none()) return py::none();
  py::object os = py::module_::import("os"), path = os.attr("path");
  py::list candidates;
  py::object chosen = py::module_::import("numba.core.config").attr("CACHE_DIR");
  if (py::bool_(chosen)) candidates.append(chosen);
  candidates.append(path.attr("join")(path.attr("dirname")(spec.attr("origin")), "__pycache__"));
  py::object numba_dirs = py::module_::import("numba.misc.appdirs").attr("AppDirs")("appname"_a = "numba", "appauthor"_a = false);
  candidates.append(numba_dirs.attr("user_cache_dir"));
  for (py::handle folder : candidates) {
    try {
      os.attr("makedirs")(folder, "exist_ok"_a = true);
    } catch (py::error_already_set &) {
      continue;
    }
    if (py::bool_(os.attr("access")(folder, os.attr("W_OK")))) return py::reinterpret_borrow<py::object>(folder);
  }
  return py::none();
}

// Held while this process loads dcor and calls it for the first time; released when it leaves scope.
// A process that waits longer than any compile takes goes on without it rather than hang.
class FirstUseTurn {
 public:
  FirstUseTurn() {
    try {
      py::object folder = dcor_cache_folder();
      if (folder.is_none()) return;
      py::object path = py::module_::import("os.path").attr("join")(folder, "quib-dcor-first-use.lock");
      py::object lock = py::module_::import("filelock").attr("FileLock")(path);
      lock.attr("acquire")("timeout"_a = 600);
      lock_ = lock;
    } catch (py::error_already_set &) {  // no folder or lock to be had: numba caches nothing, or waited too long
    }
  }
  FirstUseTurn(const FirstUseTurn &) = delete;
  FirstUseTurn &operator=(const FirstUseTurn &) = delete;
  ~FirstUseTurn() {
    if (lock_.is_none()) return;
    try {
      lock_.attr("release")();
    } catch (...) {  // an unlock that fails must not hide what ended the load
    }
  }

 private:
  py::object lock_ = py::none();
};

// Set once this process has loaded dcor (or its stand-in) and called it.
bool dcor_ready = false;

py::object loaded_distance_correlation() {
  try {
    return py::module_::import("dcor").attr("distance_correlation");
  } catch (py::error_already_set &) {
    return py::module_::import("statsmodels.stats.dist_dependence_measures").attr("distance_correlation");
  }
}

py::object distance_correlation_function() {
  // A user waits here once per process with nothing moving: say why, before the wait.
  if (!py::module_::import("sys").attr("modules").contains("dcor"))
    quib::load(quib::link::utils::warn)(kDistCorrWait, quib::load(quib::link::exceptions::QuibNotice));
  if (dcor_ready) return loaded_distance_correlation();
  // numba keeps dcor's compiled kernels on disk, and its cache of generalized ufuncs is torn when
  // several processes compile them at once: every later process that loads them aborts ("LLVM
  // ERROR: Symbol not found"), until the cache is deleted. So a process's first load and call of
  // dcor take turns with other processes' first ones.
  FirstUseTurn turn;
  py::object function = loaded_distance_correlation();
  py::object warm = G("np").attr("arange")(5, "dtype"_a = "float64");
  function(warm, warm * warm);
  dcor_ready = true;
  return function;
}

py::object fs_cal_distcorr(py::object self) {
  py::object np = G("np");
  py::object dcor = distance_correlation_function();
  py::object x = float_table(self), y = float_column(self);
  // A missing value stands at its feature's mean (0 for a feature without any value), as the data
  // set does for every measure but the correlation.
  py::object missing = np.attr("isnan")(x);
  if (py::bool_(missing.attr("any")())) {
    py::object present = missing.attr("__invert__")().attr("sum")("axis"_a = 0);
    py::object means = np.attr("divide")(np.attr("nansum")(x, "axis"_a = 0), present,
                                         "out"_a = np.attr("zeros")(present.attr("shape")),
                                         "where"_a = present.attr("__gt__")(0));
    x = np.attr("where")(missing, means, x);
  }
  const long n = py::tuple(x.attr("shape"))[0].cast<long>();
  const long sample_size = n < kDistCorrRows ? n : kDistCorrRows;
  // A generator of its own: the process-wide one is neither read nor reseeded.
  py::object rng = np.attr("random").attr("RandomState")(self.attr("random_state"));
  py::object ind = rng.attr("choice")(np.attr("arange")(n), "size"_a = sample_size, "replace"_a = false);
  py::object target = y[ind].attr("ravel")().attr("astype")("float64");
  py::list dist;
  for (long f = 0, p = feature_count(self); f < p; ++f) {
    py::object feature = x[py::make_tuple(ind, f)].attr("ravel")().attr("astype")("float64");
    dist.append(dcor(feature, target));
  }
  return dist;
}

py::list fs_compute_feature_ind(py::object self, py::object fi, py::object method, py::object select_larger) {
  py::object np = G("np");
  py::object values = np.attr("asarray")(fi, "dtype"_a = "float64").attr("ravel")();
  self.attr("cut_point") = py::len(values);
  py::object order = np.attr("argsort")(values)[py::slice(py::none(), py::none(), py::int_(-1))];
  py::list selected;
  const bool accumulated = quib::str_eq(method, "accumulated"), absolute = quib::str_eq(method, "absolute");
  if (!accumulated && !absolute) return selected;
  py::object threshold_obj = self.attr("threshold");
  if (py::isinstance<py::bool_>(threshold_obj) || !py::isinstance(threshold_obj, py::module_::import("numbers").attr("Real")))
    throw py::value_error(kThreshold);
  const double threshold = threshold_obj.cast<double>();
  const bool larger = py::bool_(select_larger);
  std::vector<long> positions = order.cast<std::vector<long>>();
  std::vector<double> v = values.cast<std::vector<double>>();
  double running = 0.0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const long i = positions[k];
    if (accumulated) {
      selected.append(i);
      running += v[i];
      if (running >= threshold) {
        self.attr("cut_point") = long(k + 1);
        break;
      }
    } else if (larger ? std::abs(v[i]) > threshold : std::abs(v[i]) < threshold) {
      selected.append(i);  // NaN compares false both ways: a feature without a measure is never selected
    }
  }
  return selected;
}

// What a selection reads, refused by name before any measure runs: X a table of numbers, y one
// number per row, a name per column, a seed numpy takes, and for the importance a fitted model.
void check_inputs(py::handle self, py::handle method) {
  py::object np = G("np");
  auto shown = [](py::handle v) { return quib::args::shown(v).substr(0, 80); };
  py::object X = self.attr("X"), y = self.attr("y");
  py::object rows;
  try {
    rows = np.attr("asarray")(X, "dtype"_a = "float64");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
  }
  if (!rows || py::len(py::tuple(rows.attr("shape"))) != 2) {
    quib::raise("QuibError", py::str(kNotATable).format("X", shown(X)).cast<std::string>());
  }
  py::tuple shape = rows.attr("shape");
  py::object column;
  try {
    column = np.attr("asarray")(y, "dtype"_a = "float64");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
  }
  if (!column || py::int_(column.attr("size")).cast<long>() != shape[0].cast<long>() ||
      py::len(py::tuple(column.attr("shape"))) > 2) {
    quib::raise("QuibError", py::str(kNotAColumn).format(shape[0], shown(y)).cast<std::string>());
  }
  // An infinite value has no mean, rank or distance to stand for it: refused for every measure.
  // A target without a value is left out by the correlation only (it reads complete pairs).
  for (auto [values, name] : {std::make_pair(rows, "X"), std::make_pair(column, "y")}) {
    py::object infinite = np.attr("isinf")(values);
    if (py::bool_(infinite.attr("any")())) {
      const long count = py::int_(infinite.attr("sum")()).cast<long>();
      quib::raise("QuibError", py::str(kNotFinite).format(name, std::to_string(count) + " infinite value(s)").cast<std::string>());
    }
  }
  const long missing = py::int_(np.attr("isnan")(column).attr("sum")()).cast<long>();
  if (!quib::str_eq(method, "cor")) {
    if (missing > 0) quib::raise("QuibError", py::str(kTargetMissing).format(missing).cast<std::string>());
  } else if (shape[0].cast<long>() - missing < 2) {
    // Every correlation would be missing, read as 0: nothing selected, and no word why.
    quib::raise("QuibError", py::str(kTargetTooFew).format(shape[0].cast<long>() - missing).cast<std::string>());
  }
  if (quib::str_eq(method, "rit")) {
    // The randomized test's random features of a row without a value are undefined.
    const long missing = py::int_(np.attr("isnan")(rows).attr("sum")()).cast<long>();
    if (missing > 0) quib::raise("QuibError", py::str(kFeatureMissing).format(missing).cast<std::string>());
  }
  py::object names = self.attr("feature_names");
  quib::args::check(quib::args::listing(), names, "feature_names", true);
  if (py::len(names) != shape[1].cast<py::ssize_t>()) {
    quib::raise("QuibError", py::str(kNamesPerColumn).format(shape[1], shown(names)).cast<std::string>());
  }
  quib::load(quib::link::checks::seed)(self.attr("random_state"), "random_state");
  if (quib::str_eq(method, "pfi")) {
    py::object estimator = self.attr("estimator");
    bool fitted = py::hasattr(estimator, "predict") && !py::isinstance<py::type>(estimator);
    if (fitted) {
      try {
        G("check_is_fitted")(estimator);
      } catch (py::error_already_set &e) {
        // Only scikit-learn's own verdict counts: a model of another library may not answer the check.
        if (!e.matches(PyExc_Exception)) throw;
        fitted = !e.matches(G("NotFittedError"));
      }
    }
    if (!fitted) quib::raise("QuibError", py::str(kNotAModel).format(shown(estimator)).cast<std::string>());
  }
}

py::tuple fs_cullkit(py::object self) {
  namespace args = quib::args;
  py::object method = self.attr("method");
  if (!args::member(method, quib::listed("pfi", "cor", "rit", "dcor"))) throw py::value_error(kUnknownMethod);
  // A share of the importance, a correlation's size or a p-value: a number in (0, 1]. Beyond 1 (or
  // NaN, or infinite) no measure would pass and the selection would be empty without a word.
  py::object threshold = self.attr("threshold");
  if (py::isinstance<py::bool_>(threshold) || !py::isinstance(threshold, py::module_::import("numbers").attr("Real")))
    throw py::value_error(kThreshold);
  args::check(args::fraction(), threshold, "threshold", true);
  for (const char *name : {"X", "y"}) {
    if (py::object(self.attr(name)).is_none()) quib::raise("QuibError", args::missing(name));
  }
  check_inputs(self, method);
  py::object algorithm = self.attr("algorithm");
  if (quib::str_eq(method, "cor") && !PyCallable_Check(algorithm.ptr())) {
    args::check(args::one_of(quib::vocab::words(quib::vocab::CORRELATION_METHODS)), algorithm, "algorithm", true);
  }
  py::object fi;
  if (quib::str_eq(method, "pfi")) {
    fi = self.attr("_cal_pfi")();
    if (!(G("np").attr("sum")(fi).cast<double>() > 0)) {
      // Shares of no importance at all would be 0 / 0 and select every feature; none is.
      quib::load(quib::link::utils::warn)(kNoPositiveImportance, py::handle(PyExc_UserWarning));
      self.attr("cut_point") = 0;
      return py::make_tuple(fi, py::list());
    }
    return py::make_tuple(fi, self.attr("_compute_feature_ind")(fi, "method"_a = "accumulated"));
  }
  if (quib::str_eq(method, "cor")) {
    fi = self.attr("_cal_corr")("algorithm"_a = self.attr("algorithm"));
    return py::make_tuple(fi, self.attr("_compute_feature_ind")(fi, "method"_a = "absolute"));
  }
  if (quib::str_eq(method, "rit")) {
    fi = self.attr("_cal_rit")();
    return py::make_tuple(fi, self.attr("_compute_feature_ind")(fi, "method"_a = "absolute", "select_larger"_a = false));
  }
  if (quib::str_eq(method, "dcor")) {
    fi = self.attr("_cal_distcorr")();
    return py::make_tuple(fi, self.attr("_compute_feature_ind")(fi, "method"_a = "absolute"));
  }
  throw py::value_error(kUnknownMethod);
}

}  // namespace

PYBIND11_MODULE(cullkit, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.inspection", "permutation_importance");
  quib::import_from(m, quib::link::modelcalls::model_calls);
  quib::import_from(m, "sklearn.utils.validation", "check_is_fitted");
  quib::import_from(m, "sklearn.exceptions", "NotFittedError");
  quib::import_from(m, quib::link::data::causality::core::conditional_independence_test);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::cells::table_row);

  py::object none = py::none();
  quib::ClassBuilder(m, "FeatureSelection", py::tuple(), kFeatureSelectionDoc)
      .def_init(&fs_init, py::arg("method") = "pfi", py::arg("algorithm") = "pearson", py::arg("estimator") = none,
                py::arg("threshold") = 1, py::arg("X") = none, py::arg("y") = none, py::arg("feature_names") = none,
                py::arg("target_name") = none, py::arg("random_state") = 0)
      .def("cullkit", &fs_cullkit,
           "(measure per feature, positions of the selected features) for the object's method; sets cut_point.")
      .def("_cal_pfi", &fs_cal_pfi, "Each feature's share of the total positive permutation importance.")
      .def("_cal_corr", &fs_cal_corr, py::arg("algorithm") = "pearson",
           "Each feature's correlation with the target (0 for a constant feature).")
      .def("_cal_rit", &fs_cal_rit, "Each feature's p-value of the randomized independence test against the target.")
      .def("_cal_distcorr", &fs_cal_distcorr,
           "Each feature's distance correlation with the target on a sample of at most 5000 rows.")
      .def("_compute_feature_ind", &fs_compute_feature_ind, py::arg("fi"), py::arg("method") = "accumulated",
           py::arg("select_larger") = true,
           "Positions of the selected features, by descending measure, under the accumulated or absolute rule.")
      .finish();
}
