"""The data panels as users see them: the loader, the data panel's two pages, the EDA panel and the
two-sample panel built from one data API in a real kernel (nbclient), and the data panel driven in
headless Chromium through a local Jupyter server."""
import os

import nbformat
import pytest

from examples.notebook_browser import chromium_path, executed, opened_notebook, panel_cells, write_notebook

PANELS = ["DataLoaderPanel", "DataPanel:summary", "DataPanel:prepare", "EdaPanel", "TwoSampleTestPanel"]
WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"


def test_a_kernel_builds_the_data_panels_from_one_data_api(tmp_path):
    path = str(tmp_path / "data_panels.ipynb")
    write_notebook(path, panel_cells(["DataAPI"] + PANELS))
    nb = nbformat.read(path, as_version=4)
    executed(nb, str(tmp_path))
    for name, cell in zip(PANELS, nb.cells[2:]):
        kinds = [out["output_type"] for out in cell.outputs]
        assert "error" not in kinds, (name, cell.outputs)
        assert any(WIDGET_VIEW in out.get("data", {}) for out in cell.outputs), (name, kinds)
        streams = "".join(out.get("text", "") for out in cell.outputs if out["output_type"] == "stream")
        assert "Traceback" not in streams, (name, streams)


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
def test_data_panel_in_headless_chromium(tmp_path):
    folder = str(tmp_path)
    write_notebook(os.path.join(folder, "data.ipynb"), panel_cells(["DataAPI", "DataPanel:summary", "DataPanel:prepare"]))
    with opened_notebook(folder, "data.ipynb") as page:
        summary = page.locator(".jp-CodeCell").nth(2).locator(".jp-Cell-outputArea")
        summary.locator(".data-summary-tab").wait_for()
        # the tab box stays inside the cell's output
        edges = page.evaluate("() => { const t = document.querySelector('.data-summary-tab');"
                              " const o = t.closest('.jp-OutputArea-output').getBoundingClientRect();"
                              " const r = t.getBoundingClientRect(); return [o.left, r.left, r.right, o.right]; }")
        assert edges == sorted(edges), edges
        selects = summary.locator(".widget-dropdown select")
        selects.nth(0).select_option("tenure")
        selects.nth(1).select_option("categorical")
        summary.locator("button", has_text="OK").first.click()
        summary.get_by_text("Change type Done").wait_for(timeout=120_000)
        # the type changed in the data set: tenure is listed with the categorical features
        summary.locator(".widget-tab .lm-TabBar-tab", has_text="Categorical Attributes").click()
        summary.locator("td", has_text="tenure").first.wait_for(timeout=60_000)

        prepare = page.locator(".jp-CodeCell").nth(3).locator(".jp-Cell-outputArea")
        prepare.get_by_text("Default Data Preparation Done").wait_for(timeout=120_000)
        prepare.locator(".widget-dropdown select").nth(1).select_option("kmeans")
        prepare.locator("button", has_text="UPDATE").click()
        prepare.get_by_text("n_Clusters:").wait_for(timeout=120_000)
        prepare.get_by_text("Cluster 0(").wait_for(timeout=120_000)
        assert prepare.locator(".widget-hslider").count() == 4
        page.screenshot(path=os.path.join(folder, "data_panel.png"), full_page=True)
    assert os.path.getsize(os.path.join(folder, "data_panel.png")) > 0
