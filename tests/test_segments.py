"""The segment kernels: means of per-row values over groups of positions, and uniform bucketing
edges, against numpy and the bucketing."""
import numpy as np
import pytest

from quib import _native as nat
from quib.diagnoser.utils import Bucketing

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


def bucketing_edges(lo, hi, bins):
    bucketing = Bucketing(feature="a", method="uniform", n_bins=bins, feature_names=["a"], feature_types=["numerical"])
    return bucketing.edges(np.array([lo, hi]), finite_range=(lo, hi))


def test_uniform_edges_equal_the_bucketing_bit_for_bit():
    spans = [(0.0, 10.0, 10), (-5.0, 5.0, 10), (-0.0, 3.0, 4), (-3.0, -0.0, 4), (0.1, 0.7, 1), (1e15, 1e15 + 3, 3),
             (0.0, 1e-320, 3), (-1e300, 1e300, 7), (2.5, 2.5 + 2 ** -40, 33)]
    for _ in range(500):
        lo, hi = np.sort(RNG.normal(size=2) * 10.0 ** RNG.integers(-8, 9))
        spans.append((float(lo), float(hi), int(RNG.integers(1, 150))))
    for lo, hi, bins in spans:
        got = nat.segment_uniform_edges(lo, hi, bins)
        assert got is not None and got.tobytes() == bucketing_edges(lo, hi, bins).tobytes(), (lo, hi, bins)


@pytest.mark.parametrize("lo, hi, bins", [
    (1.0, 1.0, 5),                           # one value: the bucketing's [lo, hi]
    (1.0, np.nextafter(1.0, 2.0), 10),       # repeated edges, merged by the bucketing
    (0.0, 5e-324, 10),                       # a step that underflows
    (-1e308, 1e308, 7),                      # a span that overflows
    (0.0, np.inf, 3), (np.nan, 1.0, 3), (2.0, 1.0, 3),
    (0.0, 1.0, 0), (0.0, 1.0, -2), (0.0, 1.0, True), (0.0, 1.0, 2.0), (0.0, 1.0, np.int64(3)), (0.0, 1.0, 2 ** 70),
])
def test_uniform_edges_leave_the_rest_to_the_bucketing(lo, hi, bins):
    assert nat.segment_uniform_edges(lo, hi, bins) is None
