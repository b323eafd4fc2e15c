"""Distances between two samples as one would write them with numpy and scipy."""
import numpy as np
import pandas as pd
import scipy.stats
from scipy.spatial.distance import cdist


def numpy_bucket_distance(reference, weak, buckettype, method, n_buckets=10):
    """PSI / Euclidean over buckets of the reference: uniform (np.linspace(min, max)) or
    quantile edges; weak values below or above the reference's range count in one more bucket
    on that side."""
    reference = reference[~np.isnan(reference)]
    weak = weak[~np.isnan(weak)]
    if buckettype == "uniform":
        edges = np.linspace(reference.min(), reference.max(), n_buckets + 1)
        bins = {"bins": n_buckets, "range": (edges[0], edges[-1])}  # numpy's own uniform edges, same values
    else:
        edges = np.unique(np.quantile(reference, np.linspace(0, 1, n_buckets + 1)))
        bins = {"bins": edges}
    below, above = weak < edges[0], weak > edges[-1]
    inside = weak[~below & ~above]
    if edges[0] == edges[-1]:
        r, w = np.array([reference.size]), np.array([inside.size])
    else:
        r, w = np.histogram(reference, **bins)[0], np.histogram(inside, **bins)[0]
    if below.any():
        r, w = np.r_[0, r], np.r_[below.sum(), w]
    if above.any():
        r, w = np.r_[r, 0], np.r_[w, above.sum()]
    r, w = r / reference.size, w / weak.size
    if method == "Euclidean":
        return np.sqrt(np.sum((w - r) ** 2))
    r, w = np.maximum(r, 1e-4), np.maximum(w, 1e-4)
    return np.sum((w - r) * np.log(w / r))


# The rows without a value as one category, whatever the column's categories are named.
_BLANK = object()


def _shares(sample, missing):
    values = pd.Series(np.asarray(sample, dtype=object).ravel(), dtype=object)
    values = values.where(values.notna(), _BLANK) if missing else values.dropna()
    return values.value_counts(normalize=True)


def pandas_category_distance(reference, weak, method="PSI", missing=False):
    """PSI / Euclidean with one bucket per category found in either sample (text or numbers),
    missing values left out, or with ``missing`` one more category of the rows without a value
    (NaN, None, pandas' NA): the shares from value_counts, each floored at 1e-4 for PSI. KS and
    WD1: the total variation distance of the shares, half the sum of their absolute differences."""
    r, w = _shares(reference, missing), _shares(weak, missing)
    both = r.index.union(w.index, sort=False)
    r, w = r.reindex(both, fill_value=0.0), w.reindex(both, fill_value=0.0)
    r, w = r.to_numpy(float), w.to_numpy(float)
    if method in ("KS", "WD1"):
        return np.abs(w - r).sum() / 2
    if method == "Euclidean":
        return np.sqrt(np.sum((w - r) ** 2))
    r, w = np.maximum(r, 1e-4), np.maximum(w, 1e-4)
    return np.sum((w - r) * np.log(w / r))


def scipy_distance(reference, weak, method):
    """KS statistic or first Wasserstein distance of the values that are not NaN."""
    reference = reference[~np.isnan(reference)]
    weak = weak[~np.isnan(weak)]
    if method == "KS":
        return scipy.stats.ks_2samp(reference, weak).statistic
    return scipy.stats.wasserstein_distance(reference, weak)


def cdist_energy(x, y):
    """Energy distance of two point sets (a 1-D sample is one column): the V-statistic
    2 E|x - y| - E|x - x'| - E|y - y'| from the full distance matrices."""
    x = np.asarray(x, float).reshape(len(x), -1)
    y = np.asarray(y, float).reshape(len(y), -1)
    return 2 * cdist(x, y).mean() - cdist(x, x).mean() - cdist(y, y).mean()
