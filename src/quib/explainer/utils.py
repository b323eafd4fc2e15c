"""Helpers of the explainers: the SHAP scatter view of one feature, the package's boosted-tree
models in the form shap's tree algorithm takes, scikit-learn's boosted trees as flat node arrays
for the package's own tree Shapley values, and which of those classifiers have several classes."""

import sys

import numpy as np

from ..modelcalls import model_rows, one_thread
from ..exceptions import module_keywords_named
from ..modelform import fitted_model

__all__ = ["scatter_", "tree_model", "boosted_forest", "multiclass_boosting"]

_DOT_COLOR = "#1E88E5"
_COLOR_MAP = "coolwarm"

NOT_A_COLUMN = "The SHAP scatter takes one feature's column of an explanation: one value per explained row."
NO_DATA = "The SHAP scatter needs the explained feature values; this explanation holds none."
COLOR_ROWS = "The colour column must hold one value per explained row ({} given, {} expected)."


def _name_of(column):
    """The feature name of a one-feature column of an explanation ("" when it has none)."""
    name = getattr(column, "feature_names", None)
    if name is None:
        return ""
    if isinstance(name, str):
        return name
    flat = np.ravel(np.asarray(name, dtype=object))
    return str(flat[0]) if flat.size else ""


def _points(column):
    """(feature values, SHAP values) of one feature's column, as float arrays of one value per row."""
    values = np.asarray(column.values, dtype=float)
    if values.ndim != 1:
        raise ValueError(NOT_A_COLUMN)
    if column.data is None:
        raise ValueError(NO_DATA)
    data = np.asarray(column.data, dtype=float)
    if data.shape != values.shape:
        raise ValueError(NOT_A_COLUMN)
    return data, values


def scatter_(shap_values, color=None, show=True, figsize=(8, 6)):
    """Draw one feature's SHAP values against its values, one dot per explained row.

    ``shap_values`` is one feature's column of an explanation (``explanation[:, name]``). With
    ``color``, another feature's column of the same rows, the dots are coloured by that feature's
    values, with a colour bar. Returns the figure; ``show`` False leaves it undisplayed. The figure's
    current axes is the scatter's own, so the caller can relabel its ticks.
    """
    import matplotlib.pyplot as plt

    x, y = _points(shap_values)
    name = _name_of(shap_values)
    fig, ax = plt.subplots(figsize=figsize)
    ax.axhline(0.0, color="#999999", linewidth=0.8, zorder=0)
    if color is None:
        ax.scatter(x, y, s=16, color=_DOT_COLOR, alpha=0.8, linewidths=0)
    else:
        shade, _ = _points(color)
        if shade.shape != x.shape:
            raise ValueError(COLOR_ROWS.format(shade.size, x.size))
        dots = ax.scatter(x, y, s=16, c=shade, cmap=_COLOR_MAP, alpha=0.8, linewidths=0)
        bar = fig.colorbar(dots, ax=ax)
        bar.set_label(_name_of(color))
        fig.sca(ax)
    ax.set_xlabel(name)
    ax.set_ylabel("SHAP value for\n%s" % name if name else "SHAP value")
    ax.spines["top"].set_visible(False)
    ax.spines["right"].set_visible(False)
    if show:
        plt.show()
    return fig


# ---------------------------------------------------------------- tree models

def _single_below(value, strictly):
    """The largest single-precision number below ``value`` (or equal to it, unless ``strictly``)."""
    below = np.float32(value)
    if float(below) > value or (strictly and float(below) == value):
        below = np.nextafter(below, np.float32(-np.inf))
    return float(below)


def _step_tree(cuts, values, weights):
    """One feature's step function as a tree of shap's dictionary form (feature index filled in by
    the caller): a balanced tree over the cells, cell i holding values[i]. A value on a cut belongs
    to the cell on its right and NaN to the last cell, as the model's own lookup places them. shap's
    tree algorithm sends x left when x <= threshold and keeps thresholds in single precision, so each
    threshold is the single-precision number just below its cut, and the rows are read in single
    precision (``_step_trees``): the cuts are the booster's, placed so that x < cut exactly when the
    booster, which compares x in single precision, sends x left."""
    left, right, default, threshold, value, weight = [], [], [], [], [], []

    def grow(lo, hi):
        node = len(left)
        for column in (left, right, default, threshold, value, weight):
            column.append(0)
        weight[node] = float(np.sum(weights[lo:hi + 1]))
        if lo == hi:
            left[node] = right[node] = default[node] = -1
            value[node] = float(values[lo])
            return node
        mid = (lo + hi) // 2
        threshold[node] = _single_below(cuts[mid], strictly=True)
        left[node] = grow(lo, mid)
        right[node] = default[node] = grow(mid + 1, hi)
        return node

    grow(0, len(values) - 1)
    features = np.where(np.asarray(left) < 0, -2, 0)
    return {"children_left": np.asarray(left, dtype=np.int32), "children_right": np.asarray(right, dtype=np.int32),
            "children_default": np.asarray(default, dtype=np.int32), "features": features.astype(np.int32),
            "thresholds": np.asarray(threshold, dtype=float), "values": np.asarray(value, dtype=float)[:, None],
            "node_sample_weight": np.asarray(weight, dtype=float)}


def _step_trees(model):
    """A depth-1 boosted model (one step function per feature, summed with an intercept) as trees:
    a feature whose function has one cell adds a constant, which joins the intercept."""
    trees, offset = [], float(model.intercept_)
    for item in model.effects_["1D"].values():
        cuts = np.asarray(item["split_unique_list"][0], dtype=float)[1:-1]
        values = np.asarray(item["values"], dtype=float).ravel()
        if cuts.size == 0:
            offset += float(values[0])
            continue
        tree = _step_tree(cuts, values, np.asarray(item["density"], dtype=float))
        tree["features"][tree["features"] >= 0] = int(item["fidx"][0])
        trees.append(tree)
    if not trees:  # no feature moves the prediction: one leaf holds the constant
        trees.append({"children_left": np.array([-1], np.int32), "children_right": np.array([-1], np.int32),
                      "children_default": np.array([-1], np.int32), "features": np.array([-2], np.int32),
                      "thresholds": np.zeros(1), "values": np.zeros((1, 1)), "node_sample_weight": np.ones(1)})
    return {"trees": trees, "base_offset": offset, "tree_output": "raw_value", "input_dtype": np.float32}


def _summed_trees(model):
    """A sum of scikit-learn regression trees (the tree-sum model's twins) in shap's dictionary
    form. The trees send x left when float32(x) <= threshold: with the rows read in single
    precision, the single-precision threshold at or below it sends every row the same way."""
    trees = []
    for twin in model.sklearn_trees_:
        t = twin.tree_
        leaf = t.children_left < 0
        thresholds = [0.0 if is_leaf else _single_below(v, strictly=False) for v, is_leaf in zip(t.threshold, leaf)]
        trees.append({"children_left": t.children_left.astype(np.int32),
                      "children_right": t.children_right.astype(np.int32),
                      "children_default": np.where(leaf, -1, t.children_left).astype(np.int32),
                      "features": t.feature.astype(np.int32), "thresholds": np.asarray(thresholds),
                      "values": t.value[:, 0, :1].astype(float),
                      "node_sample_weight": t.weighted_n_node_samples.astype(float)})
    return {"trees": trees, "base_offset": 0.0, "tree_output": "raw_value", "input_dtype": np.float32}


def _of_family(estimator, module, *names):
    """Whether the estimator is one of the named classes of a model module. A module not loaded
    yet made no estimator, so none is loaded here to answer."""
    loaded = sys.modules.get(module)
    return loaded is not None and isinstance(estimator, tuple(getattr(loaded, n) for n in names))


def tree_model(estimator):
    """The package's boosted-tree models in a form that shap's tree algorithm takes, so that the
    library picks it: the booster of a depth-2 boosted model; the step functions of a depth-1 one
    and the trees of a tree-sum model as trees. All are explained on the scale the trees add up on:
    the prediction of a regressor, the log-odds of a classifier. Any other estimator is returned as
    it is (shap takes the package's decision trees, which derive from scikit-learn's, as they are).
    A model read on the codes of its own labels is given as the user's model, whose outputs are its
    own; one handed the user's own table is given as it is, for the library reads rows of codes."""
    model, convert = fitted_model(estimator)
    if convert is None:
        estimator = model
    if _of_family(estimator, "quib.models.xgb2.xgboost", "XGB2Regressor", "XGB2Classifier"):
        return getattr(estimator, "estimator_", estimator)
    if _of_family(estimator, "quib.models.xgb1", "XGB1Regressor", "XGB1Classifier") and hasattr(estimator, "effects_"):
        return _step_trees(estimator)
    if _of_family(estimator, "quib.models.figs", "FIGSRegressor", "FIGSClassifier") and \
            getattr(estimator, "sklearn_trees_", None):
        return _summed_trees(estimator)
    return estimator


def _flat_forest(parts, outputs, raw_output, prepare, probability=None):
    """One forest from per-tree node arrays: (nodes dict, output) pairs, children numbered within
    their tree; the children are renumbered across the whole forest."""
    keys = ("feature", "threshold", "left", "right", "value", "missing_left", "category_row")
    arrays = {key: [] for key in keys}
    left_sets, right_sets, root, tree_output = [], [], [], []
    nodes = sets = 0
    for tree, k in parts:
        split = tree["feature"] >= 0
        for key in keys:
            column = np.asarray(tree[key])
            if key in ("left", "right"):
                column = np.where(split, column.astype(np.int64) + nodes, -1)
            elif key == "category_row":
                column = np.where(column >= 0, column + sets, -1)
            arrays[key].append(column)
        left_sets.append(tree["left_categories"])
        right_sets.append(tree["right_categories"])
        sets += len(tree["left_categories"])
        root.append(nodes)
        tree_output.append(k)
        nodes += len(tree["feature"])
    forest = {key: np.concatenate(arrays[key]) for key in keys}
    forest["feature"] = forest["feature"].astype(np.int64)
    forest["threshold"] = forest["threshold"].astype(np.float64)
    forest["value"] = forest["value"].astype(np.float64)
    forest["missing_left"] = forest["missing_left"].astype(np.uint8)
    forest["left"], forest["right"] = forest["left"].astype(np.int64), forest["right"].astype(np.int64)
    forest["category_row"] = forest["category_row"].astype(np.int64)
    forest["left_categories"] = np.concatenate(left_sets).astype(np.uint32).reshape(-1, 8)
    forest["right_categories"] = np.concatenate(right_sets).astype(np.uint32).reshape(-1, 8)
    forest.update(root=np.asarray(root, np.int64), tree_output=np.asarray(tree_output, np.int64), outputs=outputs,
                  raw_output=raw_output, prepare=prepare)
    if probability is not None:
        forest["probability"] = probability
    return forest


def _probability(estimator, convert):
    """A classifier's predict_proba on rows given by position; None for a regressor."""
    method = getattr(estimator, "predict_proba", None)
    return None if method is None else _fitted_rows(estimator, method, convert)


_NO_SETS = np.zeros((0, 8), np.uint32)


def _gradient_boosting_forest(estimator, convert):
    from sklearn.dummy import DummyClassifier, DummyRegressor

    init = getattr(estimator, "init_", None)
    # An init estimator of the user's own adds an output that is not the trees': not read here.
    if not (isinstance(init, (DummyClassifier, DummyRegressor)) or (isinstance(init, str) and init == "zero")):
        return None
    stages = estimator.estimators_
    rate = float(estimator.learning_rate)
    parts = []
    for i in range(stages.shape[0]):
        for k in range(stages.shape[1]):
            t = stages[i, k].tree_
            leaf = t.children_left < 0
            # The model compares a value with a threshold only: a missing value goes right.
            parts.append(({"feature": np.where(leaf, -1, t.feature), "threshold": t.threshold,
                           "left": t.children_left, "right": t.children_right, "value": rate * t.value[:, 0, 0],
                           "missing_left": np.zeros(t.node_count, np.uint8),
                           "category_row": np.full(t.node_count, -1), "left_categories": _NO_SETS,
                           "right_categories": _NO_SETS}, k))
    raw = estimator.decision_function if hasattr(estimator, "decision_function") else estimator.predict

    def prepare(rows):
        rows = np.asarray(rows) if convert is None else convert(np.asarray(rows))
        return np.asarray(rows, dtype=np.float32).astype(np.float64)

    return _flat_forest(parts, stages.shape[1], _fitted_rows(estimator, raw, convert), prepare,
                        _probability(estimator, convert))


def _fitted_rows(estimator, method, convert=None):
    """`method` of the estimator called on rows given by position, as the package calls a model:
    the user's own table where it was fitted on it (``convert``), else a frame with the fitted
    column names where the model was fitted on a frame; on one OpenMP thread (the rows come a slice
    at a time)."""
    def call(rows):
        rows = model_rows(estimator, np.asarray(rows)) if convert is None else convert(np.asarray(rows))
        with one_thread(estimator):
            return method(rows)
    return call


def _hist_gradient_boosting_forest(estimator, convert):
    encoder = getattr(estimator, "_preprocessor", None)
    columns = np.arange(estimator.n_features_in_)
    if encoder is not None:
        # Categorical features are numbered 0, 1, ... by the model's own encoder and put first;
        # each column stays one feature, so the trees are read in the user's columns, encoded.
        categorical = np.asarray(estimator.is_categorical_, bool)
        columns = np.concatenate([np.flatnonzero(categorical), np.flatnonzero(~categorical)])
        transform = _fitted_rows(estimator, encoder.transform, convert)

        def prepare(rows):
            encoded = np.empty((len(rows), len(columns)))
            encoded[:, columns] = np.asarray(transform(rows), dtype=np.float64)
            return encoded
    else:
        def prepare(rows):
            return np.asarray(rows if convert is None else convert(np.asarray(rows)), dtype=np.float64)
    known, feature_set = estimator._bin_mapper.make_known_categories_bitsets()
    parts = []
    for iteration in estimator._predictors:
        for k, predictor in enumerate(iteration):
            nodes = predictor.nodes
            leaf = nodes["is_leaf"].astype(bool)
            categorical = nodes["is_categorical"].astype(bool) & ~leaf
            rows = np.cumsum(categorical) - 1
            left_sets = predictor.raw_left_cat_bitsets[nodes["bitset_idx"][categorical]]
            # Known categories not sent left go right; the others go where a missing value goes.
            right_sets = known[feature_set[nodes["feature_idx"][categorical]]] & ~left_sets
            parts.append(({"feature": np.where(leaf, -1, columns[nodes["feature_idx"]]),
                           "threshold": nodes["num_threshold"], "left": nodes["left"], "right": nodes["right"],
                           "value": nodes["value"], "missing_left": nodes["missing_go_to_left"],
                           "category_row": np.where(categorical, rows, -1), "left_categories": left_sets,
                           "right_categories": right_sets}, k))
    raw = estimator.decision_function if hasattr(estimator, "decision_function") else estimator._raw_predict
    return _flat_forest(parts, len(estimator._predictors[0]), _fitted_rows(estimator, raw, convert), prepare,
                        _probability(estimator, convert))


def boosted_forest(estimator):
    """scikit-learn's fitted gradient-boosted trees (``GradientBoosting*`` and
    ``HistGradientBoosting*``) as one forest of flat node arrays, for the package's tree Shapley
    kernels: "feature" (negative at a leaf), "threshold", "left", "right", "value" (the leaf's
    share of the raw output, learning rate included), "missing_left", "category_row" with the
    category sets "left_categories" and "right_categories" (8 words a row), "root" and
    "tree_output" of each tree, and "outputs"; with them "raw_output", the model's raw output
    (the log-odds of a classifier; rows x outputs, or one value a row), which the trees' sum
    reaches up to a constant, and "prepare", which turns rows into the values the trees read (in
    the model's precision, categories encoded as the model encodes them); a classifier's forest also
    has "probability", its predict_proba on rows given by position. None for any
    other estimator, and for such a model whose output is not the trees' sum plus a constant. A
    model the package reads (on the user's own table, or on the codes of its own labels) is read
    through to the user's model: its trees, its outputs, and the rows of model units turned into
    those it reads, one column for each feature."""
    estimator, convert = fitted_model(estimator)
    if not hasattr(estimator, "n_features_in_"):
        return None
    if _of_family(estimator, "sklearn.ensemble", "GradientBoostingRegressor", "GradientBoostingClassifier") and \
            hasattr(estimator, "estimators_"):
        return _gradient_boosting_forest(estimator, convert)
    if _of_family(estimator, "sklearn.ensemble", "HistGradientBoostingRegressor",
                  "HistGradientBoostingClassifier") and getattr(estimator, "_predictors", None):
        return _hist_gradient_boosting_forest(estimator, convert)
    return None


def multiclass_boosting(estimator):
    """Whether the estimator is one of scikit-learn's fitted gradient-boosted classifiers
    (``GradientBoostingClassifier``, ``HistGradientBoostingClassifier``) of three or more classes.
    The classes are counted as the model learnt them, whatever their labels (text, numbers from
    1, ...); a classifier of two classes, and any other estimator, is not one. A model the package
    reads is judged as the user's model inside."""
    estimator = fitted_model(estimator)[0]
    if not _of_family(estimator, "sklearn.ensemble", "GradientBoostingClassifier", "HistGradientBoostingClassifier"):
        return False
    return len(getattr(estimator, "classes_", ())) > 2

module_keywords_named(globals())
