"""The linear classifier names a column of its design by one rule in every text and table: the
warning that a category separates the classes names that category as the coefficient table does,
whether the model read it by its code (through a data set) or by its value (fitted directly)."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.data.base import DataSet
from quib.models import GLMClassifier
from quib.models.glm import ALONE, SEPARATED
from quib.workflow.fitdesk import ModelAPI
from quib.workflow.insightdesk import InterpretAPI
from quib.workflow.pipeline import ModelPipeline

LONG = "customer_region_of_residence_at_signup"


def survey(feature, categories, separating):
    """A dose in milligrams and a categorical feature whose rows of ``separating`` are all of
    class 1 (its other categories hold both classes), the categories in row order as listed."""
    rng = np.random.default_rng(3)
    n = 240
    dose = rng.normal(50, 20, n)
    held = np.array(categories, dtype=object)[np.arange(n) % len(categories)]
    y = (dose + rng.normal(0, 25, n) > 50).astype(int)
    y[held == separating] = 1
    return pd.DataFrame({feature: held, "dose": dose, "outcome": y})


def separated_by(name):
    return SEPARATED % ("GLMClassifier", ALONE % (repr(name), "s", "its", "it"))


def fitted(fit):
    """What ``fit()`` returns and the texts of the warnings it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fit()
    return result, [str(w.message) for w in caught if "separates" in str(w.message)]


def quoted_names(text):
    return re.findall(r"'([^']*)'", text.split(" separate")[0])


def fitted_through(door, ds):
    """A GLM of the data set fitted through the pipeline or the training API: its pipeline and the
    texts of the separation warnings it gave."""
    model = GLMClassifier(feature_names=ds.feature_names, feature_types=ds.feature_types)
    if door == "pipeline":
        return fitted(lambda: ModelPipeline(ds, model, name="glm").fit())
    api = ModelAPI(ds, [])
    pipeline = api.make_pipeline(model)
    return pipeline, fitted(lambda: api.singlerun(pipeline, "glm"))[1]


# Each: the feature, its categories in row order, the one whose rows are all of class 1.
TABLES = {
    # coded 0, 1, 2 by the data set: the warning named the code ('region_2'), the table the value
    "numbers coded 10/20/30": ("region", [20, 30, 10], 30),
    "text not in sorted order": ("sector", ["west", "north", "east", "south"], "north"),
    "a long name": (LONG, ["Vermont", "Wyoming", "Alaska"], "Wyoming"),
}


@pytest.mark.parametrize("door", ["pipeline", "training API"])
@pytest.mark.parametrize("case", list(TABLES))
def test_the_separation_warning_names_the_category_as_the_coefficient_table_does(case, door):
    feature, categories, separating = TABLES[case]
    frame = survey(feature, categories, separating)
    # the category that separates, found from the table itself: the one whose rows hold one class
    classes = frame.groupby(feature)["outcome"].nunique()
    assert list(classes[classes == 1].index) == [separating]
    ds = DataSet(frame, "outcome", task_type="classification", random_state=0,
                 feature_types={feature: "categorical"})
    pipeline, said = fitted_through(door, ds)
    expected = "%s_%s" % (feature, separating)
    assert said == [separated_by(expected)]
    table = InterpretAPI(pipeline).model_interpret(show="glm_coef_table").data
    assert list(table["Feature Name"]) == ["%s_%s" % (feature, c) for c in sorted(categories)] + ["dose"]
    # the model's own interpreter names its columns alike: every name the warning gives is one of them
    own = pipeline.estimator.parse_model().get_coef().value["table"]
    assert list(own["Feature Name"]) == list(table["Feature Name"])
    assert set(quoted_names(said[0])) <= set(table["Feature Name"])
    # the separated category's coefficient is where the solver stopped: far beyond the others'
    coef = dict(zip(table["Feature Name"], table["Coefficient"].astype(float)))
    assert coef[expected] == max(coef.values())


def test_a_glm_fitted_on_the_users_own_values_names_them_in_the_warning_and_the_table():
    """Fitted directly on a frame of numbers, the model read the categories by their values:
    warning, its interpreter's table and the data set's view name 'region_30' alike."""
    frame = survey("region", [20, 30, 10], 30)
    X = frame[["region", "dose"]].astype(float)
    model, said = fitted(lambda: GLMClassifier(feature_types=["categorical", "numerical"]).fit(X, frame["outcome"]))
    assert said == [separated_by("region_30")]
    names = list(model.parse_model().get_coef().value["table"]["Feature Name"])
    assert names == ["region_10", "region_20", "region_30", "dose"]


def test_a_glm_fitted_on_the_data_sets_codes_outside_a_pipeline_is_named_by_the_data_set():
    """Fitted on the data set's rows directly, the model knows only the codes 0..K-1 (its own
    warning and table say 'region_2'); the interpretation API, which knows the data set, names
    every column as the table does, through the same rule."""
    frame = survey("region", [20, 30, 10], 30)
    ds = DataSet(frame, "outcome", task_type="classification", random_state=0, feature_types={"region": "categorical"})
    model, said = fitted(lambda: GLMClassifier(feature_names=ds.feature_names,
                                               feature_types=ds.feature_types).fit(*ds.get_data(train=True)[:2]))
    assert said == [separated_by("region_2")]
    table = InterpretAPI(ModelPipeline(ds, model)).model_interpret(show="glm_coef_table").data
    assert list(table["Feature Name"]) == ["region_10", "region_20", "region_30", "dose"]


def test_numbers_the_glm_alone_takes_as_categories_are_named_by_their_values():
    """The data set reads the rooms as numbers, the model (told so) as categories: it read the
    values themselves, and warning and table name them alike ('rooms_3', not 'rooms_3.0')."""
    frame = survey("rooms", [2, 3, 1], 3).astype({"rooms": int})
    ds = DataSet(frame, "outcome", task_type="classification", random_state=0)
    assert ds.meta_info["rooms"] == "numerical"
    model = GLMClassifier(feature_names=ds.feature_names, feature_types=["categorical", "numerical"])
    pipeline, said = fitted(lambda: ModelPipeline(ds, model).fit())
    assert said == [separated_by("rooms_3")]
    table = InterpretAPI(pipeline).model_interpret(show="glm_coef_table").data
    assert list(table["Feature Name"]) == ["rooms_1", "rooms_2", "rooms_3", "dose"]


def test_the_training_panels_view_of_another_tables_model_keeps_the_names_it_read():
    """A model fitted on the user's own values and handed to a pipeline of a data set that codes
    the feature 0..K-1: its values are no codes of the data set, so the table keeps them."""
    frame = survey("region", [20, 30, 10], 30)
    ds = DataSet(frame, "outcome", task_type="classification", random_state=0, feature_types={"region": "categorical"})
    X = frame[ds.feature_names].astype(float)
    model, _ = fitted(lambda: GLMClassifier(feature_names=ds.feature_names,
                                            feature_types=ds.feature_types).fit(X, frame["outcome"]))
    table = InterpretAPI(ModelPipeline(ds, model)).model_interpret(show="glm_coef_table").data
    assert list(table["Feature Name"]) == ["region_10", "region_20", "region_30", "dose"]


@pytest.mark.parametrize("door", ["pipeline", "training API"])
def test_a_category_the_training_rows_lack_moves_no_name(door):
    """Category 20 (code 1 of 10/20/30/40) is held only by test rows: the model's design has no
    column for it, and the columns after it are named by their codes' categories, not by their
    positions in the design (which would call region_30 'region_20')."""
    frame = survey("region", [20, 30, 10, 40], 30)
    test = np.flatnonzero(frame["region"] == 20)
    train = np.setdiff1d(np.arange(len(frame)), test)
    ds = DataSet(frame, "outcome", task_type="classification", feature_types={"region": "categorical"},
                 train_idx=train, test_idx=test)
    pipeline, said = fitted_through(door, ds)
    assert said == [separated_by("region_30")]
    table = InterpretAPI(pipeline).model_interpret(show="glm_coef_table").data
    names = list(table["Feature Name"])
    assert "region_20" not in names and {"region_10", "region_30", "region_40"} <= set(names)
    coef = dict(zip(names, table["Coefficient"].astype(float)))
    assert coef["region_30"] == max(coef.values())
