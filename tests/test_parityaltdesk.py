"""FairnessAPI_solas: one model's group fairness on solas-ai's real tests, through the dispatcher
and the group operations, with solas-ai's chart and table shown as a notebook would show them."""

import builtins

import numpy as np
import pandas as pd
import plotly.io as pio
import pytest
import solas_disparity

import quib.workflow.paritydesk.parityaltdesk as desk
from quib.diagnoser.external import fairness_solas
from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
from tests.reference import parity


@pytest.fixture(scope="module")
def loans():
    return parity.loan_frame()


@pytest.fixture(scope="module")
def pipeline(loans):
    return parity.loan_pipeline(loans)


@pytest.fixture
def shown(monkeypatch):
    """What the desk shows: ("figure", figure, renderer in use) and ("table", table), in order."""
    parity.plain_charts(monkeypatch)
    seen = []
    monkeypatch.setattr(desk, "display", lambda obj: seen.append(("figure", obj, pio.renderers.default)))
    monkeypatch.setattr(desk, "clear_output", lambda: seen.append(("clear",)))
    monkeypatch.setattr(solas_disparity.ui, "show", lambda table: seen.append(("table", table)))
    return seen


@pytest.fixture
def api(pipeline, shown):
    return FairnessAPI_solas(pipeline, original_scale=True)


GENDER = dict(group_category=["gender"], reference_group=["male"], protected_group=["female"])


def test_construction(pipeline, monkeypatch):
    before = pio.renderers.default
    api = FairnessAPI_solas(pipeline, original_scale=True)
    assert pio.renderers.default == before  # the user's renderer stays
    assert api.metrics_list == ["AIR", "SMD", "RSMD", "Odds Ratio"] and FairnessAPI_solas.required == "solas-ai"
    assert list(api.get_df().columns) == list(pipeline.dataset.columns) + ["Prediction"]
    # in the model's units the categories are codes
    assert set(FairnessAPI_solas(pipeline).get_df()["gender"]) == {0.0, 1.0, 2.0}

    real_import = builtins.__import__

    def no_solas(name, *args, **kwargs):
        if name.startswith("solas_disparity"):
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.delitem(__import__("sys").modules, "solas_disparity")
    monkeypatch.setattr(builtins, "__import__", no_solas)
    with pytest.raises(Exception, match='^Please "pip install solas-ai" first.$'):
        FairnessAPI_solas(pipeline)


def test_metrics_show_solas_chart_and_table_and_return_its_result(api, shown, monkeypatch):
    monkeypatch.setattr(pio.renderers, "default", "json")
    result = api.model_fairness(show="metrics", **GENDER)
    assert pio.renderers.default == "json"  # svg for solas-ai's chart only
    assert result.msg is None and result.figure is None
    assert type(result.data).__name__ == "Disparity"
    (kind, figure, renderer), (kind2, table) = shown
    assert (kind, kind2, renderer) == ("figure", "table", "svg")
    assert figure.layout.width == 900 and figure.layout.autosize is False
    assert table is result.data.summary_table
    df = api.get_df()
    expected = parity.adverse_impact_ratio(df["Prediction"] >= 0.5, df["gender:male"], df["gender:female"])
    assert table.loc["gender:female", "AIR"] == pytest.approx(expected)


@pytest.mark.parametrize("metric, column", [("SMD", "SMD"), ("RSMD", "Residual SMD"), ("Odds Ratio", "Odds Ratio")])
def test_each_metric_reaches_its_test(api, metric, column):
    result = api.model_fairness(show="metrics", metric=metric, **GENDER)
    assert np.isfinite(result.data.summary_table.loc["gender:female", column])


def test_tests_without_a_chart_show_the_table(api, shown):
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    result = api.metrics_cal(None, None, None, "Chi Square", 1, 0.5, 0.8, None)
    assert [s[0] for s in shown] == ["table"] and type(result.data).__name__ == "StatSig"


def test_no_group_is_a_message_not_none(api, shown):
    assert api.model_fairness(show="metrics").msg == "No group selected."
    direct = api.metrics_cal(None, None, None, "AIR", 1, 0.5, 0.8, None)
    assert direct.msg == "No group selected." and shown == []
    assert api.model_fairness(show="segmented", segment_feature="age").msg == "No group selected."


def test_repeating_a_request_registers_its_pairs_once(api):
    for _ in range(2):
        assert api.model_fairness(show="metrics", **GENDER).msg is None
    assert api.get_protected() == ["gender:female"]
    two = dict(group_category=["gender", "gender"], reference_group=["male", "male"],
               protected_group=["female", "nonbinary"])
    assert api.model_fairness(show="metrics", **two).msg is None
    assert api.get_protected() == ["gender:female", "gender:nonbinary"]
    # a pair removed since is registered again
    api.remove_pair(remove_id=0)
    assert api.model_fairness(show="metrics", **GENDER).msg is None
    assert api.get_protected() == ["gender:nonbinary", "gender:female"]


@pytest.mark.parametrize("request_, message", [
    (dict(group_category=["gender", "age"], reference_group=["male"], protected_group=["female"]),
     "group_category, reference_group and protected_group must hold one entry per pair: got 2, 1 and 1 entries."),
    (dict(GENDER, weighted=[1]), "Invalid item of weighted: 1. Choose positions of group_category, 0 to 0."),
    (dict(GENDER, reference_group="male"), "reference_group must be a list, not 'male'."),
    (dict(group_category=["gender", "age"], reference_group=["male", [20, 40]], protected_group=["female", [30, 60]]),
     "Overlapped group range."),
    (dict(GENDER, metric="Precision"), "Invalid metric: 'Precision'. Choose one of 'AIR', 'SMD', 'RSMD', 'Odds Ratio'."),
])
def test_a_refused_request_registers_nothing(api, request_, message):
    assert api.model_fairness(show="metrics", **request_).msg == message
    assert api.get_group_df().empty and api.fairness.reference_dict == {}


def test_weighted_positions_register_weighted_pairs(loans, shown):
    # weight columns in the user's data, beside the model's features
    frame = loans.assign(w_old=(loans["age"] >= 40).astype(float), w_young=(loans["age"] < 40).astype(float))
    features = ["zeta_score", "annual_income_in_dollars", "gender", "age"]
    ds = DataSet(frame, "approved", task_type="classification", feature_names=features,
                 feature_types={"gender": "categorical"}, random_state=0)
    model = parity.loan_pipeline(loans).estimator
    api = FairnessAPI_solas(ModelPipeline(ds, model).fit(), original_scale=True)
    result = api.model_fairness(show="metrics", group_category=["gender", "age"],
                                reference_group=["male", "w_old"], protected_group=["female", "w_young"], weighted=[1])
    assert result.msg is None
    assert api.get_categories() == ["gender", "age"]
    assert api.get_protected() == ["gender:female", "age:w_young"]


def test_direct_metric_names_are_exact(api):
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    with pytest.raises(Exception, match="Invalid metric: 'air'"):
        api.metrics_cal(["gender"], ["female"], ["male"], "air", 1, 0.5, 0.8, None)
    assert api.get_protected() == ["gender:female"]  # nothing registered by the refused call


def test_favourable_setting_is_kept_for_requests_without_one(api, shown):
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    api.set_favorable(favorable_class=0, favorable_threshold=0.7)
    api.set_favorable(favorable_threshold=None)  # a None keeps the stored value
    result = api.metrics_cal(None, None, None, "AIR", None, None, 0.8, None)
    df = api.get_df()
    expected = parity.adverse_impact_ratio(df["Prediction"] < 0.7, df["gender:male"], df["gender:female"])
    assert result.data.summary_table.loc["gender:female", "AIR"] == pytest.approx(expected)


def test_segmented_by_quantile_bins_and_by_categories(api, shown, loans):
    result = api.model_fairness(show="segmented", segment_feature="annual_income_in_dollars", segment_bins=3,
                                group_category=["age"], reference_group=[[40, 80]], protected_group=[[18, 40]])
    assert result.msg is None and shown[0] == ("clear",) and [s[0] for s in shown[1:]] == ["figure", "table"]
    tests = {"CMH Test", "Breslow-Day Test"}  # the rows across segments
    segments = set(result.data.summary_table.index.get_level_values("Segment")) - tests
    expected = set(parity.quantile_labels(loans["annual_income_in_dollars"], 3, "annual_income_in_dollars"))
    assert segments <= expected and "Missing" in expected
    by_gender = api.model_fairness(show="segmented", segment_feature="gender")
    assert set(by_gender.data.summary_table.index.get_level_values("Segment")) - tests == {"female", "male", "nonbinary"}


def test_segments_of_a_category_missing_beside_rows_without_a_value(shown):
    """A gender column of "female", "male", a category "Missing" and rows without one: solas-ai is
    handed one segment per name, every row in one of them, as pandas counts them, and lists them as
    the other segmented views do (the rows without a value were listed before the category "Missing",
    which was taken for them)."""
    import warnings

    frame = parity.loan_frame()
    frame["gender"] = frame["gender"].replace({"nonbinary": "Missing"})
    frame.loc[frame.index[::4], "gender"] = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        api = FairnessAPI_solas(parity.loan_pipeline(frame), original_scale=True)
    result = api.model_fairness(show="segmented", segment_feature="gender", group_category=["age"],
                                reference_group=[[40, 80]], protected_group=[[18, 40]])
    assert result.msg is None
    table = result.data.summary_table.loc["18<=age<40"].drop(["CMH Test", "Breslow-Day Test"])
    want = frame["gender"].value_counts(dropna=False).rename(lambda k: "Missing (no value)" if pd.isna(k) else k)
    assert table["Observations"].to_dict() == want.to_dict()
    # in the order of their names, the rows without a value last: the category "Missing" is one of
    # them, as a user typed it
    assert list(table.index) == ["Missing", "female", "male", "Missing (no value)"]
    # the pair of genders: the rows without one counted as missing, not as known and in neither group
    metrics = api.model_fairness(show="metrics", group_category=["gender"], reference_group=["male"],
                                 protected_group=["female"]).data.summary_table
    assert metrics.loc["gender:female", "Percent Missing"] == pytest.approx(frame["gender"].isna().mean())
    assert metrics.loc["gender:female", "Observations"] == frame["gender"].notna().sum()


def figures_shown_of_group_named(name, loans, monkeypatch):
    """The figures the desk shows (a list it fills) and the desk, on the loans whose female group is
    renamed ``name``; solas-ai's charts are real."""
    seen = []
    monkeypatch.setattr(desk, "display", seen.append)
    monkeypatch.setattr(desk, "clear_output", lambda: None)
    monkeypatch.setattr(solas_disparity.ui, "show", lambda table: None)
    return seen, FairnessAPI_solas(parity.loan_pipeline(loans.replace({"gender": {"female": name}})),
                                   original_scale=True)


def test_segmented_chart_reads_whole_and_as_typed_in_the_notebook(loans, monkeypatch):
    # solas-ai's own segmented chart, as the notebook is shown it: its segment names turned below
    # plot areas tall enough to read, at the desk's fixed width, and a group named with dollar signs
    # written so that no typesetter reads it as mathematics
    name = "Mailed check, US$ 5 to $10 fee"
    seen, api = figures_shown_of_group_named(name, loans, monkeypatch)
    api.model_fairness(show="segmented", segment_feature="annual_income_in_dollars", segment_bins=3,
                       group_category=["gender"], reference_group=["male"], protected_group=[name])
    (figure,) = seen
    assert figure.layout.width == 900 and figure.layout.height > fairness_solas.PLOT_HEIGHT
    angles = {figure.layout[axis].tickangle for axis in figure.layout if axis.startswith("xaxis")}
    assert angles == {fairness_solas.TICK_ANGLE}
    titles = [note.text for note in figure.layout.annotations]
    assert any(t.endswith(name.replace("$", "&#36;")) for t in titles) and not any("$" in t for t in titles)


@pytest.mark.parametrize("arguments, message", [
    (dict(metric="SMD"), "Not support this metric"),
    (dict(segment_bins=0), "segment_bins must be a positive integer, not 0."),
    (dict(segment_bins=-1), "segment_bins must be a positive integer, not -1."),
    (dict(segment_feature="nothing"),
     "Invalid segment_feature: 'nothing'. Choose one of 'zeta_score', 'annual_income_in_dollars', 'gender', 'age', "
     "'approved'."),
    (dict(segment_feature=None), "segment_feature is required."),
])
def test_segmented_refusals(api, arguments, message):
    request = dict(show="segmented", segment_feature="age", **GENDER)
    request.update(arguments)
    assert api.model_fairness(**request).msg == message
    assert api.get_group_df().empty


def test_segmented_direct_call_checks_its_bins(api):
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    with pytest.raises(Exception, match="segment_bins must be a positive integer, not 0."):
        api.segmented(None, None, None, "age", "AIR", 1, 0.5, 0.8, 0, None)


def test_group_operations(api):
    assert repr(api.add_reference("gender", "male")) == "TestResult()"
    assert repr(api.add_protected("gender", "female")) == "TestResult()"
    assert api.add_protected("gender", "female").msg == "Repeated protected group."
    assert api.get_reference() is api.fairness.reference_groups
    assert list(api.get_group_df()["Protected Group"]) == ["female"]
    assert api.remove_pair(remove_id=0) is None and api.get_categories() == []
    with pytest.raises(Exception, match="This protected group does not exist."):
        api.remove_pair(remove_id=0)


def test_the_chart_renderers_undecoded_message_stays_off_the_screen(api, monkeypatch, caplog):
    import logging

    import kaleido  # noqa: F401  (the driver's logger is the renderer's own, made when it is imported)

    driver = logging.getLogger("choreographer.channels.pipe")
    filters = list(driver.filters)

    def render(obj):  # the browser driver logs, as it does on its first chart, then another record
        driver.error("JSONError decoding message. Ignoring", exc_info=ValueError("Expecting value"))
        driver.error("The browser closed")

    monkeypatch.setattr(desk, "display", render)
    assert api.model_fairness(show="metrics", **GENDER).msg is None
    assert [r.getMessage() for r in caplog.records if r.name == driver.name] == ["The browser closed"]
    assert driver.filters == filters  # the filter is gone once the chart is shown


def _shown_texts(spec, key=None):
    """Every text a plotly figure's dictionary shows (titles, notes, names, category values), in
    lists, tuples and the numpy arrays solas-ai builds its traces with; formats and the template
    left out."""
    import numpy as np

    if isinstance(spec, dict):
        return [t for k, v in spec.items() if k != "template" and not k.endswith("format")
                for t in _shown_texts(v, k)]
    if isinstance(spec, (list, tuple, np.ndarray)):
        return [t for v in spec for t in _shown_texts(v, key)]
    return [spec] if isinstance(spec, str) and key in {"text", "name", "ticktext", "x", "y", "customdata"} else []


@pytest.mark.parametrize("show, extra", [("metrics", {}), ("segmented", dict(segment_feature="age"))])
def test_solas_ais_own_charts_name_a_group_with_dollar_signs_as_typed(loans, monkeypatch, show, extra):
    # the chart solas-ai itself builds, as the notebook is shown it: no shown text holds two dollar
    # signs that a typesetter would read
    import re

    name = "Mailed check, US$ 5 to $10 fee"
    seen, api = figures_shown_of_group_named(name, loans, monkeypatch)
    api.model_fairness(show=show, group_category=["gender"], reference_group=["male"], protected_group=[name],
                       **extra)
    (figure,) = seen
    texts = _shown_texts(figure.to_dict())
    assert any(name.replace("$", "&#36;") in t for t in texts), texts
    tex = re.compile(r"([^$]*)([$]+[^$]*[$]+)([^$]*)")  # what plotly typesets when a typesetter is loaded
    assert not [t for t in texts if tex.match(t)]
