// The Python boundary of the tree Shapley kernels: checks the rows and the trees' node arrays
// (dtype, shape, links, ranges) and, for a class's probability, the outputs' offsets and the class,
// then runs the kernel with the GIL released.
#pragma once

#include <quib/arrays.hpp>
#include <quib/kernels/shapley.hpp>
#include <quib/unlocked.hpp>

#include <cstdint>
#include <string>

namespace quib::shapley {
namespace py = pybind11;

using u8array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using u32array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;

// The node arrays of a forest, checked against rows of p columns, kept alive while a kernel reads
// them.
class CheckedForest {
 public:
  CheckedForest(py::ssize_t p, py::handle feature, py::handle threshold, py::handle left, py::handle right,
                py::handle value, py::handle missing_left, py::handle category_row, py::handle left_categories,
                py::handle right_categories, py::handle root, py::handle tree_output, py::ssize_t outputs)
      : feature_(index_arg(feature, "feature")),
        threshold_(array_arg<darray>(threshold, "threshold", 1)),
        left_(index_arg(left, "left")),
        right_(index_arg(right, "right")),
        value_(array_arg<darray>(value, "value", 1)),
        missing_left_(array_arg<u8array>(missing_left, "missing_left", 1)),
        category_row_(index_arg(category_row, "category_row")),
        left_categories_(array_arg<u32array>(left_categories, "left_categories", 2)),
        right_categories_(array_arg<u32array>(right_categories, "right_categories", 2)),
        root_(index_arg(root, "root")),
        tree_output_(index_arg(tree_output, "tree_output")) {
    const py::ssize_t nodes = feature_.size();
    if (nodes == 0) throw py::value_error("A forest has at least one node.");
    for (auto [size, name] : {std::pair{threshold_.size(), "threshold"}, {left_.size(), "left"},
                              {right_.size(), "right"}, {value_.size(), "value"},
                              {missing_left_.size(), "missing_left"}, {category_row_.size(), "category_row"}}) {
      if (size != nodes) throw py::value_error(std::string(name) + " must have one entry per node.");
    }
    const py::ssize_t rows = left_categories_.shape(0);
    for (const u32array *sets : {&left_categories_, &right_categories_}) {
      if (sets->shape(0) != rows || sets->shape(1) != py::ssize_t(kernels::kCategoryWords)) {
        throw py::value_error("The category sets must be two arrays of one shape, 8 words a row.");
      }
    }
    if (outputs < 1) throw py::value_error("A forest has at least one output.");
    const std::int64_t *f = feature_.data(), *l = left_.data(), *r = right_.data(), *c = category_row_.data();
    for (py::ssize_t v = 0; v < nodes; ++v) {
      if (f[v] < 0) continue;
      const std::string node = "Node " + std::to_string(v);
      if (f[v] >= p) throw py::value_error(node + " splits on column " + std::to_string(f[v]) + " of rows of " +
                                           std::to_string(p) + " columns.");
      // Children after their parent: every walk moves forward and ends at a leaf.
      if (l[v] <= v || l[v] >= nodes || r[v] <= v || r[v] >= nodes) {
        throw py::value_error(node + " is split but its children are not nodes after it.");
      }
      if (c[v] < -1 || c[v] >= rows) throw py::value_error(node + " names no category set.");
    }
    same_length(root_.size(), tree_output_.size(), "root and tree_output");
    const std::int64_t *t = root_.data(), *o = tree_output_.data();
    for (py::ssize_t i = 0; i < root_.size(); ++i) {
      if (t[i] < 0 || t[i] >= nodes) throw py::value_error("Tree " + std::to_string(i) + " starts at no node.");
      if (o[i] < 0 || o[i] >= outputs) throw py::value_error("Tree " + std::to_string(i) + " adds to no output.");
    }
    forest_ = {f, threshold_.data(), l, r, value_.data(), missing_left_.data(), c, left_categories_.data(),
               right_categories_.data(), t, o, std::size_t(nodes), std::size_t(root_.size()), std::size_t(outputs),
               std::size_t(p)};
  }

  const kernels::Forest &forest() const { return forest_; }

 private:
  larray feature_;
  darray threshold_;
  larray left_, right_;
  darray value_;
  u8array missing_left_;
  larray category_row_;
  u32array left_categories_, right_categories_;
  larray root_, tree_output_;
  kernels::Forest forest_;
};

// Each output's sum of the leaves that each row of x reaches: (rows, outputs).
inline darray forest_output(py::handle x_in, const CheckedForest &trees) {
  darray x = array_arg<darray>(x_in, "X", 2);
  const kernels::Forest &forest = trees.forest();
  if (std::size_t(x.shape(1)) != forest.p) throw py::value_error("X must have as many columns as the trees read.");
  darray out({x.shape(0), py::ssize_t(forest.outputs)});
  {
    quib::Unlocked release;
    kernels::forest_output(x.data(), std::size_t(x.shape(0)), forest, out.mutable_data());
  }
  return out;
}

// Rows explained and background rows of the trees' columns, the background not empty.
inline void check_rows(const darray &x, const darray &background, const kernels::Forest &forest) {
  if (std::size_t(x.shape(1)) != forest.p || std::size_t(background.shape(1)) != forest.p) {
    throw py::value_error("X and background must have as many columns as the trees read.");
  }
  if (background.shape(0) == 0) throw py::value_error("background must hold at least one row.");
}

// Interventional Shapley values of each row of x over the background rows: (rows, columns, outputs).
inline darray interventional_values(py::handle x_in, py::handle background_in, const CheckedForest &trees) {
  darray x = array_arg<darray>(x_in, "X", 2);
  darray background = array_arg<darray>(background_in, "background", 2);
  const kernels::Forest &forest = trees.forest();
  check_rows(x, background, forest);
  darray out({x.shape(0), x.shape(1), py::ssize_t(forest.outputs)});
  {
    quib::Unlocked release;
    kernels::interventional_values(x.data(), std::size_t(x.shape(0)), background.data(),
                                   std::size_t(background.shape(0)), forest, out.mutable_data());
  }
  return out;
}

// Shapley values of the probability of class `explained` (the softmax of the trees' outputs, each
// plus its offset) of each row of x over the background rows: (rows, columns).
inline darray probability_values(py::handle x_in, py::handle background_in, const CheckedForest &trees,
                                 py::handle offset_in, py::ssize_t explained) {
  darray x = array_arg<darray>(x_in, "X", 2);
  darray background = array_arg<darray>(background_in, "background", 2);
  darray offset = array_arg<darray>(offset_in, "offset", 1);
  const kernels::Forest &forest = trees.forest();
  check_rows(x, background, forest);
  if (forest.p > kernels::kMostProbabilityFeatures) {
    throw py::value_error("A class's probability is explained over at most " +
                          std::to_string(kernels::kMostProbabilityFeatures) + " features; the rows have " +
                          std::to_string(forest.p) + ".");
  }
  if (forest.outputs < 2) throw py::value_error("A class's probability needs the trees of two outputs or more.");
  if (std::size_t(offset.size()) != forest.outputs) throw py::value_error("offset must have one entry per output.");
  if (explained < 0 || std::size_t(explained) >= forest.outputs) {
    throw py::value_error("explained must be one of the trees' outputs, 0 to " + std::to_string(forest.outputs - 1) +
                          ".");
  }
  darray out({x.shape(0), x.shape(1)});
  {
    quib::Unlocked release;
    kernels::probability_values(x.data(), std::size_t(x.shape(0)), background.data(),
                                std::size_t(background.shape(0)), forest, offset.data(), std::size_t(explained),
                                out.mutable_data());
  }
  return out;
}

// The forest these kernels take, its arrays named one by one as the companion layer and tests hand
// them over: feature, threshold, left, right, value, missing_left, category_row, left_categories,
// right_categories, root, tree_output and outputs.
inline CheckedForest forest_of(py::handle x, const py::dict &trees) {
  py::ssize_t p = array_arg<darray>(x, "X", 2).shape(1);
  return CheckedForest(p, trees["feature"], trees["threshold"], trees["left"], trees["right"], trees["value"],
                       trees["missing_left"], trees["category_row"], trees["left_categories"],
                       trees["right_categories"], trees["root"], trees["tree_output"],
                       trees["outputs"].cast<py::ssize_t>());
}

}  // namespace quib::shapley
