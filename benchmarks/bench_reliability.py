"""Reliability's conformal intervals beside MAPIE's split conformal regression.

One fitted linear model on a regression set whose noise grows with |x0|. quib:
``Reliability(model, alpha=0.1).fit(...)`` with the model's training and test rows, its coverage
and average width read from ``get_result()``. MAPIE: ``SplitConformalRegressor`` on the fitted
model (prefit), conformalized on the first half of the test rows and assessed on the other half,
with the absolute residual (intervals of one width) and with the residual normalized by a
model of its spread (intervals that adapt to the row, as quib's do). The two do not compute the
same thing: the rows give time, peak memory, and coverage and width of each.

    python benchmarks/bench_reliability.py [--quick]
"""
import numpy as np
from harness import compare

ALPHA = 0.1


def _data(n, d=5, seed=0):
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, d))
    y = x @ rng.normal(size=d) + rng.normal(size=n) * (0.3 + np.abs(x[:, 0]))
    train, test = np.arange(n // 2), np.arange(n // 2, n)
    return x, y, train, test, LinearRegression().fit(x[train], y[train])


def conformal(n, score):
    from mapie.regression import SplitConformalRegressor

    from quib.diagnoser.reliability import Reliability

    x, y, train, test, model = _data(n)
    prediction = model.predict(x)
    conform, assess = test[: test.size // 2], test[test.size // 2:]

    def quib():
        value = Reliability(model, alpha=ALPHA, task_type="regression").fit(
            x, y, prediction=prediction, train_idx=train, test_idx=test).get_result().value
        return value["coverage"], value["bandwidth"]

    def mapie():
        peer = SplitConformalRegressor(model, confidence_level=1 - ALPHA, conformity_score=score, prefit=True)
        _, bounds = peer.conformalize(x[conform], y[conform]).predict_interval(x[assess])
        low, high = bounds[:, 0, 0], bounds[:, 1, 0]
        return np.mean((y[assess] >= low) & (y[assess] <= high)), np.mean(high - low)

    return {"quib": quib, "other": mapie}


def _note(quib, mapie):
    return "coverage %.3f / %.3f, mean width %.3f / %.3f (quib / MAPIE)" % (quib[0], mapie[0], quib[1], mapie[1])


def run(quick=False):
    sizes = [10_000] if quick else [10_000, 100_000, 1_000_000]
    rows = []
    for score in ("absolute", "residual_normalized"):
        rows += [compare(conformal, n, "Reliability.fit vs MAPIE split conformal (%s)" % score,
                         params={"score": score}, check=lambda a, b: None, note=_note) for n in sizes]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
