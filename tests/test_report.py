"""The main job's report page: sections, requests, figures, tables cut to their first rows,
messages, every text escaped; and the page as headless Chromium shows it."""
import contextlib
import io
import os
import re
from html.parser import HTMLParser

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from examples.notebook_browser import chromium_path, screenshot_page
from examples.report import Report
from quib.utils import TestResult

HOSTILE = '<script>alert("x")</script> & co'


def fit_task(report, scale):
    """Fits <b>nothing</b>: draws a line & writes a long table."""
    fig, ax = plt.subplots()
    ax.plot([0, 1], [0, scale])
    frame = pd.DataFrame({HOSTILE: np.arange(40) * scale, "city": ["Oslo", "<i>Lima</i>"] * 20})
    report.result("line", TestResult(data=frame, figure=fig), request="model_diagnose(show='line')")


def refuse_task(report):
    """Asks for a view that refuses."""
    def model_diagnose(**request):
        return TestResult(msg="Feature %s holds missing values." % HOSTILE)

    report.ask("refused ../../name", model_diagnose, show="weak", slice_features=[HOSTILE])


class Page(HTMLParser):
    """The tags of a page and the text inside each kind of tag."""

    def __init__(self):
        super().__init__()
        self.tags, self.texts, self.open = [], {}, []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag not in ("img", "meta"):
            self.open.append(tag)

    def handle_endtag(self, tag):
        assert self.open and self.open[-1] == tag, (tag, self.open[-3:])
        self.open.pop()

    def handle_data(self, data):
        if self.open:
            self.texts.setdefault(self.open[-1], []).append(data)


def small_report(folder):
    report = Report(str(folder))
    report.run(fit_task, 2.0, label="first")
    report.run(refuse_task)
    return report, report.write_index()


def test_a_report_page_has_its_sections_figures_tables_and_requests_all_escaped(tmp_path):
    report, path = small_report(tmp_path)
    text = open(path, encoding="utf-8").read()
    page = Page()
    page.feed(text)
    page.close()
    assert page.open == []  # every tag closed, in order

    # two sections, titled by the task (and its label), with the docstring as text
    assert page.texts["h2"] == ["Fit task (first)", "Refuse task"]
    assert "Fits <b>nothing</b>: draws a line & writes a long table." in page.texts["p"]
    # the figure is an image of a file beside the page; the table is a table cut at 15 of 40 rows
    images = [a["src"] for t, a in page.tags if t == "img"]
    assert images == ["line.png"] and os.path.exists(tmp_path / "line.png")
    assert sum(1 for t, _ in page.tags if t == "tr") == 16  # a header and 15 rows
    assert "First 15 of 40 rows." in page.texts["p"]
    assert pd.read_csv(tmp_path / "line.csv", index_col=0).shape == (40, 2)  # the file keeps every row
    # the request of each entry, and the refusal's message as text
    assert page.texts["code"] == ["model_diagnose(show='line')",
                                  "model_diagnose(show='weak', slice_features=['%s'])" % HOSTILE]
    assert "Feature %s holds missing values." % HOSTILE in page.texts["p"]
    # every text was escaped: no tag other than the page's own
    assert {t for t, _ in page.tags} <= {"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "p",
                                         "nav", "ol", "li", "a", "section", "div", "code", "img", "table", "thead",
                                         "tbody", "tr", "th", "td"}
    assert HOSTILE in page.texts["th"] and "<i>Lima</i>" in page.texts["td"]
    assert "<script>" not in text and "<i>" not in text
    assert report.files == {"line.png", "line.csv"}


def test_a_name_cannot_take_a_file_outside_the_folder(tmp_path):
    report = Report(str(tmp_path / "out"))
    report.table("../../escape me/<x>", pd.DataFrame({"a": [1]}))
    report.write_index()
    assert sorted(os.listdir(tmp_path)) == ["out"]
    assert report.files == {"_.._escape_me_x_.csv"}


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
def test_the_report_page_in_headless_chromium(tmp_path):
    _, path = small_report(tmp_path)
    png = str(tmp_path / "report.png")
    assert screenshot_page(path, png) == []  # every image loaded
    assert os.path.getsize(png) > 0
    os.remove(tmp_path / "line.png")
    assert screenshot_page(path, png) == ["line.png"]  # and a missing one is named


def broken_task(report):
    """Draws a line, then fails."""
    fit_task(report, 1.0)
    raise RuntimeError("the kernel drew no <figure>")


def test_a_failed_step_is_recorded_in_its_section_and_the_page_is_still_written(tmp_path, capsys):
    report = Report(str(tmp_path))
    assert report.run(broken_task) is None
    report.run(refuse_task)  # the next step still runs
    text = open(report.write_index(), encoding="utf-8").read()
    page = Page()
    page.feed(text)

    assert report.failed == ["Broken task"]
    assert page.texts["h2"] == ["Broken task", "Refuse task"]
    # what the step gave before it failed is kept, then its error and where it was raised
    assert [a["src"] for t, a in page.tags if t == "img"] == ["line.png"]
    assert "This step failed: RuntimeError: the kernel drew no <figure>" in page.texts["p"]
    assert "Steps that failed: Broken task." in page.texts["p"]
    trace = page.texts["code"][1]
    assert "test_report.py" in trace and "in broken_task: raise RuntimeError" in trace
    assert "<figure>" not in text  # escaped
    assert "Step failed: Broken task: RuntimeError" in capsys.readouterr().err


def test_the_notebook_kernels_draw_inline_whatever_backend_the_caller_names(tmp_path, monkeypatch):
    import subprocess
    import urllib.request

    from examples import notebook_browser

    started = {}

    class Server:
        def __init__(self, command, stdout, stderr, env):
            started["env"] = env

        def poll(self):
            return None

        def terminate(self):
            pass

        def wait(self, timeout=None):
            return 0

    class Status:
        def read(self):
            return b"{}"

    monkeypatch.setenv("MPLBACKEND", "Agg")
    monkeypatch.setattr(subprocess, "Popen", Server)
    monkeypatch.setattr(urllib.request, "urlopen", lambda url, timeout: Status())
    with notebook_browser.jupyter_server(str(tmp_path)):
        pass
    assert started["env"]["MPLBACKEND"] == "module://matplotlib_inline.backend_inline"


def solas_chart():
    """solas-ai's adverse impact ratio chart of women against men, as the main job's report gets it."""
    from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
    from tests.reference import parity

    api = FairnessAPI_solas(parity.loan_pipeline(parity.loan_frame()), original_scale=True)
    api.add_reference("gender", "male")
    api.add_protected("gender", "female")
    with contextlib.redirect_stdout(io.StringIO()):
        result = api.model_fairness(show="metrics")
    assert result.msg is None
    return result.data.plot()


@pytest.fixture(scope="module")
def charts(tmp_path_factory):
    """A report of two solas-ai charts: (report, the folder)."""
    folder = tmp_path_factory.mktemp("charts")
    report = Report(str(folder))
    chart = solas_chart()
    report.plotly("air", chart, request="model_fairness(show='metrics')")
    report.plotly("air again", chart)
    report.write_index()
    return report, folder


def test_the_report_carries_its_own_plotly_js_once_and_no_network_address(charts):
    import plotly.offline

    report, folder = charts
    assert report.files == {"air.html", "air_again.html", "plotly.min.js"}
    # the installed package's plotly.js, once, beside the pages that load it from there
    assert (folder / "plotly.min.js").read_text(encoding="utf-8") == plotly.offline.get_plotlyjs()
    for name in ("index.html", "air.html", "air_again.html"):
        text = (folder / name).read_text(encoding="utf-8")
        assert not re.search(r"""(src|href)=["']?(https?:)?//""", text), name
        assert len(text) < 100_000  # no inline copy of plotly.js
    assert re.findall(r"<script[^>]*\bsrc=\"([^\"]+)\"", (folder / "air.html").read_text(encoding="utf-8")) == \
        ["plotly.min.js"]


def test_no_typesetter_reads_the_reports_pages(charts):
    """A viewer that loads MathJax (a notebook showing the page, a site) would read "US$ 5 to $10"
    as mathematics: the index is of the classes MathJax passes over, and each chart tells plotly.js
    to typeset nothing, whatever the page loads."""
    _, folder = charts
    page = Page()
    page.feed((folder / "index.html").read_text(encoding="utf-8"))
    (body,) = [a for t, a in page.tags if t == "body"]
    assert {"tex2jax_ignore", "mathjax_ignore"} <= set(body["class"].split())
    for name in ("air.html", "air_again.html"):
        assert re.search(r'"typesetMath":\s*false', (folder / name).read_text(encoding="utf-8")), name


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
def test_the_reports_chart_draws_in_chromium_without_a_network(charts):
    from playwright.sync_api import sync_playwright

    _, folder = charts
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=chromium_path(), headless=True,
                                    args=["--no-sandbox", "--disable-dev-shm-usage"])
        try:
            page = browser.new_page()
            asked = []
            page.route("**/*", lambda route: route.continue_() if route.request.url.startswith("file:")
                       else (asked.append(route.request.url), route.abort()))
            page.goto((folder / "air.html").as_uri())
            page.wait_for_selector(".main-svg", timeout=60_000)
            bars = page.evaluate("() => document.querySelectorAll('.trace.bars .point path').length")
        finally:
            browser.close()
    assert asked == [] and bars > 0
