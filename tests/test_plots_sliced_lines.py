"""The sliced lines under a pair's heat map (partial dependence, ALE, a GAMI model's interaction)
speak the user's units: in the original scale the legend and the lines' axis name each category
as the heat map does, and every number a chart writes is one a person reads (at most four
decimals). Checked on a table a user has, from the data set to the panel."""
import re

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from quib.plots import PlotHeatmap, _label

LONG = "liquefied petroleum gas (autogas, bi-fuel conversions)"
# Coded in sorted order, upper case first: "Electric", "diesel", the long name, "petrol"; the
# mileage shifts each fuel's price by its own slope.
LEVEL = {"petrol": 10.0, "diesel": 20.0, LONG: 30.0, "Electric": 40.0}
SLOPE = {"petrol": -1.0, "diesel": -2.0, LONG: -0.5, "Electric": 0.0}


def _cars(n=500, seed=0):
    """Cars: a fuel (text, some missing, names that do not sort as typed), a mileage of a large
    range with many decimals, and the price they make."""
    rng = np.random.default_rng(seed)
    fuel = rng.choice(list(LEVEL), n).astype(object)
    fuel[rng.choice(n, 30, replace=False)] = None
    frame = pd.DataFrame({"mileage": rng.uniform(1000, 250000, n) + rng.uniform(size=n), "fuel": fuel})
    known = frame["fuel"].notna()
    frame["price"] = 25.0
    frame.loc[known, "price"] = frame.loc[known, "fuel"].map(LEVEL) + \
        frame.loc[known, "mileage"] / 1e5 * frame.loc[known, "fuel"].map(SLOPE)
    return frame


@pytest.fixture(scope="module")
def cars():
    from quib.data.base import DataSet

    return _cars(), DataSet(_cars(), "price", task_type="regression", feature_types={"fuel": "categorical"},
                            random_state=0)


@pytest.fixture(scope="module")
def explain(cars):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.reasondesk import ExplainAPI

    pipeline = ModelPipeline(cars[1], HistGradientBoostingRegressor(random_state=0), name="hgb").fit()
    return ExplainAPI(pipeline)


def lines_of(fig):
    """The axes of the sliced lines: the one with a legend."""
    (ax,) = [a for a in fig.axes if a.get_legend() is not None]
    return ax


def legend(ax):
    """Each line's legend entry as "feature=value": the legend is titled by the feature."""
    box = ax.get_legend()
    lines = [line for line in box.get_title().get_text().split("\n") if "categories drawn" not in line]
    # a long name is wrapped at its spaces and after its underscores
    feature = "".join(line if line.endswith("_") else line + " " for line in lines).strip()
    return ["%s=%s" % (feature, " ".join(t.get_text().split())) for t in box.get_texts()]


def decimals(text):
    """The decimals a number's text carries (its mantissa's, when written in powers of ten)."""
    mantissa = re.split("[eE]", text)[0]
    return len(mantissa.split(".")[1]) if "." in mantissa else 0


def assert_reads_as(text, value):
    """A number's text holds at most four decimals and is the value to its written precision:
    four significant digits, or the fourth decimal."""
    assert decimals(text) <= 4, text
    assert abs(float(text) - value) <= max(0.5e-4, 0.5e-3 * abs(value)), (text, value)


# ---------------------------------------------------------------- numbers a chart writes

@pytest.mark.parametrize("value, text", [
    (-3.0461430547999266, "-3.046"), (0.5, "0.5"), (2.0, "2"), (123456.789, "123457"), (999.96, "1000"),
    (0.0123456, "0.0123"), (0.001, "0.001"), (0.00099, "9.9e-04"), (-1.23456e-5, "-1.235e-05"),
    (2.5e12, "2.5e+12"), (0.0, "0"), (-0.0, "0"), (-0.00004, "-4e-05"), (np.float32(0.1), "0.1"),
    (np.nan, ""), (-np.inf, ""), (7, "7"), (np.int64(12), "12"), ("diesel", "diesel"),
])
def test_a_number_is_written_as_a_person_reads_it(value, text):
    assert _label(value) == text


def test_numbers_of_every_size_keep_four_decimals_and_their_value():
    from decimal import Decimal

    rng = np.random.default_rng(1)
    values = rng.choice([-1, 1], 400) * 10.0 ** rng.uniform(-7, 13, 400)
    for v in values:
        assert_reads_as(_label(v), v)
    assert _label(Decimal("1234.56789")) == "1235" and _label(Decimal("0.123456")) == "0.1235"


# ---------------------------------------------------------------- the user's path: data set, model, ExplainAPI

@pytest.mark.parametrize("show", ["pdp", "ale"])
def test_the_lines_of_a_categorical_second_feature_name_its_categories(explain, cars, show):
    result = explain.model_explain(show, bi_features=["mileage", "fuel"], original_scale=True, sliced_line=True)
    assert result.msg is None
    ax, table = lines_of(result.figure), result.data
    # the rows without a fuel have no line of their own: the grid holds the fuels the rows have
    assert legend(ax) == ["fuel=" + name for name in sorted(LEVEL, key=lambda n: (n[0].islower(), n))]
    assert [" ".join(t.get_text().split()) for t in result.figure.axes[0].get_yticklabels()] == \
        [t[len("fuel="):] for t in legend(ax)]  # as the heat map names them
    for line, name in zip(ax.get_lines(), legend(ax)):
        rows = table[table["fuel"] == name[len("fuel="):]].sort_values("mileage")
        np.testing.assert_allclose(line.get_ydata(), rows["values"], rtol=1e-12)
    # the lines' axis runs over the mileage, in its own numbers
    for label, tick in zip(ax.get_xticklabels(), ax.get_xticks()):
        assert_reads_as(label.get_text(), tick)
    if show == "pdp":  # each fuel's line sits at its own price, as pandas reads the table
        frame = cars[0]
        means = frame.groupby("fuel")["price"].mean()
        height = {name[len("fuel="):]: line.get_ydata().mean() for line, name in zip(ax.get_lines(), legend(ax))}
        for name in LEVEL:
            assert height[name] - height["petrol"] == pytest.approx(means[name] - means["petrol"], abs=2.0)


@pytest.mark.parametrize("show", ["pdp", "ale"])
def test_a_categorical_first_feature_is_named_along_the_lines_axis(explain, show):
    result = explain.model_explain(show, bi_features=["fuel", "mileage"], original_scale=True, sliced_line=True)
    ax, table = lines_of(result.figure), result.data
    names = [" ".join(t.get_text().split()) for t in ax.get_xticklabels()]
    assert names == [" ".join(t.get_text().split()) for t in result.figure.axes[0].get_xticklabels()]
    assert sorted(names) == sorted(LEVEL) and list(ax.get_xticks()) == list(range(4))
    grid = np.sort(table["mileage"].unique())
    shown = []
    for line, text in zip(ax.get_lines(), legend(ax)):
        mileage = text[len("mileage="):]
        (at,) = [g for g in grid if abs(float(mileage) - g) <= 0.5]  # each legend number names its grid point
        assert_reads_as(mileage, at)
        rows = table[table["mileage"] == at].set_index("fuel")
        np.testing.assert_allclose(line.get_ydata(), rows.loc[names, "values"], rtol=1e-12)
        shown.append(at)
    # five lines spread over the grid, its ends included
    assert len(shown) == 5 and shown == sorted(shown) and [shown[0], shown[-1]] == [grid[0], grid[-1]]


def test_renaming_the_categories_moves_no_line(cars):
    """A new name for a fuel sorts elsewhere, so its code changes: its line and its heat-map row
    stay the same numbers under the new name."""
    from sklearn.ensemble import HistGradientBoostingRegressor

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.reasondesk import ExplainAPI

    shown = {}
    for rename in ({}, {"petrol": "Benzin", "Electric": "zz electric"}):
        frame = cars[0].assign(fuel=cars[0]["fuel"].replace(rename))
        ds = DataSet(frame, "price", task_type="regression", feature_types={"fuel": "categorical"}, random_state=0)
        api = ExplainAPI(ModelPipeline(ds, HistGradientBoostingRegressor(random_state=0), name="hgb").fit())
        ax = lines_of(api.model_explain("pdp", bi_features=["mileage", "fuel"], original_scale=True,
                                        sliced_line=True).figure)
        back = {v: k for k, v in rename.items()}
        shown[bool(rename)] = {back.get(t[len("fuel="):], t[len("fuel="):]): line.get_ydata()
                               for line, t in zip(ax.get_lines(), legend(ax))}
    assert shown[True].keys() == shown[False].keys() == set(LEVEL)
    for name in LEVEL:  # the same rows, the same trees up to the order of the codes they split
        np.testing.assert_allclose(shown[True][name], shown[False][name], atol=0.5)


@pytest.mark.parametrize("pair", [["mileage", "fuel"], ["fuel", "mileage"]])
def test_without_the_original_scale_the_lines_keep_codes_and_the_axis_its_numbers(explain, pair):
    ax = lines_of(explain.model_explain("pdp", bi_features=pair, sliced_line=True).figure)
    if pair[1] == "fuel":
        assert legend(ax) == ["fuel=0", "fuel=1", "fuel=2", "fuel=3"]
    else:
        for text in legend(ax):
            assert_reads_as(text[len("mileage="):], float(text[len("mileage="):]))
    assert type(ax.xaxis.get_major_formatter()).__name__ == "ScalarFormatter"


# ---------------------------------------------------------------- the interpretation page's interaction chart

@pytest.mark.parametrize("columns", [["mileage", "fuel"], ["fuel", "mileage"]], ids=["fuel in the legend",
                                                                                   "fuel along the axis"])
def test_a_gami_models_interaction_chart_names_the_categories(cars, columns):
    """The model names its interaction in column order: the first column runs along the axes."""
    from quib.data.base import DataSet
    from quib.models import XGB2Regressor
    from quib.workflow.insightdesk import InterpretAPI
    from quib.workflow.pipeline import ModelPipeline

    # this model takes no missing value: the cars whose fuel is known
    ds = DataSet(cars[0].dropna()[columns + ["price"]], "price", task_type="regression",
                 feature_types={"fuel": "categorical"}, random_state=0)
    model = XGB2Regressor(feature_names=ds.feature_names, feature_types=ds.feature_types, n_estimators=30)
    api = InterpretAPI(ModelPipeline(ds, model).fit())
    assert api.unp.active_interaction_names_ == [" x ".join(columns)]
    result = api.model_interpret("global_effect_plot", bi_features=columns, original_scale=True, sliced_line=True,
                                 figsize=(6, 6))
    assert result.msg is None
    ax = lines_of(result.figure)
    plain = lines_of(api.model_interpret("global_effect_plot", bi_features=columns, sliced_line=True).figure)
    if columns[1] == "fuel":
        assert sorted(t[len("fuel="):] for t in legend(ax)) == sorted(LEVEL)
        assert legend(plain) == ["fuel=0", "fuel=1", "fuel=2", "fuel=3"]
    else:
        assert sorted(" ".join(t.get_text().split()) for t in ax.get_xticklabels()) == sorted(LEVEL)
        assert list(ax.get_xticks()) == [0, 1, 2, 3]
        for text in legend(ax) + legend(plain):
            value = text[len("mileage="):]
            assert_reads_as(value, float(value))


# ---------------------------------------------------------------- the explanation panel

def test_the_panels_pair_section_draws_named_lines_when_both_boxes_are_ticked(screen, explain, monkeypatch):
    from quib.dashboard.reasonview import ExplainPanel

    drawn = []
    asked = explain.model_explain

    def keep(**kwargs):
        result = asked(**kwargs)
        drawn.append((kwargs, result.figure))
        return result

    monkeypatch.setattr(explain, "model_explain", keep)
    page = ExplainPanel(explain).global_panel()
    dropdowns = [w for w in _widgets(page) if type(w).__name__ == "Dropdown"]
    uni_scale, bi_scale, sliced = [w for w in _widgets(page) if type(w).__name__ == "Checkbox"]
    dropdowns[1].value, dropdowns[2].value = "mileage", "fuel"
    bi_scale.value = True
    del drawn[:]
    sliced.value = True
    assert [k["show"] for k, _ in drawn] == ["pdp", "ale"]
    for kwargs, fig in drawn:
        assert kwargs["bi_features"] == ["mileage", "fuel"] and kwargs["original_scale"]
        assert sorted(t[len("fuel="):] for t in legend(lines_of(fig))) == sorted(LEVEL)


def _widgets(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from _widgets(child)


# ---------------------------------------------------------------- the chart itself

def scaler_of(names):
    """A pipeline's transform back: codes of the features in `names` become their names (the
    missing code none), other features' values stay numbers."""
    def scaler(feature, values):
        values = np.asarray(values, dtype=float)
        if feature not in names:
            return values, "numerical"
        cats = np.asarray(names[feature], dtype=object)
        return np.array([cats[int(v)] if np.isfinite(v) else "" for v in values], dtype=object), "categorical"
    return scaler


@pytest.mark.parametrize("X, names, ticks, texts", [
    (np.arange(45.0), {"a": ["shop %02d" % k for k in range(45)]}, list(range(0, 45, 3)),
     ["shop %02d" % k for k in range(0, 45, 3)]),           # too many to name each: every third
    (np.array([0.0, 2.0, 3.0]), {"a": ["basic", "gold", "iron", "silver"]}, [0, 2, 3], ["basic", "iron", "silver"]),
    (np.arange(4.0), {"a": [5, 3, 2, 4]}, [0, 1, 2, 3], ["5", "3", "2", "4"]),  # categories that are numbers
], ids=["many", "codes the rows lack", "numbers as categories"])
def test_the_lines_axis_names_each_category_at_its_code(X, names, ticks, texts):
    Y = np.array([0.5, 1.5])
    fig = PlotHeatmap("a", "b", sliced_line=True).plot_interpret(
        mat_value=np.zeros((X.size, 2)), extent=[X.min(), X.max(), 0.5, 1.5], X=X, Y=Y, figsize=(8, 6),
        scaler=scaler_of(names))
    ax = lines_of(fig)
    assert list(ax.get_xticks()) == ticks
    assert [" ".join(t.get_text().split()) for t in ax.get_xticklabels()] == texts


def test_a_numerical_first_feature_keeps_its_ticks_in_its_own_units_and_a_missing_code_is_named():
    X, Y = np.linspace(0.0, 1.0, 6), np.array([0.0, 1.0, np.nan])
    fig = PlotHeatmap("rate", "zone", sliced_line=True).plot_interpret(
        mat_value=np.zeros((6, 3)), extent=[0, 1, 0, 1], X=X, Y=Y, figsize=(8, 6),
        scaler=lambda f, v: (np.asarray(v, dtype=float) * 1e-5, "numerical") if f == "rate" else
        scaler_of({"zone": ["north", "south"]})(f, v))
    ax = lines_of(fig)
    for label, tick in zip(ax.get_xticklabels(), ax.get_xticks()):
        assert_reads_as(label.get_text(), tick * 1e-5)
    assert legend(ax) == ["zone=north", "zone=south", "zone=Missing"]
    no_scaler = lines_of(PlotHeatmap("rate", "zone", sliced_line=True).plot_interpret(
        mat_value=np.zeros((6, 3)), extent=[0, 1, 0, 1], X=X, Y=Y, figsize=(8, 6)))
    assert legend(no_scaler) == ["zone=0", "zone=1", "zone=Missing"]


def below_the_map(fig):
    """The lowest point of the heat map's names and numbers along its horizontal axis, and its label."""
    heat = fig.axes[0]
    return min(t.get_window_extent().y0 for t in heat.get_xticklabels() + [heat.xaxis.label] if t.get_text())


@pytest.mark.parametrize("figsize, font, fuels", [
    ((8, 6), "DejaVu Sans", [LONG]), ((8, 6), "Liberation Sans Narrow", [LONG]), ((6, 6), "DejaVu Sans", [LONG]),
    ((6, 6), "Liberation Sans Narrow", [LONG]), ((7.5, 4), "DejaVu Sans", [LONG]),
    ((4.4, 5.4), "DejaVu Sans", [LONG]),  # the long name wraps up the map after its horizontal names read apart
    ((4.4, 5.4), "Liberation Sans Narrow", [LONG]), ((4.4, 5.4), "DejaVu Sans", ["LPG"]),
    ((6, 6), "DejaVu Sans", ["LPG"]),
])
def test_named_lines_read_apart_and_their_legend_covers_no_line(figsize, font, fuels):
    """(4.4, 5.4) is the explanation panel's size for the sliced lines, (6, 6) and (8, 6) the
    interpretation page's, (8, 6) the API's."""
    from tests.test_category_labels import assert_read_apart

    names = {"fuel": ["Electric"] + fuels + ["diesel", "petrol"]}
    X, Y = np.linspace(1075.3, 249876.9, 20), np.arange(4.0)
    with plt.rc_context({"font.family": font}):
        fig = PlotHeatmap("mileage", "fuel", sliced_line=True).plot_interpret(
            mat_value=np.add.outer(-X / 1e4, Y), extent=[X.min(), X.max(), 0, 3], X=X, Y=Y, figsize=figsize,
            scaler=scaler_of(names))
        ax = lines_of(fig)
        assert_read_apart(fig)
        fig.canvas.draw()
        box, lines = ax.get_legend().get_window_extent(), ax.get_window_extent()
        assert box.x0 >= lines.x1 or box.y0 >= lines.y1  # beside the lines or above them
        assert fig.bbox.x0 <= box.x0 and box.x1 <= fig.bbox.x1 and box.y1 <= below_the_map(fig)
    assert legend(ax) == ["fuel=" + n for n in names["fuel"]]


@pytest.mark.parametrize("name, figsize, columns", [
    ("household_income_in_dollars", (8, 6), None),  # narrow enough to stand beside the lines
    ("household_income_in_dollars", (4.4, 5.4), 3),
    ("annual_household_income_in_dollars_before_tax", (4.4, 5.4), 3),
])
def test_a_legend_titled_by_a_long_name_stands_beside_the_lines_or_above_them_in_the_columns_their_width_holds(
        name, figsize, columns):
    """A long name of a number (no space to wrap at) titles the legend once, wrapped after its
    underscores; its values stand beside the lines where the figure has room, else above them."""
    from tests.test_category_labels import assert_read_apart

    X, Y = np.linspace(0.0, 1.0, 6), np.linspace(20000.123, 180000.987, 9)
    fig = PlotHeatmap("rate", name, sliced_line=True).plot_interpret(
        mat_value=np.add.outer(X, Y / 1e5), extent=[0, 1, Y.min(), Y.max()], X=X, Y=Y, figsize=figsize,
        scaler=scaler_of({}))
    ax = lines_of(fig)
    assert_read_apart(fig)
    box, lines = ax.get_legend().get_window_extent(), ax.get_window_extent()
    assert fig.bbox.x0 <= box.x0 and box.x1 <= fig.bbox.x1
    assert ax.get_legend().get_title().get_text().replace("\n", "") == name
    if columns is None:
        assert box.x0 >= lines.x1 and box.y1 <= below_the_map(fig)
    else:
        assert box.y0 >= lines.y1 and abs(box.x1 - lines.x1) < 1  # above, ending where the lines end
        # under the heat map's names, by no more than the layout's pad: the lines take the room left
        assert 0 <= below_the_map(fig) - box.y1 < 2 * plt.rcParams["font.size"] * fig.dpi / 72
        starts = {round(t.get_window_extent().x0) for t in ax.get_legend().get_texts()}
        assert len(starts) == columns
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["%d" % round(v) for v in Y[::2]]  # whole here


# ---------------------------------------------------------------- a pair of categories with long names

BANDS = ["Yearly income US$ 50k to $100k", "Yearly income below US$ 50k", "Yearly income above US$ 100k"]
GRADES = ["Grade %s assigned by the lender%s" % (g, " (prime)" if g in "ABC" else "") for g in "GFEDCBA"]


@pytest.fixture(scope="module")
def loans():
    """A classifier of loans on a text income band (dollar signs in its names) and a lender's grade of
    seven long names, neither in sorted order, and an amount."""
    from sklearn.ensemble import HistGradientBoostingClassifier

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.reasondesk import ExplainAPI

    rng = np.random.default_rng(3)
    n = 700
    frame = pd.DataFrame({"annual_income_band": rng.choice(BANDS, n), "credit_grade_assigned_by_lender":
                          rng.choice(GRADES, n), "amount": rng.uniform(500, 40000, n)})
    score = frame["credit_grade_assigned_by_lender"].map({g: k for k, g in enumerate(GRADES)}) + \
        frame["annual_income_band"].map({b: 2 * k for k, b in enumerate(BANDS)}) + rng.normal(0, 1, n)
    frame["approved"] = np.where(score > score.median(), "yes", "no")
    ds = DataSet(frame, "approved", task_type="classification", random_state=0,
                 feature_types={"annual_income_band": "categorical", "credit_grade_assigned_by_lender": "categorical"})
    return ExplainAPI(ModelPipeline(ds, HistGradientBoostingClassifier(max_iter=30, random_state=0), name="hgb").fit())


def part_heights(fig):
    """(the heat map's cells, its part of the figure: all of it, or down to its names above the lines)."""
    fig.canvas.draw()
    heat, others = fig.axes[0], [a for a in fig.axes if a.get_legend() is None]
    lines = [a for a in fig.axes if a.get_legend() is not None]
    bottom = min(a.get_tightbbox().y0 for a in others) if lines else fig.bbox.y0
    return heat.get_window_extent(), fig.bbox.y1 - bottom


@pytest.mark.parametrize("show", ["pdp", "ale"])
@pytest.mark.parametrize("figsize, sliced", [((4.4, 3.4), False), ((8, 6), False), ((6, 6), False),
                                             ((4.4, 6.4), True), ((8, 6), True)])
@pytest.mark.parametrize("font", ["DejaVu Sans", "Liberation Sans"])
def test_a_heat_map_of_long_category_names_keeps_half_its_figure_and_names_every_category_apart(
        loans, show, figsize, sliced, font):
    """The explanation page's sizes (4.4 x 3.4, and 4.4 x 6.4 with the lines) and the API's: the
    cells keep half of the figure's width and of the heat map's part of its height; every name reads
    whole (wrapped at its spaces), apart, inside the figure, dollar signs as typed."""
    from tests.test_category_labels import assert_read_apart

    with plt.rc_context({"font.family": font}):
        result = loans.model_explain(show, bi_features=["annual_income_band", "credit_grade_assigned_by_lender"],
                                     original_scale=True, sliced_line=sliced, figsize=figsize)
        assert result.msg is None
        fig = result.figure
        cells, part = part_heights(fig)
        assert cells.width >= fig.bbox.width / 2 - 1 and cells.height >= part / 2 - 1, (cells, part, fig.bbox)
        assert_read_apart(fig)
    heat = fig.axes[0]
    named = lambda labels: sorted(" ".join(t.get_text().split()) for t in labels if t.get_text())
    assert named(heat.get_xticklabels()) == sorted(BANDS) and named(heat.get_yticklabels()) == sorted(GRADES)
    assert not any(t.get_parse_math() for t in heat.get_xticklabels() + heat.get_yticklabels())
    if sliced:  # a line for every grade, named as the heat map names it
        ax = lines_of(fig)
        assert sorted(t[len("credit_grade_assigned_by_lender="):] for t in legend(ax)) == sorted(GRADES)
        assert len(ax.get_lines()) == len(GRADES) and named(ax.get_xticklabels()) == sorted(BANDS)
        assert ax.get_window_extent().height >= 100  # no sliver


@pytest.mark.parametrize("Y, scaler, lines, note", [
    (np.arange(14.0), scaler_of({"b": ["shop %02d" % k for k in range(14)]}), 10, "10 of 14 categories drawn"),
    (np.arange(10.0), scaler_of({"b": ["shop %02d" % k for k in range(10)]}), 10, None),
    (np.append(np.arange(7.0), np.nan), scaler_of({"b": list("abcdefg")}), 8, None),  # the missing category too
    (np.arange(12.0), None, 10, "10 of 12 categories drawn"),  # codes, without the original scale
    (np.linspace(0.5, 9.5, 10), scaler_of({}), 5, None),  # a numerical grid: a few of its values
    (np.linspace(0.5, 9.5, 10), None, 5, None),
], ids=["more categories than lines", "as many", "with a missing one", "codes", "numbers", "plain numbers"])
def test_a_categorical_second_feature_gets_a_line_per_category_and_a_note_when_some_are_left_out(
        Y, scaler, lines, note):
    X = np.linspace(0.0, 1.0, 5)
    fig = PlotHeatmap("a", "b", sliced_line=True).plot_interpret(
        mat_value=np.add.outer(X, np.arange(Y.size)), extent=[0, 1, 0, np.nanmax(Y)], X=X, Y=Y, figsize=(8, 6),
        scaler=scaler)
    ax = lines_of(fig)
    title = ax.get_legend().get_title().get_text().split("\n")
    assert len(ax.get_lines()) == len(ax.get_legend().get_texts()) == lines
    assert title == ["b"] + ([note] if note else [])
    drawn = [line.get_ydata()[0] for line in ax.get_lines()]  # each line's column of the surface
    assert drawn == sorted(set(drawn)) and drawn[0] == 0 and drawn[-1] == Y.size - 1  # spread, ends included
