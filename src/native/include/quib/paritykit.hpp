// The fairness desk kit: what the fairness desks over several models' registries (the comparison)
// and over an outside engine's registry do the same way: the arguments of their dispatcher, the
// registration of the group pairs a request names, the group operations and the favourable setting.
//
// A request names its pairs by three parallel lists, group_category, reference_group and
// protected_group (entry k: a column, its reference group, its protected group), and the positions
// in `weighted` whose pair is given by two weight columns instead. The lists are checked before
// anything is registered; a pair already registered is skipped, so repeating a request is no
// error; and one request changes every registry or none: a refusal by any registry puts every
// registry back as it was before the request.
//
// Layer: a kit beside the desk kit. It reads the desk module's QuibError, TestResult, REG_METRICS and
// CLS_METRICS, which every fairness desk binds.
#pragma once

#include <quib/args.hpp>
#include <quib/desk.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>

#include <string>
#include <vector>

namespace quib::paritydesk {
namespace py = pybind11;
using namespace pybind11::literals;

// Fields: the three lengths.
inline const char *kPairLengths =
    "group_category, reference_group and protected_group must hold one entry per pair: got {}, {} and {} entries.";
// Fields: the argument's name and value.
inline const char *kPairList = "{} must be a list, not {!r}.";
// Fields: the last position of group_category and the refused item.
inline const char *kWeightedPosition = "Invalid item of weighted: {!r}. Choose positions of group_category, 0 to {}.";
inline const char *kWeightedNoPairs = "Invalid item of weighted: {!r}. group_category holds no pair.";

inline bool is_list(py::handle v) { return py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v); }

// Whether the request registers pairs (all three lists given); refuses lists of different
// lengths and weighted items that are not positions of group_category, before any registration.
inline bool pairs_given(py::handle category, py::handle reference, py::handle protected_, py::handle weighted) {
  const std::pair<const char *, py::handle> lists[] = {
      {"group_category", category}, {"reference_group", reference}, {"protected_group", protected_}, {"weighted", weighted}};
  for (const auto &item : lists) {
    if (!item.second.is_none() && !is_list(item.second)) {
      raise("QuibError", py::str(kPairList).format(item.first, item.second).cast<std::string>());
    }
  }
  if (category.is_none() || reference.is_none() || protected_.is_none()) return false;
  const py::ssize_t n = py::len(category);
  if (py::len(reference) != n || py::len(protected_) != n) {
    raise("QuibError", py::str(kPairLengths).format(n, py::len(reference), py::len(protected_)).cast<std::string>());
  }
  if (!weighted.is_none()) {
    for (py::handle k : weighted) {
      bool position = py::isinstance<py::int_>(k) && !py::isinstance<py::bool_>(k);
      if (position) position = k.cast<long long>() >= 0 && k.cast<long long>() < n;
      if (!position && n == 0) raise("QuibError", py::str(kWeightedNoPairs).format(k).cast<std::string>());
      if (!position) raise("QuibError", py::str(kWeightedPosition).format(k, n - 1).cast<std::string>());
    }
  }
  return true;
}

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

// Runs `edit(registry)` on every registry in order; when one refuses, every registry is put back
// as it was and the refusal goes on to the caller.
template <class Edit>
void on_every(py::handle registries, Edit &&edit) {
  py::list regs(py::reinterpret_borrow<py::object>(registries));
  py::list states;
  for (py::handle r : regs) states.append(state_of(r));
  try {
    for (py::handle r : regs) edit(r);
  } catch (py::error_already_set &) {
    for (size_t i = 0; i < regs.size(); ++i) put_back(regs[i], states[i]);
    throw;
  }
}

// A group value as the registry compares it: a range given as a list or a tuple is one value.
inline py::object value_key(py::handle v) {
  if (is_list(v)) return py::tuple(py::reinterpret_borrow<py::object>(v));
  return py::reinterpret_borrow<py::object>(v);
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
  bool same_reference = current.contains(category) && py_eq(value_key(current[category]), value_key(reference));
  if (!same_reference) registry.attr("add_reference")("column"_a = category, "reference"_a = reference);
  registry.attr("add_protected")("column"_a = category, "protected"_a = protected_);
}

// Registers the pairs a request names on every registry (the first registry decides what is
// already there), skipping the pairs that an earlier request registered and that are still held;
// `owner._request_pairs` records, for each request entry, the names its pair was registered under.
// A refusal by any registry puts every registry back as it was, and the record too.
inline void register_pairs(py::handle owner, py::handle registries, py::handle category, py::handle reference,
                           py::handle protected_, py::handle weighted) {
  py::list regs(py::reinterpret_borrow<py::object>(registries));
  if (regs.size() == 0) return;
  if (!py::hasattr(owner, "_request_pairs")) owner.attr("_request_pairs") = py::list();
  py::list record = owner.attr("_request_pairs");
  py::list cats(py::reinterpret_borrow<py::object>(category)), refs(py::reinterpret_borrow<py::object>(reference)),
      pros(py::reinterpret_borrow<py::object>(protected_));
  std::vector<bool> by_weight(cats.size(), false), skip(cats.size(), false);
  std::vector<py::tuple> keys;
  for (size_t k = 0; k < cats.size(); ++k) {
    if (!weighted.is_none()) {
      for (py::handle w : weighted) by_weight[k] = by_weight[k] || w.cast<long long>() == static_cast<long long>(k);
    }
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
}

// ---------------------------------------------------------------- the dispatcher

// Where a desk's request reads its data set: the pipeline's, or the first model's.
using DatasetOf = py::object (*)(py::handle self);

// The arguments of a fairness dispatcher after show, in its signature's order, with their kinds:
// the metric among `metrics`, the segment feature among `segment_features` (required for
// "segmented"), the group columns among the data set's columns, the performance metric among the
// task's. The group lists and `weighted` are checked together by settle().
inline desk::Table &declare_request(desk::Table &t, desk::Members metrics, desk::Members segment_features,
                                    DatasetOf dataset, py::object figsize) {
  namespace args = quib::args;
  desk::Members columns = [dataset](py::handle self) -> py::object {
    return builtins("list")(dataset(self).attr("columns"));
  };
  desk::Members performance = [dataset](py::handle self) -> py::object {
    bool regression = str_eq(dataset(self).attr("task_type"), "regression");
    return builtins("list")(G(regression ? "REG_METRICS" : "CLS_METRICS"));
  };
  return t.takes("metric", py::str("AIR")).kind(args::one_of, std::move(metrics))
      .takes("favorable_class", py::int_(1)).kind(args::one_of(desk::listed(0, 1)))
      .takes("segment_feature", py::none()).kind_in({"segmented"}, args::one_of, std::move(segment_features), true)
      .takes("group_category", py::none()).kind(args::names, columns)
      .takes("reference_group", py::none())
      .takes("protected_group", py::none())
      .takes("favorable_threshold", py::float_(0.5)).kind(args::finite_real())
      .takes("metric_threshold", py::float_(0.8)).kind(args::finite_real())
      .takes("segment_bins", py::int_(5)).kind(args::positive_int())
      .takes("performance_metric", py::none()).kind(args::one_of, performance)
      .takes("weighted", py::none())
      .common("original_scale")
      .takes("figsize", std::move(figsize)).kind(args::size());
}

// The checks of the table, then the group lists together.
inline void settle(py::handle self, py::dict &request, const desk::Table &table) {
  table.validate(self, request);
  pairs_given(request["group_category"], request["reference_group"], request["protected_group"], request["weighted"]);
}

// ---------------------------------------------------------------- favourable setting

// Keeps each value given; a None keeps the stored one (self.favorable_class, self.favorable_threshold).
inline void set_favorable(py::object self, py::object favorable_class, py::object favorable_threshold) {
  if (!favorable_class.is_none()) self.attr("favorable_class") = favorable_class;
  if (!favorable_threshold.is_none()) self.attr("favorable_threshold") = favorable_threshold;
}

// The request's favourable class and threshold, or the stored ones where the request has none
// (class 1 when none was ever given).
inline std::pair<py::object, py::object> favorable(py::handle self, py::object favorable_class, py::object threshold) {
  if (favorable_class.is_none()) favorable_class = self.attr("favorable_class");
  if (favorable_class.is_none()) favorable_class = py::int_(1);
  if (threshold.is_none()) threshold = self.attr("favorable_threshold");
  return {favorable_class, threshold};
}

// ---------------------------------------------------------------- group operations

// The registries a desk edits: every model's, in the models' order (the getters read the first).
using RegistriesOf = py::list (*)(py::handle self);

// Binds set_favorable and the group operations: the three adding edits (wrapped by seal() with
// safe_execute, returning an empty TestResult), remove_pair, and the getters of the first registry.
// Every edit goes to every registry, or to none when one refuses it.
inline void def_group_operations(ClassBuilder &api, RegistriesOf registries) {
  py::object none = py::none();
  auto first = [registries](py::handle self) { return py::object(registries(self)[0]); };
  api.def("set_favorable", &set_favorable, py::arg("favorable_class") = none, py::arg("favorable_threshold") = none,
          "Store the favourable class and threshold used where a request gives none.")
      .def("add_reference",
           [registries](py::object self, py::object column, py::object reference) {
             on_every(registries(self), [&](py::handle r) {
               r.attr("add_reference")("column"_a = column, "reference"_a = reference);
             });
             return G("TestResult")();
           },
           py::arg("column"), py::arg("reference"), "Add a reference group.")
      .def("add_protected",
           [registries](py::object self, py::object column, py::object protected_) {
             on_every(registries(self), [&](py::handle r) {
               r.attr("add_protected")("column"_a = column, "protected"_a = protected_);
             });
             return G("TestResult")();
           },
           py::arg("column"), py::arg("protected"), "Add a protected group against the column's reference group.")
      .def("add_weighted_pair",
           [registries](py::object self, py::object reference, py::object protected_, py::object category) {
             on_every(registries(self), [&](py::handle r) { r.attr("add_weighted_pair")(reference, protected_, category); });
             return G("TestResult")();
           },
           py::arg("reference"), py::arg("protected"), py::arg("category") = none,
           "Add a pair given by two weight columns.")
      .def("remove_pair",
           [registries](py::object self, py::object remove_id) {
             on_every(registries(self), [&](py::handle r) { r.attr("remove_pair")("remove_id"_a = remove_id); });
           },
           py::arg("remove_id"), "Remove the pair at a position of the pair table.")
      .def("get_categories", [first](py::object self) { return first(self).attr("group_categories"); },
           "The category of every registered pair.")
      .def("get_reference", [first](py::object self) { return first(self).attr("reference_groups"); },
           "The reference group of every registered pair.")
      .def("get_protected", [first](py::object self) { return first(self).attr("protected_groups"); },
           "The protected group of every registered pair.")
      .def("get_group_df", [first](py::object self) { return first(self).attr("get_group_df")(); },
           "The table of the registered pairs.")
      .def("get_df", [first](py::object self) { return first(self).attr("df"); },
           "The frame of the rows, the predictions and the group columns (the first model's).");
}

}  // namespace quib::paritydesk
