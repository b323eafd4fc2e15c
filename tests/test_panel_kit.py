"""The dashboard companions the panel kit stands on: aligned input grids, the original-scale
control, the spacers, and the front-end helpers outside a notebook."""
import datetime
import re
import time
import warnings

import ipywidgets as widgets
import numpy as np
import pytest

from quib.dashboard.component import col_align_input_template, original_scale_widget
from quib.dashboard.utils import expand_colab_cell_height, expand_notebook_scroll, is_jupyter_notebook
from quib.exceptions import QuibError
from quib.utils import QbWidget


def test_grid_columns_stand_side_by_side_with_gap_columns():
    labels = [widgets.HTML("Method:"), widgets.HTML("Metric:")]
    controls = [widgets.Dropdown(options=["a"]), widgets.Dropdown(options=["b"], layout=widgets.Layout(height="50px"))]
    grid = col_align_input_template(cols_elements=[labels, controls, QbWidget.margin_right, [widgets.HTML("x")]],
                                    cols_width=["80px", "15%", "10px", "120px"], layout=widgets.Layout(height="auto"))
    # one column per entry, in order; a gap column is the spacer itself, marked for the style sheet,
    # which wraps a row only there
    assert "qb-form-row" in grid._dom_classes
    first, second, gap, last = grid.children
    assert [c.layout.width for c in grid.children] == ["80px", "15%", "10px", "120px"]
    assert [c.layout.min_width for c in grid.children] == ["80px", None, "10px", "120px"]
    assert ["qb-form-gap" in c._dom_classes for c in grid.children] == [False, False, True, False]
    # each column holds its widgets themselves, in order: a page reaches a control by position
    assert list(first.children) == labels and list(second.children) == controls
    # the i-th label stands level with the i-th control: rows of one height unless a widget sets its own
    assert [w.layout.height for w in labels + controls] == ["36px", "36px", "36px", "50px"]
    assert gap.children == ()
    # the row takes the layout given, full width unless it says otherwise
    assert (grid.layout.height, grid.layout.width) == ("auto", "100%")
    assert col_align_input_template([labels], ["80px"], layout=widgets.Layout(width="50%")).layout.width == "50%"
    with pytest.raises(QuibError, match="same length"):
        col_align_input_template(cols_elements=[labels], cols_width=["80px", "10px"])
    with pytest.raises(QuibError, match="layout should be an ipywidgets Layout, got dict"):
        col_align_input_template([labels], ["80px"], layout={"height": "auto"})


@pytest.mark.parametrize("size, css", [("5px", "5px"), ("30px", "30px"), (12, "12px")])
def test_spacers_take_css_lengths(size, css):
    assert QbWidget.margin_top(size).layout.height == css
    assert QbWidget.margin_right(size).layout.width == css


def test_original_scale_control_is_a_truth_value_shown_in_its_box():
    control, box = original_scale_widget()
    assert control.value is False and control in box.children


def test_front_end_helpers_do_nothing_outside_a_notebook(capsys, monkeypatch):
    monkeypatch.setattr("IPython.get_ipython", lambda: None)  # plain Python, whatever ran before
    assert not is_jupyter_notebook()
    for platform in ("colab", "jupyter", None):
        assert expand_colab_cell_height(platform) is None
    assert expand_notebook_scroll() is None
    assert capsys.readouterr().out == ""


def test_style_sheet_defines_every_class_the_panels_attach(screen):
    expand_colab_cell_height("jupyter")
    (style,) = screen.cell
    import quib.dashboard.utils as utils

    text = open(utils._STYLE_FILE).read()
    for css_class in ("card-with-tab", "inner-padding", "fix-img", "checkbox-center", "pbtn"):
        assert "." + css_class in text


# ---------------------------------------------------------------- the kit's pieces on a small panel

class Pages:
    """Page builders that count their builds; each page is a new VBox holding its label."""

    def __init__(self, *labels, fail=()):
        self.built = []
        self.fail = set(fail)
        self.builders = {label: self._builder(label) for label in labels}

    def _builder(self, label):
        def build():
            self.built.append(label)
            if label in self.fail:
                raise ValueError("page %s cannot be drawn" % label)
            return widgets.VBox([widgets.HTML(label)])
        return build


def shown(screen, area):
    """The page a frame's area shows: the page itself inside its "inner-padding" box."""
    (box,) = screen.outputs(area)
    assert "inner-padding" in box._dom_classes
    return box.children[0]


def notices(screen, area):
    return [w.value for w in screen.outputs(area) if isinstance(w, widgets.HTML) and "border-radius" in w.value]


def test_eager_frame_builds_behind_the_caption_bar_keeps_pages_and_rebuilds_when_stale(kit, screen):
    pages = Pages("Setting", "Metrics", "Segmented")
    moved = {"flag": False}

    def stale():
        was, moved["flag"] = moved["flag"], False
        return was

    root, cache, toggle, area = kit.frame("toggle", pages.builders, kept=["Setting"], stale=stale, eager=True)
    assert pages.built == ["Setting", "Metrics", "Segmented"]
    (bar_row,) = screen.cell  # the caption bar, emptied once every page is built
    assert isinstance(bar_row, widgets.VBox)
    assert list(toggle.options) == ["Setting", "Metrics", "Segmented"] and root.children == (toggle, area)
    assert "fit-toggle" in toggle._dom_classes
    assert shown(screen, area) is cache["Setting"]

    metrics = cache["Metrics"]
    toggle.value = "Metrics"
    toggle.value = "Setting"
    toggle.value = "Metrics"
    assert pages.built == ["Setting", "Metrics", "Segmented"] and shown(screen, area) is metrics

    setting = cache["Setting"]
    moved["flag"] = True
    toggle.value = "Segmented"
    # every page but the kept one is built again, in order, before the chosen one shows
    assert pages.built[3:] == ["Metrics", "Segmented"]
    assert cache["Setting"] is setting and cache["Metrics"] is not metrics
    assert shown(screen, area) is cache["Segmented"]


def test_lazy_frame_builds_a_page_on_first_show_and_a_fresh_frame_on_every_show(kit, screen):
    pages = Pages("Method", "Visualization")
    root, cache, toggle, area = kit.frame("toggle", pages.builders)
    assert pages.built == ["Method"] and screen.cell == []  # no bar: nothing built ahead
    toggle.value = "Visualization"
    toggle.value = "Method"
    assert pages.built == ["Method", "Visualization"]

    fresh = Pages("Setting", "Metrics")
    root, cache, toggle, area = kit.frame("toggle", fresh.builders, stale=lambda: True)
    toggle.value = "Metrics"
    toggle.value = "Metrics"  # no change: nothing runs
    toggle.value = "Setting"
    assert fresh.built == ["Setting", "Metrics", "Setting"]


def test_tab_frame_titles_its_pages_and_builds_each_in_its_own_area(kit, screen):
    pages = Pages("Numerical Attributes", "Categorical Attributes")
    root, cache, tab, _ = kit.frame("tab", pages.builders, wrap="")
    assert isinstance(tab, widgets.Tab) and root.children == (tab,)
    assert [tab.get_title(i) for i in range(2)] == ["Numerical Attributes", "Categorical Attributes"]
    assert pages.built == ["Numerical Attributes"]
    first, second = tab.children
    assert screen.outputs(first) == [cache["Numerical Attributes"]] and screen.outputs(second) == []
    tab.selected_index = 1
    assert screen.outputs(second) == [cache["Categorical Attributes"]]
    assert pages.built == ["Numerical Attributes", "Categorical Attributes"]


def test_section_switcher_reshows_on_its_other_controls_and_nests_frames(kit, screen):
    inner = Pages("Method", "Comparison")
    outer = Pages("Integrity Check")
    dataset = widgets.Dropdown(options=["train", "test"])
    builders = dict(outer.builders)
    builders["Outlier Detection"] = lambda: kit.frame("toggle", inner.builders)[0]
    root, cache, chooser, area = kit.frame("dropdown", builders, stale=lambda: True, also=dataset)
    assert isinstance(chooser, widgets.Dropdown) and list(chooser.options) == ["Integrity Check", "Outlier Detection"]
    dataset.value = "test"
    assert outer.built == ["Integrity Check", "Integrity Check"]
    chooser.value = "Outlier Detection"
    section = shown(screen, area)
    toggle, inner_area = section.children
    toggle.value = "Comparison"
    assert inner.built == ["Method", "Comparison"] and shown(screen, inner_area).children[0].value == "Comparison"


def test_a_page_that_fails_shows_a_notice_and_the_frame_stays_usable(kit, screen):
    pages = Pages("Setting", "Metrics", fail=["Metrics"])
    seen = []
    root, cache, toggle, area = kit.frame("toggle", pages.builders, button_width="23%", before_show=seen.append)
    assert toggle.style.button_width == "23%" and "fit-toggle" not in toggle._dom_classes
    toggle.value = "Metrics"
    (text,) = notices(screen, area)
    assert "ValueError: page Metrics cannot be drawn" in text and "Traceback" not in text
    toggle.value = "Setting"
    assert shown(screen, area) is cache["Setting"]
    assert seen == ["Setting", "Metrics", "Setting"]


def test_button_run_disables_marks_busy_shows_errors_and_restores(kit, screen):
    area = widgets.Output()
    other = widgets.Dropdown(options=["a", "b"])
    off_already = widgets.Checkbox(disabled=True)
    page = widgets.VBox([widgets.HBox([other, off_already])])
    during = []

    def body():
        during.append((button.disabled, other.disabled, list(screen.texts(area))))
        button.click()  # a click during the run is ignored
        if len(during) == 2:
            raise QuibError("No detector is checked.")

    button = kit.run_button(area, body, page)
    assert button.description == "RUN" and button.icon == "play"
    assert button.button_style == "danger" and "pbtn" in button._dom_classes
    button.click()
    assert during == [(True, True, ["HTML"])]  # the busy mark, while the body runs
    (mark,) = screen.outputs(area)
    assert "Computing\u2026" in mark.value and mark.layout.display == "none"
    assert not button.disabled and not other.disabled and off_already.disabled

    button.click()
    assert notices(screen, area)[-1].count("No detector is checked.") == 1
    assert not button.disabled and not other.disabled and off_already.disabled
    assert len(during) == 2


class PageClicks:
    """A kernel whose current message is a click of a page (a session of its own), stamped by the
    page's clock, which runs `offset` seconds behind the kernel's; or a cell's own code once `stamp`
    is None."""

    def __init__(self, offset):
        self.offset, self.stamp, self.session, self.comm_id = offset, None, "page-%s" % offset, None

    def page_now(self):
        return time.time() - self.offset

    def get_parent(self, channel=None):
        if self.stamp is None:
            return {"header": {"msg_type": "execute_request"}}
        date = datetime.datetime.fromtimestamp(self.stamp, datetime.timezone.utc)
        return {"header": {"msg_type": "comm_msg", "date": date, "session": self.session},
                "content": {"comm_id": self.comm_id, "data": {"method": "custom", "content": {"event": "click"}}}}

    def arrives(self, button, data=None):
        """A message of the page for `button` reaches the kernel, which routes it before handling it
        (a kernel with subshells does so on a thread of its own, while the main shell may be busy)."""
        assert button.comm._reply_subshell_for(data or {"method": "custom", "content": {"event": "click"}}, "sub") is None

    def handled(self, button, stamp):
        """The main shell handles that button's click message, made at `stamp` on the page's clock."""
        self.stamp, self.comm_id = stamp, button.comm.comm_id
        button.click()


@pytest.mark.parametrize("offset", [0.0, 1000.0, -1000.0])
def test_a_click_made_during_a_run_does_not_run_once_the_run_is_over(kit, screen, monkeypatch, offset):
    from IPython.core.interactiveshell import InteractiveShell

    page = PageClicks(offset)
    monkeypatch.setattr(InteractiveShell.instance(), "kernel", page, raising=False)
    area, other_area = widgets.Output(), widgets.Output()
    runs = []
    run = kit.run_button(area, lambda: runs.append("run"), None)
    other = kit.run_button(other_area, lambda: runs.append("other"), None)

    page.stamp = page.page_now()
    run.click()
    # a double click, and a click on another button of the page, made at the first click's instant:
    # their messages are handled after the run, the button enabled again
    run.click()
    assert runs == ["run"] and notices(screen, area) == []  # the same press again: dropped
    other.click()
    assert runs == ["run"]
    (notice,) = notices(screen, other_area)
    assert "pressed while another run was going on" in notice
    # clicks made once the run is over run, from the page or from a cell's code
    page.stamp = page.page_now()
    other.click()
    # and from another page, whose clock runs 1,000 s behind this one's: its stamp lies within the
    # last run's length after that run's press, on a clock that is not its own
    behind = PageClicks(offset + 1000.0)
    monkeypatch.setattr(InteractiveShell.instance(), "kernel", behind, raising=False)
    behind.handled(run, behind.page_now())
    monkeypatch.setattr(InteractiveShell.instance(), "kernel", page, raising=False)
    page.stamp = None
    run.click()
    run.click()
    assert runs == ["run", "other", "run", "run", "run"]


def test_a_click_whose_message_arrived_during_a_run_does_not_run_however_late_the_first_press_came(kit, screen,
                                                                                                  monkeypatch):
    from IPython.core.interactiveshell import InteractiveShell

    # On a busy machine the first press's message reaches the kernel two seconds after the page
    # made it: the only gap seen overstates the clocks' offset by as much, and a click made during
    # the run would look made after it by the stamps alone.
    page = PageClicks(0.0)
    page.session = "late-page"  # a page of its own: no quicker message seen before
    monkeypatch.setattr(InteractiveShell.instance(), "kernel", page, raising=False)
    area, other_area = widgets.Output(), widgets.Output()
    runs, made = [], {}

    def body():
        runs.append("run")
        # during the run: the page sends a widget update of the button, a second press of it and a
        # press of another button; each message arrives at once and waits for the run to end
        page.arrives(run, {"method": "update", "state": {"disabled": True}})
        made["again"] = page.page_now()
        page.arrives(run)
        made["other"] = page.page_now()
        page.arrives(other)

    run = kit.run_button(area, body, None)
    other = kit.run_button(other_area, lambda: runs.append("other"), None)
    pressed = page.page_now() - 2.0
    page.arrives(run)
    page.handled(run, pressed)
    page.handled(run, made["again"])
    page.handled(other, made["other"])
    assert runs == ["run"] and notices(screen, area) == []
    (notice,) = notices(screen, other_area)
    assert "pressed while another run was going on" in notice
    # pressed again once the run is over, each runs: a message that arrives after the run's end, or
    # one the kernel did not see arrive (no subshells), and a click from a cell's code
    page.arrives(other)
    page.handled(other, page.page_now())
    page.handled(run, page.page_now())
    page.stamp = None
    run.click()
    assert runs == ["run", "other", "run", "run"]


def test_long_view_shows_busy_state_and_a_failing_view_a_notice(kit, screen):
    level = widgets.IntSlider(value=1, min=0, max=9)
    side = widgets.Dropdown(options=["x", "y"])
    during, areas = [], []

    def draw(level):
        during.append((level, side.disabled, screen.texts(areas[0]) if areas else None))
        if level == 0:
            raise ZeroDivisionError("division by zero")
        print("level", level)

    out = kit.view({"level": level}, draw, busy=True, scope=[side])
    areas.append(out)
    level.value = 3
    assert [d[:2] for d in during] == [(1, True), (3, True)] and during[1][2] == ["HTML"]
    assert not level.disabled and not side.disabled
    level.value = 0
    assert "ZeroDivisionError: division by zero" in notices(screen, out)[0]
    assert not level.disabled


def test_watch_sets_other_controls_and_batch_runs_views_once(kit, screen):
    method = widgets.Dropdown(options=["worst-sample", "worst-cluster"])
    level = widgets.Dropdown(options=[0.1, 0.2])
    area = widgets.Output()
    requested = []

    def switch(method):
        if method == "bad":
            raise QuibError("No such method.")
        cluster = method == "worst-cluster"
        kit.batch(lambda: (setattr(level, "options", [9, 8] if cluster else [0.1, 0.2]),
                           setattr(level, "value", 8 if cluster else 0.2)))

    kit.watch({"method": method}, switch, area)
    kit.view({"level": level, "method": method}, lambda level, method: requested.append((method, level)))
    assert requested[-1] == ("worst-sample", 0.2)
    del requested[:]
    method.value = "worst-cluster"
    # the options and the value moved inside the batch: one request, with both in force
    assert requested == [("worst-cluster", 8)]
    method.options = ["worst-sample", "worst-cluster", "bad"]
    method.value = "bad"
    assert notices(screen, area) == [notices(screen, area)[0]] and "No such method." in notices(screen, area)[0]


def test_messages_status_muted_area_and_step_bar(kit, screen):
    area = widgets.Output()
    with area:
        print("old")
    kit.status(area, "Setting done.", "info")
    (note,) = screen.outputs(area)
    assert "Setting done." in note.value
    kit.status(area, "x", "loud")  # a fault inside an area stays in it, readable
    assert "signal_type should be one of" in notices(screen, area)[-1]
    assert "muted-output" in kit.muted_area()._dom_classes
    bar = kit.steps(["Fitting GLM...", "Fitting XGB2..."], False)
    assert "progress-train" in bar._dom_classes and bar.description == "Fitting XGB2..." and bar.value == 1
    finished = kit.steps(["Fitting GLM..."], True)
    assert finished.layout.display == "none"  # no empty row left behind


def test_quiet_view_shows_a_refusal_once_as_a_notice(kit, screen, recwarn):
    from quib.utils import TestResult, safe_execute

    @safe_execute
    def refuse(bins):
        raise QuibError("bins must be a positive integer, not %d." % bins)

    bins = widgets.IntText(value=0)
    out = kit.shown_view({"bins": bins}, lambda bins: TestResult(msg=refuse(bins).msg))
    assert notices(screen, out) == [notices(screen, out)[0]] and "not 0." in notices(screen, out)[0]
    assert not [w for w in recwarn if "bins" in str(w.message)]


def _chart(label):
    """A stand-in for a chart: a widget a test can tell apart from another."""
    return widgets.HTML("chart %s" % label)


@pytest.mark.parametrize("how", ["figure in the result", "shown by the API", "raised by the view"])
def test_a_refusal_leaves_the_earlier_result_in_place_with_one_notice_beside_it(kit, screen, recwarn, how):
    from IPython.display import display

    from quib.utils import TestResult, safe_execute

    @safe_execute
    def request(bins):
        if bins <= 0:
            raise QuibError("bins must be a positive integer, not %d." % bins)
        if how == "figure in the result":
            return TestResult(figure=_chart(bins))
        display(_chart(bins))
        return TestResult()

    def raising_view(bins):
        res = request(bins)
        if res.msg:
            raise QuibError(res.msg)

    bins = widgets.IntText(value=5)
    if how == "figure in the result":
        out = kit.shown_view({"bins": bins}, request)
    elif how == "shown by the API":
        out = kit.told_view({"bins": bins}, request)
    else:
        out = kit.view({"bins": bins}, raising_view)

    def charts():
        return [w.value for w in screen.outputs(out) if isinstance(w, widgets.HTML) and w.value.startswith("chart")]

    assert charts() == ["chart 5"] and notices(screen, out) == []
    bins.value = 0
    assert charts() == ["chart 5"] and len(notices(screen, out)) == 1 and "not 0." in notices(screen, out)[0]
    bins.value = -2  # a second refusal: its notice replaces the first, the result still stays
    assert charts() == ["chart 5"] and len(notices(screen, out)) == 1 and "not -2." in notices(screen, out)[0]
    bins.value = 7
    assert charts() == ["chart 7"] and notices(screen, out) == []


def test_a_refused_run_or_status_keeps_the_result_but_not_earlier_messages(kit, screen):
    area = widgets.Output()
    clicks = []

    def body():
        clicks.append(1)
        if len(clicks) == 1:
            kit.status(area, "Model Training Done", "info")
            from IPython.display import display

            display(_chart("board"))
        else:
            raise QuibError("The run name of GLM is empty: type a name.")

    def shown():
        return [w.value for w in screen.outputs(area) if w.layout.display != "none"]

    button = kit.run_button(area, body, None)
    button.click()
    assert "Model Training Done" in shown()[0] and shown()[1:] == ["chart board"]
    button.click()  # the earlier run's message goes, its leaderboard stays beside the refusal
    assert "The run name of GLM is empty" in shown()[0] and shown()[1:] == ["chart board"]
    kit.status(area, "Please select method first", "error")  # the status of a refusal, too
    assert "Please select method first" in shown()[0] and shown()[1:] == ["chart board"]


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("kind, value, box_bounds, refused", [
    ("positive_int", 5, (1, 100), [0, -3, 2.5]),
    ("grid", 20, (2, 100), [1, 0]),
    ("fraction", 0.999, (0.0001, 1.0), [NAN, INF, 0.0, 1.5]),
    ("at_least_zero", 0.8, (0.0, 100.0), [NAN, INF, -INF, -0.1]),
    ("finite", 0.5, None, [NAN, INF, -INF]),
])
def test_number_boxes_are_bounded_by_the_kind_and_refuse_what_it_refuses_in_the_page(kit, kind, value, box_bounds, refused):
    box, check = kit.number_box(None, "segment_bins", kind, value, 100, 0.0001 if kind == "fraction" else 1)
    assert box.value == value and check(box.value) == value
    if box_bounds is None:
        assert isinstance(box, widgets.FloatText)  # any finite number: no bounds, only the rule
    else:
        assert (box.min, box.max) == box_bounds
        box.value = -10**9 if isinstance(box, widgets.BoundedIntText) else -INF  # never below its least value
        assert box.value == box_bounds[0]
    for bad in refused:
        with pytest.raises(QuibError, match=r"^Bins must be .*not %s\.$" % re.escape(repr(bad))):
            check(bad)


def test_a_number_box_follows_the_desks_declared_kind_where_there_is_one(kit, panel_pipelines):
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI

    api = SegmentedDiagnoseAPI(panel_pipelines["linear"])
    # the desk declares segment_bins a positive integer: its box starts at 1 whatever the page guessed
    box, check = kit.number_box(api, "segment_bins", "grid", 5, 100, 1)
    assert box.min == 1 and check(1) == 1


def test_controls_carry_the_house_defaults(kit):
    c = kit.controls()
    assert (c["int_box"].min, c["int_box"].max, c["int_box"].value) == (1, 100, 10)
    assert (c["float_box"].min, c["float_box"].max) == (0.01, 0.99)
    assert c["checkbox"].indent is False and c["checkbox"].description == "Centered"
    assert c["labelled"].children[0].children[0].children[0].value == "Sliced:"
    assert c["text"].placeholder == "a name"
    for slider in (c["slider"], c["range"]):
        assert slider.continuous_update is False and slider.readout_format == ".2f"
    assert c["range"].value == (0.2, 0.8)
    icon = c["icon"]
    assert icon.description == "" and icon.icon == "cog" and icon.tooltip == "Settings"
    assert {"pbtn", "icon-btn"} <= set(icon._dom_classes)
    assert c["upload"].accept == ".csv" and kit.uploaded(c["upload"]) == []


@pytest.mark.parametrize("bounds", [(0.9, 5.0), (-3.0, -2.0), (0.1, 0.2)])
def test_slider_bounds_move_in_an_order_ipywidgets_takes(kit, bounds):
    slider = widgets.FloatRangeSlider(value=(0.2, 0.8), min=0, max=1)
    kit.set_bounds(slider, *bounds)
    assert (slider.min, slider.max) == bounds
    with pytest.raises(QuibError, match="lower bound"):
        kit.set_bounds(slider, 2.0, 1.0)


def test_uploaded_files_read_both_value_layouts():
    from quib.dashboard.component import uploaded_files

    class Upload:
        def __init__(self, value):
            self.value = value

    eight = ({"name": "a.csv", "type": "text/csv", "size": 3, "content": memoryview(b"x,y")},)
    seven = {"a.csv": {"metadata": {"name": "a.csv"}, "content": b"x,y"}}
    assert uploaded_files(Upload(eight)) == uploaded_files(Upload(seven)) == [{"name": "a.csv", "content": b"x,y"}]


def test_named_handles_are_found_through_any_container(kit):
    target = kit.named(widgets.Dropdown(options=["a"]), "select_col")
    root = widgets.VBox([widgets.HTML("x"), widgets.HBox([widgets.Box([target])])])
    assert kit.find(root, "select_col") is target and kit.find(root, "missing") is None


@pytest.mark.parametrize("api", [None, "a text", 3])
def test_wrong_api_objects_are_refused_naming_the_argument(kit, api):
    with pytest.raises(QuibError, match=r"ExplainPanel needs an ExplainAPI as `reasondesk`; got "):
        kit.require_api(api)


def test_a_pipeline_or_data_set_is_refused_as_an_api(kit, panel_pipelines):
    pipe = panel_pipelines["linear"]
    for wrong, name in ((pipe, "ModelPipeline"), (pipe.dataset, "DataSet")):
        with pytest.raises(QuibError, match="got a %s" % name):
            kit.require_api(wrong)


@pytest.mark.parametrize("platform, widths", [("colab", ("36%", "18%")), ("jupyter", ("45%", "1%")), (None, ("45%", "1%"))])
def test_setup_sets_widths_by_platform(kit, platform, widths):
    class Panel:
        pass

    p = Panel()
    kit.setup(p, platform)
    assert (p.widget_size, p.space_size, p.space_style, p.platform) == widths + ("space-between", platform)


def test_desk_dropdowns_offer_the_declared_members(kit, panel_pipelines):
    from quib.workflow.versusdesk import CompareAPI

    api = CompareAPI([panel_pipelines["linear"], panel_pipelines["gbm"]])
    assert list(kit.desk_dropdown(api, "distance_metric").options) == ["PSI", "WD1", "KS"]
    assert list(kit.desk_dropdown(api, "psi_buckets").options) == ["uniform", "quantile"]
    with pytest.raises(QuibError, match="no members for figsize"):
        kit.desk_dropdown(api, "figsize")


def test_styled_tables_hide_the_index_format_numbers_and_colour_rows(kit):
    import pandas as pd

    frame = pd.DataFrame({"Metric": ["AIR", "SMD"], "Value": [0.81234, 31.5]}, index=["r0", "r1"])
    html = kit.table(frame, formats={"Value": "{:.2f}", "absent": "{:.1f}"}, row_styles={"r1": "background-color: #fdd"}).to_html()
    assert "0.81" in html and "0.81234" not in html and "background-color: #fdd" in html
    assert ">r0<" not in html
    assert ">r0<" in kit.table(frame, hide_index=False).to_html()
    assert kit.table(None) is None
    assert QbWidget.table(None).value == ""


@pytest.mark.parametrize("hide_index", [True, False])
def test_a_styled_table_is_text_that_no_typesetter_reads(hide_index):
    """Every panel table is marked for the notebook's typesetters to pass over, so a name with two
    dollar signs reads as typed, and its cells are text, not markup."""
    import re

    import pandas as pd

    from quib.dashboard.component import style_table

    name = "Mailed check, US$ 5 to $10 fee"
    frame = pd.DataFrame({"Group": [name, "49.0<=age<inf"], "AIR": [0.8, 1.0]}, index=[name, "b"])
    html = style_table(frame, formats={"AIR": "{:.2f}"}, hide_index=hide_index).to_html()
    (table,) = re.findall(r"<table[^>]*>", html)
    assert {"tex2jax_ignore", "mathjax_ignore"} <= set(re.search(r'class="([^"]*)"', table).group(1).split())
    assert ">%s<" % name in html and "49.0&lt;=age&lt;inf" in html and "<inf" not in html


# ---------------------------------------------------------------- parameter forms

def _regression_and_classification_tables(panel_pipelines):
    from quib.config.knobsheet import model_name_items, model_param_items, model_param_specific, od_param_items

    tables = []
    for pipe in (panel_pipelines["linear"], panel_pipelines["tree"]):
        table = model_param_specific(model_param_items, pipe.dataset)
        tables += [(model_name_items[k], items) for k, items in table.items()]
    return tables + [(k.upper(), items) for k, items in od_param_items.items()]


def test_parameter_forms_build_for_every_model_and_detector_key(panel_pipelines):
    from quib.dashboard.component import ModelParameterPanel

    kinds = {"BoundedIntText": widgets.BoundedIntText, "BoundedFloatText": widgets.BoundedFloatText,
             "Dropdown": widgets.Dropdown, "Text": widgets.Text, "TagsInput": widgets.TagsInput}
    for name, items in _regression_and_classification_tables(panel_pipelines):
        form = ModelParameterPanel(name, items)
        shown = {entry[2]: entry for entry in items.values() if entry[0]}
        assert list(form.model_config) == list(shown), name
        for label, control in form.model_config.items():
            kind, args = shown[label][:2]
            assert type(control) is kinds[kind], (name, label)
            if kind != "Text":
                assert control.value == args[0]
        if "Feature_increasing" in shown:
            assert list(form.model_config["Feature_increasing"].allowed_tags) == ["tenure", "income", "zone", "age"]
        panel = form.parameter_panel()
        assert panel is form.parameter_panel() and "form" in panel._dom_classes
        assert name in panel.children[0].value
        assert panel.children[1].children[0].children[0].children[0].value == "Run name:"


def test_the_hbos_bins_box_starts_at_the_least_count_the_detector_takes():
    from quib.config.knobsheet import od_param_items
    from quib.dashboard.component import ModelParameterPanel
    from quib.data.outlier_detection import QbOD

    box = ModelParameterPanel("HBOS", od_param_items["hbos"]).model_config["n_bins"]
    box.value = 1
    rows = np.random.default_rng(0).normal(size=(60, 3))
    QbOD["hbos"](n_bins=box.value).fit(rows)  # the least value the box holds is one the detector takes
    with pytest.raises(Exception):
        QbOD["hbos"](n_bins=box.value - 1).fit(rows)


def test_run_names_default_unique_per_model_and_bad_tables_are_refused():
    from quib.dashboard.component import ModelParameterPanel

    items = {"max_depth": ["BoundedIntText", [5, 1, 100], "Max_depth", 5]}
    names = [ModelParameterPanel("Tree", items).model_tuning_name.value for _ in range(3)]
    assert len(set(names)) == 3 and all(n.startswith("Tree-") for n in names)
    with pytest.raises(QuibError, match="widget kind 'Slider'"):
        ModelParameterPanel("Tree", {"x": ["Slider", [1], "X", 1]})
    with pytest.raises(QuibError, match="parameter table of one model key"):
        ModelParameterPanel("Tree", None)


class Trainer:
    """The panel attributes the checklist reads and writes."""

    def __init__(self, keys):
        from quib.config.knobsheet import od_param_items

        self.model_item = {k: od_param_items[k] for k in keys}
        self.model_name_dict = {k: k.upper() + " detector" for k in keys}
        self.model_info_dict, self.click_dict = {}, {}


def test_checklist_rows_follow_the_table_and_show_one_form_at_a_time(kit, screen):
    trainer = Trainer(["pca", "if", "knn"])
    config = widgets.Output()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the settings icon draws no notice about its name
        box = kit.checklist(trainer, config, checked=True, relabel=True)
    assert "list" in box._dom_classes and trainer.last_but == 0
    assert trainer.model_info_dict["pca"]["button"].icon == "cog"
    assert [row.children[0].description for row in box.children] == ["PCA detector", "IF detector", "KNN detector"]
    assert all(row.children[0].value for row in box.children)
    record = trainer.model_info_dict["if"]
    assert list(record) == ["tuning_name", "parameter", "parameter_panel", "check", "button", "box"]
    form = record["parameter_panel"]
    assert form.children[0].value == "<h4 style='margin: 10px 0px;'>Customize Model</h4>"
    assert form.children[1].children[0].children[0].children[0].value == "Method name:"

    pca, iforest = trainer.model_info_dict["pca"]["button"], record["button"]
    pca.click()
    iforest.click()
    assert screen.outputs(config) == [form] and trainer.last_but == "if"
    iforest.click()
    assert screen.outputs(config) == [] and trainer.last_but == 0
    iforest.click()
    assert screen.outputs(config) == [form]

    kit.checklist(trainer, config)  # a rebuild: the open key's first click opens its new form
    trainer.model_info_dict["if"]["button"].click()
    assert screen.outputs(config) == [trainer.model_info_dict["if"]["parameter_panel"]]
    assert not trainer.model_info_dict["if"]["check"].value
    assert "list" in kit.checklist(Trainer([]), config)._dom_classes


# ---------------------------------------------------------------- every panel, as a table

def _walk(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from _walk(child)


def _glm_pipeline():
    from quib.data.base import DataSet
    from quib.models import GLMRegressor
    from quib.workflow.pipeline import ModelPipeline
    from tests.conftest import _panel_frame

    frame = _panel_frame(200, 3, missing=False)
    frame["spend"] = 0.5 * frame["tenure"] - 0.1 * frame["age"] + (frame["zone"] == "north") * 5.0
    ds = DataSet(frame, "spend", task_type="regression", feature_types={"zone": "categorical"}, random_state=0)
    return ModelPipeline(ds, GLMRegressor(feature_names=ds.feature_names, feature_types=ds.feature_types)).fit()


def _members_of(api, argument, show):
    """What the desk declares for an argument: for the show key where it has a kind of its own there."""
    general = None
    for d in api._arguments():
        if d["name"] != argument or d["members"] is None:
            continue
        if d["shows"] is None:
            general = list(d["members"])
        elif show in d["shows"]:
            return list(d["members"])
    return general


# The panels over the data quality, feature selection and fairness APIs run on the stand-ins of
# their own tests, which declare what the real APIs declare (held below). The data and two-sample
# panels are pages without a frame; the training panel is one page, with no frame.
PANELS = ["ExplainPanel", "SegmentedPanel", "ModelComparePanel", "InterpretPanel", "DataQualityPanel",
          "FeatureSelectPanel", "FairnessPanel", "FairnessComparePanel", "DataPanel", "TwoSampleTestPanel"]


def _prepared_data_api():
    from quib.workflow.recorddesk import DataAPI
    from tests.test_dashboard_recordview import user_frame

    api = DataAPI()
    api.sampleingest(data=user_frame())
    assert api.prepare_data(target="churn", silent=True).msg is None
    return api


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", PANELS)
def test_every_panel_has_one_frame_and_offers_the_desks_declared_members(screen, panel_pipelines, name):
    from quib.dashboard.contrastview import TwoSampleTestPanel
    from quib.dashboard.cullview import FeatureSelectPanel
    from quib.dashboard.hygieneview import DataQualityPanel
    from quib.dashboard.insightview import InterpretPanel
    from quib.dashboard.parityview import FairnessComparePanel, FairnessPanel
    from quib.dashboard.reasonview import ExplainPanel
    from quib.dashboard.recordview import DataPanel
    from quib.dashboard.sliceview import SegmentedPanel
    from quib.dashboard.versusview import ModelComparePanel
    from quib.workflow.insightdesk import InterpretAPI
    from quib.workflow.reasondesk import ExplainAPI
    from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
    from quib.workflow.versusdesk import CompareAPI
    from tests.test_dashboard_cullview import RecordingDesk
    from tests.test_dashboard_hygieneview import _quality
    from tests.test_dashboard_parityview import RecordingCompare, RecordingFairness

    linear, gbm = panel_pipelines["linear"], panel_pipelines["gbm"]
    builders = {
        "ExplainPanel": lambda: (ExplainAPI(linear), lambda api: ExplainPanel(api).explain_all_panel()),
        "SegmentedPanel": lambda: (SegmentedDiagnoseAPI(linear), lambda api: SegmentedPanel("jupyter", api).whole_sliceview()),
        "ModelComparePanel": lambda: (CompareAPI([linear, gbm]), lambda api: ModelComparePanel(api).compare_all_panel()),
        "InterpretPanel": lambda: (InterpretAPI(_glm_pipeline()), lambda api: InterpretPanel(api).interpret_all_panel()),
        "DataQualityPanel": lambda: (_quality(leave_out_missing=True),
                                     lambda api: DataQualityPanel("jupyter", api).train_all_panel()),
        "FeatureSelectPanel": lambda: (RecordingDesk(), lambda api: FeatureSelectPanel(api, "jupyter").cullview()),
        "FairnessPanel": lambda: (RecordingFairness(), lambda api: FairnessPanel(api).parityview()),
        "FairnessComparePanel": lambda: (RecordingCompare(), lambda api: FairnessComparePanel(api).compare_all_panel()),
        "DataPanel": lambda: (_prepared_data_api(), lambda api: DataPanel(api).data_prepare_panel()),
        "TwoSampleTestPanel": lambda: (_prepared_data_api(), lambda api: TwoSampleTestPanel(api).contrastview()),
    }
    api, build = builders[name]()
    root = build(api)
    switchers = [w for w in _walk(root) if getattr(w, "_qb_frame", False)]
    controls = {id(w): w for w in _walk(root) if hasattr(w, "_qb_argument")}
    if name in ("DataPanel", "TwoSampleTestPanel"):
        assert switchers == []
    else:
        (switcher,) = switchers
        for label in switcher.options:  # every page, as it is shown
            switcher.value = label
            pages = [item for area in screen._areas.values() for item in area[1] if hasattr(item, "children")]
            controls.update({id(w): w for page in [root] + pages for w in _walk(page) if hasattr(w, "_qb_argument")})
    for control in controls.values():
        values = [o[1] if isinstance(o, tuple) else o for o in control.options]
        assert values == _members_of(api, control._qb_argument, control._qb_show), (name, control._qb_argument)
    offered = {control._qb_argument for control in controls.values()}
    expected = {"SegmentedPanel": {"distance_metric"}, "ModelComparePanel": {"distance_metric"},
                "DataQualityPanel": {"distance_metric"}, "FeatureSelectPanel": {"corr_algorithm"},
                "DataPanel": {"split_method"}, "TwoSampleTestPanel": {"distance_metric"},
                "FairnessPanel": {"favorable_class", "distance_metric"}, "FairnessComparePanel": {"favorable_class"}}
    assert expected.get(name, offered) <= offered


def _fairness_apis(pipeline):
    from quib.workflow.paritydesk.paritydesk import FairnessAPI
    from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI

    return FairnessAPI(pipeline), FairnessCompareAPI({"tree": pipeline, "again": pipeline})


@pytest.mark.filterwarnings("ignore")
def test_the_stand_ins_declare_what_the_real_apis_declare(panel_pipelines):
    """The panels' own tests run on stand-ins: each declares, for the arguments it declares, what
    the real API declares, so that the table test above holds the panels against the real lists."""
    from quib.workflow.recorddesk import DataAPI
    from tests.test_dashboard_cullview import RecordingDesk
    from tests.test_dashboard_parityview import RecordingCompare, RecordingFairness
    from tests.test_dashboard_recordview import StandIn
    from tests.test_dashboard_scoutview import Recording

    fairness, compare = _fairness_apis(panel_pipelines["tree"])
    pairs = [(RecordingDesk(), DataAPI()), (StandIn(), DataAPI()), (Recording(), DataAPI()),
             (RecordingFairness(), fairness), (RecordingCompare(), compare)]
    for stand_in, real in pairs:
        declared = stand_in._arguments()
        names = {d["name"] for d in declared}
        assert names and declared == [d for d in real._arguments() if d["name"] in names], type(stand_in).__name__
    assert {"distance_metric", "favorable_class", "segment_bins", "thresholding_bins"} <= {
        d["name"] for d in RecordingFairness()._arguments()}


def test_a_message_that_only_tells_is_not_shown_as_an_error(screen):
    from quib.exceptions import QuibInfo
    from quib.utils import TestResult, quietly, safe_execute

    def nothing_found():
        raise QuibInfo("No outlier")

    def refused():
        raise QuibError("bins must be a positive integer, not 0.")

    shown = []
    for request in (nothing_found, refused):
        res = quietly(safe_execute(request))
        res.show_message()
        shown.append((res.msg, res.signal, screen.cell[-1].value))
    errors = QbWidget.notification(text="x", signal_type="error").value.split("x")[0]
    told = QbWidget.notification(text="x", signal_type="info").value.split("x")[0]
    assert [(msg, signal) for msg, signal, _ in shown] == [("No outlier", "info"),
                                                           ("bins must be a positive integer, not 0.", "error")]
    assert shown[0][2].startswith(told) and shown[1][2].startswith(errors)
    assert TestResult(msg="x").signal == "error"
