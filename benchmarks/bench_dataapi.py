"""The data desk's preparation: a table loaded with DataAPI.sampleingest and prepared with
prepare_data (target, split, category codes, fitted preprocessors), against the pandas and
scikit-learn steps a user would write for the same: category codes, a stratified split and a
ColumnTransformer fitted on the training rows."""
import numpy as np
import pandas as pd
from harness import compare

from quib.workflow.recorddesk import DataAPI

CATEGORIES = ["city", "segment"]
NUMBERS = ["income", "age", "balance", "score"]


def _table(n):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({
        "income": rng.lognormal(10, 0.5, n),
        "city": rng.choice(["Oslo", "Lima", "Pune", "Kyiv", "Hue"], n),
        "age": rng.integers(18, 90, n).astype(float),
        "segment": rng.choice(["s%02d" % i for i in range(40)], n),
        "balance": rng.normal(2000, 800, n),
        "score": rng.uniform(300, 850, n),
        "default": rng.choice(["no", "yes"], n, p=[0.8, 0.2]),
    })
    frame.loc[::29, "age"] = np.nan
    return frame


def prepare(n):
    frame = _table(n)

    def quib():
        api = DataAPI()
        api.sampleingest(frame)
        api.prepare_data(target="default", silent=True)
        ds = api.dataset
        return np.concatenate([ds.train_idx, ds.test_idx, np.nan_to_num(ds.x, nan=-1).ravel()])

    def other():
        from sklearn.compose import ColumnTransformer
        from sklearn.model_selection import train_test_split
        from sklearn.preprocessing import MinMaxScaler, OrdinalEncoder

        data = frame.copy(deep=True).reset_index(drop=True)
        columns = []
        for c in data.columns[:-1]:
            if c in CATEGORIES:
                codes = pd.Categorical(data[c], categories=sorted(data[c].dropna().unique())).codes.astype(float)
                codes[codes < 0] = np.nan
                columns.append(codes)
            else:
                columns.append(data[c].to_numpy(dtype=float))
        x = np.column_stack(columns)
        y = (data["default"] == "yes").to_numpy().astype(int)
        train, test = train_test_split(np.arange(n), test_size=0.2, random_state=0, stratify=y)
        train, test = np.sort(train), np.sort(test)
        ColumnTransformer([("num", MinMaxScaler(), NUMBERS), ("cat", OrdinalEncoder(), CATEGORIES)]).fit(
            data.iloc[train])
        return np.concatenate([train, test, np.nan_to_num(x, nan=-1).ravel()])

    return {"quib": quib, "other": other}


def run(quick):
    sizes = [10_000] if quick else [10_000, 100_000, 1_000_000]
    return [compare(prepare, n, "DataAPI sampleingest + prepare_data vs pandas codes + split + ColumnTransformer",
                    label="%s x 7" % f"{n:,}") for n in sizes]


if __name__ == "__main__":
    import harness

    raise SystemExit(harness.main())
