// quib.workflow.recorddesk: the data desk (DataAPI) and its charts (DataGraph). DataAPI holds the
// one DataSet a user or a panel works on: it loads a table into it, shows its summary, edits
// feature types and exclusions, prepares and splits it, and runs, records and applies feature
// selections. The DataSet does the work; the desk checks each request with the argument kinds,
// sequences the calls, keeps its prepared flag and the selection history, and returns
// TestResults. DataGraph draws a selection run (bar chart or the search's heat map) and a
// distance result.
#include <quib/checks.hpp>
#include <quib/data/base.hpp>
#include <quib/data/sampleingest.hpp>
#include <quib/data/scouting.hpp>
#include <quib/kit/desk.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/plotlayout.hpp>
#include <quib/plots.hpp>
#include <quib/utils.hpp>
#include <quib/vocabularies.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;
namespace args = quib::args;
using desk::listed;
using desk::none;

const char *kDataApiDoc = R"(The data desk: one data set, from loading to feature selection.

Load a table with ``sampleingest`` (or fetch a built-in one with ``load_online_data``), look at it
with ``data_summary``, set feature types and exclusions, ``prepare_data`` (target, weights, task
and split), then ``select_feature`` and ``apply_cullkit``. ``eda`` and ``two_sample_test`` draw
the exploratory and train/test views that the EDA and two-sample panels show. Other desks reach
the data set through the attribute ``dataset``.

Parameters
----------
dataset : DataSet, default=None
    A data set to start from, kept as it is.
highcode_mode : bool, default=False
    Kept for the host.
mode : {"external", "internal"}, default="external"
    The dataset host the data loader panel asks ``load_online_data`` for.
)";

const char *kDataGraphDoc = "Charts of the data desk: feature-selection runs and distance results.";

// Texts for quib::raise and filled(). Those with %s or %r are Python %-formats, so a change in the
// number or order of their placeholders must be matched by the tuple built where they are raised;
// the others are raised as they stand.
const char *kNoNetwork = "Loading Fail: No network.";
const char *kUnknownDataset = "There is no built-in dataset named %r.";
const char *kNoDataSet = "No data set is loaded: load one with sampleingest first.";
const char *kNotPrepared = "The data set has not been prepared: run prepare_data first.";
const char *kRatioFloat = "test_ratio should be float (0 to 1).";
const char *kRatioList = "test_ratio should be a list of float (0 to 1) as split_method is kmeans.";
const char *kPresetWithin = "Elements in preset should be within %s.";
const char *kNoFeatureSelected = "Model training Requires at least one feature selected.";
const char *kNotText = "%s must be text or None, not %r.";
const char *kCannotDraw = "Cannot draw a selection run of method %r with cal_method %r.";
// Fields: what was given, shortened.
const char *kNotADistanceResult = "diagnose_result must be a distance result (the two-sample test's TestDataResult), not %s.";
const char *kNotASelectionRun = "cullkit_result must be the record of a feature selection run (the data desk's fs after select_feature), not %s.";

// The search's random features take memory per row and feature, and each forward phase tests
// every feature again: beyond these a request would exhaust memory or run for hours.
const long kMaxKernelSize = 2000;
const long kMaxForwardPhases = 100;

// Bar colours. The correlation chart uses blue for a coefficient above zero and orange for the
// rest, and its legend is built from the same two constants, so bars and legend stay in step. The
// other selection bars are blue alone.
const char *kBlue = "#2596be";
const char *kOrange = "#e28743";

// Both spellings are accepted, and prepare_data hands the word to the data set as it was given, so
// nothing here folds the case.
py::list task_words() { return listed("regression", "classification", "Regression", "Classification"); }

// The choices DataAPI's operations take, declared once (_arguments()): the operations check their
// values by these kinds, and the panels offer these members. The selection chart names the first
// two correlations by title ("Pearson Correlation", "Spearman Correlation"): those are what a
// control for the chart ("plot_cullkit") offers.
std::shared_ptr<desk::Table> declare_choices() {
  namespace vocab = quib::vocab;
  // The words given beside the names ("cor", "pearson", "random") repeat the defaults bound for
  // select_feature and prepare_data in the module's init function; change the two places together.
  auto t = std::make_shared<desk::Table>("", "", "");
  t->takes("method", py::str("cor")).kind(args::one_of(listed("pfi", "cor", "dcor", "rcit")))
      .takes("corr_algorithm", py::str("pearson")).kind(args::one_of(vocab::words(vocab::CORRELATION_METHODS)))
      .kind_in({"plot_cullkit"}, args::one_of(vocab::words(vocab::CORRELATION_METHODS, 2)))
      .takes("split_method", py::str("random")).kind(args::one_of(vocab::words(vocab::SPLIT_METHODS)))
      .common("distance_metric")
      .common("psi_buckets");
  return t;
}

// The declarations, kept alive by the class's _arguments().
const desk::Table *choices = nullptr;

// A message with its %-placeholders filled as Python fills them.
std::string filled(const char *format, py::object values) {
  // `values` is a tuple with one entry per placeholder, also for a single value, because Python's
  // % would spread a bare tuple over the placeholders. With kNotText and ("target", 5) the text
  // is: target must be text or None, not 5.
  return py::str(format).attr("__mod__")(values).cast<std::string>();
}

// The desk's data set, or a clear error when none is loaded.
py::object dataset_of(py::handle self) {
  // The attribute is read afresh on each call, so an operation works on whatever data set the desk
  // holds at that moment. What comes back is a reference, not a copy: calls on it change the
  // desk's own data set.
  py::object ds = self.attr("dataset");
  if (ds.is_none()) quib::raise("QuibError", kNoDataSet);
  return ds;
}

// A type-only check of the companion (a dictionary, an array), for the arguments no kind covers.
void typed(py::object value, const char *name, py::handle type) {
  // One row of value, name, expected type and flag, wrapped in a second list because
  // render_validation is handed a list of such rows.
  G("render_validation")(listed(listed(value, name, type, false)));
}

// ---------------------------------------------------------------- construction and loading

void api_init(py::object self, py::object dataset, py::object highcode_mode, py::object mode) {
  // None is let through and leaves the desk empty; dataset_of then refuses the operations that
  // need data until a table is loaded. Anything else must be a DataSet instance: a raw table
  // passed here is refused, not wrapped, and the message names the type that came.
  if (!dataset.is_none() && !py::isinstance(dataset, G("DataSet"))) {
    quib::raise("QuibError", py::str(G("MSG_NOT_A_DATASET"))
                                 .attr("__mod__")(py::make_tuple("dataset", py::type::of(dataset).attr("__name__")))
                                 .cast<std::string>());
  }
  // The attributes fs and config_info are not set here. They exist only after a selection run and
  // a preparation, so code that reads them must allow for their absence, as sampleingest does.
  self.attr("mode") = mode;
  self.attr("fs_list") = py::list();
  self.attr("dataset") = dataset;
  self.attr("data_prepared") = false;
  self.attr("highcode_mode") = highcode_mode;
}

// The new data set replaces the old only once it is built; what was learned about the old one
// (its selection history, its preparation) goes with it.
py::object sampleingest(py::object self, py::object data) {
  // The copy is deep, so later edits inside the data set cannot reach the caller's table. If
  // copying or building throws, none of the lines below has run and the desk keeps its old data
  // set, history and flag.
  py::object ds = G("DataSet")("data"_a = G("deepcopy")(data), "normalize_strategy"_a = "minmax",
                               "encode_strategy"_a = "ordinal");
  self.attr("dataset") = ds;
  // A fresh list, not the old one emptied: whoever still holds the former history keeps its runs.
  self.attr("fs_list") = py::list();
  // Either attribute may be absent, and deleting a missing one would raise, hence the test.
  // Without the deletion, fs and config_info would still describe the replaced table.
  for (const char *attr : {"fs", "config_info"}) {
    if (py::hasattr(self, attr)) py::delattr(self, attr);
  }
  self.attr("data_prepared") = false;
  return none();
}

// A copy: edits of the caller's frame must not reach the data set.
py::object get_dataframe(py::object self) { return dataset_of(self).attr("data").attr("copy")(); }

// Whether a failure is the network's: the host cannot be reached, refuses, times out, or the
// connection breaks. Other failures (a bad name, a broken file, a full disk) keep their own cause.
bool network_failure(py::error_already_set &e) {
  // The types are named one by one because OSError, from which several of them derive, would also
  // cover a full disk or a missing file. matches() accepts subclasses too, so a refused connection
  // is found under ConnectionError.
  py::object error = py::module_::import("urllib.error").attr("URLError");
  py::object http = py::module_::import("http.client").attr("HTTPException");
  py::object ssl = py::module_::import("ssl").attr("SSLError");
  for (py::handle type : {py::handle(error), py::handle(http), py::handle(ssl), py::handle(PyExc_ConnectionError),
                          py::handle(PyExc_TimeoutError)}) {
    if (e.matches(type)) return true;
  }
  return false;
}

// Gets the table by asking the wanted host, then the other one once if the first raised. With mode
// "internal" the second try is "external"; with any other mode it is "internal". The table is only
// returned: the desk's own data set stays as it is until the caller passes the table to
// sampleingest.
py::object load_online_data(py::object self, py::object dataset, py::object mode) {
  py::object load = G(quib::link::data::sampleingest::load_online_data);
  py::object frame;
  try {
    frame = load("dataset"_a = dataset, "mode"_a = mode);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;  // interrupts and exit requests pass
    py::object other = py::str(quib::str_eq(mode, "internal") ? "external" : "internal");
    try {
      frame = load("dataset"_a = dataset, "mode"_a = other);
    } catch (py::error_already_set &second) {
      // Only the second attempt's failure is reported. A network failure becomes the short
      // message; anything else passes on with its own type and text.
      if (!network_failure(second)) throw;
      quib::raise("QuibError", kNoNetwork);
    }
  }
  // A loader that returns None is read as not knowing the name. That is no exception, so it does
  // not lead to a try on the other host.
  if (frame.is_none()) quib::raise("QuibError", filled(kUnknownDataset, py::make_tuple(dataset)));
  return G("TestResult")("data"_a = frame);
}

// Hands its arguments to the loader as they are. Like load_online_data it only returns the table,
// which has to go through sampleingest to become the desk's data set.
py::object load_spark_data(py::object self, py::object path, py::object sample_size, py::object sample_by_feature,
                           py::object sample_fractions, py::object random_state) {
  py::object frame = G(quib::link::data::sampleingest::load_spark_data)(
      "path"_a = path, "sample_size"_a = sample_size, "sample_by_feature"_a = sample_by_feature,
      "sample_fractions"_a = sample_fractions, "random_state"_a = random_state);
  return G("TestResult")("data"_a = frame);
}

// ---------------------------------------------------------------- summary and metadata

void set_data_prepared(py::object self) { self.attr("data_prepared") = true; }
// The flag belongs to the desk, not to the data set. Resetting the types, changing the exclusions
// or loading a table lowers it, since a split made before no longer fits; prepare_data raises it
// again.
void set_data_non_prepared(py::object self) { self.attr("data_prepared") = false; }

py::object get_summary(py::object self) { return dataset_of(self).attr("summary")(); }

// Passes one edit to the data set without checking it here. data_summary checks all its edits
// beforehand and calls this only after initialize_meta, whose reset would otherwise undo them.
void set_meta(py::object self, py::object change_feature, py::object change_type) {
  dataset_of(self).attr("update_meta_info")(change_feature, change_type);
}

// Any type edit that should last has to come after this call, because the reset covers the whole
// data set and not one feature.
void initialize_meta(py::object self) {
  dataset_of(self).attr("init_data")();
  set_data_non_prepared(self);
}

// Excludes exactly the listed columns; `argument` is the name the caller typed the list under.
void exclude_columns(py::object self, py::object names, const char *argument) {
  // The check comes first, so a refused list leaves both the exclusions and the flag as they were.
  // The new list replaces the old one rather than adding to it; an empty list therefore clears the
  // exclusions.
  args::check(args::listing(), names, argument, true);
  dataset_of(self).attr("set_excluded_feature")(names);
  set_data_non_prepared(self);
}

// Differs from the path through data_summary only in the argument name that an error message
// quotes.
void set_exclude(py::object self, py::object exclude_lis) { exclude_columns(self, exclude_lis, "exclude_lis"); }

// The styled summary table of one type, excluded rows greyed.
py::object styled(py::object frame, py::object excluded, const char *caption) {
  // pandas calls this once per row (axis 1) and expects one style per cell, so an excluded row of
  // five cells gets five grey entries. The lambda captures `excluded` by value because it outlives
  // this function: the styler runs it when the table is turned into HTML.
  py::object highlight = py::cpp_function([excluded](py::object row) {
    bool grey = false;
    for (py::handle name : excluded) grey = grey || quib::py_eq(name, row["name"]);
    py::list styles;
    for (py::ssize_t i = 0; i < py::len(row); ++i) styles.append(grey ? "background-color: grey" : "");
    return styles;
  });
  return frame.attr("style")
      .attr("apply")(highlight, "axis"_a = 1)
      .attr("set_table_attributes")("style='display:inline'")
      .attr("set_caption")(caption);
}

// Describes the metadata from scratch instead of adding to earlier edits: the types are reset,
// then feature_type is applied, then the exclusion list is replaced. Calling it with {"age":
// "categorical"} and no feature_exclude leaves that one edit and no exclusions. The desk ends up
// unprepared whether or not the arguments changed anything, so prepare_data has to run again.
py::object data_summary(py::object self, py::object feature_type, py::object feature_exclude, py::object silent) {
  py::object ds = dataset_of(self);
  typed(feature_type, "feature_type", py::type::of(py::dict()));
  py::list columns(ds.attr("columns"));
  if (!feature_type.is_none()) {
    // Every edit is checked before the types are reset, so a bad one loses none of the others.
    for (auto item : py::dict(feature_type)) {
      args::check(args::one_of(columns), item.first, "feature_type");
      args::check(args::one_of(listed("numerical", "categorical")), item.second, "feature_type");
    }
  }
  args::check(args::names(columns), feature_exclude, "feature_exclude");
  args::check(args::flag(), silent, "silent");
  initialize_meta(self);
  if (!feature_type.is_none()) {
    for (auto item : py::dict(feature_type)) set_meta(self, py::reinterpret_borrow<py::object>(item.first),
                                                      py::reinterpret_borrow<py::object>(item.second));
  }
  // None becomes an empty list here because exclude_columns expects a list, and styled() below
  // loops over the same object to find the rows to grey.
  py::object excluded = feature_exclude.is_none() ? py::object(py::list()) : feature_exclude;
  exclude_columns(self, excluded, "feature_exclude");
  py::object summary = get_summary(self);
  if (!py::bool_(silent)) {
    // Rounded as shown, so that a tiny negative reads 0.0000, not -0.0000.
    constexpr int decimals = 4;
    py::object numbers = G(quib::link::data::base::shown_summary)(summary["Numerical"], decimals);
    // n_missing is a count and gets a format of its own without decimals; the other numbers follow
    // `precision`. Both tables go out in a single display_html call, where the inline style set in
    // styled() lets them stand side by side.
    py::object numerical = styled(numbers, excluded, "Numerical Attributes")
                               .attr("format")(py::dict("n_missing"_a = "{:.0f}"), "precision"_a = decimals);
    py::object categorical = styled(summary["Categorical"], excluded, "Categorical Attributes");
    py::object html = numerical.attr("to_html")() + categorical.attr("to_html")();
    G("display_html")(html, "raw"_a = true);
    py::print(py::str("Data Shape:{}").format(summary["Shape"]));
  }
  return G("TestResult")("figure"_a = none(), "data"_a = summary);
}

// ---------------------------------------------------------------- preparation

py::object get_config(py::object self) {
  py::object ds = dataset_of(self);
  // What counts as prepared here is the split's train_idx on the data set, not the desk's
  // data_prepared flag, so a data set that was already split when it was given to the desk can be
  // tabulated too.
  if (!py::hasattr(ds, "train_idx")) quib::raise("QuibError", kNotPrepared);
  py::object target = ds.attr("target_name"), weight = ds.attr("sample_weight_name");
  // The exclusions other than target and weights, each once, in the order they were given.
  py::list excluded;
  // With target y, weight w and exclusions [id, y, w, id] the result is [id]: the target and the
  // weight have rows of their own in the table.
  for (py::handle name : ds.attr("excluded_feature")) {
    if (quib::py_eq(name, target) || quib::py_eq(name, weight) || excluded.contains(name)) continue;
    excluded.append(name);
  }
  py::object method = ds.attr("split_method");
  py::object ratio;
  // The source of the test share depends on the method. kmeans reads new_test_ratio from the
  // splitter, and manual counts the rows it was given, so 20 test and 80 training rows give 0.2;
  // the counts are read as doubles to keep the fraction in the division. The other methods show
  // the ratio stored on the data set.
  if (quib::str_eq(method, "kmeans")) {
    ratio = ds.attr("spliter").attr("new_test_ratio");
  } else if (quib::str_eq(method, "manual")) {
    double test = py::tuple(ds.attr("test_idx").attr("shape"))[0].cast<double>();
    double train = py::tuple(ds.attr("train_idx").attr("shape"))[0].cast<double>();
    ratio = py::float_(test / (train + test));
  } else {
    ratio = ds.attr("test_ratio");
  }
  // Each inner pair is one row of a two-column table. prepare_data stores the same frame as
  // config_info and returns it as its result.
  py::list rows = listed(listed("Excluded columns", excluded), listed("Target variable", target),
                         listed("Sample weight", weight), listed("Task type", ds.attr("task_type")),
                         listed("Split method", method), listed("Test ratio", ratio),
                         listed("Random state", ds.attr("random_state")));
  return G("pd").attr("DataFrame")(rows, "columns"_a = listed("Config", "Value"));
}

// Raises Python's TypeError, unlike the QuibError used for most refusals here. prepare_data runs
// it before the membership checks, so a number given as target is reported as a wrong type and not
// as an unknown column.
void text_or_none(py::handle value, const char *name) {
  if (value.is_none() || py::isinstance<py::str>(value)) return;
  throw py::type_error(filled(kNotText, py::make_tuple(name, value)));
}

// Checks everything, then splits, then reports: data_prepare is not called until each check has
// passed. The configuration is read back from the data set through get_config instead of being
// built from the arguments, so it shows what the data set holds after the split. That also fixes
// the order, because get_config refuses a data set without train_idx.
py::object prepare_data(py::object self, py::object target, py::object sample_weight, py::object task_type,
                        py::object split_method, py::object test_ratio, py::object random_state, py::object train_idx,
                        py::object test_idx, py::object silent) {
  py::object ds = dataset_of(self);
  text_or_none(target, "target");
  text_or_none(sample_weight, "sample_weight");
  text_or_none(task_type, "task_type");
  text_or_none(split_method, "split_method");
  py::list columns(ds.attr("columns"));
  args::check(args::one_of(columns), target, "target");
  args::check(args::one_of(columns), sample_weight, "sample_weight");
  // A seed the split's learners take (numpy's range), refused here under the argument's name.
  args::check(args::int_between(0, G(quib::link::checks::SEED_MOST).cast<long long>()), random_state, "random_state");
  args::check(args::one_of(task_words()), task_type, "task_type");
  choices->check(self, "split_method", split_method);
  py::handle array = G("np").attr("ndarray");
  typed(train_idx, "train_idx", array);
  typed(test_idx, "test_idx", array);
  args::check(args::flag(), silent, "silent");
  // The type of test_ratio follows the method: a float for random, a list for kmeans, and no type
  // check here for other methods. The test is for Python's float itself, so the integer 1 is
  // refused with random while 0.2 passes.
  if (quib::str_eq(split_method, "random") && !py::isinstance<py::float_>(test_ratio)) {
    quib::raise("QuibError", kRatioFloat);
  }
  if (quib::str_eq(split_method, "kmeans") && !py::isinstance<py::list>(test_ratio)) {
    quib::raise("QuibError", kRatioList);
  }
  ds.attr("data_prepare")("target_name"_a = target, "sample_weight_name"_a = sample_weight, "task_type"_a = task_type,
                          "test_ratio"_a = test_ratio, "split_method"_a = split_method,
                          "random_state"_a = random_state, "train_idx"_a = train_idx, "test_idx"_a = test_idx);
  py::object config = get_config(self);
  self.attr("config_info") = config;
  if (!py::bool_(silent)) {
    // The wider column only for this table: the notebook's other tables keep their setting.
    py::object context = G("pd").attr("option_context")("display.max_colwidth", 200);
    context.attr("__enter__")();
    try {
      G("display")(config);
    } catch (...) {
      context.attr("__exit__")(none(), none(), none());
      throw;
    }
    context.attr("__exit__")(none(), none(), none());
  }
  // Comes last, so the flag goes up only when the split, the configuration table and the display
  // have all succeeded. An exception on the way leaves the flag as it was.
  set_data_prepared(self);
  return G("TestResult")("data"_a = config);
}

// ---------------------------------------------------------------- exploratory views

// The views of the EDA and two-sample panels, over the data set held now: a panel handed this desk
// needs no other object.
py::object eda(py::object self, py::object show, py::object uni_feature, py::object bi_features,
               py::object multi_features, py::object multi_type, py::object figsize) {
  // The data set goes in as the first positional argument and the rest by name. dataset_of stops
  // the call with the clear error when nothing is loaded; the other arguments are passed on as
  // they came.
  return G(quib::link::data::scouting::eda)(dataset_of(self), "show"_a = show, "uni_feature"_a = uni_feature,
                                            "bi_features"_a = bi_features, "multi_features"_a = multi_features,
                                            "multi_type"_a = multi_type, "figsize"_a = figsize);
}

py::object two_sample_test(py::object self, py::object show_feature, py::object distance_metric, py::object figsize,
                           py::object psi_buckets) {
  // Forwards in the same way as eda. It compares the two sides of a split, so prepare_data
  // normally comes before it.
  return G(quib::link::data::scouting::two_sample_test)(dataset_of(self), "show_feature"_a = show_feature,
                                                        "distance_metric"_a = distance_metric, "figsize"_a = figsize,
                                                        "psi_buckets"_a = psi_buckets);
}

// ---------------------------------------------------------------- charts

py::object plot_distance(py::object diagnose_result, py::object figsize) {
  py::object plt = G("plt");
  // The three tests run from left to right and each makes the next one legal: the attribute has to
  // exist before it is read, and be a dictionary before it is asked for a key. The key
  // distance_metric marks a distance result, since a dictionary alone could belong to another
  // kind. The error quotes at most 80 characters of what was given.
  if (!py::hasattr(diagnose_result, "value") || !py::isinstance<py::dict>(diagnose_result.attr("value")) ||
      !diagnose_result.attr("value").contains("distance_metric")) {
    quib::raise("QuibError", filled(kNotADistanceResult, py::make_tuple(args::shown(diagnose_result).substr(0, 80))));
  }
  args::check(args::size(), figsize, "figsize", true);
  py::object value = diagnose_result.attr("value");
  // pyplot draws on its current figure, so the figure has to be created before the bars, title and
  // labels. The handle is kept for the layout and for the caller.
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  plt.attr("bar")(value["x"], value["y"]);
  plt.attr("title")(value["title"], "fontsize"_a = 15);
  plt.attr("ylabel")(value["distance_metric"], "fontsize"_a = 12);
  plt.attr("xticks")("rotation"_a = 45);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return fig;
}

// Status of every feature in every iteration of a search, and the final selection: 0 removed,
// 1 insignificant, 2 significant, 3 selected (held without a test, or finally selected).
std::vector<std::vector<int>> search_codes(py::handle result, const std::vector<std::string> &names) {
  // The table has one row per feature and one column per iteration, plus a last column for the
  // final selection: 3 features and 2 records give 3 by 3. Cells start at 0, removed.
  const std::size_t n = names.size();
  const double threshold = py::float_(result["threshold"]).cast<double>();
  py::list logs(result["logs"]);
  std::vector<std::vector<int>> codes(n, std::vector<int>(logs.size() + 1, 0));
  for (std::size_t t = 0; t < logs.size(); ++t) {
    py::object record = logs[t];
    std::vector<double> p = G("np").attr("asarray")(record["p_value"], "dtype"_a = "float64").cast<std::vector<double>>();
    // Both this length test and the range test below protect the vector indexing, which C++ does
    // not check: a malformed record would otherwise read or write outside the vectors. They raise
    // ValueError and IndexError.
    if (p.size() != n) throw py::value_error("A search record must give one p-value per feature.");
    std::vector<bool> held(n, false);
    for (py::handle f : record["mbset"]) {
      long i = f.cast<long>();
      if (i < 0 || i >= long(n)) throw py::index_error("A search record holds a feature position outside the features.");
      held[i] = true;
    }
    for (std::size_t f = 0; f < n; ++f) {
      // NaN means that the feature was not tested in this iteration: 3 if mbset holds it,
      // otherwise 0. It has to be looked at first, because NaN > threshold is false and would end
      // up as 2. With threshold 0.05, p-values nan, 0.2, 0.01 and mbset [0], the column reads 3,
      // 1, 2. A p-value equal to the threshold counts as significant.
      codes[f][t] = std::isnan(p[f]) ? (held[f] ? 3 : 0) : (p[f] > threshold ? 1 : 2);
    }
  }
  py::list selected(result["selected_features"]);
  for (std::size_t f = 0; f < n; ++f) {
    // The extra column knows only 3 and 0 and comes from the result's final selection, whatever
    // the last iteration said about the feature.
    codes[f][logs.size()] = selected.contains(py::str(names[f])) ? 3 : 0;
  }
  return codes;
}

// The chart's row order (positions into the features, bottom row last): the selected features
// grouped by the column that first marked them, each group by descending total status, then the
// removed features in reverse order of removal, then the rest; all of it reversed.
std::vector<long> search_order(const std::vector<std::vector<int>> &codes) {
  const long n = long(codes.size());
  const std::size_t columns = n ? codes[0].size() : 0;
  std::vector<long> selected, removed;
  // Held by shared pointer because a group is entered here as soon as its first member is found
  // and goes on growing while its column is scanned. A stored copy would miss the members found
  // later.
  std::vector<std::shared_ptr<std::vector<long>>> equal;
  auto listed_in = [](const std::vector<long> &v, long f) { return std::find(v.begin(), v.end(), f) != v.end(); };
  // Example with features 0, 1, 2 and rows (2,3,3), (1,0,0), (3,3,3). Column 0 puts 1 among the
  // removed and 2 among the selected; column 1 adds 0 to the selected. Selected, then removed,
  // gives 2, 0, 1, and the last reversal returns 1, 0, 2, with the feature held longest in the
  // bottom row.
  for (std::size_t c = 0; c < columns; ++c) {
    auto group = std::make_shared<std::vector<long>>();
    for (long f = 0; f < n; ++f) {
      // The first mark decides. A position that is in one list never enters the other, so a
      // feature found insignificant once and held later stays among the removed, and each feature
      // appears once in the order.
      if (codes[f][c] == 1 && !listed_in(selected, f) && !listed_in(removed, f)) removed.push_back(f);
    }
    for (long f = 0; f < n; ++f) {
      if (codes[f][c] != 3) continue;
      if (!listed_in(selected, f) && !listed_in(removed, f)) {
        selected.push_back(f);
        group->push_back(f);
      }
      // Compares contents, so a group that is already entered finds itself and is not entered
      // again. A column whose selected features were all placed by earlier columns leaves an empty
      // group, which the loop below skips.
      bool known = std::any_of(equal.begin(), equal.end(), [&](const auto &g) { return *g == *group; });
      if (!known) equal.push_back(group);
    }
  }
  std::vector<long> order(selected);
  order.insert(order.end(), removed.rbegin(), removed.rend());
  // Sums the statuses over all columns, the final one included: (3,3,3) gives 9 and (2,3,3) gives
  // 8, so among features of one group the one with the higher statuses comes first.
  auto total = [&](long f) {
    int s = 0;
    for (int code : codes[f]) s += code;
    return s;
  };
  for (const auto &group : equal) {
    if (group->empty()) continue;
    // The members of a group were appended to `selected` during one column, so they stand side by
    // side in `order`. The first one found marks the start of their block, and the sorted run,
    // which has the same members, overwrites exactly that block. Anything that breaks up the block
    // beforehand would make this copy overwrite other features.
    auto start = std::find_if(order.begin(), order.end(), [&](long f) { return listed_in(*group, f); });
    std::vector<long> run(*group);
    // Sorting upwards and then reversing gives descending totals, but it also turns ties round:
    // positions 1 and 4 with equal totals become 4, 1. The reversal at the end of the function
    // puts 1 above 4 again.
    std::stable_sort(run.begin(), run.end(), [&](long a, long b) { return total(a) < total(b); });
    std::reverse(run.begin(), run.end());
    std::copy(run.begin(), run.end(), start);
  }
  // What is left had only the statuses 0 and 2 in all columns. Appended last, these features land
  // in the top rows once the order is reversed.
  for (long f = 0; f < n; ++f) {
    if (!listed_in(selected, f) && !listed_in(removed, f)) order.push_back(f);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

// Draws the search and returns the figure together with the row order, which label_table needs to
// list the features as the chart does. A search without iterations has no statuses to show, so the
// map shrinks to one column, numbered 0, with a 3 for each selected feature. In that case the
// order counts positions in selected_features, not in feature_names, and label_table has to
// translate them.
py::tuple plot_search(py::object result, py::object figsize) {
  py::object np = G("np"), pd = G("pd"), plt = G("plt"), sns = G("sns");
  py::list logs(result["logs"]);
  py::object table;
  std::vector<long> order;
  if (py::len(logs) == 0) {
    py::list selected(result["selected_features"]);
    py::list cells;
    for (py::ssize_t i = 0; i < py::len(selected); ++i) {
      cells.append(listed(3));
      order.push_back(long(i));
    }
    table = pd.attr("DataFrame")(cells, "index"_a = selected, "columns"_a = listed(0));
  } else {
    std::vector<std::string> names;
    for (py::handle f : result["feature_names"]) names.push_back(py::str(f).cast<std::string>());
    auto codes = search_codes(result, names);
    // The table keeps the features in their given order, and only the iloc selection below
    // rearranges the rows. The columns are numbered from 0, the last one being the final
    // selection: 4 records give 0 to 4.
    order = search_order(codes);
    table = pd.attr("DataFrame")(py::cast(codes), "index"_a = py::list(result["feature_names"]),
                                 "columns"_a = np.attr("arange")(py::len(logs) + 1));
  }
  // No layout engine while the heat map draws it to see whether its labels overlap (see the EDA
  // heat map); laid out once they are final.
  py::object fig = plt.attr("figure")("figsize"_a = figsize, "layout"_a = "none");
  // Four colours over the fixed range 0 to 3 give each status its own colour. Without the fixed
  // ends seaborn would take the range from the data, and in a search where some status does not
  // occur the colours would no longer match the colour bar's names.
  py::object cmap = py::module_::import("matplotlib.colors").attr("ListedColormap")(sns.attr("color_palette")("Blues", 4));
  py::object rows = table.attr("iloc")[py::cast(order)];
  py::object ax = sns.attr("heatmap")(rows, "cmap"_a = cmap, "vmin"_a = 0, "vmax"_a = 3);
  // Every feature named beside its row, a long name on lines of its own (the figure taller for
  // them), as the selection bars name theirs: names of 40 characters ran past the figure's left
  // edge, which the notebook's crop then took in, and a half-screen page showed the whole chart
  // at half its size.
  ax.attr("set_yticks")(np.attr("arange")(py::len(rows)).attr("__add__")(0.5),
                        G(quib::link::plotlayout::narrow_names)(fig, py::list(rows.attr("index"))), "rotation"_a = 0);
  py::object colorbar = ax.attr("collections")[py::int_(0)].attr("colorbar");
  // Turns the bar upside down, so that it reads from Removed at the top to Selected at the bottom.
  colorbar.attr("ax").attr("invert_yaxis")();
  // Four colours divide the range into bands of 0.75, and each tick sits in the middle of its
  // band: 0.375, 1.125, 1.875 and 2.625. The labels set below must follow the order of the status
  // codes 0 to 3. These numbers have to agree with the vmin and vmax given to the heat map.
  const double vmin = 0, range = 3;
  py::list ticks;
  for (int i = 0; i < 4; ++i) ticks.append(vmin + 0.5 * range / 4 + range * i / 4);
  colorbar.attr("set_ticks")(ticks);
  colorbar.attr("set_ticklabels")(listed("Removed", "Insignificant", "Significant", "Selected"));
  plt.attr("title")("RCIT", "fontsize"_a = 15);
  plt.attr("xlabel")("Iterations", "fontsize"_a = 12);
  plt.attr("ylabel")("Features", "fontsize"_a = 12);
  // Twice: one pass sets the margins from where the colour bar stood before the map beside it
  // narrowed for wrapped names, which leaves the bar's names past the figure's right edge.
  quib::plots::tight_layout(fig);
  quib::plots::tight_layout(fig);
  plt.attr("show")();
  return py::make_tuple(fig, py::cast(order));
}

// Draws the record of one run and has two shapes of return value: a (figure, order) tuple for
// method "rcit", the figure alone for the bar charts. select_feature relies on this difference.
// max_show is checked for every method but limits only the bar charts.
py::object plot_cullkit(py::object result, py::object max_show, py::object figsize) {
  if (!py::isinstance<py::dict>(result) || !result.contains("method")) {
    quib::raise("QuibError", filled(kNotASelectionRun, py::make_tuple(args::shown(result).substr(0, 80))));
  }
  args::check(args::positive_int(), max_show, "max_show", true);
  args::check(args::size(), figsize, "figsize", true);
  py::object method = result["method"];
  if (quib::str_eq(method, "rcit")) return plot_search(result, figsize);
  py::object np = G("np"), plt = G("plt");
  py::object cal = result["cal_method"];
  const bool accumulated = quib::str_eq(cal, "accumulated"), absolute = quib::str_eq(cal, "absolute");
  const bool pfi = quib::str_eq(method, "pfi"), cor = quib::str_eq(method, "cor"), rit = quib::str_eq(method, "rit"),
             dcor = quib::str_eq(method, "dcor");
  // Only these pairs can be drawn, and the branches below depend on it: `accumulated` implies pfi,
  // and an absolute run that is neither rit nor cor must be dcor.
  if (!((accumulated && pfi) || (absolute && (cor || rit || dcor)))) {
    quib::raise("QuibError", filled(kCannotDraw, py::make_tuple(method, cal)));
  }
  py::object names = np.attr("asarray")(py::list(result["feature_names"]), "dtype"_a = "object");
  py::object scores = np.attr("asarray")(result["importance"], "dtype"_a = "float64");
  const long n = long(py::len(names));
  const long m = std::min(max_show.cast<long>(), n);
  // Positions in ascending order, because barh draws the last bar at the top and the slice below
  // keeps the last m: with 15 features and m = 10 that is order[5:]. Correlations are ranked by
  // magnitude, so -0.8 stands above 0.5. For rit the order is turned round, which keeps the
  // smallest values and puts them at the top.
  py::object order = np.attr("argsort")(cor ? np.attr("abs")(scores) : scores, "kind"_a = "stable");
  if (rit) order = order[py::slice(py::none(), py::none(), py::int_(-1))];
  py::object shown = order[py::slice(py::int_(n - m), py::none(), py::none())];
  py::list labels(names[shown].attr("tolist")());
  py::list lengths, colors;
  for (py::handle i : shown) {
    double s = scores[i].cast<double>();
    // The length shows the magnitude and the colour the sign: -0.8 becomes an orange bar of length
    // 0.8. A coefficient of exactly 0 is orange too, since only values above zero are blue.
    lengths.append(cor ? std::abs(s) : s);
    colors.append(cor && !(s > 0) ? kOrange : kBlue);
  }
  if (accumulated && n != m) {
    // The features left out are summed into one bar at the bottom. The slice goes by position in
    // `scores`, not through `order`, so it relies on the run being stored in ascending order:
    // scores 1, 2, 3, 4 with m = 2 give Others = 3.
    double others = py::float_(np.attr("sum")(scores[py::slice(py::none(), py::int_(n - m), py::none())])).cast<double>();
    labels.insert(0, py::str("Others"));
    lengths.insert(0, py::float_(others));
    colors.insert(0, py::str(kBlue));
  }
  const long k = long(py::len(labels));
  py::object positions = np.attr("arange")(k);
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  plt.attr("barh")(positions, lengths, "color"_a = colors);
  plt.attr("yticks")(positions, G(quib::link::plotlayout::narrow_names)(fig, labels));
  std::string title;
  if (accumulated) {
    double cut_point = py::float_(result["cut_point"]).cast<double>();
    // Places the line below the first cut_point bars counted from the top. With 15 features, 10
    // shown and the Others bar, k is 11: cut_point 3 gives y = 7.5, between the third and fourth
    // bars. Beyond m the line moves through the Others bar in proportion: cut_point 12 gives 10 +
    // 2/5 = 10.4 and y = 0.1, and 15 gives y = -0.5, just below that bar.
    double cut = cut_point <= m ? cut_point : m + (cut_point - m) / double(n - m);
    plt.attr("axhline")("y"_a = k - (2 * cut + 1) / 2, "linestyle"_a = "--", "color"_a = "red");
    title = "XGB-based Feature Importance";
  } else {
    py::object threshold = result["threshold"];
    plt.attr("axvline")("x"_a = threshold, "linestyle"_a = "--", "color"_a = "red");
    if (rit) {
      // The axis ends a little past the threshold, at 0.055 for 0.05, so the line stays in view
      // and longer bars are cut off at the edge.
      plt.attr("xlim")(0, 1.1 * py::float_(threshold).cast<double>());
      title = "RIT";
    } else if (cor) {
      py::object patch = py::module_::import("matplotlib.patches").attr("Patch");
      plt.attr("legend")("handles"_a = listed(patch("facecolor"_a = kBlue, "edgecolor"_a = "black", "label"_a = "Positive"),
                                              patch("facecolor"_a = kOrange, "edgecolor"_a = "black", "label"_a = "Negative")),
                         "loc"_a = "lower right");
      title = quib::str_eq(result["algorithm"], "pearson") ? "Pearson Correlation" : "Spearman Correlation";
    } else {
      title = "Distance Correlation";
    }
  }
  if (n > 10) title += " (Top10)";
  plt.attr("title")(title, "fontsize"_a = 15);
  quib::plots::tight_layout(fig);
  G(quib::link::plotlayout::title_within)(fig, fig.attr("axes")[py::int_(0)]);
  plt.attr("show")();
  // Raised after the chart has been shown, so the user still sees how the features scored. For
  // select_feature this ends the call before the run is recorded or applied.
  if (py::len(result["selected_features"]) == 0) quib::raise("QuibError", kNoFeatureSelected);
  return fig;
}

// ---------------------------------------------------------------- feature selection

py::object score_table(py::object result, const char *score_column) {
  // All three columns end up as text. The order is therefore made by reversing the stored rows and
  // not by sorting the column, because text sorts differently from numbers: descending, "1e-05"
  // would stand above "0.9".
  py::object np = G("np");
  py::list names(result["feature_names"]);
  py::list selected(result["selected_features"]);
  py::list flags;
  for (py::handle f : names) flags.append(selected.contains(f) ? 1 : 0);
  // Three columns joined into one array of text: the name, the measure rounded to six decimals and
  // the flag "1" or "0". A panel formats the measures for display.
  py::object measures = np.attr("round")(np.attr("asarray")(result["importance"], "dtype"_a = "float64"), 6);
  py::object table = desk::column_frame({np.attr("asarray")(names).attr("astype")("str"), measures.attr("astype")("str"),
                                         np.attr("asarray")(flags, "dtype"_a = "int64").attr("astype")("str")},
                                        listed("Feature name", score_column, "Selected"));
  // The largest measure first: the data set stores the run in ascending order.
  return table.attr("iloc")[py::slice(py::none(), py::none(), py::int_(-1))].attr("reset_index")("drop"_a = true);
}

// Lists the features of a search in the order of its chart. `order` must be the one plot_search
// returned for the same result, because its meaning depends on whether the result has logs.
py::object label_table(py::object result, py::list order) {
  py::list names(result["feature_names"]);
  py::list selected(result["selected_features"]);
  py::list labels;
  for (py::handle f : names) labels.append(selected.contains(f) ? "Significant" : "Insignificant");
  py::object table = desk::column_frame({names, labels}, listed("Feature name", "RCIT Fine-Tuned"));
  py::list rows;
  if (py::len(result["logs"]) == 0) {
    // Without iterations the chart's rows count the selected features: show those.
    for (py::handle i : order) rows.append(names.attr("index")(selected[i]));
  } else {
    rows = order;
  }
  // The chart's order was reversed for drawing, and this reversal undoes it. The sort then brings
  // "Significant" before "Insignificant", which works because descending text order puts S before
  // I; being stable, it keeps the chart's order inside each of the two blocks.
  table = table.attr("iloc")[rows].attr("iloc")[py::slice(py::none(), py::none(), py::int_(-1))];
  return table.attr("sort_values")("RCIT Fine-Tuned", "ascending"_a = false, "kind"_a = "stable");
}

// Serves both select_feature, with the selection of the run just made, and a caller with a list of
// their own. It changes the data set alone; the desk's history, fs and flag stay as they are.
void apply_cullkit(py::object self, py::object selected_features) {
  dataset_of(self).attr("apply_cullkit")(selected_features);
}

// Checks the request, runs the selection on the data set, draws and tabulates it, then records it
// and, if wanted, applies it. Both result tables are built from the run's own record, so chart,
// table and history describe the same run.
py::object select_feature(py::object self, py::object method, py::object corr_algorithm, py::object preset,
                          py::object threshold, py::object kernel_size, py::object n_forward_phase, py::object figsize,
                          py::object apply_result) {
  py::object ds = dataset_of(self);
  choices->check(self, "method", method, true);
  choices->check(self, "corr_algorithm", corr_algorithm, true);
  args::check(args::fraction(), threshold, "threshold");
  args::check(args::int_between(1, kMaxKernelSize), kernel_size, "kernel_size");
  args::check(args::int_between(1, kMaxForwardPhases), n_forward_phase, "n_forward_phase");
  args::check(args::flag(), apply_result, "apply_result", true);
  args::check(args::size(), figsize, "figsize");
  if (!preset.is_none()) {
    // The preset is checked against the features the user has left in, whatever the method,
    // although only the rcit run passes it on. The error for a foreign name lists the names that
    // are allowed.
    py::list allowed(ds.attr("feature_names_user_select"));
    // A lone name or number is no list: refused as every list of feature names is.
    if (!args::accepts(args::listing(), preset)) args::check(args::names(allowed), preset, "preset");
    for (py::handle name : preset) {
      if (!allowed.contains(name)) quib::raise("QuibError", filled(kPresetWithin, py::make_tuple(py::str(allowed))));
    }
  }
  py::object result, figure, table;
  if (quib::str_eq(method, "rcit")) {
    // The search gets an empty list when no preset was given. kernel_size and n_forward_phase
    // travel under the names rcit_numf and rcit_k; their upper limits were enforced above, before
    // the run starts.
    py::object pre = preset.is_none() ? py::object(py::list()) : preset;
    result = ds.attr("cullkition_rcit")("threshold"_a = threshold, "pre_mbset"_a = pre, "rcit_numf"_a = kernel_size,
                                        "rcit_k"_a = n_forward_phase);
    // The search chart comes as a tuple. Its second part, the row order, goes straight into
    // label_table so that the rows of table and chart agree.
    py::tuple drawn = plot_cullkit(result, py::int_(10), figsize);
    figure = drawn[0];
    table = label_table(result, py::list(drawn[1]));
  } else {
    // The heading of the measure column for cor and dcor; pfi replaces it. The last branch below
    // needs no test, because the method was checked against the declared words and only dcor is
    // left.
    const char *column = "Coefficient";
    if (quib::str_eq(method, "pfi")) {
      result = ds.attr("cullkition_pfi")(threshold);
      column = "Importance";
    } else if (quib::str_eq(method, "cor")) {
      result = ds.attr("cullkition_corr")(threshold, "algorithm"_a = corr_algorithm);
    } else {
      result = ds.attr("cullkition_distcorr")(threshold);
    }
    table = score_table(result, column);
    figure = plot_cullkit(result, py::int_(10), figsize);
  }
  // Reached only when the chart and the table succeeded. A bar-chart run that selects nothing
  // raises in plot_cullkit, so fs, the history and the data set's features keep their former
  // state.
  self.attr("fs") = result;
  // `history` is the desk's own list and not a copy, so the append is what records the run. The
  // record is shared as well: fs and the last entry are one object.
  py::list history = self.attr("fs_list");
  history.append(result);
  if (py::bool_(apply_result)) apply_cullkit(self, history[py::len(history) - 1]["selected_features"]);
  return desk::result(figure, table);
}

py::object get_fs_table(py::object self) {
  // Collects one column at a time from the records, so each record must carry the four keys read
  // here. reset_index turns the row numbers into a column, which is why five headings are set for
  // four collected columns: two runs give Index 0 and 1. A desk without runs goes through the same
  // steps with empty lists.
  py::list history = self.attr("fs_list");
  py::list method, threshold, preset, selected;
  for (py::handle entry : history) {
    method.append(entry["method"]);
    threshold.append(entry["threshold"]);
    preset.append(entry["preset"]);
    selected.append(entry["selected_features"]);
  }
  py::object table = desk::side_by_side(listed(desk::series(method, py::str("Method")),
                                               desk::series(threshold, py::str("Threshold")),
                                               desk::series(preset, py::str("Preset")),
                                               desk::series(selected, py::str("Selected"))))
                         .attr("reset_index")();
  table.attr("columns") = listed("Index", "Method", "Threshold", "Preset", "Selected");
  return table;
}

}  // namespace

PYBIND11_MODULE(recorddesk, m) {
  // The names bound to the module here, such as np, plt and DataSet, are the ones the functions
  // above ask G for. A function that needs a new name must have it imported here as well.
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "typing", "Union");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, "IPython.display", "display_html");
  quib::import_from(m, quib::link::data::base::DataSet);
  quib::import_from(m, quib::link::data::base::MSG_NOT_A_DATASET);
  quib::import_from(m, quib::link::data::base::shown_summary);
  quib::import_from(m, quib::link::data::sampleingest::load_online_data);
  quib::import_from(m, quib::link::data::sampleingest::load_spark_data);
  quib::import_from(m, quib::link::data::scouting::eda);
  quib::import_from(m, quib::link::plotlayout::narrow_names);
  quib::import_from(m, quib::link::plotlayout::title_within);
  quib::import_from(m, quib::link::data::scouting::two_sample_test);
  quib::import_from(m, quib::link::checks::SEED_MOST);
  desk::bind(m);
  quib::import_from(m, quib::link::utils::render_validation);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  // The argument names and defaults bound below are what Python callers see. The checks in the
  // functions quote the same names in their messages, so an argument has to be renamed in both
  // places.
  quib::ClassBuilder api(m, "DataAPI", py::tuple(), kDataApiDoc);
  api.def_init(&api_init, py::arg("dataset") = none, py::arg("highcode_mode") = false, py::arg("mode") = "external")
      .def("sampleingest", &sampleingest, py::arg("data"),
           "Load a table: a new DataSet on a deep copy of `data` replaces the current one.")
      .def("get_dataframe", &get_dataframe, "A copy of the data set's working table.")
      .def("load_online_data", &load_online_data, py::arg("dataset"), py::arg("mode") = "external",
           "Fetch a built-in dataset by name (trying the other host once); the table is the result's data.")
      .def("load_spark_data", &load_spark_data, py::arg("path"), py::arg("sample_size") = none,
           py::arg("sample_by_feature") = none, py::arg("sample_fractions") = none, py::arg("random_state") = 0,
           "Read a Spark table, whole or sampled; the table is the result's data.")
      .def("data_summary", &data_summary, py::arg("feature_type") = none, py::arg("feature_exclude") = none,
           py::arg("silent") = false,
           "Reset the feature types, apply `feature_type` and exactly the exclusions `feature_exclude`, and "
           "summarise the data (shown unless silent).")
      .def("get_summary", &get_summary, "The data set's summary: Numerical, Categorical and Shape.")
      .def("set_meta", &set_meta, py::arg("change_feature"), py::arg("change_type"),
           "Set one feature's type, \"numerical\" or \"categorical\".")
      .def("initialize_meta", &initialize_meta, "Return the feature types to the inferred ones.")
      .def("set_exclude", &set_exclude, py::arg("exclude_lis"), "Exclude exactly these columns.")
      .def("get_config", &get_config, "The configuration table of the last preparation.")
      .def("select_feature", &select_feature, py::arg("method") = "cor", py::arg("corr_algorithm") = "pearson",
           py::arg("preset") = none, py::arg("threshold") = none, py::arg("kernel_size") = 100,
           py::arg("n_forward_phase") = 2, py::arg("figsize") = py::make_tuple(8, 6), py::arg("apply_result") = true,
           "Run one feature selection, chart and tabulate it, record it and (by default) apply it.")
      .def("apply_cullkit", &apply_cullkit, py::arg("selected_features"), "Use only these features from now on.")
      .def("get_fs_table", &get_fs_table, "The history of feature-selection runs, oldest first.")
      .def("set_data_prepared", &set_data_prepared, "Mark the data as prepared.")
      .def("set_data_non_prepared", &set_data_non_prepared, "Mark the data as not prepared.")
      .def("eda", &eda, py::arg("show") = "univariate", py::arg("uni_feature") = none, py::arg("bi_features") = none,
           py::arg("multi_features") = none, py::arg("multi_type") = "correlation_heatmap",
           py::arg("figsize") = py::make_tuple(6, 6),
           "One exploratory chart of the included features: univariate, bivariate or multivariate.")
      .def("two_sample_test", &two_sample_test, py::arg("show_feature") = none, py::arg("distance_metric") = "PSI",
           py::arg("figsize") = py::make_tuple(8, 6), py::arg("psi_buckets") = "uniform",
           "The training rows against the test rows: every feature's distance, or one feature's two distributions.")
      .def("prepare_data", &prepare_data, py::arg("target") = none, py::arg("sample_weight") = none,
           py::arg("task_type") = none, py::arg("split_method") = "random", py::arg("test_ratio") = 0.2,
           py::arg("random_state") = 0, py::arg("train_idx") = none, py::arg("test_idx") = none,
           py::arg("silent") = false,
           "Fix target, sample weight and task type, split the rows, and show the configuration table.");
  // `choices` is a plain pointer into the object that `declared` owns. It has to be set before any
  // operation runs, because prepare_data and select_feature call through it, and def_arguments is
  // given the owning pointer so that the table lives on after this function returns.
  std::shared_ptr<desk::Table> declared = declare_choices();
  choices = declared.get();
  desk::def_arguments(api, declared);
  py::object cls = api.finish();
  // prepare_data's annotations: text for the names and words, a float or a list for the ratio.
  py::object builtins = py::module_::import("builtins");
  py::dict annotations;
  for (const char *name : {"target", "sample_weight", "task_type", "split_method"}) annotations[name] = builtins.attr("str");
  annotations["test_ratio"] = m.attr("Union")[py::make_tuple(builtins.attr("float"), builtins.attr("list"))];
  annotations["random_state"] = builtins.attr("int");
  annotations["train_idx"] = m.attr("np").attr("ndarray");
  annotations["test_idx"] = m.attr("np").attr("ndarray");
  annotations["silent"] = builtins.attr("bool");
  // The listed operations are replaced on the finished class by their safe_execute wrappers. The
  // others, such as get_config, set_exclude and apply_cullkit, stay as bound. Calls from one C++
  // function to another, like data_summary to exclude_columns, do not pass through the wrappers.
  for (const char *name : {"sampleingest", "load_online_data", "load_spark_data", "data_summary", "select_feature",
                           "prepare_data", "eda", "two_sample_test"}) {
    cls.attr(name) = G("safe_execute")(cls.attr(name));
  }
  // Set after the wrapping, so that the annotations sit on the function that callers look up on
  // the class and not on the one it replaced.
  cls.attr("prepare_data").attr("__annotations__") = annotations;

  // Both charts are static and need no desk: a stored record, such as an entry of fs_list, is
  // enough to draw a run again.
  quib::ClassBuilder graph(m, "DataGraph", py::tuple(), kDataGraphDoc);
  graph.def_static("plot_distance", &plot_distance, py::arg("diagnose_result"), py::arg("figsize") = py::make_tuple(8, 6),
                   "One bar per feature of a distance result; shown and returned.")
      .def_static("plot_cullkit", &plot_cullkit, py::arg("cullkit_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = py::make_tuple(8, 6),
                  "A selection run's bar chart (the figure), or its search heat map ((figure, row order)).")
      .finish();
}
