"""The class builder: classes made from C++ functions behave as ordinary Python classes."""
import copy
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV


@pytest.fixture(scope="module")
def probe(probe_module):
    """The test estimator's class, compiled from tests/native/probe.cpp."""
    return probe_module._ProbeRegressor


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    y = X @ np.array([1.0, -2.0, 0.5]) + 3.0 + rng.normal(scale=0.1, size=60)
    return X, y


def test_signatures_are_readable(probe):
    assert str(inspect.signature(probe)) == "(alpha=1.0, fit_intercept=True)"
    assert str(inspect.signature(probe.__init__)) == "(self, alpha=1.0, fit_intercept=True)"
    assert str(inspect.signature(probe.fit)) == "(self, X, y)"
    assert str(inspect.signature(probe().fit)) == "(X, y)"
    assert probe.fit.__doc__ == "Fit the coefficients."
    assert probe.__doc__.startswith("Ridge regression")


def test_estimator_contract(probe, data):
    est = probe(alpha=0.5)
    assert est.get_params() == {"alpha": 0.5, "fit_intercept": True}
    assert repr(est) == "_ProbeRegressor(alpha=0.5)"
    twin = clone(est)
    assert twin is not est and twin.get_params() == est.get_params()
    est.set_params(fit_intercept=False)
    assert est.fit_intercept is False


def test_grid_search(probe, data):
    X, y = data
    search = GridSearchCV(probe(), {"alpha": [0.01, 100.0]}, cv=3).fit(X, y)
    assert search.best_params_ == {"alpha": 0.01}
    assert search.best_estimator_.score(X, y) > 0.99


def test_pickle_and_deepcopy_keep_state(probe, data):
    X, y = data
    est = probe(alpha=0.1).fit(X, y)
    for twin in (pickle.loads(pickle.dumps(est)), copy.deepcopy(est)):
        assert type(twin) is probe
        np.testing.assert_array_equal(twin.predict(X), est.predict(X))
    assert probe.__module__ == "_quib_probe" and probe.__qualname__ == "_ProbeRegressor"


def test_static_method_on_class_and_instance(probe):
    assert probe.describe("x") == "probe: x"
    assert probe().describe() == "probe: None"
    assert str(inspect.signature(probe.describe)) == "(what=None)"


def test_missing_argument_is_a_type_error(probe):
    with pytest.raises(TypeError):
        probe().fit(np.zeros((2, 2)))


def test_an_unknown_keyword_is_named_in_pythons_words(probe):
    """pybind11 answered with "incompatible function arguments" and a dump of the signature, which
    does not name the keyword; a Python class names it. The same for a constructor, a method and a
    static method, and the call changes nothing."""
    est = probe(alpha=0.5)
    for call, words in ((lambda: probe(alpah=2.0), "_ProbeRegressor.__init__() got an unexpected keyword argument "
                                                   "'alpah'; it takes alpha, fit_intercept."),
                        (lambda: est.fit(np.zeros((2, 2)), y=np.zeros(2), weights=None),
                         "_ProbeRegressor.fit() got an unexpected keyword argument 'weights'; it takes X, y."),
                        (lambda: probe.describe(how="x"),
                         "_ProbeRegressor.describe() got an unexpected keyword argument 'how'; it takes what.")):
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value) == words
    assert est.get_params() == {"alpha": 0.5, "fit_intercept": True} and not hasattr(est, "coef_")
    assert probe.describe(what="x") == "probe: x"  # the keywords it takes still reach it


def test_methods_show_their_own_names(probe):
    """As a Python class's methods do: not pybind11's record type."""
    from quib.workflow.probedesk import DiagnoseAPI

    est = probe()
    for method, qualname in ((probe.fit, "_ProbeRegressor.fit"), (probe.describe, "_ProbeRegressor.describe"),
                             (probe.__init__, "_ProbeRegressor.__init__"),
                             # wrapped by safe_execute after the class was built
                             (DiagnoseAPI.model_diagnose, "DiagnoseAPI.model_diagnose")):
        assert method.__qualname__ == qualname
        assert repr(method).startswith("<function %s at 0x" % qualname)
    assert repr(est.fit).startswith("<bound method _ProbeRegressor.fit of _ProbeRegressor(")
    assert probe.fit.__name__ == "fit" and probe.fit.__module__ == "_quib_probe"
    assert "pybind11" not in repr(est.fit) + repr(probe.describe) + repr(DiagnoseAPI.model_diagnose)
    # bound to its instance as a function is
    assert est.fit.__self__ is est and est.fit.__func__ is probe.fit
    pickle.loads(pickle.dumps(est.fit))
