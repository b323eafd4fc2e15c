"""The fairness engine from a fitted model, against what a user writes instead: the model's
probabilities, one pandas groupby and, for a view, one matplotlib chart; and against fairlearn's
MetricFrame.

The data: n rows of three numeric features of different ranges, a text group column of six
categories ("A" the reference group, "B".."F" protected) and a 0/1 target; a logistic model
fitted on 20,000 of the rows. Every side starts from the fitted model, the frame and its target.

- from a fitted model: quib's Fairness.fit on the frame, the reference group and five protected
  groups registered, the adverse impact, precision and recall ratios of the five pairs (three
  metrics_calculation calls). pandas (tests/reference/fairness.py, groupby_ratios): predict_proba,
  the decisions at 0.5, one groupby of the decisions, true positives and positives by group, the
  three rates over the reference group's. fairlearn: predict_proba, one MetricFrame of selection
  rate, precision and recall by group, each over the reference group's.
- prepared engine: the same three metrics over 20 equal-count segments of a feature, on an engine
  already fitted with its pairs registered; pandas groups by segment and group at once.
- metrics view: from a fitted model, three pairs, the adverse impact ratio, its bar chart (with the
  0.8 line) and its table, as Fairness builds them; pandas: predict_proba, one groupby, one
  matplotlib bar chart with the same title, labels and line, and the table. "drawn" also renders
  both figures to PNG, as a notebook does to show them.
- first request of the fairness API: a user's first call from a fitted pipeline, construction
  included: FairnessAPI(pipeline, original_scale=True).model_fairness(show="metrics",
  metric="AIR") with the five pairs, its chart drawn to PNG; pandas: predict_proba on the
  pipeline's rows, one groupby, the same bar chart drawn.

The machine running these is usually shared: each side's best of 15 calls (3 against fairlearn),
the two sides called in turn, so that a spell of load slows both alike.

    python benchmarks/run.py fairness [--quick]
"""
import io
import os
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare_in_turn, rel_diff  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

from quib.diagnoser.fairness import Fairness, _segment_table  # noqa: E402
from tests.reference.fairness import groupby_ratios  # noqa: E402

GROUPS = ["A", "B", "C", "D", "E", "F"]
FEATURES = ["income", "age", "balance"]
TYPES = {"income": "numerical", "age": "numerical", "balance": "numerical", "group": "categorical",
         "default": "categorical"}
RATIOS = ["adverse_impact_ratio", "precision_ratio", "recall_ratio"]
SEGMENTS = 20


def make_data(n, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.lognormal(10, 0.7, n), "age": rng.integers(18, 80, n).astype(float),
                          "balance": rng.gamma(2.0, 800.0, n), "group": rng.choice(GROUPS, n)})
    logit = (np.log(frame["income"]) - 10 - (frame["balance"] - 1600) / 1200 + (frame["age"] - 50) / 30
             - 0.2 * (frame["group"] != "A"))
    frame["default"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    x = frame[FEATURES]
    model = LogisticRegression().fit(x.iloc[:20_000], frame["default"].iloc[:20_000])
    return frame, x, frame["default"], model


def quib_engine(frame, x, y, model, protected):
    engine = Fairness(model, FEATURES, "default", TYPES)
    engine.fit(x, y, ori_x=frame)
    engine.add_reference(column="group", reference="A")
    for g in protected:
        engine.add_protected(column="group", protected=g)
    return engine


def decisions(model, x):
    return model.predict_proba(x)[:, 1] >= 0.5


def fairlearn_ratios(y, decision, group, protected, segment=None):
    from fairlearn.metrics import MetricFrame, selection_rate
    from sklearn.metrics import precision_score, recall_score

    frame = MetricFrame(metrics={"adverse_impact_ratio": selection_rate,
                                 "precision_ratio": lambda t, p: precision_score(t, p, zero_division=0),
                                 "recall_ratio": lambda t, p: recall_score(t, p, zero_division=0)},
                        y_true=y, y_pred=decision, sensitive_features=pd.Series(group, name="group"),
                        control_features=None if segment is None else pd.Series(segment, name="segment"))
    out = []
    for metric in RATIOS:
        rates = frame.by_group[metric]
        if segment is not None:
            rates = rates.unstack("group").sort_index()
        out.append(np.array([np.asarray(rates[g] / rates["A"], dtype=float) for g in protected]))
    return out


def fitted_case(n, peer):
    frame, x, y, model = make_data(n)
    protected = GROUPS[1:]

    def quib():
        engine = quib_engine(frame, x, y, model, protected)
        return [np.asarray(engine.metrics_calculation(metric=m), dtype=float) for m in RATIOS]

    def pandas_side():
        got = groupby_ratios(decisions(model, x), y.to_numpy(), frame["group"].to_numpy(), "A", protected)
        return [got[m] for m in RATIOS]

    def fairlearn_side():
        return fairlearn_ratios(y.to_numpy(), decisions(model, x).astype(int), frame["group"].to_numpy(), protected)

    return {"quib": quib, "other": pandas_side if peer == "pandas" else fairlearn_side}


def prepared_case(n, peer):
    frame, x, y, model = make_data(n)
    protected = GROUPS[1:]
    engine = quib_engine(frame, x, y, model, protected)
    segment = _segment_table(frame["income"], "income", False, SEGMENTS)[0]
    codes = segment["Segment Index"].to_numpy()
    probability = engine.df["Prediction"].to_numpy()

    def quib():
        return [np.array([r[:, 2] for r in engine.metrics_calculation(metric=m, segment=segment)], dtype=float)
                for m in RATIOS]

    def pandas_side():
        got = groupby_ratios(probability >= 0.5, y.to_numpy(), frame["group"].to_numpy(), "A", protected, codes)
        return [got[m] for m in RATIOS]

    def fairlearn_side():
        return fairlearn_ratios(y.to_numpy(), (probability >= 0.5).astype(int), frame["group"].to_numpy(), protected,
                                codes)

    return {"quib": quib, "other": pandas_side if peer == "pandas" else fairlearn_side}


def rendered(fig, draw):
    if draw:
        fig.savefig(io.BytesIO(), format="png")
    plt.close(fig)


def pandas_chart(air, draw):
    """The adverse impact ratio of the protected groups as the engine charts it: bars labelled by
    group index and category, the title, the axis label and the 0.8 line."""
    fig, ax = plt.subplots(figsize=(8, 6), layout="constrained")
    labels = [f"{i} (group)" for i in range(len(air))]
    ax.bar(labels, air)
    ax.set_title("Adverse Impact Ratio", fontsize=15)
    ax.set_ylabel("AIR", fontsize=12)
    ax.axhline(0.8, linestyle="--", color="r")
    rendered(fig, draw)


def view_case(n, draw):
    frame, x, y, model = make_data(n)
    protected = ["B", "C", "D"]

    def quib():
        engine = quib_engine(frame, x, y, model, protected)
        result = engine.metrics_calculation(metric="adverse_impact_ratio")
        fig = engine.plot_metrics(result, "AIR", metric_threshold=0.8)
        table = engine.metrics_table(result, "AIR")
        rendered(fig, draw)
        return table["AIR"].to_numpy()

    def pandas_side():
        decision = decisions(model, x)
        sums = pd.DataFrame({"rows": 1, "favourable": decision}).groupby(frame["group"].to_numpy()).sum()
        rate = sums["favourable"] / sums["rows"]
        air = (rate[protected] / rate["A"]).to_numpy()
        table = pd.DataFrame({"Group Index": range(len(protected)), "Group Category": "group",
                              "Reference Group": "A", "Protected Group": protected, "AIR": air})
        pandas_chart(air, draw)
        return table["AIR"].to_numpy()

    return {"quib": quib, "other": pandas_side}


def first_request_case(n):
    from quib.data.base import DataSet
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.pipeline import ModelPipeline

    frame = make_data(n)[0]
    dataset = DataSet(frame, "default", task_type="classification", random_state=0)
    pipeline = ModelPipeline(dataset, LogisticRegression(max_iter=1000))
    pipeline.fit(dataset.x[:20_000], dataset.y[:20_000])
    protected = GROUPS[1:]
    pairs = dict(group_category=["group"] * len(protected), reference_group=["A"] * len(protected),
                 protected_group=protected)

    def quib():
        result = FairnessAPI(pipeline, original_scale=True).model_fairness(show="metrics", metric="AIR", **pairs)
        rendered(result.figure, True)
        return result.data["AIR"].to_numpy()

    def pandas_side():
        decision = pipeline.estimator.predict_proba(dataset.x)[:, 1] >= 0.5
        sums = pd.DataFrame({"rows": 1, "favourable": decision}).groupby(frame["group"].to_numpy()).sum()
        rate = sums["favourable"] / sums["rows"]
        air = (rate[protected] / rate["A"]).to_numpy()
        pandas_chart(air, True)
        return air

    return {"quib": quib, "other": pandas_side}


def run(quick=False):
    sizes = [10_000] if quick else [200_000, 1_000_000]
    rows = []
    for n in sizes:
        for peer in ("pandas", "fairlearn"):
            other = "predict_proba + one groupby" if peer == "pandas" else "fairlearn MetricFrame"
            rows.append(compare_in_turn(fitted_case, n, f"from a fitted model: fit, 5 pairs, AIR + precision + recall vs {other}",
                                {"peer": peer}, rounds=15 if peer == "pandas" else 3))
        for peer in ("pandas", "fairlearn"):
            other = "one groupby" if peer == "pandas" else "fairlearn MetricFrame"
            rows.append(compare_in_turn(prepared_case, n, f"prepared engine: 3 metrics, 5 pairs x {SEGMENTS} segments vs {other}",
                                {"peer": peer}, rounds=15 if peer == "pandas" else 3))
    for n in ([10_000] if quick else [10_000, 100_000, 1_000_000]):
        what = "first request of the fairness API: construction, 5 pairs, AIR, chart drawn vs predict_proba, groupby, one chart drawn"
        rows.append(compare_in_turn(first_request_case, n, what, {}))
    for n in ([10_000] if quick else [200_000]):
        for draw in (False, True):
            what = "metrics view from a fitted model: 3 pairs, AIR, chart and table vs predict_proba, groupby, one chart"
            rows.append(compare_in_turn(view_case, n, what + (", drawn" if draw else ""), {"draw": draw}))
    return rows


if __name__ == "__main__":
    from harness import main

    sys.exit(main())
