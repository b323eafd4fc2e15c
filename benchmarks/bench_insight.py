"""InterpretAPI: construction and every show key of a GAM, an EBM and (when its module is present)
an XGB2 model, against the same steps called directly on the model's interpreters.

A user without the interpretation API calls ``parse_model()`` once and ``global_interpret`` on the
training rows (the API asks for a second interpreter, for the test rows, without preparing it), then each view's ``get_...`` and ``plot_...`` and builds the table with pandas. Both
sides compute the same thing, so the check compares the importances (construction) and the tables
(views). Models are fitted once on 20,000 rows of 10 features; the dataset of the pipeline has n
rows, 80% of them training rows. The note gives the share of quib's time spent inside the model's
own methods (partial_dependence, predict, decision_function, predict_proba), measured on one
instrumented run.
"""
import functools
import math
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from harness import compare, rel_diff, share_inside  # noqa: E402

from quib.config import INTERPRET_SUPPORT  # noqa: E402
from quib.data.base import DataSet  # noqa: E402
from quib.models import EBMRegressor, GAMRegressor  # noqa: E402
from quib.workflow.insightdesk import InterpretAPI  # noqa: E402
from quib.workflow.pipeline import ModelPipeline  # noqa: E402

warnings.filterwarnings("ignore")
N_FEATURES = 10
FIT_ROWS = 20_000
MODEL_METHODS = ("partial_dependence", "predict", "decision_function", "predict_proba")


def _frame(n, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, N_FEATURES))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + 0.5 * X[:, 2] ** 2 + X[:, 3] * X[:, 4] + rng.normal(scale=0.1, size=n)
    frame = pd.DataFrame(X, columns=["X%d" % j for j in range(N_FEATURES)])
    frame["y"] = y
    return frame


def _kinds():
    from quib.models import QBREGRESSOR

    return (["xgb2"] if "xgb2" in QBREGRESSOR else []) + ["gam", "ebm"]


@functools.lru_cache(maxsize=None)
def _model(kind):
    frame = _frame(FIT_ROWS, seed=1)
    X, y = frame.iloc[:, :N_FEATURES].to_numpy(), frame["y"].to_numpy()
    if kind == "gam":
        return GAMRegressor(n_splines=10).fit(X, y)
    if kind == "ebm":
        return EBMRegressor(interactions=5, outer_bags=2, max_rounds=1000).fit(X, y)
    from quib.models import QBREGRESSOR

    return QBREGRESSOR["xgb2"](n_estimators=100, max_depth=2).fit(X, y)


@functools.lru_cache(maxsize=None)
def _pipeline(kind, n):
    dataset = DataSet(_frame(n), "y", task_type="regression", random_state=0)
    return ModelPipeline(dataset, _model(kind))


def _direct_construction(pipeline):
    unp_train = pipeline.estimator.parse_model()
    X, y, w = pipeline.get_data(train=True)
    unp_train.global_interpret(X=X, y=y, sample_weight=w)
    return unp_train


def construction(n, kind):
    pipeline = _pipeline(kind, n)
    return {"quib": lambda: np.sort(InterpretAPI(pipeline).unp.get_fi().value["importance"]),
            "other": lambda: np.sort(_direct_construction(pipeline).get_fi().value["importance"])}


# The options of each key, and the same view called directly on the prepared interpreter.
def _options(show):
    if show == "global_effect_plot":
        return dict(uni_feature="X1")
    return {}


def _direct_view(api, show):
    unp = api.unp
    if show == "global_fi":
        r = unp.get_fi()
        unp.plot_fi(r, figsize=(8, 6))
        return pd.DataFrame({"Feature Name": r.value["feature_names"], "Importance": r.value["importance"]})
    if show == "global_ei":
        r = unp.get_ei()
        unp.plot_ei(r, figsize=(8, 6))
        return pd.DataFrame({"Effect Name": r.value["effect_names"], "Importance": r.value["importance"]})
    if show == "global_effect_plot":
        r = unp.get_effect("X1")
        unp.plot_main_effect(r, scaler=None, figsize=(8, 6))
        return pd.DataFrame(np.vstack([r.value["grid_values"][0], r.value["outputs"]]).T, columns=["X1", "values"])
    X, y, _ = api.pipeline.get_data(train=True)
    if show == "local_fi":
        r = unp.get_local_fi(X=X[[0]], y=y[[0]], centered=True)
        unp.plot_local_fi(r, scaler=None, figsize=(8, 6))
        return pd.DataFrame({"Feature Name": r.value["feature_names"], "Feature Value": r.value["feature_values"],
                             "Effect": r.value["feature_scores"]})
    r = unp.get_local_ei(X=X[[0]], y=y[[0]])
    unp.plot_local_ei(r, scaler=None, figsize=(8, 6))
    return pd.DataFrame({"Feature Name": r.value["effect_names"],
                         "Feature Value": pd.Series(r.value["effect_values"], dtype=object),
                         "Importance": r.value["effect_scores"]})


def _column(values):
    """A table's column as numbers (each cell as an array: an interaction's cell holds a value per
    feature) when every cell holds numbers, else as texts. A column of feature values holds Python
    objects, since a category shows by its name: it is compared by its items, not left out."""
    try:
        return "numbers", [np.atleast_1d(np.asarray(v, dtype=float)) for v in values]
    except (TypeError, ValueError):
        return "texts", [str(v) for v in values]


def same_table(quib, other):
    """The relative difference of two views' tables: infinite when their columns, a column's kind
    or a text cell differ, else the largest over their columns of numbers."""
    if list(quib.columns) != list(other.columns) or len(quib) != len(other):
        return math.inf
    worst = 0.0
    for name in quib.columns:
        (kind, a), (other_kind, b) = _column(quib[name]), _column(other[name])
        if kind != other_kind or (kind == "texts" and a != b):
            return math.inf
        if kind == "numbers":
            worst = max(worst, rel_diff(a, b))
    return worst


def view(n, kind, show):
    api = InterpretAPI(_pipeline(kind, n))

    def quib():
        table = api.model_interpret(show, **_options(show)).data
        plt.close("all")
        return table

    def other():
        table = _direct_view(api, show)
        plt.close("all")
        return table

    return {"quib": quib, "other": other}


def model_share(estimator, call):
    """Fraction of one call of `call` spent inside the estimator's own methods; a method that
    calls another of them is counted once."""
    methods = {}
    for c in type(estimator).__mro__:
        for name in MODEL_METHODS:
            if name in c.__dict__ and name not in methods:
                methods[name] = c
    try:
        return share_inside(call, [(c, name) for name, c in methods.items()])
    finally:
        plt.close("all")


def run(quick):
    rows = []
    for n in [10_000] if quick else [100_000]:
        for kind in _kinds():
            pipeline = _pipeline(kind, n)
            share = model_share(pipeline.estimator, lambda: InterpretAPI(pipeline))
            rows.append(compare(construction, n, f"InterpretAPI construction ({kind}) vs parse_model + "
                                "global_interpret directly", params={"kind": kind}, tolerance=1e-12,
                                note=lambda a, b, share=share: f"inside the model: {share:.1%}"))
            api = InterpretAPI(pipeline)
            for show in INTERPRET_SUPPORT[kind]:
                share = model_share(pipeline.estimator, lambda: api.model_interpret(show, **_options(show)))
                rows.append(compare(view, n, f"model_interpret {show} ({kind}) vs interpreter calls",
                                    params={"kind": kind, "show": show}, tolerance=1e-12, check=same_table,
                                    note=lambda a, b, share=share: f"inside the model: {share:.1%}"))
    return rows


if __name__ == "__main__":
    import sys

    from harness import main

    sys.exit(main())
