"""Diagnostics on pre-scored predictions: the substitute pipeline and the test_ functions."""
import inspect
import warnings

import numpy as np
import pytest
from sklearn.metrics import accuracy_score

import quib.verdictprobe as vp
from quib.exceptions import QuibNotice
from quib.utils import TestResult
from quib.verdictprobe import FakeDateSet, FakeModelPipeline
from quib.workflow.probedesk import DiagnoseAPI


@pytest.fixture(scope="module")
def scored():
    """Two-class data with predictions made outside quib, and a shuffled split."""
    rng = np.random.default_rng(3)
    n = 300
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] - 0.5 * x[:, 1] + rng.normal(scale=0.8, size=n) > 0).astype(int)
    proba = 1 / (1 + np.exp(-(x[:, 0] - 0.5 * x[:, 1])))
    order = rng.permutation(n)
    return dict(x=x, y=y, prediction=(proba > 0.5).astype(int), prediction_proba=proba,
                feature_names=["a", "b", "c"], feature_types=["numerical"] * 3, target_name="t",
                train_idx=order[:200], test_idx=order[200:], task_type="classification", random_state=0)


def regression(scored):
    return dict(scored, y=scored["x"] @ [1.0, 2.0, 0.0], prediction=scored["x"] @ [1.1, 1.9, 0.1],
                prediction_proba=None, task_type="regression")


# ---------------------------------------------------------------- the substitute pipeline

@pytest.mark.parametrize("train,test,rows", [(False, False, None), (True, False, "train_idx"),
                                             (False, True, "test_idx"), (True, True, "train_idx")])
def test_get_data_selects_rows_in_index_order(scored, train, test, rows):
    pipe = FakeModelPipeline(**scored)
    x, y, w = pipe.get_data(train=train, test=test)
    assert w is None
    if rows is None:
        assert x is scored["x"] and y is scored["y"]
    else:
        np.testing.assert_array_equal(x, scored["x"][scored[rows]])
        np.testing.assert_array_equal(y, scored["y"][scored[rows]])


EIGHT = ["x", "y", "prediction", "feature_names", "feature_types", "target_name", "train_idx", "test_idx"]


@pytest.mark.parametrize("task_type,keys", [("regression", EIGHT), ("classification", EIGHT + ["prediction_proba"]),
                                            ("Classification", EIGHT), (None, EIGHT)])
def test_data_dict_keys_follow_the_task(scored, task_type, keys):
    pipe = FakeModelPipeline(**dict(scored, task_type=task_type))
    d = pipe.get_data_dict()
    assert list(d) == keys
    assert d["x"] is scored["x"] and d["feature_names"] is scored["feature_names"]


def test_probabilities_follow_the_dataset_task_at_call_time(scored):
    pipe = FakeModelPipeline(**dict(scored, prediction_proba=None))
    assert pipe.get_data_dict()["prediction_proba"] is None
    pipe.dataset.task_type = "regression"
    assert "prediction_proba" not in pipe.get_data_dict()


def test_an_empty_pipeline_and_the_dataset_substitute():
    pipe = FakeModelPipeline()
    assert pipe.estimator is None and pipe.transform_original is None
    assert isinstance(pipe.dataset, FakeDateSet)
    assert pipe.dataset.task_type is None and pipe.dataset.random_state is None
    assert pipe.get_data_dict() == dict.fromkeys(EIGHT)
    assert FakeModelPipeline.__doc__ == "Fake model pipeline wrapper for testing model without model object\n    "
    assert list(inspect.signature(FakeModelPipeline).parameters)[:4] == ["x", "y", "task_type", "prediction"]
    with pytest.raises(TypeError):
        FakeDateSet()


# ---------------------------------------------------------------- the test_ functions

OWN_OPTIONS = {
    "test_accuracy_table": [],
    "test_accuracy_plot": ["figsize"],
    "test_accuracy_residual": ["show_feature", "use_test", "figsize"],
    "test_frailzone": ["slice_method", "slice_features", "metric", "bins", "threshold", "min_samples", "use_test",
                       "figsize"],
    "test_overfit": ["slice_method", "slice_features", "metric", "bins", "threshold", "min_samples", "figsize"],
    "test_reliability_table": ["alpha"],
    "test_reliability_distance": ["alpha", "threshold", "distance_metric", "figsize"],
    "test_reliability_marginal": ["alpha", "bins", "threshold", "show_feature", "figsize"],
    "test_reliability_perf": ["alpha", "bins", "figsize"],
    "test_reliability_calibration": ["alpha", "figsize"],
    "test_resilience_perf": ["resilience_method", "immu_feature", "metric", "figsize"],
    "test_resilience_distance": ["resilience_method", "immu_feature", "metric", "alpha", "n_clusters", "psi_buckets",
                                 "distance_metric", "figsize"],
    "test_resilience_shift_histogram": ["resilience_method", "immu_feature", "alpha", "n_clusters", "metric",
                                        "show_feature", "figsize"],
    "test_resilience_shift_density": ["resilience_method", "immu_feature", "alpha", "n_clusters", "metric",
                                      "show_feature", "figsize"],
}
COMMON = ["x", "y", "prediction", "prediction_proba", "feature_names", "feature_types", "target_name", "train_idx",
          "test_idx", "task_type", "random_state"]


@pytest.mark.parametrize("name", OWN_OPTIONS)
def test_signatures(name):
    params = inspect.signature(getattr(vp, name)).parameters.values()
    assert [p.name for p in params] == COMMON + OWN_OPTIONS[name]
    assert [p.default for p in params][3:] == [None] * (len(params) - 3)
    assert all(p.default is inspect.Parameter.empty for p in list(params)[:3])


@pytest.fixture
def requests(monkeypatch):
    """The dispatcher replaced by a recorder of the object it ran on and the keywords it got."""
    seen = []

    def record(self, **kwargs):
        seen.append((self, kwargs))
        return TestResult(msg="recorded")

    monkeypatch.setattr(DiagnoseAPI, "model_diagnose", record)
    return seen


def test_unset_options_are_left_to_the_dispatcher(scored, requests, capsys):
    result = vp.test_frailzone(**scored, slice_features=["a"], threshold=None, use_test=False, bins=0)
    assert result.msg == "recorded" and capsys.readouterr().out == "recorded\n"
    api, kwargs = requests[0]
    assert kwargs == {"show": "frailzone", "slice_features": ["a"], "bins": 0, "use_test": False}
    assert api.estimator is None and api.data_dict["x"] is scored["x"]


def test_every_call_builds_its_own_pipeline(scored, requests):
    vp.test_accuracy_table(**scored)
    vp.test_accuracy_table(**scored)
    (first, _), (second, _) = requests
    assert first is not second and first.pipeline is not second.pipeline


def test_arguments_are_checked_by_the_ordinary_rules(scored):
    with pytest.raises(TypeError, match="prediction"):
        vp.test_accuracy_table(scored["x"], scored["y"])
    with pytest.raises(TypeError, match="bogus"):
        vp.test_accuracy_table(scored["x"], scored["y"], scored["prediction"], bogus=1)


DOCSTRING = """

    Parameters
    ----------

    x : ndarray of shape (n_samples, n_features), default=None
        The covariate data.

    y : ndarray of shape (n_samples, ), default=None
        The actual response.

    prediciton : ndarray of shape (n_samples, ), default=None
        The model prediction for regression tasks and predicted class for binary classification tasks.

    prediciton_proba : ndarray of shape (n_samples, ), default=None
        The predicted probability of the positive class in binary classificaiton tasks.
        Not need for regression tasks.

    task_type : {'regression', 'classification'}, default=None
        The task type.

    feature_names : list, default=None
        Feature names.

    feature_types: list, default=None
        Feature types, can be 'numerical' or 'categorical'.

    target_name : str, default=None
        Target name.

    train_idx : array-like of shape (n_samples_train,), default=None
        If train_idx and test_idx are not None, it will be ignored.

    test_idx : array-like of shape (n_samples_test,), default=None
        If train_idx and test_idx are not None, it will be ignored.

    random_state : int, default=None
        Random seed for train / test split.
        If None, it will be 0.
"""


def test_help_texts():
    assert vp.DOCSTRING == DOCSTRING
    assert vp.test_accuracy_table.__doc__ == "Get accuracy result." + DOCSTRING
    assert vp.test_accuracy_plot.__doc__ == (
        "Plot confusion matrix, ROC and Recall-Precision, only supports classifiers." + DOCSTRING
        + "\n    figsize : tuple, default=None\n        Figure size of the plot.\n        If None, it will be (8, 6).\n    ")
    frailzone = vp.test_frailzone.__doc__
    assert frailzone.startswith("Get marginal frailzone result based on a given feature." + DOCSTRING + "\n    slice_features")
    assert ("        If None, it will be 'histogram'.\n\n        - 'histogram': default, use equal-space binning;\n"
            in frailzone)
    assert "select the worst performing cluste as the worst samples" in vp.test_resilience_perf.__doc__
    # options a function takes but does not document stay out of its help text
    assert "threshold" not in vp.test_reliability_marginal.__doc__


def test_add_docs_completes_a_docstring_in_place():
    def bare():
        pass

    def documented():
        """own"""

    assert vp.add_docs("text")(bare) is bare and bare.__doc__ == "text"
    assert vp.add_docs("text ")(documented) is documented and documented.__doc__ == "text own"


# ---------------------------------------------------------------- views on pre-scored data

def test_accuracy_table_on_predictions(scored):
    table = vp.test_accuracy_table(**scored).data
    test = scored["test_idx"]
    assert table.loc["Test", "ACC"] == "{:.4f}".format(accuracy_score(scored["y"][test], scored["prediction"][test]))


def test_residuals_against_the_supplied_predictions(scored):
    result = vp.test_accuracy_residual(**scored, show_feature="t_predict", use_test=True)
    assert result.msg is None and list(result.data.columns) == ["t_predict", "Residual"]
    test = scored["test_idx"]
    np.testing.assert_array_equal(result.data["t_predict"], scored["prediction"][test])
    np.testing.assert_allclose(result.data["Residual"], scored["y"][test] - scored["prediction_proba"][test])


@pytest.mark.parametrize("call,message", [
    (lambda s: vp.test_accuracy_table(**dict(s, task_type=None)), "Non-supported task type."),
    (lambda s: vp.test_accuracy_plot(**regression(s)), "accuracy_plot does not support regressors."),
    (lambda s: vp.test_reliability_perf(**regression(s)), "reliability_perf does not support regressors."),
    (lambda s: vp.test_reliability_calibration(**regression(s)), "reliability_calibration does not support regressors."),
    (lambda s: vp.test_accuracy_table(**dict(s, train_idx=None)),
     "accuracy_table needs train_idx: give the row indices of the training rows."),
    (lambda s: vp.test_accuracy_plot(**dict(s, test_idx=None)),
     "accuracy_plot needs test_idx: give the row indices of the test rows."),
    (lambda s: vp.test_accuracy_residual(**dict(s, test_idx=None), show_feature="a", use_test=True),
     "accuracy_residual needs test_idx: give the row indices of the test rows."),
    (lambda s: vp.test_frailzone(**dict(s, train_idx=None), slice_features=["a"]),
     "frailzone needs train_idx: give the row indices of the training rows."),
    (lambda s: vp.test_overfit(**dict(s, test_idx=None), slice_features=["a"]),
     "overfit needs test_idx: give the row indices of the test rows."),
    (lambda s: vp.test_reliability_table(**dict(s, train_idx=None, test_idx=None)),
     "reliability_table needs train_idx: give the row indices of the training rows."),
    (lambda s: vp.test_resilience_perf(**dict(s, test_idx=None)),
     "resilience_perf needs test_idx: give the row indices of the test rows."),
    (lambda s: vp.test_resilience_shift_density(**dict(s, test_idx=None), show_feature="a"),
     "resilience_shift_density needs test_idx: give the row indices of the test rows."),
    (lambda s: vp.test_accuracy_table(**dict(s, target_name=None)),
     "target_name is missing: give the name of the response."),
    (lambda s: vp.test_accuracy_table(**dict(s, feature_names=None)),
     "feature_names is missing: give the names of the features."),
], ids=["task", "plot-reg", "perf-reg", "calibration-reg", "table-train", "plot-test", "residual-test",
        "frailzone-train", "overfit-test", "reliability-train", "resilience-test", "shift-test", "target-name",
        "feature-names"])
def test_refusals_come_back_as_messages(scored, capsys, call, message):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(scored)
    assert not [w for w in caught if w.category is QuibNotice]  # printed once, not warned as well
    assert isinstance(result, TestResult) and result.msg == message
    assert capsys.readouterr().out == message + "\n"


def test_a_missing_index_is_needed_only_where_a_view_reads_it(scored):
    result = vp.test_accuracy_residual(**dict(scored, test_idx=None), show_feature="a")
    assert result.msg is None and len(result.data) == len(scored["train_idx"])


@pytest.mark.parametrize("show", ["robustness_perf", "robustness_perf_worst"])
def test_robustness_needs_an_estimator(scored, show):
    api = DiagnoseAPI(FakeModelPipeline(**scored))
    result = api.model_diagnose(show)
    assert result.msg == ("Robustness needs an estimator: it predicts perturbed test rows, which pre-scored "
                          "predictions cannot provide.")
    assert not hasattr(api, "robustness_obj")


PRESCORED = [
    ("test_accuracy_plot", {}),
    ("test_reliability_table", {}),
    ("test_reliability_distance", dict(distance_metric="KS")),
    ("test_reliability_marginal", dict(show_feature="a")),
    ("test_reliability_perf", {}),
    ("test_reliability_calibration", {}),
    ("test_resilience_perf", dict(resilience_method="hard-sample")),
    ("test_resilience_distance", dict(resilience_method="worst-cluster", n_clusters=4)),
    ("test_resilience_shift_histogram", dict(show_feature="b", alpha=0.3)),
    ("test_resilience_shift_density", dict(show_feature="c")),
]


@pytest.mark.parametrize("name,options", PRESCORED)
def test_views_run_on_predictions_alone(scored, name, options):
    result = getattr(vp, name)(**scored, **options)
    assert result.msg is None and result.data is not None


@pytest.mark.parametrize("name,options,message", [
    ("test_frailzone", dict(use_test=True), None),
    ("test_frailzone", dict(use_test=True, slice_method="tree"), None),
    ("test_frailzone", dict(use_test=True, threshold=10.0), "No weak regions detected."),
    ("test_overfit", {}, None),
])
def test_regions_found_in_predictions_alone(scored, name, options, message):
    # exact on the training rows; on the test rows, wrong where a > 0
    data = regression(scored)
    x, y, test = data["x"], data["y"], data["test_idx"]
    prediction = y.copy()
    prediction[test] += np.where(x[test, 0] > 0, 3.0, 0.1)
    result = getattr(vp, name)(**dict(data, prediction=prediction), slice_features=["a"], **options)
    assert result.msg == message
    if message is None:
        assert list(result.data.columns) == ["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
