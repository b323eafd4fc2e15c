"""The resilience diagnoser, its worst-row kernels and the resilience comparison."""
import contextlib
import functools
import io

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error
from sklearn.preprocessing import StandardScaler
from threadpoolctl import threadpool_limits
from xgboost import XGBClassifier, XGBRegressor

import quib.diagnoser.resilience as resilience_module
from quib import _native
from quib.diagnoser import Resilience, ResilienceComp
from quib.exceptions import QuibError
from tests.reference.resilience import (hard_sample_reference, strata_reference, worst_cluster_reference,
                                       worst_reference)


# XGBoost and k-means on one thread: the same models, but a busy machine makes their thread
# pools crawl.
XGBRegressor = functools.partial(XGBRegressor, n_jobs=1)


@pytest.fixture(autouse=True)
def _single_thread(monkeypatch):
    monkeypatch.setattr(resilience_module, "XGBRegressor", XGBRegressor)
    monkeypatch.setattr(resilience_module, "XGBClassifier", functools.partial(XGBClassifier, n_jobs=1))
    with threadpool_limits(limits=1, user_api="openmp"):
        yield


# ---------------------------------------------------------------- kernels against NumPy

_rng = np.random.default_rng(7)
WORSTNESS = {
    "random": _rng.normal(size=500),
    "ties": _rng.integers(0, 4, size=300).astype(float),
    "nan": np.where(_rng.uniform(size=200) < 0.2, np.nan, _rng.integers(0, 3, size=200).astype(float)),
    "inf and signed zero": np.array([0.0, -0.0, np.inf, -np.inf, 1.0, np.nan, 0.0, np.inf]),
    "empty": np.array([]),
    "one row": np.array([3.5]),
    "large integers": np.array([2**60 + 1, 2**60, 2**60 + 1, -(2**62), 2**60], dtype=np.int64),
    "float32": _rng.integers(0, 5, size=50).astype(np.float32),
    # ranked among their distinct values: NaN ties with NaN, after every number
    "long double with NaN": np.array([1.5, np.nan, -2.0, 1.5, np.nan, 3.0], dtype=np.longdouble),
    "python integers": np.array([3, 10**30, -1, 3, 10**30], dtype=object),
    "long, with ties, NaN and inf": np.where(_rng.uniform(size=5000) < 0.05, np.nan,
                                             _rng.choice([-np.inf, -1.5, 0.0, 2.0, 7.25, np.inf], size=5000)),
    "long, random": _rng.normal(size=20000),
}


@pytest.mark.parametrize("case", list(WORSTNESS))
@pytest.mark.parametrize("ratio", [0.07, 0.1, 0.3, 0.7, 1.0, 1.5])
def test_worst_rows_match_the_stable_numpy_order(case, ratio):
    w = WORSTNESS[case]
    got = _native.worst_rows(w, ratio)
    assert got.dtype == np.int64
    np.testing.assert_array_equal(got, worst_reference(w, ratio))


def test_without_ties_the_order_is_numpys_default_one():
    w = np.random.default_rng(3).permutation(1000).astype(float)
    np.testing.assert_array_equal(_native.worst_rows(w, 1.0), np.argsort(w)[::-1])


KEYS = {
    "random, sliced": (_rng.normal(size=400), 10),
    "long, tied values, sliced": (_rng.integers(0, 300, size=12000).astype(float), 10),
    "long, few values": (_rng.integers(0, 4, size=6000).astype(float), 10),
    "tied values, sliced": (_rng.integers(0, 40, size=400).astype(float), 10),
    "few values, one stratum each": (_rng.integers(0, 5, size=300).astype(float), 10),
    "nan values": (np.where(_rng.uniform(size=300) < 0.1, np.nan, _rng.integers(0, 5, size=300)), 10),
    "nan values, sliced": (np.where(_rng.uniform(size=300) < 0.1, np.nan, _rng.normal(size=300)), 10),
    "text values": (_rng.choice(np.array(["b", "a", "c"]), size=120), 10),
    "7 rows in 3 slices": (np.arange(7.0)[::-1], 3),
    "exactly bins values": (np.repeat(np.arange(10.0), 5), 10),
    "bins - 1 values": (np.repeat(np.arange(9.0), 5), 10),
    "empty": (np.array([]), 10),
    "one row": (np.array([2.0]), 10),
}


@pytest.mark.parametrize("case", list(KEYS))
@pytest.mark.parametrize("ratio", [0.1, 0.2, 0.55, 1.0])
def test_worst_rows_in_strata_match_numpy(case, ratio):
    key, bins = KEYS[case]
    w = np.random.default_rng(len(key)).integers(0, 6, size=len(key)).astype(float)
    w[::17] = np.nan
    got = _native.worst_rows_in_strata(key, w, ratio, bins)
    assert isinstance(got, list) and all(type(i) is int for i in got)
    assert got == strata_reference(key, w, ratio, bins)


def test_stratum_edge_cases_by_hand():
    # 7 rows in 3 slices: sorted positions 0-1, 2-3, 4-5; the row of largest value is in none.
    key = np.array([30.0, 70.0, 10.0, 50.0, 20.0, 60.0, 40.0])
    assert sorted(_native.worst_rows_in_strata(key, np.zeros(7), 1.0, 3)) == [0, 2, 3, 4, 5, 6]
    # per value: 4 rows at 0.2 give none, 10 rows give their 2 worst
    key = np.array([0.0] * 4 + [1.0] * 10)
    w = np.arange(14.0)
    assert _native.worst_rows_in_strata(key, w, 0.2, 10) == [13, 12]
    # a NaN value equals no value and is never chosen
    assert _native.worst_rows_in_strata(np.array([np.nan, 1.0, 1.0]), np.array([9.0, 1.0, 2.0]), 1.0, 10) == [2, 1]


@pytest.mark.parametrize("y, pred", [
    (np.array([1.0, 2.0, 3.0]), np.array([1.5, 2.0, 1.0])),
    (np.array([[1.0], [np.nan], [-2.0]]), np.array([0.5, 1.0, np.inf])),
    (np.array([], dtype=float), np.array([], dtype=float)),
    (np.array([3, 1, 2]), np.array([1, 5, 2])),  # integers keep NumPy's integer arithmetic
])
def test_abs_residual_matches_numpy(y, pred):
    got = _native.abs_residual(y, pred)
    expected = np.abs(np.ravel(y) - np.ravel(pred))
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_kernel_boundary_refuses_bad_input():
    with pytest.raises(ValueError, match="differ in length: 3 and 2"):
        _native.abs_residual(np.zeros(3), np.zeros(2))
    with pytest.raises(ValueError, match="one-dimensional"):
        _native.worst_rows(np.zeros((3, 2)), 0.5)
    with pytest.raises(ValueError, match="has 4 rows and the worstness 3"):
        _native.worst_rows_in_strata(np.zeros(4), np.zeros(3), 0.5, 10)
    for ratio in (-0.1, np.nan, np.inf, "0.5"):
        with pytest.raises(ValueError, match="finite number of at least 0"):
            _native.worst_rows(np.zeros(3), ratio)


@pytest.mark.parametrize("ratio", [-0.1, np.nan, np.inf, "0.5", None])
def test_both_worst_sample_diagnosers_refuse_a_bad_ratio_alike(reg_data, ratio):
    from quib.diagnoser import Robustness

    model, data = reg_data
    for name, diag in (("alpha_list", Resilience(model, alpha_list=(0.2, ratio))),
                       ("resilience_alpha_list", Robustness(model, resilience_alpha_list=(0.2, ratio)))):
        with pytest.raises(QuibError) as error:
            diag.fit(**data)
        assert str(error.value) == ("Each item of %s is required." % name if ratio is None else
                                    "Each item of %s must be a finite number of at least 0, not %r." % (name, ratio))


# ---------------------------------------------------------------- set-up

def test_defaults_and_method_table():
    diag = Resilience(None)
    assert (diag.method, diag.bins, diag.feature_name, diag.metric) == ("worst-sample", 10, None, None)
    assert diag.alpha_list == (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9)
    assert diag.score_name == "MSE" and diag.needs_proba is False
    for field in ("worst_sample_ind_list", "worst_sample_score_list", "remaining_sample_score_list",
                  "full_sample_score", "param_list"):
        assert getattr(diag, field) is None
    assert diag.get_worst_samples_func is Resilience.get_worstness_worst_samples
    assert Resilience(None, method="hard-sample").get_worst_samples_func is Resilience.get_worstness_hard_samples
    assert not hasattr(Resilience(None, method="worst-cluster"), "get_worst_samples_func")
    np.testing.assert_array_equal(
        Resilience.get_worstness_worst_samples(None, None, None, [1, 2, 3], [1.5, 2, 1]), [0.5, 0, 2])


@pytest.mark.parametrize("method", ["Worst-Sample", "worst_sample", "cluster", None])
def test_unknown_method_is_refused(method):
    with pytest.raises(QuibError, match="^Not Supported method$"):
        Resilience(None, method=method)


# ---------------------------------------------------------------- fitting by hand

# Ten test rows (positions 10..19) whose absolute residuals are these, targets zero.
RESIDUALS = np.array([0.5, 3.0, 1.0, 3.0, 0.0, 2.0, 7.0, 0.1, 4.0, 2.0])


def hand_fit(alpha_list=(0.1, 0.2, 0.3, 0.4), **kwargs):
    x = np.column_stack([np.arange(20.0), np.repeat([0.0, 1.0], 10)])
    pred = np.concatenate([np.zeros(10), RESIDUALS])
    diag = Resilience(None, alpha_list=alpha_list, **kwargs)
    diag.fit(x, np.zeros(20), prediction=pred, train_idx=np.arange(10), test_idx=np.arange(10, 20),
             feature_names=["a", "g"])
    return diag


def test_worst_sample_selects_and_scores_the_largest_residuals():
    diag = hand_fit()
    assert diag.param_list == [0.1, 0.2, 0.3, 0.4, 1.0]
    selected = [list(ind) for ind in diag.worst_sample_ind_list]
    # equal residuals (positions 1 and 3) come later position first
    assert selected[:4] == [[6], [6, 8], [6, 8, 3], [6, 8, 3, 1]]
    assert sorted(selected[4]) == list(range(10))
    assert diag.worst_sample_score_list[1] == pytest.approx((49 + 16) / 2)
    assert diag.remaining_sample_score_list[1] == pytest.approx(27.26 / 8)
    assert diag.full_sample_score == pytest.approx(92.26 / 10)
    assert np.isnan(diag.remaining_sample_score_list[-1])


@pytest.mark.parametrize("alpha_list, params", [
    ((0.5, 0.1, 0.5, 1.0), [0.1, 0.5, 1.0]),
    ((0.5, 1, 0.2), [0.2, 0.5, 1]),
])
def test_ratio_list_is_sorted_without_repeats(alpha_list, params):
    diag = hand_fit(alpha_list)
    assert diag.param_list == params
    assert type(diag.param_list[-1]) is type(params[-1])
    assert len(diag.worst_sample_score_list) == len(diag.remaining_sample_score_list) == len(params)
    assert np.isnan(diag.remaining_sample_score_list[-1])


def test_immutable_feature_keeps_its_distribution():
    # test rows: feature "b" is 0 on 4 rows and 1 on 10 rows; at 0.2 only the second value gives rows
    x = np.column_stack([np.arange(24.0), np.r_[np.zeros(10), np.zeros(4), np.ones(10)]])
    residual = np.r_[np.zeros(10), [9.0, 8.0, 7.0, 6.0], np.arange(10.0)]
    diag = Resilience(None, immu_feature="b", alpha_list=(0.2,))
    diag.fit(x, np.zeros(24), prediction=residual, train_idx=np.arange(10), test_idx=np.arange(10, 24),
             feature_names=["a", "b"])
    assert diag.worst_sample_ind_list[0] == [13, 12]
    assert diag.get_perf().value["title"] == 'Resilience Test s.t. Immutable "b"'


def test_a_second_fit_replaces_every_result():
    diag = hand_fit()
    first = diag.worst_sample_ind_list
    diag.fit(np.arange(40.0).reshape(-1, 1), np.zeros(40), prediction=np.arange(40.0),
             train_idx=np.arange(20), test_idx=np.arange(20, 40))
    assert diag.worst_sample_ind_list is not first and len(diag.worst_sample_ind_list) == 5
    assert list(diag.worst_sample_ind_list[0]) == [19, 18]


def test_no_test_rows_are_refused():
    x = np.arange(20.0).reshape(-1, 1)
    with pytest.raises(QuibError, match="^There are no test rows to diagnose.$"):
        Resilience(None).fit(x, np.zeros(20), prediction=x[:, 0], train_idx=np.arange(20), test_idx=np.arange(20, 20),
                             feature_names=["a"])


@pytest.fixture(scope="module")
def diabetes_bmi():
    """The diabetes table with bmi immutable: nearly every bmi value is its own, so each of the
    ten strata of its 89 test rows holds 8 or 9 rows, too few for the ratio 0.1."""
    from sklearn.datasets import load_diabetes
    frame = load_diabetes(as_frame=True).frame
    x, y = frame.drop(columns="target").to_numpy(), frame["target"].to_numpy()
    rng = np.random.default_rng(1)
    order = rng.permutation(len(x))
    train, test = order[:353], order[353:]
    pred = LinearRegression().fit(x[train], y[train]).predict(x)
    return x, y, pred, train, test, list(frame.columns[:-1])


@pytest.mark.parametrize("kwargs, message", [
    ({"immu_feature": "bmi"}, 'The ratio 0.1 selects no test row: every stratum of the immutable feature "bmi" is too '
                              'small for it.'),
    ({"alpha_list": (0.005, 0.1)}, "The ratio 0.005 selects no test row: 89 test rows are too few for it."),
])
def test_a_ratio_selecting_nothing_is_named_while_the_others_are_measured(diabetes_bmi, kwargs, message):
    x, y, pred, train, test, names = diabetes_bmi
    diag = Resilience(None, **kwargs)
    diag.fit(x, y, prediction=pred, train_idx=train, test_idx=test, feature_names=names)
    empty = diag.param_list[0]
    assert diag.worst_sample_ind_list[0] == [] and np.isnan(diag.worst_sample_score_list[0])
    assert np.isnan(diag.remaining_sample_score_list[0])
    for view in (lambda a: diag.get_distance(alpha=a), lambda a: diag.get_shift(alpha=a, show_feature="age")):
        with pytest.raises(QuibError) as error:
            view(empty)
        assert str(error.value) == message
        assert view(diag.param_list[1]).value["title"].startswith("Distribution Shift")
    # the measured ratios score their own worst rows, checked against numpy
    residual = np.abs(y[test] - pred[test])
    for ratio, rows, score in zip(diag.param_list[1:], diag.worst_sample_ind_list[1:], diag.worst_sample_score_list[1:]):
        assert len(rows) > 0
        assert score == pytest.approx(mean_squared_error(y[test][rows], pred[test][rows]))
    if "immu_feature" not in kwargs:
        k = int(len(test) * 0.1)
        assert sorted(diag.worst_sample_ind_list[1]) == sorted(np.argsort(-residual, kind="stable")[:k])
    perf = diag.get_perf().value
    assert perf["param"] == diag.param_list and np.isnan(perf["performance"][0])


def test_classification_scores_labels_but_ranks_by_probability():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 3))
    y = (x[:, 0] + rng.normal(size=300) > 0).astype(int)
    model = LogisticRegression().fit(x[:200], y[:200])
    diag = Resilience(model, metric="ACC")
    diag.fit(x, y, train_idx=np.arange(200), test_idx=np.arange(200, 300))
    proba = model.predict_proba(x[200:])[:, 1]
    np.testing.assert_array_equal(diag.worst_sample_ind_list[2], worst_reference(np.abs(y[200:] - proba), 0.3))
    rows = diag.worst_sample_ind_list[2]
    assert diag.worst_sample_score_list[2] == pytest.approx(np.mean(model.predict(x[200:])[rows] == y[200:][rows]))
    # the same predictions handed in without a model give the same results
    stored = Resilience(None, metric="ACC", task_type="classification")
    stored.fit(x, y, prediction=model.predict(x), prediction_proba=model.predict_proba(x),
               train_idx=np.arange(200), test_idx=np.arange(200, 300))
    assert stored.worst_sample_score_list == diag.worst_sample_score_list


# ---------------------------------------------------------------- the four methods on data

@pytest.fixture(scope="module")
def reg_data():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 4))
    y = x @ np.array([1.0, 2.0, 0.0, -1.0]) + 0.5 * x[:, 0] ** 2 + rng.normal(size=300)
    model = LinearRegression().fit(x[:200], y[:200])
    data = dict(x=x, y=y, train_idx=np.arange(200), test_idx=np.arange(200, 300),
                feature_names=["X0", "X1", "X2", "X3"], feature_types=["numerical"] * 4)
    return model, data


@pytest.mark.parametrize("method", ["worst-sample", "outer-sample", "hard-sample"])
def test_ratio_methods_select_the_top_of_their_worstness(reg_data, method):
    model, data = reg_data
    diag = Resilience(model, method=method)
    diag.fit(**data)
    assert [len(ind) for ind in diag.worst_sample_ind_list] == [10, 20, 30, 40, 50, 60, 70, 80, 90, 100]
    x, y = data["x"], data["y"]
    worstness = diag.get_worst_samples_func(x[:200], y[:200], x[200:], y[200:], model.predict(x[200:]))
    for ratio, ind in zip(diag.param_list, diag.worst_sample_ind_list):
        np.testing.assert_array_equal(ind, worst_reference(worstness, ratio))
    assert diag.full_sample_score == pytest.approx(mean_squared_error(y[200:], model.predict(x[200:])))


def outer_reference(train_x, test_x):
    scaler = StandardScaler().fit(train_x)
    pca = PCA(random_state=0).fit(scaler.transform(train_x))
    projected = pca.transform(scaler.transform(test_x))
    return np.sum(projected ** 2 / pca.explained_variance_, axis=1)


def test_outer_sample_is_the_mahalanobis_distance(reg_data):
    x = reg_data[1]["x"]
    got = Resilience.get_worstness_outer_samples(x[:200], None, x[200:], None, None)
    np.testing.assert_allclose(got, outer_reference(x[:200], x[200:]), rtol=1e-10)


def test_outer_sample_leaves_out_directions_without_variance(reg_data):
    # a constant column and a copy of another one: the plain formula gives NaN for every row
    x = reg_data[1]["x"]
    wide = np.column_stack([x, np.full(len(x), 4.0), 2 * x[:, 1] + 1])
    got = Resilience.get_worstness_outer_samples(wide[:200], None, wide[200:], None, None)
    assert np.isfinite(got).all()
    np.testing.assert_allclose(got, outer_reference(x[:200], x[200:]), rtol=1e-6)


class RecordingClassifier:
    """Stands in for the boosted classifier of the hard-sample method and keeps its labels."""

    seen = {}

    def __init__(self, **params):
        RecordingClassifier.seen["params"] = params

    def fit(self, x, y, sample_weight=None):
        RecordingClassifier.seen["labels"] = np.asarray(y)
        return self

    def predict_proba(self, x):
        p = 0.1 + 0.8 * RecordingClassifier.seen["labels"]
        return np.column_stack([1 - p, p])


def test_hard_sample_labels_the_hardest_thirty_percent(reg_data, monkeypatch):
    monkeypatch.setattr(resilience_module, "XGBClassifier", RecordingClassifier)
    x, y = reg_data[1]["x"], reg_data[1]["y"]
    train, test = slice(0, 200), slice(200, 220)
    got = Resilience.get_worstness_hard_samples(x[train], y[train], x[test], y[test], None)
    regressor = XGBRegressor(n_estimators=100, max_depth=8, random_state=0).fit(x[train], y[train])
    hardest = worst_reference(np.abs(y[test] - regressor.predict(x[test])), 0.3)
    labels = RecordingClassifier.seen["labels"]
    assert labels.sum() == 6 and set(np.flatnonzero(labels)) == set(hardest)
    assert RecordingClassifier.seen["params"] == {"n_estimators": 100, "max_depth": 8, "random_state": 0}
    np.testing.assert_allclose(got, 0.1 + 0.8 * labels)


def test_hard_sample_is_the_classifiers_probability_of_the_hardest_rows(reg_data):
    x, y = reg_data[1]["x"], reg_data[1]["y"]
    got = Resilience.get_worstness_hard_samples(x[:200], y[:200], x[200:], y[200:], None)
    np.testing.assert_array_equal(got, hard_sample_reference(x[:200], y[:200], x[200:], y[200:], n_jobs=1))


class Counting:
    """Records every prediction call with the number of rows it is given."""

    def fit(self, x, y):
        self.calls = []
        return super().fit(x, y)

    def predict(self, x):
        self.calls.append(("predict", len(x)))
        return super().predict(x)


class CountingModel(Counting, LinearRegression):
    pass


class CountingClassifier(Counting, LogisticRegression):
    def predict_proba(self, x):
        self.calls.append(("predict_proba", len(x)))
        return super().predict_proba(x)


@pytest.mark.parametrize("model_class, metric, test_calls", [
    (CountingModel, None, [("predict", 100)]),
    (CountingClassifier, "AUC", [("predict_proba", 100)]),
    (CountingClassifier, "ACC", [("predict_proba", 100), ("predict", 100)]),
])
def test_the_test_rows_are_predicted_once_per_kind(reg_data, model_class, metric, test_calls):
    _, data = reg_data
    y = data["y"] > 0 if model_class is CountingClassifier else data["y"]
    model = model_class().fit(data["x"][:200], y[:200])
    diag = Resilience(model, metric=metric)
    diag.fit(**{**data, "y": y})
    assert [call for call in model.calls if call[1] == 100] == test_calls
    if metric == "ACC":  # ranked by probability, scored by label
        proba = model.predict_proba(data["x"][200:])[:, 1]
        np.testing.assert_array_equal(diag.worst_sample_ind_list[0], worst_reference(np.abs(y[200:] - proba), 0.1))
        labels = model.predict(data["x"][200:])
        assert diag.full_sample_score == pytest.approx(np.mean(labels == y[200:]))


def test_hard_sample_reports_why_its_model_failed(reg_data, monkeypatch):
    class Failing(RecordingClassifier):
        def fit(self, x, y, sample_weight=None):
            raise ValueError("weights must be finite")

    monkeypatch.setattr(resilience_module, "XGBClassifier", Failing)
    model, data = reg_data
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), pytest.raises(QuibError) as error:
        Resilience(model, method="hard-sample").fit(**data)
    assert str(error.value) == "The hard-sample model could not be fitted: ValueError: weights must be finite"
    assert isinstance(error.value.__cause__, ValueError)
    assert printed.getvalue() == ""


# ---------------------------------------------------------------- worst-cluster

class FakeKMeans:
    """Assigns the test rows to the clusters listed per cluster count (all to 0 otherwise)."""

    labels = {}

    def __init__(self, n_clusters, n_init, random_state):
        self.n_clusters = n_clusters

    def fit(self, x, sample_weight=None):
        return self

    def predict(self, x):
        return np.asarray(FakeKMeans.labels.get(self.n_clusters, np.zeros(len(x), dtype=int)))


def test_worst_cluster_takes_the_cluster_of_largest_mean_residual(monkeypatch):
    monkeypatch.setattr(resilience_module, "KMeans", FakeKMeans)
    FakeKMeans.labels = {
        2: [0, 0, 1, 1, 0, 1],  # means 2.33 and 3.67
        3: [0, 0, 2, 2, 1, 1],  # clusters 1 and 2 tie: the smaller label wins
        4: [3, 3, 2, 2, 0, 0],  # cluster 1 holds no row; 0 and 2 tie
    }
    residual = np.array([1.0, 1.0, 5.0, 5.0, 5.0, 5.0])
    # a metric that fails on empty rows: the remaining rows of a cluster holding every row are not scored
    metric = {"name": "MSE", "func": lambda y, p, sample_weight=None: mean_squared_error(y, p)}
    diag = Resilience(None, method="worst-cluster", metric=metric)
    diag.fit(np.arange(16.0).reshape(-1, 1), np.zeros(16), prediction=np.r_[np.zeros(10), residual],
             train_idx=np.arange(10), test_idx=np.arange(10, 16))
    assert diag.param_list == list(range(1, 11))
    assert [list(ind) for ind in diag.worst_sample_ind_list[:4]] == [list(range(6)), [2, 3, 5], [4, 5], [4, 5]]
    assert diag.remaining_sample_score_list[1] == pytest.approx(np.mean([1, 1, 25]))
    assert np.isnan(diag.remaining_sample_score_list[0]) and np.isnan(diag.remaining_sample_score_list[9])
    assert diag.worst_sample_score_list[2] == 25.0


def test_worst_cluster_clusters_the_training_rows():
    # features of different ranges, rows shuffled between the sets, weighted training rows
    rng = np.random.default_rng(3)
    x = rng.normal(size=(400, 3)) * [1.0, 50.0, 0.01] + [0.0, 1000.0, -5.0]
    y = x[:, 0] + x[:, 1] / 50 + rng.normal(size=400)
    order = rng.permutation(400)
    train, test = order[:300], order[300:]
    weight = rng.uniform(0.5, 2.0, size=400)
    model = LinearRegression().fit(x[train], y[train])
    diag = Resilience(model, method="worst-cluster")
    diag.fit(x, y, train_idx=train, test_idx=test, sample_weight=weight)
    residual = np.abs(y[test] - model.predict(x[test]))
    expected = worst_cluster_reference(x[train], x[test], residual, weight[train])
    for got, want in zip(diag.worst_sample_ind_list, expected, strict=True):
        np.testing.assert_array_equal(got, want)
    assert len(diag.worst_sample_ind_list[0]) == 100


@pytest.mark.parametrize("train_idx, test_idx, rows", [(np.arange(9), np.arange(9, 20), 9), (None, None, 0)])
def test_worst_cluster_needs_ten_training_rows(train_idx, test_idx, rows):
    diag = Resilience(None, method="worst-cluster")
    with pytest.raises(QuibError) as error:
        diag.fit(np.arange(20.0).reshape(-1, 1), np.zeros(20), prediction=np.ones(20), train_idx=train_idx,
                 test_idx=test_idx)
    assert str(error.value) == ("The worst-cluster method fits up to 10 clusters on the training rows, "
                                "but there are %d training rows." % rows)


# ---------------------------------------------------------------- look-up and titles

def stored(method="worst-sample", **fields):
    diag = Resilience(None, method=method)
    values = dict(param_list=[0.07, 0.1, 0.55, 1.0], worst_sample_score_list=[0.5, 0.5, 0.5, 0.5],
                  remaining_sample_score_list=[0.123, 0.123, 0.123, np.nan], full_sample_score=0.25,
                  worst_sample_ind_list=[[1], [2], [3], [0, 1, 2, 3]])
    values.update(fields)
    for name, value in values.items():
        setattr(diag, name, value)
    return diag


@pytest.mark.parametrize("alpha, compare_to, title, r_title, ws_title", [
    (0.1, "remaining", "Distribution Shift: 10%-Worst vs Remaining", "90%-Remaining Sample: MSE=0.12",
     "10%-Worst Sample: MSE=0.500000"),
    (0.1, "full", "Distribution Shift: 10%-Worst vs Full", "100% Testing Data: MSE=0.250000",
     "10%-Worst Sample: MSE=0.500000"),
    (0.07, "remaining", "Distribution Shift: 7.000000000000001%-Worst vs Remaining",
     "93.0%-Remaining Sample: MSE=0.12", "7.000000000000001%-Worst Sample: MSE=0.500000"),
    (0.55, "remaining", "Distribution Shift: 55.00000000000001%-Worst vs Remaining",
     "44.99999999999999%-Remaining Sample: MSE=0.12", "55.00000000000001%-Worst Sample: MSE=0.500000"),
    (0.1 + 1e-9, "remaining", "Distribution Shift: 10.000000100000001%-Worst vs Remaining",
     "89.9999999%-Remaining Sample: MSE=0.12", "10.000000100000001%-Worst Sample: MSE=0.500000"),
    (1.0, "remaining", "Distribution Shift: 100%-Worst vs Remaining", "0%-Remaining Sample: MSE=nan",
     "100%-Worst Sample: MSE=0.500000"),
])
def test_ratio_titles(alpha, compare_to, title, r_title, ws_title):
    info = stored()._get_info(alpha, None, compare_to)
    assert info[:4] == (title, ws_title, r_title, "Worst Sample Ratio")


@pytest.mark.parametrize("n_clusters, compare_to, title, r_title, ws_title", [
    (3, "full", "Distribution Shift: 3-Cluster-Worst vs Full", "100% Full Sample: MSE=0.250000",
     "3-Cluster-Worst Sample: MSE=0.500000"),
    (3.0, "remaining", "Distribution Shift: 3.0-Cluster-Worst vs Remaining", "Remaining Sample: MSE=0.123000",
     "3.0-Cluster-Worst Sample: MSE=0.500000"),
])
def test_cluster_titles(n_clusters, compare_to, title, r_title, ws_title):
    diag = stored("worst-cluster", param_list=[1, 2, 3, 4])
    info = diag._get_info(0.5, n_clusters, compare_to)
    assert info[:4] == (title, ws_title, r_title, "# Clusters")
    np.testing.assert_array_equal(info[4], [3])


@pytest.mark.parametrize("alpha, compare_to, message", [
    (0.11, "remaining", "This value does not exist."),
    (0.11, "both", "This value does not exist."),
    (0.1, "both", "Unsupported value of compare_to."),
])
def test_lookup_errors(alpha, compare_to, message):
    with pytest.raises(QuibError, match="^%s$" % message):
        stored()._get_info(alpha, None, compare_to)


def test_lookup_finds_close_values_and_returns_the_stored_entry():
    diag = stored()
    assert diag.get_target_idx(0.1 + 1e-7) is diag.worst_sample_ind_list[1]
    empty = stored("worst-cluster", param_list=[1, 2], worst_sample_ind_list=[[1], []])
    assert empty._get_info(None, 2, "full")[4].dtype == np.float64  # an empty plain list
    diag.method = "other"
    with pytest.raises(QuibError, match="^Unsupported value of method.$"):
        diag._get_info(None, 1.0, "full")
    with pytest.raises(QuibError, match="^Unsupported value of method.$"):
        diag.get_perf()


# ---------------------------------------------------------------- sample views

def test_shift_table_holds_comparison_rows_then_worst_rows(reg_data):
    model, data = reg_data
    diag = Resilience(model, immu_feature="X2")
    diag.fit(**data)
    worst = diag.get_target_idx(0.1)
    test_x = data["x"][200:]

    value = diag.get_shift().value
    assert list(value) == ["title", "show_feature", "feature_type", "data"]
    assert (value["title"], value["show_feature"], value["feature_type"]) == (
        "Distribution Shift: 10%-Worst vs Remaining", "X2", "numerical")
    table = value["data"]
    assert list(table.columns) == ["X0", "X1", "X2", "X3", "resi_type_"]
    assert list(table.index) == list(range(100))
    others = np.setdiff1d(np.arange(100), worst)
    np.testing.assert_array_equal(table.iloc[:90, :4].to_numpy(), test_x[others])
    np.testing.assert_array_equal(table.iloc[90:, :4].to_numpy(), test_x[worst])
    labels = table["resi_type_"]
    assert labels.iloc[0].startswith("90%-Remaining Sample: MSE=") and labels.iloc[:90].nunique() == 1
    assert labels.iloc[90].startswith("10%-Worst Sample: MSE=") and labels.iloc[90:].nunique() == 1

    full = diag.get_shift(alpha=0.1, show_feature="X0", compare_to="full").value["data"]
    assert len(full) == 110
    np.testing.assert_array_equal(full.iloc[:100, :4].to_numpy(), test_x)

    only_worst = diag.get_shift(alpha=1.0).value["data"]
    assert len(only_worst) == 100 and only_worst["resi_type_"].nunique() == 1

    # the inherited renderers take the records as they are
    fig, curves = diag.plot_shift_density(diag.get_shift(), figsize=(5, 4))
    # a title wider than the figure is wrapped at its spaces, not cut at the edge
    assert fig.axes[0].get_title().replace("\n", " ") == value["title"] and len(curves["x"]) == 2
    assert diag.plot_distance(diag.get_distance()).axes[0].get_title() == value["title"]


def test_distance_ranks_the_ten_farthest_features(monkeypatch):
    calls = []
    distances = [0.1, np.nan, 0.300004, 0.300001] + [0.01 * i for i in range(8)]

    def fake_distance(reference, worst, buckettype, method):
        calls.append((len(reference), len(worst), buckettype, method))
        return distances[len(calls) - 1]

    monkeypatch.setattr(resilience_module, "calculate_distance", fake_distance)
    names = ["f%d" % i for i in range(12)]
    x = np.random.default_rng(0).normal(size=(30, 12))
    diag = Resilience(None, alpha_list=(0.2,))
    diag.fit(x, np.zeros(30), prediction=np.arange(30.0), train_idx=np.arange(10), test_idx=np.arange(10, 30),
             feature_names=names)
    value = diag.get_distance(alpha=0.2, psi_buckets="quantile", distance_metric="KS").value
    assert list(value) == ["purpose", "distance_metric", "title", "x", "y"]
    assert (value["purpose"], value["distance_metric"]) == ("diagnose", "KS")
    assert calls == [(16, 4, "quantile", "KS")] * 12
    assert value["x"] == ["f1", "f2", "f3", "f0", "f11", "f10", "f9", "f8", "f7", "f6"]
    np.testing.assert_array_equal(value["y"][1:4], [0.3, 0.3, 0.1])


def test_views_refuse_an_empty_worst_selection():
    diag = stored("worst-cluster", param_list=[1, 2], worst_sample_ind_list=[[1], []],
                  worst_sample_score_list=[0.5, 0.5], remaining_sample_score_list=[0.1, 0.1])
    diag.x, diag.test_idx = np.zeros((5, 1)), None
    diag.feature_names, diag.feature_types = ["a"], ["numerical"]
    for view in (lambda: diag.get_shift(n_clusters=2, show_feature="a"), lambda: diag.get_distance(n_clusters=2)):
        with pytest.raises(QuibError, match="No test row is among the worst samples for this value"):
            view()


# ---------------------------------------------------------------- performance curve

@pytest.mark.parametrize("method, immu, title, x_label", [
    ("worst-sample", None, "Resilience Test", "Worst Sample Ratio"),
    ("outer-sample", "age", 'Resilience Test s.t. Immutable "age"', "Worst Sample Ratio"),
    ("hard-sample", 3, 'Resilience Test s.t. Immutable "3"', "Worst Sample Ratio"),
    ("worst-cluster", "age", "Resilience Test", "# Clusters"),
])
def test_perf_record_and_its_titles(method, immu, title, x_label):
    diag = Resilience(None, method=method, immu_feature=immu)
    diag.param_list, diag.worst_sample_score_list, diag.full_sample_score = [0.5, 1.0], [2.0, 1.0], 1.0
    result = diag.get_perf()
    assert result.key == "resilience_perf"
    assert list(result.value) == ["purpose", "title", "y_label", "x_label", "param", "performance", "full_score"]
    assert (result.value["purpose"], result.value["title"], result.value["x_label"], result.value["y_label"]) == (
        "diagnose", title, x_label, "MSE")
    assert result.value["param"] is diag.param_list and result.value["performance"] is diag.worst_sample_score_list


def test_plot_perf_draws_the_curve_and_the_full_score():
    diag = hand_fit()
    fig = Resilience.plot_perf(diag.get_perf())
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (8, 6)
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Resilience Test", "Worst Sample Ratio", "MSE")
    assert ax.title.get_fontsize() == 15 and ax.xaxis.label.get_fontsize() == 12
    curve, full = ax.get_lines()
    np.testing.assert_array_equal(curve.get_xdata(), diag.param_list)
    assert full.get_color() == "red" and full.get_linestyle() == "--"
    assert full.get_ydata()[0] == pytest.approx(diag.full_sample_score)

    other = diag.get_perf()
    other.value["purpose"] = "compare"
    assert Resilience.plot_perf(other, figsize=(4, 3)).axes[0].get_lines() == []


# ---------------------------------------------------------------- comparison

@pytest.fixture(scope="module")
def two_models(reg_data):
    _, data = reg_data
    x, y = data["x"], data["y"]
    return {"linear": LinearRegression().fit(x[:200], y[:200]),
            "boosted": XGBRegressor(n_estimators=20, max_depth=3, random_state=0).fit(x[:200], y[:200])}


def test_comparison_gathers_every_models_curve_and_distances(reg_data, two_models):
    _, data = reg_data
    comp = ResilienceComp(estimators=two_models, immu_feature="X1", alpha_list=(0.1, 0.3))
    assert (comp.score_name, comp.worst_dict, comp.resilience_dict, comp.param_list) == ("MSE", None, None, None)
    keyed = {key: {name: data[key] for name in two_models} for key in ("x", "y", "train_idx", "test_idx")}
    comp.fit(**keyed, feature_names=data["feature_names"], feature_types=data["feature_types"])
    assert comp.param_list == [0.1, 0.3, 1.0]
    assert list(comp.resilience_dict) == ["linear", "boosted"]

    perf = comp.compare_perf()
    assert perf.key == "resilience_perf"
    assert list(perf.value) == ["purpose", "title", "x_label", "y_label", "param", "performance"]
    assert (perf.value["purpose"], perf.value["title"], perf.value["x_label"], perf.value["y_label"]) == (
        "compare", 'Resilience Test s.t. Immutable "X1"', "Worst Sample Ratio", "MSE")
    assert perf.value["performance"]["linear"] == comp.resilience_dict["linear"].worst_sample_score_list
    fig = ResilienceComp.plot_perf(perf, figsize=(5, 4))
    assert [t.get_text() for t in fig.axes[0].get_legend().get_texts()] == ["linear", "boosted"]
    assert [len(line.get_xdata()) for line in fig.axes[0].get_lines()] == [3, 3]

    distance = comp.compare_distance(alpha=0.1)
    assert list(distance.value) == ["purpose", "distance_metric", "title", "data"]
    table = distance.value["data"]
    assert list(table.columns) == ["Model", "Feature Name", "PSI"]
    assert table["Model"].tolist() == ["linear"] * 4 + ["boosted"] * 4
    own = comp.resilience_dict["boosted"].get_distance(alpha=0.1).value
    assert table["Feature Name"].tolist()[4:] == own["x"] and distance.value["title"] == own["title"]
    fig = ResilienceComp.plot_distance(distance)
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (own["title"], "", "PSI")


def test_comparison_with_shared_data_and_clusters(reg_data, two_models):
    _, data = reg_data
    comp = ResilienceComp(estimators=two_models, method="worst-cluster", immu_feature="X1")
    comp.fit(**data)
    perf = comp.compare_perf().value
    assert (perf["title"], perf["x_label"], perf["param"]) == ("Resilience Test", "# Clusters", list(range(1, 11)))
    assert all(len(scores) == 10 for scores in perf["performance"].values())
    with pytest.raises(QuibError, match="^This value does not exist.$"):
        comp.compare_distance(alpha=0.1, n_clusters=11)


def test_comparison_errors():
    with pytest.raises(QuibError, match="^Unsupported value of method.$"):
        ResilienceComp(estimators={}, method="worst_cluster").compare_perf()
    with pytest.raises(QuibError, match="^Not Supported method$"):
        ResilienceComp(estimators={"m": None}, method="worst_cluster").fit(np.zeros((3, 1)), np.zeros(3))
    with pytest.raises(QuibError, match="There is no model to compare"):
        ResilienceComp(estimators={}).compare_distance(alpha=0.1)
