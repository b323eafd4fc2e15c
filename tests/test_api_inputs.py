"""What the workflow APIs, the fairness engine, the detectors and the configuration dictionaries
do with input that is not what they take: a refusal that names the argument and what is wrong."""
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
