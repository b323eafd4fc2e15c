"""The weak-spot and overfit region tables on data a user has, against their numpy formulations
(tests/reference/regions.py), cell for cell: probability metrics on tied scores, slicing features
of very different ranges with tied values, names that do not sort in column order, and missing
values in a column that is not sliced."""
import re

import numpy as np
import pytest

from quib.diagnoser import FrailZone
from quib.diagnoser.overfit import OverFit
from quib.exceptions import TARGET_NOT_FINITE, QuibError
from tests.reference.regions import NumpyOverfit, NumpySlicer

NAMES = ["zeta", "alpha", "mid"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 6000
    x = np.column_stack([rng.integers(0, 7, n).astype(float) * 1000.0,  # few distinct values, wide range
                         np.round(rng.normal(0, 0.01, n), 4),               # narrow range, ties
                         rng.uniform(-5, 5, n)])
    x[rng.random(n) < 0.05, 2] = np.nan
    signal = x[:, 0] / 6000 - 50 * x[:, 1]
    y = (signal + rng.normal(0, 0.4, n) > 0.5).astype(float)
    proba = np.round(1 / (1 + np.exp(-3 * (signal - 0.5))), 2)  # scores tied within and across bins
    noisy = (x[:, 0] == 3000) & (x[:, 1] > 0)
    proba[noisy] = rng.random(noisy.sum()).round(2)
    order = rng.permutation(n)
    return x, y, proba, np.sort(order[:4000]), np.sort(order[4000:])


@pytest.mark.parametrize("metric", ["AUC", "LogLoss", "Brier"])
@pytest.mark.parametrize("features", [["zeta"], ["alpha"], ["zeta", "alpha"], ["alpha", "zeta"]])
def test_tables_equal_their_numpy_formulations(data, metric, features):
    x, y, proba, tr, te = data
    labels = (proba > 0.5).astype(float)
    fz = FrailZone(None, features, metric=metric, threshold=1.05)
    fz.fit(x, y, tr, te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpySlicer(features, metric, threshold=1.05).fit(x[tr], y[tr], x[te], y[te], proba[tr], proba[te], NAMES)
    assert fz.output is not None and fz.output.equals(want)

    of = OverFit(None, features, metric=metric, threshold=1.05, task_type="classification")
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpyOverfit(features, threshold=1.05, metric=metric).fit(x, y, proba, tr, te, NAMES)
    assert (of.output is None and want is None) or of.output.equals(want)


@pytest.mark.parametrize("features", [["zeta"], ["zeta", "alpha"]])
def test_auc_tables_on_rows_ranked_and_walked_on_threads(features):
    # Enough rows that the ranking sorts and the curves are walked on threads; scores tied within
    # and across bins.
    rng = np.random.default_rng(12)
    n = 400_000
    x = np.column_stack([rng.integers(0, 7, n) * 1000.0, np.round(rng.normal(0, 0.01, n), 3), rng.random(n)])
    signal = x[:, 0] / 6000 - 50 * x[:, 1]
    y = (signal + rng.normal(0, 0.4, n) > 0.5).astype(float)
    proba = np.round(1 / (1 + np.exp(-3 * (signal - 0.5))), 3)
    order = rng.permutation(n)
    tr, te = np.sort(order[:280_000]), np.sort(order[280_000:])
    band = tr[x[tr, 0] == 3000]  # training rows fitted closely there: an overfit region
    proba[band] = np.round(0.1 + 0.8 * y[band] + rng.uniform(-0.05, 0.05, band.size), 3)
    labels = (proba > 0.5).astype(float)
    fz = FrailZone(None, features, metric="AUC", threshold=1.02)
    fz.fit(x, y, tr, te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpySlicer(features, "AUC", threshold=1.02).fit(x[tr], y[tr], x[te], y[te], proba[tr], proba[te], NAMES)
    assert fz.output is not None and fz.output.equals(want)
    of = OverFit(None, features, metric="AUC", threshold=1.02, task_type="classification")
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpyOverfit(features, threshold=1.02, metric="AUC").fit(x, y, proba, tr, te, NAMES)
    assert of.output is not None and of.output.equals(want)


@pytest.mark.parametrize("metric", ["AUC", "LogLoss"])
def test_missing_targets_are_refused(data, metric):
    x, y, proba, tr, te = data
    y = y.copy()
    y[tr[3]] = np.nan
    for diagnoser in (FrailZone(None, ["zeta"], metric=metric),
                      OverFit(None, ["zeta"], metric=metric, task_type="classification")):
        with pytest.raises(QuibError, match=re.escape(TARGET_NOT_FINITE)):
            diagnoser.fit(x, y, train_idx=tr, test_idx=te, prediction=proba, prediction_proba=proba,
                          feature_names=NAMES)
