"""The weak-spot and overfit region tables on data a user has, against their numpy formulations
(tests/reference/regions.py), cell for cell: probability metrics on tied scores, slicing features
of very different ranges with tied values, names that do not sort in column order, and missing
values in a column that is not sliced."""
import re

import numpy as np
import pytest

from quib.diagnoser import FrailZone
from quib.diagnoser.frailzone import HistogramSlicing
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


@pytest.mark.parametrize("metric", ["AUC", "LogLoss"])
@pytest.mark.parametrize("features", [["zeta"], ["zeta", "alpha"]])
def test_tables_on_rows_read_on_threads(features, metric):
    # Enough rows that the ranking sorts and the curves are walked on threads (AUC), and that the
    # pairs of bins, merged runs and recounted members are read on threads (LogLoss); scores tied
    # within and across bins.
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
    fz = FrailZone(None, features, metric=metric, threshold=1.02)
    fz.fit(x, y, tr, te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpySlicer(features, metric, threshold=1.02).fit(x[tr], y[tr], x[te], y[te], proba[tr], proba[te], NAMES)
    assert fz.output is not None and fz.output.equals(want)
    of = OverFit(None, features, metric=metric, threshold=1.02, task_type="classification")
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    want = NumpyOverfit(features, threshold=1.02, metric=metric).fit(x, y, proba, tr, te, NAMES)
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


def _first_columns(rng, n):
    """First slice columns whose bins the rounding of their edges can make meet the closing rule
    differently: a large offset, a dozen neighbouring floats (edges a step apart), a few integers
    (rows on the top edge)."""
    offset = 1e6 + rng.random(n) * 1e-3
    neighbours = 1.0 + rng.integers(0, 12, n) * np.spacing(1.0)
    integers = rng.integers(-3, 4, n).astype(float)
    return {"offset": offset, "neighbours": neighbours, "integers": integers}


@pytest.mark.parametrize("first", ["offset", "neighbours", "integers"])
@pytest.mark.parametrize("metric", ["MSE", "LogLoss"])
def test_two_feature_tables_on_edges_rounding_makes_meet(first, metric):
    rng = np.random.default_rng(13)
    n = 20_000
    c1 = _first_columns(rng, n)[first]
    # The second feature: negative, tied, its largest value shared by many rows of every bin.
    c2 = -np.round(rng.random(n) * 40) / 8
    x = np.column_stack([rng.normal(size=n), c2, c1])
    names = ["omega", "beta", "first"]
    signal = (c1 - c1.min()) / (np.ptp(c1) or 1.0) - c2 / 5
    order = rng.permutation(n)
    tr, te = np.sort(order[:14_000]), np.sort(order[14_000:])
    if metric == "MSE":
        y = signal + rng.normal(0, 0.3, n)
        pred = signal.copy()
        pred[tr] = y[tr]  # fitted closely on the training rows
        scores, kind, proba = pred, "regression", None
    else:
        y = (signal + rng.normal(0, 0.3, n) > 0.7).astype(float)
        proba = np.clip(np.round(signal / 2, 2), 0.01, 0.99)
        proba[tr] = np.where(y[tr] > 0, 0.9, 0.1)
        scores, kind, pred = proba, "classification", (proba > 0.5).astype(float)
    features = ["first", "beta"]
    of = OverFit(None, features, metric=metric, threshold=1.05, task_type=kind)
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=pred, prediction_proba=proba, feature_names=names)
    want = NumpyOverfit(features, threshold=1.05, metric=metric).fit(x, y, scores, tr, te, names)
    assert (of.output is None and want is None) or of.output.equals(want)
    fz = FrailZone(None, features, metric=metric, threshold=1.05)
    fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, feature_names=names)
    want = NumpySlicer(features, metric, threshold=1.05).fit(x[tr], y[tr], x[te], y[te], scores[tr], scores[te], names)
    assert (fz.output is None and want is None) or fz.output.equals(want)
    # The slicer alone on rows already cut: its own arrays, not positions into the whole data.
    slicer = HistogramSlicing(slice_features=features, metric=metric, threshold=1.05, min_samples=20)
    table = slicer.fit(x[tr], y[tr], x[te], y[te], train_pred=scores[tr], test_pred=scores[te], feature_names=names,
                       use_test=False)
    assert (table is None and want is None) or table.equals(want)


def _pairs_data(seed=14, n=6000):
    """Two slicing features a user might have: a first of six values far from the second's range
    (four of its ten bins empty), and inside its bins a second spread and tied, constant, of three
    values, a dozen neighbouring floats (edges that rounding makes equal), integers from zero (an
    extreme numpy's own scan decides), and negative; a few test rows beyond the training range of the
    first; targets badly predicted in three bands."""
    rng = np.random.default_rng(seed)
    first = rng.choice([0, 1, 2, 7, 8, 9], n) * 100.0 + 5
    first[:40] = rng.integers(6, 10, 40)  # ten distinct values: ten bins, each value in its own
    second = np.round(rng.normal(50, 20, n), 1)
    for value, part in [(105, lambda m: np.full(m, 7.25)),
                        (205, lambda m: rng.choice([-2.0, 5.5, 9.0], m)),
                        (705, lambda m: 1.0 + rng.integers(0, 12, m) * np.spacing(1.0)),
                        (805, lambda m: rng.integers(0, 6, m).astype(float)),
                        (905, lambda m: np.round(rng.uniform(-50, -10, m), 2))]:
        second[first == value] = part((first == value).sum())
    x = np.column_stack([rng.normal(size=n), second, first])
    signal = first / 900 + second / 100
    bad = ((first == 5) & (second > 50)) | ((first == 905) & (second > -30)) | ((first == 805) & (second < 2))
    y = signal + rng.normal(0, 0.1, n)
    pred = y + rng.normal(size=n) * np.where(bad, 2.0, 0.2)
    order = rng.permutation(n)
    x[order[4000:4020], 2] = np.repeat([-40.0, 960.0], 10)  # test rows beyond the training range
    tr = np.sort(order[:4000])
    pred[tr] = y[tr] + 0.3 * (pred[tr] - y[tr])  # the training rows fitted more closely
    return x, y, pred, tr, np.sort(order[4000:]), ["omega", "beta", "first"]


@pytest.mark.parametrize("metric", ["MSE", "LogLoss"])
def test_two_feature_tables_on_second_features_of_every_shape(metric):
    x, y, pred, tr, te, names = _pairs_data()
    features = ["first", "beta"]
    proba, kind = None, "regression"
    if metric == "LogLoss":
        proba = np.clip(np.round(1 / (1 + np.exp(-(pred - pred.mean()))), 2), 0.01, 0.99)
        y = (y > np.median(y)).astype(float)
        pred, kind = (proba > 0.5).astype(float), "classification"
    scores = pred if proba is None else proba
    fz = FrailZone(None, features, metric=metric, threshold=1.05)
    fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, feature_names=names)
    want = NumpySlicer(features, metric, threshold=1.05).fit(x[tr], y[tr], x[te], y[te], scores[tr], scores[te], names)
    assert want is not None and fz.output.equals(want)
    of = OverFit(None, features, metric=metric, threshold=1.05, task_type=kind)
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=pred, prediction_proba=proba, feature_names=names)
    want = NumpyOverfit(features, threshold=1.05, metric=metric).fit(x, y, scores, tr, te, names)
    assert want is not None and of.output.equals(want)


@pytest.mark.parametrize("weighted", [False, True])
def test_two_feature_search_from_pairs_of_bins_equals_the_search_bin_by_bin(weighted, same_state):
    # A replaced one-feature pass is handed each first-feature bin's rows: the search bin by bin.
    class BinByBin(HistogramSlicing):
        def _fit1d(self, *args, **kwargs):
            return super()._fit1d(*args, **kwargs)

    x, y, pred, tr, te, names = _pairs_data(seed=15)
    w = np.random.default_rng(3).uniform(0.2, 3, y.size) if weighted else None
    fitted = []
    for cls in (HistogramSlicing, BinByBin):
        s = cls(slice_features=["first", "beta"], metric="MSE", threshold=1.05, min_samples=20)
        table = s.fit(x[tr], y[tr], x[te], y[te], train_pred=pred[tr], test_pred=pred[te], feature_names=names,
                      train_sample_weight=None if w is None else w[tr],
                      test_sample_weight=None if w is None else w[te], use_test=False)
        fitted.append((s, table))
    (s, table), (ref, ref_table) = fitted
    assert table is not None and table.equals(ref_table)
    for name in ("bin_stats", "weak_region", "rule_list", "weak_region_stats"):
        assert same_state(getattr(s, name), getattr(ref, name)), name
    assert len(s.weak_region) >= 3  # regions in several first bins, merged runs among them
def _fit_both(x, y, proba, tr, te, features=("zeta", "alpha"), metric="Brier"):
    labels = (proba > 0.5).astype(float)
    fz = FrailZone(None, list(features), metric=metric, threshold=1.05)
    fz.fit(x, y, tr, te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    of = OverFit(None, list(features), metric=metric, threshold=1.05, task_type="classification")
    of.fit(x, y, train_idx=tr, test_idx=te, prediction=labels, prediction_proba=proba, feature_names=NAMES)
    return fz.output, of.output


@pytest.mark.parametrize("form", ["from the end", "mixed signs", "mask", "repeated"])
@pytest.mark.parametrize("features", [["zeta"], ["alpha", "zeta"]])
def test_positions_in_every_accepted_form_give_the_tables_of_their_rows(data, form, features):
    # The base diagnoser bounds the positions once; the searches take them from it, resolving
    # those counted from the end themselves.
    x, y, proba, tr, te = data
    n = y.size
    given = {"from the end": (tr - n, te - n), "mixed signs": (np.where(tr % 2 == 0, tr - n, tr), te),
             "mask": (np.isin(np.arange(n), tr), np.isin(np.arange(n), te)),
             "repeated": (np.concatenate([tr, tr[:700]]), np.repeat(te, 2))}[form]
    rows = [np.flatnonzero(g) if g.dtype == bool else np.where(g < 0, g + n, g) for g in given]
    got_fz, got_of = _fit_both(x, y, proba, *given, features)
    want_fz = NumpySlicer(features, "Brier", threshold=1.05).fit(
        x[rows[0]], y[rows[0]], x[rows[1]], y[rows[1]], proba[rows[0]], proba[rows[1]], NAMES)
    want_of = NumpyOverfit(features, threshold=1.05, metric="Brier").fit(x, y, proba, rows[0], rows[1], NAMES)
    assert got_fz is not None and got_fz.equals(want_fz)
    assert (got_of is None and want_of is None) or got_of.equals(want_of)


@pytest.mark.parametrize("bad, message", [
    (lambda tr, n: np.append(tr, n), "train_idx holds a row position outside the data."),
    (lambda tr, n: np.append(tr, -n - 1), "train_idx holds a row position outside the data."),
    (lambda tr, n: tr.astype(float), "train_idx must hold integer row positions."),
    (lambda tr, n: np.ones(n - 1, dtype=bool), "train_idx as a mask must have one entry per row."),
], ids=["past-the-end", "before-the-start", "floats", "short-mask"])
def test_bad_positions_are_refused_before_any_search(data, bad, message):
    x, y, proba, tr, te = data
    with pytest.raises(QuibError, match=re.escape(message)):
        _fit_both(x, y, proba, bad(tr, y.size), te)


class _MovingRows:
    """A model whose predictions move the training positions it was fitted with past the data."""

    _estimator_type = "classifier"

    def __init__(self, proba, positions):
        self.proba, self.positions = proba, positions

    def predict(self, x):
        self.positions[-1] = 10 ** 9
        return (self.proba > 0.5).astype(float)

    def predict_proba(self, x):
        return np.c_[1 - self.proba, self.proba]


def test_positions_changed_by_the_estimator_after_their_bound_are_bounded_again(data):
    x, y, proba, tr, te = data
    for diagnoser in (FrailZone(None, ["zeta"], metric="Brier"), OverFit(None, ["zeta"], metric="Brier")):
        positions = tr.copy()
        diagnoser.estimator = _MovingRows(proba, positions)
        with pytest.raises(IndexError, match="out of bounds"):
            diagnoser.fit(x, y, positions, te, feature_names=NAMES)


@pytest.mark.parametrize("change", ["other positions", "fewer rows"])
def test_positions_the_base_diagnoser_did_not_bound_are_bounded_by_the_search(data, monkeypatch, change):
    # Positions are taken unbounded only when they are the very arrays bounded in this fit,
    # against as many rows: anything else is bounded again and refused, never read.
    import quib.diagnoser.frailzone as frailzone_module
    import quib.diagnoser.overfit as overfit_module

    x, y, proba, tr, te = data
    base = frailzone_module.BaseDiagnoser

    class Changed(base):
        def fit(self, *args, **kwargs):
            base.fit(self, *args, **kwargs)
            if change == "other positions":
                self.train_idx = np.append(self.train_idx, y.size + 10 ** 6)
            else:
                self.x = self.x[: tr.max()]

    for module in (frailzone_module, overfit_module):
        monkeypatch.setattr(module, "BaseDiagnoser", Changed)
    for fit in (lambda: _fit_both(x, y, proba, tr, te)[0], lambda: _fit_both(x, y, proba, tr, te, ("zeta",))):
        with pytest.raises(IndexError, match="out of bounds"):
            fit()


def test_labels_and_probability_columns_as_users_hand_them(data):
    # A label outside both sets is never read; the positive class sliced out of a two-class table
    # (a strided view) gives the tables of the same probabilities in a contiguous array.
    x, y, proba, tr, te = data
    tr, te = tr[:-5], te[:-5]
    want = _fit_both(x, y, proba, tr, te, ("zeta",))
    other_label = np.where(np.arange(y.size) == data[3][-1], 7.0, y)
    table = np.c_[1 - proba, proba]
    for got in (_fit_both(x, other_label, proba, tr, te, ("zeta",)), _fit_both(x, y, table[:, 1], tr, te, ("zeta",))):
        assert got[0].equals(want[0])
        assert (got[1] is None and want[1] is None) or got[1].equals(want[1])
