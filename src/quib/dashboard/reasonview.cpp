// quib.dashboard.reasonview: ExplainPanel, the notebook dashboard over an ExplainAPI. A global page
// (permutation importance, partial dependence and ALE of one or two features) and a local page
// (LIME and the SHAP waterfall of one sample) are built behind a progress bar, then switched by a
// toggle row. Every figure comes from the API's model_explain; pages follow the panel kit.
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Explanation panel

Shows the post-hoc explanations of one pipeline's model on two pages: permutation importance,
partial dependence and accumulated local effects (global), and LIME and SHAP of one sample (local).

Parameters
----------
reasondesk : ExplainAPI
    The explanation API whose ``model_explain`` every page calls.
platform : str, default "jupyter"
    "colab" gives narrower result columns; any other value the notebook widths.
)";

const char *kGlobal = "Global-Explainability";
const char *kLocal = "Local-Explainability";
const char *kVariableImportanceColab = "<h4>Variable Importance:</h4>";
const char *kVariableImportance = "<h4>Variable Importance:        </h4>";

// Every chart of the panel is drawn `panel::kChartWidth` wide and shown unscaled in a chart column.
py::tuple effect_figsize() { return panel::chart_figsize(3.4); }
// A pair's sliced lines stand under its heat map, their legend naming each line between them:
// the figure is taller by their row, so that map and lines keep some 1.5 in each.
py::tuple sliced_figsize() { return panel::chart_figsize(6.4); }
// The importance bars are named by whole feature names at their left: long ones are drawn on a few
// lines (the chart growing taller by them), so that the chart is as wide as the others and its bars
// keep some room.
py::tuple importance_figsize() { return panel::chart_figsize(3.8); }
// One sample's LIME weights: bars of up to ten features, their long names on a few lines. The SHAP
// waterfall lays its rows out for the width it draws itself at (8 in), which a narrower figure
// squeezes to a sliver: it keeps that width and is shown at its own size in a sideways scroll box.
py::tuple local_figsize() { return panel::chart_figsize(4.6); }

py::object explainer(py::handle self) { return self.attr("reasondesk").attr("model_explain"); }

void panel_init(py::object self, py::object reasondesk, py::object platform) {
  panel::require_api(reasondesk, "reasondesk", "ExplainPanel", "an ExplainAPI", "model_explain");
  self.attr("reasondesk") = reasondesk;
  panel::Widths widths;
  widths.colab_widget = "38%";
  panel::setup(self, platform, widths);
  self.attr("vi_label") = panel::on_colab(platform) ? kVariableImportanceColab : kVariableImportance;
  self.attr("mute_out") = panel::muted_area();
}

// explain_pdp / explain_ale: one feature, or the pair [feature0, feature1].
void explain_effect(py::object self, const char *show, py::dict v) {
  panel::ask_and_show([&] {
    py::object feature1 = v.contains("feature1") ? py::object(v["feature1"]) : py::object(py::none());
    py::object sliced = v.contains("sliced") ? py::object(v["sliced"]) : py::object(py::bool_(false));
    if (feature1.is_none()) {
      return explainer(self)("show"_a = show, "uni_feature"_a = v["feature0"], "original_scale"_a = v["original_scale"],
                             "sliced_line"_a = sliced, "figsize"_a = effect_figsize());
    }
    return explainer(self)("show"_a = show, "bi_features"_a = listed(v["feature0"], feature1),
                           "original_scale"_a = v["original_scale"], "sliced_line"_a = sliced,
                           "figsize"_a = py::bool_(sliced) ? sliced_figsize() : effect_figsize());
  });
}

py::object global_panel(py::object self) {
  py::object space_style = self.attr("space_style");

  // Importance first: its table orders the features of every dropdown, most important first. A
  // model it refuses (one of three classes) has its notice in the chart's place, and the effects
  // offer the features in the data set's order: they explain such a model all the same.
  py::object ex_vi_output = panel::widget("Output")();
  py::object importance;
  panel::within(ex_vi_output, [&] {
    importance = panel::ask_and_show([&] { return explainer(self)("show"_a = "pfi", "figsize"_a = importance_figsize()); });
  });
  py::list feature_lis;
  if (importance.is_none() || importance.attr("data").is_none()) {
    feature_lis = py::list(self.attr("reasondesk").attr("feature_names"));
  } else {
    feature_lis = py::list(importance.attr("data")["Feature Name"].attr("tolist")());
    feature_lis.attr("reverse")();
  }

  py::object space_layout = panel::filler(self.attr("space_size"));
  py::object vi_box = panel::box("Box", listed(ex_vi_output), panel::chart_column());
  py::object vi_all = panel::box(
      "VBox", listed(panel::box("HBox", listed(vi_box, space_layout), py::dict("justify_content"_a = space_style))),
      py::dict("height"_a = "30%"));

  py::object fea0 = feature_lis[0];
  py::object fea1 = py::len(feature_lis) > 1 ? py::object(feature_lis[1]) : fea0;
  py::object uni_feature_0 = panel::dropdown(feature_lis, fea0, "Feature 1:");
  py::object bi_feature_0 = panel::dropdown(feature_lis, fea0, "Feature 1:");
  py::object bi_feature_1 = panel::dropdown(feature_lis, fea1, "Feature 2:");
  // The label takes the width its words need: a box of a share of the row set it one word a line.
  auto [original_scale_uni, original_scale_uni_box] = panel::original_scale();
  auto [original_scale_bi, original_scale_bi_box] = panel::original_scale();
  py::object sliced_widget = panel::checkbox(false);
  py::object sliced_box = panel::labelled("Sliced:", sliced_widget, "60px", "40%");
  py::object setting_hbox = panel::box("HBox", listed(original_scale_bi_box, sliced_box),
                                       py::dict("justify_content"_a = "space-around", "width"_a = "90%"));

  auto explain_pdp = [self](py::dict v) { explain_effect(self, "pdp", v); };
  auto explain_ale = [self](py::dict v) { explain_effect(self, "ale", v); };
  py::dict uni = panel::controls({{"feature0", uni_feature_0}, {"original_scale", original_scale_uni}});
  py::dict bi = panel::controls({{"feature0", bi_feature_0},
                                 {"feature1", bi_feature_1},
                                 {"original_scale", original_scale_bi},
                                 {"sliced", sliced_widget}});
  py::object pdp_uni_down = panel::bind_output(explain_pdp, uni);
  py::object ale_uni_down = panel::bind_output(explain_ale, uni);
  py::object pdp_bi_down = panel::bind_output(explain_pdp, bi);
  py::object ale_bi_down = panel::bind_output(explain_ale, bi);

  auto column = [&](py::object up, const char *gap, py::object down) {
    return panel::box("VBox", listed(up, panel::margin_top(gap), down), panel::chart_column());
  };
  py::object level = panel::box("HBox", py::list(), py::dict("height"_a = "25px"));
  py::object pdp_uni_up = panel::widget("HBox")(listed(uni_feature_0, panel::margin_right("10px")));
  py::object uni_name = panel::widget("VBox")(listed(
      panel::html("<h4>Univariate:</h4>"), panel::box("Box", py::list(), py::dict("height"_a = "10px"))));
  py::object uni_row = panel::box(
      "HBox", listed(column(pdp_uni_up, "5px", pdp_uni_down), panel::margin_right("30px"), column(level, "10px", ale_uni_down), space_layout),
      py::dict("justify_content"_a = space_style));
  py::object uni_explain_all = panel::box("VBox", listed(uni_name, uni_row, original_scale_uni_box), py::dict("height"_a = "30%"));

  py::object pdp_bi_up = panel::box("HBox", listed(bi_feature_0, panel::margin_top("5px"), bi_feature_1, panel::margin_right("15px")),
                                    py::dict("width"_a = "100%", "align_items"_a = "center"));
  py::object bi_level = panel::box("HBox", py::list(), py::dict("height"_a = "25px"));
  py::object bi_name = panel::widget("VBox")(listed(
      panel::html("<h4>Bivariate:</h4>"), panel::box("Box", py::list(), py::dict("height"_a = "10px"))));
  py::object bi_row = panel::box(
      "HBox", listed(column(pdp_bi_up, "5px", pdp_bi_down), panel::margin_right("20px"), column(bi_level, "10px", ale_bi_down), space_layout),
      py::dict("justify_content"_a = space_style));
  py::object bi_explain_all = panel::box("VBox", listed(bi_name, bi_row, setting_hbox), py::dict("height"_a = "30%"));

  py::object divider = G("QbWidget").attr("divider");
  py::object global_all = panel::box("VBox", listed(vi_all, divider(), uni_explain_all, divider(), bi_explain_all),
                                     py::dict("justify_content"_a = space_style));
  return panel::add_class(global_all, "fix-img");
}

py::object local_panel(py::object self) {
  py::object space_style = self.attr("space_style");

  py::object ex_index = panel::int_box(0, 0, 10000, "30%");
  py::object index_label = panel::html("<p>Sample Index:</p>");
  py::object ui0 = panel::box("HBox", listed(index_label, panel::margin_right("5px"), ex_index),
                              py::dict("width"_a = "50%", "align_items"_a = "center"));
  py::object centered_label = panel::html("Centered:");
  py::object centered_widget = panel::checkbox(true);
  py::object fake_centered = panel::checkbox(true, "", true);
  auto [original_scale, original_scale_box] = panel::original_scale();
  py::dict row_layout("width"_a = "100%", "justify_content"_a = "flex-start");
  py::object lime_ui = panel::box("HBox", listed(centered_label, centered_widget), row_layout);
  py::object shap_ui = panel::box("HBox", listed(centered_label, fake_centered), row_layout);

  // A sample the API refuses (past the last row) leaves both charts as they were, and the box
  // goes back to the sample they show.
  panel::View index_kept;
  index_kept.put_back = listed(ex_index);
  py::object lime_name = panel::html("<h4 style=\"margin-bottom: 0px\">LIME:</h4>");
  py::object lime_out0 = panel::bind_output(
      [self](py::dict v) {
        panel::ask_and_show([&] {
          return explainer(self)("show"_a = "lime", "sample_id"_a = v["sample_id"], "centered"_a = v["centered"],
                                 "original_scale"_a = v["original_scale"], "figsize"_a = local_figsize());
        });
      },
      panel::controls({{"sample_id", ex_index}, {"centered", centered_widget}, {"original_scale", original_scale}}), index_kept);
  py::object lime_explain_all =
      panel::box("VBox", listed(lime_name, panel::margin_top("10px"), lime_ui, lime_out0), panel::chart_column());

  py::object shap_name = panel::html("<h4 style=\"margin-bottom: 0px\">SHAP:</h4>");
  py::object shap_out0 = panel::bind_output(
      [self](py::dict v) {
        panel::ask_and_show([&] { return explainer(self)("show"_a = "shap_waterfall", "sample_id"_a = v["sample_id"]); });
      },
      panel::controls({{"sample_id", ex_index}}), index_kept);
  py::object shap_explain_all = panel::box(
      "VBox", listed(shap_name, panel::margin_top("15px"), shap_ui, panel::wide_chart(shap_out0)), py::dict("width"_a = "100%"));

  py::object space_layout = panel::filler(self.attr("space_size"));
  // The two charts side by side where the page holds both, one below the other where not.
  py::object graphs = panel::box("HBox", listed(lime_explain_all, panel::margin_right("30px"), shap_explain_all, space_layout),
                                 py::dict("justify_content"_a = space_style, "flex_flow"_a = "row wrap"));
  py::object local_all = panel::box("VBox", listed(ui0, panel::margin_top("10px"), graphs, original_scale_box),
                                    py::dict("justify_content"_a = space_style));
  return panel::add_class(local_all, "checkbox-center");
}

py::object explain_all_panel(py::object self) {
  panel::Frame frame(panel::Switch::toggle);
  frame.page(kGlobal, [self] { return panel::add_class(self.attr("global_panel")(), "fix-img"); },
             "<p>Calculating global explainability...</p>")
      .page(kLocal, [self] { return panel::add_class(self.attr("local_panel")(), "fix-img"); },
            "<p>Calculating local explainability...</p>");
  return frame.eager("Calculating post-hoc statistics:", "10px").wrap("").gap("10px").build();
}

}  // namespace

PYBIND11_MODULE(reasonview, m) {
  quib::set_module(m);
  panel::bind(m, {quib::link::dashboard::component::original_scale_widget});

  py::object none = py::none();
  quib::ClassBuilder(m, "ExplainPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("reasondesk") = none, py::arg("platform") = "jupyter")
      .def("local_panel", &local_panel, "Build the local page: LIME and the SHAP waterfall of one sample.")
      .def("global_panel", &global_panel,
           "Build the global page: permutation importance, and partial dependence and ALE of one or two features.")
      .def("explain_all_panel", &explain_all_panel,
           "Build both pages behind a progress bar and return the panel with its page toggle.")
      .finish();
}
