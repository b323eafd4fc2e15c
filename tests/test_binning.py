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


MANY = 300_000
MANY_C1 = np.round(RNG.uniform(-3, 40, size=MANY), 2)
MANY_C2 = np.where(RNG.uniform(size=MANY) < 0.01, np.nan, RNG.integers(0, 50, size=MANY).astype(float))
TOP = MANY_C1.max()


@pytest.mark.parametrize("boxes", [
    # first intervals that overlap, repeat, or hold no row
    [(0.0, 10.0, 0.0, 20.0), (0.0, 10.0, 20.0, 49.0), (0.0, 10.0, 5.0, 30.0), (10.0, 25.5, 0.0, 49.0),
     (25.5, TOP, 3.0, 7.0), (25.5, TOP, 3.0, 7.0), (-3.0, TOP, 10.0, 11.0), (50.0, 60.0, 0.0, 1.0)],
    # a two-feature search's rectangles: first intervals side by side, several boxes in each, given
    # out of order, the last closed at the column's top
    [(20.0, 30.0, 0.0, 10.0), (-3.0, 5.0, 0.0, 10.0), (-3.0, 5.0, 10.0, 49.0), (5.0, 20.0, 3.0, 4.0),
     (30.0, TOP, 0.0, 25.0), (30.0, TOP, 25.0, 49.0), (20.0, 30.0, 40.0, 49.0)],
], ids=["overlapping", "side by side"])
def test_boxes_sharing_first_intervals_on_many_rows(boxes):
    """Rectangles share their first interval, on rows enough for the passes to run in chunks on
    threads; some second columns hold NaN."""
    c1, c2 = MANY_C1, MANY_C2
    lb1, ub1, lb2, ub2 = (np.array(v) for v in zip(*boxes))
    closed1, closed2 = nat.close_boxes(c1, lb1, ub1, c2, lb2, ub2)
    np.testing.assert_array_equal(closed1, ub1 == TOP)
    inner = [(c1 >= a) & ((c1 <= b) if b == TOP else (c1 < b)) for a, b in zip(lb1, ub1)]
    np.testing.assert_array_equal(closed2, [m.any() and ub2[k] == np.max(c2[m]) for k, m in enumerate(inner)])
    closed2 = np.arange(len(boxes)) % 2 == 0
    offsets, positions = nat.box_members(c1, lb1, ub1, closed1, c2, lb2, ub2, closed2)
    expected = members_by_scan(c1, c2, zip(lb1, ub1, closed1, lb2, ub2, closed2))
    for b, rows in enumerate(expected):
        np.testing.assert_array_equal(positions[offsets[b]:offsets[b + 1]], rows)
    offsets, positions = nat.box_members(c1, lb1, ub1, closed1)
    np.testing.assert_array_equal(positions, np.concatenate(members_by_scan(c1, None, zip(lb1, ub1, closed1,
                                                                                         lb2, ub2, closed2))))


def test_side_by_side_intervals_with_missing_first_values_and_intervals_of_no_width():
    """Rows whose first value is missing lie in no interval; an open interval of no width holds
    nothing and a closed one the rows at its value, beside intervals that touch."""
    c1 = np.where(RNG.uniform(size=MANY) < 0.01, np.nan, MANY_C1)
    c2 = MANY_C2
    boxes = [(5.0, 5.0, False), (-3.0, 5.0, False), (5.0, 7.0, False), (7.0, 7.0, True), (7.5, 20.0, False),
             (20.0, 40.0, True), (-3.0, 5.0, False)]
    lb1, ub1, closed1 = (np.array(v) for v in zip(*boxes))
    lb2, ub2 = np.full(len(boxes), 0.0), np.array([49.0, 20.0, 30.0, 49.0, 10.0, 25.0, 49.0])
    _, closed2 = nat.close_boxes(c1, lb1, ub1, c2, lb2, ub2)
    # the closing rule reads the first column's top, NaN here: no first interval is closed by it
    inner = [(c1 >= a) & (c1 < b) for a, b, _ in boxes]
    np.testing.assert_array_equal(closed2, [m.any() and ub2[k] == np.max(c2[m]) for k, m in enumerate(inner)])
    closed2 = np.arange(len(boxes)) % 3 == 0
    offsets, positions = nat.box_members(c1, lb1, ub1, closed1, c2, lb2, ub2, closed2)
    expected = members_by_scan(c1, c2, zip(lb1, ub1, closed1, lb2, ub2, closed2))
    assert expected[3].size > 0 and expected[0].size == 0
    for b, rows in enumerate(expected):
        np.testing.assert_array_equal(positions[offsets[b]:offsets[b + 1]], rows)


def test_empty_inputs():
    bin_of, offsets, order = nat.assign_bins(np.array([]), np.array([0.0, 1.0]))
    assert bin_of.size == 0 and order.size == 0 and list(offsets) == [0, 0]
    offsets, positions = nat.box_members(np.array([1.0]), np.array([]), np.array([]))
    assert list(offsets) == [0] and positions.size == 0


def auc_by_bin(y, score, bin_of, nbins, whole=False):
    """nat.bin_auc on the rows sorted by ascending score."""
    order = np.argsort(score)
    return nat.bin_auc(y[order], score[order], bin_of[order], nbins, whole)


@pytest.mark.parametrize("scores", ["distinct", "rounded", "four values", "constant"])
def test_bin_auc_is_the_metric_of_every_bin_bit_for_bit(scores):
    from quib.metrics import auc

    rng = np.random.default_rng(3)
    for _ in range(40):
        n = int(rng.integers(1, 300))
        y = (rng.random(n) < rng.random()).astype(float)
        score = {"distinct": rng.random(n), "rounded": np.round(rng.random(n), 1),
                 "four values": rng.integers(0, 4, n).astype(float), "constant": np.full(n, 0.5)}[scores]
        nbins = int(rng.integers(1, 6))
        bin_of = rng.integers(-1, nbins, n)  # -1: in no bin; some bins end up empty or of one label
        got = auc_by_bin(y, score, bin_of, nbins)
        want = [auc(y[bin_of == k], score[bin_of == k]) for k in range(nbins)]
        np.testing.assert_array_equal(got, want)
        # the whole set's from the same walk, rows in no bin included
        np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins, whole=True), want + [auc(y, score)])


def test_bin_auc_leaves_labels_and_scores_it_does_not_take_to_the_metric():
    y, score = np.array([0.0, 0.0, 1.0, 1.0]), np.array([0.1, 0.4, 0.35, 0.8])
    assert auc_by_bin(y, score, np.zeros(4, dtype=np.int64), 1)[0] == 0.75
    assert auc_by_bin(np.array([0.0, 0.0, 2.0, 2.0]), score, np.zeros(4, dtype=np.int64), 1) is None
    assert auc_by_bin(y, np.array([0.1, np.nan, 0.35, 0.8]), np.zeros(4, dtype=np.int64), 1) is None
    # A row in no bin is not read: its NaN score (sorted last) changes nothing.
    got = auc_by_bin(np.append(y, 1.0), np.append(score, np.nan), np.array([0, 0, 0, 0, -1]), 1)
    assert got[0] == 0.75
    # ... unless the whole set is asked for, which reads every row
    assert auc_by_bin(np.append(y, 1.0), np.append(score, np.nan), np.array([0, 0, 0, 0, -1]), 1, whole=True) is None
    assert auc_by_bin(np.append(y, 2.0), np.append(score, 0.9), np.array([0, 0, 0, 0, -1]), 1, whole=True) is None


@pytest.mark.parametrize("scores, nbins", [("distinct", 7), ("rounded", 7), ("rounded", 1), ("distinct", 40),
                                           ("three values", 3)])
def test_bin_auc_on_many_rows_is_the_metric_bit_for_bit(scores, nbins):
    # Enough rows that the curves are walked on threads; ties across bins, an empty bin, a bin of
    # one label and rows in no bin.
    from quib.metrics import auc

    rng = np.random.default_rng(11)
    n = 300_000
    score = {"distinct": rng.random(n), "rounded": np.round(rng.random(n), 2),
             "three values": rng.integers(0, 3, n) / 2}[scores]
    y = (rng.random(n) < score).astype(float)
    bin_of = rng.integers(-1, nbins, n)
    if nbins > 2:
        bin_of[bin_of == 1] = 0  # bin 1 empty
        y[bin_of == 2] = 1.0  # bin 2 of one label
    want = [auc(y[bin_of == k], score[bin_of == k]) for k in range(nbins)] + [auc(y, score)]
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins, whole=True), want)
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins), want[:-1])
    np.testing.assert_array_equal(auc_by_bin(y, score, np.zeros(n, dtype=np.int64), 1), want[-1:])
    y[np.flatnonzero(bin_of == -1)[0]] = 2.0  # a row in no bin that the whole set would read
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins), want[:-1])
    assert auc_by_bin(y, score, bin_of, nbins, whole=True) is None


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


@pytest.mark.parametrize("rows", [5000, 300_000])  # the larger one is read on threads
def test_members_among_listed_rows_are_those_of_a_pass_over_them(rows):
    rng = np.random.default_rng(23)
    c1, c2 = rng.integers(0, 5, rows).astype(float), np.round(rng.normal(size=rows), 2)
    listed = np.sort(rng.choice(rows, rows // 3, replace=False))
    boxes = (np.array([1.0, 1.0, 3.0]), np.array([2.0, 2.0, 4.0]), np.array([False, False, True]),
             np.array([-0.5, 0.5, -9.0]), np.array([0.25, 1.5, 9.0]), np.array([True, False, False]))
    got = nat.listed_box_members(c1, c2, listed, *boxes)
    lb1, ub1, cl1, lb2, ub2, cl2 = boxes
    offsets, local = nat.box_members(c1[listed], lb1, ub1, cl1, c2[listed], lb2, ub2, cl2)
    np.testing.assert_array_equal(got[0], offsets)
    np.testing.assert_array_equal(got[1], listed[local])
    for bad in (np.r_[listed, rows], np.r_[-1, listed], listed[::-1], np.r_[listed[:2], listed[1:]]):
        assert nat.listed_box_members(c1, c2, bad, *boxes) is None


@pytest.mark.parametrize("rows", [5000, 300_000])  # the larger one is read on threads
def test_members_of_rows_placed_in_groups_are_those_of_a_pass_over_every_row(rows):
    rng = np.random.default_rng(24)
    c1, c2 = rng.uniform(0, 6, rows), np.round(rng.normal(size=rows), 2)
    group_of = np.minimum(c1 // 2, 2).astype(np.int64)
    group_of[::50] = -1  # rows of no group are in no box
    boxes = (np.array([0.0, 4.0, 0.0, 4.0]), np.array([2.0, 6.0, 2.0, 6.0]),
             np.array([-0.5, 0.0, 0.5, -9.0]), np.array([0.25, 1.5, 9.0, 9.0]))
    box_group = np.array([0, 2, 0, 2])  # group 1 has no box
    offsets, positions = nat.grouped_box_members(group_of, 3, c1, c2, box_group, *boxes)
    lb1, ub1, lb2, ub2 = boxes
    for k in range(4):
        want = np.flatnonzero((group_of == box_group[k]) & (c1 >= lb1[k]) & (c1 < ub1[k]) & (c2 >= lb2[k])
                              & (c2 < ub2[k]))
        np.testing.assert_array_equal(positions[offsets[k]:offsets[k + 1]], want)
    outside = group_of.copy()
    outside[-1] = 3
    assert nat.grouped_box_members(outside, 3, c1, c2, box_group, *boxes) is None
    assert nat.grouped_box_members(group_of, 2, c1, c2, box_group, *boxes) is None  # a box of group 2


@pytest.mark.parametrize("call, error", [
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.array([0, 1, 0]), 1), ValueError),  # bin past nbins
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.array([0, -2, 0]), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.array([0.0, 2.0, 1.0]), np.zeros(3, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.array([0.0, np.nan, 1.0]), np.zeros(3, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(2.0), np.zeros(3, dtype=np.int64), 1), ValueError),
    # unsorted or NaN before the end, on enough rows to be checked on threads
    (lambda: nat.bin_auc(np.ones(300_000), np.r_[np.arange(299_999.0), 7.0], np.zeros(300_000, dtype=np.int64), 1),
     ValueError),
    (lambda: nat.bin_auc(np.ones(300_000), np.r_[np.arange(150_000.0), np.nan, np.arange(150_000.0, 299_999.0)],
                         np.zeros(300_000, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(300_000), np.arange(300_000.0), np.r_[np.zeros(200_000, dtype=np.int64), 3,
                                                                       np.zeros(99_999, dtype=np.int64)], 2, True),
     ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(2, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(3), 1), TypeError),  # bins as floats
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(3, dtype=np.int64), -1), ValueError),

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
    (lambda: nat.place_bins(np.zeros(3), np.array([0]), np.array([1]), 0), TypeError),  # pairs not int64
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([3]), np.array([1]), 0), IndexError),
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([-1]), np.array([1]), 0), IndexError),
    (lambda: nat.place_bins(np.zeros(3, dtype=np.int64), np.array([0, 1]), np.array([1]), 0), ValueError),
    (lambda: nat.group_summaries(np.array([0, 2]), 2, np.ones(2), 5), ValueError),  # bin past ngroups
    (lambda: nat.group_summaries(np.array([0, -2]), 2, np.ones(2), 5), ValueError),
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
