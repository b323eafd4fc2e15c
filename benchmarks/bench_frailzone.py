"""FrailZone.fit with histogram slicing against the same algorithm written in plain numpy.

The numpy version follows the steps as a user would write them: every bin selects its rows
with a scan of the whole column, is scored by np.average or the metric, and every region is
recounted with scans of the training and test columns. Both sides start from the same arrays
(features, targets, a fitted model's predictions, train/test positions) and must return the
same weak-region table.

    python benchmarks/bench_frailzone.py           # 10^5 and 10^6 rows
    python benchmarks/bench_frailzone.py --quick   # 10^5 rows only
"""

import sys
import time

import numpy as np
import pandas as pd

from quib.diagnoser import FrailZone
from quib.diagnoser.frailzone import HistogramSlicing
from quib.diagnoser.utils import get_scoring_metric

FEATURES = ["x0", "x1", "x2", "x3", "x4"]


# ---------------------------------------------------------------- the numpy formulation

def _rows(x, lb, ub, right):
    upper = x <= ub if right else x < ub
    return np.where((x >= lb) & upper)[0]


class NumpySlicer:
    """Histogram slicing and the weak-region table, step by step in numpy."""

    def __init__(self, slice_features, metric, bins=10, min_samples=20, threshold=1.2):
        self.slice_features = slice_features
        self.bins = bins
        self.min_samples = min_samples
        (self.name, self.sign, self.func, self.needs_proba,
         self.additive) = get_scoring_metric(metric, average=False)
        self.factor = 1 / threshold if self.sign > 0 and threshold > 0 else threshold

    def score(self, rows, y, p, scores):
        if self.additive:
            return np.average(scores[rows])
        return self.func(y[rows], p[rows], sample_weight=None)

    def fit1d(self, x, y, p, scores, lb1=None, ub1=None):
        m, big = x.min(), x.max()
        _, edges = np.histogram(x, bins=min(np.unique(x).size, self.bins))
        rules, weak = [], []
        for k in range(edges.size - 1):
            lo, hi = edges[k], edges[k + 1]
            right = big == hi
            rows = _rows(x, lo, hi, right)  # the rule of the bin
            value = self.score(rows, y, p, scores) if rows.size else np.nan
            rules.append((lo, hi, value, rows.size))
            rows = _rows(x, lo, hi, right)  # the weak test of the bin
            if rows.size and self.sign * self.score(rows, y, p, scores) <= self.sign * self.thr:
                weak.append((lo, hi))
        if not weak or not self.additive:
            return [(lb1, ub1, lo, hi) for lo, hi in weak]
        joined = [list(weak[0])]
        for lo, hi in weak[1:]:
            if lo <= joined[-1][1]:
                joined[-1][1] = max(joined[-1][1], hi)
            else:
                joined.append([lo, hi])
        return [(lb1, ub1, max(lo, m), min(hi, big)) for lo, hi in joined
                if self.min_samples <= _rows(x, lo, hi, big == hi).size]

    def fit(self, train_x, train_y, test_x, test_y, train_p, test_p, feature_names):
        fidx = list(dict.fromkeys(feature_names.index(f) for f in self.slice_features))
        scores = self.func(train_y, train_p) if self.additive else self.func(train_y, train_p, sample_weight=None)
        whole = np.average(scores) if self.additive else scores
        self.thr = whole / self.factor if whole < 0 and self.factor > 0 else self.factor * whole
        if len(fidx) == 1:
            found = self.fit1d(train_x[:, fidx[0]], train_y, train_p, scores)
            regions = [(lo, hi, None, None) for _, _, lo, hi in found]
        else:
            c1, c2 = train_x[:, fidx[0]], train_x[:, fidx[1]]
            _, edges = np.histogram(c1, bins=min(np.unique(c1).size, self.bins))
            codes = np.digitize(c1, edges[1:-1], right=False)
            regions = []
            for k in range(edges.size - 1):
                rows = np.where(codes == k)[0]
                if rows.size:
                    s = scores[rows] if self.additive else scores
                    regions += self.fit1d(c2[rows], train_y[rows], train_p[rows], s,
                                          max(edges[k], c1.min()), min(edges[k + 1], c1.max()))
        return self.table(regions, fidx, train_x, train_y, test_x, test_y, train_p, test_p, feature_names)

    def table(self, regions, fidx, train_x, train_y, test_x, test_y, train_p, test_p, feature_names):
        records = []
        c1 = train_x[:, fidx[0]]
        for lb1, ub1, lb2, ub2 in regions:
            # a bound is closed where it is the largest value of the searched rows
            closed1 = ub1 == c1.max()
            inner = (c1 >= lb1) & ((c1 <= ub1) if closed1 else (c1 < ub1))
            closed2 = lb2 is not None and ub2 == train_x[inner, fidx[1]].max()
            rec = {"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}
            for tag, x, y, p in (("train", train_x, train_y, train_p), ("test", test_x, test_y, test_p)):
                inside = (x[:, fidx[0]] >= lb1) & ((x[:, fidx[0]] <= ub1) if closed1 else (x[:, fidx[0]] < ub1))
                if lb2 is not None:
                    v = x[:, fidx[1]]
                    inside &= (v >= lb2) & ((v <= ub2) if closed2 else (v < ub2))
                rows = np.where(inside)[0]
                rec["#" + tag.title()] = rows.size
                if not rows.size:
                    rec[tag] = np.nan
                elif self.additive:
                    rec[tag] = np.average(self.func(y[rows], p[rows]))
                else:
                    rec[tag] = self.func(y[rows], p[rows], sample_weight=None)
            rec["Gap"] = rec["test"] - rec["train"]
            records.append(rec)
        if not records:
            return None
        records.sort(key=lambda r: (np.isnan(r["Gap"]), -r["Gap"] if not np.isnan(r["Gap"]) else 0))
        f1 = feature_names[fidx[0]]
        cols = {"lb1": "[" + f1, "ub1": f1 + ")"}
        if len(fidx) > 1:
            f2 = feature_names[fidx[1]]
            cols.update({"lb2": "[" + f2, "ub2": f2 + ")"})
        cols.update({"#Test": "#Test", "#Train": "#Train", "test": "test_" + self.name,
                     "train": "train_" + self.name, "Gap": "Gap"})
        return pd.DataFrame([[r[k] for k in cols] for r in records], columns=list(cols.values()))


def numpy_fit(data, slice_features, metric):
    x, y, pred, proba, tr, te = data
    slicer = NumpySlicer(slice_features, metric)
    p = proba if slicer.needs_proba else pred
    return slicer.fit(x[tr], y[tr], x[te], y[te], p[tr], p[te], FEATURES)


def quib_fit(data, slice_features, metric):
    x, y, pred, proba, tr, te = data
    fz = FrailZone(None, slice_features, metric=metric)
    fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, feature_names=FEATURES)
    return fz.output


# The slicing step alone, on rows already cut into the two sets: what is left once the costs
# that both sides share (checking the data, cutting every column of the rows) are set aside.

def cut(data, metric):
    x, y, pred, proba, tr, te = data
    p = proba if get_scoring_metric(metric, average=False)[3] else pred
    return x[tr], y[tr], x[te], y[te], p[tr], p[te]


def numpy_slice(sets, slice_features, metric):
    return NumpySlicer(slice_features, metric).fit(*sets, FEATURES)


def quib_slice(sets, slice_features, metric):
    train_x, train_y, test_x, test_y, train_p, test_p = sets
    slicer = HistogramSlicing(slice_features=slice_features, metric=metric, min_samples=20)
    return slicer.fit(train_x=train_x, train_y=train_y, test_x=test_x, test_y=test_y, train_pred=train_p,
                      test_pred=test_p, feature_names=FEATURES, use_test=False)


# ---------------------------------------------------------------- data and timing

def make_data(n, task, seed=0):
    """Rows of five features with a planted weak region, and a fitted model's predictions."""
    from sklearn.linear_model import LinearRegression, LogisticRegression

    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, size=(n, len(FEATURES)))
    signal = x[:, 0] + 0.5 * x[:, 1] - 0.3 * x[:, 2]
    noisy = (x[:, 0] >= 3) & (x[:, 0] < 5) & (x[:, 1] > 6)
    noise = rng.normal(size=n) * np.where(noisy, 3.0, 0.5)
    order = rng.permutation(n)
    tr, te = np.sort(order[: int(0.7 * n)]), np.sort(order[int(0.7 * n):])
    fit_rows = tr[:20000]
    if task == "regression":
        y = signal + noise
        model = LinearRegression().fit(x[fit_rows], y[fit_rows])
        return x, y, model.predict(x), None, tr, te
    y = (signal + noise > np.median(signal)).astype(float)
    model = LogisticRegression(max_iter=500).fit(x[fit_rows], y[fit_rows])
    proba = model.predict_proba(x)[:, 1]
    return x, y, (proba > 0.5).astype(float), proba, tr, te


def best_of(fn, repeat):
    best, out = np.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def same_table(a, b):
    if a is None or b is None:
        return a is None and b is None
    return list(a.columns) == list(b.columns) and a.shape == b.shape and np.array_equal(
        a.to_numpy(dtype=float), b.to_numpy(dtype=float), equal_nan=True)


def run(quick=False):
    sizes = [10 ** 5] if quick else [10 ** 5, 10 ** 6]
    rows = []
    for n in sizes:
        repeat = 7 if n <= 10 ** 5 else 5
        for metric, task in (("MSE", "regression"), ("AUC", "classification")):
            data = make_data(n, task)
            sets = cut(data, metric)
            for features in (["x0"], ["x0", "x1"]):
                plural = "s" if len(features) > 1 else ""
                for what, ours_fn, theirs_fn in (
                        ("FrailZone.fit", lambda: quib_fit(data, features, metric),
                         lambda: numpy_fit(data, features, metric)),
                        ("HistogramSlicing.fit", lambda: quib_slice(sets, features, metric),
                         lambda: numpy_slice(sets, features, metric))):
                    quib_s, ours = best_of(ours_fn, repeat)
                    other_s, theirs = best_of(theirs_fn, repeat)
                    rows.append({
                        "what": "%s %s, %d feature%s" % (what, metric, len(features), plural),
                        "size": n,
                        "quib_s": quib_s,
                        "other_s": other_s,
                        "ratio": other_s / quib_s,
                        "same": same_table(ours, theirs),
                    })
    return rows


def main(argv):
    rows = run(quick="--quick" in argv)
    print("%-40s %9s %9s %9s %7s %5s" % ("what", "size", "quib s", "numpy s", "ratio", "same"))
    for r in rows:
        print("%-40s %9d %9.4f %9.4f %7.1f %5s" % (r["what"], r["size"], r["quib_s"], r["other_s"], r["ratio"],
                                                  r["same"]))
    return 0 if all(r["same"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
