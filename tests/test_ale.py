"""Accumulated local effects: held against models whose effects are known in closed form."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression, LogisticRegression

from quib.exceptions import QuibError
from quib.explainer import ALE
from tests.reference.explain import accumulated_local_effects, ale_grid


class Formula(RegressorMixin, BaseEstimator):
    """A regressor whose response is a given function of the rows."""

    def __init__(self, f=None):
        self.f = f

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return self.f(np.asarray(X, dtype=float))


@pytest.fixture(scope="module")
def linear():
    """A linear model on two skewed numerical features and one categorical feature coded 0..3
    (categories of unequal size)."""
    rng = np.random.default_rng(0)
    n = 600
    x = np.column_stack([rng.exponential(size=n), rng.normal(size=n) ** 3,
                         rng.choice(4, size=n, p=[0.1, 0.2, 0.3, 0.4]).astype(float)])
    y = 2.0 * x[:, 0] - 0.5 * x[:, 1] + 1.5 * x[:, 2] + rng.normal(size=n)
    return LinearRegression().fit(x, y), x


TYPES = ["numerical", "numerical", "categorical"]


@pytest.mark.parametrize("j", [0, 1, 2], ids=["exponential", "heavy-tailed", "categorical"])
def test_a_linear_models_effect_is_its_coefficient_times_the_centred_feature(linear, j):
    model, x = linear
    ale = ALE(model, grid=15, feature_types=TYPES)
    ale.fit(x)
    value = ale.explain("X%d" % j).value
    grid, effect = value["grid_values"][0], value["outputs"]
    assert np.allclose(effect, model.coef_[j] * (grid - x[:, j].mean()), atol=1e-10)
    assert value["type"] == TYPES[j] and value["feature1"] is None


@pytest.mark.parametrize("grid", [5, 30, 301, 10**12, 2**64], ids=["5", "30", "rows+1", "1e12", "2**64"])
def test_a_nonlinear_models_effect_matches_the_bin_by_bin_formulation(grid):
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import GradientBoostingRegressor

    x, y = make_friedman1(n_samples=300, n_features=5, random_state=3)
    x[:40, 1] = 0.5  # ties on a bin edge
    model = GradientBoostingRegressor(n_estimators=30, max_depth=3, random_state=0).fit(x, y)
    ale = ALE(model, grid=grid)
    ale.fit(x)
    for j in (0, 1, 3):
        value = ale.explain("X%d" % j).value
        # Past the rows, every grid holds every distinct value: the cap costs nothing in detail.
        expected_grid = ale_grid(x[:, j], min(grid, len(x) + 1))
        assert np.array_equal(value["grid_values"][0], expected_grid)
        assert np.allclose(value["outputs"], accumulated_local_effects(model.predict, x, j, expected_grid),
                           atol=1e-12)


def test_grids_are_data_values_at_quantile_levels_or_the_categories(linear):
    _, x = linear
    ale = ALE(LinearRegression().fit(x, x[:, 0]), grid=15, feature_types=TYPES)
    ale.fit(x)
    grid = ale.explain("X0").value["grid_values"][0]
    assert grid.size <= 15 and grid[0] == x[:, 0].min() and grid[-1] == x[:, 0].max()
    assert np.isin(grid, x[:, 0]).all() and np.all(np.diff(grid) > 0)
    assert list(ale.explain("X2").value["grid_values"][0]) == [0, 1, 2, 3]


def test_a_constant_or_two_valued_feature():
    x = np.column_stack([np.full(50, 3.0), np.tile([0.0, 1.0], 25)])
    ale = ALE(Formula(lambda r: 4 * r[:, 1] + r[:, 0]), grid=20)
    ale.fit(x)
    constant = ale.explain("X0").value
    assert list(constant["grid_values"][0]) == [3.0] and list(constant["outputs"]) == [0.0]
    binary = ale.explain("X1").value
    assert list(binary["grid_values"][0]) == [0.0, 1.0] and np.allclose(binary["outputs"], [-2.0, 2.0])


def test_a_classifiers_response():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(400, 2))
    y = (x[:, 0] - x[:, 1] + rng.normal(size=400) > 0).astype(int)
    model = LogisticRegression().fit(x, y)
    decision = ALE(model, response_method="decision_function")
    decision.fit(x)
    value = decision.explain("X0").value
    assert np.allclose(value["outputs"], model.coef_[0, 0] * (value["grid_values"][0] - x[:, 0].mean()))
    proba = ALE(model)  # "auto": the probability of class 1
    proba.fit(x)
    curve = proba.explain("X0").value["outputs"]
    assert np.all(np.diff(curve) > 0) and np.ptp(curve) < 1
    wrong = ALE(model, response_method="predict")
    wrong.fit(x)
    with pytest.raises(QuibError, match="response_method should be either auto, predict_proba or decision_function."):
        wrong.explain("X0")


def test_a_pair_shows_only_what_the_features_do_together():
    rng = np.random.default_rng(2)
    x = np.column_stack([rng.uniform(size=500), rng.gamma(2.0, size=500), rng.normal(size=500)])

    def pair(f, grid=8):
        ale = ALE(Formula(f), grid=grid)
        ale.fit(x)
        value = ale.explain("X0", "X1").value
        return value["grid_values"], value["outputs"]

    (g0, g1), additive = pair(lambda r: 3 * r[:, 0] - r[:, 1] ** 2 + r[:, 2])
    assert additive.shape == (g0.size, g1.size) and np.allclose(additive, 0.0, atol=1e-10)
    _, product = pair(lambda r: r[:, 0] * r[:, 1])
    _, product_plus = pair(lambda r: r[:, 0] * r[:, 1] + 5 * r[:, 0] - np.exp(r[:, 1]) + r[:, 2])
    assert np.ptp(product) > 0.1 and np.allclose(product, product_plus, atol=1e-9)
    # an interaction that grows with both features: the corners of the same sign agree
    assert product[-1, -1] > 0 and product[0, 0] > 0 and product[0, -1] < 0 and product[-1, 0] < 0


def _towns(numbering, seed=4, districts=False):
    """Rows of (town code, distance, shop code): each town's distances lie around its own place on a
    road (A at 0 ... E at 4), so the data sets the path A-B-C-D-E; shops are alike everywhere. With
    `districts` the second column is a category instead, the district code nearest that distance.
    The response depends on the town by name, and on the town and the second column together."""
    rng = np.random.default_rng(seed)
    town = rng.choice(list("ABCDE"), 500, p=[0.1, 0.3, 0.2, 0.25, 0.15])
    place = {t: float(k) for k, t in enumerate("ABCDE")}
    distance = np.array([place[t] for t in town]) + rng.normal(scale=1.0, size=500)
    if districts:
        distance = np.clip(np.round(distance), 0, 4)
    x = np.column_stack([[numbering[t] for t in town], distance, rng.integers(0, 3, 500)])
    weight = {numbering[t]: w for t, w in zip("ABCDE", [2.0, -1.0, 0.5, 3.0, -2.0])}
    model = Formula(lambda r: np.array([weight[c] for c in r[:, 0]]) * (1 + r[:, 1]) + r[:, 2])
    return model, x, town


@pytest.mark.parametrize("districts", [False, True], ids=["distance", "district"])
@pytest.mark.parametrize("numbering", [dict(zip("ABCDE", [3.0, 0.0, 4.0, 1.0, 2.0])),
                                       dict(zip("ABCDE", [0.0, 1.0, 2.0, 3.0, 4.0])),
                                       dict(zip("ABCDE", [40.0, 10.0, 30.0, 0.0, 20.0]))])
def test_a_categorical_features_effect_follows_its_data_not_its_codes(numbering, districts):
    """Steps between neighbouring towns on the road, accumulated from A to E, whatever the towns'
    codes; the result lists the towns in ascending order of their codes."""
    model, x, town = _towns(numbering, districts=districts)
    types = ["categorical", "categorical" if districts else "numerical", "categorical"]
    ale = ALE(model, feature_names=["town", "distance", "shop"], feature_types=types).fit(x)
    value = ale.explain("town").value
    codes = np.array([numbering[t] for t in "ABCDE"])
    np.testing.assert_array_equal(value["grid_values"][0], np.sort(codes))
    effect, steps = {"A": 0.0}, {}
    for a, b in zip("ABCD", "BCDE"):
        rows = x[(town == a) | (town == b)]
        high, low = rows.copy(), rows.copy()
        high[:, 0], low[:, 0] = numbering[b], numbering[a]
        effect[b] = effect[a] + np.mean(model.predict(high) - model.predict(low))
    counts = {t: np.sum(town == t) for t in "ABCDE"}
    mean = sum(effect[t] * counts[t] for t in "ABCDE") / len(town)
    by_code = dict(zip(value["grid_values"][0], value["outputs"]))
    for t in "ABCDE":
        assert by_code[numbering[t]] == pytest.approx(effect[t] - mean, rel=1e-9, abs=1e-12), t
    # the pair with the distance: the same surface for every numbering, town by town
    pair = ale.explain("distance", "town").value
    alphabetical, x_alphabetical, _ = _towns(dict(zip("ABCDE", [0.0, 1.0, 2.0, 3.0, 4.0])), districts=districts)
    plain = ALE(alphabetical, feature_names=["town", "distance", "shop"], feature_types=types).fit(x_alphabetical)
    plain = plain.explain("distance", "town").value
    assert np.ptp(plain["outputs"]) > 0.5
    for k, t in enumerate("ABCDE"):
        column = list(pair["grid_values"][1]).index(numbering[t])
        np.testing.assert_allclose(pair["outputs"][:, column], plain["outputs"][:, k], rtol=1e-9, atol=1e-12)


def test_missing_values_leave_out_their_rows_and_the_callers_rows_stay_as_given():
    rng = np.random.default_rng(5)
    x = np.column_stack([rng.lognormal(size=400), rng.uniform(-50, 50, size=400), rng.normal(size=400)])
    x[::7, 0] = np.nan
    x[::11, 2] = np.nan  # missing elsewhere only: every row counts for X0's neighbour X1

    def f(r):
        return np.nan_to_num(r[:, 0] ** 2) + r[:, 1] * np.nan_to_num(r[:, 2])

    given = x.copy()
    ale = ALE(Formula(f), grid=10, sample_size=400).fit(x)
    for j in (0, 1):
        kept = x[~np.isnan(x[:, j])]
        grid = ale_grid(kept[:, j], 10)
        value = ale.explain("X%d" % j).value
        assert np.array_equal(value["grid_values"][0], grid)
        assert np.allclose(value["outputs"], accumulated_local_effects(f, kept, j, grid), atol=1e-12)
    pair = ale.explain("X0", "X1").value  # X0 and X1 only add up: nothing left of them together
    assert pair["outputs"].shape == (pair["grid_values"][0].size, 10) and np.allclose(pair["outputs"], 0, atol=1e-9)
    assert np.array_equal(x, given, equal_nan=True)


def test_fit_keeps_a_seeded_subsample_and_leaves_numpys_generator_alone(linear):
    model, x = linear
    np.random.seed(5)
    before = np.random.random()
    np.random.seed(5)
    a, b = ALE(model, sample_size=100), ALE(model, sample_size=100)
    a.fit(x)
    b.fit(x)
    assert a.x.shape == (100, 3) and np.array_equal(a.x, b.x)
    assert np.random.random() == before
    assert list(a.feature_names) == ["X0", "X1", "X2"] and list(a.feature_types) == ["numerical"] * 3


@pytest.mark.parametrize("build,call,message", [
    (dict(), lambda a: a.explain("X0"), "Call fit with the rows to explain before explain."),
    (dict(fit=True), lambda a: a.explain("X0", "X0"), "Two feature names should be different."),
    (dict(fit=True), lambda a: a.explain("nope"), "Unknown feature: 'nope'."),
    (dict(grid=1), lambda a: a.fit(np.ones((3, 2))), "grid should be an integer of at least 2."),
    (dict(sample_size=0), lambda a: a.fit(np.ones((3, 2))), "sample_size should be a positive integer."),
    (dict(), lambda a: a.fit(np.ones((0, 2))), "ALE needs at least one row."),
])
def test_bad_requests(linear, build, call, message):
    model, x = linear
    options = dict(build)
    fit = options.pop("fit", False)
    ale = ALE(model, **options)
    if fit:
        ale.fit(x)
    with pytest.raises(QuibError, match=message.replace(".", r"\.").replace("(", r"\(")):
        call(ale)


def test_plots(linear):
    model, x = linear
    scaler_calls = []

    def scaler(feature, values):
        scaler_calls.append(feature)
        return np.asarray(values) * 10, "numerical"

    ale = ALE(model, grid=10, feature_types=TYPES)
    ale.fit(x)
    curve = ALE.plot_ale(ale.explain("X0"), scaler=scaler, figsize=(5, 4))
    ax = curve.axes[0]
    assert ax.get_title() == "Accumulated Local Effects" and ax.get_xlabel() == "X0"
    assert tuple(curve.get_size_inches()) == (5, 4) and scaler_calls == ["X0"]
    bars = ALE.plot_ale(ale.explain("X2"))
    assert len(bars.axes[0].patches) == 4
    heat = ALE.plot_ale(ale.explain("X0", "X1"), sliced_line=True)
    assert heat.axes[0].get_title() == "Accumulated Local Effects" and len(heat.axes) == 3  # map, colour bar, slices
    plt.close("all")


# ---------------------------------------------------------------- a pair with a categorical feature

def _rents(n=600, seed=6):
    """Flats: a town (text, coded by pandas in alphabetical order, towns of unequal size), a rent in
    francs rounded to 50 (ties), and a district (text). Towns lie along a road by their rents, not
    by their names; the response mixes the town with the rent and with the district."""
    import pandas as pd

    rng = np.random.default_rng(seed)
    road = ["Zug", "Basel", "Chur", "Aarau", "Lugano"]
    town = rng.choice(road, n, p=[0.1, 0.35, 0.2, 0.25, 0.1])
    rent = np.round((1200 + 400 * np.array([road.index(t) for t in town]) + rng.normal(0, 350, n)) / 50) * 50
    district = rng.choice(["Altstadt", "Seefeld", "Oberdorf"], n)
    frame = pd.DataFrame({"town": pd.Categorical(town), "rent": rent, "district": pd.Categorical(district)})
    x = np.column_stack([frame.town.cat.codes, frame.rent, frame.district.cat.codes]).astype(float)
    weight = np.array([1.5, -2.0, 0.5, 3.0, -1.0])  # by town code
    model = Formula(lambda r: weight[r[:, 0].astype(int)] * (r[:, 1] / 1000) ** 2 + r[:, 0] * r[:, 2] + r[:, 1] / 500)
    return model, x, frame


RENT_NAMES, RENT_TYPES = ["town", "rent", "district"], ["categorical", "numerical", "categorical"]


def _path_reversed(monkeypatch, features):
    """Runs the paths of the given columns the other way."""
    laid = ALE._category_path

    def reversed_path(self, x, j, categories):
        path = laid(self, x, j, categories)
        return path[::-1] if j in features else path

    monkeypatch.setattr(ALE, "_category_path", reversed_path)


@pytest.mark.parametrize("pair, reversed_", [
    (("town", "rent"), {0}), (("rent", "town"), {0}),
    (("town", "district"), {0}), (("town", "district"), {2}), (("district", "town"), {0, 2}),
], ids=["town-rent", "rent-town", "town-district, town's path", "district's path", "district-town, both paths"])
def test_a_pairs_surface_is_the_same_whichever_end_its_path_starts_from(monkeypatch, pair, reversed_):
    model, x, _ = _rents()
    ale = ALE(model, grid=12, feature_names=RENT_NAMES, feature_types=RENT_TYPES).fit(x)
    surface = ale.explain(*pair).value["outputs"]
    assert np.ptp(surface) > 0.5
    np.testing.assert_allclose(ale.explain(*pair[::-1]).value["outputs"], surface.T, rtol=1e-9, atol=1e-12)
    _path_reversed(monkeypatch, reversed_)
    np.testing.assert_allclose(ale.explain(*pair).value["outputs"], surface, rtol=1e-9, atol=1e-12)


def _pair_by_definition(response, x, first, second):
    """Second-order ALE, cell by cell, of two features each given as (column, points, categorical):
    a numerical feature's grid, or a categorical feature's codes in the order of its path. A
    numerical row is moved over its bin (grid[m-1], grid[m]], the first also holding grid[0], and
    sits halfway across it; a category's rows are moved over the steps to both neighbouring
    categories on the path and sit at their category. Each cell's step is the mean over the rows
    moved over it; each feature's own part is taken out (its step averaged over the rows it moves,
    each where it sits in the other feature), and the surface is centred on its mean over the rows,
    each where it sits. A categorical feature's axis of the result follows its codes."""

    def bin_of(v, grid):
        return 1 if v == grid[0] else next(m for m in range(1, len(grid)) if grid[m - 1] < v <= grid[m])

    def moves_and_sits(v, points, categorical):
        if categorical:
            p = list(points).index(v)
            return [k for k in (p, p + 1) if 1 <= k < len(points)], (p, p)
        m = bin_of(v, points)
        return [m], (m - 1, m)

    (c0, p0, cat0), (c1, p1, cat1) = first, second
    rows0 = [moves_and_sits(v, p0, cat0) for v in x[:, c0]]
    rows1 = [moves_and_sits(v, p1, cat1) for v in x[:, c1]]
    K0, K1 = len(p0), len(p1)

    def at(rows, a, b):
        moved = rows.copy()
        moved[:, c0], moved[:, c1] = p0[a], p1[b]
        return response(moved)

    steps = np.zeros((K0, K1))
    for k in range(1, K0):
        for m in range(1, K1):
            rows = x[[k in rows0[r][0] and m in rows1[r][0] for r in range(len(x))]]
            assert len(rows), "every cell of the small case holds rows"
            steps[k, m] = np.mean(at(rows, k, m) - at(rows, k, m - 1) - at(rows, k - 1, m) + at(rows, k - 1, m - 1))
    acc = steps.cumsum(axis=0).cumsum(axis=1)
    own0, own1 = np.zeros(K0), np.zeros(K1)
    for k in range(1, K0):
        own0[k] = own0[k - 1] + np.mean([np.mean([acc[k, s] - acc[k - 1, s] for s in rows1[r][1]])
                                         for r in range(len(x)) if k in rows0[r][0]])
    for m in range(1, K1):
        own1[m] = own1[m - 1] + np.mean([np.mean([acc[s, m] - acc[s, m - 1] for s in rows0[r][1]])
                                         for r in range(len(x)) if m in rows1[r][0]])
    pure = acc - own0[:, None] - own1[None, :]
    pure -= np.mean([np.mean([pure[a, b] for a in rows0[r][1] for b in rows1[r][1]]) for r in range(len(x))])
    if cat0:
        pure = pure[[list(p0).index(code) for code in sorted(p0)], :]
    if cat1:
        pure = pure[:, [list(p1).index(code) for code in sorted(p1)]]
    return pure


@pytest.mark.parametrize("pair, paths", [
    (("town", "rent"), {0: [2.0, 0.0, 1.0]}),
    (("town", "rent"), {0: [1.0, 0.0, 2.0]}),
    (("rent", "town"), {0: [0.0, 2.0, 1.0]}),
    (("district", "town"), {0: [2.0, 0.0, 1.0], 2: [1.0, 2.0, 0.0]}),
    (("rent", "floor"), {}),
], ids=["Zug-Basel-Chur", "Chur-Basel-Zug", "rent x town", "two categories", "rent x floor"])
def test_a_small_pair_equals_its_definition(monkeypatch, pair, paths):
    """Three towns (Basel 0, Chur 1, Zug 2), rents in francs with ties, three districts, and a floor
    from 0 to 12; every path is forced, so that only the accumulation is held to the definition."""
    model, x, frame = _rents(n=120, seed=7)
    keep = frame.town.isin(["Zug", "Basel", "Chur"]).to_numpy()
    x = x[keep]
    x[:, 0] = np.unique(x[:, 0], return_inverse=True)[1]
    floor = np.random.default_rng(8).integers(0, 13, len(x)).astype(float)
    x = np.column_stack([x, floor])
    names, types = RENT_NAMES + ["floor"], RENT_TYPES + ["numerical"]

    def f(r):
        return model.predict(r) + np.sqrt(r[:, 3]) * r[:, 1] / 1000

    monkeypatch.setattr(ALE, "_category_path", lambda self, rows, j, categories: np.array(paths[j]))
    value = ALE(Formula(f), grid=4, feature_names=names, feature_types=types).fit(x).explain(*pair).value
    features = []
    for name, grid in zip(pair, value["grid_values"]):
        j = names.index(name)
        if types[j] == "numerical":
            assert np.array_equal(grid, ale_grid(x[:, j], 4)) and grid.size == 4
        features.append((j, paths.get(j, grid), types[j] == "categorical"))
    expected = _pair_by_definition(f, x, *features)
    assert np.ptp(expected) > 0.1
    np.testing.assert_allclose(value["outputs"], expected, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("pair", [("town", "district"), ("rent", "town")], ids=["two categories", "rent x town"])
def test_a_pairs_heat_map_names_each_category_at_its_cells_centre(pair):
    from tests.test_pdp import assert_cells_named

    model, x, frame = _rents()
    names = {f: np.asarray(frame[f].cat.categories) for f in ("town", "district")}

    def scaler(feature, values):
        values = np.asarray(values, dtype=float)
        return (names[feature][values.astype(int)] if feature in names else values), None

    value = ALE(model, grid=8, feature_names=RENT_NAMES, feature_types=RENT_TYPES).fit(x).explain(*pair)
    grids = value.value["grid_values"]
    # Rents in whole francs: the grid's quantiles are named cell by cell too, each where its cell is.
    labels = [names[f][g.astype(int)] if f in names else ["%d" % v for v in g] for f, g in zip(pair, grids)]
    assert_cells_named(ALE.plot_ale(value, scaler=scaler).axes[0], grids, labels)
    plt.close("all")
