"""Global interpretation of the depth-1 boosted (XGB1) and tree-sum (FIGS) models, and the
step-function lookup, against the numpy formulations a user would write.

The models are fitted once on 20,000 rows; the interpretation runs on n rows of 10 features. The
"model share" in a row's label is the part of quib's time spent inside the model's own callbacks
(partial_dependence for XGB1, the trees' predict for FIGS), measured on one instrumented run.
"""
import functools
import time
import warnings

import numpy as np
from harness import compare

from quib import _native
from quib.models import FIGSRegressor, XGB1Regressor
from tests.reference import models as ref

warnings.filterwarnings("ignore")
N_FEATURES = 10
FIT_ROWS = 20_000


def _data(n, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, N_FEATURES))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + 0.5 * X[:, 2] * (X[:, 3] > 0) + rng.normal(scale=0.1, size=n)
    return X, y


@functools.lru_cache(maxsize=None)
def _model(kind):
    X, y = _data(FIT_ROWS, seed=1)
    if kind == "xgb1":
        return XGB1Regressor(n_estimators=100).fit(X, y)
    return FIGSRegressor(max_iter=30, max_depth=4).fit(X, y)


def _weighted(importance):
    """One number that changes with every entry and with their order."""
    return float(np.dot(np.asarray(importance), np.arange(1, len(importance) + 1)))


def numpy_xgb1_interpret(model, X, grid_size=100):
    """Densities, importances and effect curves of an additive step-function model in numpy."""
    items = list(model.effects_["1D"].values())
    outputs = np.column_stack([
        ref.step_lookup_1d(X, it["fidx"][0], it["splits"][1:-1], it["values"]) for it in items
    ])
    for j in range(X.shape[1]):
        np.histogram(X[:, j], bins=10, density=True)
    v = np.var(outputs, axis=0)
    importance = v / v.sum()
    for it in items:
        j = it["fidx"][0]
        grid = np.zeros((grid_size, X.shape[1]))
        grid[:, j] = np.linspace(X[:, j].min(), X[:, j].max(), grid_size)
        ref.step_lookup_1d(grid, j, it["splits"][1:-1], it["values"])
    return importance


def numpy_figs_interpret(model, X):
    """Each tree's share of the summed variances of the trees' predictions, in numpy."""
    pred = np.column_stack([t.predict(X) for t in model.trees_.values()])
    raw = np.diag(np.cov(pred.T).reshape(pred.shape[1], pred.shape[1]))
    return raw / raw.sum()


def _model_share(unp, X, callback_owner, name):
    """Fraction of one global_interpret spent in callback_owner.<name>."""
    spent = [0.0]
    original = getattr(callback_owner, name)
    own = name in vars(callback_owner)

    def timed(*args, **kwargs):
        start = time.perf_counter()
        try:
            return original(*args, **kwargs)
        finally:
            spent[0] += time.perf_counter() - start

    setattr(callback_owner, name, timed)
    try:
        start = time.perf_counter()
        unp.global_interpret(X=X)
        total = time.perf_counter() - start
    finally:
        if own:
            setattr(callback_owner, name, original)
        else:
            delattr(callback_owner, name)
    return spent[0] / total


def _interpret_case(kind, n, numpy_side, attribute):
    X, _ = _data(n)
    model = _model(kind)
    unp = model.parse_model()

    def quib():
        unp.global_interpret(X=X)
        return _weighted(getattr(unp, attribute))

    return {"quib": quib, "other": lambda: _weighted(numpy_side(model, X))}


def xgb1(n):
    return _interpret_case("xgb1", n, numpy_xgb1_interpret, "feature_importance_")


def figs(n):
    return _interpret_case("figs", n, numpy_figs_interpret, "tree_importance_")


def lookup(n):
    rng = np.random.default_rng(2)
    X = rng.normal(size=(n, N_FEATURES))
    edges = np.sort(rng.normal(size=64))
    values = rng.normal(size=65)
    return {
        "quib": lambda: float(_native.step_lookup_1d(X, 3, edges, values).sum()),
        "other": lambda: float(ref.step_lookup_1d(X, 3, edges, values).sum()),
    }


def run(quick):
    rows = []
    for n in [10_000, 100_000] if quick else [100_000, 1_000_000]:
        X, _ = _data(n)
        m = _model("xgb1")
        share = _model_share(m.parse_model(), X, m, "partial_dependence")
        rows.append(compare(xgb1, n, f"XGB1 global_interpret vs numpy (model share {share:.0%})",
                            label=f"{n:,} x {N_FEATURES}", tolerance=1e-9))
        m = _model("figs")
        tree = next(iter(m.trees_.values()))
        share = _model_share(m.parse_model(), X, type(tree), "predict")
        rows.append(compare(figs, n, f"FIGS global_interpret vs numpy (model share {share:.0%})",
                            label=f"{n:,} x {N_FEATURES}", tolerance=1e-9))
    for n in [100_000, 1_000_000] if quick else [100_000, 1_000_000, 10_000_000]:
        rows.append(compare(lookup, n, "step lookup (64 cuts) vs searchsorted + gather", tolerance=0.0))
    return rows
