"""Layout pieces of the panels: aligned input grids and the original-scale control."""

import ipywidgets as widgets

from ..exceptions import QuibError

__all__ = ["col_align_input_template", "original_scale_widget"]

# Every cell of an input grid has this height, so that the i-th label of a column stands level with
# the i-th control of the next one.
ROW_HEIGHT = "36px"


def _cell(widget):
    return widgets.Box([widget], layout=widgets.Layout(height=ROW_HEIGHT, align_items="center", overflow="hidden"))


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
