"""How the package calls a user's model: every explainer, diagnostic, fairness test, comparison,
training view and panel hands it rows through here.

Three things hold for every call. The model is handed a copy of the rows the package keeps, so
that a model that changes its input in place changes nothing the package reads again. A model
fitted on a data frame (scikit-learn keeps its columns in ``feature_names_in_``) is handed frames
named as it was fitted, so that it reads its columns by the names it learnt and warns of nothing
(an explainer whose feature names are the model's in another order has them read by name:
``read_by_names``). And where the package asks a model again and again (a
grid point, a pair, a repeat, a perturbation), the call runs on one OpenMP thread while other work
contends for the cores: a model that starts a team of threads per call (scikit-learn's histogram
boosting) waits at the team's barriers whenever a thread of its team is paused for other work, and
a partial dependence took minutes on a busy machine and a fraction of a second on one thread. With
cores to spare the team is faster, so it is kept. Whether the cores are contended is read from the
kernel's own measure (``cores_contended``): the share of the last seconds in which some task waited
for a core, which the package's own threads do not raise unless they are more than the cores. The
predictions do not depend on the thread count.

Where a library's helper asks the model once per grid point or shuffle (scikit-learn's partial
dependence and permutation importance), ``stacked_calls`` asks it once per batch of all those rows
instead. Each call costs the model its checks and its setup (a frame built, the input validated, a
team of threads started) beside the rows' own work, and that cost, not the rows, was most of a
partial dependence: one call of 40,000 rows took a histogram boosting model 0.03 s on one thread
where twenty of 2,000 took 0.08 s, and 0.26 s on its own threads on a busy machine. Stacking
gives the numbers of the calls one by one only for a model whose answer for a row does not depend
on the other rows of its call: the first call is asked alone and its last rows again at the end of
the first batch, and a model that answers them otherwise (one that standardises or ranks each
call's rows) is asked call by call, with a notice.
"""

import contextlib
import copy
import threading
import time
import warnings

import numpy as np

from .exceptions import QuibError, QuibNotice, module_keywords_named
from .utils import warn

__all__ = ["one_thread", "cores_contended", "model_rows", "model_method", "model_calls", "stacked_calls", "rehearsing",
           "rehearsal_scorer", "dependence_assembly", "answered_otherwise", "read_by_names",
           "check_fitted_names"]

# The methods through which the package, and scikit-learn's helpers, hand a model rows.
METHODS = ("predict", "predict_proba", "decision_function", "predict_log_proba", "score")

MSG_FITTED_NAMES = ("The model was fitted on columns other than the data set's features: "
                    "fitted on %s, the data set has %s (%s).")
# Fields: the model's fitted columns, the explainer's feature names, the names it was not fitted on,
# the fitted names the explainer lacks.
MSG_EXPLAINER_NAMES = ("The model was fitted on columns other than the explainer's feature_names: fitted on %s, "
                       "feature_names are %s (not fitted on %s; not among feature_names: %s). Give the names the "
                       "model was fitted on, in the order of the rows' columns.")
MSG_READS_ITS_CALL = ("The model's answer for a row depends on the other rows asked with it (one call's rows asked "
                      "alone got other predictions than within a batch of calls): it is asked one grid point or "
                      "shuffle a call, which takes longer.")

_held = threading.local()
_pools = {}
_pools_lock = threading.Lock()


def _openmp_pools(kind):
    """The OpenMP libraries loaded in the process, as threadpoolctl finds them, read once per class
    of model: finding them scans every loaded library (some milliseconds, as much as a small
    prediction), while a class of model has loaded its own pools by the time one of its models is
    called. A pool's thread count is set and read directly: threadpoolctl's own limit reports on
    every pool each time, which cost more than the call it held."""
    if kind is type(None):  # no model named: the pools loaded now, read afresh
        from threadpoolctl import ThreadpoolController

        return [lib for lib in ThreadpoolController().lib_controllers if lib.user_api == "openmp"]
    with _pools_lock:
        pools = _pools.get(kind)
        if pools is None:
            from threadpoolctl import ThreadpoolController

            pools = _pools[kind] = [lib for lib in ThreadpoolController().lib_controllers if lib.user_api == "openmp"]
        return pools


@contextlib.contextmanager
def one_thread(estimator=None):
    """Hold OpenMP to one thread in this thread while the block runs (OpenMP keeps the count per
    thread); a block inside another one holds nothing more. ``estimator`` is the model called in
    the block, whose class's libraries are held; without one, every OpenMP library loaded now.
    The package's own native kernels keep their threads."""
    if getattr(_held, "depth", 0):
        _held.depth += 1
        try:
            yield
        finally:
            _held.depth -= 1
        return
    pools = _openmp_pools(type(_own_model(estimator)))
    before = [pool.get_num_threads() for pool in pools]
    for pool in pools:
        pool.set_num_threads(1)
    _held.depth = 1
    try:
        yield
    finally:
        _held.depth = 0
        for pool, count in zip(pools, before):
            pool.set_num_threads(count)


# The CPU pressure (the share of the last ten seconds, in %, in which some task waited for a core)
# from which the cores count as contended. An idle machine reads 0 to 1; two cores that four busy
# processes share read 25 after two seconds and near 100 after ten.
CONTENDED_PRESSURE = 5.0
# The pressure of the process's own control group where it has one (a container's, its quota's
# pauses included), else the machine's.
PRESSURE_FILES = ("/sys/fs/cgroup/cpu.pressure", "/proc/pressure/cpu")
# How long a reading is kept: the kernel updates its average every two seconds.
PRESSURE_KEPT_S = 0.5

_pressure = [float("-inf"), True]  # when last read, whether the cores were contended


def cores_contended():
    """Whether other work contends for the cores: the kernel's CPU pressure over the last ten
    seconds at least ``CONTENDED_PRESSURE``. A system that does not measure it (no such file, or
    one that reads otherwise, a share that is not a number from 0 to 100 included) counts as
    contended, so the model is held as on a busy machine."""
    now = time.monotonic()
    when, contended = _pressure
    if now - when < PRESSURE_KEPT_S:
        return contended
    share = None
    for path in PRESSURE_FILES:
        try:
            with open(path, encoding="ascii") as file:
                words = file.readline().split()
            if words[0] == "some" and words[1].startswith("avg10="):
                share = float(words[1][len("avg10="):])
                break
        except (OSError, IndexError, ValueError, UnicodeDecodeError):
            continue
    contended = share is None or not 0.0 <= share < CONTENDED_PRESSURE
    _pressure[:] = [now, contended]
    return contended


def _copied(rows):
    """Rows handed to the model, copied where they are the package's own (an array or a frame):
    a model that changes its input in place (fills, shifts, rescales it) must not change the
    rows the package keeps and reads again. An array keeps its memory layout, on which a model's
    sums can depend to the last bit, and so does a frame of one type of numbers (pandas' own copy
    turns a frame over an array the other way round)."""
    if isinstance(rows, np.ndarray):
        return rows.copy(order="K")
    if not hasattr(rows, "columns") or not callable(getattr(rows, "copy", None)):
        return rows
    import pandas as pd

    types = set(rows.dtypes) if isinstance(rows, pd.DataFrame) else set()
    if len(types) == 1 and isinstance(next(iter(types)), np.dtype) and next(iter(types)).kind in "biuf":
        return pd.DataFrame(np.array(rows.to_numpy(), order="K", copy=True), index=rows.index, columns=rows.columns)
    return rows.copy()


def model_rows(estimator, rows, copy=True):
    """The rows as the model takes them: a model fitted on a data frame gets a frame of its fitted
    column names (rows given as an array are the data set's features, in its order, which
    ``check_fitted_names`` holds the model to; for a model read by names, the explainer's order,
    read into the model's own); a frame, and rows for any other model, as they are. The model
    gets a copy, unless ``copy`` is False: rows made for this call alone and dropped after it."""
    if isinstance(estimator, _ByName):
        values = np.asarray(rows)
        if values.ndim == 2 and values.shape[1] == len(estimator.positions):
            rows, copy = values[:, estimator.positions], False  # a new table, in the model's order
        estimator = estimator.estimator
    if copy:
        rows = _copied(rows)
    names = getattr(estimator, "feature_names_in_", None)
    if names is None or hasattr(rows, "columns"):
        return rows
    values = np.asarray(rows)
    if values.ndim != 2 or values.shape[1] != len(names):
        return rows  # the model's own refusal names what is wrong with them
    import pandas as pd

    return pd.DataFrame(values, columns=list(names))


def model_method(estimator, name, held=True, copy=True):
    """The model's method ``name`` (``predict``, ``predict_proba``, ``decision_function``, ...),
    which takes rows first, as the package calls it: on the rows as ``model_rows`` gives them
    (a copy, unless ``copy`` is False), on one OpenMP thread where the package calls it again and
    again (``held``) while the cores are contended (``cores_contended``). A single call over every
    row of a data set (``held`` False) keeps the model's threads, which help it there."""
    model = _own_model(estimator)
    method = getattr(model, name)

    def call(rows, *args, **kwargs):
        rows = model_rows(estimator, rows, copy)
        if not held or not cores_contended():
            return method(rows, *args, **kwargs)
        with one_thread(model):
            return method(rows, *args, **kwargs)

    call.__name__ = name
    return call


class _ModelCalls:
    """A fitted model as scikit-learn's helpers (partial dependence, permutation importance,
    scorers) take it: its output methods called as ``model_method`` calls them, everything else
    (classes, tags, fitted state) read from the model itself."""

    def __init__(self, estimator):
        self.__dict__["estimator"] = estimator

    def __getattr__(self, name):
        if name == "estimator":  # a copy being made has no model yet
            raise AttributeError(name)
        value = getattr(self.estimator, name)  # a model without it says so as it would
        return model_method(self.estimator, name) if name in METHODS and callable(value) else value

    def __sklearn_is_fitted__(self):
        from sklearn.utils.validation import check_is_fitted

        try:
            check_is_fitted(self.estimator)
        except Exception:  # noqa: BLE001 - the helper's own check then refuses it
            return False
        return True

    def __repr__(self):
        return repr(self.estimator)


def model_calls(estimator):
    """The model in the form scikit-learn's helpers take it, its outputs asked through
    ``model_method``; None, and a model in that form already, as it is."""
    return estimator if estimator is None or isinstance(estimator, _ModelCalls) else _ModelCalls(estimator)


class _ByName(_ModelCalls):
    """A model fitted on a data frame whose columns are an explainer's features in another order,
    as the explainer hands it rows: by position, in the explainer's order. ``model_rows`` reads
    each call's columns into the model's own order by their names (``positions``: the explainer's
    column of each fitted column); everything else is read from the model itself."""

    def __init__(self, estimator, positions):
        super().__init__(estimator)
        self.__dict__["positions"] = positions

    def __getattr__(self, name):
        # The rows it takes are unnamed; a copy being made has no model yet.
        if name in ("estimator", "positions", "feature_names_in_"):
            raise AttributeError(name)
        value = getattr(self.estimator, name)
        return model_method(self, name) if name in METHODS and callable(value) else value


def _own_model(estimator):
    """The user's model itself, of a model read by names."""
    return estimator.estimator if isinstance(estimator, _ByName) else estimator


def _names_of(names):
    return [str(n) for n in np.ravel(np.asarray(names, dtype=object))]


def read_by_names(estimator, feature_names, refuse=False):
    """The model as an explainer whose columns are ``feature_names`` hands it rows: a model fitted
    on a data frame of those names in another order reads each column by its name (the rows are
    put in its order); any other model as it is, reading the columns by position. With ``refuse``
    (feature names the user gave), a model fitted on a frame of other names is refused, naming
    the difference: its columns by position would be other features than their names say."""
    fitted = getattr(estimator, "feature_names_in_", None)
    if fitted is None or feature_names is None or isinstance(estimator, (type, _ModelCalls)):
        return estimator
    fitted, names = _names_of(fitted), _names_of(feature_names)
    if fitted == names:
        return estimator
    if sorted(fitted) == sorted(names) and len(set(names)) == len(names):
        return _ByName(estimator, np.array([names.index(n) for n in fitted], dtype=np.intp))
    if refuse:
        wanted, known = set(fitted), set(names)
        raise QuibError(MSG_EXPLAINER_NAMES % (fitted, names, [n for n in names if n not in wanted],
                                               [n for n in fitted if n not in known]))
    return estimator


# The most values (rows x columns) one stacked call hands the model: 64 MiB of doubles.
BATCH_VALUES = 8 << 20


# What the stand-ins keep of their own.
_OWN = ("estimator", "calls", "pending", "pending_values", "shapes", "alone", "otherwise", "next", "diverged")


class _Diverged(Exception):
    """A call the stacked run cannot answer from what it recorded: the run is made call by call."""


def _weights(count):
    """Odd 64-bit weights, one a word, drawn once for each length asked (the last few kept)."""
    weights = _WEIGHTS.get(count)
    if weights is None:
        if len(_WEIGHTS) >= 8:
            _WEIGHTS.clear()
        weights = _WEIGHTS[count] = np.random.default_rng(count).integers(0, 2**63, count, dtype=np.uint64) * 2 + 1
    return weights


_WEIGHTS = {}


def _digest(name, rows):
    """What tells one call's rows from another's: the method, type and shape, and a sum of the rows'
    bytes as 64-bit words each times a weight of its own (wrapping), so that a value changed or
    moved to another place changes it. A byte hash of every call's rows, twice a run, took half
    the time of a pair's partial dependence on an idle machine."""
    data = np.ascontiguousarray(rows).reshape(-1).view(np.uint8)
    if data.size % 8:
        data = np.concatenate([data, np.zeros(8 - data.size % 8, np.uint8)])
    words = data.view(np.uint64)
    return name, rows.dtype.str, rows.shape, int(np.dot(words, _weights(words.size)))


def _plain_rows(rows, args, kwargs):
    """The rows of a call that can be stacked: a 2-D numpy array of numbers and nothing else."""
    if args or kwargs or type(rows) is not np.ndarray or rows.ndim != 2 or rows.dtype.kind not in "biuf":
        raise _Diverged
    return rows


class _StandIn(_ModelCalls):
    """The model as a stacked run hands it to the library's helper: its output methods, called on
    plain rows, answered by ``answer``; everything else read from the model itself."""

    def __getattr__(self, name):
        if name in _OWN:  # a copy being made has none of them yet
            raise AttributeError(name)
        value = getattr(self.estimator, name)
        if name not in METHODS or name == "score" or not callable(value):
            return value

        def call(rows, *args, **kwargs):
            return self.answer(name, _plain_rows(rows, args, kwargs))

        call.__name__ = name
        return call


class _Recorder(_StandIn):
    """The model for a rehearsal of the run: each call's rows are kept and answered with zeros of
    the model's output shape; every ``BATCH_VALUES`` values, the kept rows are predicted at once.
    The run's first call is asked alone, as call by call, and answered so; it tells the shape and
    type of the model's answers; its last rows (``check_rows`` at most) are asked again at the end of the first
    stacked call of the same method. A model whose answer for a row depends on the other rows of
    its call (or on the row's place in it) answers them otherwise there (``answered_otherwise``).
    The check costs those few rows within a call the run makes anyway, not a call of its own."""

    check_rows = 64

    def __init__(self, estimator):
        super().__init__(estimator)
        self.__dict__.update(calls=[], pending=[], pending_values=0, shapes={}, alone=None, otherwise=False)

    def answer(self, name, rows):
        self.calls.append([name, _digest(name, rows), None])
        if len(self.calls) == 1:
            answer = model_method(self.estimator, name)(rows)  # on a copy: the helper changes its rows
            outputs = self.calls[0][2] = np.asarray(answer)
            self.shapes[name] = (outputs.shape[1:], outputs.dtype, isinstance(answer, list))
            kept = min(len(rows), self.check_rows)
            if kept and outputs.ndim and len(outputs) == len(rows):
                self.__dict__["alone"] = (name, rows[len(rows) - kept:].copy(), outputs[len(outputs) - kept:])
            # the model's own answer, as the run will have it: a helper that checks it goes on
            return _listed(outputs) if isinstance(answer, list) else outputs.copy()
        else:
            if name not in self.shapes:
                self.shapes[name] = self._output_shape(name, rows)
            self.pending.append((len(self.calls) - 1, rows.copy()))  # the helper changes its rows in place
            self.pending_values += rows.size
            if self.pending_values >= BATCH_VALUES:
                self.flush()
        shape = self.shapes[name]
        return np.zeros((len(rows),) + shape[0], dtype=shape[1])

    def _output_shape(self, name, rows):
        """The shape of a row's output of a method the first call did not ask, its type, and
        whether the model answers a list: a classifier's probabilities or scores read from its
        classes (a call of its own costs as much as a batch's checks); else one row's. A zero of
        another shape or type than the model's would only make the run's calls differ from the
        rehearsal's, and the run would be made call by call."""
        classes = getattr(self.estimator, "classes_", None)
        if name in ("predict_proba", "predict_log_proba", "decision_function") and \
                type(classes) is np.ndarray and classes.ndim == 1 and len(classes) >= 2:
            binary_scores = name == "decision_function" and len(classes) == 2
            return ((), np.dtype(float), False) if binary_scores else ((len(classes),), np.dtype(float), False)
        answer = model_method(self.estimator, name)(rows[:1])  # on a copy of the helper's row
        sample = np.asarray(answer)
        return sample.shape[1:], sample.dtype, isinstance(answer, list)

    def flush(self):
        """Predict the kept rows, a call per method; the first of the first call's method ends
        with that call's last rows again, which are compared with their answers alone."""
        by_method = {}
        for index, rows in self.pending:
            by_method.setdefault(self.calls[index][0], []).append((index, rows))
        for name, parts in by_method.items():
            stacked = [r for _, r in parts]
            check = self.alone is not None and self.alone[0] == name
            if check:
                stacked.append(self.alone[1])
            # The stacked rows are made for this call and dropped after it: not copied again.
            outputs = np.asarray(model_method(self.estimator, name, copy=False)(np.concatenate(stacked)))
            if check:
                count = sum(len(r) for _, r in parts)
                self.__dict__.update(alone=None, otherwise=_differ(self.alone[2], outputs[count:]))
                outputs = outputs[:count]
            start = 0
            for index, rows in parts:
                self.calls[index][2] = outputs[start:start + len(rows)]
                start += len(rows)
        self.__dict__.update(pending=[], pending_values=0)

    def answered_otherwise(self):
        """Whether the first call's last rows were answered otherwise in a stacked call than alone,
        said with a notice (``answered_otherwise``)."""
        if self.otherwise:
            warn(MSG_READS_ITS_CALL, QuibNotice)
        return self.otherwise


def _listed(values):
    """An array as the nested lists of its own scalars (numpy's, of its type)."""
    return list(values) if values.ndim <= 1 else [_listed(v) for v in values]


class _Replayer(_StandIn):
    """The model for the run itself: each call answered with the predictions of the rehearsal's
    call of the same rows, in the same order, and in the model's own form (``shapes``, as the
    rehearsal found them): a list where it answers a list, which a helper reads otherwise than
    an array (scikit-learn scores an integer target against a list of single-precision numbers
    in double precision, against such an array in single)."""

    def __init__(self, estimator, calls, shapes):
        super().__init__(estimator)
        self.__dict__.update(calls=calls, shapes=shapes, next=0, diverged=False)

    def answer(self, name, rows):
        if self.next >= len(self.calls) or self.calls[self.next][:2] != [name, _digest(name, rows)]:
            self.__dict__["diverged"] = True
            raise _Diverged
        self.next += 1
        outputs = self.calls[self.next - 1][2]
        return _listed(outputs) if self.shapes[name][2] else outputs.copy()


def _differ(alone, stacked):
    """Whether rows' answers asked alone differ from their answers within a stacked call, to the
    last bit (a missing value the same as a missing value), in shape, type or value."""
    alone, stacked = np.asarray(alone), np.asarray(stacked)
    return not (alone.shape == stacked.shape and alone.dtype == stacked.dtype and
                np.array_equal(alone, stacked, equal_nan=alone.dtype.kind in "fc"))


def answered_otherwise(alone, stacked):
    """Whether one call's rows asked alone were answered otherwise than within a stacked call
    (``stacked``: their answers there), to the last bit (a missing value the same as a missing
    value): the model's answer for a row depends on the other rows of its call (it standardises
    each call by its own mean, say), so the rows it was asked are asked again, call by call; the
    user is told so (a ``QuibNotice``)."""
    otherwise = _differ(alone, stacked)
    if otherwise:
        warn(MSG_READS_ITS_CALL, QuibNotice)
    return otherwise


def rehearsing(model):
    """Whether ``model`` is the stand-in of ``stacked_calls``'s rehearsal, whose answers are zeros
    (a step counted for a user, say, is counted in the run itself)."""
    return isinstance(model, _Recorder)


def _unscored(*args, **kwargs):
    return 0.0


def rehearsal_scorer(scorer):
    """``scorer`` as a rehearsal runs it: the model asked as the scorer asks it, no metric computed
    (a rehearsal's scores are of zeros and thrown away, and a metric such as the ROC AUC costs more
    than its calls). A scorer that does not keep its metric apart is the scorer itself."""
    if not callable(getattr(scorer, "_score_func", None)):
        return scorer
    rehearsed = copy.copy(scorer)
    rehearsed._score_func = _unscored
    return rehearsed


def stacked_calls(estimator, run, assemble=None):
    """``run(model)``, where ``run`` hands ``model`` (the estimator as ``model_calls`` gives it)
    many calls of rows through a library's helper, with the model asked once per batch of those
    rows: the run is rehearsed with zeros for answers while its rows are kept and predicted in
    batches, then made again with each call answered by its rows' predictions. The result is the
    same, to the last bit, as calling the model each time: each call's rows are checked against
    the rehearsal's, and a run whose calls differ (rows other than a numeric array, a shuffle of
    its own) is made call by call as before; so is the run of a model that answers the first
    call's last rows otherwise within a stacked call than alone (``answered_otherwise``, checked
    before any number is used), and of one that refuses a batch. ``assemble(rehearsed, calls)``, where given, makes the
    result from the rehearsal's (of zeros) and its calls' predictions (``[method, digest,
    outputs]`` in order) without running again; where it answers None, the run is made again."""
    recorder = _Recorder(estimator)
    try:
        with warnings.catch_warnings():  # a rehearsal's zeros are not the model's: the run warns
            warnings.simplefilter("ignore")
            rehearsed = run(recorder)
        recorder.flush()
        otherwise = recorder.answered_otherwise()
    except Exception:  # noqa: BLE001 - rows it cannot stack, or refused: the run called through says why
        return run(model_calls(estimator))
    if otherwise:
        return run(model_calls(estimator))
    if assemble is not None:
        result = assemble(rehearsed, recorder.calls)
        if result is not None:
            return result
    replayer = _Replayer(estimator, recorder.calls, recorder.shapes)
    try:
        result = run(replayer)
    except _Diverged:
        return run(model_calls(estimator))
    if replayer.diverged or replayer.next != len(recorder.calls):  # even where a helper caught it
        return run(model_calls(estimator))
    return result


def _response_of(estimator, name):
    """How scikit-learn's helpers read a model's output ``name`` as its response (its
    ``_get_response_values``): a binary classifier's probabilities as its second class's, its
    scores, a multiclass classifier's outputs and any other model's as they are; None for an
    output read otherwise (several targets of labels)."""
    from sklearn.base import is_classifier

    if not is_classifier(estimator):
        return lambda out: out
    from sklearn.utils.multiclass import type_of_target

    classes = getattr(estimator, "classes_", None)
    if type(classes) is not np.ndarray or classes.ndim != 1:
        return None
    target = type_of_target(classes)
    if target == "multiclass" or (target == "binary" and name == "decision_function"):
        return lambda out: out
    if target == "binary" and name in ("predict_proba", "predict_log_proba"):
        column = int(np.flatnonzero(classes == classes[-1])[0])
        return lambda out: out[:, column] if out.ndim == 2 and out.shape[1] > column else None
    return None


def dependence_assembly(estimator, sample_weight=None):
    """The ``assemble`` of ``stacked_calls`` for scikit-learn's brute-force partial dependence:
    each grid point's predictions read as the helper reads them and averaged over the rows as it
    averages them, its grid points in the helper's order; the results of the kinds asked in the
    rehearsal's shapes and types (else None, and the helper runs again). A second run through the
    helper spent most of a small partial dependence (the H-statistic's curves of 100 rows) in its
    checks of each grid point's output."""

    def assemble(rehearsed, calls):
        from sklearn.base import is_classifier, is_regressor

        grid = rehearsed.get("grid_values") if hasattr(rehearsed, "get") else None
        kinds = [kind for kind in ("average", "individual") if grid is not None and kind in rehearsed]
        if not kinds or not calls or len(calls) != int(np.prod([len(v) for v in grid])):
            return None
        name, rows = calls[0][0], calls[0][1][2][0]
        read = _response_of(estimator, name)
        if read is None or any(c[0] != name or c[1][2][0] != rows or type(c[2]) is not np.ndarray for c in calls):
            return None
        predictions = [read(c[2]) for c in calls]
        if any(p is None for p in predictions):
            return None
        sizes = [len(v) for v in grid]
        made = {}
        if "average" in kinds:
            averaged = np.array([np.average(p, axis=0, weights=sample_weight) for p in predictions]).T
            if averaged.ndim == 1:
                averaged = averaged.reshape(1, -1)
            made["average"] = averaged.reshape(-1, *sizes)
        if "individual" in kinds:
            each = np.array(predictions).T
            if is_regressor(estimator) and each.ndim == 2:
                each = each.reshape(rows, -1)
            elif is_classifier(estimator) and each.shape[0] == 2:
                each = each[1].reshape(rows, -1)
            made["individual"] = each.reshape(-1, rows, *sizes)
        if any(made[k].shape != np.shape(rehearsed[k]) or made[k].dtype != np.asarray(rehearsed[k]).dtype
               for k in kinds):
            return None
        result = copy.copy(rehearsed)
        result.update(made)
        return result

    return assemble


def check_fitted_names(estimator, feature_names):
    """Refuse a model fitted on a data frame whose columns are not the data set's features in the
    data set's order (other names, or the same names in another order), naming the difference:
    the package hands it the data set's columns in that order. A model fitted on an array, whose
    columns have no names, is not judged here."""
    fitted = getattr(estimator, "feature_names_in_", None)
    if fitted is None or isinstance(estimator, type):
        return
    fitted = [str(n) for n in np.ravel(np.asarray(fitted, dtype=object))]
    names = [str(n) for n in feature_names]
    if fitted == names:
        return
    known, wanted = set(names), set(fitted)
    missing = [n for n in names if n not in wanted]
    unknown = [n for n in fitted if n not in known]
    if missing or unknown:
        difference = "not fitted on %s; not in the data set: %s" % (missing, unknown)
    else:
        difference = "the same names in another order"
    raise QuibError(MSG_FITTED_NAMES % (fitted, names, difference))

module_keywords_named(globals())
