// quib.dashboard.parityview: the fairness panels. FairnessPanel serves one model's fairness API
// (FairnessAPI, or FairnessAPI_solas with use_solas) on five pages: Setting (the favourable response
// and the group pairs), Metrics, Segmented, Binning and Thresholding. FairnessComparePanel serves a
// FairnessCompareAPI on three: Setting, Metrics and Segment. Pages follow the panel kit.
//
// The API holds every fairness setting: the registered pairs and the favourable response. The Setting
// tab writes both; every result request carries the favourable response the API holds, so that a
// result never falls back on the dispatcher's defaults, and a card rebuilds its result pages before
// it shows one after either setting changed.
#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/dashboard/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/kit/paritykit/vocabulary.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kFairnessPanelDoc = R"(Fairness panel

Sets the favourable response and the reference/protected group pairs of one model's fairness API,
and shows the fairness metrics of those pairs overall, by segment, across decision thresholds and
under feature rebinning.

Parameters
----------
paritydesk : FairnessAPI or FairnessAPI_solas
    The fairness API whose pairs and favourable response the pages set and whose ``model_fairness``
    they call.
platform : str, default "jupyter"
    "colab" gives narrower columns; any other value the notebook widths.
use_solas : bool, default False
    The API is a FairnessAPI_solas: the Setting, Metrics and Segmented pages only.
)";

const char *kComparePanelDoc = R"(Fairness comparison panel

Sets the favourable response and the reference/protected group pairs on every model of a fairness
comparison API, and compares the models' fairness metrics overall and by segment.

Parameters
----------
parityversusdesk : FairnessCompareAPI
    The comparison API whose pairs and favourable response the pages set and whose
    ``compare_fairness`` they call.
platform : str, default "jupyter"
    "colab" gives narrower columns; any other value the notebook widths.
)";

const char *kByWeights = "By Weights";
const char *kResponseHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Response Setting:</h4>";
const char *kGroupHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Group Setting:</h4>";
const char *kImpactHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Variable Impact:</h4>";
const char *kUniqueReference = "Only support unique reference group for single variable";
const char *kSelectAttribute = "Select Attribute";
const char *kSelectFirst = "Please select attribute first";
const char *kBinningApplied = "Binning Applied";
const char *kNoConfiguration = "No this configuration id";
// Field: the text typed.
const char *kThresholdText = "The favourable threshold must be a number, not {!r}.";
const char *kPlaceholderModel = "Select Model";
const char *kNoModel = "FairnessComparePanel needs a FairnessCompareAPI holding at least one model not named \"Select Model\".";

// ---------------------------------------------------------------- shared pieces

// The result's table, when the request was served: a refusal (its message already shown) carries
// no table, and an API that showed a notice itself returns None.
void show_table(py::handle res, py::object formats) {
  if (res.is_none() || !res.attr("msg").is_none() || res.attr("data").is_none()) return;
  G("display")(panel::table(res.attr("data"), {std::move(formats)}));
}

// The metric name the API takes for a display name; a name that is no key passes unchanged.
py::object mapped(py::handle self, py::object name) {
  py::dict table = self.attr("metric_dict");
  return table.contains(name) ? py::object(table[name]) : name;
}

py::dict one_format(py::handle column, const char *format) {
  py::dict out;
  out[column] = format;
  return out;
}

// ---------------------------------------------------------------- the two panels' differences

// What the shared Setting, Metrics and Segment logic needs to know of the panel it serves.
struct Side {
  const char *api;      // the attribute holding the API object
  const char *request;  // the API's dispatcher
  bool compare;         // FairnessComparePanel
};
const Side kSingle{"paritydesk", "model_fairness", false};
const Side kCompare{"parityversusdesk", "compare_fairness", true};

py::object api(py::handle self, const Side &side) { return self.attr(side.api); }

bool solas(py::handle self, const Side &side) { return !side.compare && py::bool_(self.attr("use_solas")); }

bool regression(py::handle self, const Side &side) {
  if (side.compare) return py::bool_(api(self, side).attr("is_regressor"));
  return py::bool_(G("is_regressor")(api(self, side).attr("estimator")));
}

// The favourable response the Setting tab gave the API, as request keywords: every result request
// carries it, so that no request falls back on the dispatcher's defaults (class 1, threshold 0.5)
// and no recomputation stores those defaults over the user's choice. Before the Setting tab ever
// set it, those defaults are what the API uses anyway.
py::dict favorable(py::handle desk) {
  py::object cls = py::getattr(desk, "favorable_class", py::none());
  py::object threshold = py::getattr(desk, "favorable_threshold", py::none());
  return py::dict("favorable_class"_a = cls.is_none() ? py::object(py::int_(1)) : cls,
                  "favorable_threshold"_a = threshold.is_none() ? py::object(py::float_(0.5)) : threshold);
}

// A change of the pairs (`groups`) or of the favourable response: what every card computed before
// is out of date. Each card rebuilds its result pages when the count differs from the one it built
// them at.
void setting_changed(py::handle self, bool groups) {
  if (groups) self.attr("group_changed") = true;
  self.attr("_setting_changes") = self.attr("_setting_changes").cast<long>() + 1;
}

// ---------------------------------------------------------------- Setting: response and groups

std::string two_decimals(py::handle value) {
  return py::str(quib::builtins("round")(py::float_(value.cast<double>()), 2)).cast<std::string>();
}
std::string exponent(py::handle value) { return py::str("{:.2e}").format(value).cast<std::string>(); }

// The bound of a range as the fairness engine writes it in a group name.
std::string bound_text(py::handle value) { return value.cast<double>() > 100 ? exponent(value) : two_decimals(value); }

// The range readout: both bounds in the exponent form when the column's maximum passes 100.
std::string readout_text(py::handle self, py::handle range) {
  bool big = py::hasattr(self, "max_") && self.attr("max_").cast<double>() > 100;
  auto text = [&](py::handle v) { return big ? exponent(v) : two_decimals(v); };
  return "<p style=\"margin-top: -5px\">" + text(range[py::int_(0)]) + " - " + text(range[py::int_(1)]) + "</p>";
}

py::object index_options(py::handle frame) { return quib::builtins("list")(quib::builtins("range")(py::len(frame))); }

// The group table in the current area, and the delete picker's indices to match.
void show_groups(py::handle desk, py::handle remove_index, bool clear_first) {
  py::object group_df = desk.attr("get_group_df")();
  if (clear_first) G("clear_output")();
  G("display")(panel::table(group_df));
  remove_index.attr("options") = index_options(group_df);
}

py::object column_values(py::handle desk, py::object position) {
  return desk.attr("get_df")().attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)];
}

// The sorted distinct values of a column, missing values left out.
py::object categories_of(py::object values) { return quib::builtins("list")(G("np").attr("unique")(values.attr("dropna")())); }

bool categorical(py::handle self, py::handle column) {
  py::dict meta = self.attr("meta_info");
  return meta.contains(column) && quib::str_eq(meta[column], "categorical");
}

// The columns a pair or a segment is drawn from: the data set's columns less the target, whose
// groups would compare the rows by their own outcome.
py::list group_columns(py::handle self) {
  py::object target = self.attr("target_name");
  py::list out;
  for (py::handle c : self.attr("columns")) {
    if (!quib::py_eq(c, target)) out.append(c);
  }
  return out;
}

// The response widgets start at the favourable setting the API holds, so that building a Setting
// page again (a second card, a revisit of the comparison panel's Setting tab) never puts the
// defaults back over the user's choice.
py::object stored(py::handle desk, const char *name) { return py::getattr(desk, name, py::none()); }

// The favourable threshold of the Setting page takes any finite number: its box on the fairness
// panel, its text (read as a number) on the comparison panel.
const char *kFavorableLabel = "Favorable Threshold";
quib::args::Kind favorable_kind(py::handle desk) {
  return panel::declared_kind(desk, "favorable_threshold", quib::args::finite_real());
}

py::object pair_page(py::object self, const Side &side) {
  py::object desk = api(self, side);
  const bool reg = regression(self, side);
  const bool external = solas(self, side);
  const bool with_comparison = !side.compare && !external;
  py::list columns(self.attr("columns"));
  py::list fav_select = reg ? listed("lower", "higher") : listed(0, 1);
  py::object kept_class = stored(desk, "favorable_class"), kept_threshold = stored(desk, "favorable_threshold");
  bool kept_zero = !kept_class.is_none() && kept_class.cast<long>() == 0;

  py::list col_options = group_columns(self);  // a copy: the data set's own list stays as it is
  py::object last_column = col_options.empty() ? py::object(py::none()) : py::object(col_options[col_options.size() - 1]);
  col_options.append(kByWeights);
  py::object select_col_widget = panel::named(panel::dropdown(col_options, last_column), "select_col");
  py::object select_weighted_ref = panel::dropdown(columns, columns[0]);
  py::object select_weighted_pro = panel::dropdown(columns, columns[0]);
  py::object category_name_widget = panel::text("", "Category Name");
  py::object first_values = categories_of(column_values(desk, py::int_(0)));
  py::object select_class_ref = panel::dropdown(first_values);
  py::object value_range_ref = panel::float_range_slider(0, 100, 0, 100, 0.1, "", ".2f", "100%");
  py::object select_class_pro = panel::dropdown(first_values);
  py::object value_range_pro = panel::float_range_slider(0, 100, 0, 100, 0.1, "", ".2f", "100%");
  for (py::handle slider : {value_range_ref, value_range_pro}) slider.attr("readout") = false;
  py::object remove_index = panel::dropdown(index_options(desk.attr("get_group_df")()));
  py::object favorable_class_widget = panel::dropdown(fav_select, fav_select[kept_zero ? 0 : 1]);
  py::object metrics_widget = panel::dropdown(listed("PSI", "WD1", "KS"));
  py::object favorable_threshold_widget;
  panel::Number favorable_rule{py::none(), favorable_kind(desk), kFavorableLabel};
  if (side.compare) {
    favorable_threshold_widget = panel::text(kept_threshold.is_none() ? "0.5" : py::str(kept_threshold).cast<std::string>());
    // the value goes to the API when it is complete (Enter, or the box left), not at each keystroke
    favorable_threshold_widget.attr("continuous_update") = false;
  } else {
    py::object threshold = kept_threshold;
    if (threshold.is_none() && reg) {
      py::object target = desk.attr("get_df")()[desk.attr("target_name")];
      threshold = G("np").attr("round")(py::float_(G("np").attr("median")(target)), 6);
    }
    if (threshold.is_none()) threshold = py::float_(0.5);
    favorable_rule = panel::number_box(desk, "favorable_threshold", quib::args::finite_real(), kFavorableLabel,
                                       threshold.cast<double>(), 0, 0.01);
    favorable_threshold_widget = favorable_rule.box;
  }
  py::object air_output = panel::widget("Output")();
  py::object response_output = panel::widget("Output")();  // what the favourable response's boxes say
  py::object data_compare_output = panel::widget("Output")();
  py::object update = panel::button("ADD");
  py::object remove = panel::button("DEL", "", "danger", "100%");

  // The data comparison of the registered pairs under the favourable response the API holds (a
  // call without it would store class 1 over the user's choice).
  auto data_compare = [desk, data_compare_output, with_comparison](py::object metric) {
    if (!with_comparison || py::len(desk.attr("fairness").attr("reference_groups")) == 0) return;
    panel::within(data_compare_output, [&] {
      G("clear_output")();
      panel::shown_safely([&] { panel::ask_and_tell([&] { return desk.attr("data_comparing")("distance_metric"_a = metric, **favorable(desk)); }); });
    });
  };
  data_compare(metrics_widget.attr("value"));
  panel::within(air_output, [&] { show_groups(desk, remove_index, true); });

  py::object ref_label = panel::html("Reference:");
  py::object pro_label = panel::html("Protected:");
  py::object target_thres_label = panel::html("Favorable Threshold:");
  py::object space = panel::box("HBox", listed(panel::html("")), py::dict("height"_a = "5px"));
  if (reg && (side.compare || !external)) {
    favorable_threshold_widget.attr("layout").attr("visibility") = "hidden";
    target_thres_label.attr("layout").attr("visibility") = "hidden";
  }

  // The range readouts, bound once: a later column only moves the sliders they read.
  auto readout = [self](py::dict v) { G("display")(panel::html(readout_text(self, v["slider"]))); };
  py::object ref_value = panel::bind_output(readout, panel::controls({{"slider", value_range_ref}}));
  py::object pro_value = panel::bind_output(readout, panel::controls({{"slider", value_range_pro}}));

  auto class_name = [self, desk, columns, select_class_ref, select_class_pro, value_range_ref, value_range_pro,
                     select_weighted_ref, select_weighted_pro, category_name_widget, ref_label, pro_label, ref_value,
                     pro_value](py::dict v) {
    py::object select_col = v["select_col"];
    if (quib::str_eq(select_col, kByWeights)) {
      G("display")(panel::Form{{listed(category_name_widget), "120px"}, {py::list(), "10px"}, {listed(ref_label), "70px"},
                        {listed(select_weighted_ref), "20%"}, {py::list(), "10px"}, {listed(pro_label), "70px"},
                        {listed(select_weighted_pro), "20%"}}.build(py::dict("height"_a = "auto")));
      return;
    }
    py::object df_val = column_values(desk, columns.attr("index")(select_col));
    py::list ref_column, pro_column;
    if (categorical(self, select_col)) {
      py::object unique_value = categories_of(df_val);
      select_class_ref.attr("options") = unique_value;
      select_class_pro.attr("options") = unique_value;
      ref_column = listed(select_class_ref);
      pro_column = listed(select_class_pro);
    } else {
      double low = py::float_(df_val.attr("min")()), high = py::float_(df_val.attr("max")());
      self.attr("max_") = high;
      for (py::handle slider : {value_range_ref, value_range_pro}) {
        panel::set_bounds(slider, low, high);
        slider.attr("step") = (high - low) / 100;
        slider.attr("value") = py::make_tuple(low, high);
      }
      ref_column = listed(value_range_ref, ref_value);
      pro_column = listed(value_range_pro, pro_value);
    }
    G("display")(panel::Form{{listed(ref_label), "80px"}, {ref_column, "30%"}, {py::list(), "10px"}, {listed(pro_label), "80px"},
                      {pro_column, "30%"}}.build(py::dict("height"_a = "auto")));
  };

  auto get_pair = [self, desk, remove_index](py::object select_col, py::object ref_class, py::object ref_range,
                                             py::object pro_class, py::object pro_range, py::object weighted_reference,
                                             py::object weighted_protected, py::object category_name) {
    G("clear_output")();
    auto told = [](py::object res) {
      if (!res.is_none()) res.attr("show_message")();
    };
    if (quib::str_eq(select_col, kByWeights)) {
      if (quib::str_eq(category_name, "")) category_name = py::str(kByWeights);
      told(panel::asked_quietly(
          [&] { return desk.attr("add_weighted_pair")(weighted_reference, weighted_protected, category_name); }));
    } else {
      const bool by_category = categorical(self, select_col);
      py::object reference = by_category ? ref_class : ref_range;
      py::object protected_ = by_category ? pro_class : pro_range;
      if (py::list(desk.attr("get_categories")()).contains(select_col)) {
        std::string column = py::str(select_col);
        std::string name = by_category ? column + ":" + py::str(ref_class).cast<std::string>()
                                       : bound_text(ref_range[py::int_(0)]) + "<=" + column + "<" +
                                             bound_text(ref_range[py::int_(1)]);
        py::dict current = desk.attr("fairness").attr("reference_dict");
        if (!current.contains(select_col) || !quib::py_eq(current[select_col], py::str(name))) {
          panel::say(kUniqueReference, "info");
          return;
        }
      }
      told(panel::asked_quietly([&] { return desk.attr("add_reference")("column"_a = select_col, "reference"_a = reference); }));
      told(panel::asked_quietly([&] { return desk.attr("add_protected")("column"_a = select_col, "protected"_a = protected_); }));
    }
    show_groups(desk, remove_index, false);
  };

  // ADD and DEL run in the group area: a refusal shows there, and the data comparison follows once.
  panel::on_run(update, air_output,
                [self, get_pair, select_col_widget, select_class_ref, value_range_ref, select_class_pro, value_range_pro,
                 select_weighted_ref, select_weighted_pro, category_name_widget, data_compare, metrics_widget] {
                  get_pair(select_col_widget.attr("value"), select_class_ref.attr("value"), value_range_ref.attr("value"),
                           select_class_pro.attr("value"), value_range_pro.attr("value"), select_weighted_ref.attr("value"),
                           select_weighted_pro.attr("value"), category_name_widget.attr("value"));
                  setting_changed(self, true);
                  data_compare(metrics_widget.attr("value"));
                },
                listed(remove));
  panel::on_run(remove, air_output,
                [self, desk, remove_index, data_compare, metrics_widget] {
                  desk.attr("remove_pair")("remove_id"_a = remove_index.attr("value"));
                  show_groups(desk, remove_index, true);
                  setting_changed(self, true);
                  data_compare(metrics_widget.attr("value"));
                },
                listed(update));
  // One binding: a change of the distance metric redraws the comparison once.
  panel::watch(panel::controls({{"metrics", metrics_widget}}), [data_compare](py::dict v) { data_compare(v["metrics"]); },
               data_compare_output, false);

  py::object select_class_out = panel::bind_output(class_name, panel::controls({{"select_col", select_col_widget}}));
  select_class_out.attr("layout").attr("width") = "100%";  // the pickers' columns share the whole column

  // The response goes to the API as a class code and a number; a change marks every card's
  // result pages for rebuilding.
  panel::watch(panel::controls({{"favorable_threshold", favorable_threshold_widget},
                                {"favorable_class", favorable_class_widget}}),
               [self, desk, favorable_rule](py::dict v) {
                 G("clear_output")();  // a refusal stands until the next value, not after a valid one
                 py::object chosen = v["favorable_class"];
                 bool zero = quib::str_eq(chosen, "lower") || (py::isinstance<py::int_>(chosen) && chosen.cast<long>() == 0);
                 py::object threshold = v["favorable_threshold"];
                 if (py::isinstance<py::str>(threshold)) {
                   try {
                     threshold = py::float_(threshold);
                   } catch (py::error_already_set &) {
                     quib::raise("QuibError", py::str(kThresholdText).format(v["favorable_threshold"]).cast<std::string>());
                   }
                 }
                 threshold = favorable_rule.checked(threshold);
                 py::object before = py::make_tuple(stored(desk, "favorable_class"), stored(desk, "favorable_threshold"));
                 desk.attr("set_favorable")("favorable_class"_a = zero ? 0 : 1, "favorable_threshold"_a = threshold);
                 py::object after = py::make_tuple(stored(desk, "favorable_class"), stored(desk, "favorable_threshold"));
                 if (!quib::py_eq(before, after)) setting_changed(self, false);
               },
               response_output);

  py::object group_set_widget = panel::Form{{listed(panel::html("Add Category:")), "130px"}, {listed(select_col_widget), "15%"},
                                     {py::list(), "10px"}, {listed(select_class_out), "55%"}, {py::list(), "10px"},
                                     {listed(update, space), "15%"}}.build(py::dict("height"_a = "auto"));
  py::object response_set_widget =
      panel::Form{{listed(panel::html("Favorable Response:")), "130px"}, {listed(favorable_class_widget), "15%"}, {py::list(), "10px"},
           {listed(target_thres_label), "130px"}, {listed(favorable_threshold_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  py::object remove_widget = panel::Form{{listed(panel::html("Delete Group:")), "130px"}, {listed(remove_index), "30%"},
                                  {py::list(), "10px"}, {listed(remove), "30%"}}.build(py::dict("width"_a = "50%"));
  py::list children = listed(panel::html(kResponseHeading), panel::margin_top("5px"),
                             panel::widget("VBox")(listed(response_set_widget, response_output)),
                             G("QbWidget").attr("divider")(), panel::html(kGroupHeading), panel::margin_top("5px"),
                             group_set_widget, panel::margin_top("5px"), remove_widget, G("QbWidget").attr("divider")(),
                             air_output);
  if (with_comparison) {
    py::object distance_metric_ui = panel::box(
        "HBox", listed(panel::box("VBox", listed(panel::html("Distance Metric:")), py::dict("width"_a = "120px")),
                       panel::box("VBox", listed(metrics_widget), py::dict("width"_a = "15%"))),
        py::dict("height"_a = "auto"));
    py::object dc_all_panel = panel::add_class(
        panel::box("VBox", listed(distance_metric_ui, data_compare_output), py::dict("width"_a = "100%")), "fix-img");
    children.append(G("QbWidget").attr("divider")());
    children.append(panel::html(kImpactHeading));
    children.append(panel::margin_top("5px"));
    children.append(dc_all_panel);
  }
  return panel::box("VBox", children, py::dict("width"_a = "100%"));
}

// ---------------------------------------------------------------- Metrics

// The metric threshold box of the Metrics and Segmented pages.
panel::Number metric_threshold_box(py::handle desk) {
  return panel::number_box(desk, "metric_threshold", quib::args::at_least_zero(), "Threshold", 0.8, 1000, 0.01);
}

py::list metric_choices(py::handle self, const Side &side) {
  if (regression(self, side)) return listed("SMD");
  return py::list(py::dict(self.attr("metric_dict")).attr("keys")());
}

py::object metric_page(py::object self, const Side &side) {
  py::object desk = api(self, side);
  const bool external = solas(self, side);
  py::list metric_list = external ? py::list(desk.attr("metrics_list")) : metric_choices(self, side);
  py::object metrics = panel::dropdown(metric_list);
  panel::Number threshold = metric_threshold_box(desk);
  py::object threshold_widget = threshold.box;
  // The threshold resets to the metric's default before the request of a new metric is sent.
  panel::watch(
      panel::controls({{"metric_value", metrics}}),
      [self, threshold_widget](py::dict v) {
        threshold_widget.attr("value") = py::dict(self.attr("default_dict"))[v["metric_value"]];
      },
      py::none());
  py::object metric_output = panel::bind_output(
      [self, desk, side, external, threshold](py::dict v) {
        py::object metric = mapped(self, v["metric_value"]);
        py::object line = threshold.checked(v["threshold"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr(side.request)("show"_a = "metrics", "metric"_a = metric, "metric_threshold"_a = line,
                                         "figsize"_a = py::make_tuple(6, 4.5), **favorable(desk));
        });
        if (!external) show_table(res, one_format(metric, "{:,.6f}"));
      },
      panel::controls({{"metric_value", metrics}, {"threshold", threshold_widget}}));
  const char *output_width = side.compare ? "80%" : (external ? "100%" : "40%");
  py::object metric_widget = panel::Form{{listed(panel::html("Metric:")), "80px"}, {listed(metrics), "15%"}, {py::list(), "10px"},
                                  {listed(panel::html("Threshold:")), "80px"}, {listed(threshold_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  py::object page = panel::box(
      "VBox", listed(metric_widget, panel::box("VBox", listed(metric_output), py::dict("width"_a = output_width))),
      py::dict("width"_a = "100%"));
  return side.compare ? page : panel::add_class(page, "fix-img");
}

// ---------------------------------------------------------------- Segmented / Segment

py::object segment_page(py::object self, const Side &side) {
  py::object desk = api(self, side);
  const bool external = solas(self, side);
  py::list metric_list = external ? listed("AIR") : metric_choices(self, side);
  py::object seg_col = panel::dropdown(group_columns(self));
  py::object metrics_widget = panel::dropdown(metric_list);
  panel::Number bins = panel::number_box(desk, "segment_bins", quib::args::positive_int(), "Bins", 5, 100, 1);
  panel::Number threshold = metric_threshold_box(desk);
  py::object bins_widget = bins.box;
  py::object air_threshold_widget = threshold.box;
  panel::watch(
      panel::controls({{"metric_value", metrics_widget}}),
      [self, side, air_threshold_widget](py::dict v) {
        py::object name = v["metric_value"];
        if (!side.compare) {
          air_threshold_widget.attr("value") = py::dict(self.attr("default_dict"))[name];
        } else if (quib::str_eq(name, "AIR")) {
          air_threshold_widget.attr("value") = 0.8;
        } else if (quib::str_eq(name, "SMD")) {
          air_threshold_widget.attr("value") = 30;
        }
      },
      py::none());
  // The bins mean nothing for a categorical feature: the input is off while one is chosen.
  panel::watch(
      panel::controls({{"col", seg_col}}),
      [desk, bins_widget](py::dict v) {
        py::dict meta = desk.attr("meta_info");
        bins_widget.attr("disabled") = meta.contains(v["col"]) && quib::str_eq(meta[v["col"]], "categorical");
      },
      py::none());
  py::object seg_output = panel::bind_output(
      [self, desk, side, external, bins, threshold](py::dict v) {
        py::object metric = mapped(self, v["metrics"]);
        py::object line = threshold.checked(v["metric_threshold"]);
        py::object count = bins.checked(v["segment_bins"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr(side.request)("show"_a = "segmented", "segment_feature"_a = v["segment_feature"],
                                         "metric"_a = metric, "metric_threshold"_a = line,
                                         "segment_bins"_a = count, **favorable(desk));
        });
        if (!external) show_table(res, one_format(metric, "{:.4f}"));
      },
      panel::controls({{"segment_feature", seg_col},
                       {"segment_bins", bins_widget},
                       {"metric_threshold", air_threshold_widget},
                       {"metrics", metrics_widget}}));
  const char *output_width = external ? "100%" : "80%";
  py::object segment_widget =
      panel::Form{{listed(panel::html("Metrics:")), "80px"}, {listed(metrics_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Threshold:")), "80px"}, {listed(air_threshold_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Feature:")), "80px"}, {listed(seg_col), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Bins:")), "80px"}, {listed(bins_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  return panel::add_class(
      panel::box("VBox", listed(segment_widget, panel::box("VBox", listed(seg_output), py::dict("width"_a = output_width))),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- Thresholding

py::object cutoff_panel(py::object self) {
  py::object desk = self.attr("paritydesk");
  panel::Number bins =
      panel::number_box(desk, "thresholding_bins", quib::args::int_at_least(2), "Grid Size", 20, 1000, 1);
  py::object bins_widget = bins.box;
  py::object metrics_widget = panel::dropdown(metric_choices(self, kSingle));
  py::object performance_metrics_widget = panel::dropdown(py::list(py::dict(self.attr("scoring")).attr("keys")()));
  py::object prediction = desk.attr("get_df")()["Prediction"];
  // The slider starts at the favourable threshold of the Setting tab.
  py::object cutoff_threshold =
      panel::float_slider(favorable(desk)["favorable_threshold"].cast<double>(), py::float_(prediction.attr("min")()),
                          py::float_(prediction.attr("max")()), 0.01, "", ".2f", "100%");
  py::object cutoff_output = panel::bind_output(
      [self, desk, cutoff_threshold, bins](py::dict v) {
        py::object metric = mapped(self, v["metrics"]);
        py::object grid = bins.checked(v["bins"]);
        py::object res = panel::ask_and_tell([&] {
          return desk.attr("model_fairness")("show"_a = "thresholding", "metric"_a = metric,
                                             "performance_metric"_a = v["performance_metrics"],
                                             "favorable_threshold"_a = v["favorable_threshold"],
                                             "thresholding_bins"_a = grid,
                                             "favorable_class"_a = favorable(desk)["favorable_class"]);
        });
        if (res.attr("msg").is_none()) cutoff_threshold.attr("step") = desk.attr("grid_step");
        py::dict formats = one_format(metric, "{:,.6f}");
        formats[v["performance_metrics"]] = "{:,.6f}";
        formats["Threshold"] = "{:,.2f}";
        show_table(res, formats);
      },
      panel::controls({{"metrics", metrics_widget},
                       {"performance_metrics", performance_metrics_widget},
                       {"favorable_threshold", cutoff_threshold},
                       {"bins", bins_widget}}));
  py::object cutoff_widget =
      panel::Form{{listed(panel::html("Fairness Metric:")), "120px"}, {listed(metrics_widget), "15%"}, {py::list(), "10px"},
           {listed(panel::html("Performance Metric:")), "140px"}, {listed(performance_metrics_widget), "15%"},
           {py::list(), "10px"}, {listed(panel::html("Grid Size:")), "70px"}, {listed(bins_widget), "15%"}}.build(py::dict("height"_a = "auto"));
  py::object thres_wid = panel::box(
      "HBox", listed(panel::box("Box", listed(panel::html("Threshold:")), py::dict("width"_a = "120px")), cutoff_threshold),
      py::dict("width"_a = "40%"));
  py::object bi_ui0 = panel::box("VBox", listed(cutoff_widget, panel::margin_right("10px"), thres_wid),
                                 py::dict("width"_a = "100%"));
  return panel::add_class(
      panel::box("VBox", listed(bi_ui0, panel::box("VBox", listed(cutoff_output), py::dict("width"_a = "80%"))),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- Binning

py::object feature_rebinning_panel(py::object self) {
  py::object desk = self.attr("paritydesk");
  py::object metrics = panel::dropdown(metric_choices(self, kSingle));
  py::object performance_metrics = panel::dropdown(py::list(py::dict(self.attr("scoring")).attr("keys")()));
  panel::link_icons();
  self.attr("table") = panel::widget("Output")();
  py::object cap_out = panel::widget("Output")();
  py::object result_out = panel::widget("Output")();
  auto plot_summary = [self](py::object feature_table) {
    panel::within(self.attr("table"), [&] {
      G("clear_output")();
      if (py::len(feature_table)) G("display")(panel::table(feature_table));
    });
  };
  plot_summary(desk.attr("get_binning_table")());
  py::list rebin_features = listed(kSelectAttribute);
  py::list names(self.attr("feature_names")), types(self.attr("feature_types"));
  for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
    if (quib::str_eq(types[i], "numerical")) rebin_features.append(names[i]);
  }
  py::object rebin_feature = panel::dropdown(rebin_features);
  py::object rebin_type = panel::dropdown(listed("Quantile", "Uniform", "Custom"));
  py::object space = panel::dropdown(listed("Quantile", "Custom"), py::none(), "", "100%");
  space.attr("layout").attr("visibility") = "hidden";
  py::object highlight_index = panel::text("", "", "40%");
  highlight_index.attr("description") = "Highlight Index:";
  highlight_index.attr("style") = panel::initial_style();
  py::object show_original_check = panel::checkbox(true, "Show Original:");
  show_original_check.attr("layout").attr("width") = "40%";
  py::object bin_range = panel::float_range_slider(1, 5, 0, 10, 1, "", ".0f", "100%");
  py::object bin_label = panel::html("n_bins Range: ");
  py::object clear_but_1 = panel::button("Clear All");
  py::object change_butt = panel::button("ADD");

  // The slider fits the method: a range of bin counts, or the feature's value range.
  auto show_related_range = [desk, bin_label, bin_range](py::dict v) {
    if (quib::str_eq(v["method"], "Custom")) {
      bin_label.attr("value") = "Custom Range: ";
      bin_range.attr("readout_format") = ".2f";
      if (quib::str_eq(v["feature"], kSelectAttribute)) {
        panel::set_bounds(bin_range, 0, 1);
        bin_range.attr("value") = py::make_tuple(0, 1);
        bin_range.attr("step") = 0.01;
      } else {
        py::tuple bounds(desk.attr("get_binning_bound")(v["feature"]));
        double low = bounds[0].cast<double>(), high = bounds[1].cast<double>();
        panel::set_bounds(bin_range, G("np").attr("round")(low, 4).cast<double>(), G("np").attr("round")(high, 4).cast<double>());
        bin_range.attr("value") = py::make_tuple(low, high);
        bin_range.attr("step") = (high - low) / 100;
      }
      return;
    }
    bin_label.attr("value") = "n_bins Range: ";
    panel::set_bounds(bin_range, 1, 10);
    bin_range.attr("value") = py::make_tuple(1, 5);
    bin_range.attr("step") = 1;
    bin_range.attr("readout_format") = ".0f";
  };

  // One binning request over every recorded feature, shown in the current area: its message, or its
  // table (only the row of `highlight` when one is given).
  auto show_binning = [self, desk, metrics, performance_metrics](py::object highlight, py::object original) {
    py::object metric = mapped(self, metrics.attr("value"));
    py::object perf = performance_metrics.attr("value");
    py::object res = panel::ask_and_tell([&] {
      py::dict kw("show"_a = "binning", "performance_metric"_a = perf, "metric"_a = metric,
                  "binning_dict"_a = desk.attr("binning_dict"));
      if (!original.is_none()) {
        kw["binning_highlight"] = highlight;
        kw["binning_original"] = original;
      }
      for (auto item : favorable(desk)) kw[item.first] = item.second;
      return desk.attr("model_fairness")(**kw);
    });
    py::dict formats = one_format(metric, "{:,.6f}");
    formats[perf] = "{:,.6f}";
    if (!highlight.is_none() && res.attr("msg").is_none() && !res.attr("data").is_none()) {
      py::object data = res.attr("data");
      res.attr("data") = data.attr("__getitem__")(data["ID"].attr("__eq__")(highlight));
    }
    show_table(res, formats);
  };

  // A configuration number past the last one (or no whole number) is said in the page; all rows show.
  auto show_binning_result = [desk, show_binning, result_out](py::dict v) {
    if (!py::hasattr(desk, "binning_config")) return;
    py::object highlight = py::none();
    bool unknown = false;
    std::string text = py::str(v["highlight"]);
    if (!text.empty()) {
      try {
        highlight = py::int_(py::str(text));
        unknown = highlight.cast<long long>() > static_cast<long long>(py::len(desk.attr("binning_settings"))) - 1;
      } catch (py::error_already_set &) {
        unknown = true;
      }
      if (unknown) highlight = py::none();
    }
    panel::within(result_out, [&] {
      G("clear_output")();
      panel::shown_safely([&] {
        if (unknown) panel::say(kNoConfiguration, "error");
        show_binning(highlight, v["show_original"]);
      });
    });
  };

  panel::on_run(
      change_butt, cap_out,
      [desk, rebin_type, rebin_feature, bin_range, cap_out, result_out, highlight_index, plot_summary, show_binning] {
        py::object method = rebin_type.attr("value");
        py::object range = bin_range.attr("value");
        py::object binning_method, binning_range;
        if (quib::str_eq(method, "Quantile") || quib::str_eq(method, "Uniform")) {
          binning_method = py::str(quib::str_eq(method, "Quantile") ? "quantile" : "uniform");
          binning_range = listed(py::int_(range[py::int_(0)]), py::int_(range[py::int_(1)]));
        } else if (quib::str_eq(method, "Custom")) {
          binning_method = py::str("custom");
          binning_range = range;
        } else {
          return;
        }
        if (quib::str_eq(rebin_feature.attr("value"), kSelectAttribute)) {
          panel::status(cap_out, kSelectFirst, "error");
          return;
        }
        desk.attr("set_feature_bin")("binning_feature"_a = rebin_feature.attr("value"), "binning_method"_a = binning_method,
                                     "binning_range"_a = binning_range);
        plot_summary(desk.attr("get_binning_table")());
        panel::status(cap_out, kBinningApplied, "info");
        highlight_index.attr("value") = "";
        panel::within(result_out, [&] {
          G("clear_output")();
          show_binning(py::none(), py::none());
        });
      },
      listed(clear_but_1));
  panel::bind_output(show_binning_result,
                     panel::controls({{"highlight", highlight_index}, {"show_original", show_original_check}}));
  panel::on_run(
      clear_but_1, cap_out,
      [desk, plot_summary, result_out] {
        desk.attr("binning_result") = py::none();
        desk.attr("binning_dict") = py::dict();
        plot_summary(desk.attr("get_binning_table")());
        panel::within(result_out, [] { G("clear_output")(); });
        G("clear_output")();
      },
      listed(change_butt));

  py::object change_box = panel::box("HBox",
                                     listed(panel::box("VBox", listed(change_butt), py::dict("width"_a = "45%")),
                                            panel::box("VBox", listed(clear_but_1), py::dict("width"_a = "45%"))),
                                     py::dict("justify_content"_a = "space-between", "width"_a = "30%"));
  py::object setting_box = panel::widget("HBox")(listed(highlight_index, show_original_check));
  py::object summary_all = panel::widget("VBox")(
      listed(change_box, panel::margin_top("5px"), self.attr("table"), cap_out, G("QbWidget").attr("divider")(),
             panel::box("VBox", listed(setting_box, result_out), py::dict("width"_a = "80%"))));
  panel::watch(panel::controls({{"method", rebin_type}, {"feature", rebin_feature}}), show_related_range, cap_out);
  py::object binning_widget = panel::Form{{listed(panel::html("Fairness Metric:"), panel::html("Binning Feature:")), "120px"},
                                   {listed(metrics, rebin_feature), "15%"},
                                   {py::list(), "10px"},
                                   {listed(panel::html("Performance Metric:"), panel::html("Method:")), "140px"},
                                   {listed(performance_metrics, rebin_type), "15%"},
                                   {py::list(), "10px"},
                                   {listed(space, bin_label), "100px"},
                                   {listed(space, bin_range), "15%"}}.build(py::dict("height"_a = "auto", "overflow"_a = "visible"));
  return panel::add_class(
      panel::box("VBox", listed(binning_widget, panel::margin_top("5px"), summary_all), py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- data comparing block

py::object data_comparing_panel(py::object self) {
  py::object desk = self.attr("paritydesk");
  py::object metrics_widget = panel::dropdown(listed("PSI", "WD1", "KS"));
  py::object fs_output = panel::bind_output(
      [desk](py::dict v) {
        G("clear_output")();
        py::object res = panel::ask_and_tell([&] {
          return desk.attr("model_fairness")("show"_a = "data_comparing", "distance_metric"_a = v["metrics"], **favorable(desk));
        });
      },
      panel::controls({{"metrics", metrics_widget}}));
  py::object bi_ui0 = panel::box(
      "HBox", listed(panel::box("VBox", listed(panel::html("Distance Metric:")), py::dict("width"_a = "120px")),
                     panel::box("VBox", listed(metrics_widget), py::dict("width"_a = "15%"))),
      py::dict("height"_a = "auto"));
  return panel::add_class(
      panel::box("VBox", listed(bi_ui0, panel::box("VBox", listed(fs_output), py::dict("width"_a = "80%"))),
                 py::dict("width"_a = "100%")),
      "fix-img");
}

// ---------------------------------------------------------------- construction

py::dict metric_names(bool with_smd) {
  quib::paritykit::Metrics offered = {"AIR", "Precision", "Recall"};
  if (with_smd) offered.push_back("SMD");
  return quib::paritykit::offered_names(offered);
}

py::dict default_thresholds() {
  return quib::paritykit::starting_thresholds({"AIR", "Precision", "Recall", "SMD", "Odds Ratio", "RSMD"});
}

// What both panels read once from the first (or only) pipeline, and the state of their settings.
void read_pipeline(py::handle self, py::handle pipeline) {
  py::object dataset = pipeline.attr("dataset");
  self.attr("scoring") = dataset.attr("scoring");
  self.attr("columns") = dataset.attr("columns");
  self.attr("meta_info") = dataset.attr("meta_info");
  self.attr("target_name") = py::getattr(dataset, "target_name", py::none());
  self.attr("feature_names") = pipeline.attr("get_feature_names")();
  self.attr("feature_types") = pipeline.attr("get_feature_types")();
  self.attr("default_dict") = default_thresholds();
  self.attr("group_changed") = false;
  self.attr("_setting_changes") = 0;
}

void fairness_init(py::object self, py::object paritydesk, py::object platform, py::object use_solas) {
  panel::require_api(paritydesk, "paritydesk", "FairnessPanel", "a FairnessAPI (or a FairnessAPI_solas with use_solas)",
                     "model_fairness");
  self.attr("paritydesk") = paritydesk;
  self.attr("use_solas") = use_solas;
  panel::setup(self, platform, {"38%"});
  read_pipeline(self, paritydesk.attr("pipeline"));
  if (py::bool_(G("is_jupyter_notebook")())) G("expand_notebook_scroll")();
  self.attr("metric_dict") = metric_names(true);
}

void compare_init(py::object self, py::object parityversusdesk, py::object platform) {
  panel::require_api(parityversusdesk, "parityversusdesk", "FairnessComparePanel", "a FairnessCompareAPI",
                     "compare_fairness");
  self.attr("parityversusdesk") = parityversusdesk;
  py::object pipelines = parityversusdesk.attr("pipelines");
  self.attr("pipelines") = pipelines;
  py::list model_list;
  for (py::handle name : pipelines) {
    if (!quib::str_eq(name, kPlaceholderModel)) model_list.append(name);
  }
  self.attr("model_list") = model_list;
  if (model_list.empty()) quib::raise("QuibError", kNoModel);
  read_pipeline(self, pipelines[model_list[0]]);
  panel::setup(self, platform);
  self.attr("metric_dict") = metric_names(false);
}

// ---------------------------------------------------------------- the cards

struct Page {
  const char *label;
  const char *builder;
  bool with_solas;
};
const std::vector<Page> kFairnessPages = {{"Setting", "pair_panel", true},
                                          {"Metrics", "metric_panel", true},
                                          {"Segmented", "segment_panel", true},
                                          {"Binning", "feature_rebinning_panel", false},
                                          {"Thresholding", "cutoff_panel", false}};
const std::vector<Page> kComparePages = {
    {"Setting", "pair_panel", true}, {"Metrics", "metric_panel", true}, {"Segment", "segment_panel", true}};

py::object parityview(py::object self) {
  const bool external = py::bool_(self.attr("use_solas"));
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kFairnessPages) {
    if (external && !p.with_solas) continue;
    std::string builder = p.builder;
    frame.page(p.label, [self, builder] { return self.attr(builder.c_str())(); },
               std::string("<p>Building the ") + p.label + " page...</p>");
    if (std::string(p.label) == "Setting") frame.kept();
  }
  // Each card rebuilds its result pages at its first switch after the pairs or the favourable
  // response changed, whichever card switched first.
  auto built_at = std::make_shared<long>(-1);
  frame.stale([self, built_at] {
    long now = self.attr("_setting_changes").cast<long>();
    if (*built_at < 0) *built_at = now;  // the first show follows the eager build
    if (now == *built_at) return false;
    *built_at = now;
    self.attr("group_changed") = false;
    return true;
  });
  frame.eager("Computing fairness:").toggle_class("narrow-tab-fairness").root_class("card-with-tab");
  return frame.build();
}

py::object compare_all_panel(py::object self) {
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &p : kComparePages) {
    std::string builder = p.builder;
    frame.page(p.label, [self, builder] { return self.attr(builder.c_str())(); });
  }
  frame.stale([] { return true; }).toggle_class("narrow-tab-fairness");  // every switch builds its page anew
  return frame.build();
}

py::object compare_pair_panel(py::object self) { return pair_page(self, kCompare); }
py::object compare_metric_panel(py::object self) { return metric_page(self, kCompare); }
py::object compare_segment_panel(py::object self) { return segment_page(self, kCompare); }
py::object fairness_pair_panel(py::object self) { return pair_page(self, kSingle); }
py::object fairness_metric_panel(py::object self) { return metric_page(self, kSingle); }
py::object fairness_segment_panel(py::object self) { return segment_page(self, kSingle); }

}  // namespace

PYBIND11_MODULE(parityview, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "HTML");
  m.attr("version") = py::module_::import("packaging.version");  // from packaging import version
  quib::import_from(m, "sklearn.base", "is_regressor");
  panel::bind(m, {quib::link::dashboard::component::col_align_input_template,
                  quib::link::dashboard::component::pd_old_version,
                  quib::link::dashboard::utils::expand_notebook_scroll,
                  quib::link::dashboard::utils::is_jupyter_notebook});
  quib::import_from(m, quib::link::exceptions::QuibError);

  quib::ClassBuilder(m, "FairnessPanel", py::tuple(), kFairnessPanelDoc)
      .def_init(&fairness_init, py::arg("paritydesk") = py::none(), py::arg("platform") = "jupyter",
                py::arg("use_solas") = false)
      .def("pair_panel", &fairness_pair_panel, "Build the Setting page: the favourable response and the group pairs.")
      .def("metric_panel", &fairness_metric_panel, "Build the Metrics page: the metric of every registered pair.")
      .def("segment_panel", &fairness_segment_panel, "Build the Segmented page: the metric inside the segments of a feature.")
      .def("cutoff_panel", &cutoff_panel, "Build the Thresholding page: fairness and performance across thresholds.")
      .def("feature_rebinning_panel", &feature_rebinning_panel,
           "Build the Binning page: the configurations of a rebinning search over chosen features.")
      .def("data_comparing_panel", &data_comparing_panel,
           "Build a block comparing the groups' data feature by feature under a distance metric.")
      .def("parityview", &parityview, "Build the pages and return the card with its tab buttons.")
      .finish();

  quib::ClassBuilder(m, "FairnessComparePanel", py::tuple(), kComparePanelDoc)
      .def_init(&compare_init, py::arg("parityversusdesk") = py::none(), py::arg("platform") = "jupyter")
      .def("pair_panel", &compare_pair_panel, "Build the Setting page: the favourable response and the group pairs.")
      .def("metric_panel", &compare_metric_panel, "Build the Metrics page: the metric of every pair for every model.")
      .def("segment_panel", &compare_segment_panel, "Build the Segment page: the segmented metric for every model.")
      .def("compare_all_panel", &compare_all_panel, "Return the card; every switch builds the chosen page anew.")
      .finish();
}
