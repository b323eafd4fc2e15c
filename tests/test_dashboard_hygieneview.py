"""DataQualityPanel: the frame, the integrity and drift sections, and the outlier section (detector
checklist, training run, visualization with removal and restoration, comparison), driven by a
recording stand-in and by a real DataQualityAPI on a table with text categories and missing
values; what each output area shows is read off the screen."""
import html
import re

import numpy as np
import pandas as pd
import pytest

from quib.config.knobsheet import od_param_items
from quib.dashboard.hygieneview import DataQualityPanel
from quib.exceptions import QuibError
from quib.utils import TestResult
from tests.test_dashboard_explain import areas, find

FEATURES = ["tenure", "income", "zone", "age"]
NAMES = {"if": "Isolation Forest", "ecod": "ECOD", "cbtree": "KMeans Tree"}


class Detector:
    """An unfitted stand-in detector holding the settings it was built with."""

    def __init__(self, **settings):
        self.settings = settings


# one class per detector key, as the registry has
KINDS = {key: type("Fake_" + key, (Detector,), {}) for key in NAMES}


class Rows:
    def __init__(self, split):
        self.feature_names = list(FEATURES)
        self.outlier_idx = []
        if split:
            self.train_idx = np.arange(80)


class RecordingQuality:
    """Records every request; detectors whose key is in `fail` raise that message when fitted, and
    views whose show key is in `refuse` come back with that message. The parameter table lists the
    detectors in another order than the detector list."""

    def __init__(self, split=True, fail=None, refuse=None):
        self.dataset = Rows(split)
        self.model_list = dict(NAMES)
        self.model_item = {key: od_param_items[key] for key in ("ecod", "cbtree", "if")}
        self.model_config = self.model_config_setting()
        self.custom_model_dict = {}
        self.training_failed_list = []
        self.calls = []
        self.fail = fail or {}
        self.refuse = refuse or {}

    def _arguments(self):
        return [{"name": "dataset", "members": ["all", "train", "test"], "shows": None},
                {"name": "distance_metric", "members": ["PSI", "WD1", "KS"], "shows": ["drift_test_distance"]}]

    def model_config_setting(self, param_dict={}):
        config = {key: {p: spec[3] for p, spec in params.items()} for key, params in self.model_item.items()}
        for key, params in param_dict.items():
            config[key].update(params)
        return config

    def model_prepare(self):
        return {key: {"estimator": KINDS[key](**self.model_config[key])} for key in self.model_list}

    def fit_get_method(self, method, dataset="all", model_name=None):
        key = type(method).__name__[len("Fake_"):]
        self.calls.append(("fit", key, model_name, dataset))
        if key in self.fail:
            raise QuibError(self.fail[key])
        self.custom_model_dict[model_name] = {"estimator": method}
        return model_name

    def data_quality(self, **kw):
        self.calls.append(kw)
        return TestResult(msg=self.refuse.get(kw["show"]))

    def apply_model(self, model, threshold):
        self.calls.append(("apply", model, threshold))
        if model not in self.custom_model_dict:
            raise KeyError(model)
        self.dataset.outlier_idx = [3, 5, 8]

    def revert_removal(self):
        self.calls.append(("revert",))
        self.dataset.outlier_idx = []

    def requests(self):
        return [c for c in self.calls if isinstance(c, dict)]

    def fits(self):
        return [c[1:] for c in self.calls if isinstance(c, tuple) and c[0] == "fit"]


def visible(screen, area):
    """What an output area shows: a busy mark taken off the page is not read."""
    return [item for item in screen.outputs(area) if "busy-mark" not in getattr(item, "_dom_classes", ())]


def notes(screen, area):
    """The texts of the notifications and messages an output area shows."""
    out = []
    for item in visible(screen, area):
        if type(item).__name__ == "HTML":
            out.append(html.unescape(re.sub("<[^>]+>", "", item.value)))
        elif isinstance(item, str):
            out.append(item)
    return out


def shown(screen, area):
    (item,) = screen.outputs(area)
    return item


def section(screen, root):
    """The section the frame shows."""
    (item,) = [x for x in screen.outputs(root.children[1]) if "card" in getattr(x, "_dom_classes", ())]
    return item


def choose(root, value):
    (selector,) = [d for d in find(root.children[0], "Dropdown") if value in d.options]
    selector.value = value


def outlier_section(screen, api, platform=None):
    panel = DataQualityPanel(platform, api)
    root = panel.train_all_panel()
    choose(root, "Outlier Detection")
    return panel, root, section(screen, root)


def page(screen, od, label):
    toggle = od.children[0]
    toggle.value = label
    box = shown(screen, od.children[1])
    assert "inner-padding" in box._dom_classes
    return box.children[0]


def button(widget, description):
    (found,) = find(widget, "Button", description=description)
    return found


def run_area(panel):
    """The areas of the Method page's RUN column: progress, then notifications."""
    method = panel.cache["Method"]
    column = method.children[-1]
    return column.children[1], column.children[2]


# ---------------------------------------------------------------- the frame

def test_frame_with_a_split_names_the_chosen_rows_in_every_request(screen):
    api = RecordingQuality()
    panel = DataQualityPanel("jupyter", api)
    assert 'href="https://' in screen.cell[-1].value
    assert screen.cell[-1].value.endswith('/font-awesome/4.7.0/css/font-awesome.min.css"> ')
    root = panel.train_all_panel()
    assert "card-with-tab" in root._dom_classes and "card" in section(screen, root)._dom_classes
    assert api.requests() == [{"show": "integrity_single_column_check", "dataset": "all"}]
    choose(root, "train")
    assert panel.dataset_type == "train" and api.requests()[-1]["dataset"] == "train"
    choose(root, "Train Test Drift")
    assert [r["show"] for r in api.requests()[-2:]] == ["drift_test_info", "drift_test_distance"]
    assert {r["dataset"] for r in api.requests()[-2:]} == {"train"}


def test_frame_without_a_split_offers_no_rows_and_refuses_outliers_once(screen):
    api = RecordingQuality(split=False)
    panel = DataQualityPanel(None, api)
    root = panel.train_all_panel()
    assert [d.options for d in find(root.children[0], "Dropdown")] == [
        ("Integrity Check", "Outlier Detection", "Train Test Drift")]
    choose(root, "Outlier Detection")
    assert notes(screen, root.children[1]) == ['Need to run "data_prepare" first.']
    assert panel.dataset_type == "all" and panel.cache is None
    with pytest.raises(QuibError, match="DataQualityPanel needs a DataQualityAPI as `hygienedesk`; got None."):
        DataQualityPanel("jupyter")


# ---------------------------------------------------------------- integrity and drift

def test_integrity_checks_ask_by_label_and_show_the_apis_message(screen):
    api = RecordingQuality(refuse={"integrity_duplicated_samples": "No duplicated samples"})
    root = DataQualityPanel("jupyter", api).train_all_panel()
    integrity = section(screen, root)
    # the section's page stands at 90 % of its row: a check's wide table scrolls in its own box
    (page,) = integrity.children
    assert (page.layout.width, integrity.layout.justify_content) == ("90%", "space-between")
    (chooser,) = find(integrity, "Dropdown")
    chooser.value = "Duplicated Check"
    (area,) = areas(integrity)
    assert notes(screen, area) == ["No duplicated samples"]
    chooser.value = "Highly Correlated Check"
    chooser.value = "Single Column Check"
    assert [r["show"] for r in api.requests()] == [
        "integrity_single_column_check", "integrity_duplicated_samples", "integrity_highly_correlated_features",
        "integrity_single_column_check"]


def test_drift_page_computes_its_table_once_and_shows_refusals_in_both_views(screen):
    refusal = 'Need to run "data_prepare" first or "dataset" need to be "all".'
    api = RecordingQuality(refuse={"drift_test_info": refusal, "drift_test_distance": refusal})
    root = DataQualityPanel("jupyter", api).train_all_panel()
    choose(root, "Train Test Drift")
    drift = section(screen, root)
    feature, metric = find(drift, "Dropdown")
    assert list(feature.options) == ["All"] + FEATURES
    info_area, distance_area = areas(drift)
    assert notes(screen, info_area) == [refusal] and notes(screen, distance_area) == [refusal]
    feature.value = "zone"
    metric.value = "KS"
    feature.value = "All"
    asked = [(r["show"], r.get("show_feature"), r.get("distance_metric")) for r in api.requests()[1:]]
    assert asked == [("drift_test_info", None, None), ("drift_test_distance", None, "PSI"),
                     ("drift_test_distance", "zone", "PSI"), ("drift_test_distance", "zone", "KS"),
                     ("drift_test_distance", None, "KS")]


# ---------------------------------------------------------------- detector checklist

def test_checklist_lists_the_parameter_table_and_opens_one_form_at_a_time(screen):
    api = RecordingQuality()
    panel, root, od = outlier_section(screen, api)
    assert list(panel.model_info_dict) == ["ecod", "cbtree", "if"]
    checks = find(panel.cache["Method"], "Checkbox")
    assert [(c.description, c.value) for c in checks] == [("ECOD", True), ("KMeans Tree", True),
                                                           ("Isolation Forest", True)]
    config_area = areas(panel.cache["Method"])[0]
    form = panel.model_info_dict["ecod"]["parameter_panel"]
    assert "Customize Model" in form.children[0].value
    assert form.children[1].children[0].children[0].children[0].value == "Method name:"
    ecod, tree = (panel.model_info_dict[k]["button"] for k in ("ecod", "cbtree"))
    ecod.click()
    assert screen.outputs(config_area) == [form]
    tree.click()
    assert screen.outputs(config_area) == [panel.model_info_dict["cbtree"]["parameter_panel"]]
    tree.click()
    assert screen.outputs(config_area) == []
    tree.click()
    assert screen.outputs(config_area) == [panel.model_info_dict["cbtree"]["parameter_panel"]]


# ---------------------------------------------------------------- the training run

def run(panel):
    button(panel.cache["Method"], "RUN").click()


def test_a_default_run_trains_each_detector_under_its_own_name_and_leaves_the_api_as_it_was(screen):
    api = RecordingQuality()
    names = api.model_list
    panel, root, od = outlier_section(screen, api)
    defaults = {key: panel.model_info_dict[key]["tuning_name"].value for key in NAMES}
    assert len(set(defaults.values())) == 3
    panel.model_info_dict["ecod"]["parameter"]["standardization"].value = "False"
    run(panel)
    # trained in the detector list's order, each under the name typed in its own form
    assert api.fits() == [(key, defaults[key], "all") for key in NAMES]
    assert {name: type(rec["estimator"]).__name__ for name, rec in api.custom_model_dict.items()} == {
        defaults[key]: "Fake_" + key for key in NAMES}
    # on/off settings reach the detectors as truth values
    assert api.custom_model_dict[defaults["ecod"]]["estimator"].settings == {"standardization": False}
    assert api.custom_model_dict[defaults["if"]]["estimator"].settings["bootstrap"] is False
    progress, notices = run_area(panel)
    assert visible(screen, progress) == [] and notes(screen, notices) == ["Method Running Done"]
    assert api.model_list is names and api.training_failed_list == []
    # a second panel on the same API offers every detector
    second = DataQualityPanel("jupyter", api)
    assert second.model_lis == list(NAMES)
    second.train_all_panel()


def test_a_failed_training_shows_its_error_and_the_others_are_trained(screen):
    api = RecordingQuality(fail={"ecod": "Input contains NaN in feature 'age'."})
    panel, root, od = outlier_section(screen, api)
    panel.model_info_dict["cbtree"]["check"].value = False
    name = panel.model_info_dict["ecod"]["tuning_name"].value
    run(panel)
    progress, notices = run_area(panel)
    assert notes(screen, notices) == ["Method [%r] Running Failed" % name,
                                      "%s: Input contains NaN in feature 'age'." % name]  # one outcome a run
    assert list(api.custom_model_dict) == [panel.model_info_dict["if"]["tuning_name"].value]
    assert api.training_failed_list == []
    # unchecked detectors are not fitted, but their settings reach the API's configuration
    assert [f[0] for f in api.fits()] == ["if", "ecod"] and api.model_config["cbtree"]["standardization"] is True

def test_a_setting_that_is_no_finite_number_is_refused_in_the_page_and_nothing_trains(screen):
    api = RecordingQuality()
    panel, root, od = outlier_section(screen, api)
    panel.model_info_dict["if"]["parameter"]["max_features"].value = float("nan")
    run(panel)
    progress, notices = run_area(panel)
    assert notes(screen, notices) == [
        "The settings of Isolation Forest cannot be used: max_features must be a finite real number, not nan."]
    assert api.fits() == [] and api.custom_model_dict == {}



@pytest.mark.parametrize("names, message", [
    ({"if": "mine", "ecod": "mine"}, "The run name 'mine' is given to Isolation Forest and ECOD: give each detector "
                                     "its own name."),
    ({"if": "  "}, "The run name of Isolation Forest is empty: type a name."),
    ({"ecod": "kept"}, "The run name 'kept' of ECOD is taken by a trained Fake_cbtree detector: choose another "
                       "name, or train that detector again."),
])
def test_a_run_name_that_would_replace_another_detector_is_refused(screen, names, message):
    api = RecordingQuality()
    kept = KINDS["cbtree"]()
    api.custom_model_dict["kept"] = {"estimator": kept}
    panel, root, od = outlier_section(screen, api)
    panel.model_info_dict["cbtree"]["check"].value = False
    config = api.model_config
    for key, name in names.items():
        panel.model_info_dict[key]["tuning_name"].value = name
    run(panel)
    progress, notices = run_area(panel)
    assert notes(screen, notices) == [message]
    assert api.fits() == [] and api.custom_model_dict == {"kept": {"estimator": kept}}
    assert api.model_config is config and api.model_list == NAMES


def test_training_a_detector_again_under_its_name_replaces_it(screen):
    api = RecordingQuality()
    panel, root, od = outlier_section(screen, api)
    run(panel)
    first = dict(api.custom_model_dict)
    run(panel)
    assert list(api.custom_model_dict) == list(first)
    assert all(api.custom_model_dict[n]["estimator"] is not first[n]["estimator"] for n in first)


# ---------------------------------------------------------------- result pages

def test_result_pages_offer_nothing_before_training(screen):
    api = RecordingQuality()
    panel, root, od = outlier_section(screen, api)
    view = page(screen, od, "Visualization")
    (chooser,) = find(view, "Dropdown")
    assert chooser.options == ("Select Method",) and chooser.value == "Select Method"
    density, marginal, cap = areas(view)
    assert visible(screen, density) == [] and visible(screen, marginal) == []
    button(view, "Remove Outliers").click()
    assert notes(screen, cap) == ["Please select method first"]
    compare = page(screen, od, "Comparison")
    assert {d.options for d in find(compare, "Dropdown")} == {("Select Method",)}
    assert api.requests()[1:] == []


def test_after_a_run_the_result_pages_are_rebuilt_once_and_offer_the_trained_names(screen):
    api = RecordingQuality(fail={"cbtree": "refused"})
    panel, root, od = outlier_section(screen, api)
    before = panel.cache["Visualization"]
    run(panel)
    trained = list(api.custom_model_dict)
    view = page(screen, od, "Visualization")
    assert view is not before and panel.cache_length == 2
    page(screen, od, "Method")
    assert page(screen, od, "Visualization") is view
    (chooser,) = find(view, "Dropdown")
    assert list(chooser.options) == ["Select Method"] + trained and chooser.value == trained[0]
    assert api.requests()[-2:] == [
        {"show": "od_score_distribution", "dataset": "all", "method": trained[0], "threshold": 0.999, "figsize": (4.4, 3.4)},
        {"show": "od_marginal_outlier_distribution", "dataset": "all", "method": trained[0], "threshold": 0.999,
         "figsize": (4.4, 3.4)}]


def test_after_another_dataset_is_chosen_the_result_pages_offer_no_detector_of_the_old_one(screen):
    api = RecordingQuality()
    api.dataset_type = "all"  # the view the API trained its detectors on
    panel, root, od = outlier_section(screen, api)
    run(panel)
    choose(root, "train")  # the API forgets the detectors at its first request on the train rows
    od = section(screen, root)
    for label in ("Visualization", "Comparison"):
        assert {tuple(d.options) for d in find(page(screen, od, label), "Dropdown")} <= {("Select Method",)}


def test_visualization_shows_refusals_and_removes_and_restores_rows(screen):
    api = RecordingQuality(refuse={"od_marginal_outlier_distribution": "No outlier"})
    panel, root, od = outlier_section(screen, api)
    run(panel)
    view = page(screen, od, "Visualization")
    density, marginal, cap = areas(view)
    (chooser,) = find(view, "Dropdown")
    (threshold,) = find(view, "BoundedFloatText")
    threshold.value = 0.95
    assert notes(screen, marginal) == ["No outlier"] and notes(screen, density) == []
    button(view, "Remove Outliers").click()
    assert api.calls[-1] == ("apply", chooser.value, 0.95)
    assert notes(screen, cap) == ["3 Outliers has been removed"]
    button(view, "Revert").click()
    assert notes(screen, cap) == ["3 Outliers has been restored"] and api.dataset.outlier_idx == []
    # a name the API no longer holds: the removal's error shows in the page
    api.custom_model_dict.clear()
    button(view, "Remove Outliers").click()
    assert notes(screen, cap) == ["KeyError: %r" % chooser.value]
    chooser.value = "Select Method"
    assert visible(screen, density) == [] and visible(screen, marginal) == []


def test_comparison_pairs_choices_with_their_rows_and_shows_the_apis_message(screen):
    api = RecordingQuality(refuse={"od_tsne_comparison": "Need to run \"data_prepare\" first."})
    panel, root, od = outlier_section(screen, api)
    run(panel)
    compare = page(screen, od, "Comparison")
    first, second, third = find(compare, "Dropdown")
    levels = find(compare, "BoundedFloatText")
    caption, tsne = areas(compare)
    name = list(api.custom_model_dict)[1]
    second.value = name
    levels[1].value = 0.9
    third.value = name
    button(compare, "Compare").click()
    assert api.requests()[-1] == {"show": "od_tsne_comparison", "dataset": "all", "method": [name, name],
                                  "threshold": [0.9, 0.999]}
    assert notes(screen, tsne) == ["Need to run \"data_prepare\" first."]
    assert visible(screen, caption) == []


def test_comparison_with_no_method_chosen_asks_for_one_in_words_and_sends_nothing(screen):
    api = RecordingQuality()
    panel, root, od = outlier_section(screen, api)
    run(panel)
    compare = page(screen, od, "Comparison")
    first, second, third = find(compare, "Dropdown")
    caption, tsne = areas(compare)
    first.value = list(api.custom_model_dict)[0]
    button(compare, "Compare").click()
    sent = len(api.requests())
    first.value = "Select Method"
    button(compare, "Compare").click()
    # the words the Visualization page uses for the same missing choice, not the desk's "not []"
    assert notes(screen, tsne) == ["Please select method first"]
    assert len(api.requests()) == sent and visible(screen, caption) == []


# ---------------------------------------------------------------- on a real DataQualityAPI

def _quality(leave_out_missing):
    """A prepared table with a text category and missing ages; `leave_out_missing` leaves the ages out
    of the features, as a user does for detectors that take no missing values."""
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    rng = np.random.default_rng(11)
    n = 240
    frame = pd.DataFrame({"tenure": rng.integers(0, 40, size=n).astype(float), "income": rng.lognormal(10, 0.5, size=n),
                          "zone": rng.choice(["north", "south", "east"], size=n), "age": rng.normal(45, 12, size=n),
                          "churn": rng.choice(["yes", "no"], size=n)})
    frame.loc[rng.choice(n, size=12, replace=False), "age"] = np.nan
    data = DataAPI()
    data.sampleingest(data=frame)
    if leave_out_missing:
        data.data_summary(feature_exclude=["age"], silent=True)
    assert data.prepare_data(target="churn", silent=True).msg is None
    return DataQualityAPI(data, od_param_items)


def train(screen, api, keys):
    panel, root, od = outlier_section(screen, api)
    for key, row in panel.model_info_dict.items():
        row["check"].value = key in keys
    run(panel)
    return panel, od, {key: panel.model_info_dict[key]["tuning_name"].value for key in keys}


def test_a_table_without_duplicates_is_told_in_place_of_the_last_check(screen):
    """"No duplicated samples" is a finding, told as one (not a red error) and alone: the table of the
    check shown before belongs to another question."""
    from quib.utils import QbWidget

    api = _quality(leave_out_missing=True)
    assert not api.dataset.data.duplicated().any()
    integrity = section(screen, DataQualityPanel("jupyter", api).train_all_panel())
    (chooser,) = find(integrity, "Dropdown")
    (area,) = areas(integrity)
    assert visible(screen, area)  # the single-column check's table
    chooser.value = "Duplicated Check"
    (told,) = visible(screen, area)
    assert told.value == QbWidget.notification(text="No duplicated samples", signal_type="info").value


@pytest.mark.parametrize("parameter", ["alpha", "tol"])
@pytest.mark.parametrize("typed", [-1.0, 0.0, 1.0, 7.5])
def test_the_hbos_form_keeps_its_settings_where_the_detector_takes_them(screen, parameter, typed):
    """The box holds a typed value within the bounds the detector takes (0 < alpha, tol < 1), so a run
    trains, and says so once."""
    api = _quality(leave_out_missing=True)
    panel, root, od = outlier_section(screen, api)
    for key, row in panel.model_info_dict.items():
        row["check"].value = key == "hbos"
    box = panel.model_info_dict["hbos"]["parameter"][parameter]
    box.value = typed
    assert 0 < box.value < 1
    run(panel)
    progress, notices = run_area(panel)
    assert notes(screen, notices) == ["Method Running Done"]
    (trained,) = api.custom_model_dict.values()
    assert getattr(trained["estimator"], parameter) == box.value


def test_real_detectors_train_and_their_flagged_rows_are_removed_and_restored(screen):
    api = _quality(leave_out_missing=True)
    rows = len(api.dataset.data)
    panel, od, names = train(screen, api, ("if", "ecod", "cbtree"))
    assert sorted(api.custom_model_dict) == sorted(names.values())
    forest = api.custom_model_dict[names["if"]]["estimator"]
    assert forest.standardization is True and forest.estimator.bootstrap is False
    view = page(screen, od, "Visualization")
    density, marginal, cap = areas(view)
    (chooser,) = find(view, "Dropdown")
    (threshold,) = find(view, "BoundedFloatText")
    chooser.value = names["cbtree"]
    threshold.value = 0.95
    assert [str(x)[:7] for x in visible(screen, density)] == ["<Figure"]
    threshold.value = float("nan")  # refused in the page: the chart stays, the notice beside it
    assert [x[:7] if isinstance(x, str) else type(x).__name__ for x in visible(screen, density)] == ["HTML", "<Figure"]
    assert notes(screen, density)[0] == "Threshold must be a number greater than 0 and at most 1, not nan."
    threshold.value = 0.95
    button(view, "Remove Outliers").click()
    score = np.asarray(api.custom_model_dict[names["cbtree"]]["estimator"].score)
    flagged = int((score > np.quantile(score, 0.95)).sum())
    assert flagged > 0 and notes(screen, cap) == ["%d Outliers has been removed" % flagged]
    assert len(api.dataset.data) == rows - flagged
    button(view, "Revert").click()
    assert len(api.dataset.data) == rows and notes(screen, cap) == ["%d Outliers has been restored" % flagged]
    compare = page(screen, od, "Comparison")
    assert {d.options for d in find(compare, "Dropdown")} == {tuple(["Select Method"] + list(api.custom_model_dict))}
    # a second panel on the same API after the run; its selectors offer what the desk declares
    again = DataQualityPanel("jupyter", api)
    assert again.model_lis == list(od_param_items)
    root = again.train_all_panel()
    declared = {d["name"]: list(d["members"]) for d in api._arguments() if d["members"] is not None}
    assert list(find(root.children[0], "Dropdown")[0].options) == declared["dataset"]
    choose(root, "Train Test Drift")
    metric = find(section(screen, root), "Dropdown")[1]
    assert list(metric.options) == declared["distance_metric"] == ["PSI", "WD1", "KS"]


def test_the_drift_section_of_a_data_set_without_a_split_builds_and_shows_the_apis_refusal(screen):
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    data = DataAPI()
    data.sampleingest(data=pd.DataFrame({"tenure": [1.0, 4.0, 2.0, 8.0] * 10, "zone": ["n", "s", "e", "n"] * 10,
                                         "churn": ["yes", "no"] * 20}))
    api = DataQualityAPI(data, od_param_items)
    root = DataQualityPanel("jupyter", api).train_all_panel()
    choose(root, "Train Test Drift")
    drift = section(screen, root)
    assert list(find(drift, "Dropdown")[0].options) == ["All"]
    info, distance = areas(drift)
    refusal = api.data_quality(show="drift_test_info").msg
    assert refusal and notes(screen, info) == [refusal] and notes(screen, distance) == [refusal]


def test_a_detector_that_refuses_missing_values_says_so_in_the_page(screen):
    from quib.data.outlier_detection import QbOD

    api = _quality(leave_out_missing=False)
    with pytest.raises(Exception) as refused:
        _quality(leave_out_missing=False).fit_get_method(QbOD["ecod"](), model_name="x")
    panel, od, names = train(screen, api, ("ecod",))
    progress, notices = run_area(panel)
    failed, error = notes(screen, notices)
    assert failed == "Method [%r] Running Failed" % names["ecod"]
    assert error.startswith(names["ecod"] + ": ") and error.endswith(str(refused.value))
    assert api.custom_model_dict == {}
