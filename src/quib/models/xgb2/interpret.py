"""XGBInterpreter: a booster of trees of depth at most 2 read as an intercept plus main effects and
pairwise interactions.

A tree whose splits use one feature adds a step function of that feature; one that uses two adds
a table over the cells of both; a depth-2 tree whose root splits one feature and whose two children
split two others is the sum of two pairwise tables, one per side of the root split. Each effect's
table lies on the grid cut by the thresholds its own trees use on each of its features, between
outer bounds shared by every effect of the feature (the lowest and highest of the training values
and of all its thresholds), and is the sum, cell by cell, of the leaves that cover the cell.

With ``purification`` the interactions are purified (``quib.models.xgb2.purify``) and their
marginals added into the main effects, and each main effect is then centred, so that the effects
carry no lower-order mass; with ``true_to_data`` the cells are weighted by the training rows they
hold, otherwise equally. ``intercept_`` is what the booster's margin adds to the sum of the effects.
"""

import json

import numpy as np

from quib import _native
from quib.exceptions import XGB_TOO_DEEP
from quib.models.xgb1 import _cut_of
from ...exceptions import module_keywords_named

# The intercept is the same on every row; a few rows average out the rounding of the float32 margin.
INTERCEPT_ROWS = 64


def _trees(booster):
    model = json.loads(booster.save_raw("json"))
    return model["learner"]["gradient_booster"]["model"]["trees"]


def _leaves(tree):
    """(path, value) per leaf: the path lists (feature, cut, goes_left) from the root."""
    left, right = tree["left_children"], tree["right_children"]
    features, conditions = tree["split_indices"], tree["split_conditions"]
    out, stack = [], [(0, [])]
    while stack:
        node, path = stack.pop()
        if left[node] == -1:
            out.append((path, float(np.float32(conditions[node]))))
            continue
        if len(path) == 2:
            raise ValueError(XGB_TOO_DEEP)
        f, cut = int(features[node]), _cut_of(conditions[node])
        stack.append((right[node], path + [(f, cut, False)]))
        stack.append((left[node], path + [(f, cut, True)]))
    return out


def _effect_of(tree_features, path):
    """The features of the effect a leaf belongs to: the tree's own when it splits at most two
    features, else those of the leaf's side of the root split."""
    if len(tree_features) <= 2:
        return tuple(sorted(tree_features))
    return tuple(sorted({f for f, _, _ in path}))


class XGBInterpreter:
    """Main effects and pairwise interactions of a fitted XGBoost model of depth at most 2."""

    def __init__(self, model, purification=True, true_to_data=False, feature_names=None, feature_types=None):
        self.model = model
        self.purification = purification
        self.true_to_data = true_to_data
        self.feature_names = feature_names
        self.feature_types = feature_types

    def fit(self, X):
        X = np.ascontiguousarray(X, dtype=float)
        n, p = X.shape
        names = list(self.feature_names) if self.feature_names is not None else ["X%d" % j for j in range(p)]
        types = list(self.feature_types) if self.feature_types is not None else ["numerical"] * p
        booster = self.model.get_booster() if hasattr(self.model, "get_booster") else self.model

        leaves = {}  # effect features -> [(path, value)]
        cuts = {j: set() for j in range(p)}
        for tree in _trees(booster):
            tree_leaves = _leaves(tree)
            used = {f for path, _ in tree_leaves for f, _, _ in path}
            for path, value in tree_leaves:
                if not path:  # a tree that did not split adds a constant, which the intercept holds
                    continue
                leaves.setdefault(_effect_of(used, path), []).append((path, value))
                for f, cut, _ in path:
                    cuts[f].add(cut)
        bounds = {}
        for j in range(p):
            c = sorted(cuts[j])
            lo, hi = (float(X[:, j].min()), float(X[:, j].max())) if n else (0.0, 0.0)
            bounds[j] = (min([lo] + c[:1]), max([hi] + c[-1:]))

        main, pairs = {}, {}
        for fidx in sorted(leaves, key=lambda k: (len(k), k)):
            item = self._item(X, fidx, leaves[fidx], bounds)
            if len(fidx) == 1:
                item["type"] = types[fidx[0]]
                main[names[fidx[0]]] = item
            else:
                item["type"] = "pairwise"
                # Named in the order of the surface's axes (column order), so that the name read
                # back always says which feature runs along which axis.
                pairs[" x ".join(names[j] for j in fidx)] = item

        if self.purification:
            from quib.models.xgb2.purify import purify_interactions, purifymd

            purify_interactions(X, pairs, main, self.true_to_data, names, types)
            for item in main.values():
                purifymd(item["values"], densities=item["density"])
        main = dict(sorted(main.items(), key=lambda kv: kv[1]["fidx"]))
        self.effects_ = {"1D": main, "2D": pairs}
        rows = X[:INTERCEPT_ROWS]
        margin = np.asarray(self.model.predict(rows, output_margin=True), dtype=float) if n else np.zeros(0)
        self.intercept_ = float(np.mean(margin - self.effect_sum(rows))) if n else 0.0
        return self

    def _item(self, X, fidx, leaves, bounds):
        grid = [sorted({cut for path, _ in leaves for f, cut, _ in path if f == j}) for j in fidx]
        edges = [np.array([bounds[j][0]] + g + [bounds[j][1]]) for j, g in zip(fidx, grid)]
        ranges = np.zeros((len(leaves), len(fidx), 2), dtype=np.int64)
        ranges[:, :, 1] = [len(g) + 1 for g in grid]
        for b, (path, _) in enumerate(leaves):
            for f, cut, goes_left in path:
                d = fidx.index(f)
                k = grid[d].index(cut) + 1  # cells below k lie below the cut (x < cut goes left)
                if goes_left:
                    ranges[b, d, 1] = min(ranges[b, d, 1], k)
                else:
                    ranges[b, d, 0] = max(ranges[b, d, 0], k)
        shape = [len(g) + 1 for g in grid]
        values = _native.add_boxes(shape, ranges, np.array([v for _, v in leaves]))
        density = _native.grid_counts(X, np.asarray(fidx), edges) if self.true_to_data else None
        return {"fidx": tuple(fidx), "split_unique_list": edges, "values": values, "density": density}

    def effect_sum(self, X):
        """The sum of all effects at each row of X (without the intercept)."""
        X = np.ascontiguousarray(X, dtype=float)
        total = np.zeros(X.shape[0])
        for part in self.effects_.values():
            for item in part.values():
                inner = [e[1:-1] for e in item["split_unique_list"]]
                if len(item["fidx"]) == 1:
                    total += _native.step_lookup_1d(X, item["fidx"][0], inner[0], item["values"], True)
                else:
                    total += _native.step_lookup_2d(X, item["fidx"][0], inner[0], item["fidx"][1], inner[1],
                                                    item["values"], True)
        return total

module_keywords_named(globals())
