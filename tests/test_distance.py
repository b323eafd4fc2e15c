"""Distance kernels against straightforward numpy / scipy formulations of the same quantities."""
import itertools
import re

import numpy as np
import pytest
import scipy.optimize
import scipy.stats

from quib import _native
from quib.distances import calculate_distance, energy_dist
from quib.exceptions import QuibError
from tests.reference.distance import cdist_energy, numpy_bucket_distance, pandas_category_distance, scipy_distance

RTOL = 1e-9


def _samples():
    rng = np.random.default_rng(7)
    normal = rng.normal(size=3000)
    with_nan = rng.normal(size=500)
    with_nan[::9] = np.nan
    shifted = rng.normal(0.3, 1.5, size=800)
    shifted[::13] = np.nan
    ints = rng.integers(0, 6, size=2000).astype(float)
    return {
        "random": (normal, rng.normal(0.2, 1.3, size=1700)),
        "ties": (ints, rng.integers(-1, 8, size=900).astype(float)),
        "same": (normal, normal.copy()),
        "nan": (with_nan, shifted),
        "weak outside reference range": (rng.uniform(0, 1, 400), np.r_[rng.uniform(-3, -1, 50), rng.uniform(2, 3, 90)]),
        "one row each": (np.array([1.5]), np.array([-0.5])),
        "one row reference": (np.array([2.0]), rng.normal(size=50)),
        "constant weak": (normal[:300], np.full(200, 0.25)),
        "constant both": (np.full(30, 4.0), np.full(20, 4.0)),
        "large (threaded kernels)": (rng.standard_t(3, size=300_000), rng.standard_t(4, size=250_000) + 0.05),
        "large with ties": (np.round(rng.normal(size=200_000), 1), np.round(rng.normal(0.1, 1, size=150_000), 2)),
    }


SAMPLES = _samples()


@pytest.mark.parametrize("name", list(SAMPLES))
@pytest.mark.parametrize("method", ["KS", "WD1"])
def test_ecdf_distances_match_scipy(name, method):
    reference, weak = SAMPLES[name]
    got = calculate_distance(reference, weak, method=method)
    np.testing.assert_allclose(got, scipy_distance(reference, weak, method), rtol=RTOL, atol=0)


@pytest.mark.parametrize("name", list(SAMPLES))
@pytest.mark.parametrize("buckettype", ["uniform", "quantile"])
@pytest.mark.parametrize("method", ["PSI", "Euclidean"])
def test_bucket_distances_match_numpy(name, buckettype, method):
    reference, weak = SAMPLES[name]
    got = calculate_distance(reference, weak, buckettype=buckettype, method=method)
    want = numpy_bucket_distance(reference, weak, buckettype, method)
    np.testing.assert_allclose(got, want, rtol=RTOL, atol=0)


def test_bucket_count_is_a_parameter():
    reference, weak = SAMPLES["random"]
    for n_buckets in (1, 3, 50):
        got = calculate_distance(reference, weak, method="PSI", n_buckets=n_buckets)
        np.testing.assert_allclose(got, numpy_bucket_distance(reference, weak, "uniform", "PSI", n_buckets), rtol=RTOL)
    for bad in (0, -2, True, np.True_):  # a bool is an int to Python, but no bucket count
        with pytest.raises(ValueError, match=r"^n_buckets must be a positive integer, not %s\.$" % re.escape(repr(bad))):
            calculate_distance(reference, weak, n_buckets=bad)


def test_distance_grows_with_the_shift():
    rng = np.random.default_rng(3)
    reference = rng.normal(size=5000)
    for method in ("PSI", "WD1", "KS", "Euclidean"):
        d = [calculate_distance(reference, rng.normal(shift, 1, 3000), method=method) for shift in (0.0, 0.5, 2.0)]
        assert d[0] < d[1] < d[2], method


def test_values_beyond_the_reference_get_buckets_of_their_own():
    # Disjoint samples never score 0, a constant reference (a segment of an integer feature) included.
    reference = np.full(50, 3.0)
    for buckettype in ("uniform", "quantile"):
        for weak, zero in ((np.full(9, 3.0), True), (np.array([-10.0, 3.0, 50.0]), False), (np.full(9, 4.0), False)):
            for method in ("PSI", "Euclidean"):
                got = calculate_distance(reference, weak, buckettype=buckettype, method=method)
                assert (got == 0.0) == zero
                np.testing.assert_allclose(got, numpy_bucket_distance(reference, weak, buckettype, method), rtol=RTOL)
    counts = np.random.default_rng(0).poisson(2, 400).astype(float)
    low, high = counts[counts < 2], counts[counts >= 2]
    assert calculate_distance(low, high) > 10 and calculate_distance(high, low) > 10
    # The reference's own largest value stays in its last bucket beside weak values beyond it.
    assert calculate_distance(np.array([0.0, 1.0]), np.array([0.0, 1.0, 5.0]), method="Euclidean") == \
        pytest.approx(np.sqrt((0.5 - 1 / 3) ** 2 * 2 + (1 / 3) ** 2))


def test_narrow_span_keeps_numpys_repeated_edges():
    # Eleven edges over a span of one float step: np.linspace repeats them, and its inner edge at
    # the top one still sets the largest values apart, so the two samples differ.
    lo, hi = 1.0, np.nextafter(1.0, 2.0)
    reference = np.array([lo, hi, hi, lo, hi])
    weak = np.array([lo, lo, lo, hi])
    want = _native.bucket_distances(reference, weak, np.linspace(lo, hi, 11))
    got = (calculate_distance(reference, weak, method="PSI"), calculate_distance(reference, weak, method="Euclidean"))
    assert got == tuple(want) and got[0] > 0
    with pytest.raises(ValueError, match="range too wide for equal-width bins"):
        calculate_distance(np.array([-1e308, 1e308]), weak, method="PSI")


@pytest.mark.parametrize("method", ["PSI", "WD1", "KS", "Euclidean"])
@pytest.mark.parametrize(
    "reference, weak",
    [([], [1.0, 2.0]), ([1.0, 2.0], []), ([np.nan, np.nan], [1.0]), ([1.0, 2.0], [np.nan])],
    ids=["empty reference", "empty weak", "all-NaN reference", "all-NaN weak"],
)
def test_empty_sample_gives_nan(method, reference, weak):
    for buckettype in ("uniform", "quantile"):
        assert np.isnan(calculate_distance(np.array(reference), np.array(weak), buckettype=buckettype, method=method))


def test_inputs_are_converted():
    reference, weak = SAMPLES["ties"]
    want = calculate_distance(reference, weak, method="KS")
    assert calculate_distance(list(reference.astype(int)), weak.astype(np.float32), method="KS") == want
    strided = np.repeat(reference, 2)[::2]  # not contiguous
    assert calculate_distance(strided, weak, method="KS") == want


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"method": "JS"}, "Unsupported distance method: JS."),
        ({"method": "psi"}, "Unsupported distance method: psi."),
        ({"buckettype": "equal"}, "Unsupported bucket type: equal."),
        ({"buckettype": "quantiles", "method": "KS"}, "Unsupported bucket type: quantiles."),
    ],
)
def test_unsupported_method_or_bucket_type(kwargs, message):
    with pytest.raises(QuibError) as info:
        calculate_distance([1.0, 2.0], [1.0], **kwargs)
    assert str(info.value) == message


def test_bad_samples_are_refused():
    with pytest.raises(ValueError, match="reference must be one-dimensional"):
        calculate_distance(np.ones((3, 2)), [1.0])
    with pytest.raises(TypeError, match="weak must hold numbers"):
        calculate_distance([1.0], ["a", "b"])
    with pytest.raises(ValueError, match="infinite values"):
        calculate_distance([1.0, np.inf], [1.0], method="PSI")
    with pytest.raises(ValueError, match="infinite values"):
        calculate_distance([1.0, -np.inf, np.inf], [1.0], buckettype="quantile", method="PSI")


@pytest.mark.parametrize("method", ["PSI", "WD1", "KS", "Euclidean"])
@pytest.mark.parametrize(
    "reference, weak, name",
    [
        (np.array([1.0, 2.0 + 1e-3j]), [1.0, 2.0], "reference"),
        ([1.0, 2.0], [1.0 + 0j, 3.0], "weak"),
        ([1.0, 2.0], np.array([1.0, 2.0], dtype=np.complex64), "weak"),
    ],
    ids=["complex array", "list of complex", "complex64 with no imaginary part"],
)
def test_complex_samples_are_refused(method, reference, weak, name):
    # a cast to float would drop the imaginary part and measure something else without a word
    with pytest.raises(TypeError, match=f"{name} holds complex numbers; distances are defined on real values only."):
        calculate_distance(reference, weak, method=method)


# Kernels at the boundary of quib._native


def test_sorted_values_match_numpy():
    rng = np.random.default_rng(11)
    tricky = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -5e-324, 1e308, -1e308, 1.0, 1.0])
    cases = [
        tricky,
        rng.normal(size=3),
        np.r_[rng.normal(size=200_000), tricky, np.full(1000, np.nan)],  # sample sort, threads
        rng.integers(0, 3, size=300_000).astype(float),  # buckets beyond the radix sort's limit
        np.r_[np.zeros(100_000), rng.uniform(size=50_000)],  # many equal splitters
        np.full(10_000, np.nan),
        np.empty(0),
    ]
    for values in cases:
        np.testing.assert_array_equal(_native.sorted_values(values), np.sort(values[~np.isnan(values)]))


def test_bucket_counts_match_histogram():
    rng = np.random.default_rng(5)
    edges = np.array([-1.0, 0.0, 0.0, 0.5, 2.0])  # a duplicated inner edge gives an empty bucket
    values = np.r_[edges, -7.0, 9.0, np.nan, rng.normal(size=300_000)]
    want = np.histogram(np.clip(values[~np.isnan(values)], edges[0], edges[-1]), edges)[0]
    np.testing.assert_array_equal(_native.bucket_counts(values, edges), want)
    np.testing.assert_array_equal(_native.bucket_counts(values, np.array([2.0, 2.0])), [values.size - 1])


def test_value_range():
    rng = np.random.default_rng(4)
    values = rng.normal(size=1003)
    values[rng.integers(0, 1003, 50)] = np.nan
    values[[0, 517]] = [np.inf, -7.5]
    for x in (values, values[:6], np.array([np.nan, 3.0, -1.0, np.nan]), np.array([-np.inf, np.nan])):
        assert _native.value_range(x) == (np.nanmin(x), np.nanmax(x))
    assert all(np.isnan(_native.value_range(np.full(9, np.nan))))
    assert all(np.isnan(_native.value_range(np.empty(0))))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.sorted_values(np.arange(4)), TypeError, "x must be a float64 array"),
        (lambda: _native.sorted_values(np.ones((2, 2))), ValueError, "x must be one-dimensional"),
        (lambda: _native.ecdf_distances(np.ones(8)[::2], np.ones(3)), ValueError, "a must be C-contiguous"),
        (lambda: _native.bucket_counts(np.ones(3), np.array([1.0])), ValueError, "at least two values"),
        (lambda: _native.bucket_counts(np.ones(3), np.array([1.0, 0.0])), ValueError, "non-decreasing"),
        (lambda: _native.bucket_counts(np.ones(3), np.array([0.0, np.nan])), ValueError, "non-decreasing"),
        (lambda: _native.bucket_distances(np.ones(3), np.ones(2, np.float32), np.array([0.0, 1.0])), TypeError,
         "weak must be a float64 array"),
        (lambda: _native.energy_distance_rows(np.ones((3, 2)), np.ones((3, 3))), ValueError, "same number of columns"),
        (lambda: _native.energy_distance_rows(np.ones(3), np.ones((3, 1))), ValueError, "two-dimensional"),
        (lambda: _native.energy_distance_rows(np.ones((3, 1)), None), TypeError, "y must be a float64 array, not None"),
        (lambda: _native.value_range(np.ones(3, complex)), TypeError, "x holds complex numbers"),
        (lambda: _native.ecdf_distances(np.ones(3), [object()]), TypeError, "b must be a float64 array, got object"),
        (lambda: _native.bucket_counts(np.ones(3), "ab"), TypeError, "edges must be a float64 array"),
    ],
)
def test_kernel_boundary_checks(call, error, message):
    with pytest.raises(error, match=message):
        call()


# Energy distance


def _point_sets():
    rng = np.random.default_rng(2)
    x2 = rng.normal(size=(700, 5))
    x2[:, 3] = 1.0  # a constant column
    y2 = rng.normal(0.1, 1.1, size=(450, 5))
    y2[:, 3] = 1.0
    ties = rng.integers(0, 3, size=(300, 2)).astype(float)
    return {
        "1-D": (rng.normal(size=1000), rng.normal(0.3, 1, size=600)),
        "1-D ties": (rng.integers(0, 4, 500).astype(float), rng.integers(0, 5, 300).astype(float)),
        "2-D": (x2, y2),
        "2-D ties": (ties, rng.integers(0, 3, size=(200, 2)).astype(float)),
        "2-D same": (x2, x2.copy()),
        "one row each": (np.array([[0.0, 1.0, 2.0]]), np.array([[3.0, -1.0, 0.5]])),
        "one column": (rng.normal(size=(400, 1)), rng.normal(1, 1, size=(200, 1))),
        "large, threaded": (rng.normal(size=(2500, 3)), rng.normal(size=(2100, 3)) * 1.2),
    }


POINT_SETS = _point_sets()


@pytest.mark.parametrize("name", list(POINT_SETS))
def test_energy_dist_matches_cdist(name):
    x, y = POINT_SETS[name]
    np.testing.assert_allclose(energy_dist(x, y), cdist_energy(x, y), rtol=RTOL, atol=1e-12)


def test_energy_dist_edge_cases():
    x, y = POINT_SETS["2-D"]
    assert np.isnan(energy_dist(np.empty((0, 5)), y))
    assert np.isnan(energy_dist([], [1.0, 2.0]))
    nan_x = x.copy()
    nan_x[3, 1] = np.nan
    assert np.isnan(energy_dist(nan_x, y))
    assert np.isnan(energy_dist([1.0, np.nan], [2.0]))
    # a 1-D sample is one column of points
    one_d = POINT_SETS["1-D"]
    assert energy_dist(*one_d) == energy_dist(one_d[0][:, None], one_d[1])
    with pytest.raises(ValueError, match="same number of columns"):
        energy_dist(x, y[:, :2])
    with pytest.raises(ValueError, match="one- or two-dimensional"):
        energy_dist(np.ones((2, 2, 2)), y)
    for x_in, y_in, name in ((x * 1j, y, "x"), (x, y.astype(np.complex128), "y"), ([1.0], [2j], "y")):
        with pytest.raises(TypeError, match=f"{name} holds complex numbers"):
            energy_dist(x_in, y_in)


@pytest.mark.parametrize("name", ["2-D", "2-D ties", "one row each", "large, threaded"])
@pytest.mark.parametrize("power", [-1000, -600, 0, 400, 500, 511, 800, 1000])
def test_energy_dist_of_scaled_points_is_scaled_exactly(name, power):
    # Scaling the points by a power of two scales every distance exactly, so the result must be
    # the unscaled one scaled, bit for bit: also where squared distances leave the double range
    # (values of 1e154 and more, or of 1e-162 and less), which gave NaN or 0 before.
    x, y = POINT_SETS[name]
    x, y = x[:, :3], y[:, :3]
    want = energy_dist(x, y)
    s = 2.0**power
    assert energy_dist(x * s, y * s) == want * s
    # and, on its own, the unscaled value is the formula's
    np.testing.assert_allclose(want, cdist_energy(x, y), rtol=RTOL)


def test_energy_dist_of_huge_values_matches_the_formula():
    rng = np.random.default_rng(8)
    x, y = rng.normal(size=(60, 4)), rng.normal(0.5, 1, size=(40, 4))
    for scale in (1e154, 1e200, 1e300):
        assert energy_dist(x * scale, y * scale) == pytest.approx(cdist_energy(x, y) * scale, rel=1e-12)
    x[0, 0] = np.inf
    assert not np.isfinite(energy_dist(x * 1e200, y))  # infinite points are not rescaled into numbers


def test_categorical_samples_are_compared_category_by_category():
    rng = np.random.default_rng(4)
    # twelve categories coded 0..11: ten uniform buckets would put two categories in one bucket
    reference, weak = rng.integers(0, 12, 400), rng.integers(0, 12, 300)
    counts = [np.bincount(s, minlength=12) / len(s) for s in (reference, weak)]
    r, w = (np.maximum(c, 1e-4) for c in counts)
    want_psi = np.sum((w - r) * np.log(w / r))
    got = calculate_distance(reference, weak, method="PSI", samples_type="categorical")
    assert got == pytest.approx(want_psi)
    assert got != pytest.approx(calculate_distance(reference, weak, method="PSI"))
    euclidean = calculate_distance(reference, weak, method="Euclidean", samples_type="categorical")
    assert euclidean == pytest.approx(np.sqrt(np.sum((counts[1] - counts[0]) ** 2)))
    # text categories, with a missing value and a category only one sample holds
    text = calculate_distance(np.array(["a", "b", "b", None], dtype=object), np.array(["b", "c"], dtype=object),
                              method="PSI", samples_type="categorical")
    r, w = np.maximum([1 / 3, 2 / 3, 0], 1e-4), np.maximum([0, 1 / 2, 1 / 2], 1e-4)
    assert text == pytest.approx(np.sum((w - r) * np.log(w / r)))
    with pytest.raises(QuibError, match=r"^Unsupported samples type: ordinal\.$"):
        calculate_distance(reference, weak, samples_type="ordinal")


def _category_samples():
    rng = np.random.default_rng(12)
    codes = rng.integers(0, 30, 5000).astype(float)
    moved = codes.copy()
    moved[moved == 4] = 5  # every row of one category moved into its neighbour
    with_nan = rng.integers(0, 14, 800).astype(float)
    with_nan[::7] = np.nan
    return {
        "one category moved into its neighbour": (codes, moved),
        "a category only the weak holds": (rng.integers(0, 12, 600).astype(float), rng.integers(0, 15, 400) * 1.0),
        "sparse numbers as categories": (rng.choice([-7.5, 0.25, 3.0, 1e12], 300), rng.choice([0.25, 3.0, 99.0], 200)),
        "-0.0 and 0.0 are one category": (np.array([0.0, -0.0, 0.0, 1.0]), np.array([-0.0, 0.0, -0.0, 1.0, 1.0])),
        "infinite categories": (np.array([-np.inf, 1.0, np.inf, np.inf]), np.array([np.inf, 1.0, 1.0])),
        "missing values left out": (with_nan, np.r_[with_nan[200:], np.nan, np.nan]),
        "one value each": (np.array([2.0]), np.array([3.0])),
        "same": (codes, codes.copy()),
        "large": (rng.integers(0, 40, 300_000).astype(float), rng.integers(0, 41, 200_000) * 1.0),
        "many categories": (rng.integers(0, 60_000, 200_000).astype(float), rng.normal(size=5000).round(3)),
    }


CATEGORY_SAMPLES = _category_samples()


@pytest.mark.parametrize("name", list(CATEGORY_SAMPLES))
@pytest.mark.parametrize("method", ["PSI", "Euclidean", "KS", "WD1"])
def test_category_distances_match_value_counts(name, method):
    reference, weak = CATEGORY_SAMPLES[name]
    want = pandas_category_distance(reference, weak, method)
    psi, euclidean, total_variation = _native.category_distances(reference, weak)
    native = {"PSI": psi, "Euclidean": euclidean, "KS": total_variation, "WD1": total_variation}[method]
    assert native == pytest.approx(want, rel=RTOL, abs=1e-12)
    # calculate_distance numbers the categories first: the same distance
    got = calculate_distance(reference, weak, method=method, samples_type="categorical")
    assert got == pytest.approx(want, rel=RTOL, abs=1e-12)


def test_categorical_ks_and_wd1_are_the_total_variation_of_the_shares():
    rng = np.random.default_rng(9)
    # five categories, one of them only in the weak sample, and text names that sort apart from the codes
    reference = rng.choice(4, 40, p=[0.4, 0.3, 0.2, 0.1])
    weak = rng.choice(5, 33)
    k = 5
    r, w = (np.bincount(s, minlength=k) / len(s) for s in (reference, weak))
    tv = calculate_distance(reference, weak, method="KS", samples_type="categorical")
    # the largest KS statistic over every numbering of the categories
    orders = [np.array(p) for p in itertools.permutations(range(k))]
    assert tv == pytest.approx(max(scipy.stats.ks_2samp(p[reference], p[weak]).statistic for p in orders), rel=1e-12)
    # the 1-Wasserstein distance when any two different categories lie 1 apart: the cheapest plan that
    # moves the reference shares onto the weak ones at cost 1 per share that changes category
    cost = 1.0 - np.eye(k)
    rows = np.kron(np.eye(k), np.ones(k))
    cols = np.kron(np.ones(k), np.eye(k))
    plan = scipy.optimize.linprog(cost.ravel(), A_eq=np.vstack([rows, cols]), b_eq=np.r_[r, w], bounds=(0, None))
    assert calculate_distance(reference, weak, method="WD1", samples_type="categorical") == pytest.approx(
        plan.fun, rel=1e-9)
    # every numbering and every naming of the categories gives the same bits
    names = np.array(["zeta", "Alpha", "m", "Beta", "a b"], dtype=object)
    for p in orders[::17]:
        for method in ("KS", "WD1"):
            assert calculate_distance(p[reference], p[weak], method=method, samples_type="categorical") == tv
            assert calculate_distance(names[p][reference], names[p][weak], method=method,
                                      samples_type="categorical") == tv


def test_category_distances_of_an_empty_sample_are_nan():
    for reference, weak in [(np.empty(0), np.ones(3)), (np.ones(3), np.full(2, np.nan)), (np.empty(0), np.empty(0))]:
        assert all(np.isnan(_native.category_distances(reference, weak)))
    with pytest.raises(TypeError, match="weak must be a float64 array"):
        _native.category_distances(np.ones(3), np.ones(2, np.float32))

