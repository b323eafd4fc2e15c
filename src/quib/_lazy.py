"""Namespaces whose names are loaded on first use, so that importing the namespace stays cheap."""

import importlib
from .exceptions import module_keywords_named


def lazy_names(package, where, namespace):
    """The module-level ``__getattr__`` and ``__dir__`` of `package`, which reaches each name of
    `where` (name -> submodule) by importing the submodule when the name is first asked for, and
    keeps it in `namespace` (the package's globals) from then on."""

    def __getattr__(name):
        module = where.get(name)
        if module is None:
            raise AttributeError("module %r has no attribute %r" % (package, name))
        value = getattr(importlib.import_module("." + module, package), name)
        namespace[name] = value
        return value

    def __dir__():
        return sorted(set(namespace) | set(where))

    return __getattr__, __dir__

module_keywords_named(globals())
