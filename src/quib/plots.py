"""Plot helpers shared by the diagnosers and explainers."""

import numpy as np

__all__ = ["scale_plot_ticks"]


def _label(value):
    if isinstance(value, (float, np.floating)):
        if not np.isfinite(value):
            return ""
        return "%.4g" % value
    return str(value)


def _categorical_tick_values(axis_obj, ticks):
    """On a categorical axis (box plots, bar plots) tick i stands for its label, not for i."""
    from matplotlib.ticker import FixedFormatter

    formatter = axis_obj.get_major_formatter()
    if not isinstance(formatter, FixedFormatter) and type(formatter).__name__ != "StrCategoryFormatter":
        return None
    texts = [t.get_text() for t in axis_obj.get_ticklabels()]
    if len(texts) != len(ticks) or not all(texts):
        return None
    try:
        return np.array([float(t.replace("\u2212", "-")) for t in texts])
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
    set_labels([_label(v) for v in np.ravel(np.asarray(original, dtype=object))])
    return None
