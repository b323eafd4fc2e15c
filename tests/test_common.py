"""The kernels' shared machinery: worker threads, working memory, and forks."""
import os

import numpy as np
import pytest

from quib import _native as nat

RNG = np.random.default_rng(17)


def test_kernels_on_several_threads_and_after_a_fork():
    """Kernels called from several Python threads at once, and in a forked child, give what one
    call gives; arrays handed out stay intact while later calls reuse working memory."""
    import os
    import threading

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
    import subprocess
    import sys
    import textwrap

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
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    started, processors = map(int, out.stdout.split())
    assert started <= max(processors - 1, 0)
