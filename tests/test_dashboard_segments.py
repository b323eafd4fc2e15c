"""SegmentedPanel: the Segmentation page writes the segment setting, the four diagnostic pages send it
and are rebuilt together on the first page switch after it changed; driven by a recording stand-in
and by a real SegmentedDiagnoseAPI."""
import numpy as np
import pandas as pd
import pytest

from quib.dashboard.sliceview import SegmentedPanel
from quib.exceptions import QuibError
from quib.utils import TestResult
from tests.test_dashboard_explain import areas, find

FEATURES = ["tenure", "income", "zone", "age"]
TYPES = ["numerical", "numerical", "categorical", "numerical"]


class Pipeline:
    def __init__(self, test_rows):
        self.test_rows = test_rows

    def get_data(self, test=False):
        return np.zeros((self.test_rows, 4)), np.zeros(self.test_rows), None


class RecordingSegments:
    """Records segmented_diagnose calls; the segment table has `rows` rows (per feature when one is
    named); a feature in `no_binning` or bins below 1 are refused as the API refuses them."""

    def __init__(self, rows=12, test_rows=300):
        self.feature_names, self.feature_types = list(FEATURES), list(TYPES)
        self.metric_list = ["MSE", "MAE", "R2"]
        self.pipeline = Pipeline(test_rows)
        self.rows = rows
        self.calls = []

    def segmented_diagnose(self, **kw):
        self.calls.append(kw)
        if kw["show"] != "segment_table":
            return TestResult(msg=None if kw.get("segment_id") is not None else "segment_id is required.")
        if kw["segment_bins"] < 1:
            return TestResult(msg="segment_bins should be a positive integer, got %d." % kw["segment_bins"])
        feature = kw["segment_feature"]
        n = self.rows if feature is None else 3
        names = [feature or FEATURES[i % 4] for i in range(n)]
        return TestResult(data=pd.DataFrame({"Segment ID": range(n), "Feature": names,
                                             "Segment": ["[%d, %d)" % (i, i + 1) for i in range(n)],
                                             "Size": 10, "MSE": np.linspace(9, 1, n)}))

    def shows(self):
        return [c["show"] for c in self.calls]

    def _arguments(self):  # the choices SegmentedDiagnoseAPI declares
        members = {"psi_buckets": ["uniform", "quantile"], "distance_metric": ["PSI", "WD1", "KS"],
                   "segment_method": ["uniform", "quantile", "auto"], "slice_method": ["histogram", "tree"],
                   "metric": self.metric_list}
        return [{"name": name, "members": m, "shows": None} for name, m in members.items()]


@pytest.fixture
def built(screen):
    api = RecordingSegments()
    panel = SegmentedPanel("jupyter", api)
    root = panel.whole_sliceview()
    return panel, root, api


def shown_page(screen, root):
    (box,) = screen.outputs(root.children[1])
    assert "inner-padding" in box._dom_classes
    return box.children[0]


def test_first_build_confirms_segment_zero_and_every_page_asks_once(screen, built):
    panel, root, api = built
    assert api.shows() == ["segment_table", "accuracy_table", "accuracy_residual", "frailzone", "distribution_shift"]
    setting = {"segment_id": 0, "segment_feature": None, "segment_method": "uniform", "segment_bins": 5}
    assert api.calls[1] == dict(show="accuracy_table", **setting)
    assert api.calls[2] == dict(show="accuracy_residual", segment_id=0, show_feature="tenure", segment_feature=None,
                                segment_method="uniform", segment_bins=5, use_test=False, figsize=(4.4, 3.4))
    assert api.calls[3] == dict(show="frailzone", **setting, slice_method="histogram", slice_features=["tenure"],
                                slice_bins=10, threshold=1.2, min_samples=6, use_test=False, metric="MSE", figsize=(4.4, 3.4))
    assert api.calls[4] == dict(show="distribution_shift", **setting, show_feature=None, distance_metric="PSI",
                                psi_buckets="uniform", figsize=(4.4, 3.4))
    assert (panel.cache_feature, panel.cache_method, panel.cache_bins, panel.cache_segment) == (None, "uniform", 5, 0)
    page = shown_page(screen, root)
    segment_id, = [d for d in find(page, "Dropdown") if d.options and d.options[0] == 0]
    assert list(segment_id.options) == list(range(10)) and segment_id.value == 0
    notice = screen.outputs(areas(page)[-1])[0].value
    assert "Setting done. Diagnose segment is tenure: [0, 1)" in notice
    assert "card-with-tab" in root._dom_classes
    # the stylesheet link is on screen, over https
    assert any("IPython.core.display.HTML" in str(item) for item in screen.cell)


def test_pages_are_rebuilt_only_when_the_confirmed_setting_changed(screen, built):
    panel, root, api = built
    toggle = root.children[0]
    segmentation = shown_page(screen, root)
    method, feature, segment_id = find(segmentation, "Dropdown")
    (confirm,) = find(segmentation, "Button")
    toggle.value = "Accuracy"
    accuracy = shown_page(screen, root)
    toggle.value = "Segmentation"
    toggle.value = "Accuracy"
    assert shown_page(screen, root) is accuracy and len(api.calls) == 5
    segment_id.value = 3  # chosen, not confirmed: nothing rebuilt
    toggle.value = "Residual"
    assert len(api.calls) == 5
    feature.value = "income"
    feature.value = "All"  # and back before any switch: the choice went back to 0, the setting is as it was
    confirm.click()  # the id already in force
    toggle.value = "Accuracy"
    assert len(api.calls) == 7 and shown_page(screen, root) is accuracy  # two tables, no rebuild
    segment_id.value = 3
    confirm.click()
    del api.calls[:]
    toggle.value = "Segmentation"  # a switch to Segmentation rebuilds the diagnostic pages too
    assert api.shows() == ["accuracy_table", "accuracy_residual", "frailzone", "distribution_shift"]
    assert {c["segment_id"] for c in api.calls} == {3} and panel.cache_segment == 3
    toggle.value = "Accuracy"
    new_accuracy = shown_page(screen, root)
    assert new_accuracy is not accuracy and "Diagnose Segment ID : 3" in new_accuracy.children[0].value
    assert len(api.calls) == 4


def test_segmentation_controls(screen, built):
    panel, root, api = built
    page = shown_page(screen, root)
    method, feature, segment_id = find(page, "Dropdown")
    (bins,) = find(page, "IntText")
    method.value = "auto"
    assert bins.disabled
    method.value = "quantile"
    assert not bins.disabled
    feature.value = "zone"
    assert bins.disabled and api.calls[-1]["segment_feature"] == "zone"
    assert list(segment_id.options) == [0, 1, 2]  # a short table offers exactly its ids
    feature.value = "income"
    assert not bins.disabled
    assert (panel.segment_method, panel.segment_feature, panel.segment_bins) == ("quantile", "income", 5)
    feature.value = "All"
    assert api.calls[-1]["segment_feature"] is None


def test_refused_segmentation_shows_the_message_and_keeps_the_setting(screen, built):
    panel, root, api = built
    page = shown_page(screen, root)
    (bins,) = find(page, "IntText")
    table_area = areas(page)[0]
    table = panel.segment_table
    bins.value = 0
    (message,) = screen.outputs(table_area)
    assert "segment_bins should be a positive integer, got 0." in message.value
    assert panel.segment_bins == 5 and panel.segment_table is table


@pytest.mark.parametrize("test_rows, expected", [(25, 0), (26, 1), (74, 1), (75, 2), (125, 2), (974, 19), (975, 20),
                                                 (5000, 20)])
def test_min_sample_default_follows_the_test_rows(screen, test_rows, expected):
    panel = SegmentedPanel(None, RecordingSegments(test_rows=test_rows))
    (support,) = find(panel.frailzone_panel(), "BoundedIntText")
    assert support.value == expected


def test_diagnostic_page_controls_send_what_they_show(screen, built):
    panel, root, api = built
    residual = panel.cache["Residual"]
    use_test, show_feature = find(residual, "Dropdown")
    del api.calls[:]
    use_test.value = "test"
    assert api.calls[-1]["use_test"] is True
    weak = panel.cache["Frailzone"]
    feature_0, approach, feature_1, use_test, metric = find(weak, "Dropdown")
    feature_1.value = "tenure"
    approach.value = "tree"  # shown as "Tree slicing"
    assert api.calls[-1]["slice_features"] == ["tenure", "tenure"] and api.calls[-1]["slice_method"] == "tree"
    distance = panel.cache["Distribution"]
    show_feature, distance_metric, psi = find(distance, "Dropdown")
    show_feature.value = "zone"
    distance_metric.value = "KS"
    assert api.calls[-1]["show_feature"] == "zone" and api.calls[-1]["psi_buckets"] == "uniform"
    assert api.calls[-1]["distance_metric"] == "KS" and not psi.disabled


def test_before_any_segmentation_the_pages_show_the_refusal(screen):
    panel = SegmentedPanel(None, RecordingSegments())
    page = panel.accuracy_panel()
    assert "Diagnose Segment ID : None" in page.children[0].value
    assert "segment_id is required." in screen.outputs(areas(page)[0])[0].value


@pytest.mark.parametrize("platform, sizes", [("colab", ("36%", "18%")), ("jupyter", ("45%", "1%")), (None, ("45%", "1%")),
                                             ("other", ("45%", "1%"))])
def test_widths_by_platform(platform, sizes):
    panel = SegmentedPanel(platform, RecordingSegments())
    assert (panel.widget_size, panel.space_size) == sizes and panel.cache is None
    with pytest.raises(QuibError, match="SegmentedPanel needs a SegmentedDiagnoseAPI as `segmented_api`; got None."):
        SegmentedPanel(platform, None)


def test_real_api_shows_each_segment_view(screen, panel_pipelines):
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    api = SegmentedDiagnoseAPI(panel_pipelines["tree"])  # a classifier on rows with missing ages
    panel = SegmentedPanel("jupyter", api)
    root = panel.whole_sliceview()
    assert list(panel.segment_table.columns) == ["Segment ID", "Feature", "Segment", "Size", "ACC"]
    shown = {label: [screen.texts(a) for a in areas(panel.cache[label])] for label in panel.cache}
    assert any(t for t in shown["Segmentation"][0])  # the table the API displayed
    assert "Train" in shown["Accuracy"][0][0]  # the segment's accuracy table
    for label in ("Residual", "Distribution"):  # the charts the API leaves to the notebook
        assert [t[:7] for t in shown[label][0]] == ["<Figure"], shown[label]
    assert [t[:7] for t in shown["Frailzone"][0]][:1] == ["<Figure"]
    page = panel.cache["Segmentation"]
    method, feature, segment_id = find(page, "Dropdown")
    feature.value = "zone"
    segment_id.value = segment_id.options[-1]
    find(page, "Button")[0].click()
    root.children[0].value = "Accuracy"
    assert "Diagnose Segment ID : %d" % segment_id.options[-1] in panel.cache["Accuracy"].children[0].value
    import matplotlib.pyplot as plt

    assert plt.get_fignums() == []


def test_real_api_distance_chart_after_a_new_segment_and_weak_region_refusals_once(screen, panel_pipelines, recwarn):
    import warnings

    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    api = SegmentedDiagnoseAPI(panel_pipelines["linear"])
    panel = SegmentedPanel("jupyter", api)
    root = panel.whole_sliceview()
    method, feature, segment_id = find(panel.cache["Segmentation"], "Dropdown")
    (bins,) = find(panel.cache["Segmentation"], "IntText")
    feature.value = "income"
    bins.value = 4
    segment_id.value = 2
    find(panel.cache["Segmentation"], "Button")[0].click()
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)  # no chained-assignment warning above the chart
        root.children[0].value = "Distribution"
    page = panel.cache["Distribution"]
    (view,) = areas(page)
    assert [t[:7] for t in screen.texts(view)] == ["<Figure"]  # the chart of segment 2
    show_feature, distance, buckets = find(page, "Dropdown")
    assert list(buckets.options) == ["uniform", "quantile"] and list(distance.options) == ["PSI", "WD1", "KS"]
    before = screen.outputs(view)[0]
    buckets.value = "quantile"
    assert screen.outputs(view)[0] is not before

    # a refused weak-region request: its message once in the page, no warning besides
    root.children[0].value = "Frailzone"
    frail = panel.cache["Frailzone"]
    (slice_bins,) = [w for w in find(frail, "IntText") if w.value == 10]
    recwarn.clear()
    slice_bins.value = 0
    messages = [w.value for a in areas(frail) for w in screen.outputs(a) if not isinstance(w, str) and "border" in w.value]
    assert len(messages) == 1 and "bins" in messages[0], messages
    assert not [w for w in recwarn if "QuibNotice" in type(w.message).__name__]


def test_weak_regions_draw_without_a_layout_warning_after_a_shap_view(screen, panel_pipelines):
    """The SHAP views set figure.autolayout for the session; a weak-region chart drawn after one, from
    the panel (one feature, then two) or from the API, is laid out by its own grid and warns nothing."""
    import warnings

    import matplotlib

    from quib.workflow.reasondesk import ExplainAPI
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    with matplotlib.rc_context():
        ExplainAPI(panel_pipelines["gbm"]).model_explain(show="shap_waterfall", sample_id=0)
        assert matplotlib.rcParams["figure.autolayout"]  # as a user's session stands after it
        api = SegmentedDiagnoseAPI(panel_pipelines["gbm"])
        drawn = []
        ask = api.segmented_diagnose

        def kept(**kw):
            res = ask(**kw)
            if kw["show"] == "frailzone" and res.figure is not None:
                drawn.append(res.figure)
            return res

        api.segmented_diagnose = kept
        panel = SegmentedPanel("jupyter", api)
        root = panel.whole_sliceview()
        segmentation = panel.cache["Segmentation"]
        find(segmentation, "Dropdown")[-1].value = 1
        find(segmentation, "Button")[0].click()
        root.children[0].value = "Frailzone"
        frail = panel.cache["Frailzone"]
        (feature_1,) = [d for d in find(frail, "Dropdown") if d.options[0] == "None"]
        feature_1.value = "zone"  # the text category
        figures = drawn + [ask(show="frailzone", segment_id=1, segment_method="uniform", segment_bins=5, slice_features=features,
                               min_samples=2).figure for features in (["tenure"], ["tenure", "zone"])]
        assert len(drawn) == 2 and [len(f.axes) for f in figures] == [2, 3, 2, 3]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for figure in figures:
                figure.canvas.draw()
