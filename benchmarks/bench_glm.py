"""GLMClassifier without a penalty: fit on n rows of 10 continuous features, against the
scikit-learn model a user fits instead (LogisticRegression without a penalty, the same solver
settings).

quib's fit also checks whether any column or combination of columns separates the classes (so
that it can say so instead of handing over coefficients set by where the solver stopped); the
note gives that check's share of quib's time, measured on one instrumented run. Both sides fit
the same model, so the check compares their coefficients.
"""
import warnings

import numpy as np
from harness import compare, share_inside
from sklearn.linear_model import LogisticRegression

from quib.models.glm import GLMClassifier

warnings.filterwarnings("ignore")
N_FEATURES = 10


def _data(n, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, N_FEATURES)) * np.geomspace(0.1, 100, N_FEATURES)  # features of different ranges
    margin = X @ (rng.normal(size=N_FEATURES) / np.geomspace(0.1, 100, N_FEATURES))
    y = (margin + rng.logistic(size=n) > 0).astype(int)
    return X, y


def quib_fit(X, y):
    model = GLMClassifier().fit(X, y)
    return np.r_[model.intercept_, model.coef_]


def sklearn_fit(X, y):
    model = LogisticRegression(C=np.inf, max_iter=1000, tol=1e-8).fit(X, y)
    return np.r_[model.intercept_, np.ravel(model.coef_)]


def glm(n):
    X, y = _data(n)
    return {"quib": lambda: quib_fit(X, y), "other": lambda: sklearn_fit(X, y)}


def separation_share(n):
    """Fraction of one quib fit spent deciding whether the classes are separated."""
    X, y = _data(n)
    return share_inside(lambda: quib_fit(X, y), [(GLMClassifier, "_separation")])


def run(quick):
    rows = []
    for n in [10_000] if quick else [100_000, 1_000_000]:
        share = separation_share(n)
        rows.append(compare(glm, n, "GLMClassifier fit (no penalty) vs LogisticRegression(C=inf)",
                            label=f"{n:,} x {N_FEATURES}", tolerance=1e-4,
                            note=lambda a, b, share=share: f"separation check: {share:.1%} of quib's time"))
    return rows
