"""Inputs that every diagnoser must refuse alike, through the pre-scored entry points (which run
the diagnostics API on the data as given) and through the diagnosers themselves."""
import re
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import quib.verdictprobe as vp
from quib.diagnoser import Accuracy, Resilience, ResilienceComp, Robustness, RobustnessComp
from quib.exceptions import QuibError
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.versusdesk import CompareAPI


@pytest.fixture(scope="module")
def scored():
    rng = np.random.default_rng(5)
    n = 300
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + rng.normal(scale=0.8, size=n) > 0).astype(int)
    proba = 1 / (1 + np.exp(-x[:, 0]))
    order = rng.permutation(n)
    return dict(x=x, y=y, prediction=(proba > 0.5).astype(int), prediction_proba=proba,
                feature_names=["a", "b", "c"], feature_types=["numerical"] * 3, target_name="t",
                train_idx=order[:200], test_idx=order[200:], task_type="classification", random_state=0)


def minus_one_plus_one(d):
    return dict(d, y=2 * d["y"] - 1, prediction=2 * d["prediction"] - 1)


def three_classes(d):
    y = d["y"].copy()
    y[::7] = 2
    return dict(d, y=y)


def nan_target(d):
    return dict(d, y=np.where(np.arange(d["y"].size) == d["test_idx"][0], np.nan, d["y"]))


def inf_target(d):
    return dict(d, y=np.where(np.arange(d["y"].size) == d["train_idx"][0], np.inf, d["y"]))


def proba_above_one(d):
    return dict(d, prediction_proba=d["prediction_proba"] * 1.5)


def three_proba_columns(d):
    p = d["prediction_proba"]
    return dict(d, prediction_proba=np.c_[(1 - p) / 2, (1 - p) / 2, p])


def unknown_feature_type(d):
    return dict(d, feature_types=["numerical", "numeric", "numerical"])


def duplicated_name(d):
    return dict(d, feature_names=["a", "b", "a"])


def text_column(d):
    x = d["x"].astype(object)
    x[:, 1] = ["v%d" % i for i in range(x.shape[0])]
    return dict(d, x=x)


def dates_column(d):
    return dict(d, x=np.arange(d["x"].size).reshape(d["x"].shape).astype("datetime64[D]"))


CASES = [
    (minus_one_plus_one, "A classifier's target must be coded 0 and 1 (1 the positive class)."),
    (three_classes, "Only regression and binary classification are supported: the target holds 3 classes."),
    (nan_target, "The target and the predictions must be finite numbers on every training and test row."),
    (inf_target, "The target and the predictions must be finite numbers on every training and test row."),
    (proba_above_one, "Predicted probabilities must lie between 0 and 1."),
    (three_proba_columns, "Only regression and binary classification are supported: the target holds 3 classes."),
    (unknown_feature_type, "Unknown feature type 'numeric' of feature 'b': use \"numerical\" or \"categorical\"."),
    (text_column, "Feature 'b' is declared numerical but holds values that are not real numbers (string)."),
    (dates_column, "Feature 'a' is declared numerical but holds values that are not real numbers (datetime64[D])."),
    (duplicated_name, "Feature names must be distinct: 'a' names more than one column."),
]

ENTRY_POINTS = [
    ("test_accuracy_table", {}),
    ("test_frailzone", {"slice_features": ["a"]}),
    ("test_overfit", {"slice_features": ["a"]}),
    ("test_resilience_perf", {}),
    ("test_reliability_table", {}),
]


@pytest.mark.parametrize("change, message", CASES, ids=[c[0].__name__ for c in CASES])
@pytest.mark.parametrize("entry, options", ENTRY_POINTS, ids=[e[0] for e in ENTRY_POINTS])
def test_every_entry_point_refuses_with_one_message(scored, change, message, entry, options):
    result = getattr(vp, entry)(**change(scored), **options)
    assert result.msg == message


def test_a_regression_target_with_nan_is_refused_and_valid_data_still_fits(scored):
    data = {k: scored[k] for k in ("x", "y", "train_idx", "test_idx", "feature_names")}
    y = data["x"] @ [1.0, 2.0, 0.5]
    diag = Accuracy(None, task_type="regression")
    diag.fit(**dict(data, y=y, prediction=y + 0.1))
    assert diag.scoring.shape == (3, 3)
    with pytest.raises(QuibError, match="must be finite numbers"):
        Accuracy(None, task_type="regression").fit(**dict(data, y=np.r_[np.nan, y[1:]], prediction=y))


# ---------------------------------------------------------------- robustness and resilience
# Bad data and settings of the perturbation and worst-sample views, through the diagnosers and
# through the two desks (a comparison of one model), which return the diagnoser's message.

class Linear:
    """A fitted linear model that, unlike scikit-learn's, lets NaN and inf through to its predictions."""

    def __init__(self, coef):
        self.coef = np.asarray(coef, dtype=float)

    def predict(self, x):
        return np.asarray(x, dtype=float) @ self.coef


class Pipeline:
    """What the desks read of a pipeline: a named, fitted regression model with its rows."""

    def __init__(self, estimator, x, y):
        n = len(y)
        self.name, self.estimator, self.transform_original = "m", estimator, None
        self.dataset = SimpleNamespace(task_type="regression", random_state=0)
        self.data = dict(x=x, y=y, prediction=estimator.predict(x), train_idx=np.arange(n * 3 // 4),
                         test_idx=np.arange(n * 3 // 4, n), sample_weight=None, feature_names=["a", "b", "c"],
                         feature_types=["numerical"] * 3, target_name="t")

    def get_data_dict(self):
        return dict(self.data)

    def get_feature_names(self):
        return self.data["feature_names"]

    def get_feature_types(self):
        return self.data["feature_types"]

    def get_target_name(self):
        return self.data["target_name"]


COEF = [1.0, 2.0, -0.5]


def integer_rows(n=160):
    rng = np.random.default_rng(3)
    x = rng.integers(0, 40, size=(n, 3))
    return x, x @ COEF + rng.normal(size=n)


def fit_data(pipeline):
    data = pipeline.get_data_dict()
    return {k: data[k] for k in ("x", "y", "train_idx", "test_idx", "feature_names", "feature_types")}


def desk_messages(pipeline, show, **options):
    """The messages of one request through DiagnoseAPI and through CompareAPI."""
    return (DiagnoseAPI(pipeline).model_diagnose(show, **options).msg,
            CompareAPI([pipeline]).model_compare(show, **options).msg)


@pytest.mark.parametrize("method", ["raw", "quantile"])
def test_integer_features_are_perturbed_as_floats(method):
    x, y = integer_rows()
    as_int, as_float = Pipeline(Linear(COEF), x, y), Pipeline(Linear(COEF), x.astype(float), y)
    diag = Robustness(as_int.estimator, method=method, n_repeats=3)
    diag.fit(**fit_data(as_int))
    reference = Robustness(as_float.estimator, method=method, n_repeats=3)
    reference.fit(**fit_data(as_float))
    pd.testing.assert_frame_equal(diag.perturb_result, reference.perturb_result)
    for show in ("robustness_perf", "robustness_perf_worst"):
        for api in (DiagnoseAPI, lambda p: CompareAPI([p])):
            run = "model_diagnose" if api is DiagnoseAPI else "model_compare"
            got, want = (getattr(api(p), run)(show, perturb_method=method).data for p in (as_int, as_float))
            pd.testing.assert_frame_equal(got, want)
    assert x.dtype.kind == "i" and np.array_equal(as_int.data["x"], x)


MSG_NOT_FINITE = ("Robustness cannot perturb feature 'b': it holds NaN or infinite values. Give it finite values, "
                  "or leave it out of perturb_features.")


@pytest.mark.parametrize("bad", [np.nan, np.inf])
@pytest.mark.parametrize("method", ["raw", "quantile"])
def test_robustness_refuses_features_it_cannot_perturb(bad, method):
    x, y = integer_rows()
    x = x.astype(float)
    x[5, 1] = bad  # a training row
    pipeline = Pipeline(Linear(COEF), x, y)
    with pytest.raises(QuibError, match="^%s$" % re.escape(MSG_NOT_FINITE)):
        Robustness(pipeline.estimator, method=method).fit(**fit_data(pipeline))
    for show in ("robustness_perf", "robustness_perf_worst"):
        assert desk_messages(pipeline, show, perturb_method=method) == (MSG_NOT_FINITE, MSG_NOT_FINITE)
    # a feature that is not perturbed may hold anything the model takes
    assert desk_messages(pipeline, "robustness_perf", perturb_method=method, perturb_features=["a", "c"]) == (
        None, None)


def test_scores_that_are_never_finite_are_said_in_words():
    x, y = integer_rows()
    pipeline = Pipeline(Linear([np.nan, 0.0, 0.0]), x.astype(float), y)
    message = ("There is no finite score to draw: the model's predictions score NaN or infinite at every point "
               "shown.")
    for show in ("robustness_perf", "robustness_perf_worst"):
        assert desk_messages(pipeline, show) == (message, message)


MSG_FRACTION = "%s must be a number greater than 0 and at most 1, not %r."


@pytest.fixture(scope="module")
def robustness_fits():
    x, y = integer_rows()
    pipeline = Pipeline(Linear(COEF), x.astype(float), y)
    diag = Robustness(pipeline.estimator, n_repeats=2)
    diag.fit(**fit_data(pipeline))
    comp = RobustnessComp({"m": pipeline.estimator}, n_repeats=2)
    comp.fit(**fit_data(pipeline))
    return pipeline, diag, comp


@pytest.mark.parametrize("alpha", [0, -0.1, 1.5, np.inf, np.nan])
def test_a_worst_ratio_outside_zero_to_one_is_refused(robustness_fits, alpha):
    pipeline, diag, comp = robustness_fits
    for view in (diag.diagnose_perf_worst, comp.compare_perf_worst):
        with pytest.raises(QuibError, match="^%s$" % re.escape(MSG_FRACTION % ("worst_ratio", alpha))):
            view(worst_ratio=alpha)
    message = MSG_FRACTION % ("alpha", alpha)
    diagnose, compare = DiagnoseAPI(pipeline), CompareAPI([pipeline])
    assert diagnose.model_diagnose("robustness_perf_worst", alpha=alpha).msg == message
    assert compare.model_compare("robustness_perf_worst", alpha=alpha).msg == message
    # refused before any model is perturbed
    assert not hasattr(diagnose, "robustness_obj") and not hasattr(compare, "robustness_obj")


def test_a_worst_ratio_that_was_not_scored_still_gives_an_empty_table(robustness_fits):
    pipeline, diag, comp = robustness_fits
    assert diag.diagnose_perf_worst(worst_ratio=0.15).value["data"].empty
    assert comp.compare_perf_worst(worst_ratio=0.15).value["data"].empty
    for result in (DiagnoseAPI(pipeline).model_diagnose("robustness_perf_worst", alpha=0.15),
                   CompareAPI([pipeline]).model_compare("robustness_perf_worst", alpha=0.15)):
        assert result.msg is None and result.data.empty


MSG_NOTHING_REMAINS = ("The worst samples are every test row for this value: no remaining row is left to measure "
                       "their distance from.")


@pytest.mark.parametrize("options, method, selection", [
    (dict(alpha=1.0), "worst-sample", dict(alpha=1.0)),
    (dict(resilience_method="worst-cluster", n_clusters=1), "worst-cluster", dict(n_clusters=1)),
], ids=["every-row-ratio", "one-cluster"])
def test_resilience_distance_needs_rows_outside_the_worst(options, method, selection):
    x, y = integer_rows()
    pipeline = Pipeline(Linear(COEF), x.astype(float), y)
    assert desk_messages(pipeline, "resilience_distance", **options) == (MSG_NOTHING_REMAINS, MSG_NOTHING_REMAINS)
    diag = Resilience(pipeline.estimator, method=method)
    diag.fit(**fit_data(pipeline))
    with pytest.raises(QuibError, match="^%s$" % re.escape(MSG_NOTHING_REMAINS)):
        diag.get_distance(**selection)
    # the shift views still show the worst rows alone
    assert len(diag.get_shift(show_feature="a", **selection).value["data"]) == 40


def test_resilience_distance_on_predictions_alone_needs_remaining_rows(scored):
    regression = dict(scored, task_type="regression", y=scored["prediction_proba"] + 0.1, prediction_proba=None,
                      prediction=scored["prediction_proba"])
    assert vp.test_resilience_distance(**regression, alpha=1.0).msg == MSG_NOTHING_REMAINS
    assert vp.test_resilience_distance(**regression, alpha=0.9).msg is None


@pytest.mark.parametrize("bins", [0, -3, 2.5, True, None])
def test_resilience_names_bad_bins_of_an_immutable_feature(bins):
    x, y = integer_rows()
    data = fit_data(Pipeline(Linear(COEF), x.astype(float), y))
    message = "^%s$" % re.escape("bins is required." if bins is None else
                                 "bins must be a positive integer, not %r." % (bins,))
    with pytest.raises(QuibError, match=message):
        Resilience(Linear(COEF), immu_feature="a", bins=bins).fit(**data)
    with pytest.raises(QuibError, match=message):
        ResilienceComp({"m": Linear(COEF)}, immu_feature="a", bins=bins).fit(**data)
    Resilience(Linear(COEF), bins=bins).fit(**data)  # bins are read only with an immutable feature


@pytest.mark.parametrize("call", [
    lambda nat: nat.take_column(np.array([["a"], ["b"]], dtype=object), 0),
    lambda nat: nat.take_column(np.array([["a"], ["b"]]), 0, np.array([0, 1])),
    lambda nat: nat.index_range(np.array(["x", "y"], dtype=object)),
], ids=["object column", "text column at rows", "text positions"])
def test_kernel_boundaries_refuse_what_is_not_numbers(call):
    from quib import _native

    with pytest.raises(TypeError):
        call(_native)
