// quib.diagnoser.accuracy: train/test scores of one model (Accuracy) and of several
// (AccuracyComp), with residual, classification-curve and comparison views. The comparison fits
// one Accuracy per model with the comparator kit (comparator.hpp).
#include <quib/checks.hpp>
#include <quib/kit/comparator.hpp>
#include <quib/config/__init__.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/modelcalls.hpp>
#include <quib/metrics.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/rowscore_py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

// Scores fitted models on their training and test rows and turns the stored numbers into result
// objects that static functions tabulate or draw. Fitting records the data through the base class
// and then builds a score matrix on self; the getters read the recorded arrays and row indices
// back from self, so fitting has to come first. The residual and curve getters pack plain arrays
// into a dictionary, and the plot functions work from that alone, without the diagnoser. The
// comparison fits one single-model diagnoser per model and flattens their matrices and per-sample
// errors into three long tables, from which its plot picks by metric.
const char *kAccuracyDoc = R"(Accuracy Test

Scores a fitted model on its training and test rows with every metric of its task type.

Parameters
----------
estimator : object
    The fitted model; its ``predict`` (and ``predict_proba`` for a classifier) is used when
    no predictions are given to ``fit``.
task_type : {"regression", "classification"} or None, default=None
    The model's task; None lets ``fit`` settle it from the estimator.
random_state : int, default=0
    Seed kept for the views that draw samples.
)";

const char *kAccuracyCompDoc = R"(Accuracy comparison of several models

Parameters
----------
estimators : dict
    Model name to fitted estimator; the dictionary's order is the order of every table.
task_type : {"regression", "classification"} or None, default=None
    The common task type; it fixes the list of metrics compared.
)";

// Raised by comp_fit, not by the constructor: an AccuracyComp with an unsettled task type can be
// built but not fitted.
const char *kNoTaskType = quib::messages::NON_SUPPORTED_TASK;
// Thrown as a TypeError by accuracy_get_classification_plot, before a curve is computed.
const char *kNoProbabilities = "The diagnoser holds no predicted probabilities: the classification curves need them.";
// Thrown by accuracy_plot_residual when accuracy_get_residual left the residual as None, which it
// does for a task type that is neither regression nor classification.
const char *kNoResiduals = "The residual result holds no residuals: its task type is not supported.";
// Comparison of several models. Fields of kNoScoreFor: the model's name and the metric.
const char *kCompNeedsSplit = "AccuracyComp needs the training and the test rows of every model.";
// Filled with str.format in comp_fit, so the two braces must stay in the order model name, then
// metric.
const char *kNoScoreFor = "Model {} has no score for {}: its task type differs from the comparison's.";
// Printed by comp_plot_metric rather than raised: an unknown metric yields an empty result and no
// figure.
const char *kMetricIncompatible = quib::messages::METRIC_INCOMPATIBLE;
// Fields: the score matrix's columns, the number of score names.
const char *kScoresUnnamed = "The score matrix has {} columns for {} score names.";

// The share of a class's rows that each local fit of its residual trend spans, at the least.
constexpr double kMinSpan = 0.1;

// Rows selected by an index array, or every row when there is none.
py::object rows_of(py::handle array, py::handle idx) {
  // The same object is handed back, not a copy, so a caller must not write into the result: it
  // would change the diagnoser's own array.
  if (idx.is_none()) return py::reinterpret_borrow<py::object>(array);
  // The rows come out in the order of the index array, so every array that is to stay aligned
  // (target, prediction, weight) has to be selected with the same one.
  return array[idx];
}

// Makes a column of shape (n, 1) and a vector of shape (n,) interchangeable. Without it their
// difference would broadcast: for 3 rows, (3, 1) minus (3,) gives a 3 by 3 matrix instead of 3
// differences.
py::object flat(py::handle a) { return G("np").attr("asarray")(a).attr("ravel")(); }

// ---------------------------------------------------------------- Accuracy

void accuracy_init(py::object self, py::object estimator, py::object task_type, py::object random_state) {
  // The base initializer is called by hand, with self as its first argument, because this is a
  // free function bound as __init__; nothing runs it implicitly.
  G(link::diagnoser::base::BaseDiagnoser).attr("__init__")(self, estimator, task_type, random_state);
  // None marks a diagnoser that has not been scored yet; accuracy_get_result passes the two values
  // on unchanged, so before fit its result holds None for both.
  self.attr("scoring") = py::none();
  self.attr("score_names") = py::none();
}

// Declared ahead of its definition because accuracy_fit, which comes first, ends by calling it.
py::object accuracy_get_scoring(py::object self);

// Works in three steps whose order matters: the base class stores the arrays on self, a regression
// target is then checked as stored, and only then is the score matrix computed from those
// attributes. A target that is refused therefore stops the call before any score is written,
// although the base class has already recorded the new data.
py::object accuracy_fit(py::object self, py::object x, py::object y, py::object prediction,
                        py::object prediction_proba, py::object train_idx, py::object test_idx,
                        py::object sample_weight, py::object feature_names, py::object feature_types,
                        py::object target_name, py::object predict_name) {
  G(link::diagnoser::base::BaseDiagnoser)
      .attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight, feature_names,
                   feature_types, target_name, predict_name);
  // A regression target so large that its squared errors overflow would score MSE inf and R2 NaN
  // with no word: refused, as training refuses it.
  if (quib::str_eq(self.attr("task_type"), "regression")) {
    // The check reads self.y and not the argument y, so it sees the values that the scores will be
    // computed from. The name passed along is the target's own, or "y" when the caller gave none.
    quib::load(link::checks::target)(self.attr("y"), false,
                                     "name"_a = target_name.is_none() ? py::object(py::str("y")) : target_name);
  }
  accuracy_get_scoring(self);
  return py::none();
}

// The package's own MSE, MAE or R2 of one split of an unweighted regression, read off the rows in
// place by the kernel (once per split, for all three); nothing for any other metric or data, which
// its function scores.
struct SplitScores {
  // The declaration order is also the initialization order of the brace lists in
  // accuracy_get_scoring: target, prediction, rows. A rows value of None stands for all rows.
  py::object y, pred, rows;
  // Kept apart from scores so that a kernel that declined is remembered too: an empty scores with
  // tried set means "do not ask again", while an empty scores alone means "not asked yet".
  bool tried = false;
  std::optional<quib::kernels::RegressionScores> scores;

  // Maps a metric function to one of the three kernel scores, or to nothing, in which case the
  // caller must call the function itself. The instance has no knowledge of weights, so the caller
  // has to ask only when there are none.
  std::optional<double> of(py::handle func) {
    // The lookup goes by the function object and not by the metric's key, so a function that is
    // not recognized gives a null pointer here and is scored by being called.
    const quib::metrics::NativeMetric *own = quib::metrics::of_function(func, true);
    if (!own) return std::nullopt;
    const bool mse = std::strcmp(own->name, "MSE") == 0, mae = std::strcmp(own->name, "MAE") == 0;
    // This test comes before the kernel runs, so a metric other than these three costs no pass
    // over the rows.
    if (!mse && !mae && std::strcmp(own->name, "R2") != 0) return std::nullopt;
    // The first of the three metrics pays for the pass over the rows and the others read its
    // result. With MSE, MAE and R2 requested on two splits, the kernel is asked twice in all, not
    // six times.
    if (!tried) {
      tried = true;
      scores = quib::rowscore::native_regression_scores(y, pred, rows);
    }
    if (!scores) return std::nullopt;
    // R2 is the fall-through case; the name test above guarantees that nothing else gets this far.
    return mse ? scores->mse : mae ? scores->mae : scores->r2;
  }
};

// Builds the score matrix one column per metric, in the order of get_metric, and stores it on self
// as well as returning it. With training indices the rows are train, test and gap; without them
// there is a single row over all data. Each call computes the scores afresh from the recorded
// arrays. comp_fit relies on both the column order and the row order.
py::object accuracy_get_scoring(py::object self) {
  py::object np = G("np");
  py::list columns;
  py::list names;
  // The name list is replaced first and filled metric by metric, so a failure part-way
  // leaves the names finished so far and the previous matrix.
  self.attr("score_names") = names;
  py::object y = self.attr("y");
  py::object train_idx = self.attr("train_idx");
  py::object test_idx = self.attr("test_idx");
  py::object weight = self.attr("sample_weight");
  const bool unweighted = weight.is_none();
  py::object pred = self.attr("pred");
  // One instance per split, living for this call only, so kernel scores are shared between metrics
  // but never carried over to a later fit. Creating them costs nothing: the kernel runs on the
  // first request.
  SplitScores all{y, pred, py::none()}, train_scores{y, pred, train_idx}, test_scores{y, pred, test_idx};
  // A score of the kernel, or the metric's function called on the split's rows.
  auto score = [&](SplitScores &split, py::handle func, py::object scores, py::object rows, py::object w) {
    // The kernel instances were given pred, so they may answer only for a metric scored on that
    // very object; a metric that takes probabilities fails this identity test and goes to its
    // function. Weighted data does the same, as the kernel receives no weights.
    if (unweighted && scores.ptr() == pred.ptr()) {
      if (auto value = split.of(func)) return py::object(py::float_(*value));
    }
    // Target and scores are cut with the same index array so that they stay paired; the weights
    // arrive already cut by the caller.
    return rows.is_none() ? func(y, scores, "sample_weight"_a = w) : func(y[rows], scores[rows], "sample_weight"_a = w);
  };
  for (py::handle metric : self.attr("get_metric")()) {
    // The positions used below are 0 for the name shown to the reader, 2 for the function and 3
    // for whether it wants probabilities instead of predicted values.
    py::tuple cfg = py::tuple(G(link::metrics::get_scoring_metric)(metric, "average"_a = true));
    py::object name = cfg[0];
    py::object func = cfg[2];
    bool needs_proba = py::bool_(cfg[3]);
    py::object scores = needs_proba ? self.attr("pred_proba") : self.attr("pred");
    py::object column;
    // The training indices alone decide the layout; without them the data counts as one undivided
    // set.
    if (train_idx.is_none()) {
      py::object value = score(all, func, scores, py::none(), weight);
      // The nested tuple gives shape (1, 1), a column and not a scalar, so that the concatenation
      // along axis 1 below can set the metrics side by side.
      column = np.attr("array")(py::make_tuple(py::make_tuple(value)), "dtype"_a = "float64");
    } else {
      py::object w_train = weight.is_none() ? py::object(py::none()) : py::object(weight[train_idx]);
      py::object w_test = weight.is_none() ? py::object(py::none()) : py::object(weight[test_idx]);
      py::object train = score(train_scores, func, scores, train_idx, w_train);
      py::object test = score(test_scores, func, scores, test_idx, w_test);
      // The gap is test minus train whatever the metric's direction, so its sign has to be read
      // with the metric in mind. A score falling from 0.90 to 0.85 gives -0.05 and an error rising
      // from 1.0 to 1.5 gives 0.5; both mean a worse test result.
      py::object gap = test - train;
      column = np.attr("array")(py::make_tuple(py::make_tuple(train), py::make_tuple(test), py::make_tuple(gap)),
                                "dtype"_a = "float64");
    }
    columns.append(column);
    names.append(name);
  }
  // Columns of shape (3, 1), or (1, 1) without a split, join into one matrix with a column per
  // metric: two metrics on a split give shape (3, 2). NumPy refuses an empty list, so at least one
  // metric is needed.
  py::object scoring = np.attr("concatenate")(columns, "axis"_a = 1);
  // The matrix is stored only once every metric has succeeded.
  self.attr("scoring") = scoring;
  return scoring;
}

// Unweighted per-sample errors of the training and the test rows, from the predicted values
// (labels for a classifier).
py::list errors(py::object self, bool squared) {
  py::object np = G("np");
  py::object pred = self.attr("pred");
  py::object y = self.attr("y");
  py::list out;
  // The order fixes the meaning of the returned list: position 0 is training, position 1 is test,
  // and comp_fit labels them by position. An index of None selects all rows, so without a split
  // both entries cover the same data.
  for (const char *which : {"train_idx", "test_idx"}) {
    py::object idx = self.attr(which);
    // Both sides become float64 before the subtraction. Small unsigned labels would otherwise wrap
    // around: as uint8, 0 minus 1 is 255, not -1.
    py::object diff = np.attr("asarray")(flat(rows_of(pred, idx)), "dtype"_a = "float64") -
                      np.attr("asarray")(flat(rows_of(y, idx)), "dtype"_a = "float64");
    out.append(squared ? py::object(diff * diff) : py::object(np.attr("abs")(diff)));
  }
  return out;
}

py::object accuracy_get_squared_error(py::object self) { return errors(self, true); }
py::object accuracy_get_absolute_error(py::object self) { return errors(self, false); }

// Pairs each selected row's residual with one quantity for the horizontal axis. Besides the
// arrays, the result carries two words that steer accuracy_plot_residual: type chooses between a
// scatter and boxes, and plot_type says whether boxes are split by class.
py::object accuracy_get_residual(py::object self, py::object feature_name, py::object use_test) {
  // Where the chosen index is None, rows_of passes all rows through, here and in the selections
  // below.
  py::object rows = py::bool_(use_test) ? self.attr("test_idx") : self.attr("train_idx");
  py::object task_type = self.attr("task_type");
  py::object y = flat(rows_of(self.attr("y"), rows));
  py::object residual = py::none();
  bool classification = quib::str_eq(task_type, "classification");
  bool regression = quib::str_eq(task_type, "regression");
  if (classification) {
    // The residual is taken against the probability, not the label, so its sign carries the true
    // class. At a probability of 0.8 a row of label 1 gives 0.2 and a row of label 0 gives -0.8;
    // accuracy_plot_residual splits the classes by that sign.
    residual = y - flat(rows_of(self.attr("pred_proba"), rows));
  } else if (regression) {
    residual = y - flat(rows_of(self.attr("pred"), rows));
  }
  py::object x, type, plot_type;
  py::object task_word = classification ? py::object(py::str("categorical"))
                                        : regression ? py::object(py::str("numerical")) : py::object(py::none());
  // The names are tried in a fixed order: prediction, target, then features. A feature that shares
  // its name with the prediction or the target can therefore not be reached here.
  if (quib::py_eq(feature_name, self.attr("predict_name"))) {
    // Pre-scored data has no estimator: its predictions are the ones it was fitted with.
    py::object estimator = self.attr("estimator");
    // With an estimator the prediction is computed again from the selected rows of x, not read
    // from self.pred, so this branch costs a model call.
    x = estimator.is_none() ? flat(rows_of(self.attr("pred"), rows))
                            : flat(G("model_method")(estimator, "predict", "held"_a = false)(rows_of(self.attr("x"), rows)));
    type = task_word;
    plot_type = py::str("no_class");
  } else if (quib::py_eq(feature_name, self.attr("target_name"))) {
    // The target was already cut to the selected rows and flattened above, so it lines up with the
    // residual as it is.
    x = y;
    type = task_word;
    plot_type = py::str("no_class");
  } else {
    // The position serves both the column of x and the entry of feature_types, so the two must
    // list the features in the same order. A name that is not in the list makes index raise.
    py::object position = self.attr("feature_names").attr("index")(feature_name);
    py::object all_x = self.attr("x");
    // Row and column go into one index tuple, which needs x to be a two-dimensional array. With
    // rows the result is a vector as long as the index array, matching the residual.
    x = rows.is_none() ? py::object(all_x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)])
                       : py::object(all_x[py::make_tuple(rows, position)]);
    type = self.attr("feature_types")[position];
    plot_type = py::str("with_class");
  }
  py::dict data;
  data["x"] = x;
  data["residual"] = residual;
  py::dict value;
  value["task_type"] = task_type;
  value["feature"] = feature_name;
  value["type"] = type;
  value["plot_type"] = plot_type;
  value["data"] = data;
  return G(link::utils::TestDataResult)("key"_a = "accuracy_residual", "value"_a = value);
}

// Computes both curves and the confusion matrix on the test rows, or on all rows when there is no
// test index. The curves are built from the probabilities and the matrix from the predicted
// labels, so the matrix reflects the cut-off already applied in the labels. The same weights go
// into all three.
py::object accuracy_get_classification_plot(py::object self) {
  py::object idx = self.attr("test_idx");
  py::object y = rows_of(self.attr("y"), idx);
  py::object proba = self.attr("pred_proba");
  if (proba.is_none()) {
    throw py::type_error(kNoProbabilities);
  }
  py::object scores = rows_of(proba, idx);
  py::object labels = rows_of(self.attr("pred"), idx);
  py::object weight = self.attr("sample_weight");
  py::object w = weight.is_none() ? py::object(py::none()) : rows_of(weight, idx);
  // Each curve function also returns its thresholds as a third item, which is not kept.
  py::tuple pr = G("precision_recall_curve")(y, scores, "sample_weight"_a = w);
  // Label 1 is named as the positive class, so the target has to be coded with 1 for it.
  py::tuple roc = G("roc_curve")(y, scores, "sample_weight"_a = w, "pos_label"_a = 1);
  py::object cm = G("confusion_matrix")(y, labels, "sample_weight"_a = w);
  py::dict value;
  value["precision"] = pr[0];
  value["recall"] = pr[1];
  value["fpr"] = roc[0];
  value["tpr"] = roc[1];
  value["confusion_matrix"] = cm;
  return G(link::utils::TestDataResult)("key"_a = "accuracy_plot", "value"_a = value);
}

py::object accuracy_get_result(py::object self) {
  py::dict value;
  value["data"] = self.attr("scoring");
  value["col"] = self.attr("score_names");
  return G(link::utils::TestDataResult)("key"_a = "accuracy_result", "value"_a = value);
}

// Turns the score matrix into a table of text with a row per split and a column per score, shows
// it and returns it. The cells are strings, so a caller who needs numbers has to take them from
// the result and not from this table.
py::object accuracy_display_table(py::object diagnose_result) {
  py::object np = G("np");
  py::object pd = G("pd");
  py::object value = diagnose_result.attr("value");
  py::object matrix = np.attr("asarray")(value["data"], "dtype"_a = "float64");
  // A flat list of scores counts as one row, so the column count below exists and such a result
  // gets the label "All".
  if (matrix.attr("ndim").cast<int>() == 1) matrix = matrix.attr("reshape")(1, -1);
  py::list names(value["col"]);
  long rows = matrix.attr("shape")[py::int_(0)].cast<long>();
  py::list labels;
  // The row count alone chooses the labels, in the order accuracy_get_scoring stacks its rows; a
  // matrix of another height gets plain numbers.
  if (rows == 3) {
    for (const char *label : {"Train", "Test", "Gap"}) labels.append(label);
  } else if (rows == 1) {
    // A diagnoser fitted without training rows scores all rows at once.
    labels.append("All");
  } else {
    for (long i = 0; i < rows; ++i) labels.append(i);
  }
  py::object index = pd.attr("Index")(labels, "name"_a = " ");
  // The cells as text, column by column, in one table of objects.
  py::object fmt = py::str("{:.4f}").attr("format");
  const std::size_t width = matrix.attr("shape")[py::int_(1)].cast<std::size_t>();
  // Checked before the cells are built because the loop below runs over the names: with too few of
  // them the surplus columns would vanish without a word, and with too many the lookup would run
  // past the end of a row.
  if (width != names.size()) throw py::value_error(py::str(kScoresUnnamed).format(width, names.size()));
  // tolist turns the cells into plain Python floats, which the format call renders with four
  // decimals: 0.91234 becomes "0.9123".
  py::list by_row(matrix.attr("tolist")());
  py::dict columns;
  for (std::size_t j = 0; j < names.size(); ++j) {
    py::list cells;
    for (py::handle row : by_row) cells.append(fmt(py::reinterpret_borrow<py::list>(row)[j]));
    columns[names[j]] = cells;
  }
  // The columns argument pins the order of the names, and the object type keeps the cells as the
  // text built above.
  py::object table = pd.attr("DataFrame")(columns, "index"_a = index, "columns"_a = names, "dtype"_a = "object");
  G("display")(table);
  return table;
}

// Draws three panels in one row, created from right to left. The confusion matrix comes last on
// purpose of the state it leaves: the closing label calls act on the current axes, which must be
// that panel.
py::object accuracy_plot_classification_metrics(py::object diagnose_result, py::object figsize) {
  py::object plt = G("plt");
  py::object v = diagnose_result.attr("value");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  py::list unit = py::list(py::make_tuple(0, 1));

  // The third number is the panel's position, counted from the left, so this first one drawn
  // stands at the right. Equal aspect and limits of 0 to 1 on both axes make the panel square.
  plt.attr("subplot")(1, 3, 3, "aspect"_a = "equal", "xlim"_a = unit, "ylim"_a = unit);
  plt.attr("plot")(v["recall"], v["precision"]);
  plt.attr("title")("Recall-Precision Curve", "fontsize"_a = 15);
  plt.attr("xlabel")("Recall", "fontsize"_a = 12);
  plt.attr("ylabel")("Precision", "fontsize"_a = 12);

  plt.attr("subplot")(1, 3, 2, "aspect"_a = "equal", "xlim"_a = unit, "ylim"_a = unit);
  plt.attr("plot")(v["fpr"], v["tpr"]);
  plt.attr("title")("ROC Curve", "fontsize"_a = 15);
  plt.attr("xlabel")("FPR", "fontsize"_a = 12);
  plt.attr("ylabel")("TPR", "fontsize"_a = 12);

  py::object ax = plt.attr("subplot")(1, 3, 1, "aspect"_a = "equal");
  py::object cm = G("np").attr("asarray")(v["confusion_matrix"]);
  ax.attr("matshow")(cm);
  py::tuple shape = cm.attr("shape");
  long n_rows = shape[0].cast<long>(), n_cols = shape.size() > 1 ? shape[1].cast<long>() : 0;
  for (long r = 0; r < n_rows; ++r) {
    for (long c = 0; c < n_cols; ++c) {
      // Text takes x before y, so the column goes first. The matrix has true labels as rows and
      // predicted labels as columns, and matshow puts rows on the vertical axis, which is what the
      // axis labels below say.
      ax.attr("text")(c, r, py::str(cm[py::make_tuple(r, c)]), "ha"_a = "center", "va"_a = "center",
                      "color"_a = "white", "size"_a = 15, "weight"_a = "bold");
    }
  }
  plt.attr("xlabel")("Predicted label", "fontsize"_a = 12);
  plt.attr("ylabel")("True label", "fontsize"_a = 12);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

// Smoothed trend of one class block, on at most sample_size of its rows. Each local fit spans a
// tenth of the rows, and always at least one row more than the largest group of equal feature
// values: on a feature of few values (a flag, a small count) a tenth of the rows can all share one
// value, a window of no width where the smoother divides zero by zero and falls back to drawing a
// single row's residual for the value. One row more puts another value at the window's edge, where
// its weight is zero, so the curve at a repeated value is the robust mean of that value's rows.
void smooth_class(py::object block, long sample_size, const char *label, const char *color) {
  py::object np = G("np");
  py::object plt = G("plt");
  long n = block.attr("shape")[py::int_(0)].cast<long>();
  // Capping at n is required: drawing without replacement fails when more rows are asked for than
  // exist.
  long m = std::min(sample_size, n);
  if (n == 0) return;
  // Draws from NumPy's global generator, which accuracy_plot_residual seeds beforehand. The picked
  // rows come in random order, which does no harm because the smoother sorts by x.
  py::object picked = np.attr("random").attr("choice")(n, m, "replace"_a = false);
  py::object rows = block[picked];
  py::object x = quib::column(rows, 0), r = quib::column(rows, 1);
  // The smoother leaves out rows with a missing value; the span counts the rows it keeps.
  py::object kept = np.attr("logical_and")(np.attr("isfinite")(x), np.attr("isfinite")(r));
  py::object counts = np.attr("unique")(x[kept], "return_counts"_a = true)[py::int_(1)];
  // This exit also keeps the span valid. With two or more values the largest group holds at most
  // all rows but one, so the span computed below cannot exceed 1, the most the smoother accepts.
  if (py::len(counts) < 2) return;  // a single value has no trend to draw
  double widest = counts.attr("max")().cast<double>();
  double kept_rows = counts.attr("sum")().cast<double>();
  // For a flag with 60 and 40 rows the span is 61 / 100 = 0.61. For 1000 distinct values the
  // second term is only 2 / 1000, so the minimum of 0.1 applies.
  double span = std::max(kMinSpan, (widest + 1) / kept_rows);
  // The smoother takes the vertical values first and the feature second, and returns pairs of
  // feature and fitted value.
  py::object fitted = G("lowess")(r, x, "frac"_a = span);
  // Rows with equal feature values can give identical pairs; dropping the repeats leaves fewer
  // points and keeps them ordered by feature, so the line runs from left to right.
  py::object curve = np.attr("unique")(fitted, "axis"_a = 0);
  plt.attr("plot")(quib::column(curve, 0), quib::column(curve, 1), "label"_a = label,
                   "color"_a = color, "linewidth"_a = 3);
}

// Draws regression residuals as they are, and classification residuals as two class blocks
// compared by size. In both cases a numerical quantity gets a scatter and anything else gets
// boxes; the labels, ticks and layout at the end are shared.
py::object accuracy_plot_residual(py::object diagnose_result, py::object scaler, py::object sample_size,
                                  py::object figsize) {
  py::object np = G("np");
  py::object pd = G("pd");
  py::object plt = G("plt");
  py::object sns = G("sns");
  // Fixes the rows that smooth_class draws, so the same result gives the same picture. It resets
  // NumPy's global generator, which is visible to the calling program.
  np.attr("random").attr("seed")(0);
  py::object value = diagnose_result.attr("value");
  py::object data = value["data"];
  py::object x = data["x"];
  py::object residual = data["residual"];
  py::object type = value["type"];
  py::object feature = value["feature"];
  py::object fig;

  if (quib::str_eq(value["task_type"], "regression")) {
    fig = plt.attr("figure")("figsize"_a = figsize);
    // Here type describes the quantity on the horizontal axis, not the task, so a regression can
    // still be drawn as boxes when the feature is categorical.
    if (quib::str_eq(type, "numerical")) {
      plt.attr("scatter")(x, residual);
      plt.attr("axhline")(0, "color"_a = "black", "linestyle"_a = "-");
    } else {
      py::dict cols;
      cols["feature"] = x;
      cols["residual"] = residual;
      py::object table = pd.attr("DataFrame")(cols);
      sns.attr("boxplot")("x"_a = "feature", "y"_a = "residual", "data"_a = table, "color"_a = "#1f77b4",
                          **quib::plots::box_orientation("x"));
    }
  } else {
    // Tested before the figure is created, so a refused result leaves no empty figure behind.
    if (residual.is_none()) {
      throw py::value_error(kNoResiduals);
    }
    py::object xs = np.attr("asarray")(x).attr("reshape")(-1, 1);
    py::object rs = np.attr("asarray")(residual, "dtype"_a = "float64").attr("reshape")(-1, 1);
    // Feature in column 0 and residual in column 1, both float64; smooth_class and the selections
    // below depend on these positions. The cast means that even a categorical feature must already
    // be coded as numbers.
    py::object block = np.attr("hstack")(py::make_tuple(xs.attr("astype")("float64"), rs));
    py::object res_col = quib::column(block, 1);
    py::object zero = py::int_(0);
    // The true class is recovered from the sign, as label minus probability is 1 - p for label 1
    // and -p for label 0. Zero goes with class 1, where a row predicted at exactly 1 lands.
    py::object class1 = block[quib::ge(res_col, zero)];
    py::object class0 = block[quib::lt(res_col, zero)].attr("copy")();
    // Only the residual becomes its size; the feature keeps its own values.
    class0[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)] =
        np.attr("abs")(quib::column(class0, 1));
    fig = plt.attr("figure")("figsize"_a = figsize);
    if (quib::str_eq(type, "numerical")) {
      plt.attr("scatter")(quib::column(class0, 0), quib::column(class0, 1), "label"_a = "Class 0",
                          "alpha"_a = 0.4, "color"_a = "#1f77b4");
      plt.attr("scatter")(quib::column(class1, 0), quib::column(class1, 1), "label"_a = "Class 1",
                          "alpha"_a = 0.4, "color"_a = "#e1812c");
      // Called before the trends are drawn, because they carry the same labels as the scatters; a
      // legend made afterwards would list each class twice.
      plt.attr("legend")("loc"_a = 1, "title"_a = "True Label");
      // The cap applies to each class separately and only to the trend; the scatter shows all
      // rows.
      long cap = sample_size.cast<long>();
      smooth_class(class0, cap, "Class 0", "#34788c");
      smooth_class(class1, cap, "Class 1", "#d97c2c");
    } else {
      long n0 = class0.attr("shape")[py::int_(0)].cast<long>();
      long n1 = class1.attr("shape")[py::int_(0)].cast<long>();
      py::list labels;
      // The labels are generated in the order in which the blocks are stacked below, class 0
      // first. Changing one order without the other would attach the wrong class to the rows.
      for (long i = 0; i < n0; ++i) labels.append("Class 0");
      for (long i = 0; i < n1; ++i) labels.append("Class 1");
      py::object stacked = np.attr("vstack")(py::make_tuple(class0, class1));
      py::dict cols;
      cols["feature"] = quib::column(stacked, 0).attr("astype")("float64");
      cols["residual"] = quib::column(stacked, 1).attr("astype")("float64");
      cols["class"] = labels;
      py::object table = pd.attr("DataFrame")(cols);
      quib::set_item(table, py::str("class"), table["class"].attr("astype")("str"));
      // For the prediction or the target on the horizontal axis the boxes are not split by class;
      // for a feature each value gets a box per class.
      if (quib::str_eq(value["plot_type"], "no_class")) {
        sns.attr("boxplot")("x"_a = "feature", "y"_a = "residual", "data"_a = table, "color"_a = "#1f77b4",
                            **quib::plots::box_orientation("x"));
      } else {
        sns.attr("boxplot")("x"_a = "feature", "y"_a = "residual", "hue"_a = "class", "data"_a = table,
                            "width"_a = 0.6, **quib::plots::box_orientation("x"));
        plt.attr("legend")("loc"_a = 1, "title"_a = "True Label");
      }
    }
  }
  plt.attr("xlabel")(feature, "fontsize"_a = 12);
  plt.attr("title")("Residual Plot", "fontsize"_a = 15);
  if (!scaler.is_none()) {
    // Runs after all drawing because it is handed the current axes, whose horizontal ticks it
    // works on.
    G(link::plots::scale_plot_ticks)("ax"_a = plt.attr("gca")(), "feature"_a = feature, "scaler"_a = scaler,
                                     "axis"_a = 0);
  }
  plt.attr("ylabel")("Residual", "fontsize"_a = 12);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

// ---------------------------------------------------------------- AccuracyComp

void comp_init(py::object self, py::object estimators, py::object task_type) {
  self.attr("estimators") = estimators;
  self.attr("task_type") = task_type;
  // The key order of the configured metrics becomes the column order of the score table, and its
  // first key is the default of comp_diagnose_metric. For another task type the attribute is not
  // set at all, which is how comp_fit recognizes it.
  if (quib::str_eq(task_type, "regression")) {
    self.attr("metrics") = py::list(G(link::config::REG_METRICS).attr("keys")());
  } else if (quib::str_eq(task_type, "classification")) {
    self.attr("metrics") = py::list(G(link::config::CLS_METRICS).attr("keys")());
  }
  self.attr("scoring") = py::list();
  self.attr("squared_error") = py::list();
  self.attr("absolute_error") = py::list();
}

// Joins per-model, per-split pieces into a long table with one row per sample. The three lists
// must run in parallel, with pieces of equal length at each position. Two models with 80 training
// and 20 test rows give 200 rows. The column name passed in is the one comp_plot_metric later asks
// error_boxes to draw.
py::object error_table(py::list names, py::list splits, py::list values, const char *column) {
  py::object np = G("np");
  py::dict cols;
  cols["Model"] = np.attr("concatenate")(names).attr("astype")("str").attr("astype")("object");
  cols["type_"] = np.attr("concatenate")(splits).attr("astype")("str").attr("astype")("object");
  cols[column] = np.attr("concatenate")(values).attr("astype")("float64");
  return G("pd").attr("DataFrame")(cols);
}

// Fits one Accuracy per model on the same data and split, then collects a train and a test row of
// scores and all per-sample errors for each. The results gather in local lists and reach self only
// at the end, as three tables.
py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object train_idx,
                    py::object test_idx, py::object feature_names, py::object target_name,
                    py::object feature_types) {
  py::object np = G("np");
  if (!py::hasattr(self, "metrics")) {
    quib::raise("QuibError", kNoTaskType);
  }
  py::list metrics(self.attr("metrics"));
  // Refit from scratch: the accumulators are rebuilt on every fit.
  py::list score_rows;
  py::list se_names, se_splits, se_values, ae_names, ae_splits, ae_values;
  // The attributes are emptied before the models are fitted, so a failure part-way leaves empty
  // lists and not the tables of an earlier fit.
  self.attr("scoring") = py::list();
  self.attr("squared_error") = py::list();
  self.attr("absolute_error") = py::list();
  py::dict models = quib::comparator::fit_models(
      self, G("Accuracy"), py::dict(), {x, y, sample_weight, train_idx, test_idx},
      py::dict("feature_names"_a = feature_names, "target_name"_a = target_name, "feature_types"_a = feature_types));
  for (auto item : models) {
    py::object name = py::reinterpret_borrow<py::object>(item.first);
    py::object diag = py::reinterpret_borrow<py::object>(item.second);
    py::object scoring = diag.attr("get_scoring")();
    // A matrix of one row comes from a fit without training indices, where there is no test row to
    // compare.
    if (scoring.attr("shape")[py::int_(0)].cast<long>() < 2) {
      quib::raise("QuibError", kCompNeedsSplit);
    }
    // accuracy_get_scoring fills its columns in the order of this same list, so a position in it
    // is also a column of the matrix. The match goes by metric key, as the displayed score names
    // need not be the keys.
    py::list own(diag.attr("get_metric")());
    py::list train_row, test_row;
    train_row.append(name);
    train_row.append("train");
    test_row.append(name);
    test_row.append("test");
    for (py::handle metric : metrics) {
      long column = -1;
      for (size_t j = 0; j < own.size(); ++j) {
        if (quib::py_eq(own[j], metric)) {
          column = static_cast<long>(j);
          break;
        }
      }
      // An estimator of the other task type is scored with other metrics, so the lookup comes up
      // empty; raising here names the model instead of leaving a hole in the table.
      if (column < 0) {
        quib::raise(G(link::exceptions::QuibError), py::str(kNoScoreFor).format(name, metric));
      }
      // Row 0 is train and row 1 is test; the gap row is left out of the comparison.
      train_row.append(scoring[py::make_tuple(0, column)]);
      test_row.append(scoring[py::make_tuple(1, column)]);
    }
    score_rows.append(train_row);
    score_rows.append(test_row);
    py::list se = diag.attr("get_squared_error")();
    py::list ae = diag.attr("get_absolute_error")();
    const char *split_words[2] = {"train", "test"};
    for (int s = 0; s < 2; ++s) {
      // Each split brings its own length, so the name and split columns are repeated to fit it.
      long n = py::len(se[s]);
      se_names.append(np.attr("full")(n, py::str(name), "dtype"_a = "object"));
      se_splits.append(np.attr("full")(n, split_words[s], "dtype"_a = "object"));
      se_values.append(se[s]);
      ae_names.append(np.attr("full")(n, py::str(name), "dtype"_a = "object"));
      ae_splits.append(np.attr("full")(n, split_words[s], "dtype"_a = "object"));
      ae_values.append(ae[s]);
    }
  }
  py::list columns;
  columns.append("Model");
  // The split column is named by a single space, and score_bars groups its bars by exactly that
  // name.
  columns.append(" ");
  for (py::handle m : metrics) columns.append(m);
  py::object table = G("pd").attr("DataFrame")(score_rows, "columns"_a = columns);
  // The rows mix text with numbers, so each metric column is cast explicitly to be sure it can be
  // plotted and reduced.
  for (py::handle m : metrics) quib::set_item(table, m, table[m].attr("astype")("float64"));
  self.attr("scoring") = table;
  self.attr("squared_error") = error_table(se_names, se_splits, se_values, "Squared Error");
  self.attr("absolute_error") = error_table(ae_names, ae_splits, ae_values, "Absolute Error");
  return py::none();
}

// Packs the tables for one metric, or nothing: a metric outside the task's list gives an empty
// dictionary, which comp_plot_metric takes as the signal to print a message. The tables are passed
// whole, and the choice of what to draw is left to the plot.
py::object comp_diagnose_metric(py::object self, py::object metric) {
  quib::comparator::check(self);
  py::list metrics(self.attr("metrics"));
  if (metric.is_none()) metric = metrics[0];
  py::dict value;
  if (metrics.contains(metric)) {
    value["metric"] = metric;
    value["data"] = self.attr("scoring");
    value["se"] = self.attr("squared_error");
    value["ae"] = self.attr("absolute_error");
  }
  return G(link::utils::TestDataResult)("key"_a = "accuracy_plot", "value"_a = value);
}

// Draws one box per model and split over per-sample errors. The mean marker is the point of the
// chart: the mean of the squared errors is the MSE, and that of the absolute errors the MAE.
// Errors of 1 and 3 square to 1 and 9, so the marker stands at 5.
void error_boxes(py::object table, const char *column, const char *metric) {
  py::object plt = G("plt");
  py::dict mean_props;
  mean_props["marker"] = "o";
  mean_props["markerfacecolor"] = "white";
  mean_props["markeredgecolor"] = "black";
  mean_props["markersize"] = "10";
  // Points beyond the whiskers are hidden but still count in the mean, so a marker can stand well
  // above its box.
  py::object ax = G("sns").attr("boxplot")("data"_a = table, "x"_a = "Model", "y"_a = column, "hue"_a = "type_",
                                           "width"_a = 0.6, "showfliers"_a = false, "showmeans"_a = true,
                                           "meanprops"_a = mean_props, **quib::plots::box_orientation("x"));
  py::tuple hl = ax.attr("get_legend_handles_labels")();
  py::list handles(hl[0]);
  py::list labels(hl[1]);
  py::object old = ax.attr("get_legend")();
  if (!old.is_none()) old.attr("set_title")("");
  // A line without data draws nothing; it exists to give the legend an entry that looks like the
  // mean marker and bears the metric's name.
  handles.append(G("Line2D")(py::list(), py::list(), "color"_a = "black", "marker"_a = "o", "markersize"_a = 10,
                             "markerfacecolor"_a = "white", "label"_a = metric));
  labels.append(metric);
  ax.attr("legend")(handles, labels);
  plt.attr("ylabel")(column, "fontsize"_a = 12);
  plt.attr("xlabel")("", "fontsize"_a = 12);
}

void score_bars(py::object table, py::object metric) {
  py::object plt = G("plt");
  py::object ax = G("sns").attr("barplot")("data"_a = table, "x"_a = "Model", "y"_a = metric, "hue"_a = " ");
  py::object legend = ax.attr("get_legend")();
  // The title would otherwise be the name of the grouping column, a single space.
  if (!legend.is_none()) legend.attr("set_title")("");
  plt.attr("ylabel")(metric, "fontsize"_a = 12);
  plt.attr("xlabel")("", "fontsize"_a = 12);
}

// Picks the chart by metric: bars for a classification metric and for R2, boxes of per-sample
// errors for MSE and MAE. R2 has no per-sample parts whose mean would give it, so it is drawn from
// the score table.
py::object comp_plot_metric(py::object compare_result, py::object figsize) {
  py::object plt = G("plt");
  py::object np = G("np");
  py::dict value = compare_result.attr("value");
  // Returns before a figure is opened, so the caller gets None and no empty window.
  if (py::len(value) == 0) {
    py::print(kMetricIncompatible);
    return py::none();
  }
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  py::object metric = value["metric"];
  if (!G(link::config::REG_METRICS).contains(metric)) {
    score_bars(value["data"], metric);
  } else if (quib::str_eq(metric, "R2")) {
    py::object table = value["data"];
    score_bars(table, metric);
    py::object col = table[metric];
    // The axis is cut to the scores with a margin of about 0.1, which makes close models easier to
    // tell apart. Scores from 0.62 to 0.97 give a lower limit of 0.5 and an upper one of 1.1,
    // which is then held at 1, the highest R2 there can be.
    py::object lower = np.attr("round")(col.attr("min")() - py::float_(0.1), 1);
    py::object upper = np.attr("round")(col.attr("max")() + py::float_(0.1), 1);
    if (upper.cast<double>() > 1.0) upper = py::int_(1);
    plt.attr("ylim")(lower, upper);
  } else if (quib::str_eq(metric, "MSE")) {
    error_boxes(value["se"], "Squared Error", "MSE");
  } else if (quib::str_eq(metric, "MAE")) {
    error_boxes(value["ae"], "Absolute Error", "MAE");
  }
  // The legend stands beside the plot, not where the library puts it: over the last model's bars
  // or boxes, which the automatic limits leave no room above.
  py::object ax = plt.attr("gca")();
  if (!ax.attr("get_legend")().is_none()) {
    G("sns").attr("move_legend")(ax, "upper left", "bbox_to_anchor"_a = py::make_tuple(1.02, 1.0), "borderaxespad"_a = 0.0);
  }
  plt.attr("title")("Predictive Performance", "fontsize"_a = 15);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(accuracy, m) {
  // Comes before the imports and class definitions. The strings given to G in the functions above,
  // such as "np" or "lowess", are names bound on this module below, so a new one needs its import
  // here.
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "IPython.display", "display");
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.lines", "Line2D");
  quib::import_from(m, "sklearn.metrics", "precision_recall_curve");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, "sklearn.metrics", "roc_curve");
  quib::import_from(m, "sklearn.metrics", "confusion_matrix");
  quib::import_from(m, "statsmodels.nonparametric.smoothers_lowess", "lowess");
  quib::import_from(m, link::diagnoser::base::BaseDiagnoser);
  quib::comparator::bind(m);
  quib::import_from(m, link::metrics::get_scoring_metric);
  quib::import_from(m, link::utils::TestDataResult);
  quib::import_from(m, link::plots::scale_plot_ticks);
  quib::import_from(m, link::config::REG_METRICS);
  quib::import_from(m, link::config::CLS_METRICS);
  quib::import_from(m, link::exceptions::QuibError);

  py::object none = py::none();
  // The base class is read from the module, so its import above has to come first. The display and
  // plot functions are static: they take a result object and can be called without a fitted
  // diagnoser.
  quib::ClassBuilder(m, "Accuracy", py::make_tuple(m.attr("BaseDiagnoser")), kAccuracyDoc)
      .def_init(&accuracy_init, py::arg("estimator"), py::arg("task_type") = none, py::arg("random_state") = 0)
      .def("fit", &accuracy_fit, py::arg("x"), py::arg("y"), py::arg("prediction") = none,
           py::arg("prediction_proba") = none, py::arg("train_idx") = none, py::arg("test_idx") = none,
           py::arg("sample_weight") = none, py::arg("feature_names") = none, py::arg("feature_types") = none,
           py::arg("target_name") = none, py::arg("predict_name") = none,
           "Record the data and predictions, then score the training and test rows.")
      .def("get_scoring", &accuracy_get_scoring,
           "Score the training and test rows with every metric; rows Train, Test, Gap.")
      .def("get_squared_error", &accuracy_get_squared_error,
           "Per-sample squared errors of the training and the test rows.")
      .def("get_absolute_error", &accuracy_get_absolute_error,
           "Per-sample absolute errors of the training and the test rows.")
      .def("get_residual", &accuracy_get_residual, py::arg("feature_name"), py::arg("use_test") = false,
           "Residuals of the training (or test) rows paired with a feature, the prediction or the target.")
      .def("get_classification_plot", &accuracy_get_classification_plot,
           "Precision-recall and ROC curves and the confusion matrix of the test rows.")
      .def("get_result", &accuracy_get_result, "The score matrix and its score names.")
      .def_static("display_table", &accuracy_display_table, py::arg("diagnose_result"),
                  "Show and return the score table, every number with four decimals.")
      .def_static("plot_classification_metrics", &accuracy_plot_classification_metrics,
                  py::arg("diagnose_result"), py::arg("figsize") = py::make_tuple(18, 6),
                  "Draw the confusion matrix, the ROC curve and the recall-precision curve.")
      .def_static("plot_residual", &accuracy_plot_residual, py::arg("diagnose_result"), py::arg("scaler") = none,
                  py::arg("sample_size") = 5000, py::arg("figsize") = py::make_tuple(8, 6),
                  "Draw the residuals against the chosen quantity.")
      .finish();

  // Has no base class, so comp_init sets up all the state itself. comp_fit asks for the class
  // "Accuracy" by name when it runs, so renaming that class means changing the string there. The
  // metric of diagnose_metric has no default: None must be passed explicitly to get the first one.
  quib::ClassBuilder(m, "AccuracyComp", py::tuple(), kAccuracyCompDoc)
      .def_init(&comp_init, py::arg("estimators"), py::arg("task_type") = none)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none,
           py::arg("train_idx") = none, py::arg("test_idx") = none, py::arg("feature_names") = none,
           py::arg("target_name") = none, py::arg("feature_types") = none,
           "Score every model on its training and test rows.")
      .def("diagnose_metric", &comp_diagnose_metric, py::arg("metric"),
           "The comparison of one metric (None: the first of the task's metrics).")
      .def_static("plot_metric", &comp_plot_metric, py::arg("compare_result"),
                  py::arg("figsize") = py::make_tuple(8, 6), "Draw the comparison of one metric.")
      .finish();
}
