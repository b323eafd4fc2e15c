"""Inputs that every diagnoser must refuse alike, through the pre-scored entry points (which run
the diagnostics API on the data as given) and through the diagnosers themselves."""
import numpy as np
import pytest

import quib.verdictprobe as vp
from quib.diagnoser import Accuracy
from quib.exceptions import QuibError


@pytest.fixture(scope="module")
def scored():
    rng = np.random.default_rng(5)
    n = 300
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + rng.normal(scale=0.8, size=n) > 0).astype(int)
    proba = 1 / (1 + np.exp(-x[:, 0]))
    order = rng.permutation(n)
    return dict(x=x, y=y, prediction=(proba > 0.5).astype(int), prediction_proba=proba,
                feature_names=["a", "b", "c"], feature_types=["numerical"] * 3, target_name="t",
                train_idx=order[:200], test_idx=order[200:], task_type="classification", random_state=0)


def minus_one_plus_one(d):
    return dict(d, y=2 * d["y"] - 1, prediction=2 * d["prediction"] - 1)


def three_classes(d):
    y = d["y"].copy()
    y[::7] = 2
    return dict(d, y=y)


def nan_target(d):
    return dict(d, y=np.where(np.arange(d["y"].size) == d["test_idx"][0], np.nan, d["y"]))


def inf_target(d):
    return dict(d, y=np.where(np.arange(d["y"].size) == d["train_idx"][0], np.inf, d["y"]))


def proba_above_one(d):
    return dict(d, prediction_proba=d["prediction_proba"] * 1.5)


def three_proba_columns(d):
    p = d["prediction_proba"]
    return dict(d, prediction_proba=np.c_[(1 - p) / 2, (1 - p) / 2, p])


def unknown_feature_type(d):
    return dict(d, feature_types=["numerical", "numeric", "numerical"])


def duplicated_name(d):
    return dict(d, feature_names=["a", "b", "a"])


def text_column(d):
    x = d["x"].astype(object)
    x[:, 1] = ["v%d" % i for i in range(x.shape[0])]
    return dict(d, x=x)


def dates_column(d):
    return dict(d, x=np.arange(d["x"].size).reshape(d["x"].shape).astype("datetime64[D]"))


CASES = [
    (minus_one_plus_one, "A classifier's target must be coded 0 and 1 (1 the positive class)."),
    (three_classes, "Only regression and binary classification are supported: the target holds 3 classes."),
    (nan_target, "The target and the predictions must be finite numbers on every training and test row."),
    (inf_target, "The target and the predictions must be finite numbers on every training and test row."),
    (proba_above_one, "Predicted probabilities must lie between 0 and 1."),
    (three_proba_columns, "Only regression and binary classification are supported: the target holds 3 classes."),
    (unknown_feature_type, "Unknown feature type 'numeric' of feature 'b': use \"numerical\" or \"categorical\"."),
    (text_column, "Feature 'b' is declared numerical but holds values that are not real numbers (string)."),
    (dates_column, "Feature 'a' is declared numerical but holds values that are not real numbers (datetime64[D])."),
    (duplicated_name, "Feature names must be distinct: 'a' names more than one column."),
]

ENTRY_POINTS = [
    ("test_accuracy_table", {}),
    ("test_frailzone", {"slice_features": ["a"]}),
    ("test_overfit", {"slice_features": ["a"]}),
    ("test_resilience_perf", {}),
    ("test_reliability_table", {}),
]


@pytest.mark.parametrize("change, message", CASES, ids=[c[0].__name__ for c in CASES])
@pytest.mark.parametrize("entry, options", ENTRY_POINTS, ids=[e[0] for e in ENTRY_POINTS])
def test_every_entry_point_refuses_with_one_message(scored, change, message, entry, options):
    result = getattr(vp, entry)(**change(scored), **options)
    assert result.msg == message


def test_a_regression_target_with_nan_is_refused_and_valid_data_still_fits(scored):
    data = {k: scored[k] for k in ("x", "y", "train_idx", "test_idx", "feature_names")}
    y = data["x"] @ [1.0, 2.0, 0.5]
    diag = Accuracy(None, task_type="regression")
    diag.fit(**dict(data, y=y, prediction=y + 0.1))
    assert diag.scoring.shape == (3, 3)
    with pytest.raises(QuibError, match="must be finite numbers"):
        Accuracy(None, task_type="regression").fit(**dict(data, y=np.r_[np.nan, y[1:]], prediction=y))
