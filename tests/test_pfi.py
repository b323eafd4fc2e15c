"""Permutation feature importance: scorer choice, default names, ordering, and the bar chart."""
import numpy as np
import pytest
from sklearn.datasets import make_classification, make_friedman1
from sklearn.inspection import permutation_importance
from sklearn.linear_model import LinearRegression, LogisticRegression

import quib.explainer.pfi as pfi_module
from quib.explainer import PFI
from quib.utils import TestDataResult


@pytest.fixture(scope="module")
def regression():
    X, y = make_friedman1(n_samples=200, n_features=5, random_state=0)
    return LinearRegression().fit(X, y), X, y


@pytest.fixture(scope="module")
def classification():
    X, y = make_classification(n_samples=200, n_features=3, n_informative=2, n_redundant=0, random_state=0)
    return LogisticRegression().fit(X, y), X, y


class Recorder:
    """Stands in for the bar chart and keeps the keywords of its one call."""

    calls = []

    def plot(self, **kwargs):
        Recorder.calls.append(kwargs)
        return "figure"


@pytest.fixture
def bars(monkeypatch):
    Recorder.calls = []
    monkeypatch.setattr(pfi_module, "PlotHBar", Recorder)
    return Recorder.calls


@pytest.mark.parametrize("data, scoring", [("regression", "neg_mean_squared_error"), ("classification", "roc_auc")])
def test_scorer_follows_task_and_importances_equal_scikit_learns(request, data, scoring):
    model, X, y = request.getfixturevalue(data)
    explainer = PFI(model)
    assert explainer.scoring == scoring and explainer.x is None and explainer.y is None
    assert explainer.fit(X, y.reshape(-1, 1)) is None
    result = explainer.pfi()
    direct = permutation_importance(model, X, y, n_repeats=1, scoring=scoring, random_state=0).importances_mean
    order = np.argsort(direct)
    assert result.key == "pfi"
    assert list(result.value) == ["feature_names", "importance"]
    assert result.value["feature_names"] == ["X%d" % i for i in order]
    assert result.value["importance"] == list(direct[order])
    assert result.value == explainer.pfi().value  # the seed is fixed


@pytest.mark.parametrize("seed", [7, "generator"])
def test_shuffles_of_a_seed_or_of_the_callers_generator_equal_scikit_learns(classification, seed, monkeypatch):
    """A seed's shuffles are the same each time, so they are stacked; a generator of the caller's
    is drawn from once, as scikit-learn draws from it. The bar counts the run's scorings, once
    each: the unshuffled rows', then one per feature and repeat (a rehearsal of stacked calls
    counts none)."""
    import quib.utils

    bars = []

    class Bar:
        def __init__(self, total, desc):
            self.total, self.steps = total, 0
            bars.append(self)

        def update(self, n=1):
            self.steps += n

        def close(self):
            pass

    monkeypatch.setattr(quib.utils, "progress", Bar)
    model, X, y = classification
    state = (lambda: np.random.RandomState(5)) if seed == "generator" else (lambda: seed)
    explainer = PFI(model, n_repeats=3, random_state=state())
    explainer.fit(X, y)
    direct = permutation_importance(model, X, y, n_repeats=3, scoring="roc_auc", random_state=state())
    assert sorted(explainer.pfi().value["importance"]) == sorted(direct.importances_mean)
    assert [(bar.total, bar.steps) for bar in bars] == [(1 + 3 * 3, 1 + 3 * 3)]


class Float32Regressor(LinearRegression):
    def predict(self, X):
        return super().predict(X).astype(np.float32)


class ListRegressor(LinearRegression):
    """Answers a Python list, of single-precision numbers (``single``) or of floats."""

    single = False

    def predict(self, X):
        predictions = super().predict(X)
        return list(predictions.astype(np.float32)) if self.single else predictions.tolist()


class SingleListRegressor(ListRegressor):
    single = True


@pytest.mark.parametrize("kind", [Float32Regressor, ListRegressor, SingleListRegressor])
@pytest.mark.parametrize("target", ["floats", "whole-numbers"])
def test_importances_of_models_answering_lists_or_single_precision_equal_scikit_learns(regression, kind, target):
    """scikit-learn scores a whole-number target against a list of single-precision numbers in
    double precision, and against such an array in single: the shuffles' stacked answers are
    handed on in the model's own form, and every importance is the same to the last bit."""
    _, X, y = regression
    y = np.round(y * 3).astype(int) if target == "whole-numbers" else y
    model = kind().fit(X, y)
    explainer = PFI(model, n_repeats=2)
    explainer.fit(X, y)
    direct = permutation_importance(model, X, y, n_repeats=2, scoring="neg_mean_squared_error",
                                    random_state=0).importances_mean
    value = explainer.pfi().value
    assert value["importance"] == list(direct[np.argsort(direct)])


def test_default_names_and_names_given(regression):
    model, X, y = regression
    explainer = PFI(model)
    explainer.fit(X[:, :3], y)
    assert list(explainer.feature_names) == ["X0", "X1", "X2"]
    named = PFI(model, ["a", "b", "c", "d", "e", "f", "g"], 2, 3)
    assert (named.n_repeats, named.random_state) == (2, 3)
    named.fit(X, y)
    assert named.feature_names == ["a", "b", "c", "d", "e", "f", "g"]
    assert sorted(named.pfi().value["feature_names"]) == ["a", "b", "c", "d", "e"]


def test_pfi_before_fit_fails(regression):
    with pytest.raises(AttributeError):
        PFI(regression[0]).pfi()


def result_of(importance):
    names = ["f%d" % i for i in range(len(importance))]
    return TestDataResult(key="pfi", value={"feature_names": names, "importance": list(importance)})


@pytest.mark.parametrize("importance, max_show, shown", [
    (np.arange(1.0, 26.0), 10, list(range(15, 25))),          # the 10 largest, ascending
    ([-1.0, 0.0, 0.5, 0.7, 2.0], 10, [2, 3, 4]),               # zero and negative never appear
    ([-0.2, 0.0, -1e-9], 10, []),                              # nothing positive: empty lists
    ([0.5, 0.7, 2.0], 0, []),                                   # no bar asked for
])
def test_plot_fi_hands_the_largest_positive_importances(bars, importance, max_show, shown):
    assert PFI.plot_fi(result_of(importance), max_show, figsize=(5, 4)) == "figure"
    (call,) = bars
    assert call == {"X": ["f%d" % i for i in shown], "height": [float(importance[i]) for i in shown],
                    "title": "Permutation Feature Importance", "figsize": (5, 4)}


def test_plot_fi_draws_a_bar_chart(regression):
    model, X, y = regression
    explainer = PFI(model)
    explainer.fit(X, y)
    fig = explainer.plot_fi(explainer.pfi())
    ax = fig.axes[0]
    assert ax.get_title() == "Permutation Feature Importance"
    assert [t.get_text() for t in ax.get_yticklabels()][-1] == explainer.pfi().value["feature_names"][-1]


def test_explainer_namespace_reaches_the_explainers():
    import quib.explainer as explainer
    import quib.explainer.pdp as pdp_module

    assert explainer.PFI is pfi_module.PFI and explainer.PDP is pdp_module.PDP
    assert {"PDP", "PFI"} <= set(dir(explainer))
    assert (PFI.__module__, PFI.__qualname__) == ("quib.explainer.pfi", "PFI")
    with pytest.raises(AttributeError):
        explainer.NoSuchExplainer


@pytest.mark.parametrize("n_repeats", [0, 10**12, 2.5])
def test_repeat_counts_beyond_use_are_refused(regression, n_repeats):
    from quib import checks
    from quib.exceptions import QuibError
    model, X, y = regression
    explainer = PFI(model, n_repeats=n_repeats)
    explainer.fit(X, y)
    with pytest.raises(QuibError) as err:
        explainer.pfi()
    assert str(err.value) == checks.refusal("int_between", n_repeats, "n_repeats", least=1, most=1000)
