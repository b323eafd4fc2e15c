"""The interpretation API: construction, preparation of the two splits, request checking, dispatch
and the tables and figures of every view on fitted models."""
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

import quib.workflow.insightdesk as insightdesk
from quib.config import INTERPRET_LIST
from quib.data.base import DataSet
from quib.exceptions import QuibError
from quib.models import (
    EBMRegressor,
    FIGSRegressor,
    GAMINetRegressor,
    GAMRegressor,
    GLMRegressor,
    ReLUDNNRegressor,
    TreeClassifier,
    TreeRegressor,
    XGB1Regressor,
)
from quib.models import interpreter as itp
from quib.utils import TestResult
from quib.workflow.insightdesk import InterpretAPI
from quib.workflow.pipeline import ModelPipeline

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(scope="module")
def dataset():
    rng = np.random.default_rng(3)
    n = 300
    frame = pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.uniform(-2, 2, size=n),
        "c": rng.choice(["low", "mid", "high"], size=n),
    })
    frame["y"] = 2 * frame["a"] + np.sin(frame["b"]) + frame["a"] * frame["b"] + (frame["c"] == "high") \
        + rng.normal(scale=0.1, size=n)
    return DataSet(frame, "y", task_type="regression", feature_types={"c": "categorical"}, random_state=0)


@pytest.fixture(scope="module")
def cls_dataset(dataset):
    frame = dataset.data.copy()
    frame["y"] = (frame["y"] > frame["y"].median()).astype(int)
    return DataSet(frame, "y", task_type="classification", feature_types={"c": "categorical"}, random_state=0)


def pipeline_of(dataset, cls, **kw):
    model = cls(feature_names=dataset.feature_names, feature_types=dataset.feature_types, **kw)
    return ModelPipeline(dataset, model).fit()


@pytest.fixture(scope="module")
def models(dataset, cls_dataset):
    return {
        "glm": pipeline_of(dataset, GLMRegressor),
        "gam": pipeline_of(dataset, GAMRegressor, n_splines=8),
        "xgb1": pipeline_of(dataset, XGB1Regressor, n_estimators=30),
        "tree": pipeline_of(dataset, TreeRegressor, max_depth=3),
        "tree_cls": pipeline_of(cls_dataset, TreeClassifier, max_depth=3),
        "figs": pipeline_of(dataset, FIGSRegressor, max_depth=2, max_iter=6),
        "ebm": pipeline_of(dataset, EBMRegressor, interactions=2, outer_bags=2, max_rounds=300),
        "reludnn": pipeline_of(dataset, ReLUDNNRegressor, hidden_layer_sizes=[8, 8], max_epochs=200),
        "gaminet": pipeline_of(dataset, GAMINetRegressor, interact_num=1, max_epochs=[50, 50, 20],
                               learning_rates=[1e-2, 1e-2, 1e-3]),
    }


# ---------------------------------------------------------------- stand-ins

class Additive(RegressorMixin, BaseEstimator):
    """A fitted model with a main effect on a and b, the category on c and the interaction a x b."""

    def __init__(self, dataset=None):
        self.dataset = dataset

    def fit(self, X, y, sample_weight=None):
        self.feature_names_ = ["a", "b", "c"]
        self.feature_types_ = ["numerical", "numerical", "categorical"]
        self.intercept_ = 0.0
        self.effects_ = {"1D": {"a": {"fidx": (0,), "type": "numerical"}, "b": {"fidx": (1,), "type": "numerical"},
                                "c": {"fidx": (2,), "type": "categorical"}},
                         "2D": {"a x b": {"fidx": (0, 1), "type": "pairwise"}}}
        return self

    def partial_dependence(self, fidx, X):
        X = np.asarray(X, dtype=float)
        return {(0,): 2 * X[:, 0], (1,): np.sin(X[:, 1]), (2,): X[:, 2], (0, 1): X[:, 0] * X[:, 1]}[tuple(fidx)]

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return 2 * X[:, 0] + np.sin(X[:, 1]) + X[:, 2] + X[:, 0] * X[:, 1]

    def parse_model(self):
        return itp.FANOVAInterpreter(self)


class Counting:
    """An interpreter that counts its preparations; it fails while `failures` is above zero."""

    def __init__(self):
        self.prepared = []
        self.failures = 0

    def global_interpret(self, X, y, sample_weight):
        if self.failures:
            self.failures -= 1
            raise RuntimeError("preparation failed")
        self.prepared.append(len(X))


class Stub:
    """An estimator whose parse_model hands out Counting interpreters, or the answer given."""

    def __init__(self, answer=None):
        self.answer = answer

    def parse_model(self):
        return Counting() if self.answer is None else self.answer


@pytest.fixture
def as_model(monkeypatch):
    """Makes the desk read the model key given for every estimator."""
    def use(key):
        monkeypatch.setattr(insightdesk, "get_model_name", lambda estimator: key)
    return use


@pytest.fixture
def additive(dataset, as_model):
    as_model("xgb2")
    return InterpretAPI(ModelPipeline(dataset, Additive()).fit())


# ---------------------------------------------------------------- construction and preparation

def test_signatures():
    assert str(inspect.signature(InterpretAPI)) == "(pipeline=None, use_test=False)"
    params = list(inspect.signature(InterpretAPI.model_interpret).parameters.values())[1:]
    assert [(p.name, p.default) for p in params] == [
        ("show", None), ("uni_feature", None), ("bi_features", None), ("sample_id", 0), ("tree_idx", 0),
        ("sliced_line", False), ("root", 0), ("depth", 3), ("centered", True), ("use_test", False),
        ("original_scale", False), ("figsize", (8, 6))]
    with pytest.raises(QuibError, match=r"^pipeline must be a ModelPipeline .*, not None\.$"):
        InterpretAPI()


@pytest.mark.parametrize("use_test", [False, True])
def test_construction_prepares_only_the_chosen_split(dataset, as_model, use_test):
    as_model("glm")
    api = InterpretAPI(ModelPipeline(dataset, Stub()), use_test=use_test)
    assert list(vars(api)) == ["pipeline", "model_name", "interpretd_train", "interpretd_test", "unp_train",
                               "unp_test", "unp"]
    assert api.unp_train is not api.unp_test
    chosen, other = (api.unp_test, api.unp_train) if use_test else (api.unp_train, api.unp_test)
    assert api.unp is chosen and other.prepared == []
    rows = len(dataset.test_idx if use_test else dataset.train_idx)
    assert chosen.prepared == [rows]
    assert (api.interpretd_train, api.interpretd_test) == (not use_test, use_test)


def test_alternating_requests_prepare_each_split_once(dataset, as_model, monkeypatch):
    as_model("glm")
    monkeypatch.setattr(InterpretAPI, "global_fi", lambda self, figsize: TestResult(data=self.unp))
    api = InterpretAPI(ModelPipeline(dataset, Stub()))
    for use_test in [True, False, True, True, False]:
        assert api.model_interpret("global_fi", use_test=use_test).data is (api.unp_test if use_test else api.unp_train)
    assert api.unp_train.prepared == [len(dataset.train_idx)] and api.unp_test.prepared == [len(dataset.test_idx)]


def test_a_failed_preparation_is_retried_not_marked_done(dataset, as_model, monkeypatch):
    as_model("glm")
    monkeypatch.setattr(InterpretAPI, "global_fi", lambda self, figsize: TestResult(data="view"))
    api = InterpretAPI(ModelPipeline(dataset, Stub()))
    api.unp_test.failures = 1
    failed = api.model_interpret("global_fi", use_test=True)
    assert failed.msg == "preparation failed" and failed.data is None
    assert api.interpretd_test is False and api.unp is api.unp_test
    assert api.model_interpret("global_fi", use_test=True).data == "view"
    assert api.interpretd_test is True and api.unp_test.prepared == [len(dataset.test_idx)]

    failing = Stub()
    broken = Counting()
    broken.failures = 1
    failing.parse_model = lambda: broken
    with pytest.raises(RuntimeError, match="preparation failed"):
        InterpretAPI(ModelPipeline(dataset, failing))


def test_a_model_that_refuses_interpretation_gives_its_own_message(dataset, as_model):
    as_model("xgb2")
    message = "Cannot interpret XGB with depth more than 2."
    with pytest.raises(QuibError) as err:
        InterpretAPI(ModelPipeline(dataset, Stub(answer=message)))
    assert str(err.value) == message


def test_a_model_of_another_library_is_refused_naming_the_models_that_can_be_interpreted(dataset):
    from sklearn.ensemble import RandomForestRegressor

    from quib.models import QBCLASSIFIER, QBREGRESSOR

    with pytest.raises(QuibError) as err:
        InterpretAPI(ModelPipeline(dataset, RandomForestRegressor(n_estimators=5, random_state=0)).fit())
    kinds = ", ".join(c.__name__ for c in list(QBREGRESSOR.values()) + list(QBCLASSIFIER.values()))
    assert str(err.value) == ("RandomForestRegressor cannot be interpreted: InterpretAPI takes a fitted model of "
                              "quib.models, one of %s (explain other models with ExplainAPI)." % kinds)
    assert "GLMRegressor, TreeRegressor" in kinds and "EBMClassifier" in kinds


def test_a_deep_xgb2_model_is_refused_with_its_message(dataset):
    pytest.importorskip("quib.models.xgb2")
    from quib.models import QBREGRESSOR

    model = QBREGRESSOR["xgb2"](max_depth=3, n_estimators=5, n_jobs=2)
    with pytest.raises(QuibError, match="^Cannot interpret XGB with depth more than 2.$"):
        InterpretAPI(ModelPipeline(dataset, model).fit())


def test_split_data_must_be_three_values(dataset, as_model):
    as_model("glm")
    pipeline = ModelPipeline(dataset, Stub())
    pipeline.get_data = lambda train=False, test=False: (dataset.x, dataset.y)
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 3, got 2\)"):
        InterpretAPI(pipeline)


# ---------------------------------------------------------------- the dispatcher

FIG = (8, 6)
DISPATCH = [
    ("global_fi", {}, dict(figsize=FIG)),
    ("global_ei", {}, dict(figsize=FIG)),
    ("global_effect_plot", dict(uni_feature="a"),
     dict(feature0="a", feature1=None, original_scale=False, figsize=FIG, sliced_line=False)),
    ("global_effect_plot", dict(uni_feature="c", bi_features=["a", "b"], sliced_line=True),
     dict(feature0="a", feature1="b", original_scale=False, figsize=FIG, sliced_line=True)),
    ("local_fi", dict(sample_id=3, centered=False, use_test=True),
     dict(sample_id=3, centered=False, use_test=True, original_scale=False, figsize=FIG)),
    ("local_ei", dict(original_scale=True), dict(sample_id=0, use_test=False, original_scale=True, figsize=FIG)),
    ("llm_summary", {}, {}),
    ("llm_violin", {}, dict(figsize=FIG)),
    ("llm_pc", dict(figsize=(4, 3)), dict(figsize=(4, 3))),
    ("tree_global", dict(root=2, depth=1, tree_idx=1),
     dict(root=2, depth=1, tree_idx=1, original_scale=False, figsize=FIG)),
    ("tree_local", {}, dict(sample_id=0, tree_idx=0, use_test=False, original_scale=False, figsize=FIG)),
    ("figs_heatmap", {}, dict(root=0, depth=3, tree_idx=0, use_test=False, figsize=FIG)),
    ("glm_coef_plot", {}, dict(show_feature=None, figsize=FIG)),
    ("glm_coef_plot", dict(uni_feature="Numeric", bi_features=["c", "a"]), dict(show_feature="c", figsize=FIG)),
    ("glm_coef_table", {}, {}),
    ("xgb1_woe", dict(uni_feature="b", bi_features=["a", "c"]),
     dict(feature="a", original_scale=False, figsize=FIG)),
    ("xgb1_iv", {}, dict(figsize=FIG)),
]


@pytest.fixture
def every_key(dataset, as_model, monkeypatch):
    """An API whose model supports every show key; each view records the keywords it gets."""
    as_model("every")
    monkeypatch.setitem(insightdesk.INTERPRET_SUPPORT, "every", list(INTERPRET_LIST))
    seen = []
    for name in set(d[0] for d in DISPATCH):
        def record(self, *args, _name=name, **kwargs):
            assert not args, "views are called by keyword"
            seen.append((_name, kwargs))
            return TestResult(data=_name)
        monkeypatch.setattr(InterpretAPI, name, record)
    return InterpretAPI(ModelPipeline(dataset, Stub())), seen


@pytest.mark.parametrize("show, given, passed", DISPATCH)
def test_dispatch_passes_the_options_by_keyword(every_key, show, given, passed):
    api, seen = every_key
    assert api.model_interpret(show=show, **given).data == show
    assert seen == [(show, passed)]


REFUSED = [
    (dict(), "show is required"),
    (dict(show="llm_pc"), "Invalid show: 'llm_pc'"),
    (dict(show="global_fi", root="0"), "root must be an integer of at least 0, not '0'."),
    (dict(show="global_fi", figsize=[8, 6]), "figsize must be a tuple of two positive numbers"),
    (dict(show="global_fi", use_test="yes"), "use_test must be True or False, not 'yes'."),
    (dict(show="local_fi", sample_id=None), "sample_id is required"),
    (dict(show="local_fi", sample_id=1.0), "sample_id must be an integer of at least 0, not 1.0."),
    (dict(show="local_fi", sample_id=-1), "sample_id must be an integer of at least 0, not -1."),
    (dict(show="glm_coef_plot", uni_feature="a"), "Invalid uni_feature: 'a'"),
    (dict(show="glm_coef_plot", bi_features=["a"]), "bi_features should hold two feature names."),
]


@pytest.mark.parametrize("request_, message", REFUSED)
def test_refused_requests_change_nothing(dataset, as_model, request_, message):
    as_model("glm")
    api = InterpretAPI(ModelPipeline(dataset, Stub()))
    before = (api.unp, api.interpretd_train, api.interpretd_test)
    result = api.model_interpret(**request_)
    assert message in result.msg and result.data is None and result.figure is None
    assert (api.unp, api.interpretd_train, api.interpretd_test) == before
    assert api.unp_train.prepared == [len(dataset.train_idx)] and api.unp_test.prepared == []


def test_effect_and_woe_feature_checks(every_key):
    api, seen = every_key
    assert "uni_feature or bi_features is required" in api.model_interpret("global_effect_plot").msg
    assert "Invalid item of bi_features: 'z'" in api.model_interpret("global_effect_plot", bi_features=["a", "z"]).msg
    assert "bi_features must be a list of names among" in api.model_interpret("global_effect_plot", bi_features="a").msg
    # xgb1_woe takes the first of bi_features, but its own check still asks for uni_feature.
    assert "uni_feature is required" in api.model_interpret("xgb1_woe", bi_features=["a", "b"]).msg
    assert seen == []


def test_a_model_key_without_views(dataset, as_model):
    as_model("arbitrary")
    api = InterpretAPI(ModelPipeline(dataset, Stub()))
    assert api.model_interpret("global_fi").msg == "The model key 'arbitrary' has no interpretation views."


# ---------------------------------------------------------------- global views on fitted models

def test_feature_importance_lists_every_feature_least_important_first(models):
    api = InterpretAPI(models["glm"])
    result = api.model_interpret("global_fi")
    table = result.data
    assert list(table.columns) == ["Feature Name", "Importance"]
    assert sorted(table["Feature Name"]) == ["a", "b", "c"]
    assert table["Importance"].is_monotonic_increasing and table["Feature Name"].iloc[-1] == "a"
    assert result.figure is not None and result.msg is None


def test_main_effect_table_and_original_scale(models):
    api = InterpretAPI(models["gam"])
    plain = api.model_interpret("global_effect_plot", uni_feature="b")
    assert list(plain.data.columns) == ["b", "values"] and len(plain.data) == 100
    np.testing.assert_allclose(plain.data["b"], api.unp.effects_vis_["b"]["grid_values"][0])
    scaled = api.model_interpret("global_effect_plot", uni_feature="c", original_scale=True)
    unscaled = api.model_interpret("global_effect_plot", uni_feature="c")
    pd.testing.assert_frame_equal(scaled.data, unscaled.data)
    assert list(unscaled.data["c"]) == [0.0, 1.0, 2.0]
    # the categories named once, under the density bars that share the effect's places
    labels = [t.get_text() for t in scaled.figure.axes[1].get_xticklabels()]
    assert {"high", "low", "mid"} <= set(labels) and not scaled.figure.axes[0].get_xticklabels()


def test_pairs_are_refused_for_models_without_interactions(models):
    api = InterpretAPI(models["gam"])
    assert api.model_interpret("global_effect_plot", bi_features=["a", "b"]).msg == \
        "This is not a GAMI model and it is invalid to specify bi_features."
    with pytest.raises(QuibError, match="^No such interaction effect.$"):
        api.global_effect_plot(feature0="None", feature1="a", original_scale=False, sliced_line=False, figsize=FIG)
    api.model_name = "tree"
    with pytest.raises(QuibError, match="^This model does not have main effects.$"):
        api._main_effect(feature="a", original_scale=False, figsize=FIG)


def test_interaction_table_runs_over_the_stored_pair(additive):
    table = additive.model_interpret("global_effect_plot", bi_features=["a", "b"]).data
    assert list(table.columns) == ["a", "b", "values"] and len(table) == 400
    g0, g1 = additive.unp.effects_vis_["a x b"]["grid_values"]
    assert (table["a"].iloc[1], table["b"].iloc[1]) == (g0[1], g1[0])
    np.testing.assert_allclose(table["values"], table["a"] * table["b"])
    reverse = additive.model_interpret("global_effect_plot", bi_features=["b", "a"]).data
    pd.testing.assert_frame_equal(reverse, table)
    with pytest.raises(QuibError, match="^This interaction does not exist.$"):
        additive.global_effect_plot(feature0="a", feature1="None", original_scale=False, sliced_line=False,
                                    figsize=FIG)


@pytest.mark.parametrize("key", ["xgb2", "ebm"])
def test_pair_tables_keep_each_feature_on_its_own_axis(key):
    """Names that sort against their column order (z before b) must not swap the pair's axes."""
    from quib.models import QBREGRESSOR
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"z": rng.uniform(0, 1, 400), "b": rng.uniform(100, 200, 400)})
    frame["y"] = frame.z * (frame.b - 150) / 50 + frame.z + rng.normal(scale=0.05, size=400)
    data = DataSet(frame, "y", task_type="regression", random_state=0)
    options = {"n_jobs": 1} if key == "xgb2" else {}
    model = QBREGRESSOR[key](feature_names=data.feature_names, feature_types=data.feature_types, **options)
    api = InterpretAPI(ModelPipeline(data, model).fit())
    for pair in (["z", "b"], ["b", "z"]):
        result = api.model_interpret("global_effect_plot", bi_features=pair)
        table = result.data
        assert table["z"].between(0, 1).all() and table["b"].between(100, 200).all()
        axes = result.figure.axes[0]
        x_name, y_name = axes.get_xlabel(), axes.get_ylabel()
        assert {x_name, y_name} == {"z", "b"}
        assert (axes.get_xlim()[1] > 50) == (x_name == "b")


def test_effect_importance_and_local_effects(additive):
    ei = additive.model_interpret("global_ei")
    assert list(ei.data.columns) == ["Effect Name", "Importance"]
    assert sorted(ei.data["Effect Name"]) == ["a", "a x b", "b", "c"]
    assert ei.data["Importance"].is_monotonic_increasing
    local = additive.model_interpret("local_ei", sample_id=2, use_test=True).data
    row = additive.pipeline.get_data(test=True)[0][2]
    assert list(local.columns) == ["Feature Name", "Feature Value", "Importance"]
    by_name = local.set_index("Feature Name")
    assert list(by_name.loc["a x b", "Feature Value"]) == [row[0], row[1]]
    # a category as the table names it, not its code
    ds = additive.pipeline.dataset
    assert list(by_name.loc["c", "Feature Value"]) == [ds.data["c"].iloc[ds.test_idx[2]]]
    assert by_name.loc["a x b", "Importance"] == pytest.approx(row[0] * row[1])
    assert local["Importance"].abs().is_monotonic_increasing


def test_information_value_and_weight_of_evidence(models):
    api = InterpretAPI(models["xgb1"])
    iv = api.model_interpret("xgb1_iv").data
    assert list(iv.columns) == ["Feature Name", "information_value"] and len(iv) == 3
    woe = api.model_interpret("xgb1_woe", uni_feature="a")
    pd.testing.assert_frame_equal(woe.data, api.unp.get_woe("a").value["table"])
    assert {"Bin", "WoE", "IV"} <= set(woe.data.columns)


# ---------------------------------------------------------------- coefficient and local views

def test_coefficient_views_share_one_table(models):
    api = InterpretAPI(models["glm"])
    table = api.model_interpret("glm_coef_table")
    assert table.figure is None and list(table.data.columns) == ["Feature Name", "Coefficient"]
    assert len(table.data) == 5  # a, b and the three categories of c
    # a dummy column named by its category, as the data set's text has it, not by its code
    assert sorted(table.data["Feature Name"]) == sorted(["a", "b"] + ["c_" + v for v in dataset_texts(api, "c")])
    for feature in ["Numeric", "c", None]:
        drawn = api.model_interpret("glm_coef_plot", uni_feature=feature)
        pd.testing.assert_frame_equal(drawn.data, table.data)
        assert drawn.figure is not None
    bars = [t.get_text() for t in drawn.figure.axes[0].get_yticklabels()]
    assert bars and set(bars) <= {"a", "b"}
    bars = [t.get_text() for t in api.model_interpret("glm_coef_plot", uni_feature="c").figure.axes[0].get_yticklabels()]
    assert sorted(bars) == sorted("c_" + v for v in dataset_texts(api, "c"))
    # each coefficient is that of its category: the category of the largest mean effect leads
    coef = dict(zip(table.data["Feature Name"], table.data["Coefficient"].astype(float)))
    assert max(dataset_texts(api, "c"), key=lambda v: coef["c_" + v]) == "high"
    # the notebook shows the table's names as typed and whole, where no typesetter reads them
    html = table.data._repr_html_()
    assert html.startswith('<div class="tex2jax_ignore mathjax_ignore">')
    assert type(table.data.head(2)) is pd.DataFrame  # what is computed from it is a plain frame


def test_the_coefficient_table_shows_long_names_whole_and_pickles():
    import pickle

    from quib.utils import typed_frame

    name = "Yearly income of the household US$ 25k to $50k a year (reported)"
    shown = typed_frame(pd.DataFrame({"Feature Name": [name], "Coefficient": ["0.01235"]}))
    assert name in shown._repr_html_() and "..." not in shown._repr_html_()
    back = pickle.loads(pickle.dumps(shown))
    assert type(back) is type(shown)
    pd.testing.assert_frame_equal(back, shown)


def dataset_texts(api, feature):
    """The text categories of one column of the table the pipeline was built on."""
    return list(pd.unique(api.pipeline.dataset.data[feature]))


def test_local_feature_views_take_the_row_of_the_split(models, dataset):
    api = InterpretAPI(models["glm"])
    for use_test, rows in [(False, dataset.train_idx), (True, dataset.test_idx)]:
        table = api.model_interpret("local_fi", sample_id=1, use_test=use_test, centered=False).data
        assert list(table.columns) == ["Feature Name", "Feature Value", "Effect"]
        values = dict(zip(table["Feature Name"], table["Feature Value"]))
        assert values["a"] == pytest.approx(dataset.x[rows[1], 0])
        assert values["c"] == dataset.data["c"].iloc[rows[1]]  # the category's name, not its code
    centered = api.model_interpret("local_fi", sample_id=1, centered=True).data
    raw = api.model_interpret("local_fi", sample_id=1, centered=False).data
    assert list(centered["Feature Name"]) == list(raw["Feature Name"])
    assert not np.allclose(centered["Effect"], raw["Effect"])
    scaled = api.model_interpret("local_fi", sample_id=1, original_scale=True).data
    pd.testing.assert_frame_equal(scaled, centered)
    n = len(dataset.train_idx)
    too_far = api.model_interpret("local_fi", sample_id=n)
    assert too_far.msg == "sample_id must be an integer from 0 to %d, not %d." % (n - 1, n) and too_far.data is None


def test_local_feature_table_with_weights(additive, monkeypatch):
    value = {"feature_names": ["a", "b"], "feature_scores": [0.5, -1.0], "feature_values": [1.0, 2.0],
             "stem0": np.array([[1.0], [2.0]]), "stem1": np.array([[0.5], [0.5]])}
    monkeypatch.setattr(type(additive.unp), "get_local_fi",
                        lambda self, X, y, centered: itp.TestDataResult("local_fi", value), raising=False)
    monkeypatch.setattr(type(additive.unp), "plot_local_fi", lambda *a, **k: "figure")
    table = additive.model_interpret("local_fi").data
    assert list(table.columns) == ["Feature Name", "Effect", "Weight"]
    assert list(table["Weight"]) == [1.5, 2.5]


# ---------------------------------------------------------------- tree views

def test_tree_node_tables(models):
    api = InterpretAPI(models["tree"])
    tree = models["tree"].estimator.tree_
    shallow = api.model_interpret("tree_global", depth=1).data
    assert list(shallow.columns) == ["NodeID", "feature", "threshold", "children_left", "children_right", "value"]
    assert len(shallow) == tree.node_count
    np.testing.assert_array_equal(shallow["threshold"], tree.threshold)
    scaled = api.model_interpret("tree_global", original_scale=True).data
    pd.testing.assert_frame_equal(scaled, shallow)
    assert api.model_interpret("tree_global", tree_idx=1).msg == "tree_idx must be an integer from 0 to 0, not 1."

    local = api.model_interpret("tree_local", sample_id=4, figsize=None)
    path = api.unp.get_local_tree(api.pipeline.get_data(train=True)[0][[4]]).value
    assert local.data["on_path"].sum() == len(path["node_index"][0])
    assert tuple(local.figure.get_size_inches()) == (20, len(path["node_related"][0]))

    cls_table = InterpretAPI(models["tree_cls"]).model_interpret("tree_global").data
    assert list(cls_table.columns)[-2:] == ["value_0", "value_1"]


class OneTree:
    def __init__(self, value):
        n = value.shape[0]
        self.tree_ = type("Structure", (), dict(value=value, feature=np.full(n, -2), threshold=np.full(n, -2.0),
                                                children_left=np.full(n, -1), children_right=np.full(n, -1)))()


def test_node_values_by_tree_kind(models, monkeypatch):
    api = InterpretAPI(models["tree"])
    monkeypatch.setattr(type(api.unp), "plot_global_tree", staticmethod(lambda *a, **k: "figure"))
    for value, columns in [(np.ones((1, 1, 1)), ["value"]), (np.ones((3, 1, 2)), ["value_0", "value_1"])]:
        monkeypatch.setattr(api.unp, "sklearn_trees_", [OneTree(value)])
        table = api.tree_global(root=0, depth=1, tree_idx=0, original_scale=False, figsize=FIG).data
        assert list(table.columns)[5:] == columns and len(table) == value.shape[0]
    monkeypatch.setattr(api.unp, "sklearn_trees_", [OneTree(np.ones((3, 2, 3)))])
    assert api.model_interpret("tree_global").msg == "Does not support multi-output trees."


def test_figs_trees_and_heatmap(models):
    api = InterpretAPI(models["figs"])
    assert api.unp.n_tree_ >= 2
    second = api.model_interpret("tree_global", tree_idx=1).data
    assert len(second) == api.unp.sklearn_trees_[1].tree_.node_count
    heat = api.model_interpret("figs_heatmap", tree_idx=1)
    assert set(heat.data) == {"depth", "root", "tree_idx", "feature_names", "feature_values", "importance", "labels",
                              "vals", "hmap", "counts", "Z", "leaves"}
    other = api.model_interpret("figs_heatmap", tree_idx=1, root=2, depth=1).data
    assert (other["root"], other["depth"]) == (2, 1)
    np.testing.assert_array_equal(other["hmap"], heat.data["hmap"])
    test_rows = api.model_interpret("figs_heatmap", use_test=True).data
    assert len(test_rows["feature_values"]) == len(api.pipeline.dataset.test_idx)


def test_views_outside_the_model_are_refused(models):
    for key, show in [("tree", "global_fi"), ("glm", "llm_pc"), ("gam", "global_ei"), ("xgb1", "glm_coef_table")]:
        assert "Invalid show: %r" % show in InterpretAPI(models[key]).model_interpret(show).msg


# ---------------------------------------------------------------- every model answers its keys

def options_for(api, show):
    if show == "global_effect_plot":
        pair = api.unp.active_interaction_names_[:1] if hasattr(api.unp, "active_interaction_names_") else ["a x b"]
        return [dict(uni_feature="c")] + [dict(bi_features=name.split(" x ")) for name in pair]
    if show == "xgb1_woe":
        return [dict(uni_feature="b")]
    if show == "glm_coef_plot":
        return [dict(uni_feature="c")]
    return [dict(), dict(use_test=True, original_scale=True)]


@pytest.mark.parametrize("key", ["glm", "gam", "xgb1", "tree", "figs", "ebm", "reludnn", "gaminet"])
def test_every_supported_key_answers(models, key):
    api = InterpretAPI(models[key])
    for show in insightdesk.INTERPRET_SUPPORT[api.model_name]:
        for options in options_for(api, show):
            result = api.model_interpret(show, **options)
            assert result.msg is None, (show, options, result.msg)
            assert result.data is not None
            assert (result.figure is None) == (show in ("glm_coef_table", "llm_summary"))


def test_local_linear_model_views(models, monkeypatch):
    api = InterpretAPI(models["reludnn"])
    shown = []
    monkeypatch.setattr(insightdesk, "display", shown.append)
    summary = api.model_interpret("llm_summary")
    assert summary.figure is None and shown == [summary.data]
    assert summary.data["Count"].sum() == len(api.pipeline.dataset.train_idx)
    for show in ("llm_violin", "llm_pc"):
        table = api.model_interpret(show).data
        assert list(table.columns) == ["Intercept", "a", "b", "c"] and len(table) == len(summary.data)
        np.testing.assert_array_equal(table.to_numpy(), api.unp.llm_bias_weight_)
    profile = api.model_interpret("global_effect_plot", uni_feature="c", sliced_line=True)
    scaled = api.model_interpret("global_effect_plot", uni_feature="c", original_scale=True)
    assert profile.data is not scaled.data and profile.data.keys() == scaled.data.keys()
    np.testing.assert_array_equal(profile.data["weight"], scaled.data["weight"])
    labels = {t.get_text() for t in scaled.figure.axes[0].get_xticklabels()}
    assert labels & {"high", "low", "mid"}
    pair = api.model_interpret("global_effect_plot", bi_features=["b", "a"])
    assert pair.data["feature_names"] == ["b", "a"]
    api.pipeline.transform_original, kept = None, api.pipeline.transform_original
    try:
        assert api.model_interpret("global_effect_plot", uni_feature="c", original_scale=True).msg is None
    finally:
        api.pipeline.transform_original = kept
