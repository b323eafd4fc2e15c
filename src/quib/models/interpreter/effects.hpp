// Part of quib.models.interpreter: FANOVAInterpreter, an intercept plus main effects and pairwise
// interactions. Every number comes from the model's own partial_dependence, so that one
// interpreter serves every additive model (GAM, XGB2, GLM, XGB1) without knowing how it stores its
// effects. An interaction's contribution is split half and half between its two features, so that
// per-feature contributions still add up to the prediction.
#pragma once

#include "importance.hpp"

#include <quib/args.hpp>

#include <string>

namespace {

const char *kNoMainEffect = "This main effect does not exist.";
const char *kNoInteraction = "This interaction does not exist.";

// ---------------------------------------------------------------- model: effects, densities and importances

py::dict part(py::object self, const char *key) {
  py::dict effects = self.attr("effects_");
  return effects.contains(key) ? py::dict(effects[key]) : py::dict();
}

bool has_items(py::object self, const char *key) {
  py::dict effects = self.attr("effects_");
  return effects.contains(key) && py::len(effects[key]) > 0;
}

// The interpreter holds the model's own effects_, names and types (the same objects, not copies),
// so that importances written into an effect's entry are seen by the model as well.
void fanova_init_params(py::object self, py::object estimator) {
  check_fitted(estimator, "effects_");
  self.attr("estimator") = estimator;
  self.attr("effects_") = estimator.attr("effects_");
  self.attr("intercept_") = estimator.attr("intercept_");
  self.attr("feature_names_") = estimator.attr("feature_names_");
  self.attr("feature_types_") = estimator.attr("feature_types_");
  py::list names, types;
  self.attr("effect_names_") = names;
  self.attr("effect_types_") = types;
  self.attr("n_features_in_") = py::len(self.attr("feature_names_"));
  self.attr("active_main_effect_names_") = py::list();
  self.attr("active_interaction_names_") = py::list();
  py::dict effects = self.attr("effects_");
  for (const char *key : {"1D", "2D"}) {
    bool main = std::string(key) == "1D";
    py::list fidx;
    long count = 0;
    if (effects.contains(key)) {
      for (auto kv : py::dict(effects[key])) {
        names.append(kv.first);
        fidx.append(kv.second["fidx"]);
        types.append(kv.second["type"]);
        ++count;
      }
    }
    self.attr(main ? "n_main_effects_" : "n_interactions_") = count;
    self.attr(main ? "main_effect_list_" : "interaction_list_") = fidx;
  }
}

void fanova_init(py::object self, py::object estimator, py::kwargs) { self.attr("init_params")(estimator); }

// The data behind every effect chart: a numerical feature's histogram (its edges become the
// density bars) and range (the grid of its curve), a categorical feature's codes and counts.
void fanova_estimate_density(py::object self, py::object X) {
  py::dict density, lo, hi, unique;
  self.attr("density_") = density;
  self.attr("min_value_") = lo;
  self.attr("max_value_") = hi;
  self.attr("unique_value_") = unique;
  py::list types(self.attr("feature_types_"));
  long j = 0;
  for (py::handle name : self.attr("feature_names_")) {
    py::object col = quib::column(X, j);
    py::object names, scores;
    if (quib::str_eq(types[j], "categorical")) {
      py::tuple uc = np().attr("unique")(col, "return_counts"_a = true);
      names = uc[0];
      scores = uc[1];
      unique[py::int_(j)] = names;
      lo[py::int_(j)] = np().attr("min")(names);
      hi[py::int_(j)] = np().attr("max")(names);
    } else {
      py::tuple hist = np().attr("histogram")(col, "bins"_a = 10, "density"_a = true);
      scores = hist[0];
      names = hist[1];
      unique[py::int_(j)] = np().attr("array")(py::list(), "dtype"_a = "float64");
      lo[py::int_(j)] = np().attr("min")(col);
      hi[py::int_(j)] = np().attr("max")(col);
    }
    py::dict entry;
    entry["names"] = names;
    entry["scores"] = scores;
    density[name] = entry;
    ++j;
  }
}

py::object fanova_main_raw(py::object self, py::object X) {
  // Column-major, so that every effect fills and every variance reads one contiguous column.
  py::object out = np().attr("zeros")("shape"_a = py::make_tuple(rows_of(X), self.attr("n_features_in_")), "order"_a = "F");
  if (has_items(self, "1D")) {
    py::object estimator = self.attr("estimator");
    for (auto kv : part(self, "1D")) {
      py::object fidx = kv.second["fidx"];
      set_column(out, fidx[py::int_(0)], estimator.attr("partial_dependence")(fidx, X));
    }
  }
  return out;
}

py::object fanova_interaction_raw(py::object self, py::object X) {
  if (!has_items(self, "2D")) return np().attr("empty")(py::make_tuple(rows_of(X), 0));
  py::list cols;
  py::object estimator = self.attr("estimator");
  for (auto kv : part(self, "2D")) cols.append(estimator.attr("partial_dependence")(kv.second["fidx"], X));
  return np().attr("vstack")(cols).attr("T");
}

// Per-feature contributions: each main effect whole, each interaction half to each of its features.
py::object feature_contributions(py::object self, py::object mout, py::object iout) {
  py::list interactions(self.attr("interaction_list_"));
  if (py::len(interactions) == 0) return mout;
  py::object pairs = np().attr("vstack")(interactions);
  py::list cols;
  long p = self.attr("n_features_in_").cast<long>();
  for (long i = 0; i < p; ++i) {
    py::object rows = np().attr("where")(pairs.attr("__eq__")(i))[py::int_(0)];
    py::object share = np().attr("sum")(iout[py::make_tuple(py::slice(py::none(), py::none(), py::none()), rows)],
                                        "axis"_a = 1);
    cols.append(quib::column(mout, i) + share * py::float_(0.5));
  }
  return np().attr("column_stack")(cols);
}

// The per-row output of every effect on X, main effects (one column per feature) and interactions:
// evaluated once and shared by both importances, since evaluating an effect over every row is
// nearly all of their cost.
struct EffectOutputs {
  py::object main, interaction;
};

EffectOutputs effect_outputs(py::object self, py::object X) {
  return {self.attr("get_main_effect_raw_output")(X), self.attr("get_interaction_raw_output")(X)};
}

void feature_importance_of(py::object self, const EffectOutputs &out) {
  py::object v = np().attr("var")(feature_contributions(self, out.main, out.interaction), "axis"_a = 0);
  normalise_into(self, "feature_importance_", v, self.attr("n_features_in_"));
}

void fanova_update_feature_importance(py::object self, py::object X) { feature_importance_of(self, effect_outputs(self, X)); }

// Names of the effects of one kind whose importance is positive, the most important first.
py::list active_names(py::object names, py::object importance) {
  py::object pos = np().attr("where")(importance.attr("__gt__")(0))[py::int_(0)];
  if (py::len(pos) == 0) return py::list();
  py::object order = np().attr("argsort")(importance[pos])[py::slice(py::none(), py::none(), py::int_(-1))];
  return py::list(np().attr("asarray")(names)[pos][order].attr("tolist")());
}

// Each effect's share of the summed variances of all effects on X, main effects first, written
// back into the effect's entry so that the global views read it beside the curve.
void effect_importance_of(py::object self, const EffectOutputs &out) {
  py::list parts;
  long count = 0;
  bool main = has_items(self, "1D"), inter = has_items(self, "2D");
  if (main) {
    py::object mout = out.main;
    py::object idx = np().attr("ravel")(self.attr("main_effect_list_"));
    parts.append(np().attr("var")(mout[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)], "axis"_a = 0));
    count += self.attr("n_main_effects_").cast<long>();
  }
  if (inter) {
    parts.append(np().attr("var")(out.interaction, "axis"_a = 0));
    count += self.attr("n_interactions_").cast<long>();
  }
  py::object e = py::len(parts) ? np().attr("hstack")(parts) : np().attr("zeros")(0);
  normalise_into(self, "effect_importance_", e, py::int_(count));
  py::object importance = self.attr("effect_importance_");
  py::list names(self.attr("effect_names_"));
  py::list types(self.attr("effect_types_"));
  py::dict effects = self.attr("effects_");
  for (size_t i = 0; i < py::len(names); ++i) {
    const char *key = quib::str_eq(types[i], "pairwise") ? "2D" : "1D";
    effects[key][names[i]]["importance"] = importance[py::int_(i)];
  }
  // An active list always reflects the latest data: empty when no effect of its kind counts.
  long n_main = self.attr("n_main_effects_").cast<long>();
  py::object head = py::slice(py::none(), py::int_(n_main), py::none());
  py::object tail = py::slice(py::int_(n_main), py::none(), py::none());
  self.attr("active_main_effect_names_") = active_names(names[head], importance[head]);
  self.attr("active_interaction_names_") = active_names(names[tail], importance[tail]);
}

void fanova_update_effect_importance(py::object self, py::object X) { effect_importance_of(self, effect_outputs(self, X)); }

// ---------------------------------------------------------------- local views: one sample

py::object predicted_of(py::object self, py::object X) {
  py::object estimator = self.attr("estimator");
  if (py::bool_(G("is_classifier")(estimator))) {
    return quib::column(estimator.attr("predict_proba")(X), 1);
  }
  return estimator.attr("predict")(X);
}

py::list effect_name_list(py::object self) {
  py::list names;
  for (const char *key : {"1D", "2D"}) {
    if (has_items(self, key)) {
      for (auto kv : part(self, key)) names.append(kv.first);
    }
  }
  return names;
}

py::dict fanova_local_effect_explain(py::object self, py::object X, py::object y) {
  py::object predicted = predicted_of(self, X);
  py::object mout = self.attr("get_main_effect_raw_output")(X);
  py::list main_list(self.attr("main_effect_list_"));
  // A model without main effects has no main-effect columns to select.
  py::object main_part = py::len(main_list)
                             ? mout[py::make_tuple(py::slice(py::none(), py::none(), py::none()), np().attr("ravel")(main_list))]
                             : np().attr("empty")(py::make_tuple(rows_of(X), 0));
  py::object scores = np().attr("hstack")(py::make_tuple(main_part, self.attr("get_interaction_raw_output")(X)));
  py::dict d;
  d["effect_fidx"] = main_list + py::list(self.attr("interaction_list_"));
  d["effect_scores"] = scores;
  d["effect_names"] = np().attr("array")(effect_name_list(self));
  d["predicted"] = predicted;
  if (!y.is_none()) d["actual"] = y;
  return d;
}

py::dict fanova_local_feature_explain(py::object self, py::object X, py::object y) {
  py::object predicted = predicted_of(self, X);
  py::object mout = self.attr("get_main_effect_raw_output")(X);
  py::object iout = self.attr("get_interaction_raw_output")(X);
  py::dict d;
  d["feature_names"] = self.attr("feature_names_");
  d["feature_scores"] = np().attr("ravel")(feature_contributions(self, mout, iout));
  d["predicted"] = predicted;
  if (!y.is_none()) d["actual"] = y;
  return d;
}

// One sample's effects ranked by the size of their contribution; each effect keeps the sample's
// value of its feature (or pair), which the chart shows beside the bar.
py::object fanova_get_local_ei(py::object self, py::object X, py::object y) {
  X = table_of(self, X);
  y = target_of(y, X, true);  // the sample's title shows its target
  check_one_sample(X, "get_local_ei");
  py::dict d = self.attr("local_effect_explain")(X, y);
  py::object scores = np().attr("ravel")(d["effect_scores"]);
  py::object order = np().attr("argsort")(np().attr("abs")(scores));
  py::object fidx_all = np().attr("empty")(py::len(d["effect_fidx"]), "dtype"_a = "object");
  long k = 0;
  for (py::handle f : d["effect_fidx"]) fidx_all[py::int_(k++)] = f;
  py::object fidx = fidx_all[order];
  py::list names_feature(self.attr("feature_names_"));
  py::object split = np().attr("empty")(py::len(fidx), "dtype"_a = "object");
  py::list values;
  long i = 0;
  for (py::handle f : fidx) {
    py::list fl = quib::builtins("list")(f);
    py::object row = X[py::int_(0)];
    if (py::len(fl) == 1) {
      split[py::int_(i)] = py::make_tuple(names_feature[fl[0].cast<py::ssize_t>()]);
      values.append(quib::listed(row[fl[0]]));
    } else {
      split[py::int_(i)] = py::make_tuple(names_feature[fl[0].cast<py::ssize_t>()], names_feature[fl[1].cast<py::ssize_t>()]);
      if (py::len(fl) == 2) values.append(quib::listed(row[fl[0]], row[fl[1]]));
    }
    ++i;
  }
  py::dict value;
  value["fidx"] = fidx;
  value["effect_names"] = np().attr("ravel")(d["effect_names"])[order];
  value["effect_values"] = values;
  value["effect_scores"] = scores[order];
  value["effect_names_split"] = split;
  value["title"] = sample_title(d["predicted"], d["actual"]);
  return result("local_ei", value);
}

py::object scaled(py::handle scaler, py::handle name, py::handle v) {
  py::object one = np().attr("array")(quib::listed(v), "dtype"_a = "float64");
  py::tuple pair = py::tuple(scaler(name, one));
  return first_flat(pair[0]);
}

py::object fanova_plot_local_ei(py::object interpret_result, py::object max_show_given, py::object scaler, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize, scaler);
  py::object r = value_of(interpret_result);
  if (all_zero(r["effect_scores"])) quib::raise("QuibWarning", kLocalEffectAllZero);
  py::list values = G("copy")(r["effect_values"]);
  py::object fidx = r["fidx"];
  py::object split = r["effect_names_split"];
  long idx = 0;
  for (py::handle name : r["effect_names"]) {
    py::object at = py::int_(idx++);
    if (quib::str_eq(name, "Intercept")) continue;
    py::list v(values[at]);
    if (py::len(fidx[at]) == 1) {
      py::object x = v[0];
      values[at] = rounded(scaler.is_none() ? x : scaled(scaler, split[at][py::int_(0)], x));
    } else {
      py::object a = v[0], b = v[1];
      if (!scaler.is_none()) {
        a = scaled(scaler, split[at][py::int_(0)], a);
        b = scaled(scaler, split[at][py::int_(1)], b);
      }
      values[at] = py::str(rounded(a)) + py::str(" x ") + py::str(rounded(b));
    }
  }
  py::object x = np().attr("asarray")(r["effect_names"]);
  py::object y = np().attr("asarray")(r["effect_scores"]);
  py::object value = np().attr("empty")(py::len(values), "dtype"_a = "object");
  for (size_t i = 0; i < py::len(values); ++i) value[py::int_(i)] = values[i];
  py::object keep = y.attr("__ne__")(0);
  x = x[keep];
  y = y[keep];
  value = value[keep];
  long n = std::min<long>(max_show, long(py::len(y)));
  return G("PlotHBar")().attr("plot")("X"_a = last(x, n), "height"_a = last(y, n), "value"_a = last(value, n),
                                      "title"_a = r["title"], "mid_center"_a = true, "pos_color"_a = kPosColor,
                                      "neg_color"_a = kNegColor, "figsize"_a = figsize);
}

// ---------------------------------------------------------------- global views: every effect on its grid

// A numerical feature is evaluated on an even grid over its observed range, a categorical one on
// its categories, so that a chart stays within the values the data holds.
py::object grid_of(py::object self, py::handle j, bool numerical, py::object size) {
  if (numerical) return np().attr("linspace")(self.attr("min_value_")[j], self.attr("max_value_")[j], size);
  return self.attr("unique_value_")[j];
}

void fanova_global_interpret(py::object self, py::object X, py::object main_grid_size, py::object interact_grid_size,
                             py::kwargs) {
  // Every grid point is a row the model predicts (squared for a pair): far finer grids than this
  // cannot fit in memory.
  constexpr long long kMostGrid = 100000;
  quib::args::check(quib::args::int_between(1, kMostGrid), main_grid_size, "main_grid_size", true);
  quib::args::check(quib::args::int_between(1, kMostGrid), interact_grid_size, "interact_grid_size", true);
  X = table_of(self, X);
  py::dict vis;
  self.attr("estimate_density")(X);
  {
    const EffectOutputs outputs = effect_outputs(self, X);
    feature_importance_of(self, outputs);
    effect_importance_of(self, outputs);
  }
  py::object estimator = self.attr("estimator");
  py::list names(self.attr("feature_names_"));
  py::list types(self.attr("feature_types_"));
  py::object p = self.attr("n_features_in_");
  py::dict effects = self.attr("effects_");
  if (effects.contains("1D")) {
    for (auto kv : py::dict(effects["1D"])) {
      py::object item = py::reinterpret_borrow<py::object>(kv.second);
      py::object j = item["fidx"][py::int_(0)];
      py::object grid = grid_of(self, j, quib::str_eq(item["type"], "numerical"), main_grid_size);
      py::object input = np().attr("zeros")(py::make_tuple(py::len(grid), p));
      set_column(input, j, grid);
      py::dict entry;
      entry["type"] = item["type"];
      entry["fidx"] = item["fidx"];
      entry["feature_name"] = names[j.cast<py::ssize_t>()];
      entry["grid_values"] = quib::listed(grid);
      entry["outputs"] = estimator.attr("partial_dependence")(item["fidx"], input);
      entry["importance"] = item["importance"];
      entry["density"] = self.attr("density_")[names[j.cast<py::ssize_t>()]];
      vis[kv.first] = entry;
    }
  }
  if (effects.contains("2D")) {
    for (auto kv : py::dict(effects["2D"])) {
      py::object item = py::reinterpret_borrow<py::object>(kv.second);
      py::object j0 = item["fidx"][py::int_(0)], j1 = item["fidx"][py::int_(1)];
      py::object g0 = grid_of(self, j0, quib::str_eq(types[j0.cast<py::ssize_t>()], "numerical"), interact_grid_size);
      py::object g1 = grid_of(self, j1, quib::str_eq(types[j1.cast<py::ssize_t>()], "numerical"), interact_grid_size);
      long pn = long(py::len(g0)), qn = long(py::len(g1));
      py::object input = np().attr("zeros")(py::make_tuple(pn * qn, p));
      // The first feature varies fastest: for each value of the second grid, every first value.
      set_column(input, j0, np().attr("tile")(g0, qn));
      set_column(input, j1, np().attr("repeat")(g1, pn));
      py::object out = np().attr("asarray")(estimator.attr("partial_dependence")(item["fidx"], input));
      py::dict entry;
      entry["type"] = item["type"];
      entry["fidx"] = item["fidx"];
      entry["feature_name1"] = names[j0.cast<py::ssize_t>()];
      entry["feature_name2"] = names[j1.cast<py::ssize_t>()];
      entry["outputs"] = out.attr("reshape")(qn, pn).attr("T");
      entry["grid_values"] = quib::listed(g0, g1);
      entry["importance"] = item["importance"];
      entry["density"] = py::none();
      vis[kv.first] = entry;
    }
  }
  self.attr("effects_vis_") = vis;
}

py::object fanova_get_ei(py::object self) {
  return ranked("ei", self.attr("effect_names_"), self.attr("effect_importance_"), "effect_names", "importance",
                "Effect Importance");
}

py::object fanova_plot_ei(py::object interpret_result, py::object max_show_given, py::object figsize) {
  const long max_show = shown_count(max_show_given);
  check_drawing(figsize);
  return ranking_bars(value_of(interpret_result), "effect_names", py::str("Effect Importance"), max_show, figsize);
}

py::object fanova_get_main_effect(py::object self, py::object feature) {
  py::dict vis = self.attr("effects_vis_");
  // A list or a dict given as the name is no feature either (rather than a hashing error).
  bool known = false;
  try {
    known = vis.contains(feature);
  } catch (py::error_already_set &) {
  }
  if (!known) quib::raise("QuibError", kNoMainEffect);
  py::object entry = vis[feature];
  entry["feature"] = feature;
  return result("main_effect", entry);
}

// An interaction is named "a x b" in the order the model fitted it; either order of the two names
// finds it, and the result says which order its surface is laid out in.
py::object fanova_get_interaction(py::object self, py::object feature0, py::object feature1) {
  py::str a = py::str(feature0) + py::str(" x ") + py::str(feature1);
  py::str b = py::str(feature1) + py::str(" x ") + py::str(feature0);
  py::object active = self.attr("active_interaction_names_");
  py::object name;
  py::list order;
  if (active.contains(a)) {
    name = a;
    order = quib::listed(feature0, feature1);
  } else if (active.contains(b)) {
    name = b;
    order = quib::listed(feature1, feature0);
  } else {
    quib::raise("QuibError", kNoInteraction);
  }
  py::object entry = self.attr("effects_vis_")[name];
  entry["feature_combine"] = name;
  entry["feature_names_combine"] = order;
  return result("interaction_effect", entry);
}

py::object fanova_get_effect(py::object self, py::object feature_name_0, py::object feature_name_1) {
  py::handle str_type = reinterpret_cast<PyObject *>(&PyUnicode_Type);
  check_type(feature_name_0, "feature_name_0", str_type, "str");
  check_type(feature_name_1, "feature_name_1", str_type, "str");
  if (!feature_name_0.is_none() && feature_name_1.is_none()) return self.attr("get_main_effect")(feature_name_0);
  return self.attr("get_interaction")(feature_name_0, feature_name_1);
}

py::list as_text(py::handle grid) {
  py::list out;
  for (py::handle g : grid) out.append(py::str(g));
  return out;
}

py::object fanova_plot_main_effect(py::object interpret_result, py::object scaler, py::object figsize) {
  check_drawing(figsize, scaler);
  py::object r = value_of(interpret_result);
  py::object plot = G("PlotEffect")("feature"_a = r["feature"]).attr("plot");
  py::object grid = r["grid_values"][py::int_(0)];
  py::object type = r["type"];
  if (quib::str_eq(type, "categorical")) {
    return plot(type, "importance"_a = r["importance"], "categories"_a = as_text(grid), "height"_a = r["outputs"],
                "density_names"_a = as_text(grid), "scores"_a = r["density"]["scores"], "figsize"_a = figsize,
                "scaler"_a = scaler);
  }
  return plot(type, "importance"_a = r["importance"], "density_names"_a = r["density"]["names"],
              "scores"_a = r["density"]["scores"], "xgrid"_a = grid, "ygrid"_a = r["outputs"], "figsize"_a = figsize,
              "scaler"_a = scaler);
}

py::object fanova_plot_interaction(py::object interpret_result, py::object sliced_line, py::object scaler,
                                   py::object figsize) {
  check_drawing(figsize, scaler);
  quib::args::check(quib::args::flag(), sliced_line, "sliced_line", true);
  py::object r = value_of(interpret_result);
  py::object g0 = r["grid_values"][py::int_(0)], g1 = r["grid_values"][py::int_(1)];
  py::list extent = quib::listed(np().attr("min")(g0), np().attr("max")(g0), np().attr("min")(g1),
                                  np().attr("max")(g1));
  py::object names = r["feature_names_combine"];
  py::object heat = G("PlotHeatmap")("feature_name0"_a = names[py::int_(0)], "feature_name1"_a = names[py::int_(1)],
                                      "sliced_line"_a = sliced_line);
  return heat.attr("plot_interpret")("mat_value"_a = r["outputs"], "extent"_a = extent, "X"_a = g0, "Y"_a = g1,
                                     "importance"_a = r["importance"], "figsize"_a = figsize, "scaler"_a = scaler);
}

}  // namespace
