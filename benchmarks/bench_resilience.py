"""Worst-row steps of the resilience test: quib's kernels beside the numpy way of doing the same.

The selections are set beside numpy's stable argsort, which gives exactly quib's rows and order of
ties, and beside its default argsort, which is what a user would write (on these data, without
ties, it selects the same rows). The strata step is the per-stratum loop over ten equal-count
slices of an immutable feature.

The whole fit of the two methods that train models is set beside the same steps written directly on
scikit-learn and XGBoost (tests/reference/resilience.py): worst-cluster (ten k-means fits with ten
initialisations each on the training rows) and hard-sample (a boosted regressor on the training
rows, a boosted classifier on the test rows). Each side runs once, in a fresh process that measures
its time and peak memory; both must select the same rows, and the note gives the share of quib's
time spent inside the library's fit.

    python benchmarks/bench_resilience.py [--quick]
"""
import hashlib
import os

import numpy as np
from harness import compare, in_fresh_process, measure, share_inside

from tests.reference.resilience import (hard_sample_reference, strata_reference, worst_cluster_reference,
                                        worst_reference)


def _data(n):
    rng = np.random.default_rng(0)
    return {"w": rng.gamma(2.0, size=n), "v": rng.normal(size=n), "y": rng.normal(size=n), "p": rng.normal(size=n)}


def worst(n, kind):
    from quib import _native

    w = _data(n)["w"]
    return {"quib": lambda: _native.worst_rows(w, 0.1), "other": lambda: worst_reference(w, 0.1, kind)}


def worst_all_ratios(n, kind):
    """What fit does: one selection per ratio 0.1, 0.2, ..., 1.0."""
    from quib import _native

    w = _data(n)["w"]
    ratios = [r / 10 for r in range(1, 11)]
    return {"quib": lambda: [_native.worst_rows(w, r) for r in ratios],
            "other": lambda: [worst_reference(w, r, kind) for r in ratios]}


def strata(n, kind):
    from quib import _native

    d = _data(n)
    return {"quib": lambda: _native.worst_rows_in_strata(d["v"], d["w"], 0.1, 10),
            "other": lambda: strata_reference(d["v"], d["w"], 0.1, 10, kind)}


def residual(n):
    from quib import _native

    d = _data(n)
    return {"quib": lambda: _native.abs_residual(d["y"], d["p"]), "other": lambda: np.abs(d["y"] - d["p"])}


def _fit_data(n):
    """n rows of ten features of different ranges; the first 80 % train, the rest test; a linear model."""
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, 10)) * np.geomspace(0.01, 1000, 10) + np.arange(10)
    z = x / np.geomspace(0.01, 1000, 10)
    y = np.sin(z[:, 0]) + z[:, 1] * z[:, 2] + np.abs(z[:, 3]) + rng.normal(size=n)
    train, test = np.arange(int(n * 0.8)), np.arange(int(n * 0.8), n)
    return x, y, train, test, LinearRegression().fit(x[train], y[train])


def _quib_fit(method, x, y, train, test, model):
    from quib.diagnoser import Resilience

    diag = Resilience(model, method=method)
    diag.fit(x, y, train_idx=train, test_idx=test)
    return diag.worst_sample_ind_list


def _other_fit(method, x, y, train, test, model):
    residual = np.abs(y[test] - model.predict(x[test]))
    if method == "worst-cluster":
        return worst_cluster_reference(x[train], x[test], residual)
    worstness = hard_sample_reference(x[train], y[train], x[test], y[test])
    return [worst_reference(worstness, r / 10) for r in range(1, 11)]


def fit_side(method, n, side):
    """Time, peak memory and a digest of the selected rows of one side's fit, and for quib the
    share of its time inside the library's fit (k-means or XGBoost)."""
    from sklearn.cluster import KMeans
    from xgboost import XGBModel

    from quib.diagnoser import Resilience  # noqa: F401  (loaded before the clock starts, as in a session)

    data = _fit_data(n)
    fit = _quib_fit if side == "quib" else _other_fit
    inside = [(KMeans, "fit")] if method == "worst-cluster" else [(XGBModel, "fit")]
    share = [None]

    def call():
        if side != "quib":
            return fit(method, *data)
        out = []
        share[0] = share_inside(lambda: out.append(fit(method, *data)), inside)
        return out[0]

    seconds, peak, rows = measure(call)
    digest = hashlib.sha256(b"".join(np.asarray(r, dtype=np.int64).tobytes() + b"|" for r in rows)).hexdigest()
    return {"seconds": seconds, "peak": peak, "share": share[0], "digest": digest}


def fit_rows(method, n):
    path = os.path.abspath(__file__)
    # One thread on both sides: on a shared machine the libraries' thread pools, sized to every
    # CPU, spend far more time waiting for each other than working (see the README).
    before = os.environ.get("OMP_NUM_THREADS")
    os.environ["OMP_NUM_THREADS"] = "1"
    try:
        quib, other = (in_fresh_process(path, "fit_side", method, n, side) for side in ("quib", "other"))
    finally:
        if before is None:
            del os.environ["OMP_NUM_THREADS"]
        else:
            os.environ["OMP_NUM_THREADS"] = before
    library = "k-means" if method == "worst-cluster" else "XGBoost"
    return {"what": f"Resilience(method='{method}').fit vs the library steps directly", "size": f"{n:,} x 10, 1 thread",
            "quib_s": quib["seconds"], "other_s": other["seconds"], "quib_peak": quib["peak"],
            "other_peak": other["peak"], "same": quib["digest"] == other["digest"],
            "note": f"inside the {library} fit: {quib['share']:.1%} of quib's time"}


def run(quick=False):
    sizes = [100_000] if quick else [100_000, 1_000_000, 10_000_000]
    rows = []
    for case, step in [(worst, "worst 10% rows"), (worst_all_ratios, "worst rows, ratios 0.1-1.0"),
                       (strata, "worst 10% rows in 10 strata")]:
        for kind, other in [("stable", "numpy stable argsort"), (None, "numpy default argsort")]:
            rows += [compare(case, n, f"resilience: {step} vs {other}", params={"kind": kind}) for n in sizes]
    rows += [compare(residual, n, "resilience: absolute residual vs numpy") for n in sizes]
    for method in ("worst-cluster", "hard-sample"):
        rows += [fit_rows(method, n) for n in ([10_000] if quick else [100_000, 1_000_000])]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
