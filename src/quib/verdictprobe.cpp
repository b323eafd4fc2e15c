// quib.verdictprobe: diagnostics on predictions computed elsewhere. The caller's arrays are
// wrapped in a minimal pipeline without an estimator, and each test_ function runs one view of
// DiagnoseAPI on it.
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/workflow/probedesk.hpp>
#include <quib/utils.hpp>

#include <array>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

// ---------------------------------------------------------------- help texts

// One parameter entry of a help text: its head line and its description lines ("" for an
// empty line).
struct Entry {
  // Numpydoc form: name, type and default on one line, without the four-space indent, which
  // entry_text adds.
  const char *head;
  // Each item becomes one output line. An item must not be a null pointer, because entry_text
  // reads its first character.
  std::vector<const char *> lines;
};

// Indents the head by four spaces and each description line by eight. For kY that gives "    y :
// ndarray of ..." and, on the next line, "        The actual response.". No line break follows the
// last line, so the caller decides what separates entries.
std::string entry_text(const Entry &e) {
  std::string s = std::string("    ") + e.head;
  for (const char *line : e.lines) {
    s += "\n";
    // An empty item gets only the line break added above, without the indent, so the help text
    // carries no trailing spaces.
    if (line[0] != '\0') s += std::string("        ") + line;
  }
  return s;
}

// Puts one blank line between entries and none before the first or after the last; an empty list
// gives an empty string. The pointers are only read here, so the entries must outlive just this
// call.
std::string entries_text(const std::vector<const Entry *> &entries) {
  std::string s;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) s += "\n\n";
    s += entry_text(*entries[i]);
  }
  return s;
}

// The entries are constants at namespace scope because test_functions() keeps their addresses for
// the life of the module. Their text is shown to users exactly as written.
const Entry kX{"x : ndarray of shape (n_samples, n_features), default=None", {"The covariate data."}};
const Entry kY{"y : ndarray of shape (n_samples, ), default=None", {"The actual response."}};
const Entry kPrediction{
    "prediciton : ndarray of shape (n_samples, ), default=None",
    {"The model prediction for regression tasks and predicted class for binary classification tasks."}};
const Entry kPredictionProba{
    "prediciton_proba : ndarray of shape (n_samples, ), default=None",
    {"The predicted probability of the positive class in binary classificaiton tasks.",
     "Not need for regression tasks."}};
const Entry kTaskType{"task_type : {'regression', 'classification'}, default=None", {"The task type."}};
const Entry kFeatureNames{"feature_names : list, default=None", {"Feature names."}};
const Entry kFeatureTypes{"feature_types: list, default=None", {"Feature types, can be 'numerical' or 'categorical'."}};
const Entry kTargetName{"target_name : str, default=None", {"Target name."}};
const Entry kTrainIdx{"train_idx : array-like of shape (n_samples_train,), default=None",
                      {"If train_idx and test_idx are not None, it will be ignored."}};
const Entry kTestIdx{"test_idx : array-like of shape (n_samples_test,), default=None",
                     {"If train_idx and test_idx are not None, it will be ignored."}};
const Entry kRandomState{"random_state : int, default=None",
                         {"Random seed for train / test split.", "If None, it will be 0."}};

const Entry kFigsize{"figsize : tuple, default=None", {"Figure size of the plot.", "If None, it will be (8, 6)."}};
// The two show_feature entries differ only in wording: this one serves test_accuracy_residual, the
// next one the two resilience shift functions.
const Entry kShowFeatureA{"show_feature : str, default=None",
                          {"Decide the feature of interest in the plot (usually the x-axis)."}};
const Entry kShowFeatureB{"show_feature : str, default=None",
                          {"Determines the feature of interest in the plot (usually the x-axis)."}};
const Entry kUseTest{"use_test : bool, default=None", {"Whether to use test data or not.", "If None, it will be False."}};
const Entry kSliceFeatures{"slice_features : list, default=None",
                           {"List of slicing features (at most 2) for Frailzone test."}};
// The empty item sets the bullet list off from the sentences above it with a blank line; the
// bullets keep the order in which they are listed here.
const Entry kSliceMethod{"slice_method : {'histogram', 'tree'}, default=None",
                         {"The slicing method for FrailZone and Overfit tests.", "If None, it will be 'histogram'.", "",
                          "- 'histogram': default, use equal-space binning;",
                          "- 'tree': fit a decision tree to generate regions."}};
const Entry kMetric{"metric : {'MSE', 'MAE', 'R2', 'ACC', 'AUC', 'F1', 'LogLoss', 'Brier'}, default=None",
                    {"Performance metric.", "", "- For classification tasks: 'ACC', 'AUC', 'F1', 'LogLoss', 'Brier'.",
                     "- For regression tasks: 'MSE', 'MAE', 'R2'."}};
const Entry kBins{"bins : int, default=None", {"The number of bins.", "If None, it will be 10."}};
// The option name threshold has two meanings, hence two entries: an error gap for test_frailzone
// and test_overfit here, and a coverage limit for test_reliability_distance below. Picking the
// wrong one would still compile and mislead the reader of the help.
const Entry kThresholdA{"threshold : float, default=None",
                        {"The minimal error gap for an overfit region.", "If None, it will be 1.1."}};
const Entry kThresholdB{"threshold : float, default=None",
                        {"The threshold to determine whether data are inside or outside coverage.",
                         "If None, it will be 1.1."}};
const Entry kMinSamples{"min_samples : int, default=None",
                        {"The minimal sample size for selected regions.", "If None, it will be 20."}};
// Used by the reliability functions, where alpha is an error rate. The resilience functions take
// kAlphaB, where the same option is the share of worst samples.
const Entry kAlphaA{"alpha : float, default=None",
                    {"The error rate in Split Conformal Prediction (only for regression tasks).",
                     "If None, it will be 0.1."}};
const Entry kAlphaB{"alpha : float, default=None",
                    {"This parameter has different meanings for different diagnostics. It determines the ratio for "
                     "worst sampling, which can only be 0.1, 0.2, ..., 0.9.",
                     "If None, it will be 0.1."}};
const Entry kDistanceA{"distance_metric : {'PSI', 'WD1', 'KS'}, default=None",
                       {"The distance metric.", "If None, it will be 'PSI'.", "", "- 'PSI': Population stability index.",
                        "- 'WD1': Wasserstein distance (1D).", "- 'KS': Kolmogorov-Smirnov test."}};
// Unlike kDistanceA, this entry says for which values of `show` the metric counts, since the other
// resilience functions ignore the option by not listing it at all.
const Entry kDistanceB{"distance_metric : {'PSI', 'WD1', 'KS'}, default=None",
                       {"The distance metric used when `show` = 'reliability_distance' or 'resilience_distance'.",
                        "If None, it will be 'PSI'.", "", "- 'PSI': Population stability index.",
                        "- 'WD1': Wasserstein distance (1D).", "- 'KS': Kolmogorov-Smirnov test."}};
// Neighbouring literals without a comma between them join into one item and so into one output
// line; a comma starts a new line. Keep this in mind when rewrapping the long bullets, as a stray
// comma would split a sentence.
const Entry kResilienceMethod{
    "resilience_method : {'worst-sample', 'hard-sample', 'outer-sample', 'worst-cluster'}, default=None",
    {"The method used for selecting worst samples.", "If None, it will be 'worst-sample'.", "",
     "- 'worst-sample': Select the worst samples according to the loss of each sample; the worst samples are "
     "related to models.",
     "- 'hard-sample': Use a deep XGB model to distinguish hard and easy samples; the worst samples are the same "
     "for different models.",
     "- 'outer-sample': Use the Euclidean distance of each sample to the mean of X as a surrogate of worstness; the "
     "worst samples are the same for different models.",
     "- 'worst-cluster': Fit a K-means using the X, and then select the worst performing cluste as the worst "
     "samples; the worst samples are related to models."}};
const Entry kImmuFeature{"immu_feature : str, default=None",
                         {"The name of immutable feature.", "If None, it will be an empty list."}};
const Entry kNClusters{"n_clusters : int, default=None",
                       {"The number of clusters in K-means used when `resilience_method` = 'worst-cluster'.",
                        "If None, it will be 10."}};
const Entry kPsiBuckets{"psi_buckets : {'uniform', 'quantile'}, default=None",
                        {"Bucketing strategy for PSI metric.", "If None, it will be 'uniform'."}};

// The help text shared by every test_ function.
std::string docstring() {
  // The text is appended directly to a function's one-line summary, so it opens with two line
  // breaks to leave a blank line before the heading. The single break at its end joins the one
  // that def_test puts before a function's own entries, which leaves one blank line between the
  // common and the specific parameters.
  return "\n\n    Parameters\n    ----------\n\n" +
         entries_text({&kX, &kY, &kPrediction, &kPredictionProba, &kTaskType, &kFeatureNames, &kFeatureTypes,
                       &kTargetName, &kTrainIdx, &kTestIdx, &kRandomState}) +
         "\n";
}

// ---------------------------------------------------------------- the pre-scored pipeline

void dataset_init(py::object self, py::object task_type, py::object random_state) {
  // get_data_dict reads the task type from this object, not from the pipeline, to decide whether
  // probabilities are included.
  self.attr("task_type") = task_type;
  self.attr("random_state") = random_state;
}

// Stores the caller's objects as they come, without copying, converting or checking them. The
// parameter order differs from kCommon (task_type is fourth here and tenth there), which does no
// harm because get_diagnose_result passes everything by keyword. The py::arg list in the module
// init must follow the order used here.
void pipeline_init(py::object self, py::object x, py::object y, py::object task_type, py::object prediction,
                   py::object prediction_proba, py::object feature_names, py::object feature_types,
                   py::object target_name, py::object train_idx, py::object test_idx, py::object random_state) {
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("prediction") = prediction;
  self.attr("prediction_proba") = prediction_proba;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("target_name") = target_name;
  self.attr("train_idx") = train_idx;
  self.attr("test_idx") = test_idx;
  self.attr("task_type") = task_type;
  self.attr("random_state") = random_state;
  // The task type and the seed are held twice, on the pipeline and on its dataset. Both are set
  // from the same arguments, so code that changes one later must change the other too.
  self.attr("dataset") = G("FakeDateSet")("task_type"_a = task_type, "random_state"_a = random_state);
  // There is no model behind these predictions, so the attribute exists but is None; a reader of
  // the pipeline finds None instead of an AttributeError.
  self.attr("estimator") = py::none();
  self.attr("transform_original") = py::none();
}

// The three getters return the stored object itself, None included, so a caller that changes the
// returned list changes the pipeline's own.
py::object get_feature_names(py::object self) { return self.attr("feature_names"); }
py::object get_feature_types(py::object self) { return self.attr("feature_types"); }
py::object get_target_name(py::object self) { return self.attr("target_name"); }

// Returns (x, y, None) for the chosen rows. The third place is the one in which fitdesk expects
// sample weights from a pipeline, and there are none here. With both flags false all rows come
// back.
py::object get_data(py::object self, py::object train, py::object test) {
  py::object x = self.attr("x");
  py::object y = self.attr("y");
  const char *rows = nullptr;
  // The training rows win when both flags are true, because test is looked at only if train is
  // false.
  if (py::bool_(train)) {
    rows = "train_idx";
  } else if (py::bool_(test)) {
    rows = "test_idx";
  }
  if (!rows) return py::make_tuple(x, y, py::none());
  py::object idx = self.attr(rows);
  // The index is applied by the arrays themselves. With NumPy arrays of 5 rows and train_idx = [0,
  // 2, 4], x and y come back with rows 0, 2 and 4, in that order.
  return py::make_tuple(x[idx], y[idx], py::none());
}

// Gathers the pipeline's whole content under the argument names, with all rows and the two index
// arrays side by side rather than rows already split.
py::object get_data_dict(py::object self) {
  py::dict out;
  out["x"] = self.attr("x");
  out["y"] = self.attr("y");
  out["prediction"] = self.attr("prediction");
  // The getters are called through the object, so a subclass that overrides one of them is
  // respected here.
  out["feature_names"] = self.attr("get_feature_names")();
  out["feature_types"] = self.attr("get_feature_types")();
  out["target_name"] = self.attr("get_target_name")();
  out["train_idx"] = self.attr("train_idx");
  out["test_idx"] = self.attr("test_idx");
  // For a regression task the key is left out altogether, not set to None, so a reader must test
  // for its presence before using it.
  if (quib::str_eq(self.attr("dataset").attr("task_type"), "classification")) {
    out["prediction_proba"] = self.attr("prediction_proba");
  }
  return out;
}

// ---------------------------------------------------------------- running a view

py::object get_diagnose_result(py::dict pipeline_input, py::dict parameter_dict, py::object key) {
  // Only options with a value are passed on, so DiagnoseAPI applies its own defaults to the
  // others. {"bins": None, "alpha": 0.2} becomes {"alpha": 0.2}. It follows that None cannot be
  // handed to the API as a value of its own.
  py::dict changed;
  for (auto item : parameter_dict) {
    if (!item.second.is_none()) changed[item.first] = item.second;
  }
  // A new pipeline and a new API object are built on each call, so no state carries over from one
  // test_ call to the next. A key that the constructor does not know raises a TypeError here.
  py::object pipeline = G("FakeModelPipeline")(**pipeline_input);
  py::object api = G(link::workflow::probedesk::DiagnoseAPI)("pipeline"_a = pipeline);
  // The view's key travels as `show`, so parameter_dict must not hold an option of that name:
  // Python refuses the same keyword twice.
  return api.attr("model_diagnose")("show"_a = key, **changed);
}

// A decorator factory: it returns a wrapper that changes the docstring of the function it is given
// in place and returns that same function. The wrapper holds its own reference to docs, as it
// outlives this call.
py::object add_docs(py::object docs) {
  return py::cpp_function(
      [docs](py::object func) {
        // A function without a docstring has None here, which cannot be joined to a string, so
        // docs then stands alone.
        py::object old = func.attr("__doc__");
        func.attr("__doc__") = old.is_none() ? docs : py::object(docs + old);
        return func;
      },
      py::name("wrapper"), py::arg("func"));
}

// The eleven arguments every test_ function starts with, in their order.
constexpr std::array<const char *, 11> kCommon = {"x",          "y",        "prediction",  "prediction_proba",
                                                  "feature_names", "feature_types", "target_name", "train_idx",
                                                  "test_idx",   "task_type", "random_state"};

// One row of the table that drives this module. From it signature_of builds the call signature,
// def_test the help text and the binding, and run_test the request to DiagnoseAPI, so a new test_
// function needs only a new row.
struct TestFunction {
  const char *name;
  // The value given to model_diagnose as `show`.
  const char *key;
  // These names are used twice, as parameters of the function and as keywords for model_diagnose,
  // so they must be names it accepts. Their order is the positional order after the common
  // arguments, and reordering them breaks callers who pass them by position.
  std::vector<const char *> options;
  // Becomes the first line of the docstring, ahead of the shared parameter list.
  const char *summary;
  std::vector<const Entry *> documented;  // empty: no docstring of its own
};

const std::vector<TestFunction> &test_functions() {
  // Built once, on the first call, and never changed afterwards. def_test captures references to
  // the elements, so the vector must stay static and must not grow or move later.
  static const std::vector<TestFunction> all = {
      {"test_accuracy_table", "accuracy_table", {}, "Get accuracy result.", {}},
      {"test_accuracy_plot", "accuracy_plot", {"figsize"},
       "Plot confusion matrix, ROC and Recall-Precision, only supports classifiers.", {&kFigsize}},
      {"test_accuracy_residual", "accuracy_residual", {"show_feature", "use_test", "figsize"},
       "Get marginal residual plot based on a given feature.", {&kShowFeatureA, &kUseTest, &kFigsize}},
      {"test_frailzone", "frailzone",
       {"slice_method", "slice_features", "metric", "bins", "threshold", "min_samples", "use_test", "figsize"},
       "Get marginal frailzone result based on a given feature.",
       {&kSliceFeatures, &kSliceMethod, &kMetric, &kBins, &kThresholdA, &kMinSamples, &kUseTest, &kFigsize}},
      {"test_overfit", "overfit",
       {"slice_method", "slice_features", "metric", "bins", "threshold", "min_samples", "figsize"},
       "Get marginal overfit result based on a given feature.",
       {&kSliceFeatures, &kSliceMethod, &kMetric, &kBins, &kThresholdA, &kMinSamples, &kFigsize}},
      {"test_reliability_table", "reliability_table", {"alpha"},
       "Get empirical coverage and average bandwidth for regression or Brier Loss for classification.", {&kAlphaA}},
      {"test_reliability_distance", "reliability_distance", {"alpha", "threshold", "distance_metric", "figsize"},
       "Compare data distance between reliable and unreliable samples.",
       {&kAlphaA, &kThresholdB, &kDistanceA, &kFigsize}},
      {"test_reliability_marginal", "reliability_marginal", {"alpha", "bins", "threshold", "show_feature", "figsize"},
       "Get marginal slicing reliability result based on a given feature.", {&kAlphaA, &kBins, &kFigsize}},
      {"test_reliability_perf", "reliability_perf", {"alpha", "bins", "figsize"},
       "Get reliability diagram, only for classifiers.", {&kAlphaA, &kBins, &kFigsize}},
      {"test_reliability_calibration", "reliability_calibration", {"alpha", "figsize"},
       "Get the calibrated predicted probability vs original predicted probability, only for classifiers.",
       {&kAlphaA, &kFigsize}},
      {"test_resilience_perf", "resilience_perf", {"resilience_method", "immu_feature", "metric", "figsize"},
       "Get resilience test result in each step.", {&kResilienceMethod, &kImmuFeature, &kMetric, &kFigsize}},
      {"test_resilience_distance", "resilience_distance",
       {"resilience_method", "immu_feature", "metric", "alpha", "n_clusters", "psi_buckets", "distance_metric",
        "figsize"},
       "Compare data distance between samples in the worst region and the remaining region.",
       {&kResilienceMethod, &kImmuFeature, &kAlphaB, &kNClusters, &kMetric, &kDistanceB, &kPsiBuckets, &kFigsize}},
      {"test_resilience_shift_histogram", "resilience_shift_histogram",
       {"resilience_method", "immu_feature", "alpha", "n_clusters", "metric", "show_feature", "figsize"},
       "Compare marginal distribution histogram between the worst region and remaining region.",
       {&kResilienceMethod, &kImmuFeature, &kAlphaB, &kNClusters, &kMetric, &kShowFeatureB, &kFigsize}},
      {"test_resilience_shift_density", "resilience_shift_density",
       {"resilience_method", "immu_feature", "alpha", "n_clusters", "metric", "show_feature", "figsize"},
       "Compare marginal distribution density between the worst region and remaining region.",
       {&kResilienceMethod, &kImmuFeature, &kAlphaB, &kNClusters, &kMetric, &kShowFeatureB, &kFigsize}},
  };
  return all;
}

// The signature of a test_ function: the eleven common arguments, then its own options; x, y
// and prediction are required, everything else defaults to None.
py::object signature_of(const TestFunction &fn) {
  py::object inspect = py::module_::import("inspect");
  py::object Parameter = inspect.attr("Parameter");
  py::object kind = Parameter.attr("POSITIONAL_OR_KEYWORD");
  py::list params;
  // The common names come first, so an option never shifts them. test_accuracy_plot ends up with
  // 11 + 1 = 12 parameters and test_resilience_distance with 11 + 8 = 19.
  std::vector<const char *> names(kCommon.begin(), kCommon.end());
  names.insert(names.end(), fn.options.begin(), fn.options.end());
  for (size_t i = 0; i < names.size(); ++i) {
    // The first three names of kCommon get no default and are therefore required. They must stay
    // at the front, because inspect.Signature refuses a parameter without a default after one that
    // has it.
    params.append(i < 3 ? Parameter(names[i], kind) : Parameter(names[i], kind, "default"_a = py::none()));
  }
  return inspect.attr("Signature")(params);
}

// One call of a test_ function. The arguments are bound the way the interpreter binds them, so
// a missing or unexpected argument gets its ordinary message.
py::object run_test(const TestFunction &fn, py::object signature, py::args args, py::kwargs kwargs) {
  // Raises a TypeError for bad arguments before any pipeline is built.
  py::object bound = signature.attr("bind")(*args, **kwargs);
  // Without this step, arguments the caller left out would be missing from the mapping and the
  // lookups below would raise a KeyError. With it, every name of the signature is present, as None
  // where nothing was given.
  bound.attr("apply_defaults")();
  py::object values = bound.attr("arguments");
  py::dict parameter_dict;
  // Options left at None are copied as well; get_diagnose_result drops them.
  for (const char *option : fn.options) parameter_dict[option] = values[option];
  py::dict pipeline_input;
  // The bound arguments are split in two: the common ones describe the data and go to the
  // pipeline, the options above go to the view. The None values stay in this half, as the
  // pipeline's constructor takes them.
  for (const char *name : kCommon) pipeline_input[name] = values[name];
  // The message is printed below, so the API's own warning of it is held back.
  py::object result = load(link::utils::quietly)(py::cpp_function([&]() -> py::object {
    // The lambda captures the two dictionaries and fn by reference, so it may run only while this
    // call is active and must not be stored.
    return G("_get_diagnose_result")("parameter_dict"_a = parameter_dict, "pipeline_input"_a = pipeline_input,
                                     "key"_a = fn.key);
  }));
  result.attr("show_message")("use_widgets"_a = false);
  return result;
}

// Binds a test_ function. It is held in a staticmethod, a callable whose docstring can be
// completed (a built-in function keeps its own fixed), and add_docs puts the shared help text in
// front of the function's own.
void def_test(py::module_ &m, const TestFunction &fn) {
  // Built once per function at import. The same object supplies the signature shown in the help
  // and binds the arguments of each call, so the two cannot drift apart.
  py::object signature = signature_of(fn);
  // The name, the signature in brackets and the "--" line form the layout from which CPython reads
  // __text_signature__; it then leaves that part out of __doc__. For a row without documented
  // entries nothing remains, so add_docs meets a docstring of None.
  std::string doc = std::string(fn.name) + py::str(signature).cast<std::string>() + "\n--\n\n";
  if (!fn.documented.empty()) doc += "\n" + entries_text(fn.documented) + "\n    ";
  py::options options;
  // pybind11 would otherwise put its own signature line in front, and CPython would no longer
  // recognise the text above. The setting ends with the scope of `options`.
  options.disable_function_signatures();
  py::object impl = py::cpp_function(
      [&fn, signature](py::args args, py::kwargs kwargs) { return run_test(fn, signature, args, kwargs); },
      py::name(fn.name), py::scope(m), py::doc(doc.c_str()));
  // The wrapper takes on the docstring of impl, which is what add_docs then reads and extends.
  py::object callable = quib::builtins("staticmethod")(impl);
  // The finished docstring reads: summary, the Parameters heading with the eleven common entries,
  // then the function's own entries.
  m.attr(fn.name) = G("add_docs")(py::str(fn.summary) + G("DOCSTRING"))(callable);
}

// A module-level function with a text signature for inspect and help().
template <class F, class... Extra>
void def_function(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
  // The qualified name matters: this is the library's helper, which works from py::arg values, not
  // the signature_of above, which takes a TestFunction. The same extras go to pybind11 below, so
  // the text shown matches what is accepted.
  std::string doc = quib::detail::signature_of(extra...).text(name, nullptr);
  py::options options;
  options.disable_function_signatures();
  m.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::scope(m), extra..., py::doc(doc.c_str()));
}

}  // namespace

PYBIND11_MODULE(verdictprobe, m) {
  quib::set_module(m);
  // Binds the class in this module, where get_diagnose_result asks for it.
  quib::import_from(m, link::workflow::probedesk::DiagnoseAPI);
  // Must be set before the loop at the end, since def_test reads it while it binds each function.
  m.attr("DOCSTRING") = docstring();

  py::object none = py::none();
  // Both arguments are required here; pipeline_init is the caller and supplies them by these
  // keyword names.
  quib::ClassBuilder(m, "FakeDateSet")
      .def_init(&dataset_init, py::arg("task_type"), py::arg("random_state"))
      .finish();
  quib::ClassBuilder(m, "FakeModelPipeline", py::tuple(),
                     "Fake model pipeline wrapper for testing model without model object\n    ")
      .def_init(&pipeline_init, py::arg("x") = none, py::arg("y") = none, py::arg("task_type") = none,
                py::arg("prediction") = none, py::arg("prediction_proba") = none, py::arg("feature_names") = none,
                py::arg("feature_types") = none, py::arg("target_name") = none, py::arg("train_idx") = none,
                py::arg("test_idx") = none, py::arg("random_state") = none)
      .def("get_feature_names", &get_feature_names)
      .def("get_feature_types", &get_feature_types)
      .def("get_target_name", &get_target_name)
      .def("get_data", &get_data, py::arg("train") = false, py::arg("test") = false)
      .def("get_data_dict", &get_data_dict)
      .finish();
  // run_test reaches this function by its module name and passes its arguments by keyword, so
  // neither the name nor the argument names can change alone.
  def_function(m, "_get_diagnose_result", &get_diagnose_result, py::arg("pipeline_input"), py::arg("parameter_dict"),
               py::arg("key"));
  // Has to be bound before the loop below, which calls it once for each test_ function.
  def_function(m, "add_docs", &add_docs, py::arg("docs"));

  // Iterates by reference on purpose: def_test stores the address of fn in the bound function, and
  // a copy made for the loop would be gone by the first call.
  for (const auto &fn : test_functions()) def_test(m, fn);
}
