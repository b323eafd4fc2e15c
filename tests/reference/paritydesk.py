"""The fairness desk's heavy steps as one would write them with numpy and pandas: the ratio
metrics of every group pair at every decision threshold, and the coarsening of a feature column by
group means. The desk's kernels must reproduce them; the benchmark sets them beside the desk."""
import numpy as np
import pandas as pd


def ratio(outcome, reference, protected, label, metric, favorable_class=1):
    """One pair's ratio metric for 0/1 decisions `outcome`: the adverse impact ratio counts the
    rows whose decision equals the favourable class, precision and recall the true positives; 0
    when the numerator total of either group is 0."""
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
    if num_p == 0 or num_r == 0:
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
