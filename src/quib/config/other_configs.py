"""Scorers of the hyper-parameter search, by metric name.

``METRICS`` maps each metric name of ``REG_METRICS`` and ``CLS_METRICS`` to a scikit-learn
scorer. A scorer returns a score where greater is better and carries ``_sign``: -1 for an error
metric it negates (MSE, MAE, LogLoss, Brier), so that a result table can show the error with its
own sign again. AUC, LogLoss and Brier are scored on predicted probabilities (AUC also on a
decision function), not on predicted labels.
"""
from sklearn.metrics import get_scorer

METRICS = {
    "MSE": get_scorer("neg_mean_squared_error"),
    "MAE": get_scorer("neg_mean_absolute_error"),
    "R2": get_scorer("r2"),
    "ACC": get_scorer("accuracy"),
    "AUC": get_scorer("roc_auc"),
    "F1": get_scorer("f1"),
    "LogLoss": get_scorer("neg_log_loss"),
    "Brier": get_scorer("neg_brier_score"),
}

__all__ = ["METRICS"]
