"""What every outlier detector of the data-quality API does alike: read an on/off setting, read
its rows (a frame by its column names, missing or infinite values refused by feature), keep
numpy's process-wide generator as it was, and flag the rows whose score lies above the cut of the
training scores."""

import contextlib
import warnings

import numpy as np

from quib.checks import NOT_A_TABLE, fitted_columns, floats_of, numeric_table, refusal, weights
from quib.exceptions import QuibError
from ...exceptions import module_keywords_named

MSG_ON_OFF = '{name} must be True or False (or the text "True" or "False"), got {value!r}.'
MSG_NOT_FINITE = ("The feature {feature!r} holds {what}: the outlier detectors take finite numbers only; "
                  "fill or drop them first, or leave the feature out.")
MSG_QUANTILE = ("threshold must be a number from 0 to 1, the share of the training scores at or below the cut, "
                "not {threshold!r}.")
MSG_NO_ROWS = "X holds no rows: a detector learns from rows and scores rows."
MSG_NO_WEIGHT = "sample_weight has no positive weight: no row is left to fit."
MSG_ONE_ROW = "X holds one row: a detector learns what is usual from two rows at least."
MSG_TOO_LARGE = ("X holds values too large to standardize: feature {feature!r} reaches {value:.3g}, whose spread "
                 "overflows in floating point. Rescale it, or leave the feature out.")
MSG_COLUMNS = "X has {given} columns, but the detector was fitted on {fitted}: score rows of the columns it learned from."
MSG_UNDEFINED_CUT = ("The training scores give no cut at threshold {threshold!r}: "
                     "they hold values that are not numbers. Fit the detector again.")


def on_off(value, name):
    """An on/off setting as a bool. The configuration sheet's defaults are the texts "True" and
    "False"; any non-empty text would be true to Python, so only those two are read as text."""
    if isinstance(value, str):
        if value in ("True", "False"):
            return value == "True"
        raise QuibError(MSG_ON_OFF.format(name=name, value=value))
    if isinstance(value, (bool, np.bool_)) or value is None:
        return bool(value)
    if isinstance(value, (int, np.integer)) and value in (0, 1):
        return bool(value)
    raise QuibError(MSG_ON_OFF.format(name=name, value=value))


def detector_rows(X, names=None, columns=None):
    """The rows a detector reads, as a float64 array, and the column names of a frame (None for an
    array). A frame is read by its names: given ``names`` (those the detector was fitted on), a
    frame whose columns come in another order gives the same rows, and one lacking a name is
    refused. Text columns, and missing or infinite values, are refused naming the feature (a
    frame's label, an array's position). ``columns``: the number of columns the detector was
    fitted on, which rows to score must have."""
    numeric_table(X, "X")
    labels = None
    if hasattr(X, "columns"):
        if names is not None:
            X = fitted_columns(X, names, strict=True)
        labels = [str(c) for c in X.columns]
    try:
        array = np.asarray(X, dtype=np.float64)
    except ValueError:  # rows of different lengths
        raise QuibError(NOT_A_TABLE % ("X", "rows of different lengths")) from None
    except TypeError:  # pandas' own missing values (pd.NA, NaT, None), which a float conversion refuses
        array, _ = floats_of(X)
        if array is None:
            raise
    if array.ndim == 2 and array.shape[0] == 0:
        raise QuibError(MSG_NO_ROWS)
    if array.ndim != 2:
        raise ValueError("X must be a two-dimensional table of rows, not an array of shape %s." % (array.shape,))
    if columns is not None and array.shape[1] != columns:
        raise QuibError(MSG_COLUMNS.format(given=array.shape[1], fitted=columns))
    finite = np.isfinite(array).all(axis=0)
    if not finite.all():
        j = int(np.flatnonzero(~finite)[0])
        what = "missing values" if np.isnan(array[:, j]).any() else "infinite values"
        raise QuibError(MSG_NOT_FINITE.format(feature=labels[j] if labels else j, what=what))
    return array, labels


def standardized(X, scaler=None, labels=None):
    """The rows centred and scaled feature by feature: by ``scaler`` (fitted on the training rows),
    or by a StandardScaler fitted on them here. Returns (scaler, rows). Rows whose spread, or
    whose distance from the training mean, overflows floating point (values near 1e300) would
    reach the model as missing or infinite values: they are refused, naming the feature."""
    from sklearn.preprocessing import StandardScaler

    with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        if scaler is None:
            scaler = StandardScaler().fit(X)
        rows = scaler.transform(X)
    finite = np.isfinite(rows).all(axis=0)
    if not finite.all():
        j = int(np.flatnonzero(~finite)[0])
        raise QuibError(MSG_TOO_LARGE.format(feature=labels[j] if labels else j, value=np.abs(X[:, j]).max()))
    return scaler, rows


def training_rows(X):
    """The rows a detector is fitted on, as ``detector_rows`` reads them: two at least, for what is
    usual cannot be learned from one row (the clusterings and neighbour searches fail on it)."""
    array, labels = detector_rows(X)
    if array.shape[0] < 2:
        raise QuibError(MSG_ONE_ROW)
    return array, labels


def training_weights(sample_weight, rows):
    """Weights of the training rows, for a detector that weighs every row: one finite weight of at
    least 0 per row, some of them positive. None passes. Returns them unchanged."""
    weights(sample_weight, rows)
    if sample_weight is not None and not (np.asarray(sample_weight, dtype=float) > 0).any():
        raise QuibError(MSG_NO_WEIGHT)
    return sample_weight


@contextlib.contextmanager
def own_generator(seed=0):
    """Runs its body on numpy's process-wide generator seeded with ``seed``, and puts the caller's
    state back afterwards: a learner or a chart that draws from it gives the same result on every
    run and leaves the caller's random sequence where it was."""
    state = np.random.get_state()
    np.random.seed(seed)
    try:
        yield
    finally:
        np.random.set_state(state)


def flag_outliers(scores, training_scores, threshold):
    """1.0 for every score, -1.0 where it is strictly above the `threshold` quantile of the
    training scores. The cut is the training rows': a batch of new rows is judged against what
    the detector learned, not against itself, so a single row or a clean batch can be flagged or
    not on its own merits."""
    if refusal("at_least_zero", threshold, "threshold") is not None or threshold > 1:
        raise QuibError(MSG_QUANTILE.format(threshold=threshold))
    cut = np.quantile(np.asarray(training_scores, dtype=float), threshold)
    if np.isnan(cut):
        raise QuibError(MSG_UNDEFINED_CUT.format(threshold=threshold))
    scores = np.asarray(scores, dtype=float)
    prediction = np.ones(scores.shape)
    prediction[scores > cut] = -1
    return prediction

module_keywords_named(globals())
