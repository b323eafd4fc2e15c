"""What the workflow APIs, the fairness engine, the detectors and the configuration dictionaries
do with input that is not what they take: a refusal that names the argument and what is wrong."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from quib.data.base import DataSet
from quib.exceptions import NOT_A_PIPELINE, QuibError
from quib.workflow.insightdesk import InterpretAPI
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.reasondesk import ExplainAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from quib.workflow.versusdesk import CompareAPI


# ---------------------------------------------------------------- what a desk is built on

@pytest.mark.parametrize("api", [DiagnoseAPI, ExplainAPI, InterpretAPI, SegmentedDiagnoseAPI],
                         ids=lambda a: a.__name__)
def test_a_desk_built_on_anything_but_a_pipeline_says_a_pipeline_is_expected(cls_pipeline, api):
    for given, shown in ((cls_pipeline.dataset, "a DataSet"), (LogisticRegression(), "a LogisticRegression"),
                         ("x", "a str"), (None, "None")):
        with pytest.raises(QuibError) as refused:
            api(given)
        assert str(refused.value) == NOT_A_PIPELINE % ("pipeline", shown)


def test_compared_pipelines_of_another_task_or_other_features_are_refused_by_name(cls_pipeline, reg_pipeline):
    with pytest.raises(QuibError) as refused:
        CompareAPI([cls_pipeline, reg_pipeline])
    assert str(refused.value) == ("The compared pipelines must share one task type: 'logistic' is for classification, "
                                  "'linear' for regression.")
    frame = cls_pipeline.dataset.data
    fewer = ModelPipeline(DataSet(frame.drop(columns=["b"]), "target", feature_types={"c": "categorical"},
                                  random_state=0), LogisticRegression(max_iter=1000), name="fewer").fit()
    with pytest.raises(QuibError) as refused:
        CompareAPI([cls_pipeline, fewer])
    assert str(refused.value) == ("The compared pipelines must have the same features in the same order: 'logistic' "
                                  "has ['a', 'b', 'c'], 'fewer' has ['a', 'c'].")
    with pytest.raises(QuibError) as refused:
        CompareAPI([cls_pipeline, cls_pipeline.dataset])
    assert str(refused.value) == NOT_A_PIPELINE % ("pipelines[1]", "a DataSet")
    # pipelines of one task and features on other rows are compared, each on its own rows
    other = ModelPipeline(DataSet(frame.iloc[::-1].reset_index(drop=True), "target", feature_types={"c": "categorical"},
                                  random_state=1), LogisticRegression(max_iter=1000), name="other").fit()
    assert CompareAPI([cls_pipeline, other]).model_compare("accuracy_plot").msg is None


# ---------------------------------------------------------------- outlier detectors

DETECTORS = ["if", "cb", "pca", "cbtree", "knn", "hbos", "ocsvm", "ecod"]


@pytest.fixture(scope="module")
def accounts():
    """Rows with columns of different ranges whose names do not sort in column order."""
    rng = np.random.default_rng(4)
    return pd.DataFrame({"zz_income": rng.lognormal(10, 0.5, 120), "age": rng.integers(18, 80, 120) * 1.0,
                         "score": rng.normal(0.5, 0.2, 120)})


@pytest.mark.parametrize("key", DETECTORS)
def test_a_detector_refuses_a_feature_too_large_to_standardize_by_name(accounts, key):
    from quib.data.outlier_detection import QbOD

    huge = accounts.assign(age=accounts["age"] * 1e300)  # finite, but its variance overflows
    with pytest.raises(QuibError) as refused:
        QbOD[key]().fit(huge)
    assert str(refused.value) == ("X holds values too large to standardize: feature 'age' reaches %.3g, whose spread "
                                  "overflows in floating point. Rescale it, or leave the feature out."
                                  % huge["age"].max())
    # rows to score that far from the training rows are refused the same way
    fitted = QbOD[key]()
    fitted.fit(accounts)  # (the isolation forest's fit returns its inner forest)
    with pytest.raises(QuibError, match="^X holds values too large to standardize: feature 'score' reaches"):
        fitted.decision_function(accounts.assign(score=1e308))  # 1e308 / its spread (0.2) overflows
    # a detector without standardization leaves the scale to the model
    plain = QbOD[key](standardization=False)
    plain.fit(accounts)
    assert np.isfinite(plain.decision_function(accounts)).all()


@pytest.mark.parametrize("key", DETECTORS)
def test_a_detector_refuses_rows_with_fewer_columns_than_it_learned_from(accounts, key):
    from quib.data.outlier_detection import QbOD

    fitted = QbOD[key]()
    fitted.fit(accounts.to_numpy())
    for scale in (True, False):
        with pytest.raises(QuibError) as refused:
            fitted.decision_function(accounts.to_numpy()[:, :2], scale=scale)
        assert str(refused.value) == ("X has 2 columns, but the detector was fitted on 3: score rows of the columns "
                                      "it learned from.")


# ---------------------------------------------------------------- the fairness engine's rows

def _engine(pipeline, estimator=None):
    from quib.diagnoser.fairness import Fairness

    d = pipeline.get_data_dict()
    return Fairness(estimator or pipeline.estimator, d["feature_names"], d["target_name"],
                    dict(zip(d["feature_names"], d["feature_types"])))


@pytest.mark.parametrize("cell, message", [
    (np.inf, "x holds inf in feature 'b' (row 3): the model reads finite numbers, or missing values."),
    (-np.inf, "x holds -inf in feature 'b' (row 3): the model reads finite numbers, or missing values."),
    ("high", "x holds 'high' in feature 'b' (row 3): the model reads numbers; encode text first."),
])
def test_the_fairness_engine_refuses_a_cell_it_cannot_read_by_feature_and_row(cls_pipeline, cell, message):
    d = cls_pipeline.get_data_dict()
    x = pd.DataFrame(d["x"][d["test_idx"]], columns=d["feature_names"]).astype(object)
    x.loc[3, "b"] = cell
    for given in (x, x[["c", "b", "a"]], x.to_numpy()):  # read by name, or by position
        with pytest.raises(QuibError) as refused:
            _engine(cls_pipeline).fit(given, d["y"][d["test_idx"]])
        assert str(refused.value) == message


def test_the_fairness_engine_names_a_missing_value_its_model_cannot_take(cls_pipeline):
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline

    d = cls_pipeline.get_data_dict()
    x, y = d["x"][d["test_idx"]].copy(), d["y"][d["test_idx"]]
    x[5, 0] = np.nan
    with pytest.raises(QuibError) as refused:
        _engine(cls_pipeline).fit(x, y)
    assert str(refused.value) == ("The model cannot predict x: feature 'a' is missing in row 5, and the model takes no "
                                  "missing values. Fill them first, or give a model that fills them.")
    # rows with labels are named by them: x's own, or those of the user's table handed beside it
    labels = pd.Index(["r-%d" % (1000 - i) for i in range(len(y))])
    framed = pd.DataFrame(x, columns=d["feature_names"], index=labels)
    table = pd.DataFrame({"place": ["p"] * len(y)}, index=labels[::-1])
    for given, ori_x, row in ((framed, None, "'r-995'"), (x, table, "'r-%d'" % (1000 - len(y) + 1 + 5)),
                              (framed, table, "'r-995'")):
        with pytest.raises(QuibError, match=re.escape("feature 'a' is missing in row %s, and" % row)):
            _engine(cls_pipeline).fit(given, y, ori_x=ori_x)
    # a model that fills them predicts the row
    filling = make_pipeline(SimpleImputer(), LogisticRegression(max_iter=1000)).fit(d["x"], d["y"])
    engine = _engine(cls_pipeline, filling)
    engine.fit(x, y)
    assert engine.df["Prediction"].notna().all() and len(engine.df) == len(y)


@pytest.mark.parametrize("name", ["acc", "air", 1, None, ["AIR"]])
def test_the_rebinning_configuration_refuses_an_unknown_fairness_metric_by_its_vocabulary(cls_pipeline, name):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI

    api = FairnessAPI(cls_pipeline, original_scale=True)
    with pytest.raises(QuibError) as refused:
        api.get_feature_rebinning_config(fairness_metric=name)
    assert str(refused.value) == ("fairness_metric is required." if name is None else
                                  "Invalid fairness_metric: %r. Choose one of 'AIR', 'SMD', 'Precision', 'Recall'." % name)
    assert api.get_feature_rebinning_config(fairness_metric="SMD")["fairness_metric"] == "SMD(%)"
