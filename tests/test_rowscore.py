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
