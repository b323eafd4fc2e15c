"""The solas-ai adapter: the engine's registry handed to solas-ai's real tests, the outcomes each
test reads, and the quantile segments of a numerical column."""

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
