"""Outlier detectors of the data-quality API, reached by key.

``QbOD[key]`` is the detector class of a key, called with the configuration sheet's parameters as
keywords: "cbtree" and "if" are this package's k-means tree and isolation forest, the others stand
on pyod. A class is imported when its key is first looked up, so importing the package stays cheap.
``od_name_items`` names the default detectors for display, in the sheet's order.
"""

import importlib
from collections.abc import Mapping

from quib.checks import refusal
from quib.exceptions import QuibError
from ...exceptions import module_keywords_named

_WHERE = {
    "if": ("hermitgrove", "IsolationForest"),
    "cb": ("detectors", "ClusterDetector"),
    "pca": ("detectors", "PCADetector"),
    "cbtree": ("centroidgrove", "CentroidGrove"),
    "knn": ("detectors", "KNNDetector"),
    "hbos": ("detectors", "HBOSDetector"),
    "ocsvm": ("detectors", "OCSVMDetector"),
    "ecod": ("detectors", "ECODDetector"),
}

od_name_items = {
    "if": "Isolation Forest",
    "cb": "CBLOF",
    "pca": "PCA",
    "cbtree": "KMeans Tree",
    "knn": "KNN",
    "hbos": "HBOS",
    "ocsvm": "One-Class SVM",
    "ecod": "ECOD",
}


class UnknownDetector(QuibError, KeyError):
    """A key that names no detector: a QuibError with the keys there are, and a KeyError, so that
    ``in`` and ``get`` read the registry as any mapping."""


class _DetectorRegistry(Mapping):
    """Detector key -> detector class, each imported on first lookup."""

    def __getitem__(self, key):
        try:
            module, name = _WHERE[key]
        except (KeyError, TypeError):
            raise UnknownDetector(refusal("one_of", key, "detector key", members=list(_WHERE))) from None
        return getattr(importlib.import_module("." + module, __name__), name)

    def __iter__(self):
        return iter(_WHERE)

    def __len__(self):
        return len(_WHERE)

    def __repr__(self):
        return "QbOD(%s)" % ", ".join(_WHERE)


QbOD = _DetectorRegistry()

__all__ = ["QbOD", "od_name_items"]

module_keywords_named(globals())
