"""Straightforward numpy formulations of the model kernels, shared by the tests and the
benchmarks that check the kernels against them."""

import numpy as np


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
