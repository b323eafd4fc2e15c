"""The worst rows of the resilience test, as one would select them with numpy."""
import numpy as np


def worst_reference(w, ratio, kind="stable"):
    """The worst int(n * ratio) rows: the reverse of an ascending argsort (the stable one gives
    quib's order of ties)."""
    w = np.asarray(w)
    return np.argsort(w, kind=kind)[::-1][: int(len(w) * ratio)]


def strata_reference(v, w, ratio, bins, kind="stable"):
    """Worst rows per value (fewer distinct values than bins) or per equal-count slice."""
    v, w = np.asarray(v), np.asarray(w)
    n = len(w)
    order = np.argsort(v, kind=kind)
    if len(np.unique(v)) < bins:
        strata = [np.where(v == value)[0] for value in np.unique(v)]
    else:
        strata = [order[int(n * (1 / bins) * i):int(n * (1 / bins) * (i + 1))] for i in range(bins)]
    out = []
    for stratum in strata:
        ranked = stratum[np.argsort(w[stratum], kind=kind)[::-1]]
        out.extend(ranked[: int(len(stratum) * ratio)].tolist())
    return out


def worst_cluster_reference(train_x, test_x, residual, train_weight=None):
    """The worst-cluster rows for k = 1 ... 10 as one writes them with scikit-learn: k-means on the
    training rows, the test rows assigned, the cluster of largest mean residual taken."""
    from sklearn.cluster import KMeans

    out = []
    for k in range(1, 11):
        cluster = KMeans(n_clusters=k, n_init=10, random_state=0).fit(train_x, sample_weight=train_weight)
        labels = cluster.predict(test_x)
        means = [residual[labels == c].mean() if np.any(labels == c) else np.nan for c in range(k)]
        out.append(np.flatnonzero(labels == np.nanargmax(means)))
    return out


def hard_sample_reference(train_x, train_y, test_x, test_y, n_jobs=None):
    """The hard-sample worstness written directly on XGBoost: a regressor on the training rows, the
    30 % of test rows with its largest residual labelled, a classifier's probability of that label."""
    from xgboost import XGBClassifier, XGBRegressor

    params = dict(n_estimators=100, max_depth=8, random_state=0, n_jobs=n_jobs)
    residual = np.abs(test_y - XGBRegressor(**params).fit(train_x, train_y).predict(test_x))
    labels = np.zeros(len(test_y), dtype=np.int64)
    labels[worst_reference(residual, 0.3)] = 1
    return XGBClassifier(**params).fit(test_x, labels).predict_proba(test_x)[:, 1]
