"""The fairness metrics of one pair of groups as one would write them with pandas: the group sums
per segment by groupby, joined by outer merges, the metric row by row. The formulation that the
fairness engine's group-sum kernels must reproduce; a ratio of a group absent from the rows (a
segment holding none of its rows) or whose reference group has no favourable row (or true positive)
is undefined (NaN), a protected group that is there without one against a reference group with some
gives 0."""
import numpy as np
import pandas as pd


def _ratio(pro_fav, ref_fav, pro_all, ref_all, pro_rows, ref_rows):
    if pro_rows == 0 or ref_rows == 0 or ref_fav == 0:
        return np.nan
    if pro_fav == 0:
        return 0
    return (pro_fav / pro_all) / (ref_fav / ref_all)


def _rows(kind, outcome, label, favorable_class):
    """The numerator and the denominator rows of a ratio metric."""
    if kind == "adverse_impact_ratio":
        return outcome == favorable_class, np.ones(len(outcome), dtype=bool)
    true_positive = (outcome == 1) & (label == 1)
    return true_positive, (outcome == 1) if kind == "precision_ratio" else (label == 1)


def ratio_metric(kind, outcome, reference, protected, label=None, favorable_class=1, segment=None):
    """The adverse impact, precision or recall ratio of one pair, overall or per segment rows
    [segment index, segment label, ratio] ascending by segment index."""
    outcome = np.asarray(outcome, dtype=float)
    label = np.zeros(len(outcome)) if label is None else np.asarray(label)
    fav, base = _rows(kind, outcome, label, favorable_class)
    protected, reference = np.asarray(protected, dtype=float), np.asarray(reference, dtype=float)
    if segment is None:
        return _ratio(protected[fav].sum(), reference[fav].sum(), protected[base].sum(), reference[base].sum(),
                      protected.sum(), reference.sum())
    frame = pd.concat([pd.Series(protected, name="protected"), pd.Series(reference, name="reference"),
                       segment.reset_index(drop=True)], axis=1)
    parts = []
    for rows, names in ((fav, ("pro_fav", "ref_fav")), (base, ("pro_sample", "ref_sample"))):
        sums = frame[rows].groupby("Segment Index")[["protected", "reference"]].sum().reset_index()
        parts.append(sums.rename(columns={"protected": names[0], "reference": names[1]}))
    joined = pd.merge(parts[0], parts[1], on="Segment Index", how="outer").fillna(0)
    present = frame.groupby("Segment Index")[["protected", "reference"]].sum().reset_index()
    joined = pd.merge(joined, present.rename(columns={"protected": "pro_rows", "reference": "ref_rows"}),
                      on="Segment Index", how="left")
    joined["metrics"] = joined.apply(
        lambda r: _ratio(r["pro_fav"], r["ref_fav"], r["pro_sample"], r["ref_sample"], r["pro_rows"], r["ref_rows"]),
        axis=1)
    return _with_labels(segment, joined)


def smd_metric(outcome, reference, protected, segment=None):
    """The standardized mean difference (%) of one pair, overall or per segment."""
    outcome = np.asarray(outcome, dtype=float)
    protected, reference = np.asarray(protected, dtype=float), np.asarray(reference, dtype=float)
    if segment is None:
        ref_mean = (outcome * reference).sum() / reference.sum()
        ref_mean = 1e-8 if ref_mean == 0 else ref_mean
        return ((outcome * protected).sum() / protected.sum() - ref_mean) / np.std(outcome, ddof=1) * 100
    frame = pd.concat([pd.Series(outcome, name="outcome"), pd.Series(outcome * protected, name="protected_outcome"),
                       pd.Series(outcome * reference, name="reference_outcome"),
                       pd.Series(protected, name="protected"), pd.Series(reference, name="reference"),
                       segment.reset_index(drop=True)], axis=1)
    grouped = frame.groupby("Segment Index")
    joined = pd.concat([grouped["protected"].sum().rename("pro_sum"), grouped["reference"].sum().rename("ref_sum"),
                        grouped["protected_outcome"].sum().rename("pro_outcome_sum"),
                        grouped["reference_outcome"].sum().rename("ref_outcome_sum"),
                        grouped["outcome"].std(ddof=1).rename("std_")], axis=1).reset_index().fillna(0)

    def value(r):
        if r["pro_sum"] == 0 or r["ref_sum"] == 0 or r["std_"] == 0:
            return 0.0
        return (r["pro_outcome_sum"] / r["pro_sum"] - r["ref_outcome_sum"] / r["ref_sum"]) / r["std_"] * 100

    joined["metrics"] = joined.apply(value, axis=1)
    return _with_labels(segment, joined)


def _with_labels(segment, joined):
    labels = segment[["Segment Index", "Segment"]].drop_duplicates("Segment Index").sort_values("Segment Index")
    return pd.merge(labels, joined, on="Segment Index")[["Segment Index", "Segment", "metrics"]].values


def metric(name, outcome, reference, protected, label=None, favorable_class=1, segment=None):
    if name == "standardized_mean_difference":
        return smd_metric(outcome, reference, protected, segment)
    return ratio_metric(name, outcome, reference, protected, label, favorable_class, segment)


def groupby_ratios(decision, label, group, reference, protected, segment=None):
    """The adverse impact, precision and recall ratios of every protected group against the
    reference group as a user writes them: one groupby of the decisions (per group, or per segment
    and group) summing the favourable decisions, the true positives and the positives, each rate
    over the reference group's. Returns {metric: array of (pairs,) or (pairs, segments)}, the
    segments in ascending order of their codes. A reference rate of 0 gives what the division gives
    (NaN or inf) where the engine reads NaN; a group absent from a segment has no rate there (NaN),
    as in the engine."""
    decision = np.asarray(decision, dtype=bool)
    positive = np.asarray(label) == 1
    frame = pd.DataFrame({"rows": 1, "favourable": decision, "hits": decision & positive, "positives": positive})
    keys = [np.asarray(group)] if segment is None else [np.asarray(segment), np.asarray(group)]
    sums = frame.groupby(keys).sum()
    rates = {"adverse_impact_ratio": sums["favourable"] / sums["rows"],
             "precision_ratio": sums["hits"] / sums["favourable"],
             "recall_ratio": sums["hits"] / sums["positives"]}
    out = {}
    for name, rate in rates.items():
        if segment is None:
            out[name] = np.array([rate[p] / rate[reference] for p in protected], dtype=float)
        else:
            table = rate.unstack()
            out[name] = np.array([(table[p] / table[reference]).to_numpy() for p in protected], dtype=float)
    return out
