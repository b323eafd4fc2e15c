"""H2O model wrappers: frames, training input, labels and the estimator contract, on a local
single-node H2O server started once for the session (skipped when Java is missing)."""
import shutil
import socket
import sys
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quib.exceptions import QuibError
from quib.models.hpo import QbGridSearchCV
from quib.models.wrapper import h2o as wrap

# One local H2O cloud for the whole file: in a parallel run its tests share one worker.
pytestmark = pytest.mark.xdist_group("h2o")


@pytest.fixture(scope="session")
def h2o():
    if shutil.which("java") is None:
        pytest.skip("Java is not installed: the local H2O server needs it")
    client = pytest.importorskip("h2o", reason="the h2o client is not installed")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    client.init(ip="127.0.0.1", port=port, nthreads=2, max_mem_size="1G", verbose=False)
    client.no_progress()
    yield client
    client.cluster().shutdown()


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = np.c_[rng.normal(size=120), rng.integers(0, 3, size=120)]
    score = X[:, 0] + (X[:, 1] == 2) + rng.normal(scale=0.3, size=120)
    labels = np.where(score > 0.3, "yes", "no")
    return X, score, labels


NAMES, TYPES = ["x0", "x1"], ["numerical", "categorical"]


class FakeFrame:
    """Stands in for the client's frame class: records columns and factor conversions."""

    def __init__(self, df):
        self.df, self.factors = df, []

    def __getitem__(self, name):
        return _Column(self, name)

    def __setitem__(self, name, column):
        self.factors.append(name)


class _Column:
    def __init__(self, frame, name):
        self.frame, self.name = frame, name

    def asfactor(self):
        return self


@pytest.mark.parametrize("data, names, types, factors", [
    (np.zeros((2, 3)), ["a", "b", "c"], ["categorical", "numerical", "categorical"], ["a", "c"]),
    (np.zeros((2, 3)), ["a", "b", "c"], ["categorical"], ["a"]),
    (np.zeros((2, 2)), ["a", "b"], ["Categorical", "numerical"], []),
    (np.zeros(4), ["y"], ["numerical"], []),
])
def test_conversion_names_columns_and_makes_factors(data, names, types, factors):
    with mock.patch.object(wrap, "get_h2o_frame", return_value=FakeFrame):
        frame = wrap.convert_to_h2oframe(data, names, types)
    assert list(frame.df.columns) == names and frame.factors == factors


def test_conversion_picks_data_frame_columns_by_name():
    df = pd.DataFrame({"b": [1, 2], "a": [3, 4]})
    with mock.patch.object(wrap, "get_h2o_frame", return_value=FakeFrame):
        frame = wrap.convert_to_h2oframe(df, ["a", "b"], [])
    assert frame.df["a"].tolist() == [3, 4]


def test_missing_client_is_a_clear_error():
    shown = []
    with mock.patch.dict(sys.modules, {"h2o": None}), mock.patch.object(wrap, "display", shown.append):
        assert wrap.get_h2o_frame() is None
        with pytest.raises(QuibError, match="h2o client library is not installed"):
            wrap.convert_to_h2oframe(np.zeros((2, 1)), ["a"], ["numerical"])
    assert len(shown) == 2


class Recorder:
    """An estimator that keeps the training frame it was given, as a data frame."""

    def train(self, x, y, training_frame, weights_column):
        self.args = (x, y, weights_column)
        self.frame = training_frame.as_data_frame()

    def get_params(self, deep=True):
        return {}


@pytest.mark.parametrize("weights, expected", [(None, [1.0] * 3), ([0, 2, 2], [1.0, 1.0]), ([1, 3, 0], [0.5, 1.5])])
def test_training_frame_layout(h2o, weights, expected):
    rec = Recorder()
    X = np.array([[0.0, 1], [1.0, 2], [2.0, 1]])
    model = wrap.H2ORegressorWrapper(rec, NAMES, TYPES, "target")
    assert model.fit(X, [1.0, 2.0, 3.0], sample_weight=weights) is model
    assert rec.args == (NAMES, "target", "weight")
    assert list(rec.frame.columns) == ["x0", "x1", "target", "weight"]
    np.testing.assert_allclose(rec.frame["weight"], expected)
    assert len(rec.frame) == len(expected)


def test_classifier_input_errors_come_before_any_conversion():
    model = wrap.H2OClassifierWrapper(Recorder(), NAMES, TYPES, "target", classes=[0, 1])
    with mock.patch.object(wrap, "convert_to_h2oframe") as convert:
        with pytest.raises(QuibError, match="^multi-classification not supported$"):
            model.fit(np.zeros((3, 2)), [0, 1, 2])
    assert list(model.classes_) == [0, 1, 2] and not convert.called


@pytest.fixture(scope="module")
def classifier(h2o, data):
    from h2o.estimators import H2OGradientBoostingEstimator

    X, _, labels = data
    model = wrap.H2OClassifierWrapper(H2OGradientBoostingEstimator(ntrees=5, max_depth=2, seed=0), NAMES, TYPES,
                                      "target", classes=None)
    return model.fit(X, labels)


def test_classifier_predicts_the_callers_labels(classifier, data):
    X, _, labels = data
    assert list(classifier.classes_) == ["no", "yes"]
    predicted = classifier.predict(X)
    assert set(predicted) <= {"no", "yes"}
    assert classifier.score(X, labels) > 0.8
    proba = classifier.predict_proba(X)
    assert proba.shape == (120, 2)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, atol=1e-6)
    # The server's labels follow one threshold on the probability of "yes".
    assert proba[predicted == "yes", 1].min() >= proba[predicted == "no", 1].max()
    p = np.clip(proba[:, 1], 1e-5, 0.99999)
    np.testing.assert_allclose(classifier.decision_function(X), np.log(p / (1 - p)))


def test_wrappers_clone_with_their_own_parameters(classifier):
    params = classifier.get_params(deep=False)
    assert list(params) == ["classes", "estimator", "feature_names", "feature_types", "target_name"]
    twin = clone(classifier)
    assert type(twin) is type(classifier) and twin.estimator is not classifier.estimator
    assert twin.estimator.get_params()["ntrees"] == 5


def test_grid_search_on_an_h2o_regressor(h2o, data):
    from h2o.estimators import H2OGradientBoostingEstimator

    X, score, _ = data
    model = wrap.H2ORegressorWrapper(H2OGradientBoostingEstimator(max_depth=2, seed=0), NAMES, TYPES, "target")
    search = QbGridSearchCV(model, {"estimator__ntrees": [1, 20]}, scoring=["MSE", "R2"]).fit(X, score)
    table = search.data
    assert list(table.columns) == ["Rank(by MSE)", "MSE", "R2", "time"]
    assert search.get_params_ranks(1) == {"estimator__ntrees": 20}
    assert table["R2"].iloc[0] > 0.5
