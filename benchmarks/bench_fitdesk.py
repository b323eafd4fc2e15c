"""A training run and its leaderboard through ModelAPI against the same steps by hand.

quib: ``singlerun`` (fit on the training rows, timed, then every scorer of the dataset on the test
and the training rows) and ``get_leaderboard``. Beside it, what a user writes instead: the same
estimator fitted on the same rows, scikit-learn's scorers (negated MSE and MAE, R2) on both splits
and a pandas table of the formatted metrics. The model is a linear regression on 8 features, so
that the figures show what the API adds around the model; rel. diff compares the raw scores.

    python benchmarks/bench_fitdesk.py          # 10^4, 10^5 and 10^6 rows
    python benchmarks/bench_fitdesk.py --quick  # 2000 rows
"""
import sys
import time
import warnings

import harness
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer

from quib.data.base import DataSet
from quib.workflow.fitdesk import ModelAPI

warnings.filterwarnings("ignore")
SCORERS = {"MSE": "neg_mean_squared_error", "MAE": "neg_mean_absolute_error", "R2": "r2"}


def _dataset(n):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(n, 8)) * np.arange(1, 9) * 10, columns=["f%d" % j for j in range(8)])
    frame["y"] = frame.to_numpy() @ rng.normal(size=8) + rng.normal(size=n)
    return DataSet(frame, "y", task_type="regression", random_state=0)


def training_run(n):
    ds = _dataset(n)
    api = ModelAPI(ds, [])

    def quib():
        api.singlerun(api.make_pipeline(LinearRegression()), "linear")
        api.get_leaderboard("MSE")
        return [v for k, v in api.training_record["linear"].items() if k != "fit_time"]

    def other():
        x_train, y_train, _ = ds.get_data(train=True)
        x_test, y_test, _ = ds.get_data(test=True)
        start = time.time()
        model = LinearRegression().fit(x_train, y_train)
        fit_time = time.time() - start
        scores = {}
        for prefix, x, y in (("test_", x_test, y_test), ("train_", x_train, y_train)):
            for name, scorer in SCORERS.items():
                scores[prefix + name] = get_scorer(scorer)(model, x, y)
        table = pd.DataFrame([{k: "{:.4f}".format(abs(v) if k[-2:] != "R2" else v) for k, v in scores.items()}])
        table["Time"] = "{:.1f}".format(fit_time)
        return list(scores.values())

    return {"quib": quib, "other": other}


def run(quick=False):
    sizes = [2_000] if quick else [10_000, 100_000, 1_000_000]
    return [harness.compare(training_run, n, "singlerun + get_leaderboard vs fit, sklearn scorers, pandas table")
            for n in sizes]


if __name__ == "__main__":
    rows = run("--quick" in sys.argv)
    print(harness.machine())
    print(harness.text_table(rows))
