"""Distances between two samples of one feature, the energy distance between two point sets, and
the two-sample test that compares two tables feature by feature.

A foundation companion: the diagnosers, the segmented desk and the data modules measure shifts
through it. The work is done by the native kernels of ``quib._native``: sorting, bucket counting,
the passes over the merged samples, and the uniform bucket edges (np.linspace's, the one
formulation of uniform bins that the bucketing uses too). This layer checks and converts the
inputs and builds the quantile edges with numpy.
"""

import operator

import numpy as np
import pandas as pd

from . import _native, cells, checks
from .exceptions import UNKNOWN_FEATURE, QuibError, module_keywords_named
from .plotlayout import legend_above_bars, plot_keeps_height
from .plots import fixed_margins, group_density, named_bars, narrow_names
from .utils import TestDataResult

# The desks' distance metrics, and the Euclidean distance between the bucket shares for the
# companion's own callers.
DISTANCE_METHODS = (*checks.DISTANCE_METRICS, "Euclidean")
BUCKET_TYPES = checks.BUCKET_TYPES
SAMPLES_TYPES = ("numerical", "categorical")
INFINITE_REFERENCE = "Cannot build buckets from a reference sample with infinite values."


def _as_array(values, name):
    # Complex values are refused by name, also among floats: converting them to floats would drop
    # the imaginary part.
    if cells.complex_cell(values) is not None:
        raise TypeError(f"{name} holds complex numbers; distances are defined on real values only.")
    try:
        return np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        held = _decimals(values)
        if held is None:
            raise TypeError(f"{name} must hold numbers.") from exc
        return held


def _decimals(values):
    """Numbers among which some are decimals as float64, a signalling NaN missing as a quiet one is
    (float() refuses it); None when they are not all numbers."""
    column = pd.Series(np.ravel(np.asarray(values, dtype=object)), dtype=object)
    return cells.decimal_floats(column).reshape(np.shape(values)) if cells.holds_decimals(column) else None


def _sample(values, name):
    arr = _as_array(values, name)
    if arr.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got an array of {arr.ndim} dimensions.")
    return np.ascontiguousarray(arr)


def _check_choices(method, buckettype):
    if not isinstance(method, str) or method not in DISTANCE_METHODS:
        raise QuibError(f"Unsupported distance method: {method}.")
    if not isinstance(buckettype, str) or buckettype not in BUCKET_TYPES:
        raise QuibError(f"Unsupported bucket type: {buckettype}.")


def _bucket_edges(reference, buckettype, n_buckets):
    """Edges of the buckets drawn from the reference sample; None when it holds no number."""
    lo, hi = _native.value_range(reference)
    if np.isnan(lo):
        return None
    if not (np.isfinite(lo) and np.isfinite(hi)):
        raise ValueError(INFINITE_REFERENCE)
    if lo == hi:
        return np.array([lo, hi])
    if buckettype == "uniform":
        # np.linspace's edges as they are: repeated ones are kept, since an inner edge equal to the
        # top one still sets the reference's largest values apart.
        return _native.segment_uniform_edges(lo, hi, n_buckets, merge=False)
    values = reference[~np.isnan(reference)]
    return np.unique(np.quantile(values, np.linspace(0.0, 1.0, n_buckets + 1)))


def _category_codes(reference, weak):
    """The two samples of a categorical feature as the codes of their categories (text or numbers),
    numbered over both samples in sorted order; missing values are dropped."""
    # A signalling NaN decimal is missing, as a quiet one is.
    ref = cells.signalling_as_missing(pd.Series(np.asarray(reference, dtype=object).ravel(), dtype=object)).dropna()
    cur = cells.signalling_as_missing(pd.Series(np.asarray(weak, dtype=object).ravel(), dtype=object)).dropna()
    try:
        codes, categories = pd.factorize(pd.concat([ref, cur], ignore_index=True), sort=True)
    except TypeError:  # categories of mixed kinds: numbered by their text
        codes, categories = pd.factorize(pd.concat([ref, cur], ignore_index=True).astype(str), sort=True)
    codes = codes.astype(np.float64)
    return np.ascontiguousarray(codes[: len(ref)]), np.ascontiguousarray(codes[len(ref):])


def calculate_distance(reference, weak, buckettype="uniform", method="PSI", n_buckets=10, samples_type=None):
    """Distance between two samples of one feature; larger means more different.

    Parameters
    ----------
    reference, weak : 1-D array-like of numbers
        The two samples, the reference first. NaN values are dropped from each sample first.
    buckettype : {"uniform", "quantile"}, default "uniform"
        How PSI and Euclidean cut the values into buckets, always from the reference sample:
        "uniform" uses ``np.linspace(min, max, n_buckets + 1)``; "quantile" uses
        ``np.unique(np.quantile(reference, np.linspace(0, 1, n_buckets + 1)))``. Where the weak
        sample reaches below the reference's smallest value or above its largest, one more
        bucket on that side holds the weak values beyond it, so that samples that do not
        overlap never score 0. A value equal to an inner edge counts in the bucket on its right
        (as in ``np.histogram``). A constant reference gives one bucket of its own.
    method : {"PSI", "WD1", "KS", "Euclidean"}, default "PSI"
        - "PSI": sum over buckets of ``(w - r) * ln(w / r)``, where r and w are the reference
          and weak proportions of each bucket, each floored at 1e-4 first.
        - "Euclidean": ``sqrt(sum (w - r) ** 2)`` over the same proportions, without floor.
        - "KS": the two-sample Kolmogorov-Smirnov statistic, the largest distance between the
          two empirical distribution functions (buckets are not used).
        - "WD1": the 1-Wasserstein distance, the area between the two empirical distribution
          functions (buckets are not used).
        For a categorical feature (``samples_type="categorical"``) all four are taken from the
        category shares r and w alone, so that no naming or order of the categories changes them:
        PSI and Euclidean as above with one bucket per category, KS and WD1 both the total
        variation distance ``sum |w - r| / 2`` (the largest KS over every order of the categories,
        and the 1-Wasserstein distance when two different categories lie 1 apart).
    n_buckets : int, default 10
        Number of buckets before duplicate quantile edges are merged.
    samples_type : {None, "numerical", "categorical"}, default None
        The feature's type. A categorical feature's samples (text or numbers) are compared by
        their category shares over every category found in either sample (``buckettype`` and
        ``n_buckets`` are not used), as ``method`` says. None and "numerical" read numbers,
        bucketed as above: a caller that passes no type, as the outlier detectors' split distance
        does on standardised rows, has a categorical feature's codes measured as numbers.

    Returns
    -------
    float
        The distance; NaN when either sample is empty once NaN values are dropped.

    Raises
    ------
    QuibError
        "Unsupported distance method: <method>.", "Unsupported bucket type: <buckettype>." or
        "Unsupported samples type: <samples_type>.".
    ValueError
        For PSI and Euclidean, when the reference holds infinite values or spans a range wider
        than the largest float (no buckets can be built from them), or when n_buckets is not a
        positive integer (a bool included).
    """
    _check_choices(method, buckettype)
    if samples_type is not None and (not isinstance(samples_type, str) or samples_type not in SAMPLES_TYPES):
        raise QuibError(f"Unsupported samples type: {samples_type}.")
    if samples_type == "categorical":
        # The codes only tell the categories apart: every distance reads their shares alone.
        reference, weak = _category_codes(reference, weak)
        if reference.size == 0 or weak.size == 0:
            return float("nan")
        psi, euclidean, total_variation = _native.category_distances(reference, weak)
        return {"PSI": psi, "Euclidean": euclidean}.get(method, total_variation)
    reference = _sample(reference, "reference")
    weak = _sample(weak, "weak")

    if method in ("KS", "WD1"):
        ks, wd1, _ = _native.ecdf_distances(reference, weak)
        return ks if method == "KS" else wd1

    why = checks.refusal("positive_int", n_buckets, "n_buckets")
    if why is not None:
        raise ValueError(why)
    n_buckets = operator.index(n_buckets)
    edges = _bucket_edges(reference, buckettype, n_buckets)
    if edges is None:
        return float("nan")
    psi, euclidean = _native.bucket_distances(reference, weak, _native.edges_beyond_reference(edges, weak))
    return psi if method == "PSI" else euclidean


def feature_samples_type(feature_type, method):
    """The samples_type with which calculate_distance measures a data set's feature of any method:
    "categorical" for a categorical feature, so that its distance reads the category shares and not
    the data set's codes; None otherwise."""
    return "categorical" if feature_type == "categorical" else None


def _column(table, j):
    """Column j of a table (an array or a frame) as a 1-D array; a frame's column keeps its own
    type, so that a table of text and numbers is never made one array of objects."""
    return table.iloc[:, j].to_numpy() if isinstance(table, pd.DataFrame) else table[:, j]


def _holds_complex(table):
    if isinstance(table, pd.DataFrame):
        return any(pd.api.types.is_complex_dtype(t) for t in table.dtypes)
    return np.iscomplexobj(table)


def _frame_of(table, test):
    """Whether a frame's column types all pass ``test`` (False for an array)."""
    return isinstance(table, pd.DataFrame) and all(test(t) for t in table.dtypes)


def _float_columns(a, b, types):
    """The two samples (arrays or frames) as float64 tables, in pandas' column-major order so that
    each column is read in one stretch. A categorical column that does not read as numbers gets
    the codes of its categories, sorted over both samples (missing values stay missing)."""
    numbers = pd.api.types.is_numeric_dtype
    # A frame holding text would first become one array of objects: it goes column by column.
    if not isinstance(a, pd.DataFrame) or (_frame_of(a, numbers) and _frame_of(b, numbers)):
        try:
            return np.asfortranarray(a, dtype=np.float64), np.asfortranarray(b, dtype=np.float64)
        except (TypeError, ValueError):
            pass
    out = [np.empty(a.shape, dtype=np.float64, order="F"), np.empty(b.shape, dtype=np.float64, order="F")]
    for j in range(a.shape[1]):
        first, second = _column(a, j), _column(b, j)
        try:
            out[0][:, j] = first.astype(float)
            out[1][:, j] = second.astype(float)
            continue
        except (TypeError, ValueError):
            held = _decimals(first), _decimals(second)
            if held[0] is not None and held[1] is not None:
                out[0][:, j], out[1][:, j] = held
                continue
            if types[j] != "categorical":
                raise
        both = cells.signalling_as_missing(pd.Series(np.concatenate([first, second]), dtype=object))
        codes = pd.factorize(both, sort=True)[0].astype(np.float64)
        codes[codes < 0] = np.nan
        out[0][:, j], out[1][:, j] = codes[: a.shape[0]], codes[a.shape[0]:]
    return out[0], out[1]


def _feature_distances(a, b, types, method, buckettype, n_buckets=10):
    """calculate_distance of every column of the two samples, in one native call. A categorical
    column's distances are those of samples_type "categorical", read from its category shares,
    with its rows without a value one more category, as the two-sample chart draws them."""
    _check_choices(method, buckettype)
    if any(_holds_complex(t) for t in (a, b)):
        raise TypeError("The samples hold complex numbers; distances are defined on real values only.")
    reference, current = _float_columns(a, b, types)
    categorical = np.array([feature_samples_type(t, method) is not None for t in types], dtype=bool)
    dist, status = _native.column_drift(reference, current, method, buckettype, n_buckets, categorical)
    if status.any():
        raise ValueError(INFINITE_REFERENCE)
    return dist


def _points(values, name):
    arr = _as_array(values, name)
    if arr.ndim == 1:
        arr = arr.reshape(-1, 1)
    elif arr.ndim != 2:
        raise ValueError(f"{name} must be one- or two-dimensional, got an array of {arr.ndim} dimensions.")
    return np.ascontiguousarray(arr)


def energy_dist(x, y):
    """Energy distance between two samples.

    ``2 * mean |x - y| - mean |x - x'| - mean |y - y'|``, the means taken over all ordered
    pairs, a point paired with itself included (the V-statistic), with the Euclidean norm.

    Parameters
    ----------
    x, y : array-like of numbers
        1-D arrays of values, or 2-D arrays whose rows are points; both with the same number
        of columns (a 1-D array counts as one column).

    Returns
    -------
    float
        The energy distance; NaN when either sample is empty or holds a NaN. Memory grows with
        the sizes of the samples, never with their product.
    """
    x = _points(x, "x")
    y = _points(y, "y")
    if x.shape[1] != y.shape[1]:
        raise ValueError(f"x and y must have the same number of columns, got {x.shape[1]} and {y.shape[1]}.")
    if x.shape[0] == 0 or y.shape[0] == 0:
        return float("nan")
    if x.shape[1] == 1:
        # In one dimension the energy distance is 2 * integral (F - G)^2, read off the sorted samples.
        if np.isnan(x).any() or np.isnan(y).any():
            return float("nan")
        return _native.ecdf_distances(x[:, 0], y[:, 0])[2]
    return _native.energy_distance_rows(x, y)


def twosample_test(sample1=None, sample2=None, distance_metric="PSI", feature_names=None, feature_types=None,
                   show_feature=None, figsize=(8, 6), plot_title="Distribution Shift", psi_buckets="uniform",
                   sample1_name="Sample 1", sample2_name="Sample 2"):
    """Compare two samples with the same feature columns, feature by feature or on one feature.

    Without ``show_feature``: the distance of every feature (``sample1`` the reference), drawn
    as bars, largest first; the value holds "features" and, under the distance's own name,
    the distances. A feature typed "categorical" in ``feature_types`` is measured by its
    category shares, as calculate_distance does with samples_type "categorical", so that no
    naming or numbering of its categories changes its distance: PSI and Euclidean take one
    bucket per category (``psi_buckets`` is not used), KS and WD1 are the total variation
    distance of the shares, ``sum |w - r| / 2``. Its rows without a value (NaN, None, pandas'
    NA) are one more category, apart from any real category named as the chart names them: the
    shares are those the chart of the feature draws, and a column without empty rows has the
    distance calculate_distance gives it. A numerical feature's missing values are left out.
    The energy distance of a split
    (``energy_dist``) still reads every column as numbers: there a category is its rank among
    the categories' values, scaled to [0, 1] with the other columns.

    With ``show_feature``: the two densities of that feature, labelled ``sample1_name`` and
    ``sample2_name``: a numerical one without its missing values, a categorical one as the share
    of every category, the rows without a value a bar of their own (named as ``missing_label``
    names them); the value holds "x", "y" (one entry per sample) and
    "y_label". The value also holds the drawn "figure".
    """
    import matplotlib.pyplot as plt

    # A frame is read column by column; anything else as one array.
    a = sample1 if isinstance(sample1, pd.DataFrame) else np.asarray(sample1)
    b = sample2 if isinstance(sample2, pd.DataFrame) else np.asarray(sample2)
    if a.ndim != 2 or b.ndim != 2 or a.shape[1] != b.shape[1]:
        raise QuibError("The two samples must be tables with the same feature columns.")
    names = list(feature_names) if feature_names is not None else ["X%d" % i for i in range(a.shape[1])]
    types = list(feature_types) if feature_types is not None else ["numerical"] * len(names)
    if len(names) != a.shape[1]:
        raise QuibError("feature_names must name every column of the samples.")
    if len(types) != a.shape[1]:
        raise QuibError("feature_types must give the type of every column of the samples.")
    fig, ax = plt.subplots(figsize=figsize)
    if show_feature is None:
        dist = _feature_distances(a, b, types, distance_metric, psi_buckets)
        order = np.argsort(dist)[::-1]
        labels = narrow_names(fig, [names[i] for i in order])
        named_bars(ax, labels, dist[order], "#1f77b4")
        ax.set_xlabel(distance_metric, fontsize=12)
        ax.set_title(plot_title, fontsize=15)
        fixed_margins(fig, labels)
        plt.show()
        value = {"features": names, distance_metric: list(dist), "figure": fig}
        return TestDataResult(key="twosample_test", value=value)
    if show_feature not in names:
        raise QuibError(UNKNOWN_FEATURE % (show_feature,))
    j = names.index(show_feature)
    categorical = types[j] == "categorical"
    groups = [(sample1_name, _column(a, j)), (sample2_name, _column(b, j))]
    xs, ys = group_density(ax, groups, categorical)
    y_label = "Percentage" if categorical else "Density"
    ax.set_xlabel(show_feature, fontsize=12)
    ax.set_ylabel(y_label, fontsize=12)
    ax.set_title(plot_title, fontsize=15)
    ax.legend(loc="best")  # named: only the default warns when slow
    fixed_margins(fig)
    if categorical:
        # names of categories turned under the bars take the room they need, the bars keep half of
        # the figure below the title, and the legend stands above every bar, not over the title
        plot_keeps_height(fig, ax)
        legend_above_bars(fig, ax)
    plt.show()
    return TestDataResult(key="twosample_test", value={"x": xs, "y": ys, "y_label": y_label, "figure": fig})

module_keywords_named(globals())
