"""The three exceptions of quib: an error, nothing to show, and a caution; and the error texts that
several modules raise.

Each exception is built with one English sentence; ``str(e)`` is that sentence. A text raised by
more than one module is written once, in C++ (src/native/include/quib/messages.hpp, where the C++
modules read it), and handed on here for the Python modules: ``from quib.exceptions import
QuibError, NON_SUPPORTED_TASK``.
"""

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

__all__ = ["QuibError", "QuibInfo", "QuibWarning", "QuibNotice"]
