"""A classifier the user fitted on classes of their own (three tiers named in text, or numbered from
0 or from 1) and handed to a pipeline unfitted, followed through every API: the explanations take
it on the probability of class 1, the second of its classes, checked against a plain loop over
predict_proba, scikit-learn's partial dependence and the definitions of ALE and the H-statistic;
every diagnostic, comparison and fairness test refuses it in the package's words, naming its
classes and the data set's, and changes nothing."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.inspection import partial_dependence

from quib.data.base import DataSet
from quib.diagnoser.base import MSG_FOREIGN_CLASSES
from quib.exceptions import QuibError
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.reasondesk import ExplainAPI
from tests.reference.explain import accumulated_local_effects, hstatistics

INCOME = "Yearly income of the household (EUR)"
LABELS = {
    "text": np.array(["bronze", "silver", "gold"]),  # sorted: bronze, gold, silver; class 1 is "gold"
    "from 0": np.array([0, 1, 2]),
    "from 1": np.array([1, 2, 3]),
}
CLASSES = {"text": ["bronze", "gold", "silver"], "from 0": [0, 1, 2], "from 1": [1, 2, 3]}


@pytest.fixture(scope="module")
def shop():
    """Late payers of a shop: an income in the tens of thousands with missing values, ages with
    ties, a text region, a ratio; the columns not in the order of their names, the target in text
    ("no", "yes"), which the data set codes 0 and 1. The user's tiers of the same rows: a score of
    income, age and region cut in thirds."""
    rng = np.random.default_rng(5)
    n = 300
    income = rng.lognormal(10.4, 0.35, n).round(-2)
    frame = pd.DataFrame({INCOME: np.where(rng.uniform(size=n) < 0.08, np.nan, income),
                          "age": rng.integers(20, 70, n).astype(float),
                          "Region": rng.choice(["west", "north", "south"], n),
                          "ratio": rng.uniform(0, 1.5, n).round(2)})
    frame["late"] = np.where(frame["ratio"] + rng.normal(scale=0.3, size=n) > 0.8, "yes", "no")
    ds = DataSet(frame, "late", feature_types={"Region": "categorical"}, random_state=0)
    worth = np.log(income) + 0.02 * frame["age"] - 0.4 * (frame["Region"] == "south") + 0.5 * frame["ratio"]
    tier = np.digitize(worth, np.quantile(worth, [1 / 3, 2 / 3]))
    return ds, tier


@pytest.fixture(scope="module")
def models(shop):
    ds, tier = shop
    rows = ds.x[ds.train_idx]
    return {key: HistGradientBoostingClassifier(max_iter=15, random_state=0).fit(rows, labels[tier[ds.train_idx]])
            for key, labels in LABELS.items()}


def class_one(model):
    return lambda rows: model.predict_proba(rows)[:, 1]


def set_column(x, j, value):
    rows = x.copy()
    rows[:, j] = value
    return rows


@pytest.fixture(scope="module")
def explained(shop, models):
    """Each model's explain API and its training rows."""
    ds, _ = shop
    return {key: ExplainAPI(ModelPipeline(ds, model, name=key)) for key, model in models.items()}


def view(api, show, **kwargs):
    result = api.model_explain(show=show, **kwargs)
    assert result.msg is None
    return result.data


# ---------------------------------------------------------------- explanations: class 1

@pytest.mark.parametrize("key", list(LABELS))
@pytest.mark.parametrize("feature", [INCOME, "age", "Region"])
def test_partial_dependence_is_class_ones_probability_one_row_per_grid_point(shop, models, explained, key, feature):
    ds, _ = shop
    model, x = models[key], ds.x[ds.train_idx]
    j = ds.feature_names.index(feature)
    table = view(explained[key], "pdp", uni_feature=feature)
    assert list(table.columns) == [feature, "values"] and not table.isna().any().any()
    grid = table[feature].to_numpy()
    assert np.array_equal(grid, np.unique(grid)) and len(grid) <= 100
    loop = [class_one(model)(set_column(x, j, g)).mean() for g in grid]
    np.testing.assert_allclose(table["values"], loop, rtol=1e-12)
    # Another class's curve is not this one.
    other = [model.predict_proba(set_column(x, j, g))[:, 0].mean() for g in grid]
    assert not np.allclose(table["values"], other)
    if feature == "age":  # no missing value: scikit-learn's own grid and averages
        sk = partial_dependence(model, x, [j], grid_resolution=100, percentiles=(0, 1), kind="average",
                                method="brute")
        np.testing.assert_allclose(table["values"], sk["average"][1], rtol=1e-12)


@pytest.mark.parametrize("key", list(LABELS))
def test_a_pairs_partial_dependence_and_ice_curves_are_class_ones(shop, models, explained, key):
    ds, _ = shop
    model, x = models[key], ds.x[ds.train_idx]
    i, j = ds.feature_names.index("age"), ds.feature_names.index("Region")
    pair = view(explained[key], "pdp", bi_features=["age", "Region"])
    assert list(pair.columns) == ["age", "Region", "values"]
    loop = [class_one(model)(set_column(set_column(x, i, a), j, r)).mean()
            for a, r in zip(pair["age"], pair["Region"])]
    np.testing.assert_allclose(pair["values"], loop, rtol=1e-12)

    ice = view(explained[key], "ice", uni_feature="ratio", grid_size=7)
    k = ds.feature_names.index("ratio")
    assert list(ice.columns) == ["ratio"] + ["values-%d" % r for r in range(len(x))]
    curves = np.array([class_one(model)(set_column(x, k, g)) for g in ice["ratio"]])
    np.testing.assert_allclose(ice.iloc[:, 1:].to_numpy(), curves, rtol=1e-12)


@pytest.mark.parametrize("key", list(LABELS))
@pytest.mark.parametrize("feature", [INCOME, "ratio"])
@pytest.mark.parametrize("response", ["auto", "decision_function"])
def test_ale_is_class_ones_by_its_definition(shop, models, explained, key, feature, response):
    ds, _ = shop
    model, x = models[key], ds.x[ds.train_idx]
    j = ds.feature_names.index(feature)
    table = view(explained[key], "ale", uni_feature=feature, grid_size=12, response_method=response)
    assert list(table.columns) == [feature, "values"]
    kept = x[~np.isnan(x[:, j])]  # the rows without the feature's value take no step
    respond = class_one(model) if response == "auto" else lambda rows: model.decision_function(rows)[:, 1]
    expected = accumulated_local_effects(respond, kept, j, table[feature].to_numpy())
    np.testing.assert_allclose(table["values"], expected, rtol=1e-10, atol=1e-14)


@pytest.mark.parametrize("key", list(LABELS))
def test_h_statistics_are_class_ones_by_their_definition(shop, models, explained, key):
    ds, _ = shop
    model, x = models[key], ds.x[ds.train_idx]
    table = view(explained[key], "hstats", grid_size=4)
    pairs, values = hstatistics(class_one(model), x, 4)
    names = ds.feature_names
    expected = {(names[i], names[j]): v for (i, j), v in zip(pairs, values)}
    got = {(a, b): v for a, b, v in zip(table["Feature 1"], table["Feature 2"], table["Importance"])}
    assert set(got) == set(expected)
    np.testing.assert_allclose([got[p] for p in expected], list(expected.values()), rtol=1e-10)


class OneVersusRest(ClassifierMixin, BaseEstimator):
    """Two classes: the wrapped model's class 1 against the others, by its probability."""

    def __init__(self, model=None):
        self.model = model

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict_proba(self, x):
        p = self.model.predict_proba(x)[:, 1]
        return np.column_stack([1 - p, p])

    def predict(self, x):
        return (self.model.predict_proba(x)[:, 1] > 0.5).astype(int)


@pytest.mark.parametrize("key", list(LABELS))
def test_lime_explains_class_one_as_a_binary_model_of_it(shop, models, explained, key):
    ds, _ = shop
    row = int(np.flatnonzero(~np.isnan(ds.x[ds.train_idx]).any(axis=1))[3])  # LIME takes rows with values
    table = view(explained[key], "lime", sample_id=row)
    binary = OneVersusRest(models[key]).fit(None, None)
    expected = view(ExplainAPI(ModelPipeline(ds, binary)), "lime", sample_id=row)
    assert list(table.columns) == ["Feature Name", "Feature Value", "Effect", "Weight"]
    pd.testing.assert_frame_equal(table, expected, check_exact=False, rtol=1e-10)


def test_the_curves_do_not_depend_on_how_the_classes_are_numbered(explained):
    """Classes 0, 1, 2 and 1, 2, 3 are the same classes in the same order: every number agrees."""
    requests = [("pdp", {"uni_feature": "age"}), ("pdp", {"bi_features": ["ratio", "Region"]}),
                ("ice", {"uni_feature": INCOME, "grid_size": 5}), ("ale", {"uni_feature": "Region"}),
                ("hstats", {"grid_size": 3}), ("lime", {"sample_id": 1})]
    for show, kwargs in requests:
        pd.testing.assert_frame_equal(view(explained["from 0"], show, **kwargs),
                                      view(explained["from 1"], show, **kwargs))


@pytest.mark.parametrize("key", list(LABELS))
def test_permutation_importance_refuses_naming_the_classes(explained, key):
    result = explained[key].model_explain(show="pfi")
    assert result.data is None
    assert result.msg == ("Permutation importance scores a classifier of two classes, by ROC AUC on the target; "
                          "this model has 3 classes: %s." % CLASSES[key])


# ---------------------------------------------------------------- diagnostics: refused

def diagnose(pipeline):
    from quib.workflow.probedesk import DiagnoseAPI

    return DiagnoseAPI(pipeline)


def segmented(pipeline):
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    return SegmentedDiagnoseAPI(pipeline)


def compared(pipeline, good):
    from quib.workflow.versusdesk import CompareAPI

    return CompareAPI([good, pipeline] if pipeline is not good else [good])


def fairness(pipeline):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    return FairnessAPI(pipeline)


def fairness_solas(pipeline):
    pytest.importorskip("solas_disparity")
    from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas

    return FairnessAPI_solas(pipeline)


def fairness_compared(pipeline, good):
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI

    return FairnessCompareAPI({"good": good, "tiers": pipeline} if pipeline is not good else {"good": good})


def data_dict(pipeline):
    return pipeline.get_data_dict()


def registered(pipeline):
    from quib.workflow.fitdesk import ModelAPI

    api = ModelAPI(pipeline.dataset, [])
    try:
        api.register_model(pipeline, "mine")
    finally:  # a refusal registers and scores nothing
        assert (api.registered_pipeline, api.training_record) == ({}, {}) or "mine" in api.registered_pipeline
    return api.get_leaderboard_registered()


def evaluated(pipeline):
    from quib.workflow.fitdesk import ModelAPI

    return ModelAPI(pipeline.dataset, []).evaluate(pipeline)


def accuracy_on_rows(pipeline):
    from quib.diagnoser import Accuracy

    ds = pipeline.dataset
    return Accuracy(pipeline.estimator).fit(ds.x, ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx)


DOORS = [diagnose, segmented, compared, fairness, fairness_solas, fairness_compared, data_dict, registered,
         evaluated]


@pytest.fixture
def good(shop):
    ds, _ = shop
    return ModelPipeline(ds, HistGradientBoostingClassifier(max_iter=15, random_state=0), name="good").fit()


def open_door(door, pipeline, good):
    return door(pipeline, good) if door in (compared, fairness_compared) else door(pipeline)


def state(pipeline):
    """What a refusal must leave as it was: the pipeline's attributes (the same objects), the
    model's fitted state and answers, the data set's rows."""
    ds = pipeline.dataset
    return (dict(vars(pipeline)), pickle.dumps(pipeline.estimator), pipeline.estimator.predict_proba(ds.x),
            ds.x.copy(), ds.y.copy(), list(ds.feature_names), list(ds.train_idx))


def same(a, b):
    attributes = a[0].keys() == b[0].keys() and all(a[0][k] is b[0][k] or a[0][k] == b[0][k] for k in a[0])
    return attributes and a[1] == b[1] and all(
        np.array_equal(u, v, equal_nan=np.asarray(u).dtype.kind == "f") for u, v in zip(a[2:], b[2:]))


@pytest.mark.parametrize("key", list(LABELS))
@pytest.mark.parametrize("door", DOORS + [accuracy_on_rows], ids=lambda d: getattr(d, "__name__", d))
def test_every_diagnostic_refuses_the_model_naming_its_classes_and_the_data_sets(shop, models, good, key, door):
    ds, _ = shop
    pipeline = ModelPipeline(ds, models[key], name="tiers")
    before = state(pipeline)
    with pytest.raises(QuibError) as refused:
        open_door(door, pipeline, good)
    target = "0 and 1" if door is accuracy_on_rows else "'no' as 0 and 'yes' as 1"
    said = MSG_FOREIGN_CLASSES % (CLASSES[key], target)
    if door is registered:  # the training API's own refusal of a model of other than two columns, then why
        said = "Num of model predict_proba output columns should be 2: " + said
    assert str(refused.value) == said
    assert "The model's classes are %s, not the two of the target" % CLASSES[key] in str(refused.value)
    assert same(state(pipeline), before)
    # The pipeline still serves its explanations.
    assert ExplainAPI(pipeline).model_explain(show="pdp", uni_feature="age").msg is None


@pytest.mark.parametrize("door", DOORS, ids=lambda d: d.__name__)
def test_a_model_fitted_on_the_data_sets_target_is_served(good, door):
    assert open_door(door, good, good) is not None


def test_the_accuracy_table_of_the_issue_is_refused_before_any_number_and_a_binary_model_is_scored(shop, models,
                                                                                                   good):
    ds, _ = shop
    with pytest.raises(QuibError, match=r"^The model's classes are \['bronze', 'gold', 'silver'\]"):
        diagnose(ModelPipeline(ds, models["text"])).model_diagnose(show="accuracy_table")
    table = diagnose(good).model_diagnose(show="accuracy_table").data
    assert list(table.columns) == ["ACC", "AUC", "F1", "LogLoss", "Brier"] and not table.isna().any().any()


@pytest.mark.parametrize("labels, classes", [
    (np.array([1, 2]), [1, 2]),
    (np.array([-1, 1]), [-1, 1]),
    (np.array([0, 2]), [0, 2]),
    (np.array(["no", "Yes"]), ["Yes", "no"]),  # not the target's own spelling
])
def test_a_binary_model_of_labels_not_the_data_sets_is_refused_too(shop, labels, classes):
    ds, _ = shop
    model = HistGradientBoostingClassifier(max_iter=5, random_state=0).fit(ds.x[ds.train_idx],
                                                                          labels[ds.y[ds.train_idx].astype(int)])
    for door in DOORS:
        pipeline = ModelPipeline(ds, model, name="tiers")
        before = state(pipeline)
        with pytest.raises(QuibError) as refused:
            open_door(door, pipeline, ModelPipeline(ds, HistGradientBoostingClassifier(max_iter=5), name="good").fit())
        assert str(refused.value) == MSG_FOREIGN_CLASSES % (classes, "'no' as 0 and 'yes' as 1")
        assert same(state(pipeline), before)


@pytest.mark.parametrize("labels", [np.array([0.0, 1.0]), np.array([False, True])])
def test_a_binary_model_of_the_codes_in_another_type_is_diagnosed(shop, labels):
    ds, _ = shop
    model = HistGradientBoostingClassifier(max_iter=5, random_state=0).fit(ds.x[ds.train_idx],
                                                                          labels[ds.y[ds.train_idx]])
    assert diagnose(ModelPipeline(ds, model)).model_diagnose(show="accuracy_table").msg is None


# ---------------------------------------------------------------- the data set's own labels

REGIONS = dict(group_category=["Region"], reference_group=["west"], protected_group=["south"])
REGION_CODES = dict(group_category=["Region"], reference_group=[0.0], protected_group=[2.0])  # as FairnessAPI reads


def trees(rows, y):
    return HistGradientBoostingClassifier(max_iter=15, random_state=0).fit(rows, y)


@pytest.fixture(scope="module")
def on_labels_and_codes(shop):
    """The same trees fitted by the user on the target's own labels ("no", "yes") and on the data
    set's codes of them (0, 1)."""
    ds, _ = shop
    rows, codes = ds.x[ds.train_idx], ds.y[ds.train_idx].astype(int)
    words = ds.classes_[ds.y[ds.train_idx]]  # the README's way to the target's own labels
    assert words.tolist() == ds.data_init["late"].to_numpy()[ds.train_idx].tolist()  # the user's column, lined up
    models = {"labels": trees(rows, words), "codes": trees(rows, codes)}
    assert list(models["labels"].classes_) == ["no", "yes"] and list(models["codes"].classes_) == [0, 1]
    return models


# Each door of the package, and what a user reads of it.
PERTURBED = dict(perturb_size=0.2, perturb_features=["age", "ratio"])
READINGS = {
    "accuracy table": (diagnose, lambda api: api.model_diagnose(show="accuracy_table").data),
    "robustness": (diagnose, lambda api: api.model_diagnose(show="robustness_perf", **PERTURBED).data),
    "reliability": (diagnose, lambda api: api.model_diagnose(show="reliability_table").data),
    "segments": (segmented, lambda api: api.segmented_diagnose(show="segment_table").data),
    "compared robustness": (compared, lambda api: api.model_compare(show="robustness_perf", **PERTURBED).data),
    "AIR": (fairness, lambda api: api.model_fairness(show="metrics", metric="AIR", **REGION_CODES).data),
    "solas AIR": (fairness_solas, lambda api: api.model_fairness(show="metrics", metric="AIR", **REGION_CODES).data),
    "compared AIR": (fairness_compared, lambda api: api.compare_fairness(show="metrics", metric="AIR", **REGIONS).data),
    "data dictionary": (data_dict, lambda d: pd.DataFrame({"prediction": d["prediction"],
                                                           "proba": d["prediction_proba"]})),
    "leaderboard": (registered, lambda board: board),
    "scores": (evaluated, lambda record: pd.Series(record)),
    "permutation importance": (ExplainAPI, lambda api: api.model_explain(show="pfi").data),
    "data comparison": (fairness, lambda api: api.model_fairness(show="data_comparing", **REGION_CODES).data),
}


@pytest.mark.parametrize("reading", list(READINGS))
def test_a_model_of_the_targets_own_labels_is_scored_as_the_same_trees_on_its_codes(shop, on_labels_and_codes,
                                                                                     good, reading):
    ds, _ = shop
    door, read = READINGS[reading]
    seen = {}
    for key, model in on_labels_and_codes.items():
        pipeline = ModelPipeline(ds, model, name="mine")
        result = read(open_door(door, pipeline, good))
        seen[key] = result.summary_table if hasattr(result, "summary_table") else result
    assert seen["labels"] is not None
    (pd.testing.assert_series_equal if isinstance(seen["codes"], pd.Series) else pd.testing.assert_frame_equal)(
        seen["labels"], seen["codes"], check_exact=True)


def test_the_accuracy_and_auc_of_a_model_of_the_targets_labels_are_scikit_learns(shop, on_labels_and_codes):
    from sklearn.metrics import accuracy_score, roc_auc_score

    ds, _ = shop
    model = on_labels_and_codes["labels"]
    api = diagnose(ModelPipeline(ds, model))
    table = api.model_diagnose(show="accuracy_table").data
    rows, truth = ds.x[ds.test_idx], np.asarray(ds.classes_)[ds.y[ds.test_idx].astype(int)]
    assert table.loc["Test", "ACC"] == "{:.4f}".format(accuracy_score(truth, model.predict(rows)))
    assert table.loc["Test", "AUC"] == "{:.4f}".format(roc_auc_score(truth == "yes", model.predict_proba(rows)[:, 1]))
    assert api.estimator.predict(rows).tolist() == (model.predict(rows) == "yes").astype(int).tolist()
    # The model itself is left as the user fitted it.
    assert list(model.classes_) == ["no", "yes"] and ModelPipeline(ds, model).estimator is model


def test_a_model_of_the_targets_labels_read_on_codes_copies_and_refits_on_the_labels(shop, on_labels_and_codes):
    from sklearn.base import clone, is_classifier

    from quib.workflow.pipeline import scored_model

    ds, _ = shop
    read = scored_model(ModelPipeline(ds, on_labels_and_codes["labels"]))
    rows = ds.x[ds.train_idx]
    assert is_classifier(read) and read.classes_.tolist() == [0, 1]
    assert read.n_features_in_ == ds.x.shape[1]  # the model's own attributes
    again = clone(read).fit(rows, ds.y[ds.train_idx])
    assert list(again.estimator.classes_) == ["no", "yes"]
    np.testing.assert_array_equal(again.predict(ds.x), on_labels_and_codes["codes"].predict(ds.x))
    # a refit with weights hands them on: the trees of the labels fitted with the same weights
    weights = np.where(ds.y[ds.train_idx] == 1, 5.0, 0.2)
    weighted = clone(read).fit(rows, ds.y[ds.train_idx], sample_weight=weights)
    codes = clone(on_labels_and_codes["codes"]).fit(rows, ds.y[ds.train_idx], sample_weight=weights)
    np.testing.assert_array_equal(weighted.predict_proba(ds.x), codes.predict_proba(ds.x))
    assert not np.array_equal(weighted.predict(ds.x), again.predict(ds.x))
    assert pickle.loads(pickle.dumps(read)).predict(rows).tolist() == read.predict(rows).tolist()


class Unsure(ClassifierMixin, BaseEstimator):
    """Classes 'no' and 'yes', yet "maybe" predicted for the rows of no probability either way."""

    def fit(self, x, y):
        self.classes_ = np.array(["no", "yes"])
        return self

    def predict_proba(self, x):
        p = np.clip(np.nan_to_num(x[:, 3]) / 1.5, 0, 1)
        return np.column_stack([1 - p, p])

    def predict(self, x):
        p = self.predict_proba(x)[:, 1]
        return np.where(p > 0.6, "yes", np.where(p < 0.4, "no", "maybe"))


def test_a_prediction_that_is_none_of_the_targets_labels_is_refused_naming_it(shop):
    from quib.modelform import MSG_NOT_A_LABEL

    ds, _ = shop
    pipeline = ModelPipeline(ds, Unsure().fit(None, None))
    before = state(pipeline)
    with pytest.raises(QuibError) as refused:
        diagnose(pipeline)
    assert str(refused.value) == MSG_NOT_A_LABEL % ("maybe", ["no", "yes"])
    assert same(state(pipeline), before)


def graded(first):
    """Grades ``first`` and ``first + 1`` of 200 rows, and the data set on them."""
    rng = np.random.default_rng(9)
    frame = pd.DataFrame({"u": rng.normal(size=200), "v": rng.uniform(size=200)})
    frame["grade"] = np.where(frame["u"] + rng.normal(scale=0.5, size=200) > 0, first + 1, first)
    ds = DataSet(frame, "grade", task_type="classification", random_state=0)
    assert list(ds.classes_) == [first, first + 1]
    return ds, ds.x[ds.train_idx], ds.y[ds.train_idx].astype(int)


def test_a_target_of_numbers_other_than_the_codes_reads_a_model_of_them():
    """A target of 1 and 2 (coded 0 and 1): a model of 1 and 2 is read on the codes, one of 0 and 1
    as it is, and both score alike; one of 0 and 2 is refused."""
    ds, rows, codes = graded(1)
    tables = [diagnose(ModelPipeline(ds, trees(rows, y))).model_diagnose(show="accuracy_table").data
              for y in (codes + 1, codes)]
    pd.testing.assert_frame_equal(tables[0], tables[1], check_exact=True)
    with pytest.raises(QuibError) as refused:
        diagnose(ModelPipeline(ds, trees(rows, codes * 2)))
    assert str(refused.value) == MSG_FOREIGN_CLASSES % ([0, 2], "1 as 0 and 2 as 1")


def test_a_model_of_three_classes_on_a_target_coded_0_and_1_names_the_codes_once():
    ds, rows, codes = graded(0)
    tiers = np.digitize(rows[:, 0], [-0.5, 0.5])
    with pytest.raises(QuibError) as refused:
        diagnose(ModelPipeline(ds, trees(rows, tiers)))
    assert str(refused.value) == MSG_FOREIGN_CLASSES % ([0, 1, 2], "0 and 1")


def test_the_h_statistic_of_three_classes_is_nan_with_the_notice_where_class_ones_probability_is_flat():
    """Tiers of feature a alone: class 1's probability moves with a only, so the pairs of b, c and d
    have no H-statistic, as for a binary model of the same probability."""
    from sklearn.ensemble import GradientBoostingClassifier

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.standard_normal((800, 4)), columns=list("abcd"))
    score = frame["a"] + 0.3 * rng.standard_normal(800)
    frame["y"] = (score > 0).astype(int)
    ds = DataSet(frame, "y", task_type="classification", random_state=0)
    tiers = np.digitize(score, [-0.5, 0.5])[ds.train_idx]
    model = GradientBoostingClassifier(n_estimators=30, max_depth=2, min_impurity_decrease=0.02, random_state=0)
    model.fit(ds.x[ds.train_idx], tiers)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # numpy's or matplotlib's "invalid value"
        result = ExplainAPI(ModelPipeline(ds, model)).model_explain(show="hstats", sample_size=200)
    values = {(a, b): v for a, b, v in zip(*(result.data[c] for c in ("Feature 1", "Feature 2", "Importance")))}
    flat = [pair for pair, v in values.items() if np.isnan(v)]
    assert {("b", "c"), ("b", "d"), ("c", "d")} <= set(flat)
    assert not np.isinf(list(values.values())).any()
    assert result.msg == ("%d of the 6 pairs have no H-statistic (NaN): the model's predictions do not change over "
                          "them." % len(flat))
