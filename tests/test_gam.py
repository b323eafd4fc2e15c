"""GAMRegressor and GAMClassifier on real pyGAM: validation, weights, terms, prediction, scoring,
partial dependence and the functional-ANOVA interpreter."""

import pickle
import warnings

import numpy as np
import pytest
from pygam import LinearGAM, LogisticGAM, f, s
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.exceptions import DataConversionWarning, NotFittedError
from sklearn.metrics import accuracy_score, r2_score

from quib.exceptions import QuibError
from quib.models import QBCLASSIFIER, QBREGRESSOR, GAMClassifier, GAMRegressor, get_model_name
from quib.models.interpreter import FANOVAInterpreter

TYPES = ["numerical", "categorical", "numerical"]


@pytest.fixture(autouse=True)
def _quiet():
    # pyGAM's solver warns on nearly separable classes; the results are what is checked here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 3))
    X[:, 1] = rng.integers(0, 3, size=200)
    y = X[:, 0] + np.sin(2 * X[:, 2]) + 0.5 * X[:, 1] + rng.normal(scale=0.2, size=200)
    labels = np.where(y + rng.normal(scale=0.5, size=200) > 0.5, 7, 3)
    return X, y, labels


@pytest.fixture(scope="module")
def regressor(data):
    X, y, _ = data
    return GAMRegressor(feature_names=["a", "b", "c"], feature_types=TYPES, n_splines=8).fit(X, y)


@pytest.fixture(scope="module")
def classifier(data):
    X, _, labels = data
    return GAMClassifier(feature_types=TYPES, n_splines=8).fit(X, labels)


# ---------------------------------------------------------------- construction, tags, registry


@pytest.mark.parametrize("cls", [GAMRegressor, GAMClassifier])
def test_defaults_fitted_state_and_estimator_type(cls, data):
    est = cls()
    assert est.get_params() == {"feature_names": None, "feature_types": None, "spline_order": 3, "n_splines": 20,
                                "lam": 0.6, "max_iter": 100}
    assert est.__sklearn_is_fitted__() is False
    assert not is_classifier(est) and not is_regressor(est)
    X, y, labels = data
    fitted = est.fit(X, labels if cls is GAMClassifier else y)
    assert fitted is est and est.__sklearn_is_fitted__() is True
    assert is_classifier(est) == (cls is GAMClassifier) and is_regressor(est) == (cls is GAMRegressor)
    est.is_fitted_ = 0
    assert est.__sklearn_is_fitted__() is False


def test_registry_and_model_key():
    assert QBREGRESSOR["gam"] is GAMRegressor and QBCLASSIFIER["gam"] is GAMClassifier
    assert get_model_name(GAMRegressor()) == "gam" and get_model_name(GAMClassifier()) == "gam"


def test_classifier_is_binary_only():
    assert GAMClassifier().__sklearn_tags__().classifier_tags.multi_class is False
    assert GAMRegressor().__sklearn_tags__().classifier_tags is None


def test_pickle_and_clone_of_a_fitted_model(regressor, data):
    X = data[0]
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(regressor)).predict(X), regressor.predict(X))
    fresh = clone(regressor)
    assert fresh.get_params() == regressor.get_params() and not fresh.__sklearn_is_fitted__()


# ---------------------------------------------------------------- input validation and weights


def test_weights_rescaled_to_mean_one_and_bad_rows_dropped():
    X = np.arange(12.0).reshape(6, 2)
    y = np.arange(6.0)
    x, yy, w = GAMRegressor()._validate_input(X, y, [2, 0, 2, -1, np.nan, 4])
    np.testing.assert_array_equal(x, X[[0, 2, 5]])
    np.testing.assert_array_equal(yy, [0.0, 2.0, 5.0])
    np.testing.assert_allclose(w, [0.75, 0.75, 1.5])
    with pytest.warns(DataConversionWarning):
        _, _, w = GAMRegressor()._validate_input(X, y.reshape(-1, 1), np.ones((6, 1)))
    np.testing.assert_array_equal(w, np.ones(6))


@pytest.mark.parametrize(
    "X, weights, message",
    [
        (np.zeros((3, 1)), [0, -1, 0], "Invalid sample_weight"),
        (np.zeros((3, 1)), [0, 1, 0], "n_samples=1"),
        (np.zeros((1, 1)), None, "n_samples=1"),
        (np.zeros((3, 1)), [1, 1, 1, 1], "sample_weight shape does not match the input shape."),
    ],
)
@pytest.mark.parametrize("cls", [GAMRegressor, GAMClassifier])
def test_weight_errors(cls, X, weights, message):
    y = np.arange(X.shape[0]) % 2
    with pytest.raises(ValueError, match="^%s$" % message.replace(".", r"\.")):
        cls().fit(X, y, sample_weight=weights)


def test_classifier_labels():
    X = np.arange(8.0).reshape(4, 2)
    clf = GAMClassifier()
    _, y, _ = clf._validate_input(X, np.array([3, 7, 7, 3]), None)
    np.testing.assert_array_equal(clf.classes_, [3, 7])
    np.testing.assert_array_equal(y, [0.0, 1.0, 1.0, 0.0])
    with pytest.raises(ValueError, match="^multi-classification not supported$"):
        GAMClassifier().fit(X, [1, 2, 3, 1])
    # the second class only on rows of weight zero leaves one class
    with pytest.raises(ValueError, match="^Classifier can't train when only one class is present.$"):
        GAMClassifier().fit(X, [1, 1, 2, 1], sample_weight=[1, 1, 0, 1])


def test_weights_reach_pygam(data):
    X, y, _ = data
    w = np.random.default_rng(1).uniform(0, 2, size=len(y))
    w[:20] = 0
    ours = GAMRegressor(n_splines=8).fit(X, y, sample_weight=w)
    keep = w > 0
    direct = LinearGAM(s(0, n_splines=8, lam=0.6) + s(1, n_splines=8, lam=0.6) + s(2, n_splines=8, lam=0.6))
    direct.fit(X[keep], y[keep], w[keep] * keep.sum() / w[keep].sum())
    np.testing.assert_allclose(ours.predict(X), direct.predict(X), rtol=1e-8, atol=1e-8)


# ---------------------------------------------------------------- terms and fitted attributes


def test_terms_follow_feature_types(regressor, data):
    model = regressor.__model__
    kinds = [type(t).__name__ for t in model.terms]
    assert kinds == ["SplineTerm", "FactorTerm", "SplineTerm", "Intercept"]
    assert [model.terms[j].feature for j in range(3)] == [0, 1, 2]
    assert model.terms[0].n_splines == 8 and model.terms[0].spline_order == 3 and model.terms[0].lam == [0.6]
    # the spline settings live on the terms, no longer on the model object itself
    assert not {"spline_order", "n_splines", "lam"} & set(vars(model))
    assert regressor.get_params()["n_splines"] == 8 and regressor.n_iter_ == 100
    default = GAMRegressor().fit(*data[:2])
    assert default.feature_names_ == ["X0", "X1", "X2"] and default.feature_types_ == ["numerical"] * 3
    assert [type(t).__name__ for t in default.__model__.terms] == ["SplineTerm"] * 3 + ["Intercept"]


def test_feature_lists_are_copied(data):
    X, y, _ = data
    names, types = ["a", "b", "c"], list(TYPES)
    est = GAMRegressor(feature_names=names, feature_types=types, n_splines=5).fit(X, y)
    names[0], types[0] = "z", "categorical"
    assert est.feature_names_ == ["a", "b", "c"] and est.feature_types_ == TYPES


@pytest.mark.parametrize(
    "params, message",
    [
        ({"feature_types": ["numerical", "Categorical", "numerical"]},
         "Unknown feature type 'Categorical' of feature 1: the types are \"numerical\" and \"categorical\"."),
        ({"feature_types": ["numerical", "numerical", "ordinal"]},
         "Unknown feature type 'ordinal' of feature 2: the types are \"numerical\" and \"categorical\"."),
        ({"feature_types": ["numerical", "numerical"]}, "feature_types holds 2 entries, but X has 3 columns."),
        ({"feature_names": ["a", "b", "c", "d"]}, "feature_names holds 4 entries, but X has 3 columns."),
    ],
)
@pytest.mark.parametrize("cls", [GAMRegressor, GAMClassifier])
def test_feature_lists_that_would_shift_terms_are_refused(cls, params, message, data):
    X, y, labels = data
    est = cls(**params)
    with pytest.raises(QuibError) as info:
        est.fit(X, labels if cls is GAMClassifier else y)
    assert str(info.value) == message
    assert not est.__sklearn_is_fitted__()


# ---------------------------------------------------------------- prediction and scoring


@pytest.mark.parametrize("method", ["predict", "predict_proba", "decision_function"])
def test_prediction_checks(method, classifier, data):
    X = data[0]
    unfitted = GAMClassifier() if method != "predict" else GAMRegressor()
    with pytest.raises(ValueError, match="2D array"):
        getattr(unfitted, method)(X[:, 0])
    with pytest.raises(NotFittedError):
        getattr(unfitted, method)(X)
    for other in (X[:, :2], np.hstack([X, X[:, :1]])):  # a column too few, one too many: both counts named
        with pytest.raises(ValueError) as info:
            getattr(classifier, method)(other)
        assert str(info.value) == ("The number of features in predict is\n" + " " * 21 + "different from the number of "
                                   "features in fit. X has %d features, but GAMClassifier is expecting 3 features as "
                                   "input." % other.shape[1])


def test_regressor_predict_and_score(regressor, data):
    X, y, _ = data
    pred = regressor.predict(X)
    assert pred.shape == (len(y),)
    np.testing.assert_array_equal(pred, regressor.__model__.predict(X))
    w = np.linspace(0.5, 2, len(y))
    assert regressor.score(X, y) == pytest.approx(r2_score(y, pred))
    assert regressor.score(X, y, sample_weight=w) == pytest.approx(r2_score(y, pred, sample_weight=w))


def test_classifier_probabilities_labels_and_score(classifier, data):
    X, _, labels = data
    proba = classifier.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_array_equal(proba[:, 1], classifier.__model__.predict_proba(X))
    np.testing.assert_allclose(classifier.decision_function(X), np.log(proba[:, 1] / proba[:, 0]), rtol=1e-6)
    pred = classifier.predict(X)
    np.testing.assert_array_equal(pred, np.where(proba[:, 1] > 0.5, 7, 3))
    w = np.linspace(0.5, 2, len(labels))
    assert classifier.score(X, labels, sample_weight=w) == pytest.approx(accuracy_score(labels, pred, sample_weight=w))


@pytest.mark.parametrize("p1, label, margin", [(0.0, "no", -16.118), (1.0, "yes", 16.118), (0.5, "no", 0.0)])
def test_classifier_edges_of_probability(p1, label, margin, monkeypatch, data):
    X = data[0]
    clf = GAMClassifier(n_splines=5).fit(X, np.where(X[:, 0] > 0, "yes", "no"))
    monkeypatch.setattr(clf.__model__, "predict_proba", lambda rows: np.full(len(rows), p1))
    assert list(clf.predict(X[:2])) == [label, label]
    np.testing.assert_allclose(clf.decision_function(X[:2]), margin, atol=1e-3)


# ---------------------------------------------------------------- interpretation


def test_partial_dependence_uses_the_first_index(regressor, data):
    X = data[0]
    expected = regressor.__model__.partial_dependence(2, X)
    for fidx in [(2,), [2], (2, 5), (np.int64(2),)]:
        np.testing.assert_array_equal(regressor.partial_dependence(fidx, X), expected)


def test_parse_model_effects_and_interpreter(regressor, data):
    X, y, _ = data
    unp = regressor.parse_model()
    assert isinstance(unp, FANOVAInterpreter)
    assert regressor.effects_ == {"1D": {"a": {"fidx": (0,), "type": "numerical"},
                                         "b": {"fidx": (1,), "type": "categorical"},
                                         "c": {"fidx": (2,), "type": "numerical"}}}
    assert list(regressor.effects_["1D"]) == ["a", "b", "c"]
    assert unp.effects_ is regressor.effects_ and unp.estimator is regressor
    assert regressor.intercept_ == regressor.__model__.coef_[-1]
    # the interpreter's main effects are pyGAM's partial dependences, and with the intercept they
    # add up to the prediction
    raw = unp.get_main_effect_raw_output(X)
    for j in range(3):
        np.testing.assert_allclose(raw[:, j], regressor.__model__.partial_dependence(j, X))
    np.testing.assert_allclose(raw.sum(axis=1) + regressor.intercept_, regressor.predict(X), rtol=1e-8, atol=1e-8)
    unp.global_interpret(X=X, y=y, sample_weight=None)
    assert set(unp.get_fi().value["feature_names"]) == {"a", "b", "c"}


def test_duplicate_names_keep_the_later_feature(data):
    X, y, _ = data
    est = GAMRegressor(feature_names=["a", "b", "a"], n_splines=5).fit(X, y)
    est.parse_model()
    assert est.effects_ == {"1D": {"a": {"fidx": (2,), "type": "numerical"}, "b": {"fidx": (1,), "type": "numerical"}}}


def test_classifier_local_explanation_uses_probabilities(classifier, data):
    X, _, labels = data
    unp = classifier.parse_model()
    unp.global_interpret(X=X)
    local = unp.local_feature_explain(X[:2], labels[:2])
    np.testing.assert_array_equal(local["predicted"], classifier.predict_proba(X[:2])[:, 1])
    direct = LogisticGAM(s(0, n_splines=8, lam=0.6) + f(1) + s(2, n_splines=8, lam=0.6))
    direct.fit(X, (labels == 7).astype(float))
    np.testing.assert_allclose(classifier.partial_dependence((0,), X), direct.partial_dependence(0, X), rtol=1e-6,
                               atol=1e-8)


# ---------------------------------------------------------------- the estimator contract

from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

# Checks that the models' documented behaviour rules out, the same for both.
_RULED_OUT = {
    # all weights zero is refused, with the fixed text "Invalid sample_weight"
    "check_all_zero_sample_weights_error": "the all-zero weight error has its own fixed text",
    # weights are rescaled to mean 1, so they are relative and not counts of repeated rows: the
    # smoothing penalty weighs differently against n weighted rows than against sum(w) rows
    "check_sample_weight_equivalence_on_dense_data": "zero sample_weight is not equivalent to removing samples",
}
EXPECTED_FAILURES = {"GAMRegressor": _RULED_OUT, "GAMClassifier": _RULED_OUT}


@parametrize_with_checks(
    [GAMRegressor(n_splines=5), GAMClassifier(n_splines=5)],
    expected_failed_checks=lambda est: EXPECTED_FAILURES.get(type(est).__name__, {}),
)
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)
