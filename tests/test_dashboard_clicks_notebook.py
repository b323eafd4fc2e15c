"""One click, one run, in a browser: a double click on a panel's action button reaches the kernel as
two messages, the second waiting while the first run goes on; only the first runs. A click on
another button made during a run is refused with a notice. Driven in headless Chromium through a
local Jupyter server; the API calls are counted in the kernel."""
import os

import pytest

from examples.notebook_browser import (PANEL_CELLS, QUALITY_PANEL_CELL, QUALITY_SETUP_CELL, SETUP_CELL, chromium_path,
                                       opened_notebook, write_notebook)
from tests.test_dashboard_cullview_notebook import UPDATE_ON_JS

pytestmark = pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")

# Counts the calls of one API operation and the click messages the kernel has handled for the
# buttons of one name (those the page builds later too), shown in a label of the page as
# "<clicks handled> <calls> <threads>": each click is counted once the button's own handlers have
# run, and the threads that handled them are named (a page may send a widget's messages to a
# subshell of the kernel, a thread of its own; a panel's are handled on the main shell).
COUNT_CELL = '''\
import ipywidgets, threading
counted = ipywidgets.Label("0 0 none")
threads = set()
counted.add_class("qb-counted")
calls = []
real = getattr(%(api)s, "%(operation)s")
def _counting(*args, **kwargs):
    calls.append(1)
    return real(*args, **kwargs)
setattr(%(api)s, "%(operation)s", _counting)
_handled = ipywidgets.Button._handle_custom_msg
def _seen(self, content, buffers):
    _handled(self, content, buffers)
    if self.description == "%(button)s" and content.get("event") == "click":
        threads.add(threading.current_thread().name)
        counted.value = "%%d %%d %%s" %% (int(counted.value.split()[0]) + 1, len(calls), ",".join(sorted(threads)))
ipywidgets.Button._handle_custom_msg = _seen
counted
'''


CULL_SETUP_CELL = '''\
import numpy as np, pandas as pd
from quib.workflow.recorddesk import DataAPI
from quib.dashboard.cullview import FeatureSelectPanel
rng = np.random.default_rng(7)
n = 300
frame = pd.DataFrame({"zz_income": rng.lognormal(10, 0.4, n), "tenure": rng.integers(0, 30, n).astype(float),
                      "city": rng.choice(["Oslo", "Lima", "Pune"], n), "noise": rng.normal(size=n)})
frame["spend"] = 0.001 * frame["zz_income"] + 0.8 * frame["tenure"] + rng.normal(scale=2.0, size=n)
api = DataAPI()
api.sampleingest(data=frame)
api.prepare_data(target="spend", task_type="regression", silent=True)
'''


# A button of that name in that cell is shown and enabled.
BUTTON_ON_JS = """([cell, name]) => [...document.querySelectorAll('.jp-CodeCell')[cell].querySelectorAll('.widget-button')]
  .some(b => b.textContent.includes(name) && b.offsetParent !== null && !b.disabled)"""


def _tick(output, names):
    for name in names:
        output.locator(".widget-checkbox", has_text=name).locator("input").check()


def _open_outlier_section(output):
    output.locator(".widget-dropdown select").nth(1).select_option("Outlier Detection")
    checklist = output.locator(".list .widget-checkbox")
    checklist.first.wait_for()
    for i in range(checklist.count()):
        box = checklist.nth(i).locator("input")
        if box.is_checked() != (checklist.nth(i).inner_text().strip() == "ECOD"):
            box.click()


def _kmeans(output):
    output.get_by_text("Default Data Preparation Done").wait_for(timeout=120_000)


# (panel cells, the panel's cell index, API object and operation counted, button, what readies
# the page, what the page shows when a run is done)
CASES = {
    "training RUN": ([SETUP_CELL % {"rows": 300, "seed": 3}, PANEL_CELLS["ModelTrainingPanel"]], 1, "training", "singlerun",
                     "RUN", lambda output: _tick(output, ["GLM"]), "Model Training Done"),
    "data-quality RUN": ([QUALITY_SETUP_CELL % {"rows": 300, "seed": 3}, QUALITY_PANEL_CELL], 1, "quality", "fit_get_method",
                         "RUN", _open_outlier_section, "Method Running Done"),
    "feature-selection UPDATE": ([CULL_SETUP_CELL, "panel = FeatureSelectPanel(api)\npanel.cullview()\n"], 1, "api",
                                 "select_feature", "UPDATE", lambda output: None, None),
    "data UPDATE": ([SETUP_CELL % {"rows": 300, "seed": 3}, PANEL_CELLS["DataAPI"], PANEL_CELLS["DataPanel:prepare"]], 2,
                    "data_api", "prepare_data", "UPDATE", _kmeans, "Update Data Preparation Done"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_double_click_runs_once(tmp_path, case):
    cells, index, api, operation, button, ready, done = CASES[case]
    cells = cells + [COUNT_CELL % {"api": api, "operation": operation, "button": button}]
    write_notebook(str(tmp_path / "clicks.ipynb"), cells)
    with opened_notebook(str(tmp_path), "clicks.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(index).locator(".jp-Cell-outputArea")
        ready(output)
        target = output.locator(".widget-button", has_text=button).first
        target.wait_for()
        # the clicks the button takes in the page, each sent to the kernel (one on a button the page
        # has disabled meanwhile is not: a slow page may take the second click of the two so)
        target.evaluate("b => { window.qbClicks = 0; b.addEventListener('click', () => { window.qbClicks += 1; }); }")
        target.dblclick()
        counted = page.locator(".qb-counted")
        # every click message handled: the first ran, a second came after it
        page.wait_for_function("() => window.qbClicks > 0 && "
                               "document.querySelector('.qb-counted').textContent.trim().startsWith(window.qbClicks + ' ')",
                               timeout=300_000)
        if done:
            output.get_by_text(done).first.wait_for(timeout=60_000)
        sent = page.evaluate("() => window.qbClicks")
        assert counted.inner_text().split()[:2] == [str(sent), "1"], (case, sent)
        # a click once the run is over runs again, handled where the first was: the kernel would send
        # the messages of a widget it has written to while handling a page's message to the shell the
        # page named, a thread of its own, but a panel's stay on the main shell
        page.wait_for_function(BUTTON_ON_JS, arg=[index, button], timeout=120_000)
        target.click()
        page.wait_for_function("(n) => document.querySelector('.qb-counted').textContent.trim().startsWith(n + ' 2 ')",
                               arg=sent + 1, timeout=300_000)
        assert counted.inner_text().split() == [str(sent + 1), "2", "MainThread"], case
        assert "Traceback" not in output.inner_text()
        page.screenshot(path=os.path.join(str(tmp_path), "clicks.png"), full_page=True)


# The selection runs wait, in the kernel, until the test lets them go: a click made meanwhile is
# one made during a run.
HOLD_CELL = '''\
import os, time
_select = api.select_feature
def _held(*args, **kwargs):
    deadline = time.monotonic() + 120
    while not os.path.exists(%(flag)r) and time.monotonic() < deadline:
        time.sleep(0.02)
    return _select(*args, **kwargs)
api.select_feature = _held
'''


# The first press's message is handled two seconds after it reached the kernel, as when a busy
# machine is slow to deliver it: by the stamps alone, the page's clock looks two seconds further
# behind the kernel's than it is.
LATE_CELL = '''\
import ipywidgets
_handle_late = ipywidgets.Button._handle_custom_msg
_late = [2.0]
def _first_late(self, content, buffers):
    if self.description == "UPDATE" and _late:
        time.sleep(_late.pop())
    _handle_late(self, content, buffers)
ipywidgets.Button._handle_custom_msg = _first_late
'''


@pytest.mark.parametrize("late", [False, True], ids=["prompt", "first message late"])
def test_a_click_on_another_button_during_a_run_is_refused_with_a_notice(tmp_path, late):
    flag = str(tmp_path / "release")
    write_notebook(str(tmp_path / "confirm.ipynb"),
                   [CULL_SETUP_CELL, "panel = FeatureSelectPanel(api)\npanel.cullview()\n", HOLD_CELL % {"flag": flag}]
                   + ([LATE_CELL] if late else []))
    with opened_notebook(str(tmp_path), "confirm.ipynb") as page:
        output = page.locator(".jp-CodeCell").nth(1).locator(".jp-Cell-outputArea")
        update = output.locator(".widget-button", has_text="UPDATE").first
        update.click()
        page.wait_for_function(UPDATE_ON_JS.replace("!b.disabled", "b.disabled"), timeout=60_000)  # the run is under way
        confirm = output.locator(".widget-button", has_text="CONFIRM")
        confirm.click()
        open(flag, "w").close()
        output.get_by_text("pressed while another run was going on").wait_for(timeout=120_000)
        assert output.get_by_text("Selected Features:").count() == 0  # nothing applied
        # once the run is over (its button on again), CONFIRM applies the run the page shows
        page.wait_for_function(UPDATE_ON_JS, timeout=120_000)
        confirm.click()
        output.get_by_text("Selected Features:").wait_for(timeout=120_000)
        page.screenshot(path=os.path.join(str(tmp_path), "confirm.png"), full_page=True)
