"""LIME explanations of real fitted models through the lime library: weights per unit that recover
a linear model's coefficients, effects and their order, categorical effects, and the stem chart."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression, LogisticRegression

import quib.explainer.lime as lime_module
from quib.exceptions import QuibError
from quib.explainer import LIME
from quib.utils import TestDataResult

COEF = np.array([3.0, -2.0, 0.5, 0.0, -1.0])


@pytest.fixture(scope="module")
def linear():
    """A linear model on five features of different scales and centres; X3 has no influence."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 5)) * [1, 2, 0.5, 3, 1] + [0, 5, -1, 0, 2]
    y = X @ COEF + 1.0
    return LinearRegression().fit(X, y), X, y


@pytest.fixture(scope="module")
def coded():
    """X0 numerical, X1 a category coded 0, 1, 2 (shares 0.5, 0.3, 0.2); the model uses both."""
    rng = np.random.default_rng(1)
    X = np.column_stack([rng.normal(size=200), np.repeat([0.0, 1.0, 2.0], [100, 60, 40])])
    y = 2 * X[:, 0] + 1.5 * (X[:, 1] == 2)
    return LinearRegression().fit(X, y), X, y


def explained(model, X, y, row, **kwargs):
    explainer = LIME(model, **kwargs)
    assert explainer.fit(X, y) is None
    return explainer, explainer.local_explain_data(row)


def signed(result):
    return result.value["weight_0"] + result.value["weight_1"]


def test_weights_recover_a_linear_models_coefficients_in_effect_order(linear):
    model, X, y = linear
    row = X[3]
    explainer, result = explained(model, X, y, row)
    assert isinstance(result, TestDataResult) and result.key == "lime"
    assert list(result.value) == ["feature_names", "feature_values", "effect", "value", "weight_0", "weight_1"]
    mean = X.mean(axis=0)
    order = np.argsort(np.abs(COEF * (row - mean)))
    assert list(result.value["feature_names"]) == ["X%d" % j for j in order]  # largest effect last
    np.testing.assert_allclose(signed(result), COEF[order], atol=0.01)     # a weight is per unit of its feature
    np.testing.assert_allclose(result.value["effect"], COEF[order] * (row - mean)[order], atol=0.03)
    np.testing.assert_array_equal(result.value["value"], row[order])
    assert result.value["feature_values"] is row
    assert np.all(result.value["weight_0"] <= 0) and np.all(result.value["weight_1"] >= 0)
    assert np.all((result.value["weight_0"] == 0) | (result.value["weight_1"] == 0))
    # the explainer reseeds itself: the same sample gives the same numbers
    again = explainer.local_explain_data(row)
    for key in ["effect", "weight_0", "weight_1"]:
        np.testing.assert_array_equal(again.value[key], result.value[key])


def test_effects_not_centred_are_weight_times_value(linear):
    model, X, y = linear
    explainer = LIME(model)
    explainer.fit(X, y)
    result = explainer.local_explain_data(X[5], centered=False)
    names = [int(n[1:]) for n in result.value["feature_names"]]
    np.testing.assert_allclose(result.value["effect"], signed(result) * X[5][names])
    assert list(np.argsort(np.abs(result.value["effect"]))) == list(range(5))


def test_classifier_weights_follow_the_sign_of_its_coefficients(linear):
    _, X, y = linear
    labels = (y > np.median(y)).astype(int)
    model = LogisticRegression(max_iter=1000).fit(X, labels)
    _, result = explained(model, X, labels, X[0])
    names = [int(n[1:]) for n in result.value["feature_names"]]
    strong = np.abs(model.coef_[0][names]) > 0.5
    assert np.array_equal(np.sign(signed(result))[strong], np.sign(model.coef_[0][names])[strong])


@pytest.mark.parametrize("cate_names, centered, row, expected", [
    # not listed in cate_names, a categorical feature gets the numerical formula: lime's mean of a
    # categorical feature is 0, so its effect is weight times its code
    ([], True, [0.3, 2.0], lambda w: w * 2.0),
    (["X1"], True, [0.3, 2.0], lambda w: w * (1 - 0.2)),   # weight times (1 - share of its category)
    (["X1"], True, [0.3, 1.0], lambda w: w * (1 - 0.3)),
    (["X1"], False, [0.3, 1.0], lambda w: w),               # the bare weight
])
def test_categorical_effects(coded, cate_names, centered, row, expected):
    model, X, y = coded
    explainer = LIME(model, feature_types=["numerical", "categorical"])
    explainer.fit(X, y)
    assert explainer.limeexplainer.categorical_features == [1] and explainer.cate_names == []
    explainer.cate_names = cate_names
    result = explainer.local_explain_data(np.array(row), centered=centered)
    at = list(result.value["feature_names"]).index("X1")
    np.testing.assert_allclose(result.value["effect"][at], expected(signed(result)[at]))


def test_integer_sample_keeps_its_category_share(coded):
    """A sample of integer codes must not round the category's adjusted value down."""
    model, X, y = coded
    explainer = LIME(model, feature_types=["numerical", "categorical"])
    explainer.fit(X, y)
    explainer.cate_names = ["X1"]
    result = explainer.local_explain_data(np.array([0, 2]))
    at = list(result.value["feature_names"]).index("X1")
    np.testing.assert_allclose(result.value["effect"][at], 0.8 * signed(result)[at])


def test_defaults_names_given_and_duplicate_names(linear):
    model, X, y = linear
    explainer = LIME(model)
    assert (explainer.task_type, explainer.x, explainer.limeexplainer) == ("regression", None, None)
    explainer.fit(X[:, :3], y)
    assert list(explainer.feature_names) == ["X0", "X1", "X2"]
    assert list(explainer.feature_types) == ["numerical"] * 3
    explainer.fit(X[:, :3] * 2, y)  # a second fit keeps what the first one named
    assert list(explainer.feature_names) == ["X0", "X1", "X2"]
    # two features of the same name each show their own value
    _, result = explained(model, X, y, X[2], feature_names=["a", "b", "a", "c", "d"])
    shown = dict(zip(result.value["value"], result.value["feature_names"]))
    assert shown[X[2][0]] == shown[X[2][2]] == "a"
    assert sorted(result.value["value"]) == sorted(X[2])


def test_bad_input_and_unfitted_use(linear):
    model, X, y = linear

    class Plain(BaseEstimator):
        def predict(self, rows):
            return np.zeros(len(rows))

    plain = LIME(Plain())
    assert not hasattr(plain, "task_type") and not hasattr(plain, "predict_func")
    with pytest.raises(AttributeError):
        plain.fit(X, y)
    with pytest.raises(AttributeError):
        LIME(model).local_explain_data(X[0])
    with pytest.raises(QuibError, match="two-dimensional"):
        LIME(model).fit(X[0], y)
    with pytest.raises(QuibError, match="^There are 2 feature names for 5 columns.$"):
        LIME(model, feature_names=["a", "b"]).fit(X, y)
    with pytest.raises(QuibError, match="^There are 1 feature types for 5 columns.$"):
        LIME(model, feature_types=["numerical"]).fit(X, y)
    explainer = LIME(model)
    explainer.fit(X, y)
    with pytest.raises(QuibError, match="^The row holds 4 values; the explainer was fitted on 5 features.$"):
        explainer.local_explain_data(X[0, :4])


# ---------------------------------------------------------------- chart

class Stems:
    """Stands in for the chart and keeps the keywords of its one call."""

    calls = []

    def plot_stem(self, **kwargs):
        Stems.calls.append(kwargs)
        return "figure"


def result_of(n):
    weights = np.linspace(-1.0, 1.0, n)
    return TestDataResult("lime", {
        "feature_names": np.array(["f%d" % i for i in range(n)]), "feature_values": np.arange(n),
        "effect": np.arange(1.0, n + 1), "value": np.arange(n) * 10.0,
        "weight_0": np.where(weights <= 0, weights, 0), "weight_1": np.where(weights > 0, weights, 0)})


@pytest.mark.parametrize("n, max_show, figsize, shown, size", [
    (12, 10, None, list(range(2, 12)), (8, 6.5)),     # the 10 largest effects, largest last
    (4, 10, None, [0, 1, 2, 3], (8, 3.5)),            # fewer features than max_show: all of them
    (4, 10, (5, 5), [0, 1, 2, 3], (5, 5)),
    (4, 0, None, [], (8, 1.5)),                       # nothing asked for: nothing drawn, not everything
])
def test_plot_lime_hands_the_largest_effects(monkeypatch, n, max_show, figsize, shown, size):
    Stems.calls = []
    monkeypatch.setattr(lime_module, "PlotHBar", Stems)
    result = result_of(n)
    assert LIME.plot_lime(result, max_show=max_show, figsize=figsize) == "figure"
    (call,) = Stems.calls
    value = result.value
    assert call == {"X": ["f%d" % i for i in shown], "height": [value["effect"][i] for i in shown],
                    "value": [value["value"][i] for i in shown],
                    "stem_value0": [value["weight_0"][i] for i in shown],
                    "stem_value1": [value["weight_1"][i] for i in shown],
                    "figsize": size, "mid_center": True, "title": "Local Weights and Effects",
                    "pos_color": "#ff7f0e", "neg_color": "#1f77b4"}


def test_plot_lime_draws_the_chart(linear):
    model, X, y = linear
    explainer, result = explained(model, X, y, X[1])
    fig = explainer.plot_lime(result, max_show=3)
    ax = fig.axes[0]
    assert ax.get_title() == "Local Weights and Effects"
    assert tuple(fig.get_size_inches()) == (8, 3.0)
    assert [t.get_text().split(" ")[0] for t in ax.get_yticklabels()] == list(result.value["feature_names"][-3:])


def test_namespace_reaches_the_class():
    import quib.explainer as explainer

    assert explainer.LIME is lime_module.LIME and "LIME" in dir(explainer)
    assert LIME.__doc__.startswith("Local Interpretable Model-agnostic Explanations.")
