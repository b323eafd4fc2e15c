"""Robustness: perturbation draws, the perturbation run, the result table, views and comparison."""
import threading

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge

from quib.diagnoser import Robustness, RobustnessComp
from quib.diagnoser import robustness as robustness_module
from quib.metrics import METRIC_TABLE
from quib.exceptions import QuibError
from tests.reference.perturb import categorical_formulation, quantile_formulation, raw_formulation

NAMES = ["a", "b", "c"]
TYPES = ["numerical", "numerical", "categorical"]


def make_data(task="regression", n=200, seed=0):
    rng = np.random.default_rng(seed)
    # The categorical column holds the values 1, 2 and 5, not the codes 0..K-1.
    x = np.column_stack([rng.normal(size=n), rng.uniform(0, 5, n), rng.choice([1.0, 2.0, 5.0], n, p=[0.5, 0.3, 0.2])])
    signal = x[:, 0] + 0.5 * x[:, 1] - 0.3 * x[:, 2]
    if task == "regression":
        y = signal + rng.normal(scale=0.3, size=n)
        est = LinearRegression()
    else:
        y = (signal + rng.normal(size=n) > np.median(signal)).astype(int)
        est = LogisticRegression()
    train, test = np.arange(150), np.arange(150, n)
    est.fit(x[train], y[train])
    return {"x": x, "y": y, "train_idx": train, "test_idx": test, "feature_names": list(NAMES),
            "feature_types": list(TYPES)}, est


@pytest.fixture(scope="module")
def reg():
    return make_data()


@pytest.fixture(scope="module")
def fitted(reg):
    data, est = reg
    diag = Robustness(est)
    diag.fit(**data)
    return diag


# ---------------------------------------------------------------- perturbation draws

METHODS = [
    ("_raw_perturbation", raw_formulation, [1, 0]),
    ("_quantile_perturbation", quantile_formulation, [1, 0]),
    ("_categorical_perturbation", categorical_formulation, [2]),
]


@pytest.mark.parametrize("level", range(5))
@pytest.mark.parametrize("method,formulation,cols", METHODS)
def test_draws_equal_numpy_formulation(reg, method, formulation, cols, level):
    data, est = reg
    x = data["x"]
    train_x, test_x = x[:150], x[150:]
    diag = Robustness(est, noise_step=0.3, proba_step=0.3)
    for seed in (0, 3):
        given = test_x.copy()
        got = getattr(diag, method)(train_x, given, cols, level, seed)
        assert got is given
        np.testing.assert_array_equal(got, formulation(train_x, test_x, cols, level, seed, 0.3))
    if level == 0:
        np.testing.assert_array_equal(got, test_x)


def test_categorical_writes_the_drawn_values_themselves(reg):
    data, est = reg
    train_x, test_x = data["x"][:150], data["x"][150:]
    got = Robustness(est, proba_step=0.25)._categorical_perturbation(train_x, test_x.copy(), [2], 4, 0)
    assert set(np.unique(got[:, 2])) == {1.0, 2.0, 5.0}


def test_perturbation_edge_cases(reg):
    data, est = reg
    train_x, test_x = data["x"][:150].copy(), data["x"][150:]
    diag = Robustness(est)
    for method in ("_raw_perturbation", "_quantile_perturbation", "_categorical_perturbation"):
        given = test_x.copy()
        assert getattr(diag, method)(train_x, given, [], 3) is given
        np.testing.assert_array_equal(given, test_x)
    # A column listed twice, and a matrix not in row order, take the block form of the addition.
    for cols, given in (([1, 0, 1], test_x.copy()), ([0, 1], np.asfortranarray(test_x))):
        np.testing.assert_array_equal(diag._raw_perturbation(train_x, given, cols, 3, 4),
                                      raw_formulation(train_x, test_x, cols, 3, 4, 0.1))
    # Raw noise grows linearly with the level, and a constant training column gets none.
    train_x[:, 1] = 7.0
    one, two = (diag._raw_perturbation(train_x, test_x.copy(), [0, 1], level, 5) - test_x for level in (1, 2))
    np.testing.assert_allclose(two[:, 0], 2 * one[:, 0])
    assert not one[:, 1].any() and not two[:, 1].any()
    # The quantile method only writes values of the same test column; one row stays as it is.
    moved = diag._quantile_perturbation(train_x, test_x.copy(), [0], 4, 1)
    assert set(moved[:, 0]) <= set(test_x[:, 0])
    row = test_x[:1].copy()
    np.testing.assert_array_equal(diag._quantile_perturbation(train_x, row, [0, 1], 4, 2), test_x[:1])


@pytest.mark.parametrize("x,cols,noise,error,message", [
    (np.zeros((3, 2)), [2], np.zeros((3, 1)), IndexError, None),
    (np.zeros((3, 2)), [0, -2], np.zeros((3, 2)), ValueError, None),
    (np.zeros((3, 2)), [0], np.zeros((2, 1)), ValueError, None),
    (np.zeros((3, 2), dtype=np.float32), [0], np.zeros((3, 1)), TypeError, None),
    (np.zeros((2, 3)).T, [0], np.zeros((3, 1)), ValueError, "^x must be C-contiguous.$"),
    (np.zeros((3, 2))[:, :1], [0], np.zeros((3, 1)), ValueError, "^x must be C-contiguous.$"),
    (np.zeros(3), [0], np.zeros((3, 1)), ValueError, "^x must be two-dimensional.$"),
    ([[0.0, 0.0]] * 3, [0], np.zeros((3, 1)), TypeError, "^x must be a numpy array: it is written in place.$"),
    # a conversion that fails names the argument
    (np.zeros((3, 2)), ["a"], np.zeros((3, 1)), TypeError, "^cols must be an array of integers.$"),
    (np.zeros((3, 2)), [0], [["x"], ["y"], ["z"]], TypeError, "^noise must be an array of numbers.$"),
])
def test_native_column_addition_refuses_bad_buffers(x, cols, noise, error, message):
    from quib._native import add_to_columns

    with pytest.raises(error, match=message):
        add_to_columns(x, cols, noise)


# ---------------------------------------------------------------- perturbation run

class CountingModel:
    def __init__(self, model):
        self.model = model
        self.calls = 0

    def predict(self, x):
        self.calls += 1
        return self.model.predict(x)


def test_level_zero_predicts_once_and_repeats_its_row(reg):
    data, est = reg
    counting = CountingModel(est)
    diag = Robustness(counting)
    diag.fit(**data)
    counting.calls = 0
    scores = diag._run_perturbation(data["x"][:150], data["x"][150:], data["y"][150:], 0)
    assert counting.calls == 1
    assert scores.shape == (10, 10) and (scores == scores[0]).all()


def test_row_counts_follow_truncated_products(reg):
    data, est = reg
    # 90 test rows: 90 * 0.7 is just below 63 in double precision, so 62 rows are scored.
    data = dict(data, test_idx=np.arange(110, 200))
    count = {"name": "rows", "func": lambda y, p, sample_weight=None: len(y)}
    diag = Robustness(est, metric=count, resilience_alpha_list=(0.7, 0.3, 1.5))
    diag.fit(**data)
    counts = diag.perturb_result.groupby("worst_ratio")["rows"].unique()
    assert {r: list(v) for r, v in counts.items()} == {0.3: [27], 0.7: [62], 1.0: [90], 1.5: [90]}


def own_copy(metric):
    """The same metric, but as a function the kernel does not know: scored through the scorer."""
    func = METRIC_TABLE[metric][1]
    return {"name": metric, "func": lambda y, p, sample_weight=None: func(y, p, sample_weight=sample_weight),
            "need_proba": METRIC_TABLE[metric][3]}


@pytest.mark.parametrize("task,metric", [
    ("regression", "MSE"), ("regression", "R2"), ("classification", "AUC"), ("classification", "ACC"),
    ("classification", "LogLoss"),
])
@pytest.mark.parametrize("weighted", [False, True])
def test_kernel_scores_equal_the_scorer(task, metric, weighted):
    data, est = make_data(task, seed=1)
    if weighted:
        data["sample_weight"] = np.random.default_rng(2).uniform(0.5, 2.0, 200)
    fast, slow = Robustness(est, metric=metric, n_repeats=3), Robustness(est, metric=own_copy(metric), n_repeats=3)
    fast.fit(**data)
    slow.fit(**data)
    pd.testing.assert_frame_equal(fast.perturb_result, slow.perturb_result, rtol=1e-10)


def test_probability_residuals_use_class_one():
    data, est = make_data("classification")
    seen = []

    def record(y, p, sample_weight=None):
        seen.append(np.asarray(p))
        return 0.0

    diag = Robustness(est, metric={"name": "p", "func": record, "need_proba": True}, n_repeats=1,
                      resilience_alpha_list=())
    diag.fit(**data)
    expected = est.predict_proba(data["x"][150:])[:, 1]
    assert any(np.array_equal(np.sort(p), np.sort(expected)) for p in seen)


def test_the_repeats_of_a_level_are_asked_in_one_call_and_each_scored_on_its_own_rows():
    data, est = make_data("classification")
    sizes, seen = [], []

    class Counted(LogisticRegression):
        def predict_proba(self, X):
            sizes.append(len(X))
            return super().predict_proba(X)

    counted = Counted().fit(data["x"][data["train_idx"]], data["y"][data["train_idx"]])

    def record(y, p, sample_weight=None):
        seen.append(np.asarray(p))
        return 0.0

    diag = Robustness(counted, metric={"name": "p", "func": record, "need_proba": True}, n_repeats=3,
                      resilience_alpha_list=())
    sizes.clear()
    diag.fit(**data)
    test = data["x"][data["test_idx"]]
    assert sizes.count(3 * len(test)) == 4 and sizes.count(len(test)) <= 2  # a call per perturbed level
    for r in range(3):  # each repeat scored on the predictions of its own perturbed rows
        moved = diag.n_perturbation_func(data["x"][data["train_idx"]], test.copy(), diag.n_change_cols_idx, 4, r)
        moved = diag.c_perturbation_func(data["x"][data["train_idx"]], moved, diag.c_change_cols_idx, 4, r)
        expected = np.sort(est.predict_proba(moved)[:, 1])
        assert any(np.array_equal(np.sort(p), expected) for p in seen), r


def test_precomputed_outcomes_are_scored_unweighted(reg):
    data, est = reg
    rng = np.random.default_rng(4)
    ys = [[rng.normal(size=30) for _ in range(2)] for _ in range(5)]
    preds = [[rng.normal(size=30) for _ in range(2)] for _ in range(5)]
    data = dict(data, sample_weight=rng.uniform(1, 2, 200))
    diag = Robustness(est, n_repeats=2, resilience_alpha_list=(0.5,))
    diag.fit(perturbed_y=ys, perturbed_prediction=preds, **data)
    table = diag.perturb_result
    for level in range(5):
        for r in range(2):
            y, p = ys[level][r], preds[level][r]
            worst = np.argsort(np.abs(y - p), kind="stable")[::-1][:15]
            got = table[(table.worst_ratio == 0.5) & (table.noise_level == round(level * 0.1, 4))]["MSE"].iloc[r]
            assert got == pytest.approx(np.mean((y[worst] - p[worst]) ** 2))


# ---------------------------------------------------------------- fit and its table

def test_table_layout_and_entries(reg, fitted):
    data, _ = reg
    table = fitted.perturb_result
    assert list(table.columns) == ["noise_level", "worst_ratio", "MSE"] and len(table) == 500
    assert (table.dtypes == "float64").all()
    assert list(table.worst_ratio.unique()) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
    assert list(table.noise_level.iloc[:50:10]) == [0.0, 0.1, 0.2, 0.3, 0.4]
    assert (table.worst_ratio.iloc[-50:] == 1.0).all()
    level3 = fitted._run_perturbation(data["x"][:150], data["x"][150:], data["y"][150:], 3)
    block = table[(table.noise_level == 0.3)]
    np.testing.assert_array_equal(block["MSE"].to_numpy().reshape(10, 10), level3.T)
    assert fitted.perturb_features == NAMES
    assert fitted.n_change_cols_idx == [0, 1] and fitted.c_change_cols_idx == [2]


@pytest.mark.parametrize("step,ratios,levels,blocks", [
    (0.15, (0.5, 0.1), [0.0, 0.15, 0.3, 0.45, 0.6], [0.1, 0.5, 1.0]),
    (1, (1.0, 0.2, 0.2), [0.0, 1.0, 2.0, 3.0, 4.0], [0.2, 1.0]),
])
def test_levels_and_ratio_blocks(reg, step, ratios, levels, blocks):
    data, est = reg
    diag = Robustness(est, noise_step=step, proba_step=0.1, n_repeats=2, resilience_alpha_list=ratios)
    assert diag.fit(**data) is None
    table = diag.perturb_result
    assert list(table.noise_level.unique()) == levels
    assert list(table.worst_ratio.unique()) == blocks and len(table) == len(blocks) * 10


def test_explicit_features_follow_feature_order(reg, fitted):
    data, est = reg
    diag = Robustness(est, perturb_features=("c", "b", "a", "nope"))
    diag.fit(**data)
    assert diag.n_change_cols_idx == [0, 1] and diag.c_change_cols_idx == [2]
    # The same columns in the same order draw the same numbers as the default selection.
    pd.testing.assert_frame_equal(diag.perturb_result, fitted.perturb_result)


def test_unknown_names_perturb_nothing(reg):
    data, est = reg
    diag = Robustness(est, perturb_features=["nope"], n_repeats=2)
    diag.fit(**data)
    assert diag.n_change_cols_idx == [] and diag.c_change_cols_idx == []
    assert diag.perturb_result.groupby("worst_ratio")["MSE"].nunique().eq(1).all()


@pytest.mark.parametrize("kwargs,message", [
    ({"perturb_features": []}, "No features is selected for perturbation, Robustness not working."),
    ({"perturb_features": "a"}, "Invalid perturb_features, Robustness not working."),
    ({"perturb_features": {"a"}}, "Invalid perturb_features, Robustness not working."),
    ({"perturb_features": np.array(["a"])}, "Invalid perturb_features, Robustness not working."),
    ({"method": "Raw"}, "Not Supported perturb_method"),
    ({"resilience_alpha_list": (0.1, -0.2)}, "Each item of resilience_alpha_list must be a finite number of at least 0, not -0.2."),
    ({"n_repeats": 0}, "n_repeats must be a positive integer, not 0."),
])
def test_refused_settings(reg, kwargs, message):
    data, est = reg
    diag = Robustness(est, **kwargs)
    with pytest.raises(QuibError) as err:
        diag.fit(**data)
    assert str(err.value) == message
    assert diag.perturb_result is None


class FailsInWorkers:
    """Predicts normally on the calling thread only."""

    def __init__(self, model):
        self.model = model

    def predict(self, x):
        if threading.current_thread() is not threading.main_thread():
            raise RuntimeError("not thread-safe")
        return self.model.predict(x)


def test_failed_pool_is_reported_and_rerun(reg, fitted, monkeypatch, capsys):
    data, est = reg

    def broken_pool(*args, **kwargs):
        raise RuntimeError("pool down")

    monkeypatch.setattr(robustness_module, "Parallel", broken_pool)
    diag = Robustness(FailsInWorkers(est))
    diag.fit(**data)
    assert "RuntimeError: pool down" in capsys.readouterr().out
    pd.testing.assert_frame_equal(diag.perturb_result, fitted.perturb_result)


def test_failure_of_the_rerun_reaches_the_caller(reg, capsys):
    data, est = reg

    class Broken:
        def predict(self, x):
            raise ValueError("cannot predict")

    diag = Robustness(Broken())
    with pytest.raises(ValueError, match="cannot predict"):
        diag.fit(prediction=est.predict(data["x"]), **data)
    assert "ValueError: cannot predict" in capsys.readouterr().out
    assert diag.perturb_result is None


def test_a_refusal_in_the_pool_reaches_the_caller_without_a_second_run(reg, capsys):
    data, est = reg
    diag = Robustness(est, noise_step=float("inf"))
    with pytest.raises(QuibError, match="A noise step of inf makes feature") as refused:
        diag.fit(**data)
    assert "smaller step" in str(refused.value) and capsys.readouterr().out == ""
    assert diag.perturb_result is None


def test_prediction_failing_in_workers_is_rerun_in_the_caller(reg, fitted, capsys):
    data, est = reg
    diag = Robustness(FailsInWorkers(est))
    diag.fit(**data)
    if joblib.cpu_count() > 1:  # with one processor joblib runs the levels in the caller itself
        assert "RuntimeError: not thread-safe" in capsys.readouterr().out
    pd.testing.assert_frame_equal(diag.perturb_result, fitted.perturb_result)


# ---------------------------------------------------------------- views and plots

@pytest.mark.parametrize("features,title", [
    (None, "Model Performance: Perturb on All Features"),
    (["b"], "Model Performance: Perturb on b"),
    (["a", "nope"], "Model Performance: Perturb on 2 Features"),
    (["a", "a", "b", "c"], "Model Performance: Perturb on All Features"),
])
def test_perf_titles(reg, features, title):
    data, est = reg
    diag = Robustness(est, perturb_features=features, n_repeats=1)
    diag.fit(**data)
    assert diag.diagnose_perf().value["title"] == title


def test_single_feature_model_names_it(reg):
    data, _ = reg
    x = data["x"][:, :1]
    est = LinearRegression().fit(x[:150], data["y"][:150])
    diag = Robustness(est, n_repeats=1)
    diag.fit(x, data["y"], train_idx=data["train_idx"], test_idx=data["test_idx"], feature_names=["a"],
             feature_types=["numerical"])
    assert diag.diagnose_perf().value["title"] == "Model Performance: Perturb on a"


def test_diagnose_perf(fitted):
    result = fitted.diagnose_perf()
    assert result.key == "robustness_perf"
    assert list(result.value) == ["purpose", "title", "y_label", "data"]
    data = result.value["data"]
    assert result.value["purpose"] == "diagnose" and result.value["y_label"] == "MSE"
    assert list(data.index) == list(range(450, 500)) and list(data.columns) == ["noise_level", "worst_ratio", "MSE"]


@pytest.mark.parametrize("kwargs,rows,title", [
    ({}, 50, "10%-Worst Sample Performance"),
    ({"worst_ratio": 1.0}, 50, "100%-Worst Sample Performance"),
    ({"worst_ratio": 0.125}, 0, "12.5%-Worst Sample Performance"),
    ({"worst_ratio": 0.07}, 0, str(0.07 * 100) + "%-Worst Sample Performance"),
    ({"xaxis": "worst_ratio", "noise_level": 0.2}, 100, "Worst Sample Performance"),
])
def test_diagnose_perf_worst(fitted, kwargs, rows, title):
    result = fitted.diagnose_perf_worst(**kwargs)
    value = result.value
    assert result.key == "robustness_perf_worst"
    assert list(value) == ["purpose", "noise_level", "xaxis", "alpha", "y_label", "title", "data"]
    assert value["title"] == title and len(value["data"]) == rows
    if kwargs == {"worst_ratio": 1.0}:
        pd.testing.assert_frame_equal(value["data"], fitted.diagnose_perf().value["data"])


def test_unsupported_xaxis(fitted):
    with pytest.raises(QuibError, match="^Unsupported value of xaxis.$"):
        fitted.diagnose_perf_worst(xaxis="level")


def box_widths(ax):
    return [round(p.get_path().get_extents().width, 6) for p in ax.patches]


def test_plots(fitted):
    fig = Robustness.plot_perf(fitted.diagnose_perf(), figsize=(6, 4))
    ax = fig.axes[0]
    assert ax.get_title() == "Model Performance: Perturb on All Features"
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Perturbation Size", "MSE")
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0.0", "0.1", "0.2", "0.3", "0.4"]
    assert tuple(fig.get_size_inches()) == (6, 4) and box_widths(ax) == [0.8] * 5

    fig = fitted.plot_perf_worst(fitted.diagnose_perf_worst(xaxis="worst_ratio"))
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_xlabel()) == ("Worst Sample Performance", "Worst Sample Ratio")
    assert box_widths(ax) == [0.5] * 10
    fig = fitted.plot_perf_worst(fitted.diagnose_perf_worst())
    assert (fig.axes[0].get_title(), fig.axes[0].get_xlabel()) == ("10%-Worst Sample Performance", "Perturbation Size")


# ---------------------------------------------------------------- comparison

@pytest.fixture(scope="module")
def comp(reg):
    data, est = reg
    x, y = data["x"], data["y"]
    models = {"zeta": est, "alpha": Ridge(alpha=50).fit(x[:150], y[:150]),
              "mid": Ridge(alpha=5).fit(x[:150], y[:150])}
    comp = RobustnessComp(models, n_repeats=3)
    comp.fit(**data)
    return comp


def test_comparison_table(comp):
    table = comp.perturb_result
    assert comp.model_names == ["zeta", "alpha", "mid"] and comp.score_name == "MSE"
    assert list(table.columns) == ["noise_level", "worst_ratio", "MSE", "Model"] and len(table) == 3 * 150
    assert list(table.index[:3]) == [0, 1, 2] and list(table.index[150:153]) == [0, 1, 2]
    assert comp.perturb_features == NAMES and comp.n_features == 3


def test_compare_perf(comp):
    result = comp.compare_perf()
    value = result.value
    assert result.key == "robustness_perf"
    assert list(value) == ["purpose", "title", "y_label", "order", "line", "data"]
    assert value["title"] == "Model Performance: Perturb on All Features" and value["order"] == ["zeta", "alpha", "mid"]
    assert (value["data"].worst_ratio == 1.0).all() and len(value["data"]) == 3 * 15
    line = value["line"]
    assert list(line.columns) == ["noise_level", "Model", "MSE"]
    assert list(line.Model[:3]) == ["alpha", "mid", "zeta"]
    shifts = line.groupby("Model")["noise_level"].apply(lambda s: list(s - np.arange(5)))
    assert shifts["zeta"] == [-0.125] * 5 and shifts["mid"] == [0.125] * 5 and shifts["alpha"] == [0.0] * 5
    data = value["data"]
    medians = data[(data.Model == "mid") & (data.noise_level == 0.2)]["MSE"].median()
    assert line[(line.Model == "mid")]["MSE"].iloc[2] == medians


def test_compare_perf_worst(comp):
    result = comp.compare_perf_worst()
    value = result.value
    assert list(value) == ["purpose", "alpha", "xaxis", "noise_level", "worst_ratio", "y_label", "title", "order",
                           "line", "data"]
    assert value["alpha"] == value["worst_ratio"] == 0.1
    assert value["title"] == "10%-Worst Sample Performance" and (value["data"].worst_ratio == 0.1).all()
    by_ratio = comp.compare_perf_worst(xaxis="worst_ratio").value
    assert by_ratio["title"] == "Worst Sample Performance" and (by_ratio["data"].noise_level == 0.1).all()
    alpha_rows = by_ratio["line"][by_ratio["line"].Model == "alpha"]
    assert list(alpha_rows.worst_ratio) == [float(i) for i in range(10)]
    with pytest.raises(QuibError, match="^Unsupported value of xaxis.$"):
        comp.compare_perf_worst(xaxis="ratio")


def test_comparison_plots(comp):
    fig = RobustnessComp.plot_perf(comp.compare_perf(), figsize=(7, 5))
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (
        "Model Performance: Perturb on All Features", "Perturbation Size", "MSE")
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["zeta", "alpha", "mid"]
    assert list(ax.get_lines()[-3].get_xdata()) == [-0.125, 0.875, 1.875, 2.875, 3.875]
    fig = comp.plot_perf_worst(comp.compare_perf_worst(xaxis="worst_ratio"))
    assert fig.axes[0].get_xlabel() == "Worst Sample Ratio"
    bogus = comp.compare_perf_worst()
    bogus.value["xaxis"] = "other"
    assert comp.plot_perf_worst(bogus).axes == []


def test_comparison_per_model_data_and_single_model(reg):
    data, est = reg
    per_model = {key: {"m": data[key]} for key in ("x", "y", "train_idx", "test_idx")}
    comp = RobustnessComp({"m": est}, perturb_features=["b"], n_repeats=2)
    comp.fit(sample_weight=None, feature_names=NAMES, feature_types=TYPES, **per_model)
    value = comp.compare_perf().value
    assert value["title"] == "Model Performance: Perturb on b" and value["order"] == ["m"]
    assert list(value["line"].noise_level) == [0.0, 1.0, 2.0, 3.0, 4.0]


def test_comparison_failures(reg):
    data, est = reg
    comp = RobustnessComp({"m": est, "n": est}, method="gauss")
    with pytest.raises(QuibError, match="^Not Supported perturb_method$"):
        comp.fit(**data)
    assert comp.perturb_result == [] and comp.model_names == []
    with pytest.raises(QuibError, match="not fitted"):
        comp.compare_perf()
    with pytest.raises(QuibError, match="at least one model"):
        RobustnessComp({}).fit(**data)


# ---------------------------------------------------------------- from a pipeline

def test_fitted_from_a_pipeline_data_dictionary():
    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"num": rng.normal(size=300), "grade": rng.choice(["lo", "mid", "hi"], 300)})
    frame["target"] = (frame.num + (frame.grade == "hi") + rng.normal(scale=0.5, size=300) > 0.5).astype(int)
    pipeline = ModelPipeline(DataSet(frame, "target", task_type="classification"), LogisticRegression()).fit()
    params = {"estimator": pipeline.estimator, "method": "quantile", "noise_step": 0.2, "proba_step": 0.2,
              "metric": "ACC", "perturb_features": None, "task_type": "classification", "random_state": 0}
    diag = Robustness(**params)
    diag.fit(**pipeline.get_data_dict())
    table = diag.diagnose_perf().value["data"]
    assert list(table.columns) == ["noise_level", "worst_ratio", "ACC"]
    assert list(table.noise_level.unique()) == [0.0, 0.2, 0.4, 0.6, 0.8]
    assert diag.c_change_cols_idx == [1] and diag.n_change_cols_idx == [0]
