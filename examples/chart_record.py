"""What a notebook's matplotlib chart draws, read from the figure's own artists as it is shown.

Run inside the notebook's kernel by the browser test: `record_charts(folder)` wraps the notebook's
own PNG formatter of matplotlib figures, so that every figure a cell or a panel shows is drawn as
before (the same bytes reach the page) and, beside it, a record of what it draws is written into
`folder`, named by the digest of those bytes (`png_digest`): the page's image is matched with its
record by its own bytes. `chart_record(fig, png)` makes the record; it draws the figure's texts and
its data one by one onto transparent canvases of the figure's size, so that what one overprints of
another is counted in pixels of ink, whatever their rotation or shape.

A record (a JSON object) holds, in the PNG's pixels (the notebook crops a figure to what it draws,
`bbox_inches="tight"`): the PNG's size, the smallest text drawn (its size in pixels at the PNG's
own size, and its text), the texts drawn over one another, the texts drawn over the plot's data,
the box of the plot's data and of its texts (its key part: a tree's nodes, a waterfall's bars and
its f(x), a threshold line, the last bar), and the chart's titles and axis labels.
"""
import base64
import hashlib
import json
import os

# Ink is a pixel that a text or an artist covers by at least half; two drawings overprint where
# both ink the same pixels, more than OVERPRINT of them (a pixel of antialiasing at the edges of
# two strokes that touch is not a text drawn over another).
INK = 128
OVERPRINT = 6


def png_digest(png):
    """The digest that names the record of a PNG: the PNG's bytes, or their base64 text."""
    if isinstance(png, str):
        png = base64.b64decode(png)
    return hashlib.sha1(png).hexdigest()


def _png_size(png):
    if isinstance(png, str):
        png = base64.b64decode(png[:64])
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


def _drawn_texts(fig, renderer):
    """Draws the figure and returns the texts drawn, in the order drawn (a tick beyond the axis's
    limits, an empty or hidden text, an annotation outside its clip are not drawn)."""
    from matplotlib.text import Text

    drawn, original = [], Text.draw

    def draw(text, r):
        if text.get_visible() and text.get_text().strip():
            drawn.append(text)
        return original(text, r)

    Text.draw = draw
    try:
        fig.draw(renderer)
    finally:
        Text.draw = original
    return list(dict.fromkeys(drawn))


def _kinds(fig):
    """The role of each text of the figure's axes and legends: "tick", "label", "title", "legend"
    (a legend is one piece), "annotation" (written among the data) or "figure"."""
    kinds = {}
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            for text in axis.get_ticklabels(which="both"):
                kinds[id(text)] = "tick"
            kinds[id(axis.label)] = kinds[id(axis.get_offset_text())] = "label"
        for title in (ax.title, ax._left_title, ax._right_title):
            kinds[id(title)] = "title"
        for text in ax.texts:
            kinds[id(text)] = "annotation"
    return kinds


def _legends(fig):
    found = [ax.get_legend() for ax in fig.axes] + list(fig.legends)
    return [legend for legend in found if legend is not None and legend.get_visible()]


def _ink(renderer, draw, crop=None):
    """What `draw(renderer)` inks on the cleared canvas: the box of its ink (x0, y0, x1, y1 in the
    canvas's rows and columns, top row first) and the ink inside it, or None when it inks nothing."""
    import numpy as np

    renderer.clear()
    draw(renderer)
    alpha = np.asarray(renderer.buffer_rgba())[:, :, 3] >= INK
    rows, cols = np.nonzero(alpha.any(axis=1))[0], np.nonzero(alpha.any(axis=0))[0]
    if len(rows) == 0:
        return None
    y0, y1, x0, x1 = rows[0], rows[-1] + 1, cols[0], cols[-1] + 1
    return (int(x0), int(y0), int(x1), int(y1)), alpha[y0:y1, x0:x1].copy()


def _overprint(a, b):
    """How many pixels two inks share."""
    (ax0, ay0, ax1, ay1), ia = a
    (bx0, by0, bx1, by1), ib = b
    x0, y0, x1, y1 = max(ax0, bx0), max(ay0, by0), min(ax1, bx1), min(ay1, by1)
    if x0 >= x1 or y0 >= y1:
        return 0
    return int((ia[y0 - ay0:y1 - ay0, x0 - ax0:x1 - ax0] & ib[y0 - by0:y1 - by0, x0 - bx0:x1 - bx0]).sum())


def _data_artists(fig):
    """The artists that draw a plot's data: each axes' lines, patches (bars), collections (points,
    violins, meshes) and images, but its frame, axes, texts and legend."""
    from matplotlib.collections import Collection
    from matplotlib.image import AxesImage
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    found = []
    for ax in fig.axes:
        for artist in ax.get_children():
            if artist is ax.patch or artist in ax.spines.values() or not artist.get_visible():
                continue
            if isinstance(artist, (Line2D, Patch, Collection, AxesImage)):
                found.append(artist)
    return found


def chart_record(fig, png):
    """The record of the figure `fig` as the PNG `png` (its bytes or base64 text) shows it: see the
    module's docstring. Texts are named by their first 40 characters."""
    import numpy as np
    from matplotlib.backends.backend_agg import FigureCanvasAgg, RendererAgg
    from matplotlib.text import Text
    import matplotlib

    canvas = FigureCanvasAgg(fig) if not hasattr(fig.canvas, "get_renderer") else fig.canvas
    renderer = canvas.get_renderer()
    texts = _drawn_texts(fig, renderer)
    dpi = fig.dpi
    width, height = int(renderer.width), int(renderer.height)
    # the notebook's crop: the figure's tight box, padded as savefig pads it
    tight = fig.get_tightbbox(renderer).padded(matplotlib.rcParams["savefig.pad_inches"])
    png_width, png_height = _png_size(png)
    # the PNG's pixels per canvas pixel: 1, or 2 for a notebook that draws at twice the resolution
    scale = max(1, round(png_width / (tight.width * dpi)))
    left, top = tight.x0 * dpi, height - tight.y1 * dpi  # the crop's corner in the canvas's rows and columns

    legends = _legends(fig)
    in_legend = {id(t) for legend in legends for t in legend.get_texts() + [legend.get_title()]}
    kinds = _kinds(fig)
    canvas_ink = RendererAgg(width, height, dpi)
    pieces = []  # (name, kind, font size in points, ink)
    for text in texts:
        if id(text) in in_legend:
            continue
        ink = _ink(canvas_ink, lambda r, t=text: Text.draw(t, r))
        if ink is not None:
            pieces.append((text.get_text().strip()[:40], kinds.get(id(text), "figure"), text.get_fontsize(), ink))
    for legend in legends:
        ink = _ink(canvas_ink, legend.draw)
        sizes = [t.get_fontsize() for t in legend.get_texts() + [legend.get_title()] if t.get_text().strip()]
        if ink is not None:
            name = "legend: " + ", ".join(t.get_text() for t in legend.get_texts())
            pieces.append((name[:40], "legend", min(sizes, default=np.inf), ink))

    data = _ink(canvas_ink, lambda r: [artist.draw(r) for artist in _data_artists(fig)])
    over_text = []
    for i, a in enumerate(pieces):
        for b in pieces[i + 1:]:
            shared = _overprint(a[3], b[3])
            # a text drawn twice in one place (a chart that writes its names again in another
            # colour) reads as one
            again = a[0] == b[0] and shared >= 0.8 * min(a[3][1].sum(), b[3][1].sum())
            if shared > OVERPRINT and not again:
                over_text.append([a[0], b[0], shared])
    over_data = []
    if data is not None:
        for name, kind, _, ink in pieces:
            shared = _overprint((ink[0], ink[1]), data) if kind != "annotation" else 0
            if shared > OVERPRINT:
                over_data.append([name, kind, shared])

    # the key part: the data and every text (a waterfall's f(x) is a tick of a second axis)
    boxes = [data[0]] if data is not None else []
    boxes += [ink[0] for _, _, _, ink in pieces]
    key = None
    if boxes:
        x0, y0 = min(b[0] for b in boxes), min(b[1] for b in boxes)
        x1, y1 = max(b[2] for b in boxes), max(b[3] for b in boxes)
        key = [round((x0 - left) * scale, 1), round((y0 - top) * scale, 1),
               round((x1 - left) * scale, 1), round((y1 - top) * scale, 1)]
    sized = [(size, name) for name, _, size, _ in pieces if np.isfinite(size)]
    smallest = min(sized, default=(np.nan, ""))
    return {"png": [png_width, png_height], "scale": scale, "figure": [width, height],
            "titles": [name for name, kind, _, _ in pieces if kind == "title"],
            "labels": [name for name, kind, _, _ in pieces if kind == "label"],
            "smallest": {"px": float(smallest[0]) / 72 * dpi * scale, "text": smallest[1]},
            "over_text": over_text, "over_data": over_data, "key": key}


def record_charts(folder):
    """Makes the notebook's PNG formatter of matplotlib figures record every figure it draws into
    `folder` (see the module's docstring). Run once in the kernel, before the panels."""
    import matplotlib.pyplot as plt
    from IPython import get_ipython
    from matplotlib.figure import Figure

    os.makedirs(folder, exist_ok=True)
    plt.close(plt.figure())  # the notebook's backend sets its formatter up when a first figure is made
    formatter = get_ipython().display_formatter.formatters["image/png"]
    drawn = formatter.lookup_by_type(Figure)

    def recorded(fig):
        png = drawn(fig)
        if png:
            try:
                record = chart_record(fig, png)
            except Exception as exc:  # noqa: BLE001 - a record that failed says why, the chart is shown all the same
                record = {"error": "%s: %s" % (type(exc).__name__, exc)}
            with open(os.path.join(folder, png_digest(png) + ".json"), "w") as out:
                json.dump(record, out)
        return png

    formatter.for_type(Figure, recorded)
