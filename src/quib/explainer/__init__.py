"""The post-hoc explainers, reached by name: ``from quib.explainer import PDP, PFI``.

Each explainer module is loaded on first use, so importing this namespace stays cheap.
"""

import importlib

_WHERE = {
    "PDP": "pdp",
    "PFI": "pfi",
}

__all__ = sorted(_WHERE)


def __getattr__(name):
    module = _WHERE.get(name)
    if module is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    value = getattr(importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_WHERE))
