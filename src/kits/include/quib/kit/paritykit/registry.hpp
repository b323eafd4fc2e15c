// The fairness kit, registry part: what the fairness engines (Fairness, FairnessComp, the solas-ai
// adapter) and the three fairness desks do the same way with a group registry, written once:
//
// - the refusals of a request's pair lists (three parallel lists group_category, reference_group
//   and protected_group, and the positions in `weighted` whose pair is two weight columns),
//   checked before anything is registered;
// - the registration of those pairs on one registry or on several (one per model), all of them or
//   none: a refusal by any registry puts every registry back as it was, and a pair that an earlier
//   request registered and that is still held is skipped, so repeating a request is no error;
// - the favourable setting (class 0 or 1; a threshold that is a finite number, and for a
//   classifier's probabilities one from 0 to 1), checked by the engines and the desks alike;
// - the texts of a group that matches no row, a group column the data lacks and a range given
//   on a categorical column, which the engines raise;
// - the rules of a group's names (a column or a label is one hashable name, not a list) and of a
//   weighted pair's two weight columns (columns of the data, two different ones, every weight a
//   finite number), which the engines apply to every edit;
// - the name a registry gives a group ("sex:female", "30<=age<60.5"), which the engines register
//   and the panels compare with a registered one.
//
// A registry is an object with the engine's fields (reference_groups, protected_groups,
// group_categories, reference_dict, reference_value_dict, initial_value_dict, weighted_group and the
// record of its weighted pairs below, df, reused_arguments) and its operations add_reference,
// add_protected and add_weighted_pair.
//
// Layer: a kit. It raises the QuibError that the module using it binds.
#pragma once

#include <quib/args.hpp>
#include <quib/py.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace quib::paritykit {
namespace py = pybind11;
using namespace pybind11::literals;

// ---------------------------------------------------------------- texts

inline const char *kPairsTogether =
    "group_category, reference_group and protected_group must be given together: got {} of the three.";
// Fields: the three lengths.
inline const char *kPairLengths =
    "group_category, reference_group and protected_group must hold one entry per pair: got {}, {} and {} entries.";
// Fields: the argument's name and value.
inline const char *kPairList = "{} must be a list, not {!r}.";
// Fields: the refused item and the last position of group_category.
inline const char *kWeightedPosition = "Invalid item of weighted: {!r}. Choose positions of group_category, 0 to {}.";
inline const char *kWeightedNoPairs = "Invalid item of weighted: {!r}. group_category holds no pair.";
// Fields: the threshold.
inline const char *kThresholdRange =
    "favorable_threshold must be from 0 to 1 for a classifier, whose predictions are probabilities: not {!r}.";
// Fields: the group's value, the column, what the column holds.
inline const char *kNoRow = "The group {!r} of column {!r} matches no row: the column holds {}.";
// A text group on a column of numbers: the table in the model's units codes its categories.
inline const char *kCodedHint =
    " Its categories are coded as numbers here: build the fairness API with original_scale=True to name them.";
// Fields: the column.
inline const char *kNoColumn =
    "Column {!r} is not in the fairness data (the model's features and target): build the fairness API with "
    "original_scale=True to group by the data set's other columns.";
// Fields: the value, the column.
inline const char *kCategoryForm = "A group of categorical column {1!r} is one of its values, not a range: got {0!r}.";
// Fields: the argument (or the item of a list) as the user typed it, and its value.
inline const char *kOneName = "{} must be a text or a number, not {!r}.";
// Fields: the column.
inline const char *kNoWeightColumn =
    "Weight column {!r} is not in the fairness data: a weighted pair names two of its columns, the reference "
    "group's weights and the protected group's.";
// Fields: the column.
inline const char *kSameWeights =
    "A weighted pair needs two different weight columns: the reference and the protected group are both {!r}.";
// Fields: the column and the number of rows.
inline const char *kWeightNotFinite =
    "Weight column {!r} must hold a finite number in every row; missing or infinite values: {}.";

// Raises the module's QuibError with `text` formatted with the fields.
template <class... Fields>
[[noreturn]] void refuse(const char *text, Fields &&...fields) {
  raise(G("QuibError"), py::str(text).attr("format")(std::forward<Fields>(fields)...));
}

// ---------------------------------------------------------------- group columns

// A group's indicator column of `n` rows from its member rows (ascending): 1.0 on the member rows,
// 0.0 elsewhere, held as a sparse column of its members, so that a group costs memory by its
// members rather than by the rows of the frame (a frame beyond 32-bit row positions keeps it dense).
inline py::object indicator_column(py::handle rows, py::ssize_t n) {
  py::object np = py::module_::import("numpy");
  py::object pd = py::module_::import("pandas");
  if (n >= (py::ssize_t(1) << 31)) {
    py::object dense = np.attr("zeros")(n);
    dense[rows] = 1.0;
    return dense;
  }
  py::object at = py::module_::import("pandas._libs.sparse").attr("IntIndex")(n, np.attr("asarray")(rows, "dtype"_a = "int32"));
  return pd.attr("arrays").attr("SparseArray")(np.attr("ones")(py::len(rows)), "sparse_index"_a = at,
                                               "fill_value"_a = 0.0, "dtype"_a = "float64");
}

// The values of a group column as the group-sum kernels read them: a sparse column whose
// default is 0 as its member list (rows, values), any other as one float per row.
inline py::object group_values(py::handle column) {
  py::object np = py::module_::import("numpy");
  py::object pd = py::module_::import("pandas");
  py::object dtype = column.attr("dtype");
  if (py::isinstance(dtype, pd.attr("SparseDtype")) && py::float_(dtype.attr("fill_value")).cast<double>() == 0.0) {
    py::object values = column.attr("array");
    py::object rows = values.attr("sp_index").attr("to_int_index")().attr("indices").attr("astype")("int64");
    return py::make_tuple(rows, np.attr("asarray")(values.attr("sp_values"), "dtype"_a = "float64"));
  }
  return np.attr("asarray")(column, "dtype"_a = "float64");
}

// The frame with one column set (added behind the others, or replaced) and its rows labelled 0 to
// n - 1: a new frame that shares the other columns' data, so that a frame held elsewhere never
// changes under its holder and no column is copied.
inline py::object frame_with(py::handle frame, py::handle name, py::handle values) {
  py::object pd = py::module_::import("pandas");
  py::object out = frame.attr("copy")("deep"_a = false);
  py::object rows = pd.attr("RangeIndex")(py::len(frame));
  if (!py::bool_(out.attr("index").attr("equals")(rows))) out.attr("index") = rows;
  // Set by position: an item assignment from here would read to pandas as a chained one.
  py::object columns = out.attr("columns");
  if (py::bool_(columns.attr("__contains__")(name))) {
    out.attr("isetitem")(columns.attr("get_loc")(name), values);
  } else {
    out.attr("insert")(py::len(columns), name, values);
  }
  return out;
}

// ---------------------------------------------------------------- names and weight columns

// A bound as group names write it: above 100 in exponent form with two decimals, otherwise
// rounded to two decimals (ties to even), an integer without a decimal point; an open end "-inf"
// or "inf", as Python writes the infinities.
inline std::string bound_text(py::handle v) {
  const double x = args::as_real(v);
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x > 100) return py::str(builtins("format")(v, ".2e")).cast<std::string>();
  if (args::integral(v)) return py::str(py::int_(py::reinterpret_borrow<py::object>(v))).cast<std::string>();
  py::object rounded = builtins("round")(py::float_(x * 100));
  return py::repr(py::float_(rounded.cast<double>() / 100)).cast<std::string>();
}

// The name of a group of `column`: "column:value" for a category, "lower<=column<upper" for a
// range (a pair of real bounds, its form checked by the caller).
inline std::string group_name(py::handle column, py::handle value, bool categorical) {
  std::string name = py::str(column).cast<std::string>();
  if (categorical) return name + ":" + py::str(value).cast<std::string>();
  return bound_text(value[py::int_(0)]) + "<=" + name + "<" + bound_text(value[py::int_(1)]);
}

// Refuses a column name or a label that cannot be one (a list, a dictionary, anything without a
// hash), naming the argument as the user typed it.
inline void check_one_name(py::handle name, const char *argument) {
  if (PyObject_Hash(name.ptr()) == -1) {
    PyErr_Clear();
    refuse(kOneName, argument, name);
  }
}

// The two weight columns of a weighted pair, before anything is registered: names, columns of
// the frame, two different ones.
inline void check_weight_columns(py::handle frame, py::handle reference, py::handle protected_) {
  check_one_name(reference, "reference");
  check_one_name(protected_, "protected");
  py::object columns = frame.attr("columns");
  for (py::handle name : {reference, protected_}) {
    if (!py::bool_(columns.attr("__contains__")(name))) refuse(kNoWeightColumn, name);
  }
  int same = PyObject_RichCompareBool(reference.ptr(), protected_.ptr(), Py_EQ);
  if (same < 0) PyErr_Clear();
  if (same == 1) refuse(kSameWeights, reference);
}

// Refuses weights (a column's values as floats) that are missing or infinite: a weighted rate
// would take them as they are and come out NaN.
inline void check_finite_weights(py::handle name, py::handle values) {
  py::object np = py::module_::import("numpy");
  py::object bad = np.attr("count_nonzero")(np.attr("logical_not")(np.attr("isfinite")(values)));
  if (py::int_(bad).cast<long long>() > 0) refuse(kWeightNotFinite, name, bad);
}

// ---------------------------------------------------------------- weighted pairs

// Where a registry records the protected names of its weighted pairs: a protected name is one
// pair's, so a category may hold a pair of groups and a weighted pair side by side.
inline const char *kWeightedPairs = "_weighted_pairs";

// The positions of a registry's pairs that are not weighted, the pairs that the distance views
// compare (two weight columns have no rows to compare). A registry whose fields were assigned by
// hand, without the record, tells them by category (`weighted_group`).
inline std::vector<long> unweighted_pairs(py::handle registry) {
  py::list cats(registry.attr("group_categories")), pros(registry.attr("protected_groups"));
  const bool recorded = py::hasattr(registry, kWeightedPairs);
  py::object weighted = recorded ? registry.attr(kWeightedPairs) : registry.attr("weighted_group");
  std::vector<long> out;
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (!weighted.contains(recorded ? pros[i] : cats[i])) out.push_back(long(i));
  }
  return out;
}

// ---------------------------------------------------------------- the request's lists

inline bool is_list(py::handle v) { return py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v); }

// Whether the request registers pairs (all three lists given, none of them registers nothing);
// refuses one or two of the three, arguments that are not lists, lists of different lengths and
// weighted items that are not positions of group_category, before any registration.
inline bool pairs_given(py::handle category, py::handle reference, py::handle protected_, py::handle weighted) {
  const std::pair<const char *, py::handle> lists[] = {
      {"group_category", category}, {"reference_group", reference}, {"protected_group", protected_}, {"weighted", weighted}};
  for (const auto &item : lists) {
    if (!item.second.is_none() && !is_list(item.second)) refuse(kPairList, item.first, item.second);
  }
  const int given = int(!category.is_none()) + int(!reference.is_none()) + int(!protected_.is_none());
  if (given != 0 && given != 3) refuse(kPairsTogether, given);
  if (!category.is_none()) {
    for (py::handle name : category) check_one_name(name, "An item of group_category");
  }
  if (given == 0) {
    if (!weighted.is_none() && py::len(weighted) > 0) refuse(kWeightedNoPairs, weighted[py::int_(0)]);
    return false;
  }
  const py::ssize_t n = py::len(category);
  if (py::len(reference) != n || py::len(protected_) != n) refuse(kPairLengths, n, py::len(reference), py::len(protected_));
  if (!weighted.is_none()) {
    for (py::handle k : weighted) {
      bool position = args::integral(k);
      if (position) {
        py::int_ at(py::reinterpret_borrow<py::object>(k));
        position = at >= py::int_(0) && at < py::int_(n);
      }
      if (!position && n == 0) refuse(kWeightedNoPairs, k);
      if (!position) refuse(kWeightedPosition, k, n - 1);
    }
  }
  return true;
}

// Whether position k of the request is weighted.
inline bool weighted_at(py::handle weighted, py::ssize_t k) {
  if (weighted.is_none()) return false;
  for (py::handle w : weighted) {
    if (py::int_(py::reinterpret_borrow<py::object>(w)).cast<py::ssize_t>() == k) return true;
  }
  return false;
}

// ---------------------------------------------------------------- all registries or none

// A registry's state: its instance attributes, with the lists and dictionaries copied (shared
// ones stay shared) and its frames copied without their data; the estimator, the transformer and
// every other object are kept as they are.
inline py::dict state_of(py::handle registry) {
  py::object copy = py::module_::import("copy");
  py::object frame = py::module_::import("pandas").attr("DataFrame");
  py::dict fields = registry.attr("__dict__");
  py::object id = builtins("id");
  py::dict memo;
  for (auto item : fields) {
    py::handle v = item.second;
    if (py::isinstance(v, frame)) {
      memo[id(v)] = v.attr("copy")("deep"_a = false);
    } else if (!py::isinstance<py::list>(v) && !py::isinstance<py::dict>(v)) {
      memo[id(v)] = v;
    }
  }
  return copy.attr("deepcopy")(fields, memo);
}

inline void put_back(py::handle registry, py::dict state) {
  py::dict fields = registry.attr("__dict__");
  fields.clear();
  fields.attr("update")(state);
}

// The states of several registries when it was made; put_back() returns every registry to it.
class Undo {
 public:
  explicit Undo(py::handle registries) : regs_(py::reinterpret_borrow<py::object>(registries)) {
    for (py::handle r : regs_) states_.append(state_of(r));
  }
  void put_back() const {
    for (size_t i = 0; i < regs_.size(); ++i) paritykit::put_back(regs_[i], states_[i]);
  }
  const py::list &registries() const { return regs_; }

 private:
  py::list regs_, states_;
};

// Runs `edit(registry)` on every registry in order; when one refuses, every registry is put back
// as it was and the refusal goes on to the caller.
template <class Edit>
void on_every(py::handle registries, Edit &&edit) {
  Undo undo(registries);
  try {
    for (py::handle r : undo.registries()) edit(r);
  } catch (py::error_already_set &) {
    undo.put_back();
    throw;
  }
}

// ---------------------------------------------------------------- registering a request's pairs

// A group value as the registry compares it: a range given as a list or a tuple is one value.
inline py::object value_key(py::handle v) {
  if (is_list(v)) return py::tuple(py::reinterpret_borrow<py::object>(v));
  return py::reinterpret_borrow<py::object>(v);
}

inline bool same_value(py::handle a, py::handle b) {
  int eq = PyObject_RichCompareBool(value_key(a).ptr(), value_key(b).ptr(), Py_EQ);
  if (eq < 0) PyErr_Clear();
  return eq == 1;
}

// The pair at the end of a registry's lists: (category, reference name, protected name).
inline py::tuple last_pair(py::handle registry) {
  py::list c(registry.attr("group_categories")), r(registry.attr("reference_groups")), p(registry.attr("protected_groups"));
  py::ssize_t last = static_cast<py::ssize_t>(c.size()) - 1;
  return py::make_tuple(c[last], r[last], p[last]);
}

// Whether the registry holds the pair of these names.
inline bool holds(py::handle registry, py::handle names) {
  py::list c(registry.attr("group_categories")), r(registry.attr("reference_groups")), p(registry.attr("protected_groups"));
  for (size_t i = 0; i < c.size(); ++i) {
    if (py_eq(py::make_tuple(c[i], r[i], p[i]), names)) return true;
  }
  return false;
}

// Registers entry k of a request on one registry: a weighted pair, or the column's reference group
// (unless it is already the column's reference) and then the protected group.
inline void register_entry(py::handle registry, py::handle category, py::handle reference, py::handle protected_,
                           bool weighted) {
  if (weighted) {
    registry.attr("add_weighted_pair")(reference, protected_, category);
    return;
  }
  py::dict current = registry.attr("reference_value_dict");
  bool same_reference = current.contains(category) && same_value(current[category], reference);
  if (!same_reference) registry.attr("add_reference")("column"_a = category, "reference"_a = reference);
  registry.attr("add_protected")("column"_a = category, "protected"_a = protected_);
}

// Registers the pairs a request names on every registry (the first registry decides what is
// already there), skipping the pairs that an earlier request registered and that are still held;
// `owner._request_pairs` records, for each request entry, the names its pair was registered under.
// The lists are checked first (pairs_given); a refusal by any registry puts every registry back as
// it was, and the record too. Returns whether the request named pairs.
inline bool register_pairs(py::handle owner, py::handle registries, py::handle category, py::handle reference,
                           py::handle protected_, py::handle weighted) {
  if (!pairs_given(category, reference, protected_, weighted)) return false;
  py::list regs(py::reinterpret_borrow<py::object>(registries));
  if (regs.size() == 0) return true;
  if (!py::hasattr(owner, "_request_pairs")) owner.attr("_request_pairs") = py::list();
  py::list record = owner.attr("_request_pairs");
  py::list cats(py::reinterpret_borrow<py::object>(category)), refs(py::reinterpret_borrow<py::object>(reference)),
      pros(py::reinterpret_borrow<py::object>(protected_));
  std::vector<bool> by_weight(cats.size(), false), skip(cats.size(), false);
  std::vector<py::tuple> keys;
  for (size_t k = 0; k < cats.size(); ++k) {
    by_weight[k] = weighted_at(weighted, py::ssize_t(k));
    keys.push_back(py::make_tuple(cats[k], value_key(refs[k]), value_key(pros[k]), py::bool_(by_weight[k])));
    for (py::handle entry : record) {
      if (py_eq(entry[py::int_(0)], keys[k]) && holds(regs[0], entry[py::int_(1)])) skip[k] = true;
    }
    for (size_t j = 0; j < k; ++j) skip[k] = skip[k] || py_eq(keys[j], keys[k]);  // named twice in one request
  }
  py::list learned;
  on_every(regs, [&](py::handle registry) {
    const bool first = registry.is(regs[0]);
    for (size_t k = 0; k < cats.size(); ++k) {
      if (skip[k]) continue;
      register_entry(registry, cats[k], refs[k], pros[k], by_weight[k]);
      if (first) learned.append(py::make_tuple(keys[k], last_pair(registry)));
    }
  });
  for (py::handle entry : learned) record.append(entry);
  return true;
}

// ---------------------------------------------------------------- favourable setting

// Refuses a favourable class other than 0 or 1 and a threshold that is not a finite number, or,
// for a classifier (whose predictions are probabilities), one outside 0 to 1. None passes: it
// stands for the stored or the default value.
inline void check_favorable(py::handle favorable_class, py::handle favorable_threshold, bool classifier) {
  args::check(args::one_of(py::make_tuple(0, 1)), favorable_class, "favorable_class");
  args::check(args::finite_real(), favorable_threshold, "favorable_threshold");
  if (classifier && !favorable_threshold.is_none()) {
    const double t = args::as_real(favorable_threshold);
    if (t < 0 || t > 1) refuse(kThresholdRange, favorable_threshold);
  }
}

}  // namespace quib::paritykit
