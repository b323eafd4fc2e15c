"""Inputs that every diagnoser must refuse alike, through the pre-scored entry points (which run
the diagnostics API on the data as given) and through the diagnosers themselves."""
import re
import warnings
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


def proba_column_with_nan(d):
    # The positive class as a column of the two-class table, a strided view, as users slice it.
    p = d["prediction_proba"].copy()
    p[d["test_idx"][-1]] = np.nan
    return dict(d, prediction_proba=np.c_[1 - p, p][:, 1])


def proba_table_above_one(d):
    p = d["prediction_proba"]
    return dict(d, prediction_proba=np.c_[1 - p, np.where(np.arange(p.size) == d["train_idx"][-1], 1.25, p)])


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
    (proba_column_with_nan, "Predicted probabilities must lie between 0 and 1."),
    (proba_table_above_one, "Predicted probabilities must lie between 0 and 1."),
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


# ---------------------------------------------------------------- models, interpreters, explainers
# A value of the wrong kind given to a model's settings, an interpreter, an explainer, the
# purification or a search is refused with the argument's one message, before any library reads it.

from quib import checks  # noqa: E402
from quib.exceptions import NOT_A_RESULT, NOT_A_SCALER  # noqa: E402
from quib.explainer import ALE, LIME, PDP, PFI, SHAP  # noqa: E402
from quib.exceptions import MODEL_MISSING_X, MODEL_MISSING_Y, MODEL_NO_ROWS  # noqa: E402
from quib.models import (EBMClassifier, EBMRegressor, FIGSClassifier, FIGSRegressor, GAMClassifier,  # noqa: E402
                         GAMINetRegressor, GAMRegressor, GLMClassifier, GLMRegressor, ReLUDNNRegressor, TreeClassifier,
                         TreeRegressor, XGB1Classifier, XGB1Regressor, XGB2Classifier, XGB2Regressor)
from quib.models.hpo import QbGridSearchCV  # noqa: E402
from quib.models.wrapper.general import RegressorWrapper  # noqa: E402
from quib.models.xgb2.purify import check_md, purify_interactions, purifymd, purifymd_once  # noqa: E402


@pytest.fixture(scope="module")
def table(ranged_frame):
    return ranged_frame


def refused(call, message):
    with pytest.raises(QuibError) as err:
        call()
    assert str(err.value) == message


ALL_MODELS = [GLMRegressor, XGB1Regressor, TreeRegressor, FIGSRegressor, GAMRegressor, XGB2Regressor, EBMRegressor,
              ReLUDNNRegressor, GAMINetRegressor]
LONE_VALUES = [1.5, 0, "zzz", {"a": 1}]


@pytest.mark.parametrize("value", LONE_VALUES)
@pytest.mark.parametrize("name", ["feature_names", "feature_types"])
@pytest.mark.parametrize("model", ALL_MODELS, ids=lambda m: m.__name__)
def test_list_settings_given_a_lone_value_are_refused_by_name(table, model, name, value):
    refused(lambda: model(**{name: value}).fit(*table), checks.refusal("listing", value, name))


@pytest.mark.parametrize("value", [-1, 2**32, 2**64, np.nan, "yes", 1.5])
@pytest.mark.parametrize("model", [XGB1Regressor, FIGSRegressor, XGB2Regressor, EBMRegressor, ReLUDNNRegressor],
                         ids=lambda m: m.__name__)
def test_a_seed_numpy_cannot_take_is_refused(table, model, value):
    refused(lambda: model(random_state=value).fit(*table),
            checks.refusal("int_between", value, "random_state", least=0, most=2**32 - 1))


def test_a_seed_may_be_numpys_own_generator(table):
    FIGSRegressor(max_iter=5, random_state=np.random.RandomState(0)).fit(*table)


def refusal(kind, value, name, **extra):
    return checks.refusal(kind, value, name, **extra)


MODEL_SETTINGS = [
    (ReLUDNNRegressor, "hidden_layer_sizes", 8, refusal("listing", 8, "hidden_layer_sizes")),
    (ReLUDNNRegressor, "hidden_layer_sizes", (8, 0), refusal("positive_int", 0, "Each item of hidden_layer_sizes")),
    (ReLUDNNRegressor, "max_epochs", 0, refusal("positive_int", 0, "max_epochs")),
    (ReLUDNNRegressor, "learning_rate", np.inf, refusal("positive_real", np.inf, "learning_rate")),
    (ReLUDNNRegressor, "l1_reg", -1, refusal("at_least_zero", -1, "l1_reg")),
    (ReLUDNNRegressor, "batch_size", "100", refusal("positive_int", "100", "batch_size")),
    (GAMINetRegressor, "max_epochs", 10, refusal("listing", 10, "max_epochs")),
    (GAMINetRegressor, "learning_rates", (1e-3, -1, 1e-3), refusal("positive_real", -1, "Each item of learning_rates")),
    (GAMINetRegressor, "subnet_size_main_effect", 20, refusal("listing", 20, "subnet_size_main_effect")),
    (GAMINetRegressor, "interact_num", -1, refusal("int_at_least", -1, "interact_num", least=0)),
    (GAMINetRegressor, "mono_increasing_list", 3, refusal("listing", 3, "mono_increasing_list")),
    (EBMRegressor, "max_bins", 1, refusal("int_between", 1, "max_bins", least=2, most=65536)),
    (EBMRegressor, "max_rounds", None, "max_rounds is required."),
    (EBMRegressor, "early_stopping_tolerance", np.nan, refusal("at_least_zero", np.nan, "early_stopping_tolerance")),
    (GAMRegressor, "n_splines", "20", refusal("int_between", "20", "n_splines", least=1, most=1000)),
    (GAMRegressor, "lam", np.inf, refusal("at_least_zero", np.inf, "lam")),
    (GAMRegressor, "spline_order", -1, refusal("int_at_least", -1, "spline_order", least=0)),
    (XGB1Regressor, "mono_decreasing_list", "b", refusal("listing", "b", "mono_decreasing_list")),
    (FIGSRegressor, "min_impurity_decrease", None, "min_impurity_decrease is required."),
    (GLMRegressor, "feature_names", [], "feature_names and feature_types must give one entry per column of X."),
    (ReLUDNNRegressor, "hidden_layer_sizes", None, "hidden_layer_sizes is required."),
    (GAMINetRegressor, "subnet_size_main_effect", None, "subnet_size_main_effect is required."),
    (GAMINetRegressor, "mono_increasing_list", ["z"], "Monotonic constraints are not supported by this model: leave "
     "mono_increasing_list and mono_decreasing_list empty."),
    (EBMRegressor, "max_bins", 10**12, refusal("int_between", 10**12, "max_bins", least=2, most=65536)),
    (EBMRegressor, "max_interaction_bins", 10**12,
     refusal("int_between", 10**12, "max_interaction_bins", least=2, most=1024)),
    (EBMRegressor, "early_stopping_rounds", 10**12,
     refusal("int_between", 10**12, "early_stopping_rounds", least=0, most=10**6)),
    (EBMRegressor, "interactions", {"a": 1}, "interactions must be a number of pairs or a list of feature pairs, not "
     "{'a': 1}."),
    (EBMRegressor, "interactions", [("z", "q")], "Each item of interactions must be a pair (or more) of feature names "
     "or column positions from 0 to 2, not ('z', 'q')."),
    (EBMRegressor, "interactions", [1, 2], "Each item of interactions must be a pair (or more) of feature names "
     "or column positions from 0 to 2, not 1."),
    (GAMRegressor, "n_splines", 10**12, refusal("int_between", 10**12, "n_splines", least=1, most=1000)),
    (GAMRegressor, "lam", 1.7e308, "lam must be a number from 0 to 1e12, not 1.7e+308."),
    (GAMRegressor, "lam", 2**63, "lam must be a number from 0 to 1e12, not 9223372036854775808."),
    (XGB1Regressor, "reg_alpha", 1.7e308, "reg_alpha holds 1.7e+308, beyond the 32-bit floats (about 3.4e38 at most) that the booster stores numbers in: rescale it."),
    (XGB2Regressor, "gamma", 1.7e308, "gamma holds 1.7e+308, beyond the 32-bit floats (about 3.4e38 at most) that the booster stores numbers in: rescale it."),
    (XGB2Regressor, "reg_lambda", 1.7e308, "reg_lambda holds 1.7e+308, beyond the 32-bit floats (about 3.4e38 at most) that the booster stores numbers in: rescale it."),
    (XGB2Regressor, "max_depth", 10**12, refusal("int_between", 10**12, "max_depth", least=0, most=2**31 - 1)),
]


@pytest.mark.parametrize("model, name, value, message", MODEL_SETTINGS,
                         ids=["%s-%s-%r" % (c[0].__name__, c[1], c[2]) for c in MODEL_SETTINGS])
def test_settings_that_cannot_train_are_refused_by_name(table, model, name, value, message):
    with pytest.raises((QuibError, ValueError)) as err:
        model(**{name: value}).fit(*table)
    assert str(err.value) == message


@pytest.mark.parametrize("model", [XGB1Regressor, XGB2Regressor], ids=lambda m: m.__name__)
def test_monotone_lists_of_none_constrain_nothing(table, model):
    model(n_estimators=5, mono_increasing_list=None, mono_decreasing_list=None).fit(*table)


def test_a_spline_fit_that_diverges_names_its_penalty():
    from quib.models import GAMClassifier

    rng = np.random.default_rng(7)
    n = 240
    X = pd.DataFrame({"z": rng.uniform(0, 1, n), "b": rng.uniform(100, 200, n),
                      "cat": rng.integers(0, 3, n).astype(float), "c": rng.normal(size=n)})
    y = 3 * X["z"] + (X["b"] - 150) / 25 + X["cat"] + X["z"] * X["c"] + rng.normal(scale=0.2, size=n)
    model = GAMClassifier(lam=0, feature_types=["numerical", "numerical", "categorical", "numerical"])
    refused(lambda: model.fit(X, (y > np.median(y)).astype(int)), "The spline fit did not converge with lam 0 "
            "(OptimizationError): choose a larger lam, or a smaller one if it is large.")


def test_interactions_named_or_counted_by_position_fit_the_same_pair(table):
    by_name = EBMRegressor(interactions=[("z", "b")], max_rounds=20, outer_bags=1).fit(*table)
    by_position = EBMRegressor(interactions=[(0, 1)], max_rounds=20, outer_bags=1).fit(*table)
    np.testing.assert_allclose(by_name.predict(table[0]), by_position.predict(table[0]))


@pytest.mark.parametrize("weight", ["yes", [{"a": 1}] * 160])
def test_weights_that_are_not_numbers_are_refused_by_name(table, weight):
    with pytest.raises(ValueError, match="^sample_weight must hold one number per row of X"):
        GLMRegressor().fit(*table, sample_weight=weight)


QUICK = {XGB1Regressor: dict(n_estimators=5), FIGSRegressor: dict(max_iter=5), XGB2Regressor: dict(n_estimators=5),
         EBMRegressor: dict(max_rounds=20, outer_bags=1, interactions=0), ReLUDNNRegressor: dict(max_epochs=2),
         GAMINetRegressor: dict(max_epochs=(2, 2, 2), interact_num=0)}


@pytest.mark.parametrize("value", [None, "yes", "", {"a": 1}, 1.5])
@pytest.mark.parametrize("model", ALL_MODELS, ids=lambda m: m.__name__)
def test_rows_that_are_one_value_are_refused_as_not_a_table(table, model, value):
    message = "X must be a table of numbers (a data frame or a two-dimensional array), not %r." % (value,)
    with pytest.raises(ValueError) as err:
        model(**QUICK.get(model, {})).fit(value, table[1])
    assert str(err.value) == message
    fitted_model = model(**QUICK.get(model, {})).fit(*table)
    with pytest.raises(ValueError) as err:
        fitted_model.predict(value)
    assert str(err.value) == message


# A sequence or record in a cell is refused as a value error and as the type error numpy's own
# conversion raises (scikit-learn's estimator checks expect the latter).
HELD = "every argument must be a number or a string spelling a number; encode it first."


@pytest.mark.parametrize("cell, error, message", [
    ("v1", ValueError, "Column 'b' holds text ('v1'): the model takes numbers only; encode it first."),
    (b"v1", ValueError, "Column 'b' holds bytes (b'v1'): the model takes numbers only; encode it first."),
    ({"x": 1}, (ValueError, TypeError), "Column 'b' holds structs (records of named fields) ({'x': 1}): " + HELD),
    ([1, 2], (ValueError, TypeError), "Column 'b' holds lists ([1, 2]): " + HELD),
    (np.array([1.5]), (ValueError, TypeError), "Column 'b' holds lists (array([1.5])): " + HELD),
    ((1, 2), (ValueError, TypeError), "Column 'b' holds tuples ((1, 2)): " + HELD),
    (frozenset({3}), (ValueError, TypeError), "Column 'b' holds sets (frozenset({3})): " + HELD),
    ({3}, (ValueError, TypeError), "Column 'b' holds sets ({3}): " + HELD),
    (range(2), TypeError, "Column 'b' holds range(0, 2): every argument must be a number or a string spelling a "
                          "number."),
], ids=["text", "bytes", "mapping", "list", "array", "tuple", "frozen set", "set", "other object"])
@pytest.mark.parametrize("model", ALL_MODELS, ids=lambda m: m.__name__)
def test_a_cell_that_is_no_number_is_named_by_its_column(table, model, cell, error, message):
    X, y = table
    X = X.assign(b=[cell if i == 1 else v for i, v in enumerate(X["b"])])
    for kind in error if isinstance(error, tuple) else (error,):
        with pytest.raises(kind) as err:
            model(**QUICK.get(model, {})).fit(X, y)
        assert str(err.value) == message


# Each: X holding complex numbers, made from the real table, and the feature, value and row the
# refusal names (the first column holding one off the real line, else the first holding any;
# there its first value off the real line, else its first).
COMPLEX_X = {
    "a complex column": (lambda X: X.assign(b=X["b"] + 2j * (X.index == 3)), "b", lambda X: complex(X["b"][3], 2), 3),
    "complex objects": (lambda X: X.assign(m=pd.Series([complex(v, -1) for v in X["m"]], dtype=object)), "m",
                        lambda X: complex(X["m"][0], -1), 0),
    "complex numbers among floats": (lambda X: X.assign(m=pd.Series([complex(v, 1) if i in (7, 9) else v
                                                                      for i, v in enumerate(X["m"])], dtype=object)),
                                     "m", lambda X: complex(X["m"][7], 1), 7),
    "a complex array with no imaginary part": (lambda X: X.to_numpy() + 0j, None, lambda X: complex(X["z"][0]), 0),
    "a complex array, the second column off the real line": (
        lambda X: X.to_numpy() + 1j * np.outer(np.arange(len(X)) == 5, [0, 1, 0]), None,
        lambda X: complex(X["b"][5], 1), 5),
}


@pytest.mark.parametrize("case", list(COMPLEX_X))
@pytest.mark.parametrize("model", ALL_MODELS + [XGB2Classifier], ids=lambda m: m.__name__)
def test_complex_numbers_are_refused_in_the_packages_words_by_feature(table, model, case):
    """numpy cast complex X to its real part with a warning of its own ("ComplexWarning: Casting
    complex values to real discards the imaginary part") before scikit-learn refused it, and a
    column mixing complex numbers with floats failed with float()'s own words: the package refuses
    it, naming the model, the feature, a value and its row, at fit, predict and predict_proba, with
    no warning; a refused prediction changes nothing."""
    X, y = table
    classifier = model is XGB2Classifier
    y = y > np.median(y) if classifier else y
    made, feature, value, row = COMPLEX_X[case]
    fitted_model = model(**QUICK.get(model, {})).fit(X, y)
    before = fitted_model.predict_proba(X) if classifier else fitted_model.predict(X)
    calls = [("learn from", lambda: model(**QUICK.get(model, {})).fit(made(X), y)),
             ("predict on", lambda: fitted_model.predict(made(X)))]
    if classifier:
        calls.append(("predict on", lambda: fitted_model.predict_proba(made(X))))
    for step, call in calls:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(ValueError) as err:
                call()
        # an array's columns are named as the model names them at that step
        named = feature or re.search(r"feature ('[^']*')", str(err.value)).group(1)[1:-1]
        assert named in ((feature,) if feature else ("X0", "z") if row == 0 else ("X1", "b"))
        assert str(err.value) == checks.COMPLEX_FEATURE % (model.__name__, step, named, value(X), row)
    np.testing.assert_array_equal(fitted_model.predict_proba(X) if classifier else fitted_model.predict(X), before)


def test_a_score_on_huge_targets_reads_32_bit_predictions_in_64_bits():
    """Targets too large to square are scored in units of their largest magnitude: dividing a
    32-bit prediction by it cast the magnitude to a 32-bit float, infinite there, and numpy's
    "overflow encountered in cast" reached the user. The score is the 64-bit one, with no text."""
    from sklearn.metrics import r2_score

    from quib.metrics import regression_score

    y = np.array([1.0, 4.0, 2.0, 5.0]) * 1e200
    predicted = np.array([1.0, 3.0e38, 2.0e38, 3.3e38], dtype=np.float32)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = regression_score(y, predicted)
    assert got == r2_score(y / 5e200, predicted.astype(float) / 5e200)


@pytest.mark.parametrize("model", ALL_MODELS, ids=lambda m: m.__name__)
def test_a_regression_target_of_text_is_named(table, model):
    X, y = table
    with pytest.raises(ValueError) as err:
        model(**QUICK.get(model, {})).fit(X, ["t%d" % i for i in range(len(y))])
    assert str(err.value) == "y must hold one number per row: it holds text ('t0')."


@pytest.mark.parametrize("model", ALL_MODELS, ids=lambda m: m.__name__)
def test_a_regression_score_names_its_target_and_survives_huge_values(table, model):
    X, y = table
    fitted_model = model(**QUICK.get(model, {})).fit(X, y)
    with pytest.raises(ValueError, match=r"^y must hold one number per row: it holds text \('t0'\)\.$"):
        fitted_model.score(X, ["t%d" % i for i in range(len(y))])
    with pytest.raises(ValueError, match="^y should be a 1d array"):
        fitted_model.score(X, np.column_stack([y, y]))
    from sklearn.metrics import r2_score

    # Squares of 1e300 overflow: the score is that of the same values in other units.
    expected = r2_score(y, fitted_model.predict(X) / 1e300)
    assert fitted_model.score(X, y * 1e300) == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize("weight", [np.inf, np.nan, -np.inf, 1.7e308, [1.7e308] * 160, [1.0] * 159 + [np.nan]])
@pytest.mark.parametrize("model", [TreeRegressor, GLMRegressor, FIGSRegressor], ids=lambda m: m.__name__)
def test_weights_whose_sum_is_not_finite_are_refused(table, model, weight):
    with pytest.raises(ValueError, match="^sample_weight must hold finite weights of at least 0 whose sum is finite"):
        model(**QUICK.get(model, {})).fit(*table, sample_weight=weight)


@pytest.mark.parametrize("call, message", [
    (lambda X, y: TreeRegressor().fit(X, y).predict(X, check_input=0), refusal("flag", 0, "check_input")),
    (lambda X, y: TreeClassifier().fit(X, y > y.mean()).predict_proba(X, check_input=""),
     refusal("flag", "", "check_input")),
    (lambda X, y: TreeRegressor().fit(X, y, check_input=[]), refusal("flag", [], "check_input")),
    (lambda X, y: TreeRegressor(max_depth=2**63).fit(X, y),
     refusal("int_between", 2**63, "max_depth", least=1, most=2**63 - 1)),
    (lambda X, y: TreeClassifier(min_samples_leaf=2**64).fit(X, y > y.mean()),
     refusal("int_between", 2**64, "min_samples_leaf", least=1, most=2**63 - 1)),
], ids=["predict-flag", "proba-flag", "fit-flag", "depth", "leaf"])
def test_tree_settings_beyond_what_the_tree_counts_are_refused(table, call, message):
    refused(lambda: call(*table), message)


def test_a_frame_naming_a_column_twice_is_refused(table):
    X, y = table
    twice = X.set_axis(["z", "b", "z"], axis=1)
    with pytest.raises(ValueError, match=r"^The columns of X must be named once each: \['z'\]"):
        GLMRegressor().fit(twice, y)


# Explainers ----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def fitted(table):
    X, y = table
    return GLMRegressor(feature_names=list(X.columns)).fit(X, y)


@pytest.mark.parametrize("make", [
    lambda m, X, y: PDP(m, feature_names=list(X.columns)).fit(X),
    lambda m, X, y: PFI(m, feature_names=list(X.columns)).fit(X, y),
    lambda m, X, y: SHAP(m, feature_names=list(X.columns)).fit(X),
    lambda m, X, y: LIME(m, feature_names=list(X.columns)).fit(X, y),
], ids=["PDP", "PFI", "SHAP", "LIME"])
@pytest.mark.parametrize("estimator", [None, 1.5, "glm"])
def test_an_explainer_of_no_model_is_refused(table, make, estimator):
    X, y = table
    refused(lambda: make(estimator, X, y),
            "estimator must be a fitted model with a predict method, not %r." % (estimator,))


@pytest.mark.parametrize("name, value, kind, extra", [
    ("grid", 1, "int_at_least", {"least": 2}),
    ("grid", 2**64, "int_at_least", {"least": 2}),
    ("kind", "mean", "one_of", {"members": ("average", "individual", "both")}),
    ("sample_size", 2.5, "positive_int", {}),
    ("feature_names", "z", "listing", {}),
])
def test_partial_dependence_settings_are_refused_at_fit(table, fitted, name, value, kind, extra):
    X, _ = table
    refused(lambda: PDP(fitted, **{name: value}).fit(X), checks.refusal(kind, value, name, **extra))


def test_partial_dependence_and_lime_read_a_frame_by_its_names(table, fitted):
    X, y = table
    shuffled = X[["m", "z", "b"]]
    names = list(X.columns)
    pdp = PDP(fitted, feature_names=names)
    pdp.fit(X)
    same = PDP(fitted, feature_names=names)
    same.fit(shuffled)
    np.testing.assert_allclose(same.explain("b").value["outputs"]["average"], pdp.explain("b").value["outputs"]["average"])
    lime = LIME(fitted, feature_names=names)
    lime.fit(shuffled, y)
    explained = lime.local_explain_data(shuffled.iloc[:1])
    row = dict(zip(explained.value["feature_names"], explained.value["value"]))
    assert row["b"] == pytest.approx(X["b"].iloc[0])


@pytest.mark.parametrize("explain", [
    lambda m, X, y: (lambda e: (e.fit(X, y), e.pfi().value)[1])(PFI(m, feature_names=["z", "b", "m"])),
    lambda m, X, y: ALE(m, feature_names=["z", "b", "m"]).fit(X).explain("b").value["outputs"],
], ids=["PFI", "ALE"])
def test_pfi_and_ale_read_a_frame_by_its_names(table, explain):
    X, y = table
    model = XGB1Regressor(n_estimators=10).fit(X.to_numpy(), y)  # fitted without names: it reads by position
    by_name = explain(model, X[["m", "z", "b"]], y)
    first = explain(model, X, y)
    if isinstance(first, dict):
        assert dict(zip(by_name["feature_names"], by_name["importance"])) == \
            dict(zip(first["feature_names"], first["importance"]))
    else:
        np.testing.assert_allclose(by_name, first)


@pytest.mark.parametrize("features, message", [
    (np.nan, "Invalid features: nan. Choose one of 'z', 'b', 'm'."),
    ([], "Invalid features: []. Choose one of 'z', 'b', 'm'."),
    ("zzz", "Invalid features: 'zzz'. Choose one of 'z', 'b', 'm'."),
    (["b", "zzz"], "Invalid item of features: 'zzz'. Choose among 'z', 'b', 'm'."),
], ids=["nan", "empty", "unknown", "unknown-item"])
def test_shap_refuses_a_feature_that_is_not_one_of_its_names(table, fitted, features, message):
    X, _ = table
    explainer = SHAP(fitted, feature_names=list(X.columns), masker_sample_size=20, sample_size=10)
    explainer.fit(X)
    refused(lambda: explainer.global_explain_data(features), message)
    refused(lambda: explainer.get_global_explain(features), message)
    assert explainer.shap_val is None


EXPLAINERS_ON_ROWS = [
    ("PDP", lambda m, X, y: PDP(m, feature_names=list(X.columns)), lambda e, X: e.explain("b").value["grid_values"][0]),
    ("SHAP", lambda m, X, y: SHAP(m, feature_names=list(X.columns), masker_sample_size=20, sample_size=10),
     lambda e, X: e.local_explain_data(X.iloc[:1]).value["feature_values"]),
    ("LIME", lambda m, X, y: LIME(m, feature_names=list(X.columns)),
     lambda e, X: e.local_explain_data(X.iloc[:1]).value["value"]),
]


@pytest.mark.parametrize("make, use", [e[1:] for e in EXPLAINERS_ON_ROWS], ids=[e[0] for e in EXPLAINERS_ON_ROWS])
def test_explainers_read_rows_given_as_lists_and_name_a_column_of_text(table, fitted, make, use):
    X, y = table
    explainer = make(fitted, X, y)
    explainer.fit(X.to_numpy().tolist(), y) if isinstance(explainer, LIME) else explainer.fit(X.to_numpy().tolist())
    assert np.isfinite(np.asarray(use(explainer, X), dtype=float)).all()
    texts = X.assign(b=["v%d" % i for i in range(len(X))])
    for rows in (texts, texts.to_numpy()):
        with pytest.raises(ValueError, match=r"^Column ('b'|1) holds text \('v0'\)"):
            explainer.fit(rows, y) if isinstance(explainer, LIME) else explainer.fit(rows)


# Interpreters --------------------------------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda u, X, y: u.global_interpret(X=1.5), "X must be a two-dimensional table of numbers"),
    (lambda u, X, y: u.global_interpret(X=X[:, :2]), "X must be a two-dimensional table of numbers"),
    (lambda u, X, y: u.global_interpret(X=[["a", "b", "c"]]), "X must be a two-dimensional table of numbers"),
    (lambda u, X, y: u.get_local_fi(X[:1], ["yes"]), "y must hold one number per row of X"),
    (lambda u, X, y: u.get_local_fi(X[:1], y[:3]), "y must hold one number per row of X"),
    (lambda u, X, y: u.get_local_fi(X[:1], None), "y is required."),
    (lambda u, X, y: u.global_interpret(X, main_grid_size=10**12),
     refusal("int_between", 10**12, "main_grid_size", least=1, most=100000)),
], ids=["lone-number", "two-columns", "text", "text-target", "long-target", "no-target", "grid"])
def test_interpreters_refuse_rows_they_cannot_read(table, fitted, call, message):
    X, y = table
    unp = fitted.parse_model()
    with pytest.raises(QuibError, match="^" + re.escape(message)):
        call(unp, X.to_numpy(), y)


@pytest.fixture(scope="module")
def tree_interpreters(table):
    X, y = table
    out = {}
    for model in (TreeRegressor(max_depth=3), FIGSRegressor(max_iter=5)):
        unp = model.fit(X, y).parse_model()
        unp.global_interpret(X=X.to_numpy(), y=y)
        out[type(model).__name__] = unp
    return out


@pytest.mark.parametrize("kind", ["TreeRegressor", "FIGSRegressor"])
@pytest.mark.parametrize("view, message", [
    (dict(root=10**12), "root must be an integer from 0 to %d, not 1000000000000."),
    (dict(root=np.nan), "root must be an integer from 0 to %d, not nan."),
    (dict(tree_idx=10**6), "tree_idx must be an integer from 0 to %d, not 1000000."),
    (dict(depth=np.nan), refusal("int_at_least", np.nan, "depth", least=0)),
    (dict(depth="3"), refusal("int_at_least", "3", "depth", least=0)),
    (dict(figsize=(20, np.inf)), refusal("size", (20, np.inf), "figsize")),
], ids=["root-beyond", "root-nan", "tree-beyond", "depth-nan", "depth-text", "size"])
def test_tree_drawings_refuse_a_view_beyond_the_tree(tree_interpreters, kind, view, message):
    unp = tree_interpreters[kind]
    view = dict(view)
    figsize = view.pop("figsize", (20, 10))
    result = unp.get_global_tree(**view)  # recorded as asked; the drawing checks it against the tree
    last = len(unp.children_left_[0]) - 1 if "root" in view else len(unp.sklearn_trees_) - 1
    refused(lambda: unp.plot_global_tree(result, figsize=figsize), message % last if "%d" in message else message)


@pytest.mark.parametrize("call", [
    lambda unp, X: unp.get_local_tree(X[:1]),
    lambda unp, X: unp.get_tree_heatmap(3, 0, 0, X),
    lambda unp, X: unp.global_interpret(X),
], ids=["local", "heatmap", "importance"])
def test_a_tree_sum_view_refuses_rows_its_model_cannot_predict(table, tree_interpreters, call):
    X = table[0].to_numpy().copy()
    X[0, 1] = np.nan
    refused(lambda: call(tree_interpreters["FIGSRegressor"], X),
            "X holds a missing or infinite value in column 'b', which the model cannot predict from: fill it first.")


@pytest.fixture(scope="module")
def glm_views(table, fitted):
    X, y = table
    unp = fitted.parse_model()
    unp.global_interpret(X.to_numpy(), y=y)
    return unp, unp.get_fi(), unp.get_main_effect("b"), unp.get_local_fi(X.to_numpy()[:1], y[:1])


@pytest.mark.parametrize("call, message", [
    (lambda u, fi, main, local: u.plot_fi(None),
     "interpret_result must be a result that this interpreter's get_ operation returned, not None."),
    (lambda u, fi, main, local: u.plot_main_effect("b"),
     "interpret_result must be a result that this interpreter's get_ operation returned, not 'b'."),
    (lambda u, fi, main, local: u.plot_fi(fi, figsize=(0, 0)), refusal("size", (0, 0), "figsize")),
    (lambda u, fi, main, local: u.plot_fi(fi, max_show="3"), refusal("int_at_least", "3", "max_show", least=0)),
    (lambda u, fi, main, local: u.plot_local_fi(local, max_show=-1), refusal("int_at_least", -1, "max_show", least=0)),
    (lambda u, fi, main, local: u.plot_main_effect(main, scaler=1.5),
     "scaler must be a function of a feature name and its values, or None, not 1.5."),
], ids=["no-result", "text-result", "zero-size", "text-count", "negative-count", "scaler"])
def test_interpreter_plots_refuse_what_they_cannot_draw_by_name(glm_views, call, message):
    refused(lambda: call(*glm_views), message)


@pytest.mark.parametrize("call, message", [
    (lambda u: u.plot_llm_violin(None), NOT_A_RESULT % (None,)),
    (lambda u: u.plot_llm_pc(u.get_llm_pc(), figsize=(8, -1)), refusal("size", (8, -1), "figsize")),
    (lambda u: u.plot_llm_profile(u.get_llm_profile("b"), scaler="log"), NOT_A_SCALER % ("log",)),
], ids=["no-result", "size", "scaler"])
def test_network_plots_refuse_what_they_cannot_draw_alike(table, call, message):
    X, y = table
    unp = ReLUDNNRegressor(hidden_layer_sizes=(4,), max_epochs=2).fit(X, y).parse_model()
    unp.global_interpret(X.to_numpy(), y)
    refused(lambda: call(unp), message)


def test_interpreters_read_a_frame_by_its_names(table, fitted):
    X, y = table
    unp = fitted.parse_model()
    first = unp.get_local_fi(X.iloc[:1].to_numpy(), y[:1]).value
    by_name = unp.get_local_fi(X[["b", "m", "z"]].iloc[:1], y[:1]).value
    np.testing.assert_allclose(by_name["feature_scores"], first["feature_scores"])


# Purification, searches, wrappers ------------------------------------------------------------

def items():
    def item(fidx, values, edges):
        return {"fidx": fidx, "values": np.asarray(values, dtype=float), "density": None,
                "split_unique_list": [np.asarray(e, dtype=float) for e in edges]}
    return ({"a x b": item((0, 1), [[1, 2], [3, 4]], [[0, 5, 10], [0, 1, 2]])},
            {"a": item((0,), [10, 20], [[0, 3, 10]])})


def purify_args(**change):
    parents, children = items()
    return dict(dict(x=None, parent_item_all=parents, child_item_all=children, weighted_purification=False,
                     feature_names=["a", "b"], feature_types=["numerical", "categorical"]), **change)


@pytest.mark.parametrize("call, message", [
    (lambda: purifymd(np.ones((2, 2)), tol=-1), checks.refusal("at_least_zero", -1, "tol")),
    (lambda: purifymd(np.ones((2, 2)), verbose="yes"), checks.refusal("flag", "yes", "verbose")),
    (lambda: purifymd(np.ones((2, 2)), max_sweeps=2**64), checks.refusal("positive_int", 2**64, "max_sweeps")),
    (lambda: purifymd_once(np.ones((2, 2)), 3), checks.refusal("listing", 3, "marg_int_list")),
    (lambda: purify_interactions(**purify_args(parent_item_all=[1])),
     "parent_item_all must be a dict of items by name, not [1]."),
    (lambda: purify_interactions(**purify_args(weighted_purification=None)), "weighted_purification is required."),
    (lambda: purify_interactions(**purify_args(tol=np.nan)), checks.refusal("at_least_zero", np.nan, "tol")),
    (lambda: purify_interactions(**purify_args(n_jobs="all")), checks.refusal("int_at_least", "all", "n_jobs", least=-1)),
    (lambda: purify_interactions(**purify_args(feature_names="ab")), checks.refusal("listing", "ab", "feature_names")),
    (lambda: purify_interactions(**purify_args(weighted_purification=True)),
     "x must be a two-dimensional array: one row per sample, one column per feature."),
], ids=["tol", "verbose", "max_sweeps", "marginals", "items", "weighted-none", "tol-nan", "n_jobs", "names", "no-rows"])
def test_purification_settings_are_refused_by_name(call, message):
    refused(call, message)


@pytest.mark.parametrize("call", [lambda: purifymd([[1.0, 2.0]]), lambda: check_md("table")])
def test_a_table_that_is_not_an_array_is_named(call):
    with pytest.raises(TypeError, match="^The table mat must be a numpy array"):
        call()


@pytest.fixture(scope="module")
def search(table):
    return QbGridSearchCV(GLMRegressor(), {"l2_regularization": [0.0, 0.1]}).fit(*table)


@pytest.mark.parametrize("options, message", [
    ({"param": "alpha"}, checks.refusal("one_of", "alpha", "param", members=["l2_regularization"])),
    ({"param": "l2_regularization", "metrics": ["zzz"]}, "Invalid item of metrics: 'zzz'."),
    ({"param": "l2_regularization", "figsize": 8}, checks.refusal("size", 8, "figsize")),
])
def test_search_plots_refuse_what_was_not_searched(search, options, message):
    with pytest.raises(QuibError, match="^" + re.escape(message)):
        search.plot(**options)


@pytest.mark.parametrize("estimator", [None, 3, "glm"])
def test_a_search_of_no_model_is_refused(estimator):
    refused(lambda: QbGridSearchCV(estimator, {"a": [1]}),
            "estimator must be a model with fit and predict methods, not %r." % (estimator,))


@pytest.mark.parametrize("name", ["predict_func", "fit_func"])
def test_a_wrapper_refuses_functions_that_cannot_be_called(table, name):
    funcs = {"predict_func": lambda X: np.zeros(len(X)), "fit_func": lambda X, y, w: None, name: 2.5}
    refused(lambda: RegressorWrapper(**funcs).fit(*table).predict(table[0]), "%s must be a function, not 2.5." % name)


def fitted_explainer(make, X, y):
    explainer = make()
    explainer.fit(X, y) if y is not None else explainer.fit(X)
    return explainer


@pytest.mark.parametrize("call, message", [
    (lambda m, X, y: PFI.plot_fi(fitted_explainer(lambda: PFI(m), X, y).pfi(), max_show="10"),
     refusal("int_at_least", "10", "max_show", least=0)),
    (lambda m, X, y: PDP.plot_ice(None, sample_size=None), "sample_size is required."),
    (lambda m, X, y: fitted_explainer(lambda: LIME(m), X, y).local_explain_data(X.iloc[:1], centered="yes"),
     refusal("flag", "yes", "centered")),
    (lambda m, X, y: fitted_explainer(lambda: SHAP(m, masker_sample_size=0), X, None),
     refusal("positive_int", 0, "masker_sample_size")),
    (lambda m, X, y: fitted_explainer(lambda: ALE(m), X.assign(b="v"), None),
     "x must be a table of numbers: one row per sample, one column per feature."),
    (lambda m, X, y: QbGridSearchCV(GLMRegressor(), {"l2_regularization": [0.0]}).fit(None, y),
     "x must be a two-dimensional array: one row per sample, one column per feature."),
], ids=["pfi-max_show", "ice-sample_size", "lime-centered", "shap-masker", "ale-text", "search-no-rows"])
def test_explainer_and_search_calls_refuse_by_name(table, fitted, call, message):
    X, y = table
    refused(lambda: call(fitted, X, y), message)


def test_a_tree_beyond_the_model_is_refused(table):
    X, y = table
    unp = FIGSRegressor(max_iter=5).fit(X, y).parse_model()
    unp.global_interpret(X.to_numpy())
    n = len(unp.trees_)
    refused(lambda: unp.get_tree_heatmap(3, 0, n, X.to_numpy()),
            refusal("int_between", n, "tree_idx", least=0, most=n - 1))


@pytest.mark.parametrize("call, error, message", [
    (lambda r: PDP.plot_pdp(r, figsize=8), QuibError, refusal("size", 8, "figsize")),
    (lambda r: PDP.plot_pdp(r, sliced_line="yes"), QuibError, refusal("flag", "yes", "sliced_line")),
    (lambda r: PDP.plot_pdp(r, scaler=1.5), ValueError,
     "scaler must be a function of (feature_name, values), as a pipeline's transform_original, not 1.5."),
], ids=["figsize", "sliced_line", "scaler"])
def test_drawing_arguments_are_refused_by_name(table, fitted, call, error, message):
    X, _ = table
    pdp = PDP(fitted, feature_names=list(X.columns))
    pdp.fit(X)
    with pytest.raises(error) as err:
        call(pdp.explain("b"))
    assert str(err.value) == message


@pytest.mark.parametrize("plot", [PDP.plot_pdp, PDP.plot_ice, PDP.plot_hstats_fi, PFI.plot_fi, LIME.plot_lime,
                                  lambda r: SHAP.plot_shap(r, "bar")],
                         ids=["pdp", "ice", "hstats", "pfi", "lime", "shap"])
@pytest.mark.parametrize("result", [None, 3, "pdp", [1, 2]])
def test_a_plot_of_something_that_is_no_result_is_refused(plot, result):
    refused(lambda: plot(result),
            "explain_result must be a result that this explainer's explain step returned, not %r." % (result,))


# ---------------------------------------------------------------- the data side
# Splits, tables, detectors and test samples given what a user may pass by mistake, and the drift
# and correlation numbers a user reads, checked against numpy and pandas.

from quib.checks import split_positions  # noqa: E402
from quib.data.base import DataSet  # noqa: E402
from quib.data.cullkit import FeatureSelection  # noqa: E402
from quib.data.outlier_detection import QbOD  # noqa: E402
from quib.data.splitaudit.splitaudit import TrainTestValidation  # noqa: E402
from quib.workflow.recorddesk import DataGraph  # noqa: E402


@pytest.fixture(scope="module")
def lending():
    rng = np.random.default_rng(11)
    n = 200
    frame = pd.DataFrame({"Income": rng.lognormal(10.5, 0.5, n).round(), "Age": rng.integers(18, 80, n),
                          "City": rng.choice(["Oslo", "Lima", "Pune"], n), "Debt": rng.gamma(2, 900, n)})
    frame.loc[::9, "Income"] = np.nan
    frame["Label"] = ((frame["Age"] - 45) / 15 + rng.normal(size=n) > 0).astype(int)
    return frame


def mask(n, first):
    m = np.zeros(n, bool)
    m[:first] = True
    return m


@pytest.mark.parametrize("train, test, message", [
    (np.arange(-5, 100), np.arange(100, 200), "train_idx holds -5, which is not a row position: the table's rows are 0 to 199."),
    (np.arange(150), np.arange(150, 205), "test_idx holds 200, which is not a row position: the table's rows are 0 to 199."),
    (np.arange(120), np.arange(100, 200), "Row 100 is in both train_idx and test_idx: a row belongs to one part of the split."),
    (np.zeros(150, int), np.arange(150, 200), "train_idx holds the row 0 more than once."),
    (np.arange(200), [], "test_idx holds no row: both parts of a split need rows."),
    (["a", "b"], np.arange(100, 200), "train_idx must be row positions (integers from 0 to 199) or a mask of one "
                                      "True/False per row, not 'a'."),
    (np.arange(100) + 0.5, np.arange(100, 200), "train_idx must be row positions (integers from 0 to 199) or a mask "
                                                "of one True/False per row, not 0.5."),
    (mask(150, 100), np.arange(150, 200), "train_idx is a mask of 150 values for a table of 200 rows: give one "
                                          "True/False per row."),
    (None, np.arange(10), "train_idx must be row positions (integers from 0 to 199) or a mask of one True/False per "
                          "row, not None."),
])
def test_split_positions_are_refused_by_name_alike_by_the_data_set_and_the_split_checks(lending, train, test, message):
    meta = {c: "numerical" for c in lending.columns}
    makers = [lambda: TrainTestValidation(lending, train, test, meta)]
    if train is not None:
        makers.append(lambda: DataSet(lending, "Label", train_idx=train, test_idx=test))
    for make in makers:
        with pytest.raises(QuibError) as refused:
            make()
        assert str(refused.value) == message


def test_boolean_masks_are_taken_as_the_rows_they_mark(lending):
    m = mask(len(lending), 150)
    ds = DataSet(lending, "Label", train_idx=m, test_idx=~m)
    np.testing.assert_array_equal(ds.train_idx, np.arange(150))
    np.testing.assert_array_equal(ds.test_idx, np.arange(150, 200))
    sizes = TrainTestValidation(lending, m, ~m, {c: "numerical" for c in lending.columns}).size_comparison()
    assert sizes.iloc[0].tolist() == [150, 50]
    assert [len(p) for p in split_positions(list(m), list(~m), 200)] == [150, 50]


@pytest.mark.parametrize("change, message", [
    (lambda f: f.assign(Opened=pd.Timestamp("2020-01-01") + pd.to_timedelta(np.arange(len(f)), "D")),
     "Feature 'Opened' holds dates or times (dtype datetime64[ns]), which are not numbers"),
    (lambda f: f.assign(Term=pd.to_timedelta(np.arange(len(f)), "h")),
     "Feature 'Term' holds dates or times (dtype timedelta64[ns])"),
    (lambda f: f.assign(Grade=["A", 1] * (len(f) // 2)),
     "Feature 'Grade' mixes values of different kinds (numbers, text) in one column (dtype object)"),
    (lambda f: f.iloc[:5], "test_ratio 0.2 of 5 rows leaves 4 training and 1 test rows: each part needs at least 2 rows"),
    (lambda f: f.iloc[:1].assign(Label=1.5), "test_ratio 0.2 of 1 rows leaves 0 training and 1 test rows"),
    (lambda f: f.assign(Label=np.r_[1, np.zeros(len(f) - 1, int)]),
     "The class 1 of the target 'Label' has 1 row: a split that keeps both classes in each part needs at least two"),
])
def test_tables_a_split_cannot_serve_are_refused_naming_the_column(lending, change, message):
    frame = change(lending)
    task = "regression" if frame["Label"].dtype == float else None
    with pytest.raises(QuibError, match=re.escape(message)):
        DataSet(frame, "Label", task_type=task)


@pytest.mark.parametrize("make, message", [
    (lambda f: TrainTestValidation(None, [0], [1], {}), "data must be a pandas DataFrame, not None."),
    (lambda f: TrainTestValidation(f, [0], [1], None), "meta_info must map every column of the table to its type"),
    (lambda f: TrainTestValidation(f, [0], [1], {"Age": "numerical"}), "meta_info gives no type for the column 'Income'"),
    (lambda f: TrainTestValidation(f, [0, 1], [2, 3], {c: "numerical" for c in f}).feature_drift(distance_metric="zzz"),
     "Invalid distance_metric: 'zzz'. Choose one of 'PSI', 'WD1', 'KS', 'Euclidean'."),
    (lambda f: TrainTestValidation(f, [0, 1], [2, 3], {c: "numerical" for c in f}).feature_drift(show_feature="zzz"),
     "Invalid show_feature: 'zzz'. Choose one of 'Income', 'Age', 'City', 'Debt', 'Label'."),
    (lambda f: TrainTestValidation(f, [0, 1], [2, 3], {c: "numerical" for c in f}).feature_drift("Age",
                                                                                                 figsize=(1e6, 1e6)),
     "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not (1000000.0, 1000000.0)."),
    (lambda f: __import__("quib.data.soundnessaudit.soundnessaudit", fromlist=["x"]).DataIntegrityCheck("x", {}),
     "data must be a pandas DataFrame, not 'x'."),
    (lambda f: __import__("quib.data.soundnessaudit.soundnessaudit", fromlist=["x"]).DataIntegrityCheck(f, None)
     .long_string(quantile_threshold=2), "quantile_threshold must be a number greater than 0 and at most 1, not 2."),
    (lambda f: QbOD["zzz"], "Invalid detector key: 'zzz'. Choose one of 'if', 'cb', 'pca', 'cbtree', 'knn', 'hbos', "
                            "'ocsvm', 'ecod'."),
])
def test_wrong_objects_and_names_are_refused_by_the_argument(lending, make, message):
    with pytest.raises(QuibError, match=re.escape(message)):
        make(lending)


@pytest.mark.parametrize("key", ["cb", "pca", "knn", "hbos", "ocsvm", "ecod", "if", "cbtree"])
def test_every_detector_reads_a_frame_by_name_and_refuses_missing_values_by_feature(lending, key):
    options = {"if": dict(n_estimators=20, random_state=0), "cbtree": dict(min_samples_leaf=20)}.get(key, {})
    x = lending[["Age", "Debt", "Income"]].fillna(lending["Income"].median())
    np.random.seed(7)
    expected_draw = np.random.random()
    np.random.seed(7)
    detector = QbOD[key](**options)
    detector.fit(x)
    assert np.random.random() == expected_draw  # numpy's process-wide generator is left where it was
    np.testing.assert_allclose(detector.decision_function(x[["Income", "Age", "Debt"]]), detector.decision_function(x))
    with pytest.raises(ValueError, match="missing"):
        detector.decision_function(x.drop(columns="Debt"))
    with pytest.raises(QuibError, match="^The feature 'Income' holds missing values"):
        QbOD[key](**options).fit(lending[["Age", "Debt", "Income"]])
    with pytest.raises(QuibError, match="^threshold must be a number from 0 to 1"):
        detector.predict(x, threshold=1.5)


@pytest.mark.parametrize("threshold", [np.nan, np.inf, 2, -1, 0])
@pytest.mark.parametrize("method", ["cor", "dcor", "pfi"])
def test_a_selection_threshold_outside_0_1_is_refused_not_an_empty_selection(method, threshold):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(80, 3))
    fs = FeatureSelection(method=method, threshold=threshold, X=x, y=x[:, :1] + rng.normal(size=(80, 1)),
                          feature_names=["a", "b", "c"], target_name="t")
    with pytest.raises(QuibError, match=re.escape("threshold must be a number greater than 0 and at most 1, not %r."
                                                  % threshold)):
        fs.cullkit()


def test_correlation_selection_reads_pairwise_complete_rows(lending):
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(data=lending)
    api.prepare_data(target="Label", silent=True)
    assert api.select_feature("cor", apply_result=False).msg is None
    result = api.fs_list[-1]
    got = dict(zip(result["feature_names"], result["importance"]))
    train = lending.iloc[api.dataset.train_idx]
    for feature in ("Income", "Age", "Debt"):
        assert got[feature] == pytest.approx(train[feature].corr(train["Label"]), rel=1e-9)
    assert api.select_feature("cor", corr_algorithm="zzz").msg == \
        "Invalid corr_algorithm: 'zzz'. Choose one of 'pearson', 'spearman', 'kendall'."


def numpy_psi(reference, current, bins=10):
    edges = np.histogram_bin_edges(reference, bins)
    inner = edges[1:-1]
    r = np.bincount(np.searchsorted(inner, reference, side="right"), minlength=bins) / len(reference)
    c = np.bincount(np.searchsorted(inner, current, side="right"), minlength=bins) / len(current)
    r, c = np.maximum(r, 1e-4), np.maximum(c, 1e-4)
    return float(np.sum((c - r) * np.log(c / r)))


def test_drift_psi_is_one_number_on_every_path_and_does_not_change_under_a_rescale(lending):
    from quib.config.knobsheet import od_param_items
    from quib.distances import twosample_test
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    frame = lending.drop(columns="Income")  # integer ages sit on equal-width edges
    api = DataAPI()
    api.sampleingest(data=frame)
    api.prepare_data(target="Label", silent=True)
    train, test = api.dataset.train_idx, api.dataset.test_idx
    desk = DataQualityAPI(api, od_param_items).data_quality("drift_test_distance").data
    desk = desk.set_index("Features")["PSI"].astype(float)
    features = ["Age", "Debt"]
    split = TrainTestValidation(frame[features], train, test, {f: "numerical" for f in features}).feature_drift()
    split = split.data.set_index("Features")["PSI"].astype(float)
    values = frame[features].to_numpy(dtype=float)
    direct = twosample_test(values[train], values[test], feature_names=features).value
    rescaled = twosample_test(values[train] * 7.3 + 11, values[test] * 7.3 + 11, feature_names=features).value
    for j, feature in enumerate(features):
        want = numpy_psi(values[train, j], values[test, j])
        assert desk[feature] == pytest.approx(want, abs=5e-5)  # the tables show four decimals
        assert split[feature] == pytest.approx(want, abs=5e-5)
        assert direct["PSI"][j] == pytest.approx(want, rel=1e-9)
        assert rescaled["PSI"][j] == pytest.approx(want, rel=1e-6)


def test_data_quality_names_the_trained_detectors_and_takes_the_sheets_table(lending):
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(data=lending.assign(Income=lending["Income"].fillna(0)))
    api.prepare_data(target="Label", silent=True)
    dq = DataQualityAPI(api)
    result = dq.data_quality("od_score_distribution", method=QbOD["if"](n_estimators=20, random_state=0),
                             threshold=0.9)
    assert result.msg is None
    assert dq.data_quality("od_score_distribution", method="if", threshold=0.9).msg == \
        "Invalid method: 'if' is not a detector trained on this view. Trained: IsolationForest."
    np.random.seed(3)
    expected_draw = np.random.random()
    np.random.seed(3)
    dq.marginal_outlier("IsolationForest", threshold=0.9)
    assert np.random.random() == expected_draw
    with pytest.raises(QuibError, match=re.escape("recorddesk must be the data API (DataAPI) that holds the loaded "
                                                  "data set, not 'x'.")):
        DataQualityAPI("x")


@pytest.mark.parametrize("call, message", [
    (lambda rcit, rff, a, z: rff(a, sigma=np.nan), "sigma must be a finite real number (0 stands for 1), not nan."),
    (lambda rcit, rff, a, z: rff(a, sigma=np.inf), "sigma must be a finite real number (0 stands for 1), not inf."),
    (lambda rcit, rff, a, z: rff(a, num_f=0), "num_f must be an integer from 1 to 2000, not 0."),
    (lambda rcit, rff, a, z: rff(a, num_f=2.5), "num_f must be an integer from 1 to 2000, not 2.5."),
    (lambda rcit, rff, a, z: rff(a, seed=-1), "seed must be an integer of at least 0, not -1."),
    (lambda rcit, rff, a, z: rff(a, num_f=None), "num_f is required."),
    (lambda rcit, rff, a, z: rcit(a, a[::-1], np.where(z == z.max(), np.inf, z)),
     "z must hold no missing values and no infinite ones"),
])
def test_independence_tests_refuse_what_has_no_p_value(call, message):
    from quib.data.causality.rcit import random_fourier_features, rcit_test

    rng = np.random.default_rng(2)
    with pytest.raises(ValueError, match=re.escape(message)):
        call(rcit_test, random_fourier_features, rng.normal(size=(60, 1)), rng.normal(size=(60, 2)))


SIZE = "figsize must be a tuple of two positive numbers (width, height) of at most 100 inches, not %s."


@pytest.mark.parametrize("call, message", [
    # the exclusion lists
    (lambda api, dq: api.set_exclude(None), "exclude_lis is required."),
    (lambda api, dq: api.set_exclude(-1), "exclude_lis must be a list, not -1."),
    (lambda api, dq: api.set_exclude("Age"), "exclude_lis must be a list, not 'Age'."),
    # a selection chart of no selection run
    (lambda api, dq: DataGraph.plot_cullkit(None), "cullkit_result must be the record of a feature selection run "
                                                   "(the data desk's fs after select_feature), not None."),
    (lambda api, dq: DataGraph.plot_cullkit("cor"), "cullkit_result must be the record of a feature selection run "
                                                    "(the data desk's fs after select_feature), not 'cor'."),
    (lambda api, dq: DataGraph.plot_cullkit(api.fs, max_show=0), "max_show must be a positive integer, not 0."),
    (lambda api, dq: DataGraph.plot_cullkit(api.fs, figsize=(1e6, 1e6)), SIZE % "(1000000.0, 1000000.0)"),
    # a detector that is no detector
    (lambda api, dq: dq.data_quality("od_score_distribution", method=5, threshold=0.9).msg,
     'method must be a detector (an object with fit and predict, such as QbOD["if"]()) or a trained detector\'s '
     "name, not 5."),
    (lambda api, dq: dq.fit_get_method(QbOD["if"]), 'method must be a detector (an object with fit and predict, such as '
                                                    'QbOD["if"]()) or a trained detector\'s name, not <class '),
])
def test_data_desk_refusals_name_the_argument(lending, call, message):
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(data=lending.assign(Income=lending["Income"].fillna(0)))
    api.prepare_data(target="Label", silent=True)
    api.select_feature(method="cor", threshold=0.05, apply_result=False)
    dq = DataQualityAPI(api)
    excluded = list(api.dataset.excluded_feature)
    try:
        shown = call(api, dq)
    except QuibError as error:
        shown = str(error)
    assert shown.startswith(message)
    assert api.dataset.excluded_feature == excluded and dq.custom_model_dict == {}


@pytest.mark.parametrize("make, message", [
    (lambda ds: None, "dataset must be a prepared data set (a DataSet after data_prepare), not None."),
    (lambda ds: "credit", "dataset must be a prepared data set (a DataSet after data_prepare), not 'credit'."),
    (lambda ds: DataSet(ds.data_init.assign(Big=ds.data_init["Debt"] * 1e300).drop(columns="Label"), "Big",
                        task_type="regression"), "The squared errors overflow"),
])
def test_model_api_refuses_what_it_cannot_train_on(lending, make, message):
    from quib.workflow.fitdesk import ModelAPI

    ds = DataSet(lending.fillna(0), "Label")
    dataset = make(ds)
    with pytest.raises(QuibError, match=re.escape(message)):
        api = ModelAPI(dataset, ["glm"])
        api.singlerun(api.model_dict["glm"]["estimator"] if isinstance(api.model_dict["glm"], dict)
                      else api.model_dict["glm"], "glm")


# ---------------------------------------------------------------- what a sweep of bad input found

@pytest.fixture(scope="module")
def desks(lending):
    from sklearn.linear_model import LogisticRegression

    from quib.workflow.fitdesk import ModelAPI
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    frame = lending.assign(Income=lending["Income"].fillna(0))
    api = DataAPI()
    api.sampleingest(data=frame)
    api.prepare_data(target="Label", silent=True)
    dq = DataQualityAPI(api)
    dq.fit_get_method(QbOD["ecod"](), model_name="e1")
    ds = DataSet(frame, "Label", task_type="classification", random_state=0)
    fitted = QbOD["pca"]()
    fitted.fit(frame[["Income", "Debt"]])
    return SimpleNamespace(api=api, dq=dq, ds=ds, model=ModelAPI(ds, ["glm"]), frame=frame, detector=fitted,
                           logistic=LogisticRegression())


@pytest.mark.parametrize("call, message", [
    # the data set
    (lambda d: DataSet(d.frame, "Label", feature_names=["Age"], feature_types=-1), "feature_types must be a list, not -1."),
    (lambda d: d.ds.set_excluded_feature(None), "names is required."),
    (lambda d: d.ds.transform_original(["Age"], [1.0]), "Feature ['Age'] is not in the dataset."),
    (lambda d: d.ds.cullkition_rcit(rcit_numf=10**12), "rcit_numf must be an integer from 1 to 2000, not 1000000000000."),
    (lambda d: d.ds.cullkition_rcit(threshold=float("nan")), "threshold must be a number greater than 0 and at most 1"),
    (lambda d: d.ds.apply_cullkit(-1), "selected_features must be a list, not -1."),
    # the split check and the distance chart
    (lambda d: TrainTestValidation(d.frame, np.arange(150), np.arange(150, 200), {c: "numerical" for c in d.frame})
     .leakage_samples(duplicated_result="zzz"), "duplicated_result must be the table of duplicated rows"),
    (lambda d: DataGraph.plot_distance(None), "diagnose_result must be a distance result"),
    # the data-quality desk
    (lambda d: d.dq.get_score_density("e1", threshold=1.5),
     "threshold must be a number from 0 to 1, a quantile of the training scores, not 1.5."),
    (lambda d: d.dq.apply_model(["e1"], 0.9), "Invalid model: ['e1'] is not a detector trained on this view."),
    (lambda d: d.dq.tsne_plot(models=["e1"], thresholds=None), "thresholds is required."),
    (lambda d: d.dq.tsne_plot(models=["e1"], thresholds=[0.9, 0.8]), "thresholds must hold one level per item of models."),
    (lambda d: d.dq.tsne_downsample(models=["e1"], thresholds=[0.9], n_samples=-1),
     "n_samples must be an integer from 1 to 100000, not -1."),
    (lambda d: d.dq.fit_get_method(QbOD["ecod"](), dataset=None), "dataset is required."),
    (lambda d: d.dq.model_config_setting(5), "param_dict must be a dictionary from detector key to its parameters, not 5."),
    # the detectors
    (lambda d: QbOD["knn"]().fit([[1, 2], [3]]), "X must be a table of numbers"),
    (lambda d: QbOD["hbos"]().fit(d.frame[["Age"]].iloc[:0]), "X holds no rows"),
    (lambda d: QbOD["if"]().predict(), "This IsolationForest instance is not fitted yet"),
    # the training desk
    (lambda d: d.model.singlerun("glm", "x"), "pipeline must be a model pipeline"),
    (lambda d: d.model.evaluate(None), "pipeline must be a model pipeline"),
    (lambda d: d.model.model_config_setting([1, 2]), "param_dict must be a dictionary from model key to its parameters"),
    (lambda d: d.model.get_leaderboard(rank_metric="zzz"), "Invalid rank_metric: 'zzz'."),
    (lambda d: d.model.make_pipeline(5), "estimator must be a model (with fit or predict), not 5."),
    # the selection
    (lambda d: FeatureSelection(method="cor", X=[[1, 2], [3]], y=[0, 1], feature_names=["a", "b"]).cullkit(),
     "X must be a two-dimensional table of numbers"),
    (lambda d: FeatureSelection(method="cor", X=np.ones((4, 2)), y=[0, 1], feature_names=["a", "b"]).cullkit(),
     "y must hold one number per row of X (4 rows)"),
    (lambda d: FeatureSelection(method="cor", X=np.ones((4, 2)), y=np.arange(4), feature_names=["a"]).cullkit(),
     "feature_names must name every column of X (2 columns)"),
    (lambda d: FeatureSelection(method="pfi", estimator=d.logistic, X=np.ones((4, 1)), y=np.arange(4) % 2,
                                feature_names=["a"]).cullkit(), "estimator must be a model fitted on X"),
])
def test_a_sweep_of_bad_input_is_refused_by_name(desks, call, message):
    with pytest.raises((QuibError, ValueError)) as error:  # scikit-learn's own not-fitted error is a ValueError
        call(desks)
    assert str(error.value).startswith(message)


# ---------------------------------------------------------------- diagnostics: the last raw errors and silent results

FINITE_MODELS = [GLMRegressor, XGB1Regressor, FIGSRegressor, GAMRegressor, XGB2Regressor, EBMRegressor,
                 ReLUDNNRegressor, GAMINetRegressor]
# The classifiers beside them, for the checks that read the target.
FINITE_CLASSIFIERS = [GLMClassifier, XGB1Classifier, TreeClassifier, FIGSClassifier, GAMClassifier, XGB2Classifier,
                      EBMClassifier]


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("model", FINITE_MODELS, ids=lambda m: m.__name__)
def test_a_model_that_learns_from_finite_values_names_the_feature_of_a_missing_one(table, model, bad):
    X, y = table
    X = X.copy()
    X.loc[7, "b"] = bad
    with pytest.raises(ValueError) as err:
        model().fit(X, y)
    word = "a missing value (NaN)" if np.isnan(bad) else "an infinite value (%r)" % bad
    assert str(err.value) == MODEL_MISSING_X % (model.__name__, "learn from", word, "b", 7)


@pytest.mark.parametrize("model", [GAMRegressor, XGB2Regressor], ids=lambda m: m.__name__)
def test_a_frame_read_by_the_models_feature_names_names_the_feature_it_read(table, model):
    X, y = table
    X = X.copy()
    X.loc[7, "b"] = np.nan
    with pytest.raises(ValueError) as err:  # the frame is read as b, m, z
        model(feature_names=["b", "m", "z"]).fit(X, y)
    assert str(err.value) == MODEL_MISSING_X % (model.__name__, "learn from", "a missing value (NaN)", "b", 7)


@pytest.mark.parametrize("model", FINITE_MODELS + [TreeRegressor] + FINITE_CLASSIFIERS, ids=lambda m: m.__name__)
def test_a_model_names_a_missing_target_and_a_table_without_rows(table, model):
    """scikit-learn's "Input y contains NaN." and "Found array with 0 sample(s)" named no model."""
    X, y = table
    missing, hole, word = y.copy(), np.nan, "a missing value (NaN)"
    if model in FINITE_CLASSIFIERS:  # text labels, one of them None
        y = np.where(y > np.median(y), "yes", "no").astype(object)
        missing, hole, word = y.copy(), None, "a missing value (None)"
    missing[11] = hole
    if model in FINITE_CLASSIFIERS:  # pandas' text column holds its own missing value
        with pytest.raises(ValueError) as err:
            model().fit(X, pd.Series(missing, dtype="string"))
        assert str(err.value) == MODEL_MISSING_Y % (model.__name__, "a missing value (<NA>)", 11)
    with pytest.raises(ValueError) as err:
        model().fit(X, missing)
    assert str(err.value) == MODEL_MISSING_Y % (model.__name__, word, 11)
    with pytest.raises(ValueError) as err:
        model().fit(X.iloc[:0], y[:0])
    assert str(err.value) == MODEL_NO_ROWS % (model.__name__, "X")


@pytest.mark.parametrize("model", FINITE_MODELS[:6] + FINITE_CLASSIFIERS, ids=lambda m: m.__name__)
def test_a_model_names_the_feature_of_a_missing_value_to_predict_on(table, model):
    """scikit-learn's "Input contains NaN." named neither the model nor the feature; the tree
    predicts on missing values. A refused fit leaves the fitted model as it was."""
    X, y = table
    if model in FINITE_CLASSIFIERS:
        y = (y > np.median(y)).astype(int)
    fitted = model().fit(X, y)
    predict = fitted.predict_proba if model in FINITE_CLASSIFIERS else fitted.predict
    before = predict(X)
    holed = X.copy() if model is TreeClassifier else X[["m", "z", "b"]].copy()  # the others read it by name
    holed.loc[4, "b"] = np.nan
    if model is TreeClassifier:
        taken = predict(holed)
        assert taken.shape == before.shape and np.allclose(np.delete(taken, 4, 0), np.delete(before, 4, 0))
    else:
        with pytest.raises(ValueError) as err:
            predict(holed)
        assert str(err.value) == MODEL_MISSING_X % (model.__name__, "predict on", "a missing value (NaN)", "b", 4)
    with pytest.raises(ValueError):
        fitted.fit(X.iloc[:0], y[:0])
    assert np.array_equal(predict(X), before)


def test_an_accuracy_table_whose_squared_errors_overflow_is_refused(reg_pipeline):
    """MSE inf and R2 NaN with no word before: the target is refused as training refuses it."""
    from sklearn.linear_model import LinearRegression

    from quib.data.base import DataSet
    from quib.exceptions import SQUARES_OVERFLOW
    from quib.workflow.pipeline import ModelPipeline

    frame = reg_pipeline.dataset.data.copy()
    frame["y"] = frame["y"] * 1e300
    huge = ModelPipeline(DataSet(frame, "y", task_type="regression", random_state=0), LinearRegression()).fit()
    msg = DiagnoseAPI(huge).model_diagnose("accuracy_table").msg
    assert msg == SQUARES_OVERFLOW % np.abs(frame["y"]).max()


@pytest.mark.parametrize("size, message", [
    (np.inf, "perturb_size must be a positive number, not inf."),
    (1e308, "A noise step of 1e+308 makes feature 'a' infinite at noise level 1: choose a smaller step (perturb_size)."),
])
def test_a_perturbation_size_without_a_finite_result_is_refused(cls_pipeline, size, message):
    assert DiagnoseAPI(cls_pipeline).model_diagnose("robustness_perf", perturb_size=size,
                                                     perturb_features=["a"]).msg == message


def test_a_large_integer_perturbation_size_is_measured(cls_pipeline):
    table = DiagnoseAPI(cls_pipeline).model_diagnose("robustness_perf", perturb_size=2**63,
                                                      perturb_features=["c"]).data
    assert sorted(set(table["Perturbation Size"])) == [k * 2.0**63 for k in range(5)]


def test_a_reliability_bin_count_beyond_memory_is_refused(cls_pipeline):
    from quib.diagnoser.reliability import MOST_BINS

    msg = DiagnoseAPI(cls_pipeline).model_diagnose("reliability_perf", bins=2**63 - 1).msg
    assert msg == checks.refusal("int_between", 2**63 - 1, "bins", least=1, most=MOST_BINS)


def test_lime_names_the_feature_of_a_missing_value_in_the_row(cls_pipeline):
    x, y, _ = cls_pipeline.get_data(train=True)
    lime = LIME(cls_pipeline.estimator, feature_names=["a", "b", "c"],
                feature_types=["numerical", "numerical", "categorical"])
    lime.fit(x, y)
    row = np.array(x[0], dtype=float)
    row[1] = np.nan
    refused(lambda: lime.local_explain_data(row),
            "The row to explain holds a missing or infinite value of feature 'b': LIME explains rows of finite values "
            "only.")
