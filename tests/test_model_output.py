"""What a model gives back, and what the explainers, wrappers and searches make of it: a model that
returns NaN is named, never averaged into NaN tables and empty figures; numbers that overflow or do
not fit the booster are refused in words; the searches refuse what would score NaN; seeds are named
as the caller typed them; and numpy's global generator is left as the caller had it."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from quib.exceptions import MODEL_NOT_FINITE, MULTICLASS, QuibError
from quib.explainer import PDP, PFI, SHAP
from quib.explainer.ale import ALE
from quib.models.glm import GLMClassifier, GLMRegressor
from quib.models.hpo import QbGridSearchCV
from quib.models.wrapper.general import ClassifierWrapper, RegressorWrapper
from quib.models.xgb1 import XGB1Classifier, XGB1Regressor
from quib.models.xgb2.xgboost import XGB2Regressor
from quib.workflow.reasondesk import ExplainAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

NAMES = ["z", "b"]  # column order; the names sort the other way


@pytest.fixture(scope="module")
def data():
    """z in [100, 200], b in [0, 1], a target of both and their product."""
    rng = np.random.default_rng(3)
    x = np.column_stack([rng.uniform(100, 200, 200), rng.uniform(0, 1, 200)])
    y = 0.02 * x[:, 0] + 3 * x[:, 1] + 0.01 * x[:, 0] * x[:, 1] + rng.normal(scale=0.1, size=200)
    return x, y


class Holes(RegressorMixin, BaseEstimator):
    """A fitted regressor that answers NaN where its first feature passes `edge`, as a model does on
    inputs it cannot score."""

    def __init__(self, edge=150.0):
        self.edge = edge

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return np.where(X[:, 0] > self.edge, np.nan, 0.02 * X[:, 0] + X[:, 1])


def pdp_explainer(model, x, **options):
    explainer = PDP(model, feature_names=NAMES, grid=5, **options)
    explainer.fit(x)
    return explainer


def ale_explainer(model, x):
    explainer = ALE(model, feature_names=NAMES, grid=5)
    explainer.fit(x)
    return explainer


def pfi_explainer(model, x, y):
    explainer = PFI(model, feature_names=NAMES)
    explainer.fit(x, y)
    return explainer


NAN_MODEL_CALLS = [
    ("pdp of one feature", lambda m, x, y: pdp_explainer(m, x).explain("z")),
    ("pdp of a pair", lambda m, x, y: pdp_explainer(m, x).explain("z", "b")),
    ("ice curves", lambda m, x, y: pdp_explainer(m, x, kind="individual").explain("b")),
    ("h-statistic", lambda m, x, y: pdp_explainer(m, x).calculate_hstatistics()),
    ("ale of one feature", lambda m, x, y: ale_explainer(m, x).explain("b")),
    ("ale of a pair", lambda m, x, y: ale_explainer(m, x).explain("z", "b")),
    ("pfi", lambda m, x, y: pfi_explainer(m, x, y).pfi()),
    ("shap (would sample for hours)", lambda m, x, y: SHAP(m, feature_names=NAMES).fit(x)),
    ("regressor wrapper", lambda m, x, y: RegressorWrapper(predict_func=m.predict).predict(x)),
    ("classifier wrapper", lambda m, x, y: ClassifierWrapper(
        predict_proba_func=lambda rows: np.c_[1 - m.predict(rows), m.predict(rows)] / 10).predict_proba(x)),
]


@pytest.mark.parametrize("call", [c[1] for c in NAN_MODEL_CALLS], ids=[c[0] for c in NAN_MODEL_CALLS])
def test_a_model_returning_nan_is_named_not_averaged(data, call):
    x, y = data
    with pytest.raises(QuibError, match=re.escape(MODEL_NOT_FINITE)):
        call(Holes().fit(x, y), x, y)


def test_the_hstatistic_of_rows_holding_nan_names_the_model(data):
    """A model that cannot score a missing value made every pair NaN."""
    x, y = data
    x = x.copy()
    x[5, 1] = np.nan

    class Strict(Holes):
        def predict(self, X):
            X = np.asarray(X, dtype=float)
            return 0.02 * X[:, 0] + X[:, 1]

    with pytest.raises(QuibError, match=re.escape(MODEL_NOT_FINITE)):
        pdp_explainer(Strict().fit(x, y), x).calculate_hstatistics()


def test_wrappers_pass_finite_answers_unchanged(data):
    x, y = data
    answer = pd.Series(np.arange(len(x), dtype=float))
    assert RegressorWrapper(predict_func=lambda rows: answer).predict(x) is answer
    labels = np.array(["no", "yes"] * (len(x) // 2))
    assert ClassifierWrapper(predict_func=lambda rows: labels).predict(x) is labels


@pytest.mark.parametrize("show, options", [("pdp", {"uni_feature": "X0"}), ("ale", {"uni_feature": "X0"}),
                                           ("ice", {"uni_feature": "X1"}), ("hstats", {})])
def test_the_explanation_desk_says_what_the_model_did(reg_pipeline, show, options):
    api = ExplainAPI(reg_pipeline)
    api.estimator = Holes(edge=0.5).fit(None)  # the data's X0 lies in [0, 1]
    result = api.model_explain(show, **options)
    assert result.msg == MODEL_NOT_FINITE and result.figure is None


def test_pfi_refuses_a_target_whose_squared_errors_overflow(data):
    x, y = data
    big = 1e300 * y
    model = LinearRegression().fit(x, big)
    with pytest.raises(QuibError, match=r"^The squared errors overflow: the target or the predictions reach \d\.\d+e\+300"):
        pfi_explainer(model, x, big).pfi()
    value = pfi_explainer(LinearRegression().fit(x, y), x, y).pfi().value
    assert np.isfinite(value["importance"]).all() and value["feature_names"][-1] == "b"


PFI_TARGETS = [
    ("regressor-text", False, lambda y: np.array(["t%d" % (i % 2) for i in range(200)], dtype=object),
     "y must hold numbers: 't0' is not one."),
    ("classifier-one-class", True, lambda y: np.zeros(200), "y holds one class only (0.0): a classifier is scored on "
                                                             "both of its classes."),
    ("classifier-other-labels", True, lambda y: np.tile([0.0, 1e300], 100),
     "y holds 1e+300, which is not a class of the classifier ([0, 1])."),
    ("classifier-three-classes", True, lambda y: np.arange(200) % 3, MULTICLASS % 3),
]


@pytest.mark.parametrize("classifier, target, message", [c[1:] for c in PFI_TARGETS], ids=[c[0] for c in PFI_TARGETS])
def test_pfi_refuses_a_target_it_cannot_score(data, classifier, target, message):
    x, y = data
    labels = (y > np.median(y)).astype(int)
    model = DecisionTreeClassifier(max_depth=2).fit(x, labels) if classifier else LinearRegression().fit(x, y)
    with pytest.raises(QuibError) as refused:
        pfi_explainer(model, x, target(y))
    assert str(refused.value) == message


def test_a_regressor_wrapper_names_a_target_of_text(data):
    x, y = data
    wrapper = RegressorWrapper(lambda X: np.zeros(len(X)), fit_func=lambda X, y, w: None)
    with pytest.raises(QuibError, match="^y must hold numbers: 't0' is not one.$"):
        wrapper.fit(x, np.array(["t%d" % (i % 2) for i in range(200)], dtype=object))


def test_shap_of_a_row_holding_nan(data):
    x, y = data
    row = np.array([150.0, np.nan])
    explainer = SHAP(LinearRegression().fit(x, y), feature_names=NAMES)
    explainer.fit(x)
    with pytest.raises(QuibError, match=r"^The row holds NaN in 'b', which this model's explanation cannot take"):
        explainer.local_explain_data(row)
    # A model that scores missing values natively is still explained on such a row.
    explainer = SHAP(HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(x, y), feature_names=NAMES)
    explainer.fit(x)
    assert np.isfinite(explainer.local_explain_data(row).value["shap_values"].values).all()


# ---------------------------------------------------------------- searches

@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"z": rng.uniform(100, 200, 100), "b": rng.uniform(0, 1, 100)})
    return frame, frame["z"] / 100 + frame["b"] + rng.normal(scale=0.1, size=100)


def search(estimator, **options):
    return QbGridSearchCV(estimator, {"max_depth": [1, 2]}, **options)


@pytest.mark.parametrize("ratio, message", [
    (1, "test_ratio must be a number strictly between 0 and 1, not 1."),
    (0.0, "test_ratio must be a number strictly between 0 and 1, not 0.0."),
    (1.5, "test_ratio must be a number strictly between 0 and 1, not 1.5."),
    ("0.2", "test_ratio must be a number strictly between 0 and 1, not '0.2'."),
    (1e-9, "test_ratio 1e-09 leaves 1 of the 100 rows for validation and 99 for training: each part needs at "
           "least 2 for a score."),
    (0.99, "test_ratio 0.99 leaves 99 of the 100 rows for validation and 1 for training: each part needs at "
           "least 2 for a score."),
])
def test_a_search_refuses_a_ratio_that_scores_nan(table, ratio, message):
    x, y = table
    searcher = search(DecisionTreeRegressor(), test_ratio=ratio)
    with pytest.raises(QuibError) as refused:
        searcher.fit(x, y)
    assert str(refused.value) == message and searcher.cv is None


@pytest.mark.parametrize("column, message", [
    (["v%d" % (i % 3) for i in range(100)], "Column 'extra' holds text ('v0')"),
    (pd.date_range("2020-01-01", periods=100), "Column 'extra' holds dates (Timestamp('2020-01-01 00:00:00'))"),
    ([b"ab"] * 100, "Column 'extra' holds bytes (b'ab')"),
])
def test_a_search_names_the_column_it_cannot_fit(table, column, message):
    x, y = table
    x = x.assign(extra=column)
    with pytest.raises(ValueError, match="^" + re.escape(message) + ": the model takes numbers only"):
        search(DecisionTreeRegressor()).fit(x, y)
    # Positions name the column of an array.
    with pytest.raises(ValueError, match=r"^Column 2 holds"):
        search(DecisionTreeRegressor()).fit(x.to_numpy(dtype=object), y)


class CodesText(RegressorMixin, BaseEstimator):
    """A regressor that encodes its text column itself ("v0", "v1", ... become 0, 1, ...)."""

    def __init__(self, max_depth=1):
        self.max_depth = max_depth

    def _codes(self, X):
        return X.assign(extra=X["extra"].str[1:].astype(float)).to_numpy(dtype=float)

    def fit(self, X, y, sample_weight=None):
        self.tree_ = DecisionTreeRegressor(max_depth=self.max_depth, random_state=0)
        self.tree_.fit(self._codes(X), y, sample_weight=sample_weight)
        return self

    def predict(self, X):
        return self.tree_.predict(self._codes(X))


def test_a_search_still_runs_an_estimator_that_encodes_text(table):
    x, y = table
    x = x.assign(extra=["v%d" % (i % 3) for i in range(100)])
    assert np.isfinite(search(CodesText()).fit(x, y).get_result()["R2"]).all()


def test_a_search_of_a_classifier_refuses_three_classes(table):
    x, _ = table
    three = np.arange(100) % 3
    with pytest.raises(QuibError, match="^" + re.escape(MULTICLASS % 3) + "$"):
        search(DecisionTreeClassifier()).fit(x, three)
    # The same numbers are a fine regression target.
    assert np.isfinite(search(DecisionTreeRegressor()).fit(x, three).get_result()["R2"]).all()


SEARCH_REFUSALS = [
    ("huge-target", {}, lambda x, y: (x, y * 1e300, None), "The squared errors overflow: the target or the predictions "
                                                           "reach"),
    ("inf-target", {}, lambda x, y: (x, np.r_[np.inf, y[1:]], None),
     "y holds inf: a regression target must be a finite number in every row."),
    ("nan-target", {}, lambda x, y: (x, np.where(np.arange(100) % 4 == 1, np.nan, y), None),
     "y holds nan: a regression target must be a finite number in every row."),
    ("text-target", {}, lambda x, y: (x, np.array(["t%d" % (i % 2) for i in range(100)], dtype=object), None),
     "y must hold numbers: 't0' is not one."),
    ("inf-weight", {}, lambda x, y: (x, y, np.r_[1.0, np.inf, np.ones(98)]),
     "sample_weight must hold finite weights of at least 0: inf is not one."),
    ("folds-beyond-rows", {"cv": 10**12}, lambda x, y: (x, y, None),
     "cv must be None, a number of folds from 2 to the 100 rows, a splitter or a list of (train, test) index pairs, "
     "not 1000000000000."),
    ("cv-of-numbers", {"cv": [1, 2, 3]}, lambda x, y: (x, y, None), "cv must be None, a number of folds from 2"),
    ("no-setting", {"param_grid": []}, lambda x, y: (x, y, None), "param_grid holds no setting to try."),
    ("lone-setting", {"param_grid": {"max_depth": 1}}, lambda x, y: (x, y, None),
     "param_grid is not a set of settings to try: Parameter grid for parameter 'max_depth' needs to be a list"),
]


@pytest.mark.parametrize("options, data, message", [c[1:] for c in SEARCH_REFUSALS], ids=[c[0] for c in SEARCH_REFUSALS])
def test_a_search_refuses_what_would_score_nan_or_fail_every_fit(table, options, data, message):
    x, y, weight = data(*table)
    grid = options.pop("param_grid", {"max_depth": [1, 2]})
    with pytest.raises(QuibError, match="^" + re.escape(message)):
        QbGridSearchCV(DecisionTreeRegressor(), grid, **options).fit(x, y, sample_weight=weight)


def test_a_search_of_a_classifier_refuses_one_class(table):
    x, _ = table
    with pytest.raises(QuibError, match=r"^y holds one class only \(0\)"):
        search(DecisionTreeClassifier()).fit(x, np.zeros(100, dtype=int))


# ---------------------------------------------------------------- the boosters' own words

BOOSTER_SETTINGS = [
    ("random_state", 2**64, "random_state must be an integer from 0 to 4294967295, not 18446744073709551616."),
    ("random_state", -1, "random_state must be an integer from 0 to 4294967295, not -1."),
    ("random_state", 1.5, "random_state must be an integer from 0 to 4294967295, not 1.5."),
    ("random_state", "a", "random_state must be an integer from 0 to 4294967295, not 'a'."),
    ("random_state", True, "random_state must be an integer from 0 to 4294967295, not True."),
    ("gamma", -1, "gamma must be a finite number of at least 0, not -1."),
    ("gamma", np.nan, "gamma must be a finite number of at least 0, not nan."),
    ("reg_alpha", "a", "reg_alpha must be a finite number of at least 0, not 'a'."),
    ("reg_lambda", np.inf, "reg_lambda must be a finite number of at least 0, not inf."),
    ("max_bin", 1, "max_bin must be an integer from 2 to 2147483647, not 1."),
    ("max_bin", 2**40, "max_bin must be an integer from 2 to 2147483647, not 1099511627776."),
]


@pytest.mark.parametrize("model", [XGB1Regressor, XGB2Regressor])
@pytest.mark.parametrize("name, value, message", BOOSTER_SETTINGS,
                         ids=["%s=%r" % (c[0], c[1]) for c in BOOSTER_SETTINGS])
def test_a_setting_the_booster_cannot_take_is_named_as_typed(data, model, name, value, message):
    """The booster would say seed for random_state and min_split_loss for gamma, or dump its stack."""
    x, y = data
    with pytest.raises(QuibError) as refused:
        model(n_estimators=3, **{name: value}).fit(x, y)
    assert str(refused.value) == message


@pytest.mark.parametrize("name, value, message", [
    ("tree_method", "zzz", "Invalid tree_method: 'zzz'. Choose one of 'exact', 'hist', 'approx', 'gpu_hist', 'auto'."),
    ("max_depth", -1, "max_depth must be an integer from 0 to 2147483647, not -1."),
    ("max_depth", 2.5, "max_depth must be an integer from 0 to 2147483647, not 2.5."),
])
def test_the_depth_two_booster_names_its_own_settings(data, name, value, message):
    x, y = data
    with pytest.raises(QuibError) as refused:
        XGB2Regressor(n_estimators=3, **{name: value}).fit(x, y)
    assert str(refused.value) == message


@pytest.mark.parametrize("model", [XGB1Regressor, XGB2Regressor])
def test_numbers_beyond_single_precision_are_refused_in_words(data, model):
    x, y = data
    frame = pd.DataFrame(x, columns=NAMES)
    huge = frame.copy()
    huge.loc[7, "b"] = 1.7e308
    with pytest.raises(ValueError, match=r"^X holds 1\.7e\+308 in column 'b', beyond the 32-bit floats"):
        model(n_estimators=3, feature_names=NAMES).fit(huge, y)
    with pytest.raises(ValueError, match=r"^y holds -1\.7e\+308, beyond the 32-bit floats"):
        model(n_estimators=3).fit(frame, np.where(np.arange(len(y)) == 3, -1.7e308, y))
    assert np.isfinite(model(n_estimators=3, random_state=None).fit(frame, y).predict(frame)).all()


# ---------------------------------------------------------------- the caller's generator

def _class_of(y):
    return (y > np.median(y)).astype(int)


@pytest.mark.parametrize("fit", [
    lambda x, y: XGB1Regressor(n_estimators=5).fit(x, y),
    lambda x, y: XGB1Classifier(n_estimators=5, random_state=0).fit(x, _class_of(y)),
    lambda x, y: GLMRegressor(l1_regularization=0.1).fit(x, y),
    lambda x, y: GLMClassifier(l1_regularization=0.1).fit(x, _class_of(y)),
], ids=["xgb1 regressor", "xgb1 classifier", "glm regressor l1", "glm classifier l1"])
def test_fits_leave_numpys_generator_as_it_was(data, fit):
    x, y = data
    np.random.seed(123)
    expected = np.random.random_sample(3)
    np.random.seed(123)
    fit(x, y)
    np.testing.assert_array_equal(np.random.random_sample(3), expected)


def test_segmented_views_leave_the_generator_but_the_documented_residual_reseed(reg_pipeline):
    api = SegmentedDiagnoseAPI(reg_pipeline)
    np.random.seed(123)
    expected = np.random.random_sample(3)
    np.random.seed(123)
    api.segmented_diagnose("frailzone", segment_id=0, slice_features=["X0"])
    np.testing.assert_array_equal(np.random.random_sample(3), expected)
    # The residual chart reseeds with 0 before it subsamples, so that it draws the same rows each time.
    api.segmented_diagnose("accuracy_residual", segment_id=0, show_feature="X0")
    first = np.random.random_sample(3)
    api.segmented_diagnose("accuracy_residual", segment_id=0, show_feature="X0")
    np.testing.assert_array_equal(np.random.random_sample(3), first)


class FirstOnly(RegressorMixin, BaseEstimator):
    """A fitted regressor of its first feature alone."""

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def predict(self, X):
        return 2.0 * np.asarray(X, dtype=float)[:, 0]


@pytest.mark.parametrize("rows", [[0], [4, 4, 4]], ids=["one-row", "one-row-repeated"])
def test_the_hstatistic_of_rows_where_nothing_varies_is_refused(data, rows):
    x, y = data
    with pytest.raises(QuibError, match=r"^Every feature is constant on the kept rows \(%d of them\)" % len(rows)):
        pdp_explainer(LinearRegression().fit(x, y), x[rows]).calculate_hstatistics()


@pytest.mark.filterwarnings("error::RuntimeWarning")  # the package's words, not numpy's
def test_the_hstatistic_view_says_why_pairs_are_nan(reg_pipeline):
    api = ExplainAPI(reg_pipeline)
    api.estimator = FirstOnly().fit(None)
    result = api.model_explain("hstats")
    assert result.msg == "6 of the 10 pairs have no H-statistic (NaN): the model's predictions do not change over them."
    assert result.data["Importance"].isna().sum() == 6 and result.figure is not None
    api.estimator = reg_pipeline.estimator
    assert api.model_explain("hstats").msg is None


def test_the_hstatistic_view_names_constant_columns():
    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"z": rng.uniform(100, 200, 300), "c": np.ones(300), "k": np.full(300, 7.0),
                          "b": rng.uniform(0, 1, 300)})
    frame["y"] = frame["z"] / 100 + frame["b"]
    dataset = DataSet(frame, "y", task_type="regression", random_state=0)
    pipeline = ModelPipeline(dataset, DecisionTreeRegressor(max_depth=3, random_state=0), name="tree").fit()
    result = ExplainAPI(pipeline).model_explain("hstats")
    assert result.msg == ("1 of the 6 pairs have no H-statistic (NaN): the model's predictions do not change over "
                          "them. Constant on these rows: 'c', 'k'.")
    table = result.data.set_index(["Feature 1", "Feature 2"])["Importance"]
    assert np.isnan(table[("c", "k")]) and table[("z", "c")] == 0 and table[("z", "b")] > 0
