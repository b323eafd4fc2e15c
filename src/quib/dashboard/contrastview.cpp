// quib.dashboard.contrastview: TwoSampleTestPanel, the train/test comparison dashboard over an object
// that offers `two_sample_test` and holds a prepared dataset (a DataAPI does). The user picks a
// feature (or "None" for all of them) and a distance metric; the page shows what the test draws.
// Pages follow the panel kit.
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

const char *kPanelDoc = R"(Two-sample test panel

Compares the training rows with the test rows: the distance of every feature, or the two
distributions of one chosen feature, by PSI, WD1 or KS.

Parameters
----------
recorddesk : object, default None
    What the test comes from: an object with a ``two_sample_test`` operation, the distance metrics
    it declares (``_arguments``) and a prepared ``dataset`` whose ``feature_names`` lists the
    features; a DataAPI holding prepared data is one.
platform : str, default "jupyter"
    "colab" gives a taller spacer above the chart; any other value the notebook spacing.
)";

const char *kNoDataset = "TwoSampleTestPanel needs a dataset: its recorddesk holds none (load data into the data API first).";
const char *kNotPrepared =
    "TwoSampleTestPanel compares the training rows with the test rows: prepare the data first (prepare_data).";
const char *kNone = "None";

void panel_init(py::object self, py::object recorddesk, py::object platform) {
  panel::require_api(recorddesk, "recorddesk", "TwoSampleTestPanel",
                     "an object offering two_sample_test over a dataset (a DataAPI)", "two_sample_test");
  py::object dataset = recorddesk.attr("dataset");
  if (dataset.is_none()) panel::refuse(kNoDataset);
  if (!py::hasattr(dataset, "feature_names")) panel::refuse(kNotPrepared);
  self.attr("recorddesk") = recorddesk;
  self.attr("feature_lis") = dataset.attr("feature_names");
  panel::setup(self, platform);  // platform, and the spacer height space_size
}

py::object contrastview(py::object self) {
  auto show = [self](py::dict v) {
    py::object feature = quib::str_eq(v["feature"], kNone) ? py::object(py::none()) : py::object(v["feature"]);
    panel::ask_and_tell([&] {
      return self.attr("recorddesk").attr("two_sample_test")("show_feature"_a = feature, "distance_metric"_a = v["metric"],
                                                             "figsize"_a = py::make_tuple(5, 4));
    });
  };
  py::list features = listed(kNone);
  for (py::handle f : self.attr("feature_lis")) features.append(f);
  // Each selector as wide as its label and choices: a share of the narrow page leaves the choice unreadable;
  // the second goes below the first when the column has no room for both.
  py::object feature_dropdown = panel::dropdown(features, py::str(kNone), "Feature:", "auto");
  py::object metric_dropdown =
      panel::desk_dropdown(self.attr("recorddesk"), "distance_metric", py::str("PSI"), nullptr, "Metric:", "auto");
  py::object ui = panel::box("HBox", listed(feature_dropdown, metric_dropdown),
                             py::dict("width"_a = "100%", "display"_a = "flex", "flex_flow"_a = "row wrap",
                                      "align_items"_a = "flex-start"));
  py::object name = panel::html("<h4>Two Sample Test:</h4>");
  // A refused feature (one the data set no longer holds) gives the selector back the feature whose
  // chart stays in sight, beside the notice; a choice of features applied by another panel
  // (feature selection's CONFIRM) is what the selector offers from then on.
  panel::View kept;
  kept.put_back = listed(feature_dropdown);
  py::object out =
      panel::bind_output(show, panel::controls({{"feature", feature_dropdown}, {"metric", metric_dropdown}}), kept);
  panel::offer_features(feature_dropdown, self.attr("recorddesk").attr("dataset"), listed(kNone));
  // The chart is shown unscaled where the area is as wide as it: the section is as wide as the chart.
  return panel::chart_section(listed(name, ui, G("QbWidget").attr("margin_top")(self.attr("space_size")), out), "flex-start");
}

}  // namespace

PYBIND11_MODULE(contrastview, m) {
  quib::set_module(m);
  panel::bind(m);

  py::object none = py::none();
  quib::ClassBuilder(m, "TwoSampleTestPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("recorddesk") = none, py::arg("platform") = "jupyter")
      .def("contrastview", &contrastview,
           "Build the page: the feature and metric selectors above the chart of the training against the test rows.")
      .finish();
}
