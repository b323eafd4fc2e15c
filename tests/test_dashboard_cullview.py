"""FeatureSelectPanel: its four selection pages and CONFIRM, driven by a recording stand-in of the
data API (the exact keywords each page sends) and by a real DataAPI on a prepared table with a
text category and missing values."""
import html
import re

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
from pandas.io.formats.style import Styler

import quib.dashboard.cullview as cullview
from quib.dashboard.cullview import FeatureSelectPanel
from quib.data.base import MSG_NOT_PREPARED
from quib.utils import TestResult
from quib.workflow.recorddesk import DataAPI
from tests.test_dashboard_explain import areas, find

LABELS = ["Correlation", "Distance Correlation", "Feature Importance", "Conditional Independence"]
FIRST_CALLS = [
    {"method": "cor", "corr_algorithm": "pearson", "threshold": 0.1, "apply_result": False, "figsize": (4.4, 3.6)},
    {"method": "dcor", "threshold": 0.1, "apply_result": False, "figsize": (4.4, 3.6)},
    {"method": "pfi", "threshold": 0.99, "apply_result": False, "figsize": (4.4, 3.6)},
    {"method": "rcit", "threshold": 1e-6, "preset": None, "kernel_size": 100, "n_forward_phase": 2, "apply_result": False, "figsize": (4.4, 3.6)},
]


# The measures as the data API writes them: the panel shows them so.
MEASURES = ["0.29802", "1e-06", "-0.0", "-0.5"]


class RecordingDesk:
    """Stands in for the data API: records every call; a run of a method in `fail` is refused (a
    message, no table, nothing recorded), any other adds a record selecting `selection`."""

    def __init__(self, features=("zz_income", "tenure", "city", "noise"), fail=(), apply_error=None, on_call=None):
        self.features = list(features)
        self.selection = ["tenure", "city"]
        self.fail = set(fail)
        self.apply_error = apply_error
        self.on_call = on_call
        self.calls, self.applied, self.fs_list, self.tables = [], [], [], []

    def _arguments(self):
        return DataAPI()._arguments()  # the choices the real data API declares

    def select_feature(self, **kw):
        self.calls.append(kw)
        if self.on_call:
            self.on_call(kw)
        method = kw["method"]
        if method in self.fail:
            return TestResult(msg="refused " + method)
        record = {"method": method, "feature_names": list(self.features), "selected_features": list(self.selection),
                  "threshold": kw["threshold"], "preset": kw.get("preset")}
        self.fs = record
        self.fs_list.append(record)
        names = self.features[::-1]
        if method == "rcit":
            data = pd.DataFrame({"Feature name": [str(f) for f in names],
                                 "RCIT Fine-Tuned": ["Significant" if f in self.selection else "Insignificant" for f in names]})
        else:  # every cell text, as the data API gives it
            data = pd.DataFrame({"Feature name": [str(f) for f in names],
                                 "Importance" if method == "pfi" else "Coefficient": MEASURES[:len(names)],
                                 "Selected": [str(int(f in self.selection)) for f in names]})
        self.tables.append(data)
        return TestResult(data=data)

    def get_fs_table(self):
        return pd.DataFrame({"Index": range(len(self.fs_list)), "Method": [r["method"] for r in self.fs_list],
                             "Threshold": [r["threshold"] for r in self.fs_list],
                             "Preset": [r["preset"] for r in self.fs_list],
                             "Selected": [r["selected_features"] for r in self.fs_list]}, columns=["Index", "Method", "Threshold", "Preset", "Selected"])

    def apply_cullkit(self, selected_features):
        self.applied.append(selected_features)
        if self.apply_error is not None:
            raise self.apply_error


@pytest.fixture
def tables(monkeypatch):
    """The styled tables the panel displays, by the id their plain text shows."""
    shown = {}
    real = cullview.display

    def display(obj, *args, **kwargs):
        if isinstance(obj, Styler):
            shown[hex(id(obj))] = obj
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(cullview, "display", display)
    return shown


def build(api, platform="jupyter"):
    panel = FeatureSelectPanel(api, platform)
    return panel, panel.cullview()


def page(panel, label):
    return panel.cache[label]


def update_of(page_root):
    (button,) = find(page_root, "Button", description="UPDATE")
    return button


def plot_area(page_root):
    return areas(page_root)[0]


def table_area(page_root):
    return areas(page_root)[1]


def shown_table(screen, tables, page_root):
    """The one styled table in the page's table area."""
    (text,) = screen.outputs(table_area(page_root))
    return tables[re.search(r"0x[0-9a-f]+", text).group(0)]


def shown_cells(styler):
    """The text of every cell of the table's body, row by row, as a notebook renders it."""
    return [html.unescape(text) for text in re.findall(r"<td [^>]*>([^<]*)</td>", styler.to_html())]


def api_cells(table):
    """Every cell of a selection's table as the data API holds it, row by row, its Selected column
    aside (the page leaves that out)."""
    return [str(cell) for cell in table.drop(columns="Selected", errors="ignore").to_numpy().ravel()]


def row_colours(styler):
    """The background of each shown row, top to bottom, from the HTML a notebook renders."""
    html = styler.to_html()
    colours = {}
    for selectors, colour in re.findall(r"([^{}]+)\{\s*background-color: (\w+);\s*\}", html):
        for row in re.findall(r"_row(\d+)_col\d+", selectors):
            colours.setdefault(int(row), set()).add(colour)
    assert all(len(c) == 1 for c in colours.values())  # every cell of a row alike
    return [colours[i].pop() for i in range(len(styler.data))]


def messages(screen, area):
    """The texts of the notifications (and other HTML widgets) in sight in an area."""
    return [html.unescape(re.sub(r"<[^>]+>", "", w.value)) for w in screen.outputs(area)
            if hasattr(w, "value") and w.layout.display != "none"]


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("platform, sizes", [("jupyter", ("45%", "1%")), ("colab", ("38%", "18%")),
                                             ("Colab", ("45%", "1%")), (None, ("45%", "1%"))])
def test_construction_sizes_by_platform_and_the_colab_helper_once(monkeypatch, platform, sizes):
    seen = []
    monkeypatch.setattr(cullview, "expand_colab_cell_height", seen.append)
    api = RecordingDesk()
    panel = FeatureSelectPanel(api, platform)
    assert (panel.widget_size, panel.space_size) == sizes
    assert (panel.recorddesk, panel.platform, panel.space_style) == (api, platform, "space-between")
    assert (panel.list_table_out, panel.pre_mbset, panel.cache) == (None, None, None)
    assert seen == [platform] and api.calls == []
    assert FeatureSelectPanel().platform == "jupyter"


def test_module_binds_its_names():
    import ipywidgets
    from packaging import version

    assert (cullview.np, cullview.pd, cullview.widgets) == (np, pd, ipywidgets)
    assert cullview.pd_old_version is (version.parse(pd.__version__) <= version.parse("1.3.5"))


# ---------------------------------------------------------------- the build

def test_build_runs_each_page_once_behind_the_bar(screen):
    steps = []

    def during(kw):
        _, progress = screen.cell
        bar_area, _, caption_area = progress.children[1].children
        (bar,) = screen.outputs(bar_area)
        steps.append((bar.description, bar.value, [w.value for w in screen.outputs(caption_area)]))

    api = RecordingDesk(on_call=during)
    panel, root = build(api)
    assert api.calls == FIRST_CALLS
    assert steps == [("Selecting:", k, ["<p>Calculating %s...</p>" % label]) for k, label in enumerate(LABELS)]
    _, progress = screen.cell
    bar_area, _, caption_area = progress.children[1].children
    assert screen.outputs(bar_area) == [] and screen.outputs(caption_area) == []
    toggle, view, listed = root.children
    assert list(toggle.options) == LABELS and toggle.value == "Correlation"
    assert (toggle.layout.width, toggle.style.button_width) == ("100%", "23%")
    assert "card" in root._dom_classes and root.layout.overflow == "hidden"
    assert listed is panel.list_table_out and screen.outputs(listed) == []
    assert list(panel.cache) == LABELS and list(panel.fea_list.options) == ["Select", 0, 1, 2, 3]
    assert list(panel.pre_mbset.options) == ["None"] + LABELS[:3] and panel.pre_mbset.value == "None"
    # every page ends in the one CONFIRM row
    assert all(page(panel, label).children[-1] is panel.confirm_all for label in LABELS)
    (shown,) = screen.outputs(view)
    assert shown.children == (page(panel, "Correlation"),) and "inner-padding" in shown._dom_classes
    # switching shows the pages built, never rebuilt, and asks for nothing
    toggle.value = "Feature Importance"
    toggle.value = "Correlation"
    assert screen.outputs(view)[0].children[0] is page(panel, "Correlation") and len(api.calls) == 4


def test_a_page_whose_first_selection_fails_is_built_with_its_message(screen, tables):
    api = RecordingDesk(fail={"dcor"})
    panel, root = build(api)
    dcor = page(panel, "Distance Correlation")
    assert messages(screen, plot_area(dcor)) == ["refused dcor"]
    assert screen.outputs(table_area(dcor)) == []
    assert [r["method"] for r in api.fs_list] == ["cor", "pfi", "rcit"]
    assert list(panel.fea_list.options) == ["Select", 0, 1, 2]


def test_an_error_inside_a_run_shows_in_the_page_as_a_notice(screen):
    class Broken(RecordingDesk):
        def get_fs_table(self):
            raise KeyError("Method")

    api = Broken()
    panel, root = build(api)
    api.calls.clear()
    rcit = page(panel, "Conditional Independence")
    panel.pre_mbset.value = "Correlation"
    update_of(rcit).click()
    assert messages(screen, plot_area(rcit)) == ["KeyError: 'Method'"] and api.calls == []


# ---------------------------------------------------------------- UPDATE on each page

@pytest.mark.parametrize("label, edits, sent", [
    ("Correlation", {"BoundedFloatText": 0.35, "Dropdown": "spearman"},
     {"method": "cor", "corr_algorithm": "spearman", "threshold": 0.35, "apply_result": False, "figsize": (4.4, 3.6)}),
    ("Distance Correlation", {"BoundedFloatText": 0.25}, {"method": "dcor", "threshold": 0.25, "apply_result": False, "figsize": (4.4, 3.6)}),
    ("Feature Importance", {"BoundedFloatText": 57}, {"method": "pfi", "threshold": 0.57, "apply_result": False, "figsize": (4.4, 3.6)}),
    ("Feature Importance", {"BoundedFloatText": 100}, {"method": "pfi", "threshold": 1.0, "apply_result": False, "figsize": (4.4, 3.6)}),
    ("Conditional Independence", {"Text": " 0.05 ", "BoundedIntText": 7},
     {"method": "rcit", "threshold": 0.05, "preset": None, "kernel_size": 7, "n_forward_phase": 2, "apply_result": False, "figsize": (4.4, 3.6)}),
    ("Conditional Independence", {"Text": "1e-3"},
     {"method": "rcit", "threshold": 0.001, "preset": None, "kernel_size": 100, "n_forward_phase": 2, "apply_result": False, "figsize": (4.4, 3.6)}),
])
def test_update_sends_the_page_inputs_and_shows_the_new_table(screen, tables, label, edits, sent):
    api = RecordingDesk()
    panel, _ = build(api)
    root = page(panel, label)
    for kind, value in edits.items():
        find(root, kind)[0].value = value
    api.selection = ["noise"] if label != "Conditional Independence" else []
    states = []
    api.on_call = lambda kw: states.append([w.disabled for w in find(root, kind)] + [update_of(root).disabled])
    update_of(root).click()
    assert api.calls[-1] == sent and len(api.fs_list) == 5
    assert states == [[True] * len(states[0])]  # the page's controls are off during the run...
    assert not update_of(root).disabled and not find(root, kind)[0].disabled  # ...and back on after it
    styler = shown_table(screen, tables, root)
    columns = {"Correlation": "Coefficient", "Distance Correlation": "Coefficient", "Feature Importance": "Importance",
               "Conditional Independence": "RCIT Fine-Tuned"}
    assert list(styler.data.columns) == ["Feature name", columns[label]]
    assert list(styler.data["Feature name"]) == ["noise", "city", "tenure", "zz_income"]
    expected = ["white", "grey", "grey", "grey"] if api.selection else ["grey"] * 4
    assert row_colours(styler) == expected
    # every cell as the data API's table holds it: "0.29802" and "-0.0" read so, not reformatted
    assert shown_cells(styler) == api_cells(api.tables[-1]) and len(shown_cells(styler)) == 8
    assert "row_heading" not in styler.to_html()  # no index column
    assert list(panel.fea_list.options) == ["Select", 0, 1, 2, 3, 4]


@pytest.mark.parametrize("label, tag", [("Correlation", "cor"), ("Distance Correlation", "dcor"),
                                        ("Feature Importance", "pfi"), ("Conditional Independence", "rcit")])
def test_a_refused_update_shows_its_message_and_keeps_the_previous_table(screen, tables, label, tag):
    api = RecordingDesk()
    panel, _ = build(api)
    root = page(panel, label)
    before = screen.outputs(table_area(root))[:]
    api.fail.add(tag)
    update_of(root).click()
    assert messages(screen, plot_area(root)) == ["refused " + tag]
    assert screen.outputs(table_area(root)) == before and len(before) == 1
    assert len(api.fs_list) == 4 and list(panel.fea_list.options) == ["Select", 0, 1, 2, 3]


@pytest.mark.parametrize("label, kind, bad, message", [
    ("Correlation", "BoundedFloatText", float("nan"), "Threshold must be a number greater than 0 and at most 1, not nan."),
    ("Distance Correlation", "BoundedFloatText", float("nan"), "Threshold must be a number greater than 0 and at most 1, not nan."),
    ("Feature Importance", "BoundedFloatText", float("nan"), "Top Percentage must be a positive number, not nan."),
    ("Correlation", "Dropdown", "kendall", None),  # the desk's own refusal
])
def test_a_refused_update_keeps_the_chart_in_place_with_the_notice_beside_it(screen, tables, label, kind, bad, message):
    from IPython.display import display

    api = RecordingDesk()
    api.on_call = lambda kw: None if kw.get("corr_algorithm") == "kendall" else display(widgets.HTML("chart %s" % kw["threshold"]))
    api.fail = set()
    panel, _ = build(api)
    root = page(panel, label)
    (chart,) = [w for w in screen.outputs(plot_area(root)) if getattr(w, "value", "").startswith("chart")]
    calls = len(api.calls)
    if kind == "Dropdown":
        find(root, kind)[0].options = ["pearson", "spearman", "kendall"]
        api.fail.add("cor")
    find(root, kind)[0].value = bad
    update_of(root).click()
    shown = [w for w in screen.outputs(plot_area(root)) if w.layout.display != "none"]
    assert shown[1:] == [chart] and messages(screen, plot_area(root))[0] == (message or "refused cor")
    assert len(api.calls) == calls + (message is None)


def test_the_threshold_boxes_start_above_0(screen):
    panel, _ = build(RecordingDesk())
    bounds = {label: [(w.min, w.max) for w in find(page(panel, label), "BoundedFloatText")]
              for label in ("Correlation", "Distance Correlation", "Feature Importance")}
    assert bounds == {"Correlation": [(0.01, 1.0)], "Distance Correlation": [(0.01, 1.0)], "Feature Importance": [(1.0, 100.0)]}


@pytest.mark.parametrize("method", ["cullkit_corr_panel", "cullkit_distcorr_panel", "cullkit_pfi_panel", "cullkit_rcit_panel"])
def test_a_page_asked_for_before_cullview_is_refused_by_name(screen, method):
    from quib.exceptions import QuibError

    panel = FeatureSelectPanel(RecordingDesk(), "jupyter")
    with pytest.raises(QuibError, match=r"^FeatureSelectPanel\.%s\(\) builds a page of the panel that cullview\(\) makes: "
                                        r"call cullview\(\)\.$" % method):
        getattr(panel, method)()


def test_all_selected_rows_are_white(screen, tables):
    api = RecordingDesk()
    api.selection = list(api.features)
    panel, _ = build(api)
    assert row_colours(shown_table(screen, tables, page(panel, "Feature Importance"))) == ["white"] * 4


def test_features_named_by_numbers_are_shaded_by_their_text(screen, tables):
    """A table read without a header names its columns 0, 1, ...: the selection keeps the numbers,
    the desk's table their text."""
    api = RecordingDesk(features=(0, 1, 2, 3))
    api.selection = [3, 0]
    panel, _ = build(api)
    for label in LABELS:
        styler = shown_table(screen, tables, page(panel, label))
        assert list(styler.data["Feature name"]) == ["3", "2", "1", "0"]
        assert row_colours(styler) == ["white", "grey", "grey", "white"]


# ---------------------------------------------------------------- the search's threshold and initial set

@pytest.mark.parametrize("typed", ["", "abc", "0.1 0.2", "0", "-0.5", "1.5", "nan", "inf"])
def test_a_p_threshold_outside_0_to_1_is_explained_and_nothing_runs(screen, tables, typed):
    api = RecordingDesk()
    panel, _ = build(api)
    root = page(panel, "Conditional Independence")
    before = screen.outputs(table_area(root))[:]
    find(root, "Text")[0].value = typed
    update_of(root).click()
    assert messages(screen, plot_area(root)) == [
        "p-Threshold must be a number greater than 0 and at most 1, not %r." % typed]
    assert len(api.calls) == 4 and screen.outputs(table_area(root)) == before


def test_the_initial_set_is_the_newest_run_of_the_chosen_method(screen):
    api = RecordingDesk()
    panel, _ = build(api)  # history: cor, dcor, pfi, rcit
    root = page(panel, "Conditional Independence")
    feature_importance = page(panel, "Feature Importance")
    api.selection = ["zz_income"]
    update_of(feature_importance).click()  # pfi at 4
    api.selection = ["noise"]
    update_of(page(panel, "Correlation")).click()  # cor at 5, newer
    panel.pre_mbset.value = "Feature Importance"
    update_of(root).click()
    assert api.calls[-1]["preset"] == ["zz_income"]
    panel.pre_mbset.value = "None"
    update_of(root).click()
    assert api.calls[-1]["preset"] is None


def test_an_initial_set_without_a_run_is_asked_for_and_nothing_runs(screen, tables):
    api = RecordingDesk(fail={"cor"})
    panel, _ = build(api)
    root = page(panel, "Conditional Independence")
    before, history = screen.outputs(table_area(root))[:], list(panel.fea_list.options)
    calls = len(api.calls)
    panel.pre_mbset.value = "Correlation"
    update_of(root).click()
    assert messages(screen, plot_area(root)) == ["Please run Correlation first"]
    assert 'color:' in screen.outputs(plot_area(root))[0].value  # a notification...
    assert len(api.calls) == calls and screen.outputs(table_area(root)) == before
    assert list(panel.fea_list.options) == history


# ---------------------------------------------------------------- CONFIRM

def confirm_texts(screen, panel):
    (button,) = panel.confirm_all.children
    button.click()
    return messages(screen, panel.list_table_out)


def test_confirm_applies_the_newest_run_of_the_page_shown(screen):
    api = RecordingDesk()
    panel, root = build(api)
    toggle = root.children[0]
    api.selection = ["zz_income", "tenure", "noise"]
    toggle.value = "Feature Importance"
    update_of(page(panel, "Feature Importance")).click()
    assert confirm_texts(screen, panel) == ["Selected Features:   zz_income,  tenure,  noise"]
    assert screen.outputs(panel.list_table_out)[0].value.endswith(
        '<b style="font-size:15px; white-space:pre-wrap">  zz_income,  tenure,  noise</b>')  # wraps between them
    # the correlation page applies its own newest run, older than the importance one
    toggle.value = "Correlation"
    assert confirm_texts(screen, panel) == ["Selected Features:   tenure,  city"]
    assert api.applied == [["zz_income", "tenure", "noise"], ["tenure", "city"]]
    toggle.value = "Conditional Independence"
    confirm_texts(screen, panel)
    assert api.applied[-1] == ["tenure", "city"] and len(api.applied) == 3


def test_confirm_with_an_empty_selection_and_with_names_to_escape(screen):
    api = RecordingDesk(features=("a<b", "c"))
    api.selection = []
    panel, _ = build(api)
    assert confirm_texts(screen, panel) == ["Selected Features: "] and api.applied == [[]]
    api.selection = ["a<b"]
    update_of(page(panel, "Correlation")).click()
    confirm_texts(screen, panel)
    assert "  a&lt;b</b>" in screen.outputs(panel.list_table_out)[0].value


def test_confirm_without_a_run_of_the_method_says_so(screen):
    api = RecordingDesk()
    panel, root = build(api)
    root.children[0].value = "Distance Correlation"
    confirm_texts(screen, panel)
    api.fs_list.clear()
    assert confirm_texts(screen, panel) == ["There is no Distance Correlation run to apply: press UPDATE on this page first.",
                                            "Selected Features:   tenure,  city"]
    assert len(api.applied) == 1


def test_confirm_shows_a_failure_of_apply_beside_the_line_still_in_force(screen):
    from quib.exceptions import QuibError

    api = RecordingDesk()
    panel, _ = build(api)
    in_force = confirm_texts(screen, panel)
    api.apply_error = QuibError("Not candidate features of the data set: city.")
    assert confirm_texts(screen, panel) == ["Not candidate features of the data set: city."] + in_force
    api.apply_error = ValueError("boom")
    assert confirm_texts(screen, panel) == ["ValueError: boom"] + in_force


# ---------------------------------------------------------------- a real data API

def _frame(n=300, seed=7):
    """Features of different ranges whose names do not sort in column order, a text category with
    a missing entry, missing numbers, and a regression target."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10, 0.4, n)
    tenure = rng.integers(0, 30, n).astype(float)
    city = rng.choice(["Oslo", "Lima", "Pune"], n).astype(object)
    noise = rng.normal(size=n)
    spend = 0.001 * income + 0.8 * tenure + (city == "Lima") * 6.0 + rng.normal(scale=2.0, size=n)
    frame = pd.DataFrame({"zz_income": income, "tenure": tenure, "city": city, "noise": noise, "spend": spend})
    frame.loc[::11, "tenure"] = np.nan
    frame.loc[5, "city"] = None
    return frame


@pytest.fixture
def data_api():
    api = DataAPI()
    api.sampleingest(data=_frame())
    assert api.prepare_data(target="spend", task_type="regression", silent=True).msg is None
    return api


def test_on_a_real_api_every_page_shows_its_run_and_confirm_applies_it(screen, tables, data_api):
    answered, select = [], data_api.select_feature

    def select_feature(**kw):  # the tables the data API answers, as it answers them
        answered.append(select(**kw).data)
        return TestResult(data=answered[-1])

    data_api.select_feature = select_feature
    panel, root = build(data_api)
    assert [r["method"] for r in data_api.fs_list] == ["cor", "dcor", "pfi", "rcit"]
    for label, record in zip(LABELS, data_api.fs_list):
        styler = shown_table(screen, tables, page(panel, label))
        selected = record["selected_features"]
        assert set(styler.data["Feature name"]) == {"zz_income", "tenure", "city", "noise"}
        assert row_colours(styler) == ["white" if f in selected else "grey" for f in styler.data["Feature name"]]
    # the desk's table holds text (numpy's rounded measures: "0.29802", "-0.0"); the panel shows
    # every cell as it is there, neither reformatted nor reordered
    for label, table in zip(LABELS, answered):
        assert all(isinstance(cell, str) for cell in table.to_numpy().ravel())
        assert shown_cells(shown_table(screen, tables, page(panel, label))) == api_cells(table)
    # the correlations a user reads, against pandas on the training rows (income has no gap)
    cor = shown_table(screen, tables, page(panel, "Correlation")).data.set_index("Feature name")["Coefficient"].astype(float)
    train = _frame().iloc[data_api.dataset.train_idx]
    assert cor["zz_income"] == pytest.approx(train["zz_income"].corr(train["spend"]), abs=1e-6)
    assert cor["noise"] == pytest.approx(train["noise"].corr(train["spend"]), abs=1e-6)
    # a stricter threshold on the correlation page, then CONFIRM applies that run
    find(page(panel, "Correlation"), "BoundedFloatText")[0].value = 0.3
    update_of(page(panel, "Correlation")).click()
    newest = data_api.fs_list[-1]
    assert newest["method"] == "cor" and newest["threshold"] == 0.3
    assert set(newest["selected_features"]) == set(cor[cor.abs() > 0.3].index)
    assert confirm_texts(screen, panel) == ["Selected Features:   " + ",  ".join(newest["selected_features"])]
    assert data_api.dataset.feature_names == [f for f in ["zz_income", "tenure", "city", "noise"]
                                              if f in newest["selected_features"]]


def test_confirm_reaches_the_two_sample_page_which_keeps_a_drawn_feature_on_a_refusal(screen, data_api):
    """A two-sample page built before CONFIRM offers the features in use after it, its choice kept
    where still offered; a feature dropped without a word to the page (the data API called in a
    cell), when chosen, is refused beside the chart that stays, the selector back on its feature."""
    from quib.dashboard.contrastview import TwoSampleTestPanel

    two_sample = TwoSampleTestPanel(data_api).contrastview()
    feature = find(two_sample, "Dropdown")[0]
    assert list(feature.options) == ["None", "zz_income", "tenure", "city", "noise"]
    feature.value = "tenure"
    panel, _ = build(data_api)
    [r for r in data_api.fs_list if r["method"] == "cor"][-1]["selected_features"] = ["zz_income", "tenure", "city"]
    confirm_texts(screen, panel)
    assert list(feature.options) == ["None", "zz_income", "tenure", "city"] and feature.value == "tenure"
    data_api.apply_cullkit(["tenure", "city"])
    area = find(two_sample, "Output")[-1]
    feature.value = "zz_income"
    assert feature.value == "tenure"
    assert any("zz_income" in text for text in messages(screen, area))


def test_on_a_real_api_refusals_show_in_the_page(screen, tables, data_api):
    panel, root = build(data_api)
    importance = page(panel, "Feature Importance")
    before = screen.outputs(table_area(importance))[:]
    box = find(importance, "BoundedFloatText")[0]
    box.value = 0  # the box keeps to the least share the page sends, 1 %
    assert box.value == 1
    box.value = float("nan")
    update_of(importance).click()
    assert messages(screen, plot_area(importance)) == ["Top Percentage must be a positive number, not nan."]
    assert [str(x)[:7] for x in screen.outputs(plot_area(importance))[1:]] == ["<Figure"]  # the chart stays
    assert screen.outputs(table_area(importance)) == before and len(data_api.fs_list) == 4
    # a correlation threshold that keeps no feature
    correlation = page(panel, "Correlation")
    find(correlation, "BoundedFloatText")[0].value = 1
    update_of(correlation).click()
    assert messages(screen, plot_area(correlation))[-1] == "Model training Requires at least one feature selected."
    # a kernel size the box offers and the API refuses
    search = page(panel, "Conditional Independence")
    find(search, "BoundedIntText")[0].value = 5000
    update_of(search).click()
    assert messages(screen, plot_area(search)) == ["kernel_size must be an integer from 1 to 2000, not 5000."]
    assert len(data_api.fs_list) == 4
    # a feature excluded after the runs: applying a run that holds it is refused, and says so
    root.children[0].value = "Correlation"
    confirm_texts(screen, panel)
    data_api.set_exclude(data_api.fs_list[0]["selected_features"][:1])
    assert confirm_texts(screen, panel)[0].startswith("Not candidate features of the data set")


def test_on_an_unprepared_api_the_panel_builds_with_each_page_saying_why(screen):
    api = DataAPI()
    api.sampleingest(data=_frame())
    panel, root = build(api)
    for label in LABELS:
        assert messages(screen, plot_area(page(panel, label))) == [MSG_NOT_PREPARED]
    assert api.fs_list == [] and list(panel.fea_list.options) == ["Select"]
    assert confirm_texts(screen, panel) == ["There is no Correlation run to apply: press UPDATE on this page first."]


def _told(screen):
    """The panel's notices of dcor's first load, wherever they were shown, with whether each is in sight."""
    shown = screen.cell + [item for _, items in screen._areas.values() for item in items]
    return [(w, w.layout.display != "none") for w in shown if isinstance(w, widgets.HTML) and "loading dcor" in w.value]


@pytest.mark.parametrize("first", ["build", "update"])
def test_the_first_distance_correlation_of_a_process_is_told_by_the_panel_until_its_result_comes(
        screen, tables, data_api, monkeypatch, recwarn, capsys, first):
    """The wait for dcor's first load is the panel's own notice (in the caption row while the panel is
    built, in the page on UPDATE), not a warning printed with the cell's file and line; it is gone once
    the result is shown. Other warnings go their usual way."""
    import sys
    import warnings

    in_sight = []
    ask = data_api.select_feature

    def watched(**kw):
        res = ask(**kw)
        if kw["method"] == "dcor":
            in_sight.append([w for w, seen in _told(screen) if seen])
            warnings.warn("a warning of another kind", UserWarning)  # shown as ever
        return res

    data_api.select_feature = watched
    if first == "update":
        panel, root = build(data_api)
        in_sight.clear()
        recwarn.clear()
    monkeypatch.delitem(sys.modules, "dcor", raising=False)  # as in a kernel that has not loaded it yet
    if first == "build":
        panel, root = build(data_api)
    else:
        update_of(page(panel, "Distance Correlation")).click()
    (told,) = in_sight[-1]  # while the selection ran
    assert told.value.count("loading dcor") == 1
    plot = plot_area(page(panel, "Distance Correlation"))
    assert (told in screen.outputs(plot)) == (first == "update")  # a page being built is not in sight yet
    assert not [w for w, seen in _told(screen) if seen]  # gone with the result
    assert messages(screen, plot) == [] and [str(x)[:7] for x in screen.outputs(plot) if isinstance(x, str)] == ["<Figure"]
    assert not [w for w in recwarn if "dcor" in str(w.message)] and "dcor" not in capsys.readouterr().err
    assert [str(w.message) for w in recwarn if w.category is UserWarning] == ["a warning of another kind"]


def _tells_while_running(kw):
    import warnings

    from quib.exceptions import QuibNotice

    warnings.warn("still working", QuibNotice)


def _raises(kw):
    raise RuntimeError("the desk broke")


@pytest.mark.parametrize("on_call, shown", [
    (None, None),
    ("refused", "refused cor"),
    (_raises, "RuntimeError: the desk broke"),
    (_tells_while_running, None),
], ids=["answered", "refused", "raising", "telling"])
def test_a_request_gives_the_warnings_hook_back(screen, tables, on_call, shown):
    """While a request runs, the panel holds warnings' hook (what the request tells is its notice)
    and the wrapped operations' messages; after it, answered, refused or raising, a notice of a
    later call outside any panel reaches the hook that was there before, not the panel."""
    import warnings

    from quib.exceptions import QuibNotice

    api = RecordingDesk(fail={"cor"} if on_call == "refused" else ())
    panel, _ = build(api)
    root = page(panel, "Correlation")
    api.on_call = on_call if callable(on_call) else None
    heard = []
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        hook = warnings.showwarning = lambda message, category, *rest, **kw: heard.append((category, str(message)))
        update_of(root).click()
        assert warnings.showwarning is hook and heard == []
        before = screen.outputs(plot_area(root))
        DataAPI().eda(show="univariate", uni_feature="x")  # refused outside any panel: told as a notice
        assert [c for c, _ in heard] == [QuibNotice] and "sampleingest first" in heard[0][1]
        assert screen.outputs(plot_area(root)) == before  # nothing drawn into the panel
    if shown:
        assert messages(screen, plot_area(root))[-1] == shown
