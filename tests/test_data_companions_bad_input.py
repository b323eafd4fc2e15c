"""Bad settings and arguments of the data companions (the outlier detectors of the registry, the
data-quality API's outlier views, the correlation graph and heat map), each refused by name before
anything is fitted or drawn, and the boundary values still served as the libraries serve them."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from pyod.models.hbos import HBOS
from pyod.models.knn import KNN
from sklearn.preprocessing import StandardScaler

from quib.config.knobsheet import od_param_items
from quib.data.eda import CorrelationGraphPlot, HeatmapPlot
from quib.data.outlier_detection import QbOD
from quib.exceptions import QuibError
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.recorddesk import DataAPI

SEED_RANGE = "random_state must be an integer from 0 to 4294967295, not %s."


@pytest.fixture(scope="module")
def rows():
    """Readings of very different ranges, columns not in name order, tied counts."""
    rng = np.random.default_rng(3)
    n = 120
    return pd.DataFrame({"zz_income": rng.lognormal(10, 0.4, n), "tenure": rng.integers(0, 30, n).astype(float),
                         "amount": rng.normal(0, 1e-3, n), "b_rate": rng.uniform(0, 1, n)})


@pytest.mark.parametrize("key, settings, message", [
    ("hbos", {"n_bins": -1}, "n_bins must be an integer from 3 to 10000, not -1."),
    ("hbos", {"n_bins": 2}, "n_bins must be an integer from 3 to 10000, not 2."),
    ("hbos", {"n_bins": 10**12}, "n_bins must be an integer from 3 to 10000, not 1000000000000."),
    ("hbos", {"n_bins": None}, "n_bins is required."),
    ("hbos", {"alpha": 1}, "alpha must be a number strictly between 0 and 1, not 1."),
    ("hbos", {"tol": float("nan")}, "tol must be a number strictly between 0 and 1, not nan."),
    ("if", {"n_estimators": 10**12}, "n_estimators must be an integer from 1 to 100000, not 1000000000000."),
    ("if", {"n_estimators": 2**63}, "n_estimators must be an integer from 1 to 100000, not 9223372036854775808."),
    ("if", {"max_features": 0}, "max_features must be a positive integer, not 0."),
    ("if", {"max_features": -0.5}, "max_features must be a number greater than 0 and at most 1, not -0.5."),
    ("if", {"n_jobs": 2**63}, "n_jobs must be None, -1 (every core) or a number of workers from 1 to 65536, not "
                              "9223372036854775808."),
    ("if", {"n_jobs": 0}, "n_jobs must be None, -1 (every core) or a number of workers from 1 to 65536, not 0."),
    ("if", {"max_samples": 1.5}, "max_samples must be a number greater than 0 and at most 1, not 1.5."),
    ("if", {"warm_start": "x"}, "warm_start must be True or False, not 'x'."),
    ("pca", {"cumulative_variance": 0}, "cumulative_variance must be a number greater than 0 and at most 1, not 0."),
    ("ocsvm", {"tol": float("inf")}, "tol must be a finite number of at least 0, not inf."),
    ("ocsvm", {"tol": 0}, "tol must be a positive number, not 0."),
    ("if", {"random_state": -1}, SEED_RANGE % "-1"),
    ("knn", {"score_method": None}, "score_method is required."),
    ("knn", {"score_method": "max"}, "Invalid score_method: 'max'. Choose one of 'largest', 'mean', 'median'."),
    ("knn", {"n_neighbors": 2**63 - 1}, "n_neighbors must be an integer from 1 to 119, not 9223372036854775807."),
    ("knn", {"n_neighbors": None}, "n_neighbors is required."),
    ("knn", {"radius": float("inf")}, "radius must be a finite number of at least 0, not inf."),
    ("cb", {"clustering_threshold": 0}, "clustering_threshold must be a number strictly between 0 and 1, not 0."),
    ("cb", {"n_clusters": 1}, "n_clusters must be an integer from 2 to 120, not 1."),  # no large and small clusters
    ("cb", {"n_clusters": 2**63}, "n_clusters must be an integer from 2 to 120, not 9223372036854775808."),
    ("cb", {"random_state": 2**32}, SEED_RANGE % "4294967296"),
    ("pca", {"random_state": "abc"}, SEED_RANGE % "'abc'"),
    ("pca", {"tol": -1}, "tol must be a finite number of at least 0, not -1."),
    ("ocsvm", {"degree": 10**12}, "degree must be an integer from 0 to 100, not 1000000000000."),
    ("ocsvm", {"gamma": "large"}, "Invalid gamma: 'large'. Choose one of 'scale', 'auto'."),
    ("ocsvm", {"nu": 0}, "nu must be a number strictly between 0 and 1, not 0."),
    ("ocsvm", {"nu": 1}, "nu must be a number strictly between 0 and 1, not 1."),  # the solver's intercept: NaN
    ("ocsvm", {"coef0": float("inf")}, "coef0 must be a finite real number, not inf."),
    ("cbtree", {"random_state": -1}, SEED_RANGE % "-1"),
    ("cbtree", {"random_state": 2**63}, SEED_RANGE % "9223372036854775808"),
    ("cbtree", {"random_state": float("nan")}, SEED_RANGE % "nan"),
    ("cbtree", {"min_distance": float("nan")}, "min_distance must be a finite real number, not nan."),
    ("cbtree", {"max_depth": -1}, "max_depth must be an integer of at least 0, not -1."),
    ("cbtree", {"min_samples_leaf": None}, "min_samples_leaf is required."),
    ("cbtree", {"n_components": 0}, "n_components must be a positive integer, not 0."),
    ("cbtree", {"d_reduction_method": "ica"}, "Invalid d_reduction_method: 'ica'. Choose one of 'pca', 'sparse_pca'."),
    ("cbtree", {"distance_measure_param": [1]}, "distance_measure_param must be a dictionary of keyword arguments of "
                                                "the distance measure, or None, not [1]."),
])
def test_a_setting_is_refused_by_name_and_nothing_is_fitted(rows, key, settings, message):
    detector = QbOD[key](**settings)
    with pytest.raises(QuibError) as refused:
        detector.fit(rows)
    assert str(refused.value) == message
    assert not hasattr(detector, "score")


def clusters_of(rows, method):
    """The cluster sizes the cluster-based detector finds on its standardized rows, found apart."""
    from sklearn.cluster import KMeans
    from sklearn.mixture import GaussianMixture
    from threadpoolctl import threadpool_limits

    standard = StandardScaler().fit_transform(rows)
    with threadpool_limits(limits=1, user_api="openmp"):
        if method == "KMeans":
            labels = KMeans(n_clusters=10, n_init=10, random_state=0).fit(standard).labels_
        else:
            labels = GaussianMixture(n_components=10, random_state=0).fit(standard).predict(standard)
    return np.bincount(labels)


@pytest.mark.parametrize("method", ["KMeans", "Gaussian Mixture Model"])
def test_a_clustering_threshold_below_the_smallest_cluster_is_refused_with_the_least_that_fits(rows, method):
    """pyod's "Could not form valid cluster separation" named no setting: the share refused names
    clustering_threshold and the least share the clusters allow, which fits; a share just below it
    does not."""
    from quib.data.outlier_detection.detectors import MSG_ONE_CLUSTER, MSG_SEPARATION

    sizes = clusters_of(rows, method)
    smallest = sizes.min()
    ordered = np.sort(sizes)[::-1]
    # Neither the share nor a cluster five times the next smaller one tells large from small ones.
    assert smallest / len(rows) > 0.01 and (ordered[:-1] < 5 * ordered[1:]).all()
    least = np.ceil(smallest / len(rows) * 1000) / 1000
    for share in (0.01, round(least - 0.001, 3)):
        detector = QbOD["cb"](clustering_threshold=share, clustering_method=method)
        with pytest.raises(QuibError) as refused:
            detector.fit(rows)
        assert str(refused.value) == MSG_SEPARATION.format(threshold=share, clusters=10, count=smallest, rows=len(rows),
                                                           smallest=smallest / len(rows), least=least)
        assert not hasattr(detector, "score")
    fitted = QbOD["cb"](clustering_threshold=least, clustering_method=method).fit(rows)
    assert np.isfinite(fitted.score).all()
    # Rows all alike form one cluster, whatever the threshold; one row apart forms a small cluster.
    alike = rows.iloc[[0] * 30]
    with pytest.raises(QuibError) as refused:
        QbOD["cb"](n_clusters=3, clustering_method=method).fit(alike)
    assert str(refused.value) == MSG_ONE_CLUSTER
    apart = QbOD["cb"](n_clusters=3, clustering_method=method).fit(rows.iloc[[0] * 29 + [1]])
    assert sorted(apart.model_.cluster_sizes_) == [1, 29]


@pytest.mark.parametrize("method", ["KMeans", "Gaussian Mixture Model"])
def test_the_least_clustering_threshold_is_the_one_that_fits_in_floating_point(method):
    """1,000 rows in ten tight groups, the smallest of 59: 59 / 1000 is 0.059 to three decimals, but
    1000 * (1 - 0.059) is 941.0000000000001 in floating point, more than the 941 rows of the other
    groups, so 0.059 does not fit and the least that fits is 0.06."""
    from quib.data.outlier_detection.detectors import MSG_SEPARATION

    sizes = [59, 60, 70, 80, 90, 100, 110, 120, 150, 161]  # no group five times the next smaller
    rng = np.random.default_rng(5)
    centres = np.array([[10.0 * (k % 4), 10.0 * (k // 4)] for k in range(10)])
    rows = pd.DataFrame(np.vstack([c + rng.normal(scale=0.1, size=(n, 2)) for c, n in zip(centres, sizes)]),
                        columns=["zeta", "alpha"])
    refused = QbOD["cb"](clustering_threshold=0.059, clustering_method=method)
    with pytest.raises(QuibError) as info:
        refused.fit(rows)
    assert str(info.value) == MSG_SEPARATION.format(threshold=0.059, clusters=10, count=59, rows=1000,
                                                    smallest=0.059, least=0.06)
    assert not hasattr(refused, "score")
    fitted = QbOD["cb"](clustering_threshold=0.06, clustering_method=method).fit(rows)
    assert sorted(fitted.model_.cluster_sizes_) == sizes and np.isfinite(fitted.score).all()


def test_the_data_quality_form_refuses_a_small_clustering_threshold_and_keeps_no_detector(data_api):
    dq = DataQualityAPI(data_api)
    dq.model_config = dq.model_config_setting({"cb": {"clustering_threshold": 0.01}})  # the form's range is 0..1
    with pytest.raises(QuibError, match="^CBLOF cannot tell small clusters from large ones at clustering_threshold=0.01: "):
        dq.fit_get_method(dq.model_prepare()["cb"]["estimator"], model_name="CB")
    assert dq.custom_model_dict == {}


@pytest.mark.parametrize("key", list(QbOD))
def test_every_detector_refuses_one_row_and_a_scale_that_is_no_flag(rows, key):
    with pytest.raises(QuibError, match="^X holds one row: a detector learns what is usual from two rows at least.$"):
        QbOD[key]().fit(rows.iloc[:1])
    detector = QbOD[key](**{name: entry[3] for name, entry in od_param_items[key].items()})
    detector.fit(rows)
    # None would read as False: the rows scored unscaled, flagged without a word.
    for call, message in [(lambda: detector.predict(rows, scale=None), "scale is required."),
                          (lambda: detector.decision_function(rows, scale="no"), "scale must be True or False, not 'no'.")]:
        with pytest.raises(QuibError) as refused:
            call()
        assert str(refused.value) == message


def test_the_bounds_themselves_are_served_as_the_library_serves_them(rows):
    standard = StandardScaler().fit_transform(rows)
    knn = QbOD["knn"](n_neighbors=len(rows) - 1).fit(rows)
    np.testing.assert_allclose(knn.score, KNN(n_neighbors=len(rows) - 1, method="mean").fit(standard).decision_scores_, rtol=1e-12)
    hbos = QbOD["hbos"](n_bins=3).fit(rows)
    np.testing.assert_allclose(hbos.score, HBOS(n_bins=3).fit(standard).decision_scores_, rtol=1e-12)
    assert np.isfinite(QbOD["hbos"](n_bins="auto").fit(rows).score).all()


@pytest.mark.parametrize("key, weights, message", [
    ("if", "abc", "sample_weight must hold one weight per row."),
    ("if", -np.ones(120), "sample_weight must hold finite weights of at least 0: -1.0 is not one."),
    ("if", np.zeros(120), "sample_weight has no positive weight: no row is left to fit."),
    ("cbtree", ["1"] * 119 + ["x"], "sample_weight must hold numbers: 'x' is not one."),
])
def test_weights_that_are_not_numbers_are_refused_by_name(rows, key, weights, message):
    with pytest.raises(QuibError) as refused:
        QbOD[key]().fit(rows, sample_weight=weights)
    assert str(refused.value) == message


def test_rows_read_before_a_fit_or_with_missing_values_are_refused_by_name(rows):
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError, match="^This IsolationForest instance is not fitted yet: call fit first.$"):
        QbOD["if"]().decision_function(rows)
    tree = QbOD["cbtree"](min_samples_leaf=20).fit(rows)
    # A missing value has no side of a cut: it is not sent down a branch.
    holed = rows.assign(tenure=rows["tenure"].where(rows.index != 7))
    for call in (lambda: tree.decision_path(holed), lambda: tree.predict_leaf_id(holed)):
        with pytest.raises(QuibError, match="^The feature 'tenure' holds missing values"):
            call()
    with pytest.raises(QuibError, match="^left must be True or False, not 'yes'.$"):
        tree.get_rule(1, left="yes")


@pytest.mark.parametrize("key", ["if", "cb", "pca", "cbtree", "knn", "hbos", "ocsvm", "ecod"])
@pytest.mark.parametrize("kind", ["Float64", "object"])
def test_every_detector_refuses_pandas_missing_value_by_its_feature(rows, key, kind):
    # pd.NA in a nullable or an object column, which a float conversion refuses with pandas' own words
    holed = rows.astype({"tenure": kind})
    holed.loc[7, "tenure"] = pd.NA
    with pytest.raises(QuibError, match="^The feature 'tenure' holds missing values"):
        QbOD[key]().fit(holed)
    if key == "if":  # the isolation forest scores rows through scikit-learn's own check, and draws anew each fit
        return
    detector = QbOD[key]().fit(rows)
    before = detector.decision_function(rows)
    with pytest.raises(QuibError, match="^The feature 'tenure' holds missing values"):
        detector.decision_function(holed)
    # the same columns whole fit and score as the float table does
    np.testing.assert_array_equal(QbOD[key]().fit(rows.astype({"tenure": kind})).decision_function(rows), before)


def test_drawing_a_tree_refuses_a_depth_or_size_that_is_not_one(rows):
    tree = QbOD["cbtree"](min_samples_leaf=20).fit(rows)
    for kwargs, message in [({"draw_depth": None}, "draw_depth must be a number of levels (inf draws every level), "
                                                   "not None."),
                            ({"figsize": 8}, "figsize must be a tuple of two positive numbers (width, height) of at "
                                             "most 100 inches, not 8.")]:
        with pytest.raises(QuibError) as refused:
            tree.plot_tree(**kwargs)
        assert str(refused.value) == message
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- the data-quality API's outlier views

@pytest.fixture(scope="module")
def data_api():
    rng = np.random.default_rng(5)
    n = 160
    frame = pd.DataFrame({"zz_income": rng.lognormal(10, 0.4, n), "tenure": rng.integers(0, 30, n).astype(float),
                          "city": rng.choice(["Oslo", "Lima", "Pune"], n), "churn": rng.choice(["yes", "no"], n)})
    api = DataAPI()
    api.sampleingest(data=frame)
    assert api.prepare_data(target="churn", silent=True).msg is None
    return api


@pytest.fixture
def dq(data_api):
    return DataQualityAPI(data_api)


@pytest.mark.parametrize("call, message", [
    (lambda dq: dq.tsne_downsample(["IsolationForest"], [0.9], random_state=-1), SEED_RANGE % "-1"),
    (lambda dq: dq.tsne_downsample(["IsolationForest"], [0.9], random_state=2**32), SEED_RANGE % "4294967296"),
    (lambda dq: dq.fit_get_method([QbOD["ecod"](), QbOD["hbos"]()], model_name=["a"]),
     "model_name must be a list of names, one per item of method, or None, not ['a']."),
    (lambda dq: dq.fit_get_method([QbOD["ecod"]()], model_name=7),
     "model_name must be a list of names, one per item of method, or None, not 7."),
    (lambda dq: dq.fit_get_method(QbOD["ecod"](), model_name=["a"]),
     "model_name must be a name (text) for the detector, or None, not ['a']."),
])
def test_outlier_views_refuse_by_name(dq, call, message):
    dq.fit_get_method(QbOD["if"](random_state=0))
    with pytest.raises(QuibError) as refused:
        call(dq)
    assert str(refused.value) == message
    assert list(dq.custom_model_dict) == ["IsolationForest"]


def test_the_kept_map_is_drawn_only_when_it_holds_the_views_rows(dq):
    dq.fit_get_method(QbOD["ecod"]())
    message = "tsne_plot draws the map that cal_tsne keeps, one point per row of the view: run cal_tsne on this view first."
    for before in (lambda: None, lambda: dq.tsne_downsample(["ECODDetector"], [0.9], n_samples=20)):
        before()
        plt.close("all")
        with pytest.raises(QuibError) as refused:
            dq.tsne_plot(["ECODDetector"], [0.9])
        assert str(refused.value) == message and plt.get_fignums() == []


@pytest.mark.parametrize("show", ["od_score_distribution", "od_tsne_comparison", "integrity_single_column_check"])
@pytest.mark.parametrize("threshold", [0.9, None, "ab"])
def test_a_list_of_detectors_with_one_level_is_refused_before_any_is_trained(dq, show, threshold):
    result = dq.data_quality(show=show, method=[QbOD["ecod"](), QbOD["hbos"]()], threshold=threshold)
    assert result.msg == "threshold must be a list of numbers, one per item of method, not %r." % (threshold,)
    assert dq.custom_model_dict == {}


def test_the_drift_sizes_refuse_a_feature_that_is_not_one(dq):
    # The feature is shown in the per-feature drift only; it is checked for both drift views.
    assert dq.data_quality("drift_test_info", show_feature="zzz").msg == (
        "Invalid show_feature: 'zzz'. Choose one of 'zz_income', 'tenure', 'city'.")


# ---------------------------------------------------------------- the correlation views

def correlation():
    names = ["zeta", "alpha", "mid"]
    return pd.DataFrame([[1, 0.5, -0.3], [0.5, 1, 0.1], [-0.3, 0.1, 1.0]], index=names, columns=names)


@pytest.mark.parametrize("kwargs, message", [
    ({"corr_threshold": None}, "corr_threshold is required."),
    ({"corr_threshold": "0.2"}, "corr_threshold must be a finite real number, not '0.2'."),
    ({"corr_threshold": float("nan")}, "corr_threshold must be a finite real number, not nan."),
    ({"node_sizes": "big"}, "node_sizes must be a finite number of at least 0, not 'big'."),
    ({"node_sizes": float("inf")}, "node_sizes must be a finite number of at least 0, not inf."),
    ({"label_fontsize": [1, 2]}, "label_fontsize must be a font size in points greater than 0 and at most the figure's "
                                 "height, 432 for figsize (6, 6) (a larger name cannot stand inside the figure), not [1, 2]."),
    ({"random_state": -1}, SEED_RANGE % "-1"),
    ({"random_state": 2**63}, SEED_RANGE % "9223372036854775808"),
])
def test_the_graph_refuses_its_settings_by_name_before_drawing(kwargs, message):
    with pytest.raises(QuibError) as refused:
        CorrelationGraphPlot(correlation()).plot(**kwargs)
    assert str(refused.value) == message
    assert plt.get_fignums() == []


@pytest.mark.parametrize("make, message", [
    (lambda: CorrelationGraphPlot(None), "correlation must be a square data frame of correlations, the features as "
                                         "row and column labels in the same order, not None."),
    (lambda: CorrelationGraphPlot(correlation().to_numpy()),
     "correlation must be a square data frame of correlations, the features as row and column labels in the same "
     "order, not a table of shape (3, 3)."),
    (lambda: CorrelationGraphPlot(correlation().iloc[:2]),
     "correlation must be a square data frame of correlations, the features as row and column labels in the same "
     "order, not a table of shape (2, 3)."),
    (lambda: HeatmapPlot("corr").plot(), "correlation must be a two-dimensional table of correlations, not 'corr'."),
    (lambda: HeatmapPlot([0.5, 1]).plot(), "correlation must be a two-dimensional table of correlations, not [0.5, 1]."),
])
def test_a_table_that_is_no_correlation_matrix_is_refused(make, message):
    with pytest.raises(QuibError) as refused:
        make()
    assert str(refused.value) == message
    assert plt.get_fignums() == []
