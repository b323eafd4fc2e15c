"""Argument checks of the Python companions: the same kinds and the same messages as the C++
modules (one implementation, compiled into quib._native), so that a value is refused with the
same words wherever it is typed.

Each function returns the accepted value (an int, a float, the value itself) or raises
``QuibError`` whose message names the argument as the caller typed it.
"""

from ._native import refusal as _refusal
from .exceptions import QuibError

__all__ = ["refusal", "positive_int", "int_at_least", "int_between", "positive_real", "finite_real", "at_least_zero", "fraction",
           "open_fraction", "flag", "size", "one_of", "names", "listing", "seed", "fitted_columns"]


def refusal(kind, value, name, least=0, members=(), most=None):
    """The message refusing ``value`` for the argument ``name`` of this kind, or None. For a
    module whose refusals are of another exception class (a ValueError at a numeric boundary)."""
    if most is None:
        return _refusal(kind, value, name, True, least, list(members))
    return _refusal(kind, value, name, True, least, list(members), most)


def _check(kind, value, name, least=0, members=(), most=None):
    message = refusal(kind, value, name, least, members, most)
    if message is not None:
        raise QuibError(message)
    return value


def positive_int(value, name):
    return int(_check("positive_int", value, name))


def int_at_least(value, name, least):
    return int(_check("int_at_least", value, name, least=least))


def int_between(value, name, least, most):
    """An integer from ``least`` to ``most``: a count whose larger values would run for hours or
    exhaust memory."""
    return int(_check("int_between", value, name, least=least, most=most))


def _real(kind):
    def check(value, name):
        return float(_check(kind, value, name))

    check.__name__ = kind
    check.__doc__ = "The value as a float, or QuibError naming `name` (kind %r)." % kind
    return check


positive_real = _real("positive_real")
finite_real = _real("finite_real")
at_least_zero = _real("at_least_zero")
fraction = _real("fraction")
open_fraction = _real("open_fraction")


def flag(value, name):
    return bool(_check("flag", value, name))


def size(value, name):
    return _check("size", value, name)


def one_of(value, name, members):
    return _check("one_of", value, name, members=members)


def names(value, name, members):
    return _check("names", value, name, members=members)


def listing(value, name):
    """A list, tuple or one-dimensional array (None passes), as a list."""
    if value is None:
        return None
    _check("listing", value, name)
    return list(value)


# The seeds numpy's generators take.
MOST_SEED = 2**32 - 1


def seed(value, name="random_state"):
    """A seed for numpy's generators: an integer from 0 to 2**32 - 1, or a generator of numpy's
    own (None passes)."""
    import numpy as np

    if value is None or isinstance(value, (np.random.RandomState, np.random.Generator)):
        return value
    return _check("int_between", value, name, least=0, most=MOST_SEED)


def fitted_columns(X, names, strict):
    """A data frame's columns read by name, in the order of ``names`` (the fitted features), so
    that a frame whose columns come in another order gives the same numbers. Anything without
    columns, or no names, comes back as it is. When some name is not a column, the frame is read
    by position, unless ``strict`` (the model was fitted on a frame), which refuses it with the
    difference named."""
    if not hasattr(X, "columns"):
        return X
    _refuse_text(X)
    if names is None or len(names) == 0:  # no names: the columns are read in their order
        return X
    names = [str(n) for n in names]
    labels = [str(c) for c in X.columns]
    if labels == names or len(set(names)) < len(names):  # names given twice are the caller's to refuse
        return X
    position = {label: j for j, label in enumerate(labels)}
    missing = [n for n in names if n not in position]
    if not missing:
        return X.iloc[:, [position[n] for n in names]]
    if strict:
        known = set(names)
        unexpected = [label for label in labels if label not in known]
        raise ValueError("The columns of X are not the features the model was fitted on: missing %s; unexpected %s."
                         % (missing, unexpected))
    return X


def _refuse_text(frame):
    """A model takes numbers: a text column is refused by name (the conversion's own error names
    only the value), before any column is read."""
    import pandas as pd

    labels = [str(c) for c in frame.columns]
    twice = sorted({label for label in labels if labels.count(label) > 1})
    if twice:
        raise ValueError("The columns of X must be named once each: %s appear more than once." % twice)
    for label in frame.columns:
        column = frame[label]
        if pd.api.types.is_numeric_dtype(column.dtype) or pd.api.types.is_bool_dtype(column.dtype):
            continue
        numbers = pd.to_numeric(column, errors="coerce")
        bad = column[numbers.isna() & column.notna()]
        if len(bad):
            raise ValueError("Column %r holds text (%r): the model takes numbers only; encode it first."
                             % (label, bad.iloc[0]))
