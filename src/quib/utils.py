"""Results, request checks and small widgets shared by every analysis API."""

import functools
import html
import os
import sys
import threading
import warnings

import numpy as np

from .exceptions import QuibError, QuibInfo, QuibNotice, QuibWarning, module_keywords_named

__all__ = [
    "NOT_TYPESET",
    "typed_frame",
    "TestResult",
    "TestDataResult",
    "safe_execute",
    "quietly",
    "progress",
    "parameter_check",
    "render_validation",
    "QbWidget",
    "QuibError",
    "QuibInfo",
    "QuibWarning",
]

# The classes under which the notebook's typesetter (MathJax 2 and 3, both front ends) reads no
# mathematics: the tables and texts the package shows are names and numbers, whatever dollar signs
# they hold.
NOT_TYPESET = "tex2jax_ignore mathjax_ignore"


@functools.lru_cache(maxsize=None)
def _typed_frame():
    """The class of ``TypedFrame``, made on first use: pandas is not imported with this module."""
    import pandas as pd

    class TypedFrame(pd.DataFrame):
        """A data frame that a notebook shows with every name as typed and whole: its HTML marked
        for the typesetters to pass over (a category "US$ 25k to $50k" is no mathematics), and no
        cell cut to pandas' fifty characters. What is computed from it is a plain data frame."""

        @property
        def _constructor(self):
            return pd.DataFrame

        def _repr_html_(self):
            with pd.option_context("display.max_colwidth", None):
                shown = super()._repr_html_()
            return None if shown is None else '<div class="%s">%s</div>' % (NOT_TYPESET, shown)

    TypedFrame.__module__, TypedFrame.__qualname__ = __name__, "TypedFrame"
    return TypedFrame


def __getattr__(name):
    if name == "TypedFrame":  # found by pickle, as a class of the module
        return _typed_frame()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def typed_frame(frame):
    """``frame`` (a data frame) as a ``TypedFrame`` holding the same cells."""
    return _typed_frame()(frame)


# Refusals of the request checks, each raised for a single argument and for a group of them.
MSG_REQUIRED = "%s is required."
MSG_INVALID = "Invalid %s: %s. Choose one of %s."


def _display(obj):
    from IPython.display import display

    display(obj)


class TestResult:
    """What a public workflow operation returns: a table, a figure and a message."""

    __test__ = False  # not a pytest test class

    def __init__(self, data=None, figure=None, msg=None, signal="error"):
        self.data = data
        self.figure = figure
        self.msg = msg
        self.signal = signal  # how the message is shown: "error", or "info" for what is only told

    def show_message(self, use_widgets=True):
        """Show the message, if there is one, as a notification widget or as a printed line."""
        if self.msg is None:
            return
        if use_widgets:
            _display(QbWidget.notification(text=str(self.msg), signal_type=self.signal))
        else:
            print(self.msg)

    def show_figure(self):
        if self.figure is not None:
            _display(self.figure)

    def show_data(self):
        if self.data is None:
            return
        if isinstance(self.data, dict):
            for value in self.data.values():
                _display(value)
        else:
            _display(self.data)

    def __repr__(self):
        parts = []
        if self.data is not None:
            parts.append("data=%s" % type(self.data).__name__)
        if self.figure is not None:
            parts.append("figure=%s" % type(self.figure).__name__)
        if self.msg is not None:
            parts.append("msg=%r" % (self.msg,))
        return "TestResult(%s)" % ", ".join(parts)


class TestDataResult:
    """What a diagnoser, explainer or interpreter computes: a short key and a value dictionary."""

    __test__ = False

    def __init__(self, key, value):
        self.key = key
        self.value = value

    def __repr__(self):
        return "TestDataResult(key=%r)" % (self.key,)


# How deep the current thread is inside wrapped operations, and whether its caller shows the
# messages itself (a panel, a test_ function): only the outermost wrapped call tells the user.
_calls = threading.local()


def safe_execute(func):
    """Turn any exception raised by ``func`` into a ``TestResult`` carrying its message.

    What ``func`` returns is returned unchanged, None included. KeyboardInterrupt and other
    non-``Exception`` errors still propagate. When the outermost wrapped call ends with a result
    that carries a message, the message is also issued as a ``QuibNotice`` warning, so that a
    notebook cell that keeps the result in a variable still shows it (unless run by ``quietly``).
    """

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        depth = getattr(_calls, "depth", 0)
        _calls.depth = depth + 1
        try:
            result = func(*args, **kwargs)
        except Exception as exc:  # noqa: BLE001 - every failure becomes the result's message
            result = TestResult(msg=_message_of(exc), signal="info" if isinstance(exc, QuibInfo) else "error")
        finally:
            _calls.depth = depth
        if depth == 0 and not getattr(_calls, "quiet", False):
            _notice(result)
        return result

    return wrapper


def _notice(result):
    msg = getattr(result, "msg", None) if isinstance(result, TestResult) else None
    if msg is None:
        return
    # Pointed at the user's line that asked for the wrapped operation (the notebook cell), and with
    # a registry of its own, so that running the same cell again shows the message again.
    _warn_at(_users_frame() or sys._getframe(2), str(msg), QuibNotice, None, None)


def _warn_at(frame, message, category, module, registry):
    """The warning at the frame's line, its source read through the frame's module where the line
    is one of the module's own file. Whatever frame runs the call, the warning shows (or the
    filters drop it) and the call goes on: where the source cannot be read (a loader that fails,
    a line beyond the file that a tool's string claims), the warning shows without it; one that
    the filters turn into an error is raised as such."""
    filename, lineno = frame.f_code.co_filename, frame.f_lineno or 0
    # The module only where there is one: an explicit None drops the warning.
    named = {} if module is None else {"module": module}
    try:
        warnings.warn_explicit(message, category, filename, lineno, registry=registry,
                               module_globals=_source_globals(frame), **named)
    except Warning:
        raise
    except Exception:  # noqa: BLE001 - no fault of the source's lookup may reach the caller
        warnings.warn_explicit(message, category, filename, lineno)


def _source_globals(frame):
    """The frame's globals, through which a warning reads its source line from the module's loader,
    where the frame runs a line of the module's own file; else None, and the line is read by the
    frame's file name if at all. Python looks the line up in the module's source whatever file the
    code came from, and fails where the line lies beyond it: code that ``exec`` or ``eval`` runs in
    the module, a string a tool compiled; a ``python -c`` script has no file at all."""
    namespace = frame.f_globals
    # A module run with ``python -m`` keeps its loader, which knows it by its own name, not by
    # "__main__": the source is read from the file instead.
    spec = namespace.get("__spec__")
    if namespace.get("__name__") == "__main__" and spec is not None and spec.name != "__main__":
        return None
    path = namespace.get("__file__")
    if not isinstance(path, str) or os.path.abspath(path) != os.path.abspath(frame.f_code.co_filename):
        return None
    return namespace


# Where the package's own code lies: a warning it raises is shown at the first line outside it.
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _users_frame():
    """The innermost calling frame outside the package, None when every frame lies inside it."""
    frame = sys._getframe(1)
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE_DIR):
        frame = frame.f_back
    return frame


def warn(message, category=UserWarning):
    """Issue a warning of the package at the user's line: the innermost calling frame outside the
    package, however deep the call that raises it (native code has no frame of its own, and a
    wrapped operation adds one), with the usual filters and once-per-line registry of that line."""
    frame = _users_frame()
    if frame is None:
        warnings.warn(message, category, stacklevel=2)
        return
    registry = frame.f_globals.setdefault("__warningregistry__", {})
    _warn_at(frame, str(message), category, frame.f_globals.get("__name__"), registry)


def quietly(request):
    """``request()``, with the messages of the wrapped operations it calls held back: for a caller
    that shows the result's message itself (a panel's output area, a printed line)."""
    before = getattr(_calls, "quiet", False)
    _calls.quiet = True
    try:
        return request()
    finally:
        _calls.quiet = before


# A step shows its bar only once it has run this long: quick work never draws one.
PROGRESS_DELAY = 2.0


class _NoBar:
    """What ``progress`` gives where no bar is shown: it counts nothing."""

    def update(self, n=1):
        return None

    def close(self):
        return None


def _interactive():
    """Whether a person watches: an IPython kernel (a notebook) that is not running a test."""
    if "PYTEST_CURRENT_TEST" in os.environ:
        return False
    shell = sys.modules.get("IPython")
    shell = shell.get_ipython() if shell is not None else None
    return shell is not None and getattr(shell, "kernel", None) is not None


def progress(total, desc):
    """A progress bar of ``total`` steps for work that may take more than a few seconds: tqdm's
    notebook bar in a Jupyter kernel, drawn once the work has run ``PROGRESS_DELAY`` seconds; in a
    script, a terminal or a test, a stand-in that shows nothing. Call ``update()`` after each step
    and ``close()`` at the end."""
    if not _interactive():
        return _NoBar()
    from tqdm.auto import tqdm

    return tqdm(total=total, desc=desc, delay=PROGRESS_DELAY, leave=False)


def _message_of(exc):
    if isinstance(exc, KeyError) and len(exc.args) == 1:
        return "Key not found: %s" % (exc.args[0],)
    text = str(exc)
    return text if text else type(exc).__name__


def _fmt(value):
    return repr(value) if isinstance(value, str) else str(value)


def parameter_check(value, name, allowed, required=True):
    """Check that ``value`` is one of ``allowed``; None passes only when not required."""
    if value is None:
        if required:
            raise QuibError("%s is required: choose one of %s." % (name, _allowed_text(allowed)))
        return True
    if not _is_member(value, allowed):
        raise QuibError(
            MSG_INVALID % (name, _fmt(value), _allowed_text(allowed))
        )
    return True


def _allowed_text(allowed):
    return ", ".join(_fmt(a) for a in allowed)


def _is_member(value, allowed):
    # True == 1 in Python; a flag and a number are still different choices here.
    value_is_bool = isinstance(value, (bool, np.bool_))
    for item in allowed:
        if value_is_bool != isinstance(item, (bool, np.bool_)):
            continue
        try:
            equal = value == item
        except (TypeError, ValueError):
            continue
        if isinstance(equal, (bool, np.bool_)) and equal:
            return True
    return False


_TYPE_NAMES = {int: "an integer", float: "a number", bool: "True or False", tuple: "a tuple",
               list: "a list", dict: "a dictionary", np.ndarray: "an array"}


def _type_ok(value, kind):
    if kind is bool:
        return isinstance(value, (bool, np.bool_))
    if isinstance(value, (bool, np.bool_)):
        return False
    if kind is int:
        return isinstance(value, (int, np.integer))
    if kind is float:
        return isinstance(value, (int, float, np.integer, np.floating))
    return isinstance(value, kind)


def render_validation(checks):
    """Validate a list of argument checks; raise ``QuibError`` on the first breach.

    A check is ``[value, name, allowed, required]`` or, for a list-valued argument,
    ``[value, name, list, required, members]``. ``allowed`` is one of the types int, float,
    bool, tuple, list, dict and np.ndarray, or a list of allowed values. An int passes a float
    check; a bool passes neither. None passes unless required. A check may also be a
    group: a list whose items are themselves checks.

    A view that takes either of several arguments (one feature or a pair of features) is checked
    by one grouped check ``[values, names, alloweds, required, members]``: the first three are
    parallel lists (extra allowed entries are not used); ``required`` asks for at least one of the
    values; each value given is checked against its own allowed entry, the items of a list-valued
    one against ``members``.
    """
    for check in checks:
        if _is_group(check):
            render_validation(check)
            continue
        if _is_grouped_arguments(check):
            _check_grouped(check)
            continue
        if len(check) < 4:
            raise QuibError("Malformed argument check: %r." % (check,))
        value, name, allowed, required = check[:4]
        members = check[4] if len(check) > 4 else None
        if value is None:
            if required:
                raise QuibError(MSG_REQUIRED % name)
            continue
        if isinstance(allowed, type):
            if not _type_ok(value, allowed):
                raise QuibError(
                    "%s should be %s, got %s." % (name, _TYPE_NAMES.get(allowed, allowed.__name__), _fmt(value))
                )
            if members is not None and isinstance(value, (list, tuple, np.ndarray)):
                for item in value:
                    if not _is_member(item, members):
                        raise QuibError(
                            "Invalid item of %s: %s. Choose among %s."
                            % (name, _fmt(item), _allowed_text(members))
                        )
        else:
            if not _is_member(value, allowed):
                raise QuibError(
                    MSG_INVALID % (name, _fmt(value), _allowed_text(allowed))
                )
    return True


def _is_grouped_arguments(check):
    return (isinstance(check, (list, tuple)) and len(check) >= 4 and isinstance(check[0], (list, tuple))
            and isinstance(check[1], (list, tuple)) and isinstance(check[2], (list, tuple))
            and len(check[0]) == len(check[1]) <= len(check[2]) and all(isinstance(n, str) for n in check[1]))


def _check_grouped(check):
    values, names, alloweds, required = check[:4]
    members = check[4] if len(check) > 4 else None
    if required and all(v is None for v in values):
        raise QuibError(MSG_REQUIRED % " or ".join(names))
    render_validation([[v, n, a, False, members] for v, n, a in zip(values, names, alloweds)])


def _is_group(check):
    return isinstance(check, (list, tuple)) and len(check) > 0 and all(
        isinstance(s, (list, tuple)) and len(s) >= 4 and isinstance(s[1], str) for s in check
    )


_SIGNAL_COLORS = {
    "info": ("#31708f", "#d9edf7", "#bce8f1"),
    "warn": ("#8a6d3b", "#fcf8e3", "#faebcc"),
    "error": ("#a94442", "#f2dede", "#ebccd1"),
}


def _css_length(size):
    if isinstance(size, (int, float, np.integer, np.floating)) and not isinstance(size, (bool, np.bool_)):
        return "%gpx" % size
    return str(size)


class QbWidget:
    """Small ipywidgets building blocks shared by the panels."""

    @staticmethod
    def notification(text="", signal_type="info", highcode_mode=False):
        """A coloured message box; in high-code mode the text is printed instead."""
        if signal_type not in _SIGNAL_COLORS:
            raise QuibError("signal_type should be one of 'info', 'warn', 'error'.")
        if highcode_mode:
            print(text)
            return None
        import ipywidgets as widgets

        fg, bg, border = _SIGNAL_COLORS[signal_type]
        return widgets.HTML(
            value=(
                '<div style="color:%s;background-color:%s;border:1px solid %s;'
                'border-radius:4px;padding:8px 12px;">%s</div>' % (fg, bg, border, html.escape(str(text)))
            )
        )

    @staticmethod
    def margin_top(size="10px"):
        """A vertical spacer of the given CSS length (a number is read as pixels), for a VBox."""
        import ipywidgets as widgets

        size = _css_length(size)
        return widgets.Box(layout=widgets.Layout(height=size, min_height=size))

    @staticmethod
    def margin_right(size="10px"):
        """A horizontal spacer of the given CSS length (a number is read as pixels), for an HBox."""
        import ipywidgets as widgets

        size = _css_length(size)
        return widgets.Box(layout=widgets.Layout(width=size, min_width=size))

    @staticmethod
    def divider():
        import ipywidgets as widgets

        return widgets.HTML(value='<hr style="margin:8px 0;">')

    @staticmethod
    def table(df, exclude_list=None):
        """An HTML table widget of a data frame; rows flagged in ``exclude_list`` are greyed. No
        frame (None) gives an empty widget."""
        import ipywidgets as widgets

        if df is None:
            return widgets.HTML(value="")
        frame = df
        if exclude_list is not None:
            # One flag per row, in row order (row labels may repeat or be numbers equal to a flag).
            flags = [bool(f) for f in exclude_list]
            if len(flags) != len(df):
                raise QuibError("exclude_list should hold one flag per row of the table: %d flags for %d rows."
                                % (len(flags), len(df)))

            def _style(table):
                return np.array([["color:#999;text-decoration:line-through;" if grey else ""] * table.shape[1]
                                 for grey in flags], dtype=object).reshape(table.shape)

            frame = df.style.apply(_style, axis=None)
            body = frame.to_html()
        else:
            body = frame.to_html()
        return widgets.HTML(value=body)

module_keywords_named(globals())
