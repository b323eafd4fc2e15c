"""The three fairness APIs refuse the same bad request with the same words, register their pairs
all or none on one registry, and keep the favourable setting they are given; on loan data as a
user has it (a text target, text categories, an income with missing values)."""

import numpy as np
import pandas as pd
import pytest

import quib.workflow.paritydesk.parityaltdesk as alt_module
from quib.exceptions import NO_GROUP_SELECTED, SEGMENT_BINS_OVER_ROWS
from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from tests.reference import parity
from tests.test_parityaltdesk import loans, pipeline  # noqa: F401  (the loan data and its model)

GENDER = dict(group_category=["gender"], reference_group=["male"], protected_group=["female"])


@pytest.fixture
def apis(pipeline, monkeypatch):
    """The three APIs on one model, each with its dispatcher; what solas-ai would show is dropped."""
    import solas_disparity

    monkeypatch.setattr(alt_module, "display", lambda obj: None)
    monkeypatch.setattr(alt_module, "clear_output", lambda: None)
    monkeypatch.setattr(solas_disparity.ui, "show", lambda table: None)
    parity.plain_charts(monkeypatch)
    single = FairnessAPI(pipeline, original_scale=True)
    solas = FairnessAPI_solas(pipeline, original_scale=True)
    compare = FairnessCompareAPI({"linear": pipeline})
    return {"FairnessAPI": (single, single.model_fairness), "FairnessAPI_solas": (solas, solas.model_fairness),
            "FairnessCompareAPI": (compare, compare.compare_fairness)}


@pytest.mark.parametrize("request_, message", [
    (dict(group_category=["gender"], reference_group=["male"]),
     "group_category, reference_group and protected_group must be given together: got 2 of the three."),
    (dict(group_category=["gender"], reference_group=["male"], protected_group=["female", "nonbinary"]),
     "group_category, reference_group and protected_group must hold one entry per pair: got 1, 1 and 2 entries."),
    (dict(GENDER, weighted=[3]), "Invalid item of weighted: 3. Choose positions of group_category, 0 to 0."),
    (dict(GENDER, weighted="gender"), "weighted must be a list, not 'gender'."),
    (dict(GENDER, favorable_class=2), "Invalid favorable_class: 2. Choose one of 0, 1."),
    (dict(GENDER, favorable_threshold=1.5),
     "favorable_threshold must be from 0 to 1 for a classifier, whose predictions are probabilities: not 1.5."),
    (dict(GENDER, favorable_threshold=-1),
     "favorable_threshold must be from 0 to 1 for a classifier, whose predictions are probabilities: not -1."),
    (dict(GENDER, favorable_threshold=float("nan")), "favorable_threshold must be a finite real number, not nan."),
    (dict(GENDER, metric_threshold=-1), "metric_threshold must be a finite number of at least 0, not -1."),
    (dict(group_category=["gender"], reference_group=["male"], protected_group=["martian"]),
     "The group 'martian' of column 'gender' matches no row: the column holds the values 'female', 'male', "
     "'nonbinary'."),
    (dict(group_category=["gender"], reference_group=[["female", "male"]], protected_group=["nonbinary"]),
     "A group of categorical column 'gender' is one of its values, not a range: got ['female', 'male']."),
    (dict(group_category=["age"], reference_group=[[18, 40]], protected_group=[[90, 99]]),
     "The group [90, 99] of column 'age' matches no row: the column holds numbers from 18 to 79."),
    (dict(group_category=["age"], reference_group=[[60, 18]], protected_group=[[18, 30]]),
     "The group [60, 18] of column 'age' matches no row: the column holds numbers from 18 to 79."),
    (dict(), NO_GROUP_SELECTED),
])
def test_the_same_bad_request_gets_the_same_words_from_every_api(apis, request_, message):
    for name, (api, dispatch) in apis.items():
        result = dispatch(show="metrics", **request_)
        assert result.msg == message, name
        assert api.get_reference() == [], name  # nothing registered by a refused request


def test_segments_beyond_the_rows_are_refused_by_one_rule(apis):
    message = SEGMENT_BINS_OVER_ROWS % ("age", 600, 10**6)
    for name, (api, dispatch) in apis.items():
        result = dispatch(show="segmented", segment_feature="age", segment_bins=10**6, **GENDER)
        assert result.msg == message, name


@pytest.mark.parametrize("remove_id", [2**63, -1, 1, "0", 0.0])
def test_removing_a_pair_that_is_not_there(apis, remove_id):
    for name, (api, dispatch) in apis.items():
        assert dispatch(show="metrics", **GENDER).msg is None, name
        with pytest.raises(Exception, match=r"^This protected group does not exist\.$"):
            api.remove_pair(remove_id)
        assert api.get_protected() == ["gender:female"], name


def test_a_refused_pair_leaves_the_registry_as_it_was(apis):
    for name, (api, dispatch) in apis.items():
        assert dispatch(show="metrics", **GENDER).msg is None, name
        df = api.get_df()
        request_ = dict(group_category=["age", "gender"], reference_group=[[18, 40], "male"],
                        protected_group=[[40, 80], "martian"])
        assert dispatch(show="metrics", **request_).msg.startswith("The group 'martian'"), name
        assert (api.get_categories(), api.get_protected()) == (["gender"], ["gender:female"]), name
        assert list(api.get_df().columns) == list(df.columns), name
        # the same request with a real group is registered, and repeating it is no error
        request_["protected_group"][1] = "nonbinary"
        assert dispatch(show="metrics", **request_).msg is None and dispatch(show="metrics", **request_).msg is None
        assert api.get_protected() == ["gender:female", "40<=age<80", "gender:nonbinary"], name


NOT_A_WEIGHT_COLUMN = ("Weight column {!r} is not in the fairness data: a weighted pair names two of its columns, "
                       "the reference group's weights and the protected group's.")


@pytest.mark.parametrize("edit, message", [
    (lambda api, dispatch: api.add_weighted_pair("age", "age"),
     "A weighted pair needs two different weight columns: the reference and the protected group are both 'age'."),
    (lambda api, dispatch: api.add_weighted_pair("zeta_score", "annual_income_in_dollars"),
     "Weight column 'annual_income_in_dollars' must hold a finite number in every row; missing or infinite values: "
     "30."),
    (lambda api, dispatch: api.add_weighted_pair("age", "zzz"), NOT_A_WEIGHT_COLUMN.format("zzz")),
    (lambda api, dispatch: api.add_weighted_pair(["age"], "zeta_score"),
     "reference must be a text or a number, not ['age']."),
    (lambda api, dispatch: api.add_weighted_pair("age", "zeta_score", ["weights"]),
     "category must be a text or a number, not ['weights']."),
    (lambda api, dispatch: api.add_reference(["gender"], "male"), "column must be a text or a number, not ['gender']."),
    (lambda api, dispatch: api.add_protected(["gender"], "female"),
     "column must be a text or a number, not ['gender']."),
    # a text pair marked as weighted: its values are no weight columns
    (lambda api, dispatch: dispatch(show="metrics", weighted=[0], **GENDER), NOT_A_WEIGHT_COLUMN.format("male")),
    (lambda api, dispatch: dispatch(show="metrics", group_category=[["gender"]], reference_group=["male"],
                                    protected_group=["female"]),
     "Invalid item of group_category: ['gender']. Choose among 'zeta_score', 'annual_income_in_dollars', 'gender', "
     "'age', 'approved'."),
])
def test_bad_group_edits_are_refused_by_name_in_every_api(apis, edit, message):
    for name, (api, dispatch) in apis.items():
        columns = list(api.get_df().columns)
        assert edit(api, dispatch).msg == message, name
        assert api.get_reference() == [] and list(api.get_df().columns) == columns, name


def test_a_list_in_group_category_is_refused_by_name_outside_the_dispatcher(apis):
    api = apis["FairnessAPI"][0]
    with pytest.raises(Exception) as refused:
        api.set_groups(group_category=[["gender"]], reference_group=["male"], protected_group=["female"])
    assert str(refused.value) == "An item of group_category must be a text or a number, not ['gender']."


def test_open_ended_ranges_are_groups_in_every_api(apis, pipeline, loans):
    request_ = dict(group_category=["age"], reference_group=[[-np.inf, 40]], protected_group=[[40, np.inf]])
    favorable = pipeline.estimator.predict_proba(pipeline.get_removed_data()[0])[:, 1] >= 0.5
    want = parity.adverse_impact_ratio(favorable, loans["age"] < 40, loans["age"] >= 40)
    got = {}
    for name, (api, dispatch) in apis.items():
        result = dispatch(show="metrics", **request_)
        assert result.msg is None, name
        assert (api.get_reference(), api.get_protected()) == (["-inf<=age<40"], ["40<=age<inf"]), name
        got[name] = result.data
    assert got["FairnessAPI"]["AIR"].iloc[0] == pytest.approx(want)
    assert got["FairnessCompareAPI"]["linear_AIR"].iloc[0] == pytest.approx(want)
    assert got["FairnessAPI_solas"].summary_table.loc["40<=age<inf", "AIR"] == pytest.approx(want)


@pytest.mark.parametrize("favorable_class, favorable_threshold, message", [
    (2, None, "Invalid favorable_class: 2. Choose one of 0, 1."),
    (True, None, "Invalid favorable_class: True. Choose one of 0, 1."),
    (None, 1.5, "favorable_threshold must be from 0 to 1 for a classifier, whose predictions are probabilities: "
                "not 1.5."),
    (None, float("inf"), "favorable_threshold must be a finite real number, not inf."),
])
def test_set_favorable_refuses_what_no_request_takes(apis, favorable_class, favorable_threshold, message):
    for name, (api, dispatch) in apis.items():
        api.set_favorable(favorable_class=0, favorable_threshold=0.6)
        with pytest.raises(Exception) as refused:
            api.set_favorable(favorable_class=favorable_class, favorable_threshold=favorable_threshold)
        assert str(refused.value) == message, name
        assert (api.favorable_class, api.favorable_threshold) == (0, 0.6), name


def test_set_favorable_is_what_a_request_without_one_uses(apis):
    for name, (api, dispatch) in apis.items():
        api.set_favorable(favorable_class=0, favorable_threshold=0.7)
        api.set_favorable(favorable_threshold=None)  # None keeps the stored value
        assert (api.favorable_class, api.favorable_threshold) == (0, 0.7), name


@pytest.mark.parametrize("given, shown", [
    (None, "None"), ("loans", "a str"), (parity.loan_frame(n=50), "a DataFrame"),
])
def test_constructors_refuse_what_is_not_a_pipeline(given, shown, pipeline):
    message = f"pipeline must be a ModelPipeline (a data set with a fitted estimator), not {shown}."
    for make in (FairnessAPI, FairnessAPI_solas):
        with pytest.raises(Exception) as refused:
            make(given)
        assert str(refused.value) == message
    with pytest.raises(Exception) as refused:
        FairnessCompareAPI({"linear": pipeline, "other": given})
    assert str(refused.value) == message.replace("pipeline must", "pipelines['other'] must")
    # a data set or a bare estimator in place of the pipeline
    for other in (pipeline.dataset, pipeline.estimator):
        with pytest.raises(Exception, match="must be a ModelPipeline"):
            FairnessAPI(other)


# ---------------------------------------------------------------- results on a user's data

def _ratio(df, labels, reference, protected, numerator, denominator):
    rates = []
    for group in (protected, reference):
        rows = df[group] == 1
        rates.append((numerator & rows).sum() / (denominator & rows).sum())
    return rates[0] / rates[1]


@pytest.mark.parametrize("original_scale", [True, False])
def test_precision_and_recall_on_a_text_target(pipeline, loans, original_scale):
    api = FairnessAPI(pipeline, original_scale=original_scale)
    request_ = GENDER if original_scale else dict(GENDER, reference_group=[1.0], protected_group=[0.0])
    for metric in ("Precision", "Recall"):
        result = api.model_fairness(show="metrics", metric=metric, **request_)
        assert result.msg is None
        df = api.get_df()
        reference, protected = api.get_reference()[0], api.get_protected()[0]
        positive = (loans["approved"] == "yes").to_numpy()  # the text target, read independently
        decided = (df["Prediction"] >= 0.5).to_numpy()
        hits = positive & decided
        want = _ratio(df, positive, reference, protected, hits, decided if metric == "Precision" else positive)
        assert result.data[metric].iloc[0] == pytest.approx(want)


def test_a_text_group_on_the_models_codes_says_how_to_name_it(pipeline):
    result = FairnessAPI(pipeline).model_fairness(show="thresholding", **GENDER)
    assert result.msg.startswith("The group 'male' of column 'gender' matches no row: the column holds the values ")
    assert result.msg.endswith("build the fairness API with original_scale=True to name them.")


def test_numerical_segments_read_the_same_in_both_apis(apis):
    tables = {}
    for name in ("FairnessAPI", "FairnessCompareAPI"):
        api, dispatch = apis[name]
        result = dispatch(show="segmented", segment_feature="age", segment_bins=4, **GENDER)
        tables[name] = result.data[["Segment", "Lower Bound", "Upper Bound"]].drop_duplicates().reset_index(drop=True)
    pd.testing.assert_frame_equal(tables["FairnessAPI"], tables["FairnessCompareAPI"])
    ages = apis["FairnessAPI"][0].get_df()["age"]
    bounds = tables["FairnessAPI"]
    # every age lies in exactly one segment's stated interval
    inside = [((ages >= lo) & (ages <= hi)) for lo, hi in zip(bounds["Lower Bound"], bounds["Upper Bound"])]
    assert (sum(inside) == 1).all()


@pytest.mark.parametrize("settings, message", [
    ({"age": {"type": "uniform", "value": (1, 10**9)}},
     "The rebinning setting of 'age' asks for 1 to 1000000000 bins: a bin count must be from 0 to the number of rows "
     "(600)."),
    ({"age": {"type": "quantile", "value": (2, 40)}, "zeta_score": {"type": "uniform", "value": (2, 40)}},
     "The rebinning settings make 1001 configurations, each a prediction on every row: at most 1000 are searched; "
     "narrow the bin ranges."),
    ({"age": {"type": "quantile", "value": (5, 2)}},
     "The bin counts of 'age' run from 5 down to 2: give the smaller count first."),
    ({"age": {"type": "zzz", "value": (2, 3)}},
     "The rebinning setting of 'age' has the type 'zzz': choose \"quantile\", \"uniform\" or \"custom\"."),
    ({"age": {"type": None, "value": (2, 3)}},
     "The rebinning setting of 'age' has the type None: choose \"quantile\", \"uniform\" or \"custom\"."),
    # a text column's codes are no numbers to bin or to merge
    ({"gender": {"type": "quantile", "value": (2, 3)}}, "Rebinning coarsens numerical features: 'gender' is categorical."),
    ({"age": {"type": "uniform", "value": (2, 2)}, "gender": {"type": "custom", "value": (0, 1)}},
     "Rebinning coarsens numerical features: 'gender' is categorical."),
])
def test_rebinning_searches_beyond_the_rows_or_the_cap_are_refused(apis, settings, message):
    api, dispatch = apis["FairnessAPI"]
    assert dispatch(show="binning", binning_dict=settings, **GENDER).msg == message
    feature, setting = next(iter(settings.items()))
    with pytest.raises(Exception) as refused:
        for feature, setting in settings.items():
            api.set_feature_bin(feature, setting["type"], setting["value"])
    assert str(refused.value) == message
    assert len(api.get_binning_table()) == len(settings) - 1  # the refused setting is not recorded


def test_rebinning_settings_that_are_no_mapping_are_refused_before_anything_is_drawn(apis):
    api, dispatch = apis["FairnessAPI"]
    assert dispatch(show="binning", binning_dict=[1, 2], **GENDER).msg == (
        'binning_dict must map feature names to settings {"type": ..., "value": (lowest, highest)}, not [1, 2].')


def test_the_rebinning_search_keeps_the_models_target(apis):
    api, dispatch = apis["FairnessAPI"]
    metrics = dispatch(show="metrics", metric="Precision", **GENDER).data["Precision"].iloc[0]
    search = dispatch(show="binning", metric="Precision", binning_dict={"age": {"type": "quantile", "value": (2, 3)}},
                      **GENDER)
    assert search.msg is None and list(search.data["ID"]) == [0, 1, 2]
    # the unchanged configuration is the metrics view's value, not NaN from the text target
    assert search.data["gender | Precision"].iloc[0] == pytest.approx(metrics)
