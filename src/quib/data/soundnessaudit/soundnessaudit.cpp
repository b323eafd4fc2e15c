// quib.data.soundnessaudit.soundnessaudit: integrity checks of one data table. DataIntegrityCheck
// reports, one row per column, single-valued columns, missing values, unusually long texts, texts
// made only of special characters and columns that mix numbers with text; over the whole table,
// groups of identical rows (from the native duplicate-row kernel, through the companion that the
// split checks share) and the association matrix of all features whatever their types.
//
// The per-value checks look at each distinct value once, with its count, instead of at every row:
// the same counts and the same first examples in row order, at the cost of the distinct values.
// Columns of a numeric numpy type cannot hold text, so the text checks pass them by at once, and
// whether such a column holds a single value is read from its smallest and largest values.
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/data/base.hpp>
#include <quib/data/soundnessaudit/correlation.hpp>
#include <quib/data/soundnessaudit/utils.hpp>
#include <quib/distance_py.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace utils = quib::link::data::soundnessaudit::utils;
namespace correlation = quib::link::data::soundnessaudit::correlation;

const char *kNoData = "Dataset does not contain any data";
const char *kSingleValue = "Is Single Value";
const char *kNullRatio = "Null Ratio";
const char *kLongNum = "Long String Num";
const char *kLongIndex = "Long String Index";
const char *kColumnName = "Column Name";
const char *kSpecialShare = "% Special-Only Samples";
const char *kSpecialCommon = "Most Common Special-Only Samples";
const char *kWithMixed = "With mixed";
const char *kMixShares = "Categorical : Numerical";
// Most examples a mixing record keeps of each kind.
const std::size_t kExamples = 3;



// The shortest text that reads back as the same double ("25.0", "0.6667").
std::string float_text(py::handle x) { return py::str(py::float_(py::reinterpret_borrow<py::object>(x))); }

// (value, count) of each distinct value of a column, in order of first occurrence. Values that
// cannot be hashed (lists, dicts) are counted one by one, each as its own entry.
std::vector<std::pair<py::object, long long>> distinct_counts(py::handle column) {
  std::vector<std::pair<py::object, long long>> out;
  py::object counts;
  try {
    counts = column.attr("value_counts")("sort"_a = false, "dropna"_a = false);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_TypeError)) throw;
    for (py::handle v : column.attr("tolist")()) out.emplace_back(py::reinterpret_borrow<py::object>(v), 1);
    return out;
  }
  py::list values = counts.attr("index").attr("tolist")();
  py::list numbers = counts.attr("tolist")();
  for (py::ssize_t i = 0; i < py::len(values); ++i) out.emplace_back(values[i], numbers[i].cast<long long>());
  return out;
}

void dic_init(py::object self, py::object data, py::object meta_info) {
  quib::load(quib::link::checks::data_frame)(data, "data");
  quib::load(quib::link::data::base::refuse_repeated_columns)(data);
  if (!meta_info.is_none() && !py::type::of(meta_info).is(py::type::of(py::dict()))) {
    throw py::type_error("meta_info must be dict, not " + py::type::of(meta_info).attr("__name__").cast<std::string>());
  }
  self.attr("data") = data;
  self.attr("meta_info") = meta_info;
}

// The numpy kind of a column's type ('f', 'i' ...), or 0 for pandas' own types (categories,
// nullable integers, text).
char numpy_kind(py::handle column) {
  py::object dtype = column.attr("dtype");
  if (!py::isinstance(dtype, G("np").attr("dtype"))) return 0;
  return dtype.attr("kind").cast<std::string>()[0];
}

bool numeric_kind(char kind) { return kind && std::string("biufcmM").find(kind) != std::string::npos; }

// Whether the column holds exactly one distinct value besides missing ones, as nunique() == 1.
bool single_valued(py::handle column) {
  py::object np = G("np");
  const char kind = numpy_kind(column);
  if (kind == 'f') {
    py::object values = np.attr("ascontiguousarray")(column.attr("to_numpy")(), "dtype"_a = "float64");
    py::tuple range = quib::distance::value_range(values);
    const double lo = range[0].cast<double>(), hi = range[1].cast<double>();
    return lo == hi;  // false for NaN: no value at all
  }
  if (kind == 'i' || kind == 'u' || kind == 'b') {
    py::object values = column.attr("to_numpy")();
    return py::len(values) > 0 && py::bool_(values.attr("min")().attr("__eq__")(values.attr("max")()));
  }
  return column.attr("nunique")().cast<long long>() == 1;
}

py::object dic_is_single_value(py::object self) {
  py::object data = self.attr("data");
  py::list flags;
  for (py::ssize_t j = 0, d = py::len(data.attr("columns")); j < d; ++j) {
    flags.append(single_valued(quib::column(data.attr("iloc"), j)));
  }
  py::object column = G("pd").attr("Series")(flags, "index"_a = data.attr("columns"), "dtype"_a = "bool");
  return G("pd").attr("DataFrame")(py::dict(py::arg(kSingleValue) = column));
}

// Whether a column, its missing values removed, is to be read as text.
bool text_column(py::handle column, py::handle present) {
  if (numeric_kind(numpy_kind(column))) return false;
  return py::bool_(G(utils::is_string_column)(present));
}

// The length of each value's text, labelled as the values are. Texts are measured once per
// distinct text; a column holding other values besides texts is measured value by value, since
// values that compare equal (1 and 1.0) need not write alike.
py::object text_lengths(py::handle values) {
  py::object pd = G("pd"), np = G("np");
  if (G("infer_dtype")(values).cast<std::string>() == "string") {
    py::tuple f = pd.attr("factorize")(values);
    py::list lengths;
    for (py::handle u : f[1]) lengths.append(py::len(u));
    py::object per_row = np.attr("asarray")(lengths, "dtype"_a = "int64")[f[0]];
    return pd.attr("Series")(per_row, "index"_a = values.attr("index"));
  }
  return values.attr("astype")(quib::builtins("str")).attr("str").attr("len")();
}

py::object dic_null_ratio(py::object self) {
  py::object data = self.attr("data");
  py::object ratio = data.attr("isna")().attr("sum")().attr("__truediv__")(py::len(data));
  return G("pd").attr("DataFrame")(py::dict(py::arg(kNullRatio) = ratio));
}

py::object dic_long_string(py::object self, py::object quantile_threshold, py::object length_difference) {
  quib::args::check(quib::args::fraction(), quantile_threshold, "quantile_threshold", true);
  quib::args::check(quib::args::at_least_zero(), length_difference, "length_difference", true);
  py::object data = self.attr("data");
  py::list rows;
  for (py::ssize_t j = 0, d = py::len(data.attr("columns")); j < d; ++j) {
    py::object column = quib::column(data.attr("iloc"), j);
    py::object values = numeric_kind(numpy_kind(column)) ? column : column.attr("dropna")();
    if (!text_column(column, values)) {
      rows.append(listed(0, py::list()));
      continue;
    }
    py::object lengths = text_lengths(values);
    py::object threshold = lengths.attr("quantile")(quantile_threshold, "interpolation"_a = "nearest");
    // Compared as floats: an integer difference beyond int64 (2**63) would overflow the lengths' own
    // type, and is a difference no text reaches.
    py::object bound = threshold.attr("__add__")(py::float_(quib::args::as_real(length_difference)));
    py::object longer = lengths[lengths.attr("__gt__")(bound)];
    py::list labels = longer.attr("index").attr("tolist")();
    rows.append(listed(py::len(labels), G(utils::format_list)(labels)));
  }
  py::object frame = G("pd").attr("DataFrame")(rows, "columns"_a = listed(kLongNum, kLongIndex));
  frame.attr("index") = data.attr("columns");
  return frame;
}

py::object dic_get_special_samples(py::object column_data) {
  const std::string kind = G("infer_dtype")(column_data).cast<std::string>();
  if (kind == "integer" || kind == "decimal" || kind == "floating") return py::none();
  py::object counts = G("defaultdict")(py::type::of(py::int_()));
  bool found = false;
  py::object baseform = G(utils::string_baseform);
  for (auto &[value, n] : distinct_counts(column_data)) {
    if (!py::isinstance<py::str>(value) || py::len(value) == 0) continue;
    if (py::len(baseform(value, true)) != 0) continue;
    counts[value] = counts[value].attr("__add__")(n);
    found = true;
  }
  return found ? counts : py::none();
}

py::object dic_special_characters(py::object self, py::object n_most_common) {
  quib::args::check(quib::args::int_at_least(0), n_most_common, "n_most_common", true);
  const std::size_t keep = n_most_common.cast<std::size_t>();
  py::object data = self.attr("data");
  py::object columns = data.attr("columns");
  py::list rows;
  for (py::ssize_t j = 0, d = py::len(data.attr("columns")); j < d; ++j) {
    py::object column = quib::column(data.attr("iloc"), j);
    py::object counts = self.attr("_get_special_samples")(column);
    if (counts.is_none() || py::len(counts) == 0) {
      rows.append(listed(columns[py::int_(j)], "0.0%", py::list()));
      continue;
    }
    std::vector<std::pair<py::object, long long>> pairs;
    long long total = 0;
    for (auto item : py::dict(counts)) {
      pairs.emplace_back(py::reinterpret_borrow<py::object>(item.first), item.second.cast<long long>());
      total += pairs.back().second;
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    py::list common;
    for (std::size_t i = 0; i < std::min(keep, pairs.size()); ++i) common.append(pairs[i].first);
    const double share = double(total) / double(py::len(column)) * 100;
    rows.append(listed(columns[py::int_(j)], float_text(py::float_(share)) + "%", common));
  }
  py::object frame =
      G("pd").attr("DataFrame")(rows, "columns"_a = listed(kColumnName, kSpecialShare, kSpecialCommon));
  return frame.attr("set_index")(listed(kColumnName));
}

py::object dic_check_mixed_percentage(py::object column_data) {
  py::set strings, numbers;
  py::object to_float = quib::builtins("float");
  py::object isna = G("pd").attr("isna"), is_scalar = G("pd").attr("api").attr("types").attr("is_scalar");
  // The non-missing values, counted from the distinct values' counts (the column is read once).
  long long count = 0, numeric = 0;
  for (auto &[value, n] : distinct_counts(column_data)) {
    if (py::bool_(is_scalar(value)) && py::bool_(isna(value))) continue;
    count += n;
    bool converts = true;
    try {
      to_float(value);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_ValueError)) throw;
      converts = false;
    }
    py::set &examples = converts ? numbers : strings;
    if (py::len(examples) < kExamples) examples.add(value);
    if (converts) numeric += n;
  }
  if (numeric == count || numeric == 0) return py::none();
  py::dict record;
  record["strings"] = py::float_(double(std::llabs(numeric - count)) / double(count));
  record["numbers"] = py::float_(double(numeric) / double(count));
  record["strings_examples"] = strings;
  record["numbers_examples"] = numbers;
  return record;
}

py::object dic_get_data_mix(py::object self, py::object column_data) {
  if (!py::bool_(G(utils::is_string_column)(column_data))) return py::none();
  return self.attr("_check_mixed_percentage")(column_data);
}

py::object dic_mixed_data_type(py::object self) {
  py::object data = self.attr("data");
  py::object columns = data.attr("columns");
  py::object np = G("np");
  py::list names, flags, shares;
  for (py::ssize_t j = 0, d = py::len(data.attr("columns")); j < d; ++j) {
    py::object column = quib::column(data.attr("iloc"), j);
    names.append(columns[py::int_(j)]);
    // A column of a numeric type holds no text: its record is "not mixed" without a look at it.
    py::object mix =
        numeric_kind(numpy_kind(column)) ? py::none() : self.attr("_get_data_mix")(column.attr("dropna")());
    if (mix.is_none()) {
      flags.append(false);
      shares.append("-");
      continue;
    }
    flags.append(true);
    shares.append(float_text(np.attr("round")(mix["strings"], 4)) + " : " +
                  float_text(np.attr("round")(mix["numbers"], 4)));
  }
  py::dict table;
  table[kWithMixed] = flags;
  table[kMixShares] = shares;
  return G("pd").attr("DataFrame")(table, "index"_a = names, "dtype"_a = "object");
}

py::object dic_single_column_check(py::object self) {
  py::object pd = G("pd");
  py::object single = self.attr("is_single_value")();
  py::object null = self.attr("null_ratio")();
  py::object longer = self.attr("long_string")();
  py::object special = self.attr("special_characters")();
  py::object mixed = self.attr("mixed_data_type")();
  py::object to_float = quib::builtins("float");
  py::cpp_function ratio([to_float](py::str text) {
    std::string s = text;
    return to_float(py::str(s.substr(0, s.empty() ? 0 : s.size() - 1))).cast<double>() / 100.0;
  });
  // A new frame rather than an assignment into `special`: pandas takes a column set from here,
  // where no Python frame holds the table, for a chained assignment.
  py::dict shares;
  shares[kSpecialShare] = special[kSpecialShare].attr("apply")(ratio);
  special = special.attr("assign")(**shares);
  py::object table = pd.attr("concat")(listed(single, null, mixed, longer, special), "axis"_a = 1);
  py::list level0 = listed(kSingleValue, kNullRatio, "Mixed Data Types", "Mixed Data Types", "Long String",
                           "Long String", "Special Characters", "Special Characters");
  py::list level1 = listed("", "", "Mixed", kMixShares, "Num", "Index", "Ratio", "Example Samples");
  table.attr("columns") = pd.attr("MultiIndex").attr("from_arrays")(listed(level0, level1));
  py::list styles;
  styles.append(py::dict("selector"_a = "th.col_heading", "props"_a = "text-align: center;"));
  styles.append(py::dict("selector"_a = "th.col_heading.level0", "props"_a = "font-size: 1.0em;"));
  styles.append(py::dict("selector"_a = "th,td", "props"_a = listed(py::make_tuple("border-style", "solid"),
                                                                     py::make_tuple("border-width", "1px"))));
  // The lists of row labels and of samples read as a person writes them ("13, 16, 42, 61, 70, ...",
  // "-" for none), not as the interpreter prints a list: the table's cells keep the lists.
  py::list lists = listed(py::make_tuple("Long String", "Index"), py::make_tuple("Special Characters", "Example Samples"));
  return table.attr("style")
      .attr("set_table_styles")(styles)
      .attr("format")("precision"_a = 4)
      .attr("format")(quib::dashboard::as_words(), "subset"_a = lists);
}

py::object dic_duplicated_samples(py::object self) {
  py::object data = self.attr("data");
  if (py::len(data) == 0) quib::raise(G(quib::link::exceptions::QuibError), kNoData);
  return G(utils::duplicate_groups)(data);
}

py::object dic_highly_correlated_features(py::object self) {
  py::object pd = G("pd"), np = G("np");
  py::object data = self.attr("data"), meta_info = self.attr("meta_info");
  py::object names = data.attr("columns");
  // Read before any work: every column needs its type word.
  quib::load(quib::link::checks::type_words)(meta_info, names, "meta_info");
  py::list num, cat;
  for (py::handle name : names) {
    py::object word = meta_info[name];
    if (quib::str_eq(word, "numerical")) num.append(name);
    else if (quib::str_eq(word, "categorical")) cat.append(name);
  }
  py::dict codes;
  for (py::handle name : cat) codes[name] = py::tuple(pd.attr("factorize")(data[name]))[0];
  // A missing value's code -1 becomes a missing value again, so that it forms no category.
  py::object encoded = pd.attr("DataFrame")(codes, "index"_a = data.attr("index"), "columns"_a = cat)
                           .attr("replace")(-1, np.attr("nan"));

  py::object full = pd.attr("DataFrame")("index"_a = names, "columns"_a = names, "dtype"_a = "float64");
  py::object loc = full.attr("loc");
  if (py::len(num) > 0) {
    loc[py::make_tuple(num, num)] = data[num].attr("astype")("float64").attr("corr")("method"_a = "spearman");
  }
  if (py::len(cat) > 0) {
    loc[py::make_tuple(cat, cat)] = encoded.attr("corr")("method"_a = G(correlation::symmetric_theil_u_correlation));
  }
  if (py::len(num) > 0 && py::len(cat) > 0) {
    py::dict blocks;
    for (py::handle name : cat) {
      blocks[name] = data[num].attr("astype")("float64").attr("corrwith")(
          encoded[name], "method"_a = G(correlation::correlation_ratio));
    }
    py::object num_cat = pd.attr("DataFrame")(blocks, "index"_a = num, "columns"_a = cat);
    loc[py::make_tuple(num, cat)] = num_cat;
    loc[py::make_tuple(cat, num)] = num_cat.attr("transpose")();
  }
  py::object cmap = G("sns").attr("diverging_palette")(250, 5, "as_cmap"_a = true);
  py::dict cells("width"_a = "15em", "text-align"_a = "center");
  full = full.attr("astype")("float64");
  // Shaded column by column; a column without any measure has no range to shade by (pandas would
  // warn of an all-NaN slice when drawn) and is left plain.
  py::object measured = full.attr("columns")[full.attr("notna")().attr("any")()].attr("tolist")();
  return full.attr("style")
      .attr("background_gradient")("cmap"_a = cmap, "subset"_a = measured)
      .attr("set_properties")(**cells)
      .attr("format")("precision"_a = 2);
}

}  // namespace

PYBIND11_MODULE(soundnessaudit, m) {
  quib::set_module(m);
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "collections", "defaultdict");
  quib::import_from(m, "pandas.api.types", "infer_dtype");
  quib::import_from(m, utils::string_baseform);
  quib::import_from(m, utils::is_string_column);
  quib::import_from(m, utils::truncate_string);
  quib::import_from(m, utils::format_list);
  quib::import_from(m, utils::format_number);
  quib::import_from(m, utils::duplicate_groups);
  quib::import_from(m, correlation::correlation_ratio);
  quib::import_from(m, correlation::symmetric_theil_u_correlation);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "DataIntegrityCheck", py::tuple(),
                     "Integrity checks of one data table: per-column checks, duplicated rows and the association "
                     "matrix of its features.")
      .def_init(&dic_init, py::arg("data"), py::arg("meta_info"))
      .def("is_single_value", &dic_is_single_value)
      .def("null_ratio", &dic_null_ratio)
      .def("long_string", &dic_long_string, py::arg("quantile_threshold") = 0.8, py::arg("length_difference") = 5)
      .def("special_characters", &dic_special_characters, py::arg("n_most_common") = 2)
      .def("mixed_data_type", &dic_mixed_data_type)
      .def("single_column_check", &dic_single_column_check)
      .def("duplicated_samples", &dic_duplicated_samples)
      .def("highly_correlated_features", &dic_highly_correlated_features)
      .def("_get_data_mix", &dic_get_data_mix, py::arg("column_data"))
      .def_static("_check_mixed_percentage", &dic_check_mixed_percentage, py::arg("column_data"))
      .def_static("_get_special_samples", &dic_get_special_samples, py::arg("column_data"))
      .finish();
}
