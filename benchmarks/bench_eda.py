"""The mixed-type association matrix of the exploratory charts (MultivariatePlot) against the pandas
formulation a user would write: ``corr(method="spearman")``, ``corr(method=callable)`` with the
symmetric uncertainty coefficient and ``corrwith(method=callable)`` with the correlation ratio."""
import numpy as np
import pandas as pd
from harness import compare

from quib.data.eda import MultivariatePlot
from tests.reference.eda import pandas_mixed_association

NUMERICAL, CATEGORICAL = 30, 20


def _table(n):
    """30 numerical columns of different scales (a few with missing values, some tied to a
    category) and 20 categorical ones, text and integer codes, from 2 to 200 categories."""
    rng = np.random.default_rng(0)
    columns, meta = {}, {}
    for j in range(CATEGORICAL):
        k = [2, 3, 5, 12, 40, 200][j % 6]
        codes = rng.integers(0, k, n)
        name = f"cat_{(j * 7) % CATEGORICAL:02d}"
        columns[name] = np.array([f"c{i}" for i in range(k)], dtype=object)[codes] if j % 2 else codes
        meta[name] = "categorical"
    base = columns["cat_00"].astype(float)
    for j in range(NUMERICAL):
        values = rng.normal(j, 10.0 ** (j % 5), n) + (base * j if j % 3 == 0 else 0)
        if j % 4 == 0:
            values[rng.random(n) < 0.03] = np.nan
        name = f"num_{(j * 11) % NUMERICAL:02d}"
        columns[name] = values
        meta[name] = "numerical"
    return pd.DataFrame(columns), meta


def matrix(n):
    frame, meta = _table(n)
    return {
        "quib": lambda: MultivariatePlot(frame, meta).heatmap.correlation.to_numpy(),
        "other": lambda: pandas_mixed_association(frame, meta).to_numpy(),
    }


def run(quick):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    return [compare(matrix, n, "MultivariatePlot matrix, 30 numerical + 20 categorical vs pandas corr(method=callable)",
                    label=f"{n:,} x 50") for n in sizes]


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
