// quib.workflow.insightdesk: the interpretation facade (InterpretAPI). It holds two interpreters of
// the pipeline's fitted model, one per data split, each obtained from the model's own parse_model()
// and prepared once with global_interpret on that split's rows; one dispatcher, model_interpret,
// validates a request against the views the model supports and hands it to the view of its show
// key. Every view asks the current interpreter for a result, lets it draw the figure, turns the
// result into a table and returns a TestResult. Checks and results follow the desk kit (desk.hpp);
// the desk keeps exactly its two interpreters and caches no view.
#include <quib/config/__init__.hpp>
#include <quib/config/knobsheet.hpp>
#include <quib/kit/desk.hpp>
#include <quib/exceptions.hpp>
#include <quib/models/_registry.hpp>
#include <quib/models/glm.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;

const char *kInterpretApiDoc = R"(Interpretation of one inherently interpretable model.

Built on a pipeline whose fitted estimator offers ``parse_model()``; ``model_interpret(show=...)``
serves the importance, effect, coefficient, local, tree, weight-of-evidence and local-linear-model
views that the model supports and always returns a ``TestResult``.

Parameters
----------
pipeline : ModelPipeline
    The pipeline whose estimator is interpreted; its split data are read when a split is first
    prepared and by the local and tree views.
use_test : bool, default=False
    Which split's interpreter to prepare and make current first: the training rows (False) or
    the test rows (True).
)";

// Fields of kNotSupported: the show key and the model key.
// Fields: the estimator's class and the interpretable model classes.
const char *kNotInterpretable =
    "{} cannot be interpreted: InterpretAPI takes a fitted model of quib.models, one of {} (explain other models "
    "with ExplainAPI).";
const char *kNotSupported = "{} is not a supported key by {}.";
const char *kNoViews = "The model key {!r} has no interpretation views.";
const char *kNoMainEffects = "This model does not have main effects.";
const char *kNoSuchInteraction = "No such interaction effect.";
const char *kNothingToShow = "There is nothing to choose with {}: the split or the model holds none.";
const char *kNotGami = "This is not a GAMI model and it is invalid to specify bi_features.";
const char *kMultiOutput = "Does not support multi-output trees.";

using desk::none;
using quib::np;

bool model_is(py::handle self, std::initializer_list<const char *> keys) {
  py::object name = self.attr("model_name");
  for (const char *key : keys) {
    if (quib::str_eq(name, key)) return true;
  }
  return false;
}

using desk::split_data;

// The pipeline's mapping to original units when asked for, else none.
py::object scaler_of(py::handle self, py::object original_scale) {
  return desk::scaler_of(self.attr("pipeline"), original_scale);
}

// A position among `count` things, refused by name when beyond them (desk::check_position), with
// this desk's words when there is nothing to choose from.
void check_position(py::handle value, const char *name, size_t count) {
  desk::check_position(value, name, count, kNothingToShow);
}

// The row at `sample_id` of a split as a one-row matrix, and its target as a one-element array.
py::object one_row(py::handle values, py::handle sample_id) {
  py::object rows = np().attr("asarray")(values);
  check_position(sample_id, "sample_id", py::len(rows));
  return rows[desk::listed(py::reinterpret_borrow<py::object>(sample_id))];
}

// The model's trees (a tree model holds one, FIGS several), for tree_idx to be checked against.
void check_tree(py::handle self, py::handle tree_idx) {
  py::object interpreter = self.attr("unp");
  py::object trees = py::hasattr(interpreter, "sklearn_trees_") ? interpreter.attr("sklearn_trees_")
                                                                : interpreter.attr("trees_");
  check_position(tree_idx, "tree_idx", py::len(trees));
}

// ---------------------------------------------------------------- tables

// A frame of named columns, side by side, with the default row index.
py::object frame(std::initializer_list<std::pair<const char *, py::object>> columns) {
  py::dict data;
  for (const auto &c : columns) data[c.first] = c.second;
  return G("pd").attr("DataFrame")(data);
}

// One sample's values of `names` (a row's features, or one effect's) with each category as the
// data set names it (desk::named_categories), from the pipeline's features and mapping.
py::object named_values(py::handle self, py::object names, py::object values) {
  py::object pipeline = self.attr("pipeline");
  return desk::named_categories(pipeline.attr("transform_original"), pipeline.attr("get_feature_names")(),
                                pipeline.attr("get_feature_types")(), names, values);
}

// A column of Python objects (lists of values) that pandas keeps one per row.
py::object object_column(py::object items) {
  py::list values(items);
  py::object out = np().attr("empty")(py::len(values), "dtype"_a = "object");
  for (size_t i = 0; i < values.size(); ++i) out[py::int_(i)] = values[i];
  return out;
}

// Two arrays as the named columns of one table.
py::object pair_table(py::object value, const char *names_key, const char *names_col, const char *scores_key,
                      const char *scores_col) {
  return frame({{names_col, value[names_key]}, {scores_col, value[scores_key]}});
}

// ---------------------------------------------------------------- construction and preparation

// An interpreter of the fitted model. A model that cannot be interpreted (an XGB2 model deeper than
// 2) answers with its reason as text; that reason is the error.
py::object interpreter_of(py::object estimator) {
  if (!py::hasattr(estimator, "parse_model")) {
    py::list kinds;
    for (const quib::Name &registry : {quib::link::models::_registry::QBREGRESSOR, quib::link::models::_registry::QBCLASSIFIER}) {
      for (auto item : py::dict(quib::load(registry))) kinds.append(item.second.attr("__name__"));
    }
    quib::raise("QuibError", py::str(kNotInterpretable)
                                 .format(py::type::of(estimator).attr("__name__"), py::str(", ").attr("join")(kinds)));
  }
  py::object unp = estimator.attr("parse_model")();
  if (py::isinstance<py::str>(unp)) quib::raise("QuibError", unp.cast<std::string>());
  return unp;
}

void api_init(py::object self, py::object pipeline, py::object use_test) {
  desk::check_pipeline(pipeline, "pipeline");
  self.attr("pipeline") = pipeline;
  py::object estimator = pipeline.attr("estimator");
  self.attr("model_name") = G("get_model_name")(estimator);
  self.attr("interpretd_train") = false;
  self.attr("interpretd_test") = false;
  self.attr("unp_train") = interpreter_of(estimator);
  self.attr("unp_test") = interpreter_of(estimator);
  self.attr("init_interpret")("use_test"_a = use_test);
}

// Makes the split's interpreter current and prepares it once. The flag is set only after
// global_interpret returned, so a preparation that failed is tried again by the next request
// instead of leaving a half-prepared interpreter behind.
void init_interpret(py::object self, py::object use_test) {
  bool test = py::bool_(use_test);
  py::object unp = self.attr(test ? "unp_test" : "unp_train");
  self.attr("unp") = unp;
  desk::once(self, test ? "interpretd_test" : "interpretd_train", [&] {
    py::tuple data = split_data(self, use_test);
    unp.attr("global_interpret")("X"_a = data[0], "y"_a = data[1], "sample_weight"_a = data[2]);
  });
}

// ---------------------------------------------------------------- dispatcher

py::object feature_list(py::handle self) { return py::list(self.attr("pipeline").attr("dataset").attr("feature_names")); }

// The categorical features the model uses, in feature order, then the numerical group.
py::object coef_groups(py::handle self) {
  py::list categorical(self.attr("pipeline").attr("dataset").attr("cfeature_names"));
  py::list out;
  for (py::handle f : feature_list(self)) {
    if (categorical.contains(f)) out.append(f);
  }
  out.append("Numeric");
  return out;
}

// The views the model supports.
py::object supported_views(py::handle self) {
  py::dict support(G("INTERPRET_SUPPORT"));
  py::object model_name = self.attr("model_name");
  if (!support.contains(model_name)) quib::raise("QuibError", py::str(kNoViews).format(model_name));
  return support[model_name];
}

// The checks, the pair of features a view draws, and the split's interpreter made current.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  py::object supported = supported_views(self);
  table.validate(self, request);
  py::object show = request["show"];
  auto [feature_0, feature_1] = desk::feature_pair(request["uni_feature"], request["bi_features"]);
  if (!supported.contains(show)) quib::raise("QuibError", py::str(kNotSupported).format(show, self.attr("model_name")));
  request["feature0"] = feature_0;
  request["feature1"] = feature_1;
  self.attr("init_interpret")("use_test"_a = request["use_test"]);
}

std::shared_ptr<desk::Table> dispatcher() {
  namespace args = quib::args;
  auto t = std::make_shared<desk::Table>("model_interpret", "INTERPRET_LIST",
                                         "Validate a request and return the TestResult of the view of its show key.");
  t->show_keys(supported_views)
      .features(feature_list)
      .derived("feature0", {"uni_feature", "bi_features"})
      .derived("feature1", {"bi_features"})
      .takes("uni_feature", none())
      .kind_in({"global_effect_plot"}, args::one_of, feature_list)
      .kind_in({"glm_coef_plot"}, args::one_of, coef_groups)
      .kind_in({"xgb1_woe"}, args::one_of, feature_list, true)
      .takes("bi_features", none()).kind_in({"global_effect_plot"}, args::names, feature_list)
      .either_in({"global_effect_plot"}, "uni_feature", "bi_features")
      .takes("sample_id", py::int_(0)).kind_in({"tree_local", "local_fi", "local_ei"}, args::int_at_least(0), true)
      .takes("tree_idx", py::int_(0)).kind(args::int_at_least(0))
      .takes("sliced_line", py::bool_(false)).kind(args::flag())
      .takes("root", py::int_(0)).kind(args::int_at_least(0))
      .takes("depth", py::int_(3)).kind(args::positive_int())
      .takes("centered", py::bool_(true)).kind(args::flag())
      .takes("use_test", py::bool_(false)).kind(args::flag())
      .common("original_scale")
      .common("figsize");
  for (const char *key : {"global_fi", "global_ei", "global_effect_plot", "local_fi", "local_ei", "llm_summary",
                          "llm_violin", "llm_pc", "tree_global", "tree_local", "figs_heatmap", "glm_coef_table",
                          "xgb1_iv"}) {
    t->show(key);
  }
  t->show("glm_coef_plot", {{"show_feature", "feature0"}}).show("xgb1_woe", {{"feature", "feature0"}});
  return t;
}

// ---------------------------------------------------------------- global importance and effects

py::object unp(py::handle self) { return self.attr("unp"); }

py::object global_fi(py::object self, py::object figsize) {
  py::object result = unp(self).attr("get_fi")();
  py::object figure = unp(self).attr("plot_fi")(result, "figsize"_a = figsize);
  return desk::result(figure, pair_table(result.attr("value"), "feature_names", "Feature Name", "importance",
                                         "Importance"));
}

py::object global_ei(py::object self, py::object figsize) {
  py::object result = unp(self).attr("get_ei")();
  py::object figure = unp(self).attr("plot_ei")(result, "figsize"_a = figsize);
  return desk::result(figure,
                      pair_table(result.attr("value"), "effect_names", "Effect Name", "importance", "Importance"));
}

py::object xgb1_iv(py::object self, py::object figsize) {
  py::object result = unp(self).attr("get_iv")();
  py::object figure = unp(self).attr("plot_iv")(result, "figsize"_a = figsize);
  return desk::result(figure, pair_table(result.attr("value"), "feature_names", "Feature Name", "information_value",
                                         "information_value"));
}

py::object xgb1_woe(py::object self, py::object feature, py::object original_scale, py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  py::object result = unp(self).attr("get_woe")(feature);
  py::object figure = unp(self).attr("plot_woe")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return desk::result(figure, result.attr("value")["table"]);
}

py::object main_effect(py::object self, py::object feature, py::object original_scale, py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  if (!model_is(self, {"ebm", "gaminet", "gam", "xgb1", "xgb2"})) quib::raise("QuibError", kNoMainEffects);
  py::object result = unp(self).attr("get_effect")(feature);
  py::object figure = unp(self).attr("plot_main_effect")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object value = result.attr("value");
  // Grid and effect stacked into one array, so that both columns share one element type.
  py::object rows = np().attr("vstack")(desk::listed(value["grid_values"][py::int_(0)], value["outputs"])).attr("T");
  py::object table = G("pd").attr("DataFrame")(rows, "columns"_a = desk::listed(feature, "values"));
  return desk::result(figure, table);
}

py::object interaction_effect(py::object self, py::object feature0, py::object feature1, py::object original_scale,
                              py::object sliced_line, py::object figsize) {
  if (quib::str_eq(feature0, "None")) quib::raise("QuibError", kNoSuchInteraction);
  py::object scaler = scaler_of(self, original_scale);
  if (!model_is(self, {"ebm", "gaminet", "xgb2"})) quib::raise("QuibError", kNotGami);
  py::object result = unp(self).attr("get_effect")("feature_name_0"_a = feature0, "feature_name_1"_a = feature1);
  py::object figure = unp(self).attr("plot_interaction")(result, "sliced_line"_a = sliced_line, "scaler"_a = scaler,
                                                         "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::object grids = value["grid_values"];
  // Row i*a + j holds point j of the first grid (a points) with point i of the second.
  py::tuple mesh(np().attr("meshgrid")(grids[py::int_(0)], grids[py::int_(1)]));
  py::object names = value["feature_names_combine"];
  py::dict columns;
  columns[names[py::int_(0)]] = mesh[0].attr("ravel")();
  columns[names[py::int_(1)]] = mesh[1].attr("ravel")();
  columns["values"] = np().attr("asarray")(value["outputs"]).attr("T").attr("ravel")();
  return desk::result(figure, G("pd").attr("DataFrame")(columns));
}

py::object global_effect_plot(py::object self, py::object feature0, py::object feature1, py::object original_scale,
                              py::object sliced_line, py::object figsize) {
  if (model_is(self, {"reludnn"})) {
    if (feature1.is_none()) {
      return self.attr("_llm_profile")("feature"_a = feature0, "original_scale"_a = original_scale,
                                       "figsize"_a = figsize);
    }
    return self.attr("_llm_profile_pair")("feature0"_a = feature0, "feature1"_a = feature1,
                                          "original_scale"_a = original_scale, "figsize"_a = figsize);
  }
  if (feature1.is_none()) {
    return self.attr("_main_effect")("feature"_a = feature0, "original_scale"_a = original_scale,
                                     "figsize"_a = figsize);
  }
  return self.attr("_interaction_effect")("feature0"_a = feature0, "feature1"_a = feature1,
                                          "original_scale"_a = original_scale, "figsize"_a = figsize,
                                          "sliced_line"_a = sliced_line);
}

// ---------------------------------------------------------------- local-linear models

py::object llm_summary(py::object self) {
  py::object value = unp(self).attr("get_llm_summary")().attr("value");
  G("display")(value);
  return desk::result(none(), value);
}

// The local linear models, one row each: the intercept, then one weight per feature.
py::object coefficient_table(py::object value) {
  py::list columns = desk::listed("Intercept");
  for (py::handle f : value["feature_names"]) columns.append(f);
  return G("pd").attr("DataFrame")(value["all_bias_weight"], "columns"_a = columns);
}

py::object llm_chart(py::object self, const char *get, const char *plot, py::object figsize) {
  py::object result = unp(self).attr(get)();
  py::object figure = unp(self).attr(plot)(result, "figsize"_a = figsize);
  return desk::result(figure, coefficient_table(result.attr("value")));
}

py::object llm_violin(py::object self, py::object figsize) {
  return llm_chart(self, "get_llm_violin", "plot_llm_violin", figsize);
}

py::object llm_pc(py::object self, py::object figsize) { return llm_chart(self, "get_llm_pc", "plot_llm_pc", figsize); }

py::object profile_result(py::object self, py::object result, const char *plot, py::object scaler,
                          py::object figsize) {
  py::object data = result.attr("value");
  py::object figure = unp(self).attr(plot)(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return desk::result(figure, data);
}

py::object llm_profile(py::object self, py::object feature, py::object original_scale, py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  return profile_result(self, unp(self).attr("get_llm_profile")(feature), "plot_llm_profile", scaler, figsize);
}

py::object llm_profile_pair(py::object self, py::object feature0, py::object feature1, py::object original_scale,
                            py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  return profile_result(self, unp(self).attr("get_llm_pair")(feature0, feature1), "plot_llm_pair", scaler, figsize);
}

// ---------------------------------------------------------------- coefficients and local views

// The linear model's coefficients with each dummy column of a categorical feature named by its
// category ("maritl_married"), as the data set names it, not by the code the model was fitted on
// ("maritl_1"): in the names the chart draws and in the table, rebuilt from them. The names come
// from the models' one rule, which the fit's own texts (its separation warning) use too.
py::object named_coefficients(py::object self) {
  py::object result = unp(self).attr("get_coef")();
  py::object transform = self.attr("pipeline").attr("transform_original");
  if (transform.is_none()) return result;
  py::dict value = result.attr("value");
  py::list names = quib::load(quib::link::models::glm::design_names)(
      py::dict(unp(self).attr("effects_"))["1D"], transform);
  if (names.size() != static_cast<size_t>(py::len(value["feature_names_dummy"]))) return result;
  value["feature_names_dummy"] = np().attr("array")(names, "dtype"_a = "object");
  value["table"] = unp(self).attr("plot_coef_table")(result);
  return result;
}

// The coefficient table as a notebook shows it: its names as typed and whole (quib.utils.typed_frame).
py::object coefficients_shown(py::object result) {
  return quib::load(quib::link::utils::typed_frame)(result.attr("value")["table"]);
}

py::object glm_coef_table(py::object self) {
  return desk::result(none(), coefficients_shown(named_coefficients(self)));
}

py::object glm_coef_plot(py::object self, py::object show_feature, py::object figsize) {
  py::object result = named_coefficients(self);
  py::object table = coefficients_shown(result);
  py::object figure = unp(self).attr("plot_coef")(result, show_feature, "figsize"_a = figsize);
  return desk::result(figure, table);
}

py::object local_ei(py::object self, py::object sample_id, py::object use_test, py::object original_scale,
                    py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  py::tuple data = split_data(self, use_test);
  py::object result = unp(self).attr("get_local_ei")("X"_a = one_row(data[0], sample_id),
                                                     "y"_a = one_row(data[1], sample_id));
  py::object figure = unp(self).attr("plot_local_ei")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object value = result.attr("value");
  // An effect's values, one per feature of the effect, each category by its name.
  py::list named;
  py::list split(value["effect_names_split"]), values(value["effect_values"]);
  for (size_t i = 0; i < values.size(); ++i) {
    named.append(i < split.size() ? named_values(self, split[i], values[i]).attr("tolist")() : values[i]);
  }
  py::object table = frame({{"Feature Name", value["effect_names"]},
                            {"Feature Value", object_column(named)},
                            {"Importance", value["effect_scores"]}});
  return desk::result(figure, table);
}

py::object local_fi(py::object self, py::object sample_id, py::object centered, py::object use_test,
                    py::object original_scale, py::object figsize) {
  py::object scaler = scaler_of(self, original_scale);
  py::tuple data = split_data(self, use_test);
  py::object result = unp(self).attr("get_local_fi")("X"_a = one_row(data[0], sample_id),
                                                     "y"_a = one_row(data[1], sample_id), "centered"_a = centered);
  py::object figure = unp(self).attr("plot_local_fi")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  py::dict value = result.attr("value");
  py::object table;
  if (value.contains("stem0")) {
    py::object weight = (np().attr("asarray")(value["stem0"]) + np().attr("asarray")(value["stem1"]));
    table = frame({{"Feature Name", value["feature_names"]},
                   {"Effect", value["feature_scores"]},
                   {"Weight", weight.attr("ravel")().attr("tolist")()}});
  } else {
    table = frame({{"Feature Name", value["feature_names"]},
                   {"Feature Value", named_values(self, value["feature_names"], value["feature_values"])},
                   {"Effect", value["feature_scores"]}});
  }
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- tree views

// Every node of a fitted tree structure, in node-id order: its split and children, the path mark
// when a path is given, and its values. Only the output axes of length one are dropped, so that a
// tree of a single node still has its one row.
py::object node_table(py::object tree, py::object path) {
  py::object values = np().attr("asarray")(tree.attr("value"));
  py::tuple shape(values.attr("shape"));
  long n = shape[0].cast<long>();
  py::list kept;
  for (size_t k = 1; k < shape.size(); ++k) {
    if (shape[k].cast<long>() != 1) kept.append(shape[k]);
  }
  if (kept.size() > 1) quib::raise("QuibError", kMultiOutput);
  py::object ids = np().attr("arange")(n);
  py::dict columns;
  columns["NodeID"] = ids;
  for (const char *name : {"feature", "threshold", "children_left", "children_right"}) {
    columns[name] = np().attr("ravel")(tree.attr(name));
  }
  if (!path.is_none()) columns["on_path"] = np().attr("isin")(ids, np().attr("asarray")(path));
  if (kept.empty()) {
    columns["value"] = values.attr("reshape")(n);
  } else {
    py::object per_node = values.attr("reshape")(n, kept[0]);
    long k = kept[0].cast<long>();
    for (long j = 0; j < k; ++j) {
      columns[py::str("value_" + std::to_string(j))] = quib::column(per_node, j);
    }
  }
  return G("pd").attr("DataFrame")(columns);
}

py::object tree_of(py::object result, py::object tree_idx) {
  return result.attr("value")["sklearn_trees"][tree_idx].attr("tree_");
}

py::object tree_global(py::object self, py::object root, py::object depth, py::object tree_idx,
                       py::object original_scale, py::object figsize) {
  check_tree(self, tree_idx);
  py::object result = unp(self).attr("get_global_tree")(depth, root, tree_idx);
  py::object scaler = scaler_of(self, original_scale);
  py::object figure = unp(self).attr("plot_global_tree")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return desk::result(figure, node_table(tree_of(result, tree_idx), none()));
}

py::object tree_local(py::object self, py::object sample_id, py::object tree_idx, py::object use_test,
                      py::object original_scale, py::object figsize) {
  check_tree(self, tree_idx);
  py::object scaler = scaler_of(self, original_scale);
  py::object row = one_row(split_data(self, use_test)[0], sample_id);
  py::object result = unp(self).attr("get_local_tree")(row, "tree_idx"_a = tree_idx);
  py::object value = result.attr("value");
  // One inch of height per node drawn: the path and both children of every inner path node.
  if (figsize.is_none()) figsize = py::make_tuple(20, py::len(value["node_related"][tree_idx]));
  py::object figure = unp(self).attr("plot_local_tree")(result, "scaler"_a = scaler, "figsize"_a = figsize);
  return desk::result(figure, node_table(tree_of(result, tree_idx), value["node_index"][tree_idx]));
}

py::object figs_heatmap(py::object self, py::object root, py::object depth, py::object tree_idx, py::object use_test,
                        py::object figsize) {
  check_tree(self, tree_idx);
  py::object X = split_data(self, use_test)[0];
  py::object result = unp(self).attr("get_tree_heatmap")(depth, root, tree_idx, X);
  py::object figure = unp(self).attr("plot_tree_heatmap")(result, "figsize"_a = figsize);
  return desk::result(figure, result.attr("value"));
}

}  // namespace

PYBIND11_MODULE(insightdesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, quib::link::models::_registry::get_model_name);
  quib::import_from(m, quib::link::config::INTERPRET_LIST);
  quib::import_from(m, quib::link::config::knobsheet::INTERPRET_SUPPORT);
  desk::bind(m);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibWarning);

  py::object none = py::none();
  auto fs = py::arg("figsize");
  auto scale = py::arg("original_scale");
  quib::ClassBuilder api(m, "InterpretAPI", py::tuple(), kInterpretApiDoc);
  api.def_init(&api_init, py::arg("pipeline") = none, py::arg("use_test") = false)
      .def("init_interpret", &init_interpret, py::arg("use_test") = false,
           "Make the interpreter of the chosen split current and prepare it on its first use.");
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  api.def("global_fi", &global_fi, fs, "Feature importance bars and table, least important first.")
      .def("global_ei", &global_ei, fs, "Effect importance bars and table, least important first.")
      .def("llm_summary", &llm_summary, "Summary of the local linear models, shown and returned.")
      .def("llm_violin", &llm_violin, fs, "Violin chart and table of the local linear models' coefficients.")
      .def("llm_pc", &llm_pc, fs, "Parallel coordinates and table of the local linear models' coefficients.")
      .def("_main_effect", &main_effect, py::arg("feature"), scale, fs, "One main effect's curve and its grid table.")
      .def("_interaction_effect", &interaction_effect, py::arg("feature0"), py::arg("feature1"), scale,
           py::arg("sliced_line"), fs, "One interaction's heat map and its table over the pair grid.")
      .def("_llm_profile", &llm_profile, py::arg("feature"), scale, fs,
           "Profile of one feature's weights across the local linear models.")
      .def("_llm_profile_pair", &llm_profile_pair, py::arg("feature0"), py::arg("feature1"), scale, fs,
           "Profile of a pair of features across the local linear models.")
      .def("global_effect_plot", &global_effect_plot, py::arg("feature0"), py::arg("feature1"), scale,
           py::arg("sliced_line"), fs, "A main effect, an interaction, or a local-linear profile.")
      .def("glm_coef_table", &glm_coef_table, "The linear model's coefficient table.")
      .def("glm_coef_plot", &glm_coef_plot, py::arg("show_feature"), fs,
           "Coefficient bars of the numerical features or of one categorical feature, with the table.")
      .def("local_ei", &local_ei, py::arg("sample_id"), py::arg("use_test"), scale, fs,
           "One sample's contribution of every effect.")
      .def("local_fi", &local_fi, py::arg("sample_id"), py::arg("centered"), py::arg("use_test"), scale, fs,
           "One sample's contribution of every feature.")
      .def("tree_global", &tree_global, py::arg("root"), py::arg("depth"), py::arg("tree_idx"), scale, fs,
           "One tree drawn below a node, with the table of all its nodes.")
      .def("tree_local", &tree_local, py::arg("sample_id"), py::arg("tree_idx"), py::arg("use_test"), scale, fs,
           "One sample's path through a tree, with the node table marking the path.")
      .def("figs_heatmap", &figs_heatmap, py::arg("root"), py::arg("depth"), py::arg("tree_idx"),
           py::arg("use_test"), fs, "Leaf-by-feature heat map of one tree of a tree-sum model.")
      .def("xgb1_woe", &xgb1_woe, py::arg("feature"), scale, fs, "Weight of evidence of one feature, with its bins.")
      .def("xgb1_iv", &xgb1_iv, fs, "Information value of every feature.");
  desk::seal(api, table, {"model_interpret"});
}
