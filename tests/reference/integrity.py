"""Integrity and drift steps as one would write them with pandas and scipy."""
import re

import numpy as np
import pandas as pd
import scipy.stats
from pandas.api.types import infer_dtype


def pandas_correlation_ratio(categories, measurements):
    """eta from the group means, the textbook way."""
    frame = pd.DataFrame({"c": categories, "x": np.asarray(measurements, dtype=float)}).dropna()
    centre = frame["x"].mean()
    groups = frame.groupby("c")["x"].agg(["count", "mean"])
    between = (groups["count"] * (groups["mean"] - centre) ** 2).sum()
    total = ((frame["x"] - centre) ** 2).sum()
    return 0.0 if total == 0 else float(np.sqrt(between / total))


def scipy_symmetric_theil_u(x, y):
    """2 I(x; y) / (H(x) + H(y)) from the contingency table."""
    frame = pd.DataFrame({"x": x, "y": y}).dropna()
    table = pd.crosstab(frame["x"], frame["y"]).to_numpy()
    hx = scipy.stats.entropy(table.sum(axis=1))
    hy = scipy.stats.entropy(table.sum(axis=0))
    if hx + hy == 0:
        return 1.0
    hxy = scipy.stats.entropy(table.ravel())
    return float(2 * (hx + hy - hxy) / (hx + hy))


def pandas_duplicate_groups(data):
    """Groups of identical rows by pandas: duplicated(keep=False), then groupby over all columns,
    groups with a missing value kept; (label list, values tuple) per group, in groupby order."""
    marked = data.loc[data.duplicated(keep=False)]
    if marked.empty:
        return []
    groups = marked.assign(_label=marked.index).groupby(list(data.columns), dropna=False, sort=True, observed=True)
    groups = groups["_label"]
    return [(list(pd.unique(labels)), key if isinstance(key, tuple) else (key,)) for key, labels in groups]


_TEXT_KINDS = ("string", "mixed", "mixed-integer", "mixed-integer-float", "unicode", "bytes")


def _converts(value):
    try:
        float(value)
        return True
    except ValueError:
        return False


def _special_only(value):
    return isinstance(value, str) and len(value) > 0 and re.sub(r"[\W_]+", "", value.strip().lower()) == ""


def pandas_single_column_check(data, quantile_threshold=0.8, length_difference=5, n_most_common=2):
    """The single-column table written row by row with pandas, every value looked at in turn."""
    from quib.data.soundnessaudit.utils import format_list

    rows = {}
    single = data.nunique() == 1
    null = data.isna().sum() / len(data)
    for name in data.columns:
        column = data[name]
        present = column.dropna()
        text = infer_dtype(present) in _TEXT_KINDS
        mixed, shares = False, "-"
        if text:
            numeric = int(present.apply(_converts).sum())
            if 0 < numeric < len(present):
                mixed = True
                shares = f"{float(np.round(abs(numeric - len(present)) / len(present), 4))!r} : " \
                         f"{float(np.round(numeric / len(present), 4))!r}"
        long_num, long_index = 0, []
        if text:
            lengths = present.astype(str).str.len()
            limit = lengths.quantile(quantile_threshold, interpolation="nearest") + length_difference
            labels = list(lengths.index[lengths > limit])
            long_num, long_index = len(labels), format_list(labels)
        ratio, common = 0.0, []
        if infer_dtype(column) not in ("integer", "decimal", "floating"):
            special = column[column.apply(_special_only)]
            if len(special):
                ratio = len(special) / len(column) * 100 / 100.0
                counts = special.value_counts(sort=False).sort_values(ascending=False, kind="stable")
                common = list(counts.index[:n_most_common])
        rows[name] = [single[name], null[name], mixed, shares, long_num, long_index, ratio, common]
    return _single_column_table(rows)


def pandas_single_column_check_by_columns(data, quantile_threshold=0.8, length_difference=5, n_most_common=2):
    """The same table as a user writes it with pandas' column operations, no function called per
    value: ``to_numeric`` finds the numbers among a column's texts, the ``str`` accessor gives
    the lengths and the texts made of special characters only (text written as a number in
    another form, such as "nan" or "1_000", reads as text here)."""
    from quib.data.soundnessaudit.utils import format_list

    rows = {}
    single = data.nunique() == 1
    null = data.isna().sum() / len(data)
    for name in data.columns:
        column = data[name]
        present = column.dropna()
        kind = infer_dtype(present)
        text = kind in _TEXT_KINDS
        mixed, shares = False, "-"
        long_num, long_index = 0, []
        if text:
            numeric = int(pd.to_numeric(present, errors="coerce").notna().sum())
            if 0 < numeric < len(present):
                mixed = True
                shares = f"{float(np.round(abs(numeric - len(present)) / len(present), 4))!r} : " \
                         f"{float(np.round(numeric / len(present), 4))!r}"
            lengths = present.astype(str).str.len()
            limit = lengths.quantile(quantile_threshold, interpolation="nearest") + length_difference
            labels = list(lengths.index[lengths > limit])
            long_num, long_index = len(labels), format_list(labels)
        ratio, common = 0.0, []
        if infer_dtype(column) not in ("integer", "decimal", "floating") and kind in ("string", "mixed", "empty"):
            words = column.str.strip().str.lower().str.replace(r"[\W_]+", "", regex=True)
            special = column[((column.str.len() > 0) & (words == "")).fillna(False).astype(bool)]
            if len(special):
                ratio = len(special) / len(column) * 100 / 100.0  # the percentage, as the table computes it
                counts = special.value_counts(sort=False).sort_values(ascending=False, kind="stable")
                common = list(counts.index[:n_most_common])
        rows[name] = [single[name], null[name], mixed, shares, long_num, long_index, ratio, common]
    return _single_column_table(rows)


def _single_column_table(rows):
    columns = pd.MultiIndex.from_arrays([
        ["Is Single Value", "Null Ratio", "Mixed Data Types", "Mixed Data Types", "Long String", "Long String",
         "Special Characters", "Special Characters"],
        ["", "", "Mixed", "Categorical : Numerical", "Num", "Index", "Ratio", "Example Samples"],
    ])
    return pd.DataFrame.from_dict(rows, orient="index", columns=columns)
