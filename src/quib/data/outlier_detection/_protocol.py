"""What every outlier detector of the data-quality API does alike: read an on/off setting, and
flag the rows whose score lies above the cut of the training scores."""

import numpy as np

from quib.exceptions import QuibError

MSG_ON_OFF = '{name} must be True or False (or the text "True" or "False"), got {value!r}.'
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


def flag_outliers(scores, training_scores, threshold):
    """1.0 for every score, -1.0 where it is strictly above the `threshold` quantile of the
    training scores. The cut is the training rows': a batch of new rows is judged against what
    the detector learned, not against itself, so a single row or a clean batch can be flagged or
    not on its own merits."""
    cut = np.quantile(np.asarray(training_scores, dtype=float), threshold)
    if np.isnan(cut):
        raise QuibError(MSG_UNDEFINED_CUT.format(threshold=threshold))
    scores = np.asarray(scores, dtype=float)
    prediction = np.ones(scores.shape)
    prediction[scores > cut] = -1
    return prediction
