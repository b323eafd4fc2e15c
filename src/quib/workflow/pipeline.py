"""A pipeline pairs one dataset with one estimator; the analysis APIs are built on it."""

from numbers import Real

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

from ..checks import from_table, restated
from ..data.base import MSG_NOT_A_DATASET, DataSet
from ..diagnoser.base import _is_classifier, _plain, check_model_classes
from ..exceptions import MULTICLASS, QuibError, module_keywords_named
from ..modelcalls import check_fitted_names, model_method

MSG_NOT_A_MODEL = "estimator must be a model with a fit method to be fitted, not a %s."
# Fields: the label predicted, the target's labels.
MSG_NOT_A_LABEL = "The model predicted %r, which is none of the target's labels %s."


def _refuse_classifier_on_numbers(dataset, estimator):
    """A classifier on a dataset taken for regression is a multi-class target the dataset read as
    numbers: scoring the class labels as numbers would report a perfect fit with no word."""
    from sklearn.base import is_classifier

    try:
        classifier = estimator is not None and is_classifier(estimator)
    except AttributeError:  # an object that is no scikit-learn estimator has no kind to read
        classifier = False
    if not classifier or getattr(dataset, "task_type", None) != "regression":
        return
    y = getattr(dataset, "y", None)
    classes = np.unique(y[~np.isnan(y)]).size if y is not None else 0
    if classes > 2:
        raise QuibError(MULTICLASS % classes)
    raise QuibError("A classifier needs a classification dataset: this one was set up for regression "
                    "(give task_type=\"classification\").")


def refuse_foreign_classes(pipeline):
    """Refuse a classifier whose classes are not the two that the pipeline's data set codes 0 and 1,
    naming both: one fitted by the user on labels of its own (three tiers, or text), which every
    diagnostic, comparison and fairness test would read as the data set's 0 and 1. The model is
    registered all the same: the explanations take it. A data set not set up for classification,
    or any other kind of pipeline, is not judged here."""
    dataset = getattr(pipeline, "dataset", None)
    if getattr(dataset, "task_type", None) != "classification" or getattr(dataset, "classes_", None) is None:
        return
    check_model_classes(getattr(pipeline, "estimator", None), dataset.classes_)


def _own_labels(estimator, labels):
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


def _same_label(a, b):
    """Equal labels of one kind: texts, or numbers (1.0 is 1), but never True for 1."""
    numeric = all(isinstance(v, Real) and not isinstance(v, (bool, np.bool_)) for v in (a, b))
    return (numeric or type(a) is type(b)) and a == b


def scored_model(pipeline):
    """The pipeline's model as every score, diagnostic, comparison and fairness test reads it: on
    the data set's codes 0 and 1. A classifier fitted on the target's own labels ('no' and 'yes',
    which the data set codes 0 and 1) is read through the data set's label order; a model of other
    classes is refused, naming them (``refuse_foreign_classes``); any other model is itself."""
    estimator = getattr(pipeline, "estimator", None)
    dataset = getattr(pipeline, "dataset", None)
    labels = getattr(dataset, "classes_", None)
    if getattr(dataset, "task_type", None) == "classification" and _own_labels(estimator, labels):
        return OnCodes(estimator, [_plain(c) for c in np.ravel(labels)])
    refuse_foreign_classes(pipeline)
    return estimator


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


def on_table_rows(pipeline, part, call, *args, **kwargs):
    """``call(*args, **kwargs)``, in which a model is handed rows of the pipeline's data set: its
    training rows (``part`` "train"), its test rows ("test"), all of them (None), as ``get_data``
    gives them, or all but the removed outliers ("kept"), as ``get_removed_data`` does. A model (or
    a diagnoser predicting with it) names a value it refuses by the column and the row of what it
    was handed (X1, the 602nd training row); the refusal is restated with the data set's feature
    name and the row's label in the user's table (its index, kept through the split's shuffle). A
    pipeline of another kind, whose rows this cannot place, has its model's refusal reach the
    caller as it is."""
    try:
        return call(*args, **kwargs)
    except (ValueError, QuibError) as refusal:
        if not isinstance(pipeline, ModelPipeline) or not hasattr(refusal, "restatable"):
            raise
        ds = pipeline.dataset
        labels = ds.data_init.index
        if part == "kept":
            labels = labels[_kept(ds.outlier_idx, len(labels))]
        elif part is not None:
            labels = labels[np.asarray(ds.train_idx if part == "train" else ds.test_idx, dtype=np.int64)]
        raise restated(refusal, list(ds.feature_names), labels) from None


def _kept(removed, rows):
    """A mask of the rows kept when the positions ``removed`` are left out: the same ascending
    positions as a set difference, in one pass instead of a sort of every row position."""
    removed = np.asarray(removed, dtype=np.int64)
    keep = np.ones(rows, dtype=bool)
    keep[removed[(removed >= 0) & (removed < rows)]] = False
    return keep


class ModelPipeline:
    """One estimator bound to one ``DataSet``.

    The estimator works on the dataset's model units (``DataSet.x``); ``get_data_dict`` gives
    every diagnoser the same view of the data and the model's predictions on all rows.
    """

    def __init__(self, dataset, estimator=None, name=None):
        if not isinstance(dataset, DataSet):
            raise QuibError(MSG_NOT_A_DATASET % ("dataset", type(dataset).__name__))
        _refuse_classifier_on_numbers(dataset, estimator)
        check_fitted_names(estimator, dataset.feature_names)
        self.dataset = dataset
        self.estimator = estimator
        self.name = name if name is not None else (type(estimator).__name__ if estimator is not None else "model")
        self.transform_original = dataset.transform_original

    def fit(self, x=None, y=None, sample_weight=None):
        """Fit the estimator on the given rows, or on the dataset's training rows; returns the pipeline."""
        if self.estimator is None:
            raise QuibError("This pipeline has no estimator to fit.")
        if not callable(getattr(self.estimator, "fit", None)):
            raise QuibError(MSG_NOT_A_MODEL % type(self.estimator).__name__)
        if x is None:  # the data set's training rows: a refusal names them as the user's table does
            x, y, sample_weight = self.dataset.get_data(train=True)
            return on_table_rows(self, "train", self.fit, x, y, sample_weight)
        with from_table(self.transform_original):  # a model naming a category names it as the table does
            if sample_weight is None:
                self.estimator.fit(x, y)
            else:
                self.estimator.fit(x, y, sample_weight=sample_weight)
        return self

    def get_data(self, train=False, test=False):
        return self.dataset.get_data(train=train, test=test)

    def get_raw_data(self, train=False, test=False):
        """Features, target and sample weights in the form ``fit`` takes (training, test or all rows)."""
        return self.dataset.get_data(train=train, test=test)

    def get_removed_data(self):
        """Features, target and sample weights of the rows kept: all rows but the removed outliers."""
        ds = self.dataset
        x, y, w = ds.get_data()
        drop = np.asarray(ds.outlier_idx, dtype=np.int64)
        if drop.size == 0:
            return x, y, w  # every row kept: the data set's rows as get_data gives them, uncopied
        keep = _kept(drop, x.shape[0])
        return x[keep], y[keep], None if w is None else w[keep]

    def get_feature_names(self):
        return list(self.dataset.feature_names)

    def get_feature_types(self):
        return list(self.dataset.feature_types)

    def get_target_name(self):
        return self.dataset.target_name

    def get_data_dict(self):
        """The data dictionary that every single-model diagnoser is fitted with."""
        ds = self.dataset
        if self.estimator is None:
            raise QuibError("This pipeline has no estimator to predict with.")
        model = scored_model(self)
        predict = model_method(model, "predict", held=False)
        out = {"x": ds.x, "y": ds.y, "prediction": np.asarray(on_table_rows(self, None, predict, ds.x)).ravel()}
        if ds.task_type == "classification":
            proba = model_method(model, "predict_proba", held=False)
            out["prediction_proba"] = np.asarray(on_table_rows(self, None, proba, ds.x))[:, -1]
        out.update({
            "train_idx": ds.train_idx,
            "test_idx": ds.test_idx,
            "sample_weight": ds.sample_weight,
            "feature_names": list(ds.feature_names),
            "feature_types": list(ds.feature_types),
            "target_name": ds.target_name,
            "predict_name": str(ds.target_name) + "_predict",
        })
        return out

module_keywords_named(globals())
