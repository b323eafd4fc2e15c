# temporary stand-in until the native kernels land
import numpy as np
from scipy import stats
def calculate_distance(reference, weak, buckettype="uniform", method="PSI", n_buckets=10):
    a = np.asarray(reference, float); b = np.asarray(weak, float)
    if method == "KS": return stats.ks_2samp(a, b).statistic
    if method == "WD1": return stats.wasserstein_distance(a, b)
    e = np.linspace(a.min(), a.max(), n_buckets + 1)
    r = np.histogram(np.clip(a, e[0], e[-1]), e)[0] / a.size; w = np.histogram(np.clip(b, e[0], e[-1]), e)[0] / b.size
    r = np.maximum(r, 1e-4); w = np.maximum(w, 1e-4)
    return float(np.sum((w - r) * np.log(w / r)))
def energy_dist(x, y):
    return stats.energy_distance(x, y)
