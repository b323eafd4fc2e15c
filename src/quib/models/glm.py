"""Linear models (model key "glm"): linear or logistic regression on the numerical features and
one-hot categories of the categorical ones, with an optional L1 / L2 penalty.

Each feature is one main effect: a numerical feature contributes coefficient x value, a
categorical one the coefficient of the row's category (0 for a category unseen in training).

Without a penalty the fit reads each column in a unit of its own, a power of two near its largest
magnitude, and turns the coefficients back to the columns' units: the same model, exactly, but
read so that the solvers neither drop a column small beside the largest (a feature in the
millions beside one in hundredths: scikit-learn's least squares cut singular values below 1e-6 of
the largest, and the logistic solver stalls) nor overflow in their sums of squares and products
on values near the largest float. A penalty weighs the coefficients in the features' own units,
so a penalised fit reads them as they are, and refuses a feature whose squares summed over the
rows may overflow.

A coefficient turned back to its column's unit can lie beyond the largest float (a feature whose
values are near the smallest float, 5e-324, that moves the target by ordinary amounts): the fit
refuses that feature by name rather than keep an infinite coefficient. A prediction that overflows
(a finite row far beyond the rows learned from) is refused by the feature and the row that take it
there. A refused fit leaves the model as it was.

Where columns separate the two classes, no finite coefficients fit the rows best: the classifier
fits all the same and warns, naming the columns that separate the classes on their own, and
saying so where only a combination of columns does. A penalised fit has finite coefficients and
is not checked. A solver that stops before it converges is told in the package's words.
"""

import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning

from .. import checks
from ..checks import row_refusal
from ..exceptions import QuibError, module_keywords_named
from ..utils import warn
from ._base import (MarginClassifier, MarginRegressor, binary_labels, checked_X_y, checked_rows, feature_metadata,
                    fit_frame, fit_weights, global_generator_kept)


# Fields: the model, the feature, its value and row, the rows, the largest magnitude it takes.
PENALTY_OVERFLOW = ("%s cannot learn from X with a penalty: feature %r reaches %r (row %s), and the penalised "
                    "solver sums its squares over the %d rows, which overflows beyond %.3g. Rescale that feature "
                    "first, or fit without a penalty, which reads such a feature in a unit of its own.")
# Fields: the model, the feature, its largest magnitude, its coefficient in its own unit (as text).
COEFFICIENT_OVERFLOW = ("%s cannot learn from X: feature %r reaches %r at most in magnitude, and its coefficient "
                        "in that unit, about %s, lies beyond the largest float (about 1.8e308). Rescale that "
                        "feature first: multiply it by a power of ten.")
# Fields: the model, the feature, its value, the row, its coefficient.
MARGIN_OVERFLOW = ("%s cannot predict on X: feature %r holds %r (row %s), which its coefficient %r takes beyond "
                   "the largest float (about 1.8e308) in the prediction. The value lies far outside those the "
                   "model learned from: check it, or rescale the feature.")
# Fields: the model, what separates the classes.
SEPARATED = ("%s: no finite coefficients fit these rows best, as %s. The coefficients of the separating columns are "
             "set by where the solver stopped, not by the data; a penalty (l1_regularization or l2_regularization "
             "above 0) gives finite ones.")
# Fields: the columns; for one column "s", "its", "it", for several "", "their", "each".
ALONE = ("%s separate%s the classes on %s own (%s holds one class's rows at or below a value of its own and the "
         "other's at or above it: for a category, all its rows or all the other rows are of one class)")
FURTHER = ", and a combination of columns separates further rows"
COMBINED = "a combination of columns separates the classes, where no one column does"
# How many separating columns the warning names before it counts the rest.
NAMED = 10
# Distinct rows beyond which the search for a separating combination starts from a sample of them.
SOUGHT_ROWS = 20000
# Fields: the model.
STOPPED = ("%s: the solver stopped before it converged: the coefficients may lie away from the best fit. Features "
           "of like ranges (rescaled first) help it converge.")
LARGEST = float(np.finfo(float).max)


def _exponents(design):
    """Per column of the design, the power of two e with its largest magnitude in [2**(e-1), 2**e):
    the column over 2**e lies within (-1, 1), exactly (a power of two moves the exponent alone)."""
    largest = np.max(np.abs(design), axis=0) if design.shape[0] else np.zeros(design.shape[1])
    return np.frexp(largest)[1]


def _power_text(mantissa, exponent):
    """mantissa * 2**exponent as text, where the product itself lies beyond the floats."""
    digits = np.log10(abs(mantissa)) + exponent * np.log10(2.0)
    whole = int(np.floor(digits))
    return "%s%.3ge+%d" % ("-" if mantissa < 0 else "", 10.0 ** (digits - whole), whole)


class _GLMBase(BaseEstimator):
    def __init__(self, l1_regularization=0.0, l2_regularization=0.0, feature_names=None, feature_types=None):
        self.l1_regularization = l1_regularization
        self.l2_regularization = l2_regularization
        self.feature_names = feature_names
        self.feature_types = feature_types

    def _design(self, X):
        """The dummy columns of X: a numerical feature as it is, a categorical one as 0/1 columns,
        one per training category."""
        blocks = []
        for j, t in enumerate(self.feature_types_):
            if t == "categorical":
                blocks.append((X[:, [j]] == self.categories_[j][None, :]).astype(float))
            else:
                blocks.append(X[:, [j]])
        return np.hstack(blocks) if blocks else np.zeros((X.shape[0], 0))

    def _linear_model(self):
        raise NotImplementedError

    def _has_penalty(self):
        return not (self.l1_regularization == 0 and self.l2_regularization == 0)

    def _summable(self, X, names, types):
        """Refuses, for a penalised fit, a numerical feature whose squares summed over the rows may
        overflow (beyond sqrt(largest float / rows)): the solver would stop on infinities, or give
        coefficients of 0 with no word."""
        most = np.sqrt(LARGEST / max(X.shape[0], 1))
        for j, t in enumerate(types):
            if t != "categorical" and X.shape[0]:
                i = int(np.argmax(np.abs(X[:, j])))
                if abs(X[i, j]) > most:
                    raise row_refusal(PENALTY_OVERFLOW, (type(self).__name__, names[j], float(X[i, j]), i, X.shape[0],
                                                         most), feature=(1, j), row=(3, i))

    def _columns(self):
        """The feature of every column of the design, in order."""
        return np.repeat(np.arange(len(self.feature_types_)),
                         [self.categories_[j].size if t == "categorical" else 1 for j, t in enumerate(self.feature_types_)])

    def fit(self, X, y, sample_weight=None):
        before = dict(vars(self))
        try:
            return self._fit(X, y, sample_weight)
        except BaseException:  # a refused fit leaves the model as it was
            vars(self).clear()
            vars(self).update(before)
            raise

    def _fit(self, X, y, sample_weight):
        frame = X = fit_frame(self, X)
        X, y = checked_X_y(self, X, y)
        sample_weight = fit_weights(sample_weight, X)
        names, types = feature_metadata(frame, self.feature_names, self.feature_types, X.shape[1])
        model = self._linear_model()  # the penalties checked
        penalised = self._has_penalty()
        if penalised:
            self._summable(X, names, types)
        self.n_features_in_ = X.shape[1]
        self.feature_names_, self.feature_types_ = names, types
        self.categories_ = {j: np.unique(X[:, j]) for j, t in enumerate(types) if t == "categorical"}
        target = binary_labels(self, y, sample_weight) if isinstance(self, ClassifierMixin) else np.asarray(y, dtype=float)
        design = self._design(X)
        exponents = np.zeros(design.shape[1], dtype=int) if penalised else _exponents(design)
        # The penalised solvers draw from numpy's global generator; the caller's stays as it was.
        scaled = np.ldexp(design, -exponents)
        with global_generator_kept(), warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ConvergenceWarning)
            model.fit(scaled, target, sample_weight=sample_weight)
        stopped = _reissued(caught)
        solved = np.ravel(model.coef_)
        with np.errstate(over="ignore"):
            coef = np.ldexp(solved, -exponents)
        beyond = np.flatnonzero(np.isinf(coef) & np.isfinite(solved))
        if beyond.size:
            k = beyond[0]
            j = int(self._columns()[k])
            raise row_refusal(COEFFICIENT_OVERFLOW, (type(self).__name__, names[j], float(np.max(np.abs(X[:, j]))),
                                                     _power_text(solved[k], -int(exponents[k]))), feature=(1, j))
        self.intercept_ = float(np.ravel(model.intercept_)[0])
        self.coef_ = coef
        self.effects_ = {"1D": self._main_effects(coef, X, sample_weight, checks.table_units())}
        separated = None
        if isinstance(self, ClassifierMixin) and not penalised:
            kept = slice(None) if sample_weight is None else sample_weight > 0
            separated = self._separation(scaled[kept], target[kept])
            if separated:
                warn(SEPARATED % (type(self).__name__, separated))
        if stopped and not separated:
            warn(STOPPED % type(self).__name__, RuntimeWarning)
        return self

    def _design_names(self):
        """The name of every column of the design, as the fit named them (``design_names``)."""
        return [n for item in self.effects_["1D"].values() for n in np.ravel(item["feature_name_dummy"])]

    def _separation(self, design, target):
        """What separates the classes of these rows (a phrase of SEPARATED), None when nothing does.

        A column separates them on its own when the values of one class all lie at or below those
        of the other (they meet at one value at most): moving its coefficient (and the intercept)
        towards infinity fits every row off that value better. A direction of the coefficients that
        does so for a combination of columns is sought by a linear program over the other rows."""
        ones, zeros = design[target == 1], design[target == 0]
        low = np.max(zeros, axis=0) <= np.min(ones, axis=0)
        high = np.max(ones, axis=0) <= np.min(zeros, axis=0)
        alone = np.flatnonzero((low | high) & (np.ptp(design, axis=0) > 0))
        # The rows a column separates: all but those at the value where the classes meet, if they do.
        meet = np.where(low, np.max(zeros, axis=0), np.max(ones, axis=0))
        touch = meet == np.where(low, np.min(ones, axis=0), np.min(zeros, axis=0))
        rest = ~np.any((design != meet) | ~touch, axis=1, where=np.isin(np.arange(design.shape[1]), alone))
        further = _combined(design[rest], target[rest])
        if alone.size == 0:
            return COMBINED if further else None
        names = [repr(str(n)) for n in np.asarray(self._design_names(), dtype=object)[alone]]
        shown = ", ".join(names[:NAMED]) + (" and %d more" % (len(names) - NAMED) if len(names) > NAMED else "")
        one = len(names) == 1
        return (ALONE % (shown, "s" if one else "", "its" if one else "their", "it" if one else "each")
                + (FURTHER if further else ""))

    def _main_effects(self, coef, X, sample_weight, transform=None):
        effects, at = {}, 0
        for j, (name, t) in enumerate(zip(self.feature_names_, self.feature_types_)):
            item = {"fidx": (j,), "type": t}
            if t == "categorical":
                cats = self.categories_[j]
                item["coefs"] = coef[at : at + cats.size]
                item["categories"] = cats
                item["feature_name_dummy"] = np.array(_dummy_names(name, cats, transform))
                item["type_dummy"] = np.array([name] * cats.size)
                at += cats.size
            else:
                item["coefs"] = coef[at : at + 1]
                item["feature_name_dummy"] = name
                item["type_dummy"] = "Numeric"
                at += 1
            effects[name] = item
        for name, item in effects.items():
            item["main_effect_mean"] = float(np.average(self._contribution(item, X), weights=sample_weight))
        return effects

    def _contribution(self, item, X):
        j = item["fidx"][0]
        if item["type"] == "categorical":
            cats = item["categories"]
            pos = np.clip(np.searchsorted(cats, X[:, j]), 0, cats.size - 1)
            return np.where(cats[pos] == X[:, j], item["coefs"][pos], 0.0)
        return item["coefs"][0] * X[:, j]

    def partial_dependence(self, fidx, X):
        """The contribution of the main effect of feature ``fidx[0]`` at every row of X."""
        X = np.asarray(X, dtype=float)
        item = self.effects_["1D"][self.feature_names_[int(np.ravel(fidx)[0])]]
        return self._contribution(item, X)

    def _margin(self, X):
        X = checked_rows(self, X)
        design = self._design(X)
        with np.errstate(over="ignore", invalid="ignore"):
            margin = design @ self.coef_ + self.intercept_
        overflown = np.flatnonzero(~np.isfinite(margin))
        if overflown.size:
            self._refuse_overflow(X, design, int(overflown[0]))
        return margin

    def _refuse_overflow(self, X, design, i):
        """Refuses row ``i`` of X, whose prediction overflows, by the feature that takes it there:
        the first whose contribution is infinite itself, else the largest contribution."""
        with np.errstate(over="ignore", invalid="ignore"):
            parts = design[i] * self.coef_
        k = int(np.flatnonzero(~np.isfinite(parts))[0]) if not np.isfinite(parts).all() else int(np.argmax(np.abs(parts)))
        j = int(self._columns()[k])
        raise row_refusal(MARGIN_OVERFLOW, (type(self).__name__, self.feature_names_[j], float(X[i, j]), i,
                                            float(self.coef_[k])), feature=(1, j), row=(3, i))

    def parse_model(self):
        from .interpreter import GLMInterpreter

        return GLMInterpreter(self)


def _combined(design, target):
    """Whether some direction of the coefficients (the intercept's included) takes no row of these
    towards the other class and some row towards its own: then no finite coefficients fit them best.

    Sought by a linear program on the columns moved to their medians and scaled to their largest
    deviation (a change that separates nothing new): the largest sum of the rows' signed margins,
    each kept within [0, 1], is 0 unless such a direction exists, and then at least 1. Floating point
    decides it only where each column's typical deviation stands well above the solver's tolerance
    beside its largest (a value a million times beyond the others' spread would pass for a lone
    class of its own): elsewhere the answer is False, with no claim."""
    if design.shape[0] == 0:
        return False
    deviation = design - np.median(design, axis=0)
    largest = np.max(np.abs(deviation), axis=0)
    varied = largest > 0
    deviation = deviation[:, varied] / largest[varied]
    typical = [np.median(np.abs(d[d != 0])) for d in deviation.T]
    if typical and min(typical) < 1e-6:
        return False
    signed = np.column_stack([np.ones(design.shape[0]), deviation]) * np.where(target == 1, 1.0, -1.0)[:, None]
    # Rows alike (categories, whole numbers) are one constraint, counted as often as they occur.
    # Where the first rows already hold more distinct values of one column than the program takes,
    # the rows are sampled below whatever their repeats: each row is its own constraint (a repeat
    # is one more of the same, the same answer), and no pass over every row is spent merging them.
    if signed.shape[0] > SOUGHT_ROWS and _many_values(deviation[:2 * SOUGHT_ROWS]):
        counts = np.ones(signed.shape[0])
    else:
        signed, counts = _distinct_rows(signed)
    if signed.shape[0] <= SOUGHT_ROWS:
        return _separating(signed, counts) is not None
    # On many rows, the program runs on some of them, and takes in the rows that its answer
    # takes towards the other class until there are none. Rows that span every direction the
    # rows span make an answer of none there the answer for all: a direction that moves no row
    # of them moves no row at all.
    picked = np.zeros(signed.shape[0], dtype=bool)
    picked[np.random.default_rng(0).choice(signed.shape[0], SOUGHT_ROWS, replace=False)] = True
    _, values, basis = np.linalg.svd(signed[picked], full_matrices=False)
    basis = basis[values > values[0] * signed.shape[1] * np.finfo(float).eps]
    picked |= np.linalg.norm(signed - (signed @ basis.T) @ basis, axis=1) > 1e-9
    while True:
        direction = _separating(signed[picked], counts[picked])
        if direction is None:
            return False
        # Rows already in the program are within its own tolerance however they come out here.
        wrong = (signed @ direction < -1e-7) & ~picked
        if not wrong.any():
            return True
        picked |= wrong


def _many_values(rows):
    """Whether some column of these rows holds more than SOUGHT_ROWS distinct values."""
    import pandas as pd

    return any(len(pd.unique(np.ascontiguousarray(column))) > SOUGHT_ROWS for column in rows.T)


def _distinct_rows(rows):
    """The distinct rows (by their bits) and how often each occurs."""
    import pandas as pd

    rows = np.ascontiguousarray(rows)
    codes, _ = pd.factorize(rows.view(np.dtype((np.void, rows.dtype.itemsize * rows.shape[1]))).ravel())
    _, first, counts = np.unique(codes, return_index=True, return_counts=True)
    return rows[first], counts


def _separating(signed, counts):
    """A direction taking every row's signed margin within [0, 1] with their sum (counted) at 1 at
    least; None where the largest sum is 0."""
    from scipy import sparse
    from scipy.optimize import LinearConstraint, milp

    found = milp(-(counts @ signed), constraints=LinearConstraint(sparse.csr_matrix(signed), 0, 1),
                 bounds=(-np.inf, np.inf))
    return found.x if found.status == 0 and -found.fun >= 0.5 else None


def _reissued(caught):
    """Whether the solver said it stopped before converging; its other warnings are issued again
    as they were."""
    stopped = False
    for w in caught:
        if issubclass(w.category, ConvergenceWarning):
            stopped = True
        else:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno, source=w.source)
    return stopped


def _text(value):
    value = float(value)
    return str(int(value)) if value.is_integer() else str(value)


def design_names(effects, transform=None):
    """The name of every column of a linear model's design, in order, from its main effects
    (``effects_["1D"]``): a numerical feature's own name, a category's "feature_category". Every
    text and table that names a design column takes its name from here."""
    names = []
    for name, item in effects.items():
        if item["type"] == "categorical":
            names.extend(_dummy_names(name, item["categories"], transform))
        else:
            names.append(name)
    return names


def _dummy_names(name, categories, transform):
    """The names of a categorical feature's columns: "feature_category", each category as the
    table names it where the model read it by its code (``transform``, a data set's
    transform_original, maps codes 0..K-1 back to the table's categories), else as the model read
    it. A model read from another table than the data set's (its feature unknown there, or values
    that are no codes of it) keeps the values it read."""
    labels = None
    if transform is not None:
        try:
            labels, kind = transform(name, np.asarray(categories, dtype=float))
        except QuibError:  # a feature the data set does not hold
            kind = None
        if kind != "categorical":  # the data set's numbers: the model read them as they are
            labels = None
    if labels is None or any(isinstance(label, str) and label == "" for label in labels):
        labels = [_text(c) for c in categories]
    return ["%s_%s" % (name, label) for label in labels]


def _penalised(l1, l2, plain, ridge, elastic):
    checks.at_least_zero(l1, "l1_regularization")
    checks.at_least_zero(l2, "l2_regularization")
    if l1 == 0 and l2 == 0:
        return plain()
    if l1 == 0:
        return ridge(l2)
    return elastic(l1 + l2, l1 / (l1 + l2))


class GLMRegressor(MarginRegressor, RegressorMixin, _GLMBase):
    """Linear regression on numerical features and one-hot categories."""

    def _linear_model(self):
        from sklearn.linear_model import ElasticNet, LinearRegression, Ridge

        return _penalised(
            self.l1_regularization,
            self.l2_regularization,
            LinearRegression,
            lambda a: Ridge(alpha=a),
            lambda a, r: ElasticNet(alpha=a, l1_ratio=r, max_iter=10000),
        )


class GLMClassifier(MarginClassifier, ClassifierMixin, _GLMBase):
    """Logistic regression on numerical features and one-hot categories (two classes)."""

    def _linear_model(self):
        from sklearn.linear_model import LogisticRegression

        return _penalised(
            self.l1_regularization,
            self.l2_regularization,
            # Read in the columns' own units (below 1), the gradient is smaller than in the
            # features' units: a finer stop keeps the coefficients as close to the optimum.
            lambda: LogisticRegression(C=np.inf, max_iter=1000, tol=1e-8),
            lambda a: LogisticRegression(C=1.0 / a, l1_ratio=0.0, max_iter=1000),
            lambda a, r: LogisticRegression(C=1.0 / a, l1_ratio=r, solver="saga", max_iter=5000),
        )

module_keywords_named(globals())
