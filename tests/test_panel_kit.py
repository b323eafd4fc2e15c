"""The dashboard companions the panel kit stands on: aligned input grids, the original-scale
control, the spacers, and the front-end helpers outside a notebook."""
import ipywidgets as widgets
import pytest

from quib.dashboard.component import col_align_input_template, original_scale_widget
from quib.dashboard.utils import expand_colab_cell_height, expand_notebook_scroll, is_jupyter_notebook
from quib.exceptions import QuibError
from quib.utils import QbWidget


def test_grid_columns_stand_side_by_side_with_gap_columns():
    labels = [widgets.HTML("Method:"), widgets.HTML("Metric:")]
    controls = [widgets.Dropdown(options=["a"]), widgets.Dropdown(options=["b"])]
    grid = col_align_input_template(cols_elements=[labels, controls, QbWidget.margin_right, [widgets.HTML("x")]],
                                    cols_width=["80px", "15%", "10px", "120px"])
    first, second, gap, last = grid.children
    assert [c.layout.width for c in grid.children] == ["80px", "15%", "10px", "120px"]
    # the i-th label stands level with the i-th control: cells of one height, in order
    assert [cell.children[0] for cell in first.children] == labels
    assert [cell.children[0] for cell in second.children] == controls
    assert {cell.layout.height for cell in first.children + second.children} == {"36px"}
    assert gap.children == ()
    with pytest.raises(QuibError, match="same length"):
        col_align_input_template(cols_elements=[labels], cols_width=["80px", "10px"])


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
