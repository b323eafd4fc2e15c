// quib.config.knobsheet: the model configuration sheet. Constant tables keyed by model key
// ("glm" ... "reludnn") or outlier-detector key ("if" ... "ecod"): display names, the
// interpretation views and panel pages each model supports, and the widget entries of every
// constructor parameter (widget kind, widget arguments, label, default). model_param_specific
// adapts the model table to the installed libraries and to one dataset; param_render turns a
// widget's value into what the estimator or detector constructor expects.
//
// The tables are written below as literal text and read once at load with ast.literal_eval, so
// that every number keeps the type it is written with (0 is an int, 0.0 a float) and the text
// reads like the tables it holds. They are plain dictionaries handed out without copying.
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <optional>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

const char *kUnknownModelKey = "Unknown model key {!r}: choose one of {}.";
const char *kNegativeIndex =
    "Monotonic constraints name features by their position counted from 0; {} is negative.";

const char *kModelNameItems = R"({
    "glm": "GLM",
    "gam": "GAM",
    "tree": "Tree",
    "figs": "FIGS",
    "xgb1": "XGB1",
    "xgb2": "XGB2",
    "ebm": "EBM",
    "gaminet": "GAMI-Net",
    "reludnn": "ReLU-DNN",
})";

// The monotonic-constraint entries and the tree criterion are placeholders that
// model_param_specific replaces for the installed libraries and the dataset.
const char *kModelParamItems = R"({
    "glm": {
        "l1_regularization": ["BoundedFloatText", [0.0, 0, 100], "L1_regularization", 0.0],
        "l2_regularization": ["BoundedFloatText", [0.0, 0, 100], "L2_regularization", 0.0],
    },
    "gam": {
        "spline_order": ["BoundedIntText", [3, 0, 100], "Spline_order", 3],
        "n_splines": ["BoundedIntText", [20, 1, 1000], "n_knots", 20],
        "lam": ["BoundedFloatText", [0.6, 0, 10], "Smoothness", 0.6],
        "max_iter": ["BoundedIntText", [100, 1, 10000], "Max_iterations", 100],
    },
    "tree": {
        "criterion": ["Dropdown", ["gini", ["gini", "entropy", "log_loss"]], "Criterion", "gini"],
        "max_depth": ["BoundedIntText", [5, 1, 100], "Max_depth", 5],
        "min_samples_leaf": ["BoundedIntText", [5, 1, 100], "Min_samples_leaf", 5],
        "ccp_alpha": ["BoundedFloatText", [0.0, 0, 10], "Prune_parameter", 0.0],
    },
    "figs": {
        "max_depth": ["BoundedIntText", [5, 1, 100], "Max_depth", 5],
        "max_iter": ["BoundedIntText", [100, 1, 10000], "Max_iterations", 100],
    },
    "xgb1": {
        "n_estimators": ["BoundedIntText", [100, 1, 10000], "n_estimators", 100],
        "eta": ["BoundedFloatText", [0.3, 0, 1], "Learning_rate", 0.3],
        "gamma": ["BoundedFloatText", [0, 0, 100], "gamma", 0],
        "reg_alpha": ["BoundedFloatText", [0, 0, 100], "reg_alpha", 0],
        "reg_lambda": ["BoundedFloatText", [1, 0, 100], "reg_lambda", 1],
        "refit_method": ["Dropdown", ["glm", ["glm", "xgb"]], "Refit_method", "glm"],
        "min_bin_size": ["BoundedFloatText", [0.01, 0, 1], "min_bin_size", 0.01],
        "max_bin": ["BoundedIntText", [256, 1, 10000], "max_bin", 256],
        "mono_increasing_list": ["TagsInput", [[], []], "Feature_increasing", []],
        "mono_decreasing_list": ["TagsInput", [[], []], "Feature_decreasing", []],
    },
    "xgb2": {
        "max_depth": ["", [], "", 2],
        "n_estimators": ["BoundedIntText", [100, 1, 10000], "n_estimators", 100],
        "eta": ["BoundedFloatText", [0.3, 0, 1], "Learning_rate", 0.3],
        "gamma": ["BoundedFloatText", [0, 0, 100], "gamma", 0],
        "reg_alpha": ["BoundedFloatText", [0, 0, 100], "reg_alpha", 0],
        "reg_lambda": ["BoundedFloatText", [1, 0, 100], "reg_lambda", 1],
        "max_bin": ["BoundedIntText", [256, 1, 10000], "max_bin", 256],
        "mono_increasing_list": ["TagsInput", [[], []], "Feature_increasing", []],
        "mono_decreasing_list": ["TagsInput", [[], []], "Feature_decreasing", []],
    },
    "ebm": {
        "interactions": ["BoundedIntText", [10, 0, 100], "n_interactions", 10],
        "outer_bags": ["BoundedIntText", [8, 0, 100], "Outer_bags", 8],
        "inner_bags": ["BoundedIntText", [0, 0, 100], "Inner_bags", 0],
        "max_bins": ["BoundedIntText", [256, 0, 10000], "Max_bins", 256],
        "feature_names": ["", [], "", None],
        "max_interaction_bins": ["BoundedIntText", [32, 0, 1000], "Max_interaction_bins", 32],
        "max_rounds": ["BoundedIntText", [5000, 0, 100000], "Max_rounds", 5000],
        "early_stopping_rounds": ["BoundedIntText", [50, 0, 1000], "Early_stop_rounds", 50],
        "early_stopping_tolerance": ["BoundedFloatText", [0.0001, 0, 1], " Early_stop_tol", 0.0001],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
    "gaminet": {
        "interact_num": ["BoundedIntText", [10, 0, 100], "n_interactions", 10],
        "batch_size": ["BoundedIntText", [1000, 1, 10000], "Batch_size", 1000],
        "mono_increasing_list": ["TagsInput", [[], []], "Feature_increasing", []],
        "mono_decreasing_list": ["TagsInput", [[], []], "Feature_decreasing", []],
        "subnet_size_main_effect": ["Text", ["[20,]", "[40,40]..."], "Subnet1_size", [20]],
        "subnet_size_interaction": ["Text", ["[20,20]", "[40,40]..."], "Subnet2_size", [20, 20]],
        "max_epochs": ["Text", ["1000, 1000, 1000", "1000, 1000, 1000"], "Max_epochs", [1000, 1000, 1000]],
        "learning_rates": ["Text", ["1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4"], "Learning_rates",
                           [0.001, 0.001, 0.0001]],
        "n_jobs": ["", [], "", 8],
        "early_stop_thres": ["", [], "", ["auto", "auto", "auto"]],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
    "reludnn": {
        "hidden_layer_sizes": ["Text", ["[40,40]", ""], "Layer_sizes", [40, 40]],
        "max_epochs": ["BoundedIntText", [1000, 1, 100000], "Max_epochs", 1000],
        "learning_rate": ["BoundedFloatText", [0.001, 0, 1], "Learning_rate", 0.001],
        "batch_size": ["BoundedIntText", [500, 1, 100000], "Batch_size", 500],
        "l1_reg": ["BoundedFloatText", [1e-5, 0, 1], "L1_regularization", 1e-5],
        "dropout_prob": ["BoundedFloatText", [0, 0, 1], "Dropout_rate", 0],
        "val_ratio": ["", [], "", 0.2],
        "iht": ["", [], "", False],
        "phase_epochs": ["", [], "", 1],
        "threshold": ["", [], "", 0.1],
        "device": ["", [], "", "cpu"],
        "verbose": ["", [], "", False],
        "n_epoch_no_change": ["BoundedIntText", [20, 1, 10000], "Early_stop_epochs", 20],
        "random_state": ["BoundedIntText", [0, 0, 10000], "Random_state", 0],
    },
})";

const char *kInsightviewSetting = R"({
    "glm": [],
    "gam": [],
    "tree": [],
    "figs": [],
    "xgb1": ["ei"],
    "xgb2": ["ei", "inter", "local_ei"],
    "ebm": ["ei", "inter", "local_ei"],
    "gaminet": ["ei", "inter", "local_ei"],
    "reludnn": ["ei", "llm"],
})";

const char *kInterpretSupport = R"({
    "glm": ["global_fi", "local_fi", "glm_coef_plot", "glm_coef_table"],
    "gam": ["global_fi", "global_effect_plot", "local_fi"],
    "tree": ["tree_global", "tree_local"],
    "figs": ["figs_heatmap", "tree_global", "tree_local"],
    "xgb1": ["global_fi", "global_effect_plot", "local_fi", "xgb1_woe", "xgb1_iv"],
    "xgb2": ["global_fi", "global_ei", "global_effect_plot", "local_ei", "local_fi"],
    "ebm": ["global_fi", "global_ei", "global_effect_plot", "local_ei", "local_fi"],
    "gaminet": ["global_fi", "global_ei", "global_effect_plot", "local_ei", "local_fi"],
    "reludnn": ["global_fi", "global_effect_plot", "llm_pc", "llm_violin", "llm_summary", "local_fi"],
})";

// The "if" entry "max_samples" starts its widget at 100 while its default is 256: a run through
// the data quality panel passes 100 unless the user changes it, a run without the panel 256.
// The on/off entries hold the strings "True" and "False"; param_render turns them into booleans.
// The "hbos" entry "n_bins" starts its box at 3: the detector takes more than two bins only. A box's
// bounds are settings its detector takes, so that a value typed past one is held at a setting that
// trains: a share that must lie strictly between 0 and 1 (hbos alpha and tol, ocsvm nu) is bounded
// by 0.001 and 0.999, one above 0 (if max_features, pca cumulative_variance, ocsvm tol) from 0.001
// (ocsvm tol from 0.000001, below its default). The "cb" entries keep n_clusters 1 and
// clustering_threshold 0 and 1, which the detector refuses by name (it scores by large and small
// clusters), as it refuses a share too small for the clusters it finds, naming the least they allow.
const char *kOdParamItems = R"({
    "if": {
        "n_estimators": ["BoundedIntText", [100, 1, 10000], "n_estimators", 100],
        "max_samples": ["BoundedIntText", [100, 1, 10000], "max_samples", 256],
        "max_features": ["BoundedFloatText", [1.0, 0.001, 1.0], "max_features", 1.0],
        "bootstrap": ["Dropdown", ["False", ["False", "True"]], "bootstrap", "False"],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
        "random_state": ["BoundedIntText", [0, 0, 10000], "random_state", 0],
    },
    "cb": {
        "n_clusters": ["BoundedIntText", [10, 1, 1000], "n_clusters", 10],
        "clustering_method": ["Dropdown", ["KMeans", ["KMeans", "Gaussian Mixture Model"]], "clustering_method",
                              "KMeans"],
        "clustering_threshold": ["BoundedFloatText", [0.1, 0, 1.0], "clustering_threshold", 0.1],
        "use_weights": ["Dropdown", ["False", ["False", "True"]], "use_weights", "False"],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
        "random_state": ["BoundedIntText", [0, 0, 10000], "random_state", 0],
    },
    "pca": {
        "cumulative_variance": ["BoundedFloatText", [0.9, 0.001, 1], "cumulative_variance", 0.9],
        "d_reduction_method": ["Dropdown", ["pca", ["pca", "sparse_pca"]], "method", "pca"],
        "score_type": ["Dropdown", ["mahalanobis", ["mahalanobis", "reconstruction_error"]], "score_type",
                       "mahalanobis"],
        "tol": ["BoundedFloatText", [0.0, 0, 1], "tol", 0.0],
        "alpha": ["BoundedFloatText", [0.1, 0, 1.0], "alpha", 0.1],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
        "random_state": ["BoundedIntText", [0, 0, 10000], "random_state", 0],
    },
    "cbtree": {
        "max_depth": ["BoundedIntText", [4, 1, 100], "max_depth", 4],
        "max_leaves": ["BoundedIntText", [10, 1, 1000], "max_leaves", 10],
        "distance_measure": ["Dropdown", ["ReconstErr", ["ReconstErr", "Euclidean", "PSI", "WD1", "KS"]],
                             "distance_measure", "ReconstErr"],
        "min_distance": ["BoundedFloatText", [0.2, 0, 1], "min_distance", 0.2],
        "min_samples_leaf": ["BoundedIntText", [50, 1, 10000], "min_samples_leaf", 50],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
    },
    "knn": {
        "n_neighbors": ["BoundedIntText", [5, 1, 100], "n_neighbors", 5],
        "algorithm": ["Dropdown", ["auto", ["auto", "ball_tree", "kd_tree", "brute"]], "algorithm", "auto"],
        "score_method": ["Dropdown", ["mean", ["mean", "largest", "median"]], "score_method", "mean"],
        "radius": ["BoundedFloatText", [1.0, 0, 10], "radius", 1.0],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
    },
    "hbos": {
        "n_bins": ["BoundedIntText", [10, 3, 100], "n_bins", 10],
        "alpha": ["BoundedFloatText", [0.1, 0.001, 0.999], "alpha", 0.1],
        "tol": ["BoundedFloatText", [0.5, 0.001, 0.999], "tol", 0.5],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
    },
    "ocsvm": {
        "kernel": ["Dropdown", ["rbf", ["linear", "poly", "rbf", "sigmoid"]], "kernel", "rbf"],
        "degree": ["BoundedIntText", [3, 1, 10], "degree", 3],
        "gamma": ["Dropdown", ["scale", ["scale", "auto"]], "gamma", "scale"],
        "coef0": ["BoundedFloatText", [0.0, 0, 1], "coef0", 0.0],
        "tol": ["BoundedFloatText", [0.001, 0.000001, 1], "tol", 0.001],
        "nu": ["BoundedFloatText", [0.5, 0.001, 0.999], "nu", 0.5],
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
    },
    "ecod": {
        "standardization": ["Dropdown", ["True", ["True", "False"]], "standardization", "True"],
    },
})";

const char *kNeedRenderModelParams = R"({
    "glm": [],
    "gam": [],
    "tree": [],
    "figs": [],
    "xgb1": ["mono_increasing_list", "mono_decreasing_list"],
    "xgb2": ["mono_increasing_list", "mono_decreasing_list"],
    "ebm": [],
    "gaminet": ["subnet_size_main_effect", "subnet_size_interaction", "max_epochs", "learning_rates",
                "mono_increasing_list", "mono_decreasing_list"],
    "reludnn": ["hidden_layer_sizes"],
})";

// "whiten" is not a "pca" parameter of the table: it is converted only when a caller passes it.
const char *kNeedRenderOdParams = R"({
    "if": ["bootstrap", "standardization"],
    "cb": ["use_weights", "clustering_method", "standardization"],
    "pca": ["whiten", "standardization"],
    "cbtree": ["standardization"],
    "knn": ["standardization"],
    "hbos": ["standardization"],
    "ocsvm": ["standardization"],
    "ecod": ["standardization"],
})";

const char *kMonoTextPlaceholder = "0,1... or \"f0\",\"f1\"...";

py::object literal(const char *text) { return G("ast").attr("literal_eval")(text); }

// ---------------------------------------------------------------- model_param_specific

py::list entry(const char *kind, py::list args, const char *label, py::object default_value) {
  py::list e;
  e.append(kind);
  e.append(args);
  e.append(label);
  e.append(default_value);
  return e;
}

// Adapts the table to the installed scikit-learn and ipywidgets and to one dataset. The caller's
// table stays as it is (the module's own table is shared by every user): the adapted table is a
// copy, returned.
py::object model_param_specific(py::object model_param_items, py::object dataset) {
  py::object parse = G("version").attr("parse");
  py::object widgets_version = parse(G("widgets").attr("__version__"));
  py::object sklearn_version = parse(G("sklearn").attr("__version__"));
  bool old_widgets = py::bool_(widgets_version.attr("__lt__")(parse("8.0.0")));
  bool sklearn_before_1_0 = py::bool_(sklearn_version.attr("__lt__")(parse("1.0")));
  bool sklearn_before_1_1 = py::bool_(sklearn_version.attr("__lt__")(parse("1.1")));

  py::object table = py::module_::import("copy").attr("deepcopy")(model_param_items);
  bool regression = quib::str_eq(dataset.attr("task_type"), "regression");
  auto dropdown = [](const char *first, std::initializer_list<const char *> options) {
    py::list opts;
    for (const char *o : options) opts.append(o);
    py::list args;
    args.append(first);
    args.append(opts);
    return entry("Dropdown", args, "Criterion", py::str(first));
  };
  py::list criterion;
  if (regression) {
    criterion = sklearn_before_1_0 ? dropdown("mse", {"mse", "mae"})
                                   : dropdown("squared_error", {"squared_error", "absolute_error"});
  } else {
    criterion = sklearn_before_1_1 ? dropdown("gini", {"gini", "entropy"})
                                   : dropdown("gini", {"gini", "entropy", "log_loss"});
  }
  table[py::str("tree")][py::str("criterion")] = criterion;

  for (const char *key : {"xgb2", "xgb1", "gaminet"}) {
    for (const char *param : {"mono_increasing_list", "mono_decreasing_list"}) {
      const char *label = std::string(param) == "mono_increasing_list" ? "Feature_increasing" : "Feature_decreasing";
      py::list args;
      if (old_widgets) {
        args.append("");
        args.append(kMonoTextPlaceholder);
        table[py::str(key)][py::str(param)] = entry("Text", args, label, py::list());
      } else {
        args.append(py::list());
        args.append(dataset.attr("feature_names"));
        table[py::str(key)][py::str(param)] = entry("TagsInput", args, label, py::list());
      }
    }
  }
  return table;
}

// ---------------------------------------------------------------- param_render

// Comma-separated pieces of a text, empty pieces dropped; each converted by `convert`.
py::list number_list(py::object text, py::handle convert) {
  py::list out;
  for (py::handle piece : text.attr("split")(",")) {
    if (quib::str_eq(piece, "")) continue;
    out.append(convert(piece));
  }
  return out;
}

// "[40,40]" -> [40, 40]; a single size is written with a trailing comma, "[20,]".
py::object subset_input_render(py::object param_value) {
  py::object int_ = quib::builtins("int");
  py::list pieces(param_value.attr("split")(","));
  py::list out;
  const auto n = static_cast<py::ssize_t>(pieces.size());
  for (py::ssize_t i = 0; i < n; ++i) {
    py::object piece = pieces[i];
    if (i == 0) {
      out.append(int_(piece[py::slice(std::optional<py::ssize_t>(1), std::nullopt, std::nullopt)]));
    } else if (i == n - 1) {
      py::object rest = piece[py::slice(std::nullopt, std::optional<py::ssize_t>(-1), std::nullopt)];
      if (!quib::str_eq(rest, "")) out.append(int_(rest));
    } else {
      out.append(int_(piece));
    }
  }
  return out;
}

// Feature positions ("0,2") or quoted names ("\"a\",\"b\"", "[\"a\", \"b\"]") to feature names.
py::object monotonic_input_render(py::object flis, py::object param_value) {
  if (quib::str_eq(param_value, "")) return py::list();
  py::list pieces(param_value.attr("split")(","));
  py::object first = pieces[0];
  // Quoted names, or a bracketed list of them, are read as a literal (no code is run).
  py::object lead = first[py::int_(0)];
  if (quib::str_eq(lead, "\"") || quib::str_eq(lead, "[")) {
    py::object value = G("ast").attr("literal_eval")(param_value);
    if (!py::isinstance<py::list>(value)) return value;
    py::list out;
    for (py::handle name : value) {
      out.append(py::isinstance<py::str>(name) ? py::object(name.attr("strip")()) : py::reinterpret_borrow<py::object>(name));
    }
    return out;
  }
  py::object int_ = quib::builtins("int");
  py::list out;
  for (py::handle piece : pieces) {
    py::object index = int_(piece);
    // A negative position would silently name a feature counted from the end of the list.
    if (index.cast<long long>() < 0) {
      quib::raise("QuibError", py::str(kNegativeIndex).format(index).cast<std::string>());
    }
    out.append(flis[index]);
  }
  return out;
}

py::object param_render(py::object model_name, py::object param_name, py::object param_value, py::object flis) {
  py::dict known = G("NEED_RENDER_PARAMS");
  if (!py::isinstance<py::str>(model_name) || !known.contains(model_name)) {
    py::list names;
    for (auto item : known) names.append(item.first);
    quib::raise("QuibError", py::str(kUnknownModelKey).format(model_name, py::str(", ").attr("join")(names)));
  }
  py::object need = known[model_name];
  if (!need.contains(param_name)) return param_value;
  std::string combined = model_name.cast<std::string>() + "_" + param_name.cast<std::string>();
  bool is_text = py::isinstance<py::str>(param_value);
  if (combined == "gaminet_subnet_size_main_effect" || combined == "gaminet_subnet_size_interaction") {
    return subset_input_render(param_value);
  }
  if (combined == "gaminet_max_epochs") return number_list(param_value, quib::builtins("int"));
  if (combined == "gaminet_learning_rates") return number_list(param_value, quib::builtins("float"));
  if (combined == "reludnn_hidden_layer_sizes") return G("json").attr("loads")(param_value);
  for (const char *mono : {"gaminet_mono_decreasing_list", "gaminet_mono_increasing_list", "xgb1_mono_decreasing_list",
                           "xgb1_mono_increasing_list", "xgb2_mono_decreasing_list", "xgb2_mono_increasing_list"}) {
    if (combined == mono && is_text) return monotonic_input_render(flis, param_value);
  }
  // The on/off detector parameters: every listed detector parameter but the clustering method.
  if (combined != "cb_clustering_method" && G("NEED_RENDER_OD_PARAMS").contains(model_name) && is_text) {
    return py::bool_(quib::str_eq(param_value, "True"));
  }
  if (combined == "cb_clustering_method") {
    if (quib::str_eq(param_value, "KMeans")) return py::str("kmeans");
    if (quib::str_eq(param_value, "Gaussian Mixture Model")) return py::str("gmm");
  }
  return param_value;
}

}  // namespace

PYBIND11_MODULE(knobsheet, m) {
  quib::set_module(m);
  quib::import_as(m, "ast", "ast");
  quib::import_as(m, "json", "json");
  quib::import_as(m, "sklearn", "sklearn");
  quib::import_as(m, "widgets", "ipywidgets");
  quib::import_as(m, "version", "packaging.version");
  quib::import_from(m, link::exceptions::QuibError);

  m.attr("model_name_items") = literal(kModelNameItems);
  m.attr("model_param_items") = literal(kModelParamItems);
  quib::def_function(m, "model_param_specific", &model_param_specific, py::arg("model_param_items"),
                     py::arg("dataset"),
                     "The parameter table adapted to the installed scikit-learn and ipywidgets and to the\n"
                     "dataset's task type and feature names: a new table; the one given is left as it is.");
  m.attr("INSIGHTVIEW_SETTING") = literal(kInsightviewSetting);
  m.attr("INTERPRET_SUPPORT") = literal(kInterpretSupport);
  m.attr("od_param_items") = literal(kOdParamItems);
  m.attr("NEED_RENDER_MODEL_PARAMS") = literal(kNeedRenderModelParams);
  m.attr("NEED_RENDER_OD_PARAMS") = literal(kNeedRenderOdParams);
  py::dict need_render;
  for (auto item : py::dict(m.attr("NEED_RENDER_MODEL_PARAMS"))) need_render[item.first] = item.second;
  for (auto item : py::dict(m.attr("NEED_RENDER_OD_PARAMS"))) need_render[item.first] = item.second;
  m.attr("NEED_RENDER_PARAMS") = need_render;
  quib::def_function(m, "param_render", &param_render, py::arg("model_name"), py::arg("param_name"),
                     py::arg("param_value"), py::arg("flis") = py::none(),
                     "The value of one parameter widget converted to what the constructor expects: layer\n"
                     "sizes, epochs and learning rates from text, monotonic constraints from positions or\n"
                     "quoted names, detector switches from \"True\"/\"False\" to booleans and the clustering\n"
                     "method to the detector's own name. Any other value is returned unchanged.");
}
