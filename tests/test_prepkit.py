"""DataPreprocessor: the fitted layout other modules walk, column order, and every strategy on a
table with numbers of different ranges, text categories and missing values."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from quib.data.prepkit import DataPreprocessor
from quib.exceptions import QuibError

# Positions: 0 income, 1 grade (text), 2 age, 3 city (text, one missing), 4 rooms (numbers used as
# categories). The index lists are deliberately not in column order.
TABLE = pd.DataFrame({
    "income": [52000.0, 18000.0, 250000.0, 73000.0, np.nan, 41000.0, 99000.0, 30500.0],
    "grade": ["b", "a", "c", "b", "b", "a", "c", "b"],
    "age": [23, 67, 45, 31, 52, 38, 29, 61],
    "city": ["Oslo", "Lima", None, "Oslo", "Pune", "Lima", "Oslo", "Oslo"],
    "rooms": [3, 1, 3, 2, 3, 1, 2, 3],
})
X = TABLE.to_numpy(dtype=object)
NUM, CAT = [2, 0], [3, 1, 4]


def _codes(column, seen=None):
    """Ordinal codes in ascending value order; a missing or unseen value gets the most frequent code."""
    seen = TABLE[column] if seen is None else seen
    values = sorted(seen.dropna().unique())
    codes = pd.Series(TABLE[column]).map({v: i for i, v in enumerate(values)})
    return codes.fillna(codes.mode().min()).to_numpy(dtype=float)


def _scaled(columns, scaler):
    return scaler.fit_transform(TABLE[columns].to_numpy(dtype=float))


def test_layout_that_other_modules_walk():
    dp = DataPreprocessor(NUM, CAT, normalize_strategy="minmax", encode_strategy="ordinal")
    dp.fit_transform(X)
    pipe = dp.transformer_
    assert [name for name, _ in pipe.steps] == ["union", "selector"]
    assert pipe["union"] is pipe.named_steps["union"]
    branches = dict(pipe["union"].transformer_list)
    assert list(branches) == ["ntransformer", "ctransformer"]
    assert branches["ntransformer"] is dp.ntransformer and branches["ctransformer"] is dp.ctransformer
    assert list(dp.ntransformer.named_steps) == ["ntrans", "scaling"]
    assert isinstance(dp.ntransformer.named_steps["scaling"], MinMaxScaler)
    assert [name for name, _, cols in dp.ctransformer.transformers] == ["3", "1", "4"]
    assert [cols for _, _, cols in dp.ctransformer.transformers] == [[3], [1], [4]]
    assert dp.c_hot_f == {3: 1, 1: 1, 4: 1} and list(dp.c_hot_f) == CAT
    assert dp.feature_names is None and dp.fit(X) is None


@pytest.mark.parametrize("normalize, scaler", [("unit_norm", StandardScaler), ("minmax", MinMaxScaler),
                                               (None, None)])
def test_ordinal_output_keeps_the_input_column_order(normalize, scaler):
    dp = DataPreprocessor(NUM, CAT, normalize_strategy=normalize, encode_strategy="ordinal")
    out = dp.fit_transform(X)
    numbers = TABLE[["income", "age"]].to_numpy(dtype=float)
    if scaler is not None:
        numbers = scaler().fit_transform(numbers)
    expected = np.column_stack([numbers[:, 0], _codes("grade"), numbers[:, 1], _codes("city"), _codes("rooms")])
    np.testing.assert_allclose(out.astype(float), expected, equal_nan=True)
    assert np.isnan(out[4, 0])  # a missing number is not imputed
    np.testing.assert_allclose(dp.transform(X).astype(float), expected, equal_nan=True)
    assert hasattr(dp.ntransformer, "named_steps") == (normalize is not None)


def test_one_hot_works_on_text_and_number_categories():
    dp = DataPreprocessor(NUM, CAT)  # the defaults: unit_norm and one_hot
    out = dp.fit_transform(X)
    assert dp.c_hot_f == {3: 2, 1: 2, 4: 2}

    def indicators(column):
        codes = _codes(column)
        return np.column_stack([codes == k for k in range(1, int(codes.max()) + 1)]).astype(float)

    numbers = _scaled(["income", "age"], StandardScaler())
    expected = np.column_stack([numbers[:, 0], indicators("grade"), numbers[:, 1], indicators("city"),
                                indicators("rooms")])
    np.testing.assert_allclose(out, expected, equal_nan=True)

    # Unseen values take the indicators of the category most frequent at fit.
    row = np.array([[60000.0, "z", 40, "Rome", 7]], dtype=object)
    got = dp.transform(row)
    np.testing.assert_array_equal(got[0, [1, 2, 4, 5, 6, 7]], [1, 0, 1, 0, 0, 1])
    assert got.astype(np.float64).dtype == np.float64


def test_ordinal_codes_and_unseen_values():
    x = np.array([["b"], ["a"], ["c"], ["b"]], dtype=object)
    dp = DataPreprocessor([], [0], encode_strategy="ordinal")
    np.testing.assert_array_equal(dp.fit_transform(x).ravel(), [1, 0, 2, 1])
    np.testing.assert_array_equal(dp.transform(np.array([["d"], ["c"], [None]], dtype=object)).ravel(), [1, 2, 1])


def test_no_encoding_passes_categories_through():
    dp = DataPreprocessor(NUM, CAT, normalize_strategy=None, encode_strategy=None)
    out = dp.fit_transform(X)
    assert dp.c_hot_f == {}
    assert list(out[:, 1]) == list(TABLE["grade"]) and list(out[:, 3]) == list(TABLE["city"])
    np.testing.assert_array_equal(out[:, 2].astype(float), TABLE["age"])


def test_one_kind_of_column_only():
    numbers_only = DataPreprocessor([1, 0], [], normalize_strategy="minmax")
    out = numbers_only.fit_transform(TABLE[["income", "age"]].to_numpy(dtype=float))
    np.testing.assert_allclose(out, _scaled(["income", "age"], MinMaxScaler()), equal_nan=True)
    assert numbers_only.c_hot_f == {}

    # Without numerical columns the scaling strategy is never looked at.
    codes_only = DataPreprocessor([], [0], normalize_strategy="bogus", encode_strategy="ordinal")
    np.testing.assert_array_equal(codes_only.fit_transform(X[:, [1]]).ravel(), _codes("grade"))
    assert not hasattr(codes_only.ntransformer, "named_steps")


def test_target_preprocessor_undoes_its_scaling():
    y = np.array([[3.5], [120.0], [-4.0], [88.25]])
    yt = DataPreprocessor([0], [], normalize_strategy="minmax")
    scaled = yt.fit_transform(y)
    scaling = dict(yt.transformer_["union"].transformer_list)["ntransformer"].named_steps["scaling"]
    np.testing.assert_allclose(scaling.inverse_transform(scaled.reshape(-1, 1)).ravel(), y.ravel())


@pytest.mark.parametrize("kwargs, message", [
    ({"normalize_strategy": "zscore"}, 'normalize_strategy must be "unit_norm", "minmax" or None.'),
    ({"encode_strategy": "onehot"}, 'encode_strategy must be "one_hot", "ordinal" or None.'),
])
def test_unknown_strategy_keeps_the_last_fit(kwargs, message):
    dp = DataPreprocessor(NUM, CAT, encode_strategy="ordinal")
    first = dp.fit_transform(X)
    fitted = (dp.transformer_, dp.ntransformer, dp.ctransformer, dp.c_hot_f)
    for key, value in kwargs.items():
        setattr(dp, key, value)
    with pytest.raises(QuibError) as err:
        dp.fit_transform(X)
    assert str(err.value) == message
    assert (dp.transformer_, dp.ntransformer, dp.ctransformer, dp.c_hot_f) == fitted
    np.testing.assert_array_equal(dp.transform(X), first)


def test_transform_before_fit():
    with pytest.raises(QuibError, match="not fitted yet: call fit or fit_transform first."):
        DataPreprocessor([0], []).transform(np.zeros((2, 1)))


@pytest.mark.parametrize("numerical, categorical, message", [
    ([0, 5], [1], "nfeature_index_list must be a list of column positions (integers from 0 to 2), not [0, 5]."),
    ([-1], [1], "nfeature_index_list must be a list of column positions (integers from 0 to 2), not [-1]."),
    ([0.5], [1], "nfeature_index_list must be a list of column positions (integers from 0 to 2), not [0.5]."),
    ([True], [1], "nfeature_index_list must be a list of column positions"),
    (["age"], [1], "nfeature_index_list must be a list of column positions"),
    (None, [1], "nfeature_index_list must be a list of column positions (integers from 0 to 2), not None."),
    (0, [1], "nfeature_index_list must be a list of column positions (integers from 0 to 2), not 0."),
    ([0, 2], [7], "cfeature_index_list must be a list of column positions (integers from 0 to 2), not [7]."),
    ([0, 0], [1], "nfeature_index_list holds the column 0 more than once."),
    ([0, 2], [2], "Column 2 is in both nfeature_index_list and cfeature_index_list"),
])
def test_bad_column_positions_are_refused_and_keep_the_last_fit(numerical, categorical, message):
    X = np.array([[1.0, "a", 3.0], [2.0, "b", 1.0], [3.0, "a", 2.0]], dtype=object)
    dp = DataPreprocessor([0, 2], [1], normalize_strategy="minmax", encode_strategy="ordinal")
    first = dp.fit_transform(X)
    dp.nfeature_index_list, dp.cfeature_index_list = numerical, categorical
    with pytest.raises(QuibError) as refused:
        dp.fit_transform(X)
    assert str(refused.value).startswith(message)
    np.testing.assert_array_equal(dp.transform(X), first)
    with pytest.raises(QuibError, match="x must be a two-dimensional table"):
        DataPreprocessor([0], []).fit_transform(np.zeros(3))
    # numpy integers are positions too
    np.testing.assert_array_equal(DataPreprocessor(np.array([0, 2]), [np.int64(1)], normalize_strategy="minmax",
                                                   encode_strategy="ordinal").fit_transform(X), first)


WORDED = X.copy()
WORDED[4, 2] = "fifty-two"  # age, a numerical column, in words
ENDLESS = X.copy()
ENDLESS[6, 0] = np.inf  # income, a numerical column: the scaler's own check names no column


NO_TABLE = "x must be a two-dimensional table, one row per sample, not "


@pytest.mark.parametrize("x, refused_by_transform, refused_by_fit", [
    (X[:0], "x holds no row: give at least one row (one row per sample).", None),
    (WORDED, "Column 2 of x, listed in nfeature_index_list, must hold numbers: 'fifty-two' is not one.", None),
    (ENDLESS, "Column 0 of x, listed in nfeature_index_list, holds inf in row 6: only finite numbers or missing "
              "values are taken; replace it first.", None),
    (X[:, 0], NO_TABLE, None),
    (None, NO_TABLE + "None.", None),
    (X[:, :4], "x must have the 5 columns the preprocessor was fitted on, not 4.",
     "cfeature_index_list must be a list of column positions (integers from 0 to 3), not [3, 1, 4]."),
])
def test_a_table_that_cannot_be_transformed_is_refused_by_name_and_keeps_the_fit(x, refused_by_transform,
                                                                                refused_by_fit):
    dp = DataPreprocessor(NUM, CAT, encode_strategy="ordinal")
    first = dp.fit_transform(X)
    for request, message in ((dp.transform, refused_by_transform), (dp.fit_transform, refused_by_fit)):
        with pytest.raises(QuibError) as refused:
            request(x)
        assert str(refused.value).startswith(message or refused_by_transform)
    np.testing.assert_array_equal(dp.transform(X), first)
    with pytest.raises(QuibError, match="^x must have the 5 columns the preprocessor was fitted on, not 6.$"):
        dp.transform(np.column_stack([X, X[:, :1]]))


def test_an_infinite_value_of_a_table_of_numbers_is_refused_by_column_and_row_and_keeps_the_fit():
    numbers = TABLE[["income", "age", "rooms"]].to_numpy(dtype=float)
    dp = DataPreprocessor([1, 0], [2])
    first = dp.fit_transform(numbers)
    endless = numbers.copy()
    endless[3, 1] = -np.inf
    for request in (dp.transform, dp.fit_transform):
        with pytest.raises(QuibError, match=r"^Column 1 of x, listed in nfeature_index_list, holds -inf in row 3: "):
            request(endless)
    np.testing.assert_array_equal(dp.transform(numbers), first)
    # a missing value is still scaled around (the scaler leaves it missing)
    assert np.isnan(dp.transform(numbers)[4, 0])
