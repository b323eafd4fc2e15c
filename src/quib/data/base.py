"""The dataset behind a pipeline: the loaded table, its metadata, preprocessing and train/test split.

A ``DataSet`` is built on a table and prepared once its target is known. Built with a target
(``DataSet(frame, "y", ...)``) it is prepared at once; built without one (as the data API does) it
holds the table and its metadata until ``data_prepare`` fixes target, weights, task and split.
"""

import decimal
import warnings
from collections.abc import Hashable

import numpy as np
import pandas as pd

from ..cells import decimal_floats, holds_decimals, refuse_complex, signalling_as_missing
from ..checks import (NOT_FINITE_TARGET, SPLIT_METHODS, fraction, int_between, listing, name_list, names, number_text,
                      numbers_of, seed, split_positions)
from ..exceptions import NON_SUPPORTED_TASK, QuibError, QuibNotice, module_keywords_named
from ..modelcalls import model_method
from ..utils import warn

TASK_TYPES = ("regression", "classification")
TYPE_WORDS = ("numerical", "categorical")

# The thresholds a selection run uses when it is given none: the share of the total importance to
# cover ("pfi"), the smallest correlation worth keeping ("cor", "dcor") and the p-value level of
# the conditional-independence search ("rcit").
DEFAULT_THRESHOLDS = {"pfi": 0.9, "cor": 0.1, "dcor": 0.1, "rcit": 0.05}
# The conditional-independence search's random features and forward phases: far beyond any use.
MAX_KERNEL_SIZE = 2000
MAX_FORWARD_PHASES = 100
NOT_IN_DATASET = "Feature %r is not in the dataset."

# Fields: the argument, the type given.
MSG_NOT_A_DATASET = "%s must be a DataSet (build one from a table with quib.data.base.DataSet), not %s."
MSG_REPEATED_COLUMNS = "The column names must be unique; repeated: %s."
MSG_REPEATED_FEATURES = "feature_names must name each feature once; repeated: %s."
MSG_NOT_PREPARED = 'The data set is not prepared yet: run "data_prepare" first.'
MSG_NO_SELECTION = "Select at least one feature."
MSG_DATES = ("Feature %r holds dates or times (dtype %s), which are not numbers: turn them into numbers or "
             "categories first, or exclude the feature.")
MSG_MIXED = ("Feature %r mixes values of different kinds (%s) in one column (dtype %s), which cannot be put in "
             "order as categories: make them one kind first.")
MSG_NO_VALUE = ("Feature %r holds no value (every row is missing): there is nothing to encode. Exclude it, or "
                "give it values.")
MSG_INFINITE = ("Feature %r holds %s in row %d: the preprocessing scales finite numbers only. Replace it (or mark it "
                "missing), or exclude the feature.")
MSG_SPLIT_ROWS = ("test_ratio %r of %d rows leaves %d training and %d test rows: each part needs at least %d rows "
                  "to be scored.")
MSG_ONE_MEMBER = ("The class %r of the target %r has %d row: a split that keeps both classes in each part needs at "
                  "least two rows of each class.")
# Fields: the column (e.g. "Feature 'tags' (dtype list<item: string>[pyarrow])"), the kinds of value it holds.
MSG_UNREADABLE = ("%s holds %s: values that are neither numbers nor categories, which no model reads and no group "
                  "can be. Turn them into numbers or text first, or leave the column out.")
# The values of a column that no model reads as a number or a category, by the words that name
# them: pyarrow's binary, list and struct columns held the numpy way, and their object twins. A
# tuple stays a category: it is one value, with a hash and an order.
UNREADABLE_VALUES = (((bytes, bytearray, memoryview), "binary data (bytes)"),
                     ((list, np.ndarray, set, frozenset), "lists"),
                     ((dict,), "structs (records of named fields)"))
# What pandas' infer_dtype calls an object column whose values are all numbers, text, flags, dates
# or other single values: no value of it is binary data, a list or a struct.
READABLE_KINDS = frozenset(("string", "integer", "floating", "mixed-integer-float", "decimal", "complex", "boolean",
                            "datetime", "datetime64", "date", "timedelta", "timedelta64", "time", "period",
                            "interval", "categorical", "empty"))
# The fewest rows of each part of a drawn split: an R2 or AUC of one row is undefined.
LEAST_PART_ROWS = 2
NO_NUMERIC_TO_CLUSTER = "The k-means split clusters the numerical features in use: there is none."
MORE_CLUSTERS_THAN_ROWS = "There are more clusters (%d) than rows (%d)."


def _infer_type(series):
    if isinstance(series.dtype, pd.CategoricalDtype) or series.dtype == bool or series.dtype == object \
            or pd.api.types.is_string_dtype(series.dtype):
        return "categorical"
    return "numerical"


def _sorted_categories(column):
    return np.array(sorted(column.dropna().unique(), key=lambda v: (str(type(v)), v)), dtype=object)


def refuse_repeated_columns(frame):
    """QuibError naming the column names that ``frame`` repeats: every check and view reports one
    row or value per column name, and two columns of one name would share it."""
    if frame.columns.has_duplicates:
        raise QuibError(MSG_REPEATED_COLUMNS % _names_text(frame.columns[frame.columns.duplicated()].unique()))


def refuse_unreadable(column, subject):
    """QuibError when a column of a plain table holds values that are neither numbers nor
    categories (binary data, lists, structs), naming it by ``subject`` and what it holds."""
    if column.dtype != object:
        return
    # pandas tells the kind of an object column in one pass in C; only a column it finds of mixed
    # kinds (lists and dicts among them) is read value by value.
    kind = pd.api.types.infer_dtype(column, skipna=True)
    if kind in READABLE_KINDS:
        return
    held = {bytes} if kind == "bytes" else set(map(type, column))
    kinds = [word for types, word in UNREADABLE_VALUES if any(issubclass(t, types) for t in held)]
    if kinds:
        raise QuibError(MSG_UNREADABLE % (subject, " and ".join(kinds)))


def plain_table(frame):
    """The table with pandas' nullable, category and pyarrow columns as the numpy columns of the same
    values, a missing value as NaN: numbers as numpy's integers or floats (float64 when one is
    missing, and for decimals, which numpy holds as objects only: a pyarrow decimal column, or an
    object column of decimal.Decimal values), flags as bool (objects beside
    NaN when one is missing), dates and time spans as datetime64 and timedelta64 (NaT when
    missing), text, categories and any other values as objects. numpy,
    scikit-learn and the kernels read NaN as missing, not pd.NA; and every view reads such a table as
    it reads the same values held the plain way (the categories a column declares but no row holds,
    or their declared order, change nothing: categories are coded in sorted order)."""
    columns = {c: _numpy_twin(column) for c, column in frame.items()
               if isinstance(column.dtype, pd.api.extensions.ExtensionDtype) or column.dtype == object}
    columns = {c: column for c, column in columns.items() if column is not None}
    if not columns:
        return frame
    frame = frame.copy()
    for c, column in columns.items():
        frame[c] = column
    return frame


def _numpy_twin(column):
    """One extension or object column of ``plain_table`` held the numpy way, or None when numpy's
    own column types hold it already (dates with a time zone, periods, intervals; objects other
    than decimals)."""
    types = pd.api.types
    dtype = column.dtype
    if dtype == object:
        # decimal.Decimal objects (a database's NUMERIC column as read_sql gives it), alone or among
        # ints and floats, are numbers, as a pyarrow decimal column is; None, NaN and a Decimal NaN
        # (a signalling one too) among them are missing; so is a signalling NaN among text.
        if not holds_decimals(column):
            plain = signalling_as_missing(column)
            return None if plain is column else plain
        return pd.Series(decimal_floats(column), index=column.index, name=column.name)
    arrow = getattr(dtype, "pyarrow_dtype", None)
    if arrow is not None:
        import pyarrow as pa  # only a pyarrow column brings this path, and pyarrow with it

        if pa.types.is_timestamp(arrow):
            return column.astype(pd.DatetimeTZDtype(arrow.unit, arrow.tz) if arrow.tz else "datetime64[%s]" % arrow.unit)
        if pa.types.is_duration(arrow):
            return column.astype("timedelta64[%s]" % arrow.unit)
    missing = column.isna().any()
    if types.is_bool_dtype(dtype):
        return column.astype(bool) if not missing else column.astype(object).where(column.notna(), np.nan)
    if types.is_numeric_dtype(dtype):
        numpy_dtype = getattr(dtype, "numpy_dtype", float)
        # a missing value needs a float, and so does a decimal, which numpy holds as objects only
        if missing or np.dtype(numpy_dtype).kind == "O":
            numpy_dtype = float
        return pd.Series(column.to_numpy(dtype=numpy_dtype, na_value=np.nan), index=column.index, name=column.name)
    if arrow is not None or isinstance(dtype, pd.CategoricalDtype) or types.is_string_dtype(dtype):
        # pyarrow's categories (dictionary), calendar dates, times of day and the rest are the
        # objects pyarrow itself gives a numpy table for them
        return column.astype(object).where(column.notna(), np.nan)
    return None


# The statistics of a numerical column in the summary, in the order of its table's columns.
SUMMARY_STATISTICS = ("mean", "std", "min", "q1", "median", "q3", "max")
# Fields: the statistics, "s" for one of them; then the largest float.
MSG_OVERFLOW = "%s overflow%s the largest float (%.1e)"


def _statistics(column):
    """The summary's statistics of one numerical column: dates, periods and time spans in their own
    units (a date's spread is a span), anything else as numbers, text read as missing. Statistics that
    overflow a float while every value is finite (values near 1e300: their variance) are named in
    a "note"."""
    types = pd.api.types
    if isinstance(column.dtype, pd.PeriodDtype):  # periods (months, quarters) by the date each starts
        column = column.dt.start_time
    dated = types.is_datetime64_any_dtype(column.dtype) or types.is_timedelta64_dtype(column.dtype)
    values = column if dated else pd.to_numeric(column, errors="coerce")
    with np.errstate(over="ignore", invalid="ignore"):  # an overflow is told in the note
        stats = {"mean": values.mean(), "std": values.std(), "min": values.min(), "q1": values.quantile(0.25),
                 "median": values.median(), "q3": values.quantile(0.75), "max": values.max()}
    if dated:
        return stats
    held = values.dropna().to_numpy(dtype=float)
    if not held.size or not np.isfinite(held).all():
        return stats  # no value, or an infinite one: what the statistics show is the values' own
    # Overflowed on the way, as infinite or as infinity less infinity (NaN); one value has no std.
    overflow = [k for k in SUMMARY_STATISTICS if isinstance(stats[k], (float, np.floating))
                and not np.isfinite(stats[k]) and (k != "std" or held.size > 1)]
    if overflow:
        stats["note"] = MSG_OVERFLOW % (", ".join(overflow), "" if len(overflow) > 1 else "s",
                                        np.finfo(float).max)
    return stats


def shown_summary(frame, decimals):
    """A summary frame as its table shows it: every number rounded to ``decimals``, in a column that
    also holds dates too, and a tiny negative that rounds to zero shown as 0, never -0."""
    def shown(value):
        if isinstance(value, (float, np.floating)):
            return round(value, decimals) + 0.0  # -0.0 + 0.0 is 0.0
        return value

    return pd.DataFrame({c: frame[c].map(shown) for c in frame.columns}, index=frame.index, columns=frame.columns)


def _names_text(names):
    return ", ".join(map(str, names))


class _Scorer:
    """A scorer of the scikit-learn kind over one of the package's metrics: the metric of the
    estimator's predictions times ``_sign``, so that greater is always better."""

    def __init__(self, name):
        from ..metrics import METRIC_TABLE

        self.name = name
        self._sign, self._func, _, self._needs_proba = METRIC_TABLE[name]

    def __call__(self, estimator, X, y_true, sample_weight=None):
        if self._needs_proba:
            score = np.asarray(model_method(estimator, "predict_proba", held=False)(X))[:, -1]
        else:
            score = np.asarray(model_method(estimator, "predict", held=False)(X)).ravel()
        return self._sign * self._func(np.asarray(y_true).ravel(), score, sample_weight=sample_weight)

    def __repr__(self):
        return "_Scorer(%r)" % (self.name,)


class DataSet:
    """A table of features and a target, with feature types, preprocessing, a split and weights.

    Categorical features are coded 0..K-1 in ``x`` (categories in sorted order); a
    classification target is coded 0/1, the larger label being the positive class 1.
    ``transform_original(feature_name, values)`` maps model units back to the table's own.
    ``xt`` and ``yt`` are the fitted preprocessors of the features and of the target.
    """

    def __init__(self, data, target_name=None, task_type=None, feature_names=None, feature_types=None,
                 sample_weight_name=None, train_idx=None, test_idx=None, test_ratio=0.2, random_state=0,
                 normalize_strategy="minmax", encode_strategy="ordinal"):
        if isinstance(data, np.ndarray) and data.ndim == 2:
            # A table read without its header comes as one array of objects: its columns of
            # numbers stay numbers.
            data = pd.DataFrame(data, columns=["X%d" % j for j in range(data.shape[1])]).infer_objects()
        if not isinstance(data, pd.DataFrame):
            raise QuibError("data must be a pandas DataFrame or a 2-D array.")
        refuse_repeated_columns(data)
        if data.shape[0] == 0 or data.shape[1] == 0:
            raise QuibError("The data has no rows or no columns.")
        self.data_init = data.copy()
        self._full = plain_table(data.reset_index(drop=True))
        self.data = self._full
        self.columns = list(self._full.columns)
        self.normalize_strategy = normalize_strategy
        self.encode_strategy = encode_strategy
        self.random_state = random_state
        self.outlier_idx = np.array([], dtype=np.int64)
        self.excluded_feature = []
        self.init_data()

        if feature_types is not None:
            if isinstance(feature_types, dict):
                for name, kind in feature_types.items():
                    self.update_meta_info(name, kind)
            elif feature_names is None:
                reserved = (target_name, sample_weight_name)
                feature_names = [c for c in self.columns if c not in reserved]
        if feature_names is not None:
            feature_names = listing(feature_names, "feature_names")
            if not all(isinstance(f, Hashable) for f in feature_names):
                names(feature_names, "feature_names", self.columns)  # refuses the item that is no name
            repeated = pd.Index(feature_names)
            if repeated.has_duplicates:
                raise QuibError(MSG_REPEATED_FEATURES % _names_text(repeated[repeated.duplicated()].unique()))
            missing = [f for f in feature_names if f not in self.columns]
            if missing:
                raise QuibError("Features not in the data: %s." % _names_text(missing))
            if feature_types is not None and not isinstance(feature_types, dict):
                feature_types = listing(feature_types, "feature_types")
                if len(feature_types) != len(feature_names):
                    raise QuibError('feature_types must give "numerical" or "categorical" for every feature.')
                for name, kind in zip(feature_names, feature_types):
                    self.update_meta_info(name, kind)
            reserved = {target_name, sample_weight_name}
            self.set_excluded_feature([c for c in self.columns if c not in feature_names and c not in reserved])
        if target_name is not None:
            self.data_prepare(target_name=target_name, sample_weight_name=sample_weight_name, task_type=task_type,
                              test_ratio=test_ratio, random_state=random_state, train_idx=train_idx,
                              test_idx=test_idx)
        self._tell_missing()

    def _tell_missing(self):
        """Says once, when the table is built, which features hold missing values: a view that
        cannot take them refuses later, and the user should not meet that first in some view."""
        names = getattr(self, "feature_names", None) or self.columns
        counts = self._full[list(names)].isna().sum()
        counts = counts[counts > 0]
        if len(counts):
            held = ", ".join("%r (%d row%s)" % (name, n, "" if n == 1 else "s") for name, n in counts.items())
            warn("Features holding missing values: %s. Views that cannot take missing values refuse them and name "
                 "the feature; fill them or leave those features out." % held, QuibNotice)

    # ----- metadata -------------------------------------------------------------------------

    def init_data(self):
        """Return the feature types to their initial state, the ones inferred from the table.

        ``meta_info`` becomes a new mapping, so a mapping handed out before stays as it was.
        """
        self.meta_info = {c: _infer_type(self._full[c]) for c in self.columns}

    def update_meta_info(self, feature, type):
        """Set the type word ("numerical" or "categorical") of one column."""
        if feature not in self.columns:
            raise QuibError("%r is not a column of the data." % (feature,))
        if type not in TYPE_WORDS:
            raise QuibError('The type of %r must be "numerical" or "categorical", got %r.' % (feature, type))
        if type == "numerical":
            try:
                pd.to_numeric(self._full[feature], errors="raise")
            except (TypeError, ValueError):
                raise QuibError("%r holds values that are not numbers: it cannot be numerical." % (feature,)) from None
        self.meta_info[feature] = type

    def set_excluded_feature(self, names):
        """Exclude exactly these columns from now on; an empty list excludes none."""
        names = listing(names, "names", required=True)
        unknown = [n for n in names if n not in self.columns]
        if unknown:
            raise QuibError("Cannot exclude what is not a column of the data: %s." % _names_text(unknown))
        self.excluded_feature = names

    @property
    def included_feature(self):
        """The columns in use, in column order (target and weights included when not excluded)."""
        excluded = set(self.excluded_feature)
        return [c for c in self.columns if c not in excluded]

    @property
    def feature_names_user_select(self):
        """The candidate features: the included columns other than the target and the weights."""
        reserved = {getattr(self, "target_name", None), getattr(self, "sample_weight_name", None)}
        return [c for c in self.included_feature if c not in reserved]

    def summary(self):
        """Per-column statistics of the working table, by type, and its shape. A column of dates,
        periods or time spans is summarised in its own units (dates, spans); a numerical column
        whose statistics overflow a float though its values are finite gets a "note" saying which
        (the column is added only then)."""
        data = self.data
        for c in self.columns:  # no statistic or count of complex numbers: refused before any is taken
            refuse_complex(self._full[c], "Feature %r" % (c,))
        numerical, categorical = [], []
        for c in self.columns:
            column = data[c]
            n_missing = int(column.isna().sum())
            if self.meta_info[c] == "numerical":
                numerical.append({"name": c, "n_missing": n_missing, **_statistics(column)})
            else:
                counts = column.value_counts()
                categorical.append({"name": c, "n_missing": n_missing, "n_unique": int(counts.size),
                                    "top": counts.index[0] if counts.size else None,
                                    "freq": int(counts.iloc[0]) if counts.size else 0})
        num_columns = ["name", "n_missing", *SUMMARY_STATISTICS]
        if any("note" in row for row in numerical):
            num_columns.append("note")
        cat_columns = ["name", "n_missing", "n_unique", "top", "freq"]
        numerical = pd.DataFrame(numerical, columns=num_columns)
        if "note" in num_columns:
            numerical["note"] = numerical["note"].fillna("")
        return {"Numerical": numerical,
                "Categorical": pd.DataFrame(categorical, columns=cat_columns),
                "Shape": data.shape}

    def get_numeric_data(self):
        """The included numerical columns of the working table."""
        return self.data[[c for c in self.included_feature if self.meta_info[c] == "numerical"]]

    # ----- preparation ----------------------------------------------------------------------

    def data_prepare(self, target_name=None, sample_weight_name=None, task_type=None, test_ratio=0.2,
                     split_method="random", random_state=0, train_idx=None, test_idx=None):
        """Fix target, weights and task type, split the rows and fit the preprocessors.

        Without a target the last included column is the target. Given ``train_idx`` and
        ``test_idx`` (row positions) are the split, reported as "manual". Nothing changes unless
        the whole preparation succeeds.
        """
        seed(random_state)
        included = self.included_feature
        if target_name is None:
            if not included:
                raise QuibError("Every column is excluded: there is no target.")
            target_name = included[-1]
        for role, name in (("target", target_name), ("sample weight", sample_weight_name)):
            if name is not None and name not in self.columns:
                raise QuibError("The %s %r is not a column of the data." % (role, name))
        if sample_weight_name is not None and sample_weight_name == target_name:
            raise QuibError("The target cannot be the sample weight.")
        if isinstance(task_type, str):
            task_type = task_type.lower()
        target = self._full[target_name]
        refuse_unreadable(target, "The target %r (dtype %s)" % (target_name, self.data_init[target_name].dtype))
        refuse_complex(target, "The target %r" % (target_name,))
        if task_type is None:
            task_type = self._infer_task(target, self.meta_info[target_name])
        if task_type not in TASK_TYPES:
            raise QuibError(NON_SUPPORTED_TASK)
        if target.isna().any():
            raise QuibError("The target %r has missing values." % (target_name,))
        if task_type == "classification":
            labels = np.array(sorted(target.unique(), key=lambda v: (str(type(v)), v)), dtype=object)
            if labels.size != 2:
                raise QuibError("Classification needs a target with exactly two classes.")
            classes = labels
            y = (target.to_numpy() == labels[1]).astype(int)
        else:
            classes = None
            try:
                y = pd.to_numeric(target, errors="raise").to_numpy(dtype=float)
            except (TypeError, ValueError):
                raise QuibError("Regression needs a numerical target; %r is not." % (target_name,)) from None
            infinite = np.flatnonzero(np.isinf(y))
            if infinite.size:
                raise QuibError(NOT_FINITE_TARGET % ("The target %r" % (target_name,), float(y[infinite[0]])))
        weight = None
        if sample_weight_name is not None:
            refuse_complex(self._full[sample_weight_name], "The sample weight %r" % (sample_weight_name,))
            try:
                weight = pd.to_numeric(self._full[sample_weight_name], errors="raise").to_numpy(dtype=float)
            except (TypeError, ValueError):
                raise QuibError("The sample weight %r must be numerical." % (sample_weight_name,)) from None
            if not np.all(np.isfinite(weight)) or (weight < 0).any():
                raise QuibError("The sample weight %r must be finite and not negative." % (sample_weight_name,))

        candidates = [c for c in included if c not in (target_name, sample_weight_name)]
        if not candidates:
            raise QuibError("The dataset needs at least one feature.")
        for name in candidates:
            self._refuse_unusable(name)
        x, categories = self._encode(candidates)
        split = self._split(x, y, task_type, split_method, test_ratio, random_state, train_idx, test_idx, classes,
                            target_name)
        base_train, base_test, method, spliter = split
        xt, yt = self._fit_preprocessors(candidates, target_name, task_type, base_train)

        self.target_name = target_name
        self.sample_weight_name = sample_weight_name
        self.task_type = task_type
        self.split_method = method
        self.test_ratio = test_ratio
        self.random_state = random_state
        self.spliter = spliter
        self.classes_ = classes
        self.y = y
        self.sample_weight = weight
        self.meta_info[target_name] = "categorical" if task_type == "classification" else "numerical"
        self._base_train, self._base_test = base_train, base_test
        self._set_features(candidates, x, categories)
        self.xt, self.yt = xt, yt
        self._apply_outliers()
        from ..config import CLS_METRICS, REG_METRICS

        keys = CLS_METRICS if task_type == "classification" else REG_METRICS
        self.scoring = {k: _Scorer(k) for k in keys}

    def _refuse_unusable(self, name):
        """A feature that neither encoding can take, refused by name with its dtype: binary data,
        lists or structs, dates or times read as numbers, or a categorical column mixing text with
        numbers (its categories have no order)."""
        column = self._full[name]
        refuse_unreadable(column, "Feature %r (dtype %s)" % (name, self.data_init[name].dtype))
        refuse_complex(column, "Feature %r" % (name,))
        types = pd.api.types
        if self.meta_info[name] == "numerical":
            dates = types.is_datetime64_any_dtype(column.dtype) or types.is_timedelta64_dtype(column.dtype) \
                or isinstance(column.dtype, pd.PeriodDtype)
            if not dates and column.dtype == object:
                dates = column.map(lambda v: isinstance(v, (pd.Timestamp, pd.Timedelta, pd.Period))).any()
            if dates:
                raise QuibError(MSG_DATES % (name, column.dtype))
            values = pd.to_numeric(column, errors="coerce").to_numpy(dtype=float)
            infinite = np.flatnonzero(np.isinf(values))
            if infinite.size:
                i = int(infinite[0])
                held = self.data_init[name].iat[i]  # a Decimal as the user wrote it
                shown = number_text(held if isinstance(held, decimal.Decimal) else values[i])
                raise QuibError(MSG_INFINITE % (name, shown, i))
            return
        if not column.notna().any():
            # The encoder learns its categories from the values: with none it has no code to give.
            raise QuibError(MSG_NO_VALUE % (name,))
        if column.dtype != object:
            return
        kinds = sorted({"text" if isinstance(v, (str, bytes)) else "numbers" if isinstance(v, (int, float, np.number))
                        else type(v).__name__ for v in column.dropna()})
        if len(kinds) > 1:
            raise QuibError(MSG_MIXED % (name, ", ".join(kinds), column.dtype))

    @staticmethod
    def _infer_task(target, kind):
        if kind == "categorical" or target.dropna().nunique() == 2:
            return "classification"
        return "regression"

    def _encode(self, names):
        categories = {}
        columns = []
        for f in names:
            column = self._full[f]
            if self.meta_info[f] == "categorical":
                cats = _sorted_categories(column)
                categories[f] = cats
                codes = pd.Categorical(column, categories=cats).codes.astype(float)
                codes[codes < 0] = np.nan
                columns.append(codes)
            else:
                columns.append(pd.to_numeric(column, errors="raise").to_numpy(dtype=float))
        return np.column_stack(columns), categories

    def _split(self, x, y, task_type, split_method, test_ratio, random_state, train_idx, test_idx, labels=None,
               target_name=None):
        n = x.shape[0]
        if train_idx is not None or test_idx is not None:
            if train_idx is None or test_idx is None:
                raise QuibError("Give both train_idx and test_idx, or neither.")
            train_idx, test_idx = split_positions(train_idx, test_idx, n)
            return train_idx, test_idx, "manual", None
        if split_method not in SPLIT_METHODS:
            raise QuibError("split_method must be one of %s." % ", ".join(SPLIT_METHODS))
        if split_method == "kmeans":
            return self._kmeans_split(x, test_ratio, random_state)
        if isinstance(test_ratio, bool) or not isinstance(test_ratio, (int, float, np.integer, np.floating)) \
                or not 0 < test_ratio < 1:
            raise QuibError("test_ratio must lie strictly between 0 and 1.")
        test_ratio = float(test_ratio)  # a numpy scalar is the number it holds (the split takes Python's)
        if split_method == "outer-sample":
            # Out of sample in row order: the last rows are the test rows.
            n_test = int(round(n * test_ratio))
            if min(n_test, n - n_test) < LEAST_PART_ROWS:
                raise QuibError(MSG_SPLIT_ROWS % (test_ratio, n, n - n_test, n_test, LEAST_PART_ROWS))
            return np.arange(n - n_test), np.arange(n - n_test, n), split_method, None
        from sklearn.model_selection import train_test_split

        # As the split draws them: the test part rounded up, the training part the rest.
        n_test = int(np.ceil(n * test_ratio))
        if min(n_test, n - n_test) < LEAST_PART_ROWS:
            raise QuibError(MSG_SPLIT_ROWS % (test_ratio, n, n - n_test, n_test, LEAST_PART_ROWS))
        stratify = y if task_type == "classification" else None
        if stratify is not None:
            counts = np.bincount(y.astype(np.int64), minlength=2)
            if counts.min() < 2:
                label = labels[int(np.argmin(counts))]
                label = label.item() if isinstance(label, np.generic) else label
                raise QuibError(MSG_ONE_MEMBER % (label, target_name, int(counts.min())))
        train, test = train_test_split(np.arange(n), test_size=test_ratio, random_state=random_state,
                                       stratify=stratify)
        return np.sort(train), np.sort(test), split_method, None

    def _kmeans_split(self, x, test_ratio, random_state):
        if not isinstance(test_ratio, (list, tuple)) or not test_ratio:
            raise QuibError("test_ratio must be a list of test ratios, one per cluster.")
        for r in test_ratio:
            if isinstance(r, bool) or not isinstance(r, (int, float, np.integer, np.floating)) or not 0 <= r < 1:
                raise QuibError("Every test ratio of the list must lie from 0 to 1 (1 excluded).")
        spliter = _KMeansSplit(test_ratio, random_state)
        # The numerical columns in use, as the data panel's preview clusters them, so that the
        # rows it counts per cluster are the rows each ratio applies to.
        numeric = [c for c in self.included_feature if self.meta_info[c] == "numerical"]
        train, test = spliter.split(self._full[numeric].apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float))
        return train, test, "kmeans", spliter

    def _fit_preprocessors(self, names, target_name, task_type, rows):
        from .prepkit import DataPreprocessor

        types = [self.meta_info[f] for f in names]
        xt = DataPreprocessor([i for i, t in enumerate(types) if t == "numerical"],
                              [i for i, t in enumerate(types) if t == "categorical"],
                              normalize_strategy=self.normalize_strategy, encode_strategy=self.encode_strategy,
                              feature_names=list(names))
        xt.fit(self._full[names].iloc[rows].to_numpy())
        if task_type == "classification":
            yt = DataPreprocessor([], [0], normalize_strategy=None, encode_strategy="ordinal",
                                  feature_names=[target_name])
        else:
            yt = DataPreprocessor([0], [], normalize_strategy=None, encode_strategy=None,
                                  feature_names=[target_name])
        yt.fit(self._full[[target_name]].iloc[rows].to_numpy())
        return xt, yt

    def _set_features(self, names, x, categories):
        self.feature_names = list(names)
        self.feature_types = [self.meta_info[f] for f in names]
        self.cfeature_names = [f for f, t in zip(names, self.feature_types) if t == "categorical"]
        self.categories = categories
        self.x = x

    def _require_prepared(self):
        if not hasattr(self, "train_idx"):
            raise QuibError(MSG_NOT_PREPARED)

    # ----- outliers -------------------------------------------------------------------------

    def update_outlier(self, outlier_idx):
        """Treat exactly these row positions as removed outliers; an empty list restores every row."""
        idx = np.asarray(outlier_idx)
        if idx.size and (idx.ndim != 1 or not np.issubdtype(idx.dtype, np.integer)):
            raise QuibError("Outlier indices must be a list of row positions.")
        idx = np.unique(idx.astype(np.int64))
        n = self._full.shape[0]
        if idx.size and (idx[0] < 0 or idx[-1] >= n):
            raise QuibError("An outlier index lies outside the data (0 to %d)." % (n - 1))
        if hasattr(self, "_base_train") and np.setdiff1d(self._base_train, idx).size == 0:
            raise QuibError("Removing these rows would leave no training rows.")
        self.outlier_idx = idx
        self.data = self._full.drop(index=idx) if idx.size else self._full
        self._apply_outliers()

    def _apply_outliers(self):
        if not hasattr(self, "_base_train"):
            return
        removed = self.outlier_idx
        self.train_idx = self._base_train[~np.isin(self._base_train, removed)]
        self.test_idx = self._base_test[~np.isin(self._base_test, removed)]

    # ----- feature selection ----------------------------------------------------------------

    def _selection_rows(self, names, complete=True):
        """Training features (preprocessed, columns as ``names``) and target for a selection run.
        With ``complete`` a missing number stands at its column's mean; without, it stays missing
        (a correlation reads each feature's pairwise-complete rows)."""
        self._require_prepared()
        from .prepkit import DataPreprocessor

        types = [self.meta_info[f] for f in names]
        rows = self.train_idx
        xt = DataPreprocessor([i for i, t in enumerate(types) if t == "numerical"],
                              [i for i, t in enumerate(types) if t == "categorical"],
                              normalize_strategy=self.normalize_strategy, encode_strategy="ordinal")
        x = np.asarray(xt.fit_transform(self._full[names].iloc[rows].to_numpy()), dtype=float)
        y = self.y[rows].astype(float).reshape(-1, 1)
        if not complete:
            # The encoder codes a missing category as the most frequent one: left out here as well.
            x[self._full[names].iloc[rows].isna().to_numpy()] = np.nan
            return x, y
        # The measures and tests need complete rows: a missing number stands at its column's mean
        # (0, the bottom of the scaled range, for a column without any value).
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            means = np.nan_to_num(np.nanmean(x, axis=0)) if x.size else np.zeros(x.shape[1])
        x = np.where(np.isnan(x), means, x)
        return x, y

    def _selection(self, method, threshold, **options):
        from .cullkit import FeatureSelection

        names = self.feature_names_user_select
        if threshold is None:
            threshold = DEFAULT_THRESHOLDS[method]
        # A correlation is taken on each feature's rows that hold a value, as pandas takes it: a
        # mean standing in for the missing ones would pull it towards 0.
        x, y = self._selection_rows(names, complete=method != "cor")
        estimator = None
        if method == "pfi":
            estimator = self._importance_model()
            estimator.fit(x, y.ravel())
        fs = FeatureSelection(method=method, estimator=estimator, threshold=threshold, X=x, y=y,
                              feature_names=list(names), target_name=self.target_name,
                              random_state=self.random_state, **options)
        importance, selected = fs.cullkit()
        importance = np.asarray(importance, dtype=float)
        chosen = set(int(i) for i in selected)
        # Stored in ascending order of the measure (of its size for correlations), so that the
        # largest comes last.
        order = np.argsort(np.abs(importance) if method == "cor" else importance, kind="stable")
        result = {
            "method": method,
            "feature_names": [names[i] for i in order],
            "selected_features": [names[i] for i in order if i in chosen],
            "importance": importance[order],
            "cal_method": "accumulated" if method == "pfi" else "absolute",
            "cut_point": int(fs.cut_point),
            "threshold": threshold,
            "preset": None,
        }
        if method == "cor":
            result["algorithm"] = options.get("algorithm", "pearson")
        return result

    def _importance_model(self):
        from xgboost import XGBClassifier, XGBRegressor

        model = XGBClassifier if self.task_type == "classification" else XGBRegressor
        return model(n_estimators=100, max_depth=3, random_state=0, n_jobs=1)

    def cullkition_pfi(self, threshold=None):
        """Select the features covering ``threshold`` of the total permutation importance."""
        return self._selection("pfi", threshold)

    def cullkition_corr(self, threshold=None, algorithm="pearson"):
        """Select the features whose correlation with the target exceeds ``threshold`` in size."""
        return self._selection("cor", threshold, algorithm=algorithm)

    def cullkition_distcorr(self, threshold=None):
        """Select the features whose distance correlation with the target exceeds ``threshold``."""
        return self._selection("dcor", threshold)

    def cullkition_rcit(self, threshold=None, pre_mbset=None, rcit_numf=100, rcit_k=2):
        """Search the features the target depends on, given the others, by conditional-independence tests.

        Starting from ``pre_mbset``, each forward phase tests every feature outside the set
        against the target given the set and adds the dependent ones (p-value at or below
        ``threshold``); a backward pass then drops the members that the others make
        independent. Each test is logged with the set it was run against.
        """
        from .causality.core import conditional_independence_test

        if threshold is None:
            threshold = DEFAULT_THRESHOLDS["rcit"]
        # A p-value level; the kernel size and the phases bounded as the data desk bounds them.
        threshold = fraction(threshold, "threshold")
        rcit_numf = int_between(rcit_numf, "rcit_numf", 1, MAX_KERNEL_SIZE)
        rcit_k = int_between(rcit_k, "rcit_k", 1, MAX_FORWARD_PHASES)
        names = self.feature_names_user_select
        preset = [] if pre_mbset is None else name_list(pre_mbset, "pre_mbset", names)
        unknown = [p for p in preset if p not in names]
        if unknown:
            raise QuibError("The initial set holds names that are not candidate features: %s." % _names_text(unknown))
        x, y = self._selection_rows(names)
        n = len(names)

        def p_value(f, given):
            z = x[:, given] if given else None
            p, _ = conditional_independence_test(x[:, [f]], y, z, method="rcit", num_f=rcit_numf, seed=0)
            return float(p)

        mbset = [names.index(p) for p in preset]
        logs = []
        for _ in range(int(rcit_k)):
            p_values = np.full(n, np.nan)
            held = list(mbset)
            for f in range(n):
                if f not in held:
                    p_values[f] = p_value(f, held)
            logs.append({"mbset": held, "p_value": p_values})
            added = [f for f in range(n) if f not in held and p_values[f] <= threshold]
            if not added:
                break
            mbset = held + added
        if len(mbset) > 1:
            p_values = np.full(n, np.nan)
            held = list(mbset)
            for f in held:
                p_values[f] = p_value(f, [g for g in held if g != f])
            logs.append({"mbset": held, "p_value": p_values})
            mbset = [f for f in held if p_values[f] <= threshold]
        return {
            "method": "rcit",
            "feature_names": list(names),
            "selected_features": [names[f] for f in sorted(mbset)],
            "cal_method": "absolute",
            "threshold": threshold,
            "preset": preset,
            "logs": logs,
        }

    def apply_cullkit(self, selected_features):
        """Use only these features from now on (in column order)."""
        self._require_prepared()
        names = self.feature_names_user_select
        selected = listing(selected_features, "selected_features", required=True)
        unknown = [f for f in selected if f not in names]
        if unknown:
            raise QuibError("Not candidate features of the data set: %s." % _names_text(unknown))
        if not selected:
            raise QuibError(MSG_NO_SELECTION)
        keep = [f for f in names if f in set(selected)]
        x, categories = self._encode(keep)
        xt, yt = self._fit_preprocessors(keep, self.target_name, self.task_type, self._base_train)
        self._set_features(keep, x, categories)
        self.xt, self.yt = xt, yt

    # ----- access ---------------------------------------------------------------------------

    def get_data(self, train=False, test=False):
        """Features, target and sample weights of the training rows, the test rows or all rows."""
        self._require_prepared()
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
        shape = np.shape(values)
        if not isinstance(feature_name, Hashable):
            raise QuibError(NOT_IN_DATASET % (feature_name,))
        known = feature_name in self.feature_names or feature_name == getattr(self, "target_name", None)
        if feature_name not in self.categories and not known:
            raise QuibError(NOT_IN_DATASET % (feature_name,))
        # Model units are numbers (a missing one passes as NaN): text is refused by the argument.
        values = numbers_of(values, "values").reshape(shape)
        if feature_name in self.categories:
            cats = self.categories[feature_name]
            out = np.empty(values.shape, dtype=object)
            for i, v in np.ndenumerate(values):
                code = int(round(v)) if np.isfinite(v) else -1
                out[i] = cats[code] if 0 <= code < cats.size and abs(v - code) < 1e-9 else ""
            return out, "categorical"
        return values, self.meta_info.get(feature_name, "numerical")


def kmeans_labels(numeric, k, random_state):
    """The cluster of every row of a table of numbers: missing values at their column's mean (0 for
    a column without any value), each column min-max scaled, then k-means with 10 starts."""
    from sklearn.cluster import KMeans
    from sklearn.preprocessing import MinMaxScaler

    numeric = np.asarray(numeric, dtype=float)
    if numeric.ndim != 2 or numeric.shape[1] == 0:
        raise QuibError(NO_NUMERIC_TO_CLUSTER)
    if k > numeric.shape[0]:
        raise QuibError(MORE_CLUSTERS_THAN_ROWS % (k, numeric.shape[0]))
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        means = np.nan_to_num(np.nanmean(numeric, axis=0))
    filled = np.where(np.isnan(numeric), means, numeric)
    scaled = MinMaxScaler().fit_transform(filled)
    return KMeans(n_clusters=k, n_init=10, random_state=random_state).fit_predict(scaled)


class _KMeansSplit:
    """Clusters the rows and draws the test rows of each cluster at that cluster's own ratio."""

    def __init__(self, test_ratio, random_state):
        self.test_ratio = list(test_ratio)
        self.random_state = random_state
        self.new_test_ratio = None

    def split(self, numeric):
        n = numeric.shape[0]
        labels = kmeans_labels(numeric, len(self.test_ratio), self.random_state)
        rng = np.random.RandomState(self.random_state)
        test = []
        for c, ratio in enumerate(self.test_ratio):
            members = np.flatnonzero(labels == c)
            n_test = int(round(members.size * ratio))
            test.extend(rng.choice(members, size=n_test, replace=False).tolist())
        test = np.sort(np.asarray(test, dtype=np.int64))
        train = np.setdiff1d(np.arange(n), test)
        if train.size == 0:
            raise QuibError("The test ratios leave no training rows.")
        self.labels_ = labels
        self.new_test_ratio = test.size / n
        return train, test

module_keywords_named(globals())
