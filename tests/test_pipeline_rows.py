"""A model's refusal of a value, met through the package's own pipeline or training API, names the
feature as the data set names it and the row as the user's table labels it (the split shuffles the
rows, so the model's own count of its training or test rows is no row the user can find); a model
called directly keeps naming its own input."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.checks import restated, row_refusal
from quib.data.base import DataSet
from quib.exceptions import MODEL_BEYOND_FLOAT32, MODEL_MISSING_X
from quib.models import QBREGRESSOR
from quib.models.glm import COEFFICIENT_OVERFLOW
from quib.workflow.fitdesk import ModelAPI
from quib.workflow.pipeline import ModelPipeline

pytestmark = pytest.mark.filterwarnings("ignore")

N = 240
# The user's row labels: text, counted from 1, dates, pairs of a MultiIndex (region, number).
INDEXES = {
    "text": ["cust-%03d" % (N - i) for i in range(N)],
    "from 1": list(range(1, N + 1)),
    "dates": list(pd.date_range("2024-01-01", periods=N, freq="D")),
    "pairs": [("east" if i % 3 else "west", 900 - i) for i in range(N)],
}


def shown(label):
    """A label as the refusal names it: text quoted, a number or a date as pandas prints it, a pair
    as the user writes it."""
    if isinstance(label, tuple):
        return "('%s', %d)" % label
    return repr(label) if isinstance(label, str) else str(label)


def frame(index):
    """Features of different ranges whose names do not sort in column order, a text category, and
    the target between them."""
    rng = np.random.default_rng(5)
    table = pd.DataFrame({
        "zip_density": rng.uniform(0, 5000, N),
        "grade": rng.integers(1, 8, N).astype(float),
        "spend": rng.normal(size=N),
        "income": rng.lognormal(10, 0.5, N),
        "city": rng.choice(["Oslo", "Bergen", "Tromsø"], N),
    }, index=pd.Index(INDEXES[index]))
    table["spend"] += table["grade"] / 3 + np.log(table["income"])
    return table


def data_set(table):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return DataSet(table, "spend", task_type="regression", random_state=0)


def placed(index, part, feature, value):
    """The data set with ``value`` in ``feature`` at three rows of one part of its split (the
    same split as without them), and the label of the first of them in the order the model reads
    that part, with its position there (the row a model called directly names)."""
    table = frame(index)
    plain = data_set(table)
    rows = plain.train_idx if part == "train" else plain.test_idx
    at = rows[[7, 3, 11]]  # positions in the table; of the three, rows[3] comes first in the order the model reads
    table.iloc[at, table.columns.get_loc(feature)] = value
    ds = data_set(table)
    np.testing.assert_array_equal(ds.train_idx, plain.train_idx)
    return ds, table.index[rows[3]], 3


# Each model with what it refuses: the tree takes missing values but reads X as 32-bit floats.
REFUSED = {key: ("grade", np.nan, MODEL_MISSING_X, "a missing value (NaN)") for key in QBREGRESSOR}
REFUSED["tree"] = ("income", 1e39, MODEL_BEYOND_FLOAT32, 1e39)
CASES = [(index, "glm") for index in INDEXES] + [("text", key) for key in QBREGRESSOR if key != "glm"]


@pytest.mark.parametrize("index, key", CASES)
def test_a_pipeline_names_the_tables_feature_and_row_label(index, key):
    """Each model as the user builds it (no feature names: alone it says X1), fitted by
    ModelPipeline.fit on the training rows: the NaN in grade, or the value beyond the 32-bit floats
    in income, is named by the table's column and index label. The same rows handed to the model
    directly are named as the model reads them: by its feature names when given."""
    model = QBREGRESSOR[key]
    feature, value, message, held = REFUSED[key]
    ds, label, row = placed(index, "train", feature, value)
    j = ds.feature_names.index(feature)
    pipeline = ModelPipeline(ds, model())
    with pytest.raises(ValueError) as err:
        pipeline.fit()
    assert str(err.value) == message % (model.__name__, "learn from", held, feature, shown(label))
    assert not hasattr(pipeline.estimator, "n_features_in_")
    x, y, _ = ds.get_data(train=True)
    given = ["my_" + f for f in ds.feature_names]
    for names, named in ((None, "X%d" % j), (given, given[j])):
        with pytest.raises(ValueError) as err:
            model(feature_names=names).fit(x, y)
        assert str(err.value) == message % (model.__name__, "learn from", held, named, row)


@pytest.mark.parametrize("index", ["text", "from 1", "pairs"])
def test_the_training_api_names_the_tables_feature_and_row_label(index):
    """ModelAPI's runs: a NaN in a training row stops the GLM's run (the tree, which takes missing
    values, is trained and scored); a NaN in a test row alone lets the GLM train and stops its
    scoring on the test rows, and the diagnosers' predictions on all rows, each by the row's label."""
    ds, label, _ = placed(index, "train", "grade", np.nan)
    api = ModelAPI(ds, model_list=["glm", "tree"])
    pipelines = api.model_prepare()
    with pytest.raises(ValueError) as err:
        api.singlerun(pipelines["glm"], "glm")
    assert str(err.value) == MODEL_MISSING_X % ("GLMRegressor", "learn from", "a missing value (NaN)", "grade",
                                                shown(label))
    assert "glm" not in api.training_record
    api.singlerun(pipelines["tree"], "tree")
    assert list(api.training_record) == ["tree"]

    ds, label, _ = placed(index, "test", "grade", np.nan)
    api = ModelAPI(ds, model_list=["glm"])
    pipeline = api.model_prepare()["glm"]
    with pytest.raises(ValueError) as err:
        api.singlerun(pipeline, "glm")
    want = MODEL_MISSING_X % ("GLMRegressor", "predict on", "a missing value (NaN)", "grade", shown(label))
    assert str(err.value) == want
    assert api.training_record == {}
    with pytest.raises(ValueError) as err:
        pipeline.get_data_dict()  # all rows: the first holding NaN in the table's order
    first = ds.data_init.index[np.flatnonzero(ds.data_init["grade"].isna())[0]]
    assert str(err.value) == want.replace(shown(label), shown(first))


def test_a_glm_coefficient_beyond_the_floats_names_the_data_sets_feature():
    """The GLM refuses a feature whose coefficient lies beyond the floats by its own name for it (X1
    when built without names); through a pipeline by the data set's."""
    table = frame("text")
    table["grade"] = table["grade"] * 2.0**-1074  # 1 to 7 times the smallest float
    ds = data_set(table)
    pipeline = ModelPipeline(ds, QBREGRESSOR["glm"]())
    with pytest.raises(ValueError) as err:
        pipeline.fit()
    assert "feature 'grade' reaches %r at most" % (7 * 5e-324) in str(err.value)
    assert str(err.value).startswith(COEFFICIENT_OVERFLOW.split("%r")[0] % ("GLMRegressor",))


def test_a_refusal_pickles_and_restates_only_what_it_covers():
    """A refusal comes back from a worker process as the same refusal, still restatable; restated, a
    position its names or labels do not cover stays as the model named it; another error is none."""
    refusal = row_refusal(MODEL_MISSING_X, ("GLMRegressor", "learn from", "a missing value (NaN)", "X1", 4),
                          feature=(3, 1), row=(4, 4))
    back = pickle.loads(pickle.dumps(refusal))
    assert type(back) is ValueError and str(back) == str(refusal)
    assert str(restated(back, ["age", "income"], ["a", "b"])) == str(refusal).replace("'X1'", "'income'")
    assert str(restated(back, ["age"], ["a", "b", "c", "d", "e"])) == str(refusal).replace("row 4", "row 'e'")
    assert str(restated(back, ["age"], ["a", "b", "c", "d"])) == str(refusal)
    assert restated(ValueError("X1 row 4"), ["age", "income"], list("abcde")) is None


def test_rows_removed_as_outliers_leave_the_named_row_as_it_is():
    """Training rows removed as outliers before the one holding NaN: the model reads that row at
    another position, and the refusal still names its label."""
    ds, label, row = placed("text", "train", "grade", np.nan)
    ds.update_outlier(list(ds.train_idx[:2]))
    with pytest.raises(ValueError) as err:
        ModelPipeline(ds, QBREGRESSOR["glm"]()).fit()
    assert str(err.value) == MODEL_MISSING_X % ("GLMRegressor", "learn from", "a missing value (NaN)", "grade",
                                                shown(label))
    with pytest.raises(ValueError, match=r"\(row %d\)" % (row - 2)):
        QBREGRESSOR["glm"]().fit(*ds.get_data(train=True)[:2])


def test_a_missing_target_is_restated_by_the_tables_row_label():
    """The models' refusal of a missing target names the row it read (a model called directly); a
    pipeline handing it rows restates it with the row's label."""
    from quib.exceptions import MODEL_MISSING_Y

    X, y = frame("pairs")[["grade", "income"]], frame("pairs")["spend"].to_numpy()
    y[4] = np.nan
    with pytest.raises(ValueError) as err:
        QBREGRESSOR["glm"]().fit(X, y)
    assert str(err.value) == MODEL_MISSING_Y % ("GLMRegressor", "a missing value (NaN)", 4)
    again = restated(err.value, ["grade", "income"], X.index)
    assert str(again) == MODEL_MISSING_Y % ("GLMRegressor", "a missing value (NaN)", "('east', 896)")


@pytest.mark.parametrize("index, original_scale", [("pairs", True), ("text", False), ("pairs", False)])
def test_the_fairness_api_names_a_missing_value_its_model_cannot_take_by_the_tables_row(index, original_scale):
    """The fairness engine predicts every kept row of the data set with a model that takes no
    missing value: the first row holding one is named by the table's label, also when rows before
    it were removed as outliers (the engine reads it at another position)."""
    from sklearn.linear_model import LinearRegression

    from quib.exceptions import MODEL_NO_MISSING, QuibError
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    ds, _, _ = placed(index, "test", "grade", np.nan)
    first = int(np.flatnonzero(ds.data_init["grade"].isna())[0])
    if not original_scale:
        ds.update_outlier([0, 1, 2])
        assert first > 2
    x, y, _ = ds.get_data()
    pipeline = ModelPipeline(ds, LinearRegression()).fit(np.nan_to_num(x), y)
    with pytest.raises(QuibError) as err:
        FairnessAPI(pipeline, original_scale=original_scale)
    assert str(err.value) == MODEL_NO_MISSING % ("x", "grade", shown(ds.data_init.index[first]))
