"""The segmentation engine on its own, as a desk or the fairness engine calls it: the segments of a
data dictionary's test rows, the rule that finds a segment's rows again, scores and the table."""
import numpy as np
import pytest

from quib.exceptions import QuibError
from quib.metrics import get_scoring_metric
from quib.segmentation import segment_rows, segment_scores, segment_table, segments

NAMES = ["zeta", "colour", "alpha"]  # not in sorted order; "colour" holds coded text categories
TYPES = ["numerical", "categorical", "numerical"]


@pytest.fixture
def data():
    rng = np.random.default_rng(5)
    n = 300
    x = np.column_stack([rng.uniform(0, 1000, n), rng.integers(0, 3, n), rng.normal(0, 0.01, n)])
    y = rng.normal(size=n)
    test_idx = np.sort(rng.choice(n, 200, replace=False))
    train_idx = np.setdiff1d(np.arange(n), test_idx)
    return {"x": x, "y": y, "prediction": y + rng.normal(size=n) * x[:, 1], "train_idx": train_idx,
            "test_idx": test_idx, "feature_names": NAMES, "feature_types": TYPES}


@pytest.mark.parametrize("method, bins", [("uniform", 4), ("quantile", 3)])
def test_the_rule_of_each_segment_finds_its_test_rows_again(data, method, bins):
    found = segments(data, NAMES, TYPES, method=method, bins=bins)
    test_idx = data["test_idx"]
    assert [r["feature"] for r in found.values()] == sorted([r["feature"] for r in found.values()], key=NAMES.index)
    for name, rec in found.items():
        rows = segment_rows(data["x"], NAMES.index(rec["feature"]), rec["group_range"], rec["upper_bound"])
        assert np.intersect1d(rows, test_idx).tolist() == test_idx[rec["idx"]].tolist(), name
    assert [r["group_range"] for r in found.values() if r["feature"] == "colour"] == [[0.0], [1.0], [2.0]]
    assert segments(data, NAMES, TYPES, method="other") == {}


def test_rows_within_given_positions_are_the_intersection(data):
    x = data["x"].copy()
    x[::7, 0] = np.nan  # missing values belong to no interval of the rule
    rng = np.random.default_rng(1)
    shuffled = rng.permutation(data["train_idx"])
    withins = {"sorted": data["train_idx"], "unsorted, repeated": np.concatenate([shuffled, shuffled[:40]]),
               "empty": np.zeros(0, dtype=np.int64), "int32": data["test_idx"].astype(np.int32)}
    for rec in segments(data, NAMES, TYPES, method="quantile", bins=3).values():
        args = (x, NAMES.index(rec["feature"]), rec["group_range"], rec["upper_bound"])
        for case, within in withins.items():
            expected = np.intersect1d(within, segment_rows(*args))
            assert segment_rows(*args, within=within).tolist() == expected.tolist(), (rec["feature"], case)
    with pytest.raises(IndexError, match="out of bounds"):
        segment_rows(x, 0, [0.0, 10.0], ")", within=np.array([0, len(x)]))


def test_scores_and_table_of_groups(data):
    found = segments(data, NAMES, TYPES, method="uniform", bins=2)
    groups = [r["idx"] for r in found.values()] + [np.zeros(0, dtype=np.int64)]
    y, pred = data["y"][data["test_idx"]], data["prediction"][data["test_idx"]]
    for metric in ("MAE", "R2"):
        _, sign, func, needs_proba, additive = get_scoring_metric(metric, average=False)
        got = segment_scores(data, groups, func, needs_proba=needs_proba, additive=additive)
        want = [np.mean(func(y[g], pred[g])) if len(g) else np.nan for g in groups]
        np.testing.assert_allclose(got, want, rtol=1e-12)
    _, sign, func, _, additive = get_scoring_metric("MAE", average=False)
    scores = segment_scores(data, groups[:-1], func, additive=additive)
    table, names = segment_table(found, scores, sign, "MAE", feature="colour")
    assert list(table.columns) == ["Segment ID", "Feature", "Segment", "Size", "MAE"]
    colour = [k for k, r in enumerate(found.values()) if r["feature"] == "colour"]
    assert table["MAE"].tolist() == sorted(scores[colour], reverse=True)
    assert set(table["Segment"]) == {0.0, 1.0, 2.0} and all(n.startswith("colour-") for n in names)
    with pytest.raises(QuibError, match="No binning for this feature"):
        segment_table(found, scores, sign, "MAE", feature="beta")
