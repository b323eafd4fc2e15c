// The panel kit, training pages: the checklist, forms, settings row and failure report they share.
//
// The model training panel and the data quality panel build the same training page: a checklist
// of models (or detectors) with their parameter forms (`model_checklist`), beside the area where a
// form shows (`TrainingPage`); the labelled parameters of each form (`config_compare`) read through
// the sheet's renderer (`form_settings`); and, at a run's end, the runs that failed and why
// (`Failures`). Each panel keeps its own rule for the names it trains under. A part of the panel
// kit: <quib/kit/panel.hpp> includes every part.
#pragma once

#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/kit/panel/controls.hpp>
#include <quib/kit/panel/layout.hpp>
#include <quib/kit/panel/output.hpp>
#include <quib/kit/panel/setup.hpp>
#include <quib/link.hpp>
#include <quib/py.hpp>

#include <string>
#include <utility>

namespace quib::panel {
namespace py = pybind11;
using namespace pybind11::literals;

// A run typed with no name (empty, or blanks only) would be listed and offered for registration
// under a name no one can read: a training page refuses it. Field: the display name of the model
// or detector.
inline const char *kRunNameEmpty = "The run name of {} is empty: type a name.";
inline bool blank_name(py::handle name) { return str_eq(py::str(name).attr("strip")(), ""); }

// Fields: the display name of the model or detector, and why its form cannot be read.
inline const char *kUnreadableForm = "The settings of {} cannot be used: {}";

// A form's input value as the sheet's renderer takes it: a number that is not finite (NaN, inf)
// is refused in the page, by the label the form shows.
inline py::object form_value(py::handle label, py::handle input) {
  py::object v = input.attr("value");
  if (py::isinstance<py::float_>(v)) {
    std::string why = args::refusal(args::finite_real(), v, py::str(label).cast<std::string>());
    if (!why.empty()) refuse(why);
  }
  return v;
}

struct Checklist {
  bool checked = false;               // every row's checkbox at the start
  const char *heading = nullptr;      // the forms' heading, when relabelled
  const char *run_label = nullptr;    // the forms' run-name label, when relabelled
};

// The run-name label of a ModelParameterPanel form: the box that is the first cell of its run-name
// row holds it.
inline py::object run_name_label(py::handle form) {
  py::object cell = form.attr("children")[py::int_(1)].attr("children")[py::int_(0)].attr("children")[py::int_(0)];
  return cell.attr("children")[py::int_(0)];
}

// The model (or detector) list of a training page: for each key of `self.model_item`, in its
// order, a ModelParameterPanel form of `self.model_name_dict[key]`, and a row of a checkbox (the
// display name) and a settings button that shows the form in `config_output`; the area shows one
// form at a time, and the open form's button hides it (`self.last_but`: the key shown, 0 when
// none). Records each key's widgets in `self.model_info_dict[key]` ("tuning_name", "parameter",
// "parameter_panel", "check", "button", "box") and its handler in `self.click_dict[key]`.
// Returns the list box (class "list").
inline py::object model_checklist(py::object self, py::object config_output, Checklist how = Checklist()) {
  self.attr("last_but") = 0;
  py::list rows;
  py::object info = self.attr("model_info_dict");
  py::object clicks = self.attr("click_dict");
  for (auto item : py::dict(self.attr("model_item"))) {
    py::object key = py::reinterpret_borrow<py::object>(item.first);
    py::dict record;
    info[key] = record;
    py::object form = load(link::dashboard::component::ModelParameterPanel)(self.attr("model_name_dict")[key], item.second);
    record["tuning_name"] = form.attr("model_tuning_name");
    record["parameter"] = form.attr("model_config");
    py::object shown = form.attr("parameter_panel")();
    record["parameter_panel"] = shown;
    if (how.run_label) run_name_label(shown).attr("value") = how.run_label;
    if (how.heading) shown.attr("children")[py::int_(0)].attr("value") = how.heading;
    py::cpp_function click([self, key, config_output](py::object) {
      MainShell keep;
      bool open = py_eq(self.attr("last_but"), key);
      self.attr("last_but") = open ? py::object(py::int_(0)) : key;
      within(config_output, [&] {
        G("clear_output")();
        if (!open) G("display")(self.attr("model_info_dict")[key]["parameter_panel"]);
      });
    });
    clicks[key] = click;
    record["check"] = widget("Checkbox")("value"_a = how.checked, "description"_a = self.attr("model_name_dict")[key],
                                         "indent"_a = false, "layout"_a = layout(py::dict("width"_a = "100%")));
    py::object b = icon_button("fa-cog", "Settings");
    keep_on_main_shell(b);
    b.attr("on_click")(clicks[key]);
    record["button"] = b;
    py::object row = box("HBox", listed(record["check"], b),
                         py::dict("display"_a = "flex", "flex_flow"_a = "row", "align_items"_a = "center", "width"_a = "100%"));
    record["box"] = add_class(row, "list-item");
    rows.append(row);
  }
  py::object list = box("Box", rows, py::dict("display"_a = "flex", "flex_flow"_a = "column", "align_items"_a = "center", "width"_a = "99%"));
  return add_class(list, "list");
}

// Model key -> {parameter -> label} for the parameters of `model_item` (model key -> {parameter ->
// [widget kind, widget arguments, label, default]}) whose label is not empty: the inputs a run
// reads from each form, by the label the form shows them under; the others keep their table
// defaults. Every key has an entry, an empty one when none of its parameters is labelled. A panel
// keeps it as its `config_compare`.
inline py::dict config_compare(py::handle model_item) {
  py::dict compare;
  for (py::handle item : model_item.attr("items")()) {
    py::dict labels;
    for (py::handle entry : item[py::int_(1)].attr("items")()) {
      py::object label = entry[py::int_(1)][py::int_(2)];
      if (!str_eq(label, "")) labels[entry[py::int_(0)]] = label;
    }
    compare[item[py::int_(0)]] = labels;
  }
  return compare;
}

// The settings of each of `keys`, in that order, read from its form: every labelled input
// (`self.config_compare`) through the sheet's renderer, the panel module's `param_render` (which
// the panel binds), with `features(key)` as the feature names that a feature choice is resolved
// against; so that an on/off choice reaches the estimator as a bool, not as its text. A form that
// cannot be read is refused by the display name of its model.
template <class Features>
py::dict form_settings(py::handle self, py::handle keys, Features &&features) {
  py::dict settings;
  py::object info = self.attr("model_info_dict");
  py::object compare = self.attr("config_compare");
  for (py::handle key : keys) {
    py::dict params;
    try {
      py::object flis = features(key);
      py::object inputs = info[key]["parameter"];
      for (auto name_label : py::dict(compare[key])) {
        py::object typed = form_value(name_label.second, inputs[name_label.second]);
        params[name_label.first] = G("param_render")(key, name_label.first, typed, "flis"_a = flis);
      }
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception)) throw;
      py::object name = self.attr("model_name_dict").attr("get")(key, key);
      refuse(py::str(kUnreadableForm).format(name, readable(e)).cast<std::string>());
    }
    settings[key] = params;
  }
  return settings;
}

// The top of a training page: the panel's checklist (its `model_setting_panel`, given the area
// where a form shows), then what its `train_register_panel` gives, the run row first. The checklist
// comes first: a run's scope is its rows.
class TrainingPage {
 public:
  explicit TrainingPage(py::object self) : self_(std::move(self)) {
    config_output_ = widget("Output")();
    checklist_ = self_.attr("model_setting_panel")(config_output_);
    parts = self_.attr("train_register_panel")();
  }

  // The checklist-and-settings row: on the left, half the page wide, `heading` (HTML) over the
  // checklist and the run row; on the right the area where a form shows; narrower on colab.
  py::object row(const char *heading) const {
    py::object left = box("Box", listed(html(heading), checklist_, parts[0]),
                          py::dict("display"_a = "flex", "flex_flow"_a = "column", "width"_a = "50%"));
    py::object right = add_class(
        box("Box", listed(config_output_), py::dict("display"_a = "flex", "flex_flow"_a = "column", "width"_a = "48%")),
        "fix-config-from-overflow");
    return box("Box", listed(left, right),
               py::dict("display"_a = "flex", "flex_flow"_a = "row", "justify_content"_a = "space-between",
                        "width"_a = on_colab(self_.attr("platform")) ? "80%" : "99%"));
  }

  py::tuple parts;  // what train_register_panel gave

 private:
  py::object self_, config_output_, checklist_;
};

// Field: the run name now training.
inline const char *kTrainingStep = "Training {}:";
// Fields: a run name and why its training failed.
inline const char *kFailureReason = "{}: {}";

// The failures of one training run: each run's name and why, for the report at the run's end. A
// failed name also joins the API's `training_failed_list`, which the pages that offer trained runs
// leave out until the report empties it.
struct Failures {
  py::list names;
  py::list reasons;

  void add(py::handle api, py::object name, const std::string &why) {
    names.append(name);
    reasons.append(py::str(kFailureReason).format(name, why));
    api.attr("training_failed_list").attr("append")(name);
  }

  // Runs `fit`, the training of the run `name`: an ordinary error (not an interrupt) is its failure.
  template <class Fit>
  void guarded(py::handle api, py::object name, Fit &&fit) {
    try {
      fit();
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception)) throw;
      add(api, std::move(name), readable(e));
    }
  }

  // How a panel reports: `heading` (field: the failed names in list notation) as an error notice,
  // then the reasons, in one notice joined by "; " or (`reason_each`) a notice each. The names are
  // this run's, or (`api_list`) every name in the API's list.
  struct Report {
    const char *heading;
    bool reason_each = false;
    bool api_list = false;
  };

  // The report in the current output area, when there is a failure; then the API's list emptied.
  // Returns whether there was one to tell.
  bool tell(py::handle api, const Report &how) const {
    py::list failed = how.api_list ? py::list(api.attr("training_failed_list")) : names;
    if (py::len(failed)) {
      say(py::str(how.heading).format(py::repr(failed)).cast<std::string>(), "error");
      if (how.reason_each) {
        for (py::handle line : reasons) say(line.cast<std::string>(), "error");
      } else {
        say(py::str("; ").attr("join")(reasons).cast<std::string>(), "error");
      }
    }
    api.attr("training_failed_list") = py::list();
    return py::len(failed) > 0;
  }
};

}  // namespace quib::panel
