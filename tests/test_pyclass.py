"""The class builder: classes made from C++ functions behave as ordinary Python classes."""
import copy
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV

from quib._native import _ProbeRegressor


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    y = X @ np.array([1.0, -2.0, 0.5]) + 3.0 + rng.normal(scale=0.1, size=60)
    return X, y


def test_signatures_are_readable():
    assert str(inspect.signature(_ProbeRegressor)) == "(alpha=1.0, fit_intercept=True)"
    assert str(inspect.signature(_ProbeRegressor.__init__)) == "(self, alpha=1.0, fit_intercept=True)"
    assert str(inspect.signature(_ProbeRegressor.fit)) == "(self, X, y)"
    assert str(inspect.signature(_ProbeRegressor().fit)) == "(X, y)"
    assert _ProbeRegressor.fit.__doc__ == "Fit the coefficients."
    assert _ProbeRegressor.__doc__.startswith("Ridge regression")


def test_estimator_contract(data):
    est = _ProbeRegressor(alpha=0.5)
    assert est.get_params() == {"alpha": 0.5, "fit_intercept": True}
    assert repr(est) == "_ProbeRegressor(alpha=0.5)"
    twin = clone(est)
    assert twin is not est and twin.get_params() == est.get_params()
    est.set_params(fit_intercept=False)
    assert est.fit_intercept is False


def test_grid_search(data):
    X, y = data
    search = GridSearchCV(_ProbeRegressor(), {"alpha": [0.01, 100.0]}, cv=3).fit(X, y)
    assert search.best_params_ == {"alpha": 0.01}
    assert search.best_estimator_.score(X, y) > 0.99


def test_pickle_and_deepcopy_keep_state(data):
    X, y = data
    est = _ProbeRegressor(alpha=0.1).fit(X, y)
    for twin in (pickle.loads(pickle.dumps(est)), copy.deepcopy(est)):
        assert type(twin) is _ProbeRegressor
        np.testing.assert_array_equal(twin.predict(X), est.predict(X))
    assert _ProbeRegressor.__module__ == "quib._native"


def test_static_method_on_class_and_instance():
    assert _ProbeRegressor.describe("x") == "probe: x"
    assert _ProbeRegressor().describe() == "probe: None"
    assert str(inspect.signature(_ProbeRegressor.describe)) == "(what=None)"


def test_missing_argument_is_a_type_error():
    with pytest.raises(TypeError):
        _ProbeRegressor().fit(np.zeros((2, 2)))
