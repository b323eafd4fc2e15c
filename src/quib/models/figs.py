"""Tree-sum models (model key "figs"): FIGS from imodels, a sum of small trees grown together.

After fitting, every tree of the model is held twice: as a scikit-learn regression tree in
``sklearn_trees_`` (nodes numbered in preorder, as scikit-learn numbers its own, so the tree
drawings apply) whose leaf values are the tree's contributions, and as a ``FIGSTree`` in
``trees_`` (keyed 0, 1, ...) with the views the interpreter reads. A regressor predicts the sum
of its trees' contributions; a classifier the logistic function of that sum.
"""

import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils import check_random_state

from .. import checks
from ._base import MOST_TREES, MarginClassifier, MarginRegressor, checked_rows, fit_input, global_generator_kept
from .utils import _preorder
from ..exceptions import module_keywords_named


class FIGSTree:
    """One tree of a fitted FIGS model: its nodes in preorder and its scikit-learn twin."""

    def __init__(self, root, sklearn_tree):
        self.nodes = _preorder(root)
        self.sklearn_tree = sklearn_tree
        tree = sklearn_tree.tree_
        leaves = np.flatnonzero(tree.children_left == -1)
        # Column of each leaf in get_binary_matrix: leaves in preorder, which is node id order.
        self._leaf_column = np.full(tree.node_count, -1, dtype=np.int64)
        self._leaf_column[leaves] = np.arange(leaves.size)
        self.n_leaves = leaves.size

    def predict(self, X):
        """The tree's contribution at every row of X."""
        return self.sklearn_tree.predict(np.asarray(X, dtype=float))

    def get_depth(self):
        return int(self.sklearn_tree.get_depth())

    def get_binary_matrix(self, X):
        """Rows of X by leaves (in preorder): 1 where the row falls into the leaf."""
        leaf = self._leaf_column[self.sklearn_tree.apply(np.asarray(X, dtype=np.float32))]
        out = np.zeros((leaf.size, self.n_leaves))
        out[np.arange(leaf.size), leaf] = 1.0
        return out


def _node_value(node, classifier):
    if node.value is None:  # split nodes of the later trees carry no value; only leaves predict
        return 0.0
    value = np.ravel(node.value)
    # A binary FIGS classifier keeps one value per class and predicts the softmax of their sums;
    # the difference of the two is the tree's contribution to the log-odds of class 1.
    return float(value[1] - value[0]) if classifier and value.size == 2 else float(value[0])


def _sklearn_twin(root, n_features, classifier):
    """A fitted scikit-learn regression tree with the FIGS tree's splits and leaf contributions,
    nodes numbered in preorder."""
    from sklearn.tree import DecisionTreeRegressor
    from sklearn.tree._tree import Tree

    nodes = _preorder(root)
    ids = {id(n): k for k, n in enumerate(nodes)}
    dtype = np.dtype([("left_child", "i8"), ("right_child", "i8"), ("feature", "i8"), ("threshold", "f8"),
                      ("impurity", "f8"), ("n_node_samples", "i8"), ("weighted_n_node_samples", "f8"),
                      ("missing_go_to_left", "u1")])
    rows = []
    depth = {id(root): 0}
    for n in nodes:
        count = int(getattr(n, "n_samples_", 0) or np.size(getattr(n, "idxs", [])) or 1)
        if n.left is not None:
            depth[id(n.left)] = depth[id(n.right)] = depth[id(n)] + 1
            rows.append((ids[id(n.left)], ids[id(n.right)], int(n.feature), float(n.threshold),
                         float(n.impurity or 0.0), count, float(count), 1))
        else:
            rows.append((-1, -1, -2, -2.0, float(n.impurity or 0.0), count, float(count), 1))
    values = np.array([_node_value(n, classifier) for n in nodes], dtype=float).reshape(-1, 1, 1)
    max_depth = max(depth.values())
    state = {"max_depth": max_depth, "node_count": len(nodes), "nodes": np.array(rows, dtype=dtype),
             "values": np.ascontiguousarray(values)}
    tree = Tree(n_features, np.array([1], dtype=np.intp), 1)
    tree.__setstate__(state)
    twin = DecisionTreeRegressor(max_depth=max_depth)
    twin.tree_ = tree
    twin.n_features_in_ = n_features
    twin.n_outputs_ = 1
    twin.max_features_ = n_features
    return twin


class _FIGSBase(BaseEstimator):
    _float32_X = True  # its trees are scikit-learn's, which read X as 32-bit floats

    def __init__(self, max_depth=5, max_iter=100, min_impurity_decrease=0.0, random_state=0,
                 feature_names=None, feature_types=None):
        self.max_depth = max_depth
        self.max_iter = max_iter
        self.min_impurity_decrease = min_impurity_decrease
        self.random_state = random_state
        self.feature_names = feature_names
        self.feature_types = feature_types

    def fit(self, X, y, sample_weight=None):
        # imodels' import sets every DeprecationWarning of the process to show, always (a notebook
        # would then print each library's deprecations): imported under a saved copy of the
        # filters, the caller's warning settings stay as they were.
        with warnings.catch_warnings():
            from imodels import FIGSClassifier as _Classifier
            from imodels import FIGSRegressor as _Regressor

        classifier = isinstance(self, ClassifierMixin)
        if self.max_depth is not None:  # None grows each tree without a depth limit
            checks.positive_int(self.max_depth, "max_depth")
        checks.int_between(self.max_iter, "max_iter", 1, MOST_TREES)
        checks.at_least_zero(self.min_impurity_decrease, "min_impurity_decrease")
        X, target, sample_weight = fit_input(self, X, y, sample_weight)
        model = (_Classifier if classifier else _Regressor)(
            max_rules=self.max_iter, max_depth=self.max_depth, min_impurity_decrease=self.min_impurity_decrease,
            random_state=self.random_state,
        )
        # imodels grows each split with a scikit-learn stump that draws its feature order from
        # numpy's global generator, so ties between features go either way from run to run. The
        # fit seeds that generator from random_state and gives the caller's state back afterwards.
        with global_generator_kept(check_random_state(self.random_state).randint(2**31 - 1)):
            model.fit(X, target, sample_weight=sample_weight)
        self.figs_ = model
        self.sklearn_trees_ = [_sklearn_twin(root, X.shape[1], classifier) for root in model.trees_]
        self.trees_ = {k: FIGSTree(root, twin) for k, (root, twin) in enumerate(zip(model.trees_, self.sklearn_trees_))}
        self.n_tree_ = len(self.trees_)
        # One rule is grown per iteration: the number of splits of all trees.
        self.n_iter_ = max(1, sum(int(t.sklearn_tree.tree_.node_count) // 2 for t in self.trees_.values()))
        return self

    def _margin(self, X):
        X = checked_rows(self, X)
        out = np.zeros(X.shape[0])
        for tree in self.trees_.values():
            out += tree.predict(X)
        return out

    def parse_model(self):
        from .interpreter import FIGSInterpreter

        return FIGSInterpreter(self)


class FIGSRegressor(MarginRegressor, RegressorMixin, _FIGSBase):
    """FIGS regression: the sum of several small trees."""


class FIGSClassifier(MarginClassifier, ClassifierMixin, _FIGSBase):
    """FIGS classification (two classes): the logistic function of a sum of small trees."""

module_keywords_named(globals())
