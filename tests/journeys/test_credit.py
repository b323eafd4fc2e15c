"""Credit applications: the status ("good"/"bad") from amounts in very different ranges (ages in
years, prices in thousands), integer counts, text categories with missing entries, incomes missing
for one row in twelve and two repeated rows. The data API, the data-quality API, feature selection,
the exploratory charts and the two-sample test, checked against pandas, numpy and scipy."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

from tests.journeys.conftest import close, table

NUMBERS = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
TEXTS = ["Status", "Home", "Marital", "Records", "Job"]


@pytest.fixture(scope="module")
def applications():
    return table("modeldata", "credit_data")


@pytest.fixture(scope="module")
def api(applications):
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(applications)
    api.prepare_data(target="Status", test_ratio=0.25, silent=True)
    return api


def psi(reference, current, categorical=False, buckets=10):
    """Population stability index of two samples of raw values: buckets cut evenly over the
    reference's range (one more on a side where the current sample reaches beyond it), missing
    values left out; or one per category, the rows without a value one more; shares floored at
    1e-4."""
    if categorical:
        reference, current = pd.Series(reference), pd.Series(current)
        levels = sorted(set(reference.dropna()) | set(current.dropna())) + [np.nan]
        r = reference.value_counts(dropna=False).reindex(levels, fill_value=0).to_numpy()
        c = current.value_counts(dropna=False).reindex(levels, fill_value=0).to_numpy()
    else:
        reference, current = pd.Series(reference).dropna(), pd.Series(current).dropna()
        lo, hi = reference.min(), reference.max()
        edges = np.linspace(lo, hi, buckets + 1)
        inside = current[(current >= lo) & (current <= hi)]
        r = np.r_[0, np.histogram(reference, edges)[0], 0]
        c = np.r_[(current < lo).sum(), np.histogram(inside, edges)[0], (current > hi).sum()]
    r, c = np.maximum(r / r.sum(), 1e-4), np.maximum(c / c.sum(), 1e-4)
    return float(np.sum((c - r) * np.log(c / r)))


def halves(applications, api):
    return (applications.iloc[api.dataset.train_idx], applications.iloc[api.dataset.test_idx])


def test_summary_counts_and_statistics_against_pandas(applications, api):
    summary = api.data_summary(silent=True).data
    numerical = summary["Numerical"].set_index("name")
    assert list(numerical.index) == NUMBERS
    described = applications[NUMBERS].describe().T
    assert (numerical["n_missing"] == applications[NUMBERS].isna().sum()).all()
    for ours, theirs in (("mean", "mean"), ("std", "std"), ("min", "min"), ("q1", "25%"), ("median", "50%"),
                         ("q3", "75%"), ("max", "max")):
        assert close(numerical[ours].astype(float), described[theirs]), ours
    categorical = summary["Categorical"].set_index("name")
    assert list(categorical.index) == TEXTS
    for name in TEXTS:
        counts = applications[name].value_counts()
        assert categorical.loc[name, "n_missing"] == applications[name].isna().sum()
        assert categorical.loc[name, "n_unique"] == counts.size
        assert (categorical.loc[name, "top"], categorical.loc[name, "freq"]) == (counts.index[0], counts.iloc[0])
    assert summary["Shape"] == applications.shape


def test_correlation_selection_against_pandas_on_the_training_rows(applications, api):
    result = api.select_feature(method="cor", threshold=0.1, apply_result=False)
    assert result.msg is None, result.msg
    got = result.data.set_index("Feature name")["Coefficient"].astype(float)
    train = halves(applications, api)[0]
    # text features as their sorted categories' codes, the target "good" as 1; each pair on its complete rows
    coded = train.drop(columns="Status").apply(
        lambda c: c.astype("category").cat.codes.where(c.notna()) if c.dtype == object else c)
    expected = coded.corrwith((train["Status"] == "good").astype(float))
    assert close(got.sort_index(), expected.sort_index())
    selected = result.data.set_index("Feature name")["Selected"].astype(int)
    assert (selected.sort_index() == (expected.abs() > 0.1).astype(int).sort_index()).all()


@pytest.mark.parametrize("metric", ["PSI", "KS"])
def test_drift_between_training_and_test_rows_on_raw_values(applications, api, metric):
    from quib.config.knobsheet import od_param_items
    from quib.workflow.hygienedesk import DataQualityAPI

    train, test = halves(applications, api)
    features = api.dataset.feature_names
    quality = DataQualityAPI(api, od_param_items).data_quality(show="drift_test_distance", distance_metric=metric)
    two_sample = api.two_sample_test(distance_metric=metric).data
    assert quality.msg is None, quality.msg
    expected = []
    for name in features:
        if metric == "PSI":
            expected.append(psi(train[name], test[name], categorical=name in TEXTS))
        elif name in TEXTS:  # a category's KS is the total variation of its shares, whatever its name,
            # the rows without a value one more category
            shares = [s.fillna("(no value)").value_counts(normalize=True) for s in (train[name], test[name])]
            expected.append(shares[0].sub(shares[1], fill_value=0).abs().sum() / 2)
        else:
            expected.append(ks_2samp(train[name].dropna(), test[name].dropna()).statistic)
    assert quality.data["Features"].tolist() == features == two_sample["features"]
    assert close(quality.data[metric].astype(float), expected, 1e-4)
    assert close(two_sample[metric], expected)


def test_integrity_tables_count_missing_values_repeats_and_associations(applications, api):
    from quib.config.knobsheet import od_param_items
    from quib.workflow.hygienedesk import DataQualityAPI

    quality = DataQualityAPI(api, od_param_items)
    single = quality.data_quality(show="integrity_single_column_check").data.data
    null_ratio = single[("Null Ratio", "")] if ("Null Ratio", "") in single.columns else single["Null Ratio"]
    assert close(np.ravel(null_ratio), applications[list(single.index)].isna().mean())
    repeats = quality.data_quality(show="integrity_duplicated_samples").data
    data = repeats.data if hasattr(repeats, "data") else repeats
    twice = applications[applications.duplicated(keep=False)]
    groups = sorted(list(rows) for _, rows in twice.groupby(list(applications.columns), dropna=False).groups.items())
    assert sorted(list(i) for i in data.index) == groups
    associations = quality.data_quality(show="integrity_highly_correlated_features").data.data
    pairs = applications[NUMBERS].corr("spearman")  # numbers against numbers by rank
    for a, b in (("Amount", "Price"), ("Age", "Seniority"), ("Income", "Assets")):
        assert close(associations.loc[a, b], pairs.loc[a, b]), (a, b)


def test_univariate_histogram_heights_against_numpy(applications, api):
    figure = api.eda(show="univariate", uni_feature="Income").figure
    bars = figure.axes[0].patches
    values = applications["Income"].dropna()
    heights, edges = np.histogram(values, bins=len(bars), density=True)
    assert close([b.get_height() for b in bars], heights)
    assert close([b.get_x() for b in bars], edges[:-1])


def test_panels_first_pages(screen, pages, applications, api):
    from quib.config.knobsheet import od_param_items
    from quib.dashboard.contrastview import TwoSampleTestPanel
    from quib.dashboard.cullview import FeatureSelectPanel
    from quib.dashboard.hygieneview import DataQualityPanel
    from quib.dashboard.recordview import DataPanel
    from quib.dashboard.scoutview import EdaPanel
    from quib.workflow.hygienedesk import DataQualityAPI
    from tests.journeys.conftest import html_table, shown

    DataPanel(api).data_summary_panel()
    numerical, categorical = (html_table(h) for h in pages[:2])
    numerical = numerical.set_index("name")
    assert (numerical["n_missing"].astype(int) == applications[NUMBERS].isna().sum()).all()
    assert close(numerical["mean"].astype(float), applications[NUMBERS].mean(), 1e-4)
    assert categorical.set_index("name")["n_missing"].astype(int).to_dict() == \
        applications[TEXTS].isna().sum().to_dict()

    # opening the preparation page keeps the preparation made before
    split = (api.dataset.target_name, list(api.dataset.train_idx))
    DataPanel(api).data_prepare_panel()
    assert (api.dataset.target_name, list(api.dataset.train_idx)) == split

    del pages[:]
    FeatureSelectPanel(api).cullview()
    correlations = html_table(pages[0]).set_index(html_table(pages[0]).columns[0]).iloc[:, 0].astype(float)
    assert set(correlations.index) == set(api.dataset.feature_names)
    expected = api.select_feature(method="cor", apply_result=False).data.set_index("Feature name")["Coefficient"]
    assert close(correlations.sort_index(), expected.astype(float).sort_index())

    del pages[:]
    DataQualityPanel("jupyter", DataQualityAPI(api, od_param_items)).train_all_panel()
    integrity = html_table(pages[0]).index  # feature, single value, null ratio, ...
    names = [row[0] for row in integrity]
    assert close([float(row[2]) for row in integrity], applications[names].isna().mean(), 1e-6)

    for root in (EdaPanel(api).scoutview(), TwoSampleTestPanel(api).contrastview()):
        assert [i for i in shown(screen, root) if isinstance(i, str) and i.startswith("<Figure")]


def test_outliers_removed_are_the_rows_scored_above_the_threshold(applications):
    from quib.config.knobsheet import od_param_items
    from quib.workflow.hygienedesk import DataQualityAPI
    from quib.workflow.recorddesk import DataAPI

    api = DataAPI()
    api.sampleingest(applications)
    # the detectors take no missing numbers: the features holding them are left out
    api.data_summary(feature_exclude=["Income", "Assets", "Debt"], silent=True)
    api.prepare_data(target="Status", test_ratio=0.25, silent=True)
    quality = DataQualityAPI(api, od_param_items)
    detector = quality.model_prepare()["ecod"]["estimator"]
    result = quality.data_quality(show="od_score_distribution", method=detector, threshold=0.95)
    assert result.msg is None, result.msg
    score = result.data["Score"].to_numpy()
    assert len(score) == len(applications)
    quality.apply_model(type(detector).__name__, 0.95)
    assert list(api.dataset.outlier_idx) == list(np.flatnonzero(score > np.quantile(score, 0.95)))
    quality.revert_removal()
    assert len(api.dataset.data) == len(applications)
