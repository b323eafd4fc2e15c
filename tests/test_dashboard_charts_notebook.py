"""Every chart of the model-side and data-side pages as a user sees it: a real survey whose features
are named in 28 to 39 characters, in headless Chromium through a local Jupyter server (Notebook 7
and JupyterLab), at the output widths of a laptop and of narrower windows, in two fonts. Each
chart's names are read as shown: the size they are drawn at, times the chart's shown width over
its own."""
import pytest

from examples.notebook_browser import (LONG_NAMES_CELL, LONG_NAMES_PANEL_CELLS, changed, chromium_path, opened_notebook,
                                       train_two_detectors, write_notebook)
from tests.test_dashboard_reasonview_notebook import charts_at_every_width

pytestmark = pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")


def charts(count):
    """What waits for the `count` charts a page shows."""
    def wait(output):
        output.locator(".widget-output img:visible").nth(count - 1).wait_for(timeout=300_000)
    return wait


def toggled(name, count):
    """The page of a toggle row's button `name`, once its `count` charts are shown."""
    def show(output):
        output.locator(".widget-toggle-button", has_text=name).first.click()
        output.locator(".widget-toggle-button.mod-active", has_text=name).wait_for(timeout=120_000)
        charts(count)(output)
    return show


def outlier_charts(output):
    train_two_detectors(output)
    toggled("Visualization", 2)(output)


def drift_chart(output):
    output.locator(".widget-dropdown select").nth(1).select_option("Train Test Drift")
    output.get_by_text("Train Test Drift Test").wait_for(timeout=120_000)
    charts(1)(output)


# The pages of each side: its panels' cells (after the survey's) and, for each page, its name, its
# panel's cell (counted from 0, the survey's own first), what opens it and how many charts it shows.
# The tree diagrams (the FIGS pages' first chart) stand as an outline of the page's width.
SIDES = {
    "model": (["ExplainPanel", "SegmentedPanel", "InterpretPanel:glm", "InterpretPanel:ebm", "InterpretPanel:figs"],
              [("explanation Local", 1, toggled("Local-Explainability", 2), 2),
               ("segmented Residual", 2, toggled("Residual", 1), 1),
               ("segmented Distribution", 2, toggled("Distribution", 1), 1),
               ("interpretation GLM Global", 3, charts(2), 2),
               ("interpretation GLM Local", 3, toggled("Local-Interpretability", 1), 1),
               ("interpretation EBM Global", 4, charts(4), 4),
               ("interpretation EBM Local", 4, toggled("Local-Interpretability", 2), 2),
               ("interpretation FIGS Global", 5, charts(2), 2),
               ("interpretation FIGS Local", 5, toggled("Local-Interpretability", 1), 1)]),
    "comparison": (["ModelComparePanel"],
                   [("comparison Accuracy", 1, charts(2), 2), ("comparison Overfit", 1, toggled("Overfit", 1), 1),
                    ("comparison Reliability", 1, toggled("Reliability", 2), 2),
                    ("comparison Robustness", 1, toggled("Robustness", 2), 2),
                    ("comparison Resilience", 1, toggled("Resilience", 2), 2)]),
    "data": (["DataAPI", "FeatureSelectPanel", "DataQualityPanel", "TwoSampleTestPanel"],
             [("feature selection", 2, charts(1), 1), ("outlier Visualization", 3, outlier_charts, 2),
              ("Train Test Drift", 3, drift_chart, 1), ("two-sample test", 4, charts(1), 1)]),
}


# The SHAP waterfall (the explanation Local page's second chart) keeps the 8 inches shap lays its
# rows out for and is shown at that size in a box of its own that scrolls sideways.
WIDE = {("explanation Local", 1)}


@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
@pytest.mark.parametrize("side", list(SIDES))
def test_every_chart_reads_at_the_size_shown_at_every_width(tmp_path, side, lab):
    """In either font and front end, at 830, 640 and 480 px, every chart of these pages is shown
    whole within its column at about the size it is drawn, in no box that scrolls it sideways (so that
    what it exists for, a tree's top node, its last bar, is in sight; but the waterfall, at its own
    size in its own sideways scroll box), its names as shown at least as tall as the page's text less a quarter, and nothing of
    the page scrolls sideways."""
    panels, pages = SIDES[side]
    write_notebook(str(tmp_path / "charts.ipynb"), [LONG_NAMES_CELL] + [LONG_NAMES_PANEL_CELLS[name] for name in panels])
    found = {}
    with opened_notebook(str(tmp_path), "charts.ipynb", lab=lab) as page:
        for name, cell, show, count in pages:
            output = page.locator(".jp-CodeCell").nth(cell).locator(".jp-Cell-outputArea")
            changed(page, output, lambda: show(output))
            found[name, count] = charts_at_every_width(page, cell, str(tmp_path), name.replace(" ", "_"))
    for (name, count), seen_at in found.items():
        for (width, family), seen in seen_at.items():
            where = (name, width, family, seen)
            assert len(seen["charts"]) == count and not seen["sideways"], where
            for k, chart in enumerate(seen["charts"]):
                if (name, k) not in WIDE:
                    assert not chart["scrolled"] and chart["shown"] <= chart["column"] + 0.5, where
                assert chart["shown"] >= 0.95 * chart["drawn"], where  # at about its own size
                assert chart["names"] >= 0.75 * chart["smallest"], where
