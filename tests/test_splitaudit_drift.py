"""The all-columns drift kernel against the numpy/scipy formulations, and the two-sample test
summary built on it."""
import numpy as np
import pandas as pd
import pytest

from quib import _native
from quib.distances import INFINITE_REFERENCE, calculate_distance, twosample_test
from quib.exceptions import QuibError
from tests.reference.distance import numpy_bucket_distance, pandas_category_distance, scipy_distance


@pytest.fixture
def samples():
    rng = np.random.default_rng(11)
    a = np.column_stack([
        rng.normal(50_000, 9_000, 4000),  # income
        rng.integers(0, 5, 4000).astype(float),  # ties everywhere
        np.full(4000, 3.0),  # constant
        rng.exponential(2.0, 4000),
    ])
    b = np.column_stack([
        rng.normal(55_000, 12_000, 1500),
        rng.integers(1, 7, 1500).astype(float),
        rng.normal(3.0, 1.0, 1500),
        rng.exponential(2.5, 1500),
    ])
    a[::9, 0] = np.nan
    b[::4, 3] = np.nan
    return a, b


@pytest.mark.parametrize("method", ["PSI", "Euclidean", "KS", "WD1"])
@pytest.mark.parametrize("buckets", ["uniform", "quantile"])
def test_column_drift_matches_the_references(samples, method, buckets):
    a, b = samples
    # A frame's values are column-major; a strided view is read in place too.
    for ref, cur in [(np.asfortranarray(a), b), (a[:, ::-1][:, ::-1], np.ascontiguousarray(b))]:
        got, status = _native.column_drift(ref, cur, method, buckets, 10)
        assert not status.any()
        for j in range(a.shape[1]):
            assert got[j] == calculate_distance(a[:, j], b[:, j], buckets, method)
            if method in ("KS", "WD1"):
                expected = scipy_distance(a[:, j], b[:, j], method)
            else:
                expected = numpy_bucket_distance(a[:, j], b[:, j], buckets, method)
            assert got[j] == pytest.approx(expected, rel=1e-9, abs=1e-12)


def test_column_drift_edges():
    ref = np.array([[np.nan, 1.0, np.inf], [np.nan, 2.0, 1.0]])
    cur = np.array([[1.0, np.nan, 0.0], [2.0, np.nan, 1.0]])
    got, status = _native.column_drift(ref, cur, "PSI", "uniform", 10)
    assert np.isnan(got).all() and status.tolist() == [0, 0, 1]
    got, status = _native.column_drift(ref, cur, "KS", "uniform", 10)
    assert np.isnan(got[:2]).all() and got[2] == pytest.approx(0.5)
    empty, _ = _native.column_drift(np.zeros((0, 3)), np.zeros((0, 3)), "WD1")
    assert np.isnan(empty).all()
    # categories: a sample of empty rows only is all in the empty rows' category; two such samples
    # are alike; no row at all is no share
    got, _ = _native.column_drift(ref, cur, "KS", "uniform", 10, np.ones(3, bool))
    assert got.tolist() == [1.0, 1.0, 0.5]
    got, _ = _native.column_drift(np.full((2, 1), np.nan), np.full((3, 1), np.nan), "PSI", "uniform", 10, [True])
    assert got.tolist() == [0.0]
    got, _ = _native.column_drift(np.zeros((0, 1)), np.full((3, 1), np.nan), "KS", "uniform", 10, [True])
    assert np.isnan(got).all()
    assert _native.column_drift(np.zeros((4, 0)), np.zeros((2, 0)), "KS")[0].size == 0


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((np.zeros((3, 2)), np.zeros((3, 3)), "PSI"), ValueError, "same columns"),
        ((np.zeros(3), np.zeros(3), "PSI"), ValueError, "two-dimensional"),
        ((np.zeros((3, 1), dtype=np.float32), np.zeros((3, 1)), "PSI"), TypeError, "float64"),
        ((np.zeros((3, 1)), np.zeros((3, 1)), "psi"), ValueError, "method"),
        ((np.zeros((3, 1)), np.zeros((3, 1)), "PSI", "even"), ValueError, "buckettype"),
        ((np.zeros((3, 1)), np.zeros((3, 1)), "PSI", "uniform", 0), ValueError, "n_buckets"),
        ((None, np.zeros((3, 1)), "PSI"), TypeError, "not None"),
        ((np.zeros((3, 2)), np.zeros((3, 2)), "PSI", "uniform", 10, [True]), ValueError, "one flag per column"),
        ((np.zeros((3, 2)), np.zeros((3, 2)), "PSI", "uniform", 10, [[True, False]]), ValueError,
         "categorical must be one-dimensional"),
    ],
)
def test_column_drift_refuses(args, error, text):
    with pytest.raises(error, match=text):
        _native.column_drift(*args)


def test_summary_codes_text_categories_and_refuses_infinite_references():
    train = pd.DataFrame({"city": ["Oslo", "Lima", None, "Oslo"], "rent": [900.0, 1200.0, 800.0, np.nan]})
    test = pd.DataFrame({"city": ["Lima", "Lima", "Pune", "Oslo"], "rent": [950.0, 1000.0, 700.0, 1300.0]})
    result = twosample_test(sample1=train.values, sample2=test.values, feature_names=["city", "rent"],
                            feature_types=["categorical", "numerical"], distance_metric="KS")
    # the city's KS is the total variation of its shares, the row without one a category of its own:
    # Oslo, Lima, Pune and no city (|1/2 - 1/4| + |1/4 - 1/2| + 1/4 + 1/4) / 2
    assert result.value["KS"][0] == pytest.approx(1 / 2, rel=1e-12)
    assert result.value["figure"] is not None
    with pytest.raises(ValueError, match="could not convert"):
        twosample_test(sample1=train.values, sample2=test.values, feature_names=["city", "rent"],
                       feature_types=["numerical", "numerical"])
    with pytest.raises(ValueError, match=INFINITE_REFERENCE):
        twosample_test(sample1=np.array([[np.inf], [1.0]]), sample2=np.ones((2, 1)), feature_names=["x"])


@pytest.mark.parametrize("method", ["PSI", "Euclidean", "KS", "WD1"])
def test_flagged_columns_are_measured_by_category(samples, method):
    a, b = samples
    a, b = a.copy(), b.copy()
    # an infinite category needs no bucket; the rows without a value are a category of their own
    a[0, 1], b[:3, 1] = np.inf, np.nan
    flags = np.array([False, True, True, True])
    plain, _ = _native.column_drift(a, b, method, "quantile", 10)
    got, status = _native.column_drift(a, b, method, "quantile", 10, flags)
    assert not status.any()
    for j in range(a.shape[1]):
        if flags[j]:
            assert got[j] == pytest.approx(pandas_category_distance(a[:, j], b[:, j], method, missing=True), rel=1e-9)
            if j == 2:  # a column without empty rows (a constant against numbers) keeps its distance to the bit
                assert got[j] == calculate_distance(a[:, j], b[:, j], method=method, samples_type="categorical")
        else:  # unflagged columns keep their buckets, or their distribution functions
            assert got[j] == plain[j] or np.isnan(got[j]) and np.isnan(plain[j])


def test_two_sample_test_takes_a_categorical_features_psi_per_category():
    # thirty categories, every row of one moved into its neighbour: ten uniform buckets hold both
    s1 = np.random.default_rng(0).integers(0, 30, 5000).astype(float)
    s2 = s1.copy()
    s2[s2 == 4] = 5
    want = pandas_category_distance(s1, s2)
    assert want == pytest.approx(0.201, abs=1e-3)
    for types, psi in [(["categorical"], want), (["numerical"], 0.0)]:
        got = twosample_test(sample1=s1[:, None], sample2=s2[:, None], distance_metric="PSI", feature_names=["c"],
                             feature_types=types).value["PSI"]
        assert got == [pytest.approx(psi, rel=1e-12)]
    # text categories (26 names in no sorted order, missing values) in frames, beside numbers
    rng = np.random.default_rng(5)
    names = [f"{w}ville" for w in "qwertyuiopasdfghjklzxcvbnm"]
    first = pd.DataFrame({"rent": rng.normal(900, 150, 700), "town": rng.choice(names, 700)})
    second = pd.DataFrame({"rent": rng.normal(950, 150, 400), "town": rng.choice(names[:-3], 400)})
    first.loc[::11, "town"] = None
    second["town"] = second["town"].replace({"aville": "bville"})  # neighbours in sorted order
    for method in ("PSI", "Euclidean", "KS", "WD1"):
        got = twosample_test(sample1=first, sample2=second, distance_metric=method, feature_names=["rent", "town"],
                             feature_types=["numerical", "categorical"]).value[method]
        want = pandas_category_distance(first["town"], second["town"], method, missing=True)
        assert got[1] == pytest.approx(want, rel=1e-12)
        rent = first["rent"].to_numpy(), second["rent"].to_numpy()
        want = (numpy_bucket_distance(*rent, "uniform", method) if method in ("PSI", "Euclidean")
                else scipy_distance(*rent, method))
        assert got[0] == pytest.approx(want, rel=1e-9)
    with pytest.raises(QuibError, match="^feature_types must give the type of every column of the samples.$"):
        twosample_test(sample1=first, sample2=second, feature_names=["rent", "town"], feature_types=["numerical"])

