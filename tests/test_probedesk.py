"""The diagnostics API: request checking, dispatch, the cache of diagnosers and every view."""
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import confusion_matrix, mean_squared_error, precision_recall_curve, roc_curve

import quib.workflow.probedesk as probedesk
from quib.diagnoser import Accuracy
from quib.exceptions import MISSING_SLICE_VALUES, QuibError, QuibNotice
from quib.utils import TestResult
from tests.conftest import record_views
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.versusdesk import CompareAPI

VIEWS = ["accuracy_table", "accuracy_plot", "accuracy_residual", "frailzone", "overfit", "reliability_table",
         "reliability_perf", "reliability_distance", "reliability_marginal", "reliability_calibration",
         "robustness_perf", "robustness_perf_worst", "resilience_perf", "resilience_distance",
         "resilience_shift_density", "resilience_shift_histogram"]


@pytest.fixture
def reg_api(reg_pipeline):
    return DiagnoseAPI(reg_pipeline)


@pytest.fixture
def cls_api(cls_pipeline):
    return DiagnoseAPI(cls_pipeline)


# ---------------------------------------------------------------- construction and dispatch

def test_construction_reads_the_pipeline_once(reg_pipeline):
    api = DiagnoseAPI(reg_pipeline)
    assert list(vars(api)) == ["pipeline", "dataset", "estimator", "task_type", "data_dict", "feature_names",
                               "feature_types", "target_name", "transform_original", "random_state"]
    assert api.estimator is reg_pipeline.estimator and api.task_type == "regression"
    assert api.feature_names == ["X0", "X1", "X2", "X3", "X4"] and api.target_name == "y"
    with pytest.raises(QuibError, match=r"^pipeline must be a ModelPipeline .*, not None\.$"):
        DiagnoseAPI()


def test_model_diagnose_arguments_and_defaults():
    params = list(inspect.signature(DiagnoseAPI.model_diagnose).parameters.values())[1:]
    assert [(p.name, p.default) for p in params] == [
        ("show", None), ("metric", None), ("perturb_size", 0.1), ("perturb_features", None),
        ("perturb_method", "raw"), ("resilience_method", "worst-sample"), ("alpha", 0.1), ("n_clusters", 10),
        ("bins", 10), ("slice_features", None), ("slice_method", "histogram"), ("min_samples", 20),
        ("threshold", 1.1), ("use_test", False), ("immu_feature", None), ("show_feature", None),
        ("psi_buckets", "uniform"), ("distance_metric", "PSI"), ("original_scale", False), ("figsize", (8, 6))]


@pytest.fixture
def calls(monkeypatch):
    """Every view replaced by a recorder of the keywords the dispatcher passes."""
    return record_views(monkeypatch, DiagnoseAPI, VIEWS)


FIG = (8, 6)
RESILIENCE = dict(immu_feature=None, resilience_method="worst-sample", metric="MSE")
DISPATCH = [
    ("accuracy_table", {}, {}),
    ("accuracy_plot", {}, dict(figsize=FIG)),
    ("accuracy_residual", dict(show_feature="X0"),
     dict(show_feature="X0", use_test=False, original_scale=False, figsize=FIG)),
    ("frailzone", dict(slice_features=["X0"]),
     dict(slice_features=["X0"], method="histogram", threshold=1.1, min_samples=20, bins=10, metric="MSE",
          use_test=False, original_scale=False, figsize=FIG)),
    ("overfit", dict(slice_features=["X0"]),
     dict(slice_features=["X0"], method="histogram", threshold=1.1, min_samples=20, bins=10, metric="MSE",
          original_scale=False, figsize=FIG)),
    ("reliability_table", {}, dict(alpha=0.1)),
    ("reliability_perf", {}, dict(alpha=0.1, bins=10, figsize=FIG)),
    ("reliability_distance", {}, dict(alpha=0.1, threshold=1.1, distance_metric="PSI", figsize=FIG)),
    ("reliability_marginal", dict(show_feature="X1"),
     dict(alpha=0.1, show_feature="X1", bins=10, threshold=1.1, original_scale=False, figsize=FIG)),
    ("reliability_calibration", {}, dict(alpha=0.1, figsize=FIG)),
    ("robustness_perf", {},
     dict(perturb_features=None, perturb_method="raw", perturb_size=0.1, metric="MSE", figsize=FIG)),
    ("robustness_perf_worst", {},
     dict(perturb_features=None, perturb_method="raw", perturb_size=0.1, metric="MSE", alpha=0.1, figsize=FIG)),
    ("resilience_perf", {}, dict(RESILIENCE, figsize=FIG)),
    ("resilience_distance", {},
     dict(RESILIENCE, alpha=0.1, n_clusters=10, psi_buckets="uniform", distance_metric="PSI", figsize=FIG)),
    ("resilience_shift_density", dict(show_feature="X2"),
     dict(RESILIENCE, show_feature="X2", alpha=0.1, n_clusters=10, original_scale=False, figsize=FIG)),
    ("resilience_shift_histogram", dict(show_feature="X2"),
     dict(RESILIENCE, show_feature="X2", alpha=0.1, n_clusters=10, original_scale=False, figsize=FIG)),
]


@pytest.mark.parametrize("show,given,passed", DISPATCH, ids=[d[0] for d in DISPATCH])
def test_each_show_key_reaches_its_view_with_the_defaults(reg_api, calls, show, given, passed):
    result = reg_api.model_diagnose(show=show, **given)
    assert result.data == show and result.msg is None
    assert calls == [(show, passed)]


def test_the_default_metric_follows_the_task(cls_api, calls):
    cls_api.model_diagnose("robustness_perf")
    cls_api.model_diagnose("robustness_perf", metric="AUC")
    assert [kw["metric"] for _, kw in calls] == ["ACC", "AUC"]


CHECKS = [
    ("resilience_distance", dict(alpha=0.15), False),
    ("resilience_shift_density", dict(show_feature="X0", alpha=0.15), False),
    ("robustness_perf_worst", dict(alpha=0.15), True),
    ("resilience_distance", dict(alpha=1.0), True),
    ("frailzone", dict(slice_features=["X0", "X1"], slice_method="tree"), True),
    ("overfit", dict(slice_features=["X0"], slice_method="tree"), False),
    ("frailzone", dict(), False),
    ("frailzone", dict(slice_features=["X0", "nope"]), False),
    ("resilience_perf", dict(immu_feature="None"), True),
    ("resilience_perf", dict(immu_feature="X3"), True),
    ("resilience_perf", dict(immu_feature="nope"), False),
    ("accuracy_residual", dict(show_feature="y_predict"), True),
    ("accuracy_residual", dict(show_feature="y"), True),
    ("accuracy_residual", dict(), False),
    ("reliability_marginal", dict(show_feature="y"), False),
    ("accuracy_table", dict(metric="ACC"), False),
    ("accuracy_table", dict(bins=True), False),
    ("accuracy_table", dict(threshold=2), True),
    ("accuracy_table", dict(figsize=[8, 6]), False),
    ("robustness_perf", dict(perturb_features=["X0", "zz"]), False),
    ("robustness_perf", dict(perturb_method="quantile"), True),
    ("resilience_perf", dict(resilience_method="best-sample"), False),
    ("nope", dict(), False),
    (None, dict(), False),
]


@pytest.mark.parametrize("show,given,admitted", CHECKS)
def test_requests_are_checked_before_any_view_runs(reg_api, calls, show, given, admitted):
    result = reg_api.model_diagnose(show=show, **given)
    assert isinstance(result, TestResult)
    if admitted:
        assert result.msg is None and len(calls) == 1
    else:
        assert result.msg and calls == []


def test_an_unknown_task_type_is_refused_for_every_key(reg_api, calls):
    reg_api.task_type = "ranking"
    assert reg_api.model_diagnose("accuracy_table").msg == "Non-supported task type."
    assert reg_api.model_diagnose().msg == "Non-supported task type."
    assert calls == []


# ---------------------------------------------------------------- accuracy views

def test_accuracy_table(reg_api, reg_pipeline):
    table = reg_api.model_diagnose("accuracy_table").data
    assert table.index.name == " " and list(table.index) == ["Train", "Test", "Gap"]
    assert list(table.columns) == ["MSE", "MAE", "R2"]
    ds = reg_pipeline.dataset
    test_mse = mean_squared_error(ds.y[ds.test_idx], reg_pipeline.estimator.predict(ds.x[ds.test_idx]))
    assert table.loc["Test", "MSE"] == "{:.4f}".format(test_mse)


def test_accuracy_table_log_loss_is_scikit_learns_for_a_tree_of_pure_leaves(panel_pipelines):
    """Probabilities of 0 and 1: the clip decides the loss of every wrong row."""
    from sklearn.metrics import log_loss
    from sklearn.tree import DecisionTreeClassifier

    from quib.workflow.pipeline import ModelPipeline

    ds = panel_pipelines["tree"].dataset
    pipeline = ModelPipeline(ds, DecisionTreeClassifier(random_state=0), name="deep").fit()
    table = DiagnoseAPI(pipeline).model_diagnose("accuracy_table").data
    proba = pipeline.estimator.predict_proba(ds.x[ds.test_idx])[:, 1]
    assert set(np.unique(proba)) == {0.0, 1.0}
    assert table.loc["Test", "LogLoss"] == "{:.4f}".format(log_loss(ds.y[ds.test_idx], proba))


def test_accuracy_plot_tables(cls_api, cls_pipeline):
    result = cls_api.model_diagnose("accuracy_plot", figsize=(12, 4))
    ds = cls_pipeline.dataset
    y, proba = ds.y[ds.test_idx], cls_pipeline.estimator.predict_proba(ds.x[ds.test_idx])[:, 1]
    precision, recall, _ = precision_recall_curve(y, proba)
    fpr, tpr, _ = roc_curve(y, proba)
    assert list(result.data) == ["precision_recalll", "roc", "confusion_matrix"]
    pr, roc, cm = result.data.values()
    assert list(pr.columns) == ["Precision", "Recall"] and len(pr) == len(precision)
    assert list(roc.columns) == ["FPR", "TPR"] and len(roc) == len(fpr)
    np.testing.assert_allclose(roc["TPR"], tpr)
    assert list(cm.index) == ["True-0", "True-1"] and list(cm.columns) == ["Predict-0", "Predict-1"]
    np.testing.assert_array_equal(cm.to_numpy(), confusion_matrix(y, cls_pipeline.estimator.predict(ds.x[ds.test_idx])))
    assert tuple(result.figure.get_size_inches()) == (12, 4)


def test_accuracy_plot_refuses_regressors_before_building(reg_api):
    assert reg_api.model_diagnose("accuracy_plot").msg == "accuracy_plot does not support regressors."
    assert not hasattr(reg_api, "accuracy_obj")
    with pytest.raises(QuibError, match="accuracy_plot does not support regressors."):
        reg_api.accuracy_plot(figsize=(8, 6))


@pytest.mark.parametrize("show_feature", ["X1", "y", "y_predict"])
@pytest.mark.parametrize("use_test", [False, True])
def test_accuracy_residual_rows_and_columns(reg_api, reg_pipeline, show_feature, use_test):
    result = reg_api.model_diagnose("accuracy_residual", show_feature=show_feature, use_test=use_test)
    ds = reg_pipeline.dataset
    rows = ds.test_idx if use_test else ds.train_idx
    table = result.data
    assert list(table.columns) == [show_feature, "Residual"]
    assert list(table.index) == list(range(len(rows)))
    pred = reg_pipeline.estimator.predict(ds.x[rows])
    np.testing.assert_allclose(table["Residual"], ds.y[rows] - pred)
    expected_x = {"X1": ds.x[rows, 1], "y": ds.y[rows], "y_predict": pred}[show_feature]
    np.testing.assert_allclose(table[show_feature], expected_x)


@pytest.mark.parametrize("use_test", [False, True])
def test_accuracy_residual_in_original_units_names_the_categories(cls_api, cls_pipeline, use_test):
    ds = cls_pipeline.dataset
    rows = ds.test_idx if use_test else ds.train_idx
    named = cls_api.model_diagnose("accuracy_residual", show_feature="c", use_test=use_test, original_scale=True)
    assert list(named.data["c"]) == list(ds.data["c"].iloc[rows])  # the table's own text, row by row
    coded = cls_api.model_diagnose("accuracy_residual", show_feature="c", use_test=use_test)
    np.testing.assert_array_equal(coded.data["c"], ds.x[rows, 2])
    pd.testing.assert_series_equal(named.data["Residual"], coded.data["Residual"])


def test_original_scale_without_a_mapping_draws_in_model_units(reg_api):
    reg_api.transform_original = None
    plain = reg_api.model_diagnose("accuracy_residual", show_feature="X0")
    scaled = reg_api.model_diagnose("accuracy_residual", show_feature="X0", original_scale=True)
    assert scaled.msg is None
    pd.testing.assert_frame_equal(plain.data, scaled.data)


# ---------------------------------------------------------------- the cache of diagnosers

def test_accuracy_views_share_one_fitted_diagnoser(cls_api, cls_pipeline):
    for show in ("accuracy_table", "accuracy_plot"):
        cls_api.model_diagnose(show)
    first = cls_api.accuracy_obj
    cls_api.model_diagnose("accuracy_residual", show_feature="a")
    assert cls_api.accuracy_obj is first
    assert cls_api.accuracy_params == {"estimator": cls_pipeline.estimator, "task_type": "classification",
                                       "random_state": 0}
    cls_api.random_state = 1
    cls_api.model_diagnose("accuracy_table")
    assert cls_api.accuracy_obj is not first and cls_api.accuracy_params["random_state"] == 1


def test_a_failed_build_is_not_kept_and_the_next_request_retries(reg_api, monkeypatch):
    failures = []

    class Flaky(Accuracy):
        def fit(self, **data):
            if not failures:
                failures.append(self)
                raise ValueError("scoring failed")
            return super().fit(**data)

    monkeypatch.setattr(probedesk, "Accuracy", Flaky)
    assert reg_api.model_diagnose("accuracy_table").msg == "scoring failed"
    assert not hasattr(reg_api, "accuracy_obj") and not hasattr(reg_api, "accuracy_params")
    result = reg_api.model_diagnose("accuracy_table")
    assert result.msg is None and list(result.data.index) == ["Train", "Test", "Gap"]
    assert reg_api.accuracy_obj is not failures[0]

    # a failing rebuild keeps the pair that was fitted before
    held = reg_api.accuracy_obj
    failures.clear()
    reg_api.random_state = 5
    assert reg_api.model_diagnose("accuracy_table").msg == "scoring failed"
    assert reg_api.accuracy_obj is held and reg_api.accuracy_params["random_state"] == 0


# ---------------------------------------------------------------- contracts with stand-in diagnosers

class StandIn:
    """Records how a view builds, fits and asks a diagnoser; answers with fixed results."""

    built = []

    def __init__(self, **params):
        self.params = params
        self.calls = []
        StandIn.built.append(self)

    def fit(self, **data):
        self.data = data

    def __getattr__(self, name):
        def answer(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.answers[name]
        return answer


@pytest.fixture
def stand_in(monkeypatch):
    def install(class_name, answers):
        cls = type(class_name, (StandIn,), {"answers": answers})
        monkeypatch.setattr(probedesk, class_name, cls, raising=False)
        monkeypatch.setattr(StandIn, "built", [])
        return StandIn.built
    return install


def result(**value):
    from quib.utils import TestDataResult
    return TestDataResult(key="stand-in", value=value)


RELIABILITY = dict(
    get_result=result(), display_table="the table", plot_perf="perf figure", plot_calibration="calibration figure",
    get_perf=result(base_curve_x=np.array([0.1, 0.5]), base_curve_y=np.array([0.2, 0.4])),
    get_calibration=result(pred_initial=np.array([0.3]), pred_calibrated=np.array([0.35])),
    get_distance=result(x=["a", "b"], y=[0.5, 0.1]), plot_distance="distance figure",
    get_marginal=result(avg_x=[1.0, 2.0], avg_width=[0.3, 0.2]), plot_marginal="marginal figure")


def test_reliability_views_share_a_diagnoser_per_alpha(cls_api, cls_pipeline, stand_in):
    built = stand_in("Reliability", RELIABILITY)
    out = {show: cls_api.model_diagnose(show, show_feature="b", distance_metric="KS")
           for show in ("reliability_table", "reliability_distance", "reliability_marginal", "reliability_perf",
                        "reliability_calibration")}
    assert len(built) == 1
    assert built[0].params == {"estimator": cls_pipeline.estimator, "alpha": 0.1, "task_type": "classification",
                               "random_state": 0}
    assert out["reliability_table"].data == "the table"
    assert list(out["reliability_distance"].data.columns) == ["Feature Name", "KS"]
    assert list(out["reliability_marginal"].data.columns) == ["b", "Width"]
    assert list(out["reliability_perf"].data.columns) == ["Mean Predicted Probability", "Observed Frequancy"]
    assert list(out["reliability_calibration"].data.columns) == ["Original predicted Probability",
                                                                 "Calibrated predicted Probability"]
    calls = {name: (args, kwargs) for name, args, kwargs in built[0].calls}
    assert calls["get_distance"] == ((1.1, "KS"), {})
    assert calls["get_marginal"] == ((), {"slice_features": ["b"], "bins": 10, "threshold": 1.1})
    assert calls["get_perf"][1] == {} and calls["get_calibration"][1] == {}  # the estimator predicts
    ds = cls_pipeline.dataset
    np.testing.assert_array_equal(calls["get_perf"][0][0], ds.x[ds.test_idx])
    for alpha in (0.2, 0.1):
        cls_api.model_diagnose("reliability_table", alpha=alpha)
    assert [b.params["alpha"] for b in built] == [0.1, 0.2, 0.1]


def test_reliability_gets_the_supplied_probabilities_without_an_estimator(stand_in):
    from quib.verdictprobe import FakeModelPipeline

    rng = np.random.default_rng(0)
    proba = rng.uniform(size=50)
    pipe = FakeModelPipeline(x=rng.normal(size=(50, 2)), y=(proba > 0.5).astype(int), task_type="classification",
                             prediction=(proba > 0.5).astype(int), prediction_proba=proba, feature_names=["a", "b"],
                             feature_types=["numerical"] * 2, target_name="t", train_idx=np.arange(30),
                             test_idx=np.arange(49, 29, -1))
    built = stand_in("Reliability", RELIABILITY)
    api = DiagnoseAPI(pipe)
    api.model_diagnose("reliability_perf")
    api.model_diagnose("reliability_calibration")
    calls = {name: (args, kwargs) for name, args, kwargs in built[0].calls}
    for name in ("get_perf", "get_calibration"):
        np.testing.assert_array_equal(calls[name][1]["prediction_proba"], proba[np.arange(49, 29, -1)])
    assert built[0].params["estimator"] is None


def test_regressors_are_refused_before_the_reliability_diagnoser_is_built(reg_api, stand_in):
    built = stand_in("Reliability", RELIABILITY)
    assert reg_api.model_diagnose("reliability_calibration").msg == \
        "reliability_calibration does not support regressors."
    assert built == [] and not hasattr(reg_api, "reliability_obj")
    assert reg_api.model_diagnose("reliability_table").data == "the table"


CURVES = [
    ({"x": [np.array([1.0, 2.0, 3.0])], "y": [np.array([0.1, 0.2, 0.3])]}, 3, None),
    ({"x": [np.array([1.0, 2.0]), np.array([5.0, 6.0, 7.0])], "y": [np.array([0.5, 0.5]), np.array([1.0, 2.0, 3.0])]},
     5, [0, 0, 1, 1, 1]),
    ({"x": [], "y": []}, 0, []),
]


@pytest.mark.parametrize("curves,n,groups", CURVES, ids=["one", "two", "none"])
@pytest.mark.parametrize("show,height", [("resilience_shift_density", "Density"),
                                         ("resilience_shift_histogram", "Percent")])
def test_shift_tables_by_number_of_curves(reg_api, stand_in, curves, n, groups, show, height):
    renderer = "plot_shift_density" if height == "Density" else "plot_shift_histogram"
    built = stand_in("Resilience", {"get_shift": result(), renderer: ("figure", curves)})
    out = reg_api.model_diagnose(show, show_feature="X2", immu_feature="None")
    table = out.data
    assert out.figure == "figure"
    assert list(table.columns) == ["X2", height] + ([] if groups is None else ["Group"])
    assert list(table.index) == list(range(n))
    if groups:
        np.testing.assert_array_equal(table["X2"], np.concatenate(curves["x"]))
        np.testing.assert_array_equal(table["Group"], groups)
    assert built[0].params["immu_feature"] is None
    assert built[0].calls[0] == ("get_shift", (), {"alpha": 0.1, "n_clusters": 10, "show_feature": "X2"})
    # "None" and None name the same diagnoser: no refit
    reg_api.model_diagnose(show, show_feature="X2")
    assert len(built) == 1


# ---------------------------------------------------------------- every view on the real diagnosers

def table_of(result):
    assert result.msg is None, result.msg
    return result.data


FOUND = None  # the diagnoser's own columns
EVERY_VIEW = [
    ("accuracy_table", {}, ["ACC", "AUC", "F1", "LogLoss", "Brier"], False),
    ("accuracy_plot", {}, ["precision_recalll", "roc", "confusion_matrix"], True),
    ("accuracy_residual", dict(show_feature="a"), ["a", "Residual"], True),
    ("reliability_table", {}, FOUND, False),
    ("reliability_perf", {}, ["Mean Predicted Probability", "Observed Frequancy"], True),
    ("reliability_distance", dict(distance_metric="WD1"), ["Feature Name", "WD1"], True),
    ("reliability_marginal", dict(show_feature="b"), ["b", "Width"], True),
    ("reliability_calibration", {}, ["Original predicted Probability", "Calibrated predicted Probability"], True),
    ("robustness_perf", {}, ["Perturbation Size", "ACC"], True),
    ("robustness_perf_worst", {}, ["Perturbation Size", "ACC"], True),
    ("resilience_perf", {}, ["Worst Sample Ratio", "ACC"], True),
    ("resilience_distance", dict(distance_metric="KS"), ["Feature Name", "KS"], True),
    ("resilience_shift_density", dict(show_feature="b"), ["b", "Density", "Group"], True),
    ("resilience_shift_histogram", dict(show_feature="b"), ["b", "Percent", "Group"], True),
]


# (the weak-spot and overfit views are checked on data that has such regions, below)
@pytest.mark.parametrize("show,given,columns,drawn", EVERY_VIEW)
def test_every_view_answers_with_its_table_and_figure(cls_api, show, given, columns, drawn):
    result = cls_api.model_diagnose(show, **given)
    data = table_of(result)
    assert (result.figure is not None) == drawn
    if columns is not None:
        assert list(data) == columns
    if isinstance(data, pd.DataFrame) and show != "accuracy_table":
        assert list(data.index) == list(range(len(data)))


def test_robustness_views_share_one_fit(reg_api):
    perf = table_of(reg_api.model_diagnose("robustness_perf"))
    held = reg_api.robustness_obj
    assert list(perf.columns) == ["Perturbation Size", "MSE"] and list(perf.index) == list(range(50))
    np.testing.assert_allclose(perf["Perturbation Size"], np.repeat([0.0, 0.1, 0.2, 0.3, 0.4], 10))
    # the whole test set is the worst fraction 1.0
    pd.testing.assert_frame_equal(table_of(reg_api.model_diagnose("robustness_perf_worst", alpha=1.0)), perf)
    worst = table_of(reg_api.model_diagnose("robustness_perf_worst", figsize=(4, 3)))
    assert len(worst) == 50 and (worst["MSE"] >= perf["MSE"]).all()
    assert len(table_of(reg_api.model_diagnose("robustness_perf_worst", alpha=0.15))) == 0
    assert reg_api.robustness_obj is held
    reg_api.model_diagnose("robustness_perf", perturb_features=["X1", "X0"])
    assert reg_api.robustness_obj is not held
    assert reg_api.robustness_params["perturb_features"] == ["X1", "X0"]
    assert reg_api.robustness_params["noise_step"] == reg_api.robustness_params["proba_step"] == 0.1


@pytest.mark.parametrize("method,params", [("worst-sample", [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]),
                                           ("worst-cluster", list(range(1, 11)))])
def test_resilience_views_share_one_fit(reg_api, method, params):
    perf = table_of(reg_api.model_diagnose("resilience_perf", resilience_method=method))
    assert list(perf.columns) == ["Worst Sample Ratio", "MSE"]
    np.testing.assert_allclose(perf["Worst Sample Ratio"], params)
    held = reg_api.resilience_obj
    distance = table_of(reg_api.model_diagnose("resilience_distance", resilience_method=method, n_clusters=3,
                                               distance_metric="KS"))
    assert list(distance.columns) == ["Feature Name", "KS"] and len(distance) <= 10
    assert distance["KS"].is_monotonic_decreasing
    assert reg_api.resilience_obj is held
    reg_api.model_diagnose("resilience_perf", resilience_method=method, metric="MAE")
    assert reg_api.resilience_obj is not held


@pytest.fixture(scope="module")
def text_gap_api():
    """A classifier on a text feature ("zone") that is missing on some rows, the columns not in
    name order."""
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(3)
    n = 600
    frame = pd.DataFrame({"tenure": rng.integers(0, 40, n).astype(float),
                          "zone": rng.choice(["north", "south", "east"], n).astype(object),
                          "age": rng.normal(45, 12, n).round()})
    frame.loc[rng.choice(n, 40, replace=False), "zone"] = None
    frame["churn"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-(frame["tenure"] - 20) / 8))).astype(int)
    ds = DataSet(frame, "churn", feature_types={"zone": "categorical"}, random_state=0)
    return DiagnoseAPI(ModelPipeline(ds, make_pipeline(SimpleImputer(), LogisticRegression()), name="lr").fit())


@pytest.mark.parametrize("show", ["resilience_shift_histogram", "resilience_shift_density"])
def test_shift_shares_count_the_rows_without_a_category(text_gap_api, show):
    result = text_gap_api.model_diagnose(show, show_feature="zone", alpha=0.3, original_scale=True)
    table = table_of(result)
    rows = text_gap_api.resilience_obj.get_shift(alpha=0.3, show_feature="zone").value["data"]
    cats = text_gap_api.dataset.categories["zone"]
    for code, (label, group) in enumerate(rows.groupby("resi_type_", sort=False)):
        text = group["zone"].map(lambda c: None if np.isnan(c) else cats[int(c)])
        expected = text.value_counts(normalize=True, dropna=False) * 100
        shares = table[table["Group"] == code]
        height = table.columns[1]  # Percent or Density: both are shares of the group here
        assert shares[height].sum() == pytest.approx(100)
        got = {None if np.isnan(c) else cats[int(c)]: p for c, p in zip(shares["zone"], shares[height])}
        assert got[None] > 0 and got == {k: pytest.approx(v) for k, v in expected.items()} | \
            {k: 0 for k in set(got) - set(expected.index)}
    ticks = [t.get_text() for t in result.figure.axes[0].get_xticklabels()]
    assert ticks == sorted(cats) + ["Missing"]


def test_category_shares_of_text_with_missing_values_are_pandas_shares():
    import matplotlib.pyplot as plt

    from quib.plots import group_density

    groups = [("a", np.array(["north", None, "south", "north"], dtype=object)),
              ("b", np.array(["east", "north", np.nan], dtype=object))]
    fig, ax = plt.subplots()
    xs, ys = group_density(ax, groups, True)
    assert [t.get_text() for t in ax.get_xticklabels()] == ["east", "north", "south", "Missing"]
    for (_, values), shares in zip(groups, ys):
        counts = pd.Series(values).value_counts(normalize=True, dropna=False) * 100
        want = [counts.get(c, 0.0) for c in ["east", "north", "south"]] + [counts[pd.isna(counts.index)].sum()]
        np.testing.assert_allclose(shares, want)


def test_a_resilience_ratio_that_was_not_scored_is_refused_on_a_direct_call(reg_api):
    with pytest.raises(QuibError, match="This value does not exist."):
        reg_api.resilience_distance(immu_feature=None, resilience_method="worst-sample", metric="MSE", alpha=0.15,
                                    n_clusters=10, psi_buckets="uniform", distance_metric="PSI", figsize=(8, 6))


@pytest.fixture(scope="module")
def tree_api():
    """A fully grown tree: it fits its training rows exactly, so its test rows fall behind."""
    from sklearn.datasets import make_friedman1
    from sklearn.tree import DecisionTreeRegressor

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    X, y = make_friedman1(n_samples=600, n_features=5, noise=0.5, random_state=2)
    frame = pd.DataFrame(X, columns=["X%d" % i for i in range(5)])
    frame["y"] = y
    pipe = ModelPipeline(DataSet(frame, "y", task_type="regression", random_state=0),
                         DecisionTreeRegressor(random_state=0)).fit()
    return DiagnoseAPI(pipe)


SLICING_KEYS = ["estimator", "bins", "threshold", "method", "min_samples", "metric", "slice_features", "task_type"]
REGION_VIEWS = [("frailzone", SLICING_KEYS + ["use_test", "random_state"]),
                ("overfit", SLICING_KEYS + ["random_state"])]


@pytest.mark.parametrize("kind,keys", REGION_VIEWS)
def test_region_views_refit_only_when_the_slicing_changes(tree_api, kind, keys):
    for attr in (kind + "_obj", kind + "_params"):
        tree_api.__dict__.pop(attr, None)
    table = table_of(tree_api.model_diagnose(kind, slice_features=["X0"]))
    assert list(table.columns) == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert table["Gap"].is_monotonic_decreasing
    params = getattr(tree_api, kind + "_params")
    assert list(params) == keys and params["threshold"] == 1.1 and params["method"] == "histogram"
    held = getattr(tree_api, kind + "_obj")
    tree_api.model_diagnose(kind, slice_features=["X0"], figsize=(4, 4), original_scale=True)
    assert getattr(tree_api, kind + "_obj") is held
    tree_api.model_diagnose(kind, slice_features=["X0"], bins=5)
    assert getattr(tree_api, kind + "_obj") is not held


def test_no_overfit_region_is_a_message_and_the_fit_is_kept(reg_api):
    assert reg_api.model_diagnose("overfit", slice_features=["X0"]).msg == "No overfit regions detected."
    held = reg_api.overfit_obj
    assert reg_api.model_diagnose("overfit", slice_features=["X0"]).msg == "No overfit regions detected."
    assert reg_api.overfit_obj is held


@pytest.mark.parametrize("request_of", [
    lambda p: DiagnoseAPI(p).model_diagnose("frailzone", slice_features=["age"]),
    lambda p: DiagnoseAPI(p).model_diagnose("frailzone", slice_features=["tenure", "age"], bins=4),
    lambda p: DiagnoseAPI(p).model_diagnose("overfit", slice_features=["age"]),
    lambda p: CompareAPI([p, _second(p)]).model_compare("overfit", slice_feature="age"),
], ids=["frailzone", "frailzone-pair", "overfit", "compare-overfit"])
def test_region_views_name_the_slice_feature_that_holds_missing_values(panel_pipelines, request_of):
    result = request_of(panel_pipelines["tree"])  # the classifier's ages are missing on 5% of rows
    assert result.msg == MISSING_SLICE_VALUES % "age"
    # a feature without missing values is still searched on the same rows
    assert DiagnoseAPI(panel_pipelines["tree"]).model_diagnose("frailzone", slice_features=["tenure"]).msg is None


@pytest.mark.parametrize("method", ["outer-sample", "worst-cluster"])
def test_resilience_distance_methods_name_the_feature_that_holds_missing_values(panel_pipelines, method):
    text = ("The %s method measures distances between rows, which feature 'age' cannot give: it holds missing or "
            "infinite values. Fill them, or choose the worst-sample or hard-sample method." % method)
    tree = panel_pipelines["tree"]  # the classifier's ages are missing on 5% of rows
    with pytest.warns(QuibNotice) as seen:
        assert DiagnoseAPI(tree).model_diagnose("resilience_perf", resilience_method=method).msg == text
    assert seen[0].filename == __file__
    assert CompareAPI([tree, _second(tree)]).model_compare("resilience_perf", resilience_method=method).msg == text
    # the rank-based methods take the same rows
    assert DiagnoseAPI(tree).model_diagnose("resilience_perf", resilience_method="hard-sample").msg is None


def _worst_scores(y, ranked_by, scored, ratio, metric):
    """The score of the first int(n * ratio) rows of the largest |y - ranked_by| (ties: the later
    row first), as the worst-sample views define them."""
    from sklearn.metrics import accuracy_score, roc_auc_score

    order = np.argsort(np.abs(y - ranked_by), kind="stable")[::-1][: int(len(y) * ratio)]
    return (accuracy_score if metric == "ACC" else roc_auc_score)(y[order], scored[order])


@pytest.mark.parametrize("metric", ["ACC", "AUC"])
def test_a_classifiers_worst_rows_score_zero_up_to_its_error_rate(panel_pipelines, metric):
    """Its worst rows are its misclassified rows first: the views' zeros are right, and say why."""
    tree = panel_pipelines["tree"]
    ds = tree.dataset
    x, y = ds.x[ds.test_idx], ds.y[ds.test_idx]
    proba, label = tree.estimator.predict_proba(x)[:, 1], tree.estimator.predict(x)
    error_rate = np.mean(label != y)
    api = DiagnoseAPI(tree)
    worst = api.model_diagnose("robustness_perf_worst", metric=metric, alpha=0.1,
                               perturb_features=["tenure", "zone"]).data
    unperturbed = worst.loc[worst["Perturbation Size"] == 0.0, metric]
    scored = proba if metric == "AUC" else label
    assert error_rate > 0.1 and np.allclose(unperturbed, _worst_scores(y, scored, scored, 0.1, metric))
    assert np.allclose(unperturbed, 0.0)
    curve = api.model_diagnose("resilience_perf", metric=metric).data
    for ratio, score in zip(curve["Worst Sample Ratio"], curve[metric]):
        assert score == pytest.approx(_worst_scores(y, proba, scored, ratio, metric))
        if ratio <= error_rate:
            assert score == 0.0
    assert "misclassified rows first" in DiagnoseAPI.robustness_perf_worst.__doc__
    assert "misclassified rows first" in DiagnoseAPI.resilience_perf.__doc__
    assert "misclassified rows first" in CompareAPI.resilience_perf.__doc__


def _second(pipeline):
    """The same model fitted again under another name, to compare with the first."""
    from sklearn.base import clone

    from quib.workflow.pipeline import ModelPipeline

    return ModelPipeline(pipeline.dataset, clone(pipeline.estimator), name="second").fit()


# ---------------------------------------------------------------- a target near 1e-300

@pytest.fixture(scope="module")
def tiny_target_pipeline():
    """A regression whose target lies near 1e-300 (a quantity in tiny units): features of different
    ranges whose names do not sort in column order, tied counts and a text category; a linear model
    whose R2 lies near 0.5."""
    from sklearn.linear_model import LinearRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(3)
    n = 400
    frame = pd.DataFrame({"zeta_width": rng.uniform(0, 1000, n), "alpha_ratio": rng.normal(0, 0.01, n),
                          "mid_count": rng.integers(0, 6, n).astype(float),
                          "Zone": rng.choice(["north", "south", "east"], n)})
    frame["target"] = (frame["zeta_width"] * 1e-3 + frame["alpha_ratio"] * 30 + (frame["Zone"] == "east")
                       + rng.normal(0, 0.6, n)) * 1e-300
    ds = DataSet(frame, "target", task_type="regression", random_state=0)
    return ModelPipeline(ds, LinearRegression(), name="linear").fit()


def test_the_scores_of_a_target_near_1e_300_are_the_metrics_and_the_definitions(tiny_target_pipeline):
    """Squares near 1e-600 underflowed to 0 in the native scores, where the branch of a constant
    target showed R2 1.0000 for a model whose R2 is near 0.5: the table reads the values in units
    of their largest magnitude, as quib.metrics does, and its worst-sample scores are the same
    metric's on the worst rows."""
    from quib import metrics
    from tests.test_companion import by_definition

    pipe = tiny_target_pipeline
    ds = pipe.dataset
    api = DiagnoseAPI(pipe)
    table = api.model_diagnose("accuracy_table").data
    scoring = api.accuracy_obj.scoring
    for row, (split, idx) in enumerate((("Train", ds.train_idx), ("Test", ds.test_idx))):
        y, pred = ds.y[idx], pipe.estimator.predict(ds.x[idx])
        r2 = metrics.r2(y, pred)
        assert list(scoring[row]) == [metrics.mse(y, pred), metrics.mae(y, pred), r2]
        assert 0.3 < r2 < 0.7 and r2 == pytest.approx(by_definition(y, pred), rel=1e-12)
        assert table.loc[split, "R2"] == "{:.4f}".format(r2)

    y, pred = ds.y[ds.test_idx], pipe.estimator.predict(ds.x[ds.test_idx])
    order = np.argsort(np.abs(y - pred), kind="stable")[::-1]
    curve = api.model_diagnose("resilience_perf", metric="R2").data
    for ratio, score in zip(curve["Worst Sample Ratio"], curve["R2"]):
        worst = order[: int(len(y) * ratio)]
        assert score == pytest.approx(by_definition(y[worst], pred[worst]), rel=1e-11)
    assert curve["R2"].iloc[-1] == pytest.approx(metrics.r2(y, pred), rel=1e-12)
    perturbed = api.model_diagnose("robustness_perf_worst", metric="R2", alpha=0.1,
                                   perturb_features=["zeta_width"]).data
    unperturbed = perturbed.loc[perturbed["Perturbation Size"] == 0.0, "R2"]
    assert np.allclose(unperturbed, by_definition(y[order[: len(y) // 10]], pred[order[: len(y) // 10]]), rtol=1e-11)
    assert (perturbed["R2"] < 0.9).all()


def test_the_weak_regions_of_a_target_near_1e_300_score_their_rows_by_the_metric(tiny_target_pipeline):
    """Each weak region's R2 is the metric's on the training and test rows its bounds hold."""
    from quib import metrics

    pipe = tiny_target_pipeline
    ds = pipe.dataset
    with pytest.warns(UserWarning, match="left out of the weak regions"):  # a region of two training rows only
        regions = DiagnoseAPI(pipe).model_diagnose("frailzone", slice_features=["alpha_ratio"], metric="R2").data
    column = ds.data["alpha_ratio"].to_numpy()
    assert len(regions) >= 3
    for _, region in regions.iterrows():
        low, high = region.iloc[0], region.iloc[1]
        for split, idx in (("test", ds.test_idx), ("train", ds.train_idx)):
            rows = idx[(column[idx] >= low) & (column[idx] < high)]
            assert region["#%s" % split.title()] == rows.size
            if rows.size >= 2:
                y, pred = ds.y[rows], pipe.estimator.predict(ds.x[rows])
                assert region["%s_R2" % split] == metrics.r2(y, pred) < 0.9
