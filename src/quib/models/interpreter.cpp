// quib.models.interpreter: the interpreters that fitted interpretable models hand out from their
// parse_model(). Two families: the effect-based interpreters (FeatureImportance, FANOVAInterpreter,
// GLMInterpreter, XGB1Interpreter), which evaluate a model's main effects and interactions through
// its partial_dependence, and the tree interpreters (TreeInterpreter, FIGSInterpreter), which show
// one tree's structure, a sample's decision path and a tree-sum model's leaf heat map. Every get_
// operation returns a TestDataResult; every plot_ operation is static and draws such a result.
#include <quib/exceptions.hpp>
#include <quib/models/utils.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/pyclass.hpp>
#include <quib/treelayout_py.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kGlobalAllZero = "Global importance is all zero, skip plotting.";
const char *kLocalAllZero = "Importance is all zero.";
const char *kLocalEffectAllZero = "Local importance is all zero, skip plotting.";
const char *kNoMainEffect = "This main effect does not exist.";
const char *kNoInteraction = "This interaction does not exist.";
const char *kCoefAllZero = "GLM coefficients are all zero, skip plotting.";
const char *kInvalidFeature = "Invalid feature name!";
const char *kWoeType = "Weight of evidence is drawn for numerical and categorical features only.";
const char *kTooDeep = "depth must be at most 20: a tree view draws at most 20 levels below its root.";
const char *kArgType = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
const char *kPosColor = "#e74c3c";
const char *kNegColor = "#27ae60";

const char *kFeatureImportanceDoc = "Feature importance of an interpretable model: global and per sample.";
const char *kFANOVADoc = R"(Interpreter of a functional-ANOVA model: an intercept plus main effects and pairwise
interactions, evaluated through the model's own partial_dependence.

Parameters
----------
estimator : object
    The fitted model, with effects_, intercept_, feature_names_ and feature_types_.
)";
const char *kGLMDoc = "Interpreter of a linear model: coefficients and per-sample contributions.";
const char *kXGB1Doc = "Interpreter of a depth-1 boosted model: information value and weight of evidence.";
const char *kTreeDoc = "Interpreter of a decision tree: a sub-tree view and a sample's decision path.";
const char *kFIGSDoc = "Interpreter of a tree-sum (FIGS) model: tree importance and a leaf heat map per tree.";

// ---------------------------------------------------------------- shared helpers

using quib::np;

py::object result(const char *key, const py::dict &value) {
  return G("TestDataResult")("key"_a = key, "value"_a = value);
}

py::object value_of(py::handle interpret_result) { return interpret_result.attr("value"); }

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

py::tuple default_figsize() { return py::make_tuple(8, 6); }

void check_type(py::handle value, const char *name, py::handle type, const char *type_name) {
  if (value.is_none() || Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject *>(type.ptr())) return;
  std::string got = py::str(py::type::handle_of(value).attr("__name__"));
  throw py::type_error(py::str(kArgType).attr("__mod__")(py::make_tuple(name, type_name, got)).cast<std::string>());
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

// ---------------------------------------------------------------- FeatureImportance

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

py::object fi_get_fi(py::object self) {
  return ranked("fi", self.attr("feature_names_"), self.attr("feature_importance_"), "feature_names", "importance",
                "Feature Importance");
}

py::object fi_plot_fi(py::object interpret_result, long max_show, py::object figsize) {
  py::object r = value_of(interpret_result);
  if (all_zero(r["importance"])) quib::raise("QuibInfo", kGlobalAllZero);
  return importance_bars(r["feature_names"], r["importance"], r["title"], max_show, figsize);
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

py::object fi_plot_local_fi(py::object interpret_result, long max_show, py::object scaler, py::object figsize) {
  py::object r = value_of(interpret_result);
  if (all_zero(r["feature_scores"])) quib::raise("QuibInfo", kLocalAllZero);
  LocalBars b = local_bars(r, max_show, scaler);
  return G("PlotHBar")().attr("plot")("X"_a = b.x, "height"_a = b.height, "value"_a = b.value,
                                      "title"_a = r["title"], "mid_center"_a = true, "pos_color"_a = kPosColor,
                                      "neg_color"_a = kNegColor, "figsize"_a = figsize);
}

// ---------------------------------------------------------------- FANOVAInterpreter: model

py::dict part(py::object self, const char *key) {
  py::dict effects = self.attr("effects_");
  return effects.contains(key) ? py::dict(effects[key]) : py::dict();
}

bool has_items(py::object self, const char *key) {
  py::dict effects = self.attr("effects_");
  return effects.contains(key) && py::len(effects[key]) > 0;
}

void fanova_init_params(py::object self, py::object estimator) {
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

// a[:, j] = v.
void set_column(py::handle a, py::handle j, py::handle v) {
  a.attr("__setitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), j), v);
}
void set_column(py::handle a, long j, py::handle v) { set_column(a, py::int_(j), v); }

py::object rows_of(py::object X) { return py::int_(py::tuple(X.attr("shape"))[0]); }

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

void normalise_into(py::object self, const char *attr, py::object v, py::object length) {
  py::object s = np().attr("sum")(v);
  self.attr(attr) = py::float_(s).cast<double>() == 0.0 ? np().attr("zeros")(length) : v / s;
}

void fanova_update_feature_importance(py::object self, py::object X) {
  py::object mout = self.attr("get_main_effect_raw_output")(X);
  py::object iout = self.attr("get_interaction_raw_output")(X);
  py::object v = np().attr("var")(feature_contributions(self, mout, iout), "axis"_a = 0);
  normalise_into(self, "feature_importance_", v, self.attr("n_features_in_"));
}

// Names of the effects of one kind whose importance is positive, the most important first.
py::list active_names(py::object names, py::object importance) {
  py::object pos = np().attr("where")(importance.attr("__gt__")(0))[py::int_(0)];
  if (py::len(pos) == 0) return py::list();
  py::object order = np().attr("argsort")(importance[pos])[py::slice(py::none(), py::none(), py::int_(-1))];
  return py::list(np().attr("asarray")(names)[pos][order].attr("tolist")());
}

void fanova_update_effect_importance(py::object self, py::object X) {
  py::list parts;
  long count = 0;
  bool main = has_items(self, "1D"), inter = has_items(self, "2D");
  if (main) {
    py::object mout = self.attr("get_main_effect_raw_output")(X);
    py::object idx = np().attr("ravel")(self.attr("main_effect_list_"));
    parts.append(np().attr("var")(mout[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)], "axis"_a = 0));
    count += self.attr("n_main_effects_").cast<long>();
  }
  if (inter) {
    parts.append(np().attr("var")(self.attr("get_interaction_raw_output")(X), "axis"_a = 0));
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

// ---------------------------------------------------------------- FANOVAInterpreter: local views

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

py::object fanova_get_local_ei(py::object self, py::object X, py::object y) {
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

py::object fanova_plot_local_ei(py::object interpret_result, long max_show, py::object scaler, py::object figsize) {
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

// ---------------------------------------------------------------- FANOVAInterpreter: global views

py::object grid_of(py::object self, py::handle j, bool numerical, py::object size) {
  if (numerical) return np().attr("linspace")(self.attr("min_value_")[j], self.attr("max_value_")[j], size);
  return self.attr("unique_value_")[j];
}

void fanova_global_interpret(py::object self, py::object X, py::object main_grid_size, py::object interact_grid_size,
                             py::kwargs) {
  py::dict vis;
  self.attr("estimate_density")(X);
  self.attr("update_feature_importance")(X);
  self.attr("update_effect_importance")(X);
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

py::object fanova_plot_ei(py::object interpret_result, long max_show, py::object figsize) {
  py::object r = value_of(interpret_result);
  if (all_zero(r["importance"])) quib::raise("QuibInfo", kGlobalAllZero);
  return importance_bars(r["effect_names"], r["importance"], py::str("Effect Importance"), max_show, figsize);
}

py::object fanova_get_main_effect(py::object self, py::object feature) {
  py::dict vis = self.attr("effects_vis_");
  if (!vis.contains(feature)) quib::raise("QuibError", kNoMainEffect);
  py::object entry = vis[feature];
  entry["feature"] = feature;
  return result("main_effect", entry);
}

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

// ---------------------------------------------------------------- GLMInterpreter

void glm_init(py::object self, py::object estimator) { fanova_init(self, estimator, py::kwargs()); }

py::object glm_get_local_fi(py::object self, py::object X, py::object y, py::object centered) {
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

py::object glm_plot_local_fi(py::object interpret_result, long max_show, py::object scaler, py::object figsize) {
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

// Names and coefficients side by side; every float cell written with four decimals.
py::object coef_table(py::object names, py::object coefs) {
  py::dict columns;
  columns["Feature Name"] = names;
  columns["Coefficient"] = coefs;
  py::object table = G("pd").attr("DataFrame")(columns);
  table["Coefficient"] = table["Coefficient"].attr("astype")("float64");
  py::list texts;
  for (py::handle c : table["Coefficient"].attr("tolist")()) texts.append(py::str("{:.4f}").attr("format")(c));
  table["Coefficient"] = G("pd").attr("Series")(texts, "index"_a = table.attr("index"), "dtype"_a = "object");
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

py::object glm_plot_coef(py::object interpret_result, py::object show_feature, long max_show, py::object figsize) {
  check_type(show_feature, "show_feature", reinterpret_cast<PyObject *>(&PyUnicode_Type), "str");
  check_type(figsize, "figsize", reinterpret_cast<PyObject *>(&PyTuple_Type), "tuple");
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

// ---------------------------------------------------------------- XGB1Interpreter

void xgb1_init(py::object self, py::object estimator) { fanova_init(self, estimator, py::kwargs()); }

py::object xgb1_get_iv(py::object self) {
  py::list ivs;
  for (auto kv : part(self, "1D")) ivs.append(kv.second["information_value"]);
  return ranked("iv", self.attr("feature_names_"), ivs, "feature_names", "information_value", "Information Value");
}

py::object xgb1_plot_iv(py::object interpret_result, long max_show, py::object figsize) {
  py::object r = value_of(interpret_result);
  return importance_bars(r["feature_names"], r["information_value"], r["title"], max_show, figsize);
}

py::object xgb1_get_woe(py::object self, py::object feature_name) {
  py::dict main = part(self, "1D");
  if (!main.contains(feature_name)) quib::raise("QuibError", kInvalidFeature);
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

// ---------------------------------------------------------------- TreeInterpreter

void tree_init_params(py::object self, py::object estimator) {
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

py::object tree_get_local_tree(py::object self, py::object X, py::object tree_idx) {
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

// ---------------------------------------------------------------- tree drawing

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

py::object finish_figure(py::object fig) {
  G("plt").attr("tight_layout")();
  G("plt").attr("show")();
  return fig;
}

py::object tree_plot_global_tree(py::object interpret_result, py::object scaler, py::tuple figsize) {
  py::object r = value_of(interpret_result);
  py::object tree_idx = r["tree_idx"];
  long max_depth = r["max_depth"][tree_idx].cast<long>();
  long depth = std::min(r["depth"].cast<long>(), max_depth);
  if (depth > quib::treelayout::kMaxLevels) quib::raise("QuibError", kTooDeep);
  quib::treelayout::Layout layout = quib::treelayout::subtree(r["children_left"][tree_idx], r["children_right"][tree_idx],
                                                              r["root"].cast<std::int64_t>(), depth);
  double height = max_depth == 0 ? 2.0 : 0.3 + py::float_(figsize[1]).cast<double>() * double(depth) / 5.0;
  py::tuple drawn = draw_tree(r, py::make_tuple(figsize[0], height), true);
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
  return finish_figure(drawn[0]);
}

py::object tree_plot_local_tree(py::object interpret_result, py::object scaler, py::tuple figsize) {
  py::object r = value_of(interpret_result);
  py::object tree_idx = r["tree_idx"];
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
  const double length = py::float_(figsize[0]).cast<double>();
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
  return finish_figure(drawn[0]);
}

// ---------------------------------------------------------------- FIGSInterpreter

void figs_init_params(py::object self, py::object estimator) {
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

py::object figs_get_tree_heatmap(py::object self, py::object depth, py::object root, py::object tree_idx, py::object X) {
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

py::object draw_heatmap(py::object r, py::object figsize) {
  py::object names = r["feature_names"];
  py::object hmap = r["hmap"];
  py::tuple shape(hmap.attr("shape"));
  long k = shape[0].cast<long>(), ll = shape[1].cast<long>();
  const char *cmap = "PuRd";
  bool rotate = true;
  if (py::len(names) == 0) {
    names = quib::builtins("list")(quib::builtins("range")(ll));
    rotate = false;
  }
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
  if (rotate) {
    plt.attr("setp")(ax2.attr("get_xticklabels")(), "rotation"_a = 45, "ha"_a = "right", "rotation_mode"_a = "anchor");
  }
  plt.attr("show")();
  return fig;
}

// Drawn with matplotlib's default settings inside a local style context, so that the user's own
// settings hold again for every later figure.
py::object figs_plot_tree_heatmap(py::object interpret_result, py::object figsize) {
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

PYBIND11_MODULE(interpreter, m) {
  quib::set_module(m);
  quib::import_as(m, "re", "re");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "copy");
  quib::import_as(m, "matplotlib", "matplotlib");
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.gridspec", "GridSpec");
  quib::import_from(m, "scipy.cluster.hierarchy", "dendrogram");
  quib::import_from(m, "sklearn.tree", "plot_tree");
  quib::import_from(m, "sklearn.base", "is_classifier");
  quib::import_from(m, quib::link::models::utils::linkage_matrix);
  quib::import_from(m, quib::link::models::utils::labels_in_order);
  quib::import_from(m, quib::link::models::utils::feature_importance_matrix_node);
  quib::import_from(m, quib::link::utils::TestDataResult);
  quib::import_from(m, quib::link::plots::PlotHBar);
  quib::import_from(m, quib::link::plots::PlotEffect);
  quib::import_from(m, quib::link::plots::PlotHeatmap);
  quib::import_from(m, quib::link::exceptions::QuibWarning);
  quib::import_from(m, quib::link::exceptions::QuibInfo);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  py::object fs = default_figsize();
  py::object fi = quib::ClassBuilder(m, "FeatureImportance", py::tuple(), kFeatureImportanceDoc)
                      .def("get_fi", &fi_get_fi, "Global feature importances, least important first.")
                      .def_static("plot_fi", &fi_plot_fi, py::arg("interpret_result"), py::arg("max_show") = 10,
                                  py::arg("figsize") = fs, "Bars of the largest positive importances.")
                      .def("get_local_fi", &fi_get_local_fi, py::arg("X"), py::arg("y"), quib::star_kwargs(),
                           "One sample's feature contributions, smallest magnitude first.")
                      .def_static("plot_local_fi", &fi_plot_local_fi, py::arg("interpret_result"),
                                  py::arg("max_show") = 10, py::arg("scaler") = none, py::arg("figsize") = fs,
                                  "Signed bars of one sample's largest contributions.")
                      .finish();

  py::object fanova =
      quib::ClassBuilder(m, "FANOVAInterpreter", py::make_tuple(fi), kFANOVADoc)
          .def_init(&fanova_init, py::arg("estimator"), quib::star_kwargs())
          .def("init_params", &fanova_init_params, py::arg("estimator"),
               "Take over the model's effects, intercept, feature names and types.")
          .def("estimate_density", &fanova_estimate_density, py::arg("X"),
               "Per feature: its distribution, extremes and (categorical) distinct values in X.")
          .def("update_feature_importance", &fanova_update_feature_importance, py::arg("X"),
               "Variance share of each feature's total contribution on X.")
          .def("update_effect_importance", &fanova_update_effect_importance, py::arg("X"),
               "Variance share of each effect on X, and the active effects.")
          .def("get_main_effect_raw_output", &fanova_main_raw, py::arg("X"),
               "Rows by features: each feature's main-effect contribution.")
          .def("get_interaction_raw_output", &fanova_interaction_raw, py::arg("X"),
               "Rows by interactions: each interaction's contribution.")
          .def("local_effect_explain", &fanova_local_effect_explain, py::arg("X"), py::arg("y") = none,
               "Per-effect contributions and the predictions of the rows of X.")
          .def("local_feature_explain", &fanova_local_feature_explain, py::arg("X"), py::arg("y") = none,
               "Per-feature contributions (interactions shared half and half) and the predictions.")
          .def("global_interpret", &fanova_global_interpret, py::arg("X"), py::arg("main_grid_size") = 100,
               py::arg("interact_grid_size") = 20, quib::star_kwargs(),
               "Densities and importances on X, then every effect evaluated on its grid.")
          .def("get_ei", &fanova_get_ei, "Effect importances, least important first.")
          .def_static("plot_ei", &fanova_plot_ei, py::arg("interpret_result"), py::arg("max_show") = 10,
                      py::arg("figsize") = fs, "Bars of the largest positive effect importances.")
          .def("get_effect", &fanova_get_effect, py::arg("feature_name_0") = none, py::arg("feature_name_1") = none,
               "One main effect (one name) or one interaction (two names).")
          .def("get_main_effect", &fanova_get_main_effect, py::arg("feature"), "The curve of one main effect.")
          .def_static("plot_main_effect", &fanova_plot_main_effect, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = fs, "Draw one main effect with its density.")
          .def("get_interaction", &fanova_get_interaction, py::arg("feature0"), py::arg("feature1") = none,
               "The surface of one active interaction, in either order of its names.")
          .def_static("plot_interaction", &fanova_plot_interaction, py::arg("interpret_result"),
                      py::arg("sliced_line") = false, py::arg("scaler") = none, py::arg("figsize") = fs,
                      "Draw one interaction as a heat map.")
          .def("get_local_ei", &fanova_get_local_ei, py::arg("X"), py::arg("y"),
               "One sample's effect contributions, smallest magnitude first.")
          .def_static("plot_local_ei", &fanova_plot_local_ei, py::arg("interpret_result"), py::arg("max_show") = 10,
                      py::arg("scaler") = none, py::arg("figsize") = fs,
                      "Signed bars of one sample's largest effect contributions.")
          .finish();

  quib::ClassBuilder(m, "GLMInterpreter", py::make_tuple(fanova), kGLMDoc)
      .def_init(&glm_init, py::arg("estimator"))
      .def("get_local_fi", &glm_get_local_fi, py::arg("X"), py::arg("y"), py::arg("centered") = true,
           "One sample's contributions (centred on request) with the coefficient that applies to it.")
      .def_static("plot_local_fi", &glm_plot_local_fi, py::arg("interpret_result"), py::arg("max_show") = 10,
                  py::arg("scaler") = none, py::arg("figsize") = fs,
                  "Signed bars of one sample's contributions with coefficient stems.")
      .def("get_coef", &glm_get_coef, "The coefficients of all dummy columns, with their table.")
      .def_static("plot_coef", &glm_plot_coef, py::arg("interpret_result"), py::arg("show_feature") = none,
                  py::arg("max_show") = 10, py::arg("figsize") = fs,
                  "Bars of the largest coefficients of one group (\"Numeric\" or a categorical feature).")
      .def_static("plot_coef_table", &glm_plot_coef_table, py::arg("interpret_result"), "The coefficient table.")
      .finish();

  quib::ClassBuilder(m, "XGB1Interpreter", py::make_tuple(fanova), kXGB1Doc)
      .def_init(&xgb1_init, py::arg("estimator"))
      .def("get_iv", &xgb1_get_iv, "Information values of the features, lowest first.")
      .def_static("plot_iv", &xgb1_plot_iv, py::arg("interpret_result"), py::arg("max_show") = 10,
                  py::arg("figsize") = fs, "Bars of the largest positive information values.")
      .def("get_woe", &xgb1_get_woe, py::arg("feature_name"), "The weight-of-evidence curve of one feature.")
      .def_static("plot_woe", &xgb1_plot_woe, py::arg("interpret_result"), py::arg("scaler") = none,
                  py::arg("figsize") = fs, "Draw one feature's weight of evidence.")
      .finish();

  py::object tree_fs = py::make_tuple(20, 10);
  py::object tree =
      quib::ClassBuilder(m, "TreeInterpreter", py::tuple(), kTreeDoc)
          .def_init(&tree_init, py::arg("estimator"), quib::star_kwargs())
          .def("init_params", &tree_init_params, py::arg("estimator"), "Take over the tree's structure.")
          .def("global_interpret", &tree_global_interpret, quib::star_kwargs(), "Nothing to compute for one tree.")
          .def("get_local_tree", &tree_get_local_tree, py::arg("X"), py::arg("tree_idx") = 0,
               "The decision path of the first row of X and its siblings, for every tree.")
          .def("get_global_tree", &tree_get_global_tree, py::arg("depth") = 3, py::arg("root") = 0,
               py::arg("tree_idx") = 0, "A sub-tree view: its root, depth and tree.")
          .def_static("plot_global_tree", &tree_plot_global_tree, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = tree_fs, "Draw the sub-tree below a node.")
          .def_static("plot_local_tree", &tree_plot_local_tree, py::arg("interpret_result"),
                      py::arg("scaler") = none, py::arg("figsize") = tree_fs, "Draw a sample's decision path.")
          .finish();

  quib::ClassBuilder(m, "FIGSInterpreter", py::make_tuple(tree), kFIGSDoc)
      .def_init(&tree_init, py::arg("estimator"), quib::star_kwargs())
      .def("init_params", &figs_init_params, py::arg("estimator"), "Take over the model's trees.")
      .def("global_interpret", &figs_global_interpret, py::arg("X"), quib::star_kwargs(),
           "Tree importances on X and every tree's structure.")
      .def("update_tree_importance", &figs_update_tree_importance, py::arg("X"),
           "Each tree's share of the summed variances of the trees' predictions on X.")
      .def("get_depths", &figs_get_depths, "The depth of every tree.")
      .def("get_tree_heatmap", &figs_get_tree_heatmap, py::arg("depth"), py::arg("root"), py::arg("tree_idx"),
           py::arg("X"), "One tree's leaves by features, with leaf values, counts and their dendrogram.")
      .def_static("plot_tree_heatmap", &figs_plot_tree_heatmap, py::arg("interpret_result"),
                  py::arg("figsize") = py::make_tuple(8, 4), "Draw one tree's leaf heat map.")
      .finish();
}
