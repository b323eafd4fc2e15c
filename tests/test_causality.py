"""The independence tests: random Fourier features, RIT, RCIT, the chi-square test and their entry
point, against the numpy formulation of their steps and on planted independent and dependent data."""
import math
import re

import numpy as np
import pandas as pd
import pytest

from quib.data.causality import rcit as rcit_module
from quib.data.causality.chi2 import chi2_test
from quib.data.causality.core import conditional_independence_test
from quib.data.causality.rcit import random_fourier_features, rcit_test, rit_test
from tests.reference import causality as ref


@pytest.fixture(scope="module")
def planted():
    """x and y driven by the same conditioning columns (of very different ranges), and a y that
    depends on x directly."""
    rng = np.random.default_rng(7)
    n = 1500
    z = np.column_stack([rng.normal(size=n) * 1000, rng.uniform(size=n), rng.normal(size=n) * 1e-3])
    common = z[:, 0] / 1000 + 3 * z[:, 1]
    x = common + 0.5 * rng.normal(size=n)
    y_cond = common + 0.5 * rng.normal(size=n)
    y_dep = np.sin(2 * x) + x + 0.3 * rng.normal(size=n)
    y_free = rng.exponential(size=n)
    return {"x": x, "z": z, "y_cond": y_cond, "y_dep": y_dep, "y_free": y_free}


# ------------------------------------------------------------------ random Fourier features

def test_features_are_the_numpy_formulation_of_the_same_draws():
    x = pd.DataFrame({"b": [0.5, -1.0, 3.0], "a": [10, 20, 30]})
    for sigma in [1, 2.5, -0.7]:
        np.testing.assert_allclose(random_fourier_features(x, 6, sigma, 3), ref.rff(x, 6, sigma, 3), atol=1e-12)
    np.testing.assert_array_equal(random_fourier_features(x, 4, 0, 5), random_fourier_features(x, 4, 1, 5))


def test_features_range_zero_row_and_fresh_draws():
    x = np.vstack([np.zeros(3), np.random.default_rng(0).normal(size=(50, 3)) * 100])
    f = random_fourier_features(x, num_f=8, seed=11)
    assert f.shape == (51, 8) and np.all(np.abs(f) <= math.sqrt(2))
    rng = np.random.default_rng(11)  # the phases are drawn after the normal values
    rng.normal(size=(8, 3))
    b = 2 * np.pi * rng.uniform(0, 1, size=8)
    np.testing.assert_allclose(f[0], math.sqrt(2) * np.cos(b), atol=1e-15)
    assert not np.array_equal(random_fourier_features(x), random_fourier_features(x))


def test_features_leave_numpy_global_state_alone_and_refuse_one_dimension():
    np.random.seed(3)
    before = np.random.get_state()[1].copy()
    random_fourier_features(np.ones((4, 2)), seed=1)
    np.testing.assert_array_equal(np.random.get_state()[1], before)
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 2, got 1\)"):
        random_fourier_features(np.arange(5.0))
    with pytest.raises(ValueError, match="too many values to unpack"):
        random_fourier_features(np.ones((2, 2, 2)))


# ------------------------------------------------------------------ RIT

@pytest.mark.parametrize("which, dependent", [("y_free", False), ("y_dep", True)])
def test_rit_matches_numpy_steps_and_finds_planted_dependence(planted, which, dependent):
    x, y = planted["x"], planted[which]
    p, stat = rit_test(x, y)
    p_ref, stat_ref = ref.rit(x, y)
    assert stat == pytest.approx(stat_ref, rel=1e-9)
    assert p == pytest.approx(p_ref, rel=1e-7, abs=1e-12)
    assert (p < 0.01) if dependent else (p > 0.05)


def test_rit_constant_input_shape_symmetry_and_seed(planted):
    x, y = planted["x"], planted["y_dep"]
    for a, b in [(np.full(30, 2.0), x[:30]), (x[:30], np.ones(30)), ([4.0], [5.0])]:
        result = rit_test(a, b)
        assert result == (1, 0) and all(type(v) is int for v in result)
    # an n x 2 sample is 2n values, row by row
    pair = np.column_stack([x[:200], y[:200]])
    assert rit_test(pair, planted["y_free"][:400]) == rit_test(pair.ravel(), planted["y_free"][:400])
    p_xy, s_xy = rit_test(x, y, seed=4)
    p_yx, s_yx = rit_test(y, x, seed=4)
    assert s_xy == pytest.approx(s_yx, rel=1e-9) and p_xy == pytest.approx(p_yx, rel=1e-6, abs=1e-12)
    assert rit_test(x, y, seed=4) == (p_xy, s_xy)
    assert rit_test(x, y, seed=5)[1] != s_xy


def test_rit_p_value_approximation_fallback_and_bounds(planted, monkeypatch):
    x, y = planted["x"][:300], planted["y_free"][:300]

    def refuse(weights, point):
        raise RuntimeError("no support points")

    monkeypatch.setattr(rcit_module, "lpb4", refuse)
    monkeypatch.setattr(ref, "lpb4", refuse)
    p, stat = rit_test(x, y)  # no exception, no message: hbe's value
    p_ref, stat_ref = ref.rit(x, y)
    assert (p, stat) == (pytest.approx(p_ref, rel=1e-7), pytest.approx(stat_ref, rel=1e-9))
    # the fallback's value is hbe's for the same weights and point
    seen = {}
    monkeypatch.setattr(rcit_module, "hbe", lambda w, q: seen.setdefault("args", (np.array(w), q)) and 0.25)
    assert rit_test(x, y)[0] == 0.75
    assert np.all(np.diff(seen["args"][0]) <= 0) and np.all(seen["args"][0] > 0) and seen["args"][1] == stat
    # a value above 1 is clipped, 0 or below is the integer 0, NaN stays NaN
    for cdf, want in [(-0.5, 1.0), (1.0, 0), (1.5, 0), (float("nan"), None)]:
        monkeypatch.setattr(rcit_module, "lpb4", lambda w, q, v=cdf: v)
        got = rit_test(x, y)[0]
        if want is None:
            assert math.isnan(got)
        else:
            assert got == want and type(got) is type(want)


# ------------------------------------------------------------------ RCIT

@pytest.mark.parametrize("which, dependent", [("y_cond", False), ("y_dep", True)])
def test_rcit_matches_numpy_steps_and_finds_planted_dependence(planted, which, dependent):
    x, y, z = planted["x"], planted[which], planted["z"]
    p, stat = rcit_test(x, y, z)
    p_ref, stat_ref = ref.rcit(x, y, z)
    # The pseudo-inverse of the nearly singular covariance of z's features magnifies rounding:
    # quib may stand as far from numpy's steps as those steps stand from themselves with the
    # covariances summed another way (a few times over).
    p_alt, stat_alt = ref.rcit(x, y, z, cov=ref.gram_cov)
    assert abs(stat - stat_ref) <= 10 * abs(stat_alt - stat_ref) + 1e-9 * stat_ref
    assert abs(p - p_ref) <= 10 * abs(p_alt - p_ref) + 1e-9
    assert (p < 0.01) if dependent else (p > 0.05)
    # without conditioning, x and y_cond are strongly dependent
    if not dependent:
        assert rcit_test(x, y)[0] < 0.01


def test_rcit_without_conditioning_runs_rit_with_every_setting(planted):
    x, y = planted["x"][:400], planted["y_dep"][:400]
    settings = {"num_f2": 3, "n_subsamples": 50, "seed": 2}
    want = rit_test(x, y, **settings)
    assert rcit_test(x, y, None, num_f=7, **settings) == want
    constant = np.column_stack([np.ones(400), np.full(400, -3.0)])
    assert rcit_test(x, y, constant, num_f=7, **settings) == want
    assert rcit_test(x, y, np.zeros((400, 0)), **settings) == want
    assert rcit_test(x, y, None, num_f=None, **settings) == want  # no z: num_f is not read
    with pytest.raises(ValueError, match="^num_f is required.$"):
        rcit_test(x, y, planted["z"][:400], num_f=None, **settings)
    assert rcit_test(x, y, None, num_f2=3, n_subsamples=100, seed=2) != want


def test_rcit_drops_constant_columns_and_answers_constant_samples(planted):
    x, y, z = planted["x"][:500], planted["y_cond"][:500], planted["z"][:500]
    with_constant = np.column_stack([z[:, 0], np.full(500, 9.0), z[:, 1:]])
    assert rcit_test(x, y, with_constant, num_f=20) == rcit_test(x, y, z, num_f=20)
    assert rcit_test(np.ones(500), y, z) == (1, 0)
    assert rcit_test(x, np.zeros(500), z) == (1, 0)
    # the bandwidths read the first n_subsamples rows only
    shuffled = np.r_[np.arange(100), 100 + np.random.default_rng(0).permutation(400)]
    a = rcit_test(x, y, z, num_f=20, n_subsamples=100)
    b = rcit_test(x[shuffled], y[shuffled], z[shuffled], num_f=20, n_subsamples=100)
    assert b[1] == pytest.approx(a[1], rel=1e-6)


@pytest.mark.parametrize("kwargs, message", [
    ({"num_f2": 0}, "num_f2 must be an integer from 1 to 100, not 0."),
    ({"num_f": 2.5}, "num_f must be an integer from 1 to 2000, not 2.5."),
    ({"num_f": 10**12}, "num_f must be an integer from 1 to 2000, not 1000000000000."),
    ({"seed": -1}, "seed must be an integer of at least 0, not -1."),
    ({"seed": "x"}, "seed must be an integer of at least 0, not 'x'."),
    ({"n_subsamples": 1}, "n_subsamples must be an integer of at least 2, not 1."),
    ({"n_subsamples": True}, "n_subsamples must be an integer of at least 2, not True."),
])
def test_rcit_refuses_bad_settings(planted, kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        rcit_test(planted["x"], planted["y_cond"], planted["z"], **kwargs)


@pytest.mark.parametrize("make, message", [
    (lambda p: (5, p["y_cond"], p["z"]), "x, y and z must have the same number of rows."),
    (lambda p: (p["x"], p["y_cond"][:10], None), "x, y and z must have the same number of rows."),
    (lambda p: (p["x"], p["y_cond"], p["z"][:10]), "x, y and z must have the same number of rows."),
    (lambda p: ([[1, 2], [3]], p["y_cond"], None), "x must be numbers, one value (or one row) per sample."),
    (lambda p: (None, p["y_cond"], None), "x must be numbers, one value (or one row) per sample."),
    (lambda p: (p["x"], "abc", None), "y must be numbers, one value (or one row) per sample."),
])
def test_rcit_refuses_samples_that_are_not_rows_alike(planted, make, message):
    x, y, z = make(planted)
    with pytest.raises(ValueError, match="^%s$" % re.escape(message)):
        rcit_test(x, y, z)


def test_rcit_refuses_a_one_dimensional_z_and_missing_values(planted):
    x, y, z = planted["x"], planted["y_cond"], planted["z"]
    with pytest.raises(ValueError, match="z must be two-dimensional"):
        rcit_test(x, y, z[:, 0])
    holed = z.copy()
    holed[3, 1] = np.nan
    endless = z.copy()
    endless[0, 0] = np.inf
    for args, name in [((np.r_[np.nan, x[1:]], y, z), "x"), ((x, y, holed), "z"), ((x, np.r_[y[:-1], np.nan], None), "y"),
                       ((x, y, endless), "z"), ((x, np.r_[np.inf, y[1:]], z), "y")]:
        with pytest.raises(ValueError, match="^%s must hold no missing values and no infinite ones" % name):
            rcit_test(*args)
    with pytest.raises(ValueError, match="x and y must hold at least one value each."):
        rit_test([], [])


# ------------------------------------------------------------------ chi-square

@pytest.fixture(scope="module")
def categories():
    rng = np.random.default_rng(3)
    n = 2000
    region = np.array(["north", "south", "east"], dtype=object)[rng.integers(0, 3, size=n)]
    plan = np.where(rng.uniform(size=n) < 0.5, "basic", "premium").astype(object)
    churn = (rng.uniform(size=n) < np.where(plan == "premium", 0.2, 0.4)).astype(float)
    churn[::97] = np.nan
    spend = np.where(plan == "premium", 60.0, 30.0) + rng.gamma(2, 10, size=n)
    return {"region": region, "plan": plan, "churn": churn, "spend": spend, "n": n,
            "z": np.column_stack([region, (rng.uniform(size=n) < 0.3).astype(int).astype(object)])}


@pytest.mark.parametrize("x, y, z", [
    ("plan", "churn", None), ("region", "churn", None), ("churn", "spend", None),
    ("plan", "churn", "z"), ("region", "churn", "z1"), ("churn", "spend", "z1"), ("plan", "spend", "z"),
    ("churn", "plan", None), ("region", "plan", "z1"),  # a text y is tested on its categories
])
def test_chi2_matches_chi2_contingency(categories, x, y, z):
    zz = {"z": categories["z"], "z1": categories["z"][:, :1], None: None}[z]
    got = chi2_test(categories[x], categories[y], zz)
    want = ref.chi2(categories[x], categories[y], zz)
    assert got[1] == pytest.approx(want[1], rel=1e-12)
    assert got[0] == pytest.approx(want[0], rel=1e-9, abs=1e-300)


def test_chi2_binning_and_planted_dependence(categories):
    plan, spend = categories["plan"], categories["spend"]
    assert chi2_test(plan, spend)[0] < 1e-10  # spend tested on its deciles
    nine = np.arange(2000) % 9
    manual = ref.scipy.stats.chi2_contingency(pd.crosstab(plan, nine).values)
    assert chi2_test(plan, nine) == (pytest.approx(manual[1]), pytest.approx(manual[0]))
    rng = np.random.default_rng(1)
    independent = rng.integers(0, 4, size=2000)
    assert chi2_test(plan, independent, categories["z"])[0] > 0.01


def test_chi2_degenerate_and_bad_shapes(categories):
    assert chi2_test([0, 0, 1, 1], [0, 1, 0, 1], np.array([[0], [0], [1], [1]])) == (1.0, 0.0)
    plan, churn = categories["plan"], categories["churn"]
    assert chi2_test(plan, churn, np.zeros((categories["n"], 0))) == chi2_test(plan, churn)
    assert chi2_test(plan, np.ones(categories["n"]))[1] == 0.0
    with pytest.raises(ValueError, match="z must be two-dimensional"):
        chi2_test(plan, churn, np.zeros(categories["n"]))
    for x, y, z, name in ((np.r_[np.inf, churn[1:]], plan, None, "x"), (plan, np.r_[churn[:-1], -np.inf], None, "y"),
                          (plan, churn, np.c_[np.r_[np.inf, np.zeros(categories["n"] - 1)]], "z")):
        with pytest.raises(ValueError, match="^%s holds infinite values" % name):
            chi2_test(x, y, z)
    with pytest.raises(ValueError, match="x, y and z must have the same number of rows."):
        chi2_test(plan, churn, categories["z"][:10])


def test_entry_point_dispatches(planted, categories):
    x, y, z = planted["x"][:300], planted["y_cond"][:300], planted["z"][:300]
    assert conditional_independence_test(x, y, z, method="rcit", num_f=10, seed=1) == \
        rcit_test(x, y, z, num_f=10, seed=1)
    assert conditional_independence_test(categories["plan"], categories["churn"], method="chi2") == \
        chi2_test(categories["plan"], categories["churn"])
    with pytest.raises(ValueError, match='method must be one of "rcit" and "chi2".'):
        conditional_independence_test(x, y, method="kci")
