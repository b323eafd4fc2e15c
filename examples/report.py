"""The main job's report: every table (CSV), figure (PNG) and chart written into one folder, and an
index.html that a reviewer reads from top to bottom.

The page has one section per task of the main job (the task's name as its title, its docstring
as its text); under each section every request that was made, with its show key and arguments,
and what it gave: figures as images, tables as HTML tables (long ones cut, with the number of
rows left out and a link to the whole CSV) and messages as text. Every text that goes into the
page is escaped, and file names are reduced to letters, digits, '.', '-' and '_' so that a feature
name cannot put a file outside the folder.
"""

import contextlib
import html
import inspect
import io
import os
import re
import sys
import traceback
import urllib.parse

import numpy as np
import pandas as pd

# rows of a table shown on the page; the CSV file holds all of them
SHOWN_ROWS = 15
# plotly.js as the charts' pages load it, from their own folder
PLOTLY_JS = "plotly.min.js"

_STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 1100px; color: #222; }
nav ol { columns: 2; }
section { border-top: 2px solid #888; margin-top: 2em; }
section > p.doc { white-space: pre-line; color: #444; }
div.entry { margin: 1.2em 0; }
div.entry h3 { font-size: 1em; margin-bottom: 0.2em; }
code.request { display: block; background: #f3f3f3; padding: 0.3em 0.5em; white-space: pre-wrap; }
p.message { background: #fff4e0; border-left: 4px solid #e0a030; padding: 0.4em 0.6em; }
p.failed { background: #fde8e8; border-left: 4px solid #c03030; padding: 0.4em 0.6em; }
code.trace { display: block; background: #f8f0f0; padding: 0.3em 0.5em; white-space: pre-wrap; font-size: 0.85em; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.4em 0; }
th, td { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: right; }
th { background: #eee; }
p.cut { font-size: 0.85em; color: #666; }
img { max-width: 100%; border: 1px solid #ddd; }
"""


def file_stem(name):
    """A file name made of the report name: anything but letters, digits, '.', '-' and '_' becomes
    '_', and no name starts with a dot."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", str(name)).lstrip(".")
    return stem or "_"


def request_text(call, request):
    """A request as a user would type it: `model_diagnose(show='accuracy_table', metric='MSE')`."""
    arguments = ", ".join("%s=%r" % (key, value) for key, value in request.items())
    return "%s(%s)" % (getattr(call, "__name__", "request"), arguments)


def _cell(value):
    if isinstance(value, (float, np.floating)):
        return "%.4g" % value
    return str(value)


def _label(value):
    return " / ".join(map(str, value)) if isinstance(value, tuple) else str(value)


def html_table(frame, shown_rows=SHOWN_ROWS, total_rows=None):
    """A frame as an escaped HTML table of its first `shown_rows` rows, with a note of how many rows
    are left out (of `total_rows` when the frame is already the head of a longer table)."""
    if isinstance(frame, pd.Series):
        frame = frame.to_frame()
    total_rows = len(frame) if total_rows is None else total_rows
    with_index = not isinstance(frame.index, pd.RangeIndex)
    e = html.escape
    head = ([e(_label(frame.index.name or ""))] if with_index else []) + [e(_label(c)) for c in frame.columns]
    rows = []
    for label, values in zip(frame.index[:shown_rows], frame.iloc[:shown_rows].itertuples(index=False)):
        cells = (["<th>%s</th>" % e(_label(label))] if with_index else []) + ["<td>%s</td>" % e(_cell(v))
                                                                              for v in values]
        rows.append("<tr>%s</tr>" % "".join(cells))
    text = "<table><thead><tr>%s</tr></thead><tbody>\n%s\n</tbody></table>" % (
        "".join("<th>%s</th>" % h for h in head), "\n".join(rows))
    if total_rows > min(shown_rows, len(frame)):
        text += '\n<p class="cut">First %d of %d rows.</p>' % (min(shown_rows, len(frame)), total_rows)
    return text


class Report:
    """Collects the main job's output, section by section, and writes the page."""

    def __init__(self, folder, shown_rows=SHOWN_ROWS):
        self.folder = folder
        self.shown_rows = shown_rows
        self.sections = []  # (title, text, entries); an entry is {"name", "request", "parts"}
        self.files = set()
        self.failed = []  # the titles of the sections whose task raised
        os.makedirs(folder, exist_ok=True)

    # ---------------------------------------------------------------- sections

    def section(self, title, text=""):
        self.sections.append((title, text, []))

    def run(self, task, *args, label=None):
        """Runs one task of the main job, `task(report, *args)`, under a section of its own: the
        task's name (and `label`) as the title, its docstring as the text; what the views print
        for a notebook and the notices of refused requests stay out of the log (the section
        holds the results and their messages). A task that raises
        keeps what it reported so far; its section ends with the error's message and where it was
        raised, the title goes into `failed`, and the next task runs (None is returned)."""
        from quib.utils import quietly

        title = task.__name__.replace("_", " ").strip().capitalize() + (" (%s)" % label if label else "")
        self.section(title, inspect.getdoc(task) or "")
        try:
            # What a view shows or notices for a notebook (its table, a refusal's notice) is in the
            # section already: the job's log keeps only what went wrong.
            with contextlib.redirect_stdout(io.StringIO()):
                return quietly(lambda: task(self, *args))
        except Exception as exc:  # noqa: BLE001 - one failed step must not lose the others
            self.failure(title, exc)
            return None

    def failure(self, title, exc, frames=6):
        """Records `exc` in the current section: its type and message, and the last `frames` calls
        of its traceback (file, line, function, code)."""
        message = "%s: %s" % (type(exc).__name__, exc) if str(exc) else type(exc).__name__
        # what the step saw when it failed (a browser step: what the page showed)
        message = "\n".join([message] + list(getattr(exc, "__notes__", ())))
        stack = traceback.extract_tb(exc.__traceback__)[-frames:]
        summary = "\n".join('%s:%d in %s: %s' % (os.path.basename(f.filename), f.lineno, f.name, (f.line or "").strip())
                            for f in stack)
        self.failed.append(title)
        self._entry("failed")["parts"].append(("failure", message, summary))
        print("Step failed: %s: %s" % (title, message), file=sys.stderr)

    def _entry(self, name, request=None):
        if not self.sections:
            self.section("Results")
        entry = {"name": name, "request": request, "parts": []}
        self.sections[-1][2].append(entry)
        return entry

    def path(self, name, suffix):
        """The path of the report's file for `name` (counted among the files written)."""
        path = os.path.join(self.folder, file_stem(name) + suffix)
        self.files.add(os.path.basename(path))
        return path

    # ---------------------------------------------------------------- what goes into a section

    def ask(self, name, call, **request):
        """Makes a request of an API (`call(**request)`) and reports its result under it."""
        result = call(**request)
        self.result(name, result, request=request_text(call, request))
        return result

    def result(self, name, result, request=None):
        """A TestResult's message, tables and figure, under the request that gave it."""
        if result is None:
            return
        entry = self._entry(name, request)
        if result.msg is not None:
            entry["parts"].append(("message", str(result.msg)))
        if result.data is not None:
            self._tables(entry, name, result.data)
        if result.figure is not None:
            self._figure(entry, name, result.figure)

    def table(self, name, frame, request=None):
        self._tables(self._entry(name, request), name, frame)

    def figure(self, name, fig, request=None):
        self._figure(self._entry(name, request), name, fig)

    def plotly(self, name, fig, request=None):
        """A plotly chart (solas-ai's), as a page of its own beside the index, laid out to read
        whole and its texts kept plain, never typeset as mathematics. Its script is the installed
        plotly package's plotly.js, written into the folder once (PLOTLY_JS) and shared by every
        chart: the report reads whole on a machine without a network."""
        from quib.diagnoser.external.fairness_solas import PLAIN_TEXT, readable_chart

        path = self.path(name, ".html")
        # writes PLOTLY_JS beside it unless there
        readable_chart(fig).write_html(path, include_plotlyjs="directory", config=PLAIN_TEXT)
        self.files.add(PLOTLY_JS)
        self._entry(name, request)["parts"].append(("chart", os.path.basename(path)))

    def image(self, name, path, request=None):
        """An image that another program wrote at `path` (a path given by `path()`)."""
        self._entry(name, request)["parts"].append(("figure", os.path.basename(path)))

    def note(self, name, text, request=None):
        """A message in place of a result (a view with nothing to show, a step that was skipped)."""
        self._entry(name, request)["parts"].append(("message", str(text)))

    def _tables(self, entry, name, frame):
        if isinstance(frame, dict):
            for key, part in frame.items():
                self._tables(entry, "%s_%s" % (name, key), part)
            return
        if hasattr(frame, "data") and hasattr(frame, "to_html"):  # a styled table
            frame = frame.data
        path = self.path(name, ".csv")
        frame.to_csv(path)
        entry["parts"].append(("table", os.path.basename(path), frame.head(self.shown_rows), len(frame)))

    def _figure(self, entry, name, fig):
        import matplotlib.pyplot as plt

        path = self.path(name, ".png")
        fig.savefig(path, dpi=80)
        plt.close(fig)
        entry["parts"].append(("figure", os.path.basename(path)))

    # ---------------------------------------------------------------- the page

    def write_index(self, title="quib validation report"):
        e = html.escape
        body = ["<h1>%s</h1>" % e(title),
                "<p>%d sections, %d files.</p>" % (len(self.sections), len(self.files))]
        if self.failed:
            body.append('<p class="failed">Steps that failed: %s.</p>' % e(", ".join(self.failed)))
        body.append("<nav><ol>")
        body += ['<li><a href="#s%d">%s</a></li>' % (i, e(t)) for i, (t, _, _) in enumerate(self.sections, 1)]
        body.append("</ol></nav>")
        for i, (section_title, text, entries) in enumerate(self.sections, 1):
            body.append('<section id="s%d"><h2>%s</h2>' % (i, e(section_title)))
            if text:
                body.append('<p class="doc">%s</p>' % e(text))
            body += [self._entry_html(entry) for entry in entries]
            body.append("</section>")
        # The page is names and numbers: a typesetter that a viewer of the page loads (a notebook
        # showing it, a site's MathJax) reads no mathematics in it, "US$ 5 to $10" included.
        from quib.dashboard.component import NOT_TYPESET

        page = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>%s</title><style>%s</style>'
                "</head><body class=\"%s\">\n%s\n</body></html>\n" % (e(title), _STYLE, NOT_TYPESET, "\n".join(body)))
        path = os.path.join(self.folder, "index.html")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(page)
        return path

    def _entry_html(self, entry):
        e = html.escape
        out = ['<div class="entry"><h3>%s</h3>' % e(entry["name"])]
        if entry["request"]:
            out.append('<code class="request">%s</code>' % e(entry["request"]))
        for part in entry["parts"]:
            kind = part[0]
            if kind == "message":
                out.append('<p class="message">%s</p>' % e(part[1]))
                continue
            if kind == "failure":
                out.append('<p class="failed">This step failed: %s</p>' % e(part[1]))
                out.append('<code class="trace">%s</code>' % e(part[2]))
                continue
            href = e(urllib.parse.quote(part[1]))
            if kind == "figure":
                out.append('<img src="%s" alt="%s" loading="lazy">' % (href, e(part[1])))
            elif kind == "chart":
                out.append('<p><a href="%s">%s</a> (interactive chart)</p>' % (href, e(part[1])))
            else:  # a table: its first rows, and the whole of it as CSV
                out.append('<p><a href="%s">%s</a></p>' % (href, e(part[1])))
                out.append(html_table(part[2], self.shown_rows, part[3]))
        out.append("</div>")
        return "\n".join(out)
