"""A categorical feature's distance is read from its category shares wherever its type is known, so
that no naming or numbering of its categories changes it: in calculate_distance, the two-sample
test behind DataAPI, the data-quality drift view, the segmented distribution shift, the weak-region
distances of the diagnosers and the fairness data comparison. Checked on a table a user has (a text
feature of 26 cities listed in no sorted order, whose shares differ between the sexes and between
train and test) and on its twin, where every city is renamed so that the names sort in another
order; each number against pandas' shares (PSI per category, KS and WD1 the total variation)."""
import importlib
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline

from quib import distances
from quib.config.knobsheet import od_param_items
from quib.diagnoser import FrailZone, OverFit
from quib.workflow import hygienedesk, paritydesk, probedesk, sliceprobedesk
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.recorddesk import DataAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from tests.reference.distance import pandas_category_distance, scipy_distance

CITIES = ["Quito", "Accra", "Lagos", "Zagreb", "Hanoi", "Bern", "Oslo", "Lima", "Dakar", "Cairo", "Yerevan", "Kyiv",
          "Manila", "Tunis", "Riga", "Sofia", "Doha", "Ankara", "Perth", "Nairobi", "Vienna", "Minsk", "Seoul", "Baku",
          "Ulm", "Gdansk"]
# The twin's names: each city takes another city's name, so that the sorted order, and with it every
# code, changes.
RENAMED = dict(zip(CITIES, np.random.default_rng(1).permutation(CITIES)))
N, N_TRAIN = 1500, 1000
METHODS = ["PSI", "KS", "WD1"]
FEATURES = ["rent", "city", "sex", "age"]


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    for module in (hygienedesk, probedesk, sliceprobedesk):
        if hasattr(module, "display"):
            monkeypatch.setattr(module, "display", lambda *a, **k: None)


def _frame():
    rng = np.random.default_rng(8)
    sex = np.where(rng.random(N) < 0.5, "F", "M")
    # the first seven cities are the men's favourites: the shares differ between the sexes
    favoured = np.r_[np.full(7, 2.0), np.ones(len(CITIES) - 7)]
    city = np.where(sex == "M", rng.choice(CITIES, N, p=favoured / favoured.sum()), rng.choice(CITIES, N))
    table = pd.DataFrame({"rent": rng.normal(1200, 300, N), "city": city, "sex": sex, "age": rng.integers(18, 80, N)})
    test = np.arange(N) >= N_TRAIN
    table.loc[test & (table["city"] == "Accra"), "city"] = "Ankara"  # neighbours in sorted order
    effect = table["city"].map({c: i % 5 for i, c in enumerate(CITIES)})
    table["spend"] = (table["rent"] - 1200) ** 2 / 1e5 + effect + rng.normal(0, 0.3, N)
    return table


def _views(frame):
    api = DataAPI()
    api.sampleingest(frame.copy())
    api.prepare_data(target="spend", task_type="regression", train_idx=np.arange(N_TRAIN),
                     test_idx=np.arange(N_TRAIN, N), silent=True)
    # A model of the rent alone: the twins' weak and worst rows are the same rows.
    blind = make_pipeline(ColumnTransformer([("rent", "passthrough", [0])]), LinearRegression())
    return SimpleNamespace(frame=frame, data_api=api, pipeline=ModelPipeline(api.dataset, blind, name="rent").fit())


@pytest.fixture(scope="module")
def twins():
    frame = _frame()
    renamed = frame.assign(city=frame["city"].map(RENAMED))
    return {"as named": _views(frame), "renamed": _views(renamed)}


def test_the_twins_number_the_cities_apart(twins):
    codes = {name: v.pipeline.get_data_dict()["x"][:, 1] for name, v in twins.items()}
    # the same rows, the same cities, other codes: read as numbers, the shift would differ
    assert not np.array_equal(codes["as named"], codes["renamed"])
    ks = [scipy_distance(c[:N_TRAIN], c[N_TRAIN:], "KS") for c in codes.values()]
    assert ks[0] != pytest.approx(ks[1], rel=1e-3)


def _recording(monkeypatch, module_name):
    """calculate_distance on a module, recording each call's samples and keywords."""
    module = importlib.import_module(module_name)
    calls = []

    def record(reference, weak, **kw):
        calls.append((np.asarray(reference), np.asarray(weak), kw))
        return distances.calculate_distance(reference, weak, **kw)

    monkeypatch.setattr(module, "calculate_distance", record)
    return calls


def _recorded_city(calls, method):
    """The shares' distance of the city samples a module handed over (the second feature)."""
    assert len(calls) == len(FEATURES)
    reference, weak, kw = calls[1]
    assert kw["samples_type"] == "categorical"
    return pandas_category_distance(reference, weak, method)


def by_sex(v):
    men, women = v.frame["city"][v.frame["sex"] == "M"], v.frame["city"][v.frame["sex"] == "F"]
    return men, women


def train_and_test(v):
    return v.frame["city"].iloc[:N_TRAIN], v.frame["city"].iloc[N_TRAIN:]


def direct(v, method, monkeypatch):
    men, women = by_sex(v)
    got = distances.calculate_distance(men.to_numpy(), women.to_numpy(), method=method, samples_type="categorical")
    return got, pandas_category_distance(men, women, method)


def two_sample_test(v, method, monkeypatch):
    got = v.data_api.two_sample_test(distance_metric=method)
    assert got.msg is None and got.data["features"] == FEATURES
    return got.data[method][1], pandas_category_distance(*train_and_test(v), method)


def drift_view(v, method, monkeypatch):
    drift = DataQualityAPI(v.data_api, od_param_items).data_quality("drift_test_distance", distance_metric=method)
    assert drift.msg is None
    return drift.data.set_index("Features").loc["city", method], pandas_category_distance(*train_and_test(v), method)


def segmented_shift(v, method, monkeypatch):
    api = SegmentedDiagnoseAPI(v.pipeline)
    shift = api.segmented_diagnose(show="distribution_shift", segment_id=0, segment_feature="rent",
                                   distance_metric=method)
    assert shift.msg is None
    inside = np.zeros(N, bool)
    inside[api._get_segment_data_idx(0)] = True
    city = v.frame["city"].to_numpy()
    return shift.data.set_index("Features").loc["city", method], pandas_category_distance(
        city[inside], city[~inside], method)


def _weak_regions(diagnoser, module, **kw):
    def measure(v, method, monkeypatch):
        d = diagnoser()
        d.fit(**v.pipeline.get_data_dict())
        calls = _recording(monkeypatch, module)
        value = d.get_distance(distance_metric=method, **kw).value
        return dict(zip(value["x"], value["y"]))["city"], _recorded_city(calls, method)
    return measure


def _diagnose_view(show, module):
    def measure(v, method, monkeypatch):
        calls = _recording(monkeypatch, module)
        table = DiagnoseAPI(v.pipeline).model_diagnose(show=show, distance_metric=method).data
        return table.set_index("Feature Name").loc["city", method], _recorded_city(calls, method)
    return measure


def _fairness(original_scale):
    def measure(v, method, monkeypatch):
        api = FairnessAPI(v.pipeline, original_scale=original_scale)
        groups = ["M", "F"]
        if not original_scale:  # the groups by the sexes' codes
            codes = v.pipeline.get_data_dict()["x"][:, 2]
            groups = [codes[(v.frame["sex"] == g).to_numpy()][0] for g in groups]
        shown = api.model_fairness(show="data_comparing", group_category=["sex"], reference_group=[groups[0]],
                                   protected_group=[groups[1]], distance_metric=method)
        assert shown.msg is None
        return shown.data.set_index("Feature Name").loc["city", method], pandas_category_distance(*by_sex(v), method)
    return measure


ENTRY_POINTS = {
    "calculate_distance": direct,
    "two-sample test": two_sample_test,
    "data-quality drift view": drift_view,
    "segmented distribution shift": segmented_shift,
    "weak spots": _weak_regions(lambda: FrailZone(None, ["rent"], threshold=1.0), "quib.diagnoser.frailzone"),
    "overfit regions": _weak_regions(lambda: OverFit(None, ["rent"], threshold=1.0, metric="MSE"),
                                     "quib.diagnoser.overfit", compare_to="full"),
    "resilience": _diagnose_view("resilience_distance", "quib.diagnoser.resilience"),
    "reliability": _diagnose_view("reliability_distance", "quib.diagnoser.reliability"),
    "fairness data comparison, original units": _fairness(True),
    "fairness data comparison, model's codes": _fairness(False),
}


def _as_shown(got, want):
    """A distance as a view shows it: as computed, or rounded to four places."""
    return got == pytest.approx(want, rel=1e-12) or got == round(want, 4)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_a_citys_distance_is_read_from_its_shares_whatever_its_names(twins, monkeypatch, entry, method):
    shown = {}
    for name, views in twins.items():
        got, want = ENTRY_POINTS[entry](views, method, monkeypatch)
        assert want > 0.01 and _as_shown(got, want), (name, got, want)
        shown[name] = got
    if method == "PSI":  # summed category after category, in the order of their codes
        assert shown["as named"] == pytest.approx(shown["renamed"], rel=1e-12)
    else:  # counted in whole numbers: the same bits
        assert shown["as named"] == shown["renamed"]


def test_the_drift_chart_draws_the_tables_number(twins):
    summary = twins["renamed"].data_api.two_sample_test(distance_metric="WD1")
    ax = summary.figure.axes[0]
    widths = [path.vertices[:, 0].max() for path in ax.collections[0].get_paths()]
    want = pandas_category_distance(*train_and_test(twins["renamed"]), "WD1")
    assert dict(zip([t.get_text() for t in ax.texts], widths))["city"] == pytest.approx(want, rel=1e-12)


def test_two_sample_panel_shows_the_apis_chart(screen, monkeypatch, twins):
    from quib.dashboard.contrastview import TwoSampleTestPanel

    data_api = twins["as named"].data_api
    answers = []

    def answer(**kw):
        answers.append(DataAPI.two_sample_test(data_api, **kw))
        return answers[-1]

    monkeypatch.setattr(data_api, "two_sample_test", answer)
    root = TwoSampleTestPanel(data_api).contrastview()
    assert screen.outputs(root.children[3]) == ["<Figure size 500x400 with 1 Axes>"]
    (shown,) = answers
    assert shown.data["PSI"][1] == pytest.approx(pandas_category_distance(*train_and_test(twins["as named"])))
