"""Bucketing: a feature cut into groups, bins of a numerical one or categories of a categorical one.

A foundation companion: the segmentation engine and the coming fairness and data modules cut
features through it. Uniform bin edges come from the segment kernel through ``quib._native``, the
one formulation that the segmentation engine uses natively too, so that the two never differ;
quantile edges are numpy's.
"""

import numpy as np

from . import _native, checks
from .exceptions import UNKNOWN_FEATURE, QuibError, module_keywords_named

__all__ = ["Bucketing"]


class Bucketing:
    """Cut one feature into groups: bins of a numerical feature, categories of a categorical one.

    ``get_group_idx(X)`` returns the group id of every row, numbered 0, 1, 2 ... over the groups
    present, in value order, and each row's range: [lower, upper] of its bin, or [category].
    Bins are closed on the left and open on the right except the last, which is closed.
    """

    def __init__(self, feature=None, method="uniform", n_bins=10, feature_names=None, feature_types=None):
        self.feature = feature
        self.method = method
        self.n_bins = n_bins
        self.feature_names = feature_names
        self.feature_types = feature_types

    def _column(self):
        names = list(self.feature_names) if self.feature_names is not None else []
        if self.feature not in names:
            raise QuibError(UNKNOWN_FEATURE % (self.feature,))
        return names.index(self.feature)

    def get_group_idx(self, X):
        col = self._column()
        values = np.asarray(X)[:, col]
        types = list(self.feature_types) if self.feature_types is not None else []
        if col < len(types) and types[col] == "categorical":
            cats, ids = np.unique(values, return_inverse=True)
            ranges = np.empty(values.shape[0], dtype=object)
            for i, cid in enumerate(ids):
                ranges[i] = [cats[cid]]
            return ids, ranges
        values = values.astype(float)
        edges = self.edges(values)
        inner = edges[1:-1]
        raw = np.searchsorted(inner, values, side="right")
        present, ids = np.unique(raw, return_inverse=True)
        lower = edges[present]
        upper = edges[np.minimum(present + 1, edges.size - 1)]
        ranges = np.empty(values.shape[0], dtype=object)
        for i, gid in enumerate(ids):
            ranges[i] = [lower[gid], upper[gid]]
        return ids, ranges

    def edges(self, values, finite_range=None):
        """The bin edges of a numerical column: ``n_bins`` equal-width bins (np.linspace's edges) or
        equal-count bins (np.quantile's) over its finite values, repeated edges merged, [lo, hi]
        when a single one is left. ``finite_range``, the (minimum, maximum) of a column
        known to hold only finite values, spares the scan of uniform bins."""
        checks.positive_int(self.n_bins, "n_bins")
        if finite_range is None:
            finite = values[np.isfinite(values)]
            if finite.size == 0:
                raise QuibError("Feature %r has no finite value to bucket." % (self.feature,))
            lo, hi = finite.min(), finite.max()
        else:
            finite = values
            lo, hi = finite_range
        if self.method == "uniform":
            return _native.segment_uniform_edges(float(lo), float(hi), int(self.n_bins))
        if self.method == "quantile":
            edges = np.quantile(finite, np.linspace(0, 1, self.n_bins + 1))
        else:
            raise QuibError("Unsupported bucketing method: %r." % (self.method,))
        unique = np.unique(edges)
        return unique if unique.size > 1 else np.array([lo, hi])

module_keywords_named(globals())
