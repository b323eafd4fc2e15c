"""Helpers of the integrity checks: which columns hold text, what is left of a text without its
special characters, how lists and numbers are written in their tables, and the groups of
identical rows (found by the native duplicate-row kernel) that the integrity and split checks
both report."""

import re

import numpy as np
import pandas as pd
from pandas.api.types import infer_dtype

from ... import _native
from ...exceptions import module_keywords_named

# Kinds of values pandas infers for a column that holds text (alone or among other values).
_TEXT_KINDS = ("string", "mixed", "mixed-integer", "mixed-integer-float", "unicode", "bytes")

# Letters and digits of any script count as content; everything else (punctuation, symbols,
# blanks) is special.
_SPECIAL = re.compile(r"[\W_]+", flags=re.UNICODE)


def is_string_column(values):
    """Whether a column (its missing values removed) is to be treated as text: it holds text,
    alone or among other values."""
    return infer_dtype(values, skipna=True) in _TEXT_KINDS


def string_baseform(text, drop_special=False):
    """The text in lower case without surrounding blanks; with ``drop_special`` also without any
    character that is neither a letter nor a digit (so "--!" gives "", "N/A" gives "na")."""
    base = str(text).strip().lower()
    if drop_special:
        base = _SPECIAL.sub("", base)
    return base


def truncate_string(text, length=20):
    """The text cut to ``length`` characters, "..." marking a cut."""
    text = str(text)
    return text if len(text) <= length else text[: max(0, length - 3)] + "..."


def format_list(labels, max_items=5):
    """Row labels as shown in a table cell: the list itself when it is short, else its first
    ``max_items`` labels followed by "...". An empty list stays an empty list."""
    labels = list(labels)
    if len(labels) <= max_items:
        return labels
    return labels[:max_items] + ["..."]


def format_number(value, decimals=4):
    """A number as text with at most ``decimals`` decimals; other values as their text."""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return str(value)
    if isinstance(value, (float, np.floating)):
        return "nan" if np.isnan(value) else f"{round(float(value), decimals):g}"
    return str(value)




def _key_column(column):
    """The column as the duplicate-row kernel reads it: float64 numbers, int64 integers, or the
    codes of any other kind of values (-1 for every missing value, so missing equals missing)."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.itemsize <= 8:
        if dtype.kind == "f":
            return column.to_numpy(dtype=np.float64)
        if dtype.kind in "ib" or (dtype.kind == "u" and dtype.itemsize < 8):
            return column.to_numpy(dtype=np.int64)
    return np.asarray(pd.factorize(column, use_na_sentinel=True)[0], dtype=np.int64)


def duplicate_groups(data):
    """The groups of two or more rows of ``data`` equal in every column (missing equal to
    missing), one row per group: its row label is the array of the group's row labels (each once,
    in row order), its cells the values the group shares. Groups come in ascending order of their
    values, column by column, a missing value after every other value. A table without columns
    has no groups."""
    ncols = data.shape[1]
    columns = [_key_column(data.iloc[:, j]) for j in range(ncols)] if ncols else []
    _, starts, members = _native.duplicate_groups(columns, len(data)) if ncols else (None, np.zeros(1, int), None)
    count = len(starts) - 1
    if count == 0:
        return data.iloc[:0]
    first = members[starts[:-1]]
    representatives = data.iloc[first]
    keys = []
    for j in reversed(range(ncols)):
        codes, uniques = pd.factorize(representatives.iloc[:, j], sort=True, use_na_sentinel=True)
        keys.append(np.where(codes < 0, len(uniques), codes))
    order = np.lexsort(keys)
    index = data.index
    unique_labels = index.is_unique
    labels = index.to_numpy()[members]
    label_arrays = np.empty(count, dtype=object)
    for at, g in enumerate(order):
        group = labels[starts[g]:starts[g + 1]]
        label_arrays[at] = group if unique_labels else pd.unique(group)
    table = representatives.iloc[order]
    table.index = pd.Index(label_arrays, dtype=object)
    return table

module_keywords_named(globals())
