"""The isolation-forest detector: construction, scores, the training cut, standardization."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import IsolationForest as SkIsolationForest

from quib.data.outlier_detection.hermitgrove import IsolationForest
from quib.exceptions import QuibError


@pytest.fixture(scope="module")
def rows():
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"weight_kg": rng.normal(70, 12, 500), "height_cm": rng.normal(172, 9, 500),
                          "visits": rng.poisson(2, 500).astype(float)})
    frame.loc[499] = [400.0, 60.0, 40.0]
    return frame


def test_defaults_reach_the_inner_forest():
    d = IsolationForest()
    assert isinstance(d.estimator, SkIsolationForest) and d.standardization is True
    params = d.estimator.get_params()
    assert {k: params[k] for k in ("n_estimators", "max_samples", "max_features", "bootstrap", "n_jobs",
                                   "random_state", "verbose", "warm_start", "contamination")} == {
        "n_estimators": 100, "max_samples": "auto", "max_features": 1.0, "bootstrap": False, "n_jobs": None,
        "random_state": None, "verbose": 0, "warm_start": False, "contamination": "auto"}
    assert IsolationForest(50, 64, 0.5, True, 1, 3, 0, False, False).estimator.max_samples == 64


def test_scores_and_the_training_cut(rows):
    d = IsolationForest(random_state=0)
    assert d.fit(rows) is d.estimator
    np.testing.assert_allclose(d.score, d.decision_function(rows))
    np.testing.assert_allclose(d.score, -d.estimator.decision_function(d.scaler_.transform(rows)))
    np.testing.assert_array_equal(d.predict(rows, threshold=0.8), d.predict(threshold=0.8))
    assert d.predict().dtype == float and set(np.unique(d.predict())) == {-1.0, 1.0}
    assert abs((d.predict() == -1).mean() - 0.1) < 0.01 and d.predict()[499] == -1
    # New rows are judged against the training scores, not against one another.
    assert d.predict(rows.iloc[[499]]).tolist() == [-1.0]
    calm = rows.iloc[np.argsort(d.score)[:10]]
    assert (d.predict(calm, threshold=0.9) == 1).all()
    assert (d.predict(threshold=1.0) == 1).all()
    assert (d.predict(threshold=0.0) == -1).sum() == len(rows) - (d.score == d.score.min()).sum()


def test_standardization_flag(rows):
    off = IsolationForest(random_state=0, standardization=False).fit(rows)
    d = IsolationForest(random_state=0, standardization="False")
    d.fit(rows)
    assert not hasattr(d, "scaler_")
    np.testing.assert_array_equal(d.decision_function(rows, scale=False), d.decision_function(rows))
    on = IsolationForest(random_state=0, standardization="True")
    on.fit(rows)
    x = on.scaler_.transform(rows)
    np.testing.assert_allclose(on.decision_function(x, scale=False), on.score)
    with pytest.raises(QuibError, match="standardization must be True or False"):
        IsolationForest(standardization="yes").fit(rows)
    assert IsolationForest(bootstrap="True").estimator.bootstrap is True


def test_a_failed_fit_leaves_the_detector_unfitted(rows):
    d = IsolationForest(random_state=0)
    d.fit(rows)
    with pytest.raises(ValueError, match="Column 'visits' holds text"):
        d.fit(rows.assign(visits=np.where(rows.index % 2, "often", "rarely")))
    assert not hasattr(d, "score") and not hasattr(d, "scaler_")
    with pytest.raises(AttributeError):
        d.predict()
