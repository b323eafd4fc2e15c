"""A table read with pandas' nullable dtypes (what ``convert_dtypes()`` gives: Int64, Float64, boolean
and string columns; an unsigned UInt8 column), holding a category column (a missing value, a category
no row holds), or read with pyarrow's (what ``read_parquet(..., dtype_backend="pyarrow")`` gives: its
categories as a dictionary column, time spans as durations, prices as decimals): every public entry
point that reads a table answers as it does for the same table holding NaN in float and object
columns and NaT in time spans, or refuses it with the same message."""
import datetime
import decimal
import re
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from quib.config.knobsheet import od_param_items
from quib.data.base import DataSet
from quib.data.outlier_detection import QbOD
from quib.exceptions import QuibNotice
from quib.utils import TestResult
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.recorddesk import DataAPI

# The user's column of each kind, and the rows where it holds a missing value.
KINDS = {"Int64": ("visits", [3, 40]), "UInt8": ("rooms", [6, 41]), "Float64": ("ratio", [5]),
         "boolean": ("member", [8, 9]), "string": ("city", [11]), "category": ("grade", [13, 70]),
         "dictionary": ("place", [14, 60]), "duration": ("stay", [2, 33]), "decimal": ("price", [17])}
# pyarrow's categories, as a parquet file's category column is read
ARROW_TEXT = pd.ArrowDtype(pa.dictionary(pa.int32(), pa.string()))
# a price with cents, as a parquet file or a database hands a decimal column over
ARROW_DECIMAL = pd.ArrowDtype(pa.decimal128(9, 2))
ARROW_CATEGORIES = str(ARROW_TEXT)
NULLABLE_DTYPES = {"zz_income": "Float64", "visits": "Int64", "rooms": "UInt8", "ratio": "Float64",
                   "member": "boolean", "city": "string", "grade": "category", "place": ARROW_CATEGORIES,
                   "stay": "duration[ns][pyarrow]", "price": str(ARROW_DECIMAL)}
# The same table read wholly by pyarrow (convert_dtypes(dtype_backend="pyarrow")).
ARROW_DTYPES = {"zz_income": "double[pyarrow]", "visits": "int64[pyarrow]", "rooms": "uint8[pyarrow]",
                "ratio": "double[pyarrow]", "member": "bool[pyarrow]", "city": "string[pyarrow]",
                "grade": ARROW_CATEGORIES, "place": ARROW_CATEGORIES, "stay": "duration[ns][pyarrow]",
                "price": str(ARROW_DECIMAL)}
# A time span is no number a model takes: the user leaves the column out of the features.
SPAN = "stay"
GRADES = ["high", "low", "mid"]
DUPLICATED = [3, 8, 20]  # rows repeated at the end: two of them hold a missing value


def user_table(task="regression", holes=tuple(KINDS), n=150, seed=7):
    """Rows a user has, held the plain way: features of different ranges whose names do not sort in
    column order, integer counts with ties, a yes/no flag, two text columns, a price in cents, NaN at the rows of
    KINDS in the columns of `holes`, three repeated rows and row labels that are not positions."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "zz_income": rng.lognormal(10, 0.5, n),
        "visits": rng.integers(0, 9, n),
        "ratio": rng.uniform(0, 1, n).round(3),
        "member": rng.choice([True, False], n),
        "city": rng.choice(["Oslo", "Lima", "Pune"], n).astype(object),
        "grade": rng.choice(GRADES, n).astype(object),
        "rooms": rng.integers(1, 7, n).astype(np.uint8),
        "place": rng.choice(["Quito", "Accra", "Bergen"], n).astype(object),
        "stay": pd.to_timedelta(rng.integers(1, 200, n), unit="h"),
        "price": rng.uniform(1, 99, n).round(2),
    })
    score = (1e-4 * frame["zz_income"] + frame["visits"] + 3 * frame["ratio"] + (frame["city"] == "Lima") * 2
             + 0.02 * frame["price"] + rng.normal(scale=0.3, size=n))
    if task == "regression":
        frame["spend"] = score.round(3)
    else:
        frame["churn"] = np.where(score > score.median(), "yes", "no").astype(object)
    for kind in holes:
        column, rows = KINDS[kind]
        if frame[column].dtype.kind in "iub":
            frame[column] = frame[column].astype(object if frame[column].dtype == bool else float)
        frame.loc[rows, column] = np.nan
    frame = pd.concat([frame, frame.iloc[DUPLICATED]], ignore_index=True)
    frame.index = np.arange(len(frame)) * 3 + 1000
    return frame


def nullable(frame):
    """The same table as pandas' nullable dtypes hold it, the category column declaring one category
    that no row holds; the unsigned, dictionary and duration kinds as a user's own casts and a
    parquet file give them."""
    table = frame.convert_dtypes()
    table["grade"] = pd.Categorical(frame["grade"], categories=GRADES + ["unused"])
    table["rooms"] = table["rooms"].astype("UInt8")
    table["place"] = frame["place"].astype(ARROW_TEXT)
    table["stay"] = frame["stay"].astype(pd.ArrowDtype(pa.duration("ns")))
    table["price"] = decimals(frame["price"])
    assert {c: str(table[c].dtype) for c in NULLABLE_DTYPES} == NULLABLE_DTYPES
    return table


def decimals(column):
    """A column of numbers with cents as pyarrow decimals, NaN as a missing value."""
    held = [None if np.isnan(v) else decimal.Decimal("%.2f" % v) for v in column]
    return pd.Series(held, index=column.index, dtype=ARROW_DECIMAL)


def arrow(frame):
    """The same table read wholly by pyarrow, its two text-category columns as dictionaries."""
    table = frame.convert_dtypes(dtype_backend="pyarrow")
    table["rooms"] = table["rooms"].astype(pd.ArrowDtype(pa.uint8()))
    for column in ("grade", "place"):
        table[column] = frame[column].astype(ARROW_TEXT)
    table["price"] = decimals(frame["price"])
    assert {c: str(table[c].dtype) for c in ARROW_DTYPES} == ARROW_DTYPES
    return table


def decimal_objects(frame):
    """The same table with its price as a database's NUMERIC column reaches a user through
    read_sql: decimal.Decimal objects in an object column, None where a price is missing."""
    held = [None if np.isnan(v) else decimal.Decimal("%.2f" % v) for v in frame["price"]]
    return frame.assign(price=pd.Series(held, index=frame.index, dtype=object))


BACKENDS = {"nullable": nullable, "pyarrow": arrow, "decimal objects": decimal_objects}


def assert_same(got, expected, where="result"):
    """Equal results: messages, tables with their dtypes and labels, arrays, records key by key,
    numbers (NaN equal to NaN)."""
    if isinstance(expected, TestResult):
        assert isinstance(got, TestResult), where
        assert got.msg == expected.msg, where
        return assert_same(got.data, expected.data, where + ".data")
    if type(expected).__name__ == "Styler":
        return assert_same(got.data, expected.data, where + ".data")
    assert type(got) is type(expected), (where, type(got), type(expected))
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected, obj=where)
        for c in expected.columns:
            assert_same_cells(got[c], expected[c], "%s[%r]" % (where, c))
        assert_same_cells(got.index, expected.index, where + ".index")
    elif isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(got, expected, obj=where)
        assert_same_cells(got, expected, where)
        assert_same_cells(got.index, expected.index, where + ".index")
    elif isinstance(expected, np.ndarray):
        assert got.dtype == expected.dtype, where
        if expected.dtype == object:  # numpy's comparison of objects takes no NaN for equal to NaN
            np.testing.assert_array_equal(pd.isna(got), pd.isna(expected), err_msg=where)
            got, expected = got[~pd.isna(got)], expected[~pd.isna(expected)]
        np.testing.assert_array_equal(got, expected, err_msg=where)
    elif isinstance(expected, dict):
        assert list(got) == list(expected), where
        for key in expected:
            assert_same(got[key], expected[key], "%s[%r]" % (where, key))
    elif isinstance(expected, (list, tuple)):
        assert len(got) == len(expected), where
        for i, (a, b) in enumerate(zip(got, expected)):
            assert_same(a, b, "%s[%d]" % (where, i))
    elif isinstance(expected, float) and np.isnan(expected):
        assert np.isnan(got), where
    else:
        assert got == expected, where


def assert_same_cells(got, expected, where):
    """Every cell of a column of objects the same kind of value as the other's: pandas compares pd.NA
    equal to NaN, and None to both, though numpy and the user's own code read them apart."""
    if got.dtype == object:
        assert [type(v) for v in got] == [type(v) for v in expected], where
        assert not any(v is pd.NA for v in got), where


def both(task="regression", holes=tuple(KINDS), backend="nullable"):
    plain = user_table(task, holes)
    return plain, BACKENDS[backend](plain)


def target(task):
    return "spend" if task == "regression" else "churn"


def data_api(frame, task="regression", prepared=True):
    api = DataAPI()
    api.sampleingest(frame)
    api.set_exclude([SPAN])
    if prepared:
        assert api.prepare_data(target=target(task), test_ratio=0.2, silent=True).msg is None
    return api


# ---------------------------------------------------------------- the data-quality API

MISSING = "The feature %r holds missing values: the outlier detectors take finite numbers only"
DETECTOR_VIEWS = ("od_score_distribution", "od_marginal_outlier_distribution", "od_tsne_comparison")
VIEWS = {
    "integrity_single_column_check": {},
    "integrity_duplicated_samples": {},
    "integrity_highly_correlated_features": {},
    "drift_test_distance": {"distance_metric": "PSI"},
    "drift_test_info": {},
    "od_score_distribution": {"method": lambda: QbOD["if"](random_state=0), "threshold": 0.9},
    "od_marginal_outlier_distribution": {"method": lambda: QbOD["knn"](), "threshold": 0.9, "dataset": "train"},
    "od_tsne_comparison": {"method": lambda: [QbOD["hbos"](), QbOD["pca"]()], "threshold": [0.9, 0.95]},
}


def quality(frame, show):
    request = {key: value() if callable(value) else value for key, value in VIEWS[show].items()}
    return DataQualityAPI(data_api(frame), od_param_items).data_quality(show=show, **request)


@pytest.mark.parametrize("show", list(VIEWS))
@pytest.mark.parametrize("kind", [None] + list(KINDS))
def test_every_data_quality_view_reads_a_nullable_table_as_the_nan_table(kind, show):
    """With `kind` the table holds missing values in that kind's column only (None: nowhere). The
    detectors refuse a missing number by the feature, as they refuse NaN; a category's missing
    value reaches them coded, as the preprocessing codes it."""
    plain, table = both(holes=() if kind is None else (kind,))
    expected = quality(plain, show)
    got = quality(table, show)
    assert_same(got, expected)
    if kind in ("Int64", "UInt8", "Float64", "decimal") and show in DETECTOR_VIEWS:
        assert got.msg.startswith(MISSING % KINDS[kind][0])
    else:
        assert got.msg is None and got.data is not None


def test_the_integrity_numbers_are_pandas_own_on_the_users_nullable_table():
    """What a user reads off the integrity views, counted by pandas on the table as given."""
    plain, table = both()
    api = data_api(table)
    dq = DataQualityAPI(api, od_param_items)
    checks = dq.data_quality(show="integrity_single_column_check").data.data
    columns = api.dataset.included_feature
    assert SPAN not in columns
    np.testing.assert_allclose(checks.loc[columns, ("Null Ratio", "")], table[columns].isna().mean(), rtol=1e-12)
    groups = dq.data_quality(show="integrity_duplicated_samples").data
    repeated = table[table.duplicated(keep=False)]
    expected = sorted(sorted(rows.index) for _, rows in repeated.groupby(columns, dropna=False))
    assert sorted(sorted(group) for group in groups.index) == expected and len(expected) == len(DUPLICATED)
    # the missing values of a row a user repeated are equal, as pandas takes them
    assert sum(repeated.isna().any(axis=1)) == 4


# ---------------------------------------------------------------- every pyarrow kind

DAY, TIME, SPAN_OF = datetime.date, datetime.time, datetime.timedelta
LIMA = [pd.Timestamp("2024-01-02 03:04", tz="America/Lima"), pd.NaT, pd.Timestamp("1999-12-31 23:59", tz="America/Lima")]
# pyarrow's type of a column, the values a user has in it, and the column numpy holds them in (the
# one pyarrow gives a numpy-backed table: objects for calendar dates and times of day).
ARROW_KINDS = {
    "int64": (pa.int64(), [3, None, 3], pd.Series([3.0, np.nan, 3.0])),
    "int64 complete": (pa.int64(), [3, -1, 3], pd.Series([3, -1, 3])),
    "uint8": (pa.uint8(), [250, None, 0], pd.Series([250.0, np.nan, 0.0])),
    "uint8 complete": (pa.uint8(), [250, 0, 0], pd.Series([250, 0, 0], dtype=np.uint8)),
    "double": (pa.float64(), [0.5, None, -2.0], pd.Series([0.5, np.nan, -2.0])),
    "bool": (pa.bool_(), [True, None, False], pd.Series([True, np.nan, False], dtype=object)),
    "bool complete": (pa.bool_(), [True, True, False], pd.Series([True, True, False])),
    "string": (pa.string(), ["Oslo", None, "Lima"], pd.Series(["Oslo", np.nan, "Lima"], dtype=object)),
    "large_string": (pa.large_string(), ["Oslo", None, "Lima"], pd.Series(["Oslo", np.nan, "Lima"], dtype=object)),
    "dictionary": (pa.dictionary(pa.int32(), pa.string()), ["Oslo", None, "Oslo"],
                   pd.Series(["Oslo", np.nan, "Oslo"], dtype=object)),
    "dictionary of numbers": (pa.dictionary(pa.int8(), pa.int64()), [7, None, 2], pd.Series([7, np.nan, 2], dtype=object)),
    "timestamp": (pa.timestamp("us"), [datetime.datetime(2024, 2, 29, 12), None, datetime.datetime(1970, 1, 1)],
                  pd.Series([datetime.datetime(2024, 2, 29, 12), None, datetime.datetime(1970, 1, 1)],
                            dtype="datetime64[us]")),
    "timestamp with a time zone": (pa.timestamp("ns", tz="America/Lima"), LIMA, pd.Series(LIMA)),
    "date32": (pa.date32(), [DAY(2024, 2, 29), None, DAY(1999, 12, 31)],
               pd.Series([DAY(2024, 2, 29), np.nan, DAY(1999, 12, 31)], dtype=object)),
    "time64": (pa.time64("us"), [TIME(9, 30), None, TIME(23, 59)], pd.Series([TIME(9, 30), np.nan, TIME(23, 59)])),
    "duration": (pa.duration("s"), [SPAN_OF(hours=5), None, SPAN_OF(days=-1)],
                 pd.Series([SPAN_OF(hours=5), None, SPAN_OF(days=-1)], dtype="timedelta64[s]")),
    # no numpy type holds a decimal: read as the number it is
    "decimal": (pa.decimal128(9, 2), [decimal.Decimal("1.25"), None, decimal.Decimal("-3")],
                pd.Series([1.25, np.nan, -3.0])),
    "decimal complete": (pa.decimal128(9, 2), [decimal.Decimal(v) for v in ("1.25", "0.10", "-3")],
                         pd.Series([1.25, 0.1, -3.0])),
    "decimal256 complete": (pa.decimal256(40, 3), [decimal.Decimal(v) for v in ("1e30", "0.125", "7")],
                            pd.Series([1e30, 0.125, 7.0])),
}


@pytest.mark.parametrize("kind", list(ARROW_KINDS))
def test_every_pyarrow_kind_reads_as_its_numpy_twin(kind):
    """The converter holds each pyarrow column as numpy holds its values, a missing one as NaN or
    NaT; the data set types and summarises it as that twin (a calendar date as text, a time span
    or a date in its own units), and a time span as a feature is refused by name as the twin is."""
    from quib.data.base import plain_table

    arrow_type, values, twin = ARROW_KINDS[kind]
    weights = [1.0, 2.5, 0.5]
    table = pd.DataFrame({"v": pd.Series(values, dtype=pd.ArrowDtype(arrow_type)), "y": weights}).set_axis([7, 3, 5])
    plain = pd.DataFrame({"v": twin, "y": weights}).set_axis(table.index)
    assert_same(plain_table(table), plain)
    got, expected = DataSet(table), DataSet(plain)
    assert_same((got.meta_info, got.summary(), got.data), (expected.meta_info, expected.summary(), expected.data))
    refusals = []
    for frame in (table, plain):
        try:
            refusals.append(DataSet(frame, "y").feature_names)
        except Exception as error:
            refusals.append((type(error), str(error)))
    assert refusals[0] == refusals[1]


@pytest.mark.parametrize("decimals", [decimals, lambda c: decimal_objects(c.to_frame())["price"]],
                         ids=["pyarrow", "objects"])
def test_glm_fits_a_table_holding_decimals_as_its_float_twin(decimals):
    """A decimal is a number, held by pyarrow or as decimal.Decimal objects: the package's GLM (and
    the networks, which read X as GLM does) learns from a frame holding a decimal column the
    coefficients its float twin gives, and predicts on it as on the twin; through the data set
    too, where it stays one numerical feature."""
    from quib.models import QBCLASSIFIER, QBREGRESSOR
    from quib.workflow.pipeline import ModelPipeline

    plain = user_table(holes=())
    rows = plain[["zz_income", "ratio", "price"]]
    table = rows.assign(price=decimals(rows["price"]))
    for registry, y in ((QBREGRESSOR, plain["spend"]), (QBCLASSIFIER, plain["spend"] > plain["spend"].median())):
        got, expected = registry["glm"]().fit(table, y), registry["glm"]().fit(rows, y)
        np.testing.assert_array_equal(got.coef_, expected.coef_)
        assert got.intercept_ == expected.intercept_
        np.testing.assert_array_equal(got.predict(table), expected.predict(rows))
    # the float twin's own coefficients, as statsmodels' least squares gives them
    sm = pytest.importorskip("statsmodels.api")
    ols = sm.OLS(plain["spend"], sm.add_constant(rows)).fit()
    np.testing.assert_allclose(QBREGRESSOR["glm"]().fit(table, plain["spend"]).coef_, ols.params[1:], rtol=1e-6)

    fitted = []
    for frame in (plain.assign(price=decimals(plain["price"])), plain):
        ds = DataSet(frame.drop(columns=SPAN), "spend", random_state=0)
        assert ds.meta_info["price"] == "numerical" and "price" not in ds.categories
        model = QBREGRESSOR["glm"](feature_names=ds.feature_names, feature_types=ds.feature_types)
        fitted.append(ModelPipeline(ds, model, name="glm").fit().estimator.coef_)
    np.testing.assert_array_equal(*fitted)


def test_the_fairness_engine_groups_a_column_of_decimal_objects_by_amount():
    """Handed the user's table beside the model's rows, the engine reads a column of decimal.Decimal
    objects (None and NaN missing) as its float twin: a range of prices is a group of numbers, with
    the ratios pandas counts on the twin; the caller's table is left as it was."""
    from sklearn.linear_model import LogisticRegression

    from quib.diagnoser.fairness import Fairness

    plain = user_table("classification", holes=("decimal",))
    plain.loc[plain.index[[0, 41]], "price"] = np.nan  # the column starts with a missing value
    x = plain[["zz_income", "ratio"]]
    y = (plain["churn"] == "yes").astype(int)
    model = LogisticRegression(max_iter=1000).fit(x, y)
    table = decimal_objects(plain)
    table.loc[plain.index[41], "price"] = np.nan  # a NaN beside the None
    held = table["price"].copy()
    ratios = []
    for frame in (table, plain):
        engine = Fairness(model, list(x.columns), "churn", {"zz_income": "numerical", "ratio": "numerical",
                                                            "price": "numerical"})
        engine.fit(x, y, ori_x=frame)
        engine.add_reference(column="price", reference=[0, 50])
        engine.add_protected(column="price", protected=[50, 100])
        ratios.append(engine.metrics_calculation(metric="adverse_impact_ratio"))
    favourable = pd.Series(model.predict_proba(x)[:, 1] >= 0.5, index=plain.index)
    low, high = plain["price"] < 50, plain["price"] >= 50
    assert ratios[0] == ratios[1] == [favourable[high].mean() / favourable[low].mean()]
    assert table["price"].equals(held) and table["price"].dtype == object


# A column of each kind that is neither numbers nor categories, as pyarrow and as plain objects hold
# it: its values, what the data set calls them and what the models' own check calls them.
SEQUENCES = "lists"
RECORDS = "structs (records of named fields)"
UNREADABLE = {
    "binary": (pd.ArrowDtype(pa.binary()), lambda i: bytes([i % 3]), "binary data (bytes)", "bytes"),
    "list": (pd.ArrowDtype(pa.list_(pa.int64())), lambda i: [i % 3, 1], SEQUENCES, SEQUENCES),
    "large_list": (pd.ArrowDtype(pa.large_list(pa.int64())), lambda i: [i % 3], SEQUENCES, SEQUENCES),
    "map": (pd.ArrowDtype(pa.map_(pa.string(), pa.int64())), lambda i: [("k", i % 3)], SEQUENCES, "maps"),
    "struct": (pd.ArrowDtype(pa.struct([("p", pa.int64()), ("q", pa.string())])), lambda i: {"p": i % 3, "q": "z"},
               RECORDS, RECORDS),
    "bytes objects": (object, lambda i: bytes([i % 3]), "binary data (bytes)", "bytes"),
    "list objects": (object, lambda i: [i % 3, 1], SEQUENCES, SEQUENCES),
    "arrays": (object, lambda i: np.array([i % 3, 1]), SEQUENCES, SEQUENCES),
    "set objects": (object, lambda i: {i % 3}, SEQUENCES, "sets"),
    "dict objects": (object, lambda i: {"p": i % 3}, RECORDS, RECORDS),
    # a list among text: pandas calls the column mixed, and it is read value by value (a model
    # refuses its first value, the text)
    "text and a list": (object, lambda i: [i % 3] if i == 7 else "v%d" % (i % 3), SEQUENCES, "text"),
    # a list before whole numbers: pandas calls the column mixed-integer
    "a list and numbers": (object, lambda i: [i % 3] if i == 0 else i % 3, SEQUENCES, SEQUENCES),
}


@pytest.mark.parametrize("kind", list(UNREADABLE))
def test_binary_list_and_struct_columns_are_refused_by_name_and_kind(kind):
    """No model reads binary data, lists or structs and no group can be one: the data set types and
    summarises such a column, and refuses it as a feature, as the target or as a group column, by
    its name, its dtype and what it holds, and the models' own check refuses it by its name and
    what it holds; a refused call changes nothing."""
    from quib.data.base import MSG_UNREADABLE
    from quib.models import QBCLASSIFIER, QBREGRESSOR
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.pipeline import ModelPipeline
    from sklearn.linear_model import LogisticRegression

    dtype, value, words, model_words = UNREADABLE[kind]
    plain = user_table("classification", holes=()).drop(columns=SPAN)  # no time span to leave out
    odd = pd.Series([value(i) for i in range(len(plain))], index=plain.index, dtype=dtype)
    table = plain.assign(tags=odd)
    for model, y in ((QBREGRESSOR["glm"], plain["ratio"]), (QBCLASSIFIER["tree"], plain["churn"])):
        # sequences and records are refused as a value error and as the type error numpy's own
        # conversion of such a cell raises
        nested = model_words not in ("bytes", "text")
        with pytest.raises(TypeError if nested else ValueError) as refused:
            model().fit(table[["zz_income", "tags", "visits"]], y)
        assert isinstance(refused.value, ValueError)
        rule = ("every argument must be a number or a string spelling a number" if nested
                else "the model takes numbers only")
        assert str(refused.value) == ("Column 'tags' holds %s (%r): %s; encode it first."
                                      % (model_words, odd.iloc[0], rule))
    feature = MSG_UNREADABLE % ("Feature 'tags' (dtype %s)" % odd.dtype, words)
    with pytest.raises(Exception, match="^%s$" % re.escape(feature)):
        DataSet(table, "churn")
    with pytest.raises(Exception, match=re.escape(MSG_UNREADABLE % ("The target 'tags' (dtype %s)" % odd.dtype, words))):
        DataSet(table, "tags")
    described = DataSet(table)
    assert described.meta_info["tags"] == "categorical"
    assert described.summary()["Categorical"].set_index("name").loc["tags", "n_missing"] == 0

    api = DataAPI()
    api.sampleingest(table)
    api.set_exclude(["tags"])
    assert api.prepare_data(target="churn", test_ratio=0.3, silent=True).msg is None
    prepared = (api.dataset.feature_names, api.dataset.train_idx.copy(), api.dataset.x.copy())
    api.set_exclude([])
    assert api.prepare_data(target="churn", silent=True).msg == feature
    assert_same((api.dataset.feature_names, api.dataset.train_idx, api.dataset.x, api.dataset.test_ratio),
                prepared + (0.3,))

    ds = DataSet(table, "churn", feature_names=[c for c in plain.columns if c not in ("churn", "city", "grade",
                                                                                       "place", "member")])
    fairness = FairnessAPI(ModelPipeline(ds, LogisticRegression(), name="lr").fit(), original_scale=True)
    group = MSG_UNREADABLE % ("Group column 'tags'", words)
    for show in ("metrics", "segmented"):
        request = dict(group_category=["tags"], reference_group=[value(0)], protected_group=[value(1)])
        assert fairness.model_fairness(show=show, segment_feature="ratio", **request).msg == group
    assert fairness.fairness.group_categories == []
    assert fairness.model_fairness(show="metrics", group_category=["city"], reference_group=["Oslo"],
                                   protected_group=["Lima"]).msg is None


def test_a_group_column_checked_once_is_checked_again_once_it_holds_other_values():
    """The engine checks a group column once for all its groups; fitted again on a table whose
    column of that name now holds lists, the column is checked anew and refused."""
    from sklearn.linear_model import LogisticRegression

    from quib.data.base import MSG_UNREADABLE
    from quib.diagnoser.fairness import Fairness

    plain = user_table("classification", holes=())
    x, y = plain[["zz_income", "ratio"]], (plain["churn"] == "yes").astype(int)
    engine = Fairness(LogisticRegression(max_iter=1000).fit(x, y), list(x.columns), "churn",
                      {"zz_income": "numerical", "ratio": "numerical", "city": "categorical"})
    engine.fit(x, y, ori_x=plain)
    engine.add_reference(column="city", reference="Oslo")
    engine.add_protected(column="city", protected="Lima")
    listed = plain.assign(city=[[c] for c in plain["city"]])
    engine.fit(x, y, ori_x=listed)
    with pytest.raises(Exception, match="^%s$" % re.escape(MSG_UNREADABLE % ("Group column 'city'", SEQUENCES))):
        engine.add_protected(column="city", protected="Pune")


# ---------------------------------------------------------------- every public entry point

class Side:
    """The objects a user builds on one table (the plain or the nullable one), each built once."""

    def __init__(self, frame, task):
        self.frame, self.task = frame, task
        self._made = {}

    def _once(self, name, make):
        if name not in self._made:
            self._made[name] = make()
        return self._made[name]

    @property
    def dataset(self):
        features = [c for c in self.frame.columns if c not in (SPAN, target(self.task))]
        return self._once("dataset", lambda: DataSet(self.frame, target(self.task), feature_names=features,
                                                     random_state=0))

    @property
    def api(self):
        return self._once("api", lambda: data_api(self.frame, self.task))

    def pipeline(self, key=None):
        from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

        from quib.models import QBCLASSIFIER, QBREGRESSOR
        from quib.workflow.pipeline import ModelPipeline

        def make():
            ds = self.dataset
            if key is None:
                learner = HistGradientBoostingRegressor if self.task == "regression" else HistGradientBoostingClassifier
                model = learner(max_iter=30, random_state=0)
            else:
                registry = QBREGRESSOR if self.task == "regression" else QBCLASSIFIER
                model = registry[key](feature_names=ds.feature_names, feature_types=ds.feature_types)
            return ModelPipeline(ds, model, name=key or "hgb").fit()

        return self._once(("pipeline", key), make)


@pytest.fixture(scope="module")
def sides():
    """(plain side, nullable or pyarrow side) of a table, by task, by whether it holds missing values
    and by the backend that holds the other side."""
    made = {}

    def get(task, holes, backend):
        key = (task, holes, backend)
        if key not in made:
            plain, table = both(task, tuple(KINDS) if holes else (), backend)
            made[key] = (Side(plain, task), Side(table, task))
        return made[key]

    return get


def explain(show, **request):
    from quib.workflow.reasondesk import ExplainAPI

    return lambda side: ExplainAPI(side.pipeline()).model_explain(show=show, **request)


def diagnose(show, **request):
    from quib.workflow.probedesk import DiagnoseAPI

    return lambda side: DiagnoseAPI(side.pipeline()).model_diagnose(show=show, **request)


def interpret(key, show, **request):
    from quib.workflow.insightdesk import InterpretAPI

    return lambda side: InterpretAPI(side.pipeline(key)).model_interpret(show=show, **request)


def fairness(show, column, reference, protected, **request):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    groups = dict(group_category=[column], reference_group=[reference], protected_group=[protected])
    return lambda side: FairnessAPI(side.pipeline(), original_scale=True).model_fairness(show=show, **groups, **request)


def training(side):
    """The package's tree trains on missing values, glm refuses them by name; their leaderboard
    (less its timings)."""
    from quib.workflow.fitdesk import ModelAPI

    api = ModelAPI(side.dataset, ["glm", "tree"])
    outcome = {}
    for key, pipeline in api.model_prepare().items():
        try:
            api.singlerun(pipeline, key)
            outcome[key] = "trained"
        except Exception as error:  # the refusal, as the user meets it
            outcome[key] = str(error)
    return outcome, api.get_leaderboard().drop(columns="Time")


def summary(side):
    api = data_api(side.frame, side.task, prepared=False)
    return api.data_summary(silent=True), api.data_summary(feature_type={"visits": "categorical"}, silent=True)


def prepared_by_clusters(side):
    api = data_api(side.frame, side.task, prepared=False)
    config = api.prepare_data(target=target(side.task), split_method="kmeans", test_ratio=[0.2, 0.3], silent=True)
    return config, api.dataset.train_idx, api.dataset.test_idx


def categories(side):
    ds = side.dataset
    return (ds.meta_info, ds.feature_types, ds.x, ds.y, {name: list(cats) for name, cats in ds.categories.items()},
            [ds.transform_original(name, [0.0, 1.0, 2.0, np.nan]) for name in ds.cfeature_names])


# (id, task, whether the table holds missing values, the call on one side)
ENTRIES = [
    ("DataSet", "regression", True, categories),
    ("DataSet complete", "regression", False, categories),
    ("DataSet classes", "classification", True, lambda s: (s.dataset.y, list(s.dataset.classes_))),
    ("DataSet.summary", "regression", True, lambda s: s.dataset.summary()),
    # a time span taken as a feature: refused by its name and dtype
    ("DataSet span feature", "regression", True, lambda s: DataSet(s.frame, "spend")),
    ("DataSet types", "regression", True, lambda s: DataSet(s.frame).meta_info),
    ("data_summary", "regression", True, summary),
    ("prepare_data kmeans", "regression", True, prepared_by_clusters),
    # as the loader shows it too: a missing value reads NaN in every column
    ("get_dataframe", "regression", True, lambda s: (s.api.get_dataframe(), repr(s.api.get_dataframe()))),
    *[("eda univariate " + column, "regression", True,
       lambda s, c=column: s.api.eda(show="univariate", uni_feature=c)) for column, _ in KINDS.values() if column != SPAN],
    *[("eda bivariate %s %s" % pair, "regression", True, lambda s, p=pair: s.api.eda(show="bivariate", bi_features=list(p)))
      for pair in [("visits", "grade"), ("ratio", "visits"), ("member", "city"), ("grade", "zz_income")]],
    ("eda multivariate numbers", "regression", True,
     lambda s: s.api.eda(show="multivariate", multi_features=["zz_income", "visits", "ratio"])),
    ("eda multivariate categories", "regression", True,
     lambda s: s.api.eda(show="multivariate", multi_features=["member", "city", "grade"])),
    *[("select_feature " + method, "regression", True,
       lambda s, m=method: s.api.select_feature(method=m, apply_result=False)) for method in ("cor", "dcor", "pfi", "rcit")],
    *[("two_sample_test %s" % column, "regression", True, lambda s, c=column: s.api.two_sample_test(show_feature=c))
      for column in [None, "visits", "member", "city", "grade"]],
    ("two_sample_test KS", "regression", True, lambda s: s.api.two_sample_test(show_feature="ratio", distance_metric="KS")),
    ("diagnose accuracy_table", "regression", True, diagnose("accuracy_table")),
    ("diagnose reliability_table", "regression", True, diagnose("reliability_table")),
    ("diagnose resilience_shift_density", "regression", True, diagnose("resilience_shift_density", show_feature="city")),
    *[("diagnose frailzone %s" % "+".join(columns), "regression", False,
       diagnose("frailzone", slice_features=list(columns), threshold=1.0, min_samples=10))
      for columns in [("visits",), ("city",), ("grade", "member")]],
    ("diagnose overfit", "regression", False, diagnose("overfit", slice_features=["grade", "visits"], min_samples=5)),
    ("diagnose frailzone refused", "regression", True, diagnose("frailzone", slice_features=["member"])),
    ("diagnose robustness refused", "regression", True, diagnose("robustness_perf")),
    ("diagnose accuracy_plot", "classification", True, diagnose("accuracy_plot")),
    ("explain pfi", "regression", True, explain("pfi")),
    *[("explain pdp " + column, "regression", True, explain("pdp", uni_feature=column)) for column, _ in KINDS.values() if column != SPAN],
    ("explain ale", "regression", True, explain("ale", uni_feature="ratio")),
    ("explain shap_fi", "regression", True, explain("shap_fi", sample_size=30)),
    ("explain lime", "classification", True, explain("lime", sample_id=3)),
    ("interpret tree_global", "regression", True, interpret("tree", "tree_global")),
    ("interpret tree_local", "classification", True, interpret("tree", "tree_local", sample_id=3)),
    ("interpret glm_coef_table", "regression", False, interpret("glm", "glm_coef_table")),
    ("interpret glm global_fi", "regression", False, interpret("glm", "global_fi")),
    ("interpret glm local_fi", "regression", False, interpret("glm", "local_fi", sample_id=3)),
    ("fairness metrics city", "classification", True, fairness("metrics", "city", "Oslo", "Lima")),
    ("fairness metrics member", "classification", True, fairness("metrics", "member", True, False)),
    ("fairness metrics grade", "classification", True, fairness("metrics", "grade", "low", "high")),
    ("fairness metrics visits", "classification", True, fairness("metrics", "visits", [0, 4], [4, 9])),
    ("fairness segmented", "classification", True,
     fairness("segmented", "city", "Oslo", "Pune", segment_feature="ratio", segment_bins=3)),
    ("fairness thresholding", "classification", True, fairness("thresholding", "grade", "low", "mid")),
    ("fairness data_comparing", "classification", True, fairness("data_comparing", "member", True, False)),
    ("model training", "regression", True, training),
]


@pytest.mark.parametrize("backend", list(BACKENDS))
@pytest.mark.parametrize("task, holes, call", [entry[1:] for entry in ENTRIES], ids=[entry[0] for entry in ENTRIES])
def test_every_entry_point_reads_a_nullable_table_as_the_nan_table(sides, task, holes, call, backend):
    plain, table = sides(task, holes, backend)

    def outcome(side):
        try:
            return call(side)
        except Exception as error:  # a refusal raised is the same refusal
            return type(error), str(error)

    assert_same(outcome(table), outcome(plain))


# ---------------------------------------------------------------- the panels that read a table

def test_the_data_summary_page_shows_a_nullable_table_as_the_nan_table(screen):
    from tests.test_dashboard_recordview import summary_page

    pages = []
    for frame in both():
        _, root, tab, _, _, _ = summary_page(screen, data_api(frame, prepared=False))
        tables = [item.value for area in tab.children for item in screen.outputs(area)]
        # the tables' own element ids aside, drawn afresh for every table
        pages.append([root.children[0].value] + [re.sub(r"T_[0-9a-f]{5}", "T_", html) for html in tables])
    assert pages[0] == pages[1] and "grade" in pages[1][2] and "unused" not in pages[1][2]


def test_a_csv_upload_read_with_pandas_text_columns_loads_the_table_read_without(screen):
    """pandas reads a CSV file's text as its own string dtype with future.infer_string (its default
    from pandas 3): the loader's upload gives the data API the table it gets without it."""
    from quib.dashboard.recordview import DataLoaderPanel
    from tests.test_dashboard_recordview import upload, upload_controls

    content = user_table().to_csv(index=False).encode()
    loaded = []
    for text_dtype in (False, True):
        api = DataAPI()
        with pd.option_context("future.infer_string", text_dtype):
            data_select, shown = DataLoaderPanel(api).sampleingester_panel(["Upload new data"]).children
            data_select.value = "Upload new data"
            csv_upload, _, cap_out, _ = upload_controls(screen, shown)
            upload(csv_upload, content)
        assert (api.dataset.data_init["city"].dtype == object) != text_dtype
        frame = api.get_dataframe()
        # the column labels are text either way (their index's dtype is pandas' choice)
        loaded.append((screen.outputs(cap_out), frame.set_axis(list(frame.columns), axis=1),
                       api.data_summary(silent=True).data))
    assert_same(loaded[1], loaded[0])


@pytest.mark.parametrize("gap", [None, np.nan, pd.NA], ids=["None", "NaN", "pandas NA"])
def test_a_decimal_column_that_starts_with_a_missing_value_is_read_as_numbers(gap):
    from quib.data.base import plain_table

    frame = pd.DataFrame({"price": pd.Series([gap, decimal.Decimal("1.25"), gap, decimal.Decimal("-3")], dtype=object)})
    read = plain_table(frame)["price"]
    assert read.dtype == float
    np.testing.assert_array_equal(read.to_numpy(), [np.nan, 1.25, np.nan, -3.0])


def loan_book():
    """A loan book: the balance in dollars and cents (a few thousand, spread wide), the age in
    years, the yearly spend drawn from both."""
    rng = np.random.default_rng(11)
    balance = np.round(rng.lognormal(7, 1.2, 60), 2)
    age = rng.integers(19, 80, 60).astype(float)
    return pd.DataFrame({"age": age, "balance": balance, "spend": 0.3 * balance + 40 * age + rng.normal(0, 300, 60)})


D = decimal.Decimal


def cents(values, every=1, other=float):
    """Decimals as a database's NUMERIC column gives them; every ``every``-th row left as ``other``."""
    return pd.Series([D("%.2f" % v) if i % every == 0 else other(v) for i, v in enumerate(values)], dtype=object)


def placed(column, row, value):
    column = column.copy()
    column.iat[row] = value
    return column


# Each: the balance as the user's table holds it, from the float column; the float twin a user
# would read it as (NaN where missing, inf beyond the floats); by door, a refusal's words for the
# value where they are not the twin's (the twin's: the column's).
DECIMAL_COLUMNS = {
    "decimals and floats": (lambda b: cents(b, every=2), lambda b: b, None),
    "decimals and whole numbers": (lambda b: cents(b, every=3, other=lambda v: int(round(v))),
                                   lambda b: pd.Series([v if i % 3 == 0 else float(round(v)) for i, v in enumerate(b)]),
                                   None),
    "a signalling NaN": (lambda b: placed(cents(b), 5, D("sNaN")), lambda b: placed(b, 5, np.nan), None),
    "a signalling NaN first": (lambda b: placed(cents(b), 0, D("sNaN")), lambda b: placed(b, 0, np.nan), None),
    "a quiet and a signalling NaN among floats": (lambda b: placed(placed(cents(b, every=2), 4, D("NaN")), 9, D("-sNaN")),
                                                  lambda b: placed(placed(b, 4, np.nan), 9, np.nan), None),
    "pyarrow decimals": (lambda b: pd.Series([None if i == 7 else D("%.2f" % v) for i, v in enumerate(b)],
                                             dtype=ARROW_DECIMAL), lambda b: placed(b, 7, np.nan),
                         {"GLM": {"(NaN)": "(<NA>)"}}),  # pandas' own missing value, as the model meets it
    "a decimal beyond the floats": (lambda b: placed(cents(b), 6, D("1E+400")), lambda b: placed(b, 6, np.inf),
                                    dict.fromkeys(("prepare_data", "pipeline", "GLM"),
                                                  {"an infinite value (inf)": "a number beyond the range of floats (1E+400)",
                                                   "holds inf": "holds a number beyond the range of floats (1E+400)"})),
    "a decimal infinity among floats": (lambda b: placed(cents(b, every=2), 6, D("-Infinity")),
                                        lambda b: placed(b, 6, -np.inf),
                                        dict.fromkeys(("prepare_data", "pipeline", "GLM"), {"-inf": "-Infinity"})),
}


def through_every_door(frame):
    """What each door makes of the table: the data summary's row of the balance (or where it is
    listed), prepare_data, a GLM fitted through the data set and pipeline, and one fitted directly:
    their coefficients, or the refusal's type and words."""
    from quib.models import GLMRegressor
    from quib.workflow.pipeline import ModelPipeline

    def outcome(call):
        try:
            return ("taken", tuple(np.ravel(call()).tolist()))
        except Exception as error:  # the refusal as the user meets it
            return (type(error).__name__, str(error))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuibNotice)  # the missing values' notice
        api = DataAPI()
        api.sampleingest(frame)
        summary = api.data_summary(silent=True).data
        numerical = summary["Numerical"].set_index("name")
        listed = numerical.loc["balance"].to_dict() if "balance" in numerical.index else "categorical"
        # a refusal is the result's message, as the desk shows it
        prepared = outcome(lambda: [api.prepare_data(target="spend", task_type="regression").msg])

        def piped():
            ds = DataSet(frame, "spend", task_type="regression", random_state=0)
            model = GLMRegressor(feature_names=ds.feature_names, feature_types=ds.feature_types)
            return ModelPipeline(ds, model).fit().estimator.coef_

        return {"summary": listed, "prepare_data": prepared, "pipeline": outcome(piped),
                "GLM": outcome(lambda: GLMRegressor().fit(frame[["age", "balance"]], frame["spend"]).coef_)}


@pytest.mark.parametrize("case", list(DECIMAL_COLUMNS))
def test_a_decimal_column_is_numbers_at_every_door_as_its_float_twin(case):
    """An object column of Decimals mixed with floats or ints was listed as categorical by the
    summary and refused by prepare_data as mixing kinds; a signalling NaN raised decimal's own
    InvalidOperation at every door; 1E+400 was named as the inf it reads as. Each door reads the
    column as its float twin, a missing Decimal (quiet or signalling) as NaN, and names a Decimal
    beyond the floats as the user wrote it."""
    made, twin, words = DECIMAL_COLUMNS[case]
    book = loan_book()
    got = through_every_door(book.assign(balance=made(book["balance"])))
    expected = through_every_door(book.assign(balance=twin(book["balance"]).astype(float)))
    assert got["summary"] != "categorical"
    for door, renamed in (words or {}).items():  # the value named as the user's table holds it
        for twins, users in renamed.items():
            expected[door] = (expected[door][0], _renamed(expected[door][1], twins, users))
    assert_same(got, expected)


def _renamed(what, twins, users):
    """A door's outcome with the twin's words for a value put as the user's column holds it."""
    if isinstance(what, str):
        return what.replace(twins, users)
    return tuple(m.replace(twins, users) if isinstance(m, str) else m for m in what)
