"""Plot helpers shared by the diagnosers, the explainers and the distribution comparisons."""

import decimal
import numbers
import re

import numpy as np

from .cells import refuse_complex_columns

# The layout helpers are part of this module's surface: every chart builder here lays out through them.
from .plotlayout import (LABEL_GAP, NAMES_SHARE, TURNED_LINE, _points, _renderer, _wrapped, _writes_names,  # noqa: F401
                         as_typed, fixed_margins, grid_titles_and_labels, heat_map_cells, narrow_names,
                         plot_keeps_height, readable_categories, tight_layout, title_within, wrapped_name)
from .exceptions import module_keywords_named

__all__ = ["scale_plot_ticks", "group_density", "group_histogram", "fixed_margins", "named_bars", "narrow_names",
           "title_within", "feature_violins", "counts_with_density", "tight_layout", "readable_categories",
           "grid_titles_and_labels", "heat_map_cells", "box_orientation", "as_typed", "missing_label", "number_text",
           "distinct_colors", "legend_off_the_bars"]

NOT_A_SCALER = "scaler must be a function of (feature_name, values), as a pipeline's transform_original, not %r."


def _label(value):
    """A value as a chart writes it: a number as a person reads it (``_number``), anything else
    (a category's name, a whole number) as its text."""
    if isinstance(value, (numbers.Real, decimal.Decimal)) and not isinstance(value, numbers.Integral):
        return _number(value)
    return str(value)


# Numbers a chart writes carry at most this many decimals, and this many significant digits where
# the decimals allow; the whole part is always written in full.
_DECIMALS = 4
# Below the smallest of these four decimals could show too little of a number, and from the
# largest its digits would run long: such numbers are written in powers of ten.
_PLAIN_RANGE = (1e-3, 1e9)


def _number(value):
    """A number as a person reads it: -3.0461430547999266 as "-3.046", 0.5 as "0.5", 123456.78 as
    "123457", 0.00001234 as "1.234e-05"; "" for a number that is not finite."""
    v = float(value)
    if not np.isfinite(v):
        return ""
    if v == 0:
        return "0"
    size = abs(v)
    if not _PLAIN_RANGE[0] <= size < _PLAIN_RANGE[1]:
        mantissa, power = ("%.*e" % (_DECIMALS - 1, v)).split("e")
        return "%se%s" % (mantissa.rstrip("0").rstrip("."), power)
    decimals = min(_DECIMALS, max(0, _DECIMALS - 1 - int(np.floor(np.log10(size)))))
    text = "%.*f" % (decimals, v)
    return text.rstrip("0").rstrip(".") if "." in text else text


def number_text(value):
    """A number as the charts write it (``_number``: at most four decimals), for a table that shows
    the same numbers; one that is not finite as Python writes it ("inf", "nan"); anything else (the
    "Missing" of a segment without a value) as its text."""
    if not isinstance(value, (numbers.Real, decimal.Decimal)):
        return str(value)
    return _label(value) if np.isfinite(float(value)) else str(float(value))


# The category of the rows without a value, on a categorical axis.
MISSING_CATEGORY = "Missing"
# The start of that label where the column holds a category of that very text.
MISSING_NO_VALUE = MISSING_CATEGORY + " (no value)"


def missing_label(categories):
    """The label every chart, table and segment names a column's rows without a value by: the
    package's word (MISSING_CATEGORY) unless a category of the column is that very text; then the
    first of "Missing (no value)", "Missing (no value) 2", ... that none is. The rows without a
    value so never take a real category's place, nor its count. ``categories`` are the column's
    distinct values present, compared as the text a chart shows them by."""
    taken = {str(category) for category in categories}
    label, k = MISSING_CATEGORY, 1
    while label in taken:
        label = MISSING_NO_VALUE + ("" if k == 1 else " %d" % k)
        k += 1
    return label


def _categorical_tick_values(axis_obj, ticks):
    """On a categorical axis (box plots, bar plots) tick i stands for its label, not for i; the
    missing category stands for NaN."""
    # set_xticklabels on fixed ticks gives a FuncFormatter that reads its list of labels
    if not _writes_names(axis_obj.get_major_formatter()):
        return None
    texts = [t.get_text() for t in axis_obj.get_ticklabels()]
    if len(texts) != len(ticks) or not all(texts):
        return None
    try:
        return np.array([np.nan if t == MISSING_CATEGORY else float(t.replace("\u2212", "-")) for t in texts])
    except ValueError:
        return None


def scale_plot_ticks(ax=None, feature=None, scaler=None, axis=0):
    """Relabel the ticks of one axis of ``ax`` in the original units of ``feature``.

    ``scaler`` is the pipeline's ``transform_original(feature_name, values)``, which returns a
    pair whose first item holds the values in original units. Tick positions do not move; only
    their labels change. ``axis`` 0 is the horizontal axis, 1 the vertical one.
    """
    if scaler is None or ax is None:
        return None
    if axis not in (0, 1):
        raise ValueError("axis must be 0 (horizontal) or 1 (vertical)")
    if not callable(scaler):
        raise ValueError(NOT_A_SCALER % (scaler,))
    axis_obj = ax.xaxis if axis == 0 else ax.yaxis
    set_ticks = ax.set_xticks if axis == 0 else ax.set_yticks
    set_labels = ax.set_xticklabels if axis == 0 else ax.set_yticklabels
    ticks = np.asarray(axis_obj.get_ticklocs(), dtype=float)
    values = _categorical_tick_values(axis_obj, ticks)
    if values is None:
        lo, hi = sorted(ax.get_xlim() if axis == 0 else ax.get_ylim())
        tol = 1e-9 * max(1.0, abs(hi - lo))
        ticks = ticks[(ticks >= lo - tol) & (ticks <= hi + tol)]
        values = ticks
    set_ticks(ticks)
    set_labels(_in_original_units(scaler, feature, values)[0])
    return None


def _in_original_units(scaler, feature, values):
    """(the texts of ``values``, model units of ``feature``, in the table's own units; whether they
    name categories). A NaN code stands for the rows without a value (``missing_label``)."""
    values = np.asarray(values, dtype=float).ravel()
    reading = scaler(feature, values)
    original = np.ravel(np.asarray(reading[0], dtype=object))
    # A category is named by the table's word; a pipeline also says so of one named by a number.
    named = (len(reading) > 1 and isinstance(reading[1], str) and reading[1] == "categorical") or \
        any(not isinstance(v, (numbers.Real, decimal.Decimal)) for v in original)
    texts = [None if np.isnan(code) else _label(v) for code, v in zip(values, original)]
    blank = missing_label(t for t in texts if t is not None)
    return [blank if t is None else t for t in texts], named


# ---------------------------------------------------------------- interpreter charts
#
# Each chart class works out what it draws (labels, colours, limits) apart from drawing it, so the
# numbers a chart shows can be read and checked without a figure.

__all__ += ["PlotHBar", "PlotEffect", "PlotHeatmap"]

_BAR_COLOR = "#3498db"


def _real(**arrays):
    """Refuses a complex number in any of the arrays (or tables) given, naming the argument, the
    column and the row, as the charts of a table do: numpy would draw its real part only, after a
    warning of its own."""
    for name, values in arrays.items():
        if values is not None:
            refuse_complex_columns(values, name)


def _new_figure(figsize, rows=1, height_ratios=None):
    import matplotlib.pyplot as plt

    from . import checks

    if figsize is not None:  # None is matplotlib's default size
        checks.size(figsize, "figsize")

    if rows == 1:
        fig, ax = plt.subplots(figsize=figsize)
        return fig, [ax]
    fig, axes = plt.subplots(rows, 1, figsize=figsize, sharex=False, gridspec_kw={"height_ratios": height_ratios})
    return fig, list(axes)


def _shown(fig):
    import matplotlib.pyplot as plt

    plt.show()
    return fig


class PlotHBar:
    """Horizontal bars: importances (unsigned) or one sample's contributions (signed)."""

    @staticmethod
    def layout(X, height, value=None, mid_center=False, pos_color=None, neg_color=None):
        """(labels, heights, colours, x limits or None) of the bars, bottom bar first. A bar's
        label is its name, followed by the sample's value in parentheses when values are given."""
        _real(height=height)
        names = [str(x) for x in list(X)]
        heights = np.asarray(list(height), dtype=float)
        if value is not None:
            names = ["%s (%s)" % (n, v) for n, v in zip(names, list(value))]
        if pos_color is None and neg_color is None:
            colors = [_BAR_COLOR] * heights.size
        else:
            colors = [pos_color if h > 0 else neg_color for h in heights]
        limits = None
        if mid_center and heights.size:
            span = float(np.max(np.abs(heights))) * 1.1 or 1.0
            limits = (-span, span)
        return names, heights, colors, limits

    # The share of the figure's width the names may take on one line each: longer ones are wrapped,
    # so that a narrow figure (a half-screen page's) keeps room for its bars.
    NAMES_SHARE = NAMES_SHARE

    wrapped_name = staticmethod(wrapped_name)  # a bar's name, on lines of at most ``TURNED_LINE`` characters

    def _draw(self, ax, X, height, value, title, mid_center, pos_color, neg_color):
        names, heights, colors, limits = self.layout(X, height, value, mid_center, pos_color, neg_color)
        positions = np.arange(heights.size)
        ax.barh(positions, heights, color=colors)
        ax.set_yticks(positions)
        ax.set_yticklabels(names)
        if limits is not None:
            ax.set_xlim(*limits)
            ax.axvline(0, color="black", linewidth=0.8)
        if title is not None:
            ax.set_title(title)
        return positions

    def _lay_out(self, fig, ax):
        """Lays the chart out; names wider than ``NAMES_SHARE`` of the figure are wrapped
        (``wrapped_name``), a title wider than its plot is wrapped to the plot's width, and the
        figure is made as much taller as the names' lines need to stay ``LABEL_GAP`` apart."""
        tight_layout(fig)
        renderer = _renderer(fig)
        labels = ax.get_yticklabels()
        boxes = [t.get_window_extent(renderer) for t in labels if t.get_text()]
        texts = [t.get_text() for t in labels]
        wrapped = [self.wrapped_name(t) for t in texts]
        ticks = ax.get_yticks()
        wrap = bool(boxes) and max(b.width for b in boxes) > self.NAMES_SHARE * fig.bbox.width and wrapped != texts
        if wrap:
            ax.set_yticks(ticks, labels=wrapped)
            tight_layout(fig)
        title_within(fig, ax)
        if not wrap or len(ticks) < 2:
            return
        # neighbours' names, half of each above and below its bar, keep ``LABEL_GAP`` apart
        heights = [t.get_window_extent(renderer).height for t in ax.get_yticklabels()]
        need = max((a + b) / 2 for a, b in zip(heights, heights[1:])) + LABEL_GAP * fig.dpi / 72
        for _ in range(8):  # the margins tight layout keeps move a little as the figure grows
            pitch = abs(ax.transData.transform((0, ticks[1]))[1] - ax.transData.transform((0, ticks[0]))[1])
            if pitch >= need - 0.5 or pitch <= 0:  # none when a layout could not be made
                break
            # the bars' pitch grows with the plot's height, which takes most of what the figure gains
            width, height = fig.get_size_inches()
            fig.set_size_inches(width, height + ax.get_window_extent(renderer).height * (need / pitch - 1) / fig.dpi)
            tight_layout(fig)

    def plot(self, X=(), height=(), value=None, title=None, mid_center=False, pos_color=None, neg_color=None,
             figsize=(8, 6)):
        _real(height=height)
        fig, (ax,) = _new_figure(figsize)
        self._draw(ax, X, height, value, title, mid_center, pos_color, neg_color)
        self._lay_out(fig, ax)
        return _shown(fig)

    def plot_stem(self, X=(), height=(), value=None, stem_value0=(), stem_value1=(), title=None, mid_center=False,
                  pos_color=None, neg_color=None, figsize=(8, 6)):
        """The signed bars with, per bar, a stem marking the coefficient that applies to it."""
        _real(height=height, stem_value0=stem_value0, stem_value1=stem_value1)
        fig, (ax,) = _new_figure(figsize)
        positions = self._draw(ax, X, height, value, title, mid_center, pos_color, neg_color)
        stem = ax.twiny()
        s0, s1 = np.asarray(list(stem_value0), dtype=float), np.asarray(list(stem_value1), dtype=float)
        for values, color in ((s0, neg_color or "gray"), (s1, pos_color or "gray")):
            shown = values != 0
            if np.any(shown):
                stem.hlines(positions[shown], 0, values[shown], color=color, linestyle="--", linewidth=1)
                stem.plot(values[shown], positions[shown], "o", color=color, markersize=4)
        coefs = np.concatenate([s0, s1])
        span = float(np.max(np.abs(coefs))) * 1.1 if coefs.size and np.any(coefs != 0) else 1.0
        stem.set_xlim(-span, span)
        stem.set_xlabel("Coefficient")
        self._lay_out(fig, ax)
        return _shown(fig)


class PlotEffect:
    """One main effect with the distribution of its feature beneath it."""

    def __init__(self, feature=None):
        self.feature = feature

    def title_of(self, importance, title=None):
        if title is not None:
            return title
        if importance is None:
            return str(self.feature)
        return "%s (Importance: %.1f%%)" % (self.feature, 100 * float(importance))

    def plot(self, feature_type, importance=None, categories=None, height=None, density_names=None, scores=None,
             xgrid=None, ygrid=None, figsize=(8, 6), scaler=None, title=None):
        _real(height=height, scores=scores, xgrid=xgrid, ygrid=ygrid)
        fig, (top, bottom) = _new_figure(figsize, rows=2, height_ratios=[4, 1])
        if feature_type == "categorical":
            cats = [str(c) for c in list(categories)]
            top.bar(np.arange(len(cats)), np.asarray(height, dtype=float), color=_BAR_COLOR)
            top.set_xticks(np.arange(len(cats)))
            top.set_xticklabels(cats)
            names = [str(c) for c in list(density_names)]
            bottom.bar(np.arange(len(names)), np.asarray(scores, dtype=float), color="gray")
            bottom.set_xticks(np.arange(len(names)))
            bottom.set_xticklabels(names)
        else:
            top.plot(np.asarray(xgrid, dtype=float), np.asarray(ygrid, dtype=float), color=_BAR_COLOR)
            edges = np.asarray(density_names, dtype=float)
            bottom.bar(edges[:-1], np.asarray(scores, dtype=float), width=np.diff(edges), align="edge", color="gray")
            bottom.set_xlim(top.get_xlim())
        # Category codes are relabelled too: bar i stands for the code its label shows.
        scale_plot_ticks(top, self.feature, scaler, axis=0)
        scale_plot_ticks(bottom, self.feature, scaler, axis=0)
        top.set_title(self.title_of(importance, title))
        top.set_ylabel("Effect")
        bottom.set_ylabel("Density")
        bottom.set_xlabel(str(self.feature))
        if feature_type != "categorical":
            tight_layout(fig)
            title_within(fig, top)
            return _shown(fig)
        # The categories are named once, under the density bars that share the effect's places:
        # long names are wrapped or turned there as the room between their ticks asks, and the
        # figure grows by the names' height, so that the bars keep the room they have unnamed.
        top.tick_params(axis="x", labelbottom=False)
        tight_layout(fig)  # wraps or turns the names that run together
        labels = [t for t in bottom.get_xticklabels() if t.get_visible() and t.get_text()]
        if any(t.get_rotation() % 180 or "\n" in t.get_text() for t in labels):
            renderer = _renderer(fig)
            width, height = fig.get_size_inches()
            fig.set_size_inches(width, height + max(t.get_window_extent(renderer).height for t in labels) / fig.dpi)
            tight_layout(fig)
        title_within(fig, top)
        return _shown(fig)


# The most cells of a heat map's axis named one by one; an axis of more names every second, third,
# ... cell, so that its names stay apart.
_NAMED_CELLS = 20


def _name_cells(axis_obj, grid, low, high):
    """Names the cells of a heat map's axis at their centres when its grid is whole numbers (the
    codes of categories, or a count's values): the image spreads its cells evenly from ``low`` to
    ``high``, one per grid point, so cell k stands for grid point k wherever its value lies. Other
    grids keep the axis's numbers."""
    if grid is None:
        return
    values = np.asarray(grid, dtype=float).ravel()
    if values.size < 2 or not high > low or not np.all(np.isfinite(values)) or np.any(values != np.round(values)):
        return
    every = -(-values.size // _NAMED_CELLS)
    centres = low + (np.arange(values.size) + 0.5) * (high - low) / values.size
    axis_obj.set_ticks(centres[::every], ["%d" % v for v in values[::every]])


# The most sliced lines drawn under a heat map: a few values of a numerical second feature's grid,
# and a line per category of a categorical one up to as many as matplotlib's colours tell apart.
_SLICES = 5
_CATEGORY_SLICES = 10
# The legend's note when a categorical feature has more categories than lines.
SLICES_NOTE = "%d of %d categories drawn"


# A legend of the lines at most this share of the figure's width stands beside them (taking the
# width of the heat map above as well); a wider one stands above them, taking their height.
_BESIDE = 0.3


def _legend(ax, above=False, columns=1, title=None):
    """The lines' legend beside their axes, or ``above`` them in ``columns`` columns, ending where
    they end (a name wider than the lines reaches into the room of their numbers on the left):
    names over the lines would hide them. Its title is ``title``, or the one it had."""
    if title is None:
        title = ax.get_legend().get_title().get_text() if ax.get_legend() is not None else None
    place = dict(loc="lower right", bbox_to_anchor=(1.0, 1.02), ncol=max(1, columns)) if above else \
        dict(loc="upper left", bbox_to_anchor=(1.02, 1.0))
    legend = ax.legend(fontsize="small", title=title, title_fontsize="small", borderaxespad=0.0, **place)
    as_typed(ax.figure)  # its names are measured as they are drawn: "$$" is no mathematics
    return legend


def _place_legend(fig, ax, title=None):
    """Puts the lines' legend, under ``title``, beside them when it is narrow enough, else above
    them in one column; whether it went above (its columns are then widened once the figure is
    laid out)."""
    if _legend(ax, title=title).get_window_extent(_renderer(fig)).width <= _BESIDE * fig.bbox.width:
        return False
    _legend(ax, above=True)
    return True


def _fit_columns(fig, ax):
    """Sets the legend above ``ax`` (laid out) in as many columns as its axes' width holds: from
    one up, so that the lines only gain height and names laid out around them keep their room;
    whether it changed."""
    renderer = _renderer(fig)
    room = ax.get_window_extent(renderer).width
    entries = len(ax.get_legend().get_texts())
    columns = 1
    while columns < entries:
        if _legend(ax, above=True, columns=columns + 1).get_window_extent(renderer).width > room:
            _legend(ax, above=True, columns=columns)
            break
        columns += 1
    return columns > 1


def distinct_colors(count):
    """``count`` colours, no two alike: matplotlib's ten of its cycle up to ten, its twenty
    qualitative ones up to twenty, else as many drawn evenly along a colour map. A chart of more
    categories than the cycle's ten drew the eleventh in the first one's colour."""
    import matplotlib

    if count <= 10:
        return [matplotlib.colors.to_hex(c) for c in matplotlib.colormaps["tab10"].colors[:count]]
    if count <= 20:
        return [matplotlib.colors.to_hex(c) for c in matplotlib.colormaps["tab20"].colors[:count]]
    return [matplotlib.colors.to_hex(c) for c in matplotlib.colormaps["turbo"](np.linspace(0.05, 0.95, count))]


def legend_off_the_bars(fig, ax, title=None):
    """The legend of ``ax`` above its plot, under ``title``, in as many columns as the plot's width
    holds, the figure laid out around it and grown taller where the legend leaves the plot less
    than half of it: a legend of many categories inside the plot covered its bars. Returns the
    figure."""
    _legend(ax, above=True, title=title)
    tight_layout(fig)
    if _fit_columns(fig, ax):
        tight_layout(fig)
    plot_keeps_height(fig, ax)
    return fig


def _quietly_laid_out(fig):
    """The figure laid out by matplotlib's tight layout alone, without its warning when it cannot
    be (the figure is left as it was): the steps of a layout that measures as it goes."""
    import warnings

    from .plotlayout import TIGHT_LAYOUT_NOT_APPLIED

    as_typed(fig)  # names set since are measured as they are drawn
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=TIGHT_LAYOUT_NOT_APPLIED, category=UserWarning)
        fig.tight_layout()


class PlotHeatmap:
    """One interaction surface: rows of ``mat_value`` follow the first feature's grid, columns the
    second's; the first feature runs along the horizontal axis."""

    def __init__(self, feature_name0=None, feature_name1=None, sliced_line=False):
        self.feature_name0 = feature_name0
        self.feature_name1 = feature_name1
        self.sliced_line = sliced_line

    @staticmethod
    def image_of(mat_value):
        """The image drawn: second feature up the vertical axis, first along the horizontal."""
        return np.asarray(mat_value, dtype=float).T

    def plot_interpret(self, mat_value=None, extent=None, X=None, Y=None, importance=None, figsize=(8, 6),
                       scaler=None):
        _real(mat_value=mat_value)
        rows = 2 if self.sliced_line else 1
        fig, axes = _new_figure(figsize, rows=rows, height_ratios=[3, 2] if rows == 2 else None)
        ax = axes[0]
        image = ax.imshow(self.image_of(mat_value), origin="lower", aspect="auto", extent=extent, cmap="RdBu_r")
        fig.colorbar(image, ax=ax)
        ax.set_xlabel(str(self.feature_name0))
        ax.set_ylabel(str(self.feature_name1))
        title = "%s x %s" % (self.feature_name0, self.feature_name1)
        if importance is not None:
            title += " (Importance: %.1f%%)" % (100 * float(importance))
        ax.set_title(title)
        if extent is not None:
            _name_cells(ax.xaxis, X, extent[0], extent[1])
            _name_cells(ax.yaxis, Y, extent[2], extent[3])
        scale_plot_ticks(ax, self.feature_name0, scaler, axis=0)
        scale_plot_ticks(ax, self.feature_name1, scaler, axis=1)
        above = self.sliced_line and self._draw_slices(fig, axes[1], mat_value, X, Y, scaler)
        moved = self._lay_out(fig, ax, axes[1] if rows == 2 else None, 3 / 5 if rows == 2 else 1.0)
        if (above or moved) and _fit_columns(fig, axes[1]):
            tight_layout(fig)
        return _shown(fig)

    # The share of its row (the figure, or the heat map's part of it above the sliced lines) the
    # heat map's cells keep either way, whatever the names along its axes.
    CELLS_SHARE = 0.5
    # The most lines a name along the horizontal axis is wrapped into while it stays level.
    LEVEL_LINES = 5
    # The narrowest lines a name is wrapped to, in characters: narrower ones read as a column of
    # syllables.
    NARROWEST = 8
    # The most a figure grows in height so that names stacked up the vertical axis keep apart, as a
    # multiple of its height; beyond it every second, third, ... name is shown.
    MOST_GROWTH = 3.0

    def _lay_out(self, fig, ax, lines, row_share):
        """Lays the figure out with the heat map's cells keeping ``CELLS_SHARE`` of its width and of
        the height of its part of the figure (the whole, or the part above the sliced ``lines``,
        whose row is ``row_share`` of the grid): names are wrapped (``wrapped_name``) as the bar
        charts wrap theirs, those up the vertical axis to the width the cells leave them, those along
        the horizontal axes level to their cells' width (turned only where they still run together);
        the title to the room above the cells; and the figure grows taller so that the cells keep
        their share and the names stacked beside them keep ``LABEL_GAP`` apart (up to
        ``MOST_GROWTH``, past which every second, third, ... name is shown). Returns whether the
        lines' legend was moved from beside them to above them."""
        renderer = _renderer(fig)
        share = self.CELLS_SHARE
        heading = ax.title.get_text()
        moved = False
        xs, ys = self._names(ax.xaxis), self._names(ax.yaxis)
        along = self._names(lines.xaxis) if lines is not None else None
        # along the horizontal axes, for a start: level, each as wide as a cell of the share (names
        # turned by a first layout would leave a small figure no room to lay out at all)
        self._level(ax, xs, share * fig.bbox.width, renderer, fits=False)
        if lines is not None:
            self._level(lines, along, share * fig.bbox.width, renderer, fits=False)
        _quietly_laid_out(fig)
        # up the vertical axis: the longest lines that leave the cells their share of the width (the
        # colour bar beside them widens as they do, so the layout itself is asked); the lines' legend
        # beside them narrows the cells too (the two rows keep one column), and goes above them where
        # the names would otherwise be wrapped
        def wide_enough():
            return ax.get_window_extent(renderer).width >= share * fig.bbox.width - 0.5

        if lines is not None and lines.get_legend() is not None and not wide_enough() and \
                lines.get_legend().get_window_extent(renderer).x0 >= lines.get_window_extent(renderer).x1:
            _legend(lines, above=True)
            _quietly_laid_out(fig)
            moved = True
        def wrap_names(longest):
            """The names up the vertical axis on the longest lines, at most ``longest`` characters,
            that leave the cells their share; the narrowest when none does. Returns that width."""
            low, high = self.NARROWEST, longest
            while low <= high:
                width = (low + high) // 2
                ax.set_yticks(ax.get_yticks(), labels=[wrapped_name(t, width) for t in ys])
                _quietly_laid_out(fig)
                if wide_enough():
                    low = width + 1
                else:
                    high = width - 1
            ax.set_yticks(ax.get_yticks(), labels=[wrapped_name(t, max(high, self.NARROWEST)) for t in ys])
            return max(high, self.NARROWEST)

        widest = None
        if ys is not None and not wide_enough():
            widest = wrap_names(max(len(t) for t in ys) - 1)
        # along the horizontal axes: level, each name as wide as its cell now is
        _quietly_laid_out(fig)
        self._level(ax, xs, ax.get_window_extent(renderer).width, renderer)
        if lines is not None:
            self._level(lines, along, lines.get_window_extent(renderer).width, renderer)
        _quietly_laid_out(fig)
        if heading:  # centred over the cells
            box = ax.get_window_extent(renderer)
            gap = LABEL_GAP * fig.dpi / 72
            room = 2 * min(box.x0 + box.width / 2 - fig.bbox.x0, fig.bbox.x1 - box.x0 - box.width / 2) - 2 * gap
            ax.title.set_text(self._fitted(heading, room, ax.title.get_fontproperties(), renderer))
            _quietly_laid_out(fig)
        self._grow(fig, ax, lines, renderer)
        # names that still run together are turned, as on every chart
        tight_layout(fig)
        # a taller colour bar may write its numbers longer, and each layout moves the margins a
        # little: the names give up what the cells lost
        for _ in range(3):
            if widest is None or wide_enough() or widest <= self.NARROWEST:
                break
            widest = wrap_names(widest - 1)
            self._grow(fig, ax, lines, renderer)
            tight_layout(fig)
        # names turned by that last layout take height from the cells: the names stacked beside
        # them get it back, else they overprinted one another
        self._grow(fig, ax, lines, renderer)
        return moved

    def _level(self, ax, texts, width, renderer, fits=True):
        """Sets the names ``texts`` along the horizontal axis of ``ax`` level, each wrapped to its
        share of ``width`` px, when every one then fits its share in at most ``LEVEL_LINES`` lines
        (or, without ``fits``, as near as it comes); whether it did."""
        shown = [t for t in texts or () if t]
        if len(shown) < 2:
            return False
        prop = ax.get_xticklabels()[0].get_fontproperties()
        # neighbours keep LABEL_GAP apart, each name's box grown by half of it
        pitch = width / len(shown) - 2 * LABEL_GAP * ax.figure.dpi / 72
        level = [self._fitted(t, pitch, prop, renderer) for t in texts]
        if fits and not all(self._widest(t, prop, renderer) <= pitch and t.count("\n") < self.LEVEL_LINES
                            for t in level):
            return False
        ax.set_xticks(ax.get_xticks(), labels=level, rotation=0, ha="center", va="top", rotation_mode="default")
        return True

    @staticmethod
    def _names(axis_obj):
        """The texts of an axis's ticks when it names its cells (or points); None when it writes
        numbers."""
        if not _writes_names(axis_obj.get_major_formatter()):
            return None
        return [t.get_text() for t in axis_obj.get_ticklabels()]

    @staticmethod
    def _widest(text, prop, renderer):
        """The width in px of the widest line of ``text`` drawn in ``prop``, as typed."""
        return max((renderer.get_text_width_height_descent(line, prop, ismath=False)[0]
                    for line in text.split("\n") if line), default=0.0)

    def _fitted(self, text, room, prop, renderer):
        """``text`` wrapped (``wrapped_name``) on the longest lines that are at most ``room`` px wide,
        down to lines of ``NARROWEST`` characters; unchanged when it fits on one."""
        if self._widest(text, prop, renderer) <= room:
            return text
        for width in range(len(text) - 1, self.NARROWEST - 1, -1):
            wrapped = wrapped_name(text, width)
            if self._widest(wrapped, prop, renderer) <= room:
                return wrapped
        return wrapped_name(text, self.NARROWEST)

    def _grow(self, fig, ax, lines, renderer):
        """Makes the figure taller until the cells keep their share of the height of the heat map's
        part of the figure (at least as much as its names and title take) and the names stacked up
        the vertical axis keep apart, and the sliced lines keep the same share of the rest: the
        rows of the grid are given the heights each needs. Past ``MOST_GROWTH`` the names are
        thinned."""
        gap = LABEL_GAP * fig.dpi / 72
        width, start = fig.get_size_inches()
        named = self._names(ax.yaxis) is not None
        above_lines = [other for other in fig.axes if other is not lines]
        keep = self.CELLS_SHARE / (1 - self.CELLS_SHARE)  # a chart's height for each px of its labels

        def stack_height():  # the cells' height at which neighbouring names keep apart
            heights = [t.get_window_extent(renderer).height for t in ax.get_yticklabels() if t.get_text()]
            if not named or len(heights) < 2:
                return 0.0
            return len(heights) * (max((a + b) / 2 for a, b in zip(heights, heights[1:])) + gap)

        for _ in range(6):  # the margins tight layout keeps move a little as the figure grows
            height = fig.get_size_inches()[1]
            split = min(other.get_tightbbox(renderer).y0 for other in above_lines) if lines is not None else \
                fig.bbox.y0
            cells = ax.get_window_extent(renderer).height
            heights = [cells, lines.get_window_extent(renderer).height] if lines is not None else [cells]
            # the lines' part, less their legend: a legend of long names above them takes its room
            # from the figure, not from the lines
            legend = lines.get_legend() if lines is not None else None
            above = legend.get_window_extent(renderer).height if legend is not None and \
                legend.get_window_extent(renderer).y0 >= lines.get_window_extent(renderer).y1 else 0.0
            parts = [fig.bbox.y1 - split, split - fig.bbox.y0 - above] if lines is not None else [fig.bbox.height]
            needs = [max(keep * (part - drawn), 0.0) for part, drawn in zip(parts, heights)]
            needs[0] = max(needs[0], stack_height())
            if all(drawn >= need - 0.5 for drawn, need in zip(heights, needs)) or cells <= 0 or \
                    height >= self.MOST_GROWTH * start:
                break
            wanted = [max(drawn, need) for drawn, need in zip(heights, needs)]
            if lines is not None:
                lines.get_subplotspec().get_gridspec().set_height_ratios(wanted)
            grow = sum(wanted) - sum(heights)
            fig.set_size_inches(width, min(self.MOST_GROWTH * start, height + grow / fig.dpi))
            _quietly_laid_out(fig)
        cells, stacked = ax.get_window_extent(renderer).height, stack_height()
        if stacked > cells + 0.5 and cells > 0:
            every = int(np.ceil(stacked / cells))
            ticks, texts = ax.get_yticks(), [t.get_text() for t in ax.get_yticklabels()]
            ax.set_yticks(ticks[::every], labels=texts[::every])
            _quietly_laid_out(fig)

    def slice_labels(self, Y, scaler=None):
        """(the positions in ``Y`` of the sliced lines; their legend texts, the values in original
        units when a scaler is given, a category by its name; the legend's title, the second
        feature's name (wrapped), with ``SLICES_NOTE`` on a line of its own when lines were left out). A categorical second
        feature (named so by the scaler, or, without one, a grid of whole numbers, its codes) gets
        a line per category up to ``_CATEGORY_SLICES``, a numerical one ``_SLICES`` values spread
        over its grid."""
        ys = np.asarray(Y, dtype=float).ravel()
        if scaler is None:
            texts = [MISSING_CATEGORY if np.isnan(v) else _label(v) for v in ys]
            known = ys[np.isfinite(ys)]
            categorical = bool(known.size) and bool(np.all(known == np.round(known)))
        else:
            texts, categorical = _in_original_units(scaler, self.feature_name1, ys)
        most = _CATEGORY_SLICES if categorical else _SLICES
        picked = np.unique(np.linspace(0, ys.size - 1, min(most, ys.size)).astype(int))
        title = wrapped_name(str(self.feature_name1))
        if categorical and ys.size > most:
            title += "\n" + SLICES_NOTE % (picked.size, ys.size)
        return picked, [texts[k] for k in picked], title

    def _draw_slices(self, fig, ax, mat_value, X, Y, scaler):
        """The surface along the first feature at points of the second's grid, one line each,
        named in a legend under the second feature's name. In original units a categorical first
        feature is named at each of its codes, as the heat map names its cells, each in a cell's
        width; a numerical one keeps the axis's ticks, written in its units. Returns whether the
        legend stands above the lines."""
        mat, xs = np.asarray(mat_value, dtype=float), np.asarray(X, dtype=float).ravel()
        picked, labels, title = self.slice_labels(Y, scaler)
        for k, label in zip(picked, labels):
            ax.plot(xs, mat[:, k], label=wrapped_name(label))  # a long name on a few lines
        ax.set_xlabel(str(self.feature_name0))
        if scaler is not None:
            codes = xs[np.isfinite(xs)]
            texts, named = _in_original_units(scaler, self.feature_name0, codes[::-(-codes.size // _NAMED_CELLS)]
                                              if codes.size else codes)
            if named and codes.size:
                ax.set_xticks(codes[::-(-codes.size // _NAMED_CELLS)], texts)
                ax.set_xlim(codes.min() - 0.5, codes.max() + 0.5)
            else:
                scale_plot_ticks(ax, self.feature_name0, scaler, axis=0)
        return _place_legend(fig, ax, title)


# ---------------------------------------------------------------- seaborn's box plots
#
# seaborn (0.13) draws its boxes through matplotlib's ``bxp`` with ``vert=``, which matplotlib 3.11
# deprecates for ``orientation=`` (there from 3.10). seaborn hands the keywords of its caller to
# ``bxp`` after its own, so the box charts pass the orientation themselves where matplotlib takes
# it, and nothing where it does not: the same boxes on every version, without the deprecation.


def _bxp_takes_orientation():
    import inspect
    import re

    import seaborn
    from matplotlib.axes import Axes

    seaborn_version = tuple(int(p) for p in re.findall(r"\d+", seaborn.__version__)[:2])
    return "orientation" in inspect.signature(Axes.bxp).parameters and seaborn_version >= (0, 13)


# Field: the orientation given.
NOT_AN_ORIENT = "orient must be 'x' or 'y', not %r."


def box_orientation(orient="x"):
    """The keywords to add to ``seaborn.boxplot`` for boxes along ``orient`` ("x" or "v": upright
    boxes, one per category of x; "y" or "h": level ones), so that matplotlib is given
    ``orientation`` in place of its deprecated ``vert``; empty where matplotlib or seaborn
    predates it."""
    if orient not in ("x", "v", "y", "h"):
        raise ValueError(NOT_AN_ORIENT % (orient,))
    if not _bxp_takes_orientation():
        return {}
    return {"vert": None, "orientation": "vertical" if orient in ("x", "v") else "horizontal"}


def named_bars(ax, labels, values, color):
    """Horizontal bars, the first at the top, each named at its left: one polygon collection and
    one text per bar. A bar chart drawn as patches and tick marks builds some ten artists per bar,
    which for a few dozen bars costs more than the numbers they show. A missing value draws no
    bar. Returns the collection."""
    from matplotlib.collections import PolyCollection

    widths = np.nan_to_num(np.asarray(values, dtype=float), nan=0.0)
    rows = np.arange(widths.size, dtype=float)
    corners = np.zeros((widths.size, 4, 2))
    corners[:, :, 1] = rows[:, None] + np.array([-0.4, -0.4, 0.4, 0.4])
    corners[:, 1:3, 0] = widths[:, None]
    bars = PolyCollection(corners, facecolors=color, edgecolors="none")
    bars.sticky_edges.x.append(0.0)  # bars grow from 0, as matplotlib's own bars do
    ax.add_collection(bars)
    ax.update_datalim([(widths.min(initial=0.0), 0.0), (widths.max(initial=0.0), 0.0)])
    ax.autoscale_view(scaley=False)
    _name_rows(ax, labels)
    return bars


def _name_rows(ax, labels):
    """Names rows 0, 1, ... of a chart at the left of its axes, the first at the top, as one text
    each in place of tick marks."""
    from matplotlib.transforms import blended_transform_factory

    ax.set_ylim(len(labels) - 0.5, -0.5)
    ax.set_yticks([])
    at_left = blended_transform_factory(ax.transAxes, ax.transData)
    for row, label in enumerate(labels):
        ax.text(-0.01, row, str(label), transform=at_left, ha="right", va="center",
                fontsize=_points("ytick.labelsize"))


def _scott_density(values, cut=2.0, points=100, fine=4096):
    """A Gaussian kernel density of the values on ``points`` points from ``cut`` bandwidths below
    the smallest to as far above the largest, with Scott's bandwidth (the sample's deviation times
    n ** -0.2). The values are counted on ``fine`` equal bins and the counts smoothed with the
    kernel: one pass over the values, however many points are drawn. None when the values have
    no spread."""
    from scipy.ndimage import gaussian_filter1d

    bandwidth = values.std(ddof=1) * values.size ** -0.2 if values.size > 1 else 0.0
    if not bandwidth > 0:
        return None
    lo, hi = values.min() - cut * bandwidth, values.max() + cut * bandwidth
    counts, edges = np.histogram(values, bins=fine, range=(lo, hi))
    step = edges[1] - edges[0]
    smooth = gaussian_filter1d(counts.astype(float), bandwidth / step, mode="constant", truncate=6.0)
    grid = np.linspace(lo, hi, points)
    return grid, np.interp(grid, edges[:-1] + step / 2, smooth) / (values.size * step)


def feature_violins(ax, values, names, marked, color="#3274a1"):
    """One horizontal violin per column of ``values`` (rows x features; missing values are left
    out), the first at the top: its kernel density (see ``_scott_density``), every violin as wide
    as the others at its widest, over a box from the first to the third quartile, whiskers to the
    furthest values within 1.5 interquartile ranges, and a white median. The rows where
    ``marked`` is true are white dots on their features' rows, spread up and down at random
    within a fifth of a row (numpy's process-wide generator: seed it for the same figure).
    Drawn as a few collections, not a few artists per feature."""
    from matplotlib.collections import LineCollection, PolyCollection

    values = np.asarray(values, dtype=float)
    marked = np.asarray(marked, dtype=bool)
    shapes, boxes, whiskers, medians = [], [], [], []
    for j in range(values.shape[1]):
        column = values[:, j][~np.isnan(values[:, j])]
        if column.size == 0:
            continue
        density = _scott_density(column)
        if density is not None:
            grid, height = density
            half = 0.4 * height / height.max()
            shapes.append(np.r_[np.c_[grid, j - half], np.c_[grid[::-1], j + half[::-1]]])
        q1, median, q3 = np.percentile(column, [25, 50, 75])
        reach = 1.5 * (q3 - q1)
        low, high = column[column >= q1 - reach].min(), column[column <= q3 + reach].max()
        boxes.append([(q1, j), (q3, j)])
        whiskers.append([(low, j), (high, j)])
        medians.append((median, j))
    ax.add_collection(PolyCollection(shapes, facecolors=color, edgecolors="#3f3f3f", linewidths=1))
    ax.add_collection(LineCollection(whiskers, colors="#3f3f3f", linewidths=1.5))
    ax.add_collection(LineCollection(boxes, colors="#3f3f3f", linewidths=6))
    if medians:
        ax.scatter(*np.transpose(medians), s=12, color="white", zorder=3)
    rows, features = np.nonzero(marked[:, None] & ~np.isnan(values))
    jitter = np.random.uniform(-0.1, 0.1, rows.size)
    ax.scatter(values[rows, features], features + jitter, s=16, facecolor="white", edgecolor="black", linewidth=1,
               zorder=4)
    ax.autoscale_view(scaley=False)
    _name_rows(ax, names)


def counts_with_density(ax, values, color="#1f77b4"):
    """A histogram of the finite values (counts on numpy's "auto" bins) as one filled outline, and
    their kernel density over their range (see ``_scott_density``), scaled to the counts."""
    values = np.asarray(values, dtype=float)
    values = values[np.isfinite(values)]
    counts, edges = np.histogram(values, bins="auto")
    ax.stairs(counts, edges, fill=True, color=color, alpha=0.5)
    density = _scott_density(values, cut=0.0, points=200)
    if density is not None:
        grid, height = density
        ax.plot(grid, height * values.size * (edges[1] - edges[0]), color=color)
    ax.set_ylabel("Count")


def _is_blank(value):
    """Whether a category stands for the rows without a value."""
    return isinstance(value, (float, np.floating)) and np.isnan(value)


def group_density(ax, groups, categorical, palette=None):
    """Draw one density per group on ``ax``; return the curves as ("x" list, "y" list).

    ``groups`` is a list of (label, values). A numerical feature gets a Gaussian kernel density
    on a grid over all groups' range; a categorical one gets the share (%) of each category.
    """
    import matplotlib.pyplot as plt

    colors = palette or plt.rcParams["axes.prop_cycle"].by_key()["color"]
    xs, ys = [], []
    if categorical:
        import pandas as pd

        # The rows without a value (NaN, None) are a category of their own, the last one (NaN in "x").
        columns = [np.asarray(v) for _, v in groups]
        blanks = [np.asarray(pd.isna(v), dtype=bool).reshape(v.shape) for v in columns]
        known = [v[~b] for v, b in zip(columns, blanks)]
        cats = np.unique(np.concatenate(known)) if known else np.array([])
        missing = any(b.any() for b in blanks)
        if missing:
            cats = np.append(cats.astype(object) if cats.dtype.kind not in "fc" else cats, np.nan)
        width = 0.8 / max(1, len(groups))
        for k, ((label, _), values, blank) in enumerate(zip(groups, columns, blanks)):
            held = values[~blank]  # compared without the blanks: pandas' NA compares to nothing
            share = np.array([(np.count_nonzero(blank) if _is_blank(c) else np.count_nonzero(held == c)) / values.size
                              * 100 if values.size else 0.0 for c in cats])
            ax.bar(np.arange(cats.size) + (k - (len(groups) - 1) / 2) * width, share, width=width,
                   label=label, color=colors[k % len(colors)], alpha=0.8)
            xs.append(cats)
            ys.append(share)
        ax.set_xticks(np.arange(cats.size))
        label = missing_label(c for c in cats if not _is_blank(c))
        ax.set_xticklabels([label if _is_blank(c) else str(c) for c in cats])
        return xs, ys
    from scipy.stats import gaussian_kde

    finite = [np.asarray(v, dtype=float)[np.isfinite(np.asarray(v, dtype=float))] for _, v in groups]
    pooled = np.concatenate(finite) if finite else np.array([])
    if pooled.size == 0:
        return xs, ys
    lo, hi = pooled.min(), pooled.max()
    pad = 0.05 * (hi - lo) if hi > lo else 0.5
    grid = np.linspace(lo - pad, hi + pad, 200)
    for k, ((label, _), values) in enumerate(zip(groups, finite)):
        if values.size >= 2 and np.ptp(values) > 0:
            height = gaussian_kde(values)(grid)
        else:
            # A single value has no spread to smooth: show it as a spike.
            height = np.zeros_like(grid)
            if values.size:
                height[np.argmin(np.abs(grid - values[0]))] = 1.0 / (grid[1] - grid[0])
        ax.plot(grid, height, label=label, color=colors[k % len(colors)], linewidth=2)
        ax.fill_between(grid, height, alpha=0.2, color=colors[k % len(colors)])
        xs.append(grid)
        ys.append(height)
    return xs, ys


def group_histogram(ax, groups, categorical, bins=10, palette=None):
    """Draw one histogram per group, heights in percent of the group; return ("x", "y") lists."""
    import matplotlib.pyplot as plt

    if categorical:
        return group_density(ax, groups, True, palette)
    colors = palette or plt.rcParams["axes.prop_cycle"].by_key()["color"]
    finite = [np.asarray(v, dtype=float)[np.isfinite(np.asarray(v, dtype=float))] for _, v in groups]
    pooled = np.concatenate(finite) if finite else np.array([])
    xs, ys = [], []
    if pooled.size == 0:
        return xs, ys
    edges = np.histogram_bin_edges(pooled, bins=bins)
    centers = (edges[:-1] + edges[1:]) / 2
    for k, ((label, _), values) in enumerate(zip(groups, finite)):
        counts = np.histogram(values, bins=edges)[0]
        share = counts / values.size * 100 if values.size else np.zeros(centers.size)
        ax.bar(centers, share, width=np.diff(edges), align="center", alpha=0.5, label=label,
               color=colors[k % len(colors)], edgecolor="white")
        xs.append(centers)
        ys.append(share)
    return xs, ys

module_keywords_named(globals())
