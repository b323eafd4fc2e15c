"""Layout pieces of the panels: aligned input grids, the original-scale control, the parameter form
of one model or detector, the styled result tables, the files of an upload control, and what the
panels' output areas show."""

import itertools

import ipywidgets as widgets
import numpy as np
import pandas as pd
from packaging import version

from ..exceptions import QuibError, module_keywords_named

__all__ = ["col_align_input_template", "original_scale_widget", "ModelParameterPanel", "style_table", "as_typed",
           "as_words", "uploaded_files", "pd_old_version", "enter_area", "leave_area", "restore_area", "PASSING",
           "offer_features", "features_changed"]

# Every cell of an input grid has this height, so that the i-th label of a column stands level with
# the i-th control of the next one.
ROW_HEIGHT = "36px"

# pandas 1.3.5 and older hide a Styler's index with hide_index(); later ones with hide().
pd_old_version = version.parse(pd.__version__) <= version.parse("1.3.5")

_WIDGETS_8 = version.parse(widgets.__version__) >= version.parse("8.0.0")


def _row_of_grid(widget):
    """``widget`` as one row of a grid column: ROW_HEIGHT high (unless its layout sets a height) with
    its content centred, so that the i-th label of a column stands level with the i-th control of
    the next one. The widget itself is the column's child: a page reaches it by position."""
    if widget.layout.height is None:
        widget.layout.height = ROW_HEIGHT
    if widget.layout.align_items is None:
        widget.layout.align_items = "center"
    widget.add_class("form-cell")
    return widget


def col_align_input_template(cols_elements, cols_width, layout=None):
    """Lays columns of widgets side by side.

    Each entry of ``cols_elements`` is a list of widgets shown top to bottom in that column, or a
    spacer function (``QbWidget.margin_right``) that makes a gap column; ``cols_width`` gives each
    column's CSS width; ``layout`` (an ipywidgets ``Layout``) is the row's own, full width and its
    columns aligned at the top unless it says otherwise. Returns one ``HBox`` whose children are the
    columns in order, each holding its widgets in order: a page reaches a control by position. The
    row is of class ``qb-form-row`` and its gap columns of class ``qb-form-gap``: the style sheet
    wraps a row that has no room only at its gap columns, so a label stays beside its control.
    """
    if len(cols_elements) != len(cols_width):
        raise QuibError("cols_elements and cols_width should have the same length, got %d and %d."
                        % (len(cols_elements), len(cols_width)))
    if layout is None:
        layout = widgets.Layout()
    elif not isinstance(layout, widgets.Layout):
        raise QuibError("layout should be an ipywidgets Layout, got %s." % type(layout).__name__)
    if layout.width is None:
        layout.width = "100%"
    if layout.align_items is None:
        layout.align_items = "flex-start"
    columns = []
    for elements, width in zip(cols_elements, cols_width):
        if callable(elements) and not isinstance(elements, (list, tuple)):
            gap = elements(width)
            gap.add_class("qb-form-gap")
            columns.append(gap)
            continue
        columns.append(widgets.VBox([_row_of_grid(w) for w in elements],
                                    layout=widgets.Layout(width=width, min_width=width if width.endswith("px") else None)))
    row = widgets.HBox(columns, layout=layout)
    row.add_class("qb-form-row")
    return row


def original_scale_widget():
    """The "Shown in original scale:" checkbox (unticked) and a row showing it, as a pair."""
    control = widgets.Checkbox(value=False, indent=False, layout=widgets.Layout(width="auto"))
    label = widgets.HTML("Shown in original scale:")
    box = widgets.HBox([label, control], layout=widgets.Layout(align_items="center", justify_content="flex-start"))
    return control, box


# ---------------------------------------------------------------- parameter forms

_LABEL_WIDTH = "150px"
_INPUT_WIDTH = "60%"


def _tags_input(value, allowed):
    if not _WIDGETS_8:  # the tag widget's front end needs ipywidgets 8: the list is typed as text
        return widgets.Text(value=",".join(str(v) for v in value), placeholder='0,1... or "f0","f1"...')
    # ipywidgets' own tag input: the same front-end model as quib.dashboard.widgets.TagsInput,
    # which stands a layer above this companion.
    return widgets.TagsInput(value=list(value), allowed_tags=list(allowed), allow_duplicates=False)


def _input(kind, args, label):
    """The input widget of one parameter entry [kind, widget arguments, label, default]."""
    layout = widgets.Layout(width="95%")
    if kind in ("BoundedIntText", "BoundedFloatText"):
        value, lo, hi = args
        return getattr(widgets, kind)(value=value, min=lo, max=hi, layout=layout)
    if kind == "Dropdown":
        value, options = args
        return widgets.Dropdown(value=value, options=list(options), layout=layout)
    if kind == "Text":
        value, placeholder = args
        return widgets.Text(value=str(value), placeholder=str(placeholder), layout=layout)
    if kind == "TagsInput":
        value, allowed = args
        return _tags_input(value, allowed)
    raise QuibError("The parameter %r has the widget kind %r, which a parameter form cannot show." % (label, kind))


class ModelParameterPanel:
    """The parameter form of one model or outlier detector.

    Built from the display name and the key's parameter table: parameter key to
    [widget kind, widget arguments, label, default]. An entry of kind "" is not shown (its default
    is used). ``model_tuning_name`` is the run-name input, whose default is unique for each form of
    one name (XGB2-1, XGB2-2 ...), so that runs left at their default never share a name;
    ``model_config`` maps each shown parameter's label to its input; ``parameter_panel()`` gives
    the form: ``children[0]`` its heading, ``children[1]`` the run-name row (its label at
    ``children[1].children[0].children[0].children[0]``, held in a box of its own that is the
    row's first cell), ``children[2]`` the parameter rows.
    """

    _runs = {}

    def __init__(self, model_name, parameter_items):
        if not isinstance(parameter_items, dict):
            raise QuibError("ModelParameterPanel needs the parameter table of one model key (a dict), got %s."
                            % type(parameter_items).__name__)
        self.model_name = model_name
        self.parameter_items = parameter_items
        count = self._runs.setdefault(str(model_name), itertools.count(1))
        self.model_tuning_name = widgets.Text(value="%s-%d" % (model_name, next(count)), layout=widgets.Layout(width="95%"))
        self.model_config = {}
        for key, entry in parameter_items.items():
            if len(entry) != 4:
                raise QuibError("The parameter %r should be [widget kind, widget arguments, label, default]." % key)
            kind, args, label, _ = entry
            if kind == "":
                continue
            self.model_config[label] = _input(kind, args, label)
        self._panel = None

    def parameter_panel(self):
        """The form widget (the same one on every call)."""
        if self._panel is None:
            heading = widgets.HTML("<h4 style='margin: 10px 0px;'>%s</h4>" % self.model_name)
            # The label sits in a box of its own, the row's first cell: the checklists relabel it
            # there, one level below the cell.
            label = widgets.Box([widgets.HTML("Run name:")])
            run_row = col_align_input_template([[label], [self.model_tuning_name]], [_LABEL_WIDTH, _INPUT_WIDTH])
            labels = [widgets.HTML(label.strip() + ":") for label in self.model_config]
            rows = col_align_input_template([labels, list(self.model_config.values())], [_LABEL_WIDTH, _INPUT_WIDTH])
            self._panel = widgets.VBox([heading, run_row, rows])
            self._panel.add_class("form")
        return self._panel


# ---------------------------------------------------------------- tables and uploads

# The classes under which the notebook's typesetter reads no mathematics: what a panel writes are
# names and numbers, whatever dollar signs they hold.
from ..utils import NOT_TYPESET  # noqa: E402


def style_table(frame, formats=None, row_styles=None, hide_index=True):
    """A pandas Styler of ``frame`` for a panel: ``formats`` maps a column to its number format,
    ``row_styles`` an index label to a CSS text for the whole row (rows it does not name stay
    plain), and the index is hidden unless ``hide_index`` is false. ``frame`` None gives None."""
    if frame is None:
        return None
    # Cells and labels are text, not markup: a group named "49.0<=age<inf" would lose "<inf" to the
    # page as an unknown tag, and one named "US$ 5 to $10" would lose its dollar signs to the
    # page's typesetter, which reads what stands between two of them as mathematics (escaping
    # leaves "$" as it is): the table carries the classes the typesetter passes over.
    styler = frame.style.format(escape="html").set_table_attributes('class="%s"' % NOT_TYPESET)
    if hasattr(styler, "format_index"):
        styler = styler.format_index(escape="html", axis=0).format_index(escape="html", axis=1)
    if formats:
        styler = styler.format({k: v for k, v in formats.items() if k in frame.columns}, escape="html")
    if row_styles:
        styler = styler.apply(lambda row: [row_styles.get(row.name, "")] * len(row), axis=1)
    if hide_index:
        styler = styler.hide_index() if pd_old_version else styler.hide()
    return styler


class _Typed:
    """A table as IPython displays it, its HTML inside a block the typesetters pass over."""

    def __init__(self, table, options):
        self.table = table
        self.options = options

    def _repr_mimebundle_(self, include=None, exclude=None):
        table = self.table
        html = None
        if not self.options and hasattr(table, "_repr_html_"):
            html = table._repr_html_()
        if html is None:  # HTML of the options given, or of a frame whose notebook form is turned off
            html = table.to_html(**self.options)
        plain = getattr(table, "data", table) if hasattr(table, "export") else table  # a Styler: its frame
        return {"text/html": '<div class="%s">%s</div>' % (NOT_TYPESET, html), "text/plain": repr(plain)}


def as_typed(table, **to_html):
    """What IPython's display shows of ``table`` (a data frame or a Styler, as the table itself
    shows it, or as its ``to_html`` with the options given) with every name as typed: its HTML is
    marked for the notebook's typesetters to pass over, so that a value such as "US$ 1k to $2k" is
    no mathematics. A two-dimensional array is shown as a table of its rows and numbered columns,
    not as its printout; anything else that has no HTML form is shown as it is."""
    if isinstance(table, np.ndarray):
        table = pd.DataFrame(table)
    if not hasattr(table, "to_html"):
        return table
    return _Typed(table, to_html)


def as_words(value, empty="-"):
    """A cell holding a list (a tuple, an array) as a person writes it: its items joined by
    commas ("13, 16, 42"), ``empty`` for no item; any other value unchanged."""
    if not isinstance(value, (list, tuple, np.ndarray)):
        return value
    items = [str(item) for item in (np.ravel(value) if isinstance(value, np.ndarray) else value)]
    return ", ".join(items) if items else empty


def uploaded_files(upload):
    """The files of a FileUpload control as a list of {"name", "content"} (content as bytes), in
    the order uploaded, from the value of ipywidgets 8 (a tuple of dicts) or 7 (a dict from name to
    {"metadata", "content"})."""
    value = upload.value
    if isinstance(value, dict):
        return [{"name": name, "content": bytes(item["content"])} for name, item in value.items()]
    return [{"name": item["name"], "content": bytes(item["content"])} for item in value]


# ---------------------------------------------------------------- what an output area shows

# A refused action leaves the result its output area showed in place, with the notice beside it.
# The panel kit enters every output area it writes into through enter_area and leaves it through
# leave_area; while one is entered, IPython's display publisher is wrapped, so that each display
# and clear that reaches the innermost area is kept as the notebook shows it. restore_area puts
# back what the area showed when the action began. A widget marked PASSING ("notice" for a
# message, "mark" for the busy mark) is shown but is no part of a result: it is not put back,
# though the messages the refused action itself gave before it failed stay.
PASSING = "_qb_passing"

_WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"
_SHOWN = "_qb_shown"  # (data, metadata, number) of each display the area holds, in order
_PENDING = "_qb_clear_pending"  # a clear that waits for the next display
_BEFORE = "_qb_before"  # what the area showed when the action now running began
_SINCE = "_qb_since"  # the number of the last display before the action began

_entered = []  # the areas entered, the innermost last
_wrapped = []  # (shell, the publisher it had) while areas are entered
_displays = itertools.count(1)  # numbers the displays kept, in the order they are made


def _shell():
    from IPython.core.interactiveshell import InteractiveShell

    return InteractiveShell.instance() if InteractiveShell.initialized() else None


def _widget_of(data):
    """The live widget a display shows, None for a display of no widget; False for a widget that
    is closed (a bar taken off the page)."""
    view = data.get(_WIDGET_VIEW) if isinstance(data, dict) else None
    if view is None:
        return None
    try:
        from ipywidgets.widgets.widget import _instances
    except ImportError:  # ipywidgets 7 keeps its widgets on the class
        _instances = widgets.Widget.widgets
    return _instances.get(view.get("model_id"), False)


def _part_of_result(data):
    widget = _widget_of(data)
    return widget is None or (widget is not False and not getattr(widget, PASSING, False))


def _message_in_sight(data):
    widget = _widget_of(data)
    return bool(widget) and getattr(widget, PASSING, None) == "notice" and widget.layout.display != "none"


class _AreaPublisher:
    """IPython's display publisher while the kit's areas are entered: it passes every call on and
    keeps, for the innermost area, what the call leaves in sight."""

    def __init__(self, inner):
        self._inner = inner

    def publish(self, data, metadata=None, **kwargs):
        if _entered and not kwargs.get("update"):
            area = _entered[-1]
            shown = [] if getattr(area, _PENDING, False) else getattr(area, _SHOWN, [])
            setattr(area, _PENDING, False)
            setattr(area, _SHOWN, shown + [(data, metadata, next(_displays))])
        return self._inner.publish(data, metadata=metadata, **kwargs)

    def clear_output(self, wait=False):
        if _entered:
            area = _entered[-1]
            if wait:
                setattr(area, _PENDING, True)
            else:
                setattr(area, _SHOWN, [])
                setattr(area, _PENDING, False)
        return self._inner.clear_output(wait)

    def __getattr__(self, name):
        return getattr(self._inner, name)


def enter_area(area):
    """The kit enters ``area`` (an ipywidgets Output): what it shows is kept from now on, and, on
    the outermost entry, what it shows now is what a refusal puts back."""
    shell = _shell()
    if not _entered and shell is not None:
        _wrapped.append((shell, shell.display_pub))
        shell.display_pub = _AreaPublisher(shell.display_pub)
    if not any(a is area for a in _entered):
        shown = getattr(area, _SHOWN, [])
        setattr(area, _BEFORE, [item for item in shown if _part_of_result(item[0])])
        setattr(area, _SINCE, max([item[2] for item in shown], default=0))
    _entered.append(area)


def leave_area(area):
    """The kit leaves ``area``; once no area is entered, the publisher is IPython's own again."""
    for i in range(len(_entered) - 1, -1, -1):
        if _entered[i] is area:
            del _entered[i]
            break
    if not _entered and _wrapped:
        shell, publisher = _wrapped.pop()
        if isinstance(shell.display_pub, _AreaPublisher):
            shell.display_pub = publisher


def restore_area(notice=None):
    """A refusal in the innermost area entered: the area is cleared and shows the messages the
    action gave before it was refused, ``notice`` (a widget), then what the area showed when the
    action began (less its messages and busy marks), so that the earlier result stays in sight
    beside the notice. Outside the kit's areas, only the notice."""
    from IPython.display import clear_output, display, publish_display_data

    area = _entered[-1] if _entered else None
    before = getattr(area, _BEFORE, [])
    since = getattr(area, _SINCE, 0)
    own = [item for item in getattr(area, _SHOWN, []) if item[2] > since and _message_in_sight(item[0])]
    if area is not None:
        clear_output()
    for data, metadata, _ in own:
        publish_display_data(data, metadata)
    if notice is not None:
        display(notice)
    for data, metadata, _ in before:
        if _part_of_result(data):
            publish_display_data(data, metadata)


# ---------------------------------------------------------------- features offered by several panels

# The selectors of a data set's features that panels offer: (the data set, the selector, both
# held weakly, and what changes the selector), one list for every panel module of the process.
_OFFERED = []


def offer_features(dataset, selector, refresh):
    """Lists ``selector`` (a widget offering the features of ``dataset``) so that
    ``features_changed(dataset)`` calls ``refresh(selector, feature_names)``; a panel that is gone
    is forgotten."""
    import weakref

    _OFFERED.append((weakref.ref(dataset), weakref.ref(selector), refresh))


def features_changed(dataset):
    """Every selector listed over ``dataset`` offers the features it uses now."""
    for entry in list(_OFFERED):
        held, selector = entry[0](), entry[1]()
        if held is None or selector is None:
            _OFFERED.remove(entry)
        elif held is dataset:
            entry[2](selector, list(dataset.feature_names))

module_keywords_named(globals())
