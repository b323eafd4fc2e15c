"""Figures laid out so that what a user's table names in them reads: tight layout without
matplotlib's warnings, category labels wrapped or turned where they run together, titles wrapped
to their cells, heat map cells kept large, and names drawn as typed (a `$` is no mathematics).
Every drawing of the package lays its figure out through here (quib.plots re-exports it)."""

import re
import warnings

import numpy as np
from .exceptions import module_keywords_named

__all__ = ["tight_layout", "fixed_margins", "as_typed", "readable_categories", "grid_titles_and_labels", "labels_within",
           "plot_keeps_height", "heat_map_cells", "legend_above_bars", "wrapped_name", "title_within", "narrow_names",
           "boxes_collide", "tree_outline"]


# The start of what matplotlib's tight layout says when the labels of a figure cannot fit (its
# margins, or its axes' room, would have to go below nothing): it then leaves the figure as it was.
TIGHT_LAYOUT_NOT_APPLIED = "Tight layout not applied"


def _renderer(fig):
    """The figure's renderer, on any canvas (the notebook's inline one has no ``get_renderer``)."""
    return fig.canvas.get_renderer() if hasattr(fig.canvas, "get_renderer") else fig._get_renderer()


def tight_layout(fig=None, grid=None):
    """Lays ``fig`` (pyplot's current figure when None) out as matplotlib's tight layout does, once:
    the figure's, or with ``grid`` that GridSpec's (``grid.tight_layout(fig)``). When the
    labels cannot fit, tight layout leaves the figure as it was, and so does this, without
    matplotlib's warning: the chart is drawn all the same, and the warning (naming matplotlib's
    install path) tells a user nothing they can act on. Category labels that run together or
    leave the figure are wrapped or turned (see ``readable_categories``) and the figure laid out
    again around them. The figure keeps no layout engine, so a later draw (the notebook showing
    it, in a session where figure.autolayout is set) does not lay it out again nor warn then.
    Returns the figure."""
    import matplotlib.pyplot as plt

    fig = plt.gcf() if fig is None else fig
    as_typed(fig)  # before anything is measured

    def lay_out():
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message=TIGHT_LAYOUT_NOT_APPLIED, category=UserWarning)
            if grid is None:
                fig.tight_layout()
            else:
                grid.tight_layout(fig)

    lay_out()
    readable_categories(fig, lay_out)
    # a title cut at the figure's edge (a chart drawn narrow) is wrapped to its plot's width
    renderer = _renderer(fig)
    edge = fig.bbox.padded(0.5)
    cut = [ax for ax in fig.axes if ax.title.get_text() and ax.title.get_visible()
           and (lambda box: box.x0 < edge.x0 or box.x1 > edge.x1)(ax.title.get_window_extent(renderer))]
    if any([_wrap_title(ax, renderer) for ax in cut]):
        lay_out()
    fig.set_layout_engine("none")
    return fig


def fixed_margins(fig, left_labels=()):
    """Lays out a one-axes figure by hand, without measuring any drawn text: the left margin from
    the longest line of the y tick labels (about 0.6 of the font size per character, numbers of
    six characters when no labels are given), room below for one row of x tick labels and an x
    label, above for a title. matplotlib's tight layout measures every text of the figure, which costs more than
    drawing a chart of a few dozen bars; the figure keeps no layout engine, so figure.autolayout
    (which the SHAP views set for the session) does not lay it out again when it is drawn.
    Category labels along an axis are the exception: they are measured, and when they run
    together or leave the figure they are wrapped or turned and the figure is laid out as
    ``tight_layout`` does, around them."""
    as_typed(fig)
    fig.set_layout_engine("none")
    width, height = fig.get_size_inches()
    longest = max((len(line) for t in left_labels for line in str(t).split("\n")), default=6)
    left = (0.6 * longest * _points("ytick.labelsize") + 30) / 72
    bottom = (_points("xtick.labelsize") + 40) / 72
    top = 36 / 72
    # a title wider than the plot is wrapped to its width, each further line taking its room above
    ax = fig.axes[0] if fig.axes else None
    title = ax.title if ax is not None else None
    if title is not None and title.get_text():
        size = title.get_fontsize()
        plot = width * (1 - min(0.25 / width, 0.1)) - min(left, 0.6 * width)
        chars = max(1, int(plot * 72 / (0.6 * size)))
        if len(title.get_text()) > chars:
            title.set_text(_wrapped(title.get_text(), chars))
            top += 1.2 * size * title.get_text().count("\n") / 72
    fig.subplots_adjust(left=min(left / width, 0.6), right=1 - min(0.25 / width, 0.1),
                        bottom=min(bottom / height, 0.4), top=1 - min(top / height, 0.2))

    def lay_out():
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message=TIGHT_LAYOUT_NOT_APPLIED, category=UserWarning)
            fig.tight_layout()

    readable_categories(fig, lay_out)
    return fig


# ---------------------------------------------------------------- names drawn as typed
#
# matplotlib reads a text holding two unescaped dollar signs as mathematics: a category named
# "US$ 5 to $10" comes out in italics without its dollars, and one named "$$" does not parse at
# all, which fails the whole figure at its first measure or draw. The names a chart draws are the
# user's words (categories, features, groups, models), and the package's own labels hold no
# mathematics: every text of a figure is drawn as typed. The mathematics matplotlib writes itself
# stays: the numbers of a numeric axis (a log axis's powers, the offset of a scaled one), and
# hand-set labels of an axis that are all mathematics, as a plotting library's own "$f(x)$".


def _writes_names(formatter):
    """Whether an axis's labels, written by ``formatter``, are names (categories, labels set by
    hand) rather than numbers a numeric formatter writes."""
    from matplotlib.ticker import FixedFormatter, FuncFormatter

    return isinstance(formatter, (FixedFormatter, FuncFormatter)) or type(formatter).__name__ == "StrCategoryFormatter"


def _all_math(texts):
    """Whether every text is one piece of mathematics, ``$...$`` and nothing around it."""
    texts = [str(t).strip() for t in texts if str(t).strip()]
    return bool(texts) and all(len(t) > 2 and t[0] == t[-1] == "$" and "$" not in t[1:-1] for t in texts)


def as_typed(fig):
    """Makes every text of ``fig`` draw as typed, dollar signs included: titles, axis labels,
    legends, notes, and the tick labels of the axes that name things, for the ticks their
    locators give now (a category axis keeps its ticks). Tick labels a numeric formatter writes,
    an axis's offset text, and an axis whose hand-set labels are all ``$...$`` keep their
    mathematics. Every layout helper here applies it before measuring; a figure that is laid out
    by none of them applies it itself before it is shown. Returns the figure."""
    from matplotlib.text import Text

    settled = set()
    for ax in fig.axes:
        for axis_obj in (getattr(ax, name + "axis", None) for name in "xyz"):
            if axis_obj is None:
                continue
            settled.add(id(axis_obj.offsetText))
            for which in ("major", "minor"):
                ticks = getattr(axis_obj, "get_%s_ticks" % which)()
                formatter = getattr(axis_obj, "get_%s_formatter" % which)()
                # a data set's categories are names whatever they look like; labels set by hand are
                # read as the next draw writes them, the ticks left as they are
                plain = type(formatter).__name__ == "StrCategoryFormatter" or (
                    _writes_names(formatter)
                    and not _all_math(formatter.format_ticks(getattr(axis_obj, "get_%sticklocs" % which)())))
                for tick in ticks:
                    for label in (tick.label1, tick.label2):
                        settled.add(id(label))
                        if plain:
                            label.set_parse_math(False)
    for text in fig.findobj(Text):
        if id(text) not in settled:
            text.set_parse_math(False)
    return fig


# ---------------------------------------------------------------- category labels
#
# Names of categories along an axis are as long as a user's table makes them ("Other ethnicity
# (reference)"); side by side at a chart's usual size they run into one another, and a long one
# can reach past the figure's edge. After a figure is laid out its category labels are measured;
# when any two of an axis touch or one leaves the figure, the labels are wrapped at their spaces
# or turned, step by step, until they read apart, and the figure is laid out again around them.
# Labels that already read apart are left exactly as drawn.

# Room kept between two labels of one axis, in points: closer than this they read as one.
LABEL_GAP = 3.0
# The longest line of a turned label, in characters: a longer name is wrapped at its spaces.
TURNED_LINE = 24
# The lines a label may be wrapped into while it stays level.
LEVEL_LINES = 3


def _names_categories(axis_obj):
    """Whether an axis's labels are names (categories, or labels set by hand) rather than numbers
    its formatter writes: only those are measured."""
    return _writes_names(axis_obj.get_major_formatter())


def _shown_labels(axis_obj):
    """(tick positions, each tick's label, the indices of those drawn) of an axis's major ticks:
    a label is drawn when its tick is in the axis's view and it has a text."""
    axis_obj.get_majorticklabels()  # brings the ticks' positions and texts up to date
    locs = np.asarray(axis_obj.get_majorticklocs(), dtype=float)
    labels = [tick.label1 for tick in axis_obj.get_major_ticks(locs.size)]
    low, high = sorted(axis_obj.get_view_interval())
    tol = 1e-9 * max(1.0, abs(high - low))
    keep = [i for i, (loc, t) in enumerate(zip(locs, labels))
            if low - tol <= loc <= high + tol and t.get_visible() and t.get_text()]
    return locs, labels, keep


def _crowding(fig, axis_obj, renderer):
    """(whether two drawn labels of the axis overlap, with less than ``LABEL_GAP`` between them;
    whether one reaches past the figure's edge)."""
    _, labels, keep = _shown_labels(axis_obj)
    boxes = [labels[i].get_window_extent(renderer) for i in keep]
    edge = fig.bbox.padded(0.5)
    outside = any(box.x0 < edge.x0 or box.x1 > edge.x1 or box.y0 < edge.y0 or box.y1 > edge.y1 for box in boxes)
    # boxes in order of their left edges: each is compared with those starting before it ends
    grown = sorted((box.padded(LABEL_GAP * fig.dpi / 72 / 2) for box in boxes), key=lambda box: box.x0)
    overlap = False
    for i, a in enumerate(grown):
        for b in grown[i + 1:]:
            if b.x0 >= a.x1:
                break
            if b.y0 < a.y1 and a.y0 < b.y1:
                overlap = True
                break
        if overlap:
            break
    return overlap, outside


def _wrapped(text, width):
    """A label broken at its spaces into lines of at most ``width`` characters where it can be
    (a word longer than that keeps its own line); a hyphen does not break it."""
    import textwrap

    lines = [line for part in text.split("\n") for line in
             (textwrap.wrap(part, max(1, width), break_long_words=False, break_on_hyphens=False) or [part])]
    return "\n".join(lines)


def _level_width(fig, axis_obj, renderer):
    """The characters a level label may take per line so that neighbours keep ``LABEL_GAP``
    apart, from the tick spacing and the labels' measured width per character; None when
    the axis has fewer than two labels."""
    locs, labels, keep = _shown_labels(axis_obj)
    if len(keep) < 2:
        return None
    at = np.sort(axis_obj.axes.transData.transform(np.c_[locs[keep], np.zeros(len(keep))])[:, 0])
    spacing = float(np.min(np.diff(at))) - LABEL_GAP * fig.dpi / 72
    texts = [labels[i].get_text() for i in keep]
    per_char = max(labels[i].get_window_extent(renderer).width / max(len(max(t.split("\n"), key=len)), 1)
                   for i, t in zip(keep, texts))
    return int(spacing // per_char) if per_char > 0 else None


def _stack_fits(fig, axis_obj, renderer, texts, wrapped):
    """Whether labels stacked up an axis still keep ``LABEL_GAP`` apart once ``texts`` are
    ``wrapped``, each growing by its added lines."""
    locs, labels, keep = _shown_labels(axis_obj)
    if len(keep) < 2:
        return True
    at = axis_obj.axes.transData.transform(np.c_[np.zeros(len(keep)), locs[keep]])[:, 1]
    heights = np.array([labels[i].get_window_extent(renderer).height * (w.count("\n") + 1) / (t.count("\n") + 1)
                        for i, t, w in zip(keep, texts, wrapped)])
    order = np.argsort(at)
    room = np.diff(at[order])
    need = (heights[order][:-1] + heights[order][1:]) / 2 + LABEL_GAP * fig.dpi / 72
    return bool(np.all(room >= need))


def _relabel(axis_obj, texts, rotation, turned):
    """Sets the drawn tick labels' texts (through the axis's formatter, which every draw reads),
    and their angle: a turned label ends at its tick (an upright one centred on it)."""
    locs, labels, keep = _shown_labels(axis_obj)
    every = [t.get_text() for t in labels]
    for i, text in zip(keep, texts):
        every[i] = text
    axis_obj.set_ticks(locs, labels=every)
    for label in (tick.label1 for tick in axis_obj.get_major_ticks(locs.size)):
        label.set_rotation(rotation)
        if turned:
            label.set_horizontalalignment("right")
            label.set_verticalalignment("center" if rotation == 90 else "top")
            label.set_rotation_mode("anchor")


def readable_categories(fig, lay_out=None):
    """Makes the category labels of every axes of ``fig`` read apart: on an axis whose labels
    touch one another or leave the figure, the x labels are first wrapped at their spaces to
    the room between their ticks (at most ``LEVEL_LINES`` lines, level), then turned by 45
    degrees, then upright (wrapped to ``TURNED_LINE`` characters), each step laid out again with
    ``lay_out`` and kept at the first that reads apart (the last otherwise); y labels that leave
    the figure are wrapped to ``TURNED_LINE`` characters where their ticks leave room for the
    added lines. Names too long for upright lines of ``TURNED_LINE`` characters between their
    ticks are last set upright on as few longer lines as the ticks leave room for. Labels that
    read apart are not touched. Without ``lay_out`` the figure is laid out by its own layout engine
    (constrained layout) at a draw, quietly: when its labels leave its axes no room, the axes are
    left where the grid puts them and the engine is switched off (see ``_unplaced``). Returns
    whether any label changed. The caller has drawn the figure's names as typed (``as_typed``)
    before anything was measured."""
    collapsed = [False]
    if lay_out is None:
        def lay_out():
            collapsed[0] = not _constrained(fig)
        lay_out()
    renderer = _renderer(fig)
    changed = False
    for ax in fig.axes:
        if ax.name != "rectilinear":
            continue
        for axis_obj in (ax.yaxis, ax.xaxis):  # wrapping y labels narrows the axes: x is read after
            if not _names_categories(axis_obj):
                continue
            overlap, outside = _crowding(fig, axis_obj, renderer)
            # Labels stacked up an axis that overlap are too many for its height: no wrapping helps.
            if not (outside or (overlap and axis_obj is ax.xaxis)):
                continue
            _, labels, keep = _shown_labels(axis_obj)
            texts = [labels[i].get_text() for i in keep]
            rotation = labels[keep[0]].get_rotation() % 180
            if axis_obj is ax.yaxis:
                wrapped = [_wrapped(t, TURNED_LINE) for t in texts]
                if wrapped != texts and not overlap and _stack_fits(fig, axis_obj, renderer, texts, wrapped):
                    _relabel(axis_obj, wrapped, rotation, False)
                    lay_out()
                    changed = True
                continue
            steps = []
            width = _level_width(fig, axis_obj, renderer) or 0
            level = [_wrapped(t, width) for t in texts]
            if rotation == 0 and width > 0 and all(len(t.split("\n")) <= LEVEL_LINES and
                                               max(map(len, t.split("\n"))) <= width for t in level):
                steps.append((level, 0, False))
            steps += [([_wrapped(t, TURNED_LINE) for t in texts], angle, True) for angle in (45, 90) if angle >= rotation]
            upright = _upright_lines(fig, axis_obj, renderer, texts)
            if upright is not None and upright != steps[-1][0]:
                steps.append((upright, 90, True))
            for step in steps:
                _relabel(axis_obj, *step)
                lay_out()
                changed = True
                if not any(_crowding(fig, axis_obj, renderer)):
                    break
    if collapsed[0]:
        _unplaced(fig)
    return changed


# matplotlib's warning when a constrained layout leaves no room for some axes
CONSTRAINED_LAYOUT_NOT_APPLIED = "constrained_layout not applied"


def _constrained(fig):
    """Lays ``fig`` out by its own layout engine, once; False, without matplotlib's warning, when
    its constrained layout leaves no room for some axes (and places none of them). Any other
    warning of the drawing still reaches the user."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fig.draw_without_rendering()
    fits = True
    for w in caught:
        if issubclass(w.category, UserWarning) and str(w.message).startswith(CONSTRAINED_LAYOUT_NOT_APPLIED):
            fits = False
        else:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    return fits


def _unplaced(fig):
    """A figure whose labels leave its axes no room: every axes of its grid goes back to where the
    grid alone puts it (matplotlib's default margins, as tight layout leaves such a figure), and
    the figure keeps no layout engine, so that no later draw tries again and warns."""
    fig.set_layout_engine("none")
    for ax in fig.axes:
        spec = ax.get_subplotspec()
        if spec is not None:
            ax.set_position(spec.get_position(fig))
            ax.set_in_layout(True)  # placed by hand, but still the grid's should it be laid out again


def grid_titles_and_labels(fig, grow=True):
    """Lays out a figure of a grid of charts laid out at every draw (constrained layout), whose
    titles and category names are as long as a user's table makes them: a title wider than its
    cell is wrapped at its spaces to the cell's width, the category labels are made to read apart
    (see ``readable_categories``), and with ``grow`` the figure grows in height so that each row
    keeps at least half of its height for its charts, below its titles and above its turned labels.
    Without ``grow`` (a size the caller chose) a figure whose labels leave no room is left at
    matplotlib's default margins, without matplotlib's warning."""
    as_typed(fig)  # the titles are measured below, as the user typed them
    renderer = _renderer(fig)
    for ax in fig.axes:
        spec = ax.get_subplotspec()
        title = ax.title
        if spec is None or not title.get_text():
            continue
        rows, columns = spec.get_gridspec().get_geometry()
        cell = fig.bbox.width * (spec.colspan.stop - spec.colspan.start) / columns * 0.9
        width = title.get_window_extent(renderer).width
        longest = max(map(len, title.get_text().split("\n")))
        if width > cell and longest > 0:
            title.set_text(_wrapped(title.get_text(), max(1, int(longest * cell / width))))
    readable_categories(fig)
    if not grow:
        return fig
    fig.set_layout_engine("constrained")
    width, height = fig.get_size_inches()
    rows = None
    for _ in range(4):
        fits = _constrained(fig)
        # the height of each row's charts (a chart spanning several rows of the grid counts as one
        # row of that many), and of what stands above and below them
        charts, decorations, spans = {}, {}, {}
        for ax in fig.axes:
            spec = ax.get_subplotspec()
            if spec is None or not ax.axison:
                continue
            rows = spec.get_gridspec().get_geometry()[0]
            box, inner = ax.get_tightbbox(renderer), ax.get_window_extent(renderer)
            at = spec.rowspan.start
            decorations[at] = max(decorations.get(at, 0.0), (box.height - inner.height) / fig.dpi)
            charts[at] = min(charts.get(at, np.inf), inner.height / fig.dpi)
            spans[at] = max(spans.get(at, 1), len(spec.rowspan))
        if rows is None:
            break
        row = height / rows
        # a layout that could not be made leaves the charts where they were: every row is short then
        short = [at for at in charts if not fits or charts[at] < spans[at] * row / 2 - 0.05]
        if not short:
            break
        now = fig.get_size_inches()[1]
        need = (sum(max(spans[at] * now / rows, decorations[at] + spans[at] * row / 2 + 0.2) for at in decorations)
                + now / rows * max(0, rows - sum(spans.values())))
        fig.set_size_inches(width, max(need, now + 0.1))
    if not _constrained(fig):
        _unplaced(fig)
    return fig


# The smallest font a heat map's names are drawn in, in points, however many they are.
SMALLEST_NAME = 4.0
# The least characters a line of a heat map's row name is wrapped to before its names are drawn
# smaller: narrower, a name of 40 characters would stand on more lines than its row can show.
NARROWEST_ROW_NAME = 10


def heat_map_cells(fig, ax, share=0.5, readable=None, heights=None):
    """Lays out a heat map (``ax``, its colour bar beside it) as ``tight_layout`` does, and, when its
    names leave its cells less than ``share`` of the figure either way, sets each column's name
    turned below its column and each row's level left of its row, and fits them in the figure's
    width. Without ``readable``, the names are drawn smaller, each on one line, until the cells
    have their share: from the room the cells leave for the names and the rows' pitch, then step
    by step, down to ``SMALLEST_NAME`` points. With ``readable`` (points), a size the names are
    kept at where they can: the columns take the width the turned names need at that size (at
    most their own), the row names are wrapped (broken as a bar's are) to the width left beside
    them, and the figure's height, within ``heights`` (least, most; inches), becomes what the
    rows' lines and the turned names need; only names that cannot stand so are drawn smaller.
    Returns the figure."""
    xs, ys = [t.get_text() for t in ax.get_xticklabels()], [t.get_text() for t in ax.get_yticklabels()]
    xticks, yticks = ax.get_xticks(), ax.get_yticks()
    tight_layout(fig)
    renderer = _renderer(fig)
    width, height = fig.bbox.width, fig.bbox.height

    def short():  # the cells under their share, or names beyond the figure (tight layout left it as it was)
        box = ax.get_window_extent(renderer)
        return (box.width < share * fig.bbox.width - 0.5 or box.height < share * fig.bbox.height - 0.5
                or not _names_inside(fig, ax, renderer))

    if not short() or not (xs or ys):
        return fig
    px = fig.dpi / 72
    size = ax.xaxis.get_majorticklabels()[0].get_fontsize() if xs else ax.yaxis.get_majorticklabels()[0].get_fontsize()
    bar = sum(other.get_tightbbox(renderer).width for other in fig.axes if other is not ax)

    def names(size_x, size_y, rows=ys):
        # each name hangs below (or stands left of) its tick: a label turned by the category layout
        # kept its centred vertical alignment, and ran half its length up over the map's last rows
        ax.set_xticks(xticks, labels=xs, rotation=90, ha="center", va="top", rotation_mode="default", fontsize=size_x)
        ax.set_yticks(yticks, labels=rows, rotation=0, ha="right", va="center", rotation_mode="default", fontsize=size_y)

    names(size, size)
    fig.draw_without_rendering()
    widest = lambda labels, along: max((getattr(t.get_window_extent(renderer), along) for t in labels), default=0.0)
    if readable is not None and _names_in_width(fig, ax, renderer, names, xs, ys, size, min(size, readable), bar,
                                                share, heights):
        return fig
    # each axis's names as large as its rows' pitch and the room its cells leave allow
    pitch_x = share * width / max(len(xs), 1) - LABEL_GAP * px
    pitch_y = share * height / max(len(ys), 1) - LABEL_GAP * px
    room_y, room_x = (1 - share) * width - bar - 24 * px, (1 - share) * height - 24 * px
    long_y, long_x = widest(ax.get_yticklabels(), "width"), widest(ax.get_xticklabels(), "height")
    size_x = max(SMALLEST_NAME, min(size, pitch_x / (1.25 * px), size * room_x / long_x if long_x else size))
    size_y = max(SMALLEST_NAME, min(size, pitch_y / (1.25 * px), size * room_y / long_y if long_y else size))
    for _ in range(4):
        names(size_x, size_y)
        tight_layout(fig)
        if not short() or max(size_x, size_y) <= SMALLEST_NAME:
            break
        size_x, size_y = max(SMALLEST_NAME, size_x * 0.9), max(SMALLEST_NAME, size_y * 0.9)
    return fig


def _names_inside(fig, ax, renderer):
    """Whether every tick name of ``ax`` lies within the figure (half a pixel of slack)."""
    edge = fig.bbox.padded(0.5)
    return all(edge.x0 <= b.x0 and b.x1 <= edge.x1 and edge.y0 <= b.y0 and b.y1 <= edge.y1
               for b in (t.get_window_extent(renderer) for t in ax.get_xticklabels() + ax.get_yticklabels()))


def _names_in_width(fig, ax, renderer, names, xs, ys, size, readable, bar, share, heights):
    """The heat map's names at ``readable`` points or more, in the figure's width (see
    ``heat_map_cells``): returns whether they stand so, apart and clear of the cells."""
    px, gap = fig.dpi / 72, LABEL_GAP / 3 * fig.dpi / 72
    width = fig.bbox.width
    least, most = heights if heights is not None else (fig.get_size_inches()[1],) * 2
    # a turned name's thickness and a level name's character, in pixels per point of their size
    line = max((t.get_window_extent(renderer).width for t in ax.get_xticklabels()), default=0.0) / size
    per_char = max((t.get_window_extent(renderer).width / max(len(t.get_text()), 1) for t in ax.get_yticklabels()),
                   default=0.0) / size

    # the names stand beside their rows and columns: tick marks would take the width they need
    ax.tick_params(length=0)

    def room_at(s):  # what the row names have beside the cells the turned names need at s points
        return width - 24 * px - bar - max(share * width, len(xs) * (line * s + gap))

    # the largest size, from the names' own down to readable, that leaves the longest row name
    # LEVEL_LINES lines (or at least NARROWEST_ROW_NAME characters a line)
    longest = max((len(name) for name in ys), default=0)
    line_of = max(NARROWEST_ROW_NAME, -(-longest // LEVEL_LINES))
    s = size
    while s > readable and room_at(s) < line_of * per_char * s:
        s = max(readable, s * 0.95)
    room = room_at(s)
    for _ in range(6):
        if room < NARROWEST_ROW_NAME * per_char * s:
            return False
        rows = list(ys)
        names(s, s, rows)
        fig.draw_without_rendering()
        for _ in range(8):  # each row name on lines as long as the room holds
            labels = ax.get_yticklabels()
            over = [i for i, t in enumerate(labels) if t.get_window_extent(renderer).width > room]
            if not over:
                break
            for i in over:
                shown = labels[i].get_window_extent(renderer).width
                longest = max(map(len, rows[i].split("\n")))
                rows[i] = wrapped_name(ys[i], max(1, min(longest - 1, int(longest * room / shown))))
            names(s, s, rows)
            fig.draw_without_rendering()
        # as tall as the rows' lines and the turned names need, within the heights allowed
        tallest_row = max((t.get_window_extent(renderer).height for t in ax.get_yticklabels()), default=0.0)
        for _ in range(3):
            tight_layout(fig)
            inches = fig.get_size_inches()
            around = fig.bbox.height - ax.get_window_extent(renderer).height
            wanted = max(len(ys) * (tallest_row + gap) + around, around / (1 - share)) / fig.dpi
            grown = min(max(wanted, least), max(most, least))
            if abs(grown - inches[1]) < 0.01:
                break
            fig.set_size_inches(inches[0], grown)
        box = ax.get_window_extent(renderer)
        thickest = max((t.get_window_extent(renderer).width for t in ax.get_xticklabels()), default=0.0)
        short_by = len(xs) * (thickest + gap) - box.width  # what the columns lack for their names
        inside = _names_inside(fig, ax, renderer)
        rows_fit = tallest_row <= box.height / max(len(ys), 1) + 0.5
        if short_by <= 0.5 and inside and rows_fit:
            return True
        if short_by < -1 and inside:  # rows too tall for the height allowed: wider rows, on fewer lines
            room -= short_by + 0.5
        elif short_by <= 0.5 and inside:
            return False
        elif s > readable:  # smaller names first, then narrower rows
            s = max(readable, s * 0.95)
            room = min(room, room_at(s))
        else:
            room -= short_by + 1 if short_by > 0.5 else 4 * px
    return False


def plot_keeps_height(fig, ax, share=0.5):
    """Grows ``fig`` (laid out) taller where the names around ``ax`` leave its plot less than
    ``share`` of the figure's height: what they take stays, the plot gets the rest, and the figure
    is laid out again. Returns whether it grew."""
    renderer = _renderer(fig)
    plot, whole = ax.get_window_extent(renderer).height, fig.bbox.height
    if plot >= share * whole - 0.5:
        return False
    width, height = fig.get_size_inches()
    fig.set_size_inches(width, height * (whole - plot) / whole / (1 - share))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=TIGHT_LAYOUT_NOT_APPLIED, category=UserWarning)
        fig.tight_layout()
    return True


# ---------------------------------------------------------------- a legend over bars
#
# A legend inside a chart of bars stands in the upper right corner, in one row while the chart's
# width holds it; the value axis reaches high enough that every bar (and line) stays below it.


def legend_above_bars(fig, ax):
    """Moves the legend of ``ax`` (laid out) to its upper right corner, in as many columns as its
    width holds, and raises the top of the value axis so that the tallest bar or line ends below
    the legend, which then covers none of them. Returns the figure."""
    legend = ax.get_legend()
    if legend is None:
        return fig
    renderer = _renderer(fig)
    handles, texts = ax.get_legend_handles_labels()
    title = legend.get_title().get_text()
    room = ax.get_window_extent(renderer).width
    for columns in range(len(texts), 0, -1):
        legend = ax.legend(handles, texts, title=title or None, loc="upper right", ncol=columns)
        if legend.get_window_extent(renderer).width <= room or columns == 1:
            break
    box, inside = legend.get_window_extent(renderer), ax.get_window_extent(renderer)
    # the share of the axes' height below the legend, a little apart from it
    free = (box.y0 - inside.y0 - LABEL_GAP * fig.dpi / 72) / inside.height
    tops = [p.get_y() + p.get_height() for p in ax.patches if hasattr(p, "get_height")]
    for line in ax.get_lines():  # a line of no finite point (a box's absent outliers) has no top
        ys = np.asarray(line.get_ydata(), dtype=float)
        if line.get_transform() == ax.transData and np.isfinite(ys).any():
            tops.append(np.nanmax(np.where(np.isfinite(ys), ys, np.nan)))
    tops = [t for t in tops if np.isfinite(t)]
    low, high = ax.get_ylim()
    if free <= 0 or not tops or high <= low:
        return fig
    top = max(tops)
    if top > low + free * (high - low):
        ax.set_ylim(low, low + (top - low) / free)
    return fig


def _upright_lines(fig, axis_obj, renderer, texts):
    """The labels wrapped to as few lines as keep upright neighbours ``LABEL_GAP`` apart: a name
    too long for ``TURNED_LINE`` characters a line, whose lines would stand wider than the room
    between the ticks, takes longer lines instead; None when the axis has fewer than two labels
    or one line is all the room allows anyway."""
    locs, labels, keep = _shown_labels(axis_obj)
    if len(keep) < 2:
        return None
    at = np.sort(axis_obj.axes.transData.transform(np.c_[locs[keep], np.zeros(len(keep))])[:, 0])
    room = float(np.min(np.diff(at))) - LABEL_GAP * fig.dpi / 72
    spacing = getattr(labels[keep[0]], "_linespacing", 1.2)
    line = labels[keep[0]].get_fontsize() * fig.dpi / 72 * (spacing if isinstance(spacing, (int, float)) else 1.2)
    lines = max(1, int(room // line))
    width = TURNED_LINE
    while True:
        wrapped = [_wrapped(t, width) for t in texts]
        if max(w.count("\n") + 1 for w in wrapped) <= lines or width >= max(map(len, texts)):
            return wrapped
        width += 4


def _points(key):
    """A font size of matplotlib's settings, in points."""
    import matplotlib as mpl
    from matplotlib.font_manager import FontProperties

    return FontProperties(size=mpl.rcParams[key]).get_size_in_points()


# The share of a narrow figure's width that the names of bars drawn at their left may take.
NAMES_SHARE = 0.5


def wrapped_name(name, width=TURNED_LINE):
    """A name on lines of at most ``width`` characters, broken at its spaces and after the
    underscores of a name such as a column's (a word with neither keeps its own line). A line
    ending in an underscore runs on into the next, any other is followed by a space: so the lines
    give the whole name back. A name holding an underscore before a space is broken at its spaces
    only, which keeps that reading."""
    if "_ " in name:
        return _wrapped(name, width)
    # the spaces put after underscores are the only "_ " of the text, and are taken out again
    return _wrapped(re.sub(r"(?<=_)(?=[^_\s])", " ", name), width).replace("_ ", "_")


def _wrap_to(text, room, renderer, wrap=_wrapped):
    """Wraps the text artist ``text`` (``wrap(words, characters)``) on lines as long as ``room``
    pixels hold, when it is drawn wider; returns whether it was."""
    words = text.get_text()
    shown = text.get_window_extent(renderer).width if words else 0.0
    if shown <= room:
        return False
    longest = max(map(len, words.split("\n")))
    text.set_text(wrap(words, max(1, int(longest * room / shown))))
    return True


def _wrap_title(ax, renderer):
    """Wraps the title of ``ax`` at its spaces to the plot's width when it is wider; returns whether
    it was."""
    return _wrap_to(ax.title, ax.get_window_extent(renderer).width, renderer)


def title_within(fig, ax):
    """Wraps a title wider than its plot to the plot's width, and lays the figure out again."""
    renderer = _renderer(fig)
    if _wrap_title(ax, renderer):
        tight_layout(fig)


def labels_within(fig, axes):
    """Wraps each of ``axes``' x labels that is wider than its plot to the plot's width, and the
    figure's own title wider than the figure to its width, as a name is wrapped (``wrapped_name``),
    and lays the figure out again: the labels of charts side by side would print over each other,
    and the title would run past the figure's edges."""
    renderer = _renderer(fig)
    texts = [(ax.xaxis.label, ax.get_window_extent(renderer).width) for ax in axes]
    if fig._suptitle is not None:
        texts.append((fig._suptitle, fig.bbox.width * 0.95))
    wrapped = [_wrap_to(text, room, renderer, wrapped_name) for text, room in texts]
    if any(wrapped):
        tight_layout(fig)


def narrow_names(fig, labels):
    """Names of bars drawn at their left on a narrow figure (a half-screen page's): when the
    longest would take more than ``NAMES_SHARE`` of the figure's width, every name is
    wrapped as ``wrapped_name`` wraps a bar's, and the figure grows taller where its rows
    need the room for the added lines (``LABEL_GAP`` between neighbours). Returns the names to
    draw."""
    names = [str(t) for t in labels]
    size = _points("ytick.labelsize")
    width, height = fig.get_size_inches()
    # about 0.6 of the font size a character, as the margins of a chart laid out by hand are made
    if 0.6 * max(map(len, names), default=0) * size / 72 <= NAMES_SHARE * width:
        return names
    names = [wrapped_name(t) for t in names]
    lines = max(t.count("\n") + 1 for t in names)
    # the rows' pitch for the longest name, and the title, tick labels and axis name around them
    need = (len(names) * (1.2 * lines * size + LABEL_GAP) + 2 * size + 76) / 72
    if need > height:
        fig.set_size_inches(width, need)
    return names


# ---------------------------------------------------------------- a tree as an outline
#
# A tree drawn from the top down sets the nodes of one level side by side: three levels below its
# root put eight boxes across, each as wide as its feature's name, which no chart a page shows
# unscaled (4.4 in) holds. Such a tree is drawn as an outline instead: each node's box below the
# one before it, indented under its parent and joined to it by an elbow line, its lines wrapped to
# the width left to it; the figure grows as tall as its boxes need. Its top node stands in the
# figure's top left corner, in sight wherever the chart is shown.

# Inches a node's box stands right of its parent's in an outline.
OUTLINE_INDENT = 0.3
# Points between two boxes of an outline, and between a box and the figure's edge.
OUTLINE_GAP = 6.0


def _box_extent(box, renderer):
    """The window extent of a node's box (its patch, or its text where it has none), without the
    line to its parent."""
    from matplotlib.text import Text

    if hasattr(box, "update_positions"):  # an annotation places its text at a draw
        box.update_positions(renderer)
    box.update_bbox_position_size(renderer)
    patch = box.get_bbox_patch()
    return patch.get_window_extent(renderer) if patch is not None else Text.get_window_extent(box, renderer)


def boxes_collide(fig, boxes):
    """Whether two of the shown ``boxes`` (the node boxes of a tree drawn on ``fig``) overlap, or one
    reaches past the figure's left or right edge: the tree is too wide for the figure."""
    renderer = _renderer(fig)
    extents = sorted((_box_extent(box, renderer) for box in boxes if box.get_visible()), key=lambda e: e.x0)
    edge = fig.bbox.padded(0.5)
    if any(e.x0 < edge.x0 or e.x1 > edge.x1 for e in extents):
        return True
    for i, a in enumerate(extents):
        for b in extents[i + 1:]:
            if b.x0 >= a.x1:
                break
            if b.y0 < a.y1 and a.y0 < b.y1:
                return True
    return False


def _fit_lines(box, renderer, room):
    """Wraps the lines of a node's box (as ``wrapped_name`` wraps a name) until the box is at most
    ``room`` px wide, or its lines cannot be broken further."""
    # a split's condition keeps its comparison with the threshold it compares with
    lines = [line.replace(" <= ", " <=\u00a0") for line in box.get_text().split("\n")]
    width = max(map(len, lines))
    for _ in range(8):
        shown = _box_extent(box, renderer).width
        if shown <= room or width <= 1:
            return
        width = max(1, min(width - 1, int(width * room / shown)))
        box.set_text("\n".join(wrapped_name(line, width) for line in lines).replace("\u00a0", " "))


def tree_outline(fig, boxes, parents):
    """Lays the node boxes of a tree drawn in one axes of ``fig`` (annotations in axes fractions,
    each with a line to its parent) out as an outline: in the order given (a node before its
    children), each below the one before, indented ``OUTLINE_INDENT`` under its parent
    (``parents[i]``, the index of box i's parent among ``boxes``, -1 for the top node) and joined
    to it by an elbow line from below the parent's box. A box wider than the room left of it has
    its lines wrapped; the figure keeps its width and takes the height its boxes need. The other
    texts of the axes are hidden; the figure keeps no layout engine. Returns the figure."""
    as_typed(fig)
    fig.set_layout_engine("none")
    renderer = _renderer(fig)
    ax = boxes[0].axes
    ax.set_position([0, 0, 1, 1])
    kept = {id(box) for box in boxes}
    for text in ax.texts:
        if id(text) not in kept:
            text.set_visible(False)
    levels = []
    for parent in parents:
        levels.append(0 if parent < 0 else levels[parent] + 1)
    gap, indent = OUTLINE_GAP * fig.dpi / 72, OUTLINE_INDENT * fig.dpi
    width = fig.bbox.width
    for box, level in zip(boxes, levels):
        box.set_visible(True)
        box.set_horizontalalignment("left")
        box.set_verticalalignment("top")
        _fit_lines(box, renderer, width - 2 * gap - level * indent)
    heights = [_box_extent(box, renderer).height for box in boxes]
    fig.set_size_inches(fig.get_size_inches()[0], (sum(heights) + gap * (len(boxes) + 1)) / fig.dpi)
    renderer = _renderer(fig)
    width, height = fig.bbox.width, fig.bbox.height
    # each box's top left corner, from the figure's top down; its text is placed so that the
    # corner of its patch (which pads the text) stands there
    corners, top = [], height - gap
    for level, tall in zip(levels, heights):
        corners.append((gap + level * indent, top))
        top -= tall + gap
    for box, (x, y) in zip(boxes, corners):
        box.set_position((x / width, y / height))
        shown = _box_extent(box, renderer)
        box.set_position(((2 * x - shown.x0) / width, (2 * y - shown.y1) / height))
    for box, parent, (x, y) in zip(boxes, parents, corners):
        if box.arrow_patch is None:
            continue
        if parent < 0:
            box.arrow_patch.set_visible(False)
            continue
        px, py = corners[parent]
        box.xy = ((px + indent / 2) / width, (py - heights[parent]) / height)
        box._arrow_relpos = (0.0, 0.5)  # the line meets the box at the middle of its left side
        box.arrow_patch.set_connectionstyle("angle", angleA=0, angleB=90, rad=0)
    return fig


module_keywords_named(globals())
