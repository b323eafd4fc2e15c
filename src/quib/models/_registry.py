"""The model registries: ``QBREGRESSOR`` and ``QBCLASSIFIER`` (model key to estimator class) and
``get_model_name``. Importing this module imports every model family; the package reaches it only
when one of these three names is asked for."""

from .ebm import EBMClassifier, EBMRegressor
from .figs import FIGSClassifier, FIGSRegressor
from .gam import GAMClassifier, GAMRegressor
from .gaminet import GAMINetClassifier as _GAMINetClassifier
from .gaminet import GAMINetRegressor as _GAMINetRegressor
from .glm import GLMClassifier, GLMRegressor
from .reludnn import ReLUDNNClassifier, ReLUDNNRegressor
from .tree import TreeClassifier, TreeRegressor
from .xgb1 import XGB1Classifier, XGB1Regressor
from .xgb2.xgboost import XGB2Classifier, XGB2Regressor
from ..exceptions import module_keywords_named

__all__ = ["QBREGRESSOR", "QBCLASSIFIER", "get_model_name"]


class _TrainingSettings:
    """The GAMI-Net model as the model training API builds it: it also takes the settings that API
    passes to every GAMI-Net it trains, and keeps them for ``get_params`` and ``clone``. This model
    always standardises its numerical inputs, refits its networks warm across backfitting cycles and
    prints nothing, which is what ``normalize=True``, ``warm_start=True`` and ``verbose=False`` ask;
    ``reg_clarity`` and ``loss_threshold`` have no counterpart in it and change nothing."""

    def __init__(self, interact_num=10, batch_size=1000, mono_increasing_list=(), mono_decreasing_list=(),
                 subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20), max_epochs=(1000, 1000, 1000),
                 learning_rates=(1e-3, 1e-3, 1e-4), n_jobs=1, early_stop_thres=("auto", "auto", "auto"),
                 random_state=0, feature_names=None, feature_types=None, normalize=True, reg_clarity=0.1,
                 loss_threshold=0.01, warm_start=True, verbose=False):
        super().__init__(interact_num=interact_num, batch_size=batch_size, mono_increasing_list=mono_increasing_list,
                         mono_decreasing_list=mono_decreasing_list, subnet_size_main_effect=subnet_size_main_effect,
                         subnet_size_interaction=subnet_size_interaction, max_epochs=max_epochs,
                         learning_rates=learning_rates, n_jobs=n_jobs, early_stop_thres=early_stop_thres,
                         random_state=random_state, feature_names=feature_names, feature_types=feature_types)
        self.normalize = normalize
        self.reg_clarity = reg_clarity
        self.loss_threshold = loss_threshold
        self.warm_start = warm_start
        self.verbose = verbose


class GAMINetRegressor(_TrainingSettings, _GAMINetRegressor):
    __doc__ = _GAMINetRegressor.__doc__ + _TrainingSettings.__doc__


class GAMINetClassifier(_TrainingSettings, _GAMINetClassifier):
    __doc__ = _GAMINetClassifier.__doc__ + _TrainingSettings.__doc__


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
    "GAMINetRegressor": "gaminet",
    "GAMINetClassifier": "gaminet",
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

module_keywords_named(globals())
