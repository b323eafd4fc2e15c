"""Robustness test: quib beside the plain numpy / scikit-learn formulation of the same steps.

1. The worst-fraction scoring of one fit: 5 noise levels x 10 repeats, each prediction ranked by
   its residual and scored on the 10 worst fractions 0.1 ... 1.0 (500 scores). quib scores all
   fractions of a prediction in one native pass; the formulation sorts with numpy and calls the
   scikit-learn metric on every fraction.
2. A whole ``Robustness.fit`` of a linear model, beside the same test written with numpy draws,
   scikit-learn metrics and joblib threads.

Run alone with ``python benchmarks/bench_robustness.py [--quick]``; ``run(quick)`` returns the rows.
"""

import sys
import time

import numpy as np

RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
LEVELS = 5
REPEATS = 10


def _timed(func, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def _predictions(n, seed=0):
    rng = np.random.default_rng(seed)
    y = rng.normal(size=n)
    # One prediction per level, scored once per repeat: the work of a fit, without holding 50.
    return y, [y + rng.normal(scale=0.1 * (level + 1), size=n) for level in range(LEVELS)]


def _labelled(n, seed=0):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, n).astype(float)
    # Probabilities without ties, so that every worst fraction is the same set of rows for both.
    return y, [1 / (1 + np.exp(-(2 * y - 1 + rng.normal(scale=level + 1, size=n)))) for level in range(LEVELS)]


def scoring_row(metric, sk_metric, make, n):
    from quib._native import worst_scores

    y, preds = make(n)
    ratios = np.array(RATIOS)

    def quib():
        return np.array([[worst_scores(metric, y, p, ratios) for _ in range(REPEATS)] for p in preds])

    def formulation():
        out = []
        for p in preds:
            for _ in range(REPEATS):
                order = np.argsort(np.abs(y - p))[::-1]
                out.append([sk_metric(y[order[: int(n * a)]], p[order[: int(n * a)]]) for a in RATIOS])
        return np.array(out).reshape(LEVELS, REPEATS, len(RATIOS))

    repeat = 3 if n <= 10**5 else 1
    quib_s, got = _timed(quib, repeat)
    other_s, want = _timed(formulation, repeat)
    return {"what": "robustness worst-fraction scoring, one fit (%s, 5x10x10)" % metric, "size": n,
            "quib_s": quib_s, "other_s": other_s, "ratio": other_s / quib_s,
            "same": bool(np.allclose(got, want, rtol=1e-9, atol=1e-12))}


def _fit_data(n, d=10, seed=0):
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, d))
    y = x @ rng.normal(size=d) + rng.normal(size=n)
    train, test = np.arange(n // 2), np.arange(n // 2, n)
    return x, y, train, test, LinearRegression().fit(x[train], y[train])


def formulation_fit(est, x, y, train, test, step=0.1):
    """The robustness test with raw noise on every numerical feature, as a user would write it."""
    from joblib import Parallel, delayed
    from sklearn.metrics import mean_squared_error

    train_x, test_x, test_y = x[train], x[test], y[test]
    spread = np.array([np.std(train_x[:, j], ddof=1) for j in range(x.shape[1])])
    n = len(test_y)

    def level(k):
        rows = []
        for r in range(REPEATS if k else 1):
            noisy = test_x.copy()
            noisy += np.random.default_rng(r).normal(0, (step * k) * spread, size=noisy.shape)
            p = est.predict(noisy)
            order = np.argsort(np.abs(test_y - p))[::-1]
            rows.append([mean_squared_error(test_y[order[: int(n * a)]], p[order[: int(n * a)]]) for a in RATIOS])
        return np.array(rows * (1 if k else REPEATS))

    return np.stack(Parallel(n_jobs=-1, backend="threading")(delayed(level)(k) for k in range(LEVELS)))


def fit_row(n):
    from quib.diagnoser import Robustness

    x, y, train, test, est = _fit_data(n)
    names = ["x%d" % j for j in range(x.shape[1])]

    def quib():
        diag = Robustness(est, metric="MSE")
        diag.fit(x, y, train_idx=train, test_idx=test, feature_names=names)
        scores = diag.perturb_result["MSE"].to_numpy()
        return scores.reshape(len(RATIOS), LEVELS, REPEATS).transpose(1, 2, 0)

    repeat = 3 if n <= 10**5 else 1
    quib_s, got = _timed(quib, repeat)
    other_s, want = _timed(lambda: formulation_fit(est, x, y, train, test), repeat)
    return {"what": "Robustness.fit, linear model, 10 features (raw, MSE)", "size": n, "quib_s": quib_s,
            "other_s": other_s, "ratio": other_s / quib_s, "same": bool(np.allclose(got, want, rtol=1e-9))}


def run(quick: bool) -> list:
    from sklearn.metrics import mean_squared_error, roc_auc_score

    sizes = [10**5] if quick else [10**5, 10**6]
    rows = [scoring_row("MSE", mean_squared_error, _predictions, n) for n in sizes]
    rows.append(scoring_row("AUC", roc_auc_score, _labelled, 10**5 if not quick else 10**4))
    rows += [fit_row(n) for n in ([10**4] if quick else [10**5, 10**6])]
    return rows


def main():
    quick = "--quick" in sys.argv[1:]
    print("%-62s %9s %10s %10s %8s %5s" % ("what", "size", "quib_s", "other_s", "ratio", "same"))
    for row in run(quick):
        print("%-62s %9d %10.4f %10.4f %7.1fx %5s" % (row["what"], row["size"], row["quib_s"], row["other_s"],
                                                      row["ratio"], row["same"]))


if __name__ == "__main__":
    main()
