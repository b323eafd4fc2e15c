"""Explanations and repeated diagnostics of a user's HistGradientBoosting model on two cores that
four busy processes share, beside the same requests with OMP_NUM_THREADS=1.

The model (a binary HistGradientBoostingClassifier, 20 iterations, fitted on a frame of the data
set's 6 features) starts a team of OpenMP threads on each call unless it is held to one; the
package asks it again and again (a batch of grid points, shuffles or perturbed repeats, a pair, a
bin, a sample), held to one thread while the kernel's CPU pressure says other work contends for
the cores, as the busy loops here make it. Each side runs in a fresh
process pinned with ``taskset -c 0,1`` while four busy-loop processes, started and stopped here,
are pinned to the same two cores: "quib" as a user runs it (no thread setting), "other" with
``OMP_NUM_THREADS=1`` in the environment; the two sides take turns (two rounds, three at full
size) and each request's best time is kept, so that a spell of other load slows both alike. Rows:
each request's time on both sides; ratio other/quib near 1 means the package no longer waits at
the model's thread barriers. The numbers of each view must be the same to the last bit on both
sides and in every round (rel. diff 0).

    python benchmarks/bench_busy_cores.py [--quick]
"""
import json
import os
import shutil
import subprocess
import sys
import time

import harness

REQUESTS = [
    ("explain", "pfi", {}),
    ("explain", "pdp", {"uni_feature": "f0"}),
    ("explain", "ice", {"uni_feature": "f1"}),
    ("explain", "ale", {"uni_feature": "f2"}),
    ("explain", "pdp", {"bi_features": ["f0", "f1"]}),
    ("explain", "hstats", {"sample_size": 100}),
    ("explain", "lime", {"sample_id": 0}),
    ("diagnose", "robustness_perf", {}),
    ("diagnose", "resilience_perf", {}),
]
BUSY = 4
CORES = "0,1"
LIMIT_S = 900  # one side's whole run; the busy loops stop with it


def _pipeline(n):
    import numpy as np
    import pandas as pd
    from sklearn.ensemble import HistGradientBoostingClassifier
    from threadpoolctl import threadpool_limits

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, 6)) * [1, 10, 100, 1, 1, 5]
    frame = pd.DataFrame(x, columns=["f%d" % i for i in range(6)])
    frame["y"] = (x[:, 0] + x[:, 1] / 10 + rng.normal(size=n) > 0).astype(int)
    ds = DataSet(frame, "y", task_type="classification", random_state=0)
    with threadpool_limits(limits=1, user_api="openmp"):  # the fit is not what is measured
        model = HistGradientBoostingClassifier(max_iter=20, random_state=0)
        model.fit(pd.DataFrame(ds.x[ds.train_idx], columns=ds.feature_names), ds.y[ds.train_idx])
    return ModelPipeline(ds, model, name="hgb")


def _numbers(data):
    """The view's numbers, as JSON."""
    import numpy as np
    import pandas as pd

    if isinstance(data, dict):
        return {str(k): _numbers(v) for k, v in data.items()}
    if isinstance(data, pd.DataFrame):
        return [_numbers(data[c]) for c in data.columns]
    try:
        return np.asarray(data, dtype=float).ravel().tolist()
    except (TypeError, ValueError):
        return [_numbers(d) for d in data] if isinstance(data, (list, tuple)) else str(data)


def requests(n):
    """In a fresh process: (seconds, numbers) of each request."""
    import warnings

    import matplotlib

    matplotlib.use("Agg")
    import numpy as np

    from quib.exceptions import QuibNotice
    from quib.workflow.probedesk import DiagnoseAPI
    from quib.workflow.reasondesk import ExplainAPI

    warnings.simplefilter("ignore", QuibNotice)
    pipeline = _pipeline(n)
    apis = {"explain": ExplainAPI(pipeline), "diagnose": DiagnoseAPI(pipeline)}
    out = []
    for api, show, options in REQUESTS:
        np.random.seed(0)
        start = time.perf_counter()
        if api == "explain":
            result = apis[api].model_explain(show=show, **options)
        else:
            result = apis[api].model_diagnose(show=show, **options)
        seconds = time.perf_counter() - start
        out.append([seconds, result.msg or _numbers(result.data)])
    return out


def _side(n, one_thread):
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if one_thread:
        env["OMP_NUM_THREADS"] = "1"
    command = ["taskset", "-c", CORES, sys.executable, harness.__file__, __file__, "requests", json.dumps([n])]
    busy = [subprocess.Popen(["taskset", "-c", CORES, sys.executable, "-c",
                              "import time\nend = time.time() + %d\nwhile time.time() < end: pass" % LIMIT_S])
            for _ in range(BUSY)]
    try:
        out = subprocess.run(command, env=env, check=True, capture_output=True, text=True, timeout=LIMIT_S)
    finally:
        for p in busy:
            p.kill()
            p.wait()
    return json.loads(out.stdout.strip().splitlines()[-1])


def _flat(values):
    for v in values:
        yield from (v if isinstance(v, list) else [v])


def _best(rounds):
    """Per request, the best time over the rounds, and its numbers (None where a round's differ)."""
    best = []
    for results in zip(*rounds):
        values = [v for _, v in results]
        best.append([min(s for s, _ in results), values[0] if all(v == values[0] for v in values) else None])
    return best


def run(quick=False):
    if shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2:
        return []
    n = 480 if quick else 2_000
    runs = {False: [], True: []}
    for _ in range(2 if quick else 3):
        for one_thread in (False, True):
            runs[one_thread].append(_side(n, one_thread))
    as_run, one = (_best(runs[False]), _best(runs[True]))
    rows = []
    for (api, show, options), (quib_s, quib_v), (other_s, other_v) in zip(REQUESTS, as_run, one):
        what = "%s %s%s" % (api, show, " " + ", ".join(str(v) for v in _flat(options.values())) if options else "")
        rows.append(harness.Row(what, f"{n:,} x 6", quib_s, other_s, None, None,
                                0.0 if quib_v is not None and quib_v == other_v else float("inf"),
                                note="" if not isinstance(quib_v, str) else quib_v))
    return rows


if __name__ == "__main__":
    raise SystemExit(harness.main())
