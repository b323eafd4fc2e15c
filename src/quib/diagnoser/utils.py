"""Scoring, bucketing and distance utilities shared by the diagnosers."""

import numpy as np

from ..exceptions import UNKNOWN_FEATURE, QuibError
from ..utils import TestDataResult
from ._distance import calculate_distance, energy_dist
from ..metrics import METRIC_TABLE

__all__ = [
    "get_scoring_metric",
    "calculate_distance",
    "energy_dist",
    "Bucketing",
    "twosample_test",
]

DEFAULT_METRIC = "MSE"


def get_scoring_metric(metric=None, average=True):
    """The scoring configuration of a metric: (name, sign, function, needs_proba, additive).

    ``metric`` is a key of ``REG_METRICS`` or ``CLS_METRICS``, None for the default ("MSE"), or
    a dictionary describing a metric of the user's own with the keys "name" and "func" and,
    optionally, "sign" (default 1: larger is better), "need_proba" (default False) and
    "additive" (default False; an additive metric also needs "row_func", its per-row form).

    With ``average=True`` the function is called as f(y, scores, sample_weight=w) and returns
    one number. With ``average=False`` an additive metric's function is its per-row form,
    called as f(y, scores), returning one score per row; a non-additive metric keeps its
    averaged form.
    """
    if metric is None:
        metric = DEFAULT_METRIC
    if isinstance(metric, dict):
        return _custom_metric(metric, average)
    if not isinstance(metric, str) or metric not in METRIC_TABLE:
        raise QuibError(
            "Unsupported metric: %r. Choose one of %s." % (metric, ", ".join(METRIC_TABLE))
        )
    sign, averaged, rows, needs_proba = METRIC_TABLE[metric]
    additive = rows is not None
    func = averaged if (average or not additive) else rows
    return metric, sign, func, needs_proba, additive


def _custom_metric(spec, average):
    if "name" not in spec or "func" not in spec or not callable(spec["func"]):
        raise QuibError('A metric dictionary needs a "name" and a callable "func".')
    additive = bool(spec.get("additive", False))
    if additive and not callable(spec.get("row_func")):
        raise QuibError('An additive metric dictionary needs a callable "row_func".')
    func = spec["func"] if (average or not additive) else spec["row_func"]
    return str(spec["name"]), spec.get("sign", 1), func, bool(spec.get("need_proba", False)), additive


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
        """The bin edges of a numerical column: ``n_bins`` equal-width or equal-count bins over its
        finite values, repeated edges merged. ``finite_range``, the (minimum, maximum) of a column
        known to hold only finite values, spares the scan of uniform bins."""
        if not isinstance(self.n_bins, (int, np.integer)) or isinstance(self.n_bins, bool) or self.n_bins < 1:
            raise QuibError("n_bins should be a positive integer.")
        if finite_range is None:
            finite = values[np.isfinite(values)]
            if finite.size == 0:
                raise QuibError("Feature %r has no finite value to bucket." % (self.feature,))
            lo, hi = finite.min(), finite.max()
        else:
            finite = values
            lo, hi = finite_range
        if self.method == "uniform":
            edges = np.linspace(lo, hi, self.n_bins + 1)
        elif self.method == "quantile":
            edges = np.quantile(finite, np.linspace(0, 1, self.n_bins + 1))
        else:
            raise QuibError("Unsupported bucketing method: %r." % (self.method,))
        unique = np.unique(edges)
        return unique if unique.size > 1 else np.array([lo, hi])


def group_density(ax, groups, categorical, palette=None):
    """Draw one density per group on ``ax``; return the curves as ("x" list, "y" list).

    ``groups`` is a list of (label, values). A numerical feature gets a Gaussian kernel density
    on a grid over all groups' range; a categorical one gets the share (%) of each category.
    """
    import matplotlib.pyplot as plt

    colors = palette or plt.rcParams["axes.prop_cycle"].by_key()["color"]
    xs, ys = [], []
    if categorical:
        cats = np.unique(np.concatenate([np.asarray(v) for _, v in groups])) if groups else np.array([])
        width = 0.8 / max(1, len(groups))
        for k, (label, values) in enumerate(groups):
            values = np.asarray(values)
            share = np.array([(values == c).mean() * 100 if values.size else 0.0 for c in cats])
            ax.bar(np.arange(cats.size) + (k - (len(groups) - 1) / 2) * width, share, width=width,
                   label=label, color=colors[k % len(colors)], alpha=0.8)
            xs.append(cats)
            ys.append(share)
        ax.set_xticks(np.arange(cats.size))
        ax.set_xticklabels([str(c) for c in cats])
        return xs, ys
    from scipy.stats import gaussian_kde

    finite = [np.asarray(v, dtype=float)[np.isfinite(np.asarray(v, dtype=float))] for _, v in groups]
    pooled = np.concatenate(finite) if finite else np.array([])
    if pooled.size == 0:
        return xs, ys
    lo, hi = pooled.min(), pooled.max()
    pad = 0.05 * (hi - lo) if hi > lo else 0.5
    grid = np.linspace(lo - pad, hi + pad, 200)
    for k, ((label, _), values) in enumerate(zip(groups, finite)):
        if values.size >= 2 and np.ptp(values) > 0:
            height = gaussian_kde(values)(grid)
        else:
            # A single value has no spread to smooth: show it as a spike.
            height = np.zeros_like(grid)
            if values.size:
                height[np.argmin(np.abs(grid - values[0]))] = 1.0 / (grid[1] - grid[0])
        ax.plot(grid, height, label=label, color=colors[k % len(colors)], linewidth=2)
        ax.fill_between(grid, height, alpha=0.2, color=colors[k % len(colors)])
        xs.append(grid)
        ys.append(height)
    return xs, ys


def group_histogram(ax, groups, categorical, bins=10, palette=None):
    """Draw one histogram per group, heights in percent of the group; return ("x", "y") lists."""
    import matplotlib.pyplot as plt

    if categorical:
        return group_density(ax, groups, True, palette)
    colors = palette or plt.rcParams["axes.prop_cycle"].by_key()["color"]
    finite = [np.asarray(v, dtype=float)[np.isfinite(np.asarray(v, dtype=float))] for _, v in groups]
    pooled = np.concatenate(finite) if finite else np.array([])
    xs, ys = [], []
    if pooled.size == 0:
        return xs, ys
    edges = np.histogram_bin_edges(pooled, bins=bins)
    centers = (edges[:-1] + edges[1:]) / 2
    for k, ((label, _), values) in enumerate(zip(groups, finite)):
        counts = np.histogram(values, bins=edges)[0]
        share = counts / values.size * 100 if values.size else np.zeros(centers.size)
        ax.bar(centers, share, width=np.diff(edges), align="center", alpha=0.5, label=label,
               color=colors[k % len(colors)], edgecolor="white")
        xs.append(centers)
        ys.append(share)
    return xs, ys


def twosample_test(sample1=None, sample2=None, distance_metric="PSI", feature_names=None, feature_types=None,
                   show_feature=None, figsize=(8, 6), plot_title="Distribution Shift", psi_buckets="uniform"):
    """Compare two samples with the same feature columns, feature by feature or on one feature.

    Without ``show_feature``: the distance of every feature (``sample1`` the reference), drawn
    as bars, largest first; the value holds "features" and, under the distance's own name,
    the distances. With ``show_feature``: the two densities of that feature; the value holds
    "x", "y" (one entry per sample) and "y_label".
    """
    import matplotlib.pyplot as plt

    a = np.asarray(sample1)
    b = np.asarray(sample2)
    if a.ndim != 2 or b.ndim != 2 or a.shape[1] != b.shape[1]:
        raise QuibError("The two samples must be tables with the same feature columns.")
    names = list(feature_names) if feature_names is not None else ["X%d" % i for i in range(a.shape[1])]
    types = list(feature_types) if feature_types is not None else ["numerical"] * len(names)
    if len(names) != a.shape[1]:
        raise QuibError("feature_names must name every column of the samples.")
    fig, ax = plt.subplots(figsize=figsize)
    if show_feature is None:
        dist = np.array([
            calculate_distance(a[:, j].astype(float), b[:, j].astype(float), buckettype=psi_buckets,
                               method=distance_metric)
            for j in range(len(names))
        ])
        order = np.argsort(dist)[::-1]
        ax.barh(np.arange(order.size), dist[order], color="#1f77b4")
        ax.set_yticks(np.arange(order.size))
        ax.set_yticklabels([names[i] for i in order])
        ax.invert_yaxis()
        ax.set_xlabel(distance_metric, fontsize=12)
        ax.set_title(plot_title, fontsize=15)
        plt.tight_layout()
        plt.show()
        value = {"features": names, distance_metric: list(dist)}
        return TestDataResult(key="twosample_test", value=value)
    if show_feature not in names:
        raise QuibError(UNKNOWN_FEATURE % (show_feature,))
    j = names.index(show_feature)
    categorical = types[j] == "categorical"
    xs, ys = group_density(ax, [("Sample 1", a[:, j]), ("Sample 2", b[:, j])], categorical)
    y_label = "Percentage" if categorical else "Density"
    ax.set_xlabel(show_feature, fontsize=12)
    ax.set_ylabel(y_label, fontsize=12)
    ax.set_title(plot_title, fontsize=15)
    ax.legend()
    plt.tight_layout()
    plt.show()
    return TestDataResult(key="twosample_test", value={"x": xs, "y": ys, "y_label": y_label})
