// Part of quib.diagnoser.fairness: FairnessComp, one Fairness per model with one registry each, edited all together.
#pragma once

#include "views.hpp"

#include <quib/diagnoser/base.hpp>

namespace {
// ---------------------------------------------------------------- FairnessComp

void comp_init(py::object self, py::object estimator, py::object feature_names, py::object target_name,
               py::object feature_types, py::object y_transformer, py::object original_scale,
               py::object highcode_mode) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("target_name") = target_name;
  // The feature types are read twice later: comp_fit hands them to each engine, and comp_segmented
  // uses them to tell categorical segments from numerical ones.
  self.attr("meta_info") = feature_types;
  self.attr("y_transformer") = y_transformer;
  self.attr("original_scale") = original_scale;
  self.attr("highcode_mode") = highcode_mode;
  self.attr("display_metric") = metric_labels(false);
  self.attr("title_metric") = metric_labels(true);
  // None marks a comparison that is not fitted; comp_engines refuses on it, so every method that
  // reaches the engines through it needs fit first.
  self.attr("fairness_dict") = py::none();
  self.attr("sort_method") = py::none();
}

// One model's share of an argument given per model: its entry of a dictionary keyed by model name
// (a clear error when it has none), or one value shared by every model.
py::object share(py::handle value, py::handle name, bool per_model) {
  return G(link::diagnoser::base::of_model)(value, name, py::bool_(per_model));
}

py::object comp_fit(py::object self, py::object x, py::object y, py::object sample_weight, py::object ori_x) {
  // The engines are kept only once every model is fitted.
  py::list models = G(link::diagnoser::base::compared_models)(self.attr("estimator"));
  // Checked before the loop, since the flag is turned into a bool for each model below.
  quib::args::check(quib::args::flag(), self.attr("original_scale"), "original_scale", true);
  // The type of x alone decides how both x and y are read: a dictionary x makes y per model too.
  const bool per_model = py::isinstance<py::dict>(x);
  py::object transformers = self.attr("y_transformer");
  py::dict engines;
  for (py::handle item : models) {
    py::object name = item[py::int_(0)];
    // A model without a target transformer keeps its predictions as they are.
    py::object yt = py::isinstance<py::dict>(transformers)
                        ? py::object(py::reinterpret_borrow<py::dict>(transformers).attr("get")(name))
                        : transformers;
    // A new engine is built on each fit, from the second item of the model's entry; the first item
    // is its name and becomes the key of the results.
    py::object engine = G("Fairness")(item[py::int_(1)], share(self.attr("feature_names"), name, true),
                                      share(self.attr("target_name"), name, true), self.attr("meta_info"), yt);
    py::object rows = share(x, name, per_model), target = share(y, name, per_model);
    // The same ori_x goes to every model, without the split by name that x and y get, and it is
    // left out when original_scale is off.
    if (py::bool_(self.attr("original_scale"))) {
      engine.attr("fit")(rows, target, "ori_x"_a = ori_x);
    } else {
      engine.attr("fit")(rows, target);
    }
    engines[name] = engine;
  }
  self.attr("fairness_dict") = engines;
  return py::none();
}

py::dict comp_engines(py::object self) {
  py::object engines = self.attr("fairness_dict");
  if (engines.is_none()) fail(kNotFitted);
  return engines;
}

// Registers the pairs on every model's engine, or, when one refuses them, on none.
void register_pairs(py::object self, py::object group_category, py::object reference_group,
                    py::object protected_group, py::object weighted) {
  // The list holds the engine objects of fairness_dict themselves, so what is registered through
  // it is seen by later metric calls.
  py::list engines(comp_engines(self).attr("values")());
  quib::paritykit::register_pairs(self, engines, group_category, reference_group, protected_group, weighted);
}

py::object comp_metrics(py::object self, py::object group_category, py::object reference_group,
                        py::object protected_group, py::object metric, py::object favorable_class,
                        py::object favorable_threshold, py::object weighted) {
  register_pairs(self, group_category, reference_group, protected_group, weighted);
  py::dict engines = comp_engines(self);
  // Looks at what each engine holds after registration, and for all engines before the first
  // calculation, so a model without pairs stops the call before any metric is computed.
  for (auto item : engines) {
    if (py::len(item.second.attr("reference_groups")) == 0) fail(quib::messages::NO_GROUP_SELECTED);
  }
  py::dict result;
  for (auto item : engines) {
    // Each model's entry is a list with one value per registered pair: two models and three pairs
    // give two lists of three.
    result[item.first] = item.second.attr("metrics_calculation")(
        "metric"_a = metric, "favorable_class"_a = favorable_class, "favorable_threshold"_a = favorable_threshold);
  }
  return result;
}

py::object comp_segmented(py::object self, py::object group_category, py::object reference_group,
                          py::object protected_group, py::object segment_feature, py::object metric,
                          py::object favorable_class, py::object favorable_threshold, py::object bins,
                          py::object weighted) {
  py::object columns = comp_first(self).attr("df").attr("columns");
  // An unknown segment feature is refused before any pair is registered.
  quib::args::check(quib::args::one_of(py::list(columns)), segment_feature, "segment_feature", true);
  register_pairs(self, group_category, reference_group, protected_group, weighted);
  const bool categorical = categorical_in(self.attr("meta_info"), segment_feature);
  py::dict result;
  for (auto item : comp_engines(self)) {
    // Segments are cut from each model's own frame, so numerical bounds can differ between models
    // fitted on different rows. For example, 10 distinct values in 3 bins start at rows 0, 4 and 7
    // in ascending order, giving sizes 4, 3 and 3.
    py::tuple made = segment_table(item.second.attr("df")[segment_feature], segment_feature, categorical, bins,
                                   py::none());
    result[item.first] = item.second.attr("metrics_calculation")(
        "metric"_a = metric, "favorable_class"_a = favorable_class, "favorable_threshold"_a = favorable_threshold,
        "segment"_a = made[0]);
    // The order depends only on whether the feature is categorical, so each pass writes the same
    // value: "natsort" for categories, "sort" for bins.
    self.attr("sort_method") = made[1];
  }
  return result;
}

}  // namespace
