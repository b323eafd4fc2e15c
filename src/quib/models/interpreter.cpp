// quib.models.interpreter: the interpreters that fitted interpretable models hand out from their
// parse_model(). Two families: the effect-based interpreters (FeatureImportance, FANOVAInterpreter,
// GLMInterpreter, XGB1Interpreter), which evaluate a model's main effects and interactions through
// its partial_dependence, and the tree interpreters (TreeInterpreter, FIGSInterpreter), which show
// one tree's structure, a sample's decision path and a tree-sum model's leaf heat map. Every get_
// operation returns a TestDataResult; every plot_ operation is static and draws such a result.
//
// The module is one extension, so its parts are headers under interpreter/, one per family, each
// built on the ones before it: common.hpp (results, columns), importance.hpp (rankings and bars of
// FeatureImportance), effects.hpp (FANOVAInterpreter), linear.hpp (GLMInterpreter), woe.hpp
// (XGB1Interpreter), trees.hpp (what the tree interpreters compute) and drawing.hpp (the tree
// figures). This file holds the class texts and binds the classes. It needs no model family: the
// models import it, never the reverse, so a model module can hand out its interpreter while the
// model package is still loading.
#include <quib/exceptions.hpp>
#include <quib/models/utils.hpp>
#include <quib/plots.hpp>
#include <quib/utils.hpp>

#include "interpreter/drawing.hpp"
#include "interpreter/effects.hpp"
#include "interpreter/linear.hpp"
#include "interpreter/woe.hpp"

namespace {

// The texts below are handed to ClassBuilder as the last argument and become the docstrings of the
// bound classes, so they are written for Python users and not for readers of this file.
const char *kFeatureImportanceDoc = "Feature importance of an interpretable model: global and per sample.";
// A raw string, so its line breaks and indentation reach Python exactly as typed; the parameter
// section has to start at column zero to read as a section. The four attributes it names are what
// a model has to offer before it can be interpreted, so a change to what init_params takes over
// belongs in this text too.
const char *kFANOVADoc = R"(Interpreter of a functional-ANOVA model: an intercept plus main effects and pairwise
interactions, evaluated through the model's own partial_dependence.

Parameters
----------
estimator : object
    The fitted model, with effects_, intercept_, feature_names_ and feature_types_.
)";
const char *kGLMDoc = "Interpreter of a linear model: coefficients and per-sample contributions.";
const char *kXGB1Doc = "Interpreter of a depth-1 boosted model: information value and weight of evidence.";
const char *kTreeDoc = "Interpreter of a decision tree: a sub-tree view and a sample's decision path.";
const char *kFIGSDoc = "Interpreter of a tree-sum (FIGS) model: tree importance and a leaf heat map per tree.";

}  // namespace

// The name given here must equal the last part of the import path, because the macro derives from
// it the init symbol that Python looks up. The body runs at import: names are bound first, then
// classes, each base before the classes that derive from it. A C++ or Python exception thrown on
// the way makes the import fail, so a missing dependency shows up at import and not at the first
// plot.
PYBIND11_MODULE(interpreter, m) {
  quib::set_module(m);
  quib::import_as(m, "re", "re");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  // Binds the function copy.copy, not the module. It copies shallowly: containers and arrays
  // inside the copied object stay shared with the original, so changing them in place changes
  // both.
  quib::import_from(m, "copy", "copy");
  quib::import_as(m, "matplotlib", "matplotlib");
  // Here plt is matplotlib.pylab, whereas hpo.cpp binds the same name to matplotlib.pyplot. pylab
  // re-exports pyplot's functions, so both act on the same current figure, but they are separate
  // module objects, and an attribute replaced on one is not seen through the other.
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.gridspec", "GridSpec");
  quib::import_from(m, "scipy.cluster.hierarchy", "dendrogram");
  quib::import_from(m, "sklearn.tree", "plot_tree");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, "sklearn.exceptions", "NotFittedError");
  // Names from quib's own modules go through link constants, each pairing a module path with an
  // attribute as in glm.hpp, so a mistyped constant fails to compile, while a mistyped string
  // above fails only at import. These imports run before any class below exists, so a module
  // loaded from here cannot take an interpreter class while it is itself loading.
  quib::import_from(m, quib::link::models::utils::linkage_matrix);
  quib::import_from(m, quib::link::models::utils::labels_in_order);
  quib::import_from(m, quib::link::models::utils::feature_importance_matrix_node);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::plots::PlotHBar);
  quib::import_from(m, quib::link::plots::PlotEffect);
  quib::import_from(m, quib::link::plots::PlotHeatmap);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  // Evaluated once at import, and the resulting object is the default of every plot method that
  // names fs. Code that receives it must not alter it in place, or later calls would see the
  // change.
  py::object fs = default_figsize();
  // Root of the effect-based family. It binds no constructor of its own; the first one in the
  // chain is FANOVAInterpreter's. Each get_ result is passed to its plot_ partner, which is static
  // and so needs neither the interpreter nor the model. Results are sorted upwards, so the largest
  // entries stand at the end: of importances 0.1, 0.2 and 0.7, the top two are the last two. The
  // finished class is kept in fi because the next builder needs it as a base.
  py::object fi = quib::ClassBuilder(m, "FeatureImportance", py::tuple(), kFeatureImportanceDoc)
                      .def("get_fi", &fi_get_fi, "Global feature importances, least important first.")
                      .def_static("plot_fi", &fi_plot_fi, py::arg("interpret_result"), py::arg("max_show") = 10,
                                  py::arg("figsize") = fs, "Bars of the largest positive importances.")
                      .def("get_local_fi", &fi_get_local_fi, py::arg("X"), py::arg("y"), quib::star_kwargs(),
                           "One sample's feature contributions, smallest magnitude first.")
                      .def_static("plot_local_fi", &fi_plot_local_fi, py::arg("interpret_result"),
                                  py::arg("max_show") = 10, py::arg("scaler") = none, py::arg("figsize") = fs,
                                  "Signed bars of one sample's largest contributions.")
                      .finish();

  // Control starts at global_interpret, which needs X for the densities, the importances and the
  // effect grids. get_ei, get_main_effect and get_interaction take no data, so they can only
  // report what the instance or its model already holds; the local_ and get_local_ methods take
  // their own rows instead. Sharing interactions half and half keeps totals intact: an interaction
  // contributing 0.6 to a row adds 0.3 to each of its two features, so feature contributions still
  // sum to the same value as effect contributions.
  py::object fanova =
      quib::ClassBuilder(m, "FANOVAInterpreter", py::make_tuple(fi), kFANOVADoc)
          .def_init(&fanova_init, py::arg("estimator"), quib::star_kwargs())
          .def("init_params", &fanova_init_params, py::arg("estimator"),
               "Take over the model's effects, intercept, feature names and types.")
          .def("estimate_density", &fanova_estimate_density, py::arg("X"),
               "Per feature: its distribution, extremes and (categorical) distinct values in X.")
          .def("update_feature_importance", &fanova_update_feature_importance, py::arg("X"),
               "Variance share of each feature's total contribution on X.")
          .def("update_effect_importance", &fanova_update_effect_importance, py::arg("X"),
               "Variance share of each effect on X, and the active effects.")
          .def("get_main_effect_raw_output", &fanova_main_raw, py::arg("X"),
               "Rows by features: each feature's main-effect contribution.")
          .def("get_interaction_raw_output", &fanova_interaction_raw, py::arg("X"),
               "Rows by interactions: each interaction's contribution.")
          .def("local_effect_explain", &fanova_local_effect_explain, py::arg("X"), py::arg("y") = none,
               "Per-effect contributions and the predictions of the rows of X.")
          .def("local_feature_explain", &fanova_local_feature_explain, py::arg("X"), py::arg("y") = none,
               "Per-feature contributions (interactions shared half and half) and the predictions.")
          .def("global_interpret", &fanova_global_interpret, py::arg("X"), py::arg("main_grid_size") = 100,
               py::arg("interact_grid_size") = 20, quib::star_kwargs(),
               "Densities and importances on X, then every effect evaluated on its grid.")
          .def("get_ei", &fanova_get_ei, "Effect importances, least important first.")
          .def_static("plot_ei", &fanova_plot_ei, py::arg("interpret_result"), py::arg("max_show") = 10,
                      py::arg("figsize") = fs, "Bars of the largest positive effect importances.")
          .def("get_effect", &fanova_get_effect, py::arg("feature_name_0") = none, py::arg("feature_name_1") = none,
               "One main effect (one name) or one interaction (two names).")
          .def("get_main_effect", &fanova_get_main_effect, py::arg("feature"), "The curve of one main effect.")
          .def_static("plot_main_effect", &fanova_plot_main_effect, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = fs, "Draw one main effect with its density.")
          .def("get_interaction", &fanova_get_interaction, py::arg("feature0"), py::arg("feature1") = none,
               "The surface of one active interaction, in either order of its names.")
          .def_static("plot_interaction", &fanova_plot_interaction, py::arg("interpret_result"),
                      py::arg("sliced_line") = false, py::arg("scaler") = none, py::arg("figsize") = fs,
                      "Draw one interaction as a heat map.")
          .def("get_local_ei", &fanova_get_local_ei, py::arg("X"), py::arg("y"),
               "One sample's effect contributions, smallest magnitude first.")
          .def_static("plot_local_ei", &fanova_plot_local_ei, py::arg("interpret_result"), py::arg("max_show") = 10,
                      py::arg("scaler") = none, py::arg("figsize") = fs,
                      "Signed bars of one sample's largest effect contributions.")
          .finish();

  // get_local_fi and plot_local_fi are replaced as a pair, since the plot draws stems from the
  // coefficients that this class's result carries. Being static, the plot is picked by the class
  // it is called on and not by the class that made the result, so a result should be drawn through
  // the class it came from. X and y keep their positions from the base method, so callers written
  // for the base still work, but they get centred contributions unless they pass centered=False.
  quib::ClassBuilder(m, "GLMInterpreter", py::make_tuple(fanova), kGLMDoc)
      .def_init(&glm_init, py::arg("estimator"))
      .def("get_local_fi", &glm_get_local_fi, py::arg("X"), py::arg("y"), py::arg("centered") = true,
           "One sample's contributions (centred on request) with the coefficient that applies to it.")
      .def_static("plot_local_fi", &glm_plot_local_fi, py::arg("interpret_result"), py::arg("max_show") = 10,
                  py::arg("scaler") = none, py::arg("figsize") = fs,
                  "Signed bars of one sample's contributions with coefficient stems.")
      .def("get_coef", &glm_get_coef, "The coefficients of all dummy columns, with their table.")
      .def_static("plot_coef", &glm_plot_coef, py::arg("interpret_result"), py::arg("show_feature") = none,
                  py::arg("max_show") = 10, py::arg("figsize") = fs,
                  "Bars of the largest coefficients of one group (\"Numeric\" or a categorical feature).")
      .def_static("plot_coef_table", &glm_plot_coef_table, py::arg("interpret_result"), "The coefficient table.")
      .finish();

  // Adds two get and plot pairs and replaces only the constructor, so effects, importances and
  // local explanations are those of FANOVAInterpreter. get_iv covers all features at once, while
  // get_woe answers for one named feature.
  quib::ClassBuilder(m, "XGB1Interpreter", py::make_tuple(fanova), kXGB1Doc)
      .def_init(&xgb1_init, py::arg("estimator"))
      .def("get_iv", &xgb1_get_iv, "Information values of the features, lowest first.")
      .def_static("plot_iv", &xgb1_plot_iv, py::arg("interpret_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = fs, "Bars of the largest positive information values.")
      .def("get_woe", &xgb1_get_woe, py::arg("feature_name"), "The weight-of-evidence curve of one feature.")
      .def_static("plot_woe", &xgb1_plot_woe, py::arg("interpret_result"), py::arg("scaler") = none,
                  py::arg("figsize") = fs, "Draw one feature's weight of evidence.")
      .finish();

  // Width and height in inches, as matplotlib reads figsize. FIGSInterpreter inherits both tree
  // plots and this default with them.
  py::object tree_fs = py::make_tuple(20, 10);
  // Stands apart from the effect-based family: with no FeatureImportance base, it has no get_fi or
  // get_ei. global_interpret accepts any keywords and does nothing, so a caller may write
  // global_interpret(X=X) for a single tree and a tree-sum model alike; a positional X is accepted
  // only by the latter. get_local_tree follows just the first row of X, so to explain another row,
  // pass that row alone.
  py::object tree =
      quib::ClassBuilder(m, "TreeInterpreter", py::tuple(), kTreeDoc)
          .def_init(&tree_init, py::arg("estimator"), quib::star_kwargs())
          .def("init_params", &tree_init_params, py::arg("estimator"), "Take over the tree's structure.")
          .def("global_interpret", &tree_global_interpret, quib::star_kwargs(), "Nothing to compute for one tree.")
          .def("get_local_tree", &tree_get_local_tree, py::arg("X"), py::arg("tree_idx") = 0,
               "The decision path of the first row of X and its siblings, for every tree.")
          .def("get_global_tree", &tree_get_global_tree, py::arg("depth") = 3, py::arg("root") = 0,
               py::arg("tree_idx") = 0, "A sub-tree view: its root, depth and tree.")
          .def_static("plot_global_tree", &tree_plot_global_tree, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = tree_fs, "Draw the sub-tree below a node.")
          .def_static("plot_local_tree", &tree_plot_local_tree, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = tree_fs, "Draw a sample's decision path.")
          .finish();

  // Binds the same tree_init as its base and replaces init_params. That replacement takes part in
  // construction only if tree_init looks the method up on self; a direct C++ call to
  // tree_init_params would bypass it. Tree importance divides by the sum of the separate
  // variances, not by the variance of the summed prediction: variances of 3 and 1 give shares of
  // 0.75 and 0.25 however strongly the two trees correlate. Unlike get_global_tree,
  // get_tree_heatmap has no defaults, so depth, root, tree and data must all be given.
  quib::ClassBuilder(m, "FIGSInterpreter", py::make_tuple(tree), kFIGSDoc)
      .def_init(&tree_init, py::arg("estimator"), quib::star_kwargs())
      .def("init_params", &figs_init_params, py::arg("estimator"), "Take over the model's trees.")
      .def("global_interpret", &figs_global_interpret, py::arg("X"), quib::star_kwargs(),
           "Tree importances on X and every tree's structure.")
      .def("update_tree_importance", &figs_update_tree_importance, py::arg("X"),
           "Each tree's share of the summed variances of the trees' predictions on X.")
      .def("get_depths", &figs_get_depths, "The depth of every tree.")
      .def("get_tree_heatmap", &figs_get_tree_heatmap, py::arg("depth"), py::arg("root"), py::arg("tree_idx"),
           py::arg("X"), "One tree's leaves by features, with leaf values, counts and their dendrogram.")
      .def_static("plot_tree_heatmap", &figs_plot_tree_heatmap, py::arg("interpret_result"),
                  py::arg("figsize") = py::make_tuple(8, 4), "Draw one tree's leaf heat map.")
      .finish();
}
