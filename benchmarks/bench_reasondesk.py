"""The whole explanation run: every show key of model_explain on one fitted XGBoost classifier.

For each show key, in the order of EXPLAIN_LIST on one ExplainAPI (so the SHAP keys after the first
reuse its cached explainer and values), it reports the wall time, the part of it spent inside the
user's model (predict / predict_proba, in the note) and the peak memory the key added to the process
(resident size, native buffers included). Each size runs in a fresh process. Beside the keys that
have one, what a user would write instead, on the same rows and grid: scikit-learn's
permutation_importance and partial_dependence (average and individual), and the numpy H-statistic
and bin-by-bin ALE of tests/reference/explain.py; rel. diff compares the numbers shown. The SHAP and
LIME keys run when their explainers are installed.

    python benchmarks/bench_reasondesk.py          # 10^4 and 10^5 rows
    python benchmarks/bench_reasondesk.py --quick  # 2000 rows
"""

import importlib.util

import matplotlib

matplotlib.use("Agg")

import harness  # noqa: E402
import numpy as np  # noqa: E402
from bench_diagnose import _calls, _resident, _timed_step, make_pipeline  # noqa: E402

from quib.config import EXPLAIN_LIST  # noqa: E402
from quib.workflow.reasondesk import ExplainAPI  # noqa: E402
from tests.reference.explain import accumulated_local_effects, ale_grid, hstatistics  # noqa: E402

FEATURE = "X2"  # a numerical feature with a sine effect
OPTIONS = {
    "pdp": dict(uni_feature=FEATURE),
    "ale": dict(uni_feature=FEATURE),
    "ice": dict(uni_feature=FEATURE),
    "shap_scatter": dict(uni_feature=FEATURE),
}
NEEDS = {"shap": "quib.explainer.shap", "lime": "quib.explainer.lime"}


def _installed(show):
    for prefix, module in NEEDS.items():
        if show.startswith(prefix):
            try:
                return importlib.util.find_spec(module) is not None
            except ModuleNotFoundError:
                return False
    return True


def _kept_rows(x, size=2000):
    """The rows the partial-dependence explainer keeps: a subsample drawn after reseeding numpy with 0."""
    if x.shape[0] <= size:
        return x
    np.random.seed(0)
    return x[np.random.choice(x.shape[0], size, replace=False)]


def _baselines(pipe):
    """What a user writes instead of a key: a callable, and the numbers of quib's table to compare."""
    from sklearn.inspection import partial_dependence, permutation_importance

    model = pipe.estimator
    x, y, _ = pipe.get_data(train=True)
    names = pipe.get_feature_names()
    j = names.index(FEATURE)
    proba = lambda rows: model.predict_proba(rows)[:, 1]  # noqa: E731

    def pfi():
        mean = permutation_importance(model, x, y, scoring="roc_auc", n_repeats=1, random_state=0).importances_mean
        return np.sort(mean)

    def pdp():
        return partial_dependence(model, _kept_rows(x), [j], grid_resolution=100, percentiles=(0, 1),
                                  kind="average", method="brute")["average"].ravel()

    def ice():
        return partial_dependence(model, _kept_rows(x), [j], grid_resolution=100, percentiles=(0, 1),
                                  kind="individual", method="brute")["individual"][0].T

    def hstats():
        pairs, values = hstatistics(proba, _kept_rows(x), 10)
        return np.sort(np.asarray(values))[::-1]

    def ale():  # ALE takes differences of the response in double precision
        rows = _kept_rows(x)
        response = lambda r: proba(r).astype(float)  # noqa: E731
        return accumulated_local_effects(response, rows, j, ale_grid(rows[:, j], 100))

    def values(result):
        return result.data["values"].to_numpy()

    return {
        "pfi": (pfi, lambda r: r.data["Importance"].to_numpy()),
        "pdp": (pdp, values),
        "ice": (ice, lambda r: r.data.drop(columns=FEATURE).to_numpy()),
        "hstats": (hstats, lambda r: r.data["Importance"].to_numpy()),
        "ale": (ale, values),
    }


def one_size(n):
    """In a fresh process: one row per step of the run on n rows (a dict of JSON values)."""
    pipe = make_pipeline(n)
    _resident.append(harness._status_kb("VmHWM"))
    baselines = _baselines(pipe)
    holder = {}

    def build():
        holder["api"] = ExplainAPI(pipe)
        return holder["api"]

    steps = [("ExplainAPI(pipeline)", build)]
    steps += [(show, lambda show=show: holder["api"].model_explain(show=show, **OPTIONS.get(show, {})))
              for show in EXPLAIN_LIST if _installed(show)]
    rows = []
    for label, fn in steps:
        result, seconds, peak, predict = _timed_step(fn)
        msg = getattr(result, "msg", None)
        row = dict(what=label if label.startswith("ExplainAPI") else "model_explain(show=%r)" % label,
                   size=n, quib_s=seconds, quib_peak=peak, other_s=float("nan"), other_peak=None,
                   same=msg is None, note="%.0f%% in the model" % (100 * predict / seconds if seconds else 0.0)
                   + ("; " + str(msg) if msg else ""))
        if label in baselines and msg is None:
            other, shown = baselines[label]
            value, row["other_s"], row["other_peak"], other_predict = _timed_step(other)
            row["same"] = harness.rel_diff(shown(result), value) <= 1e-9
            row["note"] += " / %.0f%% (other)" % (100 * other_predict / row["other_s"])
        rows.append(row)
    skipped = [s for s in EXPLAIN_LIST if not _installed(s)]
    total = sum(r["quib_s"] for r in rows[1:])
    rows.append(dict(what="all %d show keys run" % (len(rows) - 1), size=n, quib_s=total, other_s=float("nan"),
                     quib_peak=max(_resident) * 1024, other_peak=None, same=True,
                     note="peak: the process's peak resident size"
                     + ("; not installed: " + ", ".join(skipped) if skipped else "")))
    _calls.clear()
    return rows


def run(quick):
    """One row per size and step (see the module's doc); last, per size, the whole run."""
    return harness.each_size(__file__, quick)


if __name__ == "__main__":
    raise SystemExit(harness.main())
