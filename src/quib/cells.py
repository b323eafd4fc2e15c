"""How the cells of a user's table are read: decimals (a database's NUMERIC column) among numbers,
signalling NaN decimals as missing values, complex numbers found and refused, and a row named as a
refusal names it (by its label where the table has one). Shared by the input checks, the metrics,
the distances and the data modules, which all read columns of objects the same way."""

import decimal

import numpy as np

from .exceptions import QuibError, module_keywords_named

__all__ = ["holds_decimals", "decimal_floats", "signalling_as_missing", "complex_cell", "refuse_complex",
           "missing_cell", "row_text", "table_row", "COMPLEX_CELL"]

# Fields: what holds it (a feature, the target, an argument), the complex value, its row.
COMPLEX_CELL = ("%s holds the complex number %r in row %s: only real numbers are read; take its real part or its "
                "magnitude first.")


def missing_cell(value):
    """Whether a cell is a missing value: None, NaN, pandas' NA or NaT, a Decimal NaN (quiet or
    signalling: pandas' own test compares a signalling one, which raises)."""
    import pandas as pd

    if isinstance(value, decimal.Decimal):
        return value.is_nan()
    return value is None or value is pd.NA or value is pd.NaT or isinstance(value, float) and value != value


def _plain_number(value):
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))


def holds_decimals(column):
    """Whether an object column holds decimal.Decimal values among numbers and missing values only
    (a database's NUMERIC column as read_sql gives it, perhaps filled with floats): numbers,
    whatever their mix. A column whose first value is something else (text) is told apart without
    reading the rest; pandas tells a column of Decimals alone in one pass in C."""
    import pandas as pd

    if column.dtype != object or not len(column):
        return False
    first = column.iat[0]
    if not (missing_cell(first) or isinstance(first, decimal.Decimal) or _plain_number(first)):
        return False
    kind = pd.api.types.infer_dtype(column, skipna=True)
    if kind == "decimal":
        return True
    if kind not in ("mixed", "mixed-integer"):  # numbers of one kind, or no Decimal among them
        return False
    values = column.to_numpy()
    return any(isinstance(v, decimal.Decimal) for v in values) and all(
        isinstance(v, decimal.Decimal) or _plain_number(v) or missing_cell(v) for v in values)


def decimal_floats(column):
    """A column that ``holds_decimals`` as float64 values, NaN where missing (a signalling NaN
    too, where pandas' own conversion raises decimal's InvalidOperation); a Decimal beyond the
    floats turns infinite, as float() reads it."""
    try:
        return column.to_numpy(dtype=float, na_value=np.nan)
    except (ArithmeticError, TypeError, ValueError):
        return np.array([np.nan if missing_cell(v) else float(v) for v in column.to_numpy()], dtype=float)


# pandas' words for a column of objects among which a decimal may stand.
_DECIMAL_KINDS = frozenset(("decimal", "mixed", "mixed-integer"))


def signalling_as_missing(column):
    """An object column (a pandas Series) with its signalling NaN decimals as NaN, so that a column
    of text, numbers and decimals reads them as missing, as a column of decimals does: pandas' own
    test for a missing value compares a cell with itself, which a signalling NaN answers with
    decimal's InvalidOperation. The column itself when it holds none (told in a pass or two in C:
    only a column that may hold a decimal, by pandas' word for its kind, is tested)."""
    import pandas as pd

    if column.dtype != object or pd.api.types.infer_dtype(column, skipna=True) not in _DECIMAL_KINDS:
        return column
    try:
        column.isna()
        return column
    except ArithmeticError:
        pass
    cells = [np.nan if isinstance(v, decimal.Decimal) and v.is_snan() else v for v in column.to_numpy()]
    return pd.Series(cells, index=column.index, name=column.name, dtype=object)


def complex_cell(values):
    """Where values (a column, an array, a list) hold complex numbers: the position of the first one
    off the real line (else of the first complex one) and that number, or None. Every value of a
    complex array counts, its imaginary parts zero or not: numpy would drop them with a warning of
    its own. In an object column any complex number counts, also among floats, where a conversion
    fails with Python's own words. Read in one pass in C unless a column of objects is of mixed kinds."""
    dtype = getattr(values, "dtype", None)
    if dtype is not None and not (isinstance(dtype, np.dtype) and dtype.kind in "cO"):
        return None  # real numbers, flags, dates, or pandas' own column types, none of which is complex
    try:
        array = np.ravel(values.to_numpy() if hasattr(values, "to_numpy") else np.asarray(values))
    except (TypeError, ValueError):  # ragged rows: the caller's own check names the shape
        return None
    if array.dtype.kind == "c":
        held = np.arange(array.size)
    elif array.dtype == object and array.size:
        import pandas as pd

        if pd.api.types.infer_dtype(array, skipna=True) not in ("complex", "mixed", "mixed-integer"):
            return None
        held = np.flatnonzero([isinstance(v, (complex, np.complexfloating)) for v in array])
    else:
        return None
    if not held.size:
        return None
    numbers = array[held].astype(complex)
    off = np.flatnonzero(numbers.imag != 0)
    k = off[0] if off.size else 0
    return int(held[k]), complex(numbers[k])


def refuse_complex(values, subject):
    """QuibError naming ``subject`` (a feature, the target, an argument), the first complex number
    of ``values`` (complex_cell's) and its row, as their index labels it (else its position)."""
    found = complex_cell(values)
    if found is not None:
        row, value = found
        raise QuibError(COMPLEX_CELL % (subject, value, table_row(values, row)))


def refuse_complex_columns(table, name):
    """QuibError naming the column of ``table`` (a data frame, or a two-dimensional array, its
    columns by position) that holds the first complex number (complex_cell's, the rows read in
    turn), the number and its row, in refuse_complex's words: "Column 'b' of correlation holds the
    complex number (0.5+1j) in row 'a'". Anything else is read as one column named ``name``."""
    found = complex_cell(table)
    if found is None:
        return
    shape = np.shape(table)
    if len(shape) != 2:
        refuse_complex(table, name)
    row, column = divmod(found[0], shape[1])
    label = table.columns[column] if hasattr(table, "columns") else column
    raise QuibError(COMPLEX_CELL % ("Column %r of %s" % (_plain_label(label), name), found[1], table_row(table, row)))


def _plain_label(label):
    """A row label with numpy's numbers, flags and text as the Python values they hold, also inside
    a pair of a MultiIndex: a user writes ('east', 517), not ('east', np.int64(517))."""
    if isinstance(label, tuple):
        return tuple(_plain_label(part) for part in label)
    return label.item() if isinstance(label, (np.number, np.bool_, np.str_)) else label


def row_text(label):
    """A row as a refusal names it: a position or a number label as it prints (746), a text label
    quoted ('alice'), a pair of a MultiIndex as a user writes it (('east', 517)), any other label (a
    date) as pandas prints it."""
    label = _plain_label(label)
    return repr(label) if isinstance(label, (str, tuple)) else str(label)


def table_row(table, position):
    """The row at ``position`` of a table as a refusal names it: by its label when the table has
    row labels (a pandas frame or series), else by the position (a list's index is a method)."""
    index = getattr(table, "index", None)
    if index is not None and not callable(index) and 0 <= position < len(index):
        return row_text(index[position])
    return row_text(position)

module_keywords_named(globals())
