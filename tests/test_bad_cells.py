"""A cell no number reads as: a complex number (in a complex column, or among floats in a column of
objects) is refused at every door that reads the table, naming the feature, the value and its row,
in the package's words and with no library warning; a signalling NaN decimal (among decimals, or
among decimals and text) reads at every door as the quiet NaN it stands for, as a missing value."""
import decimal
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.cells import COMPLEX_CELL
from quib.checks import COMPLEX_FEATURE
from quib.data.base import DataSet
from quib.distances import calculate_distance
from quib.exceptions import QuibError, QuibNotice
from quib.models import GLMRegressor, XGB2Classifier
from quib.workflow.recorddesk import DataAPI
from tests.test_nullable_tables import assert_same

D = decimal.Decimal
# Column order that does not sort, features of different ranges.
FEATURES = ["tenure_months", "income", "age"]


@pytest.fixture(scope="module")
def customers():
    """Customers' yearly income in dollars and cents (tens of thousands), months of tenure, age in
    years, a region of text with one missing, and their yearly spend drawn from them."""
    rng = np.random.default_rng(17)
    n = 48
    frame = pd.DataFrame({"tenure_months": rng.integers(1, 120, n).astype(float),
                          "income": np.round(rng.lognormal(10.5, 0.4, n), 2),
                          "age": rng.integers(19, 80, n).astype(float),
                          "region": pd.Series(rng.choice(["north", "south-east", "west"], n), dtype=object)})
    frame.loc[9, "region"] = None
    frame["spend"] = 0.02 * frame["income"] + 5 * frame["age"] + rng.normal(0, 50, n)
    return frame


@pytest.fixture(scope="module")
def fitted(customers):
    """A regressor and a classifier fitted on the clean table, and its income."""
    X = customers[FEATURES]
    return (GLMRegressor().fit(X, customers["spend"]),
            XGB2Classifier(n_estimators=5).fit(X, customers["spend"] > customers["spend"].median()),
            customers["income"].to_numpy())


def cents(values):
    """Decimals as a database's NUMERIC column gives them."""
    return pd.Series([D("%.2f" % v) for v in values], dtype=object)


def placed(column, row, value):
    column = column.copy()
    column.iat[row] = value
    return column


# Each: the income as the user's table holds it, made from the float column, and the complex number
# and row a refusal names (the first off the real line: a complex number on it comes first in the
# column of objects).
COMPLEX_KINDS = {
    "a complex column": (lambda b: b + 1j * (b.index == 3), lambda b: complex(b[3], 1), 3),
    "complex numbers among floats": (
        lambda b: pd.Series([complex(v, -2) if i == 5 else complex(v, 0) if i == 2 else v for i, v in enumerate(b)],
                            dtype=object), lambda b: complex(b[5], -2), 5),
    "a complex number among whole dollars": (
        lambda b: pd.Series([complex(round(v), 3) if i == 11 else int(round(v)) for i, v in enumerate(b)], dtype=object),
        lambda b: complex(round(b[11]), 3), 11),
}
# Each: the income holding a signalling NaN, made from the float column, and its twin holding the
# quiet NaN in its place.
SIGNALLING_KINDS = {
    "a signalling NaN among decimals": lambda b, nan: placed(cents(b), 4, D(nan)),
    "text, decimals and a signalling NaN": lambda b, nan: placed(placed(cents(b), 2, "n/a"), 4, D(nan)),
}


def through_every_door(frame, fitted):
    """What each door makes of the table: the data set built on it, the data desk's summary,
    preparation and charts (the income by age, the income, the features' associations), a model fitted on it, the fitted models'
    predict and predict_proba, and the income's distances to the clean one; each the result, or
    the refusal's type and words (a desk's refusal is its result's message)."""
    regressor, classifier, clean = fitted
    X, y = frame[FEATURES], frame["spend"]

    def outcome(call):
        try:
            return ("taken", call())
        except Exception as error:  # the refusal as the user meets it
            return (type(error).__name__, str(error))

    def desk(result):
        return ("refused", result.msg) if result.msg is not None else ("taken", result.data)

    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no library's text on the way
        warnings.simplefilter("ignore", QuibNotice)  # the missing values' notice, and the desk's refusals
        api = DataAPI()
        api.sampleingest(frame)
        return {
            "DataSet": outcome(lambda: DataSet(frame, "spend", task_type="regression", random_state=0).x),
            "data_summary": desk(api.data_summary(silent=True)),
            "prepare_data": desk(api.prepare_data(target="spend", task_type="regression", silent=True)),
            "eda": desk(api.eda(show="bivariate", bi_features=["age", "income"])),
            "eda of one": desk(api.eda(show="univariate", uni_feature="income")),
            "eda of all": desk(api.eda(show="multivariate", multi_features=FEATURES)),
            "fit": outcome(lambda: GLMRegressor().fit(X, y).coef_),
            "predict": outcome(lambda: regressor.predict(X)),
            "predict_proba": outcome(lambda: classifier.predict_proba(X)),
            "distance": outcome(lambda: calculate_distance(frame["income"], clean, method="WD1")),
            "category distance": outcome(lambda: calculate_distance(frame["income"], clean,
                                                                    samples_type="categorical")),
        }


@pytest.mark.parametrize("kind", list(COMPLEX_KINDS))
def test_a_complex_cell_is_refused_at_every_door_naming_the_feature_and_row(customers, fitted, kind):
    """scikit-learn answered the data set and prepare_data with "Complex data not supported" and the
    whole array, the summary with "a must be an array of real numbers", the charts drew the real
    parts after numpy's ComplexWarning, and a fitted model met complex numbers among floats with
    float()'s own words. Each door names the feature, the number and its row, briefly. The category
    distance tells categories apart without reading them as numbers, and takes them."""
    made, value, row = COMPLEX_KINDS[kind]
    got = through_every_door(customers.assign(income=made(customers["income"])), fitted)
    number = value(customers["income"])
    ours = COMPLEX_CELL % ("Feature 'income'", number, row)
    def model(name, step):
        return ("ValueError", COMPLEX_FEATURE % (name, step, "income", number, row))

    expected = {"DataSet": ("QuibError", ours), "data_summary": ("refused", ours), "prepare_data": ("refused", ours),
                "eda": ("refused", ours), "eda of one": ("refused", ours), "eda of all": ("refused", ours),
                "fit": model("GLMRegressor", "learn from"),
                "predict": model("GLMRegressor", "predict on"), "predict_proba": model("XGB2Classifier", "predict on"),
                "distance": ("TypeError", "reference holds complex numbers; distances are defined on real values only.")}
    assert got.pop("category distance")[0] == "taken"
    assert got == expected
    assert len(ours) < 160 and "in row %d" % row in ours


@pytest.mark.parametrize("kind", list(SIGNALLING_KINDS))
def test_a_signalling_nan_reads_as_the_quiet_one_at_every_door(customers, fitted, kind):
    """A signalling NaN among decimals was refused by the distances as no number ("reference must
    hold numbers."), and among text it raised decimal's own InvalidOperation from pandas' test of a
    missing value, at the data set and everywhere after it. Every door answers as for the quiet
    NaN: a missing value, and a column of text and decimals refused in the package's words."""
    made = SIGNALLING_KINDS[kind]
    got = through_every_door(customers.assign(income=made(customers["income"], "sNaN")), fitted)
    expected = through_every_door(customers.assign(income=made(customers["income"], "NaN")), fitted)
    assert_same(got, expected)
    assert not any("InvalidOperation" in str(what) for what in got.values())
    if kind.startswith("text"):  # refused as the twin is, in the package's words, not taken
        assert got["prepare_data"][0] == "refused" and got["fit"][0] == "ValueError"
    else:
        assert got["prepare_data"][0] == "taken" and np.isfinite(got["distance"][1])


@pytest.mark.parametrize("column, subject", [("spend", "The target 'spend'"), ("weight", "The sample weight 'weight'")])
def test_a_complex_target_or_weight_is_named_by_its_role(customers, column, subject):
    frame = customers.assign(weight=1.0)
    frame[column] = frame[column] + 1j * (frame.index == 7)
    with pytest.raises(QuibError) as err:
        DataSet(frame, "spend", sample_weight_name="weight", task_type="regression")
    assert str(err.value) == COMPLEX_CELL % (subject, complex(frame[column][7]), 7)


def test_a_refused_preparation_changes_nothing(customers):
    """Prepared without a complex feature, then asked with it: refused, the data set keeps its
    features, split, codes and types, and the desk its configuration; without it again, taken."""
    frame = customers.assign(phase=customers["age"] + 0j)  # no imaginary part: refused all the same
    api = DataAPI()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuibNotice)
        api.sampleingest(frame)
        api.set_exclude(["phase"])
        assert api.prepare_data(target="spend", task_type="regression", silent=True).msg is None
        ds = api.dataset
        before = (list(ds.feature_names), ds.train_idx.copy(), ds.x.copy(), dict(ds.meta_info), api.get_config())
        api.set_exclude([])
        refused = api.prepare_data(target="spend", task_type="regression", test_ratio=0.3, silent=True).msg
    assert refused == COMPLEX_CELL % ("Feature 'phase'", complex(frame["age"][0]), 0)
    assert list(ds.feature_names) == before[0] and dict(ds.meta_info) == before[3]
    np.testing.assert_array_equal(ds.train_idx, before[1])
    np.testing.assert_array_equal(ds.x, before[2])
    # the configuration as prepared (the exclusions listed are the user's edit since)
    pd.testing.assert_frame_equal(api.get_config().iloc[1:], before[4].iloc[1:])


def test_a_signalling_nan_reads_as_the_quiet_one_in_an_array_of_decimals_and_a_two_sample_test(customers):
    """A table handed over as one array of objects (decimals among floats), and the two-sample test
    of frames holding decimals: the signalling NaN raised decimal's InvalidOperation or float()'s
    refusal, where the quiet NaN reads as missing."""
    from quib.distances import twosample_test
    from quib.models import TreeRegressor

    def outcomes(nan):
        income = placed(cents(customers["income"]), 4, D(nan))
        table = np.column_stack([customers["tenure_months"].to_numpy(dtype=object), income.to_numpy()])
        tree = TreeRegressor(max_depth=3).fit(table, customers["spend"])
        frame = pd.DataFrame({"income": income, "region": placed(customers["region"], 6, D(nan))})
        tests = [twosample_test(frame.iloc[:30], frame.iloc[30:], distance_metric=metric,
                                feature_types=["numerical", "categorical"]).value[metric] for metric in ("PSI", "KS")]
        return tree.predict(table), tests

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # the two-sample test shows its figure
        (predicted, tests), (twin_predicted, twin_tests) = outcomes("sNaN"), outcomes("NaN")
    np.testing.assert_array_equal(predicted, twin_predicted)
    assert tests == twin_tests and np.isfinite(tests).all()


def test_numbers_read_by_the_shared_check_refuse_a_complex_number_by_its_row(customers):
    """The check behind the preprocessor, the exploratory summaries, the split checks and a wrapped
    model's target cast a complex number to its real part with numpy's ComplexWarning."""
    from quib.checks import numbers_of
    from quib.data.prepkit import DataPreprocessor

    income = customers["income"].set_axis(["c%03d" % i for i in range(len(customers))])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(QuibError) as err:
            numbers_of(income + 1j * (np.arange(len(income)) == 8), "income")
        assert str(err.value) == COMPLEX_CELL % ("income", complex(income.iloc[8], 1), "'c008'")
        table = customers[FEATURES].to_numpy(dtype=object)
        table[12, 1] = complex(table[12, 1], -1)
        with pytest.raises(QuibError) as err:
            DataPreprocessor([0, 1, 2], []).fit(table)
        assert str(err.value).startswith("Column 1 of x, listed in nfeature_index_list, holds the complex number")
        assert "in row 12:" in str(err.value)
        np.testing.assert_array_equal(numbers_of(income, "income"), income.to_numpy())  # the other side
