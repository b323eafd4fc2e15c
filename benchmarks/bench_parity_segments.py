"""The quantile segments of FairnessAPI_solas's segmented view against the same labels written
with a loop over the bins.

Both sides label every row of an income column (lognormal, 2% missing) with its quantile bin:
lower-value quantiles at i / bins, rows with lower <= value < upper taking bin i (the last bin
closed), missing values "Missing". The loop (tests/reference/parity.py, quantile_labels) is what
a user writes: one boolean mask and one assignment per bin. quib orders only the bounds' places
and places every row with one binary search. Both must give the same label on every row.

    python benchmarks/run.py parity_segments [--quick]
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import compare  # noqa: E402

from quib.diagnoser.external.fairness_solas import quantile_segments  # noqa: E402
from tests.reference.parity import quantile_labels  # noqa: E402

NAME = "annual_income_in_dollars"


def incomes(n, seed=0):
    rng = np.random.default_rng(seed)
    values = rng.lognormal(10.5, 0.6, n)
    values[rng.choice(n, n // 50, replace=False)] = np.nan
    return pd.Series(values)


def labels_case(n, bins):
    values = incomes(n)
    return {"quib": lambda: list(quantile_segments(values, bins, NAME)),
            "other": lambda: quantile_labels(values, bins, NAME)}


def same(a, b):
    return 0.0 if a == b else float("inf")


def run(quick=False):
    sizes = [10_000] if quick else [100_000, 1_000_000]
    return [compare(labels_case, n, "quantile segments, %d bins" % bins, params={"bins": bins}, check=same)
            for n in sizes for bins in (5, 20)]


if __name__ == "__main__":
    from harness import main

    sys.exit(main())
