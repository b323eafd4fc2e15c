"""The data desk: loading, summary and metadata, preparation, feature selection and its charts."""

import urllib.error

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import quib.workflow.recorddesk as recorddesk
from quib.exceptions import UNKNOWN_FEATURE, QuibError
from quib.workflow.recorddesk import DataAPI, DataGraph


def _frame(n=240, seed=3):
    """Columns not in name order, of different ranges, a text category, missing values."""
    rng = np.random.default_rng(seed)
    income = rng.lognormal(10, 0.4, n)
    tenure = rng.integers(0, 30, n).astype(float)
    city = rng.choice(["Oslo", "Lima", "Pune"], n)
    logit = 0.0002 * (income - income.mean()) + 0.1 * (tenure - 15) + (city == "Lima") * 1.5
    frame = pd.DataFrame({"zz_income": income, "tenure": tenure, "city": city,
                          "noise": rng.normal(size=n), "w": rng.uniform(0.5, 1.5, n),
                          "churn": np.where(rng.uniform(size=n) < 1 / (1 + np.exp(-logit)), "yes", "no")})
    frame.loc[::13, "tenure"] = np.nan
    return frame


@pytest.fixture
def api():
    api = DataAPI()
    assert api.sampleingest(data=_frame()) is None
    return api


@pytest.fixture
def prepared(api):
    assert api.prepare_data(target="churn", sample_weight="w", silent=True).msg is None
    return api


# ---------------------------------------------------------------- construction and loading

def test_new_api_and_loading_a_frame():
    api = DataAPI()
    assert (api.dataset, api.mode, api.highcode_mode, api.fs_list, api.data_prepared) == (None, "external", False, [], False)
    assert not hasattr(api, "fs")
    assert "sampleingest first" in str(pytest.raises(Exception, api.get_dataframe).value)
    frame = _frame()
    api.sampleingest(frame)
    frame.loc[0, "city"] = "Rome"
    shown = api.get_dataframe()
    shown.loc[1, "city"] = "Rome"
    assert (api.get_dataframe()["city"] == "Rome").sum() == 0


def test_a_new_table_starts_a_fresh_history(prepared):
    prepared.select_feature("cor", threshold=0.05, apply_result=False)
    old = prepared.dataset
    assert prepared.sampleingest(data=pd.DataFrame()).msg
    assert prepared.dataset is old and len(prepared.fs_list) == 1
    prepared.sampleingest(data=_frame(seed=4))
    assert prepared.dataset is not old
    assert (prepared.fs_list, prepared.data_prepared, hasattr(prepared, "fs"), hasattr(prepared, "config_info")) \
        == ([], False, False, False)


class _Loader:
    """Stands in for the dataset loader: one outcome per call, calls recorded."""

    def __init__(self, *outcomes):
        self.outcomes, self.calls = list(outcomes), []

    def __call__(self, dataset, mode):
        self.calls.append(mode)
        outcome = self.outcomes.pop(0)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome


@pytest.mark.parametrize("mode, outcomes, modes, message", [
    ("external", [ValueError("bad"), "frame"], ["external", "internal"], None),
    ("internal", [OSError("down"), "frame"], ["internal", "external"], None),
    ("other", [RuntimeError("x"), "frame"], ["other", "internal"], None),
    ("external", [urllib.error.URLError("x"), urllib.error.URLError("y")], ["external", "internal"],
     "Loading Fail: No network."),
    ("external", [ConnectionError("x"), TimeoutError("t")], ["external", "internal"], "Loading Fail: No network."),
    ("external", [urllib.error.URLError("x"), PermissionError("cache folder is read-only")], ["external", "internal"],
     "cache folder is read-only"),
    ("external", [None], ["external"], "There is no built-in dataset named 'Nope'."),
])
def test_online_loading_falls_back_once(monkeypatch, api, mode, outcomes, modes, message):
    loader = _Loader(*outcomes)
    monkeypatch.setattr(recorddesk, "load_online_data", loader)
    before = api.dataset
    result = api.load_online_data("Nope", mode=mode)
    assert loader.calls == modes and result.msg == message
    assert result.data == (None if message else "frame")
    assert api.mode == "external" and api.dataset is before


def test_online_loading_lets_an_interrupt_through(monkeypatch, api):
    monkeypatch.setattr(recorddesk, "load_online_data", _Loader(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        api.load_online_data("Friedman")


def test_spark_loading_passes_every_setting(monkeypatch, api):
    seen = {}
    monkeypatch.setattr(recorddesk, "load_spark_data", lambda **kw: seen.update(kw) or "table")
    result = api.load_spark_data("t.parquet", 10, "city", {"Oslo": 0.5}, 7)
    assert result.data == "table" and seen == {"path": "t.parquet", "sample_size": 10, "sample_by_feature": "city",
                                               "sample_fractions": {"Oslo": 0.5}, "random_state": 7}


# ---------------------------------------------------------------- summary and metadata

def test_summary_is_declarative_and_greys_exclusions(monkeypatch, capsys, prepared):
    shown = []
    monkeypatch.setattr(recorddesk, "display_html", lambda html, raw: shown.append(html))
    prepared.set_meta("tenure", "categorical")
    result = prepared.data_summary(feature_type={"noise": "categorical"}, feature_exclude=["zz_income"])
    assert result.msg is None and result.figure is None and prepared.data_prepared is False
    assert prepared.dataset.meta_info["tenure"] == "numerical" and prepared.dataset.meta_info["noise"] == "categorical"
    assert result.data["Categorical"]["name"].tolist() == ["city", "noise", "churn"]
    html = shown[0]
    assert html.index("Numerical Attributes") < html.index("Categorical Attributes")
    assert html.count("background-color: grey") == 1
    grey_cells = html.split("background-color: grey")[0].rsplit("<style", 1)[-1]
    assert all("row0_col%d," % j in grey_cells or "row0_col%d " % j in grey_cells for j in range(9))
    assert "row1_" not in grey_cells  # only zz_income, the first numerical row
    assert capsys.readouterr().out == "Data Shape:(240, 6)\n"
    again = prepared.data_summary(silent=True)
    assert len(shown) == 1 and capsys.readouterr().out == ""
    assert prepared.dataset.excluded_feature == [] and again.data["Shape"] == (240, 6)
    assert prepared.dataset.meta_info["noise"] == "numerical"


def test_summary_number_formats(monkeypatch, api):
    shown = []
    monkeypatch.setattr(recorddesk, "display_html", lambda html, raw: shown.append(html))
    api.data_summary()
    numerical = shown[0].split("Categorical Attributes")[0]
    table = api.get_summary()["Numerical"].set_index("name")
    assert ">%d<" % table.loc["tenure", "n_missing"] in numerical  # a count, without decimals
    mean = table.loc["noise", "mean"]
    assert ">%.4f<" % mean in numerical


def test_shown_summary_reads_dates_notes_and_no_minus_zero(monkeypatch):
    """The displayed numerical table: dates as dates, the overflow note, and a statistic that rounds
    to zero from below as 0.0000, never -0.0000; the data handed back keeps pandas' own numbers."""
    import re

    from tests.test_dataset import summary_frame

    shown = []
    monkeypatch.setattr(recorddesk, "display_html", lambda html, raw: shown.append(html))
    frame = summary_frame()
    api = DataAPI()
    with pytest.warns(Warning, match="missing values"):
        api.sampleingest(data=frame)
    result = api.data_summary()
    numerical = shown[0].split("Categorical Attributes")[0]
    cells = re.findall(r'class="data[^"]*" >([^<]*)<', numerical)
    assert cells and not [c for c in cells if re.fullmatch(r"-0(\.0*)?", c)]
    table = result.data["Numerical"].set_index("name")
    assert table.loc["tiny", "mean"] == frame["tiny"].mean() < 0 and round(frame["tiny"].mean(), 4) == 0
    assert ">%s<" % frame["visit"].min() in numerical and ">%s<" % frame["zoned"].median() in numerical
    assert ">std overflows the largest float (1.8e+308)<" in numerical


@pytest.mark.parametrize("kwargs, message", [
    ({"feature_type": ["city"]}, "feature_type should be a dictionary"),
    ({"feature_exclude": ["no such"]}, "Invalid item of feature_exclude: 'no such'"),
    ({"silent": "yes"}, "silent must be True or False"),
    ({"feature_type": {"city": "numerical", "tenure": "ordinal"}}, "Invalid feature_type: 'ordinal'."),
    ({"feature_type": {"nope": "numerical"}}, "Invalid feature_type: 'nope'."),
])
def test_refused_summary_changes_nothing(prepared, kwargs, message):
    prepared.set_meta("noise", "categorical")
    prepared.set_exclude(["zz_income"])
    prepared.set_data_prepared()
    result = prepared.data_summary(**kwargs)
    assert message in result.msg
    assert prepared.dataset.meta_info["noise"] == "categorical" and prepared.dataset.excluded_feature == ["zz_income"]
    assert prepared.data_prepared is True


def test_flag_follows_the_metadata_operations(prepared):
    assert prepared.data_prepared is True
    prepared.set_meta("noise", "categorical")
    assert prepared.data_prepared is True
    with pytest.raises(Exception, match="not a column"):
        prepared.set_exclude(["nope"])
    assert prepared.data_prepared is True
    prepared.set_exclude([])
    assert prepared.data_prepared is False
    prepared.set_data_prepared()
    prepared.initialize_meta()
    assert prepared.data_prepared is False and prepared.dataset.meta_info["noise"] == "numerical"


# ---------------------------------------------------------------- preparation

def test_prepare_shows_the_configuration_and_keeps_the_display_option(monkeypatch, api):
    widths = []
    monkeypatch.setattr(recorddesk, "display", lambda table: widths.append(pd.get_option("display.max_colwidth")))
    before = pd.get_option("display.max_colwidth")
    api.set_exclude(["noise", "churn", "noise"])
    result = api.prepare_data(target="churn", sample_weight="w", task_type="Classification", random_state=5)
    assert result.msg is None and result.data is api.config_info and api.data_prepared is True
    assert widths == [200] and pd.get_option("display.max_colwidth") == before
    assert result.data["Config"].tolist() == ["Excluded columns", "Target variable", "Sample weight", "Task type",
                                              "Split method", "Test ratio", "Random state"]
    assert result.data["Value"].tolist() == [["noise"], "churn", "w", "classification", "random", 0.2, 5]


def test_prepare_by_split_method(api):
    kmeans = api.prepare_data(target="zz_income", split_method="kmeans", test_ratio=[0.2, 0.3, 0.25, 0.2], silent=True)
    assert kmeans.data.loc[5, "Value"] == api.dataset.spliter.new_test_ratio
    manual = api.prepare_data(target="zz_income", train_idx=np.arange(40, 240), test_idx=np.arange(40), silent=True)
    assert manual.data.loc[4, "Value"] == "manual" and manual.data.loc[5, "Value"] == pytest.approx(40 / 240)
    outer = api.prepare_data(target="zz_income", split_method="outer-sample", test_ratio=0.25, silent=True)
    assert outer.msg is None and api.dataset.test_idx[0] == 180


@pytest.mark.parametrize("kwargs, message", [
    ({"test_ratio": 1}, "test_ratio should be float (0 to 1)."),
    ({"split_method": "kmeans", "test_ratio": 0.2}, "test_ratio should be a list of float (0 to 1) as split_method is kmeans."),
    ({"target": 3}, "target must be text or None, not 3."),
    ({"target": "nope"}, "Invalid target: 'nope'."),
    ({"task_type": "ranking"}, "Invalid task_type: 'ranking'."),
    ({"train_idx": [1, 2]}, "train_idx should be an array"),
    ({"target": "city"}, "exactly two classes"),
    ({"random_state": 2**32}, "random_state"),
])
def test_refused_preparation_keeps_the_last_one(prepared, kwargs, message):
    config, split = prepared.config_info, prepared.dataset.train_idx
    result = prepared.prepare_data(silent=True, **kwargs)
    assert result.msg.startswith(message) or message in result.msg
    assert prepared.config_info is config and prepared.dataset.train_idx is split and prepared.data_prepared


def test_kmeans_split_clusters_the_numerical_features_in_use(api):
    """The clusters the split draws from are those of the included numerical columns (missing
    values at the column mean, min-max scaled): the clusters the data panel's preview counts."""
    from sklearn.cluster import KMeans

    from quib.data.base import kmeans_labels

    api.set_exclude(["noise"])
    assert api.prepare_data(target="zz_income", split_method="kmeans", test_ratio=[0.5, 0.0, 0.0],
                            random_state=4, silent=True).msg is None
    numeric = api.dataset.data[["zz_income", "tenure", "w"]]
    filled = numeric.fillna(numeric.mean())
    scaled = (filled - filled.min()) / (filled.max() - filled.min())
    expected = KMeans(n_clusters=3, n_init=10, random_state=4).fit_predict(scaled.to_numpy())
    labels = kmeans_labels(api.dataset.get_numeric_data(), 3, 4)
    assert (labels == expected).all() and (api.dataset.spliter.labels_ == labels).all()
    # ratio 0 for clusters 1 and 2: every test row lies in cluster 0, half of it
    assert set(labels[api.dataset.test_idx]) == {0} and len(api.dataset.test_idx) == round((labels == 0).sum() / 2)
    api.set_exclude(["zz_income", "tenure", "noise", "w"])
    refused = api.prepare_data(target="churn", split_method="kmeans", test_ratio=[0.2, 0.2], silent=True)
    assert refused.msg == "The k-means split clusters the numerical features in use: there is none."


# ---------------------------------------------------------------- exploratory views

def test_one_desk_serves_the_exploratory_and_two_sample_views(prepared):
    uni = prepared.eda(show="univariate", uni_feature="city")
    assert uni.msg is None and uni.figure.axes[0].get_xlabel() == "city"
    heat = prepared.eda(show="multivariate", multi_type="correlation_heatmap", multi_features=None)
    assert [t.get_text() for t in heat.figure.axes[0].get_xticklabels()] == prepared.dataset.included_feature
    two = prepared.two_sample_test(show_feature=None, distance_metric="KS", figsize=(5, 4))
    assert two.msg is None and two.data["features"] == prepared.dataset.feature_names
    assert two.figure.get_size_inches().tolist() == [5, 4]
    assert prepared.eda(show="univariate", uni_feature="salary").msg == UNKNOWN_FEATURE % ("salary",)


def test_exploratory_views_without_data_or_split_are_refused(api):
    assert "sampleingest first" in DataAPI().eda(show="univariate", uni_feature="x").msg
    assert "sampleingest first" in DataAPI().two_sample_test().msg
    assert "prepare the data" in api.two_sample_test().msg


def test_configuration_needs_a_preparation(api):
    with pytest.raises(Exception, match="prepare_data first"):
        api.get_config()


# ---------------------------------------------------------------- feature selection

def test_correlation_run_table_history_and_apply(prepared):
    result = prepared.select_feature("cor", corr_algorithm="spearman", threshold=0.1)
    assert result.msg is None and result.figure.axes[0].get_title() == "Spearman Correlation"
    table = result.data
    assert table.columns.tolist() == ["Feature name", "Coefficient", "Selected"]
    magnitudes = np.abs(table["Coefficient"].astype(float))
    assert list(magnitudes) == sorted(magnitudes, reverse=True)
    # every cell text: the name, the measure rounded to six decimals, the flag
    assert all(isinstance(cell, str) for cell in table.to_numpy().ravel())
    assert (table["Coefficient"].astype(float) == table["Coefficient"].astype(float).round(6)).all()
    fs = prepared.fs
    assert prepared.fs_list == [fs] and prepared.dataset.feature_names == [
        f for f in ["zz_income", "tenure", "city", "noise"] if f in fs["selected_features"]]
    assert set(table.loc[table["Selected"] == "1", "Feature name"]) == set(fs["selected_features"])
    assert set(table["Selected"]) <= {"0", "1"}


@pytest.mark.parametrize("importance, selected, rows", [
    ([0.1, 0.2, 0.7], ["c"], [["c", "0.7", "1"], ["b", "0.2", "0"], ["a", "0.1", "0"]]),
    # more than six decimals rounded, then written as text as numpy writes the rounded number
    ([-4e-8, 0.2980201, 1 / 3], ["c", "a"], [["c", "0.333333", "1"], ["b", "0.29802", "0"], ["a", "-0.0", "1"]]),
])
@pytest.mark.parametrize("method, column", [("pfi", "Importance"), ("cor", "Coefficient"), ("dcor", "Coefficient")])
def test_a_score_table_holds_text_the_last_feature_first(prepared, monkeypatch, method, column, importance, selected, rows):
    run = {"method": method, "feature_names": ["a", "b", "c"], "selected_features": selected,
           "importance": np.array(importance), "cal_method": "accumulated" if method == "pfi" else "absolute",
           "cut_point": 1, "threshold": 0.5,
           "preset": None, "algorithm": "pearson"}
    operation = {"pfi": "cullkition_pfi", "cor": "cullkition_corr", "dcor": "cullkition_distcorr"}[method]
    monkeypatch.setattr(prepared.dataset, operation, lambda *args, **kw: run, raising=False)
    table = prepared.select_feature(method, apply_result=False).data
    assert table.columns.tolist() == ["Feature name", column, "Selected"]
    assert table.to_numpy().tolist() == rows and table.index.tolist() == [0, 1, 2]
    assert prepared.fs is run


def test_runs_without_applying_and_the_history_table(prepared):
    assert prepared.get_fs_table().columns.tolist() == ["Index", "Method", "Threshold", "Preset", "Selected"]
    assert len(prepared.get_fs_table()) == 0
    for method in ("pfi", "dcor", "pfi"):
        assert prepared.select_feature(method, apply_result=False).msg is None
    assert prepared.dataset.feature_names == ["zz_income", "tenure", "city", "noise"]
    history = prepared.get_fs_table()
    assert history["Index"].tolist() == [0, 1, 2] and history["Method"].tolist() == ["pfi", "dcor", "pfi"]
    assert history.loc[2, "Selected"] == prepared.fs["selected_features"]
    pfi = prepared.select_feature("pfi", apply_result=False).data
    assert pfi.columns.tolist() == ["Feature name", "Importance", "Selected"]
    assert list(pfi["Importance"].astype(float)) == sorted(pfi["Importance"].astype(float), reverse=True)


def test_search_run_lists_significant_features_first(prepared):
    result = prepared.select_feature("rcit", preset=["city"], kernel_size=30, n_forward_phase=2, apply_result=False)
    assert result.msg is None and result.figure.axes[0].get_title() == "RCIT"
    labels = result.data["RCIT Fine-Tuned"].tolist()
    assert labels == sorted(labels, reverse=True)
    assert prepared.fs["preset"] == ["city"]
    significant = result.data.loc[result.data["RCIT Fine-Tuned"] == "Significant", "Feature name"]
    assert set(significant) == set(prepared.fs["selected_features"])
    assert list(result.data.index) == [prepared.fs["feature_names"].index(n) for n in result.data["Feature name"]]


@pytest.mark.parametrize("kwargs, message", [
    ({"method": "rit"}, "Invalid method: 'rit'. Choose one of 'pfi', 'cor', 'dcor', 'rcit'."),
    ({"method": "pfi", "preset": ["w"]}, "Elements in preset should be within ['zz_income', 'tenure', 'city', 'noise']."),
    ({"method": "rcit", "preset": ["churn"]}, "Elements in preset should be within"),
    ({"threshold": 2.0}, "threshold must be a number greater than 0 and at most 1"),
    ({"kernel_size": 0}, "kernel_size must be an integer"),
    ({"n_forward_phase": 10 ** 6}, "n_forward_phase must be an integer"),
    ({"figsize": [8, 6]}, "figsize must be a tuple"),
    ({"method": "cor", "threshold": 0.99}, "Model training Requires at least one feature selected."),
])
def test_refused_runs_leave_the_history(prepared, kwargs, message):
    prepared.select_feature("cor", threshold=0.05, apply_result=False)
    fs, features = prepared.fs, prepared.dataset.feature_names
    result = prepared.select_feature(**kwargs)
    assert result.msg.startswith(message) and result.data is None
    assert prepared.fs is fs and prepared.fs_list == [fs] and prepared.dataset.feature_names == features


# The operation that takes each choice the desk declares.
TAKEN_BY = {"method": "select_feature", "corr_algorithm": "select_feature", "split_method": "prepare_data",
            "distance_metric": "two_sample_test", "psi_buckets": "two_sample_test"}


def test_every_declared_choice_is_what_its_operation_takes(prepared):
    """The data desk declares its choices as the desks with a dispatcher do (the panels offer
    them), and the operation that takes each refuses a value outside them with the kind's one
    message."""
    from tests.test_desk_arguments import _cases

    declared = [d for d in prepared._arguments() if d["shows"] is None]
    assert [d["name"] for d in declared] == list(TAKEN_BY)
    for d in declared:
        run = getattr(prepared, TAKEN_BY[d["name"]])
        quiet = {"select_feature": {"apply_result": False}, "prepare_data": {"silent": True}}.get(TAKEN_BY[d["name"]], {})
        for bad, message in _cases(d):
            if isinstance(bad, str) or d["name"] != "split_method":  # prepare_data takes text only
                assert run(**{d["name"]: bad}, **quiet).msg == message, (d["name"], bad)
    # what the panels offer for the selection chart: the correlations it names by title
    (charted,) = [d for d in prepared._arguments() if d["shows"] == ["plot_cullkit"]]
    assert charted["name"] == "corr_algorithm" and charted["members"] == ["pearson", "spearman"]
    titles = [DataGraph.plot_cullkit(_bar_result(3, 1, method="cor", cal_method="absolute", algorithm=a)).axes[0].get_title()
              for a in charted["members"]]
    assert titles == ["Pearson Correlation", "Spearman Correlation"]


def test_selection_needs_a_prepared_data_set(api):
    assert "data_prepare" in api.select_feature("cor").msg


# ---------------------------------------------------------------- charts

def _bar_result(n, cut_point, method="pfi", cal_method="accumulated", threshold=0.5, **extra):
    return {"method": method, "feature_names": ["f%02d" % i for i in range(n)],
            "importance": np.linspace(0.01, 0.3, n), "cal_method": cal_method, "cut_point": cut_point,
            "threshold": threshold, "selected_features": ["f00"], **extra}


@pytest.mark.parametrize("n, max_show, cut_point, bars, line, title", [
    (25, 10, 3, 11, 7.5, "XGB-based Feature Importance (Top10)"),
    (25, 10, 15, 11, 11 - (10 + 5 / 15) - 0.5, "XGB-based Feature Importance (Top10)"),
    (10, 10, 4, 10, 5.5, "XGB-based Feature Importance"),
    (20, 5, 2, 6, 3.5, "XGB-based Feature Importance (Top10)"),
])
def test_importance_chart(n, max_show, cut_point, bars, line, title):
    fig = DataGraph.plot_cullkit(_bar_result(n, cut_point), max_show=max_show)
    ax = fig.axes[0]
    labels = [t.get_text() for t in ax.get_yticklabels()]
    assert len(ax.patches) == bars and ax.get_title() == title
    assert labels[-1] == "f%02d" % (n - 1) and (labels[0] == "Others") == (bars > max_show)
    assert ax.lines[0].get_ydata()[0] == pytest.approx(line)


def test_correlation_and_independence_charts():
    cor = DataGraph.plot_cullkit({"method": "cor", "feature_names": ["a", "b", "c"], "importance": [0.5, -0.7, 0.1],
                                  "cal_method": "absolute", "threshold": 0.3, "algorithm": "pearson",
                                  "selected_features": ["a", "b"]})
    ax = cor.axes[0]
    assert [p.get_width() for p in ax.patches] == pytest.approx([0.1, 0.5, 0.7])
    colors = [tuple(p.get_facecolor()) for p in ax.patches]
    assert colors[0] == colors[1] != colors[2]
    assert ax.get_title() == "Pearson Correlation" and ax.lines[0].get_xdata()[0] == 0.3
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Positive", "Negative"]
    rit = DataGraph.plot_cullkit(_bar_result(12, 0, method="rit", cal_method="absolute", threshold=0.05)).axes[0]
    assert rit.get_title() == "RIT (Top10)" and rit.get_xlim() == pytest.approx((0, 0.055))
    assert len(rit.patches) == 10 and rit.get_yticklabels()[-1].get_text() == "f00"


def test_chart_of_an_empty_selection_is_shown_then_refused():
    with pytest.raises(Exception, match="Model training Requires at least one feature selected."):
        DataGraph.plot_cullkit(_bar_result(4, 0, method="dcor", cal_method="absolute", selected_features=[]))
    assert plt.gcf().axes[0].get_title() == "Distance Correlation"
    with pytest.raises(Exception, match="Cannot draw"):
        DataGraph.plot_cullkit(_bar_result(4, 0, cal_method="absolute"))


def _search(logs, selected, names=("a", "b", "c", "d")):
    return {"method": "rcit", "feature_names": list(names), "threshold": 0.05, "selected_features": selected,
            "logs": logs}


@pytest.mark.parametrize("result, order", [
    # a, b marked selected together; c removed first; d selected last
    (_search([{"mbset": [], "p_value": [0.01, np.nan, 0.5, 0.03]},
              {"mbset": [0, 1], "p_value": [np.nan, np.nan, np.nan, 0.01]}], ["a", "b", "d"]), [2, 3, 1, 0]),
    # a group whose totals run 5 then 9 puts the 9 at the bottom
    (_search([{"mbset": [0, 1], "p_value": [np.nan, np.nan, np.nan, np.nan]},
              {"mbset": [1], "p_value": [0.01, np.nan, np.nan, np.nan]}], ["b"]), [3, 2, 0, 1]),
    # a feature removed early stays removed when later marked selected
    (_search([{"mbset": [], "p_value": [0.9, 0.01, np.nan, np.nan]},
              {"mbset": [0, 1], "p_value": [np.nan, np.nan, np.nan, np.nan]}], ["b"]), [3, 2, 0, 1]),
    (_search([], ["x", "y"], names=("x", "y", "z")), [0, 1]),
])
def test_search_heat_map_order(result, order):
    fig, rows = DataGraph.plot_cullkit(result)
    assert rows == order
    ax = fig.axes[0]
    assert ax.get_title() == "RCIT" and ax.get_xlabel() == "Iterations" and ax.get_ylabel() == "Features"
    assert [t.get_text() for t in fig.axes[1].get_yticklabels()] == ["Removed", "Insignificant", "Significant", "Selected"]


def test_search_heat_map_names_long_features_on_lines_within_the_figure():
    names = ("highest_year_of_school_completed_by_respondent", "age_of_respondent_at_interview_in_years", "race", "sex")
    fig, rows = DataGraph.plot_cullkit(_search([{"mbset": [0], "p_value": [0.01, 0.2, np.nan, np.nan]}], ["a"], names=names),
                                       figsize=(4.4, 3.6))
    labels = [t.get_text() for t in fig.axes[0].get_yticklabels()]
    # every row named, in the heat map's order, a long name on lines of at most 24 characters
    assert [t.replace("\n", "") for t in labels] == [names[i] for i in rows]
    assert max(len(line) for t in labels for line in t.split("\n")) <= 24 and "\n" in labels[rows.index(0)]
    # nothing drawn past the figure's edges: the notebook shows the chart at the size it is drawn
    box = fig.get_tightbbox(fig.canvas.get_renderer())
    width, height = fig.get_size_inches()
    assert box.x0 >= 0 and box.x1 <= width and box.y0 >= 0 and box.y1 <= height, (box, width, height)


def test_search_heat_map_cells():
    fig, _ = DataGraph.plot_cullkit(_search([{"mbset": [0], "p_value": [0.01, 0.2, np.nan, np.nan]}], ["a"]))
    ax = fig.axes[0]
    cells = np.asarray(ax.collections[0].get_array()).reshape(4, 2)
    rows = [t.get_text() for t in ax.get_yticklabels()]
    by_name = dict(zip(rows, cells.tolist()))
    # a held and tested significant stays "Significant"; c neither held nor tested is "Removed"
    assert by_name == {"a": [2, 3], "b": [1, 0], "c": [0, 0], "d": [0, 0]}


def test_distance_chart():
    from quib.utils import TestDataResult

    result = TestDataResult("distance", {"x": ["b", "a"], "y": [0.3, 0.1], "title": "PSI by feature",
                                         "distance_metric": "PSI"})
    ax = DataGraph.plot_distance(result, figsize=(5, 4)).axes[0]
    assert [p.get_height() for p in ax.patches] == [0.3, 0.1]
    assert ax.get_title() == "PSI by feature" and ax.get_ylabel() == "PSI"
    assert [t.get_text() for t in ax.get_xticklabels()] == ["b", "a"]


# ---------------------------------------------------------------- the one data set of every desk

def test_the_prepared_data_set_serves_the_model_and_diagnostic_desks(prepared):
    from sklearn.tree import DecisionTreeClassifier

    from quib.workflow.pipeline import ModelPipeline
    from quib.workflow.probedesk import DiagnoseAPI
    from quib.workflow.reasondesk import ExplainAPI

    prepared.select_feature("cor", threshold=0.05)
    ds = prepared.dataset
    pipeline = ModelPipeline(ds, DecisionTreeClassifier(max_depth=4, random_state=0), name="tree")
    pipeline.fit(*pipeline.get_raw_data(train=True))
    x, y, w = pipeline.get_data(test=True)
    scores = {name: scorer(estimator=pipeline.estimator, X=x, y_true=y, sample_weight=w)
              for name, scorer in ds.scoring.items()}
    assert list(scores) == ["ACC", "AUC", "F1", "LogLoss", "Brier"] and 0.5 < scores["ACC"] <= 1
    assert scores["LogLoss"] < 0  # a loss, signed so that greater is better
    table = DiagnoseAPI(pipeline).model_diagnose("accuracy_table")
    assert table.msg is None and "ACC" in table.data.columns
    pfi = ExplainAPI(pipeline).model_explain("pfi")
    assert pfi.msg is None and set(pfi.data["Feature Name"]) == set(ds.feature_names)
    if "city" in ds.feature_names:
        assert set(pipeline.transform_original("city", np.array([0.0, 1.0, 2.0]))[0]) == {"Lima", "Oslo", "Pune"}


@pytest.mark.parametrize("given, shown", [(pd.DataFrame({"a": [1.0]}), "DataFrame"), ("credit.csv", "str")])
def test_the_desk_is_built_on_a_data_set_or_none(given, shown):
    from quib.exceptions import QuibError

    with pytest.raises(QuibError, match="^dataset must be a DataSet .build one from a table with "
                                        "quib.data.base.DataSet., not %s.$" % shown):
        DataAPI(given)
    assert DataAPI(None).dataset is None


def test_the_missing_value_notice_points_at_the_users_line():
    """Said from inside the package, shown at the line the user wrote: loading through the desk
    (whose wrapped operation adds a frame) as well as building the data set directly."""
    import warnings

    from quib.data.base import DataSet
    from quib.exceptions import QuibNotice

    frame = _frame()
    for load in (lambda: DataAPI().sampleingest(data=frame), lambda: DataSet(frame, "churn", random_state=0)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            load()
        told = [w for w in caught if issubclass(w.category, QuibNotice)]
        assert [str(w.message) for w in told] == [
            "Features holding missing values: 'tenure' (19 rows). Views that cannot take missing values refuse them "
            "and name the feature; fill them or leave those features out."]
        assert told[0].filename == __file__


def test_a_number_where_a_list_of_feature_names_is_due_is_refused_by_name(prepared):
    """One message for every list of feature names given a lone number."""
    features = ", ".join(map(repr, prepared.dataset.included_feature))
    candidates = ", ".join(map(repr, prepared.dataset.feature_names_user_select))
    for request, argument, among in [
            (lambda: prepared.eda(show="bivariate", bi_features=-1), "bi_features", features),
            (lambda: prepared.eda(show="multivariate", multi_features=-1), "multi_features", features),
            (lambda: prepared.select_feature(method="rcit", preset=-1), "preset", candidates),
            (lambda: prepared.dataset.cullkition_rcit(pre_mbset=-1), "pre_mbset", candidates)]:
        want = "%s must be a list of names among %s, not -1." % (argument, among)
        try:
            assert request().msg == want
        except QuibError as refusal:
            assert str(refusal) == want
    # a one-dimensional array of names reads as the list
    heat = prepared.eda(show="multivariate", multi_features=np.array(["noise", "zz_income"]))
    assert list(heat.data.columns) == ["noise", "zz_income"]
