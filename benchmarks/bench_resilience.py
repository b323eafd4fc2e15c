"""Worst-row steps of the resilience test: quib's kernels beside the numpy way of doing the same.

The selections are set beside numpy's stable argsort, which gives exactly quib's rows and order of
ties, and beside its default argsort, which is what a user would write (on these data, without
ties, it selects the same rows). The strata step is the per-stratum loop over ten equal-count
slices of an immutable feature.

    python benchmarks/bench_resilience.py [--quick]
"""
import numpy as np
from harness import compare

from tests.reference.resilience import strata_reference, worst_reference


def _data(n):
    rng = np.random.default_rng(0)
    return {"w": rng.gamma(2.0, size=n), "v": rng.normal(size=n), "y": rng.normal(size=n), "p": rng.normal(size=n)}


def worst(n, kind):
    from quib import _native

    w = _data(n)["w"]
    return {"quib": lambda: _native.worst_rows(w, 0.1), "other": lambda: worst_reference(w, 0.1, kind)}


def worst_all_ratios(n, kind):
    """What fit does: one selection per ratio 0.1, 0.2, ..., 1.0."""
    from quib import _native

    w = _data(n)["w"]
    ratios = [r / 10 for r in range(1, 11)]
    return {"quib": lambda: [_native.worst_rows(w, r) for r in ratios],
            "other": lambda: [worst_reference(w, r, kind) for r in ratios]}


def strata(n, kind):
    from quib import _native

    d = _data(n)
    return {"quib": lambda: _native.worst_rows_in_strata(d["v"], d["w"], 0.1, 10),
            "other": lambda: strata_reference(d["v"], d["w"], 0.1, 10, kind)}


def residual(n):
    from quib import _native

    d = _data(n)
    return {"quib": lambda: _native.abs_residual(d["y"], d["p"]), "other": lambda: np.abs(d["y"] - d["p"])}


def run(quick=False):
    sizes = [100_000] if quick else [100_000, 1_000_000, 10_000_000]
    rows = []
    for case, step in [(worst, "worst 10% rows"), (worst_all_ratios, "worst rows, ratios 0.1-1.0"),
                       (strata, "worst 10% rows in 10 strata")]:
        for kind, other in [("stable", "numpy stable argsort"), (None, "numpy default argsort")]:
            rows += [compare(case, n, f"resilience: {step} vs {other}", params={"kind": kind}) for n in sizes]
    rows += [compare(residual, n, "resilience: absolute residual vs numpy") for n in sizes]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
