"""The two region searches (weak spots, overfit regions) written step by step with numpy, as a
user would write them: the formulations that the tests check the searches against and that the
benchmarks time them against.

Two kinds live here:
- slice-by-slice passes that call a searcher's own slice operations (get_index, get_rule_list,
  evaluate_slice) bin after bin: they pin what the native search must give for any metric;
- whole fits in plain numpy and pandas (NumpySlicer, NumpyOverfit), from the rows to the region
  table: what a user would run instead of the diagnosers.
"""
import numpy as np
import pandas as pd

from quib.metrics import get_scoring_metric


# ---------------------------------------------------------------- shared steps

def mask_in(values, lb, ub, right):
    """Whether each value lies in [lb, ub) ([lb, ub] when right)."""
    return (values >= lb) & ((values <= ub) if right else (values < ub))


def rows_in(values, lb, ub, right):
    """Positions of the values in [lb, ub) ([lb, ub] when right)."""
    return np.where(mask_in(values, lb, ub, right))[0]


def edges_of(values, bins):
    """np.histogram's equal-width edges, with no more bins than distinct values."""
    return np.histogram(values, bins=min(bins, np.unique(values).size))[1]


def join_runs(intervals):
    """Intervals sorted by their lower bound, neighbours that touch or overlap joined."""
    joined = []
    for lo, hi in sorted(intervals, key=lambda t: t[0]):
        if joined and lo <= joined[-1][1]:
            joined[-1][1] = max(joined[-1][1], hi)
        else:
            joined.append([lo, hi])
    return joined


def inner_rules(rules, split, lo, hi):
    """Positions of the rules whose interval on `split` lies inside [lo, hi]."""
    return [i for i, r in enumerate(rules) if r["splits"][split]["lb"] >= lo and r["splits"][split]["ub"] <= hi]


def region_table(records, fidx, feature_names, name, keys=("lb1", "ub1", "lb2", "ub2")):
    """The region table of records with the bounds in `keys`, largest gap first (NaN last)."""
    if not records:
        return None
    records = sorted(records, key=lambda r: (np.isnan(r["Gap"]), -r["Gap"] if not np.isnan(r["Gap"]) else 0))
    f1 = feature_names[fidx[0]]
    cols = {keys[0]: "[" + f1, keys[1]: f1 + ")"}
    if len(fidx) > 1:
        f2 = feature_names[fidx[1]]
        cols.update({keys[2]: "[" + f2, keys[3]: f2 + ")"})
    cols.update({"#Test": "#Test", "#Train": "#Train", "test": "test_" + name, "train": "train_" + name, "Gap": "Gap"})
    return pd.DataFrame([[r[k] for k in cols] for r in records], columns=list(cols.values()))


# ---------------------------------------------------------------- slice by slice, with the searchers' operations

def weak_spot_pass(s, x, y, preds, scores, w=None, lb1=None, ub1=None):
    """The weak-spot histogram pass over column x, bin by bin with the slicer's own operations:
    (regions, rules)."""
    one = len(s.fidx) == 1
    f = "f0" if one else "f1"
    pair = (lambda lo, hi: (lo, hi, None, None)) if one else (lambda lo, hi: (lb1, ub1, lo, hi))
    m, big = x.min(), x.max()
    edges = edges_of(x, s.bins)
    rules, weak = [], []
    for lo, hi in zip(edges[:-1], edges[1:]):
        rules += s.get_rule_list(x, y, preds, scores, *pair(lo, hi), right=big == hi, sample_weight=w)
        weak += s.evaluate_slice(x, y, preds, scores, *pair(lo, hi), right=big == hi, sample_weight=w)
    if not weak or not s.is_metric_additive:
        return weak, rules
    regions = []
    for lo, hi in join_runs((r["lb1"], r["ub1"]) if one else (r["lb2"], r["ub2"]) for r in weak):
        if s.min_samples <= len(s.get_index(x, *pair(lo, hi), right=big == hi)):
            lo, hi = max(lo, m), min(hi, big)
            regions.append({"lb1": lo, "ub1": hi} if one else {"lb1": lb1, "ub1": ub1, "lb2": lo, "ub2": hi})
    merged, used = [], set()
    for r in regions:
        mine = inner_rules(rules, f, *list(r.values())[-2:])
        if not mine:
            continue
        used.update(mine)
        lo = min(rules[i]["splits"][f]["lb"] for i in mine)
        hi = max(rules[i]["splits"][f]["ub"] for i in mine)
        if len(mine) == 1:  # a region of one bin keeps that bin's rule
            merged.append(rules[mine[0]])
            continue
        rows = s.get_index(x, *pair(lo, hi), right=big == hi)
        ww = None if w is None else w[rows]
        if ww is not None and one and not np.sum(ww) > 0:
            ww = None
        value = np.average(scores[rows], weights=ww) if rows.size else 0
        splits = {"f0": {"lb": lo, "ub": hi}} if one else {"f0": {"lb": lb1, "ub": ub1}, "f1": {"lb": lo, "ub": hi}}
        merged.append({"splits": splits, "values": value, "counts": rows.size})
    return regions, merged + [r for i, r in enumerate(rules) if i not in used]


def overfit_pass(det, tr_x, te_x, tr_y, te_y, tr_p, te_p, tw, tew, lb1=None, ub1=None):
    """The overfit one-feature search, bin by bin with the detector's own operations:
    (regions, rules, edges)."""
    two = lb1 is not None
    kw = dict(train_sample_weight=tw, test_sample_weight=tew)
    lbold, ubold = te_x.min(), te_x.max()
    edges = edges_of(te_x, det.bins)

    def bounds(lb, ub):
        return (lb1, ub1, lb, ub) if two else (lb, ub, None, None)

    rules, flagged = [], []
    for lo, hi in zip(edges[:-1], edges[1:]):
        rules += det.get_rule_list(tr_x, te_x, tr_y, te_y, tr_p, te_p, *bounds(lo, hi), right=ubold == hi, **kw)
        flagged += det.evaluate_slice(tr_x, te_x, tr_y, te_y, tr_p, te_p, *bounds(lo, hi), right=ubold == hi, **kw)
    lo_key, hi_key = ("lb2", "ub2") if two else ("lb1", "ub1")
    regions = []
    for lb, ub in join_runs((r[lo_key], r[hi_key]) for r in flagged):
        if len(det.get_index(te_x, *bounds(lb, ub), right=ubold == ub)) >= det.min_samples:
            b = bounds(max(lbold, lb), min(ubold, ub))
            regions.append(dict(zip(("lb1", "ub1", "lb2", "ub2") if two else ("lb1", "ub1"), b)))
    split = "f1" if two else "f0"
    excluded, folded = set(), []
    for region in regions:
        got = inner_rules(rules, split, region[lo_key], region[hi_key])
        excluded.update(got)
        if got:
            nlb = min(rules[i]["splits"][split]["lb"] for i in got)
            nub = max(rules[i]["splits"][split]["ub"] for i in got)
            folded += det.get_rule_list(tr_x, te_x, tr_y, te_y, tr_p, te_p, *bounds(nlb, nub), right=ubold == nub, **kw)
    return regions, folded + [r for i, r in enumerate(rules) if i not in excluded], edges


def overfit_search(det, tr_x, te_x, tr_y, te_y, tr_p, te_p, tw, tew):
    """The overfit search over det.fidx (one feature, or the second inside each test bin of the
    first): (regions, rules, edges of the first feature)."""
    if len(det.fidx) == 1:
        c = det.fidx[0]
        return overfit_pass(det, tr_x[:, c], te_x[:, c], tr_y, te_y, tr_p, te_p, tw, tew)
    c0, c1 = det.fidx[:2]
    edges = edges_of(te_x[:, c0], det.bins)
    tr_bin, te_bin = np.digitize(tr_x[:, c0], edges[1:-1]), np.digitize(te_x[:, c0], edges[1:-1])
    regions, rules = [], []
    for i in range(edges.size - 1):
        tr, te = np.where(tr_bin == i)[0], np.where(te_bin == i)[0]
        if te.size == 0:
            continue
        lb1, ub1 = max(te_x[:, c0].min(), edges[i]), min(te_x[:, c0].max(), edges[i + 1])
        part = overfit_pass(det, tr_x[tr, c1], te_x[te, c1], tr_y[tr], te_y[te], tr_p[tr], te_p[te],
                            None if tw is None else tw[tr], None if tew is None else tew[te], lb1, ub1)
        regions += part[0]
        rules += part[1]
    return regions, rules, edges


# ---------------------------------------------------------------- whole fits in plain numpy

class NumpySlicer:
    """Weak-spot histogram slicing and its weak-region table, step by step in numpy: every bin
    selects its rows with a scan of the whole column (once for its rule, once for its test), and
    every region is recounted with scans of the training and test columns."""

    def __init__(self, slice_features, metric, bins=10, min_samples=20, threshold=1.2):
        self.slice_features, self.bins, self.min_samples = slice_features, bins, min_samples
        (self.name, self.sign, self.func, self.needs_proba,
         self.additive) = get_scoring_metric(metric, average=False)
        self.factor = 1 / threshold if self.sign > 0 and threshold > 0 else threshold

    def score(self, rows, y, p, scores):
        if self.additive:
            return np.average(scores[rows])
        return self.func(y[rows], p[rows], sample_weight=None)

    def fit1d(self, x, y, p, scores, lb1=None, ub1=None):
        m, big = x.min(), x.max()
        edges = edges_of(x, self.bins)
        weak = []
        for lo, hi in zip(edges[:-1], edges[1:]):
            rows = rows_in(x, lo, hi, big == hi)  # the rule of the bin
            _ = self.score(rows, y, p, scores) if rows.size else np.nan
            rows = rows_in(x, lo, hi, big == hi)  # the weak test of the bin
            if rows.size and self.sign * self.score(rows, y, p, scores) <= self.sign * self.thr:
                weak.append((lo, hi))
        if not weak or not self.additive:
            return [(lb1, ub1, lo, hi) for lo, hi in weak]
        return [(lb1, ub1, max(lo, m), min(hi, big)) for lo, hi in join_runs(weak)
                if self.min_samples <= rows_in(x, lo, hi, big == hi).size]

    def fit(self, train_x, train_y, test_x, test_y, train_p, test_p, feature_names):
        fidx = list(dict.fromkeys(feature_names.index(f) for f in self.slice_features))
        scores = self.func(train_y, train_p) if self.additive else self.func(train_y, train_p, sample_weight=None)
        whole = np.average(scores) if self.additive else scores
        self.thr = whole / self.factor if whole < 0 and self.factor > 0 else self.factor * whole
        if len(fidx) == 1:
            regions = [(lo, hi, None, None) for _, _, lo, hi in self.fit1d(train_x[:, fidx[0]], train_y, train_p, scores)]
        else:
            c1, c2 = train_x[:, fidx[0]], train_x[:, fidx[1]]
            edges = edges_of(c1, self.bins)
            codes = np.digitize(c1, edges[1:-1], right=False)
            regions = []
            for k in range(edges.size - 1):
                rows = np.where(codes == k)[0]
                if rows.size:
                    s = scores[rows] if self.additive else scores
                    regions += self.fit1d(c2[rows], train_y[rows], train_p[rows], s,
                                          max(edges[k], c1.min()), min(edges[k + 1], c1.max()))
        records = []
        c1 = train_x[:, fidx[0]]
        for lb1, ub1, lb2, ub2 in regions:
            # a bound is closed where it is the largest value of the searched rows
            closed1 = ub1 == c1.max()
            closed2 = lb2 is not None and ub2 == train_x[rows_in(c1, lb1, ub1, closed1), fidx[1]].max()
            rec = {"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}
            for tag, x, y, p in (("train", train_x, train_y, train_p), ("test", test_x, test_y, test_p)):
                inside = mask_in(x[:, fidx[0]], lb1, ub1, closed1)
                if lb2 is not None:
                    inside &= mask_in(x[:, fidx[1]], lb2, ub2, closed2)
                rows = np.where(inside)[0]
                rec["#" + tag.title()] = rows.size
                if not rows.size:
                    rec[tag] = np.nan
                elif self.additive:
                    rec[tag] = np.average(self.func(y[rows], p[rows]))
                else:
                    rec[tag] = self.func(y[rows], p[rows], sample_weight=None)
            rec["Gap"] = rec["test"] - rec["train"]
            # a region whose metric is undefined on rows it holds (AUC on one class) has no rank
            if not any(rec["#" + t.title()] and np.isnan(rec[t]) for t in ("train", "test")):
                records.append(rec)
        return region_table(records, fidx, feature_names, self.name)


def _score(func, y, pred, w, rows):
    if rows.size == 0:
        return np.nan
    sw = None
    if w is not None and np.sum(w[rows]) > 0:
        sw = w[rows]
    return func(y[rows], pred[rows], sample_weight=sw)


class NumpyOverfit:
    """The overfit histogram search as documented: every bin is selected by a scan of its column
    and scored twice (its rule record, then its gap test), the bins of each kept region are
    scored again as one rule, and every region is rescored on all rows."""

    def __init__(self, slice_features, threshold=1.2, bins=10, min_samples=20, metric=None):
        name, sign, func, needs_proba, _ = get_scoring_metric(metric, average=True)
        self.name, self.sign, self.func, self.needs_proba = name, sign, func, needs_proba
        self.threshold = 1 / threshold if sign > 0 and threshold > 0 else threshold
        self.slice_features, self.bins, self.min_samples = slice_features, bins, min_samples

    def _passes(self, gap):
        return self.sign * gap <= self.sign * self.thr

    def _slice(self, tr, te, lb, ub, right):
        tr_rows, te_rows = rows_in(tr["v"], lb, ub, right), rows_in(te["v"], lb, ub, right)
        gap = 0
        if tr_rows.size and te_rows.size:
            gap = _score(self.func, te["y"], te["p"], te["w"], te_rows) - _score(
                self.func, tr["y"], tr["p"], tr["w"], tr_rows)
        return gap, te_rows.size

    def _search1d(self, tr, te, first=None):
        lbold, ubold = te["v"].min(), te["v"].max()
        edges = edges_of(te["v"], self.bins)
        rules, flagged = [], []
        for lo, hi in zip(edges[:-1], edges[1:]):
            rules.append([lo, hi, *self._slice(tr, te, lo, hi, ubold == hi)])
            gap, count = self._slice(tr, te, lo, hi, ubold == hi)  # the bin's gap test
            if count > 0 and self._passes(gap):
                flagged.append([lo, hi])
        regions, folded, excluded = [], [], set()
        for lb, ub in join_runs(flagged):
            if rows_in(te["v"], lb, ub, ubold == ub).size < self.min_samples:
                continue
            lo, hi = max(lbold, lb), min(ubold, ub)
            bounds = {"lb2": lo, "ub2": hi} if first else {"lb1": lo, "ub1": hi}
            regions.append({**(first or {}), **bounds})
            inner = [i for i, r in enumerate(rules) if r[0] >= lo and r[1] <= hi]
            excluded.update(inner)
            if inner:
                nlb, nub = rules[inner[0]][0], rules[inner[-1]][1]
                folded.append([nlb, nub, *self._slice(tr, te, nlb, nub, ubold == nub)])
        self.rule_list.extend(folded + [r for i, r in enumerate(rules) if i not in excluded])
        return regions

    def fit(self, x, y, pred, train_idx, test_idx, feature_names):
        train_x, test_x = x[train_idx], x[test_idx]
        tr = {"y": y[train_idx], "p": pred[train_idx], "w": None}
        te = {"y": y[test_idx], "p": pred[test_idx], "w": None}
        self.thr = (self.threshold - 1) * self.func(tr["y"], tr["p"], sample_weight=None)
        fidx = list(dict.fromkeys(feature_names.index(f) for f in self.slice_features))
        self.rule_list = []
        tr["v"], te["v"] = train_x[:, fidx[0]], test_x[:, fidx[0]]
        if len(fidx) == 1:
            regions = self._search1d(tr, te)
        else:
            regions = []
            edges = edges_of(te["v"], self.bins)
            tr_bin = np.digitize(tr["v"], edges[1:-1])
            te_bin = np.digitize(te["v"], edges[1:-1])
            for i in range(edges.size - 1):
                trloc, teloc = np.where(tr_bin == i)[0], np.where(te_bin == i)[0]
                if teloc.size == 0:
                    continue
                first = {"lb1": max(te["v"].min(), edges[i]), "ub1": min(te["v"].max(), edges[i + 1])}
                sub_tr = {k: (v[trloc] if v is not None else None) for k, v in tr.items()}
                sub_te = {k: (v[teloc] if v is not None else None) for k, v in te.items()}
                sub_tr["v"], sub_te["v"] = train_x[trloc, fidx[1]], test_x[teloc, fidx[1]]
                regions.extend(self._search1d(sub_tr, sub_te, first))
        records = []
        for region in regions:
            te_rows = self._region_rows(region, test_x, fidx)
            tr_rows = self._region_rows(region, train_x, fidx, test_x)
            test = _score(self.func, te["y"], te["p"], None, te_rows)
            train = _score(self.func, tr["y"], tr["p"], None, tr_rows)
            if self._passes(test - train):
                records.append({**region, "#Test": te_rows.size, "#Train": tr_rows.size,
                                "test": test, "train": train, "Gap": test - train})
        return region_table(records, fidx, feature_names, self.name)

    @staticmethod
    def _region_rows(region, matrix, fidx, test_x=None):
        test_x = matrix if test_x is None else test_x
        t0 = test_x[:, fidx[0]]
        closed1 = region["ub1"] == t0.max()
        inside = mask_in(matrix[:, fidx[0]], region["lb1"], region["ub1"], closed1)
        if "lb2" in region:
            first = rows_in(t0, region["lb1"], region["ub1"], closed1)
            closed2 = region["ub2"] == test_x[first, fidx[1]].max()
            inside &= mask_in(matrix[:, fidx[1]], region["lb2"], region["ub2"], closed2)
        return np.where(inside)[0]
