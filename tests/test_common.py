"""The kernels' shared machinery: worker threads and the limits a user sets on them, working
memory, and forks."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(17)


def test_kernels_on_several_threads_and_after_a_fork(monkeypatch):
    """Kernels called from several Python threads at once, and in a forked child, give what one
    call gives; arrays handed out stay intact while later calls reuse working memory."""
    import threading

    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)

    x = RNG.exponential(size=2_200_001)  # enough rows for the kernels to split the work
    values = RNG.gamma(2.0, size=x.size)
    edges = np.histogram_bin_edges(x, bins=10)
    want = nat.bin_totals(x, edges, True, values=values)
    column = nat.take_column(x.reshape(-1, 1), 0)[0]
    got = []
    threads = [threading.Thread(target=lambda: got.append(nat.bin_totals(x, edges, True, values=values)))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 4
    for totals in got:
        for a, b in zip(totals[:3], want[:3]):
            np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(column, x)
    # calls one after the other on two, three and four threads
    parts = [x[: k * 2**16] for k in (2, 3, 5)]
    summaries = [nat.binning_summary(p, 10) for p in parts]
    for i in range(3000):
        assert nat.binning_summary(parts[i % 3], 10) == summaries[i % 3]
    if hasattr(os, "fork"):
        pid = os.fork()
        if pid == 0:
            ok = np.array_equal(nat.bin_totals(x, edges, True, values=values)[1], want[1])
            os._exit(0 if ok else 1)
        assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the threads in /proc/self/task")
def test_extension_modules_share_one_set_of_threads():
    """Every extension module links its own copy of the kernels; their calls still run on one set
    of threads for the whole process, at most one fewer than the processors it may use."""

    code = textwrap.dedent("""
        import os
        import numpy as np
        from quib import _native as nat
        from quib.diagnoser.frailzone import HistogramSlicing
        from quib.diagnoser.overfit import OverFit

        def threads():
            return len(os.listdir("/proc/self/task"))

        rng = np.random.default_rng(3)
        x = rng.uniform(-4, 250, size=(600_000, 2))
        y = x[:, 0] * 0.1 + rng.normal(size=len(x))
        pred = x[:, 0] * 0.1
        half = np.arange(len(x)) % 2 == 0
        before = threads()
        nat.bin_totals(x[:, 0].copy(), np.linspace(-4, 250, 11), True, values=y)
        HistogramSlicing(slice_features=["b"], metric="MSE").fit(
            x[half], y[half], x[~half], y[~half], train_pred=pred[half], test_pred=pred[~half],
            feature_names=["b", "a"])
        OverFit(estimator=None, slice_features=["b", "a"], metric="MSE", task_type="regression").fit(
            x, y, train_idx=np.flatnonzero(half), test_idx=np.flatnonzero(~half), prediction=pred,
            feature_names=["b", "a"])
        print(threads() - before, len(os.sched_getaffinity(0)))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=unlimited())
    started, processors = map(int, out.stdout.split())
    assert started <= max(processors - 1, 0)


def unlimited():
    """The environment without OMP_NUM_THREADS (the suite sets it for the libraries' own fits)."""
    return {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}


# A region search at 10^6 rows in a fresh interpreter, after an optional first search that starts
# the workers (and a pause until they sleep); what LIMIT sets before the second.
# Prints the threads the second search started, how many of the first's threads it woke (a worker
# woken for a call switches in and out: its context switches grow), the threads of the first, the
# processors, and those the first's threads may run on after the second.
SEARCH = textwrap.dedent("""
    import json, os, sys, time
    import numpy as np
    from threadpoolctl import threadpool_limits
    from quib.diagnoser.frailzone import HistogramSlicing

    def tasks():
        return set(os.listdir("/proc/self/task"))

    def switches(tid):
        with open("/proc/self/task/%s/status" % tid) as status:
            return sum(int(line.split()[1]) for line in status if "ctxt_switches" in line)

    rng = np.random.default_rng(3)
    n = 1_000_000
    x = np.column_stack([rng.uniform(-4, 250, n), rng.integers(0, 9, n).astype(float)])
    y = x[:, 0] * 0.1 + rng.normal(size=n)
    pred = np.round(x[:, 0] * 0.1, 1)
    half = np.arange(n) % 2 == 0

    def search():
        HistogramSlicing(slice_features=["b"], metric="MSE").fit(
            x[half], y[half], x[~half], y[~half], train_pred=pred[half], test_pred=pred[~half],
            feature_names=["b", "a"])

    first = set()
    if sys.argv[1] == "first":
        before = tasks()
        search()
        first = tasks() - before
    awake = {tid: switches(tid) for tid in first}
    for _ in range(50):  # until the first's threads sleep: their switches stop growing
        time.sleep(0.2)
        awake, last = {tid: switches(tid) for tid in first}, awake
        if awake == last:
            break
    before = tasks()
    LIMIT
    time.sleep(0.5)  # a woken thread's switch counts once it sleeps again, after its watch of 20 ms
    print(json.dumps({"started": len(tasks() - before), "woken": sum(switches(t) != c for t, c in awake.items()),
                      "first": len(first), "processors": len(os.sched_getaffinity(0)),
                      "pinned": sorted(set().union(*[os.sched_getaffinity(int(t)) for t in first]))}))
""")

ONE_CORE = "os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})"


def second_search(limit, env=None, first=True):
    code = SEARCH.replace("LIMIT", limit)
    out = subprocess.run([sys.executable, "-c", code, "first" if first else "fresh"], capture_output=True,
                         text=True, env={**unlimited(), **(env or {})})
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the threads in /proc/self/task")
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: the kernels start no thread anyway")
@pytest.mark.parametrize("limit, env, first", [
    ("search()", {"OMP_NUM_THREADS": "1"}, False),
    ("search()", {"OMP_NUM_THREADS": " 1,4"}, False),  # OpenMP's list: one per level of nesting
    ("os.environ['OMP_NUM_THREADS'] = '1'\nsearch()", None, True),
    ("with threadpool_limits(1):\n    search()", None, True),
    ("with threadpool_limits(limits={'quib': 1}):\n    search()", None, True),
    (ONE_CORE + "\nsearch()", None, True),
], ids=["OMP_NUM_THREADS=1", "OMP_NUM_THREADS list", "OMP_NUM_THREADS set later", "threadpool_limits(1)",
        "threadpool_limits of quib's pool", "one processor"])
def test_a_search_limited_to_one_thread_runs_on_the_calling_thread(limit, env, first):
    """A region search at 10^6 rows under a limit of one thread, however it is set, starts no
    thread and wakes none of those an earlier search started: its work runs on the calling thread."""
    got = second_search(limit, env, first)
    assert got["started"] == 0 and got["woken"] == 0
    assert got["first"] >= (1 if first else 0)  # the earlier search had threads to wake


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the threads in /proc/self/task")
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 3, reason="narrows the processors to two")
def test_threads_follow_the_limits_above_one_and_the_callers_processors():
    """Without a limit the second search wakes the first's threads (so the count above does show a
    thread at work); a fresh search allowed two threads starts one; a search narrowed to two
    processors after the threads started runs them on those two."""
    got = second_search("search()")
    assert got["started"] == 0 and got["woken"] >= 1 and 1 <= got["first"] <= got["processors"] - 1
    for limit, env in [("search()", {"OMP_NUM_THREADS": "2"}), ("with threadpool_limits(2):\n    search()", None)]:
        assert second_search(limit, env, first=False)["started"] == 1
    two = "two = set(sorted(os.sched_getaffinity(0))[:2])\nos.sched_setaffinity(0, two)\nsearch()"
    got = second_search(two)
    assert got["started"] == 0 and got["woken"] >= 1 and got["pinned"] == sorted(os.sched_getaffinity(0))[:2]


def quib_pools():
    from threadpoolctl import threadpool_info

    return [pool for pool in threadpool_info() if pool["internal_api"] == "quib"]


@pytest.mark.parametrize("omp, allowed", [(None, None), ("2", 2), (" 3 ", 3), ("2,1", 2), ("0", None),
                                          ("two", None), ("-1", None), ("", None)])
def test_threadpool_info_lists_the_pool_with_the_threads_it_may_use(monkeypatch, omp, allowed):
    """One pool, in quib._native's library, of as many threads as the processors and a readable
    OMP_NUM_THREADS allow (read when asked: set in a session, it counts); a value OpenMP would not
    read sets no limit."""
    from threadpoolctl import threadpool_limits

    from quib import _native

    if omp is None:
        monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("OMP_NUM_THREADS", omp)
    processors = len(os.sched_getaffinity(0))
    size = min(processors, allowed or processors)
    [pool] = quib_pools()
    assert pool["num_threads"] == size and pool["user_api"] == "quib" and pool["prefix"] == "_native"
    assert os.path.samefile(pool["filepath"], _native.__file__)
    with threadpool_limits(1):
        assert quib_pools()[0]["num_threads"] == 1
    assert quib_pools()[0]["num_threads"] == size


def test_threadpool_limits_nest_and_give_the_pool_back_to_the_environment(monkeypatch):
    """Leaving threadpool_limits restores the limit around it; once the last is left the pool
    follows OMP_NUM_THREADS and the processors again, rather than the size it had on entering."""
    from threadpoolctl import threadpool_limits

    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    processors = len(os.sched_getaffinity(0))
    with threadpool_limits(2):
        assert quib_pools()[0]["num_threads"] == min(2, processors)
        with threadpool_limits(limits={"quib": 1}):
            assert quib_pools()[0]["num_threads"] == 1
        assert quib_pools()[0]["num_threads"] == min(2, processors)
        monkeypatch.setenv("OMP_NUM_THREADS", "1")
        assert quib_pools()[0]["num_threads"] == 1
    assert quib_pools()[0]["num_threads"] == 1
    monkeypatch.delenv("OMP_NUM_THREADS")
    assert quib_pools()[0]["num_threads"] == processors
    with threadpool_limits(processors + 5):
        assert quib_pools()[0]["num_threads"] == processors


@pytest.mark.parametrize("metric", ["AUC", "LogLoss", "MSE"])
def test_region_tables_do_not_depend_on_the_number_of_threads(monkeypatch, metric):
    """The weak-spot and overfit tables at 10^6 rows, on one, three and four threads, cell for
    cell: tied scores, features of very different ranges with ties, missing values in a column that
    is not sliced, names that do not sort in column order."""
    from threadpoolctl import threadpool_limits

    from quib.diagnoser import FrailZone
    from quib.diagnoser.overfit import OverFit

    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    rng = np.random.default_rng(21)
    n = 1_000_000
    x = np.column_stack([rng.integers(0, 7, n) * 1000.0, np.round(rng.normal(0, 0.01, n), 3), rng.random(n)])
    x[rng.random(n) < 0.05, 2] = np.nan
    signal = x[:, 0] / 6000 - 50 * x[:, 1]
    order = rng.permutation(n)
    tr, te = np.sort(order[:700_000]), np.sort(order[700_000:])
    if metric == "MSE":
        y = signal + rng.normal(0, 0.3, n)
        pred = np.round(signal, 2)
        pred[tr[x[tr, 0] == 3000]] = y[tr[x[tr, 0] == 3000]]  # fitted closely there: an overfit region
        proba, task = None, "regression"
    else:
        y = (signal + rng.normal(0, 0.4, n) > 0.5).astype(float)
        proba = np.round(1 / (1 + np.exp(-3 * (signal - 0.5))), 3)  # scores tied within and across bins
        band = tr[x[tr, 0] == 3000]
        proba[band] = np.round(0.1 + 0.8 * y[band] + rng.uniform(-0.05, 0.05, band.size), 3)
        pred, task = (proba > 0.5).astype(float), "classification"
    names = ["zeta", "alpha", "mid"]

    def tables():
        out = []
        for features in (["zeta"], ["alpha", "zeta"]):
            fz = FrailZone(None, features, metric=metric, threshold=1.02)
            fz.fit(x, y, tr, te, prediction=pred, prediction_proba=proba, feature_names=names)
            of = OverFit(None, features, metric=metric, threshold=1.02, task_type=task)
            of.fit(x, y, train_idx=tr, test_idx=te, prediction=pred, prediction_proba=proba, feature_names=names)
            out += [fz.output, of.output]
        return out

    with threadpool_limits(1):
        one = tables()
    assert all(t is not None and len(t) > 0 for t in one)
    for threads in (3, 4):
        with threadpool_limits(threads):
            for a, b in zip(one, tables()):
                assert a.equals(b)
