"""What every explainer's fit does with the feature names and types it was given: the same defaults,
and the same refusal, before any work, of a list that does not name the table's columns or the
columns a frame-fitted model was fitted on."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression

from quib.exceptions import QuibError
from quib.explainer import ALE, LIME, PDP, PFI, SHAP
from tests.reference.models import CalledByHand

# Explainer, whether it takes feature types, whether fit takes the target.
EXPLAINERS = [(PFI, False, True), (PDP, True, False), (LIME, True, True), (SHAP, False, False), (ALE, True, False)]
IDS = [cls.__name__ for cls, _, _ in EXPLAINERS]


@pytest.fixture(scope="module")
def table():
    """Three features of very different ranges, and a target that uses all three."""
    rng = np.random.default_rng(3)
    x = np.column_stack([rng.normal(40_000, 9_000, 60), rng.integers(18, 90, 60), rng.uniform(0, 1e-3, 60)])
    y = x[:, 0] / 1e4 - 0.05 * x[:, 1] + 2e3 * x[:, 2]
    return LinearRegression().fit(x, y), x, y


def fit(explainer, takes_y, x, y):
    return explainer.fit(x, y) if takes_y else explainer.fit(x)


@pytest.mark.parametrize("cls, typed, takes_y", EXPLAINERS, ids=IDS)
def test_names_and_types_default_from_the_columns(table, cls, typed, takes_y):
    model, x, y = table
    explainer = cls(model)
    fit(explainer, takes_y, x, y)
    assert list(explainer.feature_names) == ["X0", "X1", "X2"]
    if typed:
        assert list(explainer.feature_types) == ["numerical"] * 3
    # names that do not sort in column order are kept as given
    named = cls(model, feature_names=["income", "age", "balance"])
    fit(named, takes_y, x, y)
    assert list(named.feature_names) == ["income", "age", "balance"]


@pytest.mark.parametrize("cls, typed, takes_y", EXPLAINERS, ids=IDS)
@pytest.mark.parametrize("keywords, x_of, message", [
    (dict(feature_names=["income", "age"]), lambda x: x, "There are 2 feature names for 3 columns."),
    (dict(feature_names=["income", "age", "balance", "city"]), lambda x: x, "There are 4 feature names for 3 columns."),
    (dict(feature_types=["numerical", "categorical"]), lambda x: x, "There are 2 feature types for 3 columns."),
    (dict(), lambda x: x[:, 0], "x must be a two-dimensional array: one row per sample, one column per feature."),
])
def test_a_list_that_does_not_name_the_columns_is_refused_and_changes_nothing(table, cls, typed, takes_y, keywords,
                                                                            x_of, message):
    model, x, y = table
    if "feature_types" in keywords and not typed:
        pytest.skip("this explainer takes no feature types")
    explainer = cls(model, **keywords)
    if cls is PFI and len(keywords.get("feature_names", [])) > 3:
        # PFI picks only the names of the columns it permutes: a longer list is documented to work.
        fit(explainer, takes_y, x, y)
        assert sorted(explainer.pfi().value["feature_names"]) == ["age", "balance", "income"]
        return
    with pytest.raises(QuibError) as caught:
        fit(explainer, takes_y, x_of(x), y)
    assert str(caught.value) == message
    assert explainer.x is None
    assert explainer.feature_names == keywords.get("feature_names")
    if typed:
        assert explainer.feature_types == keywords.get("feature_types")


# ---------------------------------------------------------------- a model fitted on a data frame

NAMES = ["income", "age", "balance"]  # the explainer's columns
FITTED = ["balance", "income", "age"]  # the same names, in the order the model was fitted on


def _by_name(model, rows):
    """The frame-fitted model as a user calls it on the explainer's rows: its columns picked by name."""
    return model.predict(pd.DataFrame(np.asarray(rows), columns=NAMES)[FITTED])


@pytest.fixture(scope="module")
def frame_fitted(table):
    _, x, y = table
    columns = pd.DataFrame(x, columns=NAMES)[FITTED]
    return HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(columns, y + x[:, 0] * x[:, 1] / 1e6)


def _numbers(cls, model, x, y):
    """What the explainer built with NAMES gives, a feature's numbers under its name."""
    if cls is PFI:
        explainer = PFI(model, NAMES, n_repeats=2)
        explainer.fit(x, y)
        return explainer.pfi().value
    if cls is PDP:
        explainer = PDP(model, NAMES, grid=4)
        explainer.fit(x)
        ice = PDP(model, NAMES, grid=4, kind="individual")
        ice.fit(x)
        return [explainer.explain("age").value["outputs"], explainer.explain("balance", "income").value["outputs"],
                ice.explain("balance").value["outputs"], explainer.calculate_hstatistics().value]
    if cls is ALE:
        return ALE(model, feature_names=NAMES, grid=5).fit(x).explain("age").value["outputs"]
    if cls is LIME:
        explainer = LIME(model, NAMES)
        explainer.fit(x, y)
        return explainer.local_explain_data(x[:1]).value
    explainer = SHAP(model, NAMES)
    explainer.fit(x)
    return explainer.local_explain_data(x[:1]).value


def _plain(value):
    """A result as records, lists and arrays of numbers (a frame, a shap explanation by their values)."""
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, pd.DataFrame):
        return [list(value.index), list(value.columns), value.to_numpy()]
    if hasattr(value, "base_values"):
        return [value.values, value.base_values, value.data]
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    if isinstance(value, np.ndarray) and value.dtype.kind not in "biufc":
        return value.tolist()
    return value


@pytest.mark.parametrize("cls, typed, takes_y", EXPLAINERS, ids=IDS)
def test_a_frame_fitted_model_reads_the_columns_by_name_or_is_refused(table, frame_fitted, same_state, cls, typed,
                                                                      takes_y):
    """A model fitted on a frame of the explainer's names in another order gives the numbers of the
    model called by hand on the explainer's rows, its columns picked by name; one fitted on other
    names is refused at fit, in the package's words, and the explainer keeps nothing. Without names
    the columns are read by position, as the explainer names them itself."""
    _, x, y = table
    assert same_state(_plain(_numbers(cls, frame_fitted, x, y)),
                      _plain(_numbers(cls, CalledByHand(frame_fitted, _by_name), x, y)))
    other = ["income", "years", "balance"]
    explainer = cls(frame_fitted, feature_names=other)
    with pytest.raises(QuibError) as caught:
        fit(explainer, takes_y, x, y)
    assert str(caught.value) == (
        "The model was fitted on columns other than the explainer's feature_names: fitted on ['balance', 'income', "
        "'age'], feature_names are ['income', 'years', 'balance'] (not fitted on ['years']; not among "
        "feature_names: ['age']). Give the names the model was fitted on, in the order of the rows' columns.")
    assert explainer.x is None and explainer.feature_names == other
    unnamed = cls(frame_fitted)
    fit(unnamed, takes_y, x, y)
    assert list(unnamed.feature_names) == ["X0", "X1", "X2"]
