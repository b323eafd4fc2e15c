"""FairnessAPI: construction, the dispatcher, group pairs, and the metrics, segmented, threshold,
rebinning and data-comparing views, on data a user has (text categories, features of different
ranges whose names do not sort in column order)."""
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import quib.workflow.paritydesk.paritydesk as desk_module
from quib.data.base import DataSet
from quib.metrics import auc
from quib.utils import TestResult
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.pipeline import ModelPipeline
from tests.conftest import record_views
from tests.reference import paritysearch as ref

GENDER = dict(group_category=["Gender"], reference_group=["Male"], protected_group=["Female"])
TWO = dict(group_category=["Gender", "age"], reference_group=["Male", [18, 40]], protected_group=["Female", [40, 80]])


def _frame(n, seed, target="classification"):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "zeta_income": rng.normal(60000, 15000, n),
        "Gender": rng.choice(["Male", "Female"], n, p=[0.55, 0.45]),
        "age": rng.integers(18, 80, n),
        "alpha_ratio": rng.uniform(0, 1, n),
    })
    signal = (frame["zeta_income"] - 60000) / 15000 + (frame["Gender"] == "Male") * 0.8 - frame["alpha_ratio"]
    if target == "classification":
        frame["approved"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    else:
        frame["limit"] = 1000 * signal + rng.normal(scale=100, size=n)
    return frame


@pytest.fixture(scope="module")
def cls_pipe():
    ds = DataSet(_frame(500, 5), "approved", task_type="classification", random_state=0)
    return ModelPipeline(ds, LogisticRegression(max_iter=2000), name="logistic").fit()


@pytest.fixture(scope="module")
def reg_pipe():
    ds = DataSet(_frame(400, 6, "regression"), "limit", task_type="regression", random_state=0)
    return ModelPipeline(ds, LinearRegression(), name="linear").fit()


@pytest.fixture
def api(cls_pipe):
    return FairnessAPI(cls_pipe, original_scale=True)


@pytest.fixture
def reg_api(reg_pipe):
    return FairnessAPI(reg_pipe, original_scale=True)


# ---------------------------------------------------------------- construction and module

def test_module_defines_the_operations_in_order_and_wraps_four():
    names = [n for n in vars(FairnessAPI) if callable(vars(FairnessAPI)[n]) and n != "_arguments"]
    assert names == ["__init__", "model_fairness", "set_groups", "set_favorable", "metrics", "segmented", "thresholding",
                     "binning", "get_binning_bound", "get_feature_rebinning_config", "set_feature_bin",
                     "get_binning_table", "data_comparing", "add_reference", "add_protected", "add_weighted_pair",
                     "remove_pair", "get_categories", "get_reference", "get_protected", "get_group_df", "get_df",
                     "_registries", "_get_segments", "_get_thresholding_grid", "_plot_thresholding", "_get_binning_output",
                     "_plot_binning"]
    wrapped = {n for n in names if hasattr(vars(FairnessAPI)[n], "__wrapped__")}
    assert wrapped == {"model_fairness", "add_reference", "add_protected", "add_weighted_pair"}
    assert str(inspect.signature(FairnessAPI.metrics)) == (
        "(self, group_category=None, reference_group=None, protected_group=None, metric='AIR', favorable_class=None, "
        "favorable_threshold=None, weighted=None, metric_threshold=0.8, figsize=(8, 6))")
    assert str(inspect.signature(FairnessAPI.set_feature_bin)) == (
        "(self, binning_feature=None, binning_method='quantile', binning_range=())")
    for name in ("np", "pd", "deepcopy", "widgets", "product", "plt", "is_regressor", "OrdinalEncoder", "PFI",
                 "get_model_name", "Fairness", "get_scoring_metric", "Bucketing", "FAIRNESS_LIST", "model_name_items",
                 "parameter_check", "render_validation", "InterpretAPI", "QuibWarning", "QuibInfo", "QuibError"):
        assert hasattr(desk_module, name), name


def test_construction_state_and_frame(cls_pipe):
    api = FairnessAPI(cls_pipe, original_scale=True)
    assert api.metrics_list == ["AIR", "SMD", "Precision", "NPV", "Recall", "TNR"]
    assert (api.favorable_class, api.favorable_threshold, api.binning_result, api.init_result) == (None,) * 4
    assert api.binning_dict == {} and api.get_reference() == []
    # in original units the frame holds the table's own columns (text categories) and the prediction
    assert list(api.get_df().columns) == list(cls_pipe.dataset.columns) + ["Prediction"]
    assert set(api.get_df()["Gender"]) == {"Male", "Female"}
    model_units = FairnessAPI(cls_pipe).get_df()
    assert list(model_units.columns) == cls_pipe.get_feature_names() + ["approved", "Prediction"]
    assert list(api.vi.columns) == ["Feature Name", "Importance"]
    assert sorted(api.vi["Feature Name"]) == sorted(cls_pipe.get_feature_names())
    assert list(api.vi["Importance"]) == sorted(api.vi["Importance"])  # permutation importance, ascending


def test_an_interpretable_model_gives_its_own_importance(cls_pipe):
    from quib.models import GLMClassifier
    from quib.workflow.insightdesk import InterpretAPI

    glm = ModelPipeline(cls_pipe.dataset, GLMClassifier(), name="glm").fit()
    value = InterpretAPI(pipeline=glm).unp.get_fi().value
    vi = FairnessAPI(glm).vi
    # a model fitted without names calls its features X0, X1 ...: the table names them as the data set does
    names = cls_pipe.get_feature_names()
    assert list(vi["Feature Name"]) == [names[int(str(f)[1:])] for f in value["feature_names"]]
    assert FairnessAPI(glm, original_scale=True).model_fairness(show="data_comparing", **GENDER).msg is None
    np.testing.assert_allclose(vi["Importance"], value["importance"])


def test_importance_is_computed_when_first_read_and_equals_permutation_importance(cls_pipe, monkeypatch):
    from sklearn.inspection import permutation_importance

    runs = []
    real = desk_module.PFI
    monkeypatch.setattr(desk_module, "PFI", lambda *a, **k: runs.append(1) or real(*a, **k))
    api = FairnessAPI(cls_pipe, original_scale=True)
    assert api.model_fairness(show="metrics", **GENDER).msg is None
    assert runs == [] and "vi" not in vars(api)  # neither construction nor a metrics request pays for it
    shown = api.model_fairness(show="data_comparing", **GENDER)
    again = api.model_fairness(show="data_comparing", distance_metric="KS", **GENDER)
    assert (shown.msg, again.msg, runs) == (None, None, [1])  # computed once, then kept
    x, y, _ = cls_pipe.get_data(train=True)
    want = permutation_importance(cls_pipe.estimator, x, y, n_repeats=1, scoring="roc_auc", random_state=0)
    expected = dict(zip(cls_pipe.get_feature_names(), want.importances_mean))
    table = shown.data.set_index("Feature Name")["Importance"]
    assert sorted(table.index) == sorted(expected)
    np.testing.assert_allclose([table[f] for f in expected], list(expected.values()), rtol=1e-12)
    assert api.vi["Importance"].tolist() == sorted(expected.values())  # ascending, as the source gives it


def test_a_failed_importance_fails_the_data_comparison_and_keeps_nothing(cls_pipe, monkeypatch):
    class Broken:
        def __init__(self, *args, **kwargs):
            raise RuntimeError("importance failed")

    real = desk_module.PFI
    monkeypatch.setattr(desk_module, "PFI", Broken)
    api = FairnessAPI(cls_pipe, original_scale=True)  # construction does not compute it
    assert api.model_fairness(show="data_comparing", **GENDER).msg == "importance failed"
    assert "vi" not in vars(api)
    monkeypatch.setattr(desk_module, "PFI", real)
    assert api.model_fairness(show="data_comparing", **GENDER).msg is None  # the next read tries again


def test_original_scale_refuses_a_table_that_does_not_match_the_rows(cls_pipe):
    class Fewer(ModelPipeline):
        def get_removed_data(self):
            x, y, w = super().get_removed_data()
            return x[1:], y[1:], w

    short = Fewer(cls_pipe.dataset, cls_pipe.estimator)
    with pytest.raises(Exception, match="has 500 rows, the analysis 499"):
        FairnessAPI(short, original_scale=True)
    FairnessAPI(short)  # in model units the engine's frame is built from the rows themselves


def test_removed_outliers_are_left_out_of_the_fairness_rows():
    ds = DataSet(_frame(200, 11), "approved", task_type="classification", random_state=0)
    pipe = ModelPipeline(ds, LogisticRegression(max_iter=2000)).fit()
    ds.update_outlier([7, 0, 150])
    frame = FairnessAPI(pipe).get_df()
    np.testing.assert_array_equal(frame[pipe.get_feature_names()].to_numpy(), np.delete(ds.x, [0, 7, 150], axis=0))
    ds.update_outlier([])
    assert len(FairnessAPI(pipe).get_df()) == 200


# ---------------------------------------------------------------- dispatcher

VIEWS = ["metrics", "segmented", "thresholding", "binning", "data_comparing"]


def test_dispatcher_defaults_and_what_each_view_receives(api, monkeypatch):
    calls = record_views(monkeypatch, FairnessAPI, VIEWS)
    api.model_fairness(show="thresholding", metric="Recall")
    api.model_fairness(show="binning", binning_highlight=2, binning_original=True)
    api.model_fairness(show="data_comparing")
    (_, sweep), (_, search), (_, compare) = calls
    assert sweep["performance_metric"] == "ACC" and sweep["fairness_metric"] == "Recall"
    assert sweep["thresholding_bins"] == 20 and sweep["favorable_threshold"] == 0.5 and sweep["figsize"] is None
    assert search["highlight"] == 2 and search["show_original"] is True and search["binning_dict"] is None
    assert compare["distance_metric"] is None


@pytest.mark.parametrize("given, message", [
    ({}, "show is required: choose one of 'metrics', 'segmented', 'thresholding', 'binning', 'data_comparing'."),
    ({"show": "metrics", "metric": "NPV"}, "Invalid metric: 'NPV'. Choose one of 'AIR', 'SMD', 'Precision', 'Recall'."),
    ({"show": "segmented"}, "segment_feature is required."),
    ({"show": "thresholding", "thresholding_bins": 1}, "thresholding_bins must be an integer of at least 2, not 1."),
    ({"show": "thresholding", "thresholding_bins": 10**12},
     "thresholding_bins must be an integer from 2 to 10000, not 1000000000000."),
    ({"show": "segmented", "segment_feature": "age", "segment_bins": 0},
     "segment_bins must be a positive integer, not 0."),
    ({"show": "metrics", "group_category": ["no such column"], "reference_group": [1], "protected_group": [2]},
     "Invalid item of group_category: 'no such column'. Choose among 'zeta_income', 'Gender', 'age', 'alpha_ratio', "
     "'approved'."),
    ({"show": "metrics", "group_category": ["Gender"], "reference_group": ["Male"]},
     "group_category, reference_group and protected_group must be given together: got 2 of the three."),
    ({"show": "metrics"}, "No group selected."),
])
def test_bad_requests_come_back_as_messages_and_change_nothing(api, given, message):
    result = api.model_fairness(**given)
    assert isinstance(result, TestResult) and result.msg == message
    assert api.get_reference() == [] and not hasattr(api, "metrics_params")


def test_thresholding_is_refused_for_a_regressor(reg_api):
    assert reg_api.model_fairness(show="thresholding", **GENDER).msg == "Thresholding is not support for regression tasks."
    assert reg_api.get_reference() == []


def test_the_target_is_a_segment_feature_and_original_scale_changes_nothing(api):
    features = list(api.pipeline.dataset.feature_names)
    a = api.model_fairness(show="segmented", segment_feature="approved", **GENDER)
    assert a.msg is None and api.pipeline.dataset.feature_names == features
    b = api.model_fairness(show="metrics", original_scale=True, **GENDER)
    c = api.model_fairness(show="metrics", **GENDER)
    pd.testing.assert_frame_equal(b.data, c.data)


# ---------------------------------------------------------------- groups and favourable outcome

def test_pairs_one_at_a_time(api):
    with pytest.raises(Exception, match="No group selected."):
        api.set_groups()
    assert api.add_reference("Gender", "Male").msg is None
    with pytest.raises(Exception, match="No group selected."):
        api.set_groups()
    assert api.add_protected("Gender", "Female").msg is None
    assert api.set_groups() is None
    assert api.get_categories() == ["Gender"] and api.get_protected() == ["Gender:Female"]
    # a reference group already used by a pair: the engine's message, the registry unchanged
    assert api.add_reference("Gender", "Male").msg == "Repeated reference group"
    assert api.get_reference() == ["Gender:Male"]
    assert api.add_weighted_pair("zeta_income", "alpha_ratio").msg is None
    assert api.get_group_df()["Group Category"].tolist() == ["Gender", "By Weights"]
    api.remove_pair(0)
    assert api.get_categories() == ["By Weights"]


def test_repeating_a_request_with_the_same_groups_keeps_its_pairs(api):
    first = api.model_fairness(show="metrics", **TWO)
    again = api.model_fairness(show="metrics", metric="Precision", **TWO)
    third = api.model_fairness(show="segmented", segment_feature="alpha_ratio", **TWO)
    assert (first.msg, again.msg, third.msg) == (None, None, None)
    assert api.get_protected() == ["Gender:Female", "40<=age<80"]
    assert list(again.data.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group",
                                        "Precision"]


def test_a_request_registers_all_of_its_pairs_or_none(api):
    api.set_groups(**GENDER)
    before = (list(api.get_reference()), list(api.get_protected()), list(api.get_df().columns))
    # the second pair overlaps its reference range: nothing of the request stays
    bad = api.model_fairness(show="metrics", group_category=["age", "age"], reference_group=[[18, 40], [18, 40]],
                             protected_group=[[40, 60], [30, 50]])
    assert bad.msg == "Overlapped group range."
    assert (api.get_reference(), api.get_protected(), list(api.get_df().columns)) == before


def test_weighted_positions_register_weight_pairs(api):
    api.set_groups(group_category=["Gender"], reference_group=["zeta_income"], protected_group=["alpha_ratio"],
                   weighted=[0])
    assert api.get_group_df().iloc[0].tolist() == [0, "Gender", "zeta_income", "alpha_ratio"]
    api.set_groups(group_category=["Gender"], reference_group=["zeta_income"], protected_group=["alpha_ratio"],
                   weighted=[0])
    assert len(api.get_reference()) == 1


def test_set_favorable_keeps_what_none_leaves(api):
    api.set_favorable(favorable_threshold=0.7)
    api.set_favorable(favorable_class=0)
    api.set_favorable()
    assert (api.favorable_class, api.favorable_threshold) == (0, 0.7)


# ---------------------------------------------------------------- metrics

def _lines(fig):
    return [list(line.get_ydata()) for ax in fig.axes for line in ax.lines]


def test_metrics_table_and_threshold_line(api):
    result = api.model_fairness(show="metrics", metric_threshold=0.8, **TWO)
    assert result.data.index.tolist() == [0, 1]
    assert result.data["Protected Group"].tolist() == ["Female", "40<=age<80"]
    assert [0.8, 0.8] in _lines(result.figure)


@pytest.mark.parametrize("favorable_class, line", [(1, -30.0), (0, 30.0)])
def test_smd_lines_and_no_line_without_threshold(reg_api, favorable_class, line):
    shown = reg_api.model_fairness(show="metrics", metric="SMD", metric_threshold=30.0,
                                   favorable_class=favorable_class, **GENDER)
    assert [line, line] in _lines(shown.figure)
    plain = reg_api.model_fairness(show="metrics", metric="SMD", **GENDER)
    assert plain.msg is None and plain.data.columns[-1] == "SMD(%)"


def test_a_failed_setup_is_done_again_by_its_retry(api, monkeypatch):
    real = vars(FairnessAPI)["set_favorable"]

    def failing(self, *args, **kwargs):
        raise RuntimeError("set-up failed")

    monkeypatch.setattr(FairnessAPI, "set_favorable", failing)
    assert api.model_fairness(show="metrics", favorable_threshold=0.7, **GENDER).msg == "set-up failed"
    assert not hasattr(api, "metrics_params")
    monkeypatch.setattr(FairnessAPI, "set_favorable", real)
    assert api.model_fairness(show="metrics", favorable_threshold=0.7, **GENDER).msg is None
    assert api.favorable_threshold == 0.7


# ---------------------------------------------------------------- segments

def test_numerical_segments_state_the_interval_they_hold(api):
    table = api._get_segments(segment_feature="age", segment_bins=3)
    assert list(table.columns) == ["Segment Index", "Segment"] and api.sort_method == "sort"
    ages = api.get_df()["age"]
    for code, rows in table.groupby("Segment Index"):
        label = rows["Segment"].iloc[0]
        low, high = label.split("<=age<=")
        held = ages[rows.index]
        assert (float(low), float(high)) == (held.min(), held.max())
    # equal ages share one segment, so the counts follow the ties
    assert ages.groupby(table["Segment Index"]).nunique().sum() == ages.nunique()
    assert table["Segment Index"].value_counts().sum() == 500
    api._get_segments(segment_feature="Gender", segment_bins=3)
    assert api.sort_method == "natsort"


@pytest.mark.parametrize("bins, message", [(501, "segment_bins must be at most the number of rows with a value of "
                                                 "'zeta_income' (500), not 501."),
                                           (0, "segment_bins must be a positive integer, not 0.")])
def test_segment_counts_beyond_the_rows_are_refused(api, bins, message):
    with pytest.raises(Exception, match=message.replace("(", r"\(").replace(")", r"\)")):
        api._get_segments(segment_feature="zeta_income", segment_bins=bins)


def test_segmented_reuses_its_output_until_request_or_pairs_change(api):
    first = api.model_fairness(show="segmented", segment_feature="zeta_income", **GENDER)
    kept = api.segmented_output
    second = api.model_fairness(show="segmented", segment_feature="zeta_income", metric_threshold=0.9, **GENDER)
    assert api.segmented_output is kept and second.msg is None
    pd.testing.assert_frame_equal(first.data, second.data)
    api.add_reference("age", [18, 40])
    api.add_protected("age", [40, 80])
    third = api.model_fairness(show="segmented", segment_feature="zeta_income", **GENDER)
    assert api.segmented_output is not kept
    assert any("age" in str(c) for c in third.data.columns)


@pytest.mark.parametrize("show, output, renewed", [("metrics", "metrics_output", True),
                                                   ("thresholding", "cutoff_output", True),
                                                   ("segmented", "segmented_output", False)])
def test_a_repeated_request_sets_its_groups_up_once(api, monkeypatch, show, output, renewed):
    setups = []
    real = vars(FairnessAPI)["set_groups"]
    monkeypatch.setattr(FairnessAPI, "set_groups", lambda self, **kw: setups.append(kw) or real(self, **kw))
    request = dict(show=show, segment_feature="age", **GENDER)
    assert api.model_fairness(**request).msg is None
    kept = getattr(api, output)
    assert api.model_fairness(**request).msg is None
    assert len(setups) == 1 and (getattr(api, output) is not kept) == renewed
    assert api.model_fairness(**dict(request, metric="Precision")).msg is None
    assert len(setups) == 2 and getattr(api, output) is not kept


def test_a_failed_segmented_request_keeps_the_previous_output_and_its_order(api, monkeypatch):
    assert api.model_fairness(show="segmented", segment_feature="Gender", **GENDER).msg is None
    kept, params, order = api.segmented_output, api.segmented_params, api.sort_method
    monkeypatch.setattr(api.fairness, "metrics_calculation", lambda **kw: 1 / 0)
    assert api.model_fairness(show="segmented", segment_feature="zeta_income", **GENDER).msg == "division by zero"
    assert (api.segmented_output, api.segmented_params, api.sort_method) == (kept, params, order)
    monkeypatch.undo()
    assert api.model_fairness(show="segmented", segment_feature="zeta_income", **GENDER).msg is None
    assert api.segmented_params["segment_feature"] == "zeta_income"


# ---------------------------------------------------------------- threshold sweep

def test_sweep_is_the_pandas_sweep_and_selects_the_nearest_point(api):
    result = api.model_fairness(show="thresholding", favorable_threshold=0.45, thresholding_bins=25, **TWO)
    scores = api.get_df()["Prediction"]
    grid = np.linspace(scores.min(), scores.max(), 27)[1:-1]
    np.testing.assert_allclose(api.grid, grid)
    assert api.grid_step == pytest.approx(grid[1] - grid[0])
    df = api.get_df()
    want = ref.sweep_table(df, "approved", list(zip(api.get_reference(), api.get_protected())), 25,
                           "adverse_impact_ratio", desk_module.get_scoring_metric("ACC")[2])
    got = api.cutoff_output
    np.testing.assert_allclose(got["Fairness_result"], want["Fairness_result"], rtol=1e-12)
    np.testing.assert_allclose(got["Performance_result"], want["Performance_result"])
    assert list(result.data.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group",
                                         "Threshold", "AIR", "ACC"]
    assert result.data["Threshold"].tolist() == [grid[np.argmin(np.abs(grid - 0.45))]] * 2
    assert len(result.figure.axes) == 4  # two panels, each with its second axis
    # the panels of a row share their y axis: its limits show both pairs' points
    for ax, (_, part) in zip(result.figure.axes[:2], got.groupby("Group Index")):
        low, high = ax.get_ylim()
        assert low <= part["Fairness_result"].min() and part["Fairness_result"].max() <= high


def test_halfway_and_outside_thresholds_select_the_lower_and_the_end_points(api):
    api.model_fairness(show="thresholding", **GENDER)
    grid = api.grid
    for wanted, expected in [((grid[3] + grid[4]) / 2, grid[3]), (0.0, grid[0]), (1.0, grid[-1])]:
        result = api.model_fairness(show="thresholding", favorable_threshold=float(wanted), **GENDER)
        assert result.data["Threshold"].iloc[0] == expected


def test_probability_metrics_are_scored_on_each_thresholds_decisions(api):
    result = api.model_fairness(show="thresholding", performance_metric="AUC", **GENDER)
    df = api.get_df()
    labels = (df["approved"] == 1).astype(int)
    want = [auc(labels, (df["Prediction"] >= t).astype(int)) for t in api.grid]
    sweep = api.cutoff_output.drop_duplicates("Threshold")
    np.testing.assert_allclose(sweep["Performance_result"], want)
    assert sweep["Performance_result"].nunique() > 1  # the score moves with the threshold
    assert result.data["AUC"].iloc[0] == pytest.approx(want[int(np.argmin(np.abs(api.grid - 0.5)))])


# ---------------------------------------------------------------- rebinning

def test_settings_table_bounds_and_config(api):
    api.set_feature_bin("zeta_income", "quantile", (2, 4))
    api.set_feature_bin("age", "uniform", (1, 5))
    api.set_feature_bin("zeta_income", "custom", (30.0, 45.5))
    table = api.get_binning_table()
    assert table.values.tolist() == [["zeta_income", "custom", "Custom: (30.0, 45.5)"],
                                     ["age", "uniform", "n_bins: {1, 2, 3, 4, 5}"]]
    x_train = api.pipeline.get_data(train=True)[0]
    assert api.get_binning_bound("age") == (x_train[:, 2].min(), x_train[:, 2].max())
    assert api.get_feature_rebinning_config(fairness_metric="SMD") == {
        "score_name": "ACC", "fairness_metric": "SMD(%)", "performance_metric": "ACC", "score_sign": 1}
    assert list(FairnessAPI.get_binning_table.__call__(type("Empty", (), {"binning_dict": {}})()).columns) == [
        "Feature", "Binning Method", "Range"]


def test_rebinning_search_configurations_and_table(api):
    settings = {"alpha_ratio": {"type": "quantile", "value": (2, 3)},
                "age": {"type": "custom", "value": (30, 50)},
                "zeta_income": {"type": "uniform", "value": (1, 2)}}
    result = api.model_fairness(show="binning", binning_dict=settings, **TWO)
    assert result.msg is None
    assert api.binning_settings == ["original", (2, 1, 1), (2, 1, 2), (3, 1, 1), (3, 1, 2)]
    assert list(result.data.columns) == ["ID", "Configuration", "Gender | AIR", "age | AIR", "ACC"]
    assert result.data["Configuration"].tolist() == [
        "Original", "alpha_ratio: 2, age: (30, 50), zeta_income: 1", "alpha_ratio: 2, age: (30, 50), zeta_income: 2",
        "alpha_ratio: 3, age: (30, 50), zeta_income: 1", "alpha_ratio: 3, age: (30, 50), zeta_income: 2"]
    # configuration 0 is the model as it stands
    plain = api.model_fairness(show="metrics", **TWO).data["AIR"].tolist()
    np.testing.assert_allclose(result.data.iloc[0, 2:4].astype(float), plain)
    x, y, _ = api.pipeline.get_removed_data()
    assert result.data["ACC"].iloc[0] == pytest.approx(np.mean((api.estimator.predict_proba(x)[:, 1] >= 0.5) == y))
    assert list(api.binning_result.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group",
                                                "AIR", "ACC"]


def test_rebinning_coarsens_as_the_numpy_steps(api):
    api.model_fairness(show="binning", binning_dict={"alpha_ratio": {"type": "uniform", "value": (1, 1)}}, **GENDER)
    x, y, _ = api.pipeline.get_removed_data()
    flat = ref.coarsen(np.array(x, dtype=float), 3, np.zeros(len(x), dtype=np.int64))
    acc = np.mean((api.estimator.predict_proba(flat)[:, 1] >= 0.5) == y)
    assert api.binning_output["ACC"].iloc[-1] == pytest.approx(acc)


def test_rebinning_uses_the_recorded_settings_and_refuses_bad_ones(api):
    api.set_feature_bin("age", "quantile", (2, 2))
    assert api.model_fairness(show="binning", **GENDER).data["ID"].tolist() == [0, 1]
    assert api.model_fairness(show="binning", binning_highlight=2, **GENDER).msg == (
        "binning_highlight must be the ID of a configuration: an integer from 0 to 1.")
    assert api.model_fairness(show="binning", binning_dict={"height": {"type": "quantile", "value": (2, 3)}},
                              **GENDER).msg == "Feature 'height' is not among the feature names."
    assert api.model_fairness(show="binning", binning_dict={"age": {"type": "quantile", "value": ()}},
                              **GENDER).msg == "The rebinning setting of 'age' needs a \"value\" of two numbers, not ()."


@pytest.mark.parametrize("highlight", [None, 0, 1])
def test_the_rebinning_chart_with_the_original_marked_draws_without_warnings(api, highlight):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = api.model_fairness(show="binning", binning_dict={"age": {"type": "quantile", "value": (2, 2)}},
                                    binning_original=True, binning_highlight=highlight, **GENDER)
        result.figure.canvas.draw()
    assert result.msg is None
    assert [str(w.message) for w in caught if issubclass(w.category, UserWarning)] == []


def test_a_text_target_in_original_units_is_scored_on_its_codes():
    frame = _frame(300, 9)
    frame["approved"] = np.where(frame["approved"] == 1, "yes", "no")
    pipe = ModelPipeline(DataSet(frame, "approved", task_type="classification", random_state=0),
                         LogisticRegression(max_iter=2000)).fit()
    api = FairnessAPI(pipe, original_scale=True)
    search = api.model_fairness(show="binning", binning_dict={"age": {"type": "quantile", "value": (2, 2)}}, **GENDER)
    sweep = api.model_fairness(show="thresholding", **GENDER)
    assert (search.msg, sweep.msg) == (None, None)
    x, y, _ = pipe.get_removed_data()
    assert search.data["ACC"].iloc[0] == pytest.approx(np.mean((pipe.estimator.predict_proba(x)[:, 1] >= 0.5) == y))


# ---------------------------------------------------------------- data comparing

def test_data_comparing_returns_its_table_and_figure(api):
    from scipy.stats import ks_2samp

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = api.model_fairness(show="data_comparing", distance_metric="KS", **TWO)
    assert result.msg is None
    assert not [w for w in caught if "ChainedAssignment" in str(w.message)]  # no red box above the chart
    assert [ax.get_title() for ax in result.figure.axes if ax.get_title()] == [
        "Protected vs. Reference | Group: 0 (Gender)", "Protected vs. Reference | Group: 1 (age)"]
    table = result.data
    assert list(table.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group",
                                   "Feature Name", "KS", "Importance"]
    features = api.feature_names
    assert table["Feature Name"].tolist() == features * 2 and table["Group Index"].tolist() == [0] * 4 + [1] * 4
    assert table["Protected Group"].tolist()[::4] == ["Female", "40<=age<80"]
    frame = api.pipeline.dataset.data
    young, old = frame["age"].between(18, 40, inclusive="left"), frame["age"].between(40, 80, inclusive="left")
    for (index, feature), distance in table.set_index(["Group Index", "Feature Name"])["KS"].items():
        reference, protected = (frame["Gender"] == "Male", frame["Gender"] == "Female") if index == 0 else (young, old)
        if feature == "Gender":
            continue  # a categorical feature is compared category by category
        want = ks_2samp(frame.loc[reference, feature], frame.loc[protected, feature]).statistic
        assert distance == pytest.approx(want), (index, feature)
    # the method keeps the engine's own default distance, and gives the same result as the dispatcher
    direct = api.data_comparing(**TWO)
    assert list(direct.data.columns)[5] == "PSI" and direct.figure is not None


@pytest.mark.parametrize("weighted_first", [False, True])
def test_data_comparing_tells_a_weighted_pair_from_a_group_pair_of_the_same_category(api, weighted_first):
    from scipy.stats import ks_2samp

    pairs = [("Male", "Female"), ("zeta_income", "alpha_ratio")]
    if weighted_first:
        pairs.reverse()
    result = api.model_fairness(show="data_comparing", group_category=["Gender", "Gender"],
                                reference_group=[r for r, _ in pairs], protected_group=[p for _, p in pairs],
                                weighted=[0 if weighted_first else 1], distance_metric="KS")
    assert result.msg is None and result.figure is not None
    table = result.data
    group = 1 if weighted_first else 0
    assert table["Group Index"].tolist() == [group] * 4 and set(table["Protected Group"]) == {"Female"}
    assert [ax.get_title() for ax in result.figure.axes if ax.get_title()] == [
        "Protected vs. Reference | Group: %d (Gender)" % group]
    frame = api.pipeline.dataset.data
    for feature, distance in table.set_index("Feature Name")["KS"].items():
        if feature != "Gender":
            want = ks_2samp(frame.loc[frame["Gender"] == "Male", feature], frame.loc[frame["Gender"] == "Female", feature])
            assert distance == pytest.approx(want.statistic), feature
    # removing the weighted pair keeps the group pair compared
    api.remove_pair(1 - group)
    assert api.model_fairness(show="data_comparing", distance_metric="KS").data["Group Index"].tolist() == [0] * 4


def test_data_comparing_of_weighted_pairs_alone_draws_nothing(api):
    api.add_weighted_pair("zeta_income", "alpha_ratio")
    result = api.model_fairness(show="data_comparing")
    assert (result.msg, result.figure, len(result.data)) == (None, None, 0)
