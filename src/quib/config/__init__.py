"""Configuration lists shared by the analysis APIs: show keys and metric tables.

Only the keys of the metric tables, and their order, are read by the diagnosers; each key is
also the score name that ``quib.metrics.get_scoring_metric`` returns for it.
"""

REG_METRICS = {
    "MSE": "Mean squared error",
    "MAE": "Mean absolute error",
    "R2": "Coefficient of determination",
}

CLS_METRICS = {
    "ACC": "Accuracy",
    "AUC": "Area under the ROC curve",
    "F1": "F1 score",
    "LogLoss": "Logarithmic loss",
    "Brier": "Brier score",
}

DIAGNOSE_LIST = [
    "accuracy_table",
    "accuracy_plot",
    "accuracy_residual",
    "frailzone",
    "overfit",
    "reliability_table",
    "reliability_perf",
    "reliability_distance",
    "reliability_marginal",
    "reliability_calibration",
    "robustness_perf",
    "robustness_perf_worst",
    "resilience_perf",
    "resilience_distance",
    "resilience_shift_density",
    "resilience_shift_histogram",
]

SEGMENTED_DIAGNOSE_LIST = [
    "segment_table",
    "accuracy_table",
    "accuracy_residual",
    "frailzone",
    "distribution_shift",
]

COMPARE_LIST = [
    "accuracy_plot",
    "overfit",
    "robustness_perf",
    "robustness_perf_worst",
    "reliability_perf",
    "reliability_coverage",
    "reliability_bandwidth",
    "resilience_perf",
    "resilience_distance",
]

FAIRNESS_LIST = ["metrics", "segmented", "thresholding", "binning", "data_comparing"]

FAIRNESS_COMPARE_LIST = ["metrics", "segmented"]

INTERPRET_LIST = [
    "global_fi",
    "global_ei",
    "global_effect_plot",
    "local_ei",
    "local_fi",
    "glm_coef_plot",
    "glm_coef_table",
    "tree_global",
    "tree_local",
    "figs_heatmap",
    "xgb1_woe",
    "xgb1_iv",
    "llm_pc",
    "llm_violin",
    "llm_summary",
]

EXPLAIN_LIST = [
    "pfi",
    "pdp",
    "ice",
    "hstats",
    "ale",
    "shap_fi",
    "shap_summary",
    "shap_scatter",
    "shap_waterfall",
    "lime",
]

SOUNDNESSAUDIT_LIST = [
    "integrity_single_column_check",
    "integrity_duplicated_samples",
    "integrity_highly_correlated_features",
]

OUTLIER_DETECTION_LIST = [
    "od_score_distribution",
    "od_marginal_outlier_distribution",
    "od_tsne_comparison",
]

DRIFT_LIST = ["drift_test_distance", "drift_test_info"]

# The model configuration sheet's tables and renderer, the same objects as in the sheet. The sheet
# stands a layer above these lists (it is a deliverable), so it is loaded on first use of one of
# its names rather than with the lists: a diagnoser that reads a metric table loads no sheet.
from .._lazy import lazy_names  # noqa: E402

_WHERE = {name: "knobsheet" for name in ("INSIGHTVIEW_SETTING", "INTERPRET_SUPPORT", "model_name_items", "param_render")}

__getattr__, __dir__ = lazy_names(__name__, _WHERE, globals())
