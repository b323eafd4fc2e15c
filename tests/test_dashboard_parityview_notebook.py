"""The fairness panels as users see them: built in a real kernel (nbclient), and driven in headless
Chromium through a local Jupyter server."""
import os

import nbformat
import pytest

from examples.notebook_browser import chromium_path, executed, opened_notebook, write_notebook

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"

LOANS_CELL = '''\
import numpy as np, pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline

rng = np.random.default_rng(0)
n = 600
loans = pd.DataFrame({"credit_score": rng.normal(650.0, 70.0, n), "annual_income": rng.lognormal(10.6, 0.5, n),
                      "gender": rng.choice(["female", "male"], n), "age": rng.integers(18, 75, n)})
loans.loc[rng.choice(n, 30, replace=False), "annual_income"] = np.nan
signal = (loans["credit_score"] - 650.0) / 50.0 + 0.5 * (loans["gender"] == "male")
loans["approved"] = np.where(rng.uniform(size=n) < 1 / (1 + np.exp(-signal)), "yes", "no")
data = DataSet(loans, "approved", task_type="classification", feature_types={"gender": "categorical"}, random_state=0)
logistic = ModelPipeline(data, make_pipeline(SimpleImputer(), LogisticRegression(max_iter=1000)), name="Logistic").fit()
boosted = ModelPipeline(data, make_pipeline(SimpleImputer(), GradientBoostingClassifier(n_estimators=30, random_state=0)),
                        name="Boosted").fit()
'''

FAIRNESS_CELL = '''\
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.dashboard.parityview import FairnessPanel
api = FairnessAPI(logistic, original_scale=True)
api.add_reference(column="gender", reference="male"); api.add_protected(column="gender", protected="female")
FairnessPanel(api).parityview()
'''

COMPARE_CELL = '''\
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from quib.dashboard.parityview import FairnessComparePanel
compare = FairnessCompareAPI({"Logistic": logistic, "Boosted": boosted})
FairnessComparePanel(compare).compare_all_panel()
'''

BARE_FAIRNESS_CELL = '''\
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.dashboard.parityview import FairnessPanel
FairnessPanel(FairnessAPI(logistic, original_scale=True)).parityview()
'''


def test_a_kernel_builds_both_panels_without_error(tmp_path):
    path = str(tmp_path / "fairness.ipynb")
    write_notebook(path, [LOANS_CELL, FAIRNESS_CELL, COMPARE_CELL])
    nb = nbformat.read(path, as_version=4)
    executed(nb, str(tmp_path))
    for cell in nb.cells:
        kinds = [out["output_type"] for out in cell.outputs]
        assert "error" not in kinds, cell.outputs
        streams = "".join(out.get("text", "") for out in cell.outputs if out["output_type"] == "stream")
        assert "Traceback" not in streams and "Warning" not in streams, streams
    for cell in nb.cells[1:]:
        assert [out for out in cell.outputs if WIDGET_VIEW in out.get("data", {})], cell.outputs


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
def test_adding_a_pair_then_changing_the_metric_redraws_the_chart(tmp_path):
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "fairness.ipynb"), [LOANS_CELL, BARE_FAIRNESS_CELL])
    with opened_notebook(folder, "fairness.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.locator(".widget-toggle-button", has_text="Setting").wait_for()
        # a fresh Setting tab: nothing asked yet, so no error under Variable Impact
        output.get_by_text("Variable Impact:").wait_for(timeout=120_000)
        assert not page.evaluate("() => document.querySelectorAll('.jp-CodeCell')[1].innerText.includes('No group selected')")
        selects = output.locator(".widget-dropdown select")
        selects.nth(1).select_option("gender")
        # the pickers of the chosen column: reference, then protected
        page.wait_for_function(
            "() => [...document.querySelectorAll('.jp-CodeCell')[1].querySelectorAll('.widget-dropdown select')]"
            ".some(s => [...s.options].some(o => o.textContent === 'female'))", timeout=60_000)
        pickers = output.locator(".widget-dropdown select:has(option:text-is('female'))")
        pickers.nth(0).select_option("male")
        pickers.nth(1).select_option("female")
        output.locator("button", has_text="ADD").click()
        output.locator("table:has-text('female')").wait_for(timeout=120_000)  # the pair in the group table
        output.locator(".widget-toggle-button", has_text="Metrics").click()
        figure = output.locator("img").first
        figure.wait_for(timeout=120_000)
        before = figure.get_attribute("src")
        output.locator(".widget-dropdown select:has(option:text-is('Recall Ratio'))").first.select_option("Recall Ratio")
        page.wait_for_function(
            "(old) => { const img = document.querySelectorAll('.jp-CodeCell')[1].querySelector('.jp-OutputArea img');"
            " return img !== null && img.src !== old; }", arg=before, timeout=120_000)
        output.locator("table:has-text('Recall')").wait_for(timeout=120_000)
        page.screenshot(path=os.path.join(folder, "fairness_metrics.png"), full_page=True)
    assert os.path.getsize(os.path.join(folder, "fairness_metrics.png")) > 0


SURVEY_FAIRNESS_CELL = '''\
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.dashboard.parityview import FairnessPanel
fairness = FairnessAPI(college_model, original_scale=True)
for column, reference, protected in [("ethnicity", "Other ethnicity (reference)", "African-American student"),
                                     ("father_is_a_college_graduate", "yes", "no"), ("gender", "male", "female")]:
    fairness.add_reference(column=column, reference=reference)
    fairness.add_protected(column=column, protected=protected)
FairnessPanel(fairness).parityview()
'''


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
def test_the_metrics_chart_reads_at_the_size_shown_at_every_width(tmp_path, lab):
    """Three pairs on a survey's columns, one named in 28 characters: in either font and front end,
    at 830, 640 and 480 px, the Metrics chart is shown at its own size within its box, its names as
    tall as the page's smallest text, and nothing of the page scrolls sideways."""
    from examples.notebook_browser import LONG_NAMES_CELL
    from tests.test_dashboard_reasonview_notebook import charts_at_every_width

    write_notebook(str(tmp_path / "metrics.ipynb"), [LONG_NAMES_CELL, SURVEY_FAIRNESS_CELL])
    with opened_notebook(str(tmp_path), "metrics.ipynb", lab=lab) as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.locator(".widget-toggle-button", has_text="Metrics").click(timeout=300_000)
        output.locator("img:visible").first.wait_for(timeout=300_000)
        found = charts_at_every_width(page, 1, str(tmp_path), "metrics")
    for (width, family), seen in found.items():
        (chart,) = seen["charts"]
        assert not seen["sideways"], (width, family, seen)
        assert chart["drawn"] - 1 <= chart["shown"] <= chart["column"] + 0.5, (width, family, chart)
        assert chart["names"] >= chart["smallest"] - 0.05, (width, family, chart)
