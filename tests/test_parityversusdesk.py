"""FairnessCompareAPI: one fairness metric of several fitted models on the same groups, the group
registries kept in step across models, and the segmented cache."""

import numpy as np
import pytest

from quib.data.base import DataSet
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from quib.workflow.pipeline import ModelPipeline
from tests.reference import parity


@pytest.fixture(scope="module")
def loans():
    return parity.loan_frame()


@pytest.fixture(scope="module")
def models(loans):
    deep = parity.loan_pipeline(loans, name="deep")
    # the same rows in a dataset of its own: equal data is the same data
    shallow = parity.loan_pipeline(loans, name="shallow", strength=0.001)
    return {"shallow": shallow, "deep": deep}


@pytest.fixture(scope="module")
def regressors():
    frame = parity.loan_frame(target="limit")
    deep = parity.loan_pipeline(frame, target="limit")
    return {"deep": deep, "shallow": parity.loan_pipeline(frame, target="limit", strength=0.001)}


@pytest.fixture
def api(models):
    return FairnessCompareAPI(models)


GENDER = dict(group_category=["gender"], reference_group=["male"], protected_group=["female"])


def registries(api):
    return list(api.fairness_compare.fairness_dict.values())


def test_construction_follows_the_models_order(api, models):
    assert list(api.fairness_compare.fairness_dict) == ["shallow", "deep"]
    assert api.single_pipeline is models["shallow"] and api.pipelines is models
    assert api.fairness is api.fairness_compare.fairness_dict["shallow"]
    assert api.is_regressor is False and api.meta_info is models["shallow"].dataset.meta_info
    # every model's frame is the data in its own units, with the model's own predictions
    frames = [r.df for r in registries(api)]
    assert all(list(f["gender"]) == list(frames[0]["gender"]) for f in frames)
    assert not np.allclose(frames[0]["Prediction"], frames[1]["Prediction"])


@pytest.mark.parametrize("highcode_mode", [False, True])
def test_models_on_datasets_that_differ_are_compared_with_a_warning(models, loans, monkeypatch, highcode_mode):
    import quib.workflow.paritydesk.parityversusdesk as versus

    shown, notes = [], []
    monkeypatch.setattr(versus, "display", shown.append)
    real = versus.QbWidget.notification
    monkeypatch.setattr(versus.QbWidget, "notification",
                        lambda **kw: notes.append(kw) or real(**kw))
    # the same rows with one more column: another dataset, compared all the same
    wider = loans.assign(branch=np.arange(len(loans)) % 3)
    other = parity.loan_pipeline(wider, name="other")
    api = FairnessCompareAPI({"deep": models["deep"], "other": other}, highcode_mode=highcode_mode)
    assert notes == [dict(text="Compared models contain external models, and the corresponding datasets might be "
                                "different.", signal_type="warn", highcode_mode=highcode_mode)]
    assert len(shown) == 1
    assert api.compare_fairness(show="metrics", **GENDER).msg is None
    # one dataset, or equal ones: no warning
    notes.clear()
    FairnessCompareAPI(models)
    assert notes == []
    for bad in (None, {}, [models["deep"]]):
        with pytest.raises(Exception, match="pipelines must be a dictionary from model name to pipeline"):
            FairnessCompareAPI(bad)


def test_metrics_compare_every_model_on_the_same_pairs(api):
    result = api.compare_fairness(show="metrics", figsize=(6, 4.5), **GENDER)
    assert result.msg is None
    table = result.data
    assert list(table.index) == list(range(len(table)))
    assert {"shallow_AIR", "deep_AIR"} <= set(table.columns)
    assert tuple(result.figure.get_size_inches()) == (6, 4.5)
    for r in registries(api):
        assert r.protected_groups == ["gender:female"]
    # the same request again is no error and registers nothing twice
    again = api.compare_fairness(show="metrics", **GENDER)
    assert again.msg is None and api.get_protected() == ["gender:female"]
    assert again.data.equals(table)


@pytest.mark.parametrize("favorable_class, line", [(1, -0.8), (0, 0.8)])
def test_smd_line_is_on_the_unfavourable_side(regressors, favorable_class, line):
    api = FairnessCompareAPI(regressors)
    result = api.compare_fairness(show="metrics", metric="SMD", favorable_class=favorable_class, **GENDER)
    assert result.msg is None
    dashed = [ln for ln in result.figure.axes[0].get_lines() if ln.get_linestyle() == "--"]
    assert dashed and all(np.allclose(ln.get_ydata(), line) for ln in dashed)
    assert not any("SMD" in str(c) and np.allclose(result.data[c], line) for c in result.data.columns)


@pytest.mark.parametrize("request_, message", [
    (dict(show="metrics"), "No group selected."),
    (dict(show="segmented", segment_feature="age"), "No group selected."),
    (dict(show="thresholding"), "Invalid show: 'thresholding'. Choose one of 'metrics', 'segmented'."),
    (dict(show="segmented"), "segment_feature is required."),
    (dict(show="metrics", metric="FPR"), "Invalid metric: 'FPR'. Choose one of 'AIR', 'SMD', 'Precision', 'Recall'."),
    (dict(show="metrics", metric="SMD", **GENDER), "Not support for classification."),
    (dict(show="metrics", performance_metric="MSE"),
     "Invalid performance_metric: 'MSE'. Choose one of 'ACC', 'AUC', 'F1', 'LogLoss', 'Brier'."),
    (dict(show="metrics", group_category=["gender"], reference_group=["male"], protected_group=["female", "x"]),
     "group_category, reference_group and protected_group must hold one entry per pair: got 1, 1 and 2 entries."),
])
def test_refusals_are_messages(api, request_, message):
    assert api.compare_fairness(**request_).msg == message


def test_a_failing_request_leaves_every_registry_as_it_was(api):
    before = [list(r.df.columns) for r in registries(api)]
    overlapping = dict(group_category=["gender", "age"], reference_group=["male", [20, 40]],
                       protected_group=["female", [30, 60]])
    assert api.compare_fairness(show="metrics", **overlapping).msg == "Overlapped group range."
    assert [list(r.df.columns) for r in registries(api)] == before
    assert all(r.reference_groups == [] and r.reference_dict == {} for r in registries(api))


def test_an_edit_refused_by_one_model_changes_no_model(api, monkeypatch):
    assert repr(api.add_reference("gender", "male")) == "TestResult()"
    last = registries(api)[-1]

    def refuse(column, protected):
        raise ValueError("refused by the last model")

    monkeypatch.setattr(last, "add_protected", refuse)
    assert api.add_protected("gender", "female").msg == "refused by the last model"
    assert all(r.protected_groups == [] for r in registries(api))
    monkeypatch.undo()
    assert api.add_protected("gender", "female").msg is None
    assert all(r.protected_groups == ["gender:female"] for r in registries(api))
    with pytest.raises(Exception, match="This protected group does not exist."):
        api.remove_pair(remove_id=1)
    api.remove_pair(remove_id=0)
    assert all(r.protected_groups == [] for r in registries(api))


def test_segmented_is_kept_until_the_request_or_the_pairs_change(api, monkeypatch):
    calls = []
    engine = api.fairness_compare
    real = engine.segmented

    def counted(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(engine, "segmented", counted)
    first = api.compare_fairness(show="segmented", segment_feature="age", segment_bins=3, **GENDER)
    assert first.msg is None and list(first.data.index) == list(range(len(first.data)))
    api.compare_fairness(show="segmented", segment_feature="age", segment_bins=3, metric_threshold=0.9, **GENDER)
    assert len(calls) == 1  # the threshold line alone changed
    api.add_protected("gender", "nonbinary")
    grown = api.compare_fairness(show="segmented", segment_feature="age", segment_bins=3, **GENDER)
    assert len(calls) == 2 and len(grown.data) > len(first.data)

    def failing(**kwargs):
        raise RuntimeError("engine down")

    monkeypatch.setattr(engine, "segmented", failing)
    assert api.compare_fairness(show="segmented", segment_feature="gender", **GENDER).msg == "engine down"
    monkeypatch.setattr(engine, "segmented", counted)
    # the failed request's key was not kept: the retry computes
    retried = api.compare_fairness(show="segmented", segment_feature="gender", **GENDER)
    assert retried.msg is None and len(calls) == 3


def test_favourable_setting_is_kept_for_requests_without_one(api):
    api.compare_fairness(show="metrics", **GENDER)
    api.set_favorable(favorable_class=0, favorable_threshold=0.6)
    stored = api.metrics(None, None, None, "AIR", None, None, None, None, None)
    given = api.metrics(None, None, None, "AIR", 0, 0.6, None, None, None)
    assert stored.data.equals(given.data)
