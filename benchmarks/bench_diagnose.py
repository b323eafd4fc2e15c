"""The whole diagnostics run: every show key of model_diagnose on one fitted XGBoost classifier.

For each show key, in the order of DIAGNOSE_LIST on one DiagnoseAPI (so a key that reuses a
cached diagnoser costs only its view), it reports the wall time, the part of it spent inside the
user's model (predict / predict_proba, wall-clock time during which at least one call ran, so
the robustness test's parallel calls count once), and the peak resident memory above the level
at the start of the key. The accuracy keys are set beside what a user would write instead:
scikit-learn's metrics and curves on the same predictions.

    python benchmarks/bench_diagnose.py          # 10^4 and 10^5 rows
    python benchmarks/bench_diagnose.py --quick  # 2000 rows
"""

import argparse
import contextlib
import io
import os
import platform
import sys
import threading
import time

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn import metrics  # noqa: E402
from xgboost import XGBClassifier  # noqa: E402

from quib.config import DIAGNOSE_LIST  # noqa: E402
from quib.data.base import DataSet  # noqa: E402
from quib.workflow.pipeline import ModelPipeline  # noqa: E402
from quib.workflow.probedesk import DiagnoseAPI  # noqa: E402

# Options a key needs beyond the dispatcher's defaults.
OPTIONS = {
    "accuracy_residual": dict(show_feature="X0"),
    "frailzone": dict(slice_features=["X0"]),
    "overfit": dict(slice_features=["X0"]),
    "reliability_marginal": dict(show_feature="X0"),
    "resilience_shift_density": dict(show_feature="X0"),
    "resilience_shift_histogram": dict(show_feature="X0"),
}

_calls = []  # (start, end) of every prediction call, from any thread


def _timed(call, *args, **kwargs):
    start = time.perf_counter()
    try:
        return call(*args, **kwargs)
    finally:
        _calls.append((start, time.perf_counter()))


class TimedXGBClassifier(XGBClassifier):
    """XGBClassifier whose predictions are timed; a clone keeps the timing."""

    def predict(self, X, *args, **kwargs):
        return _timed(super().predict, X, *args, **kwargs)

    def predict_proba(self, X, *args, **kwargs):
        return _timed(super().predict_proba, X, *args, **kwargs)


def _busy(start, end):
    """Wall-clock time within [start, end] during which a prediction call ran."""
    spans = sorted((max(a, start), min(b, end)) for a, b in list(_calls) if b > start and a < end)
    total, reach = 0.0, start
    for a, b in spans:
        if b > reach:
            total += b - max(a, reach)
            reach = b
    return total


def _rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class PeakRSS:
    """Samples the resident set size in a thread; `peak` is the highest value seen."""

    def __enter__(self):
        self.start = self.peak = _rss()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.wait(0.002):
            self.peak = max(self.peak, _rss())

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak = max(self.peak, _rss())

    @property
    def above_start_mb(self):
        return (self.peak - self.start) / 2**20


def make_pipeline(n, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, 8)), columns=["X%d" % i for i in range(8)])
    frame["X8"] = rng.choice(["a", "b", "c", "d"], size=n)
    logit = frame["X0"] * 1.5 - frame["X1"] + np.sin(3 * frame["X2"]) + (frame["X8"] == "a") * 0.8
    frame["target"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    ds = DataSet(frame, "target", task_type="classification", random_state=0)
    # Two threads: XGBoost's all-core default thrashes on a shared or quota-limited machine.
    model = TimedXGBClassifier(n_estimators=100, max_depth=4, learning_rate=0.1, random_state=0, n_jobs=2)
    return ModelPipeline(ds, model, name="XGB").fit()


def _measure(label, fn):
    _calls.clear()
    # The diagnosers display their tables as they build them; keep that out of the report.
    with PeakRSS() as mem, contextlib.redirect_stdout(io.StringIO()):
        start = time.perf_counter()
        out = fn()
        end = time.perf_counter()
    plt.close("all")
    seconds = end - start
    predict = _busy(start, end)
    return out, dict(step=label, seconds=seconds, predict_seconds=predict,
                     predict_share=predict / seconds if seconds else 0.0, peak_rss_mb=mem.above_start_mb)


def _baselines(pipe):
    """What a user writes instead of the accuracy keys, on the predictions quib also uses."""
    ds = pipe.dataset
    proba = pipe.estimator.predict_proba(ds.x)[:, 1]
    label = (proba > 0.5).astype(int)

    def table():
        for idx in (ds.train_idx, ds.test_idx):
            y, p, lab = ds.y[idx], proba[idx], label[idx]
            [metrics.accuracy_score(y, lab), metrics.roc_auc_score(y, p), metrics.f1_score(y, lab),
             metrics.log_loss(y, p), metrics.brier_score_loss(y, p)]

    def curves():
        y, p = ds.y[ds.test_idx], proba[ds.test_idx]
        metrics.precision_recall_curve(y, p)
        metrics.roc_curve(y, p)
        metrics.confusion_matrix(y, label[ds.test_idx])

    return {"accuracy_table": table, "accuracy_plot": curves}


def run(quick):
    """Time every show key; returns one row per size and step."""
    rows = []
    for n in ([2_000] if quick else [10_000, 100_000]):
        pipe = make_pipeline(n)
        api, row = _measure("DiagnoseAPI(pipeline)", lambda: DiagnoseAPI(pipe))
        rows.append(dict(row, rows=n, msg=None))
        for show in DIAGNOSE_LIST:
            result, row = _measure(show, lambda: api.model_diagnose(show=show, **OPTIONS.get(show, {})))
            rows.append(dict(row, rows=n, msg=result.msg))
        baselines = _baselines(pipe)
        for show, fn in baselines.items():
            _, row = _measure("scikit-learn, as " + show, fn)
            rows.append(dict(row, rows=n, msg=None))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="one small size only")
    args = parser.parse_args(argv)
    rows = run(args.quick)
    print("%s, %d cores, Python %s" % (platform.processor() or platform.machine(), os.cpu_count(),
                                       sys.version.split()[0]))
    table = pd.DataFrame(rows)[["rows", "step", "seconds", "predict_seconds", "predict_share", "peak_rss_mb", "msg"]]
    with pd.option_context("display.width", 200, "display.max_rows", 200, "display.max_colwidth", 60):
        print(table.to_string(index=False, float_format=lambda v: "%.3f" % v))
    for n, part in table.groupby("rows"):
        keys = part[part["step"].isin(DIAGNOSE_LIST)]
        print("rows=%d: all %d show keys %.2f s, of it in predict %.2f s (%.0f%%)" % (
            n, len(keys), keys["seconds"].sum(), keys["predict_seconds"].sum(),
            100 * keys["predict_seconds"].sum() / keys["seconds"].sum()))


if __name__ == "__main__":
    main()
