"""The segment kernels: means of per-row values over groups of positions, and the uniform bin
edges (the one formulation that the bucketing and the segmentation share), against numpy."""
import numpy as np
import pytest

from quib import _native as nat
from quib.bucketing import Bucketing
from quib.exceptions import QuibError
from tests.reference.segments import uniform_edges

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


def bucketing(bins, feature="a"):
    return Bucketing(feature=feature, method="uniform", n_bins=bins, feature_names=["a"], feature_types=["numerical"])


def random_spans(count):
    spans = []
    for _ in range(count):
        lo, hi = np.sort(RNG.normal(size=2) * 10.0 ** RNG.integers(-8, 9))
        spans.append((float(lo), float(hi), int(RNG.integers(1, 150))))
    return spans


@pytest.mark.parametrize("lo, hi, bins", [
    (0.0, 10.0, 10), (-5.0, 5.0, 10), (-0.0, 3.0, 4), (-3.0, -0.0, 4), (0.1, 0.7, 1), (1e15, 1e15 + 3, 3),
    (0.0, 1e-320, 3), (-1e300, 1e300, 7), (2.5, 2.5 + 2 ** -40, 33),
    (1.0, np.nextafter(1.0, 2.0), 10),       # a span narrower than the bins: repeated edges merged
    (1e16, 1e16 + 4, 7),                     # the same at a magnitude where the step rounds
    (0.0, 5e-324, 10),                       # a step that underflows to zero
    (-1.0, 1.0, 2 ** 16),                    # many bins
    *random_spans(400),
])
def test_uniform_edges_are_numpys_bit_for_bit(lo, hi, bins):
    want = uniform_edges(np.array([lo, hi]), bins)
    assert nat.segment_uniform_edges(lo, hi, bins).tobytes() == want.tobytes()
    assert nat.segment_uniform_edges(lo, hi, bins, merge=False).tobytes() == np.linspace(lo, hi, bins + 1).tobytes()
    assert bucketing(bins).edges(np.array([hi, lo])).tobytes() == want.tobytes()
    assert bucketing(bins).edges(np.array([lo, hi]), finite_range=(lo, hi)).tobytes() == want.tobytes()
    if want.size == bins + 1:  # np.histogram_bin_edges refuses spans too narrow for their bins
        assert want.tobytes() == np.histogram_bin_edges([lo, hi], bins).tobytes()


@pytest.mark.parametrize("column, bins, want", [
    ([3.5] * 4, 5, [3.5, 3.5]),                                        # constant column: one bin [v, v]
    ([2.0], 3, [2.0, 2.0]),                                            # one row
    ([-0.0, -0.0], 2, [-0.0, -0.0]),
    ([np.nan, 1.0, np.inf, 3.0, -np.inf, 2.0], 2, [1.0, 2.0, 3.0]),    # NaN and infinities left out
    ([np.nan, 7.0, np.inf], 4, [7.0, 7.0]),
    ([4, 0, 2, 6], 3, [0.0, 2.0, 4.0, 6.0]),
])
def test_uniform_edges_of_columns(column, bins, want):
    values = np.asarray(column, dtype=float)
    got = bucketing(bins).edges(values)
    assert got.tobytes() == np.asarray(want).tobytes() == uniform_edges(values, bins).tobytes()


@pytest.mark.parametrize("call, error, message", [
    (lambda: bucketing(3).edges(np.array([np.nan, np.inf])), QuibError, "Feature 'a' has no finite value to bucket."),
    (lambda: bucketing(0).edges(np.arange(3.0)), QuibError, "n_bins must be a positive integer, not 0."),
    (lambda: bucketing(True).edges(np.arange(3.0)), QuibError, "n_bins must be a positive integer, not True."),
    (lambda: bucketing(3).edges(np.array([-1e308, 1e308])), ValueError, "range too wide for equal-width bins"),
    (lambda: nat.segment_uniform_edges(0.0, 1.0, 0), ValueError, "positive integer"),
    (lambda: nat.segment_uniform_edges(0.0, 1.0, 2 ** 62), ValueError, "Too many bins"),
    (lambda: nat.segment_uniform_edges(2.0, 1.0, 3), ValueError, "the lower one first"),
    (lambda: nat.segment_uniform_edges(np.nan, 1.0, 3), ValueError, "finite bounds"),
    (lambda: nat.segment_uniform_edges(0.0, np.inf, 3), ValueError, "finite bounds"),
])
def test_uniform_edges_refuse_what_gives_no_bins(call, error, message):
    with pytest.raises(error, match=message):
        call()
