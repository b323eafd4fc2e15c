"""Row gathering kernels (rows, columns at given positions) against numpy indexing."""
import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(11)


@pytest.mark.parametrize("a", [
    RNG.normal(size=(5000, 5)),
    RNG.normal(size=(300_000, 5)),                           # large enough to be copied in parallel
    RNG.integers(0, 9, size=(3000, 3)).astype(np.int32),
    RNG.normal(size=4000),
    RNG.normal(size=(200, 2, 3)),
    np.asfortranarray(RNG.normal(size=(100, 4))),        # not C-contiguous: numpy itself
    np.array(["a", None, 3], dtype=object),                 # objects: numpy itself
], ids=["float2d", "large", "int32", "float1d", "3d", "fortran", "object"])
def test_take_rows_equals_numpy_indexing(a):
    n = a.shape[0]
    for idx in (RNG.integers(-n, n, size=2 * n), np.array([], dtype=np.int64), np.array([n - 1, 0, -1])):
        got = nat.take_rows(a, idx)
        want = a[idx]
        assert got.dtype == want.dtype and got.shape == want.shape
        assert np.array_equal(got, want) if a.dtype != object else list(got) == list(want)


def test_index_range_is_numpys_min_and_max():
    for idx in (RNG.integers(-10**6, 10**6, size=300_001), np.array([5]), np.array([-3, 7, -3])):
        assert nat.index_range(idx) == (idx.min(), idx.max())


LABELS = (RNG.uniform(size=400_000) < 0.3).astype(float)


@pytest.mark.parametrize("values, idx", [
    (LABELS, None),
    (LABELS, RNG.integers(-LABELS.size, LABELS.size, size=200_000)),  # negative positions count from the end
    (np.where(np.arange(LABELS.size) == 333_333, 2.0, LABELS), None),
    (np.where(np.arange(LABELS.size) == 7, np.nan, LABELS), RNG.permutation(LABELS.size)),
    (np.array([0, 1, 1, 0], dtype=np.int64), np.array([3, 0])),
    (np.array([-0.0, 1.0, 0.5]), np.array([0, 1])),
    (np.array([-0.0, 1.0, 0.5]), np.array([], dtype=np.int64)),
])
def test_zero_one_at_is_numpys_isin(values, idx):
    rows = values if idx is None else values[idx]
    assert nat.zero_one_at(values, idx) == bool(np.isin(rows, (0, 1)).all())


@pytest.mark.parametrize("idx", [np.array([0, 3]), np.array([-4]), np.array([1.0])])
def test_zero_one_at_refuses_positions_outside_the_values(idx):
    with pytest.raises((IndexError, TypeError)):
        nat.zero_one_at(np.array([0.0, 1.0, 1.0]), idx)


def test_take_rows_refuses_positions_outside_the_rows():
    with pytest.raises(IndexError, match="out of bounds"):
        nat.take_rows(np.ones((3, 2)), np.array([0, 3]))
    with pytest.raises(IndexError, match="out of bounds"):
        nat.take_rows(np.ones(3), np.array([-4]))


@pytest.mark.parametrize("table", [
    RNG.normal(size=(5000, 4)),
    RNG.normal(size=(600_000, 3)),                         # large enough to be gathered in parallel
    RNG.integers(0, 9, size=(300, 3)).astype(np.int32),   # other dtypes: numpy gathers, then converts
    np.asfortranarray(RNG.normal(size=(100, 4))),
], ids=["float", "large", "int32", "fortran"])
def test_take_column_equals_numpy_indexing(table):
    n = table.shape[0]
    idx = RNG.integers(-n, n, size=n // 2)
    for j in (0, table.shape[1] - 1, -1):
        for rows in (None, idx):
            want = (table[:, j] if rows is None else table[rows, j]).astype(float)
            values, (lo, hi, nan) = nat.take_column(table, j, rows)
            np.testing.assert_array_equal(values, want)
            assert (lo, hi, nan) == (want.min(), want.max(), False)


@pytest.mark.parametrize("table", [
    RNG.normal(size=(3000, 6)),
    RNG.normal(size=(400_000, 5)),                         # gathered in parallel, extremes joined by chunk
    np.array([[0.0, np.nan], [-0.0, 1.0], [2.0, -np.inf], [-0.0, 3.0]]),
    RNG.integers(0, 9, size=(300, 3)).astype(np.int32),
    np.asfortranarray(RNG.normal(size=(100, 4))),
    np.zeros((0, 3)),
], ids=["float", "large", "zeros-nan-inf", "int32", "fortran", "empty"])
def test_take_columns_are_take_column_of_each(table):
    n = table.shape[0]
    cols = [table.shape[1] - 1, 0, -1, 1]
    for rows in (None, RNG.integers(-n, n, size=n // 2) if n else np.zeros(0, dtype=np.int64)):
        for (values, extremes), j in zip(nat.take_columns(table, cols, rows), cols):
            one, one_extremes = nat.take_column(table, j, rows)
            assert values.tobytes() == one.tobytes()
            assert np.array_equal(extremes, one_extremes, equal_nan=True)
            assert np.signbit(extremes[:2]).tolist() == np.signbit(one_extremes[:2]).tolist()
    with pytest.raises(IndexError, match="out of bounds"):
        nat.take_columns(table, [0, table.shape[1]])


@pytest.mark.parametrize("table", [
    RNG.normal(size=(3000, 6)),
    RNG.normal(size=(500_000, 5)),                         # walked in stretches on threads
    np.array([[0.0, np.nan], [-0.0, 1.0], [2.0, -np.inf], [-0.0, 3.0]]),
    np.zeros((0, 3)),
], ids=["float", "large", "zeros-nan-inf", "empty"])
def test_columns_of_ascending_sets_in_one_pass_are_take_columns_of_each(table):
    n = table.shape[0]
    split = RNG.random(n) < 0.7
    train, test = np.flatnonzero(split), np.flatnonzero(~split)
    cols = [table.shape[1] - 1, 0, -1]
    for sets in ([train, test], [test, np.repeat(train, 2), np.zeros(0, dtype=np.int64)], [train - n, test]):
        got = nat.take_columns_at_sets(table, cols, sets)
        assert len(got) == len(sets)
        for columns, rows in zip(got, sets):
            for (values, extremes), (one, one_extremes) in zip(columns, nat.take_columns(table, cols, rows)):
                assert values.tobytes() == one.tobytes()
                assert np.array_equal(extremes, one_extremes, equal_nan=True)
                assert np.signbit(extremes[:2]).tolist() == np.signbit(one_extremes[:2]).tolist()


@pytest.mark.parametrize("disorder", ["swap at the end", "swap at the start", "one position back", "shuffled"])
def test_sets_whose_positions_do_not_ascend_are_left_to_the_caller(disorder):
    table = RNG.normal(size=(400_000, 3))
    rows = np.flatnonzero(RNG.random(table.shape[0]) < 0.6)
    if disorder == "swap at the end":
        rows[[-2, -1]] = rows[[-1, -2]]
    elif disorder == "swap at the start":
        rows[[0, 1]] = rows[[1, 0]]
    elif disorder == "one position back":
        rows[rows.size // 2] = rows[rows.size // 3]
    else:
        rows = RNG.permutation(rows)
    assert nat.take_columns_at_sets(table, [0, 2], [np.arange(10), rows]) is None
    with pytest.raises(IndexError, match="out of bounds"):
        nat.take_columns_at_sets(table, [0], [np.array([0, table.shape[0]])])


@pytest.mark.parametrize("a", [
    RNG.random((300_000, 2))[:, 1],                         # the positive class of a two-class table
    np.array([[9.0, -0.0], [9.0, 0.0], [9.0, 2.0], [9.0, np.nan]])[:, 1],
    RNG.random(1000)[::3],
], ids=["class-column", "zeros-nan", "every-third"])
def test_strided_values_are_numpys_ravel_with_extremes(a):
    values, extremes = nat.strided_values(a)
    assert values.flags.c_contiguous and values.tobytes() == a.ravel().tobytes()
    assert np.array_equal(extremes, nat.take_column(a.reshape(-1, 1).copy(), 0)[1], equal_nan=True)


@pytest.mark.parametrize("a", [RNG.random(10), RNG.random(10)[::-1], np.arange(10)[::2], np.zeros(0)[::2]],
                         ids=["contiguous", "reversed", "integers", "empty"])
def test_strided_values_leave_other_arrays_to_numpy(a):
    assert nat.strided_values(a) is None


def test_column_extremes_are_numpys():
    table = np.array([[0.0], [-0.0], [2.0], [-0.0]])  # zero extremes: the first zero in row order
    _, (lo, hi, nan) = nat.take_column(table, 0)
    assert (np.signbit(lo), hi, nan) == (False, 2.0, False) and nat.binning_summary(table[:, 0], 5)[0] == lo
    _, (lo, hi, nan) = nat.take_column(np.array([[1.0], [np.nan]]), 0)
    assert nan
