import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig

import matplotlib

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
               "-I" + os.path.join(ROOT, "src", "native", "include"), source, "-o", target]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.fail("Building the test extension %s failed:\n%s" % (name, done.stderr[-4000:]))
    spec = importlib.util.spec_from_file_location(name, target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules[name] = module  # pickle finds its classes by module name
    return module


@pytest.fixture(scope="session")
def probe_module(tmp_path_factory):
    """tests/native/probe.cpp built as the module _quib_probe: an estimator made by the class builder."""
    module = build_extension(os.path.join(ROOT, "tests", "native", "probe.cpp"), "_quib_probe",
                             tmp_path_factory.mktemp("native"))
    yield module
    sys.modules.pop(module.__name__, None)
