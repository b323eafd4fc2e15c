"""InterpretPanel: the frame, the global, local and summary pages of every model kind, driven by a
recording stand-in (what was asked, what each output area shows) and by real InterpretAPIs on small
fitted models."""
import warnings

import pandas as pd
import pytest

import quib.dashboard.insightview as insightview
from quib.dashboard.insightview import InterpretPanel
from quib.exceptions import QuibError
from quib.utils import TestResult
from tests.test_dashboard_explain import Figure, areas, find

FEATURES = ["tenure", "income", "zone", "age"]
TYPES = ["numerical", "numerical", "categorical", "numerical"]


class Node:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def tree(nodes):
    return Node(tree_=Node(node_count=nodes))


def interpreter_of(key):
    """What the panel reads of the active interpreter of each kind."""
    if key in ("gam", "xgb1", "xgb2", "ebm", "gaminet"):
        return Node(active_main_effect_names_=["income", "tenure", "age"],
                    active_interaction_names_=["income x age", "tenure x zone"],
                    effects_vis_={"income x age": {"type": "pairwise", "feature_name1": "income", "feature_name2": "age"},
                                  "tenure x zone": {"type": "pairwise", "feature_name1": "tenure", "feature_name2": "zone"}})
    if key == "reludnn":
        return Node(active_feature_names_=["age", "tenure", "income"])
    if key == "figs":
        return Node(sklearn_trees_=[tree(7), tree(3), tree(5)], tree_importance_=[0.425, 0.5, 0.075])
    return Node()


class Pipeline:
    def __init__(self, key, types=TYPES):
        self.estimator = Node(key=key, tree_=Node(node_count=13), sklearn_trees_=[tree(7), tree(3), tree(5)])
        self.types = types

    def get_feature_names(self):
        return list(FEATURES)

    def get_feature_types(self):
        return list(self.types)


class RecordingInterpret:
    """Records every model_interpret call; a request in `fail`, or for a row at or beyond `rows`,
    is refused as the API's error wrapper would."""

    def __init__(self, key, rows=300, fail=(), types=TYPES, **unp):
        self.pipeline = Pipeline(key, types)
        self.unp = interpreter_of(key)
        self.unp.__dict__.update(unp)
        self.rows, self.fail, self.calls = rows, fail, []

    def model_interpret(self, **kw):
        self.calls.append(kw)
        show = kw["show"]
        if show in self.fail or kw.get("sample_id", 0) >= self.rows:
            return TestResult(msg="refused " + show)
        if show == "llm_summary":
            from IPython.display import display

            table = pd.DataFrame({"Count": [3]})
            display(table)  # the API shows the summary while it runs
            return TestResult(data=table)
        detail = kw.get("uni_feature") or kw.get("bi_features") or kw.get("sample_id")
        return TestResult(figure=Figure("%s %s" % (show, detail)))

    def shows(self):
        return [c["show"] for c in self.calls]


@pytest.fixture
def keyed(monkeypatch):
    """The model key is the stand-in estimator's `key`."""
    monkeypatch.setattr(insightview, "get_model_name", lambda estimator: estimator.key)


def panel_of(key, **kw):
    api = RecordingInterpret(key, **kw)
    return InterpretPanel(api), api


def message(screen, area):
    (note,) = screen.outputs(area)
    return note.value


# ---------------------------------------------------------------- frame

@pytest.mark.parametrize("platform, sizes", [("colab", ("36%", "18%")), ("Colab", ("45%", "1%")),
                                             ("jupyter", ("45%", "1%")), (None, ("45%", "1%"))])
def test_sizes_by_platform_and_the_attributes_set_at_construction(keyed, monkeypatch, platform, sizes):
    seen = []
    monkeypatch.setattr(insightview, "expand_colab_cell_height", seen.append)
    api = RecordingInterpret("ebm")
    panel = InterpretPanel(api, platform)
    assert (panel.widget_size, panel.space_size, panel.space_style) == sizes + ("space-between",)
    assert seen == [platform] and api.calls == []
    assert (panel.model_name, panel.pipeline, panel.main_figsize, panel.inter_figsize) == ("ebm", api.pipeline, None, None)
    assert not hasattr(panel, "feature_0")


def test_a_missing_api_or_a_model_kind_without_pages_is_refused_at_construction(keyed):
    with pytest.raises(QuibError, match="needs an InterpretAPI"):
        InterpretPanel()
    with pytest.raises(QuibError, match="glm, gam, tree, figs, xgb1, xgb2, ebm, gaminet and reludnn; this pipeline's "
                                        "model is 'arbitrary'"):
        InterpretPanel(RecordingInterpret("arbitrary"))


UNI = {"original_scale": False, "figsize": (4.4, 3.4)}
BARS = {"figsize": (4.4, 3.8)}
FIRST_REQUESTS = {
    "glm": [("glm_coef_plot", {"uni_feature": "Numeric", "figsize": (4.4, 3.8)}), ("global_fi", BARS),
            ("local_fi", {"sample_id": 0, "centered": True, "original_scale": False, "figsize": (4.4, 3.8)})],
    "gam": [("global_fi", BARS), ("global_effect_plot", dict(UNI, uni_feature="income")),
            ("local_fi", {"sample_id": 0, "centered": True, "original_scale": False, "figsize": (4.4, 3.8)})],
    "xgb1": [("xgb1_iv", BARS), ("global_fi", BARS), ("global_effect_plot", dict(UNI, uni_feature="income")),
             ("xgb1_woe", dict(UNI, uni_feature="income")),
             ("local_fi", {"sample_id": 0, "centered": True, "original_scale": False, "figsize": (4.4, 3.8)})],
    "ebm": [("global_ei", BARS), ("global_fi", BARS), ("global_effect_plot", dict(UNI, uni_feature="income")),
            ("global_effect_plot", {"bi_features": ["income", "age"], "sliced_line": False, "original_scale": False,
                                    "figsize": (4.4, 3.4)}),
            ("local_fi", {"sample_id": 0, "centered": True, "original_scale": False, "figsize": (4.4, 3.8)}),
            ("local_ei", {"sample_id": 0, "original_scale": False, "figsize": (4.4, 3.8)})],
    "reludnn": [("llm_pc", {}), ("global_fi", BARS),
                ("global_effect_plot", {"uni_feature": "age", "original_scale": False, "figsize": (8, 8)}),
                ("global_effect_plot", {"bi_features": ["age", "tenure"], "sliced_line": False, "original_scale": False,
                                        "figsize": (6, 6)}),
                ("llm_violin", {}), ("llm_summary", {}),
                ("local_fi", {"sample_id": 0, "centered": True, "original_scale": False, "figsize": (4.4, 3.8)})],
    "tree": [("tree_global", {"root": 0, "depth": 3, "original_scale": False, "figsize": (4.4, 10)}),
             ("tree_local", {"sample_id": 0, "original_scale": False, "figsize": (4.4, 10)})],
    "figs": [("tree_global", {"tree_idx": 0, "root": 0, "depth": 3, "original_scale": False, "figsize": (4.4, 10)}),
             ("figs_heatmap", {"tree_idx": 0, "root": 0, "depth": 3, "figsize": (4.4, 4)}),
             ("tree_local", {"sample_id": 0, "tree_idx": 0, "original_scale": False, "figsize": (4.4, 10)})],
}
FIRST_REQUESTS["xgb2"] = FIRST_REQUESTS["gaminet"] = FIRST_REQUESTS["ebm"]


@pytest.mark.parametrize("key", sorted(FIRST_REQUESTS))
def test_every_kind_builds_its_pages_with_the_first_requests_then_switches_without_any(screen, keyed, key):
    panel, api = panel_of(key)
    root = panel.interpret_all_panel()
    assert [(c.pop("show"), c) for c in api.calls] == FIRST_REQUESTS[key]
    toggle, _, area = root.children
    labels = ["Global-Interpretability", "Local-Interpretability"] + (["LLM-Summary"] if key == "reludnn" else [])
    assert list(toggle.options) == labels and toggle.value == labels[0] and "fix-img" in root._dom_classes
    progress = screen.cell[-1]
    bar_area, _, caption_area = progress.children[1].children
    assert screen.outputs(bar_area) == [] and screen.outputs(caption_area) == []
    pages = []
    for label in labels + labels[:1]:
        toggle.value = label
        (page,) = screen.outputs(area)
        pages.append(page)
    assert pages[0] is pages[-1] and len(set(map(id, pages))) == len(labels)
    assert len(api.calls) == len(FIRST_REQUESTS[key])
    # each request's figure (or the summary table) in its own area, never a message; gam's right area stays empty
    shown = [screen.outputs(a) for page in pages[:-1] for a in areas(page)]
    assert all(len(items) <= 1 and all(isinstance(i, str) for i in items) for items in shown), shown
    assert sum(map(len, shown)) == len(FIRST_REQUESTS[key])


# ---------------------------------------------------------------- global page

@pytest.mark.parametrize("key, heading, last", [("gam", "<h4>Effect Plot:</h4>", "scale"),
                                                ("xgb1", "<h4>Effect Plot:</h4>", "scale"),
                                                ("reludnn", "<h4>Local Linear Profiles:</h4>", "scale"),
                                                ("gaminet", "<h4>Effect Plot:</h4>", "settings")])
def test_global_page_composition_of_the_effect_kinds(screen, keyed, key, heading, last):
    panel, api = panel_of(key)
    page = panel.global_panel()
    assert len(page.children) == 6
    assert page.children[3].children[0].value == heading
    scale_box = page.children[5] if last == "scale" else page.children[5].children[0]
    assert scale_box.children[1].description == "" and type(scale_box.children[1]).__name__ == "Checkbox"
    assert scale_box.children[0].layout.width is None  # the label as wide as its words, on one line
    assert len(find(page, "Checkbox")) == (2 if last == "settings" else 1)


@pytest.mark.parametrize("key, view", [("glm", "VBox"), ("tree", "VBox"), ("figs", "VBox")])
def test_global_page_of_the_single_view_kinds_has_two_children(screen, keyed, key, view):
    page = panel_of(key)[0].global_panel()
    assert len(page.children) == 2 and type(page.children[1]).__name__ == view


def test_linear_coefficients_follow_the_categorical_dropdown(screen, keyed):
    panel, api = panel_of("glm", types=["categorical", "numerical", "categorical", "numerical"])
    page = panel.global_panel()
    (dropdown,) = find(page, "Dropdown")
    assert list(dropdown.options) == ["Numeric", "tenure", "zone"] and len(page.children[1].children) == 2
    fi_area, coef_area = areas(page)
    del api.calls[:]
    dropdown.value = "zone"
    assert api.calls == [{"show": "glm_coef_plot", "uni_feature": "zone", "figsize": (4.4, 3.8)}]
    assert screen.texts(coef_area) == ["figure:glm_coef_plot zone"] and screen.texts(fi_area) == ["figure:global_fi None"]
    # without categorical features the dropdown row is left out
    plain = panel_of("glm", types=["numerical"] * 4)[0].vi_panel(insightview.widgets.Box())
    assert len(plain.children) == 1


def test_effect_controls_rerun_the_views_that_observe_them(screen, keyed):
    panel, api = panel_of("ebm")
    page = panel.global_panel()
    scale, sliced = find(page, "Checkbox")
    main, inter = find(page, "Dropdown")
    del api.calls[:]
    sliced.value = True
    assert api.calls == [{"show": "global_effect_plot", "bi_features": ["income", "age"], "sliced_line": True,
                          "original_scale": False, "figsize": (4.4, 3.4)}]
    del api.calls[:]
    inter.value = "tenure x zone"
    scale.value = True
    assert [(c.get("uni_feature"), c.get("bi_features"), c["original_scale"]) for c in api.calls] == [
        (None, ["tenure", "zone"], False), ("income", None, True), (None, ["tenure", "zone"], True)]
    # xgb1: the binning follows the main-effect dropdown, drawn as wide as the main effect
    panel, api = panel_of("xgb1")
    page = panel.global_panel()
    main, space = find(page, "Dropdown")
    assert space.layout.visibility == "hidden" and panel.feature_0 is main
    del api.calls[:]
    main.value = "age"
    assert api.calls == [{"show": "global_effect_plot", "uni_feature": "age", "original_scale": False, "figsize": (4.4, 3.4)},
                         {"show": "xgb1_woe", "uni_feature": "age", "original_scale": False, "figsize": (4.4, 3.4)}]


def test_a_refused_view_shows_its_message_in_its_own_area(screen, keyed):
    panel, api = panel_of("xgb2", fail=("global_ei",))
    page = panel.global_panel()
    fi_area, ei_area = areas(page)[:2]
    assert "refused global_ei" in message(screen, ei_area) and screen.texts(fi_area) == ["figure:global_fi None"]


@pytest.mark.parametrize("key, unp", [
    ("ebm", {"active_main_effect_names_": [], "active_interaction_names_": []}),
    ("xgb1", {"active_main_effect_names_": []}),
    ("reludnn", {"active_feature_names_": []}),
    ("gam", {"active_main_effect_names_": ["income"], "active_feature_names_": []}),
])
def test_models_without_active_effects_get_empty_views_and_no_effect_request(screen, keyed, key, unp):
    panel, api = panel_of(key, **unp)
    page = panel.global_panel()
    main, _, inter, _ = page.children[4].children
    assert main.children == () and inter.children == ()
    assert "global_effect_plot" not in api.shows() and "xgb1_woe" not in api.shows()
    assert panel.main_figsize is None and not hasattr(panel, "feature_0")
    panel.local_panel()  # the local page does not depend on the effect lists


def test_an_interpreter_without_effect_lists_gets_an_empty_main_view(keyed):
    panel, api = panel_of("gam")
    del api.unp.active_main_effect_names_
    assert panel.main_effect_panel(insightview.widgets.Checkbox()).children == () and api.calls == []


def test_the_two_profile_dropdowns_start_on_the_only_active_feature(screen, keyed):
    panel, api = panel_of("reludnn", active_feature_names_=["income"])
    panel.interaction_effect_panel(insightview.widgets.Checkbox(), insightview.widgets.Checkbox())
    assert api.calls[0]["bi_features"] == ["income", "income"] and panel.inter_figsize == (6, 6)


# ---------------------------------------------------------------- tree views

def test_figs_tree_choice_bounds_the_node_and_redraws_both_figures(screen, keyed):
    panel, api = panel_of("figs")
    page = panel.global_panel()
    (choice,) = find(page, "Dropdown")
    assert list(choice.options) == ["0 (42.5%)", "1 (50.0%)", "2 (7.5%)"]
    depth, root = find(page, "BoundedIntText")
    assert (depth.value, depth.min, depth.max, root.max) == (3, 1, 5, 6)
    root.value = 5
    del api.calls[:]
    choice.value = "1 (50.0%)"  # a tree of 3 nodes: the node comes down to 2
    assert root.value == 2 and root.max == 2
    assert {(c["show"], c["tree_idx"], c["root"]) for c in api.calls} == {("tree_global", 1, 2), ("figs_heatmap", 1, 2)}
    del api.calls[:]
    find(page, "Checkbox")[0].value = True
    assert api.shows() == ["tree_global"]


@pytest.mark.parametrize("shares, labels", [([1.0], ["0 (100.0%)"]), ([0.0, 0.0], ["0 (0.0%)", "1 (0.0%)"]),
                                            ([1 / 3, 2 / 3], ["0 (33.33%)", "1 (66.67%)"])])
def test_tree_labels_carry_the_rounded_share(keyed, shares, labels):
    panel, api = panel_of("figs", sklearn_trees_=[tree(3)] * len(shares), tree_importance_=shares)
    (choice,) = find(panel.local_panel(), "Dropdown")
    assert list(choice.options) == labels


def test_a_one_node_tree_has_a_fixed_node_field(screen, keyed):
    panel, api = panel_of("tree")
    api.pipeline.estimator.tree_.node_count = 1
    depth, root = find(panel.global_panel(), "BoundedIntText")
    assert (root.min, root.max) == (0, 0)


# ---------------------------------------------------------------- local and summary pages

@pytest.mark.parametrize("key, row_width, centered", [("glm", "60%", True), ("reludnn", "70%", True),
                                                      ("gam", "100%", False), ("tree", "100%", False)])
def test_local_page_rows_by_kind(screen, keyed, key, row_width, centered):
    panel, api = panel_of(key)
    page = panel.local_panel()
    assert page.children[0].value == "<h4>Local Exact Interpretability:</h4>"
    assert page.children[1].layout.width == row_width
    assert bool(find(page.children[1], "Checkbox")) == centered
    # the chart's column as wide as the chart, at most the page: a tree's outline and the bars alike
    assert (page.children[3].layout.width, page.children[3].layout.max_width) == ("fit-content", "100%")


def test_local_controls_rerun_their_requests_and_a_row_beyond_the_data_shows_the_message(screen, keyed):
    panel, api = panel_of("glm", rows=50)
    page = panel.local_panel()
    (index,) = find(page, "BoundedIntText")
    centered, scale = find(page, "Checkbox")
    (area,) = areas(page)
    del api.calls[:]
    centered.value = False
    scale.value = True
    del api.calls[:]
    index.value = 12000  # held at the box's maximum, past the last row
    assert api.calls == [{"show": "local_fi", "sample_id": 10000, "centered": False, "original_scale": True,
                          "figsize": (4.4, 3.8)}]
    note, kept = screen.outputs(area)  # the row's message beside the figure of the row before
    assert "refused local_fi" in note.value and kept == "figure:local_fi 0"
    assert index.value == 0  # the box names the row the figure shows, and nothing is asked again
    index.value = 7
    assert screen.texts(area) == ["figure:local_fi 7"]
    # two columns: one change sends one request per column
    panel, api = panel_of("gaminet", rows=50)
    page = panel.local_panel()
    assert len(page.children) == 4 and not find(page, "HTML", value="Centered:")
    (index,) = find(page, "BoundedIntText")
    fi_area, ei_area = areas(page)
    del api.calls[:]
    index.value = 3
    assert api.shows() == ["local_fi", "local_ei"] and api.calls[0]["centered"] is True
    # a row past the last: one request, one message, both columns keep row 3 and so does the box
    del api.calls[:]
    index.value = 50
    assert [(c["show"], c["sample_id"]) for c in api.calls] == [("local_fi", 50)] and index.value == 3
    assert screen.texts(fi_area) == ["HTML", "figure:local_fi 3"] and screen.texts(ei_area) == ["figure:local_ei 3"]


def test_summary_page_keeps_one_copy_of_the_table_and_a_refusal_stays_in_its_area(screen, keyed):
    panel, api = panel_of("reludnn", fail=("llm_violin",))
    page = panel.llm_panel()
    violin_area, summary_area = areas(page)
    assert api.shows() == ["llm_violin", "llm_summary"]
    (table,) = screen.outputs(summary_area)
    assert "Count" in table
    assert "refused llm_violin" in message(screen, violin_area)


# ---------------------------------------------------------------- real interpretation APIs

@pytest.fixture(scope="module")
def fitted():
    """Small interpretable models of every kind but the slowest on rows a user has: features of
    different ranges whose names do not sort in column order and a text category."""
    import numpy as np

    from quib.data.base import DataSet
    from quib.models import (EBMRegressor, FIGSRegressor, GAMINetRegressor, GAMRegressor, GLMRegressor,
                             ReLUDNNRegressor, TreeClassifier, XGB1Regressor)
    from quib.workflow.pipeline import ModelPipeline
    from tests.conftest import _panel_frame

    frame = _panel_frame(300, 3, missing=False)
    frame["spend"] = (0.002 * frame["income"] + 0.5 * frame["tenure"] - 0.1 * frame["age"]
                      + (frame["zone"] == "north") * 5.0 + 1e-5 * frame["income"] * frame["tenure"])
    reg = DataSet(frame, "spend", task_type="regression", feature_types={"zone": "categorical"}, random_state=0)
    cls_frame = frame.drop(columns="spend")
    cls_frame["churn"] = (cls_frame["tenure"] + np.random.default_rng(5).normal(size=300) * 5 > 20).astype(int)
    cls = DataSet(cls_frame, "churn", feature_types={"zone": "categorical"}, random_state=0)

    def fit(ds, model, **kw):
        return ModelPipeline(ds, model(feature_names=ds.feature_names, feature_types=ds.feature_types, **kw)).fit()

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {
            "glm": lambda: fit(reg, GLMRegressor), "gam": lambda: fit(reg, GAMRegressor, n_splines=8),
            "xgb1": lambda: fit(reg, XGB1Regressor, n_estimators=30),
            "tree": lambda: fit(cls, TreeClassifier, max_depth=3),
            "figs": lambda: fit(reg, FIGSRegressor, max_depth=2, max_iter=6),
            "ebm": lambda: fit(reg, EBMRegressor, interactions=2, outer_bags=2, max_rounds=300),
            "reludnn": lambda: fit(reg, ReLUDNNRegressor, hidden_layer_sizes=[8, 8], max_epochs=200),
            "gaminet": lambda: fit(reg, GAMINetRegressor, interact_num=1, max_epochs=[50, 50, 20],
                                   learning_rates=[1e-2, 1e-2, 1e-3]),
        }


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("key", ["glm", "gam", "xgb1", "tree", "figs", "ebm", "reludnn", "gaminet"])
def test_real_apis_fill_every_area_of_every_page_and_answer_their_controls(screen, fitted, key):
    from quib.workflow.insightdesk import InterpretAPI

    api = InterpretAPI(fitted[key]())
    panel = InterpretPanel(api)
    assert panel.model_name == key
    root = panel.interpret_all_panel()
    toggle, _, area = root.children
    for label in toggle.options:
        toggle.value = label
        (page,) = screen.outputs(area)
        # no refusal anywhere: each area holds one figure or the summary's table, and still does after
        # every option is ticked and the next node or sample is chosen
        for control in [None] + find(page, "Checkbox") + find(page, "BoundedIntText")[-1:]:
            if control is not None:
                control.value = True if type(control).__name__ == "Checkbox" else 1
            for out in areas(page):
                items = screen.outputs(out)
                if key == "gam" and label == toggle.options[0] and out is areas(page)[1]:
                    continue  # no second importance view for this kind
                assert len(items) == 1 and isinstance(items[0], str), (label, control, [getattr(i, "value", i) for i in items])
