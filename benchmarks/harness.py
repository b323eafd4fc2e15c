"""Shared helpers of the benchmarks: best-of-N timing, peak memory in a fresh process, the result
table and the machine it ran on.

Importing it also puts the repository's root on sys.path, so that every benchmark imports the
numpy formulations it shares with the tests from ``tests.reference``.
"""
import gc
import importlib.util
import json
import math
import os
import platform
import resource
import subprocess
import sys
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)


@dataclass
class Row:
    what: str
    size: str
    quib_s: float
    other_s: float
    quib_peak: int | None  # bytes above the process's size before the call; None when not measured
    other_peak: int | None
    rel_diff: float | None  # None: the two sides compute different things (a peer's own method)
    tolerance: float = 1e-9
    note: str = ""  # what the table should say besides the figures (coverage, share of time, ...)

    @property
    def ratio(self):
        return self.other_s / self.quib_s

    @property
    def ok(self):
        return self.rel_diff is None or self.rel_diff <= self.tolerance


def as_row(row):
    """A Row from a Row or from a dict with what, size, quib_s, other_s and same (and optional peaks)."""
    if isinstance(row, Row):
        return row
    size = row["size"]
    return Row(str(row["what"]), f"{size:,}" if isinstance(size, int) else str(size), float(row["quib_s"]),
               float(row["other_s"]), row.get("quib_peak"), row.get("other_peak"),
               0.0 if row.get("same", True) else float("inf"), note=row.get("note", ""))


def best_of(fn, repeat=5, budget=3.0, sample=0.05):
    """(best time of one call in seconds, result of a call). Calls shorter than `sample` seconds
    are timed in loops of several calls. Takes `repeat` samples, fewer when they have already
    taken `budget` seconds (a call slower than that is timed once)."""
    gc.collect()
    start = time.perf_counter()
    result = fn()
    first = time.perf_counter() - start
    loops = max(1, int(sample / first)) if first > 0 else 1
    best, spent, samples = first, first, 1
    while samples < repeat and spent < budget:
        gc.collect()
        start = time.perf_counter()
        for _ in range(loops):
            fn()
        elapsed = time.perf_counter() - start
        best, spent, samples = min(best, elapsed / loops), spent + elapsed, samples + 1
    return best, result


def _numbers(x):
    import numpy as np

    try:
        return np.asarray(x, dtype=float)
    except (TypeError, ValueError):  # a ragged list: compared item by item
        return None


def rel_diff(a, b):
    """Largest |a - b| over the largest magnitude of either side, for numbers, arrays and lists
    of them (item by item when ragged); NaN equals NaN; a difference of shape is infinite."""
    import numpy as np

    x, y = _numbers(a), _numbers(b)
    if x is None or y is None:
        if x is not None or y is not None or len(a) != len(b):
            return math.inf
        return max((rel_diff(u, v) for u, v in zip(a, b)), default=0.0)
    if x.shape != y.shape:
        return math.inf
    same = (x == y) | (np.isnan(x) & np.isnan(y))
    if same.all():
        return 0.0
    if (np.isnan(x) != np.isnan(y)).any():
        return math.inf
    scale = max(np.nanmax(np.abs(x)), np.nanmax(np.abs(y)))
    return float(np.max(np.abs(x - y)[~same]) / scale)


def _load(path):
    name = os.path.splitext(os.path.basename(path))[0]
    if name in sys.modules and getattr(sys.modules[name], "__file__", None) == path:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module  # so that its classes pickle and its cases are found by name
    spec.loader.exec_module(module)
    return module


def _status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def measure(fn):
    """(seconds, peak bytes, result) of one call: its wall time and how far the resident size of
    this process rose during it. In a process that has already run other work, memory freed
    before may be reused and not counted: for a clean figure, call it in a fresh process."""
    gc.collect()
    try:  # reset the high-water mark to the present size, so that what came before does not count
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        base, high = _status_kb("VmRSS"), lambda: _status_kb("VmHWM")
    except OSError:  # no reset: the rise of the maximum resident size since start-up
        high = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # noqa: E731
        base = high()
    start = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - start
    peak = high()
    return seconds, max(0, peak - base) * 1024, result


def in_fresh_process(path, function, *args):
    """What function(*args) of the module at `path` returns (JSON), run in a new interpreter."""
    out = subprocess.run([sys.executable, __file__, path, function, json.dumps(args)],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def each_size(path, quick, function="one_size"):
    """The rows of function(n) of the module at `path`, each size in a fresh process: 2000 rows
    when quick, else 10^4 and 10^5."""
    rows = []
    for n in ([2_000] if quick else [10_000, 100_000]):
        rows += in_fresh_process(path, function, n)
    return rows


def _side_peak(path, case, size, side, params):
    fn = getattr(_load(path), case)(size, **params)[side]
    return measure(fn)[1]


def peak_memory(path, case, size, side, params=None):
    """Peak resident memory (bytes) that one call of `side` ("quib" or "other") of
    case(size, **params), from the benchmark module at `path`, adds once its data is built;
    measured in a fresh process so that native allocations count as well as numpy's."""
    return in_fresh_process(__file__, "_side_peak", path, case, size, side, params or {})


def compare(case, size, what, label=None, memory=True, tolerance=1e-9, params=None, check=rel_diff, note=None):
    """Times both sides of case(size, **params), a dict with callables "quib" and "other", in this
    process, and measures their peak memory in fresh processes. `case` is a module-level function
    of a benchmark module and `params` JSON values.

    check(quib result, other result) gives the relative difference (the default) or None where
    the two compute different things; note(quib result, other result) gives the row's note."""
    params = params or {}
    pair = case(size, **params)
    quib_s, quib_value = best_of(pair["quib"])
    other_s, other_value = best_of(pair["other"])
    del pair
    path = case.__globals__["__file__"]
    peaks = [peak_memory(path, case.__name__, size, side, params) if memory else None for side in ("quib", "other")]
    return Row(what, label or f"{size:,}", quib_s, other_s, *peaks, check(quib_value, other_value), tolerance,
               note(quib_value, other_value) if note else "")


def compare_in_turn(case, size, what, params=None, rounds=15, label=None, check=rel_diff, note=None, memory=True):
    """As compare, for steps whose two sides take about as long, on a shared machine: each side's
    best time over `rounds` calls made in turn, one of each side after the other (after a first,
    untimed call of each), so that a spell of load slows both sides alike."""
    params = params or {}
    pair = case(size, **params)
    values = {side: pair[side]() for side in ("quib", "other")}
    best = {"quib": math.inf, "other": math.inf}
    for _ in range(rounds):
        for side in ("quib", "other"):
            gc.collect()
            start = time.perf_counter()
            pair[side]()
            best[side] = min(best[side], time.perf_counter() - start)
    del pair
    path = case.__globals__["__file__"]
    peaks = [peak_memory(path, case.__name__, size, side, params) if memory else None for side in ("quib", "other")]
    return Row(what, label or f"{size:,}", best["quib"], best["other"], *peaks, check(values["quib"], values["other"]),
               note=note(values["quib"], values["other"]) if note else "")


def share_inside(call, methods):
    """Fraction of the time of one call() spent inside the methods, given as (class, name) pairs
    (a peer library's fit, predict, ...). A method that calls another of them counts once."""
    spent, depth = [0.0], [0]
    originals = [getattr(cls, name) for cls, name in methods]

    def timed(original):
        def inner(*args, **kwargs):
            depth[0] += 1
            start = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                depth[0] -= 1
                if depth[0] == 0:
                    spent[0] += time.perf_counter() - start
        return inner

    for (cls, name), original in zip(methods, originals):
        setattr(cls, name, timed(original))
    try:
        start = time.perf_counter()
        call()
        total = time.perf_counter() - start
    finally:
        for (cls, name), original in zip(methods, originals):
            setattr(cls, name, original)
    return spent[0] / total


def machine():
    import numpy
    import scipy

    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    load = f", load average {os.getloadavg()[0]:.1f}" if hasattr(os, "getloadavg") else ""
    return (
        f"{cpus} CPUs ({model}){load}, {platform.system()} {platform.machine()}, "
        f"Python {platform.python_version()}, numpy {numpy.__version__}, scipy {scipy.__version__}"
    )


def _seconds(s):
    return f"{s * 1e3:.1f} ms" if s < 1 else f"{s:.2f} s"


def _bytes(b):
    return "-" if b is None else f"{b / 2**20:.1f} MiB"


HEADER = ["what", "size", "quib", "other", "other / quib", "quib peak", "other peak", "rel. diff"]


def _header(rows):
    return HEADER + (["note"] if any(r.note for r in rows) else [])


def cells(row, with_note=False):
    check = "-" if row.rel_diff is None else f"{row.rel_diff:.1e}" + ("" if row.ok else " FAIL")
    other = math.isnan(row.other_s)  # a step with nothing to set beside it
    line = [row.what, row.size, _seconds(row.quib_s), "-" if other else _seconds(row.other_s),
            "-" if other else f"{row.ratio:.1f}x", _bytes(row.quib_peak), _bytes(row.other_peak), check]
    return line + [row.note] if with_note else line


def text_table(rows):
    header = _header(rows)
    table = [header] + [cells(r, len(header) > len(HEADER)) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    lines = ["  ".join(c.ljust(w) if i < 2 or i == len(HEADER) else c.rjust(w)
                       for i, (c, w) in enumerate(zip(line, widths))).rstrip()
             for line in table]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def markdown_table(rows):
    header = _header(rows)
    align = ["---"] * 2 + ["---:"] * (len(HEADER) - 2) + ["---"] * (len(header) - len(HEADER))
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(align) + "|"]
    lines += ["| " + " | ".join(cells(r, len(header) > len(HEADER))) + " |" for r in rows]
    return "\n".join(lines)


def main(argv=None):
    """Runs one benchmark module's run(quick) and prints its table: `python bench_x.py [--quick]`."""
    import argparse

    module = sys.modules["__main__"]
    parser = argparse.ArgumentParser(description=(module.__doc__ or "").strip().splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes only, to check that they run")
    rows = [as_row(r) for r in module.run(parser.parse_args(argv).quick)]
    print(machine())
    print(text_table(rows))
    return 0 if all(r.ok for r in rows) else 1


if __name__ == "__main__":
    # In a fresh process for in_fresh_process: path, function, JSON list of arguments.
    _path, _function, _args = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    _own = os.path.abspath(_path) == os.path.abspath(__file__)
    print(json.dumps((globals()[_function] if _own else getattr(_load(_path), _function))(*_args)))
