"""The fairness APIs' views as a user reads them, on loan data with gaps in a text column: the
segmented tables show rows without a category as a last "Missing" segment and name categories by
the data set's labels in either scale, and the thresholding chart's axis reaches every point it
draws. Numbers checked against pandas."""

import warnings

import numpy as np
import pandas as pd
import pytest

from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from tests.reference import parity

AGE = dict(group_category=["age"], reference_group=[[18, 40]], protected_group=[[60, 80]])


@pytest.fixture(scope="module")
def loans():
    frame = parity.loan_frame()
    frame.loc[frame.index[::15], "gender"] = np.nan  # 40 applicants who gave no gender
    return frame


@pytest.fixture(scope="module")
def pipeline(loans):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        return parity.loan_pipeline(loans)


def pandas_air(frame, decision, segment):
    """The adverse impact ratio of ages 60 to 79 against 18 to 39 in every segment, rows without a
    gender one segment "Missing"."""
    reference, protected = frame["age"].between(18, 39), frame["age"].between(60, 79)
    rate = lambda rows: decision[rows].mean()
    keys = pd.Series(segment, dtype=object).fillna("Missing")
    return {key: rate(protected & (keys == key)) / rate(reference & (keys == key)) for key in keys.unique()}


@pytest.mark.parametrize("api_kind, column", [("FairnessAPI, original scale", "0-age | AIR"),
                                              ("FairnessAPI, model units", "0-age | AIR"),
                                              ("FairnessCompareAPI", "linear_AIR")])
def test_segments_of_a_text_column_with_gaps_are_named_and_complete(pipeline, loans, api_kind, column):
    if api_kind == "FairnessCompareAPI":
        api = FairnessCompareAPI({"linear": pipeline})
        result = api.compare_fairness(show="segmented", segment_feature="gender", metric="AIR", **AGE)
    else:
        api = FairnessAPI(pipeline, original_scale=api_kind.endswith("original scale"))
        result = api.model_fairness(show="segmented", segment_feature="gender", metric="AIR", **AGE)
    assert result.msg is None
    table = result.data
    # in either scale the categories are the data set's own, the rows without one last
    assert table["Value"].tolist() == list(pipeline.dataset.categories["gender"]) + ["Missing"]
    decision = api.fairness.df["Prediction"].to_numpy() >= 0.5
    want = pandas_air(loans, decision, loans["gender"])
    np.testing.assert_allclose(table[column], [want[v] for v in table["Value"]], rtol=1e-12)


def test_a_real_category_missing_and_the_rows_without_a_value_are_two_segments(loans):
    """Beside a category "Missing" the rows without a gender are a segment of their own, named apart:
    every row in one segment, each segment's ratio the one pandas gives for its rows."""
    from quib.diagnoser.fairness import _segment_table

    frame = loans.assign(gender=loans["gender"].replace({"nonbinary": "Missing"}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        pipeline = parity.loan_pipeline(frame)
    absent = "Missing (no value)"
    segments, _ = _segment_table(frame["gender"], "gender", True, 5)
    want = frame["gender"].value_counts(dropna=False).rename(lambda k: absent if pd.isna(k) else k)
    assert segments["Segment"].value_counts().to_dict() == want.to_dict()
    assert segments.groupby("Segment")["Segment Index"].nunique().eq(1).all()
    api = FairnessAPI(pipeline, original_scale=True)
    table = api.model_fairness(show="segmented", segment_feature="gender", metric="AIR", **AGE).data
    assert table["Value"].tolist() == ["Missing", "female", "male", absent]
    decision = api.fairness.df["Prediction"].to_numpy() >= 0.5
    by_segment = pandas_air(frame, decision, frame["gender"].fillna(absent))
    np.testing.assert_allclose(table["0-age | AIR"], [by_segment[v] for v in table["Value"]], rtol=1e-12)


def test_numerical_segment_without_a_value_is_labelled_missing(pipeline, loans):
    api = FairnessAPI(pipeline, original_scale=True)
    table = api.model_fairness(show="segmented", segment_feature="annual_income_in_dollars", segment_bins=4,
                               metric="AIR", **AGE).data
    assert table[["Lower Bound", "Upper Bound"]].values[-1].tolist() == ["Missing", "Missing"]
    assert table["Segment"].tolist() == [0, 1, 2, 3, 4]
    income = loans["annual_income_in_dollars"]
    decision = api.fairness.df["Prediction"].to_numpy() >= 0.5
    want = pandas_air(loans, decision, income.where(income.isna(), "known"))
    assert table["0-age | AIR"].iloc[-1] == pytest.approx(want["Missing"], rel=1e-12)


def test_the_thresholding_axis_reaches_every_point(pipeline, loans):
    api = FairnessAPI(pipeline, original_scale=True)
    result = api.model_fairness(show="thresholding", group_category=["gender"], reference_group=["female"],
                                protected_group=["male"], metric="AIR", favorable_threshold=0.5)
    assert result.msg is None
    sweep = api.cutoff_output
    # the sweep's ratios as pandas gives them at each threshold, some far above 2
    score = api.fairness.df["Prediction"].to_numpy()
    male, female = (loans["gender"] == "male").to_numpy(), (loans["gender"] == "female").to_numpy()
    want = [(score[male] >= t).mean() / (score[female] >= t).mean() for t in sweep["Threshold"]]
    np.testing.assert_allclose(sweep["Fairness_result"], want, rtol=1e-12)
    assert max(want) > 2
    ax = result.figure.axes[0]
    points = ax.collections[0].get_offsets()[:, 1]
    low, high = ax.get_ylim()
    assert low <= points.min() and points.max() <= high


def _texts_whole_and_apart(fig):
    """Whether every text of the chart lies whole within the figure and no two of them overlap."""
    from itertools import combinations

    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    ax = fig.axes[0]
    low, high = sorted(ax.get_ylim())  # a tick the value axis's locator gives past its ends is not drawn
    shown = [t for t, at in zip(ax.get_yticklabels(), ax.get_yticks()) if low - 1e-9 <= at <= high + 1e-9]
    texts = [ax.title, ax.yaxis.label] + [t for t in ax.get_xticklabels() + shown if t.get_text()]
    if ax.get_legend() is not None:
        texts += ax.get_legend().get_texts()
    boxes = [t.get_window_extent(renderer) for t in texts]
    whole = fig.bbox
    inside = all(whole.x0 <= b.x0 and b.x1 <= whole.x1 and whole.y0 <= b.y0 and b.y1 <= whole.y1 for b in boxes)
    return inside and not any(a.overlaps(b) for a, b in combinations(boxes, 2))


@pytest.mark.parametrize("api_kind", ["FairnessAPI", "FairnessCompareAPI"])
@pytest.mark.parametrize("figsize", [None, (5, 4)])
def test_the_metrics_chart_shows_its_labels_whole(pipeline, api_kind, figsize):
    """Laid out once from the font sizes: the title, the axis label, every group's name and value
    and the models' legend stay within the figure, none over another."""
    pairs = dict(group_category=["age", "gender"], reference_group=[[18, 40], "male"],
                 protected_group=[[60, 80], "female"])
    if api_kind == "FairnessCompareAPI":
        result = FairnessCompareAPI({"linear": pipeline, "again": pipeline}).compare_fairness(
            show="metrics", metric="AIR", figsize=figsize, **pairs)
    else:
        result = FairnessAPI(pipeline, original_scale=True).model_fairness(show="metrics", metric="AIR", figsize=figsize,
                                                                           **pairs)
    assert result.msg is None
    ax = result.figure.axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0 (age)", "1 (gender)"]
    assert _texts_whole_and_apart(result.figure)
