"""The explanation API: request checking, dispatch, every view's table and figure, and the caches
of the SHAP and LIME explainers."""
import inspect
import types

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import quib.explainer
from quib.explainer import PFI
from quib.exceptions import QuibError
from quib.utils import TestDataResult, TestResult
from quib.workflow.reasondesk import ExplainAPI

VIEWS = ["pfi", "pdp", "ice", "hstats", "ale", "shap_fi", "shap_summary", "shap_scatter", "shap_waterfall", "lime"]
FIG = (8, 6)


@pytest.fixture
def reg_api(reg_pipeline):
    return ExplainAPI(reg_pipeline)


@pytest.fixture
def cls_api(cls_pipeline):
    return ExplainAPI(cls_pipeline)


def rows(pipeline, test=False):
    return pipeline.get_data(test=True) if test else pipeline.get_data(train=True)


# ---------------------------------------------------------------- construction and dispatch

def test_construction_reads_the_pipeline_and_computes_nothing(reg_pipeline):
    api = ExplainAPI(reg_pipeline)
    assert list(vars(api)) == ["pipeline", "dataset", "estimator", "feature_names", "feature_types", "target_name",
                               "transform_original", "random_state", "mute_out"]
    assert api.estimator is reg_pipeline.estimator and api.feature_names == ["X0", "X1", "X2", "X3", "X4"]
    assert type(api.mute_out).__name__ == "Output"
    x, y, w = api._get_data(use_test=True)
    assert np.array_equal(x, rows(reg_pipeline, test=True)[0]) and w is None
    with pytest.raises(QuibError, match=r"^pipeline must be a ModelPipeline .*, not None\.$"):
        ExplainAPI()


def test_get_data_unpacks_three_values(reg_pipeline, monkeypatch):
    api = ExplainAPI(reg_pipeline)
    monkeypatch.setattr(api.pipeline, "get_data", lambda **kw: (1, 2), raising=False)
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 3, got 2\)"):
        api._get_data()
    assert api.model_explain("pfi").msg == "not enough values to unpack (expected 3, got 2)"


def test_model_explain_arguments_and_defaults():
    params = list(inspect.signature(ExplainAPI.model_explain).parameters.values())[1:]
    assert [(p.name, p.default) for p in params] == [
        ("show", None), ("uni_feature", None), ("bi_features", None), ("sample_id", 0), ("sample_size", None),
        ("n_repeats", 1), ("grid_size", None), ("response_method", "auto"), ("sliced_line", False),
        ("centered", True), ("use_test", False), ("original_scale", False), ("figsize", (8, 6))]


@pytest.fixture
def calls(monkeypatch):
    """Every view replaced by a recorder of what the dispatcher passes."""
    seen = []
    for name in VIEWS:
        def record(self, *args, _name=name, **kwargs):
            seen.append((_name, args, kwargs))
            return TestResult(data=_name)
        monkeypatch.setattr(ExplainAPI, name, record)
    return seen


EFFECT = dict(sample_size=None, grid_size=None, response_method="auto", use_test=False, original_scale=False,
              sliced_line=False, figsize=FIG)
DISPATCH = [
    ("pfi", {}, (), dict(n_repeats=1, use_test=False, figsize=FIG)),
    ("pdp", dict(uni_feature="X0"), (), dict(EFFECT, feature0="X0", feature1=None)),
    ("pdp", dict(bi_features=["X1", "X2"]), (), dict(EFFECT, feature0="X1", feature1="X2")),
    ("ale", dict(uni_feature="X0", bi_features=["X1", "X2", "X3"]), (), dict(EFFECT, feature0="X1", feature1="X2")),
    # the curves are those of the feature that was checked
    ("ice", dict(uni_feature="X0", bi_features=["X1", "X2"]), (),
     dict(feature="X0", sample_size=None, grid_size=None, use_test=False, response_method="auto",
          original_scale=False, figsize=FIG)),
    ("hstats", dict(response_method="anything"), (),
     dict(sample_size=None, grid_size=None, response_method="anything", use_test=False, figsize=FIG)),
    ("shap_fi", {}, (), dict(sample_size=None, use_test=False, figsize=FIG)),
    ("shap_summary", dict(sample_size=50), (), dict(sample_size=50, use_test=False, figsize=FIG)),
    ("shap_scatter", dict(uni_feature="X0", bi_features=["X1", "X2"]), (),
     dict(feature="X0", sample_size=None, original_scale=False, use_test=False, figsize=FIG)),
    ("shap_waterfall", {}, (), dict(sample_id=0, sample_size=None, use_test=False, figsize=FIG)),
    ("lime", dict(sample_id=3, centered=False), (),
     dict(sample_id=3, centered=False, original_scale=False, use_test=False, figsize=FIG)),
]


@pytest.mark.parametrize("show,given,args,kwargs", DISPATCH, ids=[d[0] for d in DISPATCH])
def test_each_show_key_reaches_its_view(reg_api, calls, show, given, args, kwargs):
    result = reg_api.model_explain(show=show, **given)
    assert result.data == show and result.msg is None
    assert calls == [(show, args, kwargs)]


REFUSED = [
    (None, {}, "show is required"),
    ("nope", {}, "Invalid show: 'nope'"),
    ("pfi", dict(grid_size=2.5), "grid_size must be a positive integer, not 2.5."),  # checked although pfi has no grid
    ("pfi", dict(figsize=[8, 6]), "figsize must be a tuple of two positive numbers"),
    ("pdp", {}, "uni_feature or bi_features is required."),
    ("ale", dict(bi_features=["X0", "nope"]), "Invalid item of bi_features: 'nope'"),
    ("ale", dict(uni_feature="nope"), "Invalid uni_feature: 'nope'"),
    ("ice", dict(bi_features=["X0", "X1"]), "uni_feature is required."),
    ("shap_scatter", {}, "uni_feature is required."),
    ("lime", dict(sample_id=None), "sample_id is required."),
    ("shap_waterfall", dict(sample_id="0"), "sample_id must be an integer of at least 0, not '0'."),
    ("pfi", dict(bi_features=["X0"]), "bi_features should hold two feature names."),
]


@pytest.mark.parametrize("show,given,message", REFUSED)
def test_bad_requests_come_back_as_messages_and_run_no_view(reg_api, calls, show, given, message):
    result = reg_api.model_explain(show=show, **given)
    assert isinstance(result, TestResult) and message in result.msg
    assert calls == []


@pytest.mark.parametrize("show", ["shap_waterfall", "lime"])
@pytest.mark.parametrize("use_test", [False, True])
def test_a_sample_id_beyond_the_rows_is_named_with_their_count(reg_api, show, use_test):
    rows = len(reg_api._get_data(use_test=use_test)[0])
    result = reg_api.model_explain(show, sample_id=10**12, use_test=use_test)
    assert result.msg == "sample_id must be an integer from 0 to %d, not 1000000000000." % (rows - 1)


@pytest.mark.parametrize("show", ["shap_fi", "shap_summary", "shap_waterfall"])
def test_shap_views_draw_at_the_librarys_size_when_figsize_is_none(reg_api, show):
    result = reg_api.model_explain(show, figsize=None, sample_size=30)
    assert result.msg is None and result.figure is not None


def test_a_view_called_directly_raises(reg_api):
    with pytest.raises(Exception):
        reg_api.pdp("nope", None, None, None, "auto", False, False, False, FIG)


# ---------------------------------------------------------------- permutation importance

def test_pfi_tabulates_every_feature_least_important_first(reg_pipeline, reg_api):
    result = reg_api.model_explain("pfi", use_test=True)
    table = result.data
    assert list(table.columns) == ["Feature Name", "Importance"] and list(table.index) == list(range(5))
    direct = PFI(reg_pipeline.estimator, feature_names=reg_api.feature_names)
    x, y, _ = rows(reg_pipeline, test=True)
    direct.fit(x, y)
    value = direct.pfi().value
    assert list(table["Feature Name"]) == list(value["feature_names"])
    assert np.allclose(table["Importance"], value["importance"])
    assert table["Importance"].is_monotonic_increasing
    assert result.figure.axes[0].get_title() == "Permutation Feature Importance"
    assert reg_api.model_explain("pfi").data.equals(reg_api.model_explain("pfi").data)


# ---------------------------------------------------------------- partial dependence and ALE

def slope(table, feature):
    return np.diff(table["values"].to_numpy()) / np.diff(table[feature].to_numpy())


@pytest.mark.parametrize("show", ["pdp", "ale"])
def test_one_feature_table_follows_the_linear_models_coefficient(reg_pipeline, reg_api, show):
    table = reg_api.model_explain(show, uni_feature="X3").data
    assert list(table.columns) == ["X3", "values"]
    assert len(table) == 100 if show == "pdp" else len(table) <= 100  # grid defaults to 100 points
    assert np.allclose(slope(table, "X3"), reg_pipeline.estimator.coef_[3])
    if show == "ale":  # centred on the training rows' mean
        x = rows(reg_pipeline)[0][:, 3]
        assert np.allclose(table["values"], reg_pipeline.estimator.coef_[3] * (table["X3"] - x.mean()))


@pytest.mark.parametrize("show", ["pdp", "ale"])
def test_two_feature_table_runs_the_second_feature_outermost(reg_pipeline, reg_api, show):
    table = reg_api.model_explain(show, bi_features=["X0", "X1"], grid_size=3).data
    assert list(table.columns) == ["X0", "X1", "values"] and len(table) == 9
    g0, g1 = table["X0"].unique(), table["X1"].unique()
    assert (table.loc[1, "X0"], table.loc[1, "X1"]) == (g0[1], g1[0])
    assert (table.loc[3, "X0"], table.loc[3, "X1"]) == (g0[0], g1[1])
    coef = reg_pipeline.estimator.coef_
    if show == "pdp":  # the linear surface, cell by cell
        v = table["values"].to_numpy()
        expected = coef[0] * table["X0"] + coef[1] * table["X1"]
        assert np.allclose(v - v[0], expected - expected[0])
    else:  # a linear model has no interaction
        assert np.allclose(table["values"], 0.0, atol=1e-9)


def test_grid_and_sample_defaults_reach_the_explainers(reg_api, monkeypatch):
    import quib.workflow.reasondesk as desk

    seen = []
    for name in ("PDP", "ALE"):
        original = getattr(desk, name)

        def build(*args, _original=original, _name=name, **kwargs):
            seen.append((_name, kwargs.get("grid"), kwargs.get("sample_size"), kwargs.get("kind")))
            return _original(*args, **kwargs)
        monkeypatch.setattr(desk, name, build)
    reg_api.model_explain("pdp", uni_feature="X0")
    reg_api.model_explain("ale", bi_features=["X0", "X1"])
    reg_api.model_explain("pdp", bi_features=["X0", "X1"], grid_size=7, sample_size=50)
    reg_api.model_explain("ice", uni_feature="X0", sample_size=30)
    reg_api.model_explain("hstats")
    assert seen == [("PDP", 100, 2000, None), ("ALE", 10, 2000, None), ("PDP", 7, 50, None),
                    ("PDP", 100, None, "individual"), ("PDP", 10, 2000, None)]
    assert not any(hasattr(reg_api, a) for a in ("shap_obj", "lime_obj", "pdp_obj"))


@pytest.mark.parametrize("show", ["pdp", "ale"])
def test_original_scale_labels_a_categorical_feature_by_its_categories(cls_api, show):
    scaled = cls_api.model_explain(show, uni_feature="c", original_scale=True)
    assert [t.get_text() for t in scaled.figure.axes[0].get_xticklabels()] == ["high", "low", "mid"]
    plain = cls_api.model_explain(show, uni_feature="c")
    assert [t.get_text() for t in plain.figure.axes[0].get_xticklabels()] != ["high", "low", "mid"]
    # the table as the chart: categories by name in original units, codes in model units
    assert list(scaled.data["c"]) == ["high", "low", "mid"]
    assert list(plain.data["c"]) == [0.0, 1.0, 2.0]


# ---------------------------------------------------------------- ICE and H-statistics

def test_ice_has_one_column_per_kept_row_and_draws_at_most_sample_size_curves(reg_pipeline, reg_api):
    result = reg_api.model_explain("ice", uni_feature="X2", sample_size=30, grid_size=20)
    table = result.data
    n = rows(reg_pipeline)[0].shape[0]
    assert list(table.columns) == ["X2"] + ["values-%d" % i for i in range(n)] and len(table) == 20
    curves = table.drop(columns="X2").to_numpy()
    steps = np.diff(curves, axis=0) / np.diff(table["X2"].to_numpy())[:, None]
    assert np.allclose(steps, reg_pipeline.estimator.coef_[2])
    assert len(result.figure.axes[0].lines) == 30


def test_hstats_lists_every_pair_strongest_first(cls_api):
    table = cls_api.model_explain("hstats", grid_size=5).data
    assert list(table.columns) == ["Feature 1", "Feature 2", "Importance"]
    assert sorted(zip(table["Feature 1"], table["Feature 2"])) == [("a", "b"), ("a", "c"), ("b", "c")]
    assert table["Importance"].is_monotonic_decreasing


# ---------------------------------------------------------------- SHAP and LIME caches (stand-ins)

class Quiet:
    """An output area that, like a notebook's, reports an error raised inside it as handled."""

    def __init__(self):
        self.entered = 0

    def __enter__(self):
        self.entered += 1
        return self

    def __exit__(self, *exc):
        return True


def shap_stand_in(fail_fit=False):
    """A SHAP explainer on a linear formula: SHAP value = row value x feature position."""
    log = types.SimpleNamespace(built=[], global_runs=0)

    class StandIn:
        def __init__(self, estimator, feature_names=None, sample_size=500):
            log.built.append(sample_size)
            self.feature_names, self.sample_size, self.shap_val, self.x = feature_names, sample_size, None, None

        def fit(self, x):
            if fail_fit:
                raise RuntimeError("the model cannot be explained")
            self.x = np.asarray(x)

        def _result(self, feature):
            first = feature[0] if isinstance(feature, list) else feature
            return TestDataResult("global_shap", {"feature": first, "sample_size": self.sample_size,
                                                  "feature_names": self.feature_names, "shap_values": self.shap_val})

        def global_explain_data(self, features=None):
            if self.x is None:
                raise RuntimeError("Unsupported value of shap_tag.")
            log.global_runs += 1
            rows = self.x[: self.sample_size]
            self.shap_val = types.SimpleNamespace(values=rows * np.arange(rows.shape[1]), data=rows)
            return self._result(features)

        def get_global_explain(self, features):
            return self._result(features)

        def local_explain_data(self, x):
            row = np.ravel(x)
            return TestDataResult("local_shap", {"feature_names": self.feature_names, "feature_values": row,
                                                 "shap_values": types.SimpleNamespace(values=row * 2)})

        @staticmethod
        def plot_shap(explain_result, plot_type, max_show=10, scaler=None, figsize=(8, 6)):
            fig = plt.figure(figsize=figsize)
            fig.suptitle(plot_type)
            return fig

    return StandIn, log


@pytest.fixture
def stand_in(monkeypatch):
    """Puts a stand-in explainer into the explainer namespace: stand_in("SHAP", shap_stand_in, ...)."""
    def install(name, factory, **kw):
        cls, log = factory(**kw)
        monkeypatch.setattr(quib.explainer, name, cls, raising=False)
        return log
    return install


def test_shap_views_share_one_explainer_per_split_and_sample_size(reg_pipeline, reg_api, stand_in):
    log = stand_in("SHAP", shap_stand_in)
    fi = reg_api.model_explain("shap_fi", sample_size=50)
    summary = reg_api.model_explain("shap_summary", sample_size=50)
    scatter = reg_api.model_explain("shap_scatter", uni_feature="X2", sample_size=50)
    assert log.built == [50] and log.global_runs == 1
    assert reg_api.shap_params == {"use_test": False, "sample_size": 50}
    x = rows(reg_pipeline)[0][:50]
    assert list(fi.data.columns) == ["Feature Name", "Importance"]
    assert np.allclose(fi.data["Importance"], np.abs(x * np.arange(5)).mean(axis=0))
    assert summary.data.shape == (50, 5) and summary.data.columns.nlevels == 1
    assert list(summary.data.columns.get_level_values(0)) == reg_api.feature_names
    assert np.allclose(scatter.data["data"], x[:, 2]) and np.allclose(scatter.data["value"], 2 * x[:, 2])
    assert [r.figure._suptitle.get_text() for r in (fi, summary, scatter)] == ["bar", "beeswarm", "scatter"]

    reg_api.model_explain("shap_fi")  # 500
    reg_api.model_explain("shap_fi", sample_size=500)
    reg_api.model_explain("shap_fi", use_test=True)
    assert log.built == [50, 500, 500]


def test_shap_waterfall_explains_a_row_of_the_chosen_split(reg_pipeline, reg_api, stand_in):
    log = stand_in("SHAP", shap_stand_in)
    result = reg_api.model_explain("shap_waterfall", sample_id=2, use_test=True)
    row = rows(reg_pipeline, test=True)[0][2]
    assert list(result.data.columns) == ["Feature Name", "Feature Value", "Effect"] and len(result.data) == 5
    assert np.allclose(result.data["Feature Value"], row) and np.allclose(result.data["Effect"], 2 * row)
    assert log.global_runs == 0 and reg_api.shap_obj.shap_val is None


def test_a_shap_explainer_that_fails_to_fit_reports_why_and_is_not_kept(reg_api, stand_in):
    reg_api.mute_out = Quiet()  # as in a notebook, where the area would swallow the error
    stand_in("SHAP", shap_stand_in, fail_fit=True)
    result = reg_api.model_explain("shap_fi")
    assert result.msg == "the model cannot be explained" and reg_api.mute_out.entered == 1
    assert not hasattr(reg_api, "shap_obj") and not hasattr(reg_api, "shap_params")
    log = stand_in("SHAP", shap_stand_in)
    again = reg_api.model_explain("shap_fi")
    assert again.msg is None and log.built == [500] and reg_api.shap_params["sample_size"] == 500


def lime_stand_in(fail_fit=False):
    """A LIME explainer whose weight of feature j is (j - 2): negative, zero and positive weights."""
    log = types.SimpleNamespace(built=0, fitted_on=[])

    class StandIn:
        def __init__(self, estimator, feature_names=None, feature_types=None, random_state=0):
            log.built += 1
            self.feature_names = feature_names

        def fit(self, x, y):
            if fail_fit:
                raise AttributeError("'Thing' object has no attribute 'predict_func'")
            log.fitted_on.append(np.asarray(x).shape[0])
            self.mean = np.asarray(x).mean(axis=0)

        def local_explain_data(self, x, centered=True):
            x = np.asarray(x)
            weight = np.arange(x.size) - 2.0
            effect = weight * (x - self.mean if centered else x)
            order = np.argsort(np.abs(effect))
            w = weight[order]
            return TestDataResult("lime", {
                "feature_names": np.asarray(self.feature_names)[order], "feature_values": x,
                "effect": effect[order], "value": x[order], "weight_0": np.where(w <= 0, w, 0.0),
                "weight_1": np.where(w > 0, w, 0.0)})

        @staticmethod
        def plot_lime(explain_result, max_show=10, figsize=None):
            return plt.figure(figsize=figsize or (8, 4))

    return StandIn, log


def test_lime_table_and_cache(cls_pipeline, cls_api, stand_in):
    log = stand_in("LIME", lime_stand_in)
    result = cls_api.model_explain("lime", sample_id=1)
    table = result.data
    x = rows(cls_pipeline)[0]
    assert list(table.columns) == ["Feature Name", "Feature Value", "Effect", "Weight"] and len(table) == 3
    assert table["Effect"].abs().is_monotonic_increasing
    position = {name: j for j, name in enumerate(cls_api.feature_names)}
    categories = cls_pipeline.dataset.categories["c"]
    for _, r in table.iterrows():  # each value is the one of the feature named in its row
        j = position[r["Feature Name"]]
        # a category by its name, without original_scale (its default); a number rounded
        shown = categories[int(x[1, j])] if r["Feature Name"] == "c" else round(x[1, j], 4)
        assert r["Feature Value"] == shown and r["Weight"] == j - 2.0
    cls_api.model_explain("lime", sample_id=2, centered=False)
    assert log.built == 1
    cls_api.model_explain("lime", use_test=True)
    assert log.built == 2 and cls_api.lime_params == {"use_test": True}
    assert log.fitted_on == [len(cls_pipeline.dataset.train_idx), len(cls_pipeline.dataset.test_idx)]


def test_lime_original_scale_restates_each_value(cls_pipeline, cls_api, stand_in):
    stand_in("LIME", lime_stand_in)
    table = cls_api.model_explain("lime", sample_id=0, original_scale=True).data
    code = rows(cls_pipeline)[0][0, 2]
    by_name = dict(zip(table["Feature Name"], table["Feature Value"]))
    assert by_name["c"] == cls_pipeline.dataset.categories["c"][int(code)]
    assert by_name["a"] == rows(cls_pipeline)[0][0, 0]  # unrounded


def test_lime_chart_labels_name_the_category(cls_pipeline):
    """The real chart: the categorical feature's label carries the data set's category name, the
    numbers their rounded values; without a category list the code stays."""
    from quib.workflow.reasondesk import ExplainAPI

    api = ExplainAPI(cls_pipeline)
    x = rows(cls_pipeline)[0]
    categories = list(cls_pipeline.dataset.categories["c"])
    for sample_id in (0, 1, 2, 3):
        result = api.model_explain("lime", sample_id=sample_id)
        labels = [t.get_text() for t in result.figure.axes[0].get_yticklabels()]
        name = categories[int(x[sample_id, 2])]
        assert [label for label in labels if label.startswith("c ")] == ["c (%s)" % name]
        assert dict(zip(result.data["Feature Name"], result.data["Feature Value"]))["c"] == name
    assert any(label == "a (%s)" % round(x[3, 0], 4) for label in labels)
    api.transform_original = None
    table = api.model_explain("lime", sample_id=3).data
    assert dict(zip(table["Feature Name"], table["Feature Value"]))["c"] == x[3, 2]


def test_a_lime_explainer_that_fails_to_fit_is_not_kept(cls_api, stand_in):
    stand_in("LIME", lime_stand_in, fail_fit=True)
    assert cls_api.model_explain("lime").msg == "'Thing' object has no attribute 'predict_func'"
    assert not hasattr(cls_api, "lime_obj") and not hasattr(cls_api, "lime_params")
    log = stand_in("LIME", lime_stand_in)
    assert cls_api.model_explain("lime").msg is None and log.built == 1


# ---------------------------------------------------------------- SHAP and LIME on the real libraries

def test_shap_views_on_the_real_explainer(reg_api):
    pytest.importorskip("quib.explainer.shap")
    fi = reg_api.model_explain("shap_fi", sample_size=40)
    assert fi.msg is None and list(fi.data["Feature Name"]) == reg_api.feature_names
    summary = reg_api.model_explain("shap_summary", sample_size=40)
    # One level of column labels, the names, in feature order; a column is selected by its name.
    columns = summary.data.columns
    assert summary.data.shape == (40, 5) and isinstance(columns, pd.MultiIndex) and columns.nlevels == 1
    assert list(columns.get_level_values(0)) == reg_api.feature_names
    assert np.array_equal(summary.data[reg_api.feature_names[2]].to_numpy().ravel(), summary.data.to_numpy()[:, 2])
    assert np.allclose(summary.data.abs().mean().to_numpy(), fi.data["Importance"])
    scatter = reg_api.model_explain("shap_scatter", uni_feature="X0", sample_size=40)
    assert list(scatter.data.columns) == ["data", "value"] and len(scatter.data) == 40
    waterfall = reg_api.model_explain("shap_waterfall", sample_id=0, sample_size=40)
    assert waterfall.msg is None and len(waterfall.data) == 5
    x0 = reg_api._get_data()[0][0]
    assert np.allclose(waterfall.data["Feature Value"], x0)


def test_shap_waterfall_names_the_category_of_the_row(cls_pipeline, cls_api):
    pytest.importorskip("quib.explainer.shap")
    ds = cls_pipeline.dataset
    waterfall = cls_api.model_explain("shap_waterfall", sample_id=3, sample_size=40).data
    by_name = dict(zip(waterfall["Feature Name"], waterfall["Feature Value"]))
    row = ds.data.iloc[ds.train_idx[3]]
    assert by_name["c"] == row["c"] and by_name["a"] == pytest.approx(row["a"])


def test_lime_view_on_the_real_explainer(cls_api):
    pytest.importorskip("quib.explainer.lime")
    first = cls_api.model_explain("lime", sample_id=0)
    assert first.msg is None and len(first.data) == 3
    assert first.data["Effect"].abs().is_monotonic_increasing
    assert first.data.equals(cls_api.model_explain("lime", sample_id=0).data)
    assert isinstance(first.data, pd.DataFrame)


def _text_table(names):
    """Two text features whose category names do not sort as their frequency, beside two numbers;
    ``names`` renames the categories. A linear model on one-hot categories: renaming them (and so
    their codes) leaves every prediction as it was."""
    from sklearn.compose import make_column_transformer
    from sklearn.linear_model import LinearRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(3)
    n = 300
    frame = pd.DataFrame({
        "tenure": rng.integers(0, 40, n).astype(float),
        "gender": rng.choice(["female", "male"], n, p=[0.3, 0.7]),
        "region": rng.choice(["east", "north", "west"], n, p=[0.2, 0.5, 0.3]),
        "spend": rng.lognormal(3, 0.5, n),
    })
    frame["y"] = (0.5 * frame["tenure"] + 4 * (frame["gender"] == "male") + 6 * (frame["region"] == "west")
                  - 3 * (frame["region"] == "east") + 0.1 * frame["spend"] + rng.normal(0, 1, n))
    frame = frame.replace(names)
    data = DataSet(frame, "y", task_type="regression", random_state=0)
    coded = [data.feature_names.index(f) for f in ("gender", "region")]
    model = make_pipeline(make_column_transformer((OneHotEncoder(), coded), remainder="passthrough"),
                          LinearRegression())
    return ModelPipeline(data, model, name="Linear").fit(), frame


@pytest.mark.parametrize("centered", [True, False])
def test_lime_effect_of_a_text_feature_is_its_category_not_its_code(centered):
    """The effect of a text feature is its weight x (1 - the share of training rows in the sample's
    category) centred, its weight not centred, against pandas' shares; it was weight x the
    category's alphabetical code. Renamed categories that sort the other way give the same effects."""
    pytest.importorskip("quib.explainer.lime")
    reversed_names = {"female": "zz-f", "male": "aa-m", "east": "z-e", "north": "m-n", "west": "a-w"}
    effects = []
    for names in ({}, reversed_names):
        pipeline, frame = _text_table(names)
        train = frame.iloc[pipeline.dataset.train_idx]
        api = ExplainAPI(pipeline)
        table = pd.concat([api.model_explain("lime", sample_id=k, centered=centered).data.set_index("Feature Name")
                           for k in range(4)], keys=range(4))
        for k in range(4):
            row = train.iloc[k]
            for feature in ("gender", "region"):
                share = (train[feature] == row[feature]).mean()
                effect, weight = table.loc[(k, feature), ["Effect", "Weight"]]
                assert table.loc[(k, feature), "Feature Value"] == row[feature]
                assert effect == pytest.approx(weight * (1 - share) if centered else weight)
        effects.append(table["Effect"])
    original, renamed = effects
    assert np.allclose(original, renamed.loc[original.index], atol=0.1 * original.abs().max())


def test_a_categorical_features_pdp_is_taken_at_the_categories_of_the_rows_explained():
    """Four grades coded in sorted order (basic 0, gold 1, iron 2, silver 3); gold only among the test
    rows, so the training rows hold codes 0, 2 and 3: the chart and table name those three grades."""
    from sklearn.linear_model import LinearRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(6)
    n = 400
    grade = rng.choice(["silver", "basic", "iron"], n)
    grade[300::4] = "gold"
    frame = pd.DataFrame({"zeta": rng.normal(size=n), "grade": grade})
    frame["spend"] = frame["zeta"] + frame["grade"].map({"basic": 0, "gold": 5, "iron": 1, "silver": 3})
    ds = DataSet(frame, "spend", task_type="regression", feature_types={"grade": "categorical"},
                 train_idx=np.arange(300), test_idx=np.arange(300, n), random_state=0)
    pipeline = ModelPipeline(ds, LinearRegression(), name="linear").fit()
    api = ExplainAPI(pipeline)
    x = rows(pipeline)[0]
    model = pipeline.estimator
    want = []
    for code in (0.0, 2.0, 3.0):
        at = x.copy()
        at[:, 1] = code
        want.append(model.predict(at).mean())
    for original_scale, labels in [(True, ["basic", "iron", "silver"]), (False, ["0.0", "2.0", "3.0"])]:
        shown = api.model_explain("pdp", uni_feature="grade", original_scale=original_scale)
        assert [t.get_text() for t in shown.figure.axes[0].get_xticklabels()] == labels
        assert [str(v) for v in shown.data["grade"]] == labels
        np.testing.assert_allclose(shown.data["values"], want, rtol=1e-12)
    pair = api.model_explain("pdp", bi_features=["zeta", "grade"], original_scale=True).data
    assert sorted(pair["grade"].unique()) == ["basic", "iron", "silver"]
