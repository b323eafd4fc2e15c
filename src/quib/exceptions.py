"""The three exceptions of quib: an error, nothing to show, and a caution; the error texts that
several modules raise; and the refusal of a keyword that a function does not take.

Each exception is built with one English sentence; ``str(e)`` is that sentence. A text raised by
more than one module is written once, in C++ (src/native/include/quib/messages.hpp, where the C++
modules read it), and handed on here for the Python modules: ``from quib.exceptions import
QuibError, NON_SUPPORTED_TASK``. A keyword that a function does not take is refused in the native
classes' words (src/native/include/quib/keywords.hpp makes the message for both): every Python
module ends with ``module_keywords_named(globals())``.
"""

import functools
import types

from ._native import keyword_parameters as _keyword_parameters
from ._native import keyword_refusal as _keyword_refusal
from ._native import messages as _shared


class _QuibMessage(Exception):
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return str(self.message)


class QuibError(_QuibMessage):
    """Input that cannot be served."""


class QuibInfo(_QuibMessage):
    """Nothing to show for this request."""


class QuibWarning(_QuibMessage):
    """A caution about the request or its result."""


class QuibNotice(UserWarning):
    """The message of a request that was answered with a message in place of a result.

    Issued once by the outermost wrapped operation, so that ``r = api.model_diagnose(...)`` shows
    in the notebook cell why ``r`` holds no table or figure. Filter it like any warning:
    ``warnings.simplefilter("ignore", QuibNotice)``.
    """


NON_SUPPORTED_TASK = _shared.NON_SUPPORTED_TASK
TARGET_NOT_FINITE = _shared.TARGET_NOT_FINITE
LABELS_NOT_BINARY = _shared.LABELS_NOT_BINARY
PROBA_RANGE = _shared.PROBA_RANGE
WEIGHT_PER_ROW = _shared.WEIGHT_PER_ROW
UNKNOWN_FEATURE = _shared.UNKNOWN_FEATURE
SAME_FEATURES = _shared.SAME_FEATURES
NO_RESPONSE = _shared.NO_RESPONSE
BAD_RESPONSE_METHOD = _shared.BAD_RESPONSE_METHOD
EFFECT_NOT_FOUND = _shared.EFFECT_NOT_FOUND
XGB_TOO_DEEP = _shared.XGB_TOO_DEEP
BOTH_MONOTONE = _shared.BOTH_MONOTONE
MULTICLASS = _shared.MULTICLASS
MODEL_NOT_FINITE = _shared.MODEL_NOT_FINITE
MISSING_SLICE_VALUES = _shared.MISSING_SLICE_VALUES
SQUARES_OVERFLOW = _shared.SQUARES_OVERFLOW
NOT_A_RESULT = _shared.NOT_A_RESULT
NOT_A_SCALER = _shared.NOT_A_SCALER
NO_GROUP_SELECTED = _shared.NO_GROUP_SELECTED
DATA_NOT_PREPARED = _shared.DATA_NOT_PREPARED
HISTOGRAM_TOO_WIDE = _shared.HISTOGRAM_TOO_WIDE
Z_NOT_2D = _shared.Z_NOT_2D
SEGMENT_BINS_OVER_ROWS = _shared.SEGMENT_BINS_OVER_ROWS
NOT_A_PIPELINE = _shared.NOT_A_PIPELINE
MODEL_NO_MISSING = _shared.MODEL_NO_MISSING
DECLARED_NUMERICAL = _shared.DECLARED_NUMERICAL
MODEL_MISSING_X = _shared.MODEL_MISSING_X
MODEL_MISSING_Y = _shared.MODEL_MISSING_Y
MODEL_NO_ROWS = _shared.MODEL_NO_ROWS
MODEL_INFINITE_X = _shared.MODEL_INFINITE_X
MODEL_BEYOND_FLOAT32 = _shared.MODEL_BEYOND_FLOAT32
MODEL_FEATURE_COUNT = _shared.MODEL_FEATURE_COUNT
PREDICT_FEATURE_COUNT = _shared.PREDICT_FEATURE_COUNT
UNKNOWN_KEYWORD = _shared.UNKNOWN_KEYWORD


def keywords_named(func):
    """``func`` (a function, or a class's function) refusing a keyword it does not take in the
    package's one form, as the native classes and the desks do: "DataSet.__init__() got an
    unexpected keyword argument 'feature_type'; it takes data, target_name, ...", a TypeError
    raised before the call runs (Python's own words name the keyword and nothing of what is
    taken). What the function takes is read from its signature (through ``__wrapped__``) on the
    first call given a keyword; a function that takes any keyword is left as it is."""
    if getattr(func, "_keywords_named", False):
        return func
    found = []

    @functools.wraps(func)
    def named(*args, **kwargs):
        if kwargs:
            if not found:
                found.append(_keyword_parameters(func))
            parameters = found[0]
            if parameters is not None and not parameters[0].issuperset(kwargs):
                accepted, taken, position = parameters
                show = kwargs["show"] if "show" in kwargs else args[position] if 0 <= position < len(args) else None
                raise TypeError(_keyword_refusal(func.__qualname__, show, list(kwargs), accepted, taken))
        return func(*args, **kwargs)

    named._keywords_named = True
    return named


def module_keywords_named(namespace):
    """Every function and class that the module of ``namespace`` (its globals) defines refusing a
    keyword in the package's one form (``keywords_named``): its public functions, and the public
    methods, constructor and call of each of its classes (static and class methods included), in
    place. Run where the module's functions are all defined and before a table of the module
    keeps one of them, so that every name and table holds the same function."""
    module = namespace["__name__"]
    for name, value in list(namespace.items()):
        if getattr(value, "__module__", None) != module:
            continue
        if isinstance(value, types.FunctionType) and not name.startswith("_"):
            namespace[name] = keywords_named(value)
        elif isinstance(value, type):
            for attribute, member in list(vars(value).items()):
                if attribute.startswith("_") and attribute not in ("__init__", "__call__"):
                    continue
                if isinstance(member, types.FunctionType):
                    setattr(value, attribute, keywords_named(member))
                elif isinstance(member, (staticmethod, classmethod)):
                    inner = member.__func__
                    if isinstance(inner, types.FunctionType):
                        setattr(value, attribute, type(member)(keywords_named(inner)))


__all__ = ["QuibError", "QuibInfo", "QuibWarning", "QuibNotice"]

module_keywords_named(globals())
