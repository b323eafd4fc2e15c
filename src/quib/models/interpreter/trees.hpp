// Part of quib.models.interpreter: what TreeInterpreter and FIGSInterpreter compute. A single
// tree is treated as a tree-sum of one tree, so both share the decision-path and sub-tree results
// and differ only in where their trees come from; FIGS adds tree importances and the leaf heat
// map, whose leaf order follows quib.models.utils so that the heat map rows, the binary matrix and
// the dendrogram line up.
#pragma once

#include "common.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

// ---------------------------------------------------------------- TreeInterpreter

void tree_init_params(py::object self, py::object estimator) {
  check_fitted(estimator, "tree_");
  self.attr("estimator") = estimator;
  self.attr("feature_names_") = estimator.attr("feature_names_");
  self.attr("feature_types_") = estimator.attr("feature_types_");
  self.attr("children_left_") = quib::listed(estimator.attr("tree_").attr("children_left"));
  self.attr("children_right_") = quib::listed(estimator.attr("tree_").attr("children_right"));
  self.attr("max_depth_") = quib::listed(estimator.attr("get_depth")());
  self.attr("criterion_") = estimator.attr("criterion");
  self.attr("tree_importance_") = np().attr("array")(quib::listed(1.0));
  self.attr("sklearn_trees_") = quib::listed(estimator);
}

void tree_init(py::object self, py::object estimator, py::kwargs) { self.attr("init_params")(estimator); }

void tree_global_interpret(py::object, py::kwargs) {}

std::vector<std::int64_t> int_vector(py::handle a) {
  quib::larray arr = quib::larray::ensure(a);
  if (!arr) throw py::error_already_set();
  return std::vector<std::int64_t>(arr.data(), arr.data() + arr.size());
}

// value[key] = self.<attribute> for each (key, attribute), in order: results share the
// interpreter's own objects.
void put_attrs(py::dict &value, py::handle self, std::initializer_list<std::pair<const char *, const char *>> items) {
  for (const auto &[key, attribute] : items) value[key] = self.attr(attribute);
}

// A decision path with the siblings of its nodes: the view shows where the sample went and what
// it passed by; the off-path splits are marked so the view can say that they lead further down.
const char *kMissingValue =
    "X holds a missing or infinite value in column {!r}, which the model cannot predict from: fill it first.";

// Rows for a view of a tree-sum model: every value finite, as the model's own predict takes them
// (its trees would send a missing value down a path the model never predicts with). A single
// tree routes missing values as its predict does, so its rows are taken as they are.
py::object finite_rows(py::handle self, py::object X) {
  X = table_of(self, X);
  if (!py::hasattr(self, "trees_")) return X;
  py::object bad = np().attr("logical_not")(np().attr("isfinite")(X)).attr("any")("axis"_a = 0);
  if (py::bool_(bad.attr("any")())) {
    py::ssize_t j = py::int_(np().attr("argmax")(bad)).cast<py::ssize_t>();
    py::object names = self.attr("feature_names_");
    py::object label = j < static_cast<py::ssize_t>(py::len(names)) ? py::object(names[py::int_(j)]) : py::object(py::int_(j));
    quib::raise("QuibError", py::str(kMissingValue).format(label));
  }
  return X;
}

py::object tree_get_local_tree(py::object self, py::object X, py::object tree_idx) {
  X = finite_rows(self, X);
  py::list node_index, node_related, other;
  py::list lefts(self.attr("children_left_")), rights(self.attr("children_right_"));
  long ind = 0;
  for (py::handle tree : self.attr("sklearn_trees_")) {
    py::object indicator = tree.attr("decision_path")(X.attr("astype")(np().attr("float32")));
    py::object indptr = indicator.attr("indptr");
    py::object path = indicator.attr("indices")[py::slice(indptr[py::int_(0)].cast<py::ssize_t>(),
                                                         indptr[py::int_(1)].cast<py::ssize_t>(), 1)];
    node_index.append(path);
    std::vector<std::int64_t> p = int_vector(path), left = int_vector(lefts[ind]), right = int_vector(rights[ind]);
    const std::size_t n_nodes = left.size();
    std::vector<char> on_path(n_nodes, 0), related(n_nodes, 0);
    for (auto v : p) on_path[std::size_t(v)] = related[std::size_t(v)] = 1;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
      for (auto child : {left[std::size_t(p[k])], right[std::size_t(p[k])]}) {
        if (child >= 0) related[std::size_t(child)] = 1;
      }
    }
    py::list rel, off;
    for (std::size_t v = 0; v < n_nodes; ++v) {
      if (!related[v]) continue;
      rel.append(py::int_(v));
      if (!on_path[v] && left[v] != right[v]) off.append(py::int_(v));
    }
    node_related.append(rel);
    other.append(off);
    ++ind;
  }
  py::dict value;
  value["feature_names"] = self.attr("feature_names_");
  value["feature_values"] = X;
  value["tree_idx"] = tree_idx;
  value["node_index"] = node_index;
  value["node_related"] = node_related;
  value["node_other"] = other;
  put_attrs(value, self, {{"children_left", "children_left_"}, {"children_right", "children_right_"}, {"tree", "estimator"},
                          {"sklearn_trees", "sklearn_trees_"}, {"criterion", "criterion_"}});
  return result("local_tree", value);
}

py::object tree_get_global_tree(py::object self, py::object depth, py::object root, py::object tree_idx) {
  py::dict value;
  value["depth"] = depth;
  value["root"] = root;
  value["tree_idx"] = tree_idx;
  put_attrs(value, self, {{"feature_names", "feature_names_"}, {"children_left", "children_left_"},
                          {"children_right", "children_right_"}, {"max_depth", "max_depth_"}, {"tree", "estimator"},
                          {"sklearn_trees", "sklearn_trees_"}, {"criterion", "criterion_"}});
  return result("global_tree", value);
}

// ---------------------------------------------------------------- FIGSInterpreter

void figs_init_params(py::object self, py::object estimator) {
  check_fitted(estimator, "trees_");
  self.attr("estimator") = estimator;
  py::object e = self.attr("estimator");
  for (const char *name : {"feature_names_", "feature_types_", "sklearn_trees_", "trees_", "n_tree_"}) {
    self.attr(name) = e.attr(name);
  }
}

void figs_update_tree_importance(py::object self, py::object X) {
  py::list cols;
  for (py::handle item : self.attr("trees_").attr("items")()) {
    cols.append(np().attr("asarray")(item[py::int_(1)].attr("predict")(X)).attr("reshape")(-1, 1));
  }
  py::object n_tree = self.attr("n_tree_");
  long rows = py::len(cols) ? long(py::len(cols[0])) : 0;
  // With fewer than two rows no tree's predictions can vary: the importances are all zero, as
  // for trees that are constant on X, instead of the undefined sample variance.
  if (rows < 2) {
    self.attr("tree_importance_") = np().attr("zeros")(n_tree);
    return;
  }
  py::object pred = np().attr("hstack")(cols);
  py::object cov = np().attr("cov")(pred.attr("T")).attr("reshape")(n_tree, n_tree);
  py::object raw = np().attr("diag")(cov);
  normalise_into(self, "tree_importance_", raw, n_tree);
}

py::list figs_get_depths(py::object self) {
  py::list out;
  py::object trees = self.attr("trees_");
  for (py::handle key : trees) out.append(trees[key].attr("get_depth")());
  return out;
}

void figs_global_interpret(py::object self, py::object X, py::kwargs) {
  X = finite_rows(self, X);
  py::list lefts, rights;
  self.attr("children_left_") = lefts;
  self.attr("children_right_") = rights;
  self.attr("update_tree_importance")(X);
  for (py::handle tree : self.attr("sklearn_trees_")) {
    lefts.append(tree.attr("tree_").attr("children_left"));
    rights.append(tree.attr("tree_").attr("children_right"));
  }
  self.attr("max_depth_") = self.attr("get_depths")();
  self.attr("criterion_") = "squared_error";
}

// A leaf's value is the mean prediction of the rows reaching it (the binary matrix's columns
// scaled by their counts); the leaves by features matrix comes from the splits on the path.
py::object figs_get_tree_heatmap(py::object self, py::object depth, py::object root, py::object tree_idx, py::object X) {
  X = finite_rows(self, X);
  const long long trees = static_cast<long long>(py::len(self.attr("trees_")));
  quib::args::check(quib::args::int_between(0, trees - 1), tree_idx, "tree_idx", true);
  py::object tree = self.attr("trees_")[tree_idx];
  py::object y = tree.attr("predict")(X);
  py::object binary = np().attr("asarray")(tree.attr("get_binary_matrix")(X), "dtype"_a = "float64");
  py::tuple shape(binary.attr("shape"));
  long n = shape[0].cast<long>(), m = shape[1].cast<long>();
  py::object counts = binary.attr("T").attr("__matmul__")(np().attr("ones")(py::make_tuple(n, 1)));
  py::object z = np().attr("zeros")(py::make_tuple(n, m));
  for (long j = 0; j < m; ++j) {
    double count = py::float_(counts[py::make_tuple(j, 0)]).cast<double>();
    if (count != 0) set_column(z, j, quib::column(binary, j) * py::float_(1.0 / count));
  }
  py::object first = tree.attr("nodes")[py::int_(0)];
  py::object labels = G("labels_in_order")(first);
  py::object vals = z.attr("T").attr("__matmul__")(np().attr("asarray")(y, "dtype"_a = "float64").attr("reshape")(n, 1));
  py::object hmap = G("feature_importance_matrix_node")(first, py::tuple(np().attr("shape")(X))[1]);
  py::tuple link = G("linkage_matrix")(tree);
  py::dict value;
  value["depth"] = depth;
  value["root"] = root;
  value["tree_idx"] = tree_idx;
  value["feature_names"] = self.attr("feature_names_");
  value["feature_values"] = X;
  value["importance"] = self.attr("tree_importance_")[tree_idx];
  value["labels"] = labels;
  value["vals"] = vals;
  value["hmap"] = hmap;
  value["counts"] = counts;
  value["Z"] = link[0];
  value["leaves"] = link[1];
  return result("global_tree_heatmap", value);
}

}  // namespace
