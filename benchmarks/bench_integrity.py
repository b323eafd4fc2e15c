"""The integrity checks and the split's drift tests on 50 columns, against the pandas/scipy
formulations a user would write: the single-column table with pandas' column operations, duplicated
rows by pandas' duplicated and groupby, PSI as one np.histogram per column, KS and WD1 by scipy
column by column, and the drift view with its figure against the same histograms.

evidently's column drift is not set beside them: every evidently release that installs on numpy 2
needs pydantic 2, and the package's fairness peer (solas-ai) pins pydantic 1, so the two cannot
share an environment."""
import math

import numpy as np
import pandas as pd
from harness import compare

from quib.data.soundnessaudit.soundnessaudit import DataIntegrityCheck
from quib.data.splitaudit.splitaudit import TrainTestValidation
from quib.distances import _feature_distances
from tests.reference.distance import numpy_bucket_distance, pandas_category_distance, scipy_distance
from tests.reference.integrity import pandas_duplicate_groups, pandas_single_column_check_by_columns

COLUMNS = 50


def _table(n, text_columns=4):
    """50 columns: numbers of different ranges with some missing values, a few integer columns,
    and text categories; 1% of the rows repeat earlier ones."""
    rng = np.random.default_rng(0)
    data = {}
    for j in range(COLUMNS - text_columns):
        if j % 10 == 3:
            data[f"count_{j}"] = rng.integers(0, 20, n)
        else:
            values = rng.normal(10.0 ** (j % 6), 1 + j, n)
            values[rng.random(n) < 0.01] = np.nan
            data[f"x{j}"] = values
    words = np.array(["Oslo", "Lima", "Pune", "Kyiv", "--", "12", "a rather long free-text remark"], dtype=object)
    for j in range(text_columns):
        data[f"city_{j}"] = words[rng.integers(0, len(words), n)]
    frame = pd.DataFrame(data)
    copies = rng.choice(n, n // 100, replace=False)
    frame.iloc[copies[: len(copies) // 2]] = frame.iloc[copies[len(copies) // 2:]].to_numpy()
    return frame


def single_column(n):
    data = _table(n)
    return {
        "quib": lambda: DataIntegrityCheck(data, None).single_column_check().data,
        "other": lambda: pandas_single_column_check_by_columns(data),
    }


def duplicates(n):
    data = _table(n)

    def groups():
        table = DataIntegrityCheck(data, None).duplicated_samples()
        return [(list(label), tuple(row)) for label, row in zip(table.index, table.itertuples(index=False))]

    return {"quib": groups, "other": lambda: pandas_duplicate_groups(data)}


def _same_table(a, b):
    return 0.0 if a.to_dict() == b.to_dict() else math.inf


def _same_groups(a, b):
    def same(x, y):
        return x == y or (isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y))

    ok = len(a) == len(b) and all(la == lb and all(same(x, y) for x, y in zip(va, vb))
                                  for (la, va), (lb, vb) in zip(a, b))
    return 0.0 if ok else math.inf


def _halves(n):
    data = _table(n, text_columns=0)
    cut = int(n * 0.8)
    # The test half drifts: a shift in every fifth column.
    data.iloc[cut:, ::5] = data.iloc[cut:, ::5] * 1.1 + 0.5
    return data, np.arange(cut), np.arange(cut, n)


def drift(n, method):
    # Both sides start from the halves' values, as the two-sample test receives them.
    data, train, test = _halves(n)
    a, b = data.iloc[train].values, data.iloc[test].values
    types = ["numerical"] * COLUMNS

    def per_column():
        if method in ("KS", "WD1"):
            return [scipy_distance(a[:, j], b[:, j], method) for j in range(COLUMNS)]
        return [numpy_bucket_distance(a[:, j], b[:, j], "uniform", method) for j in range(COLUMNS)]

    return {"quib": lambda: list(_feature_distances(a, b, types, method, "uniform")), "other": per_column}


def category_drift(n):
    # Every column a category of 24 codes, the test half with one code moved into its neighbour:
    # PSI takes one bucket per category, as pandas' value_counts of both halves do.
    rng = np.random.default_rng(1)
    cut = int(n * 0.8)
    codes = rng.integers(0, 24, (n, COLUMNS)).astype(float)
    # column-major, as a frame's values reach the two-sample test
    a, b = np.asfortranarray(codes[:cut]), np.asfortranarray(codes[cut:])
    b[b == 4] = 5
    types = ["categorical"] * COLUMNS
    return {"quib": lambda: list(_feature_distances(a, b, types, "PSI", "uniform")),
            "other": lambda: [pandas_category_distance(a[:, j], b[:, j]) for j in range(COLUMNS)]}


def feature_drift(n):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    data, train, test = _halves(n)
    meta = dict.fromkeys(data.columns, "numerical")

    def quib():
        result = TrainTestValidation(data, train, test, meta).feature_drift()
        plt.close("all")
        return result.data["PSI"].tolist()

    def other():
        a, b = data.iloc[train].values, data.iloc[test].values
        return [round(numpy_bucket_distance(a[:, j], b[:, j], "uniform", "PSI"), 4) for j in range(COLUMNS)]

    return {"quib": quib, "other": other}


def run(quick):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    rows = []
    for n in sizes:
        label = f"{n:,} x {COLUMNS}"
        rows.append(compare(single_column, n, "single_column_check vs pandas column operations", label=label,
                            check=_same_table))
        rows.append(compare(duplicates, n, "duplicated_samples vs pandas duplicated + groupby", label=label,
                            check=_same_groups))
        for method, what in [("PSI", "numpy histogram"), ("KS", "scipy ks_2samp"),
                             ("WD1", "scipy wasserstein_distance")]:
            rows.append(compare(drift, n, f"drift {method}, all columns vs {what} per column", label=label,
                                params={"method": method}))
        rows.append(compare(category_drift, n, "drift PSI, categorical columns vs pandas value_counts per column",
                            label=label))
        rows.append(compare(feature_drift, n, "feature_drift PSI (with its figure) vs np.histogram per column",
                            label=label, tolerance=1e-12))
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
