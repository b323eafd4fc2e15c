"""The package's seaborn box charts: drawn as seaborn draws them, without the `vert` argument that
matplotlib deprecates (seaborn passes it; the charts hand matplotlib `orientation` in its place
where matplotlib takes it)."""
import re
import warnings

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
import seaborn

from quib import plots
from quib.data import eda


@pytest.fixture
def strict():
    """matplotlib's deprecations raised as errors, for the test's time."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", matplotlib.MatplotlibDeprecationWarning)
        warnings.simplefilter("error", PendingDeprecationWarning)
        yield


def customers(n=150):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"monthly_spend_in_euros": rng.lognormal(4, 1, n),
                          "plan": rng.choice(["basic", "pro", "team plan for five"], n),
                          "tenure": rng.integers(1, 60, n).astype(float)})
    frame.loc[[2, 7], "plan"] = np.nan
    frame.loc[[4], "monthly_spend_in_euros"] = np.nan
    return frame


def boxes(ax):
    """What a box chart draws: each box's outline and every line (whiskers, caps, medians,
    outliers), in drawing order."""
    return ([np.round(p.get_path().vertices, 9).tolist() for p in ax.patches],
            [np.round(line.get_xydata(), 9).tolist() for line in ax.lines])


@pytest.mark.parametrize("chart, f0, f1, orient", [
    (eda.BoxVerticalPlot, "plan", "monthly_spend_in_euros", "x"),
    (eda.BoxHorizontalPlot, "monthly_spend_in_euros", "plan", "y"),
])
def test_the_eda_box_charts_draw_seaborns_boxes_without_a_deprecated_argument(strict, chart, f0, f1, orient):
    frame = customers()
    ours = chart(frame).plot(f0, f1).axes[0]
    assert boxes(ours) == boxes(seaborns(frame, f0, f1, orient))
    assert len(ours.patches) == 4  # one box per category present, one of the rows without a plan


def seaborns(frame, f0, f1, orient):
    """seaborn's own boxes, as the chart made them before it drew the rows without a plan: with
    those rows named and placed last."""
    named = frame.fillna({"plan": "Missing"})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plt.figure(figsize=(8, 6))
        return seaborn.boxplot(x=f0, y=f1, data=named[[f0, f1]], orient=orient,
                               order=[*frame["plan"].dropna().unique(), "Missing"])


# seaborn's orient values and their older aliases: the boxes each gives.
ORIENTATIONS = {"x": "vertical", "v": "vertical", "y": "horizontal", "h": "horizontal"}


def test_where_matplotlib_takes_no_orientation_seaborn_is_left_to_pass_its_own(monkeypatch):
    for orient, boxes_along in ORIENTATIONS.items():
        assert plots.box_orientation(orient) == {"vert": None, "orientation": boxes_along}, orient
    monkeypatch.setattr(plots, "_bxp_takes_orientation", lambda: False)
    for orient in ORIENTATIONS:
        assert plots.box_orientation(orient) == {}, orient
    frame = customers()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ax = eda.BoxHorizontalPlot(frame).plot("monthly_spend_in_euros", "plan").axes[0]
    assert boxes(ax) == boxes(seaborns(frame, "monthly_spend_in_euros", "plan", "y"))
    with pytest.raises(ValueError, match="^" + re.escape(plots.NOT_AN_ORIENT % ("z",)) + "$"):
        plots.box_orientation("z")


@pytest.fixture(scope="module")
def pipelines():
    from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor
    from sklearn.linear_model import LinearRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    frame = customers(300).dropna().reset_index(drop=True)
    frame["renewed"] = (frame["tenure"] > 20).astype(int)
    spend = DataSet(frame.drop(columns=["renewed"]), "monthly_spend_in_euros", test_ratio=0.3, random_state=0)
    renewed = DataSet(frame, "renewed", test_ratio=0.3, random_state=0)
    return {"spend": ModelPipeline(spend, HistGradientBoostingRegressor(max_iter=10, random_state=0), name="hgb").fit(),
            "linear": ModelPipeline(spend, LinearRegression(), name="linear").fit(),
            "renewed": ModelPipeline(renewed, HistGradientBoostingClassifier(max_iter=10, random_state=0),
                                     name="hgb").fit()}


def diagnose(target, show, **request):
    from quib.workflow.probedesk import DiagnoseAPI

    return lambda p: DiagnoseAPI(p[target]).model_diagnose(show=show, **request)


def compare(show, **request):
    from quib.workflow.versusdesk import CompareAPI

    return lambda p: CompareAPI([p["spend"], p["linear"]]).model_compare(show=show, **request)


@pytest.mark.parametrize("call", [
    diagnose("spend", "accuracy_residual", show_feature="plan"),
    diagnose("renewed", "accuracy_residual", show_feature="plan"),
    diagnose("renewed", "accuracy_residual", show_feature="renewed"),  # one box per true class
    diagnose("spend", "robustness_perf", perturb_size=0.1),
    diagnose("spend", "robustness_perf_worst", perturb_size=0.1),
    compare("accuracy_plot", metric="MSE"),
    compare("robustness_perf", perturb_size=0.1),
], ids=["residual by category", "classification residual by category", "no class", "robustness", "robustness worst",
        "compare MSE", "compare robustness"])
def test_every_box_chart_of_the_package_draws_without_a_deprecated_argument(pipelines, strict, call):
    plt.close("all")
    result = call(pipelines)
    assert getattr(result, "msg", None) is None
    (fig,) = [plt.figure(n) for n in plt.get_fignums()]
    assert any(len(ax.patches) for ax in fig.axes)  # boxes drawn
