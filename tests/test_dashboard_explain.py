"""ExplainPanel: the frame, the global page and the local page, driven by a recording stand-in and by
a real ExplainAPI on a small fitted model; what each output area shows is read off the screen."""
import pandas as pd
import pytest

from quib.dashboard.reasonview import ExplainPanel
from quib.exceptions import QuibError
from quib.utils import TestResult


class Figure:
    """A stand-in figure whose plain text names the request that made it."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "figure:" + self.name


class RecordingExplain:
    """Records every model_explain call; pfi ranks the features least important first."""

    def __init__(self, features=("tenure", "income", "zone", "age"), fail=()):
        self.features = list(features)
        self.feature_names = ["income", "age", "tenure", "zone"]  # the data set's order
        self.calls = []
        self.fail = fail

    def model_explain(self, **kw):
        self.calls.append(kw)
        show = kw["show"]
        if show in self.fail or kw.get("sample_id", 0) >= 300:
            return TestResult(msg="refused " + show)
        if show == "pfi":
            return TestResult(data=pd.DataFrame({"Feature Name": self.features, "Importance": range(len(self.features))}),
                              figure=Figure("pfi"))
        detail = kw.get("uni_feature") or kw.get("bi_features") or kw.get("sample_id")
        return TestResult(figure=Figure("%s %s" % (show, detail)))


def build(screen, api, platform="jupyter"):
    panel = ExplainPanel(api, platform)
    root = panel.explain_all_panel()
    return panel, root


def page_of(screen, root):
    """The page tree shown in the root's page area."""
    (page,) = screen.outputs(root.children[2])
    return page


def find(widget, kind, **traits):
    """Every widget of a kind under `widget` whose traits have the values given, depth first."""
    out = []
    if type(widget).__name__ == kind and all(getattr(widget, k) == v for k, v in traits.items()):
        out.append(widget)
    for child in getattr(widget, "children", ()):
        out += find(child, kind, **traits)
    return out


def areas(widget):
    return find(widget, "Output")


def test_frame_builds_both_pages_behind_the_bar_and_switches_without_requests(screen):
    api = RecordingExplain()
    panel, root = build(screen, api)
    # first requests: importance, univariate pdp and ale of the most important feature, then the pair
    assert [c["show"] for c in api.calls] == ["pfi", "pdp", "ale", "pdp", "ale", "lime", "shap_waterfall"]
    # every chart of the Global page drawn at the width a half-screen window's page shows unscaled
    assert api.calls[0] == {"show": "pfi", "figsize": (4.4, 3.8)}
    assert api.calls[1] == {"show": "pdp", "uni_feature": "age", "original_scale": False, "sliced_line": False,
                            "figsize": (4.4, 3.4)}
    assert api.calls[3] == {"show": "pdp", "bi_features": ["age", "zone"], "original_scale": False, "sliced_line": False,
                            "figsize": (4.4, 3.4)}
    assert api.calls[5] == {"show": "lime", "sample_id": 0, "centered": True, "original_scale": False,
                            "figsize": (4.4, 4.6)}
    assert api.calls[6] == {"show": "shap_waterfall", "sample_id": 0}
    # the progress row stays, emptied; the bar stopped at 2 of 3
    style, progress = screen.cell  # the panels' style sheet, then the progress row
    assert "<IPython.core.display.HTML" in style
    bar_area, _, caption_area = progress.children[1].children
    assert screen.outputs(bar_area) == [] and screen.outputs(caption_area) == []
    toggle = root.children[0]
    assert list(toggle.options) == ["Global-Explainability", "Local-Explainability"] and toggle.description == ""
    global_page = page_of(screen, root)
    assert "fix-img" in global_page._dom_classes
    toggle.value = "Local-Explainability"
    local_page = page_of(screen, root)
    assert set(local_page._dom_classes) == {"checkbox-center", "fix-img"}
    toggle.value = "Global-Explainability"
    assert page_of(screen, root) is global_page and len(api.calls) == 7


@pytest.mark.parametrize("platform, sizes", [("colab", ("38%", "18%", "<h4>Variable Importance:</h4>")),
                                             ("jupyter", ("45%", "1%", "<h4>Variable Importance:        </h4>")),
                                             (None, ("45%", "1%", "<h4>Variable Importance:        </h4>"))])
def test_widths_by_platform(platform, sizes):
    api = RecordingExplain()
    panel = ExplainPanel(api, platform)
    assert (panel.widget_size, panel.space_size, panel.vi_label) == sizes
    assert panel.reasondesk is api and panel.space_style == "space-between"


@pytest.mark.parametrize("api, got", [(None, "None"), ("pfi", "a str")])
def test_a_wrong_api_object_is_refused_naming_the_argument(api, got):
    with pytest.raises(QuibError, match="ExplainPanel needs an ExplainAPI as `reasondesk`; got %s." % got):
        ExplainPanel(api)


def test_global_page_controls_rerun_only_their_section(screen):
    api = RecordingExplain()
    panel = ExplainPanel(api)
    page = panel.global_panel()
    importance, uni, bi = areas(page)[0], areas(page)[1:3], areas(page)[3:5]
    assert screen.texts(importance) == ["figure:pfi"]
    dropdowns = find(page, "Dropdown")
    assert [d.value for d in dropdowns] == ["age", "age", "zone"]
    assert all(list(d.options) == ["age", "zone", "income", "tenure"] for d in dropdowns)
    del api.calls[:]
    uni_scale, bi_scale, sliced = find(page, "Checkbox")
    sliced.value = True
    # the sliced lines' row under the heat map: a taller figure
    assert api.calls == [
        {"show": "pdp", "bi_features": ["age", "zone"], "original_scale": False, "sliced_line": True, "figsize": (4.4, 6.4)},
        {"show": "ale", "bi_features": ["age", "zone"], "original_scale": False, "sliced_line": True, "figsize": (4.4, 6.4)}]
    del api.calls[:]
    uni_scale.value = True
    dropdowns[0].value = "income"
    assert [(c["show"], c["uni_feature"], c["original_scale"], c["sliced_line"]) for c in api.calls] == [
        ("pdp", "age", True, False), ("ale", "age", True, False), ("pdp", "income", True, False),
        ("ale", "income", True, False)]
    assert screen.texts(uni[0]) == ["figure:pdp income"] and screen.texts(uni[1]) == ["figure:ale income"]
    assert screen.texts(bi[0]) == ["figure:pdp ['age', 'zone']"]


def test_one_feature_pairs_with_itself_and_a_failed_view_shows_its_message(screen):
    api = RecordingExplain(features=["income"], fail=("ale",))
    page = ExplainPanel(api).global_panel()
    assert api.calls[3]["bi_features"] == ["income", "income"]
    texts = [screen.texts(a) for a in areas(page)]
    assert texts[2] == ["HTML"] and texts[4] == ["HTML"]  # the ale areas hold the message, no figure
    assert "refused ale" in screen.outputs(areas(page)[2])[0].value


def test_refused_importance_shows_its_message_and_the_effects_offer_the_data_sets_order(screen):
    api = RecordingExplain(fail=("pfi",))
    panel, root = build(screen, api)
    assert [c["show"] for c in api.calls] == ["pfi", "pdp", "ale", "pdp", "ale", "lime", "shap_waterfall"]
    page = page_of(screen, root)
    importance = areas(page)[0]
    assert screen.texts(importance) == ["HTML"] and "refused pfi" in screen.outputs(importance)[0].value
    dropdowns = find(page, "Dropdown")
    assert all(list(d.options) == api.feature_names for d in dropdowns)
    assert [d.value for d in dropdowns] == ["income", "income", "age"]
    assert screen.texts(areas(page)[1]) == ["figure:pdp income"]
    root.children[0].value = "Local-Explainability"
    assert [screen.texts(a) for a in areas(page_of(screen, root))] == [["figure:lime 0"], ["figure:shap_waterfall 0"]]


def test_local_page_index_and_checkboxes(screen):
    api = RecordingExplain()
    page = ExplainPanel(api).local_panel()
    lime_area, shap_area = areas(page)
    (index,) = find(page, "BoundedIntText")
    centered, fake, scale = find(page, "Checkbox")
    assert fake.disabled and fake.value and (index.min, index.max) == (0, 10000)
    del api.calls[:]
    centered.value = False
    scale.value = True
    assert [c["show"] for c in api.calls] == ["lime", "lime"] and api.calls[-1]["original_scale"]
    del api.calls[:]
    index.value = 3
    assert [(c["show"], c["sample_id"]) for c in api.calls] == [("lime", 3), ("shap_waterfall", 3)]
    # past the last row (typed, or 20000 held at the box's maximum): the API's message once, beside
    # the charts of row 3, and the box back at 3 without asking again
    for typed, asked in [(300, 300), (20000, 10000), (300, 300)]:
        del api.calls[:]
        index.value = typed
        assert [(c["show"], c["sample_id"]) for c in api.calls] == [("lime", asked)]
        assert index.value == 3
        assert screen.texts(lime_area) == ["HTML", "figure:lime 3"] and "refused lime" in screen.outputs(lime_area)[0].value
        assert screen.texts(shap_area) == ["figure:shap_waterfall 3"]
    del api.calls[:]
    index.value = -1
    assert index.value == 0 and [(c["show"], c["sample_id"]) for c in api.calls] == [("lime", 0), ("shap_waterfall", 0)]
    assert screen.texts(lime_area) == ["figure:lime 0"] and screen.texts(shap_area) == ["figure:shap_waterfall 0"]
    # a sample only the second view refuses: the box goes back, and the first view draws that sample again
    api.fail = ("shap_waterfall",)
    del api.calls[:]
    index.value = 7
    assert [(c["show"], c["sample_id"]) for c in api.calls] == [("lime", 7), ("shap_waterfall", 7), ("lime", 0)]
    assert index.value == 0 and screen.texts(lime_area) == ["figure:lime 0"]
    assert screen.texts(shap_area) == ["HTML", "figure:shap_waterfall 0"]


def test_real_api_every_first_view_is_a_figure(screen, panel_pipelines):
    from quib.workflow.reasondesk import ExplainAPI

    api = ExplainAPI(panel_pipelines["linear"])
    panel, root = build(screen, api)
    global_page = page_of(screen, root)
    for area in areas(global_page):
        assert screen.texts(area) and all(t.startswith("<Figure") for t in screen.texts(area)), screen.texts(area)
    root.children[0].value = "Local-Explainability"
    local_page = page_of(screen, root)
    (index,) = find(local_page, "BoundedIntText")
    lime_area, shap_area = areas(local_page)
    shap_before = screen.outputs(shap_area)[0]
    # more than the training rows, typed in the page (a front-end update): a message beside the
    # figures before, nothing raised
    index.set_state({"value": 5000})
    shown, kept = screen.outputs(lime_area)
    assert type(shown).__name__ == "HTML" and "5000" in shown.value and kept.startswith("<Figure")
    assert screen.outputs(shap_area) == [shap_before]  # not drawn again
    assert index.value == 0  # the sample the charts show
    index.value = 2
    for area in areas(local_page):
        assert all(t.startswith("<Figure") for t in screen.texts(area))
    import matplotlib.pyplot as plt

    assert plt.get_fignums() == []  # the panel leaves no figure open in pyplot


# ---------------------------------------------------------------- the Global page's charts as a page shows them

class KeptResults:
    """A real ExplainAPI whose results are kept, each with the request that made it."""

    def __init__(self, api):
        self.api, self.results = api, []

    def model_explain(self, **kw):
        result = self.api.model_explain(**kw)
        self.results.append((kw, result))
        return result


# The width in pixels of the chart column a notebook's page gives at an output area of 480 px (a
# half-screen window), measured in Notebook 7 and JupyterLab: a chart drawn no wider is shown at its
# own size there.
HALF_SCREEN_COLUMN = 467


def inline_png_size(fig):
    """(width, height) in pixels of the image the notebook's inline backend shows for ``fig``: its
    own PNG, cut to what is drawn (bbox_inches "tight")."""
    import struct

    from IPython.core.pylabtools import print_figure

    png = print_figure(fig, "png", bbox_inches="tight")
    return struct.unpack(">II", png[16:24])


def axis_names(fig):
    """The texts that name things along a figure's axes: tick labels and axis labels of every axes."""
    return [t for ax in fig.axes for t in ax.get_xticklabels() + ax.get_yticklabels() + [ax.xaxis.label, ax.yaxis.label]
            if t.get_text()]


@pytest.fixture(scope="module")
def survey_api():
    """The explanation API of a classifier on a real survey whose features are named in 28 to 39
    characters (the browser tests' table), its text categories coded by the data set."""
    from examples.notebook_browser import LONG_NAMES_CELL
    from quib.workflow.reasondesk import ExplainAPI

    scope = {}
    exec(LONG_NAMES_CELL, scope)
    return ExplainAPI(scope["college_model"])


def test_every_global_chart_is_drawn_as_wide_as_a_half_screen_page_shows_it_with_its_names_full_size(screen,
                                                                                                    survey_api):
    """The importance bars, the partial dependence and ALE of a feature and of a pair, with and
    without the pair's sliced lines: each chart is drawn no wider than a half-screen window's page
    shows it unscaled, and its names at matplotlib's size (10 pt: 14 px at the notebook's 100 dpi),
    as tall as the page's text; the importance bars name each feature whole (long names on a few
    lines), in the order and with the values of the importance table; the sliced lines take their
    room from a taller figure."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    api = KeptResults(survey_api)
    page = ExplainPanel(api).global_panel()
    find(page, "Dropdown")[2].value = "distance_to_nearest_four_year_college"  # a pair of two numbers
    find(page, "Checkbox")[2].value = True  # sliced
    kinds = [(kw["show"], "bi_features" in kw, kw["sliced_line"] if "sliced_line" in kw else None) for kw, _ in api.results]
    assert kinds == [("pfi", False, None), ("pdp", False, False), ("ale", False, False), ("pdp", True, False),
                     ("ale", True, False), ("pdp", True, False), ("ale", True, False), ("pdp", True, True),
                     ("ale", True, True)]
    for kw, result in api.results:
        assert result.figure is not None, (kw, result.msg)
        width, height = inline_png_size(result.figure)
        assert width <= HALF_SCREEN_COLUMN, (kw, width, height)
        assert min(t.get_fontsize() for t in axis_names(result.figure)) >= 10, kw
        # each plot (a heat map, its sliced lines) keeps some 1.4 in of height for its cells and lines
        canvas = FigureCanvasAgg(result.figure)  # the panel closed the figure once shown
        canvas.draw()
        heights = [ax.get_window_extent(canvas.get_renderer()).height for ax in result.figure.axes
                   if ax.get_label() != "<colorbar>"]
        assert min(heights) >= 140, (kw, heights)
    (kw, result), *_ = api.results
    table = result.data  # least important first, as the bars stand from the bottom
    ax = result.figure.axes[0]
    bars = sorted(ax.patches, key=lambda p: p.get_y())
    names = [t.get_text() for t in ax.get_yticklabels()]
    assert any("\n" in n for n in names) and all(max(map(len, n.split("\n"))) <= 24 for n in names), names
    shown = table[table["Importance"] > 0].tail(10)
    assert [n.replace("_\n", "_").replace("\n", " ") for n in names] == shown["Feature Name"].tolist()
    assert [b.get_width() for b in bars] == pytest.approx(shown["Importance"].tolist())
