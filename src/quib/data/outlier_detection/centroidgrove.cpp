// quib.data.outlier_detection.centroidgrove: the k-means tree outlier detector. The tree is grown
// best-first: a node's rows are cut by the hyperplane halfway between the two centres of a 2-means
// clustering, and the node whose cut separates its rows most is cut next. Every leaf then gets a
// dimension reducer, a boosted regressor that predicts its rows back from their reduction, and a
// principal-component model of the residuals; a row scores by the Hotelling T-squared of its
// residual in its leaf. Descending rows and the per-row statistics run in the grove kernels.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/data/outlier_detection/_protocol.hpp>
#include <quib/modelcalls.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/grove_py.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/kit/wrapper.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::np;

const char *kCentroidGroveDoc = R"(K-means tree outlier detector.

A tree over the (standardized) feature space whose every split divides a node's rows by the
hyperplane halfway between the two centres of a 2-means clustering of those rows; the node whose
split has the largest distance is split first. Each leaf gets a dimension reducer and a
reconstruction regressor, and a row's outlier score measures how badly its leaf reconstructs it:
the larger, the more outlying.

Parameters
----------
n_components : int, default=10
    Number of components of each leaf's reducer; a fit on fewer rows or columns uses that count
    (kept as ``n_components_``).
d_reduction_method : {"pca", "sparse_pca"}, default="pca"
    The leaves' reducer.
alpha : float, default=1
    Sparsity of the "sparse_pca" reducer.
max_depth : int, default=4
    A node at this depth is never split; the root has depth 0.
max_leaves : int, default=10
    The most leaves the tree has.
min_samples_leaf : int, default=50
    A split that leaves fewer rows on either side is rejected.
min_distance : float, default=0.2
    A split whose distance is below this is rejected.
distance_measure : str or callable, default="ReconstErr"
    "ReconstErr" (the worst per-feature reconstruction error of the node's rows), a two-sample
    distance summed over the features ("Euclidean", "PSI", "KS", "WD1"), or a callable
    ``f(X, y, left_indice, right_indice, **distance_measure_param)`` returning a number.
distance_measure_param : dict or None, default=None
    Keyword arguments of a callable distance measure.
standardization : bool, default=True
    Standardize the features before growing and before scoring.
random_state : int, default=0
    Seed of the clusterings and of the leaves' reducers.
)";

// Raised from two places: fit tests the setting with is_distance_measure before it does anything
// else, and calculate_distance falls through to this text when the setting is neither a string nor
// callable.
const char *kNotSupportedDistance =
    "Not supported distance measure: distance_measure must be \"ReconstErr\", the name of a distance "
    "(\"Euclidean\", \"PSI\", \"KS\", \"WD1\") or a callable, got %r.";
using quib::wrapper::kOneSample;
using quib::wrapper::kWeightShape;
const char *kDrawDepth = "draw_depth must be a number of levels (inf draws every level), not %r.";
const char *kNotParams =
    "distance_measure_param must be a dictionary of keyword arguments of the distance measure, or None, not %r.";

// Everything fit writes; a fit starts by removing it, and a failed fit removes it again.
const char *kFitted[] = {"scaler_", "n_features_in_", "feature_names_in_", "n_components_", "tree_", "node_count_",
                         "leaf_idx_list_", "estimators_", "score"};

// The format is a Python % string, so the offending value has to arrive wrapped in a one-element
// tuple. A setting of (1, 2) passed bare would be spread over two placeholders and raise a
// TypeError of its own; wrapped, it prints as (1, 2).
[[noreturn]] void fail(const char *format, py::tuple args) {
  quib::raise(G("QuibError"), py::str(format).attr("__mod__")(args));
}

// A setting checked by its kind (named as the caller typed it), as a number.
long integer_setting(py::handle self, const char *name, const quib::args::Kind &kind) {
  py::object value = self.attr(name);
  // The check comes before the conversion because int() by itself would cut 2.7 down to 2 without
  // a word.
  quib::args::check(kind, value, name, true);
  return py::int_(value).cast<long>();
}

// Everything a fit reads from the settings that the libraries would refuse in words that name
// nothing (a seed out of numpy's range, a reducer's name) or take without a word (a cut-off
// distance that is not a number, which would never split a node), refused by name before
// anything is fitted.
void check_settings(py::handle self) {
  namespace args = quib::args;
  args::check(args::positive_int(), self.attr("n_components"), "n_components", true);
  args::check(args::one_of(quib::listed("pca", "sparse_pca")), self.attr("d_reduction_method"), "d_reduction_method",
              true);
  args::check(args::at_least_zero(), self.attr("alpha"), "alpha", true);
  args::check(args::int_at_least(0), self.attr("max_depth"), "max_depth", true);
  // No leaf to add (0 or 1) leaves the root alone.
  args::check(args::int_at_least(0), self.attr("max_leaves"), "max_leaves", true);
  args::check(args::positive_int(), self.attr("min_samples_leaf"), "min_samples_leaf", true);
  args::check(args::finite_real(), self.attr("min_distance"), "min_distance", true);
  py::object params = self.attr("distance_measure_param");
  // None is accepted and means that a callable measure is called without keywords;
  // calculate_distance makes the same distinction.
  if (!params.is_none() && !py::isinstance<py::dict>(params)) fail(kNotParams, py::make_tuple(params));
  // Called for its refusal alone, the result is dropped: fit builds its generator from
  // random_state itself, and node_split hands the setting to KMeans as it stands.
  G("seed")(self.attr("random_state"), "random_state");
}

// Read afresh from the setting by both fit and scoring, not remembered from the fit. The setting
// therefore has to stay as it was at fit time, or the scored rows and the tree's cuts are in
// different units.
bool standardizes(py::handle self) { return G("on_off")(self.attr("standardization"), "standardization").cast<bool>(); }

long length(py::handle a) { return long(py::len(a)); }

// Works on the instance's own __dict__ and tests each name first, so a first fit, or one that
// failed halfway, does not trip over attributes that were not written yet. Any new attribute that
// fit writes belongs in kFitted, or it outlives a refit.
void unfit(py::handle self) {
  py::dict state = self.attr("__dict__");
  for (const char *name : kFitted) {
    if (state.contains(name)) py::delattr(self, name);
  }
}

// The clusterings and the leaf regressors run on one thread. Both libraries run their loops on
// OpenMP teams whose idle threads spin while they wait; on a machine busier than its cores (a
// shared notebook server, a CI runner) those spinning threads took a 1,200-row clustering from
// 25 ms to 16 s and a 10^5-row fit past ten minutes. One thread keeps a fit's time proportional
// to its work whatever else runs beside it. Results do not depend on the thread count.
class OneThread {
 public:
  // The limit holds from construction to the end of the enclosing block, so the block must cover
  // just the call that needs it. If __enter__ throws, the destructor does not run and __exit__ is
  // not called for a context that was not entered.
  OneThread() : limits_(G("one_thread")()) {
    limits_.attr("__enter__")();
  }
  ~OneThread() {
    py::error_scope keep;  // restoring the pools must not disturb an error on its way out
    try {
      // An exception leaving a destructor would end the process, so one raised while the limit is
      // lifted is dropped here.
      limits_.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (py::error_already_set &) {
    }
  }
  // A copy would call __exit__ a second time on the same context, hence no copying.
  OneThread(const OneThread &) = delete;
  OneThread &operator=(const OneThread &) = delete;

 private:
  py::object limits_;
};

// ---------------------------------------------------------------- construction, validation, nodes

void grove_init(py::object self, py::object n_components, py::object d_reduction_method, py::object alpha,
                py::object max_depth, py::object max_leaves, py::object min_samples_leaf, py::object min_distance,
                py::object distance_measure, py::object distance_measure_param, py::object standardization,
                py::object random_state) {
  // The values are stored exactly as passed, under the parameter names: scikit-learn's get_params
  // and clone read them back by those names, and clone refuses an estimator whose constructor
  // altered one. Checks therefore wait for fit, which also catches settings changed through
  // set_params.
  self.attr("n_components") = n_components;
  self.attr("d_reduction_method") = d_reduction_method;
  self.attr("alpha") = alpha;
  self.attr("max_depth") = max_depth;
  self.attr("max_leaves") = max_leaves;
  self.attr("min_samples_leaf") = min_samples_leaf;
  self.attr("min_distance") = min_distance;
  self.attr("distance_measure") = distance_measure;
  self.attr("distance_measure_param") = distance_measure_param;
  self.attr("standardization") = standardization;
  self.attr("random_state") = random_state;
}

// Turns fit's input into rows, a flat target and flat weights of the same length. Besides
// checking, validate_data records n_features_in_ on the detector, which calculate_distance and
// decision_function read later. Rows without a positive weight are dropped here, so positions used
// during growth refer to the returned rows, not to the caller's.
py::tuple validate_input(py::object self, py::object x, py::object y, py::object sample_weight) {
  if (y.is_none()) y = np().attr("ones")(length(x));
  py::tuple xy = G("validate_data")(self, x, y);
  x = xy[0];
  y = xy[1];
  // A target of shape (n, 1) is flattened, with scikit-learn's warning, while one with several
  // columns is left as it is at this step.
  if (y.attr("ndim").cast<long>() == 2 && y.attr("shape")[py::int_(1)].cast<long>() == 1) {
    y = G("column_or_1d")(y, "warn"_a = true);
  }
  const long n = x.attr("shape")[py::int_(0)].cast<long>();
  if (sample_weight.is_none()) {
    sample_weight = np().attr("ones")(n);
  } else {
    // Numbers, or the first value that is not one, named.
    sample_weight = G("numbers_of")(sample_weight, "sample_weight");
    // The ndim test has to come first, since a scalar has no shape[0] to read. The size test then
    // lets a single column through and refuses more: for 4 rows, shape (4, 1) has size 4 and
    // passes, (4, 2) has size 8 and is refused.
    if (sample_weight.attr("ndim").cast<long>() == 0 || sample_weight.attr("shape")[py::int_(0)].cast<long>() != n ||
        sample_weight.attr("size").cast<long>() != n) {
      quib::raise(quib::builtins("ValueError"), kWeightShape);
    }
    sample_weight = sample_weight.attr("reshape")(n);
    py::object valid = np().attr("flatnonzero")(sample_weight.attr("__gt__")(0));
    x = x[valid];
    y = y[valid];
    sample_weight = sample_weight[valid];
    const double total = np().attr("sum")(sample_weight).cast<double>();
    // Rescales the kept weights to an average of 1, as if unweighted. Weights 2, 0, 1, 1 keep
    // three rows with a total of 4, so the factor is 3/4 and they become 1.5, 0.75, 0.75, which
    // sum to 3. With no row kept the total is 0 and the division is skipped; fit refuses that case
    // afterwards.
    if (total > 0) sample_weight = sample_weight * py::float_(double(length(valid)) / total);
  }
  // Tested after the weights have removed rows, so a larger table with a single positive weight is
  // refused as well. Zero rows pass here and get their own message in fit.
  if (x.attr("shape")[py::int_(0)].cast<long>() == 1) quib::raise(quib::builtins("ValueError"), kOneSample);
  return py::make_tuple(x, np().attr("ravel")(y), np().attr("ravel")(sample_weight));
}

// Adds one record to tree_ and links it from its parent, which must already be there. Ids count up
// from 1 without gaps, so node_count_ is both the number of nodes and the newest id; tree_arrays
// and known_node rely on that. The parent's is_leaf is not touched here: grow clears it together
// with writing the cut.
py::int_ add_node(py::object self, py::object parent_id, py::object is_left, py::object is_leaf, py::object depth,
                  py::object sample_indice) {
  py::int_ id(self.attr("node_count_").cast<long>() + 1);
  self.attr("node_count_") = id;
  py::dict tree = self.attr("tree_");
  if (!parent_id.is_none()) {
    py::object parent = tree[parent_id];
    parent[py::bool_(is_left).cast<bool>() ? "left_child_id" : "right_child_id"] = id;
  }
  py::dict record;
  record["node_id"] = id;
  record["parent_id"] = parent_id;
  record["is_left"] = is_left;
  record["is_leaf"] = is_leaf;
  record["depth"] = depth;
  record["left_child_id"] = py::none();
  record["right_child_id"] = py::none();
  record["n_samples"] = py::int_(length(sample_indice));
  tree[id] = record;
  return id;
}

// ---------------------------------------------------------------- descent

// The tree as the arrays the kernel reads, by node position (id - 1).
struct TreeArrays {
  py::object is_leaf, left, right, coef, intercept;
};

// Flattens the id-keyed records into arrays where node id v + 1 sits at position v. A root 1 with
// children 2 and 3 gives left[0] = 1 and right[0] = 2. The cuts must have p coefficients, p being
// the width of the rows about to descend.
TreeArrays tree_arrays(py::handle self, long p) {
  py::dict tree = self.attr("tree_");
  const long nodes = self.attr("node_count_").cast<long>();
  // The starting values describe a leaf (flag 1, children -1, zero cut), so the loop below fills
  // in split nodes and skips the rest.
  std::vector<std::uint8_t> is_leaf(std::size_t(nodes), 1);
  std::vector<std::int64_t> left(std::size_t(nodes), -1), right(std::size_t(nodes), -1);
  std::vector<double> intercept(std::size_t(nodes), 0.0);
  py::object coef = np().attr("zeros")(py::make_tuple(nodes, p));
  for (long v = 0; v < nodes; ++v) {
    py::object record = tree[py::int_(v + 1)];
    if (py::bool_(record["is_leaf"]).cast<bool>()) continue;
    is_leaf[std::size_t(v)] = 0;
    left[std::size_t(v)] = record["left_child_id"].cast<std::int64_t>() - 1;
    right[std::size_t(v)] = record["right_child_id"].cast<std::int64_t>() - 1;
    intercept[std::size_t(v)] = record["kmeans_intercept"].cast<double>();
    py::object row = np().attr("asarray")(record["kmeans_coef"], "dtype"_a = "float64");
    // Compared explicitly because numpy would spread a one-coefficient cut over all p columns in
    // the assignment below instead of failing.
    if (length(row) != p) {
      throw py::value_error("X has " + std::to_string(p) + " columns, but node " + std::to_string(v + 1) +
                            " splits rows of " + std::to_string(length(row)) + " columns.");
    }
    coef[py::int_(v)] = row;
  }
  return {py::array(py::cast(is_leaf)), py::array(py::cast(left)), py::array(py::cast(right)), coef,
          py::array(py::cast(intercept))};
}

// Expects rows already in the tree's units and does no scaling itself. It asks for tree_ alone,
// because fit_leaves calls it while estimators_ and score do not exist yet.
py::object predict_leaf_id(py::object self, py::object X) {
  G("check_is_fitted")(self, "tree_");
  // Missing or infinite values have no side of a cut: refused by feature, not sent down a branch.
  X = G("detector_rows")(X)[py::int_(0)];
  quib::darray x = quib::grove::matrix(X, "X");
  TreeArrays t = tree_arrays(self, long(x.shape(1)));
  py::object positions = quib::grove::leaf_positions(x, t.is_leaf, t.left, t.right, t.coef, t.intercept);
  // The kernel answers in array positions from 0, while tree_, leaf_idx_list_ and estimators_ are
  // keyed by ids from 1.
  return positions + py::int_(1);
}

// The rows of `rows` (positions into X) that the cut (coef, intercept) sends left, by the kernel that
// also descends rows at scoring time, so that each leaf finds exactly the rows the growth put there.
py::object goes_left(py::object xs, py::object coef, double intercept) {
  // Builds a three-node tree: position 0 holds the cut, positions 1 and 2 are its left and right
  // leaves with zero cuts. A row that ends at position 1 went left, which the comparison at the
  // end turns into a mask over the rows of xs.
  const long p = length(coef);
  py::object table = np().attr("zeros")(py::make_tuple(3, p));
  table[py::int_(0)] = coef;
  std::vector<std::uint8_t> is_leaf{0, 1, 1};
  std::vector<std::int64_t> left{1, -1, -1}, right{2, -1, -1};
  std::vector<double> intercepts{intercept, 0.0, 0.0};
  py::object positions = quib::grove::leaf_positions(xs, py::array(py::cast(is_leaf)), py::array(py::cast(left)),
                                                     py::array(py::cast(right)), table,
                                                     py::array(py::cast(intercepts)));
  return positions.attr("__eq__")(1);
}

// The rows in the tree's units when `scale` (True or False: None would read as False and score
// unscaled rows without a word).
py::object scaled(py::object self, py::tuple rows, py::object scale) {
  quib::args::check(quib::args::flag(), scale, "scale", true);
  // rows is the pair (values, column names). Passing the fitted scaler_ applies the training scale
  // to new rows, whereas fit passes None to have a scaler made. Item 1 of the result is the scaled
  // rows, item 0 the scaler.
  if (py::bool_(scale) && standardizes(self)) return G("standardized")(rows[0], self.attr("scaler_"), rows[1])[py::int_(1)];
  return rows[0];
}

// The rows to score, read as the detector read its training rows, with as many columns.
py::tuple scored_rows(py::object self, py::object X) {
  // Both lookups fall back to None: feature_names_in_ is absent when the training rows came
  // without names, and also while fit computes its training scores, since the names are stored
  // after that.
  return G("detector_rows")(X, py::getattr(self, "feature_names_in_", py::none()),
                            py::getattr(self, "n_features_in_", py::none()));
}

// Builds the path of each leaf once and then hands every row the path of its leaf, so the climb to
// the root is not repeated per row. The result has one line per row of X and one column per node.
py::object decision_path(py::object self, py::object X, py::object scale) {
  G("check_is_fitted")(self, "tree_");
  X = scaled(self, scored_rows(self, X), scale);
  py::object leaf_id = self.attr("predict_leaf_id")(X);
  const long nodes = self.attr("node_count_").cast<long>();
  py::dict tree = self.attr("tree_");
  // One path row per node id; each row of X takes its leaf's row.
  py::object paths = np().attr("zeros")(py::make_tuple(nodes + 1, nodes));
  for (py::handle leaf : self.attr("leaf_idx_list_")) {
    // Indexing with a single integer gives a view, so the writes below land in paths itself. Row 0
    // of paths stays unused, as ids start at 1.
    py::object row = paths[leaf];
    py::object node = py::reinterpret_borrow<py::object>(leaf);
    // Climbs by parent_id until the root, whose parent is None. If 1 splits into 2 and 3, and 2
    // into 4 and 5, leaf 4 marks columns 3, 1 and 0.
    while (!node.is_none()) {
      row[py::int_(node.cast<long>() - 1)] = 1.0;
      node = tree[node]["parent_id"];
    }
  }
  return paths[np().attr("asarray")(leaf_id, "dtype"_a = "int64")];
}

// Scores rows leaf by leaf: each group goes through its leaf's reducer, then its regressor, and
// the remaining residual is measured against the residuals that leaf had in training. A score is
// thus relative to the row's own leaf. fit calls this with scale false on its already scaled rows
// to get the training scores.
py::object decision_function(py::object self, py::object X, py::object scale) {
  G("check_is_fitted")(self, "tree_");
  X = scaled(self, scored_rows(self, X), scale);
  // Rows with missing or infinite values, or of another width, have no defined score.
  X = G("check_array")(X);
  const long n = X.attr("shape")[py::int_(0)].cast<long>();
  const long p = X.attr("shape")[py::int_(1)].cast<long>(), fitted_p = self.attr("n_features_in_").cast<long>();
  if (p != fitted_p) {
    throw py::value_error(py::str(quib::messages::MODEL_FEATURE_COUNT)
                              .attr("__mod__")(py::make_tuple(p, "CentroidGrove", fitted_p))
                              .cast<std::string>());
  }
  py::object scores = np().attr("zeros")(n);
  py::object leaf_id = self.attr("predict_leaf_id")(X);
  py::dict estimators = self.attr("estimators_");
  for (py::handle leaf : np().attr("unique")(leaf_id)) {
    // Positions within X, used to take the leaf's rows out and to write their scores back, so the
    // result keeps the order of the input.
    py::object rows = np().attr("flatnonzero")(leaf_id.attr("__eq__")(leaf));
    py::object x = X[rows];
    py::object models = estimators[py::int_(leaf.cast<long>())];
    py::object P = models["pca"], G_ = models["xgb"], R = models["pca_recon"];
    // Has to repeat the reconstruction of calculate_spca exactly, because the regressor was
    // trained on that reconstruction as its input.
    py::object rebuilt = np().attr("matmul")(P.attr("transform")(x), P.attr("components_")) + P.attr("mean_");
    // The prediction is brought back to the shape of x, since a one-column target comes back flat
    // and would otherwise broadcast against it. The sign, predicted minus actual, matches
    // fit_leaves; flipping it in one place would measure against the wrong mean.
    py::object residual = G_.attr("predict")(rebuilt).attr("reshape")(x.attr("shape")) - x;
    scores[rows] = quib::grove::residual_t2(residual, R.attr("mean_"), R.attr("components_"),
                                            R.attr("explained_variance_"));
  }
  return scores;
}

// Compares scores with the distribution of the training scores kept in score. Without X the
// training scores are themselves the ones flagged; scale then has no effect, but a bad value is
// still refused.
py::object predict(py::object self, py::object X, py::object scale, py::object threshold) {
  G("check_is_fitted")(self, "tree_");
  quib::args::check(quib::args::flag(), scale, "scale", true);
  py::object training = self.attr("score");
  // Called through the Python object, so a subclass that overrides decision_function is respected.
  py::object scores = X.is_none() ? training : self.attr("decision_function")(X, "scale"_a = scale);
  return G("flag_outliers")(scores, training, threshold);
}

// ---------------------------------------------------------------- split distance and reconstruction

py::object reducer_random_state(py::object self) {
  // During a fit the reducers share one generator, so each draws where the previous one stopped
  // and their order affects the result. Outside a fit a fresh generator is made from random_state,
  // so repeated calls to calculate_spca start from the same state.
  py::dict state = self.attr("__dict__");
  if (state.contains("_fit_random_state")) return state["_fit_random_state"];
  return np().attr("random").attr("RandomState")(self.attr("random_state"));
}

// Fits a reducer to xs and returns the error per column, the rows rebuilt from their reduction,
// and the reducer. dist takes item 0; fit_leaves takes items 1 and 2.
py::tuple calculate_spca(py::object self, py::object xs) {
  xs = np().attr("asarray")(xs, "dtype"_a = "float64");
  py::tuple shape = xs.attr("shape");
  if (shape.size() != 2) throw py::value_error("calculate_spca needs two-dimensional rows.");
  py::dict state = self.attr("__dict__");
  // Inside or after a fit the capped count applies; before one, the setting as given.
  py::object n_components = state.contains("n_components_") ? py::object(state["n_components_"])
                                                             : py::object(self.attr("n_components"));
  py::object rng = reducer_random_state(self);
  py::object model = quib::str_eq(self.attr("d_reduction_method"), "sparse_pca")
                         ? G("SparsePCA")("n_components"_a = n_components, "alpha"_a = self.attr("alpha"),
                                          "random_state"_a = rng)
                         : G("PCA")("n_components"_a = n_components, "random_state"_a = rng);
  model.attr("fit")(xs);
  // Projects the rows down and back up, then adds the mean again that both reducers subtract in
  // transform. Any further reducer must offer transform, components_ and mean_ for this and for
  // decision_function.
  py::object xs_hat_pc = np().attr("matmul")(model.attr("transform")(xs), model.attr("components_")) +
                         model.attr("mean_");
  py::object rec_metrics = quib::grove::column_mse(xs, xs_hat_pc);
  return py::make_tuple(rec_metrics, xs_hat_pc, model);
}

py::object dist(py::object self, py::object X, py::object y, py::object left_indice, py::object right_indice) {
  py::object stacked = np().attr("vstack")(py::make_tuple(X[left_indice], X[right_indice]));
  py::tuple spca = self.attr("calculate_spca")(stacked);
  return np().attr("max")(spca[0]);
}

// Any string passes, whatever it names; the names are told apart in calculate_distance.
bool is_distance_measure(py::handle measure) {
  return py::isinstance<py::str>(measure) || py::hasattr(measure, "__call__");
}

// Chooses the measure by the type of the setting, strings first. The index arguments are positions
// into X, and a callable gets them as they are, together with the full X and y.
py::object calculate_distance(py::object self, py::object X, py::object left_indice, py::object right_indice,
                              py::object y) {
  py::object measure = self.attr("distance_measure");
  if (py::isinstance<py::str>(measure)) {
    if (quib::str_eq(measure, "ReconstErr")) return self.attr("dist")(X, y, left_indice, right_indice);
    py::list per_feature;
    const long p = self.attr("n_features_in_").cast<long>();
    for (long i = 0; i < p; ++i) {
      per_feature.append(G("calculate_distance")(quib::column(X, i)[left_indice], quib::column(X, i)[right_indice],
                                                 "method"_a = measure));
    }
    // A sum, not a mean, so the value grows with the number of columns: five columns at 0.05 each
    // give 0.25 and pass a min_distance of 0.2 that no single one would reach.
    return np().attr("sum")(per_feature);
  }
  if (py::hasattr(measure, "__call__")) {
    py::object params = self.attr("distance_measure_param");
    if (params.is_none()) return measure(X, y, left_indice, right_indice);
    return measure(X, y, left_indice, right_indice, **py::dict(params));
  }
  // fail does not return, which is why no return statement follows.
  fail(kNotSupportedDistance, py::make_tuple(measure));
}

// ---------------------------------------------------------------- growth

py::tuple node_split(py::object self, py::object X, py::object y, py::object sample_weight, py::object sample_indice) {
  // Proposes a cut for one node without changing the tree. It returns (coef, intercept, left
  // positions, right positions, distance), and grow reads these by index, so the order matters.
  // Size limits and min_distance are left to grow.
  py::object xs = X[sample_indice];
  // Seeded with the setting itself rather than the fit's shared generator, so what the reducers
  // draw does not shift the clusterings.
  py::object kmeans = G("KMeans")("n_clusters"_a = 2, "n_init"_a = 10, "random_state"_a = self.attr("random_state"));
  {
    OneThread one;
    kmeans.attr("fit")(xs, "sample_weight"_a = sample_weight[sample_indice]);
  }
  py::object centers = kmeans.attr("cluster_centers_");
  py::object c1 = centers[py::int_(0)], c2 = centers[py::int_(1)];
  py::object coef = c2 - c1;
  // A row x is nearer c1 than c2 exactly when (c2 - c1)·x + (|c1|² - |c2|²) / 2 < 0. With c1 = (0,
  // 0) and c2 = (2, 0), coef is (2, 0) and the intercept -2: a row with first value 0.5 gives -1
  // and goes left, towards c1, while 1 gives 0, the boundary that get_rule counts as right.
  const double intercept = 0.5 * (np().attr("sum")(c1 * c1).cast<double>() - np().attr("sum")(c2 * c2).cast<double>());
  py::object left_flag = goes_left(xs, coef, intercept);
  // The mask covers the node's rows, but indexing sample_indice with it yields positions into the
  // full X, which is what the children and the distance measures expect.
  py::object left_indice = sample_indice[left_flag];
  py::object right_indice = sample_indice[left_flag.attr("__invert__")()];
  // Passed by keyword because y comes last in this method, unlike in dist and in a callable
  // measure.
  py::object distance = self.attr("_calculate_distance")("X"_a = X, "y"_a = y, "left_indice"_a = left_indice,
                                                          "right_indice"_a = right_indice);
  return py::make_tuple(coef, py::float_(intercept), left_indice, right_indice, distance);
}

// A fresh record from pending lacks the key altogether, so a missing entry counts as no split yet.
bool has_split(py::handle record) {
  py::dict r = py::reinterpret_borrow<py::dict>(record);
  return r.contains("has_split_info") && py::bool_(r["has_split_info"]).cast<bool>();
}

bool all_have_split(const py::list &queue) {
  for (py::handle record : queue) {
    if (!has_split(record)) return false;
  }
  return true;
}

// A queue entry, separate from the node's record in tree_. It carries the row positions and later
// the candidate cut, neither of which the tree shows until the node is actually chosen.
py::dict pending(py::object id, py::object parent_id, py::object sample_indice, long depth, bool is_left) {
  py::dict record;
  record["node_id"] = id;
  record["parent_id"] = parent_id;
  record["sample_indice"] = sample_indice;
  record["depth"] = py::int_(depth);
  record["is_left"] = py::bool_(is_left);
  return record;
}

// Grows the tree by repeating two steps: give every waiting node a candidate cut, then carry out
// the cut with the largest distance. A node's candidate is computed once and kept on its queue
// entry, so an iteration clusters only nodes that have none. Nodes that are dropped, or still
// waiting at the end, simply remain leaves.
void grow(py::object self, py::object X, py::object y, py::object sample_weight) {
  namespace args = quib::args;
  const long max_depth = integer_setting(self, "max_depth", args::int_at_least(0));
  const long max_leaves = integer_setting(self, "max_leaves", args::int_at_least(0));
  const long min_samples_leaf = integer_setting(self, "min_samples_leaf", args::positive_int());
  const double min_distance = py::float_(self.attr("min_distance")).cast<double>();
  const long n = X.attr("shape")[py::int_(0)].cast<long>();

  self.attr("tree_") = py::dict();
  self.attr("node_count_") = py::int_(0);
  py::object root_indice = np().attr("arange")(n);
  // The id 1 is written by hand and must agree with what add returns for the first node, which
  // holds because node_count_ was just set to 0.
  py::dict root = pending(py::int_(1), py::none(), root_indice, 0, false);
  root["n_samples"] = py::int_(n);
  py::list queue;
  queue.append(root);
  py::object add = self.attr("_add_node");
  add(py::none(), false, true, 0, root_indice);
  // The same dictionary object as the attribute, so nodes added through add appear here without
  // reading it again.
  py::dict tree = self.attr("tree_");

  // A split replaces one leaf by two, a net gain of one, so max_leaves - 1 splits starting from
  // the root give at most max_leaves leaves. With 0 or 1 the loop does not run.
  for (long iteration = 0; iteration < max_leaves - 1; ++iteration) {
    // Candidate pass: every queued node without a candidate split gets one, or leaves the queue
    // for good when it cannot be split.
    while (py::len(queue) > 0 && !all_have_split(queue)) {
      // Entries are taken from the front and put back at the end, so one full turn keeps their
      // relative order, on which the tie rule below depends. The loop ends because a turn leaves
      // each entry either with a split or out of the queue.
      py::dict record = queue.attr("pop")(0);
      const long depth = record["depth"].cast<long>();
      const long rows = length(record["sample_indice"]);
      // rows < 2 * min_samples_leaf, without overflow for the largest settings.
      bool final = depth >= max_depth || rows / 2 < min_samples_leaf;
      if (!final && has_split(record)) {
        queue.append(record);
        continue;
      }
      if (final) continue;
      py::tuple split = self.attr("_node_split")(X, y, sample_weight, record["sample_indice"]);
      const double distance = py::float_(split[4]).cast<double>();
      // A distance that is not a number is no evidence of a cut.
      final = length(split[2]) < min_samples_leaf || length(split[3]) < min_samples_leaf ||
              !(distance >= min_distance);
      if (final) continue;
      record["has_split_info"] = true;
      record["distance"] = split[4];
      record["left_indice"] = split[2];
      record["right_indice"] = split[3];
      record["kmeans_coef"] = split[0];
      record["kmeans_intercept"] = split[1];
      queue.append(record);
    }
    if (py::len(queue) == 0) break;
    // The largest distance wins; among equals, the first queued, which is the oldest node.
    long best = 0;
    double best_distance = -std::numeric_limits<double>::infinity();
    for (long i = 0; i < length(queue); ++i) {
      // Each entry has a distance by now, since the candidate pass ends only when that holds.
      const double d = py::float_(queue[py::int_(i)]["distance"]).cast<double>();
      if (d > best_distance) {
        best = i;
        best_distance = d;
      }
    }
    py::dict chosen = queue.attr("pop")(best);
    py::object id = chosen["node_id"];
    const long child_depth = chosen["depth"].cast<long>() + 1;
    // The left child is added first, so its id is one below its sibling's: the root's children are
    // 2 and 3. Both enter as leaves and join the queue without a candidate.
    for (bool is_left : {true, false}) {
      py::object indice = chosen[is_left ? "left_indice" : "right_indice"];
      py::object child = add(id, is_left, true, child_depth, indice);
      queue.append(pending(child, id, indice, child_depth, is_left));
    }
    py::object parent = tree[id];
    // The node becomes a split node only now, after add has written both child ids. tree_arrays
    // reads the children and the cut of whatever is not a leaf, so these fields belong together.
    parent["is_leaf"] = false;
    parent["distance"] = chosen["distance"];
    parent["kmeans_coef"] = chosen["kmeans_coef"];
    parent["kmeans_intercept"] = chosen["kmeans_intercept"];
  }
}

// Fits three models per leaf: the reducer, a regressor from the reduced-and-rebuilt rows to the
// actual ones, and a component model of what the regressor still misses. Sample weights are not
// used here; beyond dropping rows, they act on the clusterings alone.
void fit_leaves(py::object self, py::object X) {
  py::list leaves;
  for (auto item : py::dict(self.attr("tree_"))) {
    if (py::bool_(item.second["is_leaf"]).cast<bool>()) leaves.append(item.first);
  }
  self.attr("leaf_idx_list_") = leaves;
  py::dict estimators;
  // Leaf membership is found by descending the tree again rather than kept from the growth. It
  // needs X in the same units and row set that grow received.
  py::object leaf_id = self.attr("predict_leaf_id")(X);
  for (py::handle leaf : leaves) {
    py::object xs = X[np().attr("flatnonzero")(leaf_id.attr("__eq__")(leaf))];
    py::tuple spca = self.attr("calculate_spca")(xs);
    py::object xs_hat_pc = spca[1];
    py::object xgb = G("XGBRegressor")("max_depth"_a = 2, "n_estimators"_a = 100, "n_jobs"_a = 1);
    xgb.attr("fit")(xs_hat_pc, xs);
    py::object error = xgb.attr("predict")(xs_hat_pc).attr("reshape")(xs.attr("shape")) - xs;
    // Without a component count PCA keeps min(rows, columns) components, so the residuals are
    // described along all the directions they have, not just the main ones.
    py::object pca_recon = G("PCA")();
    pca_recon.attr("fit")(error);
    py::dict models;
    models["pca"] = spca[2];
    models["pca_recon"] = pca_recon;
    models["xgb"] = xgb;
    estimators[leaf] = models;
  }
  self.attr("estimators_") = estimators;
}

py::object fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  py::object measure = self.attr("distance_measure");
  // Tested before unfit, so an unsupported measure leaves an earlier fit intact. Failures from
  // here on lose it, because the fitted attributes are removed first.
  if (!is_distance_measure(measure)) fail(kNotSupportedDistance, py::make_tuple(measure));
  unfit(self);
  try {
    check_settings(self);
    // The component cap is the fit's own: the parameter stays as the caller set it.
    long n_components = integer_setting(self, "n_components", quib::args::positive_int());
    // Read by name, missing values refused by feature, as every detector reads its rows.
    py::tuple rows = G("training_rows")(X);
    py::tuple shape = np().attr("shape")(rows[0]);
    if (shape.size() == 2) {
      // Capped by the whole training table: a setting of 10 on 200 rows and 6 columns gives 6. It
      // must be stored before grow, because the "ReconstErr" distance already fits reducers with
      // it.
      n_components = std::min({n_components, shape[0].cast<long>(), shape[1].cast<long>()});
    }
    self.attr("n_components_") = py::int_(n_components);
    X = rows[0];
    if (standardizes(self)) {
      // Scaling happens before _validate_input drops rows without weight, so those rows still take
      // part in the scaler.
      py::tuple made = G("standardized")(X, py::none(), rows[1]);
      self.attr("scaler_") = made[0];
      X = made[1];
    }
    // The reducers draw from a generator of their own, seeded by random_state, never from
    // numpy's process-wide one.
    self.attr("_fit_random_state") = np().attr("random").attr("RandomState")(self.attr("random_state"));
    py::tuple data = self.attr("_validate_input")(X, y, sample_weight);
    X = data[0];
    // No row had a positive weight. Caught here, before the growth would run on an empty table.
    if (X.attr("shape")[py::int_(0)].cast<long>() == 0) quib::raise(G("QuibError"), G("MSG_NO_WEIGHT"));
    grow(self, X, data[1], data[2]);
    fit_leaves(self, X);
    // X is already in the tree's units, so scale must be false or the rows would be standardized
    // twice. Needs the tree and estimators_ from the two calls above.
    self.attr("score") = self.attr("decision_function")(X, "scale"_a = false);
    // Stored after _validate_input, since scikit-learn's validate_data sets or clears
    // feature_names_in_ itself according to the table it is given.
    if (!rows[1].is_none()) self.attr("feature_names_in_") = np().attr("asarray")(rows[1], "dtype"_a = "object");
    // With the generator gone, a later calculate_spca starts from random_state again instead of
    // from wherever this fit stopped.
    py::delattr(self, "_fit_random_state");
  } catch (...) {
    unfit(self);
    // Not among kFitted, so unfit does not remove it. The test covers failures that came before it
    // was made.
    if (py::dict(self.attr("__dict__")).contains("_fit_random_state")) py::delattr(self, "_fit_random_state");
    throw;
  }
  return self;
}

// ---------------------------------------------------------------- rules and drawing

// A node id of the fitted tree, or QuibError naming the argument and the ids there are.
void known_node(const py::dict &tree, py::handle node_id, const char *name) {
  // The type test goes first: looking up an unhashable value such as a list would raise a
  // TypeError, and 1.0 would be found as 1 because the two are equal as keys. The message can give
  // the tree's size as the top id because ids have no gaps.
  if (!quib::args::integral(node_id) || !tree.contains(node_id)) {
    quib::raise(G("QuibError"), std::string(name) + " must be a node id of the fitted tree (1 to " +
                                    std::to_string(py::len(tree)) + "), not " + quib::args::shown(node_id) + ".");
  }
}

// Writes the cut as text, in the units the tree was grown in, so with standardization on x0 is the
// standardized first column. Coefficients (2, 0) and intercept -2 give "2.0000 * x0 + 0.0000 * x1
// + -2.0000 < 0" for the left side and ">= 0" for the right. A leaf has no rule and gives None.
py::object get_rule(py::object self, py::object node_id, py::object left_in) {
  py::dict tree = self.attr("tree_");
  known_node(tree, node_id, "node_id");
  quib::args::check(quib::args::flag(), left_in, "left", true);
  const bool left = py::bool_(left_in);
  py::object record = tree[node_id];
  if (py::bool_(record["is_leaf"]).cast<bool>()) return py::none();
  py::list terms;
  long i = 0;
  for (py::handle c : record["kmeans_coef"]) {
    terms.append(py::str("{} * x{}").format(quib::builtins("format")(c, "0.4f"), i++));
  }
  std::string text = py::str(" + ").attr("join")(terms).cast<std::string>();
  text += py::str(" + %0.4f").attr("__mod__")(record["kmeans_intercept"]).cast<std::string>();
  text += left ? " < 0" : " >= 0";
  return py::str(text);
}

py::object plot_tree(py::object self, py::object draw_depth_in, py::object start_node_id, py::object figsize) {
  // Copied because the layout below writes positions and labels into the records, which must not
  // end up in the fitted tree.
  py::dict tree = G("deepcopy")(self.attr("tree_"));
  known_node(tree, start_node_id, "start_node_id");  // before any figure
  if (!quib::args::real(draw_depth_in)) fail(kDrawDepth, py::make_tuple(draw_depth_in));
  quib::args::check(quib::args::size(), figsize, "figsize", true);
  py::object start = tree[start_node_id];
  const double draw_depth = py::float_(draw_depth_in).cast<double>();
  const long S = start["depth"].cast<long>();
  long M = 0;
  for (auto item : tree) M = std::max(M, item.second["depth"].cast<long>());
  // T is the number of levels drawn and D the deepest tree depth among them. From the root of a
  // tree of depth 3, an infinite draw_depth gives T = 4 and D = 3, while 1 gives T = 2 and D = 1.
  // M is taken over the whole tree, not just the part below the start node.
  const double T = std::min(double(M - S), draw_depth) + 1;
  const double D = std::min(double(M), double(S) + draw_depth);

  py::dict placed;
  long counter = 0;
  py::list stack;
  stack.append(start);
  while (py::len(stack) > 0) {
    py::object record = stack.attr("pop")();
    const long depth = record["depth"].cast<long>();
    if (double(depth) > D) continue;
    const long r = depth - S;
    py::object xy, parent_xy = py::none();
    // The first record placed is the start node. It may have a parent in the tree, but that parent
    // is not drawn and has no position, so it is treated as a root.
    if (record["parent_id"].is_none() || counter == 0) {
      xy = py::make_tuple(0.5, 0.1);
    } else {
      parent_xy = placed[record["parent_id"]]["xy"];
      const double px = parent_xy[py::int_(0)].cast<double>();
      // Halves the sideways step at each level so subtrees do not overlap: children of the start
      // node sit at 0.25 and 0.75, and theirs 0.125 to either side.
      const double step = 1.0 / std::pow(2.0, double(r + 1));
      const double x = py::bool_(record["is_left"]).cast<bool>() ? px - step : px + step;
      // Heights are fractions measured from the top. With T = 4, the levels below the start node
      // lie at 0.3, 0.6 and 0.9.
      xy = py::make_tuple(x, 3.0 * double(r) / (3.0 * T - 2.0));
    }
    ++counter;
    // Holds a reference, so the position and label set below are visible through placed. A parent
    // is placed before its children are popped, which the lookup of its xy above requires.
    placed[record["node_id"]] = record;
    std::string id = py::str(record["node_id"]).cast<std::string>();
    std::string size = py::str(py::int_(record["n_samples"])).cast<std::string>();
    const bool leaf = py::bool_(record["is_leaf"]).cast<bool>();
    std::string label = leaf ? "____Node " + id + "____" + "\nSize: " + size
                             : "Node " + id +
                                   py::str("\nDistance: %0.4f").attr("__mod__")(record["distance"]).cast<std::string>() +
                                   "\nSize: " + size;
    record["xy"] = xy;
    record["parent_xy"] = parent_xy;
    record["label"] = py::str(label);
    if (!leaf) {
      stack.append(tree[record["left_child_id"]]);
      stack.append(tree[record["right_child_id"]]);
    }
  }

  py::object plt = G("plt");
  // One axes over the whole figure, the boxes placed by hand: no layout engine, whatever
  // figure.autolayout says (the SHAP views set it for the session), which cannot place such axes and
  // warns so at every draw.
  py::object fig = plt.attr("figure")("figsize"_a = figsize, "layout"_a = "none");
  py::object ax = fig.attr("add_axes")(quib::listed(0.0, 0.0, 1, 1));
  py::object extent = ax.attr("get_window_extent")();
  // The layout fractions are turned into pixels with these, as the annotations use "axes pixels";
  // vertical values are flipped because pixels count from the bottom.
  const double W = extent.attr("width").cast<double>(), H = extent.attr("height").cast<double>();
  long drawn = 0;
  for (auto item : placed) {
    py::object record = py::reinterpret_borrow<py::object>(item.second);
    const long r = record["depth"].cast<long>() - S;
    const bool leaf = py::bool_(record["is_leaf"]).cast<bool>();
    py::tuple colour = leaf ? py::make_tuple(57, 157, 229) : py::make_tuple(229, 129, 57);
    // The %2x format pads with a space instead of a zero, so each colour component must be at
    // least 16; (57, 157, 229) becomes #399de5. The zorder falls by 10 per level, which keeps a
    // parent's box above the arrows and boxes of its children.
    py::dict kwargs("bbox"_a = py::dict("fc"_a = py::str("#%2x%2x%2x").attr("__mod__")(colour), "boxstyle"_a = "round"),
                    "arrowprops"_a = py::dict("arrowstyle"_a = "<-"), "ha"_a = "center", "va"_a = "center",
                    "zorder"_a = 100 - 10 * r, "xycoords"_a = "axes pixels", "fontsize"_a = 14);
    py::object xy = record["xy"];
    py::tuple box = py::make_tuple(xy[py::int_(0)].cast<double>() * W, (1 - xy[py::int_(1)].cast<double>()) * H);
    if (record["parent_id"].is_none() || drawn == 0) {
      ax.attr("annotate")(record["label"], box, **kwargs);
    } else {
      py::object parent_xy = record["parent_xy"];
      const double shift = 0.01 / std::pow(2.0, double(r + 1));
      const double px = parent_xy[py::int_(0)].cast<double>(), py_ = parent_xy[py::int_(1)].cast<double>();
      const double ax_ = py::bool_(record["is_left"]).cast<bool>() ? px - shift : px + shift;
      // The annotated point lies just below the parent's centre and slightly towards the child's
      // side, while the text box is the child. With the "<-" style the head is at the text end, so
      // the arrow runs from parent to child.
      py::tuple arrow = py::make_tuple(ax_ * W, (1 - py_ - 0.1 / T) * H);
      kwargs["xytext"] = box;
      ax.attr("annotate")(record["label"], arrow, **kwargs);
    }
    ++drawn;
  }
  ax.attr("set_axis_off")();
  plt.attr("show")();
  return py::none();
}

}  // namespace

// The functions above fetch their Python helpers by name through G, so each such name has to be
// imported here under exactly that name. BaseEstimator must be in place before the class is built,
// as it is read from the module as the base.
PYBIND11_MODULE(centroidgrove, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "BaseEstimator");
  quib::import_from(m, "sklearn.cluster", "KMeans");
  quib::import_from(m, "sklearn.decomposition", "PCA");
  quib::import_from(m, "sklearn.decomposition", "SparsePCA");
  quib::import_from(m, "sklearn.preprocessing", "StandardScaler");
  quib::import_from(m, "sklearn.utils", "column_or_1d");
  quib::import_from(m, "sklearn.utils.validation", "validate_data");
  quib::import_from(m, "sklearn.utils.validation", "check_is_fitted");
  quib::import_from(m, "sklearn.utils", "check_array");
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::detector_rows);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::standardized);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::training_rows);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::MSG_NO_WEIGHT);
  quib::import_from(m, quib::link::checks::seed);
  quib::import_from(m, quib::link::checks::numbers_of);
  quib::import_from(m, "xgboost", "XGBRegressor");
  quib::import_from(m, quib::link::modelcalls::one_thread);
  quib::import_from(m, quib::link::distances::calculate_distance);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::on_off);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::flag_outliers);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  // The parameter defaults live here, not in grove_init. The underscored methods are bound too
  // because the C++ code calls them through the Python object; dropping or renaming one breaks
  // fit, and a subclass can override them.
  quib::ClassBuilder(m, "CentroidGrove", py::make_tuple(m.attr("BaseEstimator")), kCentroidGroveDoc)
      .def_init(&grove_init, py::arg("n_components") = 10, py::arg("d_reduction_method") = "pca",
                py::arg("alpha") = 1, py::arg("max_depth") = 4, py::arg("max_leaves") = 10,
                py::arg("min_samples_leaf") = 50, py::arg("min_distance") = 0.2,
                py::arg("distance_measure") = "ReconstErr", py::arg("distance_measure_param") = none,
                py::arg("standardization") = true, py::arg("random_state") = 0)
      .def("_validate_input", &validate_input, py::arg("x"), py::arg("y"), py::arg("sample_weight"))
      .def("_add_node", &add_node, py::arg("parent_id"), py::arg("is_left"), py::arg("is_leaf"), py::arg("depth"),
           py::arg("sample_indice"))
      .def("fit", &fit, py::arg("X"), py::arg("y") = none, py::arg("sample_weight") = none,
           "Grow the tree best-first, fit every leaf's models and the training scores; returns the detector.")
      .def("_node_split", &node_split, py::arg("X"), py::arg("y"), py::arg("sample_weight"), py::arg("sample_indice"))
      .def("_calculate_distance", &calculate_distance, py::arg("X"), py::arg("left_indice"),
           py::arg("right_indice"), py::arg("y") = none)
      .def("calculate_spca", &calculate_spca, py::arg("xs"),
           "(per-column reconstruction error, reconstruction, fitted reducer) of the rows xs.")
      .def("dist", &dist, py::arg("X"), py::arg("y"), py::arg("left_indice"), py::arg("right_indice"),
           "The worst per-column reconstruction error of the node's rows.")
      .def("predict_leaf_id", &predict_leaf_id, py::arg("X"), "The leaf id of each row (rows in the tree's units).")
      .def("decision_path", &decision_path, py::arg("X"), py::arg("scale") = true,
           "1.0 where a row passes a node (column j is node j + 1), else 0.0.")
      .def("decision_function", &decision_function, py::arg("X"), py::arg("scale") = true,
           "Outlier score of each row; larger is more outlying.")
      .def("predict", &predict, py::arg("X") = none, py::arg("scale") = true, py::arg("threshold") = 0.9,
           "-1.0 for rows scoring above the threshold quantile of the training scores, else 1.0; the "
           "training rows when X is None.")
      .def("get_rule", &get_rule, py::arg("node_id") = 1, py::arg("left") = true,
           "Return the splitting rule of a node as a string describing a linear inequality.")
      .def("plot_tree", &plot_tree, py::arg_v("draw_depth", std::numeric_limits<double>::infinity(), "inf"),
           py::arg("start_node_id") = 1, py::arg("figsize") = py::make_tuple(10, 6), "Draw the tree diagram.")
      .finish();
}
