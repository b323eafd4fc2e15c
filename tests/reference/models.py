"""Straightforward numpy formulations of the model kernels, shared by the tests and the
benchmarks that check the kernels against them; and a user's model called by hand, what the
package must give the numbers of wherever it asks that model itself."""

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


class CalledByHand(RegressorMixin, BaseEstimator):
    """A fitted regressor whose predictions are ``call(model, rows)``: the user's ``model`` called
    by hand (on rows of its own, say, or with its columns picked by name)."""

    def __init__(self, model=None, call=None):
        self.model = model
        self.call = call

    def fit(self, X, y):
        return self

    def __sklearn_is_fitted__(self):
        return True

    def predict(self, X):
        return self.call(self.model, X)


def step_lookup_1d(X, col, inner_edges, values, right=True):
    side = "right" if right else "left"
    return np.asarray(values, dtype=float)[np.searchsorted(inner_edges, np.asarray(X, dtype=float)[:, col], side=side)]


def step_lookup_2d(X, col0, inner0, col1, inner1, values, right=True):
    side = "right" if right else "left"
    X = np.asarray(X, dtype=float)
    i0 = np.searchsorted(inner0, X[:, col0], side=side)
    i1 = np.searchsorted(inner1, X[:, col1], side=side)
    return np.asarray(values, dtype=float)[i0, i1]


def subtree_slots(left, right, root, depth):
    """The sub-tree view's slots by the list walk: every place of a level is counted, an empty
    place (-1) taking the children of the tree's last node, which is always a leaf."""
    pos, next_, c_pos = {root: 0}, [root], 0
    for _ in range(depth):
        tmp = []
        for j in next_:
            for children in (left, right):
                c_pos += 1
                tmp.append(children[j])
                if j != -1 and children[j] != -1:
                    pos[children[j]] = c_pos
        next_ = tmp
    slot = np.full(len(left), -1, dtype=np.int64)
    for node, s in pos.items():
        slot[node] = s
    cut = np.zeros(len(left), dtype=np.uint8)
    for i in next_:
        if left[i] != right[i]:
            cut[i] = 1
    return slot, cut


def slot_grid(x_max, y_ini, height, levels):
    """(x_list, y_list, xy_list) of a view's slot grid with `levels` levels below the top slot."""
    x_list, y_list, xy_list, last, last_y = [0.5], [y_ini], [(0.5, y_ini)], [0.5], y_ini
    for i in range(levels):
        tmp = []
        y1 = y_ini
        for j in last:
            x1 = j - x_max / 2 ** (i + 2)
            x2 = j + x_max / 2 ** (i + 2)
            y1 = y_ini - y_ini * 0.9 * 1.9 / height * (i + 1)
            tmp += [x1, x2]
            x_list += [x1, x2]
            y_list += [y1, y1]
            xy_list += [(j, last_y), (j, last_y)]
        last_y, last = y1, tmp
    return x_list, y_list, xy_list


def line_means(mat, densities, axis):
    """Weighted means of the lines along `axis` (plain means where the weights sum to 0 or less)."""
    w = np.sum(densities, axis=axis)
    weighted = np.sum(mat * densities, axis=axis) / np.where(w > 0, w, 1.0)
    return np.where(w > 0, weighted, np.mean(mat, axis=axis))


def purify_sweep(mat, margs, densities):
    """One sweep, axis by axis in ascending order, each axis seeing the corrections already made."""
    for axis in range(mat.ndim):
        m = line_means(mat, densities, axis)
        margs[axis] += m
        mat -= np.expand_dims(m, axis)
    return margs, mat


def purify_imbalance(mat, densities):
    return max((np.max(np.abs(line_means(mat, densities, a))) for a in range(mat.ndim)), default=-np.inf)


def purify(mat, densities=None, tol=1e-5, max_sweeps=1000):
    """The sweep repeated until every weighted line mean is below tol: (marginals, table)."""
    densities = np.ones_like(mat) if densities is None else densities
    margs = [np.zeros(np.delete(mat.shape, a), dtype=mat.dtype) for a in range(mat.ndim)]
    for _ in range(max_sweeps):
        if purify_imbalance(mat, densities) < tol:
            break
        purify_sweep(mat, margs, densities)
    return margs, mat


def purify_line_by_line(mat, densities=None, tol=1e-5):
    """The sweep written line by line, as one would first write it: np.average of every line."""
    densities = np.ones_like(mat) if densities is None else densities
    margs = [np.zeros(np.delete(mat.shape, a), dtype=mat.dtype) for a in range(mat.ndim)]

    def mean_of(v, w):
        return np.average(v, weights=w) if np.sum(w) > 0 else np.average(v)

    def lines(axis):
        for p, _ in np.ndenumerate(margs[axis]):
            yield p, p[:axis] + (slice(None),) + p[axis:]

    while max(np.max(np.abs([mean_of(mat[s], densities[s]) for _, s in lines(a)])) for a in range(mat.ndim)) >= tol:
        for axis in range(mat.ndim):
            for p, s in lines(axis):
                m = mean_of(mat[s], densities[s])
                margs[axis][p] += m
                mat[s] -= m
    return margs, mat
