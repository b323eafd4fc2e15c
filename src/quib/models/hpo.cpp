// quib.models.hpo: hyper-parameter search over scikit-learn's grid and randomized searches
// (QbGridSearchCV, QbRandomizedSearchCV). The subclasses add metric names as scoring, a default
// scorer by estimator kind, one stored train/validation split when no cross-validation scheme is
// given, a ranked result table, the parameters at a rank and a score plot.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/config/other_configs.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kNotSupportedMetric = "Not supported metric";
const char *kRankOutOfRange = "Rank is out of range";
const char *kPlotTitle = "HPO Result";
// What scikit-learn's search says when no candidate could be fitted.
const char *kAllFitsFailed = "fits failed";
const char *kFewRows =
    "test_ratio {} leaves {} of the {} rows for validation and {} for training: each part needs at least 2 for a "
    "score.";

const char *kGridDoc = R"(Grid search with metric names as scoring and one stored validation split.

Parameters
----------
estimator : estimator
    The model searched; its fit must accept sample_weight.
param_grid : dict or list of dict
    The settings tried, as scikit-learn's GridSearchCV takes them.
scoring : str, list of str or None, default=None
    Names of quib.config.other_configs.METRICS (the first is the primary metric); None scores a
    regressor by "R2" and any other estimator by "AUC" on its probabilities or decision function.
    Any other value (a dict of scorers, a callable) is handed to scikit-learn unchanged.
n_jobs, refit, verbose, pre_dispatch, error_score, return_train_score :
    As scikit-learn's GridSearchCV takes them (refit defaults to False).
cv : int, splitter, iterable or None, default=None
    None: one shuffled split of the rows, test_ratio of them for validation, made at fit and kept
    for later fits on data of the same length.
test_ratio : float, default=0.2
random_state : int or None, default=0
    Seed of the validation split.
)";

const char *kRandomizedDoc = R"(Randomized search with metric names as scoring and one stored validation split.

Takes the arguments of QbGridSearchCV, with param_distributions (the distributions sampled, as
scikit-learn's RandomizedSearchCV takes them) in place of param_grid, and:

n_iter : int, default=10
    Number of settings drawn.
random_state : int or None, default=None
    Seed of the draws and of the validation split; None draws anew on every fit.
)";

const char *kStoredSplitDoc = "The one train/validation split a search made, with the number of rows it was made for.";

// ---------------------------------------------------------------- scoring

py::object default_scoring(py::object estimator) {
  py::dict scoring;
  py::object make_scorer = G("make_scorer");
  if (py::bool_(G("is_regressor")(estimator))) {
    scoring["R2"] = make_scorer(G("r2_score"));
    return scoring;
  }
  // AUC ranks scores: it is computed on the probabilities (or the decision function), never on
  // predicted labels, which would turn it into a balanced accuracy.
  py::object params = py::module_::import("inspect").attr("signature")(make_scorer).attr("parameters");
  scoring["AUC"] = params.contains("response_method")
                       ? make_scorer(G("roc_auc_score"),
                                     "response_method"_a = py::make_tuple("decision_function", "predict_proba"))
                       : make_scorer(G("roc_auc_score"), "needs_threshold"_a = true);
  return scoring;
}

py::object lookup_metric(py::handle name) {
  py::object metrics = G("METRICS");
  if (!metrics.contains(name)) quib::raise("QuibError", kNotSupportedMetric);
  return metrics[name];
}

const char *kNotEstimator = "estimator must be a model with fit and predict methods, not {!r}.";
const char *kNoMetric = "scoring must name at least one metric by its name, not {!r}.";
const char *kNoMetrics = "metrics must name one or two of the computed metrics, not {!r}.";

py::object convert_scoring(py::object scoring, py::object estimator) {
  // The default metrics are read from the estimator's kind: a number or a name in its place is
  // refused by name here rather than deep in scikit-learn's tags.
  if (!py::hasattr(estimator, "fit") || !py::hasattr(estimator, "predict")) {
    quib::raise("QuibError", py::str(kNotEstimator).format(estimator));
  }
  if (scoring.is_none()) return default_scoring(estimator);
  // A tuple reaches scikit-learn unchanged, as its own scorer names; nothing or no names is refused
  // here, by the argument's name.
  if ((py::isinstance<py::list>(scoring) || py::isinstance<py::tuple>(scoring)) && py::len(scoring) == 0) {
    quib::raise("QuibError", py::str(kNoMetric).format(scoring));
  }
  if (py::isinstance<py::tuple>(scoring)) {
    for (py::handle name : scoring) {
      if (!py::isinstance<py::str>(name)) quib::raise("QuibError", py::str(kNoMetric).format(scoring));
    }
  }
  if (py::isinstance<py::list>(scoring)) {
    py::dict out;
    for (py::handle name : scoring) {
      py::object scorer = lookup_metric(name);
      if (!out.contains(name)) out[name] = scorer;
    }
    return out;
  }
  if (py::isinstance<py::str>(scoring)) {
    py::dict out;
    out[scoring] = lookup_metric(scoring);
    return out;
  }
  return scoring;
}

// ---------------------------------------------------------------- constructors and fit

void grid_init(py::object self, py::object estimator, py::object param_grid, py::object scoring, py::object n_jobs,
               py::object refit, py::object cv, py::object test_ratio, py::object verbose, py::object pre_dispatch,
               py::object error_score, py::object return_train_score, py::object random_state) {
  py::object converted = convert_scoring(scoring, estimator);
  G("GridSearchCV").attr("__init__")(self, "estimator"_a = estimator, "param_grid"_a = param_grid,
                                     "scoring"_a = converted, "n_jobs"_a = n_jobs, "refit"_a = refit, "cv"_a = cv,
                                     "verbose"_a = verbose, "pre_dispatch"_a = pre_dispatch,
                                     "error_score"_a = error_score, "return_train_score"_a = return_train_score);
  self.attr("test_ratio") = test_ratio;
  self.attr("random_state") = random_state;
}

void randomized_init(py::object self, py::object estimator, py::object param_distributions, py::object n_iter,
                     py::object scoring, py::object n_jobs, py::object refit, py::object cv, py::object test_ratio,
                     py::object verbose, py::object pre_dispatch, py::object random_state, py::object error_score,
                     py::object return_train_score) {
  py::object converted = convert_scoring(scoring, estimator);
  G("RandomizedSearchCV")
      .attr("__init__")(self, "estimator"_a = estimator, "param_distributions"_a = param_distributions,
                        "n_iter"_a = n_iter, "scoring"_a = converted, "n_jobs"_a = n_jobs, "refit"_a = refit,
                        "cv"_a = cv, "verbose"_a = verbose, "pre_dispatch"_a = pre_dispatch,
                        "random_state"_a = random_state, "error_score"_a = error_score,
                        "return_train_score"_a = return_train_score);
  self.attr("test_ratio") = test_ratio;
}

const char *kCv =
    "cv must be None, a number of folds from 2 to the {} rows, a splitter or a list of (train, test) index pairs, "
    "not {!r}.";
const char *kNoCandidates = "{} holds no setting to try.";
const char *kBadCandidates = "{} is not a set of settings to try: {}";

// A scheme given as cv, held against the rows: a number of folds beyond them, or something that
// is no scheme at all, is refused by name before any fit.
void check_cv(py::object cv, long n) {
  namespace args = quib::args;
  auto refuse = [&]() { quib::raise("QuibError", py::str(kCv).format(n, cv)); };
  if (args::is_flag(cv)) refuse();
  if (args::integral(cv)) {
    if (!args::accepts(args::int_between(2, n), cv)) refuse();
    return;
  }
  if (py::hasattr(cv, "split")) return;
  if (py::isinstance<py::list>(cv) || py::isinstance<py::tuple>(cv)) {
    if (py::len(cv) == 0) refuse();
    for (py::handle pair : cv) {
      if (py::isinstance<py::str>(pair) || !py::hasattr(pair, "__len__") || py::len(pair) != 2) refuse();
    }
    return;
  }
  if (py::isinstance<py::str>(cv) || py::isinstance<py::dict>(cv) || !py::hasattr(cv, "__iter__")) refuse();
}

// The settings a search tries, as scikit-learn reads them, refused by the argument's name (its own
// words name a "parameter grid") and when there is none to try.
void check_candidates(const char *base, py::object self) {
  const bool grid = std::string(base) == "GridSearchCV";
  const char *name = grid ? "param_grid" : "param_distributions";
  py::object settings = self.attr(name);
  py::object count;
  try {
    if (grid) {
      count = py::int_(py::len(G("ParameterGrid")(settings)));
    } else {
      G("ParameterSampler")(settings, 1);
      count = py::int_(py::isinstance<py::list>(settings) ? py::len(settings) : 1);
    }
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    quib::raise("QuibError", py::str(kBadCandidates).format(name, py::str(e.value())));
  }
  if (count.cast<long>() == 0) quib::raise("QuibError", py::str(kNoCandidates).format(name));
}

// The single split is kept only for data of the length it was made for: positions drawn for
// other data would leave rows out or point past the end, so new data gets a new split.
void ensure_split(py::object self, py::object X) {
  quib::args::table_columns(X);
  py::object cv = self.attr("cv");
  long n = static_cast<long>(py::len(X));
  py::object stored = G("_StoredSplit");
  bool ours = py::isinstance(cv, stored);
  if (!cv.is_none() && !ours) check_cv(cv, n);
  if (!cv.is_none() && !(ours && cv.attr("n_rows").cast<long>() != n)) return;
  // Scored on one validation row, or on none, every candidate gets NaN: such ratios are refused.
  quib::args::check(quib::args::open_fraction(), self.attr("test_ratio"), "test_ratio", true);
  py::tuple parts = G("train_test_split")(G("np").attr("arange")(n), "test_size"_a = self.attr("test_ratio"),
                                          "random_state"_a = self.attr("random_state"));
  long train = long(py::len(parts[0])), validation = long(py::len(parts[1]));
  if (train < 2 || validation < 2) {
    py::str why = py::str(kFewRows).format(self.attr("test_ratio"), validation, n, train);
    quib::raise("QuibError", why.cast<std::string>());
  }
  py::list pairs;
  pairs.append(py::make_tuple(parts[0], parts[1]));
  py::object split = stored(pairs);
  split.attr("n_rows") = n;
  self.attr("cv") = split;
}

py::object search_fit(const char *base, py::object self, py::object X, py::object y, py::object sample_weight) {
  check_candidates(base, self);
  ensure_split(self, X);
  py::object flat = y.is_none() ? y : py::object(G("np").attr("ravel")(y));
  // A target that cannot be scored (text for a regressor, one class or more than two for a
  // classifier, whose scorers are binary), or a weight that is not one, would come back as NaN
  // scores for every candidate or a list of failed fits: refused in words first.
  G("target")(flat, py::bool_(G("is_classifier")(self.attr("estimator"))));
  G("weights")(sample_weight, py::len(X));
  try {
    G(base).attr("fit")(self, "X"_a = X, "y"_a = flat, "sample_weight"_a = sample_weight);
  } catch (py::error_already_set &e) {
    // Every fit failed: a table of text, bytes or dates is the usual cause, and is named by its
    // column rather than left to the list of failures. An estimator that encodes such columns
    // itself is searched as it is, and any other failure is passed on unchanged.
    if (e.matches(PyExc_ValueError) && py::str(e.value()).attr("__contains__")(kAllFitsFailed).cast<bool>()) {
      G("numeric_table")(X);
    }
    throw;
  }
  return self;
}

py::object grid_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return search_fit("GridSearchCV", self, X, y, sample_weight);
}

py::object randomized_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return search_fit("RandomizedSearchCV", self, X, y, sample_weight);
}

// ---------------------------------------------------------------- results

py::list metric_names(py::object self) { return py::list(self.attr("scoring")); }

py::object get_result(py::object self) {
  py::object scoring = self.attr("scoring");
  py::list metrics = metric_names(self);
  std::string primary = py::str(metrics[0]);
  std::string rank_key = "rank_test_" + primary;
  py::list keys, names;
  keys.append(rank_key);
  names.append("Rank(by " + primary + ")");
  for (py::handle metric : metrics) {
    keys.append("mean_test_" + py::str(metric).cast<std::string>());
    names.append(metric);
  }
  keys.append("mean_fit_time");
  names.append("time");
  py::object table = G("pd").attr("DataFrame")(self.attr("cv_results_")).attr("set_index")("params");
  table = table[keys].attr("sort_values")(rank_key, "kind"_a = "stable");
  table.attr("columns") = names;
  for (py::handle metric : metrics) {
    if (py::int_(scoring[metric].attr("_sign")).cast<long>() == -1) {
      py::object negated = py::object(table[metric]) * py::int_(-1);
      quib::set_item(table, metric, negated);
    }
  }
  return table;
}

py::object data(py::object self) { return get_result(self); }

py::object get_params_ranks(py::object self, py::object rank) {
  // A rank is one number: a list would be compared item by item with the ranks, and True equals 1.
  if (!py::isinstance(rank, py::module_::import("numbers").attr("Number")) || quib::args::is_flag(rank)) {
    quib::raise("QuibError", kRankOutOfRange);
  }
  py::object table = self.attr("data");
  py::object matches = table[table.attr("columns")[py::int_(0)]].attr("__eq__")(rank);
  if (!py::bool_(matches.attr("any")())) quib::raise("QuibError", kRankOutOfRange);
  return table.attr("index")[matches.attr("to_numpy")()][py::int_(0)];
}

py::object plot(py::object self, py::object param, py::object metrics, py::object figsize) {
  namespace args = quib::args;
  py::object plt = G("plt");
  py::object sns = G("sns");
  py::object results = self.attr("cv_results_");
  // The searched parameters and the computed metrics, each refused by name when not among them.
  py::list searched;
  for (py::handle key : results) {
    std::string text = py::str(key);
    if (text.rfind("param_", 0) == 0) searched.append(py::str(text.substr(6)));
  }
  args::check(args::one_of(searched), param, "param", true);
  args::check(args::names(metric_names(self)), metrics, "metrics");
  args::check(args::size(), figsize, "figsize");
  if (metrics.is_none()) metrics = metric_names(self)[py::slice(0, 2, 1)];
  if (py::len(metrics) == 0) quib::raise("QuibError", py::str(kNoMetrics).format(metrics));
  std::string param_name = py::str(param);
  py::list scores, names, values;
  for (py::handle metric : metrics) {
    py::object column = results[py::str("mean_test_" + py::str(metric).cast<std::string>())];
    py::object params = results[py::str("param_" + param_name)];
    py::object raw = py::hasattr(params, "data") ? py::object(params.attr("data")) : params;
    for (py::handle s : column) scores.append(s);
    for (py::handle v : raw) {
      values.append(v);
      names.append(metric);
    }
  }
  py::dict columns;
  columns[param] = values;
  columns["Metrics"] = names;
  columns["Scores"] = scores;
  py::object table = G("pd").attr("DataFrame")(columns);
  py::list chosen(metrics);
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  auto draw = [&](py::handle metric, const char *color, py::object ax) {
    py::object rows = table[table["Metrics"].attr("__eq__")(metric)];
    py::object drawn = sns.attr("lineplot")("x"_a = param, "y"_a = "Scores", "data"_a = rows, "color"_a = color,
                                            "ax"_a = ax);
    drawn.attr("set_ylabel")(metric, "fontsize"_a = 12);
    return drawn;
  };
  py::object ax = draw(chosen[0], "g", fig.attr("gca")());
  if (chosen.size() == 2) {
    draw(chosen[1], "b", ax.attr("twinx")());
    py::object line = G("Line2D");
    py::list handles;
    handles.append(line(py::list(), py::list(), "marker"_a = "_", "color"_a = "g", "label"_a = chosen[0]));
    handles.append(line(py::list(), py::list(), "marker"_a = "_", "color"_a = "b", "label"_a = chosen[1]));
    ax.attr("legend")("handles"_a = handles);
  }
  plt.attr("title")(kPlotTitle, "fontsize"_a = 15);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

// The result operations, the same on both classes.
quib::ClassBuilder &with_results(quib::ClassBuilder &builder) {
  return builder
      .def("get_result", &get_result,
           "The candidates ranked by the primary metric: its rank, every metric's validation score\n"
           "(errors with their own sign) and the mean fit time, indexed by the parameters.")
      .def_property_readonly("data", &data)
      .def("get_params_ranks", &get_params_ranks, py::arg("rank"), "The parameters of the candidate at a rank.")
      .def("plot", &plot, py::arg("param"), py::arg("metrics") = py::none(),
           py::arg("figsize") = py::make_tuple(8, 6),
           "Validation scores of one or two metrics against one searched parameter.");
}

}  // namespace

PYBIND11_MODULE(hpo, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "matplotlib.lines", "Line2D");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, "sklearn.metrics", "make_scorer");
  quib::import_from(m, "sklearn.metrics", "r2_score");
  quib::import_from(m, "sklearn.metrics", "roc_auc_score");
  quib::import_from(m, "sklearn.model_selection", "GridSearchCV");
  quib::import_from(m, "sklearn.model_selection", "RandomizedSearchCV");
  quib::import_from(m, "sklearn.model_selection", "train_test_split");
  quib::import_from(m, "sklearn.model_selection", "ParameterGrid");
  quib::import_from(m, "sklearn.model_selection", "ParameterSampler");
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::checks::numeric_table);
  quib::import_from(m, quib::link::checks::target);
  quib::import_from(m, quib::link::checks::weights);
  quib::import_from(m, quib::link::config::other_configs::METRICS);

  quib::ClassBuilder(m, "_StoredSplit", py::make_tuple(quib::builtins("list")), kStoredSplitDoc).finish();

  py::object none = py::none();
  py::object nan = m.attr("np").attr("nan");
  quib::ClassBuilder grid(m, "QbGridSearchCV", py::make_tuple(m.attr("GridSearchCV")), kGridDoc);
  grid.def_init(&grid_init, py::arg("estimator"), py::arg("param_grid"), py::arg("scoring") = none,
                py::arg("n_jobs") = none, py::arg("refit") = false, py::arg("cv") = none, py::arg("test_ratio") = 0.2,
                py::arg("verbose") = 0, py::arg("pre_dispatch") = "2*n_jobs", py::arg_v("error_score", nan, "numpy.nan"),
                py::arg("return_train_score") = false, py::arg("random_state") = 0)
      .def("fit", &grid_fit, py::arg("X"), py::arg("y") = none, py::arg("sample_weight") = none,
           "Run the search (on one stored split when cv is None); returns the search.");
  with_results(grid).finish();

  quib::ClassBuilder randomized(m, "QbRandomizedSearchCV", py::make_tuple(m.attr("RandomizedSearchCV")),
                                kRandomizedDoc);
  randomized
      .def_init(&randomized_init, py::arg("estimator"), py::arg("param_distributions"), py::arg("n_iter") = 10,
                py::arg("scoring") = none, py::arg("n_jobs") = none, py::arg("refit") = false, py::arg("cv") = none,
                py::arg("test_ratio") = 0.2, py::arg("verbose") = 0, py::arg("pre_dispatch") = "2*n_jobs",
                py::arg("random_state") = none, py::arg_v("error_score", nan, "numpy.nan"), py::arg("return_train_score") = false)
      .def("fit", &randomized_fit, py::arg("X"), py::arg("y") = none, py::arg("sample_weight") = none,
           "Run the search (on one stored split when cv is None); returns the search.");
  with_results(randomized).finish();
}
