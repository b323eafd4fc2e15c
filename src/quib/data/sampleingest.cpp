// quib.data.sampleingest: the demonstration datasets by name, and Spark tables as data frames.
//
// Seven datasets are downloaded once and kept as CSV files in a cache folder ("dataset" in the
// package root, or a user cache folder when the package directory cannot be written); three are
// generated on every call from fixed seeds. A cache file is written whole or not at all (a
// temporary file renamed into place), and one that does not read back as a complete CSV is
// downloaded again. Downloads verify certificates; only the opt-out setting of the internal
// host skips the check, for that one request. Every failure reaches the caller: the data API
// retries in the other mode.
#include <quib/args.hpp>
#include <quib/data/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kPysparkMissing = "pyspark not installed.";
const char *kNameNotText = "A dataset name must be a string.";
const char *kNotADatasetName = "A dataset name is a plain file name, without folders, \":\" or \"..\": ";
const char *kNoStratumWeight = "sample_fractions gives no weight to any value found in the column sampled by.";

// Settings (environment variables, read on every call) and their defaults.
const char *kInternalUrlSetting = "QUIB_DATA_URL_INTERNAL";
const char *kInternalUrlDefault = "https://data.quib.internal/datasets/";
const char *kInternalInsecureSetting = "QUIB_DATA_INSECURE_INTERNAL";

const char *kCacheFolder = "dataset";
const char *kAppName = "Quib Load Data";
const double kDownloadTimeout = 60.0;
const long kMinApproximateRows = 10000;

// ---------------------------------------------------------------- names and the cache folder

// The dataset name as text, or a clear error: the name becomes a file name in the cache folder,
// so anything that could reach another folder is refused.
std::string checked_name(py::handle name) {
  if (!py::isinstance<py::str>(name)) throw py::type_error(kNameNotText);
  std::string s = name.cast<std::string>();
  bool ok = !s.empty() && s.find("..") == std::string::npos && s.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
  if (!ok) quib::raise("QuibError", std::string(kNotADatasetName) + py::repr(name).cast<std::string>() + ".");
  return s;
}

bool is_writable_folder(py::object os, py::object folder) {
  try {
    os.attr("makedirs")(folder, "exist_ok"_a = true);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_OSError)) throw;
    return false;
  }
  return py::bool_(os.attr("access")(folder, os.attr("W_OK")));
}

// "dataset" in the package root (the parent of this module's folder) when it can be written,
// else "quib/dataset" in the user's cache folder; created when missing.
py::object cache_folder() {
  py::object os = G("os");
  py::object path = os.attr("path");
  py::object here = path.attr("dirname")(path.attr("abspath")(G("__file__")));
  py::object root = path.attr("abspath")(path.attr("join")(here, os.attr("pardir")));
  py::object folder = path.attr("join")(root, kCacheFolder);
  if (is_writable_folder(os, folder)) return folder;
  py::object base = os.attr("environ").attr("get")("XDG_CACHE_HOME");
  if (base.is_none() || !py::bool_(base)) base = path.attr("join")(path.attr("expanduser")("~"), ".cache");
  py::object user = path.attr("join")(base, "quib", kCacheFolder);
  os.attr("makedirs")(user, "exist_ok"_a = true);
  return user;
}

py::tuple check_exist(py::object file_name) {
  std::string name = checked_name(file_name);
  py::object path = G("os").attr("path");
  py::object file_path = path.attr("join")(cache_folder(), name + ".csv");
  return py::make_tuple(py::bool_(path.attr("exists")(file_path)), file_path);
}

// The cached table, or None when the file is not a complete CSV: empty, cut off before its last
// line break (to_csv ends every file with one), or unreadable as CSV.
py::object read_cache(py::object file_path) {
  py::object io = py::module_::import("io");
  py::object f = io.attr("open")(file_path, "rb");
  bool complete = false;
  try {
    complete = f.attr("seek")(0, 2).cast<long long>() > 0;
    if (complete) {
      f.attr("seek")(-1, 2);
      complete = f.attr("read")(1).cast<std::string>() == "\n";
    }
  } catch (...) {
    f.attr("close")();
    throw;
  }
  f.attr("close")();
  if (!complete) return py::none();
  try {
    return G("pd").attr("read_csv")(file_path);
  } catch (py::error_already_set &e) {
    if (e.matches(PyExc_ValueError)) return py::none();  // pandas' parser errors and decoding errors
    throw;
  }
}

// Writes the table to a temporary file beside the cache file and renames it into place, so a
// reader never sees half a file and a failed write leaves no file behind.
void write_cache(py::object frame, py::object file_path) {
  py::object os = G("os");
  py::object folder = os.attr("path").attr("dirname")(file_path);
  py::object base = os.attr("path").attr("basename")(file_path);
  py::tuple made = py::module_::import("tempfile").attr("mkstemp")("dir"_a = folder, "prefix"_a = base + py::str("."),
                                                                   "suffix"_a = ".part");
  os.attr("close")(made[0]);
  py::object tmp = made[1];
  try {
    frame.attr("to_csv")(tmp, "index"_a = py::none());
    os.attr("chmod")(tmp, 0644);
    os.attr("replace")(tmp, file_path);
  } catch (...) {
    try {
      os.attr("remove")(tmp);
    } catch (py::error_already_set &) {
    }
    throw;
  }
}

// ---------------------------------------------------------------- downloads

bool setting_on(py::handle value) {
  if (value.is_none()) return false;
  std::string s = py::str(value).attr("strip")().attr("lower")().cast<std::string>();
  return s == "1" || s == "true" || s == "yes";
}

// The table at `address`. Web addresses are fetched with a TLS context that verifies the
// server's certificate and name; `verify` false relaxes that context for this request only,
// never the process's default. Other addresses (a local file) go to read_csv as they are.
py::object download(py::object address, bool verify) {
  std::string text = py::str(address).cast<std::string>();
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  bool web = lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0;
  if (!web) return G("pd").attr("read_csv")(address);
  py::object ssl = py::module_::import("ssl");
  py::object context = ssl.attr("create_default_context")();
  if (!verify) {
    context.attr("check_hostname") = false;
    context.attr("verify_mode") = ssl.attr("CERT_NONE");
  }
  py::object response = py::module_::import("urllib.request")
                            .attr("urlopen")(address, "context"_a = context, "timeout"_a = kDownloadTimeout);
  py::object body;
  try {
    body = response.attr("read")();
  } catch (...) {
    response.attr("close")();
    throw;
  }
  response.attr("close")();
  return G("pd").attr("read_csv")(py::module_::import("io").attr("BytesIO")(body));
}

py::dict internal_links() {
  py::object value = G("os").attr("environ").attr("get")(kInternalUrlSetting);
  py::str prefix = (value.is_none() || !py::bool_(value)) ? py::str(kInternalUrlDefault) : py::str(value);
  py::dict links;
  for (const char *key : {"BikeSharing", "TaiwanCredit", "CaliforniaHousing", "SimuCredit", "SolasHMDA"})
    links[key] = prefix + py::str(std::string(key) + ".csv");
  return links;
}

// ---------------------------------------------------------------- the datasets

void clip_above(py::object frame, const char *column, py::object bound) {
  quib::set_item(frame, py::str(column), frame[column].attr("clip")("upper"_a = bound));
}

void trim(const std::string &dataset, py::object frame) {
  if (dataset == "CaliforniaHousing_trim1") {
    clip_above(frame, "AveOccup", py::int_(5));
  } else if (dataset == "CaliforniaHousing_trim2") {
    for (const char *column : {"AveRooms", "AveBedrms", "Population", "AveOccup"}) {
      py::object bound = G("np").attr("quantile")(frame[column].attr("values"), 0.98, "method"_a = "nearest");
      clip_above(frame, column, bound);
    }
  }
}

// (x, y) of a generator as one frame: columns X0, X1, ... and "target".
py::object xy_frame(py::tuple xy) {
  py::object np = G("np");
  py::object x = xy[0];
  py::object y = xy[1].attr("reshape")(-1, 1);
  long ncols = py::tuple(x.attr("shape"))[1].cast<long>();
  py::list names;
  for (long j = 0; j < ncols; ++j) names.append(py::str("X" + std::to_string(j)));
  names.append("target");
  return G("pd").attr("DataFrame")(np.attr("concatenate")(py::make_tuple(x, y), "axis"_a = 1), "columns"_a = names);
}

py::object simulated_credit() {
  py::object params = G("copy").attr("deepcopy")(G("FREDMAN_PARAMS"));
  py::list segments;
  for (py::handle p : params) {
    py::dict d = py::reinterpret_borrow<py::dict>(p);
    d["coefficients"] = quib::listed(d["beta_1"], d["beta_2"], d["beta_3"], d["beta_4"]);
    for (const char *key : {"beta_1", "beta_2", "beta_3", "beta_4"}) PyDict_DelItemString(d.ptr(), key);
    segments.append(G("make_augmented_friedman")(**d));
  }
  py::object frame = G("pd").attr("concat")(segments, "axis"_a = 0).attr("reset_index")("drop"_a = true);
  py::dict names("protected_1"_a = "Minority", "reference_1"_a = "Majority", "protected_2"_a = "Age >= 62",
                 "reference_2"_a = "Age < 62", "bad"_a = "Label");
  frame = frame.attr("rename")("columns"_a = names);
  return frame[quib::listed("Segment", "x1", "x2", "x3", "x4", "x5", "Label", "Minority", "Majority",
                            "Age >= 62", "Age < 62")];
}

// Dataset name -> link key of the downloaded datasets.
const std::vector<std::pair<std::string, std::string>> &cached_datasets() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"BikeSharing", "BikeSharing"},
      {"TaiwanCredit", "TaiwanCredit"},
      {"CaliforniaHousing_raw", "CaliforniaHousing"},
      {"CaliforniaHousing_trim1", "CaliforniaHousing"},
      {"CaliforniaHousing_trim2", "CaliforniaHousing"},
      {"SimuCredit", "SimuCredit"},
      {"SolasHMDA", "SolasHMDA"},
  };
  return table;
}

py::object load_online_data(py::object dataset, py::object mode) {
  if (!py::isinstance<py::str>(dataset)) throw py::type_error(kNameNotText);
  if (dataset.cast<std::string>().empty()) return py::none();
  std::string name = checked_name(dataset);

  if (name == "Friedman")
    return xy_frame(G("make_friedman1")("n_samples"_a = 2000, "n_features"_a = 10, "noise"_a = 0.1,
                                        "random_state"_a = 0));
  if (name == "CoCircles")
    return xy_frame(G("make_circles")("n_samples"_a = 2000, "noise"_a = 0.1, "random_state"_a = 0));
  if (name == "SolasSimu1") return simulated_credit();

  const auto &table = cached_datasets();
  auto row = std::find_if(table.begin(), table.end(), [&](const auto &r) { return r.first == name; });
  if (row == table.end()) return py::none();

  py::tuple found = check_exist(dataset);
  py::object file_path = found[1];
  if (py::bool_(found[0])) {
    py::object frame = read_cache(file_path);
    if (!frame.is_none()) return frame;
  }
  bool internal = quib::str_eq(mode, "internal");
  py::object links = internal ? py::object(internal_links()) : G("DATA_LINK");
  bool verify = !(internal && setting_on(G("os").attr("environ").attr("get")(kInternalInsecureSetting)));
  py::object frame = download(links[py::str(row->second)], verify);
  trim(name, frame);
  write_cache(frame, file_path);
  return frame;
}

// ---------------------------------------------------------------- Spark

// Physical memory in bytes, or 8 GiB where the system does not say.
double physical_memory() {
  py::object os = G("os");
  try {
    double page = os.attr("sysconf")("SC_PAGE_SIZE").cast<double>();
    double pages = os.attr("sysconf")("SC_PHYS_PAGES").cast<double>();
    if (page > 0 && pages > 0) return page * pages;
  } catch (py::error_already_set &) {
  }
  return 8.0 * 1024 * 1024 * 1024;
}

// A memory setting for Spark: the caller's value as given, else `share` of the machine's memory
// in MiB, between lo and hi MiB.
py::object memory_setting(py::object given, double share, double lo_mib, double hi_mib) {
  if (!given.is_none()) return given;
  double mib = std::clamp(physical_memory() * share / (1024.0 * 1024.0), lo_mib, hi_mib);
  return py::str(std::to_string(static_cast<long long>(mib)) + "m");
}

py::object load_spark_data(py::object path, py::object sample_size, py::object sample_by_feature,
                           py::object sample_fractions, py::object random_state, py::object driver_memory,
                           py::object executor_memory, py::object offheap_size) {
  py::object session_class;
  try {
    py::module_::import("pyspark");
    py::module_::import("pyspark.sql").attr("functions");
    session_class = py::module_::import("pyspark.sql").attr("SparkSession");
  } catch (py::error_already_set &) {
    quib::raise("QuibError", kPysparkMissing);
  }
  quib::args::check(quib::args::positive_int(), sample_size, "sample_size");

  py::object spark = session_class.attr("builder")
                         .attr("master")("local")
                         .attr("config")("spark.executor.memory", memory_setting(executor_memory, 0.25, 1024, 32768))
                         .attr("config")("spark.driver.memory", memory_setting(driver_memory, 0.25, 1024, 32768))
                         .attr("config")("spark.memory.offHeap.enabled", true)
                         .attr("config")("spark.memory.offHeap.size", memory_setting(offheap_size, 0.125, 512, 16384))
                         .attr("appName")(kAppName)
                         .attr("getOrCreate")();
  py::object spark_df = spark.attr("read").attr("load")(path);
  long long data_size = spark_df.attr("count")().cast<long long>();
  // An empty table has nothing to sample: it is returned as it is.
  if (sample_size.is_none() || data_size == 0) return spark_df.attr("toPandas")();
  double wanted = py::float_(sample_size).cast<double>();
  if (!py::isinstance<py::str>(sample_by_feature)) {
    double frac = std::min(wanted / double(data_size), 1.0);
    return spark_df.attr("sample")("fraction"_a = frac, "seed"_a = random_state).attr("toPandas")();
  }

  py::object f = sample_by_feature;
  double approx_frac = std::min(std::max(wanted, double(kMinApproximateRows)) / double(data_size), 1.0);
  py::object approximate = spark_df.attr("sample")("fraction"_a = approx_frac, "seed"_a = random_state);
  py::object counts = approximate.attr("groupBy")(f).attr("count")().attr("orderBy")(f).attr("toPandas")();
  py::list strata = counts[f].attr("tolist")();
  py::list count_values = counts["count"].attr("tolist")();

  py::ssize_t n = py::len(strata);
  bool any_named = false;
  if (!sample_fractions.is_none())
    for (py::handle s : strata) any_named = any_named || sample_fractions.contains(s);
  std::vector<double> weights(n), shares(n);
  double weight_sum = 0.0, count_sum = 0.0;
  for (py::ssize_t i = 0; i < n; ++i) {
    py::object s = strata[i];
    weights[i] = !any_named ? 1.0 : (sample_fractions.contains(s) ? py::float_(sample_fractions[s]).cast<double>() : 0.0);
    weight_sum += weights[i];
    shares[i] = py::float_(count_values[i]).cast<double>();
    count_sum += shares[i];
  }
  if (!(weight_sum > 0.0)) quib::raise("QuibError", kNoStratumWeight);
  py::dict fractions;
  for (py::ssize_t i = 0; i < n; ++i) {
    double ratio = weights[i] / weight_sum;
    double actual = shares[i] / count_sum;
    fractions[strata[i]] = std::min(wanted * ratio / (actual * double(data_size)), 1.0);
  }
  return spark_df.attr("sampleBy")(f, "fractions"_a = fractions, "seed"_a = random_state).attr("toPandas")();
}

}  // namespace

PYBIND11_MODULE(sampleingest, m) {
  quib::set_module(m);
  quib::import_as(m, "os", "os");
  quib::import_as(m, "copy", "copy");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "sklearn.datasets", "make_friedman1");
  quib::import_from(m, "sklearn.datasets", "make_circles");
  quib::import_from(m, quib::link::data::utils::make_augmented_friedman);
  quib::import_from(m, quib::link::data::utils::FREDMAN_PARAMS);
  quib::import_from(m, quib::link::data::utils::DATA_LINK);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::def_function(m, "check_exist", &check_exist, py::arg("file_name"),
                     "(exists, file_path): where the cache file of a dataset name lies and whether it is there. "
                     "Creates the cache folder when it is missing.");
  quib::def_function(m, "load_online_data", &load_online_data, py::arg("dataset") = "", py::arg("mode") = "external",
                     "A demonstration dataset as a data frame, or None for a name that is not one of the ten. "
                     "mode \"internal\" downloads from the internal host (setting QUIB_DATA_URL_INTERNAL), any "
                     "other value from the public links (setting QUIB_DATA_URL).");
  quib::def_function(m, "load_spark_data", &load_spark_data, py::arg("path"), py::arg("sample_size") = none,
                     py::arg("sample_by_feature") = none, py::arg("sample_fractions") = none,
                     py::arg("random_state") = 0, py::arg("driver_memory") = none,
                     py::arg("executor_memory") = none, py::arg("offheap_size") = none,
                     "A Spark table read by a local session, whole, sampled to about sample_size rows, or "
                     "sampled by the strata of one column with the weights of sample_fractions. Memory "
                     "settings left at None are sized to the machine.");
}
