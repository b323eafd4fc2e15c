"""The model training API: preparation from the parameter table, timed training runs scored on both
splits, the two leaderboards, and registration of trained runs and outside estimators."""
import copy
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils.validation import check_is_fitted

import quib.workflow.fitdesk as fitdesk
from quib.config.knobsheet import model_param_items, model_param_specific
from quib.data.base import DataSet
from quib.exceptions import QuibError
from quib.models import QBCLASSIFIER, QBREGRESSOR
from quib.workflow.fitdesk import ModelAPI

from tests.conftest import ROOT

pytestmark = pytest.mark.filterwarnings("ignore")

KEYS = ["glm", "gam", "tree", "figs", "xgb1", "xgb2", "ebm", "gaminet", "reludnn"]
# Settings that keep every model's training short on a few hundred rows.
QUICK = {
    "gam": {"max_iter": 20},
    "figs": {"max_iter": 10},
    "xgb1": {"n_estimators": 10},
    "xgb2": {"n_estimators": 10},
    "ebm": {"max_rounds": 100, "outer_bags": 1, "interactions": 2},
    "gaminet": {"max_epochs": [5, 5, 5], "interact_num": 2},
    "reludnn": {"max_epochs": 5},
}


def _frame(seed=0, n=300):
    """Features of very different ranges, names that do not sort in column order, a text category."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "zip_density": rng.uniform(0, 5000, size=n),
        "age": rng.integers(18, 90, size=n).astype(float),
        "income": rng.lognormal(10, 0.5, size=n),
        "city": rng.choice(["Oslo", "Bergen", "Tromsø"], size=n),
    })
    signal = frame["age"] / 30 + np.log(frame["income"]) - 10 + (frame["city"] == "Oslo") - frame["zip_density"] / 5000
    return frame, signal + rng.normal(scale=0.3, size=n)


@pytest.fixture(scope="module")
def reg_ds():
    frame, target = _frame()
    frame.insert(2, "spend", target)  # the target between the features
    return DataSet(frame, "spend", task_type="regression", random_state=0)


@pytest.fixture(scope="module")
def cls_ds():
    frame, target = _frame(seed=1)
    frame["churn"] = np.where(target > np.median(target), "yes", "no")
    return DataSet(frame, "churn", task_type="classification", random_state=0)


@pytest.fixture
def api(reg_ds):
    return ModelAPI(reg_ds, ["glm", "tree"])


def _external(api, estimator):
    x, y, _ = api.dataset.get_data(train=True)
    return api.make_pipeline(estimator.fit(x, y) if hasattr(estimator, "fit") else estimator)


class _FakeClock:
    def __init__(self, *readings):
        self.readings = list(readings)

    def time(self):
        return self.readings.pop(0)


# ---------------------------------------------------------------- configuration and preparation


def test_config_is_the_table_defaults_with_the_overrides_in_new_dictionaries(api):
    table = api.model_item
    defaults = {key: {name: entry[3] for name, entry in spec.items()} for key, spec in table.items()}
    assert api.model_config == defaults
    assert api.model_config_setting() == api.model_config_setting(None) == api.model_config_setting({}) == defaults
    assert list(defaults) == KEYS

    changed = api.model_config_setting({"glm": {"l1_regularization": 0.5}})
    assert changed["glm"]["l1_regularization"] == 0.5
    changed["glm"]["l1_regularization"] = defaults["glm"]["l1_regularization"]
    assert changed == defaults

    changed["tree"]["max_depth"] = 99
    assert api.model_config["tree"]["max_depth"] == 5 and api.model_config_setting()["tree"]["max_depth"] == 5
    with pytest.raises(QuibError, match=r"^Invalid item of param_dict: 'xgb3'\. Choose among 'glm', "):
        api.model_config_setting({"xgb3": {"n_estimators": 1}})
    with pytest.raises(QuibError, match=r"^Invalid param_dict\['glm'\] setting: 'n_estimators'\. Choose one of "
                                        r"'l1_regularization', 'l2_regularization', 'feature_names', 'feature_types'\.$"):
        api.model_config_setting({"glm": {"n_estimators": 1}})


def test_without_a_table_the_sheet_adapted_to_the_dataset_serves(reg_ds, cls_ds):
    assert ModelAPI(reg_ds).model_item == model_param_specific(model_param_items, reg_ds)
    api = ModelAPI(cls_ds)
    assert api.model_list == [] and api.model_dict == {}
    assert api.model_config["tree"]["criterion"] == "gini"


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_every_key_builds_its_registry_class_with_its_fixed_arguments(reg_ds, cls_ds, task):
    ds = reg_ds if task == "regression" else cls_ds
    registry = QBREGRESSOR if task == "regression" else QBCLASSIFIER
    api = ModelAPI(ds, KEYS)
    assert list(api.model_dict) == KEYS
    for key, pipeline in api.model_dict.items():
        estimator = pipeline.estimator
        assert type(estimator) is registry[key] and pipeline.dataset is ds
        params = estimator.get_params()
        for name, value in api.model_config[key].items():
            assert params[name] == value or (value is None and name == "feature_names"), (key, name)
    # every model is built with the columns' own names and kinds (the sheet's EBM entry None included)
    assert api.model_item["ebm"]["feature_names"][3] is None
    for key in KEYS:
        params = api.model_dict[key].estimator.get_params()
        assert params["feature_names"] == ds.feature_names and params["feature_types"] == ds.feature_types, key
    gaminet = api.model_dict["gaminet"].estimator.get_params()
    assert {k: gaminet[k] for k in ("normalize", "reg_clarity", "loss_threshold", "warm_start", "verbose")} == \
        {"normalize": True, "reg_clarity": 0.1, "loss_threshold": 0.01, "warm_start": True, "verbose": False}


def test_prepare_builds_new_pipelines_from_the_current_list_and_config(api):
    first, second = api.model_prepare(), api.model_prepare()
    assert first["glm"] is not second["glm"] and first["glm"].estimator is not second["glm"].estimator
    assert first["glm"] is not api.model_dict["glm"]

    api.model_list = ["tree", "glm", "tree"]
    config = api.model_config_setting({"tree": {"max_depth": 2}})
    api.model_config = config
    prepared = api.model_prepare()
    assert list(prepared) == ["tree", "glm"] and prepared["tree"].estimator.max_depth == 2
    assert api.model_dict["tree"].estimator.max_depth == 5

    api.model_list = []
    assert api.model_prepare() == {}


def test_preparation_refusals(api):
    api.model_list = ["glm", "svm"]
    with pytest.raises(QuibError, match=r"^Invalid item of model_list: 'svm'\. Choose among 'glm', "):
        api.model_prepare()
    api.model_list = ["xgb2"]
    api.model_config = api.model_config_setting({"xgb2": {"feature_names": ["a"]}})
    with pytest.raises(TypeError, match="multiple values for keyword argument 'feature_names'"):
        api.model_prepare()
    api.model_list = ["ebm"]
    api.model_config = api.model_config_setting({"ebm": {"feature_types": ["numerical"] * 4}})
    with pytest.raises(TypeError, match="multiple values for keyword argument 'feature_types'"):
        api.model_prepare()
    # A configuration set after construction is named as the caller set it; the table given to the
    # constructor as the caller gave it.
    api.model_config = {}
    with pytest.raises(QuibError, match="^model_config holds no parameters of 'ebm': it needs an entry for every model "
                                        "to build, and holds none.$"):
        api.model_prepare()
    api.model_config = api.model_config_setting()
    api.model_config["ebm"] = None
    with pytest.raises(QuibError, match=r"^model_config\['ebm'\] must be a dictionary from setting name to its value, "
                                        r"not None\.$"):
        api.model_prepare()
    api.model_config["ebm"] = {"zzz": 1}
    with pytest.raises(QuibError, match=r"^Invalid model_config\['ebm'\] setting: 'zzz'\."):
        api.model_prepare()
    with pytest.raises(QuibError, match="^model_item holds no parameters of 'glm'"):
        ModelAPI(api.dataset, ["glm"], {})
    with pytest.raises(QuibError, match=r"^Invalid model_item\['glm'\] setting: 'zzz'\."):
        ModelAPI(api.dataset, ["glm"], {"glm": {"zzz": ["IntText", [1], "zzz", 1]}})

    odd = copy.copy(api.dataset)
    odd.task_type = "ranking"
    assert ModelAPI(odd, [], api.model_item).model_prepare() == {}
    with pytest.raises(QuibError, match="^unsupported task type$"):
        ModelAPI(odd, ["glm"], api.model_item)


@pytest.mark.parametrize("key, show, options, column", [
    ("ebm", "global_effect_plot", {"uni_feature": "age"}, "age"),
    ("gam", "global_effect_plot", {"uni_feature": "income"}, "income"),
    ("ebm", "global_fi", {}, "Feature Name"),
    ("glm", "glm_coef_table", {}, "Feature Name"),
    ("tree", "tree_global", {}, "feature"),
    ("figs", "tree_global", {}, "feature"),
])
def test_models_trained_through_the_api_are_interpreted_under_the_columns_names(reg_ds, key, show, options, column):
    from quib.workflow.insightdesk import InterpretAPI

    api = ModelAPI(reg_ds, [key])
    api.model_config = api.model_config_setting(QUICK)
    api.singlerun(api.model_prepare()[key], key)
    pipeline = api.custom_model_dict[key]
    assert pipeline.estimator.feature_names_ == reg_ds.feature_names
    res = InterpretAPI(pipeline).model_interpret(show=show, **options)
    assert res.msg is None, res.msg
    assert column in res.data.columns
    if column == "Feature Name":  # a GLM's categories read city_0, city_1, ...
        named = {next(f for f in reg_ds.feature_names if n == f or n.startswith(f + "_")) for n in res.data[column]}
        assert named == set(reg_ds.feature_names)


# ---------------------------------------------------------------- training runs and evaluation


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_every_key_trains_registers_and_ranks(reg_ds, cls_ds, task):
    ds = reg_ds if task == "regression" else cls_ds
    api = ModelAPI(ds, KEYS)
    api.model_config = api.model_config_setting(QUICK)
    for key, pipeline in api.model_prepare().items():
        api.singlerun(pipeline, key)
        api.register_model(api.custom_model_dict[key], name=key)
    metrics = list(ds.scoring)
    board = api.get_leaderboard(metrics[0])
    assert sorted(board["Model"]) == sorted(KEYS)
    assert list(board.columns) == ["Model"] + ["test_" + m for m in metrics] + ["train_" + m for m in metrics] + ["Time"]
    registered = api.get_leaderboard_registered()
    assert list(registered["Model"]) == KEYS and list(registered.index) == list(range(len(KEYS)))
    # registration of a trained run scores nothing more: the records keep their fit times
    assert all(np.isfinite(r["fit_time"]) for r in api.training_record.values())
    for key in KEYS:
        assert api.get_model(key) is api.custom_model_dict[key]


def test_a_run_is_scored_by_every_scorer_test_rows_first_and_timed(reg_ds, monkeypatch):
    api = ModelAPI(reg_ds, ["glm"])
    monkeypatch.setattr(fitdesk, "time", _FakeClock(100.0, 112.345))
    pipeline = api.model_dict["glm"]
    api.singlerun(pipeline, "glm run")
    record = api.training_record["glm run"]
    assert list(record) == ["test_MSE", "test_MAE", "test_R2", "train_MSE", "train_MAE", "train_R2", "fit_time"]
    assert record["fit_time"] == 112.345 - 100.0
    x, y, w = reg_ds.get_data(test=True)
    assert record["test_MSE"] == reg_ds.scoring["MSE"](estimator=pipeline.estimator, X=x, y_true=y, sample_weight=w)
    assert record["test_MSE"] < 0 < record["test_R2"]
    assert api.custom_model_dict["glm run"] is pipeline
    board = api.get_leaderboard()
    assert board.loc[0, "Time"] == "12.3" and board.loc[0, "test_MSE"] == "%.4f" % -record["test_MSE"]
    assert api.evaluate(pipeline) == {k: v for k, v in record.items() if k != "fit_time"}


def test_each_scorer_gets_the_weights_of_the_rows_it_scores():
    frame, target = _frame(seed=2, n=120)
    frame["weight"] = np.arange(120, dtype=float) + 1
    frame["spend"] = target
    ds = DataSet(frame, "spend", task_type="regression", sample_weight_name="weight", random_state=0)
    seen = []

    def scorer(estimator, X, y_true, sample_weight):
        seen.append((len(X), len(y_true), sample_weight.copy()))
        return 0.5

    scorer._sign = 1
    ds.scoring = {"B": scorer, "A": scorer}
    api = ModelAPI(ds, ["glm"])
    api.singlerun(api.model_dict["glm"], "glm")
    test_w, train_w = ds.get_data(test=True)[2], ds.get_data(train=True)[2]
    assert [len(s[2]) for s in seen] == [len(test_w)] * 2 + [len(train_w)] * 2
    assert all(np.array_equal(s[2], w) for s, w in zip(seen, [test_w, test_w, train_w, train_w]))
    assert list(api.training_record["glm"]) == ["test_B", "test_A", "train_B", "train_A", "fit_time"]
    assert api.get_leaderboard().loc[0, "test_B"] == "0.5000"

    ds.scoring = {}
    assert api.evaluate(api.model_dict["glm"]) == {}
    api.singlerun(api.model_dict["glm"], "bare")
    assert list(api.training_record["bare"]) == ["fit_time"]


def test_runs_under_one_name_replace_and_one_pipeline_under_two_names_keeps_both_records(api):
    glm, tree = api.model_dict["glm"], api.model_dict["tree"]
    api.singlerun(glm, "a")
    api.singlerun(tree, "b")
    api.singlerun(tree, "a")
    assert api.custom_model_dict["a"] is tree is api.custom_model_dict["b"]
    scores = {name: {k: v for k, v in r.items() if k != "fit_time"} for name, r in api.training_record.items()}
    assert scores["a"] == scores["b"] == api.evaluate(tree)
    assert list(api.get_leaderboard()["Model"]) == ["a", "b"]


def test_a_failed_fit_or_scoring_files_nothing(api):
    class Broken(LinearRegression):
        def fit(self, X, y, sample_weight=None):
            raise ValueError("cannot fit")

    with pytest.raises(ValueError, match="cannot fit"):
        api.singlerun(api.make_pipeline(Broken()), "broken")
    api.dataset = copy.copy(api.dataset)
    api.dataset.scoring = {"R2": api.dataset.scoring["R2"], "bad": lambda **kw: 1 / 0}
    with pytest.raises(ZeroDivisionError):
        api.singlerun(api.model_dict["glm"], "glm")
    assert api.training_record == {} and api.custom_model_dict == {}
    # a name that cannot key the records is refused before the fit: the pipeline stays unfitted
    pipeline = api.model_dict["tree"]
    for name in (["a"], None, 5):
        with pytest.raises(QuibError, match="^name must be a text, the name that the run's scores are kept under, "
                                            "not %s.$" % re.escape(repr(name))):
            api.singlerun(pipeline, name)
        with pytest.raises(QuibError, match="^name must be a text"):
            api.register_model(pipeline, [name])
    with pytest.raises(NotFittedError):
        check_is_fitted(pipeline.estimator)
    assert api.training_record == {} and api.custom_model_dict == {} and api.registered_pipeline == {}
    assert api.get_leaderboard() is None and api.get_leaderboard_registered() is None


# ---------------------------------------------------------------- leaderboards


def test_rank_by_an_error_metric_puts_the_smallest_error_first(api):
    api.model_config = api.model_config_setting({"tree": {"max_depth": 1}})
    prepared = api.model_prepare()
    api.singlerun(prepared["tree"], "stump")
    api.singlerun(prepared["glm"], "glm")
    api.singlerun(api.make_pipeline(LinearRegression(fit_intercept=False)), "linear")
    errors = {name: -r["test_MSE"] for name, r in api.training_record.items()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a notebook shows the table without pandas' warnings
        board = api.get_leaderboard("MSE")
    assert list(board["Model"]) == sorted(errors, key=errors.get)
    assert list(board.index) == [list(errors).index(m) for m in board["Model"]]  # labels from record order
    assert all(float(v) > 0 for v in board["test_MSE"])
    assert list(api.get_leaderboard(rank_metric="R2")["Model"]) == list(board["Model"])

    for name in ("linear", "stump", "glm"):
        api.register_model(api.custom_model_dict[name], name)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        registered = api.get_leaderboard_registered("MSE")
    assert list(registered["Model"]) == list(board["Model"]) and list(registered.index) == [0, 1, 2]
    assert list(api.get_leaderboard_registered()["Model"]) == ["linear", "stump", "glm"]


@pytest.mark.parametrize("rank_metric, message", [
    ("ACC", "Invalid rank_metric: 'ACC'. Choose one of 'MSE', 'MAE', 'R2'."),
    (1, "Invalid rank_metric: 1. Choose one of 'MSE', 'MAE', 'R2'."),
])
def test_an_unknown_rank_metric_is_refused(api, rank_metric, message):
    api.singlerun(api.model_dict["glm"], "glm")
    api.register_model(api.custom_model_dict["glm"], "glm")
    for board in (api.get_leaderboard, api.get_leaderboard_registered):
        with pytest.raises(QuibError) as err:
            board(rank_metric)
        assert str(err.value) == message


# ---------------------------------------------------------------- registration


class _ColumnRegressor(BaseEstimator):
    """An outside regressor whose predictions come as one column (n x 1), without a scoring method."""

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.estimator_type = "regressor"
        return tags

    def fit(self, X, y):
        self.model_ = LinearRegression().fit(X, y)
        return self

    def predict(self, X):
        return self.model_.predict(X).reshape(-1, 1)


def test_an_outside_regressor_is_registered_as_a_copy_that_predicts_flat(api):
    mine = _ColumnRegressor()
    pipeline = _external(api, mine)
    before = dict(vars(mine))
    api.register_model(pipeline, "column")
    registered = api.get_model("column").estimator
    x = api.dataset.get_data(test=True)[0]
    assert registered is not mine and pipeline.estimator is registered and pipeline.name == "column"
    assert registered.predict(x).shape == (len(x),) and mine.predict(x).shape == (len(x), 1)
    assert vars(mine).keys() == before.keys() and not hasattr(mine, "score")
    assert not hasattr(mine, "__sklearn_is_fitted__") and not hasattr(mine, "is_fitted_")
    assert registered.score(x, api.dataset.get_data(test=True)[1]) == pytest.approx(
        api.training_record["column"]["test_R2"])
    assert registered.__sklearn_is_fitted__() is True
    assert np.isnan(api.training_record["column"]["fit_time"])
    assert api.get_leaderboard_registered().loc[0, "Time"] == "nan"


def test_an_outside_model_with_missing_values_ranks_beside_the_trained_runs(reg_ds):
    frame, target = _frame(seed=4)
    frame.loc[::7, "income"] = np.nan
    frame.loc[::11, "city"] = None
    frame["spend"] = target
    ds = DataSet(frame, "spend", task_type="regression", random_state=0)
    api = ModelAPI(ds, ["tree"])
    api.singlerun(api.model_dict["tree"], "tree")
    outside = _external(api, DecisionTreeRegressor(max_depth=3))
    api.register_model(outside)  # under the pipeline's own name
    name = "DecisionTreeRegressor"
    assert list(api.registered_pipeline) == [name] and list(api.training_record) == ["tree", name]
    assert list(api.get_leaderboard()["Model"]) == ["tree", name]
    assert api.get_model_config(name)[:2] == [list(i) for i in list(outside.estimator.get_params().items())[:2]]


class _Classifier(ClassifierMixin, BaseEstimator):
    def fit(self, X, y):
        self.classes_ = np.array([0, 1])
        return self


class _NoProba(_Classifier):
    def predict(self, X):
        return (np.asarray(X)[:, 0] > np.median(np.asarray(X)[:, 0])).astype(int)


class _NoPredict(_Classifier):
    def predict_proba(self, X):
        return np.full((len(X), 2), 0.5)


class _Proba(_NoProba):
    def __init__(self, columns=2):
        self.columns = columns

    def predict_proba(self, X):
        return np.full((len(X), self.columns), 1.0 / self.columns)


class _Plain:
    """Neither a regressor nor a classifier to scikit-learn: it only predicts."""

    def predict(self, X):
        return np.zeros(len(X))


@pytest.mark.parametrize("estimator, support_hpo, message", [
    (_Proba(columns=3), False, "Num of model predict_proba output columns should be 2"),
    (_NoProba(), False, "Model does not include function predict_proba"),
    (_NoPredict(), False, "Model does not include function predict"),
    (_Plain(), True, "Model does not include function fit"),
])
def test_an_outside_model_with_the_wrong_interface_is_refused_and_nothing_changes(cls_ds, estimator, support_hpo,
                                                                                 message):
    api = ModelAPI(cls_ds, [])
    pipeline = _external(api, estimator)
    pipeline.name = "mine"
    before = dict(vars(estimator))
    with pytest.raises(QuibError) as err:
        api.register_model(pipeline, "outside", support_hpo=support_hpo)
    assert str(err.value) == message
    assert pipeline.estimator is estimator and pipeline.name == "mine" and vars(estimator) == before
    assert api.registered_pipeline == {} and api.training_record == {}


def test_the_interface_checks_hold_with_assertions_switched_off():
    script = (
        "import numpy as np, pandas as pd\n"
        "from tests.test_fitdesk import _Proba, _frame\n"
        "from quib.data.base import DataSet\n"
        "from quib.exceptions import QuibError\n"
        "from quib.workflow.fitdesk import ModelAPI\n"
        "frame, target = _frame(n=80); frame['churn'] = (target > target.median()).astype(int)\n"
        "api = ModelAPI(DataSet(frame, 'churn', task_type='classification'), [])\n"
        "try:\n"
        "    api.register_model(api.make_pipeline(_Proba(columns=3).fit(None, None)), 'outside')\n"
        "except QuibError as e:\n"
        "    print(e)\n"
        "print(sorted(api.registered_pipeline))\n"
    )
    done = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, cwd=ROOT,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["Num of model predict_proba output columns should be 2", "[]"]


def test_what_registration_adds_and_what_it_leaves(reg_ds, cls_ds):
    api = ModelAPI(reg_ds, [])
    # neither kind: no interface check (hpo aside), no scoring method, still predicted and scored
    plain = _Plain()
    api.register_model(api.make_pipeline(plain), "plain", support_hpo=False)
    copy_of_plain = api.get_model("plain").estimator
    assert not hasattr(copy_of_plain, "score") and copy_of_plain.__sklearn_is_fitted__()
    assert copy_of_plain.is_fitted_ is True  # scikit-learn's fitted check refuses an object without fit
    assert not vars(plain)
    assert {"__sklearn_is_fitted__", "is_fitted_"} <= {k for k, _ in api.get_model_config("plain")}

    # an own fitted hook that answers False is kept, and no is_fitted_ is set
    api = ModelAPI(cls_ds, [])

    class Unsure(_Proba):
        def __sklearn_is_fitted__(self):
            return False

    api.register_model(_external(api, Unsure()), "unsure")
    unsure = api.get_model("unsure").estimator
    assert not hasattr(unsure, "is_fitted_")
    # an own scoring method is kept; a classifier without one gets accuracy
    assert type(unsure).score is ClassifierMixin.score and "score" not in vars(unsure)
    logistic = _external(api, LogisticRegression())
    api.register_model(logistic, "logistic")
    assert api.get_model_config("logistic") == [[k, v] for k, v in LogisticRegression().get_params().items()]


def test_a_name_that_holds_another_models_scores_is_refused(api):
    glm = api.model_dict["glm"]
    api.singlerun(glm, "glm")
    scores = dict(api.training_record["glm"])
    outside = _external(api, LinearRegression())
    message = ("The name 'glm' already holds the scores of another model; register this model under "
               "another name.")
    with pytest.raises(QuibError) as err:
        api.register_model(outside, "glm")
    assert str(err.value) == message and outside.name == "LinearRegression"
    api.register_model(glm, "glm")
    api.register_model(glm, "glm")  # the same pipeline again is no second model
    api.register_model(outside, "linear")
    with pytest.raises(QuibError, match="The name 'linear' already holds"):
        api.register_model(_external(api, LinearRegression(fit_intercept=False)), "linear")
    assert api.training_record["glm"] == scores
    assert api.get_model("linear") is outside and list(api.registered_pipeline) == ["glm", "linear"]


def test_a_registration_that_fails_while_scoring_leaves_the_pipeline_as_it_was(api):
    outside = _external(api, LinearRegression())
    estimator = outside.estimator
    api.dataset = copy.copy(api.dataset)
    scoring, api.dataset.scoring = api.dataset.scoring, {"bad": lambda **kw: 1 / 0}
    with pytest.raises(ZeroDivisionError):
        api.register_model(outside, "linear")
    assert outside.estimator is estimator and outside.name == "LinearRegression"
    assert api.registered_pipeline == {} and api.training_record == {}
    with pytest.raises(QuibError, match="^pipeline is required.$"):
        api.register_model()
    with pytest.raises(QuibError, match="^support_hpo must be True or False, not 'yes'.$"):
        api.register_model(outside, support_hpo="yes")
    with pytest.raises(QuibError, match="^Invalid name: 'linear'. No model is registered yet"):
        api.get_model("linear")
    api.dataset.scoring = scoring
    api.register_model(outside, name="mine")
    with pytest.raises(QuibError, match="^Invalid name: 'linear'. Choose one of 'mine'.$"):
        api.get_model("linear")


def test_the_fitted_marker_takes_no_argument():
    assert fitdesk.__sklearn_is_fitted__() is True
    with pytest.raises(TypeError):
        fitdesk.__sklearn_is_fitted__(1)
