"""``Fairness_solas``: the fairness registry of ``quib.diagnoser.fairness`` with its disparity tests
run by solas-ai (``solas_disparity``).

The registry, the prediction frame ``df`` and the favourable outcome are the engine's own: this
class derives from ``Fairness`` and adds one method per solas-ai test. Each test hands solas-ai
the registered groups (the indicator or weight columns of ``df`` named by the pairs, empty where
the column a pair is cut from has no value, which solas-ai counts as missing), the outcome the
test needs and the rows' weights, and returns solas-ai's result object: a
``Disparity`` (with ``plot()``, a plotly figure, and ``summary_table``) or, for the significance
tests, a ``StatSig`` (``summary_table`` only).

The outcome of each test:

- adverse impact ratio, odds ratio, segmented adverse impact ratio, chi-squared and Fisher's
  tests: 1 for a favourable prediction (``get_outcome`` with the favourable class and threshold;
  the tests without arguments use the defaults, class 1 and the default threshold);
- standardized mean difference, two-sample t-test, weighted regression: the prediction itself;
  with favourable class 0 a lower prediction is the favourable one;
- residual standardized mean difference: the prediction against the target.

solas-ai wants the sign of an SMD threshold to follow the favourable direction (negative when
higher scores are favourable); the magnitude given is used with that sign, so 0.8 serves both.
"""

import warnings

import numpy as np
import pandas as pd
from sklearn.base import is_regressor

from ..fairness import Fairness
from ... import checks
from ...exceptions import NO_GROUP_SELECTED, SEGMENT_BINS_OVER_ROWS, QuibError, module_keywords_named
from ...plots import missing_label
from ...utils import NOT_TYPESET

__all__ = ["Fairness_solas", "category_segments", "plain_dollars", "quantile_segments", "readable_chart",
           "show_as_typed"]

# solas-ai's settings that quib does not expose: a difference in favourable rates of any size
# counts (the ratio threshold and the significance decide), and segment-level p-values are judged
# at a false discovery rate of 5%.
PERCENT_DIFFERENCE_THRESHOLD = 0.0
FDR_THRESHOLD = 0.05

NO_T_TEST = "The installed solas-ai does not provide the two-sample t-test yet."
SEGMENTS_PER_ROW = "segments must hold one label per row of the data ({} rows), not {}."
NOTHING_TO_BIN = "{!r} has no value to cut into segments."


# How solas-ai's charts are laid out to read whole: each plot area at least PLOT_HEIGHT px tall,
# category names turned TICK_ANGLE degrees clockwise below their bars, and a chart's texts kept
# plain (a name such as "US$ 5 to $10" is no mathematics, whatever typesetter the page loads).
PLOT_HEIGHT = 300
TICK_ANGLE = 45
PLAIN_TEXT = {"typesetMath": False}
# plotly's top and bottom margins and font size where the figure sets none; the room under a name
# before the title below it.
_MARGIN = {"t": 100, "b": 80}
_FONT_SIZE = 12
_GAP = 10
# The figure's keys whose strings a chart shows as written: titles and notes, names, category values.
_SHOWN_TEXTS = frozenset({"text", "name", "ticktext", "x", "y"})


def _engine():
    import solas_disparity

    return solas_disparity


def quantile_segments(values, bins, feature_name):
    """One text label per row for ``bins`` quantile bins of a numerical column.

    Bin i runs from the lower quantile at fraction ``i / bins`` to the one at ``(i + 1) / bins``
    (the lower-value rule: the sorted values' entry at ``floor(q * (m - 1))``), the last bin up to
    the largest value inclusive: "0.25<=x1<0.5", the last "0.25<=x1<=0.5", bounds rounded to two
    decimals. A bin whose bounds are equal holds no row unless it is the last. Missing values are
    left out of the bounds and labelled "Missing".
    """
    values = pd.Series(values).reset_index(drop=True)
    bins = checks.positive_int(bins, "segment_bins")
    present = values.notna().to_numpy()
    known = values.to_numpy()[present]
    if known.size == 0:
        raise QuibError(NOTHING_TO_BIN.format(feature_name))
    if bins > known.size:
        raise QuibError(SEGMENT_BINS_OVER_ROWS % (feature_name, known.size, bins))
    last = known.size - 1
    step = 1 / bins
    at = [int(np.floor(i * step * last)) for i in range(bins)] + [last]
    # Only the bounds' places are ordered (a partial sort), not the whole column.
    placed = np.partition(known, sorted(set(at)))
    bounds = [placed[k] for k in at]
    texts = [str(np.round(b, 2)) for b in bounds]
    names = ["%s<=%s<%s" % (texts[i], feature_name, texts[i + 1]) for i in range(bins - 1)]
    names.append("%s<=%s<=%s" % (texts[bins - 1], feature_name, texts[bins]))
    # Bins are contiguous: a value belongs to the last bin whose lower bound it reaches.
    codes = np.full(values.size, bins, dtype=np.intp)  # the last label: "Missing"
    codes[present] = np.searchsorted(np.asarray(bounds[:bins]), known, side="right") - 1
    missing = missing_label(names)
    labels = np.asarray(names + [missing], dtype=object).take(codes)
    # The segments keep the order of their bounds (a chart lists them so, not as text sorts them);
    # bounds that round alike share a name.
    return pd.Series(pd.Categorical(labels, categories=list(dict.fromkeys(names + [missing]))), name="Segment")


def _segment_order(segments):
    """The rows in the order of their segments: a categorical column's by its categories' order (the
    quantile bands' by their bounds), any other's by its values (numbers as numbers, names as
    text), the rows without a value last; rows of one segment keep their order. The rows without a
    value are those named by ``missing_label``: "Missing", or where the column holds a category of
    that very text (sorted with the others), "Missing (no value)", and so on."""
    if isinstance(segments.dtype, pd.CategoricalDtype):
        codes = segments.cat.codes.to_numpy()
        return np.argsort(np.where(codes < 0, len(segments.cat.categories), codes), kind="stable")
    text = segments.astype(object).astype(str)
    present, taken = set(text[segments.notna()]), []
    while missing_label(taken) in present:
        taken.append(missing_label(taken))
    last = (segments.isna() | (text == (taken[-1] if taken else None))).to_numpy()
    known = segments[~last]
    try:
        ordered = known.sort_values(kind="stable").index
    except TypeError:  # numbers and names mixed: all as text
        ordered = known.astype(str).sort_values(kind="stable").index
    return np.concatenate([np.asarray(ordered, dtype=np.intp), np.flatnonzero(last)])


def category_segments(values):
    """One label per row of a categorical column: its value, and for the rows without one (None,
    NaN, pandas' NA) the label ``missing_label`` gives, apart from every category the column holds
    (a category "Missing" included), so that every row is in one segment and no two share a name."""
    values = pd.Series(values).reset_index(drop=True)
    absent = values.isna().to_numpy()
    labels = values.astype(object)
    if absent.any():
        labels = labels.where(~absent, missing_label(pd.unique(labels[~absent])))
    return labels.rename("Segment")


class Fairness_solas(Fairness):
    """Fairness Test on solas-ai: the registry of ``Fairness`` with solas-ai's disparity tests.

    Parameters are those of ``Fairness``: the fitted estimator, its feature names, the target
    name, the feature-type table and the target transformer.
    """

    # ------------------------------------------------------------ what every test hands solas-ai

    def _groups(self):
        if self.df is None:
            raise QuibError("Fit the fairness engine before testing it.")
        if len(self.reference_groups) == 0:
            raise QuibError(NO_GROUP_SELECTED)
        columns = list(dict.fromkeys(list(self.reference_groups) + list(self.protected_groups)))
        weight = None if self.sample_weight is None else pd.Series(np.asarray(self.sample_weight, dtype=float))
        return {
            "group_data": self._group_data(columns),
            "protected_groups": list(self.protected_groups),
            "reference_groups": list(self.reference_groups),
            "group_categories": [str(c) for c in self.group_categories],
            "sample_weight": weight,
        }

    def _group_data(self, columns):
        """The group columns (dense, of their own: solas-ai writes into the table it is given), with
        every row whose group category has no value (the column its pairs are cut from is empty
        there) left empty in all the groups of that category. solas-ai counts such a row as missing
        for the category ("Percent Missing") and in none of its groups; an indicator of 0 there
        would count it as a known member of neither group. A category with a weighted pair keeps
        its weights: they stand for rows whose group is not known."""
        data = pd.DataFrame({c: np.asarray(self.df[c], dtype=float) for c in columns})
        weighted = set(getattr(self, "_weighted_pairs", None) or [])
        names, kept = {}, set()
        for category, reference, protected in zip(self.group_categories, self.reference_groups,
                                                  self.protected_groups):
            names.setdefault(category, {}).update(dict.fromkeys([reference, protected]))
            if protected in weighted:
                kept.add(category)
        for category, groups in names.items():
            if category in kept or category not in self.df.columns:
                continue
            unknown = self.df[category].isna().to_numpy()
            if unknown.any():
                data.loc[unknown, list(groups)] = np.nan
        return data

    def _favorable(self, favorable_threshold=None, favorable_class=None):
        outcome = self.get_outcome(favorable_threshold=favorable_threshold, favorable_class=favorable_class,
                                   class_result=True)
        return pd.Series(np.asarray(outcome, dtype=int))

    def _prediction(self):
        return pd.Series(np.asarray(self.df["Prediction"], dtype=float))

    def _label(self):
        label = pd.to_numeric(self.df[self.target_name].reset_index(drop=True), errors="coerce")
        if not is_regressor(self.estimator) and getattr(self, "label_", None) is not None:
            label = pd.Series(self.label_)
        return label.astype(float)

    def fit(self, x, y, sample_weight=None, ori_x=None):
        """Fit the diagnoser"""
        Fairness.fit(self, x, y, sample_weight=sample_weight, ori_x=ori_x)
        # A classifier's target as the model saw it (0 and 1), whatever ori_x holds under its name.
        self.label_ = np.asarray(y, dtype=float).ravel()

    @staticmethod
    def _run(test, **arguments):
        # solas-ai writes through chained assignment, which pandas warns about on every call.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)
            return test(**arguments)

    @staticmethod
    def _smd_threshold(threshold, target_favorable):
        lower_favorable = target_favorable == 0
        return (abs(threshold) if lower_favorable else -abs(threshold)), lower_favorable

    # ------------------------------------------------------------ disparity tests

    def adverse_impact_ratio(self, air_threshold, favorable_threshold=None, favorable_class=1):
        """Adverse impact ratio of every registered pair."""
        return self._run(_engine().adverse_impact_ratio, **self._groups(),
                         outcome=self._favorable(favorable_threshold, favorable_class), air_threshold=air_threshold,
                         percent_difference_threshold=PERCENT_DIFFERENCE_THRESHOLD)

    def odds_ratio(self, odds_ratio_threshold, favorable_threshold=None, favorable_class=1):
        """Odds ratio of a favourable outcome of every registered pair."""
        return self._run(_engine().odds_ratio, **self._groups(),
                         outcome=self._favorable(favorable_threshold, favorable_class),
                         odds_ratio_threshold=odds_ratio_threshold,
                         percent_difference_threshold=PERCENT_DIFFERENCE_THRESHOLD, lower_score_favorable=False)

    def standardized_mean_difference(self, smd_threshold, target_favorable=1):
        """Standardized mean difference of the predictions of every registered pair."""
        threshold, lower = self._smd_threshold(smd_threshold, target_favorable)
        return self._run(_engine().standardized_mean_difference, **self._groups(), outcome=self._prediction(),
                         smd_threshold=threshold, lower_score_favorable=lower)

    def residual_standardized_mean_difference(self, residual_smd_threshold, target_favorable=1):
        """Standardized mean difference of the residuals (prediction against target) of every pair."""
        threshold, lower = self._smd_threshold(residual_smd_threshold, target_favorable)
        return self._run(_engine().residual_standardized_mean_difference, **self._groups(),
                         prediction=self._prediction(), label=self._label(), residual_smd_threshold=threshold,
                         lower_score_favorable=lower)

    def segmented_adverse_impact_ratio(self, segments, threshold, target_threshold=None, target_favorable=1):
        """Adverse impact ratio of every registered pair within and across the segments given, one
        label per row of ``df``."""
        segments = pd.Series(segments).reset_index(drop=True)
        if len(segments) != len(self.df):
            raise QuibError(SEGMENTS_PER_ROW.format(len(self.df), len(segments)))
        # solas-ai lists the segments in the order their rows first come: the rows are handed over
        # in the segments' order (every figure is a sum over a segment's rows, whatever their order)
        rows = _segment_order(segments)
        groups = self._groups()
        groups["group_data"] = groups["group_data"].iloc[rows].reset_index(drop=True)
        if groups["sample_weight"] is not None:
            groups["sample_weight"] = groups["sample_weight"].iloc[rows].reset_index(drop=True)
        outcome = self._favorable(target_threshold, target_favorable).iloc[rows].reset_index(drop=True)
        return self._run(_engine().segmented_adverse_impact_ratio, **groups, outcome=outcome, air_threshold=threshold,
                         percent_difference_threshold=PERCENT_DIFFERENCE_THRESHOLD, fdr_threshold=FDR_THRESHOLD,
                         segment=pd.Series(segments.astype(object).to_numpy()[rows], name=segments.name))

    # ------------------------------------------------------------ significance tests

    def two_sample_t_test(self):
        """Two-sample t-test of the predictions of every registered pair."""
        test = getattr(_engine().statistical_significance, "two_sample_t_test", None)
        if test is None:
            raise QuibError(NO_T_TEST)
        return self._run(test, **self._groups(), outcome=self._prediction())

    def chi_squared_test(self):
        """Chi-squared test of favourable outcomes (class 1, default threshold) of every pair."""
        return self._run(_engine().statistical_significance.chi_squared_test, **self._groups(),
                         outcome=self._favorable())

    def fishers_exact(self):
        """Fisher's exact test of favourable outcomes (class 1, default threshold) of every pair."""
        return self._run(_engine().statistical_significance.fishers_exact, **self._groups(),
                         outcome=self._favorable())

    def fishers_or_chi_squared_test(self):
        """Fisher's exact test for small groups, else the chi-squared test, of every pair."""
        return self._run(_engine().statistical_significance.fishers_or_chi_squared, **self._groups(),
                         outcome=self._favorable())

    def weighted_regression(self):
        """Regression of the predictions on the group weights of every pair."""
        return self._run(_engine().statistical_significance.stacked_regression, **self._groups(),
                         outcome=self._prediction())


def _text_box(text, size):
    """The width and height in px of one line of text at font size `size` px, measured in DejaVu
    Sans, the widest of the notebook's usual sans-serif fonts: a chart sized on it has room in any."""
    from matplotlib.font_manager import FontProperties
    from matplotlib.textpath import TextToPath

    width, height, _ = TextToPath().get_text_width_height_descent(str(text), FontProperties(family="DejaVu Sans",
                                                                                            size=size), ismath=False)
    return width, max(height, size * 1.2)


def readable_chart(figure):
    """solas-ai's chart (a plotly figure) laid out so that every text reads whole at its width: each
    plot area at least PLOT_HEIGHT px tall, the category names of its x axes turned below their bars
    with the room they take in the bottom margin, and a title solas-ai writes below the
    axes (the segmented chart's "Segment") placed under those names. The figure keeps its width;
    its height grows to hold what it shows. Returns the figure, changed in place."""
    layout = figure.layout
    size = layout.font.size or _FONT_SIZE
    margin = {side: getattr(layout.margin, side) for side in _MARGIN}
    margin = {side: _MARGIN[side] if value is None else value for side, value in margin.items()}
    # the category names each x axis shows, from the traces drawn on it ("x", "x2" ...)
    names = {}
    for trace in figure.data:
        values = getattr(trace, "x", None)
        if values is None or getattr(trace, "orientation", None) == "h":
            continue
        shown = [v for v in values if isinstance(v, str)]
        if shown:
            names.setdefault(getattr(trace, "xaxis", None) or "x", []).extend(shown)
    if not names:
        return figure
    turn = np.radians(TICK_ANGLE)
    depth = 0.0
    for axis_id, texts in names.items():
        # plotly's own margin rule makes room on the right for the last name, which hangs past
        # the axis's end: what it does not know is the depth of the names it turns
        layout["xaxis" + axis_id[1:]].tickangle = TICK_ANGLE
        depth = max(depth, max(w * np.sin(turn) + h * np.cos(turn) for w, h in (_text_box(t, size) for t in texts)))
    below = depth + _GAP
    for note in layout.annotations:
        if note.yref == "paper" and note.y is not None and note.y <= 0:
            # a title below the axes stands under the turned names
            note.update(y=0, yanchor="top", yshift=-below)
            below += _text_box(note.text, note.font.size or size)[1] + _GAP
    margin["b"] = max(margin["b"], int(np.ceil(below + _GAP)))
    margin["t"] = max(margin["t"], _titles_whole(figure, size, margin["t"]))
    rows = {tuple(layout["yaxis" + axis_id[1:]].domain or (0.0, 1.0)) for axis_id in names}
    share = min(hi - lo for lo, hi in rows)  # the smallest plot area's share of the figure's height
    height = margin["t"] + margin["b"] + int(np.ceil(PLOT_HEIGHT / share))
    figure.update_layout(height=max(layout.height or 0, height), margin=margin)
    return figure


def _wrapped_lines(text, room, size):
    """``text`` on lines (joined by "<br>") of at most ``room`` px, broken at its spaces and after its
    underscores; a word longer than the room keeps its own line."""
    words = [w for w in text.replace("_", "_ ").split(" ") if w]
    lines = []
    for word in words:
        joined = (lines[-1] + ("" if lines[-1].endswith("_") else " ") + word) if lines else word
        if lines and _text_box(joined, size)[0] <= room:
            lines[-1] = joined
        else:
            lines.append(word)
    return "<br>".join(lines)


def _titles_whole(figure, size, top):
    """Wraps each title solas-ai writes above a plot (a subplot's, centred over it) to the plot's
    width, so that titles side by side stay apart and none is cut at the figure's edge; the top
    margin the tallest needs (at least ``top``)."""
    layout = figure.layout
    width = (layout.width or 700) - (layout.margin.l or 80) - (layout.margin.r or 80)
    domains = [tuple(layout[key].domain or (0.0, 1.0)) for key in layout if key.startswith("xaxis")] or [(0.0, 1.0)]
    need = top
    for note in layout.annotations:
        if note.yref != "paper" or note.y is None or note.y < 1 or note.x is None or not isinstance(note.text, str):
            continue
        lo, hi = min(domains, key=lambda d: abs((d[0] + d[1]) / 2 - note.x))
        note_size = note.font.size or size
        text = _wrapped_lines(note.text.replace("<br>", " "), (hi - lo) * width - _GAP, note_size)
        note.update(text=text)
        lines = text.count("<br>") + 1
        need = max(need, int(np.ceil(_MARGIN["t"] - _text_box("x", note_size)[1] + lines * _text_box("x", note_size)[1])))
    return need


def _plain(value):
    if isinstance(value, str):
        return value.replace("$", "&#36;")
    if isinstance(value, (list, tuple, np.ndarray)):
        return [_plain(v) for v in value]
    return value


def _plain_texts(spec):
    if isinstance(spec, dict):
        return {key: value if key == "template" else _plain(value) if key in _SHOWN_TEXTS else _plain_texts(value)
                for key, value in spec.items()}
    if isinstance(spec, list):
        return [_plain_texts(item) for item in spec]
    return spec


def plain_dollars(figure):
    """solas-ai's chart whose shown texts (titles, notes, names, category values) write every dollar
    sign as the character reference that plotly draws as "$". plotly looks for mathematics between
    two dollar signs before it reads references, so a name such as "US$ 5 to $10" stays as typed
    wherever a typesetter is loaded, the static image's renderer included, which loads one when it
    can. Formats (a tick or hover format's "$") are left as they are. Returns a new figure."""
    import plotly.graph_objects as go

    return go.Figure(_plain_texts(figure.to_dict()))



def show_as_typed(show, table):
    """Shows ``table`` through solas-ai's ``show`` with what it displays as HTML marked as text the
    notebook's typesetter passes over (``NOT_TYPESET``): a group named "US$ 50k to $100k" reads as
    typed, not as mathematics between its two dollar signs. What it prints (its text view outside
    a notebook) and displays otherwise is passed on unchanged, in its order."""
    from IPython.display import display
    from IPython.utils.capture import capture_output

    with capture_output(stdout=True, stderr=False, display=True) as shown:
        show(table)
    if shown.stdout:
        print(shown.stdout, end="")
    for output in shown.outputs:
        data = dict(output.data)
        if "text/html" in data:
            data["text/html"] = '<div class="%s">%s</div>' % (NOT_TYPESET, data["text/html"])
        display(data, metadata=output.metadata, raw=True)

module_keywords_named(globals())
