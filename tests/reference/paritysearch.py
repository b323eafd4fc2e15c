"""The fairness desk's heavy steps as one would write them with numpy and pandas: the ratio
metrics of every group pair at every decision threshold, and the coarsening of a feature column by
group means. The desk's kernels must reproduce them; the benchmark sets them beside the desk."""
import numpy as np
import pandas as pd


def ratio(outcome, reference, protected, label, metric, favorable_class=1):
    """One pair's ratio metric for 0/1 decisions `outcome`: the adverse impact ratio counts the
    rows whose decision equals the favourable class, precision and recall the true positives;
    undefined (NaN) when a group has no row or the reference group's numerator total is 0, else 0
    when the protected group's is."""
    outcome = pd.Series(outcome)
    label = pd.Series(label)
    if metric == "adverse_impact_ratio":
        fav = (outcome == favorable_class).to_numpy()
        num_p, num_r = protected[fav].sum(), reference[fav].sum()
        den_p, den_r = protected.sum(), reference.sum()
    else:
        tp = ((outcome == 1) & (label == 1)).to_numpy()
        num_p, num_r = protected[tp].sum(), reference[tp].sum()
        rows = (outcome == 1).to_numpy() if metric == "precision_ratio" else (label == 1).to_numpy()
        den_p, den_r = protected[rows].sum(), reference[rows].sum()
    if protected.sum() == 0 or reference.sum() == 0 or num_r == 0:
        return np.nan
    if num_p == 0:
        return 0
    return (num_p / den_p) / (num_r / den_r)


def sweep(scores, label, thresholds, pairs, metric, favorable_class=1):
    """(thresholds, pairs): every pair's ratio with decisions scores >= t, threshold by threshold."""
    out = np.zeros((len(thresholds), len(pairs)))
    for j, t in enumerate(thresholds):
        outcome = (scores >= t).astype(int)
        for p, (reference, protected) in enumerate(pairs):
            out[j, p] = ratio(outcome, reference, protected, label, metric, favorable_class)
    return out


def sweep_table(frame, target, pairs, bins, metric, scoring_func, favorable_class=1):
    """The whole threshold sweep of a fairness frame (columns "Prediction", the target and one per
    group): the grid of `bins` inner points between the smallest and the largest score, and for
    each threshold a frame of the pairs with their ratio, the threshold and the performance score,
    stacked threshold by threshold."""
    scores = frame["Prediction"]
    grid = np.linspace(scores.min(), scores.max(), bins + 2)[1:-1]
    labels = frame[target]
    frames = []
    for t in grid:
        outcome = (scores >= t).astype(int)
        values = [ratio(outcome, frame[r].to_numpy(), frame[p].to_numpy(), labels, metric, favorable_class)
                  for r, p in pairs]
        score = scoring_func(labels.astype(int), outcome)
        frames.append(pd.DataFrame({"Group Index": range(len(pairs)), "Fairness_result": values,
                                    "Threshold": t, "Performance_result": score}))
    return pd.concat(frames, axis=0).reset_index(drop=True)


def coarsen(matrix, col, groups):
    """In place: the rows of each group (groups >= 0) of column `col` take the group's mean."""
    for g in np.unique(groups[groups >= 0]):
        rows = np.where(groups == g)[0]
        matrix[rows, col] = matrix[rows, col].mean()
    return matrix


def rebinning_search(x, y, frame, pairs, estimator, feature_names, feature_types, settings, threshold=0.5,
                     scoring_func=None):
    """The rebinning search of a classifier as numpy and pandas steps: for the unchanged features
    and every combination of candidate bin counts (the first feature varying slowest), each
    feature coarsened into its bins' means (a custom setting: the values inside its range into
    their mean), the model's probabilities on the coarsened rows, every pair's adverse impact
    ratio at the threshold and the score of the 0/1 decisions against `y`. Rows of
    (configuration, pair, ratio, score)."""
    from itertools import product

    from quib.bucketing import Bucketing

    names = list(settings)
    candidates = [[1] if settings[f]["type"] == "custom" else list(range(settings[f]["value"][0],
                                                                         settings[f]["value"][1] + 1))
                  for f in names]
    configurations = ["original"] + list(product(*candidates))
    rows = []
    for cid, config in enumerate(configurations):
        m = np.array(x, dtype=float)
        if cid > 0:
            for k, f in enumerate(names):
                col = feature_names.index(f)
                if settings[f]["type"] == "custom":
                    lo, hi = settings[f]["value"]
                    inside = (m[:, col] >= lo) & (m[:, col] <= hi)
                    coarsen(m, col, np.where(inside, 0, -1))
                elif config[k] == 1:
                    coarsen(m, col, np.zeros(len(m), dtype=np.int64))
                elif config[k] >= 2:
                    ids = Bucketing(feature=f, method=settings[f]["type"], n_bins=config[k], feature_names=feature_names,
                                    feature_types=feature_types).get_group_idx(m)[0]
                    coarsen(m, col, np.asarray(ids, dtype=np.int64))
        proba = estimator.predict_proba(m)[:, -1]
        outcome = (proba >= threshold).astype(int)
        score = scoring_func(y, outcome)
        for p, (r, q) in enumerate(pairs):
            rows.append((cid, p, ratio(outcome, frame[r].to_numpy(), frame[q].to_numpy(), None,
                                       "adverse_impact_ratio"), score))
    return rows
