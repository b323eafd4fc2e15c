"""TrainTestValidation: leakage, new categories, sizes, drift and the energy distance of a split."""
import re
import types

import numpy as np
import pandas as pd
import pytest

from quib.data.soundnessaudit.soundnessaudit import DataIntegrityCheck
from quib.data.splitaudit import splitaudit
from quib.data.splitaudit.splitaudit import TrainTestValidation
from quib.exceptions import QuibError
from tests.reference.distance import cdist_energy

META = {"rent": "numerical", "city": "categorical", "rooms": "numerical"}


def split(data, train, test, meta=META):
    return TrainTestValidation(data, np.asarray(train), np.asarray(test), meta)


@pytest.fixture
def flats():
    # Row labels that are not positions, names out of sorted order, a text category.
    return pd.DataFrame(
        {
            "rent": [900.0, 1200.0, 900.0, 700.0, 1200.0, 650.0, np.nan, np.nan],
            "city": ["Oslo", "Lima", "Oslo", "Pune", "Lima", "Oslo", "Lima", "Lima"],
            "rooms": [2, 3, 2, 1, 3, 1, 4, 4],
        },
        index=[107, 101, 105, 103, 100, 104, 102, 106],
    )


def test_leakage_by_position(flats):
    # (positions 0, 2): both training rows; (1, 4): training and test; (6, 7): test and neither.
    table = split(flats, [0, 1, 2, 3, 5], [4, 6]).leakage_samples()
    assert list(table.columns) == ["Leakage", "rent", "city", "rooms"]
    assert [list(label) for label in table.index] == [[107, 105], [101, 100], [102, 106]]
    assert table["Leakage"].tolist() == [False, True, False]


def test_leakage_reads_the_integrity_check_table(flats):
    groups = DataIntegrityCheck(flats, None).duplicated_samples()
    table = split(flats, [0, 4, 6], [1, 2, 3, 5, 7]).leakage_samples(groups)
    assert table["Leakage"].tolist() == [True, True, True]
    pd.testing.assert_frame_equal(table.drop(columns="Leakage"), groups)


def test_leakage_shapes():
    three = pd.DataFrame({"v": [5, 5, 1, 5]})
    table = split(three, [0, 2], [1, 3], {"v": "numerical"}).leakage_samples()
    assert [list(label) for label in table.index] == [[0, 1, 3]] and table["Leakage"].tolist() == [True]
    none = split(pd.DataFrame({"v": [1, 2]}), [0], [1], {"v": "numerical"}).leakage_samples()
    assert none.empty and list(none.columns) == ["Leakage", "v"]
    with pytest.raises(TypeError, match="collection of row labels"):
        split(three, [0], [1], {"v": "numerical"}).leakage_samples(pd.DataFrame({"v": [5]}, index=[0]))


def test_new_category():
    data = pd.DataFrame(
        {
            "rent": np.arange(16.0),
            "grade": [1, 2, 1, 2, 7, 3, 3, 3, 5, 5, 5, 1, 2, np.nan, 1, 2],
            "city": ["Oslo"] * 8 + ["Lima", None, "Oslo", "Oslo", "Lima", "Pune", "Oslo", "Oslo"],
            "note": ["a", "b"] * 4 + ["a", None] * 4,
        }
    )
    meta = {"rent": "numerical", "grade": "categorical", "city": "categorical", "note": "text"}
    table = split(data, range(4), range(4, 16), meta).new_category()
    assert list(table.columns) == [("New Categories", "Num"), ("New Categories", "Example Samples")]
    assert list(table.index) == ["grade", "city", "note"]
    assert table.loc["grade"].tolist() == [3, [3, 5, 7]]
    assert table.loc["city"].tolist() == [2, ["Lima", "Pune"]]
    assert table.loc["note"].tolist() == [0, []]  # missing values are never new
    only_numbers = split(data[["rent"]], range(4), range(4, 16), meta).new_category()
    assert only_numbers.empty and len(only_numbers.columns) == 2


def test_size_comparison(flats):
    table = split(pd.DataFrame({"rent": np.zeros(100)}), range(80), range(80, 100)).size_comparison()
    assert table.to_dict("records") == [{"Train Size": 80, "Test Size": 20}]


def test_feature_drift_summary(flats):
    result = split(flats, [0, 1, 2, 3], [4, 5, 6, 7]).feature_drift(distance_metric="KS")
    assert list(result.data.columns) == ["Features", "KS"]
    assert result.data["Features"].tolist() == ["rent", "city", "rooms"]
    assert result.data["KS"].dtype == np.float64
    assert result.data.loc[0, "KS"] == 0.5 and result.figure is not None
    psi = split(flats, [0, 1, 2, 3], [4, 5, 6, 7]).feature_drift()
    assert all(v == round(v, 4) for v in psi.data["PSI"])
    # The figure: one bar per feature, largest first from the top, each named at its left.
    ax = psi.figure.axes[0]
    assert [t.get_text() for t in ax.texts] == ["rent", "rooms", "city"]
    widths = [path.vertices[:, 0].max() for path in ax.collections[0].get_paths()]
    assert widths == pytest.approx([10.644, 8.5155, 2.6778], abs=1e-4)
    assert ax.get_xlim()[0] == 0 and ax.get_ylim() == (2.5, -0.5)


@pytest.mark.parametrize("metric", ["PSI", "KS", "WD1", "Euclidean"])
def test_drift_of_frame_halves_is_that_of_their_values(flats, metric):
    # Frames are read column by column, arrays of objects as one table: the distances agree.
    from quib.distances import twosample_test

    types = [META[c] for c in flats]
    by_columns = twosample_test(flats.iloc[:5], flats.iloc[5:], metric, feature_types=types).value[metric]
    as_objects = twosample_test(flats.iloc[:5].values, flats.iloc[5:].values, metric, feature_types=types).value[metric]
    assert by_columns == as_objects


def fake_test(value, calls):
    def twosample_test(**kwargs):
        calls.append(kwargs)
        return types.SimpleNamespace(value=dict(value, figure="fig"))

    return twosample_test


@pytest.mark.parametrize(
    "x, y, columns, groups",
    [
        ([[1, 2, 3]], [[0.1, 0.5, 0.4]], ["rooms", "Density"], None),
        ([[1, 2, 3], [4, 5]], [[0.1, 0.5, 0.4], [0.3, 0.7]], ["rooms", "Density", "Group"], [0, 0, 0, 1, 1]),
    ],
)
def test_feature_drift_detail(flats, monkeypatch, x, y, columns, groups):
    calls = []
    monkeypatch.setattr(splitaudit, "twosample_test", fake_test({"x": x, "y": y, "y_label": "Density"}, calls))
    result = split(flats, [0, 1], [2, 3]).feature_drift("rooms", "WD1", "quantile", (4, 3))
    assert list(result.data.columns) == columns and result.figure == "fig"
    assert list(result.data.index) == list(range(sum(map(len, x))))
    if groups:
        assert result.data["Group"].tolist() == groups
    call = calls[0]
    assert list(call) == ["sample1", "sample2", "feature_names", "feature_types", "distance_metric", "psi_buckets",
                          "show_feature", "sample1_name", "sample2_name", "figsize"]
    np.testing.assert_array_equal(call["sample1"], flats.iloc[[0, 1]].values)
    assert (call["sample1_name"], call["sample2_name"], call["psi_buckets"]) == ("train_x", "test_x", "quantile")


def test_feature_drift_of_a_text_category(flats):
    result = split(flats, [0, 1, 2, 3], [4, 5, 6, 7]).feature_drift(show_feature="city")
    assert list(result.data.columns) == ["city", "Percentage", "Group"]
    assert set(result.data["city"]) == {"Lima", "Oslo", "Pune"}


def test_energy_distance_draws_from_its_own_generator(monkeypatch):
    seen = []
    monkeypatch.setattr(splitaudit, "energy_dist", lambda a, b: seen.append((a, b)) or 0.25)
    train = np.arange(12_000.0).reshape(-1, 1)
    test = np.arange(3_000.0).reshape(-1, 1)
    np.random.seed(5)
    before = np.random.get_state()[1].copy()
    assert TrainTestValidation._train_test_energy_distance(train, test) == 0.25
    assert np.array_equal(np.random.get_state()[1], before)
    a, b = seen[0]
    assert a.shape == (10_000, 1) and np.unique(a).size == 10_000
    assert sorted(b.ravel()) == list(test.ravel()) and not np.array_equal(b, test)
    # The same rows as numpy's legacy generator seeded with random_state draws.
    legacy = np.random.RandomState(0)
    assert np.array_equal(a.ravel(), legacy.choice(np.arange(12_000), 10_000, replace=False))
    TrainTestValidation._train_test_energy_distance(train, test, allow_samples=False)
    assert seen[1][0] is train and seen[1][1] is test


def test_samples_distance_encodes_and_scales(monkeypatch):
    data = pd.DataFrame({"grade": [20, 10, 30, 10], "city": ["b", None, "a", "b"], "rent": [1.0, 3.0, 5.0, 3.0]})
    original = data.copy()
    seen = []
    monkeypatch.setattr(splitaudit, "energy_dist", lambda a, b: seen.append((a, b)) or 0.5)
    t = split(data, [0, 1, 2], [3], {"grade": "categorical", "city": "categorical", "rent": "numerical"})
    assert t.samples_distance().to_dict("records") == [{"Energy Distance": 0.5}]
    rows = np.concatenate(seen[0])
    assert sorted(rows[:3, 0].tolist()) == [0.0, 0.5, 1.0] and rows[3, 0] == 0.0
    # Categories "a" < "b", the missing one coded after them.
    assert sorted(rows[:, 1].tolist()) == [0.0, 0.5, 0.5, 1.0]
    pd.testing.assert_frame_equal(data, original)


def test_drift_test(monkeypatch):
    rng = np.random.default_rng(2)
    data = pd.DataFrame({"rent": rng.normal(1000, 200, 100), "city": rng.choice(["Oslo", "Lima"], 100)})
    shown = []
    monkeypatch.setattr(splitaudit, "display", shown.append)
    t = split(data, range(80), range(80, 100), {"rent": "numerical", "city": "categorical"})
    result = t.drift_test()
    assert list(result.data.columns) == ["Train Size", "Test Size", "Energy Distance"]
    assert result.data.loc[0, ["Train Size", "Test Size"]].tolist() == [80, 20]
    assert shown[0] is result.data
    assert result.data.loc[0, "Energy Distance"] == t.samples_distance().loc[0, "Energy Distance"]
    scaled = data.assign(city=(data["city"] == "Oslo").astype(float))
    scaled = (scaled - scaled.min()) / (scaled.max() - scaled.min())
    expected = cdist_energy(scaled.values[:80], scaled.values[80:])
    assert result.data.loc[0, "Energy Distance"] == pytest.approx(expected)


def test_members(flats):
    t = split(flats, [0], [1], {"rent": "numerical", "city": "categorical", "rooms": "other"})
    assert t.feature_names == ["rent", "city", "rooms"]
    assert t.feature_types == ["numerical", "categorical", "other"]
    assert (t.numerical_index, t.categorical_index) == ([0], [1, 2])
    assert t.data is flats
    with pytest.raises(QuibError, match="meta_info gives no type for the column 'city'"):
        split(flats, [0], [1], {"rent": "numerical"})


def test_repeated_column_names_are_refused():
    """Drift, new categories and leakage report one row per column name: two columns of one name
    would share it."""
    data = pd.DataFrame([[1.0, "x", 2.0]] * 4, columns=["age", "city", "age"])
    with pytest.raises(QuibError, match="^The column names must be unique; repeated: age.$"):
        TrainTestValidation(data, [0, 1], [2, 3], {"age": "numerical", "city": "categorical"})


def test_text_in_a_column_declared_numerical_is_refused_by_column(flats):
    """Text where meta_info says numbers is named with its column; a missing value among numbers
    held as objects is a missing value, and a view of another column reads on."""
    flats = flats.astype({"rent": object})
    flats.loc[103, "rent"] = None
    check = split(flats, [0, 1, 2, 3], [4, 5, 6, 7])
    assert check.feature_drift(distance_metric="KS").data["KS"].tolist() == \
        split(flats.astype({"rent": float}), [0, 1, 2, 3], [4, 5, 6, 7]).feature_drift(distance_metric="KS").data["KS"].tolist()
    flats.loc[104, "rent"] = "ask the owner"
    check = split(flats, [0, 1, 2, 3], [4, 5, 6, 7])
    message = "Column 'rent', numerical in meta_info, must hold numbers: 'ask the owner' is not one."
    for request in (check.drift_test, check.samples_distance, check.feature_drift,
                    lambda: check.feature_drift(show_feature="rent")):
        with pytest.raises(QuibError, match="^" + re.escape(message) + "$"):
            request()
    assert check.feature_drift(show_feature="rooms").data.columns.tolist()[0] == "rooms"


def test_an_infinite_value_is_refused_by_column_and_row_before_the_distance_scales_it(flats, monkeypatch):
    """The distance between the halves scales every column: an infinite rent is named with its row
    (a position: the row labels are not positions), and the table is left as it was."""
    monkeypatch.setattr(splitaudit, "display", lambda table: None)
    flats.iloc[4, 0] = -np.inf
    original = flats.copy()
    check = split(flats, [0, 1, 2, 3], [4, 5, 6, 7])
    message = ("Column 'rent', numerical in meta_info, holds -inf in row 4: only finite numbers or missing values "
               "are taken; replace it first.")
    for request in (check.drift_test, check.samples_distance):
        with pytest.raises(QuibError, match="^" + re.escape(message) + "$"):
            request()
    pd.testing.assert_frame_equal(flats, original)
    # the sizes and the drift of each column read on: only the distance scales the whole table
    assert check.size_comparison().values.tolist() == [[4, 4]]
