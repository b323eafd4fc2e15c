"""Worst-row steps of the resilience test: quib's kernels beside the NumPy way of doing the same.

    python benchmarks/bench_resilience.py [--sizes 100000 1000000 10000000]

Each step runs in a fresh child process, best of three, and reports the time, quib's speed-up
over NumPy and the peak memory the step added to the process (max RSS after minus before).
The selections are compared with NumPy's default argsort, which is what a user would write, and
with its stable argsort, which gives exactly quib's tie order.
"""
import argparse
import multiprocessing as mp
import resource
import time

import numpy as np


def numpy_worst(w, ratio, kind=None):
    return np.argsort(w, kind=kind)[::-1][: int(len(w) * ratio)]


def numpy_strata(v, w, ratio, bins, kind=None):
    n = len(w)
    order = np.argsort(v, kind=kind)
    out = []
    for i in range(bins):
        stratum = order[int(n * (1 / bins) * i):int(n * (1 / bins) * (i + 1))]
        ranked = stratum[np.argsort(w[stratum], kind=kind)[::-1]]
        out.extend(ranked[: int(len(stratum) * ratio)].tolist())
    return out


def quib_worst(w, ratio):
    from quib import _native

    return _native.worst_rows(w, ratio)


def quib_strata(v, w, ratio, bins):
    from quib import _native

    return _native.worst_rows_in_strata(v, w, ratio, bins)


def quib_residual(y, p):
    from quib import _native

    return _native.abs_residual(y, p)


def numpy_residual(y, p):
    return np.abs(y - p)


def stable(fn):
    return lambda *args: fn(*args, kind="stable")


def all_ratios(select):
    """What fit does: one selection per ratio 0.1, 0.2, ..., 1.0."""
    return lambda w: [select(w, r / 10) for r in range(1, 11)]


# step: (quib, NumPy default argsort, NumPy stable argsort or None, arguments from the data)
STEPS = {
    "worst 10% rows": (quib_worst, numpy_worst, stable(numpy_worst), lambda d: (d["w"], 0.1)),
    "worst rows, ratios 0.1-1.0": (all_ratios(quib_worst), all_ratios(numpy_worst),
                                   all_ratios(stable(numpy_worst)), lambda d: (d["w"],)),
    "worst 10% rows in 10 strata": (quib_strata, numpy_strata, stable(numpy_strata),
                                    lambda d: (d["v"], d["w"], 0.1, 10)),
    "absolute residual": (quib_residual, numpy_residual, None, lambda d: (d["y"], d["p"])),
}


def _measure(step, which, n, queue):
    rng = np.random.default_rng(0)
    data = {"w": rng.gamma(2.0, size=n), "v": rng.normal(size=n), "y": rng.normal(size=n), "p": rng.normal(size=n)}
    quib_fn, numpy_fn, stable_fn, args = STEPS[step]
    fn = {"quib": quib_fn, "numpy": numpy_fn, "stable": stable_fn}[which]
    fn(*args({k: v[:100] for k, v in data.items()}))  # import and warm up
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        fn(*args(data))
        best = min(best, time.perf_counter() - start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    queue.put((best, peak / 1024))


def measure(step, which, n):
    ctx = mp.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_measure, args=(step, which, n, queue))
    child.start()
    result = queue.get()
    child.join()
    return result


def run(quick=False):
    """Rows for benchmarks/run.py: quib against NumPy's stable argsort, which selects the same rows."""
    sizes = [100_000] if quick else [100_000, 1_000_000, 10_000_000]
    rng = np.random.default_rng(1)
    data = {"w": rng.gamma(2.0, size=1000), "v": rng.normal(size=1000), "y": rng.normal(size=1000),
            "p": rng.normal(size=1000)}
    rows = []
    for step, (quib_fn, numpy_fn, stable_fn, args) in STEPS.items():
        other = stable_fn or numpy_fn
        same = all(np.array_equal(np.asarray(a), np.asarray(b))
                   for a, b in zip(_as_list(quib_fn(*args(data))), _as_list(other(*args(data)))))
        for n in sizes:
            q_time, q_mem = measure(step, "quib", n)
            o_time, o_mem = measure(step, "stable" if stable_fn else "numpy", n)
            rows.append({"what": "resilience: " + step + (" vs numpy stable argsort" if stable_fn else " vs numpy"),
                         "size": n, "quib_s": q_time, "other_s": o_time, "same": same,
                         "quib_peak": int(q_mem * 2**20), "other_peak": int(o_mem * 2**20)})
    return rows


def _as_list(result):
    return result if isinstance(result, list) and result and isinstance(result[0], np.ndarray) else [result]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000, 10_000_000])
    sizes = parser.parse_args().sizes
    header = ("step", "rows", "quib s", "numpy s", "x", "stable s", "x", "quib MiB", "numpy MiB", "stable MiB")
    line = "%-28s %10s %9s %9s %6s %9s %6s %9s %9s %10s"
    print(line % header)
    for step in STEPS:
        for n in sizes:
            q_time, q_mem = measure(step, "quib", n)
            n_time, n_mem = measure(step, "numpy", n)
            cells = [step, n, "%.4f" % q_time, "%.4f" % n_time, "%.1f" % (n_time / q_time)]
            if STEPS[step][2] is None:
                cells += ["-", "-"]
            else:
                s_time, s_mem = measure(step, "stable", n)
                cells += ["%.4f" % s_time, "%.1f" % (s_time / q_time)]
            cells += ["%.1f" % q_mem, "%.1f" % n_mem, "-" if STEPS[step][2] is None else "%.1f" % s_mem]
            print(line % tuple(cells))


if __name__ == "__main__":
    main()
