"""Dataset loading and preprocessing: a cached dataset read by load_online_data against pandas'
read_csv of the same file, and DataPreprocessor against the scikit-learn ColumnTransformer a user
would build for the same encoding and scaling."""
import math
import os
import tempfile

import numpy as np
import pandas as pd
from harness import compare

from quib.data import sampleingest
from quib.data.prepkit import DataPreprocessor


def _table(n):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "MedInc": rng.uniform(0.5, 15, n).round(4),
        "Ocean": rng.choice(["INLAND", "NEAR BAY", "<1H OCEAN", "ISLAND", "NEAR OCEAN"], n),
        "AveRooms": rng.lognormal(1.6, 0.3, n).round(3),
        "Population": rng.integers(3, 35000, n),
        "County": rng.choice(["c%02d" % i for i in range(58)], n),
        "AveOccup": np.where(rng.uniform(size=n) < 0.02, np.nan, rng.lognormal(1, 0.4, n)).round(3),
        "MedHouseVal": rng.uniform(0.2, 5, n).round(3),
    })


def _same_frame(a, b):
    return 0.0 if a.equals(b) else math.inf


def cached_read(n):
    """The cache file of "CaliforniaHousing_raw" in a package root of its own."""
    root = os.path.join(tempfile.gettempdir(), "quib-bench-ingest-%d" % n)
    os.makedirs(os.path.join(root, "dataset"), exist_ok=True)
    path = os.path.join(root, "dataset", "CaliforniaHousing_raw.csv")
    _table(n).to_csv(path, index=False)
    sampleingest.__file__ = os.path.join(root, "data", "sampleingest.so")
    return {"quib": lambda: sampleingest.load_online_data("CaliforniaHousing_raw"),
            "other": lambda: pd.read_csv(path)}


NUM, CAT = [0, 2, 3, 5, 6], [1, 4]


def _column_transformer(encode):
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import MinMaxScaler, OneHotEncoder, OrdinalEncoder

    if encode == "ordinal":
        coder = make_pipeline(OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=np.nan),
                              SimpleImputer(strategy="most_frequent"))
    else:
        coder = OneHotEncoder(drop="first", sparse_output=False, handle_unknown="ignore")
    return ColumnTransformer([("num", MinMaxScaler(), NUM)] + [(str(p), coder, [p]) for p in CAT])


def _in_input_order(out, widths):
    """The ColumnTransformer's blocks (numbers, then each category) put back in input column order."""
    order, start, blocks = NUM + CAT, 0, {}
    for p, w in zip(order, widths):
        blocks[p] = out[:, start:start + w]
        start += w
    return np.hstack([blocks[p] for p in sorted(order)])


def preprocess(n, encode):
    x = _table(n).to_numpy(dtype=object)
    widths = [1] * len(NUM)
    if encode == "ordinal":
        widths += [1] * len(CAT)
    else:
        widths += [len(np.unique(x[:, p])) - 1 for p in CAT]

    def other():
        return _in_input_order(_column_transformer(encode).fit_transform(x).astype(float), widths)

    return {"quib": lambda: DataPreprocessor(NUM, CAT, normalize_strategy="minmax",
                                             encode_strategy=encode).fit_transform(x).astype(float),
            "other": other}


def run(quick):
    sizes = [10_000] if quick else [10_000, 100_000, 1_000_000]
    rows = [compare(cached_read, n, "load_online_data (cached) vs pandas read_csv", check=_same_frame)
            for n in sizes]
    for encode in ("ordinal", "one_hot"):
        rows += [compare(preprocess, n, "DataPreprocessor %s + minmax vs ColumnTransformer" % encode,
                         params={"encode": encode}, label="%s x 7" % f"{n:,}") for n in sizes]
    return rows


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
