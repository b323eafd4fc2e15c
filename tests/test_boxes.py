"""Box membership kernels against masks over the same rows: the closing rule of the region
searches, and the rows inside each box, among listed rows and in groups."""
import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(7)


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


@pytest.mark.parametrize("rows, nboxes", [(300_000, 1), (5000, 3), (300_000, 3), (5000, 4), (300_000, 4),
                                           (300_000, 8), (300_000, 11), (300_000, 40), (300_000, 70)])
def test_members_of_rows_placed_in_groups_are_those_of_a_pass_over_every_row(rows, nboxes):
    # The larger sets are read on threads; up to eight boxes each box is tested against every row,
    # up to 64 a row's boxes are kept as bits of a word between the two passes, more take the
    # second pass over the columns again.
    rng = np.random.default_rng(24)
    c1, c2 = rng.uniform(0, 6, rows), np.round(rng.normal(size=rows), 2)
    c2[::97] = np.nan  # never inside
    group_of = np.minimum(c1 // 2, 2).astype(np.int64)
    group_of[::50] = -1  # rows of no group are in no box
    group_of[1::37] = 1  # nor rows of another group than the box's, whatever their values
    pick = [1, 0, 3, 2][:nboxes]  # the first box is of group 2
    boxes = tuple(b[pick] for b in (np.array([0.0, 4.0, 0.0, 4.0]), np.array([2.0, 6.0, 2.0, 6.0]),
                                    np.array([-0.5, 0.0, 0.5, -9.0]), np.array([0.25, 1.5, 9.0, 9.0])))
    box_group = np.array([0, 2, 0, 2])[pick]  # group 1 has no box
    if nboxes > 4:  # overlapping boxes of groups 0 and 2 more
        extra = nboxes - 4
        group = np.where(np.arange(extra) % 2 == 0, 0, 2)
        low = rng.uniform(-1, 1, extra)
        boxes = (np.r_[boxes[0], 2.0 * group], np.r_[boxes[1], 2.0 * group + 2],
                 np.r_[boxes[2], low], np.r_[boxes[3], low + rng.uniform(0.1, 2, extra)])
        box_group = np.r_[box_group, group]
    offsets, positions = nat.grouped_box_members(group_of, 3, c1, c2, box_group, *boxes)
    lb1, ub1, lb2, ub2 = boxes
    for k in range(nboxes):
        want = np.flatnonzero((group_of == box_group[k]) & (c1 >= lb1[k]) & (c1 < ub1[k]) & (c2 >= lb2[k])
                              & (c2 < ub2[k]))
        np.testing.assert_array_equal(positions[offsets[k]:offsets[k + 1]], want)
    for wrong in (3, -2, np.iinfo(np.int64).max):
        outside = group_of.copy()
        outside[-1] = wrong
        assert nat.grouped_box_members(outside, 3, c1, c2, box_group, *boxes) is None
    assert nat.grouped_box_members(group_of, 2, c1, c2, box_group, *boxes) is None  # a box of group 2


@pytest.mark.parametrize("call, error", [
    (lambda: nat.box_members(np.ones(3), np.zeros(2), np.ones(1)), ValueError),
    (lambda: nat.box_members(np.ones(3), np.zeros(1), np.ones(1), None, np.ones(2), np.zeros(1), np.ones(1)),
     ValueError),
    (lambda: nat.box_members(np.ones(3), np.zeros(1), np.ones(1), np.array([True, False])), ValueError),
    (lambda: nat.close_boxes(None, np.zeros(1), np.ones(1)), TypeError),
])
def test_bad_arguments_are_refused_at_the_boundary(call, error):
    with pytest.raises(error):
        call()


def test_no_box_and_no_row():
    offsets, positions = nat.box_members(np.array([1.0]), np.array([]), np.array([]))
    assert list(offsets) == [0] and positions.size == 0
    offsets, positions = nat.box_members(np.array([]), np.array([0.0]), np.array([1.0]))
    assert list(offsets) == [0, 0] and positions.size == 0
