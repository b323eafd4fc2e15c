"""DataQualityPanel as users see it: built and driven in a real kernel (nbclient), and in headless
Chromium through a local Jupyter server."""
import os

import nbformat
import pytest

from examples.notebook_browser import (chromium_path, executed, opened_notebook, quality_panel_cells,
                                       train_two_detectors, write_notebook)

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"

DRIVE_CELL = '''\
def find(widget, kind):
    found = [widget] if type(widget).__name__ == kind else []
    for child in getattr(widget, "children", ()):
        found += find(child, kind)
    return found

choose = [d for d in find(root, "Dropdown") if "Outlier Detection" in d.options][0]
choose.value = "Outlier Detection"
for key, row in panel.model_info_dict.items():
    row["check"].value = key in ("if", "ecod")
[b for b in find(panel.cache["Method"], "Button") if b.description == "RUN"][0].click()
print(sorted((name, type(run["estimator"]).__name__) for name, run in quality.custom_model_dict.items()))
'''


def test_a_kernel_builds_the_panel_and_trains_two_detectors(tmp_path):
    path = str(tmp_path / "quality.ipynb")
    write_notebook(path, quality_panel_cells() + [DRIVE_CELL])
    nb = nbformat.read(path, as_version=4)
    executed(nb, str(tmp_path))
    for cell in nb.cells:
        assert "error" not in [out["output_type"] for out in cell.outputs], cell.outputs
    assert any(WIDGET_VIEW in out.get("data", {}) for out in nb.cells[1].outputs)
    printed = "".join(out.get("text", "") for out in nb.cells[2].outputs if out["output_type"] == "stream")
    # each detector under its form's default run name
    assert printed.strip() == "[('ECOD-1', 'ECODDetector'), ('Isolation Forest-1', 'IsolationForest')]", printed


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
def test_quality_panel_in_headless_chromium(tmp_path):
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "quality.ipynb"), quality_panel_cells())
    with opened_notebook(folder, "quality.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.locator(".widget-dropdown select").first.wait_for()
        train_two_detectors(output)
        output.locator(".widget-toggle-button", has_text="Visualization").click()
        # the score distribution of the first trained detector is drawn
        output.locator(".widget-output img").first.wait_for(timeout=300_000)
        page.screenshot(path=os.path.join(folder, "quality_visualization.png"), full_page=True)
    assert os.path.getsize(os.path.join(folder, "quality_visualization.png")) > 0
