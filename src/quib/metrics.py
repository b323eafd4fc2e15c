"""Scoring functions of the metric tables and their lookup, ``get_scoring_metric``: the foundation
companion that the dataset, the diagnosers, the segmentation engine and every later analysis score
with. It imports nothing of the package but its exceptions and its cell readers.

Each function takes the true values first and the scores second. The averaged form takes
``sample_weight`` by keyword and returns one number; the per-row form of an additive metric
returns one score per row, whose weighted mean is the averaged form. A selection that is empty,
whose weights sum to zero, or on which the metric is undefined (AUC on one class, R2 on fewer
than two rows) scores NaN instead of raising, so that region and segment scans can skip it.

Input that no score is defined on is refused naming the row: a complex number (its imaginary part
would be dropped), a true value and a score that are the same infinity (their difference is
undefined: no limit tells how fast each grows, and a NaN would pass for an undefined selection),
and, for R2, an infinite true value (the spread about their mean is undefined). An error beyond
the largest float is infinite, as it is; a mean of errors of finite values is taken in units of
their largest magnitude where their differences, squares or sum would pass the largest float on
the way, and weights in units of their largest where their sum or products would, or would fall
among the subnormal numbers near the smallest float and lose their digits.
"""

import math

import numpy as np

from . import cells
from .exceptions import QuibError, module_keywords_named

# Fields: the row, the infinity both hold.
BOTH_INFINITE = ("The true value and the score in row %s are both %s: their difference, and so the error, is "
                 "undefined. Replace the infinite values first.")
# Fields: the infinite value, its row.
INFINITE_TRUTH = ("y_true holds %s in row %s: R2 measures the errors against the spread of the true values about "
                  "their mean, which an infinite value leaves undefined.")


def _log_loss_eps(y_score):
    """The clip of the log loss: the machine epsilon of the scores' own float type, as
    scikit-learn's log_loss takes it (a float16 or float32 array keeps its type there; anything
    else is read as float64)."""
    dtype = getattr(y_score, "dtype", None)
    if dtype is not None and dtype in (np.float16, np.float32):
        return float(np.finfo(dtype).eps)
    return float(np.finfo(np.float64).eps)


def _real(arguments):
    """Refuses a complex number in any of the (value, name) pairs, naming the argument and the row."""
    for values, name in arguments:
        if values is not None:
            cells.refuse_complex(values, name)


def _prepare(y_true, y_score, sample_weight):
    if y_score is None:
        raise QuibError("No scores to evaluate: the model gives no predicted probabilities for this metric.")
    _real(((y_true, "y_true"), (y_score, "y_score"), (sample_weight, "sample_weight")))
    y = np.asarray(y_true, dtype=float).ravel()
    s = np.asarray(y_score, dtype=float).ravel()
    if y.shape != s.shape:
        raise ValueError(
            "The true values and the scores differ in length: %d and %d." % (y.size, s.size)
        )
    w = None
    if sample_weight is not None:
        w = np.asarray(sample_weight, dtype=float).ravel()
        if w.shape != y.shape:
            raise ValueError(
                "The sample weights and the true values differ in length: %d and %d." % (w.size, y.size)
            )
        small = _weight_units(w)
        w = w if small is None else small
    return y, s, w


def _unit_of(largest):
    """The power of two at or below ``largest`` (a positive finite float): dividing by it changes
    no digit of a number, bar one it takes below the smallest normal float."""
    return math.ldexp(1.0, math.frexp(largest)[1] - 1)


def _weight_units(w, beyond_one=False):
    """The weights in units of their largest, or None where they are read as they are: a weighted
    mean, or a ratio of weight sums, does not change with the unit of its weights. Weights whose
    largest lies below 1 are read so always: near the smallest float, their products and sums fall
    among the subnormal numbers and lose their digits, or to 0. Weights beyond 1 where
    ``beyond_one``: where the sums in their own units passed the largest float (weights near
    1e308), or a score takes ratios or products of their sums. The unit is the power of two at or
    below the largest weight, which changes no digit of the weights, their products or their sums
    where those lie among the normal numbers: the score is that of the weights as given."""
    if w is None or not w.size or not np.isfinite(w).all():
        return None
    largest = float(np.max(w))
    if not 0 < largest < 1 and not (beyond_one and largest >= 2):
        return None
    return w / _unit_of(largest)


def _mean(values, w):
    if values.size == 0:
        return np.nan
    if w is None:
        with np.errstate(over="ignore"):  # a sum beyond the largest float: _averaged takes it in other units
            return float(np.mean(values))
    with np.errstate(over="ignore", invalid="ignore"):
        total = w.sum()
        if total == 0:
            return np.nan
        value = np.dot(values, w) / total
        scaled = None if np.isfinite(total) and np.isfinite(value) else _weight_units(w, beyond_one=True)
        if scaled is not None:
            value = np.dot(values, scaled) / scaled.sum()
    return float(value)


def _errors(y, s, y_true):
    """y - s, refusing a row whose true value and score are the same infinity (named as ``y_true``
    names its rows); a difference beyond the largest float is infinite."""
    same = np.isinf(y) & (y == s)
    if same.any():
        row = int(np.flatnonzero(same)[0])
        raise QuibError(BOTH_INFINITE % (cells.table_row(y_true, row), y[row]))
    with np.errstate(over="ignore"):
        return y - s


def _squared_errors(y, s, y_true):
    errors = _errors(y, s, y_true)
    with np.errstate(over="ignore"):
        return errors ** 2


def _absolute_errors(y, s, y_true):
    return np.abs(_errors(y, s, y_true))


def _matches(y, s, y_true):
    return (y == s).astype(float)


def _per_row(formula, name):
    def rows(y_true, y_score):
        y, s, _ = _prepare(y_true, y_score, None)
        return formula(y, s, y_true)

    # Named as the module names it, so that an object holding it pickles by reference.
    rows.__name__ = rows.__qualname__ = name
    return rows


squared_error_rows = _per_row(_squared_errors, "squared_error_rows")
absolute_error_rows = _per_row(_absolute_errors, "absolute_error_rows")
accuracy_rows = _per_row(_matches, "accuracy_rows")


def _log_losses(y, p, eps):
    p = np.clip(p, eps, 1 - eps)
    return -(y * np.log(p) + (1 - y) * np.log(1 - p))


def log_loss_rows(y_true, y_score):
    y, p, _ = _prepare(y_true, y_score, None)
    return _log_losses(y, p, _log_loss_eps(y_score))


brier_rows = _per_row(_squared_errors, "brier_rows")


def _averaged(formula, name, power):
    """The averaged form of a per-row ``formula`` whose rows grow as the ``power`` of the unit."""
    def score(y_true, y_score, sample_weight=None):
        y, s, w = _prepare(y_true, y_score, sample_weight)
        value = _mean(formula(y, s, y_true), w)
        if power and np.isinf(value) and np.isfinite(y).all() and np.isfinite(s).all():
            # Errors of finite values that pass the largest float (squares near 1e300): the mean
            # taken in units of the largest magnitude and brought back, infinite only where it
            # is beyond the floats itself.
            unit = float(max(np.abs(y).max(), np.abs(s).max()))
            value = _mean(formula(y / unit, s / unit, y_true), w)
            for _ in range(power):
                value *= unit
        return value

    score.__name__ = score.__qualname__ = name
    return score


mse = _averaged(_squared_errors, "mse", 2)
mae = _averaged(_absolute_errors, "mae", 1)
accuracy = _averaged(_matches, "accuracy", 0)


def log_loss(y_true, y_score, sample_weight=None):
    # The clip is read from the scores as given, before they are turned into float64.
    y, p, w = _prepare(y_true, y_score, sample_weight)
    return _mean(_log_losses(y, p, _log_loss_eps(y_score)), w)


brier = _averaged(_squared_errors, "brier", 2)


# Above this magnitude squared errors overflow to infinity, below its inverse they underflow to
# zero or lose digits as subnormal numbers (values near 1e-300 predicted by their mean would score
# a perfect 1); R2 does not change with the unit, so such values are scored in units of their
# largest magnitude.
_SQUARE_SAFE = 1e150

# The mean of a column is rounded by up to a few units in its last place; a spread about it within
# this fraction of the mean is that rounding, not the column's (a constant column of 0.1 keeps a
# spread of 5.8e-34 about its rounded mean). Far above the rounding of sums of any length, far below
# the spread of any column whose values differ beyond their last few digits.
_MEAN_ROUNDING = 2.0 ** -40


def _in_units(y, s):
    """y and s as R2 reads them: in float64 units of their largest magnitude where that lies beyond
    _SQUARE_SAFE or below its inverse, or where the targets spread over less than that inverse
    (their deviations' squares would be subnormal), else as they are, so that r2 and
    regression_score read the same numbers. The unit is the power of two at or below the largest
    magnitude, which divides every value exactly."""
    if y.dtype.kind not in "biuf" or s.dtype.kind not in "biuf" or not y.size or not s.size:
        return y, s
    largest = max(float(np.max(np.abs(y))), float(np.max(np.abs(s))))
    if not np.isfinite(largest) or largest == 0:
        return y, s
    beyond = largest > _SQUARE_SAFE or largest < 1 / _SQUARE_SAFE
    if beyond or 0 < float(np.max(y)) - float(np.min(y)) < 1 / _SQUARE_SAFE:
        # In float64: the unit read as a 32-bit prediction's type would be infinite.
        unit = _unit_of(largest)
        return y.astype(float) / unit, s.astype(float) / unit
    return y, s


def _spread(y, w, total):
    """The squared deviations of y from its (weighted) mean, summed in numpy's order. Where that sum
    lies within the rounding of the mean, the mean's rounding is taken out of it: the squared
    deviations' sum less the square of the deviations' sum over the total (the mean deviation from
    the rounded mean, which need not be a float itself), so that a constant column's spread is
    exactly 0 and a column one float step from constant keeps the spread it has."""
    mean = np.mean(y) if w is None else np.sum(y * w) / total
    deviations = y - mean
    spread = np.sum(deviations ** 2 if w is None else w * deviations ** 2)
    rounding = _MEAN_ROUNDING * mean
    if not spread <= total * (rounding * rounding):
        return spread
    offset = np.sum(deviations) if w is None else np.sum(w * deviations)
    return max(spread - offset * (offset / total), 0.0)


def _r2_sums(errors, y, w):
    """The numerator and denominator of R2 and the weights' total (None where that is 0)."""
    if w is None:
        return np.sum(errors), _spread(y, None, y.size), y.size
    total = w.sum()
    if total == 0:
        return None
    return np.sum(w * errors), _spread(y, w, total), total


def r2(y_true, y_score, sample_weight=None):
    # Sums in numpy's own order, as scikit-learn's r2_score takes them: the same score bit for bit,
    # in the units regression_score reads.
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size < 2:
        return np.nan
    y, s = _in_units(y, s)
    errors = _squared_errors(y, s, y_true)
    infinite = np.flatnonzero(np.isinf(y))
    if infinite.size:
        raise QuibError(INFINITE_TRUTH % (y[infinite[0]], cells.table_row(y_true, int(infinite[0]))))
    with np.errstate(over="ignore", invalid="ignore"):
        sums = _r2_sums(errors, y, w)
        scaled = None if sums is None or np.isfinite(sums).all() else _weight_units(w, beyond_one=True)
        if scaled is not None:
            sums = _r2_sums(errors, y, scaled)
    if sums is None:
        return np.nan
    numerator, denominator, _ = sums
    if denominator == 0:
        # A constant target: a perfect fit scores 1, anything else 0.
        return 1.0 if numerator == 0 else 0.0
    return float(1.0 - numerator / denominator)


def regression_score(y_true, y_pred, sample_weight=None):
    """R2 as a regressor's score gives it: scikit-learn's r2_score checks the lengths, weights and
    values, and the score is r2's (scikit-learn's own number on ordinary values), in the units r2
    reads. What scikit-learn would refuse or warn of in its own words, r2 answers in the package's:
    one row scores NaN, an infinite value is named with its row, and a complex number is refused
    naming its row."""
    from sklearn.metrics import r2_score

    _real(((y_true, "y_true"), (y_pred, "y_pred"), (sample_weight, "sample_weight")))
    y, s = np.asarray(y_true), np.asarray(y_pred)
    flat = y.ndim == 1 and s.ndim == 1
    if flat and (y.size < 2 or any(v.dtype.kind == "f" and np.isinf(v).any() for v in (y, s))):
        return r2(y, s, sample_weight)
    with np.errstate(all="ignore"):  # weights near the largest float: r2 reads them in their own units
        score = r2_score(*_in_units(y, s), sample_weight=sample_weight)  # checks shapes, weights and values
    return r2(y, s, sample_weight) if flat else float(score)


def _ratio_weights(w):
    """Weights as a ratio of their sums reads them: in units of their largest at either end."""
    scaled = _weight_units(w, beyond_one=True)
    return w if scaled is None else scaled


def auc(y_true, y_score, sample_weight=None):
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size == 0 or np.unique(y).size < 2:
        return np.nan
    from sklearn.metrics import roc_auc_score

    return float(roc_auc_score(y, s, sample_weight=_ratio_weights(w)))


def f1(y_true, y_score, sample_weight=None):
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size == 0:
        return np.nan
    w = _ratio_weights(w)
    ww = np.ones_like(y) if w is None else w
    tp = np.dot(ww, (y == 1) & (s == 1))
    fp = np.dot(ww, (y != 1) & (s == 1))
    fn = np.dot(ww, (y == 1) & (s != 1))
    denominator = 2 * tp + fp + fn
    if denominator == 0:
        return np.nan
    return float(2 * tp / denominator)


# The scores refuse a keyword in the package's words before the table keeps them.
module_keywords_named(globals())

# name -> (sign, averaged function, per-row function or None, needs probabilities)
METRIC_TABLE = {
    "MSE": (-1, mse, squared_error_rows, False),
    "MAE": (-1, mae, absolute_error_rows, False),
    "R2": (1, r2, None, False),
    "ACC": (1, accuracy, accuracy_rows, False),
    "AUC": (1, auc, None, True),
    "F1": (1, f1, None, False),
    "LogLoss": (-1, log_loss, log_loss_rows, True),
    "Brier": (-1, brier, brier_rows, True),
}


DEFAULT_METRIC = "MSE"


def get_scoring_metric(metric=None, average=True):
    """The scoring configuration of a metric: (name, sign, function, needs_proba, additive).

    ``metric`` is a key of ``REG_METRICS`` or ``CLS_METRICS``, None for the default ("MSE"), or
    a dictionary describing a metric of the user's own with the keys "name" and "func" and,
    optionally, "sign" (default 1: larger is better), "need_proba" (default False) and
    "additive" (default False; an additive metric also needs "row_func", its per-row form).

    With ``average=True`` the function is called as f(y, scores, sample_weight=w) and returns
    one number. With ``average=False`` an additive metric's function is its per-row form,
    called as f(y, scores), returning one score per row; a non-additive metric keeps its
    averaged form.
    """
    if metric is None:
        metric = DEFAULT_METRIC
    if isinstance(metric, dict):
        return _custom_metric(metric, average)
    if not isinstance(metric, str) or metric not in METRIC_TABLE:
        raise QuibError(
            "Unsupported metric: %r. Choose one of %s." % (metric, ", ".join(METRIC_TABLE))
        )
    sign, averaged, rows, needs_proba = METRIC_TABLE[metric]
    additive = rows is not None
    func = averaged if (average or not additive) else rows
    return metric, sign, func, needs_proba, additive


def _custom_metric(spec, average):
    if "name" not in spec or "func" not in spec or not callable(spec["func"]):
        raise QuibError('A metric dictionary needs a "name" and a callable "func".')
    additive = bool(spec.get("additive", False))
    if additive and not callable(spec.get("row_func")):
        raise QuibError('An additive metric dictionary needs a callable "row_func".')
    func = spec["func"] if (average or not additive) else spec["row_func"]
    return str(spec["name"]), spec.get("sign", 1), func, bool(spec.get("need_proba", False)), additive



# Which functions the native kernels compute themselves: each of the package's own functions
# carries the name of its metric, its per-row form under a second attribute. The kernels'
# boundary reads the attribute of the function it is handed, so it recognises our metrics
# without importing this module, and a user's function (which carries neither) is always called.
NATIVE_TAG = "_quib_metric"
NATIVE_ROWS_TAG = "_quib_metric_rows"
for _name, (_sign, _averaged, _rows, _proba) in METRIC_TABLE.items():
    setattr(_averaged, NATIVE_TAG, _name)
    if _rows is not None:
        setattr(_rows, NATIVE_ROWS_TAG, _name)
del _name, _sign, _averaged, _rows, _proba

module_keywords_named(globals())  # and those below it
