"""Neural additive models with pairwise interactions: the effects add up to the model's output,
and the screened pairs hold the interaction that is there."""
import numpy as np
import pytest

from quib.models import GAMINetClassifier, GAMINetRegressor, get_model_name

pytestmark = pytest.mark.filterwarnings("ignore")

FAST = dict(max_epochs=[200, 200, 50], learning_rates=[1e-2, 1e-2, 1e-3])


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(800, 4))
    X[:, 3] = rng.integers(0, 3, size=800)
    y = np.sin(X[:, 0]) + X[:, 1] ** 2 / 2 + 2 * X[:, 0] * X[:, 2] + X[:, 3] + rng.normal(scale=0.1, size=800)
    return X, y


@pytest.mark.parametrize("cls", [GAMINetRegressor, GAMINetClassifier])
def test_effects_add_up_and_hold_the_interaction(data, cls):
    X, y = data
    target = (y > np.median(y)).astype(int) if cls is GAMINetClassifier else y
    types = ["numerical"] * 3 + ["categorical"]
    model = cls(interact_num=2, feature_names=list("abcd"), feature_types=types, **FAST).fit(X, target)
    assert get_model_name(model) == "gaminet"
    assert list(model.effects_["1D"]) == list("abcd") and model.effects_["1D"]["d"]["type"] == "categorical"
    assert "a x c" in model.effects_["2D"] and len(model.effects_["2D"]) <= 2
    effects = [item["fidx"] for part in ("1D", "2D") for item in model.effects_[part].values()]
    parts = [model.partial_dependence(fidx, X) for fidx in effects]
    margin = model.decision_function(X) if cls is GAMINetClassifier else model.predict(X)
    np.testing.assert_allclose(model.intercept_ + sum(parts), margin, atol=1e-10)
    np.testing.assert_allclose([part.mean() for part in parts], 0.0, atol=1e-10)
    if cls is GAMINetRegressor:
        assert 1 - np.mean((margin - y) ** 2) / np.var(y) > 0.9
    else:
        assert np.mean(model.predict(X) == target) > 0.85
    unp = model.parse_model()
    unp.global_interpret(X)
    assert "a x c" in unp.active_interaction_names_


def test_no_pair_is_kept_when_none_is_asked_for(data):
    model = GAMINetRegressor(interact_num=0, **FAST).fit(*data)
    assert model.effects_["2D"] == {}
    with pytest.raises(ValueError, match="no effect over the features"):
        model.partial_dependence((0, 2), data[0])


@pytest.mark.parametrize("options, message", [
    (dict(mono_increasing_list=["a"]), "Monotonic constraints are not supported"),
    (dict(max_epochs=[10, 10]), "max_epochs gives one value per stage"),
    (dict(learning_rates=[0.1]), "learning_rates gives one value per stage"),
])
def test_options_it_cannot_honour_are_refused(data, options, message):
    with pytest.raises(ValueError, match=message):
        GAMINetRegressor(**options).fit(*data)


# ---------------------------------------------------------------- the estimator contract of the new models

from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from quib.models import EBMClassifier, EBMRegressor, ReLUDNNClassifier, ReLUDNNRegressor  # noqa: E402

# Boosting rounds on bins and networks trained on minibatches with a held-out share treat a weight
# as a weight, not as repeated rows.
WEIGHTS_ARE_NOT_ROWS = {"check_sample_weight_equivalence_on_dense_data":
                        "a weight is not equivalent to repeated rows for this model"}
SMALL_NETS = dict(subnet_size_main_effect=[4], subnet_size_interaction=[4], max_epochs=[100, 100, 50],
                  learning_rates=[0.01, 0.01, 0.001])


@parametrize_with_checks(
    [EBMRegressor(interactions=0, outer_bags=1, max_rounds=50), EBMClassifier(interactions=0, outer_bags=1, max_rounds=50),
     ReLUDNNRegressor(hidden_layer_sizes=[10], max_epochs=300, learning_rate=0.01),
     ReLUDNNClassifier(hidden_layer_sizes=[10], max_epochs=300, learning_rate=0.01),
     GAMINetRegressor(interact_num=1, **SMALL_NETS), GAMINetClassifier(interact_num=1, **SMALL_NETS)],
    expected_failed_checks=lambda estimator: WEIGHTS_ARE_NOT_ROWS,
)
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


def test_the_batch_fits_the_rows_each_network_trains_on(data):
    import warnings

    X, y = data
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="Got `batch_size`")
        model = GAMINetRegressor(interact_num=1, max_epochs=[3, 3, 2], batch_size=1000).fit(X, y)
    # early stopping holds out a tenth of the 800 rows
    assert {net.net.batch_size for net in model.subnets_} == {720}
