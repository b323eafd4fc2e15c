"""The all-columns drift kernel against the numpy/scipy formulations, and the two-sample test
summary built on it."""
import numpy as np
import pandas as pd
import pytest

from quib import _native
from quib.distances import INFINITE_REFERENCE, calculate_distance, twosample_test
from tests.reference.distance import numpy_bucket_distance, scipy_distance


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
    codes = {"Lima": 0.0, "Oslo": 1.0, "Pune": 2.0}
    expected = calculate_distance(train["city"].map(codes).to_numpy(), test["city"].map(codes).to_numpy(), method="KS")
    assert result.value["KS"][0] == pytest.approx(expected)
    assert result.value["figure"] is not None
    with pytest.raises(ValueError, match="could not convert"):
        twosample_test(sample1=train.values, sample2=test.values, feature_names=["city", "rent"],
                       feature_types=["numerical", "numerical"])
    with pytest.raises(ValueError, match=INFINITE_REFERENCE):
        twosample_test(sample1=np.array([[np.inf], [1.0]]), sample2=np.ones((2, 1)), feature_names=["x"])
