"""The segment kernel: means of per-row values over groups of positions, against numpy."""
import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(21)


def numpy_means(values, groups):
    return np.array([np.mean(values[g]) if len(g) else np.nan for g in groups])


@pytest.mark.parametrize("n", [1, 7, 1000, 300_000])
def test_group_means_equal_numpy_bit_for_bit(n):
    values = RNG.normal(size=n) * 10.0 ** RNG.integers(-3, 6, size=n)
    values[RNG.integers(0, n, size=max(1, n // 500))] = np.nan if n > 1 else values[0]
    order = np.argsort(RNG.integers(0, 12, size=n), kind="stable")
    cuts = np.sort(RNG.integers(0, n + 1, size=11))
    groups = np.split(order, cuts)  # ascending runs, some empty, the first and last maybe whole
    groups += [np.arange(n), np.zeros(0, dtype=np.int64), RNG.integers(0, n, size=min(n, 50)),
               np.arange(n)[::-3].copy(), np.arange(n, dtype=np.int32)]
    got = nat.segment_means(values, groups)
    assert got.tobytes() == numpy_means(values, groups).tobytes()


def test_group_means_of_slices_and_no_groups():
    values = np.arange(10.0)
    order = np.arange(10)
    assert nat.segment_means(values, [order[2:5], order[::4]]).tolist() == [3.0, 4.0]
    assert nat.segment_means(values, []).shape == (0,)
    assert np.isnan(nat.segment_means(np.zeros(0), [np.zeros(0, dtype=np.int64)])[0])


@pytest.mark.parametrize("values, groups, error", [
    (np.arange(5.0), [np.array([0, 5])], IndexError),
    (np.arange(5.0), [np.array([1]), np.array([-1])], IndexError),
    (np.zeros(0), [np.array([0])], IndexError),
    (np.arange(5.0), [np.array([0.0, 1.0])], TypeError),
    (np.arange(5.0), [np.array([[0, 1]])], ValueError),
    (np.array(["a", "b"]), [np.array([0])], TypeError),
    (np.arange(6.0).reshape(2, 3), [np.array([0])], ValueError),
    (np.arange(5.0), [None], TypeError),
])
def test_group_means_refuse_what_they_cannot_read(values, groups, error):
    with pytest.raises(error):
        nat.segment_means(values, groups)
