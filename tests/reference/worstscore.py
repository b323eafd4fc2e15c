"""Scores of the worst fractions of the rows, as one would write them with numpy and a metric."""
import numpy as np

from quib.metrics import METRIC_TABLE


def scorer_formulation(metric, y, pred, ratios, w=None, kind="stable"):
    """Rows by descending residual (the sort of `kind` reversed; the stable one gives quib's
    order of ties), the first int(n * a) scored for each ratio a. `metric` is a name of
    METRIC_TABLE or a function metric(y, pred, sample_weight=None)."""
    func = METRIC_TABLE[metric][1] if isinstance(metric, str) else metric
    order = np.argsort(np.abs(y - pred), kind=kind)[::-1]
    out = []
    for a in ratios:
        sel = order[: int(len(y) * a)]
        out.append(func(y[sel], pred[sel], sample_weight=None if w is None else w[sel]))
    return np.array(out, dtype=float)
