"""The interpretable models of quib and their registries.

``QBREGRESSOR`` and ``QBCLASSIFIER`` map a model key to its estimator class for the task type;
``get_model_name`` gives the model key of an estimator, "arbitrary" for one that is not a model
of this package. The model modules load their libraries (XGBoost, optbinning, imodels) when a
model is fitted, not when this package is imported; the GAM and XGB2 modules, documented to
import pyGAM and XGBoost as they load, are the exceptions.
"""

from .figs import FIGSClassifier, FIGSRegressor
from .gam import GAMClassifier, GAMRegressor
from .glm import GLMClassifier, GLMRegressor
from .tree import TreeClassifier, TreeRegressor
from .xgb1 import XGB1Classifier, XGB1Regressor
from .xgb2.xgboost import XGB2Classifier, XGB2Regressor

QBREGRESSOR = {"glm": GLMRegressor, "tree": TreeRegressor, "figs": FIGSRegressor, "xgb1": XGB1Regressor}
QBCLASSIFIER = {"glm": GLMClassifier, "tree": TreeClassifier, "figs": FIGSClassifier, "xgb1": XGB1Classifier}
QBREGRESSOR["gam"] = GAMRegressor
QBCLASSIFIER["gam"] = GAMClassifier
QBREGRESSOR["xgb2"] = XGB2Regressor
QBCLASSIFIER["xgb2"] = XGB2Classifier
from .ebm import EBMClassifier, EBMRegressor  # noqa: E402

QBREGRESSOR["ebm"] = EBMRegressor
QBCLASSIFIER["ebm"] = EBMClassifier
from .reludnn import ReLUDNNClassifier, ReLUDNNRegressor  # noqa: E402

QBREGRESSOR["reludnn"] = ReLUDNNRegressor
QBCLASSIFIER["reludnn"] = ReLUDNNClassifier
from .gaminet import GAMINetClassifier, GAMINetRegressor  # noqa: E402

QBREGRESSOR["gaminet"] = GAMINetRegressor
QBCLASSIFIER["gaminet"] = GAMINetClassifier

# Model keys of the models whose classes live in other modules of this package, by class name.
_KEY_OF_CLASS = {
    "XGB2Regressor": "xgb2",
    "XGB2Classifier": "xgb2",
    "GAMRegressor": "gam",
    "GAMClassifier": "gam",
}


def get_model_name(estimator):
    """The model key of ``estimator``: "glm", "tree", "figs", "xgb1", ... or "arbitrary"."""
    for registry in (QBREGRESSOR, QBCLASSIFIER):
        for key, cls in registry.items():
            if type(estimator) is cls:
                return key
    cls = type(estimator)
    if cls.__module__.startswith(__name__ + ".") and cls.__name__ in _KEY_OF_CLASS:
        return _KEY_OF_CLASS[cls.__name__]
    return "arbitrary"


__all__ = [
    "GLMRegressor",
    "GLMClassifier",
    "XGB1Regressor",
    "XGB1Classifier",
    "TreeRegressor",
    "TreeClassifier",
    "FIGSRegressor",
    "FIGSClassifier",
    "GAMRegressor",
    "GAMClassifier",
    "XGB2Regressor",
    "XGB2Classifier",
    "QBREGRESSOR",
    "QBCLASSIFIER",
    "get_model_name",
    "EBMRegressor",
    "EBMClassifier",
    "ReLUDNNRegressor",
    "ReLUDNNClassifier",
    "GAMINetRegressor",
    "GAMINetClassifier",
]
