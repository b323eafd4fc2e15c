// The region search kit, the tree walk: the leaves of a fitted regression tree (scikit-learn's
// `tree_` arrays) as rule records, and the leaves that pass the search's test as regions clipped
// to the searched columns' observed range. The weak-spot search's tree slicer (frailzone.cpp)
// fits the tree on per-row scores and hands it here; the histogram searches do not use it.
//
// A leaf's rule holds, per feature that a split on its path used ("f" + the feature's place
// among the tree's inputs), the bounds {"lb", "ub"}: -inf or the largest threshold it lies right
// of, inf or the smallest threshold it lies left of. "values" is the leaf's mean score, "counts"
// its training rows.
#pragma once

#include <quib/py.hpp>
#include <quib/kit/regionsearch/core.hpp>

#include <limits>
#include <string>
#include <vector>

namespace quib::regionsearch::tree {
namespace py = pybind11;
using namespace pybind11::literals;

inline const double kInf = std::numeric_limits<double>::infinity();

// The fitted tree's node arrays, read once.
struct Nodes {
  std::vector<long long> feature, left, right, samples;
  std::vector<double> threshold, value;

  Nodes(py::handle np, py::handle tree) {
    auto ints = [&](py::handle a) {
      return py::cast<std::vector<long long>>(np.attr("asarray")(a, "dtype"_a = "int64").attr("tolist")());
    };
    auto floats = [&](py::handle a) {
      return py::cast<std::vector<double>>(np.attr("asarray")(a, "dtype"_a = "float64").attr("tolist")());
    };
    feature = ints(tree.attr("feature"));
    left = ints(tree.attr("children_left"));
    right = ints(tree.attr("children_right"));
    threshold = floats(tree.attr("threshold"));
    // One value and one count per node: the first column of each node's block.
    py::object values = np.attr("asarray")(tree.attr("value"), "dtype"_a = "float64");
    const py::ssize_t nodes = py::len(values);
    value = floats(quib::column(values.attr("reshape")(nodes, -1), 0));
    py::object counts = np.attr("asarray")(tree.attr("n_node_samples"), "dtype"_a = "int64");
    samples = ints(quib::column(counts.attr("reshape")(nodes, -1), 0));
  }
};

// A copy of a path's splits, two levels deep: nothing is shared with the parent or the sibling.
inline py::dict copy_splits(py::dict rule) {
  py::dict out;
  for (auto item : rule) out[item.first] = py::dict(py::reinterpret_borrow<py::dict>(item.second).attr("copy")());
  return out;
}

// Appends to `leaves` the rule record of every leaf below `node`, left before right.
inline void walk(const Nodes &t, long long node, py::dict rule, py::list &leaves) {
  const long long f = t.feature.at(std::size_t(node));
  if (f == -2) {
    leaves.append(rule_record(rule, py::float_(t.value.at(std::size_t(node))),
                              py::int_(t.samples.at(std::size_t(node)))));
    return;
  }
  py::str key("f" + std::to_string(f));
  py::float_ thr(t.threshold.at(std::size_t(node)));
  py::dict left = copy_splits(rule);
  if (left.contains(key)) {
    left[key]["ub"] = quib::builtins("min")(left[key]["ub"], thr);
  } else {
    py::dict b;  // "ub" first, as a left branch learns it
    b["ub"] = thr;
    b["lb"] = py::float_(-kInf);
    left[key] = b;
  }
  walk(t, t.left.at(std::size_t(node)), left, leaves);
  py::dict right = copy_splits(rule);
  if (right.contains(key)) {
    right[key]["lb"] = quib::builtins("max")(right[key]["lb"], thr);
  } else {
    right[key] = bounds(thr, py::float_(kInf));
  }
  walk(t, t.right.at(std::size_t(node)), right, leaves);
}

// The rule records of the leaves below `node`, its path's splits being `rule`.
inline py::list leaves(py::handle np, py::handle tree, long long node, py::dict rule) {
  py::list out;
  walk(Nodes(np, tree), node, rule, out);
  return out;
}

// A bound clipped to the column's observed range.
inline py::object clip_low(py::handle column_min, py::handle lb) {
  py::object m = py::reinterpret_borrow<py::object>(column_min), b = py::reinterpret_borrow<py::object>(lb);
  return m > b ? m : b;
}
inline py::object clip_high(py::handle column_max, py::handle ub) {
  py::object m = py::reinterpret_borrow<py::object>(column_max), b = py::reinterpret_borrow<py::object>(ub);
  return m < b ? m : b;
}

// The region records of the leaves in `rules` that split and whose value passes the search's
// test (`self`'s sign and threshold), their bounds clipped to the range of the columns `fidx` of
// `x`; with two features a bound no split set spans its column's whole range.
inline py::list regions(py::handle np, py::handle self, py::handle x, py::handle fidx, py::handle rules) {
  std::vector<py::object> lows, highs;
  for (py::handle f : fidx) {
    py::object c = quib::column(x, f);
    lows.push_back(np.attr("min")(c));
    highs.push_back(np.attr("max")(c));
  }
  const bool one = lows.size() == 1;
  py::list out;
  for (py::handle rule : rules) {
    py::dict splits = rule["splits"];
    if (splits.size() == 0 || !passes(self, rule["values"])) continue;
    py::dict region;
    if (one) {
      region["lb1"] = clip_low(lows[0], splits["f0"]["lb"]);
      region["ub1"] = clip_high(highs[0], splits["f0"]["ub"]);
    } else {
      region["lb1"] = lows[0];
      region["lb2"] = lows[1];
      region["ub1"] = highs[0];
      region["ub2"] = highs[1];
      const char *keys[2][3] = {{"f0", "lb1", "ub1"}, {"f1", "lb2", "ub2"}};
      for (std::size_t j = 0; j < 2; ++j) {
        if (!splits.contains(keys[j][0])) continue;
        py::object b = splits[keys[j][0]];
        region[keys[j][1]] = clip_low(lows[j], b["lb"]);
        region[keys[j][2]] = clip_high(highs[j], b["ub"]);
      }
    }
    out.append(region);
  }
  return out;
}

}  // namespace quib::regionsearch::tree
