"""CompareAPI: several fitted pipelines compared through one dispatcher."""
import matplotlib.figure
import numpy as np
import pytest

from quib.config import CLS_METRICS, COMPARE_LIST, REG_METRICS
from quib.data.base import DataSet
from quib.exceptions import QuibError
from quib.utils import TestDataResult, TestResult
from quib.workflow import versusdesk
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.versusdesk import CompareAPI


@pytest.fixture(scope="module")
def reg_pipes(reg_pipeline):
    from sklearn.tree import DecisionTreeRegressor

    tree = ModelPipeline(reg_pipeline.dataset, DecisionTreeRegressor(max_depth=3, random_state=0), name="tree")
    return [reg_pipeline, tree.fit()]


@pytest.fixture(scope="module")
def cls_pipes(cls_pipeline):
    from sklearn.tree import DecisionTreeClassifier

    tree = ModelPipeline(cls_pipeline.dataset, DecisionTreeClassifier(max_depth=3, random_state=0), name="tree")
    return [cls_pipeline, tree.fit()]


@pytest.fixture(params=["regression", "classification"])
def api(request, reg_pipes, cls_pipes):
    """A fresh comparison of two models (its caches start empty) for each task type."""
    return CompareAPI(reg_pipes if request.param == "regression" else cls_pipes)


@pytest.fixture
def reg_api(reg_pipes):
    return CompareAPI(reg_pipes)


def other_dataset(pipeline):
    ds = pipeline.dataset
    return DataSet(ds.data, ds.target_name, task_type=ds.task_type, random_state=ds.random_state)


def counting(monkeypatch, name, fail=None):
    """Replace the module's comparator class by a subclass that records its constructions.

    ``fail`` is a list of flags consumed by successive fits: True makes that fit raise.
    """
    base = getattr(versusdesk, name)
    made = []

    class Recorded(base):
        def __init__(self, **kwargs):
            made.append(kwargs)
            super().__init__(**kwargs)

        def fit(self, **kwargs):
            if fail and fail.pop(0):
                raise RuntimeError("fit failed")
            return super().fit(**kwargs)

    monkeypatch.setattr(versusdesk, name, Recorded)
    return made


def assert_model_table(table, columns, text_columns=1):
    assert list(table.columns) == columns
    assert all(isinstance(name, str) for name in table["Model"])
    for column in columns[text_columns:]:
        assert table[column].dtype == np.float64


# ---------------------------------------------------------------- state and dataset check

def test_models_are_keyed_by_pipeline_name_with_their_own_rows(reg_pipes):
    linear, tree = reg_pipes
    third = ModelPipeline(other_dataset(linear), linear.estimator, name="again")
    api = CompareAPI([tree, linear, third])
    assert list(api.estimators) == ["tree", "linear", "again"]
    assert api.estimators["linear"] is linear.estimator
    assert list(api.data_dicts) == ["x", "y", "sample_weight", "train_idx", "test_idx",
                                    "feature_names", "feature_types", "target_name"]
    for key in ("x", "y", "sample_weight", "train_idx", "test_idx"):
        assert list(api.data_dicts[key]) == ["tree", "linear", "again"]
    assert api.data_dicts["x"]["again"] is third.dataset.x
    assert api.data_dicts["x"]["tree"] is tree.dataset.x
    assert (api.data_dicts["feature_names"], api.data_dicts["target_name"]) == (["X0", "X1", "X2", "X3", "X4"], "y")
    assert api.dataset is tree.dataset and api.task_type == "regression"
    assert api.transform_original == tree.transform_original
    assert not [a for a in vars(api) if a.endswith(("_obj", "_params"))]


def test_two_pipelines_of_one_name_are_refused(reg_pipes):
    linear, tree = reg_pipes
    twin = ModelPipeline(tree.dataset, tree.estimator, name="linear")
    with pytest.raises(QuibError, match="Two compared pipelines are named 'linear'"):
        CompareAPI([linear, tree, twin])


@pytest.mark.parametrize("given, named", [(lambda p: p, "a ModelPipeline"), (lambda p: None, "None"),
                                           (lambda p: [], "an empty list")], ids=["one-pipeline", "none", "empty"])
def test_a_single_pipeline_is_refused_with_what_is_wanted(reg_pipes, given, named):
    with pytest.raises(QuibError) as err:
        CompareAPI(given(reg_pipes[0]))
    assert str(err.value) == ("CompareAPI takes a list of fitted pipelines, such as CompareAPI([first, second]), "
                              "not %s." % named)


@pytest.mark.parametrize("names, differing, warned", [
    (["A", "B", "Select Model"], [], False),
    (["A", "B", "Select Model", "C"], ["C"], True),
    (["A"], [], False),
    (["A", "Select Model"], ["Select Model"], False),
])
def test_compare_pipeline_data(reg_pipeline, names, differing, warned):
    elsewhere = other_dataset(reg_pipeline)
    pipes = [ModelPipeline(elsewhere if n in differing else reg_pipeline.dataset, reg_pipeline.estimator, name=n)
             for n in names]
    result = CompareAPI(pipes).compare_pipeline_data()
    if warned:
        assert isinstance(result, TestResult)
        assert result.msg == ("Compared models contain external models, "
                              "and the corresponding datasets might be different")
    else:
        assert result is None


# ---------------------------------------------------------------- dispatcher

@pytest.mark.parametrize("request_, word", [
    ({}, "show"),
    ({"show": "accuracy_table"}, "show"),
    ({"show": "overfit"}, "slice_feature"),
    ({"show": "overfit", "slice_feature": "X0", "slice_method": "tree"}, "slice_method"),
    ({"show": "overfit", "slice_feature": "nope"}, "slice_feature"),
    ({"show": "resilience_distance", "alpha": 0.15}, "alpha"),
    ({"show": "accuracy_plot", "metric": "AUC"}, "metric"),
    ({"show": "robustness_perf", "perturb_features": ["X0", "nope"]}, "perturb_features"),
    ({"show": "resilience_perf", "immu_feature": "nope"}, "immu_feature"),
    ({"show": "accuracy_plot", "bins": 2.5}, "bins"),
    ({"show": "accuracy_plot", "original_scale": 1}, "original_scale"),
    ({"show": "accuracy_plot", "figsize": [8, 6]}, "figsize"),
])
def test_rejected_requests_build_nothing(reg_api, request_, word):
    result = reg_api.model_compare(**request_)
    assert isinstance(result, TestResult) and word in result.msg
    assert not [a for a in vars(reg_api) if a.endswith(("_obj", "_params"))]


DEFAULT_CALLS = {
    "accuracy_plot": {"metric": "MSE", "figsize": (8, 6)},
    "overfit": {"slice_feature": "X0", "method": "histogram", "min_samples": 20, "bins": 20, "metric": "MSE",
                "original_scale": False, "figsize": (8, 6)},
    "robustness_perf": {"perturb_features": None, "perturb_method": "raw", "perturb_size": 0.1, "metric": "MSE",
                        "figsize": (8, 6)},
    "robustness_perf_worst": {"perturb_features": None, "perturb_method": "raw", "perturb_size": 0.1,
                              "metric": "MSE", "alpha": 0.15, "figsize": (8, 6)},
    "reliability_perf": {"alpha": 0.1, "bins": 20, "figsize": (8, 6)},
    "reliability_coverage": {"alpha": 0.1, "figsize": (8, 6)},
    "reliability_bandwidth": {"alpha": 0.1, "figsize": (8, 6)},
    "resilience_perf": {"immu_feature": "None", "resilience_method": "worst-sample", "metric": "MSE",
                        "figsize": (8, 6)},
    "resilience_distance": {"immu_feature": None, "resilience_method": "worst-sample", "metric": "MSE",
                            "alpha": 0.1, "n_clusters": 10, "psi_buckets": "uniform", "distance_metric": "PSI",
                            "figsize": (8, 6)},
}


def stub_views(api):
    calls = []
    for view in DEFAULT_CALLS:
        setattr(api, view, lambda _view=view, **kw: calls.append((_view, kw)) or _view)
    return calls


@pytest.mark.parametrize("show", list(DEFAULT_CALLS))
def test_each_show_key_reaches_its_view_with_the_defaults(reg_api, show):
    calls = stub_views(reg_api)
    extra = {"overfit": {"slice_feature": "X0"}, "robustness_perf_worst": {"alpha": 0.15},
             "resilience_perf": {"immu_feature": "None"}}.get(show, {})
    assert reg_api.model_compare(show, **extra) == show
    assert calls == [(show, DEFAULT_CALLS[show])]


def test_dispatch_table_follows_the_show_list():
    assert COMPARE_LIST == list(DEFAULT_CALLS)


@pytest.mark.parametrize("task_type, metric, outcome", [
    ("classification", None, "AUC"),
    ("regression", None, "MSE"),
    ("ranking", None, "task_type should be either classification or regression."),
    ("ranking", "ACC", "ACC"),
    ("ranking", "MSE", "Invalid metric"),
])
def test_default_metric_follows_the_task_type(reg_api, task_type, metric, outcome):
    calls = stub_views(reg_api)
    reg_api.task_type = task_type
    result = reg_api.model_compare(show="accuracy_plot", metric=metric)
    if calls:
        assert calls[0][1]["metric"] == outcome
    else:
        assert outcome in result.msg


def test_a_listed_show_key_without_a_view_gives_none(reg_api, monkeypatch):
    monkeypatch.setattr(versusdesk, "COMPARE_LIST", COMPARE_LIST + ["accuracy_table"])
    assert reg_api.model_compare(show="accuracy_table") is None


# ---------------------------------------------------------------- accuracy view

def test_accuracy_view_compares_every_metric_from_one_fit(api, monkeypatch):
    made = counting(monkeypatch, "AccuracyComp")
    regression = api.task_type == "regression"
    metrics = list(REG_METRICS if regression else CLS_METRICS)
    first = api.model_compare(show="accuracy_plot")
    second = api.model_compare(show="accuracy_plot", metric=metrics[-1], figsize=(6, 4))
    assert made == [{"estimators": api.estimators, "task_type": api.task_type}]
    assert api.accuracy_params == made[0]
    assert_model_table(first.data, ["Model", " "] + metrics, text_columns=2)
    assert list(zip(first.data["Model"], first.data[" "])) == [
        (name, split) for name in api.estimators for split in ("train", "test")]
    assert second.data is first.data
    ax = first.figure.axes[0]
    assert ax.get_title() == "Predictive Performance"
    assert ax.get_ylabel() == ("Squared Error" if regression else "AUC")
    assert tuple(second.figure.get_size_inches()) == (6.0, 4.0)


def test_accuracy_view_refuses_a_metric_of_the_other_task(reg_api):
    with pytest.raises(QuibError, match="Metric is not compatible with this task type."):
        reg_api.accuracy_plot("AUC", (8, 6))


def test_a_failed_build_keeps_no_comparator_and_is_retried(reg_api, monkeypatch):
    failures = [True, False, True]
    made = counting(monkeypatch, "AccuracyComp", fail=failures)
    result = reg_api.model_compare(show="accuracy_plot")
    assert result.msg == "fit failed"
    assert not hasattr(reg_api, "accuracy_obj") and not hasattr(reg_api, "accuracy_params")
    assert reg_api.model_compare(show="accuracy_plot").msg is None
    kept = reg_api.accuracy_obj
    # a failed rebuild leaves the previous comparator together with its own parameters
    reg_api.task_type = "classification"
    with pytest.raises(RuntimeError):
        reg_api._accuracy()
    assert reg_api.accuracy_obj is kept and reg_api.accuracy_params["task_type"] == "regression"
    reg_api.task_type = "regression"
    reg_api._accuracy()
    assert len(made) == 3 and reg_api.accuracy_obj is kept


# ---------------------------------------------------------------- tables made from comparator results

def figure_of(result, figsize=(8, 6), **_):
    import matplotlib.pyplot as plt

    return plt.figure(figsize=figsize)


class FakeReliability:
    """Curves of 4, 5 and 5 points, and a coverage per model."""

    def __init__(self, **params):
        self.params = params

    def fit(self, **data):
        self.data = data

    def compare_perf(self, x, y, bins, target):
        self.asked = (x, y, bins, target)
        output = {name: TestDataResult("curve", {"base_curve_x": np.linspace(0.05, 0.95, n),
                                                 "base_curve_y": np.linspace(0, 1, n, dtype=np.float32)})
                  for name, n in (("first", 4), ("second", 5), ("third", 5))}
        return TestDataResult("reliability_perf", {"output": output})

    def compare_coverage(self):
        return TestDataResult("coverage", {"x": np.array(["first", "second"]), "coverage": [0.875, 0.9]})

    plot_perf = plot_coverage = staticmethod(figure_of)


def test_reliability_tables_keep_each_models_points_together(reg_api, reg_pipes, monkeypatch):
    monkeypatch.setattr(versusdesk, "ReliabilityComp", FakeReliability)
    perf = reg_api.reliability_perf(0.1)
    assert_model_table(perf.data, ["Model", "Mean Predicted Probability", "Observed Frequancy"])
    assert perf.data["Model"].tolist() == ["first"] * 4 + ["second"] * 5 + ["third"] * 5
    np.testing.assert_allclose(perf.data["Observed Frequancy"][4:9], np.linspace(0, 1, 5, dtype=np.float32))
    x, y, bins, target = reg_api.reliability_obj.asked
    test_x, test_y, _ = reg_pipes[0].get_data(test=True)
    np.testing.assert_array_equal(x, test_x)
    np.testing.assert_array_equal(y, test_y)
    assert (bins, target) == (20, "original")
    assert tuple(perf.figure.get_size_inches()) == (8.0, 6.0)
    coverage = reg_api.reliability_coverage(0.1, (6, 4))
    assert_model_table(coverage.data, ["Model", "Coverage"])
    assert coverage.data.values.tolist() == [["first", 0.875], ["second", 0.9]]


def test_overfit_table_converts_text_values(reg_api, monkeypatch):
    class FakeOverfit(FakeReliability):
        def compare(self):
            rows = np.array([["first", "0.5", "0"], ["first", "1.5", "0.25"], ["second", "0.5", "0.125"]])
            return TestDataResult("overfit_plot", {"xlabel": "X0", "ylabel": "MSE Gap", "title": "Overfit Comparison",
                                                   "data": rows})

        plot_overfit_comp = staticmethod(figure_of)

    monkeypatch.setattr(versusdesk, "OverFitComp", FakeOverfit)
    table = reg_api.overfit("X0", "histogram", 20, 20, "MSE", False, (8, 6)).data
    assert_model_table(table, ["Model", "X0", "MSE Gap"])
    assert table.values.tolist() == [["first", 0.5, 0.0], ["first", 1.5, 0.25], ["second", 0.5, 0.125]]


# ---------------------------------------------------------------- views on the real comparators

def default_metric(api):
    return "MSE" if api.task_type == "regression" else "AUC"


def test_overfit_view_is_rebuilt_only_for_new_slicing(api, monkeypatch):
    made = counting(monkeypatch, "OverFitComp")
    feature = api.feature_names[0]
    first = api.model_compare(show="overfit", slice_feature=feature)
    assert first.msg is None
    assert made == [{"estimators": api.estimators, "task_type": api.task_type, "slice_feature": feature,
                     "method": "histogram", "bins": 20, "min_samples": 20, "metric": default_metric(api)}]
    gap = first.data.columns[2]
    assert gap == default_metric(api) + " Gap"
    assert_model_table(first.data, ["Model", feature, gap])
    assert list(dict.fromkeys(first.data["Model"])) == list(api.estimators)

    scalers = []
    plot = api.overfit_obj.plot_overfit_comp
    api.overfit_obj.plot_overfit_comp = lambda result, scaler, figsize: scalers.append(scaler) or plot(
        result, scaler=scaler, figsize=figsize)
    scaled = api.model_compare(show="overfit", slice_feature=feature, original_scale=True, figsize=(6, 4))
    api.model_compare(show="overfit", slice_feature=feature)
    assert len(made) == 1
    assert scalers == [api.pipelines[0].transform_original, None]
    assert tuple(scaled.figure.get_size_inches()) == (6.0, 4.0)
    api.model_compare(show="overfit", slice_feature=feature, bins=10)
    assert len(made) == 2 and made[1]["bins"] == 10


def test_robustness_views_share_one_fit(api, monkeypatch):
    made = counting(monkeypatch, "RobustnessComp")
    perf = api.model_compare(show="robustness_perf", perturb_size=0.2)
    worst = api.model_compare(show="robustness_perf_worst", perturb_size=0.2, alpha=0.2)
    assert perf.msg is None and worst.msg is None
    assert made == [{"estimators": api.estimators, "task_type": api.task_type, "method": "raw", "noise_step": 0.2,
                     "proba_step": 0.2, "metric": default_metric(api), "perturb_features": None,
                     "random_state": api.random_state}]
    assert set(perf.data["worst_ratio"]) == {1.0}
    assert set(worst.data["worst_ratio"]) == {0.2}
    assert set(worst.data["noise_level"]) == set(perf.data["noise_level"])
    assert set(perf.data["Model"]) == set(api.estimators)
    assert isinstance(worst.figure, matplotlib.figure.Figure)
    api.model_compare(show="robustness_perf", perturb_size=0.2, perturb_method="quantile")
    assert len(made) == 2


def test_resilience_views(api, monkeypatch):
    made = counting(monkeypatch, "ResilienceComp")
    perf = api.model_compare(show="resilience_perf", immu_feature="None")
    assert perf.msg is None
    assert made == [{"estimators": api.estimators, "method": "worst-sample", "immu_feature": None,
                     "metric": default_metric(api), "random_state": api.random_state}]
    score = perf.data.columns[2]
    assert_model_table(perf.data, ["Model", "Worst Sample Ratio", score])
    ratios = api.resilience_obj.compare_perf().value["param"]
    assert perf.data["Model"].tolist() == [name for name in api.estimators for _ in ratios]
    assert perf.data["Worst Sample Ratio"].tolist()[:9] == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]

    first = api.model_compare(show="resilience_distance")
    second = api.model_compare(show="resilience_distance", alpha=0.2, psi_buckets="quantile", distance_metric="KS")
    assert len(made) == 1
    assert list(first.data.columns) == ["Model", "Feature Name", "PSI"]
    assert list(second.data.columns) == ["Model", "Feature Name", "KS"]

    clusters = api.model_compare(show="resilience_perf", resilience_method="worst-cluster")
    assert len(made) == 2
    assert_model_table(clusters.data, ["Model", "# Clusters", score])
    assert clusters.data["# Clusters"].tolist()[:10] == [float(k) for k in range(1, 11)]


def test_reliability_views_share_one_fit(api, monkeypatch):
    made = counting(monkeypatch, "ReliabilityComp")
    coverage = api.model_compare(show="reliability_coverage")
    if api.task_type == "regression":
        assert_model_table(coverage.data, ["Model", "Coverage"])
    else:
        assert coverage.msg == "reliability_coverage only support regression."
        assert not hasattr(api, "reliability_obj")
    bandwidth = api.model_compare(show="reliability_bandwidth")
    perf = api.model_compare(show="reliability_perf")
    again = api.model_compare(show="reliability_perf", bins=5)
    assert bandwidth.msg is None and again.msg is None
    assert made == [{"estimators": api.estimators, "task_type": api.task_type, "alpha": 0.1,
                     "random_state": api.random_state}]
    assert_model_table(perf.data, ["Model", "Mean Predicted Probability", "Observed Frequancy"])
    assert list(dict.fromkeys(perf.data["Model"])) == list(api.estimators)
    assert isinstance(bandwidth.figure, matplotlib.figure.Figure)
    api.model_compare(show="reliability_bandwidth", alpha=0.2)
    assert len(made) == 2 and api.reliability_params["alpha"] == 0.2
