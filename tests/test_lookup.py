"""Step-function lookup kernels against numpy's searchsorted followed by a gather."""
import numpy as np
import pytest

from quib import _native as nat
from tests.reference import models as ref

RNG = np.random.default_rng(3)

TABLES = {
    "random": RNG.normal(size=(3000, 3)),
    "ties_on_edges": np.array([[-1.0, 0.0], [0.0, 0.5], [0.5, -1.0], [2.0, 2.0]]),
    "nan_inf": np.array([[np.nan, 1.0], [np.inf, -np.inf], [-0.0, np.nan]]),
    "one_row": np.array([[0.25, -3.0]]),
    "empty": np.zeros((0, 2)),
    "large": RNG.normal(size=(300_001, 2)),  # enough rows for the kernel to use threads
}
EDGES = {"cuts": np.array([-1.0, 0.0, 0.0, 0.5]), "none": np.zeros(0), "one": np.array([0.0])}


@pytest.mark.parametrize("right", [True, False])
@pytest.mark.parametrize("edges", EDGES.values(), ids=EDGES.keys())
@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
def test_lookup_equals_searchsorted_and_gather(table, edges, right):
    values = RNG.normal(size=edges.size + 1)
    got = nat.step_lookup_1d(table, 1, edges, values, right)
    np.testing.assert_array_equal(got, ref.step_lookup_1d(table, 1, edges, values, right))
    grid = RNG.normal(size=(edges.size + 1, 3))
    got2 = nat.step_lookup_2d(table, 0, edges, -1, np.array([-0.5, 1.0]), grid, right)
    np.testing.assert_array_equal(got2, ref.step_lookup_2d(table, 0, edges, -1, np.array([-0.5, 1.0]), grid, right))


def test_non_contiguous_and_integer_tables_are_read_as_numpy_reads_them():
    table = RNG.integers(-3, 3, size=(50, 6))[:, ::2]
    edges, values = np.array([-1.0, 1.0]), np.array([1.0, 2.0, 3.0])
    np.testing.assert_array_equal(nat.step_lookup_1d(table, 2, edges, values), ref.step_lookup_1d(table, 2, edges, values))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: nat.step_lookup_1d(np.zeros(3), 0, [0.0], [1.0, 2.0]), ValueError, "two-dimensional"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 2, [0.0], [1.0, 2.0]), IndexError, "out of bounds"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), -3, [0.0], [1.0, 2.0]), IndexError, "out of bounds"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 0, [0.0], [1.0]), ValueError, "one value per cell"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 0, [1.0, 0.0], [1.0, 2.0, 3.0]), ValueError, "non-decreasing"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 0, [np.nan], [1.0, 2.0]), ValueError, "without NaN"),
        (lambda: nat.step_lookup_2d(np.zeros((3, 2)), 0, [0.0], 1, [0.0], np.zeros((2, 3))), ValueError, "table"),
        # arrays that hold no numbers are refused by name, not with pybind11's internal error
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 0, ["a"], [1.0, 2.0]), TypeError,
         "^Cell edges must be an array of numbers.$"),
        (lambda: nat.step_lookup_1d([["a", "b"]], 0, [0.0], [1.0, 2.0]), TypeError, "^X must be an array of numbers.$"),
        (lambda: nat.step_lookup_1d(np.zeros((3, 2)), 0, [0.0], None), TypeError, "not None"),
    ],
)
def test_bad_input_is_refused_before_any_read(call, error, text):
    with pytest.raises(error, match=text):
        call()
