"""What every explainer's fit does with the feature names and types it was given: the same defaults,
and the same refusal, before any work, of a list that does not name the table's columns."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from quib.exceptions import QuibError
from quib.explainer import ALE, LIME, PDP, PFI, SHAP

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
