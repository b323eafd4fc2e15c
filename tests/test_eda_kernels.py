"""The association matrix and joint-count kernels of the exploratory charts, against pandas."""
import numpy as np
import pandas as pd
import pytest

from quib import _native as nat
from quib.data.eda import MultivariatePlot
from tests.reference import eda as ref

RNG = np.random.default_rng(21)


def user_table(n, seed=0):
    """Columns of different ranges, names that do not sort in column order, text categories,
    integer codes, ties and missing values."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10, 1, n)
    income[rng.random(n) < 0.05] = np.nan
    frame = pd.DataFrame({
        "zip": rng.choice(["10115", "20095", "80331", "50667"], n),
        "income": income,
        "age": rng.integers(18, 90, n).astype(float),
        "b_score": np.round(rng.normal(0, 1e-3, n), 5),
        "segment": rng.choice([3, 1, 2], n),
        "city": pd.Series(rng.choice(["Bonn", "Köln", None], n, p=[0.5, 0.45, 0.05]), dtype=object),
    })
    frame["age_bucket"] = (frame["age"] // 20).astype(int).astype(str)  # tied to age
    meta = {"zip": "categorical", "income": "numerical", "age": "numerical", "b_score": "numerical",
            "segment": "categorical", "city": "categorical", "age_bucket": "categorical"}
    return frame, meta


def matrix(frame, meta):
    return MultivariatePlot(frame, meta).heatmap.correlation


def test_matrix_of_a_user_table_equals_pandas():
    frame, meta = user_table(600)
    got = matrix(frame, meta)
    want = ref.pandas_mixed_association(frame, meta)
    assert list(got.index) == list(frame.columns) == list(got.columns)
    np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-10, atol=1e-12)


def test_matrix_on_many_rows_and_id_like_columns_equals_pandas():
    # Enough rows for threads; two ID-like columns ask for millions of joint cells.
    frame, meta = user_table(30_000, seed=1)
    frame["order_id"] = RNG.permutation(30_000).astype(str)
    frame["ticket"] = (np.arange(30_000) // 2).astype(str)
    meta.update(order_id="categorical", ticket="categorical")
    np.testing.assert_allclose(matrix(frame, meta).to_numpy(), ref.pandas_mixed_association(frame, meta).to_numpy(),
                               rtol=1e-9, atol=1e-12)


EDGE_TABLES = {
    "constant_and_all_missing": (
        pd.DataFrame({"k": [1.0, 1.0, 1.0, 1.0], "x": [1.0, 2.0, np.nan, 4.0], "c": [None, None, None, None],
                      "d": ["u", "v", "u", "u"]}),
        {"k": "numerical", "x": "numerical", "c": "categorical", "d": "categorical"}),
    "ties_and_inf": (
        pd.DataFrame({"x": [1.0, 1.0, 2.0, np.inf, 3.0, 3.0], "y": [5.0, 4.0, 4.0, 1.0, np.nan, 0.0],
                      "g": ["a", "b", "a", "b", "a", "b"]}),
        {"x": "numerical", "y": "numerical", "g": "categorical"}),
    "one_row": (pd.DataFrame({"x": [2.0], "g": ["a"]}), {"x": "numerical", "g": "categorical"}),
    "numerical_only": (pd.DataFrame({"b": [3.0, 1.0, 2.0], "a": [1.0, 1.0, 0.0]}), {"b": "numerical", "a": "numerical"}),
    "categorical_only": (pd.DataFrame({"b": ["x", "y", "x"], "a": [1, 1, 2]}), {"b": "categorical", "a": "categorical"}),
}


@pytest.mark.parametrize("frame, meta", EDGE_TABLES.values(), ids=EDGE_TABLES.keys())
def test_matrix_edge_cases_equal_pandas(frame, meta):
    np.testing.assert_allclose(matrix(frame, meta).to_numpy(), ref.pandas_mixed_association(frame, meta).to_numpy(),
                               rtol=1e-12, atol=1e-12)


def test_a_column_of_another_type_keeps_nan_in_its_place():
    frame = pd.DataFrame({"b": [1.0, 2.0, 4.0], "note": ["x", "y", "z"], "a": ["p", "q", "p"]})
    got = matrix(frame, {"b": "numerical", "note": "text", "a": "categorical"})
    assert list(got.columns) == ["b", "note", "a"]
    assert got.loc["note"].isna().all() and got["note"].isna().all()
    assert got.loc["b", "b"] == 1.0 and got.loc["a", "a"] == 1.0 and np.isfinite(got.loc["a", "b"])


def test_a_frame_without_columns_or_rows_gives_an_empty_or_missing_matrix():
    mv = MultivariatePlot(pd.DataFrame(), {})
    assert mv.heatmap.correlation.shape == (0, 0) and mv.graph.corr.shape == (0, 0)
    # No row leaves nothing to measure (pandas' own apply fails on such a frame).
    empty = pd.DataFrame({"x": pd.Series([], dtype=float), "g": pd.Series([], dtype=object)})
    assert matrix(empty, {"x": "numerical", "g": "categorical"}).isna().all().all()


@pytest.mark.parametrize("rows", [0, 1, 7, 100_000])
def test_joint_counts_equal_one_pass_per_cell(rows):
    rng = np.random.default_rng(rows)
    frame = pd.DataFrame({"f": rng.choice([10, 2, 7], rows), "s": rng.choice(["b", "a"], rows)})
    bars, inv_b = np.unique(frame["f"].to_numpy(), return_inverse=True)
    stacks, inv_s = np.unique(frame["s"].to_numpy(), return_inverse=True)
    got = nat.cross_counts(inv_b.astype(np.int64), inv_s.astype(np.int64), bars.size, stacks.size)
    np.testing.assert_array_equal(got, ref.stacked_counts(frame, "f", "s").reshape(stacks.size, bars.size))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: nat.cross_counts(np.array([0, 3]), np.array([0, 0]), 3, 1), ValueError, "codes_a must hold"),
        (lambda: nat.cross_counts(np.array([0, -2]), np.array([0, 0]), 3, 1), ValueError, "codes_a must hold"),
        (lambda: nat.cross_counts(np.array([0]), np.array([0, 0]), 3, 1), ValueError, "same length"),
        (lambda: nat.cross_counts(np.array([0.5]), np.array([0]), 3, 1), TypeError, "array of integers"),
        (lambda: nat.cross_counts(np.array([0]), np.array([0]), 1 << 40, 1 << 40), ValueError, "too large"),
        (lambda: nat.mixed_association(np.zeros((1, 3)), np.array([[0, -2, 1]])), ValueError, "codes must be"),
        (lambda: nat.mixed_association(np.zeros((1, 3)), np.zeros((1, 2), dtype=np.int64)), ValueError, "same rows"),
        (lambda: nat.mixed_association(None, np.zeros((0, 0), dtype=np.int64)), TypeError, "not None"),
        (lambda: nat.mixed_association(np.zeros(3), np.zeros((0, 0), dtype=np.int64)), ValueError, "two-dimensional"),
    ],
)
def test_kernels_refuse_what_they_cannot_read(call, error, text):
    with pytest.raises(error, match=text):
        call()
