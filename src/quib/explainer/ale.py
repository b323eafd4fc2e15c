"""Accumulated local effects (ALE) of a fitted model on one feature or a pair.

A numerical feature's effect is accumulated over quantile bins: within each bin only the rows that
fall in it are moved from the bin's lower edge to its upper edge, so the effect never asks the model
about feature values far from the data, as a partial dependence does for correlated features. A
categorical feature's effect is accumulated over its categories along a path that the data sets, not
their names or codes: categories whose rows are alike in the other features (Kolmogorov-Smirnov
distance of a numerical feature, total variation of a categorical one's shares, summed) lie next to
each other, ordered by the first coordinate of a classical scaling of those distances; each step is
averaged over the rows of the two neighbouring categories, in one feature as in a pair, so that an
effect is the same whichever end of the path it starts from. Every curve is centred so that its mean
over the rows is 0. A pair gives the second-order effect: what the two features do together beyond
their own first-order effects, also centred. Results list a categorical feature's categories in
ascending order of their codes, whatever the path.
"""

import numpy as np

from ..checks import finite_predictions, fitted_columns
from ..exceptions import BAD_RESPONSE_METHOD, NO_RESPONSE, SAME_FEATURES, QuibError, module_keywords_named
from ..modelcalls import model_method, read_by_names
from ..plots import tight_layout
from ..utils import TestDataResult

__all__ = ["ALE"]

BAD_GRID = "grid should be an integer of at least 2."
BAD_SAMPLE_SIZE = "sample_size should be a positive integer."
NOT_FITTED = "Call fit with the rows to explain before explain."
NO_ROWS = "ALE needs at least one row."
NOT_NUMBERS = "x must be a table of numbers: one row per sample, one column per feature."
UNKNOWN_FEATURE = "Unknown feature: %r."
NOT_A_MODEL = "ALE explains a regressor or a classifier; this estimator is neither."

TITLE = "Accumulated Local Effects"
# The most points at which two categories' distribution functions of a numerical feature are
# compared when the path of a categorical feature is laid.
_PATH_LEVELS = 64
_COLOR = "#2596be"


def _class_one(response):
    """A classifier's response to rows as one value per row: class 1's column (the second of its
    classes, whatever their number) of its probabilities or decision values, or a binary
    classifier's one decision value."""
    response = np.asarray(response, dtype=float)
    return response[:, 1] if response.ndim == 2 and response.shape[1] >= 2 else response.ravel()


class ALE:
    """Accumulated local effects of a fitted model.

    Parameters
    ----------
    estimator : object
        The fitted regressor or classifier to explain; it is not refitted. A classifier is explained
        on class 1, the second of its ``classes_``, whatever their number.
    grid : int, default=20
        The most grid points of a numerical feature: the edges of its quantile bins. A feature with
        fewer distinct values has fewer points; a categorical feature has one per category.
    sample_size : int, default=2000
        The most rows that ``fit`` keeps; more are subsampled with a generator seeded with 0.
    response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
        Which response of a classifier is explained ("auto": the probability of class 1 when the
        model has ``predict_proba``, else its decision function for class 1). A regressor's
        ``predict`` is used.
    feature_names : list of str or None, default=None
        The feature names in column order; None names the columns "X0", "X1", ... at ``fit``.
    feature_types : list of {"numerical", "categorical"} or None, default=None
        The type of each feature; None makes every feature numerical at ``fit``.
    """

    def __init__(self, estimator, grid=20, sample_size=2000, response_method="auto", feature_names=None,
                 feature_types=None):
        self.estimator = estimator
        self.grid = grid
        self.sample_size = sample_size
        self.response_method = response_method
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.x = None

    # ---------------------------------------------------------------- fitting

    def fit(self, x):
        """Keep the rows to explain (at most ``sample_size``) and default names and types; names or
        types given must name one column each."""
        if isinstance(self.grid, (bool, np.bool_)) or not isinstance(self.grid, (int, np.integer)) or self.grid < 2:
            raise QuibError(BAD_GRID)
        if (isinstance(self.sample_size, (bool, np.bool_)) or not isinstance(self.sample_size, (int, np.integer))
                or self.sample_size < 1):
            raise QuibError(BAD_SAMPLE_SIZE)
        # Names and types are defaulted and checked as the partial dependence of the same view
        # does it, by the explainers' one helper, which PDP's module hands out.
        from .pdp import _fit_names

        names = self.feature_names
        if isinstance(names, (list, tuple, np.ndarray)) and np.ndim(names) == 1:
            # A frame is read by the names, in their order, where it holds them all.
            x = fitted_columns(x, list(names), False)
        try:
            x = np.asarray(x, dtype=float)
        except (TypeError, ValueError):
            raise QuibError(NOT_NUMBERS) from None
        _fit_names(self, x)
        if x.shape[0] == 0:
            raise QuibError(NO_ROWS)
        if x.shape[0] > self.sample_size:
            rows = np.random.RandomState(0).choice(x.shape[0], self.sample_size, replace=False)
            x = x[np.sort(rows)]
        self.x = x
        return self

    # ---------------------------------------------------------------- the model's response

    def _response(self):
        """The function of rows whose effect is accumulated: one number per row, refused when the
        model returns NaN or infinity for some row (every effect over it would be NaN)."""
        respond = self._raw_response()
        return lambda rows: finite_predictions(respond(rows))

    def _raw_response(self):
        from sklearn.base import is_classifier, is_regressor

        # Its columns read by name where it was fitted on a frame of the feature names in another order.
        model = read_by_names(self.estimator, list(self.feature_names))
        if is_regressor(model):
            return lambda rows: np.asarray(model_method(model, "predict")(rows), dtype=float).ravel()
        if not is_classifier(model):
            raise QuibError(NOT_A_MODEL)
        method = self.response_method
        if method not in ("auto", "predict_proba", "decision_function"):
            raise QuibError(BAD_RESPONSE_METHOD)
        has_proba = hasattr(model, "predict_proba")
        has_decision = hasattr(model, "decision_function")
        if method == "predict_proba" or (method == "auto" and has_proba):
            if not has_proba:
                raise QuibError(NO_RESPONSE)
            return lambda rows: _class_one(model_method(model, "predict_proba")(rows))
        if not has_decision:
            raise QuibError(NO_RESPONSE)
        return lambda rows: _class_one(model_method(model, "decision_function")(rows))

    # ---------------------------------------------------------------- grids and bins

    def _position(self, name):
        names = list(self.feature_names)
        if name not in names:
            raise QuibError(UNKNOWN_FEATURE % (name,))
        return names.index(name)

    def _categorical(self, j):
        return self.feature_types[j] == "categorical"

    def _grid_of(self, j):
        """The feature's grid points: the categories (their distinct codes) of a categorical feature,
        else the distinct data values at evenly spaced quantile levels, so that every bin
        (between two successive points) holds at least the rows equal to its upper point."""
        column = self.x[:, j]
        column = column[~np.isnan(column)]
        if column.size == 0:
            raise QuibError(NO_ROWS)
        # A grid of more points than rows holds every distinct value, and no more: it is
        # capped by the data, so that a huge grid costs no more than the rows.
        if self._categorical(j) or self.grid > column.size:
            return np.unique(column)
        levels = np.linspace(0.0, 1.0, int(self.grid))
        return np.unique(np.quantile(column, levels, method="lower"))

    @staticmethod
    def _bins(column, grid):
        """The bin of every value: k for grid[k-1] < v <= grid[k], and 1 for the lowest point."""
        return np.clip(np.searchsorted(grid, column, side="left"), 1, max(1, grid.size - 1))

    # ---------------------------------------------------------------- one feature

    def _category_path(self, x, j, categories):
        """The categories (sorted codes) of feature j in the order their effect is accumulated: by the
        first coordinate of a classical scaling of how far apart their rows lie in the other features,
        from the side that holds fewer rows. Effects are the same along a path and its reverse; the
        side only fixes the order of categories whose coordinates tie."""
        k = categories.size
        if k == 1:
            return categories
        code = np.searchsorted(categories, x[:, j])
        far = np.zeros((k, k))
        for f in range(x.shape[1]):
            if f == j:
                continue
            values = x[:, f]
            present = ~np.isnan(values)
            levels, at = np.unique(values[present], return_inverse=True)
            if not self._categorical(f) and levels.size > _PATH_LEVELS:
                # The distribution functions compared at the feature's quantiles: the same order
                # of categories for a fraction of the work on features of many values.
                inner = np.quantile(values[present], np.linspace(0.0, 1.0, _PATH_LEVELS + 1)[1:-1])
                levels = np.unique(inner)
                at = np.searchsorted(levels, values[present], side="left")
                levels = np.append(levels, np.inf)
            counts = np.zeros((k, levels.size))
            np.add.at(counts, (code[present], at), 1.0)
            totals = counts.sum(axis=1, keepdims=True)
            shares = np.divide(counts, totals, out=np.zeros_like(counts), where=totals > 0)
            if self._categorical(f):
                for a in range(k):
                    far[a] += np.abs(shares - shares[a]).sum(axis=1) / 2.0
            else:
                below = np.cumsum(shares, axis=1)
                for a in range(k):
                    far[a] += np.abs(below - below[a]).max(axis=1)
        squared = far**2
        centred = squared - squared.mean(axis=0) - squared.mean(axis=1)[:, None] + squared.mean()
        _, vectors = np.linalg.eigh(-centred / 2.0)
        # The coordinate's sign is the solver's: the path starts at the side that holds fewer rows.
        coordinate = vectors[:, -1]
        if np.dot(np.bincount(code, minlength=k), coordinate) < 0:
            coordinate = -coordinate
        return categories[np.argsort(coordinate, kind="stable")]

    def _along_path(self, response, x, j, grid):
        """(rows, response, grid, back) with categorical feature j's codes replaced by their places
        on its path: the response reads the places back as codes, and `back` takes an axis in path
        order to the order of `grid` (the sorted codes)."""
        path = self._category_path(x, j, grid)
        place = np.empty(grid.size, dtype=np.int64)
        place[np.searchsorted(grid, path)] = np.arange(grid.size)
        ranked = x.copy()
        ranked[:, j] = place[np.searchsorted(grid, x[:, j])]

        def on_codes(rows):
            rows = rows.copy()
            rows[:, j] = path[rows[:, j].astype(np.int64)]
            return response(rows)

        return ranked, on_codes, np.arange(grid.size, dtype=float), place

    def _first_order(self, response, j):
        # Rows are copied without the missing values only when there are some: at a million rows
        # the copy is as large as the moved rows themselves.
        missing = np.isnan(self.x[:, j])
        x = self.x[~missing] if missing.any() else self.x
        grid = self._grid_of(j)
        column = x[:, j]
        if grid.size == 1:
            return grid, np.zeros(1)
        if self._categorical(j):
            ranked, on_codes, places, back = self._along_path(response, x, j, grid)
            return grid, self._first_order_categorical(on_codes, ranked, j, places)[back]
        k = self._bins(column, grid)
        # One moved copy serves both edges: the model reads it at the upper edges, then at the lower.
        moved = x.copy()
        moved[:, j] = grid[k]
        upper = response(moved)
        moved[:, j] = grid[k - 1]
        steps = upper - response(moved)
        counts = np.bincount(k, minlength=grid.size)[1:]
        sums = np.bincount(k, weights=steps, minlength=grid.size)[1:]
        means = np.divide(sums, counts, out=np.zeros_like(sums), where=counts > 0)
        uncentred = np.concatenate([[0.0], np.cumsum(means)])
        # Centred on the mean over the rows of the curve, read between grid points along the line
        # joining them: a linear response then gives exactly coefficient x (value - mean value).
        return grid, uncentred - np.mean(np.interp(column, grid, uncentred))

    @staticmethod
    def _first_order_categorical(response, x, j, grid):
        """Each step from one category to the next is the mean change of the response over the rows
        of both: the lower category's rows moved up and the upper category's rows moved down."""
        column = x[:, j]
        code = np.searchsorted(grid, column)
        counts = np.bincount(code, minlength=grid.size).astype(float)
        steps = np.zeros(grid.size)
        for k in range(1, grid.size):
            rows = x[(code == k - 1) | (code == k)]
            low, high = rows.copy(), rows.copy()
            low[:, j], high[:, j] = grid[k - 1], grid[k]
            steps[k] = np.mean(response(high) - response(low))
        uncentred = np.cumsum(steps)
        return uncentred - np.sum(counts * uncentred) / counts.sum()

    # ---------------------------------------------------------------- a pair

    def _second_order(self, response, i, j):
        keep = ~np.isnan(self.x[:, i]) & ~np.isnan(self.x[:, j])
        x = self.x if keep.all() else self.x[keep]
        g0, g1 = self._grid_of(i), self._grid_of(j)
        if g0.size == 1 or g1.size == 1:
            return g0, g1, np.zeros((g0.size, g1.size))
        # A categorical feature goes along its path: its places are the grid, its axis of the
        # result is put back in the order of its codes at the end.
        grids, backs = [g0, g1], [None, None]
        for side, f in enumerate((i, j)):
            if self._categorical(f):
                x, response, grids[side], backs[side] = self._along_path(response, x, f, grids[side])
        pure = self._second_order_on(response, x, i, j, grids[0], grids[1])
        if backs[0] is not None:
            pure = pure[backs[0], :]
        if backs[1] is not None:
            pure = pure[:, backs[1]]
        return g0, g1, pure

    @staticmethod
    def _steps_and_places(column, grid, categorical):
        """How the rows of one feature of a pair take part, as (steps, low, high). ``steps`` lists
        the bins (1 .. grid.size - 1) whose steps a row is moved over, one array per way it takes
        part, 0 where it takes none: a numerical row over its own bin; a category's rows (their
        places on its path) over the steps to both neighbouring categories, as one feature's
        steps are taken, so that the surface is the same whichever end the path starts from. A
        row sits halfway between the grid points ``low`` and ``high``: the edges of its bin, or
        its category twice."""
        if categorical:
            place = column.astype(np.int64)
            below = np.where(place >= 1, place, 0)
            above = np.where(place <= grid.size - 2, place + 1, 0)
            return [below, above], place, place
        k = ALE._bins(column, grid)
        return [k], k - 1, k

    def _second_order_on(self, response, x, i, j, g0, g1):
        n0, n1 = g0.size - 1, g1.size - 1
        (steps0, low0, high0), (steps1, low1, high1) = (
            self._steps_and_places(x[:, f], g, self._categorical(f)) for f, g in ((i, g0), (j, g1)))
        # Every (row, bin of the first, bin of the second) over which a row is moved.
        taken = [(np.flatnonzero((a > 0) & (b > 0)), a, b) for a in steps0 for b in steps1]
        at = np.concatenate([r for r, _, _ in taken])
        b0 = np.concatenate([a[r] for r, a, _ in taken])
        b1 = np.concatenate([b[r] for r, _, b in taken])
        corners = {}
        rows = x[at]  # one moved copy, set to each corner of the rows' cells in turn
        for a in (0, 1):
            for b in (0, 1):
                rows[:, i], rows[:, j] = g0[b0 - 1 + a], g1[b1 - 1 + b]
                corners[a, b] = response(rows)
        steps = corners[1, 1] - corners[1, 0] - corners[0, 1] + corners[0, 0]
        cell = (b0 - 1) * n1 + (b1 - 1)
        counts = np.bincount(cell, minlength=n0 * n1).reshape(n0, n1)
        sums = np.bincount(cell, weights=steps, minlength=n0 * n1).reshape(n0, n1)
        means = self._fill_empty(np.divide(sums, counts, out=np.zeros_like(sums), where=counts > 0), counts > 0)
        acc = np.zeros((g0.size, g1.size))
        acc[1:, 1:] = np.cumsum(np.cumsum(means, axis=0), axis=1)
        # Take out what is left of each feature's own effect: its step over a bin is the mean, over
        # the rows moved over that bin, of the step where each row sits in the other feature.
        along0 = np.diff(acc, axis=0)
        first0 = self._own_steps(steps0, n0, lambda k, r: (along0[k - 1, low1[r]] + along0[k - 1, high1[r]]) / 2.0)
        along1 = np.diff(acc, axis=1)
        first1 = self._own_steps(steps1, n1, lambda k, r: (along1[low0[r], k - 1] + along1[high0[r], k - 1]) / 2.0)
        pure = acc - first0[:, None] - first1[None, :]
        # Centred on the mean over the rows, each read where it sits.
        at_rows = (pure[low0, low1] + pure[low0, high1] + pure[high0, low1] + pure[high0, high1]) / 4.0
        return pure - at_rows.mean()

    @staticmethod
    def _own_steps(steps, bins, step_at):
        """One feature's accumulated own effect (0 at its first grid point) from ``step_at(k, rows)``,
        its step over bin k where each of those rows sits: the mean over the rows moved over each
        bin, 0 over a bin that none is."""
        sums, counts = np.zeros(bins + 1), np.zeros(bins + 1)
        for k in steps:
            r = np.flatnonzero(k > 0)
            sums += np.bincount(k[r], weights=step_at(k[r], r), minlength=bins + 1)
            counts += np.bincount(k[r], minlength=bins + 1)
        means = np.divide(sums, counts, out=np.zeros_like(sums), where=counts > 0)
        return np.cumsum(means)

    @staticmethod
    def _fill_empty(means, filled):
        """Cells without rows take the mean of the nearest cells with rows (in grid steps): all of
        those equally near, so that no order of the grid favours one of them."""
        if filled.all():
            return means
        full = np.argwhere(filled)
        for r, c in np.argwhere(~filled):
            distance = np.abs(full[:, 0] - r) + np.abs(full[:, 1] - c)
            nearest = full[distance == distance.min()]
            means[r, c] = means[nearest[:, 0], nearest[:, 1]].mean()
        return means

    # ---------------------------------------------------------------- the result

    def explain(self, feature_name0, feature_name1=None):
        """The centred effect of one feature, or the second-order effect of a pair (key "ale").

        value: "feature0", "feature1", "grid_values" (the grid of each requested feature, in order),
        "outputs" (one effect per grid point, or an array indexed by the two features' grid
        positions) and "type" ("numerical", "categorical" or "pairwise").
        """
        if self.x is None:
            raise QuibError(NOT_FITTED)
        response = self._response()
        i = self._position(feature_name0)
        if feature_name1 is None:
            grid, outputs = self._first_order(response, i)
            return self._result(feature_name0, None, [grid], outputs, self.feature_types[i])
        if feature_name0 == feature_name1:
            raise QuibError(SAME_FEATURES)
        j = self._position(feature_name1)
        g0, g1, outputs = self._second_order(response, i, j)
        return self._result(feature_name0, feature_name1, [g0, g1], outputs, "pairwise")

    @staticmethod
    def _result(feature0, feature1, grids, outputs, kind):
        value = {"feature0": feature0, "feature1": feature1, "grid_values": grids, "outputs": outputs,
                 "type": kind}
        return TestDataResult(key="ale", value=value)

    # ---------------------------------------------------------------- drawing

    @staticmethod
    def plot_ale(explain_result, sliced_line=False, scaler=None, figsize=(8, 6)):
        """A curve (numerical) or bars (categorical) of one feature, a heat map of a pair."""
        import matplotlib.pyplot as plt

        from ..plots import PlotHeatmap, scale_plot_ticks

        value = explain_result.value
        grids, outputs = value["grid_values"], np.asarray(value["outputs"], dtype=float)
        if value["feature1"] is not None:
            g0, g1 = np.asarray(grids[0], dtype=float), np.asarray(grids[1], dtype=float)
            heat = PlotHeatmap(feature_name0=value["feature0"], feature_name1=value["feature1"],
                               sliced_line=sliced_line)
            fig = heat.plot_interpret(mat_value=outputs, extent=[g0.min(), g0.max(), g1.min(), g1.max()], X=g0, Y=g1,
                                      importance=None, figsize=figsize, scaler=scaler)
            fig.axes[0].set_title(TITLE)
            return fig
        fig = plt.figure(figsize=figsize)
        feature = value["feature0"]
        if value["type"] == "categorical":
            labels = np.asarray(grids[0])
            if scaler is not None:
                labels = np.ravel(np.asarray(scaler(feature, labels)[0], dtype=object))
            plt.bar([str(v) for v in labels], outputs.ravel(), color=_COLOR)
        else:
            plt.plot(np.asarray(grids[0], dtype=float), outputs.ravel(), color=_COLOR)
            plt.axhline(0, color="gray", linewidth=0.8, linestyle="--")
            if scaler is not None:
                scale_plot_ticks(ax=plt.gca(), feature=feature, scaler=scaler, axis=0)
        plt.title(TITLE, fontsize=15)
        plt.xlabel(str(feature), fontsize=12)
        plt.ylabel("Effect")
        tight_layout(fig)
        plt.show()
        return fig

module_keywords_named(globals())
