"""Scoring functions of the metric tables and their lookup, ``get_scoring_metric``: the foundation
companion that the dataset, the diagnosers, the segmentation engine and every later analysis score
with. It imports nothing of the package but its exceptions.

Each function takes the true values first and the scores second. The averaged form takes
``sample_weight`` by keyword and returns one number; the per-row form of an additive metric
returns one score per row, whose weighted mean is the averaged form. A selection that is empty,
whose weights sum to zero, or on which the metric is undefined (AUC on one class, R2 on fewer
than two rows) scores NaN instead of raising, so that region and segment scans can skip it.
"""

import numpy as np

from .exceptions import QuibError



def _log_loss_eps(y_score):
    """The clip of the log loss: the machine epsilon of the scores' own float type, as
    scikit-learn's log_loss takes it (a float16 or float32 array keeps its type there; anything
    else is read as float64)."""
    dtype = getattr(y_score, "dtype", None)
    if dtype is not None and dtype in (np.float16, np.float32):
        return float(np.finfo(dtype).eps)
    return float(np.finfo(np.float64).eps)


def _prepare(y_true, y_score, sample_weight):
    if y_score is None:
        raise QuibError("No scores to evaluate: the model gives no predicted probabilities for this metric.")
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
    return y, s, w


def _mean(values, w):
    if values.size == 0:
        return np.nan
    if w is None:
        return float(np.mean(values))
    total = w.sum()
    if total == 0:
        return np.nan
    return float(np.dot(values, w) / total)


def squared_error_rows(y_true, y_score):
    y, s, _ = _prepare(y_true, y_score, None)
    return (y - s) ** 2


def absolute_error_rows(y_true, y_score):
    y, s, _ = _prepare(y_true, y_score, None)
    return np.abs(y - s)


def accuracy_rows(y_true, y_score):
    y, s, _ = _prepare(y_true, y_score, None)
    return (y == s).astype(float)


def _log_losses(y, p, eps):
    p = np.clip(p, eps, 1 - eps)
    return -(y * np.log(p) + (1 - y) * np.log(1 - p))


def log_loss_rows(y_true, y_score):
    y, p, _ = _prepare(y_true, y_score, None)
    return _log_losses(y, p, _log_loss_eps(y_score))


def brier_rows(y_true, y_score):
    y, p, _ = _prepare(y_true, y_score, None)
    return (y - p) ** 2


def _averaged(rows):
    def score(y_true, y_score, sample_weight=None):
        y, s, w = _prepare(y_true, y_score, sample_weight)
        return _mean(rows(y, s), w)

    score.__name__ = rows.__name__.replace("_rows", "")
    return score


mse = _averaged(squared_error_rows)
mae = _averaged(absolute_error_rows)
accuracy = _averaged(accuracy_rows)


def log_loss(y_true, y_score, sample_weight=None):
    # The clip is read from the scores as given, before they are turned into float64.
    y, p, w = _prepare(y_true, y_score, sample_weight)
    return _mean(_log_losses(y, p, _log_loss_eps(y_score)), w)


brier = _averaged(brier_rows)


def r2(y_true, y_score, sample_weight=None):
    # Sums in numpy's own order, as scikit-learn's r2_score takes them: the same score bit for bit.
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size < 2:
        return np.nan
    if w is None:
        numerator = np.sum((y - s) ** 2)
        denominator = np.sum((y - np.mean(y)) ** 2)
    else:
        total = w.sum()
        if total == 0:
            return np.nan
        numerator = np.sum(w * (y - s) ** 2)
        denominator = np.sum(w * (y - np.sum(y * w) / total) ** 2)
    if denominator == 0:
        # A constant target: a perfect fit scores 1, anything else 0.
        return 1.0 if numerator == 0 else 0.0
    return float(1.0 - numerator / denominator)


# Above this magnitude squared errors overflow to infinity; R2 does not change with the unit, so
# such values are scored in units of their largest magnitude.
_SQUARE_SAFE = 1e150


def regression_score(y_true, y_pred, sample_weight=None):
    """R2 as a regressor's score gives it (scikit-learn's r2_score, which checks the lengths,
    weights and values), with targets or predictions too large to square scored in units of their
    largest magnitude instead of as NaN."""
    from sklearn.metrics import r2_score

    y, s = np.asarray(y_true), np.asarray(y_pred)
    if y.dtype.kind in "biuf" and s.dtype.kind in "biuf" and y.size and s.size:
        largest = max(float(np.max(np.abs(y))), float(np.max(np.abs(s))))
        if np.isfinite(largest) and largest > _SQUARE_SAFE:
            # In float64: the largest magnitude read as a 32-bit prediction's type would be infinite.
            y, s = y.astype(float) / largest, s.astype(float) / largest
    return float(r2_score(y, s, sample_weight=sample_weight))


def auc(y_true, y_score, sample_weight=None):
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size == 0 or np.unique(y).size < 2:
        return np.nan
    from sklearn.metrics import roc_auc_score

    return float(roc_auc_score(y, s, sample_weight=w))


def f1(y_true, y_score, sample_weight=None):
    y, s, w = _prepare(y_true, y_score, sample_weight)
    if y.size == 0:
        return np.nan
    ww = np.ones_like(y) if w is None else w
    tp = np.dot(ww, (y == 1) & (s == 1))
    fp = np.dot(ww, (y != 1) & (s == 1))
    fn = np.dot(ww, (y == 1) & (s != 1))
    denominator = 2 * tp + fp + fn
    if denominator == 0:
        return np.nan
    return float(2 * tp / denominator)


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
