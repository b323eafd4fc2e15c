"""FrailZone.fit with histogram slicing against the same algorithm written in plain numpy.

The numpy version (tests/reference/regions.py, NumpySlicer) follows the steps as a user would
write them: every bin selects its rows with a scan of the whole column, is scored by np.average
or the metric, and every region is recounted with scans of the training and test columns. Both
sides start from the same arrays (features, targets, a fitted model's predictions, train/test
positions) and must return the same weak-region table.

    python benchmarks/run.py frailzone [--quick]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare  # noqa: E402

from quib.diagnoser import FrailZone  # noqa: E402
from quib.diagnoser.frailzone import HistogramSlicing  # noqa: E402
from quib.metrics import get_scoring_metric  # noqa: E402
from tests.reference.regions import NumpySlicer  # noqa: E402

FEATURES = ["x0", "x1", "x2", "x3", "x4"]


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


def digest(table):
    """One number that changes with any cell of the region table (0 for no table)."""
    if table is None:
        return 0.0
    values = np.nan_to_num(table.to_numpy(dtype=float), nan=-1.0)
    return float(np.sum(values * (1.0 + np.arange(values.size).reshape(values.shape) % 7))) + values.size


def fit_case(n, metric, features):
    """FrailZone.fit from the whole data and the positions of the two sets."""
    x, y, pred, proba, tr, te = make_data(n, "regression" if metric == "MSE" else "classification")
    p = proba if get_scoring_metric(metric, average=False)[3] else pred

    def quib():
        fz = FrailZone(None, features, metric=metric)
        fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, feature_names=FEATURES)
        return digest(fz.output)

    def other():
        return digest(NumpySlicer(features, metric).fit(x[tr], y[tr], x[te], y[te], p[tr], p[te], FEATURES))

    return {"quib": quib, "other": other}


def slice_case(n, metric, features):
    """The slicing step alone, on rows already cut into the two sets: what is left once the costs
    that both sides share (checking the data, cutting every column of the rows) are set aside."""
    x, y, pred, proba, tr, te = make_data(n, "regression" if metric == "MSE" else "classification")
    p = proba if get_scoring_metric(metric, average=False)[3] else pred
    sets = x[tr], y[tr], x[te], y[te], p[tr], p[te]

    def quib():
        slicer = HistogramSlicing(slice_features=features, metric=metric, min_samples=20)
        return digest(slicer.fit(*sets[:4], train_pred=sets[4], test_pred=sets[5], feature_names=FEATURES,
                                 use_test=False))

    return {"quib": quib, "other": lambda: digest(NumpySlicer(features, metric).fit(*sets, FEATURES))}


CASES = []
for _step, _build in (("FrailZone.fit", fit_case), ("HistogramSlicing.fit", slice_case)):
    for _metric in ("MSE", "AUC", "LogLoss", "Brier"):
        for _features in (["x0"], ["x0", "x1"]):
            def _case(n, build=_build, metric=_metric, features=_features):
                return build(n, metric, features)

            _case.__name__ = "case_%s_%s_%d" % (_step.split(".")[0].lower(), _metric.lower(), len(_features))
            globals()[_case.__name__] = _case  # the harness measures memory by the case's name
            CASES.append((_case, "%s %s, %d feature%s" % (_step, _metric, len(_features),
                                                         "s" if len(_features) > 1 else "")))


def run(quick=False):
    sizes = [10 ** 5] if quick else [10 ** 5, 10 ** 6]
    return [compare(case, n, what) for n in sizes for case, what in CASES]
