// The fairness kit, vocabulary part: every fairness metric that a desk, an engine or a panel names,
// with each of its names and its starting threshold declared once. The desks' metric tables
// (metric_dict, display_metric), the engines' (display_metric, title_metric, the metric a name
// computes), the solas-ai desk's tests and the panels' (metric_dict, default_dict) are all made
// from it; each user picks the metrics it offers, in the order it shows them.
//
// Layer: a kit. Plain declarations, and the Python tables made from them.
#pragma once

#include <quib/py.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quib::paritykit {
namespace py = pybind11;

struct FairnessMetric {
  const char *key;     // the name a request gives ("AIR")
  const char *engine;  // what the engine's metrics_calculation takes, and the solas-ai adapter's test of it
  const char *column;  // the column and axis name of its tables and charts ("SMD(%)"); null where none draws it
  const char *title;   // the title of its charts; null where none draws it
  const char *label;   // the name a panel offers for it ("Precision Ratio")
  double threshold;    // where a panel's threshold starts; NaN where none is offered
};

inline constexpr double kNoThreshold = std::numeric_limits<double>::quiet_NaN();

inline const FairnessMetric kFairnessMetrics[] = {
    {"AIR", "adverse_impact_ratio", "AIR", "Adverse Impact Ratio", "AIR", 0.8},
    {"SMD", "standardized_mean_difference", "SMD(%)", "Standardized Mean Difference", "SMD", 30},
    {"Precision", "precision_ratio", "Precision", "Precision Ratio", "Precision Ratio", 0.8},
    {"Recall", "recall_ratio", "Recall", "Recall Ratio", "Recall Ratio", 0.8},
    {"FPR", "false_positive_rate_ratio", nullptr, nullptr, "FPR", kNoThreshold},
    {"FNR", "false_negative_rate_ratio", nullptr, nullptr, "FNR", kNoThreshold},
    {"TNR", "true_negative_rate_ratio", nullptr, nullptr, "TNR", kNoThreshold},
    {"NPV", "negative_predictive_ratio", nullptr, nullptr, "NPV", kNoThreshold},
    // The solas-ai engine's own metrics and tests.
    {"RSMD", "residual_standardized_mean_difference", nullptr, nullptr, "RSMD", 30},
    {"Odds Ratio", "odds_ratio", nullptr, nullptr, "Odds Ratio", 0.68},
    {"T test", "two_sample_t_test", nullptr, nullptr, "T test", kNoThreshold},
    {"Chi Square", "chi_squared_test", nullptr, nullptr, "Chi Square", kNoThreshold},
    {"Fishers", "fishers_exact", nullptr, nullptr, "Fishers", kNoThreshold},
    {"Fishers or Chi Square", "fishers_or_chi_squared_test", nullptr, nullptr, "Fishers or Chi Square", kNoThreshold},
    {"Weighted Regression", "weighted_regression", nullptr, nullptr, "Weighted Regression", kNoThreshold},
};

// The metrics a user picks from, in the order a list shows them.
using Metrics = std::vector<const char *>;

// The four metrics the fairness engine computes, in the order the desks offer them.
inline const Metrics kEngineMetrics = {"AIR", "SMD", "Precision", "Recall"};
// The same four, in the order of the engines' and the desk's display tables.
inline const Metrics kDisplayOrder = {"SMD", "AIR", "Precision", "Recall"};

// The metric of a key; a key the vocabulary lacks is a fault of the code that names it.
inline const FairnessMetric &fairness_metric(const char *key) {
  for (const FairnessMetric &m : kFairnessMetrics) {
    if (std::strcmp(m.key, key) == 0) return m;
  }
  throw std::logic_error(std::string("The fairness vocabulary has no metric ") + key + ".");
}

// The engine's name of a metric: what metrics_calculation takes.
inline const char *engine_name(const char *key) { return fairness_metric(key).engine; }

namespace detail {
template <class Entry>
py::dict table(const Metrics &keys, Entry &&entry) {
  py::dict out;
  for (const char *key : keys) {
    const FairnessMetric &m = fairness_metric(key);
    auto [name, value] = entry(m);
    if (name == nullptr) throw std::logic_error(std::string("The fairness metric ") + key + " has no such entry.");
    out[name] = std::move(value);
  }
  return out;
}
}  // namespace detail

// The keys, as a list.
inline py::list metric_keys(const Metrics &keys) {
  py::list out;
  for (const char *key : keys) out.append(fairness_metric(key).key);
  return out;
}

// key -> the engine's name (a desk's metric_dict).
inline py::dict engine_names(const Metrics &keys) {
  return detail::table(keys, [](const FairnessMetric &m) { return std::pair{m.key, py::object(py::str(m.engine))}; });
}

// key -> the column and axis name (display_metric).
inline py::dict column_names(const Metrics &keys) {
  return detail::table(keys, [](const FairnessMetric &m) {
    return std::pair{m.column ? m.key : nullptr, py::object(py::str(m.column ? m.column : ""))};
  });
}

// key -> the chart title (title_metric).
inline py::dict chart_titles(const Metrics &keys) {
  return detail::table(keys, [](const FairnessMetric &m) {
    return std::pair{m.title ? m.key : nullptr, py::object(py::str(m.title ? m.title : ""))};
  });
}

// The name a panel offers -> the key it sends (a panel's metric_dict).
inline py::dict offered_names(const Metrics &keys) {
  return detail::table(keys, [](const FairnessMetric &m) { return std::pair{m.label, py::object(py::str(m.key))}; });
}

// The name a panel offers -> where its threshold starts (a panel's default_dict). A whole
// threshold (SMD's 30 per cent) is an integer, as a user types it.
inline py::dict starting_thresholds(const Metrics &keys) {
  return detail::table(keys, [](const FairnessMetric &m) {
    const bool none = std::isnan(m.threshold), whole = !none && m.threshold == std::floor(m.threshold);
    py::object value = whole ? py::object(py::int_(static_cast<long long>(m.threshold)))
                             : py::object(py::float_(m.threshold));
    return std::pair{none ? nullptr : m.label, value};
  });
}

}  // namespace quib::paritykit
