"""The k-means tree's row work as one would write it with numpy and scikit-learn: leaves found by
carrying row masks down the tree, per-column errors by mean_squared_error, and the residual
statistic through the residual PCA's own transform."""
import numpy as np
from sklearn.metrics import mean_squared_error


def leaf_ids(x, tree):
    """Leaf id of every row: each internal node's split function on all rows at once, the rows
    still in the node carried down as masks (s < 0 left, anything else right)."""
    out = np.zeros(len(x))

    def walk(node, flag):
        record = tree[node]
        if record["is_leaf"]:
            out[flag] = node
            return
        left = (x @ record["kmeans_coef"] + record["kmeans_intercept"]) < 0
        walk(record["left_child_id"], flag & left)
        walk(record["right_child_id"], flag & ~left)

    walk(1, np.ones(len(x), dtype=bool))
    return out


def column_mse(a, b):
    return np.array([mean_squared_error(a[:, i], b[:, i]) for i in range(a.shape[1])])


def residual_t2(e, pca, floor=1e-12):
    """sum_k z_k^2 / var_k with z = pca.transform(e); variances below floor x the largest (or not
    finite) are taken as that floor, 1 when no variance is positive."""
    var = np.asarray(pca.explained_variance_, dtype=float)
    finite = var[np.isfinite(var)]
    largest = finite.max() if finite.size and finite.max() > 0 else 0.0
    low = largest * floor if largest > 0 else 1.0
    var = np.where(np.isfinite(var) & (var >= low), var, low)
    return np.sum(pca.transform(e) ** 2 / var, axis=1)
