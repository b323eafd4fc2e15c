// quib.dashboard.insightview: InterpretPanel, the notebook dashboard over an InterpretAPI. It shows
// the inherent interpretation of one pipeline's interpretable model: a global page (importance,
// main and interaction effects, or the tree views) and a local page (one training sample), plus
// the local-linear-model summary of a ReLU network. Which views a page holds follows the model key
// and its row of INSIGHTVIEW_SETTING; every figure comes from the API's model_interpret.
#include <quib/config/knobsheet.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/models/_registry.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
using quib::str_eq;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Interpretation panel

Shows the inherent interpretation of one pipeline's interpretable model: global importance, effect
curves and interactions or the model's trees (global page), one training sample's local
explanation (local page), and for a ReLU network the summary of its local linear models.

Parameters
----------
insightdesk : InterpretAPI
    The interpretation API whose ``model_interpret`` every view calls.
platform : str, default "jupyter"
    "colab" gives narrower result columns; any other value the notebook widths.
)";

const char *kGlobal = "Global-Interpretability";
const char *kLocal = "Local-Interpretability";
const char *kLlm = "LLM-Summary";
const char *kUnservedModel =
    "The interpretation panel serves the models glm, gam, tree, figs, xgb1, xgb2, ebm, gaminet and reludnn; "
    "this pipeline's model is ";

// A node or depth box holds a few digits, in the page's own font.
const char *kNumberWidth = "7em";

// The FIGS heat map is drawn `panel::kChartWidth` wide, as the panels' other charts: its names are
// shown at the size they are drawn in down to a half-screen window (drawn for a laptop's output
// area, 7.5 in, they were shown 8 px tall there); it grows in height for turned names.
py::tuple heatmap_figsize() { return panel::chart_figsize(4); }
// The importance bars (and a GLM's coefficients) are named by whole feature names at their left:
// long ones are drawn on a few lines, the chart growing taller by them.
py::tuple importance_figsize() { return panel::chart_figsize(3.8); }
// A main effect or an interaction of the gam models (their sliced lines included).
py::tuple effect_figsize() { return panel::chart_figsize(3.4); }
// A tree's diagram: a tree whose levels are too wide for the chart's width is drawn as an outline,
// each node below the one before and indented under its parent, as tall as its nodes need, its
// top node in the chart's top left corner.
py::tuple tree_figsize() { return panel::chart_figsize(10); }
// One sample's local importances (and effect importances): bars named at their left, as the
// global importances.
py::tuple local_figsize() { return panel::chart_figsize(3.8); }


py::object interpret(py::handle self) { return self.attr("insightdesk").attr("model_interpret"); }
py::object interpreter(py::handle self) { return self.attr("insightdesk").attr("unp"); }
py::object flags(py::handle self) { return G("INSIGHTVIEW_SETTING")[self.attr("model_name")]; }
bool has_flag(py::handle self, const char *flag) { return flags(self).contains(flag); }
bool is_key(py::handle self, const char *key) { return str_eq(self.attr("model_name"), key); }
bool is_gami(py::handle self) { return is_key(self, "xgb2") || is_key(self, "ebm") || is_key(self, "gaminet"); }

// The column of one of the global page's charts; the network's profiles keep their share of the page.
py::dict chart_column(py::handle self) {
  return has_flag(self, "llm") ? py::dict("width"_a = self.attr("widget_size")) : panel::chart_column();
}

py::object value_or(const py::dict &v, const char *key, py::object fallback) {
  return v.contains(key) ? py::object(v[key]) : fallback;
}


// A tree's entry in a tree choice: its index and its share of the model, as "2 (12.5%)".
py::list tree_labels(py::handle unp) {
  py::list out;
  py::object shares = quib::np().attr("round")(
      quib::np().attr("asarray")(unp.attr("tree_importance_"), "dtype"_a = "float64") * py::int_(100), 2);
  size_t n = py::len(unp.attr("sklearn_trees_"));
  for (size_t i = 0; i < n; ++i) {
    py::object share = quib::builtins("float")(shares[py::int_(i)]);
    out.append(py::str(std::to_string(i) + " (" + py::repr(share).cast<std::string>() + "%)"));
  }
  return out;
}

py::int_ tree_index(py::handle label) {
  return py::int_(quib::builtins("int")(label.attr("split")(" (")[py::int_(0)]));
}

void panel_init(py::object self, py::object insightdesk, py::object platform) {
  panel::require_api(insightdesk, "insightdesk", "InterpretPanel", "an InterpretAPI", "model_interpret");
  self.attr("insightdesk") = insightdesk;
  self.attr("pipeline") = insightdesk.attr("pipeline");
  py::object model_name = G(quib::link::models::_registry::get_model_name)(insightdesk.attr("pipeline").attr("estimator"));
  // Every page is composed by the model key: a key without a row has no page to offer, so it is
  // refused here rather than half-way through building a page.
  if (!G("INSIGHTVIEW_SETTING").contains(model_name)) {
    panel::refuse(std::string(kUnservedModel) + py::repr(model_name).cast<std::string>() + ".");
  }
  self.attr("model_name") = model_name;
  panel::setup(self, platform);
  self.attr("inter_figsize") = py::none();
  self.attr("main_figsize") = py::none();
}

// ---------------------------------------------------------------- importance view

py::object vi_panel(py::object self, py::object space_layout) {
  py::object widget_size = self.attr("widget_size");
  py::object space_style = self.attr("space_style");
  py::object vi_output = panel::widget("Output")();
  py::object ei_output, widget_ui;
  bool categorical = false;
  if (is_key(self, "glm")) {
    py::list names(self.attr("pipeline").attr("get_feature_names")());
    py::list types(self.attr("pipeline").attr("get_feature_types")());
    py::list options = listed("Numeric");
    for (size_t i = 0; i < py::len(types); ++i) {
      if (str_eq(types[i], "categorical")) options.append(names[i]);
    }
    categorical = py::len(options) > 1;
    py::object feature_0 = panel::dropdown(options, py::str("Numeric"), "Feature:");
    py::object space = panel::filler(widget_size);
    widget_ui = panel::box("HBox", listed(space, panel::margin_right("30px"), feature_0, space_layout),
                           py::dict("justify_content"_a = space_style));
    ei_output = panel::bind_output(
        [self](py::dict v) {
          panel::ask_and_show([&] {
            return interpret(self)("show"_a = "glm_coef_plot", "uni_feature"_a = v["feature"], "figsize"_a = importance_figsize());
          });
        },
        panel::controls({{"feature", feature_0}}));
  } else {
    ei_output = panel::widget("Output")();
    if (has_flag(self, "ei")) {
      const char *show = is_key(self, "reludnn") ? "llm_pc" : is_key(self, "xgb1") ? "xgb1_iv" : "global_ei";
      // The network's profiles keep their own size; the effect and information bars are the page's.
      py::dict request("show"_a = show);
      if (!is_key(self, "reludnn")) request["figsize"] = importance_figsize();
      panel::within(ei_output, [&] { panel::ask_and_show([&] { return interpret(self)(**request); }); });
    }
  }
  panel::within(vi_output, [&] {
    panel::ask_and_show([&] { return interpret(self)("show"_a = "global_fi", "figsize"_a = importance_figsize()); });
  });
  py::object vi_box = panel::box("Box", listed(vi_output), panel::chart_column());
  py::object ei_box = panel::box("Box", listed(ei_output), panel::chart_column());
  // The two charts side by side where the page holds both, one below the other where not.
  py::object vi_out = panel::box("HBox", listed(vi_box, panel::margin_right("30px"), ei_box, space_layout),
                                 py::dict("justify_content"_a = space_style, "flex_flow"_a = "row wrap"));
  return panel::widget("VBox")(categorical ? listed(widget_ui, vi_out) : listed(vi_out));
}

// ---------------------------------------------------------------- tree views

// A label and its box side by side, kept together: a row of such pairs wraps between them, so a
// label never ends a line whose box starts the next.
py::object setting(const char *caption, py::object control) {
  return panel::box("HBox", listed(panel::html(caption), panel::margin_right("5px"), control),
                    py::dict("align_items"_a = "center", "margin"_a = "0px 20px 0px 0px"));
}

// The settings of a tree view, as many pairs a line as the page holds.
py::object settings_row(py::list pairs) {
  return panel::box("HBox", pairs, py::dict("flex_flow"_a = "row wrap", "align_items"_a = "center", "width"_a = "100%"));
}

void draw(py::object self, py::dict request) {
  panel::ask_and_show([&] { return interpret(self)(**request); });
}

py::object tree_view(py::object self, py::object ui, py::object vi_box, py::object original_scale_box) {
  py::object vi_out = panel::box("HBox", listed(vi_box),
                                 py::dict("justify_content"_a = self.attr("space_style"), "height"_a = self.attr("widget_size")));
  return panel::widget("VBox")(listed(ui, panel::margin_top("10px"), vi_out, original_scale_box));
}

py::object tree_panel(py::object self, py::object original_scale, py::object original_scale_box) {
  int nodes = self.attr("pipeline").attr("estimator").attr("tree_").attr("node_count").cast<int>();
  py::object root_widget = panel::int_box(0, 0, nodes - 1, kNumberWidth);
  py::object depth_widget = panel::int_box(3, 1, 5, kNumberWidth);
  py::object tree_out = panel::bind_output(
      [self](py::dict v) {
        draw(self, py::dict("show"_a = "tree_global", "root"_a = v["root"], "depth"_a = v["depth"],
                            "original_scale"_a = v["original_scale"], "figsize"_a = tree_figsize()));
      },
      panel::controls({{"root", root_widget}, {"depth", depth_widget}, {"original_scale", original_scale}}));
  py::object ui = settings_row(listed(setting("Tree Depth:", depth_widget), setting("Node #:", root_widget)));
  return tree_view(self, ui, panel::box("Box", listed(tree_out), panel::chart_column()), original_scale_box);
}

py::object figs_tree_panel(py::object self, py::object original_scale, py::object original_scale_box) {
  py::object trees = self.attr("pipeline").attr("estimator").attr("sklearn_trees_");
  int nodes = trees[py::int_(0)].attr("tree_").attr("node_count").cast<int>();
  py::object root_widget = panel::int_box(0, 0, nodes - 1, kNumberWidth);
  py::object depth_widget = panel::int_box(3, 1, 5, kNumberWidth);
  py::list options = tree_labels(interpreter(self));
  py::object tree_idx_widget = panel::dropdown(options, options[0], "");
  // A bounded field brings a value above its new bound down itself, which redraws both figures.
  // Bound before the views, so that the bound moves before they redraw.
  panel::watch(
      panel::controls({{"tree_idx", tree_idx_widget}}),
      [self, root_widget](py::dict v) {
        py::object tree = self.attr("pipeline").attr("estimator").attr("sklearn_trees_")[tree_index(v["tree_idx"])];
        root_widget.attr("max") = tree.attr("tree_").attr("node_count").cast<int>() - 1;
      },
      py::none());
  py::object tree_out = panel::bind_output(
      [self](py::dict v) {
        draw(self, py::dict("show"_a = "tree_global", "tree_idx"_a = tree_index(v["tree_idx"]), "root"_a = v["root"],
                            "depth"_a = v["depth"], "original_scale"_a = v["original_scale"], "figsize"_a = tree_figsize()));
      },
      panel::controls({{"root", root_widget}, {"depth", depth_widget}, {"tree_idx", tree_idx_widget},
                       {"original_scale", original_scale}}));
  py::object heatmap_out = panel::bind_output(
      [self](py::dict v) {
        draw(self, py::dict("show"_a = "figs_heatmap", "tree_idx"_a = tree_index(v["tree_idx"]), "root"_a = v["root"],
                            "depth"_a = v["depth"], "figsize"_a = heatmap_figsize()));
      },
      panel::controls({{"root", root_widget}, {"depth", depth_widget}, {"tree_idx", tree_idx_widget}}));
  py::object ui = settings_row(listed(setting("Tree ID #:", tree_idx_widget), setting("Tree Depth:", depth_widget),
                                      setting("Node #:", root_widget)));
  py::object vi_box = panel::box("VBox", listed(panel::box("Box", listed(tree_out), panel::chart_column()),
                                                panel::box("Box", listed(heatmap_out), py::dict("width"_a = "100%"))),
                                 py::dict("align_items"_a = "center"));
  return tree_view(self, ui, vi_box, original_scale_box);
}

// ---------------------------------------------------------------- effect views

py::object main_effect_panel(py::object self, py::object original_scale) {
  py::object unp = interpreter(self);
  py::object active_list;
  for (const char *names : {"active_main_effect_names_", "active_feature_names_"}) {
    if (!py::hasattr(unp, names)) continue;
    py::list found(unp.attr(names));
    if (py::len(found) == 0) return panel::widget("Box")();
    active_list = found;
  }
  // An interpreter with neither list has no effects to browse.
  if (!active_list) return panel::widget("Box")();
  self.attr("main_figsize") = has_flag(self, "llm") ? py::make_tuple(8, 8) : effect_figsize();
  py::object feature_0 = panel::dropdown(active_list, active_list[py::int_(0)], "Feature:");
  self.attr("feature_0") = feature_0;
  py::object out0 = panel::bind_output(
      [self](py::dict v) {
        draw(self, py::dict("show"_a = "global_effect_plot", "uni_feature"_a = v["feature"],
                            "original_scale"_a = v["original_scale"], "figsize"_a = self.attr("main_figsize")));
      },
      panel::controls({{"feature", feature_0}, {"original_scale", original_scale}}));
  return panel::box("VBox", listed(feature_0, panel::margin_top("10px"), out0), chart_column(self));
}

void interpret_inter(py::object self, py::dict v) {
  py::object feature0 = v["feature0"];
  py::object feature1 = value_or(v, "feature1", py::none());
  if (is_gami(self)) {
    py::object effects = interpreter(self).attr("effects_vis_");
    if (effects.contains(feature0)) {
      py::object entry = effects[feature0];
      if (str_eq(entry["type"], "pairwise")) {
        feature1 = entry["feature_name2"];
        feature0 = entry["feature_name1"];
      }
    }
  }
  draw(self, py::dict("show"_a = "global_effect_plot", "bi_features"_a = listed(feature0, feature1),
                      "sliced_line"_a = value_or(v, "sliced", py::bool_(false)),
                      "original_scale"_a = value_or(v, "original_scale", py::bool_(false)),
                      "figsize"_a = self.attr("inter_figsize")));
}

py::object interaction_effect_panel(py::object self, py::object original_scale, py::object sliced) {
  py::object widget_size = self.attr("widget_size");
  auto inter = [self](py::dict v) { interpret_inter(self, v); };
  if (is_key(self, "reludnn")) {
    py::list act_show_lis(interpreter(self).attr("active_feature_names_"));
    self.attr("inter_figsize") = py::make_tuple(6, 6);
    // No active feature: no pair to draw, as the main-effect view beside it.
    if (py::len(act_show_lis) == 0) return panel::widget("VBox")();
    py::object fea0 = act_show_lis[0];
    py::object fea1 = py::len(act_show_lis) > 1 ? py::object(act_show_lis[1]) : fea0;
    py::object bi_feature_0 = panel::dropdown(act_show_lis, fea0, "Feature 1:");
    py::object bi_feature_1 = panel::dropdown(act_show_lis, fea1, "Feature 2:");
    py::object bi_features = panel::widget("HBox")(listed(bi_feature_0, bi_feature_1));
    py::object out1 = panel::bind_output(inter, panel::controls({{"feature0", bi_feature_0},
                                                                 {"feature1", bi_feature_1},
                                                                 {"original_scale", original_scale},
                                                                 {"sliced", sliced}}));
    return panel::box("VBox", listed(bi_features, panel::margin_top("10px"), out1), py::dict("width"_a = widget_size));
  }
  if (is_key(self, "xgb1")) {
    // The binning follows the main-effect drop-down; without active main effects there is none.
    py::object unp = interpreter(self);
    bool has_main = py::hasattr(unp, "active_main_effect_names_") && py::len(unp.attr("active_main_effect_names_")) > 0;
    if (!has_main || !py::hasattr(self, "feature_0")) return panel::widget("VBox")();
    py::object space = panel::dropdown(listed(""), py::str(""), "Space:");
    space.attr("layout").attr("visibility") = "hidden";
    // drawn as wide as the main effect beside it (at the API's 8 in, a half-screen page showed it
    // at half its size)
    py::object out1 = panel::bind_output(
        [self](py::dict v) {
          draw(self, py::dict("show"_a = "xgb1_woe", "uni_feature"_a = v["feature0"],
                              "original_scale"_a = value_or(v, "original_scale", py::bool_(false)),
                              "figsize"_a = effect_figsize()));
        },
        panel::controls({{"feature0", self.attr("feature_0")}, {"original_scale", original_scale}}));
    return panel::box("VBox", listed(space, panel::margin_top("10px"), out1), chart_column(self));
  }
  if (has_flag(self, "inter")) {
    self.attr("inter_figsize") = effect_figsize();
    py::list names(interpreter(self).attr("active_interaction_names_"));
    if (py::len(names) == 0) return panel::widget("VBox")();
    // An interaction's name joins two feature names and may be wider than a half-screen page: the
    // style sheet lets this box take the page's width then, rather than widen the page.
    py::object feature_1 = panel::add_class(panel::dropdown(names, names[0], "Interaction effect:"), "qb-pair-choices");
    py::object out1 = panel::bind_output(
        inter, panel::controls({{"feature0", feature_1}, {"original_scale", original_scale}, {"sliced", sliced}}));
    return panel::box("VBox", listed(feature_1, panel::margin_top("10px"), out1), chart_column(self));
  }
  return panel::filler(widget_size);
}

// ---------------------------------------------------------------- pages

py::object global_panel(py::object self) {
  py::object space_layout = panel::filler(self.attr("space_size"));
  auto [original_scale, original_scale_box] = panel::original_scale();
  py::object sliced_widget = panel::checkbox(false);
  py::object sliced_box = panel::labelled("Sliced:", sliced_widget, "60px", "40%");
  py::object top = panel::margin_top("10px");
  if (is_key(self, "glm")) return panel::widget("VBox")(listed(top, self.attr("vi_panel")(space_layout)));
  if (is_key(self, "tree")) return panel::widget("VBox")(listed(top, self.attr("tree_panel")(original_scale, original_scale_box)));
  if (is_key(self, "figs")) {
    return panel::widget("VBox")(listed(top, self.attr("figs_tree_panel")(original_scale, original_scale_box)));
  }
  py::object vi = self.attr("vi_panel")(space_layout);
  py::object main_view = self.attr("main_effect_panel")(original_scale);
  py::object inter_view = self.attr("interaction_effect_panel")(original_scale, sliced_widget);
  // The two effects side by side where the page holds both, one below the other where not.
  py::object out_01 = panel::box("HBox", listed(main_view, panel::margin_right("30px"), inter_view, space_layout),
                                 py::dict("justify_content"_a = self.attr("space_style"), "flex_flow"_a = "row wrap"));
  const char *heading = is_key(self, "reludnn") ? "<h4>Local Linear Profiles:</h4>" : "<h4>Effect Plot:</h4>";
  py::object effect_label =
      panel::widget("VBox")(listed(panel::html(heading), panel::box("Box", py::list(), py::dict("height"_a = "10px"))));
  py::object last = original_scale_box;
  if (is_gami(self)) {
    last = panel::box("HBox", listed(original_scale_box, sliced_box), py::dict("justify_content"_a = "space-around", "width"_a = "90%"));
  }
  return panel::widget("VBox")(listed(top, vi, G("QbWidget").attr("divider")(), effect_label, out_01, last));
}

py::object llm_panel(py::object self) {
  py::object out1 = panel::widget("Output")();
  py::object out2 = panel::widget("Output")();
  panel::within(out1, [&] { panel::ask_and_show([&] { return interpret(self)("show"_a = "llm_violin"); }); });
  panel::within(out2, [&] {
    // The request shows the summary itself while it runs; the area keeps one copy.
    panel::closing_new_figures([&] {
      py::object res = panel::asked_quietly([&] { return interpret(self)("show"_a = "llm_summary"); });
      G("clear_output")();
      res.attr("show_message")();
      res.attr("show_data")();
    });
  });
  return panel::box("HBox", listed(panel::box("Box", listed(out1), py::dict("width"_a = "60%")), panel::margin_right("1px"), out2),
                    py::dict("justify_content"_a = "space-around", "width"_a = "90%"));
}

void vi_local_interpret(py::object self, py::dict v) {
  py::object original_scale = value_or(v, "original_scale", py::bool_(false));
  if (is_key(self, "tree")) {
    draw(self, py::dict("show"_a = "tree_local", "sample_id"_a = v["idx"], "original_scale"_a = original_scale,
                        "figsize"_a = tree_figsize()));
  } else if (is_key(self, "figs")) {
    draw(self, py::dict("show"_a = "tree_local", "sample_id"_a = v["idx"], "tree_idx"_a = tree_index(v["tree_idx"]),
                        "original_scale"_a = original_scale, "figsize"_a = tree_figsize()));
  } else {
    draw(self, py::dict("show"_a = "local_fi", "sample_id"_a = v["idx"], "centered"_a = value_or(v, "centered", py::bool_(true)),
                        "original_scale"_a = original_scale, "figsize"_a = local_figsize()));
  }
}

py::object local_panel(py::object self) {
  py::object widget_size = self.attr("widget_size");
  py::object local_name = panel::html("<h4>Local Exact Interpretability:</h4>");
  py::object index_label = panel::html("<p>Sample Index:</p>");
  py::object ex_index = panel::int_box(0, 0, 10000, "10%");
  py::object centered_label_ = panel::box("Box", listed(panel::html("Centered:")),
                                          py::dict("width"_a = "75%", "justify_content"_a = "flex-end", "max_width"_a = "80px"));
  py::object centered_widget = panel::checkbox(true);
  // the checkbox's box as wide as the checkbox: a share of the row left it a few pixels short
  py::object centered_ = panel::box("Box", listed(centered_widget), py::dict("width"_a = "auto"));
  py::object centered_box = panel::box("HBox", listed(centered_label_, panel::margin_right("5px"), centered_),
                                       py::dict("width"_a = "20%", "justify_content"_a = "flex-start"));
  auto [original_scale_, original_scale_box] = panel::original_scale();
  py::object local_ui0 = panel::box("HBox", listed(index_label, panel::margin_right("5px"), ex_index),
                                    py::dict("width"_a = "100%", "justify_content"_a = "flex-start"));
  auto vi_local = [self](py::dict v) { vi_local_interpret(self, v); };
  py::dict page_layout("justify_content"_a = "space-between");
  // A sample the API refuses (past the last row) leaves the charts as they were, and the box goes
  // back to the sample they show.
  panel::View index_kept;
  index_kept.put_back = listed(ex_index);

  if (has_flag(self, "local_ei")) {
    py::dict observed = panel::controls({{"idx", ex_index}, {"original_scale", original_scale_}});
    py::object local_out0 = panel::bind_output(vi_local, observed, index_kept);
    py::object local_out1 = panel::bind_output(
        [self](py::dict v) {
          draw(self, py::dict("show"_a = "local_ei", "sample_id"_a = v["idx"],
                              "original_scale"_a = value_or(v, "original_scale", py::bool_(false)), "figsize"_a = local_figsize()));
        },
        observed, index_kept);
    auto column = [&](const char *heading, py::object out) {
      return panel::box("VBox", listed(panel::html(heading), panel::margin_top("10px"), panel::widget("Box")(listed(out))),
                        panel::chart_column());
    };
    // The two charts side by side where the page holds both, one below the other where not.
    py::object graphs = panel::box(
        "HBox",
        listed(column("<h4 style=\"margin-bottom: 0px\">Local Feature Importance:</h4>", local_out0), panel::margin_right("30px"),
               column("<h4 style=\"margin-bottom: 0px\">Local Effect Importance:</h4>", local_out1),
               panel::filler(self.attr("space_size"))),
        py::dict("justify_content"_a = "space-between", "flex_flow"_a = "row wrap"));
    return panel::box("VBox", listed(local_ui0, panel::margin_top("10px"), graphs, original_scale_box), page_layout);
  }

  py::object local_interpret = local_ui0;
  py::dict local_parameter = panel::controls({{"idx", ex_index}, {"original_scale", original_scale_}});
  auto with_centered = [&](const char *width) {
    local_interpret = panel::box("HBox", listed(index_label, panel::margin_right("5px"), ex_index, panel::margin_right("10px"), centered_box),
                                 py::dict("width"_a = width, "align_items"_a = "center"));
    local_parameter = panel::controls({{"idx", ex_index}, {"centered", centered_widget}, {"original_scale", original_scale_}});
  };
  if (is_key(self, "reludnn")) {
    with_centered("70%");
  } else if (is_key(self, "figs")) {
    py::list options = tree_labels(interpreter(self));
    py::object tree_idx_widget = panel::dropdown(options, options[0], "", "20%");
    py::object tree_idx_label = panel::html("<p>Tree ID #:</p>");
    local_interpret = panel::box("HBox", listed(index_label, ex_index, panel::margin_top("10px"), tree_idx_label, tree_idx_widget),
                                 py::dict("width"_a = "80%"));
    local_parameter = panel::controls({{"idx", ex_index}, {"original_scale", original_scale_}, {"tree_idx", tree_idx_widget}});
  } else if (is_key(self, "glm")) {
    with_centered("60%");
  }
  py::object local_out0 = panel::bind_output(vi_local, local_parameter, index_kept);
  py::object local_out0_box = panel::box("Box", listed(local_out0), panel::chart_column());
  return panel::box("VBox", listed(local_name, local_interpret, panel::margin_top("10px"), local_out0_box, original_scale_box),
                    page_layout);
}

py::object interpret_all_panel(py::object self) {
  panel::Frame frame(panel::Switch::toggle);
  frame.page(kGlobal, [self] { return self.attr("global_panel")(); }, "<p>Calculating global interpretability...</p>");
  frame.page(kLocal, [self] { return self.attr("local_panel")(); }, "<p>Calculating local interpretability...</p>");
  // The summary of the local linear models is built before the local page, shown after it.
  if (is_key(self, "reludnn")) frame.page(kLlm, [self] { return self.attr("llm_panel")(); }).build_order({kGlobal, kLlm, kLocal});
  py::object root = frame.eager("Interpreting:", "10px").wrap("").gap("10px").build();
  return panel::add_class(root, "fix-img");
}

}  // namespace

PYBIND11_MODULE(insightview, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  panel::bind(m, {quib::link::dashboard::component::original_scale_widget});
  quib::import_from(m, quib::link::models::_registry::get_model_name);
  quib::import_from(m, quib::link::config::knobsheet::INSIGHTVIEW_SETTING);

  py::object none = py::none();
  quib::ClassBuilder(m, "InterpretPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("insightdesk") = none, py::arg("platform") = "jupyter")
      .def("vi_panel", &vi_panel, py::arg("space_layout"),
           "Build the importance view: global feature importance beside the model's second model-wide view.")
      .def("tree_panel", &tree_panel, py::arg("original_scale"), py::arg("original_scale_box"),
           "Build the decision-tree view: a sub-tree from a chosen node to a chosen depth.")
      .def("figs_tree_panel", &figs_tree_panel, py::arg("original_scale"), py::arg("original_scale_box"),
           "Build the FIGS view: one additive tree's sub-tree and its heat map.")
      .def("main_effect_panel", &main_effect_panel, py::arg("original_scale"),
           "Build the main-effect view: the effect curve (or local linear profile) of a chosen feature.")
      .def("interaction_effect_panel", &interaction_effect_panel, py::arg("original_scale"), py::arg("sliced"),
           "Build the interaction-effect view of the model key: interactions, feature pairs or binning.")
      .def("global_panel", &global_panel, "Build the global page, composed by the model key.")
      .def("local_panel", &local_panel, "Build the local page: the explanation of one training sample.")
      .def("llm_panel", &llm_panel, "Build the summary page of the local linear models.")
      .def("interpret_all_panel", &interpret_all_panel,
           "Build every page behind a progress bar and return the panel with its page toggle.")
      .finish();
}
