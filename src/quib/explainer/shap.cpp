// quib.explainer.shap: SHAP values of a fitted model (SHAP), computed by the shap library, and
// their scatter, waterfall, bar and beeswarm views. The library picks the algorithm for the model
// it is given (the package's boosted trees are given as trees); when it cannot, the model's
// prediction function is explained exactly (up to 15 features) or by the kernel method.
// scikit-learn's gradient-boosted regressors and binary classifiers are the exception: the
// library's tree algorithm misses their values, so they are computed here, exactly, from the
// model's own trees by the tree Shapley kernels, on the same background and in the form the library
// gives. Their classifiers of three or more classes, which the library refuses, are explained on
// the probability of class 1: up to 15 features from their own trees, with the values and the
// background rows of the exact fallback, past that by the kernel method. This module chooses,
// samples, takes the positive class of a classifier and draws. Its feature names are settled at
// fit by the explainers' kit.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/explainer/utils.hpp>
#include <quib/kit/explainer_kit.hpp>
#include <quib/modelcalls.hpp>
#include <quib/modelform.hpp>
#include <quib/messages.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/shapley_py.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kSHAPDoc = R"(SHAP values of a fitted model

Explains a fitted regressor or binary classifier with SHAP values of the shap library: global values
on a sample of the fitted rows, and local values of one row, with their scatter, waterfall, bar and
beeswarm views. A classifier is explained for class 1: scikit-learn's gradient-boosted classifiers
of two classes on its log-odds, those of three or more classes on its probability.

Parameters
----------
estimator : object
    The fitted regressor or binary classifier to explain; it is not refitted.
feature_names : list of str or None, default=None
    The feature names in column order; None names the columns "X0", "X1", ... at ``fit``.
masker_sample_size : int or None, default=500
    The most background rows the masker keeps; None keeps the shap library's default.
sample_size : int or None, default=500
    The most rows on which global values are computed; None uses every row.
random_state : int, default=0
    Kept for reference; the samples are drawn with the shap library's own seed.
)";

const char *kUnsupportedTag = "Unsupported value of shap_tag.";
const char *kUnsupportedEstimatorGlobal = "Unsupported type of estimator.";
const char *kUnsupportedEstimatorLocal = "Unsupported value of estimator.";

const char *kRowMissing =
    "The row holds NaN in {}, which this model's explanation cannot take: its SHAP values come out NaN. Give a "
    "value for every feature.";

// Fields: the model's class, the sum of a row's SHAP values with the base value, the model's output
// for that row.
const char *kNotAdditive =
    "The SHAP values of {} do not add up to its output: on a row explained, the shap library's tree algorithm "
    "gives SHAP values that sum to {:.6g} with the base value, while the model's raw output there is {:.6g}. "
    "They would misstate each feature's share, so none are given. Explain this model another way (permutation "
    "importance, partial dependence, ALE or LIME), or explain a model of another kind with SHAP.";

// Fields: the model's class, the sum of a row's SHAP values with the base value, what they explain
// (kRawOutput or kProbabilityOf), the model's value of it for that row.
const char *kTreesChanged =
    "The SHAP values of {} do not add up to its output: on a row explained, the values of the trees read when "
    "the explainer was fitted sum to {:.6g} with the base value, while the model's {} there is {:.6g}. "
    "The model has changed since: fit the explainer again.";
const char *kRawOutput = "raw output";
const char *kProbabilityOf = "probability of class {}";

const char *kForestDoc = R"(Exact interventional SHAP values of scikit-learn's gradient-boosted trees

Called on rows, gives the explanation the shap library's tree algorithm would give with the same
independent masker: each feature's Shapley value of the model's raw output (the log-odds of a
classifier), averaged over the background rows, computed from the model's trees. With an output
k, the values are those of the probability of class k (the softmax of the raw outputs), as the
library's exact explainer of predict_proba gives them over the same background rows.
)";

const char *kOther = "other";
const char *kKernel = "kernel";

// Past this many features the kernel method takes the place of the exact one.
constexpr long kMostExactFeatures = 15;
// Rows explained one slice at a time (with a progress bar) by the explainers that explain each row
// on its own.
constexpr long kSlices = 20;

// ---------------------------------------------------------------- helpers

bool tag_is(py::object self, const char *tag) { return quib::str_eq(self.attr("shap_tag"), tag); }

// The tag of a fitted explainer, or the error for any other.
void require_tag(py::object self) {
  if (!tag_is(self, kKernel) && !tag_is(self, kOther)) quib::raise("QuibError", kUnsupportedTag);
}

bool is_regressor(py::object self) { return py::bool_(G("is_regressor")(self.attr("estimator"))); }
bool is_classifier(py::object self) { return py::bool_(G("is_classifier")(self.attr("estimator"))); }

// Output `k` of what the kernel explainer returns for several outputs: older shap releases give a
// list with one array per output, newer ones one array whose last axis is the output. Indexing the
// array itself would pick a row (or, for one row, a feature) instead of an output.
py::object output_of(py::handle values, long k) {
  if (py::isinstance<py::list>(values) || py::isinstance<py::tuple>(values)) return values[py::int_(k)];
  py::object array = G("np").attr("asarray")(values);
  py::tuple index = py::make_tuple(py::ellipsis(), k);
  return array[index];
}

// A regressor's kernel values and base value. A prediction of one number per row gives a
// floating-point base value and values as they are; a prediction given as a column gives one
// output, which is taken out so that the explanation keeps one value per row and feature.
void regressor_output(py::handle values, py::handle expected, py::object &effect, py::object &base) {
  if (py::isinstance<py::float_>(expected) || py::isinstance(expected, G("np").attr("floating"))) {
    effect = py::reinterpret_borrow<py::object>(values);
    base = py::reinterpret_borrow<py::object>(expected);
  } else {
    effect = output_of(values, 0);
    base = expected[py::int_(0)];
  }
}

// The values and the base value of the kernel explainer's answer `values` that explain the model:
// a regressor's one output, a classifier's class 1; `unsupported` for any other model.
void kernel_output(py::object self, py::handle values, const char *unsupported, py::object &effect,
                   py::object &base) {
  py::object expected = self.attr("shap_explainer").attr("expected_value");
  if (is_regressor(self)) {
    regressor_output(values, expected, effect, base);
  } else if (is_classifier(self)) {
    effect = output_of(values, 1);
    base = expected[py::int_(1)];
  } else {
    quib::raise("QuibError", unsupported);
  }
}

// An explanation with three dimensions (rows, features, outputs) reduced to output 1.
py::object positive_output(py::object explanation) {
  if (py::len(explanation.attr("shape")) == 3) {
    py::slice all{py::none(), py::none(), py::none()};
    return explanation[py::make_tuple(all, all, 1)];
  }
  return explanation;
}

// Rows as a data frame whose columns are the feature names. The rows are read by position, so a
// frame given with other column labels is never reindexed into missing values.
py::object frame_of(py::object self, py::handle rows) {
  return G("pd").attr("DataFrame")(G("np").attr("asarray")(rows), "columns"_a = self.attr("feature_names"));
}

// The "feature" entry of a global result: the first name of a list, else the argument itself. A
// feature that is not one of the names (NaN, a number, an empty list) is refused by name: recorded,
// it would be the NaN or nothing that a scatter view then draws.
py::object feature_of(py::object self, py::object features) {
  namespace args = quib::args;
  py::object names = self.attr("feature_names");
  if (features.is_none() || names.is_none()) {
    return py::isinstance<py::list>(features) && py::len(features) ? py::object(features[py::int_(0)]) : features;
  }
  py::list members(names);
  if (py::isinstance<py::list>(features)) {
    if (py::len(features) == 0) quib::raise("QuibError", args::message(args::one_of(members), features, "features"));
    args::check(args::names(members), features, "features");
    return features[py::int_(0)];
  }
  args::check(args::one_of(members), features, "features");
  return features;
}

py::object global_result(py::object self, py::object features) {
  py::dict value;
  value["feature"] = feature_of(self, features);
  value["sample_size"] = self.attr("sample_size");
  value["feature_names"] = self.attr("feature_names");
  value["shap_values"] = self.attr("shap_val");
  return G("TestDataResult")("key"_a = "global_shap", "value"_a = value);
}

void set_autolayout() { G("plt").attr("rcParams")["figure.autolayout"] = true; }

// ---------------------------------------------------------------- the boosted trees' own values

// The class name of the user's model, inside the package's reading of it (on the user's own table,
// or on the codes of its own labels).
py::object model_name(py::object self) {
  return py::type::of(G("fitted_model")(self.attr("estimator"))[py::int_(0)]).attr("__name__");
}

// The model's raw output of `rows` as (rows, outputs).
py::object raw_output(py::handle forest, py::handle rows) {
  py::object np = G("np");
  py::object raw = np.attr("asarray")(forest["raw_output"](rows), "dtype"_a = "float64");
  return raw.attr("reshape")(py::len(rows), -1);
}

// Largest gap between `a` and `b` beside the scale of `b`: what rounding leaves of two sums of
// the same leaves is far below 1e-9 of it.
bool close(py::object a, py::object b) {
  py::object np = G("np");
  double scale = 1.0 + py::float_(np.attr("max")(np.attr("abs")(b), "initial"_a = 0.0)).cast<double>();
  return py::float_(np.attr("max")(np.attr("abs")(a - b), "initial"_a = 0.0)).cast<double>() <= 1e-9 * scale;
}

// Whether the forest read from the model gives its raw output on the background rows, up to one
// constant (the model's starting raw prediction) a output.
bool reads_model(py::handle forest, py::object background) {
  py::object np = G("np");
  try {
    py::object raw = raw_output(forest, background);
    py::object prepared = forest["prepare"](background);
    quib::shapley::CheckedForest trees = quib::shapley::forest_of(prepared, py::reinterpret_borrow<py::dict>(forest));
    py::object offset = raw - quib::shapley::forest_output(prepared, trees);
    py::slice all{py::none(), py::none(), py::none()};
    return close(offset, np.attr("broadcast_to")(offset[py::make_tuple(py::slice(0, 1, 1), all)],
                                                 np.attr("shape")(offset)));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return false;
}

// Class `output`'s probability of `rows` as the model gives it.
py::object probability(py::handle forest, py::handle rows, py::handle output) {
  py::object np = G("np");
  py::object all = np.attr("asarray")(forest["probability"](rows), "dtype"_a = "float64");
  return all[py::make_tuple(py::slice(py::none(), py::none(), py::none()), output)];
}

void forest_init(py::object self, py::object forest, py::object background, py::object feature_names,
                 py::object output) {
  self.attr("forest") = forest;
  self.attr("data") = background;  // where the library's explainers keep their background
  self.attr("feature_names") = feature_names;
  self.attr("output") = output;
  py::object raw = raw_output(forest, background);
  if (output.is_none()) {
    self.attr("expected_value") = raw.attr("mean")("axis"_a = 0);
    return;
  }
  // Each output's constant beside its trees: the model's starting raw prediction.
  py::object prepared = forest["prepare"](background);
  quib::shapley::CheckedForest trees = quib::shapley::forest_of(prepared, py::reinterpret_borrow<py::dict>(forest));
  self.attr("offset") = (raw - quib::shapley::forest_output(prepared, trees)).attr("mean")("axis"_a = 0);
  self.attr("expected_value") = probability(forest, background, output).attr("mean")();
}

// The refusal of values whose sums `sums` miss the model's `output` (rows, or rows x outputs).
[[noreturn]] void refuse_changed(py::object self, py::object sums, py::object output, const std::string &what) {
  py::object np = G("np");
  py::object miss = np.attr("abs")(sums - output);
  py::object at = np.attr("unravel_index")(np.attr("argmax")(miss), np.attr("shape")(miss));
  quib::raise("QuibError", py::str(kTreesChanged)
                               .format(self.attr("model_name"), py::float_(sums[at]), what, py::float_(output[at]))
                               .cast<std::string>());
}

// The values of class `output`'s probability of the rows `data`, checked against the model's.
py::object probability_call(py::object self, py::object data) {
  py::object np = G("np");
  py::object forest = self.attr("forest");
  py::object output = self.attr("output");
  py::object model = probability(forest, data, output);  // the model refuses here what it cannot take
  py::dict trees = forest;
  py::object prepared = forest["prepare"](data);
  quib::shapley::CheckedForest checked = quib::shapley::forest_of(prepared, trees);
  py::object values = quib::shapley::probability_values(prepared, forest["prepare"](self.attr("data")), checked,
                                                         self.attr("offset"), output.cast<py::ssize_t>());
  py::object base = np.attr("full")(py::len(data), self.attr("expected_value"));
  py::object sums = values.attr("sum")("axis"_a = 1) + base;
  if (!close(sums, model)) {
    refuse_changed(self, sums, model, py::str(kProbabilityOf).format(output).cast<std::string>());
  }
  return G("shap").attr("Explanation")("values"_a = values, "base_values"_a = base, "data"_a = data,
                                       "feature_names"_a = self.attr("feature_names"));
}

py::object forest_call(py::object self, py::object rows, py::object silent) {
  (void)silent;  // the package's bar stands for the rows explained
  py::object np = G("np");
  py::object forest = self.attr("forest");
  py::object data = np.attr("asarray")(rows);
  if (!self.attr("output").is_none()) return probability_call(self, data);
  py::object raw = raw_output(forest, data);  // the model refuses here what it cannot take
  py::dict trees = forest;
  py::object prepared = forest["prepare"](data);
  quib::shapley::CheckedForest checked = quib::shapley::forest_of(prepared, trees);
  py::object values = quib::shapley::interventional_values(prepared, forest["prepare"](self.attr("data")),
                                                           checked);
  const py::ssize_t n = py::len(data);
  py::object expected = self.attr("expected_value");
  py::object base = np.attr("tile")(expected, py::make_tuple(n, 1));
  py::object sums = values.attr("sum")("axis"_a = 1) + base;
  if (!close(sums, raw)) refuse_changed(self, sums, raw, kRawOutput);
  py::slice all{py::none(), py::none(), py::none()};
  if (py::len(expected) == 1) {  // one output: values of rows by features, one base value a row
    values = values[py::make_tuple(all, all, 0)];
    base = base[py::make_tuple(all, 0)];
  }
  return G("shap").attr("Explanation")("values"_a = values, "base_values"_a = base, "data"_a = data,
                                       "feature_names"_a = self.attr("feature_names"));
}

// The explainer of the model's own trees (of its raw output, or with `output` of that class's
// probability), or None where the model is not one whose trees are read here, or the trees read do
// not give its output.
py::object forest_explainer(py::object self, py::object background, py::object output = py::none()) {
  py::object forest = G("boosted_forest")(self.attr("estimator"));
  if (forest.is_none() || !reads_model(forest, background)) return py::none();
  py::object explainer = G("_ForestExplainer")(forest, background, self.attr("feature_names"), output);
  explainer.attr("model_name") = model_name(self);
  return explainer;
}

// ---------------------------------------------------------------- SHAP

void shap_init(py::object self, py::object estimator, py::object feature_names, py::object masker_sample_size,
               py::object sample_size, py::object random_state) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("random_state") = random_state;
  quib::explainer_kit::check_estimator(estimator);
  quib::explainer_kit::set_predict_func(self, estimator);
  self.attr("masker_sample_size") = masker_sample_size;
  self.attr("sample_size") = sample_size;
  self.attr("x") = py::none();
  self.attr("shap_explainer") = py::none();
  self.attr("shap_tag") = py::none();
  self.attr("shap_val") = py::none();
}

py::object shap_fit(py::object self, py::object x) {
  py::object shap = G("shap");
  namespace kit = quib::explainer_kit;
  x = kit::table(self, x);
  kit::fit_names(self, x, kit::Types::none);
  quib::args::check(quib::args::positive_int(), self.attr("masker_sample_size"), "masker_sample_size");
  quib::args::check(quib::args::positive_int(), self.attr("sample_size"), "sample_size");
  self.attr("x") = x;
  py::object names = self.attr("feature_names");
  // A model fitted on a data frame of the feature names in another order is asked with its columns
  // read by name, through its predictions: its trees read its own order.
  py::object model = kit::model(self);
  const bool own_order = model.is(self.attr("estimator"));
  kit::set_predict_func(self, model);

  py::object independent = shap.attr("maskers").attr("Independent");
  py::object max_samples = self.attr("masker_sample_size");
  py::object masker = max_samples.is_none() ? independent(x) : independent(x, "max_samples"_a = max_samples);
  // A model that returns NaN keeps the sampling explainers running for hours on values that are
  // NaN in the end: it is refused here, on the background rows. A model that cannot be asked about
  // them this way is left to the library, as before.
  if (py::hasattr(self, "predict_func")) {
    py::object answer;
    try {
      answer = self.attr("predict_func")(masker.attr("data"));
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception)) throw;
    }
    if (answer) G("finite_predictions")(answer);
  }

  py::object background = masker.attr("data");
  // scikit-learn's gradient-boosted classifiers of three or more classes are refused by the
  // library, so they go to the fallback below, on class 1's probability, whatever the library
  // release: class 1's log-odds, which the trees' raw output gives, is a scale the library never
  // gives them.
  const bool multiclass = py::bool_(G("multiclass_boosting")(self.attr("estimator")));
  if (!multiclass && own_order) {
    // scikit-learn's other gradient-boosted trees: their exact values, from their own trees.
    py::object own = forest_explainer(self, background);
    if (!own.is_none()) {
      self.attr("shap_explainer") = own;
      self.attr("shap_tag") = kOther;
      return py::none();
    }
    try {
      // The package's boosted trees are handed over as trees, so that the library picks its tree
      // algorithm for them rather than failing over to the exact one.
      py::object model = G("tree_model")(self.attr("estimator"));
      self.attr("shap_explainer") = shap.attr("Explainer")(model, masker, "feature_names"_a = names);
      self.attr("shap_tag") = kOther;
      return py::none();
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception)) throw;
    }
  }
  // The library could not take the model itself: explain its prediction function on the masker's
  // background rows instead.
  if (long(py::len(names)) <= kMostExactFeatures) {
    py::object exact = shap.attr("explainers").attr("Exact")(self.attr("predict_func"), background,
                                                             "feature_names"_a = names);
    // A boosted classifier of three or more classes: the same values from its own trees, exactly
    // and without the model's 2^features calls a row, over the rows that explainer keeps.
    py::object own = multiclass && own_order ? forest_explainer(self, exact.attr("masker").attr("data"), py::int_(1)) : py::none();
    self.attr("shap_explainer") = own.is_none() ? exact : own;
    self.attr("shap_tag") = kOther;
  } else {
    self.attr("shap_tag") = kKernel;
    self.attr("shap_explainer") =
        shap.attr("KernelExplainer")(self.attr("predict_func"), background, "feature_names"_a = names);
  }
  return py::none();
}

// `explainer(rows)`, with the library's own text progress bar kept quiet where the explainer
// draws one (the package's bar stands in for it).
py::object quiet_call(py::object explainer, py::object rows) {
  py::object parameters = py::module_::import("inspect").attr("signature")(explainer).attr("parameters");
  if (parameters.contains("silent")) return explainer(rows, "silent"_a = true);
  return explainer(rows);
}

// Whether `e` is the shap library's refusal of SHAP values that do not add up to the model's
// output, which its tree algorithm checks (and which the user cannot turn off here).
bool not_additive(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception)) return false;
  py::object error = e.value();
  return quib::str_eq(py::type::of(error).attr("__name__"), "ExplainerError") &&
         py::str(error).cast<std::string>().find("check_additivity") != std::string::npos;
}

// The refusal of SHAP values of `rows` that do not add up, with the numbers of the row where they
// miss the most: the values' sum with the base value, and the model's output as the library reads
// its trees (what the check compares them with).
[[noreturn]] void refuse_not_additive(py::object self, py::object explainer, py::object rows) {
  py::object np = G("np");
  py::object loose = explainer(rows, "check_additivity"_a = false);
  py::object sums = np.attr("sum")(loose.attr("values"), "axis"_a = 1) + np.attr("asarray")(loose.attr("base_values"));
  py::object output = np.attr("reshape")(explainer.attr("model").attr("predict")(rows), np.attr("shape")(sums));
  py::object miss = np.attr("abs")(sums - output);
  py::object at = np.attr("unravel_index")(np.attr("argmax")(miss), np.attr("shape")(miss));
  std::string name = py::str(model_name(self));
  quib::raise("QuibError", py::str(kNotAdditive)
                               .format(name, py::float_(sums[at]), py::float_(output[at]))
                               .cast<std::string>());
}

// `explainer(rows)` as quiet_call gives it; SHAP values that do not add up are refused.
py::object additive_call(py::object self, py::object explainer, py::object rows) {
  try {
    return quiet_call(explainer, rows);
  } catch (py::error_already_set &e) {
    if (!not_additive(e)) throw;
  }
  refuse_not_additive(self, explainer, rows);
}

// The explanation of `rows`. Each explainer but the kernel's explains one row after another in
// one long call: the rows go a slice at a time, under the package's progress bar, and the slices
// are joined into the explanation one call would give.
py::object explained(py::object self, py::object explainer, py::object rows) {
  py::object shap = G("shap");
  py::object frame = frame_of(self, rows);
  const long n = long(py::len(frame));
  if (n < 2 * kSlices) return additive_call(self, explainer, frame);
  const long size = (n + kSlices - 1) / kSlices;
  quib::Progress bar((n + size - 1) / size, "SHAP values");
  py::list values, bases, data;
  py::object first;
  for (long start = 0; start < n; start += size, bar.step()) {
    py::slice cut(start, std::min(n, start + size), 1);
    py::object part = additive_call(self, explainer, frame.attr("iloc")[cut]);
    if (!first) first = part;
    values.append(part.attr("values"));
    bases.append(part.attr("base_values"));
    data.append(part.attr("data"));
  }
  py::object join = G("np").attr("concatenate");
  return shap.attr("Explanation")("values"_a = join(values), "base_values"_a = join(bases), "data"_a = join(data),
                                  "feature_names"_a = first.attr("feature_names"),
                                  "output_names"_a = first.attr("output_names"));
}

// The kernel explainer's values of `rows`, a slice at a time under the package's progress bar,
// its own bar kept quiet; the slices joined as one call gives them (one array, or a list of one
// array per output from older shap releases).
py::object kernel_values(py::object explainer, py::object rows) {
  py::object np = G("np");
  const long n = long(py::len(rows));
  py::object values = explainer.attr("shap_values");
  if (n < 2 * kSlices) return values(rows, "silent"_a = true);
  const long size = (n + kSlices - 1) / kSlices;
  quib::Progress bar((n + size - 1) / size, "SHAP values");
  const bool frame = py::hasattr(rows, "iloc");
  py::list parts;
  for (long start = 0; start < n; start += size, bar.step()) {
    py::slice cut(start, std::min(n, start + size), 1);
    parts.append(values(frame ? rows.attr("iloc")[cut] : rows[cut], "silent"_a = true));
  }
  py::object first = parts[0];
  if (!py::isinstance<py::list>(first)) return np.attr("concatenate")(parts);
  py::list outputs;
  for (size_t k = 0; k < py::len(first); ++k) {
    py::list pieces;
    for (py::handle part : parts) pieces.append(part[py::int_(k)]);
    outputs.append(np.attr("concatenate")(pieces));
  }
  return outputs;
}

py::object shap_global_explain_data(py::object self, py::object features) {
  py::object np = G("np");
  py::object shap = G("shap");
  // Checked before sampling: an explainer that was never fitted has no rows to sample.
  require_tag(self);
  feature_of(self, features);  // refused before the values are computed
  py::object x = self.attr("x");
  py::object rows = self.attr("sample_size").is_none() ? x : shap.attr("sample")(x, self.attr("sample_size"));
  set_autolayout();
  py::object explainer = self.attr("shap_explainer");
  py::object explanation;
  if (tag_is(self, kKernel)) {
    py::object effect, base;
    kernel_output(self, kernel_values(explainer, rows), kUnsupportedEstimatorGlobal, effect, base);
    explanation = shap.attr("Explanation")("values"_a = effect, "base_values"_a = np.attr("array")(py::make_tuple(base)),
                                           "feature_names"_a = self.attr("feature_names"), "data"_a = rows);
  } else {
    explanation = positive_output(explained(self, explainer, rows));
  }
  self.attr("shap_val") = explanation;
  return global_result(self, features);
}

py::object shap_get_global_explain(py::object self, py::object features) { return global_result(self, features); }

// SHAP values that are not finite: the features the row leaves NaN are named; a row without any
// is the model's doing.
[[noreturn]] void refuse_missing(py::object self, py::object row) {
  py::object missing = G("pd").attr("isna")(row);
  py::list names;
  py::list all(self.attr("feature_names"));
  for (py::ssize_t j = 0; j < py::len(all); ++j) {
    if (py::bool_(missing[py::int_(j)])) names.append(py::repr(all[j]));
  }
  if (py::len(names) == 0) quib::raise("QuibError", quib::messages::MODEL_NOT_FINITE);
  quib::raise("QuibError", py::str(kRowMissing).format(py::str(", ").attr("join")(names)).cast<std::string>());
}

py::object shap_local_explain_data(py::object self, py::object x) {
  py::object np = G("np");
  py::object shap = G("shap");
  set_autolayout();
  require_tag(self);
  py::object flat = np.attr("ravel")(quib::explainer_kit::table(self, x));
  py::ssize_t nvalues = py::len(flat), nfeatures = py::len(self.attr("feature_names"));
  quib::args::row_length(nvalues, nfeatures);
  py::object explainer = self.attr("shap_explainer");
  py::object effect, base;
  if (tag_is(self, kKernel)) {
    kernel_output(self, explainer.attr("shap_values")(flat, "silent"_a = true), kUnsupportedEstimatorLocal, effect,
                  base);
  } else {
    py::object row = flat.attr("reshape")(1, nvalues);
    py::object explanation = positive_output(additive_call(self, explainer, frame_of(self, row)));
    py::object first_base = explanation.attr("base_values")[py::int_(0)];
    bool nested = py::isinstance<py::list>(first_base) || py::isinstance(first_base, np.attr("ndarray"));
    base = nested ? py::object(first_base[py::int_(0)]) : first_base;
    effect = explanation.attr("values")[py::int_(0)];
  }
  if (!py::bool_(np.attr("isfinite")(np.attr("asarray")(effect, "dtype"_a = "float64")).attr("all")())) {
    refuse_missing(self, flat);
  }
  py::object local = shap.attr("Explanation")("values"_a = effect, "base_values"_a = base,
                                              "feature_names"_a = self.attr("feature_names"));
  py::dict value;
  value["feature_names"] = self.attr("feature_names");
  value["feature_values"] = flat;
  value["shap_values"] = local;
  return G("TestDataResult")("key"_a = "local_shap", "value"_a = value);
}

// One feature's column of an explanation, `explanation[:, name]`.
py::object feature_column(py::handle explanation, py::handle name) {
  return explanation[py::make_tuple(py::slice(py::none(), py::none(), py::none()), name)];
}

py::object shap_plot_shap(py::object explain_result, py::object plot_type, py::object max_show, py::object scaler,
                          py::object figsize) {
  py::object plt = G("plt");
  py::object shap = G("shap");
  // None keeps the figure at the plotting library's own size.
  quib::args::check(quib::args::size(), figsize, "figsize");
  py::object value = quib::explainer_kit::result_value(explain_result);
  py::object explanation = value["shap_values"];
  py::object fig;
  if (quib::str_eq(plot_type, "scatter")) {
    py::object feature = value["feature"];
    py::object shown = feature;
    if (py::isinstance<py::list>(feature)) {
      shown = feature[py::int_(0)];
      fig = G("scatter_")(feature_column(explanation, shown),
                          "color"_a = feature_column(explanation, feature[py::int_(1)]), "show"_a = false);
    } else {
      fig = G("scatter_")(feature_column(explanation, feature), "show"_a = false);
    }
    if (!figsize.is_none()) fig.attr("set_size_inches")(figsize);
    // The horizontal axis carries the first feature's values, so its ticks are that feature's.
    if (!scaler.is_none()) {
      G("scale_plot_ticks")("ax"_a = fig.attr("gca")(), "feature"_a = shown, "scaler"_a = scaler, "axis"_a = 0);
    }
  } else {
    fig = plt.attr("figure")();
    py::object plots = shap.attr("plots");
    if (quib::str_eq(plot_type, "waterfall")) {
      // The waterfall always shows at most 10 features, whatever max_show says.
      plots.attr("waterfall")(explanation, "show"_a = false, "max_display"_a = 10);
    } else if (quib::str_eq(plot_type, "bar")) {
      plots.attr("bar")(explanation, "show"_a = false, "max_display"_a = max_show);
    } else if (quib::str_eq(plot_type, "beeswarm")) {
      plots.attr("beeswarm")(explanation, "show"_a = false, "max_display"_a = max_show);
    }
    if (!figsize.is_none()) fig.attr("set_size_inches")(figsize);
  }
  // A figure made while figure.autolayout is set (the explain operations set it) is laid out
  // tightly at every draw, the notebook's included, where matplotlib warns when its labels cannot
  // fit: laid out so now, once and quietly, at its final size. Without the setting it is left as
  // drawn.
  py::object engine = fig.attr("get_layout_engine")();
  if (py::isinstance(engine, py::module_::import("matplotlib.layout_engine").attr("TightLayoutEngine"))) {
    quib::plots::tight_layout(fig);
  } else {
    quib::plots::as_typed(fig);
  }
  plt.attr("show")();
  return fig;
}

}  // namespace

PYBIND11_MODULE(shap, m) {
  quib::set_module(m);
  quib::import_as(m, "shap", "shap");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, quib::link::modelform::fitted_model);
  quib::import_from(m, quib::link::explainer::utils::scatter_);
  quib::import_from(m, quib::link::explainer::utils::tree_model);
  quib::import_from(m, quib::link::explainer::utils::boosted_forest);
  quib::import_from(m, quib::link::explainer::utils::multiclass_boosting);
  quib::import_from(m, quib::link::checks::finite_predictions);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::plots::scale_plot_ticks);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "_ForestExplainer", py::tuple(), kForestDoc)
      .def_init(&forest_init, py::arg("forest"), py::arg("background"), py::arg("feature_names"),
                py::arg("output") = none)
      .def("__call__", &forest_call, py::arg("rows"), py::arg("silent") = false,
           "The explanation of the rows: values, base values (the background's mean raw output, or mean "
           "probability of the class explained) and the rows.")
      .finish();
  quib::ClassBuilder(m, "SHAP", py::tuple(), kSHAPDoc)
      .def_init(&shap_init, py::arg("estimator"), py::arg("feature_names") = none,
                py::arg("masker_sample_size") = 500, py::arg("sample_size") = 500, py::arg("random_state") = 0)
      .def("fit", &shap_fit, py::arg("x"),
           "Keep the rows, build the background masker on them and choose the SHAP algorithm.")
      .def("global_explain_data", &shap_global_explain_data, py::arg("features") = none,
           "SHAP values of at most sample_size rows, kept in shap_val (key \"global_shap\").")
      .def("get_global_explain", &shap_get_global_explain, py::arg("features"),
           "The kept global values with the feature asked for, computing nothing (key \"global_shap\").")
      .def("local_explain_data", &shap_local_explain_data, py::arg("x"),
           "SHAP values of one row (key \"local_shap\").")
      .def_static("plot_shap", &shap_plot_shap, py::arg("explain_result"), py::arg("plot_type"),
                  py::arg("max_show") = 10, py::arg("scaler") = none, py::arg("figsize") = py::make_tuple(8, 6),
                  "Scatter, waterfall, bar or beeswarm view of a global or local result.")
      .finish();
}
