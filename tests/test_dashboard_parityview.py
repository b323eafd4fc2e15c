"""FairnessPanel and FairnessComparePanel: the cards, the Setting tab's response and group pairs, and
the result tabs, driven by stand-in APIs that record every call and by the real fairness APIs on loan
data (a text gender column, a numerical age, a classifier and a regressor)."""
import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from quib.checks import DISTANCE_METRICS
from quib.dashboard.parityview import FairnessComparePanel, FairnessPanel
from quib.exceptions import NO_GROUP_SELECTED, QuibError
from quib.utils import QbWidget, TestResult
from tests.reference import parity
from tests.test_dashboard_explain import HALF_SCREEN_COLUMN, find, inline_png_size

COLUMNS = ["income", "sex", "age", "approved"]
META = {"income": "numerical", "sex": "categorical", "age": "numerical", "approved": "categorical"}


class Dataset:
    def __init__(self, regression):
        self.columns = list(COLUMNS)
        self.target_name = "approved"
        self.meta_info = dict(META)
        self.scoring = {"MSE": None, "MAE": None} if regression else {"ACC": None, "AUC": None}


class Pipeline:
    def __init__(self, regression):
        self.dataset = Dataset(regression)

    def get_feature_names(self):
        return ["income", "sex", "age"]

    def get_feature_types(self):
        return ["numerical", "categorical", "numerical"]


class Registry:
    """The engine's pair registry as the panels read it."""

    def __init__(self):
        self.reference_dict = {}
        self.reference_groups = []
        self.rows = []  # (category, reference name, protected name)


def declared(name, default, kind, least=0, members=None):
    return {"name": name, "default": default, "kind": kind, "least": least, "members": members, "shows": None,
            "required": False}


# What the real fairness APIs declare for the arguments whose controls the panels build from the
# declarations (the panel table test holds each list against the real API's own).
FAIRNESS_DECLARED = [declared("favorable_class", 1, "one_of", members=[0, 1]),
                     declared("thresholding_bins", 20, "int_at_least", least=2),
                     declared("segment_bins", 5, "positive_int", least=1),
                     declared("distance_metric", None, "one_of", members=list(DISTANCE_METRICS))]
COMPARE_DECLARED = [declared("favorable_class", 1, "one_of", members=[0, 1]),
                    declared("segment_bins", 5, "positive_int", least=1)]


def name_of(column, value):
    if isinstance(value, (list, tuple)):
        text = ["{:.2e}".format(b) if b > 100 else str(round(float(b), 2)) for b in value]
        return "%s<=%s<%s" % (text[0], column, text[1])
    return "%s:%s" % (column, value)


class RecordingFairness:
    """A fairness API that records every call: the groups in a small registry, the requests as
    keyword dictionaries; a show key in `fail` is refused with a message."""

    metrics_list = ["AIR", "SMD", "Precision", "NPV", "Recall", "TNR"]

    def __init__(self, regression=False, fail=(), solas=False, rows=40):
        rng = np.random.default_rng(0)
        self.pipeline = Pipeline(regression)
        self.estimator = LinearRegression() if regression else LogisticRegression()
        self.target_name = "approved"
        self.meta_info = dict(META)
        self.fairness = Registry()
        self.frame = pd.DataFrame({
            "income": rng.uniform(20.0, 90.0, rows), "sex": rng.choice(["male", "female"], rows),
            "age": rng.integers(18, 80, rows).astype(float), "approved": rng.integers(0, 2, rows).astype(float),
        })
        self.frame["Prediction"] = np.linspace(0.1, 0.9, rows)
        self.fail = fail
        self.calls = []
        self.favorable_class = self.favorable_threshold = None
        self.binning_dict, self.binning_result = {}, None
        if solas:
            self.metrics_list = ["AIR", "SMD", "RSMD", "Odds Ratio"]

    def _arguments(self):
        return [dict(d) for d in FAIRNESS_DECLARED]

    # what the Setting tab calls
    def get_df(self):
        return self.frame

    def get_categories(self):
        return [r[0] for r in self.fairness.rows]

    def get_group_df(self):
        rows = self.fairness.rows
        return pd.DataFrame({"Group Index": list(range(len(rows))), "Group Category": [r[0] for r in rows],
                             "Reference Group": [r[1] for r in rows], "Protected Group": [r[2] for r in rows]})

    def add_reference(self, column, reference):
        self.calls.append(("add_reference", column, reference))
        name = name_of(column, reference)
        if name in self.fairness.reference_groups:
            return TestResult(msg="Repeated reference group")
        self.fairness.reference_dict[column] = name
        return TestResult()

    def add_protected(self, column, protected):
        self.calls.append(("add_protected", column, protected))
        reference = self.fairness.reference_dict[column]
        self.fairness.reference_groups.append(reference)
        self.fairness.rows.append((column, reference, name_of(column, protected)))
        return TestResult()

    def add_weighted_pair(self, reference, protected, category=None):
        self.calls.append(("add_weighted_pair", reference, protected, category))
        self.fairness.reference_groups.append(reference)
        self.fairness.rows.append((category, reference, protected))
        return TestResult()

    def _registries(self):
        return [self.fairness]

    def remove_pair(self, remove_id):
        self.calls.append(("remove_pair", remove_id))
        if remove_id is None or not 0 <= remove_id < len(self.fairness.rows):
            raise QuibError("This protected group does not exist.")
        del self.fairness.rows[remove_id]
        del self.fairness.reference_groups[remove_id]

    def set_favorable(self, favorable_class=None, favorable_threshold=None):
        self.calls.append(("set_favorable", favorable_class, favorable_threshold))
        if favorable_class is not None:
            self.favorable_class = favorable_class
        if favorable_threshold is not None:
            self.favorable_threshold = favorable_threshold

    def data_comparing(self, **kw):
        self.calls.append(("data_comparing", kw))

    # the result tabs
    def model_fairness(self, **kw):
        self.calls.append(kw)
        show = kw["show"]
        if show in self.fail:
            return TestResult(msg="refused " + show)
        pairs = len(self.fairness.rows)
        metric = kw.get("metric")
        if show == "thresholding":
            self.grid_step = 0.8 / (kw["thresholding_bins"] + 1)
            return TestResult(data=pd.DataFrame({"Group Index": range(pairs), "Threshold": [0.5] * pairs,
                                                 metric: [0.9] * pairs, kw["performance_metric"]: [0.7] * pairs}))
        if show == "binning":
            self.binning_config = {}
            self.binning_settings = [None] * 4
            return TestResult(data=pd.DataFrame({"ID": range(4), "Configuration": ["Original", "a", "b", "c"],
                                                 metric: [0.9, 0.8, 0.7, 0.6], kw["performance_metric"]: [0.7] * 4}))
        if show == "data_comparing":
            return TestResult()
        return TestResult(data=pd.DataFrame({"Group Index": range(pairs), metric: [0.912345] * pairs}))

    # the Binning tab
    def set_feature_bin(self, binning_feature=None, binning_method="quantile", binning_range=()):
        self.binning_dict[binning_feature] = {"type": binning_method, "value": binning_range}

    def get_binning_table(self):
        return pd.DataFrame({"Feature": list(self.binning_dict),
                             "Binning Method": [v["type"] for v in self.binning_dict.values()],
                             "Range": [str(v["value"]) for v in self.binning_dict.values()]})

    def get_binning_bound(self, feature):
        return float(self.frame[feature].min()), float(self.frame[feature].max())

    def ops(self, name):
        return [c for c in self.calls if isinstance(c, tuple) and c[0] == name]

    def requests(self, show=None):
        return [c for c in self.calls if isinstance(c, dict) and (show is None or c["show"] == show)]


class RecordingCompare(RecordingFairness):
    """A fairness comparison API: the same registry, compare_fairness as its dispatcher."""

    def __init__(self, regression=False, fail=(), names=("linear", "boosted")):
        super().__init__(regression, fail)
        self.pipelines = {n: self.pipeline for n in names}
        self.is_regressor = regression

    def _arguments(self):
        return [dict(d) for d in COMPARE_DECLARED]

    def compare_fairness(self, **kw):
        return self.model_fairness(**kw)


def card(screen, panel):
    root = panel.parityview() if isinstance(panel, FairnessPanel) else panel.compare_all_panel()
    toggle, area = root.children
    return root, toggle, area


def page_shown(screen, area):
    """The page a card shows (a rebuilt Binning page leaves its icon style sheet above it)."""
    return screen.outputs(area)[-1].children[0]


def click(button):
    button.click()


def button(page, description):
    (b,) = find(page, "Button", description=description)
    return b


def recorded(screen, monkeypatch, kept):
    """What the panel displayed into each output area, by area, as `kept(obj)` gives it (None: not
    kept); returns the function giving an area's last one (the screen keeps only their text)."""
    import quib.dashboard.parityview as module

    shown = {}
    real = module.display

    def display(obj, *args, **kwargs):
        if kept(obj) is not None:
            area = screen._stack[-1] if screen._stack else None
            shown.setdefault(id(area), []).append(kept(obj))
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(module, "display", display)

    def last(area):
        items = shown.get(id(area))
        return items[-1] if items else None

    return last


@pytest.fixture
def tables(screen, monkeypatch):
    """The frames of the styled tables each output area was given."""
    return recorded(screen, monkeypatch, lambda obj: obj.data if hasattr(obj, "data") and hasattr(obj, "to_html") else None)


@pytest.fixture
def charts(screen, monkeypatch):
    """The matplotlib figures each output area was given."""
    from matplotlib.figure import Figure

    return recorded(screen, monkeypatch, lambda obj: obj if isinstance(obj, Figure) else None)


def texts(screen, area):
    """What an area shows: a notice or label by its text, anything else by its plain text."""
    return [getattr(o, "value", o) for o in screen.outputs(area)]


def has_table(screen, area):
    return any("Styler" in str(t) for t in texts(screen, area))


def setting_controls(page):
    """The Setting page's controls by role."""
    drops = find(page, "Dropdown")
    threshold = find(page.children[2], "FloatText") or find(page.children[2], "Text")
    return {"fav": drops[0], "column": drops[1], "remove": drops[2], "threshold": threshold[0],
            "pickers": find(page.children[6], "Output")[0], "groups": page.children[10],
            "response": find(page.children[2], "Output")[0]}


def pickers(screen, page):
    """The group pickers the chosen column shows: category drop-downs, range sliders or weight columns."""
    row = screen.outputs(setting_controls(page)["pickers"])[-1]
    return find(row, "FloatRangeSlider") or find(row, "Dropdown")


def pick(screen, page, column, reference, protected):
    """Chooses a column and its reference and protected values on the Setting page."""
    setting_controls(page)["column"].value = column
    ref, pro = pickers(screen, page)
    ref.value, pro.value = reference, protected


FAV = {"favorable_class": 1, "favorable_threshold": 0.5}


# ---------------------------------------------------------------- the cards

def test_card_builds_its_pages_in_order_with_the_favourable_setting_in_every_request(screen):
    api = RecordingFairness()
    panel = FairnessPanel(api)
    root, toggle, area = card(screen, panel)
    assert list(toggle.options) == ["Setting", "Metrics", "Segmented", "Binning", "Thresholding"]
    assert "narrow-tab-fairness" in toggle._dom_classes and "card-with-tab" in root._dom_classes
    assert api.requests() == [
        dict(show="metrics", metric="AIR", metric_threshold=0.8, figsize=(4.4, 6), **FAV),
        dict(show="segmented", segment_feature="income", metric="AIR", metric_threshold=0.8, segment_bins=5, **FAV),
        dict(show="thresholding", metric="AIR", performance_metric="ACC", favorable_threshold=0.5, thresholding_bins=20,
             favorable_class=1)]
    assert api.ops("set_favorable") == [("set_favorable", 1, 0.5)]
    assert "inner-padding" in screen.outputs(area)[-1]._dom_classes
    setting = page_shown(screen, area)
    assert len(setting.children) == 15
    column = setting_controls(setting)["column"]
    assert setting.children[6].children[1].children[0] is column
    # the selector starts on the last data column but the target; the data set's own list gains nothing
    assert column.value == "age" and list(column.options) == ["income", "sex", "age", "By Weights"]
    assert api.pipeline.dataset.columns == COLUMNS and panel.columns == COLUMNS


def test_solas_card_has_three_tabs_and_no_comparison(screen):
    api = RecordingFairness(solas=True)
    root, toggle, area = card(screen, FairnessPanel(api, use_solas=True))
    assert list(toggle.options) == ["Setting", "Metrics", "Segmented"]
    assert len(page_shown(screen, area).children) == 11
    toggle.value = "Metrics"
    assert list(find(page_shown(screen, area), "Dropdown")[0].options) == ["AIR", "SMD", "RSMD", "Odds Ratio"]
    toggle.value = "Segmented"
    assert list(find(page_shown(screen, area), "Dropdown")[0].options) == ["AIR"]
    assert not api.ops("data_comparing")


@pytest.mark.parametrize("api", [None, "loans.csv", Pipeline(False)])
def test_a_panel_without_its_api_says_what_it_needs(api):
    with pytest.raises(QuibError, match="FairnessPanel needs a FairnessAPI"):
        FairnessPanel(api)
    with pytest.raises(QuibError, match="FairnessComparePanel needs a FairnessCompareAPI"):
        FairnessComparePanel(api)


def test_a_comparison_of_no_real_model_is_refused():
    with pytest.raises(QuibError, match="at least one model not named"):
        FairnessComparePanel(RecordingCompare(names=("Select Model",)))


@pytest.mark.parametrize("regression", [False, True])
def test_a_chosen_favourable_response_reaches_every_result_request(screen, regression):
    api = RecordingFairness(regression=regression)
    root, toggle, area = card(screen, FairnessPanel(api))
    setting = page_shown(screen, area)
    controls = setting_controls(setting)
    assert list(controls["fav"].options) == (["lower", "higher"] if regression else [0, 1])
    threshold = round(float(np.median(api.frame["approved"])), 6) if regression else 0.5
    assert controls["threshold"].value == threshold
    assert (controls["threshold"].layout.visibility == "hidden") is regression
    controls["fav"].value = controls["fav"].options[0]
    assert api.calls[-1] == ("set_favorable", 0, threshold)
    if not regression:
        controls["threshold"].value = 0.3
        assert api.calls[-1] == ("set_favorable", 0, 0.3)
    del api.calls[:]
    for label in toggle.options[1:]:
        toggle.value = label
    shown = {c["show"]: c for c in api.requests()}
    assert shown["metrics"]["favorable_class"] == 0 and shown["segmented"]["favorable_class"] == 0
    if regression:
        assert list(find(page_shown(screen, area), "Dropdown")[0].options) == ["SMD"]
        return
    assert shown["metrics"]["favorable_threshold"] == 0.3
    assert find(page_shown(screen, area), "FloatSlider")[0].value == pytest.approx(0.3)  # no pair: no row to stand on
    assert shown["thresholding"] == dict(show="thresholding", metric="AIR", performance_metric="ACC",
                                         favorable_threshold=0.3, thresholding_bins=20, favorable_class=0)
    # a second card's Setting page starts at the API's setting and puts no default back
    second = card(screen, FairnessPanel(api))
    assert setting_controls(page_shown(screen, second[2]))["fav"].value == 0 and api.favorable_class == 0


def test_categorical_pairs_their_uniqueness_and_deletion(screen):
    api = RecordingFairness()
    panel = FairnessPanel(api)
    page = panel.pair_panel()
    groups, remove = setting_controls(page)["groups"], setting_controls(page)["remove"]
    pick(screen, page, "sex", "male", "female")
    assert list(pickers(screen, page)[0].options) == ["female", "male"]
    click(button(page, "ADD"))
    assert api.get_group_df()["Protected Group"].tolist() == ["sex:female"] and list(remove.options) == [0]
    # the same reference again: the API's message, and the pair still registered
    pick(screen, page, "sex", "male", "male")
    click(button(page, "ADD"))
    assert "Repeated reference group" in texts(screen, groups)[0] and len(api.fairness.rows) == 2
    # another reference for the column: only the notice, nothing registered
    pick(screen, page, "sex", "female", "male")
    click(button(page, "ADD"))
    (notice,) = texts(screen, groups)
    assert "Only support unique reference group for single variable" in notice and len(api.fairness.rows) == 2
    remove.value = 0
    click(button(page, "DEL"))
    assert api.get_group_df()["Group Index"].tolist() == [0] and list(remove.options) == [0]
    assert panel.group_changed
    assert not button(page, "ADD").disabled and not button(page, "DEL").disabled


def test_delete_with_no_pair_says_so_in_the_page(screen):
    api = RecordingFairness()
    panel = FairnessPanel(api)
    page = panel.pair_panel()
    click(button(page, "DEL"))
    assert any("This protected group does not exist." in str(t) for t in texts(screen, setting_controls(page)["groups"]))
    assert not panel.group_changed and not button(page, "DEL").disabled


@pytest.mark.parametrize("reference, name", [((150.0, 300.0), "1.50e+02<=income<3.00e+02"),
                                             ((0.5, 99.999), "0.5<=income<100.0")])
def test_a_second_range_on_a_column_is_tested_by_the_engine_name(screen, reference, name):
    api = RecordingFairness()
    api.frame["income"] = np.linspace(0.0, 400.0, len(api.frame))
    page = FairnessPanel(api).pair_panel()
    api.fairness.reference_dict["income"] = name
    api.fairness.rows.append(("income", name, "x"))
    pick(screen, page, "income", reference, (310.0, 400.0))
    click(button(page, "ADD"))
    assert ("add_reference", "income", reference) in api.calls


def test_numerical_pickers_readouts_bound_order_and_weights(screen):
    api = RecordingFairness()
    api.frame["age"] = np.linspace(200.0, 250.0, len(api.frame))  # above the sliders' first maximum of 100
    page = FairnessPanel(api).pair_panel()
    controls = setting_controls(page)
    controls["column"].value = "age"
    ref, pro = pickers(screen, page)
    assert (ref.min, ref.max, ref.value, pro.value) == (200.0, 250.0, (200.0, 250.0), (200.0, 250.0))
    assert ref.step == pytest.approx(0.5)
    row = screen.outputs(controls["pickers"])[-1]
    readouts = find(row, "Output")
    ref.value = (210.0, 240.0)
    assert texts(screen, readouts[0]) == ['<p style="margin-top: -5px">2.10e+02 - 2.40e+02</p>']
    controls["column"].value = "income"  # back down: a maximum under 100, bounds rounded
    ref, pro = pickers(screen, page)
    ref.value = (30.123, 40.0)
    assert texts(screen, readouts[0]) == ['<p style="margin-top: -5px">30.12 - 40.0</p>']
    controls["column"].value = "By Weights"
    assert len(pickers(screen, page)) == 2 and not find(screen.outputs(controls["pickers"])[-1], "FloatRangeSlider")
    click(button(page, "ADD"))
    assert api.ops("add_weighted_pair") == [("add_weighted_pair", "income", "income", "By Weights")]


def test_one_distance_binding_however_many_clicks(screen):
    api = RecordingFairness()
    page = FairnessPanel(api).pair_panel()
    pick(screen, page, "sex", "male", "female")
    for _ in range(3):
        click(button(page, "ADD"))
    del api.calls[:]
    metrics = find(page.children[14], "Dropdown")[0]
    metrics.value = "KS"
    assert api.ops("data_comparing") == [
        ("data_comparing", dict(distance_metric="KS", **FAV))]


def test_a_group_change_rebuilds_the_result_pages_of_every_card(screen):
    api = RecordingFairness()
    panel = FairnessPanel(api)
    first, second = card(screen, panel), card(screen, panel)
    setting = page_shown(screen, first[2])
    first[1].value = "Metrics"
    metrics_before = page_shown(screen, first[2])
    setting_controls(setting)["column"].value = "sex"
    first[1].value = "Setting"
    assert setting_controls(page_shown(screen, first[2]))["column"].value == "sex"  # the user's choice stays
    pick(screen, setting, "sex", "male", "female")
    click(button(setting, "ADD"))
    del api.calls[:]
    first[1].value = "Metrics"
    assert page_shown(screen, first[2]) is not metrics_before
    assert [c["show"] for c in api.requests()] == ["metrics", "segmented", "thresholding"]
    del api.calls[:]
    second[1].value = "Segmented"  # the second card rebuilds its own pages too
    assert [c["show"] for c in api.requests()] == ["metrics", "segmented", "thresholding"]
    del api.calls[:]
    first[1].value = "Segmented"
    assert api.requests() == [] and not panel.group_changed


# ---------------------------------------------------------------- the result tabs

@pytest.mark.parametrize("builder, show", [("metric_panel", "metrics"), ("segment_panel", "segmented"),
                                           ("cutoff_panel", "thresholding")])
def test_a_refusal_shows_its_message_and_no_table(screen, builder, show):
    api = RecordingFairness(fail=(show,))
    page = getattr(FairnessPanel(api), builder)()
    (area,) = [a for a in find(page, "Output") if screen.outputs(a)]
    assert ["refused " + show in t for t in texts(screen, area)] == [True]


def test_metric_and_segment_controls(screen, tables):
    api = RecordingFairness()
    panel = FairnessPanel(api)
    page = panel.metric_panel()
    metrics, = find(page, "Dropdown")
    threshold, = find(page, "BoundedFloatText")
    (area,) = find(page, "Output")
    assert list(metrics.options) == ["AIR", "Precision Ratio", "Recall Ratio", "SMD"]
    metrics.value = "SMD"
    assert api.requests()[-1]["metric"] == "SMD" and api.requests()[-1]["metric_threshold"] == 30
    n = len(api.requests())
    metrics.value = "Precision Ratio"
    assert api.requests()[n:] == [dict(show="metrics", metric="Precision", metric_threshold=0.8, figsize=(4.4, 6), **FAV)]
    assert list(tables(area).columns) == ["Group Index", "Precision"]
    threshold.value = 0.7
    assert api.requests()[-1]["metric_threshold"] == 0.7 and metrics.value == "Precision Ratio"
    page = panel.segment_panel()
    metrics, column = find(page, "Dropdown")
    bins, = find(page, "BoundedIntText")
    column.value = "sex"
    assert bins.disabled and api.requests()[-1]["segment_feature"] == "sex" and api.requests()[-1]["segment_bins"] == 5
    column.value = "age"
    assert not bins.disabled


@pytest.mark.parametrize("compare", [False, True])
def test_the_target_is_offered_neither_as_a_group_category_nor_as_a_segment_feature(screen, compare):
    panel = FairnessComparePanel(RecordingCompare()) if compare else FairnessPanel(RecordingFairness())
    column = setting_controls(panel.pair_panel())["column"]
    assert list(column.options) == ["income", "sex", "age", "By Weights"] and column.value == "age"
    segment_feature = find(panel.segment_panel(), "Dropdown")[1]
    assert list(segment_feature.options) == ["income", "sex", "age"] and segment_feature.value == "income"
    assert panel.columns == COLUMNS  # the positions the pickers read the values at


@pytest.mark.parametrize("builder, box, start, bad, message", [
    ("metric_panel", "BoundedFloatText", 0.0, float("nan"), "Threshold must be a finite number of at least 0, not nan."),
    ("segment_panel", "BoundedFloatText", 0.0, float("inf"), None),  # the box holds no more than its maximum
    ("segment_panel", "BoundedIntText", 1, 0, None),
    ("cutoff_panel", "BoundedIntText", 2, 1, None),
])
def test_number_boxes_start_where_the_views_do_and_nan_is_refused_beside_the_last_result(screen, builder, box, start,
                                                                                        bad, message):
    api = RecordingFairness()
    page = getattr(FairnessPanel(api), builder)()
    (control,) = find(page, box)
    (area,) = [a for a in find(page, "Output") if screen.outputs(a)]
    assert control.min == start and has_table(screen, area)
    n = len(api.requests())
    control.value = bad
    if message is None:  # the box keeps to its bounds: the request is one the view takes
        assert control.value in (start, control.max) and len(api.requests()) == n + 1
        return
    assert len(api.requests()) == n and message in texts(screen, area)[0] and has_table(screen, area)


def test_thresholding_moves_over_the_grid_and_keeps_its_step_on_a_refusal(screen):
    api = RecordingFairness()
    page = FairnessPanel(api).cutoff_panel()
    slider, = find(page, "FloatSlider")
    grid, = find(page, "BoundedIntText")
    assert (slider.min, slider.max) == (0.1, 0.9) and slider.step == pytest.approx(0.8 / 21)
    api.fail = ("thresholding",)
    grid.value = 3
    assert slider.step == pytest.approx(0.8 / 21) and api.requests()[-1]["thresholding_bins"] == 3


def test_binning_add_highlight_and_clear(screen, tables):
    api = RecordingFairness()
    page = FairnessPanel(api).feature_rebinning_panel()
    metric, feature, performance, method = find(page, "Dropdown")[:4]
    slider, = find(page, "FloatRangeSlider")
    highlight, = find(page, "Text")
    status, result_out = find(page, "Output")[1], find(page, "Output")[-1]
    assert list(feature.options) == ["Select Attribute", "income", "age"]
    click(button(page, "ADD"))
    assert api.binning_dict == {} and "Please select attribute first" in texts(screen, status)[-1]
    feature.value = "age"
    api.frame["age"] = np.linspace(30.0, 70.0, len(api.frame))  # above the slider's maximum of 10
    method.value = "Custom"
    assert (slider.min, slider.max, slider.value, slider.readout_format) == (30.0, 70.0, (30.0, 70.0), ".2f")
    method.value = "Quantile"
    assert (slider.min, slider.max, slider.value, slider.readout_format) == (1, 10, (1, 5), ".0f")
    click(button(page, "ADD"))
    assert api.binning_dict == {"age": {"type": "quantile", "value": [1, 5]}}
    assert "Binning Applied" in texts(screen, status)[-1]
    assert api.requests("binning")[-1] == dict(show="binning", performance_metric="ACC", metric="AIR",
                                               binning_dict=api.binning_dict, binning_highlight=None,
                                               binning_original=True, **FAV)
    assert tables(result_out)["ID"].tolist() == [0, 1, 2, 3]
    highlight.value = "9"
    shown = texts(screen, result_out)
    assert "No this configuration id" in shown[0] and has_table(screen, result_out)
    assert api.requests("binning")[-1]["binning_highlight"] is None
    highlight.value = "2"
    assert tables(result_out)["ID"].tolist() == [2] and api.requests("binning")[-1]["binning_highlight"] == 2
    api.fail = ("binning",)
    highlight.value = "1"  # the refusal beside the table of the configuration before
    assert ["refused binning" in str(t) for t in texts(screen, result_out)] == [True, False]
    assert tables(result_out)["ID"].tolist() == [2] and has_table(screen, result_out)
    click(button(page, "Clear All"))
    assert api.binning_dict == {} and screen.outputs(result_out) == []


def test_the_data_comparing_block_keeps_the_favourable_setting(screen):
    api = RecordingFairness()
    api.favorable_class = 0
    page = FairnessPanel(api).data_comparing_panel()
    assert api.requests() == [dict(show="data_comparing", distance_metric="PSI", favorable_class=0, favorable_threshold=0.5)]
    api.fail = ("data_comparing",)
    find(page, "Dropdown")[0].value = "KS"
    assert ["refused data_comparing" in t for t in texts(screen, find(page, "Output")[0])] == [True]


# ---------------------------------------------------------------- the comparison panel

def test_comparison_card_builds_the_chosen_page_on_every_switch_with_the_favourable_setting(screen):
    api = RecordingCompare()
    panel = FairnessComparePanel(api)
    assert panel.model_list == ["linear", "boosted"]
    assert panel.metric_dict == {"AIR": "AIR", "Precision Ratio": "Precision", "Recall Ratio": "Recall"}
    root, toggle, area = card(screen, panel)
    assert list(toggle.options) == ["Setting", "Metrics", "Segment"]
    setting = page_shown(screen, area)
    assert len(setting.children) == 11
    controls = setting_controls(setting)
    controls["fav"].value = 0
    controls["threshold"].value = "0.4"
    assert api.calls[-1] == ("set_favorable", 0, 0.4)
    pick(screen, setting, "sex", "male", "female")
    click(button(setting, "ADD"))
    toggle.value = "Metrics"
    assert list(find(page_shown(screen, area), "Dropdown")[0].options) == ["AIR", "Precision Ratio", "Recall Ratio"]
    assert api.requests()[-1] == dict(show="metrics", metric="AIR", metric_threshold=0.8, figsize=(4.4, 6),
                                      favorable_class=0, favorable_threshold=0.4)
    toggle.value = "Segment"
    page = page_shown(screen, area)
    metrics = find(page, "Dropdown")[0]
    threshold, = find(page, "BoundedFloatText")
    threshold.value = 0.9
    metrics.value = "Precision Ratio"  # keeps the edited threshold
    assert api.requests()[-1] == dict(show="segmented", segment_feature="income", metric="Precision",
                                      metric_threshold=0.9, segment_bins=5, favorable_class=0, favorable_threshold=0.4)
    toggle.value = "Setting"  # a new page, at the API's setting and pairs
    controls = setting_controls(page_shown(screen, area))
    assert (controls["fav"].value, controls["threshold"].value, list(controls["remove"].options)) == (0, "0.4", [0])
    assert api.favorable_class == 0


def test_comparison_threshold_text_that_is_no_number_is_refused_in_the_page(screen):
    api = RecordingCompare()
    page = FairnessComparePanel(api).pair_panel()
    controls = setting_controls(page)
    controls["threshold"].value = "abc"
    assert api.favorable_threshold == 0.5
    refusal = "The favourable threshold must be a number, not &#x27;abc&#x27;."
    assert any(refusal in str(t) for t in texts(screen, controls["response"]))
    controls["threshold"].value = "nan"  # a number no threshold can be
    assert api.favorable_threshold == 0.5
    assert any("Favorable Threshold must be a finite real number, not nan." in str(t)
               for t in texts(screen, controls["response"]))
    controls["threshold"].value = "0.6"  # a valid value clears the refusal
    assert api.favorable_threshold == 0.6 and texts(screen, controls["response"]) == []
    assert controls["threshold"].continuous_update is False  # sent on Enter or when the box is left


# ---------------------------------------------------------------- the real fairness APIs

@pytest.fixture(scope="module")
def loans():
    from tests.reference import parity

    frame = parity.loan_frame()
    return {"cls": parity.loan_pipeline(frame), "strong": parity.loan_pipeline(frame, name="strong", strength=20.0),
            "reg": parity.loan_pipeline(parity.loan_frame(target="limit"), target="limit")}


def air(frame, favorable_class, threshold, reference, protected):
    """The adverse impact ratio written with pandas: favourable rate of the protected rows over that of
    the reference rows."""
    from tests.reference import parity

    favorable = frame["Prediction"] >= threshold if favorable_class == 1 else frame["Prediction"] < threshold
    return parity.adverse_impact_ratio(favorable, reference, protected)


def result_area(screen, area):
    """The output area of the result page the card shows."""
    return [a for a in find(page_shown(screen, area), "Output") if screen.outputs(a)][-1]


def test_real_api_metrics_follow_the_favourable_class_and_the_pairs(screen, tables, loans):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    root, toggle, area = card(screen, FairnessPanel(api))
    setting = page_shown(screen, area)
    target = api.pipeline.dataset.target_name
    offered = list(setting_controls(setting)["column"].options)
    assert target in api.pipeline.dataset.columns and target not in offered
    assert offered == [c for c in api.pipeline.dataset.columns if c != target] + ["By Weights"]
    pick(screen, setting, "gender", "male", "female")
    click(button(setting, "ADD"))
    frame = api.get_df()
    male, female = (frame["gender"] == "male").to_numpy(), (frame["gender"] == "female").to_numpy()
    toggle.value = "Metrics"
    assert tables(result_area(screen, area))["AIR"].tolist() == pytest.approx([air(frame, 1, 0.5, male, female)])
    toggle.value = "Setting"
    setting_controls(setting)["fav"].value = 0
    toggle.value = "Metrics"
    assert tables(result_area(screen, area))["AIR"].tolist() == pytest.approx([air(frame, 0, 0.5, male, female)])
    # a second pair: every result tab shows both pairs, none the kept result of the first alone
    toggle.value = "Setting"
    pick(screen, setting, "age", (18.0, 45.0), (45.0, 80.0))
    click(button(setting, "ADD"))
    assert api.get_group_df()["Group Category"].tolist() == ["gender", "age"]
    for label in ("Metrics", "Thresholding"):
        toggle.value = label
        assert len(tables(result_area(screen, area))) == 2, label
    toggle.value = "Segmented"
    assert len([c for c in tables(result_area(screen, area)).columns if str(c).endswith("| AIR")]) == 2
    assert api.favorable_class == 0  # no request stored the dispatcher's default over the choice
    import matplotlib.pyplot as plt

    assert plt.get_fignums() == []


def test_the_segmented_table_gives_no_ratio_where_a_group_is_absent(screen, tables, loans):
    """Age groups segmented by age: the young segments hold no protected row, the old ones no
    reference row; each segment's AIR is pandas' over its rows, NaN where one group is absent."""
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    root, toggle, area = card(screen, FairnessPanel(api))
    setting = page_shown(screen, area)
    pick(screen, setting, "age", (18.0, 45.0), (45.0, 80.0))
    click(button(setting, "ADD"))
    toggle.value = "Segmented"
    find(page_shown(screen, area), "Dropdown")[1].value = "age"
    table = tables(result_area(screen, area))
    frame = api.get_df()
    want = []
    for lower, upper in zip(table["Lower Bound"], table["Upper Bound"]):
        inside = frame["age"].between(lower, upper)
        reference, protected = inside & (frame["age"] < 45), inside & (frame["age"] >= 45)
        want.append(air(frame, 1, 0.5, reference, protected) if reference.any() and protected.any() else np.nan)
    assert np.isnan(want[0]) and np.isnan(want[-1]) and not np.isnan(want).all()
    np.testing.assert_allclose(table["0-age | AIR"], want, rtol=1e-12)


@pytest.fixture
def styled(screen, monkeypatch):
    """The styled tables each output area was given, as the notebook renders them."""
    return recorded(screen, monkeypatch, lambda obj: obj if hasattr(obj, "data") and hasattr(obj, "to_html") else None)


def shown_rows(styler):
    """The table's rows as the notebook shows them: column name to the cell's text."""
    from tests.test_dashboard_cullview import shown_cells

    cells, columns = shown_cells(styler), list(styler.data.columns)
    return [dict(zip(columns, cells[i:i + len(columns)])) for i in range(0, len(cells), len(columns))]


@pytest.mark.parametrize("slider", [0.8, 0.5, "a point with scores between it and its two decimals"])
def test_the_thresholding_row_holds_the_numbers_of_the_threshold_it_names(screen, styled, loans, slider):
    """The row is computed at the grid point nearest the slider: the threshold it names is that point,
    written as closely as the model's scores need, and scikit-learn deciding at `predict_proba >= t`
    for the t it names gives its accuracy and adverse impact ratio."""
    from sklearn.metrics import accuracy_score

    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    page = FairnessPanel(api).cutoff_panel()
    (threshold,) = find(page, "FloatSlider")
    if isinstance(slider, str):  # the grid point (20 of them, as the page asks) two decimals misname most
        scores = api.get_df()["Prediction"].to_numpy()
        grid = np.linspace(scores.min(), scores.max(), 22)[1:-1]
        between = [np.sum((scores >= min(t, round(t, 2))) & (scores < max(t, round(t, 2)))) for t in grid]
        assert max(between) > 0
        slider = grid[int(np.argmax(between))]
    area = [a for a in find(page, "Output") if styled(a) is not None][-1]
    # on opening, the slider stands on the row's threshold and reads the row's text
    (opened,) = shown_rows(styled(area))
    assert threshold.value == styled(area).data["Threshold"].iloc[0]
    assert format(threshold.value, threshold.readout_format) == opened["Threshold"]
    threshold.value = slider
    table = styled(area)
    (row,) = shown_rows(table)
    # one threshold, one text: the slider's readout is the row's
    assert threshold.value == table.data["Threshold"].iloc[0]
    assert format(threshold.value, threshold.readout_format) == row["Threshold"]
    assert list(table.data.columns)[-2:] == ["AIR", "ACC"]
    named = float(row["Threshold"])
    x, y, _ = loans["cls"].get_data()
    decided = (loans["cls"].estimator.predict_proba(x)[:, 1] >= named).astype(int)
    frame = api.get_df()
    air_then = parity.adverse_impact_ratio(decided, frame["gender"] == "male", frame["gender"] == "female")
    assert table.data["ACC"].iloc[0] == pytest.approx(accuracy_score(np.ravel(y).astype(int), decided), abs=1e-12)
    assert table.data["AIR"].iloc[0] == pytest.approx(air_then, rel=1e-12)
    assert float(row["AIR"]) == pytest.approx(air_then, abs=5e-7)  # six decimals, as before
    assert abs(named - table.data["Threshold"].iloc[0]) < 0.005  # at most two decimals more where they do not


def test_the_segmented_bounds_of_a_dollar_feature_read_as_the_charts_write_numbers(screen, styled, loans):
    from quib.plots import number_text
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    page = FairnessPanel(api).segment_panel()
    find(page, "Dropdown")[1].value = "annual_income_in_dollars"
    table = styled([a for a in find(page, "Output") if styled(a) is not None][-1])
    rows = shown_rows(table)
    bounds = table.data[["Lower Bound", "Upper Bound"]].to_numpy()
    assert len(rows) == len(bounds) >= 3 and "Missing" in bounds[:, 0]  # the incomes not given
    for row, (low, high) in zip(rows, bounds):
        assert (row["Lower Bound"], row["Upper Bound"]) == (number_text(low), number_text(high))
        if low != "Missing":
            assert len(row["Lower Bound"].partition(".")[2]) <= 4 and float(row["Lower Bound"]) == pytest.approx(
                low, rel=1e-3)


def test_the_response_and_distance_choices_are_the_ones_the_real_api_declares(screen, loans):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    panel = FairnessPanel(api)
    declared = {d["name"]: d["members"] for d in api._arguments() if d["members"] is not None}
    offered = [(w._qb_argument, [o[1] if isinstance(o, tuple) else o for o in w.options])
               for page in (panel.pair_panel(), panel.data_comparing_panel())
               for w in find(page, "Dropdown") if hasattr(w, "_qb_argument")]
    assert offered == [(name, declared[name]) for name in ("favorable_class", "distance_metric", "distance_metric")]


def test_a_second_protected_range_follows_the_reference_the_engine_named(screen, loans):
    """The engine names the bound 18.055 "18.06" where Python's round(x, 2) gives 18.05: the panel
    tests a repeated reference by the engine's own name, so the same reference takes a second pair."""
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    page = FairnessPanel(api).pair_panel()
    for protected in ((45.0, 60.0), (60.0, 78.5)):
        pick(screen, page, "age", (18.055, 45.0), protected)
        click(button(page, "ADD"))
    assert api.get_group_df()["Reference Group"].tolist() == ["18.06<=age<45.0"] * 2
    assert api.get_group_df()["Protected Group"].tolist() == ["45.0<=age<60.0", "60.0<=age<78.5"]


def compare_air(api, names, reference, protected):
    """Each model's AIR (class 1 at threshold 0.5) written with pandas on its engine's frame."""
    frames = api.fairness_compare.fairness_dict
    return [air(frames[n].df, 1, 0.5, reference(frames[n].df), protected(frames[n].df)) for n in names]


def real_panel(kind, loans, monkeypatch):
    """The real API of a kind ("single", "compare" of two models, "solas") on the loans, its panel, and
    the API's registries (one per model)."""
    from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
    from tests.reference import parity

    parity.plain_charts(monkeypatch)
    if kind == "compare":
        api = FairnessCompareAPI({"linear": loans["cls"], "strong": loans["strong"]})
        return api, FairnessComparePanel(api), list(api.fairness_compare.fairness_dict.values())
    api = (FairnessAPI_solas if kind == "solas" else FairnessAPI)(loans["cls"], original_scale=True)
    return api, FairnessPanel(api, use_solas=kind == "solas"), [api.fairness]


@pytest.mark.parametrize("kind", ["single", "compare", "solas"])
def test_a_range_taken_to_the_sliders_end_holds_the_rows_at_the_columns_maximum(screen, tables, loans, monkeypatch,
                                                                                  kind):
    """Ranges are [lower, upper): the knob at the slider's right end registers an open upper end, so
    the rows at the data's maximum age are in the protected group and in its ratio."""
    api, panel, _ = real_panel(kind, loans, monkeypatch)
    setting = panel.pair_panel()
    setting_controls(setting)["column"].value = "age"
    ref, pro = pickers(screen, setting)
    ref.value = (ref.min, 49.0)  # both knobs taken to the ends
    pro.value = (49.0, pro.max)
    click(button(setting, "ADD"))
    groups = api.get_group_df()
    assert groups[["Reference Group", "Protected Group"]].values.tolist() == [["-inf<=age<49.0", "49.0<=age<inf"]]

    def reference(frame):
        return (frame["age"] < 49).to_numpy(dtype=float)

    def protected(frame):
        return (frame["age"] >= 49).to_numpy(dtype=float)

    frame = loans["cls"].dataset.data if kind == "compare" else api.get_df()
    oldest = frame["age"] == frame["age"].max()
    assert oldest.sum() > 0
    if kind == "compare":
        for engine in api.fairness_compare.fairness_dict.values():
            assert engine.df.loc[engine.df["age"] == engine.df["age"].max(), "49.0<=age<inf"].eq(1.0).all()
        page = panel.metric_panel()
        (area,) = [a for a in find(page, "Output") if screen.outputs(a)]
        shown = tables(area)
        assert [shown["linear_AIR"].iloc[0], shown["strong_AIR"].iloc[0]] == pytest.approx(
            compare_air(api, ["linear", "strong"], reference, protected))
        return
    assert api.get_df().loc[oldest, "49.0<=age<inf"].eq(1.0).all()
    expected = air(frame, 1, 0.5, reference(frame), protected(frame))
    below_the_top = air(frame, 1, 0.5, reference(frame), protected(frame) * (~oldest).to_numpy())
    assert expected != pytest.approx(below_the_top)  # the rows at the maximum move the ratio
    if kind == "solas":
        ratio = api.model_fairness(show="metrics", metric="AIR").data.summary_table.loc["49.0<=age<inf", "AIR"]
    else:
        page = panel.metric_panel()
        (area,) = [a for a in find(page, "Output") if screen.outputs(a)]
        ratio = tables(area)["AIR"].iloc[0]
    assert ratio == pytest.approx(expected)


def registry_state(registry):
    """What a registry holds of its pairs: the names, the values they were given, its frame's columns."""
    fields = ("reference_dict", "reference_value_dict", "reference_groups", "protected_groups", "group_categories")
    return {name: copy.deepcopy(getattr(registry, name)) for name in fields} | {"columns": list(registry.df.columns)}


@pytest.mark.parametrize("kind", ["single", "compare", "solas"])
def test_a_refused_pair_changes_nothing_and_the_sliders_stay_where_the_user_put_them(screen, loans, monkeypatch,
                                                                                       capsys, kind):
    """A pair is registered whole or not at all, on every model: a refused ADD leaves no reference behind
    for the next ADD to replace, and never pairs the protected range with a reference the user did not
    choose. The sliders keep the user's ranges through every ADD and DEL."""
    api, panel, registries = real_panel(kind, loans, monkeypatch)
    setting = panel.pair_panel()
    controls = setting_controls(setting)
    controls["column"].value = "age"
    ref, pro = pickers(screen, setting)
    empty = [registry_state(r) for r in registries]
    ref.value, pro.value = (25.0, 50.0), (40.0, 60.0)
    click(button(setting, "ADD"))
    assert [registry_state(r) for r in registries] == empty
    shown = texts(screen, controls["groups"])
    assert "Overlapped group range." in shown[0] and "Styler" in str(shown[1:])  # beside the table as it was
    assert (ref.value, pro.value) == ((25.0, 50.0), (40.0, 60.0))
    capsys.readouterr()
    ref.value = (25.0, 40.0)
    click(button(setting, "ADD"))
    assert "Old reference group is replaced" not in capsys.readouterr().out
    assert api.get_group_df()[["Reference Group", "Protected Group"]].values.tolist() == [
        ["25.0<=age<40.0", "40.0<=age<60.0"]]
    assert (ref.value, pro.value) == ((25.0, 40.0), (40.0, 60.0))
    controls["remove"].value = 0
    click(button(setting, "DEL"))
    assert len(api.get_group_df()) == 0 and (ref.value, pro.value) == ((25.0, 40.0), (40.0, 60.0))
    # a reference of no row while the column keeps the deleted pair's reference: refused whole, the
    # protected range is not paired with that old reference
    kept = [registry_state(r) for r in registries]
    ref.value, pro.value = (60.2, 60.8), (62.0, 70.0)
    click(button(setting, "ADD"))
    assert "matches no row" in texts(screen, controls["groups"])[0]
    assert [registry_state(r) for r in registries] == kept and len(api.get_group_df()) == 0


def test_the_variable_impact_section_charts_only_registered_pairs(screen, loans, monkeypatch):
    """A fresh page's section is empty: the user has asked for nothing yet. A distance metric chosen
    before any pair, and the section once the last pair is deleted (and after a refused ADD on the
    empty table), tell that no group is selected as information, not as a refusal, with no chart of
    the deleted pair."""
    api, panel, _ = real_panel("single", loans, monkeypatch)
    setting = panel.pair_panel()
    (impact,) = find(setting.children[-1], "Output")
    charted = lambda: [t for t in texts(screen, impact) if str(t).startswith("<Figure")]  # noqa: E731
    told = [QbWidget.notification(NO_GROUP_SELECTED, "info").value]
    assert texts(screen, impact) == []
    (metric,) = [d for d in find(setting, "Dropdown") if list(d.options) == list(DISTANCE_METRICS)]
    for chosen in DISTANCE_METRICS[1:3]:
        metric.value = chosen
        assert texts(screen, impact) == told
    metric.value = DISTANCE_METRICS[0]
    pick(screen, setting, "gender", "male", "female")
    click(button(setting, "ADD"))
    assert len(charted()) == 1
    # a page built once a pair stands charts it at once
    (again,) = find(panel.pair_panel().children[-1], "Output")
    assert [str(t)[:7] for t in texts(screen, again)] == ["<Figure"]
    setting_controls(setting)["remove"].value = 0
    click(button(setting, "DEL"))
    assert texts(screen, impact) == told
    pick(screen, setting, "age", (25.0, 50.0), (40.0, 60.0))
    click(button(setting, "ADD"))
    assert "Overlapped group range." in texts(screen, setting_controls(setting)["groups"])[0]
    assert texts(screen, impact) == told


def test_show_original_draws_the_original_binning_while_ticked(screen, charts, loans, monkeypatch):
    """The original binning is configuration 0, the point labelled 0 in each pair's chart."""
    api, panel, _ = real_panel("single", loans, monkeypatch)
    api.add_reference(column="gender", reference="male")
    api.add_protected(column="gender", protected="female")
    page = panel.feature_rebinning_panel()
    find(page, "Dropdown")[1].value = "age"
    (original,) = find(page, "Checkbox")
    result_out = find(page, "Output")[-1]

    def labels():
        return {text.get_text() for text in charts(result_out).axes[0].texts}

    click(button(page, "ADD"))
    assert original.value and "0" in labels() and "1" in labels()
    original.value = False
    assert "0" not in labels() and "1" in labels()
    original.value = True
    assert "0" in labels()


def test_the_favourable_response_offers_the_targets_class_labels_and_sends_the_class(screen, loans):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["cls"], original_scale=True)
    choice = setting_controls(FairnessPanel(api).pair_panel())["fav"]
    assert list(choice.options) == [("no", 0), ("yes", 1)] and choice.label == "yes"  # the data set's classes
    choice.label = "no"
    assert api.favorable_class == 0


def test_real_regression_api_offers_smd_and_shows_refusals(screen, tables, loans):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(loans["reg"], original_scale=True)
    panel = FairnessPanel(api)
    setting = panel.pair_panel()
    pick(screen, setting, "gender", "male", "female")
    click(button(setting, "ADD"))
    page = panel.metric_panel()
    (area,) = find(page, "Output")
    assert list(find(page, "Dropdown")[0].options) == ["SMD"]
    assert tables(area).columns[-1] == "SMD(%)"
    page = panel.cutoff_panel()
    (area,) = [a for a in find(page, "Output") if screen.outputs(a)]
    assert not has_table(screen, area) and texts(screen, area)


def test_real_comparison_api_registers_on_both_models(screen, tables, loans):
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI

    api = FairnessCompareAPI({"linear": loans["cls"], "strong": loans["strong"]})
    root, toggle, area = card(screen, FairnessComparePanel(api))
    setting = page_shown(screen, area)
    pick(screen, setting, "gender", "male", "female")
    click(button(setting, "ADD"))
    toggle.value = "Metrics"
    table = tables(result_area(screen, area))
    assert [c for c in table.columns if str(c).endswith("AIR")] == ["linear_AIR", "strong_AIR"]
    toggle.value = "Setting"
    setting_controls(page_shown(screen, area))["fav"].value = 0
    toggle.value = "Metrics"
    flipped = tables(result_area(screen, area))
    assert flipped["linear_AIR"].iloc[0] != pytest.approx(table["linear_AIR"].iloc[0])
    toggle.value = "Segment"
    assert "Segment" in tables(result_area(screen, area)).columns


def test_real_solas_api_takes_the_favourable_class(screen, loans, monkeypatch):
    from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
    from tests.reference import parity

    parity.plain_charts(monkeypatch)
    api = FairnessAPI_solas(loans["cls"], original_scale=True)
    panel = FairnessPanel(api, use_solas=True)
    setting = panel.pair_panel()
    page = panel.metric_panel()
    assert any("No group selected" in str(t) for t in texts(screen, find(page, "Output")[0]))
    pick(screen, setting, "gender", "male", "female")
    click(button(setting, "ADD"))
    setting_controls(setting)["fav"].value = 0
    assert api.favorable_class == 0
    page = panel.metric_panel()
    assert texts(screen, find(page, "Output")[0])


# ---------------------------------------------------------------- the Metrics chart as a page shows it

# The loan table as a survey's data dictionary names it: its pairs' names, each a column's, run to 40
# characters and more.
LONG_LOAN_NAMES = {"gender": "gender_as_stated_on_the_application_form", "age": "age_in_whole_years_at_the_application",
                   "zeta_score": "zeta_score_of_the_credit_bureau_record"}


@pytest.fixture(scope="module")
def long_named_loans():
    """Two classifiers (the second less regularised) on the loans under LONG_LOAN_NAMES."""
    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from tests.reference import parity

    frame = parity.loan_frame().rename(columns=LONG_LOAN_NAMES)
    data = DataSet(frame, "approved", task_type="classification",
                   feature_types={LONG_LOAN_NAMES["gender"]: "categorical"}, random_state=0)
    return {name: ModelPipeline(data, make_pipeline(SimpleImputer(strategy="median"), LogisticRegression(C=c, max_iter=1000)),
                                name=name).fit() for name, c in (("linear", 1.0), ("strong", 20.0))}


@pytest.mark.parametrize("compare", [False, True], ids=["single model", "two models"])
@pytest.mark.parametrize("pairs", [1, 3], ids=["one pair", "three pairs"])
def test_the_metrics_chart_is_shown_unscaled_in_a_half_screen_page_its_bars_above_turned_names(
        screen, charts, long_named_loans, compare, pairs):
    """Pairs named by columns of 37 to 40 characters: the Metrics chart is drawn no wider than a
    half-screen window's page shows it unscaled, its names at matplotlib's size (10 pt, 14 px at the
    notebook's 100 dpi); names that turn under their bars leave the bars at least 200 px (they kept
    60 px in a figure of 4.5 in), and none reaches past the figure."""
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI

    gender, age, score = (LONG_LOAN_NAMES[k] for k in ("gender", "age", "zeta_score"))
    api = FairnessCompareAPI(long_named_loans) if compare else FairnessAPI(long_named_loans["linear"], original_scale=True)
    panel = FairnessComparePanel(api) if compare else FairnessPanel(api)
    setting = panel.pair_panel()
    for column, reference, protected in [(gender, "male", "female"), (age, (18.0, 45.0), (45.0, 80.0)),
                                         (score, (300.0, 600.0), (600.0, 900.0))][:pairs]:
        pick(screen, setting, column, reference, protected)
        click(button(setting, "ADD"))
    page = panel.metric_panel()
    fig = charts([a for a in find(page, "Output") if screen.outputs(a)][-1])
    width, height = inline_png_size(fig)
    assert width <= HALF_SCREEN_COLUMN, (width, height)
    ax = fig.axes[0]
    names = ax.get_xticklabels()
    assert [t.get_text().replace("\n", " ") for t in names] == ["%d (%s)" % (i, c) for i, c in
                                                                 enumerate([gender, age, score][:pairs])]
    assert {t.get_fontsize() for t in names + ax.get_yticklabels()} == {10.0}
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(fig)  # the panel closed the figure once shown
    canvas.draw()
    renderer = canvas.get_renderer()
    assert ax.get_window_extent(renderer).height >= 200, ax.get_window_extent(renderer)
    assert all(fig.bbox.x0 <= b.x0 and b.x1 <= fig.bbox.x1 and b.y0 >= fig.bbox.y0
               for b in (t.get_window_extent(renderer) for t in names))
