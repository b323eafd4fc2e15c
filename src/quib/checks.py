"""Argument checks of the Python companions: the same kinds and the same messages as the C++
modules (one implementation, compiled into quib._native), so that a value is refused with the
same words wherever it is typed; and the word lists that several modules check against
(src/native/include/quib/vocabularies.hpp, where the desks read them), handed on from
quib._native: ``from quib.checks import DISTANCE_METRICS``.

Each function returns the accepted value (an int, a float, the value itself) or raises
``QuibError`` whose message names the argument as the caller typed it.
"""

import contextlib
import contextvars
import decimal

import numpy as np

from ._native import refusal as _refusal
from ._native import vocabularies as _vocabularies
from .cells import (complex_cell, decimal_floats, holds_decimals, missing_cell, refuse_complex, row_text,
                    signalling_as_missing)
from .exceptions import (MODEL_BEYOND_FLOAT32, MODEL_INFINITE_X, MODEL_MISSING_X, MODEL_MISSING_Y, MODEL_NO_ROWS,
                         MODEL_NOT_FINITE, MULTICLASS, SQUARES_OVERFLOW, WEIGHT_PER_ROW, QuibError,
                         module_keywords_named)

__all__ = ["refusal", "positive_int", "int_at_least", "int_between", "positive_real", "finite_real", "at_least_zero", "fraction",
           "open_fraction", "flag", "size", "one_of", "names", "name_list", "listing", "fitted_columns", "finite_predictions", "numeric_table",
           "single_precision", "seed", "numbers_of", "target", "weights", "numeric_target", "finite_weights",
           "split_positions", "data_frame", "type_words", "finite_features", "floats_of", "model_input", "row_refusal",
           "restated", "from_table", "table_units", "number_text", "DISTANCE_METRICS",
           "BUCKET_TYPES", "SPLIT_METHODS", "CORRELATION_METHODS"]

NOT_A_NUMBER_COLUMN = "Column %r holds %s (%r): the model takes numbers only; encode it first."
NOT_A_NUMBER_CELL = "Column %r holds %r: every argument must be a number or a string spelling a number."
NOT_A_NUMBER_HELD = ("Column %r holds %s (%r): every argument must be a number or a string spelling a number; "
                     "encode it first.")


# Fields: a finite Decimal (as the user wrote it) that float() takes to infinity.
BEYOND_FLOATS = "a number beyond the range of floats (%s)"
# Fields: the model, what it could not do, the feature, a complex value of it, its row. The second
# sentence is scikit-learn's own, which its estimator checks look for.
COMPLEX_FEATURE = ("%s cannot %s X: feature %r holds complex numbers, such as %r in row %s. Complex data not "
                   "supported: the model reads real numbers only; take their real part or their magnitude first.")


class NotNumbersError(ValueError, TypeError):
    """A column whose cells hold sequences or records: a value error like every refused column,
    and a type error as numpy's own conversion of such a cell raises (scikit-learn's checks and
    callers that catch either keep working)."""
NOT_A_TABLE = "%s must be a table of numbers (a data frame or a two-dimensional array), not %s."
NOT_A_COLUMN = "%s must be a column of numbers, one per row, not %s."
NOT_A_NUMBER_TARGET = "%s must hold one number per row: it holds %s (%r)."
WEIGHTS_NOT_FINITE = ("sample_weight must hold finite weights of at least 0 whose sum is finite: "
                      "it holds %r.")
BEYOND_SINGLE = ("%s holds %.6g%s, beyond the 32-bit floats (about 3.4e38 at most) that the booster stores numbers in: "
                 "rescale it.")
FLOAT32_MOST = float(np.finfo(np.float32).max)
SEED_MOST = 2**32 - 1
NOT_NUMBERS = "%s must hold numbers: %r is not one."
# Fields: what holds it (as numbers_of names it), the value, its row.
INFINITE_NUMBER = "%s holds %s in row %d: only finite numbers or missing values are taken; replace it first."
ONE_CLASS = "%s holds one class only (%r): a classifier is scored on both of its classes."
NOT_A_CLASS = "%s holds %r, which is not a class of the classifier (%r)."
BAD_WEIGHT = "%s must hold finite weights of at least 0: %r is not one."
NOT_FINITE_FEATURE = "Feature %r holds %s in row %d: the model learns from finite values only; fill or drop them first."
NOT_FINITE_TARGET = "%s holds %r: a regression target must be a finite number in every row."
# Fields: the argument, what it is / holds, the number of rows.
NOT_POSITIONS = "%s must be row positions (integers from 0 to %d) or a mask of one True/False per row, not %s."
MASK_LENGTH = "%s is a mask of %d values for a table of %d rows: give one True/False per row."
POSITION_OUTSIDE = "%s holds %r, which is not a row position: the table's rows are 0 to %d."
POSITION_TWICE = "%s holds the row %d more than once."
NO_ROWS_IN = "%s holds no row: both parts of a split need rows."
NOT_A_FRAME = "%s must be a pandas DataFrame, not %s."
NO_TYPE_WORDS = '%s must map every column of the table to its type ("numerical" or "categorical"), not %s.'
NO_TYPE_OF = '%s gives no type for the column %r: it must map every column of the table to its type.'
# The shared word lists (tuples, in the order offered).
DISTANCE_METRICS = _vocabularies.DISTANCE_METRICS
BUCKET_TYPES = _vocabularies.BUCKET_TYPES
SPLIT_METHODS = _vocabularies.SPLIT_METHODS
CORRELATION_METHODS = _vocabularies.CORRELATION_METHODS
IN_BOTH_PARTS = "Row %d is in both train_idx and test_idx: a row belongs to one part of the split."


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


def name_list(value, name, members):
    """A list, tuple or one-dimensional array, as a list whose items the caller checks; a lone
    number or text is refused as a list of names among ``members`` is."""
    if refusal("listing", value, name) is not None:
        names(value, name, members)
    return list(value)


def listing(value, name, required=False):
    """A list, tuple or one-dimensional array (None passes unless ``required``), as a list."""
    if value is None and not required:
        return None
    _check("listing", value, name)
    return list(value)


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
    """A model takes numbers: a column of text, bytes or dates is refused by name (the conversion's
    own error names only the value), before any column is read."""
    labels = [str(c) for c in frame.columns]
    twice = sorted({label for label in labels if labels.count(label) > 1})
    if twice:
        raise ValueError("The columns of X must be named once each: %s appear more than once." % twice)
    for label in frame.columns:
        _refuse_column(label, frame[label])


# The values a model cannot read as one number, by the word a refusal names them with: a sequence
# (a pyarrow list column gives lists or arrays, a map column lists of pairs) and a record.
_HELD_KINDS = (((bytes, bytearray, memoryview, np.bytes_), "bytes"), ((list, np.ndarray), "lists"),
               ((tuple,), "tuples"), ((set, frozenset), "sets"), ((dict,), "structs (records of named fields)"))
# Sequences and records (not bytes, which are refused as text is).
_NESTED_WORDS = {word for _, word in _HELD_KINDS[1:]}
# What pandas' infer_dtype calls a column of text, numbers or flags only: none of its cells is a
# sequence, a record, bytes or a date.
_PLAIN_KINDS = frozenset(("string", "integer", "floating", "mixed-integer-float", "decimal", "boolean", "empty"))
# pyarrow's nested column types, by the same words.
_ARROW_KINDS = (("is_list", "lists"), ("is_large_list", "lists"), ("is_fixed_size_list", "lists"),
                ("is_list_view", "lists"), ("is_large_list_view", "lists"), ("is_map", "maps"),
                ("is_struct", "structs (records of named fields)"))


def _kind_of(value):
    """What a cell that is not a number holds, as a message names it."""
    import datetime

    for types, word in _HELD_KINDS:
        if isinstance(value, types):
            return word
    if isinstance(value, (datetime.date, datetime.timedelta, np.datetime64, np.timedelta64)):
        return "dates"
    return "text"


def _arrow_kind(dtype):
    """The word for a pyarrow column of lists, maps or structs, or None."""
    arrow = getattr(dtype, "pyarrow_dtype", None)
    if arrow is None:
        return None
    import pyarrow as pa

    return next((word for test, word in _ARROW_KINDS if getattr(pa.types, test, lambda t: False)(arrow)), None)


def _refuse_column(label, column):
    import pandas as pd

    types = pd.api.types
    if types.is_datetime64_any_dtype(column.dtype) or types.is_timedelta64_dtype(column.dtype) \
            or isinstance(column.dtype, pd.PeriodDtype):
        present = column[column.notna()]
        raise ValueError(NOT_A_NUMBER_COLUMN % (label, "dates", present.iloc[0] if len(present) else column.dtype))
    if types.is_numeric_dtype(column.dtype) or types.is_bool_dtype(column.dtype) or holds_decimals(column):
        return
    column = signalling_as_missing(column)
    nested = _arrow_kind(column.dtype)
    if nested is not None:
        present = column.dropna()
        raise NotNumbersError(NOT_A_NUMBER_HELD % (label, nested, present.iloc[0] if len(present) else column.dtype))
    # Text that spells a number ("1.5") converts; bytes, sequences, records and dates never count
    # as numbers. A missing value (pd.NaT among them, a date to Python) is missing, not a date.
    # pandas tells in one pass in C a column that holds only text, numbers or flags; only a column
    # of other (or mixed) kinds is read value by value.
    if types.infer_dtype(column, skipna=True) in _PLAIN_KINDS:
        special = np.zeros(len(column), dtype=bool)
    else:
        special = np.array([_kind_of(v) != "text" for v in column], dtype=bool) & column.notna().to_numpy()
    numbers = pd.to_numeric(column.where(~special, None), errors="coerce")
    bad = column[(numbers.isna() & column.notna()) | special]
    if len(bad):
        value = bad.iloc[0]
        if not isinstance(value, str) and _kind_of(value) == "text":
            # Another object: a type error, as the conversion would raise.
            raise TypeError(NOT_A_NUMBER_CELL % (label, value))
        kind = _kind_of(value)
        if kind in _NESTED_WORDS:
            raise NotNumbersError(NOT_A_NUMBER_HELD % (label, kind, value))
        raise ValueError(NOT_A_NUMBER_COLUMN % (label, kind, value))


def _shown(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _lone_value(value):
    """Whether ``value`` is one value (text, bytes, a mapping, a number, None) where rows are
    expected: numpy would read it as a table of no dimension, or fail on it."""
    if value is None or isinstance(value, (str, bytes, bytearray, dict)):
        return True
    if hasattr(value, "columns") or hasattr(value, "ndim") and not np.isscalar(value):
        return False
    if isinstance(value, (list, tuple)):
        return False
    try:
        return np.asarray(value).ndim == 0
    except (TypeError, ValueError):  # ragged rows: the caller's own check names the shape
        return False


def numeric_table(X, name="X"):
    """Checks that a table holds numbers only: one value (text, a mapping, a number) is refused
    as not a table, and a column of text, bytes or dates is refused with its name (a frame's
    label, an array's position). Returns X unchanged."""
    import pandas as pd

    if _lone_value(X):
        raise ValueError(NOT_A_TABLE % (name, _shown(X)))
    if hasattr(X, "columns"):
        _refuse_text(X)
        return X
    try:
        array = np.asarray(X)
    except ValueError:  # ragged rows: the caller's own check names the shape
        return X
    if array.ndim != 2 or array.dtype.kind in "biufc":
        return X
    for j in range(array.shape[1]):
        _refuse_column(j, pd.Series(array[:, j]))
    return X


def numeric_target(y, name="y"):
    """The target of a regression: numbers, one per row. One value (text, a mapping, a number),
    text or dates are refused naming the target and what it holds. Returns y unchanged."""
    import pandas as pd

    if y is None:  # scikit-learn's own words: the estimator requires y
        return y
    if _lone_value(y):
        raise ValueError(NOT_A_COLUMN % (name, _shown(y)))
    try:
        array = np.asarray(y)
    except ValueError:
        return y
    if array.dtype.kind in "biufc" or array.ndim != 1:
        return y
    column = pd.Series(array)
    if array.dtype.kind in "mM":
        raise ValueError(NOT_A_NUMBER_TARGET % (name, "dates", column.iloc[0]))
    special = column.map(lambda v: _kind_of(v) != "text")
    numbers = pd.to_numeric(column.where(~special, None), errors="coerce")
    bad = column[(numbers.isna() & column.notna()) | special]
    if len(bad):
        raise ValueError(NOT_A_NUMBER_TARGET % (name, _kind_of(bad.iloc[0]), bad.iloc[0]))
    return y


def finite_weights(sample_weight, rows=1):
    """Weights of rows for a learner that sums them (None passes; one number weighs each of the
    ``rows`` rows alike): NaN, infinite or negative weights, or weights so large that their sum
    overflows, would turn every split and leaf value into NaN with no word. Returns the weights
    unchanged."""
    if sample_weight is None:
        return None
    try:
        array = np.asarray(sample_weight, dtype=float)
    except (TypeError, ValueError):
        raise ValueError("sample_weight must hold one number per row of X, not %s." % _shown(sample_weight)) from None
    with np.errstate(over="ignore", invalid="ignore"):
        total = np.sum(array) * (max(int(rows), 1) if array.ndim == 0 else 1)
    if not np.isfinite(total) or (array < 0).any():
        bad = array[~np.isfinite(array) | (array < 0)]
        raise ValueError(WEIGHTS_NOT_FINITE % float(bad[0] if bad.size else array.max()))
    return sample_weight


def finite_predictions(values):
    """A model's output (predictions, probabilities, or averages of them), refused with the shared
    message when any is NaN or infinite: averaged or explained, it would come back NaN, as an
    empty figure with no word. Returns the values unchanged."""
    array = np.asarray(values)
    if array.dtype.kind == "O":
        try:
            array = array.astype(float)
        except (TypeError, ValueError):  # labels, not numbers
            return values
    if array.dtype.kind in "fc" and not np.isfinite(array).all():
        raise QuibError(MODEL_NOT_FINITE)
    return values


def _plain(value):
    """A numpy scalar as the Python value it holds, so that a message shows 0 rather than its type."""
    return value.item() if isinstance(value, np.generic) else value


def _first_bad(values, bad):
    return values[np.flatnonzero(bad)[0]]


def numbers_of(values, name, finite=False):
    """Values as floats (flattened), or QuibError naming ``name`` and the first value that is no
    number ("could not convert string to float" names neither). ``finite``: an infinite value is
    refused too, with its position (a missing value passes), where scikit-learn's check would name
    neither the column nor the row. A complex number is refused with its row (numpy's cast would
    keep its real part with a warning of its own)."""
    refuse_complex(values, name)
    values = np.ravel(np.asarray(values))
    try:
        numbers = values.astype(float)
    except (TypeError, ValueError):
        import pandas as pd

        numbers = pd.to_numeric(pd.Series(values), errors="coerce").to_numpy(dtype=float)
        bad = np.isnan(numbers) & pd.notna(values)
        if bad.any():  # None among numbers is a missing value
            raise QuibError(NOT_NUMBERS % (name, _plain(_first_bad(values, bad)))) from None
    if finite:
        infinite = np.isinf(numbers)
        if infinite.any():
            row = int(np.flatnonzero(infinite)[0])
            raise QuibError(INFINITE_NUMBER % (name, numbers[row], row))
    return numbers


def target(y, classifier, name="y", classes=None):
    """A target as a score reads it, flattened: a regressor's must hold finite numbers whose squared
    errors stay finite (otherwise every score is NaN); a classifier's must hold its two classes. Refused
    with the value in question. None passes (a search without a target). ``classes``, a fitted
    classifier's, are the labels its scores read: another label is refused."""
    if y is None:
        return y
    values = np.ravel(np.asarray(y))
    if classifier:
        import pandas as pd

        labels = pd.unique(values[pd.notna(values)])
        if len(labels) == 1:
            raise QuibError(ONE_CLASS % (name, _plain(labels[0])))
        if len(labels) > 2:
            raise QuibError(MULTICLASS % len(labels))
        if classes is not None:
            known = list(np.ravel(classes))
            for label in labels:
                if not any(label == k for k in known):
                    raise QuibError(NOT_A_CLASS % (name, _plain(label), [_plain(k) for k in known]))
        return values
    numbers = values if values.dtype == np.float64 else numbers_of(values, name)
    if not numbers.size:
        return values
    # Read from the extremes, with no copy: a NaN makes both NaN, an infinity is one of them.
    lo, hi = numbers.min(), numbers.max()
    if not (np.isfinite(lo) and np.isfinite(hi)):  # scored, a missing or infinite target makes every score NaN
        raise QuibError(NOT_FINITE_TARGET % (name, _plain(_first_bad(numbers, ~np.isfinite(numbers)))))
    # A sum of squared errors over the rows overflows past sqrt(largest float / rows).
    largest = max(-lo, hi)
    if largest > np.sqrt(np.finfo(float).max / numbers.size):
        raise QuibError(SQUARES_OVERFLOW % largest)
    return values


def number_text(value):
    """A value that a refusal of a number read as infinite names: a Decimal as the user wrote it
    (one beyond the floats said so), anything else as the float it reads as."""
    if isinstance(value, decimal.Decimal):
        return BEYOND_FLOATS % value if value.is_finite() else str(value)
    return repr(float(value))


def floats_of(X):
    """X as a float array, and whether it was converted, pandas' own missing values (pd.NA, pd.NaT,
    None in a nullable, text, category or object column) read as NaN; (None, False) when X is no
    table of numbers. A float array comes back as it is."""
    if hasattr(X, "dtypes") and any(not isinstance(d, np.dtype) or d.kind == "O" for d in X.dtypes):
        # Nullable, text, category or object columns, read column by column: each kind with its own
        # missing value, and no Python object per cell.
        values = np.empty(X.shape, order="F")  # column-major: each column is written in one run
        try:
            for j in range(X.shape[1]):
                column = X.iloc[:, j]
                held = decimal_floats(column) if holds_decimals(column) else None
                values[:, j] = held if held is not None else column.to_numpy(dtype=float, na_value=np.nan)
        except (TypeError, ValueError):  # values that are no numbers: the caller's own check names them
            return None, False
        return values, True
    try:
        return np.asarray(X, dtype=float), False
    except (TypeError, ValueError):
        pass
    import pandas as pd

    try:
        cells = np.asarray(X, dtype=object)
    except (TypeError, ValueError):  # ragged rows: the caller's own check names the shape
        return None, False
    if cells.ndim != 2:
        return None, False
    try:
        missing = np.asarray(pd.isna(cells), dtype=bool)
    except ArithmeticError:  # a signalling NaN decimal, which pandas' test cannot compare
        missing = np.vectorize(missing_cell, otypes=[bool])(cells)
    if not missing.any():  # values that are no numbers: the caller's own check names them
        return None, False
    try:
        return np.where(missing, np.nan, cells).astype(float), True
    except (TypeError, ValueError):
        return None, False


def _held(X, values, i, j):
    """The value in row ``i`` and column ``j`` of X as the user's table holds it: pandas' own missing
    values (pd.NA, NaT, None) as they are, which ``values`` (X as floats) holds as NaN, and a
    Decimal that is not NaN."""
    if hasattr(X, "iat"):
        cell = X.iat[i, j]
    elif isinstance(X, np.ndarray) and X.dtype.kind != "O":
        return values[i, j]
    else:
        cell = np.asarray(X, dtype=object)[i, j]
    import pandas as pd

    if isinstance(cell, decimal.Decimal):
        return values[i, j] if cell.is_nan() else cell  # a Decimal beyond the floats, as the user wrote it
    missing = not isinstance(cell, (float, complex, np.number)) and np.ndim(cell) == 0 and pd.isna(cell)
    return cell if missing else values[i, j]


def _value_word(value):
    """What a missing or infinite value is, as a refusal names it: NaN and infinities as numbers,
    pandas' own missing values as they print (<NA>, NaT, None)."""
    if isinstance(value, (float, complex, np.number)):
        return _missing_word(float(np.real(value)))
    if isinstance(value, decimal.Decimal):
        return BEYOND_FLOATS % value if value.is_finite() else "an infinite value (%s)" % value
    return "a missing value (%r)" % (value,)


def finite_features(X, names=None, model=None, step="fit", takes_missing=False, float32=False):
    """A table that a model learns from: a missing or infinite value is refused by its feature's
    name (the first such column's), with the value and its row. pandas' own missing values (pd.NA,
    pd.NaT, None) are missing values as NaN is, in a column of any kind. ``names`` name the columns
    (None: a frame's own labels, else X0, X1, ...). Given the ``model`` and its ``step`` ("fit" or
    "predict"), the refusal names the model too; a model that ``takes_missing`` values has only an
    infinite one refused; a model that reads X as 32-bit floats (``float32``: the tree, FIGS) has
    a finite value refused too where that reading would make it infinite. A ValueError, as
    scikit-learn's own check raises; a table that is no dense array of numbers is left to that check.

    Returns X; or, when it held pandas' missing values that a float conversion refuses, X as
    floats with NaN in their place (a frame keeps its labels), which a model taking missing values
    reads as it reads NaN."""
    values, converted = floats_of(X)
    if values is None or values.ndim != 2 or values.size == 0:
        return X
    # Read from the extremes, with no copy: a NaN makes both NaN, an infinity is one of them. A
    # model that takes missing values reads the extremes of the values present (fmin and fmax pass
    # over NaN), so that a table with missing values is not read again value by value.
    if takes_missing:
        lo, hi = np.fmin.reduce(values, axis=None), np.fmax.reduce(values, axis=None)
    else:
        lo, hi = values.min(), values.max()
    within = np.isfinite(lo) and np.isfinite(hi) and not (float32 and _beyond_float32(np.array([lo, hi])).any())
    if within and not converted:
        return X
    bad = _beyond_float32(values) if float32 else np.isinf(values)
    if not takes_missing:
        bad |= np.isnan(values)
    if bad.any():
        j = int(np.flatnonzero(bad.any(axis=0))[0])
        i = int(np.flatnonzero(bad[:, j])[0])
        if names is None or len(names) != values.shape[1]:
            names = [str(c) for c in X.columns] if hasattr(X, "columns") else ["X%d" % k for k in range(values.shape[1])]
        if np.isfinite(values[i, j]):  # a finite number, beyond the 32-bit floats
            raise row_refusal(MODEL_BEYOND_FLOAT32, (type(model).__name__, _STEP_WORDS[step], float(values[i, j]),
                                                     names[j], i), feature=(3, j), row=(4, i))
        value = _held(X, values, i, j)
        if model is None:
            number = isinstance(value, (float, np.number))
            shown = ("NaN" if np.isnan(value) else repr(float(value))) if number else repr(value)
            raise ValueError(NOT_FINITE_FEATURE % (names[j], shown, i))
        message = MODEL_INFINITE_X if takes_missing else MODEL_MISSING_X
        raise row_refusal(message, (type(model).__name__, _STEP_WORDS[step], _value_word(value), names[j], i),
                          feature=(3, j), row=(4, i))
    if not converted:
        return X
    if hasattr(X, "columns"):
        import pandas as pd

        return pd.DataFrame(values, index=X.index, columns=X.columns)
    return values


def _beyond_float32(values):
    """Where values turn infinite read as 32-bit floats (infinities included): a finite value
    rounds to the largest 32-bit float up to half a step beyond it, as the cast rounds."""
    with np.errstate(over="ignore"):
        return np.isinf(values.astype(np.float32))


# How a refusal of a model's input says what the model could not do.
_STEP_WORDS = {"fit": "learn from", "predict": "predict on"}


_TABLE_UNITS = contextvars.ContextVar("quib_table_units", default=None)


@contextlib.contextmanager
def from_table(transform):
    """Within: the model being fitted reads X in the model units of a data set whose
    ``transform(feature_name, values)`` (its transform_original) maps them back to the table's
    own, so that a model naming a category (a column of its own per category) names it as the
    table does, not by its code. None: X is the caller's own."""
    token = _TABLE_UNITS.set(transform)
    try:
        yield
    finally:
        _TABLE_UNITS.reset(token)


def table_units():
    """The transform of ``from_table`` in force, or None."""
    return _TABLE_UNITS.get()


def row_refusal(template, fields, feature=None, row=None, error=ValueError):
    """A model's refusal of a value of X that names the value's feature and row as the model read
    them: a ValueError (as scikit-learn's own checks raise) saying ``template % fields``, of which
    the field at ``feature[0]`` names the column at position ``feature[1]`` of X and the field at
    ``row[0]`` the row at position ``row[1]`` (either None when the text names no such thing). A
    model called directly names its own input; the package's pipeline, which hands a model rows of
    a data set, restates the refusal in the user's table's names (``restated``). What it needs for
    that travels with the error, a worker process's pickle included. A diagnoser's refusal of the
    model's input is a QuibError (``error``)."""
    error = error(template % tuple(fields))
    error.restatable = (template, tuple(fields), feature, row)
    return error


def restated(error, names, labels):
    """A refusal made by ``row_refusal``, naming the feature by ``names`` (one per column of X) and
    the row by ``labels`` (one per row of X), or None for any other error. A position either does
    not cover stays as the model named it; the result is not restated again."""
    restatable = getattr(error, "restatable", None)
    if restatable is None:
        return None
    template, fields, feature, row = restatable
    fields = list(fields)
    if feature is not None and feature[1] < len(names):
        fields[feature[0]] = str(names[feature[1]])
    if row is not None and row[1] < len(labels):
        fields[row[0]] = row_text(labels[row[1]])
    return (QuibError if isinstance(error, QuibError) else ValueError)(template % tuple(fields))


def _missing_word(value):
    return "a missing value (NaN)" if np.isnan(value) else "an infinite value (%r)" % float(value)


def model_input(model, step, X, y=None, names=None, takes_missing=False, float32=False):
    """The input check of every model of the package, before scikit-learn's own: at ``step``
    "fit" a table without rows, and a missing or infinite target in ``y``; at "fit" and "predict"
    a missing or infinite value in X (pandas' missing values as NaN), or only an infinite one when
    the model ``takes_missing`` values in X (the tree); a finite value that turns infinite as a
    32-bit float when the model reads X as such (``float32``: the tree, FIGS). Each refused naming
    the model, the argument and what it holds (a ValueError, as scikit-learn's own check raises). ``names`` name the columns
    as finite_features reads them; at "predict" a data frame, read by the model's names, names them
    by its own labels. Returns X, with pandas' missing values as NaN where a model taking missing
    values could not read them otherwise (finite_features)."""
    if step == "predict" and hasattr(X, "columns"):
        names = None
    if step == "fit":
        shape = getattr(X, "shape", None)
        rows = shape[0] if shape is not None and len(shape) else len(X) if isinstance(X, (list, tuple)) else None
        if rows == 0:
            raise ValueError(MODEL_NO_ROWS % (type(model).__name__, "X"))
    _refuse_complex(model, step, X, names)
    X = finite_features(X, names, model, step, takes_missing, float32)
    if step == "fit" and y is not None:
        _finite_target(model, y)
    return X


def _complex_column(X):
    """Where X holds complex numbers: the position of its first column holding one off the real
    line (else of its first column holding any), and complex_cell's row and number in it; None
    where X holds none. numpy would drop their imaginary parts with a warning of its own, and the
    model learn from the real parts."""
    if hasattr(X, "dtypes"):
        columns = (X.iloc[:, j] for j in range(X.shape[1]))
    elif isinstance(X, np.ndarray) and X.ndim == 2 and X.dtype.kind in "cO":
        columns = (X[:, j] for j in range(X.shape[1]))
    else:
        return None
    first = None
    for j, column in enumerate(columns):
        found = complex_cell(column)
        if found is None:
            continue
        if found[1].imag != 0:
            return (j, *found)
        if first is None:
            first = (j, *found)
    return first


def _refuse_complex(model, step, X, names):
    """Refuses X holding complex numbers, naming the model, the feature, a value and its row."""
    found = _complex_column(X)
    if found is None:
        return
    j, i, value = found
    if names is None or j >= len(names):
        names = [str(c) for c in X.columns] if hasattr(X, "columns") else ["X%d" % k for k in range(np.shape(X)[1])]
    raise row_refusal(COMPLEX_FEATURE, (type(model).__name__, _STEP_WORDS[step], names[j], value, i), feature=(2, j),
                      row=(4, i))


def _finite_target(model, y):
    import pandas as pd

    try:
        values = np.ravel(np.asarray(y))
    except ValueError:
        return
    if values.dtype.kind in "fc":
        bad = ~np.isfinite(values)
    elif values.dtype.kind == "O":  # labels: None or NaN among them
        bad = np.asarray(pd.isna(values), dtype=bool)
    else:
        return
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        # A label's missing value is whatever stands for it (None, pandas' NA); a number's is NaN or inf.
        raise row_refusal(MODEL_MISSING_Y, (type(model).__name__, _value_word(values[i]), i), row=(2, i))


def weights(sample_weight, rows, name="sample_weight"):
    """Sample weights as a learner and a score take them: one finite weight of at least 0 per row.
    None passes."""
    if sample_weight is None:
        return None
    values = np.ravel(np.asarray(sample_weight, dtype=object))
    if values.size != rows:
        raise QuibError(WEIGHT_PER_ROW)
    try:
        numbers = values.astype(float)
    except (TypeError, ValueError):
        for value in values:
            try:
                float(value)
            except (TypeError, ValueError):
                raise QuibError(NOT_NUMBERS % (name, value)) from None
        raise
    bad = ~np.isfinite(numbers) | (numbers < 0)
    if bad.any():
        raise QuibError(BAD_WEIGHT % (name, _first_bad(values, bad)))
    return sample_weight


def single_precision(values, name, labels=None):
    """Numbers for a learner that stores them as 32-bit floats (the boosted trees): a magnitude
    beyond about 3.4e38 would turn infinite there and stop it with its own stack trace. Refused
    with the value and, for a table, its column (a label of ``labels``, else its position)."""
    array = np.asarray(values, dtype=float)
    with np.errstate(invalid="ignore"):
        beyond = np.abs(array) > FLOAT32_MOST
    if not beyond.any():
        return values
    at = tuple(np.argwhere(beyond)[0])
    where = ""
    if array.ndim == 2:
        j = int(at[1])
        where = " in column %r" % (labels[j] if labels is not None and j < len(labels) else j)
    raise ValueError(BEYOND_SINGLE % (name, array[at], where))


def seed(value, name="random_state"):
    """A seed as the learners take it: None, a numpy RandomState, or an integer from 0 to 2**32 - 1
    (numpy's range). Checked here so that a refused seed is named as the caller typed it, never by
    a learner's own parameter name."""
    if value is None or isinstance(value, np.random.RandomState):
        return value
    return int_between(value, name, 0, SEED_MOST)


def _positions(value, name, rows):
    """One part of a split as int64 positions, in the order given: a mask (one bool per row) is read as
    the rows it marks; integers must be row positions, each at most once."""
    if value is None or _lone_value(value):
        raise QuibError(NOT_POSITIONS % (name, rows - 1, _shown(value)))
    array = np.asarray(value)
    if array.ndim != 1:
        raise QuibError(NOT_POSITIONS % (name, rows - 1, "an array of shape %s" % (array.shape,)))
    if array.dtype == bool:
        if array.size != rows:
            raise QuibError(MASK_LENGTH % (name, array.size, rows))
        return np.flatnonzero(array)
    if array.size == 0:
        return np.zeros(0, dtype=np.int64)
    if array.dtype.kind not in "iu":
        bad = [v for v in array if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer))]
        if bad:
            raise QuibError(NOT_POSITIONS % (name, rows - 1, "%r" % (_plain(bad[0]),)))
    array = array.astype(np.int64)
    outside = (array < 0) | (array >= rows)
    if outside.any():
        raise QuibError(POSITION_OUTSIDE % (name, _plain(array[outside][0]), rows - 1))
    counts = np.bincount(array, minlength=rows)
    if (counts > 1).any():
        raise QuibError(POSITION_TWICE % (name, int(np.flatnonzero(counts > 1)[0])))
    return array


def split_positions(train_idx, test_idx, rows):
    """The training and test parts of a split of ``rows`` rows as int64 positions: masks are taken
    as masks; anything else must be distinct row positions, and the parts must be non-empty and
    disjoint. Refused with the part named as the caller typed it."""
    train = _positions(train_idx, "train_idx", rows)
    test = _positions(test_idx, "test_idx", rows)
    for part, name in ((train, "train_idx"), (test, "test_idx")):
        if part.size == 0:
            raise QuibError(NO_ROWS_IN % name)
    # One pass over a mask of the rows, not a sort of both parts; the smallest shared position is named.
    marked = np.zeros(rows, dtype=bool)
    marked[train] = True
    both = test[marked[test]]
    if both.size:
        raise QuibError(IN_BOTH_PARTS % int(both.min()))
    return train, test


def data_frame(value, name="data"):
    """A table given as a pandas DataFrame, or QuibError naming ``name`` and what was given."""
    import pandas as pd

    if not isinstance(value, pd.DataFrame):
        raise QuibError(NOT_A_FRAME % (name, _shown(value)))
    return value


def type_words(meta_info, columns, name="meta_info"):
    """A mapping that gives a type for every one of ``columns`` (any word other than "numerical"
    reads as categorical); refused naming the first column left out. Returns it unchanged."""
    if not isinstance(meta_info, dict):
        raise QuibError(NO_TYPE_WORDS % (name, _shown(meta_info)))
    for column in columns:
        if column not in meta_info:
            raise QuibError(NO_TYPE_OF % (name, column))
    return meta_info

module_keywords_named(globals())
