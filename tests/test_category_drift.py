"""A categorical feature's drift is taken category by category wherever its type is known: in the
two-sample test behind DataAPI, the data-quality drift view and the segmented distribution shift,
and in the weak-region distances of the diagnosers. Checked on a table a user has: a text feature
of 26 cities listed in no sorted order, with test rows where one city's rows all moved to its
neighbour in sorted order (ten uniform buckets over the codes hold both)."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from quib.config.knobsheet import od_param_items
from quib.workflow import hygienedesk, sliceprobedesk
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.recorddesk import DataAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from tests.reference.distance import pandas_category_distance, scipy_distance

CITIES = ["Quito", "Accra", "Lagos", "Zagreb", "Hanoi", "Bern", "Oslo", "Lima", "Dakar", "Cairo", "Yerevan", "Kyiv",
          "Manila", "Tunis", "Riga", "Sofia", "Doha", "Ankara", "Perth", "Nairobi", "Vienna", "Minsk", "Seoul", "Baku",
          "Ulm", "Gdansk"]
N, N_TRAIN = 1500, 1000


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    for module in (hygienedesk, sliceprobedesk):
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
    assert want > 0.3  # the moved city; ten uniform buckets over the codes gave about 0.01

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

    # KS reads the codes of the cities as numbers, as before; numerical features keep their buckets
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
