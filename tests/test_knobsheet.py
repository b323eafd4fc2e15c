"""The model configuration sheet: its tables as documented, the version switches, the renderer."""
import types
from unittest import mock

import pytest

import quib.config
from quib.config import knobsheet as ks
from quib.exceptions import QuibError

MODEL_KEYS = ["glm", "gam", "tree", "figs", "xgb1", "xgb2", "ebm", "gaminet", "reludnn"]
OD_KEYS = ["if", "cb", "pca", "cbtree", "knn", "hbos", "ocsvm", "ecod"]
TF = ["True", ["True", "False"]]
FT = ["False", ["False", "True"]]
MONO_INC = ("mono_increasing_list", "TagsInput", [[], []], "Feature_increasing", [])
MONO_DEC = ("mono_decreasing_list", "TagsInput", [[], []], "Feature_decreasing", [])

# Rows: (parameter, widget kind, widget arguments, label, default), as the documentation tables them.
MODEL_PARAMS = {
    "glm": [
        ("l1_regularization", "BoundedFloatText", [0.0, 0, 100], "L1_regularization", 0.0),
        ("l2_regularization", "BoundedFloatText", [0.0, 0, 100], "L2_regularization", 0.0),
    ],
    "gam": [
        ("spline_order", "BoundedIntText", [3, 0, 100], "Spline_order", 3),
        ("n_splines", "BoundedIntText", [20, 1, 1000], "n_knots", 20),
        ("lam", "BoundedFloatText", [0.6, 0, 10], "Smoothness", 0.6),
        ("max_iter", "BoundedIntText", [100, 1, 10000], "Max_iterations", 100),
    ],
    "tree": [
        ("criterion", "Dropdown", ["gini", ["gini", "entropy", "log_loss"]], "Criterion", "gini"),
        ("max_depth", "BoundedIntText", [5, 1, 100], "Max_depth", 5),
        ("min_samples_leaf", "BoundedIntText", [5, 1, 100], "Min_samples_leaf", 5),
        ("ccp_alpha", "BoundedFloatText", [0.0, 0, 10], "Prune_parameter", 0.0),
    ],
    "figs": [
        ("max_depth", "BoundedIntText", [5, 1, 100], "Max_depth", 5),
        ("max_iter", "BoundedIntText", [100, 1, 10000], "Max_iterations", 100),
    ],
    "xgb1": [
        ("n_estimators", "BoundedIntText", [100, 1, 10000], "n_estimators", 100),
        ("eta", "BoundedFloatText", [0.3, 0, 1], "Learning_rate", 0.3),
        ("gamma", "BoundedFloatText", [0, 0, 100], "gamma", 0),
        ("reg_alpha", "BoundedFloatText", [0, 0, 100], "reg_alpha", 0),
        ("reg_lambda", "BoundedFloatText", [1, 0, 100], "reg_lambda", 1),
        ("refit_method", "Dropdown", ["glm", ["glm", "xgb"]], "Refit_method", "glm"),
        ("min_bin_size", "BoundedFloatText", [0.01, 0, 1], "min_bin_size", 0.01),
        ("max_bin", "BoundedIntText", [256, 1, 10000], "max_bin", 256),
        MONO_INC,
        MONO_DEC,
    ],
    "xgb2": [
        ("max_depth", "", [], "", 2),
        ("n_estimators", "BoundedIntText", [100, 1, 10000], "n_estimators", 100),
        ("eta", "BoundedFloatText", [0.3, 0, 1], "Learning_rate", 0.3),
        ("gamma", "BoundedFloatText", [0, 0, 100], "gamma", 0),
        ("reg_alpha", "BoundedFloatText", [0, 0, 100], "reg_alpha", 0),
        ("reg_lambda", "BoundedFloatText", [1, 0, 100], "reg_lambda", 1),
        ("max_bin", "BoundedIntText", [256, 1, 10000], "max_bin", 256),
        MONO_INC,
        MONO_DEC,
    ],
    "ebm": [
        ("interactions", "BoundedIntText", [10, 0, 100], "n_interactions", 10),
        ("outer_bags", "BoundedIntText", [8, 0, 100], "Outer_bags", 8),
        ("inner_bags", "BoundedIntText", [0, 0, 100], "Inner_bags", 0),
        ("max_bins", "BoundedIntText", [256, 0, 10000], "Max_bins", 256),
        ("feature_names", "", [], "", None),
        ("max_interaction_bins", "BoundedIntText", [32, 0, 1000], "Max_interaction_bins", 32),
        ("max_rounds", "BoundedIntText", [5000, 0, 100000], "Max_rounds", 5000),
        ("early_stopping_rounds", "BoundedIntText", [50, 0, 1000], "Early_stop_rounds", 50),
        ("early_stopping_tolerance", "BoundedFloatText", [0.0001, 0, 1], " Early_stop_tol", 0.0001),
        ("random_state", "BoundedIntText", [0, 0, 10000], "Random_state", 0),
    ],
    "gaminet": [
        ("interact_num", "BoundedIntText", [10, 0, 100], "n_interactions", 10),
        ("batch_size", "BoundedIntText", [1000, 1, 10000], "Batch_size", 1000),
        MONO_INC,
        MONO_DEC,
        ("subnet_size_main_effect", "Text", ["[20,]", "[40,40]..."], "Subnet1_size", [20]),
        ("subnet_size_interaction", "Text", ["[20,20]", "[40,40]..."], "Subnet2_size", [20, 20]),
        ("max_epochs", "Text", ["1000, 1000, 1000", "1000, 1000, 1000"], "Max_epochs", [1000, 1000, 1000]),
        ("learning_rates", "Text", ["1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4"], "Learning_rates", [0.001, 0.001, 0.0001]),
        ("n_jobs", "", [], "", 8),
        ("early_stop_thres", "", [], "", ["auto", "auto", "auto"]),
        ("random_state", "BoundedIntText", [0, 0, 10000], "Random_state", 0),
    ],
    "reludnn": [
        ("hidden_layer_sizes", "Text", ["[40,40]", ""], "Layer_sizes", [40, 40]),
        ("max_epochs", "BoundedIntText", [1000, 1, 100000], "Max_epochs", 1000),
        ("learning_rate", "BoundedFloatText", [0.001, 0, 1], "Learning_rate", 0.001),
        ("batch_size", "BoundedIntText", [500, 1, 100000], "Batch_size", 500),
        ("l1_reg", "BoundedFloatText", [1e-5, 0, 1], "L1_regularization", 1e-5),
        ("dropout_prob", "BoundedFloatText", [0, 0, 1], "Dropout_rate", 0),
        ("val_ratio", "", [], "", 0.2),
        ("iht", "", [], "", False),
        ("phase_epochs", "", [], "", 1),
        ("threshold", "", [], "", 0.1),
        ("device", "", [], "", "cpu"),
        ("verbose", "", [], "", False),
        ("n_epoch_no_change", "BoundedIntText", [20, 1, 10000], "Early_stop_epochs", 20),
        ("random_state", "BoundedIntText", [0, 0, 10000], "Random_state", 0),
    ],
}

OD_PARAMS = {
    "if": [
        ("n_estimators", "BoundedIntText", [100, 1, 10000], "n_estimators", 100),
        ("max_samples", "BoundedIntText", [100, 1, 10000], "max_samples", 256),
        ("max_features", "BoundedFloatText", [1.0, 0.001, 1.0], "max_features", 1.0),
        ("bootstrap", "Dropdown", FT, "bootstrap", "False"),
        ("standardization", "Dropdown", TF, "standardization", "True"),
        ("random_state", "BoundedIntText", [0, 0, 10000], "random_state", 0),
    ],
    "cb": [
        ("n_clusters", "BoundedIntText", [10, 1, 1000], "n_clusters", 10),
        ("clustering_method", "Dropdown", ["KMeans", ["KMeans", "Gaussian Mixture Model"]], "clustering_method",
         "KMeans"),
        ("clustering_threshold", "BoundedFloatText", [0.1, 0, 1.0], "clustering_threshold", 0.1),
        ("use_weights", "Dropdown", FT, "use_weights", "False"),
        ("standardization", "Dropdown", TF, "standardization", "True"),
        ("random_state", "BoundedIntText", [0, 0, 10000], "random_state", 0),
    ],
    "pca": [
        ("cumulative_variance", "BoundedFloatText", [0.9, 0.001, 1], "cumulative_variance", 0.9),
        ("d_reduction_method", "Dropdown", ["pca", ["pca", "sparse_pca"]], "method", "pca"),
        ("score_type", "Dropdown", ["mahalanobis", ["mahalanobis", "reconstruction_error"]], "score_type",
         "mahalanobis"),
        ("tol", "BoundedFloatText", [0.0, 0, 1], "tol", 0.0),
        ("alpha", "BoundedFloatText", [0.1, 0, 1.0], "alpha", 0.1),
        ("standardization", "Dropdown", TF, "standardization", "True"),
        ("random_state", "BoundedIntText", [0, 0, 10000], "random_state", 0),
    ],
    "cbtree": [
        ("max_depth", "BoundedIntText", [4, 1, 100], "max_depth", 4),
        ("max_leaves", "BoundedIntText", [10, 1, 1000], "max_leaves", 10),
        ("distance_measure", "Dropdown", ["ReconstErr", ["ReconstErr", "Euclidean", "PSI", "WD1", "KS"]],
         "distance_measure", "ReconstErr"),
        ("min_distance", "BoundedFloatText", [0.2, 0, 1], "min_distance", 0.2),
        ("min_samples_leaf", "BoundedIntText", [50, 1, 10000], "min_samples_leaf", 50),
        ("standardization", "Dropdown", TF, "standardization", "True"),
    ],
    "knn": [
        ("n_neighbors", "BoundedIntText", [5, 1, 100], "n_neighbors", 5),
        ("algorithm", "Dropdown", ["auto", ["auto", "ball_tree", "kd_tree", "brute"]], "algorithm", "auto"),
        ("score_method", "Dropdown", ["mean", ["mean", "largest", "median"]], "score_method", "mean"),
        ("radius", "BoundedFloatText", [1.0, 0, 10], "radius", 1.0),
        ("standardization", "Dropdown", TF, "standardization", "True"),
    ],
    "hbos": [
        ("n_bins", "BoundedIntText", [10, 3, 100], "n_bins", 10),  # the detector takes more than 2 bins
        ("alpha", "BoundedFloatText", [0.1, 0.001, 0.999], "alpha", 0.1),
        ("tol", "BoundedFloatText", [0.5, 0.001, 0.999], "tol", 0.5),
        ("standardization", "Dropdown", TF, "standardization", "True"),
    ],
    "ocsvm": [
        ("kernel", "Dropdown", ["rbf", ["linear", "poly", "rbf", "sigmoid"]], "kernel", "rbf"),
        ("degree", "BoundedIntText", [3, 1, 10], "degree", 3),
        ("gamma", "Dropdown", ["scale", ["scale", "auto"]], "gamma", "scale"),
        ("coef0", "BoundedFloatText", [0.0, 0, 1], "coef0", 0.0),
        ("tol", "BoundedFloatText", [0.001, 0.000001, 1], "tol", 0.001),
        ("nu", "BoundedFloatText", [0.5, 0.001, 0.999], "nu", 0.5),
        ("standardization", "Dropdown", TF, "standardization", "True"),
    ],
    "ecod": [("standardization", "Dropdown", TF, "standardization", "True")],
}


def as_table(rows_by_key):
    return {key: {name: [kind, args, label, default] for name, kind, args, label, default in rows}
            for key, rows in rows_by_key.items()}


@pytest.mark.parametrize("name, expected", [
    ("model_param_items", as_table(MODEL_PARAMS)),
    ("od_param_items", as_table(OD_PARAMS)),
    ("model_name_items", dict(zip(MODEL_KEYS, ["GLM", "GAM", "Tree", "FIGS", "XGB1", "XGB2", "EBM", "GAMI-Net",
                                                "ReLU-DNN"]))),
    ("INSIGHTVIEW_SETTING", dict(zip(MODEL_KEYS, [[], [], [], [], ["ei"], ["ei", "inter", "local_ei"],
                                                   ["ei", "inter", "local_ei"], ["ei", "inter", "local_ei"],
                                                   ["ei", "llm"]]))),
    ("NEED_RENDER_OD_PARAMS", {"if": ["bootstrap", "standardization"],
                               "cb": ["use_weights", "clustering_method", "standardization"],
                               "pca": ["whiten", "standardization"], **{k: ["standardization"] for k in OD_KEYS[3:]}}),
])
def test_tables_as_documented(name, expected, same_state):
    # same_state compares keys in order and numbers by type: 0 stays an int, 0.0 a float.
    assert same_state(getattr(ks, name), expected)


def test_interpret_support_and_render_lists():
    support = ks.INTERPRET_SUPPORT
    assert list(support) == MODEL_KEYS
    assert support["glm"] == ["global_fi", "local_fi", "glm_coef_plot", "glm_coef_table"]
    assert support["figs"] == ["figs_heatmap", "tree_global", "tree_local"]
    assert support["reludnn"] == ["global_fi", "global_effect_plot", "llm_pc", "llm_violin", "llm_summary",
                                  "local_fi"]
    assert support["xgb1"] == ["global_fi", "global_effect_plot", "local_fi", "xgb1_woe", "xgb1_iv"]
    for key in ("xgb2", "ebm", "gaminet"):
        assert support[key] == ["global_fi", "global_ei", "global_effect_plot", "local_ei", "local_fi"]
    assert support["gam"] == ["global_fi", "global_effect_plot", "local_fi"]
    assert support["tree"] == ["tree_global", "tree_local"]
    assert len({k for keys in support.values() for k in keys}) == 15

    model = ks.NEED_RENDER_MODEL_PARAMS
    assert list(model) == MODEL_KEYS
    assert model["gaminet"] == ["subnet_size_main_effect", "subnet_size_interaction", "max_epochs",
                                "learning_rates", "mono_increasing_list", "mono_decreasing_list"]
    assert model["reludnn"] == ["hidden_layer_sizes"] and model["ebm"] == []
    assert list(ks.NEED_RENDER_PARAMS) == MODEL_KEYS + OD_KEYS
    assert ks.NEED_RENDER_PARAMS["knn"] is ks.NEED_RENDER_OD_PARAMS["knn"]


def test_config_reexports_the_same_objects():
    for name in ("model_name_items", "INTERPRET_SUPPORT", "INSIGHTVIEW_SETTING", "param_render"):
        assert getattr(quib.config, name) is getattr(ks, name)


def dataset(task_type="regression", names=("a", "b")):
    return types.SimpleNamespace(task_type=task_type, feature_names=list(names))


@pytest.mark.parametrize("sklearn_version, task_type, expected", [
    ("0.24.2", "regression", ["Dropdown", ["mse", ["mse", "mae"]], "Criterion", "mse"]),
    ("0.24.2", "classification", ["Dropdown", ["gini", ["gini", "entropy"]], "Criterion", "gini"]),
    ("1.0.2", "regression",
     ["Dropdown", ["squared_error", ["squared_error", "absolute_error"]], "Criterion", "squared_error"]),
    ("1.0.2", "classification", ["Dropdown", ["gini", ["gini", "entropy"]], "Criterion", "gini"]),
    ("1.1.0", "classification", ["Dropdown", ["gini", ["gini", "entropy", "log_loss"]], "Criterion", "gini"]),
    ("1.1.0", "binary", ["Dropdown", ["gini", ["gini", "entropy", "log_loss"]], "Criterion", "gini"]),
])
def test_criterion_follows_scikit_learn(sklearn_version, task_type, expected):
    with mock.patch.object(ks.sklearn, "__version__", sklearn_version):
        table = ks.model_param_specific(ks.model_param_items, dataset(task_type))
    assert table["tree"]["criterion"] == expected


def test_monotonic_entries_follow_ipywidgets():
    ds = dataset()
    with mock.patch.object(ks.widgets, "__version__", "7.7.1"):
        old = ks.model_param_specific(ks.model_param_items, ds)
    new = ks.model_param_specific(model_param_items=ks.model_param_items, dataset=ds)
    for key in ("xgb1", "xgb2", "gaminet"):
        assert old[key]["mono_increasing_list"] == ["Text", ["", '0,1... or "f0","f1"...'], "Feature_increasing", []]
        assert old[key]["mono_decreasing_list"] == ["Text", ["", '0,1... or "f0","f1"...'], "Feature_decreasing", []]
        entry = new[key]["mono_decreasing_list"]
        assert entry == ["TagsInput", [[], ["a", "b"]], "Feature_decreasing", []]
        assert entry[1][1] is ds.feature_names
    assert new["xgb2"]["max_depth"] == ["", [], "", 2]


def test_model_param_specific_leaves_the_shared_table_alone(same_state):
    # The module's table is shared by every user: adapting it for one dataset must not change it
    # for the next caller.
    before = as_table(MODEL_PARAMS)
    table = ks.model_param_specific(ks.model_param_items, dataset("regression", ["x"]))
    assert table is not ks.model_param_items
    assert table["tree"]["criterion"][3] == "squared_error"
    assert same_state(ks.model_param_items, before)


def test_model_param_specific_errors():
    with pytest.raises(AttributeError):
        ks.model_param_specific(ks.model_param_items, object())
    with pytest.raises(KeyError):
        ks.model_param_specific({"tree": {}}, dataset())
    with pytest.raises(TypeError):
        ks.model_param_specific(ks.model_param_items)


FLIS = ["a", "b", "c"]


@pytest.mark.parametrize("key, param, value, expected", [
    ("glm", "l1_regularization", 0.5, 0.5),
    ("gam", "lam", 0.6, 0.6),
    ("gaminet", "subnet_size_main_effect", "[20,]", [20]),
    ("gaminet", "subnet_size_interaction", "[20,20]", [20, 20]),
    ("gaminet", "subnet_size_interaction", "[40, 40, 40]", [40, 40, 40]),
    ("gaminet", "max_epochs", "1000, 1000, 1000", [1000, 1000, 1000]),
    ("gaminet", "max_epochs", "1000,", [1000]),
    ("gaminet", "learning_rates", "1e-3, 1e-3, 1e-4", [0.001, 0.001, 0.0001]),
    ("reludnn", "hidden_layer_sizes", "[40,40]", [40, 40]),
    ("xgb1", "mono_increasing_list", "0,2", ["a", "c"]),
    ("xgb2", "mono_decreasing_list", "", []),
    ("gaminet", "mono_increasing_list", ["a"], ["a"]),
    ("xgb1", "mono_increasing_list", '"a","c"', ("a", "c")),
    ("xgb1", "mono_increasing_list", '"b"', "b"),
    ("xgb1", "mono_increasing_list", '[" a", "c "]', ["a", "c"]),
    ("if", "bootstrap", "True", True),
    ("if", "bootstrap", "False", False),
    ("if", "bootstrap", "true", False),
    ("knn", "standardization", "False", False),
    ("pca", "whiten", "True", True),
    ("cb", "clustering_method", "Gaussian Mixture Model", "gmm"),
    ("cb", "clustering_method", "KMeans", "kmeans"),
    ("cb", "clustering_method", "other", "other"),
    ("cb", "n_clusters", 10, 10),
    ("cb", "use_weights", True, True),
])
def test_param_render(key, param, value, expected, same_state):
    assert same_state(ks.param_render(key, param, value, flis=FLIS), expected)


def test_param_render_turns_every_detector_default_into_the_detectors_value():
    # The table keeps the panel's texts; what reaches a detector must be a boolean switch and
    # the detector's own method name, never the truthy string "False".
    for key, params in ks.od_param_items.items():
        for name, (_, _, _, default) in params.items():
            value = ks.param_render(key, name, default)
            if name in ("bootstrap", "use_weights", "standardization"):
                assert value is (default == "True")
            elif name == "clustering_method":
                assert value == "kmeans"
            else:
                assert value is default


@pytest.mark.parametrize("key, param, value, flis, error", [
    ("arbitrary", "x", 1, None, QuibError),  # an unknown model key is named, with the known ones
    (["glm"], "x", 1, None, QuibError),  # so is a key that is no name at all
    ({"glm": 1}, "x", 1, None, QuibError),
    ("gaminet", "subnet_size_main_effect", "[20]", None, ValueError),
    ("gaminet", "max_epochs", "a, b", None, ValueError),
    ("reludnn", "hidden_layer_sizes", "[40,", None, ValueError),
    ("xgb1", "mono_increasing_list", ",1", FLIS, IndexError),
    ("xgb1", "mono_increasing_list", "0,5", FLIS, IndexError),
    ("xgb1", "mono_increasing_list", "0", None, TypeError),
    ("xgb1", "mono_increasing_list", "0,-1", FLIS, QuibError),
])
def test_param_render_errors(key, param, value, flis, error):
    with pytest.raises(error):
        ks.param_render(key, param, value, flis)


def test_negative_feature_position_is_refused_with_its_reason():
    with pytest.raises(QuibError, match="-1 is negative"):
        ks.param_render("gaminet", "mono_decreasing_list", "0, -1", FLIS)


@pytest.mark.parametrize("key, param, bound", [
    (key, param, bound) for key, params in ks.od_param_items.items() for param, (kind, args, _, _) in params.items()
    if kind == "BoundedFloatText" and (key, param) != ("cb", "clustering_threshold") for bound in args[1:]])
def test_every_bound_of_a_detectors_form_is_a_setting_the_detector_takes(key, param, bound):
    # A form's box holds what is typed within its bounds: a bound the detector refuses (alpha = 0 for
    # a detector that needs 0 < alpha < 1) would make a value typed past it fail the run. The
    # clustering detector's share keeps the bounds it refuses by name: its small shares fail on most
    # data inside the clustering, whatever the bound.
    import numpy as np

    from quib.data.outlier_detection import QbOD

    rows = np.random.default_rng(0).normal(size=(120, 3))
    QbOD[key](**{param: ks.param_render(key, param, bound)}).fit(rows)
