"""The worst rows of the resilience test, as one would select them with numpy."""
import numpy as np


def worst_reference(w, ratio, kind="stable"):
    """The worst int(n * ratio) rows: the reverse of an ascending argsort (the stable one gives
    quib's order of ties)."""
    w = np.asarray(w)
    return np.argsort(w, kind=kind)[::-1][: int(len(w) * ratio)]


def strata_reference(v, w, ratio, bins, kind="stable"):
    """Worst rows per value (fewer distinct values than bins) or per equal-count slice."""
    v, w = np.asarray(v), np.asarray(w)
    n = len(w)
    order = np.argsort(v, kind=kind)
    if len(np.unique(v)) < bins:
        strata = [np.where(v == value)[0] for value in np.unique(v)]
    else:
        strata = [order[int(n * (1 / bins) * i):int(n * (1 / bins) * (i + 1))] for i in range(bins)]
    out = []
    for stratum in strata:
        ranked = stratum[np.argsort(w[stratum], kind=kind)[::-1]]
        out.extend(ranked[: int(len(stratum) * ratio)].tolist())
    return out
