// quib.data.prepkit: DataPreprocessor, the feature (and target) preprocessor of a data set, built
// from scikit-learn parts. Each categorical column is coded by its own pipeline (ordinal codes,
// unseen values imputed with the most frequent code, and optionally a one-hot step over those
// codes), the numerical columns are scaled, and a selector hands the columns back in ascending
// order of their input positions. Other modules walk the fitted layout: transformer_ has the steps
// "union" (branches "ntransformer" and "ctransformer") and "selector", and a scaled numerical
// branch has the steps "ntrans" and "scaling".
#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/exceptions.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kNormalizeStrategy = "normalize_strategy must be \"unit_norm\", \"minmax\" or None.";
const char *kEncodeStrategy = "encode_strategy must be \"one_hot\", \"ordinal\" or None.";
// Fields: the list's name, the last column position, what was given.
const char *kNotPositions = "{} must be a list of column positions (integers from 0 to {}), not {}.";
const char *kPositionTwice = "{} holds the column {} more than once.";
const char *kInBothLists = "Column {} is in both nfeature_index_list and cfeature_index_list: a column is numerical or categorical.";
const char *kNotATable = "x must be a two-dimensional table, one row per sample, not {}.";
const char *kNotFitted = "This DataPreprocessor is not fitted yet: call fit or fit_transform first.";
const char *kNoRows = "x holds no row: give at least one row (one row per sample).";
// Fields: the columns fitted on, the columns given.
const char *kOtherWidth = "x must have the {} columns the preprocessor was fitted on, not {}.";
// Field: the column position. What numbers_of names: "... must hold numbers: 'x' is not one.", or
// "... holds inf in row 7: ...".
const char *kNumericalColumn = "Column {} of x, listed in nfeature_index_list,";

const char *kDoc = R"(Encodes the categorical columns and scales the numerical columns of a 2-D array.

Parameters
----------
nfeature_index_list : list of int
    Positions of the numerical columns.
cfeature_index_list : list of int
    Positions of the categorical columns.
normalize_strategy : {"unit_norm", "minmax"} or None, default="unit_norm"
    StandardScaler, MinMaxScaler, or no scaling of the numerical columns.
encode_strategy : {"one_hot", "ordinal"} or None, default="one_hot"
    Per categorical column: "ordinal" gives one column of codes 0..k-1 (the distinct values in
    ascending order; a value unseen at fit, or missing, gets the code most frequent at fit);
    "one_hot" gives k-1 indicator columns of those codes (the first dropped); None passes the
    column through.
feature_names : object, default=None
    Kept on the object.

The output lists the features in ascending order of their positions; a one-hot feature takes
its k-1 columns at its place.
)";

py::object column_transformer(const char *name, py::object columns) {
  return G("ColumnTransformer")(quib::listed(py::make_tuple(name, "passthrough", columns)), "remainder"_a = "drop");
}

void init(py::object self, py::object nfeature_index_list, py::object cfeature_index_list,
          py::object normalize_strategy, py::object encode_strategy, py::object feature_names) {
  self.attr("nfeature_index_list") = nfeature_index_list;
  self.attr("cfeature_index_list") = cfeature_index_list;
  self.attr("normalize_strategy") = normalize_strategy;
  self.attr("encode_strategy") = encode_strategy;
  self.attr("feature_names") = feature_names;
}

// The ascending distinct values of column p, missing values left out: a missing value is coded
// like an unseen one.
py::object distinct_values(py::object x, py::handle p) {
  py::object np = G("np");
  py::object values = quib::column(np.attr("asarray")(x), p);
  py::object present = G("pd").attr("isna")(values).attr("__invert__")();
  // The same values and order as numpy's unique, found by hashing: only the few distinct values
  // are sorted, not the whole column.
  return np.attr("sort")(G("pd").attr("unique")(values[present]));
}

// The pipeline coding one categorical column.
py::object column_pipeline(py::object values, bool one_hot) {
  py::object np = G("np");
  py::object nan = np.attr("nan");
  py::list steps;
  steps.append(py::make_tuple("ordinal", G("OrdinalEncoder")("categories"_a = quib::listed(values),
                                                              "handle_unknown"_a = "use_encoded_value",
                                                              "unknown_value"_a = nan)));
  steps.append(py::make_tuple("handle_unknown", G("SimpleImputer")("missing_values"_a = nan,
                                                                   "strategy"_a = "most_frequent")));
  if (one_hot) {
    // The step receives the codes 0..k-1, so its categories are those codes: text and number
    // categories alike.
    py::object codes = np.attr("arange")(py::len(values), "dtype"_a = "float64");
    steps.append(py::make_tuple("one_hot", G("OneHotEncoder")("categories"_a = quib::listed(codes),
                                                              "drop"_a = "first", "sparse_output"_a = false)));
  }
  return G("Pipeline")("steps"_a = steps);
}

// The column positions of one list, checked against the table's width and the positions already
// taken by the other list: each an integer from 0 to width - 1 (a negative position would sort
// before the others in the output), each once.
py::list positions_of(py::handle self, const char *name, long width, std::vector<bool> &taken) {
  py::object given = self.attr(name);
  const std::string last = std::to_string(width - 1);
  auto refuse = [&] {
    std::string shown = quib::args::shown(given).substr(0, 80);
    quib::raise("QuibError", py::str(kNotPositions).format(name, last, shown).cast<std::string>());
  };
  if (!quib::args::accepts(quib::args::listing(), given)) refuse();
  py::list out;
  std::vector<bool> mine(std::size_t(std::max(width, 0L)), false);
  for (py::handle p : given) {
    if (!quib::args::integral(p)) refuse();
    py::int_ value(py::reinterpret_borrow<py::object>(p));
    if (value < py::int_(0) || value >= py::int_(width)) refuse();
    const long j = value.cast<long>();
    if (mine[j]) quib::raise("QuibError", py::str(kPositionTwice).format(name, j).cast<std::string>());
    if (taken[j]) quib::raise("QuibError", py::str(kInBothLists).format(j).cast<std::string>());
    mine[j] = taken[j] = true;
    out.append(value);
  }
  return out;
}

// The width of x, a two-dimensional table of at least one row (the scalers and encoders fit on
// rows, and a transform of none would be refused inside them).
long table_width(py::handle x) {
  py::object shape = py::getattr(x, "shape", py::none());
  if (shape.is_none()) shape = G("np").attr("shape")(x);
  if (py::len(shape) != 2) {
    quib::raise("QuibError", py::str(kNotATable).format(quib::args::shown(x).substr(0, 80)).cast<std::string>());
  }
  if (py::tuple(shape)[0].cast<long>() == 0) quib::raise("QuibError", kNoRows);
  return py::tuple(shape)[1].cast<long>();
}

// The numerical columns are scaled as floats: text or an infinite value in one (which the scalers
// refuse without a column) is refused with its position named; a missing value passes.
void numerical_columns_hold_numbers(py::handle x, py::handle nlist) {
  py::object np = G("np"), values = np.attr("asarray")(x);
  const std::string kind = values.attr("dtype").attr("kind").cast<std::string>();
  if (std::string("biu").find(kind) != std::string::npos) return;
  // A table of floats is read column by column only when it holds an infinity somewhere.
  if (kind == "f" && !py::bool_(np.attr("isinf")(values).attr("any")())) return;
  for (py::handle p : nlist) {
    quib::load(quib::link::checks::numbers_of)(quib::column(values, p), py::str(kNumericalColumn).format(p),
                                               "finite"_a = true);
  }
}

py::object fit_transform(py::object self, py::object x) {
  const long width = table_width(x);
  std::vector<bool> taken(std::size_t(width), false);
  py::list nlist = positions_of(self, "nfeature_index_list", width, taken);
  py::list clist = positions_of(self, "cfeature_index_list", width, taken);
  numerical_columns_hold_numbers(x, nlist);
  py::object normalize = self.attr("normalize_strategy");
  py::object encode = self.attr("encode_strategy");

  // Columns each feature yields, in the union's order (numerical block, then categorical block).
  std::vector<long> widths;
  for (py::ssize_t i = 0; i < py::len(nlist); ++i) widths.push_back(1);

  py::dict c_hot_f;
  py::object ctransformer;
  if (py::len(clist) == 0 || encode.is_none()) {
    ctransformer = column_transformer("ctrans", clist);
    for (py::ssize_t i = 0; i < py::len(clist); ++i) widths.push_back(1);
  } else {
    bool one_hot = quib::str_eq(encode, "one_hot");
    if (!one_hot && !quib::str_eq(encode, "ordinal")) quib::raise("QuibError", kEncodeStrategy);
    py::list per_column;
    for (py::handle p : clist) {
      py::object values = distinct_values(x, p);
      long k = long(py::len(values));
      long width = one_hot ? std::max(k - 1, 0L) : 1;
      per_column.append(py::make_tuple(py::str(p), column_pipeline(values, one_hot), quib::listed(p)));
      c_hot_f[p] = width;
      widths.push_back(width);
    }
    ctransformer = G("ColumnTransformer")(per_column);
  }

  py::object ntransformer;
  py::object selection = column_transformer("ntrans", nlist);
  if (py::len(nlist) == 0 || normalize.is_none()) {
    ntransformer = selection;
  } else {
    py::object scaler;
    if (quib::str_eq(normalize, "unit_norm")) scaler = G("StandardScaler")();
    else if (quib::str_eq(normalize, "minmax")) scaler = G("MinMaxScaler")();
    else quib::raise("QuibError", kNormalizeStrategy);
    ntransformer = G("Pipeline")("steps"_a = quib::listed(py::make_tuple("ntrans", selection),
                                                          py::make_tuple("scaling", scaler)));
  }

  py::object union_ = G("FeatureUnion")(
      "transformer_list"_a = quib::listed(py::make_tuple("ntransformer", ntransformer),
                                          py::make_tuple("ctransformer", ctransformer)));

  // Selector: the union's columns of each feature, features in ascending input position. With one
  // column per feature this is argsort(nfeature_index_list + cfeature_index_list).
  py::object np = G("np");
  py::list positions(nlist + clist);
  py::list order = np.attr("argsort")(positions, "kind"_a = "stable").attr("tolist")();
  std::vector<long> offsets(widths.size());
  long total = 0;
  for (std::size_t j = 0; j < widths.size(); ++j) {
    offsets[j] = total;
    total += widths[j];
  }
  py::list selected;
  for (py::handle o : order) {
    long j = o.cast<long>();
    for (long c = 0; c < widths[j]; ++c) selected.append(offsets[j] + c);
  }
  py::object selector = column_transformer("selector", selected);

  py::object transformer = G("Pipeline")(quib::listed(py::make_tuple("union", union_), py::make_tuple("selector", selector)));
  py::object out = transformer.attr("fit_transform")(x);
  // The fitted state is replaced only once the whole fit has succeeded.
  self.attr("c_hot_f") = c_hot_f;
  self.attr("ctransformer") = ctransformer;
  self.attr("ntransformer") = ntransformer;
  self.attr("transformer_") = transformer;
  return out;
}

py::object fit(py::object self, py::object x) {
  fit_transform(self, x);
  return py::none();
}

py::object transform(py::object self, py::object x) {
  if (!py::hasattr(self, "transformer_")) quib::raise("QuibError", kNotFitted);
  py::object transformer = self.attr("transformer_");
  const long width = table_width(x);
  py::object fitted = transformer.attr("n_features_in_");
  if (fitted.cast<long>() != width) {
    quib::raise("QuibError", py::str(kOtherWidth).format(fitted, width).cast<std::string>());
  }
  // The numerical columns of the fit (a list changed since names nothing that was fitted).
  py::object numerical = self.attr("ntransformer");
  if (py::isinstance(numerical, G("Pipeline"))) numerical = numerical.attr("named_steps")["ntrans"];
  numerical_columns_hold_numbers(x, numerical.attr("transformers")[py::int_(0)][py::int_(2)]);
  return transformer.attr("transform")(x);
}

}  // namespace

PYBIND11_MODULE(prepkit, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "sklearn.base", "TransformerMixin");
  quib::import_from(m, "sklearn.compose", "ColumnTransformer");
  quib::import_from(m, "sklearn.pipeline", "FeatureUnion");
  quib::import_from(m, "sklearn.pipeline", "Pipeline");
  quib::import_from(m, "sklearn.preprocessing", "OrdinalEncoder");
  quib::import_from(m, "sklearn.preprocessing", "OneHotEncoder");
  quib::import_from(m, "sklearn.preprocessing", "StandardScaler");
  quib::import_from(m, "sklearn.preprocessing", "MinMaxScaler");
  quib::import_from(m, "sklearn.impute", "SimpleImputer");
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  quib::ClassBuilder(m, "DataPreprocessor", py::make_tuple(m.attr("TransformerMixin")), kDoc)
      .def_init(&init, py::arg("nfeature_index_list"), py::arg("cfeature_index_list"),
                py::arg("normalize_strategy") = "unit_norm", py::arg("encode_strategy") = "one_hot",
                py::arg("feature_names") = none)
      .def("fit_transform", &fit_transform, py::arg("x"),
           "Build the layout, fit it on x and return the transformed array.")
      .def("fit", &fit, py::arg("x"), "Fit on x; returns None.")
      .def("transform", &transform, py::arg("x"), "Transform x with the layout fitted last.")
      .finish();
}
