"""The independence tests as one would write them with numpy, scipy, pandas and momentchi2, step
by step, with the same random draws as quib (one numpy default_rng per feature map)."""
import numpy as np
import pandas as pd
import scipy.stats
from momentchi2 import hbe, lpb4
from scipy.spatial import distance_matrix

_controller = []


class small_on_one_thread:
    """Within it, the pseudo-inverse and the eigen-decomposition of the small matrices run on one
    BLAS thread, as quib runs them; the products over the rows keep every thread."""

    def __enter__(self):
        from threadpoolctl import ThreadpoolController

        if not _controller:
            _controller.append(ThreadpoolController())
        self._pinv, self._eigh = np.linalg.pinv, np.linalg.eigh

        def one(f):
            def inner(*args, **kwargs):
                with _controller[0].limit(limits=1, user_api="blas"):
                    return f(*args, **kwargs)
            return inner

        np.linalg.pinv, np.linalg.eigh = one(self._pinv), one(self._eigh)
        return self

    def __exit__(self, *exc):
        np.linalg.pinv, np.linalg.eigh = self._pinv, self._eigh


def rff(x, num_f=25, sigma=1, seed=None):
    if sigma == 0:
        sigma = 1
    x = np.array(x)
    r, c = x.shape
    rng = np.random.default_rng(seed)
    w = (1 / sigma) * rng.normal(0, 1, size=(num_f, c))
    b = 2 * np.pi * rng.uniform(0, 1, size=num_f)
    return np.sqrt(2) * np.cos(x @ w.T + b)


def bandwidth(v, r1):
    d = distance_matrix(v[:r1], v[:r1])
    return np.median(d[np.tril_indices(r1, -1)])


def standardize(v):
    return (v - v.mean(axis=0)) / v.std(axis=0, ddof=1)


def _p_value(res_x, res_y, statistics):
    r = res_x.shape[0]
    d1, d2 = np.meshgrid(np.arange(res_x.shape[1]), np.arange(res_y.shape[1]))
    res = res_x[:, d1.ravel()] * res_y[:, d2.ravel()]
    cov = res.T @ res / r
    eig = np.sort(np.linalg.eigh(cov)[0])[::-1]
    eig = eig[eig > 0]
    try:
        p = 1 - lpb4(eig, statistics)
    except Exception:  # the same fallback as quib
        p = 1 - hbe(eig, statistics)
    return p


def _clipped(p):
    """NaN stays NaN; anything else lies in [0, 1]."""
    return float(p) if np.isnan(p) else float(min(max(p, 0.0), 1.0))


def rit(x, y, num_f2=5, n_subsamples=100, seed=0):
    x = np.array(x, dtype=float).reshape(-1, 1)
    y = np.array(y, dtype=float).reshape(-1, 1)
    r = x.shape[0]
    r1 = min(r, n_subsamples)
    if x.std() == 0 or y.std() == 0:
        return 1, 0
    x, y = standardize(x), standardize(y)
    f_x = standardize(rff(x, num_f2, bandwidth(x, r1), seed))
    f_y = standardize(rff(y, num_f2, bandwidth(y, r1), seed))
    cxy = np.cov(f_x, f_y, rowvar=False)[:num_f2, num_f2:]
    statistics = r * np.sum(cxy ** 2)
    p = _p_value(f_x - f_x.mean(axis=0), f_y - f_y.mean(axis=0), statistics)
    return _clipped(p), float(statistics)


def gram_cov(a, b=None, rowvar=False):
    """np.cov of the columns (of a and b side by side) summed another way: the centred Gram
    matrix over n - 1. The conditional statistic magnifies rounding through the pseudo-inverse;
    how far this moves it shows how far any formulation may stand from another."""
    m = a if b is None else np.hstack([a, b])
    c = m - m.mean(axis=0)
    return (c.T @ c) / (m.shape[0] - 1)


def rcit(x, y, z=None, num_f=100, num_f2=5, n_subsamples=100, seed=0, cov=np.cov):
    x = np.array(x, dtype=float).reshape(-1, 1)
    y = np.array(y, dtype=float).reshape(-1, 1)
    r = x.shape[0]
    r1 = min(r, n_subsamples)
    if z is None:
        return rit(x, y, num_f2=num_f2, n_subsamples=n_subsamples, seed=seed)
    z = np.array(z, dtype=float)
    z = z[:, z.std(axis=0) > 0]
    if z.shape[1] == 0:
        return rit(x, y, num_f2=num_f2, n_subsamples=n_subsamples, seed=seed)
    if x.std() == 0 or y.std() == 0:
        return 1, 0
    x, y, z = standardize(x), standardize(y), standardize(z)
    y = np.hstack([y, z])
    four_z = rff(z, num_f, bandwidth(z, r1), seed)
    four_x = rff(x, num_f2, bandwidth(x, r1), seed)
    four_y = rff(y, num_f2, bandwidth(y, r1), seed)
    f_x, f_y, f_z = standardize(four_x), standardize(four_y), standardize(four_z)
    cxy = cov(f_x, f_y, rowvar=False)[:num_f2, num_f2:]
    czz = cov(f_z, rowvar=False)
    i_czz = np.linalg.pinv(czz + 1e-10 * np.eye(num_f))
    cxz = cov(f_x, f_z, rowvar=False)[:num_f2, num_f2:]
    czy = cov(f_z, f_y, rowvar=False)[:num_f, num_f:]
    z_i_czz = f_z @ i_czz
    res_x = f_x - z_i_czz @ cxz.T
    res_y = f_y - z_i_czz @ czy
    cxy_z = cxy - cxz @ (i_czz @ czy)
    statistics = r * np.sum(cxy_z ** 2)
    return _clipped(_p_value(res_x, res_y, statistics)), float(statistics)


def chi2(x, y, z=None):
    """The unconditional test by chi2_contingency; the conditional one as the sum over the strata
    of z of each stratum's chi2_contingency statistic and degrees of freedom."""
    x, y = np.asarray(x).ravel(), np.asarray(y).ravel()
    if y.dtype.kind in "iuf":
        qy = pd.qcut(y, q=10, labels=False, duplicates="drop")
        if len(np.unique(qy)) > 9:
            y = qy
    if z is None or z.shape[1] == 0:
        observed = pd.crosstab(x, y).values
        stat, p = scipy.stats.chi2_contingency(observed)[:2]
        return float(p), float(stat)
    keys = pd.MultiIndex.from_arrays([z[:, i] for i in range(z.shape[1])])
    frame = pd.DataFrame({"x": x, "y": y}).set_index(keys)
    stat, dof = 0.0, 0
    for _, part in frame.groupby(level=list(range(z.shape[1]))):
        table = pd.crosstab(part["x"].values, part["y"].values)
        if table.shape[0] > 1 and table.shape[1] > 1:
            s, _, d, _ = scipy.stats.chi2_contingency(table.values)
            stat, dof = stat + s, dof + d
    if dof == 0:
        return 1.0, 0.0
    return float(scipy.stats.chi2.sf(stat, dof)), float(stat)
