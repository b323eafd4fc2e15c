"""OverFit.fit against the same steps written with plain numpy and pandas.

Both sides start from the same arrays (features, target, predictions, train and test rows),
search the same equal-width bins of the test values, merge the flagged bins and score the kept
regions on all rows; the benchmark checks that both give the same region table.

Run alone with ``python benchmarks/bench_overfit.py`` (``--quick`` for the small size only).
"""

import sys
import time

import numpy as np
import pandas as pd

from quib.diagnoser.overfit import OverFit
from quib.diagnoser.utils import get_scoring_metric


# ---------------------------------------------------------------- plain numpy formulation

def _score(func, y, pred, w, rows):
    if rows.size == 0:
        return np.nan
    sw = None
    if w is not None and np.sum(w[rows]) > 0:
        sw = w[rows]
    return func(y[rows], pred[rows], sample_weight=sw)


def _inside(values, lb, ub, right):
    return np.where((values >= lb) & ((values <= ub) if right else (values < ub)))[0]


class NumpyOverfit:
    """The histogram overfit search as documented: every bin is selected by a scan of its
    column and scored twice (its rule record, then its gap test), the bins of each kept region
    are scored again as one rule, and every region is rescored on all rows."""

    def __init__(self, slice_features, threshold=1.2, bins=10, min_samples=20, metric=None):
        name, sign, func, needs_proba, _ = get_scoring_metric(metric, average=True)
        self.name, self.sign, self.func, self.needs_proba = name, sign, func, needs_proba
        self.threshold = 1 / threshold if sign > 0 and threshold > 0 else threshold
        self.slice_features, self.bins, self.min_samples = slice_features, bins, min_samples

    def _passes(self, gap):
        return self.sign * gap <= self.sign * self.thr

    def _slice(self, tr, te, lb, ub, right):
        tr_rows, te_rows = _inside(tr["v"], lb, ub, right), _inside(te["v"], lb, ub, right)
        gap = 0
        if tr_rows.size and te_rows.size:
            gap = _score(self.func, te["y"], te["p"], te["w"], te_rows) - _score(
                self.func, tr["y"], tr["p"], tr["w"], tr_rows)
        return gap, te_rows.size

    def _search1d(self, tr, te, first=None):
        lbold, ubold = te["v"].min(), te["v"].max()
        n = min(self.bins, np.unique(te["v"]).size)
        edges = np.histogram(te["v"], bins=n)[1]
        rules, flagged = [], []
        for i in range(n):
            right = ubold == edges[i + 1]
            rules.append([edges[i], edges[i + 1], *self._slice(tr, te, edges[i], edges[i + 1], right)])
            gap, count = self._slice(tr, te, edges[i], edges[i + 1], right)  # the bin's gap test
            if count > 0 and self._passes(gap):
                flagged.append([edges[i], edges[i + 1]])
        merged = []
        for lb, ub in flagged:
            if merged and lb <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], ub)
            else:
                merged.append([lb, ub])
        regions, folded, excluded = [], [], set()
        for lb, ub in merged:
            if _inside(te["v"], lb, ub, ubold == ub).size < self.min_samples:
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
        sides = {}
        for key, idx in (("train", train_idx), ("test", test_idx)):
            sides[key] = {"y": y[idx], "p": pred[idx], "w": None}
        self.thr = (self.threshold - 1) * self.func(sides["train"]["y"], sides["train"]["p"], sample_weight=None)
        fidx = list(dict.fromkeys(feature_names.index(f) for f in self.slice_features))
        self.rule_list = []
        tr, te = dict(sides["train"]), dict(sides["test"])
        tr["v"], te["v"] = train_x[:, fidx[0]], test_x[:, fidx[0]]
        if len(fidx) == 1:
            regions = self._search1d(tr, te)
        else:
            regions = []
            n = min(self.bins, np.unique(te["v"]).size)
            edges = np.histogram(te["v"], bins=n)[1]
            tr_bin = np.digitize(tr["v"], edges[1:-1])
            te_bin = np.digitize(te["v"], edges[1:-1])
            for i in range(n):
                trloc, teloc = np.where(tr_bin == i)[0], np.where(te_bin == i)[0]
                if teloc.size == 0:
                    continue
                first = {"lb1": max(te["v"].min(), edges[i]), "ub1": min(te["v"].max(), edges[i + 1])}
                sub_tr = {k: (v[trloc] if v is not None else None) for k, v in tr.items()}
                sub_te = {k: (v[teloc] if v is not None else None) for k, v in te.items()}
                sub_tr["v"], sub_te["v"] = train_x[trloc, fidx[1]], test_x[teloc, fidx[1]]
                regions.extend(self._search1d(sub_tr, sub_te, first))
        rows = []
        for region in regions:
            te_rows, tr_rows = self._region_rows(region, test_x, fidx), None
            tr_rows = self._region_rows(region, train_x, fidx, test_x)
            test = _score(self.func, te["y"], te["p"], None, te_rows)
            train = _score(self.func, tr["y"], tr["p"], None, tr_rows)
            if self._passes(test - train):
                rows.append({**region, "#Test": te_rows.size, "#Train": tr_rows.size,
                             "test_" + self.name: test, "train_" + self.name: train, "Gap": test - train})
        if not rows:
            return None
        rows.sort(key=lambda r: r["Gap"], reverse=True)
        return pd.DataFrame(rows)[[c for c in rows[0] if c in ("lb1", "ub1", "lb2", "ub2")] +
                                  ["#Test", "#Train", "test_" + self.name, "train_" + self.name, "Gap"]]

    @staticmethod
    def _region_rows(region, matrix, fidx, test_x=None):
        test_x = matrix if test_x is None else test_x
        t0 = test_x[:, fidx[0]]
        closed1 = region["ub1"] == t0.max()
        inside = (matrix[:, fidx[0]] >= region["lb1"]) & (
            (matrix[:, fidx[0]] <= region["ub1"]) if closed1 else (matrix[:, fidx[0]] < region["ub1"]))
        if "lb2" in region:
            first = _inside(t0, region["lb1"], region["ub1"], closed1)
            closed2 = region["ub2"] == test_x[first, fidx[1]].max()
            v = matrix[:, fidx[1]]
            inside &= (v >= region["lb2"]) & ((v <= region["ub2"]) if closed2 else (v < region["ub2"]))
        return np.where(inside)[0]


# ---------------------------------------------------------------- data and timing

def make_data(n, seed=0, n_features=5):
    """Regression and classification targets with a planted overfit band on feature 0 and a
    planted rectangle on features 0 and 1."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 1, size=(n, n_features))
    signal = x[:, 0] - x[:, 1]
    y_reg = signal + rng.normal(scale=0.3, size=n)
    test = rng.random(n) < 0.3
    band = (x[:, 0] >= 0.6) & (x[:, 0] < 0.8)
    # Training rows are fitted closely in the band, test rows are not.
    pred_reg = np.where(~test & band, y_reg + rng.normal(scale=0.05, size=n), signal)
    pred_reg = np.where(test & band, signal + rng.normal(scale=0.6, size=n), pred_reg)
    y_cls = (signal + rng.normal(scale=0.3, size=n) > 0).astype(float)
    proba = 1 / (1 + np.exp(-4 * signal))
    proba = np.where(~test & band, np.where(y_cls > 0, 0.95, 0.05), proba)
    proba = np.where(test & band, rng.random(n), proba)
    return {"x": x, "y_reg": y_reg, "pred_reg": pred_reg, "y_cls": y_cls, "proba": proba,
            "train_idx": np.where(~test)[0], "test_idx": np.where(test)[0],
            "feature_names": ["X%d" % i for i in range(n_features)]}


def _timed(fn, repeat):
    best = np.inf
    out = None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def _same(a, b):
    if a is None or b is None:
        return a is None and b is None
    if list(a.shape) != list(b.shape):
        return False
    return bool(np.allclose(a.to_numpy(dtype=float), b.to_numpy(dtype=float), rtol=1e-9, atol=1e-12, equal_nan=True))


def run(quick=False):
    sizes = [10 ** 5] if quick else [10 ** 5, 10 ** 6]
    rows = []
    for n in sizes:
        d = make_data(n)
        repeat = 7 if n <= 10 ** 5 else 3
        for metric in ("MSE", "AUC"):
            y = d["y_reg"] if metric == "MSE" else d["y_cls"]
            pred = d["pred_reg"] if metric == "MSE" else (d["proba"] > 0.5).astype(float)
            for features in (["X0"], ["X0", "X1"]):
                def quib_fit():
                    diag = OverFit(estimator=None, slice_features=features, metric=metric,
                                   task_type="regression" if metric == "MSE" else "classification")
                    diag.fit(d["x"], y, train_idx=d["train_idx"], test_idx=d["test_idx"], prediction=pred,
                             prediction_proba=None if metric == "MSE" else d["proba"],
                             feature_names=d["feature_names"])
                    return diag.output

                scores = d["pred_reg"] if metric == "MSE" else d["proba"]

                def numpy_fit():
                    return NumpyOverfit(features, metric=metric).fit(
                        d["x"], y, scores, d["train_idx"], d["test_idx"], d["feature_names"])

                quib_s, quib_out = _timed(quib_fit, repeat)
                other_s, other_out = _timed(numpy_fit, repeat)
                rows.append({
                    "what": "OverFit.fit %s, %d feature%s" % (metric, len(features), "s" if len(features) > 1 else ""),
                    "size": n, "quib_s": quib_s, "other_s": other_s, "ratio": other_s / quib_s,
                    "same": _same(quib_out, other_out),
                })
    return rows


def main(argv):
    rows = run(quick="--quick" in argv)
    print("%-32s %9s %10s %10s %7s %5s" % ("what", "size", "quib s", "numpy s", "ratio", "same"))
    for r in rows:
        print("%-32s %9d %10.4f %10.4f %7.1f %5s" % (r["what"], r["size"], r["quib_s"], r["other_s"], r["ratio"],
                                                     r["same"]))
    return 0 if all(r["same"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
