"""Per-row scores of the package's own metrics, computed natively, against the metric functions."""
import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(13)


def test_own_row_scores_equal_the_metric_functions():
    from quib import metrics

    y = np.concatenate([RNG.normal(size=997) * 1e3, [np.nan, 1.0, -0.0]])
    s = np.concatenate([RNG.normal(size=997) * 1e3, [1.0, np.nan, 0.0]])
    labels, guesses = RNG.integers(0, 2, size=1000), RNG.integers(0, 2, size=1000).astype(bool)
    for func, a, b in ((metrics.squared_error_rows, y, s), (metrics.absolute_error_rows, y, s),
                       (metrics.brier_rows, y, s), (metrics.accuracy_rows, labels, guesses)):
        got, want = nat.own_row_scores(func, a, b), func(a, b)
        assert got.tobytes() == want.tobytes()
    with pytest.raises(ValueError):
        nat.own_row_scores(metrics.log_loss_rows, y, s)  # not scored natively: numpy's log is its own


@pytest.mark.parametrize("y, p", [
    # many rows, in chunks on threads; probabilities tiny, near one, at and beyond the clip
    (RNG.integers(0, 2, size=1_000_003).astype(float),
     np.concatenate([RNG.uniform(size=999_990), [0.0, 1.0, 1e-300, 1 - 1e-17, -0.5, 1.5, np.nan, np.inf, -np.inf,
                                                  0.5, 1e-16, 1 - 1e-15, 1e-15]])),
    # labels other than 0 and 1, integer and boolean arrays
    (np.array([0.25, np.nan, 2.0, 1.0]), np.array([0.3, 0.3, 0.9, 0.0])),
    (np.array([0, 1, 1]), np.array([True, False, True])),
    (np.array([]), np.array([])),
])
def test_log_loss_rows_are_numpys_bit_for_bit(y, p):
    """numpy's own logarithm: the C library's differs in the last bit of a few values in a thousand."""
    from quib import metrics

    got = nat.log_loss_rows(np.log, y, p)
    assert got.tobytes() == metrics.log_loss_rows(y, p).tobytes()


def test_log_loss_rows_need_numpys_log_and_numeric_rows():
    y, p = np.array([0.0, 1.0]), np.array([0.2, 0.7])
    for log, a, b in ((lambda v: np.log(v), y, p), (np.log, y, p[:1]), (np.log, y.astype(str), p)):
        with pytest.raises(ValueError):
            nat.log_loss_rows(log, a, b)


@pytest.mark.parametrize("y, s, rows", [
    # prices of a wide range, many rows on threads, a shuffled split with positions from the end
    (RNG.lognormal(8, 2, size=300_001), RNG.lognormal(8, 2, size=300_001),
     np.concatenate([RNG.permutation(300_000)[:240_000], [-1, -300_001]])),
    # errors whose sum only numpy's order of additions within a block gives as it does
    (np.r_[1.0, [2.0 ** -53] * 3, [0.0] * 5], np.zeros(9), None),
    # integer targets, tied values, every row
    (RNG.integers(0, 5, size=1000), RNG.integers(0, 5, size=1000).astype(float), None),
    # a constant target, a perfect and an imperfect fit; a missing prediction; one row; no row
    (np.full(50, 3.5), np.full(50, 3.5), None),
    (np.full(50, 3.5), np.linspace(3, 4, 50), np.arange(10)),
    (np.linspace(-1, 1, 20), np.r_[np.linspace(-1, 1, 19), np.nan], None),
    (np.array([2.0, 7.0]), np.array([1.0, 1.0]), np.array([1])),
    (np.array([2.0, 7.0]), np.array([1.0, 1.0]), np.array([], dtype=np.int64)),
])
def test_regression_scores_are_the_metrics_bit_for_bit(y, s, rows):
    """MSE, MAE and R2 of the rows read in place: the package's own functions and scikit-learn's on
    the gathered rows, to the last bit."""
    from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

    from quib import metrics

    got = nat.regression_scores(y, s, rows)
    yr, sr = (y, s) if rows is None else (y[rows], s[rows])
    want = [metrics.mse(yr, sr), metrics.mae(yr, sr), metrics.r2(yr, sr)]
    np.testing.assert_array_equal(got, want)  # NaN where the metric is undefined, in the same places
    if yr.size >= 2 and not np.isnan(sr).any() and np.ptp(yr) > 0:
        assert list(got) == [mean_squared_error(yr, sr), mean_absolute_error(yr, sr), r2_score(yr, sr)]


def test_regression_scores_refuse_positions_outside_and_rows_that_are_no_numbers():
    y = np.arange(5.0)
    with pytest.raises(IndexError):
        nat.regression_scores(y, y, np.array([0, 5]))
    with pytest.raises(IndexError):
        nat.regression_scores(y, y, np.array([-6]))
    for a, b in ((y, y[:4]), (y.astype(str), y), (y.reshape(5, 1), y)):
        with pytest.raises(ValueError):
            nat.regression_scores(a, b)


def _scaled(scale, n=400, seed=8):
    """Prices in units of `scale`, predicted with errors of a third of their spread."""
    rng = np.random.default_rng(seed)
    base = rng.lognormal(0, 1, n)
    return base * scale, (base + rng.normal(0, 0.3, n)) * scale


@pytest.mark.parametrize("scale", [1e-300, 1e-160, 1e160, 1e300])
@pytest.mark.parametrize("positions", [False, True])
def test_regression_scores_on_extreme_scales_are_the_metrics_and_the_definitions(scale, positions):
    """Squares near 1e-600 underflowed to 0, where the branch of a constant target scored a perfect
    1; near 1e300 they overflowed to NaN. R2 reads the values in units of their largest magnitude,
    as the package's r2 does: its number to the last bit, the definition's, and 0 for a prediction
    by the mean."""
    from tests.test_companion import by_definition

    from quib import metrics

    y, s = _scaled(scale)
    rows = np.random.default_rng(1).permutation(y.size)[:300] if positions else None
    yr, sr = (y, s) if rows is None else (y[rows], s[rows])
    got = nat.regression_scores(y, s, rows)
    np.testing.assert_array_equal(got, [metrics.mse(yr, sr), metrics.mae(yr, sr), metrics.r2(yr, sr)])
    assert 0.5 < got[2] == pytest.approx(by_definition(yr, sr), rel=1e-12)
    by_mean = np.full(y.size, np.mean(yr))
    assert nat.regression_scores(y, by_mean, rows)[2] == pytest.approx(0, abs=1e-12)


@pytest.mark.parametrize("y, s", [
    ([1.5e154] + [0.0] * 999, [0.0] * 1000),                   # a square beyond the floats, their mean not
    ([1.7e308, 0.0, 1.0], [-1.7e308, 0.0, 1.0]),               # a difference beyond the floats
    ([1e308, 1e308, 0.0], [-1e307, -1e307, 0.0]),              # a sum beyond the floats
    ([1e308, 1e308, 0.0], [-1e308, -1e308, 0.0]),              # a mean beyond them: infinite
    ([3e-300, 1e-300, np.nan], [3.1e-300, 1.2e-300, 1.7e-300]),  # a missing target: as they are
    ([2e-300] * 5, [2e-300, 3e-300, 1e-290, 2e-300, np.nan]),  # a missing score: the targets' unit
    ([7.7e250] * 7, [7.7e250] * 6 + [np.nan]),                 # so a constant target keeps no spread: 0
    ([1e150, -3e149, 2e149], [9e149, -2e149, 1e149]),            # largest at the edge: as they are
    ([np.nextafter(1e150, 2e150), -3e149, 2e149], [9e149, -2e149, 1e149]),  # just beyond: in units
    ([1e-150, -3e-151, 2e-151], [9e-151, -2e-151, 1e-151]),
    ([np.nextafter(1e-150, 0), -3e-151, 2e-151], [9e-151, -2e-151, 1e-151]),
    ([-1.0, -0.6, -0.2, 0.2, 0.6, 1.0], [2e151, -1e151, 0.5, 1.0, 3e150, 0.0]),  # scores far beyond the targets
    ([0.0, 0.0, 0.0], [0.0, 0.0, 0.0]),
    ([1.0, 2.0, np.inf], [1.0, 2.0, 3.0]),                     # an infinite score: as they are
    ([1.0, 2.0, 4.0], [1.0, 2.0, -np.inf]),
])
def test_regression_scores_beyond_the_floats_are_the_metrics_to_the_last_bit(y, s):
    """MSE and MAE of finite values whose squares, differences or sums pass the largest float are
    their mean taken in other units; R2's unit is chosen as the metric chooses it, NaN included."""
    import warnings

    from quib import metrics

    y, s = np.array(y), np.array(s)
    for rows in (None, np.arange(y.size)[::-1]):
        yr, sr = (y, s) if rows is None else (y[rows], s[rows])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # numpy's own words on infinite or missing values
            want = [metrics.mse(yr, sr), metrics.mae(yr, sr), np.nan if np.isinf(yr).any() else metrics.r2(yr, sr)]
        np.testing.assert_array_equal(nat.regression_scores(y, s, rows), want)
