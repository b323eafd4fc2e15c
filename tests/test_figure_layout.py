"""Charts whose labels cannot fit their figure: every figure of the package that asks for a tight
layout is drawn as matplotlib's tight layout leaves it, without matplotlib's raw "Tight layout not
applied" warning, when it is built and when a notebook shows it (rendered to PNG), also in a session
where the SHAP views have set figure.autolayout."""
import functools
import warnings

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pytest
from IPython.core.pylabtools import print_figure

from quib.plots import fixed_margins, tight_layout
from tests.journeys.conftest import table

# matplotlib's layout warnings, of its tight layout and of its constrained layout: the fit that cannot
# be made, axes a layout cannot place, grids it cannot read
LAYOUT_WARNING = r"(?is).*(tight.?layout|constrained.?layout|layoutgrids|figure layout has changed)"

# Data dictionaries' descriptions as columns' names (the price beside the target leads every ranking of
# the features), and text categories as long, as users' tables have them
PRICE = ("Price of the best-equipped version in thousands of US dollars, as the maker lists it for the 1993 model "
         "year before any dealer discount, taxes, delivery charges or the options that a buyer may add at the dealer")
LONG = ("Peak horsepower of the engine, SAE net, as the maker states it in its US brochure for the 1993 model year, "
        "rounded to whole units and read off the brochure by hand, with no correction for altitude or temperature")
AIRBAGS = {"None": "No airbag in any seat (older design, the maker offers none as an option for this model year)",
           "Driver only": "Driver's airbag only, fitted as standard in the steering wheel for every trim level sold",
           "Driver & Passenger": "Airbags for the driver and the front passenger, both fitted as standard in every trim"}


@pytest.fixture
def strict():
    """matplotlib's layout warnings raised as errors, for the test's time."""
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=LAYOUT_WARNING, category=UserWarning)
        yield


def shown(fig):
    """The PNG a notebook shows for the figure (IPython's inline rendering, a tight bounding box)."""
    png = print_figure(fig, "png")
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    return png


def params(fig):
    p = fig.subplotpars
    return np.array([p.left, p.right, p.bottom, p.top, p.wspace, p.hspace])


def crowded(labels=40, figsize=(3, 2)):
    """A figure whose y tick labels are wider than the figure: no tight layout can fit them."""
    fig, ax = plt.subplots(figsize=figsize)
    ax.barh(np.arange(labels), np.arange(labels))
    ax.set_yticks(np.arange(labels))
    ax.set_yticklabels(["%s %d" % (LONG, i) for i in range(labels)])
    return fig


def roomy():
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot([0, 1], [0, 1])
    ax.set_title("Title")
    ax.set_xlabel("x")
    return fig


# ---------------------------------------------------------------- the one helper

@pytest.mark.parametrize("autolayout", [False, True])
def test_labels_that_fit_are_laid_out_as_matplotlib_does_and_the_figure_keeps_no_engine(strict, autolayout):
    with matplotlib.rc_context({"figure.autolayout": autolayout}):
        ours, theirs = roomy(), roomy()
        default = params(ours)
        assert tight_layout(ours) is ours
        theirs.tight_layout()
        np.testing.assert_allclose(params(ours), params(theirs), rtol=1e-12)
        assert not np.allclose(params(ours)[:4], default[:4])  # the layout did move
        assert ours.get_layout_engine() is None or type(ours.get_layout_engine()).__name__ == "PlaceHolderLayoutEngine"
        shown(ours)
        np.testing.assert_allclose(params(ours), params(theirs), rtol=1e-12)


@pytest.mark.parametrize("autolayout", [False, True])
def test_labels_that_cannot_fit_leave_the_figure_as_it_was_without_a_warning(strict, autolayout):
    with matplotlib.rc_context({"figure.autolayout": autolayout}):
        raw = crowded()
        with pytest.raises(UserWarning, match="Tight layout not applied"):
            raw.tight_layout()  # matplotlib's own call, on the same figure: the fault
        fig = crowded()
        before = params(fig)
        tight_layout(fig)
        np.testing.assert_array_equal(params(fig), before)
        shown(fig)  # drawn, as a notebook shows it, without the warning either
        np.testing.assert_array_equal(params(fig), before)


def test_without_a_figure_the_current_one_is_laid_out(strict):
    fig = crowded()
    assert tight_layout() is fig
    other = roomy()
    tight_layout()
    expected = roomy()
    expected.tight_layout()
    np.testing.assert_allclose(params(other), params(expected), rtol=1e-12)


def test_a_grid_is_laid_out_by_its_own_tight_layout(strict):
    def gridded(long_label):
        fig = plt.figure(figsize=(4, 3), layout="none")
        gs = fig.add_gridspec(2, 1, hspace=0.1, height_ratios=(2, 1))
        top, bottom = fig.add_subplot(gs[0, 0]), fig.add_subplot(gs[1, 0])
        top.set_title("Region")
        bottom.set_yticks([0, 1])
        bottom.set_yticklabels(["a", LONG if long_label else "b"])
        return fig, gs

    (ours, gs), (theirs, their_gs) = gridded(False), gridded(False)
    tight_layout(ours, gs)
    their_gs.tight_layout(theirs)
    got, expected = gs.get_subplot_params(ours), their_gs.get_subplot_params(theirs)
    assert [getattr(got, k) for k in ("left", "right", "bottom", "top", "hspace")] == \
        pytest.approx([getattr(expected, k) for k in ("left", "right", "bottom", "top", "hspace")], rel=1e-12)
    fig, gs = gridded(True)
    before = vars(gs.get_subplot_params(fig)).copy()
    tight_layout(fig, gs)
    assert vars(gs.get_subplot_params(fig)) == before
    shown(fig)
    # a grid's layout leaves the figure's engine as it was: one made under figure.autolayout keeps
    # none, so that showing it does not lay it out again (and warn)
    with matplotlib.rc_context({"figure.autolayout": True}):
        fig = plt.figure(figsize=(4, 3))
        gs = fig.add_gridspec(1, 1)
        ax = fig.add_subplot(gs[0, 0])
        ax.set_yticks([0, 1])
        ax.set_yticklabels(["a", LONG])
        tight_layout(fig, gs)
        shown(fig)


def test_other_warnings_of_a_layout_still_reach_the_user():
    """Only the fit that cannot be made is kept quiet: axes placed by hand, which a tight layout
    cannot place, are still told."""
    fig = plt.figure()
    fig.add_axes([0.1, 0.1, 0.8, 0.8])
    with pytest.warns(UserWarning, match="not compatible with tight_layout"):
        tight_layout(fig)


def test_a_figure_laid_out_by_hand_keeps_its_margins_when_autolayout_is_set(strict):
    with matplotlib.rc_context({"figure.autolayout": True}):
        fig = crowded(figsize=(6, 4))
        fixed_margins(fig, [LONG])
        margins = params(fig)
        shown(fig)
        np.testing.assert_array_equal(params(fig), margins)
        # without it the session's tight layout moves them at the drawing, and warns
        raw = crowded(figsize=(6, 4))
        with pytest.raises(UserWarning, match="Tight layout not applied"):
            shown(raw)


# ---------------------------------------------------------------- every view that draws, on a user's table

def cars():
    """MASS Cars93 (93 car models, 32 makers): the horsepower and top price named by their descriptions,
    the airbag texts long, missing airbags read as "None" (as the table means), and the rows
    with a missing room measure left out; the make (maker and model again) is not a feature."""
    frame = table("MASS", "Cars93").drop(columns=["Make"])
    frame["AirBags"] = frame["AirBags"].fillna("None").map(AIRBAGS)
    return frame.rename(columns={"Horsepower": LONG, "Max.Price": PRICE}).dropna().reset_index(drop=True)


class Session:
    """What a user builds on the table, each piece once (the session lives for the module)."""

    def __init__(self):
        self.frame = cars()

    @functools.cache
    def data_api(self):
        from quib.workflow.recorddesk import DataAPI

        api = DataAPI()
        api.sampleingest(self.frame)
        assert api.prepare_data(target="Price", test_ratio=0.3, silent=True).msg is None
        return api

    @functools.cache
    def dataset(self, target):
        from quib.data.base import DataSet

        columns = [c for c in self.frame.columns if c != "Model"]
        return DataSet(self.frame[columns], target, test_ratio=0.3, random_state=0)

    @functools.cache
    def pipeline(self, target="Price", key=None):
        from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

        from quib.models import QBCLASSIFIER, QBREGRESSOR
        from quib.workflow.pipeline import ModelPipeline

        ds = self.dataset(target)
        regression = target == "Price"
        if key is None:
            model = (HistGradientBoostingRegressor if regression else HistGradientBoostingClassifier)(
                max_iter=20, random_state=0)
        else:
            model = (QBREGRESSOR if regression else QBCLASSIFIER)[key](feature_names=ds.feature_names,
                                                                       feature_types=ds.feature_types)
        return ModelPipeline(ds, model, name=key or "hgb").fit()


@pytest.fixture(scope="module")
def session():
    return Session()


def data(**request):
    method = "eda" if "show" in request else "select_feature" if "method" in request else "two_sample_test"
    return lambda s: getattr(s.data_api(), method)(**request)


def diagnose(show, target="Price", **request):
    from quib.workflow.probedesk import DiagnoseAPI

    return lambda s: DiagnoseAPI(s.pipeline(target)).model_diagnose(show=show, **request)


def explain(show, **request):
    from quib.workflow.reasondesk import ExplainAPI

    return lambda s: ExplainAPI(s.pipeline()).model_explain(show=show, **request)


def interpret(key, show, **request):
    from quib.workflow.insightdesk import InterpretAPI

    return lambda s: InterpretAPI(s.pipeline(key=key)).model_interpret(show=show, **request)


def fairness(show, **request):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    groups = dict(group_category=["Type"], reference_group=["Midsize"], protected_group=["Small"])
    return lambda s: FairnessAPI(s.pipeline("Origin"), original_scale=True).model_fairness(show=show, **groups,
                                                                                            **request)


def compare(show, **request):
    from quib.workflow.versusdesk import CompareAPI

    return lambda s: CompareAPI([s.pipeline(), s.pipeline(key="glm")]).model_compare(show=show, **request)


# A figure too small for its labels: the views whose labels fit at their usual size drawn at it
TINY = (1.2, 0.8)


def hpo(s):
    """A search's score chart, drawn small: its labels cannot fit."""
    from sklearn.tree import DecisionTreeRegressor

    from quib.models.hpo import QbGridSearchCV

    ds = s.dataset("Price")
    search = QbGridSearchCV(DecisionTreeRegressor(random_state=0), {"max_depth": [1, 2, 3, 4]}, scoring=["MSE", "R2"],
                            test_ratio=0.3).fit(ds.x, ds.y)
    return search.plot("max_depth", figsize=TINY)


# (id, the view on the user's table)
VIEWS = [
    ("eda Manufacturer x Model", data(show="bivariate", bi_features=["Manufacturer", "Model"])),
    ("eda airbags x horsepower", data(show="bivariate", bi_features=["AirBags", LONG], figsize=TINY)),
    ("eda univariate airbags", data(show="univariate", uni_feature="AirBags", figsize=TINY)),
    ("eda heat map", data(show="multivariate")),
    *[("select_feature " + m, data(method=m, apply_result=False)) for m in ("cor", "pfi", "rcit")],
    ("two_sample_test airbags", data(show_feature="AirBags", figsize=TINY)),
    ("diagnose accuracy_residual", diagnose("accuracy_residual", show_feature="AirBags", figsize=TINY)),
    ("diagnose accuracy_plot", diagnose("accuracy_plot", target="Origin", figsize=TINY)),
    ("diagnose reliability_distance", diagnose("reliability_distance", alpha=0.2)),
    ("diagnose robustness_perf", diagnose("robustness_perf", perturb_features=[LONG], figsize=TINY)),
    ("diagnose resilience_distance", diagnose("resilience_distance")),
    ("diagnose resilience_shift_histogram", diagnose("resilience_shift_histogram", show_feature="AirBags",
                                                     figsize=TINY)),
    ("diagnose frailzone", diagnose("frailzone", slice_features=["AirBags"], threshold=0.8, min_samples=5,
                                    figsize=TINY)),
    ("diagnose frailzone 2-D", diagnose("frailzone", slice_features=["AirBags", LONG], threshold=1.0, min_samples=3,
                                        figsize=TINY)),
    ("diagnose overfit", diagnose("overfit", slice_features=["AirBags"], min_samples=3, figsize=TINY)),
    ("explain pfi", explain("pfi")),
    ("explain hstats", explain("hstats")),
    ("explain pdp", explain("pdp", uni_feature="AirBags", figsize=TINY)),
    ("explain ale", explain("ale", uni_feature="AirBags", figsize=TINY)),
    ("explain shap_fi", explain("shap_fi", sample_size=20)),
    ("explain shap_summary", explain("shap_summary", sample_size=20)),
    ("explain shap_waterfall", explain("shap_waterfall")),
    ("explain lime", explain("lime")),
    ("interpret tree_global", interpret("tree", "tree_global")),
    ("interpret glm global_fi", interpret("glm", "global_fi")),
    ("interpret glm local_fi", interpret("glm", "local_fi")),
    ("interpret gam effect", interpret("gam", "global_effect_plot", uni_feature="AirBags", figsize=TINY)),
    ("interpret reludnn llm_pc", interpret("reludnn", "llm_pc")),
    ("fairness metrics", fairness("metrics")),
    ("fairness thresholding", fairness("thresholding", figsize=TINY)),
    ("fairness segmented", fairness("segmented", segment_feature=LONG, figsize=TINY)),
    ("fairness segmented, its own size", fairness("segmented", segment_feature=LONG)),
    ("fairness data comparison", fairness("data_comparing")),
    ("fairness data comparison, small", fairness("data_comparing", figsize=TINY)),
    ("fairness binning", fairness("binning", figsize=TINY)),
    ("hpo plot", hpo),
    ("compare accuracy_plot", compare("accuracy_plot", figsize=(0.8, 0.5))),  # two short model names fit TINY
    ("compare resilience_distance", compare("resilience_distance", figsize=TINY)),
]


@pytest.mark.parametrize("autolayout", [False, True], ids=["plain session", "after a SHAP view"])
@pytest.mark.parametrize("call", [v[1] for v in VIEWS], ids=[v[0] for v in VIEWS])
def test_every_view_draws_a_table_whose_labels_cannot_fit_without_a_layout_warning(session, strict, call, autolayout):
    plt.close("all")
    with matplotlib.rc_context({"figure.autolayout": autolayout}):
        result = call(session)
        message = getattr(result, "msg", None)
        assert message is None or "no H-statistic" in message, message
        figures = [plt.figure(n) for n in plt.get_fignums()]
        assert figures
        for fig in figures:
            shown(fig)


def test_the_reproducer_draws_as_tight_layout_leaves_it(session, strict):
    """The issue's own steps (Cars93, Manufacturer x Model): the chart keeps matplotlib's default
    margins, where tight layout leaves them when it cannot fit the 93 model names, and says nothing;
    matplotlib's own tight layout on the same figure is what warned."""
    from quib.workflow.recorddesk import DataAPI

    frame = table("MASS", "Cars93")
    api = DataAPI()
    api.sampleingest(frame)
    api.prepare_data(target="Price", silent=True)
    fig = api.eda(show="bivariate", bi_features=["Manufacturer", "Model"]).figure
    defaults = [matplotlib.rcParams["figure.subplot." + k] for k in ("left", "right", "bottom", "top")]
    assert list(params(fig)[:4]) == pytest.approx(defaults)
    shown(fig)
    with pytest.raises(UserWarning, match="Tight layout not applied. The bottom and top margins"):
        fig.tight_layout()


def test_after_a_real_shap_view_its_figures_and_later_ones_show_without_a_warning(session, strict):
    """The SHAP explain operations set figure.autolayout for the session, as their Part asks, and it
    stays set; the SHAP figure and the package's figures drawn later show without the warning."""
    from quib.workflow.reasondesk import ExplainAPI

    with matplotlib.rc_context({"figure.autolayout": False}):
        plt.close("all")
        waterfall = ExplainAPI(session.pipeline()).model_explain(show="shap_waterfall").figure
        assert matplotlib.rcParams["figure.autolayout"] is True
        later = [session.data_api().select_feature(method="cor", apply_result=False).figure,
                 session.data_api().eda(show="multivariate").figure]
        for fig in [waterfall] + later:
            shown(fig)
        assert matplotlib.rcParams["figure.autolayout"] is True


@pytest.fixture(scope="module")
def shap_result():
    """A global SHAP result of a small model whose feature names fit beside its bars."""
    from sklearn.linear_model import LinearRegression

    from quib.explainer.shap import SHAP

    rng = np.random.default_rng(0)
    x = rng.normal(size=(60, 3)) * [1.0, 10.0, 100.0]
    model = LinearRegression().fit(x, x @ [1.0, 0.2, 0.01])
    explainer = SHAP(model, feature_names=["tenure", "income", "zz_age"])
    explainer.fit(x)
    with matplotlib.rc_context():
        return explainer.global_explain_data()


@pytest.mark.parametrize("plot_type", ["bar", "beeswarm"])
@pytest.mark.parametrize("autolayout", [False, True])
def test_a_shap_figure_is_laid_out_once_only_when_the_session_asks_for_it(shap_result, strict, autolayout, plot_type):
    """Under figure.autolayout plot_shap's figure is laid out tightly now, as the setting would at
    every draw, and is not laid out again when shown; without the setting it is left as drawn."""
    from quib.explainer.shap import SHAP

    with matplotlib.rc_context({"figure.autolayout": False}):
        twin = SHAP.plot_shap(shap_result, plot_type, figsize=(6, 4))  # the same figure, as the library drew it
        untouched = params(twin)
        twin.tight_layout()
        tight = params(twin)
    assert not np.allclose(tight, untouched)
    with matplotlib.rc_context({"figure.autolayout": autolayout}):
        fig = SHAP.plot_shap(shap_result, plot_type, figsize=(6, 4))
        drawn = params(fig)
        shown(fig)
        np.testing.assert_array_equal(params(fig), drawn)
    np.testing.assert_allclose(drawn, tight if autolayout else untouched, rtol=1e-12)


def test_the_outlier_trees_boxes_placed_by_hand_show_without_a_warning_after_a_shap_view(strict, monkeypatch):
    from tests.test_centroidgrove import full_tree, handmade

    monkeypatch.setattr(plt, "show", lambda: None)
    with matplotlib.rc_context({"figure.autolayout": True}):
        handmade(full_tree(3)).plot_tree()
        fig = plt.gcf()
        assert list(fig.axes[0].get_position().bounds) == [0.0, 0.0, 1.0, 1.0]
        shown(fig)
        assert list(fig.axes[0].get_position().bounds) == [0.0, 0.0, 1.0, 1.0]
