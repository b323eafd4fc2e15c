"""ReLU networks (model key "reludnn") on scikit-learn's multi-layer perceptrons, and their
interpreter by local linear models.

A ReLU network is linear wherever the on/off pattern of its hidden units stays the same: the rows
that share a pattern share one exact linear model, an intercept and one weight per feature, that
gives the network's output (the log-odds of class 1 for a classifier) at every one of them. The
interpreter groups the rows of a split by pattern and shows those local linear models: a summary
table, the spread of their weights, their parallel coordinates, and per-feature profiles.
"""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from .. import checks
from ..exceptions import NOT_A_RESULT, NOT_A_SCALER, QuibError, module_keywords_named
from ..plotlayout import labels_within
from ..plots import tight_layout
from ..utils import TestDataResult
from ._base import MarginClassifier, MarginRegressor, checked_rows, fit_input, network_batch
from .interpreter import FeatureImportance

# Rows propagated at once when the local linear models are computed: each row carries one weight
# per feature and hidden unit of a layer.
_CHUNK = 2048
# Local linear models drawn as profile segments, the largest first.
_PROFILE_MODELS = 10

UNKNOWN_FEATURE = "%r is not a feature of the model."
NO_DROPOUT = "dropout_prob must be 0: scikit-learn's networks have no dropout."
NO_IHT = "iht must be False: scikit-learn's networks are not pruned by hard thresholding."
CPU_ONLY = 'device must be "cpu".'


class _ReLUDNNBase(BaseEstimator):
    """A ReLU network on the standardized features.

    Parameters
    ----------
    hidden_layer_sizes : list of int, default=[40, 40]
        Hidden units per layer.
    max_epochs : int, default=1000
        Maximum passes over the training rows.
    learning_rate : float, default=0.001
        Initial step of the Adam solver.
    batch_size : int, default=500
        Rows per minibatch (at most the number of training rows).
    l1_reg : float, default=1e-5
        Strength of the weight penalty; scikit-learn's networks penalise the squared weights.
    dropout_prob, iht, phase_epochs, threshold, device : accepted for the parameter table; only
        0, False, "cpu" and their defaults are supported.
    val_ratio : float, default=0.2
        Share of the training rows held out to stop early.
    n_epoch_no_change : int, default=20
        Epochs without improvement of the held-out score before stopping.
    verbose : bool, default=False
    random_state : int, default=0
    feature_names, feature_types : list of str, default=None
    """

    def __init__(self, hidden_layer_sizes=(40, 40), max_epochs=1000, learning_rate=0.001, batch_size=500,
                 l1_reg=1e-5, dropout_prob=0, val_ratio=0.2, iht=False, phase_epochs=1, threshold=0.1,
                 device="cpu", verbose=False, n_epoch_no_change=20, random_state=0, feature_names=None,
                 feature_types=None):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.max_epochs = max_epochs
        self.learning_rate = learning_rate
        self.batch_size = batch_size
        self.l1_reg = l1_reg
        self.dropout_prob = dropout_prob
        self.val_ratio = val_ratio
        self.iht = iht
        self.phase_epochs = phase_epochs
        self.threshold = threshold
        self.device = device
        self.verbose = verbose
        self.n_epoch_no_change = n_epoch_no_change
        self.random_state = random_state
        self.feature_names = feature_names
        self.feature_types = feature_types

    def _network(self, **kwargs):
        raise NotImplementedError

    def fit(self, X, y, sample_weight=None):
        if self.dropout_prob:
            raise ValueError(NO_DROPOUT)
        if self.iht:
            raise ValueError(NO_IHT)
        if self.device != "cpu":
            raise ValueError(CPU_ONLY)
        self._check_settings()
        X, target, sample_weight = fit_input(self, X, y, sample_weight)
        self.mean_ = X.mean(axis=0)
        scale = X.std(axis=0)
        self.scale_ = np.where(scale > 0, scale, 1.0)
        early = 0 < self.val_ratio < 1 and X.shape[0] >= 10
        validation = self.val_ratio if 0 < self.val_ratio < 1 else 0.1
        self.net_ = self._network(
            hidden_layer_sizes=tuple(int(h) for h in self.hidden_layer_sizes), activation="relu", solver="adam",
            alpha=self.l1_reg, batch_size=network_batch(self.batch_size, X.shape[0], validation if early else None),
            learning_rate_init=self.learning_rate, max_iter=self.max_epochs, early_stopping=early,
            validation_fraction=validation,
            n_iter_no_change=self.n_epoch_no_change, random_state=self.random_state, verbose=self.verbose,
        )
        self.net_.fit((X - self.mean_) / self.scale_, target, sample_weight=sample_weight)
        return self

    def _check_settings(self):
        """The network's settings, each refused by name before any data is read."""
        for size in checks.listing(self.hidden_layer_sizes, "hidden_layer_sizes", required=True):
            checks.positive_int(size, "Each item of hidden_layer_sizes")
        for name in ("max_epochs", "batch_size", "n_epoch_no_change"):
            checks.positive_int(getattr(self, name), name)
        checks.positive_real(self.learning_rate, "learning_rate")
        checks.at_least_zero(self.l1_reg, "l1_reg")
        checks.at_least_zero(self.val_ratio, "val_ratio")

    def local_linear_models(self, X):
        """The exact linear model of the network at every row of X: (weights, intercepts, codes).

        ``weights[i] @ X[i] + intercepts[i]`` is the network's output at row i; ``codes[i]`` (bytes)
        packs the row's on/off pattern of hidden units, equal for rows that share a linear model.
        """
        X = checked_rows(self, X)
        n, p = X.shape
        last = len(self.net_.coefs_) - 1
        n_units = sum(c.shape[1] for c in self.net_.coefs_[:last])
        weights, intercepts = np.empty((n, p)), np.empty(n)
        codes = np.empty((n, (n_units + 7) // 8), dtype=np.uint8)
        for start in range(0, n, _CHUNK):
            rows = X[start:start + _CHUNK]
            stop = start + rows.shape[0]
            # The output of the current layer at these rows is rows @ jac + offset, row by row.
            jac = np.broadcast_to(np.diag(1.0 / self.scale_), (rows.shape[0], p, p))
            offset = np.broadcast_to(-self.mean_ / self.scale_, (rows.shape[0], p))
            pattern = []
            for k, (coef, bias) in enumerate(zip(self.net_.coefs_, self.net_.intercepts_)):
                jac = jac @ coef
                offset = offset @ coef + bias
                if k < last:
                    on = np.einsum("ij,ijk->ik", rows, jac) + offset > 0
                    jac = jac * on[:, None, :]
                    offset = offset * on
                    pattern.append(on)
            weights[start:stop] = jac[:, :, 0]
            intercepts[start:stop] = offset[:, 0]
            bits = np.hstack(pattern) if pattern else np.zeros((rows.shape[0], 0), dtype=bool)
            codes[start:stop] = np.packbits(bits, axis=1) if n_units else codes[start:stop]
        return weights, intercepts, codes

    def _margin(self, X):
        X = checked_rows(self, X)
        out = (X - self.mean_) / self.scale_
        last = len(self.net_.coefs_) - 1
        for k, (coef, bias) in enumerate(zip(self.net_.coefs_, self.net_.intercepts_)):
            out = out @ coef + bias
            if k < last:
                out = np.maximum(out, 0.0)
        return out[:, 0]

    def parse_model(self):
        """An interpreter of the network by its local linear models."""
        return ReLUDNNInterpreter(self)


class ReLUDNNRegressor(MarginRegressor, RegressorMixin, _ReLUDNNBase):
    __doc__ = "ReLU network regression." + _ReLUDNNBase.__doc__[len("A ReLU network on the standardized features."):]

    def _network(self, **kwargs):
        from sklearn.neural_network import MLPRegressor

        return MLPRegressor(**kwargs)


class ReLUDNNClassifier(MarginClassifier, ClassifierMixin, _ReLUDNNBase):
    __doc__ = "ReLU network classification (two classes)." + \
        _ReLUDNNBase.__doc__[len("A ReLU network on the standardized features."):]

    def _network(self, **kwargs):
        from sklearn.neural_network import MLPClassifier

        return MLPClassifier(**kwargs)


def _drawn(interpret_result, figsize, scaler=None):
    """The value a plot draws, with its drawing arguments refused by name before anything is
    drawn, as every interpreter's plots do."""
    value = getattr(interpret_result, "value", None)
    if not isinstance(value, dict):
        raise QuibError(NOT_A_RESULT % (interpret_result,))
    checks.size(figsize, "figsize")
    if scaler is not None and not callable(scaler):
        raise QuibError(NOT_A_SCALER % (scaler,))
    return value


class ReLUDNNInterpreter(FeatureImportance):
    """The local linear models of a ReLU network on the rows of one split."""

    def __init__(self, estimator):
        self.estimator = estimator
        self.feature_names_ = list(estimator.feature_names_)
        self.feature_types_ = list(estimator.feature_types_)

    def global_interpret(self, X, y=None, sample_weight=None, **kwargs):
        """Groups the rows of X by local linear model (the largest group first) and computes the
        feature importances: the share of each feature in the variance of the contributions."""
        X = np.asarray(checks.numeric_table(X), dtype=float)
        if y is not None:
            checks.numeric_target(y)
        weights, intercepts, codes = self.estimator.local_linear_models(X)
        _, first, inverse, counts = np.unique(codes, axis=0, return_index=True, return_inverse=True,
                                              return_counts=True)
        order = np.lexsort((first, -counts))  # largest first, ties by first row
        rank = np.empty_like(order)
        rank[order] = np.arange(order.size)
        self.llm_of_row_ = rank[np.ravel(inverse)]
        rows = first[order]
        self.llm_bias_weight_ = np.column_stack([intercepts[rows], weights[rows]])
        self.llm_count_ = counts[order]
        self.X_, self.weights_ = X, weights
        self.y_ = None if y is None else np.asarray(y, dtype=float).ravel()
        self.prediction_ = np.einsum("ij,ij->i", weights, X) + intercepts
        variance = np.var(weights * X, axis=0)
        total = variance.sum()
        self.feature_importance_ = variance / total if total > 0 else np.zeros_like(variance)
        # The features whose contributions vary, most important first: the ones worth a profile.
        ranked = np.argsort(-self.feature_importance_, kind="stable")
        self.active_feature_names_ = [self.feature_names_[i] for i in ranked if self.feature_importance_[i] > 0]

    def local_feature_explain(self, X, y=None):
        weights, _, _ = self.estimator.local_linear_models(X)
        est = self.estimator
        predicted = est.predict_proba(X)[:, 1] if isinstance(est, ClassifierMixin) else est.predict(X)
        out = {"feature_names": self.feature_names_, "feature_scores": np.ravel(weights * np.asarray(X, dtype=float)),
               "predicted": predicted}
        if y is not None:
            out["actual"] = y
        return out

    # ------------------------------------------------------------ summary and coefficient views

    def get_llm_summary(self):
        """One row per local linear model, the largest first: its rows, their response and the
        network's output."""
        import pandas as pd

        k = self.llm_count_.size
        table = pd.DataFrame({"Count": self.llm_count_}, index=pd.RangeIndex(k, name="LLM"))
        table["Proportion"] = self.llm_count_ / self.llm_count_.sum()
        if self.y_ is not None:
            table["Response Mean"] = np.bincount(self.llm_of_row_, self.y_, minlength=k) / self.llm_count_
        table["Output Mean"] = np.bincount(self.llm_of_row_, self.prediction_, minlength=k) / self.llm_count_
        return TestDataResult("llm_summary", table)

    def _coefficients(self, key):
        return TestDataResult(key, {"all_bias_weight": self.llm_bias_weight_, "feature_names": self.feature_names_,
                                    "count": self.llm_count_})

    def get_llm_violin(self):
        return self._coefficients("llm_violin")

    def get_llm_pc(self):
        return self._coefficients("llm_pc")

    @staticmethod
    def plot_llm_violin(interpret_result, figsize=(8, 6)):
        """The spread of each feature's weight across the local linear models."""
        import matplotlib.pyplot as plt

        value = _drawn(interpret_result, figsize)
        weights = np.asarray(value["all_bias_weight"])[:, 1:]
        names = list(value["feature_names"])
        fig, ax = plt.subplots(figsize=figsize)
        ax.violinplot([weights[:, j] for j in range(weights.shape[1])], showmedians=True)
        ax.axhline(0.0, color="gray", linewidth=0.8)
        ax.set_xticks(np.arange(1, len(names) + 1))
        ax.set_xticklabels(names, rotation=45, ha="right")
        ax.set_ylabel("Weight")
        ax.set_title("Weights of the local linear models")
        tight_layout(fig)
        return fig

    @staticmethod
    def plot_llm_pc(interpret_result, figsize=(8, 6)):
        """Each local linear model as one line through its intercept and weights."""
        import matplotlib.pyplot as plt
        from matplotlib.collections import LineCollection

        value = _drawn(interpret_result, figsize)
        coefs = np.asarray(value["all_bias_weight"], dtype=float)
        count = np.asarray(value.get("count", np.ones(coefs.shape[0])), dtype=float)
        labels = ["Intercept"] + list(value["feature_names"])
        xs = np.arange(coefs.shape[1], dtype=float)
        fig, ax = plt.subplots(figsize=figsize)
        lines = LineCollection([np.column_stack([xs, row]) for row in coefs],
                               linewidths=0.5 + 2.5 * count / max(count.max(), 1.0),
                               alpha=float(np.clip(20.0 / max(len(coefs), 1), 0.05, 0.6)), colors="#3498db")
        ax.add_collection(lines)
        ax.set_xlim(-0.2, xs[-1] + 0.2 if xs.size else 1)
        if coefs.size:
            ax.set_ylim(coefs.min() - 0.05 * (np.ptp(coefs) or 1), coefs.max() + 0.05 * (np.ptp(coefs) or 1))
        ax.set_xticks(xs)
        ax.set_xticklabels(labels, rotation=45, ha="right")
        ax.set_ylabel("Coefficient")
        ax.set_title("Parallel coordinates of the local linear models")
        tight_layout(fig)
        return fig

    # ------------------------------------------------------------ profiles

    def _feature_index(self, feature):
        if feature not in self.feature_names_:
            raise QuibError(UNKNOWN_FEATURE % (feature,))
        return self.feature_names_.index(feature)

    def get_llm_profile(self, feature):
        """For the largest local linear models, the segment of the feature's contribution
        (weight x value) over the feature's values in that model's rows."""
        j = self._feature_index(feature)
        k = min(_PROFILE_MODELS, self.llm_count_.size)
        col = self.X_[:, j]
        lows = np.array([col[self.llm_of_row_ == m].min() for m in range(k)])
        highs = np.array([col[self.llm_of_row_ == m].max() for m in range(k)])
        return TestDataResult("llm_profile", {
            "feature_name": feature, "llm": np.arange(k), "weight": self.llm_bias_weight_[:k, j + 1],
            "x_min": lows, "x_max": highs, "count": self.llm_count_[:k],
        })

    @staticmethod
    def plot_llm_profile(interpret_result, scaler=None, figsize=(8, 6)):
        import matplotlib.pyplot as plt

        from ..plots import scale_plot_ticks

        value = _drawn(interpret_result, figsize, scaler)
        fig, ax = plt.subplots(figsize=figsize)
        for m, w, lo, hi, c in zip(value["llm"], value["weight"], value["x_min"], value["x_max"], value["count"]):
            xs = np.array([lo, hi])
            ax.plot(xs, w * xs, linewidth=1.5, label="LLM %d (%d rows)" % (m, c))
        ax.set_xlabel(str(value["feature_name"]))
        ax.set_ylabel("Contribution")
        ax.set_title("Profile of %s in the largest local linear models" % value["feature_name"])
        if len(value["llm"]):
            ax.legend(fontsize="small", loc="best")  # named: only the default warns when slow
        scale_plot_ticks(ax, value["feature_name"], scaler, axis=0)
        tight_layout(fig)
        return fig

    def get_llm_pair(self, feature0, feature1):
        """Every row on the two features, with the weights its local linear model gives them."""
        j0, j1 = self._feature_index(feature0), self._feature_index(feature1)
        return TestDataResult("llm_pair", {
            "feature_names": [feature0, feature1], "x0": self.X_[:, j0], "x1": self.X_[:, j1],
            "weight0": self.weights_[:, j0], "weight1": self.weights_[:, j1], "llm": self.llm_of_row_,
        })

    @staticmethod
    def plot_llm_pair(interpret_result, scaler=None, figsize=(8, 6)):
        import matplotlib.pyplot as plt

        from ..plots import scale_plot_ticks

        value = _drawn(interpret_result, figsize, scaler)
        f0, f1 = value["feature_names"]
        fig, axes = plt.subplots(1, 2, figsize=figsize, sharey=True)
        for ax, key, name in zip(axes, ("weight0", "weight1"), (f0, f1)):
            points = ax.scatter(value["x0"], value["x1"], c=value[key], cmap="coolwarm", s=8)
            fig.colorbar(points, ax=ax, label="Weight of %s" % name)
            ax.set_xlabel(str(f0))
            scale_plot_ticks(ax, f0, scaler, axis=0)
        axes[0].set_ylabel(str(f1))
        scale_plot_ticks(axes[0], f1, scaler, axis=1)
        fig.suptitle("Local weights of %s and %s" % (f0, f1))
        tight_layout(fig)
        labels_within(fig, axes)
        return fig

module_keywords_named(globals())
