"""Plot helpers shared by the diagnosers, the explainers and the distribution comparisons."""

import warnings

import numpy as np

__all__ = ["scale_plot_ticks", "group_density", "group_histogram", "fixed_margins", "named_bars",
           "feature_violins", "counts_with_density", "tight_layout", "readable_categories", "grid_titles_and_labels",
           "heat_map_cells", "box_orientation", "as_typed"]

NOT_A_SCALER = "scaler must be a function of (feature_name, values), as a pipeline's transform_original, not %r."


def _label(value):
    if isinstance(value, (float, np.floating)):
        if not np.isfinite(value):
            return ""
        return "%.4g" % value
    return str(value)


# The category of the rows without a value, on a categorical axis.
MISSING_CATEGORY = "Missing"


def _categorical_tick_values(axis_obj, ticks):
    """On a categorical axis (box plots, bar plots) tick i stands for its label, not for i; the
    missing category stands for NaN."""
    from matplotlib.ticker import FixedFormatter, FuncFormatter

    formatter = axis_obj.get_major_formatter()
    # set_xticklabels on fixed ticks gives a FuncFormatter that reads its list of labels
    if not isinstance(formatter, (FixedFormatter, FuncFormatter)) and type(formatter).__name__ != "StrCategoryFormatter":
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
    original = scaler(feature, values)[0]
    set_ticks(ticks)
    set_labels([MISSING_CATEGORY if np.isnan(code) else _label(v)
                for code, v in zip(values, np.ravel(np.asarray(original, dtype=object)))])
    return None


# ---------------------------------------------------------------- interpreter charts
#
# Each chart class works out what it draws (labels, colours, limits) apart from drawing it, so the
# numbers a chart shows can be read and checked without a figure.

__all__ += ["PlotHBar", "PlotEffect", "PlotHeatmap"]

_BAR_COLOR = "#3498db"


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

    def plot(self, X=(), height=(), value=None, title=None, mid_center=False, pos_color=None, neg_color=None,
             figsize=(8, 6)):
        fig, (ax,) = _new_figure(figsize)
        self._draw(ax, X, height, value, title, mid_center, pos_color, neg_color)
        tight_layout(fig)
        return _shown(fig)

    def plot_stem(self, X=(), height=(), value=None, stem_value0=(), stem_value1=(), title=None, mid_center=False,
                  pos_color=None, neg_color=None, figsize=(8, 6)):
        """The signed bars with, per bar, a stem marking the coefficient that applies to it."""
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
        tight_layout(fig)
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
        tight_layout(fig)
        return _shown(fig)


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
        scale_plot_ticks(ax, self.feature_name0, scaler, axis=0)
        scale_plot_ticks(ax, self.feature_name1, scaler, axis=1)
        if self.sliced_line:
            mat = np.asarray(mat_value, dtype=float)
            ys = np.asarray(Y)
            for k in np.unique(np.linspace(0, ys.size - 1, min(5, ys.size)).astype(int)):
                axes[1].plot(np.asarray(X, dtype=float), mat[:, k], label="%s=%s" % (self.feature_name1, ys[k]))
            axes[1].set_xlabel(str(self.feature_name0))
            axes[1].legend(fontsize="small")
        tight_layout(fig)
        return _shown(fig)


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


# The start of what matplotlib's tight layout says when the labels of a figure cannot fit (its
# margins, or its axes' room, would have to go below nothing): it then leaves the figure as it was.
TIGHT_LAYOUT_NOT_APPLIED = "Tight layout not applied"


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
    as_typed(fig)

    def lay_out():
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message=TIGHT_LAYOUT_NOT_APPLIED, category=UserWarning)
            if grid is None:
                fig.tight_layout()
            else:
                grid.tight_layout(fig)

    lay_out()
    readable_categories(fig, lay_out)
    fig.set_layout_engine("none")
    return fig


def fixed_margins(fig, left_labels=()):
    """Lays out a one-axes figure by hand, without measuring any drawn text: the left margin from
    the longest y tick label (about 0.6 of the font size per character, numbers of six characters
    when no labels are given), room below for one row of x tick labels and an x label, above for
    a title. matplotlib's tight layout measures every text of the figure, which costs more than
    drawing a chart of a few dozen bars; the figure keeps no layout engine, so figure.autolayout
    (which the SHAP views set for the session) does not lay it out again when it is drawn.
    Category labels along an axis are the exception: they are measured, and when they run
    together or leave the figure they are wrapped or turned and the figure is laid out as
    ``tight_layout`` does, around them."""
    fig.set_layout_engine("none")
    width, height = fig.get_size_inches()
    longest = max((len(str(t)) for t in left_labels), default=6)
    left = (0.6 * longest * _points("ytick.labelsize") + 30) / 72
    bottom = (_points("xtick.labelsize") + 40) / 72
    top = 36 / 72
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
    whether any label changed."""
    as_typed(fig)
    collapsed = [False]
    if lay_out is None:
        def lay_out():
            collapsed[0] = not _constrained(fig)
        lay_out()
    renderer = fig.canvas.get_renderer() if hasattr(fig.canvas, "get_renderer") else fig._get_renderer()
    changed = False
    for ax in fig.axes:
        if ax.name != "rectilinear":
            continue
        for axis_obj in (ax.xaxis, ax.yaxis):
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
    renderer = fig.canvas.get_renderer() if hasattr(fig.canvas, "get_renderer") else fig._get_renderer()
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
        # the height of each row's charts, and of what stands above and below them
        charts, decorations = {}, {}
        for ax in fig.axes:
            spec = ax.get_subplotspec()
            if spec is None or not ax.axison:
                continue
            rows = spec.get_gridspec().get_geometry()[0]
            box, inner = ax.get_tightbbox(renderer), ax.get_window_extent(renderer)
            at = spec.rowspan.start
            decorations[at] = max(decorations.get(at, 0.0), (box.height - inner.height) / fig.dpi)
            charts[at] = min(charts.get(at, np.inf), inner.height / fig.dpi)
        if rows is None:
            break
        row = height / rows
        # a layout that could not be made leaves the charts where they were: every row is short then
        short = [at for at in charts if not fits or charts[at] < row / 2 - 0.05]
        if not short:
            break
        now = fig.get_size_inches()[1]
        need = sum(max(now / rows, decorations[at] + row / 2 + 0.2) for at in decorations) + now / rows * (rows - len(decorations))
        fig.set_size_inches(width, max(need, now + 0.1))
    if not _constrained(fig):
        _unplaced(fig)
    return fig


# The smallest font a heat map's names are drawn in, in points, however many they are.
SMALLEST_NAME = 4.0


def heat_map_cells(fig, ax, share=0.5):
    """Lays out a heat map (``ax``, its colour bar beside it) as ``tight_layout`` does, and, when its
    names leave its cells less than ``share`` of the figure either way, draws the names smaller,
    each on one line (turned along the x axis, level along the y axis), until the cells have it:
    from the room the cells leave for the names and the rows' pitch, then step by step, down to
    ``SMALLEST_NAME`` points. Returns the figure."""
    xs, ys = [t.get_text() for t in ax.get_xticklabels()], [t.get_text() for t in ax.get_yticklabels()]
    xticks, yticks = ax.get_xticks(), ax.get_yticks()
    tight_layout(fig)
    renderer = fig.canvas.get_renderer() if hasattr(fig.canvas, "get_renderer") else fig._get_renderer()
    width, height = fig.bbox.width, fig.bbox.height

    def short():
        box = ax.get_window_extent(renderer)
        return box.width < share * width - 0.5 or box.height < share * height - 0.5

    if not short() or not (xs or ys):
        return fig
    px = fig.dpi / 72
    size = ax.xaxis.get_majorticklabels()[0].get_fontsize() if xs else ax.yaxis.get_majorticklabels()[0].get_fontsize()
    bar = sum(other.get_tightbbox(renderer).width for other in fig.axes if other is not ax)
    ax.set_xticks(xticks, labels=xs, rotation=90, ha="center", rotation_mode="default", fontsize=size)
    ax.set_yticks(yticks, labels=ys, rotation=0, va="center", rotation_mode="default", fontsize=size)
    fig.draw_without_rendering()
    widest = lambda labels, along: max((getattr(t.get_window_extent(renderer), along) for t in labels), default=0.0)
    # each axis's names as large as its rows' pitch and the room its cells leave allow
    pitch_x = share * width / max(len(xs), 1) - LABEL_GAP * px
    pitch_y = share * height / max(len(ys), 1) - LABEL_GAP * px
    room_y, room_x = (1 - share) * width - bar - 24 * px, (1 - share) * height - 24 * px
    long_y, long_x = widest(ax.get_yticklabels(), "width"), widest(ax.get_xticklabels(), "height")
    size_x = max(SMALLEST_NAME, min(size, pitch_x / (1.25 * px), size * room_x / long_x if long_x else size))
    size_y = max(SMALLEST_NAME, min(size, pitch_y / (1.25 * px), size * room_y / long_y if long_y else size))
    for _ in range(4):
        ax.set_xticks(xticks, labels=xs, rotation=90, ha="center", rotation_mode="default", fontsize=size_x)
        ax.set_yticks(yticks, labels=ys, rotation=0, va="center", rotation_mode="default", fontsize=size_y)
        tight_layout(fig)
        if not short() or max(size_x, size_y) <= SMALLEST_NAME:
            break
        size_x, size_y = max(SMALLEST_NAME, size_x * 0.9), max(SMALLEST_NAME, size_y * 0.9)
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


def _points(key):
    """A font size of matplotlib's settings, in points."""
    import matplotlib as mpl
    from matplotlib.font_manager import FontProperties

    return FontProperties(size=mpl.rcParams[key]).get_size_in_points()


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
            share = np.array([(blank if _is_blank(c) else (values == c) & ~blank).mean() * 100 if values.size else 0.0
                              for c in cats])
            ax.bar(np.arange(cats.size) + (k - (len(groups) - 1) / 2) * width, share, width=width,
                   label=label, color=colors[k % len(colors)], alpha=0.8)
            xs.append(cats)
            ys.append(share)
        ax.set_xticks(np.arange(cats.size))
        ax.set_xticklabels([MISSING_CATEGORY if _is_blank(c) else str(c) for c in cats])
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
