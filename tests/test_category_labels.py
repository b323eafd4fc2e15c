"""Category labels along a chart's axis read apart: no two labels of one axis overlap and none
leaves its figure, measured on the drawn labels (Agg canvas), on a survey table whose columns
and groups are named as such tables name them; labels that already read apart are drawn as
before."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from quib.plots import fixed_margins, tight_layout
from tests.journeys.conftest import table
from tests.test_eda import whole_name

# AER CollegeDistance, five columns named as a data dictionary names them (28 to 37 characters)
RENAMED = {"fcollege": "father_is_a_college_graduate", "mcollege": "mother_is_a_college_graduate",
           "score": "composite_base_year_test_score", "distance": "distance_to_4yr_college_10_miles",
           "tuition": "avg_state_4yr_college_tuition_1000usd"}
GROUPS = {"afam": "African-American student", "hispanic": "Hispanic or Latino student",
          "other": "Other ethnicity (reference)"}
FATHER, SCORE = RENAMED["fcollege"], RENAMED["score"]


def college():
    frame = table("AER", "CollegeDistance").sample(n=1504, random_state=0).reset_index(drop=True)
    frame = frame.rename(columns=RENAMED)
    frame["ethnicity"] = frame["ethnicity"].map(GROUPS)
    return frame


@pytest.fixture(scope="module")
def api():
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(college())
    assert api.prepare_data(target="wage", test_ratio=0.3, silent=True).msg is None
    return api


def drawn_labels(fig):
    """(axis, its drawn tick labels, their boxes in pixels) of every axis of the figure, drawn on
    its Agg canvas: a label is drawn when its tick lies in the axis's view and it has a text."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(fig)  # a panel's figure is closed once shown: drawn here again
    canvas.draw()
    renderer = canvas.get_renderer()
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            locs = axis.get_majorticklocs()
            low, high = sorted(axis.get_view_interval())
            labels = [tick.label1 for loc, tick in zip(locs, axis.get_major_ticks(len(locs)))
                      if low - 1e-9 <= loc <= high + 1e-9 and tick.label1.get_visible() and tick.label1.get_text()]
            yield axis, labels, [label.get_window_extent(renderer) for label in labels]


def assert_read_apart(fig):
    edge = fig.bbox
    for axis, labels, boxes in drawn_labels(fig):
        for i, a in enumerate(boxes):
            assert edge.x0 <= a.x0 and a.x1 <= edge.x1 and edge.y0 <= a.y0 and a.y1 <= edge.y1, \
                "%r leaves the figure" % labels[i].get_text()
            for j in range(i + 1, len(boxes)):
                assert not a.overlaps(boxes[j]), "%r and %r overlap" % (labels[i].get_text(), labels[j].get_text())


def shown_names(fig, axis="x"):
    """The names an axis shows, with a wrapped label's lines joined by one space."""
    ax = fig.axes[0]
    labels = (ax.get_xticklabels() if axis == "x" else ax.get_yticklabels())
    return sorted(" ".join(label.get_text().split()) for label in labels)


# ---------------------------------------------------------------- the charts, as a user draws them

@pytest.mark.parametrize("request_, axis", [
    (dict(show="univariate", uni_feature="ethnicity"), "x"),
    (dict(show="bivariate", bi_features=["ethnicity", FATHER]), "x"),
    (dict(show="bivariate", bi_features=["ethnicity", SCORE]), "x"),
    (dict(show="bivariate", bi_features=[SCORE, "ethnicity"]), "y"),
], ids=["bars", "stacked bars", "box", "level box"])
def test_the_eda_charts_of_long_group_names_read_apart_at_the_apis_size(api, request_, axis):
    result = api.eda(**request_)
    assert result.msg is None
    assert_read_apart(result.figure)
    assert shown_names(result.figure, axis) == sorted(GROUPS.values())  # every name, whole, wrapped at spaces only


def drawn_by(api, operation, monkeypatch):
    """The figures the API's operation draws from now on (a panel shows each and closes it)."""
    figures = []
    asked = getattr(api, operation)

    def ask(**request):
        result = asked(**request)
        if result.figure is not None:
            figures.append(result.figure)
        return result

    monkeypatch.setattr(api, operation, ask)
    return figures


def test_the_two_sample_chart_of_long_group_names_reads_apart_at_the_apis_size_and_in_its_panel(api, screen,
                                                                                               monkeypatch):
    from quib.dashboard.contrastview import TwoSampleTestPanel
    from tests.test_dashboard_explain import find

    result = api.two_sample_test(show_feature="ethnicity")
    assert result.msg is None
    assert_read_apart(result.figure)
    assert shown_names(result.figure) == sorted(GROUPS.values())
    figures = drawn_by(api, "two_sample_test", monkeypatch)
    feature, _ = find(TwoSampleTestPanel(api).contrastview(), "Dropdown")
    feature.value = "ethnicity"
    fig = figures[-1]
    # the panel's own width, narrower than the API's, taller where the turned names leave the bars
    # less than half of it
    width, height = fig.get_size_inches()
    assert width == 5 and height >= 4 and fig.axes[0].get_window_extent().height >= 0.5 * fig.bbox.height - 1
    assert_read_apart(fig)
    assert shown_names(fig) == sorted(GROUPS.values())


def test_the_eda_panel_draws_long_group_names_apart(api, screen, monkeypatch):
    from quib.dashboard.scoutview import EdaPanel
    from tests.test_dashboard_explain import find

    figures = drawn_by(api, "eda", monkeypatch)
    uni, bi, _ = EdaPanel(api).scoutview().children[0].children
    (feature,) = find(uni, "Dropdown")
    feature.value = "ethnicity"
    first, second = find(bi, "Dropdown")
    first.value, second.value = "ethnicity", FATHER
    stacked = figures[-1].axes[0]
    assert (stacked.get_xlabel(), stacked.get_legend().get_title().get_text()) == ("ethnicity", FATHER)
    assert [f.axes[0].get_xlabel() for f in figures[-2:]] == ["ethnicity", "ethnicity"]  # the bars, the stacked bars
    for fig in figures:
        assert_read_apart(fig)


@pytest.mark.parametrize("request_", [
    dict(show="univariate", uni_feature="gender"),
    dict(show="bivariate", bi_features=["income", "gender"]),
])
def test_short_category_names_stay_level_as_drawn(api, request_):
    fig = api.eda(**request_).figure
    labels = fig.axes[0].get_xticklabels()
    assert [label.get_text() for label in labels] == sorted(set(college()[request_.get("uni_feature") or "income"]))
    assert [label.get_rotation() for label in labels] == [0, 0]
    assert type(fig.axes[0].xaxis.get_major_formatter()).__name__ == "StrCategoryFormatter"  # the axis as drawn
    assert_read_apart(fig)


# ---------------------------------------------------------------- the other charts that name categories

@pytest.fixture(scope="module")
def pipelines():
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

    from quib.data.base import DataSet
    from quib.models import QBREGRESSOR
    from quib.workflow.pipeline import ModelPipeline

    frame = college()
    wage = DataSet(frame.drop(columns=["income"]), "wage", test_ratio=0.3, random_state=0)
    income = DataSet(frame, "income", test_ratio=0.3, random_state=0)
    return {"wage": ModelPipeline(wage, HistGradientBoostingRegressor(max_iter=20, random_state=0), name="hgb").fit(),
            **{key: ModelPipeline(wage, QBREGRESSOR[key](feature_names=wage.feature_names,
                                                         feature_types=wage.feature_types), name=key).fit()
               for key in ("glm", "figs")},
            "income": ModelPipeline(income, HistGradientBoostingClassifier(max_iter=20, random_state=0),
                                    name="hgb").fit()}


def diagnose(show, **request):
    from quib.workflow.probedesk import DiagnoseAPI

    return lambda p: DiagnoseAPI(p["wage"]).model_diagnose(show=show, **request)


def explain(show, **request):
    from quib.workflow.reasondesk import ExplainAPI

    return lambda p: ExplainAPI(p["wage"]).model_explain(show=show, **request)


def compare(show, **request):
    from quib.workflow.versusdesk import CompareAPI

    return lambda p: CompareAPI([p["wage"], p["glm"]]).model_compare(show=show, **request)


def interpret(key, show, **request):
    from quib.workflow.insightdesk import InterpretAPI

    return lambda p: InterpretAPI(p[key]).model_interpret(show=show, **request)


def fairness(show, **request):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    groups = dict(group_category=["ethnicity"], reference_group=[GROUPS["other"]], protected_group=[GROUPS["afam"]])
    return lambda p: FairnessAPI(p["income"], original_scale=True).model_fairness(show=show, **groups, **request)


@pytest.mark.parametrize("call", [
    diagnose("accuracy_residual", show_feature="ethnicity"),
    diagnose("resilience_distance"),
    diagnose("resilience_shift_histogram", show_feature="ethnicity"),
    explain("pdp", uni_feature="ethnicity"),
    explain("ale", uni_feature="ethnicity"),
    compare("accuracy_plot"),
    compare("resilience_distance"),
    interpret("figs", "figs_heatmap"),
    fairness("metrics"),
    fairness("segmented", segment_feature=SCORE),
    fairness("data_comparing"),
], ids=["residual boxes", "resilience distances", "resilience shift", "pdp", "ale", "compare accuracy",
        "compare resilience distances", "figs heat map", "fairness metrics", "fairness segments",
        "fairness data comparison"])
def test_every_chart_naming_groups_or_features_along_an_axis_reads_apart(pipelines, call):
    plt.close("all")
    result = call(pipelines)
    assert getattr(result, "msg", None) is None
    figures = [plt.figure(n) for n in plt.get_fignums()]
    assert figures
    for fig in figures:
        assert_read_apart(fig)


# ---------------------------------------------------------------- the placement itself

LONG_WORDS = ["composite_base_year_test_score", "avg_state_4yr_college_tuition_1000usd", "father_is_a_college_graduate",
              "mother_is_a_college_graduate", "distance_to_4yr_college_10_miles", "county_unemployment_rate_1980"]


def bars(names, figsize):
    fig, ax = plt.subplots(figsize=figsize)
    ax.bar(names, np.arange(len(names)) + 1.0)
    ax.set_xlabel("group")
    return fig


@pytest.mark.parametrize("names, figsize, angle", [
    (list(GROUPS.values()), (6, 6), 0),  # wrapped at spaces, level
    (LONG_WORDS, (6, 6), 90),  # no space to wrap at: turned, and too long to read apart at 45 degrees
    (["group %02d of the survey" % i for i in range(30)], (6, 4), 90),  # too many for level labels
    ([GROUPS["other"] * 3], (3, 3), 45),  # one name wider than its figure
    (["account_type_%s" % c for c in ("basic", "premium", "student", "business", "joint")], (8, 4), 45),
])
@pytest.mark.parametrize("lay_out", ["tight", "fixed"])
def test_crowded_names_are_wrapped_or_turned_until_they_read_apart(names, figsize, angle, lay_out):
    fig = bars(names, figsize)
    tight_layout(fig) if lay_out == "tight" else fixed_margins(fig)
    assert_read_apart(fig)
    labels = fig.axes[0].get_xticklabels()
    assert sorted(" ".join(t.get_text().split()) for t in labels) == sorted(names)
    assert {t.get_rotation() for t in labels} == {angle}  # the first step that reads apart
    assert fig.get_layout_engine() is None or type(fig.get_layout_engine()).__name__ == "PlaceHolderLayoutEngine"
    # a label turned by 45 degrees ends at its tick, rather than hanging across it
    ax = fig.axes[0]
    for label, loc in zip(labels, ax.get_xticks()):
        if label.get_rotation() == 45:
            box = label.get_window_extent(fig.canvas.get_renderer())
            assert box.x1 - ax.transData.transform((loc, 0))[0] < 0.4 * box.width


def test_labels_closer_than_a_few_points_are_crowded_and_farther_ones_are_left_alone():
    """Two names a pixel apart read as one; twenty pixels apart they read apart (the axes placed by
    hand, so that the room between the names is what the test sets)."""
    from quib.plots import readable_categories

    def apart_by(pixels):
        fig = plt.figure(figsize=(6, 3), dpi=100, layout="none")
        ax = fig.add_axes([0.1, 0.3, 0.8, 0.6])
        ax.set_xticks([0, 1], labels=["left name", "right name"])
        fig.canvas.draw()
        widths = [t.get_window_extent().width for t in ax.get_xticklabels()]
        span = 480 / (sum(widths) / 2 + pixels)  # data units across the axes' 480 pixels
        ax.set_xlim(0.5 - span / 2, 0.5 + span / 2)
        return fig, readable_categories(fig, lambda: None)

    assert apart_by(1)[1] is True
    fig, changed = apart_by(20)
    assert changed is False and [t.get_text() for t in fig.axes[0].get_xticklabels()] == ["left name", "right name"]


def test_a_figure_laid_out_at_every_draw_is_measured_as_its_engine_lays_it_out():
    """Names that crowd at matplotlib's default margins but not in the wider axes that constrained
    layout gives are left as they are."""
    from quib.plots import readable_categories

    names = ["Category number %d" % i for i in range(5)]
    fig, ax = plt.subplots(figsize=(8.5, 4), layout="constrained")
    ax.bar(names, np.arange(5) + 1.0)
    assert readable_categories(fig) is False
    assert [(t.get_text(), t.get_rotation()) for t in ax.get_xticklabels()] == [(n, 0) for n in names]
    assert_read_apart(fig)
    fig, ax = plt.subplots(figsize=(5, 4), layout="constrained")  # too narrow for them level
    ax.bar(names, np.arange(5) + 1.0)
    assert readable_categories(fig) is True
    assert_read_apart(fig)


@pytest.mark.parametrize("lay_out", [tight_layout, fixed_margins], ids=["tight", "fixed"])
def test_names_that_read_apart_are_drawn_as_before(lay_out, monkeypatch):
    from quib import plotlayout

    names = ["no", "yes", "don't know"]
    ours = bars(names, (6, 6))
    lay_out(ours)
    monkeypatch.setattr(plotlayout, "readable_categories", lambda fig, lay_out: False)
    before = bars(names, (6, 6))
    lay_out(before)  # the same figure without any label placement
    p, q = ours.subplotpars, before.subplotpars
    assert (p.left, p.right, p.bottom, p.top) == (q.left, q.right, q.bottom, q.top)
    assert [t.get_text() for t in ours.axes[0].get_xticklabels()] == names
    assert [t.get_rotation() for t in ours.axes[0].get_xticklabels()] == [0, 0, 0]
    assert type(ours.axes[0].xaxis.get_major_formatter()).__name__ == "StrCategoryFormatter"


def test_a_level_name_too_long_for_the_figure_is_wrapped_and_stacked_names_that_cannot_fit_are_left_as_drawn():
    fig, ax = plt.subplots(figsize=(4, 3))
    names = ["short", "Driver's airbag only, fitted as standard in the steering wheel for every trim level sold"]
    ax.barh(names, [1.0, 2.0])
    tight_layout(fig)
    assert_read_apart(fig)
    assert sorted(" ".join(t.get_text().split()) for t in ax.get_yticklabels()) == sorted(names)

    # 40 names stacked in a short figure overlap however they are wrapped: nothing is changed
    fig, ax = plt.subplots(figsize=(3, 2))
    names = ["%s %d" % (names[1], i) for i in range(40)]
    ax.barh(np.arange(40), np.arange(40))
    ax.set_yticks(np.arange(40))
    ax.set_yticklabels(names)
    before = [fig.subplotpars.left, fig.subplotpars.bottom]
    tight_layout(fig)
    assert [t.get_text() for t in ax.get_yticklabels()] == names
    assert [fig.subplotpars.left, fig.subplotpars.bottom] == before


# ---------------------------------------------------------------- names far longer than their room

# A data dictionary's descriptions as names: 150 characters for each feature, 95 for the column of groups
DESCRIBED = " measured as the survey office reports it to the department, as the data dictionary of the base-year survey has it"
GROUP_COLUMN = "ethnicity of the student as the student reported it in the base-year survey questionnaire, 1980"


def no_layout_warning():
    import warnings

    from tests.test_figure_layout import LAYOUT_WARNING

    caught = warnings.catch_warnings()
    caught.__enter__()
    warnings.filterwarnings("error", message=LAYOUT_WARNING, category=UserWarning)
    return caught


def titles_apart(fig):
    renderer = fig.canvas.get_renderer()
    boxes = [ax.title.get_window_extent(renderer) for ax in fig.axes if ax.title.get_text()]
    for i, a in enumerate(boxes):
        assert fig.bbox.x0 <= a.x0 and a.x1 <= fig.bbox.x1 and a.y1 <= fig.bbox.y1, "a title leaves the figure"
        assert not any(a.overlaps(b) for b in boxes[i + 1:]), "two titles overlap"


@pytest.mark.parametrize("pairs", [1, 2, 3])
def test_the_fairness_data_comparison_of_described_features_and_groups_reads_whole(pairs):
    from sklearn.ensemble import HistGradientBoostingClassifier

    from quib.data.base import DataSet
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.pipeline import ModelPipeline

    frame = college().rename(columns={c: (c + DESCRIBED * 2)[:150] for c in college().columns if c != "income"})
    frame = frame.rename(columns={("ethnicity" + DESCRIBED * 2)[:150]: GROUP_COLUMN})
    assert {len(c) for c in frame.columns} == {150, 95, 6}
    ds = DataSet(frame, "income", test_ratio=0.3, random_state=0)
    api = FairnessAPI(ModelPipeline(ds, HistGradientBoostingClassifier(max_iter=20, random_state=0), name="hgb").fit(),
                      original_scale=True)
    gender = ("gender" + DESCRIBED * 2)[:150]
    groups = dict(group_category=[GROUP_COLUMN, GROUP_COLUMN, gender][:pairs],
                  reference_group=[GROUPS["other"], GROUPS["other"], "male"][:pairs],
                  protected_group=[GROUPS["afam"], GROUPS["hispanic"], "female"][:pairs])
    plt.close("all")
    caught = no_layout_warning()
    try:
        result = api.model_fairness(show="data_comparing", **groups)
        assert result.msg is None
        fig = result.figure
        assert_read_apart(fig)
        titles_apart(fig)
        assert sorted(" ".join(t.get_text().split()) for t in fig.axes[0].get_xticklabels()) == \
            sorted(" ".join(c.split()) for c in frame.columns if c != "income")
        # the charts keep at least half of the 4.5 inches of their row, below its titles and above its names
        # (two charts a row), and no more than the row had
        assert all(0.45 * 4.5 * fig.dpi <= ax.get_window_extent().height <= 4.5 * fig.dpi
                   for ax in fig.axes if ax.axison)
        # a size the user chose is kept, the names laid out as well as it allows, quietly
        small = api.model_fairness(show="data_comparing", **groups, figsize=(6, 3)).figure
        assert tuple(small.get_size_inches()) == (6, 3)
        small.canvas.draw()
    finally:
        caught.__exit__(None, None, None)


def test_titles_of_two_charts_side_by_side_are_wrapped_to_their_cells():
    from quib.plots import grid_titles_and_labels

    fig, axes = plt.subplots(1, 2, figsize=(6.4, 3), layout="constrained")
    for k, ax in enumerate(axes):
        ax.bar(["a", "b"], [1, 2])
        ax.set_title("Protected vs. Reference | Group: %d (%s)" % (k, GROUP_COLUMN), fontsize=14)
    grid_titles_and_labels(fig)
    fig.canvas.draw()
    titles_apart(fig)
    assert [" ".join(ax.get_title().split()) for ax in axes] == [
        "Protected vs. Reference | Group: %d (%s)" % (k, GROUP_COLUMN) for k in range(2)]
    assert tuple(fig.get_size_inches()) == (6.4, 3)  # short names: nothing to grow for


def test_the_heat_map_of_many_long_names_keeps_two_fifths_of_the_figure_for_its_cells():
    """19 features named in 26 to 39 characters (and the target): the cells take at least two
    fifths of the figure each way, every name read whole and apart; a few short names are drawn as
    before."""
    from quib.workflow.recorddesk import DataAPI

    rng = np.random.default_rng(0)
    words = "household income credit balance monthly payment ratio amount of the account holder".split()
    names = [("%02d " % i + ("_" if i % 2 else " ").join(words[(i + k) % len(words)] for k in range(6)))[:26 + (i * 13) % 14]
             for i in range(19)]
    assert len(set(names)) == 19 and min(map(len, names)) == 26 and max(map(len, names)) == 39
    frame = pd.DataFrame(rng.normal(size=(300, 19)), columns=names)
    frame["y"] = frame.iloc[:, 0] + rng.normal(size=300)
    api = DataAPI()
    api.sampleingest(frame)
    api.prepare_data(target="y", silent=True)
    caught = no_layout_warning()
    try:
        fig = api.eda(show="multivariate").figure
    finally:
        caught.__exit__(None, None, None)
    fig.canvas.draw()
    cells = fig.axes[0].get_window_extent()
    assert cells.width >= fig.bbox.width * 0.4 - 1 and cells.height >= fig.bbox.height * 0.4 - 1, cells
    assert_read_apart(fig)
    # every name read back whole from its lines (a space ending a name draws nothing)
    assert sorted(whole_name(t.get_text()).rstrip() for t in fig.axes[0].get_yticklabels()) == sorted(n.rstrip() for n in names + ["y"])
    assert sorted(whole_name(t.get_text()).rstrip() for t in fig.axes[0].get_xticklabels()) == sorted(n.rstrip() for n in names + ["y"])
    short = pd.DataFrame(rng.normal(size=(100, 3)), columns=["a", "b", "c"])
    api = DataAPI()
    api.sampleingest(short)
    api.prepare_data(target="c", silent=True)
    fig = api.eda(show="multivariate").figure
    from matplotlib.font_manager import FontProperties

    usual = FontProperties(size=plt.rcParams["ytick.labelsize"]).get_size_in_points()
    assert {t.get_fontsize() for t in fig.axes[0].get_xticklabels() + fig.axes[0].get_yticklabels()} == {usual}
