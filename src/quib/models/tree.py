"""Decision trees (model key "tree"): scikit-learn's trees that also carry the feature names and
types the interpreters print."""

from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import numbers

import numpy as np

from sklearn.base import ClassifierMixin
from sklearn.utils.validation import check_is_fitted

from .. import checks
from ..checks import fitted_columns
from ..exceptions import MODEL_FEATURE_COUNT, module_keywords_named
from ._base import distinct_names, feature_metadata, reads_float32, regression_score, rows_by_name, shared_settings

# The most levels or leaf rows the tree's own code can count (a 64-bit index); beyond it the tree
# stops with an overflow of its own.
MOST_COUNT = 2**63 - 1


class _TreeMixin:
    _float32_X = True  # scikit-learn's tree reads X as 32-bit floats

    def fit(self, X, y, sample_weight=None, check_input=True):
        shared_settings(self)
        distinct_names(self.feature_names)  # before the tree grows, so a refused fit changes nothing
        checks.flag(check_input, "check_input")
        for name in ("max_depth", "min_samples_leaf"):
            value = getattr(self, name)
            if isinstance(value, numbers.Integral) and not isinstance(value, bool):
                checks.int_between(value, name, 1, MOST_COUNT)
        X = fitted_columns(checks.numeric_table(X), self.feature_names, strict=False)
        if not isinstance(self, ClassifierMixin):
            checks.numeric_target(y)
        # The tree splits missing values apart (pandas' NA read as NaN); an infinite value is refused,
        # and so is a finite one that the tree's 32-bit reading of X would make infinite.
        X = checks.model_input(self, "fit", X, y, self.feature_names, takes_missing=True, float32=reads_float32(self))
        # One number weighs every row alike: its sum over the rows must stay finite too.
        checks.finite_weights(sample_weight, rows=len(np.asarray(X)) if np.isscalar(sample_weight) else 1)
        super().fit(X, y, sample_weight=sample_weight, check_input=check_input)
        self.feature_names_, self.feature_types_ = feature_metadata(
            X, self.feature_names, self.feature_types, self.n_features_in_
        )
        return self

    def _rows(self, X, check_input):
        """Rows to predict on: a data frame read by the column names the tree was fitted on, as the
        package's other models read it (another order gives the same rows, a missing column is
        refused naming the difference); missing values (pandas' NA read as NaN) go down the side
        the tree learned for them; an infinite value, or one beyond the 32-bit floats the tree reads
        X as, is refused by its feature's name, and a column count other than the tree's in the
        package's models' words."""
        checks.flag(check_input, "check_input")
        check_is_fitted(self)
        X = checks.model_input(self, "predict", rows_by_name(self, X), names=self.feature_names_, takes_missing=True,
                               float32=reads_float32(self))
        shape = getattr(X, "shape", ())  # a list, or another shape: the tree's own check, in the same words
        columns = shape[1] if len(shape) == 2 else self.n_features_in_
        if columns != self.n_features_in_:
            raise ValueError(MODEL_FEATURE_COUNT % (columns, type(self).__name__, self.n_features_in_))
        return X

    def predict(self, X, check_input=True):
        return super().predict(self._rows(X, check_input), check_input=check_input)

    def apply(self, X, check_input=True):
        return super().apply(self._rows(X, check_input), check_input=check_input)

    def decision_path(self, X, check_input=True):
        return super().decision_path(self._rows(X, check_input), check_input=check_input)

    def parse_model(self):
        from .interpreter import TreeInterpreter

        return TreeInterpreter(self)


class TreeRegressor(_TreeMixin, DecisionTreeRegressor):
    """A regression tree with feature names and types."""

    def score(self, X, y, sample_weight=None):
        return regression_score(self, X, y, sample_weight)

    def __init__(self, criterion="squared_error", max_depth=5, min_samples_leaf=5, ccp_alpha=0.0,
                 random_state=0, feature_names=None, feature_types=None):
        super().__init__(criterion=criterion, max_depth=max_depth, min_samples_leaf=min_samples_leaf,
                         ccp_alpha=ccp_alpha, random_state=random_state)
        self.feature_names = feature_names
        self.feature_types = feature_types


class TreeClassifier(_TreeMixin, DecisionTreeClassifier):
    """A classification tree with feature names and types."""

    def predict_proba(self, X, check_input=True):
        return super().predict_proba(self._rows(X, check_input), check_input=check_input)

    def __init__(self, criterion="gini", max_depth=5, min_samples_leaf=5, ccp_alpha=0.0, random_state=0,
                 feature_names=None, feature_types=None):
        super().__init__(criterion=criterion, max_depth=max_depth, min_samples_leaf=min_samples_leaf,
                         ccp_alpha=ccp_alpha, random_state=random_state)
        self.feature_names = feature_names
        self.feature_types = feature_types

module_keywords_named(globals())
