"""The outlier Comparison form as the style sheet lays it out, on a page of the form's own boxes
(no notebook): at every width each control takes the pointer where it is drawn (the form's columns
overlap where they share a grid column) and the rows read in order. A drop-down's description
beside its box, or above it where its column is narrow."""
import os

import pytest

from examples.notebook_browser import chromium_path, cut_choices, parted, sideways, sticking_out, use_font
from tests.test_dashboard_layout_notebook import known_page, output

pytestmark = pytest.mark.skipif(chromium_path() is None, reason="Chromium is not installed (Debian: apt-get install chromium)")

STYLE = os.path.join(os.path.dirname(__file__), "..", "src", "quib", "dashboard", "style.css")


def column(children, width):
    return '<div class="widget-box widget-vbox" style="width: %s">%s</div>' % (width, "".join(children))


LABEL = '<div class="widget-html"><div class="widget-html-content">%s</div></div>'
CHOOSER = ('<div class="widget-inline-hbox widget-dropdown"><select><option>Select Method</option>'
           '<option>Isolation Forest-1</option></select></div>')
BOX = '<div class="widget-inline-hbox widget-text"><input type="number" value="0.999"></div>'
GAP = '<div class="widget-box" style="width: 10px"></div>'
HIDDEN = '<div class="widget-html" style="visibility: hidden"><div class="widget-html-content"><p>Method 3:</p></div></div>'

# The page's boxes as the panel builds them: five columns and two gaps in a form of 80 %.
FORM = ('<div class="qb-panel"><div class="widget-box widget-vbox" style="width: {width}px">'
        '<div class="widget-box widget-hbox qb-method-rows" style="width: 80%">' + "".join([
    column([LABEL % ("Method %d:" % k) for k in (1, 2, 3)], "120px"), column([CHOOSER] * 3, "30%"), GAP,
    column([LABEL % "Threshold:"] * 3, "120px"), column([BOX] * 3, "30%"), GAP,
    column([HIDDEN, HIDDEN, '<button class="pbtn">Compare</button>'], "120px")]) + '</div></div></div>')

# Each element of the form in reading order, with whether the pointer reaches it at its middle.
READ_JS = """() => {
  const form = document.querySelector('.qb-method-rows'), cols = [...form.children].filter(c => c.matches('.widget-vbox'));
  const order = [0, 1, 2].flatMap(k => [0, 1, 2, 3].map(c => cols[c].children[k])).concat([cols[4].children[2]]);
  return order.map(e => {
    const r = e.getBoundingClientRect(), target = e.querySelector('select, input, button') || e;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {text: (e.innerText || '').trim().split('\\n')[0], left: r.left, top: r.top, bottom: r.bottom,
            reached: hit !== null && target.contains(hit)};
  });
}"""


@pytest.mark.parametrize("width, per_line", [(900, 5), (650, 4), (420, 2)])
def test_the_comparison_form_reads_row_by_row_and_each_control_takes_the_pointer(width, per_line):
    with open(STYLE, encoding="utf-8") as fh:
        style = fh.read()
    with known_page('<html><body style="font: 13px sans-serif"><style>%s</style>%s</body></html>' % (style, FORM.replace('{width}', str(width)))) as page:
        shown = page.evaluate(READ_JS)
    assert all(e["reached"] for e in shown), shown
    # row k: "Method k:", its chooser, "Threshold:", its box, each after the one before it
    for a, b in zip(shown, shown[1:]):
        same_line = a["top"] < b["bottom"] and b["top"] < a["bottom"]
        assert (a["left"] < b["left"]) if same_line else (a["top"] < b["top"]), (a, b)
    # on the first row's line: the whole row, or "Method 1:" and its chooser only
    middle = (shown[0]["top"] + shown[0]["bottom"]) / 2
    assert sum(e["top"] < middle < e["bottom"] for e in shown[:12]) == min(per_line, 4), shown
    compare = shown[-1]
    beside = compare["top"] < shown[11]["bottom"] and shown[11]["top"] < compare["bottom"]
    assert beside == (per_line == 5), (compare, shown[11])


# A column of the explanation's Global page: a drop-down of feature names with its description.
DESCRIBED = ('<div class="qb-panel"><div class="widget-box widget-vbox" style="display: flex; flex-direction: column; '
             'width: {width}px"><div class="widget-inline-hbox widget-dropdown" style="display: flex">'
             '<label class="widget-label">Feature 1:</label><select><option>tenure</option>'
             '<option>composite_base_year_test_score</option></select></div></div></div>')


@pytest.mark.parametrize("width, above", [(420, False), (260, True)])
def test_a_description_stands_above_its_drop_down_only_where_its_column_has_no_room_for_both(width, above):
    with open(STYLE, encoding="utf-8") as fh:
        style = fh.read()
    html = '<html><body style="font: 13px sans-serif"><style>%s</style>%s</body></html>' % (
        style, output(DESCRIBED.replace("{width}", str(width))))
    with known_page(html) as page:
        use_font(page, "DejaVu Sans")
        found = cut_choices(page, 0) + sticking_out(page, 0) + parted(page, 0) + sideways(page, 0)
        label, box = (page.locator(kind).bounding_box() for kind in ("label", "select"))
    assert found == [], found
    assert (box["y"] >= label["y"] + label["height"] - 0.5) == above, (label, box)


# A form of level label columns as the panels build it (the segmented Distribution form): a label
# column, a drop-down column of a share of the row holding the user's feature names, a gap, a
# second pair, in a panel filling a notebook's output area.
FORM_GAP = '<div class="widget-box qb-form-gap" style="width: 10px"></div>'


def drop_down(*choices, cell=True):
    return '<div class="widget-inline-hbox widget-dropdown%s"><select>%s</select></div>' % (
        " form-cell" if cell else "", "".join("<option>%s</option>" % choice for choice in choices))


NAMES = {"46 characters": "highest_year_of_school_completed_by_respondent",
         "60 characters": "highest_year_of_school_completed_by_respondent_or_by_a_parent",
         "28 characters": "distance_to_nearest_college"}
LEVEL_FORM = ('<div class="qb-panel" style="padding: 15px">'
              '<div class="widget-box widget-hbox qb-form-row qb-level-labels" style="width: 100%">'
              + column([LABEL % "Target Feature:"], "120px")
              + column([drop_down("All", "{name}")], "15%") + FORM_GAP
              + column([LABEL % "PSI Buckets:"], "100px")
              + column([drop_down("uniform", "quantile")], "15%") + '</div></div>')


# A drop-down as the widgets draw it: its arrow in its right padding, its box within its margins.
WIDGET_SELECT = (".widget-dropdown { display: flex; margin: 2px } "
                 "select { appearance: none; padding: 0 20px 0 8px; border: 1px solid #9e9e9e; height: 28px }")


@pytest.mark.parametrize("name", list(NAMES))
@pytest.mark.parametrize("width", [760, 480, 360])
def test_a_drop_down_of_long_names_keeps_beside_its_label_within_the_page(name, width):
    """A drop-down of the user's feature names is as wide as its longest name while its line has room
    for it beside its label, and takes what the line leaves when not (the chosen name showing its
    start in the box): its label stays beside it, and nothing scrolls sideways, in either font."""
    with open(STYLE, encoding="utf-8") as fh:
        style = fh.read()
    html = '<html><body style="font: 13px sans-serif; margin: 0"><style>%s%s</style>%s</body></html>' % (
        style, WIDGET_SELECT, output(LEVEL_FORM.replace("{name}", NAMES[name]), area="width: %dpx" % width))
    with known_page(html) as page:
        for font in ("DejaVu Sans", "Liberation Sans"):
            use_font(page, font)
            found = sticking_out(page, 0) + parted(page, 0) + sideways(page, 0)
            assert found == [], (font, found)
            cut = cut_choices(page, 0)
            # the line's room beside the label column, and the drop-down's width
            room, box = page.evaluate("""() => {
              const [label, choices] = document.querySelectorAll('.qb-form-row > .widget-vbox');
              return [document.querySelector('.qb-form-row').clientWidth - label.getBoundingClientRect().width,
                      choices.querySelector('select').getBoundingClientRect().width];
            }""")
            if cut:  # cut where its line has no room: it takes all the line leaves
                assert cut[0]["scroll"] > room - 10 and box >= room - 20, (font, cut, room, box)
            if width > 560 or name == "28 characters":
                assert cut == [], (font, cut)



# The fairness Setting page's group row: "Add Category:" and a drop-down of feature names, then a
# column holding the Reference and Protected pickers (each a row of a label and a drop-down of the
# column's groups, side by side while they fit) and the ADD button; the widgets' own flex rows.
PICKER = ('<div class="widget-box widget-hbox qb-form-row" style="display: flex; width: 48%; min-width: 260px">'
          + column([LABEL % "{label}:"], "80px")
          + column([drop_down("{group}", cell=False)], "calc(100% - 90px)") + '</div>')
GROUP_FORM = ('<div class="qb-panel" style="padding: 15px">'
              '<div class="widget-box widget-hbox qb-form-row" style="width: 100%">'
              + column([LABEL % "Add Category:"], "130px")
              + column([drop_down("{name}")], "15%") + FORM_GAP
              + column(['<div class="widget-output"><div class="widget-box widget-hbox" style="display: flex; flex-flow: row wrap; '
                        'justify-content: space-between; width: 100%">'
                        + PICKER.replace("{label}", "Reference").replace("{group}", "White respondent (reference group)")
                        + PICKER.replace("{label}", "Protected").replace("{group}", "Black or African-American respondent")
                        + '</div></div>'], "55%") + FORM_GAP
              + column(['<button class="pbtn">ADD</button>'], "15%") + '</div></div>')


@pytest.mark.parametrize("width", [760, 480])
def test_a_column_holding_its_own_form_keeps_its_drop_downs_whole(width):
    """Only a column whose own control is a drop-down gives up its least width: the column of the
    group pickers, each beside its label, keeps them whole, and nothing scrolls sideways."""
    with open(STYLE, encoding="utf-8") as fh:
        style = fh.read()
    html = '<html><body style="font: 13px sans-serif; margin: 0"><style>%s%s</style>%s</body></html>' % (
        style, WIDGET_SELECT, output(GROUP_FORM.replace("{name}", NAMES["46 characters"]), area="width: %dpx" % width))
    with known_page(html) as page:
        for font in ("DejaVu Sans", "Liberation Sans"):
            use_font(page, font)
            found = sticking_out(page, 0) + parted(page, 0) + sideways(page, 0)
            cut = [c for c in cut_choices(page, 0) if "respondent (" in c["text"] or "African" in c["text"]]
            assert found == [] and cut == [], (font, found, cut)
