"""Exploratory steps as one would write them with numpy and pandas."""
import numpy as np
import pandas as pd

from quib.data.soundnessaudit.correlation import correlation_ratio, symmetric_theil_u_correlation


def pandas_mixed_association(data, meta_info):
    """The association matrix of a mixed-type table: pandas' Spearman matrix of the numerical
    columns, ``corr`` with the symmetric uncertainty coefficient over the factorized categorical
    columns and ``corrwith`` with the correlation ratio between the two, in the frame's order."""
    num = [c for c in data.columns if meta_info[c] == "numerical"]
    cat = [c for c in data.columns if meta_info[c] == "categorical"]
    encoded = data.loc[:, cat].apply(lambda x: pd.factorize(x)[0])
    encoded = encoded.replace(-1, np.nan)
    full = pd.DataFrame(index=data.columns, columns=data.columns, dtype=float)
    if num:
        full.loc[num, num] = data[num].astype(float).corr(method="spearman")
    if cat:
        full.loc[cat, cat] = encoded.corr(method=symmetric_theil_u_correlation)
    if num and cat:
        mixed = pd.concat(
            [data[num].astype(float).corrwith(encoded[c], method=correlation_ratio).rename(c) for c in cat], axis=1)
        full.loc[num, cat] = mixed
        full.loc[cat, num] = mixed.T
    return full.astype(float)


def stacked_counts(data, first, second):
    """Each (second category, first category) cell counted by its own pass over both columns."""
    values = data.values
    col0 = values[:, list(data.columns).index(first)]
    col1 = values[:, list(data.columns).index(second)]
    stacks, bars = np.unique(col1), np.unique(col0)
    return np.array([[int(np.sum((col1 == s) & (col0 == b))) for b in bars] for s in stacks], dtype=int)
