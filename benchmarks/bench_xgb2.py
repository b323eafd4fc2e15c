"""XGB2: purification of 2-D effect tables and XGB2Regressor fit + parse_model.

Purification of random tables under random weights, against the numpy formulation of the same
sweeps (vectorised per axis, and line by line as the sweep is first written) and against
interpret-core's ``purify``: the purified tables agree within the tolerance, and the note gives the
purity invariants of quib's result (the largest weighted line mean left, and how far the table plus
its marginals is from the table first given). The peer also centres the marginals into an
intercept, so only the pure tables are compared with it.

XGB2Regressor.fit + parse_model against fitting the same XGBoost booster directly (what a user would
run without the interpretation): both predict the same; the note gives the share of quib's time
spent inside XGBoost (training, reading the trees, margins), measured on one instrumented run.
"""
import numpy as np
from harness import compare, share_inside

from tests.reference import models as ref
from quib.models.xgb2.purify import check_md, purifymd

TOL = 1e-8
N_FEATURES = 10


def _table(n, seed=0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, n)), rng.uniform(0, 1, size=(n, n))


def _quib(mat, w):
    out = mat.copy()
    margs, _ = purifymd(out, densities=w, tol=TOL)
    return out, margs


def purify_numpy(n):
    mat, w = _table(n)
    return {"quib": lambda: _quib(mat, w)[0], "other": lambda: ref.purify(mat.copy(), w, tol=TOL)[1]}


def purify_line_by_line(n):
    mat, w = _table(n)
    return {"quib": lambda: _quib(mat, w)[0], "other": lambda: ref.purify_line_by_line(mat.copy(), w, tol=TOL)[1]}


def purify_peer(n):
    from interpret.utils import purify

    mat, w = _table(n)
    return {"quib": lambda: _quib(mat, w)[0],
            "other": lambda: purify(mat.copy(), w, tolerance=TOL, is_randomized=False)[0]}


def invariants(n):
    mat, w = _table(n)
    out, margs = _quib(mat, w)
    rebuilt = out + np.expand_dims(margs[0], 0) + np.expand_dims(margs[1], 1)
    return (f"quib: largest weighted line mean {check_md(out, w):.0e}, "
            f"table + marginals off by {np.max(np.abs(rebuilt - mat)):.0e}")


def _data(n, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, N_FEATURES))
    y = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * X[:, 3] + rng.normal(scale=0.1, size=n)
    return X, y


def quib_fit_parse(X, y):
    from quib.models import XGB2Regressor

    model = XGB2Regressor().fit(X, y)
    model.parse_model()
    return model.predict(X[:1000])


def xgboost_fit(X, y):
    from xgboost import XGBRegressor

    model = XGBRegressor(max_depth=2, n_estimators=100, eta=0.3, gamma=0, tree_method="auto", max_bin=256,
                         reg_lambda=0, reg_alpha=0, monotone_constraints="(" + ", ".join(["0"] * N_FEATURES) + ")",
                         random_state=0)
    model.fit(X, y)
    return model.predict(X[:1000])


def xgb2(n):
    X, y = _data(n)
    # XGBoost's first fit in a process starts its thread pool; neither side should pay for that
    xgboost_fit(X[:2000], y[:2000])
    return {"quib": lambda: quib_fit_parse(X, y), "other": lambda: xgboost_fit(X, y)}


def xgboost_share(n):
    """Fraction of one quib fit + parse_model spent inside XGBoost (training, reading the trees,
    margins)."""
    import xgboost

    X, y = _data(n)
    return share_inside(lambda: quib_fit_parse(X, y), [(xgboost.XGBModel, "fit"), (xgboost.XGBModel, "predict"),
                                                       (xgboost.Booster, "save_raw")])


def run(quick):
    rows = []
    for n in [64] if quick else [64, 256]:
        note = invariants(n)
        label = f"{n} x {n}"
        rows.append(compare(purify_numpy, n, "purifymd vs numpy sweeps (vectorised per axis)", label=label,
                            tolerance=1e-9, note=lambda a, b, note=note: note))
        rows.append(compare(purify_line_by_line, n, "purifymd vs numpy sweeps (line by line)", label=label,
                            tolerance=1e-9, memory=False))
        rows.append(compare(purify_peer, n, "purifymd vs interpret-core purify", label=label, tolerance=1e-6,
                            memory=False, note=lambda a, b: "pure tables compared; the peer centres the marginals too"))
    for n in [10_000] if quick else [100_000, 1_000_000]:
        share = xgboost_share(n)
        rows.append(compare(xgb2, n, "XGB2Regressor fit + parse_model vs XGBoost fit", label=f"{n:,} x {N_FEATURES}",
                            tolerance=1e-6,
                            note=lambda a, b, share=share: f"inside XGBoost: {share:.1%} of quib's time"))
    return rows


if __name__ == "__main__":
    import sys

    from harness import main

    sys.exit(main())
