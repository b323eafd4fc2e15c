"""ModelComparePanel: the frame and its five pages, driven by a recording stand-in and by a real
CompareAPI on two small fitted regressors."""
import html
import warnings

import pytest

from quib.dashboard.versusview import ModelComparePanel
from quib.exceptions import QuibError, QuibNotice
from quib.utils import TestResult
from tests.test_dashboard_explain import Figure, areas, find

FEATURES = ["tenure", "income", "zone", "age"]


class Dataset:
    def __init__(self, task_type):
        self.task_type = task_type
        self.scoring = {"MSE": None, "MAE": None, "R2": None} if task_type == "regression" else {"ACC": None, "AUC": None}


class Pipeline:
    def __init__(self, name, task_type="regression"):
        self.name = name
        self.dataset = Dataset(task_type)

    def get_feature_names(self):
        return list(FEATURES)

    def get_feature_types(self):
        return ["numerical", "numerical", "categorical", "numerical"]


class RecordingCompare:
    def __init__(self, names=("linear", "gbm"), task_type="regression", fail=()):
        self.pipelines = [Pipeline(n, task_type) for n in names]
        self.calls = []
        self.sizes = []  # the figure size of each call, kept apart from the calls' other keywords
        self.fail = fail

    def model_compare(self, **kw):
        self.sizes.append((kw["show"], kw.pop("figsize")))
        self.calls.append(kw)
        if kw["show"] in self.fail:
            return TestResult(msg="refused " + kw["show"])
        return TestResult(figure=Figure(kw["show"]))

    def shows(self):
        return [c["show"] for c in self.calls]

    def _arguments(self):  # the choices CompareAPI declares
        members = dict(CHOICES, metric=list(self.pipelines[0].dataset.scoring), immu_feature=["None"] + FEATURES)
        return [{"name": name, "members": m, "shows": None} for name, m in members.items()]


CHOICES = {"perturb_method": ["raw", "quantile"], "psi_buckets": ["uniform", "quantile"],
           "distance_metric": ["PSI", "WD1", "KS"],
           "resilience_method": ["worst-sample", "hard-sample", "outer-sample", "worst-cluster"]}


def test_frame_builds_five_pages_behind_the_bar(screen):
    api = RecordingCompare()
    panel = ModelComparePanel(api)
    root = panel.compare_all_panel()
    assert api.shows() == ["accuracy_plot", "accuracy_plot", "overfit", "reliability_coverage", "reliability_bandwidth",
                           "robustness_perf", "robustness_perf_worst", "resilience_perf", "resilience_distance"]
    assert [c.get("metric") for c in api.calls[:2]] == ["MSE", "MAE"]
    # every chart drawn at the width a half-screen window's page shows unscaled, the distances'
    # taller for the feature names turned under their bars
    assert {size for show, size in api.sizes if show != "resilience_distance"} == {(4.4, 3.4)}
    assert dict(api.sizes)["resilience_distance"] == (4.4, 6)
    progress = screen.cell[-1]
    bar_area, _, caption_area = progress.children[1].children
    assert screen.outputs(bar_area) == [] and screen.outputs(caption_area) == []
    toggle, area = root.children
    assert list(toggle.options) == ["Accuracy", "Overfit", "Reliability", "Robustness", "Resilience"]
    assert toggle.description == "" and toggle.button_style == ""
    (shown,) = screen.outputs(area)
    accuracy = shown.children[0]
    assert "inner-padding" in shown._dom_classes and "fix-img" in accuracy._dom_classes
    toggle.value = "Overfit"
    overfit = screen.outputs(area)[0].children[0]
    slice_feature, metric = find(overfit, "Dropdown")
    metric.value = "R2"
    toggle.value = "Accuracy"
    toggle.value = "Overfit"
    assert screen.outputs(area)[0].children[0] is overfit and metric.value == "R2"
    assert api.calls[-1] == {"show": "overfit", "slice_feature": "tenure", "original_scale": False, "metric": "R2"}


@pytest.mark.parametrize("names, model3, model_list", [
    (("a", "b"), "Select Model", ["a", "b"]),
    (("a", "b", "c", "d"), "c", ["a", "b", "c"]),
    (("a", "Select Model", "c"), "c", ["a", "c"]),
])
def test_model_names(names, model3, model_list):
    panel = ModelComparePanel(RecordingCompare(names), "colab")
    assert (panel.model3, panel.model_list) == (model3, model_list)
    assert (panel.widget_size, panel.space_size) == ("36%", "18%")


@pytest.mark.parametrize("api, message", [(None, "needs a CompareAPI as `versusdesk`; got None"),
                                          ("linear", "needs a CompareAPI as `versusdesk`; got a str"),
                                          (RecordingCompare(names=("only",)), "at least two pipelines")])
def test_fewer_than_two_models_is_a_clear_error(api, message):
    with pytest.raises(QuibError, match=message):
        ModelComparePanel(api)


def test_classification_accuracy_and_reliability(screen):
    api = RecordingCompare(task_type="classification")
    panel = ModelComparePanel(api)
    panel.accuracy_panel()
    assert [c["metric"] for c in api.calls] == ["ACC", "AUC"]
    del api.calls[:]
    page = panel.reliability_panel()
    assert api.calls == [{"show": "reliability_perf", "alpha": 0.1, "bins": 10}, {"show": "reliability_bandwidth"}]
    (bins,) = find(page, "BoundedIntText")
    bins.value = 25
    assert api.calls[-1] == {"show": "reliability_perf", "alpha": 0.1, "bins": 25} and len(api.calls) == 3


def test_regression_reliability_sends_one_minus_coverage(screen):
    api = RecordingCompare(fail=("reliability_bandwidth",))
    page = ModelComparePanel(api).reliability_panel()
    left, right = areas(page)
    (coverage,) = find(page, "BoundedFloatText")
    # the box offers only coverages the views accept: 1 is brought down to 0.99
    assert (coverage.min, coverage.max) == (0.01, 0.99)
    coverage.value = 1
    assert [(c["show"], round(c["alpha"], 6)) for c in api.calls[-2:]] == [("reliability_coverage", 0.01),
                                                                            ("reliability_bandwidth", 0.01)]
    assert screen.texts(left) == ["figure:reliability_coverage"]
    assert "refused reliability_bandwidth" in screen.outputs(right)[0].value  # only in its own area


def test_robustness_controls(screen):
    api = RecordingCompare()
    page = ModelComparePanel(api).robustness_panel()
    assert api.calls[0] == {"show": "robustness_perf", "perturb_features": None, "perturb_size": 0.1,
                            "perturb_method": "raw", "metric": "MSE"}
    assert api.calls[1] == dict(api.calls[0], show="robustness_perf_worst", alpha=0.2)
    feature, metric, scale, worst = find(page, "Dropdown")
    assert list(worst.options) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
    del api.calls[:]
    feature.value = "zone"
    assert [c["perturb_features"] for c in api.calls] == [["zone"], ["zone"]] and scale.disabled
    feature.value = "age"
    assert not scale.disabled
    del api.calls[:]
    worst.value = 0.5
    assert api.shows() == ["robustness_perf_worst"] and api.calls[0]["alpha"] == 0.5


def test_resilience_method_switch_never_sends_a_level_the_control_did_not_offer(screen):
    api = RecordingCompare()
    page = ModelComparePanel(api).resilience_panel()
    assert api.calls == [
        {"show": "resilience_perf", "resilience_method": "worst-sample", "immu_feature": "None", "metric": "MSE"},
        {"show": "resilience_distance", "resilience_method": "worst-sample", "immu_feature": "None", "alpha": 0.2,
         "metric": "MSE", "psi_buckets": "uniform", "distance_metric": "PSI"}]
    method, metric, immutable, psi, level, distance = find(page, "Dropdown")
    level_label = [h for h in find(page, "HTML") if h.value in ("Worst Ratio:", "Worst Clusers:")][0]
    immutable.value = "zone"
    level.value = 0.5
    del api.calls[:]
    method.value = "worst-cluster"
    assert sorted(api.shows()) == ["resilience_distance", "resilience_perf"]
    assert api.calls[1]["n_clusters"] == 8 and "alpha" not in api.calls[1] and api.calls[1]["immu_feature"] == "zone"
    assert level_label.value == "Worst Clusers:" and immutable.disabled and list(level.options) == list(range(9, 0, -1))
    del api.calls[:]
    method.value = "hard-sample"
    assert api.calls[-1]["alpha"] == 0.2 and not immutable.disabled and level_label.value == "Worst Ratio:"
    del api.calls[:]
    assert list(psi.options) == [("Uniform", "uniform"), ("Quantile", "quantile")]
    psi.value = "quantile"
    assert api.shows() == ["resilience_distance"] and api.calls[0]["psi_buckets"] == "quantile"


def test_real_api_pages_show_figures_and_messages(screen, panel_pipelines):
    from quib.workflow.versusdesk import CompareAPI

    api = CompareAPI([panel_pipelines["linear"], panel_pipelines["gbm"]])
    panel = ModelComparePanel(api)
    root = panel.compare_all_panel()
    toggle, area = root.children
    for label in toggle.options:
        toggle.value = label
        page = screen.outputs(area)[0].children[0]
        for output in areas(page):
            shown = screen.texts(output)
            assert shown and shown[-1].startswith("<Figure"), (label, shown)
    toggle.value = "Robustness"
    page = screen.outputs(area)[0].children[0]
    step = find(page, "BoundedFloatText")[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        step.value = 0  # the API refuses a step of 0: its message in both areas, nothing raised
    assert not [w for w in caught if w.category is QuibNotice]  # shown in the panel, not warned again
    for output in areas(page):
        message, *kept = screen.outputs(output)
        assert "perturb_size" in message.value
        assert [str(k)[:7] for k in kept] == ["<Figure"]  # the earlier chart stays beside the message
    import matplotlib.pyplot as plt

    assert plt.get_fignums() == []


def test_resilience_with_an_immutable_feature_of_single_row_strata_measures_the_ratios_that_select_rows(screen):
    # diabetes bmi: nearly every value its own, so each of its ten strata over the 89 test rows
    # holds 8 or 9 rows, too few for the ratio 0.1
    from sklearn.datasets import load_diabetes
    from sklearn.linear_model import LinearRegression, Ridge

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.versusdesk import CompareAPI

    frame = load_diabetes(as_frame=True).frame
    ds = DataSet(frame, "target", task_type="regression", random_state=0)
    pipelines = [ModelPipeline(ds, model, name=name).fit()
                 for name, model in (("linear", LinearRegression()), ("ridge", Ridge(alpha=1.0)))]
    page = ModelComparePanel(CompareAPI(pipelines)).resilience_panel()
    method, metric, immutable, psi, level, distance = find(page, "Dropdown")
    perf, shift = areas(page)[:2]
    immutable.value = "bmi"
    level.value = 0.1
    message, kept = screen.outputs(shift)  # the message beside the chart of the ratio before
    assert str(kept).startswith("<Figure")
    assert html.unescape(message.value).count('The ratio 0.1 selects no test row: every stratum of the immutable '
                                              'feature "bmi" is too small for it.') == 1
    assert screen.texts(perf)[-1].startswith("<Figure")  # the curve of the ratios that select rows
    level.value = 0.5
    assert screen.texts(shift)[-1].startswith("<Figure") and "0.1" not in str(screen.outputs(shift))
