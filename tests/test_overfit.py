"""Overfit detection: the histogram detector, OverFit and OverFitComp."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import quib.diagnoser.overfit as overfit_module
from quib.diagnoser.overfit import BaseDetector, HistogramDetector, OverFit, OverFitComp
from quib.exceptions import MISSING_SLICE_VALUES, QuibError, QuibInfo
from tests.reference.regions import overfit_search

NO_REGIONS = "No overfit regions detected."


# ---------------------------------------------------------------- data


def planted(n=3000, seed=0, bands=((0.6, 0.8, 1.0),), n_features=3, grid=False):
    """Rows whose test predictions are worse than the training ones inside `bands` of X0.

    Each band (lo, hi, noise) adds noise of that size to the test predictions with lo <= X0 < hi;
    elsewhere both sets carry the same small error. With `grid`, features take values on a grid
    of 0.01, so that many of them fall on bin edges.
    """
    rng = np.random.default_rng(seed)
    if grid:
        x = rng.integers(0, 101, size=(n, n_features)) / 100
    else:
        x = rng.uniform(0, 1, size=(n, n_features))
    y = x[:, 0] + rng.normal(scale=0.1, size=n)
    test = np.zeros(n, bool)
    test[rng.permutation(n)[: n // 3]] = True
    # the test range of every feature is [0, 1], so that the bin edges fall on tenths
    x[np.flatnonzero(test)[:2]] = [[0.0], [1.0]]
    pred = y + rng.normal(scale=0.1, size=n)
    for lo, hi, noise in bands:
        inside = test & (x[:, 0] >= lo) & (x[:, 0] < hi)
        pred[inside] = y[inside] + rng.normal(scale=noise, size=inside.sum())
    names = ["X%d" % i for i in range(n_features)]
    return dict(x=x, y=y, prediction=pred, train_idx=np.flatnonzero(~test), test_idx=np.flatnonzero(test),
                feature_names=names, feature_types=["numerical"] * n_features)


def planted_classes(n=3000, seed=1, grid=False):
    """Labels and probabilities that separate well except for the test rows with X0 in [0.6, 0.8)."""
    d = planted(n, seed, bands=(), grid=grid)
    rng = np.random.default_rng(seed)
    y = (d["x"][:, 0] + rng.normal(scale=0.2, size=n) > 0.5).astype(float)
    proba = np.clip(0.5 + (y - 0.5) * 0.8 + rng.normal(scale=0.1, size=n), 0, 1)
    test = np.zeros(n, bool)
    test[d["test_idx"]] = True
    band = test & (d["x"][:, 0] >= 0.6) & (d["x"][:, 0] < 0.8)
    proba[band] = rng.random(band.sum())
    d.update(y=y, prediction=(proba > 0.5).astype(float), prediction_proba=proba)
    return d


def fitted(data=None, **kw):
    data = planted() if data is None else data
    diag = OverFit(estimator=None, **{"slice_features": ["X0"], "metric": "MSE", **kw})
    diag.fit(**data)
    return diag


# ---------------------------------------------------------------- construction


def test_overfit_defaults_and_signature():
    diag = OverFit("model", ["f1"])
    assert (diag.threshold, diag.method, diag.bins, diag.min_samples, diag.metric) == (1.2, "histogram", 10, 20, None)
    assert (diag.random_state, diag.diag, diag.output, diag.task_type) == (0, None, None, None)
    assert str(inspect.signature(OverFit)) == (
        "(estimator, slice_features, task_type=None, threshold=1.2, method='histogram', bins=10, min_samples=20,"
        " metric=None, random_state=0)")
    assert OverFit.__doc__.startswith("Overfit Test.")
    assert OverFitComp.__doc__.startswith("Detect overfit regions based on 1D or 2D features among models.")
    with pytest.raises(TypeError):
        OverFit("model")


@pytest.mark.parametrize("metric, threshold, stored", [
    ("MSE", 1.2, 1.2),          # smaller is better: kept
    ("AUC", 1.2, 1 / 1.2),      # larger is better: inverted
    ("AUC", 0, 0),              # not positive: kept whatever the sign
    ("AUC", -2.0, -2.0),
])
def test_threshold_is_stored_relative_to_the_score_sign(metric, threshold, stored):
    det = BaseDetector(threshold=threshold, metric=metric)
    assert det.threshold == pytest.approx(stored)
    assert det.detected_region_stats is None
    assert HistogramDetector().min_samples == 30


# ---------------------------------------------------------------- slice operations


@pytest.fixture
def one_feature_detector():
    det = HistogramDetector(metric="MSE")
    det.fidx = [0]
    det.threshold_value = 0.5
    return det


def test_get_index_bounds_and_nan(one_feature_detector):
    x = np.array([0.0, 1.0, 2.0, np.nan, 3.0, 2.0])
    assert one_feature_detector.get_index(x, 1.0, 2.0).tolist() == [1]
    assert one_feature_detector.get_index(x, 1.0, 2.0, right=True).tolist() == [1, 2, 5]
    two = HistogramDetector()
    two.fidx = [0, 1]
    # a two-feature detector tests the second pair on the one column it is given
    assert two.get_index(x, 100, 200, 0.0, 1.0).tolist() == [0]


def test_slice_rules_and_gap_test(one_feature_detector):
    det = one_feature_detector
    train_x, test_x = np.array([0.0, 0.1, 5.0]), np.array([0.0, 0.2, 0.3, 5.0])
    train_y, test_y = np.zeros(3), np.zeros(4)
    train_p, test_p = np.zeros(3), np.array([0.0, 1.0, 0.0, 0.0])
    args = (train_x, test_x, train_y, test_y, train_p, test_p)
    # gap = test MSE 1/3 - train MSE 0 on [0, 1)
    rule = det.get_rule_list(*args, 0.0, 1.0)[0]
    assert rule == {"splits": {"f0": {"lb": 0.0, "ub": 1.0}}, "values": pytest.approx(1 / 3), "counts": 3}
    # no training row in [0.15, 1): the gap stays the integer 0
    empty = det.get_rule_list(*args, 0.15, 1.0)[0]
    assert empty["values"] == 0 and type(empty["values"]) is int and empty["counts"] == 2
    det.threshold_value = 1 / 3
    assert det.evaluate_slice(*args, 0.0, 1.0) == [{"lb1": 0.0, "ub1": 1.0}]  # non-strict
    det.threshold_value = 0.34
    assert det.evaluate_slice(*args, 0.0, 1.0) == []
    det.threshold_value = 0.0
    assert det.evaluate_slice(*args, 1.0, 2.0) == []  # no test row: never a region


# ---------------------------------------------------------------- the search against its formulation


def assert_same_records(got, want):
    assert len(got) == len(want)
    for a, b in zip(got, want):
        if isinstance(b, dict):
            assert list(a) == list(b)
            assert_same_records(list(a.values()), list(b.values()))
        elif type(b) is int:  # counts, and the gap of a slice missing one side
            assert type(a) is int and a == b
        else:  # the same numbers: the search scores a slice as its scoring function does
            assert a == b or (np.isnan(a) and np.isnan(b))


@pytest.mark.parametrize("metric", ["MSE", "AUC", "LogLoss", "Brier"])
@pytest.mark.parametrize("weights", [None, "random", "some zero"])
@pytest.mark.parametrize("features", [["X0"], ["X0", "X1"]])
def test_search_matches_its_slice_by_slice_formulation(metric, weights, features):
    d = planted(grid=True) if metric == "MSE" else planted_classes(grid=True)
    scores = d["prediction"] if metric == "MSE" else d["prediction_proba"]
    rng = np.random.default_rng(5)
    w = None if weights is None else rng.random(d["y"].size)
    if weights == "some zero":
        w[d["x"][:, 0] < 0.3] = 0.0
    tr, te = d["train_idx"], d["test_idx"]
    tw, tew = (None, None) if w is None else (w[tr], w[te])
    args = (d["x"][tr], d["y"][tr], scores[tr], d["x"][te], d["y"][te], scores[te])
    det = HistogramDetector(slice_features=features, metric=metric, threshold=1.05, min_samples=10, bins=8)
    det.feature_names = d["feature_names"]
    det._fit(*args, train_sample_weight=tw, test_sample_weight=tew)
    regions, rules, edges = overfit_search(det, args[0], args[3], args[1], args[4], args[2], args[5], tw, tew)
    assert len(det.detected_region) > 0
    assert_same_records(det.detected_region, [
        {**r, **{k: v for k, v in got.items() if k in ("lb2q", "ub2q")}} for r, got in zip(regions, det.detected_region)])
    assert_same_records(det.rule_list, rules)
    np.testing.assert_array_equal(det.bins1d, edges)


@pytest.mark.parametrize("metric", ["MSE", "AUC"])
def test_second_bounds_percentiles_are_scipys_among_the_first_bins_test_values(metric):
    # MSE takes the pairs of bins (the percentiles counted where the rows lie), AUC the ranked walk.
    from scipy.stats import percentileofscore
    d = planted(grid=True) if metric == "MSE" else planted_classes(grid=True)
    scores = d["prediction"] if metric == "MSE" else d["prediction_proba"]
    tr, te = d["train_idx"], d["test_idx"]
    det = HistogramDetector(slice_features=["X0", "X1"], metric=metric, threshold=1.05, min_samples=10, bins=8)
    det.feature_names = d["feature_names"]
    det._fit(d["x"][tr], d["y"][tr], scores[tr], d["x"][te], d["y"][te], scores[te])
    assert len(det.detected_region) > 0
    x0, x1 = d["x"][te, 0], d["x"][te, 1]
    first = np.digitize(x0, det.bins1d[1:-1])
    for region in det.detected_region:
        k = np.searchsorted(det.bins1d, region["lb1"], side="right") - 1
        values = x1[first == k]
        weak = region["ub2"] == values.max()
        assert region["lb2q"] == percentileofscore(values, region["lb2"], kind="strict")
        assert region["ub2q"] == percentileofscore(values, region["ub2"], kind="weak" if weak else "strict")
        assert isinstance(region["lb2q"], np.float64) and isinstance(region["ub2q"], np.float64)


@pytest.mark.parametrize("features", [["X0"], ["X0", "X1"]])
def test_auc_on_tied_scores_and_integer_labels_matches_the_slice_by_slice_formulation(features):
    # Scores of a few values tie across bins and within them; labels come as integers.
    d = planted_classes(grid=True)
    scores = np.round(d["prediction_proba"], 1)
    y = d["y"].astype(np.int64)
    tr, te = d["train_idx"], d["test_idx"]
    args = (d["x"][tr], y[tr], scores[tr], d["x"][te], y[te], scores[te])
    det = HistogramDetector(slice_features=features, metric="AUC", threshold=1.05, min_samples=10, bins=8)
    det.feature_names = d["feature_names"]
    det._fit(*args)
    regions, rules, _ = overfit_search(det, args[0], args[3], args[1], args[4], args[2], args[5], None, None)
    assert len(det.detected_region) > 0
    assert_same_records(det.detected_region, [
        {**r, **{k: v for k, v in got.items() if k in ("lb2q", "ub2q")}} for r, got in zip(regions, det.detected_region)])
    assert_same_records(det.rule_list, rules)


# OverFit hands its detector the rows as positions; the detector's own fit on the cut rows is
# the reference, for metrics averaged natively and for those whose functions are called.
USER_MSE = {"name": "SQ", "sign": -1, "additive": True,
            "func": lambda y, p, sample_weight=None: float(np.average((y - p) ** 2, weights=sample_weight)),
            "row_func": lambda y, p: (y - p) ** 2}


@pytest.mark.parametrize("metric", ["MSE", "AUC", "LogLoss", "user"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("features", [["X0"], ["X0", "X1"]])
def test_fit_by_positions_equals_fit_on_cut_rows(metric, weighted, features, same_state):
    d = planted_classes(grid=True) if metric in ("AUC", "LogLoss") else planted(grid=True)
    w = np.random.default_rng(2).uniform(0.5, 2, d["y"].size) if weighted else None
    m = USER_MSE if metric == "user" else metric
    diag = OverFit(estimator=None, slice_features=features, metric=m, threshold=1.05, min_samples=10, bins=8)
    diag.fit(**d, sample_weight=w)
    det = HistogramDetector(slice_features=features, metric=m, threshold=1.05, min_samples=10, bins=8)
    p = d["prediction_proba"] if det.needs_proba else d["prediction"]
    tr, te = d["train_idx"], d["test_idx"]
    table = det.fit(train_x=d["x"][tr], train_y=d["y"][tr], test_x=d["x"][te], test_y=d["y"][te],
                    train_pred=p[tr], test_pred=p[te], train_sample_weight=None if w is None else w[tr],
                    test_sample_weight=None if w is None else w[te], feature_names=d["feature_names"])
    assert table is not None
    pd.testing.assert_frame_equal(diag.output, table, check_exact=True)
    for name in ("x", "y", "threshold_value", "fidx", "detected_region", "rule_list", "detected_region_stats",
                 "bins1d") + (("bin_stats",) if len(features) > 1 else ()):
        assert same_state(getattr(diag.diag, name), getattr(det, name)), name


def test_test_rows_kept_by_the_detector_are_cut_when_first_read():
    import copy

    d = planted()
    diag = fitted(d)
    other = copy.deepcopy(diag.diag)
    assert {"x", "y"} <= set(vars(other))
    np.testing.assert_array_equal(other.y, d["y"][d["test_idx"]])
    np.testing.assert_array_equal(diag.diag.x, d["x"][d["test_idx"]])
    diag.fit(**{**d, "train_idx": d["test_idx"], "test_idx": d["train_idx"]})
    np.testing.assert_array_equal(diag.diag.x, d["x"][d["train_idx"]])
    np.testing.assert_array_equal(diag.get_marginal().value["y"], d["y"][d["train_idx"]])


# ---------------------------------------------------------------- found regions


def test_planted_regions_are_found_and_ranked_by_gap():
    diag = fitted(planted(n=6000, bands=((0.1, 0.3, 0.5), (0.6, 0.8, 1.0))), threshold=1.5)
    table = diag.output
    assert list(table.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert table.index.tolist() == [0, 1]
    documented = pd.DataFrame(diag.diag.detected_region_stats).loc[
        :, ["lb1", "ub1", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]].rename(columns={"lb1": "[X0", "ub1": "X0)"})
    pd.testing.assert_frame_equal(table, documented, check_exact=True)
    np.testing.assert_allclose(table[["[X0", "X0)"]].to_numpy(), [[0.6, 0.8], [0.1, 0.3]], atol=2e-3)
    assert table["Gap"].is_monotonic_decreasing
    assert (table["Gap"] >= diag.diag.threshold_value).all()
    # the records keep the region keys and both score keys; the table shows seven columns
    assert list(diag.diag.detected_region_stats[0]) == [
        "lb1", "ub1", "#Train", "#Test", "test_MSE All", "test_MSE", "train_MSE All", "train_MSE", "Gap"]
    result = diag.get_result()
    assert result.key == "overfit_data" and list(result.value) == ["data", "threshold_value"]
    assert result.value["data"] is diag.output


def test_table_scores_the_rows_inside_each_region():
    d = planted(bands=((0.6, 1.01, 1.0),))  # a band that reaches the largest test value
    diag = fitted(d)
    x, y, p = d["x"][:, 0], d["y"], d["prediction"]
    top = x[d["test_idx"]].max()
    row = diag.output.iloc[0]
    assert row["X0)"] == top

    def inside(idx):
        v = x[idx]
        return idx[(v >= row["[X0"]) & (v <= row["X0)"])]  # closed: the bound is the top test value

    tr, te = inside(d["train_idx"]), inside(d["test_idx"])
    assert (row["#Train"], row["#Test"]) == (tr.size, te.size)
    assert row["test_MSE"] == pytest.approx(np.mean((y[te] - p[te]) ** 2))
    assert row["train_MSE"] == pytest.approx(np.mean((y[tr] - p[tr]) ** 2))
    # the same rule gives the overfit positions: the row holding the top value is one of them
    positions = diag.get_target_idx()
    np.testing.assert_array_equal(d["test_idx"][positions], te)
    assert np.argmax(x[d["test_idx"]]) in positions


def two_feature_data(n=4000, seed=3):
    """Test rows with X0 < 0.5 have X1 in [10, 15] only, several exactly at 15, their bin's top
    value; the test predictions are poor where X1 >= 12.5 there. X1 runs up to 20 elsewhere."""
    rng = np.random.default_rng(seed)
    x0 = rng.uniform(0, 1, n)
    x0[:2] = [0.0, 1.0]
    x1 = np.where(x0 < 0.5, rng.uniform(10, 15, n), rng.uniform(10, 20, n))
    x1[2:40] = np.where(x0[2:40] < 0.5, 15.0, x1[2:40])
    x = np.column_stack([x0, x1, rng.uniform(size=n)])
    y = rng.normal(size=n)
    pred = y + rng.normal(scale=0.1, size=n)
    test = np.zeros(n, bool)
    test[rng.permutation(n)[: n // 2]] = True
    test[:40] = True
    bad = test & (x0 < 0.5) & (x1 >= 12.5)
    pred[bad] = y[bad] + rng.normal(scale=1.0, size=bad.sum())
    return dict(x=x, y=y, prediction=pred, train_idx=np.flatnonzero(~test), test_idx=np.flatnonzero(test),
                feature_names=["X0", "X1", "X2"], feature_types=["numerical"] * 3)


def test_two_feature_regions_count_exactly_their_own_rows():
    d = two_feature_data()
    diag = fitted(d, slice_features=["X0", "X1"], bins=2)
    table = diag.output
    assert list(table.columns) == [
        "[X0", "X0)", "[X1", "X1)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    row = table.iloc[0]
    assert (row["[X0"], row["X0)"], row["X1)"]) == (0.0, 0.5, 15.0)
    x0, x1 = d["x"][:, 0], d["x"][:, 1]

    def inside(idx):
        # the first interval is open at 0.5; the second closes at 15, the largest X1 among the
        # test rows of the first interval, though X1 runs up to 20 over all test rows
        keep = (x0[idx] >= row["[X0"]) & (x0[idx] < row["X0)"]) & (x1[idx] >= row["[X1"]) & (x1[idx] <= 15.0)
        return idx[keep]

    te, tr = inside(d["test_idx"]), inside(d["train_idx"])
    assert (row["#Test"], row["#Train"]) == (te.size, tr.size)
    assert (x1[te] == 15.0).sum() >= 10
    # every feature against its own bounds: X1 (10..20) never against X0's (0..1)
    np.testing.assert_array_equal(d["test_idx"][diag.get_target_idx()], te)
    record = diag.diag.detected_region_stats[0]
    assert record["ub2q"] == 100.0 and list(record)[:6] == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"]


def strict_mse(y, p, sample_weight=None):
    assert len(y) > 0, "scored an empty selection"
    return float(np.average((y - p) ** 2, weights=sample_weight))


STRICT = {"name": "SE", "func": strict_mse, "sign": -1}


def test_regions_without_rows_on_one_side_are_never_scored():
    d = planted(bands=())
    test = np.zeros(d["y"].size, bool)
    test[d["test_idx"]] = True
    d["x"][~test, 0] *= 0.5  # training rows only below 0.5
    # threshold 1: a gap of 0 passes, so the bins without training rows are candidates
    diag = fitted(d, metric=STRICT, threshold=1.0)
    assert all(r["values"] == 0 for r in diag.diag.rule_list if r["splits"]["f0"]["lb"] >= 0.5)
    assert diag.diag.detected_region[-1]["ub1"] == d["x"][d["test_idx"], 0].max()
    assert diag.output is None or (diag.output["[X0"] < 0.5).all()

    class Given(HistogramDetector):
        """Hands the table a region without any row next to one with rows."""

        def _fit(self, train_x, train_y, train_pred, test_x, test_y, test_pred, **weights):
            self.x, self.fidx, self.threshold_value = test_x, [0], 0.0
            self.detected_region = [{"lb1": 5.0, "ub1": 6.0}, {"lb1": 0.0, "ub1": 0.5}]

    x = d["x"][:, :1]
    table = Given(metric=STRICT).fit(x, d["y"], x, d["y"], d["prediction"], d["prediction"] + 1, ["X0"])
    assert table[["[X0", "X0)"]].to_numpy().tolist() == [[0.0, 0.5]]


@pytest.mark.parametrize("features, fidx, columns", [
    (["X5", "X2", "X5"], [5, 2], ["[X5", "X5)", "[X2", "X2)"]),
    (["X2", "X2"], [2], ["[X2", "X2)"]),
])
def test_slice_feature_positions(features, fidx, columns):
    d = planted(n_features=6)
    diag = fitted(d, slice_features=features, threshold=1.0, min_samples=1)
    assert diag.diag.fidx == fidx
    assert list(diag.output.columns[:-5]) == columns


def test_constant_test_column_is_one_bin_around_its_value():
    d = planted(bands=())
    d["x"][:, 1] = 0.25
    d["prediction"][d["test_idx"]] += 1.0
    diag = fitted(d, slice_features=["X1"])
    np.testing.assert_allclose(diag.diag.bins1d, [-0.25, 0.75])
    region = diag.diag.detected_region[0]
    assert region == {"lb1": 0.25, "ub1": 0.25}
    assert diag.diag.rule_list[0]["splits"]["f0"] == {"lb": -0.25, "ub": 0.75}
    assert diag.output.iloc[0]["#Test"] == len(d["test_idx"])


def test_distinct_values_below_bins_give_fewer_equal_width_bins():
    d = planted(bands=())
    d["x"][:, 1] = np.random.default_rng(0).choice([0.0, 1.0, 2.0, 10.0], size=d["y"].size)
    diag = fitted(d, slice_features=["X1"])
    np.testing.assert_allclose(diag.diag.bins1d, [0.0, 2.5, 5.0, 7.5, 10.0])


def test_zero_training_weights_score_unweighted():
    d = planted()
    plain = fitted(d).diag.threshold_value
    w = np.ones(d["y"].size)
    w[d["train_idx"]] = 0.0
    assert fitted({**d, "sample_weight": w}).diag.threshold_value == pytest.approx(plain, rel=1e-12)


def test_probability_metrics_search_the_probabilities():
    d = planted_classes()
    diag = OverFit(None, ["X0"], metric="AUC", task_type="classification")
    diag.fit(**d)
    assert diag.diag.needs_proba
    row = diag.output.iloc[0]
    assert (row["[X0"], row["X0)"]) == pytest.approx((0.6, 0.8), abs=2e-3)
    assert row["Gap"] <= diag.diag.threshold_value < 0


# ---------------------------------------------------------------- refused input


@pytest.mark.parametrize("change, message", [
    (dict(method="tree"), 'Unsupported value of method: overfit detection supports "histogram" only.'),
    (dict(bins=0), "bins must be a positive integer, not 0."),
    (dict(slice_features=["nope"]), "Slice feature 'nope' is not among the feature names."),
    (dict(slice_features=[]), "Only Support at most two slicing features."),
    (dict(slice_features=["X0", "X1", "X2"]),
     "Only Support at most two slicing features."),
    (dict(bins=2.5), "bins must be a positive integer, not 2.5."),
    (dict(threshold="high"), "threshold must be a finite real number, not 'high'."),
    (dict(threshold=float("-inf")), "threshold must be a finite real number, not -inf."),
    (dict(min_samples=-1), "min_samples must be a positive number, not -1."),
])
def test_bad_settings_are_refused_clearly(change, message):
    d = planted()
    with pytest.raises(QuibError) as err:
        fitted(d, **change)
    assert str(err.value) == message


def test_refused_fit_keeps_the_previous_one():
    diag = fitted()
    before = (diag.diag, diag.output)
    diag.method = "tree"
    with pytest.raises(QuibError):
        diag.fit(**planted(seed=9))
    assert (diag.diag, diag.output) == before
    diag.method = "histogram"
    d = planted()
    with pytest.raises(QuibError, match="needs the training and the test rows"):
        diag.fit(**{**d, "test_idx": None})
    with pytest.raises(QuibError, match="at least one test row"):
        diag.fit(**{**d, "test_idx": np.array([], dtype=int)})
    d["x"][d["test_idx"][5], 0] = np.inf
    with pytest.raises(QuibError, match="must be finite numbers"):
        diag.fit(**d)
    d["x"][d["test_idx"][5], 0] = np.nan  # a missing value is named
    with pytest.raises(QuibError) as err:
        diag.fit(**d)
    assert str(err.value) == MISSING_SLICE_VALUES % "X0"


def test_results_need_a_fit_and_a_region():
    with pytest.raises(QuibError, match="not fitted"):
        OverFit(None, ["X0"]).get_marginal()
    diag = fitted(planted(bands=()))
    assert diag.output is None and diag.get_result().value["data"] is None
    assert diag.diag.detected_region_stats == []
    with pytest.raises(QuibInfo) as err:
        diag.get_target_idx()
    assert str(err.value) == NO_REGIONS
    marginal = diag.get_marginal()
    before = plt.get_fignums()
    with pytest.raises(QuibInfo) as err:
        OverFit.plot_marginal(marginal)
    assert str(err.value) == NO_REGIONS and plt.get_fignums() == before


# ---------------------------------------------------------------- result records


def test_marginal_record():
    diag = fitted()
    value = diag.get_marginal().value
    assert diag.get_marginal().key == "overfit_plot"
    assert list(value) == ["slice_features", "bins", "method", "min_samples", "metric", "detected_region_stats",
                           "fidx", "rule_list", "x", "y", "threshold_value", "score_name", "_sign", "feature_names"]
    assert value["x"] is diag.diag.x and value["_sign"] == -1 and value["score_name"] == "MSE"


def test_distance_ranks_features_and_picks_the_comparison(monkeypatch):
    d = planted(n_features=25)
    diag = fitted(d)
    value = diag.get_distance().value
    assert list(value) == ["purpose", "distance_metric", "title", "x", "y"]
    assert value["title"] == "Distribution Shift: Overfit vs Remaining Regions"
    assert len(value["x"]) == 10 and value["x"][0] == "X0"  # the slice feature shifts most
    assert np.all(np.diff(value["y"]) <= 0) and np.array_equal(value["y"], np.round(value["y"], 4))

    seen = []
    monkeypatch.setattr(overfit_module, "calculate_distance",
                        lambda a, b, buckettype, method: seen.append((len(a), len(b))) or (np.nan if len(seen) == 3 else 1.0))
    value = diag.get_distance(compare_to="full").value
    assert value["title"] == "Distribution Shift: Overfit vs Full Regions"
    assert value["x"][0] == "X2"  # a NaN distance sorts first
    assert seen[0] == (len(d["test_idx"]), len(diag.get_target_idx()))
    with pytest.raises(QuibError, match="Unsupported value of compare_to."):
        diag.get_distance(compare_to="train")


@pytest.mark.parametrize("compare_to, label", [("remaining", "Remaining Regions"), ("full", "Full Regions")])
def test_shift_table(compare_to, label):
    d = planted()
    diag = fitted(d)
    value = diag.get_shift(compare_to=compare_to).value
    assert list(value) == ["show_feature", "slice_features", "bins", "threshold_value", "method", "min_samples",
                           "metric", "title", "feature_type", "data"]
    assert (value["show_feature"], value["threshold_value"], value["feature_type"]) == ("X0", 1.2, "numerical")
    data = value["data"]
    n_over, n_test = len(diag.get_target_idx()), len(d["test_idx"])
    labels = data["resi_type_"].value_counts()
    assert labels["Overfit Regions"] == n_over
    assert labels[label] == (n_test - n_over if compare_to == "remaining" else n_test)
    assert list(data.columns) == d["feature_names"] + ["resi_type_"]
    assert data.index.tolist() == list(range(len(data)))
    assert (data["resi_type_"].iloc[-n_over:] == "Overfit Regions").all()


# ---------------------------------------------------------------- plots


def test_one_feature_marginal_plot(monkeypatch):
    calls = []
    monkeypatch.setattr(overfit_module, "scale_plot_ticks", lambda **kw: calls.append(kw))
    diag = fitted(planted(bands=((0.1, 0.3, 0.5), (0.6, 0.8, 1.0))))
    fig = OverFit.plot_marginal(diag.get_marginal(), scaler="to original")
    main, bottom = fig.axes
    assert main.get_title() == "Overfit Regions" and main.title.get_fontsize() == 15
    assert main.get_ylabel() == "MSE Gap"
    assert (bottom.get_xlabel(), bottom.get_ylabel()) == ("X0", "Density")
    assert [t.get_text() for t in main.texts] == ["0", "1"]
    threshold = main.lines[1].get_ydata()
    assert threshold[0] == pytest.approx(diag.diag.threshold_value)
    assert main.get_xlim() == bottom.get_xlim()
    assert [(c["ax"], c["feature"], c["axis"]) for c in calls] == [(bottom, "X0", 0)]
    assert len(bottom.patches) == 10


def test_two_feature_marginal_plot(monkeypatch):
    calls = []
    monkeypatch.setattr(overfit_module, "scale_plot_ticks", lambda **kw: calls.append(kw))
    diag = fitted(two_feature_data(), slice_features=["X0", "X1"], bins=2)
    fig = OverFit.plot_marginal(diag.get_marginal(), figsize=(7, 7), scaler="to original")
    assert tuple(fig.get_size_inches()) == (7, 7)
    main, bottom, left = fig.axes
    assert main.get_title() == "Overfit Regions"
    assert (bottom.get_xlabel(), left.get_ylabel()) == ("X0", "X1")
    assert [(c["ax"], c["axis"]) for c in calls] == [(bottom, 0), (left, 1)]
    image = main.images[0].get_array()
    assert image.shape == (1000, 1000) and set(np.unique(image)) == {-1, 1}


def hand_record(rules, stats, threshold=0.1, x=None):
    x = np.linspace(0, 1, 101).reshape(-1, 1) if x is None else x
    return overfit_module.TestDataResult(key="overfit_plot", value=dict(
        detected_region_stats=stats, fidx=[0], x=x, rule_list=rules, feature_names=["f"],
        threshold_value=threshold, score_name="MSE", bins=10))


def rule(lb, ub, gap):
    return {"splits": {"f0": {"lb": lb, "ub": ub}}, "values": gap, "counts": 1}


def test_gap_curve_covers_bins_and_inserts_narrow_ones():
    rules = [rule(0.0, 0.5, 0.2), rule(0.5, 0.52, 0.4), rule(0.52, 1.0, 0.3)]
    fig = OverFit.plot_marginal(hand_record(rules, [{"lb1": 0.5, "ub1": 0.52, "Gap": 0.4}]), grid=5)
    xs, ys = fig.axes[0].lines[0].get_data()
    # 5 grid points at 0, .25, .5, .75, 1; the bin [0.5, 0.52) holds 0.5; none is narrower
    assert ys.tolist() == [0.2, 0.2, 0.4, 0.3, 0.3]
    rules = [rule(0.0, 0.6, 0.2), rule(0.6, 0.7, 0.4), rule(0.7, 1.0, 0.3)]
    fig = OverFit.plot_marginal(hand_record(rules, [{"lb1": 0.6, "ub1": 0.7, "Gap": 0.4}]), grid=5)
    xs, ys = fig.axes[0].lines[0].get_data()
    # [0.6, 0.7) holds no grid point: ten points of its own, between 0.5 and 0.75
    assert len(xs) == 15 and xs[3:13] == pytest.approx(np.linspace(0.6, 0.7, 10))
    # the next rule, matched against the lengthened curve, takes over the inserted point at 0.7
    assert ys.tolist() == [0.2, 0.2, 0.2] + [0.4] * 9 + [0.3, 0.3, 0.3]


@pytest.mark.parametrize("gap, threshold, pad", [
    (0.0005, 0.0002, 0.00005),  # everything below 0.001: a tenth of the largest magnitude
    (0.5, 0.1, 0.001),
])
def test_gap_panel_limits(gap, threshold, pad):
    fig = OverFit.plot_marginal(hand_record([rule(0.0, 1.0, gap)], [{"lb1": 0.0, "ub1": 1.0, "Gap": gap}], threshold))
    low, high = min(threshold, gap), max(threshold, gap)
    span = high - low
    assert fig.axes[0].get_ylim() == pytest.approx((low - 0.15 * span - pad, high + 0.15 * span + pad))


# ---------------------------------------------------------------- comparison


def test_comparison_of_models():
    d = planted(bands=((0.6, 0.8, 1.0),))
    e = planted(seed=4, bands=((0.2, 0.4, 1.0),))
    keys = ("x", "y", "train_idx", "test_idx")

    class Fixed:
        def __init__(self, pred):
            self.pred = pred

        def predict(self, x):
            return self.pred

    comp = OverFitComp({"a": Fixed(d["prediction"]), "b": Fixed(e["prediction"])}, "X0", metric="MSE")
    assert comp.overfit_dict is None
    comp.fit(**{k: {"a": d[k], "b": e[k]} for k in keys}, feature_names=d["feature_names"])
    assert list(comp.overfit_dict) == ["a", "b"]
    assert comp.overfit_dict["a"].threshold == 1.2
    result = comp.compare()
    value = result.value
    assert result.key == "overfit_plot" and list(value) == ["xlabel", "ylabel", "title", "data"]
    assert (value["xlabel"], value["ylabel"], value["title"]) == ("X0", "MSE Gap", "Overfit Comparison")
    data = value["data"]
    assert data.shape == (2000, 3) and data[:1000, 0].tolist() == ["a"] * 1000
    x, gap = data[:1000, 1].astype(float), data[:1000, 2].astype(float)
    assert x[0] == d["x"][d["test_idx"], 0].min() and x[-1] == d["x"][d["test_idx"], 0].max()
    region = comp.overfit_dict["a"].diag.detected_region_stats[0]
    inside = (x >= region["lb1"]) & (x < region["ub1"])
    # flat across the folded region, at the region's gap over its bins
    assert np.unique(gap[inside]).size == 1 and gap[inside][0] > gap[~inside].max()
    fig = OverFitComp.plot_overfit_comp(result)
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (8, 12)
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("X0", "MSE Gap", "Overfit Comparison")
    assert (ax.xaxis.label.get_fontsize(), ax.title.get_fontsize()) == (12, 15)
