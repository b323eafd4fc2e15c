"""The data quality desk: dataset views, integrity and drift views, detector training, removal and
restoration, score and marginal views, the t-SNE comparison and the detector configuration."""

import matplotlib.pyplot as plt
import re

import numpy as np
import pandas as pd
import pytest

import quib.workflow.hygienedesk as hygienedesk
from quib.config.knobsheet import od_param_items
from quib.data.outlier_detection import QbOD
from quib.exceptions import QuibError
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.recorddesk import DataAPI

NOT_PREPARED = 'Need to run "data_prepare" first'
NO_DRIFT = 'Need to run "data_prepare" first or "dataset" need to be "all".'


def _frame(n=160, seed=5, missing=True):
    """Columns not in name order, of different ranges, a text category, missing values, row labels
    that are not positions, and one row repeated twice."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"zz_income": rng.lognormal(10, 0.4, n), "tenure": rng.integers(0, 30, n).astype(float),
                          "city": rng.choice(["Oslo", "Lima", "Pune"], n), "amount": rng.normal(0, 1e-3, n),
                          "churn": rng.choice(["yes", "no"], n)})
    if missing:
        frame.loc[::17, "tenure"] = np.nan
    frame.iloc[5] = frame.iloc[4]
    frame.iloc[90] = frame.iloc[4]
    frame.index = np.arange(n) * 3 + 1000
    return frame


def _data_api(prepared=True, missing=True):
    api = DataAPI()
    api.sampleingest(data=_frame(missing=missing))
    if prepared:
        assert api.prepare_data(target="churn", silent=True).msg is None
    return api


@pytest.fixture
def dq():
    return DataQualityAPI(_data_api(), od_param_items)


class Fixed:
    """A detector whose training scores are given: fit only checks the row count."""

    def __init__(self, score):
        self.score = np.asarray(score, dtype=float)

    def fit(self, X):
        assert len(X) == len(self.score)
        return self

    def predict(self, threshold):
        return np.where(self.score > np.quantile(self.score, threshold), -1, 1)


def _flagging(n, rows):
    """Flags exactly `rows` at any threshold from 0.9 to just below 1 (fewer than a tenth flagged)."""
    score = np.zeros(n)
    score[rows] = 1 + np.arange(len(rows))
    return Fixed(score)


# ---------------------------------------------------------------- views and the dispatcher's errors

@pytest.mark.parametrize("show, dataset, message", [
    ("integrity_single_column_check", "all", None),
    ("integrity_highly_correlated_features", "all", None),
    ("drift_test_distance", "all", NO_DRIFT),
    ("drift_test_info", "all", NO_DRIFT),
    ("od_score_distribution", "all", NOT_PREPARED + "."),
    ("od_tsne_comparison", "all", NOT_PREPARED + "."),
    ("integrity_single_column_check", "train", NOT_PREPARED),
    ("drift_test_info", "test", NOT_PREPARED),
])
def test_an_unprepared_data_set_serves_only_the_integrity_views_of_all_rows(show, dataset, message):
    dq = DataQualityAPI(_data_api(prepared=False), od_param_items)
    assert dq.train_idx is None and dq.test_idx is None
    method, threshold = (["x"], [0.9]) if show == "od_tsne_comparison" else (Fixed([0.0]), 0.9)
    result = dq.data_quality(show, dataset=dataset, method=method, threshold=threshold)
    assert result.msg == message
    if message is None:
        assert len(result.data.data) == 5 and "New Categories" not in result.data.data.columns.get_level_values(0)
    assert dq.dataset_type == dataset and dq.support_ttv is False


def test_single_column_check_adds_new_categories_on_all_rows_only(dq):
    table = dq.data_quality("integrity_single_column_check").data.data
    assert list(table.index) == list(dq.data.columns)
    news = table["New Categories"]
    assert news.loc["city"].tolist() == ["0", "[]"]
    assert news.loc["zz_income"].tolist() == ["-", "-"] and news.loc["churn"].tolist() == ["-", "-"]
    test = dq.data_quality("integrity_single_column_check", dataset="test").data.data
    assert "New Categories" not in test.columns.get_level_values(0)
    assert dq.data_quality("drift_test_info", dataset="test").msg == NO_DRIFT


def test_duplicates_carry_their_leakage_on_all_rows_and_none_is_a_message(dq):
    table = dq.data_quality("integrity_duplicated_samples").data
    assert len(table) == 1 and "Leakage" in table.columns
    labels = sorted(table.index[0])
    assert labels == [1012, 1015, 1270]  # the initial table's labels, not positions
    positions = [4, 5, 90]
    both = bool(np.isin(positions, dq.train_idx).any() and np.isin(positions, dq.test_idx).any())
    assert bool(table["Leakage"].iloc[0]) == both
    api = DataAPI()
    api.sampleingest(data=_frame().drop_duplicates())
    api.prepare_data(target="churn", silent=True)
    assert DataQualityAPI(api, od_param_items).data_quality("integrity_duplicated_samples").msg == \
        "No duplicated samples"


SUBURB = "Suburb, rent US$ 1k to $2k a month"


@pytest.mark.parametrize("prepared", [True, False], ids=["with new categories", "single-column table alone"])
def test_integrity_tables_show_names_as_typed_and_lists_as_words(monkeypatch, prepared):
    """What the notebook shows of each integrity table is marked for its typesetters to pass over, so
    the dollar signs of a city read as typed, and a list of rows reads as words; the tables
    returned keep their lists."""
    frame = _frame()
    long_rows = [4, 20, 33, 47, 61, 75, 88]
    frame.iloc[long_rows, frame.columns.get_loc("city")] = SUBURB
    frame.iloc[5] = frame.iloc[4]
    frame.iloc[90] = frame.iloc[4]
    api = DataAPI()
    api.sampleingest(data=frame)
    if prepared:
        assert api.prepare_data(target="churn", silent=True).msg is None
    dq = DataQualityAPI(api, od_param_items)
    shown = []
    monkeypatch.setattr(hygienedesk, "display", shown.append)
    html = {}
    for show in ("integrity_single_column_check", "integrity_duplicated_samples", "integrity_highly_correlated_features"):
        result = dq.data_quality(show)
        assert result.msg is None
        html[show] = shown[-1]._repr_mimebundle_()["text/html"]
        assert re.match(r'<div class="tex2jax_ignore mathjax_ignore">', html[show])
    assert SUBURB in html["integrity_duplicated_samples"]
    labels = list(frame.index[sorted(long_rows + [5, 90])])
    table = dq.data_quality("integrity_single_column_check").data.data
    assert table.loc["city", ("Long String", "Index")] == labels[:5] + ["..."]
    single = html["integrity_single_column_check"]
    assert ">%s, ...<" % ", ".join(map(str, labels[:5])) in single
    assert "[" not in single  # no list printed as a list, the empty ones included


def test_drift_views_on_all_rows(dq):
    distances = dq.data_quality("drift_test_distance", distance_metric="KS").data
    assert len(distances) == 4
    info = dq.data_quality("drift_test_info").data
    assert info[["Train Size", "Test Size"]].iloc[0].tolist() == [len(dq.train_idx), len(dq.test_idx)]


def test_the_drift_of_a_text_feature_of_long_categories_keeps_its_bars_and_legend_apart():
    """The page's chart size, a survey's long income bands: the bars keep half the figure's height
    under their turned names, and the legend stands clear of the bars and of the title."""
    frame = _frame()
    bands = ["Income US$ %dk to $%dk a year" % (k, k + 5) for k in range(0, 60, 5)]
    frame["city"] = np.random.default_rng(1).choice(bands, len(frame))
    api = DataAPI()
    api.sampleingest(data=frame)
    api.prepare_data(target="churn", silent=True)
    fig = DataQualityAPI(api, od_param_items).data_quality("drift_test_distance", show_feature="city",
                                                            figsize=(4.4, 3.4)).figure
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["train_x", "test_x"]
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    plot, legend = ax.get_window_extent(renderer), ax.get_legend().get_window_extent(renderer)
    assert plot.height >= 0.5 * fig.bbox.height - 1
    assert not legend.overlaps(ax.title.get_window_extent(renderer))
    assert not any(p.get_window_extent(renderer).overlaps(legend) for p in ax.patches)


@pytest.mark.parametrize("kwargs, message", [
    (dict(show="no such view", method=["a", "b"], threshold=[0.9]),
     "The length of method should be the same as that of threshold."),
    (dict(show="od_score_distribution", method=["a"], threshold=[0.9]),
     "threshold must be a number greater than 0 and at most 1, not [0.9]."),
    (dict(show="od_score_distribution"), "method is required."),
    (dict(show="od_tsne_comparison", method=[], threshold=[]),
     "method must be a non-empty list of detectors or their names, not []."),
    (dict(show="od_tsne_comparison", method="a", threshold=[0.9]),
     "method must be a non-empty list of detectors or their names, not 'a'."),
    (dict(show="od_tsne_comparison", method=["a"], threshold=[1.5]),
     "threshold must be a number greater than 0 and at most 1, not 1.5."),
    (dict(show="od_tsne_comparison", method=["a"], threshold=[0.9], remove_outliers=True),
     "remove_outliers is not applied by od_tsne_comparison: remove the rows one detector flags with "
     "od_score_distribution or od_marginal_outlier_distribution."),
    (dict(show="integrity_single_column_check", dataset="everything"),
     "Invalid dataset: 'everything'. Choose one of 'all', 'train', 'test'."),
])
def test_refused_requests_change_nothing(dq, kwargs, message):
    assert dq.data_quality(**kwargs).msg == message
    assert dq.dataset_type is None or kwargs["show"] == "od_score_distribution"
    assert dq.custom_model_dict == {} and dq.dataset.outlier_idx.size == 0


def test_a_listed_show_key_without_a_view_is_unsupported(dq, monkeypatch):
    monkeypatch.setattr(hygienedesk, "DRIFT_LIST", hygienedesk.DRIFT_LIST + ["drift_new"])
    assert dq.data_quality("drift_new").msg == "Unsupported show type"


# ---------------------------------------------------------------- the dataset view

def test_views_hold_their_rows_in_split_order_and_the_split_is_frozen(dq):
    ds = dq.dataset
    dq.fit_get_method(_flagging(len(dq.train_idx), [0]), dataset="train")
    x = ds.xt.transform(ds.data_init[ds.feature_names].values[dq.train_idx]).astype(float)
    np.testing.assert_array_equal(dq.outlier_using_data, x)
    assert dq.outlier_using_data.dtype == np.float64
    assert list(dq.soundnessaudit_module.data.index) == list(dq.data.index[dq.train_idx])
    dq.fit_get_method(_flagging(len(dq.train_idx), [0]), dataset="train")
    assert len(dq.custom_model_dict) == 2  # same view: kept
    dq.data_quality("integrity_single_column_check")
    assert dq.custom_model_dict == {} and dq.support_ttv is True
    assert list(dq.ttv_module.data.index) == list(range(len(dq.data)))
    assert list(dq.ttv_module.data.columns) == ds.feature_names
    frozen = dq.train_idx.copy()
    dq.recorddesk.prepare_data(target="churn", test_ratio=0.5, silent=True)
    np.testing.assert_array_equal(dq.train_idx, frozen)


# ---------------------------------------------------------------- training, naming, removal

def test_detectors_are_named_after_their_class_and_a_view_change_starts_afresh(dq, complete):
    with pytest.raises(QuibError, match="The feature 'tenure' holds missing values"):  # as every detector refuses them
        dq.fit_get_method(QbOD["if"](n_estimators=10))
    dq = complete
    forest = lambda: QbOD["if"](n_estimators=10)  # noqa: E731
    assert [dq.fit_get_method(forest()) for _ in range(3)] == ["IsolationForest", "IsolationForest_0",
                                                               "IsolationForest_0_1"]
    assert dq.fit_get_method([forest(), forest()], dataset="train") == ["IsolationForest", "IsolationForest_0"]
    first, second = forest(), forest()
    dq.fit_get_method(first, dataset="train", model_name="mine")
    dq.fit_get_method(second, dataset="train", model_name="mine")
    assert dq.custom_model_dict["mine"]["estimator"] is second and len(dq.custom_model_dict) == 3


def test_a_detector_is_never_registered_over_an_earlier_one_once_the_names_run_out(dq):
    name, taken = "Fixed", {}
    for i in range(100):
        taken[name] = {"estimator": None}
        name += "_%d" % i
    taken[name] = {"estimator": None}
    dq.fit_get_method(_flagging(len(dq.data), [0]), model_name="seed")
    dq.custom_model_dict.update(taken)
    before = dict(dq.custom_model_dict)
    with pytest.raises(QuibError, match="No free name for a detector of this class .* pass model_name."):
        dq.fit_get_method(_flagging(len(dq.data), [0]))
    assert dq.custom_model_dict == before


def test_removal_maps_view_rows_to_data_rows_and_restores_exactly(dq):
    ds = dq.dataset
    data, train, test = ds.data.copy(), ds.train_idx.copy(), ds.test_idx.copy()
    dq.fit_get_method(_flagging(len(dq.test_idx), [3, 0]), dataset="test", model_name="t")
    dq.apply_model("t", 0.9)
    assert sorted(ds.outlier_idx) == sorted(dq.test_idx[[0, 3]])
    assert len(ds.data) == len(data) - 2 and len(ds.test_idx) == len(test) - 2
    dq.revert_removal()
    pd.testing.assert_frame_equal(ds.data, data)
    np.testing.assert_array_equal(ds.train_idx, train)
    np.testing.assert_array_equal(ds.test_idx, test)
    dq.fit_get_method(Fixed(np.zeros(len(dq.test_idx))), dataset="test", model_name="none")
    dq.apply_model("none", 0.9)
    assert ds.outlier_idx.size == 0
    with pytest.raises(QuibError, match="Invalid model: 'unknown' is not a detector trained on this view. Trained: t, none."):
        dq.apply_model("unknown", 0.9)


def test_score_view_then_removal_through_the_dispatcher(dq):
    n = len(dq.data)
    result = dq.data_quality("od_score_distribution", method=_flagging(n, [7, 11]), threshold=0.99)
    assert result.msg is None and list(result.data.columns) == ["Score"] and len(result.data) == n
    ax = result.figure.axes[0]
    assert ax.get_title() == "Score Distribution (Fixed)" and ax.get_ylabel() == ""
    line = ax.lines[-1]
    score = dq.custom_model_dict["Fixed"]["estimator"].score
    assert line.get_xdata()[0] == pytest.approx(np.quantile(score, 0.99))
    assert line.get_linestyle() == "--" and line.get_color() == "red"
    counts, edges = np.histogram(score, bins="auto")  # the histogram beneath: counts on numpy's bins
    drawn = ax.patches[0].get_data()
    np.testing.assert_array_equal(drawn.values, counts)
    np.testing.assert_array_equal(drawn.edges, edges)
    assert dq.dataset.outlier_idx.size == 0
    dq.data_quality("od_marginal_outlier_distribution", method="Fixed", threshold=0.98, remove_outliers=True)
    assert sorted(dq.dataset.outlier_idx) == [7, 11]
    # a view change forgets the detectors trained on the previous view
    assert dq.data_quality("od_score_distribution", dataset="train", method="Fixed", threshold=0.9).msg == (
        "Invalid method: 'Fixed' is not a detector trained on this view. Trained: none yet (pass a detector object, "
        'such as QbOD["if"](), to train one).')


def test_marginal_view_lists_flagged_rows_feature_by_feature_in_the_views_scale(dq):
    n_train = len(dq.train_idx)
    dq.fit_get_method(_flagging(n_train, [9, 2]), dataset="train", model_name="Fixed_0_1")
    result = dq.marginal_outlier("Fixed_0_1", threshold=0.98)
    table = result.data
    features = dq.dataset.feature_names
    assert list(table.columns) == ["value", "feature", "type_"] and len(table) == 2 * len(features)
    assert table["feature"].tolist() == features * 2 and set(table["type_"]) == {"outlier"}
    scaled = (dq.outlier_using_data - np.nanmin(dq.outlier_using_data, 0)) / np.ptp(
        np.nan_to_num(dq.outlier_using_data, nan=np.nanmin(dq.outlier_using_data, 0)), 0)
    np.testing.assert_allclose(table["value"].to_numpy(), scaled[[2, 9]].ravel())
    ax = result.figure.axes[0]
    assert ax.get_title() == "Outliers distribution (Fixed_0_1)"
    # A violin per feature, named at its left, and the flagged rows' values as dots on its row.
    assert [t.get_text() for t in ax.texts] == features and len(ax.collections[0].get_paths()) == len(features)
    dots = ax.collections[-1].get_offsets()
    shown = table.dropna(subset=["value"])
    np.testing.assert_allclose(dots[:, 0], shown["value"])
    assert np.abs(dots[:, 1] - [features.index(f) for f in shown["feature"]]).max() <= 0.1
    with pytest.raises(Exception, match="No outlier"):
        dq.marginal_outlier("Fixed_0_1", threshold=1.0)
    assert len(plt.get_fignums()) == 1


# ---------------------------------------------------------------- t-SNE (rows without missing values: t-SNE takes none)

@pytest.fixture
def complete():
    return DataQualityAPI(_data_api(missing=False), od_param_items)


def test_tsne_comparison_embeds_a_sample_and_every_detectors_rows_on_its_own_generator(complete):
    dq = complete
    n = len(dq.data)
    dq.fit_get_method(_flagging(n, [1, 2, 3]), model_name="A")
    dq.fit_get_method(_flagging(n, [3, 4]), model_name="B")
    np.random.seed(123)
    expected_draw = np.random.rand()
    np.random.seed(123)
    result = dq.data_quality("od_tsne_comparison", method=["A", "B"], threshold=[0.98, 0.98])
    assert np.random.rand() == expected_draw  # the process-wide generator was not reseeded
    table = result.data
    assert list(table.columns) == ["Dimension 1", "Dimension 2"] and len(table) == (n - 4) + 3 + 2
    labels = [t.get_text() for t in result.figure.axes[0].get_legend().get_texts()]
    assert labels == ["non-outliers", "A (0.98)", "B (0.98)"]
    assert result.figure.axes[0].get_title() == "t-SNE projection"
    small = dq.tsne_downsample(["A", "B"], [0.98, 0.98], n_samples=40).data
    again = dq.tsne_downsample(["A", "B"], [0.98, 0.98], n_samples=40).data
    assert len(small) == 45
    pd.testing.assert_frame_equal(small, again)
    with pytest.raises(QuibError, match="models must name at least one trained detector."):
        dq.tsne_downsample()
    # 25 drawn and 5 flagged rows: no more points than t-SNE's 30 neighbours
    with pytest.raises(QuibError, match=re.escape(
            "n_samples=25 leaves t-SNE 30 points to place (unflagged rows drawn: 25, flagged rows: 5): it needs "
            "more than its perplexity of 30; give a larger n_samples.")):
        dq.tsne_downsample(["A", "B"], [0.98, 0.98], n_samples=25)
    assert len(dq.tsne_downsample(["A", "B"], [0.98, 0.98], n_samples=26).data) == 31


def test_tsne_plot_draws_every_row_on_the_kept_embedding(complete):
    dq = complete
    n = len(dq.data)
    dq.fit_get_method(_flagging(n, [1, 2]), model_name="A")
    dq.cal_tsne()
    assert dq.embedding.shape == (n, 2)
    dq.tsne_plot(["A"], [0.98])
    ax = plt.gcf().axes[0]
    assert [len(c.get_offsets()) for c in ax.collections] == [n - 2, 2]
    assert ax.get_title() == "T-SNE projection"


# ---------------------------------------------------------------- configuration

def test_configuration_takes_the_sheets_defaults_and_the_overrides_in_place(dq):
    defaults = dq.model_config_setting()
    assert list(defaults) == list(od_param_items)
    assert defaults["if"] == {p: e[3] for p, e in od_param_items["if"].items()}
    changed = dq.model_config_setting({"if": {"n_estimators": 50, "n_jobs": 2}})  # a setting the sheet lacks
    assert list(changed["if"]) == list(od_param_items["if"]) + ["n_jobs"] and changed["if"]["n_estimators"] == 50
    with pytest.raises(QuibError, match=r"^Invalid param_dict\['if'\] setting: 'extra'\. Choose one of 'n_estimators', "):
        dq.model_config_setting({"if": {"extra": 1}})
    assert changed["cb"] == defaults["cb"]
    with pytest.raises(QuibError, match="Invalid item of param_dict: 'nope'. Choose among 'if', 'cb'"):
        dq.model_config_setting({"nope": {}})
    assert DataQualityAPI(_data_api()).model_item == od_param_items  # the signature's default takes the sheet's
    with pytest.raises(QuibError, match="^model_item holds no parameters of 'if': it needs an entry for every model "
                                        "to build, and holds none.$"):
        DataQualityAPI(_data_api(), {})
    # a configuration set later is named as the caller set it: model_config
    dq.model_config = {k: v for k, v in defaults.items() if k != "cb"}
    with pytest.raises(QuibError, match="^model_config holds no parameters of 'cb': it needs an entry for every model "
                                        "to build, and holds "):
        dq.model_prepare()
    dq.model_config = dict(defaults, cb=None)
    with pytest.raises(QuibError, match=r"^model_config\['cb'\] must be a dictionary from setting name to its value, "
                                        r"not None\.$"):
        dq.model_prepare()
    dq.model_config = defaults
    assert list(dq.model_prepare()) == list(od_param_items)
    for bad, message in (("od", "model_item must be the outlier-detector parameter table (od_param_items), not 'od'."),
                         (None, "recorddesk must be the data API (DataAPI) that holds the loaded data set, not None.")):
        with pytest.raises(QuibError, match=re.escape(message)):
            DataQualityAPI(_data_api(), bad) if bad else DataQualityAPI(bad)


def test_the_default_detectors_train_with_real_on_off_settings(complete):
    dq = complete
    prepared = dq.model_prepare()
    assert list(prepared) == list(dq.model_list)
    forest = prepared["if"]["estimator"]
    assert dq.model_config["if"]["bootstrap"] == "False"  # the sheet's text, read as off
    dq.fit_get_method(forest, dataset="train")
    assert forest.estimator.bootstrap is False and hasattr(forest, "scaler_")
    assert len(forest.score) == len(dq.train_idx)
