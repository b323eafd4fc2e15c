"""The three exceptions of quib: an error, nothing to show, and a caution.

Each is built with one English sentence; ``str(e)`` is that sentence.
"""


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


__all__ = ["QuibError", "QuibInfo", "QuibWarning"]
