"""The fairness metric names as every desk, engine and panel offers them: the tables agree with one
another, so that a name a panel sends is one the desk takes, and the desk's names are the engine's."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from quib.dashboard.parityview import FairnessComparePanel, FairnessPanel
from quib.data.base import DataSet
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI
from quib.workflow.pipeline import ModelPipeline


@pytest.fixture(scope="module")
def pipeline():
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"zeta": rng.normal(50, 9, 300), "Gender": rng.choice(["F", "M"], 300),
                          "alpha": rng.uniform(0, 1, 300)})
    frame["approved"] = (frame["zeta"] + 10 * frame["alpha"] > 55).astype(int)
    ds = DataSet(frame, "approved", task_type="classification", random_state=0)
    return ModelPipeline(ds, LogisticRegression(max_iter=500), name="logistic").fit()


@pytest.fixture(scope="module")
def desks(pipeline):
    return FairnessAPI(pipeline, original_scale=True), FairnessCompareAPI({"logistic": pipeline})


def test_desks_and_engines_name_the_metrics_alike(desks):
    single, compare = desks
    # The comparison desk names every metric of the single one as the single one does.
    assert single.metric_dict.items() <= compare.metric_dict.items()
    # What the desk maps a key to, its engine computes.
    single.set_groups(group_category=["Gender"], reference_group=["M"], protected_group=["F"])
    for key in ("AIR", "Precision", "Recall"):
        assert len(single.fairness.metrics_calculation(metric=single.metric_dict[key])) == 1
    # The desk's display names are its engine's and the comparison engine's, in the same order.
    engine, comp = single.fairness, compare.fairness_compare
    assert list(single.display_metric.items()) == list(engine.display_metric.items())
    assert list(comp.display_metric.items()) == list(engine.display_metric.items())
    assert list(engine.title_metric) == list(engine.display_metric) == list(comp.title_metric)
    assert set(single.metric_dict) == set(engine.display_metric)


def test_panels_send_names_the_desks_take_and_start_a_threshold_for_each(desks):
    single, compare = desks
    for panel, api in ((FairnessPanel(single), single), (FairnessComparePanel(compare), compare)):
        assert set(panel.metric_dict.values()) <= set(api.metric_dict)
        offered = set(panel.metric_dict) | {"SMD", "RSMD", "Odds Ratio"}  # SMD for a regressor, the rest over solas-ai
        assert offered <= set(panel.default_dict)
    # A whole threshold is an integer, as a user types it.
    assert [type(v) for v in FairnessPanel(single).default_dict.values()] == [float, float, float, int, float, int]
