"""A categorical feature's drift is taken category by category wherever its type is known: in the
two-sample test behind DataAPI, the data-quality drift view and the segmented distribution shift,
and in the weak-region distances of the diagnosers. Checked on a table a user has: a text feature
of 26 cities listed in no sorted order, with test rows where one city's rows all moved to its
neighbour in sorted order (ten uniform buckets over the codes hold both)."""
import importlib

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from quib import distances
from quib.config.knobsheet import od_param_items
from quib.diagnoser import FrailZone, OverFit
from quib.workflow import hygienedesk, probedesk, sliceprobedesk
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.recorddesk import DataAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from tests.reference.distance import pandas_category_distance, scipy_distance

CITIES = ["Quito", "Accra", "Lagos", "Zagreb", "Hanoi", "Bern", "Oslo", "Lima", "Dakar", "Cairo", "Yerevan", "Kyiv",
          "Manila", "Tunis", "Riga", "Sofia", "Doha", "Ankara", "Perth", "Nairobi", "Vienna", "Minsk", "Seoul", "Baku",
          "Ulm", "Gdansk"]
N, N_TRAIN = 1500, 1000


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    for module in (hygienedesk, probedesk, sliceprobedesk):
        if hasattr(module, "display"):
            monkeypatch.setattr(module, "display", lambda *a, **k: None)


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(8)
    table = pd.DataFrame({"rent": rng.normal(1200, 300, N), "city": rng.choice(CITIES, N),
                          "age": rng.integers(18, 80, N)})
    test = np.arange(N) >= N_TRAIN
    table.loc[test & (table["city"] == "Accra"), "city"] = "Ankara"  # codes 0 and 1
    effect = table["city"].map({c: i % 5 for i, c in enumerate(CITIES)})
    table["spend"] = (table["rent"] - 1200) ** 2 / 1e5 + effect + rng.normal(0, 0.3, N)
    return table


@pytest.fixture(scope="module")
def data_api(frame):
    api = DataAPI()
    api.sampleingest(frame.copy())
    api.prepare_data(target="spend", task_type="regression", train_idx=np.arange(N_TRAIN),
                     test_idx=np.arange(N_TRAIN, N), silent=True)
    return api


@pytest.fixture(scope="module")
def pipeline(data_api):
    return ModelPipeline(data_api.dataset, LinearRegression(), name="linear").fit()


def city_psi(first, second, method="PSI"):
    return pandas_category_distance(np.asarray(first), np.asarray(second), method)


def test_train_against_test_takes_the_city_per_category(frame, data_api):
    train, test = frame["city"].iloc[:N_TRAIN], frame["city"].iloc[N_TRAIN:]
    want = city_psi(train, test)
    assert want > 0.3  # the moved city; ten uniform buckets over the codes gave 0.032

    summary = data_api.two_sample_test(distance_metric="PSI")
    assert summary.msg is None and summary.data["features"] == ["rent", "city", "age"]
    assert summary.data["PSI"][1] == pytest.approx(want, rel=1e-12)
    # the chart draws the same number
    ax = summary.figure.axes[0]
    widths = [path.vertices[:, 0].max() for path in ax.collections[0].get_paths()]
    assert dict(zip([t.get_text() for t in ax.texts], widths))["city"] == pytest.approx(want, rel=1e-12)

    drift = DataQualityAPI(data_api, od_param_items).data_quality("drift_test_distance", distance_metric="PSI")
    assert drift.msg is None
    assert drift.data.set_index("Features").loc["city", "PSI"] == round(want, 4)

    # KS reads the codes of the cities as numbers, as before
    ks = data_api.two_sample_test(distance_metric="KS").data["KS"]
    codes = {c: float(i) for i, c in enumerate(sorted(CITIES))}
    assert ks[1] == pytest.approx(scipy_distance(train.map(codes).to_numpy(), test.map(codes).to_numpy(), "KS"))


def test_two_sample_panel_shows_the_apis_chart(screen, monkeypatch, frame, data_api):
    from quib.dashboard.contrastview import TwoSampleTestPanel

    answers = []

    def answer(**kw):
        answers.append(DataAPI.two_sample_test(data_api, **kw))
        return answers[-1]

    monkeypatch.setattr(data_api, "two_sample_test", answer)
    root = TwoSampleTestPanel(data_api).contrastview()
    assert screen.outputs(root.children[3]) == ["<Figure size 500x400 with 1 Axes>"]
    (shown,) = answers
    assert shown.data["PSI"][1] == pytest.approx(city_psi(frame["city"].iloc[:N_TRAIN], frame["city"].iloc[N_TRAIN:]))


def test_segment_against_the_rest_takes_the_city_per_category(pipeline):
    api = SegmentedDiagnoseAPI(pipeline)
    shift = api.segmented_diagnose(show="distribution_shift", segment_id=0, segment_feature="rent")
    assert shift.msg is None
    rows = api._get_segment_data_idx(0)
    x = pipeline.get_data_dict()["x"]
    inside = np.zeros(len(x), bool)
    inside[rows] = True
    want = city_psi(x[inside, 1], x[~inside, 1])
    assert shift.data.set_index("Features").loc["city", "PSI"] == round(want, 4)


def _recording(monkeypatch, module_name):
    """calculate_distance on a diagnoser's module, recording each call's samples and keywords."""
    module = importlib.import_module(module_name)
    calls = []

    def record(reference, weak, **kw):
        calls.append((np.asarray(reference, float), np.asarray(weak, float), kw))
        return distances.calculate_distance(reference, weak, **kw)

    monkeypatch.setattr(module, "calculate_distance", record)
    return calls


def _as_shown(got, want):
    """A distance as a view shows it: as computed, or rounded to four places."""
    return got == pytest.approx(want, rel=1e-12) or got == round(want, 4)


def _check_calls(calls, distance_metric, shown):
    """The city (position 1) measured per category for the bucketed distances only, as shown."""
    assert len(calls) == 3
    for j, (reference, weak, kw) in enumerate(calls):
        by_category = j == 1 and distance_metric == "PSI"
        assert kw.get("samples_type") == ("categorical" if by_category else None)
        if by_category:
            assert _as_shown(shown["city"], city_psi(reference, weak))
        elif j == 1:  # KS and WD1 read the codes as numbers
            assert _as_shown(shown["city"], scipy_distance(reference, weak, distance_metric))


@pytest.mark.parametrize("distance_metric", ["PSI", "WD1"])
def test_weak_regions_take_the_city_per_category(monkeypatch, pipeline, distance_metric):
    data = pipeline.get_data_dict()
    x = data["x"]
    fz = FrailZone(None, ["rent"], threshold=1.0)
    fz.fit(**data)
    calls = _recording(monkeypatch, "quib.diagnoser.frailzone")
    value = fz.get_distance(distance_metric=distance_metric).value
    _check_calls(calls, distance_metric, dict(zip(value["x"], value["y"])))
    # the compared rows are the sliced set's rows outside the weak regions
    sliced, target = x[data["train_idx"]], fz.get_target_idx()
    remaining = np.ones(len(sliced), bool)
    remaining[target] = False
    np.testing.assert_array_equal(calls[1][1], sliced[target, 1])
    np.testing.assert_array_equal(calls[1][0], sliced[remaining, 1])

    of = OverFit(None, ["rent"], threshold=1.0, metric="MSE")
    of.fit(**data)
    calls = _recording(monkeypatch, "quib.diagnoser.overfit")
    value = of.get_distance(distance_metric=distance_metric, compare_to="full").value
    _check_calls(calls, distance_metric, dict(zip(value["x"], value["y"])))
    np.testing.assert_array_equal(calls[1][0], x[data["test_idx"], 1])


@pytest.mark.parametrize("distance_metric", ["PSI", "KS"])
def test_resilience_and_reliability_take_the_city_per_category(monkeypatch, pipeline, distance_metric):
    api = DiagnoseAPI(pipeline)
    for show, module in [("resilience_distance", "quib.diagnoser.resilience"),
                         ("reliability_distance", "quib.diagnoser.reliability")]:
        calls = _recording(monkeypatch, module)
        table = api.model_diagnose(show=show, distance_metric=distance_metric).data
        shown = dict(zip(table["Feature Name"], table[distance_metric]))
        _check_calls(calls, distance_metric, shown)
