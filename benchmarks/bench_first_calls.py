"""First calls: what a step costs the first time a new process runs it, beside what the library a
user would call instead costs the first time, each side in a fresh interpreter that has imported
numpy, pandas and scikit-learn and built the data, so that the first call pays for whatever it
imports, compiles or starts.

- Distance-correlation selection of 20 features beside dcor's distance_correlation (which
  compiles its numba kernels when it is imported).
- The ECOD and HBOS detectors (no standardization) beside pyod's own: both compile pyod's numba
  functions; the detectors keep them in numba's on-disk cache, so the row takes the detector's
  first call in a second process, once an earlier one has written the cache (the note gives the
  first process's time too). What remains is numba's own start-up in a process.
- Selection by correlation and by the randomized independence test: their first call beside the
  same call once warm (the "other" column), to show what a cold start adds.

    python benchmarks/bench_first_calls.py [--quick]
"""
import time

import numpy as np
from harness import Row, in_fresh_process, rel_diff


def _selection_data(n, features=20):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(n, features)) * rng.uniform(0.1, 100, size=features)
    y = (X[:, :3] @ np.array([0.01, 1.0, -0.2]) + rng.normal(size=n)).reshape(-1, 1)
    return X, y


def _detector_data(n):
    rng = np.random.default_rng(3)
    return rng.standard_t(4, size=(n, 8)) * rng.uniform(0.5, 50, size=8)


def _timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def first_call(side, n):
    """[first call's seconds, second call's seconds, the first call's result] of one side."""
    import pandas  # noqa: F401 - imported before the timing, as in a user's session with the data API
    import sklearn  # noqa: F401

    import quib.data.base  # noqa: F401

    if side.startswith(("dcor", "cor", "rit")):
        X, y = _selection_data(n)
        method = side.split("_")[0]
        if side.endswith("_quib"):
            def call():
                from quib.data.cullkit import FeatureSelection

                fs = FeatureSelection(method=method, threshold=0.1, X=X, y=y, target_name="y",
                                      feature_names=[f"f{i}" for i in range(X.shape[1])])
                return [float(v) for v in fs.cullkit()[0]]
        else:
            def call():
                import dcor

                rows = np.random.RandomState(0).choice(np.arange(n), size=min(n, 5000), replace=False)
                return [float(dcor.distance_correlation(X[rows, i], y[rows, 0])) for i in range(X.shape[1])]
    else:
        X = _detector_data(n)
        kind = side.split("_")[0]
        if side.endswith("_quib"):
            def call():
                from quib.data.outlier_detection.detectors import ECODDetector, HBOSDetector

                detector = ECODDetector if kind == "ecod" else HBOSDetector
                return detector(standardization=False).fit(X).score.tolist()
        else:
            def call():
                from pyod.models.ecod import ECOD
                from pyod.models.hbos import HBOS

                return (ECOD() if kind == "ecod" else HBOS()).fit(X).decision_scores_.tolist()
    first, value = _timed(call)
    second, _ = _timed(call)
    return [first, second, value]


def _row(what, n, quib, other, note=""):
    return Row(what, f"{n:,}", quib[0], other[0], None, None, rel_diff(quib[2], other[2]), note=note)


def run(quick=False):
    here = __file__
    n = 2_000 if quick else 10_000
    rows = []
    quib, other = (in_fresh_process(here, "first_call", side, n) for side in ("dcor_quib", "dcor_other"))
    rows.append(_row("first call: FeatureSelection dcor, 20 features vs dcor", n, quib, other,
                     "warm: %.1f ms vs %.1f ms" % (quib[1] * 1e3, other[1] * 1e3)))
    for kind in ("ecod", "hbos"):
        earliest = in_fresh_process(here, "first_call", kind + "_quib", n)  # may write the cache
        quib = in_fresh_process(here, "first_call", kind + "_quib", n)
        other = in_fresh_process(here, "first_call", kind + "_other", n)
        rows.append(_row("first call: %s detector vs pyod %s" % (kind.upper(), kind.upper()), n, quib, other,
                         "an earlier process: %.2f s; warm: %.1f ms vs %.1f ms"
                         % (earliest[0], quib[1] * 1e3, other[1] * 1e3)))
    for method in ("cor", "rit"):
        quib = in_fresh_process(here, "first_call", method + "_quib", n)
        rows.append(Row("first call: FeatureSelection %s, 20 features vs the same call warm" % method, f"{n:,}",
                        quib[0], quib[1], None, None, 0.0))
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
