"""Hyper-parameter search: scoring names, the stored split, ranked results and the score plot."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import GridSearchCV, KFold, RandomizedSearchCV
from sklearn.tree import DecisionTreeRegressor

from quib.config.other_configs import METRICS
from quib.exceptions import QuibError
from quib.models.hpo import QbGridSearchCV, QbRandomizedSearchCV
from quib.models.wrapper.general import ClassifierWrapper

SEARCHES = [
    (QbGridSearchCV, GridSearchCV, {"alpha": [0.01, 1.0, 100.0]}),
    (QbRandomizedSearchCV, RandomizedSearchCV, {"alpha": [0.01, 1.0, 100.0]}),
]


@pytest.fixture(scope="module")
def reg_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.5, size=100)
    return X, y


@pytest.fixture(scope="module")
def cls_data():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120, 2))
    y = (X[:, 0] + rng.normal(scale=0.8, size=120) > 0).astype(int)
    return X, y


@pytest.mark.parametrize("search, base, grid", SEARCHES)
def test_derives_from_scikit_learn_and_clones(search, base, grid):
    s = search(Ridge(), grid, scoring=["MSE", "R2"], test_ratio=0.3)
    assert isinstance(s, base)
    assert s.refit is False and s.test_ratio == 0.3 and np.isnan(s.error_score)
    twin = clone(s)
    assert twin.get_params(deep=False).keys() == s.get_params(deep=False).keys()
    assert list(twin.scoring) == ["MSE", "R2"]


def test_defaults_and_positional_order():
    g = QbGridSearchCV(Ridge(), {"alpha": [1.0]}, "R2", 2, True, 3, 0.1, 1, "n_jobs", 0.0, True, 7)
    assert (g.n_jobs, g.refit, g.cv, g.test_ratio, g.verbose, g.pre_dispatch, g.error_score, g.return_train_score,
            g.random_state) == (2, True, 3, 0.1, 1, "n_jobs", 0.0, True, 7)
    r = QbRandomizedSearchCV(Ridge(), {"alpha": [1.0]}, 5, "R2", 2, True, 3, 0.1, 1, "n_jobs", 11, 0.0, True)
    assert (r.n_iter, r.random_state, r.error_score, r.return_train_score) == (5, 11, 0.0, True)
    assert QbGridSearchCV(Ridge(), {}).random_state == 0 and QbRandomizedSearchCV(Ridge(), {}).random_state is None


@pytest.mark.parametrize("estimator, scoring, keys", [
    (Ridge(), None, ["R2"]),
    (LogisticRegression(), None, ["AUC"]),
    (Ridge(), "R2", ["R2"]),
    (Ridge(), ["MAE", "R2", "MAE"], ["MAE", "R2"]),
])
def test_scoring_names(estimator, scoring, keys):
    s = QbGridSearchCV(estimator, {}, scoring=scoring)
    assert list(s.scoring) == keys
    if scoring is not None:
        assert all(s.scoring[k] is METRICS[k] for k in keys)


@pytest.mark.parametrize("scoring", ["nope", ["R2", "nope"], ["nope", "R2"]])
def test_unknown_metric_is_refused(scoring):
    with pytest.raises(QuibError, match="^Not supported metric$"):
        QbGridSearchCV(Ridge(), {}, scoring=scoring)


@pytest.mark.parametrize("scoring", [("R2", "MSE"), {"r": METRICS["R2"]}, len])
def test_other_scoring_reaches_the_base_unchanged(scoring):
    assert QbRandomizedSearchCV(Ridge(), {}, scoring=scoring).scoring is scoring


def test_default_auc_scores_probabilities(cls_data):
    # A model whose labels are all one class but whose probabilities rank perfectly: AUC on
    # labels would be 0.5, AUC as its name says is 1.
    X, y = cls_data
    clf = ClassifierWrapper(predict_func=lambda X: np.zeros(len(X), dtype=int),
                            predict_proba_func=lambda X: np.c_[1 - X[:, 2], X[:, 2]],
                            fit_func=lambda X, y, w: None)
    Xy = np.c_[X, y * 0.4 + 0.3]
    s = QbGridSearchCV(clf, {"fit_func": [lambda X, y, w: None]}).fit(Xy, y)
    assert s.data["AUC"].iloc[0] == pytest.approx(1.0)


def test_single_split_is_made_once_and_reused(reg_data):
    X, y = reg_data
    a = QbGridSearchCV(Ridge(), {"alpha": [1.0]}).fit(X, y)
    b = QbGridSearchCV(Ridge(), {"alpha": [1.0]}).fit(X, y)
    (train, test), = a.cv
    assert len(train) == 80 and len(test) == 20
    assert sorted(np.r_[train, test]) == list(range(100))
    np.testing.assert_array_equal(a.cv[0][1], b.cv[0][1])
    first = a.cv
    assert a.fit(X[::-1], y[::-1]).cv is first


def test_split_is_remade_for_data_of_another_length(reg_data):
    # A split kept from other data would score on positions that leave rows out or do not exist.
    X, y = reg_data
    s = QbRandomizedSearchCV(Ridge(), {"alpha": [1.0]}, n_iter=1).fit(X, y)
    s.fit(X[:50], y[:50])
    (train, test), = s.cv
    assert sorted(np.r_[train, test]) == list(range(50)) and len(test) == 10
    assert s.data.shape[0] == 1


def test_callers_cv_is_kept(reg_data):
    X, y = reg_data
    folds = KFold(3)
    s = QbGridSearchCV(Ridge(), {"alpha": [1.0]}, cv=folds).fit(X, y)
    assert s.cv is folds


class WeightSpy(Ridge):
    seen = []

    def fit(self, X, y, sample_weight=None):
        WeightSpy.seen.append(sample_weight)
        return super().fit(X, y, sample_weight=sample_weight)


def test_fit_hands_sample_weight_and_returns_the_search(reg_data):
    X, y = reg_data
    WeightSpy.seen.clear()
    s = QbGridSearchCV(WeightSpy(), {"alpha": [1.0]})
    assert s.fit(X, y.reshape(-1, 1)) is s
    assert WeightSpy.seen == [None]


@pytest.fixture(scope="module")
def two_metric_search(reg_data):
    X, y = reg_data
    return QbGridSearchCV(Ridge(), {"alpha": [0.01, 10.0, 1000.0]}, scoring=["MSE", "R2"]).fit(X, y)


def test_result_table(two_metric_search):
    s = two_metric_search
    table = s.get_result()
    assert list(table.columns) == ["Rank(by MSE)", "MSE", "R2", "time"]
    assert table.index.name == "params" and len(table) == 3
    assert list(table["Rank(by MSE)"]) == [1, 2, 3]
    assert (table["MSE"] > 0).all()  # errors read with their own sign
    np.testing.assert_allclose(sorted(table["MSE"]), sorted(-s.cv_results_["mean_test_MSE"]))
    assert table.index[0] == {"alpha": 0.01}
    assert s.data.equals(table) and s.data is not s.data


def test_default_regression_result_columns(reg_data):
    X, y = reg_data
    table = QbRandomizedSearchCV(DecisionTreeRegressor(random_state=0), {"max_depth": [1, 2, 3]}, n_iter=3,
                                 random_state=0).fit(X, y).data
    assert list(table.columns) == ["Rank(by R2)", "R2", "time"]
    assert table["R2"].is_monotonic_decreasing


def test_params_by_rank(two_metric_search):
    s = two_metric_search
    assert s.get_params_ranks(1) == {"alpha": 0.01} == s.get_params_ranks(1.0)
    for rank in (0, 4, "1", True, [1, 2, 3], []):
        with pytest.raises(QuibError, match="^Rank is out of range$"):
            s.get_params_ranks(rank)


def test_tied_ranks(reg_data):
    X, y = reg_data
    s = QbGridSearchCV(Ridge(), {"alpha": [1.0, 1.0, 1e6]}).fit(X, y)
    assert list(s.data.iloc[:, 0]) == [1, 1, 3]
    assert s.get_params_ranks(1) is s.data.index[0]
    with pytest.raises(QuibError, match="^Rank is out of range$"):
        s.get_params_ranks(2)


def test_plot_two_metrics(two_metric_search):
    fig = two_metric_search.plot("alpha")
    left, right = fig.axes
    assert left.get_ylabel() == "MSE" and right.get_ylabel() == "R2"
    assert left.lines[0].get_color() == "g" and right.lines[0].get_color() == "b"
    assert [t.get_text() for t in left.get_legend().get_texts()] == ["MSE", "R2"]
    assert right.get_title() == "HPO Result"
    # The plot shows the scores as recorded: MSE negated.
    assert (left.lines[0].get_ydata() < 0).all()
    assert fig.get_size_inches().tolist() == [8, 6]


@pytest.mark.parametrize("metrics", [["R2"], ["R2", "MSE", "MSE"]])
def test_plot_one_or_more_than_two_metrics_draws_the_first(two_metric_search, metrics):
    fig = two_metric_search.plot("alpha", metrics=metrics, figsize=(4, 3))
    assert len(fig.axes) == 1 and fig.axes[0].get_legend() is None
    assert fig.axes[0].get_ylabel() == "R2" and fig.axes[0].get_title() == "HPO Result"


def test_results_need_a_fit():
    s = QbGridSearchCV(Ridge(), {"alpha": [1.0]})
    with pytest.raises(AttributeError):
        s.get_result()
    plt.close("all")
