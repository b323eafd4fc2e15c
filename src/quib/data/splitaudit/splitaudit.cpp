// quib.data.splitaudit.splitaudit: checks of one train/test split of one table. TrainTestValidation
// reports groups of identical rows that reach into both halves (leakage), categories that only
// the test half holds, the sizes of the halves, per-feature drift (through the companion
// two-sample test, whose summary measures all columns in one native call) and the energy distance
// between the halves.
//
// Rows are addressed by position throughout: the split is given as positions, and the groups of
// identical rows, which carry row labels, are turned into positions before they are compared
// with it, so that any row index works. The energy distance draws its rows from a generator of
// its own, seeded with random_state, and leaves numpy's global generator alone.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/data/base.hpp>
#include <quib/data/soundnessaudit/utils.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace link = quib::link;

const char *kLeakageDoc = "Check if test samples are presented in train data.\n        ";
const char *kNewCategoryDoc = "Find new categories in the test set.\n        ";
const char *kSizeDoc = "Compare train test data size\n        ";
const char *kDistanceDoc = "Get energy distance between train and test\n        ";
const char *kNotLabels = "Each row label of duplicated_result must be a collection of row labels.";
// Field: what was given.
const char *kNotDuplicateGroups =
    "duplicated_result must be the table of duplicated rows (DataIntegrityCheck.duplicated_samples), not {!r}.";
// Most rows of each half that the energy distance reads; a larger half is sampled down.
const long kEnergyRows = 10000;


void ttv_init(py::object self, py::object data, py::object train_idx, py::object test_idx, py::object meta_info) {
  quib::load(link::checks::data_frame)(data, "data");
  quib::load(link::data::base::refuse_repeated_columns)(data);
  quib::load(link::checks::type_words)(meta_info, data.attr("columns"));
  // Masks become the rows they mark; positions are refused unless each names one row of one part.
  py::tuple parts = quib::load(link::checks::split_positions)(train_idx, test_idx, py::len(data));
  train_idx = parts[0];
  test_idx = parts[1];
  py::list names = data.attr("columns").attr("tolist")();
  py::list types, numerical, categorical;
  for (py::ssize_t j = 0; j < py::len(names); ++j) {
    py::object word = meta_info[names[j]];
    types.append(word);
    (quib::str_eq(word, "numerical") ? numerical : categorical).append(j);
  }
  self.attr("data") = data;
  self.attr("train_idx") = train_idx;
  self.attr("test_idx") = test_idx;
  self.attr("meta_info") = meta_info;
  self.attr("feature_names") = names;
  self.attr("feature_types") = types;
  self.attr("numerical_index") = numerical;
  self.attr("categorical_index") = categorical;
}

// A flag per row position: whether the positions (any array-like of integers) hold it.
py::object membership(py::handle positions, py::ssize_t rows) {
  py::object np = G("np");
  py::object mask = np.attr("zeros")(rows, "dtype"_a = "bool");
  mask[np.attr("asarray")(positions, "dtype"_a = "int64")] = true;
  return mask;
}

// The row positions of the labels of each group, as one array of positions and the group of each.
std::pair<py::object, py::object> group_positions(py::handle data, py::handle groups) {
  py::object np = G("np");
  py::object index = data.attr("index");
  py::list labels, owner;
  py::ssize_t g = 0;
  for (py::handle group : groups) {
    if (py::isinstance<py::str>(group) || !py::hasattr(group, "__iter__")) throw py::type_error(kNotLabels);
    for (py::handle label : group) {
      labels.append(label);
      owner.append(g);
    }
    ++g;
  }
  py::object wanted = G("pd").attr("Index")(labels, "dtype"_a = "object");
  if (py::bool_(index.attr("is_unique"))) {
    py::object at = index.attr("get_indexer")(wanted);
    py::object found = at.attr("__ge__")(0);
    return {at[found], np.attr("asarray")(owner, "dtype"_a = "int64")[found]};
  }
  // A label that several rows carry stands for all of them.
  py::list positions, owners;
  for (py::ssize_t k = 0; k < py::len(labels); ++k) {
    py::object hits = np.attr("flatnonzero")(index.attr("__eq__")(labels[k]));
    positions.append(hits);
    owners.append(np.attr("full")(py::len(hits), owner[k]));
  }
  if (py::len(positions) == 0) {
    return {np.attr("zeros")(0, "dtype"_a = "int64"), np.attr("zeros")(0, "dtype"_a = "int64")};
  }
  return {np.attr("concatenate")(positions), np.attr("concatenate")(owners)};
}

py::object ttv_leakage_samples(py::object self, py::object duplicated_result) {
  py::object np = G("np"), pd = G("pd");
  py::object data = self.attr("data");
  if (duplicated_result.is_none()) duplicated_result = G(link::data::soundnessaudit::utils::duplicate_groups)(data);
  if (!py::isinstance(duplicated_result, G("pd").attr("DataFrame"))) {
    quib::raise("QuibError", py::str(kNotDuplicateGroups).format(duplicated_result).cast<std::string>());
  }
  py::object groups = duplicated_result.attr("index");
  const py::ssize_t count = py::len(groups), rows = py::len(data);
  auto [positions, owner] = group_positions(data, groups);
  // A group leaks when some of its rows are training rows and some are test rows; rows in
  // neither half do not count.
  py::object in_train = membership(self.attr("train_idx"), rows)[positions];
  py::object in_test = membership(self.attr("test_idx"), rows)[positions];
  py::object has_train = np.attr("bincount")(owner, "weights"_a = in_train, "minlength"_a = count);
  py::object has_test = np.attr("bincount")(owner, "weights"_a = in_test, "minlength"_a = count);
  py::object flags = has_train.attr("__gt__")(0).attr("__and__")(has_test.attr("__gt__")(0));
  py::object leakage = pd.attr("Series")(flags, "name"_a = "Leakage", "index"_a = groups, "dtype"_a = "bool");
  return pd.attr("concat")(listed(leakage, duplicated_result), "axis"_a = 1);
}

py::object ttv_new_category(py::object self) {
  py::object pd = G("pd");
  py::object data = self.attr("data");
  py::object test = data.attr("iloc")[self.attr("test_idx")];
  py::object train = data.attr("iloc")[self.attr("train_idx")];
  py::object sorted = quib::builtins("sorted"), set = quib::builtins("set");
  py::list names = self.attr("feature_names"), types = self.attr("feature_types");
  py::list rows, labels;
  for (py::ssize_t j = 0; j < py::len(names); ++j) {
    if (quib::str_eq(types[j], "numerical")) continue;
    labels.append(names[j]);
    py::object train_values = quib::column(train.attr("iloc"), j).attr("dropna")();
    py::object test_values = quib::column(test.attr("iloc"), j).attr("dropna")();
    py::object seen = set(train_values.attr("unique")());
    py::list fresh = sorted(set(test_values.attr("unique")()).attr("difference")(seen));
    if (py::len(fresh) == 0) {
      rows.append(listed(0, py::list()));
      continue;
    }
    py::object counts = test_values.attr("value_counts")();
    std::vector<std::pair<py::object, long long>> pairs;
    for (py::handle v : fresh) pairs.emplace_back(py::reinterpret_borrow<py::object>(v), counts[v].cast<long long>());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    py::list ordered;
    for (auto &p : pairs) ordered.append(p.first);
    rows.append(listed(py::len(fresh), ordered));
  }
  py::list header = listed(listed("New Categories", "New Categories"), listed("Num", "Example Samples"));
  return pd.attr("DataFrame")("data"_a = rows, "columns"_a = header, "index"_a = labels);
}

py::object ttv_size_comparison(py::object self) {
  py::list row = listed(py::len(self.attr("train_idx")), py::len(self.attr("test_idx")));
  return G("pd").attr("DataFrame")(listed(row), "columns"_a = listed("Train Size", "Test Size"));
}

// The measures read a column that meta_info calls numerical as floats: text in it is refused with
// its column named, before any measure meets it. Only the column `shown` when one is. `finite`:
// an infinite value too, for the distance between the halves, whose scaling cannot place it.
void numerical_columns_hold_numbers(py::handle self, py::handle shown = py::none(), bool finite = false) {
  py::object data = self.attr("data"), numeric = G("pd").attr("api").attr("types").attr("is_numeric_dtype");
  py::list names = self.attr("feature_names");
  for (py::handle j : self.attr("numerical_index")) {
    if (!shown.is_none() && !py::object(names[j]).equal(shown)) continue;
    py::object column = quib::column(data.attr("iloc"), j);
    if (!finite && py::bool_(numeric(column))) continue;
    py::object name = py::str(quib::messages::DECLARED_NUMERICAL).attr("__mod__")(py::make_tuple(names[j]));
    quib::load(link::checks::numbers_of)(column.attr("to_numpy")(), name, "finite"_a = finite);
  }
}

py::object column_of(py::handle values) {
  return G("np").attr("asarray")(values).attr("reshape")(-1, 1);
}

py::object ttv_feature_drift(py::object self, py::object show_feature, py::object distance_metric,
                             py::object psi_buckets, py::object figsize) {
  namespace args = quib::args;
  args::check(args::one_of(py::list(quib::load(link::distances::DISTANCE_METHODS))), distance_metric,
              "distance_metric", true);
  args::check(args::one_of(py::list(quib::load(link::distances::BUCKET_TYPES))), psi_buckets, "psi_buckets", true);
  args::check(args::one_of(self.attr("feature_names")), show_feature, "show_feature");
  args::check(args::size(), figsize, "figsize", true);
  numerical_columns_hold_numbers(self, show_feature);
  py::object np = G("np"), pd = G("pd");
  py::object data = self.attr("data");
  // The halves as frames: the two-sample test reads them column by column, so that a table of
  // text and numbers is never made one array of objects.
  py::object test = data.attr("iloc")[self.attr("test_idx")];
  py::object train = data.attr("iloc")[self.attr("train_idx")];
  py::object result = G(link::distances::twosample_test)(
      "sample1"_a = train, "sample2"_a = test, "feature_names"_a = self.attr("feature_names"),
      "feature_types"_a = self.attr("feature_types"), "distance_metric"_a = distance_metric,
      "psi_buckets"_a = psi_buckets, "show_feature"_a = show_feature, "sample1_name"_a = "train_x",
      "sample2_name"_a = "test_x", "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::object figure = value["figure"];
  py::object table;
  if (py::bool_(value.attr("__contains__")("features"))) {
    py::object joined = np.attr("concatenate")(
        py::make_tuple(column_of(value["features"]), column_of(value[distance_metric])), "axis"_a = 1);
    table = pd.attr("DataFrame")(joined, "columns"_a = listed("Features", distance_metric));
    py::dict rounded;
    rounded[distance_metric] = table[distance_metric].attr("astype")(quib::builtins("float")).attr("round")(4);
    table = table.attr("assign")(**rounded);
  } else {
    py::object xs = value["x"], ys = value["y"], y_label = value["y_label"];
    if (py::len(xs) == 1) {
      py::object joined = np.attr("concatenate")(py::make_tuple(column_of(xs[py::int_(0)]), column_of(ys[py::int_(0)])),
                                                 "axis"_a = 1);
      table = pd.attr("DataFrame")(joined, "columns"_a = listed(show_feature, y_label));
    } else {
      py::list frames;
      for (py::ssize_t g = 0; g < py::len(xs); ++g) {
        py::object x = xs[py::int_(g)];
        py::object joined = np.attr("concatenate")(
            py::make_tuple(column_of(x), column_of(ys[py::int_(g)]), column_of(np.attr("repeat")(g, py::len(x)))),
            "axis"_a = 1);
        frames.append(pd.attr("DataFrame")(joined, "columns"_a = listed(show_feature, y_label, "Group")));
      }
      table = pd.attr("concat")(frames, "axis"_a = 0).attr("reset_index")("drop"_a = true);
    }
  }
  return G(link::utils::TestResult)("figure"_a = figure, "data"_a = table);
}

py::object ttv_train_test_energy_distance(py::object train_sample, py::object test_sample, bool allow_samples,
                                          py::object random_state) {
  py::object np = G("np");
  py::object generator = np.attr("random").attr("RandomState")(random_state);
  if (allow_samples) {
    auto draw = [&](py::object sample) {
      const long rows = py::len(sample);
      py::object picked = generator.attr("choice")(np.attr("arange")(rows), "size"_a = std::min(rows, kEnergyRows),
                                                   "replace"_a = false);
      return sample[picked];
    };
    train_sample = draw(train_sample);
    test_sample = draw(test_sample);
  }
  return G(link::distances::energy_dist)(train_sample, test_sample);
}

py::object ttv_samples_distance(py::object self) {
  py::object np = G("np"), pd = G("pd");
  py::object data = self.attr("data");
  const py::ssize_t rows = py::len(data), cols = py::len(data.attr("columns"));
  numerical_columns_hold_numbers(self, py::none(), true);
  // The encoded and scaled table is built column by column into a new array: `data` itself is
  // never changed, and no copy of the whole frame is needed.
  py::object values = np.attr("empty")(py::make_tuple(rows, cols), "dtype"_a = "float64", "order"_a = "F");
  py::list categorical = self.attr("categorical_index");
  std::vector<bool> is_categorical(std::size_t(cols), false);
  for (py::handle j : categorical) is_categorical[j.cast<std::size_t>()] = true;
  for (py::ssize_t j = 0; j < cols; ++j) {
    py::object target = py::make_tuple(py::slice(py::none(), py::none(), py::none()), j);
    if (!is_categorical[std::size_t(j)]) {
      values[target] = quib::column(data.attr("iloc"), j).attr("to_numpy")("dtype"_a = "float64");
      continue;
    }
    // A missing category is a category of its own, coded after all the others, whatever form it
    // takes (None, NaN, NaT): a missing code would make the whole distance missing.
    py::object column = quib::column(data.attr("iloc"), listed(j)).attr("to_numpy")("dtype"_a = "object");
    py::object missing = pd.attr("isna")(column).attr("ravel")();
    column[pd.attr("isna")(column)] = np.attr("nan");
    py::object codes = G("OrdinalEncoder")().attr("fit_transform")(column).attr("ravel")();
    if (py::bool_(missing.attr("any")())) {
      py::object present = codes[missing.attr("__invert__")()];
      codes[missing] =
          py::len(present) ? py::object(present.attr("max")().attr("__add__")(1)) : py::object(py::int_(0));
    }
    values[target] = codes;
  }
  py::object scaled = G("MinMaxScaler")().attr("fit_transform")(values);
  py::object train = scaled[np.attr("asarray")(self.attr("train_idx"))];
  py::object test = scaled[np.attr("asarray")(self.attr("test_idx"))];
  py::object distance = self.attr("_train_test_energy_distance")("train_sample"_a = train, "test_sample"_a = test);
  return pd.attr("DataFrame")(listed(listed(distance)), "columns"_a = listed("Energy Distance"));
}

py::object ttv_drift_test(py::object self) {
  py::object sizes = self.attr("size_comparison")();
  py::object distance = self.attr("samples_distance")();
  py::object table = G("pd").attr("concat")(listed(sizes, distance), "axis"_a = 1);
  G("display")(table);
  return G(link::utils::TestResult)("data"_a = table);
}

}  // namespace

PYBIND11_MODULE(splitaudit, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "deepcopy");
  quib::import_from(m, "IPython.display", "display");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.preprocessing", "MinMaxScaler");
  quib::import_from(m, "sklearn.preprocessing", "OrdinalEncoder");
  quib::import_from(m, link::distances::energy_dist);
  quib::import_from(m, link::distances::twosample_test);
  quib::import_from(m, link::utils::TestResult);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, link::data::soundnessaudit::utils::duplicate_groups);

  py::object none = py::none();
  quib::ClassBuilder(m, "TrainTestValidation")
      .def_init(&ttv_init, py::arg("data"), py::arg("train_idx"), py::arg("test_idx"), py::arg("meta_info"))
      .def("leakage_samples", &ttv_leakage_samples, py::arg("duplicated_result") = none, py::doc(kLeakageDoc))
      .def("new_category", &ttv_new_category, py::doc(kNewCategoryDoc))
      .def("size_comparison", &ttv_size_comparison, py::doc(kSizeDoc))
      .def("feature_drift", &ttv_feature_drift, py::arg("show_feature") = none, py::arg("distance_metric") = "PSI",
           py::arg("psi_buckets") = "uniform", py::arg("figsize") = py::make_tuple(8, 6))
      .def("drift_test", &ttv_drift_test)
      .def("samples_distance", &ttv_samples_distance, py::doc(kDistanceDoc))
      .def_static("_train_test_energy_distance", &ttv_train_test_energy_distance, py::arg("train_sample"),
                  py::arg("test_sample"), py::arg("allow_samples") = true, py::arg("random_state") = 0)
      .finish();
}
