// quib.diagnoser.fairness: the fairness engine of one model (Fairness) and of several
// (FairnessComp). Fairness keeps the model's rows with its predictions (df) and a registry of
// pairs of a reference and a protected group, each group an indicator or weight column of df,
// and computes the adverse impact ratio, the precision and recall ratios or the standardized mean
// difference of every pair, over all rows or per segment, with its tables and bar charts and the
// feature distances between the two groups of each pair.
//
// The per-pair, per-segment totals come from the group-sum kernels (quib/groupsums_py.hpp) in one
// pass per pair. The segment rule for one feature (equal-count bins of a numerical feature, the
// ordinal codes of a categorical one, and a last segment "Missing" of the rows without a value) is
// the module's private _segment_table, so that the fairness workflows cut segments exactly as the
// comparison does; numerical segment labels carry their bounds as numbers, so the tables never read
// them back from text.
#include <quib/cells.hpp>
#include <quib/checks.hpp>
#include <quib/data/base.hpp>
#include <quib/diagnoser/base.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/modelcalls.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include "fairness/comparison.hpp"

PYBIND11_MODULE(fairness, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "functools", "reduce");
  quib::import_from(m, "natsort", "natsorted");
  quib::import_as(m, "plt", "matplotlib.pyplot");
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, quib::link::modelcalls::model_method);
  quib::import_from(m, "sklearn.preprocessing", "OrdinalEncoder");
  quib::import_from(m, link::distances::calculate_distance);
  quib::import_from(m, link::plotlayout::fixed_margins);
  quib::import_from(m, link::exceptions::QuibWarning);
  quib::import_from(m, link::exceptions::QuibInfo);
  quib::import_from(m, link::exceptions::QuibError);
  quib::import_from(m, link::diagnoser::base::compared_models);
  quib::import_from(m, link::diagnoser::base::of_model);
  quib::import_from(m, link::checks::weights);
  quib::import_from(m, link::checks::data_frame);
  quib::import_from(m, link::checks::row_refusal);
  quib::import_from(m, link::cells::table_row);
  quib::import_from(m, link::data::base::refuse_unreadable);
  quib::import_from(m, link::data::base::plain_table);

  py::object none = py::none();
  // A numerical segment's label: its text, with its bounds as numbers (lower_bound, upper_bound).
  quib::ClassBuilder(m, "_SegmentLabel", py::make_tuple(quib::builtins("str")),
                     "The label of a numerical segment, carrying its bounds as the numbers lower_bound and upper_bound.")
      .finish();
  m.def("_segment_table", &segment_table, py::arg("column"), py::arg("feature"), py::arg("categorical"),
        py::arg("bins"), py::arg("labels") = none,
        "The segment table of one feature's column and the label order of its charts: ordinal codes of a "
        "categorical feature (\"natsort\"), shown by their categories when `labels` (a pipeline's "
        "transform_original) is given for a column of codes, or `bins` equal-count bins of a numerical one "
        "(\"sort\"); rows without a value form a last segment \"Missing\".");

  quib::ClassBuilder(m, "Fairness", py::tuple(), kFairnessDoc)
      .def_init(&fairness_init, py::arg("estimator"), py::arg("feature_names"), py::arg("target_name"),
                py::arg("feature_types") = none, py::arg("y_transformer") = none)
      .def("fit", &fairness_checked_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none,
           py::arg("ori_x") = none, "Fit the diagnoser")
      .def("add_reference", &fairness_add_reference, py::arg("column"), py::arg("reference"), "Add reference group")
      .def("add_protected", &fairness_add_protected, py::arg("column"), py::arg("protected"), "Add protected group")
      .def("add_weighted_pair", &fairness_add_weighted_pair, py::arg("reference"), py::arg("protected"),
           py::arg("category") = none, "Add weighted pair")
      .def("get_group_df", &fairness_get_group_df, "Get group information table")
      .def("remove_pair", &fairness_remove_pair, py::arg("protected") = none, py::arg("remove_id") = none,
           "Remove existing pair")
      .def("get_outcome", &fairness_get_outcome, py::arg("favorable_threshold") = none,
           py::arg("favorable_class") = none, py::arg("class_result") = false,
           "Get prediction based on threshold and favorable target")
      .def("metrics_calculation", &fairness_metrics_calculation, py::arg("metric"), py::arg("favorable_class") = 1,
           py::arg("favorable_threshold") = none, py::arg("segment") = none,
           "Get specific fairness metric result ")
      .def_static("_precision_ratio_cal", &one_pair<Metric::precision>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label"), py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_recall_ratio_cal", &one_pair<Metric::recall>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label"), py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_standardized_mean_difference_cal", &one_pair<Metric::smd>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label") = none, py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def_static("_adverse_impact_ratio_cal", &one_pair<Metric::air>, py::arg("outcome"), py::arg("reference_index"),
                  py::arg("protected_index"), py::arg("label") = none, py::arg("favorable_class") = 1,
                  py::arg("segment") = none)
      .def("prediction_distance", &fairness_prediction_distance, py::arg("metric_name") = "PSI",
           py::arg("favorable_class") = 1, "Get distance between each features from reference and protected group")
      .def("plot_marginal_distance", &fairness_plot_marginal_distance, py::arg("result"), py::arg("figsize") = none,
           "Plot distance between each features from reference and protected group")
      .def("_segmented_metric_generate", &fairness_segmented_generate, py::arg("result"),
           py::arg("sort_method") = "sort")
      .def("_metric_generate", &fairness_metric_generate, py::arg("result"), py::arg("metric_name"))
      .def("plot_segmented_metrics", &fairness_plot_segmented_metrics, py::arg("result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("sort_method") = "sort", py::arg("figsize") = none,
           "Plot segmented metric")
      .def("segmented_metrics_table", &fairness_segmented_metrics_table, py::arg("result"), py::arg("metric_name"),
           py::arg("sort_method") = "natsort", "Get segmented metrics table")
      .def("plot_metrics", &fairness_plot_metrics, py::arg("result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("figsize") = py::make_tuple(8, 6), "Plot fairness metric result")
      .def("metrics_table", &fairness_metrics_table, py::arg("result"), py::arg("metric_name"),
           "Get fairness metric result")
      .finish();

  quib::ClassBuilder(m, "FairnessComp", py::tuple(), kCompDoc)
      .def_init(&comp_init, py::arg("estimator"), py::arg("feature_names"), py::arg("target_name"),
                py::arg("feature_types") = none, py::arg("y_transformer") = none, py::arg("original_scale") = true,
                py::arg("highcode_mode") = false, kCompInitDoc)
      .def("fit", &comp_fit, py::arg("x"), py::arg("y"), py::arg("sample_weight") = none, py::arg("ori_x") = none,
           "Fit Fairness comparison")
      .def("metrics", &comp_metrics, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("metric") = "AIR", py::arg("favorable_class") = 1,
           py::arg("favorable_threshold") = none, py::arg("weighted") = none,
           "Get fairness metric comparison result")
      .def("segmented", &comp_segmented, py::arg("group_category") = none, py::arg("reference_group") = none,
           py::arg("protected_group") = none, py::arg("segment_feature") = none, py::arg("metric") = "AIR",
           py::arg("favorable_class") = 1, py::arg("favorable_threshold") = none, py::arg("bins") = 5,
           py::arg("weighted") = none, "Get segmented fairness metric comparison result")
      .def("_segmented_generate", &comp_segmented_generate, py::arg("fairness_result"),
           py::arg("sort_method") = "sort")
      .def("_metric_generate", &comp_metric_generate, py::arg("fairness_result"), py::arg("metric_name"))
      .def("plot_segmented_metrics", &comp_plot_segmented_metrics, py::arg("fairness_result"),
           py::arg("metric_name"), py::arg("metric_threshold") = none, py::arg("sort_method") = "sort",
           py::arg("figsize") = none, "Plot segmented fairness metric comparison result")
      .def("segmented_metrics_table", &comp_segmented_metrics_table, py::arg("fairness_result"),
           py::arg("metric_name"), py::arg("sort_method") = "natsort", "Get segmented fairness metric comparison table")
      .def("plot_metrics", &comp_plot_metrics, py::arg("fairness_result"), py::arg("metric_name"),
           py::arg("metric_threshold") = none, py::arg("figsize") = py::make_tuple(8, 6),
           "Plot fairness metric comparison result")
      .def("metrics_table", &comp_metrics_table, py::arg("fairness_result"), py::arg("metric_name"),
           "Get fairness metric comparison table")
      .finish();
}
