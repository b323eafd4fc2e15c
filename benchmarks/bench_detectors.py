"""The data-quality API's detectors that stand on pyod (``QbOD[key]`` with the configuration
sheet's defaults: standardized rows, fit, flag 1% of the training rows) against what a user writes
with pyod directly: scikit-learn's StandardScaler, the same pyod model, the top 1% of its training
scores. Each side runs in a fresh process, so that its peak memory is its own; the scores must
agree."""
import os
import statistics
import sys

import numpy as np
from bench_outliers import THRESHOLD, rows
from harness import Row, in_fresh_process, measure, rel_diff

HERE = os.path.abspath(__file__)
# The peer with the sheet's settings where pyod's own defaults differ (KNN's mean distance).
PEERS = {"ecod": ("pyod.models.ecod", "ECOD", {}), "hbos": ("pyod.models.hbos", "HBOS", {}),
         "knn": ("pyod.models.knn", "KNN", {"method": "mean"})}


def one(key, side, n):
    """In a fresh process: seconds and peak memory of one fit-and-flag of `side` ("quib" or
    "pyod") on the n rows, and its training scores."""
    import importlib

    from sklearn.preprocessing import StandardScaler

    x, _ = rows(n)
    if side == "quib":
        from quib.config.knobsheet import od_param_items
        from quib.data.outlier_detection import QbOD

        detector = QbOD[key](**{name: entry[3] for name, entry in od_param_items[key].items()})

        def fit_and_flag(x):
            detector.fit(x)
            return detector.predict(threshold=THRESHOLD), detector.score
    else:
        module, name, settings = PEERS[key]
        model = getattr(importlib.import_module(module), name)(**settings)

        def fit_and_flag(x):
            model.fit(StandardScaler().fit_transform(x))
            scores = model.decision_scores_
            return np.where(scores > np.quantile(scores, THRESHOLD), -1.0, 1.0), scores

    fit_and_flag(x[:1000])  # what compiles on a first call (HBOS's numba) does so before the timing
    seconds, peak, (_, scores) = measure(lambda: fit_and_flag(x))
    return {"seconds": seconds, "peak": peak, "scores": np.asarray(scores, dtype=float).tolist()}


def run(quick):
    plan = [("ecod", 20_000), ("hbos", 20_000), ("knn", 5_000)] if quick else \
        [("ecod", 100_000), ("hbos", 100_000), ("knn", 100_000), ("ecod", 1_000_000), ("hbos", 1_000_000)]
    out = []
    for key, n in plan:
        repeats = 3 if n <= 100_000 else 1
        sides = {"quib": [], "pyod": []}
        for _ in range(repeats):  # the sides take turns, so that a change in the machine's load falls on both
            for side, runs in sides.items():
                runs.append(in_fresh_process(HERE, "one", key, side, n))
        times = {side: statistics.median(r["seconds"] for r in runs) for side, runs in sides.items()}
        peaks = {side: statistics.median(r["peak"] for r in runs) for side, runs in sides.items()}
        diff = rel_diff(sides["quib"][0]["scores"], sides["pyod"][0]["scores"])
        out.append(Row(f"QbOD[{key!r}] fit + flag 1% vs StandardScaler + pyod {PEERS[key][1]}", f"{n:,} x 20",
                       times["quib"], times["pyod"], peaks["quib"], peaks["pyod"], diff))
        print(out[-1].what, n, file=sys.stderr, flush=True)
    return out


if __name__ == "__main__":
    import harness

    sys.exit(harness.main())
