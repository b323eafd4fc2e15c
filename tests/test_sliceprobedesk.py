"""The segmented diagnostics API: request checking, the segments, their table and the views of one segment."""
import inspect
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

import quib.segmentation as segmentation
import quib.workflow.sliceprobedesk as sliceprobedesk
from quib.diagnoser import Accuracy
from quib.metrics import get_scoring_metric
from quib.exceptions import QuibError
from quib.utils import TestResult
from tests.conftest import record_views
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from tests.reference.segments import bucket_segments, interval_rows, segment_scores

VIEWS = ["segment_table", "accuracy_table", "accuracy_residual", "frailzone", "distribution_shift"]
FIG = (8, 6)


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    shown = []
    monkeypatch.setattr(sliceprobedesk, "display", shown.append)
    return shown


@pytest.fixture
def reg_api(reg_pipeline):
    return SegmentedDiagnoseAPI(reg_pipeline)


@pytest.fixture
def cls_api(cls_pipeline):
    return SegmentedDiagnoseAPI(cls_pipeline)


def small_pipeline(x, y, train_idx, test_idx, names=("a", "b"), types_=None, task="regression"):
    """A pipeline over given rows, with a linear model fitted on them."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    types_ = list(types_ or ["numerical"] * len(names))
    model = LinearRegression().fit(x, y)
    data = {"x": x, "y": y, "prediction": model.predict(x), "train_idx": np.asarray(train_idx),
            "test_idx": np.asarray(test_idx), "sample_weight": None, "feature_names": list(names),
            "feature_types": types_, "target_name": "t", "predict_name": "t_predict"}
    ds = types.SimpleNamespace(task_type=task, random_state=0, feature_names=list(names), target_name="t")
    return types.SimpleNamespace(dataset=ds, estimator=model, get_data_dict=lambda: data,
                                 get_feature_names=lambda: list(names), get_feature_types=lambda: types_,
                                 transform_original=lambda name, v: (np.asarray(v) * 10, None))


# ---------------------------------------------------------------- construction and dispatch

def test_construction_reads_the_pipeline_once(reg_pipeline):
    api = SegmentedDiagnoseAPI(reg_pipeline)
    assert list(vars(api)) == ["pipeline", "estimator", "data_dict", "task_type", "feature_names", "feature_types",
                               "random_state", "segment_params", "result_table", "match_id", "metric_list",
                               "result_dict", "segment_accuracy_obj"]
    assert api.metric_list == ["MSE", "MAE", "R2"] and api.result_dict == {} and api.segment_params is None
    with pytest.raises(QuibError, match=r"^pipeline must be a ModelPipeline .*, not None\.$"):
        SegmentedDiagnoseAPI()
    pipe = small_pipeline([[0, 1], [1, 0]], [0, 1], [0], [1])
    pipe.dataset.task_type = "ranking"
    with pytest.raises(QuibError, match="Non-supported task type."):
        SegmentedDiagnoseAPI(pipe)


def test_segmented_diagnose_arguments_and_defaults():
    params = list(inspect.signature(SegmentedDiagnoseAPI.segmented_diagnose).parameters.values())[1:]
    assert [(p.name, p.default) for p in params] == [
        ("show", None), ("segment_id", None), ("segment_feature", None), ("segment_method", "uniform"),
        ("segment_bins", 5), ("slice_features", None), ("slice_method", "histogram"), ("slice_bins", 10),
        ("metric", None), ("threshold", 1.1), ("min_samples", 20), ("use_test", True), ("distance_metric", "PSI"),
        ("psi_buckets", "uniform"), ("show_feature", None), ("original_scale", False), ("figsize", (8, 6))]


@pytest.fixture
def calls(monkeypatch):
    """Every view replaced by a recorder of the keywords the dispatcher passes."""
    return record_views(monkeypatch, SegmentedDiagnoseAPI, VIEWS)


DISPATCH = [
    ("segment_table", {}, {}),
    ("accuracy_table", dict(segment_id=1), dict(segment_id=1)),
    ("accuracy_residual", dict(segment_id=0, show_feature="y_predict"),
     dict(segment_id=0, show_feature="y_predict", use_test=True, original_scale=False, figsize=FIG)),
    ("frailzone", dict(segment_id=2, slice_features=["X0"]),
     dict(segment_id=2, slice_features=["X0"], method="histogram", threshold=1.1, min_samples=20, bins=10,
          use_test=True, metric="MSE", original_scale=False, figsize=FIG)),
    ("distribution_shift", dict(segment_id=0, psi_buckets="quantile"),
     dict(segment_id=0, show_feature=None, distance_metric="PSI", psi_buckets="quantile", figsize=FIG)),
]


@pytest.mark.parametrize("show,given,passed", DISPATCH, ids=[d[0] for d in DISPATCH])
def test_each_show_key_reaches_its_view_after_the_table_is_built(reg_api, calls, show, given, passed):
    result = reg_api.segmented_diagnose(show=show, **given)
    assert result.data == show and result.msg is None
    assert calls == [(show, passed)]
    assert list(reg_api.result_table.columns) == ["Segment ID", "Feature", "Segment", "Size", "MSE"]


CHECKS = [
    (None, dict()),
    ("nope", dict()),
    ("accuracy_table", dict()),
    ("distribution_shift", dict()),
    ("accuracy_residual", dict(segment_id=0)),
    ("accuracy_residual", dict(segment_id=0, show_feature="nope")),
    ("frailzone", dict(segment_id=0)),
    ("frailzone", dict(segment_id=0, slice_features=["X0", "nope"])),
    ("segment_table", dict(psi_buckets="median")),
    ("segment_table", dict(segment_method="tree")),
    ("segment_table", dict(segment_bins=2.5)),
    ("segment_table", dict(segment_id=True)),
    ("segment_table", dict(metric="ACC")),
    ("segment_table", dict(segment_feature="nope")),
    ("segment_table", dict(figsize=[8, 6])),
]


@pytest.mark.parametrize("show,given", CHECKS)
def test_bad_requests_come_back_as_messages(reg_api, calls, show, given):
    result = reg_api.segmented_diagnose(show=show, **given)
    assert isinstance(result, TestResult) and result.msg and calls == []
    assert reg_api.segment_params is None


def test_the_default_metric_follows_the_task(reg_api, cls_api, calls):
    reg_api.segmented_diagnose("frailzone", segment_id=0, slice_features=["X0"])
    cls_api.segmented_diagnose("frailzone", segment_id=0, slice_features=["a"])
    cls_api.segmented_diagnose("segment_table", metric="AUC")
    assert [kw["metric"] for _, kw in calls[:2]] == ["MSE", "ACC"]
    assert list(reg_api.result_table)[-1] == "MSE" and list(cls_api.result_table)[-1] == "AUC"
    cls_api.task_type = "ranking"
    msg = cls_api.segmented_diagnose("segment_table").msg
    assert msg == "task_type should be either classification or regression."


# ---------------------------------------------------------------- segments

@pytest.mark.parametrize("method,bins", [("uniform", 5), ("quantile", 4), ("uniform", 1), ("quantile", 30),
                                         ("uniform", 80)])  # as many bins as test rows: most of them empty
@pytest.mark.parametrize("which", ["reg", "cls"])
def test_bucket_segments_are_the_bucketing_groups(reg_api, cls_api, method, bins, which):
    api = reg_api if which == "reg" else cls_api
    d = api.data_dict
    segments = api._calculate_all_segments(segment_method=method, segment_bins=bins)
    want = bucket_segments(d["x"][d["test_idx"]], d["feature_names"], d["feature_types"], method, bins)
    assert list(segments) == ["%s-%d" % (f, g) for f, g, _, _ in want]
    last = {}
    for f, g, _, _ in want:
        last[f] = g
    for (name, rec), (f, g, rng, idx) in zip(segments.items(), want):
        assert list(rec) == ["feature", "group_id", "group_range", "upper_bound", "idx", "size"]
        assert (rec["feature"], rec["group_id"], rec["size"]) == (f, g, len(idx))
        assert list(rec["group_range"]) == rng
        np.testing.assert_array_equal(rec["idx"], idx)
        assert rec["upper_bound"] == ("]" if g == last[f] else ")")
    for f in api.feature_names:
        assert sum(r["size"] for r in segments.values() if r["feature"] == f) == len(d["test_idx"])


def test_more_bins_than_test_rows_are_refused(reg_api):
    for bins in (81, 10**6):
        assert reg_api.segmented_diagnose("segment_table", segment_bins=bins).msg == \
            "segment_bins must not exceed the number of test rows: got %d bins for 80 rows." % bins


def test_bucket_segments_of_columns_with_nan_and_inf():
    x = np.array([[0.0, 1], [np.nan, 0], [2.0, 1], [np.inf, 1], [1.0, 0], [-np.inf, np.nan], [0.5, 2]])
    pipe = small_pipeline(np.nan_to_num(x), np.arange(7.0), [0], np.arange(7), types_=["numerical", "categorical"])
    pipe.get_data_dict()["x"] = x
    api = SegmentedDiagnoseAPI(pipe)
    segments = api._calculate_all_segments(segment_method="uniform", segment_bins=2)
    want = bucket_segments(x, ["a", "b"], ["numerical", "categorical"], "uniform", 2)
    # the numerical feature's row without a value leaves the last bin for a segment of its own
    want = [(f, g, [i for i in idx.tolist() if f != "a" or i != 1]) for f, g, _, idx in want]
    want.insert(2, ("a", 2, [1]))
    assert [(r["feature"], r["group_id"], r["idx"].tolist()) for r in segments.values()] == want
    for name, row in (("a-2", 1), ("b-3", 5)):
        assert np.isnan(segments[name]["group_range"][0]) and segments[name]["idx"].tolist() == [row]


def test_bucket_segments_of_spans_too_narrow_for_the_bins():
    # 1 and the next float: the equal widths round to repeated edges, which the bucketing merges.
    step = np.nextafter(1.0, 2.0)
    x = np.array([[1.0, -0.0], [step, 3.0], [1.0, 1.5], [step, 0.75]])
    api = SegmentedDiagnoseAPI(small_pipeline(x, np.arange(4.0), [0], np.arange(4)))
    segments = api._calculate_all_segments(segment_method="uniform", segment_bins=4)
    want = bucket_segments(x, ["a", "b"], ["numerical", "numerical"], "uniform", 4)
    assert [(r["feature"], r["group_id"], list(r["group_range"]), r["idx"].tolist()) for r in segments.values()] == \
        [(f, g, rng, idx.tolist()) for f, g, rng, idx in want]
    assert [r["group_range"] for r in segments.values() if r["feature"] == "a"] == [[1.0, step]]


@pytest.mark.parametrize("which", ["reg", "cls"])
def test_auto_segments_are_the_intervals_of_the_error_model(reg_api, cls_api, monkeypatch, which):
    api = reg_api if which == "reg" else cls_api
    d = api.data_dict
    fitted = []
    real = segmentation.XGB1Regressor

    def spy(**kwargs):
        model = real(**kwargs)
        fit = model.fit

        def fit_and_keep(X, y):
            fitted.append((X, y))
            return fit(X, y)
        model.fit = fit_and_keep
        return model

    monkeypatch.setattr(segmentation, "XGB1Regressor", spy)
    segments = api._calculate_all_segments(segment_method="auto", segment_bins=5)
    X, target = fitted[0]
    scores = d["prediction_proba"] if which == "cls" else d["prediction"]
    np.testing.assert_array_equal(target, np.abs(d["y"][d["test_idx"]] - scores[d["test_idx"]]))
    model = real(feature_names=api.feature_names, feature_types=api.feature_types, random_state=0).fit(X, target)
    effects = model.effects_["1D"]
    for j, f in enumerate(api.feature_names):
        splits, values = effects[f]["splits"], effects[f]["values"]
        rows = interval_rows(X[:, j], splits)
        recs = [r for name, r in segments.items() if name.startswith(f + "-")]
        assert [r["group_id"] for r in recs] == list(range(len(values)))
        for i, (rec, idx) in enumerate(zip(recs, rows)):
            assert list(rec) == ["feature", "group_id", "group_range", "upper_bound", "effect", "idx", "size"]
            np.testing.assert_array_equal(rec["idx"], idx)
            assert rec["size"] == len(idx) and rec["effect"] == values[i]
            assert rec["group_range"] == [splits[i], splits[i + 1]]
            assert rec["upper_bound"] == ("]" if i == len(values) - 1 else ")")


def test_auto_intervals_on_boundaries_and_features_without_effect(monkeypatch):
    """Inner boundaries belong to the interval above, the last to the last interval; NaN and values
    outside the boundaries to none; an empty interval keeps its record; no effect: one segment."""
    x = np.array([[0.0, 5], [1.0, 5], [2.0, 5], [3.0, 5], [np.nan, 5], [4.0, 5], [1.5, 5]])

    class Model:
        def __init__(self, **kwargs):
            pass

        def fit(self, X, y):
            return self

        def parse_model(self):
            return types.SimpleNamespace(
                global_interpret=lambda X, y: None, intercept_=0.25,
                effects_={"1D": {"a": {"splits": [1.0, 2.0, 2.0, 3.0], "values": [0.1, 0.2, 0.3]}}})

    monkeypatch.setattr(segmentation, "XGB1Regressor", Model)
    api = SegmentedDiagnoseAPI(small_pipeline(np.nan_to_num(x), np.arange(7.0), [0], np.arange(7)))
    api.data_dict["x"] = x
    segments = api._calculate_all_segments(segment_method="auto", segment_bins=5)
    assert {k: r["idx"].tolist() for k, r in segments.items()} == {
        "a-0": [1, 6], "a-1": [], "a-2": [2, 3], "b-0": [0, 1, 2, 3, 4, 5, 6]}
    assert segments["b-0"]["group_range"] == [-np.inf, np.inf] and segments["b-0"]["effect"] == 0.25
    assert [r["upper_bound"] for r in segments.values()] == [")", ")", "]", "]"]
    assert api._calculate_all_segments(segment_method="other", segment_bins=5) == {}


# ---------------------------------------------------------------- segment metric and table

METRICS = [("reg", m) for m in ["MSE", "MAE", "R2"]] + [("cls", m) for m in ["ACC", "AUC", "F1", "LogLoss", "Brier"]]


@pytest.mark.parametrize("which,metric", METRICS)
@pytest.mark.parametrize("method", ["quantile", "auto"])
def test_segment_metrics_equal_the_per_segment_scores(reg_api, cls_api, which, metric, method):
    """Probability metrics are scored on the predicted probabilities, the others on the predictions."""
    api = reg_api if which == "reg" else cls_api
    d = api.data_dict
    api._get_all_segments(segment_method=method, segment_bins=4)
    api._get_all_segments_metric(metric=metric)
    test = d["test_idx"]
    proba = d["prediction_proba"][test] if which == "cls" else None
    want = segment_scores(metric, d["y"][test], d["prediction"][test], proba,
                          [r["idx"] for r in api.result_dict.values()])
    got = np.array(list(api.metric_dict.values()))
    assert list(api.metric_dict) == list(api.result_dict)
    assert got.tobytes() == want.tobytes()
    assert api.score_sign == get_scoring_metric(metric)[1]


def test_a_metric_of_the_users_own_is_called_per_segment(reg_api, monkeypatch):
    def rows(y, s):
        return np.abs(y - s) ** 3 / len(y)  # not elementwise: it needs the segment's own rows
    spec = {"name": "Cube", "func": lambda y, s, sample_weight=None: 0.0, "row_func": rows, "additive": True,
            "sign": -1}
    reg_api._get_all_segments(segment_method="uniform", segment_bins=3)
    monkeypatch.setattr(sliceprobedesk, "get_scoring_metric", lambda m, average: get_scoring_metric(spec, average))
    reg_api._get_all_segments_metric(metric="Cube")
    d = reg_api.data_dict
    y, p = d["y"][d["test_idx"]], d["prediction"][d["test_idx"]]
    want = [np.mean(rows(y[r["idx"]], p[r["idx"]])) for r in reg_api.result_dict.values()]
    assert list(reg_api.metric_dict.values()) == want


def table_fixture(values, sign, ranges=None, features=None):
    """An API whose segments and metric values are given: the table step alone."""
    api = SegmentedDiagnoseAPI(small_pipeline([[0, 1], [1, 0]], [0, 1], [0], [1]))
    n = len(values)
    features = features or ["a"] * n
    ranges = ranges or [[float(i), float(i + 1)] for i in range(n)]
    api.result_dict = {"%s-%d" % (f, i): {"feature": f, "group_id": i, "group_range": r,
                                          "upper_bound": "]" if i == n - 1 else ")", "idx": np.arange(i + 1),
                                          "size": i + 1}
                       for i, (f, r) in enumerate(zip(features, ranges))}

    def metric(metric):
        api.score_sign = sign
        api.metric_dict = dict(zip(api.result_dict, values))
    api._get_all_segments_metric = metric
    return api


@pytest.mark.parametrize("sign,order", [(-1, ["a-1", "a-3", "a-0", "a-2"]), (1, ["a-0", "a-3", "a-1", "a-2"])])
def test_the_table_ranks_worst_first_with_nan_last(sign, order):
    api = table_fixture([1.0, 5.0, np.nan, 3.0], sign)
    api._get_segment_table(None, "MSE")
    assert api.match_id.tolist() == order
    assert api.result_table["Segment ID"].tolist() == [0, 1, 2, 3]
    assert list(api.result_table.index) == [0, 1, 2, 3]
    assert api.result_table["Size"].tolist() == [int(k[-1]) + 1 for k in order]


def test_segment_texts_and_the_feature_filter():
    ranges = [[0.5, 1.25], [1.25, 2.0], [np.float64(0.123456), np.float64(np.inf)], [3], ["low"], [2, 7]]
    api = table_fixture([6.0, 5.0, 4.0, 3.0, 2.0, 1.0], -1, ranges, ["a", "a", "a", "b", "c", "d"])
    api.pipeline.transform_original = None  # no category list: a category reads as it is held
    api._get_segment_table(None, "MSE")
    assert api.result_table["Segment"].tolist() == ["[0.5, 1.25)", "[1.25, 2.0)", "[0.1235, inf)", 3, "low", "[2, 7]"]
    api._get_segment_table("a", "MAE")
    assert list(api.result_table.columns) == ["Segment ID", "Feature", "Segment", "Size", "MAE"]
    assert api.result_table["Segment ID"].tolist() == [0, 1, 2] and api.match_id.tolist() == ["a-0", "a-1", "a-2"]
    before = api.result_table
    with pytest.raises(QuibError, match="^No binning for this feature$"):
        api._get_segment_table("zz", "MSE")
    assert api.result_table is before


def test_category_segments_read_as_the_data_sets_names(cls_api, cls_pipeline, _quiet):
    """The codes the model is given (0.0, 1.0, ...) are shown by name, as the data set lists them;
    a code the list does not hold is shown as it is."""
    categories = list(cls_pipeline.dataset.categories["c"])
    result = cls_api.segmented_diagnose("segment_table", segment_feature="c")
    shown = result.data["Segment"].tolist()
    assert sorted(shown) == sorted(categories)
    for name, record in zip(shown, (cls_api.result_dict[k] for k in cls_api.match_id)):
        assert name == categories[int(record["group_range"][0])]
    assert set(_quiet[-1].data["Segment"]) == set(categories)  # the displayed table, not "1.000000"
    numeric = cls_api.segmented_diagnose("segment_table", segment_feature="a").data["Segment"]
    assert all(text.startswith("[") for text in numeric)
    api = table_fixture([1.0, 2.0], -1, [[7.0], [1.0]], ["c", "c"])
    api.pipeline.transform_original = cls_pipeline.transform_original
    api._get_segment_table("c", "MSE")
    assert api.result_table["Segment"].tolist() == [categories[1], 7.0]


def test_rows_without_a_category_are_a_segment_named_apart_from_a_real_missing(_quiet):
    """On test rows of "female", "male", a category "Missing" and no gender at all: one segment per
    name, none lost, each as large as pandas counts it; a column without a category "Missing"
    keeps its plain "Missing" segment."""
    import warnings

    from tests.reference import parity

    frame = parity.loan_frame()
    frame["gender"] = frame["gender"].replace({"nonbinary": "Missing"})
    frame.loc[frame.index[::7], "gender"] = None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the notice on the missing values
        pipeline = parity.loan_pipeline(frame)
    api = SegmentedDiagnoseAPI(pipeline)
    table = api.segmented_diagnose("segment_table", segment_feature="gender").data
    test = frame["gender"].iloc[pipeline.get_data_dict()["test_idx"]]
    want = test.value_counts(dropna=False).rename(lambda k: "Missing (no value)" if pd.isna(k) else k)
    assert dict(zip(table["Segment"], table["Size"])) == want.to_dict() and table["Segment"].is_unique
    income = api.segmented_diagnose("segment_table", segment_feature="annual_income_in_dollars").data
    assert "Missing" in income["Segment"].tolist() and income["Size"].sum() == len(test)


def test_segment_table_shows_ten_rows_and_returns_all(reg_api, _quiet):
    result = reg_api.segmented_diagnose("segment_table", segment_bins=5)
    assert len(result.data) == 25 and result.data is reg_api.result_table
    styled = _quiet[-1]
    assert styled.data.shape == (10, 5) and list(styled.data.index) == list(range(10))
    assert "width: 9em" in styled.to_html()


def test_segment_table_shows_names_as_typed(_quiet):
    """Segments named "US$ 10k to $15k" and "<10k" read as typed in the table the API displays: no
    mathematics between the dollar signs (the typesetters pass the table over) and no markup; the
    table returned keeps the names as they are."""
    import warnings

    from quib.utils import NOT_TYPESET
    from tests.reference import parity

    frame = parity.loan_frame()
    frame["gender"] = frame["gender"].replace({"female": "Income US$ 10k to $15k a year", "male": "<10k & more"})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        api = SegmentedDiagnoseAPI(parity.loan_pipeline(frame))
    table = api.segmented_diagnose("segment_table", segment_feature="gender").data
    assert set(table["Segment"]) >= {"Income US$ 10k to $15k a year", "<10k & more"}
    html = _quiet[-1].to_html()
    assert 'class="%s"' % NOT_TYPESET in html and "width: 9em" in html
    assert "Income US$ 10k to $15k a year" in html and "&lt;10k &amp; more" in html and "<10k" not in html


# ---------------------------------------------------------------- the kept segmentation

def test_segments_are_kept_until_their_parameters_change(reg_api, monkeypatch):
    computed = []
    real = SegmentedDiagnoseAPI._calculate_all_segments

    def counting(self, segment_method, segment_bins):
        computed.append((segment_method, segment_bins))
        return real(self, segment_method, segment_bins)
    monkeypatch.setattr(SegmentedDiagnoseAPI, "_calculate_all_segments", counting)
    reg_api.segmented_diagnose("segment_table")
    first_ids = reg_api.match_id.tolist()
    reg_api.segmented_diagnose("segment_table", metric="MAE")
    assert computed == [("uniform", 5)] and list(reg_api.result_table)[-1] == "MAE"
    assert sorted(reg_api.match_id) == sorted(first_ids)
    reg_api.segmented_diagnose("segment_table", segment_bins=6)
    assert computed == [("uniform", 5), ("uniform", 6)]
    assert reg_api.segment_params == {"segment_method": "uniform", "segment_bins": 6, "random_state": 0}


def test_a_failed_segmentation_keeps_the_previous_segments_and_parameters(reg_api, monkeypatch):
    reg_api.segmented_diagnose("segment_table", segment_bins=3)
    kept = reg_api.result_dict
    real = SegmentedDiagnoseAPI.__dict__["_calculate_all_segments"]

    def failing(self, segment_method, segment_bins):
        raise RuntimeError("the error model failed")
    monkeypatch.setattr(SegmentedDiagnoseAPI, "_calculate_all_segments", failing)
    assert reg_api.segmented_diagnose("segment_table", segment_bins=4).msg == "the error model failed"
    assert reg_api.result_dict is kept and reg_api.segment_params["segment_bins"] == 3
    monkeypatch.setattr(SegmentedDiagnoseAPI, "_calculate_all_segments", real)
    result = reg_api.segmented_diagnose("segment_table", segment_bins=4)
    assert result.msg is None and reg_api.segment_params["segment_bins"] == 4
    assert {r["group_id"] for r in reg_api.result_dict.values()} == {0, 1, 2, 3}


# ---------------------------------------------------------------- rows of a segment

def test_segment_rows_cover_training_rows_inside_the_bounds():
    x = np.array([[0.0, 0], [1, 1], [2, 0], [3, 1], [4, 0], [2, 1], [4, 2]])
    api = SegmentedDiagnoseAPI(small_pipeline(x, np.arange(7.0), [5, 6], [0, 1, 2, 3, 4],
                                              types_=["numerical", "categorical"]))
    api.segmented_diagnose("segment_table", segment_bins=2)
    rows = {name: api._get_segment_data_idx(k).tolist() for k, name in enumerate(api.match_id)}
    assert rows == {"a-0": [0, 1], "a-1": [2, 3, 4, 5, 6], "b-0": [0, 2, 4], "b-1": [1, 3, 5]}


@pytest.mark.parametrize("segment_id", [-1, 25, 2.0])
def test_segment_ids_outside_the_table_are_refused(reg_api, segment_id):
    reg_api.segmented_diagnose("segment_table")
    with pytest.raises(QuibError, match="an integer from 0 to 24"):
        reg_api._get_segment_data_idx(segment_id)
    msg = reg_api.segmented_diagnose("accuracy_table", segment_id=segment_id).msg
    assert msg == ("segment_id must be an integer of at least 0, not %r." % segment_id if segment_id in (-1, 2.0)
                   else "segment_id must be the id of a row of the segment table: an integer from 0 to 24.")


def test_segment_rows_and_table_need_segments(reg_api):
    for call in (lambda: reg_api._get_segment_data_idx(0), reg_api.segment_table):
        with pytest.raises(QuibError, match="^Please run get_all_segment and get_segment_table first"):
            call()


# ---------------------------------------------------------------- views of one segment

def test_accuracy_table_of_a_segment(reg_api, reg_pipeline):
    d = reg_api.data_dict
    before = {key: (d[key].copy() if isinstance(d[key], np.ndarray) else d[key]) for key in d}
    result = reg_api.segmented_diagnose("accuracy_table", segment_id=0)
    # the view narrows its own positions; the desk's data keeps all of its rows
    assert all(np.array_equal(d[key], before[key]) for key in ("x", "y", "train_idx", "test_idx"))
    assert reg_api.segment_accuracy_obj.feature_names is not d["feature_names"]
    rows = reg_api._get_segment_data_idx(0)
    d = reg_api.data_dict
    diag = Accuracy(reg_pipeline.estimator, random_state=0)
    diag.fit(**dict(d, train_idx=np.intersect1d(d["train_idx"], rows), test_idx=np.intersect1d(d["test_idx"], rows)))
    pd.testing.assert_frame_equal(result.data, diag.display_table(diag.get_result()))
    first = reg_api.segment_accuracy_obj
    again = reg_api.segmented_diagnose("accuracy_table", segment_id=0)
    pd.testing.assert_frame_equal(again.data, result.data)
    assert reg_api.segment_accuracy_obj is not first


def test_a_segment_without_training_rows_cannot_be_diagnosed():
    x = np.array([[0.0, 0], [1, 1], [2, 0], [10, 1], [2, 0], [1, 1]])
    api = SegmentedDiagnoseAPI(small_pipeline(x, np.arange(6.0), [0, 1, 2, 4, 5], [0, 1, 3]))
    api.segmented_diagnose("segment_table", segment_feature="a", segment_bins=2)
    k = api.match_id.tolist().index("a-1")
    for show, extra in [("accuracy_table", {}), ("accuracy_residual", dict(show_feature="a")),
                        ("frailzone", dict(slice_features=["b"]))]:
        msg = api.segmented_diagnose(show, segment_id=k, segment_feature="a", segment_bins=2, **extra).msg
        assert msg == "This segment is not supported to diagnose."
    assert api.segment_accuracy_obj is None


@pytest.mark.parametrize("use_test", [True, False])
def test_accuracy_residual_of_a_segment(reg_api, use_test):
    result = reg_api.segmented_diagnose("accuracy_residual", segment_id=3, show_feature="X2", use_test=use_test)
    d = reg_api.data_dict
    rows = np.intersect1d(d["test_idx" if use_test else "train_idx"], reg_api._get_segment_data_idx(3))
    assert list(result.data.columns) == ["x", "Residual"] and len(result.data) == len(rows)
    np.testing.assert_allclose(np.sort(result.data["Residual"]), np.sort(d["y"][rows] - d["prediction"][rows]))
    assert result.figure is not None


def test_accuracy_residual_of_a_segment_names_the_categories_in_original_units(cls_api, cls_pipeline):
    cls_api.segmented_diagnose("segment_table", segment_feature="c")
    k = cls_api.result_table["Segment"].tolist().index("mid")
    named = cls_api.segmented_diagnose("accuracy_residual", segment_id=k, segment_feature="c", show_feature="c",
                                       original_scale=True)
    assert set(named.data["x"]) == {"mid"}
    coded = cls_api.segmented_diagnose("accuracy_residual", segment_id=k, segment_feature="c", show_feature="c")
    assert set(coded.data["x"]) == {list(cls_pipeline.dataset.categories["c"]).index("mid")}


def test_original_scale_hands_the_pipeline_mapping_to_the_plots(reg_api, monkeypatch):
    seen = []
    monkeypatch.setattr(Accuracy, "plot_residual",
                        staticmethod(lambda result, scaler=None, figsize=None, **kw: seen.append(scaler)))
    for flag in (True, False):
        reg_api.segmented_diagnose("accuracy_residual", segment_id=0, show_feature="X1", original_scale=flag)
    assert seen == [reg_api.pipeline.transform_original, None]


def test_frailzone_inside_a_segment(reg_api):
    found = reg_api.segmented_diagnose("frailzone", segment_id=0, slice_features=["X3"], threshold=0.5,
                                       min_samples=2, slice_bins=4)
    assert found.msg is None and found.figure is not None
    assert list(found.data.columns[-5:]) == ["#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    none = reg_api.segmented_diagnose("frailzone", segment_id=0, slice_features=["X3"], threshold=100.0)
    assert none.msg == "No weak regions detected."


def test_distribution_shift_compares_the_segment_with_all_other_rows(reg_api, monkeypatch):
    seen = {}
    real = sliceprobedesk.twosample_test

    def spy(**kwargs):
        seen.update(kwargs)
        return real(**kwargs)
    monkeypatch.setattr(sliceprobedesk, "twosample_test", spy)
    result = reg_api.segmented_diagnose("distribution_shift", segment_id=2, distance_metric="WD1")
    rows = reg_api._get_segment_data_idx(2)
    x = reg_api.data_dict["x"]
    np.testing.assert_array_equal(seen["sample1"], x[rows])
    np.testing.assert_array_equal(seen["sample2"], np.delete(x, rows, axis=0))
    assert seen["plot_title"] == "Data distance(In segment vs. out of segment)"
    table = result.data
    assert list(table.columns) == ["Features", "WD1"] and table["Features"].tolist() == reg_api.feature_names
    assert table["WD1"].dtype == float and (table["WD1"] == table["WD1"].round(4)).all()
    assert result.figure is not None and seen["psi_buckets"] == "uniform"

    one = reg_api.segmented_diagnose("distribution_shift", segment_id=2, show_feature="X1").data
    assert list(one.columns) == ["X1", "Density", "Group"]
    assert one["Group"].tolist() == sorted(one["Group"]) and list(one.index) == list(range(len(one)))


def test_psi_buckets_reach_the_distance_and_the_table_is_built_without_pandas_warnings(reg_api):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        tables = {b: reg_api.segmented_diagnose("distribution_shift", segment_id=2, psi_buckets=b).data
                  for b in ("uniform", "quantile")}
    assert not np.allclose(tables["uniform"]["PSI"], tables["quantile"]["PSI"])


def test_a_single_curve_gives_two_columns(reg_api, monkeypatch):
    value = {"x": [np.array([1.0, 2.0])], "y": [np.array([0.5, 0.5])], "y_label": "Percentage"}
    monkeypatch.setattr(sliceprobedesk, "twosample_test", lambda **kw: types.SimpleNamespace(value=value))
    table = reg_api.segmented_diagnose("distribution_shift", segment_id=0, show_feature="X0").data
    assert list(table.columns) == ["X0", "Percentage"] and table.shape == (2, 2)
