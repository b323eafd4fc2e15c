"""K-means tree kernels against their numpy formulations."""
import numpy as np
import pytest
from sklearn.decomposition import PCA

from quib import _native as nat
from tests.reference import grove as ref


def arrays(tree, p):
    """The kernel's node arrays (by position = id - 1) of a node table."""
    n = len(tree)
    is_leaf = np.array([tree[i]["is_leaf"] for i in range(1, n + 1)])
    left = np.array([(tree[i]["left_child_id"] or 0) - 1 for i in range(1, n + 1)], dtype=np.int64)
    right = np.array([(tree[i]["right_child_id"] or 0) - 1 for i in range(1, n + 1)], dtype=np.int64)
    coef = np.array([tree[i].get("kmeans_coef", np.zeros(p)) for i in range(1, n + 1)], dtype=float)
    intercept = np.array([tree[i].get("kmeans_intercept", 0.0) for i in range(1, n + 1)])
    return is_leaf, left, right, coef, intercept


def node(i, parent, leaf, left=None, right=None, coef=None, intercept=None):
    record = {"node_id": i, "parent_id": parent, "is_leaf": leaf, "left_child_id": left, "right_child_id": right}
    if not leaf:
        record.update(kmeans_coef=np.asarray(coef, dtype=float), kmeans_intercept=intercept)
    return record


def random_tree(rng, p, depth):
    tree, ids = {}, iter(range(1, 100))

    def grow(parent, d):
        i = next(ids)
        if d == depth:
            tree[i] = node(i, parent, True)
            return i
        tree[i] = node(i, parent, False, coef=rng.normal(size=p), intercept=float(rng.normal()))
        tree[i]["left_child_id"] = grow(i, d + 1)
        tree[i]["right_child_id"] = grow(i, d + 1)
        return i

    grow(None, 0)
    return tree


@pytest.mark.parametrize("n, p, depth", [(0, 3, 2), (1, 1, 0), (7, 2, 1), (5000, 6, 3), (200_000, 4, 2)])
def test_leaves_equal_the_mask_walk(n, p, depth):
    rng = np.random.default_rng(n + p)
    x = rng.normal(size=(n, p))
    if n > 2:
        x[0] = np.nan  # undefined split value: right at every node
    tree = random_tree(rng, p, depth)
    got = nat.grove_leaf_positions(x, *arrays(tree, p)) + 1
    np.testing.assert_array_equal(got, ref.leaf_ids(x, tree))


def test_a_row_on_the_hyperplane_goes_right():
    tree = {1: node(1, None, False, 2, 3, [1.0, -1.0], 0.0), 2: node(2, 1, True), 3: node(3, 1, True)}
    x = np.array([[1.0, 1.0], [0.0, 1.0], [2.0, 1.0], [-0.0, 0.0]])
    np.testing.assert_array_equal(nat.grove_leaf_positions(x, *arrays(tree, 2)) + 1, [3, 2, 3, 3])


@pytest.mark.parametrize(
    "change, text",
    [
        (lambda a: (a[0], np.array([5, -1, -1]), a[2], a[3], a[4]), "children are not nodes after it"),
        (lambda a: (a[0], np.array([0, -1, -1]), a[2], a[3], a[4]), "children are not nodes after it"),
        (lambda a: (a[0], a[1], a[2], np.zeros((3, 3)), a[4]), "X has 2 columns, but the tree splits rows of 3"),
        (lambda a: (a[0], a[1][:2], a[2], a[3], a[4]), "one entry per node"),
        (lambda a: (np.array([], dtype=bool), a[1][:0], a[2][:0], a[3][:0], a[4][:0]), "at least one node"),
    ],
)
def test_bad_trees_are_refused(change, text):
    tree = {1: node(1, None, False, 2, 3, [1.0, -1.0], 0.0), 2: node(2, 1, True), 3: node(3, 1, True)}
    with pytest.raises(ValueError, match=text):
        nat.grove_leaf_positions(np.zeros((4, 2)), *change(arrays(tree, 2)))


@pytest.mark.parametrize("n, p", [(1, 1), (9, 3), (100_001, 5)])
def test_column_errors_equal_mean_squared_error(n, p):
    rng = np.random.default_rng(n)
    a, b = rng.normal(size=(n, p)) * [10.0 ** k for k in range(p)], rng.normal(size=(n, p))
    np.testing.assert_allclose(nat.grove_column_mse(a, b), ref.column_mse(a, b), rtol=1e-12)
    assert np.isnan(nat.grove_column_mse(np.zeros((0, 2)), np.zeros((0, 2)))).all()
    with pytest.raises(ValueError, match="one shape"):
        nat.grove_column_mse(a, b[:0])


@pytest.mark.parametrize("constant", [False, True])
def test_residual_statistic_equals_the_pca_transform(constant):
    rng = np.random.default_rng(3)
    e = rng.normal(size=(300, 4)) * [1.0, 5.0, 0.1, 2.0]
    if constant:
        e[:, 2] = 0.25  # no spread: its component's variance is 0
    pca = PCA().fit(e)
    new = rng.normal(size=(50, 4))
    for rows in (e, new):
        got = nat.grove_residual_t2(rows, pca.mean_, pca.components_, pca.explained_variance_)
        assert np.isfinite(got).all()
        np.testing.assert_allclose(got, ref.residual_t2(rows, pca), rtol=1e-9, atol=1e-12)


def test_residual_statistic_without_any_spread_is_the_squared_distance():
    e = np.zeros((5, 3))
    mean, comp = np.zeros(3), np.eye(3)
    got = nat.grove_residual_t2(np.array([[1.0, 2.0, 2.0]]), mean, comp, np.array([0.0, np.nan, 0.0]))
    np.testing.assert_allclose(got, [9.0])
    assert (nat.grove_residual_t2(e, mean, comp, np.zeros(3)) == 0).all()
