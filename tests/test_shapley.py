"""Tree Shapley kernels on scikit-learn's boosted trees: the trees' walk against the model's own
raw output, the values against Shapley values from their definition, and the node arrays the
boundary refuses."""
import numpy as np
import pytest
from sklearn.ensemble import (GradientBoostingClassifier, GradientBoostingRegressor, HistGradientBoostingClassifier,
                              HistGradientBoostingRegressor)

from quib import _native as nat
from quib.explainer.utils import boosted_forest
from tests.reference.shapley import interventional_shapley


def table(n=240, seed=0):
    """Columns a user has: an income in the tens of thousands, a city coded 0, 1, 3, 7 (codes with
    gaps), a ratio with missing values, an age with ties."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10.5, 0.4, n).round(-2)
    city = rng.choice([0.0, 1.0, 3.0, 7.0], n)
    ratio = rng.uniform(0, 1.5, n).round(2)
    age = rng.integers(20, 70, n).astype(float)
    score = (income - 36000) / 15000 + (city == 3) * 1.5 - (city == 7) + 2 * ratio * (age > 40)
    x = np.column_stack([income, city, ratio, age])
    with_missing = x.copy()
    with_missing[rng.random(n) < 0.15, 2] = np.nan
    return x, with_missing, score


def labels(score, names):
    """Classes as a user names them, by quantile of the score: text that does not sort in the
    score's order, or numbers from 1."""
    codes = np.digitize(score, np.quantile(score, np.linspace(0, 1, len(names) + 1)[1:-1]))
    return np.asarray(names)[codes]


TWO_WORDS, ONE_TWO, THREE_WORDS = ["repaid", "default"], [1, 2], ["bronze", "silver", "gold"]


def model(kind):
    x, missing, score = table()
    if kind == "GB regressor":
        return GradientBoostingRegressor(n_estimators=15, max_depth=3, random_state=0).fit(x, score), x
    if kind == "GB binary":
        est = GradientBoostingClassifier(n_estimators=10, max_depth=2, random_state=0)
        return est.fit(x, labels(score, TWO_WORDS)), x
    if kind == "GB 3 classes":
        est = GradientBoostingClassifier(n_estimators=5, max_depth=3, random_state=0)
        return est.fit(x, labels(score, THREE_WORDS)), x
    if kind == "HGB regressor, NaN":
        return HistGradientBoostingRegressor(max_iter=15, random_state=0).fit(missing, score), missing
    if kind == "HGB binary, categorical":
        est = HistGradientBoostingClassifier(max_iter=10, categorical_features=[1], random_state=0)
        return est.fit(missing, labels(score, ONE_TWO)), missing
    est = HistGradientBoostingClassifier(max_iter=5, max_leaf_nodes=8, categorical_features=[1], random_state=0)
    return est.fit(missing, labels(score, THREE_WORDS)), missing


KINDS = ["GB regressor", "GB binary", "GB 3 classes", "HGB regressor, NaN", "HGB binary, categorical",
         "HGB 3 classes, categorical"]


def raw(forest, rows):
    return np.asarray(forest["raw_output"](rows), float).reshape(len(rows), -1)


def awkward_rows(forest, x):
    """Rows at and beside the trees' thresholds, missing values, and categories never seen (2, 9),
    negative or past 255."""
    rng = np.random.default_rng(1)
    rows = np.repeat(x[:40], 1, axis=0).copy()
    split = np.flatnonzero((forest["feature"] >= 0) & (forest["category_row"] < 0))
    for i, v in enumerate(rng.choice(split, 20)):
        t = forest["threshold"][v]
        rows[i, forest["feature"][v]] = t if i % 2 else np.nextafter(t, np.inf)
    rows[20:26, 1] = [2.0, 9.0, -1.0, 300.0, 3.5, np.nan]
    if not np.isnan(x).any():  # a model that refuses missing values is not asked about them
        rows[25, 1] = 0.0
    return rows


@pytest.mark.parametrize("kind", KINDS)
def test_trees_give_the_models_raw_output_and_the_shapley_values_of_their_definition(kind):
    est, x = model(kind)
    forest = boosted_forest(est)
    rows = awkward_rows(forest, x)
    summed = nat.shapley_forest_output(forest["prepare"](rows), forest)
    offset = raw(forest, rows) - summed
    np.testing.assert_allclose(offset, np.broadcast_to(offset[:1], offset.shape), rtol=0, atol=1e-12)

    explained, background = rows[18:26], x[100:112]
    values = nat.shapley_interventional_values(forest["prepare"](explained), forest["prepare"](background), forest)
    expected = interventional_shapley(lambda r: raw(forest, r), explained, background)
    assert values.shape == (8, 4, forest["outputs"])
    np.testing.assert_allclose(values, expected, rtol=0, atol=1e-12)
    # they add up to the row's output less the background's mean output
    np.testing.assert_allclose(values.sum(axis=1), raw(forest, explained) - raw(forest, background).mean(axis=0),
                               rtol=0, atol=1e-12)


def test_values_do_not_depend_on_the_thread_count_and_a_row_like_the_background_gets_zero():
    from threadpoolctl import threadpool_limits

    est, x = model("HGB binary, categorical")
    forest = boosted_forest(est)
    rows, background = forest["prepare"](x[:30]), forest["prepare"](x[30:90])
    many = nat.shapley_interventional_values(rows, background, forest)
    with threadpool_limits(1):
        one = nat.shapley_interventional_values(rows, background, forest)
    np.testing.assert_array_equal(many, one)
    # a row explained against itself alone: every feature 0
    np.testing.assert_array_equal(nat.shapley_interventional_values(rows[:1], rows[:1], forest), 0.0)
    assert nat.shapley_interventional_values(rows[:0], background, forest).shape == (0, 4, 1)


def test_other_models_are_not_read():
    from sklearn.dummy import DummyRegressor
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.linear_model import LinearRegression

    x, _, score = table()
    assert boosted_forest(RandomForestRegressor(n_estimators=2).fit(x, score)) is None
    assert boosted_forest(HistGradientBoostingRegressor()) is None  # not fitted
    # a starting model of the user's own adds an output that is not the trees'
    own_start = GradientBoostingRegressor(n_estimators=3, init=LinearRegression()).fit(x, score)
    assert boosted_forest(own_start) is None
    assert boosted_forest(GradientBoostingRegressor(n_estimators=3, init=DummyRegressor()).fit(x, score)) is not None


def stump():
    """One tree: column 0 <= 0.5 goes to leaf 1 (value -1), else leaf 2 (value 1)."""
    return {"feature": np.array([0, -1, -1]), "threshold": np.array([0.5, 0, 0]), "left": np.array([1, -1, -1]),
            "right": np.array([2, -1, -1]), "value": np.array([0.0, -1.0, 1.0]),
            "missing_left": np.zeros(3, np.uint8), "category_row": np.array([-1, -1, -1]),
            "left_categories": np.zeros((0, 8), np.uint32), "right_categories": np.zeros((0, 8), np.uint32),
            "root": np.array([0]), "tree_output": np.array([0]), "outputs": 1}


@pytest.mark.parametrize("change, message", [
    ({"left": np.array([0, -1, -1])}, "Node 0 is split but its children are not nodes after it."),
    ({"right": np.array([3, -1, -1])}, "Node 0 is split but its children are not nodes after it."),
    ({"feature": np.array([2, -1, -1])}, "Node 0 splits on column 2 of rows of 2 columns."),
    ({"category_row": np.array([0, -1, -1])}, "Node 0 names no category set."),
    ({"root": np.array([3])}, "Tree 0 starts at no node."),
    ({"tree_output": np.array([1])}, "Tree 0 adds to no output."),
    ({"root": np.array([0, 0])}, "root and tree_output differ in length: 2 and 1."),
    ({"value": np.zeros(2)}, "value must have one entry per node."),
    ({"left_categories": np.zeros((1, 8), np.uint32)}, "The category sets must be two arrays of one shape"),
    ({"feature": np.zeros(0, np.int64)}, "A forest has at least one node."),
    ({"outputs": 0}, "A forest has at least one output."),
])
def test_boundary_refuses_trees_a_walk_could_leave(change, message):
    forest = {**stump(), **change}
    rows = np.zeros((2, 2))
    for call in (lambda: nat.shapley_forest_output(rows, forest),
                 lambda: nat.shapley_interventional_values(rows, rows, forest)):
        with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
            call()


@pytest.mark.parametrize("background, message", [
    (np.zeros((0, 2)), "background must hold at least one row."),
    (np.zeros((3, 3)), "X and background must have as many columns as the trees read."),
])
def test_boundary_refuses_a_background_it_cannot_use(background, message):
    with pytest.raises(ValueError, match=message):
        nat.shapley_interventional_values(np.zeros((2, 2)), background, stump())
    # the stump itself: a row at 0.5 goes left, and its value against a row at 1 is -2 on column 0
    values = nat.shapley_interventional_values(np.array([[0.5, 9.0]]), np.array([[1.0, 0.0]]), stump())
    np.testing.assert_array_equal(values[0, :, 0], [-2.0, 0.0])


@pytest.mark.parametrize("missing_left", [0, 1])
def test_a_categorical_split_sends_categories_it_does_not_know_where_missing_values_go(missing_left):
    """Categories 0 and 2 go left, 1 and 200 right; a category in neither set, negative, past 255
    or missing goes where the split sends missing values; a category's integer part is read."""
    sets = np.zeros((1, 8), np.uint32)
    sets[0, 0] = 0b101
    right = np.zeros((1, 8), np.uint32)
    right[0, 0], right[0, 200 // 32] = 0b10, 1 << (200 % 32)
    forest = {**stump(), "category_row": np.array([0, -1, -1]), "missing_left": np.array([missing_left, 0, 0], np.uint8),
              "left_categories": sets, "right_categories": right}
    values = np.array([0, 2, 2.9, 1, 1.5, 200, 3, 255, 256, -1, -0.5, np.nan])
    rows = np.column_stack([values, np.zeros(len(values))])
    unknown = -1.0 if missing_left else 1.0
    expected = [-1, -1, -1, 1, 1, 1] + [unknown] * 6
    np.testing.assert_array_equal(nat.shapley_forest_output(rows, forest)[:, 0], expected)


# ---------------------------------------------------------------- a class's probability

FOUR_WORDS = ["low", "fair", "good", "top"]


def classes(kind):
    """A classifier of three or four classes named in text, and its rows."""
    if kind == "HGB 4 classes, categorical":
        x, missing, score = table()
        est = HistGradientBoostingClassifier(max_iter=6, max_leaf_nodes=8, categorical_features=[1], random_state=0)
        return est.fit(missing, labels(score, FOUR_WORDS)), missing
    return model(kind)


def offsets(forest, background):
    """Each output's constant beside its trees, as the explainer finds it."""
    prepared = forest["prepare"](background)
    return (raw(forest, background) - nat.shapley_forest_output(prepared, forest)).mean(axis=0)


@pytest.mark.parametrize("kind", ["GB 3 classes", "HGB 3 classes, categorical", "HGB 4 classes, categorical"])
def test_probability_values_are_the_shapley_values_of_each_class_probability(kind):
    """Rows on and beside the thresholds, missing values, unseen categories: each class's values are
    the Shapley values of the model's own predict_proba over the background, and add up to it."""
    est, x = classes(kind)
    forest = boosted_forest(est)
    rows = awkward_rows(forest, x)
    explained, background = rows[16:26], x[100:112]
    prepare, offset = forest["prepare"], offsets(forest, background)
    proba = lambda r: est.predict_proba(r)  # noqa: E731
    for k in range(forest["outputs"]):
        values = nat.shapley_probability_values(prepare(explained), prepare(background), forest, offset, k)
        expected = interventional_shapley(lambda r: proba(r)[:, k:k + 1], explained, background)[..., 0]
        assert values.shape == (10, 4)
        np.testing.assert_allclose(values, expected, rtol=0, atol=1e-12)
        np.testing.assert_allclose(values.sum(axis=1), proba(explained)[:, k] - proba(background)[:, k].mean(),
                                   rtol=0, atol=1e-12)


def test_probability_values_do_not_depend_on_the_thread_count_and_margins_far_apart_stay_finite():
    from threadpoolctl import threadpool_limits

    est, x = classes("HGB 4 classes, categorical")
    forest = boosted_forest(est)
    rows, background = forest["prepare"](x[:30]), forest["prepare"](x[30:90])
    offset = offsets(forest, x[30:90])
    many = nat.shapley_probability_values(rows, background, forest, offset, 2)
    with threadpool_limits(1):
        one = nat.shapley_probability_values(rows, background, forest, offset, 2)
    np.testing.assert_array_equal(many, one)
    np.testing.assert_array_equal(nat.shapley_probability_values(rows[:1], rows[:1], forest, offset, 2), 0.0)
    assert nat.shapley_probability_values(rows[:0], background, forest, offset, 2).shape == (0, 4)
    # a class 800 behind or ahead of the others: probability 0 or 1 on every set, no NaN
    for shift in (-800.0, 800.0):
        far = offset.copy()
        far[2] += shift
        np.testing.assert_array_equal(nat.shapley_probability_values(rows, background, forest, far, 2), 0.0)


def two_outputs():
    """Two stumps on column 0, one an output: at 0.5 and below class 0's margin is -1 and class 1's
    1, above it the other way round."""
    forest = stump()
    doubled = {key: np.concatenate([forest[key], forest[key]]) for key in
               ("feature", "threshold", "value", "missing_left", "category_row")}
    doubled["value"][4:] *= -1
    doubled["left"] = np.array([1, -1, -1, 4, -1, -1])
    doubled["right"] = np.array([2, -1, -1, 5, -1, -1])
    return {**forest, **doubled, "root": np.array([0, 3]), "tree_output": np.array([0, 1]), "outputs": 2}


@pytest.mark.parametrize("change, columns, message", [
    ({}, 21, "A class's probability is explained over at most 20 features; the rows have 21."),
    ({"offset": np.zeros(3)}, 2, "offset must have one entry per output."),
    ({"explained": 2}, 2, "explained must be one of the trees' outputs, 0 to 1."),
    ({"explained": -1}, 2, "explained must be one of the trees' outputs, 0 to 1."),
    ({"background": np.zeros((0, 2))}, 2, "background must hold at least one row."),
    ({"background": np.zeros((3, 3))}, 2, "X and background must have as many columns as the trees read."),
    ({"forest": stump(), "offset": np.zeros(1), "explained": 0}, 2,
     "A class's probability needs the trees of two outputs or more."),
    ({"forest": {**two_outputs(), "tree_output": np.array([0, 2])}}, 2, "Tree 1 adds to no output."),
])
def test_probability_boundary_refuses_what_it_cannot_read(change, columns, message):
    call = {"x": np.zeros((2, columns)), "background": np.zeros((2, columns)), "forest": two_outputs(),
            "offset": np.zeros(2), "explained": 1, **change}
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        nat.shapley_probability_values(**call)
    # the two stumps themselves: a row at 0.5 against a row at 1 moves class 1's probability from
    # 1/(1+e^2) to 1/(1+e^-2), all of it on column 0
    values = nat.shapley_probability_values(np.array([[0.5, 9.0]]), np.array([[1.0, 0.0]]), two_outputs(),
                                            np.zeros(2), 1)
    np.testing.assert_allclose(values[0], [1 / (1 + np.exp(-2)) - 1 / (1 + np.exp(2)), 0.0], rtol=0, atol=1e-15)
