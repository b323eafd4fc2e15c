"""The dataset behind a pipeline: the loaded table, its metadata and its train/test split."""

import numpy as np
import pandas as pd

from ..exceptions import NON_SUPPORTED_TASK, QuibError

TASK_TYPES = ("regression", "classification")


def _infer_type(series):
    if isinstance(series.dtype, pd.CategoricalDtype) or series.dtype == bool or series.dtype == object \
            or pd.api.types.is_string_dtype(series.dtype):
        return "categorical"
    return "numerical"


class DataSet:
    """A table of features and a target, with feature types, a split and optional weights.

    Categorical features are coded 0..K-1 in ``x`` (categories in sorted order); a
    classification target is coded 0/1, the larger label being the positive class 1.
    ``transform_original(feature_name, values)`` maps model units back to the table's own.
    """

    def __init__(self, data, target_name, task_type=None, feature_names=None, feature_types=None,
                 sample_weight_name=None, train_idx=None, test_idx=None, test_ratio=0.2, random_state=0):
        if not isinstance(data, pd.DataFrame):
            raise QuibError("data must be a pandas DataFrame.")
        if target_name not in data.columns:
            raise QuibError("The target %r is not a column of the data." % (target_name,))
        if sample_weight_name is not None and sample_weight_name not in data.columns:
            raise QuibError("The sample weight %r is not a column of the data." % (sample_weight_name,))
        self.data_init = data.copy()
        self.data = data.reset_index(drop=True)
        self.columns = list(self.data.columns)
        self.target_name = target_name
        self.sample_weight_name = sample_weight_name
        self.random_state = random_state
        self.xt = None
        self.yt = None

        reserved = {target_name, sample_weight_name}
        if feature_names is None:
            feature_names = [c for c in self.columns if c not in reserved]
        feature_names = list(feature_names)
        missing = [f for f in feature_names if f not in self.columns]
        if missing:
            raise QuibError("Features not in the data: %s." % ", ".join(map(str, missing)))
        if not feature_names:
            raise QuibError("The dataset needs at least one feature.")
        self.feature_names = feature_names

        if feature_types is None:
            feature_types = [_infer_type(self.data[f]) for f in feature_names]
        elif isinstance(feature_types, dict):
            feature_types = [feature_types.get(f, _infer_type(self.data[f])) for f in feature_names]
        feature_types = list(feature_types)
        if len(feature_types) != len(feature_names) or any(t not in ("numerical", "categorical") for t in feature_types):
            raise QuibError('feature_types must give "numerical" or "categorical" for every feature.')
        self.feature_types = feature_types
        self.cfeature_names = [f for f, t in zip(feature_names, feature_types) if t == "categorical"]
        self.meta_info = {f: t for f, t in zip(feature_names, feature_types)}
        self.meta_info[target_name] = ("categorical" if task_type == "classification"
                                       else _infer_type(self.data[target_name]))

        self.categories = {}
        columns = []
        for f, t in zip(feature_names, feature_types):
            column = self.data[f]
            if t == "categorical":
                cats = np.array(sorted(column.dropna().unique(), key=lambda v: (str(type(v)), v)), dtype=object)
                self.categories[f] = cats
                codes = pd.Categorical(column, categories=cats).codes.astype(float)
                codes[codes < 0] = np.nan
                columns.append(codes)
            else:
                columns.append(pd.to_numeric(column, errors="raise").to_numpy(dtype=float))
        self.x = np.column_stack(columns)

        target = self.data[target_name]
        if task_type is None:
            task_type = self._infer_task(target)
        if task_type not in TASK_TYPES:
            raise QuibError(NON_SUPPORTED_TASK)
        self.task_type = task_type
        if task_type == "classification":
            labels = np.array(sorted(target.dropna().unique()))
            if labels.size != 2:
                raise QuibError("Classification needs a target with exactly two classes.")
            self.classes_ = labels
            self.y = (target.to_numpy() == labels[1]).astype(int)
        else:
            self.classes_ = None
            self.y = pd.to_numeric(target, errors="raise").to_numpy(dtype=float)

        self.sample_weight = None
        if sample_weight_name is not None:
            self.sample_weight = pd.to_numeric(self.data[sample_weight_name]).to_numpy(dtype=float)

        self.train_idx, self.test_idx = self._split(train_idx, test_idx, test_ratio)

        from ..metrics import METRIC_TABLE
        from ..config import CLS_METRICS, REG_METRICS

        keys = CLS_METRICS if task_type == "classification" else REG_METRICS
        self.scoring = {k: METRIC_TABLE[k][1] for k in keys}

    @staticmethod
    def _infer_task(target):
        if _infer_type(target) == "categorical" or target.dropna().nunique() == 2:
            return "classification"
        return "regression"

    def _split(self, train_idx, test_idx, test_ratio):
        n = self.x.shape[0]
        if train_idx is not None or test_idx is not None:
            if train_idx is None or test_idx is None:
                raise QuibError("Give both train_idx and test_idx, or neither.")
            train_idx = np.asarray(train_idx, dtype=np.int64)
            test_idx = np.asarray(test_idx, dtype=np.int64)
            for idx in (train_idx, test_idx):
                if idx.size and (idx.min() < 0 or idx.max() >= n):
                    raise QuibError("A split index lies outside the data.")
            return train_idx, test_idx
        if not 0 < test_ratio < 1:
            raise QuibError("test_ratio must lie strictly between 0 and 1.")
        from sklearn.model_selection import train_test_split

        stratify = self.y if self.task_type == "classification" else None
        train_idx, test_idx = train_test_split(np.arange(n), test_size=test_ratio,
                                               random_state=self.random_state, stratify=stratify)
        return np.sort(train_idx), np.sort(test_idx)

    def get_data(self, train=False, test=False):
        """Features, target and sample weights of the training rows, the test rows or all rows."""
        if train and test:
            raise QuibError("Ask for the training rows or the test rows, not both.")
        idx = self.train_idx if train else self.test_idx if test else slice(None)
        weight = None if self.sample_weight is None else self.sample_weight[idx]
        return self.x[idx], self.y[idx], weight

    def transform_original(self, feature_name, values):
        """Map values of one feature in model units back to the table's own units.

        Returns a pair: the values in original units, and the feature's type. Codes of a
        categorical feature become their category; a code outside 0..K-1 becomes "".
        """
        values = np.asarray(values)
        if feature_name in self.categories:
            cats = self.categories[feature_name]
            out = np.empty(values.shape, dtype=object)
            for i, v in np.ndenumerate(values):
                code = int(round(float(v))) if np.isfinite(float(v)) else -1
                out[i] = cats[code] if 0 <= code < cats.size and abs(float(v) - code) < 1e-9 else ""
            return out, "categorical"
        if feature_name in self.feature_names or feature_name == self.target_name:
            return values.astype(float), self.meta_info.get(feature_name, "numerical")
        raise QuibError("Feature %r is not in the dataset." % (feature_name,))
