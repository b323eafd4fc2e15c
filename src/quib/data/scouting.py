"""The exploratory and two-sample views of a dataset, as the EDA and two-sample panels ask for them.

The panels call ``eda`` and ``two_sample_test`` on the object they are handed; the data API
offers both over the dataset it holds, so one data API serves both panels.

The dataset is read, never changed: ``data`` (the table), ``included_feature`` (the features in
use, in order), ``feature_names``, ``meta_info`` (name to "numerical" or "categorical"), and for
the two-sample test ``train_idx`` and ``test_idx`` (row positions of the split). Both operations
return a ``TestResult``: the figure they drew and showed with the numbers it draws as its data, or
the message of what went wrong.
"""

import numbers

import numpy as np
import pandas as pd

from .. import cells, checks
from ..distances import twosample_test
from ..exceptions import (HISTOGRAM_TOO_WIDE, SAME_FEATURES, UNKNOWN_FEATURE, QuibError, keywords_named,
                          module_keywords_named)
from ..plots import missing_label
from ..utils import TestResult, safe_execute
from .eda import BivariatePlot, MultivariatePlot, UnivariatePlot

EDA_VIEWS = ("univariate", "bivariate", "multivariate")
MULTI_TYPES = ("correlation_heatmap", "correlation_graph")
NOT_SPLIT = "The data has no training and test rows yet: prepare the data before the two-sample test."
TWO_FEATURES = "bi_features must name two features."
TWO_SAMPLE_TITLE = "Data distance(Train vs. Test)"
# The bins of a numerical feature's density histogram, as the univariate chart draws it.
HISTOGRAM_BINS = 20
HISTOGRAM_COLUMNS = ("Bin start", "Bin end", "Count", "Density")


def _known(name, features):
    if name not in features:
        raise QuibError(UNKNOWN_FEATURE % (name,))
    return name


def _real(frame, chosen):
    """Refuses a chosen feature holding a complex number, by its name and row: a chart would draw
    its real part only."""
    for name in chosen:
        cells.refuse_complex(frame[name], "Feature %r" % (name,))


@safe_execute
@keywords_named
def eda(dataset, show="univariate", uni_feature=None, bi_features=None, multi_features=None,
        multi_type="correlation_heatmap", figsize=(6, 6)):
    """One exploratory view of the dataset's included features.

    show="univariate": the chart of ``uni_feature`` by its type (density histogram or bars);
    show="bivariate": the chart of the two features of ``bi_features`` by their types (stacked
    bars, box or scatter chart; the single chart when both are the same);
    show="multivariate": the association matrix of ``multi_features`` (all included features when
    None), as a heat map (``multi_type`` "correlation_heatmap") or a graph ("correlation_graph").
    """
    checks.one_of(show, "show", EDA_VIEWS)
    features = list(dataset.included_feature)
    meta_info = {f: dataset.meta_info[f] for f in features}
    frame = dataset.data[features]
    if show == "univariate":
        chosen = [_known(uni_feature, features)]
        _real(frame, chosen)
        data = _single_data(frame[chosen[0]], meta_info[chosen[0]])  # a refusal leaves no chart behind
        figure = UnivariatePlot(frame, meta_info).plot(chosen, figsize=figsize)
    elif show == "bivariate":
        if bi_features is not None and not isinstance(bi_features, str):
            bi_features = checks.name_list(bi_features, "bi_features", features)
        if bi_features is None or isinstance(bi_features, str) or len(bi_features) != 2:
            raise QuibError(TWO_FEATURES)
        chosen = [_known(f, features) for f in bi_features]
        _real(frame, chosen)
        data = _pair_data(frame, meta_info, *chosen)
        figure = BivariatePlot(frame, meta_info).plot(chosen, figsize=figsize)
    else:
        checks.one_of(multi_type, "multi_type", MULTI_TYPES)
        chosen = features
        if multi_features is not None:
            chosen = checks.names(checks.name_list(multi_features, "multi_features", features), "multi_features", features)
        _real(frame, chosen)
        plot = MultivariatePlot(dataset.data[chosen], meta_info)
        figure = plot.plot(multi_type, figsize=figsize)
        data = plot.heatmap.correlation.copy()
    return TestResult(figure=figure, data=data)


def _single_data(column, kind):
    """What the chart of one feature draws: a numerical feature's density histogram (rows without
    a value left out), or the count of each category in the bars' order (ascending, the missing
    value last). Values whose spread overflows a float (-1e308 and 1e308) have no equal bins of a
    finite width: refused by the feature's name."""
    if kind == "numerical":
        values = pd.to_numeric(column, errors="coerce").to_numpy(dtype=float)
        values = values[~np.isnan(values)]
        if values.size == 0 or not np.isfinite(values).all():
            return None
        low, high = float(values.min()), float(values.max())
        with np.errstate(over="ignore"):
            spread = high - low
        if not np.isfinite(spread):
            raise QuibError(HISTOGRAM_TOO_WIDE % ("Feature %r" % (column.name,), low, high))
        counts, edges = np.histogram(values, bins=HISTOGRAM_BINS)
        density, _ = np.histogram(values, bins=edges, density=True)
        return pd.DataFrame(dict(zip(HISTOGRAM_COLUMNS, (edges[:-1], edges[1:], counts, density))))
    labelled, order = _categories(column)
    # Counts are read by category, never by position: integer categories in a column of objects
    # (as a missing value leaves them) would otherwise be taken for positions.
    counts = {c: int(n) for c, n in labelled.value_counts().items()}
    keep_dtype = column.dtype.kind != "O" and not column.isna().any()
    categories = pd.Series(order, dtype=None if keep_dtype else object)
    return pd.DataFrame({column.name: categories, "Count": [counts[c] for c in order]})


def _categories(column):
    """A categorical column as the charts draw it: its values with the rows without one under a
    label no category of it bears, and its categories in the bars' order (the values present
    ascending, that label last). A declared category no row holds is no bar, and none here."""
    absent = column.isna()
    present = list(np.unique(np.asarray(column[~absent].unique(), dtype=object)))
    if not absent.any():
        return column.astype(object), present
    label = missing_label(present)
    return column.astype(object).where(~absent, label), present + [label]


def _box_order(labels, label):
    """The box chart's order of its categories: numbers ascending, anything else as first met, the
    missing one (``label``) last."""
    present = [c for c in labels if not (isinstance(c, str) and c == label)]
    if all(isinstance(c, numbers.Number) for c in present):
        present.sort()
    return present + [label] * (len(present) < len(labels))


def _pair_data(frame, meta_info, first, second):
    """What the chart of two features draws: the joint counts of two categorical features (first
    feature's categories as rows), the spread of the numerical feature per category, or the points
    of two numerical features; the one feature's data when both are the same."""
    if first == second:
        return _single_data(frame[first], meta_info[first])
    kinds = (meta_info[first], meta_info[second])
    # The rows without a category count as the charts draw them: in a category of their own.
    if kinds == ("categorical", "categorical"):
        (rows, row_order), (columns, column_order) = _categories(frame[first]), _categories(frame[second])
        table = pd.crosstab(rows, columns)
        return table.reindex(index=pd.Index(row_order, dtype=object, name=first),
                             columns=pd.Index(column_order, dtype=object, name=second), fill_value=0)
    if "categorical" in kinds:
        category, number = (first, second) if kinds[0] == "categorical" else (second, first)
        values = pd.to_numeric(frame[number], errors="coerce")
        labelled, order = _categories(frame[category])
        table = values.groupby(labelled, sort=False).describe()
        label = order[-1] if frame[category].isna().any() else None
        return table.reindex(_box_order(table.index, label))
    return frame[[first, second]].dropna()


@safe_execute
@keywords_named
def two_sample_test(dataset, show_feature=None, distance_metric="PSI", figsize=(8, 6), psi_buckets="uniform"):
    """The training rows against the test rows, feature by feature: the distance of every feature
    (``show_feature`` None), or the two distributions of one feature."""
    checks.one_of(distance_metric, "distance_metric", checks.DISTANCE_METRICS)
    checks.one_of(psi_buckets, "psi_buckets", checks.BUCKET_TYPES)
    checks.size(figsize, "figsize")
    train_idx = getattr(dataset, "train_idx", None)
    test_idx = getattr(dataset, "test_idx", None)
    if train_idx is None or test_idx is None or len(train_idx) == 0 or len(test_idx) == 0:
        raise QuibError(NOT_SPLIT)
    features = list(dataset.feature_names)
    if show_feature is not None:
        _known(show_feature, features)
    types = [dataset.meta_info[f] for f in features]
    table = dataset.data[features].to_numpy()
    result = twosample_test(sample1=table[np.asarray(train_idx)], sample2=table[np.asarray(test_idx)],
                            distance_metric=distance_metric, feature_names=features, feature_types=types,
                            show_feature=show_feature, figsize=figsize, plot_title=TWO_SAMPLE_TITLE,
                            psi_buckets=psi_buckets, sample1_name="Train", sample2_name="Test")
    data = {key: value for key, value in result.value.items() if key != "figure"}
    return TestResult(data=data, figure=result.value.get("figure"))

module_keywords_named(globals())
