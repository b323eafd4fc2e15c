"""Associations between a categorical feature and another feature, for mixed-type matrices.

Both functions are handed to pandas as the ``method`` of a correlation (``DataFrame.corr``,
``corrwith``), which calls them on the rows where both columns are present, so they take two
one-dimensional arrays of equal length and return one number. Categories arrive as codes (whole
numbers, possibly as floats); any values that compare equal form one category.

- ``correlation_ratio(categories, measurements)``: the correlation ratio eta, the square root of
  the share of the measurements' variance that the category means explain, in [0, 1].
- ``symmetric_theil_u_correlation(x, y)``: the symmetric uncertainty coefficient
  ``2 * I(x; y) / (H(x) + H(y))``, the entropy-weighted mean of Theil's U in both directions, in
  [0, 1] (1 when each determines the other).

A row with a missing value in either array is left out, as pandas does before calling them; no
row left gives NaN.
"""

import numpy as np
import pandas as pd
from ...exceptions import module_keywords_named

LENGTHS = "The two arrays must be one-dimensional and of equal length."


def _pairs(x, y):
    x = np.asarray(x)
    y = np.asarray(y)
    if x.ndim != 1 or y.ndim != 1 or x.shape[0] != y.shape[0]:
        raise ValueError(LENGTHS)
    keep = ~(_missing(x) | _missing(y))
    if not keep.all():
        x, y = x[keep], y[keep]
    return x, y


def _missing(a):
    if a.dtype.kind in "fc":
        return np.isnan(a)
    if a.dtype.kind == "O":
        return np.asarray(pd.isna(a), dtype=bool)
    return np.zeros(a.shape[0], dtype=bool)


def _codes(a):
    """0..k-1 per distinct value, and k."""
    uniques, inverse = np.unique(a, return_inverse=True)
    return inverse.ravel(), uniques.shape[0]


def _entropy(counts, n):
    p = counts[counts > 0] / n
    return float(-(p * np.log(p)).sum())


def correlation_ratio(categories, measurements):
    """Correlation ratio eta of numeric ``measurements`` grouped by ``categories``.

    ``sqrt(sum_k n_k (mean_k - mean)^2 / sum_i (x_i - mean)^2)``; 0 when the measurements are
    constant (no variance to explain), NaN when no row is left.
    """
    categories, measurements = _pairs(categories, measurements)
    try:
        values = measurements.astype(np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError("The measurements of a correlation ratio must be numbers.") from exc
    n = values.shape[0]
    if n == 0:
        return float("nan")
    if not np.isfinite(values).all():
        return float("nan")
    codes, k = _codes(categories)
    counts = np.bincount(codes, minlength=k)
    means = np.bincount(codes, weights=values, minlength=k) / counts
    centre = values.mean()
    total = float(((values - centre) ** 2).sum())
    if total == 0.0:
        return 0.0
    between = float((counts * (means - centre) ** 2).sum())
    # Rounding can lift the ratio a hair above 1 when the categories explain everything.
    return float(min(1.0, np.sqrt(between / total)))


def symmetric_theil_u_correlation(x, y):
    """Symmetric uncertainty coefficient of two categorical arrays.

    ``2 * (H(x) + H(y) - H(x, y)) / (H(x) + H(y))``; 1 when both are constant (each tells all
    there is to know about the other), NaN when no row is left.
    """
    x, y = _pairs(x, y)
    n = x.shape[0]
    if n == 0:
        return float("nan")
    cx, kx = _codes(x)
    cy, ky = _codes(y)
    hx = _entropy(np.bincount(cx, minlength=kx), n)
    hy = _entropy(np.bincount(cy, minlength=ky), n)
    if hx + hy == 0.0:
        return 1.0
    # Joint cells counted by their distinct pairs: a bincount over kx * ky cells would grow with
    # the square of the categories for ID-like columns.
    joint = np.unique(cx.astype(np.int64) * ky + cy, return_counts=True)[1]
    hxy = _entropy(joint, n)
    u = 2.0 * (hx + hy - hxy) / (hx + hy)
    return float(min(1.0, max(0.0, u)))

module_keywords_named(globals())
