"""The solas-ai adapter: the engine's registry handed to solas-ai's real tests, the outcomes each
test reads, and the quantile segments of a numerical column."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.diagnoser.external.fairness_solas import Fairness_solas, quantile_segments
from quib.exceptions import QuibError
from tests.reference import parity


@pytest.fixture(scope="module")
def loans():
    return parity.loan_frame()


@pytest.fixture(scope="module")
def pipeline(loans):
    return parity.loan_pipeline(loans)


def fitted(pipeline, **extra_columns):
    ds = pipeline.dataset
    engine = Fairness_solas(pipeline.estimator, pipeline.get_feature_names(), pipeline.get_target_name(),
                            ds.meta_info, ds.yt)
    x, y, _ = pipeline.get_data()
    engine.fit(x, y, ori_x=pd.DataFrame(ds.data, columns=ds.columns).assign(**extra_columns))
    return engine


@pytest.fixture
def engine(pipeline, monkeypatch):
    parity.plain_charts(monkeypatch)
    engine = fitted(pipeline)
    engine.add_reference(column="gender", reference="male")
    engine.add_protected(column="gender", protected="female")
    return engine


def test_adverse_impact_ratio_is_the_ratio_of_favourable_rates(engine, monkeypatch):
    monkeypatch.undo()  # solas-ai's own chart
    df = engine.df
    for favorable_class, favorable in [(1, df["Prediction"] >= 0.6), (0, df["Prediction"] < 0.6)]:
        result = engine.adverse_impact_ratio(0.8, 0.6, favorable_class)
        expected = parity.adverse_impact_ratio(favorable, df["gender:male"], df["gender:female"])
        assert result.summary_table.loc["gender:female", "AIR"] == pytest.approx(expected)
        assert favorable_class == 0 or type(result.plot()).__name__ == "Figure"


@pytest.mark.parametrize("favorable_class", [1, 0])
def test_differences_take_the_threshold_in_the_favourable_direction(engine, favorable_class):
    # solas-ai wants a negative threshold when higher scores are favourable: 0.8 serves both.
    smd = engine.standardized_mean_difference(0.8, target_favorable=favorable_class)
    assert np.isfinite(smd.summary_table.loc["gender:female", "SMD"])
    # the target is text ("yes"/"no") in the data: the residuals use the model's 0/1 target
    rsmd = engine.residual_standardized_mean_difference(0.8, target_favorable=favorable_class)
    assert np.isfinite(rsmd.summary_table.loc["gender:female", "Residual SMD"])


def test_odds_ratio_and_significance_tests_run_on_the_registry(engine):
    assert np.isfinite(engine.odds_ratio(0.8, 0.5, 1).summary_table.loc["gender:female", "Odds Ratio"])
    for test in (engine.chi_squared_test, engine.fishers_exact, engine.fishers_or_chi_squared_test,
                 engine.weighted_regression):
        result = test()
        assert "gender:female" in result.summary_table.index and not hasattr(result, "plot")


def test_weights_of_zero_and_one_measure_what_the_indicator_pair_measures(pipeline, engine):
    weighted = fitted(pipeline, w_male=engine.df["gender:male"].to_numpy(),
                      w_female=engine.df["gender:female"].to_numpy())
    weighted.add_weighted_pair("w_male", "w_female", "gender")
    by_weight = weighted.adverse_impact_ratio(0.8, 0.5, 1).summary_table["AIR"].dropna()
    by_group = engine.adverse_impact_ratio(0.8, 0.5, 1).summary_table["AIR"].dropna()
    assert by_weight.to_numpy() == pytest.approx(by_group.to_numpy())


def test_refusals(pipeline, engine):
    empty = fitted(pipeline)
    with pytest.raises(QuibError, match=r"^No group selected\.$"):
        empty.adverse_impact_ratio(0.8, 0.5, 1)
    with pytest.raises(QuibError, match="segments must hold one label per row of the data"):
        engine.segmented_adverse_impact_ratio(segments=["a", "b"], threshold=0.8)
    # solas-ai 0.6 declares the two-sample t-test but does not carry it out
    with pytest.raises(QuibError, match="two-sample t-test"):
        engine.two_sample_t_test()


def test_segmented_adverse_impact_ratio_per_segment(engine, loans):
    bands = np.where(loans["age"] >= 40, "40 and over", "under 40")
    result = engine.segmented_adverse_impact_ratio(segments=bands, threshold=0.8, target_threshold=0.5)
    assert "AIR" in result.summary_table.columns and type(result.plot()).__name__ == "Figure"


@pytest.fixture(scope="module", params=["object", "string[pyarrow]", "category"])
def gender_unknown(loans, request):
    """The loans with 177 of 600 genders (29.5 %) not known, held as text, pyarrow's strings or a
    pandas category, and an engine with a gender pair and an income pair (the income has rows
    without a value too)."""
    frame = loans.copy()
    frame.loc[np.random.default_rng(7).choice(len(frame), 177, replace=False), "gender"] = None
    frame["gender"] = frame["gender"].astype(request.param)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        engine = fitted(parity.loan_pipeline(frame))
    engine.add_reference(column="gender", reference="male")
    engine.add_protected(column="gender", protected="female")
    engine.add_reference(column="annual_income_in_dollars", reference=[40000, 1e9])
    engine.add_protected(column="annual_income_in_dollars", protected=[0, 40000])
    return frame, engine


@pytest.mark.parametrize("test", [
    lambda e: e.adverse_impact_ratio(0.8, 0.5, 1), lambda e: e.odds_ratio(0.8, 0.5, 1),
    lambda e: e.standardized_mean_difference(0.8), lambda e: e.residual_standardized_mean_difference(0.8),
    lambda e: e.chi_squared_test(), lambda e: e.fishers_exact(), lambda e: e.weighted_regression(),
], ids=["AIR", "odds ratio", "SMD", "RSMD", "chi squared", "Fisher", "regression"])
def test_rows_whose_group_is_not_known_are_counted_missing(gender_unknown, test):
    """solas-ai reads a row whose group column is empty as missing for that category, not as a known
    member of neither group: its share is the column's empty share, and the groups' sizes and
    ratios are those of the rows with a value."""
    frame, engine = gender_unknown
    table = test(engine).summary_table
    for group, column in zip(engine.protected_groups, engine.group_categories):
        assert table.loc[group, "Percent Missing"] == pytest.approx(frame[column].isna().mean())
        assert table.loc[group, "Observations"] == frame[column].notna().sum()
    assert table.loc["gender:female", "Total"] == (frame["gender"] == "female").sum()
    if "AIR" in table.columns:
        df = engine.df
        want = parity.adverse_impact_ratio(df["Prediction"] >= 0.5, df["gender:male"], df["gender:female"])
        assert table.loc["gender:female", "AIR"] == pytest.approx(want)


def test_a_category_with_weighted_pairs_keeps_its_weights(gender_unknown):
    """Weights stand for rows whose group is not known: a category holding a weighted pair beside a
    pair of groups is handed over as it is, not refused by solas-ai for rows half empty."""
    frame, engine = gender_unknown
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        weighted = fitted(parity.loan_pipeline(frame), w_male=engine.df["gender:male"].to_numpy(),
                          w_female=engine.df["gender:female"].to_numpy())
    weighted.add_reference(column="gender", reference="male")
    weighted.add_protected(column="gender", protected="female")
    weighted.add_weighted_pair("w_male", "w_female", "gender")
    table = weighted.adverse_impact_ratio(0.8, 0.5, 1).summary_table
    assert (table["Percent Missing"] == 0).all() and table.loc["gender:w_female", "AIR"] == pytest.approx(
        table.loc["gender:female", "AIR"])


@pytest.mark.parametrize("segments, order", [
    (lambda loans: quantile_segments(loans["annual_income_in_dollars"], 4, "annual_income_in_dollars"), "bounds"),
    (lambda loans: np.where(loans["age"] >= 40, "b: 40 and over", "a: under 40"), "names"),
], ids=["quantile bands", "names"])
def test_segments_are_listed_in_their_order_with_each_ones_own_ratio(engine, loans, segments, order):
    """Bands by their bounds (not as text sorts "12000.0<=..." before "7500.0<=..."), the rows without a
    value last, names as text; each segment's ratio is pandas' over its own rows."""
    labels = pd.Series(segments(loans))
    table = engine.segmented_adverse_impact_ratio(segments=labels, threshold=0.8, target_threshold=0.5).summary_table
    listed = [s for s in dict.fromkeys(table.loc["gender:female"].index.get_level_values(-1)) if s in set(labels)]
    if order == "bounds":
        lower = [float(s.split("<=")[0]) for s in listed if s != "Missing"]
        assert lower == sorted(lower) and len(lower) == 4 and listed[-1] == "Missing"
    else:
        assert listed == sorted(set(labels)), listed
    favorable = (engine.df["Prediction"] >= 0.5).to_numpy()
    for segment in listed:
        inside = (labels == segment).to_numpy()
        want = parity.adverse_impact_ratio(favorable[inside], engine.df["gender:male"].to_numpy()[inside],
                                           engine.df["gender:female"].to_numpy()[inside])
        assert table.loc[("gender:female", segment), "AIR"] == pytest.approx(want, rel=1e-9), segment


def test_solas_ais_summary_table_is_shown_where_the_typesetter_reads_no_mathematics(monkeypatch, capsys):
    """What solas-ai's `show` displays as HTML (a notebook's table) is wrapped in a block of the
    classes the notebook's typesetter passes over; what it prints and its other outputs pass as they
    are, in their order."""
    from IPython.core.interactiveshell import InteractiveShell
    from IPython.display import HTML, display

    from quib.diagnoser.external.fairness_solas import show_as_typed
    from quib.utils import NOT_TYPESET

    shown = []

    class Publisher:
        def publish(self, data, metadata=None, **kwargs):
            shown.append(data)

        def clear_output(self, wait=False):
            shown.append("cleared")

    monkeypatch.setattr(InteractiveShell.instance(), "display_pub", Publisher())
    table = pd.DataFrame({"Group": ["US$ 5 to $10 fee"], "AIR": [0.9]})

    def show(frame):  # as solas-ai shows a table: its text view printed, its HTML displayed
        print("summary")
        display(HTML(frame.to_html()))
        display(frame.shape)

    show_as_typed(show, table)
    html, shape = shown
    assert html["text/html"] == '<div class="%s">%s</div>' % (NOT_TYPESET, table.to_html())
    assert shape == {"text/plain": "(1, 2)"} and capsys.readouterr().out == "summary\n"


# ---------------------------------------------------------------- quantile segments

@pytest.mark.parametrize("values, bins", [
    ([3.0, 1.0, 2.0, 5.0, 4.0, 10.0], 1),                      # one segment, closed on both sides
    ([3.0, 1.0, np.nan, 5.0, 4.0, 10.0, np.nan, 7.5], 3),       # missing values stay out of the bounds
    (list(range(30)), 5),                                        # integers keep their own text
    ([1.0] * 6 + [2.0, 3.0], 4),                                 # repeated values: empty bins
    (np.linspace(0.001, 0.005, 7), 3),                           # bounds that round alike share a text
])
def test_quantile_segments_match_the_formulation(values, bins):
    got = quantile_segments(pd.Series(values), bins, "x1")
    assert got.name == "Segment"
    assert list(got) == parity.quantile_labels(values, bins, "x1")


def test_quantile_segment_labels_are_whole(loans):
    labels = quantile_segments(loans["annual_income_in_dollars"], 5, "annual_income_in_dollars")
    named = set(labels) - {"Missing"}
    assert len(named) == 5 and max(map(len, named)) > 32
    assert (labels == "Missing").sum() == loans["annual_income_in_dollars"].isna().sum()


@pytest.mark.parametrize("values, bins, message", [
    ([1.0, 2.0], 0, "segment_bins must be a positive integer, not 0."),
    ([1.0, 2.0], -2, "segment_bins must be a positive integer, not -2."),
    ([1.0, 2.0], 2.5, "segment_bins must be a positive integer, not 2.5."),
    ([1.0, np.nan, 2.0], 3, "segment_bins must be at most the number of rows with a value of 'x1' (2), not 3."),
    ([np.nan, np.nan], 1, "'x1' has no value to cut into segments."),
])
def test_quantile_segment_refusals(values, bins, message):
    with pytest.raises(QuibError) as refused:
        quantile_segments(pd.Series(values), bins, "x1")
    assert str(refused.value) == message


# ---------------------------------------------------------------- the chart as a reader sees it

NAME = "Mailed check, US$ 5 to $10 fee"

# Where the texts of a plotly chart stand in the page (px): the figure's box, each plot area, each
# x axis's tick label (class xtick, x2tick ...) and each annotation (the subplot titles, "Segment").
CHART_BOXES_JS = """() => {
  const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  return {figure: box(document.querySelector('.main-svg')), plots: [...document.querySelectorAll('.bglayer rect')].map(box),
          ticks: [...document.querySelectorAll('g[class^="x"][class$="tick"] > text')].map(t => [t.textContent, box(t)]),
          notes: [...document.querySelectorAll('.annotation-text')].map(t => {
            const lines = [...t.querySelectorAll('tspan.line')].map(l => l.textContent);
            return [lines.length ? lines.join(' ') : t.textContent, box(t)]; })};
}"""


def segmented_chart(loans):
    """solas-ai's segmented chart over income bands, of a protected group named NAME."""
    engine = fitted(parity.loan_pipeline(loans.replace({"gender": {"female": NAME}})))
    engine.add_reference(column="gender", reference="male")
    engine.add_protected(column="gender", protected=NAME)
    bands = quantile_segments(engine.df["annual_income_in_dollars"], 4, "annual_income_in_dollars")
    return engine.segmented_adverse_impact_ratio(segments=bands, threshold=0.8).plot()


def long_last_name_chart(loans):
    """Two charts side by side in solas-ai's form, the last band of each named at length: its name
    hangs past the figure's right edge unless the margin makes room."""
    from plotly.subplots import make_subplots

    bands = ["under 20k", "20k to 40k", NAME + ", paid yearly in advance"]
    chart = make_subplots(rows=1, cols=2, subplot_titles=["gender:" + NAME, "age:over 60, retired or " + NAME])
    for col in (1, 2):
        chart.add_bar(x=bands, y=[0.9, 0.8, 0.85], row=1, col=col)
    chart.add_annotation(text="Segment", x=0.5, xref="paper", y=-0.05, yref="paper", yanchor="top", yshift=-30,
                         showarrow=False)
    return chart.update_layout(width=800, height=250, margin={"l": 100, "b": 100}, showlegend=False)


@pytest.mark.skipif(__import__("examples.notebook_browser", fromlist=["chromium_path"]).chromium_path() is None,
                    reason="Chromium is not installed (Debian: apt-get install chromium)")
@pytest.mark.parametrize("make", [segmented_chart, long_last_name_chart], ids=["segmented", "long last name"])
def test_a_chart_reads_whole_and_as_typed_in_either_font(loans, tmp_path, make):
    from playwright.sync_api import sync_playwright

    from examples.notebook_browser import FONTS, chromium_path
    from quib.diagnoser.external.fairness_solas import PLAIN_TEXT, readable_chart

    chart = readable_chart(make(loans))
    assert chart.layout.width == 800  # the chart's width: the height grows to hold it
    found = {}
    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=chromium_path(), headless=True,
                                    args=["--no-sandbox", "--disable-dev-shm-usage"])
        try:
            page = browser.new_page(viewport={"width": 1000, "height": 1200})
            for font in FONTS:
                path = tmp_path / ("chart_%s.html" % font.split()[0])
                # as the report writes it, its texts kept plain
                chart.update_layout(font_family=font).write_html(path, include_plotlyjs=True, config=PLAIN_TEXT)
                page.goto(path.as_uri())
                page.wait_for_selector(".xtick text", timeout=60_000)
                found[font] = page.evaluate(CHART_BOXES_JS)
                page.screenshot(path=str(tmp_path / ("chart_%s.png" % font.split()[0])))
        finally:
            browser.close()
    for font, boxes in found.items():
        left, top, right, bottom = boxes["figure"]
        assert boxes["plots"] and min(b[3] - b[1] for b in boxes["plots"]) >= 250, (font, boxes["plots"])
        ticks = [b for _, b in boxes["ticks"]]
        assert len(ticks) >= 5
        for b in ticks:  # every band's name inside the figure, none over a plot area
            assert left <= b[0] and b[2] <= right and top <= b[1] and b[3] <= bottom, (font, b, boxes["figure"])
            assert all(b[1] >= plot[3] - 0.5 for plot in boxes["plots"]), (font, b)
        (segment,) = [b for text, b in boxes["notes"] if text == "Segment"]
        assert segment[1] >= max(b[3] for b in ticks) and segment[3] <= bottom, (font, segment)
        # the group's name as typed, in the chart's title (on lines as wide as its plot); titles side by
        # side apart and inside the figure
        assert any(text.endswith(NAME) for text, _ in boxes["notes"]), (font, boxes["notes"])
        titles = [b for text, b in boxes["notes"] if ":" in text]
        assert all(left <= b[0] and b[2] <= right and top <= b[1] for b in titles), (font, titles)
        assert all(a[2] <= b[0] or b[2] <= a[0] for i, a in enumerate(titles) for b in titles[i + 1:]), (font, titles)


def test_a_chart_of_no_category_axis_is_left_as_it_is():
    import plotly.graph_objects as go

    from quib.diagnoser.external.fairness_solas import readable_chart

    chart = go.Figure(go.Bar(x=[1.0, 2.0], y=[3.0, 4.0]), layout={"width": 600, "height": 400})
    before = chart.to_dict()
    assert readable_chart(chart).to_dict() == before


# plotly typesets a text that holds two dollar signs whenever a typesetter is loaded, before it
# reads character references: the pattern it looks for.
PLOTLY_TEX = re.compile(r"([^$]*)([$]+[^$]*[$]+)([^$]*)")


def test_a_charts_names_are_never_read_as_mathematics(loans):
    import plotly.io as pio

    from quib.diagnoser.external.fairness_solas import plain_dollars

    chart = long_last_name_chart(loans)
    chart.update_yaxes(tickformat="$,.2f").update_traces(hovertemplate="%{y:$.2f}")
    plain = plain_dollars(chart)

    def texts(spec, key=None):
        if isinstance(spec, dict):
            return [t for k, v in spec.items() if k != "template" for t in texts(v, k)]
        if isinstance(spec, (list, tuple)):
            return [t for v in spec for t in texts(v, key)]
        return [spec] if isinstance(spec, str) and key in {"text", "name", "ticktext", "x", "y"} else []

    shown = texts(plain.to_dict())
    assert any("&#36;" in t for t in shown) and not [t for t in shown if PLOTLY_TEX.match(t)]
    # formats keep their currency sign, and the chart itself is left as it was
    assert plain.layout.yaxis.tickformat == "$,.2f" and plain.data[0].hovertemplate == "%{y:$.2f}"
    assert NAME in chart.layout.annotations[0].text
    # as the static image draws them: the names read as typed
    svg = pio.to_image(plain, format="svg").decode()
    assert "gender:" + NAME in svg and NAME + ", paid yearly in advance" in svg and "&#36;" not in svg


def _all_texts(spec, key=None):
    """Every shown text of a figure's dictionary, in lists, tuples and numpy arrays (solas-ai builds
    its traces with arrays); formats and the template left out."""
    if isinstance(spec, dict):
        return [t for k, v in spec.items() if k != "template" and not k.endswith("format") for t in _all_texts(v, k)]
    if isinstance(spec, (list, tuple, np.ndarray)):
        return [t for v in spec for t in _all_texts(v, key)]
    return [spec] if isinstance(spec, str) and key in {"text", "name", "ticktext", "x", "y", "customdata"} else []


def air_chart(loans):
    """solas-ai's own adverse impact ratio chart of a protected group named NAME."""
    engine = fitted(parity.loan_pipeline(loans.replace({"gender": {"female": NAME}})))
    engine.add_reference(column="gender", reference="male")
    engine.add_protected(column="gender", protected=NAME)
    return engine.adverse_impact_ratio(0.8, 0.6, 1).plot()


def dollar_segments_chart(loans):
    """solas-ai's segmented chart whose segments are named with dollar signs: it holds their names
    in numpy arrays."""
    engine = fitted(parity.loan_pipeline(loans))
    engine.add_reference(column="gender", reference="male")
    engine.add_protected(column="gender", protected="female")
    bands = quantile_segments(engine.df["annual_income_in_dollars"], 3, "annual_income_in_dollars")
    named = bands.map(lambda band: band if band == "Missing" else "US$ 5 to $10 fee, " + str(band))
    return engine.segmented_adverse_impact_ratio(segments=named, threshold=0.8).plot()


@pytest.mark.parametrize("make", [air_chart, segmented_chart, dollar_segments_chart],
                         ids=["AIR", "segmented", "segments named with dollars"])
def test_solas_ais_own_charts_keep_no_dollar_pair_a_typesetter_reads(loans, make):
    from quib.diagnoser.external.fairness_solas import plain_dollars

    chart = make(loans)
    before = _all_texts(chart.to_dict())
    assert [t for t in before if PLOTLY_TEX.match(t)]  # names with dollar signs reached solas-ai's chart
    shown = _all_texts(plain_dollars(chart).to_dict())
    assert any("&#36;" in t for t in shown) and not [t for t in shown if PLOTLY_TEX.match(t)]
