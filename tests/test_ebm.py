"""Explainable boosting machines on interpret-core: the effects that parse_model hands out add up
to the model's own output."""
import numpy as np
import pytest

from quib.models import EBMClassifier, EBMRegressor, get_model_name

pytestmark = pytest.mark.filterwarnings("ignore")

NAMES = ["a", "b", "cat"]
TYPES = ["numerical", "numerical", "categorical"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(400, 3))
    X[:, 2] = rng.integers(0, 3, size=400)
    y = X[:, 0] * X[:, 1] + np.sin(X[:, 0]) + X[:, 2] + rng.normal(scale=0.1, size=400)
    return X, y


@pytest.mark.parametrize("cls", [EBMRegressor, EBMClassifier])
def test_effects_add_up_to_the_margin(data, cls):
    X, y = data
    target = (y > np.median(y)).astype(int) if cls is EBMClassifier else y
    model = cls(feature_names=NAMES, feature_types=TYPES, interactions=2, outer_bags=2, max_rounds=300).fit(X, target)
    assert get_model_name(model) == "ebm"
    unp = model.parse_model()
    assert list(model.effects_["1D"]) == NAMES
    assert model.effects_["1D"]["cat"] == {"fidx": (2,), "type": "categorical"}
    assert len(model.effects_["2D"]) == 2
    assert all(" x " in name and item["type"] == "pairwise" for name, item in model.effects_["2D"].items())
    total = model.intercept_ + sum(model.partial_dependence(item["fidx"], X)
                                   for part in ("1D", "2D") for item in model.effects_[part].values())
    margin = model.decision_function(X) if cls is EBMClassifier else model.predict(X)
    np.testing.assert_allclose(total, margin, atol=1e-10)
    engine = model.ebm_.predict_proba(X)[:, 1] if cls is EBMClassifier else model.ebm_.predict(X)
    mine = model.predict_proba(X)[:, 1] if cls is EBMClassifier else model.predict(X)
    np.testing.assert_allclose(mine, engine, atol=1e-10)
    unp.global_interpret(X)
    assert sorted(unp.get_ei().value["effect_names"]) == sorted(list(model.effects_["1D"]) + list(model.effects_["2D"]))


def test_rows_and_terms_are_checked(data):
    X, y = data
    model = EBMRegressor(interactions=0, outer_bags=1, max_rounds=50).fit(X, y)
    with pytest.raises(ValueError, match="no term over the features"):
        model.partial_dependence((0, 1), X)
    with pytest.raises(ValueError, match="expecting 3 features"):
        model.predict(X[:, :2])
    # A copy that changed in place is evaluated afresh, not served from the last evaluation.
    rows = X[:5].copy()
    before = model.predict(rows)
    rows[:, 0] += 1.0
    assert not np.allclose(model.predict(rows), before)


def test_rows_of_weight_zero_are_left_out(data):
    X, y = data
    weight = np.where(np.arange(len(y)) % 4 == 0, 0.0, 1.0)
    options = dict(interactions=1, outer_bags=1, max_rounds=100)
    weighted = EBMRegressor(**options).fit(X, y, sample_weight=weight)
    kept = EBMRegressor(**options).fit(X[weight > 0], y[weight > 0])
    np.testing.assert_allclose(weighted.predict(X), kept.predict(X))
