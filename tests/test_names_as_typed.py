"""Names holding dollar signs (a price band "US$ 5 to $10", a category "$$", a feature "cost $ per $1k")
are drawn as typed in every chart that draws names, by the API as a user calls it; the mathematics
matplotlib and the plotting libraries write themselves (a log axis's powers, an offset, a
waterfall's f(x)) stays mathematics. "Drawn" is read from the figure saved as SVG with its texts
kept as text: a plain text is one element holding the whole string, mathematics is laid out glyph
by glyph."""
import html
import io
import re

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

PLAN = ["$$", "US$ 5 to $10", "free"]
COST = "cost $ per $1k"
MODEL = "boosted $ trees $2"


def drawn_in_order(fig):
    """The texts drawn plainly in the figure, in the order they are drawn (a name wrapped on lines
    is its lines, one after the other)."""
    out = io.StringIO()
    with matplotlib.rc_context({"svg.fonttype": "none"}):
        fig.savefig(out, format="svg")
    return [html.unescape(re.sub(r"<[^>]+>", "", m)) for m in re.findall(r"<text[^>]*>(.*?)</text>", out.getvalue(), re.S)]


def drawn(fig):
    """The texts drawn plainly in the figure, each whole."""
    return set(drawn_in_order(fig))


@pytest.fixture(scope="module")
def desks():
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

    from quib.data.base import DataSet
    from quib.models import QBREGRESSOR
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.recorddesk import DataAPI

    rng = np.random.default_rng(0)
    n = 400
    frame = pd.DataFrame({"plan": rng.choice(PLAN, n), COST: rng.gamma(2, 3, n),
                          "age": rng.integers(18, 70, n).astype(float), "region": rng.choice(["north", "south"], n)})
    frame["wage"] = frame[COST] * 2 + (frame["plan"] == "$$") * 3 + rng.normal(size=n)
    frame["high"] = (frame["wage"] > frame["wage"].median()).astype(int)
    wage = DataSet(frame.drop(columns=["high"]), "wage", test_ratio=0.3, random_state=0)
    high = DataSet(frame.drop(columns=["wage"]), "high", test_ratio=0.3, random_state=0)
    data = DataAPI()
    data.sampleingest(frame.drop(columns=["high"]))
    assert data.prepare_data(target="wage", test_ratio=0.3, silent=True).msg is None
    return {"data": data,
            "wage": ModelPipeline(wage, HistGradientBoostingRegressor(max_iter=20, random_state=0), name=MODEL).fit(),
            "glm": ModelPipeline(wage, QBREGRESSOR["glm"](feature_names=wage.feature_names,
                                                         feature_types=wage.feature_types), name="glm").fit(),
            "high": ModelPipeline(high, HistGradientBoostingClassifier(max_iter=20, random_state=0), name="hgb").fit()}


def eda(**request):
    return lambda d: d["data"].eda(**request)


def explain(show, **request):
    from quib.workflow.reasondesk import ExplainAPI

    return lambda d: ExplainAPI(d["wage"]).model_explain(show=show, **request)


def fairness(show, **request):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    groups = dict(group_category=["plan"], reference_group=["free"], protected_group=["US$ 5 to $10"])
    return lambda d: FairnessAPI(d["high"], original_scale=True).model_fairness(show=show, **groups, **request)


def interpret(show):
    from quib.workflow.insightdesk import InterpretAPI

    return lambda d: InterpretAPI(d["glm"]).model_interpret(show=show)


def compare(show):
    from quib.workflow.versusdesk import CompareAPI

    return lambda d: CompareAPI([d["wage"], d["glm"]]).model_compare(show=show)


@pytest.mark.parametrize("call, names", [
    (eda(show="univariate", uni_feature="plan"), PLAN),  # category ticks
    (eda(show="univariate", uni_feature=COST), [COST]),  # axis label
    (eda(show="bivariate", bi_features=["plan", COST]), PLAN + [COST]),  # seaborn's boxes
    (eda(show="bivariate", bi_features=["region", "plan"]), PLAN),  # the legend
    (eda(show="multivariate", multi_type="correlation_heatmap"), [COST]),
    (eda(show="multivariate", multi_type="correlation_graph"), [COST]),  # nodes placed by hand, no layout
    (lambda d: d["data"].two_sample_test(show_feature="plan"), PLAN),
    (explain("pdp", uni_feature="plan", original_scale=True), PLAN),
    (explain("pdp", bi_features=["plan", COST], original_scale=True), PLAN + [COST]),
    (explain("ale", uni_feature="plan", original_scale=True), PLAN),
    (explain("pfi"), [COST]),
    (explain("shap_waterfall"), [COST]),
    (fairness("data_comparing"), [COST]),
    (interpret("glm_coef_plot"), [COST]),
    (compare("accuracy_plot"), [MODEL]),
], ids=["eda bars", "eda histogram", "eda boxes", "eda stacked bars", "eda heat map", "eda graph", "two-sample",
        "pdp", "pdp of two", "ale", "pfi", "shap waterfall", "fairness data comparison", "glm coefficients",
        "model comparison"])
def test_names_holding_dollars_are_drawn_as_typed_by_every_view(desks, call, names):
    plt.close("all")
    result = call(desks)
    assert getattr(result, "msg", None) is None
    lines = [t for n in plt.get_fignums() for t in drawn_in_order(plt.figure(n))]
    # each name whole, or wrapped on lines drawn one after the other (a graph's node names are)
    assert all(name in lines or name in " ".join(lines) for name in names), (names, lines)


def test_the_mathematics_matplotlib_and_libraries_write_stays_mathematics(desks):
    from quib.plots import tight_layout

    with matplotlib.rc_context({"axes.formatter.use_mathtext": True}):
        fig, (logged, scaled) = plt.subplots(1, 2, figsize=(8, 4))
        logged.bar(PLAN, [10.0, 100.0, 1000.0])
        logged.set_yscale("log")
        logged.set_title(COST)
        scaled.plot([0, 1], [1e6, 3e6], label=PLAN[1])
        scaled.legend()
        tight_layout(fig)
        texts = drawn(fig)
    assert set(PLAN + [COST]) <= texts
    # the powers of ten and the offset are laid out as mathematics, not written out as their source
    assert not any("mathdefault" in t or "times" in t for t in texts)
    # a data set's categories are names whatever they look like, all of them "$...$" included
    fig, ax = plt.subplots()
    ax.bar(["$5$", "$10$"], [1.0, 2.0])
    tight_layout(fig)
    assert {"$5$", "$10$"} <= drawn(fig)
    plt.close("all")
    explain("shap_waterfall")(desks)
    (fig,) = [plt.figure(n) for n in plt.get_fignums()]
    assert not any("f(x)" in t or "E[f(X)]" in t for t in drawn(fig))  # the waterfall's own mathematics


def test_grid_titles_are_measured_and_wrapped_as_typed():
    """A grid's titles name the user's groups: they are wrapped to their cells as the text they
    are, a pair of dollar signs included, not measured as mathematics (which "$$" cannot be)."""
    from quib.plotlayout import grid_titles_and_labels

    fig, axes = plt.subplots(1, 2, figsize=(5, 2), layout="constrained")
    title = "Group: $$ and US$ 5 to $10 against the free plan of the whole survey"
    for ax in axes:
        ax.set_title(title)
    grid_titles_and_labels(fig, grow=False)
    lines = [t.get_text() for t in (axes[0].title,)][0].split("\n")
    assert len(lines) > 1 and " ".join(lines) == title
    assert set(lines) <= drawn(fig)
    plt.close(fig)
