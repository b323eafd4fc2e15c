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


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 16, 127, 128, 129, 255, 1000, 8193, 100_003, 131_075, 1_000_003])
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


def test_empty_inputs():
    bin_of, offsets, order = nat.assign_bins(np.array([]), np.array([0.0, 1.0]))
    assert bin_of.size == 0 and order.size == 0 and list(offsets) == [0, 0]


@pytest.mark.parametrize("keys", [
    np.array([]), np.array([2.5]), np.array([3.0, -1.0, 3.0, np.nan, -0.0, 0.0, np.inf, -np.inf, np.nan, -1.0]),
    np.round(np.random.default_rng(5).normal(size=300_000), 2),  # ties, on threads
    np.random.default_rng(6).random(300_000),
    np.random.default_rng(7).integers(-10**12, 10**12, 300_000),
    np.array([5, 3, 5, -2, 0, 3], dtype=np.int32),
])
def test_rank_order_is_numpys_stable_argsort(keys):
    np.testing.assert_array_equal(nat.rank_order(keys), np.argsort(keys, kind="stable"))


def test_rank_rows_gathers_in_order_of_score_and_places_every_row():
    rng = np.random.default_rng(8)
    score = np.round(rng.random(200_000), 3)
    y, values = (rng.random(score.size) < 0.5).astype(float), rng.normal(size=score.size)
    order, ys, ss, vs, place_of = nat.rank_rows(score, y, values)
    np.testing.assert_array_equal(order, np.argsort(score, kind="stable"))
    np.testing.assert_array_equal(ys, y[order])
    np.testing.assert_array_equal(ss, score[order])
    np.testing.assert_array_equal(vs, values[order])
    np.testing.assert_array_equal(place_of[order], np.arange(score.size))
    assert nat.rank_rows(score[:3], y[:3])[3] is None


def test_place_bins_numbers_a_groups_bins_among_all():
    rng = np.random.default_rng(9)
    pairs = np.full(200_000, -7, dtype=np.int64)
    places = rng.permutation(200_000)[:150_000]
    bin_of = rng.integers(-1, 5, places.size)
    nat.place_bins(pairs, places, bin_of, 12)
    want = np.full(200_000, -7, dtype=np.int64)
    want[places] = np.where(bin_of >= 0, bin_of + 12, -1)
    np.testing.assert_array_equal(pairs, want)


def _first_bins_and_their_edges(c1, c2, bins):
    """Each row's first bin (np.digitize against the inner edges of c1's histogram), and each
    first bin's own edges of c2 cut as the per-bin search cuts them (none for an empty bin)."""
    edges1 = histogram_edges(c1, bins)
    group_of = np.digitize(c1, edges1[1:-1]).astype(np.int64)
    nb = edges1.size - 1
    own = [histogram_edges(c2[group_of == g], bins) if (group_of == g).any() else np.array([]) for g in range(nb)]
    return group_of, nb, own


@pytest.mark.parametrize("rows, bins", [(3000, 6), (3000, 40), (300_000, 6)])  # many edges; rows split on threads
@pytest.mark.parametrize("weighted", [False, True])
def test_every_pair_of_bins_in_one_pass_equals_each_first_bins_own_pass(rows, bins, weighted):
    rng = np.random.default_rng(21)
    # A first feature of a few integers far from zero (one of its bins left empty); a second
    # feature tied, constant inside one first bin and of few values inside another.
    c1 = rng.choice([1e4, 1e4 + 1, 1e4 + 3, 1e4 + 7], rows)
    c2 = np.round(rng.normal(50, 20, rows), 1)
    c2[c1 == 1e4 + 1] = 7.25
    c2[c1 == 1e4 + 3] = rng.choice([-2.0, 5.5, 9.0], (c1 == 1e4 + 3).sum())
    values = rng.normal(size=rows) ** 2
    weights = rng.random(rows) * 3 if weighted else None
    group_of, nb, own = _first_bins_and_their_edges(c1, c2, bins)
    group_of[::97] = -1  # rows of no bin are skipped
    counts, lo, hi, distinct = nat.group_summaries(group_of, nb, c2, bins)
    for g in range(nb):
        mine = group_of == g
        assert counts[g] == mine.sum()
        want = nat.binning_summary(c2[mine], bins) if mine.any() else (np.nan, np.nan, 0)
        np.testing.assert_array_equal([lo[g], hi[g], distinct[g]], want)
    offsets = np.cumsum([0] + [e.size for e in own])
    closed = np.array([e.size > 0 and e[-1] == hi[g] for g, e in enumerate(own)])
    got = nat.pair_totals(group_of, nb, c2, np.concatenate(own), offsets, closed, values, weights)
    first = 0
    for g, e in enumerate(own):
        if e.size < 2:
            continue
        mine = group_of == g
        want = nat.bin_totals(c2[mine], e, closed[g], False, values[mine], None if weights is None else weights[mine])
        for part, whole in zip(want, got):
            if part is not None:
                np.testing.assert_array_equal(whole[first:first + e.size - 1], part)
        first += e.size - 1
    assert got[0].size == first


def test_pair_totals_place_a_bins_own_edges_and_drop_rows_outside_them_and_nan():
    c2 = np.array([0.0, 1.0, 2.0, np.nan, 5.0, 1.0, 3.0, 4.0])
    group_of = np.array([0, 0, 0, 0, 1, 1, 1, 1])
    # Bin 0 open at its top edge 2.0; bin 1's edges [1, 3, 4] closed at 4.
    counts, sums, _, _ = nat.pair_totals(group_of, 2, c2, np.array([0.0, 1.0, 2.0, 1.0, 3.0, 4.0]),
                                         np.array([0, 3, 6]), np.array([False, True]), np.arange(8.0))
    np.testing.assert_array_equal(counts, [1, 1, 1, 2])
    np.testing.assert_array_equal(sums, [0.0, 1.0, 5.0, 13.0])
    # A bin holding NaN has NaN extremes, as np.min and np.max give, and counts NaN once.
    counts, lo, hi, distinct = nat.group_summaries(np.r_[group_of, -1], 3, np.r_[c2, 9.0], 10)
    np.testing.assert_array_equal(counts, [4, 4, 0])
    np.testing.assert_array_equal(lo, [np.nan, 1.0, np.nan])
    np.testing.assert_array_equal(hi, [np.nan, 5.0, np.nan])
    np.testing.assert_array_equal(distinct, [4, 4, 0])


# Each first bin's own edges: equal-width ones that rounding made uneven, infinite at either end
# with the top bin closed or open, a single bin, none; and with `searched`, one bin with more edges
# than a row is compared with, so that every bin's rows are found by search instead.
PAIR_EDGES = [
    (np.linspace(0.1, 0.7, 7), True),
    (np.array([-np.inf, -1.0, 0.0, np.inf]), True),
    (np.array([-np.inf, -1.0, 0.0, np.inf]), False),
    (np.array([2.0, 3.0]), True),
    (np.array([]), False),
    (np.array([7.0]), False),
]


@pytest.mark.parametrize("searched", [False, True])
def test_pair_totals_place_values_on_and_beside_every_edge_as_a_scan_does(searched):
    groups = PAIR_EDGES + ([(np.linspace(-3.0, 3.0, 41) ** 3, True)] if searched else [])
    on = np.concatenate([e for e, _ in groups] + [[0.0, -0.0, np.inf, -np.inf, np.nan]])
    c2 = np.concatenate([on, np.nextafter(on, np.inf), np.nextafter(on, -np.inf)])
    # Every value in every first bin, and in none (-1).
    group_of = np.repeat(np.arange(-1, len(groups)), c2.size)
    c2 = np.tile(c2, len(groups) + 1)
    values = np.random.default_rng(3).normal(size=c2.size)
    edges = np.concatenate([e for e, _ in groups])
    offsets = np.cumsum([0] + [e.size for e, _ in groups])
    closed = np.array([c for _, c in groups])
    counts, sums, _, _ = nat.pair_totals(group_of, len(groups), c2, edges, offsets, closed, values)
    want_counts, want_sums = [], []
    for g, (e, top_closed) in enumerate(groups):
        mine = group_of == g
        for rows in (bins_by_scan(c2[mine], e, top_closed) if e.size > 1 else []):
            want_counts.append(rows.size)
            want_sums.append(np.sum(values[mine][rows]))
    np.testing.assert_array_equal(counts, want_counts)
    np.testing.assert_array_equal(sums, want_sums)
    # The extremes of the same bins, without the NaN that would make them NaN.
    kept = ~np.isnan(c2)
    group_of, c2 = group_of[kept], c2[kept]
    n, lo, hi, _ = nat.group_summaries(group_of, len(groups), c2, 10)
    np.testing.assert_array_equal(n, np.bincount(group_of + 1)[1:])
    np.testing.assert_array_equal(lo, [np.min(c2[group_of == g]) for g in range(len(groups))])
    np.testing.assert_array_equal(hi, [np.max(c2[group_of == g]) for g in range(len(groups))])


@pytest.mark.parametrize("call, error", [
    (lambda: nat.assign_bins(np.ones((2, 2)), np.array([0.0, 1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([0.0, 2.0, 1.0])), ValueError),
    (lambda: nat.assign_bins(np.ones(3), np.array([0.0, np.nan])), ValueError),
    (lambda: nat.assign_bins(np.array(["a", "b"], dtype=object), np.array([0.0, 1.0])), TypeError),
    (lambda: nat.bin_totals(np.ones(3), np.array([0.0, 1.0]), values=np.ones(2)), ValueError),
    (lambda: nat.bin_totals(np.ones(3), np.array([0.0, 1.0]), values=np.ones(3), weights=np.ones(4)), ValueError),
    (lambda: nat.bin_totals(np.ones(3), np.array([1.0, 0.0]), values=np.ones(3)), ValueError),
    (lambda: nat.take_column(np.ones((3, 2)), 2), IndexError),
    (lambda: nat.take_column(np.ones((3, 2)), 0, np.array([3])), IndexError),
    (lambda: nat.take_column(np.ones(3), 0), ValueError),
    (lambda: nat.place_bins(np.zeros(3), np.array([0]), np.array([1]), 0), TypeError),  # pairs not int64
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([3]), np.array([1]), 0), IndexError),
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([-1]), np.array([1]), 0), IndexError),
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([0, 1]), np.array([1]), 0), ValueError),
    (lambda: nat.group_summaries(np.array([0, 2]), 2, np.ones(2), 5), ValueError),  # bin past ngroups
    (lambda: nat.group_summaries(np.array([0, -2]), 2, np.ones(2), 5), ValueError),
    (lambda: nat.group_summaries(np.array([0, 2 ** 63 - 1]), 2, np.ones(2), 5), ValueError),
    (lambda: nat.pair_totals(np.array([0, 2 ** 63 - 1]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([0, 2]),
                             np.array([True]), np.ones(2)), ValueError),
    (lambda: nat.group_summaries(np.array([0, 1]), 2, np.ones(3), 5), ValueError),
    (lambda: nat.pair_totals(np.array([0, 1]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([0, 2]),
                             np.array([True]), np.ones(2)), ValueError),
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([0, 3]),
                             np.array([True]), np.ones(2)), ValueError),  # offsets past the edges
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([2, 0]),
                             np.array([True]), np.ones(2)), ValueError),
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, 0.0]), np.array([0, 2]),
                             np.array([True]), np.ones(2)), ValueError),  # edges that do not rise
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, np.nan]), np.array([0, 2]),
                             np.array([True]), np.ones(2)), ValueError),
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([0, 2]),
                             np.array([True, False]), np.ones(2)), ValueError),
    (lambda: nat.pair_totals(np.array([0, 0]), 1, np.ones(2), np.array([0.0, 1.0]), np.array([0, 2]),
                             np.array([True]), np.ones(3)), ValueError),
    (lambda: nat.rank_order(np.array([1 + 2j])), TypeError),
    (lambda: nat.rank_order(np.array(["b", "a"])), TypeError),
    (lambda: nat.rank_order(np.ones((2, 2))), ValueError),
    (lambda: nat.rank_order(None), TypeError),
    (lambda: nat.rank_rows(np.arange(3.0), np.ones(2)), ValueError),
    (lambda: nat.rank_rows(np.arange(3.0), np.ones(3), np.ones(4)), ValueError),
])
def test_bad_arguments_are_refused_at_the_boundary(call, error):
    with pytest.raises(error):
        call()
