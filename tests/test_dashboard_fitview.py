"""ModelTrainingPanel: the model checklist and forms, training runs and the leaderboard, and the
registration row, driven by a recording stand-in of the training API (what was asked, what each
output area shows) and by a real ModelAPI on a small table."""
import copy
import re

import numpy as np
import pandas as pd
import pytest

import quib.dashboard.fitview as fitview
from quib.config.knobsheet import model_name_items, model_param_items, model_param_specific
from quib.dashboard.fitview import ModelTrainingPanel
from quib.exceptions import QuibError
from quib.utils import QbWidget
from tests.conftest import _panel_frame
from tests.test_dashboard_explain import find

FEATURES = ["tenure", "income", "zone", "age"]
KEYS = ["glm", "tree", "xgb1", "ebm"]
# Settings that keep a run to seconds: (widget's first value, default) of a few entries.
QUICK = {"xgb1": {"n_estimators": 10}, "ebm": {"max_rounds": 100, "outer_bags": 1, "interactions": 2}}


# ---------------------------------------------------------------- data, tables and stand-ins


@pytest.fixture(scope="module")
def table_data():
    from quib.data.base import DataSet

    frame = _panel_frame(300, 3, missing=False)
    frame["spend"] = (0.002 * frame["income"] + 0.5 * frame["tenure"] - 0.1 * frame["age"]
                      + (frame["zone"] == "north") * 5.0)
    return DataSet(frame, "spend", task_type="regression", feature_types={"zone": "categorical"}, random_state=0)


def quick_table(dataset, keys=KEYS):
    """The sheet's parameter tables of `keys` for the dataset, with small settings."""
    table = model_param_specific(model_param_items, dataset)
    out = {key: copy.deepcopy(table[key]) for key in keys}
    for key, params in QUICK.items():
        for name, value in params.items():
            if key in out:
                out[key][name][1][0] = out[key][name][3] = value
    return out


class Pipe:
    def __init__(self, key):
        self.key = key

    def get_feature_names(self):
        return list(FEATURES)


class Data:
    feature_names = FEATURES

    def __init__(self, metrics=("MSE", "R2")):
        self.scoring = {m: None for m in metrics}


class RecordingTraining:
    """The training API as the panel uses it, recording every call. A run whose name is in `fail`
    raises; `missing` keys get no pipeline from model_prepare; `abort_board` makes the leaderboard
    fail on that call number; `register_error` makes registration fail."""

    def __init__(self, keys=KEYS, fail=(), missing=(), abort_board=None, register_error=None):
        self.calls = []
        self.model_list = []
        self.model_config = {key: {} for key in keys}
        self.model_dict = {key: Pipe(key) for key in keys}
        self.custom_model_dict = {}
        self.registered_pipeline = {}
        self.training_failed_list = []
        self.fail, self.missing = set(fail), set(missing)
        self.abort_board, self.boards = abort_board, 0
        self.register_error = register_error

    def model_config_setting(self, param_dict=None):
        self.calls.append(("model_config_setting", copy.deepcopy(param_dict)))
        return {key: dict((param_dict or {}).get(key, {})) for key in self.model_config}

    def model_prepare(self):
        self.calls.append(("model_prepare", list(self.model_list)))
        return {key: Pipe(key) for key in self.model_list if key not in self.missing}

    def singlerun(self, pipeline, name):
        self.calls.append(("singlerun", pipeline.key, name))
        if name in self.fail:
            raise ValueError("cannot fit " + name)
        self.custom_model_dict[name] = pipeline

    def get_leaderboard(self, rank_metric=None):
        self.calls.append(("get_leaderboard", rank_metric))
        self.boards += 1
        if self.boards == self.abort_board:
            raise RuntimeError("the leaderboard is gone")
        return pd.DataFrame({"Model": list(self.custom_model_dict)}) if self.custom_model_dict else None

    def register_model(self, pipeline=None, name=None, support_hpo=False):
        self.calls.append(("register_model", pipeline.key, name))
        if self.register_error:
            raise QuibError(self.register_error)
        self.registered_pipeline[name] = pipeline

    def get_leaderboard_registered(self, rank_metric=None):
        self.calls.append(("get_leaderboard_registered", rank_metric))
        return pd.DataFrame({"Model": list(self.registered_pipeline)})

    def asked(self, kind):
        return [c[1:] for c in self.calls if c[0] == kind]


@pytest.fixture
def told(monkeypatch):
    """Notifications carry what they say and their signal type."""
    plain = QbWidget.notification

    def notification(text="", signal_type="info", highcode_mode=False):
        widget = plain(text=text, signal_type=signal_type)
        widget.told = (text, signal_type)
        return widget

    monkeypatch.setattr(QbWidget, "notification", staticmethod(notification))


class Page:
    """A built page and the areas and controls a user reaches."""

    def __init__(self, screen, panel, root):
        self.screen, self.panel, self.root = screen, panel, root
        self.model_box, _, self.train_out, _, _, self.register_out = root.children
        left, right = self.model_box.children
        self.config_output = right.children[0]
        self.list_box = left.children[1]
        (run_row,) = screen.outputs(left.children[2])
        self.rank_metric, self.run_button = run_row.children
        self.leaderboard, self.progress, self.messages = self.train_out.children
        _, self.reg_out, _, self.reg_messages, self.reg_leaderboard = self.register_out.children

    def tick(self, *keys, **names):
        for key in self.panel.model_info_dict:
            self.panel.model_info_dict[key]["check"].value = key in keys
        for key, name in names.items():
            self.panel.model_info_dict[key]["tuning_name"].value = name

    def run(self, *keys, **names):
        self.tick(*keys, **names)
        self.run_button.click()

    def said(self, area):
        return [getattr(w, "told", None) or type(w).__name__ for w in self.screen.outputs(area)]

    def register_row(self):
        (row,) = self.screen.outputs(self.reg_out)
        return row.children

    def register(self, name):
        choice, button = self.register_row()
        choice.value = name
        button.click()

    def board(self, area=None):
        shown = self.screen.outputs(self.leaderboard if area is None else area)
        return shown[-1] if shown else None


def build(screen, api, dataset=None, table=None, platform="jupyter", keys=None):
    table = table if table is not None else {key: {"a": ["BoundedIntText", [1, 0, 9], "A", 1]} for key in KEYS}
    keys = list(table) if keys is None else keys
    panel = ModelTrainingPanel(platform, api, dataset if dataset is not None else Data(), keys,
                               {key: model_name_items.get(key, key.upper()) for key in table}, table)
    return Page(screen, panel, panel.train_all_panel())


# ---------------------------------------------------------------- construction and the page


def test_construction_keeps_its_arguments_and_reads_only_the_labelled_parameters(screen):
    bare = ModelTrainingPanel()
    assert (bare.platform, bare.experiment, bare.dataset) == (None, None, None)
    assert bare.model_lis == [] and bare.model_item == {} and bare.config_compare == {}
    assert bare.model_info_dict == {} and bare.click_dict == {}
    table = {"ebm": {"interactions": ["BoundedIntText", [1, 0, 9], "n_interactions", 1],
                     "feature_names": ["", [], "", None]},
             "glm": {"hidden": ["", [], "", 0]}}
    panel = ModelTrainingPanel("jupyter", model_name_dict={"ebm": "EBM", "glm": "GLM"}, model_item=table)
    assert panel.config_compare == {"ebm": {"interactions": "n_interactions"}, "glm": {}}
    links = [w for w in screen.cell if "font-awesome/4.7.0/css/font-awesome.min.css" in getattr(w, "value", "")]
    assert len(links) == 2  # every construction links the icon sheet


@pytest.mark.parametrize("tables, message", [
    ({"model_item": None}, "needs model_item as a dict from model key to its parameter table; got NoneType."),
    ({"model_item": {"glm": ["BoundedFloatText", [0.0, 0, 100], "L1", 0.0]}},
     "needs model_item['glm'] as a dict from parameter name to its entry; got list."),
    ({"model_item": {"glm": {"l1": ["BoundedFloatText", [0.0, 0, 100]]}}},
     "The parameter 'l1' of the model key 'glm' in model_item should be [widget kind, widget arguments, label, default]"),
    ({"model_item": {"glm": {}}, "model_name_dict": {}}, "model_name_dict has no display name for the model key 'glm'"),
    ({"model_item": {"glm": {}}, "model_name_dict": None}, "needs model_name_dict as a dict from model key to its display name"),
])
def test_model_tables_of_another_shape_are_refused_by_name(screen, tables, message):
    with pytest.raises(QuibError, match=re.escape(message)):
        ModelTrainingPanel("jupyter", **tables)


def test_the_full_parameter_table_builds_a_form_for_every_model(screen, table_data):
    names = dict(model_name_items)
    panel = ModelTrainingPanel("jupyter", RecordingTraining(keys=list(names)), table_data, list(names), names,
                               model_param_specific(model_param_items, table_data))
    page = Page(screen, panel, panel.train_all_panel())
    assert [row.children[0].description for row in page.list_box.children] == list(names.values())


@pytest.mark.parametrize("platform, width, css", [("colab", "80%", "register-btn-colab"),
                                                  ("jupyter", "99%", "register-btn"), (None, "99%", "register-btn")])
def test_the_page_by_platform_starts_with_an_empty_settings_column_and_the_registration_row(screen, platform, width,
                                                                                            css):
    page = build(screen, RecordingTraining(), platform=platform)
    assert page.model_box.layout.width == width and "card" in page.root._dom_classes
    assert css in page.reg_out._dom_classes
    assert "fix-config-from-overflow" in page.model_box.children[1]._dom_classes
    for area in (page.config_output, page.leaderboard, page.progress, page.messages):
        assert screen.outputs(area) == []
    choice, button = page.register_row()
    assert choice.options == ("Select Model",) and button.description == "Register"
    assert list(page.rank_metric.options) == ["MSE", "R2"] and page.rank_metric.value == "MSE"


def test_the_list_offers_the_keys_the_api_can_train_and_shows_one_form_at_a_time(screen):
    page = build(screen, RecordingTraining(keys=["glm", "xgb1", "ebm"]))
    info = page.panel.model_info_dict
    rows = page.list_box.children
    assert [row.children[0].description for row in rows] == ["GLM", "XGB1", "EBM"]  # no tree: the API has none
    assert all(set(entry) == {"tuning_name", "parameter", "parameter_panel", "check", "button", "box"}
               for entry in info.values())
    assert not any(entry["check"].value for entry in info.values())
    glm, ebm = info["glm"]["button"], info["ebm"]["button"]
    assert glm.icon.endswith("cog") and (glm.description, glm.layout.width, glm.layout.height) == ("", "35px", "25px")
    glm.click()
    assert screen.outputs(page.config_output) == [info["glm"]["parameter_panel"]] and page.panel.last_but == "glm"
    info["glm"]["parameter"]["A"].value = 7
    ebm.click()
    assert screen.outputs(page.config_output) == [info["ebm"]["parameter_panel"]]
    glm.click()
    glm.click()
    assert screen.outputs(page.config_output) == [] and page.panel.last_but == 0
    glm.click()
    assert info["glm"]["parameter"]["A"].value == 7  # what was typed stays


# ---------------------------------------------------------------- training runs


def test_a_run_trains_only_the_ticked_models_in_list_order_and_ranks_them(screen, told):
    api = RecordingTraining()
    page = build(screen, api)
    page.panel.model_info_dict["ebm"]["parameter"]["A"].value = 5
    page.rank_metric.value = "R2"
    page.run("ebm", "glm", glm="g", ebm="e")
    assert api.model_list == ["glm", "ebm"]
    assert api.asked("model_config_setting") == [({"glm": {"a": 1}, "ebm": {"a": 5}},)]
    assert api.asked("singlerun") == [("glm", "g"), ("ebm", "e")]
    assert api.asked("get_leaderboard") == [("R2",), ("R2",)]
    heading, board = screen.outputs(page.leaderboard)
    assert "Leaderboard" in heading.children[1].value and list(api.custom_model_dict) == ["g", "e"]
    assert [cell for cell in ("<td>g</td>", "<td>e</td>") if cell in board.value.replace(" ", "")] == ["<td>g</td>", "<td>e</td>"]
    assert page.said(page.messages) == [("Model Training Done", "info")]
    assert screen.outputs(page.progress) == []
    assert page.register_row()[0].options == ("Select Model", "g", "e")

    # another rank metric ranks the board at once, without a run
    api.calls.clear()
    page.rank_metric.value = "MSE"
    assert api.asked("get_leaderboard") == [("MSE",)] and api.asked("singlerun") == []
    assert len(screen.outputs(page.leaderboard)) == 2

    api.calls.clear()
    page.run()  # nothing ticked: nothing trained, the board stays, and no training is reported done
    assert api.asked("singlerun") == [] and api.asked("model_prepare") == []
    assert page.said(page.messages) == [("No model is ticked: tick the models to train, then press RUN.", "error")]
    assert len(screen.outputs(page.leaderboard)) == 2


def test_a_progress_bar_names_each_run_while_it_trains(screen):
    api = RecordingTraining()
    page = build(screen, api)
    seen = []
    plain = api.singlerun

    def singlerun(pipeline, name):
        (bar,) = screen.outputs(page.progress)
        seen.append((bar.value, bar.max, bar.description, "progress-train" in bar._dom_classes))
        plain(pipeline, name)

    api.singlerun = singlerun
    page.run("glm", "tree", "xgb1", glm="a", tree="b", xgb1="c")
    assert seen == [(0, 3, "Training a:", True), (1, 3, "Training b:", True), (2, 3, "Training c:", True)]
    assert screen.outputs(page.progress) == []


@pytest.mark.parametrize("taken, tuning, stored", [
    ([], ["gam", "gam", "gam"], ["gam", "gam_v2", "gam_v3"]),        # three runs of one name
    (["gam", "gam_v2"], ["gam"], ["gam_v3"]),                        # the first free suffix
    (["gam", "gam_v3"], ["gam"], ["gam_v2"]),
])
def test_a_taken_run_name_gets_the_first_free_suffix(screen, taken, tuning, stored):
    api = RecordingTraining()
    api.custom_model_dict = {name: "stored" for name in taken}
    page = build(screen, api)
    for name in tuning:
        page.run("glm", glm=name)
    assert [c[1] for c in api.asked("singlerun")] == stored
    assert all(api.custom_model_dict[name] == "stored" for name in taken)


@pytest.mark.parametrize("blank", ["", "   "])
def test_a_run_without_a_name_is_refused_and_nothing_trains(screen, told, blank):
    api = RecordingTraining()
    page = build(screen, api)
    page.run("glm", "tree", glm="g", tree=blank)
    assert api.asked("singlerun") == [] and api.custom_model_dict == {} and api.asked("model_prepare") == []
    assert page.said(page.messages) == [("The run name of Tree is empty: type a name.", "error")]
    assert page.register_row()[0].options == ("Select Model",)  # nothing offered for registration


def test_a_setting_that_is_no_finite_number_is_refused_in_the_page_and_nothing_trains(screen, told):
    api = RecordingTraining()
    page = build(screen, api, table={key: {"a": ["BoundedFloatText", [0.5, 0, 9], "A", 0.5]} for key in KEYS})
    page.panel.model_info_dict["tree"]["parameter"]["A"].value = float("nan")
    page.run("glm", "tree", glm="g", tree="t")
    assert api.asked("singlerun") == [] and api.custom_model_dict == {}
    assert page.said(page.messages) == [("The settings of Tree cannot be used: A must be a finite real number, not nan.",
                                         "error")]


def test_two_ticked_models_under_one_name_in_one_run_are_both_kept(screen):
    api = RecordingTraining()
    page = build(screen, api)
    page.run("glm", "tree", glm="same", tree="same")
    assert api.asked("singlerun") == [("glm", "same"), ("tree", "same_v2")]


def test_when_every_name_is_taken_the_model_is_refused_and_no_stored_run_is_replaced(screen, told):
    api = RecordingTraining()
    taken = {"gam": "stored", **{"gam_v%d" % k: "stored" for k in range(2, 10000)}}
    api.custom_model_dict = dict(taken)
    page = build(screen, api)
    page.run("glm", "tree", glm="gam", tree="fresh")
    assert api.asked("singlerun") == [("tree", "fresh")]  # the other model still trains
    assert {k: v for k, v in api.custom_model_dict.items() if k != "fresh"} == taken
    assert page.said(page.messages) == [
        ("Model ['gam'] Training Failed", "error"),
        ("gam: every run name from gam to gam_v9999 is taken; give the run another name", "error"),
        ("Model Training Done", "info")]


def test_a_failing_model_is_reported_once_and_the_run_goes_on(screen, told):
    api = RecordingTraining(fail={"b"})
    page = build(screen, api)
    page.run("glm", "tree", "xgb1", glm="a", tree="b", xgb1="c")
    assert api.asked("singlerun") == [("glm", "a"), ("tree", "b"), ("xgb1", "c")]
    assert list(api.custom_model_dict) == ["a", "c"] and api.training_failed_list == []
    assert page.said(page.messages) == [("Model ['b'] Training Failed", "error"),
                                        ("b: ValueError: cannot fit b", "error"), ("Model Training Done", "info")]
    assert page.register_row()[0].options == ("Select Model", "a", "c")
    # the next run reports its own failures only
    page.run("glm", glm="d")
    assert page.said(page.messages) == [("Model Training Done", "info")]


def test_an_aborted_run_tells_its_failures_and_leaves_none_to_the_next(screen, told):
    api = RecordingTraining(fail={"a"}, abort_board=2)
    page = build(screen, api)
    page.run("glm", "tree", glm="a", tree="b")
    said = page.said(page.messages)
    assert said[:2] == [("Model ['a'] Training Failed", "error"), ("a: ValueError: cannot fit a", "error")]
    assert said[2][0] == "RuntimeError: the leaderboard is gone" and "Model Training Done" not in str(said)
    assert api.training_failed_list == [] and screen.outputs(page.progress) == []
    assert page.register_row()[0].options == ("Select Model", "b")  # the run stored before the abort
    assert not page.run_button.disabled
    page.run("xgb1", xgb1="c")
    assert page.said(page.messages) == [("Model Training Done", "info")]


def test_only_the_ticked_forms_are_read(screen, told):
    api = RecordingTraining(keys=["glm", "reludnn"])
    table = {"glm": {"a": ["BoundedIntText", [1, 0, 9], "A", 1]},
             "reludnn": {"hidden_layer_sizes": ["Text", ["[40,40]", ""], "Layer_sizes", [40, 40]]}}
    page = build(screen, api, table=table)
    page.panel.model_info_dict["reludnn"]["parameter"]["Layer_sizes"].value = "[40,"  # not a list
    page.run("glm", glm="g")
    assert api.asked("model_config_setting") == [({"glm": {"a": 1}},)]
    assert page.said(page.messages) == [("Model Training Done", "info")]
    page.run("glm", "reludnn", glm="h")  # a ticked form that cannot be read stops the run, readably
    (said,) = page.said(page.messages)
    assert said[0].startswith("The settings of ReLU-DNN cannot be used: JSONDecodeError") and said[1] == "error"
    assert api.asked("singlerun") == [("glm", "g")]
    page.panel.model_info_dict["reludnn"]["parameter"]["Layer_sizes"].value = "[8]"
    page.run("glm", "reludnn", glm="h", reludnn="r")
    assert api.asked("model_config_setting")[-1] == ({"glm": {"a": 1}, "reludnn": {"hidden_layer_sizes": [8]}},)
    assert page.said(page.messages) == [("Model Training Done", "info")]


def test_a_model_without_a_pipeline_and_a_dataset_without_metrics_are_named(screen, told):
    api = RecordingTraining(missing={"tree"})
    page = build(screen, api, dataset=Data(metrics=()))
    assert page.said(page.messages) == [
        ("The dataset has no scoring metric: the leaderboard is shown unranked.", "warn")]
    assert page.rank_metric.options == () and page.rank_metric.value is None
    page.run("glm", "tree", glm="a", tree="b")
    assert api.asked("singlerun") == [("glm", "a")] and api.asked("get_leaderboard") == [(None,)]
    assert page.said(page.messages) == [
        ("Model ['b'] Training Failed", "error"),
        ("b: the training API prepared no pipeline for the model key 'tree'", "error"),
        ("Model Training Done", "info")]


# ---------------------------------------------------------------- registration


def test_registration_choice_repeat_and_failure(screen, told):
    api = RecordingTraining()
    page = build(screen, api)
    page.run("glm", "tree", glm="a", tree="b")
    page.register("Select Model")
    assert page.said(page.reg_messages) == [("Please select a model to register", "info")] and not api.asked(
        "register_model")
    screen.outputs(page.reg_leaderboard).append("old")
    page.register("b")
    assert api.asked("register_model") == [("tree", "b")]
    assert page.said(page.reg_messages) == [("Register b Done", "info")]
    heading, board = screen.outputs(page.reg_leaderboard)  # the old content replaced
    assert "Registered Model" in heading.children[1].value and "<td>b</td>" in board.value.replace(" ", "")
    calls = len(api.calls)
    page.register("b")
    assert page.said(page.reg_messages) == [("The model is already registered", "warn")] and len(api.calls) == calls

    api.register_error = "The name 'a' already holds the scores of another model; register this model under another name."
    page.register("a")
    assert page.said(page.reg_messages) == [(api.register_error, "error")]
    assert len(screen.outputs(page.reg_leaderboard)) == 2 and "a" not in api.registered_pipeline

    # a new run rebuilds the row of runs to register: what the old row's registration said goes with it
    page.register("b")
    assert page.said(page.reg_messages) == [("The model is already registered", "warn")]
    page.run("glm", glm="c")
    assert page.said(page.reg_messages) == [] and "c" in page.register_row()[0].options
    assert len(screen.outputs(page.reg_leaderboard)) == 2  # the registered models stay listed


def test_a_failed_run_name_is_not_offered(screen):
    api = RecordingTraining()
    api.custom_model_dict = {"a": Pipe("glm"), "b": Pipe("tree")}
    api.training_failed_list = ["b"]
    page = build(screen, api)
    assert page.register_row()[0].options == ("Select Model", "a")


# ---------------------------------------------------------------- on the real training API


@pytest.fixture
def real_api(table_data):
    from quib.workflow.fitdesk import ModelAPI

    return ModelAPI(table_data, KEYS, quick_table(table_data))


def test_real_runs_rank_keep_their_names_and_register(screen, told, table_data, real_api):
    page = build(screen, real_api, table_data, quick_table(table_data))
    page.run("glm", "ebm")
    runs = list(real_api.custom_model_dict)
    assert runs == ["GLM-1", "EBM-1"] or all(r.split("-")[0] in ("GLM", "EBM") for r in runs)
    board = real_api.get_leaderboard("MSE")
    assert sorted(board["Model"]) == sorted(runs)
    assert all(name in page.board().value for name in runs)
    for run in runs:  # the models read the columns' own names
        assert real_api.custom_model_dict[run].estimator.feature_names_ == table_data.feature_names
    first = dict(real_api.custom_model_dict)
    page.run("glm", "ebm")  # same names again: new runs beside the stored ones
    assert list(real_api.custom_model_dict) == runs + [r + "_v2" for r in runs]
    assert all(real_api.custom_model_dict[r] is first[r] for r in runs)

    page.register(runs[0])
    assert page.said(page.reg_messages) == [("Register %s Done" % runs[0], "info")]
    assert list(real_api.registered_pipeline) == [runs[0]]
    page.register(runs[0])
    assert page.said(page.reg_messages) == [("The model is already registered", "warn")]


def test_a_real_api_built_for_other_keys_trains_every_key_it_can(screen, told, table_data):
    from quib.workflow.fitdesk import ModelAPI

    table = quick_table(table_data)
    api = ModelAPI(table_data, ["glm"], {key: table[key] for key in ("glm", "tree", "xgb1")})
    page = build(screen, api, table_data, table)
    assert [row.children[0].description for row in page.list_box.children] == ["GLM", "Tree", "XGB1"]
    page.panel.model_info_dict["xgb1"]["parameter"]["Feature_increasing"].value = ["income"]
    page.run("tree", "xgb1", tree="t", xgb1="x")
    assert page.said(page.messages) == [("Model Training Done", "info")]
    assert list(api.custom_model_dict) == ["t", "x"]
    assert api.custom_model_dict["x"].estimator.mono_increasing_list == ["income"]


def test_a_real_run_refused_for_a_missing_value_names_the_tables_feature_and_row(screen, told):
    """A user's table labelled by customer, with income missing in two rows: the GLM's run is
    reported failed naming income and the customer's label of the first such training row (the
    split shuffles the rows), the tree, which takes missing values, trains and is ranked."""
    from quib.data.base import DataSet
    from quib.exceptions import MODEL_MISSING_X
    from quib.workflow.fitdesk import ModelAPI

    frame = _panel_frame(300, 3, missing=False)
    frame["spend"] = 0.002 * frame["income"] + 0.5 * frame["tenure"]
    frame.index = ["cust-%03d" % (300 - i) for i in range(300)]
    frame.iloc[[40, 41], frame.columns.get_loc("income")] = np.nan
    with pytest.warns(UserWarning, match="'income' \\(2 rows\\)"):
        ds = DataSet(frame, "spend", task_type="regression", feature_types={"zone": "categorical"}, random_state=0)
    train = ds.train_idx[np.isin(ds.train_idx, [40, 41])]
    assert train.size  # a training row holds the gap; the first the model reads is named
    table = quick_table(ds, ["glm", "tree"])
    api = ModelAPI(ds, ["glm", "tree"], table)
    page = build(screen, api, ds, table)
    page.run("glm", "tree", glm="g", tree="t")
    refusal = MODEL_MISSING_X % ("GLMRegressor", "learn from", "a missing value (NaN)", "income",
                                 repr(frame.index[train[0]]))
    assert page.said(page.messages) == [("Model ['g'] Training Failed", "error"), ("g: ValueError: " + refusal, "error"),
                                        ("Model Training Done", "info")]
    assert list(api.custom_model_dict) == ["t"]
