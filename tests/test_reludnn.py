"""ReLU networks: every row's local linear model gives the network's output exactly, and rows
that share an activation pattern share one model."""
import numpy as np
import pytest

from quib.exceptions import QuibError
from quib.models import ReLUDNNClassifier, ReLUDNNRegressor, get_model_name

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(600, 3)) * [1.0, 20.0, 0.1]
    y = np.abs(X[:, 0]) + np.sin(X[:, 1] / 20) + 5 * X[:, 2]
    return X, y


@pytest.mark.parametrize("cls, layers", [(ReLUDNNRegressor, [6, 5]), (ReLUDNNClassifier, [7])])
def test_local_linear_models_are_exact(data, cls, layers):
    X, y = data
    target = (y > np.median(y)).astype(int) if cls is ReLUDNNClassifier else y
    model = cls(hidden_layer_sizes=layers, max_epochs=100, feature_names=["a", "b", "c"]).fit(X, target)
    assert get_model_name(model) == "reludnn"
    weights, intercepts, codes = model.local_linear_models(X)
    margin = model.decision_function(X) if cls is ReLUDNNClassifier else model.predict(X)
    np.testing.assert_allclose(np.einsum("ij,ij->i", weights, X) + intercepts, margin, atol=1e-9)
    engine = model.net_.predict_proba if cls is ReLUDNNClassifier else model.net_.predict
    mine = model.predict_proba if cls is ReLUDNNClassifier else model.predict
    np.testing.assert_allclose(mine(X), engine((X - model.mean_) / model.scale_), atol=1e-12)

    unp = model.parse_model()
    unp.global_interpret(X=X, y=target, sample_weight=None)
    k = unp.llm_count_.size
    assert k == np.unique(codes, axis=0).shape[0] and unp.llm_count_.sum() == len(X)
    assert np.all(np.diff(unp.llm_count_) <= 0)
    for m in (0, k - 1):
        rows = np.flatnonzero(unp.llm_of_row_ == m)
        np.testing.assert_allclose(weights[rows], np.broadcast_to(unp.llm_bias_weight_[m, 1:], (rows.size, 3)))
        np.testing.assert_allclose(intercepts[rows], unp.llm_bias_weight_[m, 0])
    assert unp.feature_importance_.sum() == pytest.approx(1.0)
    local = unp.get_local_fi(X=X[[5]], y=target[[5]]).value
    assert sorted(local["feature_names"]) == ["a", "b", "c"]
    assert local["feature_scores"].sum() == pytest.approx(margin[5] - intercepts[5])
    with pytest.raises(QuibError, match="^'z' is not a feature of the model.$"):
        unp.get_llm_profile("z")


@pytest.mark.parametrize("options, message", [
    (dict(dropout_prob=0.2), "dropout_prob must be 0"),
    (dict(iht=True), "iht must be False"),
    (dict(device="cuda"), 'device must be "cpu"'),
])
def test_options_scikit_learn_cannot_honour_are_refused(data, options, message):
    with pytest.raises(ValueError, match=message):
        ReLUDNNRegressor(**options).fit(*data)


@pytest.mark.parametrize("key", ["ebm", "gaminet", "reludnn"])
def test_the_parameter_table_defaults_build_the_model(key):
    from quib.config.knobsheet import model_param_items
    from quib.models import QBCLASSIFIER, QBREGRESSOR

    defaults = {name: entry[3] for name, entry in model_param_items[key].items()}
    for registry in (QBREGRESSOR, QBCLASSIFIER):
        model = registry[key](**defaults)
        assert {name: model.get_params()[name] for name in defaults} == defaults


@pytest.mark.parametrize("val_ratio, batch, rows_trained", [(0.1, 590, 540), (0.25, 5000, 450), (0.0, 5000, 600)])
def test_the_batch_fits_the_rows_the_network_trains_on(data, val_ratio, batch, rows_trained):
    import warnings

    X, y = data
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="Got `batch_size`")
        model = ReLUDNNRegressor(hidden_layer_sizes=[4], max_epochs=3, batch_size=batch, val_ratio=val_ratio).fit(X, y)
    assert model.net_.batch_size == rows_trained


def test_the_pair_chart_of_long_names_keeps_its_labels_and_title_apart_and_whole(data):
    """Long feature names in the pair chart at the size the panel draws it: the two charts' x
    labels wrapped within their plots, so neither prints over the other, and the figure's title
    wrapped within the figure; the names read whole once their lines are joined."""
    X, y = data
    names = ["age_of_respondent_at_interview_in_years", "hours_worked_last_week_total", "c"]
    unp = ReLUDNNRegressor(hidden_layer_sizes=[5], max_epochs=20, feature_names=names).fit(X, y).parse_model()
    unp.global_interpret(X=X, y=y, sample_weight=None)
    fig = unp.plot_llm_pair(unp.get_llm_pair(names[0], names[1]), figsize=(6, 6))
    renderer = fig.canvas.get_renderer()
    left, right = (ax.xaxis.label.get_window_extent(renderer) for ax in fig.axes[:2])
    assert left.x1 <= right.x0
    title = fig._suptitle.get_window_extent(renderer)
    assert 0 <= title.x0 and title.x1 <= fig.bbox.width
    assert fig.axes[0].get_xlabel().replace("\n", "").replace(" ", "") == names[0]
