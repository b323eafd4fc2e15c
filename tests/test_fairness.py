"""The fairness engine of one model: the prediction frame, the registry of reference and protected
groups, weighted pairs, outcomes and the four metrics overall and per segment (against the pandas
formulation), the segment rule, the result tables, the bar charts and the group distances."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from quib.data.prepkit import DataPreprocessor
from quib.diagnoser.fairness import Fairness, _segment_table
from quib.exceptions import MULTICLASS, NO_GROUP_SELECTED, WEIGHT_PER_ROW, QuibError
from tests.reference import fairness as ref

# Columns that do not sort in their order, of different ranges, with text categories and gaps.
FEATURES = ["zeta", "Age", "income", "race"]
TYPES = {"zeta": "numerical", "Age": "numerical", "income": "numerical", "race": "categorical",
         "approved": "categorical", "amount": "numerical", "w_ref": "numerical", "w_pro": "numerical"}


def people(n=800, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"zeta": rng.normal(size=n), "Age": rng.integers(18, 80, n),
                          "income": rng.lognormal(10, 0.6, n), "race": rng.choice(["White", "Black", "Asian"], n)})
    frame.loc[rng.choice(n, 25, replace=False), "income"] = np.nan
    codes = frame["race"].map({"Asian": 0, "Black": 1, "White": 2}).to_numpy()
    x = np.column_stack([frame["zeta"], frame["Age"] / 50, np.log(frame["income"].fillna(22000)), codes])
    score = x[:, 0] + x[:, 1] - 0.4 * codes + rng.normal(size=n)
    frame["approved"] = (score > 0.6).astype(int)
    frame["amount"] = 1000 + 300 * score
    frame["w_ref"] = rng.uniform(0, 2, n)
    frame["w_pro"] = rng.integers(0, 2, n).astype(float)
    return frame, x


FRAME, X = people()


MODEL = LogisticRegression().fit(X, FRAME["approved"])


def classifier_engine(ori=True):
    engine = Fairness(MODEL, FEATURES, "approved", TYPES)
    engine.fit(X, FRAME["approved"].to_numpy(), ori_x=FRAME if ori else None)
    return engine


def regressor_engine():
    dp = DataPreprocessor([0], [], normalize_strategy="minmax", encode_strategy=None)
    scaled = dp.fit_transform(FRAME[["amount"]].to_numpy()).ravel()
    model = LinearRegression().fit(X, scaled)
    engine = Fairness(model, FEATURES, "amount", TYPES, dp)
    engine.fit(X, scaled, ori_x=FRAME)
    return engine, model


@pytest.fixture
def clf():
    return classifier_engine()


def pair(engine, column, reference, protected):
    engine.add_reference(column=column, reference=reference)
    engine.add_protected(column=column, protected=protected)


# ---------------------------------------------------------------- prediction frame

def test_classifier_frame_holds_features_target_and_class_one_probability():
    engine = classifier_engine(ori=False)
    assert list(engine.df.columns) == FEATURES + ["approved", "Prediction"]
    np.testing.assert_allclose(engine.df["Prediction"], engine.estimator.predict_proba(X)[:, 1])
    assert engine.reused_arguments["group_data"] is engine.df
    assert engine.reused_arguments["protected_groups"] is engine.protected_groups
    assert engine.sample_weight is None and engine.reused_arguments["sample_weight"] is None


def test_original_frame_keeps_its_columns_and_rows_by_position():
    shuffled = FRAME.set_axis(np.arange(len(FRAME))[::-1])  # labels that do not run 0..n-1
    engine = Fairness(MODEL, FEATURES, "approved", TYPES)
    engine.fit(X, FRAME["approved"], ori_x=shuffled)
    assert list(engine.df.columns) == list(FRAME.columns) + ["Prediction"]
    assert engine.df["race"].tolist() == FRAME["race"].tolist()
    np.testing.assert_allclose(engine.df["Prediction"], MODEL.predict_proba(X)[:, 1])
    with pytest.raises(QuibError, match="ori_x has 10 rows and x 800"):
        engine.fit(X, FRAME["approved"], ori_x=FRAME.head(10))


@pytest.mark.parametrize("normalize", ["minmax", "unit_norm", None, "no transformer"])
def test_regressor_predictions_in_target_units_or_as_returned(normalize):
    amount = FRAME[["amount"]].to_numpy()
    if normalize == "no transformer":
        dp, target = None, amount.ravel()
    else:
        dp = DataPreprocessor([0], [], normalize_strategy=normalize, encode_strategy=None)
        target = dp.fit_transform(amount).ravel()
    model = LinearRegression().fit(X, target)
    engine = Fairness(model, FEATURES, "amount", TYPES, dp)
    engine.fit(X, target)
    raw = model.predict(X)
    expected = raw if normalize in (None, "no transformer") else \
        dp.transformer_.named_steps["union"].transformer_list[0][1].named_steps["scaling"].inverse_transform(
            raw.reshape(-1, 1)).ravel()
    np.testing.assert_allclose(engine.df["Prediction"], expected)
    if normalize == "minmax":
        assert abs(engine.df["Prediction"].mean() - FRAME["amount"].mean()) < 50


def fairlearn_ratios(truth, decision, group, reference, protected):
    """The selection-rate, precision and recall ratios of the protected against the reference group,
    as fairlearn's per-group metrics give them."""
    from fairlearn.metrics import MetricFrame, selection_rate
    from sklearn.metrics import precision_score, recall_score

    frame = MetricFrame(metrics={"adverse_impact_ratio": selection_rate, "precision_ratio": precision_score,
                                 "recall_ratio": recall_score},
                        y_true=np.asarray(truth, dtype=int), y_pred=np.asarray(decision, dtype=int),
                        sensitive_features=np.asarray(group, dtype=object)).by_group
    return {metric: frame.loc[protected, metric] / frame.loc[reference, metric] for metric in frame.columns}


@pytest.mark.parametrize("classes, model_on, ori", [(("no", "yes"), "text", True), (("denied", "approved"), "text", True),
                                                    (("no", "yes"), "codes", True), (("no", "yes"), "text", False)])
def test_a_text_target_takes_the_classes_as_the_model_reads_them(classes, model_on, ori):
    text = np.where(FRAME["approved"] == 1, classes[1], classes[0])
    model = LogisticRegression().fit(X, text if model_on == "text" else FRAME["approved"])
    engine = Fairness(model, FEATURES, "approved", TYPES)
    engine.fit(X, text, ori_x=FRAME.assign(approved=text) if ori else None)
    if ori:
        pair(engine, "race", "White", "Black")
    else:  # the model's units: the features stay numbers beside the text target, race coded 0, 1, 2
        assert engine.df[FEATURES + ["Prediction"]].dtypes.eq(float).all() and engine.df["approved"].tolist() == list(text)
        pair(engine, "race", 2.0, 1.0)
    # the positive class is the one whose probability the model gives last (sorted, as a data set codes it)
    positive = model.classes_[1] if model_on == "text" else max(classes)
    decision = model.predict_proba(X)[:, 1] >= 0.5
    want = fairlearn_ratios(text == positive, decision, FRAME["race"], "White", "Black")
    for metric, value in want.items():
        assert engine.metrics_calculation(metric=metric) == [pytest.approx(value, rel=1e-12)]


def test_more_than_two_classes_are_refused_before_anything_is_stored():
    three = np.array(["low", "mid", "high"], dtype=object)[np.arange(len(X)) % 3]
    for model, y in [(LogisticRegression().fit(X, three), three), (MODEL, three)]:
        engine = Fairness(model, FEATURES, "approved", TYPES)
        with pytest.raises(QuibError) as refused:
            engine.fit(X, y, ori_x=FRAME)
        assert str(refused.value) == MULTICLASS % 3 and engine.df is None


@pytest.mark.parametrize("weights, message", [
    (np.r_[-1.0, np.ones(799)], "sample_weight must hold finite weights of at least 0: -1.0 is not one."),
    (np.r_[np.nan, np.ones(799)], "sample_weight must hold finite weights of at least 0: nan is not one."),
    (np.r_[np.inf, np.ones(799)], "sample_weight must hold finite weights of at least 0: inf is not one."),
    (np.zeros(800), "sample_weight sums to 0: at least one row must weigh more than 0."),
    (np.ones(799), WEIGHT_PER_ROW),
    (np.r_[["heavy"], np.ones(799)], "sample_weight must hold numbers: 'heavy' is not one."),
    ("no weights", "y has 10 values and x 800 rows: give one target value per row."),
    ("two gaps", "y has 2 missing values: give the actual target of every row."),
])
@pytest.mark.parametrize("ori", [True, False])
def test_fit_refuses_bad_weights_and_a_target_of_other_length_and_keeps_its_frame(weights, message, ori):
    engine = classifier_engine(ori)
    held = engine.df
    y = FRAME["approved"].to_numpy()
    with pytest.raises(QuibError) as refused:
        if isinstance(weights, str) and weights == "two gaps":
            engine.fit(X, np.r_[[np.nan, np.nan], y[2:].astype(float)], ori_x=FRAME if ori else None)
        elif isinstance(weights, str):
            engine.fit(X, y[:10], ori_x=FRAME if ori else None)
        else:
            engine.fit(X, y, sample_weight=weights, ori_x=FRAME if ori else None)
    assert str(refused.value) == message
    assert engine.df is held and engine.sample_weight is None


def test_zero_weights_on_some_rows_are_kept():
    engine = Fairness(MODEL, FEATURES, "approved", TYPES)
    weights = np.r_[np.zeros(400), np.ones(400)]
    engine.fit(X, FRAME["approved"].to_numpy(), sample_weight=weights, ori_x=FRAME)
    assert engine.sample_weight is weights and engine.reused_arguments["sample_weight"] is weights


# ---------------------------------------------------------------- groups

@pytest.mark.parametrize("bounds, name", [
    ((30, 60), "30<=Age<60"), ((30.0, 60.0), "30.0<=Age<60.0"), ((0.456, 99.999), "0.46<=Age<100.0"),
    ((50, 150), "50<=Age<1.50e+02"), ((-250.75, 250.0), "-250.75<=Age<2.50e+02"),
])
def test_range_group_names(clf, bounds, name):
    clf.add_reference(column="Age", reference=bounds)
    assert clf.reference_dict["Age"] == name
    assert clf.initial_value_dict[name] == name
    inside = (FRAME["Age"] >= bounds[0]) & (FRAME["Age"] < bounds[1])
    assert clf.df[name].tolist() == inside.astype(float).tolist()


def test_pairs_register_in_order_with_category_values_shown(clf):
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (30, 50), (50, 80))  # ranges that only touch
    clf.add_protected(column="race", protected="Asian")
    assert clf.reference_groups == ["race:White", "30<=Age<50", "race:White"]
    assert clf.protected_groups == ["race:Black", "50<=Age<80", "race:Asian"]
    assert clf.group_categories == ["race", "Age", "race"]
    table = clf.get_group_df()
    assert list(table.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group"]
    assert table.values.tolist() == [[0, "race", "White", "Black"], [1, "Age", "30<=Age<50", "50<=Age<80"],
                                     [2, "race", "White", "Asian"]]
    assert clf.df["race:Black"].sum() == (FRAME["race"] == "Black").sum()
    assert clf.reused_arguments["protected_groups"] is clf.protected_groups


@pytest.mark.parametrize("steps, message", [
    ([("p", "race", "Black")], "Please set reference group first."),
    ([("r", "Age", (30, 60)), ("p", "Age", (50, 80))], "Overlapped group range."),
    ([("r", "Age", (30, 60)), ("p", "Age", (30, 60))], "Overlapped group range."),
    ([("r", "race", "White"), ("p", "race", "White")], "Protected group cannot be same as reference group."),
    ([("r", "race", "White"), ("p", "race", "Black"), ("p", "race", "Black")], "Repeated protected group."),
    ([("r", "race", "White"), ("p", "race", "Black"), ("r", "race", "White")], "Repeated reference group"),
    ([("r", "Age", "young")], "A group of a numerical column is a lower and an upper bound"),
    ([("r", "height", 3)], "Column 'height' has no feature type"),
])
def test_registry_refusals(clf, steps, message):
    *before, last = steps
    for kind, column, value in before:
        (clf.add_reference if kind == "r" else clf.add_protected)(column, value)
    pairs = list(clf.protected_groups)
    with pytest.raises(QuibError, match=message.replace("(", r"\(").replace(")", r"\)")):
        (clf.add_reference if last[0] == "r" else clf.add_protected)(last[1], last[2])
    assert clf.protected_groups == pairs


def test_replacing_a_reference_removes_its_pairs_and_keeps_columns(clf, capsys):
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (30, 50), (50, 80))
    clf.add_protected(column="race", protected="Asian")
    clf.add_reference(column="race", reference="Black")
    assert "Old reference group is replaced" in capsys.readouterr().out
    assert clf.protected_groups == ["50<=Age<80"]
    assert {"race:White", "race:Black", "race:Asian"} <= set(clf.df.columns)
    clf.add_reference(column="race", reference="Black")  # the same group again: it has no pair
    assert "Old reference group is replaced" in capsys.readouterr().out


def test_registration_shares_columns_and_leaves_held_frames_as_they_were(clf):
    before = FRAME.copy()
    held = clf.df
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (18, 40), (60, 80))
    pd.testing.assert_frame_equal(FRAME, before)  # the caller's frame gains no column
    assert list(held.columns) == list(FRAME.columns) + ["Prediction"]  # nor does a frame held before
    assert np.shares_memory(clf.df["income"].to_numpy(), FRAME["income"].to_numpy())
    assert list(clf.df.index) == list(range(len(FRAME)))
    for name, inside in [("race:Black", FRAME["race"] == "Black"), ("18<=Age<40", FRAME["Age"].between(18, 39))]:
        assert clf.df[name].astype(float).tolist() == inside.astype(float).tolist()


def test_text_groups_of_distinct_objects_and_missing_values(clf):
    race = np.array([(v + "!")[:-1] for v in FRAME["race"]], dtype=object)  # a new object on every row
    race[::7], race[3::11] = None, np.nan
    clf.df = clf.df.assign(race=race)
    pair(clf, "race", "White", "Black")
    for name, value in [("race:White", "White"), ("race:Black", "Black")]:
        assert clf.df[name].sum() == (pd.Series(race) == value).sum()
    with pytest.raises(QuibError, match="matches no row"):
        clf.add_protected(column="race", protected="Martian")


@pytest.mark.parametrize("replace", ["new frame", "column set in place", "values written into its storage"])
def test_a_group_column_changed_between_registrations_is_read_anew(clf, replace):
    pair(clf, "race", "White", "Black")
    changed = FRAME["race"].replace({"Asian": "White", "White": "Asian"}).to_numpy()
    if replace == "new frame":
        clf.df = clf.df.assign(race=changed)
    elif replace == "column set in place":
        clf.df["race"] = changed
    else:  # the same array, as a caller's frame sharing it would be edited
        storage = clf.df["race"].to_numpy()
        storage[:] = changed
        assert np.shares_memory(storage, clf.df["race"].to_numpy())
    clf.add_protected(column="race", protected="Asian")
    assert clf.df["race:Asian"].sum() == np.sum(changed == "Asian")


def test_bounds_sharing_a_name_never_share_rows(clf):
    # 149.6 and 150.4 are both written 1.50e+02: the name cannot tell the two ranges apart.
    values = np.linspace(100, 200, len(clf.df))
    clf.df = clf.df.assign(income=values)
    clf.add_reference(column="income", reference=(0, 120))
    clf.add_protected(column="income", protected=(149.6, 300))
    with pytest.raises(QuibError, match="already stands for other rows"):
        clf.add_protected(column="income", protected=(150.4, 300))
    assert clf.protected_groups == ["1.50e+02<=income<3.00e+02"]
    assert clf.df["1.50e+02<=income<3.00e+02"].sum() == np.sum(values >= 149.6)
    # A new reference drops the pair that used the name: set again, the name gets the new rows.
    clf.add_reference(column="income", reference=(150.4, 300))
    name = clf.reference_dict["income"]
    assert clf.df[name].sum() == np.sum(values >= 150.4)


def test_weighted_pairs_are_named_by_category_and_carry_weights(clf):
    clf.add_weighted_pair("w_ref", "w_pro")
    assert clf.reference_groups == ["By Weights:w_ref"] and clf.protected_groups == ["By Weights:w_pro"]
    assert clf.weighted_group == ["By Weights"] and clf.reference_value_dict["By Weights"] == "w_ref"
    np.testing.assert_array_equal(clf.df["By Weights:w_ref"], FRAME["w_ref"].astype(float))
    assert clf.get_group_df().values.tolist() == [[0, "By Weights", "w_ref", "w_pro"]]
    clf.add_weighted_pair("w_ref", "w_pro", category="")
    assert clf.protected_groups[-1] == ":w_pro"


@pytest.mark.parametrize("setup, args, message", [
    (None, ("race", "w_pro"), "Weight column should be numeric"),
    ("negative", ("w_ref", "w_neg"), "Weight column cannot be smaller than 0"),
    ("twice", ("w_ref", "w_pro"), "Repeated protected group."),
    ("clash", ("w_ref", "w_pro"), "The data already has a column 'By Weights:w_pro'|column By Weights:w_pro"),
])
def test_weighted_pair_refusals_store_nothing(clf, setup, args, message):
    if setup == "negative":
        clf.df = clf.df.assign(w_neg=-clf.df["w_pro"])
    elif setup == "twice":
        clf.add_weighted_pair("w_ref", "w_pro")
    elif setup == "clash":
        clf.df = clf.df.assign(**{"By Weights:w_pro": 7.0})  # a column of the data under the derived name
    before = (list(clf.protected_groups), list(clf.df.columns))
    with pytest.raises(QuibError, match=message):
        clf.add_weighted_pair(*args)
    assert (clf.protected_groups, list(clf.df.columns)) == before
    if setup == "clash":
        assert (clf.df["By Weights:w_pro"] == 7.0).all()


def test_remove_pair_by_position_or_name(clf):
    pair(clf, "race", "White", "Black")
    clf.add_protected(column="race", protected="Asian")
    clf.add_weighted_pair("w_ref", "w_pro")
    clf.remove_pair(remove_id=0)
    assert clf.get_group_df()["Group Index"].tolist() == [0, 1]
    assert "race:Black" in clf.df.columns
    clf.remove_pair(protected="By Weights:w_pro")
    assert clf.protected_groups == ["race:Asian"]
    for kwargs in ({"remove_id": -1}, {"remove_id": 1}, {"protected": "race:Black"}, {}):
        with pytest.raises(QuibError, match="This protected group does not exist."):
            clf.remove_pair(**kwargs)
    assert clf.reused_arguments["protected_groups"] is clf.protected_groups


# ---------------------------------------------------------------- outcomes and metrics

def test_outcome_rules(clf):
    clf.df = clf.df.assign(Prediction=np.r_[0.5, 0.2, 0.9, np.full(len(clf.df) - 3, 0.1)])
    assert clf.get_outcome(class_result=True).tolist()[:3] == [1, 0, 1]
    assert clf.get_outcome(class_result=True, favorable_class=0).tolist()[:3] == [0, 1, 0]
    assert clf.get_outcome(favorable_class=0).tolist()[:3] == [0.5, 0.8, pytest.approx(0.1)]
    with pytest.raises(QuibError, match='Unsupported value of "favorable_class"'):
        clf.get_outcome(favorable_class=5)
    reg, _ = regressor_engine()
    median = reg.df["amount"].median()
    assert reg.get_outcome(class_result=True).tolist() == (reg.df["Prediction"] >= median).astype(int).tolist()
    assert reg.get_outcome(favorable_class=5) is not None


def segments(engine, feature, bins=5):
    return _segment_table(engine.df[feature], feature, TYPES[feature] == "categorical", bins)[0]


def assert_same(got, expected):
    if isinstance(expected, np.ndarray):
        assert got.shape == expected.shape
        assert got[:, :2].tolist() == expected[:, :2].tolist()
        np.testing.assert_allclose(got[:, 2].astype(float), expected[:, 2].astype(float), rtol=1e-10)
    else:
        assert got == pytest.approx(expected, rel=1e-10, nan_ok=True)


@pytest.mark.parametrize("metric", ["adverse_impact_ratio", "precision_ratio", "recall_ratio"])
@pytest.mark.parametrize("feature", [None, "income", "race", "Age"])
def test_ratios_equal_the_pandas_formulation(clf, metric, feature):
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (18, 40), (60, 80))
    clf.add_weighted_pair("w_ref", "w_pro")
    segment = None if feature is None else segments(clf, feature)
    got = clf.metrics_calculation(metric=metric, favorable_threshold=0.4, segment=segment)
    outcome = clf.get_outcome(class_result=True, favorable_threshold=0.4)
    for i, (r, p) in enumerate(zip(clf.reference_groups, clf.protected_groups)):
        assert_same(got[i], ref.metric(metric, outcome, clf.df[r], clf.df[p], clf.df["approved"], 1, segment))


@pytest.mark.parametrize("feature", [None, "income"])
def test_ratios_equal_one_groupby_of_the_decisions(clf, feature):
    pair(clf, "race", "White", "Black")
    clf.add_protected(column="race", protected="Asian")
    segment = None if feature is None else segments(clf, feature)
    decision = clf.get_outcome(class_result=True).to_numpy() == 1
    want = ref.groupby_ratios(decision, FRAME["approved"], FRAME["race"], "White", ["Black", "Asian"],
                              None if segment is None else segment["Segment Index"])
    for metric, values in want.items():
        got = clf.metrics_calculation(metric=metric, segment=segment)
        got = np.array([np.asarray(r, dtype=object)[:, 2] if segment is not None else r for r in got], dtype=float)
        np.testing.assert_allclose(got, values, rtol=1e-12)


@pytest.mark.parametrize("feature", [None, "zeta", "race"])
def test_smd_equals_the_pandas_formulation(feature):
    reg, _ = regressor_engine()
    pair(reg, "race", "White", "Asian")
    reg.add_weighted_pair("w_ref", "w_pro", category="weights")
    segment = None if feature is None else segments(reg, feature, bins=7)
    got = reg.metrics_calculation(metric="standardized_mean_difference", segment=segment)
    for i, (r, p) in enumerate(zip(reg.reference_groups, reg.protected_groups)):
        assert_same(got[i], ref.smd_metric(reg.df["Prediction"], reg.df[r], reg.df[p], segment))


def test_worked_values_and_guards():
    one, zero = np.ones(10), np.zeros(10)
    # 4 of 10 protected and 10 of 20 reference rows favourable.
    outcome = np.r_[np.ones(4), np.zeros(6), np.ones(10), np.zeros(10)]
    pro, refg = np.r_[one, zero, zero], np.r_[zero, one, one]
    assert Fairness._adverse_impact_ratio_cal(outcome, refg, pro) == pytest.approx(0.8)
    assert Fairness._adverse_impact_ratio_cal(outcome, refg, pro * 0.5) == pytest.approx(0.8)
    smd = Fairness._standardized_mean_difference_cal
    assert smd(np.array([0, 0, 0, 4.0]), np.array([0, 0, 1, 1.0]), np.array([1, 1, 0, 0.0])) == pytest.approx(-100)
    assert smd(np.array([0, 0, 0, 4.0]), np.array([1, 1, 0, 0.0]), np.array([0, 0, 1, 1.0])) == 100 - 5e-7
    # No favourable reference row: the ratio is undefined, not the worst disparity.
    none_ref = np.r_[np.ones(4), np.zeros(26)]
    assert np.isnan(Fairness._adverse_impact_ratio_cal(none_ref, refg, pro))
    label = np.r_[np.ones(10), np.ones(20)]
    assert np.isnan(Fairness._precision_ratio_cal(none_ref, refg, pro, label))
    assert np.isnan(Fairness._recall_ratio_cal(none_ref, refg, pro, label))
    # No favourable protected row against some reference ones: a true 0, as the integer 0.
    none_pro = np.r_[np.zeros(10), np.ones(20)]
    for cal in (Fairness._precision_ratio_cal, Fairness._recall_ratio_cal):
        assert cal(none_pro, refg, pro, label) == 0 and type(cal(none_pro, refg, pro, label)) is int
    assert Fairness._recall_ratio_cal(outcome, refg, pro, label, 0) == Fairness._recall_ratio_cal(outcome, refg, pro,
                                                                                                  label, 1)


def test_segment_rows_follow_the_codes_and_leave_out_empty_segments():
    segment = pd.DataFrame({"Segment Index": ["10", "2", "2", "10", "3"], "Segment": ["j", "b", "b", "j", "c"]})
    outcome = np.array([1, 0, 0, 1, 0.0])
    label = np.array([1, 1, 0, 1, 0])
    rows = Fairness._recall_ratio_cal(outcome, np.ones(5), np.ones(5), label, segment=segment)
    assert rows[:, :2].tolist() == [["10", "j"], ["2", "b"]]  # text codes in text order; "3" has no positive
    smd = Fairness._standardized_mean_difference_cal(np.arange(5.0), np.ones(5), np.ones(5), segment=segment)
    assert smd[:, 0].tolist() == ["10", "2", "3"] and smd[2, 2] == 0  # a one-row segment has no spread


def test_a_group_absent_from_a_segment_has_no_ratio_there():
    """Per segment, each ratio as fairlearn's per-(segment, group) metrics give it: undefined where
    the segment holds no row of the protected group ("east") or of the reference group ("west"); 0
    where the protected group is there without a favourable decision ("south"), and its recall 0
    where it is there without an actual positive ("coast": recall's denominator is empty, yet the
    group is present, as fairlearn's recall of 0 over the reference's says)."""
    from fairlearn.metrics import MetricFrame, selection_rate
    from sklearn.metrics import precision_score, recall_score

    rng = np.random.default_rng(5)
    place = np.repeat(["north", "east", "west", "south", "coast"], 120)
    n = place.size
    group = np.where(rng.uniform(size=n) < 0.5, "A", np.where(rng.uniform(size=n) < 0.8, "B", "C"))
    group[(place == "east") & (group == "B")] = "C"
    group[(place == "west") & (group == "A")] = "C"
    label = (rng.uniform(size=n) < 0.5).astype(int)
    label[(place == "coast") & (group == "B")] = 0
    decision = ((rng.uniform(size=n) < 0.4) | (label == 1) & (rng.uniform(size=n) < 0.6)).astype(float)
    decision[(place == "south") & (group == "B")] = 0
    codes = pd.Series(place).map({"east": 0, "north": 1, "south": 2, "west": 3, "coast": 4})
    segment = pd.DataFrame({"Segment Index": codes, "Segment": place})
    # The protected rows of "south" predict no positive; those of "coast" hold none.
    with pytest.warns(Warning, match="Precision"), pytest.warns(Warning, match="Recall"):
        by = MetricFrame(metrics={"adverse_impact_ratio": selection_rate, "precision_ratio": precision_score,
                                  "recall_ratio": recall_score},
                         y_true=label, y_pred=decision.astype(int), sensitive_features=pd.Series(group, name="group"),
                         control_features=pd.Series(place, name="place")).by_group
    calls = {"adverse_impact_ratio": Fairness._adverse_impact_ratio_cal, "precision_ratio": Fairness._precision_ratio_cal,
             "recall_ratio": Fairness._recall_ratio_cal}
    for metric, cal in calls.items():
        rows = cal(decision, (group == "A") * 1.0, (group == "B") * 1.0, label, segment=segment)
        assert rows[:, 1].tolist() == ["east", "north", "south", "west", "coast"]
        want = [by[metric].get((p, "B"), np.nan) / by[metric].get((p, "A"), np.nan) for p in rows[:, 1]]
        np.testing.assert_allclose(rows[:, 2].astype(float), want, rtol=1e-12)
        assert np.isnan(want[0]) and np.isnan(want[3]) and want[2] == 0 and 0 < want[1] < np.inf, metric
        assert want[4] == 0 if metric != "adverse_impact_ratio" else 0 < want[4] < np.inf, metric  # no true positive


def test_segment_codes_held_as_objects_group_by_value(clf):
    pair(clf, "race", "White", "Black")
    rng = np.random.default_rng(1)
    # Equal codes held by distinct objects, codes of mixed kinds, and rows in no segment.
    codes = np.array(["".join(["s", str(c)]) for c in rng.integers(0, 12, 800)], dtype=object)
    codes[rng.choice(800, 40, replace=False)] = None
    codes[rng.choice(800, 40, replace=False)] = np.nan
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes})
    outcome = clf.get_outcome(class_result=True)
    got = clf.metrics_calculation(metric="adverse_impact_ratio", segment=segment)[0]
    expected = ref.ratio_metric("adverse_impact_ratio", outcome, clf.df["race:White"], clf.df["race:Black"],
                                segment=segment)
    assert_same(got, expected)
    assert got[:, 0].tolist() == sorted(set(codes[pd.notna(codes)]))
    numbers = pd.DataFrame({"Segment Index": np.array([2, 10.0, 2.0, 7] * 200, dtype=object), "Segment": "x"})
    rows = clf.metrics_calculation(metric="adverse_impact_ratio", segment=numbers)[0]
    assert rows[:, 0].tolist() == [2, 7, 10.0]


@pytest.mark.parametrize("metric, message", [
    ("standardized_mean_difference", "Not support for classification."),
    ("accuracy", 'Unsupported value of "metric".'),
])
def test_metric_refusals(clf, metric, message):
    with pytest.raises(QuibError, match=message):
        clf.metrics_calculation(metric=metric)
    reg, _ = regressor_engine()
    for name in ("adverse_impact_ratio", "accuracy"):
        with pytest.raises(QuibError, match="Not support for regression."):
            reg.metrics_calculation(metric=name)
    assert clf.metrics_calculation(metric="recall_ratio") == []
    with pytest.raises(QuibError, match="The segment table has 3 rows and the data 800"):
        pair(clf, "race", "White", "Black")
        clf.metrics_calculation(metric="recall_ratio", segment=segments(clf, "race").head(3))


# ---------------------------------------------------------------- segments

def test_numerical_segments_of_the_worked_example():
    age = pd.Series([30, 22, 45, 22, 60, 38, 51])
    table, sort_method = _segment_table(age, "age", False, 3)
    assert sort_method == "sort" and list(table.columns) == ["Segment Index", "Segment"]
    # each label states the closed interval of its rows
    assert table.values.tolist() == [["0", "22<=age<=30"], ["0", "22<=age<=30"], ["1", "38<=age<=45"],
                                     ["0", "22<=age<=30"], ["2", "51<=age<=60"], ["1", "38<=age<=45"],
                                     ["2", "51<=age<=60"]]
    label = table["Segment"][4]
    assert (label.lower_bound, label.upper_bound) == (51.0, 60.0)
    one, _ = _segment_table(age, "age", False, 1)
    assert set(one["Segment"]) == {"22<=age<=60"}
    with pytest.raises(QuibError, match=r"^segment_bins must be at most the number of rows with a value of 'age' \(2\), not 5\.$"):
        _segment_table(age.head(2), "age", False, 5)
    with pytest.raises(QuibError, match="segment_bins"):
        _segment_table(age, "age", False, 0)


@pytest.mark.parametrize("values, bins, expected", [
    # 144 rows at 0.80 would be cut 16 / 128 by position: equal values share one segment
    ([0.7] * 40 + [0.8] * 144 + [0.9] * 56, 4, {"0.7<=x<=0.8": 184, "0.9<=x<=0.9": 56}),
    ([1, 1, 1, 1, 2, 3], 3, {"1<=x<=1": 4, "2<=x<=3": 2}),
    ([5.0, np.nan, 1.0, 3.0, np.nan], 2, {"1.0<=x<=3.0": 2, "5.0<=x<=5.0": 1, "Missing": 2}),
])
def test_equal_values_share_a_segment(values, bins, expected):
    column = pd.Series(values)
    table, _ = _segment_table(column, "x", False, bins)
    assert table["Segment"].value_counts().to_dict() == expected
    # every row lies inside the interval its label states
    for value, label in zip(column, table["Segment"]):
        assert np.isnan(value) if label == "Missing" else label.lower_bound <= value <= label.upper_bound


def pandas_air_by_segment(decision, segment, reference, protected):
    """The adverse impact ratio in every segment (rows without a value one segment "Missing"), as a
    user writes it: one groupby of the favourable decisions per segment and group."""
    frame = pd.DataFrame({"fav": decision, "seg": pd.Series(segment, dtype=object).fillna("Missing"),
                          "ref": reference, "pro": protected})
    rate = lambda g: (g["fav"] * g["pro"]).sum() / g["pro"].sum() / ((g["fav"] * g["ref"]).sum() / g["ref"].sum())
    return {key: rate(rows) for key, rows in frame.groupby("seg")}


@pytest.mark.parametrize("coded", [False, True])
def test_rows_without_a_category_form_a_last_missing_segment(clf, coded):
    race = FRAME["race"].to_numpy(dtype=object).copy()
    race[::9] = None
    race[4::13] = np.nan
    names = np.array(["Asian", "Black", "White"], dtype=object)
    if coded:  # the model's units: codes, named by the data set's categories
        column = pd.Series(race).map({n: float(i) for i, n in enumerate(names)})
        labels = lambda feature, values: (names[np.asarray(values).astype(int)], "categorical")
    else:
        column, labels = pd.Series(race), None
    table, _ = _segment_table(column, "race", True, 5, labels)
    assert table["Segment"].tolist() == pd.Series(race).fillna("Missing").tolist()
    assert table["Segment Index"][pd.isna(race)].eq(3.0).all()
    pair(clf, "Age", (18, 40), (60, 80))
    result = clf.metrics_calculation(metric="adverse_impact_ratio", segment=table)
    shown = clf.segmented_metrics_table(result, "AIR")
    want = pandas_air_by_segment(clf.get_outcome(class_result=True), race, clf.df["18<=Age<40"], clf.df["60<=Age<80"])
    assert shown["Value"].tolist() == ["Asian", "Black", "White", "Missing"] and shown["Segment"].tolist() == [0, 1, 2, 3]
    np.testing.assert_allclose(shown["0-Age | AIR"], [want[v] for v in shown["Value"]], rtol=1e-12)
    ax = clf.plot_segmented_metrics(result, "AIR").axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0", "1", "2", "Missing"]


def test_categorical_segments_are_ordinal_codes():
    table, sort_method = _segment_table(pd.Series(["b", "a", "c", "a"]), "g", True, 5)
    assert sort_method == "natsort"
    assert table["Segment Index"].tolist() == [1.0, 0.0, 2.0, 0.0] and table["Segment"].tolist() == list("bac" + "a")
    numbers, _ = _segment_table(pd.Series([2, 10, 7]), "g", True, 5)
    assert numbers["Segment Index"].tolist() == [0.0, 2.0, 1.0]


# ---------------------------------------------------------------- tables and charts

def test_metric_table_and_chart(clf):
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (18, 40), (60, 80))
    clf.add_weighted_pair("w_ref", "w_pro")
    result = [0.75, 0, np.nan]
    table = clf.metrics_table(result, "AIR")
    assert list(table.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group", "AIR"]
    assert table.values[:, :4].tolist() == [[0, "race", "White", "Black"], [1, "Age", "18<=Age<40", "60<=Age<80"],
                                            [2, "By Weights", "w_ref", "w_pro"]]
    assert table["AIR"].dtype == float and np.isnan(table["AIR"][2]) and table["AIR"][1] == 0.0
    assert list(clf.metrics_table(result, "SMD").columns)[-1] == "SMD(%)"
    fig = clf.plot_metrics(result, "AIR", metric_threshold=0.8, figsize=None)
    ax = fig.axes[0]
    assert ax.get_title() == "Adverse Impact Ratio" and ax.get_ylabel() == "AIR" and ax.get_xlabel() == ""
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0 (race)", "1 (Age)", "2 (By Weights)"]
    assert [tuple(line.get_ydata()) for line in ax.lines if line.get_linestyle() == "--"] == [(0.8, 0.8)]
    np.testing.assert_array_equal([bar.get_height() for bar in ax.patches], result)  # a gap for the missing value
    assert tuple(fig.get_size_inches()) == (8, 6)
    assert clf.plot_metrics([1.2, 0.5, 1.0], "SMD").axes[0].get_title() == "Standardized Mean Difference"


def test_segmented_table_shows_missing_values_as_missing(clf):
    pair(clf, "race", "White", "Black")
    pair(clf, "Age", (18, 40), (60, 80))
    result = clf.metrics_calculation(metric="recall_ratio", segment=segments(clf, "income", 4))
    result[1] = result[1][1:]  # the second pair without a value in the first segment
    table = clf.segmented_metrics_table(result, "Recall")
    assert list(table.columns) == ["Segment", "Lower Bound", "Upper Bound", "0-race | Recall", "1-Age | Recall"]
    # the rows without an income are a segment of their own, labelled "Missing" rather than NaN bounds
    assert table["Segment"].tolist() == [0, 1, 2, 3, 4] and np.isnan(table["1-Age | Recall"][0])
    assert table["Lower Bound"][4] == "Missing" and table["Upper Bound"][4] == "Missing"
    np.testing.assert_allclose(table["0-race | Recall"], result[0][:, 2].astype(float))
    assert table["Lower Bound"][0] == round(FRAME["income"].min(), 2)


def test_segment_bounds_survive_feature_names_holding_comparisons(clf):
    clf.df = clf.df.assign(**{"a<b": clf.df["zeta"]})
    pair(clf, "race", "White", "Black")
    table = _segment_table(clf.df["a<b"], "a<b", False, 3)[0]
    result = clf.metrics_calculation(metric="adverse_impact_ratio", segment=table)
    frame, groups, numerical = clf._segmented_metric_generate(result)
    assert numerical and groups.tolist() == [["race", "race:Black"]]
    lowest = table["Segment"][table["Segment Index"] == "0"].iloc[0]
    assert frame["lower"].iloc[0] == lowest.lower_bound and frame["upper"].iloc[0] == lowest.upper_bound
    # A label that carries no bounds is a category: its text is never read back as bounds.
    text = pd.DataFrame({"Segment Index": ["0", "1"] * 400, "Segment": ["1.5<=a<b<2.5", "2.5<=a<b<=3.0"] * 400})
    result = clf.metrics_calculation(metric="adverse_impact_ratio", segment=text)
    frame, _, numerical = clf._segmented_metric_generate(result)
    assert not numerical and "lower" not in frame.columns


@pytest.mark.parametrize("sort_method, order", [("natsort", ["a2", "a10", "b"]), ("sort", ["a10", "a2", "b"])])
def test_categorical_segments_ordered_by_label(clf, sort_method, order):
    pair(clf, "race", "White", "Black")
    segment = pd.DataFrame({"Segment Index": np.arange(800) % 3, "Segment": np.array(["b", "a10", "a2"])[np.arange(800) % 3]})
    result = clf.metrics_calculation(metric="adverse_impact_ratio", segment=segment)
    frame, _, numerical = clf._segmented_metric_generate(result, sort_method=sort_method)
    assert not numerical and frame["segment"].tolist() == order
    table = clf.segmented_metrics_table(result, "AIR", sort_method=sort_method)
    assert table["Value"].tolist() == order and list(table.columns)[:2] == ["Segment", "Value"]


@pytest.mark.parametrize("npairs, shape, size", [(1, (1, 2), (12, 4.5)), (2, (1, 2), (12, 4.5)), (3, (2, 2), (12, 9))])
def test_segmented_chart_grid(clf, npairs, shape, size):
    clf.add_reference(column="race", reference="White")
    for value in ["Black", "Asian"][:npairs]:
        clf.add_protected(column="race", protected=value)
    if npairs == 3:
        pair(clf, "Age", (18, 40), (60, 80))
    result = clf.metrics_calculation(metric="adverse_impact_ratio", segment=segments(clf, "zeta", 3))
    fig = clf.plot_segmented_metrics(result, "AIR", metric_threshold=0.8)
    assert tuple(fig.get_size_inches()) == size
    shown = [ax for ax in fig.axes if ax.axison]
    assert len(shown) == npairs and len(fig.axes) == shape[0] * shape[1]
    assert shown[0].get_title() == "Group: 0 (race)" and shown[0].get_ylabel() == "AIR"
    assert shown[0].get_ylim()[0] == 0 and shown[0].get_ylim()[1] >= 1
    if npairs > 1:
        assert shown[1].get_ylabel() == ""


# ---------------------------------------------------------------- distances

def test_distances_leave_out_weighted_pairs_and_number_pairs_as_the_table(clf):
    pair(clf, "race", "White", "Black")
    clf.add_weighted_pair("w_ref", "w_pro")
    pair(clf, "Age", (18, 40), (60, 80))
    result = clf.prediction_distance("psi")
    entries = result["value"]["distance_value"]
    assert len(entries) == 2 and entries[0][0] == FEATURES and result["input"] == {"metric_name": "psi"}
    assert max(entries[1][1]) == entries[1][1][FEATURES.index("Age")]  # the grouping column differs most
    assert clf.prediction_distance("KS", favorable_class=0) == clf.prediction_distance("KS")
    result["value"]["vi"] = pd.DataFrame({"Feature Name": FEATURES[::-1], "Importance": [0.4, 0.3, 0.2, 0.1]})
    fig = clf.plot_marginal_distance(result)
    titles = [ax.get_title() for ax in fig.axes if ax.get_title()]
    assert titles == ["Protected vs. Reference | Group: 0 (race)", "Protected vs. Reference | Group: 2 (Age)"]


def test_only_weighted_pairs_draw_nothing(clf):
    clf.add_weighted_pair("w_ref", "w_pro")
    result = clf.prediction_distance()
    assert result["value"]["distance_value"] == []
    assert clf.plot_marginal_distance(result) is None


# ---------------------------------------------------------------- bad input the engine refuses

def test_features_are_read_by_name():
    reordered = pd.DataFrame(X, columns=FEATURES)[["race", "income", "zeta", "Age"]]
    by_position = classifier_engine(ori=False)
    by_name = Fairness(MODEL, FEATURES, "approved", TYPES)
    by_name.fit(pd.DataFrame(X, columns=FEATURES), FRAME["approved"].to_numpy())
    pd.testing.assert_frame_equal(by_name.df, by_position.df)
    engine = Fairness(MODEL, FEATURES, "approved", TYPES)
    with pytest.raises(QuibError, match=r"^x has no column 'zeta': give a column of every feature name"):
        engine.fit(reordered.drop(columns="zeta"), FRAME["approved"].to_numpy())
    assert engine.df is None


@pytest.mark.parametrize("favorable_class, favorable_threshold, message", [
    (2, None, 'Unsupported value of "favorable_class"'),
    (1, float("nan"), "favorable_threshold must be a finite real number, not nan."),
    (1, 1.5, "favorable_threshold must be from 0 to 1 for a classifier"),
])
def test_metrics_refuse_a_favourable_setting_no_row_can_meet(clf, favorable_class, favorable_threshold, message):
    pair(clf, "race", "White", "Black")
    with pytest.raises(QuibError, match=message.replace("(", r"\(").replace(")", r"\)")):
        clf.metrics_calculation(metric="adverse_impact_ratio", favorable_class=favorable_class,
                                favorable_threshold=favorable_threshold)
    if favorable_threshold is not None:  # the outcome the solas-ai tests are handed, too
        with pytest.raises(QuibError, match=message.replace("(", r"\(").replace(")", r"\)")):
            clf.get_outcome(favorable_threshold=favorable_threshold, class_result=True)


def test_groups_of_no_row_and_columns_the_frame_lacks(clf):
    coded = classifier_engine(ori=False)  # the model's units: race holds the codes 0, 1, 2
    with pytest.raises(QuibError) as refused:
        coded.add_reference(column="race", reference="White")
    assert str(refused.value) == (
        "The group 'White' of column 'race' matches no row: the column holds the values 0.0, 1.0, 2.0. Its "
        "categories are coded as numbers here: build the fairness API with original_scale=True to name them.")
    with pytest.raises(QuibError, match=r"^Column 'w_ref' is not in the fairness data"):
        coded.add_reference(column="w_ref", reference=(0, 1))
    assert coded.reference_groups == [] and coded.reference_dict == {}


# ---------------------------------------------------------------- tables and charts refuse what they cannot read

SEGMENTED = [np.array([["0", "a", 0.9], ["1", "b", 1.2]], dtype=object)]
DISTANCE = {"value": {"distance_value": [[FEATURES, [0.1, 0.4, 0.2, 0.3]]], "distance_title": "PSI",
                      "vi": pd.DataFrame({"Feature Name": FEATURES, "Importance": [0.4, 0.3, 0.2, 0.1]})}}
NOT_A_RESULT = "result must be the list that metrics_calculation returned: one number per registered pair (there are 1), not {}."
NOT_SEGMENTED = ("result must be the list that metrics_calculation returned with a segment table: per registered pair "
                 "(there are 1) rows of [segment index, segment label, value], not {}.")
NOT_A_DISTANCE = ('result must be what prediction_distance returned, with the importance table ("Feature Name", '
                  '"Importance") under result["value"]["vi"], one entry per pair that is not weighted, not {}.')


def without_vi():
    return {"value": {k: v for k, v in DISTANCE["value"].items() if k != "vi"}}


@pytest.mark.parametrize("method, args, kwargs, message", [
    ("metrics_table", ([0.9], 1), {}, "Invalid metric_name: 1. Choose one of 'SMD', 'AIR', 'Precision', 'Recall'."),
    ("plot_metrics", ([0.9], "SMD(%)"), {},
     "Invalid metric_name: 'SMD(%)'. Choose one of 'SMD', 'AIR', 'Precision', 'Recall'."),
    ("metrics_table", (1, "AIR"), {}, NOT_A_RESULT.format("1")),
    ("metrics_table", ([], "AIR"), {}, NOT_A_RESULT.format("[]")),
    ("plot_metrics", (["0.9"], "AIR"), {}, NOT_A_RESULT.format("['0.9']")),
    ("plot_metrics", ([0.9], "AIR"), {"figsize": (0, 5)},
     "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not (0, 5)."),
    ("plot_metrics", ([0.9], "AIR"), {"metric_threshold": "high"},
     "metric_threshold must be a finite real number, not 'high'."),
    ("segmented_metrics_table", (1, "AIR"), {}, NOT_SEGMENTED.format("1")),
    ("segmented_metrics_table", ([[1, 2]], "AIR"), {}, NOT_SEGMENTED.format("[[1, 2]]")),
    ("segmented_metrics_table", (SEGMENTED, "air"), {},
     "Invalid metric_name: 'air'. Choose one of 'SMD', 'AIR', 'Precision', 'Recall'."),
    ("plot_segmented_metrics", (SEGMENTED, "AIR"), {"figsize": "big"},
     "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not 'big'."),
    ("plot_segmented_metrics", ([], "AIR"), {}, NOT_SEGMENTED.format("[]")),
    ("plot_marginal_distance", ({"value": {}},), {}, NOT_A_DISTANCE.format("{'value': {}}")),
    ("plot_marginal_distance", (7,), {}, NOT_A_DISTANCE.format("7")),
    ("plot_marginal_distance", (without_vi(),), {}, NOT_A_DISTANCE.format(repr(without_vi())[:77] + "...")),
    ("plot_marginal_distance", (DISTANCE,), {"figsize": (12,)},
     "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not (12,)."),
    ("plot_marginal_distance",
     ({"value": dict(DISTANCE["value"], vi=DISTANCE["value"]["vi"].head(3))},), {},
     "The importance table result[\"value\"][\"vi\"] has no row for the feature 'race'."),
])
def test_tables_and_charts_name_what_they_cannot_read(clf, method, args, kwargs, message):
    import matplotlib.pyplot as plt

    pair(clf, "race", "White", "Black")
    figures = plt.get_fignums()
    with pytest.raises(QuibError) as refused:
        getattr(clf, method)(*args, **kwargs)
    assert str(refused.value) == message
    assert plt.get_fignums() == figures  # refused before a figure is made


@pytest.mark.parametrize("method, result", [("metrics_table", []), ("segmented_metrics_table", []),
                                            ("plot_segmented_metrics", [])])
def test_tables_and_charts_of_no_pair(clf, method, result):
    with pytest.raises(QuibError, match=f"^{NO_GROUP_SELECTED}$"):
        getattr(clf, method)(result, "AIR")


@pytest.mark.parametrize("call, message", [
    (lambda e: Fairness(MODEL, FEATURES, "approved", TYPES).metrics_calculation("adverse_impact_ratio"),
     "Fairness is not fitted: call fit first."),
    (lambda e: Fairness(MODEL, FEATURES, "approved", TYPES).get_outcome(), "Fairness is not fitted: call fit first."),
    (lambda e: e.metrics_calculation("adverse_impact_ratio", segment=1), "segment must be a pandas DataFrame, not 1."),
    (lambda e: e.metrics_calculation("adverse_impact_ratio", segment=pd.DataFrame({"Segment": ["a"] * 800})),
     'segment must be a segment table with the columns "Segment Index" and "Segment", one row per row of the data.'),
    (lambda e: e.metrics_calculation("adverse_impact_ratio", favorable_class=np.array([1])),
     'Unsupported value of "favorable_class"'),
    (lambda e: e.get_outcome(class_result=pd.DataFrame()), "class_result must be True or False, not Empty DataFrame"),
    (lambda e: e._metric_generate([0.9], ["AIR"]),
     "metric_name must name the metric column (a text such as \"AIR\"), not ['AIR']."),
    (lambda e: e.fit(X, {"approved": 1}), "y must be a column of target values, one per row of x, not {'approved': 1}."),
    (lambda e: e.fit(X, FRAME["approved"], ori_x=7), "ori_x must be a pandas DataFrame, not 7."),
])
def test_the_engine_names_what_it_cannot_read(clf, call, message):
    pair(clf, "race", "White", "Black")
    with pytest.raises(QuibError) as refused:
        call(clf)
    assert str(refused.value).startswith(message)
