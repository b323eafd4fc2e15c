"""The exploratory and two-sample views of a dataset, as the EDA and two-sample panels ask for them.

The panels call ``eda`` and ``two_sample_test`` on the object they are handed; the data API
offers both over the dataset it holds, so one data API serves both panels.

The dataset is read, never changed: ``data`` (the table), ``included_feature`` (the features in
use, in order), ``feature_names``, ``meta_info`` (name to "numerical" or "categorical"), and for
the two-sample test ``train_idx`` and ``test_idx`` (row positions of the split). Both operations
return a ``TestResult``: the figure they drew and showed, or the message of what went wrong.
"""

import numpy as np

from .. import checks
from ..distances import twosample_test
from ..exceptions import SAME_FEATURES, UNKNOWN_FEATURE, QuibError
from ..utils import TestResult, safe_execute
from .eda import BivariatePlot, MultivariatePlot, UnivariatePlot

EDA_VIEWS = ("univariate", "bivariate", "multivariate")
MULTI_TYPES = ("correlation_heatmap", "correlation_graph")
DISTANCE_METRICS = ("PSI", "WD1", "KS")
PSI_BUCKETS = ("uniform", "quantile")
NOT_SPLIT = "The data has no training and test rows yet: prepare the data before the two-sample test."
TWO_FEATURES = "bi_features must name two features."
TWO_SAMPLE_TITLE = "Data distance(Train vs. Test)"


def _known(name, features):
    if name not in features:
        raise QuibError(UNKNOWN_FEATURE % (name,))
    return name


@safe_execute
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
    if show == "univariate":
        chosen = [_known(uni_feature, features)]
        figure = UnivariatePlot(dataset.data[features], meta_info).plot(chosen, figsize=figsize)
    elif show == "bivariate":
        if bi_features is None or isinstance(bi_features, str) or len(bi_features) != 2:
            raise QuibError(TWO_FEATURES)
        chosen = [_known(f, features) for f in bi_features]
        figure = BivariatePlot(dataset.data[features], meta_info).plot(chosen, figsize=figsize)
    else:
        checks.one_of(multi_type, "multi_type", MULTI_TYPES)
        chosen = features if multi_features is None else checks.names(list(multi_features), "multi_features", features)
        figure = MultivariatePlot(dataset.data[chosen], meta_info).plot(multi_type, figsize=figsize)
    return TestResult(figure=figure)


@safe_execute
def two_sample_test(dataset, show_feature=None, distance_metric="PSI", figsize=(8, 6), psi_buckets="uniform"):
    """The training rows against the test rows, feature by feature: the distance of every feature
    (``show_feature`` None), or the two distributions of one feature."""
    checks.one_of(distance_metric, "distance_metric", DISTANCE_METRICS)
    checks.one_of(psi_buckets, "psi_buckets", PSI_BUCKETS)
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
