"""DataIntegrityCheck: per-column checks, duplicated rows and the association matrix."""
from collections import OrderedDict, defaultdict

import numpy as np
import pandas as pd
import pytest

from quib import _native
from quib.data.soundnessaudit.soundnessaudit import DataIntegrityCheck
from quib.exceptions import QuibError
from tests.reference.integrity import (pandas_duplicate_groups, pandas_single_column_check,
                                       pandas_single_column_check_by_columns)


@pytest.fixture
def customers():
    """A table as users have it: names out of column order, text categories, missing values."""
    return pd.DataFrame(
        {
            "zip": ["8001", "8002", "unknown", "8001", None, "8001"],
            "income": [52_000.5, 61_000.0, np.nan, 52_000.5, 48_000.0, 52_000.5],
            "city": ["Oslo", "Lima", "Oslo", "Oslo", "--", "Oslo"],
            "age": [31, 45, 27, 31, 58, 31],
            "region": ["north"] * 5 + [np.nan],
        },
        index=[10, 11, 12, 13, 14, 15],
    )


META = {"zip": "categorical", "income": "numerical", "city": "categorical", "age": "numerical", "region": "categorical"}


def test_single_column_check_table(customers):
    styled = DataIntegrityCheck(data=customers, meta_info=META).single_column_check()
    table = styled.data
    assert list(table.index) == list(customers.columns)
    assert list(table.columns) == [
        ("Is Single Value", ""),
        ("Null Ratio", ""),
        ("Mixed Data Types", "Mixed"),
        ("Mixed Data Types", "Categorical : Numerical"),
        ("Long String", "Num"),
        ("Long String", "Index"),
        ("Special Characters", "Ratio"),
        ("Special Characters", "Example Samples"),
    ]
    assert table[("Is Single Value", "")].tolist() == [False, False, False, False, True]
    assert table.loc["income", ("Null Ratio", "")] == pytest.approx(1 / 6)
    assert table.loc["zip", ("Mixed Data Types", "Categorical : Numerical")] == "0.2 : 0.8"
    assert table.loc["city", ("Mixed Data Types", "Categorical : Numerical")] == "-"
    assert table.loc["city", ("Special Characters", "Ratio")] == pytest.approx(1 / 6)
    assert table.loc["city", ("Special Characters", "Example Samples")] == ["--"]
    assert table.loc["age", ("Long String", "Index")] == []
    html = styled.to_html()
    assert "0.1667" in html and "text-align: center;" in html and "border-style: solid" in html
    assert [s["selector"] for s in styled.table_styles] == ["th.col_heading", "th.col_heading.level0", "th,td"]


@pytest.mark.parametrize(
    "lengths, long_rows",
    [([3, 3, 3, 3, 20], [14]), ([3, 3, 3, 3, 8], [])],
)
def test_long_string(lengths, long_rows):
    data = pd.DataFrame({"note": ["x" * n for n in lengths], "amount": [1.5] * 5}, index=[10, 11, 12, 13, 14])
    table = DataIntegrityCheck(data, None).long_string()
    assert table.loc["note"].tolist() == [len(long_rows), long_rows]
    assert table.loc["amount"].tolist() == [0, []]


@pytest.mark.parametrize("difference", [2**63, 2**80, 1e300])
def test_a_length_difference_beyond_any_text_finds_no_long_string(difference):
    """Any finite difference is taken (the lengths' own integers would overflow past 2**63 - 1)."""
    data = pd.DataFrame({"note": ["x" * n for n in [3, 3, 3, 3, 20]], "amount": [1.5] * 5})
    check = DataIntegrityCheck(data, None)
    assert check.long_string(length_difference=difference).values.tolist() == [[0, []], [0, []]]
    assert check.long_string(length_difference=16.5).values.tolist() == [[1, [4]], [0, []]]
    with pytest.raises(QuibError, match=r"^length_difference must be a finite number of at least 0, not inf\.$"):
        check.long_string(length_difference=float("inf"))


def test_special_characters():
    data = pd.DataFrame(
        {
            "code": ["--", "ok", None, "##"],
            "mark": ["!!", "??", "ok", "??"],
            "tie": ["**", "ab", "%%", "cd"],
            "amount": [1.0, 2.0, 3.0, np.nan],
        }
    )
    check = DataIntegrityCheck(data, {})
    table = check.special_characters()
    assert table.index.name == "Column Name"
    assert table.loc["code"].tolist() == ["50.0%", ["--", "##"]]
    assert table.loc["mark"].tolist() == ["75.0%", ["??", "!!"]]
    assert table.loc["amount"].tolist() == ["0.0%", []]
    assert check.special_characters(n_most_common=1).loc["tie"].tolist() == ["50.0%", ["**"]]
    third = DataIntegrityCheck(pd.DataFrame({"c": ["..", "a", "b"]}), None).special_characters()
    assert third.loc["c", "% Special-Only Samples"] == "33.33333333333333%"
    with pytest.raises(QuibError, match="n_most_common"):
        check.special_characters(n_most_common=-1)


@pytest.mark.parametrize(
    "values, shares",
    [
        (["1", "2", "x"], "0.3333 : 0.6667"),
        (["1", "2.5"], None),
        (["a", "b"], None),
        ([" 3 ", "1e3", "nan", "inf", "x", None], "0.2 : 0.8"),
    ],
)
def test_mixed_data_type(values, shares):
    table = DataIntegrityCheck(pd.DataFrame({"c": values}), None).mixed_data_type()
    expected = [True, shares] if shares else [False, "-"]
    assert table.loc["c"].tolist() == expected


def test_mixing_examples_are_the_first_three_of_each_kind():
    column = pd.Series(["7", "a", "7", "b", "1", "c", "d", "2", "3"])
    record = DataIntegrityCheck._check_mixed_percentage(column)
    assert list(record) == ["strings", "numbers", "strings_examples", "numbers_examples"]
    assert record["strings_examples"] == {"a", "b", "c"}
    assert record["numbers_examples"] == {"7", "1", "2"}
    assert record["numbers"] == pytest.approx(5 / 9)


def test_constructor_takes_a_plain_dict_or_none():
    DataIntegrityCheck(pd.DataFrame(), None)
    for meta in (OrderedDict(), defaultdict(str), [("a", "numerical")]):
        with pytest.raises(TypeError, match="meta_info must be dict"):
            DataIntegrityCheck(pd.DataFrame(), meta)


def test_empty_table():
    check = DataIntegrityCheck(pd.DataFrame({"a": pd.Series([], dtype=float), "b": pd.Series([], dtype=object)}), None)
    table = check.single_column_check().data
    assert table[("Null Ratio", "")].isna().all()
    assert table[("Special Characters", "Ratio")].tolist() == [0.0, 0.0]
    with pytest.raises(QuibError, match="^Dataset does not contain any data$"):
        check.duplicated_samples()


def _as_pairs(table):
    return [(list(label), tuple(row)) for label, row in zip(table.index, table.itertuples(index=False))]


def _same(a, b):
    return len(a) == len(b) and all(
        la == lb and all(x == y or (pd.isna(x) and pd.isna(y)) for x, y in zip(va, vb)) for (la, va), (lb, vb) in zip(a, b)
    )


def test_duplicated_samples_match_pandas_groups():
    rng = np.random.default_rng(7)
    n = 3000
    data = pd.DataFrame(
        {
            "plan": rng.choice(["gold", "basic", None], n),
            "score": rng.choice([0.5, -0.0, 0.0, np.nan, 2.25], n),
            "visits": rng.integers(0, 3, n),
            "flag": rng.random(n) < 0.5,
        },
        index=rng.permutation(n) + 100,
    )
    data["segment"] = pd.Categorical(rng.choice(["b", "a"], n))
    table = DataIntegrityCheck(data, None).duplicated_samples()
    assert list(table.columns) == list(data.columns)
    assert _same(_as_pairs(table), pandas_duplicate_groups(data))
    marked = np.concatenate(list(table.index))
    assert set(marked) == set(data.index[data.duplicated(keep=False)])


def test_duplicate_groups_with_missing_values_are_listed():
    data = pd.DataFrame({"city": ["Oslo", "Lima", "Oslo", "Lima", "Oslo"], "rent": [np.nan, 900.0, np.nan, 900.0, 1.0]})
    data.index = [2, 5, 9, 11, 12]
    table = DataIntegrityCheck(data, None).duplicated_samples()
    assert [list(label) for label in table.index] == [[5, 11], [2, 9]]
    assert table["city"].tolist() == ["Lima", "Oslo"]


def test_duplicated_samples_shapes():
    three = pd.DataFrame({"v": [1, 7, 1, 8, 9, 1]}, index=[2, 3, 5, 7, 8, 9])
    table = DataIntegrityCheck(three, None).duplicated_samples()
    assert [list(label) for label in table.index] == [[2, 5, 9]] and table["v"].tolist() == [1]
    none = DataIntegrityCheck(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}), None).duplicated_samples()
    assert none.empty and list(none.columns) == ["a", "b"]
    # A named index and a column called "index" are ordinary here.
    named = pd.DataFrame({"index": [1, 1]}, index=pd.Index(["r1", "r2"], name="id"))
    assert [list(label) for label in DataIntegrityCheck(named, None).duplicated_samples().index] == [["r1", "r2"]]


def test_duplicate_kernel_refuses_bad_columns():
    with pytest.raises(TypeError, match="float64 numbers or int64 codes"):
        _native.duplicate_groups([np.array(["a", "b"])], 2)
    with pytest.raises(ValueError, match="one value per row"):
        _native.duplicate_groups([np.zeros(3), np.zeros(2, dtype=np.int64)], 3)
    group, starts, members = _native.duplicate_groups([np.array([], dtype=float)], 0)
    assert group.size == 0 and starts.tolist() == [0] and members.size == 0


@pytest.fixture
def mixed():
    rng = np.random.default_rng(1)
    n = 200
    city = rng.choice(["Oslo", "Lima", "Pune"], n).astype(object)
    city[:7] = None
    return pd.DataFrame(
        {
            "tenure": rng.integers(0, 30, n),
            "city": city,
            "income": rng.normal(50, 10, n) + (city == "Lima") * 20,
            "id": [f"c{i}" for i in range(n)],
            "plan": rng.choice(["gold", "basic"], n),
        }
    )


def test_association_matrix(mixed):
    meta = {"tenure": "numerical", "city": "categorical", "income": "numerical", "id": "text", "plan": "categorical"}
    styled = DataIntegrityCheck(mixed, meta).highly_correlated_features()
    matrix = styled.data
    assert list(matrix.index) == list(matrix.columns) == list(mixed.columns)
    num = ["tenure", "income"]
    pd.testing.assert_frame_equal(matrix.loc[num, num], mixed[num].astype(float).corr(method="spearman"))
    assert matrix.loc["city", "plan"] == matrix.loc["plan", "city"]
    assert matrix.loc["city", "city"] == 1.0
    assert matrix.loc["income", "city"] == matrix.loc["city", "income"] > 0.5
    assert matrix["id"].isna().all() and matrix.loc["id"].isna().all()
    assert "{:.2f}".format(matrix.loc["income", "city"]) in styled.to_html()


def test_association_matrix_of_one_kind(mixed):
    only_cat = DataIntegrityCheck(mixed[["plan", "city"]], {"plan": "categorical", "city": "categorical"})
    matrix = only_cat.highly_correlated_features().data
    assert np.diag(matrix).tolist() == [1.0, 1.0]
    assert matrix.loc["plan", "city"] == matrix.loc["city", "plan"]


def test_association_matrix_needs_every_type():
    """The matrix reads each column's type word: no mapping, or a column left out of it, is named
    before any work."""
    with pytest.raises(QuibError, match=r"meta_info must map every column of the table to its type .*, not None\."):
        DataIntegrityCheck(pd.DataFrame({"a": [1.0]}), None).highly_correlated_features()
    with pytest.raises(QuibError, match="meta_info gives no type for the column 'b'"):
        DataIntegrityCheck(pd.DataFrame({"a": [1.0], "b": [2.0]}), {"a": "numerical"}).highly_correlated_features()
    # the per-column checks read no types
    assert DataIntegrityCheck(pd.DataFrame({"a": [1.0, 1.0]}), None).is_single_value()["Is Single Value"].tolist() == [True]


def test_repeated_column_names_are_refused():
    """Every check reports one row per column name: two columns of one name would share it."""
    data = pd.DataFrame([[1.0, "x", 2.0, 3.0]], columns=["age", "city", "age", "zip"])
    with pytest.raises(QuibError, match="The column names must be unique; repeated: age."):
        DataIntegrityCheck(data, {"age": "numerical", "city": "categorical", "zip": "numerical"})


def test_single_column_check_matches_the_row_by_row_formulation(customers):
    rng = np.random.default_rng(4)
    n = 500
    data = customers.sample(n, replace=True, random_state=1).reset_index(drop=True)
    data["note"] = rng.choice(["fine", "ok", "!!", "a much longer remark than usual", "??", None], n)
    data["amount"] = rng.normal(0, 1, n)
    got = DataIntegrityCheck(data, None).single_column_check().data
    assert got.to_dict() == pandas_single_column_check(data).to_dict()
    assert got.to_dict() == pandas_single_column_check_by_columns(data).to_dict()
