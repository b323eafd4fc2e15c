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
