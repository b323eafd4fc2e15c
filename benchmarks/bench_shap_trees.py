"""SHAP values of the package's boosted trees by shap's tree algorithm beside its exact algorithm.

A lending-shaped table of 2,000 rows and 13 features (incomes and amounts of different ranges,
tenures and ages with ties, two text categories coded by the data set) with a 0/1 default target.
quib: ``SHAP(model).fit(x)`` then ``global_explain_data()`` on an XGB2 classifier and an XGB1
regressor, which hand shap the model's trees. Beside it, what explaining these models cost before:
shap's exact explainer on the same function (the log-odds, or the prediction), with the same
independent masker of 500 background rows, on the same sampled rows. Both sides give the same
values; shap's tree algorithm holds thresholds and leaf values in single precision, hence a
tolerance of 1e-6 relative to the largest value.

Two rows explain scikit-learn's HistGradientBoostingClassifier (100 rounds of 31 leaves) of 10 and
of 30 features, 500 rows over a background of 500, on 3 cores: quib computes the exact values
from the model's trees; beside it, shap's own tree algorithm on the same model, masker and rows.
The two differ where shap's values miss (they do not add up to the model's output): the note
gives the largest miss of each side's values from the model's log-odds.

Three rows explain a HistGradientBoostingClassifier of three classes (100 rounds of 31 leaves a
class) on class 1's probability, on one thread: quib computes the exact values from the model's
trees; beside it, shap's exact explainer on predict_proba over the same 100 background rows (the
ones it keeps of the masker's 500) and the same rows, which is how quib explained such a model
before. At 8 and 12 features both explain the same few rows and must agree to 1e-10. The global
view of 500 rows at 15 features is timed on quib's side only; shap's side is its time on 2 of those
rows times 250 (a row takes it 2^15 x 100 model rows).

The last row builds the explanation panel (``ExplainPanel.explain_all_panel``: importance, effects,
LIME and the SHAP waterfall of row 0) on the XGB2 classifier, once as it is and once with the model
kept from the tree algorithm, which is how the panel ran before.

    python benchmarks/bench_shap_trees.py [--quick]
"""
import contextlib
import functools
import io

import numpy as np
from harness import Row, best_of, compare, rel_diff

ROWS = 2_000
BACKGROUND = 500


@functools.lru_cache(maxsize=1)
def _dataset():
    import pandas as pd

    from quib.data.base import DataSet

    rng = np.random.default_rng(0)
    n = ROWS
    frame = pd.DataFrame({
        "income": rng.lognormal(10.8, 0.5, n).round(-2),
        "loan_amount": rng.lognormal(9.5, 0.7, n).round(-1),
        "tenure": rng.integers(0, 30, n).astype(float),
        "age": rng.integers(21, 75, n).astype(float),
        "debt_ratio": rng.uniform(0, 1.2, n).round(3),
        "open_lines": rng.poisson(6, n).astype(float),
        "late_30": rng.poisson(0.3, n).astype(float),
        "late_90": rng.poisson(0.1, n).astype(float),
        "utilisation": rng.beta(2, 5, n).round(3),
        "inquiries": rng.poisson(1.5, n).astype(float),
        "region": rng.choice(["north", "south", "east", "west"], n),
        "home": rng.choice(["own", "rent", "mortgage"], n),
        "months_since_delinquent": rng.integers(0, 120, n).astype(float),
    })
    logit = (-1 + 2 * frame["debt_ratio"] - (np.log(frame["income"]) - 10.8) + 0.8 * frame["late_90"]
             + 0.4 * frame["late_30"] - 0.03 * frame["tenure"] + (frame["home"] == "rent") * 0.5)
    frame["default"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    categories = {"region": "categorical", "home": "categorical"}
    return DataSet(frame, "default", task_type="classification", feature_types=categories, random_state=0)


@functools.lru_cache(maxsize=2)
def _model(kind):
    from quib.models import XGB1Regressor, XGB2Classifier

    ds = _dataset()
    x, y, _ = ds.get_data(train=True)
    if kind == "xgb2":
        return XGB2Classifier(n_estimators=100).fit(x, y)
    return XGB1Regressor(n_estimators=100).fit(x, np.log(ds.get_data(train=True)[0][:, 0]) + y)


def _explained(model):
    """The function the trees add up to: the booster's log-odds, or the prediction."""
    if hasattr(model, "estimator_"):
        return lambda rows: model.estimator_.predict(np.asarray(rows), output_margin=True).astype(float)
    return model.predict


def shap_values(k, kind="xgb2"):
    import shap

    from quib.explainer import SHAP

    x = _dataset().x
    model = _model(kind)

    def ours():
        explainer = SHAP(model, masker_sample_size=BACKGROUND, sample_size=k)
        explainer.fit(x)
        return explainer.global_explain_data().value["shap_values"].values

    def exact():
        masker = shap.maskers.Independent(x, max_samples=BACKGROUND)
        explainer = shap.explainers.Exact(_explained(model), masker)
        return explainer(shap.sample(x, k), silent=True).values

    return {"quib": ours, "other": exact}


@functools.lru_cache(maxsize=2)
def _boosted(features):
    """A HistGradientBoostingClassifier on 2,000 rows of `features` columns of different ranges
    (amounts, counts with ties, shares), with a 0/1 target of a few of them."""
    from sklearn.ensemble import HistGradientBoostingClassifier

    rng = np.random.default_rng(features)
    n = ROWS
    x = np.column_stack([rng.lognormal(9 + j % 3, 0.6, n).round(-1) if j % 3 == 0 else
                         rng.poisson(3 + j, n).astype(float) if j % 3 == 1 else rng.uniform(0, 1, n).round(3)
                         for j in range(features)])
    logit = np.log(x[:, 0]) - 9 + 0.2 * (x[:, 1] - 4) - 2 * x[:, 2] + 0.5 * (x[:, 5] > 0.5)
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    return x, HistGradientBoostingClassifier(random_state=0).fit(x, y)


def boosted_values(features):
    import shap
    from threadpoolctl import threadpool_limits

    from quib.explainer import SHAP

    x, model = _boosted(features)
    rows = shap.sample(x, 500)

    def ours():
        with threadpool_limits(limits=3):
            explainer = SHAP(model, masker_sample_size=BACKGROUND, sample_size=500)
            explainer.fit(x)
            values = explainer.global_explain_data().value["shap_values"]
        return values.values, values.values.sum(axis=1) + values.base_values - model.decision_function(values.data)

    def library():
        import pandas as pd

        with threadpool_limits(limits=3):
            masker = shap.maskers.Independent(x, max_samples=BACKGROUND)
            values = shap.Explainer(model, masker)(pd.DataFrame(rows), check_additivity=False)
        return values.values, values.values.sum(axis=1) + values.base_values - model.decision_function(rows)

    return {"quib": ours, "other": library}


@functools.lru_cache(maxsize=3)
def _three_classes(features):
    """A HistGradientBoostingClassifier of three classes on the columns of ``_boosted``, fitted on
    one thread; its classes are tiers of a score of a few of them."""
    from sklearn.ensemble import HistGradientBoostingClassifier
    from threadpoolctl import threadpool_limits

    rng = np.random.default_rng(features)
    n = ROWS
    x = np.column_stack([rng.lognormal(9 + j % 3, 0.6, n).round(-1) if j % 3 == 0 else
                         rng.poisson(3 + j, n).astype(float) if j % 3 == 1 else rng.uniform(0, 1, n).round(3)
                         for j in range(features)])
    score = np.log(x[:, 0]) - 9 + 0.2 * (x[:, 1] - 4) - 2 * x[:, 2] + 0.5 * (x[:, 5] > 0.5) + rng.normal(size=n)
    tiers = np.array(["bronze", "gold", "silver"])[np.digitize(score, np.quantile(score, [1 / 3, 2 / 3]))]
    with threadpool_limits(limits=1):
        return x, HistGradientBoostingClassifier(random_state=0).fit(x, tiers)


def multiclass_values(k, features):
    """quib's global view of k rows of a three-class model beside shap's exact explainer of its
    predict_proba on the same rows and background, both on one thread."""
    import shap
    from threadpoolctl import threadpool_limits

    from quib.explainer import SHAP

    x, model = _three_classes(features)
    rows = shap.sample(x, k)

    def ours():
        with threadpool_limits(limits=1):
            explainer = SHAP(model, masker_sample_size=BACKGROUND, sample_size=k)
            explainer.fit(x)
            return explainer.global_explain_data().value["shap_values"].values

    def exact():
        with threadpool_limits(limits=1):
            background = shap.maskers.Independent(x, max_samples=BACKGROUND).data
            explainer = shap.explainers.Exact(lambda r: model.predict_proba(r)[:, 1], background)
            return explainer(rows, silent=True).values

    return {"quib": ours, "other": exact}


def _global_view(features, k=500, shown=2):
    """quib's global view of k rows at `features` features on one thread; shap's exact explainer
    timed on the first `shown` of those rows and scaled to k."""
    pair = multiclass_values(k, features)
    quib_s, values = best_of(pair["quib"], repeat=1)
    few = multiclass_values(shown, features)
    other_s, theirs = best_of(few["other"], repeat=1)
    return Row("SHAP.global_explain_data (3 classes, own trees) vs shap Exact on predict_proba",
               f"HGB 3 classes, {k} of {ROWS:,} x {features}, background 100, 1 thread", quib_s,
               other_s * k / shown, None, None, rel_diff(values[:shown], theirs), 1e-10,
               note=f"shap's time: {other_s / shown:.1f} s a row on {shown} rows, times {k}")


def _misses(quib, other):
    return (f"largest miss of the log-odds: quib {np.abs(quib[1]).max():.1e}, shap {np.abs(other[1]).max():.1e}; "
            f"values apart by up to {np.abs(quib[0] - other[0]).max():.2g}")


def _panel_build(hidden):
    """Seconds to build the explanation panel on the XGB2 classifier; `hidden` keeps the model from
    the tree algorithm (the panel as it ran before)."""
    import quib.explainer.shap as module
    from quib.dashboard.reasonview import ExplainPanel
    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.reasondesk import ExplainAPI

    api = ExplainAPI(ModelPipeline(_dataset(), _model("xgb2"), name="xgb2"))
    kept = module.tree_model
    if hidden:
        module.tree_model = lambda estimator: estimator
    try:
        with contextlib.redirect_stdout(io.StringIO()):  # the panel's displays, outside a notebook
            return best_of(lambda: ExplainPanel(api, "jupyter").explain_all_panel(), repeat=1)[0]
    finally:
        module.tree_model = kept


def run(quick=False):
    import matplotlib

    matplotlib.use("Agg")
    rows = [compare(shap_values, k, "SHAP.global_explain_data (tree) vs shap Exact", label=f"XGB2, {k} of {ROWS:,} x 13",
                    tolerance=1e-6, params={"kind": "xgb2"}, check=rel_diff) for k in ([10] if quick else [20, 100])]
    rows += [compare(shap_values, k, "SHAP.global_explain_data (tree) vs shap Exact", label=f"XGB1, {k} of {ROWS:,} x 13",
                     tolerance=1e-6, params={"kind": "xgb1"}) for k in ([10] if quick else [20, 100])]
    rows += [compare(boosted_values, k, "SHAP.global_explain_data (exact, own trees) vs shap's tree algorithm",
                     label=f"HGB classifier, 500 x {k}, background 500, 3 cores", check=lambda a, b: None,
                     note=_misses) for k in ([10] if quick else [10, 30])]
    rows += [compare(multiclass_values, k, "SHAP.global_explain_data (3 classes, own trees) vs shap Exact on "
                     "predict_proba", label=f"HGB 3 classes, {k} of {ROWS:,} x {p}, background 100, 1 thread",
                     tolerance=1e-10, params={"features": p}) for k, p in ([(2, 8)] if quick else [(2, 8), (4, 12)])]
    if not quick:
        rows.append(_global_view(15))
        rows.append(Row("ExplainPanel.explain_all_panel: tree vs exact", "XGB2, 2,000 x 13", _panel_build(False),
                        _panel_build(True), None, None, None,
                        note="the panel as it is / with the model kept from the tree algorithm"))
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
