"""The fairness desk's threshold sweep and rebinning search against the same steps in numpy and pandas.

Both sides start from one FairnessAPI built on a logistic model of n rows with a text protected
attribute of six categories, five pairs registered (one reference category against each of the
other five):

- sweep: 100 decision thresholds between the smallest and the largest probability, every pair's
  adverse impact ratio and the accuracy at each threshold. quib: the desk's sweep (the rows binned
  once by threshold, the engine's group sums per bin, running totals; the accuracy scored per
  threshold). pandas (tests/reference/paritysearch.py, sweep_table): per threshold, the decisions,
  each pair's ratio from masked sums, the accuracy, a frame per threshold stacked at the end.
- rebinning: one feature coarsened into 2, 3 and 4 quantile bins (and left as it is), the model's
  probabilities on each coarsened matrix, every pair's ratio and the accuracy. quib: the desk's
  search (coarsening in place by the kernel, the ratios by the engine). numpy
  (rebinning_search): the means written with np.where per bin, the ratios from masked sums.

Both must give the same ratios and scores, row by row.

    python benchmarks/run.py paritydesk [--quick]
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare, rel_diff  # noqa: E402

from quib.data.base import DataSet  # noqa: E402
from quib.metrics import accuracy  # noqa: E402
from quib.workflow.paritydesk.paritydesk import FairnessAPI  # noqa: E402
from quib.workflow.pipeline import ModelPipeline  # noqa: E402
from tests.reference.paritysearch import rebinning_search, sweep_table  # noqa: E402

THRESHOLDS = 100
GROUPS = ["A", "B", "C", "D", "E", "F"]
SETTINGS = {"balance": {"type": "quantile", "value": (2, 4)}}


def make_api(n, seed=0):
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(50_000, 12_000, n),
        "group": rng.choice(GROUPS, n),
        "balance": rng.gamma(2.0, 800.0, n),
        "tenure": rng.integers(0, 40, n),
    })
    logit = (frame["income"] - 50_000) / 12_000 - (frame["balance"] - 1600) / 1200 + (frame["group"] == "A") * 0.5
    frame["default"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    pipe = ModelPipeline(DataSet(frame, "default", task_type="classification", random_state=0),
                         LogisticRegression(max_iter=500)).fit()
    api = FairnessAPI(pipe, original_scale=True)
    api.set_groups(group_category=["group"] * 5, reference_group=["A"] * 5, protected_group=GROUPS[1:])
    api.set_favorable(favorable_class=1, favorable_threshold=0.5)
    return api


def pairs_of(api):
    return list(zip(api.get_reference(), api.get_protected()))


def sweep_case(n):
    api = make_api(n)

    def quib():
        table = api._get_thresholding_grid(THRESHOLDS, "AIR", accuracy, "ACC")
        return [table["Fairness_result"].to_numpy(), table["Performance_result"].to_numpy(dtype=float)]

    def other():
        table = sweep_table(api.get_df(), "default", pairs_of(api), THRESHOLDS, "adverse_impact_ratio", accuracy)
        return [table["Fairness_result"].to_numpy(dtype=float), table["Performance_result"].to_numpy(dtype=float)]

    return {"quib": quib, "other": other}


def rebinning_case(n):
    api = make_api(n)
    x, y, _ = api.pipeline.get_removed_data()

    def quib():
        table = api._get_binning_output("AIR", "ACC", SETTINGS)
        return [table["AIR"].to_numpy(dtype=float), table["ACC"].to_numpy(dtype=float)]

    def other():
        rows = rebinning_search(x, y, api.get_df(), pairs_of(api), api.estimator, api.feature_names,
                                api.feature_types, SETTINGS, scoring_func=accuracy)
        return [np.array([r[2] for r in rows], dtype=float), np.array([r[3] for r in rows], dtype=float)]

    return {"quib": quib, "other": other}


def run(quick=False):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    rows = []
    for n in sizes:
        rows.append(compare(sweep_case, n, "fairness threshold sweep (%d thresholds, 5 pairs)" % THRESHOLDS,
                            label=f"{n:,} rows", check=rel_diff))
        rows.append(compare(rebinning_case, n, "fairness rebinning search (4 configurations, 5 pairs)",
                            label=f"{n:,} rows", check=rel_diff))
    return rows


if __name__ == "__main__":
    from harness import main

    sys.exit(main())
