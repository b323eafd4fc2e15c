"""The data-side tables in a real front end (Notebook 7 and JupyterLab, headless Chromium through a
local Jupyter server): a group and a column whose names hold dollar signs read as typed in the data
panel's configuration and in the data quality panel's integrity tables, though the page's
typesetter reads what stands between two dollar signs as mathematics."""
import os

import pytest

from examples.notebook_browser import chromium_path, opened_notebook, write_notebook

pytestmark = pytest.mark.skipif(chromium_path() is None,
                                reason="Chromium is not installed (Debian: apt-get install chromium)")

GROUP = "Suburb, rent US$ 1k to $2k a month"
COLUMN = "monthly fee paid, US$ 5 to $10"

SETUP_CELL = '''\
import numpy as np, pandas as pd
from quib.config.knobsheet import od_param_items
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.recorddesk import DataAPI

rng = np.random.default_rng(3)
n = 200
frame = pd.DataFrame({"urban_or_rural_area_of_the_household": rng.choice(["City centre", %(group)r], n),
                      %(column)r: rng.normal(7.5, 1.0, n), "tenure": rng.integers(0, 40, n).astype(float),
                      "churn": rng.choice(["yes", "no"], n)})
frame.loc[3, "urban_or_rural_area_of_the_household"] = %(group)r
for row in (7, 11):  # a row repeated: the duplicated check's one group
    frame.iloc[row] = frame.iloc[3]
data_api = DataAPI()
data_api.sampleingest(data=frame)
data_api.set_exclude([%(column)r])
data_api.prepare_data(target="churn", silent=True)
quality = DataQualityAPI(data_api, od_param_items)
''' % {"group": GROUP, "column": COLUMN}

PREPARE_CELL = '''\
from quib.dashboard.recordview import DataPanel
DataPanel(data_api).data_prepare_panel()
'''

QUALITY_CELL = '''\
from quib.dashboard.hygieneview import DataQualityPanel
DataQualityPanel("jupyter", quality).train_all_panel()
'''

# The cells of every table shown in a cell's output that names `text`, as the page shows them.
TABLE_TEXTS_JS = """([cell, text]) => [...document.querySelectorAll('.jp-CodeCell')[cell].querySelectorAll('table')]
  .filter(t => t.offsetParent !== null)
  .map(t => [...t.querySelectorAll('td, th')].map(c => c.innerText.trim()))
  .filter(cells => cells.some(c => c.includes(text)))"""

TYPESET_JS = "() => document.querySelectorAll('.jp-CodeCell mjx-container, .jp-CodeCell .MathJax').length"


def cells_naming(page, cell, text):
    page.wait_for_function(TABLE_TEXTS_JS + ".length > 0", arg=[cell, text], timeout=180_000)
    page.wait_for_timeout(1000)  # the page's typesetter runs after the table is shown
    return [c for table in page.evaluate(TABLE_TEXTS_JS, [cell, text]) for c in table]


@pytest.mark.parametrize("lab", [False, True], ids=["notebook 7", "jupyterlab"])
def test_names_with_dollar_signs_read_as_typed_in_the_data_tables(tmp_path, lab):
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "typed.ipynb"), [SETUP_CELL, PREPARE_CELL, QUALITY_CELL])
    with opened_notebook(folder, "typed.ipynb", lab=lab) as page:
        config = cells_naming(page, 1, "Excluded columns")
        quality = page.locator(".jp-CodeCell").nth(2).locator(".jp-Cell-outputArea")
        quality.locator("select", has=page.locator("option", has_text="Duplicated Check")).select_option(
            "Duplicated Check")
        duplicated = cells_naming(page, 2, "Suburb")
        typeset = page.evaluate(TYPESET_JS)
        page.screenshot(path=os.path.join(folder, "typed.png"), full_page=True)
    assert config[config.index("Excluded columns") + 1] == COLUMN, config
    assert GROUP in duplicated and not any("US1" in c for c in duplicated), duplicated
    assert typeset == 0
