"""GAMRegressor: fit + parse_model + global_interpret, against the same steps written directly on
pyGAM (a LinearGAM with one spline term per feature, its partial dependence on each feature's grid
and numpy's densities).

Both sides fit the same model, so the check compares their coefficients. The note gives the share
of quib's time spent inside pyGAM (its fit and partial_dependence), measured on one instrumented run.

"interpretation" is parse_model + global_interpret of a model fitted once on 20,000 rows, on n rows,
against the pyGAM formulation a user writes: each feature's partial dependence over the rows once,
the variances of those columns as the importances, the densities and each feature's grid. Both
give the same feature and effect importances.
"""
import functools
import warnings

import numpy as np
from harness import compare, share_inside
from pygam import LinearGAM, s

from quib.models import GAMRegressor

warnings.filterwarnings("ignore")
N_FEATURES = 10
N_SPLINES = 10
GRID = 100


def _data(n, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, N_FEATURES))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + 0.5 * X[:, 2] ** 2 + rng.normal(scale=0.1, size=n)
    return X, y


def quib_steps(X, y):
    model = GAMRegressor(n_splines=N_SPLINES).fit(X, y)
    model.parse_model().global_interpret(X=X, y=y, sample_weight=None)
    return np.asarray(model.__model__.coef_)


def _densities_and_grids(model, X):
    """Each feature's density and its partial dependence on an even grid over its range."""
    for j in range(X.shape[1]):
        np.histogram(X[:, j], bins=10, density=True)
        grid = np.zeros((GRID, X.shape[1]))
        grid[:, j] = np.linspace(X[:, j].min(), X[:, j].max(), GRID)
        model.partial_dependence(j, grid)


def pygam_steps(X, y):
    terms = s(0, n_splines=N_SPLINES, lam=0.6)
    for j in range(1, X.shape[1]):
        terms += s(j, n_splines=N_SPLINES, lam=0.6)
    model = LinearGAM(terms).fit(X, y)
    outputs = np.column_stack([model.partial_dependence(j, X) for j in range(X.shape[1])])
    _densities_and_grids(model, X)
    np.var(outputs, axis=0)
    return np.asarray(model.coef_)


def gam(n):
    X, y = _data(n)
    return {"quib": lambda: quib_steps(X, y), "other": lambda: pygam_steps(X, y)}


def pygam_share(n):
    """Fraction of one quib run spent in pyGAM's fit and partial_dependence."""
    X, y = _data(n)
    return share_inside(lambda: quib_steps(X, y), [(LinearGAM, "fit"), (LinearGAM, "partial_dependence")])


FIT_ROWS = 20_000


@functools.lru_cache(maxsize=None)
def _fitted():
    X, y = _data(FIT_ROWS, seed=1)
    return GAMRegressor(n_splines=N_SPLINES).fit(X, y)


def quib_interpretation(model, X):
    unp = model.parse_model()
    unp.global_interpret(X=X, y=None, sample_weight=None)
    return [unp.feature_importance_, unp.effect_importance_]


def pygam_interpretation(model, X):
    gam = model.__model__
    outputs = np.column_stack([gam.partial_dependence(j, X) for j in range(X.shape[1])])
    _densities_and_grids(gam, X)
    v = np.var(outputs, axis=0)
    return [v / v.sum(), v / v.sum()]


def interpretation(n):
    model = _fitted()
    X, _ = _data(n)
    return {"quib": lambda: quib_interpretation(model, X), "other": lambda: pygam_interpretation(model, X)}


def run(quick):
    rows = []
    for n in [10_000] if quick else [10_000, 100_000]:
        share = pygam_share(n)
        rows.append(compare(gam, n, "GAM fit + parse_model + global_interpret vs pyGAM directly",
                            label=f"{n:,} x {N_FEATURES}", tolerance=1e-6,
                            note=lambda a, b, share=share: f"inside pyGAM: {share:.1%} of quib's time"))
    for n in [10_000] if quick else [100_000, 1_000_000]:
        rows.append(compare(interpretation, n, "GAM parse_model + global_interpret vs pyGAM partial dependence",
                            label=f"{n:,} x {N_FEATURES}", tolerance=1e-12))
    return rows

