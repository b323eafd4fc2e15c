"""The independence-test kernels against their numpy / scipy formulations."""
import numpy as np
import pandas as pd
import pytest
import scipy.stats

from quib import _native
from tests.reference.causality import chi2 as chi2_reference
from tests.reference.causality import standardize


def _rff(x, w, b):
    return np.sqrt(2) * np.cos(x @ w.T + b)


@pytest.mark.parametrize("n, d, m", [(1, 1, 1), (7, 3, 5), (20_000, 6, 13)])
def test_feature_maps_match_numpy(n, d, m):
    rng = np.random.default_rng(n)
    x = rng.normal(size=(n, d)) * np.array([1e3, 1, 1e-2, 5, 0.5, 2])[:d]
    w, b = rng.normal(size=(m, d)), rng.uniform(0, 2 * np.pi, size=m)
    x2, w2, b2 = rng.normal(size=(n, 2)), rng.normal(size=(3, 2)), rng.uniform(size=3)
    got = _native.feature_maps([x, x2], [w, w2], [b, b2])
    want = np.hstack([_rff(x, w, b), _rff(x2, w2, b2)])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)
    if n > 1:
        np.testing.assert_allclose(_native.feature_maps([x], [w], [b], True), standardize(_rff(x, w, b)),
                                   rtol=0, atol=1e-10)


def test_feature_cosine_over_every_magnitude():
    # the cosine reduces its argument by multiples of pi/2 up to 2^19 pi/2 and hands larger,
    # infinite and NaN arguments to the C library
    rng = np.random.default_rng(0)
    t = np.concatenate([rng.uniform(-s, s, size=20_001) for s in (1e-8, 1, 100, 8e5, 9e5, 1e12)]
                       + [[0.0, np.pi / 4, -np.pi / 2, 823549.6, -823549.7, np.inf, -np.inf, np.nan, 1e300]])
    got = _native.feature_maps([t.reshape(-1, 1)], [np.ones((1, 1))], [np.zeros(1)])[:, 0]
    with np.errstate(invalid="ignore"):
        want = np.sqrt(2) * np.cos(t)
    np.testing.assert_allclose(got, want, rtol=0, atol=5e-16)


def test_feature_maps_nan_row_and_constant_column():
    x = np.array([[0.0], [np.nan], [1.0]])
    w, b = np.array([[1.0], [0.0]]), np.array([0.5, 0.25])
    f = _native.feature_maps([x], [w], [b])
    assert np.isnan(f[1, 0]) and np.isnan(f[1, 1])  # NaN * 0 is NaN as well
    np.testing.assert_allclose(f[0], np.sqrt(2) * np.cos(b))
    # a column without spread standardizes to NaN, as the division by a zero deviation gives
    assert np.isnan(_native.feature_maps([np.zeros((4, 1))], [w], [b], True)).all()
    # fewer than two rows have no sample variance
    assert np.isnan(_native.column_covariance(np.ones((1, 3)))).all()
    assert np.isnan(_native.column_covariance(np.ones((0, 2)))).all()
    assert _native.feature_maps([np.ones((0, 1))], [w], [b], True).shape == (0, 2)


@pytest.mark.parametrize("n, p", [(2, 1), (5, 3), (300, 9), (20_000, 17), (9_000, 110)])
def test_column_covariance_matches_numpy(n, p):
    rng = np.random.default_rng(p)
    f = rng.normal(size=(n, p)) * rng.uniform(0.01, 100, size=p) + rng.normal(size=p) * 10
    got = _native.column_covariance(f)
    want = np.cov(f, rowvar=False).reshape(p, p)
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12 * np.abs(want).max())
    np.testing.assert_array_equal(got, _native.column_covariance(f))  # deterministic
    np.testing.assert_array_equal(got, got.T)


def _product_moments(rx, ry):
    d1, d2 = np.meshgrid(np.arange(rx.shape[1]), np.arange(ry.shape[1]))
    res = rx[:, d1.ravel()] * ry[:, d2.ravel()]
    return res.T @ res / len(rx)


@pytest.mark.parametrize("n, a, b, c", [(1, 1, 1, 0), (50, 2, 2, 0), (20_000, 5, 5, 30), (700, 3, 2, 4)])
def test_residual_product_moments_match_numpy(n, a, b, c):
    rng = np.random.default_rng(c)
    f = rng.normal(size=(n, a + b + c + 2))
    cx, cy = rng.normal(size=a), rng.normal(size=b)
    mx, my = rng.normal(size=(c, a)), rng.normal(size=(c, b))
    fz = f[:, 2 + a + b:]
    rx = f[:, 1:1 + a] - cx - fz @ mx
    ry = f[:, 1 + a:1 + a + b] - cy - fz @ my
    got = _native.residual_product_moments(f, 1, a, 1 + a, b, 2 + a + b, c, cx, cy, mx, my)
    np.testing.assert_allclose(got, _product_moments(rx, ry), rtol=1e-10, atol=1e-12)


def test_residual_product_column_order():
    # with two features each, the products are x0*y0, x1*y0, x0*y1, x1*y1
    f = np.array([[1.0, 2.0, 3.0, 5.0]])
    got = _native.residual_product_moments(f, 0, 2, 2, 2, 0, 0, np.zeros(2), np.zeros(2), np.zeros((0, 0)),
                                           np.zeros((0, 0)))
    prod = np.array([3.0, 6.0, 5.0, 10.0])
    np.testing.assert_array_equal(got, np.outer(prod, prod))


def _codes(v):
    return np.ascontiguousarray(pd.factorize(v)[0], dtype=np.int64)


@pytest.mark.parametrize("seed", range(4))
def test_stratified_chi2_matches_chi2_contingency_per_stratum(seed):
    rng = np.random.default_rng(seed)
    n = 400
    z = rng.integers(0, 6, size=n).astype(float)
    x = np.array(["low", "mid", "high"], dtype=object)[rng.integers(0, 3, size=n)]
    y = (z % 3 + rng.integers(0, 2 + seed, size=n)).astype(float)
    y[rng.uniform(size=n) < 0.05] = np.nan  # missing values take no part
    x[:40] = np.where(z[:40] == 0, "low", x[:40])  # a stratum that is nearly one x value
    stat, dof = _native.stratified_chi2(_codes(z), _codes(x), _codes(y), 6, 3, int(np.nanmax(y)) + 1)
    p_want, stat_want = chi2_reference(x, y, z.reshape(-1, 1))
    assert stat == pytest.approx(stat_want, rel=1e-12)
    assert scipy.stats.chi2.sf(stat, dof) == pytest.approx(p_want, rel=1e-9)


def test_stratified_chi2_two_by_two_correction_and_no_dof():
    # one stratum, 2 x 2: the continuity correction of chi2_contingency
    x = np.array([0, 0, 0, 1, 1, 1, 1, 0], dtype=np.int64)
    y = np.array([0, 0, 1, 1, 1, 1, 0, 0], dtype=np.int64)
    s = np.zeros(8, dtype=np.int64)
    stat, dof = _native.stratified_chi2(s, x, y, 1, 2, 2)
    want = scipy.stats.chi2_contingency(pd.crosstab(x, y).values)
    assert (stat, dof) == (pytest.approx(want[0], rel=1e-12), 1)
    # every stratum one x value: no degrees of freedom, nothing added
    assert _native.stratified_chi2(np.array([0, 0, 1, 1]), np.array([0, 0, 1, 1]), np.array([0, 1, 0, 1]),
                                   2, 2, 2) == (0.0, 0)
    assert _native.stratified_chi2(*(np.zeros(0, dtype=np.int64),) * 3, 0, 0, 0) == (0.0, 0)


@pytest.mark.parametrize("call, error, message", [
    (lambda: _native.feature_maps([np.zeros((3, 2))], [np.zeros((4, 3))], [np.zeros(4)]), ValueError,
     "w must have one column per column of x."),
    (lambda: _native.feature_maps([np.zeros((3, 2)), np.zeros((2, 2))], [np.zeros((1, 2))] * 2, [np.zeros(1)] * 2),
     ValueError, "Every sample must have the same number of rows."),
    (lambda: _native.feature_maps([np.zeros((3, 2))], [np.zeros((4, 2))], [np.zeros(3)]), ValueError,
     "b must hold one phase per row of w."),
    (lambda: _native.feature_maps([], [], []), ValueError, "at least one"),
    (lambda: _native.column_covariance(np.zeros((4, 3), dtype=np.float32)), TypeError, "must be a float64 array"),
    (lambda: _native.column_covariance(np.zeros((4, 3))[:, ::2]), ValueError, "C-contiguous"),
    (lambda: _native.residual_product_moments(np.zeros((3, 4)), 2, 2, 3, 2, 0, 0, np.zeros(2), np.zeros(2),
                                              np.zeros((0, 0)), np.zeros((0, 0))), ValueError,
     "within the columns of f"),
    (lambda: _native.residual_product_moments(np.zeros((3, 4)), 0, 1, 1, 1, 2, 2, np.zeros(1), np.zeros(1),
                                              np.zeros((2, 2)), np.zeros((2, 1))), ValueError, "mx must be c x a"),
    (lambda: _native.stratified_chi2(np.zeros(3, dtype=np.int64), np.array([0, 5, 1]), np.zeros(3, dtype=np.int64),
                                     1, 2, 1), ValueError, "x holds a code beyond its number of categories."),
    (lambda: _native.stratified_chi2(np.zeros(3), np.zeros(3), np.zeros(3), 1, 1, 1), TypeError, "int64 array"),
    (lambda: _native.stratified_chi2(*(np.zeros(3, dtype=np.int64),) * 2, np.zeros(2, dtype=np.int64), 1, 1, 1),
     ValueError, "the same length"),
])
def test_bad_input_is_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()
