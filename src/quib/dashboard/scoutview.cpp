// quib.dashboard.scoutview: EdaPanel, the exploratory dashboard over an object that offers `eda` and
// holds a dataset (a DataAPI does). Three sections side by side, univariate, bivariate and
// multivariate, each asking `eda` for its view whenever one of its selectors changes and showing it
// in its own area. Pages follow the panel kit.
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

const char *kPanelDoc = R"(EDA panel

Shows exploratory charts of the dataset's included features: one feature (univariate), two
features (bivariate) and their correlations (multivariate, as a heat map or a graph).

Parameters
----------
eda_api : object, default None
    What the charts come from: an object with an ``eda`` operation and a ``dataset`` whose
    ``included_feature`` lists the features; a DataAPI holding data is one.
platform : str, default "jupyter"
    "colab" gives a taller spacer above each chart; any other value the notebook spacing.
)";

const char *kNoDataset = "EdaPanel needs a dataset: its eda_api holds none (load data into the data API first).";
const char *kTwoFeatures = "EdaPanel needs at least two included features to offer a pair; the dataset includes %d.";
const char *kHeatmap = "Correlation Heatmap";
// The univariate and the bivariate charts are drawn `panel::kChartWidth` wide and shown unscaled,
// each section as wide as its chart: side by side where the page holds both, one below the other
// where not.
py::tuple pair_figsize() { return panel::chart_figsize(4.0); }
// The association matrix's heat map is drawn as wide as the others and grows taller where its names
// need it. The graph keeps the size the request fixes: nineteen circles of the size it fixes, apart
// on their ring, take about all of a column's width, and leave the names beside them no room.
py::tuple heatmap_figsize() { return panel::chart_figsize(panel::kChartWidth); }

void panel_init(py::object self, py::object eda_api, py::object platform) {
  self.attr("eda_api") = eda_api;
  panel::setup(self, platform);
  self.attr("eda_name_space") = panel::on_colab(platform) ? "30px" : "5px";
}

// The features the page offers, or a refusal naming what is missing.
py::list offered_features(py::handle self) {
  py::object api = self.attr("eda_api");
  panel::require_api(api, "eda_api", "EdaPanel", "an object offering eda over a dataset (a DataAPI)", "eda");
  py::object dataset = api.attr("dataset");
  if (dataset.is_none()) panel::refuse(kNoDataset);
  py::list features(dataset.attr("included_feature"));
  if (py::len(features) < 2) panel::refuse(py::str(kTwoFeatures).attr("__mod__")(py::len(features)).cast<std::string>());
  return features;
}

// One view: the request through the quiet path; its chart and its message in the current area.
void ask(py::handle self, py::kwargs kw) {
  panel::ask_and_tell([&] { return self.attr("eda_api").attr("eda")(**kw); });
}

py::dict section_layout(const char *width) {
  return py::dict("width"_a = width, "display"_a = "flex", "flex_flow"_a = "column", "align_items"_a = "center");
}

py::object scoutview(py::object self) {
  py::object space = self.attr("eda_name_space");
  auto spacer = [&] { return G("QbWidget").attr("margin_top")(space); };
  auto show_uni = [self](py::dict v) {
    ask(self, py::kwargs(py::dict("show"_a = "univariate", "uni_feature"_a = v["feature"], "figsize"_a = pair_figsize())));
  };
  auto show = [self](py::dict v) {
    ask(self, py::kwargs(py::dict("show"_a = "bivariate", "bi_features"_a = listed(v["feature_1"], v["feature_2"]),
                                  "figsize"_a = pair_figsize())));
  };
  auto show_mul = [self](py::dict v) {
    const bool heatmap = quib::str_eq(v["multi_type"], kHeatmap);
    py::dict kw("show"_a = "multivariate", "multi_features"_a = py::none(),
                "multi_type"_a = heatmap ? "correlation_heatmap" : "correlation_graph");
    if (heatmap) kw["figsize"] = heatmap_figsize();
    ask(self, py::kwargs(kw));
  };
  py::object uni_name = panel::html("<h4>Univariate:</h4>");
  py::object bi_name = panel::html("<h4>Bivariate:</h4>");
  py::object mul_name = panel::html("<h4>Multivariate:</h4>");
  py::list fea_lis = offered_features(self);

  py::object uni_fea = panel::dropdown(fea_lis, fea_lis[0], "", "70%");
  py::object ui0 = panel::box("HBox", listed(uni_fea), section_layout("100%"));
  py::object out0 = panel::bind_output(show_uni, panel::controls({{"feature", uni_fea}}));
  py::object uni_eda = panel::chart_section(listed(uni_name, ui0, spacer(), out0));

  py::object fea1 = panel::dropdown(fea_lis, fea_lis[0], "", "80%");
  py::object fea2 = panel::dropdown(fea_lis, fea_lis[1], "", "80%");
  py::object ui = panel::box("HBox", listed(fea1, fea2), py::dict("width"_a = "100%"));
  py::object out = panel::bind_output(show, panel::controls({{"feature_1", fea1}, {"feature_2", fea2}}));
  py::object bi_eda = panel::chart_section(listed(bi_name, ui, spacer(), out));

  py::object multi_type_widget =
      panel::switches_pages(panel::dropdown(listed(kHeatmap, "Correlation Graph"), py::str(kHeatmap), "Plot Type:", "80%"));
  py::object out2 = panel::bind_output(show_mul, panel::controls({{"multi_type", multi_type_widget}}));
  py::object ui2 = panel::box("HBox", listed(multi_type_widget), section_layout("100%"));
  // The graph keeps the size its request fixes (6 in): on a page narrower than that its area shows
  // it at that size and scrolls sideways, its names as tall as drawn, as the other charts of a fixed
  // size wider than the page are shown.
  panel::add_class(out2, "qb-wide-chart");
  py::object mul_eda = panel::section(listed(mul_name, ui2, spacer(), out2), "100%");

  // The association matrix names every feature along both sides of its map: it takes a row of its
  // own, below the other two.
  py::object eda_all_ = panel::box("HBox", listed(uni_eda, bi_eda, mul_eda),
                                   py::dict("width"_a = "100%", "justify_content"_a = "space-around",
                                            "flex_flow"_a = "row wrap"));
  py::object eda_all = panel::widget("VBox")(listed(eda_all_));
  panel::add_class(eda_all, "fix-img");
  return panel::add_class(eda_all, "card");
}

}  // namespace

PYBIND11_MODULE(scoutview, m) {
  quib::set_module(m);
  panel::bind(m);

  py::object none = py::none();
  quib::ClassBuilder(m, "EdaPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("eda_api") = none, py::arg("platform") = "jupyter")
      .def("scoutview", &scoutview,
           "Build the page: univariate, bivariate and multivariate charts of the included features.")
      .finish();
}
