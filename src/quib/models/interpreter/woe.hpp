// Part of quib.models.interpreter: XGB1Interpreter. A depth-1 boosted model is a sum of step
// functions of one feature, binned by optbinning; its natural reading is each feature's weight of
// evidence per bin and information value, taken from the binning table the model kept, so the
// steps are redrawn from that table rather than recomputed.
#pragma once

#include "effects.hpp"

namespace {

const char *kInvalidFeature = "Invalid feature name!";
const char *kWoeType = "Weight of evidence is drawn for numerical and categorical features only.";

void xgb1_init(py::object self, py::object estimator) { fanova_init(self, estimator, py::kwargs()); }

py::object xgb1_get_iv(py::object self) {
  py::list ivs;
  for (auto kv : part(self, "1D")) ivs.append(kv.second["information_value"]);
  return ranked("iv", self.attr("feature_names_"), ivs, "feature_names", "information_value", "Information Value");
}

py::object xgb1_plot_iv(py::object interpret_result, py::object max_show_given, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize);
  py::object r = value_of(interpret_result);
  return importance_bars(r["feature_names"], r["information_value"], r["title"], max_show, figsize);
}

// The bins are read back from the printed binning table ("[a, b)"), the last three rows being
// the special, missing and total rows; the outer edges are replaced by the data's own range so
// that the steps span what was observed. A category takes the weight of the bin holding its code.
py::object xgb1_get_woe(py::object self, py::object feature_name) {
  py::dict main = part(self, "1D");
  // A list or a mapping names no feature (and cannot be looked up at all).
  const bool hashable = PyObject_Hash(feature_name.ptr()) != -1 || (PyErr_Clear(), false);
  if (!hashable || !main.contains(feature_name)) quib::raise("QuibError", kInvalidFeature);
  py::object item = main[feature_name];
  py::object c = item["fidx"][py::int_(0)];
  py::object table = item["optb"].attr("binning_table").attr("build")();
  py::object type = self.attr("feature_types_")[c];
  py::object density = self.attr("density_")[feature_name];
  py::object lo = self.attr("min_value_")[c], hi = self.attr("max_value_")[c];
  py::object bins = table["Bin"].attr("tolist")();
  long n = long(py::len(bins)) - 3;
  py::list rows;
  for (long i = 0; i < n; ++i) {
    py::list parts = py::str(bins[py::int_(i)]).attr("strip")("[)(").attr("split")(", ");
    rows.append(parts);
  }
  py::object edges = np().attr("array")(rows, "dtype"_a = "float64").attr("reshape")(n, 2);
  edges[py::make_tuple(0, 0)] = lo;
  edges[py::make_tuple(n - 1, 1)] = hi;
  py::object woe = np().attr("asarray")(table["WoE"].attr("tolist")(), "dtype"_a = "object")[py::slice(0, n, 1)];
  py::object grid, outputs;
  if (quib::str_eq(type, "categorical")) {
    py::list out;
    py::object left = quib::column(edges, 0), right = quib::column(edges, 1);
    for (py::handle x : density["names"]) {
      py::object open = np().attr("where")(left.attr("__le__")(x) & right.attr("__gt__")(x))[py::int_(0)];
      py::object closed = np().attr("where")(left.attr("__le__")(x) & right.attr("__ge__")(x))[py::int_(0)];
      py::object at = py::len(open) ? open[py::int_(0)] : closed[py::int_(0)];
      out.append(woe[at]);
    }
    grid = np().attr("asarray")(as_text(density["names"]));
    outputs = out;
  } else {
    outputs = np().attr("repeat")(np().attr("asarray")(woe, "dtype"_a = "float64"), 2);
    grid = np().attr("ravel")(edges);
  }
  py::object iv = table["IV"].attr("iloc")[py::int_(-1)];
  py::object shown = quib::builtins("round")(py::float_(iv), 4);
  py::dict value;
  value["feature_name"] = feature_name;
  value["feature_type"] = type;
  value["table"] = table;
  value["grid_values"] = quib::listed(grid);
  value["outputs"] = outputs;
  value["information_value"] = iv;
  value["density"] = density;
  value["title"] = py::str("WoE of ") + py::str(feature_name) + py::str(" (IV: ") + py::str(shown) + py::str(")");
  return result("woe", value);
}

py::object xgb1_plot_woe(py::object interpret_result, py::object scaler, py::object figsize) {
  check_drawing(figsize, scaler);
  py::object r = value_of(interpret_result);
  py::object type = r["feature_type"];
  py::object plot = G("PlotEffect")("feature"_a = r["feature_name"]).attr("plot");
  py::object grid = r["grid_values"][py::int_(0)];
  if (quib::str_eq(type, "categorical")) {
    return plot(type, "importance"_a = r["information_value"], "categories"_a = grid, "height"_a = r["outputs"],
                "density_names"_a = r["density"]["names"], "scores"_a = r["density"]["scores"], "figsize"_a = figsize,
                "scaler"_a = scaler, "title"_a = r["title"]);
  }
  if (quib::str_eq(type, "numerical")) {
    return plot(type, "importance"_a = r["information_value"], "density_names"_a = r["density"]["names"],
                "scores"_a = r["density"]["scores"], "xgrid"_a = grid, "ygrid"_a = r["outputs"], "figsize"_a = figsize,
                "scaler"_a = scaler, "title"_a = r["title"]);
  }
  quib::raise("QuibError", kWoeType);
}

}  // namespace
