// quib.workflow.reasondesk: the post-hoc explanation facade (ExplainAPI). One dispatcher,
// model_explain, validates a request and hands it to the view of its show key. The permutation,
// partial-dependence, ALE, ICE and H-statistic views build a new explainer on every call; the
// SHAP views share one cached SHAP explainer and the LIME view one cached LIME explainer, each
// rebuilt only when its parameters change. Checks, caches and results follow the desk kit
// (desk.hpp), as every desk does.
#include <quib/config/__init__.hpp>
#include <quib/kit/desk.hpp>
#include <quib/exceptions.hpp>
#include <quib/explainer/ale.hpp>
#include <quib/explainer/lime.hpp>
#include <quib/explainer/pdp.hpp>
#include <quib/explainer/pfi.hpp>
#include <quib/explainer/shap.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/workflow/pipeline.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;

const char *kExplainApiDoc = R"(Post-hoc explanations of one model.

Built on a pipeline (a dataset with a fitted estimator); ``model_explain(show=...)`` serves the
permutation importance, partial dependence, ALE, ICE, H-statistic, SHAP and LIME views and always
returns a ``TestResult``.

Parameters
----------
pipeline : ModelPipeline
    Read once, at construction: its dataset, estimator, feature names and types, target name,
    original-scale mapping and random state.
)";

// Every view reads its features by position from bi_features; a shorter list is refused before
// any view runs, whichever view was asked for.

// Views' defaults for sizes the caller leaves at None.
const long kSampleSize = 2000;
const long kGridOne = 100;  // one feature (pdp, ale) and ICE curves
const long kGridTwo = 10;   // two features (pdp, ale) and H-statistics
const long kShapSampleSize = 500;

const char *kFlatPairs = "{} of the {} pairs have no H-statistic (NaN): the model's predictions do not change over them.";

using desk::none;

py::object or_default(py::object value, long fallback) { return value.is_none() ? py::object(py::int_(fallback)) : value; }

// ---------------------------------------------------------------- construction and rows

void api_init(py::object self, py::object pipeline) {
  desk::check_pipeline(pipeline, "pipeline");
  py::object dataset = pipeline.attr("dataset");
  // The model handed the rows it was fitted on (the user's own table, or the data set's codes) and
  // its labels read on their codes, as the scoring doors read it: permutation importance scores it
  // on the data set's target. A model of classes of its own is explained on its class 1.
  py::object estimator = G(quib::link::workflow::pipeline::read_model)(pipeline);
  py::object feature_names = pipeline.attr("get_feature_names")();
  py::object feature_types = pipeline.attr("get_feature_types")();
  py::object target_name = pipeline.attr("get_target_name")();
  py::object transform_original = pipeline.attr("transform_original");
  py::object random_state = pipeline.attr("dataset").attr("random_state");
  self.attr("pipeline") = pipeline;
  self.attr("dataset") = dataset;
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("target_name") = target_name;
  self.attr("transform_original") = transform_original;
  self.attr("random_state") = random_state;
  self.attr("mute_out") = G("widgets").attr("Output")();
}

py::tuple get_data(py::object self, py::object use_test) { return desk::split_data(self, use_test); }

// The feature matrix (and the target) of the chosen rows, through the object's own _get_data.
py::tuple rows_of(py::object self, py::object use_test) {
  return py::tuple(self.attr("_get_data")("use_test"_a = use_test));
}

// One sample's values of `names` with each category as the data set names it
// (desk::named_categories).
py::object named_values(py::handle self, py::object names, py::object values) {
  return desk::named_categories(self.attr("transform_original"), self.attr("feature_names"),
                                self.attr("feature_types"), names, values);
}

// ---------------------------------------------------------------- dispatcher

py::object feature_list(py::handle self) { return self.attr("pipeline").attr("dataset").attr("feature_names"); }

// The checks, then the feature or pair that the effect views draw.
void settle(py::handle self, py::dict &request, const desk::Table &table) {
  table.validate(self, request);
  auto [feature_0, feature_1] = desk::feature_pair(request["uni_feature"], request["bi_features"]);
  request["feature0"] = feature_0;
  request["feature1"] = feature_1;
}

std::shared_ptr<desk::Table> dispatcher() {
  namespace args = quib::args;
  auto t = std::make_shared<desk::Table>("model_explain", "EXPLAIN_LIST",
                                         "Validate a request and return the TestResult of the view of its show key.");
  t->features(feature_list)
      .derived("feature0", {"uni_feature", "bi_features"})
      .derived("feature1", {"bi_features"})
      .takes("uni_feature", none())
      .kind_in({"pdp", "ale"}, args::one_of, feature_list)
      .kind_in({"ice", "shap_scatter"}, args::one_of, feature_list, true)
      .takes("bi_features", none()).kind_in({"pdp", "ale"}, args::names, feature_list)
      .either_in({"pdp", "ale"}, "uni_feature", "bi_features")
      .takes("sample_id", py::int_(0)).kind_in({"shap_waterfall", "lime"}, args::int_at_least(0), true)
      .takes("sample_size", none()).kind(args::positive_int())
      .takes("n_repeats", py::int_(1)).kind(args::positive_int())
      .takes("grid_size", none()).kind(args::positive_int())
      .takes("response_method", py::str("auto"))
      .takes("sliced_line", py::bool_(false)).kind(args::flag())
      .takes("centered", py::bool_(true)).kind(args::flag())
      .takes("use_test", py::bool_(false)).kind(args::flag())
      .common("original_scale")
      .common("figsize");
  for (const char *key : {"pfi", "pdp", "ale", "hstats", "shap_fi", "shap_summary", "shap_waterfall", "lime"}) {
    t->show(key);
  }
  // The curves are drawn for the feature that was checked: uni_feature, whatever bi_features says.
  t->show("ice", {{"feature", "uni_feature"}}).show("shap_scatter", {{"feature", "uni_feature"}});
  return t;
}

// ---------------------------------------------------------------- permutation importance

py::object pfi(py::object self, py::object n_repeats, py::object use_test, py::object figsize) {
  py::tuple rows = rows_of(self, use_test);
  py::object explainer =
      G("PFI")(self.attr("estimator"), "feature_names"_a = self.attr("feature_names"), "n_repeats"_a = n_repeats);
  explainer.attr("fit")(rows[0], rows[1]);
  py::object result = explainer.attr("pfi")();
  py::object figure = explainer.attr("plot_fi")(result, "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::object table = desk::side_by_side(desk::series(value["feature_names"], py::str("Feature Name")),
                                        desk::series(value["importance"], py::str("Importance")));
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- partial dependence and ALE

// The grid table of one feature (grid values beside the effects) or of a pair (one row per pair of
// grid points, the second feature's grid outermost), from effects indexed by grid position.
py::object grid_table(py::object self, py::object value, py::object feature0, py::object feature1, py::object effects,
                      py::object scaler) {
  py::object np = G("np");
  py::object grids = value["grid_values"];
  py::object features = self.attr("feature_names");
  auto grid = [&](py::object feature, py::object values) {
    return desk::series(desk::in_original_units(scaler, features, feature, values), feature);
  };
  if (feature1.is_none()) {
    return desk::side_by_side(grid(feature0, grids[py::int_(0)]),
                              desk::series(np.attr("ravel")(effects), py::str("values")));
  }
  py::tuple mesh = np.attr("meshgrid")(grids[py::int_(0)], grids[py::int_(1)]);
  return desk::side_by_side(desk::listed(grid(feature0, mesh[0].attr("ravel")()),
                                         grid(feature1, mesh[1].attr("ravel")()),
                                         desk::series(np.attr("ravel")(np.attr("asarray")(effects).attr("T")),
                                                      py::str("values"))));
}

// A new explainer (PDP or ALE) fitted on the chosen rows, with the view's defaults filled in.
py::object effect_explainer(py::object self, const char *cls, long default_grid, py::object sample_size,
                            py::object grid_size, py::object response_method, py::object use_test) {
  py::object X = rows_of(self, use_test)[0];
  py::object explainer = G(cls)(self.attr("estimator"), "grid"_a = or_default(grid_size, default_grid),
                                "sample_size"_a = or_default(sample_size, kSampleSize),
                                "response_method"_a = response_method, "feature_names"_a = self.attr("feature_names"),
                                "feature_types"_a = self.attr("feature_types"));
  explainer.attr("fit")(X);
  return explainer;
}

long grid_for(py::handle feature1) { return feature1.is_none() ? kGridOne : kGridTwo; }

// A new PDP or ALE explainer on one feature or a pair: its drawing and its grid table. A partial
// dependence holds its effects under "average", with the model output first for a pair.
py::object effect_view(py::object self, const char *cls, const char *plot, py::object feature0, py::object feature1,
                       py::object sample_size, py::object grid_size, py::object response_method, py::object use_test,
                       py::object original_scale, py::object sliced_line, py::object figsize) {
  py::object explainer =
      effect_explainer(self, cls, grid_for(feature1), sample_size, grid_size, response_method, use_test);
  py::object result = explainer.attr("explain")(feature0, feature1);
  py::object scaler = desk::scaler_of(self, original_scale);
  py::object figure = explainer.attr(plot)(result, "sliced_line"_a = sliced_line, "scaler"_a = scaler,
                                           "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::object effects = value["outputs"];
  if (std::string(cls) == "PDP") {
    effects = effects["average"];
    if (!feature1.is_none()) effects = effects[py::int_(0)];
  }
  return desk::result(figure, grid_table(self, value, feature0, feature1, effects, scaler));
}

py::object pdp(py::object self, py::object feature0, py::object feature1, py::object sample_size, py::object grid_size,
               py::object response_method, py::object use_test, py::object original_scale, py::object sliced_line,
               py::object figsize) {
  return effect_view(self, "PDP", "plot_pdp", feature0, feature1, sample_size, grid_size, response_method, use_test,
                     original_scale, sliced_line, figsize);
}

py::object ale(py::object self, py::object feature0, py::object feature1, py::object sample_size, py::object grid_size,
               py::object use_test, py::object response_method, py::object original_scale, py::object sliced_line,
               py::object figsize) {
  return effect_view(self, "ALE", "plot_ale", feature0, feature1, sample_size, grid_size, response_method, use_test,
                     original_scale, sliced_line, figsize);
}

// ---------------------------------------------------------------- ICE and H-statistics

py::object ice(py::object self, py::object feature, py::object sample_size, py::object grid_size, py::object use_test,
               py::object response_method, py::object original_scale, py::object figsize) {
  grid_size = or_default(grid_size, kGridOne);
  sample_size = or_default(sample_size, kSampleSize);
  py::object X = rows_of(self, use_test)[0];
  // The explainer keeps its own row limit; the view's sample size caps only the curves drawn.
  py::object explainer = G("PDP")(self.attr("estimator"), "grid"_a = grid_size, "response_method"_a = response_method,
                                  "kind"_a = "individual", "feature_names"_a = self.attr("feature_names"),
                                  "feature_types"_a = self.attr("feature_types"));
  explainer.attr("fit")(X);
  py::object result = explainer.attr("explain")(feature, none());
  py::object value = result.attr("value");
  py::object curves = value["outputs"]["individual"][py::int_(0)];
  long n = py::len(curves);
  py::list labels;
  for (long r = 0; r < n; ++r) labels.append(py::str("values-" + std::to_string(r)));
  py::object scaler = desk::scaler_of(self, original_scale);
  py::object figure = explainer.attr("plot_ice")(result, sample_size, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object pd = G("pd");
  py::object grid = pd.attr("DataFrame")(
      desk::in_original_units(scaler, self.attr("feature_names"), feature, value["grid_values"][py::int_(0)]),
      "columns"_a = desk::listed(feature));
  py::object by_row = pd.attr("DataFrame")(curves, "index"_a = labels).attr("T");
  return desk::result(figure, desk::side_by_side(grid, by_row));
}

// Why some pairs have no H-statistic: a pair over which the model's predictions do not move has
// none (0/0), which the table shows as NaN. Constant columns on the explained rows are the usual
// cause and are named. None when every pair has a value.
py::object flat_pairs_note(py::object explainer, py::object importance) {
  py::object np = G("np");
  py::object values = np.attr("asarray")(importance, "dtype"_a = "float64");
  long missing = py::int_(np.attr("isnan")(values).attr("sum")()).cast<long>();
  if (missing == 0) return py::none();
  py::object x = np.attr("asarray")(explainer.attr("x"));
  py::list constant;
  py::list names(explainer.attr("feature_names"));
  for (py::ssize_t j = 0; j < py::len(names); ++j) {
    py::object column = G("pd").attr("Series")(quib::column(x, long(j)));
    if (py::int_(column.attr("nunique")("dropna"_a = false)).cast<long>() <= 1) constant.append(py::repr(names[j]));
  }
  std::string cause = py::len(constant) ? " Constant on these rows: " +
                                              py::str(", ").attr("join")(constant).cast<std::string>() + "."
                                        : std::string();
  return py::str(kFlatPairs).format(missing, py::len(values)) + py::str(cause);
}

py::object hstats(py::object self, py::object sample_size, py::object grid_size, py::object response_method,
                  py::object use_test, py::object figsize) {
  py::object explainer = effect_explainer(self, "PDP", kGridTwo, sample_size, grid_size, response_method, use_test);
  py::object result = explainer.attr("calculate_hstatistics")();
  py::object figure = explainer.attr("plot_hstats_fi")(result, "figsize"_a = figsize);
  py::list first, second;
  for (py::handle pair : result.attr("value")["feature_names"]) {
    first.append(pair[py::int_(0)]);
    second.append(pair[py::int_(1)]);
  }
  py::dict columns;
  columns["Feature 1"] = first;
  columns["Feature 2"] = second;
  columns["Importance"] = result.attr("value")["importance"];
  py::object answer = desk::result(figure, G("pd").attr("DataFrame")(columns));
  answer.attr("msg") = flat_pairs_note(explainer, result.attr("value")["importance"]);
  return answer;
}

// ---------------------------------------------------------------- SHAP

// An explainer class reached through the explainer namespace when a view first needs it, so that
// loading the desk does not load the SHAP or LIME library.
py::object explainer_class(const quib::Name &name) { return quib::load(name); }

// Runs build() with whatever it prints or displays captured in the hidden area. The area is
// always left as after a success: a notebook's output area reports an error raised inside it as
// handled, and the error would be lost; it reaches the caller instead.
template <class Build>
py::object muted(py::object area, Build &&build) {
  area.attr("__enter__")();
  py::object made;
  try {
    made = build();
  } catch (...) {
    area.attr("__exit__")(none(), none(), none());
    throw;
  }
  area.attr("__exit__")(none(), none(), none());
  return made;
}

py::object shap_build(py::object self, py::object use_test, py::object sample_size) {
  sample_size = or_default(sample_size, kShapSampleSize);
  py::object X = rows_of(self, use_test)[0];
  py::dict params = desk::params_of({{"use_test", use_test}, {"sample_size", sample_size}});
  desk::cached(self, "shap", params, [&]() {
    return muted(self.attr("mute_out"), [&]() {
      py::object made = explainer_class(quib::link::explainer::shap::SHAP)("estimator"_a = self.attr("estimator"),
                                                "feature_names"_a = self.attr("feature_names"),
                                                "sample_size"_a = sample_size);
      made.attr("fit")(X);
      return made;
    });
  });
  return none();
}

py::object global_shap(py::object self, py::object use_test, py::object sample_size, py::object feature) {
  self.attr("_shap")("use_test"_a = use_test, "sample_size"_a = sample_size);
  py::object shap = self.attr("shap_obj");
  if (shap.attr("shap_val").is_none()) return shap.attr("global_explain_data")(feature);
  return shap.attr("get_global_explain")(feature);
}

py::object shap_global_view(py::object self, py::object use_test, py::object sample_size, py::object feature) {
  return self.attr("_global_shap")("use_test"_a = use_test, "sample_size"_a = sample_size, "feature"_a = feature);
}

py::object shap_fi(py::object self, py::object use_test, py::object sample_size, py::object figsize) {
  py::object result = shap_global_view(self, use_test, sample_size, none());
  py::object figure = self.attr("shap_obj").attr("plot_shap")(result, "bar", "figsize"_a = figsize);
  py::object np = G("np");
  py::object values = result.attr("value")["shap_values"].attr("values");
  py::object importance = np.attr("mean")(np.attr("abs")(values), "axis"_a = 0);
  py::object table = desk::side_by_side(desk::series(result.attr("value")["feature_names"], py::str("Feature Name")),
                                        desk::series(importance, py::str("Importance")));
  return desk::result(figure, table);
}

py::object shap_summary(py::object self, py::object use_test, py::object sample_size, py::object figsize) {
  py::object result = shap_global_view(self, use_test, sample_size, none());
  py::object figure = self.attr("shap_obj").attr("plot_shap")(result, "beeswarm", "figsize"_a = figsize);
  py::object values = result.attr("value")["shap_values"].attr("values");
  // The columns are given as a list holding the name list: a one-level multi-index of the names, whose
  // labels read as the names and which `table[name]` selects by.
  py::object table = G("pd").attr("DataFrame")(values, "columns"_a = desk::listed(self.attr("feature_names")));
  return desk::result(figure, table);
}

py::object shap_scatter(py::object self, py::object use_test, py::object feature, py::object sample_size,
                        py::object original_scale, py::object figsize) {
  py::object result = shap_global_view(self, use_test, sample_size, feature);
  py::object figure = self.attr("shap_obj").attr("plot_shap")(result, "scatter",
                                                              "scaler"_a = desk::scaler_of(self, original_scale),
                                                              "figsize"_a = figsize);
  py::object position = py::list(self.attr("feature_names")).attr("index")(feature);
  py::object explanation = result.attr("value")["shap_values"];
  py::object np = G("np");
  py::object stacked = np.attr("vstack")(desk::listed(quib::column(np.attr("asarray")(explanation.attr("data")), position),
                                                      quib::column(np.attr("asarray")(explanation.attr("values")), position)));
  py::object table = G("pd").attr("DataFrame")(stacked.attr("T"), "columns"_a = desk::listed("data", "value"));
  return desk::result(figure, table);
}

py::object shap_waterfall(py::object self, py::object sample_id, py::object sample_size, py::object use_test,
                          py::object figsize) {
  self.attr("_shap")("use_test"_a = use_test, "sample_size"_a = sample_size);
  py::object row = desk::row_at(rows_of(self, use_test)[0], sample_id, "sample_id");
  py::object shap = self.attr("shap_obj");
  py::object result = shap.attr("local_explain_data")(row);
  py::object figure = shap.attr("plot_shap")(result, "waterfall", "figsize"_a = figsize);
  py::object value = result.attr("value");
  py::object table = desk::side_by_side(desk::listed(desk::series(value["feature_names"], py::str("Feature Name")),
                                                     desk::series(named_values(self, value["feature_names"],
                                                                               value["feature_values"]),
                                                                  py::str("Feature Value")),
                                                     desk::series(value["shap_values"].attr("values"),
                                                                  py::str("Effect"))));
  return desk::result(figure, table);
}

// ---------------------------------------------------------------- LIME

py::object lime_build(py::object self, py::object use_test) {
  py::tuple rows = rows_of(self, use_test);
  desk::cached(self, "lime", desk::params_of({{"use_test", use_test}}), [&]() {
    py::object made = explainer_class(quib::link::explainer::lime::LIME)("estimator"_a = self.attr("estimator"),
                                              "feature_names"_a = self.attr("feature_names"),
                                              "feature_types"_a = self.attr("feature_types"));
    // A category's code is no quantity: lime's coefficient of a categorical feature is the effect
    // of being in the sample's category, which the explainer restates for the names it is given.
    made.attr("cate_names") = desk::categorical_names(self.attr("feature_names"), self.attr("feature_types"));
    made.attr("fit")(rows[0], rows[1]);
    return made;
  });
  return none();
}

py::object lime(py::object self, py::object sample_id, py::object centered, py::object use_test,
                py::object original_scale, py::object figsize) {
  self.attr("_lime")("use_test"_a = use_test);
  py::object row = desk::row_at(rows_of(self, use_test)[0], sample_id, "sample_id");
  py::object explainer = self.attr("lime_obj");
  py::object result = explainer.attr("local_explain_data")(row, "centered"_a = centered);
  py::object value = result.attr("value");
  py::object np = G("np");
  py::object v = np.attr("asarray")(value["value"], "dtype"_a = "float").attr("copy")();
  py::object scaler = desk::scaler_of(self, original_scale);
  py::list names(value["feature_names"]);
  if (!scaler.is_none()) {
    // Every value in original units, a category as its name.
    py::object restated = np.attr("empty")(v.attr("shape"), "dtype"_a = "object");
    for (size_t i = 0; i < names.size(); ++i) {
      py::object one = np.attr("array")(desk::listed(v[py::int_(i)]), "dtype"_a = "float");
      restated[py::int_(i)] = desk::in_original_units(scaler, self.attr("feature_names"), names[i], one)[py::int_(0)];
    }
    value["value"] = restated;
  } else {
    value["value"] = named_values(self, names, np.attr("round")(v, 4));
  }
  py::object figure = explainer.attr("plot_lime")(result, "figsize"_a = figsize);
  py::object weight = np.attr("asarray")(value["weight_0"]) + np.attr("asarray")(value["weight_1"]);
  py::object table = desk::side_by_side(desk::listed(desk::series(value["feature_names"], py::str("Feature Name")),
                                                     desk::series(value["value"], py::str("Feature Value")),
                                                     desk::series(value["effect"], py::str("Effect")),
                                                     desk::series(weight, py::str("Weight"))));
  return desk::result(figure, table);
}

}  // namespace

PYBIND11_MODULE(reasondesk, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_as(m, "widgets", "ipywidgets");
  quib::import_from(m, quib::link::config::EXPLAIN_LIST);
  quib::import_from(m, quib::link::explainer::pfi::PFI);
  quib::import_from(m, quib::link::explainer::pdp::PDP);
  quib::import_from(m, quib::link::explainer::ale::ALE);
  quib::import_from(m, quib::link::workflow::pipeline::read_model);
  desk::bind(m);
  quib::import_from(m, quib::link::exceptions::QuibError);

  py::object none = py::none();
  auto figsize = py::arg("figsize");
  quib::ClassBuilder api(m, "ExplainAPI", py::tuple(), kExplainApiDoc);
  api.def_init(&api_init, py::arg("pipeline") = none)
      .def("_get_data", &get_data, py::arg("use_test") = false,
           "Features, target and sample weights of the training rows, or of the test rows.");
  desk::Table &table = desk::def_dispatcher(api, dispatcher(), settle);
  api.def("pfi", &pfi, py::arg("n_repeats"), py::arg("use_test"), figsize,
           "Permutation importance of every feature, the least important first.")
      .def("pdp", &pdp, py::arg("feature0"), py::arg("feature1"), py::arg("sample_size"), py::arg("grid_size"),
           py::arg("response_method"), py::arg("use_test"), py::arg("original_scale"), py::arg("sliced_line"),
           figsize, "Partial dependence on one feature or a pair, on its grid.")
      .def("ale", &ale, py::arg("feature0"), py::arg("feature1"), py::arg("sample_size"), py::arg("grid_size"),
           py::arg("use_test"), py::arg("response_method"), py::arg("original_scale"), py::arg("sliced_line"),
           figsize, "Accumulated local effects of one feature or a pair, on its grid.")
      .def("ice", &ice, py::arg("feature"), py::arg("sample_size"), py::arg("grid_size"), py::arg("use_test"),
           py::arg("response_method"), py::arg("original_scale"), figsize,
           "Individual conditional expectation curves of one feature.")
      .def("hstats", &hstats, py::arg("sample_size"), py::arg("grid_size"), py::arg("response_method"),
           py::arg("use_test"), figsize, "H-statistic of every pair of features, the strongest first.")
      .def("_shap", &shap_build, py::arg("use_test"), py::arg("sample_size"),
           "Bring the cached SHAP explainer up to date.")
      .def("_global_shap", &global_shap, py::arg("use_test"), py::arg("sample_size"), py::arg("feature"),
           "The global SHAP values of the cached explainer, computed once.")
      .def("shap_fi", &shap_fi, py::arg("use_test"), py::arg("sample_size"), figsize,
           "Mean absolute SHAP value of every feature.")
      .def("shap_summary", &shap_summary, py::arg("use_test"), py::arg("sample_size"), figsize,
           "Every explained row's SHAP values.")
      .def("shap_scatter", &shap_scatter, py::arg("use_test"), py::arg("feature"), py::arg("sample_size"),
           py::arg("original_scale"), figsize, "One feature's values against its SHAP values.")
      .def("shap_waterfall", &shap_waterfall, py::arg("sample_id"), py::arg("sample_size"), py::arg("use_test"),
           figsize, "One row's SHAP values.")
      .def("_lime", &lime_build, py::arg("use_test"), "Bring the cached LIME explainer up to date.")
      .def("lime", &lime, py::arg("sample_id"), py::arg("centered"), py::arg("use_test"), py::arg("original_scale"),
           figsize, "One row's LIME weights and effects.");
  desk::seal(api, table, {"model_explain"});
}
