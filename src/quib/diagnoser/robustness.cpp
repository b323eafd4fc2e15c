// quib.diagnoser.robustness: how a model's score falls when the features of its test rows are
// perturbed at growing noise levels (Robustness), and the same test on several models
// (RobustnessComp). The noise is added and the worst fractions are scored by native kernels,
// reached through their boundary headers (perturb_py.hpp, worstscore_py.hpp, the metric table of
// metric_table.hpp); the comparison fits its models with the comparator kit (comparator.hpp), and
// the worst-sample ratios are checked by quib::args.
#include <quib/args.hpp>
#include <quib/kit/comparator.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/exceptions.hpp>
#include <quib/modelcalls.hpp>
#include <quib/metric_table.hpp>
#include <quib/metrics.hpp>
#include <quib/perturb_py.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/worstscore_py.hpp>

#include <cmath>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

const char *kRobustnessDoc = R"(Robustness Test

Perturbs the features of the test rows at the noise levels 0 to 4 and scores the model's
predictions on all perturbed test rows and on the worst-served fractions of them. Integer
features are perturbed as floats; a numerical feature to perturb must hold finite values.

Parameters
----------
estimator : object
    The fitted model; its ``predict`` (or ``predict_proba`` for a probability metric) is called
    on every perturbed copy of the test rows, from several threads at once.
task_type : {"regression", "classification"} or None, default=None
    The model's task; None lets ``fit`` settle it.
method : {"raw", "quantile"}, default="raw"
    Perturbation of the numerical features: additive normal noise scaled by the training
    spread, or uniform noise on the rank scale of the test column.
perturb_features : list or tuple of str, or None, default=None
    The features to perturb; None means every feature.
n_repeats : int, default=10
    Seeded repeats per noise level; repeat r draws with the seed r at every level.
proba_step : float, default=0.1
    Change probability of a categorical value per noise level.
noise_step : float, default=0.1
    Noise strength per noise level of the numerical features.
resilience_alpha_list : tuple of float, default=(0.1, 0.2, ..., 0.9)
    Worst-sample ratios at which every repeat is scored; 1.0 (all test rows) is added.
metric : str, dict or None, default=None
    The scoring configuration; None is the task's default metric.
random_state : int, default=0
    Kept for the base class; the perturbations do not depend on it.
)";

const char *kRobustnessCompDoc = R"(Robustness comparison of several models

Runs the robustness test with the same settings on every model and puts the scores side by side.

Parameters
----------
estimators : dict
    Model name to fitted estimator; the dictionary's order is the model order of every view.
task_type, method, perturb_features, n_repeats, proba_step, noise_step, resilience_alpha_list, metric, random_state
    Handed to the robustness test of every model (see ``Robustness``).
)";

// Settings fit refuses.
const char *kInvalidFeatures = "Invalid perturb_features, Robustness not working.";
const char *kNoFeatures = "No features is selected for perturbation, Robustness not working.";
const char *kBadMethod = "Not Supported perturb_method";
const char *kNeedsSplit = "Robustness needs the training and the test rows: give train_idx and test_idx.";
const char *kBadScoring = "get_scoring_metric must return five values.";
// Fields: the feature's name.
const char *kNotFinite =
    "Robustness cannot perturb feature {!r}: it holds NaN or infinite values. Give it finite values, or leave it "
    "out of perturb_features.";
// Fields: the step, the feature and the noise level.
const char *kNoiseOverflows =
    "A noise step of {} makes feature {!r} infinite at noise level {}: choose a smaller step (perturb_size).";
// Fields: the number of predictions and of outcomes.
const char *kLengthsDiffer = "The predictions and the outcomes differ in length: {} and {}.";
// Fields: the error's type name and its message.
const char *kSerialFallback = "The parallel run of the noise levels failed ({}: {}); running them one after another.";
// Views.
const char *kBadXaxis = "Unsupported value of xaxis.";
const char *kCompNotFitted = "RobustnessComp is not fitted: call fit first.";
const char *kNoFiniteScore =
    "There is no finite score to draw: the model's predictions score NaN or infinite at every point shown.";

// Attributes that fit fills, none until then.
const char *kFittedAttributes[] = {"perturbed_y", "perturbed_prediction", "n_features",
                                   "n_change_cols_idx", "c_change_cols_idx", "score_name",
                                   "c_perturbation_func", "n_perturbation_func", "perturb_result"};

py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// ---------------------------------------------------------------- perturbation methods

void robustness_init(py::object self, py::object estimator, py::object task_type, py::object method,
                     py::object perturb_features, py::object n_repeats, py::object proba_step, py::object noise_step,
                     py::object resilience_alpha_list, py::object metric, py::object random_state) {
  G(link::diagnoser::base::BaseDiagnoser).attr("__init__")(self, estimator, task_type, random_state);
  self.attr("method") = method;
  self.attr("n_repeats") = n_repeats;
  self.attr("noise_step") = noise_step;
  self.attr("proba_step") = proba_step;
  self.attr("perturb_features") = perturb_features;
  self.attr("resilience_alpha_list") = resilience_alpha_list;
  self.attr("metric") = metric;
  for (const char *name : kFittedAttributes) self.attr(name) = py::none();
}

// Additive normal noise, scaled per column by the training spread times the level's strength.
py::object raw_perturbation(py::object self, py::object train_x, py::object test_x, py::object change_cols_idx,
                            py::object n_noise, py::object seed) {
  if (py::len(change_cols_idx) == 0) return test_x;
  py::object np = G("np");
  py::object rng = np.attr("random").attr("default_rng")(seed);
  py::object strength = py::object(self.attr("noise_step")) * n_noise;
  py::list scales;
  for (py::handle j : change_cols_idx) {
    scales.append(strength * np.attr("std")(quib::column(train_x, j), "ddof"_a = 1));
  }
  py::object n = test_x.attr("shape")[py::int_(0)];
  py::object noise = rng.attr("normal")("loc"_a = 0, "scale"_a = scales,
                                        "size"_a = py::make_tuple(n, py::len(change_cols_idx)));
  py::list listed(change_cols_idx);
  bool in_place = py::isinstance<py::array_t<double>>(test_x) &&
                  (py::array(test_x).flags() & py::array::c_style) && py::array(test_x).writeable() &&
                  py::len(quib::builtins("set")(listed)) == listed.size();
  if (in_place) {
    quib::perturb::add_to_columns(test_x, listed, noise);
  } else {
    // Read, add and write back as one block: a column listed twice keeps the last of its sums.
    py::object block = py::make_tuple(all_rows(), listed);
    test_x[block] = py::object(test_x[block]) + noise;
  }
  // A step so large that the noise overflows would hand the model infinite values.
  py::object finite = np.attr("isfinite")(py::object(test_x[py::make_tuple(all_rows(), listed)])).attr("all")("axis"_a = 0);
  py::object overflowed = np.attr("flatnonzero")(np.attr("logical_not")(finite));
  if (py::len(overflowed) != 0) {
    py::object j = listed[overflowed[py::int_(0)].cast<std::size_t>()];
    quib::raise(G("QuibError"), py::str(kNoiseOverflows).format(self.attr("noise_step"),
                                                              py::list(self.attr("feature_names"))[j], n_noise));
  }
  return test_x;
}

// Uniform noise on the rank scale of each test column; new values are taken from that column.
py::object quantile_perturbation(py::object self, py::object train_x, py::object test_x,
                                 py::object change_cols_idx, py::object n_noise, py::object seed) {
  if (py::len(change_cols_idx) == 0) return test_x;
  py::object np = G("np");
  py::object rng = np.attr("random").attr("default_rng")(seed);
  py::object n_rows = test_x.attr("shape")[py::int_(0)];
  long n = n_rows.cast<long>();
  py::object perm = np.attr("arange")(n_rows);
  rng.attr("shuffle")(perm);
  if (n == 0) return test_x;
  py::object strength = py::object(self.attr("noise_step")) * n_noise;
  py::object top = py::float_(static_cast<double>(n - 1) / static_cast<double>(n));
  for (py::handle i : change_cols_idx) {
    py::object cells = py::make_tuple(perm, i);
    py::object values = test_x[cells];
    // Equal values take consecutive ranks in their order within the permuted column.
    py::object order = np.attr("argsort")(values, "kind"_a = "stable");
    py::object reference = values[order];
    py::object quantile = np.attr("empty")(n_rows);
    quantile[order] = np.attr("arange")(n_rows) / n_rows;
    py::object u = rng.attr("uniform")(-0.5, 0.5, "size"_a = py::make_tuple(n_rows));
    py::object moved = np.attr("clip")(quantile + strength * u, 0, top);
    py::object index = np.attr("round")(moved * n_rows).attr("astype")(np.attr("int64"));
    test_x[cells] = reference[index];
  }
  return test_x;
}

// Redraws a share of each categorical column from the training frequencies of its values.
py::object categorical_perturbation(py::object self, py::object train_x, py::object test_x,
                                    py::object change_cols_idx, py::object n_noise, py::object seed) {
  if (py::len(change_cols_idx) == 0) return test_x;
  py::object np = G("np");
  py::object rng = np.attr("random").attr("default_rng")(seed);
  py::object n = test_x.attr("shape")[py::int_(0)];
  for (py::handle i : change_cols_idx) {
    py::object change_proba = quib::builtins("min")(py::object(self.attr("proba_step")) * n_noise, 1.0);
    py::tuple distinct = np.attr("unique")(quib::column(train_x, i), "return_counts"_a = true);
    py::object values = distinct[0];
    py::object counts = distinct[1];
    py::object shares = counts / counts.attr("sum")();
    py::object changed = rng.attr("choice")(2, "size"_a = n, "replace"_a = true,
                                            "p"_a = py::make_tuple(py::int_(1) - change_proba, change_proba));
    py::object drawn = rng.attr("choice")(py::len(values), "size"_a = n, "replace"_a = true, "p"_a = shares);
    py::object rows = np.attr("flatnonzero")(changed.attr("__eq__")(1));
    // The drawn value itself, so that columns not coded 0..K-1 keep their own values.
    test_x[py::make_tuple(rows, i)] = values[drawn[rows]];
  }
  return test_x;
}

// ---------------------------------------------------------------- perturbation run

// A copy of the test rows to perturb. Integer and boolean columns are copied as float64: the
// noise written back into them would be truncated otherwise.
py::object working_copy(py::object test_x) {
  py::object np = G("np");
  py::object x = np.attr("asarray")(test_x);
  const char kind = py::dtype(x.attr("dtype")).kind();
  if (kind == 'i' || kind == 'u' || kind == 'b') return x.attr("astype")("float64");
  return np.attr("copy")(x);
}

// One repeat's scores on every worst fraction: rows ranked by descending |y - pred| (equal
// residuals: the later row first), the first int(n * ratio) of them scored. Our own metrics go
// to the native kernel, which scores all prefixes in one pass; any other metric is called on
// each selection.
py::object worst_fraction_scores(py::object self, py::object y, py::object pred, py::object weight) {
  py::object np = G("np");
  y = np.attr("asarray")(y);
  pred = np.attr("asarray")(pred);
  long n = y.attr("size").cast<long>();
  if (pred.attr("size").cast<long>() != n) {
    throw py::value_error(py::str(kLengthsDiffer).format(pred.attr("size"), n).cast<std::string>());
  }
  py::object ratios = self.attr("resilience_alpha_list");
  py::object scoring_func = self.attr("scoring_func");
  if (const quib::metrics::NativeMetric *native = quib::metrics::of_function(scoring_func, true)) {
    py::object scores = quib::worstscore::worst_scores(native->worst, y, pred, ratios, weight);
    if (!scores.is_none()) return scores;
  }
  py::object residual = np.attr("abs")(np.attr("asarray")(y, "dtype"_a = "float64").attr("ravel")() -
                                       np.attr("asarray")(pred, "dtype"_a = "float64").attr("ravel")());
  py::object order = np.attr("argsort")(residual, "kind"_a = "stable")[py::slice(py::none(), py::none(), py::int_(-1))];
  py::list row;
  for (py::handle ratio : ratios) {
    py::object m = quib::builtins("int")(py::int_(n) * ratio);
    py::object selected = order[py::slice(py::none(), m, py::none())];
    py::object w = weight.is_none() ? py::object(py::none()) : py::object(weight[selected]);
    row.append(scoring_func(y[selected], pred[selected], "sample_weight"_a = w));
  }
  return std::move(row);
}

// The most values (rows x features) of the perturbed copies one call hands the model: 64 MiB of doubles.
constexpr long kBatchValues = 8L << 20;

py::object run_perturbation(py::object self, py::object train_x, py::object test_x, py::object test_y,
                            py::object n_noise, py::object perturbed_y, py::object perturbed_prediction,
                            py::object test_sample_weight) {
  py::object np = G("np");
  long n_repeats = self.attr("n_repeats").cast<long>();
  py::list rows;
  if (!perturbed_y.is_none()) {
    for (long r = 0; r < n_repeats; ++r) {
      rows.append(worst_fraction_scores(self, perturbed_y[py::int_(r)], perturbed_prediction[py::int_(r)],
                                        py::none()));
    }
    return np.attr("vstack")(rows);
  }
  // The repeats' perturbed copies are stacked and the model asked once per batch of them (at most
  // kBatchValues values, on one thread as the package asks a model again and again): each call
  // costs a model its checks and setup beside the rows' own work.
  py::object respond = G("model_method")(self.attr("estimator"), py::bool_(self.attr("needs_proba")) ? "predict_proba" : "predict");
  bool needs_proba = py::bool_(self.attr("needs_proba"));
  py::list pending;
  long pending_values = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    py::object out = respond(pending.size() == 1 ? py::object(pending[0]) : np.attr("concatenate")(pending));
    long start = 0;
    for (py::handle x : pending) {
      const long k = long(py::len(x));
      py::object pred = out[py::slice(start, start + k, 1)];
      if (needs_proba) pred = quib::column(np.attr("asarray")(pred), 1);
      rows.append(worst_fraction_scores(self, test_y, pred, test_sample_weight));
      start += k;
    }
    pending = py::list();
    pending_values = 0;
  };
  const bool level_zero = quib::py_eq(n_noise, py::int_(0));
  for (long r = 0; r < (level_zero ? 1 : n_repeats); ++r) {
    py::object x = working_copy(test_x);
    x = self.attr("n_perturbation_func")(train_x, x, self.attr("n_change_cols_idx"), n_noise, r);
    x = self.attr("c_perturbation_func")(train_x, x, self.attr("c_change_cols_idx"), n_noise, r);
    if (!py::isinstance(x, np.attr("ndarray")) || py::len(x.attr("shape")) != 2) {
      flush();  // rows of another form go to the model as they are
      pending.append(x);
      flush();
      continue;
    }
    pending.append(x);
    pending_values += x.attr("size").cast<long>();
    if (pending_values >= kBatchValues) flush();
  }
  flush();
  if (level_zero) {
    // Nothing is perturbed at level 0: every repeat would score the same.
    py::object first = rows[0];
    for (long k = 1; k < n_repeats; ++k) rows.append(first);
  }
  return np.attr("vstack")(rows);
}

// ---------------------------------------------------------------- fit

constexpr int kLevels = 5;

py::list names_of_type(py::list names, py::list types, const char *type) {
  py::list out;
  for (size_t pos = 0; pos < types.size(); ++pos) {
    if (quib::str_eq(types[pos], type)) out.append(names[pos]);
  }
  return out;
}

py::list chosen(py::list of_type, py::object wanted) {
  py::list out;
  for (py::handle name : of_type) {
    if (wanted.contains(name)) out.append(name);
  }
  return out;
}

py::list positions(py::list names, py::list feature_names) {
  py::list out;
  for (py::handle name : names) out.append(feature_names.attr("index")(name));
  return out;
}

// The perturbed numerical features must hold finite numbers on the training and test rows: the
// raw noise is scaled by the training spread and the quantile noise moves along the ranks of the
// test values, so a NaN or inf would turn a whole column into NaN or into missing values.
void check_finite(py::object self, py::list features) {
  py::object np = G("np");
  py::list names(self.attr("feature_names"));
  py::object rows = np.attr("concatenate")(py::make_tuple(self.attr("train_idx"), self.attr("test_idx")));
  py::object x = self.attr("x");
  for (py::handle name : features) {
    py::object cells = x[py::make_tuple(rows, names.attr("index")(name))];
    py::object finite = np.attr("isfinite")(np.attr("asarray")(cells, "dtype"_a = "float64"));
    if (!py::bool_(finite.attr("all")())) quib::raise(G(link::exceptions::QuibError), py::str(kNotFinite).format(name));
  }
}

py::tuple scoring_config(py::object metric) {
  py::tuple cfg = py::tuple(G(link::metrics::get_scoring_metric)(metric, "average"_a = true));
  if (cfg.size() != 5) throw py::value_error(kBadScoring);
  return cfg;
}

// The five levels' score arrays (repeats x ratios) as one table: a block per ratio, inside it
// the levels in turn, inside a level the repeats in turn.
py::object result_table(py::object self, py::list results) {
  py::object np = G("np");
  py::object scores = np.attr("stack")(results);  // level, repeat, ratio
  py::object ratios = np.attr("asarray")(self.attr("resilience_alpha_list"), "dtype"_a = "float64");
  py::object n_repeats = self.attr("n_repeats");
  py::object per_ratio = py::int_(kLevels) * n_repeats;
  // Taken as a float: a step given as a large integer would overflow numpy's integers.
  py::object step = quib::builtins("float")(self.attr("noise_step"));
  py::object sizes = np.attr("repeat")(np.attr("arange")(kLevels) * step, n_repeats);
  py::object levels = np.attr("tile")(sizes, py::len(ratios));
  py::object worst = np.attr("repeat")(ratios, per_ratio);
  py::object flat = scores.attr("transpose")(2, 0, 1).attr("reshape")(-1);
  py::object table = np.attr("column_stack")(
      py::make_tuple(np.attr("round")(levels, 4), np.attr("round")(worst, 4), flat.attr("astype")("float64")));
  py::list columns;
  columns.append("noise_level");
  columns.append("worst_ratio");
  columns.append(self.attr("score_name"));
  return G("pd").attr("DataFrame")(table, "columns"_a = columns);
}

// One level's work in the pool: (True, its scores), or (False, the error it raised). The pool
// would re-raise whichever level failed first in time; kept, the errors are judged in level order
// once every level is done.
py::tuple caught_level(py::object run, py::args args, py::kwargs kwargs) {
  try {
    return py::make_tuple(true, run(*args, **kwargs));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
    return py::make_tuple(false, e.value());
  }
}

py::list run_levels(py::object self, bool parallel) {
  py::object x = self.attr("x");
  py::object y = self.attr("y");
  py::object train_idx = self.attr("train_idx");
  py::object test_idx = self.attr("test_idx");
  py::object weight = self.attr("sample_weight");
  py::object run = self.attr("_run_perturbation");
  // The levels run at once on threads of their own: each holds the model to one thread, which a
  // team per call on every level would outnumber the cores with.
  py::object estimator = self.attr("estimator");
  py::cpp_function task([run, estimator](py::args args, py::kwargs kwargs) {
    py::object hold = G("one_thread")(estimator);
    hold.attr("__enter__")();
    py::object outcome;
    try {
      outcome = caught_level(run, args, kwargs);
    } catch (...) {
      hold.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    hold.attr("__exit__")(py::none(), py::none(), py::none());
    return outcome;
  });
  py::list out;
  for (int level = 0; level < kLevels; ++level) {
    // Fresh row selections per level, so that no two tasks share an array.
    py::object w = weight.is_none() ? py::object(py::none()) : py::object(weight[test_idx]);
    py::object train_x = x[train_idx];
    py::object test_x = x[test_idx];
    py::object test_y = y[test_idx];
    if (parallel) {
      out.append(G("delayed")(task)(train_x, test_x, test_y, level, "test_sample_weight"_a = w));
    } else {
      out.append(run(train_x, test_x, test_y, level, "test_sample_weight"_a = w));
    }
  }
  return out;
}

py::object robustness_fit(py::object self, py::object x, py::object y, py::object prediction,
                          py::object prediction_proba, py::object perturbed_y, py::object perturbed_prediction,
                          py::object train_idx, py::object test_idx, py::object sample_weight,
                          py::object feature_names, py::object feature_types, py::object target_name,
                          py::object predict_name) {
  G(link::diagnoser::base::BaseDiagnoser)
      .attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight, feature_names,
                   feature_types, target_name, predict_name);
  self.attr("perturbed_y") = perturbed_y;
  self.attr("perturbed_prediction") = perturbed_prediction;
  self.attr("n_features") = self.attr("x").attr("shape")[py::int_(1)];

  py::list names(self.attr("feature_names"));
  py::list types(self.attr("feature_types"));
  py::list numerical = names_of_type(names, types, "numerical");
  py::list categorical = names_of_type(names, types, "categorical");
  py::object wanted = self.attr("perturb_features");
  py::list n_change, c_change;
  if (wanted.is_none()) {
    n_change = numerical;
    c_change = categorical;
    self.attr("perturb_features") = self.attr("feature_names");
  } else if (py::isinstance<py::list>(wanted) || py::isinstance<py::tuple>(wanted)) {
    // In feature order, so that each column receives the same draws from run to run.
    n_change = chosen(numerical, wanted);
    c_change = chosen(categorical, wanted);
  } else {
    quib::raise("QuibError", kInvalidFeatures);
  }
  if (py::len(self.attr("perturb_features")) == 0) {
    quib::raise("QuibError", kNoFeatures);
  }
  self.attr("n_change_cols_idx") = positions(n_change, names);
  self.attr("c_change_cols_idx") = positions(c_change, names);

  py::tuple cfg = scoring_config(self.attr("metric"));
  self.attr("score_name") = cfg[0];
  self.attr("scoring_func") = cfg[2];
  self.attr("needs_proba") = cfg[3];
  self.attr("resilience_alpha_list") = quib::args::worst_ratios(self.attr("resilience_alpha_list"), "resilience_alpha_list");

  self.attr("c_perturbation_func") = self.attr("_categorical_perturbation");
  py::object method = self.attr("method");
  if (quib::str_eq(method, "raw")) {
    self.attr("n_perturbation_func") = self.attr("_raw_perturbation");
  } else if (quib::str_eq(method, "quantile")) {
    self.attr("n_perturbation_func") = self.attr("_quantile_perturbation");
  } else {
    quib::raise("QuibError", kBadMethod);
  }
  quib::args::check(quib::args::positive_int(), self.attr("n_repeats"), "n_repeats", true);
  if (self.attr("train_idx").is_none() || self.attr("test_idx").is_none()) {
    quib::raise("QuibError", kNeedsSplit);
  }
  if (perturbed_y.is_none()) check_finite(self, n_change);

  py::list results;
  if (!perturbed_y.is_none()) {
    py::object x_all = self.attr("x");
    py::object test = self.attr("test_idx");
    py::object weight = self.attr("sample_weight");
    py::object w = weight.is_none() ? py::object(py::none()) : py::object(weight[test]);
    for (int level = 0; level < kLevels; ++level) {
      results.append(self.attr("_run_perturbation")(
          x_all[self.attr("train_idx")], x_all[test], self.attr("y")[test], level, "test_sample_weight"_a = w,
          "perturbed_y"_a = perturbed_y[py::int_(level)],
          "perturbed_prediction"_a = perturbed_prediction[py::int_(level)]));
    }
  } else {
    // A failure of the pool, or of a level's work: the levels run again here, one after another
    // (a model may not predict on other threads), unless the first level that failed was refused
    // by our own checks (a setting, the data), which would only be refused again.
    py::object failure;
    try {
      for (py::handle outcome : G("Parallel")("n_jobs"_a = -1, "backend"_a = "threading")(run_levels(self, true))) {
        if (!failure && !py::bool_(outcome[py::int_(0)])) failure = outcome[py::int_(1)];
        results.append(outcome[py::int_(1)]);
      }
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception)) throw;
      failure = e.value();
    }
    if (failure) {
      if (py::isinstance(failure, G("QuibError"))) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(failure.ptr())), failure.ptr());
        throw py::error_already_set();
      }
      py::print(py::str(kSerialFallback).format(py::type::of(failure).attr("__name__"), failure));
      results = run_levels(self, false);
    }
  }
  self.attr("perturb_result") = result_table(self, results);
  return py::none();
}

// ---------------------------------------------------------------- results and plots

py::object perf_title(py::object perturb_features, py::object n_features) {
  py::ssize_t count = py::len(perturb_features);
  std::string head = "Model Performance: Perturb on ";
  if (count == 1) return py::str(head) + py::str(perturb_features[py::int_(0)]);
  if (py::int_(count) < n_features) return py::str(head + std::to_string(count) + " Features");
  return py::str(head + "All Features");
}

// "10%-Worst Sample Performance": the ratio in percent, whole when it is a whole number.
py::object worst_title(py::object worst_ratio) {
  py::object percent = worst_ratio * py::int_(100);
  py::object whole = quib::builtins("int")(percent);
  py::object shown = quib::py_eq(whole - percent, py::int_(0)) ? whole : percent;
  return py::str(shown) + py::str("%-Worst Sample Performance");
}

py::object rows_where(py::object table, const char *column, py::object value) {
  return table[table[column].attr("__eq__")(value)];
}

py::object robustness_diagnose_perf(py::object self) {
  py::dict value;
  value["purpose"] = "diagnose";
  value["title"] = perf_title(self.attr("perturb_features"), self.attr("n_features"));
  value["y_label"] = self.attr("score_name");
  value["data"] = rows_where(self.attr("perturb_result"), "worst_ratio", py::float_(1.0));
  return G(link::utils::TestDataResult)("key"_a = "robustness_perf", "value"_a = value);
}

py::object robustness_diagnose_perf_worst(py::object self, py::object noise_level, py::object worst_ratio,
                                          py::object xaxis) {
  py::object table = self.attr("perturb_result");
  py::object title, data;
  if (quib::str_eq(xaxis, "worst_ratio")) {
    data = rows_where(table, "noise_level", noise_level);
    title = py::str("Worst Sample Performance");
  } else if (quib::str_eq(xaxis, "noise_level")) {
    quib::args::worst_fraction(worst_ratio, "worst_ratio");
    data = rows_where(table, "worst_ratio", worst_ratio);
    title = worst_title(worst_ratio);
  } else {
    quib::raise("QuibError", kBadXaxis);
  }
  py::dict value;
  value["purpose"] = "diagnose";
  value["noise_level"] = noise_level;
  value["xaxis"] = xaxis;
  value["alpha"] = worst_ratio;
  value["y_label"] = self.attr("score_name");
  value["title"] = title;
  value["data"] = data;
  return G(link::utils::TestDataResult)("key"_a = "robustness_perf_worst", "value"_a = value);
}

void finish_figure(py::object title, const char *x_label, py::object y_label) {
  py::object plt = G("plt");
  plt.attr("title")(title, "fontsize"_a = 15);
  plt.attr("xlabel")(x_label, "fontsize"_a = 12);
  plt.attr("ylabel")(y_label, "fontsize"_a = 12);
  quib::plots::tight_layout();
  plt.attr("show")();
}

// The figure of a record. Seaborn fails on boxes whose every score is NaN or infinite (a model
// that predicts NaN), so that is refused in words first; an empty selection (a ratio that was not
// scored) still gives an empty figure.
py::object new_figure(py::object value, py::object figsize) {
  py::object np = G("np");
  py::object scores = np.attr("asarray")(value["data"][value["y_label"]], "dtype"_a = "float64");
  if (py::len(scores) > 0 && !py::bool_(np.attr("isfinite")(scores).attr("any")())) {
    quib::raise("QuibError", kNoFiniteScore);
  }
  return G("plt").attr("figure")("figsize"_a = figsize);
}

// One box of the repeats' scores per value of x, shaded along x (x is also the hue: seaborn's
// form of a palette without a hue of its own).
void draw_boxes(py::object value, const char *x, const char *x_label, py::kwargs extra) {
  G("sns").attr("boxplot")("x"_a = x, "y"_a = value["y_label"], "data"_a = value["data"], "hue"_a = x,
                           "legend"_a = false, "palette"_a = "Blues", **extra, **quib::plots::box_orientation("x"));
  finish_figure(value["title"], x_label, value["y_label"]);
}

py::object robustness_plot_perf(py::object diagnose_result, py::object figsize) {
  py::object value = diagnose_result.attr("value");
  py::object fig = new_figure(value, figsize);
  draw_boxes(value, "noise_level", "Perturbation Size", py::kwargs());
  return fig;
}

py::object robustness_plot_perf_worst(py::object diagnose_result, py::object figsize) {
  py::object value = diagnose_result.attr("value");
  py::object fig = new_figure(value, figsize);
  py::kwargs narrow;
  narrow["width"] = 0.5;
  if (quib::str_eq(value["xaxis"], "worst_ratio")) {
    draw_boxes(value, "worst_ratio", "Worst Sample Ratio", narrow);
  } else if (quib::str_eq(value["xaxis"], "noise_level")) {
    draw_boxes(value, "noise_level", "Perturbation Size", narrow);
  }
  return fig;
}

// ---------------------------------------------------------------- RobustnessComp

void comp_init(py::object self, py::object estimators, py::object task_type, py::object method,
               py::object perturb_features, py::object n_repeats, py::object proba_step, py::object noise_step,
               py::object resilience_alpha_list, py::object metric, py::object random_state) {
  self.attr("estimators") = estimators;
  self.attr("task_type") = task_type;
  self.attr("method") = method;
  self.attr("perturb_features") = perturb_features;
  self.attr("n_repeats") = n_repeats;
  self.attr("proba_step") = proba_step;
  self.attr("noise_step") = noise_step;
  self.attr("resilience_alpha_list") = resilience_alpha_list;
  self.attr("metric") = metric;
  self.attr("random_state") = random_state;
  for (const char *name : {"perturb_result", "model_names", "score_name", "n_features"}) self.attr(name) = py::none();
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object train_idx,
                    py::object test_idx, py::object feature_names, py::object feature_types,
                    py::object target_name) {
  quib::comparator::check(self);  // an empty comparison is refused before anything changes
  if (self.attr("perturb_features").is_none()) self.attr("perturb_features") = feature_names;
  // Emptied first, so that a failed fit leaves no earlier model's table behind.
  py::list tables, names;
  self.attr("perturb_result") = tables;
  self.attr("model_names") = names;
  if (self.attr("score_name").is_none()) self.attr("score_name") = scoring_config(self.attr("metric"))[0];
  py::dict settings;
  for (const char *name : {"method", "task_type", "n_repeats", "proba_step", "noise_step", "perturb_features",
                           "resilience_alpha_list", "metric", "random_state"}) {
    settings[name] = self.attr(name);
  }
  py::dict models = quib::comparator::fit_models(
      self, G("Robustness"), settings, {x, y, sample_weight, train_idx, test_idx},
      py::dict("feature_names"_a = feature_names, "feature_types"_a = feature_types, "target_name"_a = target_name));
  for (auto item : models) {
    py::object diagnoser = py::reinterpret_borrow<py::object>(item.second);
    py::object table = diagnoser.attr("perturb_result");
    quib::set_item(table, py::str("Model"), item.first);
    self.attr("n_features") = diagnoser.attr("n_features");
    names.append(item.first);
    tables.append(table);
  }
  self.attr("perturb_result") = G("pd").attr("concat")(tables);
  return py::none();
}

py::object fitted_table(py::object self) {
  quib::comparator::check(self);
  py::object table = self.attr("perturb_result");
  if (!py::isinstance(table, G("pd").attr("DataFrame"))) {
    quib::raise("QuibError", kCompNotFitted);
  }
  return table;
}

// Median score per group value and model, at the plotting positions of the models' boxes: the
// group values become 0, 1, 2 ..., the first model's shifted left and the last model's right.
py::object median_line(py::object self, py::object data, const char *group) {
  py::list keys;
  keys.append(group);
  keys.append("Model");
  py::object line = data.attr("groupby")(keys)[self.attr("score_name")].attr("median")().attr("reset_index")();
  quib::set_item(line, py::str(group), line[group].attr("rank")("method"_a = "dense") - py::int_(1));
  py::list names(self.attr("model_names"));
  py::object shift = py::float_(0.125);
  py::object loc = line.attr("loc");
  py::object first = py::make_tuple(line["Model"].attr("__eq__")(names[0]), group);
  loc[first] = py::object(loc[first]) - shift;
  py::object last = py::make_tuple(line["Model"].attr("__eq__")(names[names.size() - 1]), group);
  loc[last] = py::object(loc[last]) + shift;
  return line;
}

py::object comp_compare_perf(py::object self) {
  py::object data = rows_where(fitted_table(self), "worst_ratio", py::float_(1.0));
  py::dict value;
  value["purpose"] = "compare";
  value["title"] = perf_title(self.attr("perturb_features"), self.attr("n_features"));
  value["y_label"] = self.attr("score_name");
  value["order"] = self.attr("model_names");
  value["line"] = median_line(self, data, "noise_level");
  value["data"] = data;
  return G(link::utils::TestDataResult)("key"_a = "robustness_perf", "value"_a = value);
}

py::object comp_compare_perf_worst(py::object self, py::object noise_level, py::object worst_ratio,
                                   py::object xaxis) {
  py::object table = fitted_table(self);
  const char *group;
  py::object data, title;
  if (quib::str_eq(xaxis, "worst_ratio")) {
    group = "worst_ratio";
    data = rows_where(table, "noise_level", noise_level);
    title = py::str("Worst Sample Performance");
  } else if (quib::str_eq(xaxis, "noise_level")) {
    quib::args::worst_fraction(worst_ratio, "worst_ratio");
    group = "noise_level";
    data = rows_where(table, "worst_ratio", worst_ratio);
    title = worst_title(worst_ratio);
  } else {
    quib::raise("QuibError", kBadXaxis);
  }
  py::dict value;
  value["purpose"] = "compare";
  value["alpha"] = worst_ratio;
  value["xaxis"] = xaxis;
  value["noise_level"] = noise_level;
  value["worst_ratio"] = worst_ratio;
  value["y_label"] = self.attr("score_name");
  value["title"] = title;
  value["order"] = self.attr("model_names");
  value["line"] = median_line(self, data, group);
  value["data"] = data;
  return G(link::utils::TestDataResult)("key"_a = "robustness_perf_worst", "value"_a = value);
}

// Boxes per model at each group value, with each model's median line through them.
void draw_comparison(py::object value, py::object data, const char *x, const char *x_label) {
  py::object sns = G("sns");
  sns.attr("boxplot")("x"_a = x, "y"_a = value["y_label"], "hue"_a = "Model", "data"_a = data, "width"_a = 0.5,
                      "hue_order"_a = value["order"], **quib::plots::box_orientation("x"));
  sns.attr("lineplot")("x"_a = x, "y"_a = value["y_label"], "data"_a = value["line"], "hue"_a = "Model",
                       "legend"_a = false, "hue_order"_a = value["order"]);
  finish_figure(value["title"], x_label, value["y_label"]);
}

py::object comp_plot_perf(py::object diagnose_result, py::object figsize) {
  py::object value = diagnose_result.attr("value");
  py::object fig = new_figure(value, figsize);
  draw_comparison(value, value["data"], "noise_level", "Perturbation Size");
  return fig;
}

py::object comp_plot_perf_worst(py::object diagnose_result, py::object figsize) {
  py::object value = diagnose_result.attr("value");
  py::object fig = new_figure(value, figsize);
  py::object data = value["data"];
  if (quib::str_eq(value["xaxis"], "worst_ratio")) {
    draw_comparison(value, rows_where(data, "noise_level", value["noise_level"]), "worst_ratio",
                    "Worst Sample Ratio");
  } else if (quib::str_eq(value["xaxis"], "noise_level")) {
    draw_comparison(value, rows_where(data, "worst_ratio", value["worst_ratio"]), "noise_level",
                    "Perturbation Size");
  }
  return fig;
}

}  // namespace

PYBIND11_MODULE(robustness, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "joblib", "Parallel");
  quib::import_from(m, "joblib", "delayed");
  quib::import_from(m, link::diagnoser::base::BaseDiagnoser);
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, quib::link::modelcalls::one_thread);
  quib::comparator::bind(m);
  quib::import_from(m, link::metrics::get_scoring_metric);
  quib::import_from(m, link::utils::TestDataResult);
  quib::import_from(m, link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "Robustness", py::make_tuple(m.attr("BaseDiagnoser")), kRobustnessDoc)
      .def_init(&robustness_init, py::arg("estimator"), py::arg("task_type") = none, py::arg("method") = "raw",
                py::arg("perturb_features") = none, py::arg("n_repeats") = 10, py::arg("proba_step") = 0.1,
                py::arg("noise_step") = 0.1, py::arg("resilience_alpha_list") = quib::args::default_worst_ratios(),
                py::arg("metric") = none, py::arg("random_state") = 0)
      .def("_raw_perturbation", &raw_perturbation, py::arg("train_x"), py::arg("test_x"), py::arg("change_cols_idx"),
           py::arg("n_noise"), py::arg("seed") = 0,
           "Add normal noise to the listed columns of test_x, in place; returns test_x.")
      .def("_quantile_perturbation", &quantile_perturbation, py::arg("train_x"), py::arg("test_x"),
           py::arg("change_cols_idx"), py::arg("n_noise"), py::arg("seed") = 0,
           "Move the listed columns of test_x by uniform noise on their rank scale, in place; returns test_x.")
      .def("_categorical_perturbation", &categorical_perturbation, py::arg("train_x"), py::arg("test_x"),
           py::arg("change_cols_idx"), py::arg("n_noise"), py::arg("seed") = 0,
           "Redraw a share of the listed categorical columns of test_x from the training frequencies, in place; "
           "returns test_x.")
      .def("_run_perturbation", &run_perturbation, py::arg("train_x"), py::arg("test_x"), py::arg("test_y"),
           py::arg("n_noise"), py::arg("perturbed_y") = none, py::arg("perturbed_prediction") = none,
           py::arg("test_sample_weight") = none,
           "Scores of every repeat (rows) on every worst-sample ratio (columns) at one noise level.")
      .def("fit", &robustness_fit, py::arg("x"), py::arg("y"), py::arg("prediction") = none,
           py::arg("prediction_proba") = none, py::arg("perturbed_y") = none, py::arg("perturbed_prediction") = none,
           py::arg("train_idx") = none, py::arg("test_idx") = none, py::arg("sample_weight") = none,
           py::arg("feature_names") = none, py::arg("feature_types") = none, py::arg("target_name") = none,
           py::arg("predict_name") = none,
           "Run the noise levels 0 to 4 in parallel and keep every score in perturb_result.")
      .def("diagnose_perf", &robustness_diagnose_perf, "The scores on all test rows at every noise level.")
      .def("diagnose_perf_worst", &robustness_diagnose_perf_worst, py::arg("noise_level") = 0.1,
           py::arg("worst_ratio") = 0.1, py::arg("xaxis") = "noise_level",
           "The scores on one worst-sample ratio at every noise level, or on every ratio at one noise level.")
      .def_static("plot_perf", &robustness_plot_perf, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6), "One box of the repeats' scores per noise level.")
      .def_static("plot_perf_worst", &robustness_plot_perf_worst, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6),
                  "One box per noise level, or per worst-sample ratio.")
      .finish();

  quib::ClassBuilder(m, "RobustnessComp", py::tuple(), kRobustnessCompDoc)
      .def_init(&comp_init, py::arg("estimators"), py::arg("task_type") = none, py::arg("method") = "raw",
                py::arg("perturb_features") = none, py::arg("n_repeats") = 10, py::arg("proba_step") = 0.1,
                py::arg("noise_step") = 0.1, py::arg("resilience_alpha_list") = quib::args::default_worst_ratios(),
                py::arg("metric") = none, py::arg("random_state") = 0)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none,
           py::arg("train_idx") = none, py::arg("test_idx") = none, py::arg("feature_names") = none,
           py::arg("feature_types") = none, py::arg("target_name") = none,
           "Run the robustness test on every model, one after another.")
      .def("compare_perf", &comp_compare_perf, "Every model's scores on all test rows at every noise level.")
      .def("compare_perf_worst", &comp_compare_perf_worst, py::arg("noise_level") = 0.1,
           py::arg("worst_ratio") = 0.1, py::arg("xaxis") = "noise_level",
           "Every model's scores on one worst-sample ratio, or on every ratio at one noise level.")
      .def_static("plot_perf", &comp_plot_perf, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6), "Boxes and median lines of every model per noise level.")
      .def_static("plot_perf_worst", &comp_plot_perf_worst, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6),
                  "Boxes and median lines of every model per noise level, or per worst-sample ratio.")
      .finish();
}
