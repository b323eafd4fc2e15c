"""Helpers of the interpretable models: step-function lookups and the leaf views of a tree.

This module sits beneath the model families and the interpreters, which both import it; it imports
none of them (only numpy, and the native kernels when a lookup is built), so loading it never loads
a model family.

The step functions are the effects of the tree-based models: one table of values over the cells
of one feature (or of two), looked up row by row with a native kernel that gives exactly what
``values[np.searchsorted(inner_edges, x, side)]`` gives.

The leaf helpers serve the heat map of a tree-sum model. A tree here is a ``FIGSTree`` of
``quib.models.figs``: its ``nodes`` list its nodes in preorder (root first, left before right),
and every helper below lists the leaves in that same order, so that the rows of the heat map,
the columns of ``get_binary_matrix`` and the leaves of the dendrogram line up.
"""

import numpy as np
from ..exceptions import module_keywords_named

__all__ = [
    "predict_1D_func_tree",
    "predict_2D_func_tree",
    "labels_in_order",
    "feature_importance_matrix_node",
    "linkage_matrix",
]


def _inner_edges(edges):
    """The cell edges without the two outer bounds: the cuts between consecutive cells."""
    edges = np.asarray(edges, dtype=float).ravel()
    if edges.size < 2:
        raise ValueError("A step function needs at least two cell edges: the outer bounds of its one cell.")
    return edges[1:-1]


def predict_1D_func_tree(fidx, split_unique, values, right=True):
    """A function of feature rows giving, per row, the value of the cell that feature
    ``fidx[0]`` falls into.

    ``split_unique`` holds the ascending cell edges, outer bounds included, and ``values`` one
    value per cell. A value beyond the outer bounds takes the outer cell's value. With ``right``
    a value equal to an edge belongs to the cell on its right (a tree's ``x < t`` test), else to
    the cell on its left. NaN takes the last cell.
    """
    from quib import _native

    col = int(np.ravel(fidx)[0])
    inner = _inner_edges(split_unique)
    table = np.asarray(values, dtype=float).ravel()
    if table.size != inner.size + 1:
        raise ValueError("A step function needs one value per cell: one value fewer than cell edges.")

    def predict(X):
        return _native.step_lookup_1d(X, col, inner, table, bool(right))

    return predict


def predict_2D_func_tree(fidx, split_unique0, split_unique1, values, right=True):
    """A function of feature rows giving, per row, ``values[i0, i1]``: i0 the cell of feature
    ``fidx[0]`` on ``split_unique0`` and i1 that of feature ``fidx[1]`` on ``split_unique1``."""
    from quib import _native

    cols = np.ravel(fidx)
    if cols.size != 2:
        raise ValueError("A two-feature step function needs two feature indices.")
    col0, col1 = int(cols[0]), int(cols[1])
    inner0, inner1 = _inner_edges(split_unique0), _inner_edges(split_unique1)
    table = np.asarray(values, dtype=float)
    if table.shape != (inner0.size + 1, inner1.size + 1):
        raise ValueError(
            "A two-feature step function needs one row of values per cell of the first feature and one "
            "column per cell of the second."
        )

    def predict(X):
        return _native.step_lookup_2d(X, col0, inner0, col1, inner1, table, bool(right))

    return predict


def _preorder(node):
    """The nodes under ``node`` in preorder, left before right, without recursion."""
    out, stack = [], [node]
    while stack:
        current = stack.pop()
        out.append(current)
        if current.left is not None:
            stack.append(current.right)
            stack.append(current.left)
    return out


def _leaves(node):
    return [n for n in _preorder(node) if n.left is None]


def labels_in_order(node):
    """The leaf labels of the tree under ``node``, in preorder: "Node k", k the leaf's node id
    in the tree's drawing (preorder numbering from 0 at the root)."""
    ids = {id(n): k for k, n in enumerate(_preorder(node))}
    return ["Node %d" % ids[id(leaf)] for leaf in _leaves(node)]


def feature_importance_matrix_node(node, n_features):
    """Leaves by features: cell (leaf, feature) sums the impurity reductions of the splits on
    that feature along the path from the root to the leaf."""
    rows = []

    def walk(current, path):
        if current.left is None:
            row = np.zeros(int(n_features))
            for feature, gain in path:
                row[feature] += gain
            rows.append(row)
            return
        step = path + [(int(current.feature), float(current.impurity_reduction or 0.0))]
        walk(current.left, step)
        walk(current.right, step)

    walk(node, [])
    return np.vstack(rows) if rows else np.zeros((0, int(n_features)))


def linkage_matrix(tree):
    """(Z, leaves): the tree's own hierarchy as a linkage matrix for scipy's ``dendrogram``.

    Leaf k (in preorder) is cluster k; every split node merges its left and its right child, left
    first, so the dendrogram lists the leaves in preorder. A split's height is one more than the
    higher of its children's, leaves being at 0.
    """
    root = tree.nodes[0]
    leaves = _leaves(root)
    labels = labels_in_order(root)
    cluster = {id(leaf): k for k, leaf in enumerate(leaves)}
    height = {id(leaf): 0.0 for leaf in leaves}
    size = {id(leaf): 1 for leaf in leaves}
    rows = []
    # Children before parents: the reversed preorder of a tree visits every child first.
    for current in reversed(_preorder(root)):
        if current.left is None:
            continue
        left, right = id(current.left), id(current.right)
        height[id(current)] = 1.0 + max(height[left], height[right])
        size[id(current)] = size[left] + size[right]
        rows.append([cluster[left], cluster[right], height[id(current)], size[id(current)]])
        cluster[id(current)] = len(leaves) + len(rows) - 1
    Z = np.asarray(rows, dtype=float).reshape(-1, 4)
    return Z, labels

module_keywords_named(globals())
