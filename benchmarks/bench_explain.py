"""Post-hoc explainers PFI and PDP beside the scikit-learn calls a user would make directly.

One XGBoost regressor (100 trees of depth 4, one thread) fitted on a 10-feature Friedman set. quib:
``PFI(model).fit(x, y).pfi()``; ``PDP(model, sample_size=n).fit(x).explain(...)`` on one and on two
features, and with ``kind="individual"`` (ICE curves); ``PDP(model, grid=5).fit(x)
.calculate_hstatistics()`` on its default 2000-row subsample. Beside them: scikit-learn's
``permutation_importance`` and ``partial_dependence`` with the same arguments on the same rows,
and the H-statistic written directly with numpy (tests/reference/explain.py) on the rows that
``fit`` keeps. The note gives the share of each side's time spent inside the model's ``predict``.
The H-statistics on a grid of 10 with every row kept are set beside the same numbers written with
numpy, one prediction per pair over its stacked grid cells (``_hstat_batched``).
ALE of one feature on every row (``ALE(model, sample_size=n).fit(x).explain(...)``) is set beside
the same steps written with numpy in one pass, over a linear model whose prediction is cheap, so
that the steps themselves are what is timed.
The check that stacked calls make of the first call's last rows, asked alone and again within the
first batch, is set beside the same requests with that check skipped, on the same model: what the
check costs.

    python benchmarks/bench_explain.py [--quick]
"""
import functools
import itertools
import time

import numpy as np
from harness import compare, compare_in_turn

from tests.reference.explain import hstatistics, pair_statistic

FEATURES = 10
HSTAT_GRID = 5


@functools.lru_cache(maxsize=2)
def _fitted(n):
    from sklearn.datasets import make_friedman1
    from xgboost import XGBRegressor

    x, y = make_friedman1(n_samples=n, n_features=FEATURES, noise=1.0, random_state=0)
    model = XGBRegressor(n_estimators=100, max_depth=4, n_jobs=1, random_state=0).fit(x, y)
    return x, y, model


class _Metered:
    """The model with its predict timed, so that a row can say how much of its time the model took."""

    def __init__(self, model):
        self.model, self.seconds = model, 0.0
        original = model.predict

        def predict(*args, **kwargs):
            start = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start

        model.predict = predict  # an instance attribute: scikit-learn and quib both call it

    def run(self, fn):
        """(numbers, seconds inside predict, wall seconds) of one call of fn."""
        self.seconds = 0.0
        start = time.perf_counter()
        numbers = fn()
        return numbers, self.seconds, time.perf_counter() - start


def _sides(n, ours, theirs):
    x, y, model = _fitted(n)
    import copy

    import quib.explainer.pdp  # noqa: F401 - loaded before the timing
    import quib.explainer.pfi  # noqa: F401

    meter = _Metered(copy.deepcopy(model))
    return {"quib": lambda: meter.run(lambda: ours(meter.model, x, y)),
            "other": lambda: meter.run(lambda: theirs(meter.model, x, y))}


def _pfi_quib(model, x, y):
    from quib.explainer import PFI

    explainer = PFI(model)
    explainer.fit(x, y)
    value = explainer.pfi().value
    return [int(name[1:]) for name in value["feature_names"]], value["importance"]


def _pfi_other(model, x, y):
    from sklearn.inspection import permutation_importance

    mean = permutation_importance(model, x, y, n_repeats=1, scoring="neg_mean_squared_error",
                                  random_state=0).importances_mean
    order = np.argsort(mean)
    return list(order), list(mean[order])


def pfi(n):
    return _sides(n, _pfi_quib, _pfi_other)


def _pdp_quib(features, kind, grid):
    def run(model, x, y):
        from quib.explainer import PDP

        explainer = PDP(model, grid=grid, kind=kind, sample_size=x.shape[0])
        explainer.fit(x)
        value = explainer.explain(*["X%d" % f for f in features]).value
        return value["outputs"]["average" if kind == "average" else "individual"], value["grid_values"]

    return run


def _pdp_other(features, kind, grid):
    def run(model, x, y):
        from sklearn.inspection import partial_dependence

        out = partial_dependence(model, x, list(features), percentiles=(0, 1), grid_resolution=grid, kind=kind,
                                 method="brute")
        return out[kind], list(out["grid_values"])

    return run


def pdp(n, features, kind="average", grid=20):
    return _sides(n, _pdp_quib(features, kind, grid), _pdp_other(features, kind, grid))


def _hstat_quib(model, x, y):
    from quib.explainer import PDP

    explainer = PDP(model, grid=HSTAT_GRID)
    explainer.fit(x)
    value = explainer.calculate_hstatistics().value
    return {(int(a[1:]), int(b[1:])): v for (a, b), v in zip(value["feature_names"], value["importance"])}


def _hstat_other(model, x, y):
    rows = x
    if x.shape[0] > 2000:  # the rows PDP.fit keeps
        np.random.seed(0)
        rows = x[np.random.choice(x.shape[0], 2000, replace=False)]
    pairs, values = hstatistics(model.predict, rows, HSTAT_GRID)
    return dict(zip(pairs, values))


def hstat(n):
    return _sides(n, _hstat_quib, _hstat_other)


def _hstat_batched(model, x, resolution):
    """The H-statistics with numpy, one prediction per pair over its grid's cells stacked (the
    one-feature dependences and their grids from scikit-learn)."""
    from sklearn.inspection import partial_dependence

    predict = model.predict
    mean = np.mean(predict(x))
    one = [partial_dependence(model, x, [i], grid_resolution=resolution, method="brute") for i in range(x.shape[1])]
    grids = [out["grid_values"][0] for out in one]
    one = [out["average"][0] - mean for out in one]
    n, values = x.shape[0], {}
    for i, j in itertools.combinations(range(x.shape[1]), 2):
        rows = np.tile(x, (grids[i].size * grids[j].size, 1))
        rows[:, i] = np.repeat(np.repeat(grids[i], grids[j].size), n)
        rows[:, j] = np.repeat(np.tile(grids[j], grids[i].size), n)
        two = predict(rows).reshape(-1, n).mean(axis=1).reshape(grids[i].size, grids[j].size) - mean
        values[i, j] = pair_statistic(two, one[i], one[j])
    return values


def _hstat10_quib(model, x, y):
    from quib.explainer import PDP

    explainer = PDP(model, grid=10, sample_size=x.shape[0])
    explainer.fit(x)
    value = explainer.calculate_hstatistics().value
    return {(int(a[1:]), int(b[1:])): v for (a, b), v in zip(value["feature_names"], value["importance"])}


def hstat10(n):
    """At n rows, every row kept: the H-statistics on a grid of 10 beside the batched numpy steps."""
    return _sides(n, _hstat10_quib, lambda model, x, y: _hstat_batched(model, x, 10))


ALE_GRID = 20


@functools.lru_cache(maxsize=2)
def _linear(n):
    """A cheap model on a table of mixed ranges, so that ALE's own steps, not the model, are timed."""
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, FEATURES)) * np.logspace(-2, 3, FEATURES) + np.arange(FEATURES)
    y = x @ rng.normal(size=FEATURES) + np.sin(x[:, 0] * 50)
    return x, LinearRegression().fit(x, y)


def _ale_steps(predict, x, j, grid):
    """First-order ALE written with numpy in one pass: rows without a missing value, moved to their
    bin's two edges, mean step per bin, accumulated and centred."""
    x = x[~np.isnan(x[:, j])]
    column = x[:, j]
    k = np.clip(np.searchsorted(grid, column, side="left"), 1, grid.size - 1)
    low, high = x.copy(), x.copy()
    low[:, j], high[:, j] = grid[k - 1], grid[k]
    steps = predict(high) - predict(low)
    counts = np.bincount(k, minlength=grid.size)[1:]
    sums = np.bincount(k, weights=steps, minlength=grid.size)[1:]
    means = np.divide(sums, counts, out=np.zeros_like(sums), where=counts > 0)
    effects = np.concatenate([[0.0], np.cumsum(means)])
    return effects - np.mean(np.interp(column, grid, effects))


def ale(n):
    import quib.explainer.pdp  # noqa: F401 - ALE's name helper, loaded before the timing
    from quib.explainer import ALE

    from tests.reference.explain import ale_grid

    x, model = _linear(n)
    feature = 3

    def ours():
        value = ALE(model, grid=ALE_GRID, sample_size=n).fit(x).explain("X%d" % feature).value
        return value["outputs"], value["grid_values"][0]

    def theirs():
        grid = ale_grid(x[:, feature], ALE_GRID)
        return _ale_steps(model.predict, x, feature, grid), grid

    return {"quib": ours, "other": theirs}


def _unchecked(run):
    """run, with stacked calls' check of the first call's last rows asked again in the first batch
    skipped (the H-statistic's check of one pair's cell, made in the explainer itself, stays: one
    cell of the 45 pairs')."""
    def call(model, x, y):
        from quib import modelcalls

        kept, modelcalls._Recorder.check_rows = modelcalls._Recorder.check_rows, 0
        try:
            return run(model, x, y)
        finally:
            modelcalls._Recorder.check_rows = kept

    return call


CHECKED = {"pfi": _pfi_quib, "pdp": _pdp_quib([0], "average", 20), "hstat": _hstat_quib}


def check_cost(n, request):
    """A request as made, beside the same request without the check of one call alone."""
    return _sides(n, CHECKED[request], _unchecked(CHECKED[request]))


def _check(quib, other):
    from harness import rel_diff

    a, b = quib[0], other[0]
    if isinstance(a, dict):  # H-statistics by pair: the same pairs, then the values pair by pair
        if set(a) != set(b):
            return float("inf")
        a, b = [a[k] for k in sorted(a)], [b[k] for k in sorted(a)]
    return rel_diff(list(a), list(b))


def _note(quib, other):
    return "in predict: %.0f%% / %.0f%% (quib / other)" % (100 * quib[1] / quib[2], 100 * other[1] / other[2])


def run(quick=False):
    sizes = [2_000, 10_000] if quick else [10_000, 100_000]
    rows = []
    cases = [
        (pfi, {}, "PFI.pfi vs permutation_importance"),
        (pdp, {"features": [0]}, "PDP.explain 1 feature (grid 20) vs partial_dependence"),
        (pdp, {"features": [0, 1], "grid": 10}, "PDP.explain 2 features (grid 10) vs partial_dependence"),
        (pdp, {"features": [2], "kind": "individual"}, "PDP.explain ICE (grid 20) vs partial_dependence individual"),
        (hstat, {}, "PDP.calculate_hstatistics (grid 5, 2000 rows) vs numpy"),
    ]
    for case, params, what in cases:
        rows += [compare(case, n, what, label=f"{n:,} x {FEATURES}", params=params, check=_check, note=_note)
                 for n in sizes]
    rows += [compare(hstat10, n, "PDP.calculate_hstatistics (grid 10, every row) vs numpy batched per pair",
                     label=f"{n:,} x {FEATURES}", check=_check, note=_note)
             for n in ([2_000] if quick else [2_000, 10_000])]
    for request, what in [("pfi", "PFI.pfi"), ("pdp", "PDP.explain 1 feature (grid 20)"),
                          ("hstat", "PDP.calculate_hstatistics (grid 5, 2000 rows)")]:
        # The two sides take about as long: timed in turn, so that a spell of load slows both alike.
        rows += [compare_in_turn(check_cost, n, what + " vs the same without the check of one call alone",
                                 label=f"{n:,} x {FEATURES}", params={"request": request}, rounds=7, check=_check,
                                 note=_note, memory=False)
                 for n in sizes]
    rows += [compare(ale, n, "ALE.explain 1 feature (grid 20, every row) vs numpy steps", label=f"{n:,} x {FEATURES}",
                     check=lambda a, b: _check(a, b) if np.array_equal(a[1], b[1]) else float("inf"))
             for n in ([10_000, 100_000] if quick else [100_000, 1_000_000])]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
