"""SHAP and LIME explainers beside the direct calls of the shap and lime libraries a user would make.

One XGBoost regressor (100 trees of depth 4, one thread) fitted on a 10-feature Friedman set of
10,000 rows. quib: ``SHAP(model, sample_size=k).fit(x)`` then ``global_explain_data()``, and
``LIME(model).fit(x, y)`` then ``local_explain_data(row)`` for each of the first k rows. Beside them,
the same steps written directly on the libraries: shap's independent masker of 500 background rows,
``shap.Explainer`` on the model, ``shap.sample`` of k rows and the explainer called on them; lime's
``LimeTabularExplainer`` with the same settings, reseeded and asked ``explain_instance`` for each row,
its coefficients divided by the explainer's scale and multiplied by the row's deviation from the
training mean. Both sides give the same numbers. The note gives the share of each side's time spent
inside the library's explanation call (shap's explainer, lime's ``explain_instance``) and, for LIME,
inside the model's ``predict``, which lime calls on its neighbourhood of every row.

    python benchmarks/bench_shap_lime.py [--quick]
"""
import copy
import functools
import time

import numpy as np
from harness import compare

ROWS = 10_000
FEATURES = 10
BACKGROUND = 500


@functools.lru_cache(maxsize=1)
def _fitted():
    from sklearn.datasets import make_friedman1
    from xgboost import XGBRegressor

    x, y = make_friedman1(n_samples=ROWS, n_features=FEATURES, noise=1.0, random_state=0)
    model = XGBRegressor(n_estimators=100, max_depth=4, n_jobs=1, random_state=0).fit(x, y)
    return x, y, model


class _Meter:
    """Accumulates the time spent inside chosen callables, replaced by timed ones on their owner."""

    def __init__(self):
        self.seconds = {}

    def wrap(self, owner, name, key):
        original = getattr(owner, name)

        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                self.seconds[key] = self.seconds.get(key, 0.0) + time.perf_counter() - start

        setattr(owner, name, timed)
        return original

    def run(self, fn):
        """(numbers, {key: seconds inside}, wall seconds) of one call of fn."""
        self.seconds = {}
        start = time.perf_counter()
        numbers = fn()
        return numbers, dict(self.seconds), time.perf_counter() - start


# ---------------------------------------------------------------- SHAP

def _shap_quib(model, x, y, k):
    from quib.explainer import SHAP

    explainer = SHAP(model, masker_sample_size=BACKGROUND, sample_size=k)
    explainer.fit(x)
    values = explainer.global_explain_data().value["shap_values"]
    return values.values, values.base_values, values.data


def _shap_other(model, x, y, k):
    import pandas as pd
    import shap

    names = ["X%d" % j for j in range(x.shape[1])]
    masker = shap.maskers.Independent(x, max_samples=BACKGROUND)
    explainer = shap.Explainer(model, masker, feature_names=names)
    values = explainer(pd.DataFrame(shap.sample(x, k), columns=names))
    return values.values, values.base_values, values.data


def shap_values(k):
    import shap

    import quib.explainer.shap  # noqa: F401 - loaded before the timing

    x, y, model = _fitted()
    meter = _Meter()
    meter.wrap(shap.explainers.Tree, "__call__", "library")  # the explainer shap picks for the model
    model = copy.deepcopy(model)
    return {"quib": lambda: meter.run(lambda: _shap_quib(model, x, y, k)),
            "other": lambda: meter.run(lambda: _shap_other(model, x, y, k))}


# ---------------------------------------------------------------- LIME

def _lime_quib(model, x, y, k):
    from quib.explainer import LIME

    explainer = LIME(model)
    explainer.fit(x, y)
    effects, weights, names = [], [], []
    for row in x[:k]:
        value = explainer.local_explain_data(row).value
        effects.append(value["effect"])
        weights.append(value["weight_0"] + value["weight_1"])
        names.append([int(n[1:]) for n in value["feature_names"]])
    return effects, weights, names


def _lime_other(model, x, y, k):
    from lime.lime_tabular import LimeTabularExplainer

    explainer = LimeTabularExplainer(x, feature_names=["X%d" % j for j in range(x.shape[1])],
                                     discretize_continuous=False, verbose=False, mode="regression",
                                     random_state=0, categorical_features=[])
    scale, mean = explainer.scaler.scale_, explainer.scaler.mean_
    effects, weights, names = [], [], []
    for row in x[:k]:
        explainer.random_state.seed(0)
        pairs = np.array(explainer.explain_instance(row, model.predict, num_features=1000).local_exp[1])
        weight = np.zeros(row.size)
        weight[pairs[:, 0].astype(int)] = pairs[:, 1] / scale[pairs[:, 0].astype(int)]
        effect = weight * (row - mean)
        order = np.argsort(np.abs(effect))
        effects.append(effect[order])
        weights.append(weight[order])
        names.append(list(order))
    return effects, weights, names


def lime_weights(k):
    from lime.lime_tabular import LimeTabularExplainer

    import quib.explainer.lime  # noqa: F401 - loaded before the timing

    x, y, model = _fitted()
    meter = _Meter()
    meter.wrap(LimeTabularExplainer, "explain_instance", "library")
    model = copy.deepcopy(model)
    meter.wrap(model, "predict", "predict")  # an instance attribute: both sides hand it to lime
    return {"quib": lambda: meter.run(lambda: _lime_quib(model, x, y, k)),
            "other": lambda: meter.run(lambda: _lime_other(model, x, y, k))}


# ---------------------------------------------------------------- table

def _check(quib, other):
    from harness import rel_diff

    return max(rel_diff(list(a), list(b)) for a, b in zip(quib[0], other[0]))


def _note(quib, other):
    def share(side, key):
        return "%.0f%%" % (100 * side[1].get(key, 0.0) / side[2])

    text = "in the library: %s / %s" % (share(quib, "library"), share(other, "library"))
    if "predict" in quib[1]:
        text += "; in predict: %s / %s" % (share(quib, "predict"), share(other, "predict"))
    return text + " (quib / other)"


def run(quick=False):
    shap_sizes = [100] if quick else [100, 500]
    lime_sizes = [5] if quick else [5, 20]
    rows = [compare(shap_values, k, "SHAP.global_explain_data vs shap.Explainer",
                    label=f"{k} of {ROWS:,} x {FEATURES}", check=_check, note=_note) for k in shap_sizes]
    rows += [compare(lime_weights, k, "LIME.local_explain_data vs explain_instance",
                     label=f"{k} rows of {ROWS:,} x {FEATURES}", check=_check, note=_note) for k in lime_sizes]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
