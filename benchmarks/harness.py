"""Shared helpers of the benchmarks: best-of-N timing, peak memory in a fresh process, the result
table and the machine it ran on."""
import gc
import importlib.util
import json
import os
import platform
import resource
import subprocess
import sys
import time
from dataclasses import dataclass


@dataclass
class Row:
    what: str
    size: str
    quib_s: float
    other_s: float
    quib_peak: int | None  # bytes above the process's size before the call; None when not measured
    other_peak: int | None
    rel_diff: float
    tolerance: float = 1e-9

    @property
    def ratio(self):
        return self.other_s / self.quib_s

    @property
    def ok(self):
        return self.rel_diff <= self.tolerance


def as_row(row):
    """A Row from a Row or from a dict with what, size, quib_s, other_s and same (and optional peaks)."""
    if isinstance(row, Row):
        return row
    size = row["size"]
    return Row(str(row["what"]), f"{size:,}" if isinstance(size, int) else str(size), float(row["quib_s"]),
               float(row["other_s"]), row.get("quib_peak"), row.get("other_peak"),
               0.0 if row.get("same", True) else float("inf"))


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


def rel_diff(a, b):
    a, b = float(a), float(b)
    if a == b:
        return 0.0
    return abs(a - b) / max(abs(a), abs(b))


def _load(path):
    name = os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def _measure_child(path, case, size, side):
    """In the child: build the case, then report how far the resident size rose during one call."""
    fn = getattr(_load(path), case)(size)[side]
    gc.collect()
    try:  # reset the high-water mark to the present size, so that building the data does not count
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        base = _status_kb("VmRSS")
        fn()
        peak = _status_kb("VmHWM")
    except OSError:  # no reset: the rise of the maximum resident size since start-up
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        fn()
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps(max(0, peak - base) * 1024))


def peak_memory(path, case, size, side):
    """Peak resident memory (bytes) that one call of `side` ("quib" or "other") of case(size),
    from the benchmark module at `path`, adds; measured in a fresh process so that native
    allocations count as well as numpy's."""
    out = subprocess.run(
        [sys.executable, __file__, path, case, str(size), side], check=True, capture_output=True, text=True
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


def compare(case, size, what, label=None, memory=True, tolerance=1e-9):
    """Times both sides of case(size), a dict with callables "quib" and "other" returning numbers,
    in this process, checks that they agree, and measures their peak memory in fresh processes.
    `case` is a module-level function of a benchmark module."""
    pair = case(size)
    quib_s, quib_value = best_of(pair["quib"])
    other_s, other_value = best_of(pair["other"])
    del pair
    path = case.__globals__["__file__"]
    peaks = [peak_memory(path, case.__name__, size, side) if memory else None for side in ("quib", "other")]
    return Row(what, label or f"{size:,}", quib_s, other_s, *peaks, rel_diff(quib_value, other_value), tolerance)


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


def cells(row):
    check = f"{row.rel_diff:.1e}" + ("" if row.ok else " FAIL")
    return [row.what, row.size, _seconds(row.quib_s), _seconds(row.other_s), f"{row.ratio:.1f}x",
            _bytes(row.quib_peak), _bytes(row.other_peak), check]


def text_table(rows):
    table = [HEADER] + [cells(r) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(HEADER))]
    lines = ["  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(line, widths)))
             for line in table]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def markdown_table(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "|".join(["---"] * 2 + ["---:"] * (len(HEADER) - 2)) + "|"]
    lines += ["| " + " | ".join(cells(r)) + " |" for r in rows]
    return "\n".join(lines)


if __name__ == "__main__":
    _measure_child(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4])
