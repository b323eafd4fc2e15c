"""Sub-tree view layout kernels against the list walk of the same steps."""
import numpy as np
import pytest
from sklearn.tree import DecisionTreeRegressor

from quib import _native as nat
from tests.reference import models as ref


def tree(depth, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(300, 3))
    t = DecisionTreeRegressor(max_depth=depth, min_samples_leaf=3, random_state=0).fit(X, rng.normal(size=300)).tree_
    return t.children_left.astype(np.int64), t.children_right.astype(np.int64)


CASES = [(None, 0, 0), (None, 0, 3), (None, 1, 2), (None, 4, 5), (6, 0, 6), (6, 0, 9), (1, 0, 1)]


@pytest.mark.parametrize("max_depth, root, depth", CASES)
def test_slots_equal_the_list_walk(max_depth, root, depth):
    left, right = tree(max_depth, seed=depth)
    root = min(root, left.size - 1)
    slot, cut = nat.subtree_slots(left, right, root, depth)
    want_slot, want_cut = ref.subtree_slots(list(left), list(right), root, depth)
    np.testing.assert_array_equal(slot, want_slot)
    np.testing.assert_array_equal(cut, want_cut)


@pytest.mark.parametrize("x_max, y_ini, height", [(0.9, 0.95, 6.3), (1200.0, 400.0, 10.3)])
def test_positions_equal_the_slot_grid(x_max, y_ini, height):
    x_list, y_list, xy_list = ref.slot_grid(x_max, y_ini, height, levels=6)
    for s in range(len(x_list)):
        x, y, px, py = nat.slot_position(s, x_max, y_ini, height)
        assert (x, y, (px, py)) == (x_list[s], y_list[s], xy_list[s])


@pytest.mark.parametrize(
    "left, right, root, depth, error, text",
    [
        ([1, -1, -1], [2, -1], 0, 1, ValueError, "one length"),
        ([1, -1, -1], [5, -1, -1], 0, 1, ValueError, "-1 or the id"),
        ([1, -1, -1], [2, -1, -1], 3, 1, IndexError, "not a node"),
        ([1, -1, -1], [2, -1, -1], 0, 21, ValueError, "depth"),
        ([1, -1, -1], [2, -1, -1], 0, -1, ValueError, "depth"),
        # children that are no integers are refused by name, not with pybind11's internal error
        (["a", "b", "c"], [2, -1, -1], 0, 1, TypeError, "^left must be an array of integers.$"),
    ],
)
def test_bad_trees_are_refused_before_any_read(left, right, root, depth, error, text):
    with pytest.raises(error, match=text):
        nat.subtree_slots(np.array(left), np.array(right), root, depth)
    with pytest.raises(ValueError, match="non-negative"):
        nat.slot_position(-1, 1.0, 1.0, 1.0)
