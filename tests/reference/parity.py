"""Loan data as a user has it (scores and incomes of different ranges, an income with missing
values, text categories, columns not in sorted order, a text target), the pipelines the fairness
tests fit on it, and the adverse impact ratio and the quantile segments written directly with
pandas and numpy."""

import numpy as np
import pandas as pd


def loan_frame(n=600, seed=3, target="approved"):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "zeta_score": rng.normal(600.0, 80.0, n),
        "annual_income_in_dollars": rng.lognormal(10.5, 0.6, n),
        "gender": rng.choice(["female", "male", "nonbinary"], n, p=[0.45, 0.45, 0.1]),
        "age": rng.integers(18, 80, n),
    })
    frame.loc[rng.choice(n, 30, replace=False), "annual_income_in_dollars"] = np.nan
    income = np.log(frame["annual_income_in_dollars"].fillna(36000.0) / 36000.0)
    signal = (frame["zeta_score"] - 600.0) / 60.0 + 0.8 * (frame["gender"] == "male") + income
    if target == "approved":
        frame[target] = np.where(rng.uniform(size=n) < 1 / (1 + np.exp(-signal)), "yes", "no")
    else:
        frame[target] = 5000.0 + 1500.0 * signal + rng.normal(0.0, 500.0, n)
    return frame


def loan_pipeline(frame, target="approved", name="linear", strength=1.0):
    """A linear model behind a median imputer and a scaler (the income has missing values)."""
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LogisticRegression, Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    from quib.data.base import DataSet
    from quib.workflow.pipeline import ModelPipeline

    task = "classification" if target == "approved" else "regression"
    last = LogisticRegression(C=strength, max_iter=1000) if task == "classification" else Ridge(alpha=1 / strength)
    ds = DataSet(frame, target, task_type=task, feature_types={"gender": "categorical"}, random_state=0)
    return ModelPipeline(ds, make_pipeline(SimpleImputer(strategy="median"), StandardScaler(), last), name=name).fit()


def adverse_impact_ratio(favorable, reference, protected):
    """Favourable rate of the protected rows over that of the reference rows (0/1 memberships)."""
    favorable, reference, protected = (np.asarray(a, dtype=float) for a in (favorable, reference, protected))
    return (favorable @ protected / protected.sum()) / (favorable @ reference / reference.sum())


def quantile_labels(values, bins, name):
    """Bins from the lower-value quantiles at i / bins, assigned in turn: rows with
    lower <= value < upper (the last bin: <= upper) take the bin's label; missing values keep
    "Missing"."""
    values = pd.Series(values).to_numpy()
    known = np.sort(values[~pd.isna(values)])
    step = 1 / bins
    bounds = [known[int(np.floor(i * step * (known.size - 1)))] for i in range(bins)] + [known[-1]]
    text = [str(np.round(b, 2)) for b in bounds]
    labels = np.full(values.size, "Missing", dtype=object)
    for i in range(bins):
        last = i == bins - 1
        inside = (values >= bounds[i]) & ((values <= bounds[i + 1]) if last else (values < bounds[i + 1]))
        labels[inside] = "%s<=%s%s%s" % (text[i], name, "<=" if last else "<", text[i + 1])
    return list(labels)


def plain_charts(monkeypatch):
    """solas-ai lays its charts out in a headless browser, seconds per chart: tests that do not look
    at the chart's contents get an empty plotly figure from plot() instead."""
    import plotly.graph_objects as go
    from solas_disparity.types import Disparity

    monkeypatch.setattr(Disparity, "plot", property(lambda self: go.Figure, lambda self, value: None))
