"""The explanation panel's Global page as a user sees it: a real survey whose features are named in
28 to 39 characters, in headless Chromium through a local Jupyter server (Notebook 7 and
JupyterLab), at the output widths of a laptop and of narrower windows, in two fonts. Each chart's
names are read as shown: the size they are drawn at, times the chart's shown width over its own."""
import os

import pytest

from examples.notebook_browser import (FONTS, LONG_NAMES_CELL, LONG_NAMES_PANEL_CELLS, chromium_path, opened_notebook,
                                       set_output_width, settled, sideways, use_font, write_notebook)
from examples.notebook_browser import SMALLEST_TEXT

pytestmark = pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")

# Output areas of a laptop's notebook, of the least the panels hold beside a side bar, and of a
# half-screen window.
OUTPUT_WIDTHS = (830, 640, 480)

# The page's charts draw their names at matplotlib's 10 pt in a figure of 100 dpi (the panel's own
# tests hold both): 10 / 72 * 100 px where a chart is shown at the size it is drawn.
NAME_PX = 10 / 72 * 100

# Each shown chart of a cell's output: its width as shown, as drawn, and the width of the box it
# is shown in (the content of the element holding it, less padding and borders), and whether it
# stands in the box that scrolls a chart wider than any page sideways.
CHARTS = """(cell) => [...document.querySelectorAll('.jp-CodeCell')[cell].querySelectorAll('.jp-Cell-outputArea img')]
  .filter(i => i.offsetParent !== null).map(i => {
    const column = i.parentElement, style = getComputedStyle(column);
    const frame = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
      .reduce((sum, side) => sum + (parseFloat(style[side]) || 0), 0);
    return {shown: i.getBoundingClientRect().width, drawn: i.naturalWidth,
            column: column.getBoundingClientRect().width - frame, scrolled: i.closest('.qb-wide-chart') !== null};
  })"""


def shown_names(page, cell):
    """Each chart of the cell's output, with the size its names are shown at (px) and the page's
    smallest text."""
    smallest = page.evaluate(SMALLEST_TEXT, cell)
    return [dict(chart, names=NAME_PX * chart["shown"] / chart["drawn"], smallest=smallest)
            for chart in page.evaluate(CHARTS, cell)]


def chart_screenshots(page, cell, path):
    """A screenshot of each shown chart of the cell's output, as `path` % its number (an output
    taller than the window is cut in its own screenshot; each chart is scrolled into sight)."""
    shown = page.locator(".jp-CodeCell").nth(cell).locator(".jp-Cell-outputArea img:visible")
    for k in range(shown.count()):
        shown.nth(k).screenshot(path=path % k)


def charts_at_every_width(page, cell, folder, name):
    """At each output width, in each font: the charts of the cell's output (`shown_names`) and what
    scrolls sideways there; screenshots of the output and of each chart at each width and font into
    `folder`."""
    output = page.locator(".jp-CodeCell").nth(cell).locator(".jp-Cell-outputArea")
    found = {}
    for width in OUTPUT_WIDTHS:
        assert abs(set_output_width(page, cell, width) - width) < 1
        settled(page, output)
        for family in FONTS:
            use_font(page, family)
            found[width, family] = dict(charts=shown_names(page, cell), sideways=sideways(page, cell))
            shot = os.path.join(folder, "%s_%d_%s" % (name, width, family.split()[0]))
            output.screenshot(path=shot + ".png")
            chart_screenshots(page, cell, shot + "_chart%d.png")
    return found


@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
def test_every_global_chart_reads_at_the_size_shown_at_every_width(tmp_path, lab):
    """The importance bars, and the partial dependence and ALE of a feature and of a pair: in either
    font and front end, at 830, 640 and 480 px, nothing of the page scrolls sideways, every chart
    keeps within its column and is shown at its own size, its names at least as tall as the page's
    smallest text; the importance chart too, its long feature names on a few lines."""
    write_notebook(str(tmp_path / "global.ipynb"), [LONG_NAMES_CELL, LONG_NAMES_PANEL_CELLS["ExplainPanel"]])
    with opened_notebook(str(tmp_path), "global.ipynb", lab=lab) as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.get_by_text("Bivariate:").wait_for(timeout=300_000)
        output.locator("img:visible").nth(4).wait_for(timeout=300_000)
        found = charts_at_every_width(page, 1, str(tmp_path), "global")
    for (width, family), seen in found.items():
        assert len(seen["charts"]) == 5 and not seen["sideways"], (width, family, seen)
        for chart in seen["charts"]:
            assert chart["shown"] <= chart["column"] + 0.5, (width, family, chart)
            assert chart["shown"] >= chart["drawn"] - 1, (width, family, chart)  # unscaled
            assert chart["names"] >= chart["smallest"] - 0.05, (width, family, chart)


# A model of three tiers, fitted by the user on the data set's coded rows, of a target of two
# classes: features whose names do not sort in the data set's order, a text one among them.
THREE_CLASS_CELLS = ["""\
import numpy as np, pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.reasondesk import ExplainAPI
from quib.dashboard.reasonview import ExplainPanel

rng = np.random.default_rng(3)
shop = pd.DataFrame({"tenure": rng.integers(1, 60, 300).astype(float), "Region": rng.choice(["west", "north"], 300),
                     "basket": rng.lognormal(3, 0.5, 300)})
shop["late"] = np.where(shop["basket"] + rng.normal(scale=10, size=300) > 22, "yes", "no")
shop_set = DataSet(shop, "late", feature_types={"Region": "categorical"}, random_state=0)
worth = shop_set.x[:, 0] + shop_set.x[:, 2]
tiers = np.digitize(worth, np.quantile(worth, [1 / 3, 2 / 3]))
tier_model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(
    shop_set.x[shop_set.train_idx], tiers[shop_set.train_idx])
""", "ExplainPanel(ExplainAPI(ModelPipeline(shop_set, tier_model))).explain_all_panel()\n"]


def test_a_three_class_models_panel_builds_both_pages(tmp_path):
    """Permutation importance refuses the model: its notice stands in the chart's place, the effects
    offer the features in the data set's order, and the Local page shows LIME and SHAP."""
    write_notebook(str(tmp_path / "tiers.ipynb"), THREE_CLASS_CELLS)
    with opened_notebook(str(tmp_path), "tiers.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.get_by_text("Bivariate:").wait_for(timeout=300_000)
        output.locator("img:visible").nth(3).wait_for(timeout=300_000)
        assert output.get_by_text("Permutation importance scores a classifier of two classes").is_visible()
        assert "Traceback" not in output.inner_text()
        options = output.locator(".widget-dropdown select").first.locator("option").all_inner_texts()
        assert options == ["tenure", "Region", "basket"]
        assert output.locator("img:visible").count() == 4  # PDP and ALE of a feature and of a pair

        output.locator(".widget-toggle-button", has_text="Local-Explainability").click()
        output.get_by_text("LIME:").wait_for(timeout=300_000)
        output.get_by_text("SHAP:").wait_for()
        output.locator("img:visible").nth(1).wait_for(timeout=300_000)
        assert output.locator("img:visible").count() == 2 and "Traceback" not in output.inner_text()
