"""The fairness panels as users see them: built in a real kernel (nbclient), and driven in headless
Chromium through a local Jupyter server."""
import os

import nbformat
import pytest

from examples.notebook_browser import FONTS, broken_words, changed, chromium_path, cut_choices, drag, executed, \
    opened_notebook, overflowing, parted, set_output_width, settled, staggered, use_font, write_notebook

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


# A loan table of a user's: features named in up to 46 characters, groups in 24-45, an income band
# named with two dollar signs, three pairs registered on the fairness APIs (FairnessAPI, the solas
# one, the comparison of two models), and the segmented panel over the same model.
LONG_LOANS_CELL = '''\
import numpy as np, pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from quib.data.base import DataSet
from quib.workflow.pipeline import ModelPipeline
rng = np.random.default_rng(7)
n = 2000
bands = ["Yearly income under US$ 50k", "Yearly income US$ 50k to $100k", "Yearly income above US$ 100k"]
grades = ["Grade A prime borrower, lowest risk", "Grade B near-prime borrower with history", "Grade C standard borrower",
          "Grade D elevated risk borrower profile", "Grade E high risk borrower under manual review",
          "Grade F subprime borrower", "Grade G deep subprime borrower in collections"]
homes = ["Owns the home outright without mortgage", "Owns the home with an active mortgage", "Rents the home from a landlord"]
loans = pd.DataFrame({"loan_amount_requested_in_dollars": rng.lognormal(9.5, 0.6, n),
                      "annual_income_band_of_the_applicant": rng.choice(bands, n),
                      "credit_grade_assigned_by_lender": rng.choice(grades, n),
                      "home_ownership_status_of_applicant": rng.choice(homes, n),
                      "debt_to_income_ratio_in_percent_at_application": rng.uniform(0, 45, n)})
signal = 2 - loans["debt_to_income_ratio_in_percent_at_application"] / 10 + (loans["annual_income_band_of_the_applicant"] == bands[2])
loans["approved"] = np.where(rng.uniform(size=n) < 1 / (1 + np.exp(-signal)), 1, 0)
texts = ["annual_income_band_of_the_applicant", "credit_grade_assigned_by_lender", "home_ownership_status_of_applicant"]
loan_set = DataSet(loans, "approved", task_type="classification", feature_types={c: "categorical" for c in texts},
                   random_state=0)
loan_model = ModelPipeline(loan_set, HistGradientBoostingClassifier(max_iter=30, random_state=0), name="HGB").fit()
loan_linear = ModelPipeline(loan_set, LogisticRegression(max_iter=2000), name="Logistic").fit()

def with_pairs(api):
    for column, reference, protected in [(texts[0], bands[2], bands[1]), (texts[2], homes[0], homes[2]),
                                         (texts[1], grades[0], grades[6])]:
        api.add_reference(column=column, reference=reference)
        api.add_protected(column=column, protected=protected)
    return api
'''

LONG_PANEL_CELLS = ['''\
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.dashboard.parityview import FairnessPanel
FairnessPanel(with_pairs(FairnessAPI(loan_model, original_scale=True))).parityview()
''', '''\
from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
FairnessPanel(with_pairs(FairnessAPI_solas(loan_model, original_scale=True)), use_solas=True).parityview()
''', '''\
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from quib.dashboard.parityview import FairnessComparePanel
FairnessComparePanel(with_pairs(FairnessCompareAPI({"HGB": loan_model, "Logistic": loan_linear}))).compare_all_panel()
''', '''\
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from quib.dashboard.sliceview import SegmentedPanel
SegmentedPanel("jupyter", SegmentedDiagnoseAPI(loan_model)).whole_sliceview()
''']


def grade_groups(output):
    """The Setting page with the lender's grades offered as the reference and protected groups."""
    output.locator(".widget-toggle-button", has_text="Setting").first.click()
    output.locator(".widget-dropdown select").nth(1).select_option("credit_grade_assigned_by_lender", timeout=120_000)
    output.locator("select", has_text="Grade G deep subprime borrower in collections").first.wait_for(timeout=120_000)


def frailzone(output):
    output.get_by_role("button", name="Confirm").click()
    output.get_by_text("Diagnose segment is").first.wait_for(timeout=300_000)
    output.locator(".widget-toggle-button", has_text="Frailzone").first.click()
    output.get_by_text("Min Sample:").wait_for(timeout=300_000)


def tab(name):
    def show(output):
        output.locator(".widget-toggle-button", has_text=name).first.click()
        output.locator(".widget-toggle-button.mod-active", has_text=name).wait_for(timeout=120_000)
    return show


# Each page: its name, its panel's cell (counted from 0, the loans' own first), what opens it, how
# many charts it shows (the Binning and Frailzone pages none before a binning or a region is asked
# for), and whether they may stand in a box that scrolls them sideways. Every chart is held to the
# page's text. The segment grids and the thresholding curves (12 inches wide), the Setting page's
# group comparison (12 inches) and solas-ai's own charts (900 px) are drawn wider than a page and
# shown at that size in a box that scrolls sideways.
LONG_PAGES = [("fairness Setting", 1, grade_groups, 1, True), ("fairness Metrics", 1, tab("Metrics"), 1, False),
              ("fairness Segmented", 1, tab("Segmented"), 1, True), ("fairness Binning", 1, tab("Binning"), 0, False),
              ("fairness Thresholding", 1, tab("Thresholding"), 1, True),
              ("solas Metrics", 2, tab("Metrics"), 1, True), ("solas Segmented", 2, tab("Segmented"), 1, True),
              ("comparison Metrics", 3, tab("Metrics"), 1, False), ("comparison Segment", 3, tab("Segment"), 1, True),
              ("segmented Frailzone", 4, frailzone, 0, False)]

TYPESET_JS = "(cell) => document.querySelectorAll('.jp-CodeCell')[cell].querySelectorAll('mjx-container, .MathJax').length"

# The Thresholding page's slider readout and the texts of its table's Threshold column.
THRESHOLD_TEXTS_JS = """(cell) => {
  const root = document.querySelectorAll('.jp-CodeCell')[cell].querySelector('.jp-Cell-outputArea');
  const table = [...root.querySelectorAll('table')].find(t => t.offsetParent !== null);
  const slider = root.querySelector('.widget-readout').textContent.trim();
  if (table === undefined) return {slider, rows: []};  // between two requests
  const column = [...table.querySelectorAll('thead th')].findIndex(th => th.textContent.trim() === 'Threshold');
  return {slider, rows: [...table.querySelectorAll('tbody tr')].map(tr => tr.children[column].textContent.trim())};
}"""


def thresholds_read_once(page, cell, width, shot):
    """What the Thresholding page reads wrong at `width`: its table not whole in its box at a
    laptop's width (830 px), where its groups' names wrap to leave the Threshold and metrics'
    columns in sight, or its slider and rows naming the threshold in different texts. The table,
    below the sweep, is screenshot on its own into `shot`."""
    from tests.test_dashboard_layout_notebook import TABLE_WIDTHS_JS

    page.locator(".jp-CodeCell").nth(cell).locator(".jp-OutputArea-output:has(> table)").first.screenshot(path=shot)
    seen = []
    if width == 830:
        seen += [{"element": "table behind a scroll", "table": table, "box": box}
                 for table, box, _ in page.evaluate(TABLE_WIDTHS_JS, cell) if table > box + 0.5]
    return seen + two_threshold_texts(page.evaluate(THRESHOLD_TEXTS_JS, cell))


def two_threshold_texts(texts):
    """A finding when the Thresholding slider and its table's rows do not read one threshold text."""
    return [dict(texts, element="threshold texts")] if not texts["rows"] or set(texts["rows"]) != {texts["slider"]} else []


def dragged_threshold(page, cell, output):
    """The Thresholding slider let go at four fifths of its track, once its table has been redrawn:
    the slider's readout and the table's Threshold texts."""
    before = page.evaluate(THRESHOLD_TEXTS_JS, cell)
    drag(page, output.locator(".widget-hslider").first, 0, 0.8)
    page.wait_for_function("([cell, old]) => { const now = (%s)(cell); return now.rows.length > 0 && now.rows[0] !== old; }"
                           % THRESHOLD_TEXTS_JS, arg=[cell, before["rows"][0]], timeout=300_000)
    settled(page, output)
    return page.evaluate(THRESHOLD_TEXTS_JS, cell)


# What a page reads wrong beyond what every page is measured for, by its name.
PAGE_READINGS = {"fairness Thresholding": thresholds_read_once}


def words_broken_inside(page, cell):
    """The table texts of the cell's output cut inside a word: a text that wraps between its words
    (a group's name in a narrow column) reads whole."""
    return [f for f in broken_words(page, cell) if f["element"] == "heading" or f["shown"].replace("/", " ") != f["text"]]


@pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")
@pytest.mark.parametrize("lab", [False, True], ids=["Notebook 7", "JupyterLab"])
def test_the_fairness_pages_read_whole_with_long_names_at_every_width(tmp_path, lab):
    """On a loan table of long feature and group names, in either font and front end, at 830, 640
    and 480 px: no form scrolls sideways or cuts a drop-down's arrow (the label columns give their
    room to the drop-downs at 480), every label stays beside its control and the controls level, no
    word of a table is cut inside itself (a group's name wraps between its words), no dollar pair is
    typeset, and every chart is shown whole within its column (but those drawn wider than any page,
    in a box that scrolls them sideways), its names at least three quarters as tall as the page's
    smallest text. The Thresholding table is whole in its box at 830 px, and its slider reads the
    rows' threshold in their text, on opening and after a drag."""
    from tests.test_dashboard_reasonview_notebook import OUTPUT_WIDTHS, chart_screenshots, shown_names

    write_notebook(str(tmp_path / "loans.ipynb"), [LONG_LOANS_CELL] + LONG_PANEL_CELLS)
    found = {}
    with opened_notebook(str(tmp_path), "loans.ipynb", lab=lab) as page:
        for name, cell, show, count, scrolled in LONG_PAGES:
            output = page.locator(".jp-CodeCell").nth(cell).locator(".jp-Cell-outputArea")
            set_output_width(page, cell, OUTPUT_WIDTHS[0])
            # the kernel takes the page up before it is read: a toggle shows itself pressed at once,
            # while the page it opens may come a while later on a busy machine
            changed(page, output, lambda: show(output))
            if count:
                output.locator("img:visible").nth(count - 1).wait_for(timeout=300_000)
            for font in FONTS:
                use_font(page, font)
                for width in OUTPUT_WIDTHS:
                    assert abs(set_output_width(page, cell, width) - width) < 1, (name, font, width)
                    seen = (overflowing(page, cell) + cut_choices(page, cell) + parted(page, cell)
                            + staggered(page, cell) + words_broken_inside(page, cell))
                    if page.evaluate(TYPESET_JS, cell):
                        seen.append({"element": "typeset", "count": page.evaluate(TYPESET_JS, cell)})
                    shot = str(tmp_path / ("%s_%s_%d" % (name, font, width)).replace(" ", "_"))
                    seen += PAGE_READINGS.get(name, lambda *_: [])(page, cell, width, shot + "_table.png")
                    charts = shown_names(page, cell)
                    if len(charts) != count:
                        seen.append({"element": "charts", "count": len(charts)})
                    for chart in charts:
                        # a chart drawn wider than any page only in a box that scrolls it sideways
                        spills = chart["shown"] > chart["column"] + 0.5 and not chart["scrolled"]
                        if spills or chart["scrolled"] > scrolled or chart["names"] < 0.75 * chart["smallest"]:
                            seen.append(dict(chart, element="chart"))
                    if seen:
                        found[name, font, width] = seen
                    output.screenshot(path=shot + ".png")
                    chart_screenshots(page, cell, shot + "_chart%d.png")
            if name == "fairness Thresholding":
                dragged = two_threshold_texts(dragged_threshold(page, cell, output))
                if dragged:
                    found[name, "the slider dragged", 0] = dragged
    assert found == {}, "\n".join("%s at %s px in %s: %s" % (name, width, font, f)
                                  for (name, font, width), seen in found.items() for f in seen)
