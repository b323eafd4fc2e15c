"""The benchmarks' checks that both sides computed the same: a table differing in a text cell, a
number or a column name is not the same table, and equal tables are, NaN included."""
import importlib.util
import math
import os

import numpy as np
import pandas as pd
import pytest

from tests.conftest import ROOT

BENCHMARKS = os.path.join(ROOT, "benchmarks")


@pytest.fixture(scope="module")
def bench():
    """The harness and the interpretation benchmark, loaded as run.py loads them (harness by name)."""
    import sys

    sys.path.insert(0, BENCHMARKS)
    try:
        spec = importlib.util.spec_from_file_location("bench_insight", os.path.join(BENCHMARKS, "bench_insight.py"))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        import harness
    finally:
        sys.path.remove(BENCHMARKS)
    return harness, module


def local_table():
    """A local explanation's table: names, feature values of both kinds (a category by its name), importances."""
    return pd.DataFrame({"Feature Name": ["zeta", "city", "alpha"],
                         "Feature Value": pd.Series([0.5, "Oslo", np.nan], dtype=object),
                         "Importance": [0.25, -1.5, np.nan]})


def edited(change):
    table = local_table()
    change(table)
    return table


@pytest.mark.parametrize("other, expected", [
    (local_table(), 0.0),
    (edited(lambda t: t.__setitem__("Feature Value", pd.Series([0.5, "Lima", np.nan], dtype=object))), math.inf),
    (edited(lambda t: t.__setitem__("Feature Name", ["zeta", "city", "beta"])), math.inf),
    (edited(lambda t: t.rename(columns={"Importance": "Effect"}, inplace=True)), math.inf),
    (edited(lambda t: t.__setitem__("Feature Value", pd.Series([0.5, 3.0, np.nan], dtype=object))), math.inf),
    (edited(lambda t: t.__setitem__("Importance", [0.25, -1.5, 0.0])), math.inf),  # NaN against a number
    (edited(lambda t: t.__setitem__("Importance", [0.25, -1.2, np.nan])), 0.2),  # |-1.5 - -1.2| / 1.5
    (edited(lambda t: t.__setitem__("Feature Value", pd.Series([0.7, "Oslo", np.nan], dtype=object))), math.inf),
    (local_table().iloc[:2], math.inf),
], ids=["equal", "text cell", "name", "column name", "text against number", "NaN", "number", "value beside text",
        "row fewer"])
def test_the_table_check_sees_every_kind_of_difference(bench, other, expected):
    same_table = bench[1].same_table
    assert same_table(local_table(), other) == pytest.approx(expected)
    assert same_table(other, local_table()) == pytest.approx(expected)


@pytest.mark.parametrize("a, b, expected", [
    ([1.0, np.nan, 3.0], [1.0, np.nan, 3.0], 0.0),
    ([1.0, 2.0, 4.0], [1.0, 2.0, 3.0], 0.25),
    ([1.0, np.nan], [1.0, 1.0], math.inf),
    ([1.0, 2.0], [1.0, 2.0, 3.0], math.inf),
    ([[1.0], [1.0, 2.0]], [[1.0], [1.0, 2.5]], 0.2),  # ragged: item by item
    ([[1.0], [1.0, 2.0]], [[1.0], [1.0]], math.inf),
])
def test_the_relative_difference_of_numbers(bench, a, b, expected):
    assert bench[0].rel_diff(a, b) == pytest.approx(expected)
