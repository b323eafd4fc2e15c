// Part of quib.dashboard.parityview: the Setting page of both panels, the favourable response and the group pairs.
#pragma once

#include "common.hpp"

#include <limits>

namespace {

const char *kByWeights = "By Weights";
const char *kResponseHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Response Setting:</h4>";
const char *kGroupHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Group Setting:</h4>";
const char *kImpactHeading = "<h4 style=\"margin-top: -5px; margin-bottom: -5px\">Variable Impact:</h4>";
const char *kUniqueReference = "Only support unique reference group for single variable";
// Field: the text typed.
const char *kThresholdText = "The favourable threshold must be a number, not {!r}.";

std::string two_decimals(py::handle value) {
  return py::str(quib::builtins("round")(py::float_(value.cast<double>()), 2)).cast<std::string>();
}
std::string exponent(py::handle value) { return py::str("{:.2e}").format(value).cast<std::string>(); }

// The range readout: both bounds in the exponent form when the column's maximum passes 100.
std::string readout_text(py::handle self, py::handle range) {
  bool big = py::hasattr(self, "max_") && self.attr("max_").cast<double>() > 100;
  auto text = [&](py::handle v) { return big ? exponent(v) : two_decimals(v); };
  return "<p style=\"margin-top: -5px\">" + text(range[py::int_(0)]) + " - " + text(range[py::int_(1)]) + "</p>";
}

// Runs `edit` with what it prints kept in `said` (a text buffer) rather than shown.
template <class Edit>
py::object held_back(py::handle said, Edit &&edit) {
  py::object redirect = py::module_::import("contextlib").attr("redirect_stdout")(said);
  redirect.attr("__enter__")();
  py::object out;
  try {
    out = edit();
  } catch (...) {
    redirect.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  redirect.attr("__exit__")(py::none(), py::none(), py::none());
  return out;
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

// The response widgets start at the favourable setting the API holds, so that building a Setting
// page again (a second card, a revisit of the comparison panel's Setting tab) never puts the
// defaults back over the user's choice.
py::object stored(py::handle desk, const char *name) { return py::getattr(desk, name, py::none()); }

// A range as the pickers register it. A knob at its slider's end stands for every value beyond
// it, an open end (-inf or inf), so that a range taken to the end holds the rows at the column's
// minimum or maximum: a range [lower, upper) up to the maximum would leave out the rows at it. The
// group's name says so ("49.0<=age<inf"). A knob within a thousandth of a step of an end is at it
// (the page's slider counts its steps in floating point); a slider over one value (a constant
// column) has no end to reach past.
py::object registered_range(py::handle slider) {
  py::tuple value(slider.attr("value"));
  const double lo = slider.attr("min").cast<double>(), hi = slider.attr("max").cast<double>();
  if (!(hi > lo)) return std::move(value);
  const double slack = slider.attr("step").cast<double>() / 1000;
  const double inf = std::numeric_limits<double>::infinity();
  py::object lower = value[0].cast<double>() <= lo + slack ? py::object(py::float_(-inf)) : py::object(value[0]);
  py::object upper = value[1].cast<double>() >= hi - slack ? py::object(py::float_(inf)) : py::object(value[1]);
  return py::make_tuple(lower, upper);
}

// The favourable class's labels: the target's two classes as the data set names them (class 0 its
// first, class 1 its second: "fast" and "slow"); none where the data set keeps no names.
py::dict class_labels(py::handle self, const Side &side) {
  py::object pipeline = side.compare ? py::object(self.attr("pipelines")[self.attr("model_list")[py::int_(0)]])
                                     : py::object(api(self, side).attr("pipeline"));
  py::object classes = py::getattr(pipeline.attr("dataset"), "classes_", py::none());
  py::dict labels;
  if (classes.is_none() || py::len(classes) != 2) return labels;
  for (int code : {0, 1}) labels[py::int_(code)] = py::str(classes[py::int_(code)]);
  return labels;
}

// The favourable threshold of the Setting page takes any finite number: its box on the fairness
// panel, its text (read as a number) on the comparison panel.
const char *kFavorableLabel = "Favorable Threshold";
quib::args::Kind favorable_kind(py::handle desk) {
  return panel::declared_kind(desk, "favorable_threshold", quib::args::finite_real());
}

// The Setting page: its widgets, made by the constructor (which also shows the first data
// comparison and the group table), and one member per callback. pair_page binds the callbacks to
// one shared page and lays it out.
struct SettingPage {
  py::object self, desk;
  bool compare, reg, external, with_comparison;
  py::list columns;
  // the response row
  panel::Number favorable_rule;
  py::object favorable_class_widget, favorable_threshold_widget, target_thres_label, response_output;
  // the group row: the column, and the pickers of each kind of pair
  py::object select_col_widget, select_weighted_ref, select_weighted_pro, category_name_widget, select_class_ref,
      value_range_ref, select_class_pro, value_range_pro, ref_label, pro_label;
  py::object ref_value, pro_value;  // the range readouts, bound once by pair_page
  // the pairs, and the data comparison (None without it)
  py::object remove_index, update, remove, air_output, metrics_widget, data_compare_output;

  SettingPage(py::object owner, const Side &side)
      : self(owner),
        desk(api(owner, side)),
        compare(side.compare),
        reg(regression(owner, side)),
        external(solas(owner, side)),
        with_comparison(!side.compare && !external),
        columns(owner.attr("columns")),
        favorable_rule{py::none(), favorable_kind(desk), kFavorableLabel} {
    py::object kept_class = stored(desk, "favorable_class"), kept_threshold = stored(desk, "favorable_threshold");
    bool kept_zero = !kept_class.is_none() && kept_class.cast<long>() == 0;

    py::list col_options = group_columns(self);  // a copy: the data set's own list stays as it is
    py::object last_column = col_options.empty() ? py::object(py::none()) : py::object(col_options[col_options.size() - 1]);
    col_options.append(kByWeights);
    select_col_widget = panel::named(panel::dropdown(col_options, last_column), "select_col");
    select_weighted_ref = panel::dropdown(columns, columns[0]);
    select_weighted_pro = panel::dropdown(columns, columns[0]);
    category_name_widget = panel::text("", "Category Name");
    py::object first_values = categories_of(column_values(desk, py::int_(0)));
    select_class_ref = panel::dropdown(first_values);
    value_range_ref = panel::float_range_slider(0, 100, 0, 100, 0.1, "", ".2f", "100%");
    select_class_pro = panel::dropdown(first_values);
    value_range_pro = panel::float_range_slider(0, 100, 0, 100, 0.1, "", ".2f", "100%");
    for (py::handle slider : {value_range_ref, value_range_pro}) slider.attr("readout") = false;
    remove_index = panel::dropdown(index_options(desk.attr("get_group_df")()));
    // A classifier's response is the class the desk declares, shown by its label; a regressor's
    // the lower or the higher outcome, class 0 or 1.
    favorable_class_widget = reg ? panel::dropdown(listed("lower", "higher"), py::str(kept_zero ? "lower" : "higher"))
                                 : panel::desk_dropdown(desk, "favorable_class", py::int_(kept_zero ? 0 : 1), nullptr, "",
                                                        "auto", class_labels(owner, side));
    metrics_widget = with_comparison ? distance_dropdown(desk) : py::object(py::none());
    if (compare) {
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
    air_output = panel::widget("Output")();
    response_output = panel::widget("Output")();  // what the favourable response's boxes say
    data_compare_output = panel::widget("Output")();
    update = panel::button("ADD");
    remove = panel::button("DEL", "", "danger", "100%");

    data_compare(chosen_metric(), true);
    panel::within(air_output, [&] { show_groups(desk, remove_index, true); });

    ref_label = panel::html("Reference:");
    pro_label = panel::html("Protected:");
    target_thres_label = panel::html("Favorable Threshold:");
    if (reg && (compare || !external)) {
      favorable_threshold_widget.attr("layout").attr("visibility") = "hidden";
      target_thres_label.attr("layout").attr("visibility") = "hidden";
    }
  }

  py::object chosen_metric() const { return with_comparison ? py::object(metrics_widget.attr("value")) : py::none(); }

  // The data comparison of the registered pairs under the favourable response the API holds (a
  // call without it would store class 1 over the user's choice). With no pair registered the
  // section shows no chart, only the information that no group is selected (what the API would
  // answer): a chart of pairs since deleted would stand for groups that no longer exist, and
  // nothing the user did was refused. A page built before any pair stays empty: the user has
  // asked for nothing yet (`at_build`).
  void data_compare(py::object metric, bool at_build = false) const {
    if (!with_comparison) return;
    const bool paired = py::len(desk.attr("fairness").attr("reference_groups")) > 0;
    if (at_build && !paired) return;
    panel::within(data_compare_output, [&] {
      G("clear_output")();
      if (!paired) return panel::say(quib::messages::NO_GROUP_SELECTED, "info");
      panel::ask_and_tell([&] { return desk.attr("data_comparing")("distance_metric"_a = metric, **favorable(desk)); });
    });
  }

  void slider_result(py::dict v) const { G("display")(panel::html(readout_text(self, v["slider"]))); }

  // The pickers of the chosen column: a category name and two weight columns, two categories or
  // two ranges with their readouts.
  void class_name(py::dict v) const {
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
    // Each picker beside its label, the two pairs side by side while the column has room for both and
    // one below the other when it has not: a range slider keeps a track to drag rather than shrink.
    auto pair = [](py::object label, py::list column) {
      return panel::Form{{listed(label), "80px"}, {column, "calc(100% - 90px)"}}.build(
          py::dict("height"_a = "auto", "width"_a = "48%", "min_width"_a = "260px"));
    };
    G("display")(panel::box("HBox", listed(pair(ref_label, ref_column), pair(pro_label, pro_column)),
                            py::dict("flex_flow"_a = "row wrap", "justify_content"_a = "space-between", "width"_a = "100%")));
  }

  // Registers the pair the pickers show, in the group area; a second reference for a column that
  // has one is refused there by name (the registry's own name for the reference chosen).
  void get_pair() const {
    py::object select_col = select_col_widget.attr("value");
    G("clear_output")();
    auto told = [](py::object res) {
      if (!res.is_none()) res.attr("show_message")();
    };
    if (quib::str_eq(select_col, kByWeights)) {
      py::object category_name = category_name_widget.attr("value");
      if (quib::str_eq(category_name, "")) category_name = py::str(kByWeights);
      py::object weighted_reference = select_weighted_ref.attr("value"), weighted_protected = select_weighted_pro.attr("value");
      told(panel::asked_quietly(
          [&] { return desk.attr("add_weighted_pair")(weighted_reference, weighted_protected, category_name); }));
    } else {
      const bool by_category = categorical(self, select_col);
      py::object reference = by_category ? select_class_ref.attr("value") : registered_range(value_range_ref);
      py::object protected_ = by_category ? select_class_pro.attr("value") : registered_range(value_range_pro);
      py::str name(quib::paritykit::group_name(select_col, reference, by_category));
      auto is_reference = [&] {
        py::dict current = desk.attr("fairness").attr("reference_dict");
        return current.contains(select_col) && quib::py_eq(current[select_col], name);
      };
      if (py::list(desk.attr("get_categories")()).contains(select_col) && !is_reference()) {
        panel::say(kUniqueReference, "info");
        return;
      }
      // A pair is registered whole or not at all: the reference is the column's once its edit is
      // done (set now, or already: "Repeated reference group"), and a refused protected group puts
      // every registry back as it was, the reference with it. What the edits print ("Old reference
      // group is replaced") is held until the pair stands.
      quib::paritykit::Undo undo(desk.attr("_registries")());
      py::object said = py::module_::import("io").attr("StringIO")();
      py::object ref = held_back(said, [&] {
        return panel::asked_quietly([&] { return desk.attr("add_reference")("column"_a = select_col, "reference"_a = reference); });
      });
      py::object pro = py::none();
      if (is_reference()) {
        pro = held_back(said, [&] {
          return panel::asked_quietly([&] { return desk.attr("add_protected")("column"_a = select_col, "protected"_a = protected_); });
        });
      }
      py::object refusal = pro.is_none() ? ref : pro;
      if (panel::is_refusal(refusal)) {
        undo.put_back();
        return panel::refused(py::str(refusal.attr("msg")).cast<std::string>());
      }
      quib::builtins("print")(said.attr("getvalue")(), "end"_a = "");
      told(ref);
      told(pro);
    }
    show_groups(desk, remove_index, false);
  }

  // ADD and DEL run in the group area: a refusal shows there, and the data comparison follows once.
  void click_add() const {
    get_pair();
    setting_changed(self, true);
    data_compare(chosen_metric());
  }

  void click_delete() const {
    desk.attr("remove_pair")("remove_id"_a = remove_index.attr("value"));
    show_groups(desk, remove_index, true);
    setting_changed(self, true);
    data_compare(chosen_metric());
  }

  // The response goes to the API as a class code and a number; a change marks every card's
  // result pages for rebuilding.
  void get_favorable(py::dict v) const {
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
  }

  // The page's root: the response row, the group rows and table and, with the data comparison,
  // its block; `pickers` is the area class_name draws into.
  py::object layout(py::object pickers) const {
    py::object space = panel::box("HBox", listed(panel::html("")), py::dict("height"_a = "5px"));
    py::object group_set_widget = panel::Form{{listed(panel::html("Add Category:")), "130px"}, {listed(select_col_widget), "15%"},
                                       {py::list(), "10px"}, {listed(pickers), "55%"}, {py::list(), "10px"},
                                       {listed(update, space), "15%"}}.build(py::dict("height"_a = "auto"));
    py::object response_set_widget =
        panel::Form{{listed(panel::html("Favorable Response:")), "130px"}, {listed(favorable_class_widget), "15%"}, {py::list(), "10px"},
             {listed(target_thres_label), "130px"}, {listed(favorable_threshold_widget), "15%"}}.build(py::dict("height"_a = "auto"));
    panel::level_labels(response_set_widget);  // "Favorable Response:" on one line, the wrapped pair level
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
      // The comparison chart, drawn wider than a half-screen page, is shown at its own size in a
      // box that scrolls it sideways: shrunk into the page its names read a third of the text.
      py::object dc_all_panel = panel::add_class(
          panel::box("VBox", listed(distance_metric_ui, panel::wide_chart(data_compare_output)), py::dict("width"_a = "100%")),
          "fix-img");
      children.append(G("QbWidget").attr("divider")());
      children.append(panel::html(kImpactHeading));
      children.append(panel::margin_top("5px"));
      children.append(dc_all_panel);
    }
    return panel::box("VBox", children, py::dict("width"_a = "100%"));
  }
};

py::object pair_page(py::object self, const Side &side) {
  auto page = std::make_shared<SettingPage>(self, side);
  // The range readouts, bound once: a later column only moves the sliders they read.
  auto readout = [page](py::dict v) { page->slider_result(v); };
  page->ref_value = panel::bind_output(readout, panel::controls({{"slider", page->value_range_ref}}));
  page->pro_value = panel::bind_output(readout, panel::controls({{"slider", page->value_range_pro}}));
  panel::on_run(page->update, page->air_output, [page] { page->click_add(); }, listed(page->remove));
  panel::on_run(page->remove, page->air_output, [page] { page->click_delete(); }, listed(page->update));
  // One binding: a change of the distance metric redraws the comparison once.
  if (page->with_comparison) {
    panel::watch(panel::controls({{"metrics", page->metrics_widget}}), [page](py::dict v) { page->data_compare(v["metrics"]); },
                 page->data_compare_output, false);
  }
  py::object pickers = panel::bind_output([page](py::dict v) { page->class_name(v); },
                                          panel::controls({{"select_col", page->select_col_widget}}));
  pickers.attr("layout").attr("width") = "100%";  // the pickers' columns share the whole column
  panel::watch(panel::controls({{"favorable_threshold", page->favorable_threshold_widget},
                                {"favorable_class", page->favorable_class_widget}}),
               [page](py::dict v) { page->get_favorable(v); }, page->response_output);
  return page->layout(pickers);
}

}  // namespace
