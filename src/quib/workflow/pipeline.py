"""A pipeline pairs one dataset with one estimator; the analysis APIs are built on it."""

import numpy as np

from ..checks import from_table, restated
from ..data.base import MSG_NOT_A_DATASET, DataSet
from ..diagnoser.base import _plain, check_model_classes
from ..exceptions import MULTICLASS, QuibError, module_keywords_named
from ..modelcalls import check_fitted_names, model_method
from ..modelform import OnCodes, own_labels, table_reading

MSG_NOT_A_MODEL = "estimator must be a model with a fit method to be fitted, not a %s."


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


def read_model(pipeline):
    """The pipeline's model as the package hands it rows and reads its answers: one fitted on the
    user's own table is handed the table's own values (``OnTable``, as settled when the pipeline
    was built), one fitted on the target's own labels ('no' and 'yes', which the data set codes 0
    and 1) is read through the data set's label order (``OnCodes``); any other model is itself.
    Classes of the model's own (three tiers) are not judged here: the explanations take them."""
    estimator = getattr(pipeline, "estimator", None)
    dataset = getattr(pipeline, "dataset", None)
    reading = getattr(pipeline, "reading", None)
    model = estimator if reading is None or estimator is None else reading.around(estimator)
    labels = getattr(dataset, "classes_", None)
    if getattr(dataset, "task_type", None) == "classification" and own_labels(estimator, labels):
        return OnCodes(model, [_plain(c) for c in np.ravel(labels)])
    return model


def scored_model(pipeline):
    """The pipeline's model as every score, diagnostic, comparison and fairness test reads it
    (``read_model``): on the data set's rows and its codes 0 and 1. A model of other classes is
    refused, naming them (``refuse_foreign_classes``)."""
    model = read_model(pipeline)
    if not isinstance(model, OnCodes):
        refuse_foreign_classes(pipeline)
    return model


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

    Every door hands the estimator rows of the dataset in the form it was fitted on: the dataset's
    model units (``DataSet.x``, categories as codes), or the user's own table for a model fitted
    on it, as settled when the pipeline is built (``reading``); ``get_data_dict`` gives every
    diagnoser the same view of the data and the model's predictions on all rows.
    """

    def __init__(self, dataset, estimator=None, name=None):
        if not isinstance(dataset, DataSet):
            raise QuibError(MSG_NOT_A_DATASET % ("dataset", type(dataset).__name__))
        _refuse_classifier_on_numbers(dataset, estimator)
        check_fitted_names(estimator, dataset.feature_names)
        reading = table_reading(dataset, estimator)
        self.dataset = dataset
        self.estimator = estimator
        self.name = name if name is not None else (type(estimator).__name__ if estimator is not None else "model")
        self.transform_original = dataset.transform_original
        self.reading = reading

    def fit(self, x=None, y=None, sample_weight=None):
        """Fit the estimator on the given rows, or on the dataset's training rows; returns the pipeline."""
        if self.estimator is None:
            raise QuibError("This pipeline has no estimator to fit.")
        if not callable(getattr(self.estimator, "fit", None)):
            raise QuibError(MSG_NOT_A_MODEL % type(self.estimator).__name__)
        if x is None:  # the data set's training rows: a refusal names them as the user's table does
            x, y, sample_weight = self.dataset.get_data(train=True)
            return on_table_rows(self, "train", self.fit, x, y, sample_weight)
        # A model read on the user's own table is fitted on it again.
        model = self.estimator if self.reading is None else self.reading.around(self.estimator)
        with from_table(self.transform_original):  # a model naming a category names it as the table does
            if sample_weight is None:
                model.fit(x, y)
            else:
                model.fit(x, y, sample_weight=sample_weight)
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
