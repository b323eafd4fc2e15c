"""CentroidGrove fit and predict against scikit-learn's IsolationForest and pyod's detectors on the
same rows: time, peak memory, and how many of the planted outliers each flags."""
import os
import sys
import time

import numpy as np
from harness import Row, in_fresh_process, measure

HERE = os.path.abspath(__file__)
FEATURES = 20
PLANTED = 0.01  # share of rows made outlying; every detector flags the same share
THRESHOLD = 1 - PLANTED


def rows(n, seed=0):
    """n rows x 20 features: four hidden factors in two regimes, columns of ranges from 0.01 to
    10^4; 1% of the rows (the planted outliers) get three columns pushed six deviations off the
    pattern, in directions the factors do not take."""
    rng = np.random.default_rng(seed)
    factors = rng.normal(size=(n, 4)) + 3.0 * rng.integers(0, 2, size=(n, 1))
    x = factors @ rng.normal(size=(4, FEATURES)) + rng.normal(0, 0.5, size=(n, FEATURES))
    planted = rng.choice(n, int(n * PLANTED), replace=False)
    spread = x.std(axis=0)
    for i in planted:
        cols = rng.choice(FEATURES, 3, replace=False)
        x[i, cols] += rng.choice([-6.0, 6.0], 3) * spread[cols]
    x *= 10.0 ** rng.integers(-2, 5, FEATURES)
    return x, np.sort(planted)


def detector(name):
    if name == "CentroidGrove":
        from quib.data.outlier_detection.centroidgrove import CentroidGrove

        return CentroidGrove()
    if name == "IsolationForest":
        from quib.data.outlier_detection.hermitgrove import IsolationForest

        return IsolationForest(random_state=0)
    if name == "sklearn IsolationForest":
        from sklearn.ensemble import IsolationForest

        return IsolationForest(random_state=0)
    import pyod.models.ecod
    import pyod.models.hbos
    import pyod.models.knn

    return {"pyod ECOD": pyod.models.ecod.ECOD, "pyod HBOS": pyod.models.hbos.HBOS,
            "pyod KNN": pyod.models.knn.KNN}[name]()


def _scores(name, model, x):
    if name in ("CentroidGrove", "IsolationForest"):
        return model.score
    if name == "sklearn IsolationForest":
        return -model.decision_function(x)
    return model.decision_scores_


def one(name, n):
    """In a fresh process: seconds and peak memory of fitting `name` on the n rows and flagging the
    top 1% of the training rows, the rows flagged, and the seconds of scoring and flagging 10^4
    new rows."""
    x, _ = rows(n)
    model = detector(name)
    if name not in ("CentroidGrove", "IsolationForest"):
        from sklearn.preprocessing import StandardScaler

        x = StandardScaler().fit_transform(x)

    def fit_and_flag():
        model.fit(x)
        if name in ("CentroidGrove", "IsolationForest"):
            return model.predict(threshold=THRESHOLD)
        scores = _scores(name, model, x)
        return np.where(scores > np.quantile(scores, THRESHOLD), -1.0, 1.0)

    seconds, peak, flags = measure(fit_and_flag)
    new, _ = rows(10_000, seed=1)
    if name not in ("CentroidGrove", "IsolationForest"):
        from sklearn.preprocessing import StandardScaler

        new = StandardScaler().fit_transform(new)
    start = time.perf_counter()
    if name in ("CentroidGrove", "IsolationForest"):
        model.predict(new, threshold=THRESHOLD)
    else:
        model.decision_function(new)
    predict_s = time.perf_counter() - start
    return {"seconds": seconds, "peak": peak, "flagged": np.flatnonzero(flags == -1).tolist(), "predict_s": predict_s}


def _caught(flagged, planted):
    return len(np.intersect1d(flagged, planted)) / len(planted)


def run(quick):
    sizes = [20_000] if quick else [100_000, 1_000_000]
    out = []
    for n in sizes:
        _, planted = rows(n)
        peers = ["sklearn IsolationForest", "IsolationForest", "pyod ECOD", "pyod HBOS"]
        if n <= 100_000:
            peers.append("pyod KNN")  # a neighbour search over 10^6 rows of 20 columns takes hours
        grove = in_fresh_process(HERE, "one", "CentroidGrove", n)
        mine = np.array(grove["flagged"])
        for peer in peers:
            other = in_fresh_process(HERE, "one", peer, n)
            theirs = np.array(other["flagged"])
            note = (f"planted caught {_caught(mine, planted):.0%} / {_caught(theirs, planted):.0%}; "
                    f"flagged by both {len(np.intersect1d(mine, theirs)) / max(len(mine), 1):.0%}")
            out.append(Row(f"fit + flag 1%: CentroidGrove vs {peer}", f"{n:,}", grove["seconds"], other["seconds"],
                           grove["peak"], other["peak"], None, note=note))
            out.append(Row(f"score 10^4 new rows: CentroidGrove vs {peer}", f"{n:,}", grove["predict_s"],
                           other["predict_s"], None, None, None))
            print(out[-2].what, n, out[-2].note, file=sys.stderr, flush=True)
    return out


if __name__ == "__main__":
    import harness

    sys.exit(harness.main())
