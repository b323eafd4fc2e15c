"""The whole diagnostics run: every show key of model_diagnose on one fitted XGBoost classifier.

For each show key, in the order of DIAGNOSE_LIST on one DiagnoseAPI (so a key that reuses a
cached diagnoser costs only its view), it reports the wall time, the part of it spent inside the
user's model (predict / predict_proba, wall-clock time during which at least one call ran, so
the robustness test's parallel calls count once; in the note), and the peak memory the key added
to the process (resident size, native buffers included). Each size runs in a fresh process. The
accuracy keys are set beside what a user would write instead: scikit-learn's metrics and curves
on the same predictions.

Last, a user's first regression accuracy table, construction included: DiagnoseAPI(pipeline) +
model_diagnose(show="accuracy_table") on a linear regression of 8 features of different ranges,
against what a user writes instead: predict on the training and the test rows (the two splits at
hand, as the user fitted the model on one of them), scikit-learn's MSE,
MAE and R2 of each split, and a pandas table of them with the gap row, shown to four decimals.
Both sides are timed in turn at 10^4, 10^5 and 10^6 rows, and must show the same numbers.

    python benchmarks/bench_diagnose.py          # 10^4 and 10^5 rows (the table to 10^6)
    python benchmarks/bench_diagnose.py --quick  # 2000 rows
"""

import contextlib
import io
import time

import matplotlib

matplotlib.use("Agg")

import harness  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn import metrics  # noqa: E402
from IPython.display import display  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from xgboost import XGBClassifier  # noqa: E402

from quib.config import DIAGNOSE_LIST  # noqa: E402
from quib.data.base import DataSet  # noqa: E402
from quib.workflow.pipeline import ModelPipeline  # noqa: E402
from quib.workflow.probedesk import DiagnoseAPI  # noqa: E402

# Options a key needs beyond the dispatcher's defaults.
OPTIONS = {
    "accuracy_residual": dict(show_feature="X0"),
    "frailzone": dict(slice_features=["X0", "X2"]),
    "overfit": dict(slice_features=["X0", "X2"]),
    "reliability_marginal": dict(show_feature="X0"),
    "resilience_shift_density": dict(show_feature="X0"),
    "resilience_shift_histogram": dict(show_feature="X0"),
}

_calls = []  # (start, end) of every prediction call, from any thread
_resident = [0]  # the largest resident size seen at the end of a step, in kB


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


def _quiet(fn):
    # The diagnosers display their tables as they build them; keep that out of the report.
    with contextlib.redirect_stdout(io.StringIO()):
        out = fn()
    plt.close("all")
    return out


def _timed_step(fn):
    """(result, seconds, peak bytes, seconds inside the model) of one call."""
    _calls.clear()
    start = time.perf_counter()
    seconds, peak, out = harness.measure(lambda: _quiet(fn))
    _resident.append(harness._status_kb("VmHWM"))  # the high-water mark of this step
    return out, seconds, peak, _busy(start, time.perf_counter())


def _baselines(pipe):
    """What a user writes instead of the accuracy keys, on the predictions quib also uses: a
    callable each, and a check that quib's table shows the same."""
    ds = pipe.dataset
    proba = pipe.estimator.predict_proba(ds.x)[:, 1]
    label = (proba > 0.5).astype(int)

    def table():
        out = []
        for idx in (ds.train_idx, ds.test_idx):
            y, p, lab = ds.y[idx], proba[idx], label[idx]
            out.append([metrics.accuracy_score(y, lab), metrics.roc_auc_score(y, p), metrics.f1_score(y, lab),
                        metrics.log_loss(y, p), metrics.brier_score_loss(y, p)])
        return out

    def curves():
        y, p = ds.y[ds.test_idx], proba[ds.test_idx]
        metrics.precision_recall_curve(y, p)
        metrics.roc_curve(y, p)
        return metrics.confusion_matrix(y, label[ds.test_idx])

    def same_table(result, scores):
        shown = result.data.loc[["Train", "Test"]].astype(float).to_numpy()
        return bool(np.allclose(shown, scores, atol=5e-5, rtol=0))

    def same_curves(result, matrix):
        return bool((result.data["confusion_matrix"].to_numpy() == matrix).all())

    return {"accuracy_table": (table, same_table), "accuracy_plot": (curves, same_curves)}


def _steps(pipe):
    """(label, callable) of the whole run on one API object, in the order of DIAGNOSE_LIST."""
    holder = {}

    def build():
        holder["api"] = DiagnoseAPI(pipe)
        return holder["api"]

    steps = [("DiagnoseAPI(pipeline)", build)]
    for show in DIAGNOSE_LIST:
        steps.append((show, lambda show=show: holder["api"].model_diagnose(show=show, **OPTIONS.get(show, {}))))
    return steps


def one_size(n):
    """In a fresh process: one row per step of the run on n rows (a dict of JSON values)."""
    pipe = make_pipeline(n)
    _resident.append(harness._status_kb("VmHWM"))
    baselines = _baselines(pipe)
    rows = []
    for label, fn in _steps(pipe):
        result, seconds, peak, predict = _timed_step(fn)
        msg = getattr(result, "msg", None)
        row = dict(what=label if label.startswith("DiagnoseAPI") else "model_diagnose(show=%r)" % label,
                   size=n, quib_s=seconds, quib_peak=peak, other_s=float("nan"), other_peak=None,
                   same=msg is None,  # a view that answers with a message has failed here
                   note="%.0f%% in the model" % (100 * predict / seconds if seconds else 0.0)
                   + ("; " + str(msg) if msg else ""))
        if label in baselines:
            other, same = baselines[label]
            value, row["other_s"], row["other_peak"], _ = _timed_step(other)
            row["same"] = row["same"] and same(result, value)
        rows.append(row)
    total = sum(r["quib_s"] for r in rows[1:])
    rows.append(dict(what="all %d show keys" % (len(rows) - 1), size=n, quib_s=total, other_s=float("nan"),
                     quib_peak=max(_resident) * 1024, other_peak=None, same=True,
                     note="peak: the process's peak resident size"))
    return rows


def regression_pipeline(n, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, 8)) * np.logspace(-2, 3, 8), columns=["f%d" % j for j in range(8)])
    frame["price"] = frame.to_numpy() @ rng.normal(size=8) + rng.normal(size=n) * 50
    ds = DataSet(frame, "price", task_type="regression", random_state=0)
    return ModelPipeline(ds, LinearRegression(), name="linear").fit()


SPLITS = ["Train", "Test", "Gap"]


def regression_table_case(n):
    """A user's first regression accuracy table; each side returns the numbers its table shows."""
    pipe = regression_pipeline(n)
    model = pipe.estimator
    # The user has the two splits at hand already: the model was fitted on one of them.
    splits = [pipe.dataset.get_data(train=True)[:2], pipe.dataset.get_data(test=True)[:2]]

    def quib():
        result = _quiet(lambda: DiagnoseAPI(pipe).model_diagnose(show="accuracy_table"))
        return result.data.loc[SPLITS, ["MSE", "MAE", "R2"]].to_numpy().tolist()

    def other():
        scores = []
        for x, y in splits:
            pred = model.predict(x)
            scores.append([metrics.mean_squared_error(y, pred), metrics.mean_absolute_error(y, pred),
                           metrics.r2_score(y, pred)])
        table = pd.DataFrame(scores + [np.subtract(scores[1], scores[0])], index=SPLITS, columns=["MSE", "MAE", "R2"])
        _quiet(lambda: display(table.round(4)))
        return table.map("{:.4f}".format).to_numpy().tolist()

    return {"quib": quib, "other": other}


def _same_shown(quib, other):
    return 0.0 if quib == other else float("inf")


def regression_table(sizes):
    what = ('DiagnoseAPI(pipeline) + model_diagnose(show="accuracy_table"), regression vs predict on both splits, '
            "sklearn MSE, MAE, R2, pandas table")
    return [harness.compare_in_turn(regression_table_case, n, what, rounds=7, check=_same_shown) for n in sizes]


def run(quick):
    """One row per size and step: what, size, quib_s, other_s (scikit-learn's way where there is
    one, else NaN), quib_peak and other_peak (bytes), same, and a note with the share of the time
    spent inside the model; last, per size, the whole run with the process's peak resident size;
    then the regression accuracy table against scikit-learn and pandas."""
    return harness.each_size(__file__, quick) + regression_table([2_000] if quick else [10_000, 100_000, 1_000_000])


if __name__ == "__main__":
    raise SystemExit(harness.main())
