"""Layout pieces of the panels: aligned input grids, the original-scale control, the parameter form
of one model or detector, the styled result tables and the files of an upload control."""

import itertools

import ipywidgets as widgets
import pandas as pd
from packaging import version

from ..exceptions import QuibError

__all__ = ["col_align_input_template", "original_scale_widget", "ModelParameterPanel", "style_table",
           "uploaded_files", "pd_old_version"]

# Every cell of an input grid has this height, so that the i-th label of a column stands level with
# the i-th control of the next one.
ROW_HEIGHT = "36px"

# pandas 1.3.5 and older hide a Styler's index with hide_index(); later ones with hide().
pd_old_version = version.parse(pd.__version__) <= version.parse("1.3.5")

_WIDGETS_8 = version.parse(widgets.__version__) >= version.parse("8.0.0")


def _cell(widget):
    cell = widgets.Box([widget], layout=widgets.Layout(height=ROW_HEIGHT, align_items="center", overflow="hidden"))
    cell.add_class("form-cell")
    return cell


def col_align_input_template(cols_elements, cols_width):
    """Lays columns of widgets side by side.

    Each entry of ``cols_elements`` is a list of widgets shown top to bottom in that column, or a
    spacer function (``QbWidget.margin_right``) that makes a gap column; ``cols_width`` gives each
    column's CSS width. Returns one ``HBox``.
    """
    if len(cols_elements) != len(cols_width):
        raise QuibError("cols_elements and cols_width should have the same length, got %d and %d."
                        % (len(cols_elements), len(cols_width)))
    columns = []
    for elements, width in zip(cols_elements, cols_width):
        if callable(elements) and not isinstance(elements, (list, tuple)):
            columns.append(elements(width))
            continue
        columns.append(widgets.VBox([_cell(w) for w in elements],
                                    layout=widgets.Layout(width=width, min_width=width if width.endswith("px") else None)))
    return widgets.HBox(columns, layout=widgets.Layout(width="100%", align_items="flex-start"))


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
    ``children[1].children[0].children[0].children[0]``), ``children[2]`` the parameter rows.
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
            run_row = col_align_input_template([[widgets.HTML("Run name:")], [self.model_tuning_name]],
                                               [_LABEL_WIDTH, _INPUT_WIDTH])
            labels = [widgets.HTML(label.strip() + ":") for label in self.model_config]
            rows = col_align_input_template([labels, list(self.model_config.values())], [_LABEL_WIDTH, _INPUT_WIDTH])
            self._panel = widgets.VBox([heading, run_row, rows])
            self._panel.add_class("form")
        return self._panel


# ---------------------------------------------------------------- tables and uploads

def style_table(frame, formats=None, row_styles=None, hide_index=True):
    """A pandas Styler of ``frame`` for a panel: ``formats`` maps a column to its number format,
    ``row_styles`` an index label to a CSS text for the whole row (rows it does not name stay
    plain), and the index is hidden unless ``hide_index`` is false. ``frame`` None gives None."""
    if frame is None:
        return None
    styler = frame.style
    if formats:
        styler = styler.format({k: v for k, v in formats.items() if k in frame.columns})
    if row_styles:
        styler = styler.apply(lambda row: [row_styles.get(row.name, "")] * len(row), axis=1)
    if hide_index:
        styler = styler.hide_index() if pd_old_version else styler.hide()
    return styler


def uploaded_files(upload):
    """The files of a FileUpload control as a list of {"name", "content"} (content as bytes), in
    the order uploaded, from the value of ipywidgets 8 (a tuple of dicts) or 7 (a dict from name to
    {"metadata", "content"})."""
    value = upload.value
    if isinstance(value, dict):
        return [{"name": name, "content": bytes(item["content"])} for name, item in value.items()]
    return [{"name": item["name"], "content": bytes(item["content"])} for item in value]
