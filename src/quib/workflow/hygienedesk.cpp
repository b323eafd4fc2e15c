// quib.workflow.hygienedesk: the data quality of a loaded data set (DataQualityAPI). One
// dispatcher, data_quality, serves the integrity checks of the raw table, the drift between the
// training and the test rows, and outlier detection (detectors configured from the configuration
// sheet's table, trained on the preprocessed rows, their scores, the marginal distributions of the
// rows they flag and a t-SNE map), on all rows or on the training or test rows; flagged rows can be
// removed from the data set and restored.
//
// Layers: a desk. The integrity and split checkers (quib.data.soundnessaudit, quib.data.splitaudit)
// and the detectors (quib.data.outlier_detection) do the work; the desk keeps one dataset view
// and the detectors trained on it, and draws the outlier figures.
//
// The view (raw rows, preprocessed matrix, checkers) is rebuilt on every request; the trained
// detectors are kept by name until the view word changes.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/config/__init__.hpp>
#include <quib/config/knobsheet.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/data/base.hpp>
#include <quib/data/outlier_detection/__init__.hpp>
#include <quib/data/outlier_detection/_protocol.hpp>
#include <quib/data/soundnessaudit/soundnessaudit.hpp>
#include <quib/data/splitaudit/splitaudit.hpp>
#include <quib/kit/desk.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/plotlayout.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::np;
namespace desk = quib::desk;
namespace args = quib::args;
using desk::none;

const char *kDataQualityDoc = R"(The data quality of a loaded data set.

Built on a data API object (its data set is read once); ``data_quality(show=...)`` serves the
integrity checks of the raw table, the drift between the training and the test rows and the
outlier views, on all rows ("all") or on the training or test rows, and always returns a
``TestResult``.

Parameters
----------
recorddesk : DataAPI
    Holds the loaded (and normally prepared) data set.
model_item : dict, default=None
    The outlier-detector parameter table; None takes the configuration sheet's (``od_param_items``).
)";

const char *kNotPrepared = "Need to run \"data_prepare\" first";
const char *kNoDrift = "Need to run \"data_prepare\" first or \"dataset\" need to be \"all\".";
const char *kLengths = "The length of method should be the same as that of threshold.";
const char *kNoDuplicates = "No duplicated samples";
const char *kNoOutlier = "No outlier";
const char *kUnsupported = "Unsupported show type";
const char *kNoData = "The data API holds no data set: load data with sampleingest first.";
const char *kNoTable = "model_item must be the outlier-detector parameter table (od_param_items), not {!r}.";
const char *kNotDataApi = "recorddesk must be the data API (DataAPI) that holds the loaded data set, not {!r}.";
// Fields: the argument, the name given, the names of the trained detectors.
const char *kUnknownDetector = "Invalid {}: {!r} is not a detector trained on this view. Trained: {}.";
const char *kNoneTrained = "none yet (pass a detector object, such as QbOD[\"if\"](), to train one)";
// Several detectors shown together each flag their own rows; which of them should be removed is
// the caller's choice, made on one detector's view.
const char *kNoRemovalHere =
    "remove_outliers is not applied by od_tsne_comparison: remove the rows one detector flags with "
    "od_score_distribution or od_marginal_outlier_distribution.";
const char *kTsneMethods = "method must be a non-empty list of detectors or their names, not {!r}.";
const char *kTsneLevels = "threshold must be a list of numbers, one per item of method, not {!r}.";
const char *kNoModels = "models must name at least one trained detector.";
const char *kThresholdPerModel = "thresholds must hold one level per item of models.";
// Field: what was given.
const char *kNotParamDict = "param_dict must be a dictionary from detector key to its parameters, not {!r}.";
// The rows a t-SNE map draws at the most: its cost grows with the square of the rows.
const long kMostTsneRows = 100000;
// Fields: n_samples, the points, the unflagged rows drawn, the flagged rows, t-SNE's perplexity.
const char *kTooFewPoints =
    "n_samples={!r} leaves t-SNE {} points to place (unflagged rows drawn: {}, flagged rows: {}): it needs more "
    "than its perplexity of {:g}; give a larger n_samples.";
// Field: what was given.
const char *kNotADetector =
    "method must be a detector (an object with fit and predict, such as QbOD[\"if\"]()) or a trained detector's "
    "name, not {!r}.";
const char *kNoEmbedding =
    "tsne_plot draws the map that cal_tsne keeps, one point per row of the view: run cal_tsne on this view first.";
// Field: what was given.
const char *kNotAName = "model_name must be a name (text) for the detector, or None, not {!r}.";
const char *kNamePerDetector = "model_name must be a list of names, one per item of method, or None, not {!r}.";
// Field: the last name tried.
const char *kNoFreeName = "No free name for a detector of this class ({} is taken too): pass model_name.";

const int kNameAttempts = 100;

bool is_text(py::handle v) { return py::isinstance<py::str>(v); }

// ---------------------------------------------------------------- construction and configuration

py::dict model_config_setting(py::object self, py::object param_dict) {
  py::dict out = quib::desk::table_defaults(self.attr("model_item"), "model_item");
  if (!py::isinstance<py::dict>(param_dict)) {
    quib::raise("QuibError", py::str(kNotParamDict).format(param_dict).cast<std::string>());
  }
  args::check(args::names(py::list(out.attr("keys")())), py::list(param_dict), "param_dict", true);
  py::object registry = G(quib::link::data::outlier_detection::QbOD);
  for (py::handle pair : param_dict.attr("items")()) {
    py::object key = pair[py::int_(0)];
    py::dict params = out[key];
    quib::desk::check_model_settings(pair[py::int_(1)], registry[key], "param_dict[" + py::repr(key).cast<std::string>() + "]");
    for (py::handle given : pair[py::int_(1)].attr("items")()) params[given[py::int_(0)]] = given[py::int_(1)];
  }
  return out;
}

// The untrained detectors of model_list, built from model_config. `table` names where a refused
// configuration came from: the parameter table given to the constructor (model_item), whose
// defaults model_config holds then, or model_config itself, as a caller may set it later.
py::dict prepare(py::object self, const char *table) {
  py::dict out;
  py::object registry = G(quib::link::data::outlier_detection::QbOD);
  py::object config = self.attr("model_config");
  quib::desk::check_table_entries(config, self.attr("model_list"), table);
  for (py::handle key : self.attr("model_list")) {
    py::object cls = registry[key];
    quib::desk::check_model_settings(config[key], cls, table + ("[" + py::repr(key).cast<std::string>() + "]"));
    out[key] = py::dict("estimator"_a = cls(**py::dict(config[key])));
  }
  return out;
}

py::dict model_prepare(py::object self) { return prepare(self, "model_config"); }

// The data set's initial table with its row labels, its nullable and category columns read as the
// data set reads them (missing values as NaN, not pd.NA, which the checkers, the preprocessor and
// the detectors cannot take).
py::object initial_table(py::handle dataset) {
  return G(quib::link::data::base::plain_table)(dataset.attr("data_init"));
}

void api_init(py::object self, py::object recorddesk, py::object model_item) {
  if (recorddesk.is_none() || !py::hasattr(recorddesk, "dataset") || !py::hasattr(recorddesk, "sampleingest")) {
    quib::raise("QuibError", py::str(kNotDataApi).format(recorddesk).cast<std::string>());
  }
  if (py::object(recorddesk.attr("dataset")).is_none()) quib::raise("QuibError", kNoData);
  // None takes the configuration sheet's table, as the signature's default says.
  if (model_item.is_none()) model_item = quib::load(quib::link::config::knobsheet::od_param_items);
  if (!py::isinstance<py::dict>(model_item)) {
    quib::raise("QuibError", py::str(kNoTable).format(model_item).cast<std::string>());
  }
  py::object dataset = recorddesk.attr("dataset");
  self.attr("recorddesk") = recorddesk;
  self.attr("dataset") = dataset;
  self.attr("model_item") = model_item;
  self.attr("model_list") = G(quib::link::data::outlier_detection::od_name_items);
  self.attr("model_config") = self.attr("model_config_setting")();
  self.attr("model_dict") = prepare(self, "model_item");
  self.attr("custom_model_dict") = py::dict();
  self.attr("training_failed_list") = py::list();
  for (const char *name : {"embedding", "soundnessaudit_module", "support_ttv", "ttv_module", "outlier_using_data",
                           "dataset_type"}) {
    self.attr(name) = none();
  }
  py::object copy = G("deepcopy");
  for (const char *name : {"train_idx", "test_idx"}) {
    self.attr(name) = py::hasattr(dataset, name) ? copy(dataset.attr(name)) : none();
  }
  self.attr("data") = copy(initial_table(dataset)[dataset.attr("included_feature")]);
}

// ---------------------------------------------------------------- the dataset view

// The preprocessed feature rows of the initial table (all rows, or those at `rows`), as float64.
py::object transformed(py::handle self, py::object rows) {
  py::object dataset = self.attr("dataset");
  py::object values = initial_table(dataset)[py::list(dataset.attr("feature_names"))].attr("values");
  if (!rows.is_none()) values = values[rows];
  return np().attr("asarray")(dataset.attr("xt").attr("transform")(values), "dtype"_a = np().attr("float64"));
}

void dataset_update(py::object self, py::object dataset) {
  py::object ds = self.attr("dataset");
  py::object raw;
  if (quib::str_eq(dataset, "all")) {
    raw = self.attr("data");
    if (py::object(self.attr("train_idx")).is_none()) {
      self.attr("support_ttv") = false;
    } else {
      self.attr("support_ttv") = true;
      self.attr("outlier_using_data") = transformed(self, none());
      // The drift is measured on the table's own values: buckets of equal width on scaled values
      // are not those of the raw ones, and a drift measure must not change under a rescale.
      py::object frame = raw[py::list(ds.attr("feature_names"))].attr("reset_index")("drop"_a = true);
      self.attr("ttv_module") =
          G(quib::link::data::splitaudit::splitaudit::TrainTestValidation)(
              "data"_a = frame, "train_idx"_a = self.attr("train_idx"), "test_idx"_a = self.attr("test_idx"),
              "meta_info"_a = ds.attr("meta_info"));
    }
  } else if (quib::str_eq(dataset, "train") || quib::str_eq(dataset, "test")) {
    self.attr("support_ttv") = false;
    py::object rows = self.attr(quib::str_eq(dataset, "train") ? "train_idx" : "test_idx");
    if (rows.is_none()) quib::raise("QuibError", kNotPrepared);
    self.attr("outlier_using_data") = transformed(self, rows);
    raw = self.attr("data").attr("iloc")[rows];
  } else {
    args::check(args::one_of(desk::listed("all", "train", "test")), dataset, "dataset");
  }
  self.attr("soundnessaudit_module") = G(quib::link::data::soundnessaudit::soundnessaudit::DataIntegrityCheck)(
      raw, ds.attr("meta_info"));
}

// Every operation on a view: a new view word forgets the detectors trained on the previous one;
// the view is rebuilt whether or not the word changed.
void switch_view(py::handle self, py::object dataset) {
  args::check(args::one_of(desk::listed("all", "train", "test")), dataset, "dataset", true);
  if (py::object(self.attr("dataset_type")).not_equal(dataset)) {
    self.attr("custom_model_dict") = py::dict();
    self.attr("dataset_type") = dataset;
  }
  self.attr("_dataset_update")(dataset);
}

// ---------------------------------------------------------------- detector training and removal

py::object detector_of(py::handle self, py::handle name, const char *arg = "model");

// Whether `v` can be a key (a list given for a name cannot).
bool hashable(py::handle v) {
  if (PyObject_Hash(v.ptr()) != -1) return true;
  PyErr_Clear();
  return false;
}

// A quantile level of the training scores: a number from 0 to 1, as the detectors take it.
void level(py::handle threshold, const char *name) {
  if (!args::real(threshold) || args::as_real(threshold) < 0 || args::as_real(threshold) > 1) {
    quib::raise("QuibError", std::string(name) + " must be a number from 0 to 1, a quantile of the training scores, not " +
                                 args::shown(threshold) + ".");
  }
}

// The class name, suffixed "_0", "_0_1", ... until free.
py::str free_name(py::handle self, py::handle detector) {
  py::dict registry = self.attr("custom_model_dict");
  std::string name = py::str(py::type::of(detector).attr("__name__"));
  for (int i = 0; i < kNameAttempts && registry.contains(name); ++i) name += "_" + std::to_string(i);
  // An earlier detector registered under the last name would be replaced without notice.
  if (registry.contains(name)) quib::raise("QuibError", py::str(kNoFreeName).format(name).cast<std::string>());
  return py::str(name);
}

py::object fit_get_method(py::object self, py::object method, py::object dataset, py::object model_name) {
  switch_view(self, dataset);
  py::object x = self.attr("outlier_using_data");
  if (x.is_none()) quib::raise("QuibError", quib::messages::DATA_NOT_PREPARED);
  py::dict registry = self.attr("custom_model_dict");
  // Each detector is registered before the next one is named, so two of one class differ.
  // The rows under the features' names, so that a detector's refusal names the feature.
  x = G("pd").attr("DataFrame")(x, "columns"_a = py::list(self.attr("dataset").attr("feature_names")));
  auto fit_one = [&](py::handle detector, py::ssize_t k) {
    if (py::isinstance<py::type>(detector) || !py::hasattr(detector, "fit") || !py::hasattr(detector, "predict")) {
      quib::raise("QuibError", py::str(kNotADetector).format(detector).cast<std::string>());
    }
    detector.attr("fit")(x);
    py::object name = model_name.is_none() ? py::object(free_name(self, detector))
                      : k < 0               ? model_name
                                            : py::object(model_name[py::int_(k)]);
    registry[name] = py::dict("estimator"_a = detector);
    return name;
  };
  if (!py::isinstance<py::list>(method)) {
    if (!model_name.is_none() && !hashable(model_name)) {
      quib::raise("QuibError", py::str(kNotAName).format(model_name).cast<std::string>());
    }
    return fit_one(method, -1);
  }
  // One name per detector, checked before any is fitted.
  if (!model_name.is_none() &&
      (!args::accepts(args::listing(), model_name) || py::len(model_name) != py::len(method))) {
    quib::raise("QuibError", py::str(kNamePerDetector).format(model_name).cast<std::string>());
  }
  py::list names;
  py::ssize_t k = 0;
  for (py::handle detector : py::list(method)) names.append(fit_one(detector, k++));
  return names;
}

void singlerun(py::object self, py::object model_name, py::object dataset) {
  switch_view(self, dataset);
  py::object detector = detector_of(self, model_name, "model_name");
  detector.attr("fit")(self.attr("outlier_using_data"));
}

// The detector trained on this view under `name`, or QuibError naming the argument (`arg`) and the
// trained names.
py::object detector_of(py::handle self, py::handle name, const char *arg) {
  py::dict registry = self.attr("custom_model_dict");
  if (!hashable(name) || !registry.contains(name)) {
    py::str trained = py::len(registry) ? py::str(", ").attr("join")(py::list(registry.attr("keys")()))
                                        : py::str(kNoneTrained);
    quib::raise("QuibError", py::str(kUnknownDetector).format(arg, name, trained).cast<std::string>());
  }
  return registry[name]["estimator"];
}

void apply_model(py::object self, py::object model, py::object threshold) {
  py::object labels = np().attr("asarray")(detector_of(self, model).attr("predict")("threshold"_a = threshold));
  py::object remove_idx = np().attr("where")(labels.attr("__eq__")(-1))[py::int_(0)];
  py::object type = self.attr("dataset_type");
  if (quib::str_eq(type, "train") || quib::str_eq(type, "test")) {
    py::object rows = np().attr("asarray")(self.attr(quib::str_eq(type, "train") ? "train_idx" : "test_idx"));
    remove_idx = rows[remove_idx];
  }
  self.attr("dataset").attr("update_outlier")(remove_idx.attr("astype")(np().attr("int64")));
}

void revert_removal(py::object self) { self.attr("dataset").attr("update_outlier")(py::list()); }

// ---------------------------------------------------------------- score and marginal views

py::object get_score_density(py::object self, py::object model, py::object threshold, py::object figsize) {
  level(threshold, "threshold");
  args::check(args::size(), figsize, "figsize", true);
  py::object score = np().attr("asarray")(detector_of(self, model).attr("score"), "dtype"_a = "float64");
  py::object plt = G("plt");
  py::tuple made = plt.attr("subplots")("figsize"_a = figsize);
  py::object ax = made[1];
  G("counts_with_density")(ax, score);
  py::object cut = np().attr("quantile")(score, threshold);
  ax.attr("axvline")(cut, "linestyle"_a = "--", "color"_a = "red");
  ax.attr("set_title")(py::str("Score Distribution ({})").format(model), "fontsize"_a = 15);
  ax.attr("set_ylabel")("", "fontsize"_a = 12);
  G("fixed_margins")(made[0]);
  plt.attr("show")();
  py::object table = G("pd").attr("DataFrame")(py::dict("Score"_a = score));
  return desk::result(made[0], table);
}

// Values of a wide table row by row, beside their feature names and one label.
py::object long_table(py::object wide, py::list features, const char *label) {
  py::object values = np().attr("asarray")(wide.attr("values"), "dtype"_a = "float64").attr("ravel")();
  py::object names = features * py::int_(py::len(wide));
  py::dict columns("value"_a = values, "feature"_a = names, "type_"_a = label);
  return G("pd").attr("DataFrame")(columns, "columns"_a = desk::listed("value", "feature", "type_"));
}

py::object marginal_outlier(py::object self, py::object model, py::object threshold, py::object figsize) {
  args::check(args::size(), figsize, "figsize", true);
  py::list features(self.attr("dataset").attr("feature_names"));
  py::object labels = np().attr("asarray")(detector_of(self, model).attr("predict")("threshold"_a = threshold));
  py::object scaled = G("MinMaxScaler")().attr("fit_transform")(self.attr("outlier_using_data"));
  py::object wide = G("pd").attr("DataFrame")(scaled, "columns"_a = features);
  py::object flagged = wide[labels.attr("__eq__")(-1)];
  if (py::len(flagged) == 0) quib::raise("QuibInfo", kNoOutlier);
  py::object outliers = long_table(flagged, features, "outlier");
  py::object plt = G("plt");
  // The flagged rows' jitter draws from numpy's process-wide generator: it draws from a fixed seed
  // there, and the caller's sequence is put back.
  py::object generator = G("own_generator")();
  generator.attr("__enter__")();
  py::tuple made;
  py::object names;  // the features' names as drawn: on a few lines each on a narrow figure
  try {
    made = plt.attr("subplots")("figsize"_a = figsize);
    names = G(quib::link::plotlayout::narrow_names)(made[0], features);
    G("feature_violins")(made[1], scaled, names, labels.attr("__eq__")(-1));
  } catch (...) {
    generator.attr("__exit__")(none(), none(), none());
    throw;
  }
  generator.attr("__exit__")(none(), none(), none());
  made[1].attr("set_title")(py::str("Outliers distribution ({})").format(model), "fontsize"_a = 15);
  G("fixed_margins")(made[0], names);
  plt.attr("show")();
  return desk::result(made[0], outliers);
}

// ---------------------------------------------------------------- t-SNE views

// Name -> rows its detector flags at its level (a name listed twice keeps its last level), and the
// rows no listed detector flags.
std::pair<py::dict, py::object> flag_rows(py::handle self, py::handle models, py::handle thresholds) {
  args::check(args::listing(), models, "models", true);
  args::check(args::listing(), thresholds, "thresholds", true);
  if (py::len(models) == 0) quib::raise("QuibError", kNoModels);
  if (py::len(models) != py::len(thresholds)) quib::raise("QuibError", kThresholdPerModel);
  for (py::handle t : thresholds) level(t, "thresholds");
  py::dict masks;
  py::ssize_t i = 0;
  for (py::handle name : models) {
    py::object score = np().attr("asarray")(detector_of(self, name).attr("score"), "dtype"_a = "float64");
    py::object cut = np().attr("quantile")(score, thresholds[py::int_(i++)]);
    masks[name] = score.attr("__gt__")(cut);
  }
  py::list ordered;
  for (py::handle name : models) ordered.append(masks[name]);
  py::object clean = np().attr("sum")(ordered, "axis"_a = 0).attr("__eq__")(0);
  return {masks, clean};
}

py::object standardised(py::handle self) {
  return G("StandardScaler")().attr("fit_transform")(self.attr("outlier_using_data"));
}

py::object tsne_downsample(py::object self, py::object models, py::object thresholds, py::object n_samples,
                           py::object random_state, py::object figsize) {
  args::check(args::int_between(1, kMostTsneRows), n_samples, "n_samples", true);
  args::check(args::size(), figsize, "figsize", true);
  G("seed")(random_state, "random_state");
  auto [masks, clean] = flag_rows(self, models, thresholds);
  py::object stand_x = standardised(self);
  py::object non_outlier = stand_x[clean];
  const py::ssize_t available = py::len(non_outlier);
  const py::ssize_t sample_size = std::min<py::ssize_t>(py::int_(n_samples).cast<py::ssize_t>(), available);
  // A generator of the view's own: drawing the sample leaves the process-wide one as it was.
  py::object rng = np().attr("random").attr("RandomState")(random_state);
  py::object picked = rng.attr("choice")(np().attr("arange")(available), "size"_a = sample_size, "replace"_a = false);
  py::list blocks = desk::listed(non_outlier[picked]);
  for (py::handle name : models) blocks.append(stand_x[masks[name]]);
  py::object new_data = np().attr("concatenate")(blocks);
  py::object tsne = G("TSNE")("random_state"_a = random_state);
  // t-SNE places each point among `perplexity` neighbours, and needs more points than that.
  const py::ssize_t points = py::len(new_data);
  if (!(double(points) > tsne.attr("perplexity").cast<double>())) {
    quib::raise("QuibError", py::str(kTooFewPoints)
                                 .format(n_samples, points, sample_size, points - sample_size, tsne.attr("perplexity"))
                                 .cast<std::string>());
  }
  py::object embedding = tsne.attr("fit_transform")(new_data);
  self.attr("embedding") = embedding;

  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  auto layer = [&](py::ssize_t from, py::ssize_t to, py::object label) {
    py::slice rows(from, to, 1);
    py::object part = embedding[rows];
    plt.attr("scatter")(part[py::make_tuple(py::slice(0, py::len(part), 1), 0)],
                        part[py::make_tuple(py::slice(0, py::len(part), 1), 1)], "alpha"_a = 0.5, "label"_a = label);
  };
  layer(0, sample_size, py::str("non-outliers"));
  py::ssize_t base = sample_size, i = 0;
  for (py::handle name : models) {
    const py::ssize_t count = np().attr("sum")(masks[name]).cast<py::ssize_t>();
    py::str label = py::str("{} ({})").format(name, py::str(thresholds[py::int_(i++)]));
    layer(base, base + count, label);
    plt.attr("gca")().attr("set_aspect")("equal", "adjustable"_a = "datalim");
    base += count;
  }
  plt.attr("title")("t-SNE projection", "fontsize"_a = 15);
  plt.attr("legend")();
  G("fixed_margins")(fig);
  plt.attr("show")();
  py::object table = G("pd").attr("DataFrame")(embedding, "columns"_a = desk::listed("Dimension 1", "Dimension 2"));
  return desk::result(fig, table);
}

void cal_tsne(py::object self) { self.attr("embedding") = G("TSNE")().attr("fit_transform")(standardised(self)); }

void tsne_plot(py::object self, py::object models, py::object thresholds, py::object figsize) {
  args::check(args::size(), figsize, "figsize", true);
  auto [masks, clean] = flag_rows(self, models, thresholds);
  py::object embedding = self.attr("embedding");
  // The kept map must hold a point per row of the view (tsne_downsample keeps a map of a sample,
  // and another view has rows of its own): refused before any figure opens.
  if (embedding.is_none() || py::len(embedding) != py::len(clean)) quib::raise("QuibError", kNoEmbedding);
  py::object plt = G("plt");
  plt.attr("figure")("figsize"_a = figsize);
  auto layer = [&](py::object rows, py::object label) {
    py::object part = embedding[rows];
    py::slice all(0, py::len(part), 1);
    plt.attr("scatter")(part[py::make_tuple(all, 0)], part[py::make_tuple(all, 1)], "alpha"_a = 0.5,
                        "label"_a = label);
  };
  layer(clean, py::str("non-outliers"));
  for (py::handle name : models) {
    layer(masks[name], py::reinterpret_borrow<py::object>(name));
    plt.attr("gca")().attr("set_aspect")("equal", "adjustable"_a = "datalim");
  }
  plt.attr("title")("T-SNE projection", "fontsize"_a = 15);
  plt.attr("legend")();
  quib::plots::as_typed(plt.attr("gcf")());
  plt.attr("show")();
}

// ---------------------------------------------------------------- the dispatcher's views

using quib::dashboard::typed;

py::object integrity_single_column_check(py::object self) {
  py::object res = self.attr("soundnessaudit_module").attr("single_column_check")();
  if (py::bool_(self.attr("support_ttv"))) {
    py::object extra = self.attr("ttv_module").attr("new_category")();
    py::object joined = res.attr("data").attr("join")(extra);
    // The new-category columns as text ("-" where a column has none), the frame rebuilt column by
    // column rather than assigned into from here.
    // A missing cell becomes -1 through numpy: pandas' fillna on a column of objects would cast
    // the column on its own, which it warns is going away.
    py::object np = G("np");
    auto filled = [&](py::object column) {
      py::object values = np.attr("where")(column.attr("notna")().attr("to_numpy")(),
                                           column.attr("to_numpy")("dtype"_a = "object"), -1);
      return G("pd").attr("Series")(values, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                    "dtype"_a = "object");
    };
    py::list columns(joined.attr("columns"));
    py::dict shown;
    // The examples are cast to text; shown, each list reads as words, as the table's other lists.
    py::dict examples_words;
    for (size_t i = 0; i < columns.size(); ++i) {
      py::object column = joined[columns[i]];
      if (i + 1 == columns.size()) {
        for (py::handle v : column) examples_words[py::str(v)] = quib::dashboard::as_words()(v);
      }
      if (i + 2 == columns.size()) column = filled(column).attr("astype")("int64");
      if (i + 2 >= columns.size()) column = filled(column).attr("astype")("str").attr("replace")("-1", "-");
      shown[columns[i]] = column;
    }
    joined = G("pd").attr("DataFrame")(shown);
    py::cpp_function examples([examples_words](py::object text) -> py::object {
      return examples_words.contains(text) ? py::object(examples_words[text]) : text;
    });
    res = joined.attr("style").attr("use")(res.attr("export")());
    py::list lists = desk::listed(py::make_tuple("Long String", "Index"), py::make_tuple("Special Characters", "Example Samples"));
    res = res.attr("format")(quib::dashboard::as_words(), "subset"_a = lists)
              .attr("format")(examples, "subset"_a = desk::listed(columns[columns.size() - 1]));
  }
  G("display")(typed(res));
  return desk::result(none(), res);
}

py::object integrity_duplicated_samples(py::object self) {
  py::object res = self.attr("soundnessaudit_module").attr("duplicated_samples")();
  if (py::bool_(self.attr("support_ttv"))) {
    // The groups carry the raw table's row labels; the split checker's rows are numbered 0 to n-1,
    // so it is handed the groups' positions and its table gets the labels back.
    py::object index = self.attr("data").attr("index");
    py::list positions;
    for (py::handle group : res.attr("index")) positions.append(index.attr("get_indexer")(group));
    py::object keyed = res.attr("set_axis")(G("pd").attr("Index")(positions, "dtype"_a = "object"));
    res = self.attr("ttv_module").attr("leakage_samples")(keyed).attr("set_axis")(res.attr("index"));
  }
  if (py::len(res) == 0) quib::raise("QuibInfo", kNoDuplicates);
  G("display")(typed(res));
  return desk::result(none(), res);
}

py::object integrity_highly_correlated_features(py::object self) {
  py::object res = self.attr("soundnessaudit_module").attr("highly_correlated_features")();
  G("display")(typed(res));
  return desk::result(none(), res);
}

py::object split_checker(py::handle self) {
  if (!py::bool_(self.attr("support_ttv"))) quib::raise("QuibError", kNoDrift);
  return self.attr("ttv_module");
}

py::object drift_test_distance(py::object self, py::object distance_metric, py::object psi_buckets,
                               py::object show_feature, py::object figsize) {
  return split_checker(self).attr("feature_drift")("distance_metric"_a = distance_metric,
                                                   "psi_buckets"_a = psi_buckets, "show_feature"_a = show_feature,
                                                   "figsize"_a = figsize);
}

py::object drift_test_info(py::object self) { return split_checker(self).attr("drift_test")(); }

// A detector object is trained on the view first; a text names one trained on it already.
py::object trained_name(py::handle self, py::object method, py::object dataset) {
  if (method.is_none()) quib::raise("QuibError", args::missing("method"));
  if (is_text(method)) {
    detector_of(self, method, "method");
    return method;
  }
  return self.attr("fit_get_method")("method"_a = method, "dataset"_a = dataset);
}

template <const char *View>
py::object one_detector_view(py::object self, py::object method, py::object dataset, py::object threshold,
                             py::object remove_outliers, py::object figsize) {
  if (py::object(self.attr("train_idx")).is_none()) quib::raise("QuibError", quib::messages::DATA_NOT_PREPARED);
  py::object name = trained_name(self, method, dataset);
  py::object res = self.attr(View)(name, "threshold"_a = threshold, "figsize"_a = figsize);
  if (py::bool_(remove_outliers)) self.attr("apply_model")("model"_a = name, "threshold"_a = threshold);
  return res;
}

constexpr char kScoreView[] = "get_score_density";
constexpr char kMarginalView[] = "marginal_outlier";

py::object od_tsne_comparison(py::object self, py::object method, py::object dataset, py::object threshold,
                              py::object figsize) {
  if (py::object(self.attr("train_idx")).is_none()) quib::raise("QuibError", quib::messages::DATA_NOT_PREPARED);
  py::list names;
  for (py::handle item : method) names.append(trained_name(self, py::reinterpret_borrow<py::object>(item), dataset));
  return self.attr("tsne_downsample")("models"_a = names, "thresholds"_a = threshold, "figsize"_a = figsize);
}

// ---------------------------------------------------------------- the dispatcher

// An unprepared data set has no feature list yet.
py::object feature_list(py::handle self) {
  return py::list(py::getattr(self.attr("dataset"), "feature_names", py::list()));
}

py::list joined_lists() {
  py::list keys;
  for (const auto &list : {quib::link::config::SOUNDNESSAUDIT_LIST, quib::link::config::OUTLIER_DETECTION_LIST,
                           quib::link::config::DRIFT_LIST}) {
    for (py::handle key : G(list)) keys.append(key);
  }
  return keys;
}

// The t-SNE comparison's lists: one level in [0, 1] per detector, at least one detector, and no
// removal.
void settle_tsne(const py::dict &request) {
  py::object method = request["method"], threshold = request["threshold"];
  if (!py::isinstance<py::list>(method) || py::len(method) == 0) {
    quib::raise("QuibError", py::str(kTsneMethods).format(method).cast<std::string>());
  }
  if (!py::isinstance<py::list>(threshold)) {
    quib::raise("QuibError", py::str(kTsneLevels).format(threshold).cast<std::string>());
  }
  for (py::handle level : threshold) args::check(args::fraction(), level, "threshold", true);
  if (py::bool_(request["remove_outliers"])) quib::raise("QuibError", kNoRemovalHere);
}

void settle(py::handle self, py::dict &request, const desk::Table &table) {
  py::object method = request["method"], threshold = request["threshold"];
  if (py::isinstance<py::list>(method)) {
    // A list of detectors takes a list of levels, one each: one number has no length to compare.
    if (!args::accepts(args::listing(), threshold)) {
      quib::raise("QuibError", py::str(kTsneLevels).format(threshold).cast<std::string>());
    }
    if (py::len(method) != py::len(threshold)) quib::raise("QuibError", kLengths);
  }
  table.validate(self, request);
  if (quib::str_eq(request["show"], "od_tsne_comparison")) settle_tsne(request);
  switch_view(self, request["dataset"]);
  if (!table.show_names().contains(request["show"])) quib::raise("QuibError", kUnsupported);
}

std::shared_ptr<desk::Table> dispatcher() {
  auto t = std::make_shared<desk::Table>(
      "data_quality", "SOUNDNESSAUDIT_LIST",
      "Validate a request, rebuild the dataset view it names, and return the TestResult of the view of its show key.");
  const auto single = {"od_score_distribution", "od_marginal_outlier_distribution"};
  t->features(feature_list)
      .show_keys([](py::handle) -> py::object { return joined_lists(); })
      .takes("distance_metric", py::str("PSI"))
      .kind_in({"drift_test_distance"}, args::one_of(desk::distance_metrics()))
      .takes("dataset", py::str("all")).kind(args::one_of(desk::listed("all", "train", "test")))
      .takes("method", none())
      .takes("threshold", py::float_(0.999))
      .kind_in(single, args::fraction(), true)
      .takes("remove_outliers", py::bool_(false))
      .kind_in({"od_score_distribution", "od_marginal_outlier_distribution", "od_tsne_comparison"}, args::flag())
      .takes("psi_buckets", py::str("uniform"))
      .kind_in({"drift_test_distance"}, args::one_of(desk::psi_bucketings()))
      .takes("show_feature", none())
      .kind_in({"drift_test_distance", "drift_test_info"}, args::one_of, feature_list)
      .common("figsize");
  for (const char *key : {"integrity_single_column_check", "integrity_duplicated_samples",
                          "integrity_highly_correlated_features", "drift_test_distance", "drift_test_info"}) {
    t->show_as(key, (std::string("_") + key).c_str());
  }
  t->show_as("od_score_distribution", "_od_score_distribution")
      .show_as("od_marginal_outlier_distribution", "_od_marginal_outlier_distribution")
      .show_as("od_tsne_comparison", "_od_tsne_comparison");
  return t;
}

}  // namespace

PYBIND11_MODULE(hygienedesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "sklearn.manifold", "TSNE");
  quib::import_from(m, "IPython.display", "display");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.preprocessing", "StandardScaler");
  quib::import_from(m, "sklearn.preprocessing", "MinMaxScaler");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, quib::link::data::base::plain_table);
  quib::import_from(m, quib::link::data::outlier_detection::QbOD);
  quib::import_from(m, quib::link::data::outlier_detection::od_name_items);
  quib::import_from(m, quib::link::data::outlier_detection::_protocol::own_generator);
  quib::import_from(m, quib::link::checks::seed);
  quib::import_from(m, quib::link::plots::counts_with_density);
  quib::import_from(m, quib::link::plots::feature_violins);
  quib::import_from(m, quib::link::plotlayout::narrow_names);
  quib::import_from(m, quib::link::plotlayout::fixed_margins);
  quib::import_from(m, quib::link::config::OUTLIER_DETECTION_LIST);
  quib::import_from(m, quib::link::config::SOUNDNESSAUDIT_LIST);
  quib::import_from(m, quib::link::config::DRIFT_LIST);
  quib::import_from(m, quib::link::data::soundnessaudit::soundnessaudit::DataIntegrityCheck);
  quib::import_from(m, quib::link::data::splitaudit::splitaudit::TrainTestValidation);
  desk::bind(m);
  quib::import_from(m, quib::link::utils::render_validation);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  py::object fig = py::make_tuple(8, 6);
  quib::ClassBuilder api(m, "DataQualityAPI", py::tuple(), kDataQualityDoc);
  api.def_init(&api_init, py::arg("recorddesk"), py::arg("model_item") = none);
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  auto view = py::arg("method"), word = py::arg("dataset"), level = py::arg("threshold"),
       remove = py::arg("remove_outliers"), size = py::arg("figsize");
  api.def("model_config_setting", &model_config_setting, py::arg("param_dict") = py::dict(),
          "Detector key -> keyword arguments: the table's defaults, replaced or extended by param_dict.")
      .def("model_prepare", &model_prepare, "Detector key -> {'estimator': untrained detector}, for model_list.")
      .def("_dataset_update", &dataset_update, py::arg("dataset"),
           "Rebuild the view of 'all', 'train' or 'test': raw rows, checkers, preprocessed matrix.")
      .def("fit_get_method", &fit_get_method, py::arg("method"), py::arg("dataset") = "all",
           py::arg("model_name") = none, "Fit a detector (or a list) on the view and register it; its name(s).")
      .def("singlerun", &singlerun, py::arg("model_name"), py::arg("dataset") = "all",
           "Fit a registered detector again on the view.")
      .def("apply_model", &apply_model, py::arg("model"), py::arg("threshold"),
           "Remove from the data set the rows a registered detector flags at a threshold.")
      .def("revert_removal", &revert_removal, "Restore every removed row.")
      .def("get_score_density", &get_score_density, py::arg("model"), py::arg("threshold") = none,
           py::arg("figsize") = fig, "Distribution of a detector's scores with the cut at a threshold.")
      .def("marginal_outlier", &marginal_outlier, py::arg("model"), py::arg("threshold") = none,
           py::arg("figsize") = fig, "Where the flagged rows lie within every feature's distribution.")
      .def("tsne_downsample", &tsne_downsample, py::arg("models") = py::list(), py::arg("thresholds") = py::list(),
           py::arg("n_samples") = 1000, py::arg("random_state") = 0, py::arg("figsize") = fig,
           "t-SNE map of a sample of unflagged rows and every detector's flagged rows.")
      .def("cal_tsne", &cal_tsne, "t-SNE embedding of every row of the view, kept for tsne_plot.")
      .def("tsne_plot", &tsne_plot, py::arg("models") = py::list(), py::arg("thresholds") = py::list(),
           py::arg("figsize") = fig, "The flagged and unflagged rows on the kept embedding.")
      .def("_integrity_single_column_check", &integrity_single_column_check,
           "Per-column checks of the view's raw rows (with new categories on all rows of a split set).")
      .def("_integrity_duplicated_samples", &integrity_duplicated_samples,
           "Groups of identical raw rows (with their leakage on all rows of a split set).")
      .def("_integrity_highly_correlated_features", &integrity_highly_correlated_features,
           "Pairwise association of the raw columns.")
      .def("_drift_test_distance", &drift_test_distance, py::arg("distance_metric"), py::arg("psi_buckets"),
           py::arg("show_feature"), size, "Per-feature drift between the training and the test rows.")
      .def("_drift_test_info", &drift_test_info, "Sizes and energy distance of the training and the test rows.")
      .def("_od_score_distribution", &one_detector_view<kScoreView>, view, word, level, remove, size,
           "Score distribution of one detector, trained first when given as an object.")
      .def("_od_marginal_outlier_distribution", &one_detector_view<kMarginalView>, view, word, level, remove, size,
           "Marginal distributions of one detector's flagged rows, trained first when given as an object.")
      .def("_od_tsne_comparison", &od_tsne_comparison, view, word, level, size,
           "t-SNE map of several detectors' flagged rows.");
  desk::seal(api, table, {"data_quality"});
}
