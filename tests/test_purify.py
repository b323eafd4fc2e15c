"""Purification of effect tables: the native sweeps against the numpy formulation, the purity
invariants, the edge cases of a single table, and the move of interaction marginals into the
lower-order effects."""

import numpy as np
import pytest

from quib import _native as nat
from quib.exceptions import QuibError
from tests.reference import models as ref
from quib.models.xgb2.purify import check_md, purify_interactions, purifymd, purifymd_once

RNG = np.random.default_rng(5)


def rebuilt(mat, margs):
    """The table plus every marginal repeated along its own axis: the table first passed in."""
    out = mat.copy()
    for axis, m in enumerate(margs):
        out = out + np.expand_dims(m, axis)
    return out


def zero_lines(shape):
    dens = RNG.uniform(0, 3, size=shape)
    dens[1] = 0.0  # a whole line of zero weight along every other axis
    dens[(slice(None),) * (len(shape) - 1) + (0,)] = 0.0
    return dens


CASES = {
    "2d_equal": (RNG.normal(size=(6, 5)), None),
    "2d_weighted": (RNG.normal(size=(7, 4)), RNG.uniform(0, 5, size=(7, 4))),
    "2d_zero_weight_lines": (RNG.normal(size=(5, 6)), zero_lines((5, 6))),
    "3d_weighted": (RNG.normal(size=(3, 4, 5)), RNG.integers(0, 4, size=(3, 4, 5)).astype(float)),
    "1d_weighted": (RNG.normal(size=9), RNG.uniform(0, 1, size=9)),
    "one_row": (RNG.normal(size=(1, 4)), None),
    "one_column": (RNG.normal(size=(5, 1)), None),
    "large_threaded": (RNG.normal(size=(300, 300)), RNG.uniform(0, 2, size=(300, 300))),
    "large_zero_weight_lines_odd_width": (RNG.normal(size=(300, 257)), zero_lines((300, 257))),
}


@pytest.mark.parametrize("mat, dens", CASES.values(), ids=CASES.keys())
def test_purified_table_matches_numpy_and_keeps_the_invariants(mat, dens):
    ours, theirs = mat.copy(), mat.copy()
    margs, out = purifymd(ours, densities=dens, tol=1e-9)
    ref_margs, _ = ref.purify(theirs, densities=dens, tol=1e-9)
    assert out is ours
    np.testing.assert_allclose(ours, theirs, atol=1e-9)
    for a, b in zip(margs, ref_margs):
        np.testing.assert_allclose(a, b, atol=1e-9)
    w = np.ones_like(mat) if dens is None else dens
    assert check_md(ours, w) < 1e-9  # every weighted line mean is (about) zero
    np.testing.assert_allclose(rebuilt(ours, margs), mat, atol=1e-9)  # nothing is lost


def skewed(shape, zero_lines_too):
    """Weights spread over orders of magnitude (the sweeps take tens of rounds to balance them)."""
    dens = RNG.exponential(size=shape) ** 4
    if zero_lines_too:
        dens[2] = 0.0
        dens[:, -1] = 0.0
    return dens


@pytest.mark.parametrize("zero_lines_too", [False, True], ids=["weighted", "zero_weight_lines"])
def test_slow_tables_with_large_line_effects_take_the_sweeps_numpy_takes(capsys, zero_lines_too):
    shape = (41, 35)
    mat = 1e6 * RNG.normal(size=(shape[0], 1)) - 1e6 * RNG.normal(size=(1, shape[1])) + RNG.normal(size=shape)
    dens = skewed(shape, zero_lines_too)
    theirs, ref_margs, ref_measures = mat.copy(), [np.zeros(shape[1]), np.zeros(shape[0])], []
    while True:
        ref_measures.append(ref.purify_imbalance(theirs, dens))
        if ref_measures[-1] < 1e-7:
            break
        ref.purify_sweep(theirs, ref_margs, dens)
    ours = mat.copy()
    margs, _ = purifymd(ours, densities=dens, tol=1e-7, verbose=True)
    measures = [float(m) for m in capsys.readouterr().out.split()]
    assert len(ref_measures) > 10 and len(measures) == len(ref_measures)
    np.testing.assert_allclose(measures, ref_measures, rtol=1e-6, atol=1e-8)
    np.testing.assert_allclose(ours, theirs, atol=1e-8)
    for a, b in zip(margs, ref_margs):
        np.testing.assert_allclose(a, b, rtol=1e-12, atol=1e-8)


def test_large_tables_give_the_same_bits_every_time():
    mat, dens = CASES["large_zero_weight_lines_odd_width"]
    runs = [purifymd(mat.copy(), densities=dens, tol=1e-9) for _ in range(3)]
    for margs, out in runs[1:]:
        np.testing.assert_array_equal(out, runs[0][1])
        np.testing.assert_array_equal(margs[1], runs[0][0][1])


def test_one_sweep_of_the_worked_examples():
    mat = np.array([[1.0, 2.0], [3.0, 4.0]])
    assert check_md(mat, np.ones((2, 2))) == 3.5  # all line means from the unchanged table
    margs, out = purifymd_once(mat, [], np.ones((2, 2)))
    np.testing.assert_array_equal(out, [[0, 0], [0, 0]])
    np.testing.assert_array_equal(margs[0], [2, 3])  # column means, indexed by axis 1
    np.testing.assert_array_equal(margs[1], [-1, 1])  # row means left after the columns were centred

    diag = np.array([[1.0, 0.0], [0.0, 1.0]])
    mat = np.array([[1.0, 2.0], [3.0, 4.0]])
    assert check_md(mat, diag) == 4.0
    margs, _ = purifymd(mat, densities=diag)
    np.testing.assert_array_equal(margs[0], [1, 4])
    np.testing.assert_array_equal(margs[1], [0, 0])
    np.testing.assert_array_equal(mat, [[0, -2], [2, 0]])  # cells of weight 0 keep their values


def test_verbose_prints_each_measure(capsys):
    purifymd(np.array([[1.0, 2.0], [3.0, 4.0]]), verbose=True)
    assert capsys.readouterr().out == "3.5\n0.0\n"


def test_a_balanced_table_is_returned_unchanged_with_zero_marginals():
    mat = np.array([[1.0, -1.0], [-1.0, 1.0]])
    margs, out = purifymd(mat)
    assert out is mat
    np.testing.assert_array_equal(mat, [[1, -1], [-1, 1]])
    assert all(not m.any() for m in margs)


def test_one_axis_moves_its_weighted_mean_into_a_scalar_marginal():
    mat, w = np.array([1.0, 2.0, 6.0]), np.array([1.0, 1.0, 2.0])
    margs, _ = purifymd(mat, densities=w)
    assert margs[0].shape == () and margs[0] == pytest.approx(3.75)
    assert np.average(mat, weights=w) == pytest.approx(0.0)


def test_sweeps_add_to_a_given_marginal_list():
    mat = RNG.normal(size=(4, 3))
    dens = RNG.uniform(0.5, 1, size=(4, 3))
    work = mat.copy()
    margs, _ = purifymd_once(work, [], dens)
    assert len(margs) == 2 and margs[0].shape == (3,) and margs[1].shape == (4,)
    again, _ = purifymd_once(work, margs, dens)
    assert again is margs
    np.testing.assert_allclose(rebuilt(work, margs), mat, atol=1e-12)


def test_float32_and_strided_tables_are_purified_in_place():
    mat32 = RNG.normal(size=(5, 4)).astype(np.float32)
    margs, out = purifymd(mat32, tol=1e-4)
    assert out is mat32 and mat32.dtype == np.float32 and margs[0].dtype == np.float32
    assert check_md(mat32) < 1e-4
    base = RNG.normal(size=(6, 8))
    view = base[:, ::2]
    original = view.copy()
    margs, _ = purifymd(view)
    np.testing.assert_allclose(rebuilt(base[:, ::2], margs), original, atol=1e-9)


def test_nan_is_never_taken_for_balance():
    # The measure and the purification refuse the same tables: one rule for both.
    mat = np.array([[np.nan, 1.0], [2.0, 3.0]])
    for table in (mat, np.array([[np.inf, 1.0], [2.0, 3.0]])):
        with pytest.raises(ValueError, match="finite values"):
            check_md(table)
        with pytest.raises(ValueError, match="finite values"):
            purifymd(table)
    with pytest.raises(ValueError, match="finite values"):
        purifymd(np.ones((2, 2)), densities=np.array([[1.0, np.inf], [1.0, 1.0]]))


def test_sweeps_are_bounded_when_the_means_stop_shrinking():
    mat = RNG.normal(size=(20, 20)) * 1e15  # rounding leaves line means far above tol
    with pytest.warns(RuntimeWarning, match="stopped after 5 sweeps"):
        margs, _ = purifymd(mat, tol=1e-12, max_sweeps=5)
    assert len(margs) == 2


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: purifymd(np.array([[1, 2], [3, 4]])), TypeError, "Cannot cast ufunc"),
        (lambda: purifymd([[1.0, 2.0]]), TypeError, "numpy array"),
        (lambda: purifymd(np.ones((2, 2)), densities=np.ones((2, 3))), ValueError, "shape of the table"),
        (lambda: purifymd_once(np.ones((2, 2)), [np.zeros(2)]), ValueError, "one marginal per axis"),
        (lambda: purifymd_once(np.ones((2, 3)), [np.zeros(2), np.zeros(2)]), ValueError, "Marginal 0"),
    ],
)
def test_bad_tables_are_refused(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_read_only_table_is_refused_and_left_alone():
    mat = np.array([[1.0, 2.0], [3.0, 4.0]])
    mat.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        purifymd(mat)
    np.testing.assert_array_equal(mat, [[1, 2], [3, 4]])


# ---------------------------------------------------------------- grid counts and leaf boxes


@pytest.mark.parametrize(
    "x, edges",
    [
        (RNG.normal(size=(500, 2)), [np.array([-1.0, 0.0, 0.5, 2.0]), np.array([-3.0, 0.0, 3.0])]),
        (np.array([[0.0], [1.0], [1.0], [2.0], [2.5], [np.nan], [-1.0]]), [np.array([0.0, 1.0, 1.0, 2.0])]),
        (RNG.integers(0, 4, size=(200_000, 2)).astype(float), [np.arange(5.0), np.array([0.0, 2.0, 3.0])]),
        (np.zeros((0, 2)), [np.array([0.0, 1.0]), np.array([0.0])]),
    ],
    ids=["random", "ties_last_edge_nan_outside", "threaded", "empty"],
)
def test_grid_counts_follow_histogramdd(x, edges):
    cols = np.arange(len(edges))
    np.testing.assert_array_equal(nat.grid_counts(x, cols, edges), np.histogramdd(x[:, cols], bins=edges)[0])


def test_boxes_add_leaf_values_cell_by_cell():
    ranges = np.array([[[0, 2], [1, 3]], [[1, 3], [0, 4]], [[2, 2], [0, 4]]])
    values = np.array([1.5, -2.0, 9.0])
    expected = np.zeros((3, 4))
    for (r0, r1), v in zip(ranges, values):
        expected[r0[0]:r0[1], r1[0]:r1[1]] += v
    np.testing.assert_array_equal(nat.add_boxes([3, 4], ranges, values), expected)
    with pytest.raises(ValueError, match="inside the table"):
        nat.add_boxes([3, 4], np.array([[[0, 4], [0, 1]]]), [1.0])


# ---------------------------------------------------------------- interactions into main effects


def item(fidx, values, edges, density=None):
    return {"fidx": fidx, "values": np.asarray(values, dtype=float), "density": density,
            "split_unique_list": [np.asarray(e, dtype=float) for e in edges]}


def test_unweighted_merge_of_the_worked_example():
    parents = {"a x b": item((0, 1), [[1, 2], [3, 4]], [[0, 5, 10], [0, 1, 2]])}
    children = {"a": item((0,), [10, 20], [[0, 3, 10]])}
    purify_interactions(None, parents, children, False, ["a", "b"], ["numerical", "categorical"])
    np.testing.assert_allclose(parents["a x b"]["values"], [[0, 0], [0, 0]], atol=1e-12)
    b = children["b"]
    assert list(b) == ["fidx", "type", "density", "values", "split_unique_list"]
    assert b["fidx"] == (1,) and b["type"] == "categorical" and b["density"] is None
    np.testing.assert_allclose(b["values"], [2, 3])
    np.testing.assert_array_equal(b["split_unique_list"][0], [0, 1, 2])
    a = children["a"]
    np.testing.assert_array_equal(a["split_unique_list"][0], [0, 3, 5, 10])
    np.testing.assert_allclose(a["values"], [9, 19, 21])
    assert a["density"] is None


def effect_sum(items, points):
    """The sum of the step functions of the items at the given points (one column per feature)."""
    total = np.zeros(len(points))
    for it in items:
        cells = tuple(np.searchsorted(e[1:-1], points[:, j], side="right")
                      for j, e in zip(it["fidx"], it["split_unique_list"]))
        total += it["values"][cells]
    return total


@pytest.mark.parametrize("n_jobs", [-1, 1, 0, 64])
def test_weighted_merge_keeps_the_sum_and_balances_every_interaction(n_jobs):
    x = RNG.uniform(0, 10, size=(400, 3))
    e0, e1, e2 = [0, 2.5, 5, 10], [0, 4, 10], [0, 1, 6, 10]

    def counts(cols, edges):
        return np.histogramdd(x[:, cols], bins=edges)[0]

    parents = {
        "f0 x f1": item((0, 1), RNG.normal(size=(3, 2)), [e0, e1], counts([0, 1], [e0, e1])),
        "f1 x f2": item((1, 2), RNG.normal(size=(2, 3)), [e1, e2], counts([1, 2], [e1, e2])),
    }
    children = {"f1": item((1,), RNG.normal(size=3), [[0, 7, 8, 10]], counts([1], [[0, 7, 8, 10]]))}
    before = effect_sum(list(parents.values()) + list(children.values()), x)
    purify_interactions(x, parents, children, True, ["f0", "f1", "f2"], ["numerical"] * 3, tol=1e-8, n_jobs=n_jobs)
    after = effect_sum(list(parents.values()) + list(children.values()), x)
    np.testing.assert_allclose(after, before, atol=1e-9)
    assert sorted(children) == ["f0", "f1", "f2"]
    # f1 took the marginals of both parents: its grid holds every edge of the three items
    np.testing.assert_array_equal(children["f1"]["split_unique_list"][0], [0, 4, 7, 8, 10])
    for child in children.values():
        np.testing.assert_array_equal(child["density"], counts(list(child["fidx"]), child["split_unique_list"]))
    for p in parents.values():
        assert check_md(p["values"], p["density"]) < 1e-8


def test_empty_parents_change_nothing():
    children = {"a": item((0,), [1.0, 2.0], [[0, 1, 2]])}
    purify_interactions(None, {}, children, False, ["a"], ["numerical"])
    np.testing.assert_array_equal(children["a"]["values"], [1, 2])


def test_an_error_of_a_task_reaches_the_caller_and_leaves_the_items():
    good = item((0, 1), [[1.0, 2.0], [3.0, 4.0]], [[0, 1, 2], [0, 1, 2]])
    bad = item((0, 2), [[1.0, np.nan], [3.0, 4.0]], [[0, 1, 2], [0, 1, 2]])
    parents = {"a x b": good, "a x c": bad}
    with pytest.raises(ValueError, match="finite values"):
        purify_interactions(None, parents, {}, False, ["a", "b", "c"], ["numerical"] * 3)
    np.testing.assert_array_equal(good["values"], [[1, 2], [3, 4]])


@pytest.mark.parametrize("where", ["table", "densities"])
def test_a_table_that_is_not_finite_is_refused_before_any_sweep(where):
    mat, dens = RNG.normal(size=(9, 7)), RNG.uniform(0.5, 1, size=(9, 7))
    (mat if where == "table" else dens)[4, 3] = np.inf
    original = mat.copy()
    with pytest.raises(ValueError, match="finite values"):
        purifymd(mat, densities=dens)
    np.testing.assert_array_equal(mat, original)


def _pair(**change):
    item = {"values": np.arange(6.0).reshape(2, 3), "fidx": (0, 1), "type": "pairwise",
            "split_unique_list": [np.array([0.0, 0.5, 1.0]), np.array([0.0, 0.3, 0.6, 1.0])]}
    item.update(change)
    return {k: v for k, v in item.items() if v is not None}


@pytest.mark.parametrize("item, change, message", [
    (_pair(values=np.zeros((3, 3))), {}, "its values table must have one axis per feature of fidx"),
    (_pair(values=np.zeros(6)), {}, "its values table must have one axis per feature of fidx"),
    (_pair(split_unique_list=[np.array([1.0, 0.5, 0.0]), np.array([0.0, 0.3, 0.6, 1.0])]), {},
     "its cell edges must be non-decreasing numbers without NaN"),
    (_pair(fidx=(-1, 1)), {}, r"fidx \(-1, 1\) must hold column positions from 0 to 2 \(excluded\)"),
    (_pair(fidx=(0, 5)), {}, r"fidx \(0, 5\) must hold column positions"),
    (_pair(split_unique_list=None), {}, "has no 'split_unique_list'"),
    (_pair(), dict(feature_types=["numerical", "numeric"]), "feature_types"),
    (_pair(), dict(feature_types=["numerical"]), r"^There are 1 feature types for 2 columns\.$"),
    (_pair(), dict(feature_names=[0, 1]), r"^Each item of feature_names must be a name \(text\), not 0\.$"),
    (_pair(), dict(feature_names=[], feature_types=[]), r"from 0 to 0 \(excluded\), one per name of feature_names\.$"),
    (_pair(), dict(child_item_all={"a": 1}), r"^Effect item 'a' of child_item_all must be a dictionary\.$"),
])
def test_malformed_items_are_refused_before_anything_is_written(item, change, message):
    parents = {"a x b": item}
    values = item["values"].copy()
    call = dict(dict(x=None, parent_item_all=parents, child_item_all={}, weighted_purification=False,
                     feature_names=["a", "b"], feature_types=["numerical", "numerical"]), **change)
    with pytest.raises((ValueError, QuibError), match=message):
        purify_interactions(**call)
    assert sorted(parents["a x b"]) == sorted(item) and parents["a x b"]["values"] is item["values"]
    np.testing.assert_array_equal(item["values"], values)
