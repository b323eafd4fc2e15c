"""Explainable boosting machines (model key "ebm") on interpret-core.

The boosted model is interpret-core's own; this layer gives it the feature names and types of the
other models, the 0/1 target of a binary classifier, and ``parse_model``, which turns its term
tables into functional-ANOVA effects: one main effect per feature and one interaction per pair
term, each evaluated on rows through the model's own term lookup.
"""

import numbers
import weakref

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from .. import checks
from ..exceptions import QuibError, module_keywords_named
from ._base import MarginClassifier, MarginRegressor, checked_rows, fit_input

MOST_BAGS = 1000
# The engine allocates per bin (per cell of a pair's grid for interactions) and per round of its
# early-stopping window: counts far beyond any use would exhaust memory.
MOST_BINS = 65536
MOST_INTERACTION_BINS = 1024
MOST_STOPPING_ROUNDS = 1_000_000
NOT_INTERACTIONS = "interactions must be a number of pairs or a list of feature pairs, not %r."
BAD_INTERACTION = ("Each item of interactions must be a pair (or more) of feature names or column positions "
                   "from 0 to %d, not %r.")

_ENGINE_TYPES = {"numerical": "continuous", "categorical": "nominal"}

# The last rows each model evaluated, with every term's output on them, held beside the model so
# that prediction leaves the model's own state untouched.
_LAST_TERMS = weakref.WeakKeyDictionary()


class _EBMBase(BaseEstimator):
    def __init__(self, interactions=10, outer_bags=8, inner_bags=0, max_bins=256, max_interaction_bins=32,
                 max_rounds=5000, early_stopping_rounds=50, early_stopping_tolerance=1e-4, random_state=0,
                 feature_names=None, feature_types=None, n_jobs=1):
        self.interactions = interactions
        self.outer_bags = outer_bags
        self.inner_bags = inner_bags
        self.max_bins = max_bins
        self.max_interaction_bins = max_interaction_bins
        self.max_rounds = max_rounds
        self.early_stopping_rounds = early_stopping_rounds
        self.early_stopping_tolerance = early_stopping_tolerance
        self.random_state = random_state
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.n_jobs = n_jobs

    def _engine(self):
        raise NotImplementedError

    def fit(self, X, y, sample_weight=None):
        # Each bag is a whole boosting run: counts far beyond any use would run for hours.
        checks.int_between(self.outer_bags, "outer_bags", 1, MOST_BAGS)
        checks.int_between(self.inner_bags, "inner_bags", 0, MOST_BAGS)
        checks.int_between(self.max_bins, "max_bins", 2, MOST_BINS)
        checks.int_between(self.max_interaction_bins, "max_interaction_bins", 2, MOST_INTERACTION_BINS)
        checks.positive_int(self.max_rounds, "max_rounds")
        checks.int_between(self.early_stopping_rounds, "early_stopping_rounds", 0, MOST_STOPPING_ROUNDS)
        checks.at_least_zero(self.early_stopping_tolerance, "early_stopping_tolerance")
        checks.int_at_least(self.n_jobs, "n_jobs", -1)
        X, target, sample_weight = fit_input(self, X, y, sample_weight)
        self._check_interactions(self.feature_names_)
        if sample_weight is not None:
            # Rows of weight 0 count for nothing; the boosting engine refuses them.
            kept = sample_weight > 0
            X, target, sample_weight = X[kept], target[kept], sample_weight[kept]
        self.ebm_ = self._engine()(
            feature_names=list(self.feature_names_),
            feature_types=[_ENGINE_TYPES[t] for t in self.feature_types_],
            interactions=self.interactions, outer_bags=self.outer_bags, inner_bags=self.inner_bags,
            max_bins=self.max_bins, max_interaction_bins=self.max_interaction_bins, max_rounds=self.max_rounds,
            early_stopping_rounds=self.early_stopping_rounds,
            early_stopping_tolerance=self.early_stopping_tolerance, random_state=self.random_state,
            n_jobs=self.n_jobs,
        )
        self.ebm_.fit(X, target, sample_weight=sample_weight)
        self.intercept_ = float(np.ravel(self.ebm_.intercept_)[0])
        _LAST_TERMS.pop(self, None)
        return self

    def _check_interactions(self, names):
        """interactions given as the pairs to fit: each two or more features, named or counted from 0
        (from the end when negative). A count, a fraction or a text of the engine's is the engine's
        to read."""
        value = self.interactions
        if value is None or isinstance(value, (numbers.Real, str)):
            return
        if isinstance(value, dict) or not isinstance(value, (list, tuple, np.ndarray)):
            raise QuibError(NOT_INTERACTIONS % (value,))
        p = len(names)
        for item in value:
            members = list(item) if isinstance(item, (list, tuple, np.ndarray)) else []
            known = [isinstance(m, str) and m in names
                     or isinstance(m, numbers.Integral) and not isinstance(m, (bool, np.bool_)) and -p <= m < p
                     for m in members]
            if len(members) < 2 or not all(known):
                raise QuibError(BAD_INTERACTION % (p - 1, item))

    def _term_outputs(self, X):
        """Every term's contribution at every row of X, one column per term. The interpreter asks
        for the terms of the same rows one after the other, so the last evaluation is kept with a
        copy of its rows and reused only for rows equal to them."""
        X = np.asarray(X, dtype=float)
        held = _LAST_TERMS.get(self)
        if held is not None and held[0].shape == X.shape and np.array_equal(held[0], X, equal_nan=True):
            return held[1]
        out = np.asarray(self.ebm_.eval_terms(X), dtype=float)
        _LAST_TERMS[self] = (X.copy(), out)
        return out

    def partial_dependence(self, fidx, X):
        """The contribution of the term over the features ``fidx`` at every row of X."""
        key = tuple(int(i) for i in np.ravel(fidx))
        terms = [tuple(int(i) for i in t) for t in self.ebm_.term_features_]
        if key not in terms:
            raise ValueError("The model has no term over the features %s." % (key,))
        return self._term_outputs(checked_rows(self, X))[:, terms.index(key)].copy()

    def _margin(self, X):
        X = checked_rows(self, X)
        return self.intercept_ + self._term_outputs(X).sum(axis=1)

    def parse_model(self):
        """A functional-ANOVA interpreter over the model's terms: main effects under the feature
        names, interactions under the two feature names joined by " x "."""
        from .interpreter import FANOVAInterpreter

        mains, pairs = {}, {}
        for term in self.ebm_.term_features_:
            term = tuple(int(i) for i in term)
            if len(term) == 1:
                j = term[0]
                mains[self.feature_names_[j]] = {"fidx": term, "type": self.feature_types_[j]}
            elif len(term) == 2:
                name = "%s x %s" % (self.feature_names_[term[0]], self.feature_names_[term[1]])
                pairs[name] = {"fidx": term, "type": "pairwise"}
        self.effects_ = {"1D": mains, "2D": pairs}
        return FANOVAInterpreter(self)


class EBMRegressor(MarginRegressor, RegressorMixin, _EBMBase):
    """Explainable boosting regression: an intercept, one boosted function per feature and per
    selected pair of features."""

    def _engine(self):
        from interpret.glassbox import ExplainableBoostingRegressor

        return ExplainableBoostingRegressor


class EBMClassifier(MarginClassifier, ClassifierMixin, _EBMBase):
    """Explainable boosting classification (two classes): the logistic function of the same sum."""

    def _engine(self):
        from interpret.glassbox import ExplainableBoostingClassifier

        return ExplainableBoostingClassifier

module_keywords_named(globals())
