"""The k-means tree outlier detector: input checks, growth, scoring, prediction, rules, drawing."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quib.data.outlier_detection.centroidgrove import CentroidGrove
from quib.exceptions import QuibError
from tests.reference import grove as ref


def accounts(n=1200, outliers=8, seed=0):
    """Customer rows in two regimes, columns of very different ranges whose names do not sort in
    column order, three of them driven by one hidden factor; the last `outliers` rows break the
    pattern."""
    rng = np.random.default_rng(seed)
    regime = rng.integers(0, 2, n)
    factor = rng.normal(size=n)
    frame = pd.DataFrame({
        "tenure": rng.gamma(2.0, 3.0, n) + 6 * regime,
        "income": 40_000 + 15_000 * factor + 30_000 * regime + rng.normal(0, 3_000, n),
        "balance": 2_000 + 900 * factor + rng.normal(0, 200, n),
        "age": 25 + 5 * factor + 20 * regime + rng.normal(0, 2, n),
        "debt_ratio": rng.beta(2, 5, n),
        "calls": rng.poisson(3 + 4 * regime, n).astype(float),
    })
    frame.iloc[n - outliers:, [1, 2]] = frame.iloc[n - outliers:, [1, 2]].to_numpy() * [-1.0, 3.0]
    return frame


@pytest.fixture(scope="module")
def data():
    return accounts()


@pytest.fixture(scope="module")
def fitted(data):
    return CentroidGrove(n_components=2, max_leaves=5, min_samples_leaf=60).fit(data)


# ---------------------------------------------------------------- parameters and input


def test_parameters_are_stored_unchanged_and_fit_keeps_its_own_component_count(data):
    d = CentroidGrove(n_components=10, max_leaves=1)
    assert d.fit(data.iloc[:300]) is d
    assert d.get_params()["n_components"] == 10 and d.n_components_ == 6
    d.fit(data.iloc[:4, :3])
    assert (d.n_components, d.n_components_) == (10, 3)
    assert clone(d).get_params() == d.get_params()
    assert "CentroidGrove(max_leaves=1)" == repr(d)


@pytest.mark.parametrize(
    "weights, kept, scaled",
    [(None, [0, 1, 2, 3], [1, 1, 1, 1]), ([2, 0, 1, 1], [0, 2, 3], [1.5, 0.75, 0.75]),
     ([1, -1, 0, 3], [0, 3], [0.5, 1.5])],
)
def test_weights_drop_rows_and_are_rescaled(weights, kept, scaled):
    x = np.arange(8.0).reshape(4, 2)
    xs, y, w = CentroidGrove()._validate_input(x, None, weights)
    np.testing.assert_array_equal(xs, x[kept])
    np.testing.assert_allclose(w, scaled)
    assert y.shape == (len(kept),)


@pytest.mark.parametrize(
    "x, weights, text",
    [(np.zeros((5, 2)), [1, 1, 1, 1], "sample_weight shape mismatches the input"),
     (np.zeros((1, 2)), None, "n_samples=1"), (np.zeros((2, 2)), [1, 0], "n_samples=1")],
)
def test_validation_errors(x, weights, text):
    with pytest.raises(ValueError, match=text):
        CentroidGrove()._validate_input(x, None, weights)


@pytest.mark.parametrize(
    "change, error, text",
    [
        (lambda f: f.assign(age=f["age"].where(f.index != 5)), QuibError, "The feature 'age' holds missing values"),
        (lambda f: f.assign(segment=np.where(f.index % 2 == 0, "retail", "business")), ValueError,
         "Column 'segment' holds text"),
        (lambda f: f, QuibError, "no positive weight"),
    ],
)
def test_a_failed_fit_leaves_the_detector_unfitted(data, fitted, change, error, text):
    d = clone(fitted).fit(data)
    weights = np.zeros(len(data)) if text == "no positive weight" else None
    with pytest.raises(error, match=text):
        d.fit(change(data), sample_weight=weights)
    for name in ("tree_", "score", "scaler_", "estimators_", "n_components_", "n_features_in_"):
        assert not hasattr(d, name)
    assert d.get_params() == fitted.get_params()


@pytest.mark.parametrize("measure", [3, None, ["KS"]])
def test_an_unsupported_distance_measure_is_an_error(data, measure):
    d = CentroidGrove(distance_measure=measure)
    with pytest.raises(QuibError, match="Not supported distance measure"):
        d.fit(data)
    assert not hasattr(d, "tree_")


def test_fit_leaves_numpy_global_generator_alone(data):
    np.random.seed(123)
    expected = np.random.random_sample(3)
    np.random.seed(123)
    a = CentroidGrove(n_components=2, max_leaves=3, d_reduction_method="sparse_pca").fit(data.iloc[:400])
    np.testing.assert_array_equal(np.random.random_sample(3), expected)
    b = CentroidGrove(n_components=2, max_leaves=3, d_reduction_method="sparse_pca").fit(data.iloc[:400])
    np.testing.assert_array_equal(a.score, b.score)


def test_nodes_are_numbered_in_creation_order():
    d = CentroidGrove()
    d.tree_, d.node_count_ = {}, 0
    assert d._add_node(None, False, True, 0, np.arange(10)) == 1
    assert d._add_node(1, True, True, 1, np.arange(4)) == 2
    assert d._add_node(1, False, True, 1, np.arange(6)) == 3
    assert (d.tree_[1]["left_child_id"], d.tree_[1]["right_child_id"]) == (2, 3)
    assert d.tree_[3] == {"node_id": 3, "parent_id": 1, "is_left": False, "is_leaf": True, "depth": 1,
                          "left_child_id": None, "right_child_id": None, "n_samples": 6}


# ---------------------------------------------------------------- growth


def test_node_table_invariants(fitted, data):
    tree = fitted.tree_
    splits = [r for r in tree.values() if not r["is_leaf"]]
    assert list(tree) == list(range(1, fitted.node_count_ + 1)) == [r["node_id"] for r in tree.values()]
    assert len(tree) == 2 * len(splits) + 1 and 1 < len(tree) <= 9
    assert fitted.leaf_idx_list_ == [i for i, r in tree.items() if r["is_leaf"]]
    for r in splits:
        left, right = tree[r["left_child_id"]], tree[r["right_child_id"]]
        assert r["left_child_id"] == r["right_child_id"] - 1 > r["node_id"]
        assert left["n_samples"] + right["n_samples"] == r["n_samples"]
        assert min(left["n_samples"], right["n_samples"]) >= 60 and r["distance"] >= 0.2
        assert (left["is_left"], right["is_left"], left["depth"]) == (True, False, r["depth"] + 1)
    assert tree[1]["n_samples"] == len(data) and set(fitted.estimators_) == set(fitted.leaf_idx_list_)
    counts = np.bincount(fitted.predict_leaf_id(fitted.scaler_.transform(data)), minlength=len(tree) + 1)
    assert [counts[i] for i in fitted.leaf_idx_list_] == [tree[i]["n_samples"] for i in fitted.leaf_idx_list_]


@pytest.mark.parametrize(
    "params, rows",
    [({"max_leaves": 1}, 1200), ({"max_leaves": 0}, 1200), ({"max_depth": 0}, 1200), ({}, 99),
     ({"n_components": 10}, 1200)],  # all components kept: every node is rebuilt exactly
)
def test_single_leaf_trees(data, params, rows):
    d = CentroidGrove(**{"n_components": 2, **params}).fit(data.iloc[:rows])
    assert (d.node_count_, d.leaf_idx_list_, list(d.estimators_)) == (1, [1], [1])
    assert d.decision_path(data.iloc[:3]).tolist() == [[1.0]] * 3


def test_max_depth_one_splits_once(data):
    d = CentroidGrove(n_components=2, max_depth=1).fit(data)
    assert d.node_count_ == 3 and d.leaf_idx_list_ == [2, 3]


def test_unit_weights_and_zero_weight_rows(data, fitted):
    same = clone(fitted).fit(data, sample_weight=np.ones(len(data)))
    np.testing.assert_array_equal(same.score, fitted.score)
    weights = np.ones(len(data))
    weights[:100] = 0
    d = clone(fitted).fit(data, sample_weight=weights)
    assert d.score.shape == (len(data) - 100,) and d.tree_[1]["n_samples"] == len(data) - 100
    np.testing.assert_allclose(d.scaler_.mean_, data.mean().to_numpy())  # dropped rows still scale


def test_distance_measures(data):
    seen = []

    def measure(*args, **kwargs):
        seen.append((len(args), kwargs))
        return 1.0

    d = CentroidGrove(n_components=2, max_leaves=2, distance_measure=measure).fit(data)
    assert seen[0] == (4, {}) and d.tree_[1]["distance"] == 1.0
    d = CentroidGrove(n_components=2, max_leaves=2, distance_measure=measure,
                      distance_measure_param={"power": 2}).fit(data)
    assert seen[-1] == (4, {"power": 2})
    ks = CentroidGrove(n_components=2, max_leaves=2, distance_measure="KS").fit(data)
    assert 0.2 <= ks.tree_[1]["distance"] <= 6  # a sum of six statistics in [0, 1]
    with pytest.raises(QuibError, match="Unsupported distance method: Manhattan"):
        CentroidGrove(n_components=2, distance_measure="Manhattan").fit(data)


def test_reconstruction_distance_depends_on_the_node_rows_only(fitted):
    rng = np.random.default_rng(1)
    x = rng.normal(size=(200, 6))
    rows = np.arange(200)
    first = fitted._calculate_distance(X=x, left_indice=rows[:50], right_indice=rows[50:])
    shuffled = rng.permutation(rows)
    assert fitted._calculate_distance(X=x, left_indice=shuffled[:150], right_indice=shuffled[150:]) == \
        pytest.approx(first, rel=1e-9)
    rec, rebuilt, model = CentroidGrove(n_components=1).calculate_spca(x[:, :1])
    assert rec.shape == (1,) and rebuilt.shape == (200, 1) and type(model).__name__ == "PCA"


# ---------------------------------------------------------------- scoring and prediction


def test_descent_equals_the_mask_walk(fitted, data):
    x = fitted.scaler_.transform(data)
    np.testing.assert_array_equal(fitted.predict_leaf_id(x), ref.leaf_ids(x, fitted.tree_))
    path = fitted.decision_path(data)
    depth = np.array([fitted.tree_[i]["depth"] for i in fitted.predict_leaf_id(x)])
    np.testing.assert_array_equal(path.sum(axis=1), depth + 1)
    assert (path[:, 0] == 1).all() and set(np.unique(path)) == {0.0, 1.0}


def test_scores(fitted, data):
    np.testing.assert_array_equal(fitted.score, fitted.decision_function(data))
    np.testing.assert_array_equal(fitted.decision_function(data.to_numpy(), scale=True), fitted.score)
    x = fitted.scaler_.transform(data)
    np.testing.assert_allclose(fitted.decision_function(x, scale=False), fitted.score)
    assert np.isfinite(fitted.score).all() and (fitted.score >= 0).all()
    assert (fitted.predict()[-8:] == -1).sum() >= 4  # most planted rows lie in the top tenth


def test_scores_equal_the_leaf_models_step_by_step(fitted, data):
    x = fitted.scaler_.transform(data)
    leaf = ref.leaf_ids(x, fitted.tree_)
    want = np.zeros(len(x))
    for i in fitted.leaf_idx_list_:
        rows = x[leaf == i]
        m = fitted.estimators_[i]
        rebuilt = m["pca"].transform(rows) @ m["pca"].components_ + m["pca"].mean_
        residual = m["xgb"].predict(rebuilt) - rows
        want[leaf == i] = np.sum(m["pca_recon"].transform(residual) ** 2 / m["pca_recon"].explained_variance_, axis=1)
    np.testing.assert_allclose(fitted.score, want, rtol=1e-9)


def test_a_constant_column_scores_finite_and_new_rows_off_it_score_high(data):
    frame = data.assign(branch=7.0)
    d = CentroidGrove(n_components=2, max_leaves=3, standardization=False).fit(frame)
    assert np.isfinite(d.score).all()
    moved = frame.iloc[:5].assign(branch=8.0)
    assert np.isfinite(d.decision_function(moved)).all()
    assert (d.decision_function(moved) > d.score.max()).all()
    assert (d.predict(moved) == -1).all()


def test_new_rows_are_judged_against_the_training_cut(fitted, data):
    assert abs((fitted.predict() == -1).mean() - 0.1) < 0.005
    np.testing.assert_array_equal(fitted.predict(data, threshold=0.8), fitted.predict(threshold=0.8))
    assert fitted.predict(data.iloc[[np.argmax(fitted.score)]]).tolist() == [-1.0]  # a single row can be flagged
    typical = data.iloc[np.argsort(fitted.score)[:20]]
    assert (fitted.predict(typical) == 1.0).all()  # a clean batch has nothing flagged
    assert (fitted.predict(threshold=1.0) == 1).all()
    flagged = fitted.predict(threshold=0.0)
    assert flagged.dtype == float and (flagged == -1).sum() == len(data) - 1
    for threshold in (1.5, -0.1, np.nan, "0.9"):
        with pytest.raises(QuibError, match="threshold must be a number from 0 to 1"):
            fitted.predict(threshold=threshold)


def test_rows_with_missing_values_or_another_width_are_refused(fitted, data):
    with pytest.raises(QuibError, match="The feature 'age' holds missing values"):
        fitted.decision_function(data.iloc[:3].assign(age=np.nan))
    for scale in (True, False):
        with pytest.raises(QuibError, match="^X has 4 columns, but the detector was fitted on 6: "):
            fitted.decision_function(data.iloc[:3, :4].to_numpy(), scale=scale)


def test_before_fit():
    from sklearn.exceptions import NotFittedError

    for call in (lambda d: d.predict(), lambda d: d.decision_function(np.zeros((2, 2))),
                 lambda d: d.predict_leaf_id(np.zeros((2, 2)))):
        with pytest.raises(NotFittedError):
            call(CentroidGrove())


def test_pickle_round_trip(fitted, data):
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.decision_function(data.iloc[:50]), fitted.score[:50])


# ---------------------------------------------------------------- rules and drawing


def handmade(tree):
    d = CentroidGrove()
    d.tree_ = tree
    d.node_count_ = len(tree)
    return d


def record(i, parent, depth, is_left, leaf, children=(None, None), n=10, **split):
    return {"node_id": i, "parent_id": parent, "is_left": is_left, "is_leaf": leaf, "depth": depth,
            "left_child_id": children[0], "right_child_id": children[1], "n_samples": n, **split}


def split(coef, intercept, distance=0.5):
    return {"kmeans_coef": np.array(coef), "kmeans_intercept": intercept, "distance": distance}


def test_rules():
    d = handmade({1: record(1, None, 0, False, False, (2, 3), **split([0.5, -1.25], -0.3)),
                  2: record(2, 1, 1, True, True), 3: record(3, 1, 1, False, True)})
    assert d.get_rule(1) == "0.5000 * x0 + -1.2500 * x1 + -0.3000 < 0"
    assert d.get_rule(1, left=False) == "0.5000 * x0 + -1.2500 * x1 + -0.3000 >= 0"
    assert d.get_rule(2) is None
    for node in (9, 0, "1", None):
        with pytest.raises(QuibError, match=r"node_id must be a node id of the fitted tree \(1 to 3\), not "):
            d.get_rule(node)


def full_tree(levels):
    tree, count = {}, [0]

    def grow(parent, depth, is_left):
        count[0] += 1
        i = count[0]
        leaf = depth == levels - 1
        tree[i] = record(i, parent, depth, is_left, leaf, n=100 >> depth, **({} if leaf else split([1.0], 0.0)))
        if not leaf:
            tree[i]["left_child_id"] = grow(i, depth + 1, True)
            tree[i]["right_child_id"] = grow(i, depth + 1, False)
        return i

    grow(None, 0, False)
    return tree


def boxes(monkeypatch, d, **kwargs):
    import matplotlib.pyplot as plt

    monkeypatch.setattr(plt, "show", lambda: None)
    assert d.plot_tree(**kwargs) is None
    ax = plt.gcf().axes[0]
    w, h = ax.get_window_extent().width, ax.get_window_extent().height
    out = {}
    for a in ax.texts:
        x, y = a.xyann if a.arrow_patch is not None and a.xyann != a.xy else a.xy
        out[a.get_text().split("\n")[0].strip("_")] = (round(x / w, 6), round(1 - y / h, 6), a.get_zorder())
    return out, ax


def test_drawing_places_levels_and_halves_the_offsets(monkeypatch):
    tree = full_tree(4)
    d = handmade(tree)
    placed, ax = boxes(monkeypatch, d)
    assert placed["Node 1"][:2] == (0.5, 0.1)
    assert [placed[f"Node {i}"][0] for i in (2, 9)] == [0.25, 0.75]
    assert sorted(v[1] for v in placed.values()) == sorted([0.1] + [0.3] * 2 + [0.6] * 4 + [0.9] * 8)
    assert {v[2] for v in placed.values()} == {100, 90, 80, 70}
    assert not ax.axison
    assert all("xy" not in r and "label" not in r for r in tree.values())
    labels = sorted(a.get_text() for a in ax.texts)
    assert "Node 1\nDistance: 0.5000\nSize: 100" in labels and "____Node 4____\nSize: 12" in labels


@pytest.mark.parametrize("depth, count", [(0, 1), (1, 3), (-1, 0)])
def test_drawing_depth(monkeypatch, depth, count):
    placed, _ = boxes(monkeypatch, handmade(full_tree(3)), draw_depth=depth)
    assert len(placed) == count


def test_drawing_from_an_inner_node(monkeypatch):
    tree = full_tree(3)
    placed, _ = boxes(monkeypatch, handmade(tree), start_node_id=2)
    assert set(placed) == {"Node 2", "Node 3", "Node 4"} and placed["Node 2"][:2] == (0.5, 0.1)
    with pytest.raises(QuibError, match="start_node_id must be a node id of the fitted tree"):
        handmade(tree).plot_tree(start_node_id=99)
