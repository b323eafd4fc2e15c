"""Robustness test: quib beside the plain numpy / scikit-learn formulation of the same steps.

1. The worst-fraction scoring of one fit: 5 noise levels x 10 repeats, each prediction ranked by
   its residual and scored on the 10 worst fractions 0.1 ... 1.0 (500 scores). quib scores all
   fractions of a prediction in one native pass; the formulation sorts with numpy and calls the
   scikit-learn metric on every fraction.
2. A whole ``Robustness.fit`` of a linear model, beside the same test written with numpy draws,
   scikit-learn metrics and joblib threads.

Run alone with ``python benchmarks/bench_robustness.py [--quick]``; ``run(quick)`` returns the rows.
"""

import numpy as np
from harness import compare

from tests.reference.perturb import raw_formulation
from tests.reference.worstscore import scorer_formulation

RATIOS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
LEVELS = 5
REPEATS = 10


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


def scoring(n, metric):
    from sklearn.metrics import mean_squared_error, roc_auc_score

    from quib._native import worst_scores

    y, preds = (_predictions if metric == "MSE" else _labelled)(n)
    sk_metric = {"MSE": mean_squared_error, "AUC": roc_auc_score}[metric]
    ratios = np.array(RATIOS)

    def quib():
        return np.array([[worst_scores(metric, y, p, ratios) for _ in range(REPEATS)] for p in preds])

    def formulation():
        # numpy's default sort, as a user would write it: without ties it ranks as quib does
        return np.array([[scorer_formulation(sk_metric, y, p, RATIOS, kind=None) for _ in range(REPEATS)]
                         for p in preds])

    return {"quib": quib, "other": formulation}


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
    cols = list(range(x.shape[1]))
    spread = np.array([np.std(train_x[:, j], ddof=1) for j in cols])

    def level(k):
        rows = [scorer_formulation(mean_squared_error, test_y,
                                   est.predict(raw_formulation(train_x, test_x, cols, k, r, step, spread)),
                                   RATIOS, kind=None)
                for r in range(REPEATS if k else 1)]
        return np.array(rows * (1 if k else REPEATS))

    return np.stack(Parallel(n_jobs=-1, backend="threading")(delayed(level)(k) for k in range(LEVELS)))


def fit(n):
    from quib.diagnoser import Robustness

    x, y, train, test, est = _fit_data(n)
    names = ["x%d" % j for j in range(x.shape[1])]

    def quib():
        diag = Robustness(est, metric="MSE")
        diag.fit(x, y, train_idx=train, test_idx=test, feature_names=names)
        scores = diag.perturb_result["MSE"].to_numpy()
        return scores.reshape(len(RATIOS), LEVELS, REPEATS).transpose(1, 2, 0)

    return {"quib": quib, "other": lambda: formulation_fit(est, x, y, train, test)}


def run(quick: bool) -> list:
    rows = [compare(scoring, n, "robustness worst-fraction scoring, one fit (MSE, 5x10x10)", params={"metric": "MSE"})
            for n in ([10**5] if quick else [10**5, 10**6])]
    rows.append(compare(scoring, 10**4 if quick else 10**5, "robustness worst-fraction scoring, one fit (AUC, 5x10x10)",
                        params={"metric": "AUC"}))
    rows += [compare(fit, n, "Robustness.fit, linear model, 10 features (raw, MSE)")
             for n in ([10**4] if quick else [10**5, 10**6])]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
