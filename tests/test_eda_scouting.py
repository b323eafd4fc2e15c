"""The exploratory and two-sample operations the panels call, on a dataset a user loads."""
from types import SimpleNamespace

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from quib.data import scouting
from quib.exceptions import UNKNOWN_FEATURE


@pytest.fixture
def dataset():
    rng = np.random.default_rng(8)
    n = 240
    data = pd.DataFrame({
        "tenure": rng.integers(0, 72, n).astype(float),
        "plan": rng.choice(["basic", "pro", "team"], n),
        "spend": rng.lognormal(4, 1, n),
        "churn": rng.integers(0, 2, n),
        "region": rng.choice(["north", "south"], n),
    })
    data.loc[[4, 17], "plan"] = np.nan
    meta = {"tenure": "numerical", "plan": "categorical", "spend": "numerical", "churn": "categorical",
            "region": "categorical"}
    included = ["spend", "plan", "tenure", "region", "churn"]
    return SimpleNamespace(data=data, meta_info=meta, included_feature=included,
                           feature_names=["spend", "plan", "tenure", "region"],
                           train_idx=np.arange(0, n, 2), test_idx=np.arange(1, n, 2))


@pytest.mark.parametrize(
    "kwargs, xlabel",
    [
        ({"show": "univariate", "uni_feature": "spend"}, "spend"),
        ({"show": "univariate", "uni_feature": "plan"}, "plan"),
        ({"show": "bivariate", "bi_features": ["plan", "spend"]}, "plan"),
        ({"show": "bivariate", "bi_features": ("region", "plan")}, "region"),
    ],
)
def test_eda_draws_the_chart_of_the_chosen_features(dataset, kwargs, xlabel):
    result = scouting.eda(dataset, **kwargs, figsize=(5, 4))
    assert result.msg is None and result.figure.axes[0].get_xlabel() == xlabel
    assert result.figure.get_size_inches().tolist() == [5, 4]
    result.show_message()


def test_eda_multivariate_covers_the_included_features_or_a_chosen_few(dataset):
    heat = scouting.eda(dataset, show="multivariate", multi_features=None, multi_type="correlation_heatmap")
    assert [t.get_text() for t in heat.figure.axes[0].get_xticklabels()] == dataset.included_feature
    graph = scouting.eda(dataset, show="multivariate", multi_features=["tenure", "plan"], multi_type="correlation_graph")
    assert sorted(t.get_text() for t in graph.figure.axes[0].texts) == ["plan", "tenure"]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"show": "trivariate"}, "show"),
        ({"show": "univariate", "uni_feature": "salary"}, UNKNOWN_FEATURE % ("salary",)),
        ({"show": "bivariate", "bi_features": ["plan"]}, scouting.TWO_FEATURES),
        ({"show": "bivariate", "bi_features": "plan"}, scouting.TWO_FEATURES),
        ({"show": "multivariate", "multi_type": "pairs"}, "multi_type"),
        ({"show": "multivariate", "multi_features": ["plan", "salary"]}, "multi_features"),
    ],
)
def test_eda_refuses_what_it_cannot_draw_with_a_message(dataset, kwargs, message):
    result = scouting.eda(dataset, **kwargs)
    assert result.figure is None and message in result.msg


def test_two_sample_test_compares_training_with_test_rows(dataset):
    summary = scouting.two_sample_test(dataset, show_feature=None, distance_metric="PSI", figsize=(5, 4))
    assert summary.msg is None and summary.data["features"] == dataset.feature_names
    assert len(summary.data["PSI"]) == 4 and all(d >= 0 for d in summary.data["PSI"])
    assert summary.figure.axes[0].get_xlabel() == "PSI"
    one = scouting.two_sample_test(dataset, show_feature="plan", distance_metric="KS")
    assert one.msg is None and len(one.data["x"]) == len(one.data["y"]) == 2 and one.data["y_label"] == "Percentage"
    assert [t.get_text() for t in one.figure.axes[0].get_legend().get_texts()] == ["Train", "Test"]


@pytest.mark.parametrize(
    "change, kwargs, message",
    [
        ({"train_idx": None}, {}, scouting.NOT_SPLIT),
        ({}, {"distance_metric": "L2"}, "distance_metric"),
        ({}, {"show_feature": "salary"}, UNKNOWN_FEATURE % ("salary",)),
        ({}, {"figsize": (8,)}, "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, "
                                "not (8,)."),
        ({}, {"figsize": (0, 6)}, "figsize must be a tuple of two positive numbers"),
        ({}, {"figsize": (1e9, 5)}, "figsize must be a tuple of two positive numbers"),
        ({}, {"figsize": "big"}, "not 'big'."),
    ],
)
def test_two_sample_test_refusals(dataset, change, kwargs, message):
    for key, value in change.items():
        setattr(dataset, key, value)
    assert message in scouting.two_sample_test(dataset, **kwargs).msg


def test_eda_returns_the_numbers_each_view_draws(dataset):
    """Each view's data holds what its chart shows, checked against the chart and against pandas."""
    data = dataset.data
    spend = scouting.eda(dataset, show="univariate", uni_feature="spend")
    heights = [bar.get_height() for bar in spend.figure.axes[0].patches]
    np.testing.assert_allclose(spend.data["Density"], heights)
    counts, edges = np.histogram(data["spend"], bins=20)
    np.testing.assert_array_equal(spend.data["Count"], counts)
    np.testing.assert_array_equal(spend.data["Bin start"], edges[:-1])

    plan = scouting.eda(dataset, show="univariate", uni_feature="plan")
    want = data["plan"].value_counts(dropna=False)
    assert plan.data["plan"].tolist() == ["basic", "pro", "team", "Missing"]
    assert plan.data["Count"].tolist() == [want["basic"], want["pro"], want["team"], 2]
    assert [bar.get_height() for bar in plan.figure.axes[0].patches] == plan.data["Count"].tolist()
    assert [t.get_text() for t in plan.figure.axes[0].get_xticklabels()] == plan.data["plan"].tolist()

    # the rows without a plan in a column of their own, as the stacked bars draw them
    joint = scouting.eda(dataset, show="bivariate", bi_features=["region", "plan"])
    want = pd.crosstab(data["region"], data["plan"], dropna=False)
    np.testing.assert_array_equal(joint.data.to_numpy(), want.to_numpy())
    assert list(joint.data.columns) == ["basic", "pro", "team", "Missing"] and joint.data.to_numpy().sum() == len(data)
    handles, labels = joint.figure.axes[0].get_legend_handles_labels()
    assert labels == list(joint.data.columns)
    assert [[p.get_height() for p in bars] for bars in handles] == joint.data.T.to_numpy().tolist()
    spread = scouting.eda(dataset, show="bivariate", bi_features=["spend", "plan"]).data
    assert spread.loc["pro", "50%"] == data.loc[data["plan"] == "pro", "spend"].median()
    assert spread.loc["Missing", "50%"] == data.loc[data["plan"].isna(), "spend"].median()
    assert spread["count"].sum() == len(data)
    points = scouting.eda(dataset, show="bivariate", bi_features=["tenure", "spend"]).data
    pd.testing.assert_frame_equal(points, data[["tenure", "spend"]])
    same = scouting.eda(dataset, show="bivariate", bi_features=["tenure", "tenure"]).data
    assert same["Count"].sum() == len(data)

    matrix = scouting.eda(dataset, show="multivariate").data
    assert list(matrix.index) == list(matrix.columns) == dataset.included_feature
    assert matrix.loc["tenure", "spend"] == pytest.approx(data["tenure"].corr(data["spend"], method="spearman"))


LARGEST = np.finfo(float).max


@pytest.mark.parametrize("values", [
    [-1.7e308, 1.7e308, 0.0, 2.5e307],
    [LARGEST, -LARGEST, np.nan, 1.0],
    [-8e307, 8e307, 0.0, 3.0],  # the spread, 1.6e308, is still a float
    [5e307, 1.7e308, LARGEST, 1e308],
    [-7.0, 0.25, 3.5, np.nan],
])
def test_the_histogram_of_values_near_the_largest_float_keeps_numpys_bins_or_is_refused_by_name(values, monkeypatch):
    """Through the data API as a user asks for it: bins exactly numpy's wherever numpy's equal bins
    have a finite width; a spread that overflows a float is refused naming the feature, before any
    chart is drawn or its notice shown."""
    from quib.data import eda
    from quib.exceptions import HISTOGRAM_TOO_WIDE
    from quib.workflow.recorddesk import DataAPI

    shown = []
    monkeypatch.setattr(eda, "display", shown.append)

    frame = pd.DataFrame({"Wide one": values, "y": [0.5, 1.5, -2.0, 4.0]})
    api = DataAPI()
    api.sampleingest(frame)
    present = frame["Wide one"].dropna().to_numpy()
    spread = np.subtract(present.max(), present.min(), dtype=np.longdouble)  # no overflow in a longer float
    for request in ({"show": "univariate", "uni_feature": "Wide one"},
                    {"show": "bivariate", "bi_features": ["Wide one", "Wide one"]}):
        with np.errstate(over="ignore", invalid="ignore"):  # the chart's density fit may overflow, as numpy says
            result = api.eda(**request)
        if spread > LARGEST:
            assert result.msg == HISTOGRAM_TOO_WIDE % ("Feature 'Wide one'", float(present.min()), float(present.max()))
            assert result.figure is None and not plt.get_fignums() and not shown
        else:
            counts, edges = np.histogram(present, bins=20)
            assert result.msg is None
            np.testing.assert_array_equal(result.data["Bin start"], edges[:-1])
            np.testing.assert_array_equal(result.data["Bin end"], edges[1:])
            np.testing.assert_array_equal(result.data["Count"], counts)


@pytest.mark.parametrize("kind", ["pyarrow dictionary", "objects"])
def test_the_bars_of_integer_categories_with_a_missing_value_are_those_of_the_categories_present(kind):
    """Integer codes a missing value leaves as objects (a parquet dictionary column read by pyarrow,
    or ints with NaN): each bar counts its category, the missing rows last, as pandas counts them."""
    from quib.workflow.recorddesk import DataAPI

    rng = np.random.default_rng(4)
    grades = [None if i in (3, 40) else int(g) for i, g in enumerate(rng.choice([9, 2, 5, 1], 80))]
    if kind == "objects":
        column = pd.Series([np.nan if g is None else g for g in grades], dtype=object)
    else:
        pa = pytest.importorskip("pyarrow")
        codes = pa.dictionary(pa.int8(), pa.int64())
        column = pd.Series(pa.array(grades, codes), dtype=pd.ArrowDtype(codes))
    frame = pd.DataFrame({"school_grade": column, "hours_of_homework": rng.gamma(2, 3, 80),
                          "score": rng.normal(60, 10, 80)})
    api = DataAPI()
    api.sampleingest(frame)
    assert api.prepare_data(target="score", silent=True).msg is None
    result = api.eda(show="univariate", uni_feature="school_grade")
    assert result.msg is None
    counts = pd.Series([g for g in grades if g is not None]).value_counts().sort_index()
    assert result.data["school_grade"].tolist() == [1, 2, 5, 9, "Missing"]
    assert result.data["Count"].tolist() == counts.tolist() + [2]
    ax = result.figure.axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1", "2", "5", "9", "Missing"]
    assert [bar.get_height() for bar in ax.patches] == result.data["Count"].tolist()
    for pair, ticks in ((["school_grade", "hours_of_homework"], "get_xticklabels"),
                        (["hours_of_homework", "school_grade"], "get_yticklabels")):
        spread = api.eda(show="bivariate", bi_features=pair)
        assert spread.msg is None and list(spread.data.index) == [1, 2, 5, 9, "Missing"]
        assert [t.get_text() for t in getattr(spread.figure.axes[0], ticks)()] == ["1", "2", "5", "9", "Missing"]


def _plans(dtype, names=("Missing", "basic", "pro"), order=None):
    """A plan column with a real category "Missing" (12 rows) beside 6 rows without a plan, of the
    given dtype, with the number and region of each row; ``names`` renames the three categories and
    ``order`` reorders the rows."""
    rng = np.random.default_rng(11)
    plan = np.array([names[0]] * 12 + [names[1]] * 5 + [names[2]] * 9 + [None] * 6, dtype=object)
    frame = pd.DataFrame({"plan": plan, "spend": rng.lognormal(3, 1, 32).round(2),
                          "region": rng.choice(["north", "south"], 32)})
    frame.loc[[0, 30], "region"] = None
    if order is not None:
        frame = frame.iloc[order].reset_index(drop=True)
    if dtype == "category":
        frame["plan"] = frame["plan"].astype(pd.CategoricalDtype(sorted(names)))  # "Missing" declared
    elif dtype == "arrow":
        pa = pytest.importorskip("pyarrow")
        frame["plan"] = frame["plan"].astype(pd.ArrowDtype(pa.string()))
    else:
        frame["plan"] = frame["plan"].astype(dtype)
    meta = {"plan": "categorical", "spend": "numerical", "region": "categorical"}
    return SimpleNamespace(data=frame, meta_info=meta, included_feature=list(frame), feature_names=list(frame))


def _counted(column, label):
    """pandas' counts of each category, the rows without one under ``label``."""
    counts = column.astype(object).value_counts(dropna=False)
    return {label if pd.isna(k) else k: int(n) for k, n in counts.items()}


PLAN_DTYPES = [object, "string", "string[pyarrow]", "arrow", "category"]


@pytest.mark.parametrize("dtype", PLAN_DTYPES)
def test_rows_without_a_category_stand_apart_from_a_real_category_missing(dtype):
    """Every view and the data summary count the 12 rows of the category "Missing" and the 6 rows
    without a plan apart, each at its own place and under its own name, as pandas counts them."""
    from quib.data.eda import DataDescriber

    dataset = _plans(dtype, order=np.r_[26:32, 0:26])  # the rows without a plan met first
    data, absent = dataset.data, "Missing (no value)"
    want = _counted(data["plan"], absent)
    assert want == {"Missing": 12, "basic": 5, "pro": 9, absent: 6}

    bars = scouting.eda(dataset, show="univariate", uni_feature="plan")
    assert bars.msg is None and dict(zip(bars.data["plan"], bars.data["Count"])) == want
    assert bars.data["plan"].tolist() == ["Missing", "basic", "pro", absent]
    ax = bars.figure.axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == bars.data["plan"].tolist()
    assert [p.get_height() for p in ax.patches] == bars.data["Count"].tolist()
    assert [p.get_x() for p in ax.patches] == sorted({p.get_x() for p in ax.patches})  # each bar at its own place

    for pair in (["region", "plan"], ["plan", "region"]):
        joint = scouting.eda(dataset, show="bivariate", bi_features=pair)
        first, second = (data[f].astype(object) for f in pair)
        check = pd.crosstab(first.fillna("<none>"), second.fillna("<none>"))  # pandas, on labels of its own
        none = {"plan": {absent: "<none>"}, "region": {"Missing": "<none>"}}  # region has no category "Missing"
        table = joint.data.rename(index=none[pair[0]], columns=none[pair[1]])
        assert joint.msg is None and table.to_numpy().sum() == len(data)
        pd.testing.assert_frame_equal(table.loc[check.index, check.columns], check, check_names=False)
        ax = joint.figure.axes[0]
        handles, labels = ax.get_legend_handles_labels()
        assert labels == list(joint.data.columns) and [t.get_text() for t in ax.get_xticklabels()] == list(joint.data.index)
        assert [[p.get_height() for p in bars] for bars in handles] == joint.data.T.to_numpy().tolist()

    for pair, ticks in ((["plan", "spend"], "get_xticklabels"), (["spend", "plan"], "get_yticklabels")):
        spread = scouting.eda(dataset, show="bivariate", bi_features=pair)
        assert spread.msg is None and list(spread.data.index) == ["Missing", "basic", "pro", absent]
        assert [t.get_text() for t in getattr(spread.figure.axes[0], ticks)()] == list(spread.data.index)
        medians = data["spend"].groupby(data["plan"].astype(object).fillna("<none>")).median()
        assert spread.data["50%"].rename({absent: "<none>"}).to_dict() == pytest.approx(medians.to_dict())
        assert spread.data["count"].to_dict() == want

    summary = DataDescriber(data).describe_onetype(dataset.meta_info)["plan"]["categorical"]
    assert summary == {"unique": 4, "top5": [["Missing", "pro", absent, "basic"], [12, 9, 6, 5]], "missing": 6}


@pytest.mark.parametrize("dtype", PLAN_DTYPES)
def test_the_two_sample_chart_draws_the_rows_without_a_category_beside_a_real_missing(dtype):
    """Each half's bars share out all of its rows, the 12 of the category "Missing" and the 6
    without a plan apart, as pandas counts them."""
    dataset = _plans(dtype, order=np.random.default_rng(5).permutation(32))
    dataset.train_idx, dataset.test_idx = np.arange(0, 32, 2), np.arange(1, 32, 2)
    result = scouting.two_sample_test(dataset, show_feature="plan", distance_metric="PSI")
    assert result.msg is None
    names = [t.get_text() for t in result.figure.axes[0].get_xticklabels()]
    assert names == ["Missing", "basic", "pro", "Missing (no value)"]
    for rows, shares in zip((dataset.train_idx, dataset.test_idx), result.data["y"]):
        half = dataset.data["plan"].iloc[rows]
        want = {k: 100 * n / len(half) for k, n in _counted(half, "Missing (no value)").items()}
        assert dict(zip(names, shares)) == pytest.approx({name: want.get(name, 0.0) for name in names})


@pytest.mark.parametrize("dtype", [object, "category"])
def test_renamed_and_reordered_categories_change_no_count(dtype):
    """Twins of the plan column, its categories renamed (one of them to the label the rows without a
    plan would take) and its rows reordered: every view counts the same rows together."""
    from quib.data.eda import DataDescriber

    order = np.random.default_rng(3).permutation(32)
    twin = _plans(dtype, names=("Missing (no value)", "Missing", "zeta"), order=order)
    original = _plans(dtype)
    renamed = {"Missing": "Missing (no value)", "basic": "Missing", "pro": "zeta", "Missing (no value)": "Missing (no value) 2"}
    bars = scouting.eda(original, show="univariate", uni_feature="plan").data
    twin_bars = scouting.eda(twin, show="univariate", uni_feature="plan").data
    assert dict(zip(twin_bars["plan"], twin_bars["Count"])) == {renamed[c]: n for c, n in zip(bars["plan"], bars["Count"])}
    assert twin_bars["plan"].iloc[-1] == "Missing (no value) 2"
    joint = scouting.eda(original, show="bivariate", bi_features=["plan", "region"]).data
    twin_joint = scouting.eda(twin, show="bivariate", bi_features=["plan", "region"]).data
    pd.testing.assert_frame_equal(twin_joint.loc[[renamed[c] for c in joint.index]].set_axis(joint.index), joint)
    spread = scouting.eda(original, show="bivariate", bi_features=["spend", "plan"]).data
    twin_spread = scouting.eda(twin, show="bivariate", bi_features=["spend", "plan"]).data
    pd.testing.assert_frame_equal(twin_spread.loc[[renamed[c] for c in spread.index]].set_axis(spread.index), spread)
    top = DataDescriber(twin.data).describe_onetype(twin.meta_info)["plan"]["categorical"]["top5"]
    assert dict(zip(*top)) == {renamed[c]: n for c, n in zip(bars["plan"], bars["Count"])}


@pytest.mark.parametrize("categories, label", [
    ([], "Missing"),
    (["pro", 3, 2.5], "Missing"),
    (["Missing", "pro"], "Missing (no value)"),
    (np.array(["Missing (no value)", "Missing"], dtype=object), "Missing (no value) 2"),
    (["missing", "Missing (no value)"], "Missing"),  # another text, however like the word
])
def test_the_label_of_the_rows_without_a_category_is_one_no_category_bears(categories, label):
    from quib.plots import missing_label

    assert missing_label(categories) == label


def test_ticks_in_original_units_name_the_rows_without_a_category_apart_from_a_real_missing():
    from quib.plots import scale_plot_ticks

    names = np.array(["Missing", "basic"], dtype=object)
    fig, ax = plt.subplots()
    ax.bar([0, 1, 2], [3, 4, 5])
    ax.set_xticks([0, 1, 2])
    ax.set_xticklabels(["0", "1", "Missing"])  # the codes, and the bar of the rows without one
    scale_plot_ticks(ax, "plan", lambda feature, codes: ([None if np.isnan(c) else names[int(c)] for c in codes],
                                                         "categorical"))
    assert [t.get_text() for t in ax.get_xticklabels()] == ["Missing", "basic", "Missing (no value)"]


def test_the_data_apis_box_chart_draws_a_real_missing_category_beside_the_rows_without_one():
    from quib.workflow.recorddesk import DataAPI

    frame = _plans(object).data
    api = DataAPI()
    with pytest.warns(Warning, match="Features holding missing values"):
        api.sampleingest(frame)
    for pair in (["plan", "spend"], ["spend", "plan"], ["plan", "region"]):
        result = api.eda(show="bivariate", bi_features=pair)
        assert result.msg is None and "Missing (no value)" in result.data.index.tolist() + result.data.columns.tolist()
    assert api.eda(show="univariate", uni_feature="plan").data["Count"].tolist() == [12, 5, 9, 6]


@pytest.mark.parametrize("dtype", [object, "string"])
def test_the_box_charts_data_of_a_text_column_without_missing_values_is_in_the_charts_order(dtype):
    """Every row has a plan, met first as "team", then "pro", then "basic": the chart draws its boxes
    in that order (seaborn's), and the spread it returns lists them in the same order."""
    rng = np.random.default_rng(4)
    plan = np.array(["team", "pro", "basic"] + list(rng.choice(["basic", "pro", "team"], 37)), dtype=object)
    frame = pd.DataFrame({"plan": pd.Series(plan).astype(dtype), "spend": rng.lognormal(3, 1, 40).round(2)})
    dataset = SimpleNamespace(data=frame, meta_info={"plan": "categorical", "spend": "numerical"},
                              included_feature=list(frame), feature_names=list(frame))
    for pair, ticks in ((["plan", "spend"], "get_xticklabels"), (["spend", "plan"], "get_yticklabels")):
        spread = scouting.eda(dataset, show="bivariate", bi_features=pair)
        drawn = [t.get_text() for t in getattr(spread.figure.axes[0], ticks)()]
        assert spread.msg is None and drawn == ["team", "pro", "basic"] == list(spread.data.index)
        medians = frame["spend"].groupby(frame["plan"].astype(object)).median()
        assert spread.data["50%"].to_dict() == pytest.approx(medians.to_dict())
