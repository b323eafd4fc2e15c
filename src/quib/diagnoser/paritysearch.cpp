// quib.diagnoser.paritysearch: the two searches of the fairness API over one model's fairness
// engine: the sweep of the decision threshold (the fairness of every pair and the performance at
// every threshold of a grid) and the rebinning search (the fairness and the performance after
// coarsening chosen features, for every combination of their candidate bin counts).
//
// The sweep totals every pair's groups per threshold bin in one pass on the engine's group-sum
// kernel (the paritysearch kernels' boundary); the rebinning search coarsens a feature column in
// place in the same kernel family, predicts with the unchanged model and asks a second engine,
// sharing the main engine's registry, for the metric.
//
// A search is bounded before it runs: a bin count from 0 to the number of rows, and at most
// kConfigurationsMost configurations (each one prediction on every row).
#include <quib/args.hpp>
#include <quib/bucketing.hpp>
#include <quib/diagnoser/fairness.hpp>
#include <quib/exceptions.hpp>
#include <quib/modelcalls.hpp>
#include <quib/messages.hpp>
#include <quib/metrics.hpp>
#include <quib/kit/paritykit/registry.hpp>
#include <quib/paritysearch_py.hpp>
#include <quib/py.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace args = quib::args;

const char *kBinningDict =
    "binning_dict must map feature names to settings {{\"type\": ..., \"value\": (lowest, highest)}}, not {!r}.";
const char *kBinningValue = "The rebinning setting of {!r} needs a \"value\" of two numbers, not {!r}.";
// Fields: the feature, the two ends as given.
const char *kBinsReversed = "The bin counts of {!r} run from {} down to {}: give the smaller count first.";
// Fields: the feature, its lowest and highest bin count, the number of rows.
const char *kBinsOverRows =
    "The rebinning setting of {!r} asks for {} to {} bins: a bin count must be from 0 to the number of rows ({}).";
// Fields: the configurations asked for, the cap.
const char *kTooManyConfigurations =
    "The rebinning settings make {} configurations, each a prediction on every row: at most {} are searched; "
    "narrow the bin ranges.";

// The most configurations a rebinning search runs.
constexpr long long kConfigurationsMost = 1000;

py::object np() { return G("np"); }
py::object pd() { return G("pd"); }

template <class... Fields>
[[noreturn]] void refuse(const char *text, Fields &&...fields) {
  quib::raise(G("QuibError"), py::str(text).attr("format")(std::forward<Fields>(fields)...));
}

py::list listed_frames(py::object frame, py::ssize_t times) {
  py::list out;
  for (py::ssize_t j = 0; j < times; ++j) out.append(frame);
  return out;
}

// ---------------------------------------------------------------- threshold sweep

// The performance score of each threshold, on the 0/1 decisions taken there: a score that would
// read probabilities (AUC) reads the decisions too, so that it moves with the threshold.
std::vector<py::object> sweep_scores(py::object scores, py::object labels, py::object grid, py::object scoring_func) {
  std::vector<py::object> out;
  for (py::ssize_t j = 0; j < py::len(grid); ++j) {
    out.push_back(scoring_func(labels, quib::paritysearch::decide(scores, grid[py::int_(j)].cast<double>())));
  }
  return out;
}

// The sweep table (one row per threshold and pair: the pair table, "Fairness_result", "Threshold",
// "Performance_result") and the grid: `bins` thresholds evenly spaced strictly inside the range of
// the engine's predictions.
py::tuple threshold_sweep(py::object engine, py::object bins_in, py::object metric, py::object favorable_class,
                          py::object scoring_func) {
  args::check(args::int_at_least(2), bins_in, "thresholding_bins", true);
  py::object df = engine.attr("df");
  py::object scores = df["Prediction"].attr("to_numpy")("dtype"_a = "float64");
  // The target as the model saw it: 0 and 1, whatever the engine's frame holds under its name.
  py::object labels = np().attr("asarray")(engine.attr("label_"));
  const long long bins = py::int_(bins_in).cast<long long>();
  py::object ends = np().attr("linspace")(np().attr("min")(scores), np().attr("max")(scores), bins + 2);
  py::object grid = ends[py::slice(1, -1, 1)];
  py::object pairs_table = engine.attr("get_group_df")();
  const py::ssize_t npairs = py::len(pairs_table), m = py::len(grid);
  py::object values;  // (thresholds, pairs)
  const bool classifier = !py::bool_(G("is_regressor")(engine.attr("estimator")));
  if (quib::paritysearch::sweeps(py::str(metric)) && classifier) {
    py::list pairs;
    py::list refs(engine.attr("reference_groups")), pros(engine.attr("protected_groups"));
    // Each group read once, as the group sums read it (a sparse indicator as its member list).
    py::dict groups;
    auto values_of = [&](py::handle name) -> py::object {
      if (!groups.contains(name)) groups[name] = quib::paritykit::group_values(df[name]);
      return groups[name];
    };
    for (py::ssize_t p = 0; p < npairs; ++p) pairs.append(py::make_tuple(values_of(refs[p]), values_of(pros[p])));
    py::object positive = np().attr("asarray")(labels.attr("__eq__")(1), "dtype"_a = "bool");
    values = quib::paritysearch::sweep(scores, positive, grid, pairs, py::str(metric), favorable_class);
  } else {
    // What the kernel does not compute, the engine does (and refuses what it does not support).
    py::list rows;
    for (py::ssize_t j = 0; j < m; ++j) {
      rows.append(py::list(engine.attr("metrics_calculation")("metric"_a = metric, "favorable_class"_a = favorable_class,
                                                              "favorable_threshold"_a = grid[py::int_(j)])));
    }
    values = np().attr("array")(rows, "dtype"_a = "float64").attr("reshape")(m, npairs);
  }
  // The labels held as numbers like the decisions: the scoring functions read numbers, and would
  // otherwise convert both arrays at every threshold.
  py::object truth = labels.attr("astype")("int64").attr("astype")("float64");
  std::vector<py::object> perf = sweep_scores(scores, truth, grid, scoring_func);
  py::list perf_rows;
  for (py::ssize_t j = 0; j < m; ++j) {
    for (py::ssize_t p = 0; p < npairs; ++p) perf_rows.append(perf[size_t(j)]);
  }
  py::object table = m > 0 && npairs > 0
                         ? pd().attr("concat")(listed_frames(pairs_table, m), "axis"_a = 0).attr("reset_index")("drop"_a = true)
                         : pairs_table.attr("iloc")[py::slice(0, 0, 1)];
  table = table.attr("copy")();
  table[py::str("Fairness_result")] = values.attr("reshape")(-1);
  table[py::str("Threshold")] = np().attr("repeat")(grid, npairs);
  py::object performance = pd().attr("Series")(perf_rows, "dtype"_a = "object").attr("infer_objects")();
  table[py::str("Performance_result")] = performance.attr("to_numpy")();
  table.attr("columns") = quib::listed("Group Index", "Group Category", "Reference Group", "Protected Group",
                                       "Fairness_result", "Threshold", "Performance_result");
  return py::make_tuple(table, grid);
}

// ---------------------------------------------------------------- rebinning settings

bool is_pair(py::handle v) { return (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) && py::len(v) == 2; }

// The two ends of a setting's value (bin counts or custom bounds), or a clear error.
std::pair<py::object, py::object> ends(py::handle feature, py::handle setting) {
  const bool has_value = py::isinstance<py::dict>(setting) && py::reinterpret_borrow<py::dict>(setting).contains("value");
  py::object value = has_value ? py::object(setting["value"]) : py::object(py::none());
  if (!is_pair(value)) refuse(kBinningValue, feature, value);
  return {value[py::int_(0)], value[py::int_(1)]};
}

bool custom(py::handle setting) { return quib::str_eq(setting["type"], "custom"); }

// The bin counts lowest..highest of a bucketing setting, each from 0 to the number of rows (a
// bin holds at least one row).
py::list bin_counts(py::handle feature, py::handle setting, py::ssize_t rows) {
  auto [lo, hi] = ends(feature, setting);
  if (!args::integral(lo) || !args::integral(hi)) refuse(kBinningValue, feature, setting["value"]);
  if (py::int_(lo) < py::int_(0) || py::int_(hi) > py::int_(rows)) refuse(kBinsOverRows, feature, lo, hi, rows);
  if (py::int_(lo) > py::int_(hi)) refuse(kBinsReversed, feature, lo, hi);
  py::list out;
  for (long long c = py::int_(lo).cast<long long>(); c <= py::int_(hi).cast<long long>(); ++c) out.append(c);
  return out;
}

// The settings a search runs on, checked (a dictionary of the model's features, each with a type
// and a value of two ends, bin counts within the rows), and the number of configurations they make:
// the unchanged one and every combination of candidates, at most kConfigurationsMost.
long long check_settings(py::object settings, py::object feature_names, py::ssize_t rows) {
  if (!py::isinstance<py::dict>(settings)) refuse(kBinningDict, settings);
  py::list names(feature_names);
  long long combinations = 1;
  for (auto item : py::dict(settings)) {
    if (!names.contains(item.first)) {
      quib::raise("QuibError", py::str(quib::messages::UNKNOWN_FEATURE).attr("__mod__")(py::make_tuple(item.first))
                                   .cast<std::string>());
    }
    if (!py::isinstance<py::dict>(item.second) || !py::reinterpret_borrow<py::dict>(item.second).contains("type")) {
      refuse(kBinningDict, settings);
    }
    if (custom(item.second)) {
      auto [lo, hi] = ends(item.first, item.second);
      if (!args::real(lo) || !args::real(hi)) refuse(kBinningValue, item.first, item.second["value"]);
    } else if (combinations <= kConfigurationsMost) {  // counted up to one beyond the cap: no overflow
      combinations *= (long long)py::len(bin_counts(item.first, item.second, rows));
    } else {
      bin_counts(item.first, item.second, rows);
    }
  }
  const long long configurations = combinations > kConfigurationsMost ? kConfigurationsMost + 1 : 1 + combinations;
  if (configurations > kConfigurationsMost) refuse(kTooManyConfigurations, configurations, kConfigurationsMost);
  return configurations;
}

// ---------------------------------------------------------------- rebinning search

// The step that maps a regressor's predictions back to target units, or None.
py::object target_scaling(py::object yt) {
  if (yt.is_none()) return py::none();
  py::object union_ = yt.attr("transformer_").attr("named_steps")["union"];
  py::dict branches(quib::builtins("dict")(union_.attr("transformer_list")));
  py::object numeric = branches["ntransformer"];
  if (!py::hasattr(numeric, "named_steps")) return py::none();
  py::dict steps(numeric.attr("named_steps"));
  return steps.contains("scaling") ? py::object(steps["scaling"]) : py::none();
}

// Coarsens one feature column of `matrix` in place, by a custom range or a bin count.
void coarsen(py::object matrix, py::object feature, py::object setting, long long bins, py::object feature_names,
             py::object feature_types) {
  const long long col = py::list(feature_names).attr("index")(feature).cast<long long>();
  py::object column = matrix[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
  py::object groups;
  long long ngroups = 1;
  if (custom(setting)) {
    auto [lo, hi] = ends(feature, setting);
    py::object inside = column.attr("__ge__")(lo).attr("__and__")(column.attr("__le__")(hi));
    groups = np().attr("where")(inside, 0, -1);
  } else if (bins == 0) {
    return;
  } else if (bins == 1) {
    groups = np().attr("zeros")(py::len(column), "dtype"_a = "int64");
  } else {
    py::object bucketing = G("Bucketing")("feature"_a = feature, "method"_a = setting["type"], "n_bins"_a = bins,
                                          "feature_names"_a = feature_names, "feature_types"_a = feature_types);
    py::object ids = np().attr("asarray")(bucketing.attr("get_group_idx")(matrix)[py::int_(0)], "dtype"_a = "int64");
    groups = np().attr("where")(ids.attr("__lt__")(bins), ids, -1);
    ngroups = bins;
  }
  quib::paritysearch::coarsen(matrix, col, groups, ngroups);
}

// A configuration's description: "Original", or "feature: bins" (a custom feature's range) for
// every feature of the settings.
std::string description(py::ssize_t id, py::list features, py::list kinds, py::handle config) {
  if (id == 0) return "Original";
  std::string out;
  for (py::ssize_t k = 0; k < py::ssize_t(features.size()); ++k) {
    if (k > 0) out += ", ";
    py::object shown = custom(kinds[k]) ? py::object(kinds[k]["value"]) : py::object(config[py::int_(k)]);
    out += py::str(features[k]).cast<std::string>() + ": " + py::str(shown).cast<std::string>();
  }
  return out;
}

// The rebinning search on the rows `x` of the engine's frame: the configurations (0, "original",
// then every combination of candidates in the order of itertools.product) and the long table (per
// configuration and pair: "Configuration ID", "Configuration", the pair table, the metric under
// `display` and the score under `score_name`). The engine's own frame and registry are only read:
// a second engine, given a copy of the frame and the main engine's registry, takes each
// configuration's predictions.
py::tuple rebinning_search(py::object engine, py::object x, py::object settings, py::object metric, py::object display,
                           py::object performance_metric, py::object favorable_class, py::object favorable_threshold,
                           py::object feature_types) {
  py::object feature_names = engine.attr("feature_names");
  check_settings(settings, feature_names, py::len(engine.attr("df")));
  py::object second = G("Fairness")(engine.attr("estimator"), feature_names, engine.attr("target_name"),
                                    engine.attr("meta_info"), engine.attr("y_transformer"));
  second.attr("df") = engine.attr("df").attr("copy")();
  for (const char *shared : {"group_categories", "reference_groups", "reference_dict", "reference_value_dict",
                             "protected_groups", "reused_arguments", "label_"}) {
    second.attr(shared) = engine.attr(shared);
  }
  py::list candidates, features, kinds;
  for (auto item : py::dict(settings)) {
    features.append(item.first);
    kinds.append(item.second);
    candidates.append(custom(item.second) ? quib::listed(1) : bin_counts(item.first, item.second, py::len(engine.attr("df"))));
  }
  py::list configurations = quib::listed("original");
  for (py::handle c : G("product")(*candidates)) configurations.append(c);

  py::object estimator = engine.attr("estimator");
  const bool regressor = py::bool_(G("is_regressor")(estimator));
  py::object scaling = regressor ? target_scaling(engine.attr("y_transformer")) : py::none();
  py::tuple scoring = G("get_scoring_metric")(performance_metric, "average"_a = true);
  py::object score_name = scoring[0], scoring_func = scoring[2];
  const bool needs_proba = py::bool_(scoring[3]);
  py::object threshold = favorable_threshold.is_none() ? py::object(py::float_(0.5)) : favorable_threshold;
  py::object truth = engine.attr("label_");
  py::object pairs = engine.attr("get_group_df")();
  py::list frames;
  py::object per_pair = py::none();
  for (py::ssize_t id = 0; id < py::ssize_t(configurations.size()); ++id) {
    py::object matrix = np().attr("array")(x, "dtype"_a = "float64", "order"_a = "C", "copy"_a = true);
    py::object config = configurations[id];
    if (id > 0) {
      for (py::ssize_t k = 0; k < py::ssize_t(features.size()); ++k) {
        const long long bins = custom(kinds[k]) ? 1 : py::int_(config[py::int_(k)]).cast<long long>();
        coarsen(matrix, features[k], kinds[k], bins, feature_names, feature_types);
      }
    }
    py::object prediction, scored;
    if (regressor) {
      py::object raw = np().attr("asarray")(G("model_method")(estimator, "predict")(matrix)).attr("ravel")();
      prediction = raw;
      if (!scaling.is_none()) prediction = scaling.attr("inverse_transform")(raw.attr("reshape")(-1, 1)).attr("ravel")();
      scored = raw;
    } else {
      py::object proba = np().attr("asarray")(G("model_method")(estimator, "predict_proba")(matrix));
      prediction = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)].attr("ravel")();
      scored = needs_proba ? prediction : prediction.attr("__ge__")(threshold).attr("astype")("int64");
    }
    second.attr("df")[py::str("Prediction")] = prediction;
    py::object score = scoring_func(truth, scored);
    py::object fair = second.attr("metrics_calculation")("metric"_a = metric, "favorable_class"_a = favorable_class,
                                                         "favorable_threshold"_a = favorable_threshold);
    per_pair = pairs.attr("copy")();
    per_pair[display] = np().attr("asarray")(fair, "dtype"_a = "float64");
    per_pair[score_name] = score;
    py::object frame = per_pair.attr("copy")();
    frame.attr("insert")(0, "Configuration", py::str(description(id, features, kinds, config)));
    frame.attr("insert")(0, "Configuration ID", py::int_(id));
    frames.append(frame);
  }
  py::object table = pd().attr("concat")(frames, "axis"_a = 0).attr("reset_index")("drop"_a = true);
  return py::make_tuple(table, configurations, per_pair);
}

}  // namespace

PYBIND11_MODULE(paritysearch, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "itertools", "product");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, quib::link::diagnoser::fairness::Fairness);
  quib::import_from(m, quib::link::bucketing::Bucketing);
  quib::import_from(m, quib::link::metrics::get_scoring_metric);
  quib::import_from(m, quib::link::exceptions::QuibError);

  m.def("threshold_sweep", &threshold_sweep, py::arg("engine"), py::arg("thresholding_bins"), py::arg("metric"),
        py::arg("favorable_class"), py::arg("scoring_func"),
        "The fairness of every pair of the engine and the performance at every threshold of an even grid strictly "
        "inside the range of its predictions: (sweep table, grid).");
  m.def("check_settings", &check_settings, py::arg("settings"), py::arg("feature_names"), py::arg("rows"),
        "Check rebinning settings and return the number of configurations they make.");
  m.def("bin_counts", &bin_counts, py::arg("feature"), py::arg("setting"), py::arg("rows"),
        "The bin counts of one bucketing setting, lowest to highest.");
  m.def("rebinning_search", &rebinning_search, py::arg("engine"), py::arg("x"), py::arg("settings"), py::arg("metric"),
        py::arg("display"), py::arg("performance_metric"), py::arg("favorable_class"), py::arg("favorable_threshold"),
        py::arg("feature_types"),
        "The fairness of every pair and the performance after coarsening the chosen features, for every "
        "configuration: (long table, configurations, the last configuration's per-pair table).");
}
