// quib.workflow.fitdesk: the model training API (ModelAPI). Built on a prepared dataset, it turns
// model keys and the parameter table of the configuration sheet into untrained pipelines, trains
// and times them, scores them with every scorer of the dataset on the test and the training rows,
// ranks them on two leaderboards and registers trained runs and outside estimators under a name.
//
// Nothing here is wrapped by safe_execute: every failure reaches the caller as an exception, and a
// failed operation leaves the object as it was (nothing is filed before the step that could fail
// has returned). Arguments are checked with the shared kinds (args.hpp), so that a refused value
// reads as it does on every other desk.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/config/knobsheet.hpp>
#include <quib/kit/desk.hpp>
#include <quib/exceptions.hpp>
#include <quib/modelcalls.hpp>
#include <quib/models/_registry.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace args = quib::args;
namespace link = quib::link;

const char *kModelApiDoc = R"(Model training on one prepared dataset.

Turns model keys and the parameter table into untrained pipelines (``model_prepare``), trains and
scores them (``singlerun``), ranks them (``get_leaderboard``, ``get_leaderboard_registered``) and
registers trained runs and outside estimators (``register_model``).

Parameters
----------
dataset : DataSet
    The prepared dataset: its task type, features, split and scorers serve every pipeline.
model_list : list of str, default=None
    The model keys that ``model_prepare`` builds, in order; None builds none.
model_item : dict, default=None
    The parameter table (model key to parameter name to a four-item entry whose last item is the
    default); None takes the configuration sheet's table adapted to the dataset.
highcode_mode : bool, default=False
    Stored for the panels; no operation reads it.
)";

const char *kUnsupportedTask = "unsupported task type";
const char *kNotDataSet = "dataset must be a prepared data set (a DataSet after data_prepare), not {!r}.";
const char *kNoneRegistered = "Invalid name: {!r}. No model is registered yet: register one with register_model.";
const char *kNoPredict = "Model does not include function predict";
const char *kNoPredictProba = "Model does not include function predict_proba";
const char *kProbaColumns = "Num of model predict_proba output columns should be 2";
const char *kNoFit = "Model does not include function fit";
// Fields: the argument, what was given.
const char *kNotAPipeline = "{} must be a model pipeline (ModelPipeline, or make_pipeline's result), not {!r}.";
const char *kNotADict = "{} must be a dictionary from model key to {}, not {!r}.";
const char *kNotAnEstimator = "estimator must be a model (with fit or predict), not {!r}.";
// Field: what was given.
const char *kNotAName = "name must be a text, the name that the run's scores are kept under, not {!r}.";
// Fields: the registration name.
const char *kNameTaken =
    "The name {!r} already holds the scores of another model; register this model under another name.";

using quib::none;

// ---------------------------------------------------------------- configuration and preparation

// The registry of the dataset's task type.
py::object registry(py::handle self) {
  py::object task = self.attr("dataset").attr("task_type");
  if (quib::str_eq(task, "regression")) return G(link::models::_registry::QBREGRESSOR);
  if (quib::str_eq(task, "classification")) return G(link::models::_registry::QBCLASSIFIER);
  quib::raise("QuibError", kUnsupportedTask);
}

// Refuses what is not a pipeline before any of its operations is reached.
void require_pipeline(py::handle pipeline, const char *argument) {
  for (const char *needed : {"estimator", "get_data", "get_raw_data", "fit"}) {
    if (!py::hasattr(pipeline, needed) || py::isinstance<py::type>(pipeline)) {
      quib::raise("QuibError", py::str(kNotAPipeline).format(argument, pipeline).cast<std::string>());
    }
  }
}

void require_dict(py::handle value, const char *argument, const char *of) {
  if (!py::isinstance<py::dict>(value)) quib::raise("QuibError", py::str(kNotADict).format(argument, of, value).cast<std::string>());
}

py::dict model_config_setting(py::object self, py::object param_dict) {
  if (!param_dict.is_none()) require_dict(param_dict, "param_dict", "its parameters");
  // The default (the entry's last item) is taken as it is: the constructor takes it in that form.
  py::dict result = quib::desk::table_defaults(self.attr("model_item"), "model_item");
  if (param_dict.is_none()) return result;
  args::check(args::names(py::list(result.attr("keys")())), py::list(param_dict), "param_dict", true);
  py::object classes = registry(self);
  for (auto key_params : py::dict(param_dict)) {
    py::object params = result[key_params.first];
    // A key of the table that the task's registry lacks builds no model: no class to check against.
    py::object cls = classes.contains(key_params.first) ? py::object(classes[key_params.first]) : py::object(py::none());
    quib::desk::check_model_settings(key_params.second, cls,
                                     "param_dict[" + py::repr(key_params.first).cast<std::string>() + "]");
    for (auto name_value : py::reinterpret_borrow<py::dict>(key_params.second)) {
      params[name_value.first] = name_value.second;
    }
  }
  return result;
}

// The keyword arguments a key's estimator takes besides its table entries: the dataset's feature
// names and types for every estimator that takes them, so that a model's tables, effects and
// interpretation read the columns' own names rather than X0, X1, ..., and the fixed training
// settings of GAMI-Net.
py::dict fixed_arguments(py::handle self, py::handle key, py::handle cls) {
  py::dict fixed;
  py::object dataset = self.attr("dataset");
  py::object taken = G("inspect").attr("signature")(cls).attr("parameters");
  for (const char *name : {"feature_names", "feature_types"}) {
    if (taken.contains(name)) fixed[name] = py::list(dataset.attr(name));
  }
  if (quib::str_eq(key, "gaminet")) {
    fixed["normalize"] = true;
    fixed["reg_clarity"] = 0.1;
    fixed["loss_threshold"] = 0.01;
    fixed["warm_start"] = true;
    fixed["verbose"] = false;
  }
  return fixed;
}

py::object make_pipeline(py::object self, py::object estimator) {
  // What the model offers is checked where it is used (registration, a run); what offers neither
  // a fit nor a prediction is no model.
  if (py::isinstance<py::type>(estimator) || (!py::hasattr(estimator, "fit") && !py::hasattr(estimator, "predict"))) {
    quib::raise("QuibError", py::str(kNotAnEstimator).format(estimator).cast<std::string>());
  }
  return G(link::workflow::pipeline::ModelPipeline)("dataset"_a = self.attr("dataset"), "estimator"_a = estimator);
}

// The untrained pipelines of model_list, built from model_config. `table` names where a refused
// configuration came from: the parameter table given to the constructor (model_item), whose
// defaults model_config holds then, or model_config itself, as a caller may set it later.
py::dict prepare(py::object self, const char *table) {
  py::dict result;
  py::object keys = self.attr("model_list");
  if (keys.is_none() || py::len(keys) == 0) return result;
  py::object classes = registry(self);
  args::check(args::names(py::list(classes)), keys, "model_list");
  py::object config = self.attr("model_config");
  quib::desk::check_table_entries(config, keys, table);
  for (py::handle key : keys) {
    py::object cls = classes[key];
    quib::desk::check_model_settings(config[key], cls, table + ("[" + py::repr(key).cast<std::string>() + "]"));
    py::dict kwargs = fixed_arguments(self, key, cls);
    for (auto name_value : py::dict(config.attr("__getitem__")(key))) {
      // A table entry left at None (the sheet's EBM entry "feature_names") stands aside for the
      // dataset's; any other value would be a second, different answer.
      bool supplied = quib::str_eq(name_value.first, "feature_names") || quib::str_eq(name_value.first, "feature_types");
      if (supplied && name_value.second.is_none() && kwargs.contains(name_value.first)) continue;
      if (kwargs.contains(name_value.first)) {
        throw py::type_error(py::str("{}() got multiple values for keyword argument {!r}")
                                 .format(cls.attr("__name__"), name_value.first)
                                 .cast<std::string>());
      }
      kwargs[name_value.first] = name_value.second;
    }
    result[key] = self.attr("make_pipeline")(cls(**kwargs));
  }
  return result;
}

py::dict model_prepare(py::object self) { return prepare(self, "model_config"); }

void api_init(py::object self, py::object dataset, py::object model_list, py::object model_item,
              py::object highcode_mode) {
  // What every pipeline reads of its data set: the task, the split and the scorers.
  for (const char *needed : {"task_type", "train_idx", "scoring", "get_data"}) {
    if (!py::hasattr(dataset, needed)) quib::raise("QuibError", py::str(kNotDataSet).format(dataset).cast<std::string>());
  }
  args::check(args::listing(), model_list, "model_list");
  if (!model_item.is_none()) require_dict(model_item, "model_item", "its parameter table");
  self.attr("dataset") = dataset;
  self.attr("model_list") = model_list.is_none() ? py::object(py::list()) : model_list;
  if (model_item.is_none()) {
    // The configuration sheet's table, read only when no table is given.
    model_item = quib::load(link::config::knobsheet::model_param_specific)(
        quib::load(link::config::knobsheet::model_param_items), dataset);
  }
  self.attr("model_item") = model_item;
  self.attr("highcode_mode") = highcode_mode;
  self.attr("model_config") = self.attr("model_config_setting")();
  self.attr("model_dict") = prepare(self, "model_item");
  self.attr("custom_model_dict") = py::dict();
  self.attr("registered_pipeline") = py::dict();
  self.attr("training_record") = py::dict();
  self.attr("training_failed_list") = py::list();
}

// ---------------------------------------------------------------- training runs and evaluation

py::dict evaluate(py::object self, py::object pipeline) {
  require_pipeline(pipeline, "pipeline");
  // Scored on the data set's 0 and 1, a model of other classes would fail or score nonsense; one of
  // the target's own labels is read on their codes.
  py::object estimator = G(link::workflow::pipeline::scored_model)(pipeline);
  py::tuple train = quib::desk::three_values(pipeline.attr("get_data")("train"_a = true));
  py::tuple test = quib::desk::three_values(pipeline.attr("get_data")("test"_a = true));
  py::dict scoring(self.attr("dataset").attr("scoring"));
  py::dict record;
  // A model refusing a value of these rows names it as the user's table does.
  py::object on_rows = G(link::workflow::pipeline::on_table_rows);
  for (auto [rows, part] : {std::pair{test, "test"}, std::pair{train, "train"}}) {
    for (auto name_scorer : scoring) {
      record[py::str(part) + py::str("_") + py::str(name_scorer.first)] =
          on_rows(pipeline, part, name_scorer.second, "estimator"_a = estimator, "X"_a = rows[0],
                  "y_true"_a = rows[1], "sample_weight"_a = rows[2]);
    }
  }
  return record;
}

// A run's or a registration's name: the key of its scores and of its pipeline.
void require_name(py::handle name) {
  if (!py::isinstance<py::str>(name)) quib::raise("QuibError", py::str(kNotAName).format(name).cast<std::string>());
}

void singlerun(py::object self, py::object pipeline, py::object name) {
  require_pipeline(pipeline, "pipeline");
  require_name(name);  // before the fit: a refused run leaves the pipeline as it was
  py::object clock = G("time").attr("time");
  py::object start = clock();
  py::tuple train = quib::desk::three_values(pipeline.attr("get_raw_data")("train"_a = true));
  // A regression target so large that its squared errors overflow would score as inf or NaN.
  py::object dataset = self.attr("dataset");
  if (quib::str_eq(dataset.attr("task_type"), "regression")) {
    G(link::checks::target)(dataset.attr("y"), false, "name"_a = dataset.attr("target_name"));
  }
  // The training rows: a model refusing one of their values names it as the user's table does.
  G(link::workflow::pipeline::on_table_rows)(pipeline, "train", pipeline.attr("fit"), train[0], train[1], train[2]);
  py::object fit_time = clock() - start;
  py::dict record = self.attr("evaluate")(pipeline);
  record["fit_time"] = fit_time;
  self.attr("training_record")[name] = record;
  self.attr("custom_model_dict")[name] = pipeline;
}

// ---------------------------------------------------------------- leaderboards

// The records of `names` (all when none) as a table of display texts: "Model", the test and the
// training metric of every scorer in natural units, "Time". Sorted best first by the test value
// of rank_metric when one is given; the stored scores are greater-is-better, so one descending
// sort serves error metrics too.
py::object leaderboard(py::handle self, py::object names, py::object rank_metric) {
  py::object pd = G("pd");
  py::dict scoring(self.attr("dataset").attr("scoring"));
  args::check(args::one_of(py::list(scoring)), rank_metric, "rank_metric");
  py::object records = pd.attr("DataFrame")(self.attr("training_record")).attr("T");
  if (!names.is_none()) records = records.attr("loc")[names];
  // The columns are gathered into a new frame, rows numbered in record order, rather than set one
  // by one on a selection of the records.
  py::list scores;
  py::dict columns;
  columns["Model"] = py::list(records.attr("index"));
  for (const char *prefix : {"test_", "train_"}) {
    for (auto item : scoring) {
      py::str column = py::str(prefix) + py::str(item.first);
      scores.append(column);
      columns[column] = records[column].attr("to_numpy")();
    }
  }
  columns["Time"] = records["fit_time"].attr("to_numpy")();
  py::object table = pd.attr("DataFrame")(columns);
  if (!rank_metric.is_none()) {
    table = table.attr("sort_values")(py::str("test_") + py::str(rank_metric), "ascending"_a = false);
  }
  auto texts = [](py::object values, const char *format) {
    py::list out;
    py::str pattern(format);
    for (py::handle v : values) out.append(pattern.format(v));
    return out;
  };
  py::dict shown;
  shown["Model"] = table["Model"];
  size_t k = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (auto item : scoring) {
      py::object column = scores[k++];
      // Back to the metric itself: the stored scores are multiplied by the scorer's sign.
      shown[column] = texts(py::object(table[column]) * py::object(item.second.attr("_sign")), "{:.4f}");
    }
  }
  shown["Time"] = texts(table["Time"], "{:.1f}");
  return pd.attr("DataFrame")(shown, "index"_a = table.attr("index"));
}

py::object get_leaderboard(py::object self, py::object rank_metric) {
  args::check(args::one_of(py::list(py::dict(self.attr("dataset").attr("scoring")))), rank_metric, "rank_metric");
  if (py::len(self.attr("training_record")) == 0) return none();
  return leaderboard(self, none(), rank_metric);
}

py::object get_leaderboard_registered(py::object self, py::object rank_metric) {
  py::object records = self.attr("training_record");
  py::list names;
  for (py::handle name : self.attr("registered_pipeline")) {
    if (records.contains(name)) names.append(name);
  }
  if (names.empty()) return none();
  return leaderboard(self, names, rank_metric).attr("reset_index")("drop"_a = true);
}

// ---------------------------------------------------------------- registration

bool is_true() { return true; }

// Whether scikit-learn takes the estimator for a regressor ("is_regressor") or a classifier
// ("is_classifier"). An object that is no scikit-learn estimator at all is neither: recent
// scikit-learn versions raise AttributeError for it instead of answering False.
bool is_kind(const char *test, py::handle estimator) {
  try {
    return py::bool_(G(test)(estimator));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_AttributeError)) throw;
    return false;
  }
}

// The outside estimator's interface, checked before anything is written.
void check_interface(py::handle estimator, py::handle test_x, py::object support_hpo) {
  if (is_kind("is_regressor", estimator)) {
    if (!py::hasattr(estimator, "predict")) quib::raise("QuibError", kNoPredict);
  } else if (is_kind("is_classifier", estimator)) {
    if (!py::hasattr(estimator, "predict")) quib::raise("QuibError", kNoPredict);
    if (!py::hasattr(estimator, "predict_proba")) quib::raise("QuibError", kNoPredictProba);
    py::object shape = G("np").attr("shape")(G("model_method")(estimator, "predict_proba", "held"_a = false)(test_x));
    if (py::len(shape) != 2 || !py::int_(2).equal(shape[py::int_(1)])) quib::raise("QuibError", kProbaColumns);
  }
  if (py::bool_(support_hpo) && !py::hasattr(estimator, "fit")) quib::raise("QuibError", kNoFit);
}

// The outside estimator registered in its place: a copy (deep where the estimator allows it), so
// that registration adds nothing to the caller's object; a copy whose prediction (asked of `read`,
// the estimator handed the rows it was fitted on) is not one value per row predicts flattened.
py::object registered_copy(py::handle estimator, py::handle read, py::handle test_x) {
  py::object prediction = G("model_method")(read, "predict", "held"_a = false)(test_x);
  py::object copy;
  try {
    copy = G("deepcopy")(estimator);
  } catch (py::error_already_set &) {
    copy = G("copy")(estimator);
  }
  if (py::len(G("np").attr("shape")(prediction)) != 1) {
    py::object inner = copy.attr("predict");
    copy.attr("predict") = py::cpp_function(
        [inner](py::object x) { return G("np").attr("ravel")(inner(x)); }, py::arg("x"));
  }
  return copy;
}

// The scoring method an estimator without one is given: R2 for a regressor, accuracy for a
// classifier, through the estimator's own predict.
void add_score(py::handle estimator) {
  if (py::hasattr(estimator, "score")) return;
  py::object score;
  if (is_kind("is_regressor", estimator)) {
    score = py::cpp_function(
        [](py::object self, py::object X, py::object y, py::object sample_weight) {
          return G("r2_score")(y, G("model_method")(self, "predict", "held"_a = false)(X), "sample_weight"_a = sample_weight);
        },
        py::arg("self"), py::arg("X"), py::arg("y"), py::arg("sample_weight") = none());
  } else if (is_kind("is_classifier", estimator)) {
    score = py::cpp_function(
        [](py::object self, py::object X, py::object y, py::object sample_weight) {
          return G("accuracy_score")(y, G("model_method")(self, "predict", "held"_a = false)(X), "sample_weight"_a = sample_weight);
        },
        py::arg("self"), py::arg("X"), py::arg("y"), py::arg("sample_weight") = none());
  } else {
    return;
  }
  estimator.attr("score") = G("types").attr("MethodType")(score, estimator);
}

// Marks the estimator fitted for scikit-learn's check, unless its own hook says it is not.
void mark_fitted(py::handle estimator) {
  if (!py::hasattr(estimator, "__sklearn_is_fitted__")) {
    estimator.attr("__sklearn_is_fitted__") = G("__sklearn_is_fitted__");
  }
  if (!py::bool_(estimator.attr("__sklearn_is_fitted__")())) return;
  try {
    G("check_is_fitted")(estimator);
  } catch (py::error_already_set &) {
    estimator.attr("is_fitted_") = true;
  }
}

void register_model(py::object self, py::object pipeline, py::object name, py::object support_hpo) {
  if (pipeline.is_none()) quib::raise("QuibError", args::missing("pipeline"));
  require_pipeline(pipeline, "pipeline");
  // Before the interface checks, so that a model of its own classes is told which they are; a model
  // of other than two classes keeps the interface's own refusal, followed by them.
  try {
    G(link::workflow::pipeline::scored_model)(pipeline);
  } catch (py::error_already_set &e) {
    py::object classes = py::getattr(pipeline.attr("estimator"), "classes_", py::none());
    if (!e.matches(G("QuibError")) || classes.is_none() || py::len(classes) == 2) throw;
    quib::raise("QuibError", std::string(kProbaColumns) + ": " + py::str(e.value()).cast<std::string>());
  }
  args::check(args::flag(), support_hpo, "support_hpo");
  if (name.is_none()) name = pipeline.attr("name");
  require_name(name);
  // A name's scores belong to the pipeline that earned them: the run trained under it, else the
  // model registered under it. Another pipeline under that name would show those scores as its own.
  py::object records = self.attr("training_record");
  if (records.contains(name)) {
    py::object runs = self.attr("custom_model_dict"), registered = self.attr("registered_pipeline");
    py::object owner = runs.contains(name)         ? py::object(runs[name])
                       : registered.contains(name) ? py::object(registered[name])
                                                   : none();
    if (!owner.is(pipeline)) quib::raise("QuibError", py::str(kNameTaken).format(name).cast<std::string>());
  }

  py::object original = pipeline.attr("estimator");
  py::object estimator = original;
  if (quib::str_eq(G(link::models::_registry::get_model_name)(original), "arbitrary")) {
    py::object test_x = quib::desk::three_values(pipeline.attr("get_data")("test"_a = true))[0];
    // Asked as every door asks it: on the rows it was fitted on, its labels read on their codes.
    py::object read = G(link::workflow::pipeline::read_model)(pipeline);
    check_interface(read, test_x, support_hpo);
    estimator = registered_copy(original, read, test_x);
  }
  add_score(estimator);
  mark_fitted(estimator);

  py::object old_name = pipeline.attr("name");
  pipeline.attr("estimator") = estimator;
  pipeline.attr("name") = name;
  if (!records.contains(name)) {
    py::dict record;
    try {
      record = self.attr("evaluate")(pipeline);
    } catch (...) {
      pipeline.attr("estimator") = original;
      pipeline.attr("name") = old_name;
      throw;
    }
    record["fit_time"] = G("np").attr("nan");
    records[name] = record;
  }
  self.attr("registered_pipeline")[name] = pipeline;
}

py::object get_model(py::object self, py::object name) {
  py::dict registered = self.attr("registered_pipeline");
  if (py::len(registered) == 0) quib::raise("QuibError", py::str(kNoneRegistered).format(name).cast<std::string>());
  args::check(args::one_of(py::list(registered.attr("keys")())), name, "name", true);
  return registered[name];
}

py::list get_model_config(py::object self, py::object model) {
  py::object estimator = get_model(self, model).attr("estimator");
  py::object params = py::hasattr(estimator, "get_params") ? estimator.attr("get_params")()
                                                            : py::object(estimator.attr("__dict__"));
  py::list out;
  for (auto item : py::dict(params)) out.append(quib::listed(item.first, item.second));
  return out;
}

}  // namespace

PYBIND11_MODULE(fitdesk, m) {
  quib::set_module(m);
  quib::import_as(m, "time", "time");
  quib::import_as(m, "types", "types");
  quib::import_as(m, "inspect", "inspect");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "copy");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.metrics", "accuracy_score");
  quib::import_from(m, "sklearn.metrics", "r2_score");
  quib::import_from(m, "sklearn.utils.validation", "check_is_fitted");
  quib::import_from(m, link::workflow::pipeline::ModelPipeline);
  quib::import_from(m, link::workflow::pipeline::on_table_rows);
  quib::import_from(m, link::workflow::pipeline::scored_model);
  quib::import_from(m, link::workflow::pipeline::read_model);
  quib::import_from(m, link::models::_registry::QBCLASSIFIER);
  quib::import_from(m, link::models::_registry::QBREGRESSOR);
  quib::import_from(m, link::models::_registry::get_model_name);
  quib::import_from(m, link::exceptions::QuibWarning);
  quib::import_from(m, link::exceptions::QuibInfo);
  quib::import_from(m, link::exceptions::QuibError);
  quib::import_from(m, link::checks::target);
  quib::def_function(m, "__sklearn_is_fitted__", &is_true,
                     "True: the fitted marker that registration gives an outside estimator without one.");

  py::object none = py::none();
  auto rank = py::arg("rank_metric") = none;
  quib::ClassBuilder api(m, "ModelAPI", py::tuple(), kModelApiDoc);
  api.def_init(&api_init, py::arg("dataset"), py::arg("model_list") = none, py::arg("model_item") = none,
               py::arg("highcode_mode") = false)
      .def("make_pipeline", &make_pipeline, py::arg("estimator"), "A new pipeline of the estimator on the dataset.")
      .def("get_model", &get_model, py::arg("name"), "The pipeline registered under the name.")
      .def("register_model", &register_model, py::arg("pipeline") = none, py::arg("name") = none,
           py::arg("support_hpo") = false,
           "Register a trained run, or an outside estimator in a pipeline, under a name (None: the\n"
           "pipeline's own). An outside estimator's interface is checked and a copy of it is registered,\n"
           "scored once on the test and training rows; the caller's estimator is left as it is.")
      .def("get_model_config", &get_model_config, py::arg("model"),
           "[name, value] pairs of the registered model's parameters (its attributes when it has none).")
      .def("model_config_setting", &model_config_setting, py::arg("param_dict") = none,
           "The table defaults per model key, overridden by param_dict: a new dictionary, not stored.")
      .def("model_prepare", &model_prepare,
           "One new untrained pipeline per key of model_list, built from model_config; not stored.")
      .def("get_leaderboard", &get_leaderboard, rank,
           "Every run and registration in the training record as display texts, best first by the\n"
           "test value of rank_metric when given; None when nothing is recorded.")
      .def("get_leaderboard_registered", &get_leaderboard_registered, rank,
           "The registered models as on get_leaderboard, rows numbered in the order shown; None when\n"
           "none is registered.")
      .def("evaluate", &evaluate, py::arg("pipeline"),
           "Every scorer of the dataset on the test rows, then on the training rows: a new record.")
      .def("singlerun", &singlerun, py::arg("pipeline"), py::arg("name"),
           "Train the pipeline on the training rows, time it, score it and file it under the name.");
  api.finish();
}
