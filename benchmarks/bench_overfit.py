"""OverFit.fit against the same steps written with plain numpy and pandas.

Both sides start from the same arrays (features, target, predictions, train and test rows),
search the same equal-width bins of the test values, merge the flagged bins and score the kept
regions on all rows (tests/reference/regions.py, NumpyOverfit); both must give the same region
table.

    python benchmarks/run.py overfit [--quick]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench_frailzone import digest  # noqa: E402
from harness import compare  # noqa: E402

from quib.diagnoser.overfit import OverFit  # noqa: E402
from tests.reference.regions import NumpyOverfit  # noqa: E402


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


def fit_case(n, metric, features):
    d = make_data(n)
    y = d["y_reg"] if metric == "MSE" else d["y_cls"]
    pred = d["pred_reg"] if metric == "MSE" else (d["proba"] > 0.5).astype(float)
    scores = d["pred_reg"] if metric == "MSE" else d["proba"]

    def quib():
        diag = OverFit(estimator=None, slice_features=features, metric=metric,
                       task_type="regression" if metric == "MSE" else "classification")
        diag.fit(d["x"], y, train_idx=d["train_idx"], test_idx=d["test_idx"], prediction=pred,
                 prediction_proba=None if metric == "MSE" else d["proba"], feature_names=d["feature_names"])
        return digest(diag.output)

    def other():
        return digest(NumpyOverfit(features, metric=metric).fit(
            d["x"], y, scores, d["train_idx"], d["test_idx"], d["feature_names"]))

    return {"quib": quib, "other": other}


CASES = []
for _metric in ("MSE", "AUC", "LogLoss", "Brier"):
    for _features in (["X0"], ["X0", "X1"]):
        def _case(n, metric=_metric, features=_features):
            return fit_case(n, metric, features)

        _case.__name__ = "case_%s_%d" % (_metric.lower(), len(_features))
        globals()[_case.__name__] = _case  # the harness measures memory by the case's name
        CASES.append((_case, "OverFit.fit %s, %d feature%s" % (_metric, len(_features),
                                                               "s" if len(_features) > 1 else "")))


def run(quick=False):
    sizes = [10 ** 5] if quick else [10 ** 5, 10 ** 6]
    return [compare(case, n, what) for n in sizes for case, what in CASES]
