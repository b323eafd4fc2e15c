"""Neural additive models with pairwise interactions (model key "gaminet") on scikit-learn's
multi-layer perceptrons.

The model is an intercept plus one small ReLU network per feature (its main effect) and one per
selected pair of features (an interaction), fitted by backfitting: each network is fitted in turn
to what the others leave unexplained. Three stages: the main effects; then the pairs whose binned
residual means explain most beyond their two features, at most ``interact_num``, fitted on the
residual of the main effects; then one joint pass over all networks. A classifier backfits the
working response of the logistic model (local scoring), so its effects add up to the log-odds of
class 1. After fitting every effect is centred on the training rows and its mean moved into the
intercept; ``parse_model`` hands the effects to a functional-ANOVA interpreter.
"""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from .. import checks
from ._base import MarginClassifier, MarginRegressor, checked_rows, fit_input, network_batch, shared_settings, sigmoid
from ..exceptions import module_keywords_named

NO_MONOTONIC = ("Monotonic constraints are not supported by this model: leave mono_increasing_list and "
                "mono_decreasing_list empty.")
THREE_STAGES = "%s gives one value per stage: main effects, interactions and the joint pass (3 values)."
# Cells per numerical feature when pairs are screened.
_SCREEN_BINS = 8
# Backfitting cycles of the three stages.
_CYCLES = (2, 2, 1)


class _Subnet:
    """One effect: a ReLU network over one feature or a pair, on standardized numerical inputs
    and one-hot categories, less its mean on the training rows."""

    def __init__(self, fidx, encoders, hidden, random_state):
        self.fidx = tuple(int(j) for j in fidx)
        self.encoders = [encoders[j] for j in self.fidx]
        self.hidden = tuple(int(h) for h in hidden)
        self.random_state = random_state
        self.net = None
        self.center = 0.0

    def inputs(self, X):
        return np.hstack([enc(X[:, j]) for enc, j in zip(self.encoders, self.fidx)])

    def raw(self, X):
        return np.zeros(X.shape[0]) if self.net is None else self.net.predict(self.inputs(X))

    def __call__(self, X):
        return self.raw(X) - self.center

    def fit(self, X, target, weight, learning_rate, max_iter, batch_size, early_stop):
        from sklearn.neural_network import MLPRegressor

        if self.net is None:
            self.net = MLPRegressor(hidden_layer_sizes=self.hidden, activation="relu", solver="adam",
                                    learning_rate_init=learning_rate, max_iter=max_iter, batch_size=batch_size,
                                    early_stopping=early_stop, random_state=self.random_state, warm_start=True)
        else:
            self.net.set_params(learning_rate_init=learning_rate, max_iter=max_iter)
        self.net.fit(self.inputs(X), target, sample_weight=weight)


class _OneHot:
    """The input columns of a categorical feature: one per training category (an unseen category
    is all zeros)."""

    def __init__(self, column):
        self.categories = np.unique(column)

    def __call__(self, values):
        return (np.asarray(values)[:, None] == self.categories[None, :]).astype(float)


class _Standard:
    """The input column of a numerical feature, standardized by the training rows."""

    def __init__(self, column):
        std = float(np.std(column))
        self.mean, self.std = float(np.mean(column)), std if std > 0 else 1.0

    def __call__(self, values):
        return ((np.asarray(values, dtype=float) - self.mean) / self.std)[:, None]


def _encoder(column, categorical):
    return _OneHot(column) if categorical else _Standard(column)


def _cells(column, categorical):
    """Screening cells of one feature: its categories, or up to _SCREEN_BINS quantile bins."""
    if categorical:
        return np.unique(column, return_inverse=True)[1].ravel()
    edges = np.unique(np.quantile(column, np.linspace(0, 1, _SCREEN_BINS + 1)[1:-1]))
    return np.searchsorted(edges, column, side="right")


def _explained(cells, residual, weight):
    """Weighted sum of squares that the cell means of the residual explain."""
    total = np.bincount(cells, weight)
    mean = np.bincount(cells, weight * residual) / np.where(total > 0, total, 1.0)
    return float(np.sum(total * mean ** 2))


def _three(value, name):
    values = checks.listing(value, name) or []
    if len(values) != 3:
        raise ValueError(THREE_STAGES % name)
    return values


class _GAMINetBase(BaseEstimator):
    """A neural additive model with pairwise interactions.

    Parameters
    ----------
    interact_num : int, default=10
        Most interactions kept.
    subnet_size_main_effect : list of int, default=[20]
        Hidden units per layer of each main-effect network.
    subnet_size_interaction : list of int, default=[20, 20]
        Hidden units per layer of each interaction network.
    max_epochs : list of 3 int, default=[1000, 1000, 1000]
        Most passes over the rows per network fit, per stage.
    learning_rates : list of 3 float, default=[1e-3, 1e-3, 1e-4]
        Initial Adam step per stage.
    batch_size : int, default=1000
        Rows per minibatch (at most the number of training rows).
    early_stop_thres : list of 3, default=["auto", "auto", "auto"]
        "auto" holds out a tenth of the rows to stop a network fit early; None trains every epoch.
    mono_increasing_list, mono_decreasing_list : must be empty.
    n_jobs : accepted for the parameter table; networks are fitted one after the other.
    random_state : int, default=0
    feature_names, feature_types : list of str, default=None
    """

    def __init__(self, interact_num=10, batch_size=1000, mono_increasing_list=(), mono_decreasing_list=(),
                 subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20), max_epochs=(1000, 1000, 1000),
                 learning_rates=(1e-3, 1e-3, 1e-4), n_jobs=1, early_stop_thres=("auto", "auto", "auto"),
                 random_state=0, feature_names=None, feature_types=None):
        self.interact_num = interact_num
        self.batch_size = batch_size
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.subnet_size_main_effect = subnet_size_main_effect
        self.subnet_size_interaction = subnet_size_interaction
        self.max_epochs = max_epochs
        self.learning_rates = learning_rates
        self.n_jobs = n_jobs
        self.early_stop_thres = early_stop_thres
        self.random_state = random_state
        self.feature_names = feature_names
        self.feature_types = feature_types

    def fit(self, X, y, sample_weight=None):
        shared_settings(self)
        if len(self.mono_increasing_list or ()) or len(self.mono_decreasing_list or ()):
            raise ValueError(NO_MONOTONIC)
        epochs = [checks.positive_int(e, "Each item of max_epochs") for e in _three(self.max_epochs, "max_epochs")]
        rates = [checks.positive_real(r, "Each item of learning_rates")
                 for r in _three(self.learning_rates, "learning_rates")]
        for name in ("subnet_size_main_effect", "subnet_size_interaction"):
            for size in checks.listing(getattr(self, name), name, required=True):
                checks.positive_int(size, "Each item of " + name)
        checks.positive_int(self.batch_size, "batch_size")
        checks.int_at_least(self.interact_num, "interact_num", 0)
        stops = [s is not None for s in _three(self.early_stop_thres, "early_stop_thres")]
        X, target, sample_weight = fit_input(self, X, y, sample_weight)
        n, p = X.shape
        weight = np.ones(n) if sample_weight is None else np.asarray(sample_weight, dtype=float)
        classifier = isinstance(self, ClassifierMixin)
        categorical = [t == "categorical" for t in self.feature_types_]
        encoders = [_encoder(X[:, j], categorical[j]) for j in range(p)]
        early = [s and n >= 20 for s in stops]
        # scikit-learn's networks hold out a tenth of the rows when they stop early
        batches = [network_batch(self.batch_size, n, 0.1 if e else None) for e in early]

        mean = float(np.average(target, weights=weight))
        self.intercept_ = float(np.log(mean / (1 - mean))) if classifier else mean
        mains = [_Subnet((j,), encoders, self.subnet_size_main_effect, self.random_state) for j in range(p)]
        outputs = np.zeros((n, 0))

        def backfit(subnets, outputs, stage):
            for _ in range(_CYCLES[stage]):
                eta = self.intercept_ + outputs.sum(axis=1)
                if classifier:
                    prob = np.clip(sigmoid(eta), 1e-6, 1 - 1e-6)
                    curvature = prob * (1 - prob)
                    work, w = eta + (target - prob) / curvature, weight * curvature
                else:
                    work, w = target, weight
                for k, net in enumerate(subnets):
                    partial = work - self.intercept_ - outputs.sum(axis=1) + outputs[:, k]
                    net.fit(X, partial, w, rates[stage], epochs[stage], batches[stage], early[stage])
                    outputs[:, k] = net.raw(X)
            return outputs

        outputs = backfit(mains, np.zeros((n, p)), 0)
        pairs = self._screen(X, target, weight, outputs, categorical, classifier)
        inter = [_Subnet(pair, encoders, self.subnet_size_interaction, self.random_state) for pair in pairs]
        if inter:
            # The interactions are fitted on what the main effects leave, with the main effects held.
            held = outputs.sum(axis=1)
            joined = np.hstack([held[:, None], np.zeros((n, len(inter)))])
            frozen = _Held(held)
            joined = backfit([frozen] + inter, joined, 1)
        subnets = mains + inter
        outputs = np.hstack([outputs, joined[:, 1:]]) if inter else outputs
        backfit(subnets, outputs, 2)

        # Each effect centred on the training rows; its mean joins the intercept.
        for net in subnets:
            net.center = float(np.average(net.raw(X), weights=weight))
            self.intercept_ += net.center
        self.subnets_ = subnets
        names, types = self.feature_names_, self.feature_types_
        self.effects_ = {
            "1D": {names[j]: {"fidx": (j,), "type": types[j]} for j in range(p)},
            "2D": {"%s x %s" % (names[a], names[b]): {"fidx": (a, b), "type": "pairwise"} for a, b in pairs},
        }
        return self

    def _screen(self, X, target, weight, outputs, categorical, classifier):
        """The pairs, at most interact_num, whose binned residual explains most beyond the binned
        residual of each of their two features; pairs that explain nothing more are left out."""
        eta = self.intercept_ + outputs.sum(axis=1)
        residual = target - (sigmoid(eta) if classifier else eta)
        p = X.shape[1]
        cells = [_cells(X[:, j], categorical[j]) for j in range(p)]
        alone = [_explained(c, residual, weight) for c in cells]
        scores = []
        for a in range(p):
            for b in range(a + 1, p):
                both = cells[a] * (cells[b].max() + 1) + cells[b]
                gain = _explained(np.unique(both, return_inverse=True)[1].ravel(), residual, weight) - alone[a] - alone[b]
                scores.append((gain, a, b))
        scores.sort(key=lambda s: (-s[0], s[1], s[2]))
        return [(a, b) for gain, a, b in scores[: max(int(self.interact_num), 0)] if gain > 0]

    def _subnet_of(self, fidx):
        key = tuple(int(j) for j in np.ravel(fidx))
        for net in self.subnets_:
            if net.fidx == key:
                return net
        raise ValueError("The model has no effect over the features %s." % (key,))

    def partial_dependence(self, fidx, X):
        """The centred effect over the features ``fidx`` at every row of X."""
        X = checked_rows(self, X)
        return self._subnet_of(fidx)(X)

    def _margin(self, X):
        X = checked_rows(self, X)
        return self.intercept_ + sum(net(X) for net in self.subnets_)

    def parse_model(self):
        """A functional-ANOVA interpreter over the model's main effects and interactions."""
        from .interpreter import FANOVAInterpreter

        return FANOVAInterpreter(self)


class _Held:
    """The main effects' sum, held while the interactions are fitted."""

    def __init__(self, values):
        self.values = values

    def fit(self, *args):
        return None

    def raw(self, X):
        return self.values


class GAMINetRegressor(MarginRegressor, RegressorMixin, _GAMINetBase):
    __doc__ = "Neural additive regression with pairwise interactions." + \
        _GAMINetBase.__doc__[len("A neural additive model with pairwise interactions."):]


class GAMINetClassifier(MarginClassifier, ClassifierMixin, _GAMINetBase):
    __doc__ = "Neural additive classification (two classes) with pairwise interactions." + \
        _GAMINetBase.__doc__[len("A neural additive model with pairwise interactions."):]

module_keywords_named(globals())
