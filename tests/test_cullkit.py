"""FeatureSelection: the four measures, the two cutting rules, and the mended faults (no positive
importance, the process-wide random generator, p-values without a value)."""
import json
import math
import os
import re
import subprocess
import sys
import warnings

import dcor
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.dummy import DummyRegressor
from sklearn.impute import SimpleImputer
from sklearn.inspection import permutation_importance
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline

from quib.data import cullkit
from quib.data.causality.core import conditional_independence_test
from quib.data.cullkit import FeatureSelection
from quib.exceptions import QuibError

NAMES = ["zip_density", "age", "Balance", "const", "noise"]  # not in sorted order


@pytest.fixture(scope="module")
def table():
    """Features of very different ranges; the target leans on zip_density and age, not on the
    rest; a constant column."""
    rng = np.random.default_rng(5)
    n = 800
    X = np.column_stack([rng.normal(size=n) * 1e4, rng.uniform(18, 90, size=n), rng.gamma(2, 500, size=n),
                         np.full(n, 3.0), rng.normal(size=n)])
    y = (X[:, 0] / 1e4 * 2 - (X[:, 1] - 54) / 20 + 0.2 * rng.normal(size=n)).reshape(-1, 1)
    return X, y


def selection(table, method, threshold, estimator=None, **kwargs):
    X, y = table
    return FeatureSelection(method=method, estimator=estimator, threshold=threshold, X=X, y=y,
                            feature_names=NAMES, target_name="spend", **kwargs)


def test_pfi_shares_and_accumulated_cut(table):
    X, y = table
    estimator = LinearRegression().fit(X, y.ravel())
    fs = selection(table, "pfi", 0.95, estimator)
    fi, selected = fs.cullkit()
    raw = permutation_importance(estimator, X, y.ravel(), n_repeats=1, scoring="neg_mean_squared_error",
                                 random_state=0)["importances_mean"]
    np.testing.assert_allclose(fi, np.clip(raw, 0, None) / np.clip(raw, 0, None).sum())
    assert selected == [0, 1] and fs.cut_point == 2
    fs.threshold = 1
    assert fs.cullkit()[1][:2] == [0, 1]


def test_pfi_classifier_scores_roc_auc(table):
    X, y = table
    labels = (y > np.median(y)).astype(int)
    estimator = LogisticRegression(max_iter=2000).fit(X[:, :2] / [1e4, 100], labels.ravel())
    fs = FeatureSelection(method="pfi", estimator=estimator, threshold=0.9, X=X[:, :2] / [1e4, 100], y=labels,
                          feature_names=NAMES[:2], target_name="high")
    fi, selected = fs.cullkit()
    assert fi.sum() == pytest.approx(1.0) and selected


def test_pfi_without_positive_importance_selects_none_and_says_so(table):
    X, y = table
    fs = selection(table, "pfi", 0.99, DummyRegressor().fit(X, y.ravel()))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fi, selected = fs.cullkit()
    assert selected == [] and fs.cut_point == 0
    np.testing.assert_array_equal(fi, np.zeros(5))
    assert [(str(w.message), w.filename) for w in caught] == [
        ("No feature has a positive permutation importance: no feature is selected.", __file__)]


def test_pfi_names_a_missing_value_that_the_model_cannot_take(table):
    """A model without an imputer refuses missing values in its own library's words: the first one
    (row by row) is named by feature and row; a model that fills them is measured as it is."""
    X, y = table[0].copy(), table[1]
    X[[9, 7], [1, 2]] = np.nan
    bare = LinearRegression().fit(table[0], y.ravel())
    with pytest.raises(QuibError, match=re.escape(
            "The model cannot predict X: feature 'Balance' is missing in row 7, and the model takes no missing values. "
            "Fill them first, or give a model that fills them.")):
        selection((X, y), "pfi", 0.95, bare).cullkit()
    # a frame's row by its label, a pair of a MultiIndex as the user writes it
    labels = pd.MultiIndex.from_arrays([np.where(np.arange(len(X)) % 2, "east", "west"), np.arange(len(X)) + 510])
    framed = pd.DataFrame(X, columns=NAMES, index=labels)
    with pytest.raises(QuibError, match=re.escape("feature 'Balance' is missing in row ('east', 517), and")):
        selection((framed, y), "pfi", 0.95, bare).cullkit()
    filling = make_pipeline(SimpleImputer(), LinearRegression()).fit(X, y.ravel())
    fi, _ = selection((X, y), "pfi", 0.95, filling).cullkit()
    raw = permutation_importance(filling, X, y.ravel(), n_repeats=1, scoring="neg_mean_squared_error",
                                 random_state=0)["importances_mean"]
    np.testing.assert_allclose(fi, np.clip(raw, 0, None) / np.clip(raw, 0, None).sum())

    class OneShort(RegressorMixin, BaseEstimator):
        """Takes missing values, but predicts a row too few: its failure is its own."""

        def fit(self, X, y):
            self.fitted_ = True
            return self

        def predict(self, X):
            return np.zeros(len(X) - 1)

    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        selection((X, y), "pfi", 0.95, OneShort().fit(X, y)).cullkit()


def test_correlation_signed_measure_and_strict_absolute_cut(table):
    X, y = table
    fs = selection(table, "cor", 0.1)
    fi, selected = fs.cullkit()
    want = pd.DataFrame(np.hstack([X, y])).corr().iloc[:-1, -1].fillna(0).values
    np.testing.assert_allclose(fi, want)
    assert fi[1] < 0 and fi[3] == 0  # age pulls the target down; the constant column counts 0
    assert selected == [0, 1]  # ordered by signed value: the negative correlation comes last
    fs.threshold = abs(fi[1])
    assert fs.cullkit()[1] == [0]  # a value equal to the threshold is never selected
    spearman = selection(table, "cor", 0.1, algorithm="spearman").cullkit()[0]
    np.testing.assert_allclose(spearman, pd.DataFrame(np.hstack([X, y])).corr("spearman").iloc[:-1, -1].fillna(0))
    assert selection(table, "cor", 1).cullkit()[1] == []


def test_correlation_with_missing_values(table):
    X, y = table
    X = X.copy()
    X[::7, 2] = np.nan
    fi, _ = FeatureSelection(method="cor", threshold=0.1, X=X, y=y, feature_names=NAMES, target_name="spend").cullkit()
    assert np.isfinite(fi).all()
    # a target of fewer than two values leaves no correlation to read: refused, not 0 for every feature
    for kept in (0, 1):
        gaps = np.full_like(y, np.nan)
        gaps[:kept] = y[:kept]
        with pytest.raises(QuibError, match=re.escape("y holds %d value(s): the correlation needs a target value on "
                                                      "two rows at least." % kept)):
            selection((table[0], gaps), "cor", 0.1).cullkit()


def test_rit_selects_dependent_features_by_descending_p_value(table):
    X, y = table
    fs = selection(table, "rit", 0.01)
    fi, selected = fs.cullkit()
    want = [conditional_independence_test(X[:, [i]], y, None, method="rcit", num_f=25, num_f2=5,
                                          n_subsamples=100, seed=0)[0] for i in range(5)]
    assert fi == want
    assert fi[3] == 1 and sorted(selected) == [0, 1]
    assert [fi[i] for i in selected] == sorted((fi[i] for i in selected), reverse=True)
    assert fs.cut_point == 5


def test_rit_never_selects_a_p_value_without_value(table, monkeypatch):
    values = iter([math.nan, 0.001, 0.5, 0.02, math.nan])
    monkeypatch.setattr(cullkit, "conditional_independence_test", lambda *a, **k: (next(values), 1.0))
    fi, selected = selection(table, "rit", 0.05).cullkit()
    assert sorted(selected) == [1, 3]
    monkeypatch.setattr(cullkit, "conditional_independence_test", lambda *a, **k: (0.1, 1.0, "extra"))
    with pytest.raises(ValueError, match="too many values to unpack"):
        selection(table, "rit", 0.05).cullkit()


def test_distance_correlation_uses_a_local_sample(table):
    X, y = table
    np.random.seed(12)
    untouched = np.random.random(3)
    np.random.seed(12)
    fi, selected = selection(table, "dcor", 0.1, random_state=4).cullkit()
    np.testing.assert_array_equal(np.random.random(3), untouched)  # the global generator is not reseeded
    # fewer than 5000 rows: every row once, whose order does not change a distance correlation
    want = [dcor.distance_correlation(X[:, i], y.ravel()) for i in range(5)]
    np.testing.assert_allclose(fi, want, rtol=1e-9, atol=1e-12)
    assert sorted(selected) == [0, 1]


def test_distance_correlation_samples_5000_rows():
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(6000, 2)), rng.normal(size=(6000, 1))
    fs = FeatureSelection(method="dcor", X=X, y=y, feature_names=["b", "a"], target_name="t", random_state=3)
    rows = np.random.RandomState(3).choice(np.arange(6000), size=5000, replace=False)
    want = [dcor.distance_correlation(X[rows, i], y[rows].ravel()) for i in range(2)]
    np.testing.assert_allclose(fs._cal_distcorr(), want, rtol=1e-12)


@pytest.mark.parametrize("fi, rule, larger, threshold, want, cut", [
    ([0.3, 0.6, 0.1], "accumulated", True, 0.5, [1], 1),
    ([0.3, 0.6, 0.1], "accumulated", True, 2.0, [1, 0, 2], 3),
    ([0.2, -0.9, 0.05], "absolute", True, 0.1, [0, 1], 3),
    ([0.2, 0.01, 0.5], "absolute", False, 0.3, [0, 1], 3),
    ([0.2, 0.01, 0.5], "other", True, 0.3, [], 3),
])
def test_compute_feature_ind_rules(fi, rule, larger, threshold, want, cut):
    fs = FeatureSelection(threshold=threshold)
    assert fs._compute_feature_ind(fi, method=rule, select_larger=larger) == want
    assert fs.cut_point == cut


def test_unknown_method_and_bad_threshold(table):
    fs = selection(table, "mutual_info", 0.1)
    with pytest.raises(ValueError, match='method must be one of "pfi", "cor", "rit" and "dcor".'):
        fs.cullkit()
    assert not hasattr(fs, "cut_point")
    with pytest.raises(ValueError, match="threshold must be a real number."):
        selection(table, "cor", "0.1").cullkit()


def test_parameters_are_stored_unchanged():
    fs = FeatureSelection(method="dcor", threshold=0.3, random_state=9)
    assert (fs.method, fs.algorithm, fs.threshold, fs.estimator, fs.random_state) == ("dcor", "pearson", 0.3, None, 9)


@pytest.mark.parametrize("shape", ["ndarray", "Series", "list", "column"])
@pytest.mark.parametrize("method", ["cor", "dcor", "rit"])
def test_one_dimensional_target_and_frame_features(table, method, shape):
    """A 1-D target (the everyday form) and the features as a DataFrame or a list of rows give what
    the n x 1 column and the array give."""
    X, y = table
    flat = y.ravel()
    target = {"ndarray": flat, "Series": pd.Series(flat, name="spend"), "list": list(flat), "column": y}[shape]
    frame = pd.DataFrame(X, columns=NAMES)
    got = FeatureSelection(method=method, threshold=0.1, X=frame, y=target, feature_names=NAMES,
                           target_name="spend").cullkit()
    want = selection(table, method, 0.1).cullkit()
    np.testing.assert_allclose(got[0], want[0])
    assert got[1] == want[1]
    rows = FeatureSelection(method=method, threshold=0.1, X=X.tolist(), y=target, feature_names=NAMES,
                            target_name="spend").cullkit()
    np.testing.assert_allclose(rows[0], want[0])
    if method == "cor":
        with np.errstate(invalid="ignore", divide="ignore"):  # the constant feature has no correlation
            np.testing.assert_allclose(got[0], frame.corrwith(pd.Series(flat)).fillna(0))


def test_distance_correlation_puts_the_mean_in_place_of_a_missing_value(table):
    X, y = table
    X = X.copy()
    X[[3, 40, 41], 0] = np.nan
    X[:, 2] = np.nan  # a feature without any value stands at 0: no relation
    fi, selected = selection((X, y), "dcor", 0.1).cullkit()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the mean of a feature without any value
        filled = np.where(np.isnan(X), np.nan_to_num(np.nanmean(X, axis=0)), X)
    want = [dcor.distance_correlation(filled[:, i], y.ravel()) for i in range(5)]
    np.testing.assert_allclose(fi, want, rtol=1e-9, atol=1e-12)
    assert 0 in selected and 2 not in selected and fi[0] > 0.5


@pytest.mark.parametrize("method", ["pfi", "cor", "rit", "dcor"])
@pytest.mark.parametrize("where, value, message", [
    ("X", np.inf, "X holds 1 infinite value(s): the measures take finite numbers only."),
    ("y", -np.inf, "y holds 1 infinite value(s): the measures take finite numbers only."),
    ("y", np.nan, "y holds 1 missing value(s): the target needs a value on every row"),
])
def test_infinite_values_and_a_target_without_value_are_refused_by_name(table, method, where, value, message):
    X, y = table[0].copy(), table[1].copy()
    (X if where == "X" else y)[5, 0] = value
    estimator = LinearRegression().fit(table[0], table[1].ravel())
    fs = selection((X, y), method, 0.5, estimator)
    if method == "cor" and np.isnan(value):
        # the correlation reads each pair's complete rows, as pandas does
        np.testing.assert_allclose(fs.cullkit()[0], pd.DataFrame(np.hstack([X, y])).corr().iloc[:-1, -1].fillna(0))
        return
    with pytest.raises(QuibError, match=re.escape(message)):
        fs.cullkit()


def test_the_randomized_test_refuses_a_feature_without_value_by_name(table):
    X = table[0].copy()
    X[[2, 9], 1] = np.nan
    with pytest.raises(QuibError, match=re.escape("X holds 2 missing value(s): the randomized independence test "
                                                  "needs a value on every row")):
        selection((X, table[1]), "rit", 0.05).cullkit()


def test_distance_correlation_says_once_before_the_first_wait(tmp_path):
    """dcor compiles its kernels when it is first imported in a process: a notice says so before
    that import, and only once."""
    script = """
import sys, warnings
import numpy as np
from quib.data.cullkit import FeatureSelection
from quib.exceptions import QuibNotice
seen = []
warnings.showwarning = lambda message, category, filename, lineno, *a, **k: seen.append(
    (category.__name__, str(message), "dcor" in sys.modules, filename, lineno))
warnings.simplefilter("always")
X = np.random.default_rng(0).normal(size=(40, 2))
for _ in range(2):
    FeatureSelection("dcor", X=X, y=X[:, 0], feature_names=["b", "a"], target_name="t", threshold=0.5).cullkit()
print(repr(seen))
"""
    path = tmp_path / "notebook_cell.py"
    path.write_text(script)
    out = subprocess.run([sys.executable, str(path)], capture_output=True, text=True, check=True).stdout
    seen = eval(out)
    assert len(seen) == 1
    category, message, loaded, filename, line = seen[0]
    assert category == "QuibNotice" and message.startswith("Distance correlation: loading dcor") and not loaded
    # at the user's line, not inside the package
    assert (filename, line) == (str(path), script.splitlines().index(
        '    FeatureSelection("dcor", X=X, y=X[:, 0], feature_names=["b", "a"], target_name="t", threshold=0.5).cullkit()') + 1)


# A user's table: features of different ranges, one of tied integers; the target leans on two.
SELECTION_TABLE = """
rng = np.random.default_rng(3)
X = np.column_stack([rng.normal(size=90) * 1e3, rng.integers(0, 4, size=90), rng.uniform(size=90)])
y = (X[:, 0] / 1e3) ** 2 + X[:, 1] + 0.1 * rng.normal(size=90)
"""


def test_processes_first_selecting_by_distance_correlation_at_once_all_select(tmp_path):
    """numba's on-disk cache of dcor's kernels is torn when several processes compile them at once,
    and every later process then aborts: several first uses at once on an empty cache, then one
    more, all select, with dcor's own figures."""
    script = """
import json
import numpy as np
from quib.data.cullkit import FeatureSelection
""" + SELECTION_TABLE + """
fi, selected = FeatureSelection("dcor", X=X, y=y, feature_names=["zeta", "age", "noise"], target_name="t",
                                threshold=0.3).cullkit()
print(json.dumps([list(map(float, fi)), list(map(int, selected))]))
"""
    path = tmp_path / "first_selection.py"
    path.write_text(script)
    env = dict(os.environ, NUMBA_CACHE_DIR=str(tmp_path / "numba"), PYTHONWARNINGS="ignore")

    def start():
        return subprocess.Popen([sys.executable, str(path)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def finish(process):
        out, err = process.communicate(timeout=900)
        assert process.returncode == 0, err[-2000:]
        return json.loads(out)

    together = [finish(p) for p in [start() for _ in range(4)]]
    after = finish(start())
    table = {"np": np}
    exec(SELECTION_TABLE, table)
    X, y = table["X"], table["y"]
    want = [dcor.distance_correlation(X[:, f], y) for f in range(3)]
    for fi, selected in together + [after]:
        np.testing.assert_allclose(fi, want, rtol=1e-10)
        assert selected == [int(f) for f in np.argsort(want)[::-1] if want[f] > 0.3]
