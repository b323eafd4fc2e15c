// Part of quib.models.interpreter: GLMInterpreter. A linear model is a FANOVA model whose main
// effects are straight lines (a step per category), so it reuses the effect family and adds what
// only a linear model has: the coefficient behind each contribution, shown as a stem beside the
// bar, and the coefficient table of the dummy columns.
#pragma once

#include "effects.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const char *kCoefAllZero = "GLM coefficients are all zero, skip plotting.";

void glm_init(py::object self, py::object estimator) { fanova_init(self, estimator, py::kwargs()); }

// Centred contributions subtract each feature's mean contribution over the training rows, so a
// bar says how far the sample moves the prediction from the average one.
py::object glm_get_local_fi(py::object self, py::object X, py::object y, py::object centered) {
  X = table_of(self, X);
  y = target_of(y, X, true);  // the sample's title shows its target
  check_one_sample(X, "get_local_fi");
  py::list orders;
  py::dict value = local_ranking(self, X, y, orders);
  py::object order = orders[0];
  py::dict main = part(self, "1D");
  py::object title = value["title"];
  value.attr("pop")("title");
  if (py::bool_(centered)) {
    py::list means;
    for (py::handle name : self.attr("feature_names_")) means.append(main[name]["main_effect_mean"]);
    value["feature_scores"] = value["feature_scores"] - np().attr("asarray")(means)[order];
  }
  py::object row = np().attr("ravel")(X);
  py::list coefs;
  for (auto kv : main) {
    py::object item = py::reinterpret_borrow<py::object>(kv.second);
    if (quib::str_eq(item["type"], "categorical")) {
      py::object at = row[item["fidx"]];
      py::object pos = np().attr("where")(np().attr("asarray")(item["categories"]).attr("__eq__")(at))[py::int_(0)];
      coefs.append(item["coefs"][pos[py::int_(0)]]);
    } else {
      coefs.append(item["coefs"][py::int_(0)]);
    }
  }
  value["coefs"] = np().attr("asarray")(coefs)[order];
  value["title"] = title;
  return result("local_fi", value);
}

py::object glm_plot_local_fi(py::object interpret_result, py::object max_show_given, py::object scaler, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize, scaler);
  py::object r = value_of(interpret_result);
  if (all_zero(r["feature_scores"])) quib::raise("QuibWarning", kLocalEffectAllZero);
  LocalBars b = local_bars(r, max_show, scaler);
  py::object coefs = np().attr("asarray")(r["coefs"])[b.keep];
  py::object stem0 = np().attr("where")(coefs.attr("__le__")(0), coefs, 0);
  py::object stem1 = np().attr("where")(coefs.attr("__gt__")(0), coefs, 0);
  return G("PlotHBar")().attr("plot_stem")("X"_a = b.x, "height"_a = b.height, "value"_a = b.value,
                                           "stem_value0"_a = last(stem0, b.n), "stem_value1"_a = last(stem1, b.n),
                                           "title"_a = r["title"], "mid_center"_a = true, "pos_color"_a = kPosColor,
                                           "neg_color"_a = kNegColor, "figsize"_a = figsize);
}

// A coefficient as the table writes it: with four decimals, and with as many more as keep four
// significant digits below 0.1 (0.01234, 0.001234); below a thousandth in powers of ten
// (1.234e-05). Four decimals alone wrote a small coefficient "0.0000", its value lost.
py::str coefficient_text(double c) {
  const double size = std::fabs(c);
  if (!std::isfinite(c) || c == 0 || size >= 0.1) return py::str("{:.4f}").format(c);
  if (size < 1e-3) return py::str("{:.3e}").format(c);
  const int decimals = 3 - static_cast<int>(std::floor(std::log10(size)));
  return py::str("{:." + std::to_string(decimals) + "f}").format(c);
}

// Names and coefficients side by side; every float cell written with four decimals at least
// (coefficient_text).
py::object coef_table(py::object names, py::object coefs) {
  py::dict columns;
  columns["Feature Name"] = names;
  columns["Coefficient"] = coefs;
  py::object table = G("pd").attr("DataFrame")(columns);
  quib::set_item(table, py::str("Coefficient"), table["Coefficient"].attr("astype")("float64"));
  py::list texts;
  for (py::handle c : table["Coefficient"].attr("tolist")()) texts.append(coefficient_text(c.cast<double>()));
  quib::set_item(table, py::str("Coefficient"),
                 G("pd").attr("Series")(texts, "index"_a = table.attr("index"), "dtype"_a = "object"));
  return table;
}

py::object glm_get_coef(py::object self) {
  py::list coefs, names, types;
  for (auto kv : part(self, "1D")) {
    coefs.append(np().attr("ravel")(kv.second["coefs"]));
    names.append(np().attr("ravel")(kv.second["feature_name_dummy"]));
    types.append(np().attr("ravel")(kv.second["type_dummy"]));
  }
  auto join = [&](py::list &l) { return py::len(l) ? np().attr("concatenate")(l) : np().attr("array")(py::list()); };
  py::dict value;
  value["type"] = "coefficient";
  value["feature_names_dummy"] = join(names);
  value["feature_types_dummy"] = join(types);
  value["coefficients_dummy"] = join(coefs);
  value["table"] = coef_table(value["feature_names_dummy"], value["coefficients_dummy"]);
  return result("glm_coef", value);
}

py::object glm_plot_coef(py::object interpret_result, py::object show_feature, py::object max_show_given, py::object figsize) {
  check_type(show_feature, "show_feature", reinterpret_cast<PyObject *>(&PyUnicode_Type), "str");
  check_type(figsize, "figsize", reinterpret_cast<PyObject *>(&PyTuple_Type), "tuple");
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize);
  if (show_feature.is_none()) show_feature = py::str("Numeric");
  py::object r = value_of(interpret_result);
  py::object coefs = np().attr("asarray")(r["coefficients_dummy"]);
  if (all_zero(coefs)) quib::raise("QuibWarning", kCoefAllZero);
  py::object order = np().attr("argsort")(np().attr("abs")(coefs));
  coefs = coefs[order];
  py::object groups = np().attr("asarray")(r["feature_types_dummy"])[order];
  py::object names = np().attr("asarray")(r["feature_names_dummy"])[order];
  py::object sel = np().attr("where")(groups.attr("__eq__")(show_feature))[py::int_(0)];
  long n = std::min<long>(max_show, long(py::len(sel)));
  return G("PlotHBar")().attr("plot")("X"_a = last(np().attr("asarray")(names[sel]), n),
                                      "height"_a = last(np().attr("asarray")(coefs[sel]), n),
                                      "title"_a = "Model Coefficients", "figsize"_a = figsize);
}

py::object glm_plot_coef_table(py::object interpret_result) {
  py::object r = value_of(interpret_result);
  return coef_table(r["feature_names_dummy"], r["coefficients_dummy"]);
}

}  // namespace
