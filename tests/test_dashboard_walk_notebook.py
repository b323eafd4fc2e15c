"""Every page and every chart of every panel as a user sees it: each panel over a general social
survey's table (or a census's) in a notebook of its own, opened in headless Chromium through a local
Jupyter server (Notebook 7 and JupyterLab), walked page by page as the panel's own switchers offer
its pages and views, and looked at in two fonts at the output widths of a laptop, of the least the
panels hold beside a side bar, and of a half-screen window. Each chart is read from its figure's
own artists (recorded in the kernel as the notebook draws it): its smallest text as shown, its
texts drawn over one another or over the plot's data, and at the laptop's width its key part in
view without scrolling; each table is whole in its box."""
import base64
import io
import json
import os

import matplotlib.pyplot as plt
import numpy as np
import pytest
from IPython.core.pylabtools import print_figure

from examples.chart_record import chart_record, png_digest
from examples.notebook_browser import (FONTS, LAPTOP_WIDTH, WALK_PANELS, chart_findings, charts_shown, chromium_path,
                                       opened_notebook, output_screenshot, page_findings, set_output_width, settled, use_font,
                                       walk_pages, write_notebook)

needs_chromium = pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Output areas of a laptop's notebook, of the least the panels hold beside a side bar, and of a
# half-screen window.
OUTPUT_WIDTHS = (LAPTOP_WIDTH, 640, 480)

# The first cell of every notebook: the kernel records each figure it draws (examples.chart_record).
RECORDER_CELL = """\
import sys
sys.path.insert(0, %r)
from examples.chart_record import record_charts
record_charts("charts")
""" % ROOT


def _bars(ax, names, colour="#ff0000"):
    ax.bar(range(len(names)), np.arange(1, len(names) + 1), color=colour)
    ax.set_xticks(range(len(names)), names)


def crowded_names(fig):
    _bars(fig.add_subplot(), ["category number %d" % i for i in range(8)])


def names_turned_over_the_map(fig):
    ax = fig.add_subplot()
    ax.imshow(np.arange(25).reshape(5, 5))
    ax.set_xticks(range(5), ["a long column name %d" % i for i in range(5)], rotation=60, va="bottom")


def names_turned_under_the_map(fig):
    ax = fig.add_subplot()
    ax.imshow(np.arange(25).reshape(5, 5))
    ax.set_xticks(range(5), ["a long column name %d" % i for i in range(5)], rotation=60, ha="right")


def legend_over_the_bars(fig):
    ax = fig.add_subplot()
    for i in range(3):
        ax.bar(range(3), 5, bottom=5 * i, label="a group of twenty-five chars %d" % i)
    ax.legend(loc="center")


def node_names_over_each_other(fig):
    ax = fig.add_subplot()
    ax.scatter([0, 1], [0, 1])
    ax.text(0.3, 0.5, "score_of_force_one")
    ax.text(0.35, 0.52, "score_of_force_two")


def values_written_in_the_cells(fig):
    ax = fig.add_subplot()
    ax.imshow(np.arange(9).reshape(3, 3), cmap="Greys")
    for i in range(9):
        ax.text(i % 3, i // 3, "0.%d" % i, ha="center", va="center", color="tab:red")
    ax.set_xticks(range(3), ["a", "b", "c"])


def threshold_line_and_small_names(fig):
    ax = fig.add_subplot()
    _bars(ax, ["a", "b", "c"], colour="#0000ff")
    ax.axvline(2.8, color="#ff0000")
    ax.set_title("Threshold", fontsize=5)


# Known figures (4 x 3 in at 100 dpi) and what their records hold: the texts drawn over one
# another, over the data (kinds), and the size of the smallest text.
KNOWN_FIGURES = {
    "crowded names": (crowded_names, "category number", [], 10),
    "names turned over the map": (names_turned_over_the_map, "", ["tick"] * 5, 10),
    "names turned under the map": (names_turned_under_the_map, "", [], 10),
    "legend over the bars": (legend_over_the_bars, "", ["legend"], 10),
    "node names over each other": (node_names_over_each_other, "score_of_force", [], 10),
    "values written in the cells": (values_written_in_the_cells, "", [], 10),
    "threshold line and small names": (threshold_line_and_small_names, "", [], 5),
}


def _record(draw):
    fig = plt.figure(figsize=(4, 3), dpi=100)
    draw(fig)
    png = print_figure(fig, "png", base64=True)  # as the notebook's own formatter draws it
    record = chart_record(fig, png)
    plt.close(fig)
    return record, np.asarray(plt.imread(io.BytesIO(base64.b64decode(png))))


@pytest.mark.parametrize("case", list(KNOWN_FIGURES))
def test_a_record_finds_the_texts_drawn_over_texts_or_data_and_the_key_part(case):
    draw, over_text, over_data, smallest = KNOWN_FIGURES[case]
    record, png = _record(draw)
    assert [png.shape[1], png.shape[0]] == record["png"]
    assert all(a.startswith(over_text) and b.startswith(over_text) for a, b, _ in record["over_text"]), record
    assert bool(record["over_text"]) == bool(over_text), record
    assert sorted(kind for _, kind, _ in record["over_data"]) == over_data, record
    assert record["smallest"]["px"] == pytest.approx(smallest / 72 * 100)
    # the key part: every pixel of the bars and the line (pure blue and red in the PNG) inside it
    marked = np.nonzero((png[:, :, :3].max(axis=2) > 0.9) & (png[:, :, :3].min(axis=2) < 0.1)
                        & (np.abs(png[:, :, 0] - png[:, :, 2]) > 0.9))
    if len(marked[0]):
        x0, y0, x1, y1 = record["key"]
        assert x0 - 1 <= marked[1].min() and marked[1].max() <= x1 + 1, (record["key"], marked[1].min(), marked[1].max())
        assert y0 - 1 <= marked[0].min() and marked[0].max() <= y1 + 1, (record["key"], marked[0].min(), marked[0].max())


def test_a_chart_shown_at_a_fraction_or_scrolled_is_found_at_its_size_as_shown():
    record, _ = _record(threshold_line_and_small_names)
    width, height = record["png"]
    x0, _, x1, _ = record["key"]
    whole = {"kind": "image/png", "drawn": [width, height], "shown": [100, 50, width, height],
             "view": [100, 50, 100 + width, 50 + height]}
    # the title of 5 pt (6.9 px): under three quarters of a page's text of 10 px, not of 6
    assert chart_findings(whole, record, 6, LAPTOP_WIDTH) == []
    assert [f[0] for f in chart_findings(whole, record, 10, LAPTOP_WIDTH)] == ["small text"]
    # shown at half its size, its title at 3.5 px
    half = dict(whole, shown=[100, 50, width / 2, height / 2], view=[100, 50, 100 + width / 2, 50 + height / 2])
    assert [f[0] for f in chart_findings(half, record, 6, LAPTOP_WIDTH)] == ["small text"]
    # in a box that shows its left part only: the line and the last bar out of view at the laptop's
    # width, not judged at a narrower one
    cut = dict(whole, view=[100, 50, 100 + (x0 + x1) / 2, 50 + height])
    assert [f[0] for f in chart_findings(cut, record, 6, LAPTOP_WIDTH)] == ["key part out of view"]
    assert chart_findings(cut, record, 6, 480) == []
    assert [f[0] for f in chart_findings(whole, None, 6, LAPTOP_WIDTH)] == ["no record"]
    assert png_digest(base64.b64encode(b"\x89PNG").decode()) == png_digest(b"\x89PNG")


# A page of one code cell whose output shows a chart in a box of the given width that scrolls sideways.
SCROLLED_CHART_PAGE = """<div class="jp-CodeCell"><div class="jp-Cell-outputArea" style="width: 830px">
<div style="width: %dpx; overflow-x: auto"><img src="data:image/png;base64,%s"></div></div></div>"""


@needs_chromium
def test_a_chart_in_a_box_that_scrolls_sideways_is_found_with_its_key_part_out_of_view(tmp_path):
    from playwright.sync_api import sync_playwright

    fig = plt.figure(figsize=(4, 3), dpi=100)
    threshold_line_and_small_names(fig)
    png = print_figure(fig, "png", base64=True)
    record = chart_record(fig, png)
    plt.close(fig)
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=chromium_path(), headless=True, args=["--no-sandbox"])
        try:
            page = browser.new_page(viewport={"width": 1000, "height": 600})
            found = {}
            for box in (record["png"][0] - 60, record["png"][0] + 10):
                html = tmp_path / ("box%d.html" % box)  # a file: a secure context, as the notebook's server is
                html.write_text(SCROLLED_CHART_PAGE % (box, png))
                page.goto(html.as_uri())
                page.wait_for_function("() => [...document.images].every(img => img.complete)")
                [chart] = charts_shown(page, 0)
                assert chart["drawn"] == record["png"] and chart["view"][2] == pytest.approx(8 + min(box, record["png"][0]), abs=1), chart
                found[box > record["png"][0]] = [check for check, _ in chart_findings(chart, record, 6, LAPTOP_WIDTH)]
        finally:
            browser.close()
    # the threshold line at the chart's right, hidden by the box but within the window
    assert found == {False: ["key part out of view"], True: []}


# The pages the walk finds at fault, keyed by panel, page (its path of choices) and check, each naming
# why: a chart kept at the size its request fixes, or a mend under way. An entry fails the walk once
# its page is right: take it out then.
# Charts whose size their request fixes (it passes no figure size, or solas-ai draws at its own
# width): wider than a page, they stay at that size in a box that scrolls sideways.
OWN_SIZE = "drawn at the size its request fixes, shown whole in a box that scrolls sideways"
# The network's profile (8 x 8 in), pair (6 x 6 in) and summary charts (8 x 6 in) at the sizes their
# requests fix, shown scaled to their half-page column.
RELUDNN_OWN_SIZE = "the ReLU network's charts drawn at the sizes their requests fix, scaled to their column"
KNOWN = {
    ("ExplainPanel:three classes", "Local-Explainability", "key part out of view"):
        OWN_SIZE + " (the SHAP waterfall's f(x) and bars)",
    ("FairnessPanel", "Setting", "key part out of view"): OWN_SIZE + " (the group comparison)",
    ("FairnessPanel", "Thresholding", "key part out of view"): OWN_SIZE + " (the threshold sweep's line)",
    ("FairnessPanel", "Segmented", "key part out of view"): OWN_SIZE + " (the segment charts)",
    ("FairnessPanel:solas", "Metrics", "key part out of view"): OWN_SIZE + " (solas' charts)",
    ("FairnessPanel:solas", "Segmented", "key part out of view"): OWN_SIZE + " (solas' charts)",
    ("FairnessComparePanel", "Segment", "key part out of view"): OWN_SIZE + " (the comparison's Segment)",
    ("InterpretPanel:reludnn", "Global-Interpretability", "small text"): RELUDNN_OWN_SIZE,
    ("InterpretPanel:reludnn", "LLM-Summary", "small text"): RELUDNN_OWN_SIZE,
}
# Found in JupyterLab only.
KNOWN_IN_LAB = {}


@needs_chromium
@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
@pytest.mark.parametrize("panel", list(WALK_PANELS))
def test_every_page_and_chart_of_the_panel_reads_as_shown(tmp_path, panel, lab):
    """Every page and view of the panel, at 830, 640 and 480 px in either font: every chart's
    smallest text at least three quarters of the page's, no text drawn over another or over the
    plot's data, at 830 the chart's key part in view without scrolling and every table whole in its
    box; every chart the kernel drew for the panel is on a page the walk showed."""
    folder = str(tmp_path)
    table, panel_cell = WALK_PANELS[panel]
    write_notebook(os.path.join(folder, "walk.ipynb"), [RECORDER_CELL, table, panel_cell])
    records = os.path.join(folder, "charts")
    found, seen = {}, set()
    with opened_notebook(folder, "walk.ipynb", lab=lab) as page:
        output = page.locator(".jp-CodeCell").nth(2).locator(".jp-Cell-outputArea")
        for cell in (1, 2):  # the table and the panel built
            shown = page.locator(".jp-CodeCell").nth(cell).locator(".jp-Cell-outputArea").inner_text()
            assert "Traceback" not in shown, shown[-3000:]

        def visit(path):
            name = " / ".join(path) or "(the page)"
            for width in OUTPUT_WIDTHS:
                assert abs(set_output_width(page, 2, width) - width) < 1, (name, width)
                settled(page, output)
                for font in FONTS:
                    use_font(page, font)
                    for check, where, detail in page_findings(page, 2, records, width, seen):
                        found.setdefault((panel, name, check), []).append((width, font, where, detail))
                output_screenshot(page, 2, os.path.join(folder, ("%s_%d.png" % (name, width)).replace(" ", "_").replace("/", "-")))
            set_output_width(page, 2, OUTPUT_WIDTHS[0])

        visited = walk_pages(page, 2, visit)
    # every chart the kernel drew for the panel shown on a page, or one of its kind (its titles or
    # its axes' labels): a view drawn again shows its last drawing only, and a request may draw a
    # figure on its way to the one it shows
    drawn = {}
    for name in os.listdir(records) if os.path.isdir(records) else []:
        with open(os.path.join(records, name)) as f:
            record = json.load(f)
        drawn[name[:-len(".json")]] = (tuple(record.get("titles", ())), tuple(record.get("labels", ())))
    kinds = {part for digest in seen if digest in drawn for part in drawn[digest]}
    unseen = sorted({kind for kind in drawn.values() if not set(kind) & kinds})
    known = {**KNOWN, **(KNOWN_IN_LAB if lab else {})}
    unexpected = {key: findings for key, findings in found.items() if key not in known}
    mended = [key for key in known if key[0] == panel and key not in found]
    assert visited and not unseen and not unexpected and not mended, "\n".join(
        ["pages: %s" % [" / ".join(p) for p in visited], "charts drawn that no page showed (their titles): %s" % unseen]
        + ["%s | %s | %s: %s" % (key + (findings[:3],)) for key, findings in unexpected.items()]
        + ["now right, take out of KNOWN (or KNOWN_IN_LAB): %s" % (key,) for key in mended])
