"""XGB2Regressor and XGB2Classifier on real XGBoost: parameters, validation, weights, labels,
prediction, split rules, effects read from the booster and the functional-ANOVA interpreter."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from xgboost import XGBClassifier, XGBRegressor

from quib.exceptions import MODEL_FEATURE_COUNT, PREDICT_FEATURE_COUNT
from quib.models import QBCLASSIFIER, QBREGRESSOR, get_model_name
from quib.models.interpreter import FANOVAInterpreter
from quib.models.xgb2.interpret import XGBInterpreter
from quib.models.xgb2.purify import check_md
from quib.models.xgb2.xgboost import XGB2Base, XGB2Classifier, XGB2Regressor

DEPTH = "Cannot interpret XGB with depth more than 2."
THREADS = 2  # the fits here are small; the machine may be shared


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(600, 4))
    y = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * X[:, 3] + rng.normal(scale=0.1, size=600)
    labels = np.where(y + rng.normal(scale=0.5, size=600) > 0.2, 7, 3)
    return X, y, labels


@pytest.fixture(scope="module")
def regressor(data):
    X, y, _ = data
    return XGB2Regressor(n_jobs=THREADS, n_estimators=40, feature_names=["a", "b", "c", "d"]).fit(X, y)


@pytest.fixture(scope="module")
def classifier(data):
    X, _, labels = data
    return XGB2Classifier(n_jobs=THREADS, n_estimators=40).fit(X, labels)


def margin_of_effects(model, X):
    return model.intercept_ + sum(model.partial_dependence(item["fidx"], X)
                                  for part in model.effects_.values() for item in part.values())


# ---------------------------------------------------------------- parameters, booster, registry


@pytest.mark.parametrize("cls, max_bin, reg_lambda",
                         [(XGB2Base, 20, 1), (XGB2Regressor, 256, 0), (XGB2Classifier, 256, 0)])
def test_defaults(cls, max_bin, reg_lambda):
    assert cls().get_params() == {
        "n_estimators": 100, "eta": 0.3, "max_depth": 2, "tree_method": "auto", "max_bin": max_bin,
        "reg_lambda": reg_lambda, "reg_alpha": 0, "gamma": 0, "feature_names": None, "feature_types": None,
        "mono_increasing_list": (), "mono_decreasing_list": (), "random_state": 0, "n_jobs": None}


@pytest.mark.parametrize(
    "increasing, decreasing, n_features, text",
    [((), (), 3, "(0, 0, 0)"), (("X0",), (), 1, "(1,)"), (("X1", "nope"), ("X1", "X2"), 3, "(0, 1, -1)"),
     ((), ("X0",), 2, "(-1, 0)")],
)
def test_booster_parameters_and_monotone_text(increasing, decreasing, n_features, text):
    X = np.random.default_rng(1).normal(size=(30, n_features))
    model = XGB2Regressor(n_jobs=THREADS, n_estimators=2, mono_increasing_list=increasing, mono_decreasing_list=decreasing)
    model.fit(X, X[:, 0])
    assert model.xgb_params_ == {"max_depth": 2, "n_estimators": 2, "eta": 0.3, "gamma": 0, "tree_method": "auto",
                                 "max_bin": 256, "reg_lambda": 0, "reg_alpha": 0, "monotone_constraints": text,
                                 "random_state": 0}
    assert list(model.xgb_params_) == ["max_depth", "n_estimators", "eta", "gamma", "tree_method", "max_bin",
                                       "reg_lambda", "reg_alpha", "monotone_constraints", "random_state"]
    # the thread count reaches the booster without becoming one of its recorded parameters
    assert model.estimator_.get_params()["n_jobs"] == THREADS
    assert model.feature_names_ == ["X%d" % j for j in range(n_features)]
    assert model.feature_types_ == ["numerical"] * n_features


def test_fitted_state_copies_and_booster_kind(regressor, classifier, data):
    X, y, _ = data
    names, types = ["p", "q", "r", "s"], ["numerical", "categorical", "numerical", "numerical"]
    model = XGB2Regressor(n_jobs=THREADS, n_estimators=3, feature_names=names, feature_types=types).fit(X, y)
    names.append("t")
    types[0] = "categorical"
    assert model.feature_names_ == ["p", "q", "r", "s"] and model.feature_types_[0] == "numerical"
    assert model.is_fitted_ is True and model.X_ is not X
    np.testing.assert_array_equal(model.X_, X)
    assert type(regressor.estimator_) is XGBRegressor and type(classifier.estimator_) is XGBClassifier
    with pytest.raises(AttributeError):
        XGB2Base().fit(X, y)  # only the estimators validate their input


def test_registry_and_tags():
    assert QBREGRESSOR["xgb2"] is XGB2Regressor and QBCLASSIFIER["xgb2"] is XGB2Classifier
    assert get_model_name(XGB2Regressor()) == "xgb2" and get_model_name(XGB2Classifier()) == "xgb2"
    assert XGB2Classifier().__sklearn_tags__().classifier_tags.multi_class is False


def test_pickle_and_clone(regressor, data):
    X = data[0]
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(regressor)).predict(X), regressor.predict(X))
    assert clone(regressor).get_params() == regressor.get_params()


# ---------------------------------------------------------------- input validation, weights, labels


def test_weights_drop_rows_and_rescale():
    X = np.arange(8.0).reshape(4, 2)
    x, y, w = XGB2Regressor()._validate_input(X, np.arange(4.0), [2, 0, 2, 4])
    np.testing.assert_array_equal(x, X[[0, 2, 3]])
    np.testing.assert_array_equal(y, [0.0, 2.0, 3.0])
    np.testing.assert_allclose(w, [0.75, 0.75, 1.5])
    _, _, w = XGB2Regressor()._validate_input(X, np.arange(4.0), None)
    np.testing.assert_array_equal(w, np.ones(4))
    x, _, w = XGB2Regressor()._validate_input(X, np.arange(4.0), np.array([[1.0], [np.nan], [1.0], [2.0]]))
    assert w.shape == (3,) and len(x) == 3


@pytest.mark.parametrize(
    "n_rows, weights, message",
    [(3, [0, -1, 0], "Invalid sample_weight"), (2, [1, 0], "n_samples=1"), (1, None, "n_samples=1"),
     (3, [1, 1, 1, 1], "sample_weight shape mismatches the input"),
     (3, np.ones((3, 2)), "sample_weight shape mismatches the input")],
)
@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
def test_weight_errors(cls, n_rows, weights, message):
    X = np.zeros((n_rows, 2))
    with pytest.raises(ValueError, match="^%s$" % message):
        cls().fit(X, np.arange(n_rows) % 2, sample_weight=weights)


def test_classifier_labels_and_errors():
    X = np.random.default_rng(2).normal(size=(40, 2))
    labels = np.where(X[:, 0] > 0, 7, 3)
    clf = XGB2Classifier(n_jobs=THREADS, n_estimators=5).fit(X, labels)
    np.testing.assert_array_equal(clf.classes_, [3, 7])
    assert set(clf.predict(X)) <= {3, 7}
    assert clf.predict_proba(X).shape == (40, 2)
    _, coded, _ = XGB2Classifier()._validate_input(X[:4], ["b", "a", "a", "b"], None)
    np.testing.assert_array_equal(coded, [1.0, 0.0, 0.0, 1.0])
    # a third label only on rows of weight zero leaves two classes
    XGB2Classifier(n_jobs=THREADS, n_estimators=2).fit(X[:4], [1, 2, 3, 1], sample_weight=[1, 1, 0, 1])
    three = XGB2Classifier(n_jobs=THREADS)
    with pytest.raises(ValueError, match="^multi-classification not supported$"):
        three.fit(X[:4], [1, 2, 3, 1])
    np.testing.assert_array_equal(three.classes_, [1, 2, 3])
    with pytest.raises(ValueError, match="^Classifier can't train when only one class is present.$"):
        XGB2Classifier(n_jobs=THREADS).fit(X[:4], [5, 5, 5, 5])


class _Proba:
    def __init__(self, p1):
        self.p1 = np.asarray(p1, dtype=float)

    def predict_proba(self, X):
        return np.column_stack([1 - self.p1, self.p1])


def test_decision_function_and_predict_at_the_bounds(classifier):
    clf = clone(classifier)
    clf.__dict__.update({k: v for k, v in classifier.__dict__.items() if k.endswith("_")})
    clf.estimator_ = _Proba([1.0, 0.0, 0.5])
    z = clf.decision_function(np.zeros((3, 4)))
    np.testing.assert_allclose(z, [16.118095, -16.118095, 0.0], atol=1e-5)
    np.testing.assert_array_equal(clf.predict(np.zeros((3, 4))), [7, 3, 3])  # 0.5 is not above 0.5


@pytest.mark.parametrize("columns", [3, 5])
def test_predict_with_another_column_count(regressor, classifier, columns):
    for model, calls in ((regressor, ["predict"]), (classifier, ["predict_proba", "decision_function", "predict"])):
        for call in calls:
            with pytest.raises(ValueError) as info:
                getattr(model, call)(np.zeros((2, columns)))
            assert str(info.value) == PREDICT_FEATURE_COUNT + " " + MODEL_FEATURE_COUNT % (columns, type(model).__name__, 4)


# ---------------------------------------------------------------- split rules


def test_split_rules_list_each_threshold_once():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(200, 3))
    X[:, 2] = 0.0  # never split
    model = XGB2Regressor(n_jobs=THREADS, n_estimators=20, feature_names=["u", "v", "w"]).fit(X, np.where(X[:, 0] > 0.3, 1.0, 0.0))
    rules = model._base_extract_rules()
    assert list(rules) == ["u", "v", "w"] and rules["w"].size == 0
    nodes = model.estimator_.get_booster().trees_to_dataframe()
    used = nodes[nodes["Feature"] == "f0"]["Split"]
    assert len(used) > rules["u"].size  # the same threshold is used by several trees
    np.testing.assert_array_equal(rules["u"], np.unique(used))
    assert model.n_splits_raw_ == sum(r.size for r in rules.values())


# ---------------------------------------------------------------- effects and interpretation


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
def test_effects_sum_to_the_booster_margin(kind, regressor, classifier, data):
    model = regressor if kind == "regressor" else classifier
    X = data[0]
    unp = model.parse_model()
    assert isinstance(unp, FANOVAInterpreter) and unp.estimator is model
    assert unp.effects_ is model.effects_ and model.unp_.effects_ is model.effects_
    margin = model.estimator_.predict(X, output_margin=True)
    np.testing.assert_allclose(margin_of_effects(model, X), margin, atol=1e-5)
    # rows the model never saw, beyond the training range too
    fresh = np.random.default_rng(9).normal(scale=2.0, size=(300, 4))
    np.testing.assert_allclose(margin_of_effects(model, fresh), model.estimator_.predict(fresh, output_margin=True),
                               atol=1e-5)


def test_fixture_has_trees_over_three_features(regressor):
    # a root split on one feature whose children split two others: the margin test covers them
    from quib.models.xgb2.interpret import _leaves, _trees

    trees = _trees(regressor.estimator_.get_booster())
    widths = [len({f for path, _ in _leaves(t) for f, _, _ in path}) for t in trees]
    assert 3 in widths and 2 in widths


def test_interactions_are_pure_and_main_effects_centred(regressor):
    regressor.parse_model()
    assert regressor.effects_["2D"], "the fixture's product term must give interactions"
    for item in regressor.effects_["2D"].values():
        assert item["type"] == "pairwise" and len(item["fidx"]) == 2
        assert item["values"].shape == tuple(len(e) - 1 for e in item["split_unique_list"])
        assert check_md(item["values"]) < 1e-3
    for name, item in regressor.effects_["1D"].items():
        assert name == regressor.feature_names_[item["fidx"][0]]
        assert abs(np.mean(item["values"])) < 1e-3


def test_weighted_interpretation_keeps_the_margin(regressor, data):
    X = data[0]
    unp = XGBInterpreter(regressor.estimator_, purification=True, true_to_data=True,
                         feature_names=regressor.feature_names_, feature_types=regressor.feature_types_).fit(X)
    assert unp.effect_sum(X) + unp.intercept_ == pytest.approx(regressor.estimator_.predict(X, output_margin=True),
                                                              abs=1e-5)
    for item in unp.effects_["2D"].values():
        np.testing.assert_array_equal(item["density"],
                                      np.histogramdd(X[:, list(item["fidx"])], bins=item["split_unique_list"])[0])
        assert check_md(item["values"], item["density"]) < 1e-3


def test_global_and_local_interpretation_run(classifier, data):
    X, _, labels = data
    unp = classifier.parse_model()
    unp.global_interpret(X=X, y=labels, sample_weight=None)
    names = list(unp.get_ei().value["effect_names"])
    assert set(names) == set(classifier.effects_["1D"]) | set(classifier.effects_["2D"])
    local = unp.get_local_fi(X=X[:1], y=labels[:1])
    scores = np.ravel(local.value["feature_scores"])
    margin = classifier.estimator_.predict(X[:1], output_margin=True)[0]
    assert classifier.intercept_ + scores.sum() == pytest.approx(margin, abs=1e-5)


def test_partial_dependence_lookup(regressor, data):
    X = data[0]
    regressor.parse_model()
    one = next(iter(regressor.effects_["1D"].values()))
    j = one["fidx"][0]
    np.testing.assert_array_equal(regressor.partial_dependence([j], X), regressor.partial_dependence((j,), X))
    pair = next(iter(regressor.effects_["2D"].values()))
    a, b = pair["fidx"]
    np.testing.assert_array_equal(regressor.partial_dependence((b, a), X[:, [0, 1, 2, 3]]).shape, (600,))
    missing = {(a, b) for a in range(4) for b in range(a + 1, 4)} - {tuple(sorted(i["fidx"]))
                                                                      for i in regressor.effects_["2D"].values()}
    for fidx in [(), (0, 1, 2)] + [tuple(m) for m in missing][:1]:
        with pytest.raises(ValueError, match="^Effect not found.$"):
            regressor.partial_dependence(fidx, X)


def test_each_parse_gives_a_new_interpreter(regressor):
    first, second = regressor.parse_model(), regressor.parse_model()
    assert first is not second and first.effects_ is not second.effects_


def test_deeper_models_say_so(data):
    X, y, _ = data
    model = XGB2Regressor(n_jobs=THREADS, n_estimators=3, max_depth=3).fit(X, y)
    assert model.parse_model() == DEPTH
    assert not hasattr(model, "unp_") and not hasattr(model, "effects_")
    with pytest.raises(ValueError, match="^" + DEPTH + "$"):
        model.partial_dependence((0,), X)
    with pytest.raises(ValueError, match="^" + DEPTH + "$"):
        XGBInterpreter(model.estimator_).fit(X)
    assert XGB2Regressor(n_jobs=THREADS, n_estimators=3, max_depth=1).fit(X, y).parse_model().n_interactions_ == 0
    model.max_depth = None
    with pytest.raises(TypeError):
        model.parse_model()


# ---------------------------------------------------------------- scikit-learn's estimator checks

from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

_RULED_OUT = {
    # all weights zero is refused, with the fixed text "Invalid sample_weight"
    "check_all_zero_sample_weights_error": "the all-zero weight error has its own fixed text",
}
EXPECTED_FAILURES = {
    "XGB2Regressor": _RULED_OUT,
    "XGB2Classifier": {
        **_RULED_OUT,
        "check_classifier_not_supporting_multiclass": "the multi-class error has its own fixed text",
        # weights are rescaled to sum to the number of rows kept, so they are relative and not
        # counts of repeated rows: the booster's base score and leaf sizes differ
        "check_sample_weight_equivalence_on_dense_data": "zero sample_weight is not equivalent to removing samples",
    },
}


@parametrize_with_checks(
    [XGB2Regressor(n_jobs=THREADS, n_estimators=5), XGB2Classifier(n_jobs=THREADS, n_estimators=5)],
    expected_failed_checks=lambda est: EXPECTED_FAILURES[type(est).__name__],
)
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)
