"""The detectors of the data-quality API that stand beside the k-means tree and the isolation
forest: each takes the configuration sheet's parameter names, standardizes its rows when asked,
and leaves the model to pyod (scikit-learn for the principal-component detector, whose sparse
reducer and reconstruction score pyod does not offer)."""

import contextlib
import math

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA, SparsePCA
from sklearn.mixture import GaussianMixture
from sklearn.utils.validation import check_is_fitted
from threadpoolctl import threadpool_limits

from quib import checks
from quib.exceptions import QuibError

from ._protocol import detector_rows, flag_outliers, on_off, own_generator, standardized, training_rows
from ...exceptions import module_keywords_named

MSG_CLUSTERING = ('clustering_method must be "KMeans" or "Gaussian Mixture Model", got {value!r}.')
MSG_REDUCTION = 'd_reduction_method must be "pca" or "sparse_pca", got {value!r}.'
MSG_SCORE_TYPE = 'score_type must be "mahalanobis" or "reconstruction_error", got {value!r}.'
MSG_SEPARATION = ("CBLOF cannot tell small clusters from large ones at clustering_threshold={threshold!r}: the small "
                  "clusters together hold at most that share of the rows, but the smallest of its {clusters} clusters "
                  "alone holds {count} of the {rows} rows ({smallest:.3g}), and no cluster is far smaller than the "
                  "next larger one. Give a clustering_threshold of at least {least:g}, or change n_clusters or "
                  "clustering_method.")
MSG_ONE_CLUSTER = ("CBLOF put every row of X into one cluster: it scores rows by large and small clusters, so it "
                   "needs rows that form two clusters at least (rows that are not all alike).")

# The largest settings taken: far beyond any use, and well inside what the libraries can allocate
# (a histogram of 10**12 bins, or a polynomial kernel of degree 10**12, would exhaust memory or
# overflow).
MOST_BINS = 10_000
MOST_DEGREE = 100
NEIGHBOUR_SEARCHES = ["auto", "ball_tree", "kd_tree", "brute"]
SCORE_METHODS = ["largest", "mean", "median"]
KERNELS = ["linear", "poly", "rbf", "sigmoid"]
GAMMA_WORDS = ["scale", "auto"]

_FITTED = ("scaler_", "model_", "score", "reducer_", "variance_", "feature_names_in_", "n_features_in_")


class _Detector(BaseEstimator):
    """Fit, score and flag rows the same way for every detector; a subclass builds its model."""

    # The learners run on the threads the caller allows (the neighbour search's distance passes
    # share out over OpenMP), except where the result would depend on how the work is shared.
    _one_openmp_thread = False

    def _model(self):
        raise NotImplementedError

    def _check_settings(self, rows):
        """Refuses, naming it, a setting the model would refuse in words that name nothing (or not
        at all); `rows` is the number of training rows. Runs before anything is fitted."""

    def _fit_model(self, model, X):
        """Fits the model on the (standardized) rows; returns the training rows' scores."""
        model.fit(X)
        return np.asarray(model.decision_scores_, dtype=float)

    def _scores(self, model, X):
        return np.asarray(model.decision_function(X), dtype=float)

    def _unfit(self):
        for name in _FITTED:
            self.__dict__.pop(name, None)

    def fit(self, X, y=None, sample_weight=None):
        self._unfit()
        try:
            X, names = training_rows(X)
            self._check_settings(len(X))
            self.scaler_ = None
            self.n_features_in_ = X.shape[1]
            if on_off(self.standardization, "standardization"):
                self.scaler_, X = standardized(X, labels=names)
            self.model_ = self._model()
            # A learner that seeds itself from numpy's process-wide generator (the one-class SVM)
            # gets a fixed seed there, and the caller's sequence is left where it was.
            threads = threadpool_limits(limits=1, user_api="openmp") if self._one_openmp_thread \
                else contextlib.nullcontext()
            with threads, own_generator():
                self.score = self._fit_model(self.model_, X)
            if names is not None:
                self.feature_names_in_ = np.asarray(names, dtype=object)
        except BaseException:
            self._unfit()  # a failed fit leaves no half-fitted detector behind
            raise
        return self

    def decision_function(self, X, scale=True):
        check_is_fitted(self, "score")
        checks.flag(scale, "scale")  # None would read as False: unscaled rows, scored without a word
        X, labels = detector_rows(X, getattr(self, "feature_names_in_", None), self.n_features_in_)
        if self.scaler_ is not None and scale:
            _, X = standardized(X, self.scaler_, labels)
        return self._scores(self.model_, X)

    def predict(self, X=None, scale=True, threshold=0.9):
        check_is_fitted(self, "score")
        checks.flag(scale, "scale")
        scores = self.score if X is None else self.decision_function(X, scale=scale)
        return flag_outliers(scores, self.score, threshold)


class _LabelledGaussianMixture(GaussianMixture):
    """A Gaussian mixture that keeps its training rows' components as labels_, as the
    cluster-based detector reads them."""

    def fit(self, X, y=None):
        super().fit(X, y)
        self.labels_ = self.predict(X)
        self.cluster_centers_ = self.means_
        return self


class ClusterDetector(_Detector):
    """Cluster-based local outlier factor: rows far from the large clusters score high."""

    # k-means adds up its threads' partial centres in the order they finish: on one thread the
    # clusters, and so the scores, are the same on every run.
    _one_openmp_thread = True

    def __init__(self, n_clusters=10, clustering_method="KMeans", clustering_threshold=0.1, use_weights=False,
                 standardization=True, random_state=0):
        self.n_clusters = n_clusters
        self.clustering_method = clustering_method
        self.clustering_threshold = clustering_threshold
        self.use_weights = use_weights
        self.standardization = standardization
        self.random_state = random_state

    def _model(self):
        from pyod.models.cblof import CBLOF

        method = self.clustering_method
        if method in ("KMeans", "kmeans"):
            clustering = KMeans(n_clusters=self.n_clusters, n_init=10, random_state=self.random_state)
        elif method in ("Gaussian Mixture Model", "gmm"):
            clustering = _LabelledGaussianMixture(n_components=self.n_clusters, random_state=self.random_state)
        else:
            raise QuibError(MSG_CLUSTERING.format(value=method))
        share = float(self.clustering_threshold)
        # The clusters that hold the last `share` of the rows, smallest first, are the small ones.
        return CBLOF(n_clusters=self.n_clusters, clustering_estimator=clustering, alpha=1.0 - share,
                     use_weights=on_off(self.use_weights, "use_weights"), random_state=self.random_state)

    def _fit_model(self, model, X):
        try:
            return super()._fit_model(model, X)
        except ValueError:
            # Clustered, but no split of the clusters into large and small ones met the threshold.
            if not hasattr(model, "cluster_sizes_") or hasattr(model, "_clustering_threshold"):
                raise
        if len(model.cluster_sizes_) < 2:
            raise QuibError(MSG_ONE_CLUSTER) from None
        count, rows = int(model.cluster_sizes_.min()), len(X)
        # The least threshold, to three decimals, at which the other clusters hold 1 - threshold of the
        # rows as the separation computes it (in floating point).
        least = math.ceil(count / rows * 1000) / 1000
        if rows - count < rows * (1.0 - least):
            least = round(least + 0.001, 3)
        raise QuibError(MSG_SEPARATION.format(threshold=self.clustering_threshold, clusters=len(model.cluster_sizes_),
                                              count=count, rows=rows, smallest=count / rows, least=least)) from None

    def _check_settings(self, rows):
        # Every cluster holds a row at least, and there are large and small ones.
        checks.int_between(self.n_clusters, "n_clusters", 2, rows)
        # Both the large and the small clusters must hold a share of the rows.
        checks.open_fraction(self.clustering_threshold, "clustering_threshold")
        checks.seed(self.random_state)


class PCADetector(_Detector):
    """Principal-component detector: the components that explain `cumulative_variance` of the
    variance; a row scores by its Mahalanobis distance in them or by its reconstruction error."""

    def __init__(self, cumulative_variance=0.9, d_reduction_method="pca", score_type="mahalanobis", tol=0.0,
                 alpha=0.1, standardization=True, random_state=0):
        self.cumulative_variance = cumulative_variance
        self.d_reduction_method = d_reduction_method
        self.score_type = score_type
        self.tol = tol
        self.alpha = alpha
        self.standardization = standardization
        self.random_state = random_state

    def _model(self):
        if self.d_reduction_method not in ("pca", "sparse_pca"):
            raise QuibError(MSG_REDUCTION.format(value=self.d_reduction_method))
        if self.score_type not in ("mahalanobis", "reconstruction_error"):
            raise QuibError(MSG_SCORE_TYPE.format(value=self.score_type))
        return None

    def _check_settings(self, rows):
        # Some share of the variance: the components that explain it, one at least.
        checks.fraction(self.cumulative_variance, "cumulative_variance")
        checks.at_least_zero(self.tol, "tol")
        checks.at_least_zero(self.alpha, "alpha")
        checks.seed(self.random_state)

    def _fit_model(self, model, X):
        full = PCA(random_state=self.random_state).fit(X)
        share = np.cumsum(full.explained_variance_ratio_)
        k = int(min(np.searchsorted(share, self.cumulative_variance - 1e-12) + 1, len(share)))
        if self.d_reduction_method == "sparse_pca":
            reducer = SparsePCA(n_components=k, alpha=self.alpha, tol=self.tol or 1e-8,
                                random_state=self.random_state).fit(X)
        else:
            reducer = PCA(n_components=k, tol=self.tol, random_state=self.random_state).fit(X)
        z = reducer.transform(X)
        self.reducer_ = reducer
        self.variance_ = np.var(z, axis=0, ddof=1) if len(X) > 1 else np.ones(k)
        return self._scores(None, X)

    def _scores(self, model, X):
        z = self.reducer_.transform(X)
        if self.score_type == "reconstruction_error":
            rebuilt = z @ self.reducer_.components_ + self.reducer_.mean_
            return np.sum((X - rebuilt) ** 2, axis=1)
        variance = np.where(self.variance_ > 0, self.variance_, 1.0)
        return np.sum(z ** 2 / variance, axis=1)


class KNNDetector(_Detector):
    """k-nearest-neighbour detector: a row scores by its distance to its neighbours."""

    def __init__(self, n_neighbors=5, algorithm="auto", score_method="mean", radius=1.0, standardization=True):
        self.n_neighbors = n_neighbors
        self.algorithm = algorithm
        self.score_method = score_method
        self.radius = radius
        self.standardization = standardization

    def _model(self):
        from pyod.models.knn import KNN

        return KNN(n_neighbors=self.n_neighbors, method=self.score_method, radius=self.radius,
                   algorithm=self.algorithm)

    def _check_settings(self, rows):
        # A row's neighbours are the other rows.
        checks.int_between(self.n_neighbors, "n_neighbors", 1, rows - 1)
        checks.one_of(self.algorithm, "algorithm", NEIGHBOUR_SEARCHES)
        checks.one_of(self.score_method, "score_method", SCORE_METHODS)
        checks.at_least_zero(self.radius, "radius")


def _compiled_once(*functions):
    """Switches numba's on-disk cache on for pyod's compiled functions, which pyod compiles anew in
    every process on their first call (seconds on a busy machine): only the first process ever
    compiles them, later ones load the machine code. Where no cache can be written the functions
    compile as before."""
    for function in functions:
        if function in _CACHED or not hasattr(function, "enable_caching"):
            continue
        try:
            function.enable_caching()
        except Exception:  # noqa: BLE001 - no writable cache folder: compiled per process, as before
            pass
        _CACHED.add(function)


_CACHED = set()


class HBOSDetector(_Detector):
    """Histogram-based detector: a row scores by how rare its bins are, feature by feature."""

    def __init__(self, n_bins=10, alpha=0.1, tol=0.5, standardization=True):
        self.n_bins = n_bins
        self.alpha = alpha
        self.tol = tol
        self.standardization = standardization

    def _model(self):
        from pyod.models import hbos

        _compiled_once(hbos._calculate_outlier_scores)
        return hbos.HBOS(n_bins=self.n_bins, alpha=self.alpha, tol=self.tol)

    def _check_settings(self, rows):
        # "auto" lets the library choose the bins; a count must leave every feature three bins.
        if not (isinstance(self.n_bins, str) and self.n_bins == "auto"):
            checks.int_between(self.n_bins, "n_bins", 3, MOST_BINS)
        checks.open_fraction(self.alpha, "alpha")
        checks.open_fraction(self.tol, "tol")


class OCSVMDetector(_Detector):
    """One-class support vector machine: rows outside the learned region score high."""

    def __init__(self, kernel="rbf", degree=3, gamma="scale", coef0=0.0, tol=0.001, nu=0.5, standardization=True):
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.tol = tol
        self.nu = nu
        self.standardization = standardization

    def _model(self):
        from pyod.models.ocsvm import OCSVM

        return OCSVM(kernel=self.kernel, degree=self.degree, gamma=self.gamma, coef0=self.coef0, tol=self.tol,
                     nu=self.nu)

    def _check_settings(self, rows):
        if not callable(self.kernel):
            checks.one_of(self.kernel, "kernel", KERNELS)
        checks.int_between(self.degree, "degree", 0, MOST_DEGREE)
        if isinstance(self.gamma, str):
            checks.one_of(self.gamma, "gamma", GAMMA_WORDS)
        else:
            checks.at_least_zero(self.gamma, "gamma")
        checks.finite_real(self.coef0, "coef0")
        checks.at_least_zero(self.tol, "tol")  # a finite number ...
        checks.positive_real(self.tol, "tol")  # ... above 0
        # nu = 1 holds every row at its bound: the solver's intercept is then not defined.
        checks.open_fraction(self.nu, "nu")


class ECODDetector(_Detector):
    """Empirical-cumulative-distribution detector: rows in the far tails of the features score high."""

    def __init__(self, standardization=True):
        self.standardization = standardization

    def _model(self):
        from pyod.models.ecod import ECOD
        from pyod.utils import stat_models

        _compiled_once(stat_models.ecdf_terminate_equals_inplace)
        return ECOD()

module_keywords_named(globals())
