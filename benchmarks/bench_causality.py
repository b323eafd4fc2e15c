"""Independence tests and feature selection: RCIT and RIT beside the numpy formulation of their
steps with the same random draws, and the distance-correlation selection beside dcor called
directly.

The numpy side runs as a user would write it; a second row gives its small matrices (the
pseudo-inverse of 100 x 100, the eigenvalues of 25 x 25) one BLAS thread, as quib does, so that
what remains is the work over the rows. The RCIT statistic passes through the pseudo-inverse of a
nearly singular covariance, which magnifies rounding: the numpy steps themselves move by ~1e-5
when their covariances are summed in another order, hence the tolerance of that row.

    python benchmarks/bench_causality.py [--quick]
"""
import numpy as np
from harness import compare, each_size

from tests.reference import causality as ref


def _planted(n):
    """Five conditioning columns of different ranges; x and y depend on them and on each other."""
    rng = np.random.default_rng(0)
    z = rng.normal(size=(n, 5)) * np.array([1.0, 100.0, 0.01, 5.0, 1.0])
    x = z[:, 0] + (z[:, 1] / 100) ** 2 + rng.normal(size=n)
    y = np.sin(z[:, 0]) + 0.3 * x + rng.normal(size=n)
    return x, y, z


def _pair_diff(a, b):
    """Largest relative difference of the statistics, or absolute of the p-values."""
    return max(abs(a[1] - b[1]) / abs(b[1]), abs(float(a[0]) - float(b[0])))


def _other(fn, small_on_one_thread):
    if not small_on_one_thread:
        return fn

    def run():
        with ref.small_on_one_thread():
            return fn()
    return run


def rcit(n, small_on_one_thread=False):
    from quib.data.causality.rcit import rcit_test

    x, y, z = _planted(n)
    return {"quib": lambda: rcit_test(x, y, z), "other": _other(lambda: ref.rcit(x, y, z), small_on_one_thread)}


def rit(n, small_on_one_thread=False):
    from quib.data.causality.rcit import rit_test

    x, y, _ = _planted(n)
    return {"quib": lambda: rit_test(x, y), "other": _other(lambda: ref.rit(x, y), small_on_one_thread)}


def dcor_selection(n):
    import dcor

    from quib.data.cullkit import FeatureSelection

    rng = np.random.default_rng(1)
    X = rng.normal(size=(n, 20)) * rng.uniform(0.1, 100, size=20)
    y = (X[:, :3] @ np.array([0.01, 1.0, -0.2]) + rng.normal(size=n)).reshape(-1, 1)
    fs = FeatureSelection(method="dcor", threshold=0.1, X=X, y=y, feature_names=[f"f{i}" for i in range(20)],
                          target_name="y")
    dcor.distance_correlation(X[:10, 0], y[:10, 0])  # compiles its kernels before the timing

    def direct():
        rows = np.random.RandomState(0).choice(np.arange(n), size=min(n, 5000), replace=False)
        return [dcor.distance_correlation(X[rows, i], y[rows, 0]) for i in range(20)]

    return {"quib": lambda: fs.cullkit()[0], "other": direct}


def one_size(n):
    rows = []
    for one in (False, True):
        label = " (numpy's small matrices on one BLAS thread)" if one else ""
        rows.append(compare(rcit, n, "rcit_test, z of 5 columns vs numpy steps" + label, tolerance=1e-4,
                            params={"small_on_one_thread": one}, check=_pair_diff).__dict__)
        rows.append(compare(rit, n, "rit_test vs numpy steps" + label, tolerance=1e-7,
                            params={"small_on_one_thread": one}, check=_pair_diff).__dict__)
    rows.append(compare(dcor_selection, n, "FeatureSelection dcor, 20 features vs dcor directly",
                        label=f"{n:,} x 20", tolerance=1e-9).__dict__)
    return rows


def run(quick=False):
    from harness import Row

    return [Row(**r) for r in each_size(__file__, quick)]


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
