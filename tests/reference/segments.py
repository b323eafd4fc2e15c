"""Segments of the test rows and their scores, as one would write them with numpy, the bucketing
service and the metric functions: the formulation that the segment kernels must reproduce."""
import numpy as np

from quib.bucketing import Bucketing
from quib.metrics import get_scoring_metric


def uniform_edges(values, bins):
    """The edges of bins equal-width bins over a column as numpy gives them: np.linspace over the
    range of its finite values (np.histogram_bin_edges's own edges for a column that is not
    constant), repeated edges merged by np.unique, [lo, hi] when a single one is left."""
    finite = values[np.isfinite(values)]
    lo, hi = finite.min(), finite.max()
    edges = np.unique(np.linspace(lo, hi, bins + 1))
    return edges if edges.size > 1 else np.array([lo, hi])


def bucket_segments(x_test, feature_names, feature_types, method, bins):
    """Per feature, in order: (group id, range, idx) of every group that Bucketing gives the rows,
    ids ascending, idx the rows of the group found by np.where."""
    out = []
    for name in feature_names:
        ids, ranges = Bucketing(feature=name, method=method, n_bins=bins, feature_names=feature_names,
                                feature_types=feature_types).get_group_idx(x_test)
        for gid in np.unique(ids):
            idx = np.where(ids == gid)[0]
            out.append((name, int(gid), list(ranges[idx[0]]), idx))
    return out


def interval_rows(column, splits):
    """The rows of each interval [splits[i], splits[i + 1]), the last one closed, by masks."""
    out = []
    last = len(splits) - 2
    for i in range(len(splits) - 1):
        lower, upper = splits[i], splits[i + 1]
        inside = (column >= lower) & ((column <= upper) if i == last else (column < upper))
        out.append(np.where(inside)[0])
    return out


def segment_scores(metric, y_test, pred_test, proba_test, groups):
    """Each group's metric: the mean of the per-row scores of its rows, on the probabilities when
    the metric needs them."""
    _, _, func, needs_proba, _ = get_scoring_metric(metric, average=False)
    scores = proba_test if needs_proba else pred_test
    return np.array([np.mean(func(y_test[idx], scores[idx])) if len(idx) else np.nan for idx in groups])


def groupby_table(x_test, feature_names, loss, bins):
    """The segment table of uniform bins as a pandas user writes it: edges from each column's
    range, rows placed with np.searchsorted, counts and mean losses by groupby; rows sorted by
    the mean loss, largest first. Columns: Feature, lower, upper, Size, mean."""
    import pandas as pd

    frame = pd.DataFrame(x_test, columns=feature_names, copy=False)
    loss = pd.Series(loss)
    parts = []
    for name in feature_names:
        col = frame[name].to_numpy()
        edges = np.linspace(col.min(), col.max(), bins + 1)
        key = np.searchsorted(edges[1:-1], col, side="right")
        stats = loss.groupby(key).agg(["size", "mean"])
        keys = stats.index.to_numpy()
        parts.append(pd.DataFrame({"Feature": name, "lower": edges[keys],
                                   "upper": edges[np.minimum(keys + 1, bins)],
                                   "Size": stats["size"].to_numpy(), "mean": stats["mean"].to_numpy()}))
    table = pd.concat(parts, ignore_index=True)
    return table.sort_values("mean", ascending=False, kind="stable").reset_index(drop=True)


def masked_positions(x, column, group_range, upper_bound, idx):
    """The positions of idx whose row lies inside a segment, as a numpy user masks them: the rule
    over the whole column, then the mask at the positions."""
    values = x[:, column]
    if len(group_range) == 1:
        inside = values == group_range[0]
    else:
        lower, upper = group_range
        inside = (values >= lower) & ((values <= upper) if upper_bound == "]" else (values < upper))
    return idx[inside[idx]], inside
