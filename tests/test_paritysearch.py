"""The fairness searches' kernels (threshold sweep, coarsening) against their numpy/pandas formulations."""
import numpy as np
import pytest

from quib import _native
from tests.reference import paritysearch as ref

METRICS = ["adverse_impact_ratio", "precision_ratio", "recall_ratio"]


def _pairs(rng, n, weighted):
    groups = rng.integers(0, 3, size=n)
    if weighted:
        return [(rng.uniform(0, 2, n) * (groups == 0), rng.uniform(0, 2, n) * (groups == 1))]
    return [((groups == 0).astype(float), (groups == 1).astype(float)),
            ((groups == 0).astype(float), (groups == 2).astype(float))]


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("favorable_class", [1, 0, 5])
@pytest.mark.parametrize("weighted", [False, True])
def test_sweep_is_the_ratio_at_every_threshold(metric, favorable_class, weighted):
    rng = np.random.default_rng(7)
    n = 3000
    # ties and missing scores, thresholds in no order, some at a tie, one missing, one past the ends
    scores = np.round(rng.uniform(size=n), 2)
    scores[rng.choice(n, 40, replace=False)] = np.nan
    label = (rng.uniform(size=n) < 0.4).astype(int)
    thresholds = np.array([0.5, 0.1, 0.37, 0.99, np.nan, 1.5, -1.0, 0.5])
    pairs = _pairs(rng, n, weighted)
    got = _native.parity_sweep(scores, label == 1, thresholds, pairs, metric, favorable_class)
    want = ref.sweep(scores, label, thresholds, pairs, metric, favorable_class)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)


@pytest.mark.parametrize("metric", METRICS)
def test_sweep_of_a_group_without_positives_and_of_a_group_without_rows(metric):
    # A protected group that is there without an actual positive, and at 0.8 without a decision
    # either, has ratios of 0 against the reference group's; one that holds no row has none.
    rng = np.random.default_rng(3)
    n = 400
    scores, groups = rng.uniform(size=n), rng.integers(0, 3, size=n)
    scores[groups == 1] *= 0.5
    label = (rng.uniform(size=n) < 0.5) & (groups != 1)
    pairs = [((groups == 0) * 1.0, (groups == 1) * 1.0), ((groups == 0) * 1.0, np.zeros(n))]
    thresholds = np.array([0.2, 0.5, 0.8])
    got = _native.parity_sweep(scores, label, thresholds, pairs, metric, 1)
    np.testing.assert_allclose(got, ref.sweep(scores, label.astype(int), thresholds, pairs, metric), rtol=1e-12)
    assert np.isnan(got[:, 1]).all() and (metric == "adverse_impact_ratio" or (got[:, 0] == 0).all())


@pytest.mark.parametrize("n", [0, 1])
def test_sweep_of_no_row_or_one_row(n):
    scores = np.full(n, 0.6)
    pairs = [(np.ones(n), np.ones(n))]
    got = _native.parity_sweep(scores, np.ones(n, bool), np.array([0.5, 0.7]), pairs, "adverse_impact_ratio", 1)
    np.testing.assert_array_equal(got, ref.sweep(scores, np.ones(n), [0.5, 0.7], pairs, "adverse_impact_ratio"))


def test_sweep_refuses_what_it_cannot_read():
    s = np.zeros(3)
    pair = [(np.zeros(3), np.zeros(3))]
    with pytest.raises(ValueError, match="scores and positive differ in length"):
        _native.parity_sweep(s, np.zeros(2, bool), [0.5], pair, "recall_ratio", 1)
    with pytest.raises(ValueError, match="scores and protected values differ in length"):
        _native.parity_sweep(s, np.zeros(3, bool), [0.5], [(np.zeros(3), np.zeros(4))], "recall_ratio", 1)
    with pytest.raises(ValueError, match="not standardized_mean_difference"):
        _native.parity_sweep(s, np.zeros(3, bool), [0.5], pair, "standardized_mean_difference", 1)
    with pytest.raises(TypeError, match="scores must be an array of numbers"):
        _native.parity_sweep(None, np.zeros(3, bool), [0.5], pair, "recall_ratio", 1)


def test_decisions_are_score_at_least_threshold():
    s = np.array([0.2, 0.5, np.nan, 0.7])
    np.testing.assert_array_equal(_native.parity_decide(s, 0.5), (s >= 0.5).astype(float))


@pytest.mark.parametrize("ngroups", [1, 3, 7])
def test_coarsening_gives_numpys_group_means_bit_for_bit(ngroups):
    rng = np.random.default_rng(3)
    x = rng.normal(scale=1e3, size=(5000, 4))
    x[rng.choice(5000, 3), 2] = np.nan  # a group holding NaN takes NaN
    groups = rng.integers(-1, ngroups, size=5000)
    got = x.copy()
    _native.parity_coarsen(got, 2, groups, ngroups)
    want = ref.coarsen(x.copy(), 2, groups)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(got[:, [0, 1, 3]], x[:, [0, 1, 3]])


def test_coarsening_refuses_what_it_cannot_write_or_read():
    x = np.zeros((4, 2))
    with pytest.raises(ValueError, match="not below ngroups"):
        _native.parity_coarsen(x, 0, np.array([0, 1, 2, 0]), 2)
    with pytest.raises(IndexError, match="Column 2 is outside"):
        _native.parity_coarsen(x, 2, np.zeros(4, np.int64), 1)
    with pytest.raises(ValueError, match="differ in length"):
        _native.parity_coarsen(x, 0, np.zeros(3, np.int64), 1)
    with pytest.raises(TypeError, match="must be an array of integers"):
        _native.parity_coarsen(x, 0, np.zeros(4), 1)
    frozen = np.zeros((4, 2))
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        _native.parity_coarsen(frozen, 0, np.zeros(4, np.int64), 1)
    with pytest.raises(TypeError, match="float64"):
        _native.parity_coarsen(np.zeros((4, 2), np.float32), 0, np.zeros(4, np.int64), 1)
