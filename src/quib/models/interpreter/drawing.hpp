// Part of quib.models.interpreter: the tree figures. They are drawn by scikit-learn's plot_tree
// and then moved box by box, because plot_tree lays out the whole tree while a view shows one
// sub-tree or one decision path; the slot arithmetic lives in the tree-layout kernel, and only the
// matplotlib objects are handled here. Kept apart from trees.hpp so that computing and drawing stay
// separate, as for every other plot_ operation.
#pragma once

#include "trees.hpp"

#include <quib/plots.hpp>
#include <quib/treelayout_py.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const char *kTooDeep = "depth must be at most 20: a tree view draws at most 20 levels below its root.";

// ---------------------------------------------------------------- tree views

// A node text with the criterion's name replaced by "criterion" where it names the criterion (the
// line that starts "<criterion> = "), never inside a feature name; then, with a scaler, the split
// threshold on line `cond_line` of a text of `lines` lines rewritten in original units.
std::string node_text(std::string text, const std::string &criterion, py::handle scaler, std::size_t lines,
                      std::size_t cond_line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find('\n', start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  const std::string prefix = criterion + " = ";
  for (auto &line : parts) {
    if (!criterion.empty() && line.compare(0, prefix.size(), prefix) == 0) line = "criterion = " + line.substr(prefix.size());
  }
  if (!scaler.is_none() && parts.size() == lines) {
    const std::string cond = parts[cond_line];
    const std::string sep = " <= ";
    std::size_t at = cond.find(sep);
    if (at == std::string::npos || cond.find(sep, at + 1) != std::string::npos) {
      throw py::value_error("A split condition must read '<feature> <= <threshold>'.");
    }
    std::string name = cond.substr(0, at);
    double threshold = py::float_(py::str(cond.substr(at + sep.size()))).cast<double>();
    py::object thresholds = np().attr("round")(np().attr("array")(quib::listed(threshold)), "decimals"_a = 3);
    py::object original = scaler(py::str(name), thresholds)[py::int_(0)][py::int_(0)];
    parts[cond_line] = name + sep + py::str(original).cast<std::string>();
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

double attr_double(py::handle obj, const char *name) { return py::float_(obj.attr(name)).cast<double>(); }

// (figure, node boxes): box k draws node k. Recent scikit-learn also returns the "True" and
// "False" labels of the root's two branches among the boxes; they are taken out (and hidden, as
// the boxes they label are moved) so that the positions still match the node ids.
py::object draw_tree(py::object value, py::tuple size, bool global) {
  py::object fig = G("plt").attr("figure")("figsize"_a = size);
  py::object tree = value["sklearn_trees"][value["tree_idx"]];
  py::object drawn = global ? G("plot_tree")(tree, "feature_names"_a = value["feature_names"], "node_ids"_a = true,
                                             "filled"_a = true, "fontsize"_a = 12)
                            : G("plot_tree")(tree, "feature_names"_a = value["feature_names"], "filled"_a = false,
                                             "fontsize"_a = 12);
  py::list boxes;
  for (py::handle box : drawn) {
    std::string text = py::str(box.attr("get_text")());
    if (text == "True  " || text == "  False") {
      box.attr("set_visible")(false);
      continue;
    }
    boxes.append(box);
  }
  return py::make_tuple(fig, boxes);
}

void set_text(py::handle box, const std::string &text) { box.attr("set_text")(py::str(text)); }

// The boxes of the nodes shown (`shown[node]`), depth first from `root`: a node before its
// children, the left child's before the right's; each with the index of its parent's box among
// them (-1 for the root's).
std::pair<py::list, py::list> outline_order(py::handle boxes, const std::vector<std::int64_t> &left,
                                            const std::vector<std::int64_t> &right, std::int64_t root,
                                            const std::vector<char> &shown) {
  py::list ordered, parents;
  std::vector<std::pair<std::int64_t, long>> stack{{root, -1}};
  const std::size_t n = std::min(left.size(), std::size_t(py::len(boxes)));
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (node < 0 || std::size_t(node) >= n || !shown[std::size_t(node)]) continue;
    ordered.append(boxes[py::int_(node)]);
    parents.append(parent);
    const long at = long(py::len(ordered)) - 1;
    stack.emplace_back(right[std::size_t(node)], at);
    stack.emplace_back(left[std::size_t(node)], at);
  }
  return {ordered, parents};
}

// Lays the figure out, shows it and returns it. A tree whose boxes collide where the view puts
// them (side by side, the nodes of a level are wider than the figure) is drawn as an outline
// instead, each node below the one before, indented under its parent, in the figure's width.
py::object finish_figure(py::object fig, py::handle boxes, const std::vector<std::int64_t> &left,
                         const std::vector<std::int64_t> &right, std::int64_t root, const std::vector<char> &shown) {
  quib::plots::tight_layout(fig);
  py::list visible;
  for (std::size_t c = 0; c < shown.size() && c < std::size_t(py::len(boxes)); ++c) {
    if (shown[c]) visible.append(boxes[py::int_(c)]);
  }
  if (quib::plotlayout::boxes_collide(fig, visible)) {
    auto [ordered, parents] = outline_order(boxes, left, right, root, shown);
    quib::plotlayout::tree_outline(fig, ordered, parents);
  }
  G("plt").attr("show")();
  return fig;
}

// No figure size: the tree views' own.
py::object default_tree_figsize() { return py::make_tuple(20, 10); }

// The tree a view draws: tree_idx must name one of the result's trees, checked before any list of
// the result is indexed with it.
py::object chosen_tree(py::handle r) {
  const long long trees = static_cast<long long>(py::len(r["sklearn_trees"]));
  quib::args::check(quib::args::int_between(0, trees - 1), r["tree_idx"], "tree_idx", true);
  return r["tree_idx"];
}

py::object tree_plot_global_tree(py::object interpret_result, py::object scaler, py::object figsize) {
  check_drawing(figsize, scaler);
  if (figsize.is_none()) figsize = default_tree_figsize();
  py::object r = value_of(interpret_result);
  py::object tree_idx = chosen_tree(r);
  const long long nodes = static_cast<long long>(py::len(r["children_left"][tree_idx]));
  quib::args::check(quib::args::int_between(0, nodes - 1), r["root"], "root", true);
  quib::args::check(quib::args::int_at_least(0), r["depth"], "depth", true);
  long max_depth = r["max_depth"][tree_idx].cast<long>();
  // Compared as Python integers: a depth beyond the C++ range still draws the whole tree.
  py::int_ asked(r["depth"]);
  long depth = asked > py::int_(max_depth) ? max_depth : asked.cast<long>();
  if (depth > quib::treelayout::kMaxLevels) quib::raise("QuibError", kTooDeep);
  quib::treelayout::Layout layout = quib::treelayout::subtree(r["children_left"][tree_idx], r["children_right"][tree_idx],
                                                              r["root"].cast<std::int64_t>(), depth);
  double height = max_depth == 0 ? 2.0 : 0.3 + py::float_(figsize[py::int_(1)]).cast<double>() * double(depth) / 5.0;
  py::tuple drawn = draw_tree(r, py::make_tuple(figsize[py::int_(0)], height), true);
  py::list boxes(drawn[1]);
  double y_ini = attr_double(boxes[0], "_y");
  if (y_ini > 1) y_ini = 72.0 * (height - 1.0);
  double x_max = attr_double(boxes[0], "_x");
  for (std::size_t c = 1; c < py::len(boxes); ++c) x_max = std::max(x_max, attr_double(boxes[c], "_x"));
  const std::string criterion = py::str(r["criterion"]);
  for (std::size_t c = 0; c < py::len(boxes); ++c) {
    py::handle box = boxes[c];
    std::string text = node_text(py::str(box.attr("_text")), criterion, scaler, 5, 1);
    if (c >= layout.slot.size() || layout.slot[c] < 0) {
      box.attr("set_visible")(false);
    } else {
      quib::kernels::SlotPosition pos = quib::treelayout::position(layout.slot[c], x_max, y_ini, height);
      box.attr("_x") = pos.x;
      box.attr("_y") = pos.y;
      box.attr("xy") = py::make_tuple(pos.parent_x, pos.parent_y);
      if (layout.cut[c]) text += "\n(non-leaf-node)";
    }
    set_text(box, text);
  }
  std::vector<char> shown(py::len(boxes), 0);
  for (std::size_t c = 0; c < shown.size() && c < layout.slot.size(); ++c) shown[c] = layout.slot[c] >= 0;
  return finish_figure(drawn[0], boxes, int_vector(r["children_left"][tree_idx]), int_vector(r["children_right"][tree_idx]),
                       r["root"].cast<std::int64_t>(), shown);
}

py::object tree_plot_local_tree(py::object interpret_result, py::object scaler, py::object figsize) {
  check_drawing(figsize, scaler);
  if (figsize.is_none()) figsize = default_tree_figsize();
  py::object r = value_of(interpret_result);
  py::object tree_idx = chosen_tree(r);
  std::vector<std::int64_t> related = int_vector(np().attr("asarray")(r["node_related"][tree_idx], "dtype"_a = "int64"));
  std::vector<std::int64_t> left = int_vector(r["children_left"][tree_idx]);
  std::vector<std::int64_t> right = int_vector(r["children_right"][tree_idx]);
  std::vector<std::int64_t> other = int_vector(np().attr("asarray")(r["node_other"][tree_idx], "dtype"_a = "int64"));
  std::vector<std::int64_t> path = int_vector(r["node_index"][tree_idx]);
  py::tuple drawn = draw_tree(r, figsize, false);
  py::list boxes(drawn[1]);
  const std::size_t n_boxes = py::len(boxes);
  std::vector<char> is_related(n_boxes, 0), is_other(n_boxes, 0), on_path(n_boxes, 0);
  for (auto v : related) is_related.at(std::size_t(v)) = 1;
  for (auto v : other) is_other.at(std::size_t(v)) = 1;
  for (auto v : path) on_path.at(std::size_t(v)) = 1;
  std::vector<double> node_x, node_y;
  for (auto v : related) {
    node_x.push_back(attr_double(boxes[std::size_t(v)], "_x"));
    node_y.push_back(attr_double(boxes[std::size_t(v)], "_y"));
  }
  // Boxes of one height, pairwise: each level below the root holds a path node and its sibling.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<double> used;
  for (double y : node_y) {
    if (std::find(used.begin(), used.end(), y) != used.end()) continue;
    used.push_back(y);
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < node_y.size(); ++k) {
      if (node_y[k] == y) at.push_back(k);
    }
    if (at.size() == 2) pairs.emplace_back(at[0], at[1]);
  }
  const double mid_x = attr_double(boxes[0], "_x");
  const double length = py::float_(figsize[py::int_(0)]).cast<double>();
  std::vector<double> shift(n_boxes, 0.0), line_shift(n_boxes, 0.0);
  std::vector<char> shifted(n_boxes, 0), line_shifted(n_boxes, 0);
  for (auto [a, b] : pairs) {
    double dis = std::abs(node_x[a] - node_x[b]);
    double standard = mid_x > 1 ? 72.0 * length * 0.125 : 0.125;
    if (dis >= standard) continue;
    double change = (standard - dis) / 2.0;
    std::size_t na = std::size_t(related[a]), nb = std::size_t(related[b]);
    shift[na] = node_x[a] > node_x[b] ? change : -change;
    shift[nb] = -shift[na];
    shifted[na] = shifted[nb] = 1;
    for (std::size_t node : {na, nb}) {
      for (auto child : {left[node], right[node]}) {
        if (child == -1) continue;
        line_shift[std::size_t(child)] = shift[node];
        line_shifted[std::size_t(child)] = 1;
      }
    }
  }
  const double bias = mid_x - 0.5;
  const std::string criterion = py::str(r["criterion"]);
  for (std::size_t c = 0; c < n_boxes; ++c) {
    py::handle box = boxes[c];
    std::string text = node_text(py::str(box.attr("_text")), criterion, scaler, 4, 0);
    double x = attr_double(box, "_x");
    if (shifted[c]) x += shift[c];
    py::tuple xy(box.attr("xy"));
    double px = py::float_(xy[0]).cast<double>();
    if (line_shifted[c]) px += line_shift[c];
    if (!is_related[c]) box.attr("set_visible")(false);
    if (is_other[c]) text += "\n(non-leaf-node)";
    if (on_path[c]) {
      // Recent scikit-learn draws leaves without a box: give a leaf on the path its own.
      py::object patch = box.attr("get_bbox_patch")();
      if (patch.is_none()) {
        box.attr("set_bbox")(py::dict("facecolor"_a = "yellow"));
      } else {
        patch.attr("set_facecolor")("yellow");
      }
    }
    box.attr("_x") = x - bias;
    box.attr("xy") = py::make_tuple(px - bias, xy[1]);
    set_text(box, text);
  }
  return finish_figure(drawn[0], boxes, left, right, path.empty() ? 0 : path.front(), is_related);
}

// ---------------------------------------------------------------- FIGS leaf heat map

py::object draw_heatmap(py::object r, py::object figsize) {
  py::object names = r["feature_names"];
  py::object hmap = r["hmap"];
  py::tuple shape(hmap.attr("shape"));
  long k = shape[0].cast<long>(), ll = shape[1].cast<long>();
  const char *cmap = "PuRd";
  if (py::len(names) == 0) names = quib::builtins("list")(quib::builtins("range")(ll));
  py::object plt = G("plt");
  py::object fig = plt.attr("figure")("constrained_layout"_a = true, "figsize"_a = figsize);
  py::object gs = G("GridSpec")(k, ll + k + 3, "wspace"_a = 0.5, "figure"_a = fig);
  long a = (ll + k + 2) / 4;
  py::object all = py::slice(py::none(), py::none(), py::none());
  py::object ax0 = fig.attr("add_subplot")(gs[py::make_tuple(all, py::slice(py::none(), py::int_(a), py::none()))]);
  py::object ax1 = fig.attr("add_subplot")(gs[py::make_tuple(all, py::int_(a))]);
  py::object ax2 = fig.attr("add_subplot")(gs[py::make_tuple(all, py::slice(py::int_(a + 1), py::int_(-1), py::none()))]);
  py::object ax3 = fig.attr("add_subplot")(gs[py::make_tuple(all, py::int_(-1))]);
  ax1.attr("imshow")(r["vals"], "aspect"_a = "auto", "cmap"_a = "bwr");
  ax2.attr("imshow")(hmap, "aspect"_a = "auto", "cmap"_a = cmap, "interpolation"_a = "none");
  ax3.attr("imshow")(r["counts"], "aspect"_a = "auto", "cmap"_a = cmap);
  G("dendrogram")(r["Z"], "labels"_a = r["leaves"], "orientation"_a = "left", "ax"_a = ax0);
  ax2.attr("set_yticks")(quib::builtins("range")(k));
  ax2.attr("set_yticklabels")(r["labels"]);
  ax2.attr("set_xticks")(quib::builtins("range")(ll));
  ax2.attr("set_xticklabels")(names);
  py::object importance = r["importance"];
  std::string title = "Feature Importance: Tree " + py::str(r["tree_idx"]).cast<std::string>();
  if (!importance.is_none()) {
    title += " (" + py::str(np().attr("round")(importance * py::int_(100), 2)).cast<std::string>() + "%)";
  }
  ax2.attr("set_title")(title);
  ax1.attr("set_title")("Leaf Values");
  ax1.attr("set_xticks")(py::list());
  ax1.attr("set_yticks")(py::list());
  ax3.attr("set_title")("Counts");
  ax0.attr("set_xticks")(py::list());
  ax0.attr("set_yticks")(py::list());
  ax2.attr("set_xlabel")("Features");
  ax0.attr("invert_yaxis")();
  ax3.attr("set_xticks")(py::list());
  ax3.attr("set_yticks")(py::list());
  ax0.attr("set_frame_on")(false);
  ax2.attr("set_frame_on")(false);
  // The features' names stand level where their columns hold them and are turned only where they
  // would run together; the figure grows in height for turned names, so that the cells keep half
  // the height asked for.
  quib::plots::grid_titles_and_labels(fig, true);
  plt.attr("show")();
  return fig;
}

// Drawn with matplotlib's default settings inside a local style context, so that the user's own
// settings hold again for every later figure.
py::object figs_plot_tree_heatmap(py::object interpret_result, py::object figsize) {
  check_drawing(figsize);
  py::object r = value_of(interpret_result);
  py::object context = G("matplotlib").attr("style").attr("context")("default");
  context.attr("__enter__")();
  py::object fig;
  try {
    fig = draw_heatmap(r, figsize);
  } catch (...) {
    context.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  context.attr("__exit__")(py::none(), py::none(), py::none());
  return fig;
}

}  // namespace
