// Part of quib.models.interpreter: the importance rankings and bar charts of FeatureImportance,
// the base of the effect family. They are kept apart from the effects themselves because the
// three effect interpreters rank different scores (feature, effect, information value) the same
// way: ascending, so that a chart's last bars are the largest, and only non-zero scores drawn.
#pragma once

#include "common.hpp"

#include <algorithm>
#include <string>

namespace {

const char *kGlobalAllZero = "Global importance is all zero, skip plotting.";
const char *kLocalAllZero = "Importance is all zero.";
const char *kLocalEffectAllZero = "Local importance is all zero, skip plotting.";
// A sample's bars: what raises the prediction in red, what lowers it in green.
const char *kPosColor = "#e74c3c";
const char *kNegColor = "#27ae60";

// ---------------------------------------------------------------- bars and rankings

std::string fmt4(py::handle x) { return py::str("{:0.4f}").attr("format")(x).cast<std::string>(); }

// seq[-n:], which keeps the whole sequence when n is 0.
py::object last(py::handle seq, long n) { return seq[quib::builtins("slice")(-n, py::none())]; }

py::object first_flat(py::handle a) { return np().attr("ravel")(a)[py::int_(0)]; }

py::object sum_abs(py::handle a) { return np().attr("sum")(np().attr("abs")(np().attr("asarray")(a))); }

bool all_zero(py::handle a) { return py::len(a) == 0 || py::float_(sum_abs(a)).cast<double>() == 0.0; }

// "Predicted: p | Actual: a", both with four decimals.
std::string sample_title(py::handle predicted, py::handle actual) {
  return "Predicted: " + fmt4(first_flat(predicted)) + " | Actual: " + fmt4(first_flat(actual));
}

// The entries of `names` and `values` whose value is > 0 (or != 0), kept in order, as lists.
std::pair<py::list, py::list> kept(py::handle names, py::handle values, bool positive_only) {
  py::object v = np().attr("asarray")(values);
  py::object mask = positive_only ? v.attr("__gt__")(0) : v.attr("__ne__")(0);
  py::object idx = np().attr("where")(mask)[py::int_(0)];
  return {py::list(np().attr("asarray")(names)[idx].attr("tolist")()), py::list(v[idx].attr("tolist")())};
}

// The bars of unsigned importances: positive entries only, the largest `max_show` last.
py::object importance_bars(py::handle names, py::handle values, py::handle title, long max_show, py::handle figsize) {
  auto [x, h] = kept(names, values, true);
  long n = std::min<long>(max_show, long(py::len(h)));
  return G("PlotHBar")().attr("plot")("X"_a = last(x, n), "height"_a = last(h, n), "title"_a = title,
                                      "figsize"_a = figsize);
}

// A shown value: a number rounded to four decimals; a category's label in original units as it is.
py::object rounded(py::handle v) {
  if (py::isinstance<py::str>(v)) return py::reinterpret_borrow<py::object>(v);
  return np().attr("round")(v, 4);
}

// Shown values of a sample's features: rounded to four decimals, through the scaler when given
// (which may turn a category's code into its label, so the values are then kept as objects).
py::object shown_values(py::handle names, py::handle values, py::handle scaler) {
  py::object vals = np().attr("asarray")(values, "dtype"_a = "float64");
  if (scaler.is_none()) return np().attr("round")(vals, 4);
  py::object out = np().attr("empty")(py::len(vals), "dtype"_a = "object");
  long idx = 0;
  for (py::handle name : names) {
    py::object one = np().attr("array")(py::make_tuple(vals[py::int_(idx)]), "dtype"_a = "float64");
    py::tuple pair = py::tuple(scaler(name, one));
    out[py::int_(idx)] = rounded(first_flat(pair[0]));
    ++idx;
  }
  return out;
}

// Names and scores ranked by ascending score (numpy's default argsort), with a title.
py::object ranked(const char *key, py::handle names, py::handle scores, const char *names_key,
                  const char *scores_key, const char *title) {
  py::object v = np().attr("asarray")(scores);
  py::object order = np().attr("argsort")(v);
  py::dict value;
  value[names_key] = np().attr("asarray")(names)[order];
  value[scores_key] = v[order];
  value["title"] = title;
  return result(key, value);
}

// ---------------------------------------------------------------- FeatureImportance

py::object fi_get_fi(py::object self) {
  return ranked("fi", self.attr("feature_names_"), self.attr("feature_importance_"), "feature_names", "importance",
                "Feature Importance");
}

// The bars of a global ranking (features or effects); a ranking that is all zero has nothing to show.
py::object ranking_bars(py::object r, const char *names_key, py::handle title, long max_show, py::object figsize) {
  if (all_zero(r["importance"])) quib::raise("QuibInfo", kGlobalAllZero);
  return importance_bars(r[names_key], r["importance"], title, max_show, figsize);
}

py::object fi_plot_fi(py::object interpret_result, py::object max_show_given, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize);
  py::object r = value_of(interpret_result);
  return ranking_bars(r, "feature_names", r["title"], max_show, figsize);
}

// The base local ranking: names, scores and values by ascending absolute score, and the title.
py::dict local_ranking(py::object self, py::object X, py::object y, py::list &order_out) {
  py::object d = self.attr("local_feature_explain")(X, y);
  py::object scores = np().attr("asarray")(d["feature_scores"]);
  py::object order = np().attr("argsort")(np().attr("abs")(scores));
  py::dict value;
  value["feature_names"] = np().attr("asarray")(d["feature_names"])[order];
  value["feature_scores"] = scores[order];
  std::string title = sample_title(d["predicted"], d["actual"]);
  value["feature_values"] = np().attr("ravel")(X)[order];
  value["title"] = title;
  order_out.append(order);
  return value;
}

py::object fi_get_local_fi(py::object self, py::object X, py::object y, py::kwargs) {
  X = table_of(self, X);
  y = target_of(y, X, true);  // the sample's title shows its target
  check_one_sample(X, "get_local_fi");
  py::list order;
  return result("local_fi", local_ranking(self, X, y, order));
}

// What both local feature charts draw: the non-zero scores, their names and shown values, and
// the positions kept, each cut to the largest `max_show` last.
struct LocalBars {
  py::object x, height, value, keep;
  long n;
};

LocalBars local_bars(py::object r, long max_show, py::object scaler) {
  py::object value = shown_values(r["feature_names"], r["feature_values"], scaler);
  py::object importance = np().attr("asarray")(r["feature_scores"]);
  py::object keep = np().attr("where")(importance.attr("__ne__")(0))[py::int_(0)];
  LocalBars b;
  b.keep = keep;
  py::list x(np().attr("asarray")(r["feature_names"])[keep].attr("tolist")());
  py::list v(value[keep].attr("tolist")());
  py::list h(importance[keep].attr("tolist")());
  b.n = std::min<long>(max_show, long(py::len(v)));
  b.x = last(x, b.n);
  b.height = last(h, b.n);
  b.value = last(v, b.n);
  return b;
}

py::object fi_plot_local_fi(py::object interpret_result, py::object max_show_given, py::object scaler, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize, scaler);
  py::object r = value_of(interpret_result);
  if (all_zero(r["feature_scores"])) quib::raise("QuibInfo", kLocalAllZero);
  LocalBars b = local_bars(r, max_show, scaler);
  return G("PlotHBar")().attr("plot")("X"_a = b.x, "height"_a = b.height, "value"_a = b.value,
                                      "title"_a = r["title"], "mid_center"_a = true, "pos_color"_a = kPosColor,
                                      "neg_color"_a = kNegColor, "figsize"_a = figsize);
}

}  // namespace
