"""The form in which a user's fitted model reads its rows and names its classes: the data set's
codes (a category as its place among the feature's sorted categories, the target's labels as 0
and 1) or the user's own table (text, integer categories, pandas categories; labels such as 'no'
and 'yes'). Settled once, when a pipeline is built, from what the model shows of its fitting (its
encoders' categories, a boosting model's categorical features, a statistic or split threshold it
learnt of a column) and, where that says nothing, from its answers on the data set's training rows
read both ways. Every door then hands the model the
rows it was fitted on through ``OnTable`` and reads its labels through ``OnCodes``; the explainers
read through both to the user's model where they read its trees."""

from numbers import Real

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

from .cells import missing_cell
from .diagnoser.base import _is_classifier, _plain
from .exceptions import QuibError, module_keywords_named
from .modelcalls import model_method

__all__ = ["OnCodes", "OnTable", "own_labels", "table_reading", "fitted_model", "MSG_NOT_A_LABEL", "MSG_UNSETTLED",
           "MSG_UNKNOWN_CATEGORIES", "MSG_NOT_A_CODE", "BOTH_WAYS"]

# Fields: the label predicted, the target's labels.
MSG_NOT_A_LABEL = "The model predicted %r, which is none of the target's labels %s."
# How a model is brought in, told by every refusal of a reading.
BOTH_WAYS = ("Fit it on your own table (the columns of the table the DataSet was built on, as they are: text, "
             "integers or pandas categories), or on the data set's codes (a frame of ds.x[ds.train_idx] with the "
             "columns ds.feature_names, where a category is its place among the feature's sorted categories, from 0).")
# Fields: the features, the table's own values of the first of them.
MSG_UNSETTLED = ("Which values the model reads for %s cannot be told: nothing it learnt of them shows it (no "
                 "encoder's categories, no split or mean of theirs), and on the data set's training rows its answers "
                 "differ between the table's own values (%s) and the data set's codes of them (0, 1, ...) without "
                 "fitting the target clearly better with either. " + BOTH_WAYS)
# Fields: the categories, the feature.
MSG_UNKNOWN_CATEGORIES = ("The model was fitted without %s of feature %r, which the data set's rows hold, and it "
                          "refuses a category it was not fitted on. Fit it on rows that hold every category of the "
                          "table, or with an encoder that takes unknown ones (handle_unknown=\"ignore\"). " + BOTH_WAYS)
# Fields: the feature, the value handed, the last code.
MSG_NOT_A_CODE = "The model reads feature %r in the table's own values: %s is no code of its categories (0 to %d)."

# The most training rows on which the two readings' answers are compared, and how much better
# (as a share of its loss) the answers of one must fit the target to tell it is the model's: a
# feature the model leans on little fits the rows nearly as well misread, and by chance better.
READING_ROWS = 2000
READING_MARGIN = 0.05
# The model's methods that take rows first, which a reading hands the rows it was fitted on.
ROW_METHODS = ("fit", "predict", "predict_proba", "predict_log_proba", "decision_function", "score")


# ---------------------------------------------------------------- labels

def _same_label(a, b):
    """Equal labels of one kind: texts, or numbers (1.0 is 1), but never True for 1."""
    numeric = all(isinstance(v, Real) and not isinstance(v, (bool, np.bool_)) for v in (a, b))
    return (numeric or type(a) is type(b)) and a == b


def own_labels(estimator, labels):
    """Whether a classifier was fitted on the target's own labels (text, or numbers other than the
    codes), in the order the data set codes them: its predict_proba columns are then the codes' 0
    and 1, and only its predict needs reading through that order."""
    classes = getattr(estimator, "classes_", None)
    if classes is None or labels is None or not _is_classifier(estimator):
        return False
    classes = [_plain(c) for c in np.ravel(np.asarray(classes, dtype=object))]
    labels = [_plain(c) for c in np.ravel(np.asarray(labels, dtype=object))]
    if len(classes) != 2 or labels == [0, 1]:
        return False
    return all(_same_label(c, k) for c, k in zip(classes, labels))


class OnCodes(ClassifierMixin, BaseEstimator):
    """A classifier of two labels read on their codes: ``labels[k]`` is predicted as k, and a fit
    on codes fits the model on the labels they stand for. The probability columns, and every other
    attribute of the model (its features, trees, decision function), are the model's own."""

    def __init__(self, estimator=None, labels=None):
        self.estimator = estimator
        self.labels = labels

    @property
    def classes_(self):
        return np.arange(len(self.labels))

    def __getattr__(self, name):
        # Reached only for what this object lacks; never for its own state, which a copy or an
        # unpickling reads before setting it.
        if name.startswith("__") or name in ("estimator", "labels"):
            raise AttributeError(name)
        return getattr(self.estimator, name)

    def __sklearn_is_fitted__(self):
        return getattr(self.estimator, "classes_", None) is not None

    def fit(self, X, y, sample_weight=None, **kwargs):
        labels = np.asarray(self.labels, dtype=object)[np.asarray(y, dtype=np.int64)]
        if sample_weight is not None:
            kwargs["sample_weight"] = sample_weight
        self.estimator.fit(X, np.asarray(labels.tolist()), **kwargs)
        return self

    def predict(self, X):
        predicted = np.asarray(self.estimator.predict(X))
        codes = np.full(predicted.shape, -1, dtype=np.int64)
        for code, label in enumerate(self.labels):
            codes[predicted == label] = code
        if (codes < 0).any():
            raise QuibError(MSG_NOT_A_LABEL % (_plain(predicted[codes < 0][0]), self.labels))
        return codes


# ---------------------------------------------------------------- rows

class OwnColumn:
    """One categorical feature as the model reads it in the table's own values: the data set's
    code k handed as ``categories[k]`` in ``dtype`` (the dtype of the user's column, or a pandas
    categorical of the model's own categories, where ``positions[k]`` is the place of category k),
    a missing code (NaN) as the table marks a missing value (``missing``)."""

    def __init__(self, name, categories, dtype, missing=np.nan, positions=None):
        self.name = name
        self.categories = categories
        self.dtype = dtype
        self.missing = missing
        self.positions = positions

    def values(self, codes):
        import pandas as pd

        codes = np.asarray(codes, dtype=float)
        missing = np.isnan(codes)
        whole = np.where(np.isfinite(codes), codes, -1.0)
        k = np.rint(whole).astype(np.int64)
        bad = ~missing & ((k < 0) | (k >= len(self.categories)) | (np.abs(whole - k) > 1e-9))
        if bad.any():
            from .checks import number_text

            raise QuibError(MSG_NOT_A_CODE % (self.name, number_text(float(codes[bad][0])), len(self.categories) - 1))
        k[missing] = 0
        if isinstance(self.dtype, pd.CategoricalDtype):
            places = np.asarray(self.positions, dtype=np.int64)[k]
            places[missing] = -1
            return pd.Categorical.from_codes(places, dtype=self.dtype)
        picked = np.asarray(self.categories, dtype=object)[k]
        dtype = self.dtype
        if isinstance(dtype, np.dtype):
            if dtype.kind == "O":
                picked[missing] = self.missing
                return picked
            if missing.any():  # a column of numbers or flags holds a missing value as NaN
                picked[missing] = np.nan
                return picked.astype(float) if dtype.kind in "iuf" else picked
            return picked.astype(dtype)
        picked[missing] = None
        return pd.array(picked, dtype=dtype)


class OnTable(BaseEstimator):
    """A model fitted on the user's own table, handed rows of the data set's model units (numbers
    as they are, categories as codes): each categorical feature of ``columns`` (an ``OwnColumn``,
    None for a feature read as it is) is handed in the table's own values, in a frame named by
    ``names`` where the model was fitted on a frame (``frame``), else as an array. Its outputs,
    classes and every other attribute are the model's own."""

    def __init__(self, estimator=None, columns=None, names=None, frame=True):
        self.estimator = estimator
        self.columns = columns
        self.names = names
        self.frame = frame

    def __getattr__(self, name):
        # Reached only for what this object lacks: the model's own attributes, and its methods that
        # take rows, handed them as it reads them.
        if name.startswith("__") or name in ("estimator", "columns", "names", "frame"):
            raise AttributeError(name)
        value = getattr(self.estimator, name)
        if name not in ROW_METHODS or not callable(value):
            return value

        def call(X, *args, **kwargs):
            return value(self.model_rows(X), *args, **kwargs)

        call.__name__ = name
        return call

    def __sklearn_tags__(self):
        from sklearn.utils import get_tags

        try:
            return get_tags(self.estimator)
        except Exception:  # noqa: BLE001 - a model outside scikit-learn's contract tells no kind
            return super().__sklearn_tags__()

    def __sklearn_is_fitted__(self):
        return _fitted(self.estimator)

    def around(self, estimator):
        """This reading of another model (a copy of the one it was settled for)."""
        return OnTable(estimator, self.columns, self.names, self.frame)

    def model_rows(self, X):
        """Rows of model units (an array, or a frame of the data set's features) as the model reads
        them; rows of another shape as they are, for the model to refuse."""
        import pandas as pd

        values = np.asarray(X.to_numpy(dtype=float) if hasattr(X, "columns") else X, dtype=float)
        if values.ndim != 2 or values.shape[1] != len(self.columns):
            return X
        held = {name: values[:, j] if column is None else column.values(values[:, j])
                for j, (name, column) in enumerate(zip(self.names, self.columns))}
        table = pd.DataFrame(held, columns=list(self.names))
        if self.frame:
            return table
        return table.to_numpy(dtype=object)

    def __repr__(self):
        return repr(self.estimator)


def fitted_model(estimator):
    """The user's model inside the package's readings of it (``OnCodes``, ``OnTable``), and the
    function that turns rows of model units into the rows it reads (None where it reads them as
    they are)."""
    convert = None
    while isinstance(estimator, (OnCodes, OnTable)):
        if isinstance(estimator, OnTable):
            convert = estimator.model_rows  # a reading of labels is the outer one: nothing to compose
        estimator = estimator.estimator
    return estimator, convert


# ---------------------------------------------------------------- what the model shows

def _key(value):
    """A category as the readings compare them: numbers by value (1.0 is 1, True is 1), texts and
    other values by themselves; None for a missing value."""
    value = _plain(value)
    if missing_cell(value):
        return None
    if isinstance(value, (Real, bool)):
        return ("number", float(value))
    try:
        hash(value)
    except TypeError:
        return ("other", repr(value))
    return ("value", value)


def _note(found, name, **learnt):
    """Adds to what the model shows of feature ``name``: "categories" its encoder learnt (None
    where it shows none), whether it takes a pandas "categorical" column, whether it "refuses" a
    category it was not fitted on ("missing too" where a missing value is one), and "points", the numbers it learnt of the column (its mean,
    its bounds, the thresholds of its splits)."""
    held = found.setdefault(name, {"categories": None, "categorical": False, "refuses": False, "points": []})
    points = learnt.pop("points", ())
    held.update(learnt)
    points = [float(v) for v in map(_plain, np.ravel(np.asarray(points, dtype=object)))
              if isinstance(v, Real) and not isinstance(v, bool)]
    held["points"].extend(p for p in points if np.isfinite(p))


# What the steps that learn one number (or a few) per column keep of it, by attribute: an
# imputer's statistic, a scaler's mean, bounds or centre.
COLUMN_STATISTICS = ("statistics_", "mean_", "data_min_", "data_max_", "center_", "max_abs_")


def _learnt_by(step, columns, found):
    """Reads into ``found`` what ``step``, fed the named ``columns``, shows of what it learnt of
    them (``_note``). True where the step reads its columns itself (an encoder, a column
    transformer, a scaler, a model), False where it hands them on as they are (an imputer)."""
    if step is None or isinstance(step, str) or not columns:
        return True
    steps = getattr(step, "steps", None)
    if isinstance(steps, list):  # a pipeline: up to the first step that reads the columns
        for _, inner in steps:
            if _learnt_by(inner, columns, found):
                break
        return True
    categories = getattr(step, "categories_", None)
    if isinstance(categories, list) and len(categories) == len(columns):  # an encoder
        refuses = "missing too" if getattr(step, "handle_unknown", None) == "error" else False
        for name, learnt in zip(columns, categories):
            _note(found, name, categories=list(np.ravel(np.asarray(learnt, dtype=object))), refuses=refuses)
        return True
    by_name = getattr(step, "_transformer_to_input_indices", None)
    if hasattr(step, "transformers_") and isinstance(by_name, dict):  # a column transformer
        for name, inner, _ in step.transformers_:
            indices = [int(i) for i in by_name.get(name, ())]
            if all(0 <= i < len(columns) for i in indices):
                _learnt_by(inner, [columns[i] for i in indices], found)
        return True
    if hasattr(step, "is_categorical_"):  # histogram boosting: its own encoder, or its bins
        preprocessor = getattr(step, "_preprocessor", None)
        if preprocessor is not None:
            return _learnt_by(preprocessor, columns, found)
        thresholds = getattr(getattr(step, "_bin_mapper", None), "bin_thresholds_", None)
        if isinstance(thresholds, list) and len(thresholds) == len(columns):
            for name, cuts in zip(columns, thresholds):
                _note(found, name, points=() if cuts is None else cuts)
        return True
    if callable(getattr(step, "get_booster", None)):
        _boosted(step, columns, found)
        return True
    if _tree_points(step, columns, found):
        return True
    if callable(getattr(step, "transform", None)) and not callable(getattr(step, "predict", None)):
        learnt = [getattr(step, a, None) for a in COLUMN_STATISTICS]
        learnt = [a for a in learnt if a is not None and np.ndim(a) == 1 and len(a) == len(columns)]
        if getattr(step, "strategy", None) != "constant":  # a constant fill is given, not learnt
            for values in learnt:
                for name, value in zip(columns, values):
                    _note(found, name, points=[value])
        if hasattr(step, "statistics_"):  # an imputer hands the columns on, filled
            return False
        return True
    return True


def _tree_points(model, columns, found):
    """The thresholds of a scikit-learn tree model's splits on each column (a tree, a forest, a
    gradient boosting's stages); False for any other model."""
    trees = getattr(model, "estimators_", None)
    trees = [model] if hasattr(model, "tree_") else list(np.ravel(trees)) if trees is not None else []
    trees = [getattr(t, "tree_", None) for t in trees]
    if not trees or any(t is None for t in trees) or getattr(model, "estimators_features_", None) is not None \
            or getattr(model, "n_features_in_", None) != len(columns):
        return False
    for j, name in enumerate(columns):
        cuts = [t.threshold[t.feature == j] for t in trees]
        _note(found, name, points=np.unique(np.concatenate(cuts)) if cuts else ())
    return True


def _boosted(model, columns, found):
    """What an XGBoost model shows: its categorical features (it takes them as pandas categories,
    and refuses a category it was not fitted on) with the categories it keeps, and the split
    conditions on its other features."""
    try:
        booster = model.get_booster()
        types = list(booster.feature_types or ["float"] * booster.num_features())  # an array's: numbers
    except Exception:  # noqa: BLE001 - not fitted, or no feature types kept
        return
    if len(types) != len(columns):
        return
    kept = [None] * len(types)
    if "c" in types:
        try:
            kept = [held for _, held in booster.get_categories(export_to_arrow=True).to_arrow()]
        except Exception:  # noqa: BLE001 - a release that keeps none
            pass
    try:
        splits = booster.trees_to_dataframe()
        names = list(booster.feature_names or ["f%d" % j for j in range(len(types))])
    except Exception:  # noqa: BLE001 - a model whose trees cannot be read
        splits, names = None, []
    for j, (name, kind, held) in enumerate(zip(columns, types, kept)):
        if kind == "c":
            _note(found, name, categories=None if held is None else list(held.to_pylist()), categorical=True,
                  refuses=held is not None and "categories")
        elif splits is not None and j < len(names):
            _note(found, name, points=np.unique(np.asarray(splits["Split"][splits["Feature"] == names[j]], float)))


def _fitted(estimator):
    from sklearn.exceptions import NotFittedError
    from sklearn.utils.validation import check_is_fitted

    try:
        check_is_fitted(estimator)
    except NotFittedError:
        return False
    except Exception:  # noqa: BLE001 - an object outside scikit-learn's contract: asked if it predicts
        return callable(getattr(estimator, "predict", None))
    return True


def _codes_are_values(categories):
    return all(_key(c) == ("number", float(k)) for k, c in enumerate(categories))


def _by_categories(categories, learnt):
    """"values" where the categories a model learnt are more the table's own than the codes,
    "codes" where they are more the codes, None where they do not tell."""
    seen = {_key(c) for c in learnt} - {None}
    own = len(seen & {_key(c) for c in categories})
    codes = len(seen & {("number", float(k)) for k in range(len(categories))})
    return "values" if own > codes else "codes" if codes > own else None


def _by_points(categories, points):
    """"codes" where more of the numbers a model learnt of a column (its mean, bounds, split
    thresholds) lie among the codes (0 to the last) than among the table's own values (from the
    least to the greatest, where they are numbers), "values" where more lie among these, None
    where they do not tell."""
    if not points:
        return None
    keys = [_key(c) for c in categories]
    numbers = all(k is not None and k[0] == "number" for k in keys)
    low, high = (min(k[1] for k in keys), max(k[1] for k in keys)) if numbers else (np.inf, -np.inf)
    last = len(categories) - 1
    codes = sum(1 for p in points if 0 <= p <= last and not low <= p <= high)
    own = sum(1 for p in points if low <= p <= high and not 0 <= p <= last)
    return "codes" if codes > own else "values" if own > codes else None


def _shown(values, most=6):
    values = [_plain(v) for v in values]
    text = ", ".join(map(repr, values[:most]))
    return text + (", ..." if len(values) > most else "")


def _own_column(dataset, name, learnt):
    """The ``OwnColumn`` of a categorical feature: in the user's column's dtype, or as pandas
    categories of the model's own categories where it takes them so."""
    import pandas as pd

    categories = dataset.categories[name]
    column = dataset.data_init[name]
    dtype = column.dtype
    if learnt is not None and learnt["categorical"]:
        declared = learnt["categories"]
        if declared is None:
            declared = list(dtype.categories) if isinstance(dtype, pd.CategoricalDtype) else list(categories)
        dtype = pd.CategoricalDtype(declared)
    if isinstance(dtype, pd.CategoricalDtype):
        place = {_key(c): i for i, c in enumerate(dtype.categories)}
        return OwnColumn(name, categories, dtype, positions=[place.get(_key(c), -1) for c in categories])
    held = column[column.isna()]
    return OwnColumn(name, categories, dtype, missing=held.iloc[0] if len(held) else np.nan)


def _refuse_unknown(dataset, name, kind, learnt):
    """Refuses a model that was fitted without a category (or a missing value) that the data set's
    rows hold, where it refuses what it was not fitted on."""
    if learnt is None or not learnt["refuses"] or learnt["categories"] is None:
        return
    seen = {_key(c) for c in learnt["categories"]}
    categories = dataset.categories[name]
    unknown = [c for k, c in enumerate(categories)
               if (_key(c) if kind == "values" else ("number", float(k))) not in seen]
    words = ["the categor%s %s" % ("y" if len(unknown) == 1 else "ies", _shown(unknown))] if unknown else []
    if learnt["refuses"] == "missing too" and None not in seen and dataset.data_init[name].isna().any():
        words.append("missing values")
    if words:
        raise QuibError(MSG_UNKNOWN_CATEGORIES % (" and ".join(words), name))


def _class_one(estimator, dataset):
    """The place of class 1 (the data set's code 1) among the classifier's classes, or None for a
    model of classes of its own."""
    classes = getattr(estimator, "classes_", None)
    if classes is None or len(classes) != 2:
        return None
    if own_labels(estimator, dataset.classes_) or [_key(c) for c in classes] == [("number", 0.0), ("number", 1.0)]:
        return 1
    return None


def _answers(model, classifier, rows):
    """The model's answers on the rows (class probabilities of a classifier that gives them), or
    None where it refuses them."""
    import warnings

    method = "predict_proba" if classifier and callable(getattr(model, "predict_proba", None)) else "predict"
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return method, np.asarray(model_method(model, method, held=False)(rows))
    except Exception:  # noqa: BLE001 - a reading the model cannot take
        return method, None


def _same_answers(a, b):
    if a.shape != b.shape:
        return False
    if a.dtype.kind in "fc" and b.dtype.kind in "fc":
        return bool(np.array_equal(a, b, equal_nan=True))
    return bool((a == b).all())


def _loss(estimator, dataset, rows, method, answers):
    """How far the answers are from the target on the rows (log loss of class 1's probability,
    misclassified share, squared error), or None where the model's classes are not the target's."""
    y = np.asarray(dataset.y, dtype=float)[rows]
    weight = None if dataset.sample_weight is None else np.asarray(dataset.sample_weight)[rows]
    if dataset.task_type == "classification":
        one = _class_one(estimator, dataset)
        if one is None:
            return None
        if method == "predict_proba":
            p = np.clip(np.asarray(answers, dtype=float).reshape(len(rows), -1)[:, one], 1e-15, 1 - 1e-15)
            each = -(y * np.log(p) + (1 - y) * np.log(1 - p))
        else:
            each = (np.ravel(answers) == np.ravel(estimator.classes_)[one]).astype(float) != y
    else:
        each = (np.asarray(answers, dtype=float).reshape(len(rows), -1)[:, 0] - y) ** 2
    try:
        with np.errstate(all="ignore"):
            return float(np.average(np.asarray(each, dtype=float), weights=weight))
    except ZeroDivisionError:  # weights that sum to zero: nothing to compare
        return None


def _reading(dataset, estimator, kinds, learnt, frame):
    """The model read as ``kinds`` says of each categorical feature ("values", "codes", or "same"
    where they are one), an ``OnTable``; None where no feature is read in the table's own values."""
    if "values" not in kinds.values():
        return None
    columns = [_own_column(dataset, f, learnt.get(f)) if kinds.get(f) in ("values", "same") else None
               for f in dataset.feature_names]
    return OnTable(estimator, columns, list(dataset.feature_names), frame)


def table_reading(dataset, estimator):
    """How a fitted model reads the data set's categorical features: the ``OnTable`` that hands it
    the table's own values (taken ``around`` the model a pipeline holds), or None where it reads
    the data set's codes (or no feature holds codes of other values). A model whose reading cannot
    be told, or that refuses a category the data set's rows hold, is refused, naming the feature
    and both ways of bringing it in. An unfitted model, which a pipeline fits on the codes, is
    read on them."""
    names = list(getattr(dataset, "feature_names", ()))
    categorical = [f for f in names if f in getattr(dataset, "categories", {})]
    if estimator is None or not categorical or not _fitted(estimator):
        return None
    learnt = {}
    _learnt_by(estimator, names, learnt)
    kinds = {}
    for f in categorical:
        categories, told = dataset.categories[f], learnt.get(f)
        if _codes_are_values(categories):
            kinds[f] = "values" if told is not None and told["categorical"] else "same"
        elif told is None:
            kinds[f] = None
        else:
            kinds[f] = _by_categories(categories, told["categories"]) if told["categories"] is not None else None
            kinds[f] = kinds[f] or _by_points(categories, told["points"])
    frame = getattr(estimator, "feature_names_in_", None) is not None
    open_ = [f for f in categorical if kinds[f] is None]
    if open_:
        kinds.update(_by_answers(dataset, estimator, kinds, learnt, frame, open_))
    for f in categorical:
        _refuse_unknown(dataset, f, "codes" if kinds[f] == "codes" else "values", learnt.get(f))
    return _reading(dataset, estimator, kinds, learnt, frame)


def _by_answers(dataset, estimator, kinds, learnt, frame, open_):
    """The reading of the features ``open_`` (every one the codes, or every one the table's own
    values) that the model's answers on the data set's training rows tell: the one it takes where
    it refuses the other, the codes where both answer alike, else the one whose answers fit the
    target better."""
    rows = np.asarray(dataset.train_idx, dtype=np.int64)
    if len(rows) > READING_ROWS:
        rows = rows[np.linspace(0, len(rows) - 1, READING_ROWS).astype(np.int64)]
    x = dataset.x[rows]
    classifier = _is_classifier(estimator)
    on_codes = {**kinds, **{f: "codes" for f in open_}}
    on_values = {**kinds, **{f: "values" for f in open_}}

    def read(kinds_):
        model = _reading(dataset, estimator, kinds_, learnt, frame)
        return _answers(estimator if model is None else model, classifier, x)

    method, values = read(on_values)
    if values is None:  # the table's own values refused: the codes, which the model refuses too or takes
        return on_codes
    _, codes = read(on_codes)
    if codes is None:
        return on_values
    if _same_answers(codes, values):
        return on_codes
    by_codes = _loss(estimator, dataset, rows, method, codes)
    by_values = _loss(estimator, dataset, rows, method, values)
    if by_codes is not None and by_values is not None:
        if by_codes * (1 + READING_MARGIN) < by_values:
            return on_codes
        if by_values * (1 + READING_MARGIN) < by_codes:
            return on_values
    raise QuibError(MSG_UNSETTLED % (_shown(open_), _shown(dataset.categories[open_[0]])))

module_keywords_named(globals())
