// quib.workflow.paritydesk.parityversusdesk: FairnessCompareAPI, one fairness metric of several
// models on the same reference and protected groups. The comparison engine FairnessComp
// (quib.diagnoser.fairness) is built and fitted once, at construction, with one group registry per
// model; every group edit goes to every registry (all of them or, when one refuses, none), and the
// views ask the engine for the metric of every pair per model ("metrics") or per segment of one
// feature ("segmented"), with its chart and table.
//
// Layers: a desk. The engine computes; the desk checks requests, keeps the registries in step and
// keeps the last segmented result (desk cache rule: stored with its key only after it was built,
// the key holding the registered pairs).
#include <quib/args.hpp>
#include <quib/config/__init__.hpp>
#include <quib/kit/desk.hpp>
#include <quib/diagnoser/fairness.hpp>
#include <quib/exceptions.hpp>
#include <quib/messages.hpp>
#include <quib/kit/paritykit.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;
namespace kit = quib::paritykit;

const char *kCompareDoc = R"(Fairness comparison of several models.

Built on a dictionary from model name to pipeline, all on the same rows; measures one fairness
metric of every model on the same pairs of a reference and a protected group, overall
(``compare_fairness(show="metrics")``) or within the segments of one feature
(``show="segmented"``). The first model supplies the data, the feature types and the task.

Parameters
----------
pipelines : dict
    Model name to pipeline (a dataset with a fitted estimator); the datasets must hold the same rows.
highcode_mode : bool
    Notifications printed as text instead of shown as widgets.
original_scale : bool
    Kept for the panels; the groups are always defined on the data in its own units.
)";

const char *kNoPipelines = "pipelines must be a dictionary from model name to pipeline, with at least one model.";
const char *kDatasetsDiffer =
    "Compared models contain external models, and the corresponding datasets might be different.";

// Gives the first key in insertion order, which is how the first model is chosen. An empty mapping
// makes __next__ raise StopIteration, so compare_init refuses an empty dictionary before it calls
// this.
py::object first_of(py::handle mapping) { return py::iter(mapping).attr("__next__")(); }

// ---------------------------------------------------------------- construction

// Whether two datasets are the same: the same object, or the same columns holding equal tables.
bool same_dataset(py::handle a, py::handle b) {
  // Models often share one dataset object; the identity test then spares building two tables and
  // comparing them cell by cell.
  if (a.is(b)) return true;
  py::object pd = G("pd");
  py::object left = pd.attr("DataFrame")(a.attr("data"), "columns"_a = a.attr("columns"));
  py::object right = pd.attr("DataFrame")(b.attr("data"), "columns"_a = b.attr("columns"));
  // DataFrame.equals wants the same shape, labels, column types and row order, and takes missing
  // values in the same place as equal. A column of integers 1, 2 against one of floats 1.0, 2.0
  // therefore counts as different, although the numbers agree.
  return py::bool_(left.attr("equals")(right));
}

// Runs in a fixed order: check each pipeline, compare the datasets, collect one dictionary per
// model property, then build and fit the engine. The per-model dictionaries share the keys of
// pipelines, so the engine can match estimator, names, transformer and rows by model name. The
// registries do not exist until the engine does, so no group can be registered earlier.
void compare_init(py::object self, py::object pipelines, py::object highcode_mode, py::object original_scale) {
  // The type test comes first because py::len raises a plain TypeError on an object without a
  // length, such as the default None. A missing argument, a list and an empty dictionary thus end
  // in the same QuibError.
  if (!py::isinstance<py::dict>(pipelines) || py::len(pipelines) == 0) quib::raise("QuibError", kNoPipelines);
  py::dict models = pipelines;
  py::dict estimator;
  for (auto item : models) {
    // The label carries the repr of the key, so a refusal points at the entry at fault: the model
    // name gbm gives pipelines['gbm'], and an integer key 1 gives pipelines[1].
    desk::check_pipeline(item.second, py::str("pipelines[{!r}]").format(item.first).cast<std::string>());
    estimator[item.first] = G(quib::link::workflow::pipeline::scored_model)(item.second);
  }
  self.attr("metrics_list") = kit::metric_keys({"AIR", "SMD", "FPR", "FNR", "Precision", "Recall"});
  py::object first_name = first_of(models);
  py::object first = models[first_name];
  // Every model is judged on the first model's table in its own units: models on datasets that
  // differ are compared all the same, with a warning that their rows may not be the same.
  bool same = true;
  // The && stops at the first dataset that differs, so no further tables are built once the answer
  // is known. The comparison is against the first model alone, not between each pair of models.
  for (auto item : models) same = same && same_dataset(first.attr("dataset"), item.second.attr("dataset"));
  if (!same) {
    G("display")(G("QbWidget").attr("notification")("text"_a = kDatasetsDiffer, "signal_type"_a = "warn",
                                                     "highcode_mode"_a = highcode_mode));
  }
  self.attr("single_pipeline") = first;
  self.attr("pipelines") = pipelines;
  self.attr("highcode_mode") = highcode_mode;
  py::dict feature_names, target_name, y_transformer, x, y;
  for (auto item : models) feature_names[item.first] = item.second.attr("get_feature_names")();
  for (auto item : models) target_name[item.first] = item.second.attr("get_target_name")();
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("target_name") = target_name;
  py::object dataset = first.attr("dataset");
  self.attr("meta_info") = dataset.attr("meta_info");
  for (auto item : models) y_transformer[item.first] = item.second.attr("dataset").attr("yt");
  self.attr("original_scale") = original_scale;
  // Both start as None, before any favorable class or threshold has been given; the views pass
  // self and the request's own values to kit::favorable, which settles the two used for the
  // computation.
  self.attr("favorable_class") = py::none();
  self.attr("favorable_threshold") = py::none();
  // Feature types come once, from the first dataset, whereas estimators, names and target
  // transformers are dictionaries by model name. A model whose features have other types than the
  // first model's is therefore still described by the first model's.
  py::object engine = G("FairnessComp")("estimator"_a = estimator, "feature_names"_a = feature_names,
                                        "feature_types"_a = self.attr("meta_info"), "target_name"_a = target_name,
                                        "y_transformer"_a = y_transformer);
  for (auto item : models) {
    // The call yields three values; the first two are kept as the features and target of this
    // model, and the third is not used here.
    py::tuple rows = desk::three_values(item.second.attr("get_removed_data")());
    x[item.first] = rows[0];
    y[item.first] = rows[1];
  }
  // The original table is taken from the first model's dataset and handed to fit once for the
  // whole comparison, beside the per-model x and y.
  py::object ori_x = G("pd").attr("DataFrame")(dataset.attr("data"), "columns"_a = dataset.attr("columns"));
  engine.attr("fit")(x, y, "ori_x"_a = ori_x);
  self.attr("fairness_compare") = engine;
  // This is the registry object the engine itself holds for the first model, not a copy, so pairs
  // registered through registries() show up here too.
  self.attr("fairness") = py::dict(engine.attr("fairness_dict"))[first_name];
  self.attr("is_regressor") = G("is_regressor")(first.attr("estimator"));
  // Holds eight names, two more (TNR and NPV) than metrics_list above. engine_metric checks
  // against this table, so a direct call of a view accepts names that metrics_list does not show.
  self.attr("metric_dict") =
      kit::engine_names({"AIR", "SMD", "FPR", "FNR", "TNR", "NPV", "Precision", "Recall"});
}

// ---------------------------------------------------------------- registries

// Every model's registry, in the models' order.
py::list registries(py::handle self) {
  // The list is new on each call but its items are the engine's own registries: editing an item
  // changes the engine, while adding to or removing from the list does not.
  return py::list(self.attr("fairness_compare").attr("fairness_dict").attr("values")());
}

// Stands for all the models when pairs are read: edits reach every registry or none, so the first
// one shows what the others hold. A change that edits one registry alone would break this.
py::object first_registry(py::handle self) { return registries(self)[0]; }

// ---------------------------------------------------------------- views

// The engine's key of a metric's display name.
py::object engine_metric(py::handle self, py::object metric) {
  py::dict table = self.attr("metric_dict");
  // The check precedes the lookup so that an unknown name is refused as a bad metric argument,
  // with the accepted names at hand, instead of surfacing as a bare KeyError from the table.
  quib::args::check(quib::args::one_of(py::list(table.attr("keys")())), metric, "metric", true);
  return table[metric];
}

// The registration of a request's pairs on every model, skipping those already registered.
void register_request(py::handle self, py::object category, py::object reference, py::object protected_,
                      py::object weighted) {
  // Passes the function registries rather than its result, leaving the kit to collect the
  // registries itself.
  kit::register_request(self, registries, category, reference, protected_, weighted);
}

// Renumbers the rows from 0 and drops the old index instead of keeping it as a column: rows
// labelled 0, 1, 0, 1 come out as 0, 1, 2, 3.
py::object fresh_index(py::object table) { return table.attr("reset_index")("drop"_a = true); }

py::object metrics(py::object self, py::object group_category, py::object reference_group, py::object protected_group,
                   py::object metric, py::object favorable_class, py::object favorable_threshold, py::object weighted,
                   py::object metric_threshold, py::object figsize) {
  // The metric is resolved before anything is registered, so a misspelt metric leaves the
  // registries as they were. Registration in turn must precede the engine call, which works on the
  // registered pairs and is not told the request's groups.
  py::object key = engine_metric(self, metric);
  register_request(self, group_category, reference_group, protected_group, weighted);
  auto [fav_class, fav_threshold] = kit::favorable(self, favorable_class, favorable_threshold);
  py::object engine = self.attr("fairness_compare");
  py::object output = engine.attr("metrics")("metric"_a = key, "favorable_class"_a = fav_class,
                                             "favorable_threshold"_a = fav_threshold);
  // Overwritten on each call and not read back here: this view computes afresh every time, whereas
  // segmented keeps its result under a key.
  self.attr("metrics_output") = output;
  py::object line = kit::threshold_line(metric, fav_class, metric_threshold);
  py::object figure =
      engine.attr("plot_metrics")(output, "metric_name"_a = metric, "metric_threshold"_a = line, "figsize"_a = figsize);
  py::object table = fresh_index(engine.attr("metrics_table")(output, "metric_name"_a = metric));
  return desk::result(figure, table);
}

// The registered pairs of the first model, part of the segmented cache key: a request repeated
// after the pairs changed is computed again.
py::tuple registered_pairs(py::handle self) {
  // The tuples freeze the pairs at the time of the request. With the live lists in the key, an
  // added pair would change the stored key as well and the old result would still match. With
  // copies, a stored ('A',) differs from a later ('A', 'B'), and the metric is computed again.
  py::object r = first_registry(self), copy = quib::builtins("tuple");  // copies, not the live lists
  return py::make_tuple(copy(r.attr("group_categories")), copy(r.attr("reference_groups")),
                        copy(r.attr("protected_groups")));
}

py::object segmented(py::object self, py::object group_category, py::object reference_group,
                     py::object protected_group, py::object segment_feature, py::object metric,
                     py::object favorable_class, py::object favorable_threshold, py::object segment_bins,
                     py::object weighted, py::object metric_threshold, py::object figsize) {
  py::object key = engine_metric(self, metric);
  register_request(self, group_category, reference_group, protected_group, weighted);
  // Asked after registration, so a request that brings the first pair itself passes, and one
  // without groups passes when earlier calls registered some. It is refused only when both sources
  // are empty.
  if (py::len(first_registry(self).attr("reference_groups")) == 0) quib::raise("QuibError", quib::messages::NO_GROUP_SELECTED);
  auto [fav_class, fav_threshold] = kit::favorable(self, favorable_class, favorable_threshold);
  py::object engine = self.attr("fairness_compare");
  // The key uses the settled favorable class and threshold, so a new default set on the desk also
  // leads to a new computation. metric_threshold and figsize are left out on purpose of reuse:
  // they reach only the chart, which is redrawn from the kept result.
  py::dict params = desk::params_of({{"estimator", self.attr("estimator")},
                                     {"group_category", group_category},
                                     {"reference_group", reference_group},
                                     {"protected_group", protected_group},
                                     {"segment_feature", segment_feature},
                                     {"metric", metric},
                                     {"favorable_class", fav_class},
                                     {"favorable_threshold", fav_threshold},
                                     {"segment_bins", segment_bins},
                                     {"weighted", weighted},
                                     {"pairs", registered_pairs(self)}});
  // The engine runs only when no result is kept under an equal key. Whatever new argument is
  // passed to the engine inside this block must also enter params, or a stale result would be
  // served for it.
  py::object output = desk::kept(self, "segmented_output", "segmented_params", params, [&] {
    return engine.attr("segmented")("segment_feature"_a = segment_feature, "metric"_a = key,
                                    "favorable_class"_a = fav_class, "favorable_threshold"_a = fav_threshold,
                                    "bins"_a = segment_bins);
  });
  py::object line = kit::threshold_line(metric, fav_class, metric_threshold);
  py::object figure = engine.attr("plot_segmented_metrics")(output, "metric_name"_a = metric, "metric_threshold"_a = line,
                                                            "sort_method"_a = engine.attr("sort_method"),
                                                            "figsize"_a = figsize);
  py::object table = fresh_index(engine.attr("segmented_metrics_table")(output, "metric_name"_a = metric));
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- dispatcher

py::object dataset_of(py::handle self) { return self.attr("single_pipeline").attr("dataset"); }

py::object columns(py::handle self) { return quib::builtins("list")(dataset_of(self).attr("columns")); }

std::shared_ptr<desk::Table> dispatcher() {
  auto t = std::make_shared<desk::Table>(
      "compare_fairness", "FAIRNESS_COMPARE_LIST",
      "Validate a request, register the pairs it names on every model and return the TestResult of the view of its "
      "show key: the chart and the table of the metric of every model.");
  // columns is handed over as a function of the desk, since this table is built once for the
  // class, before any object and its dataset exist.
  t->features(columns);
  kit::declare_request(*t, [](py::handle) -> py::object { return kit::metric_keys(kit::kEngineMetrics); },
                         columns, dataset_of, py::none());
  // A show key is the name of the method that serves it, so each one needs a method of the same
  // name bound on the class in the module block below.
  t->show("metrics").show("segmented");
  return t;
}

}  // namespace

PYBIND11_MODULE(parityversusdesk, m) {
  quib::set_module(m);
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  // Names imported here are what G() finds by string at run time. Removing one compiles without
  // complaint and fails at the first call that asks for it.
  quib::import_from(m, "sklearn.base", "is_regressor");
  quib::import_from(m, quib::link::diagnoser::fairness::FairnessComp);
  quib::import_from(m, quib::link::config::FAIRNESS_COMPARE_LIST);
  quib::import_from(m, quib::link::config::REG_METRICS);
  quib::import_from(m, quib::link::config::CLS_METRICS);
  quib::import_from(m, quib::link::utils::QbWidget);
  quib::import_from(m, quib::link::utils::render_validation);
  desk::bind(m);
  quib::import_from(m, quib::link::exceptions::QuibError);
  quib::import_from(m, quib::link::workflow::pipeline::scored_model);

  py::object none = py::none();
  quib::ClassBuilder api(m, "FairnessCompareAPI", py::tuple(), kCompareDoc);
  // The default None lets a call without arguments reach compare_init, which answers with the
  // desk's own error message instead of Python's complaint about a missing argument.
  api.def_init(&compare_init, py::arg("pipelines") = none, py::arg("highcode_mode") = false,
               py::arg("original_scale") = false);
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), kit::settle);
  api.def("metrics", &metrics, py::arg("group_category"), py::arg("reference_group"), py::arg("protected_group"),
          py::arg("metric"), py::arg("favorable_class"), py::arg("favorable_threshold"), py::arg("weighted"),
          py::arg("metric_threshold"), py::arg("figsize"),
          "Register the pairs given on every model; the metric of every registered pair per model, chart and table.")
      .def("segmented", &segmented, py::arg("group_category"), py::arg("reference_group"),
           py::arg("protected_group"), py::arg("segment_feature"), py::arg("metric"), py::arg("favorable_class"),
           py::arg("favorable_threshold"), py::arg("segment_bins"), py::arg("weighted"), py::arg("metric_threshold"),
           py::arg("figsize"),
           "Register the pairs given on every model; the metric of every pair per model within the segments of one "
           "feature, chart and table. The engine's result is kept until the request or the pairs change.");
  kit::def_group_operations(api, registries);
  kit::def_set_favorable(api);
  // Sealing takes the dispatcher's table and names methods that the kit calls above add, so it
  // stays after the last definition.
  desk::seal(api, table, {"compare_fairness", "add_reference", "add_protected", "add_weighted_pair"});
}
