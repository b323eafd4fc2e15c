"""Helpers of the explainers: the SHAP scatter view of one feature, and the package's boosted-tree
models in the form shap's tree algorithm takes."""

import sys

import numpy as np

__all__ = ["scatter_", "tree_model"]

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
    it is (shap takes the package's decision trees, which derive from scikit-learn's, as they are)."""
    if _of_family(estimator, "quib.models.xgb2.xgboost", "XGB2Regressor", "XGB2Classifier"):
        return getattr(estimator, "estimator_", estimator)
    if _of_family(estimator, "quib.models.xgb1", "XGB1Regressor", "XGB1Classifier") and hasattr(estimator, "effects_"):
        return _step_trees(estimator)
    if _of_family(estimator, "quib.models.figs", "FIGSRegressor", "FIGSClassifier") and \
            getattr(estimator, "sklearn_trees_", None):
        return _summed_trees(estimator)
    return estimator
