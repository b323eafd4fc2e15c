"""calculate_distance and energy_dist against the numpy / scipy formulations a user would write, and
dcor's energy distance."""
import numpy as np
import scipy.stats
from harness import compare

from quib.distances import calculate_distance, energy_dist
from tests.reference.distance import cdist_energy, numpy_bucket_distance, scipy_distance


def _samples(n):
    rng = np.random.default_rng(0)
    return rng.normal(size=n), rng.normal(0.1, 1.2, size=n)


def psi(n):
    ref, weak = _samples(n)
    return {
        "quib": lambda: calculate_distance(ref, weak, method="PSI"),
        "other": lambda: numpy_bucket_distance(ref, weak, "uniform", "PSI"),
    }


def ecdf(n, method):
    ref, weak = _samples(n)
    return {
        "quib": lambda: calculate_distance(ref, weak, method=method),
        "other": lambda: scipy_distance(ref, weak, method),
    }


def energy_1d(n):
    x, y = _samples(n)
    return {"quib": lambda: energy_dist(x, y), "other": lambda: scipy.stats.energy_distance(x, y) ** 2}


def _point_sets(n):
    rng = np.random.default_rng(1)
    return rng.normal(size=(n, 5)), rng.normal(0.05, 1.1, size=(n, 5))


def energy_rows(n):
    x, y = _point_sets(n)
    return {"quib": lambda: energy_dist(x, y), "other": lambda: cdist_energy(x, y)}


def energy_dcor(n):
    import dcor

    x, y = _point_sets(n)
    dcor.energy_distance(x[:10], y[:10])  # compiles its kernels before the timing
    return {"quib": lambda: energy_dist(x, y), "other": lambda: dcor.energy_distance(x, y)}


def run(quick):
    sizes = [10_000, 100_000] if quick else [100_000, 1_000_000, 10_000_000]
    rows = []
    for case, params, what in [
        (psi, {}, "calculate_distance PSI vs numpy"),
        (ecdf, {"method": "KS"}, "calculate_distance KS vs scipy ks_2samp"),
        (ecdf, {"method": "WD1"}, "calculate_distance WD1 vs scipy wasserstein_distance"),
        (energy_1d, {}, "energy_dist 1-D vs scipy energy_distance ** 2"),
    ]:
        rows += [compare(case, n, what, params=params) for n in sizes]
    for case, what in [(energy_rows, "energy_dist 5 columns vs cdist"),
                       (energy_dcor, "energy_dist 5 columns vs dcor energy_distance")]:
        for n in [500, 1_000] if quick else [2_000, 5_000, 10_000]:
            rows.append(compare(case, n, what, label=f"{n:,} x 5"))
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
