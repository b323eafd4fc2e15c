"""Integrity and drift steps as one would write them with pandas and scipy."""
import numpy as np
import pandas as pd
import scipy.stats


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
