"""Outlier detectors of the data-quality API, reached by key.

``QbOD[key]`` is the detector class of a key, called with the configuration sheet's parameters as
keywords: "cbtree" and "if" are this package's k-means tree and isolation forest, the others stand
on pyod. A class is imported when its key is first looked up, so importing the package stays cheap.
``od_name_items`` names the default detectors for display, in the sheet's order.
"""

import importlib
from collections.abc import Mapping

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


class _DetectorRegistry(Mapping):
    """Detector key -> detector class, each imported on first lookup."""

    def __getitem__(self, key):
        module, name = _WHERE[key]
        return getattr(importlib.import_module("." + module, __name__), name)

    def __iter__(self):
        return iter(_WHERE)

    def __len__(self):
        return len(_WHERE)

    def __repr__(self):
        return "QbOD(%s)" % ", ".join(_WHERE)


QbOD = _DetectorRegistry()

__all__ = ["QbOD", "od_name_items"]
