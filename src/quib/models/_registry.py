"""The model registries: ``QBREGRESSOR`` and ``QBCLASSIFIER`` (model key to estimator class) and
``get_model_name``. Importing this module imports every model family; the package reaches it only
when one of these three names is asked for."""

from .ebm import EBMClassifier, EBMRegressor
from .figs import FIGSClassifier, FIGSRegressor
from .gam import GAMClassifier, GAMRegressor
from .gaminet import GAMINetClassifier, GAMINetRegressor
from .glm import GLMClassifier, GLMRegressor
from .reludnn import ReLUDNNClassifier, ReLUDNNRegressor
from .tree import TreeClassifier, TreeRegressor
from .xgb1 import XGB1Classifier, XGB1Regressor
from .xgb2.xgboost import XGB2Classifier, XGB2Regressor

__all__ = ["QBREGRESSOR", "QBCLASSIFIER", "get_model_name"]

QBREGRESSOR = {"glm": GLMRegressor, "tree": TreeRegressor, "figs": FIGSRegressor, "xgb1": XGB1Regressor,
               "gam": GAMRegressor, "xgb2": XGB2Regressor, "ebm": EBMRegressor, "reludnn": ReLUDNNRegressor,
               "gaminet": GAMINetRegressor}
QBCLASSIFIER = {"glm": GLMClassifier, "tree": TreeClassifier, "figs": FIGSClassifier, "xgb1": XGB1Classifier,
                "gam": GAMClassifier, "xgb2": XGB2Classifier, "ebm": EBMClassifier, "reludnn": ReLUDNNClassifier,
                "gaminet": GAMINetClassifier}

# Model keys of the models whose classes live in other modules of this package, by class name.
_KEY_OF_CLASS = {
    "XGB2Regressor": "xgb2",
    "XGB2Classifier": "xgb2",
    "GAMRegressor": "gam",
    "GAMClassifier": "gam",
}

_PACKAGE = __name__.rpartition(".")[0]


def get_model_name(estimator):
    """The model key of ``estimator``: "glm", "tree", "figs", "xgb1", ... or "arbitrary"."""
    for registry in (QBREGRESSOR, QBCLASSIFIER):
        for key, cls in registry.items():
            if type(estimator) is cls:
                return key
    cls = type(estimator)
    if cls.__module__.startswith(_PACKAGE + ".") and cls.__name__ in _KEY_OF_CLASS:
        return _KEY_OF_CLASS[cls.__name__]
    return "arbitrary"
