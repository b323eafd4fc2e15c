"""Weak-spot detection: FrailZone and its histogram and tree slicers."""
import inspect

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import quib.diagnoser.frailzone as fzmod
from quib.diagnoser import FrailZone
from quib.diagnoser.frailzone import BaseSlicing, HistogramSlicing, TreeSlicing
from quib.exceptions import MISSING_SLICE_VALUES, QuibError, QuibInfo
from tests.reference.regions import weak_spot_pass

NAMES = ["a", "b", "c"]


def planted(n=3000, seed=0, box=lambda x: (x[:, 0] >= 3) & (x[:, 0] < 5)):
    """Rows whose predictions are much worse inside `box`; sorted train/test positions."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, size=(n, 3))
    y = x[:, 0] + rng.normal(scale=0.1, size=n)
    pred = y + rng.normal(size=n) * np.where(box(x), 3.0, 0.2)
    order = rng.permutation(n)
    return x, y, pred, np.sort(order[: 2 * n // 3]), np.sort(order[2 * n // 3:])


def fit(data, slice_features=("a",), **kw):
    x, y, pred, tr, te = data[:5]
    fz = FrailZone(None, list(slice_features), **kw)
    fz.fit(x, y, tr, te, prediction=pred, feature_names=NAMES,
           **({"prediction_proba": data[5]} if len(data) > 5 else {}))
    return fz


def same(a, b):
    """Records, lists and numbers equal, NaN equal to NaN."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(u, v) for u, v in zip(a, b))
    if a is None or b is None:
        return a is b
    return a == b or (np.isnan(a) and np.isnan(b))


@pytest.fixture(scope="module")
def data():
    return planted()


# ---------------------------------------------------------------- the one-feature pass against its formulation

RNG = np.random.default_rng(3)
N = 1500
COLUMNS = {
    "spread": RNG.uniform(0, 10, N),
    "ties": RNG.integers(0, 4, N).astype(float),
    "gaps": np.where(RNG.uniform(size=N) < 0.5, RNG.uniform(0, 2, N), RNG.uniform(6, 10, N)),
    "constant": np.full(N, 2.0),
}


@pytest.mark.parametrize("column", sorted(COLUMNS))
@pytest.mark.parametrize("metric", ["MSE", "ACC", "AUC"])
@pytest.mark.parametrize("weights", [None, "uniform", "some zero"])
@pytest.mark.parametrize("mode", ["one", "two"])
def test_histogram_pass_matches_its_formulation(column, metric, weights, mode):
    x = COLUMNS[column]
    bad = (x > 2.5) & (x < 7)
    if metric == "MSE":
        y = RNG.normal(size=N)
        preds = y + RNG.normal(size=N) * np.where(bad, 2.0, 0.5)
    else:
        y = (RNG.uniform(size=N) < 0.5).astype(float)
        proba = np.clip(np.where(bad, 0.5, 0.2 + 0.6 * y) + RNG.normal(scale=0.15, size=N), 0, 1)
        preds = proba if metric == "AUC" else (proba > 0.5).astype(float)
    w = {None: None, "uniform": RNG.uniform(0.5, 2, N), "some zero": np.where(x < 1, 0.0, 1.0)}[weights]
    s = HistogramSlicing(metric=metric, min_samples=40, bins=10)
    s.fidx = [0] if mode == "one" else [0, 1]
    scores = s.scoring_func(y, preds) if s.is_metric_additive else s.scoring_func(y, preds, sample_weight=w)
    whole = np.average(scores, weights=w) if s.is_metric_additive and w is not None else np.mean(scores)
    s.threshold_value = whole * (1.05 if s.score_sign < 0 else 0.95)
    bounds = {} if mode == "one" else {"lb1": 1.0, "ub1": 4.0}
    try:
        want = weak_spot_pass(s, x, y, preds, scores, w, **bounds)
    except (ZeroDivisionError, ValueError) as err:  # weights that sum to zero over a bin
        with pytest.raises(type(err)):
            s._fit1d(x, y, preds, scores, sample_weight=w, **bounds)
        return
    regions, rules, edges = s._fit1d(x, y, preds, scores, sample_weight=w, **bounds)
    assert same(regions, want[0])
    assert same(rules, want[1])
    np.testing.assert_array_equal(edges, np.histogram(x, bins=min(np.unique(x).size, 10))[1])


# ---------------------------------------------------------------- planted weak regions

def test_histogram_one_feature_finds_the_planted_interval(data):
    fz = fit(data)
    table = fz.get_result().value["data"]
    assert list(table.columns) == ["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert len(table) == 1
    assert table.loc[0, "[a"] == pytest.approx(3, abs=0.01) and table.loc[0, "a)"] == pytest.approx(5, abs=0.01)
    # the recount agrees with the rows themselves
    x, y, pred, tr, te = data
    for rows, count, score in ((tr, "#Train", "train_MSE"), (te, "#Test", "test_MSE")):
        inside = (x[rows, 0] >= table.loc[0, "[a"]) & (x[rows, 0] < table.loc[0, "a)"])
        assert table.loc[0, count] == inside.sum()
        assert table.loc[0, score] == pytest.approx(np.mean((y[rows][inside] - pred[rows][inside]) ** 2))
    assert table.loc[0, "Gap"] == table.loc[0, "test_MSE"] - table.loc[0, "train_MSE"]
    assert fz.get_result().value["threshold_value"] == pytest.approx(1.2 * np.mean((y[tr] - pred[tr]) ** 2))


@pytest.mark.parametrize("method", ["histogram", "tree"])
def test_two_features_find_the_planted_rectangle(method):
    data = planted(4000, box=lambda x: (x[:, 0] >= 6) & (x[:, 1] >= 5))
    fz = fit(data, ["a", "b"], method=method)
    table = fz.output
    assert list(table.columns) == ["[a", "a)", "[b", "b)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert (table["[a"] >= 5.9).all() and (table["[b"] >= 4.5).all()
    covered = table["#Train"].sum()
    x, tr = data[0], data[3]
    assert covered == pytest.approx(((x[tr, 0] >= 6) & (x[tr, 1] >= 5)).sum(), rel=0.15)
    if method == "histogram":
        for rec in fz.diag.weak_region_stats:
            assert 0 <= rec["lb2q"] < rec["ub2q"] <= 100
        assert rec["ub2q"] == 100  # the planted rectangle reaches the top of b in its bin


def test_tree_finds_the_planted_interval_with_clipped_bounds(data):
    fz = fit(data, method="tree")
    assert isinstance(fz.diag, TreeSlicing)
    assert fz.diag.max_depth == 2 and fz.diag.tree_estimator.min_samples_leaf == 20
    table = fz.output
    assert len(table) == 1 and table.loc[0, "[a"] == pytest.approx(3, abs=0.1)
    x = data[0][data[3]]
    for rule in fz.diag.rule_list:  # leaves left to right, tree bounds
        assert rule["splits"]["f0"]["lb"] < rule["splits"]["f0"]["ub"]
    assert fz.diag.rule_list[0]["splits"]["f0"]["lb"] == -np.inf
    assert x[:, 0].min() <= table.loc[0, "[a"] and table.loc[0, "a)"] <= x[:, 0].max()
    assert fz.get_result().value["bins"] == 10


# ---------------------------------------------------------------- which rows are weak: one rule everywhere

def merged_counts(fz):
    """Row counts of the merged rules, by region bounds: the rows the slicer placed there."""
    key = "f0" if len(fz.diag.fidx) == 1 else "f1"
    return {(r["splits"]["f0"]["lb"], r["splits"][key]["lb"]): r["counts"] for r in fz.diag.rule_list}


@pytest.mark.parametrize("use_test", [False, True])
def test_recount_keeps_rows_at_the_sliced_maximum(use_test):
    # The top of a is weak; the sliced set reaches a = 10 while the other set stops short.
    x, y, pred, tr, te = planted(box=lambda x: x[:, 0] >= 8)
    x[:, 0] = np.minimum(x[:, 0], 9.5)
    sliced = te if use_test else tr
    x[sliced[:15], 0] = 10.0
    fz = fit((x, y, pred, tr, te), use_test=use_test)
    table = fz.output
    assert len(table) == 1 and table.loc[0, "a)"] == 10.0
    count = "#Test" if use_test else "#Train"
    inside = np.where(x[sliced, 0] >= table.loc[0, "[a"])[0]  # the rows at 10 are in
    assert table.loc[0, count] == len(inside) == merged_counts(fz)[(table.loc[0, "[a"],) * 2]
    # get_target_idx names the same rows, in the positions of the sliced set
    np.testing.assert_array_equal(fz.get_target_idx(), inside)


def test_two_feature_regions_keep_rows_at_their_bin_maximum():
    data = planted(4000, seed=5, box=lambda x: x[:, 1] >= 6)
    fz = fit(data, ["a", "b"])
    x, tr = data[0], data[3]
    xs = x[tr]
    counts = merged_counts(fz)
    closed_somewhere = False
    for rec in fz.diag.weak_region_stats:
        in_bin = (xs[:, 0] >= rec["lb1"]) & ((xs[:, 0] < rec["ub1"]) | (rec["ub1"] == xs[:, 0].max()))
        top = xs[in_bin, 1].max()
        closed_somewhere |= rec["ub2"] == top
        upper = xs[:, 1] <= rec["ub2"] if rec["ub2"] == top else xs[:, 1] < rec["ub2"]
        assert rec["#Train"] == (in_bin & (xs[:, 1] >= rec["lb2"]) & upper).sum()
        assert rec["#Train"] == counts[(rec["lb1"], rec["lb2"])]
    assert closed_somewhere
    assert len(fz.get_target_idx()) == sum(r["#Train"] for r in fz.diag.weak_region_stats)


@pytest.mark.parametrize("slice_features", [["a"], ["a", "b"]])
def test_constant_column_region_holds_its_rows(data, slice_features):
    x, y, pred, tr, te = (a.copy() for a in data)
    x[:, 0] = 2.0
    fz = fit((x, y, pred, tr, te), slice_features, threshold=1.0)  # the whole is as weak as itself
    table = fz.output
    assert (table["[a"] == 2.0).all() and (table["a)"] == 2.0).all()
    assert table["#Train"].sum() == len(tr) if slice_features == ["a"] else table["#Train"].sum() > 0
    assert table["#Test"].sum() > 0
    assert len(fz.get_target_idx()) == table["#Train"].sum()


@pytest.mark.filterwarnings("error")  # matplotlib's warning about a singular axis
@pytest.mark.parametrize("slice_features", [["a"], ["a", "b"]])
@pytest.mark.parametrize("equal", ["scores", "column"])
def test_a_chart_of_equal_values_draws_as_matplotlib_widens_it_without_a_warning(data, slice_features, equal):
    x, y, pred, tr, te = (a.copy() for a in data)
    if equal == "scores":
        pred = y.copy()  # every error 0, the threshold 0: all weak, all equal
    else:
        x[:, 0] = 2.0
    fz = fit((x, y, pred, tr, te), slice_features, threshold=1.0)
    fig = FrailZone.plot_marginal(fz.get_marginal())
    main = next(ax for ax in fig.axes if ax.get_title() == "Weak Regions")
    ranges = [main.get_ylim()] if slice_features == ["a"] else [main.get_xlim(), main.get_ylim()]
    assert all(low < high for low, high in ranges)
    if equal == "column":
        assert np.mean(main.get_xlim()) == pytest.approx(2.0)  # the one value in the middle


def r2_bins():
    """Ten values of a, 50 rows each, with R2 per value exactly 1 - s^2 and the whole below 0."""
    s2 = [1.0, 1.42, 1.9, 1.0, 1.42, 1.9, 1.0, 1.42, 1.9, 1.9]
    rng = np.random.default_rng(1)
    xs, ys, ps = [], [], []
    for k, v in enumerate(s2):
        q, _ = np.linalg.qr(rng.normal(size=(50, 3)) - rng.normal(size=(50, 3)).mean(axis=0))
        q = q - q.mean(axis=0)
        q, _ = np.linalg.qr(q)
        yk, zk = q[:, 0] * np.sqrt(50), q[:, 1] * np.sqrt(50)
        xs.append(np.full(50, k + 0.5))
        ys.append(yk)
        ps.append(yk + np.sqrt(v) * zk)
    x = np.column_stack([np.concatenate(xs), np.zeros(500), np.zeros(500)])
    idx = np.arange(500)
    return x, np.concatenate(ys), np.concatenate(ps), idx, idx


def test_negative_whole_score_flags_only_worse_slices():
    x, y, pred, tr, te = r2_bins()
    fz = fit((x, y, pred, tr, te), metric="R2")
    whole = 1 - np.sum((y - pred) ** 2) / np.sum((y - y.mean()) ** 2)
    assert whole < 0
    threshold = fz.get_result().value["threshold_value"]
    assert threshold == pytest.approx(1.2 * whole)
    table = fz.output
    # bins at R2 = -0.42 are better than the whole (-0.49): they must not be weak
    assert len(table) == 4 and (table["train_R2"] <= threshold).all()
    np.testing.assert_allclose(table["train_R2"], -0.9)


def test_no_weak_region():
    x, y, pred, tr, te = planted(box=lambda x: x[:, 0] < -1)
    fz = fit((x, y, pred, tr, te), threshold=5.0)
    assert fz.output is None and fz.get_result().value["data"] is None
    assert fz.diag.weak_region_stats == []
    for call in (fz.get_target_idx, fz.get_distance, fz.get_shift):
        with pytest.raises(QuibInfo, match="^No weak regions detected.$"):
            call()
    before = plt.get_fignums()
    with pytest.raises(QuibInfo, match="^No weak regions detected.$"):
        FrailZone.plot_marginal(fz.get_marginal())
    assert plt.get_fignums() == before


# ---------------------------------------------------------------- construction, fit and results

def test_signatures_and_help():
    assert str(inspect.signature(FrailZone)) == (
        "(estimator, slice_features, task_type=None, threshold=1.2, method='histogram', bins=10, max_depth=2, "
        "min_samples=20, metric=None, use_test=False, random_state=0)")
    assert str(inspect.signature(FrailZone.fit)).startswith("(self, x, y, train_idx, test_idx, prediction=None")
    assert str(inspect.signature(BaseSlicing)) == (
        "(estimator=None, slice_features=None, task_type=None, threshold=1.2, min_samples=30, metric=None)")
    assert str(inspect.signature(HistogramSlicing)).endswith("min_samples=30, bins=10, metric=None)")
    assert str(inspect.signature(TreeSlicing)).endswith("threshold=1.2, max_depth=2, min_samples=30, metric=None)")
    assert FrailZone.__doc__.splitlines()[0] == "Frailzone Test" and "Parameters" in FrailZone.__doc__
    assert BaseSlicing.__doc__.startswith("Base slice class for analyzing 1D or 2D numerical features.")
    assert HistogramSlicing.__mro__[1] is BaseSlicing and TreeSlicing.__mro__[1] is BaseSlicing
    for name in ("scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "DecisionTreeRegressor",
                 "BaseDiagnoser", "get_scoring_metric", "calculate_distance", "TestDataResult",
                 "scale_plot_ticks", "QuibInfo", "QuibError"):
        assert hasattr(fzmod, name)


@pytest.mark.parametrize("method", ["Histogram", "tree ", "forest", None])
def test_unknown_method_fails_at_fit_and_keeps_the_earlier_results(data, method):
    fz = fit(data)
    diag, output = fz.diag, fz.output
    fz.method = method
    with pytest.raises(QuibError, match="^frailzone method should be either histogram or tree.$"):
        fz.fit(*data[:2], data[3], data[4], prediction=data[2], feature_names=NAMES)
    assert fz.diag is diag and fz.output is output


@pytest.mark.parametrize("method", ["histogram", "tree"])
@pytest.mark.parametrize("change, message", [
    (dict(bins=0), "bins must be a positive integer, not 0."),
    (dict(bins=True), "bins must be a positive integer, not True."),
    (dict(threshold=None), "threshold is required."),
    (dict(threshold=float("nan")), "threshold must be a finite real number, not nan."),
    (dict(threshold=float("inf")), "threshold must be a finite real number, not inf."),
    (dict(min_samples="20"), "min_samples must be a positive number, not '20'."),
    (dict(min_samples=0), "min_samples must be a positive number, not 0."),
    (dict(slice_features=["zz"]), "Slice feature 'zz' is not among the feature names."),
    (dict(slice_features=[]), "Only Support at most two slicing features."),
])
def test_bad_settings_are_refused_with_the_shared_messages(data, method, change, message):
    fz = fit(data)
    diag, output = fz.diag, fz.output
    if method == "tree" and "bins" in change:
        change = {}  # the tree has no bins: nothing to refuse
        message = None
    for name, value in {"method": method, **change}.items():
        setattr(fz, name, value)
    if message is None:
        fz.fit(*data[:2], data[3], data[4], prediction=data[2], feature_names=NAMES)
        return
    with pytest.raises(QuibError) as err:
        fz.fit(*data[:2], data[3], data[4], prediction=data[2], feature_names=NAMES)
    assert str(err.value) == message
    assert fz.diag is diag and fz.output is output


def test_bad_rows_get_clear_errors(data):
    x, y, pred, tr, te = data
    with pytest.raises(QuibError, match="training and the test row indices"):
        FrailZone(None, ["a"]).fit(x, y, None, te, prediction=pred, feature_names=NAMES)
    holes = x.copy()
    holes[tr[0], 0] = np.nan
    with pytest.raises(QuibError) as err:  # a missing value is named, not numpy's range error
        FrailZone(None, ["a"]).fit(holes, y, tr, te, prediction=pred, feature_names=NAMES)
    assert str(err.value) == MISSING_SLICE_VALUES % "a"


# FrailZone hands its slicer the rows as positions; the slicer's own fit on the cut rows is the
# reference, for metrics scored natively and for those whose functions are called.
ROW_SQUARES = {"name": "SQ", "sign": -1, "additive": True,
               "func": lambda y, p, sample_weight=None: np.average((y - p) ** 2, weights=sample_weight),
               "row_func": lambda y, p: (np.ravel(y) - np.ravel(p)) ** 2}


@pytest.mark.parametrize("metric", ["MSE", "ACC", "LogLoss", "AUC", "user"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("features, use_test", [(["a"], False), (["a"], True), (["a", "b"], False)])
def test_fit_by_positions_equals_fit_on_cut_rows(metric, weighted, features, use_test, same_state):
    x, y, pred, tr, te = planted(2000, seed=7, box=lambda x: (x[:, 0] >= 3) & (x[:, 0] < 6) & (x[:, 1] > 4))
    proba = None
    if metric != "MSE" and metric != "user":
        y = (y > 5).astype(float)
        proba = np.clip(1 / (1 + np.exp(-(pred - 5))), 0.01, 0.99)
        pred = (proba > 0.5).astype(float)
    w = np.random.default_rng(1).uniform(0.5, 2, y.size) if weighted else None
    m = ROW_SQUARES if metric == "user" else metric
    fz = FrailZone(None, features, metric=m, use_test=use_test, threshold=1.05)
    fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, sample_weight=w, feature_names=NAMES)
    s = HistogramSlicing(slice_features=features, metric=m, threshold=1.05, min_samples=20)
    p = proba if s.needs_proba else pred
    cut = (lambda a, rows: None if a is None else a[rows])
    table = s.fit(train_x=x[tr], train_y=y[tr], test_x=x[te], test_y=y[te], train_pred=p[tr], test_pred=p[te],
                  train_sample_weight=cut(w, tr), test_sample_weight=cut(w, te), feature_names=NAMES,
                  use_test=use_test)
    assert (table is None) == (fz.output is None)
    if table is not None:
        pd.testing.assert_frame_equal(fz.output, table, check_exact=True)
    for name in ("x", "y", "preds", "scores", "threshold_value", "fidx", "weak_region", "rule_list",
                 "weak_region_stats", "bins1d"):
        assert same_state(getattr(fz.diag, name), getattr(s, name)), name
    if len(features) == 1:  # the one-feature pass on the sliced column, as tested against its formulation
        rows = te if use_test else tr
        regions, rules, _ = s._fit1d(x[rows, 0], y[rows], p[rows], s.scores, sample_weight=cut(w, rows))
        assert same_state(regions, fz.diag.weak_region) and same_state(rules, fz.diag.rule_list)


def test_rows_kept_by_the_slicer_are_cut_when_first_read(data):
    import copy
    import pickle

    x, y, pred, tr, te = data
    fz = fit(data)
    np.testing.assert_array_equal(fz.diag.x, x[tr])
    assert fz.diag.x is fz.diag.x and "x" in vars(fz.diag)
    for other in (pickle.loads(pickle.dumps(fz.diag)), copy.deepcopy(fz.diag)):
        assert {"x", "y", "preds"} <= set(vars(other))
        np.testing.assert_array_equal(other.y, y[tr])
        np.testing.assert_array_equal(other.preds, pred[tr])
    # a refit forgets what the earlier one left to cut
    fz.fit(x, y, te, tr, prediction=pred, feature_names=NAMES)
    np.testing.assert_array_equal(fz.diag.x, x[te])
    with pytest.raises(AttributeError, match="'HistogramSlicing' object has no attribute 'nothing'"):
        fz.diag.nothing


def test_replaced_passes_are_called(monkeypatch):
    calls = []

    class Spy(HistogramSlicing):
        def _fit1d(self, *args, **kwargs):
            calls.append([np.asarray(a).copy() for a in args[:3]])
            return super()._fit1d(*args, **kwargs)

    x, y, pred, tr, te = planted()
    monkeypatch.setattr(fzmod, "HistogramSlicing", Spy)
    fz = fit((x, y, pred, tr, te))
    assert len(calls) == 1 and np.array_equal(calls[0][0], x[tr, 0])
    assert fz.output is not None and isinstance(fz.diag, Spy)
    # two features: a replaced pass gets each first-feature bin's values, targets and predictions
    calls.clear()
    fz = fit((x, y, pred, tr, te), slice_features=NAMES[:2])
    assert len(calls) == len(fz.diag.bin_stats) > 1
    values, targets, preds = (np.concatenate(parts) for parts in zip(*calls))
    assert np.array_equal(np.sort(values), np.sort(x[tr, 1])) and targets.size == preds.size == tr.size
    assert np.array_equal(np.sort(targets - preds), np.sort(y[tr] - pred[tr]))


def test_get_result_layout(data):
    fz = fit(data, bins=8, min_samples=25)
    value = fz.get_result().value
    assert fz.get_result().key == "frailzone_result"
    assert list(value) == ["slice_features", "bins", "method", "min_samples", "metric", "threshold_value", "data"]
    assert value["bins"] == 8 and value["min_samples"] == 25 and value["metric"] is None
    assert value["data"] is fz.output
    assert fz.diag.use_test is False and fz.diag.min_samples == 25 and fz.diag.bins == 8
    with pytest.raises(AttributeError):
        FrailZone(None, ["a"]).get_result()


def test_weights_are_cut_with_their_rows(data):
    x, y, pred, tr, te = data
    w = np.random.default_rng(2).uniform(0.1, 5, size=len(y))
    fz = FrailZone(None, ["a"])
    fz.fit(x, y, tr, te, prediction=pred, sample_weight=w, feature_names=NAMES)
    row = fz.output.loc[0]
    for rows, score in ((tr, "train_MSE"), (te, "test_MSE")):
        inside = (x[rows, 0] >= row["[a"]) & (x[rows, 0] < row["a)"])
        want = np.average((y[rows][inside] - pred[rows][inside]) ** 2, weights=w[rows][inside])
        assert row[score] == pytest.approx(want)


def test_probability_metrics_score_probabilities():
    x, y, pred, tr, te = planted()
    labels = (y > 5).astype(float)
    proba = np.clip(1 / (1 + np.exp(-(pred - 5))), 0, 1)
    fz = fit((x, labels, (proba > 0.5).astype(float), tr, te, proba), metric="AUC")
    assert fz.diag.needs_proba and list(fz.output.columns)[-3:] == ["test_AUC", "train_AUC", "Gap"]
    with pytest.raises(QuibError, match="predicted probabilities"):
        fit((x, labels, (proba > 0.5).astype(float), tr, te), metric="AUC", task_type="classification")


def lending_one_class_region(seed=5, n=3000):
    """A lending table (income in dollars, age in years, named out of column order) whose model is
    blind below an income of 2,600 and whose test rows there hold no default at all."""
    rng = np.random.default_rng(seed)
    income = rng.uniform(1000, 9000, n).round(-1)
    age = rng.integers(18, 80, n).astype(float)
    x = np.column_stack([age, income, rng.normal(size=n)])
    y = (rng.uniform(size=n) < 0.4).astype(float)
    proba = np.clip(0.5 * y + 0.5 * rng.uniform(size=n), 0, 1)
    proba[income < 2600] = rng.uniform(size=int((income < 2600).sum()))
    proba[(income > 6600) & (income < 7400)] = rng.uniform(size=int(((income > 6600) & (income < 7400)).sum()))
    order = rng.permutation(n)
    tr, te = np.sort(order[: 2 * n // 3]), np.sort(order[2 * n // 3:])
    y[te[income[te] < 2600]] = 0.0
    return x, y, proba, tr, te


@pytest.mark.parametrize("features", [["Income"], ["Income", "Age"]])
def test_region_whose_auc_is_undefined_is_not_ranked(features):
    from sklearn.metrics import roc_auc_score

    x, y, proba, tr, te = lending_one_class_region()
    fz = FrailZone(None, features, metric="AUC", min_samples=5)
    with pytest.warns(UserWarning, match=r"left out of the weak regions: their AUC is undefined") as seen:
        fz.fit(x, y, tr, te, prediction=(proba > 0.5).astype(float), prediction_proba=proba,
               feature_names=["Age", "Income", "Score"])
    assert seen[0].filename == __file__  # the caller's line, not one inside the package or pytest
    table = fz.output
    assert table is not None and len(table) > 0
    assert table[["test_AUC", "train_AUC", "Gap"]].notna().all().all()
    assert (table["[Income"] >= 2600).all()
    assert len(fz.get_target_idx()) > 0
    for first in fz.diag.weak_region_stats[:1] if len(features) == 1 else []:
        top = x[tr, 1].max()
        inside = (x[te, 1] >= first["lb1"]) & ((x[te, 1] < first["ub1"]) | (x[te, 1] == top) & (top == first["ub1"]))
        assert first["#Test"] == inside.sum()
        assert first["test_AUC"] == pytest.approx(roc_auc_score(y[te][inside], proba[te][inside]))
    # The regions of defined AUC keep their order: largest gap first.
    assert list(table["Gap"]) == sorted(table["Gap"], reverse=True)


def test_only_undefined_regions_leave_no_weak_region():
    x, y, proba, tr, te = lending_one_class_region()
    keep = x[:, 1] < 4000
    tr, te = tr[keep[tr]], te[keep[te]]
    fz = FrailZone(None, ["Income"], metric="AUC", min_samples=5)
    with pytest.warns(UserWarning):
        fz.fit(x, y, tr, te, prediction=(proba > 0.5).astype(float), prediction_proba=proba,
               feature_names=["Age", "Income", "Score"])
    assert fz.output is None and fz.diag.weak_region_stats == []
    with pytest.raises(QuibInfo, match="No weak regions detected."):
        fz.get_target_idx()


def test_tree_refusals():
    data = planted()
    fz = fit(data)
    diag, output = fz.diag, fz.output
    fz.method, fz.metric = "tree", "AUC"
    with pytest.raises(QuibError, match="^tree slicing is incompatible with this metric.$"):
        fz.fit(*data[:2], data[3], data[4], prediction=data[2], feature_names=NAMES)
    assert fz.diag is diag and fz.output is output
    fz.metric, fz.slice_features = None, ["a", "b", "c"]
    with pytest.raises(QuibError, match="^Only Support at most two slicing features.$"):
        fz.fit(*data[:2], data[3], data[4], prediction=data[2], feature_names=NAMES)
    assert fz.diag is diag and fz.output is output  # refused before the slicer is built


@pytest.mark.parametrize("features, first", [(["b", "a"], "b"), (["a", "a"], "a")])
def test_slice_feature_order_and_repeats(data, features, first):
    fz = fit(data, features)
    assert fz.diag.fidx == list(dict.fromkeys(NAMES.index(f) for f in features))
    assert fz.output is None or fz.output.columns[0] == "[" + first


# ---------------------------------------------------------------- the base slicer's operations

@pytest.mark.parametrize("metric, threshold, stored", [
    ("MSE", 1.2, 1.2), ("ACC", 1.2, 1 / 1.2), ("ACC", 0, 0), ("ACC", -2, -2), ("MAE", 0.5, 0.5)])
def test_threshold_factor(metric, threshold, stored):
    s = BaseSlicing(metric=metric, threshold=threshold)
    assert s.threshold == stored
    assert (s.score_name, s.is_metric_additive) == (metric, True)


def test_slice_operations():
    s = BaseSlicing(metric="MSE")
    s.fidx, s.threshold_value = [0], 1.0
    x = np.array([1.0, 2.0, 3.0, 5.0, 5.0, 6.0])
    y = np.zeros(6)
    scores = np.array([0.5, 1.0, 1.5, 1.0, 0.9, 4.0])
    assert list(s.get_index(x, 2, 5)) == [1, 2]
    assert list(s.get_index(x, 2, 5, right=True)) == [1, 2, 3, 4]
    s.fidx = [0, 1]  # with two features only the second pair bounds x
    assert list(s.get_index(x, 100, 200, 2, 5)) == [1, 2]
    s.fidx = [0]
    [empty] = s.get_rule_list(x, y, y, scores, 7, 8)
    assert np.isnan(empty["values"]) and empty["counts"] == 0 and empty["splits"] == {"f0": {"lb": 7, "ub": 8}}
    assert s.evaluate_slice(x, y, y, scores, 7, 8) == []
    assert s.evaluate_slice(x, y, y, scores, 2, 3) == [{"lb1": 2, "ub1": 3}]  # score 1.0 == threshold
    assert s.evaluate_slice(x, y, y, scores, 1, 2) == []                     # score 0.5
    s.threshold_value = np.nan
    assert s.evaluate_slice(x, y, y, scores, 2, 3) == []


def test_histogram_edge_cases():
    s = HistogramSlicing(metric="MSE", min_samples=3)
    s.fidx, s.threshold_value = [0], 1.0
    x = np.array([0.0, 1.0, 3.0, 3.0])
    regions, rules, edges = s._fit1d(x, x, x, np.array([0.0, 0.0, 2.0, 2.0]))
    assert list(edges) == [0, 1, 2, 3]
    assert [r["counts"] for r in rules] == [1, 1, 2]  # the top bin is closed and holds the 3s
    assert regions == []  # the weak top bin holds 2 < min_samples rows
    # two weak runs split by an empty bin stay two regions
    x = np.array([0.0, 0.4, 0.6, 2.2, 2.4, 2.6, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 10.0])
    scores = np.array([2.0] * 6 + [0.0] * 7)
    s.min_samples = 1
    regions, rules, edges = s._fit1d(x, x, x, scores)
    np.testing.assert_array_equal(edges, np.linspace(0, 10, 11))
    assert rules[2]["counts"] == 0  # bin [1, 2) is empty
    assert regions == [{"lb1": edges[0], "ub1": edges[1]}, {"lb1": edges[2], "ub1": edges[3]}]
    assert [r["counts"] for r in rules[:2]] == [3, 3] and len(rules) == 10


# ---------------------------------------------------------------- samples, distance and shift views

def test_target_idx_distance_and_shift(data):
    fz = fit(data)
    x = data[0][data[3]]
    idx = fz.get_target_idx()
    lb, ub = fz.output.loc[0, "[a"], fz.output.loc[0, "a)"]
    np.testing.assert_array_equal(idx, np.where((x[:, 0] >= lb) & (x[:, 0] < ub))[0])

    dist = fz.get_distance()
    assert dist.key == "resilience_shift_histogram"
    assert list(dist.value) == ["purpose", "distance_metric", "slice_features", "bins", "threshold_value",
                                "method", "min_samples", "metric", "title", "x", "y"]
    assert dist.value["title"] == "Distribution Shift: Weak vs Remaining Regions"
    assert dist.value["threshold_value"] == 1.2 and dist.value["x"][0] == "a"
    assert list(dist.value["y"]) == sorted(dist.value["y"], reverse=True)
    assert np.array_equal(dist.value["y"], np.round(dist.value["y"], 4))
    assert fz.get_distance(compare_to="full").value["title"] == "Distribution Shift: Weak vs Full Regions"

    shift = fz.get_shift()
    assert shift.key == "frailzone_shift"
    assert list(shift.value) == ["title", "show_feature", "slice_features", "bins", "threshold_value", "method",
                                 "min_samples", "metric", "feature_type", "data"]
    frame = shift.value["data"]
    assert shift.value["show_feature"] == "a" and shift.value["feature_type"] == "numerical"
    assert list(frame.columns) == NAMES + ["resi_type_"]
    assert list(frame.index) == list(range(len(x)))
    assert (frame["resi_type_"] == "Weak Regions").sum() == len(idx)
    assert (frame["resi_type_"] == "Remaining Regions").sum() == len(x) - len(idx)
    full = fz.get_shift("b", compare_to="full").value
    assert full["title"] == "Distribution Shift: Weak vs Full Regions"
    assert (full["data"]["resi_type_"] == "Full Regions").sum() == len(x)
    assert len(full["data"]) == len(x) + len(idx)


def test_view_argument_errors(data):
    fz = fit(data)
    for call in (lambda: fz.get_distance(compare_to="rest"), lambda: fz.get_shift(compare_to="rest")):
        with pytest.raises(QuibError, match="^Unsupported value of compare_to.$"):
            call()
    with pytest.raises(ValueError):
        fz.get_shift("zzz")


def test_distance_keeps_the_ten_largest():
    rng = np.random.default_rng(4)
    x = rng.uniform(0, 10, size=(2000, 12))
    y = x[:, 0] + rng.normal(scale=0.1, size=2000)
    pred = y + rng.normal(size=2000) * np.where(x[:, 0] < 3, 3.0, 0.2)
    names = ["f%d" % i for i in range(12)]
    fz = FrailZone(None, ["f0"])
    fz.fit(x, y, np.arange(1500), np.arange(1500, 2000), prediction=pred, feature_names=names)
    value = fz.get_distance().value
    assert len(value["x"]) == 10 and value["x"][0] == "f0"


# ---------------------------------------------------------------- marginal view and plot

def test_marginal_result(data):
    fz = fit(data)
    result = fz.get_marginal()
    assert result.key == "frailzone_plot"
    v = result.value
    assert list(v) == ["slice_features", "bins", "method", "min_samples", "metric", "weak_region_stats", "fidx",
                       "rule_list", "x", "y", "threshold_value", "score_name", "_sign", "scores", "use_test",
                       "is_metric_additive", "feature_names"]
    assert v["_sign"] == -1 and v["use_test"] is False and v["metric"] is None
    assert v["x"] is fz.diag.x and v["rule_list"] is fz.diag.rule_list and v["scores"] is fz.diag.scores
    assert fz.get_marginal().value["weak_region_stats"] is v["weak_region_stats"]


@pytest.mark.parametrize("metric, labels", [("MSE", ["Below threshold", "Above threshold"]),
                                            ("ACC", ["Above threshold", "Below threshold"]),
                                            ("AUC", None)])
def test_one_feature_plot(metric, labels):
    x, y, pred, tr, te = planted()
    if metric != "MSE":
        y = (y > 5).astype(float)
        proba = np.clip(1 / (1 + np.exp(-(pred - 5) * np.where(np.abs(x[:, 0] - 4) < 1, 0.1, 3))), 0, 1)
        fz = fit((x, y, (proba > 0.5).astype(float), tr, te, proba), metric=metric, threshold=1.05)
    else:
        fz = fit((x, y, pred, tr, te))
    fig = FrailZone.plot_marginal(fz.get_marginal(), figsize=(6, 6))
    main, bottom = fig.axes
    assert main.get_title() == "Weak Regions" and main.title.get_fontsize() == 15
    assert main.get_ylabel() == metric and bottom.get_ylabel() == "Density" and bottom.get_xlabel() == "a"
    legend = bottom.get_legend()
    assert (None if legend is None else [t.get_text() for t in legend.get_texts()]) == labels
    threshold = fz.get_result().value["threshold_value"]
    assert main.lines[1].get_ydata()[0] == threshold and main.lines[1].get_linestyle() == "--"
    assert [t.get_text() for t in main.texts] == [str(k) for k in range(len(fz.output))]
    assert tuple(fig.get_size_inches()) == (6, 6)


def test_narrow_bins_refine_the_curve(data):
    fz = fit(data)
    fig = FrailZone.plot_marginal(fz.get_marginal(), grid=5)
    curve = fig.axes[0].lines[0]
    assert len(curve.get_xdata()) > 5
    assert np.all(np.diff(curve.get_xdata()) >= 0)


def test_two_feature_plot_and_scaler(monkeypatch):
    calls = []
    monkeypatch.setattr(fzmod, "scale_plot_ticks", lambda **kw: calls.append((kw["feature"], kw["axis"])))
    data = planted(4000, box=lambda x: (x[:, 0] >= 6) & (x[:, 1] >= 5))
    fz = fit(data, ["a", "b"])
    fig = FrailZone.plot_marginal(fz.get_marginal(), grid=50, scaler=object())
    main = next(ax for ax in fig.axes if ax.get_title() == "Weak Regions")
    img = main.images[0].get_array()
    assert img.shape == (50, 50) and set(np.unique(img)) <= {-1, 1, 2, 3, 4, 5}
    assert (img > 0).any() and len(main.texts) == len(fz.output)
    assert calls == [("a", 0), ("b", 1)]
    assert main.images[0].cmap.name == "Dark2withWhite"
