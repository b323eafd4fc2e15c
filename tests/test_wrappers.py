"""Callable model wrappers: input preparation, the classifier's labels, delegation, the contract."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import GridSearchCV

from quib.exceptions import QuibError
from quib.models.wrapper.general import ClassifierWrapper, RegressorWrapper


class Recorder:
    """A training callable that keeps what it was given."""

    def __call__(self, X, y, sample_weight):
        self.X, self.y, self.w = X, y, sample_weight


X4 = np.arange(8.0).reshape(4, 2)


@pytest.mark.parametrize("weights, rows, expected", [
    (None, [0, 1, 2, 3], [1, 1, 1, 1]),
    ([1, 1, 1, 1], [0, 1, 2, 3], [1, 1, 1, 1]),
    ([0, 2, 2, 4], [1, 2, 3], [0.75, 0.75, 1.5]),
    ([-1, np.nan, 1, 3], [2, 3], [0.5, 1.5]),
])
def test_weights_drop_non_positive_rows_and_average_one(weights, rows, expected):
    fit = Recorder()
    RegressorWrapper(fit_func=fit).fit(X4, np.arange(4.0), sample_weight=weights)
    np.testing.assert_array_equal(fit.X, X4[rows])
    np.testing.assert_array_equal(fit.y, np.arange(4.0)[rows])
    np.testing.assert_allclose(fit.w, expected)


@pytest.mark.parametrize("cls", [RegressorWrapper, ClassifierWrapper])
@pytest.mark.parametrize("X, y, weights, message", [
    (X4, [0, 1, 0, 1], [1, 1, 1], "sample_weight shape mismatches the input"),
    (X4, [0, 1, 0, 1], [0, 0, -1, 0], "Invalid sample_weight"),
    (X4, [0, 1, 0, 1], [0, 0, 1, 0], "n_samples=1"),
    (X4[:1], [0], None, "n_samples=1"),
])
def test_input_errors_come_before_training(cls, X, y, weights, message):
    fit = Recorder()
    with pytest.raises(QuibError, match="^%s$" % message):
        cls(fit_func=fit).fit(X, y, sample_weight=weights)
    assert not hasattr(fit, "X")


def test_column_target_reaches_training_flat():
    fit = Recorder()
    RegressorWrapper(fit_func=fit).fit(X4, np.arange(4.0).reshape(-1, 1))
    assert fit.y.shape == (4,)


def test_classifier_codes_its_two_labels():
    fit = Recorder()
    clf = ClassifierWrapper(fit_func=fit, classes_=["z"])
    assert clf.fit(X4, np.array(["yes", "no", "yes", "no"]).reshape(-1, 1)) is clf
    assert list(clf.classes_) == ["no", "yes"]
    np.testing.assert_array_equal(fit.y, [1.0, 0.0, 1.0, 0.0])
    assert fit.y.dtype == np.float64
    clf = ClassifierWrapper(fit_func=fit, classes_=[1, 0]).fit(X4, [0, 1, 1, 0])
    assert list(clf.classes_) == [0, 1] and list(clf.label_binarizer_.classes_) == [0, 1]


@pytest.mark.parametrize("y, message", [
    ([0, 1, 2, 1], "multi-classification not supported"),
    ([1, 1, 1, 1], "Classifier can't train when only one class is present."),
])
def test_classifier_class_count(y, message):
    fit = Recorder()
    clf = ClassifierWrapper(fit_func=fit)
    with pytest.raises(QuibError, match="^%s$" % message):
        clf.fit(X4, y)
    assert list(clf.classes_) == sorted(set(y))  # learned before the check
    assert not hasattr(fit, "X")


@pytest.mark.parametrize("cls", [RegressorWrapper, ClassifierWrapper])
def test_fit_without_training_callable_validates_first(cls):
    with pytest.raises(QuibError, match="^sample_weight shape mismatches the input$"):
        cls().fit(X4, [0, 1, 0, 1], sample_weight=[1])
    est = cls()
    with pytest.raises(QuibError, match="^Fit function not available.$"):
        est.fit(X4, ["a", "b", "a", "b"] if cls is ClassifierWrapper else [0, 1, 0, 1])
    if cls is ClassifierWrapper:
        assert list(est.classes_) == ["a", "b"]


def test_prediction_callables_get_the_callers_data_untouched():
    frame = pd.DataFrame(X4, columns=["a", "b"])
    seen = []
    clf = ClassifierWrapper(predict_func=lambda X: seen.append(X) or "labels",
                            predict_proba_func=lambda X: seen.append(X) or "proba")
    assert clf.predict(frame) == "labels" and clf.predict_proba(frame) == "proba"
    assert seen[0] is frame and seen[1] is frame


def test_decision_function_is_bounded_log_odds():
    clf = ClassifierWrapper(predict_proba_func=lambda X: np.c_[1 - X, X])
    bound = np.log(0.99999 / 0.00001)
    np.testing.assert_allclose(clf.decision_function(np.array([1.0, 0.5, 0.0])), [bound, 0.0, -bound])
    assert bound == pytest.approx(11.51, abs=0.01)


@pytest.mark.parametrize("call, message", [
    (lambda: RegressorWrapper().predict(X4), "predict function not provided."),
    (lambda: ClassifierWrapper().predict(X4), "predict function not provided."),
    (lambda: ClassifierWrapper().predict_proba(X4), "predict_proba function not provided."),
    (lambda: ClassifierWrapper().decision_function(X4), "predict_proba function not provided."),
])
def test_missing_callables(call, message):
    with pytest.raises(QuibError, match="^%s$" % message):
        call()


def test_estimator_contract():
    reg = RegressorWrapper(predict_func=len, predict_proba_func=len)
    assert is_regressor(reg) and not hasattr(reg, "predict_proba") and not hasattr(reg, "decision_function")
    assert reg.get_params() == {"predict_func": len, "predict_proba_func": len, "fit_func": None}
    clf = ClassifierWrapper(predict_func=len, classes_=[0, 1])
    assert is_classifier(clf) and clf._more_tags() == {"binary_only": True}
    assert clf.__sklearn_tags__().classifier_tags.multi_class is False
    twin = clone(clf)
    assert twin is not clf and twin.get_params() == clf.get_params()


def test_wrapped_model_is_searchable():
    # A model trained elsewhere, reached through its callables, goes through a grid search.
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 2))
    y = X @ [1.0, -1.0]
    model = LinearRegression()

    def fit(X, y, w):
        model.fit(X, y, sample_weight=w)

    search = GridSearchCV(RegressorWrapper(predict_func=lambda X: model.predict(X)),
                          {"fit_func": [fit]}, cv=3).fit(X, y)
    assert search.best_score_ > 0.99
