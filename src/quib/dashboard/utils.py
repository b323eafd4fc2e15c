"""Front-end helpers of the panels: the style sheet behind their CSS classes, cell height on Colab,
and which front end the kernel serves."""

import os
from ..exceptions import module_keywords_named

__all__ = ["expand_colab_cell_height", "expand_notebook_scroll", "is_jupyter_notebook"]

_STYLE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "style.css")


def _shell():
    try:
        from IPython import get_ipython
    except ImportError:  # pragma: no cover - IPython is a dependency
        return None
    return get_ipython()


def is_jupyter_notebook():
    """Whether the code runs in a notebook kernel (not a terminal IPython or plain Python)."""
    shell = _shell()
    return shell is not None and type(shell).__name__ == "ZMQInteractiveShell"


def _show_html(markup):
    from IPython.display import HTML, display

    display(HTML(markup))


def expand_colab_cell_height(platform):
    """Gets a notebook ready for a panel: loads the panels' style sheet into the page and, on Colab,
    lets the cell's frame grow with the panel instead of scrolling inside a fixed height.

    Outside an IPython session it does nothing; on any platform but "colab" only the style sheet
    is loaded."""
    if _shell() is None:
        return None
    with open(_STYLE_FILE, encoding="utf-8") as fh:
        _show_html("<style>\n%s</style>" % fh.read())
    if platform == "colab":
        try:
            from google.colab import output  # only present on Colab
        except ImportError:
            return None
        output.eval_js("google.colab.output.setIframeHeight(0, true, {maxHeight: 5000})")
    return None


def expand_notebook_scroll():
    """Lets long outputs of the classic notebook show in full instead of in a scrolled box."""
    if _shell() is None:
        return None
    _show_html("<style>.output_scroll { height: auto !important; max-height: none !important; "
               "box-shadow: none !important; }</style>")
    return None

module_keywords_named(globals())
