// quib.explainer.pdp: partial dependence of a fitted model on one feature or a pair (PDP), its
// curve, bar and heat-map charts, individual conditional expectation (ICE) curves, and the
// pairwise H-statistic with its bar chart. Every partial dependence a view shows is one call of
// scikit-learn's brute-force partial_dependence: the cost is the model's predictions on the kept
// rows at every grid point, so the module itself only picks grids, centres and compares the
// averaged surfaces (grid by grid cells per pair) and draws. The model is asked once per batch of
// all the grid points' rows (quib.modelcalls' stacked_calls), not once per grid point, and the
// grid points' averages are made from those batches as scikit-learn makes them; the H-statistic
// stacks its pairs' cells itself, and asks them one cell a call of a model that refuses a batch or
// answers a cell otherwise alone. Names and types are settled at fit by the explainers' kit, which
// this module also hands to the ALE companion as _fit_names.
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/explainer_kit.hpp>
#include <quib/messages.hpp>
#include <quib/modelcalls.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kPDPDoc = R"(Partial dependence, ICE curves and H-statistics of a fitted model

Parameters
----------
estimator : object
    The fitted regressor or classifier to explain; it is not refitted. A classifier is explained on
    class 1, the second of its ``classes_``, whatever their number.
feature_names : list of str or None, default=None
    The feature names in column order; None names the columns "X0", "X1", ... at ``fit``.
feature_types : list of {"numerical", "categorical"} or None, default=None
    The type of each feature; None makes every feature numerical at ``fit``.
grid : int, default=20
    Grid resolution of numerical features (of every feature for ICE curves). An averaged curve or
    surface takes a categorical feature at its categories: its distinct values among the kept rows.
kind : {"average", "individual", "both"}, default="average"
    "average" computes the averaged curve or surface; the others the individual curves of one
    feature that ``plot_ice`` draws.
sample_size : int, default=2000
    The most rows that ``fit`` keeps; more are subsampled after reseeding numpy's generator with 0.
percentiles : tuple of float, default=(0, 1)
    Lower and upper percentile of a numerical feature's grid.
response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
    Which response of a classifier is explained.
)";

const char *kSameFeatures = quib::messages::SAME_FEATURES;
const char *kUnknownFeature = quib::messages::UNKNOWN_FEATURE;
const char *kIceTwoFeatures = "ICE plot does not support two features.";
const char *kFlatSurface = "PDP-2D heatmap is zero or nearly zero.";
const char *kTooMuchWork =
    "The grid asks for {:.0f} predictions ({:.0f} grid points on {:.0f} rows), more than {:.0f}: lower grid or "
    "sample_size.";
const char *kOnlyMissing = "Feature '{}' holds only missing values: there is no grid to draw it on.";
const char *kNoResponse = quib::messages::NO_RESPONSE;
const char *kBadResponseMethod = quib::messages::BAD_RESPONSE_METHOD;
const char *kAllConstant =
    "Every feature is constant on the kept rows ({} of them): no pair can have an H-statistic. Fit on rows that vary.";
const char *kNoMeanPrediction =
    "The H-statistic needs the mean prediction of a regressor or a classifier; this estimator is neither.";

const char *kPdpTitle = "Partial Dependence Plot";
const char *kIceTitle = "Individual Conditional Expectation";
const char *kHstatTitle = "Interaction Importance (H-Statistic)";
const char *kIceColor = "#2596be";

// ---------------------------------------------------------------- version switch

// The key of scikit-learn's partial-dependence result that holds the grids: releases before 1.3
// (its release candidates included) call it "values".
py::str value_key_for(py::object version_text) {
  py::object parse = G("version").attr("parse");
  bool older = py::bool_(parse(version_text).attr("__lt__")(parse("1.3")));
  return py::str(older ? "values" : "grid_values");
}

// ---------------------------------------------------------------- PDP

void pdp_init(py::object self, py::object estimator, py::object feature_names, py::object feature_types,
              py::object grid, py::object kind, py::object sample_size, py::object percentiles,
              py::object response_method) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("grid") = grid;
  self.attr("kind") = kind;
  self.attr("sample_size") = sample_size;
  self.attr("percentiles") = percentiles;
  self.attr("response_method") = response_method;
  self.attr("unique_value_") = py::none();
  self.attr("x") = py::none();
}

// The names and types of an explainer fitted on `x`, settled as PDP's fit settles its own. The ALE
// companion, which the same view builds with the same names and types, calls this rather than keep
// a second copy of the defaults and checks.
py::object pdp_fit_names(py::object explainer, py::object x) {
  namespace kit = quib::explainer_kit;
  kit::fit_names(explainer, x, kit::Types::one_per_column);
  return py::none();
}

py::object pdp_fit(py::object self, py::object x) {
  namespace args = quib::args;
  py::object np = G("np");
  x = quib::explainer_kit::table(self, x);
  pdp_fit_names(self, x);
  // A grid needs two points; larger grids are bounded by the work they ask (check_work).
  args::check(args::int_at_least(2), self.attr("grid"), "grid", true);
  args::check(args::one_of(py::make_tuple("average", "individual", "both")), self.attr("kind"), "kind", true);
  args::check(args::positive_int(), self.attr("sample_size"), "sample_size", true);
  py::tuple shape = x.attr("shape");
  long n = shape[0].cast<long>();
  long size = std::min<long>(n, self.attr("sample_size").cast<long>());
  if (size < n) {
    // Reseeding makes a second fit on the same rows keep the same subsample, in the same order.
    np.attr("random").attr("seed")(0);
    py::object rows = np.attr("random").attr("choice")(n, size, "replace"_a = false);
    self.attr("x") = x[rows];
  } else {
    self.attr("x") = x;
  }
  return py::none();
}

// Position of the first feature named `name`; an unknown name fails with numpy's index error. The
// names are compared one by one, so that a list given as a name is unknown like any other rather
// than broadcast against the names.
py::object position_of(py::object self, py::handle name) {
  py::object np = G("np");
  py::list hits;
  py::ssize_t j = 0;
  for (py::handle feature : self.attr("feature_names")) {
    const int equal = PyObject_RichCompareBool(feature.ptr(), name.ptr(), Py_EQ);
    if (equal < 0) PyErr_Clear();  // a comparison that cannot be told true (an array's) is no match
    if (equal == 1) hits.append(j);
    ++j;
  }
  if (hits.empty()) quib::raise(G("QuibError"), py::str(kUnknownFeature).attr("__mod__")(py::make_tuple(name)));
  return np.attr("array")(hits, "dtype"_a = "int64")[py::int_(0)];
}

bool is_categorical(py::object self, py::handle position) {
  return quib::str_eq(py::object(self.attr("feature_types")[position]), "categorical");
}

// The values of one column of the kept rows that are not missing.
py::object present_values(py::object self, py::handle position) {
  py::object col = quib::column(self.attr("x"), position);
  py::object values = col[G("pd").attr("notna")(col)];
  if (py::len(values) == 0) {
    py::object name = self.attr("feature_names")[position];
    quib::raise("QuibError", py::str(kOnlyMissing).format(name));
  }
  return values;
}

// The sorted distinct values of one column of the kept rows; a missing value is not a level.
py::object distinct_values(py::object self, py::handle position) {
  return G("np").attr("unique")(present_values(self, position));
}

// A resolution as a number, NaN when it is none (scikit-learn then refuses it in its own words).
double number_or_nan(py::handle value) {
  if (!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value)) return std::nan("");
  return value.cast<double>();
}

// The grids chosen here rather than by scikit-learn. With `at_categories` (the averaged requests) a
// categorical feature's grid is its categories: its distinct values among the kept rows, so that
// no point falls between two categories however they are coded (scikit-learn spaces its points
// evenly between the percentiles once there are as many values as the resolution). A feature
// holding missing values gets its grid from its present values, by the rule scikit-learn applies
// to a complete column (its distinct values when fewer than the resolution, otherwise evenly
// spaced between the percentiles); left to scikit-learn, the grid would be all NaN.
py::dict custom_grids(py::object self, py::list features, py::object resolution, bool at_categories,
                      py::object percentiles) {
  py::object np = G("np");
  py::dict custom;
  for (py::handle position : features) {
    if (at_categories && is_categorical(self, position)) {
      custom[position] = distinct_values(self, position);
      continue;
    }
    py::object col = quib::column(self.attr("x"), position);
    if (!py::bool_(G("pd").attr("isna")(col).attr("any")())) continue;
    py::object values = present_values(self, position);
    py::object levels = np.attr("unique")(values);
    if (double(py::len(levels)) < number_or_nan(resolution)) {
      custom[position] = levels;
      continue;
    }
    py::object bounds = G("mquantiles")(values.attr("astype")("float64"), "prob"_a = percentiles);
    custom[position] = np.attr("linspace")(bounds[py::int_(0)], bounds[py::int_(1)], resolution);
  }
  return custom;
}

// The brute-force method predicts on every kept row once per grid point: a grid whose points times
// rows pass this bound would run for hours, so it is refused before the model is asked.
constexpr double kMostPredictions = 2e8;

void check_work(py::object self, py::list features, py::object resolution, bool at_categories) {
  double points = 1;
  for (py::handle position : features) {
    double distinct = double(py::len(distinct_values(self, position)));
    double wanted = number_or_nan(resolution);
    if (std::isnan(wanted)) return;  // scikit-learn refuses such a resolution in its own words
    points *= (at_categories && is_categorical(self, position)) || distinct < wanted ? distinct : wanted;
  }
  double rows = double(py::len(self.attr("x")));
  if (points * rows > kMostPredictions) {
    quib::raise("QuibError", py::str(kTooMuchWork).format(points * rows, points, rows, kMostPredictions));
  }
}

// The partial dependence as scikit-learn returns it, refused when the model returned NaN or infinity
// on some row: every average over that row is NaN, and the figure would come back empty. Of a
// classifier of three or more classes, which scikit-learn answers with one output per class, only
// class 1's is kept (the second of its classes, as for two classes), so that the result has the
// one output of a binary classifier's.
py::object explained_outputs(py::object self, py::object outputs) {
  const char *first = outputs.contains("average") ? "average" : "individual";  // "individual" asks no average
  const bool per_class = py::len(outputs[first]) > 1 && py::bool_(G("is_classifier")(self.attr("estimator")));
  for (const char *key : {"average", "individual"}) {
    if (!outputs.contains(key)) continue;
    if (per_class) outputs[key] = outputs[key][py::slice(1, 2, 1)];
    G("finite_predictions")(outputs[key]);
  }
  return outputs;
}

// scikit-learn's brute-force partial_dependence of the kept rows with these options, its grid
// points' predictions asked of the model in a few stacked calls.
py::object brute_dependence(py::object self, py::object features, py::dict options) {
  options["X"] = self.attr("x");
  options["features"] = features;
  options["method"] = "brute";
  options["response_method"] = self.attr("response_method");
  py::cpp_function run([options](py::object model) { return G("partial_dependence")(model, **options); });
  py::object estimator = quib::explainer_kit::model(self);
  return explained_outputs(self, G("stacked_calls")(estimator, run, G("dependence_assembly")(estimator)));
}

py::object partial_dependence_of(py::object self, py::list features, py::object resolution, bool at_categories) {
  check_work(self, features, resolution, at_categories);
  py::dict custom = custom_grids(self, features, resolution, at_categories, self.attr("percentiles"));
  return brute_dependence(self, features,
                          py::dict("percentiles"_a = self.attr("percentiles"), "grid_resolution"_a = resolution,
                                   "custom_values"_a = py::len(custom) ? py::object(custom) : py::object(py::none()),
                                   "kind"_a = self.attr("kind")));
}

py::object pdp_result(py::object feature0, py::object feature1, py::object outputs, py::list grids, py::object type) {
  py::dict value;
  value["feature0"] = feature0;
  value["feature1"] = feature1;
  value["outputs"] = outputs;
  value["grid_values"] = grids;
  value["type"] = type;
  return G("TestDataResult")("key"_a = "pdp", "value"_a = value);
}

py::object pdp_explain(py::object self, py::object feature_name0, py::object feature_name1) {
  py::object i0 = position_of(self, feature_name0);
  py::object key = G("PDP_VALUE_KEY");
  py::object types = self.attr("feature_types");
  bool average = quib::str_eq(self.attr("kind"), "average");
  if (average && feature_name1.is_none()) {
    py::object resolution = self.attr("grid");
    if (is_categorical(self, i0)) {
      resolution = py::int_(std::max<long>(2, long(py::len(distinct_values(self, i0)))));
    }
    py::object outputs = partial_dependence_of(self, py::make_tuple(i0), resolution, true);
    py::list grids;
    grids.append(outputs[key][py::int_(0)]);
    return pdp_result(feature_name0, feature_name1, outputs, grids, types[i0]);
  }
  if (average) {
    if (quib::py_eq(feature_name0, feature_name1)) quib::raise("QuibError", kSameFeatures);
    py::object i1 = position_of(self, feature_name1);
    py::list unique_values;
    long resolution = 2;
    for (py::object position : {i0, i1}) {
      if (is_categorical(self, position)) {
        py::object u = distinct_values(self, position);
        resolution = std::max<long>(resolution, long(py::len(u)));
        unique_values.append(u);
      } else {
        resolution = std::max<long>(resolution, self.attr("grid").cast<long>());
        unique_values.append(py::list());
      }
    }
    self.attr("unique_value_") = unique_values;
    py::object outputs = partial_dependence_of(self, py::make_tuple(i0, i1), py::int_(resolution), true);
    py::object surface = outputs["average"][py::int_(0)];
    py::object np = G("np");
    py::object spread = np.attr("max")(surface) - np.attr("min")(surface);
    if (quib::py_eq(spread, py::int_(0))) quib::raise("QuibInfo", kFlatSurface);
    py::list grids;
    grids.append(outputs[key][py::int_(0)]);
    grids.append(outputs[key][py::int_(1)]);
    return pdp_result(feature_name0, feature_name1, outputs, grids, py::str("pairwise"));
  }
  if (!feature_name1.is_none()) quib::raise("QuibError", kIceTwoFeatures);
  // ICE keeps scikit-learn's grid of `grid` points, categorical features included.
  py::object outputs = partial_dependence_of(self, py::make_tuple(i0), self.attr("grid"), false);
  py::list grids;
  grids.append(outputs[key][py::int_(0)]);
  return pdp_result(feature_name0, feature_name1, outputs, grids, types[i0]);
}

// ---------------------------------------------------------------- curve, bar and heat-map charts

// Title, horizontal label, ticks in original units, layout and show of a curve or bar chart.
py::object finish_curve(py::object fig, py::object feature, py::object scaler, const char *title) {
  py::object plt = G("plt");
  plt.attr("title")(title, "fontsize"_a = 15);
  plt.attr("xlabel")(feature, "fontsize"_a = 12);
  if (!scaler.is_none()) {
    G("scale_plot_ticks")("ax"_a = plt.attr("gca")(), "feature"_a = feature, "scaler"_a = scaler, "axis"_a = 0);
  }
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

// The heat map titled as asked. A heat map whose plot_interpret takes no title gets it set on its
// first axes afterwards.
py::object titled_heatmap(py::object heat, py::dict kwargs, const char *title) {
  py::object method = heat.attr("plot_interpret");
  py::object parameters = py::module_::import("inspect").attr("signature")(method).attr("parameters");
  bool takes_title = parameters.contains("title");
  for (py::handle p : parameters.attr("values")()) {
    if (quib::py_eq(p.attr("kind"), p.attr("VAR_KEYWORD"))) takes_title = true;
  }
  if (takes_title) {
    kwargs["title"] = title;
    return method(**kwargs);
  }
  py::object fig = method(**kwargs);
  py::list axes = fig.attr("axes");
  if (py::len(axes) > 0) axes[0].attr("set_title")(title);
  return fig;
}

py::object pdp_plot_pdp(py::object explain_result, py::object sliced_line, py::object scaler, py::object figsize) {
  quib::args::check(quib::args::size(), figsize, "figsize");
  // Read by a pair's heat map only, yet refused on every chart: a value that is no flag is a mistake
  // whichever chart it reaches.
  quib::args::check(quib::args::flag(), sliced_line, "sliced_line");
  py::object np = G("np");
  py::object plt = G("plt");
  py::object value = quib::explainer_kit::result_value(explain_result);
  py::object grids = value["grid_values"];
  py::object surface = value["outputs"]["average"][py::int_(0)];
  py::object feature0 = value["feature0"];
  py::object feature1 = value["feature1"];
  if (feature1.is_none()) {
    py::object fig = plt.attr("figure")("figsize"_a = figsize);
    py::object grid0 = grids[py::int_(0)];
    if (quib::str_eq(value["type"], "categorical")) {
      py::list labels;
      for (py::handle v : grid0.attr("tolist")()) labels.append(py::str(v));
      plt.attr("bar")(labels, surface.attr("tolist")());
    } else {
      plt.attr("plot")(grid0, surface);
    }
    return finish_curve(fig, feature0, scaler, kPdpTitle);
  }
  py::object grid0 = grids[py::int_(0)];
  py::object grid1 = grids[py::int_(1)];
  auto collapsed = [&](py::object g) { return quib::py_eq(np.attr("min")(g), np.attr("max")(g)); };
  if (collapsed(grid0)) {
    py::object fig = plt.attr("figure")("figsize"_a = figsize);
    plt.attr("plot")(grid1.attr("tolist")(), surface[py::int_(0)]);
    return finish_curve(fig, feature1, scaler, kPdpTitle);
  }
  if (collapsed(grid1)) {
    py::object fig = plt.attr("figure")("figsize"_a = figsize);
    plt.attr("plot")(grid0, quib::column(surface, 0L));
    return finish_curve(fig, feature0, scaler, kPdpTitle);
  }
  py::list extent;
  extent.append(np.attr("min")(grid0));
  extent.append(np.attr("max")(grid0));
  extent.append(np.attr("min")(grid1));
  extent.append(np.attr("max")(grid1));
  py::object heat =
      G("PlotHeatmap")("feature_name0"_a = feature0, "feature_name1"_a = feature1, "sliced_line"_a = sliced_line);
  py::dict kwargs("mat_value"_a = surface, "extent"_a = extent, "X"_a = grid0, "Y"_a = grid1,
                  "importance"_a = py::none(), "figsize"_a = figsize, "scaler"_a = scaler);
  return titled_heatmap(heat, kwargs, kPdpTitle);
}

// ---------------------------------------------------------------- ICE curves

py::object pdp_plot_ice(py::object explain_result, py::object sample_size, py::object scaler, py::object figsize) {
  // 0 draws no curve.
  quib::args::check(quib::args::int_at_least(0), sample_size, "sample_size", true);
  quib::args::check(quib::args::size(), figsize, "figsize");
  py::object np = G("np");
  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  py::object value = quib::explainer_kit::result_value(explain_result);
  py::object outputs = value["outputs"];
  py::object individual = outputs["individual"];
  py::object grid = outputs[G("PDP_VALUE_KEY")][py::int_(0)];
  long n = py::tuple(individual.attr("shape"))[1].cast<long>();
  std::vector<py::object> curves;
  curves.reserve(std::size_t(n));
  for (long r = 0; r < n; ++r) curves.push_back(np.attr("ravel")(individual[py::make_tuple(0, r)]));
  if (!value["feature1"].is_none()) return fig;
  // Drawn from numpy's process-wide generator as it stands: the caller decides the seed.
  py::object count = quib::builtins("min")(sample_size, n);
  py::object sample = np.attr("random").attr("choice")(np.attr("arange")(0, n), count, "replace"_a = false);
  for (py::handle r : sample) {
    long row = r.cast<long>();
    plt.attr("plot")(grid, curves[std::size_t(row)], "linewidth"_a = 0.5, "color"_a = kIceColor, "alpha"_a = 0.5);
  }
  return finish_curve(fig, value["feature0"], scaler, kIceTitle);
}

// ---------------------------------------------------------------- H-statistic

// The response explained, one value per row: a classifier's class 1 (the second of its classes,
// whatever their number) among its probabilities or decision values, the one decision value of a
// binary classifier, a regressor's first output.
py::object explained_output(py::object predictions, bool classifier) {
  py::object np = G("np");
  predictions = np.attr("asarray")(predictions);
  if (py::len(predictions.attr("shape")) == 1) return predictions;
  long columns = py::tuple(predictions.attr("shape"))[1].cast<long>();
  py::slice all{py::none(), py::none(), py::none()};
  return predictions[py::make_tuple(all, classifier && columns >= 2 ? 1 : 0)];
}

// The model's mean response over the kept rows: what every partial dependence is centred on.
py::object mean_prediction(py::object self) {
  py::object np = G("np");
  py::object estimator = G("model_calls")(quib::explainer_kit::model(self));
  py::object x = self.attr("x");
  if (py::bool_(G("is_regressor")(estimator))) return np.attr("mean")(estimator.attr("predict")(x));
  if (!py::bool_(G("is_classifier")(estimator))) quib::raise("QuibError", kNoMeanPrediction);
  py::object getattr = quib::builtins("getattr");
  bool has_proba = !getattr(estimator, "predict_proba", py::none()).is_none();
  bool has_decision = !getattr(estimator, "decision_function", py::none()).is_none();
  py::object method = self.attr("response_method");
  auto mean_of = [&](const char *response) {
    return np.attr("mean")(explained_output(estimator.attr(response)(x), true));
  };
  if (quib::str_eq(method, "auto")) {
    if (has_proba) return mean_of("predict_proba");
    if (has_decision) return mean_of("decision_function");
    quib::raise("QuibError", kNoResponse);
  }
  if (quib::str_eq(method, "predict_proba")) return mean_of("predict_proba");
  if (quib::str_eq(method, "decision_function")) return mean_of("decision_function");
  quib::raise("QuibError", kBadResponseMethod);
}


// The most values (rows x features) that one stacked batch of a pair's grid holds: 64 MiB of doubles.
constexpr long kBatchValues = 8L << 20;

// The model's response as scikit-learn's brute-force partial dependence asks it: a regressor's
// predictions, a classifier's probabilities or decision values (explained_output takes the column
// explained). It is handed rows made for the call alone (a pair's cells stacked), which are not
// copied again.
py::object response_of(py::object self) {
  py::object model = quib::explainer_kit::model(self);
  py::object estimator = G("model_calls")(model);
  const char *name = "predict";
  if (!py::bool_(G("is_regressor")(estimator))) {
    py::object method = self.attr("response_method");
    py::object getattr = quib::builtins("getattr");
    bool proba = quib::str_eq(method, "predict_proba") ||
                 (quib::str_eq(method, "auto") && !getattr(estimator, "predict_proba", py::none()).is_none());
    name = proba ? "predict_proba" : "decision_function";
  }
  return G("model_method")(model, name, "copy"_a = false);
}

// How the pairs' cells reach the model: stacked in batches until the model refuses a batch (a
// model that takes at most so many rows a call) or answers one cell's rows otherwise when they are
// asked alone (a model whose answer for a row depends on the other rows of its call, checked once,
// on the first batch of several cells); from then on, one cell a call, as partial dependence asks
// a model one grid point a call.
struct CellCalls {
  bool checked = false;
  bool one_a_call = false;
};

// The averaged partial dependence of the pair (i, j) on the grids of its two one-way curves (the
// grid scikit-learn builds for the pair is their product), with the kept rows stacked once per grid
// cell so that the model is asked once per batch rather than once per cell. A batch holds at most
// kBatchValues values, and at least one cell; one cell only once `calls` says so.
py::object stacked_pair(py::object self, py::object respond, bool classifier, long i, long j, py::object grid_i,
                        py::object grid_j, CellCalls &calls) {
  py::object np = G("np");
  py::object x = self.attr("x");
  py::tuple shape = x.attr("shape");
  const long n = shape[0].cast<long>(), p = shape[1].cast<long>();
  py::object values_i = np.attr("repeat")(grid_i, py::len(grid_j));
  py::object values_j = np.attr("tile")(grid_j, py::len(grid_i));
  const long cells = long(py::len(values_i));
  const long per_batch = calls.one_a_call ? 1 : std::max<long>(1, kBatchValues / std::max<long>(1, n * p));
  py::list means;  // joined at the end, in the model's own precision (float32 for some boosters)
  py::slice all{py::none(), py::none(), py::none()};
  for (long start = 0; start < cells; start += per_batch) {
    const long stop = std::min(cells, start + per_batch), count = stop - start;
    py::slice part(start, stop, 1);
    py::object rows = np.attr("tile")(x, py::make_tuple(count, 1));
    rows[py::make_tuple(all, i)] = np.attr("repeat")(values_i[part], n);
    rows[py::make_tuple(all, j)] = np.attr("repeat")(values_j[part], n);
    py::object answers;
    if (count == 1) {
      answers = respond(rows);
    } else {
      py::slice last((count - 1) * n, count * n, 1);
      py::object alone = calls.checked ? py::object(py::none()) : py::object(rows[last].attr("copy")());
      try {
        answers = respond(rows);
      } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        calls.one_a_call = true;  // the model refused the batch: a cell's own call says whether it takes it
        return stacked_pair(self, respond, classifier, i, j, grid_i, grid_j, calls);
      }
      if (!alone.is_none()) {
        calls.checked = true;
        if (py::bool_(G("answered_otherwise")(respond(alone), np.attr("asarray")(answers)[last]))) {
          calls.one_a_call = true;
          return stacked_pair(self, respond, classifier, i, j, grid_i, grid_j, calls);
        }
      }
    }
    py::object predictions = G("finite_predictions")(explained_output(answers, classifier));
    means.append(predictions.attr("reshape")(py::make_tuple(count, n)).attr("mean")("axis"_a = 1));
  }
  return np.attr("concatenate")(means).attr("reshape")(py::make_tuple(py::len(grid_i), py::len(grid_j)));
}

// The averaged partial dependence of the given positions, with scikit-learn's grids between its
// default percentiles (5 % and 95 %); a feature holding missing values gets the grid scikit-learn
// would give its present values.
py::object averaged_with_grids(py::object self, py::list features) {
  py::dict options("grid_resolution"_a = self.attr("grid"), "kind"_a = "average");
  py::dict custom = custom_grids(self, features, self.attr("grid"), false, py::make_tuple(0.05, 0.95));
  if (py::len(custom)) options["custom_values"] = custom;
  return brute_dependence(self, features, options);
}

// The averaged partial dependence of the given positions on scikit-learn's own grid.
py::object averaged(py::object self, py::list features) {
  return averaged_with_grids(self, features)["average"][py::int_(0)];
}

struct PairValue {
  py::tuple names;
  double value;
};

py::object pdp_calculate_hstatistics(py::object self) {
  py::object np = G("np");
  py::object names = self.attr("feature_names");
  long p = py::tuple(self.attr("x").attr("shape"))[1].cast<long>();
  // Over rows where nothing varies (a single row, say) every pair would be 0/0: said in words
  // rather than as a table of NaN.
  if (p >= 2) {
    py::object kept = np.attr("asarray")(self.attr("x"));
    py::object distinct = G("pd").attr("DataFrame")(kept).attr("nunique")("dropna"_a = false);
    bool varies = py::bool_(distinct.attr("gt")(1).attr("any")());
    if (!varies) quib::raise("QuibError", py::str(kAllConstant).format(py::len(kept)));
  }
  // With one feature there is no pair, so no centring is needed (nor asked of the estimator).
  py::object mean = p >= 2 || py::bool_(G("is_regressor")(self.attr("estimator"))) ||
                            py::bool_(G("is_classifier")(self.attr("estimator")))
                        ? G("finite_predictions")(mean_prediction(self))
                        : py::object(py::none());
  py::dict one_way;
  py::object table = np.attr("zeros")(py::make_tuple(p, p));
  table[np.attr("diag_indices")(p)] = np.attr("nan");
  std::vector<PairValue> pairs;
  py::object shape_column = py::make_tuple(-1, 1);
  py::object shape_row = py::make_tuple(1, -1);
  // Kept rows held as a numpy array are stacked per pair; others (a frame) go through scikit-learn
  // cell by cell, as its own checks and the model's column names then expect.
  const bool stack = py::isinstance(self.attr("x"), np.attr("ndarray"));
  py::object respond = stack && p >= 2 ? response_of(self) : py::object(py::none());
  const bool classifier = p >= 2 && py::bool_(G("is_classifier")(self.attr("estimator")));
  py::dict grids;
  auto one_way_of = [&](long position, py::object name) {
    if (one_way.contains(name)) return;
    py::object outputs = averaged_with_grids(self, py::make_tuple(position));
    one_way[name] = py::object(outputs["average"][py::int_(0)]) - mean;
    grids[name] = outputs[G("PDP_VALUE_KEY")][py::int_(0)];
  };
  // Every pair is a grid of predictions over all kept rows: many features take minutes.
  quib::Progress bar(p * (p - 1) / 2, "H-statistic pairs");
  CellCalls calls;
  for (long i = 0; i < p; ++i) {
    for (long j = i + 1; j < p; ++j, bar.step()) {
      py::object name1 = names[py::int_(i)];
      py::object name2 = names[py::int_(j)];
      one_way_of(i, name1);
      one_way_of(j, name2);
      py::object two = (stack ? stacked_pair(self, respond, classifier, i, j, grids[name1], grids[name2], calls)
                              : averaged(self, py::make_tuple(i, j))) -
                       mean;
      py::object pure = two - one_way[name1].attr("reshape")(shape_column) - one_way[name2].attr("reshape")(shape_row);
      // Divided here, not by numpy: a pair the model ignores is 0/0, whose NaN is the answer, and
      // numpy would print its "invalid value" warning over the view. A flat joint effect has no
      // statistic whatever rounding leaves in the one-way curves (a class's probability averaged
      // among the others' is not always the mean of its own column to the last bit).
      const double joint = np.attr("sum")(two * two).cast<double>();
      const double value = joint == 0.0 ? std::nan("") : np.attr("sum")(pure * pure).cast<double>() / joint;
      table[py::make_tuple(i, j)] = value;
      table[py::make_tuple(j, i)] = value;
      pairs.push_back({py::make_tuple(name1, name2), value});
    }
  }
  // Largest first, equal values in pair order; pairs the model ignores give 0/0 = NaN, which
  // compares false with everything, so they are placed last explicitly.
  std::stable_sort(pairs.begin(), pairs.end(), [](const PairValue &a, const PairValue &b) {
    return !std::isnan(a.value) && (std::isnan(b.value) || a.value > b.value);
  });
  py::list pair_names, importance;
  for (const auto &pv : pairs) {
    pair_names.append(pv.names);
    importance.append(py::float_(pv.value));
  }
  py::dict value;
  value["feature_names"] = pair_names;
  value["importance"] = importance;
  value["table"] = G("pd").attr("DataFrame")(table, "index"_a = names, "columns"_a = names);
  return G("TestDataResult")("key"_a = "h_statistics", "value"_a = value);
}

py::object pdp_plot_hstats_fi(py::object explain_result, long max_show, py::object figsize) {
  py::object np = G("np");
  py::object value = quib::explainer_kit::result_value(explain_result);
  py::list labels;
  for (py::handle pair : value["feature_names"]) {
    py::tuple names = py::reinterpret_borrow<py::tuple>(pair);
    py::object first = names[0], second = names[1];
    labels.append(first + py::str(" x ") + second);
  }
  py::object importance = np.attr("array")(value["importance"]);
  py::object mask = importance.attr("__gt__")(0);
  py::list kept_labels(np.attr("array")(labels)[mask].attr("tolist")());
  py::list kept_values(importance[mask].attr("tolist")());
  long shown = std::clamp<long>(max_show, 0, long(py::len(kept_values)));
  py::list x, height;
  for (long k = shown - 1; k >= 0; --k) {
    x.append(kept_labels[std::size_t(k)]);
    height.append(kept_values[std::size_t(k)]);
  }
  return G("PlotHBar")().attr("plot")("X"_a = x, "height"_a = height, "title"_a = kHstatTitle, "figsize"_a = figsize);
}

}  // namespace

PYBIND11_MODULE(pdp, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sklearn", "sklearn");
  quib::import_as(m, "version", "packaging.version");  // from packaging import version
  quib::import_from(m, "itertools", "combinations");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.inspection", "partial_dependence");
  quib::import_from(m, "scipy.stats.mstats", "mquantiles");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, quib::link::checks::finite_predictions);
  quib::import_from(m, quib::link::modelcalls::model_calls);
  quib::import_from(m, quib::link::modelcalls::stacked_calls);
  quib::import_from(m, quib::link::modelcalls::dependence_assembly);
  quib::import_from(m, quib::link::modelcalls::answered_otherwise);
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::plots::scale_plot_ticks);
  quib::import_from(m, quib::link::plots::PlotHBar);
  quib::import_from(m, quib::link::plots::PlotHeatmap);

  m.attr("PDP_VALUE_KEY") = "grid_values";
  m.attr("_sklearn_version") = m.attr("sklearn").attr("__version__");
  m.attr("PDP_VALUE_KEY") = value_key_for(m.attr("_sklearn_version"));

  m.def("_fit_names", &pdp_fit_names, py::arg("explainer"), py::arg("x"),
        "Default and check an explainer's feature_names and feature_types against the table x.");

  py::object none = py::none();
  py::object figsize = py::make_tuple(8, 6);
  quib::ClassBuilder(m, "PDP", py::tuple(), kPDPDoc)
      .def_init(&pdp_init, py::arg("estimator"), py::arg("feature_names") = none, py::arg("feature_types") = none,
                py::arg("grid") = 20, py::arg("kind") = "average", py::arg("sample_size") = 2000,
                py::arg("percentiles") = py::make_tuple(0, 1), py::arg("response_method") = "auto")
      .def("fit", &pdp_fit, py::arg("x"),
           "Keep the rows (at most sample_size, drawn after reseeding numpy with 0) and default names and types.")
      .def("explain", &pdp_explain, py::arg("feature_name0"), py::arg("feature_name1") = none,
           "Partial dependence on one feature or a pair, or the ICE curves of one feature (key \"pdp\").")
      .def_static("plot_pdp", &pdp_plot_pdp, py::arg("explain_result"), py::arg("sliced_line") = false,
                  py::arg("scaler") = none, py::arg("figsize") = figsize,
                  "Curve or bars of one feature, heat map of a pair.")
      .def_static("plot_ice", &pdp_plot_ice, py::arg("explain_result"), py::arg("sample_size") = 500,
                  py::arg("scaler") = none, py::arg("figsize") = figsize,
                  "At most sample_size individual curves, drawn from numpy's process-wide generator.")
      .def("calculate_hstatistics", &pdp_calculate_hstatistics,
           "Squared H-statistic of every pair of features on the partial-dependence grid (key \"h_statistics\").")
      .def_static("plot_hstats_fi", &pdp_plot_hstats_fi, py::arg("explain_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = figsize, "Bars of the strongest positive interactions, the strongest last.")
      .finish();
}
