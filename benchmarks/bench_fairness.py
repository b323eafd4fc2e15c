"""The fairness metrics of five group pairs over twenty segments, against the same metrics written
with pandas and with fairlearn's MetricFrame.

The data: a classifier's probability (or a regressor's prediction) per row, the true label, a
group column with six values (the reference group 0 and five protected groups 1..5, so five pairs)
and a numerical feature cut into 20 equal-count segments by the engine's segment rule. Every side
starts from that frame and the segment table.

- quib: Fairness.metrics_calculation with the segment table (one call for all five pairs).
- pandas (tests/reference/fairness.py): per pair, the group sums per segment by groupby, joined
  by outer merges, the metric row by row.
- fairlearn: one MetricFrame of selection rate, precision or recall by group and segment (the
  group column as the sensitive feature, the segment as the control feature), each protected
  group's value divided by the reference group's. fairlearn has no standardized mean difference.

    python benchmarks/run.py fairness [--quick]
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare, rel_diff  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402

from quib.diagnoser.fairness import Fairness, _segment_table  # noqa: E402
from tests.reference import fairness as ref  # noqa: E402

PAIRS = 5
SEGMENTS = 20
METRICS = {"AIR": "adverse_impact_ratio", "Precision": "precision_ratio", "Recall": "recall_ratio",
           "SMD": "standardized_mean_difference"}


def make_engine(n, metric, seed=0):
    rng = np.random.default_rng(seed)
    group = rng.integers(0, PAIRS + 1, n)
    income = rng.lognormal(10, 0.7, n)
    score = rng.normal(size=n) - 0.1 * group + np.log(income) - 10
    regression = metric == "standardized_mean_difference"
    frame = pd.DataFrame({"group": group, "income": income, "label": (score + rng.normal(size=n) > 0).astype(int),
                          "Prediction": 1000 + 200 * score if regression else 1 / (1 + np.exp(-score))})
    engine = Fairness(LinearRegression() if regression else LogisticRegression(), ["group", "income"], "label",
                      {"group": "categorical", "income": "numerical"})
    engine.df = frame
    engine.add_reference(column="group", reference=0)
    for g in range(1, PAIRS + 1):
        engine.add_protected(column="group", protected=g)
    segment = _segment_table(frame["income"], "income", False, SEGMENTS)[0]
    return engine, segment


def pandas_side(engine, metric, segment):
    if metric == "standardized_mean_difference":
        outcome = engine.get_outcome()
    else:
        outcome = engine.get_outcome(class_result=True)
    df = engine.df
    return [ref.metric(metric, outcome, df[r], df[p], df["label"], 1, segment)[:, 2].astype(float)
            for r, p in zip(engine.reference_groups, engine.protected_groups)]


def fairlearn_side(engine, metric, segment):
    from fairlearn.metrics import MetricFrame, selection_rate
    from sklearn.metrics import precision_score, recall_score

    chosen = {"adverse_impact_ratio": selection_rate,
              "precision_ratio": lambda t, p: precision_score(t, p, zero_division=0),
              "recall_ratio": lambda t, p: recall_score(t, p, zero_division=0)}[metric]
    df = engine.df
    outcome = (df["Prediction"] >= 0.5).astype(int)
    frame = MetricFrame(metrics=chosen, y_true=df["label"], y_pred=outcome, sensitive_features=df["group"],
                        control_features=segment["Segment Index"].rename("segment"))
    rates = frame.by_group.unstack("group").sort_index()  # segments in the order of their codes
    return [(rates[g] / rates[0]).to_numpy() for g in range(1, PAIRS + 1)]


def case(n, metric, peer):
    engine, segment = make_engine(n, metric)

    def quib():
        result = engine.metrics_calculation(metric=metric, segment=segment)
        return [r[:, 2].astype(float) for r in result]

    other = pandas_side if peer == "pandas" else fairlearn_side
    return {"quib": quib, "other": lambda: other(engine, metric, segment)}


def run(quick=False):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    rows = []
    for n in sizes:
        for key, metric in METRICS.items():
            for peer in ("pandas", "fairlearn"):
                if peer == "fairlearn" and key == "SMD":
                    continue
                rows.append(compare(case, n, f"{key}, {PAIRS} pairs x {SEGMENTS} segments vs {peer}",
                                    label=f"{n:,} rows", params={"metric": metric, "peer": peer},
                                    check=rel_diff, tolerance=1e-9))
    return rows


if __name__ == "__main__":
    from harness import main

    sys.exit(main())
