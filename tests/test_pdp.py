"""Partial dependence, its charts, ICE curves and pairwise H-statistics on real fitted models,
checked against scikit-learn's partial_dependence and a direct numpy formulation."""
import os
import subprocess
import sys

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.compose import ColumnTransformer
from sklearn.datasets import make_friedman1
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline

import quib.explainer.pdp as pdp_module
from quib.exceptions import QuibError, QuibInfo
from quib.explainer import PDP
from quib.utils import TestDataResult
from quib.modelcalls import _Replayer
from tests.reference.explain import hstatistics, individual_dependence
from tests.reference.models import CalledByHand

ICE_COLOR = "#2596be"


def gbm_on(columns):
    """Gradient boosting that sees only the given columns of its input: the others are ignored exactly."""
    keep = ColumnTransformer([("keep", "passthrough", list(columns))])
    return make_pipeline(keep, GradientBoostingRegressor(n_estimators=40, max_depth=3, random_state=0))


@pytest.fixture(scope="module")
def friedman():
    """Six Friedman features; the model ignores X4 and X5."""
    X, y = make_friedman1(n_samples=150, n_features=6, random_state=0)
    return gbm_on(range(4)).fit(X, y), X


@pytest.fixture(scope="module")
def mixed():
    """X0 numerical, X1 one constant value, X2 three codes; y leans on X0 and X2."""
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.uniform(size=120), np.ones(120), rng.integers(0, 3, size=120).astype(float)])
    y = np.sin(3 * X[:, 0]) + X[:, 2] + 0.1 * rng.normal(size=120)
    return gbm_on(range(3)).fit(X, y), X


@pytest.fixture(scope="module")
def classifier():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(150, 3))
    y = (X[:, 0] + X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=150) > 0).astype(int)
    return LogisticRegression().fit(X, y), X


def fitted(model, X, **kwargs):
    explainer = PDP(model, **kwargs)
    assert explainer.fit(X) is None
    return explainer


@pytest.fixture
def calls(monkeypatch):
    """The arguments of every partial_dependence call, which still runs; the model it is handed is
    recorded as the user's own, which the package hands over asking it through its own calls. A
    stacked call is recorded once, at the rehearsal that gathers its rows (a run made again from
    what the rehearsal gathered asks the same)."""
    seen = []

    def recording(estimator, *args, **kwargs):
        if not isinstance(estimator, _Replayer):
            seen.append(((estimator.estimator,) + args, kwargs))
        return partial_dependence(estimator, *args, **kwargs)

    monkeypatch.setattr(pdp_module, "partial_dependence", recording)
    return seen


# ---------------------------------------------------------------- module and fit

@pytest.mark.parametrize("installed, key", [("1.2.2", "values"), ("1.3.0", "grid_values"), ("1.3.0rc1", "values")])
def test_grid_key_follows_the_installed_version(installed, key):
    code = ("import sklearn; sklearn.__version__ = %r; import quib.explainer.pdp as m; "
            "print(m._sklearn_version, m.PDP_VALUE_KEY)" % installed)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=os.path.dirname(os.path.dirname(__file__)))
    assert out.stdout.strip().splitlines()[-1].split() == [installed, key]


def test_older_grid_key_reads_the_grids_under_values(friedman, monkeypatch):
    """scikit-learn before 1.3 keeps the grids under "values": explain, plot_pdp and plot_ice read them there."""
    model, X = friedman

    def older(*args, **kwargs):
        result = partial_dependence(*args, **kwargs)
        result["values"] = result.pop("grid_values")
        return result

    monkeypatch.setattr(pdp_module, "partial_dependence", older)
    monkeypatch.setattr(pdp_module, "PDP_VALUE_KEY", "values")
    one = fitted(model, X, grid=5).explain("X0")
    assert "grid_values" not in one.value["outputs"]
    np.testing.assert_array_equal(one.value["grid_values"][0], one.value["outputs"]["values"][0])
    two = fitted(model, X, grid=4).explain("X0", "X1")
    assert [g.size for g in two.value["grid_values"]] == [4, 4]
    ice = fitted(model, X[:5], grid=4, kind="individual").explain("X2")
    lines = PDP.plot_ice(ice).axes[0].lines
    assert all(np.array_equal(line.get_xdata(), ice.value["outputs"]["values"][0]) for line in lines)


def test_fit_keeps_or_subsamples_rows_with_seed_zero(friedman):
    model, X = friedman
    rows = np.random.default_rng(3).normal(size=(2001, 6))
    whole = rows[:2000]
    assert fitted(model, whole).x is whole
    np.random.seed(5)
    after_whole = np.random.rand()
    np.random.seed(5)
    fitted(model, rows[:2000])
    assert np.random.rand() == after_whole  # no reseeding when every row is kept

    first = fitted(model, rows).x
    np.random.seed(0)
    expected = rows[np.random.choice(2001, 2000, replace=False)]
    np.testing.assert_array_equal(first, expected)
    np.testing.assert_array_equal(fitted(model, rows).x, first)


def test_fit_fills_default_names_and_types(friedman):
    model, X = friedman
    explainer = fitted(model, X[:, :3])
    assert list(explainer.feature_names) == ["X0", "X1", "X2"]
    assert list(explainer.feature_types) == ["numerical"] * 3
    assert (explainer.grid, explainer.kind, explainer.sample_size, explainer.percentiles,
            explainer.response_method, explainer.unique_value_) == (20, "average", 2000, (0, 1), "auto", None)


# ---------------------------------------------------------------- explain

def test_one_feature_equals_scikit_learns_partial_dependence(friedman):
    model, X = friedman
    result = fitted(model, X, grid=7).explain("X1")
    direct = partial_dependence(model, X, [1], percentiles=(0, 1), grid_resolution=7, method="brute")
    assert result.key == "pdp"
    assert list(result.value) == ["feature0", "feature1", "outputs", "grid_values", "type"]
    assert (result.value["feature0"], result.value["feature1"], result.value["type"]) == ("X1", None, "numerical")
    np.testing.assert_array_equal(result.value["outputs"]["average"], direct["average"])
    assert result.value["grid_values"][0] is result.value["outputs"]["grid_values"][0]
    np.testing.assert_array_equal(result.value["grid_values"][0], direct["grid_values"][0])


def test_grids_of_features_with_missing_values_come_from_their_present_values():
    """A numerical column with gaps gets scikit-learn's grid of its present rows; a categorical one
    its levels without NaN; a column with no present value is refused by name."""
    from sklearn.ensemble import HistGradientBoostingRegressor
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.uniform(100, 200, 300), rng.integers(0, 4, 300).astype(float), rng.normal(size=300)])
    model = HistGradientBoostingRegressor(max_iter=20).fit(X, X[:, 0] / 100 + X[:, 1] + X[:, 2])
    X[rng.random(300) < 0.2, 0] = np.nan
    X[rng.random(300) < 0.2, 1] = np.nan
    names, types = ["size", "band", "a"], ["numerical", "categorical", "numerical"]
    present = X[~np.isnan(X[:, 0])]
    expected = partial_dependence(model, present, [0], percentiles=(0.05, 0.95), grid_resolution=9)["grid_values"][0]
    for kind in ("average", "individual"):
        explainer = fitted(model, X, feature_names=names, feature_types=types, grid=9, kind=kind,
                           percentiles=(0.05, 0.95))
        np.testing.assert_allclose(explainer.explain("size").value["grid_values"][0], expected)
        assert list(explainer.explain("band").value["grid_values"][0]) == [0.0, 1.0, 2.0, 3.0]
        assert np.isfinite(explainer.explain("size").value["outputs"][kind]).all()
    pair = fitted(model, X, feature_names=names, feature_types=types, grid=9).explain("size", "band")
    assert all(np.isfinite(g).all() for g in pair.value["grid_values"])
    X[:, 2] = np.nan
    with pytest.raises(QuibError, match="^Feature 'a' holds only missing values: there is no grid to draw it on.$"):
        fitted(model, X, feature_names=names, feature_types=types).explain("a")


def test_a_grid_too_fine_for_its_rows_is_refused_before_the_model_is_asked(friedman, calls):
    model, X = friedman  # 150 distinct values a feature: a pair at grid 10**6 asks 150 * 150 * 150 predictions
    big = np.tile(X, (20, 1)) + np.random.default_rng(0).normal(scale=1e-3, size=(3000, 6))
    with pytest.raises(QuibError, match=r"^The grid asks for 8000000000 predictions \(4000000 grid points on 2000 rows\)"):
        fitted(model, big, grid=10**6).explain("X0", "X1")
    assert calls == []
    assert fitted(model, X, grid=10**6).explain("X0").value["grid_values"][0].size == 150  # the distinct values


@pytest.mark.parametrize("types, request_, resolution, unique", [
    (["numerical", "categorical", "numerical"], ("X1",), 2, None),          # one distinct value
    (["numerical", "numerical", "categorical"], ("X2",), 3, None),
    (["numerical", "numerical", "categorical"], ("X0", "X2"), 20, [[], [0.0, 1.0, 2.0]]),
    (["numerical", "numerical", "categorical"], ("X2", "X0"), 20, [[0.0, 1.0, 2.0], []]),
])
def test_grid_resolution_of_categorical_features(mixed, calls, types, request_, resolution, unique):
    model, X = mixed
    explainer = fitted(model, X, feature_types=types)
    result = explainer.explain(*request_)
    (args, kwargs), = calls
    assert args == (model,) and kwargs["grid_resolution"] == resolution
    assert kwargs["features"] == [list(explainer.feature_names).index(n) for n in request_]
    assert (kwargs["percentiles"], kwargs["kind"], kwargs["method"], kwargs["response_method"]) == \
        ((0, 1), "average", "brute", "auto")
    assert result.value["type"] == ("pairwise" if len(request_) == 2 else "categorical")
    assert (explainer.unique_value_ is None) == (unique is None)
    if unique is not None:
        assert [list(u) for u in explainer.unique_value_] == unique


class CategoryEffects(RegressorMixin, BaseEstimator):
    """y = the effect of column 0's category, looked up by its code (0 between codes), plus column 1."""

    def __init__(self, effects=None):
        self.effects = effects

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def predict(self, X):
        X = np.asarray(X)
        return np.array([self.effects.get(c, 0.0) for c in X[:, 0]]) + X[:, 1]


def _named_codes(names, numbering, n=300, seed=0):
    """Rows of (category code, z) and a model of the categories by name: the code of each name from
    `numbering`, the effect of each name fixed."""
    rng = np.random.default_rng(seed)
    effect = {name: float(k % 5) * 1.5 - k / 10 for k, name in enumerate(names)}
    drawn = rng.choice(names, n)
    X = np.column_stack([[numbering[d] for d in drawn], rng.normal(size=n)])
    return CategoryEffects({numbering[name]: effect[name] for name in names}).fit(X), X


FOUR = ["oak", "ash", "elm", "fir"]
THIRTY = ["t%02d" % i for i in range(30)]
UNEVEN = {t: float(i * i) for i, t in enumerate(THIRTY)}


@pytest.mark.parametrize("names, numbering, request_", [
    (FOUR, {"oak": 0.0, "ash": 1.0, "elm": 3.0, "fir": 7.0}, ("c",)),  # codes not 0, 1, 2, ...
    (FOUR, {"oak": 0.0, "ash": 1.0, "elm": 3.0, "fir": 7.0}, ("c", "z")),
    (FOUR, {"oak": 0.0, "ash": 1.0, "elm": 3.0, "fir": 7.0}, ("z", "c")),
    (THIRTY, UNEVEN, ("c",)),  # more categories than the grid
    (THIRTY, UNEVEN, ("z", "c")),
])
def test_a_categorical_features_partial_dependence_is_taken_at_its_categories(names, numbering, request_):
    """The grid is the categories among the rows explained, each point's value the mean response
    with every row set to it; a renumbered twin gives every category the same value."""
    shown = []
    for codes in (numbering, dict(zip(names, np.random.default_rng(3).permutation(list(numbering.values()))))):
        model, X = _named_codes(names, codes)
        result = fitted(model, X, feature_names=["c", "z"], feature_types=["categorical", "numerical"],
                        grid=20).explain(*request_)
        grids = dict(zip(request_, result.value["grid_values"]))
        np.testing.assert_array_equal(grids["c"], np.unique(X[:, 0]))
        surface = result.value["outputs"]["average"][0]
        if len(request_) == 2 and request_[0] == "z":
            surface = surface.T
        by_name = {}
        for i, code in enumerate(grids["c"]):
            rows = X.copy()
            rows[:, 0] = code
            if len(request_) == 1:
                want = model.predict(rows).mean()
                got = surface[i]
            else:
                rows[:, 1] = grids["z"][3]
                want, got = model.predict(rows).mean(), surface[i, 3]
            assert got == pytest.approx(want, rel=1e-12)
            by_name[next(n for n in names if codes[n] == code)] = got
        shown.append(by_name)
    assert shown[0] == pytest.approx(shown[1], rel=1e-12)


def test_a_categorical_features_grid_skips_a_category_the_rows_explained_lack():
    model, X = _named_codes(FOUR, {"oak": 0.0, "ash": 1.0, "elm": 2.0, "fir": 3.0})
    X = X[X[:, 0] != 2.0]  # "elm" not among the rows explained: codes 0, 1, 3
    X[::9, 0] = np.nan  # and a missing value, which is no category
    result = fitted(model, X, feature_names=["c", "z"], feature_types=["categorical", "numerical"]).explain("c")
    assert list(result.value["grid_values"][0]) == [0.0, 1.0, 3.0]
    ax = PDP.plot_pdp(result).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0.0", "1.0", "3.0"]
    assert [p.get_height() for p in ax.patches] == list(result.value["outputs"]["average"][0])


def test_ice_of_a_categorical_feature_uses_the_grid(mixed, calls):
    model, X = mixed
    explainer = fitted(model, X, feature_types=["numerical", "numerical", "categorical"], grid=5, kind="individual")
    result = explainer.explain("X2")
    assert calls[0][1]["grid_resolution"] == 5 and result.value["type"] == "categorical"
    assert result.value["outputs"]["individual"].shape == (1, 120, 3)
    # more categories than the grid, one row without a category: scikit-learn's evenly spaced grid
    model, X = _named_codes(THIRTY, UNEVEN)
    X[0, 0] = np.nan
    ice = fitted(model, X, feature_names=["c", "z"], feature_types=["categorical", "numerical"], grid=5,
                 kind="individual").explain("c")
    np.testing.assert_allclose(ice.value["grid_values"][0], np.linspace(0, 29 * 29, 5))


@pytest.mark.parametrize("kind, names, error, message", [
    ("average", ("X0", "X0"), QuibError, "Two feature names should be different."),
    ("individual", ("X0", "X0"), QuibError, "ICE plot does not support two features."),
    ("both", ("X0", "X1"), QuibError, "ICE plot does not support two features."),
    ("average", ("X4", "X5"), QuibInfo, "PDP-2D heatmap is zero or nearly zero."),  # both ignored by the model
])
def test_explain_refusals(friedman, calls, kind, names, error, message):
    model, X = friedman
    with pytest.raises(error) as caught:
        fitted(model, X, grid=4, kind=kind).explain(*names)
    assert str(caught.value) == message
    assert len(calls) == (error is QuibInfo)


def test_two_categorical_single_values_get_resolution_two(mixed, calls):
    model, X = mixed
    explainer = fitted(model, X[:, [1, 1, 0]], feature_types=["categorical", "categorical", "numerical"])
    with pytest.raises(QuibInfo):
        explainer.explain("X0", "X1")
    assert calls[0][1]["grid_resolution"] == 2
    assert [list(u) for u in explainer.unique_value_] == [[1.0], [1.0]]  # set before the surface test fails


@pytest.mark.parametrize("name", ["nope", [1, 2, 3], [], (0, 0), np.nan], ids=["text", "list", "empty", "pair", "nan"])
def test_unknown_name_is_refused_by_name(friedman, name):
    from quib.exceptions import UNKNOWN_FEATURE, QuibError

    with pytest.raises(QuibError) as refused:
        fitted(*friedman).explain(name)
    assert str(refused.value) == UNKNOWN_FEATURE % (name,)
    with pytest.raises(QuibError, match="not among the feature names"):
        fitted(*friedman).explain("X0", name)


# ---------------------------------------------------------------- plot_pdp

class HeatmapRecorder:
    made = []

    def __init__(self, **kwargs):
        HeatmapRecorder.made.append(kwargs)

    def plot_interpret(self, **kwargs):
        HeatmapRecorder.made.append(kwargs)
        return "heat map"


@pytest.fixture
def ticks(monkeypatch):
    seen = []
    monkeypatch.setattr(pdp_module, "scale_plot_ticks", lambda **kw: seen.append(kw))
    return seen


def scaler(name, values):
    return np.asarray(values) * 10, None


def test_one_numerical_feature_is_a_curve(friedman, ticks):
    model, X = friedman
    result = fitted(model, X).explain("X3")
    ax = PDP.plot_pdp(result, sliced_line=True).axes[0]
    (line,) = ax.lines
    assert len(line.get_xdata()) == 20
    np.testing.assert_array_equal(line.get_ydata(), result.value["outputs"]["average"][0])
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Partial Dependence Plot", "X3", "")
    assert ax.title.get_fontsize() == 15 and ax.xaxis.label.get_fontsize() == 12
    assert ticks == []
    PDP.plot_pdp(result, scaler=scaler)
    assert ticks == [{"ax": plt.gca(), "feature": "X3", "scaler": scaler, "axis": 0}]


def test_categorical_feature_is_a_bar_chart(mixed):
    model, X = mixed
    result = fitted(model, X, feature_types=["numerical", "numerical", "categorical"]).explain("X2")
    ax = PDP.plot_pdp(result).axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0.0", "1.0", "2.0"]
    assert [p.get_height() for p in ax.patches] == list(result.value["outputs"]["average"][0])


@pytest.mark.parametrize("names, along", [(("X1", "X0"), "X0"), (("X0", "X1"), "X0")])
def test_a_collapsed_surface_is_a_curve_along_the_other_feature(mixed, ticks, names, along):
    model, X = mixed
    result = fitted(model, X, grid=10, feature_types=["numerical", "categorical", "numerical"]).explain(*names)
    ax = PDP.plot_pdp(result, sliced_line=True, scaler=scaler).axes[0]
    (line,) = ax.lines
    assert len(line.get_xdata()) == 10 and ax.get_xlabel() == along
    assert ax.get_title() == "Partial Dependence Plot"
    np.testing.assert_array_equal(line.get_ydata(), np.ravel(result.value["outputs"]["average"][0]))
    assert [(t["feature"], t["axis"]) for t in ticks] == [(along, 0)]


def test_two_features_are_a_heat_map(friedman, monkeypatch):
    model, X = friedman
    result = fitted(model, X, grid=5).explain("X0", "X1")
    g0, g1 = result.value["grid_values"]
    fig = PDP.plot_pdp(result, figsize=(6, 5))
    assert fig.axes[0].get_title() == "Partial Dependence Plot"
    HeatmapRecorder.made = []
    monkeypatch.setattr(pdp_module, "PlotHeatmap", HeatmapRecorder)
    assert PDP.plot_pdp(result, True, scaler, (6, 5)) == "heat map"
    built, drawn = HeatmapRecorder.made
    assert built == {"feature_name0": "X0", "feature_name1": "X1", "sliced_line": True}
    assert drawn["extent"] == [g0.min(), g0.max(), g1.min(), g1.max()]
    assert drawn["mat_value"] is not None and drawn["X"] is g0 and drawn["Y"] is g1
    assert {k: drawn[k] for k in ("importance", "figsize", "title", "scaler")} == \
        {"importance": None, "figsize": (6, 5), "title": "Partial Dependence Plot", "scaler": scaler}


TOWNS, SHOPS = np.array(["Zürich", "Bern", "Aarau", "Genève"]), np.array(["Migros", "Coop", "Denner"])


@pytest.fixture(scope="module")
def towns_and_shops():
    """A town (4 codes) and a shop (3 codes), whose names do not sort in code order, and a rent in
    francs; the model mixes all three."""
    rng = np.random.default_rng(3)
    X = np.column_stack([rng.integers(0, 4, 300), rng.integers(0, 3, 300), rng.uniform(800, 4200, 300)])
    y = X[:, 0] * X[:, 1] + X[:, 2] / 1000 * (X[:, 0] == 2) + 0.1 * rng.normal(size=300)
    return gbm_on(range(3)).fit(X, y), X


def named(feature, values):
    """The pipeline's reading of the codes: the towns' and shops' names, the rent as it is."""
    values = np.asarray(values, dtype=float)
    names = {"town": TOWNS, "shop": SHOPS}.get(feature)
    return (values, "numerical") if names is None else (names[values.astype(int)], "categorical")


def assert_cells_named(ax, grids, labels):
    """Each grid point named (``labels``, one list per axis) at its cell's centre, the image still
    spanning its grid's ends; an axis whose labels are None keeps numbers (here in original units,
    equal to the values)."""
    extent = ax.get_images()[0].get_extent()
    for axis, grid, names, ends in zip((ax.xaxis, ax.yaxis), grids, labels, (extent[:2], extent[2:])):
        grid = np.asarray(grid, dtype=float)
        assert list(ends) == [grid.min(), grid.max()]
        ticks, texts = axis.get_ticklocs(), [t.get_text() for t in axis.get_ticklabels()]
        if names is None:
            assert [float(t) for t in texts] == pytest.approx(list(ticks))
        else:
            np.testing.assert_allclose(ticks, grid.min() + (np.arange(grid.size) + 0.5) * np.ptp(grid) / grid.size)
            assert texts == list(names)


@pytest.mark.parametrize("pair", [("town", "shop"), ("rent", "town")], ids=["two categories", "rent x town"])
def test_a_heat_maps_categories_are_named_at_their_cells_centres(towns_and_shops, pair):
    model, X = towns_and_shops
    explainer = fitted(model, X, grid=8, feature_names=["town", "shop", "rent"],
                       feature_types=["categorical", "categorical", "numerical"])
    result = explainer.explain(*pair)
    grids = result.value["grid_values"]
    names = {"town": TOWNS, "shop": SHOPS}
    assert_cells_named(PDP.plot_pdp(result, scaler=named).axes[0], grids, [names.get(f) for f in pair])
    # without a scaler the cells are named by their codes
    codes = [None if f == "rent" else np.arange(names[f].size).astype(str) for f in pair]
    assert_cells_named(PDP.plot_pdp(result).axes[0], grids, codes)


@pytest.mark.parametrize("grid, named_cells", [
    (np.arange(45.0), list(range(0, 45, 3))),  # too many to name each: every third
    (np.array([-3.0, 0.0, 7.0]), [0, 1, 2]),   # whole numbers however spaced
    (np.linspace(0.0, 1.0, 5), None),          # a numerical grid keeps its numbers
])
def test_a_heat_map_names_the_cells_of_whole_number_grids(grid, named_cells):
    from quib.plots import PlotHeatmap

    other = np.linspace(0.5, 2.5, 4)
    fig = PlotHeatmap("a", "b").plot_interpret(mat_value=np.zeros((grid.size, 4)), X=grid, Y=other,
                                               extent=[grid.min(), grid.max(), other.min(), other.max()])
    ax = fig.axes[0]
    writes_numbers = [type(a.get_major_formatter()).__name__ == "ScalarFormatter" for a in (ax.xaxis, ax.yaxis)]
    assert writes_numbers == [named_cells is None, True]  # a numerical grid keeps the axis's numbers
    if named_cells is None:
        return
    width = np.ptp(grid) / grid.size
    np.testing.assert_allclose(ax.get_xticks(), grid.min() + (np.array(named_cells) + 0.5) * width)
    assert [t.get_text() for t in ax.get_xticklabels()] == ["%d" % grid[k] for k in named_cells]


# ---------------------------------------------------------------- plot_ice

@pytest.fixture(scope="module")
def ice(friedman):
    model, X = friedman
    return fitted(model, X[:40], grid=6, kind="individual").explain("X0")


def curves_drawn(fig):
    return [tuple(line.get_ydata()) for line in fig.axes[0].lines]


def test_ice_curves_equal_the_numpy_formulation(friedman, ice):
    model, X = friedman
    expected, grid = individual_dependence(model.predict, X[:40], 0, 6, percentiles=(0, 1))
    np.testing.assert_allclose(ice.value["outputs"]["individual"][0], expected, rtol=1e-12)
    fig = PDP.plot_ice(ice, 100)
    ax = fig.axes[0]
    assert sorted(curves_drawn(fig)) == sorted(map(tuple, ice.value["outputs"]["individual"][0]))
    assert all((l.get_color(), l.get_linewidth(), l.get_alpha()) == (ICE_COLOR, 0.5, 0.5) for l in ax.lines)
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Individual Conditional Expectation", "X0", "")


def test_ice_draws_from_numpy_without_seeding(ice, ticks):
    np.random.seed(11)
    first = curves_drawn(PDP.plot_ice(ice, 5))
    follow = curves_drawn(PDP.plot_ice(ice, 5))
    np.random.seed(11)
    assert curves_drawn(PDP.plot_ice(ice, 5, scaler, (4, 3))) == first and len(first) == 5
    assert follow != first
    assert [(t["feature"], t["axis"]) for t in ticks] == [("X0", 0)]


@pytest.mark.parametrize("rows, sample_size, drawn", [(3, 500, 3), (40, 0, 0)])
def test_ice_sample_sizes(friedman, rows, sample_size, drawn):
    model, X = friedman
    result = fitted(model, X[:rows], grid=4, kind="both").explain("X1")
    ax = PDP.plot_ice(result, sample_size).axes[0]
    assert len(ax.lines) == drawn and ax.get_title() == "Individual Conditional Expectation"


def test_ice_of_a_pair_result_is_a_blank_figure(ice, monkeypatch):
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(1))
    paired = TestDataResult(key="pdp", value=dict(ice.value, feature1="X1"))
    fig = PDP.plot_ice(paired, figsize=(3, 2))
    assert fig.axes == [] and tuple(fig.get_size_inches()) == (3, 2) and shown == []
    PDP.plot_ice(ice)
    assert shown == [1]


# ---------------------------------------------------------------- H-statistic

@pytest.mark.filterwarnings("error")  # the pair of ignored features is 0/0 = NaN, without numpy's warning
def test_hstatistics_equal_the_numpy_formulation_with_nan_last(friedman, calls):
    model, X = friedman
    result = fitted(model, X, grid=4).calculate_hstatistics()
    pairs, values = hstatistics(model.predict, X, 4)
    assert result.key == "h_statistics" and list(result.value) == ["feature_names", "importance", "table"]
    got = dict(zip(result.value["feature_names"], result.value["importance"]))
    expected = {("X%d" % i, "X%d" % j): v for (i, j), v in zip(pairs, values)}
    assert list(got) != list(expected) and set(got) == set(expected)
    np.testing.assert_allclose([got[k] for k in expected], list(expected.values()), rtol=1e-12)
    # Pairs with an ignored feature have no interaction (0, in pair order); two ignored: 0/0, last.
    importance = result.value["importance"]
    assert result.value["feature_names"][-9:] == [("X0", "X4"), ("X0", "X5"), ("X1", "X4"), ("X1", "X5"),
                                                  ("X2", "X4"), ("X2", "X5"), ("X3", "X4"), ("X3", "X5"),
                                                  ("X4", "X5")]
    assert importance[-9:-1] == [0.0] * 8 and np.isnan(importance[-1])
    assert importance[:6] == sorted(importance[:6], reverse=True) and min(importance[:6]) > 0
    table = result.value["table"]
    assert list(table.index) == list(table.columns) == ["X%d" % i for i in range(6)]
    assert np.isnan(np.diag(table)).all()
    np.testing.assert_array_equal(table.values, table.values.T)
    for (a, b), v in got.items():
        assert a < b and (table.loc[a, b] == v or np.isnan(v))
    # one-feature dependences once per feature, each called with the same keywords; the pairs are
    # evaluated on the product of those grids, all cells of a pair in one stacked batch
    assert [list(kwargs["features"]) for _, kwargs in calls] == [[i] for i in range(6)]
    assert all(args == (model,) and kwargs.pop("X") is X and kwargs.pop("features") is not None and
               kwargs == {"grid_resolution": 4, "response_method": "auto", "method": "brute", "kind": "average"}
               for args, kwargs in calls)


def test_hstatistics_of_a_classifier_centre_on_the_positive_probability(classifier):
    model, X = classifier
    result = fitted(model, X, grid=5).calculate_hstatistics()
    pairs, values = hstatistics(lambda rows: model.predict_proba(rows)[:, 1], X, 5)
    got = dict(zip(result.value["feature_names"], result.value["importance"]))
    np.testing.assert_allclose([got[("X%d" % i, "X%d" % j)] for i, j in pairs], values, rtol=1e-10)


def test_hstatistics_on_grids_of_unequal_sizes_ask_the_model_once_per_pair(mixed, monkeypatch):
    model, X = mixed  # grids of 6 points, 1 point (a constant) and 3 codes
    sizes = []
    original = type(model).predict
    monkeypatch.setattr(type(model), "predict", lambda self, rows: sizes.append(len(rows)) or original(self, rows))
    result = fitted(model, X, grid=6).calculate_hstatistics()
    stacked = [s // len(X) for s in sizes if s > len(X)]
    # a one-way curve's first grid point alone, the others stacked in one call (with the first's
    # last 64 rows again; that of 1 point is a single call), then each pair's cells as soon as
    # both its curves are known
    assert stacked == [6 - 1, 6 * 1, 3 - 1, 6 * 3, 1 * 3]
    assert [s % len(X) for s in sizes if s > len(X)][::2] == [64, 64, 0]
    monkeypatch.setattr(type(model), "predict", original)
    pairs, values = hstatistics(model.predict, X, 6)
    got = dict(zip(result.value["feature_names"], result.value["importance"]))
    np.testing.assert_allclose([got[("X%d" % i, "X%d" % j)] for i, j in pairs], values, rtol=1e-12)


def _at_most_1000(model, rows):
    """A user's model that takes at most 1,000 rows a call."""
    if len(rows) > 1000:
        raise ValueError("This model takes at most 1,000 rows a call, not %d." % len(rows))
    return model.predict(rows)


def test_a_model_that_takes_so_many_rows_a_call_gets_its_hstatistics_and_dependences(friedman):
    """Stacked batches the model refuses (a grid point's curve of 8 x 150 rows, a pair's 64 cells)
    are asked again one grid point or cell a call; rows it refuses even then are refused in its words."""
    model, X = friedman
    explainer = fitted(CalledByHand(model, _at_most_1000), X, grid=8)
    result = explainer.calculate_hstatistics()
    pairs, values = hstatistics(model.predict, X, 8)
    got = dict(zip(result.value["feature_names"], result.value["importance"]))
    np.testing.assert_allclose([got[("X%d" % i, "X%d" % j)] for i, j in pairs], values, rtol=1e-12)
    for features in ([0], [0, 1]):
        direct = partial_dependence(model, X, features, percentiles=(0, 1), grid_resolution=8, method="brute")
        outputs = explainer.explain(*["X%d" % f for f in features]).value["outputs"]
        np.testing.assert_array_equal(outputs["average"], direct["average"])
    with pytest.raises(ValueError, match="^This model takes at most 1,000 rows a call, not 1050.$"):
        fitted(CalledByHand(model, _at_most_1000), np.tile(X, (7, 1)), grid=3).calculate_hstatistics()


def test_one_feature_has_no_pairs(friedman):
    _, X = friedman
    model = gbm_on([0]).fit(X[:, :1], X[:, 0])
    result = fitted(model, X[:, :1]).calculate_hstatistics()
    assert result.value["feature_names"] == [] and result.value["importance"] == []
    assert result.value["table"].shape == (1, 1) and np.isnan(result.value["table"].iloc[0, 0])


@pytest.mark.parametrize("method, drop, message", [
    ("auto", True, "The estimator does not have predict_proba and decision_function."),
    ("predict", False, "response_method should be either auto, predict_proba or decision_function."),
])
def test_hstatistics_refusals_for_classifiers(classifier, calls, method, drop, message):
    model, X = classifier
    model = LogisticRegression().fit(X, (X[:, 0] > 0).astype(int))
    if drop:
        model.predict_proba = None
        model.decision_function = None
    with pytest.raises(QuibError) as caught:
        fitted(model, X, grid=3, response_method=method).calculate_hstatistics()
    assert str(caught.value) == message and calls == []


def test_regressor_response_method_reaches_scikit_learn_unchecked(friedman):
    model, X = friedman
    with pytest.raises(ValueError) as caught:
        fitted(model, X[:20, :2], grid=3, response_method="predict").calculate_hstatistics()
    assert not isinstance(caught.value, QuibError)


def test_an_estimator_neither_regressor_nor_classifier_is_refused_with_pairs():
    from sklearn.cluster import KMeans

    X = np.random.default_rng(0).normal(size=(30, 2))
    model = KMeans(n_clusters=2, n_init=1, random_state=0).fit(X)
    assert fitted(model, X[:, :1]).calculate_hstatistics().value["importance"] == []
    with pytest.raises(QuibError, match="neither"):
        fitted(model, X).calculate_hstatistics()


@pytest.fixture
def bars(monkeypatch):
    seen = []

    class Bars:
        def plot(self, **kwargs):
            seen.append(kwargs)
            return "figure"

    monkeypatch.setattr(pdp_module, "PlotHBar", Bars)
    return seen


def hstat_result(values):
    names = [("a%d" % k, "b%d" % k) for k in range(len(values))]
    return TestDataResult(key="h_statistics", value={"feature_names": names, "importance": list(values)})


@pytest.mark.parametrize("values, max_show, shown", [
    (np.linspace(1.5, 0.1, 15), 10, list(range(9, -1, -1))),     # 10 strongest, weakest first
    ([0.9, 0.5, 0.2, 0.0, 0.0], 10, [2, 1, 0]),
    ([0.9, 0.5, 0.0, np.nan], 2, [1, 0]),                          # NaN never drawn
    ([0.0, 0.0], 10, []),
])
def test_plot_hstats_fi_hands_the_strongest_pairs_last(bars, values, max_show, shown):
    assert PDP.plot_hstats_fi(hstat_result(values), max_show, (5, 4)) == "figure"
    (call,) = bars
    assert call == {"X": ["a%d x b%d" % (k, k) for k in shown], "height": [float(values[k]) for k in shown],
                    "title": "Interaction Importance (H-Statistic)", "figsize": (5, 4)}


def test_plot_hstats_fi_draws_a_bar_chart(friedman):
    _, X = friedman
    explainer = fitted(gbm_on(range(3)).fit(X[:, :3], X[:, 0] * X[:, 1] + X[:, 2]), X[:, :3], grid=3)
    fig = PDP.plot_hstats_fi(explainer.calculate_hstatistics())
    assert fig.axes[0].get_title() == "Interaction Importance (H-Statistic)"
    assert fig.axes[0].get_yticklabels()[-1].get_text() == "X0 x X1"
