"""What the companion models share: input checks, feature metadata and the classifier's labels."""

import contextlib

import numpy as np
from sklearn.preprocessing import LabelBinarizer
from sklearn.utils.validation import check_array, check_is_fitted

from .. import checks
from ..checks import fitted_columns
from ..exceptions import BOTH_MONOTONE, MODEL_FEATURE_COUNT, QuibError, module_keywords_named

DUPLICATE_NAMES = "feature_names must name every column once: %r appears more than once."
# The most boosted trees or grown rules a model takes: far beyond any use, and far below what
# would run for hours or exhaust memory.
MOST_TREES = 100_000
NOT_BINARY = "Only binary classification is supported: y must hold exactly two classes, got %d class(es)."


# The settings that hold lists, refused by name when given a lone value.
LIST_SETTINGS = ("feature_names", "feature_types", "mono_increasing_list", "mono_decreasing_list")


def shared_settings(model):
    """The settings that most models share, checked before any data is read: the lists are lists
    and the seed is one numpy takes. A model without such a setting skips it."""
    for name in LIST_SETTINGS:
        if hasattr(model, name):
            checks.listing(getattr(model, name), name)
    if hasattr(model, "random_state"):
        checks.seed(model.random_state)


def distinct_names(names):
    """Refuses feature names that name a column twice: the effects and the tables are keyed by name."""
    seen = set()
    for name in [] if names is None else [str(f) for f in names]:
        if name in seen:
            raise QuibError(DUPLICATE_NAMES % name)
        seen.add(name)


def feature_metadata(X, feature_names, feature_types, n_features):
    """The names and types of the columns: the constructor's when given, the column labels of a
    data frame, else "X0", "X1", ...; every type "numerical" when none are given."""
    if feature_names is not None:
        names = [str(f) for f in feature_names]
    elif hasattr(X, "columns"):
        names = [str(c) for c in X.columns]
    else:
        names = ["X%d" % i for i in range(n_features)]
    types = ["numerical"] * n_features if feature_types is None else list(feature_types)
    distinct_names(names)
    if len(names) != n_features or len(types) != n_features:
        raise ValueError("feature_names and feature_types must give one entry per column of X.")
    for t in types:
        if t not in ("numerical", "categorical"):
            raise ValueError('feature_types holds "numerical" or "categorical" per column.')
    return names, types


def monotone_lists(model, names):
    """The model's monotone increasing and decreasing lists, each of feature names, none in both."""
    # None is no constraint, as the empty list.
    increasing = checks.listing(model.mono_increasing_list, "mono_increasing_list") or []
    decreasing = checks.listing(model.mono_decreasing_list, "mono_decreasing_list") or []
    checks.names(increasing, "mono_increasing_list", names)
    checks.names(decreasing, "mono_decreasing_list", names)
    both = [f for f in increasing if f in decreasing]
    if both:
        raise QuibError(BOTH_MONOTONE % ", ".join(map(str, both)))
    return increasing, decreasing


@contextlib.contextmanager
def global_generator_kept(seed=None):
    """Runs a block that draws from numpy's global generator (seeded with ``seed`` when given)
    and gives the caller's generator back as it was afterwards."""
    saved = np.random.get_state()
    if seed is not None:
        np.random.seed(seed)
    try:
        yield
    finally:
        np.random.set_state(saved)


def binary_labels(model, y, sample_weight=None):
    """Fit the model's label binarizer and return y coded 0.0 / 1.0. Both classes must hold rows
    of positive weight."""
    from sklearn.utils.multiclass import check_classification_targets

    check_classification_targets(y)
    kept = y if sample_weight is None else np.asarray(y)[np.asarray(sample_weight) > 0]
    if np.unique(kept).size != 2:
        raise ValueError(NOT_BINARY % np.unique(kept).size)
    model.label_binarizer_ = LabelBinarizer()
    coded = model.label_binarizer_.fit_transform(y).ravel().astype(float)
    model.classes_ = model.label_binarizer_.classes_
    return coded


def reads_float32(model):
    """Whether the model reads X as 32-bit floats (scikit-learn's trees do, FIGS's among them): a
    finite value beyond them turns infinite there, refused by the model's input check first."""
    return bool(getattr(model, "_float32_X", False))


def fit_weights(sample_weight, X):
    """Sample weights as a float array checked against X (None stays None); they must not all
    be zero."""
    from sklearn.utils.validation import _check_sample_weight

    if sample_weight is None:
        return None
    sample_weight = np.asarray(checks.finite_weights(sample_weight, rows=X.shape[0]), dtype=float)
    weight = _check_sample_weight(sample_weight, X, ensure_non_negative=True)
    if not np.any(weight > 0):
        raise ValueError("Sample weights must not all be zero.")
    return weight


def network_batch(batch_size, rows, validation_fraction=None):
    """The batch size a multi-layer perceptron takes without a word: at most the rows it trains on,
    which early stopping cuts by its validation part (rounded up, as its split draws it)."""
    import math

    if validation_fraction is not None:
        rows -= math.ceil(validation_fraction * rows)
    return int(max(1, min(batch_size, rows)))


def fit_frame(model, X):
    """The training table with a data frame's columns in the order of the model's feature_names
    (read by name when they are all there); a frame's column labels are kept in
    ``feature_names_in_``, so that predict can read later frames by the same names."""
    shared_settings(model)
    X = fitted_columns(checks.numeric_table(X), model.feature_names, strict=False)
    if hasattr(X, "columns"):
        model.feature_names_in_ = np.asarray([str(c) for c in X.columns], dtype=object)
    elif hasattr(model, "feature_names_in_"):
        del model.feature_names_in_
    return X


def checked_X_y(model, X, y):
    """The table and target checked for fitting (scikit-learn's check_X_y); a regressor's target
    holding text, a table without rows and a missing or infinite value are refused by name first."""
    from sklearn.base import ClassifierMixin
    from sklearn.utils.validation import check_X_y

    classifier = isinstance(model, ClassifierMixin)
    if not classifier:
        checks.numeric_target(y)
    checks.model_input(model, "fit", X, y, model.feature_names, float32=reads_float32(model))
    return check_X_y(numpy_columns(X), y, y_numeric=not classifier)


def numpy_columns(X):
    """A data frame with its pandas and pyarrow columns as numpy holds the same values (the data
    set's converter), so that a decimal column reaches the model as floats: scikit-learn's check
    hands it on as Decimal objects. Anything else as it is."""
    import pandas as pd

    from ..data.base import plain_table

    return plain_table(X) if isinstance(X, pd.DataFrame) else X


def fit_input(model, X, y, sample_weight):
    """X, the target and the weights checked for fitting, with the model's ``n_features_in_``,
    ``feature_names_`` and ``feature_types_`` set; a classifier's target coded 0 / 1."""
    from sklearn.base import ClassifierMixin

    frame = X = fit_frame(model, X)
    classifier = isinstance(model, ClassifierMixin)
    X, y = checked_X_y(model, X, y)
    sample_weight = fit_weights(sample_weight, X)
    model.n_features_in_ = X.shape[1]
    model.feature_names_, model.feature_types_ = feature_metadata(
        frame, model.feature_names, model.feature_types, X.shape[1]
    )
    target = binary_labels(model, y, sample_weight).astype(int) if classifier else np.asarray(y, dtype=float)
    return X, target, sample_weight


def rows_by_name(model, X):
    """A data frame to predict on, its columns read by the labels of the frame the model was
    fitted on (refused with the difference named when some are missing), else by the model's
    feature names where they are all there."""
    checks.numeric_table(X)
    if hasattr(model, "feature_names_in_"):
        return fitted_columns(X, model.feature_names_in_, strict=True)
    return fitted_columns(X, model.feature_names_, strict=False)


def checked_rows(model, X):
    """X validated for prediction against the fitted model; a data frame is read by the fitted
    feature names, and a missing or infinite value is refused by its feature's name."""
    check_is_fitted(model)
    X = rows_by_name(model, X)
    checks.model_input(model, "predict", X, names=model.feature_names_, float32=reads_float32(model))
    X = check_array(numpy_columns(X))
    if X.shape[1] != model.n_features_in_:
        raise ValueError(MODEL_FEATURE_COUNT % (X.shape[1], type(model).__name__, model.n_features_in_))
    return X


def sigmoid(z):
    from scipy.special import expit

    return expit(z)


def proba_columns(p1):
    p1 = np.asarray(p1, dtype=float).ravel()
    return np.column_stack([1.0 - p1, p1])


def regression_score(model, X, y, sample_weight=None):
    """R2 of the model's predictions on X against y, one number per row: a target of text or of
    several columns is refused by name, and targets too large to square are scored in units of
    their largest magnitude (R2 does not change with the unit) rather than as NaN."""
    from sklearn.utils import column_or_1d

    from .. import metrics

    y = column_or_1d(checks.numeric_target(y))
    return metrics.regression_score(y, model.predict(X), sample_weight=sample_weight)


class MarginRegressor:
    """A regressor whose prediction is its margin."""

    def predict(self, X):
        return self._margin(X)

    def score(self, X, y, sample_weight=None):
        return regression_score(self, X, y, sample_weight)


class MarginClassifier:
    """A binary classifier whose margin is the log-odds of class 1."""

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def decision_function(self, X):
        return self._margin(X)

    def predict_proba(self, X):
        return proba_columns(sigmoid(self._margin(X)))

    def predict(self, X):
        positive = self.predict_proba(X)[:, 1] > 0.5
        return self.classes_[positive.astype(int)]

module_keywords_named(globals())
