"""Exceptions of quib, each built with one message."""


class QuibError(Exception):
    """Input that cannot be served."""


class QuibInfo(Exception):
    """Nothing to show."""


class QuibWarning(Exception):
    """A result to take with care."""
