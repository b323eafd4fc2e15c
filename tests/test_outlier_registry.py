"""The detector registry of the data-quality API: every key builds from the configuration sheet's
parameters, trains, scores and flags its training rows."""
import importlib

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler
from threadpoolctl import threadpool_info, threadpool_limits

from quib.config import knobsheet
from quib.data.outlier_detection import QbOD, od_name_items
from quib.data.outlier_detection._protocol import flag_outliers, on_off
from quib.exceptions import QuibError


@pytest.fixture(scope="module")
def rows():
    """Sensor readings of very different ranges; the last row is far off on two of them."""
    rng = np.random.default_rng(7)
    n = 400
    load = rng.normal(size=n)
    frame = pd.DataFrame({"temp_c": 20 + 3 * load + rng.normal(0, 0.5, n), "rpm": 3_000 + 400 * load + rng.normal(0, 50, n),
                          "vibration": np.abs(rng.normal(0.02, 0.005, n)), "pressure_kpa": rng.normal(101, 2, n),
                          "cycles": rng.poisson(20, n).astype(float), "humidity": rng.uniform(20, 80, n)})
    frame.iloc[-1, :2] = [60.0, 500.0]
    return frame.to_numpy()


def sheet_defaults(key):
    return {name: entry[3] for name, entry in knobsheet.od_param_items[key].items()}


def test_the_default_keys_are_the_sheets():
    assert list(od_name_items) == list(knobsheet.od_param_items) == list(QbOD)
    assert len(QbOD) == 8 and "cbtree" in repr(QbOD)
    with pytest.raises(KeyError):
        QbOD["lof"]


@pytest.mark.parametrize("key", list(od_name_items))
def test_every_detector_trains_on_the_sheet_defaults(rows, key):
    detector = QbOD[key](**sheet_defaults(key))
    detector.fit(rows)
    assert detector.score.shape == (len(rows),) and np.isfinite(detector.score).all()
    flags = detector.predict(threshold=0.9)
    assert flags.dtype == float and set(np.unique(flags)) == {-1.0, 1.0}
    assert abs((flags == -1).mean() - 0.1) <= 0.02
    np.testing.assert_allclose(detector.decision_function(rows[:5]),
                               detector.decision_function(rows[:5]), rtol=0)
    assert detector.predict(rows[:1], threshold=1.0).tolist() == [1.0]


@pytest.mark.parametrize(
    "key, params, reached",
    [
        ("cb", {"clustering_method": "gmm", "use_weights": True, "n_clusters": 4},
         lambda d: d.model_.clustering_estimator.n_components == 4 and d.model_.use_weights is True),
        ("cb", {"clustering_method": "Gaussian Mixture Model", "n_clusters": 3, "clustering_threshold": 0.2},
         lambda d: type(d.model_.clustering_estimator).__name__ == "_LabelledGaussianMixture" and d.model_.alpha == 0.8),
        ("pca", {"d_reduction_method": "sparse_pca", "score_type": "reconstruction_error", "alpha": 0.5},
         lambda d: type(d.reducer_).__name__ == "SparsePCA" and d.reducer_.alpha == 0.5),
        ("pca", {"cumulative_variance": 1.0}, lambda d: d.reducer_.n_components == 6),
        ("knn", {"score_method": "largest", "algorithm": "kd_tree", "standardization": False},
         lambda d: d.model_.method == "largest" and d.scaler_ is None),
        ("ocsvm", {"kernel": "linear", "gamma": "auto", "nu": 0.2}, lambda d: d.model_.nu == 0.2),
        ("if", {"bootstrap": True, "max_samples": 100}, lambda d: d.estimator.bootstrap is True),
        ("cbtree", {"max_leaves": 3, "distance_measure": "WD1", "min_samples_leaf": 40, "n_components": 2},
         lambda d: d.node_count_ == 5),
    ],
)
def test_panel_values(rows, key, params, reached):
    detector = QbOD[key](**{**sheet_defaults(key), **params})
    detector.fit(rows)
    assert np.isfinite(detector.score).all() and reached(detector)


def test_a_failed_fit_leaves_no_half_fitted_detector(rows):
    detector = QbOD["hbos"]().fit(rows)
    with pytest.raises(QuibError, match="standardization must be True or False"):
        detector.set_params(standardization="maybe").fit(rows)
    assert not hasattr(detector, "score") and not hasattr(detector, "model_")
    with pytest.raises(QuibError, match='clustering_method must be "KMeans" or "Gaussian Mixture Model"'):
        QbOD["cb"](clustering_method="dbscan").fit(rows)
    with pytest.raises(QuibError, match="cumulative_variance must be a number greater than 0 and at most 1, not 1.5."):
        QbOD["pca"](cumulative_variance=1.5).fit(rows)


@pytest.mark.parametrize("value, expected", [(True, True), ("True", True), ("False", False), (np.bool_(False), False),
                                             (0, False), (1, True), (None, False)])
def test_on_off(value, expected):
    assert on_off(value, "use_weights") is expected


@pytest.mark.parametrize("value", ["false", "", 2, 0.5])
def test_on_off_refuses_other_values(value):
    with pytest.raises(QuibError, match="use_weights must be True or False"):
        on_off(value, "use_weights")


def test_flags_use_the_training_cut():
    training = np.arange(10.0)
    assert flag_outliers([8.5], training, 0.9).tolist() == [-1.0]
    assert flag_outliers([8.1, 0.0], training, 0.9).tolist() == [1.0, 1.0]  # 8.1 is the cut itself
    with pytest.raises(QuibError, match="give no cut"):
        flag_outliers([1.0], [1.0, np.nan], 0.5)


@pytest.mark.parametrize("key, peer, settings", [("ecod", "pyod.models.ecod.ECOD", {}),
                                                 ("hbos", "pyod.models.hbos.HBOS", {}),
                                                 ("knn", "pyod.models.knn.KNN", {"method": "mean"})])
def test_scores_are_the_librarys_on_standardized_rows(rows, key, peer, settings):
    # Read from a frame of mixed column types, which the detector converts and scales itself.
    frame = pd.DataFrame(rows, columns=["temp_c", "rpm", "vibration", "pressure_kpa", "cycles", "humidity"])
    frame["cycles"] = frame["cycles"].astype(int)
    before = frame.copy()
    detector = QbOD[key](**sheet_defaults(key)).fit(frame)
    module, name = peer.rsplit(".", 1)
    model = getattr(importlib.import_module(module), name)(**settings).fit(StandardScaler().fit_transform(frame))
    np.testing.assert_allclose(detector.score, model.decision_scores_, rtol=1e-12)
    pd.testing.assert_frame_equal(frame, before)


def _openmp_threads():
    return max((i["num_threads"] for i in threadpool_info() if i["user_api"] == "openmp"), default=None)


def test_detectors_run_on_the_threads_the_caller_allows(rows, monkeypatch):
    # The neighbour search shares its distance passes over the caller's threads; k-means, whose
    # partial centres would be added up in the order the threads finish, runs on one.
    seen = {}
    for key in ("knn", "cb"):
        detector = QbOD[key](**sheet_defaults(key))

        def spy(model, X, key=key, fit_model=detector._fit_model):
            seen[key] = _openmp_threads()
            return fit_model(model, X)

        monkeypatch.setattr(detector, "_fit_model", spy)
        with threadpool_limits(limits=2, user_api="openmp"):
            detector.fit(rows)
            assert np.isfinite(detector.score).all()
    assert seen == {"knn": 2, "cb": 1}
