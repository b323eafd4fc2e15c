"""The fairness group-sum kernels: per pair and segment, the group totals of the ratio metrics and
the moments of the standardized mean difference, against pandas' grouped sums and deviations."""
import numpy as np
import pandas as pd
import pytest

from quib import _native as nat

RNG = np.random.default_rng(5)


def pandas_sums(values, codes, nseg):
    """Per segment, the sum of each column of `values` (missing terms skipped); rows with a
    negative code in no segment."""
    frame = pd.DataFrame(values)
    frame["code"] = codes
    sums = frame[frame["code"] >= 0].groupby("code").sum().reindex(range(nseg), fill_value=0.0)
    return sums.to_numpy()


def data(n, npairs, nseg):
    outcome = RNG.integers(0, 2, n).astype(float)
    label = RNG.integers(0, 2, n)
    codes = RNG.integers(-1, nseg, n)
    refs = [RNG.integers(0, 2, n).astype(float) * RNG.choice([1.0, 0.25, 3.5]) for _ in range(npairs)]
    pros = [RNG.uniform(0, 5, n) for _ in range(npairs)]
    if n:
        pros[0][RNG.integers(0, n, max(1, n // 50))] = np.nan  # a missing weight counts in no sum
    return outcome, label, codes, refs, pros


@pytest.mark.parametrize("n, npairs, nseg", [(0, 1, 3), (1, 1, 1), (500, 3, 7), (200_000, 5, 20)])
@pytest.mark.parametrize("kind", ["adverse_impact_ratio", "precision_ratio", "recall_ratio"])
def test_ratio_sums_equal_pandas_grouped_sums(kind, n, npairs, nseg):
    outcome, label, codes, refs, pros = data(n, npairs, nseg)
    sums, counts = nat.fairness_ratio_sums(kind, 1.0, outcome, label == 1, codes, nseg, refs, pros)
    assert sums.shape == (npairs, nseg, 4)
    if kind == "adverse_impact_ratio":
        fav, base = outcome == 1, np.ones(n, dtype=bool)
    else:
        fav = (outcome == 1) & (label == 1)
        base = outcome == 1 if kind == "precision_ratio" else label == 1
    assert counts.tolist() == [int(np.sum(base & (codes == s))) for s in range(nseg)]
    for p in range(npairs):
        columns = np.column_stack([np.where(fav, pros[p], 0), np.where(fav, refs[p], 0),
                                   np.where(base, pros[p], 0), np.where(base, refs[p], 0)])
        np.testing.assert_allclose(sums[p], pandas_sums(columns, codes, nseg), rtol=1e-12, atol=1e-9)


def test_adverse_impact_counts_the_favourable_class_it_is_given():
    outcome = np.array([0.0, 0.0, 1.0, 1.0])
    ones = [np.ones(4)]
    sums, _ = nat.fairness_ratio_sums("adverse_impact_ratio", 0.0, outcome, None, None, 1, ones, ones)
    assert sums[0, 0].tolist() == [2.0, 2.0, 4.0, 4.0]


@pytest.mark.parametrize("n, nseg", [(1, 1), (3, 2), (100_000, 20)])
def test_smd_moments_equal_pandas_grouped_sums_and_deviation(n, nseg):
    outcome, _, codes, refs, pros = data(n, 2, nseg)
    outcome = RNG.normal(50, 20, n)
    sums, spread, counts = nat.fairness_smd_moments(outcome, codes, nseg, refs, pros)
    frame = pd.DataFrame({"o": outcome, "code": codes})[codes >= 0]
    expected = frame.groupby("code")["o"].std(ddof=1).reindex(range(nseg))
    np.testing.assert_allclose(spread, expected.to_numpy(), rtol=1e-9, equal_nan=True)
    assert counts.tolist() == [int(np.sum(codes == s)) for s in range(nseg)]
    for p in range(2):
        columns = np.column_stack([pros[p], refs[p], outcome * pros[p], outcome * refs[p]])
        np.testing.assert_allclose(sums[p], pandas_sums(columns, codes, nseg), rtol=1e-10, atol=1e-8)


def test_without_codes_every_row_is_one_segment():
    outcome = RNG.normal(size=1000)
    ones = [np.ones(1000)]
    sums, spread, counts = nat.fairness_smd_moments(outcome, None, 1, ones, ones)
    assert counts.tolist() == [1000]
    assert spread[0] == pytest.approx(np.std(outcome, ddof=1), rel=1e-12)
    assert sums[0, 0, 2] == pytest.approx(outcome.sum(), abs=1e-9)


def members(values):
    """A group as its member list: the rows whose value is not 0, and their values."""
    rows = np.flatnonzero(values != 0)
    return rows, values[rows]


@pytest.mark.parametrize("kind", ["adverse_impact_ratio", "recall_ratio", "smd"])
def test_member_lists_sum_as_the_columns_they_stand_for(kind):
    # Indicators (counted), weights (summed) and one reference group shared by every pair.
    n, nseg = 20_000, 7
    outcome, label, codes, _, _ = data(n, 1, nseg)
    group = RNG.integers(0, 4, n)
    reference = (group == 0).astype(float)
    dense = [(group == g).astype(float) for g in (1, 2)] + [np.where(group == 3, RNG.uniform(0, 2, n), 0.0)]
    listed = [members(d) for d in dense]
    shared = members(reference)
    if kind == "smd":
        want = nat.fairness_smd_moments(outcome, codes, nseg, [reference] * 3, dense)
        got = nat.fairness_smd_moments(outcome, codes, nseg, [shared] * 3, listed)
    else:
        want = nat.fairness_ratio_sums(kind, 1.0, outcome, label == 1, codes, nseg, [reference] * 3, dense)
        got = nat.fairness_ratio_sums(kind, 1.0, outcome, label == 1, codes, nseg, [shared] * 3, listed)
    for w, g in zip(want, got):
        np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize("rows", [np.array([2, 1]), np.array([0, 3]), np.array([-1, 0]), np.array([1, 1])])
def test_member_rows_must_ascend_inside_the_rows(rows):
    with pytest.raises(ValueError, match="rows must ascend"):
        nat.fairness_ratio_sums("adverse_impact_ratio", 1.0, np.zeros(3), None, None, 1, [np.ones(3)],
                                [(rows, np.ones(2))])


@pytest.mark.parametrize("call, error", [
    (lambda: nat.fairness_smd_moments(np.zeros(3), np.array([0, 1, 2]), 2, [np.ones(3)], [np.ones(3)]), IndexError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), np.array([0, 1]), 2, [np.ones(3)], [np.ones(3)]), ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 1, [np.ones(2)], [np.ones(3)]), ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 1, [np.ones(3)], []), ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 2, [], []), ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 1, [np.ones(3)], [(np.array([0]),)]), ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 1, [np.ones(3)], [(np.array([0]), np.ones(2))]),
     ValueError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), None, 1, [np.ones(3)], [(np.array([0.0]), np.ones(1))]),
     TypeError),
    (lambda: nat.fairness_smd_moments(np.zeros(3), np.array([0.0, 1.0, 0.0]), 2, [], []), TypeError),
    (lambda: nat.fairness_ratio_sums("recall_ratio", 1.0, np.zeros(3), None, None, 1, [], []), TypeError),
    (lambda: nat.fairness_ratio_sums("recall_ratio", 1.0, np.zeros(3), np.ones(2, bool), None, 1, [], []),
     ValueError),
    (lambda: nat.fairness_ratio_sums("accuracy", 1.0, np.zeros(3), None, None, 1, [], []), ValueError),
    (lambda: nat.fairness_ratio_sums("adverse_impact_ratio", 1.0, np.array(["a"]), None, None, 1, [], []),
     TypeError),
])
def test_refuses_what_it_cannot_read(call, error):
    with pytest.raises(error):
        call()
