"""The EDA panel and the two-sample panel: built from one real DataAPI (a table with text categories
and missing values), and on stand-ins that record the keywords of every request."""
import numpy as np
import pytest

from quib.dashboard.contrastview import TwoSampleTestPanel
from quib.dashboard.scoutview import EdaPanel
from quib.utils import TestResult
from quib.workflow.recorddesk import DataAPI
from tests.test_dashboard_explain import find
from tests.test_dashboard_recordview import notices, user_frame


class Dataset:
    def __init__(self, names):
        self.included_feature = list(names)
        self.feature_names = list(names)


class Recording:
    """Records the keywords of every eda and two_sample_test request; `refuse` names a show key or a
    feature that comes back as a refusal."""

    def __init__(self, names=("zone", "tenure", "income"), refuse=None):
        self.dataset = Dataset(names)
        self.calls = []
        self.refuse = refuse

    def _answer(self, name, kw):
        self.calls.append((name, kw))
        refused = self.refuse is not None and self.refuse in kw.values()
        return TestResult(msg="refused %r" % (self.refuse,) if refused else None)

    def _arguments(self):
        return DataAPI()._arguments()  # the choices the real data API declares

    def eda(self, **kw):
        return self._answer("eda", kw)

    def two_sample_test(self, **kw):
        return self._answer("two_sample_test", kw)


@pytest.fixture
def prepared_api():
    api = DataAPI()
    api.sampleingest(data=user_frame())
    assert api.prepare_data(target="churn", silent=True).msg is None
    return api


# ---------------------------------------------------------------- EdaPanel

def sections(root):
    uni, bi, mul = root.children[0].children
    return uni, bi, mul


def test_eda_page_asks_for_each_view_once_with_the_fixed_keywords(screen):
    api = Recording()
    root = EdaPanel(api).scoutview()
    assert api.calls == [
        ("eda", {"show": "univariate", "uni_feature": "zone", "figsize": (4.4, 4.0)}),
        ("eda", {"show": "bivariate", "bi_features": ["zone", "tenure"], "figsize": (4.4, 4.0)}),
        ("eda", {"show": "multivariate", "multi_features": None, "multi_type": "correlation_heatmap",
                 "figsize": (4.4, 4.4)}),
    ]
    assert [list(c[1]) for c in api.calls][2] == ["show", "multi_features", "multi_type", "figsize"]
    assert root._dom_classes == ("fix-img", "card")
    uni, bi, mul = sections(root)
    assert [w.value for w in (uni.children[0], bi.children[0], mul.children[0])] == [
        "<h4>Univariate:</h4>", "<h4>Bivariate:</h4>", "<h4>Multivariate:</h4>"]
    fea1, fea2 = find(bi, "Dropdown")
    fea2.value = "zone"  # the same feature twice is passed as it is
    assert api.calls[-1] == ("eda", {"show": "bivariate", "bi_features": ["zone", "zone"], "figsize": (4.4, 4.0)})
    (multi_type,) = find(mul, "Dropdown")
    multi_type.value = "Correlation Graph"
    multi_type.value = "Correlation Heatmap"
    assert [c[1]["multi_type"] for c in api.calls[-2:]] == ["correlation_graph", "correlation_heatmap"]
    # the heat map as wide as the other charts, the graph at the size its request fixes
    assert [c[1].get("figsize") for c in api.calls[-2:]] == [None, (4.4, 4.4)]
    assert len(api.calls) == 6  # each change asked its own section only


@pytest.mark.parametrize("platform, space", [("colab", "30px"), ("jupyter", "5px"), (None, "5px")])
def test_eda_spacing_by_platform(screen, platform, space):
    panel = EdaPanel(Recording(), platform)
    assert panel.eda_name_space == space
    uni, _, _ = sections(panel.scoutview())
    assert uni.children[2].layout.height == space


def test_eda_shows_the_chart_or_the_refusal_in_its_section(screen, prepared_api):
    root = EdaPanel(prepared_api).scoutview()
    uni, bi, mul = sections(root)
    # every chart drawn as wide as a half-screen page, the map first, growing taller for its names
    for section, size in [(uni, "440x400"), (bi, "440x400"), (mul, "440x")]:
        (shown,) = screen.outputs(section.children[3])
        assert shown.startswith("<Figure size " + size), shown
    # two builds are independent trees
    second = EdaPanel(prepared_api).scoutview()
    find(sections(second)[0], "Dropdown")[0].value = "zone"
    assert find(uni, "Dropdown")[0].value == "tenure"
    refused = EdaPanel(Recording(refuse="univariate")).scoutview()
    assert notices(screen, sections(refused)[0].children[3]) and "refused" in notices(screen, sections(refused)[0].children[3])[0]


@pytest.mark.parametrize("api, message", [
    (None, "EdaPanel needs an object offering eda over a dataset (a DataAPI) as `eda_api`; got None."),
    (DataAPI(), "EdaPanel needs a dataset: its eda_api holds none"),
    (Recording(names=["zone"]), "EdaPanel needs at least two included features to offer a pair; the dataset includes 1."),
    (Recording(names=[]), "the dataset includes 0."),
])
def test_eda_page_refuses_with_what_is_missing(screen, api, message):
    panel = EdaPanel(api)
    with pytest.raises(Exception, match=message.replace("(", r"\(").replace(")", r"\)")):
        panel.scoutview()
    if api is not None and not isinstance(api, DataAPI):
        assert api.calls == []  # nothing asked before the refusal


# ---------------------------------------------------------------- TwoSampleTestPanel

def test_two_sample_page_sends_the_choice_with_the_fixed_keywords(screen):
    api = Recording(names=["zone", "None", "tenure"])
    panel = TwoSampleTestPanel(api, "colab")
    assert panel.feature_lis is api.dataset.feature_names and panel.space_size == "18%"
    root = panel.contrastview()
    assert api.calls == [("two_sample_test", {"show_feature": None, "distance_metric": "PSI", "figsize": (5, 4)})]
    feature, metric = find(root, "Dropdown")
    assert list(feature.options) == ["None", "zone", "None", "tenure"] and list(metric.options) == ["PSI", "WD1", "KS"]
    feature.value = "tenure"
    metric.value = "KS"
    feature.index = 2  # a feature named "None" is sent as None, as the leading entry is
    assert [c[1] for c in api.calls[1:]] == [
        {"show_feature": "tenure", "distance_metric": "PSI", "figsize": (5, 4)},
        {"show_feature": "tenure", "distance_metric": "KS", "figsize": (5, 4)},
        {"show_feature": None, "distance_metric": "KS", "figsize": (5, 4)},
    ]
    assert TwoSampleTestPanel(Recording(names=[])).contrastview().children[1].children[0].options == ("None",)


def test_two_sample_page_shows_the_test_of_a_prepared_data_api(screen, prepared_api):
    import matplotlib.pyplot as plt

    root = TwoSampleTestPanel(prepared_api).contrastview()
    out = root.children[3]
    # the chart of every feature's distance, then of one feature's two distributions, each shown
    # once and closed
    assert screen.outputs(out) == ["<Figure size 500x400 with 1 Axes>"]
    find(root, "Dropdown")[0].value = "zone"
    assert screen.outputs(out) == ["<Figure size 500x400 with 1 Axes>"] and plt.get_fignums() == []


def test_two_sample_panel_refuses_with_what_is_missing(screen):
    with pytest.raises(Exception, match="as `recorddesk`; got None."):
        TwoSampleTestPanel()
    with pytest.raises(Exception, match="holds none"):
        TwoSampleTestPanel(DataAPI())
    api = DataAPI()
    api.sampleingest(data=user_frame())
    with pytest.raises(Exception, match=r"prepare the data first \(prepare_data\)"):
        TwoSampleTestPanel(api)
