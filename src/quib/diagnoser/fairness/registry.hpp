// Part of quib.diagnoser.fairness: Fairness's prediction frame (fit) and its registry of pairs: the groups of one column, weighted pairs, the group table and pair removal.
#pragma once

#include "common.hpp"

namespace {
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
  self.attr(quib::paritykit::kWeightedPairs) = py::list();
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
  // A frame already in that order is read as it is, not copied column by column.
  if (quib::py_eq(py::list(x.attr("columns")), names)) return x;
  return x[names];
}

// A feature's name for the refusals: the model's name of column j, or j.
py::object feature_at(py::handle self, std::size_t j, std::size_t columns) {
  py::list names(self.attr("feature_names"));
  return names.size() == columns ? py::object(names[j]) : py::object(py::int_(j));
}

// The first cell of x that is not a number (a text, a date) or is infinite, refused by its
// feature's name and row; a missing value is the model's to take (a pipeline that fills it) or
// to refuse.
void check_values(py::handle self, py::object x) {
  py::object values;
  try {
    values = np().attr("asarray")(x, "dtype"_a = "float64");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    py::object cells = np().attr("asarray")(x, "dtype"_a = "object");
    const std::size_t columns = cells.attr("shape")[py::int_(1)].cast<std::size_t>();
    for (std::size_t j = 0; j < columns; ++j) {
      py::object column = pd().attr("Series")(cells[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]);
      py::object numbers = pd().attr("to_numeric")(column, "errors"_a = "coerce");
      py::object bad = np().attr("flatnonzero")(numbers.attr("isna")().attr("__and__")(column.attr("notna")()));
      if (py::len(bad) != 0) {
        py::object row = bad[py::int_(0)];
        fail(kNotANumber, feature_at(self, j, columns), column.attr("iloc")[row], row);
      }
    }
    return;
  }
  // Most tables hold no infinity, which their extremes past the missing values tell without a copy;
  // only one that does is searched for the first.
  const double hi = py::float_(np().attr("fmax").attr("reduce")(values, "axis"_a = py::none())).cast<double>();
  const double lo = py::float_(np().attr("fmin").attr("reduce")(values, "axis"_a = py::none())).cast<double>();
  if (!std::isinf(hi) && !std::isinf(lo)) return;
  py::object where = np().attr("argwhere")(np().attr("isinf")(values));
  if (py::len(where) != 0) {
    py::object first = where[py::int_(0)];
    const long row = first[py::int_(0)].cast<long>(), j = first[py::int_(1)].cast<long>();
    py::object value = values[py::make_tuple(row, j)];
    fail(kInfinite, feature_at(self, std::size_t(j), values.attr("shape")[py::int_(1)].cast<std::size_t>()),
         py::str(value), row);
  }
}

// The model's predictions of x; a model that refuses x's missing values is refused naming the
// first of them, not in its own library's words: its feature, and its row by the label of `rows`
// (x itself, or the user's table beside it) where that has labels. A pipeline's desk names the
// row again as its data set labels it.
py::object predictions(py::handle self, py::handle method, py::object x, py::handle rows) {
  try {
    return np().attr("asarray")(G("model_method")(self.attr("estimator"), method, "held"_a = false)(x));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;
    py::object values;
    try {
      values = np().attr("asarray")(x, "dtype"_a = "float64");
    } catch (py::error_already_set &) {
      throw e;
    }
    py::object where = np().attr("argwhere")(np().attr("isnan")(values));
    if (py::len(where) == 0) throw e;
    py::object first = where[py::int_(0)];
    py::object feature =
        feature_at(self, first[py::int_(1)].cast<std::size_t>(), values.attr("shape")[py::int_(1)].cast<std::size_t>());
    py::int_ row(first[py::int_(0)]);
    py::object fields = py::make_tuple("x", feature, G("table_row")(rows, row));
    quib::raise(G("QuibError"), G("row_refusal")(py::str(quib::messages::MODEL_NO_MISSING), fields, py::none(),
                                                 py::make_tuple(2, row), "error"_a = G("QuibError")));
  }
}

py::object fairness_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object ori_x) {
  py::object estimator = self.attr("estimator");
  if (py::isinstance<py::type>(estimator) || !py::hasattr(estimator, "predict")) fail(kNotAModel, estimator);
  quib::args::check(quib::args::listing(), self.attr("feature_names"), "feature_names", true);
  if (!py::hasattr(x, "columns")) {
    try {
      if (np().attr("asarray")(x).attr("ndim").cast<int>() != 2) fail(kNotRows, x);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_ValueError)) throw;
      fail(kNotRows, py::str("rows of different lengths"));
    }
  }
  x = by_name(self, x);
  check_values(self, x);
  // The rows as a refusal names them: x's own labels, or those of the user's table beside it.
  py::handle rows = py::hasattr(x, "index") || ori_x.is_none() ? py::handle(x) : py::handle(ori_x);
  py::object pred;
  if (regressor(self)) {
    pred = predictions(self, py::str("predict"), x, rows).attr("astype")("float64").attr("ravel")();
    py::object scaler = target_scaler(self.attr("y_transformer"));
    if (!scaler.is_none()) {
      pred = np().attr("asarray")(scaler.attr("inverse_transform")(pred.attr("reshape")(-1, 1))).attr("ravel")();
    }
  } else {
    py::object proba = predictions(self, py::str("predict_proba"), x, rows);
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
    // Lined up by position: the predictions belong to the rows in the order given. The frame
    // shares the caller's columns rather than copying them; a column of decimals, or a nullable or
    // pyarrow column, is held as the data set holds it (a decimal amount a number), on a copy.
    df = quib::paritykit::frame_with(G("plain_table")(ori_x), py::str(kPrediction), pred);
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

// A group's name, by the kit's rule; a range's form is refused before it is named.
std::string group_name(py::handle column, py::handle value, bool categorical) {
  if (!categorical) bounds_of(value);
  return quib::paritykit::group_name(column, value, categorical);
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

// The codes of a one-dimensional array of Python objects in order of first appearance (-1 for a
// missing value, as pd.isna tells it), its distinct values (equal values, as a dictionary tells
// them, share one) and the first row of each. A column holds few distinct values, often in the
// same objects row after row: an object seen lately is known by its address, without hashing or
// comparing it; any other is looked up by value, and asked whether it is missing only when its
// value is new.
struct Coded {
  quib::larray codes;
  py::list found;
  std::vector<py::ssize_t> first_row;
  // With `hold`, every object met at a new address (some more than once): while they are held, no
  // object of the column can be freed and another take its address.
  py::list met;
};

Coded object_codes(const py::array &values, bool hold = false) {
  const py::ssize_t n = values.size();
  Coded out{quib::larray(n), py::list(), {}, py::list()};
  std::int64_t *codes = out.codes.mutable_data();
  py::dict code_of;  // value -> code
  py::object isna = pd().attr("isna");
  // The last objects seen, by address: a small table that never grows with the rows.
  constexpr std::size_t kSlots = 256;
  PyObject *slot_object[kSlots] = {};
  std::int64_t slot_code[kSlots] = {};
  const char *base = static_cast<const char *>(values.data());
  const py::ssize_t stride = values.strides(0);
  for (py::ssize_t i = 0; i < n; ++i) {
    PyObject *item = *reinterpret_cast<PyObject *const *>(base + i * stride);
    const std::size_t slot = (reinterpret_cast<std::uintptr_t>(item) >> 4) % kSlots;
    if (slot_object[slot] == item) {
      codes[i] = slot_code[slot];
      continue;
    }
    py::handle value(item);
    if (hold) out.met.append(value);
    std::int64_t code;
    PyObject *known = PyDict_GetItemWithError(code_of.ptr(), item);
    if (known != nullptr) {
      code = PyLong_AsLongLong(known);
    } else if (PyErr_Occurred()) {
      throw py::error_already_set();
    } else if (py::bool_(isna(value))) {
      code = -1;
    } else {
      code = std::int64_t(out.found.size());
      code_of[value] = py::int_(code);
      out.found.append(value);
      out.first_row.push_back(i);
    }
    slot_object[slot] = item;
    slot_code[slot] = code;
    codes[i] = code;
  }
  return out;
}

// The rows of every code (codes from 0 to k - 1, -1 for none): all rows laid code by code, each
// code's in ascending order (`order`), code c's at order[starts[c]:starts[c + 1]].
std::pair<quib::larray, quib::larray> rows_by_code(const quib::larray &codes, std::size_t k) {
  const py::ssize_t n = codes.size();
  quib::larray starts(static_cast<py::ssize_t>(k + 1));
  std::int64_t *at = starts.mutable_data();
  std::fill(at, at + k + 1, 0);
  const std::int64_t *c = codes.data();
  for (py::ssize_t i = 0; i < n; ++i) {
    if (c[i] >= 0) ++at[c[i] + 1];
  }
  for (std::size_t j = 0; j < k; ++j) at[j + 1] += at[j];
  quib::larray order(static_cast<py::ssize_t>(at[k]));
  std::int64_t *o = order.mutable_data();
  std::vector<std::int64_t> next(at, at + k);
  for (py::ssize_t i = 0; i < n; ++i) {
    if (c[i] >= 0) o[next[std::size_t(c[i])]++] = i;
  }
  return {order, starts};
}

// The engine's cache of coded columns (column_codes), made on first use.
py::dict codes_cache(py::object self) {
  py::object cache = py::getattr(self, "_column_codes", py::none());
  if (cache.is_none()) {
    cache = py::make_tuple(py::dict());
    self.attr("_column_codes") = cache;
  }
  return cache[py::int_(0)];
}

// The column's values as a contiguous one-dimensional numpy array, or None (an extension array).
py::object held_array(py::handle values) {
  if (py::isinstance(values.attr("dtype"), np().attr("dtype"))) {
    py::array a = np().attr("asarray")(values);
    if (a.ndim() == 1 && (a.flags() & py::array::c_style)) return std::move(a);
  }
  return py::none();
}

// The cached rows by value of the column (order, starts, values) when it still holds what was
// coded, else None.
py::object known_codes(py::object self, py::handle column, py::handle held) {
  py::dict known = codes_cache(self);
  if (held.is_none() || !known.contains(column)) return py::none();
  py::tuple entry = known[column];
  py::array before = entry[0], now = py::reinterpret_borrow<py::array>(held);
  if (before.nbytes() == now.nbytes() && quib::py_eq(entry[4], now.attr("dtype")) &&
      std::memcmp(before.data(), now.data(), static_cast<std::size_t>(now.nbytes())) == 0) {
    return py::make_tuple(entry[1], entry[2], entry[3]);
  }
  return py::none();
}

// The rows of every distinct value of a column of text or other objects, and those values
// (pd.factorize's), made once per stored column: every group of the column is then the rows of
// one value, found without comparing the column's objects again. A column is known again by its
// bytes (for text, the objects' addresses): the cache keeps a copy of the column it coded, and one
// comparison of memory tells whether the column still holds those objects, also when the storage
// shared with the caller's frame was written in place. For objects the copy is of the addresses'
// bytes, not an array of objects (which would take a reference per row, and give each back when
// the cache goes): the objects met at each new address are held instead, so that an address seen
// again is still the same object. The cache is kept in a tuple, which a registry's saved state
// shares instead of copying. Columns not held as contiguous numpy arrays (extension arrays) are
// coded anew.
py::tuple column_codes(py::object self, py::handle column, py::handle values) {
  py::dict known = codes_cache(self);
  py::object held = held_array(values);
  py::object hit = known_codes(self, column, held);
  if (!hit.is_none()) return hit;
  quib::larray codes;
  py::object uniques;
  // What the cache keeps of the column to know it again, and what it holds alive for that.
  py::object seen = py::none(), alive = py::none();
  if (!held.is_none() && quib::str_eq(held.attr("dtype").attr("kind"), "O") && py::len(held.attr("shape")) == 1) {
    Coded coded = object_codes(held, true);
    uniques = np().attr("empty")(coded.found.size(), "dtype"_a = "object");
    for (std::size_t k = 0; k < coded.found.size(); ++k) uniques[py::int_(k)] = coded.found[k];
    codes = coded.codes;
    const py::array objects = py::reinterpret_borrow<py::array>(held);
    py::array_t<std::uint8_t> pointers(objects.nbytes());
    std::memcpy(pointers.mutable_data(), objects.data(), static_cast<std::size_t>(objects.nbytes()));
    seen = pointers;
    alive = coded.met;
  } else {
    py::tuple factored = pd().attr("factorize")(values);
    codes = quib::larray(factored[0]);
    uniques = factored[1];
  }
  auto [order, starts] = rows_by_code(codes, py::len(uniques));
  py::tuple grouped = py::make_tuple(order, starts, uniques);
  if (!held.is_none()) {
    if (seen.is_none()) seen = held.attr("copy")();
    known[column] = py::make_tuple(seen, order, starts, uniques, held.attr("dtype"), alive);
  }
  return grouped;
}

// The column of df a group is defined on; a column the frame lacks (a column that is not a model
// feature, when the engine holds the model's units) is refused by name, and so is one holding
// binary data, lists or structs, which no group can be one of. A column whose rows by value are
// cached as they were coded was checked when it was coded: the groups of one column check it once.
py::object group_column(py::object self, py::handle column) {
  py::object df = self.attr("df");
  if (df.is_none() || !contains(df.attr("columns"), column)) quib::paritykit::refuse(quib::paritykit::kNoColumn, column);
  py::object values = df[column];
  if (known_codes(self, column, held_array(values)).is_none()) {
    G("refuse_unreadable")(values, py::str("Group column {!r}").format(column));
  }
  return values;
}

// The group's rows of df, ascending; a group of no row is refused, naming the column and what it
// holds.
py::object membership(py::object self, py::handle column, py::handle value, bool categorical) {
  namespace kit = quib::paritykit;
  py::object values = group_column(self, column);
  py::object numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
  py::object member;
  if (categorical) {
    if (kit::is_list(value)) kit::refuse(kit::kCategoryForm, value, column);
    if (py::bool_(numeric(values))) {
      member = np().attr("flatnonzero")(np().attr("asarray")(values.attr("__eq__")(value), "dtype"_a = "bool"));
    } else {
      // The distinct values equal to the group's value, compared as the column would compare them.
      py::tuple grouped = column_codes(self, column, values);
      py::object equal = pd().attr("Series")(grouped[2]).attr("__eq__")(value);
      py::list parts;
      py::object starts = grouped[1];
      for (py::handle hit : np().attr("flatnonzero")(np().attr("asarray")(equal, "dtype"_a = "bool"))) {
        const std::int64_t k = py::int_(py::reinterpret_borrow<py::object>(hit)).cast<std::int64_t>();
        parts.append(grouped[0][py::slice(starts[py::int_(k)], starts[py::int_(k + 1)], py::none())]);
      }
      if (parts.size() == 0) {
        member = np().attr("empty")(0, "dtype"_a = "int64");
      } else {
        member = parts.size() == 1 ? py::object(parts[0]) : np().attr("sort")(np().attr("concatenate")(parts));
      }
    }
  } else {
    auto [lo, hi] = bounds_of(value);
    if (!py::bool_(numeric(values))) kit::refuse(kRangeOnText, value, column);
    member = np().attr("flatnonzero")(
        np().attr("asarray")(quib::ge(values, lo).attr("__and__")(quib::lt(values, hi)), "dtype"_a = "bool"));
  }
  if (py::len(member) == 0) {
    py::object numeric = pd().attr("api").attr("types").attr("is_numeric_dtype");
    std::string why = py::str(kit::kNoRow).format(value, column, holding(values)).cast<std::string>();
    if (py::isinstance<py::str>(value) && py::bool_(numeric(values))) why += kit::kCodedHint;
    quib::raise("QuibError", why);
  }
  return member;
}

bool same_values(py::handle self, py::handle name, py::handle values) {
  py::object held = np().attr("asarray")(self.attr("df")[name], "dtype"_a = "float64");
  py::object given = np().attr("asarray")(values, "dtype"_a = "float64");
  return py::bool_(np().attr("array_equal")(held, given, "equal_nan"_a = true));
}

// Whether the column `name` is the indicator of exactly the member rows.
bool same_rows(py::handle self, py::handle name, py::handle rows) {
  py::object indicator = np().attr("zeros")(py::len(self.attr("df")));
  indicator[rows] = 1.0;
  return same_values(self, name, indicator);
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
void check_name(py::handle self, py::handle name, py::handle rows, py::handle leaving) {
  if (has_column(self, name) && !same_rows(self, name, rows) && in_use(self, name, leaving)) {
    fail(kNameTaken, name);
  }
}

// Writes the group's indicator column (from its member rows): appended behind the others, or
// rebuilt when a column of that name holds other rows (a name whose pairs are gone, set again for
// a different range).
void put_column(py::object self, py::handle name, py::handle rows) {
  if (has_column(self, name) && same_rows(self, name, rows)) return;
  py::object df = self.attr("df");
  self.attr("df") = quib::paritykit::frame_with(df, name, quib::paritykit::indicator_column(rows, py::len(df)));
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
  // A removed weighted pair's protected name may come back as a pair of groups.
  if (py::hasattr(self, quib::paritykit::kWeightedPairs)) {
    py::list kept;
    for (py::handle name : self.attr(quib::paritykit::kWeightedPairs)) {
      if (p.contains(name)) kept.append(name);
    }
    self.attr(quib::paritykit::kWeightedPairs) = kept;
  }
}

py::object fairness_add_reference(py::object self, py::object column, py::object reference) {
  quib::paritykit::check_one_name(column, "column");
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
  quib::paritykit::check_one_name(column, "column");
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
  namespace kit = quib::paritykit;
  if (category.is_none()) category = py::str(kByWeights);
  kit::check_one_name(category, "category");
  py::object df = self.attr("df");
  kit::check_weight_columns(df, reference, protected_);
  py::str ref_name(text(category) + ":" + text(reference));
  py::str pro_name(text(category) + ":" + text(protected_));
  if (contains(self.attr("protected_groups"), pro_name)) fail(kRepeatedProtected);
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
  kit::check_finite_weights(reference, ref_values);
  kit::check_finite_weights(protected_, pro_values);
  // A derived weight column may only take the place of the same weights written before.
  for (auto [name, values] : {std::pair<py::handle, py::handle>{ref_name, ref_values}, {pro_name, pro_values}}) {
    if (has_column(self, name) && !same_values(self, name, values)) fail(kWeightClash, name);
  }
  self.attr("group_categories").attr("append")(category);
  self.attr("weighted_group").attr("append")(category);
  self.attr(quib::paritykit::kWeightedPairs).attr("append")(pro_name);
  self.attr("protected_groups").attr("append")(pro_name);
  self.attr("reference_groups").attr("append")(ref_name);
  self.attr("reference_value_dict")[category] = reference;
  self.attr("initial_value_dict")[ref_name] = reference;
  self.attr("initial_value_dict")[pro_name] = protected_;
  df = quib::paritykit::frame_with(df, ref_name, ref_values);
  self.attr("df") = quib::paritykit::frame_with(df, pro_name, pro_values);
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

}  // namespace
