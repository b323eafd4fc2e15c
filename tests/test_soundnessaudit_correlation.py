"""The association measures behind the mixed-type correlation matrix."""
import numpy as np
import pandas as pd
import pytest

from quib.data.soundnessaudit.correlation import LENGTHS, correlation_ratio, symmetric_theil_u_correlation
from tests.reference.integrity import pandas_correlation_ratio, scipy_symmetric_theil_u


@pytest.fixture
def mixed():
    rng = np.random.default_rng(3)
    n = 400
    city = rng.choice(["Zurich", "Oslo", "Lima", "Pune"], n)
    plan = np.where(rng.random(n) < 0.7, np.where(city == "Oslo", "gold", "basic"), rng.choice(["gold", "basic"], n))
    income = np.where(city == "Lima", 30_000.0, 52_000.0) + rng.normal(0, 9_000, n)
    income[rng.random(n) < 0.1] = np.nan
    return pd.DataFrame({"plan": plan, "income": income, "city": city})


def test_measures_match_the_textbook_formulas(mixed):
    city = pd.Series(pd.factorize(mixed["city"])[0], dtype=float)
    plan = pd.Series(pd.factorize(mixed["plan"])[0], dtype=float)
    assert correlation_ratio(city, mixed["income"]) == pytest.approx(pandas_correlation_ratio(city, mixed["income"]))
    assert symmetric_theil_u_correlation(city, plan) == pytest.approx(scipy_symmetric_theil_u(city, plan))
    assert symmetric_theil_u_correlation(plan, city) == pytest.approx(symmetric_theil_u_correlation(city, plan))


def test_pandas_calls_them_as_correlation_methods(mixed):
    codes = mixed[["plan", "city"]].apply(lambda c: pd.Series(pd.factorize(c)[0], index=c.index)).replace(-1, np.nan)
    codes.iloc[:5, 0] = np.nan
    matrix = codes.corr(method=symmetric_theil_u_correlation)
    both = codes.dropna()
    assert matrix.loc["plan", "city"] == pytest.approx(scipy_symmetric_theil_u(both["plan"], both["city"]))
    assert np.diag(matrix).tolist() == [1.0, 1.0]
    eta = mixed[["income"]].astype(float).corrwith(codes["city"], method=correlation_ratio)
    assert eta["income"] == pytest.approx(pandas_correlation_ratio(codes["city"], mixed["income"]))


@pytest.mark.parametrize(
    "x, y, expected",
    [
        ([0, 0, 1, 1, 2, 2], [5, 5, 7, 7, 9, 9], 1.0),  # each determines the other
        ([0, 0, 1, 1], [0, 1, 0, 1], 0.0),  # independent
        ([3, 3, 3], [1, 1, 1], 1.0),  # both constant
        ([3, 3, 3, 3], [0, 1, 0, 1], 0.0),  # a constant tells nothing
        ([np.nan, 0.0, 1.0], [4.0, 2.0, np.nan], 1.0),  # one row left, both constant there
        ([np.nan], [1.0], np.nan),
    ],
)
def test_theil_u_edges(x, y, expected):
    assert symmetric_theil_u_correlation(np.array(x, dtype=float), np.array(y, dtype=float)) == pytest.approx(
        expected, nan_ok=True
    )


@pytest.mark.parametrize(
    "codes, values, expected",
    [
        ([0, 0, 1, 1], [1.0, 1.0, 5.0, 5.0], 1.0),  # the categories explain all variance
        ([0, 1, 0, 1], [1.0, 1.0, 5.0, 5.0], 0.0),  # equal group means
        ([0, 1, 2], [4.0, 4.0, 4.0], 0.0),  # nothing to explain
        ([0, 1], [np.nan, np.inf], np.nan),
        ([np.nan, 1.0], [2.0, np.nan], np.nan),  # no row left
    ],
)
def test_correlation_ratio_edges(codes, values, expected):
    assert correlation_ratio(np.array(codes, dtype=float), np.array(values)) == pytest.approx(expected, nan_ok=True)


def test_text_categories_and_bad_input():
    assert correlation_ratio(np.array(["b", "a", "b", None], dtype=object), [1.0, 3.0, 1.0, 8.0]) == 1.0
    with pytest.raises(ValueError, match=LENGTHS):
        symmetric_theil_u_correlation([0, 1], [0, 1, 1])
    with pytest.raises(ValueError, match=LENGTHS):
        correlation_ratio(np.zeros((2, 2)), np.zeros((2, 2)))
    with pytest.raises(TypeError, match="must be numbers"):
        correlation_ratio([0, 1], ["x", "y"])
