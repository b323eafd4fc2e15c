// quib.diagnoser.fairness: the fairness engine of one model (Fairness) and of several
// (FairnessComp). Fairness keeps the model's rows with its predictions (df) and a registry of
// pairs of a reference and a protected group, each group an indicator or weight column of df,
// and computes the adverse impact ratio, the precision and recall ratios or the standardized mean
// difference of every pair, over all rows or per segment, with its tables and bar charts and the
// feature distances between the two groups of each pair.
//
// The per-pair, per-segment totals come from the group-sum kernels (quib/groupsums_py.hpp) in one
// pass per pair. The segment rule for one feature (equal-count bins of a numerical feature, the
// ordinal codes of a categorical one) is the module's private _segment_table, so that the fairness
// workflows cut segments exactly as the comparison does; numerical segment labels carry their
// bounds as numbers, so the tables never read them back from text.
#include <quib/args.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/groupsums_py.hpp>
#include <quib/messages.hpp>
#include <quib/paritykit/registry.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

const char *kFairnessDoc = R"(Fairness Test

Parameters
----------
estimator :
    Model to diagnose
feature_names : List
    Feature names of data
target_name : Str
    Target name of data
feature_types : optional
    Feature types of data, by default None
y_transformer : optional
    Transformer of target variable, by default None
)";

const char *kCompDoc = "Fairness comparison";

const char *kCompInitDoc = R"(Parameters
----------
estimator :
    Models to compare fairness result.
feature_names : List
    Feature names of data
target_name : Str
    Target name of data
feature_types : List, optional
    Feature types of data, by default None
y_transformer : optional
    Transformer of target variable, by default None
original_scale : bool, optional
    Whether to use original scale, by default True
highcode_mode : bool, optional
    Whether to use highcode mode, by default False
)";

// Registry.
const char *kRepeatedReference = "Repeated reference group";
const char *kReferenceReplaced = "Old reference group is replaced";
const char *kNoReference = "Please set reference group first.";
const char *kOverlapped = "Overlapped group range.";
const char *kSameAsReference = "Protected group cannot be same as reference group.";
const char *kRepeatedProtected = "Repeated protected group.";
const char *kWeightNumeric = "Weight column should be numeric";
const char *kWeightNegative = "Weight column cannot be smaller than 0";
const char *kNoProtected = "This protected group does not exist.";
// Fields: the group name. Two ranges whose bounds agree in their shown digits share one name.
const char *kNameTaken =
    "The group name {} already stands for other rows of a registered pair: give bounds that differ in their "
    "shown digits.";
// Fields: the derived column's name.
const char *kWeightClash = "The data already has a column {}: give the weighted pair another category.";
// Fields: the column.
const char *kNoFeatureType = "Column {!r} has no feature type: it must be \"numerical\" or \"categorical\".";
const char *kRangeForm = "A group of a numerical column is a lower and an upper bound, such as (30, 60).";
// Fields: the range, the column.
const char *kRangeOnText = "Column {1!r} holds text, not numbers: a group of it is one of its values, not the range {0!r}.";
// Metrics.
const char *kUnsupportedClass = "Unsupported value of \"favorable_class\"";
const char *kNotForClassification = "Not support for classification.";
const char *kNotForRegression = "Not support for regression.";
const char *kUnsupportedMetric = "Unsupported value of \"metric\".";
// Fields: the rows of the segment table and of the data.
const char *kSegmentRows = "The segment table has {} rows and the data {}: give one row per row of the data.";
// Fields: the rows of ori_x and of x.
const char *kOriRows = "ori_x has {} rows and x {}: give the same rows in the same order.";
// Fields: the feature name.
const char *kMissingFeature = "x has no column {!r}: give a column of every feature name, read by name.";

const char *kPrediction = "Prediction";
const char *kByWeights = "By Weights";

py::object np() { return G("np"); }
py::object pd() { return G("pd"); }

const char *kNotFitted = "FairnessComp is not fitted: call fit first.";

// Raises QuibError with the message, its fields ({}) filled in.
template <class... Fields>
[[noreturn]] void fail(const char *message, Fields &&...fields) {
  if constexpr (sizeof...(Fields) == 0) {
    quib::raise("QuibError", message);
  } else {
    quib::raise(G("QuibError"), py::str(message).attr("format")(std::forward<Fields>(fields)...));
  }
}

py::dict metric_labels(bool titles) {
  py::dict d;
  d["SMD"] = titles ? "Standardized Mean Difference" : "SMD(%)";
  d["AIR"] = titles ? "Adverse Impact Ratio" : "AIR";
  d["Precision"] = titles ? "Precision Ratio" : "Precision";
  d["Recall"] = titles ? "Recall Ratio" : "Recall";
  return d;
}

bool contains(py::handle container, py::handle item) { return py::bool_(container.attr("__contains__")(item)); }

bool regressor(py::handle self) { return py::bool_(G("is_regressor")(self.attr("estimator"))); }

// ---------------------------------------------------------------- fit

// The fitted scaler of the target, or None when the transformer has no such step: its pipeline's
// step "union", that union's branch "ntransformer", that branch's step "scaling". A target that
// was not scaled, or a model without a target transformer, keeps its predictions as they are.
py::object target_scaler(py::handle y_transformer) {
  if (y_transformer.is_none()) return py::none();
  py::object pipeline = py::getattr(y_transformer, "transformer_", py::none());
  py::object steps = pipeline.is_none() ? py::object(py::none()) : py::getattr(pipeline, "named_steps", py::none());
  if (steps.is_none() || !steps.contains("union")) return py::none();
  py::object branches = py::getattr(steps["union"], "transformer_list", py::none());
  if (branches.is_none()) return py::none();
  for (py::handle entry : branches) {
    py::tuple named = py::reinterpret_borrow<py::tuple>(entry);
    if (!quib::str_eq(named[0], "ntransformer")) continue;
    py::object inner = py::getattr(named[1], "named_steps", py::none());
    if (inner.is_none() || !inner.contains("scaling")) return py::none();
    return inner["scaling"];
  }
  return py::none();
}

// The frame with one column set (added behind the others, or replaced): a new frame, so that a
// frame held elsewhere never changes under its holder.
py::object with_column(py::handle frame, py::handle name, py::handle values) {
  py::dict column;
  column[name] = values;
  return frame.attr("assign")(**column);
}

void snapshot(py::object self) {
  py::dict reused;
  reused["group_data"] = self.attr("df");
  reused["protected_groups"] = self.attr("protected_groups");
  reused["reference_groups"] = self.attr("reference_groups");
  reused["group_categories"] = self.attr("group_categories");
  reused["sample_weight"] = self.attr("sample_weight");
  self.attr("reused_arguments") = reused;
}

void fairness_init(py::object self, py::object estimator, py::object feature_names, py::object target_name,
                   py::object feature_types, py::object y_transformer) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("target_name") = target_name;
  self.attr("meta_info") = feature_types;
  self.attr("y_transformer") = y_transformer;
  self.attr("protected_groups") = py::list();
  self.attr("reference_groups") = py::list();
  self.attr("group_categories") = py::list();
  self.attr("reference_dict") = py::dict();
  self.attr("reference_value_dict") = py::dict();
  self.attr("initial_value_dict") = py::dict();
  self.attr("weighted_group") = py::list();
  self.attr("df") = py::none();
  self.attr("sample_weight") = py::none();
  self.attr("reused_arguments") = py::none();
  self.attr("display_metric") = metric_labels(false);
  self.attr("title_metric") = metric_labels(true);
}

// The model's features: a frame read by name, in the order of feature_names (a reordered frame
// gives the same frame and predictions); any other table as it is, by position.
py::object by_name(py::handle self, py::object x) {
  if (!py::hasattr(x, "columns") || !py::hasattr(x, "loc")) return x;
  py::list names;  // a new list: the caller's feature names stay as they are
  for (py::handle name : self.attr("feature_names")) names.append(name);
  for (py::handle name : names) {
    if (!contains(x.attr("columns"), name)) fail(kMissingFeature, name);
  }
  return x[names];
}

py::object fairness_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object ori_x) {
  py::object estimator = self.attr("estimator");
  x = by_name(self, x);
  py::object pred;
  if (regressor(self)) {
    pred = np().attr("asarray")(estimator.attr("predict")(x), "dtype"_a = "float64").attr("ravel")();
    py::object scaler = target_scaler(self.attr("y_transformer"));
    if (!scaler.is_none()) {
      pred = np().attr("asarray")(scaler.attr("inverse_transform")(pred.attr("reshape")(-1, 1))).attr("ravel")();
    }
  } else {
    py::object proba = np().attr("asarray")(estimator.attr("predict_proba")(x));
    pred = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)].attr("ravel")();
  }
  const py::ssize_t n = py::len(pred);
  py::object df;
  if (ori_x.is_none()) {
    py::list columns;  // a new list: the caller's feature names stay as they are
    for (py::handle name : self.attr("feature_names")) columns.append(name);
    columns.append(self.attr("target_name"));
    columns.append(kPrediction);
    py::object table = np().attr("column_stack")(
        quib::listed(np().attr("asarray")(x), np().attr("asarray")(y).attr("ravel")(), pred));
    df = pd().attr("DataFrame")(table, "columns"_a = columns);
  } else {
    if (py::len(ori_x) != std::size_t(n)) fail(kOriRows, py::len(ori_x), n);
    // Lined up by position: the predictions belong to the rows in the order given.
    df = with_column(ori_x.attr("reset_index")("drop"_a = true), py::str(kPrediction), pred);
  }
  self.attr("df") = df;
  self.attr("sample_weight") = sample_weight;
  // The target as the model saw it: in original units the frame's target column may hold the
  // classes as text ("no", "yes"), which the ratios cannot compare with the decisions.
  self.attr("label_") = np().attr("asarray")(y).attr("ravel")();
  snapshot(self);
  return py::none();
}

// ---------------------------------------------------------------- groups

std::string text(py::handle v) { return py::str(v).cast<std::string>(); }

// Whether the column is categorical, by its entry in the feature-type mapping.
bool categorical_in(py::handle meta, py::handle column) {
  if (meta.is_none() || !py::hasattr(meta, "__contains__") || !contains(meta, column)) fail(kNoFeatureType, column);
  return quib::str_eq(meta[column], "categorical");
}

// The two bounds of a numerical group, or the refusal of any other form.
std::pair<py::object, py::object> bounds_of(py::handle value) {
  if (py::isinstance<py::str>(value) || !py::hasattr(value, "__len__") || py::len(value) != 2) fail(kRangeForm);
  py::object lo = value[py::int_(0)], hi = value[py::int_(1)];
  if (!quib::args::real(lo) || !quib::args::real(hi)) fail(kRangeForm);
  return {lo, hi};
}

// A bound as group names write it: above 100 in exponent form with two decimals, otherwise
// rounded to two decimals (ties to even), an integer without a decimal point.
std::string bound_text(py::handle v) {
  if (quib::args::as_real(v) > 100) return py::str(quib::builtins("format")(v, ".2e")).cast<std::string>();
  if (quib::args::integral(v)) return text(py::int_(py::reinterpret_borrow<py::object>(v)));
  const double scaled = quib::args::as_real(v) * 100;
  py::object rounded = quib::builtins("round")(py::float_(scaled));
  return py::repr(py::float_(rounded.cast<double>() / 100)).cast<std::string>();
}

std::string group_name(py::handle column, py::handle value, bool categorical) {
  if (categorical) return text(column) + ":" + text(value);
  auto [lo, hi] = bounds_of(value);
  return bound_text(lo) + "<=" + text(column) + "<" + bound_text(hi);
}

// What a column holds, for a refusal: its distinct values (the first ten, in order), or the range
// of its numbers.
std::string holding(py::handle values) {
  namespace kit = quib::paritykit;
  py::object numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
  py::object present = values.attr("dropna")();
  if (py::len(present) == 0) return "no value";
  py::list distinct(present.attr("unique")().attr("tolist")());  // Python values: shown as a user writes them
  if (py::bool_(numeric(values)) && distinct.size() > 10) {
    return "numbers from " + text(present.attr("min")()) + " to " + text(present.attr("max")());
  }
  std::vector<std::string> shown;
  for (py::handle v : distinct) shown.push_back(py::repr(v).cast<std::string>());
  std::sort(shown.begin(), shown.end());
  std::string out = "the values ";
  for (std::size_t i = 0; i < shown.size() && i < 10; ++i) out += (i ? ", " : "") + shown[i];
  if (shown.size() > 10) out += ", ... (" + std::to_string(shown.size()) + " in all)";
  return out;
}

// The column of df a group is defined on; a column the frame lacks (a column that is not a model
// feature, when the engine holds the model's units) is refused by name.
py::object group_column(py::handle self, py::handle column) {
  py::object df = self.attr("df");
  if (df.is_none() || !contains(df.attr("columns"), column)) quib::paritykit::refuse(quib::paritykit::kNoColumn, column);
  return df[column];
}

// The group's rows of df as 1.0, the others 0.0; a group of no row is refused, naming the column
// and what it holds.
py::object membership(py::handle self, py::handle column, py::handle value, bool categorical) {
  namespace kit = quib::paritykit;
  py::object values = group_column(self, column);
  py::object mask;
  if (categorical) {
    if (kit::is_list(value)) kit::refuse(kit::kCategoryForm, value, column);
    mask = values.attr("__eq__")(value);
  } else {
    auto [lo, hi] = bounds_of(value);
    py::object numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
    if (!py::bool_(numeric(values))) kit::refuse(kRangeOnText, value, column);
    mask = quib::ge(values, lo).attr("__and__")(quib::lt(values, hi));
  }
  py::object member = np().attr("asarray")(mask, "dtype"_a = "float64");
  if (py::float_(member.attr("sum")()).cast<double>() == 0) {
    py::object numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
    std::string why = py::str(kit::kNoRow).format(value, column, holding(values)).cast<std::string>();
    if (py::isinstance<py::str>(value) && py::bool_(numeric(values))) why += kit::kCodedHint;
    quib::raise("QuibError", why);
  }
  return member;
}

bool same_values(py::handle self, py::handle name, py::handle values) {
  py::object held = np().attr("asarray")(self.attr("df")[name], "dtype"_a = "float64");
  return py::bool_(np().attr("array_equal")(held, values, "equal_nan"_a = true));
}

bool has_column(py::handle self, py::handle name) { return contains(self.attr("df").attr("columns"), name); }

// Whether a registered pair uses the group name, leaving out the pairs of `leaving` (the reference
// group about to be replaced, or None).
bool in_use(py::handle self, py::handle name, py::handle leaving) {
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups"));
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (!leaving.is_none() && quib::py_eq(refs[i], leaving)) continue;
    if (quib::py_eq(refs[i], name) || quib::py_eq(pros[i], name)) return true;
  }
  return false;
}

// A group name is one set of rows: a name that a registered pair uses for other rows (two ranges
// whose bounds differ only beyond their shown digits) is refused rather than shared.
void check_name(py::handle self, py::handle name, py::handle values, py::handle leaving) {
  if (has_column(self, name) && !same_values(self, name, values) && in_use(self, name, leaving)) {
    fail(kNameTaken, name);
  }
}

// Writes the group's column: appended behind the others, or rebuilt when a column of that name
// holds other rows (a name whose pairs are gone, set again for a different range).
void put_column(py::object self, py::handle name, py::handle values) {
  if (has_column(self, name) && same_values(self, name, values)) return;
  self.attr("df") = with_column(self.attr("df"), name, values).attr("reset_index")("drop"_a = true);
}

// Keeps the pairs at the positions `keep` says, each list replaced by a new one.
template <class Keep>
void keep_pairs(py::object self, Keep &&keep) {
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups")),
      cats(self.attr("group_categories"));
  py::list r, p, c;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (!keep(i, refs[i], pros[i])) continue;
    r.append(refs[i]);
    p.append(pros[i]);
    c.append(cats[i]);
  }
  self.attr("reference_groups") = r;
  self.attr("protected_groups") = p;
  self.attr("group_categories") = c;
}

py::object fairness_add_reference(py::object self, py::object column, py::object reference) {
  const bool categorical = categorical_in(self.attr("meta_info"), column);
  py::str name(group_name(column, reference, categorical));
  self.attr("initial_value_dict")[name] = categorical ? py::object(reference) : py::object(name);
  if (contains(self.attr("reference_groups"), name)) fail(kRepeatedReference);
  py::object values = membership(self, column, reference, categorical);
  py::dict references = self.attr("reference_dict");
  py::object old = references.contains(column) ? py::object(references[column]) : py::object(py::none());
  check_name(self, name, values, old);
  if (!old.is_none()) {
    keep_pairs(self, [&](std::size_t, py::handle ref, py::handle) { return !quib::py_eq(ref, old); });
    py::print(kReferenceReplaced);
  }
  references[column] = name;
  self.attr("reference_value_dict")[column] = reference;
  put_column(self, name, values);
  return py::none();
}

py::object fairness_add_protected(py::object self, py::object column, py::object protected_) {
  py::dict references = self.attr("reference_dict");
  if (!references.contains(column)) fail(kNoReference);
  py::object ref_name = references[column];
  py::object ref_value = self.attr("reference_value_dict")[column];
  const bool categorical = categorical_in(self.attr("meta_info"), column);
  py::str name(group_name(column, protected_, categorical));
  self.attr("initial_value_dict")[name] = categorical ? py::object(protected_) : py::object(name);
  if (!categorical) {
    auto [plo, phi] = bounds_of(protected_);
    auto [rlo, rhi] = bounds_of(ref_value);
    const double lower = std::max(quib::args::as_real(plo), quib::args::as_real(rlo));
    const double upper = std::min(quib::args::as_real(phi), quib::args::as_real(rhi));
    if (lower < upper) fail(kOverlapped);
  }
  if (quib::py_eq(name, ref_name)) fail(kSameAsReference);
  py::object values = membership(self, column, protected_, categorical);
  check_name(self, name, values, py::none());
  if (contains(self.attr("protected_groups"), name)) fail(kRepeatedProtected);
  self.attr("protected_groups").attr("append")(name);
  self.attr("reference_groups").attr("append")(ref_name);
  self.attr("group_categories").attr("append")(column);
  put_column(self, name, values);
  snapshot(self);
  return py::none();
}

py::object fairness_add_weighted_pair(py::object self, py::object reference, py::object protected_,
                                      py::object category) {
  if (category.is_none()) category = py::str(kByWeights);
  py::str ref_name(text(category) + ":" + text(reference));
  py::str pro_name(text(category) + ":" + text(protected_));
  if (contains(self.attr("protected_groups"), pro_name)) fail(kRepeatedProtected);
  py::object df = self.attr("df");
  py::object ref_col = df[reference], pro_col = df[protected_];
  py::object is_numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
  for (py::handle col : {ref_col, pro_col}) {
    if (!py::bool_(is_numeric(col))) fail(kWeightNumeric);
  }
  for (py::handle col : {ref_col, pro_col}) {
    if (py::bool_(col.attr("min")().attr("__lt__")(0)) || py::bool_(col.attr("max")().attr("__lt__")(0))) {
      fail(kWeightNegative);
    }
  }
  py::object ref_values = np().attr("asarray")(ref_col, "dtype"_a = "float64");
  py::object pro_values = np().attr("asarray")(pro_col, "dtype"_a = "float64");
  // A derived weight column may only take the place of the same weights written before.
  for (auto [name, values] : {std::pair<py::handle, py::handle>{ref_name, ref_values}, {pro_name, pro_values}}) {
    if (has_column(self, name) && !same_values(self, name, values)) fail(kWeightClash, name);
  }
  self.attr("group_categories").attr("append")(category);
  self.attr("weighted_group").attr("append")(category);
  self.attr("protected_groups").attr("append")(pro_name);
  self.attr("reference_groups").attr("append")(ref_name);
  self.attr("reference_value_dict")[category] = reference;
  self.attr("initial_value_dict")[ref_name] = reference;
  self.attr("initial_value_dict")[pro_name] = protected_;
  py::dict columns;
  columns[ref_name] = ref_values;
  columns[pro_name] = pro_values;
  self.attr("df") = df.attr("assign")(**columns);
  snapshot(self);
  return py::none();
}

py::object fairness_get_group_df(py::object self) {
  py::dict shown = self.attr("initial_value_dict");
  py::list refs, pros;
  for (py::handle r : self.attr("reference_groups")) refs.append(shown[r]);
  for (py::handle p : self.attr("protected_groups")) pros.append(shown[p]);
  py::list cats(self.attr("group_categories"));
  py::object table = np().attr("array")(quib::listed(cats, refs, pros)).attr("T");
  if (cats.size() == 0) table = np().attr("empty")(py::make_tuple(0, 3), "dtype"_a = "object");
  py::object frame = pd().attr("DataFrame")(
      table, "columns"_a = quib::listed("Group Category", "Reference Group", "Protected Group"));
  frame.attr("insert")(0, "Group Index", np().attr("arange")(cats.size()));
  return frame;
}

py::object fairness_remove_pair(py::object self, py::object protected_, py::object remove_id) {
  const std::size_t count = py::len(self.attr("protected_groups"));
  if (remove_id.is_none()) {
    if (!contains(self.attr("protected_groups"), protected_)) fail(kNoProtected);
    keep_pairs(self, [&](std::size_t, py::handle, py::handle pro) { return !quib::py_eq(pro, protected_); });
  } else {
    if (!quib::args::integral(remove_id)) fail(kNoProtected);
    // Compared as Python integers: a position beyond the C++ range is no pair either.
    py::int_ position(remove_id);
    if (position < py::int_(0) || position >= py::int_(count)) fail(kNoProtected);
    const std::size_t at = position.cast<std::size_t>();
    keep_pairs(self, [&](std::size_t i, py::handle, py::handle) { return i != at; });
  }
  snapshot(self);
  return py::none();
}

// ---------------------------------------------------------------- outcomes and metrics

// The target of every row of df, as the model saw it (0 and 1 for a classifier): the target given
// to fit, or the frame's target column for an engine given its frame by hand.
py::object fairness_labels(py::handle self) {
  py::object df = self.attr("df");
  py::object label = py::getattr(self, "label_", py::none());
  if (!label.is_none() && py::len(label) == py::len(df)) return np().attr("asarray")(label, "dtype"_a = "float64");
  return np().attr("asarray")(df[self.attr("target_name")]);
}

bool is_class(py::handle value, long c) { return quib::py_eq(value, py::int_(c)); }

py::object fairness_get_outcome(py::object self, py::object favorable_threshold, py::object favorable_class,
                                py::object class_result) {
  if (favorable_class.is_none()) favorable_class = py::int_(1);
  py::object df = self.attr("df");
  py::object pred = df[kPrediction];
  const bool reg = regressor(self);
  if (py::bool_(class_result)) {
    py::object threshold = favorable_threshold;
    if (threshold.is_none()) {
      threshold = reg ? py::object(df[self.attr("target_name")].attr("median")()) : py::object(py::float_(0.5));
    }
    if (is_class(favorable_class, 1)) return quib::ge(pred, threshold).attr("astype")("int");
    if (is_class(favorable_class, 0)) return quib::lt(pred, threshold).attr("astype")("int");
    fail(kUnsupportedClass);
  }
  if (reg || is_class(favorable_class, 1)) return pred;
  if (is_class(favorable_class, 0)) return pred.attr("__rsub__")(1);
  fail(kUnsupportedClass);
}

enum class Metric { air, precision, recall, smd };

Metric metric_of(py::handle name) {
  if (quib::str_eq(name, "adverse_impact_ratio")) return Metric::air;
  if (quib::str_eq(name, "precision_ratio")) return Metric::precision;
  if (quib::str_eq(name, "recall_ratio")) return Metric::recall;
  if (quib::str_eq(name, "standardized_mean_difference")) return Metric::smd;
  fail(kUnsupportedMetric);
}

const char *kind_word(Metric m) {
  return m == Metric::air ? "adverse_impact_ratio" : m == Metric::precision ? "precision_ratio" : "recall_ratio";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ratio of two groups' rates. No favourable row (or true positive) in the reference group leaves
// the ratio undefined; none in the protected group against some in the reference group is a true 0.
double ratio(double pro_fav, double ref_fav, double pro_all, double ref_all) {
  if (ref_fav == 0 || std::isnan(ref_fav)) return kNaN;
  if (pro_fav == 0) return 0.0;
  return (pro_fav / pro_all) / (ref_fav / ref_all);
}

// (codes, distinct values, first row of each value) of a column: the codes and values as
// pd.factorize(values, sort=True) gives them, the codes numbering the distinct values in ascending
// order, -1 for a missing value. A column of Python objects
// (the text codes of numerical segments) holds few distinct objects, each on many rows: it is coded
// object by object, a value compared only when a new object appears, instead of hashing every row.
py::tuple sorted_codes(py::handle column) {
  py::array values = np().attr("ascontiguousarray")(np().attr("asarray")(column));
  if (values.dtype().kind() != 'O' || values.ndim() != 1) {
    py::tuple factored = pd().attr("factorize")(values, "sort"_a = true);
    // The first rows, found by hashing the codes rather than sorting the rows.
    py::object firsts = pd().attr("Series")(factored[0]).attr("drop_duplicates")();
    firsts = firsts[quib::ge(firsts, py::int_(0))].attr("sort_values")();
    return py::make_tuple(factored[0], factored[1], firsts.attr("index").attr("to_numpy")());
  }
  const py::ssize_t n = values.size();
  quib::larray codes(n);
  std::int64_t *out = codes.mutable_data();
  PyObject *const *items = static_cast<PyObject *const *>(values.data());
  py::dict code_of;  // value -> code, in order of first appearance
  py::list found;
  std::vector<py::ssize_t> first_row;
  std::unordered_map<PyObject *, std::int64_t> by_object;
  PyObject *last = nullptr;
  std::int64_t last_code = -1;
  for (py::ssize_t i = 0; i < n; ++i) {
    PyObject *item = items[i];
    if (item != last) {
      auto known = by_object.find(item);
      if (known != by_object.end()) {
        last_code = known->second;
      } else {
        py::handle value(item);
        if (py::bool_(pd().attr("isna")(value))) {
          last_code = -1;
        } else if (code_of.contains(value)) {
          last_code = code_of[value].cast<std::int64_t>();
        } else {
          last_code = std::int64_t(found.size());
          code_of[value] = py::int_(last_code);
          found.append(value);
          first_row.push_back(i);
        }
        by_object.emplace(item, last_code);
      }
      last = item;
    }
    out[i] = last_code;
  }
  // Renumber in ascending order of the values: rank[first-appearance code] = sorted position.
  py::list order = quib::builtins("sorted")(quib::builtins("range")(found.size()), "key"_a = found.attr("__getitem__"));
  quib::larray rank(py::ssize_t(found.size()) + 1);
  py::object uniques = np().attr("empty")(found.size(), "dtype"_a = "object");
  quib::larray firsts(py::ssize_t(found.size()));
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::int64_t was = order[k].cast<std::int64_t>();
    rank.mutable_data()[was] = std::int64_t(k);
    uniques[py::int_(k)] = found[std::size_t(was)];
    firsts.mutable_data()[k] = first_row[std::size_t(was)];
  }
  rank.mutable_data()[found.size()] = -1;  // a missing value (-1) reads the last entry
  for (py::ssize_t i = 0; i < n; ++i) out[i] = rank.data()[out[i] < 0 ? std::int64_t(found.size()) : out[i]];
  return py::make_tuple(codes, uniques, firsts);
}

// The metric of every pair (the columns `refs` and `pros`), overall or per segment of `segment`.
py::list compute(Metric metric, py::handle outcome, py::handle label, py::handle favorable_class, py::handle segment,
                 py::list refs, py::list pros) {
  py::object values = np().attr("asarray")(outcome, "dtype"_a = "float64");
  const std::size_t n = py::len(values);
  py::object codes = py::none(), uniques, labels;
  long long nseg = 1;
  if (!segment.is_none()) {
    if (py::len(segment) != n) fail(kSegmentRows, py::len(segment), n);
    py::tuple factored = sorted_codes(segment["Segment Index"]);
    codes = np().attr("asarray")(factored[0], "dtype"_a = "int64");
    uniques = factored[1];
    nseg = py::len(uniques);
    // Each code's label: that of its first row.
    labels = np().attr("asarray")(segment["Segment"], "dtype"_a = "object")[factored[2]];
  }
  std::vector<double> sums, spread;
  std::vector<std::int64_t> counts;
  const std::size_t npairs = refs.size();
  if (metric == Metric::smd) {
    auto [s, sd, c] = quib::groupsums::smd_moments(values, codes, nseg, refs, pros);
    sums.assign(s.data(), s.data() + s.size());
    spread.assign(sd.data(), sd.data() + sd.size());
    counts.assign(c.data(), c.data() + c.size());
  } else {
    double favorable = 1.0;
    if (metric == Metric::air) {
      favorable = py::isinstance<py::bool_>(favorable_class) ? (favorable_class.cast<bool>() ? 1.0 : 0.0)
                  : quib::args::real(favorable_class)       ? quib::args::as_real(favorable_class)
                                                            : kNaN;
    }
    py::object positive = metric == Metric::air ? py::object(py::none())
                                                : py::object(np().attr("asarray")(label).attr("__eq__")(1));
    auto [s, c] = quib::groupsums::ratio_sums(kind_word(metric), favorable, values, positive, codes, nseg, refs, pros);
    sums.assign(s.data(), s.data() + s.size());
    counts.assign(c.data(), c.data() + c.size());
  }
  py::list out;
  for (std::size_t p = 0; p < npairs; ++p) {
    const double *at = sums.data() + p * std::size_t(nseg) * 4;
    if (segment.is_none()) {
      if (metric == Metric::smd) {
        double ref_mean = at[3] / at[1];
        if (ref_mean == 0) ref_mean = 1e-8;
        out.append(py::float_((at[2] / at[0] - ref_mean) / spread[0] * 100));
      } else {
        const double r = ratio(at[0], at[1], at[2], at[3]);
        // A true 0 is the integer 0, as the ratio tables have always shown it.
        out.append(r == 0 ? py::object(py::int_(0)) : py::object(py::float_(r)));
      }
      continue;
    }
    py::list rows;
    for (long long s = 0; s < nseg; ++s) {
      if (counts[s] == 0) continue;
      const double *a = at + s * 4;
      double v;
      if (metric == Metric::smd) {
        const double sd = spread[s];
        v = (a[0] == 0 || a[1] == 0 || std::isnan(sd) || sd == 0) ? 0.0 : (a[2] / a[0] - a[3] / a[1]) / sd * 100;
      } else {
        v = ratio(a[0], a[1], a[2], a[3]);
      }
      rows.append(quib::listed(uniques[py::int_(s)], labels[py::int_(s)], py::float_(v)));
    }
    if (rows.size() == 0) {
      out.append(np().attr("empty")(py::make_tuple(0, 3), "dtype"_a = "object"));
    } else {
      out.append(np().attr("array")(rows, "dtype"_a = "object"));
    }
  }
  return out;
}

// The calculation of one metric for one pair: the static operations of Fairness.
template <Metric M>
py::object one_pair(py::object outcome, py::object reference_index, py::object protected_index, py::object label,
                    py::object favorable_class, py::object segment) {
  return compute(M, outcome, label, favorable_class, segment, quib::listed(reference_index),
                 quib::listed(protected_index))[0];
}

py::object fairness_metrics_calculation(py::object self, py::object metric, py::object favorable_class,
                                        py::object favorable_threshold, py::object segment) {
  const bool reg = regressor(self);
  // The outcome is always built for class 1; a class other than 0 or 1 would count no row as
  // favourable, and a threshold that is not a number (or, for a classifier's probabilities, one
  // outside 0 to 1) would decide every row alike.
  if (!quib::args::accepts(quib::args::one_of(quib::listed(0, 1)), favorable_class)) fail(kUnsupportedClass);
  quib::paritykit::check_favorable(py::none(), favorable_threshold, !reg);
  py::object outcome;
  Metric kind;
  if (quib::str_eq(metric, "standardized_mean_difference")) {
    if (!reg) fail(kNotForClassification);
    kind = Metric::smd;
    outcome = self.attr("get_outcome")("class_result"_a = false, "favorable_threshold"_a = favorable_threshold);
  } else {
    if (reg) fail(kNotForRegression);
    kind = metric_of(metric);
    outcome = self.attr("get_outcome")("class_result"_a = true, "favorable_threshold"_a = favorable_threshold);
  }
  py::object df = self.attr("df");
  py::list refs, pros;
  for (py::handle r : self.attr("reference_groups")) refs.append(np().attr("asarray")(df[r], "dtype"_a = "float64"));
  for (py::handle p : self.attr("protected_groups")) pros.append(np().attr("asarray")(df[p], "dtype"_a = "float64"));
  return compute(kind, outcome, fairness_labels(self), favorable_class, segment, refs, pros);
}

// ---------------------------------------------------------------- segments

// The segment table of one feature's column: "Segment Index" and "Segment", one row per row.
// A categorical feature: the ordinal code of each value (distinct values in sorted order) and the
// value itself. A numerical feature: up to `bins` equal-count bins of the rows in ascending value
// order (the first n % bins one row larger), each cut moved up past the values equal to the one
// below it, so that equal values share one bin (a bin left empty by the moves is dropped); the bin
// number as text and the label lower<=feature<=upper, both bounds values of the bin's rows rounded
// to two decimals and carried as numbers (lower_bound, upper_bound). Rows without a value form a
// last segment "Missing". More bins than rows with a value are refused. Returns the table and the
// label order its charts use: "natsort" for categories, "sort" for bins.
py::tuple segment_table(py::object column, py::object feature, bool categorical, py::object bins) {
  py::object values = pd().attr("Series")(column).attr("reset_index")("drop"_a = true);
  py::object index, segment;
  const char *sort_method;
  if (categorical) {
    py::object codes = G("OrdinalEncoder")().attr("fit_transform")(
        np().attr("asarray")(values, "dtype"_a = "object").attr("reshape")(-1, 1));
    index = pd().attr("Series")(np().attr("asarray")(codes).attr("ravel")(), "name"_a = "Segment Index");
    segment = values.attr("rename")("Segment");
    sort_method = "natsort";
  } else {
    quib::args::check(quib::args::positive_int(), bins, "segment_bins", true);
    py::object raw = pd().attr("to_numeric")(values).attr("to_numpy")("dtype"_a = "float64");
    const long long n = py::len(raw);
    py::object present = np().attr("isnan")(raw).attr("__invert__")();
    py::object rows = np().attr("flatnonzero")(present);
    const long long m = py::len(rows);
    if (py::int_(bins) > py::int_(m)) {
      quib::raise("QuibError", py::str(quib::messages::SEGMENT_BINS_OVER_ROWS)
                                   .attr("__mod__")(py::make_tuple(feature, m, bins))
                                   .cast<std::string>());
    }
    const long long k = py::int_(bins).cast<long long>();
    py::object order = rows[np().attr("argsort")(raw[rows], "kind"_a = "stable")];
    py::object sorted = raw[order];
    // Bounds are written as the column holds its values (an integer column without ".0").
    py::object own = values.attr("to_numpy")();
    const char kind = py::array(own).dtype().kind();
    py::object shown = (kind == 'i' || kind == 'u' || kind == 'f') ? own[order] : sorted;
    // Equal-count cuts: bin i starts at i * (m / k) + min(i, m % k).
    py::object at = np().attr("arange")(1, k, "dtype"_a = "int64");
    py::object starts = at.attr("__mul__")(m / k).attr("__add__")(np().attr("minimum")(at, m % k));
    // A cut between two equal values moves up to the first larger value.
    py::object tied = sorted[starts.attr("__sub__")(1)].attr("__eq__")(sorted[starts]);
    py::object moved = np().attr("where")(tied, np().attr("searchsorted")(sorted, sorted[starts], "side"_a = "right"), starts);
    py::object cuts = np().attr("unique")(np().attr("concatenate")(
        quib::listed(quib::listed(0), np().attr("maximum").attr("accumulate")(moved), quib::listed(m))));
    const long long used = py::len(cuts) - 1;
    py::object label_cls = G("_SegmentLabel");
    py::object label_of = np().attr("empty")(used + 1, "dtype"_a = "object");
    py::object text_of = np().attr("empty")(used + 1, "dtype"_a = "object");
    for (long long i = 0; i < used; ++i) {
      const long long start = cuts[py::int_(i)].cast<long long>(), end = cuts[py::int_(i + 1)].cast<long long>();
      py::object lower = np().attr("round")(shown[py::int_(start)], 2);
      py::object upper = np().attr("round")(shown[py::int_(end - 1)], 2);
      py::object label = label_cls(text(lower) + "<=" + text(feature) + "<=" + text(upper));
      label.attr("lower_bound") = py::float_(lower);
      label.attr("upper_bound") = py::float_(upper);
      label_of[py::int_(i)] = label;
      text_of[py::int_(i)] = py::str(std::to_string(i));
    }
    py::object missing = label_cls("Missing");
    missing.attr("lower_bound") = py::float_(std::numeric_limits<double>::quiet_NaN());
    missing.attr("upper_bound") = py::float_(std::numeric_limits<double>::quiet_NaN());
    label_of[py::int_(used)] = missing;
    text_of[py::int_(used)] = py::str(std::to_string(used));
    py::object bin_of = np().attr("full")(n, used, "dtype"_a = "int64");
    bin_of[order] = np().attr("repeat")(np().attr("arange")(used), np().attr("diff")(cuts));
    index = pd().attr("Series")(text_of[bin_of], "name"_a = "Segment Index");
    segment = pd().attr("Series")(label_of[bin_of], "name"_a = "Segment");
    sort_method = "sort";
  }
  py::object table = pd().attr("concat")(quib::listed(index, segment), "axis"_a = 1);
  return py::make_tuple(table, sort_method);
}

// ---------------------------------------------------------------- segmented assembly

// The rows of one pair's per-segment array, with the pair's description.
py::object pair_rows(py::handle array, long i, py::handle category, py::handle reference, py::handle protected_,
                     py::handle model) {
  py::object rows = np().attr("asarray")(array, "dtype"_a = "object").attr("reshape")(-1, 3);
  py::object frame = pd().attr("DataFrame")(rows, "columns"_a = quib::listed("segment_index", "segment", "metrics"));
  py::dict columns;
  if (!model.is_none()) columns["model"] = model;
  columns["group_index"] = py::int_(i);
  columns["category"] = category;
  columns["reference"] = reference;
  columns["protected"] = protected_;
  return frame.attr("assign")(**columns);
}

// The bounds of a numerical segment label, carried by the label as numbers.
std::pair<double, double> label_bounds(py::handle label) {
  return {py::float_(label.attr("lower_bound")).cast<double>(), py::float_(label.attr("upper_bound")).cast<double>()};
}

// Sets the numerical flag and the segments' order: numerical segments (every label carrying bounds)
// get their bounds as the columns "lower" and "upper" and keep their indices; categorical ones are
// numbered by their labels in natural (sort_method "natsort") or plain order.
bool place_segments(py::object &frame, py::handle sort_method) {
  py::list labels(frame["segment"].attr("tolist")());
  bool numerical = labels.size() > 0;
  for (py::handle label : labels) {
    if (!py::hasattr(label, "lower_bound") || !py::hasattr(label, "upper_bound")) {
      numerical = false;
      break;
    }
  }
  if (numerical) {
    py::list lower, upper;
    for (py::handle label : labels) {
      auto [lo, hi] = label_bounds(label);
      lower.append(lo);
      upper.append(hi);
    }
    frame = with_column(frame, py::str("lower"), np().attr("asarray")(lower, "dtype"_a = "float64"));
    frame = with_column(frame, py::str("upper"), np().attr("asarray")(upper, "dtype"_a = "float64"));
    return true;
  }
  py::object distinct = pd().attr("unique")(np().attr("asarray")(labels, "dtype"_a = "object"));
  py::list ordered = quib::str_eq(sort_method, "natsort") ? py::list(G("natsorted")(distinct))
                                                           : py::list(quib::builtins("sorted")(distinct));
  py::dict position;
  for (std::size_t i = 0; i < ordered.size(); ++i) position[ordered[i]] = py::int_(i);
  frame = with_column(frame, py::str("segment_index"), frame["segment"].attr("map")(position));
  return false;
}

py::tuple fairness_segmented_generate(py::object self, py::object result, py::object sort_method) {
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups")),
      cats(self.attr("group_categories"));
  py::list frames;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    frames.append(pair_rows(result[py::int_(i)], long(i), cats[i], refs[i], pros[i], py::none()));
  }
  py::object frame = pd().attr("concat")(frames, "axis"_a = 0);
  const bool numerical = place_segments(frame, sort_method);
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  frame = with_column(frame, py::str("metrics"), frame["metrics"].attr("astype")("float64"));
  frame = frame.attr("sort_values")(quib::listed("segment_index", "group_index"), "kind"_a = "stable");
  py::object groups = frame[quib::listed("category", "protected")].attr("drop_duplicates")().attr("values");
  return py::make_tuple(frame, groups, py::bool_(numerical));
}

py::tuple comp_segmented_generate(py::object self, py::object fairness_result, py::object sort_method) {
  py::object first = py::list(self.attr("fairness_dict").attr("values")())[0];
  py::list refs(first.attr("reference_groups")), pros(first.attr("protected_groups")),
      cats(first.attr("group_categories"));
  py::list frames;
  for (auto item : py::dict(fairness_result)) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
      frames.append(pair_rows(item.second[py::int_(i)], long(i), cats[i], refs[i], pros[i], item.first));
    }
  }
  py::object frame = pd().attr("concat")(frames, "axis"_a = 0).attr("reset_index")("drop"_a = true);
  const bool numerical = place_segments(frame, sort_method);
  frame = with_column(frame, py::str("metrics"), frame["metrics"].attr("astype")("float64"));
  return py::make_tuple(frame, py::bool_(numerical));
}

// ---------------------------------------------------------------- tables

// One column per pair (or model), joined to the segments on `on`: a pair without a value in a
// segment shows it as missing.
py::object join_column(py::object table, py::object rows, py::list on, py::str name) {
  py::list keep;
  for (py::handle key : on) keep.append(key);
  keep.append("metrics");
  py::object part = rows[keep].attr("drop_duplicates")(on).attr("rename")("columns"_a = py::dict("metrics"_a = name));
  return table.attr("merge")(part, "on"_a = on, "how"_a = "left");
}

py::object rename_first(py::object table, py::list names) {
  py::list columns(table.attr("columns"));
  py::dict renames;
  for (std::size_t i = 0; i < names.size(); ++i) renames[columns[i]] = names[i];
  return table.attr("rename")("columns"_a = renames);
}

py::object fairness_segmented_metrics_table(py::object self, py::object result, py::object metric_name,
                                            py::object sort_method) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::tuple made = self.attr("_segmented_metric_generate")("result"_a = result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  const bool numerical = py::bool_(made[2]);
  py::list keys = numerical ? quib::listed("segment_index", "lower", "upper") : quib::listed("segment_index", "segment");
  py::object table = frame[keys].attr("drop_duplicates")("segment_index").attr("sort_values")("segment_index", "kind"_a = "stable");
  table = table.attr("reset_index")("drop"_a = true);
  for (py::handle group : made[1]) {
    py::object mask = frame["category"].attr("__eq__")(group[py::int_(0)]).attr("__and__")(
        frame["protected"].attr("__eq__")(group[py::int_(1)]));
    py::object rows = frame[mask];
    py::str name(text(rows["group_index"].attr("iloc")[py::int_(0)]) + "-" + text(group[py::int_(0)]) + " | " +
                 text(shown));
    table = join_column(table, rows, quib::listed("segment_index"), name);
  }
  if (numerical) return rename_first(table, quib::listed("Segment", "Lower Bound", "Upper Bound"));
  table = rename_first(table, quib::listed("Segment", "Value"));
  table = with_column(table, py::str("Value"), table["Value"].attr("astype")("str"));
  return table;
}

py::object comp_segmented_metrics_table(py::object self, py::object fairness_result, py::object metric_name,
                                        py::object sort_method) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::tuple made = self.attr("_segmented_generate")("fairness_result"_a = fairness_result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  const bool numerical = py::bool_(made[1]);
  py::list keys = numerical ? quib::listed("segment_index", "lower", "upper", "group_index")
                            : quib::listed("segment_index", "segment", "group_index");
  py::list on = quib::listed("segment_index", "group_index");
  py::object table = frame[keys].attr("drop_duplicates")(on).attr("sort_values")(on, "kind"_a = "stable");
  table = table.attr("reset_index")("drop"_a = true);
  for (py::handle model : self.attr("fairness_dict")) {
    py::object rows = frame[frame["model"].attr("__eq__")(model)];
    table = join_column(table, rows, on, py::str(text(model) + "_" + text(shown)));
  }
  if (numerical) return rename_first(table, quib::listed("Segment", "Lower Bound", "Upper Bound", "Group Index"));
  table = rename_first(table, quib::listed("Segment", "Value", "Group Index"));
  table = with_column(table, py::str("Value"), table["Value"].attr("astype")("str"));
  return table;
}

// The registry's description of every pair, one row per pair in registry order.
py::dict pair_description(py::handle engine) {
  py::dict shown = engine.attr("initial_value_dict");
  py::list refs(engine.attr("reference_groups")), pros(engine.attr("protected_groups")),
      cats(engine.attr("group_categories"));
  if (refs.size() == 0) fail(quib::messages::NO_GROUP_SELECTED);
  py::list index, category, reference, protected_, x;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    index.append(py::int_(i));
    category.append(cats[i]);
    reference.append(py::str(shown[refs[i]]));
    protected_.append(py::str(shown[pros[i]]));
    x.append(py::str(std::to_string(i) + " (" + text(cats[i]) + ")"));
  }
  py::dict d;
  d["Group Index"] = index;
  d["Group Category"] = category;
  d["Reference Group"] = reference;
  d["Protected Group"] = protected_;
  d["x"] = x;
  return d;
}

// The values of a result for the registry's pairs, in pair order.
py::list values_for(py::handle result, std::size_t count) {
  py::list out;
  for (std::size_t i = 0; i < count; ++i) out.append(result[py::int_(i)]);
  return out;
}

// The metric frame of a result read against an engine's registry, one row per pair.
py::object metric_frame(py::handle engine, py::handle result, py::handle metric_name) {
  py::dict d = pair_description(engine);
  py::dict columns;
  for (const char *key : {"Group Index", "Group Category", "Reference Group", "Protected Group"}) columns[key] = d[key];
  columns[metric_name] = values_for(result, py::len(d["Group Index"]));
  columns["x"] = d["x"];
  return pd().attr("DataFrame")(columns);
}

py::object fairness_metric_generate(py::object self, py::object result, py::object metric_name) {
  return metric_frame(self, result, metric_name).attr("sort_values")("Group Index", "kind"_a = "stable");
}

py::object comp_first(py::object self) {
  py::object engines = self.attr("fairness_dict");
  if (engines.is_none()) fail(kNotFitted);
  return py::list(engines.attr("values")())[0];
}

// Every model's rows, read against the first model's registry (all models hold the same pairs),
// model after model within each pair.
py::object comp_metric_generate(py::object self, py::object fairness_result, py::object metric_name) {
  py::object first = comp_first(self);
  py::list frames;
  for (auto item : py::dict(fairness_result)) {
    py::object frame = metric_frame(first, item.second, metric_name);
    frame.attr("insert")(1, "Model Name", item.first);
    frames.append(frame);
  }
  return pd().attr("concat")(frames, "ignore_index"_a = true).attr("sort_values")("Group Index", "kind"_a = "stable");
}

py::object fairness_metrics_table(py::object self, py::object result, py::object metric_name) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::object frame = self.attr("_metric_generate")(result, shown).attr("drop")("columns"_a = "x");
  frame = with_column(frame, shown, frame[shown].attr("astype")("float64"));
  return frame;
}

py::object comp_metrics_table(py::object self, py::object fairness_result, py::object metric_name) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::dict d = pair_description(comp_first(self));
  const std::size_t count = py::len(d["Group Index"]);
  py::dict columns;
  for (const char *key : {"Group Index", "Group Category", "Reference Group", "Protected Group"}) columns[key] = d[key];
  py::dict results(fairness_result);
  for (py::handle model : self.attr("fairness_dict")) {
    // A model without a result shows its values as missing.
    py::object values = results.contains(model) ? py::object(values_for(results[model], count))
                                                : py::object(np().attr("full")(count, np().attr("nan")));
    columns[py::str(text(model) + "_" + text(shown))] = np().attr("asarray")(values, "dtype"_a = "float64");
  }
  return pd().attr("DataFrame")(columns);
}

// ---------------------------------------------------------------- charts

py::object bar_chart(py::object self, py::object frame, py::object metric_name, py::object metric_threshold,
                     py::object ax, py::object fig, bool by_model) {
  py::object plt = G("plt");
  py::object title = self.attr("title_metric")[metric_name];
  py::object shown = self.attr("display_metric")[metric_name];
  frame = with_column(frame, shown, frame[shown].attr("astype")("float64"));
  py::object drawn = by_model ? G("sns").attr("barplot")("data"_a = frame, "x"_a = "x", "y"_a = shown,
                                                         "hue"_a = "Model Name", "ax"_a = ax)
                              : G("sns").attr("barplot")("data"_a = frame, "x"_a = "x", "y"_a = shown, "ax"_a = ax);
  if (by_model && !ax.attr("legend_").is_none()) ax.attr("legend_").attr("set_title")("");
  ax.attr("set_title")(title, "fontsize"_a = 15);
  ax.attr("set_ylabel")(shown, "fontsize"_a = 12);
  ax.attr("set_xlabel")("");
  if (!metric_threshold.is_none()) ax.attr("axhline")(metric_threshold, "linestyle"_a = "--", "color"_a = "r");
  plt.attr("tight_layout")();
  plt.attr("show")();
  return fig;
}

py::tuple new_figure(py::object figsize, py::object fallback) {
  return G("plt").attr("subplots")("figsize"_a = figsize.is_none() ? fallback : figsize);
}

py::object fairness_plot_metrics(py::object self, py::object result, py::object metric_name,
                                 py::object metric_threshold, py::object figsize) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::object frame = self.attr("_metric_generate")(result, shown);
  py::tuple made = new_figure(figsize, py::make_tuple(8, 6));
  return bar_chart(self, frame, metric_name, metric_threshold, made[1], made[0], false);
}

py::object comp_plot_metrics(py::object self, py::object fairness_result, py::object metric_name,
                             py::object metric_threshold, py::object figsize) {
  py::object shown = self.attr("display_metric")[metric_name];
  py::object frame = self.attr("_metric_generate")(fairness_result, shown);
  py::tuple made = new_figure(figsize, py::make_tuple(8, 6));
  return bar_chart(self, frame, metric_name, metric_threshold, made[1], made[0], true);
}

// A grid of two panels per row for `count` charts, the spare cell switched off; returns the figure
// and a function giving the cell of chart k.
struct Grid {
  py::object fig, axes;
  long rows;
  py::object cell(long k) const {
    return rows == 1 ? py::object(axes[py::int_(k % 2)]) : py::object(axes[py::make_tuple(k / 2, k % 2)]);
  }
};

Grid grid(long count, py::object figsize) {
  const long rows = (count - 1) / 2 + 1;
  if (figsize.is_none()) figsize = py::make_tuple(12, rows * 9 / 2.0);
  py::tuple made = G("plt").attr("subplots")(rows, 2, "figsize"_a = figsize);
  Grid g{made[0], made[1], rows};
  if (2 * rows != count) g.cell(2 * rows - 1).attr("axis")("off");
  return g;
}

// The value axis of every panel: from min(0, 1.1 x smallest) to max(1, 1.1 x largest).
std::pair<double, double> value_limits(py::object metrics) {
  const double hi = py::float_(metrics.attr("max")()).cast<double>();
  const double lo = py::float_(metrics.attr("min")()).cast<double>();
  return {std::isnan(lo) ? 0.0 : std::min(0.0, 1.1 * lo), std::isnan(hi) ? 1.0 : std::max(1.0, 1.1 * hi)};
}

py::object segmented_panels(py::object self, py::object frame, py::object groups, py::object metric_name,
                            py::object metric_threshold, py::object figsize, py::object models) {
  py::object shown = self.attr("display_metric")[metric_name];
  const long count = py::len(groups);
  Grid g = grid(count, figsize);
  auto [lower, upper] = value_limits(frame["metrics"]);
  for (long k = 0; k < count; ++k) {
    py::object group = groups[py::int_(k)];
    py::object rows = frame[frame["protected"].attr("__eq__")(group[py::int_(1)]).attr("__and__")(
        frame["category"].attr("__eq__")(group[py::int_(0)]))];
    py::object ax = g.cell(k);
    if (models.is_none()) {
      G("sns").attr("barplot")("data"_a = rows, "x"_a = "segment_index", "y"_a = "metrics", "orient"_a = "v",
                               "ax"_a = ax, "color"_a = "#1f77b4");
    } else {
      G("sns").attr("barplot")("data"_a = rows, "x"_a = "segment_index", "y"_a = "metrics", "hue"_a = "model",
                               "orient"_a = "v", "ax"_a = ax, "hue_order"_a = models);
      if (!ax.attr("legend_").is_none()) ax.attr("legend_").attr("set_title")("");
    }
    ax.attr("set_ylim")(lower, upper);
    if (k % 2 == 1) {
      ax.attr("set_ylabel")("");
    } else {
      ax.attr("set_ylabel")(shown, "fontsize"_a = 12);
    }
    ax.attr("set_xlabel")("Segment", "fontsize"_a = 12);
    py::object head = rows.attr("iloc")[py::int_(0)];
    ax.attr("set_title")("Group: " + text(head["group_index"]) + " (" + text(head["category"]) + ")",
                         "fontsize"_a = 15);
    if (!metric_threshold.is_none()) ax.attr("axhline")(metric_threshold, "linestyle"_a = "--", "color"_a = "r");
  }
  G("plt").attr("tight_layout")();
  G("plt").attr("show")();
  return g.fig;
}

py::object fairness_plot_segmented_metrics(py::object self, py::object result, py::object metric_name,
                                           py::object metric_threshold, py::object sort_method, py::object figsize) {
  self.attr("display_metric")[metric_name];
  py::tuple made = self.attr("_segmented_metric_generate")("result"_a = result, "sort_method"_a = sort_method);
  return segmented_panels(self, made[0], made[1], metric_name, metric_threshold, figsize, py::none());
}

py::object comp_plot_segmented_metrics(py::object self, py::object fairness_result, py::object metric_name,
                                       py::object metric_threshold, py::object sort_method, py::object figsize) {
  self.attr("display_metric")[metric_name];
  py::tuple made = self.attr("_segmented_generate")("fairness_result"_a = fairness_result, "sort_method"_a = sort_method);
  py::object frame = made[0];
  frame = with_column(frame, py::str("segment_index"), frame["segment_index"].attr("astype")("int64"));
  frame = frame.attr("sort_values")("segment_index", "kind"_a = "stable");
  py::object groups = frame[quib::listed("category", "protected")].attr("drop_duplicates")().attr("values");
  py::list models(frame["model"].attr("unique")());
  return segmented_panels(self, frame, groups, metric_name, metric_threshold, figsize, models);
}

// ---------------------------------------------------------------- distances

// The positions of the pairs that are not weighted: the ones with a distance result.
std::vector<long> unweighted_pairs(py::handle self) {
  py::list cats(self.attr("group_categories"));
  py::object weighted = self.attr("weighted_group");
  std::vector<long> out;
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (!contains(weighted, cats[i])) out.push_back(long(i));
  }
  return out;
}

py::object fairness_prediction_distance(py::object self, py::object metric_name, py::object favorable_class) {
  py::object df = self.attr("df");
  py::list refs(self.attr("reference_groups")), pros(self.attr("protected_groups"));
  py::list names(self.attr("feature_names"));
  // The distance methods are named in capitals; "psi" is the same method as "PSI".
  py::object method = py::isinstance<py::str>(metric_name) ? metric_name.attr("upper")() : metric_name;
  py::object meta = self.attr("meta_info");
  py::list entries;
  for (long i : unweighted_pairs(self)) {
    py::object ref_rows = np().attr("asarray")(df[refs[i]].attr("__eq__")(1));
    py::object pro_rows = np().attr("asarray")(df[pros[i]].attr("__eq__")(1));
    py::list distances;
    for (py::handle feature : names) {
      // A categorical feature (text or codes) is compared category by category.
      const bool categorical = !meta.is_none() && contains(meta, feature) && quib::str_eq(meta[feature], "categorical");
      py::object values = np().attr("asarray")(df[feature]);
      distances.append(G("calculate_distance")(values[ref_rows], values[pro_rows], "method"_a = method,
                                               "samples_type"_a = categorical ? "categorical" : "numerical"));
    }
    entries.append(quib::listed(names, distances));
  }
  py::dict input, value, out;
  input["metric_name"] = metric_name;
  value["distance_value"] = entries;
  value["distance_title"] = metric_name;
  out["input"] = input;
  out["value"] = value;
  return out;
}

py::object fairness_plot_marginal_distance(py::object self, py::object result, py::object figsize) {
  std::vector<long> pairs = unweighted_pairs(self);
  if (pairs.empty()) return py::none();
  py::list cats(self.attr("group_categories"));
  py::object value = result["value"];
  py::object vi = value["vi"];
  py::object entries = value["distance_value"];
  // Every importance is looked up before anything is drawn.
  std::vector<py::object> features, distances, importances;
  for (std::size_t ind = 0; ind < pairs.size(); ++ind) {
    py::object entry = entries[py::int_(ind)];
    py::object dist = np().attr("asarray")(entry[py::int_(1)], "dtype"_a = "float64");
    py::object order = np().attr("argsort")(dist)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::object names = np().attr("asarray")(entry[py::int_(0)], "dtype"_a = "object")[order];
    py::list imp;
    for (py::handle name : names) {
      imp.append(vi[vi["Feature Name"].attr("__eq__")(name)]["Importance"].attr("iloc")[py::int_(0)]);
    }
    py::list labels;
    for (py::handle name : names) labels.append(py::str(name));
    features.push_back(labels);
    distances.push_back(dist[order]);
    importances.push_back(imp);
  }
  py::object plt = G("plt");
  Grid g = grid(long(pairs.size()), figsize);
  for (std::size_t ind = 0; ind < pairs.size(); ++ind) {
    py::object ax = g.cell(long(ind));
    py::object ax2 = ax.attr("twinx")();
    py::object bars = ax.attr("bar")(features[ind], distances[ind], "color"_a = "#1f77b4", "label"_a = "Distance");
    py::list line = ax2.attr("plot")(features[ind], importances[ind], "color"_a = "#e28743", "label"_a = "VI");
    ax.attr("legend")("handles"_a = quib::listed(bars, line[0]), "loc"_a = 0);
    // Numbered by the pair's Group Index, as the group table numbers it.
    ax.attr("set_title")("Protected vs. Reference | Group: " + std::to_string(pairs[ind]) + " (" +
                             text(cats[pairs[ind]]) + ")",
                         "fontsize"_a = 14);
    ax.attr("set_ylabel")(value["distance_title"], "fontsize"_a = 12);
    ax2.attr("set_ylabel")("VI", "fontsize"_a = 12);
    ax.attr("set_xlabel")("", "color"_a = "#1f77b4", "fontsize"_a = 12);
    plt.attr("draw")();
    ax.attr("set_xticks")(ax.attr("get_xticks")());
    ax.attr("set_xticklabels")(ax.attr("get_xticklabels")(), "rotation"_a = 45, "ha"_a = "right");
  }
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

// ---------------------------------------------------------------- FairnessComp

void comp_init(py::object self, py::object estimator, py::object feature_names, py::object target_name,
               py::object feature_types, py::object y_transformer, py::object original_scale,
               py::object highcode_mode) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("target_name") = target_name;
  self.attr("meta_info") = feature_types;
  self.attr("y_transformer") = y_transformer;
  self.attr("original_scale") = original_scale;
  self.attr("highcode_mode") = highcode_mode;
  self.attr("display_metric") = metric_labels(false);
  self.attr("title_metric") = metric_labels(true);
  self.attr("fairness_dict") = py::none();
  self.attr("sort_method") = py::none();
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object ori_x) {
  // The engines are kept only once every model is fitted.
  py::list models = G(link::diagnoser::base::compared_models)(self.attr("estimator"));
  py::object transformers = self.attr("y_transformer");
  py::dict engines;
  for (py::handle item : models) {
    py::object name = item[py::int_(0)];
    // A model without a target transformer keeps its predictions as they are.
    py::object yt = transformers.is_none() || !contains(transformers, name) ? py::object(py::none())
                                                                             : py::object(transformers[name]);
    py::object engine = G("Fairness")(item[py::int_(1)], self.attr("feature_names")[name],
                                      self.attr("target_name")[name], self.attr("meta_info"), yt);
    if (py::bool_(self.attr("original_scale"))) {
      engine.attr("fit")(x[name], y[name], "ori_x"_a = ori_x);
    } else {
      engine.attr("fit")(x[name], y[name]);
    }
    engines[name] = engine;
  }
  self.attr("fairness_dict") = engines;
  return py::none();
}

py::dict comp_engines(py::object self) {
  py::object engines = self.attr("fairness_dict");
  if (engines.is_none()) fail(kNotFitted);
  return engines;
}

// Registers the pairs on every model's engine, or, when one refuses them, on none.
void register_pairs(py::object self, py::object group_category, py::object reference_group,
                    py::object protected_group, py::object weighted) {
  py::list engines(comp_engines(self).attr("values")());
  quib::paritykit::register_pairs(self, engines, group_category, reference_group, protected_group, weighted);
}

py::object comp_metrics(py::object self, py::object group_category, py::object reference_group,
                        py::object protected_group, py::object metric, py::object favorable_class,
                        py::object favorable_threshold, py::object weighted) {
  register_pairs(self, group_category, reference_group, protected_group, weighted);
  py::dict engines = comp_engines(self);
  for (auto item : engines) {
    if (py::len(item.second.attr("reference_groups")) == 0) fail(quib::messages::NO_GROUP_SELECTED);
  }
  py::dict result;
  for (auto item : engines) {
    result[item.first] = item.second.attr("metrics_calculation")(
        "metric"_a = metric, "favorable_class"_a = favorable_class, "favorable_threshold"_a = favorable_threshold);
  }
  return result;
}

py::object comp_segmented(py::object self, py::object group_category, py::object reference_group,
                          py::object protected_group, py::object segment_feature, py::object metric,
                          py::object favorable_class, py::object favorable_threshold, py::object bins,
                          py::object weighted) {
  register_pairs(self, group_category, reference_group, protected_group, weighted);
  const bool categorical = categorical_in(self.attr("meta_info"), segment_feature);
  py::dict result;
  for (auto item : comp_engines(self)) {
    py::tuple made = segment_table(item.second.attr("df")[segment_feature], segment_feature, categorical, bins);
    result[item.first] = item.second.attr("metrics_calculation")(
        "metric"_a = metric, "favorable_class"_a = favorable_class, "favorable_threshold"_a = favorable_threshold,
        "segment"_a = made[0]);
    self.attr("sort_method") = made[1];
  }
  return result;
}

}  // namespace

PYBIND11_MODULE(fairness, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "sns", "seaborn");
  quib::import_from(m, "functools", "reduce");
  quib::import_from(m, "natsort", "natsorted");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, "sklearn.preprocessing", "OrdinalEncoder");
  quib::import_from(m, link::distances::calculate_distance);
  quib::import_from(m, link::exceptions::QuibWarning);
  quib::import_from(m, link::exceptions::QuibInfo);
  quib::import_from(m, link::exceptions::QuibError);
  quib::import_from(m, link::diagnoser::base::compared_models);

  py::object none = py::none();
  // A numerical segment's label: its text, with its bounds as numbers (lower_bound, upper_bound).
  quib::ClassBuilder(m, "_SegmentLabel", py::make_tuple(quib::builtins("str")),
                     "The label of a numerical segment, carrying its bounds as the numbers lower_bound and upper_bound.")
      .finish();
  m.def("_segment_table", &segment_table, py::arg("column"), py::arg("feature"), py::arg("categorical"),
        py::arg("bins"),
        "The segment table of one feature's column and the label order of its charts: ordinal codes of a "
        "categorical feature (\"natsort\"), or `bins` equal-count bins of a numerical one (\"sort\").");

  quib::ClassBuilder(m, "Fairness", py::tuple(), kFairnessDoc)
      .def_init(&fairness_init, py::arg("estimator"), py::arg("feature_names"), py::arg("target_name"),
                py::arg("feature_types") = none, py::arg("y_transformer") = none)
      .def("fit", &fairness_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none,
           py::arg("ori_x") = none, "Fit the diagnoser")
      .def("add_reference", &fairness_add_reference, py::arg("column"), py::arg("reference"), "Add reference group")
      .def("add_protected", &fairness_add_protected, py::arg("column"), py::arg("protected"), "Add protected group")
      .def("add_weighted_pair", &fairness_add_weighted_pair, py::arg("reference"), py::arg("protected"),
           py::arg("category") = none, "Add weighted pair")
      .def("get_group_df", &fairness_get_group_df, "Get group information table")
      .def("remove_pair", &fairness_remove_pair, py::arg("protected") = none, py::arg("remove_id") = none,
           "Remove existing pair")
      .def("get_outcome", &fairness_get_outcome, py::arg("favorable_threshold") = none,
           py::arg("favorable_class") = none, py::arg("class_result") = false,
           "Get prediction based on threshold and favorable target")
      .def("metrics_calculation", &fairness_metrics_calculation, py::arg("metric"), py::arg("favorable_class") = 1,
           py::arg("favorable_threshold") = none, py::arg("segment") = none,
           "Get specific fairness metric result ")
      .def_static("_precision_ratio_cal", &one_pair<Metric::precision>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label"), py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_recall_ratio_cal", &one_pair<Metric::recall>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label"), py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_standardized_mean_difference_cal", &one_pair<Metric::smd>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label") = none, py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_adverse_impact_ratio_cal", &one_pair<Metric::air>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label") = none, py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def("prediction_distance", &fairness_prediction_distance, py::arg("metric_name") = "PSI",
           py::arg("favorable_class") = 1, "Get distance between each features from reference and protected group")
      .def("plot_marginal_distance", &fairness_plot_marginal_distance, py::arg("result"), py::arg("figsize") = none,
           "Plot distance between each features from reference and protected group")
      .def("_segmented_metric_generate", &fairness_segmented_generate, py::arg("result"),
           py::arg("sort_method") = "sort")
      .def("_metric_generate", &fairness_metric_generate, py::arg("result"), py::arg("metric_name"))
      .def("plot_segmented_metrics", &fairness_plot_segmented_metrics, py::arg("result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("sort_method") = "sort", py::arg("figsize") = none,
           "Plot segmented metric")
      .def("segmented_metrics_table", &fairness_segmented_metrics_table, py::arg("result"), py::arg("metric_name"),
           py::arg("sort_method") = "natsort", "Get segmented metrics table")
      .def("plot_metrics", &fairness_plot_metrics, py::arg("result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("figsize") = py::make_tuple(8, 6), "Plot fairness metric result")
      .def("metrics_table", &fairness_metrics_table, py::arg("result"), py::arg("metric_name"),
           "Get fairness metric result")
      .finish();

  quib::ClassBuilder(m, "FairnessComp", py::tuple(), kCompDoc)
      .def_init(&comp_init, py::arg("estimator"), py::arg("feature_names"), py::arg("target_name"),
                py::arg("feature_types") = none, py::arg("y_transformer") = none, py::arg("original_scale") = true,
                py::arg("highcode_mode") = false, kCompInitDoc)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none, py::arg("ori_x") = none,
           "Fit Fairness comparison")
      .def("metrics", &comp_metrics, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("metric") = "AIR", py::arg("favorable_class") = 1,
           py::arg("favorable_threshold") = none, py::arg("weighted") = none,
           "Get fairness metric comparison result")
      .def("segmented", &comp_segmented, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("segment_feature") = none, py::arg("metric") = "AIR",
           py::arg("favorable_class") = 1, py::arg("favorable_threshold") = none, py::arg("bins") = 5,
           py::arg("weighted") = none, "Get segmented fairness metric comparison result")
      .def("_segmented_generate", &comp_segmented_generate, py::arg("fairness_result"),
           py::arg("sort_method") = "sort")
      .def("_metric_generate", &comp_metric_generate, py::arg("fairness_result"), py::arg("metric_name"))
      .def("plot_segmented_metrics", &comp_plot_segmented_metrics, py::arg("fairness_result"),
           py::arg("metric_name"), py::arg("metric_threshold") = none, py::arg("sort_method") = "sort",
           py::arg("figsize") = none, "Plot segmented fairness metric comparison result")
      .def("segmented_metrics_table", &comp_segmented_metrics_table, py::arg("fairness_result"),
           py::arg("metric_name"), py::arg("sort_method") = "natsort", "Get segmented fairness metric comparison table")
      .def("plot_metrics", &comp_plot_metrics, py::arg("fairness_result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("figsize") = py::make_tuple(8, 6),
           "Plot fairness metric comparison result")
      .def("metrics_table", &comp_metrics_table, py::arg("fairness_result"), py::arg("metric_name"),
           "Get fairness metric comparison table")
      .finish();
}
