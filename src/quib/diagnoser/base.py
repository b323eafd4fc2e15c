"""The base class of the single-model diagnosers, and the comparator kit of the ``*Comp`` classes.

Comparator kit: every comparison of several models (AccuracyComp, OverFitComp, ReliabilityComp,
ResilienceComp, RobustnessComp and the later ones) fits one diagnoser per model with
``fit_models``, which checks the estimator dictionary (one ``QuibError`` for a missing or empty
one), hands every model its share of the data through ``of_model`` and returns the fitted
diagnosers by model name. The C++ comparators call the same two functions.
"""

import numpy as np

from .. import _native
from ..config import CLS_METRICS, REG_METRICS
from ..exceptions import (LABELS_NOT_BINARY, MULTICLASS, NON_SUPPORTED_TASK, PROBA_RANGE, TARGET_NOT_FINITE,
                          WEIGHT_PER_ROW, QuibError, module_keywords_named)
from ..modelcalls import model_method
from ..plots import group_density, group_histogram, tight_layout

TASK_TYPES = ("regression", "classification")
FEATURE_TYPES = ("numerical", "categorical")

MSG_MULTICLASS = MULTICLASS
MSG_FEATURE_TYPE = 'Unknown feature type %r of feature %r: use "numerical" or "categorical".'
MSG_NOT_NUMERIC = "Feature %r is declared numerical but holds values that are not real numbers (%s)."
MSG_DUPLICATE_NAME = "Feature names must be distinct: %r names more than one column."

# Fields: the model's classes, the two classes of the target it is tested on.
MSG_FOREIGN_CLASSES = ("The model's classes are %s, not the two of the target it is tested on (%s). Scores, "
                       "diagnostics, comparisons and fairness tests take a classifier fitted on that target's labels "
                       "or on their codes 0 and 1; ExplainAPI takes this model as it is.")
MSG_NO_MODELS = "There is no model to compare: estimators must be a dictionary of at least one model."
MSG_NO_MODEL_DATA = "No data was given for model %r."


def compared_models(estimators):
    """The (name, estimator) pairs of a comparison, in the dictionary's order.

    Anything but a dictionary of at least one model is refused with ``MSG_NO_MODELS``.
    """
    if not isinstance(estimators, dict) or not estimators:
        raise QuibError(MSG_NO_MODELS)
    return list(estimators.items())


def of_model(value, name, per_model):
    """One model's share of a fit argument.

    With per-model data (``per_model``: x came as a dictionary), a dictionary argument gives the
    entry of ``name`` (``QuibError`` when it has none); any other value, None included, is shared
    by every model.
    """
    if per_model and isinstance(value, dict):
        if name not in value:
            raise QuibError(MSG_NO_MODEL_DATA % (name,))
        return value[name]
    return value


def fit_models(estimators, make, x, y, sample_weight=None, train_idx=None, test_idx=None, **shared):
    """Build and fit one diagnoser per model; return them by model name, in the models' order.

    ``make(estimator)`` returns an unfitted diagnoser. ``x``, ``y``, ``sample_weight``,
    ``train_idx`` and ``test_idx`` are one value for every model, or dictionaries from model name
    to that model's value when ``x`` is one (see ``of_model``); the keyword arguments in
    ``shared`` (feature names and types, target name) go to every fit unchanged. The result is
    returned only once every model is fitted, so a failure leaves the caller's state alone.
    """
    models = compared_models(estimators)
    per_model = isinstance(x, dict)
    fitted = {}
    for name, estimator in models:
        diag = make(estimator)
        diag.fit(of_model(x, name, per_model), of_model(y, name, per_model),
                 sample_weight=of_model(sample_weight, name, per_model),
                 train_idx=of_model(train_idx, name, per_model), test_idx=of_model(test_idx, name, per_model),
                 **shared)
        fitted[name] = diag
    return fitted


def _is_classifier(estimator):
    if estimator is None:
        return False
    try:
        from sklearn.base import is_classifier

        if is_classifier(estimator):
            return True
    except Exception:  # noqa: BLE001 - an object outside scikit-learn's contract
        pass
    return getattr(estimator, "_estimator_type", None) == "classifier"


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def check_model_classes(estimator, labels=None):
    """Refuse a classifier whose classes are not 0 and 1, the target's codes every diagnostic reads
    its predictions as: one fitted on labels of the user's own (three tiers, text, 1 and 2) would
    fail on a label that is no number or be scored on classes the target does not hold. ``labels``
    names the target's two classes in the order of their codes, for the message. A model that
    declares no classes is not judged here."""
    if not _is_classifier(estimator):
        return
    classes = getattr(estimator, "classes_", None)
    if classes is None:
        return
    classes = [_plain(c) for c in np.ravel(np.asarray(classes, dtype=object))]
    if len(classes) == 2 and all(isinstance(c, (int, float, np.number)) and c == k for c, k in zip(classes, (0, 1))):
        return
    labels = [0, 1] if labels is None else [_plain(c) for c in np.ravel(labels)]
    named = "%r and %r" % tuple(labels) if labels == [0, 1] else "%r as 0 and %r as 1" % tuple(labels)
    raise QuibError(MSG_FOREIGN_CLASSES % (classes, named))


def _check_features(names, types):
    if len(types) != len(names):
        raise QuibError("feature_types must give the type of every column of x.")
    seen = set()
    for name, kind in zip(names, types):
        if kind not in FEATURE_TYPES:
            raise QuibError(MSG_FEATURE_TYPE % (kind, name))
        if name in seen:
            raise QuibError(MSG_DUPLICATE_NAME % (name,))
        seen.add(name)


_REAL_KINDS = "biuf"
_REAL_INFERRED = ("floating", "integer", "mixed-integer-float", "boolean", "empty")


def _check_numeric_columns(x, names, types):
    """A column declared numerical must hold real numbers: text, bytes, dates, time spans or
    complex values would be cut or misread by every search over it."""
    if x.dtype.kind in _REAL_KINDS:
        return
    import pandas as pd

    for j, (name, kind) in enumerate(zip(names, types)):
        if kind != "numerical":
            continue
        column = x[:, j]
        if x.dtype.kind == "O":
            inferred = pd.api.types.infer_dtype(column, skipna=True)
            if inferred in _REAL_INFERRED:
                continue
            found = inferred
        else:
            found = str(x.dtype)
        raise QuibError(MSG_NOT_NUMERIC % (name, found))


class BaseDiagnoser:
    """Holds a model and its data; the diagnosers of accuracy, weak spots, overfitting,
    robustness and resilience derive from it.

    ``fit`` records every row (``x``, ``y``), the predictions (computed with the estimator when
    none are given), the training and test row indices, the weights and the feature metadata.
    """

    def __init__(self, estimator=None, task_type=None, random_state=0):
        self.estimator = estimator
        self.task_type = task_type
        self.random_state = random_state

    def fit(self, x, y, prediction=None, prediction_proba=None, train_idx=None, test_idx=None,
            sample_weight=None, feature_names=None, feature_types=None, target_name=None, predict_name=None):
        if x is None or y is None:
            raise QuibError("The diagnoser needs the feature matrix x and the target y.")
        x = np.asarray(x)
        if x.ndim == 1:
            x = x.reshape(-1, 1)
        if x.ndim != 2:
            raise QuibError("x must be a two-dimensional table of rows and features.")
        n = x.shape[0]
        y = np.asarray(y).ravel()
        if y.shape[0] != n:
            raise QuibError("x and y differ in length: %d rows and %d targets." % (n, y.shape[0]))

        self.x = x
        self.y = y
        checked = {}
        self._checked_rows = None
        self.train_idx = self._index(train_idx, n, "train_idx", checked)
        self.test_idx = self._index(test_idx, n, "test_idx", checked)
        self.sample_weight = None
        if sample_weight is not None:
            w = np.asarray(sample_weight, dtype=float).ravel()
            if w.shape[0] != n:
                raise QuibError(WEIGHT_PER_ROW)
            self.sample_weight = w

        self.feature_names = list(feature_names) if feature_names is not None else ["X%d" % i for i in range(x.shape[1])]
        if len(self.feature_names) != x.shape[1]:
            raise QuibError("feature_names must name every column of x.")
        self.feature_types = (list(feature_types) if feature_types is not None
                              else ["numerical"] * x.shape[1])
        _check_features(self.feature_names, self.feature_types)
        _check_numeric_columns(x, self.feature_names, self.feature_types)
        self.target_name = target_name if target_name is not None else "y"
        self.predict_name = predict_name if predict_name is not None else str(self.target_name) + "_predict"

        # Whether the estimator's own code runs from here on (its type, its predictions).
        consulted = self.estimator is not None and (self.task_type is None or prediction is None)
        if self.task_type is None:
            self.task_type = self._settle_task_type(prediction_proba)
        elif self.task_type not in TASK_TYPES:
            raise QuibError(NON_SUPPORTED_TASK)
        consulted = consulted or (self.estimator is not None and self.task_type == "classification"
                                  and prediction_proba is None)

        if self.task_type == "classification":
            check_model_classes(self.estimator)
        self.pred = self._predictions(prediction, n, "prediction")
        self.pred_proba = None
        if self.task_type == "classification":
            self.pred_proba = self._probabilities(prediction_proba, n)
        self._check_target()
        if not consulted:
            # The positions were bounded above once for this fit, and no code but ours ran since: a
            # search that reads these very arrays against this many rows need not bound them again
            # (see the row sets of the searches). Code of the estimator might have changed them.
            self._checked_rows = (n, checked)
        return self

    def _check_target(self):
        """Refuse targets that every metric would score wrongly: non-finite values, and for a
        classifier anything but the labels 0 and 1 (a -1/+1 coding, several classes)."""
        if self.task_type != "classification" and self.y.dtype.kind in "biuf" and np.isfinite(self.y).all():
            return  # every row is finite, those of the two sets among them
        if self.task_type == "classification" and self.y.dtype.kind in "biuf" and self._zero_one_rows():
            return  # labels 0 and 1 only: finite, two classes at most
        rows = None
        if self.train_idx is not None and self.test_idx is not None:
            rows = np.concatenate([self.train_idx, self.test_idx])
        y = self.y if rows is None else self.y[rows]
        try:
            values = y.astype(float)
        except (TypeError, ValueError):
            if self.task_type == "classification":
                raise QuibError(LABELS_NOT_BINARY) from None
            raise QuibError(TARGET_NOT_FINITE) from None
        if not np.all(np.isfinite(values)):
            raise QuibError(TARGET_NOT_FINITE)
        if self.task_type == "classification":
            classes = np.unique(values)
            if classes.size > 2 and np.all(classes == np.round(classes)):
                raise QuibError(MSG_MULTICLASS % classes.size)
            if not np.all(np.isin(classes, (0, 1))):
                raise QuibError(LABELS_NOT_BINARY)

    def _zero_one_rows(self):
        """Whether the target holds 0 or 1 at every row of the two sets (every row without them),
        read natively in place: the common case needs no copy, sort or set of classes."""
        if _native.zero_one_at(self.y, None):
            return True  # every row: one pass in order, cheaper than gathering the sets' rows
        sets = [self.train_idx, self.test_idx]
        if any(idx is None for idx in sets):
            return False
        return all(_native.zero_one_at(self.y, idx) for idx in sets)

    def _settle_task_type(self, prediction_proba):
        if _is_classifier(self.estimator) or prediction_proba is not None:
            return "classification"
        return "regression"

    @staticmethod
    def _index(idx, n, name, checked=None):
        """The row positions `idx` (a mask, or integers that may count from the end) as int64
        positions within n rows; `checked`, when given, records them by name with their smallest."""
        if idx is None:
            return None
        idx = np.asarray(idx)
        if idx.dtype == bool:
            if idx.shape[0] != n:
                raise QuibError("%s as a mask must have one entry per row." % name)
            idx = np.flatnonzero(idx)
            if checked is not None:
                checked[name] = (idx, 0)
            return idx
        if idx.size and not np.issubdtype(idx.dtype, np.integer):
            raise QuibError("%s must hold integer row positions." % name)
        idx = idx.astype(np.int64, copy=False).ravel()
        lo = 0
        if idx.size:
            lo, hi = _native.index_range(idx)
            if lo < -n or hi >= n:
                raise QuibError("%s holds a row position outside the data." % name)
        if checked is not None:
            checked[name] = (idx, int(lo))
        return idx

    def _predictions(self, prediction, n, name):
        if prediction is None:
            if self.estimator is None:
                raise QuibError("No predictions were given and there is no estimator to compute them.")
            prediction = model_method(self.estimator, "predict", held=False)(self.x)
        pred = np.asarray(prediction).ravel()
        if pred.shape[0] != n:
            raise QuibError("%s must hold one value per row." % name)
        return pred

    def _probabilities(self, prediction_proba, n):
        if prediction_proba is None:
            if self.estimator is None or not hasattr(self.estimator, "predict_proba"):
                return None
            prediction_proba = model_method(self.estimator, "predict_proba", held=False)(self.x)
        proba = np.asarray(prediction_proba, dtype=float)
        if proba.ndim == 2:
            if proba.shape[1] > 2:
                raise QuibError(MSG_MULTICLASS % proba.shape[1])
            # the probability of the last (positive) class
            proba = proba[:, -1]
        # A column of a table (the positive class) is copied once, contiguous, on threads, with its
        # extremes taken in the same pass; other arrays give their extremes in one native pass.
        # A NaN makes them NaN (or is flagged), which fails the test as well.
        strided = _native.strided_values(proba)
        if strided is not None:
            proba, (lo, hi, nan) = strided
        else:
            proba = proba.ravel()
            lo, hi, _ = _native.binning_summary(proba, 1) if proba.size else (0.0, 0.0, 0)
            nan = False
        if proba.shape[0] != n:
            raise QuibError("prediction_proba must hold one value per row.")
        if nan or not (lo >= 0 and hi <= 1):
            raise QuibError(PROBA_RANGE)
        return proba

    def get_metric(self):
        """The metric names of the task, in a fixed order."""
        if self.task_type == "regression":
            return list(REG_METRICS.keys())
        if self.task_type == "classification":
            return list(CLS_METRICS.keys())
        raise QuibError(NON_SUPPORTED_TASK)

    # Renderers of the worst-sample and weak-region records.

    @staticmethod
    def plot_distance(result, figsize=(8, 6)):
        """Horizontal bars of the features' distances, the most distant at the top."""
        import matplotlib.pyplot as plt

        value = result.value
        names = list(value["x"])
        dist = np.asarray(value["y"], dtype=float)
        fig, ax = plt.subplots(figsize=figsize)
        ax.barh(np.arange(len(names)), dist, color="#1f77b4")
        ax.set_yticks(np.arange(len(names)))
        ax.set_yticklabels(names)
        ax.invert_yaxis()
        ax.set_xlabel(str(value.get("distance_metric", "Distance")), fontsize=12)
        ax.set_title(str(value.get("title", "")), fontsize=15)
        tight_layout(fig)
        plt.show()
        return fig

    @staticmethod
    def _shift_groups(value):
        data = value["data"]
        feature = value["show_feature"]
        labels = list(dict.fromkeys(data["resi_type_"].tolist()))
        return [(label, data.loc[data["resi_type_"] == label, feature].to_numpy()) for label in labels]

    @staticmethod
    def _finish_shift(fig, ax, value, scaler, y_label):
        import matplotlib.pyplot as plt

        from ..plots import scale_plot_ticks

        ax.set_xlabel(str(value["show_feature"]), fontsize=12)
        ax.set_ylabel(y_label, fontsize=12)
        ax.set_title(str(value.get("title", "")), fontsize=15)
        if ax.get_legend_handles_labels()[0]:
            ax.legend(loc="best")  # named: only the default warns when slow
        if scaler is not None:
            scale_plot_ticks(ax=ax, feature=value["show_feature"], scaler=scaler, axis=0)
        tight_layout(fig)
        plt.show()
        return fig

    @staticmethod
    def plot_shift_density(result, scaler=None, figsize=(8, 6)):
        """One density per group of the record's table; returns (figure, {"x", "y"})."""
        import matplotlib.pyplot as plt

        value = result.value
        fig, ax = plt.subplots(figsize=figsize)
        categorical = value.get("feature_type") == "categorical"
        xs, ys = group_density(ax, BaseDiagnoser._shift_groups(value), categorical)
        BaseDiagnoser._finish_shift(fig, ax, value, scaler, "Percentage" if categorical else "Density")
        return fig, {"x": xs, "y": ys}

    @staticmethod
    def plot_shift_histogram(result, scaler=None, figsize=(8, 6), bins=10):
        """One histogram per group, heights in percent; returns (figure, {"x", "y"})."""
        import matplotlib.pyplot as plt

        value = result.value
        fig, ax = plt.subplots(figsize=figsize)
        categorical = value.get("feature_type") == "categorical"
        xs, ys = group_histogram(ax, BaseDiagnoser._shift_groups(value), categorical, bins=bins)
        BaseDiagnoser._finish_shift(fig, ax, value, scaler, "Percentage")
        return fig, {"x": xs, "y": ys}

module_keywords_named(globals())
