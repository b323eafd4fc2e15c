"""Binning kernels against straightforward numpy formulations of the same steps."""
import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(7)

# Columns that exercise the edge cases: spread values, heavy ties, one value, one row, -0.0.
COLUMNS = {
    "random": RNG.normal(size=2000),
    "ties": RNG.integers(0, 4, size=500).astype(float),
    "constant": np.full(50, 3.5),
    "one_row": np.array([2.0]),
    "signed_zero": np.array([-0.0, 0.0, 1.0, -0.0]),
    "large": RNG.exponential(size=2_200_001),  # enough rows for the kernels to split the work
}


def histogram_edges(x, bins=10):
    return np.histogram_bin_edges(x, bins=min(np.unique(x).size, bins))


def bins_by_scan(x, edges, closed_top):
    """Row positions of every bin, one scan per bin: [e_k, e_k+1), the top bin closed on request."""
    n = edges.size - 1
    out = []
    for k in range(n):
        upper = x <= edges[k + 1] if (closed_top and k == n - 1) else x < edges[k + 1]
        out.append(np.where((x >= edges[k]) & upper)[0])
    return out


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 16, 127, 128, 129, 255, 1000, 8193, 100_003])
def test_pairwise_sum_equals_numpy_sum(n):
    a = RNG.normal(size=n) * 10.0 ** RNG.uniform(-6, 6, size=n)
    assert nat.pairwise_sum(a) == np.sum(a)


@pytest.mark.parametrize("name", sorted(COLUMNS))
@pytest.mark.parametrize("cap", [1, 3, 10, 100])
def test_summary_matches_min_max_unique(name, cap):
    x = COLUMNS[name]
    lo, hi, distinct = nat.binning_summary(x, cap)
    assert (lo, hi) == (np.min(x), np.max(x))
    assert distinct == min(np.unique(x).size, cap)


def test_summary_of_nan_and_empty_columns():
    lo, hi, distinct = nat.binning_summary(np.array([1.0, np.nan, 2.0, np.nan]), 10)
    assert np.isnan(lo) and np.isnan(hi)
    assert distinct == np.unique(np.array([1.0, np.nan, 2.0, np.nan])).size == 3
    lo, hi, distinct = nat.binning_summary(np.array([]), 10)
    assert np.isnan(lo) and np.isnan(hi) and distinct == 0


@pytest.mark.parametrize("name", sorted(COLUMNS))
def test_bins_match_per_bin_scans(name):
    x = COLUMNS[name]
    edges = histogram_edges(x)
    closed_top = x.max() == edges[-1]
    bin_of, offsets, order = nat.assign_bins(x, edges, closed_top)
    expected = bins_by_scan(x, edges, closed_top)
    assert offsets.size == edges.size
    for k, rows in enumerate(expected):
        np.testing.assert_array_equal(order[offsets[k]:offsets[k + 1]], rows)
        assert np.all(bin_of[rows] == k)
    # np.histogram counts every row of its own column exactly once
    np.testing.assert_array_equal(np.diff(offsets), np.histogram(x, bins=edges)[0])


def test_rows_outside_the_edges_and_nan_are_dropped():
    edges = np.array([0.0, 1.0, 2.0])
    x = np.array([-1.0, 0.0, 0.5, 1.0, 2.0, 2.5, np.nan, np.inf, -np.inf])
    for closed_top in (True, False):
        bin_of, offsets, order = nat.assign_bins(x, edges, closed_top)
        expected = bins_by_scan(x, edges, closed_top)
        np.testing.assert_array_equal(order, np.concatenate(expected))
        assert bin_of[4] == (1 if closed_top else -1)
        assert list(bin_of[[0, 5, 6, 7, 8]]) == [-1] * 5


@pytest.mark.parametrize("name", ["random", "ties", "constant", "one_row"])
def test_clip_mode_is_digitize_on_inner_edges(name):
    x = COLUMNS[name]
    edges = histogram_edges(x)
    other = np.concatenate([x, [x.min() - 5, x.max() + 5, np.nan]])  # rows of another set
    bin_of, offsets, order = nat.assign_bins(other, edges, clip=True)
    expected = np.digitize(other, edges[1:-1], right=False)
    np.testing.assert_array_equal(bin_of, expected)
    for k in range(edges.size - 1):
        np.testing.assert_array_equal(order[offsets[k]:offsets[k + 1]], np.where(expected == k)[0])


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("name", ["random", "ties", "constant", "one_row", "large"])
def test_bin_totals_give_numpy_sums_exactly(name, weighted):
    x = COLUMNS[name]
    values = RNG.gamma(2.0, size=x.size)
    weights = RNG.uniform(0.1, 3.0, size=x.size) if weighted else None
    edges = histogram_edges(x)
    closed_top = x.max() == edges[-1]
    counts, sum_vw, sum_w, sum_v = nat.bin_totals(x, edges, closed_top, values=values, weights=weights)
    for k, rows in enumerate(bins_by_scan(x, edges, closed_top)):
        assert counts[k] == rows.size
        if weighted:
            assert (sum_vw[k], sum_w[k], sum_v[k]) == (np.sum(values[rows] * weights[rows]),
                                                       np.sum(weights[rows]), np.sum(values[rows]))
        else:
            assert (sum_vw[k], sum_w[k]) == (np.sum(values[rows]), rows.size) and sum_v is None
    # one interval as a single bin, in clip mode too (every row placed)
    lo, hi = np.quantile(x, [0.2, 0.7])
    counts, sums, _, _ = nat.bin_totals(x, np.array([lo, hi]), False, values=values)
    inside = (x >= lo) & (x < hi)
    assert counts[0] == inside.sum() and sums[0] == np.sum(values[inside])
    counts, sums, _, _ = nat.bin_totals(x, np.array([lo, hi]), clip=True, values=values)
    assert counts[0] == x.size and sums[0] == np.sum(values)


def members_by_scan(c1, c2, boxes):
    out = []
    for lb1, ub1, cl1, lb2, ub2, cl2 in boxes:
        mask = (c1 >= lb1) & ((c1 <= ub1) if cl1 else (c1 < ub1))
        if c2 is not None:
            mask &= (c2 >= lb2) & ((c2 <= ub2) if cl2 else (c2 < ub2))
        out.append(np.where(mask)[0])
    return out


def test_closing_rule_and_members_match_numpy():
    c1 = np.round(RNG.uniform(0, 10, size=400), 1)
    c2 = np.round(RNG.uniform(-5, 5, size=400), 1)
    c1[:3] = np.nan  # never inside a bound
    lb1 = np.array([0.0, 2.0, 5.0, 7.5])
    ub1 = np.array([2.0, 5.0, np.nanmax(c1), np.nanmax(c1)])
    lb2 = np.array([-5.0, -1.0, 0.0, 1.0])
    inner = [(c1 >= a) & (c1 <= b) if b == np.nanmax(c1) else (c1 >= a) & (c1 < b) for a, b in zip(lb1, ub1)]
    ub2 = np.array([c2[inner[0]].max(), 3.0, c2[inner[2]].max(), 4.0])

    # np.max of a column holding NaN is NaN: nothing closes on the first column
    closed1, closed2 = nat.close_boxes(c1, lb1, ub1, c2, lb2, ub2)
    assert not closed1.any()
    clean = c1[3:]
    closed1, closed2 = nat.close_boxes(clean, lb1, ub1, c2[3:], lb2, ub2)
    np.testing.assert_array_equal(closed1, ub1 == clean.max())
    expected2 = [ub2[b] == c2[3:][inner[b][3:]].max() for b in range(4)]
    np.testing.assert_array_equal(closed2, expected2)

    offsets, positions = nat.box_members(clean, lb1, ub1, closed1, c2[3:], lb2, ub2, closed2)
    expected = members_by_scan(clean, c2[3:], zip(lb1, ub1, closed1, lb2, ub2, closed2))
    for b, rows in enumerate(expected):
        np.testing.assert_array_equal(positions[offsets[b]:offsets[b + 1]], rows)

    offsets, positions = nat.box_members(c1, lb1, ub1, closed1)
    expected = members_by_scan(c1, None, zip(lb1, ub1, closed1, lb2, ub2, closed2))
    np.testing.assert_array_equal(positions, np.concatenate(expected))


def test_empty_inputs():
    bin_of, offsets, order = nat.assign_bins(np.array([]), np.array([0.0, 1.0]))
    assert bin_of.size == 0 and order.size == 0 and list(offsets) == [0, 0]
    offsets, positions = nat.box_members(np.array([1.0]), np.array([]), np.array([]))
    assert list(offsets) == [0] and positions.size == 0


@pytest.mark.parametrize("call, error", [
    (lambda: nat.assign_bins(np.ones((2, 2)), np.array([0.0, 1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([0.0, 2.0, 1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([0.0, np.nan])), ValueError),
    (lambda: nat.assign_bins(np.array(["a", "b"], dtype=object), np.array([0.0, 1.0])), TypeError),
    (lambda: nat.box_members(np.ones(3), np.zeros(2), np.ones(1)), ValueError),
    (lambda: nat.box_members(np.ones(3), np.zeros(1), np.ones(1), None, np.ones(2), np.zeros(1), np.ones(1)),
     ValueError),
    (lambda: nat.box_members(np.ones(3), np.zeros(1), np.ones(1), np.array([True, False])), ValueError),
    (lambda: nat.close_boxes(None, np.zeros(1), np.ones(1)), TypeError),
    (lambda: nat.bin_totals(np.ones(3), np.array([0.0, 1.0]), values=np.ones(2)), ValueError),
    (lambda: nat.bin_totals(np.ones(3), np.array([0.0, 1.0]), values=np.ones(3), weights=np.ones(4)), ValueError),
    (lambda: nat.bin_totals(np.ones(3), np.array([1.0, 0.0]), values=np.ones(3)), ValueError),
    (lambda: nat.take_column(np.ones((3, 2)), 2), IndexError),
    (lambda: nat.take_column(np.ones((3, 2)), 0, np.array([3])), IndexError),
    (lambda: nat.take_column(np.ones(3), 0), ValueError),
])
def test_bad_arguments_are_refused_at_the_boundary(call, error):
    with pytest.raises(error):
        call()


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


def test_column_extremes_are_numpys():
    table = np.array([[0.0], [-0.0], [2.0], [-0.0]])  # zero extremes: the first zero in row order
    _, (lo, hi, nan) = nat.take_column(table, 0)
    assert (np.signbit(lo), hi, nan) == (False, 2.0, False) and nat.binning_summary(table[:, 0], 5)[0] == lo
    _, (lo, hi, nan) = nat.take_column(np.array([[1.0], [np.nan]]), 0)
    assert nan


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


def test_kernels_on_several_threads_and_after_a_fork():
    """Kernels called from several Python threads at once, and in a forked child, give what one
    call gives; arrays handed out stay intact while later calls reuse working memory."""
    import os
    import threading

    x = COLUMNS["large"]
    values = RNG.gamma(2.0, size=x.size)
    edges = histogram_edges(x)
    want = nat.bin_totals(x, edges, True, values=values)
    column = nat.take_column(x.reshape(-1, 1), 0)[0]
    got = []
    threads = [threading.Thread(target=lambda: got.append(nat.bin_totals(x, edges, True, values=values)))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 4
    for totals in got:
        for a, b in zip(totals[:3], want[:3]):
            np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(column, x)
    # calls one after the other on two, three and four threads
    parts = [x[: k * 2**16] for k in (2, 3, 5)]
    summaries = [nat.binning_summary(p, 10) for p in parts]
    for i in range(3000):
        assert nat.binning_summary(parts[i % 3], 10) == summaries[i % 3]
    if hasattr(os, "fork"):
        pid = os.fork()
        if pid == 0:
            ok = np.array_equal(nat.bin_totals(x, edges, True, values=values)[1], want[1])
            os._exit(0 if ok else 1)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
