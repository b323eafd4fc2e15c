"""The interpretable models of quib and their registries.

``QBREGRESSOR`` and ``QBCLASSIFIER`` map a model key to its estimator class for the task type;
``get_model_name`` gives the model key of an estimator, "arbitrary" for one that is not a model
of this package.

Every name here is loaded on first use: a model family's module is imported when one of its
classes is asked for, and the registries (in ``_registry``) when they are, which imports every
family. So importing one module of the package (``quib.models.interpreter``, ``quib.models.utils``)
loads no model family, and the families can import the interpreter and the helpers beneath them
without the package importing them back. The model modules load their libraries (XGBoost,
optbinning, imodels) when a model is fitted; the GAM and XGB2 modules, documented to import pyGAM
and XGBoost as they load, are the exceptions.

Layers, from the bottom: ``utils`` (step functions and leaf views, over the native kernels) and
``interpreter`` (the interpreters the models hand out) import no family; ``_base`` holds what the
estimators share; the family modules (``glm``, ``gam``, ``tree``, ``figs``, ``xgb1``,
``xgb2.xgboost``, ``ebm``, ``reludnn``, ``gaminet``) build on those; ``_registry`` gathers them.
"""

from .._lazy import lazy_names

_WHERE = {
    "GLMRegressor": "glm",
    "GLMClassifier": "glm",
    "XGB1Regressor": "xgb1",
    "XGB1Classifier": "xgb1",
    "TreeRegressor": "tree",
    "TreeClassifier": "tree",
    "FIGSRegressor": "figs",
    "FIGSClassifier": "figs",
    "GAMRegressor": "gam",
    "GAMClassifier": "gam",
    "XGB2Regressor": "xgb2.xgboost",
    "XGB2Classifier": "xgb2.xgboost",
    "QBREGRESSOR": "_registry",
    "QBCLASSIFIER": "_registry",
    "get_model_name": "_registry",
    "EBMRegressor": "ebm",
    "EBMClassifier": "ebm",
    "ReLUDNNRegressor": "reludnn",
    "ReLUDNNClassifier": "reludnn",
    "GAMINetRegressor": "gaminet",
    "GAMINetClassifier": "gaminet",
}

__all__ = list(_WHERE)


__getattr__, __dir__ = lazy_names(__name__, _WHERE, globals())
