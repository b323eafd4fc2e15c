"""The model interpreters on real fitted models and on a small additive model with known effects."""
import re

import matplotlib
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

from quib.exceptions import QuibError, QuibInfo, QuibWarning
from quib.models import (
    FIGSClassifier,
    FIGSRegressor,
    GLMClassifier,
    GLMRegressor,
    TreeClassifier,
    TreeRegressor,
    XGB1Classifier,
    XGB1Regressor,
)
from quib.models import interpreter as itp

pytestmark = pytest.mark.filterwarnings("ignore")

NAMES = ["a", "b", "c", "cat"]
TYPES = ["numerical", "numerical", "numerical", "categorical"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 4))
    X[:, 3] = rng.integers(0, 3, size=300)
    y = 2 * X[:, 0] + np.sin(X[:, 1]) + X[:, 3] + rng.normal(scale=0.1, size=300)
    return X, y, (y > np.median(y)).astype(int)


def fitted(cls, data, **kw):
    X, y, yc = data
    target = yc if "Classifier" in cls.__name__ else y
    return cls(feature_names=NAMES, feature_types=TYPES, **kw).fit(X, target)


@pytest.fixture(scope="module")
def glm(data):
    unp = fitted(GLMRegressor, data).parse_model()
    unp.global_interpret(X=data[0], y=data[1], sample_weight=None)
    return unp


@pytest.fixture(scope="module")
def xgb1(data):
    unp = fitted(XGB1Regressor, data, n_estimators=30).parse_model()
    unp.global_interpret(X=data[0], y=data[1], sample_weight=None)
    return unp


class Recorder:
    """Stands in for a chart class: records its construction and drawing calls."""

    calls = []

    def __init__(self, **kwargs):
        Recorder.calls.append(("init", (), kwargs))

    def __getattr__(self, name):
        def draw(*args, **kwargs):
            Recorder.calls.append((name, args, kwargs))
            return "figure"

        return draw


@pytest.fixture
def charts(monkeypatch):
    Recorder.calls = []
    for name in ("PlotHBar", "PlotEffect", "PlotHeatmap"):
        monkeypatch.setattr(itp, name, Recorder)
    return Recorder.calls


# ---------------------------------------------------------------- an additive model with known effects


class Additive(RegressorMixin, BaseEstimator):
    """f(a) = a on feature 0, a categorical main effect on feature 2, and g = a * b on (0, 1)."""

    def __init__(self, with_interaction=True):
        self.feature_names_ = ["a", "b", "cat"]
        self.feature_types_ = ["numerical", "numerical", "categorical"]
        self.intercept_ = 1.0
        self.effects_ = {"1D": {"a": {"fidx": [0], "type": "numerical"}, "cat": {"fidx": [2], "type": "categorical"}}}
        if with_interaction:
            self.effects_["2D"] = {"a x b": {"fidx": [0, 1], "type": "pairwise"}}

    def partial_dependence(self, fidx, X):
        X = np.asarray(X, dtype=float)
        if list(fidx) == [0]:
            return X[:, 0].copy()
        if list(fidx) == [2]:
            return 0.5 * X[:, 2]
        if list(fidx) == [0, 1]:
            return X[:, 0] * X[:, 1]
        raise ValueError("Effect not found.")

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return self.intercept_ + X[:, 0] + 0.5 * X[:, 2] + X[:, 0] * X[:, 1]


ROWS = np.array([[0.0, 1.0, 2.0], [1.0, 2.0, 0.0], [2.0, -1.0, 2.0], [3.0, 0.5, 1.0]])


@pytest.fixture
def additive():
    return itp.FANOVAInterpreter(Additive(), unused="ignored")


def test_construction_takes_over_the_model_and_derives_the_effect_lists(additive):
    model = additive.estimator
    assert additive.effects_ is model.effects_ and additive.feature_names_ is model.feature_names_
    assert additive.effect_names_ == ["a", "cat", "a x b"]
    assert additive.effect_types_ == ["numerical", "categorical", "pairwise"]
    assert (additive.n_main_effects_, additive.n_interactions_, additive.n_features_in_) == (2, 1, 3)
    assert additive.main_effect_list_ == [[0], [2]] and additive.interaction_list_ == [[0, 1]]
    assert additive.active_main_effect_names_ == [] and additive.active_interaction_names_ == []
    with pytest.raises(TypeError):
        itp.FANOVAInterpreter(Additive(), 1)


def test_density_of_categorical_and_constant_columns(additive):
    X = np.array([[5.0, 0.0, 2.0], [5.0, 1.0, 0.0], [5.0, 2.0, 2.0]])
    additive.estimate_density(X)
    cat = additive.density_["cat"]
    np.testing.assert_array_equal(cat["names"], [0, 2])
    np.testing.assert_array_equal(cat["scores"], [1, 2])
    assert (additive.min_value_[2], additive.max_value_[2]) == (0, 2)
    const = additive.density_["a"]
    np.testing.assert_allclose(const["names"], np.linspace(4.5, 5.5, 11))
    assert const["scores"].max() == pytest.approx(10.0) and additive.unique_value_[0].size == 0


def test_importances_share_each_interaction_half_and_half(additive):
    additive.update_feature_importance(ROWS)
    f, cat, g = ROWS[:, 0], 0.5 * ROWS[:, 2], ROWS[:, 0] * ROWS[:, 1]
    v = np.array([np.var(f + 0.5 * g), np.var(0.5 * g), np.var(cat)])
    np.testing.assert_allclose(additive.feature_importance_, v / v.sum())
    additive.update_effect_importance(ROWS)
    e = np.array([np.var(f), np.var(cat), np.var(g)])
    np.testing.assert_allclose(additive.effect_importance_, e / e.sum())
    assert additive.effects_["2D"]["a x b"]["importance"] == additive.effect_importance_[2]
    assert additive.active_main_effect_names_ == ["a", "cat"] and additive.active_interaction_names_ == ["a x b"]


def test_active_lists_follow_the_latest_data(additive):
    additive.update_effect_importance(ROWS)
    assert additive.active_interaction_names_ == ["a x b"]
    additive.update_effect_importance(ROWS[:1])  # every effect constant on one row
    np.testing.assert_array_equal(additive.effect_importance_, np.zeros(3))
    assert additive.active_main_effect_names_ == [] and additive.active_interaction_names_ == []


def test_global_interpret_evaluates_every_effect_on_its_grid(additive):
    additive.global_interpret(X=ROWS, main_grid_size=7, interact_grid_size=3, y=None, sample_weight=None)
    vis = additive.effects_vis_
    assert list(vis) == ["a", "cat", "a x b"]
    assert list(vis["a"]) == ["type", "fidx", "feature_name", "grid_values", "outputs", "importance", "density"]
    np.testing.assert_allclose(vis["a"]["grid_values"][0], np.linspace(0, 3, 7))
    np.testing.assert_allclose(vis["a"]["outputs"], np.linspace(0, 3, 7))
    np.testing.assert_array_equal(vis["cat"]["grid_values"][0], [0, 1, 2])
    assert vis["cat"]["density"] is additive.density_["cat"]
    inter = vis["a x b"]
    g0, g1 = inter["grid_values"]
    assert inter["outputs"].shape == (3, 3) and inter["density"] is None
    np.testing.assert_allclose(inter["outputs"], np.outer(g0, g1))
    additive.get_main_effect("a")
    additive.global_interpret(ROWS)
    assert "feature" not in additive.effects_vis_["a"]


def test_global_interpret_evaluates_each_effect_once_over_the_rows(additive, monkeypatch):
    rows = np.vstack([ROWS, ROWS * 2 - 1])  # more rows than any grid
    calls = []
    original = Additive.partial_dependence

    def counted(model, fidx, X):
        calls.append((tuple(fidx), len(X)))
        return original(model, fidx, X)

    monkeypatch.setattr(Additive, "partial_dependence", counted)
    additive.global_interpret(rows, main_grid_size=3, interact_grid_size=2)
    on_rows = sorted(f for f, n in calls if n == len(rows))
    assert on_rows == [(0,), (0, 1), (2,)]
    # the same importances as each update evaluating the effects on its own
    shared = additive.feature_importance_.copy(), additive.effect_importance_.copy()
    additive.update_feature_importance(rows)
    additive.update_effect_importance(rows)
    np.testing.assert_array_equal(additive.feature_importance_, shared[0])
    np.testing.assert_array_equal(additive.effect_importance_, shared[1])


def test_effect_getters_and_their_messages(additive):
    additive.global_interpret(ROWS)
    r = additive.get_effect("a")
    assert r.key == "main_effect" and r.value is additive.effects_vis_["a"] and r.value["feature"] == "a"
    for pair in [("a", "b"), ("b", "a")]:
        r = additive.get_effect(*pair)
        assert r.key == "interaction_effect" and r.value["feature_names_combine"] == ["a", "b"]
    with pytest.raises(QuibError, match="^This main effect does not exist.$"):
        additive.get_main_effect("zzz")
    with pytest.raises(QuibError, match="^This interaction does not exist.$"):
        additive.get_interaction("a", "cat")
    with pytest.raises(TypeError, match=r"Argument 'feature_name_1' has incorrect type \(expected str, got int\)"):
        additive.get_effect("a", 3)


def test_effect_importance_bars_keep_the_largest_positive(additive, charts):
    additive.global_interpret(ROWS)
    r = additive.get_ei()
    assert list(r.value["effect_names"]) == list(np.asarray(additive.effect_names_)[np.argsort(additive.effect_importance_)])
    assert itp.FANOVAInterpreter.plot_ei(r, max_show=2) == "figure"
    kw = charts[-1][2]
    assert kw["title"] == "Effect Importance" and len(kw["X"]) == 2 and kw["X"][-1] == r.value["effect_names"][-1]
    r.value["importance"] = np.zeros(3)
    with pytest.raises(QuibInfo, match="^Global importance is all zero, skip plotting.$"):
        itp.FANOVAInterpreter.plot_ei(r)


def test_local_explanations_by_effect_and_by_feature(additive, charts):
    row = ROWS[2:3]
    effects = additive.local_effect_explain(row, np.array([7.0]))
    features = additive.local_feature_explain(row)
    assert "actual" not in features
    assert effects["effect_scores"].sum() == pytest.approx(features["feature_scores"].sum())
    np.testing.assert_allclose(features["feature_scores"], [2.0 + 0.5 * -2.0, 0.5 * -2.0, 1.0])
    r = additive.get_local_ei(row, np.array([7.0]))
    assert r.value["title"] == "Predicted: 2.0000 | Actual: 7.0000"
    assert list(r.value["effect_names"]) == ["cat", "a", "a x b"]  # ascending |score|: 1, 2, -2 (tie order free)
    assert r.value["effect_values"][-1] == [2.0, -1.0] and r.value["effect_names_split"][-1] == ("a", "b")
    calls = []

    def scaler(name, values):
        calls.append(name)
        return values * 10, None

    itp.FANOVAInterpreter.plot_local_ei(r, scaler=scaler)
    kw = charts[-1][2]
    assert kw["value"][-1] == "20.0 x -10.0" and kw["pos_color"] == "#e74c3c" and kw["neg_color"] == "#27ae60"
    assert sorted(calls) == ["a", "a", "b", "cat"]
    r.value["effect_scores"] = np.zeros(3)
    with pytest.raises(QuibWarning, match="^Local importance is all zero, skip plotting.$"):
        itp.FANOVAInterpreter.plot_local_ei(r)


def test_feature_importance_results_and_charts(additive, charts):
    additive.global_interpret(ROWS)
    r = additive.get_fi()
    assert r.key == "fi" and r.value["title"] == "Feature Importance"
    assert list(r.value["importance"]) == sorted(additive.feature_importance_)
    itp.FeatureImportance.plot_fi(r, max_show=0)
    assert len(charts[-1][2]["X"]) == 3
    local = additive.get_local_fi(ROWS[:1], np.array([1.5]), centered=True)
    assert local.key == "local_fi" and local.value["title"] == "Predicted: 2.0000 | Actual: 1.5000"
    local.value["feature_scores"] = np.zeros(3)
    with pytest.raises(QuibInfo, match="^Importance is all zero.$"):
        itp.FeatureImportance.plot_local_fi(local)


# ---------------------------------------------------------------- linear models


@pytest.mark.parametrize("value, text", [
    (1.0, "1.0000"), (-0.5, "-0.5000"), (0.0, "0.0000"), (123.456789, "123.4568"),  # four decimals
    (0.0123456, "0.01235"), (-0.00123456, "-0.001235"),  # four significant digits below 0.1
    (0.0000123456, "1.235e-05"), (-7e-300, "-7.000e-300"),  # powers of ten below a thousandth
])
def test_a_coefficient_is_written_with_the_digits_its_value_needs(value, text):
    """A coefficient too small for four decimals keeps its value ("0.0000" lost it)."""
    from quib.utils import TestDataResult

    r = TestDataResult("glm_coef", {"feature_names_dummy": np.array(["income_US$ 10k to $15k"]),
                                    "coefficients_dummy": np.array([value])})
    table = itp.GLMInterpreter.plot_coef_table(r)
    assert table["Coefficient"].tolist() == [text]
    assert float(text) == pytest.approx(value, rel=5e-4)


def test_glm_coefficients_table_and_chart(glm, charts):
    r = glm.get_coef()
    assert r.key == "glm_coef" and list(r.value) == ["type", "feature_names_dummy", "feature_types_dummy",
                                                    "coefficients_dummy", "table"]
    table = r.value["table"]
    assert list(table.columns) == ["Feature Name", "Coefficient"] and len(table) == 3 + 3
    assert list(table["Feature Name"][:4]) == ["a", "b", "c", "cat_0"]
    assert table["Coefficient"][0] == "{:.4f}".format(r.value["coefficients_dummy"][0])
    pd.testing.assert_frame_equal(itp.GLMInterpreter.plot_coef_table(r), table)
    itp.GLMInterpreter.plot_coef(r, "cat", figsize=(4, 4))
    assert set(charts[-1][2]["X"]) == {"cat_0", "cat_1", "cat_2"} and charts[-1][2]["title"] == "Model Coefficients"
    itp.GLMInterpreter.plot_coef(r)
    assert set(charts[-1][2]["X"]) == {"a", "b", "c"}
    with pytest.raises(TypeError, match=r"Argument 'figsize' has incorrect type \(expected tuple, got list\)"):
        itp.GLMInterpreter.plot_coef(r, None, figsize=[4, 4])
    r.value["coefficients_dummy"] = np.zeros(6)
    with pytest.raises(QuibWarning, match="^GLM coefficients are all zero, skip plotting.$"):
        itp.GLMInterpreter.plot_coef(r)


def test_glm_local_contributions_carry_the_coefficient_of_the_row(glm, data, charts):
    X, y, _ = data
    raw = glm.get_local_fi(X[:1], y[:1], centered=False)
    centred = glm.get_local_fi(X[:1], y[:1])
    assert list(raw.value) == ["feature_names", "feature_scores", "feature_values", "coefs", "title"]
    names = list(raw.value["feature_names"])
    means = np.array([glm.effects_["1D"][n]["main_effect_mean"] for n in names])
    np.testing.assert_allclose(centred.value["feature_scores"], raw.value["feature_scores"] - means)
    item = glm.effects_["1D"]["cat"]
    expected = item["coefs"][list(item["categories"]).index(X[0, 3])]
    assert raw.value["coefs"][names.index("cat")] == expected
    itp.GLMInterpreter.plot_local_fi(raw)
    name, _, kw = charts[-1]
    assert name == "plot_stem" and np.all(np.asarray(kw["stem_value0"]) <= 0) and np.all(np.asarray(kw["stem_value1"]) >= 0)


@pytest.mark.parametrize("cls", [GLMRegressor, GLMClassifier])
def test_glm_effects_add_up_to_the_decision(cls, data):
    X = data[0]
    model = fitted(cls, data)
    unp = model.parse_model()
    total = unp.get_main_effect_raw_output(X).sum(axis=1) + unp.intercept_
    np.testing.assert_allclose(total, getattr(model, "decision_function", model.predict)(X), atol=1e-9)


# ---------------------------------------------------------------- depth-1 boosted models


@pytest.mark.parametrize("cls", [XGB1Regressor, XGB1Classifier])
def test_xgb1_effects_add_up_to_the_decision(cls, data):
    X = data[0]
    model = fitted(cls, data, n_estimators=20)
    unp = model.parse_model()
    total = unp.get_main_effect_raw_output(X).sum(axis=1) + unp.intercept_
    np.testing.assert_allclose(total, getattr(model, "decision_function", model.predict)(X), atol=1e-9)
    item = model.effects_["1D"]["a"]
    assert item["splits"] is item["split_unique_list"][0] and item["values"].size == item["splits"].size - 1


def test_xgb1_boosted_steps_equal_the_booster(data):
    X, y, _ = data
    model = fitted(XGB1Regressor, data, n_estimators=40, refit_method="xgb")
    np.testing.assert_allclose(model.predict(X), model.booster_.predict(X), atol=1e-5)


def test_xgb1_information_value_and_weight_of_evidence(xgb1, data, charts):
    iv = xgb1.get_iv()
    assert iv.value["title"] == "Information Value" and np.all(np.diff(iv.value["information_value"]) >= 0)
    woe = xgb1.get_woe("a")
    v = woe.value
    assert list(v) == ["feature_name", "feature_type", "table", "grid_values", "outputs", "information_value",
                       "density", "title"]
    grid = v["grid_values"][0]
    assert grid[0] == data[0][:, 0].min() and grid[-1] == data[0][:, 0].max()
    np.testing.assert_allclose(v["outputs"][::2], v["outputs"][1::2])
    assert len(v["table"]) == grid.size // 2 + 3
    assert v["title"] == "WoE of a (IV: %s)" % round(float(v["table"]["IV"].iloc[-1]), 4)
    cat = xgb1.get_woe("cat").value
    assert list(cat["grid_values"][0]) == ["0.0", "1.0", "2.0"] and len(cat["outputs"]) == 3
    itp.XGB1Interpreter.plot_woe(woe, figsize=(5, 5))
    assert charts[-1][1] == ("numerical",) and charts[-1][2]["title"] == v["title"]
    for name in ("nope", ["a"], {"a": 1}):
        with pytest.raises(QuibError, match="^Invalid feature name!$"):
            xgb1.get_woe(name)


# ---------------------------------------------------------------- trees


@pytest.fixture(scope="module")
def depth2():
    """A full tree of depth 2 on "gini_ratio" and "b": nodes 0; 1 (leaves 2, 3); 4 (leaves 5, 6)."""
    X = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0], [1.0, 1.0]] * 5)
    y = np.array([0, 1, 1, 0] * 5)
    return TreeClassifier(max_depth=2, min_samples_leaf=1, feature_names=["gini_ratio", "b"]).fit(X, y)


def test_local_tree_path_siblings_and_split_siblings(depth2):
    unp = depth2.parse_model()
    r = unp.get_local_tree(np.array([[0.0, 0.0], [1.0, 1.0]]), tree_idx=5)
    v = r.value
    assert r.key == "local_tree" and len(v) == 11 and v["tree_idx"] == 5
    np.testing.assert_array_equal(v["node_index"][0], [0, 1, 2])
    assert v["node_related"] == [[0, 1, 2, 3, 4]] and v["node_other"] == [[4]]
    assert v["children_left"] is unp.children_left_ and v["feature_values"].shape == (2, 2)
    g = unp.get_global_tree()
    assert (g.value["depth"], g.value["root"], g.value["tree_idx"]) == (3, 0, 0) and unp.max_depth_ == [2]
    assert unp.global_interpret(X=None, y=None, sample_weight=None) is None
    with pytest.raises(TypeError):
        unp.global_interpret(1)


def test_tree_drawings_mark_rename_and_place_boxes(depth2):
    unp = depth2.parse_model()
    fig = itp.TreeInterpreter.plot_global_tree(unp.get_global_tree(depth=0))
    assert tuple(fig.get_size_inches()) == pytest.approx((20, 0.3))
    texts = [t for t in fig.axes[0].texts if t.get_visible() and t.get_text().strip() not in ("True", "False")]
    assert len(texts) == 1 and texts[0].get_text().endswith("\n(non-leaf-node)")
    fig = itp.TreeInterpreter.plot_global_tree(unp.get_global_tree(depth=2), scaler=lambda n, v: (v * 10, None))
    conditions = {t.get_text().split("\n")[1] for t in fig.axes[0].texts if " <= " in t.get_text()}
    # The criterion's name is replaced where it names the criterion only, never inside a feature name.
    assert conditions == {"gini_ratio <= 5.0", "b <= 5.0"}
    assert fig.axes[0].texts[0].get_text().split("\n")[2].startswith("criterion = ")
    fig = itp.TreeInterpreter.plot_local_tree(unp.get_local_tree(np.array([[0.0, 0.0]])))
    boxes = [t for t in fig.axes[0].texts if t.get_text().strip() not in ("True", "False")]
    assert [b.get_visible() for b in boxes] == [True, True, True, True, True, False, False]
    assert boxes[0]._x == pytest.approx(0.5)
    assert matplotlib.colors.same_color(boxes[2].get_bbox_patch().get_facecolor(), "yellow")
    assert boxes[4].get_text().endswith("(non-leaf-node)")


# Feature names as a survey's data dictionary writes them. A tree of three levels on them, drawn from
# the top down, stands eight leaves side by side.
LONG_NAMES = ["distance_to_nearest_four_year_college", "average_state_four_year_college_tuition",
              "county_unemployment_rate_in_1980", "composite_base_year_test_score"]


@pytest.fixture(scope="module")
def long_named():
    rng = np.random.default_rng(4)
    X = rng.normal(size=(500, 4))
    y = X[:, 0] + X[:, 1] * X[:, 3] + rng.normal(scale=0.3, size=500)
    return TreeRegressor(max_depth=3, min_samples_leaf=5, feature_names=LONG_NAMES,
                         feature_types=["numerical"] * 4).fit(X, y).parse_model()


def unwrapped(text):
    """A box's text with its wrapped lines joined back: a line ending in an underscore runs on."""
    return re.sub(r"(?<=_)\n", "", text).replace("\n", " ")


def shown_boxes(fig):
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    boxes = [t for t in fig.axes[0].texts if t.get_visible()]
    return boxes, [b.get_bbox_patch().get_window_extent(renderer) for b in boxes]


@pytest.mark.parametrize("view", ["global", "local"])
def test_a_tree_too_wide_for_its_figure_is_drawn_as_an_outline(long_named, view):
    """At a half-screen page's 4.4 in the eight leaves of three levels cannot stand side by side:
    every node's box stands below the one before, its top node in the top left corner, each child
    indented right of its parent, none over another or past the figure's edge, and every text whole
    (its long names wrapped at their underscores, the figure as tall as the boxes need)."""
    wide = (20, 10)
    if view == "global":
        drawn = [itp.TreeInterpreter.plot_global_tree(long_named.get_global_tree(depth=3), figsize=size)
                 for size in (wide, (4.4, 10))]
    else:
        result = long_named.get_local_tree(np.array([[0.3, -1.0, 0.0, 2.0]]))
        drawn = [itp.TreeInterpreter.plot_local_tree(result, figsize=size) for size in (wide, (4.4, 10))]
    texts = {unwrapped(t.get_text()) for t in shown_boxes(drawn[0])[0]}
    fig = drawn[1]
    boxes, extents = shown_boxes(fig)
    assert fig.get_size_inches()[0] == pytest.approx(4.4) and len(boxes) == (15 if view == "global" else 7)
    assert {unwrapped(b.get_text()) for b in boxes} == texts
    assert any(line.startswith(LONG_NAMES[0]) and len(line) < len(LONG_NAMES[0]) + 3
               for b in boxes for line in b.get_text().split("\n"))  # wrapped at the page's width
    edge = fig.bbox.padded(0.5)
    assert all(edge.x0 <= e.x0 and e.x1 <= edge.x1 and edge.y0 <= e.y0 and e.y1 <= edge.y1 for e in extents)
    tops = [e.y1 for e in extents]
    assert tops == sorted(tops, reverse=True)  # each below the one before, none over another
    assert all(a.y0 > b.y1 for a, b in zip(extents, extents[1:]))
    root = extents[0]
    assert root.x0 == min(e.x0 for e in extents) and root.x0 < 0.1 * fig.bbox.width
    assert boxes[0].get_text().startswith("node #0" if view == "global" else LONG_NAMES[0][:10])
    # each child is indented right of the box it hangs from: its line starts below that box
    for box, e in zip(boxes[1:], extents[1:]):
        parent_x, parent_y = fig.axes[0].transAxes.transform(box.xy)
        assert any(p.x0 < parent_x < e.x0 and abs(p.y0 - parent_y) < 1 for p in extents)


def test_a_tree_that_fits_its_figure_stays_drawn_from_the_top_down(depth2):
    """A tree whose levels hold their boxes side by side at 4.4 in keeps the slot grid."""
    fig = itp.TreeInterpreter.plot_global_tree(depth2.parse_model().get_global_tree(depth=1), figsize=(4.4, 20))
    boxes, _ = shown_boxes(fig)
    x = [b._x for b in boxes]
    assert x[0] == 0.5 and x[1] < 0.5 and x[1] + x[2] == pytest.approx(1)  # the root's children either side
    assert {b.get_horizontalalignment() for b in boxes} == {"center"}
    assert tuple(fig.get_size_inches()) == pytest.approx((4.4, 4.3))


def test_tree_drawing_limits():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(4000, 3))
    deep = TreeRegressor(max_depth=None, min_samples_leaf=1).fit(X, rng.normal(size=4000)).parse_model()
    assert deep.max_depth_[0] > 21
    with pytest.raises(QuibError, match="depth must be at most 20"):
        itp.TreeInterpreter.plot_global_tree(deep.get_global_tree(depth=21))
    leaf = TreeRegressor().fit(X, np.ones(4000)).parse_model()
    fig = itp.TreeInterpreter.plot_global_tree(leaf.get_global_tree())
    assert tuple(fig.get_size_inches()) == pytest.approx((20, 2))


# ---------------------------------------------------------------- tree sums


@pytest.fixture(scope="module")
def figs(data):
    model = fitted(FIGSRegressor, data, max_iter=8, max_depth=3)
    unp = model.parse_model()
    unp.global_interpret(X=data[0], y=data[1], sample_weight=None)
    return unp


def test_figs_interpreter_state_and_importance(figs, data):
    X = data[0]
    n = figs.n_tree_
    assert len(figs.children_left_) == n and figs.criterion_ == "squared_error"
    assert figs.tree_importance_.sum() == pytest.approx(1.0)
    figs.global_interpret(X=X)
    assert len(figs.children_left_) == n and figs.max_depth_ == figs.get_depths()
    figs.update_tree_importance(X[:1])  # one row: no tree varies, every share is 0 (not NaN)
    np.testing.assert_array_equal(figs.tree_importance_, np.zeros(n))
    figs.update_tree_importance(X)


def test_figs_heatmap_rows_line_up(figs, data):
    X = data[0]
    r = figs.get_tree_heatmap("d", None, 0, X[:40])
    v = r.value
    assert r.key == "global_tree_heatmap" and list(v) == ["depth", "root", "tree_idx", "feature_names", "feature_values",
                                                          "importance", "labels", "vals", "hmap", "counts", "Z", "leaves"]
    tree = figs.trees_[0]
    binary = tree.get_binary_matrix(X[:40])
    m = binary.shape[1]
    assert v["hmap"].shape == (m, 4) and v["vals"].shape == (m, 1) and len(v["labels"]) == m
    np.testing.assert_array_equal(v["counts"].ravel(), binary.sum(axis=0))
    pred = tree.predict(X[:40])
    for j in range(m):
        rows = binary[:, j] == 1
        assert v["vals"][j, 0] == pytest.approx(pred[rows].mean() if rows.any() else 0.0)
    from scipy.cluster.hierarchy import dendrogram

    assert dendrogram(v["Z"], labels=v["leaves"], no_plot=True)["ivl"] == list(v["labels"])
    leaves = np.flatnonzero(figs.sklearn_trees_[0].tree_.children_left == -1)  # binary matrix columns
    assert list(v["labels"]) == ["Node %d" % k for k in leaves]
    assert v["importance"] == figs.tree_importance_[0]


def test_figs_heatmap_drawing_keeps_the_users_settings(figs, data):
    r = figs.get_tree_heatmap(3, 0, 0, data[0])
    with matplotlib.rc_context({"lines.linewidth": 7.0}):
        fig = itp.FIGSInterpreter.plot_tree_heatmap(r)
        assert matplotlib.rcParams["lines.linewidth"] == 7.0
    title = "Feature Importance: Tree 0 (%s%%)" % np.round(r.value["importance"] * 100, 2)
    # the narrow leaf column's title wraps to its width
    assert fig.axes[2].get_title() == title and fig.axes[1].get_title().split() == ["Leaf", "Values"]
    r.value["feature_names"] = []
    fig = itp.FIGSInterpreter.plot_tree_heatmap(r)
    assert [t.get_text() for t in fig.axes[2].get_xticklabels()] == ["0", "1", "2", "3"]


@pytest.mark.parametrize("names, turned", [(None, False), (LONG_NAMES * 3, True)], ids=["short names", "long names"])
def test_figs_heatmap_names_read_level_where_they_fit_and_the_cells_keep_half_the_height(figs, data, names, turned):
    """A figure of about the panel's size (8 x 4 in): names that fit between their columns stand
    level; twelve of 30-39 characters are turned, and the figure grows so that the cells keep half
    the height asked. The names keep matplotlib's size however many (10 pt, 14 px at the
    notebook's 100 dpi)."""
    r = figs.get_tree_heatmap(3, 0, 0, data[0])
    if names is not None:
        r.value["feature_names"] = names
        r.value["hmap"] = np.tile(r.value["hmap"], 3)
    fig = itp.FIGSInterpreter.plot_tree_heatmap(r, figsize=(8, 4))
    ax = fig.axes[2]
    labels = ax.get_xticklabels()
    assert [t.get_text() for t in labels] == (names or NAMES)
    assert {t.get_rotation() for t in labels} == ({90.0} if turned else {0.0})
    assert {t.get_fontsize() for t in labels + ax.get_yticklabels()} == {10.0}
    width, height = fig.get_size_inches()
    assert width == 8 and (height > 4 if turned else height == 4)
    renderer = fig.canvas.get_renderer()
    cells = ax.get_window_extent(renderer).height / fig.dpi
    assert cells >= 4 / 2 - 0.05, (cells, height)  # half the height asked for
    boxes = [t.get_window_extent(renderer) for t in labels]
    assert all(a.x1 <= b.x0 for a, b in zip(boxes, boxes[1:]))  # apart, left to right
    assert all(fig.bbox.x0 <= b.x0 and b.x1 <= fig.bbox.x1 and b.y0 >= fig.bbox.y0 for b in boxes)


@pytest.mark.parametrize("cls", [FIGSRegressor, FIGSClassifier])
def test_figs_models_sum_their_trees(cls, data):
    X = data[0]
    model = fitted(cls, data, max_iter=6)
    total = sum(t.predict(X) for t in model.trees_.values())
    np.testing.assert_allclose(getattr(model, "decision_function", model.predict)(X), total)
    imodels_pred = model.figs_.predict(X) if cls is FIGSRegressor else model.figs_.predict_proba(X)
    ours = model.predict(X) if cls is FIGSRegressor else model.predict_proba(X)
    np.testing.assert_allclose(np.ravel(ours), np.ravel(imodels_pred), atol=1e-6)



def test_figs_fit_is_fixed_by_random_state_and_leaves_numpys_generator_alone():
    # Two identical columns tie at every split: which one a split takes depends on the draw.
    rng = np.random.default_rng(3)
    x = rng.integers(0, 5, size=(200, 1)).astype(float)
    X = np.hstack([x, x, rng.normal(size=(200, 1))])
    y = x[:, 0] ** 2 + X[:, 2]
    np.random.seed(11)
    before = np.random.get_state()[1].copy()
    features = [[int(f) for f in FIGSRegressor(max_iter=8, random_state=5).fit(X, y).sklearn_trees_[0].tree_.feature]
                for _ in range(6)]
    assert all(f == features[0] for f in features)
    np.testing.assert_array_equal(np.random.get_state()[1], before)

# ---------------------------------------------------------------- the estimator contract

# Checks that these models fail by design: a tree's minimum leaf size counts rows, not weights,
# and the optimal binning of XGB1 treats a weight as a weight, not as repeated rows. The FIGS
# regressor fits weighted and repeated rows equally well, but where several features split the
# fitted rows alike, which one it takes depends on the draw, so rows of weight zero may fall on
# either side: it passes the check's one data set, not every draw (the mark is not strict).
WEIGHTS_ARE_NOT_ROWS = "a weight is not equivalent to repeated rows for this model"
EXPECTED_FAILURES = {
    "TreeRegressor": ["check_sample_weight_equivalence_on_dense_data", "check_sample_weight_equivalence_on_sparse_data"],
    "TreeClassifier": ["check_sample_weight_equivalence_on_dense_data", "check_sample_weight_equivalence_on_sparse_data"],
    "FIGSRegressor": ["check_sample_weight_equivalence_on_dense_data"],
    "XGB1Classifier": ["check_sample_weight_equivalence_on_dense_data"],
}

from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402


@parametrize_with_checks(
    [GLMRegressor(), GLMClassifier(), TreeRegressor(), TreeClassifier(), FIGSRegressor(max_iter=5),
     FIGSClassifier(max_iter=5), XGB1Regressor(n_estimators=5), XGB1Classifier(n_estimators=5)],
    expected_failed_checks=lambda est: {c: WEIGHTS_ARE_NOT_ROWS for c in EXPECTED_FAILURES.get(type(est).__name__, [])},
)
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


# ---------------------------------------------------------------- the charts


def test_bar_chart_layout_and_empty_lists():
    from quib.plots import PlotHBar

    names, heights, colors, limits = PlotHBar.layout(["a", "b"], [-1.0, 2.0], value=[0.5, "1.0 x 2.0"],
                                                    mid_center=True, pos_color="#e74c3c", neg_color="#27ae60")
    assert names == ["a (0.5)", "b (1.0 x 2.0)"] and colors == ["#27ae60", "#e74c3c"]
    assert limits == pytest.approx((-2.2, 2.2))
    fig = PlotHBar().plot(X=[], height=[], title="Information Value", figsize=(4, 3))
    assert fig.axes[0].get_title() == "Information Value"
    fig = PlotHBar().plot_stem(X=["a"], height=[1.0], value=[2.0], stem_value0=[0.0], stem_value1=[0.5], title="t",
                               mid_center=True, pos_color="r", neg_color="g", figsize=(4, 3))
    assert fig.axes[0].get_yticklabels()[0].get_text() == "a (2.0)"


# Names as a user's table gives them: column names joined by underscores, words with spaces and a
# dollar, one long word with nothing to break at, short ones; not in any sorted order.
LONG_BAR_NAMES = ["distance_to_nearest_four_year_college", "Other ethnicity (reference) of the student",
                  "US$ 5 to $10 monthly household income band", "x", "averagestatefouryearcollegetuitionfee",
                  "_county_unemployment_rate_in_1980", "gender"]


def _whole(label):
    """A wrapped label read back: a line ending in an underscore runs on into the next, any other is
    followed by a space."""
    return label.replace("_\n", "_").replace("\n", " ")


@pytest.mark.parametrize("stem", [False, True], ids=["bars", "bars with stems"])
@pytest.mark.parametrize("width", [4.4, 5.6])
def test_bar_names_wrap_to_whole_names_in_a_narrow_chart_that_keeps_its_width(stem, width):
    """A narrow chart wraps its long names onto lines of at most 24 characters, each still the
    whole name, the bars in their order and lengths; the figure grows in height so that no two
    names touch, keeps its width (title wrapped over the plot, nothing outside the figure), and
    draws its names at their size."""
    from IPython.core.pylabtools import print_figure
    import struct

    from quib.plots import LABEL_GAP, TURNED_LINE, PlotHBar

    heights = [0.5, 3.0, 0.25, 2.0, 1.0, 0.75, 1.5]
    args = dict(X=LONG_BAR_NAMES, height=heights, title="Permutation Feature Importance", figsize=(width, 3.0))
    if stem:
        fig = PlotHBar().plot_stem(**args, value=[1, 2, 3, 4, 5, 6, 7], stem_value0=[0.0] * 7, stem_value1=[0.5] * 7,
                                   mid_center=True, pos_color="r", neg_color="g")
    else:
        fig = PlotHBar().plot(**args)
    ax = fig.axes[0]
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    labels = ax.get_yticklabels()
    texts = [t.get_text() for t in labels]
    expected = ["%s (%d)" % (n, v) for n, v in zip(LONG_BAR_NAMES, range(1, 8))] if stem else LONG_BAR_NAMES
    assert [_whole(t) for t in texts] == expected
    assert any("\n" in t for t in texts)
    for text in texts:
        lines = text.split("\n")
        # only a word with nothing to break at is longer
        assert all(len(line) <= TURNED_LINE or not re.search(r"[ _].", line) for line in lines), text
    bars = sorted(ax.patches, key=lambda p: p.get_y())
    np.testing.assert_allclose([b.get_width() for b in bars], heights)
    assert all(t.get_fontsize() >= 10 for t in labels)
    boxes = sorted((t.get_window_extent(renderer) for t in labels), key=lambda b: b.y0)
    assert all(b.y0 - a.y1 >= LABEL_GAP * fig.dpi / 72 - 0.5 for a, b in zip(boxes, boxes[1:]))
    assert fig.get_size_inches()[0] == width and fig.get_size_inches()[1] > 3.0
    assert ax.title.get_window_extent(renderer).width <= ax.get_window_extent(renderer).width + 0.5
    png = print_figure(fig, "png", bbox_inches="tight")  # as a notebook shows it: no wider than drawn
    assert struct.unpack(">II", png[16:24])[0] <= width * fig.dpi


@pytest.mark.parametrize("name, lines", [
    ("distance_to_nearest_four_year_college", ["distance_to_nearest_", "four_year_college"]),
    ("Other ethnicity (reference) of the student", ["Other ethnicity", "(reference) of the", "student"]),
    # an underscore before a space: broken at the spaces only, so that a line's end reads as one
    ("county_unemployment_ rate in 1980 (0.5)", ["county_unemployment_", "rate in 1980 (0.5)"]),
    ("rate_ in 1980 (0.5)", ["rate_ in 1980 (0.5)"]),
    ("averagestatefouryearcollegetuitionfee", ["averagestatefouryearcollegetuitionfee"]),
    ("__x__", ["__x__"]),
])
def test_a_bar_name_wraps_at_spaces_or_after_underscores(name, lines):
    from quib.plots import PlotHBar

    assert PlotHBar.wrapped_name(name).split("\n") == lines


# Long names that break at their spaces or underscores (a word of 37 letters has no room of its own
# on a half-screen page's chart).
BREAKING_NAMES = [n for n in LONG_BAR_NAMES if re.search(r"[ _]", n) or len(n) < 10]


@pytest.mark.parametrize("names, size", [(BREAKING_NAMES, (4.4, 3.4)), (list("gfedcba"), (4.4, 3.4)),
                                         (LONG_BAR_NAMES, (12, 6))], ids=["long names", "short names", "wide chart"])
def test_distance_bars_of_long_names_on_a_narrow_page_keep_within_the_width_drawn(names, size):
    """The distance of every feature between two samples, as the drift, two-sample and segmented
    pages draw it: on a half-screen page's figure long names are wrapped (each still the whole
    name, none touching the next) and the figure grows taller for them, the title wrapped over the
    plot, so that the chart a notebook shows is no wider than drawn; short names, or a wide figure,
    are left on one line at the size asked."""
    import struct

    from IPython.core.pylabtools import print_figure

    from quib.distances import twosample_test
    from quib.plots import LABEL_GAP

    rng = np.random.default_rng(0)
    first, second = rng.normal(size=(80, len(names))), rng.normal(0.5, size=(60, len(names)))
    fig = twosample_test(first, second, feature_names=names, figsize=size,
                         plot_title="Data distance(In segment vs. out of segment)").value["figure"]
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    texts = fig.axes[0].texts
    assert sorted(_whole(t.get_text()) for t in texts) == sorted(names)
    wrapped = any("\n" in t.get_text() for t in texts)
    assert wrapped == (names == BREAKING_NAMES) and (fig.get_size_inches()[1] > size[1]) == wrapped
    boxes = sorted((t.get_window_extent(renderer) for t in texts), key=lambda b: b.y0)
    assert all(b.y0 - a.y1 >= LABEL_GAP * fig.dpi / 72 / 2 for a, b in zip(boxes, boxes[1:]))
    png = print_figure(fig, "png", bbox_inches="tight")  # as a notebook shows it
    assert struct.unpack(">II", png[16:24])[0] <= size[0] * fig.dpi


def test_bar_names_in_a_wide_chart_stay_on_one_line_at_its_size():
    from quib.plots import PlotHBar

    fig = PlotHBar().plot(X=LONG_BAR_NAMES, height=range(1, 8), title="Permutation Feature Importance", figsize=(8, 6))
    assert [t.get_text() for t in fig.axes[0].get_yticklabels()] == LONG_BAR_NAMES
    assert fig.get_size_inches().tolist() == [8, 6] and fig.axes[0].get_title() == "Permutation Feature Importance"


def test_heatmap_puts_the_first_feature_along_the_horizontal_axis():
    from quib.plots import PlotHeatmap

    mat = np.arange(6.0).reshape(2, 3)  # 2 points of the first feature, 3 of the second
    np.testing.assert_array_equal(PlotHeatmap.image_of(mat), mat.T)
    fig = PlotHeatmap(feature_name0="a", feature_name1="b", sliced_line=True).plot_interpret(
        mat_value=mat, extent=[0, 1, 0, 2], X=np.array([0.0, 1.0]), Y=np.array([0.0, 1.0, 2.0]), importance=0.25,
        figsize=(4, 4))
    assert fig.axes[0].get_xlabel() == "a" and fig.axes[0].get_title().replace("\n", " ") == "a x b (Importance: 25.0%)"


# Seven categories in their original names, as a loan table gives them, not in sorted order.
LONG_GRADES = ["Grade C assigned by the lender (fair)", "Grade A assigned by the lender (best)",
               "Grade G assigned by the lender (worst)", "Grade B assigned by the lender (good)",
               "Grade E assigned by the lender (poor)", "Grade D assigned by the lender (risky)",
               "Grade F assigned by the lender (bad)"]


def _effect(names):
    from quib.plots import PlotEffect

    return PlotEffect(feature="credit_grade_assigned_by_lender").plot(
        "categorical", importance=0.25, categories=names, height=np.linspace(-1, 1, len(names)), density_names=names,
        scores=np.full(len(names), 1 / len(names)), figsize=(4.4, 3.4))


def test_a_category_effect_of_long_names_keeps_the_plot_its_short_names_leave():
    """An effect of seven long category names at a half-screen page's 4.4 x 3.4 in: the names are
    drawn once, whole and apart under the density bars, at their size and within the figure; the
    effect's bars keep at least the height they have under one-letter names, the figure growing
    for the names."""
    from quib.plotlayout import _crowding

    short = _effect(list("CAGBEDF"))
    short.canvas.draw()
    room = short.axes[0].get_window_extent().height
    fig = _effect(LONG_GRADES)
    fig.canvas.draw()
    top, bottom = fig.axes
    assert top.get_window_extent().height >= room - 1 and fig.get_size_inches()[0] == 4.4
    assert not any(t.get_visible() and t.get_text() for t in top.get_xticklabels())
    labels = bottom.get_xticklabels()
    assert [" ".join(t.get_text().split()) for t in labels] == LONG_GRADES
    assert all(t.get_fontsize() >= 10 for t in labels)
    assert _crowding(fig, bottom.xaxis, fig.canvas.get_renderer()) == (False, False)
    # short names are left as they are, on the figure's own size
    assert [t.get_text() for t in short.axes[1].get_xticklabels()] == list("CAGBEDF")
    assert short.get_size_inches().tolist() == [4.4, 3.4]


# ---------------------------------------------------------------- the package around the interpreters

FAMILIES = {"quib.models.%s" % name for name in ("glm", "gam", "tree", "figs", "xgb1", "xgb2.xgboost", "ebm",
                                                  "reludnn", "gaminet", "_registry")}


def loaded_after(statement):
    """The quib modules loaded by `statement` in a fresh interpreter."""
    import subprocess
    import sys

    code = "import sys\n%s\nprint(sorted(m for m in sys.modules if m.startswith('quib')))" % statement
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return set(eval(out))


@pytest.mark.parametrize("statement", [
    "import quib.models.interpreter",
    "import quib.models.utils",
    "import quib.models",
])
def test_the_interpreters_and_helpers_load_no_model_family(statement):
    assert not loaded_after(statement) & FAMILIES


def test_public_paths_of_the_model_package_still_reach_their_names():
    import quib.models as models
    from quib.models import QBREGRESSOR, XGB2Regressor, get_model_name
    from quib.models.utils import linkage_matrix

    assert QBREGRESSOR["xgb2"] is XGB2Regressor and get_model_name(XGB2Regressor()) == "xgb2"
    assert get_model_name(models.GLMClassifier()) == "glm" and callable(linkage_matrix)
    assert set(models.__all__) <= set(dir(models)) and len(models.__all__) == 21
    with pytest.raises(AttributeError):
        models.NoSuchModel


def test_local_views_explain_one_sample_and_unfitted_models_say_so():
    from sklearn.exceptions import NotFittedError

    from quib.exceptions import QuibError
    from quib.models import GLMRegressor, XGB1Regressor

    rng = np.random.default_rng(0)
    X = rng.uniform(size=(60, 2)) * [1, 100]
    model = GLMRegressor().fit(X, X[:, 0] + X[:, 1] / 100)
    unp = model.parse_model()
    for view in (unp.get_local_fi, unp.get_local_ei):
        with pytest.raises(QuibError, match=r"explains one sample: X must hold one row, not 2\.$"):
            view(X[:2], X[:2, 0])
    with pytest.raises(NotFittedError, match="^This XGB1Regressor instance is not fitted yet"):
        XGB1Regressor().parse_model()
