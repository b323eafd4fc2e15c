"""Validate a regression model and a classifier, writing every table and figure to a folder.

    python examples/main.py --out report

Builds the Friedman regression set and a two-class set, fits a model on each through a
pipeline, runs the diagnostics and writes each table (CSV) and figure (PNG) into the folder.
"""

import argparse
import os

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import make_classification, make_friedman1  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

from quib.data.base import DataSet  # noqa: E402
from quib.diagnoser import Accuracy, AccuracyComp  # noqa: E402
from quib.workflow.pipeline import ModelPipeline  # noqa: E402


def pipeline_of(X, y, target, task_type, estimator, name):
    frame = pd.DataFrame(X, columns=["X%d" % i for i in range(X.shape[1])])
    frame[target] = y
    ds = DataSet(frame, target, task_type=task_type, random_state=0)
    return ModelPipeline(ds, estimator, name=name).fit()


def regression_pipeline():
    X, y = make_friedman1(n_samples=2000, n_features=10, noise=1.0, random_state=0)
    return pipeline_of(X, y, "y", "regression", GradientBoostingRegressor(random_state=0), "GBM")


def classification_pipeline():
    X, y = make_classification(n_samples=2000, n_features=8, n_informative=5, random_state=0)
    return pipeline_of(X, y, "target", "classification", LogisticRegression(max_iter=1000), "Logistic")


class Report:
    def __init__(self, folder):
        self.folder = folder
        self.items = []
        os.makedirs(folder, exist_ok=True)

    def table(self, name, frame):
        path = os.path.join(self.folder, name + ".csv")
        frame.to_csv(path)
        self.items.append((name, os.path.basename(path)))

    def figure(self, name, fig):
        path = os.path.join(self.folder, name + ".png")
        fig.savefig(path, dpi=80)
        plt.close(fig)
        self.items.append((name, os.path.basename(path)))

    def write_index(self):
        rows = "\n".join('<li><a href="%s">%s</a></li>' % (f, n) for n, f in self.items)
        with open(os.path.join(self.folder, "index.html"), "w") as fh:
            fh.write("<html><body><h1>quib validation report</h1><ul>\n%s\n</ul></body></html>\n" % rows)


def accuracy_views(report, prefix, pipeline, residual_feature):
    data = pipeline.get_data_dict()
    diag = Accuracy(estimator=pipeline.estimator, task_type=pipeline.dataset.task_type)
    diag.fit(**data)
    report.table(prefix + "accuracy_table", Accuracy.display_table(diag.get_result()))
    result = diag.get_residual(residual_feature, use_test=True)
    report.figure(prefix + "accuracy_residual",
                  Accuracy.plot_residual(result, scaler=pipeline.transform_original))
    if pipeline.dataset.task_type == "classification":
        report.figure(prefix + "accuracy_plot", Accuracy.plot_classification_metrics(diag.get_classification_plot()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="report", help="folder for the tables and figures")
    args = parser.parse_args()
    report = Report(args.out)

    reg = regression_pipeline()
    accuracy_views(report, "regression_", reg, "X0")
    cls = classification_pipeline()
    accuracy_views(report, "classification_", cls, "X0")

    ds = reg.dataset
    comp = AccuracyComp({reg.name: reg.estimator}, task_type="regression")
    comp.fit(x=ds.x, y=ds.y, train_idx=ds.train_idx, test_idx=ds.test_idx)
    for metric in ("MSE", "R2"):
        report.figure("regression_compare_" + metric, AccuracyComp.plot_metric(comp.diagnose_metric(metric)))
    report.table("regression_compare_scores", comp.scoring)

    report.write_index()
    print("Wrote %d tables and figures to %s" % (len(report.items), os.path.abspath(args.out)))


if __name__ == "__main__":
    np.random.seed(0)
    main()
