// Part of quib.diagnoser.fairness: the module's texts, the metric labels and the helpers every part uses.
#pragma once

#include <quib/args.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/kit/paritykit/registry.hpp>
#include <quib/kit/paritykit/vocabulary.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace link = quib::link;

const char *kFairnessDoc = R"(Fairness Test

Parameters
----------
estimator :
    Model to diagnose
feature_names : List
    Feature names of data
target_name : Str
    Target name of data
feature_types : optional
    Feature types of data, by default None
y_transformer : optional
    Transformer of target variable, by default None
)";

const char *kCompDoc = "Fairness comparison";

const char *kCompInitDoc = R"(Parameters
----------
estimator :
    Models to compare fairness result.
feature_names : List
    Feature names of data
target_name : Str
    Target name of data
feature_types : List, optional
    Feature types of data, by default None
y_transformer : optional
    Transformer of target variable, by default None
original_scale : bool, optional
    Whether to use original scale, by default True
highcode_mode : bool, optional
    Whether to use highcode mode, by default False
)";

// Registry.
const char *kRepeatedReference = "Repeated reference group";
const char *kReferenceReplaced = "Old reference group is replaced";
const char *kNoReference = "Please set reference group first.";
const char *kOverlapped = "Overlapped group range.";
const char *kSameAsReference = "Protected group cannot be same as reference group.";
const char *kRepeatedProtected = "Repeated protected group.";
const char *kWeightNumeric = "Weight column should be numeric";
const char *kWeightNegative = "Weight column cannot be smaller than 0";
const char *kNoProtected = "This protected group does not exist.";
// Fields: the group name. Two ranges whose bounds agree in their shown digits share one name.
const char *kNameTaken =
    "The group name {} already stands for other rows of a registered pair: give bounds that differ in their "
    "shown digits.";
// Fields: the derived column's name.
const char *kWeightClash = "The data already has a column {}: give the weighted pair another category.";
// Fields: the column.
const char *kNoFeatureType = "Column {!r} has no feature type: it must be \"numerical\" or \"categorical\".";
const char *kRangeForm = "A group of a numerical column is a lower and an upper bound, such as (30, 60).";
// Fields: the range, the column.
const char *kRangeOnText = "Column {1!r} holds text, not numbers: a group of it is one of its values, not the range {0!r}.";
// Metrics.
const char *kUnsupportedClass = "Unsupported value of \"favorable_class\"";
const char *kNotForClassification = "Not support for classification.";
const char *kNotForRegression = "Not support for regression.";
const char *kUnsupportedMetric = "Unsupported value of \"metric\".";
// Fields: the rows of the segment table and of the data.
const char *kSegmentRows = "The segment table has {} rows and the data {}: give one row per row of the data.";
// Fields: the rows of ori_x and of x.
const char *kOriRows = "ori_x has {} rows and x {}: give the same rows in the same order.";
// Fields: the values of y, the rows of x.
const char *kTargetRows = "y has {} values and x {} rows: give one target value per row.";
// Field: how many rows.
const char *kTargetMissing = "y has {} missing values: give the actual target of every row.";
// Field: what was given.
const char *kNotATarget = "y must be a column of target values, one per row of x, not {}.";
const char *kWeightsSumZero = "sample_weight sums to 0: at least one row must weigh more than 0.";
// Fields: the feature name.
const char *kMissingFeature = "x has no column {!r}: give a column of every feature name, read by name.";
// Field: what was given.
const char *kNotAModel = "estimator must be a fitted model with predict, not {!r}.";
const char *kNotRows = "x must be a table of rows, one value per feature, not {!r}.";
// Fields: the feature, the value, the row.
const char *kNotANumber = "x holds {1!r} in feature {0!r} (row {2}): the model reads numbers; encode text first.";
const char *kInfinite = "x holds {1} in feature {0!r} (row {2}): the model reads finite numbers, or missing values.";

// Fields: the number of registered pairs, what was given.
const char *kNotAResult =
    "result must be the list that metrics_calculation returned: one number per registered pair (there are {}), not "
    "{}.";
const char *kNotASegmentedResult =
    "result must be the list that metrics_calculation returned with a segment table: per registered pair (there are "
    "{}) rows of [segment index, segment label, value], not {}.";
// Fields: the operation that makes the result (metrics or segmented), what was given.
const char *kNotACompResult =
    "fairness_result must map model names to the result that {} returned for that model, not {}.";
// Field: what was given.
const char *kNotADistance =
    "result must be what prediction_distance returned, with the importance table (\"Feature Name\", \"Importance\") "
    "under result[\"value\"][\"vi\"], one entry per pair that is not weighted, not {}.";
// Fields: the feature name.
const char *kNoImportance = "The importance table result[\"value\"][\"vi\"] has no row for the feature {!r}.";

// The label of the segment of rows without a value of the segment feature.
const char *kMissingSegment = "Missing";

const char *kPrediction = "Prediction";
const char *kByWeights = "By Weights";

py::object np() { return G("np"); }
py::object pd() { return G("pd"); }

const char *kNotFitted = "FairnessComp is not fitted: call fit first.";
const char *kEngineNotFitted = "Fairness is not fitted: call fit first.";
const char *kSegmentColumns =
    "segment must be a segment table with the columns \"Segment Index\" and \"Segment\", one row per row of the data.";
// Field: what was given.
const char *kColumnName = "metric_name must name the metric column (a text such as \"AIR\"), not {}.";
const char *kClassResult = "class_result must be True or False, not {}.";

// Raises QuibError with the message, its fields ({}) filled in.
template <class... Fields>
[[noreturn]] void fail(const char *message, Fields &&...fields) {
  if constexpr (sizeof...(Fields) == 0) {
    quib::raise("QuibError", message);
  } else {
    quib::raise(G("QuibError"), py::str(message).attr("format")(std::forward<Fields>(fields)...));
  }
}

// The engine's display names (display_metric) or chart titles (title_metric) of the metric keys.
py::dict metric_labels(bool titles) {
  namespace kit = quib::paritykit;
  return titles ? kit::chart_titles(kit::kDisplayOrder) : kit::column_names(kit::kDisplayOrder);
}

// A value as a message shows it: its repr, cut short.
std::string brief_repr(py::handle v) {
  std::string shown = py::repr(v).cast<std::string>();
  return shown.size() > 80 ? shown.substr(0, 77) + "..." : shown;
}

bool contains(py::handle container, py::handle item) { return py::bool_(container.attr("__contains__")(item)); }

bool regressor(py::handle self) { return py::bool_(G("is_regressor")(self.attr("estimator"))); }

}  // namespace
