// quib.explainer.lime: local explanation of one sample of a fitted model (LIME) by the lime
// library's tabular explainer, restated as a weight per unit of each feature and an effect per
// feature, ordered by the size of the effect, and its chart of effect bars with weight stems. The
// cost is lime's neighbourhood and the model's predictions on it; this module rescales and orders.
// Its feature names and types are settled at fit by the explainers' kit.
#include <quib/args.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/explainer_kit.hpp>
#include <quib/modelcalls.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kLIMEDoc = R"(Local Interpretable Model-agnostic Explanations.

Explains one sample of a fitted regressor or classifier with a local linear model fitted by the
lime library on a neighbourhood of the sample: a weight per unit of each feature, and an effect per
feature (the weight times the sample's deviation from the training mean, or times its value). A
classifier is explained on the probability of class 1, the second of its ``classes_``, whatever
their number.

Parameters
----------
estimator : object
    The fitted regressor or classifier to explain; it is not refitted.
feature_names : list of str or None, default=None
    The feature names in column order; None names the columns "X0", "X1", ... at ``fit``.
feature_types : list of {"numerical", "categorical"} or None, default=None
    The type of each feature; None makes every feature numerical at ``fit``.
random_state : int, default=0
    Seed of the neighbourhood; the explainer is reseeded before every explanation.
)";


const char *kTitle = "Local Weights and Effects";
// Fields: the feature's name.
const char *kRowNotFinite =
    "The row to explain holds a missing or infinite value of feature {!r}: LIME explains rows of finite values only.";
const char *kPositiveColor = "#ff7f0e";
const char *kNegativeColor = "#1f77b4";

// LIME is asked for this many features: every feature of any ordinary table.
constexpr long kMostFeatures = 1000;

// ---------------------------------------------------------------- LIME

void lime_init(py::object self, py::object estimator, py::object feature_names, py::object feature_types,
               py::object random_state) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("random_state") = random_state;
  quib::explainer_kit::check_estimator(estimator);
  if (py::bool_(G("is_regressor")(estimator))) {
    self.attr("task_type") = "regression";
  } else if (py::bool_(G("is_classifier")(estimator))) {
    self.attr("task_type") = "classification";
  }
  quib::explainer_kit::set_predict_func(self, estimator);
  self.attr("x") = py::none();
  self.attr("y") = py::none();
  self.attr("cate_names") = py::list();
  self.attr("limeexplainer") = py::none();
}

py::object lime_fit(py::object self, py::object x, py::object y) {
  namespace kit = quib::explainer_kit;
  x = kit::table(self, x);
  py::ssize_t ncols = kit::fit_names(self, x, kit::Types::one_per_column);
  quib::args::check(quib::args::int_between(0, 4294967295LL), self.attr("random_state"), "random_state");
  self.attr("y") = kit::target(y, x);
  self.attr("x") = x;
  kit::set_predict_func(self, kit::model(self));  // the columns read by name, where the model was fitted on a frame
  py::object names = self.attr("feature_names");
  py::object types = self.attr("feature_types");
  py::list categorical;
  for (py::ssize_t j = 0; j < ncols; ++j) {
    if (quib::str_eq(types[py::int_(j)], "categorical")) categorical.append(j);
  }
  // The task type is read before the explainer is built: a model that is neither a regressor nor a
  // classifier has none, and fails here.
  py::object mode = self.attr("task_type");
  py::object tabular = G("lime").attr("lime_tabular").attr("LimeTabularExplainer");
  self.attr("limeexplainer") = tabular(x, "feature_names"_a = names, "discretize_continuous"_a = false,
                                       "verbose"_a = false, "mode"_a = mode,
                                       "random_state"_a = self.attr("random_state"),
                                       "categorical_features"_a = categorical);
  return py::none();
}

py::object lime_local_explain_data(py::object self, py::object x, py::object centered_given) {
  quib::args::check(quib::args::flag(), centered_given, "centered", true);
  const bool centered = py::bool_(centered_given);
  py::object np = G("np");
  py::object explainer = self.attr("limeexplainer");
  // The same seed before every explanation: the same sample draws the same neighbourhood.
  explainer.attr("random_state").attr("seed")(self.attr("random_state"));
  // A row given as a one-row table is read as its values.
  py::object sample = np.attr("ravel")(quib::explainer_kit::table(self, x));
  py::ssize_t n = py::len(sample);
  quib::args::row_length(n, py::len(explainer.attr("feature_names")));
  py::object finite = np.attr("isfinite")(np.attr("asarray")(sample, "dtype"_a = "float64"));
  py::object missing = np.attr("flatnonzero")(np.attr("logical_not")(finite));
  if (py::len(missing) != 0) {
    py::object name = py::list(explainer.attr("feature_names"))[missing[py::int_(0)].cast<std::size_t>()];
    quib::raise(G("QuibError"), py::str(kRowNotFinite).format(name));
  }
  py::object explanation = explainer.attr("explain_instance")(sample, self.attr("predict_func"),
                                                              "num_features"_a = kMostFeatures);
  // Label 1 in both modes: for a regressor lime files its coefficients under label 1 as well.
  py::object pairs = np.attr("array")(explanation.attr("local_exp")[py::int_(1)]).attr("reshape")(-1, 2);
  py::object scaler = explainer.attr("scaler");
  py::object mean = scaler.attr("mean_");
  py::object scale = scaler.attr("scale_");

  // Coefficients of lime's local model are per standard deviation; restated per unit.
  py::object weights = np.attr("zeros")(n);
  py::object positions = quib::column(pairs, 0L).attr("astype")("int64");
  weights[positions] = quib::column(pairs, 1L).attr("__truediv__")(scale[positions]);

  // A float copy: a fractional category share must not be truncated into an integer sample.
  py::object adjusted = np.attr("array")(sample, "dtype"_a = "float64");
  py::object cate_names = self.attr("cate_names");
  py::object train = np.attr("asarray")(self.attr("x"));
  py::list lime_names(explainer.attr("feature_names"));
  for (py::ssize_t i = 0; i < n; ++i) {
    if (!cate_names.contains(lime_names[std::size_t(i)])) continue;
    if (centered) {
      py::object same = quib::column(train, long(i)).attr("__eq__")(sample[py::int_(i)]);
      double share = py::float_(np.attr("mean")(same)).cast<double>();
      adjusted[py::int_(i)] = py::float_(mean[py::int_(i)]).cast<double>() + 1.0 - share;
    } else {
      adjusted[py::int_(i)] = 1.0;
    }
  }
  py::object effect = centered ? weights.attr("__mul__")(adjusted.attr("__sub__")(mean))
                               : weights.attr("__mul__")(adjusted);

  py::object order = np.attr("argsort")(np.attr("abs")(effect));
  py::object sorted_weights = weights[order];
  py::object zero = np.attr("zeros_like")(sorted_weights);
  py::dict value;
  value["feature_names"] = np.attr("array")(lime_names)[order];
  value["feature_values"] = x;
  value["effect"] = effect[order];
  // Each feature's own value, by position, so that two features of the same name keep theirs.
  value["value"] = sample[order];
  value["weight_0"] = np.attr("where")(sorted_weights.attr("__le__")(0), sorted_weights, zero);
  value["weight_1"] = np.attr("where")(sorted_weights.attr("__gt__")(0), sorted_weights, zero);
  return G("TestDataResult")("key"_a = "lime", "value"_a = value);
}

py::object lime_plot_lime(py::object explain_result, long max_show, py::object figsize) {
  py::object value = quib::explainer_kit::result_value(explain_result);
  long count = long(py::len(value["feature_names"]));
  long shown = std::clamp<long>(max_show, 0, count);
  if (figsize.is_none()) figsize = py::make_tuple(8, 0.5 * double(shown) + 1.5);
  // The arrays ascend by absolute effect: the last `shown` entries are the largest.
  auto last = [&](const char *key) {
    py::object items = G("np").attr("asarray")(value[key], "dtype"_a = "object");
    return items[py::slice(count - shown, count, 1)].attr("tolist")();
  };
  py::object fig = G("PlotHBar")().attr("plot_stem")(
      "X"_a = last("feature_names"), "height"_a = last("effect"), "value"_a = last("value"),
      "stem_value0"_a = last("weight_0"), "stem_value1"_a = last("weight_1"), "figsize"_a = figsize,
      "mid_center"_a = true, "title"_a = kTitle, "pos_color"_a = kPositiveColor, "neg_color"_a = kNegativeColor);
  G("plt").attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(lime, m) {
  quib::set_module(m);
  quib::import_as(m, "lime", "lime");
  py::module_::import("lime.lime_tabular");  // loads the submodule that fit reaches as an attribute
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::plots::PlotHBar);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "LIME", py::tuple(), kLIMEDoc)
      .def_init(&lime_init, py::arg("estimator"), py::arg("feature_names") = none, py::arg("feature_types") = none,
                py::arg("random_state") = 0)
      .def("fit", &lime_fit, py::arg("x"), py::arg("y"),
           "Keep the rows, default the names and types, and build lime's tabular explainer on the rows.")
      .def("local_explain_data", &lime_local_explain_data, py::arg("x"), py::arg("centered") = true,
           "Weights and effects of one sample, in ascending order of absolute effect (key \"lime\").")
      .def_static("plot_lime", &lime_plot_lime, py::arg("explain_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = none, "Effect bars with weight stems of the largest effects, the largest last.")
      .finish();
}
