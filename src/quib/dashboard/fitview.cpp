// quib.dashboard.fitview: ModelTrainingPanel, the notebook dashboard over a ModelAPI. One page: a
// checklist of the models the API can train, each with its parameter form; RUN trains the ticked
// models one after another behind a progress bar and ranks every run on the leaderboard; a
// registration row registers a trained run and shows the leaderboard of the registered models.
// The panel trains and scores nothing itself; RUN and Register are the kit's button runs, so a
// failure shows in the page as a notice.
//
// A run never replaces a stored run: a run name already taken gets the first free "_v2" ... "_v9999"
// suffix, or the model is refused with a message. Only the ticked models' forms are read, and a run
// reports its own failures only.
#include <quib/config/knobsheet.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <optional>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Model training panel

Lets the user tick models, set their hyper-parameters, train the ticked models through the model
training API, rank the runs on a leaderboard and register trained runs.

Parameters
----------
platform : str, default None
    "colab" gives a narrower model-and-settings row; any other value the notebook width.
experiment : ModelAPI, default None
    The model training API that trains, ranks and registers the models.
dataset : DataSet, default None
    The dataset the API was built on; its scorers are the rank metrics offered.
model_lis : list of str, default []
    The model keys a run considers, in the order of ``model_item``.
model_name_dict : dict, default {}
    Model key to display name.
model_item : dict, default {}
    Model key to the model's parameter table (parameter name to [widget kind, widget arguments,
    label, default]).
)";

const char *kChooseModel = "<h4 style='margin: 10px 0px;'>Choose Model</h4>";
const char *kLeaderboard = "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>";
const char *kRegisterTitle = "<h4 style='margin-top: 0px;'>Register Trained Model</h4>";
const char *kRegisteredModel = "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>";
const char *kSelectModel = "Select Model";
const char *kPleaseSelect = "Please select a model to register";
const char *kAlreadyRegistered = "The model is already registered";
// Fields: the run name.
const char *kRegisterDone = "Register {} Done";
// Fields: the failed run names written as a list.
const char *kTrainingFailed = "Model {} Training Failed";
const char *kTrainingDone = "Model Training Done";
const char *kNothingTicked = "No model is ticked: tick the models to train, then press RUN.";
// Fields: the run name asked for.
const char *kNoFreeName = "every run name from {0} to {0}_v9999 is taken; give the run another name";
// Fields: the model key.
const char *kNoPipeline = "the training API prepared no pipeline for the model key {!r}";
const char *kNoScoring = "The dataset has no scoring metric: the leaderboard is shown unranked.";
constexpr int kLastSuffix = 9999;
// Fields: the argument, what it should be, the type given.
const char *kNotATable = "ModelTrainingPanel needs {} as {}; got {}.";
// Fields: the model key, the parameter, the entry given.
const char *kBadEntry =
    "The parameter {1!r} of the model key {0!r} in model_item should be [widget kind, widget arguments, label, default]; "
    "got {2!r}.";
// Field: the model key.
const char *kNoDisplayName = "model_name_dict has no display name for the model key {!r} of model_item.";

py::object api(py::handle self) { return self.attr("experiment"); }

// ---------------------------------------------------------------- construction

std::string type_name(py::handle v) { return py::str(py::type::of(v).attr("__name__")).cast<std::string>(); }

// The model table as the checklist reads it: model key -> {parameter -> [kind, arguments, label,
// default]}, and a display name for each key; anything else is refused by name before the panel
// keeps it, where it would otherwise fail later on a missing key or a wrong shape.
void check_tables(py::handle model_name_dict, py::handle model_item) {
  auto refuse = [](py::object text) { panel::refuse(text.cast<std::string>()); };
  if (!py::isinstance<py::dict>(model_item)) {
    refuse(py::str(kNotATable).format("model_item", "a dict from model key to its parameter table", type_name(model_item)));
  }
  if (!py::isinstance<py::dict>(model_name_dict)) {
    refuse(py::str(kNotATable).format("model_name_dict", "a dict from model key to its display name", type_name(model_name_dict)));
  }
  for (auto item : py::reinterpret_borrow<py::dict>(model_item)) {
    if (!py::isinstance<py::dict>(item.second)) {
      refuse(py::str(kNotATable).format(py::str("model_item[{!r}]").format(item.first), "a dict from parameter name to its entry",
                                        type_name(item.second)));
    }
    for (auto entry : py::reinterpret_borrow<py::dict>(item.second)) {
      py::handle e = entry.second;
      if (!(py::isinstance<py::list>(e) || py::isinstance<py::tuple>(e)) || py::len(e) != 4) {
        refuse(py::str(kBadEntry).format(item.first, entry.first, e));
      }
    }
    if (!model_name_dict.contains(item.first)) refuse(py::str(kNoDisplayName).format(item.first));
  }
}

void panel_init(py::object self, py::object platform, py::object experiment, py::object dataset, py::object model_lis,
                py::object model_name_dict, py::object model_item) {
  check_tables(model_name_dict, model_item);
  self.attr("experiment") = experiment;
  self.attr("dataset") = dataset;
  self.attr("model_lis") = model_lis;
  self.attr("model_name_dict") = model_name_dict;
  panel::setup(self, platform);
  self.attr("model_item") = model_item;
  self.attr("model_info_dict") = py::dict();
  self.attr("click_dict") = py::dict();
  self.attr("config_compare") = panel::config_compare(model_item);
  panel::link_icons();
}

// Whether the training API can train the model key: its parameter table has the key. A panel over
// an API built for a few keys offers only those.
bool trainable(py::handle self, py::handle key) {
  py::object experiment = api(self);
  if (experiment.is_none() || !py::hasattr(experiment, "model_config")) return true;
  return py::bool_(experiment.attr("model_config").attr("__contains__")(key));
}

// ---------------------------------------------------------------- model list

py::object model_setting_panel(py::object self, py::object config_output) {
  py::object list = panel::model_checklist(self, config_output);
  py::list offered;
  py::object info = self.attr("model_info_dict");
  for (py::handle key : self.attr("model_item")) {
    if (trainable(self, key)) offered.append(info[key]["box"]);
  }
  list.attr("children") = py::tuple(offered);
  return list;
}

// ---------------------------------------------------------------- training run

// `name`, or the first of name_v2 ... name_v9999 that no stored run holds; None when all are taken.
py::object free_run_name(py::handle stored, py::object name) {
  if (!stored.contains(name)) return name;
  for (int k = 2; k <= kLastSuffix; ++k) {
    py::str candidate = py::str("{}_v{}").format(name, k);
    if (!stored.contains(candidate)) return std::move(candidate);
  }
  return py::none();
}

// The feature names the forms' feature choices are resolved against: those of the key's prepared
// pipeline, else the dataset's (an API built for other keys holds no pipeline of this one).
py::object feature_names(py::handle self, py::handle key) {
  py::object experiment = api(self);
  if (py::hasattr(experiment, "model_dict")) {
    py::object prepared = experiment.attr("model_dict");
    if (prepared.contains(key)) return prepared[key].attr("get_feature_names")();
  }
  return py::list(self.attr("dataset").attr("feature_names"));
}

// The estimator settings of the ticked models only, from their forms, each model's feature
// choices resolved against its own pipeline.
py::dict ticked_settings(py::handle self, py::list ticked) {
  return panel::form_settings(self, ticked, [&](py::handle key) { return feature_names(self, key); });
}

struct Areas {
  py::object leaderboard, reg_leaderboard, cap, prog, reg, reg_cap, mute;
};

// A new row of runs to register: what the registration last said was of the row it replaces.
void show_register_row(py::object self, const Areas &a) {
  py::object row = self.attr("register_panel")(a.reg_cap, a.reg_leaderboard);
  panel::within(a.reg, [&] {
    G("clear_output")();
    G("display")(row);
  });
  panel::within(a.reg_cap, [] { G("clear_output")(); });
}

void show_leaderboard(py::handle area, py::object board) {
  panel::within(area, [&] {
    G("clear_output")();
    G("display")(panel::widget("VBox")(listed(G("QbWidget").attr("divider")(), panel::html(kLeaderboard))));
    G("display")(G("QbWidget").attr("table")(board));
  });
}

// RUN: trains the ticked models in the order of model_lis, refreshing the leaderboard after each.
// Runs inside the training message area.
void train_data_f(py::object self, const Areas &a, py::object rank_metric) {
  G("clear_output")();
  py::object experiment = api(self);
  py::object info = self.attr("model_info_dict");
  py::list ticked;
  for (py::handle key : self.attr("model_lis")) {
    if (info.contains(key) && trainable(self, key) && py::bool_(info[key]["check"].attr("value"))) ticked.append(key);
  }
  if (!py::len(ticked)) return panel::say(kNothingTicked, "error");  // nothing to train is no training done
  for (py::handle key : ticked) {
    if (panel::blank_name(info[key]["tuning_name"].attr("value"))) {
      panel::refuse(py::str(panel::kRunNameEmpty).format(self.attr("model_name_dict")[key]).cast<std::string>());
    }
  }
  experiment.attr("model_list") = ticked;
  std::optional<panel::Steps> steps;
  panel::within(a.prog, [&] {
    G("clear_output")();
    steps.emplace(static_cast<int>(py::len(ticked)));
  });

  // The failures are told at the run's end whether it completed or not: this run's only, their
  // reasons in one notice.
  panel::Failures failures;
  auto finish = [&] {
    panel::within(a.prog, [&] {
      if (steps) steps->done();
      G("clear_output")();
    });
    failures.tell(experiment, {kTrainingFailed});
  };
  try {
    experiment.attr("model_config") = experiment.attr("model_config_setting")(ticked_settings(self, ticked));
    py::dict run_names;
    for (py::handle key : ticked) run_names[key] = info[key]["tuning_name"].attr("value");
    py::object prepared = experiment.attr("model_prepare")();
    for (py::handle key : ticked) {
      py::object wanted = run_names[key];
      if (!prepared.contains(key)) {
        failures.add(experiment, wanted, py::str(kNoPipeline).format(key));
        continue;
      }
      py::object name = free_run_name(experiment.attr("custom_model_dict"), wanted);
      if (name.is_none()) {
        failures.add(experiment, wanted, py::str(kNoFreeName).format(wanted));
        continue;
      }
      if (steps) steps->step(py::str(panel::kTrainingStep).format(name));
      // What training and ranking print is captured in the muted area; a failure of the ranking
      // leaves it and ends the run.
      py::object board;
      std::optional<py::error_already_set> ranking_failed;
      panel::within(a.mute, [&] {
        failures.guarded(experiment, name, [&] { experiment.attr("singlerun")(prepared[key], name); });
        try {
          board = experiment.attr("get_leaderboard")(rank_metric.attr("value"));
        } catch (py::error_already_set &e) {
          ranking_failed.emplace(std::move(e));
        }
      });
      if (ranking_failed) throw *ranking_failed;
      show_leaderboard(a.leaderboard, board);
    }
  } catch (...) {
    finish();
    show_register_row(self, a);
    throw;
  }
  finish();
  panel::say(kTrainingDone, "info");
  show_register_row(self, a);
}

py::tuple train_register_panel(py::object self) {
  Areas a;
  a.leaderboard = panel::widget("Output")();
  a.reg_leaderboard = panel::widget("Output")();
  a.cap = panel::widget("Output")();
  a.prog = panel::widget("Output")();
  a.reg = panel::widget("Output")();
  a.reg_cap = panel::widget("Output")();
  a.mute = panel::muted_area();  // what fitting prints: never shown

  py::object dataset = self.attr("dataset");
  py::object scoring = py::getattr(dataset, "scoring", py::none());
  py::list metrics = scoring.is_none() ? py::list() : py::list(scoring);
  py::object train_metrics = panel::dropdown(metrics, py::none(), "Rank Metric:", "55%");
  if (!py::len(metrics)) panel::status(a.cap, kNoScoring, "warn");

  show_register_row(self, a);
  py::object train_button = panel::runs_page(panel::button("RUN", "", "danger", "40%"));
  panel::on_run(train_button, a.cap, [self, a, train_metrics] { train_data_f(self, a, train_metrics); },
                listed(train_metrics));
  // Another rank metric ranks the leaderboard shown again at once.
  panel::watch(panel::controls({{"metric", train_metrics}}),
               [self, a](py::dict v) {
                 py::object experiment = api(self);
                 if (!py::len(experiment.attr("custom_model_dict"))) return;
                 show_leaderboard(a.leaderboard, experiment.attr("get_leaderboard")(v["metric"]));
               },
               a.cap, false);
  py::object run_button = panel::box("HBox", listed(train_metrics, train_button),
                                     py::dict("display"_a = "flex", "flex_flow"_a = "row", "align_items"_a = "center",
                                              "justify_content"_a = "space-between", "width"_a = "100%"));
  py::object train_but = panel::widget("Output")();
  panel::within(train_but, [&] { G("display")(run_button); });
  py::object train_out_panel = panel::widget("VBox")(listed(a.leaderboard, a.prog, a.cap));
  panel::add_class(a.reg, panel::on_colab(self.attr("platform")) ? "register-btn-colab" : "register-btn");
  py::object register_out_panel = panel::widget("VBox")(
      listed(panel::html(kRegisterTitle), a.reg, panel::margin_top("10px"), a.reg_cap, a.reg_leaderboard));
  return py::make_tuple(train_but, train_out_panel, register_out_panel);
}

// ---------------------------------------------------------------- registration

// Register: the chosen run under its name, inside the registration message area.
void register_m(py::object self, py::object choice, py::object d_out) {
  py::object experiment = api(self);
  py::object name = choice.attr("value");
  G("clear_output")();
  if (quib::str_eq(name, kSelectModel)) {
    panel::say(kPleaseSelect, "info");
    return;
  }
  if (experiment.attr("registered_pipeline").contains(name)) {
    panel::say(kAlreadyRegistered, "warn");
    return;
  }
  experiment.attr("register_model")(experiment.attr("custom_model_dict")[name], "name"_a = name);
  panel::say(py::str(kRegisterDone).format(name).cast<std::string>(), "info");
  panel::within(d_out, [&] {
    py::object df = experiment.attr("get_leaderboard_registered")();
    G("clear_output")();
    G("display")(panel::widget("VBox")(listed(G("QbWidget").attr("divider")(), panel::html(kRegisteredModel))));
    G("display")(G("QbWidget").attr("table")(df));
  });
}

py::object register_panel(py::object self, py::object cap_out, py::object d_out) {
  py::object experiment = api(self);
  py::object failed = experiment.attr("training_failed_list");
  py::list options = listed(kSelectModel);
  for (py::handle name : experiment.attr("custom_model_dict")) {
    if (!failed.contains(name) && !options.contains(name)) options.append(name);
  }
  py::object reg_feature = panel::dropdown(options, py::str(kSelectModel), "Model Name:", "55%");
  py::object reg_butt = panel::button("Register", "", "danger", "40%");
  panel::on_run(reg_butt, cap_out, [self, reg_feature, d_out] { register_m(self, reg_feature, d_out); },
                listed(reg_feature));
  return panel::box("HBox", listed(reg_feature, reg_butt),
                    py::dict("align_items"_a = "center", "justify_content"_a = "space-between", "width"_a = "100%"));
}

// ---------------------------------------------------------------- the page

py::object train_all_panel(py::object self) {
  panel::require_api(api(self), "experiment", "ModelTrainingPanel", "the model training API (ModelAPI)", "singlerun");
  panel::TrainingPage page(self);
  py::tuple parts = page.parts;
  if (py::len(parts) != 3) throw py::value_error("train_register_panel should give three widgets.");
  py::object model_up = panel::widget("VBox")(listed(page.row(kChooseModel), panel::margin_top("20px"), parts[1],
                                                     panel::margin_top("15px"), G("QbWidget").attr("divider")(), parts[2]));
  // a panel's page: the style sheet's rules for a panel's controls and tables hold on it
  return panel::add_class(panel::add_class(model_up, "card"), panel::kPanelClass);
}

}  // namespace

PYBIND11_MODULE(fitview, m) {
  quib::set_module(m);
  panel::bind(m, {quib::link::dashboard::component::ModelParameterPanel});
  quib::import_from(m, "IPython.display", "HTML");
  quib::import_from(m, quib::link::config::knobsheet::param_render);

  py::object none = py::none();
  quib::ClassBuilder(m, "ModelTrainingPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("platform") = none, py::arg("experiment") = none, py::arg("dataset") = none,
                py::arg("model_lis") = py::list(), py::arg("model_name_dict") = py::dict(),
                py::arg("model_item") = py::dict())
      .def("register_panel", &register_panel, py::arg("cap_out"), py::arg("d_out"),
           "Build the registration row: the trained runs offered and the Register button.")
      .def("train_register_panel", &train_register_panel,
           "Build the rank metric and RUN control, the training areas and the registration column.")
      .def("model_setting_panel", &model_setting_panel, py::arg("config_output"),
           "Build the model checklist; each model's settings button shows its form in config_output.")
      .def("train_all_panel", &train_all_panel, "Build and return the whole training page.")
      .finish();
}
