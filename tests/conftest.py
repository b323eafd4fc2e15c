import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig

# The libraries' OpenMP fits (t-SNE, k-means, XGBoost) run on one thread: on the suite's small
# tables a team of threads per fit costs far more than it gains (a t-SNE test took 340 s with a
# thread per core, 0.6 s on one). quib's kernels follow it too: the kernel tests lift it (below), so
# that their threaded paths run; a test about threads sets its own limit.
os.environ.setdefault("OMP_NUM_THREADS", "1")

# Workers of a parallel run (pytest-xdist) keep matplotlib's font cache and numba's compiled
# kernels in folders of their own, so that no two processes write one cache file at once. The
# folders outlive the run: a later run on the same machine finds its caches built.
_WORKER = os.environ.get("PYTEST_XDIST_WORKER")
if _WORKER:
    import tempfile

    _caches = os.path.join(tempfile.gettempdir(), "quib-test-caches-%d" % os.getuid(), _WORKER)
    for _name, _folder in (("MPLCONFIGDIR", "matplotlib"), ("NUMBA_CACHE_DIR", "numba")):
        os.makedirs(os.path.join(_caches, _folder), exist_ok=True)
        os.environ[_name] = os.path.join(_caches, _folder)

import matplotlib  # noqa: E402

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _same_state(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(_same_state(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same_state(u, v) for u, v in zip(a, b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.shape(a) == np.shape(b) and np.array_equal(a, b, equal_nan=True)
    if a is None or b is None:
        return a is b
    return type(a) is type(b) and (a == b or (np.isnan(a) and np.isnan(b)))


@pytest.fixture
def same_state():
    """Whether two fitted states are the same: records key by key in order, lists item by item,
    arrays by shape and value, numbers by type and value (NaN equal to NaN)."""
    return _same_state


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


# The kernel tests whose cases go through the threaded paths (sizes above what one thread takes).
KERNEL_THREAD_TESTS = {"test_auc", "test_binning", "test_boxes", "test_distance", "test_eda_kernels", "test_lookup",
                       "test_purify", "test_region_tables", "test_rows", "test_rowscore"}


@pytest.fixture(autouse=True)
def _kernel_threads(request, monkeypatch):
    if request.module.__name__.rpartition(".")[2] in KERNEL_THREAD_TESTS:
        monkeypatch.delenv("OMP_NUM_THREADS", raising=False)


def record_views(monkeypatch, cls, names):
    """Replaces the views `names` of a desk class by recorders of the keywords its dispatcher passes;
    returns the list of (view, keywords) they fill. Each recorder returns TestResult(data=view)."""
    from quib.utils import TestResult

    seen = []
    for name in names:
        def record(self, *args, _name=name, **kwargs):
            assert not args, "views are called by keyword"
            seen.append((_name, kwargs))
            return TestResult(data=_name)
        monkeypatch.setattr(cls, name, record)
    return seen


@pytest.fixture(scope="session")
def reg_pipeline():
    """A linear model on a small Friedman regression set, through DataSet and ModelPipeline."""
    from sklearn.datasets import make_friedman1
    from sklearn.linear_model import LinearRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    X, y = make_friedman1(n_samples=400, n_features=5, random_state=0)
    frame = pd.DataFrame(X, columns=["X%d" % i for i in range(5)])
    frame["y"] = y
    ds = DataSet(frame, "y", task_type="regression", random_state=0)
    return ModelPipeline(ds, LinearRegression(), name="linear").fit()


@pytest.fixture(scope="session")
def cls_pipeline():
    """A logistic model on a two-class set with one categorical feature and one negative-valued feature."""
    from sklearn.linear_model import LogisticRegression

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    rng = np.random.default_rng(1)
    n = 400
    frame = pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.normal(loc=-3.0, size=n),
        "c": rng.choice(["low", "mid", "high"], size=n),
    })
    logit = 1.5 * frame["a"] - 0.8 * (frame["b"] + 3) + (frame["c"] == "high") * 1.0
    frame["target"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    ds = DataSet(frame, "target", feature_types={"c": "categorical"}, random_state=0)
    return ModelPipeline(ds, LogisticRegression(max_iter=1000), name="logistic").fit()


def build_extension(source, name, folder):
    """Compiles the C++ file `source` (whose PYBIND11_MODULE is `name`) against pybind11 and the
    project's headers into `folder`, and imports it as the module `name`. For code that only
    the tests need, so that it never ships in the package."""
    import pybind11

    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.fail("A C++ compiler is needed to build the test extension %s (set CXX)." % name)
    target = os.path.join(str(folder), name + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [compiler, "-std=c++17", "-O1", "-shared", "-fPIC", "-fvisibility=hidden",
               "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"],
               "-I" + os.path.join(ROOT, "src", "native", "include"), "-I" + os.path.join(ROOT, "src", "kits", "include"),
               "-I" + os.path.join(ROOT, "src"), source, "-o", target]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.fail("Building the test extension %s failed:\n%s" % (name, done.stderr[-4000:]))
    spec = importlib.util.spec_from_file_location(name, target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules[name] = module  # pickle finds its classes by module name
    return module


def _test_extension(tmp_path_factory, source, name):
    """tests/native/<source> built as the module `name` for one session."""
    module = build_extension(os.path.join(ROOT, "tests", "native", source), name, tmp_path_factory.mktemp("native"))
    yield module
    sys.modules.pop(module.__name__, None)


@pytest.fixture(scope="session")
def probe_module(tmp_path_factory):
    """tests/native/probe.cpp built as the module _quib_probe: an estimator made by the class builder."""
    yield from _test_extension(tmp_path_factory, "probe.cpp", "_quib_probe")


@pytest.fixture(scope="session")
def kit(tmp_path_factory):
    """tests/native/kitpanel.cpp built as _quib_kitpanel: every piece of the panel kit, callable."""
    yield from _test_extension(tmp_path_factory, "kitpanel.cpp", "_quib_kitpanel")


class Screen:
    """What a notebook would show, recorded through IPython's own display machinery: the cell's
    outputs and those of every ipywidgets Output area, as the areas are entered and left."""

    def __init__(self):
        self.cell = []
        self._areas = {}
        self._stack = []
        self._pending_clear = set()

    def outputs(self, area=None):
        """The displayed items of an Output area (the cell's without one): widgets as themselves,
        anything else as its plain-text form."""
        return self.cell if area is None else self._areas.setdefault(id(area), (area, []))[1]

    def texts(self, area=None):
        return [item if isinstance(item, str) else type(item).__name__ for item in self.outputs(area)]

    def _target(self):
        return self.outputs(self._stack[-1]) if self._stack else self.cell

    # IPython's display publisher
    def publish(self, data, metadata=None, **kwargs):
        from ipywidgets.widgets.widget import _instances

        target = self._target()
        if id(target) in self._pending_clear:
            self._pending_clear.discard(id(target))
            del target[:]
        view = data.get("application/vnd.jupyter.widget-view+json")
        target.append(_instances[view["model_id"]] if view else data.get("text/plain", ""))

    def clear_output(self, wait=False):
        target = self._target()
        if wait:
            self._pending_clear.add(id(target))
        else:
            del target[:]


@pytest.fixture
def screen(monkeypatch):
    """A Screen recording every display and clear_output of the test, with Output areas as
    contexts (exceptions inside them are not caught: a test sees them)."""
    import ipywidgets
    from IPython.core.interactiveshell import InteractiveShell

    shell = InteractiveShell.instance()
    recorder = Screen()
    monkeypatch.setattr(shell, "display_pub", recorder)

    def enter(area):
        recorder._stack.append(area)
        return area

    def leave(area, *exc):
        recorder._stack.pop()

    monkeypatch.setattr(ipywidgets.Output, "__enter__", enter)
    monkeypatch.setattr(ipywidgets.Output, "__exit__", leave)
    return recorder


def _panel_frame(n, seed, missing):
    """Rows a user has: features of different ranges whose names do not sort in column order, a
    text category and (`missing`) missing values."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "tenure": rng.integers(0, 40, size=n).astype(float),
        "income": rng.lognormal(10, 0.5, size=n),
        "zone": rng.choice(["north", "south", "east"], size=n),
        "age": rng.normal(45, 12, size=n),
    })
    if missing:
        frame.loc[rng.choice(n, size=n // 20, replace=False), "age"] = np.nan
    return frame


@pytest.fixture(scope="session")
def panel_pipelines():
    """Two regression pipelines and one classifier (on rows with missing ages) on the panel data,
    fitted once per session."""
    from sklearn.ensemble import GradientBoostingRegressor
    from sklearn.linear_model import LinearRegression
    from sklearn.tree import DecisionTreeClassifier

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    frame = _panel_frame(300, 3, missing=False)
    frame["spend"] = (0.002 * frame["income"] + 0.5 * frame["tenure"] - 0.1 * frame["age"]
                      + (frame["zone"] == "north") * 5.0)
    reg = DataSet(frame, "spend", task_type="regression", feature_types={"zone": "categorical"}, random_state=0)
    cls_frame = _panel_frame(300, 4, missing=True)
    logit = (cls_frame["tenure"] - 20) / 8 + (cls_frame["zone"] == "south") * 1.0
    cls_frame["churn"] = (np.random.default_rng(5).uniform(size=300) < 1 / (1 + np.exp(-logit))).astype(int)
    cls = DataSet(cls_frame, "churn", feature_types={"zone": "categorical"}, random_state=0)
    return {
        "linear": ModelPipeline(reg, LinearRegression(), name="linear").fit(),
        "gbm": ModelPipeline(reg, GradientBoostingRegressor(n_estimators=30, random_state=0), name="gbm").fit(),
        "tree": ModelPipeline(cls, DecisionTreeClassifier(max_depth=4, random_state=0), name="tree").fit(),
    }


@pytest.fixture(scope="session")
def ranged_frame():
    """A small regression table whose columns have different ranges and names that do not sort
    in column order: z in [0, 1], b in [100, 200], m small integer codes."""
    rng = np.random.default_rng(3)
    n = 160
    X = pd.DataFrame({"z": rng.uniform(0, 1, n), "b": rng.uniform(100, 200, n), "m": rng.integers(0, 5, n) * 1.0})
    y = 3 * X["z"] + 0.02 * X["b"] + np.sin(X["m"]) + rng.normal(scale=0.1, size=n)
    return X, y.to_numpy()
