"""Helpers of the explainers: the SHAP scatter view of one feature."""

import numpy as np

__all__ = ["scatter_"]

_DOT_COLOR = "#1E88E5"
_COLOR_MAP = "coolwarm"

NOT_A_COLUMN = "The SHAP scatter takes one feature's column of an explanation: one value per explained row."
NO_DATA = "The SHAP scatter needs the explained feature values; this explanation holds none."
COLOR_ROWS = "The colour column must hold one value per explained row ({} given, {} expected)."


def _name_of(column):
    """The feature name of a one-feature column of an explanation ("" when it has none)."""
    name = getattr(column, "feature_names", None)
    if name is None:
        return ""
    if isinstance(name, str):
        return name
    flat = np.ravel(np.asarray(name, dtype=object))
    return str(flat[0]) if flat.size else ""


def _points(column):
    """(feature values, SHAP values) of one feature's column, as float arrays of one value per row."""
    values = np.asarray(column.values, dtype=float)
    if values.ndim != 1:
        raise ValueError(NOT_A_COLUMN)
    if column.data is None:
        raise ValueError(NO_DATA)
    data = np.asarray(column.data, dtype=float)
    if data.shape != values.shape:
        raise ValueError(NOT_A_COLUMN)
    return data, values


def scatter_(shap_values, color=None, show=True, figsize=(8, 6)):
    """Draw one feature's SHAP values against its values, one dot per explained row.

    ``shap_values`` is one feature's column of an explanation (``explanation[:, name]``). With
    ``color``, another feature's column of the same rows, the dots are coloured by that feature's
    values, with a colour bar. Returns the figure; ``show`` False leaves it undisplayed. The figure's
    current axes is the scatter's own, so the caller can relabel its ticks.
    """
    import matplotlib.pyplot as plt

    x, y = _points(shap_values)
    name = _name_of(shap_values)
    fig, ax = plt.subplots(figsize=figsize)
    ax.axhline(0.0, color="#999999", linewidth=0.8, zorder=0)
    if color is None:
        ax.scatter(x, y, s=16, color=_DOT_COLOR, alpha=0.8, linewidths=0)
    else:
        shade, _ = _points(color)
        if shade.shape != x.shape:
            raise ValueError(COLOR_ROWS.format(shade.size, x.size))
        dots = ax.scatter(x, y, s=16, c=shade, cmap=_COLOR_MAP, alpha=0.8, linewidths=0)
        bar = fig.colorbar(dots, ax=ax)
        bar.set_label(_name_of(color))
        fig.sca(ax)
    ax.set_xlabel(name)
    ax.set_ylabel("SHAP value for\n%s" % name if name else "SHAP value")
    ax.spines["top"].set_visible(False)
    ax.spines["right"].set_visible(False)
    if show:
        plt.show()
    return fig
