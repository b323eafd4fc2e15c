"""calculate_distance and energy_dist against the numpy / scipy formulations a user would write."""
import numpy as np
import scipy.stats
from harness import compare
from scipy.spatial.distance import cdist

from quib.diagnoser._distance import calculate_distance, energy_dist


def _samples(n):
    rng = np.random.default_rng(0)
    return rng.normal(size=n), rng.normal(0.1, 1.2, size=n)


def numpy_psi(reference, weak, n_buckets=10):
    lo, hi = reference.min(), reference.max()
    r = np.histogram(reference, bins=n_buckets, range=(lo, hi))[0] / reference.size
    w = np.histogram(np.clip(weak, lo, hi), bins=n_buckets, range=(lo, hi))[0] / weak.size
    r, w = np.maximum(r, 1e-4), np.maximum(w, 1e-4)
    return np.sum((w - r) * np.log(w / r))


def cdist_energy(x, y):
    return 2 * cdist(x, y).mean() - cdist(x, x).mean() - cdist(y, y).mean()


def psi(n):
    ref, weak = _samples(n)
    return {"quib": lambda: calculate_distance(ref, weak, method="PSI"), "other": lambda: numpy_psi(ref, weak)}


def ks(n):
    ref, weak = _samples(n)
    return {
        "quib": lambda: calculate_distance(ref, weak, method="KS"),
        "other": lambda: scipy.stats.ks_2samp(ref, weak).statistic,
    }


def wd1(n):
    ref, weak = _samples(n)
    return {
        "quib": lambda: calculate_distance(ref, weak, method="WD1"),
        "other": lambda: scipy.stats.wasserstein_distance(ref, weak),
    }


def energy_1d(n):
    x, y = _samples(n)
    return {"quib": lambda: energy_dist(x, y), "other": lambda: scipy.stats.energy_distance(x, y) ** 2}


def energy_rows(n):
    rng = np.random.default_rng(1)
    x, y = rng.normal(size=(n, 5)), rng.normal(0.05, 1.1, size=(n, 5))
    return {"quib": lambda: energy_dist(x, y), "other": lambda: cdist_energy(x, y)}


def run(quick):
    sizes = [10_000, 100_000] if quick else [100_000, 1_000_000, 10_000_000]
    rows = []
    for case, what in [
        (psi, "calculate_distance PSI vs numpy"),
        (ks, "calculate_distance KS vs scipy ks_2samp"),
        (wd1, "calculate_distance WD1 vs scipy wasserstein_distance"),
        (energy_1d, "energy_dist 1-D vs scipy energy_distance ** 2"),
    ]:
        rows += [compare(case, n, what) for n in sizes]
    for n in [500, 1_000] if quick else [2_000, 5_000, 10_000]:
        rows.append(compare(energy_rows, n, "energy_dist 5 columns vs cdist", label=f"{n:,} x 5"))
    return rows
