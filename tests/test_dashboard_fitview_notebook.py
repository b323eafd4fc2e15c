"""The model training panel as users see it: trained through its RUN button in a real kernel
(nbclient), and driven in headless Chromium through a local Jupyter server."""
import json

import nbformat
import pytest

from examples.notebook_browser import (chromium_path, executed, opened_notebook, panel_cells, train_in_panel,
                                       write_notebook)

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"

# Ticks GLM and Tree and presses RUN, as a click from the page would; then what the API holds.
PRESS_RUN = '''\
import ipywidgets, json
made = list(ipywidgets.widgets.widget._instances.values())
for box in made:
    if isinstance(box, ipywidgets.Checkbox) and box.description in ("GLM", "Tree"):
        box.value = True
[b for b in made if isinstance(b, ipywidgets.Button) and b.description == "RUN"][-1].click()
print(json.dumps({"runs": list(training.custom_model_dict), "failed": training.training_failed_list,
                  "board": list(training.get_leaderboard("MSE")["Model"]),
                  "names": training.custom_model_dict["GLM-1"].estimator.feature_names_}))
'''


def test_a_kernel_trains_two_models_through_the_panel(tmp_path):
    path = str(tmp_path / "training.ipynb")
    write_notebook(path, panel_cells(["ModelTrainingPanel"]) + [PRESS_RUN])
    nb = nbformat.read(path, as_version=4)
    executed(nb, str(tmp_path))
    for cell in nb.cells[1:]:
        assert "error" not in [out["output_type"] for out in cell.outputs], cell.outputs
    assert any(WIDGET_VIEW in out.get("data", {}) for out in nb.cells[1].outputs)
    assert not [out for cell in nb.cells[1:] for out in cell.outputs if out.get("name") == "stderr"]
    printed = "".join(out.get("text", "") for out in nb.cells[2].outputs if out.get("name") == "stdout")
    state = json.loads(printed.strip().splitlines()[-1])
    assert state["runs"] == ["GLM-1", "Tree-1"] and state["failed"] == []
    assert sorted(state["board"]) == ["GLM-1", "Tree-1"]
    assert state["names"] == ["tenure", "income", "zone", "age"]


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed")
def test_a_browser_ticks_two_models_runs_them_and_registers_one(tmp_path):
    write_notebook(str(tmp_path / "training.ipynb"), panel_cells(["ModelTrainingPanel"]))
    with opened_notebook(str(tmp_path), "training.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        output.get_by_role("button", name="RUN").wait_for()
        registered = train_in_panel(output)
        board = output.locator("table")
        assert board.count() == 2  # the leaderboard and the registered models
        assert "GLM-1" in board.nth(0).inner_text() and "Tree-1" in board.nth(0).inner_text()
        assert registered in board.nth(1).inner_text()
        assert "Traceback" not in output.inner_text()
