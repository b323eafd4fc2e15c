"""The fairness panel in a real front end (Notebook 7 and JupyterLab, headless Chromium through a
local Jupyter server): a group whose name holds dollar signs reads as typed in every table of the
panel and in a GLM's coefficient table, though the page's typesetter reads what stands between two
of them as mathematics, and the Metrics table fits its page at a laptop's width in either font."""
import os

import pytest

from examples.notebook_browser import FONTS, chromium_path, opened_notebook, set_output_width, use_font, \
    write_notebook

pytestmark = pytest.mark.skipif(chromium_path() is None,
                                reason="Chromium is not installed (Debian: apt-get install chromium)")

NAME = "Mailed check, US$ 5 to $10 fee"

PANEL_CELL = '''\
import numpy as np, pandas as pd
from sklearn.linear_model import LogisticRegression
from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.dashboard.parityview import FairnessPanel

rng = np.random.default_rng(1)
n = 500
fees = pd.DataFrame({"credit_score": rng.normal(650.0, 70.0, n),
                     "payment_method_of_the_applicant_2024": rng.choice([%(card)r, %(name)r], n)})
fees["approved"] = (fees["credit_score"] + rng.normal(0.0, 40.0, n) > 650.0).astype(int)
data = DataSet(fees, "approved", task_type="classification",
               feature_types={"payment_method_of_the_applicant_2024": "categorical"}, random_state=0)
model = ModelPipeline(data, LogisticRegression(max_iter=1000), name="Logistic").fit()
api = FairnessAPI(model, original_scale=True)
api.add_reference(column="payment_method_of_the_applicant_2024", reference=%(card)r)
api.add_protected(column="payment_method_of_the_applicant_2024", protected=%(name)r)
FairnessPanel(api).parityview()
''' % {"name": NAME, "card": "Bank transfer (automatic), monthly"}

# The coefficient table of a GLM on the same rows, as a notebook shows it below a cell: each
# category's coefficient named by its column and category.
GLM_CELL = '''\
from quib.models import GLMClassifier
from quib.workflow.insightdesk import InterpretAPI
glm = ModelPipeline(data, GLMClassifier(feature_names=data.feature_names, feature_types=data.feature_types), name="GLM").fit()
InterpretAPI(glm).model_interpret(show="glm_coef_table").data
'''

# The rows of the tables shown in a code cell's output, each a list of its cells' texts as shown.
ROWS_JS = """(cell) => [...document.querySelectorAll('.jp-CodeCell')[cell].querySelectorAll('table tbody tr')]
  .filter(r => r.offsetParent !== null).map(r => [...r.querySelectorAll('td')].map(c => c.innerText.trim()))"""

# The text of each table of the panel that holds a cell naming the protected group, as the page
# shows it (innerText: what a reader sees and what a copy takes).
TABLE_TEXTS_JS = """(name) => [...document.querySelectorAll('.jp-CodeCell')[0].querySelectorAll('table')]
  .filter(t => t.offsetParent !== null)
  .map(t => [...t.querySelectorAll('td, th')].map(c => c.innerText.trim()))
  .filter(cells => cells.some(c => c.includes('Mailed check')))"""

# How far each table shown in the output reaches past the box it scrolls in (0: it fits).
PAST_BOX_JS = """() => [...document.querySelectorAll('.jp-CodeCell')[0].querySelectorAll('table')]
  .filter(t => t.offsetParent !== null)
  .map(t => { let box = t.parentElement;
    while (box && !['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(box).overflowX)) box = box.parentElement;
    return box === null ? 0 : Math.max(0, box.scrollWidth - box.clientWidth); })"""


def cells_naming(page):
    page.wait_for_function(TABLE_TEXTS_JS + ".length > 0", arg=NAME, timeout=180_000)
    return page.evaluate(TABLE_TEXTS_JS, NAME)


def show_page(output, label):
    output.locator(".widget-toggle-button", has_text=label).click()


@pytest.mark.parametrize("lab", [False, True], ids=["notebook 7", "jupyterlab"])
def test_a_name_with_dollar_signs_reads_as_typed_in_every_table_of_the_panel(tmp_path, lab):
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "fees.ipynb"), [PANEL_CELL, GLM_CELL])
    with opened_notebook(folder, "fees.ipynb", lab=lab) as page:
        output = page.locator(".jp-CodeCell").nth(0).locator(".jp-Cell-outputArea")
        found = {}
        for label in ("Setting", "Metrics", "Thresholding"):
            show_page(output, label)
            page.wait_for_timeout(1000)  # the page's typesetter runs after the table is shown
            found[label] = cells_naming(page)
        coefficients = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea table")
        coefficients.wait_for(timeout=180_000)
        found["coefficients"] = page.evaluate(ROWS_JS, 1)
        coefficients.screenshot(path=os.path.join(folder, "coefficients.png"))
        typeset = page.evaluate("() => document.querySelectorAll('.jp-CodeCell mjx-container, .jp-CodeCell .MathJax').length")
        if not lab:  # the Metrics table, whole at a laptop's width, in either font
            show_page(output, "Metrics")
            set_output_width(page, 0, 830)
            for font in FONTS:
                use_font(page, font)
                found[font] = page.evaluate(PAST_BOX_JS)
                page.screenshot(path=os.path.join(folder, "metrics_%s.png" % font.split()[0]), full_page=True)
    for label in ("Setting", "Metrics", "Thresholding"):
        cells = [c for table in found[label] for c in table]
        assert any(NAME in c for c in cells), (label, found[label])
        assert not any("US5" in c for c in cells), (label, found[label])
    assert typeset == 0
    # the GLM's coefficients: every name whole and as typed, every coefficient a number that is not lost
    names = dict(found["coefficients"])
    assert "payment_method_of_the_applicant_2024_" + NAME in names and not any("..." in n for n in names), names
    assert all(float(c) != 0 for c in names.values()), names
    for font in () if lab else FONTS:
        assert found[font] and max(found[font]) == 0, (font, found[font])
