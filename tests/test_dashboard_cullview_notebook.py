"""The feature selection panel as users see it: built in a real kernel (nbclient), and driven in
headless Chromium through a local Jupyter server."""
import os

import nbformat
import pytest

from examples.notebook_browser import FONTS, chromium_path, executed, opened_notebook, overflowing, set_output_width, \
    use_font, write_notebook

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"

# A prepared data API on rows a user has: features of different ranges whose names do not sort in
# column order, a text category with a missing entry, and missing numbers.
SETUP_CELL = '''\
import numpy as np, pandas as pd
from quib.workflow.recorddesk import DataAPI
from quib.dashboard.cullview import FeatureSelectPanel

rng = np.random.default_rng(7)
n = 300
city = rng.choice(["Oslo", "Lima", "Pune"], n).astype(object)
frame = pd.DataFrame({"zz_income": rng.lognormal(10, 0.4, n), "tenure": rng.integers(0, 30, n).astype(float),
                      "city": city, "noise": rng.normal(size=n)})
frame["spend"] = 0.001 * frame["zz_income"] + 0.8 * frame["tenure"] + (city == "Lima") * 6.0 + rng.normal(scale=2.0, size=n)
frame.loc[::11, "tenure"] = np.nan
frame.loc[5, "city"] = None
api = DataAPI()
api.sampleingest(data=frame)
api.prepare_data(target="spend", task_type="regression", silent=True)
'''
PANEL_CELL = "panel = FeatureSelectPanel(api)\npanel.cullview()\n"
# Another panel over the same data API, open before the features are confirmed.
TWO_SAMPLE_CELL = "from quib.dashboard.contrastview import TwoSampleTestPanel\nTwoSampleTestPanel(api).contrastview()\n"


def _run(tmp_path, cells):
    path = str(tmp_path / "cull.ipynb")
    write_notebook(path, cells)
    nb = nbformat.read(path, as_version=4)
    executed(nb, str(tmp_path))
    return nb


# The Distance Correlation page's plot area.
PLOT_AREA_CELL = ("print(panel.cache['Distance Correlation'].children[2].children[0].children[0].children[0].model_id)\n")


def test_a_kernel_builds_the_panel_and_records_four_runs(tmp_path):
    nb = _run(tmp_path, [SETUP_CELL, "import sys\nprint('dcor' in sys.modules)\n" + PANEL_CELL,
                         "print([r['method'] for r in api.fs_list])\n", PLOT_AREA_CELL])
    panel_cell = nb.cells[1]
    kinds = [out["output_type"] for out in panel_cell.outputs]
    assert "error" not in kinds, panel_cell.outputs
    assert any(WIDGET_VIEW in out.get("data", {}) for out in panel_cell.outputs), kinds
    streams = "".join(out.get("text", "") for out in panel_cell.outputs if out["output_type"] == "stream")
    assert streams.strip() == "False" and "Traceback" not in streams and "Warning" not in streams, streams
    assert nb.cells[2].outputs[0]["text"].strip() == "['cor', 'dcor', 'pfi', 'rcit']"
    # the first distance correlation of the kernel: its wait told by the panel's own notice, taken
    # off once the result came; the page shows the chart, no warning with the cell's file and line
    state = nb.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]
    told = [m["state"] for m in state.values() if "loading dcor" in str(m["state"].get("value", ""))]
    assert len(told) == 1 and state[told[0]["layout"][len("IPY_MODEL_"):]]["state"]["display"] == "none"
    plot = state[nb.cells[3].outputs[0]["text"].strip()]["state"]["outputs"]
    assert [o["output_type"] for o in plot] == ["display_data"], plot
    assert "image/png" in plot[0]["data"] and "ipykernel" not in str(plot)


# The rows of the first table shown in the panel's cell: feature name and background colour.
ROWS_JS = """() => { const t = document.querySelectorAll('.jp-CodeCell')[1].querySelector('.jp-OutputArea table');
  if (t === null) return null;
  return {id: t.id, rows: [...t.querySelectorAll('tbody tr')].map(tr =>
    [tr.cells[0].textContent.trim(), getComputedStyle(tr.cells[0]).backgroundColor])}; }"""


# The UPDATE button of the page shown is enabled.
UPDATE_ON_JS = """() => [...document.querySelectorAll('.jp-CodeCell')[1].querySelectorAll('.widget-button')]
  .some(b => b.textContent.includes('UPDATE') && b.offsetParent !== null && !b.disabled)"""


# The choices of the first drop-down in a code cell's output.
CHOICES_JS = """(cell) => [...document.querySelectorAll('.jp-CodeCell')[cell].querySelector('.jp-Cell-outputArea select')
  .options].map(o => o.textContent)"""


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
def test_correlation_update_and_confirm_in_headless_chromium(tmp_path, lab):
    """A correlation run confirmed: the line of selected features names those the run kept, within
    the output at every width, and the two-sample page opened before offers only them."""
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "cull.ipynb"), [SETUP_CELL, PANEL_CELL, TWO_SAMPLE_CELL])
    with opened_notebook(folder, "cull.ipynb", lab=lab) as page:
        page.locator(".jp-CodeCell").nth(2).locator(".jp-Cell-outputArea select").first.wait_for(timeout=120_000)
        offered = page.evaluate(CHOICES_JS, 2)
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        # Each step waits for what the kernel shows in answer to the one before: a click made while
        # the kernel is still busy with an earlier one lands on the page as the kernel then has it.
        importance = output.locator("text=Top Percentage:")
        output.locator(".widget-toggle-button", has_text="Feature Importance").click()
        importance.wait_for()
        output.locator(".widget-toggle-button", has_text="Correlation").first.click()
        importance.wait_for(state="hidden")
        # the correlation page is shown (its kind of correlation), not the page before it
        output.locator(".widget-dropdown select:has(option:text-is('spearman'))").wait_for()
        output.locator("table").first.wait_for()
        before = page.evaluate(ROWS_JS)
        assert len(before["rows"]) == 4
        threshold = output.locator("input[type=number]").first
        threshold.fill("0.3")
        threshold.press("Enter")
        output.locator(".widget-button", has_text="UPDATE").first.click()
        # the run shows a new table: rows of the features over the threshold white, the others grey
        # (|r| of 0.77, 0.59, 0.19 and 0.003 here: two of them from 0.1 to 0.3)
        page.wait_for_function("(old) => { const t = document.querySelectorAll('.jp-CodeCell')[1]"
                               ".querySelector('.jp-OutputArea table'); return t !== null && t.id !== old; }",
                               arg=before["id"], timeout=120_000)
        after = page.evaluate(ROWS_JS)
        colours = {colour for _, colour in after["rows"]}
        assert colours <= {"rgb(255, 255, 255)", "rgb(128, 128, 128)"}, after
        white = [name for name, colour in after["rows"] if colour == "rgb(255, 255, 255)"]
        assert sorted(white) == ["tenure", "zz_income"], after
        # the run is over once its button is on again: CONFIRM applies what the page shows
        page.wait_for_function(UPDATE_ON_JS, timeout=120_000)
        output.locator(".widget-button", has_text="CONFIRM").first.click()
        line = output.locator("text=Selected Features:")
        line.wait_for(timeout=120_000)
        shown = output.locator(".widget-html", has_text="Selected Features:").first.inner_text()
        page.wait_for_function("([cell, count]) => (%s)(cell).length === count" % CHOICES_JS, arg=[2, 1 + len(white)],
                               timeout=120_000)
        confirmed = page.evaluate(CHOICES_JS, 2)
        found = {}
        for font in FONTS:
            use_font(page, font)
            for width in (830, 640, 480):
                set_output_width(page, 1, width)
                found[font, width] = overflowing(page, 1) + overflowing(page, 2)
                # the line of features and the two-sample page, each screenshot on its own
                for part, where in [("line", output.locator(".widget-html", has_text="Selected Features:").first),
                                    ("two_sample", page.locator(".jp-CodeCell").nth(2).locator(".jp-Cell-outputArea"))]:
                    where.screenshot(path=os.path.join(folder, "confirmed_%s_%s_%d.png" % (part, font.split()[0], width)))
    names = [n.strip() for n in shown.split("Selected Features:", 1)[1].split(",")]
    assert sorted(names) == sorted(white)
    assert offered == ["None", "zz_income", "tenure", "city", "noise"], offered
    assert confirmed == ["None"] + [f for f in offered if f in white], confirmed
    assert {key: seen for key, seen in found.items() if seen} == {}
