"""How far a model's predictions can be trusted: prediction intervals, calibration, reliability.

``Reliability`` serves one model, ``ReliabilityComp`` compares several on the same views.

How the intervals are made (locally adaptive split-conformal prediction):

- The point forecast is the prediction for regression and the predicted probability of class 1
  for classification; a row's residual is ``|y - point|``.
- On the training rows a gradient-boosting regressor learns the local spread of the residual
  from the features; it reads a categorical feature as its category's mean residual, never its
  codes as an order, so that no naming or numbering of the categories changes the intervals. It only shapes the intervals (wider where errors are larger); their size
  is set on rows the model has not seen, so that an overfit model, whose training residuals
  understate its errors, still gets intervals that hold their level.
- The test rows are split at random (``random_state``) into two halves. On the calibration
  half, the residuals divided by the spread are the calibration scores; their conformal
  (1 - alpha) quantile ``q`` is the ``ceil((n + 1)(1 - alpha))``-th smallest of the n scores.
- A row's interval is ``point +/- q * spread(x)``; its width is ``2 * q * spread(x)``. Wider
  means the model is less sure there. On the other half, the held-out rows, which never touch
  the calibration, the table reports the empirical coverage (the share of rows inside their
  interval) and the average width (bandwidth).
- Reliable and unreliable held-out rows: a row is unreliable when its width exceeds
  ``threshold`` times their median width, reliable otherwise.

For classifiers the table gives the Brier loss of the test rows, the reliability diagram bins
the predicted probabilities, and an isotonic regression fitted on the calibration half of the
test rows maps the original to the calibrated probabilities. Sample weights are not used.
"""

import math

import numpy as np
import pandas as pd

from .. import checks
from ..exceptions import (LABELS_NOT_BINARY, PROBA_RANGE, TARGET_NOT_FINITE, UNKNOWN_FEATURE, QuibError,
                          module_keywords_named)
from ..modelcalls import model_method, one_thread
from ..utils import TestDataResult
from .base import BaseDiagnoser, compared_models, fit_models
from ..distances import calculate_distance, feature_samples_type
from ..plots import tight_layout

__all__ = ["Reliability", "ReliabilityComp"]

# The most bins of a reliability diagram: far more than rows ever fill, and few enough that their
# edges fit in memory.
MOST_BINS = 10**6

MSG_NO_SPLIT = ("The reliability diagnoser needs both training rows (to learn the spread of the errors) and test rows "
                "(to calibrate on and to assess).")
MSG_NO_PROBA = "The reliability of a classifier needs its predicted probabilities."
MSG_PERF_TARGET = 'target must be "original".'
MSG_COMP_NOT_FITTED = "The reliability comparison is not fitted yet: call fit first."


def _conformal_rank(n, alpha):
    # the tolerance keeps products that are whole numbers in exact arithmetic from rounding up
    return math.ceil((n + 1) * (1 - alpha) - 1e-9)


def conformal_quantile(scores, alpha):
    """The ``ceil((n + 1)(1 - alpha))``-th smallest score; infinite when that exceeds n."""
    n = scores.size
    k = _conformal_rank(n, alpha)
    if k > n:
        return np.inf
    return float(np.partition(scores, k - 1)[k - 1])


def _positive_proba(prediction_proba, n):
    proba = np.asarray(prediction_proba, dtype=float)
    if proba.ndim == 2:
        proba = proba[:, -1]
    proba = proba.ravel()
    if proba.shape[0] != n:
        raise QuibError("prediction_proba must hold one probability per row: %d rows, %d probabilities."
                        % (n, proba.shape[0]))
    if not np.all((proba >= 0) & (proba <= 1)):
        raise QuibError(PROBA_RANGE)
    return proba


def _group_means(group, *columns):
    """Per non-empty group (ids 0, 1, ...), the mean of each column, in group order."""
    counts = np.bincount(group)
    present = counts > 0
    return tuple(np.bincount(group, weights=c, minlength=counts.size)[present] / counts[present] for c in columns)


def _finish(fig, ax, title, xlabel, ylabel):
    import matplotlib.pyplot as plt

    ax.set_title(title, fontsize=15)
    ax.set_xlabel(xlabel, fontsize=12)
    ax.set_ylabel(ylabel, fontsize=12)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="best")  # named: only the default warns when slow
    tight_layout(fig)
    plt.show()
    return fig


def _perf_labels(value):
    if value.get("task_type") == "regression":
        return "Nominal Coverage", "Observed Coverage"
    return "Mean Predicted Probability", "Observed Frequency"


def _diagonal(ax):
    ax.plot([0, 1], [0, 1], linestyle="--", color="gray", label="Perfectly calibrated")
    ax.set_xlim(-0.02, 1.02)
    ax.set_ylim(-0.02, 1.02)


class Reliability(BaseDiagnoser):
    """Prediction intervals, calibration and reliability of one fitted model.

    Parameters
    ----------
    estimator : fitted estimator or None
        Used for rows whose predictions are not given; None for pre-scored data.
    alpha : float, default 0.1
        Error rate of the conformal intervals: the expected coverage is 1 - alpha.
    task_type : "regression", "classification" or None
    random_state : int or None
        Seeds the split of the test rows and the spread model.

    The intervals are calibrated on a seeded half of the test rows (``calib_idx_``), and their
    coverage and width are measured on the other half (``eval_idx_``): calibrating on rows the
    model was fitted on would make the intervals of an overfit model far too narrow.

    Fitted attributes: ``point_`` (the point forecast of every row), ``spread_model_`` (fitted
    on the training rows, reading each categorical feature by ``category_spread_``: per column,
    its categories' mean training residual and the mean of all), ``calib_idx_`` and
    ``eval_idx_`` (the two halves of the test rows, each in test order), ``quantile_`` (q), ``calib_scores_``, ``width_`` and ``covered_`` (per
    row of ``eval_idx_``) and, for classifiers, ``calibrator_`` (isotonic regression of the
    calibration rows).
    """

    def __init__(self, estimator=None, alpha=0.1, task_type=None, random_state=0):
        super().__init__(estimator=estimator, task_type=task_type, random_state=random_state)
        self.alpha = alpha

    def fit(self, x, y, prediction=None, prediction_proba=None, train_idx=None, test_idx=None,
            sample_weight=None, feature_names=None, feature_types=None, target_name=None, predict_name=None):
        """Record the data, learn the local spread, calibrate the intervals; returns self."""
        alpha = checks.open_fraction(self.alpha, "alpha")
        super().fit(x, y, prediction=prediction, prediction_proba=prediction_proba, train_idx=train_idx,
                    test_idx=test_idx, sample_weight=sample_weight, feature_names=feature_names,
                    feature_types=feature_types, target_name=target_name, predict_name=predict_name)
        if self.train_idx is None or self.test_idx is None or self.train_idx.size == 0 or self.test_idx.size == 0:
            raise QuibError(MSG_NO_SPLIT)
        if self.task_type == "classification":
            if self.pred_proba is None:
                raise QuibError(MSG_NO_PROBA)
            self.point_ = _positive_proba(self.pred_proba, self.x.shape[0])
            labels = self.y[np.concatenate([self.train_idx, self.test_idx])]
            if not np.all(np.isin(labels, (0, 1))):
                raise QuibError(LABELS_NOT_BINARY)
        else:
            self.point_ = self.pred.astype(float)
        try:
            y_num = self.y.astype(float)
        except (TypeError, ValueError):
            raise QuibError(TARGET_NOT_FINITE) from None
        rows = np.concatenate([self.train_idx, self.test_idx])
        if not np.all(np.isfinite(y_num[rows])) or not np.all(np.isfinite(self.point_[rows])):
            raise QuibError(TARGET_NOT_FINITE)
        residual = np.abs(y_num - self.point_)

        calib_rows, eval_rows = self._split_test_rows(alpha)
        self.spread_model_ = self._fit_spread(self.train_idx, residual)
        self.spread_floor_ = self._floor(residual[self.train_idx])
        self.calib_scores_ = residual[calib_rows] / self._spread(self.x[calib_rows])
        self.quantile_ = conformal_quantile(self.calib_scores_, alpha)

        self.calib_idx_, self.eval_idx_ = calib_rows, eval_rows
        self.width_ = 2 * self.quantile_ * self._spread(self.x[eval_rows])
        self.covered_ = residual[eval_rows] <= self.width_ / 2
        self.calibrator_ = None
        if self.task_type == "classification":
            from sklearn.isotonic import IsotonicRegression

            self.calibrator_ = IsotonicRegression(y_min=0.0, y_max=1.0, out_of_bounds="clip")
            self.calibrator_.fit(self.point_[calib_rows], y_num[calib_rows])
        return self

    def _split_test_rows(self, alpha):
        """(calibration rows, held-out rows): a seeded half of the test rows each, in test order."""
        from sklearn.utils import check_random_state

        test = np.asarray(self.test_idx)
        in_calib = np.zeros(test.size, dtype=bool)
        in_calib[check_random_state(self.random_state).permutation(test.size)[:test.size // 2]] = True
        calib_rows, eval_rows = test[in_calib], test[~in_calib]
        if _conformal_rank(calib_rows.size, alpha) > calib_rows.size:
            need = max(1, math.ceil((1 - alpha) / alpha - 1e-9))
            raise QuibError("Too few test rows to calibrate intervals at alpha=%g: %d test rows give %d for "
                            "calibration, and at least %d calibration rows are needed."
                            % (alpha, test.size, calib_rows.size, need))
        return calib_rows, eval_rows

    def _fit_spread(self, rows, residual):
        from sklearn.ensemble import HistGradientBoostingRegressor

        model = HistGradientBoostingRegressor(max_iter=50, max_depth=3, learning_rate=0.1, early_stopping=False,
                                              random_state=self.random_state)
        types = list(self.feature_types) if self.feature_types is not None else []
        # A code only names its category: the spread model reads a categorical column as its
        # category's mean residual over the training rows, which no renaming or renumbering changes.
        self.category_spread_ = {}
        fitted = pd.Series(residual[rows])
        for j in (j for j, t in enumerate(types) if t == "categorical"):
            self.category_spread_[j] = (fitted.groupby(np.asarray(self.x[rows, j])).mean(), float(fitted.mean()))
        with one_thread(model):
            return model.fit(self._encoded(self.x[rows]), residual[rows])

    def _encoded(self, x):
        """The rows as the spread model reads them: each categorical column as its categories' mean
        training residual; a category the training rows never held takes the mean of them all, and
        a missing value stays missing."""
        if not getattr(self, "category_spread_", None):
            return x
        x = np.array(x, dtype=float)
        for j, (means, overall) in self.category_spread_.items():
            column = pd.Series(x[:, j])
            x[:, j] = np.where(column.isna(), np.nan, column.map(means).fillna(overall))
        return x

    @staticmethod
    def _floor(residual):
        # A spread estimate of zero would make every score infinite; a hundredth of the
        # typical residual keeps the scores finite without flattening real differences.
        scale = float(np.mean(residual)) if residual.size else 0.0
        return 0.01 * scale if scale > 0 else 1.0

    def _spread(self, x):
        with one_thread(self.spread_model_):
            return np.maximum(self.spread_model_.predict(self._encoded(x)), self.spread_floor_)

    def _fitted(self):
        if not hasattr(self, "width_"):
            raise QuibError("The reliability diagnoser is not fitted yet: call fit first.")

    # ------------------------------------------------------------------ summary

    def get_result(self):
        """Coverage and bandwidth of the held-out test rows; for classifiers the Brier loss of all test rows."""
        self._fitted()
        value = {
            "task_type": self.task_type,
            "alpha": float(self.alpha),
            "coverage": float(np.mean(self.covered_)),
            "bandwidth": float(np.mean(self.width_)),
        }
        if self.task_type == "classification":
            test = self.test_idx
            value["brier_loss"] = float(np.mean((self.point_[test] - self.y[test].astype(float)) ** 2))
        return TestDataResult(key="reliability_result", value=value)

    @staticmethod
    def display_table(result):
        """One row: "Empirical Coverage" and "Average Bandwidth", or "Brier Loss" for a classifier."""
        value = result.value
        if value.get("task_type") == "classification":
            return pd.DataFrame({"Brier Loss": [value["brier_loss"]]})
        return pd.DataFrame({"Empirical Coverage": [value["coverage"]], "Average Bandwidth": [value["bandwidth"]]})

    # ------------------------------------------------------- reliable vs unreliable

    def _unreliable(self, threshold):
        threshold = checks.finite_real(threshold, "threshold")
        cut = threshold * float(np.median(self.width_))
        return self.width_ > cut, cut

    def get_distance(self, threshold=1.1, distance_metric="PSI"):
        """Distance of every feature between the reliable and the unreliable held-out test rows.

        Features are ordered from the most to the least distant; a feature with no finite
        value in one group gets NaN.
        """
        self._fitted()
        checks.one_of(distance_metric, "distance_metric", checks.DISTANCE_METRICS)
        unreliable, cut = self._unreliable(threshold)
        if not unreliable.any():
            raise QuibError("No test row has an interval wider than %g times the median width, so there are no "
                            "unreliable rows to compare: lower the threshold." % threshold)
        if unreliable.all():
            raise QuibError("Every test row has an interval wider than %g times the median width, so there are no "
                            "reliable rows to compare: raise the threshold." % threshold)
        x_test = self.x[self.eval_idx_].astype(float)
        dist = []
        for j in range(x_test.shape[1]):
            ref = x_test[~unreliable, j]
            other = x_test[unreliable, j]
            ref, other = ref[np.isfinite(ref)], other[np.isfinite(other)]
            samples_type = feature_samples_type(self.feature_types[j], distance_metric)
            dist.append(float(calculate_distance(ref, other, method=distance_metric, samples_type=samples_type))
                        if ref.size and other.size else np.nan)
        dist = np.asarray(dist)
        order = np.argsort(-np.nan_to_num(dist, nan=-np.inf), kind="stable")
        value = {
            "x": [self.feature_names[j] for j in order],
            "y": dist[order],
            "distance_metric": distance_metric,
            "title": "Reliable vs Unreliable Samples",
            "threshold": float(threshold),
            "width_cut": cut,
            "n_reliable": int((~unreliable).sum()),
            "n_unreliable": int(unreliable.sum()),
        }
        return TestDataResult(key="reliability_distance", value=value)

    def get_marginal(self, slice_features=None, bins=10, threshold=1.1):
        """Average width of the held-out test rows per bin of one feature.

        A numerical feature is cut at ``np.histogram`` edges with ``bins`` bins; a categorical
        one is grouped by category. Empty bins and rows without a value are left out. The bins
        whose average width exceeds ``threshold`` times the median width are the unreliable ones.
        """
        self._fitted()
        features = [slice_features] if isinstance(slice_features, str) else slice_features
        if not isinstance(features, (list, tuple)) or len(features) != 1:
            raise QuibError("slice_features must name exactly one feature, got %r." % (slice_features,))
        feature = features[0]
        if feature not in self.feature_names:
            raise QuibError(UNKNOWN_FEATURE % (feature,))
        bins = checks.positive_int(bins, "bins")
        _, cut = self._unreliable(threshold)
        j = self.feature_names.index(feature)
        values = self.x[self.eval_idx_, j].astype(float)
        keep = np.isfinite(values)
        values, width = values[keep], self.width_[keep]
        categorical = self.feature_types[j] == "categorical"
        if values.size == 0:
            avg_x, avg_width = np.array([]), np.array([])
        else:
            if categorical:
                _, group = np.unique(values, return_inverse=True)
            else:
                edges = np.histogram_bin_edges(values, bins=bins)
                # np.histogram's bins: closed on the left, the last one closed on both sides
                group = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, edges.size - 2)
            avg_x, avg_width = _group_means(group, values, width)
        value = {
            "feature": feature,
            "feature_type": "categorical" if categorical else "numerical",
            "avg_x": avg_x,
            "avg_width": avg_width,
            "threshold": float(threshold),
            "width_cut": cut,
        }
        return TestDataResult(key="reliability_marginal", value=value)

    # --------------------------------------------------------- classifier curves

    def _probabilities_of(self, X, prediction_proba):
        n = np.asarray(X).shape[0]
        if prediction_proba is None:
            if self.estimator is None or not hasattr(self.estimator, "predict_proba"):
                raise QuibError(MSG_NO_PROBA)
            prediction_proba = model_method(self.estimator, "predict_proba", held=False)(X)
        return _positive_proba(prediction_proba, n)

    def _classifier_only(self, name):
        self._fitted()
        if self.task_type != "classification":
            raise QuibError("%s is only available for classifiers." % name)

    def get_perf(self, X, y, bins=10, prediction_proba=None):
        """The reliability diagram of rows X, y.

        Classifier: the probabilities are cut into ``bins`` equal bins of [0, 1]; per non-empty
        bin, the mean predicted probability and the observed share of class 1. Regressor: for
        ``bins`` nominal levels (k + 0.5) / bins, the share of rows inside the interval
        calibrated at that level.
        """
        self._fitted()
        bins = checks.int_between(bins, "bins", 1, MOST_BINS)
        y = np.asarray(y, dtype=float).ravel()
        n = np.asarray(X).shape[0]
        if y.shape[0] != n:
            raise QuibError("X and y differ in length: %d rows and %d targets." % (n, y.shape[0]))
        if n == 0:
            raise QuibError("The reliability diagram needs at least one row.")
        if self.task_type == "classification":
            if not np.all(np.isin(y, (0, 1))):
                raise QuibError(LABELS_NOT_BINARY)
            proba = self._probabilities_of(X, prediction_proba)
            group = np.clip(np.searchsorted(np.linspace(0, 1, bins + 1), proba, side="right") - 1, 0, bins - 1)
            curve_x, curve_y = _group_means(group, proba, y)
        else:
            if self.estimator is None:
                raise QuibError("The interval reliability curve needs the estimator to predict the rows.")
            pred = np.asarray(model_method(self.estimator, "predict", held=False)(X), dtype=float).ravel()
            ratio = np.abs(y - pred) / self._spread(np.asarray(X))
            curve_x = (np.arange(bins) + 0.5) / bins
            curve_y = np.array([np.mean(ratio <= conformal_quantile(self.calib_scores_, 1 - level))
                                for level in curve_x])
        value = {"task_type": self.task_type, "base_curve_x": curve_x, "base_curve_y": curve_y}
        return TestDataResult(key="reliability_perf", value=value)

    def get_calibration(self, X, prediction_proba=None):
        """The rows' predicted probabilities before and after isotonic calibration."""
        self._classifier_only("get_calibration")
        proba = self._probabilities_of(X, prediction_proba)
        value = {"pred_initial": proba, "pred_calibrated": self.calibrator_.predict(proba)}
        return TestDataResult(key="reliability_calibration", value=value)

    # ------------------------------------------------------------------ figures

    @staticmethod
    def plot_perf(result, figsize=(8, 6)):
        """The reliability curve against the diagonal of perfect calibration."""
        import matplotlib.pyplot as plt

        value = result.value
        fig, ax = plt.subplots(figsize=figsize)
        _diagonal(ax)
        ax.plot(value["base_curve_x"], value["base_curve_y"], marker="o", label="Model")
        return _finish(fig, ax, "Reliability Diagram", *_perf_labels(value))

    @staticmethod
    def plot_calibration(result, figsize=(8, 6)):
        """The calibrated probability as a function of the original one."""
        import matplotlib.pyplot as plt

        value = result.value
        initial = np.asarray(value["pred_initial"], dtype=float)
        order = np.argsort(initial, kind="stable")
        fig, ax = plt.subplots(figsize=figsize)
        _diagonal(ax)
        ax.plot(initial[order], np.asarray(value["pred_calibrated"], dtype=float)[order], marker=".",
                label="Isotonic calibration")
        return _finish(fig, ax, "Probability Calibration", "Original Predicted Probability",
                       "Calibrated Predicted Probability")

    @staticmethod
    def plot_marginal(result, scaler=None, figsize=(8, 6)):
        """Average width per bin; bins above the cut are drawn in red, the cut dashed."""
        import matplotlib.pyplot as plt

        from ..plots import scale_plot_ticks

        value = result.value
        avg_x = np.asarray(value["avg_x"], dtype=float)
        avg_width = np.asarray(value["avg_width"], dtype=float)
        above = avg_width > value["width_cut"]
        fig, ax = plt.subplots(figsize=figsize)
        if value.get("feature_type") == "categorical":
            ax.bar(avg_x, avg_width, color=np.where(above, "#d62728", "#1f77b4"), width=0.6)
            ax.set_xticks(avg_x)
        else:
            ax.plot(avg_x, avg_width, color="#1f77b4", marker="o", label="Average width")
            ax.scatter(avg_x[above], avg_width[above], color="#d62728", zorder=3, label="Unreliable bins")
        ax.axhline(value["width_cut"], linestyle="--", color="gray",
                   label="%g x median width" % value["threshold"])
        if scaler is not None:
            scale_plot_ticks(ax=ax, feature=value["feature"], scaler=scaler, axis=0)
        return _finish(fig, ax, "Interval Width by %s" % value["feature"], str(value["feature"]), "Width")


class ReliabilityComp:
    """The reliability views of several fitted models, one ``Reliability`` per model.

    Parameters
    ----------
    estimators : dict
        Model name to fitted estimator.
    task_type : "regression" or "classification"
    alpha : float, default 0.1
        Error rate of the intervals of every model.
    random_state : int or None
    """

    def __init__(self, estimators=None, task_type=None, alpha=0.1, random_state=0):
        self.estimators = estimators
        self.task_type = task_type
        self.alpha = alpha
        self.random_state = random_state

    def fit(self, x, y, sample_weight=None, train_idx=None, test_idx=None, feature_names=None,
            feature_types=None, target_name=None):
        """Fit a ``Reliability`` for every model.

        ``x``, ``y``, ``sample_weight``, ``train_idx`` and ``test_idx`` are either one value for
        all models or dictionaries from model name to that model's value.
        """
        models = fit_models(
            self.estimators,
            lambda estimator: Reliability(estimator=estimator, alpha=self.alpha, task_type=self.task_type,
                                          random_state=self.random_state),
            x, y, sample_weight=sample_weight, train_idx=train_idx, test_idx=test_idx,
            feature_names=feature_names, feature_types=feature_types, target_name=target_name)
        self.models_ = models
        return self

    def _models(self):
        compared_models(self.estimators)
        if not hasattr(self, "models_"):
            raise QuibError(MSG_COMP_NOT_FITTED)
        return self.models_

    def compare_coverage(self):
        """Empirical coverage of every model's test rows."""
        models = self._models()
        value = {
            "x": [str(name) for name in models],
            "coverage": np.array([np.mean(m.covered_) for m in models.values()]),
            "alpha": float(self.alpha),
        }
        return TestDataResult(key="reliability_coverage", value=value)

    def compare_bandwidth(self):
        """Average interval width of every model's test rows, with the widths themselves."""
        models = self._models()
        names = [str(name) for name in models]
        data = pd.DataFrame({"Model": names,
                             "Average Bandwidth": [float(np.mean(m.width_)) for m in models.values()]})
        value = {"data": data, "widths": {n: m.width_ for n, m in zip(names, models.values())}}
        return TestDataResult(key="reliability_bandwidth", value=value)

    def compare_perf(self, X, y, bins=20, target="original"):
        """Every model's reliability curve on the same rows X, y (see ``Reliability.get_perf``)."""
        if target != "original":
            raise QuibError(MSG_PERF_TARGET)
        output = {name: diag.get_perf(X, y, bins) for name, diag in self._models().items()}
        return TestDataResult(key="reliability_perf", value={"task_type": self.task_type, "output": output})

    @staticmethod
    def plot_coverage(result, figsize=(8, 6)):
        """One bar per model, with the expected coverage 1 - alpha dashed."""
        import matplotlib.pyplot as plt

        value = result.value
        names = list(value["x"])
        fig, ax = plt.subplots(figsize=figsize)
        ax.bar(np.arange(len(names)), np.asarray(value["coverage"], dtype=float), color="#1f77b4", width=0.6)
        ax.set_xticks(np.arange(len(names)))
        ax.set_xticklabels(names)
        ax.axhline(1 - value["alpha"], linestyle="--", color="gray", label="Expected coverage")
        ax.set_ylim(0, 1.05)
        return _finish(fig, ax, "Empirical Coverage", "Model", "Coverage")

    @staticmethod
    def plot_bandwidth(result, figsize=(8, 6)):
        """The distribution of every model's interval widths, one box per model."""
        import matplotlib.pyplot as plt

        widths = result.value["widths"]
        fig, ax = plt.subplots(figsize=figsize)
        ax.boxplot([np.asarray(w, dtype=float) for w in widths.values()])
        ax.set_xticks(np.arange(1, len(widths) + 1))
        ax.set_xticklabels(list(widths))
        return _finish(fig, ax, "Interval Bandwidth", "Model", "Width")

    @staticmethod
    def plot_perf(result, figsize=(8, 6)):
        """Every model's reliability curve against the diagonal of perfect calibration."""
        import matplotlib.pyplot as plt

        value = result.value
        fig, ax = plt.subplots(figsize=figsize)
        _diagonal(ax)
        for name, item in value["output"].items():
            ax.plot(item.value["base_curve_x"], item.value["base_curve_y"], marker="o", label=str(name))
        return _finish(fig, ax, "Reliability Diagram", *_perf_labels(value))

module_keywords_named(globals())
