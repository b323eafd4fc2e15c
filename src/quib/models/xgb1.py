"""Depth-1 boosted trees (model key "xgb1"): XGBoost stumps, summed feature by feature into one
step function per feature.

Every stump splits one feature at one threshold, so the model is an intercept plus, per feature,
a table of values over the cells cut by that feature's thresholds (a value on a threshold goes to
the right-hand cell, as XGBoost's ``x < t`` test sends it). With ``refit_method="glm"`` the step
functions are then rescaled by non-negative weights fitted by linear (regression) or logistic
(classification) regression on their outputs, which keeps every step function's shape and the
monotone constraints. Every feature also gets an optimal binning (optbinning) for its weight of
evidence and information value, against the classes for a classifier and against "above the
mean" for a regressor.
"""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from .. import checks
from ..exceptions import EFFECT_NOT_FOUND, module_keywords_named
from ._base import (MOST_TREES, MarginClassifier, MarginRegressor, binary_labels, checked_rows, checked_X_y,
                    feature_metadata, fit_frame, fit_weights, global_generator_kept, monotone_lists, sigmoid)
from .utils import predict_1D_func_tree

REFIT_METHODS = ("glm", "xgb")
MOST_BINS = 2**31 - 1  # the booster counts bins in 32-bit integers


class _XGB1Base(BaseEstimator):
    def __init__(self, n_estimators=100, eta=0.3, gamma=0, reg_alpha=0, reg_lambda=1, refit_method="glm",
                 min_bin_size=0.01, max_bin=256, mono_increasing_list=(), mono_decreasing_list=(),
                 feature_names=None, feature_types=None, random_state=0):
        self.n_estimators = n_estimators
        self.eta = eta
        self.gamma = gamma
        self.reg_alpha = reg_alpha
        self.reg_lambda = reg_lambda
        self.refit_method = refit_method
        self.min_bin_size = min_bin_size
        self.max_bin = max_bin
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.random_state = random_state

    def _booster(self, constraints):
        import xgboost

        kind = xgboost.XGBClassifier if isinstance(self, ClassifierMixin) else xgboost.XGBRegressor
        return kind(max_depth=1, n_estimators=self.n_estimators, learning_rate=self.eta, gamma=self.gamma,
                    reg_alpha=self.reg_alpha, reg_lambda=self.reg_lambda, max_bin=self.max_bin,
                    monotone_constraints=constraints, tree_method="hist", random_state=self.random_state,
                    n_jobs=1)

    def fit(self, X, y, sample_weight=None):
        if self.refit_method not in REFIT_METHODS:
            raise ValueError('refit_method must be "glm" or "xgb".')
        checks.int_between(self.n_estimators, "n_estimators", 1, MOST_TREES)
        checks.fraction(self.eta, "eta")
        # Checked here, so that a refused value is named as the caller typed it: the booster would
        # name gamma min_split_loss and random_state seed, or answer with its stack trace.
        for name in ("gamma", "reg_alpha", "reg_lambda"):
            checks.single_precision(checks.at_least_zero(getattr(self, name), name), name)
        checks.int_between(self.max_bin, "max_bin", 2, MOST_BINS)
        checks.seed(self.random_state)
        frame = X = fit_frame(self, X)
        classifier = isinstance(self, ClassifierMixin)
        X, y = checked_X_y(self, X, y)
        n, p = X.shape
        if n < 2:
            raise ValueError("Binning a feature needs at least two rows: got n_samples=%d." % n)
        sample_weight = fit_weights(sample_weight, X)
        names, types = feature_metadata(frame, self.feature_names, self.feature_types, p)
        # The booster keeps 32-bit floats: larger magnitudes are refused here, not by its stack trace.
        checks.single_precision(X, "X", names)
        if not classifier:
            checks.single_precision(y, "y")
        self.n_features_in_ = p
        self.feature_names_, self.feature_types_ = names, types
        target = binary_labels(self, y, sample_weight) if classifier else np.asarray(y, dtype=float)
        weight = sample_weight
        increasing, decreasing = monotone_lists(self, names)
        constraints = tuple(1 if f in increasing else -1 if f in decreasing else 0
                            for f in names)
        # The optimal binning draws from numpy's global generator; the caller's stays as it was.
        with global_generator_kept():
            booster = self._booster(constraints)
            booster.fit(X, target, sample_weight=weight)
            self.booster_ = booster
            steps = self._steps(booster.get_booster(), X)
            outputs = np.column_stack([predict_1D_func_tree((j,), e, v)(X) for j, (e, v) in enumerate(steps)]) \
                if p else np.zeros((n, 0))
            margin = booster.predict(X, output_margin=True).astype(float)
            intercept = float(np.mean(margin - outputs.sum(axis=1))) if n else 0.0
            if self.refit_method == "glm" and p:
                scale, intercept = _refit(outputs, target, weight, classifier)
                steps = [(e, v * s) for (e, v), s in zip(steps, scale)]
            self.intercept_ = intercept
            self.effects_ = {"1D": self._items(X, steps, target, weight, classifier)}
        return self

    def _steps(self, booster, X):
        """Per feature: (cell edges with the outer bounds, one summed stump value per cell)."""
        import json

        model = json.loads(booster.save_raw("json"))
        splits = {j: [] for j in range(X.shape[1])}
        for tree in model["learner"]["gradient_booster"]["model"]["trees"]:
            left, right = tree["left_children"][0], tree["right_children"][0]
            if left == -1:  # a stump that did not split adds a constant, which the intercept holds
                continue
            values = tree["split_conditions"]
            splits[int(tree["split_indices"][0])].append(
                (_cut_of(values[0]), float(np.float32(values[left])), float(np.float32(values[right])))
            )
        steps = []
        for j in range(X.shape[1]):
            col = X[:, j]
            lo, hi = (float(col.min()), float(col.max())) if col.size else (0.0, 0.0)
            cuts = np.unique([s[0] for s in splits[j]]) if splits[j] else np.zeros(0)
            edges = np.concatenate([[min(lo, cuts[0]) if cuts.size else lo], cuts,
                                    [max(hi, cuts[-1]) if cuts.size else hi]])
            values = np.zeros(cuts.size + 1)
            cell = np.arange(cuts.size + 1)
            for threshold, left, right in splits[j]:
                k = np.searchsorted(cuts, threshold)
                # Cells 0..k lie below the threshold (x < t), the others on or above it.
                values += np.where(cell <= k, left, right)
            steps.append((edges, values))
        return steps

    def _items(self, X, steps, target, weight, classifier):
        from optbinning import OptimalBinning

        binary = target if classifier else (target > np.average(target, weights=weight)).astype(float)
        items = {}
        for j, (name, t) in enumerate(zip(self.feature_names_, self.feature_types_)):
            edges, values = steps[j]
            cell = np.searchsorted(edges[1:-1], X[:, j], side="right")
            density = np.bincount(cell, weights=weight, minlength=values.size).astype(float)
            optb = OptimalBinning(name=name, dtype="numerical", min_bin_size=self.min_bin_size)
            optb.fit(X[:, j], binary.astype(int), sample_weight=weight)
            table = optb.binning_table.build()
            items[name] = {
                "fidx": [j],
                "type": t,
                "split_unique_list": [edges],
                "splits": edges,
                "values": values,
                "density": density,
                "optb": optb,
                "information_value": float(table["IV"].iloc[-1]),
            }
        return items

    def partial_dependence(self, fidx, X):
        """The contribution of the main effect of feature ``fidx[0]`` at every row of X."""
        fidx = list(np.ravel(fidx))
        if len(fidx) == 1:
            for item in self.effects_["1D"].values():
                if set(item["fidx"]) == set(fidx):
                    return predict_1D_func_tree(fidx, item["split_unique_list"][0], item["values"], True)(X)
        raise ValueError(EFFECT_NOT_FOUND)

    def _margin(self, X):
        X = checked_rows(self, X)
        out = np.full(X.shape[0], float(self.intercept_))
        for item in self.effects_["1D"].values():
            out += predict_1D_func_tree(item["fidx"], item["split_unique_list"][0], item["values"], True)(X)
        return out

    def parse_model(self):
        from .interpreter import XGB1Interpreter

        return XGB1Interpreter(self)


def _cut_of(split):
    """The cut c in float64 with x < c exactly when XGBoost, which compares float32(x) < split,
    sends x left: the midpoint between the split and the float32 below it, moved up by one when a
    value on the midpoint rounds down (to the even neighbour below)."""
    s = np.float32(split)
    below = np.nextafter(s, np.float32(-np.inf))
    cut = (float(below) + float(s)) / 2.0
    if int(np.array(s).view(np.int32)) & 1:
        cut = float(np.nextafter(cut, np.inf))
    return cut


def _refit(outputs, target, weight, classifier):
    """Non-negative weights of the step functions and an intercept, by linear or logistic
    regression of the target on the step functions' outputs."""
    if not classifier:
        from sklearn.linear_model import LinearRegression

        lr = LinearRegression(positive=True).fit(outputs, target, sample_weight=weight)
        return lr.coef_, float(lr.intercept_)
    from scipy.optimize import minimize

    w = np.ones(outputs.shape[0]) if weight is None else weight
    w = w / w.sum()

    def loss(theta):
        z = outputs @ theta[1:] + theta[0]
        p = sigmoid(z)
        value = np.sum(w * (np.logaddexp(0.0, z) - target * z))
        grad = (w * (p - target)) @ np.column_stack([np.ones(outputs.shape[0]), outputs])
        return value, grad

    start = np.concatenate([[0.0], np.ones(outputs.shape[1])])
    bounds = [(None, None)] + [(0.0, None)] * outputs.shape[1]
    theta = minimize(loss, start, jac=True, method="L-BFGS-B", bounds=bounds).x
    return theta[1:], float(theta[0])


class XGB1Regressor(MarginRegressor, RegressorMixin, _XGB1Base):
    """Depth-1 boosted trees for regression."""


class XGB1Classifier(MarginClassifier, ClassifierMixin, _XGB1Base):
    """Depth-1 boosted trees for binary classification."""

module_keywords_named(globals())
