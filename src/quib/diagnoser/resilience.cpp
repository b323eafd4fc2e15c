// quib.diagnoser.resilience: the model's score on its worst test rows (Resilience) and the same
// test over several models (ResilienceComp). The worst rows are the largest fraction by error
// (worst-sample), by distance from the training data (outer-sample), by the judgement of a
// boosted classifier (hard-sample), or the test rows of the worst k-means cluster (worst-cluster).
// Residuals and worst-row selections run in the resilience kernels, through resilience_py.hpp;
// the ratios are checked by quib::args; the comparison fits its models with the comparator kit.
#include <quib/args.hpp>
#include <quib/kit/comparator.hpp>
#include <quib/distances.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/modelcalls.hpp>
#include <quib/metrics.hpp>
#include <quib/plots.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/resilience_py.hpp>
#include <quib/utils.hpp>

#include <limits>
#include <string>
#include <utility>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;
using quib::str_eq;

// Becomes the class docstring when the module body hands it to ClassBuilder, so the defaults it
// quotes have to agree with those given to def_init there.
const char *kResilienceDoc = R"(Resilience Test

Scores a fitted model on its worst test rows, for a list of worst-sample ratios or of cluster
counts, against the remaining and all test rows, and measures how the worst rows differ.

Parameters
----------
estimator : object or None
    The fitted model; None when the predictions are given to ``fit``.
task_type : {"regression", "classification"} or None, default=None
    The model's task; None lets ``fit`` settle it.
immu_feature : str or None, default=None
    A feature whose distribution the worst rows keep: they are taken within each of its values
    or within ``bins`` equal-count slices of it.
method : str, default="worst-sample"
    How the worst rows are chosen:

    - "worst-sample": the test rows with the largest absolute residual;
    - "outer-sample": the test rows farthest (Mahalanobis distance on standardised features)
      from the training rows;
    - "hard-sample": the test rows that a boosted classifier, trained to recognise the 30 %
      of test rows with the largest residual of a boosted regressor, finds hardest;
    - "worst-cluster": for k = 1 ... 10 clusters of the training rows (k-means), the test rows
      of the cluster with the largest mean absolute residual.
alpha_list : sequence of float, default=(0.1, 0.2, ..., 0.9)
    The worst-sample ratios; 1.0 is always added.
bins : int, default=10
    Number of equal-count slices of the immutable feature.
metric : str, dict or None, default=None
    The score (see ``get_scoring_metric``).
random_state : int, default=0
    Kept by the base class; the models fitted here always use the seed 0.
)";

// Docstring of the comparison class; its settings carry the same names and defaults as those of
// Resilience, because comp_fit hands them on by name.
const char *kResilienceCompDoc = R"(Resilience comparison of several models

Parameters
----------
estimators : dict, default=None
    Models dictionary to diagnose: model name to fitted estimator.
immu_feature : str or None, default=None
    The immutable feature, as in ``Resilience``.
method : str, default="worst-sample"
    "worst-sample", "hard-sample", "outer-sample" or "worst-cluster", as in ``Resilience``.
alpha_list : sequence of float, default=(0.1, 0.2, ..., 0.9)
    The worst-sample ratios.
bins : int, default=10
    Number of equal-count slices of the immutable feature.
metric : str, dict or None, default=None
    The score.
random_state : int, default=0
    Handed to every ``Resilience``.
)";

// Settings and data fit refuses.
const char *kBadMethod = "Not Supported method";
// Raised by fit once the base class has stored the data and before the model is asked for a
// prediction.
const char *kNoTestRows = "There are no test rows to diagnose.";
const char *kNoProbabilities = "There are no predicted probabilities: give fit prediction_proba for this task.";
// Fields: the method.
const char *kLearnsFromTraining = "The {} method learns from the training rows: give fit train_idx and test_idx.";
// Fields: the largest cluster count and the number of training rows.
const char *kTooFewForClusters =
    "The worst-cluster method fits up to {} clusters on the training rows, but there are {} training rows.";
// Fields: the ratio, and the number of test rows or the immutable feature.
// Fields: the method and the feature's name.
const char *kNotMeasurable =
    "The {} method measures distances between rows, which feature {!r} cannot give: it holds missing or infinite "
    "values. Fill them, or choose the worst-sample or hard-sample method.";
// Used when a view asks for such a ratio, not during fit: fit records the empty selection with NaN
// scores and carries on with the larger ratios.
const char *kRatioSelectsNothing = "The ratio {} selects no test row: {} test rows are too few for it.";
// The counterpart for a diagnoser with an immutable feature, where the rows are taken per stratum
// and the total number of test rows does not explain the empty selection.
const char *kStrataTooSmall =
    "The ratio {} selects no test row: every stratum of the immutable feature \"{}\" is too small for it.";
// Fields: the error's type name and its message.
const char *kHardSampleFailed = "The hard-sample model could not be fitted: {}: {}";
// Views.
const char *kUnsupportedMethod = "Unsupported value of method.";
const char *kUnsupportedCompareTo = quib::messages::UNSUPPORTED_COMPARE_TO;
// Raised by param_position when the requested ratio or cluster count is not close to any entry of
// param_list.
const char *kNoSuchValue = "This value does not exist.";
// Raised by split_rows, before either block of rows is cut, when the list of worst positions is
// empty.
const char *kNothingToCompare = "No test row is among the worst samples for this value: there is nothing to compare.";
// Raised by get_distance alone: at ratio 1.0 compared with "remaining", the comparison block has
// no rows and a distance from it has no meaning.
const char *kNothingRemains =
    "The worst samples are every test row for this value: no remaining row is left to measure their distance from.";

// Stands for a score that does not exist, such as that of the remaining rows at ratio 1.0. Storing
// it instead of skipping the entry keeps the score lists as long as param_list.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves both as the largest cluster count tried and as the fewest training rows accepted, since
// k-means cannot form more clusters than it has rows to fit.
const int kMaxClusters = 10;
// The share of test rows with the largest boosted-regressor residual that the hard-sample
// classifier learns to recognise.
const double kHardShare = 0.3;

// True for the methods whose param_list holds ratios. A false answer covers both worst-cluster and
// an unknown name, so callers that need to tell these apart test for worst-cluster separately.
bool ratio_method(py::handle method) {
  return str_eq(method, "worst-sample") || str_eq(method, "hard-sample") || str_eq(method, "outer-sample");
}

// An index of None means every row, and then the array itself comes back rather than a copy, so
// callers must not write into the result.
py::object rows_of(py::handle array, py::handle idx) {
  if (idx.is_none()) return py::reinterpret_borrow<py::object>(array);
  return array[idx];
}

// The rows of x that the stored positions refer to.
py::object test_rows(py::object self) { return rows_of(self.attr("x"), self.attr("test_idx")); }

// Title and x label of the performance curve; refuses an unknown method before anything else.
std::pair<py::object, py::object> perf_labels(py::handle method, py::handle immu_feature) {
  if (ratio_method(method)) {
    // Only the ratio methods mention the immutable feature, because only they select their rows
    // within its strata.
    py::object title = immu_feature.is_none()
                           ? py::object(py::str("Resilience Test"))
                           : py::object(py::str("Resilience Test s.t. Immutable \"{}\"").attr("format")(immu_feature));
    return {title, py::str("Worst Sample Ratio")};
  }
  // An immutable feature is left out of this title: cluster_search never reads it.
  if (str_eq(method, "worst-cluster")) return {py::str("Resilience Test"), py::str("# Clusters")};
  quib::raise("QuibError", kUnsupportedMethod);
}

// ---------------------------------------------------------------- Resilience: set-up

void resilience_init(py::object self, py::object estimator, py::object task_type, py::object immu_feature,
                     py::object method, py::object alpha_list, py::object bins, py::object metric,
                     py::object random_state) {
  // The base initialiser is called through the class with self passed explicitly, and it comes
  // first so that the settings below are written onto an already initialised object.
  G(link::diagnoser::base::BaseDiagnoser).attr("__init__")(self, estimator, task_type, random_state);
  self.attr("bins") = bins;
  self.attr("method") = method;
  self.attr("feature_name") = immu_feature;
  self.attr("alpha_list") = alpha_list;
  self.attr("metric") = metric;
  py::object m = self.attr("method");
  // Binds the worstness function for the chosen method once, so that ratio_search can call it
  // without knowing which one it is. The functions are static methods, hence no self among their
  // arguments. For worst-cluster the attribute is not set, as cluster_search ranks clusters by
  // their residuals instead.
  if (str_eq(m, "worst-sample")) {
    self.attr("get_worst_samples_func") = self.attr("get_worstness_worst_samples");
  } else if (str_eq(m, "outer-sample")) {
    self.attr("get_worst_samples_func") = self.attr("get_worstness_outer_samples");
  } else if (str_eq(m, "hard-sample")) {
    self.attr("get_worst_samples_func") = self.attr("get_worstness_hard_samples");
  } else if (!str_eq(m, "worst-cluster")) {
    // An unknown method is refused at construction, which is why the branches in fit need no final
    // else.
    quib::raise("QuibError", kBadMethod);
  }
  // Three entries of the metric's description are kept: the name shown in labels, the function
  // that computes the score, and whether that function reads probabilities instead of predicted
  // values.
  py::tuple cfg = py::tuple(G(link::metrics::get_scoring_metric)(self.attr("metric"), "average"_a = true));
  self.attr("score_name") = cfg[0];
  self.attr("scoring_func") = cfg[2];
  self.attr("needs_proba") = cfg[3];
  // Creates the result attributes before any fit, so that reading one gives None rather than an
  // attribute error. fit replaces them.
  for (const char *field : {"worst_sample_ind_list", "worst_sample_score_list", "remaining_sample_score_list",
                            "full_sample_score", "param_list"}) {
    self.attr(field) = py::none();
  }
}

// Turns one ratio and the worstness values into positions. Worstness has one entry per test row,
// so the positions count from the first test row and not from the first row of x; everything that
// uses them must index arrays already cut down to the test rows.
py::object resilience_get_samples_index(py::object self, py::object alpha, py::object worstness,
                                        py::object feature_name) {
  const double ratio = quib::args::worst_ratio(alpha, "alpha");
  if (feature_name.is_none()) return quib::resilience::worst_rows(worstness, ratio);
  // The name is looked up among the model's features to get the column number; a name that is not
  // there makes the lookup fail.
  py::object col = self.attr("feature_names").attr("index")(feature_name);
  py::object values = quib::column(test_rows(self), col);
  // The only place where bins affects a selection: it is passed with the feature's test values,
  // which line up row by row with worstness.
  return quib::resilience::worst_rows_in_strata(values, worstness, ratio, quib::args::bins(self.attr("bins")));
}

// Reads only the true and predicted values; the other parameters are there so that all worstness
// functions can be called with the same arguments. For a classifier the prediction is the
// probability of the last class, so a row with y = 1 and a probability of 0.3 has a residual of
// 0.7.
py::object worstness_worst_samples(py::object, py::object, py::object, py::object test_y, py::object test_pred,
                                   py::object, py::object) {
  return quib::resilience::abs_residual(test_y, test_pred);
}

// Squared Mahalanobis distance from the training centre, on standardised features, through the
// principal components of the training rows.
py::object worstness_outer_samples(py::object train_x, py::object, py::object test_x, py::object, py::object,
                                   py::object, py::object) {
  py::object np = G("np");
  py::object scaler = G("StandardScaler")();
  // The scaler sees the training rows only. Were the test rows included, a shifted test set would
  // pull the centre and the scale towards itself and its distances would shrink.
  scaler.attr("fit")(train_x);
  py::object train_std = scaler.attr("transform")(train_x);
  py::object test_std = scaler.attr("transform")(test_x);
  // With no number of components given, PCA keeps as many as the data allow. The projection then
  // only rotates the standardised space, and the training rows are uncorrelated along the new
  // axes, which is what lets the distance be a plain sum over components.
  py::object pca = G("PCA")("random_state"_a = 0);
  pca.attr("fit")(train_std);
  py::object projected = pca.attr("transform")(test_std);
  // A direction in which the training rows do not vary (a constant or a collinear feature)
  // has no scale to measure by; it is left out, as the pseudo-inverse of the covariance does,
  // rather than turning every distance into inf or NaN. The cut is the rank tolerance of
  // np.linalg.matrix_rank.
  py::object singular = pca.attr("singular_values_");
  py::tuple shape = train_std.attr("shape");
  double rows = shape[0].cast<double>(), cols = shape[1].cast<double>();
  // For example, 1000 training rows, 5 features and a largest singular value of 40 give 40 * 1000
  // * 2.2e-16, about 9e-12. The initial value of 0 lets max accept an empty array of singular
  // values.
  py::object tolerance = np.attr("max")(singular, "initial"_a = 0.0) * py::float_(std::max(rows, cols)) *
                         np.attr("finfo")("float64").attr("eps");
  // One flag per component. The same mask has to cut both the projected columns and the variances,
  // or coordinates would be divided by the variance of another direction.
  py::object keep = singular.attr("__gt__")(tolerance);
  py::object kept = projected[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)];
  // Each squared coordinate is measured in units of the training variance along its component: a
  // coordinate of 3 where the variance is 4 adds 9 / 4 = 2.25.
  py::object terms = kept * kept / pca.attr("explained_variance_")[keep];
  // The square root is not taken because only the order of the rows matters, and squaring does not
  // change the order of distances. If no component was kept, every row gets 0.
  return np.attr("sum")(terms, "axis"_a = 1);
}

// Probability, by a boosted classifier, that a test row is among the 30 % with the largest
// residual of a boosted regressor trained on the training rows.
py::object worstness_hard_samples(py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                                  py::object, py::object train_sample_weight, py::object test_sample_weight) {
  py::object np = G("np");
  // A fresh regressor takes the place of the diagnosed model here, so the ranking does not depend
  // on that model's predictions. It is a regressor for classification tasks too and reads the
  // class labels as numbers.
  py::object regressor = G("XGBRegressor")("n_estimators"_a = 100, "max_depth"_a = 8, "random_state"_a = 0);
  regressor.attr("fit")(train_x, train_y, "sample_weight"_a = train_sample_weight);
  py::object residual = quib::resilience::abs_residual(test_y, regressor.attr("predict")(test_x));
  // Positions of the test rows with the largest residuals, in the same numbering as labels below.
  // With 200 test rows the share of 0.3 marks about 60 of them.
  py::object hardest = quib::resilience::worst_rows(residual, kHardShare);
  // Starts with every test row as 0 and then marks the hardest ones as 1, giving the classifier a
  // two-class target aligned with test_x.
  py::object labels = np.attr("zeros")(py::len(np.attr("asarray")(test_y)), "dtype"_a = "int64");
  labels[hardest] = 1;
  // Only the classifier is covered: an error raised while fitting the regressor above reaches the
  // caller under its own type.
  try {
    py::object classifier = G("XGBClassifier")("n_estimators"_a = 100, "max_depth"_a = 8, "random_state"_a = 0);
    classifier.attr("fit")(test_x, labels, "sample_weight"_a = test_sample_weight);
    // Column 1 belongs to label 1, the hard rows. The classifier is asked about the very rows it
    // was fitted on, so the result ranks these rows and is not an estimate for new ones.
    return quib::column(classifier.attr("predict_proba")(test_x), 1);
  } catch (py::error_already_set &e) {
    // Only ordinary errors are translated. KeyboardInterrupt and SystemExit do not derive from
    // Exception, so they pass through and can still stop the program.
    if (!e.matches(PyExc_Exception)) throw;
    py::object why = e.value();
    std::string message =
        py::str(kHardSampleFailed).format(py::type::handle_of(why).attr("__name__"), why).cast<std::string>();
    // Sets the new Python error with the original one as its cause, so the traceback shows both.
    // This does not leave the function by itself; the throw that follows carries the pending error
    // out to Python.
    py::raise_from(e, G(link::exceptions::QuibError).ptr(), message.c_str());
    throw py::error_already_set();
  }
}

// ---------------------------------------------------------------- Resilience: fitting

// Predictions of the test rows (`rows`): the probability of the last class, or the predicted values.
py::object test_prediction(py::object self, py::object rows, bool probability) {
  py::object estimator = self.attr("estimator");
  py::object np = G("np");
  // Without a model, the predictions given to fit are used. They are stored for all rows of x, so
  // the test rows are picked out with test_idx and the rows argument is not read.
  if (estimator.is_none()) {
    py::object stored = self.attr(probability ? "pred_proba" : "pred");
    if (stored.is_none()) {
      quib::raise("QuibError", kNoProbabilities);
    }
    return rows_of(stored, self.attr("test_idx"));
  }
  py::object respond = G("model_method")(estimator, probability ? "predict_proba" : "predict");
  // The last column is the probability of the last class: a row of [0.2, 0.8] gives 0.8. A model
  // with two classes thus yields the probability of the second.
  if (probability) return quib::column(np.attr("asarray")(respond(rows)), -1);
  return np.attr("asarray")(respond(rows));
}

// The test rows as the metric needs them. Entry i of each array belongs to the same test row, and
// weight is None when no weights were given. pred may differ from the prediction used for ranking,
// which is passed beside this struct.
struct TestData {
  py::object y, pred, weight;
};

// Scores the worst rows and, when asked, the rows that remain, and records them.
void record_scores(py::object self, const TestData &test, py::object sample_ind, bool with_remaining) {
  py::object np = G("np");
  py::object score_func = self.attr("scoring_func");
  // Missing weights stay None and reach the scoring function as such; given weights are cut with
  // the same positions as y and pred so that each row keeps its own.
  py::object weight = test.weight.is_none() ? py::object(py::none()) : py::object(test.weight[sample_ind]);
  py::object score = score_func(test.y[sample_ind], test.pred[sample_ind], "sample_weight"_a = weight);
  // Remains NaN when the caller expects no remaining rows or when none turn out to be left.
  py::object remain_score = py::float_(kNaN);
  if (with_remaining) {
    // np.delete returns a new array without the listed positions, so the test data stay whole for
    // the next ratio or cluster count.
    py::object rest_y = np.attr("delete")(test.y, sample_ind);
    // No row remains when the worst rows are all of them (a worst cluster holding every test
    // row): that score is undefined, as for the ratio 1.0.
    if (py::len(rest_y) > 0) {
      py::object rest_weight = test.weight.is_none() ? py::object(py::none())
                                                     : py::object(np.attr("delete")(test.weight, sample_ind));
      remain_score = score_func(rest_y, np.attr("delete")(test.pred, sample_ind), "sample_weight"_a = rest_weight);
    }
  }
  // The three lists grow by one entry together. Position i in each belongs to param_list[i], and
  // the views rely on this when they look up a ratio or cluster count.
  self.attr("worst_sample_score_list").attr("append")(score);
  self.attr("remaining_sample_score_list").attr("append")(remain_score);
  self.attr("worst_sample_ind_list").attr("append")(sample_ind);
}

// Ranks the test rows once and then cuts that ranking at each ratio, so the models behind
// outer-sample and hard-sample are fitted a single time however many ratios there are.
void ratio_search(py::object self, py::object train_x, py::object train_y, py::object test_x, const TestData &test,
                  py::object test_pred, py::object train_weight) {
  py::list param_list = quib::args::worst_ratios(self.attr("alpha_list"), "alpha_list");
  // The checked ratios are stored apart from alpha_list, and the views search this list; a ratio
  // can therefore be found here even if the caller did not list it, as with 1.0.
  self.attr("param_list") = param_list;
  py::object method = self.attr("method");
  // The worst-sample method needs only y and the predictions. The other two fit something on the
  // training rows and cannot run without them.
  if (!str_eq(method, "worst-sample") && train_x.is_none()) {
    quib::raise(G(link::exceptions::QuibError), py::str(kLearnsFromTraining).format(method));
  }
  // The arguments go by position and must follow the signature shared by the worstness functions.
  // test_pred is the prediction used for ranking, which need not be the one held in test.
  py::object worstness = self.attr("get_worst_samples_func")(train_x, train_y, test_x, test.y, test_pred,
                                                               train_weight, test.weight);
  py::object feature_name = self.attr("feature_name");
  py::float_ one(1.0);
  for (py::handle alpha : param_list) {
    // Called through the Python attribute rather than the C++ function, so a subclass that
    // overrides the method is respected.
    py::object sample_ind = self.attr("_get_samples_index")(alpha, worstness, feature_name);
    // A ratio too small for the test rows (or for every stratum) selects nothing: it has no score
    // and its views say so, while the larger ratios are measured as usual.
    if (py::len(sample_ind) == 0) {
      // An entry is added to all three lists even here; skipping one would shift every later ratio
      // against param_list.
      self.attr("worst_sample_score_list").attr("append")(py::float_(kNaN));
      self.attr("remaining_sample_score_list").attr("append")(py::float_(kNaN));
      self.attr("worst_sample_ind_list").attr("append")(py::list());
      continue;
    }
    // The remaining rows are scored for ratios below 1.0 only. At 1.0 the selection is meant to be
    // every test row, and the remaining score is left at NaN.
    record_scores(self, test, sample_ind, py::reinterpret_borrow<py::object>(alpha) < one);
  }
}

// Refuses a ratio whose worst rows are none, naming the ratio and why it selects nothing.
void check_ratio_selects(py::object self, py::object position) {
  // Recognises a ratio without rows by the empty list that ratio_search stored at its position.
  if (py::len(self.attr("worst_sample_ind_list")[position]) != 0) return;
  py::object ratio = self.attr("param_list")[position];
  py::object feature_name = self.attr("feature_name");
  // Which reason applies depends on how the rows were chosen: from the whole test set, or
  // separately within each stratum.
  py::str message = feature_name.is_none() ? py::str(kRatioSelectsNothing).format(ratio, py::len(test_rows(self)))
                                           : py::str(kStrataTooSmall).format(ratio, feature_name);
  quib::raise(G(link::exceptions::QuibError), message);
}

// Repeats the same steps for each cluster count: group the training rows, assign the test rows to
// the groups, and score the group with the largest mean residual. The immutable feature plays no
// part.
void cluster_search(py::object self, py::object train_x, py::object test_x, const TestData &test,
                    py::object test_pred, py::object train_weight) {
  py::object np = G("np");
  // arange stops before its end and gives 1 to 9; the next line appends 10, so the list runs from
  // 1 to 10. tolist turns the numbers into plain Python integers.
  py::list param_list = np.attr("arange")(1, kMaxClusters, 1).attr("tolist")();
  param_list.append(kMaxClusters);
  self.attr("param_list") = param_list;
  // Absent training rows count as zero, so the check below refuses them with the same message as a
  // training set that is too small.
  long train_rows = train_x.is_none() ? 0 : static_cast<long>(py::len(train_x));
  if (train_rows < kMaxClusters) {
    quib::raise(G(link::exceptions::QuibError), py::str(kTooFewForClusters).format(kMaxClusters, train_rows));
  }
  // Uses the ranking prediction, so for a classifier the residual comes from the probability even
  // when the metric reads predicted classes.
  py::object residual = quib::resilience::abs_residual(test.y, test_pred);
  for (py::handle n_clusters : param_list) {
    // The clusters are built afresh for each count, and the fixed seed makes a repeated fit on the
    // same data give the same groups.
    py::object cluster = G("KMeans")("n_clusters"_a = n_clusters, "n_init"_a = 10, "random_state"_a = 0);
    cluster.attr("fit")(train_x, "sample_weight"_a = train_weight);
    // The clusters come from the training rows alone; each test row joins the one with the nearest
    // centre.
    py::object labels = cluster.attr("predict")(test_x);
    long k = n_clusters.cast<long>();
    py::list group_residual;
    for (long fold = 0; fold < k; ++fold) {
      py::object members = residual[labels.attr("__eq__")(fold)];
      // A cluster may receive no test row at all. Its mean is then recorded as NaN, and the
      // position in the list still equals the cluster's label.
      group_residual.append(py::len(members) ? py::object(members.attr("mean")()) : py::object(py::float_(kNaN)));
    }
    // Skips the NaN of empty clusters, where argmax would pick it. Means of 0.2, NaN and 0.5 give
    // label 2. Because fit refuses an empty test set, at least one cluster has members.
    py::object worst = np.attr("nanargmax")(group_residual);
    py::object sample_ind = py::tuple(np.attr("where")(labels.attr("__eq__")(worst)))[0];
    // A single cluster contains every test row, so nothing remains to be scored for k = 1. For
    // larger k, record_scores still handles the case where one cluster took all the test rows.
    record_scores(self, test, sample_ind, k > 1);
  }
}

// The distance methods (principal components, k-means) measure every row on every feature: a
// missing or infinite value is refused by its feature's name, before the library refuses it
// without one.
void refuse_unmeasurable(py::object self, py::object method, std::initializer_list<py::object> tables) {
  py::object np = G("np");
  py::list names(self.attr("feature_names"));
  // The tables are checked in the given order and the first problem ends the check, so a bad
  // training column is named before a bad test column.
  for (const py::object &table : tables) {
    // Absent training rows are passed over here; the search that follows reports them with its own
    // message.
    if (table.is_none() || py::len(table) == 0) continue;
    // Reduces over the rows to one flag per column, true when every value in that column is
    // finite.
    py::object finite = np.attr("isfinite")(np.attr("asarray")(table, "dtype"_a = "float")).attr("all")("axis"_a = 0);
    py::object bad = np.attr("flatnonzero")(np.attr("logical_not")(finite));
    if (py::len(bad) == 0) continue;
    const auto j = bad[py::int_(0)].cast<std::size_t>();
    // Falls back to the column number when the table has more columns than there are feature
    // names.
    py::object name = j < names.size() ? py::object(names[j]) : py::object(py::int_(j));
    quib::raise(G(link::exceptions::QuibError), py::str(kNotMeasurable).format(method, name));
  }
}

// Lets the base class store the data, splits them into training and test rows, scores the whole
// test set and then runs the search for the chosen method. The results are left in attributes for
// the views to read; the method itself returns None.
py::object resilience_fit(py::object self, py::object x, py::object y, py::object prediction,
                          py::object prediction_proba, py::object train_idx, py::object test_idx,
                          py::object sample_weight, py::object feature_names, py::object feature_types,
                          py::object target_name, py::object predict_name) {
  // The strata of an immutable feature are counted by bins: refused before anything changes.
  if (!self.attr("feature_name").is_none()) quib::args::bins(self.attr("bins"));
  G(link::diagnoser::base::BaseDiagnoser)
      .attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight, feature_names,
                   feature_types, target_name, predict_name);
  // New lists on every fit, because the searches only append. Entries left from an earlier fit
  // would no longer line up with param_list.
  self.attr("worst_sample_ind_list") = py::list();
  self.attr("worst_sample_score_list") = py::list();
  self.attr("remaining_sample_score_list") = py::list();
  // From here on the values stored by the base class are used instead of the arguments, so this
  // method sees the same data as the views that later read self.
  x = self.attr("x");
  y = self.attr("y");
  train_idx = self.attr("train_idx");
  test_idx = self.attr("test_idx");
  py::object weight = self.attr("sample_weight");
  if (py::len(rows_of(y, test_idx)) == 0) quib::raise("QuibError", kNoTestRows);

  py::object test_x = rows_of(x, test_idx);
  // The rows are ranked by the probability for a classifier and scored by whatever the metric
  // needs; when both are the same kind of prediction, the model predicts the test rows once.
  const bool rank_by_proba = str_eq(self.attr("task_type"), "classification");
  // The two kinds differ, for instance, for a classifier whose metric reads predicted classes: its
  // rows are ranked by probability and scored on the classes, which takes two predictions. For a
  // regressor with a metric on predicted values, one prediction serves both.
  const bool score_by_proba = py::bool_(self.attr("needs_proba"));
  py::object test_pred = test_prediction(self, test_x, rank_by_proba);
  TestData test{rows_of(y, test_idx),
                score_by_proba == rank_by_proba ? test_pred : test_prediction(self, test_x, score_by_proba),
                weight.is_none() ? py::object(py::none()) : rows_of(weight, test_idx)};
  // Without test_idx every row is a test row and there are no training rows.
  py::object train_x = py::none(), train_y = py::none(), train_weight = py::none();
  // Both index sets are needed. If either is missing, the training tables stay None and the
  // methods that learn from training rows refuse to run.
  if (!test_idx.is_none() && !train_idx.is_none()) {
    train_y = y[train_idx];
    train_x = x[train_idx];
    if (!weight.is_none()) train_weight = weight[train_idx];
  }
  // The reference for every ratio or cluster count, computed once on all test rows: the horizontal
  // line of the performance plot and the score shown when a view compares with "full".
  self.attr("full_sample_score") = self.attr("scoring_func")(test.y, test.pred, "sample_weight"_a = test.weight);

  py::object method = self.attr("method");
  // Runs before any scaler, PCA or k-means is fitted. The other two methods skip it, so their
  // features may hold missing values as far as this check is concerned.
  if (str_eq(method, "outer-sample") || str_eq(method, "worst-cluster")) {
    refuse_unmeasurable(self, method, {train_x, test_x});
  }
  if (ratio_method(method)) {
    ratio_search(self, train_x, train_y, test_x, test, test_pred, train_weight);
  } else if (str_eq(method, "worst-cluster")) {
    cluster_search(self, train_x, test_x, test, test_pred, train_weight);
  }
  return py::none();
}

// Position in param_list of the requested ratio (or cluster count), by np.isclose.
py::object param_position(py::object self, py::object alpha, py::object n_clusters) {
  py::object np = G("np");
  // Only one of the two arguments is read: the ratio methods ignore n_clusters, and worst-cluster
  // ignores alpha.
  py::object param = ratio_method(self.attr("method")) ? alpha : n_clusters;
  // Compares with a tolerance because ratios are floats: 0.1 * 3 is 0.30000000000000004 and would
  // not equal a stored 0.3.
  py::object found = py::tuple(np.attr("where")(np.attr("isclose")(self.attr("param_list"), param)))[0];
  if (py::len(found) == 0) quib::raise("QuibError", kNoSuchValue);
  // The first match is taken; the result indexes param_list and the three result lists alike.
  return found[py::int_(0)];
}

// The texts under which one ratio or cluster count is shown. Fields of the format strings:
// {0} the percentage or the cluster count, {1} the remaining share, {2} the score name,
// {3} the score of the comparison rows, {4} the score of the worst rows.
struct TitleFormats {
  const char *remaining_title, *remaining_label, *full_title, *full_label, *worst_label;
};
// With 10 as the percentage, AUC as the score name and 0.85 as the comparison score, the remaining
// label reads "90%-Remaining Sample: AUC=0.85".
const TitleFormats kRatioTitles{"Distribution Shift: {0}%-Worst vs Remaining", "{1}%-Remaining Sample: {2}={3:.2f}",
                                "Distribution Shift: {0}%-Worst vs Full", "100% Testing Data: {2}={3:0.6f}",
                                "{0}%-Worst Sample: {2}={4:0.6f}"};
// Field {1} does not appear in these texts: a cluster has no fixed share of the rows, and get_info
// passes None for it.
const TitleFormats kClusterTitles{"Distribution Shift: {0}-Cluster-Worst vs Remaining",
                                  "Remaining Sample: {2}={3:0.6f}", "Distribution Shift: {0}-Cluster-Worst vs Full",
                                  "100% Full Sample: {2}={3:0.6f}", "{0}-Cluster-Worst Sample: {2}={4:0.6f}"};

// Finds the stored results of one ratio or cluster count and builds the texts for them. get_shift
// and get_distance both start here, so an unknown value, an empty selection or an unsupported
// compare_to is refused in the same way by both.
py::object resilience_get_info(py::object self, py::object alpha, py::object n_clusters, py::object compare_to) {
  py::object position = param_position(self, alpha, n_clusters);
  py::object method = self.attr("method");
  py::object worst_score = self.attr("worst_sample_score_list")[position];
  py::object remain_score = self.attr("remaining_sample_score_list")[position];
  py::object worst_sample_ind = G("np").attr("array")(self.attr("worst_sample_ind_list")[position]);
  const TitleFormats *formats = nullptr;
  py::object shown, rest = py::none(), x_label;
  if (ratio_method(method)) {
    check_ratio_selects(self, position);
    // A whole percentage is written as an integer, any other as the float it is.
    py::object product = alpha * py::int_(100);
    // For alpha 0.25 the product is 25.0, which equals its integer part, so 25 is shown with 75
    // remaining. For 0.125 it is 12.5, which differs from 12, so 12.5 is shown with 87.5
    // remaining.
    py::object whole = quib::builtins("int")(product);
    shown = quib::py_eq(whole - product, py::int_(0)) ? whole : product;
    rest = py::int_(100) - shown;
    formats = &kRatioTitles;
    x_label = py::str("Worst Sample Ratio");
  } else if (str_eq(method, "worst-cluster")) {
    shown = n_clusters;
    formats = &kClusterTitles;
    x_label = py::str("# Clusters");
  } else {
    quib::raise("QuibError", kUnsupportedMethod);
  }
  const char *title_format = nullptr, *label_format = nullptr;
  py::object compared_score;
  // Picks the title, the label of the comparison rows and the score that goes with it together, so
  // the text cannot name one group and quote the score of the other.
  if (quib::py_eq(compare_to, py::str("remaining"))) {
    title_format = formats->remaining_title;
    label_format = formats->remaining_label;
    compared_score = remain_score;
  } else if (quib::py_eq(compare_to, py::str("full"))) {
    title_format = formats->full_title;
    label_format = formats->full_label;
    compared_score = self.attr("full_sample_score");
  } else {
    quib::raise("QuibError", kUnsupportedCompareTo);
  }
  // The order here fixes what {0} to {4} mean in the title formats. Every format receives all five
  // values, and str.format ignores those it does not mention.
  py::tuple args = py::make_tuple(shown, rest, self.attr("score_name"), compared_score, worst_score);
  auto text = [&](const char *format) { return py::str(format).attr("format")(*args); };
  // The callers read this tuple by position: get_shift uses entries 0, 1, 2 and 4, and
  // get_distance uses 0 and 4. A new entry belongs at the end.
  return py::make_tuple(text(title_format), text(formats->worst_label), text(label_format), x_label,
                        worst_sample_ind);
}

// ---------------------------------------------------------------- Resilience: sample views

py::object resilience_get_target_idx(py::object self, py::object alpha, py::object n_clusters) {
  // The positions count within the test rows, not within x. Unlike the other views, this one does
  // not refuse a ratio that selected nothing but returns the empty list stored for it.
  return self.attr("worst_sample_ind_list")[param_position(self, alpha, n_clusters)];
}

struct Groups {
  py::object comparison, worst;
};

// The comparison rows ("remaining": the test rows outside the worst ones; "full": every test row)
// and the worst rows, as row blocks of x.
Groups split_rows(py::object self, py::object worst_ind, py::object compare_to) {
  // Checked first because an empty selection would leave a worst block without rows, which has no
  // distribution to show or measure.
  if (py::len(worst_ind) == 0) {
    quib::raise("QuibError", kNothingToCompare);
  }
  py::object np = G("np");
  py::object rows = test_rows(self);
  py::object comparison = rows;
  // With 100 test rows of which 10 are worst, "remaining" leaves 90 rows for comparison, in their
  // original order. With "full" all 100 stay, so the worst rows are part of both blocks.
  if (quib::py_eq(compare_to, py::str("remaining"))) {
    py::object keep = np.attr("ones")(py::len(rows), "dtype"_a = "bool");
    keep[worst_ind] = false;
    comparison = rows[keep];
  }
  return {comparison, rows[worst_ind]};
}

py::object resilience_get_shift(py::object self, py::object alpha, py::object n_clusters, py::object show_feature,
                                py::object compare_to) {
  py::object pd = G("pd");
  // The immutable feature is the default choice. If there is none either, the lookup on the next
  // line has no name to find and fails.
  if (show_feature.is_none()) show_feature = self.attr("feature_name");
  py::object position = self.attr("feature_names").attr("index")(show_feature);
  py::object feature_type = self.attr("feature_types")[position];
  py::tuple info = resilience_get_info(self, alpha, n_clusters, compare_to);
  Groups groups = split_rows(self, info[4], compare_to);
  py::object columns = self.attr("feature_names");
  py::object comparison = pd.attr("DataFrame")(groups.comparison, "columns"_a = columns);
  py::object worst = pd.attr("DataFrame")(groups.worst, "columns"_a = columns);
  // Both frames get the group's label in an extra column before they are joined; after that it is
  // the only thing that tells the groups apart. With "full", a worst row appears twice, once under
  // each label.
  comparison["resi_type_"] = info[2];
  worst["resi_type_"] = info[1];
  // Each frame numbers its rows from 0, so the joined table is renumbered to avoid repeated index
  // values.
  py::object data = pd.attr("concat")(py::make_tuple(comparison, worst)).attr("reset_index")("drop"_a = true);
  py::dict value;
  value["title"] = info[0];
  value["show_feature"] = show_feature;
  value["feature_type"] = feature_type;
  value["data"] = data;
  return G(link::utils::TestDataResult)("key"_a = "resilience_shift", "value"_a = value);
}

py::object resilience_get_distance(py::object self, py::object alpha, py::object n_clusters, py::object psi_buckets,
                                   py::object distance_metric, py::object compare_to) {
  py::object np = G("np");
  py::tuple info = resilience_get_info(self, alpha, n_clusters, compare_to);
  Groups groups = split_rows(self, info[4], compare_to);
  // split_rows guarantees that the worst block has rows but not the comparison block, so that one
  // is checked here. get_shift has no such check.
  if (py::len(groups.comparison) == 0) quib::raise("QuibError", kNothingRemains);
  py::list names(self.attr("feature_names"));
  py::list types(self.attr("feature_types"));
  py::list distances;
  // Measures one distance per feature between the two blocks; position j in distances matches the
  // feature's position in names and types.
  for (size_t j = 0; j < names.size(); ++j) {
    distances.append(quib::distances::feature_distance(
        G(link::distances::calculate_distance), quib::column(groups.comparison, static_cast<long>(j)),
        quib::column(groups.worst, static_cast<long>(j)), types[j], psi_buckets, distance_metric));
  }
  // Sorts ascending, reverses and keeps at most ten. Distances of 0.1, 0.5 and 0.3 sort to
  // positions 0, 2, 1 and reverse to 1, 2, 0, the largest first.
  py::object order = np.attr("argsort")(distances)[py::slice(py::none(), py::none(), py::int_(-1))][py::slice(0, 10, 1)];
  py::list top_names;
  for (py::handle i : order) top_names.append(names[i]);
  py::dict value;
  value["purpose"] = "diagnose";
  value["distance_metric"] = distance_metric;
  value["title"] = info[0];
  value["x"] = top_names;
  // Taken in the same order as the names, so x and y match entry by entry. Rounding comes after
  // the sorting, so two distances that agree to four decimals still keep their true order.
  value["y"] = np.attr("round")(np.attr("asarray")(distances)[order], 4);
  return G(link::utils::TestDataResult)("key"_a = "resilience_distance", "value"_a = value);
}

// ---------------------------------------------------------------- Resilience: performance curve

py::object resilience_get_perf(py::object self) {
  auto labels = perf_labels(self.attr("method"), self.attr("feature_name"));
  py::dict value;
  value["purpose"] = "diagnose";
  value["title"] = labels.first;
  value["y_label"] = self.attr("score_name");
  value["x_label"] = labels.second;
  // The parameters and the scores are parallel lists; a ratio that selected no row has NaN in the
  // second, which the plot leaves out.
  value["param"] = self.attr("param_list");
  value["performance"] = self.attr("worst_sample_score_list");
  value["full_score"] = self.attr("full_sample_score");
  return G(link::utils::TestDataResult)("key"_a = "resilience_perf", "value"_a = value);
}

// Title and axis labels at the sizes every resilience figure uses; then lay out and show.
py::object finish_figure(py::object fig, py::object value) {
  // These calls act on pyplot's current figure, so fig has to be the figure opened last when this
  // is called. value must hold title, x_label and y_label.
  py::object plt = G("plt");
  plt.attr("title")(value["title"], "fontsize"_a = 15);
  plt.attr("xlabel")(value["x_label"], "fontsize"_a = 12);
  plt.attr("ylabel")(value["y_label"], "fontsize"_a = 12);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

py::object resilience_plot_perf(py::object diagnose_result, py::object figsize) {
  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  py::object value = diagnose_result.attr("value");
  // The curve and its reference line are drawn for the result of a single model only; a comparison
  // result has a dictionary under "performance" and belongs to comp_plot_perf.
  if (quib::py_eq(value["purpose"], py::str("diagnose"))) {
    plt.attr("plot")(value["param"], value["performance"]);
    plt.attr("axhline")(value["full_score"], "color"_a = "red", "linestyle"_a = "--");
  }
  return finish_figure(fig, value);
}

// ---------------------------------------------------------------- ResilienceComp

void comp_init(py::object self, py::object estimators, py::object immu_feature, py::object method,
               py::object alpha_list, py::object bins, py::object metric, py::object random_state) {
  // Only stores the settings; the models are fitted in comp_fit. The method is not checked here,
  // so an unknown one is refused when the first Resilience is constructed.
  self.attr("bins") = bins;
  self.attr("method") = method;
  self.attr("estimators") = estimators;
  self.attr("alpha_list") = alpha_list;
  self.attr("metric") = metric;
  self.attr("random_state") = random_state;
  self.attr("immu_feature") = immu_feature;
  // Only the name is kept, for the axis labels. Each Resilience resolves the metric again to get
  // its scoring function.
  self.attr("score_name") = py::tuple(G(link::metrics::get_scoring_metric)(metric, "average"_a = true))[0];
  self.attr("worst_dict") = py::none();
  self.attr("resilience_dict") = py::none();
  self.attr("param_list") = py::none();
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object train_idx,
                    py::object test_idx, py::object feature_names, py::object target_name,
                    py::object feature_types) {
  // Each name is both an attribute of this object and a parameter of the Resilience constructor. A
  // new setting has to be added in both places and in this list to reach the fitted diagnosers.
  py::dict settings;
  for (const char *name : {"alpha_list", "immu_feature", "method", "bins", "metric", "random_state"}) {
    settings[name] = self.attr(name);
  }
  py::dict resilience_dict = quib::comparator::fit_models(
      self, G("Resilience"), settings, {x, y, sample_weight, train_idx, test_idx},
      py::dict("feature_names"_a = feature_names, "target_name"_a = target_name, "feature_types"_a = feature_types));
  py::dict worst_dict;
  // Each pass overwrites param_list. The value is the same for every model, because it depends on
  // the method and alpha_list alone and all models share them.
  for (auto item : resilience_dict) {
    worst_dict[item.first] = item.second.attr("worst_sample_score_list");
    self.attr("param_list") = item.second.attr("param_list");
  }
  // Assigned after every model has been fitted, so an error in one of them leaves the results of
  // an earlier fit in place.
  self.attr("worst_dict") = worst_dict;
  self.attr("resilience_dict") = resilience_dict;
  return py::none();
}

py::object comp_compare_distance(py::object self, py::object alpha, py::object n_clusters, py::object psi_buckets,
                                 py::object distance_metric) {
  py::object estimators = self.attr("estimators");
  quib::comparator::check(self);
  py::object resilience_dict = self.attr("resilience_dict");
  py::list rows;
  py::object title;
  for (py::handle name : estimators) {
    // compare_to is not passed, so every model uses the default of get_distance and its worst rows
    // are compared with the remaining ones.
    py::object result = resilience_dict[name].attr("get_distance")("alpha"_a = alpha, "n_clusters"_a = n_clusters,
                                                                   "psi_buckets"_a = psi_buckets,
                                                                   "distance_metric"_a = distance_metric);
    py::object value = result.attr("value");
    py::list features(value["x"]);
    py::object distances = value["y"];
    // Adds one row per model and feature. Each model contributes its own top features, at most
    // ten, so the sets can differ: three models with twelve features give 30 rows, and a feature
    // may appear for some models only.
    for (size_t i = 0; i < features.size(); ++i) {
      rows.append(py::make_tuple(name, features[i], distances[py::int_(i)]));
    }
    // The last title wins, which makes no difference: it depends on the method and the requested
    // value, not on the model.
    title = value["title"];
  }
  py::list columns;
  columns.append("Model");
  columns.append("Feature Name");
  // The distance column is named after the metric, and comp_plot_distance uses that same name to
  // find the values to draw.
  columns.append(distance_metric);
  py::dict value;
  value["purpose"] = "compare";
  value["distance_metric"] = distance_metric;
  value["title"] = title;
  value["data"] = G("pd").attr("DataFrame")(rows, "columns"_a = columns);
  return G(link::utils::TestDataResult)("key"_a = "resilience_distance", "value"_a = value);
}

py::object comp_compare_perf(py::object self) {
  // Comes before the check of the fitted state, so an unsupported method is reported first.
  auto labels = perf_labels(self.attr("method"), self.attr("immu_feature"));
  quib::comparator::check(self);
  long length = py::len(self.attr("param_list"));
  py::object worst_dict = self.attr("worst_dict");
  py::dict performance;
  for (py::handle name : self.attr("estimators")) {
    py::object scores = worst_dict[name];
    py::list kept;
    // Copies the scores into a new list, so a caller who changes the result does not alter the
    // lists kept by the fitted diagnosers.
    for (long i = 0; i < length; ++i) kept.append(scores[py::int_(i)]);
    performance[name] = kept;
  }
  py::dict value;
  value["purpose"] = "compare";
  value["title"] = labels.first;
  value["x_label"] = labels.second;
  value["y_label"] = self.attr("score_name");
  value["param"] = self.attr("param_list");
  value["performance"] = performance;
  return G(link::utils::TestDataResult)("key"_a = "resilience_perf", "value"_a = value);
}

py::object comp_plot_distance(py::object diagnose_result, py::object figsize) {
  py::object plt = G("plt");
  py::object value = diagnose_result.attr("value");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  // seaborn draws into the current axes, so the figure must be opened before this call. The column
  // names are those that comp_compare_distance gives its table.
  py::object ax = G("sns").attr("barplot")("data"_a = value["data"], "x"_a = "Feature Name",
                                           "y"_a = value["distance_metric"], "hue"_a = "Model");
  // Removes the axis label that seaborn takes from the column name.
  ax.attr("set_xlabel")(py::none());
  plt.attr("title")(value["title"], "fontsize"_a = 15);
  plt.attr("ylabel")(value["distance_metric"], "fontsize"_a = 12);
  plt.attr("xticks")("rotation"_a = 45);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

py::object comp_plot_perf(py::object diagnose_result, py::object figsize) {
  py::object plt = G("plt");
  py::object value = diagnose_result.attr("value");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  // The items of a dictionary are tuples, which the borrow on the next line relies on: it
  // reinterprets the object without converting it.
  for (py::handle item : value["performance"].attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    plt.attr("plot")(value["param"], pair[1], "marker"_a = "o", "label"_a = pair[0]);
  }
  // Called after the loop because the legend collects the labels of the curves that exist at that
  // moment.
  plt.attr("legend")();
  return finish_figure(fig, value);
}

// The three worstness operations share one static signature.
template <class F>
void def_worstness(quib::ClassBuilder &builder, const char *name, F f, const char *doc) {
  py::object none = py::none();
  // Registered as static, so the function stored in get_worst_samples_func takes the data alone.
  // The weights default to None, and the names and order match the positional call in
  // ratio_search.
  builder.def_static(name, f, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
                     py::arg("test_pred"), py::arg("train_sample_weight") = none,
                     py::arg("test_sample_weight") = none, doc);
}

}  // namespace

// The names imported here are the ones that G looks up while the functions run, among them np,
// plt, PCA and KMeans. Removing an import breaks the functions that ask for it, possibly only when
// they are called.
PYBIND11_MODULE(resilience, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "sklearn.cluster", "KMeans");
  quib::import_from(m, "sklearn.decomposition", "PCA");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "xgboost", "XGBRegressor");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, "xgboost", "XGBClassifier");
  quib::import_from(m, "sklearn.preprocessing", "StandardScaler");
  quib::import_from(m, link::diagnoser::base::BaseDiagnoser);
  quib::comparator::bind(m);
  quib::import_from(m, link::distances::calculate_distance);
  quib::import_from(m, link::metrics::get_scoring_metric);
  quib::import_from(m, link::utils::TestDataResult);
  quib::import_from(m, link::exceptions::QuibWarning);
  quib::import_from(m, link::exceptions::QuibInfo);
  quib::import_from(m, link::exceptions::QuibError);

  py::object none = py::none();
  // One tuple serves as the default of both classes; being immutable, it cannot be changed through
  // one instance for the others.
  py::tuple ratios = quib::args::default_worst_ratios();
  // Reads the base class from the module, so the import of BaseDiagnoser above must come first.
  // The builder is kept in a variable because def_worstness needs it between the two chains of
  // definitions.
  quib::ClassBuilder resilience(m, "Resilience", py::make_tuple(m.attr("BaseDiagnoser")), kResilienceDoc);
  resilience
      .def_init(&resilience_init, py::arg("estimator"), py::arg("task_type") = none, py::arg("immu_feature") = none,
                py::arg("method") = "worst-sample", py::arg("alpha_list") = ratios, py::arg("bins") = 10,
                py::arg("metric") = none, py::arg("random_state") = 0)
      .def("_get_samples_index", &resilience_get_samples_index, py::arg("alpha"), py::arg("worstness"),
           py::arg("feature_name"),
           "Positions of the worst test rows for a ratio, within the strata of the immutable feature if given.");
  def_worstness(resilience, "get_worstness_worst_samples", &worstness_worst_samples,
                "Absolute residual of every test row.");
  def_worstness(resilience, "get_worstness_outer_samples", &worstness_outer_samples,
                "Squared Mahalanobis distance of every test row from the training rows.");
  def_worstness(resilience, "get_worstness_hard_samples", &worstness_hard_samples,
                "Probability that a test row is among the hardest 30 %, by a boosted classifier.");
  // Continues the same class; the chain ends with finish, after which no more methods are added.
  resilience
      .def("fit", &resilience_fit, py::arg("x"), py::arg("y"), py::arg("prediction") = none,
           py::arg("prediction_proba") = none, py::arg("train_idx") = none, py::arg("test_idx") = none,
           py::arg("sample_weight") = none, py::arg("feature_names") = none, py::arg("feature_types") = none,
           py::arg("target_name") = none, py::arg("predict_name") = none,
           "Score the model on the worst test rows of every ratio (or cluster count), the remaining rows and all.")
      .def("_get_info", &resilience_get_info, py::arg("alpha"), py::arg("n_clusters"), py::arg("compare_to"),
           "Title, worst and comparison labels, x label and worst positions of one ratio or cluster count.")
      .def("get_target_idx", &resilience_get_target_idx, py::arg("alpha"), py::arg("n_clusters") = none,
           "The stored positions of the worst test rows of one ratio or cluster count.")
      .def("get_shift", &resilience_get_shift, py::arg("alpha") = 0.1, py::arg("n_clusters") = none,
           py::arg("show_feature") = none, py::arg("compare_to") = "remaining",
           "The comparison rows followed by the worst rows, labelled by group, for the shift plots.")
      .def("get_distance", &resilience_get_distance, py::arg("alpha") = 0.1, py::arg("n_clusters") = none,
           py::arg("psi_buckets") = "uniform", py::arg("distance_metric") = "PSI",
           py::arg("compare_to") = "remaining",
           "The ten features whose worst rows lie farthest from the comparison rows.")
      .def("get_perf", &resilience_get_perf, "The score on the worst rows for every ratio or cluster count.")
      .def_static("plot_perf", &resilience_plot_perf, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6),
                  "Draw the worst-row score curve with the full-test score as a red dashed line.")
      .finish();

  // Has no base class: it shares nothing with BaseDiagnoser and reaches the single-model tests
  // only through the Resilience objects it creates.
  quib::ClassBuilder(m, "ResilienceComp", py::tuple(), kResilienceCompDoc)
      .def_init(&comp_init, py::arg("estimators") = none, py::arg("immu_feature") = none,
                py::arg("method") = "worst-sample", py::arg("alpha_list") = ratios, py::arg("bins") = 10,
                py::arg("metric") = none, py::arg("random_state") = 0)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none,
           py::arg("train_idx") = none, py::arg("test_idx") = none, py::arg("feature_names") = none,
           py::arg("target_name") = none, py::arg("feature_types") = none,
           "Fit one Resilience per model; x, y, weights and indices are shared or keyed by model name.")
      .def("compare_distance", &comp_compare_distance, py::arg("alpha") = none, py::arg("n_clusters") = none,
           py::arg("psi_buckets") = "uniform", py::arg("distance_metric") = "PSI",
           "The per-feature distances of every model's worst rows, in one table.")
      .def("compare_perf", &comp_compare_perf, "The worst-row score curves of every model.")
      .def_static("plot_distance", &comp_plot_distance, py::arg("diagnose_result"),
                  py::arg("figsize") = py::make_tuple(8, 6), "Draw the models' distances side by side per feature.")
      .def_static("plot_perf", &comp_plot_perf, py::arg("diagnose_result"), py::arg("figsize") = py::make_tuple(8, 6),
                  "Draw one worst-row score curve per model.")
      .finish();
}
