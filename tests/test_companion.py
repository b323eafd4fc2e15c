"""The companion layer: request checks, results, scoring, bucketing, dataset and pipeline."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import f1_score, log_loss, r2_score

from quib.config import CLS_METRICS, DIAGNOSE_LIST, REG_METRICS
from quib.diagnoser.base import BaseDiagnoser
from quib.diagnoser.utils import Bucketing, get_scoring_metric
from quib.exceptions import QuibError, QuibInfo, QuibNotice
from quib.utils import TestResult, parameter_check, quietly, render_validation, safe_execute


@pytest.mark.parametrize("spec, ok", [
    ([3, "bins", int, False], True),
    ([3, "threshold", float, False], True),      # an int passes a float check
    ([True, "bins", int, False], False),         # a bool passes neither
    ([True, "threshold", float, False], False),
    ([1.5, "bins", int, False], False),
    ([None, "bins", int, False], True),
    ([None, "bins", int, True], False),
    ([False, "use_test", bool, False], True),
    ([1, "use_test", bool, False], False),
    ([(8, 6), "figsize", tuple, False], True),
    ([[8, 6], "figsize", tuple, False], False),
    (["PSI", "distance_metric", ["PSI", "WD1", "KS"], False], True),
    (["L2", "distance_metric", ["PSI", "WD1", "KS"], False], False),
    ([["a", "b"], "slice_features", list, True, ["a", "b", "c"]], True),
    ([["a", "z"], "slice_features", list, True, ["a", "b", "c"]], False),
    ([[], "slice_features", list, True, ["a"]], True),
    ([0.1, "alpha", [0.1, 0.2], False], True),
    ([0.15, "alpha", [0.1, 0.2], False], False),
    ([1, "flag", [True, False], False], False),
])
def test_render_validation(spec, ok):
    if ok:
        assert render_validation([spec]) is True
    else:
        with pytest.raises(QuibError, match=spec[1]):
            render_validation([spec])


def test_render_validation_groups_and_empty():
    assert render_validation([]) is True
    with pytest.raises(QuibError, match="bins"):
        render_validation([[[1, "a", int, False], ["x", "bins", int, False]]])


NAMES = ["a", "b", "c"]


@pytest.mark.parametrize("values, message", [
    (["a", None], None),
    ([None, ["b", "c"]], None),
    (["a", ["b", "c"]], None),
    ([None, None], "one or pair is required."),
    (["z", None], "Invalid one: 'z'"),
    ([None, ["a", "z"]], "Invalid item of pair: 'z'"),
    ([None, "ab"], "pair should be a list"),
])
def test_render_validation_of_either_argument(values, message):
    spec = [values, ["one", "pair"], [NAMES, list], True, NAMES]
    if message is None:
        assert render_validation([spec]) is True
    else:
        with pytest.raises(QuibError, match=message):
            render_validation([spec])
    single = [[values[0]], ["one"], [NAMES, list], False, NAMES]  # one member, optional
    if values[0] in (None, "a"):
        assert render_validation([single]) is True


def test_parameter_check():
    assert parameter_check("accuracy_table", "show", DIAGNOSE_LIST, True)
    for bad in (None, "nope"):
        with pytest.raises(QuibError, match="show"):
            parameter_check(bad, "show", DIAGNOSE_LIST, True)


def test_safe_execute_returns_messages_and_values():
    @safe_execute
    def run(kind):
        if kind == "error":
            raise QuibError("Non-supported task type.")
        if kind == "info":
            raise QuibInfo("No weak regions detected.")
        return None if kind == "none" else TestResult(data=1)

    assert run("error").msg == "Non-supported task type."
    assert run("info").msg == "No weak regions detected."
    assert run("none") is None
    assert run("ok").data == 1 and run("ok").msg is None
    assert run.__name__ == "run"


def test_the_outermost_wrapped_call_warns_its_message_once():
    @safe_execute
    def refuse():
        raise QuibError("Non-supported task type.")

    @safe_execute
    def outer(kind):
        return {"nested": refuse, "built": lambda: TestResult(msg="No group is registered."),
                "fine": lambda: TestResult(data=1)}[kind]()

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")  # as a notebook: the same line again still warns
        for _ in range(2):
            refuse()
        assert outer("nested").msg == "Non-supported task type."
        outer("built"), outer("fine")
        assert quietly(refuse).msg == "Non-supported task type."  # the caller shows it itself
    assert [(w.category, str(w.message)) for w in caught] == [(QuibNotice, "Non-supported task type.")] * 3 + [
        (QuibNotice, "No group is registered.")]
    assert {w.filename for w in caught} == {__file__}  # pointed at the caller's line
    with warnings.catch_warnings():
        warnings.simplefilter("error", QuibNotice)  # a user may also turn the notices into errors
        with pytest.raises(QuibNotice):
            refuse()


# A data set on a table with missing values (its notice through quib.utils.warn) and a refused
# wrapped call (a QuibNotice), as a script's lines.
_NOTICED_CALLS = ("import pandas as pd\nfrom quib.data.base import DataSet\nfrom quib.exceptions import QuibError\n"
                  "from quib.utils import safe_execute\n"
                  "def refuse():\n    raise QuibError('Non-supported task type.')\n"
                  "frame = pd.DataFrame({'a': [1.0, None, 3.0, 4.0] * 5, 'y': [0, 1] * 10})\n"
                  "DataSet(frame, 'y', task_type='classification', random_state=0)\n"
                  "print(safe_execute(refuse)().msg)\n")
_LOADER = ("class Frozen:\n    def get_source(self, name):\n        raise ImportError('no source: ' + name)\n")

# How the script runs those lines, and where its data set's notice points: the command line; a
# short file that hands them to a frame whose line lies beyond that file (exec and eval run them in
# its module, a tool compiles them under the file's own name); a module whose loader gives no source.
NOTICED_FRAMES = {
    "python -c": ("-c", _NOTICED_CALLS, "<string>:8"),
    "exec": ("file", "exec(%r)\n" % ("\n" * 5 + _NOTICED_CALLS), "<string>:13"),
    "eval": ("file", _NOTICED_CALLS + "eval(compile('\\n' * 40 + 'DataSet(frame, \"y\", task_type=\"classification\", "
                                      "random_state=0)', '<notebook tool>', 'eval'))\n", "<notebook tool>:41"),
    "a tool's string": ("file", "exec(compile(%r, __file__, 'exec'))\n" % ("\n" * 30 + _NOTICED_CALLS), "{file}:38"),
    "a frozen module": ("file", _LOADER + "exec(compile(%r, '<frozen tool>', 'exec'), {'__name__': 'tool', "
                                "'__file__': '<frozen tool>', '__loader__': Frozen()})\n" % _NOTICED_CALLS,
                        "<frozen tool>:8"),
    "python -m": ("-m", _NOTICED_CALLS, "{file}:8"),
}


@pytest.mark.parametrize("how", list(NOTICED_FRAMES))
def test_a_notice_shows_and_the_call_goes_on_whatever_frame_runs_it(how, tmp_path):
    """Python reads a warning's line through the module of the frame that raised it: for code that
    exec ran in a script shorter than that code, the notice crashed its caller with "IndexError:
    list index out of range", and a loader that gives no source failed it too."""
    import subprocess
    import sys

    form, text, where = NOTICED_FRAMES[how]
    script = tmp_path / "noticed.py"
    script.write_text(text)
    command = {"-c": ["-c", text], "file": [str(script)], "-m": ["-m", "noticed"]}[form]
    run = subprocess.run([sys.executable, *command], capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "Non-supported task type.\n"
    assert where.format(file=script) + ": QuibNotice: Features holding missing values: 'a' (5 rows)." in run.stderr
    assert "QuibNotice: Non-supported task type." in run.stderr
    assert "Traceback" not in run.stderr


def test_show_message_without_widgets(capsys):
    TestResult(msg="Nothing here.").show_message(use_widgets=False)
    TestResult().show_message(use_widgets=False)
    assert capsys.readouterr().out == "Nothing here.\n"


# A keyword no callable takes, and the words that refuse it: the native classes' form, the call
# named as the user made it, then what it takes.
def _keyword_calls(cls_pipeline):
    from sklearn.linear_model import LogisticRegression

    from quib import metrics
    from quib.data.base import DataSet
    from quib.data.scouting import eda
    from quib.explainer import ALE
    from quib.workflow.pipeline import ModelPipeline

    ds = cls_pipeline.dataset
    frame = ds.data_init
    model = LogisticRegression()
    return {
        "DataSet": (lambda: DataSet(frame, "target", feature_type={"c": "categorical"}),
                    "DataSet.__init__() got an unexpected keyword argument 'feature_type'; it takes data, target_name, "
                    "task_type, feature_names, feature_types, sample_weight_name, train_idx, test_idx, test_ratio, "
                    "random_state, normalize_strategy, encode_strategy."),
        "ModelPipeline": (lambda: ModelPipeline(ds, model, nme="mine").fit(),
                          "ModelPipeline.__init__() got an unexpected keyword argument 'nme'; it takes dataset, "
                          "estimator, name."),
        "ALE.explain": (lambda: ALE(cls_pipeline.estimator).explain("a", feature="b"),
                        "ALE.explain() got an unexpected keyword argument 'feature'; it takes feature_name0, "
                        "feature_name1."),
        "r2": (lambda: metrics.r2([1.0, 2.0, 4.0], [1.5, 2.0, 3.0], weights=[1, 2, 1]),
               "r2() got an unexpected keyword argument 'weights'; it takes y_true, y_score, sample_weight."),
        "scoring function of the table": (lambda: metrics.get_scoring_metric("R2")[2]([1.0, 2.0], [1.0, 2.0], w=[1, 1]),
                                          "r2() got an unexpected keyword argument 'w'; it takes y_true, y_score, "
                                          "sample_weight."),
        # a wrapped operation tells it in its result, naming its request by the show key given in place
        "exploratory view": (lambda: eda(ds, "bivariate", bi_feature=["a", "b"]),
                             "eda(show='bivariate') got an unexpected keyword argument 'bi_feature'; it takes dataset, "
                             "show, uni_feature, bi_features, multi_features, multi_type, figsize."),
    }, model


@pytest.mark.parametrize("call", ["DataSet", "ModelPipeline", "ALE.explain", "r2", "scoring function of the table",
                                  "exploratory view"])
def test_a_keyword_the_python_classes_and_functions_do_not_take_is_refused_in_the_packages_words(cls_pipeline, call):
    """Python's own words named the keyword and nothing of what is taken, where the native classes
    list it: one form everywhere, and the call runs nothing (the model is left unfitted)."""
    calls, model = _keyword_calls(cls_pipeline)
    run, words = calls[call]
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", QuibNotice)
            text = run().msg
    except TypeError as refused:
        text = str(refused)
    assert text == words
    assert not hasattr(model, "coef_")


def _python_modules():
    import importlib
    import pkgutil

    import quib

    for info in pkgutil.walk_packages(quib.__path__, "quib."):
        if (importlib.util.find_spec(info.name).origin or "").endswith(".py"):
            yield importlib.import_module(info.name)


def test_every_public_python_callable_refuses_a_keyword_in_the_packages_words():
    """Each public function of the Python modules, and each public method, constructor and call of
    their classes, given a keyword it does not take: the package's form, naming it by its qualified
    name; a callable that takes any keyword is let be."""
    import inspect
    import types

    seen = 0
    for module in _python_modules():
        for name, value in list(vars(module).items()):
            if getattr(value, "__module__", None) != module.__name__:
                continue
            callables = []
            if isinstance(value, types.FunctionType) and not name.startswith("_"):
                callables.append(value)
            elif isinstance(value, type):
                callables += [getattr(value, a) for a, m in vars(value).items()
                              if (not a.startswith("_") or a in ("__init__", "__call__"))
                              and isinstance(m, (types.FunctionType, staticmethod, classmethod))]
            for func in callables:
                parameters = inspect.signature(func).parameters.values()
                if any(p.kind is p.VAR_KEYWORD for p in parameters):
                    continue
                qualname = getattr(func, "__func__", func).__qualname__
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", QuibNotice)
                        text = func(no_such_keyword=1).msg  # a wrapped operation tells it in its result
                except TypeError as refused:
                    text = str(refused)
                assert re.fullmatch(r"%s\(\) got an unexpected keyword argument 'no_such_keyword'; it takes .+\."
                                    % re.escape(qualname), str(text)), (module.__name__, qualname)
                seen += 1
    assert seen > 300


def test_metric_tables_name_their_scores():
    assert list(REG_METRICS)[:3] == ["MSE", "MAE", "R2"]
    assert list(CLS_METRICS) == ["ACC", "AUC", "F1", "LogLoss", "Brier"]
    for key in list(REG_METRICS) + list(CLS_METRICS):
        assert get_scoring_metric(key, average=True)[0] == key
    assert get_scoring_metric(None)[0] == "MSE"
    with pytest.raises(QuibError):
        get_scoring_metric("RMSLE")


def test_scoring_functions_agree_with_scikit_learn():
    rng = np.random.default_rng(0)
    y = rng.integers(0, 2, 200)
    p = np.clip(rng.uniform(size=200), 0.01, 0.99)
    labels = (p > 0.5).astype(int)
    w = rng.uniform(0.1, 2, 200)
    assert get_scoring_metric("LogLoss")[2](y, p, sample_weight=w) == pytest.approx(log_loss(y, p, sample_weight=w))
    assert get_scoring_metric("F1")[2](y, labels, sample_weight=w) == pytest.approx(f1_score(y, labels, sample_weight=w))
    yr = rng.normal(size=200)
    sr = yr + rng.normal(size=200)
    assert get_scoring_metric("R2")[2](yr, sr, sample_weight=w) == pytest.approx(r2_score(yr, sr, sample_weight=w))


@pytest.mark.parametrize("weighted", [False, True])
def test_r2_is_scikit_learns_to_the_last_bit(weighted):
    """Sums in numpy's order, as r2_score takes them: a dot product's order differs in the last bits."""
    rng = np.random.default_rng(5)
    r2 = get_scoring_metric("R2")[2]
    for n in (7, 1000, 123_457):
        y = rng.lognormal(5, 1.5, size=n)
        s = y + rng.normal(size=n) * 300
        w = rng.uniform(0, 3, size=n) if weighted else None
        assert r2(y, s, sample_weight=w) == r2_score(y, s, sample_weight=w)


def by_definition(y, s, w=None, what="r2"):
    """A metric computed exactly in fractions from the float values, then rounded once to a float
    (infinite beyond the largest float)."""
    import math
    from fractions import Fraction

    y, s = [Fraction(v) for v in y], [Fraction(v) for v in s]
    w = [Fraction(1)] * len(y) if w is None else [Fraction(v) for v in w]
    if what == "r2":
        mean = sum(a * b for a, b in zip(w, y)) / sum(w)
        exact = 1 - sum(c * (a - b) ** 2 for a, b, c in zip(y, s, w)) / sum(c * (a - mean) ** 2 for a, c in zip(y, w))
    elif what == "log_loss":  # each row's loss as a float (a logarithm is no fraction), their mean exact
        rows = [Fraction(-math.log(b) if a == 1 else -math.log(1 - b)) for a, b in zip(y, s)]
        exact = sum(c * r for r, c in zip(rows, w)) / sum(w)
    else:
        power = 2 if what == "mse" else 1
        exact = sum(c * abs(a - b) ** power for a, b, c in zip(y, s, w)) / sum(w)
    return np.inf if exact > Fraction(np.finfo(float).max) else float(exact)


@pytest.mark.parametrize("scale", [1e-300, 1e-160, 1e200, 1e300])
@pytest.mark.parametrize("weighted", [False, True])
def test_r2_on_extreme_scales_is_the_definitions_and_the_regressors_score(scale, weighted):
    """The squares of values near 1e-300 underflowed to 0, where the branch of a constant target
    scored a perfect 1; near 1e300 they overflowed, to NaN with numpy's warnings, while a
    regressor's score read them in other units. Both read the same units now: the same score to the
    last bit, the definition's, and 0 for a prediction by the mean. No text from numpy."""
    from quib.metrics import r2, regression_score

    rng = np.random.default_rng(8)
    base = rng.lognormal(0, 1, 40)
    y, s = base * scale, (base + rng.normal(0, 0.3, 40)) * scale
    w = rng.uniform(0, 3, 40) if weighted else None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = r2(y, s, sample_weight=w)
        assert got == regression_score(y, s, sample_weight=w)
        by_mean = np.full(y.size, np.average(y, weights=w))
        assert r2(y, by_mean, sample_weight=w) == pytest.approx(0, abs=1e-12)
        assert regression_score(y, by_mean, sample_weight=w) == pytest.approx(0, abs=1e-12)
    assert got == pytest.approx(by_definition(y, s, w), rel=1e-12)


@pytest.mark.parametrize("what, y, s", [
    ("mse", [1.5e154] + [0.0] * 999, [0.0] * 1000),   # each square beyond the floats, their mean not
    ("mse", [3e300, 1e300, 2e300], [3.1e300, 1.2e300, 1.7e300]),  # beyond the floats: infinite
    ("mse", [-1e160, 2e160], [1e160, 1e160]),
    ("mse", [3e-300, 1e-300, 2e-300], [3.1e-300, 1.2e-300, 1.7e-300]),  # below the floats: 0
    ("mae", [1.7e308, 0.0], [-1.7e308, 0.0]),       # a difference beyond the floats, its mean not
    ("mae", [1e308, 1e308, 0.0], [-1e307, -1e307, 0.0]),  # a sum beyond the floats
    ("mae", [1e308, 1e308, 0.0], [-1e308, -1e308, 0.0]),  # beyond the floats: infinite
])
@pytest.mark.parametrize("weighted", [False, True])
def test_errors_on_extreme_scales_are_the_definitions_without_numpys_text(what, y, s, weighted):
    """MSE near 1e300 warned "overflow encountered in square": an error whose mean lies within
    the floats is that mean, one beyond them is infinite, as the float nearest to it; with no
    warning."""
    from quib import metrics

    w = np.linspace(0.5, 2, len(y)) if weighted else None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = getattr(metrics, what)(np.array(y), np.array(s), sample_weight=w)
    assert got == pytest.approx(by_definition(y, s, w, what), rel=1e-12)


_TINY = 1.5e-150 * (1 + np.linspace(-1, 1, 9) * 1e-9)


@pytest.mark.parametrize("y, s, w, expected", [
    # constant targets whose mean is inexact in floats: the spread about the rounded mean was
    # 5.8e-34, not 0, and R2 -1.73e31
    ([0.1] * 3, [0.1, 0.1, 0.2], None, 0.0),
    ([0.1] * 3, [0.1] * 3, None, 1.0),
    ([19.99] * 1001, [19.99] * 1000 + [20.0], None, 0.0),
    ([0.1] * 5, [0.1, 0.3, 0.1, 0.1, 0.1], [0.3, 1.7, 2.2, 0.1, 1.0], 0.0),
    ([0.5] * 3, [0.5, 0.5, 0.6], None, 0.0),
    # a relative spread of 1e-9 just above 1e-150: squared deviations near 1e-318 lost their digits
    (_TINY, _TINY[::-1], None, None),
    (_TINY, _TINY * (1 + 1e-10), np.linspace(1, 2, 9), None),
    # weights near 1e308: their sum and products passed the largest float (NaN, numpy's texts)
    ([1.0, 2.0, 4.0, 3.0], [1.5, 2.0, 3.0, 3.5], [1e308, 1.7e308, 1e308, 5e307], None),
    # a truth one float step from constant: the mean between the two floats rounds to one of them,
    # and the spread about it was half as large again (-5.19e31 for -7.79e31)
    ([0.1, 0.1, np.nextafter(0.1, 1)], [0.1, 0.1, 0.2], None, None),
    ([0.1, 0.1, np.nextafter(0.1, 1)], [0.1, 0.1, 0.2], [1.0, 2.0, 1.0], None),
    # weights near the smallest float: their products fell to 0 and R2 scored a perfect 1
    ([0.1, 0.2, 0.4], [0.15, 0.2, 0.3], [5e-324, 1e-323, 5e-324], None),
    ([0.1, 0.2, 0.4, 0.3], [0.15, 0.2, 0.3, 0.3], [3e-320, 1e-310, 2.5e-311, 0.0], None),
])
def test_r2_at_the_edges_is_the_definitions(y, s, w, expected):
    """R2 of the package, of a regressor's score and of the native accuracy scores (unweighted) and
    worst-fraction scores (weighted): the exact number, rounded once, with no text from numpy or
    scikit-learn."""
    from quib import _native, metrics

    y, s = np.array(y, dtype=float), np.array(s, dtype=float)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = metrics.r2(y, s, sample_weight=w)
        assert metrics.regression_score(y, s, sample_weight=w) == got
        if w is None:
            assert _native.regression_scores(y, s)[2] == got
        else:
            assert _native.worst_scores("R2", y, s, [1.0], w)[0] == pytest.approx(got, rel=1e-12)
    want = by_definition(y, s, w) if expected is None else expected
    assert got == pytest.approx(want, rel=1e-12, abs=1e-15)


_BIG_WEIGHTS = [1e308, 1.7e308, 1e308, 5e307]


@pytest.mark.parametrize("what, y, s, w", [
    # weights near 1e308: their sum and products passed the largest float
    ("mse", [1.0, 2.0, 4.0, 3.0], [1.5, 2.0, 3.0, 3.5], _BIG_WEIGHTS),
    ("mae", [1.0, 2.0, 4.0, 3.0], [1.5, 2.0, 3.0, 3.5], _BIG_WEIGHTS),
    # products beyond the largest float though the weights' total is not (the mean was infinite)
    ("log_loss", [1.0, 0.0], [0.1, 0.5], [1e308, 1e307]),
    # weights near the smallest float: their products fell to 0 or lost their digits
    ("mse", [0.1, 0.2, 0.4], [0.15, 0.2, 0.3], [5e-324] * 3),     # 0.0
    ("mae", [0.1, 0.2, 0.4], [0.15, 0.2, 0.3], [4e-323] * 3),     # 0.0417
    ("mse", [0.1, 0.2, 0.4], [0.15, 0.2, 0.3], [1e-300, 3e-301, 0.0]),
    ("log_loss", [1.0, 0.0, 1.0], [0.1, 0.5, 0.8], [5e-324, 1.5e-323, 1e-323]),
])
def test_errors_with_weights_at_either_end_of_the_floats_are_the_definitions(what, y, s, w):
    """The package's scorer and the native worst-fraction scores (all rows) alike."""
    from quib import _native, metrics

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = getattr(metrics, what)(y, s, sample_weight=w)
        native = _native.worst_scores({"mse": "MSE", "mae": "MAE", "log_loss": "LogLoss"}[what], np.array(y),
                                      np.array(s), [1.0], np.array(w))[0]
    assert got == pytest.approx(by_definition(y, s, w, what), rel=1e-12)
    assert native == pytest.approx(got, rel=1e-12)


@pytest.mark.parametrize("y, s, expected", [
    ([3.0], [2.0], None),                                 # one row: NaN, with no scikit-learn warning
    ([1.0, np.inf, 3.0], [1.0, 2.0, 3.0], "y_true holds inf in row 1: R2 measures the errors"),
    ([1.0, 2.0, 3.0], [1.0, -np.inf, 3.0], -np.inf),       # an infinite score: as r2 scores it
    ([1.0, np.inf], [1.0, np.inf], "The true value and the score in row 1 are both inf"),
])
def test_a_regressors_score_at_the_edges_answers_as_r2(y, s, expected):
    """One row showed scikit-learn's UndefinedMetricWarning; an infinite value its "Input contains
    infinity or a value too large for dtype('float64')". Both answer as r2 does, in its words."""
    from quib.metrics import r2, regression_score

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if isinstance(expected, str):
            for call in (r2, regression_score):
                with pytest.raises(QuibError, match="^" + re.escape(expected)):
                    call(y, s)
            return
        got = regression_score(y, s)
    assert got == r2(y, s) or np.isnan(got) and np.isnan(r2(y, s))
    assert np.isnan(got) if expected is None else got == expected
    with pytest.raises(ValueError, match="Found input variables with inconsistent numbers of samples"):
        regression_score([1.0, 2.0, 3.0], [1.0, 2.0])  # scikit-learn's checks still stand on other values


LABELS = ["ann", "bo", "cy", "dee"]


@pytest.mark.parametrize("metric, args, message", [
    ("mse", ([1.0, 2.0, 3 + 1j, 4.0], [1.0, 2.0, 3.0, 4.0]), "y_true holds the complex number (3+1j) in row 'cy'"),
    ("auc", ([0, 1, 0, 1], np.array([0.2, 0.7, 0.4, 0.9]) + 0j), "y_score holds the complex number (0.2+0j) in row 0"),
    ("accuracy", ([0, 1, 0, 1], [0, 1, 0, 1], [1, 1, 2j, 1]), "sample_weight holds the complex number 2j in row 2"),
    ("r2", ([1.0, 2.0, 3.0, 4.0], [1, 2 + 0j, 3 - 1j, 4]), "y_score holds the complex number (3-1j) in row 2"),
    ("regression_score", ([1.0, 2.0, 3.0, 4.0], np.array([1, 2, 3, 4 + 5j])),
     "y_pred holds the complex number (4+5j) in row 3"),
    ("mse", ([1.0, np.inf, 3.0, 4.0], [1.0, np.inf, 2.0, 4.0]),
     "The true value and the score in row 'bo' are both inf"),
    ("mae", ([1.0, 2.0, 3.0, -np.inf], [1.0, 2.0, 3.0, -np.inf]),
     "The true value and the score in row 'dee' are both -inf"),
    ("squared_error_rows", ([np.inf, 2.0], [np.inf, 2.0]), "The true value and the score in row 'ann' are both inf"),
    ("brier", ([1.0, 0.0, 1.0, 0.0], [0.5, 0.5, 0.5, 0.5], None), None),
    ("r2", ([1.0, 2.0, np.inf, 4.0], [1.0, 2.0, 3.0, 4.0]), "y_true holds inf in row 'cy': R2 measures the errors"),
])
def test_metrics_refuse_what_they_are_undefined_on_naming_the_row(metric, args, message):
    """Complex input was cast to its real part after numpy's ComplexWarning (MSE 0.0), or failed
    in float()'s words; a true value and a score of the same infinity gave NaN after "invalid value
    encountered in subtract"; R2 of an infinite true value NaN after the same text. Each is refused
    naming the argument and its row, as the argument's index labels it."""
    from quib import metrics

    y, s, *w = args
    y = pd.Series(y, index=LABELS[:len(y)])  # the other arguments name their rows by position
    call = getattr(metrics, metric)
    kwargs = {"sample_weight": w[0]} if w else {}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if message is None:  # the other side: probabilities read as they are
            assert call(y, s, **kwargs) == 0.25
            return
        with pytest.raises(QuibError) as err:
            call(y, s, **kwargs)
    assert str(err.value).startswith(message)


@pytest.mark.parametrize("metric, y, s, expected", [
    ("mse", [1.0, np.inf], [1.0, -np.inf], np.inf),   # opposite infinities: an infinite error
    ("mae", [1.0, 2.0], [1.0, np.inf], np.inf),
    ("mse", [np.nan, 2.0], [1.0, 2.0], np.nan),
    ("r2", [1.0, 2.0, 3.0], [1.0, np.inf, 3.0], -np.inf),
    ("accuracy", [np.inf, 1.0], [np.inf, 0.0], 0.5),
])
def test_infinities_with_a_defined_error_are_scored_without_numpys_text(metric, y, s, expected):
    from quib import metrics

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = getattr(metrics, metric)(np.array(y), np.array(s))
    assert got == expected or np.isnan(got) and np.isnan(expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_log_loss_clips_as_scikit_learn_does(dtype):
    """A tree's 0/1 probabilities: scikit-learn clips at the machine epsilon of the scores' own type
    (float32 keeps its own), not at 1e-15; every path of the package's log loss does the same."""
    from quib import _native as nat
    from quib import metrics

    rng = np.random.default_rng(5)
    y = rng.integers(0, 2, 400)
    p = np.where(rng.uniform(size=400) < 0.8, y, 1 - y).astype(dtype)  # a fifth of the rows wrong for sure
    p[:50] = rng.uniform(size=50)
    w = rng.uniform(0.1, 2, 400)
    want = log_loss(y, p)
    tol = 1e-12 if dtype == np.float64 else 1e-6  # scikit-learn computes float32 scores in float32
    assert metrics.log_loss(y, p) == pytest.approx(want, rel=tol)
    assert metrics.log_loss(y, p, sample_weight=w) == pytest.approx(log_loss(y, p, sample_weight=w), rel=tol)
    assert metrics.log_loss_rows(y, p).mean() == pytest.approx(want, rel=tol)
    assert nat.log_loss_rows(np.log, y.astype(float), p).tobytes() == metrics.log_loss_rows(y, p).tobytes()
    assert nat.worst_scores("LogLoss", y, p, [1.0])[0] == pytest.approx(want, rel=tol)
    # the worst tenth: rows that are wrong for sure, each at the loss of the clip itself
    worst = nat.worst_scores("LogLoss", y, p, [0.1])[0]
    assert worst == pytest.approx(-np.log(np.finfo(dtype).eps), rel=1e-6)


@pytest.mark.parametrize("metric", ["MSE", "MAE", "ACC", "LogLoss", "Brier"])
def test_per_row_scores_average_to_the_metric(metric):
    rng = np.random.default_rng(2)
    y = rng.integers(0, 2, 50).astype(float)
    s = rng.uniform(0.05, 0.95, 50) if get_scoring_metric(metric)[3] else rng.integers(0, 2, 50)
    w = rng.uniform(0.5, 1.5, 50)
    name, sign, rows, _, additive = get_scoring_metric(metric, average=False)
    assert additive and rows(y, s).shape == (50,)
    assert np.average(rows(y, s), weights=w) == pytest.approx(get_scoring_metric(metric)[2](y, s, sample_weight=w))


@pytest.mark.parametrize("metric, y, s", [
    ("MSE", [], []), ("ACC", [], []), ("R2", [1.0], [1.0]), ("AUC", [1, 1, 1], [0.2, 0.5, 0.9]), ("F1", [], []),
])
def test_empty_or_one_class_selection_is_nan(metric, y, s):
    assert np.isnan(get_scoring_metric(metric)[2](np.array(y), np.array(s), sample_weight=None))


def test_bucketing_numbers_groups_without_gaps():
    X = np.column_stack([np.array([0.0, 0.1, 0.2, 9.9, 10.0]), np.array([2, 0, 2, 1, 0])])
    ids, ranges = Bucketing(feature="a", method="uniform", n_bins=10, feature_names=["a", "b"],
                            feature_types=["numerical", "categorical"]).get_group_idx(X)
    assert ids.tolist() == [0, 0, 0, 1, 1]  # 10.0 closes the top bin
    assert ranges[0] == [0.0, 1.0] and ranges[4] == [9.0, 10.0]
    ids, ranges = Bucketing(feature="b", feature_names=["a", "b"],
                            feature_types=["numerical", "categorical"]).get_group_idx(X)
    assert ids.tolist() == [2, 0, 2, 1, 0] and ranges[3] == [1]


def test_the_diagnosers_utilities_are_the_foundation_ones():
    from quib import bucketing, distances, metrics
    from quib.diagnoser.utils import Bucketing, calculate_distance, energy_dist, get_scoring_metric, twosample_test

    assert (get_scoring_metric, Bucketing) == (metrics.get_scoring_metric, bucketing.Bucketing)
    assert (calculate_distance, energy_dist, twosample_test) == (
        distances.calculate_distance, distances.energy_dist, distances.twosample_test)


def test_base_diagnoser_settles_task_and_predicts(cls_pipeline):
    ds = cls_pipeline.dataset
    diag = BaseDiagnoser(cls_pipeline.estimator, None, 0)
    diag.fit(ds.x, ds.y, None, None, ds.train_idx, ds.test_idx, None, None, None, None, None)
    assert diag.task_type == "classification"
    np.testing.assert_array_equal(diag.pred, cls_pipeline.estimator.predict(ds.x))
    np.testing.assert_allclose(diag.pred_proba, cls_pipeline.estimator.predict_proba(ds.x)[:, 1])
    assert diag.get_metric() == list(CLS_METRICS)
    assert diag.feature_names == ["X0", "X1", "X2"] and diag.predict_name == "y_predict"
    with pytest.raises(QuibError, match="differ in length"):
        BaseDiagnoser(None, "regression", 0).fit(ds.x, ds.y[:-1])
    with pytest.raises(QuibError, match="no estimator"):
        BaseDiagnoser(None, "regression", 0).fit(ds.x, ds.y)


def test_data_dictionary(cls_pipeline, reg_pipeline):
    data = cls_pipeline.get_data_dict()
    assert list(data) == ["x", "y", "prediction", "prediction_proba", "train_idx", "test_idx", "sample_weight",
                          "feature_names", "feature_types", "target_name", "predict_name"]
    assert data["feature_types"] == ["numerical", "numerical", "categorical"]
    assert data["predict_name"] == "target_predict"
    assert sorted(np.unique(data["x"][:, 2])) == [0.0, 1.0, 2.0]
    assert "prediction_proba" not in reg_pipeline.get_data_dict()
    ds = cls_pipeline.dataset
    assert ds.meta_info["c"] == "categorical" and ds.meta_info["a"] == "numerical"
    original, kind = cls_pipeline.transform_original("c", np.array([0.0, 2.0, 0.5]))
    assert original.tolist() == ["high", "mid", ""] and kind == "categorical"
    assert np.intersect1d(ds.train_idx, ds.test_idx).size == 0


def test_dataset_refuses_bad_input():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "y": [1.0, 2.0, 3.5]})
    with pytest.raises(QuibError, match="target"):
        from quib.data.base import DataSet

        DataSet(frame, "z")
    with pytest.raises(QuibError, match="task type"):
        DataSet(frame, "y", task_type="ranking")


@pytest.mark.parametrize("values", [
    np.random.default_rng(3).normal(50, 8, 5_000),
    np.r_[np.random.default_rng(4).exponential(1.0, 3_000), 40.0],  # skewed, one far value
    np.repeat([1.0, 2.0, 2.0, 7.0], 50),  # tied values
])
def test_violin_density_is_the_gaussian_kernel_density(values):
    from scipy.stats import gaussian_kde

    from quib.plots import _scott_density

    grid, density = _scott_density(values)
    bandwidth = values.std(ddof=1) * values.size ** -0.2
    assert grid[0] == pytest.approx(values.min() - 2 * bandwidth) and grid[-1] == pytest.approx(values.max() + 2 * bandwidth)
    np.testing.assert_allclose(density, gaussian_kde(values, "scott")(grid), rtol=0, atol=2e-3 * density.max())
    assert _scott_density(np.full(10, 3.0)) is None and _scott_density(np.array([3.0])) is None


def test_every_metric_pickles_by_reference():
    """Diagnosers keep their scoring function and are pickled and copied with it."""
    import pickle

    import quib.metrics as metrics

    for name in metrics.__all__ if hasattr(metrics, "__all__") else dir(metrics):
        f = getattr(metrics, name)
        if callable(f) and getattr(f, "__module__", None) == "quib.metrics" and not name.startswith("_"):
            assert pickle.loads(pickle.dumps(f)) is f, name
