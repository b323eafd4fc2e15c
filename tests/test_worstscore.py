"""The worst-fraction kernel gives the scorer's numbers for every prefix of the worst-first ranking."""
import numpy as np
import pytest

from quib._native import worst_scores
from tests.reference.worstscore import scorer_formulation

RATIOS = np.array([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.0, 0.05, 1.5])


def regression(rng, n):
    y = rng.normal(size=n)
    return y, y + rng.normal(size=n)


def labels(rng, n):
    # Predicted labels: residuals are 0 or 1, so nearly every row ties with many others.
    return rng.integers(0, 2, n).astype(float), rng.integers(0, 2, n).astype(float)


def probabilities(rng, n):
    # Probabilities on a coarse grid: tied scores and tied residuals.
    return rng.integers(0, 2, n).astype(float), np.round(rng.uniform(size=n), 1)


def crowded(rng, n):
    # A zero residual stretches the kernel's histogram so that the other rows share one or two
    # cells: distinct residuals and ties, ranked among themselves.
    y = 1.0 + np.round(rng.uniform(0, 0.01, n), 4)
    y[0] = 0.0
    return y, np.zeros(n)


@pytest.mark.parametrize("metric,make", [
    ("MSE", regression), ("MAE", regression), ("R2", regression), ("MSE", crowded), ("MAE", crowded),
    ("ACC", labels), ("F1", labels), ("AUC", probabilities), ("LogLoss", probabilities), ("Brier", probabilities),
])
@pytest.mark.parametrize("n", [1, 2, 10, 90, 3000])
# weights of 1e-322 and less are a few units of the smallest float, read in their own units to 0 or
# a few digits; those of 1e306 pass the largest float in the sums of the larger prefixes
@pytest.mark.parametrize("weighted", [None, 1.0, 1e-322, 1e306])
def test_equals_scorer(metric, make, n, weighted):
    rng = np.random.default_rng(n)
    y, pred = make(rng, n)
    w = rng.uniform(0, 3, n) * weighted if weighted else None
    if weighted:
        w[rng.integers(0, n, max(1, n // 10))] = 0.0
    np.testing.assert_allclose(worst_scores(metric, y, pred, RATIOS, w),
                               scorer_formulation(metric, y, pred, RATIOS, w), rtol=1e-11, atol=1e-13)


@pytest.mark.parametrize("metric", ["MSE", "R2"])
def test_rows_outside_the_sampled_range(metric):
    # The kernel reads the residuals' range from a sample of every fourth row here; the other
    # rows spread far outside it and crowd into the edge cells of its histogram.
    rng = np.random.default_rng(7)
    n = 20000
    pred = np.zeros(n)
    y = rng.uniform(0, 10, n)
    y[::4] = 1.0 + rng.uniform(0, 1e-3, n // 4)
    w = rng.uniform(0, 2, n)
    for weights in (None, w):
        np.testing.assert_allclose(worst_scores(metric, y, pred, RATIOS, weights),
                                   scorer_formulation(metric, y, pred, RATIOS, weights), rtol=1e-11)


def test_truncated_sizes_and_empty_input():
    # 90 rows at 0.7 is 62 rows (90 * 0.7 is just below 63); 10 rows at 0.3 is 3 rows.
    y = np.arange(90, dtype=float)
    got = worst_scores("MAE", y, np.zeros(90), [0.7])
    assert got[0] == pytest.approx(np.mean(np.arange(28, 90)))
    assert worst_scores("MAE", np.arange(10.0), np.zeros(10), [0.3])[0] == pytest.approx(8.0)
    assert np.isnan(worst_scores("MSE", [], [], [0.5, 1.0])).all()


def test_nan_residuals_rank_first():
    y = np.array([1.0, 2.0, 3.0, 4.0])
    pred = np.array([0.0, np.nan, 0.0, 0.0])
    got = worst_scores("MSE", y, pred, RATIOS)
    np.testing.assert_allclose(got, scorer_formulation("MSE", y, pred, RATIOS))
    assert np.isnan(got[:10]).all()


@pytest.mark.parametrize("y, pred, first", [
    # the three worst rows share one target: no spread, so R2 is 1 for a perfect fit and 0 otherwise
    ([7.0, 2.0, 2.0, 2.0], [7.0, 2.0, 2.0, 2.0], 1.0),
    ([7.0, 2.0, 2.0, 2.0], [7.0, 2.0, 0.0, 0.0], 0.0),
    # targets whose mean is inexact in floats: their spread about the rounded mean is not 0
    ([7.0, 0.1, 0.1, 0.1], [7.0, 0.1, 0.2, 0.3], 0.0),
    ([7.0, 19.99, 19.99, 19.99], [7.0, 19.99, 19.98, 20.0], 0.0),
])
@pytest.mark.parametrize("weighted", [False, True])
def test_constant_targets_follow_the_scorer(y, pred, first, weighted):
    y, pred = np.array(y), np.array(pred)
    w = np.array([1.0, 0.3, 1.7, 2.9]) if weighted else None
    got = worst_scores("R2", y, pred, [0.75, 1.0], w)
    np.testing.assert_allclose(got, scorer_formulation("R2", y, pred, [0.75, 1.0], w), rtol=1e-12)
    assert got[0] == first


def test_zero_weight_total_is_nan():
    got = worst_scores("MSE", np.arange(4.0), np.zeros(4), [0.5, 1.0], sample_weight=[0.0, 0.0, 0.0, 0.0])
    assert np.isnan(got).all()


def test_auc_outside_the_kernel_returns_none():
    y = np.array([0.0, 1.0, 2.0])
    assert worst_scores("AUC", y, np.array([0.1, 0.5, 0.9]), [1.0]) is None
    assert worst_scores("AUC", np.array([0.0, 1.0]), np.array([0.1, np.inf]), [1.0]) is None
    assert worst_scores("AUC", np.array([0.0, 1.0]), np.array([0.1, 0.2]), [1.0], [1.0, -1.0]) is None


@pytest.mark.parametrize("args,error,text", [
    (("RMSE", [1.0], [1.0], [1.0]), ValueError, "metric RMSE"),
    (("MSE", [1.0, 2.0], [1.0], [1.0]), ValueError, "differ in length: 2 and 1"),
    (("MSE", [1.0], [1.0], [-0.1]), ValueError, "non-negative"),
    (("MSE", [1.0], [1.0], [np.nan]), ValueError, "non-negative"),
    (("MSE", [1.0], [1.0], [[1.0]]), ValueError, "one-dimensional"),
    (("MSE", ["a"], [1.0], [1.0]), TypeError, "y must be an array of numbers"),
])
def test_bad_input_is_refused(args, error, text):
    with pytest.raises(error, match=text):
        worst_scores(*args)


def test_weight_length_is_checked():
    with pytest.raises(ValueError, match="one weight per row"):
        worst_scores("MSE", [1.0, 2.0], [0.0, 0.0], [1.0], [1.0])


@pytest.mark.parametrize("args, message", [
    ((["a", "b"], [0.0, 1.0], [0.5]), "y must be an array of numbers."),
    (([0.0, 1.0], [0.0, 1.0], ["half"]), "ratios must be an array of numbers."),
    (([0.0, 1.0], [0.0, 1.0], [0.5], ["w", "w"]), "sample_weight must be an array of numbers."),
])
def test_input_that_does_not_convert_is_named(args, message):
    with pytest.raises(TypeError, match="^%s$" % message):
        worst_scores("MSE", *args)


@pytest.mark.parametrize("metric, scale, finite", [
    ("R2", 1e-300, True), ("R2", 1e-160, True), ("R2", 1e160, True), ("R2", 1e300, True),
    ("MSE", 1e153, True),    # sums of squares beyond the floats, their means not
    ("MSE", 1e300, False),   # means beyond the floats: infinite
    ("MAE", 1e306, True),    # sums beyond the floats
])
@pytest.mark.parametrize("weighted", [False, True])
def test_extreme_scales_equal_the_scorer(metric, scale, finite, weighted):
    """Squares near 1e-600 underflowed to 0 and R2 scored a perfect 1; near 1e300 MSE and R2 were
    infinite or NaN. Each prefix is read as the scorer reads its rows."""
    rng = np.random.default_rng(4)
    base, pred = regression(rng, 3000)
    y, pred = (base + 4) * scale, (pred + 4) * scale
    w = rng.uniform(0, 3, y.size) if weighted else None
    got = worst_scores(metric, y, pred, RATIOS, w)
    np.testing.assert_allclose(got, scorer_formulation(metric, y, pred, RATIOS, w), rtol=1e-11)
    assert np.isfinite(got[:10]).all() == finite
    if metric == "R2":
        assert np.all(got[:10] < 0.9)


@pytest.mark.parametrize("big", [1e200, 1e-300])
def test_prefixes_of_different_units_are_each_the_scorer(big):
    """A row of another magnitude predicted exactly comes last: the prefixes before it are read
    as they are, those that hold it in its units (where the others' squares vanish, for the
    scorer as here)."""
    rng = np.random.default_rng(2)
    y, pred = regression(rng, 500)
    if big < 1:
        y, pred = y * 1e-300, pred * 1e-300
        big = 1.0
    y[17] = pred[17] = big
    got = worst_scores("R2", y, pred, RATIOS)
    np.testing.assert_allclose(got, scorer_formulation("R2", y, pred, RATIOS), rtol=1e-11)
    assert got[9] > 0.99 and got[0] < 0.5
