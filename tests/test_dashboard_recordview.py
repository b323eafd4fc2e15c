"""The data panels: DataLoaderPanel (named datasets from a local HTTPS server, CSV uploads with and
without a header line) and DataPanel (summary page, preparation page with the k-means preview), on
a real DataAPI over a table with text categories and missing values, and on a stand-in that records
the keywords of every call."""
import datetime
import html
import re

import numpy as np
import pandas as pd
import pytest

from quib.checks import SEED_MOST
from quib.dashboard.recordview import DataLoaderPanel, DataPanel
from quib.exceptions import QuibError
from quib.data.base import kmeans_labels
from quib.utils import TestResult
from quib.workflow.recorddesk import DataAPI
from tests.conftest import _panel_frame
from tests.test_dashboard_explain import find
from tests.test_sampleingest import BIKES, env, servers  # noqa: F401 - the local HTTPS dataset hosts


def user_frame(n=200):
    """Columns of different ranges whose names do not sort in column order, a text category, missing
    ages, and a two-class target."""
    frame = _panel_frame(n, 11, missing=True)
    frame["churn"] = np.where(frame["tenure"] + np.random.default_rng(2).normal(0, 8, n) > 20, "yes", "no")
    return frame


@pytest.fixture
def data_api():
    api = DataAPI()
    assert api.sampleingest(data=user_frame()) is None
    return api


class StandIn:
    """A data API stand-in: records every call (name, positional arguments, keywords) and answers with
    what `answers` holds for that name (a value, or a function of the call's arguments)."""

    def __init__(self, dataset=None, **answers):
        self.dataset = dataset
        self.mode = "external"
        self.calls = []
        self._answers = answers

    def __getattr__(self, name):
        answers = self.__dict__.get("_answers", {})
        if name not in answers:
            raise AttributeError(name)

        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            answer = answers[name]
            return answer(*args, **kwargs) if callable(answer) else answer

        return call

    def named(self, name):
        return [(args, kwargs) for n, args, kwargs in self.calls if n == name]

    def _arguments(self):
        return DataAPI()._arguments()  # the choices the real data API declares


def notices(screen, area):
    """The texts of the notifications shown in an area, in order."""
    return [html.unescape(w.value) for w in screen.outputs(area) if type(w).__name__ == "HTML" and "<div style=" in w.value]


def said(screen, area, text):
    return any(text in n for n in notices(screen, area))


def upload(control, content, filename="table.csv"):
    """What the front end sends when a file is chosen (ipywidgets 8: a tuple of file records)."""
    control.value = ({"name": filename, "type": "text/csv", "size": len(content), "content": memoryview(content),
                      "last_modified": datetime.datetime(2026, 1, 1)},)


# ---------------------------------------------------------------- DataLoaderPanel

def loader(screen, api, names):
    root = DataLoaderPanel(api).sampleingester_panel(names)
    data_select, shown = root.children
    return root, data_select, shown


def result_area(screen, shown):
    """The result area the selection callback shows (for a name) or puts under the upload box."""
    for item in screen.outputs(shown):
        if type(item).__name__ == "Output":
            return item
        if type(item).__name__ == "VBox":
            return item.children[1]
    raise AssertionError("no result area shown")


def test_loader_offers_the_names_and_asks_nothing_until_one_is_chosen(screen):
    api = StandIn(sampleingest=None)
    root, data_select, shown = loader(screen, api, ["BikeSharing", "Upload new data"])
    assert list(data_select.options) == ["Select Data", "BikeSharing", "Upload new data"]
    assert data_select.value == "Select Data" and screen.outputs(shown) == [] and api.calls == []
    assert list(loader(screen, api, [])[1].options) == ["Select Data"]
    with pytest.raises(Exception, match="data_list must be a list"):
        DataLoaderPanel(api).sampleingester_panel("BikeSharing")


def test_a_named_dataset_is_downloaded_loaded_and_shown(screen, env):
    api = DataAPI()
    _, data_select, shown = loader(screen, api, ["BikeSharing", "TaiwanCredit", "Unknown"])
    data_select.value = "BikeSharing"
    cap_out = result_area(screen, shown)
    pd.testing.assert_frame_equal(api.dataset.data, BIKES)
    assert screen.outputs(cap_out) == [repr(BIKES)]  # the loaded table, and nothing else
    good, _, _ = env
    assert good.requests == ["/BikeSharing.csv"]


@pytest.mark.parametrize("name, message", [
    ("TaiwanCredit", "Loading Fail: No network."),  # not on the public host; the internal one is not trusted
    ("Unknown", "There is no built-in dataset named 'Unknown'."),
])
def test_a_failed_download_is_told_and_the_data_api_keeps_its_table(screen, env, data_api, name, message):
    held = data_api.dataset
    _, data_select, shown = loader(screen, data_api, [name])
    data_select.value = name
    cap_out = result_area(screen, shown)
    assert notices(screen, cap_out) and message in notices(screen, cap_out)[0]
    assert [type(x).__name__ for x in screen.outputs(cap_out)] == ["HTML"]  # no table shown as if loaded
    assert data_api.dataset is held


def test_named_load_sends_the_name_and_the_data_apis_mode(screen):
    frame = user_frame(20)
    api = StandIn(load_online_data=TestResult(data=frame), sampleingest=None, get_dataframe=frame)
    api.mode = "internal"
    _, data_select, shown = loader(screen, api, ["SimuCredit"])
    data_select.value = "SimuCredit"
    assert [c[0] for c in api.calls] == ["load_online_data", "sampleingest", "get_dataframe"]
    assert api.calls[0][1:] == (("SimuCredit",), {"mode": "internal"})
    assert api.calls[1][2]["data"] is frame and list(api.calls[1][2]) == ["data"]
    # a refused table: the message shows, not a frame
    api = StandIn(load_online_data=TestResult(data=frame), sampleingest=TestResult(msg="The data has no rows."))
    _, data_select, shown = loader(screen, api, ["SimuCredit"])
    data_select.value = "SimuCredit"
    assert notices(screen, result_area(screen, shown)) and "get_dataframe" not in [c[0] for c in api.calls]


def upload_controls(screen, shown):
    upload_all, out = screen.outputs(shown)
    (csv_upload,) = find(upload_all, "FileUpload")
    (header_check,) = find(upload_all, "Checkbox")
    return csv_upload, header_check, upload_all.children[1], out


@pytest.mark.parametrize("header", [True, False])
def test_a_csv_upload_with_or_without_its_header_line(screen, data_api, header, monkeypatch):
    from IPython.display import display

    import quib.dashboard.recordview as recordview

    displayed = []
    monkeypatch.setattr(recordview, "display", lambda item: (displayed.append(item), display(item)))
    frame = user_frame(40)
    frame.loc[3, "zone"] = "Suburb, rent US$ 1k to $2k a month"
    panel = DataLoaderPanel(data_api)
    data_select, shown = panel.sampleingester_panel(["Upload new data"]).children
    data_select.value = "Upload new data"
    csv_upload, header_check, cap_out, out = upload_controls(screen, shown)
    assert (csv_upload.accept, csv_upload.multiple, csv_upload.disabled, header_check.value) == ("csv", False, False, True)
    header_check.value = header  # before any upload: nothing is read
    assert screen.outputs(out) == []
    content = frame.to_csv(index=False, header=header).encode()
    upload(csv_upload, content)
    assert panel.content == content and csv_upload.disabled
    loaded = data_api.dataset
    if header:
        pd.testing.assert_frame_equal(loaded.data, frame)
    else:
        assert loaded.columns == ["X0", "X1", "X2", "X3", "X4"]
        assert [loaded.meta_info[c] for c in loaded.columns] == ["numerical", "numerical", "categorical",
                                                                "numerical", "categorical"]
        np.testing.assert_allclose(loaded.data["X1"], frame["income"])
        assert loaded.data["X3"].isna().sum() == frame["age"].isna().sum()
    assert screen.outputs(cap_out) == [repr(data_api.get_dataframe())]
    # the table as typed: no typesetter reads the group's two dollar signs as mathematics
    tables = [d._repr_mimebundle_() for d in displayed if hasattr(d, "_repr_mimebundle_")]
    table = [t["text/html"] for t in tables if "text/html" in t][-1]
    assert table.startswith('<div class="tex2jax_ignore mathjax_ignore">') and "US$ 1k to $2k a month" in table


def test_toggling_the_header_reloads_the_stored_file(screen):
    api = StandIn(sampleingest=None, get_dataframe="the data API's frame")
    panel = DataLoaderPanel(api)
    data_select, shown = panel.sampleingester_panel(["Upload new data", "BikeSharing"]).children
    data_select.value = "Upload new data"
    csv_upload, header_check, cap_out, out = upload_controls(screen, shown)
    upload(csv_upload, b"a,b\n1,x\n2,y\n")
    assert list(api.calls[-2][2]["data"].columns) == ["a", "b"]
    header_check.value = False
    table = api.calls[-2][2]["data"]
    assert isinstance(table, np.ndarray) and table[0].tolist() == ["a", "b"]
    assert screen.outputs(cap_out) == [repr("the data API's frame")]
    assert screen.outputs(out) == [repr(pd.DataFrame(table))]  # a table of numbered columns, not an array's repr
    # choosing the upload again gives a fresh control, and reloads the stored file with the header on
    data_select.value = "Select Data"
    data_select.value = "Upload new data"
    fresh, check, _, _ = upload_controls(screen, shown)
    assert fresh is not csv_upload and not fresh.disabled
    assert list(api.calls[-2][2]["data"].columns) == ["a", "b"]


def test_the_upload_before_any_file_shows_no_table_of_an_earlier_load(screen, env):
    """A dataset loaded by name, then "Upload new data": the page says that nothing is uploaded yet,
    in place of the earlier table, until a file is."""
    api = DataAPI()
    _, data_select, shown = loader(screen, api, ["BikeSharing", "Upload new data"])
    data_select.value = "BikeSharing"
    assert screen.outputs(result_area(screen, shown)) == [repr(BIKES)]
    data_select.value = "Upload new data"
    csv_upload, _, cap_out, _ = upload_controls(screen, shown)
    assert len(screen.outputs(cap_out)) == 1 and said(screen, cap_out, "No file uploaded yet")
    upload(csv_upload, b"a,b\n1,x\n2,y\n")
    assert screen.outputs(cap_out) == [repr(api.get_dataframe())] and list(api.get_dataframe().columns) == ["a", "b"]


@pytest.mark.parametrize("content, message", [
    ("ærø,b\n1,2\n".encode("latin-1"), "not UTF-8 text"),
    (b'a,b\n"1,2\n', "cannot be read as a CSV table"),
    (b"", "cannot be read as a CSV table"),
])
def test_a_file_the_reader_refuses_is_told_and_another_can_be_chosen(screen, data_api, content, message):
    held = data_api.dataset
    panel = DataLoaderPanel(data_api)
    data_select, shown = panel.sampleingester_panel(["Upload new data"]).children
    data_select.value = "Upload new data"
    csv_upload, _, cap_out, _ = upload_controls(screen, shown)
    upload(csv_upload, content)
    assert said(screen, cap_out, message) and "Loading..." not in [getattr(w, "value", "") for w in screen.outputs(cap_out)]
    assert not csv_upload.disabled and csv_upload.value == ()
    assert data_api.dataset is held and not hasattr(panel, "content")
    upload(csv_upload, b"a,b\n1,2\n3,4\n")
    assert data_api.dataset is not held and csv_upload.disabled


# ---------------------------------------------------------------- DataPanel: summary page

def summary_page(screen, api):
    panel = DataPanel(api)
    root = panel.data_summary_panel()
    shape, tab, _, change_box, _, exclude_box, cap_out = root.children
    return panel, root, tab, change_box, exclude_box, cap_out


def table_of(screen, area):
    (widget,) = screen.outputs(area)
    return widget


def test_summary_page_shows_both_tables_with_exclusions_marked(screen, data_api, monkeypatch):
    seen = []
    from quib.utils import QbWidget

    table = QbWidget.table
    monkeypatch.setattr(QbWidget, "table", staticmethod(lambda df, exclude_list=None: seen.append((df, exclude_list)) or table(df, exclude_list)))
    data_api.dataset.set_excluded_feature(["income"])
    panel, root, tab, _, _, cap_out = summary_page(screen, data_api)
    style, link = screen.cell  # the panels' style sheet, then the icons' link
    assert 'href="https://' in link.value and "/font-awesome/4.7.0/css/font-awesome.min.css" in link.value
    assert root.children[0].value == "Data Shape:(200, 5)"
    assert [tab.get_title(0), tab.get_title(1)] == ["Numerical Attributes", "Categorical Attributes"]
    (numerical, flags), (categorical, cat_flags) = seen
    # every summary call empties the exclusions: nothing is marked on a fresh page
    assert list(numerical["name"]) == ["tenure", "income", "age"] and flags == [False, False, False]
    expected = data_api.get_dataframe()["income"].agg(["mean", "std"]).round(4)
    assert numerical.loc[1, "mean"] == expected["mean"] and numerical.loc[1, "std"] == expected["std"]
    assert list(categorical["name"]) == ["zone", "churn"] and cat_flags == [False, False]


def test_the_summary_shows_its_numbers_as_rounded_without_trailing_zeros(screen, data_api):
    """A wide summary fits a laptop: each number reads as pandas computes it rounded to four decimals,
    with no zeros after its last digit ("40", not "40.000000"), a count as a whole number."""
    import re

    frame = data_api.get_dataframe()
    frame["tenure"] = frame["tenure"].round()  # whole-number quartiles
    data_api.sampleingest(data=frame)
    _, _, tab, _, _, _ = summary_page(screen, data_api)
    (table,) = screen.outputs(tab.children[0])
    rows = re.findall(r"<tr>(.*?)</tr>", table.value, re.S)[1:]
    cells = {re.findall(r'class="data[^"]*" >([^<]*)<', row)[0]: re.findall(r'class="data[^"]*" >([^<]*)<', row)[1:]
             for row in rows}
    stats = ["n_missing", "mean", "std", "min", "q1", "median", "q3", "max"]
    for name in ("tenure", "income", "age"):
        column = frame[name]
        expected = [column.isna().sum(), column.mean(), column.std(), column.min(), column.quantile(0.25), column.median(),
                    column.quantile(0.75), column.max()]
        shown = dict(zip(stats, cells[name]))
        for stat, value in zip(stats, expected):
            text = shown[stat]
            assert float(text) == pytest.approx(round(float(value), 4), abs=1e-9), (name, stat, text, value)
            assert "." not in text or not text.endswith("0"), (name, stat, text)
            assert len(text.split(".")[1]) <= 4 if "." in text else True, (name, stat, text)
    assert "." not in cells["tenure"][stats.index("min")] + cells["tenure"][stats.index("max")], cells


def test_the_summary_page_reads_dates_categories_and_overflow_and_never_minus_zero(screen):
    """A table with dates, time spans, a category declaring one it does not hold, values near 1e300 and
    values a millionth wide: each cell reads as pandas computes it, never "-0" nor three hundred digits."""
    import re

    from tests.test_dataset import pandas_statistics, summary_frame

    frame = summary_frame()
    api = DataAPI()
    with pytest.warns(Warning, match="missing values"):
        api.sampleingest(data=frame)
    _, _, tab, _, _, _ = summary_page(screen, api)

    def rows(area):
        (table,) = screen.outputs(area)
        found = [re.findall(r'class="data[^"]*" >([^<]*)<', row) for row in re.findall(r"<tr>(.*?)</tr>", table.value, re.S)]
        return {row[0]: row[1:] for row in found if row}

    numerical, categorical = rows(tab.children[0]), rows(tab.children[1])
    for name, cells in numerical.items():
        assert not [c for c in cells if re.fullmatch(r"-0(\.0*)?", c)], (name, cells)
        assert max(map(len, cells)) < 45, (name, cells)
    tiny = pandas_statistics(frame["tiny"])
    assert min(tiny[1:]) < 0 and max(abs(v) for v in tiny) < 5e-5  # each rounds to zero, some from below
    assert numerical["tiny"][:8] == ["0"] * 8
    assert numerical["visit"][:8] == [str(v) for v in pandas_statistics(frame["visit"])]
    assert numerical["wait"][:8] == [str(v) for v in pandas_statistics(frame["wait"])]
    huge = pandas_statistics(frame["huge"])
    assert numerical["huge"] == ["0", "%.4e" % huge[1], "inf", *("%.4e" % v for v in huge[3:]),
                                 "std overflows the largest float (1.8e+308)"]
    assert categorical["grade"] == ["1", "3", str(frame["grade"].value_counts().index[0]),
                                    str(frame["grade"].value_counts().iloc[0])]


def buttons(box):
    return find(box, "Button")


def test_type_change_reaches_the_dataset_and_a_refused_one_is_told(screen, data_api):
    panel, root, tab, change_box, _, cap_out = summary_page(screen, data_api)
    _, change_feature, change_type, _, _ = change_box.children
    ok, revert = buttons(change_box)
    change_feature.value, change_type.value = "tenure", "categorical"
    ok.click()
    assert data_api.dataset.meta_info["tenure"] == "categorical" and notices(screen, cap_out)[-1].endswith("Change type Done</div>")
    assert "tenure" in list(panel.summary_result.data["Categorical"]["name"])
    assert not data_api.data_prepared
    change_feature.value, change_type.value = "zone", "numerical"
    ok.click()
    assert said(screen, cap_out, "'zone' holds values that are not numbers")
    assert data_api.dataset.meta_info["zone"] == "categorical" and "Done" not in notices(screen, cap_out)[-1]
    revert.click()
    assert data_api.dataset.meta_info["tenure"] == "numerical" and said(screen, cap_out, "Revert Done")


def test_exclusions_follow_the_dataset_and_placeholders_send_nothing(screen, data_api):
    panel, root, tab, change_box, exclude_box, cap_out = summary_page(screen, data_api)
    _, exclude_feature, _, _, _ = exclude_box.children
    ok, revert = buttons(exclude_box)
    exclude_feature.value = "age"
    ok.click()
    assert data_api.dataset.excluded_feature == ["age"] and panel.exclude_lis == ["age"]
    assert notices(screen, cap_out)[-1].endswith('Excluded attribute "age"</div>')
    numerical, categorical = (table_of(screen, area).value for area in tab.children)
    assert "line-through" in numerical and "line-through" not in categorical
    exclude_feature.value = "Select"
    ok.click()
    assert said(screen, cap_out, "Choose a feature to exclude first.") and panel.exclude_lis == ["age"]
    revert.click()
    assert data_api.dataset.excluded_feature == [] and panel.exclude_lis == []
    change_ok, _ = buttons(change_box)
    change_ok.click()  # placeholders "Select" and "Type"
    assert said(screen, cap_out, "Choose a feature and a type first.")


def test_summary_page_sends_the_keyword_sets_of_the_data_api(screen):
    frame = user_frame(30)
    summary = {"Numerical": pd.DataFrame({"name": ["tenure"], "mean": [1.234567]}),
               "Categorical": pd.DataFrame({"name": ["zone"], "n_unique": [3]}), "Shape": (30, 5)}
    dataset = type("D", (), {"columns": list(frame.columns), "meta_info": {"tenure": "numerical"}, "excluded_feature": []})()
    api = StandIn(dataset, data_summary=TestResult(data=summary), set_meta=None, initialize_meta=None, set_exclude=None)
    panel, root, tab, change_box, exclude_box, cap_out = summary_page(screen, api)
    assert api.calls == [("data_summary", (), {"silent": True})]
    _, change_feature, change_type, _, _ = change_box.children
    change_feature.value, change_type.value = "tenure", "categorical"
    buttons(change_box)[0].click()
    (name, args, kw), = [c for c in api.calls if c[0] == "set_meta"]
    assert args == ("tenure", "categorical") and kw == {}
    last = api.calls[-1]
    assert last[0] == "data_summary" and list(last[2]) == ["feature_type", "silent"] and last[2]["silent"] is True
    assert last[2]["feature_type"] == dataset.meta_info and last[2]["feature_type"] is not dataset.meta_info
    exclude_box.children[1].value = "zone"
    buttons(exclude_box)[0].click()
    assert api.calls[-1] == ("set_exclude", (["zone"],), {}) and api.calls[-1][1][0] is panel.exclude_lis
    # a refused exclusion is told, and the panel's list keeps what the data set took
    api._answers["set_exclude"] = lambda names: (_ for _ in ()).throw(QuibError("Cannot exclude the target."))
    exclude_box.children[1].value = "tenure"
    buttons(exclude_box)[0].click()
    assert notices(screen, cap_out)[-1].endswith("Cannot exclude the target.</div>") and panel.exclude_lis == ["zone"]
    assert not any(b.disabled for b in buttons(exclude_box))  # the run gave the controls back
    buttons(change_box)[1].click()
    assert [c[0] for c in api.calls[-2:]] == ["initialize_meta", "data_summary"]
    assert "1.2346" in table_of(screen, tab.children[0]).value


def test_summary_page_refuses_without_a_data_api_or_data(screen):
    with pytest.raises(Exception, match="DataPanel needs a DataAPI as `recorddesk`; got None."):
        DataPanel().data_summary_panel()
    with pytest.raises(Exception, match="sampleingest first"):
        DataPanel(DataAPI()).data_summary_panel()


# ---------------------------------------------------------------- DataPanel: preparation page

def prepare_page(screen, api):
    panel = DataPanel(api, "jupyter")
    root = panel.data_prepare_panel()
    forms, related_box, _, config_box, cap_out = root.children
    controls = {}
    for name, widget in zip(["target", "split", "task", "seed", "weight", "ratio"],
                            list(forms.children[1].children) + list(forms.children[4].children)
                            + list(forms.children[7].children)):
        controls[name] = widget
    (update,) = find(forms, "Button")
    return panel, root, controls, update, related_box.children[0], config_box.children[0], cap_out


def test_a_fresh_preparation_page_prepares_with_the_defaults(screen, data_api):
    panel, root, c, update, related, config_out, cap_out = prepare_page(screen, data_api)
    assert (c["target"].value, c["weight"].value, c["task"].value, c["split"].value) == ("churn", "None", "classification", "random")
    assert (c["ratio"].value, c["seed"].value, c["seed"].max) == (0.2, 0, SEED_MOST)
    assert notices(screen, cap_out)[-1].endswith("Default Data Preparation Done</div>")
    assert data_api.data_prepared and data_api.dataset.target_name == "churn"
    assert list(panel.config_info["Config"]) == ["Excluded columns", "Target variable", "Sample weight", "Task type",
                                                 "Split method", "Test ratio", "Random state"]
    assert panel.config_info.loc[1, "Value"] == "churn" and len(screen.outputs(config_out)) == 1
    # the build-time preview: four clusters of the numerical features in use, missing ages included
    counts = np.bincount(kmeans_labels(data_api.dataset.get_numeric_data(), 4, 0), minlength=4)
    labels = [find(row, "HTML")[0].value for row in panel.slider_wid]
    assert labels == ["Cluster %d(%d) Test Ratio:" % (i, n) for i, n in enumerate(counts)]


@pytest.mark.parametrize("excluded, words", [([], "None"), (["age", "zone $ of US$ 5"], "age, zone $ of US$ 5")])
def test_the_configuration_reads_as_words_with_every_name_as_typed(screen, excluded, words, monkeypatch):
    """The excluded columns read as a person writes them, in a table the notebook's typesetters pass
    over; the panel's own copy of the table keeps the list."""
    from IPython.display import display

    import quib.dashboard.recordview as recordview

    shown = []
    monkeypatch.setattr(recordview, "display", lambda item: (shown.append(item), display(item)))
    api = DataAPI()
    api.sampleingest(data=user_frame().rename(columns={"zone": "zone $ of US$ 5"}))
    api.set_exclude(excluded)
    panel = prepare_page(screen, api)[0]
    assert panel.config_info.loc[0, "Value"] == excluded
    tables = [d._repr_mimebundle_() for d in shown if hasattr(d, "_repr_mimebundle_")]
    html = [t["text/html"] for t in tables if "text/html" in t][-1]
    assert html.startswith('<div class="tex2jax_ignore mathjax_ignore">')
    cells = re.findall(r"<td>(.*?)</td>", html)
    assert cells[:2] == ["Excluded columns", words] and "[" not in html


def test_kmeans_preview_describes_the_split_it_prepares(screen, data_api):
    panel, root, c, update, related, config_out, cap_out = prepare_page(screen, data_api)
    c["split"].value = "kmeans"
    c["seed"].value = 7
    update.click()
    assert data_api.dataset.split_method == "kmeans" and c["ratio"].disabled
    (control,) = screen.outputs(related)
    (count,) = find(control, "BoundedIntText")
    count.value = 6
    assert len(panel.slider_wid) == 6
    sliders = [row.children[1] for row in panel.slider_wid]
    for i, slider in enumerate(sliders):
        slider.value = [0.5, 0.0, 0.1, 0.0, 0.3, 0.2][i]
    (preview,) = find(control, "Output")
    (kmeans_area,) = screen.outputs(preview)
    (ok,) = find(kmeans_area, "Button")
    ok.click()
    ds = data_api.dataset
    assert ds.spliter.test_ratio == [0.5, 0.0, 0.1, 0.0, 0.3, 0.2]
    counts = np.bincount(ds.spliter.labels_, minlength=6)
    assert [find(row, "HTML")[0].value for row in panel.slider_wid] == [
        "Cluster %d(%d) Test Ratio:" % (i, n) for i, n in enumerate(counts)]
    assert notices(screen, cap_out)[-1].endswith("Update Data Preparation Done</div>")
    # a ratio the data set refuses: told after the configuration is refreshed; the split stays
    sliders[0].value = 1.0
    ok.click()
    assert said(screen, cap_out, "Every test ratio of the list must lie from 0 to 1 (1 excluded).")
    assert data_api.dataset.spliter.test_ratio == [0.5, 0.0, 0.1, 0.0, 0.3, 0.2]
    assert panel.config_info.loc[4, "Value"] == "kmeans" and not c["target"].disabled
    c["split"].value = "random"
    update.click()
    assert screen.outputs(related) == [] and not c["ratio"].disabled and ds.split_method == "random"


def test_preparation_sends_the_keyword_set_and_tells_a_refusal(screen):
    frame = user_frame(60)

    class Dataset:
        columns = list(frame.columns)
        included_feature = list(frame.columns)
        meta_info = {"tenure": "numerical", "income": "numerical", "zone": "categorical", "age": "numerical",
                     "churn": "categorical"}

        def get_numeric_data(self):
            return frame[["tenure", "income", "age"]]

    config = pd.DataFrame({"Config": ["Target variable"], "Value": ["churn"]})
    answers = iter([TestResult(data=config), TestResult(msg="Classification needs a target with exactly two classes.")])
    api = StandIn(Dataset(), prepare_data=lambda **kw: next(answers), get_config=config, data_summary=None)
    panel, root, c, update, related, config_out, cap_out = prepare_page(screen, api)
    ((args, kw),) = api.named("prepare_data")
    assert args == () and kw == {"target": "churn", "split_method": "random", "sample_weight": None, "test_ratio": 0.2,
                                 "random_state": 0, "task_type": "classification", "silent": True}
    c["weight"].value, c["target"].value = "income", "zone"
    update.click()
    assert api.named("prepare_data")[-1][1]["sample_weight"] == "income"
    assert notices(screen, cap_out)[-1].endswith("exactly two classes.</div>")
    assert screen.outputs(related) == [] and len(api.named("get_config")) == 1  # nothing else changes
    # a share the box cannot bound is refused in the page, before any request
    assert (c["ratio"].min, c["ratio"].max) == (0.01, 0.99)
    c["ratio"].value = float("nan")
    update.click()
    assert notices(screen, cap_out)[0].endswith("Test Ratio must be a number strictly between 0 and 1, not nan.</div>")
    assert len(api.named("prepare_data")) == 2


def test_a_table_the_preview_cannot_cluster_still_gives_the_page(screen):
    api = DataAPI()
    api.sampleingest(data=pd.DataFrame({"x": [1.0, 2.0, 3.0], "zone": ["a", "b", "a"], "y": [0.5, 1.5, 2.0]}))
    panel, root, c, update, related, config_out, cap_out = prepare_page(screen, api)
    assert said(screen, cap_out, "There are more clusters (4) than rows (3).") and panel.slider_wid == []
    c["split"].value = "kmeans"
    update.click()  # no preview rows yet: the data API refuses the empty list of ratios
    assert said(screen, cap_out, "test_ratio must be a list of test ratios")


def test_preparation_page_refuses_without_a_data_api(screen):
    with pytest.raises(Exception, match="DataPanel needs a DataAPI as `recorddesk`; got None."):
        DataPanel(None).data_prepare_panel()
    with pytest.raises(Exception, match="its data API holds no dataset"):
        DataPanel(DataAPI()).data_prepare_panel()
