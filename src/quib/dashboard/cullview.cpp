// quib.dashboard.cullview: FeatureSelectPanel, the notebook dashboard for feature selection over a
// DataAPI. Four pages (correlation, distance correlation, permutation importance and the
// conditional-independence search) each run the desk's select_feature without applying it, show
// the run's chart and its table (selected features on white, the others on grey), and end in one
// shared CONFIRM row that applies the newest run of the page shown. Pages follow the panel kit.
#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
namespace panel = quib::panel;

const char *kPanelDoc = R"(Feature selection panel

Runs the data API's feature selection by correlation, distance correlation, permutation importance
and a conditional-independence search, one page each; every run is recorded in the API's history
without being applied, and CONFIRM applies the newest run of the page shown.

Parameters
----------
recorddesk : DataAPI, default None
    The data API whose ``select_feature``, history ``fs_list`` and ``apply_cullkit`` the pages use.
platform : str, default "jupyter"
    "colab" gives narrower result columns; any other value the notebook widths.
)";

const char *kCalculating = "Calculating...";
const char *kThresholdName = "p-Threshold";
const char *kUnsupported = "Unsupported method";
const char *kNothingToApply = "There is no %s run to apply: press UPDATE on this page first.";
const char *kSelectedHead = "<span style=\"font-size:15px\">Selected Features: </span>";
// The features keep their spaces as written, and wrap between them on a narrow page: one line
// of every feature ran thousands of pixels past it.
const char *kSelectedOpen = "<b style=\"font-size:15px; white-space:pre-wrap\">";
const char *kSelectedClose = "</b>";
// Field: the page method called.
const char *kNotBuilt = "FeatureSelectPanel.{}() builds a page of the panel that cullview() makes: call cullview().";

// A method: its toggle label (also the key of the page cache and of the initial sets), the tag of
// its records in the history, its page method, and what the search says when its initial set is
// asked for before any run of it.
struct Method {
  const char *label;
  const char *tag;
  const char *page;
  const char *missing;
};

// In build order: the search's page comes last, so that the other three have each put a record
// into the history by the time it offers them as initial sets.
const std::vector<Method> kMethods = {
    {"Correlation", "cor", "cullkit_corr_panel", "Please run Correlation first"},
    {"Distance Correlation", "dcor", "cullkit_distcorr_panel", "Please run Distance Correlation first"},
    {"Feature Importance", "pfi", "cullkit_pfi_panel", "Please run Importance first"},
    {"Conditional Independence", "rcit", "cullkit_rcit_panel", nullptr},
};

const Method *method_of(py::handle label) {
  for (const auto &m : kMethods) {
    if (quib::str_eq(label, m.label)) return &m;
  }
  return nullptr;
}

py::object desk(py::handle self) { return self.attr("recorddesk"); }

// A page stands on the pieces cullview() makes first (the CONFIRM row, the history list, the
// initial-set choice); a page asked for before is refused by name.
void require_built(py::handle self, const char *page) {
  if (self.attr("confirm_all").is_none() || self.attr("pre_mbset").is_none()) {
    panel::refuse(py::str(kNotBuilt).format(page).cast<std::string>());
  }
}

void panel_init(py::object self, py::object recorddesk, py::object platform) {
  self.attr("recorddesk") = recorddesk;
  panel::setup(self, platform, {"38%", "45%", "18%", "1%"});
  for (const char *name : {"list_table_out", "pre_mbset", "cache", "confirm_all", "fea_list"}) self.attr(name) = py::none();
}

// ---------------------------------------------------------------- a selection run

// The run's table, each row on white when its feature is among the run's selected features and
// on grey otherwise, shown alone in the table area; every cell as the desk's table holds it (the
// measures are the desk's text, "0.29802" or "-0.0", and read so).
void show_table(py::handle table_out, py::object frame, py::handle selected) {
  py::list labels(frame.attr("index"));
  py::list names(frame["Feature name"].attr("tolist")());
  // By their text: the table writes every name as text, the run keeps the data set's names.
  py::set chosen;
  for (py::handle f : selected) chosen.add(py::str(f));
  py::dict styles;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    styles[labels[i]] = std::string("background-color: ") + (chosen.contains(py::str(names[i])) ? "white" : "grey");
  }
  py::object styled = panel::table(frame, panel::TableStyle{py::none(), styles, true});
  panel::within(table_out, [&] {
    G("clear_output")();
    G("display")(styled);
  });
}

// A selection's chart is drawn `panel::kChartWidth` wide and shown unscaled in a chart column.
py::tuple chart_figsize() { return panel::chart_figsize(3.6); }

// One selection in the current output area (the page's plot area): the desk's chart and message
// there. Only a run that returns its table replaces the page's table and the history list; after
// a refused one both keep what they showed, and the message says why.
void run_selection(py::object self, py::object table_out, py::dict request, bool drop_selected) {
  G("clear_output")("wait"_a = true);
  py::print(kCalculating);
  G("clear_output")("wait"_a = true);
  py::object api = desk(self);
  request["figsize"] = chart_figsize();
  py::object res = panel::ask_and_tell([&] { return api.attr("select_feature")(**request); });
  py::object data = res.attr("data");
  if (data.is_none()) return;
  py::object fs = api.attr("fs");
  if (drop_selected) data = data.attr("drop")("columns"_a = "Selected");
  show_table(table_out, data, fs["selected_features"]);
  py::list history = listed("Select");
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(api.attr("fs_list"))); ++i) history.append(i);
  self.attr("fea_list").attr("options") = history;
}

// ---------------------------------------------------------------- the shape of a page

// A page: its form row, a divider, the plot area beside the table area, a divider and the
// panel's CONFIRM row. The first run happens while the page is built, in its plot area; a run
// that fails there leaves its message and the page is built all the same. UPDATE runs again.
py::object selection_page(py::object self, py::object form, py::object update, py::object cap_out,
                          py::object table_out, std::function<void()> run) {
  panel::within(cap_out, [&] { panel::shown_safely(run); });
  panel::on_run(update, cap_out, run, form);
  panel::add_class(form, "form");
  py::object space = self.attr("space_style");
  py::object plot = panel::box("HBox", listed(panel::box("Box", listed(cap_out), panel::chart_column())),
                               py::dict("justify_content"_a = space, "max_width"_a = "100%"));
  py::object table = panel::box("Box", listed(table_out), py::dict("width"_a = "40%"));
  // The chart and the table side by side where the page holds both, one below the other where not.
  py::object result = panel::box("HBox", listed(panel::add_class(plot, "fix-img"), panel::add_class(table, "restricted_table_height")),
                                 py::dict("width"_a = "100%", "justify_content"_a = space, "flex_flow"_a = "row wrap"));
  py::object divider = G("QbWidget").attr("divider");
  py::object root = panel::box("VBox", listed(form, divider(), result, divider(), self.attr("confirm_all")),
                               py::dict("width"_a = "100%"));
  return panel::add_class(root, "input-width-with-parent");
}

py::object update_button() { return panel::button("UPDATE", "", "danger", "100%"); }

// A page with one threshold box (and, for correlation, the kind of correlation).
py::object threshold_page(py::object self, const char *label, py::object threshold_widget, py::object algorithm_list,
                          std::function<py::dict()> request, const char *label_width = "100px") {
  py::object cap_out = panel::widget("Output")();
  py::object table_out = panel::widget("Output")();
  py::object update = update_button();
  panel::Form form;
  form.column(listed(panel::html(label)), label_width).column(listed(threshold_widget), "15%").gap();
  if (!algorithm_list.is_none()) {
    form.column(listed(panel::html("<p>Method:</p>")), "100px").column(listed(algorithm_list), "15%").gap();
  }
  form.column(listed(update), "15%");
  return selection_page(self, form.build(), update, cap_out, table_out,
                        [self, table_out, request] { run_selection(self, table_out, request(), true); });
}

// A selection threshold box: a share of the features, greater than 0 and at most 1 (the desk
// declares no dispatcher for its selection: the page gives the kind).
panel::Number share_box(double value, double hi, double step, const char *label) {
  const quib::args::Kind kind = hi > 1 ? quib::args::positive_real() : quib::args::fraction();
  return panel::number_box(py::none(), "threshold", kind, label, value, hi, step);
}

py::object cullkit_pfi_panel(py::object self) {
  require_built(self, "cullkit_pfi_panel");
  // The box holds a percentage; the desk takes the share it stands for.
  panel::Number threshold = share_box(99, 100, 1, "Top Percentage");
  return threshold_page(self, "<p>Top Percentage:</p>", threshold.box, py::none(), [threshold] {
    py::object share = threshold.value().attr("__truediv__")(100);
    return py::dict("method"_a = "pfi", "threshold"_a = share, "apply_result"_a = false);
  }, "10em");  // room for its two words on one line, in the notebook's fonts
}

py::object cullkit_corr_panel(py::object self) {
  require_built(self, "cullkit_corr_panel");
  panel::Number threshold = share_box(0.1, 1, 0.01, "Threshold");
  // The correlations the selection chart names, as the desk declares them for it.
  py::object algorithm_list = panel::desk_dropdown(desk(self), "corr_algorithm", py::str("pearson"), "plot_cullkit");
  return threshold_page(self, "<p>Threshold:</p>", threshold.box, algorithm_list, [threshold, algorithm_list] {
    return py::dict("method"_a = "cor", "corr_algorithm"_a = algorithm_list.attr("value"), "threshold"_a = threshold.value(),
                    "apply_result"_a = false);
  });
}

py::object cullkit_distcorr_panel(py::object self) {
  require_built(self, "cullkit_distcorr_panel");
  panel::Number threshold = share_box(0.1, 1, 0.01, "Threshold");
  return threshold_page(self, "<p>Threshold:</p>", threshold.box, py::none(), [threshold] {
    return py::dict("method"_a = "dcor", "threshold"_a = threshold.value(), "apply_result"_a = false);
  });
}

// ---------------------------------------------------------------- the conditional-independence page

// The p-threshold typed in the page: a number greater than 0 and at most 1. Returns the message
// that says what is wrong with the text as typed, empty when it is fine.
std::string threshold_refusal(py::object text, py::object &threshold) {
  namespace args = quib::args;
  try {
    threshold = quib::builtins("float")(text);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
    return args::message(args::fraction(), text, kThresholdName);
  }
  if (args::accepts(args::fraction(), threshold)) return "";
  return args::message(args::fraction(), text, kThresholdName);
}

// The initial set of the search: none for "None", else the selected features of the newest run of
// the method chosen. False when the history holds no run of it (the page has said so).
bool initial_set(py::object self, py::object cap_out, py::object &preset) {
  const Method *m = method_of(self.attr("pre_mbset").attr("value"));
  preset = py::none();
  if (!m || !m->missing) return true;
  py::object api = desk(self);
  py::object table = api.attr("get_fs_table")();
  py::object rows = table[table["Method"].attr("__eq__")(m->tag)];
  if (py::len(rows) == 0) {
    panel::status(cap_out, m->missing, "error");
    return false;
  }
  py::int_ newest(rows["Index"].attr("max")());
  preset = api.attr("fs_list")[newest]["selected_features"];
  return true;
}

py::object cullkit_rcit_panel(py::object self) {
  require_built(self, "cullkit_rcit_panel");
  py::object cap_out = panel::widget("Output")();
  py::object table_out = panel::widget("Output")();
  py::object alpha = panel::text("1e-6");
  py::object kernel_size_widget = panel::int_box(100, 1, 10000);
  py::object n_forward_phase_widget = panel::int_box(2, 1, 100);
  py::object update = update_button();
  py::object form = panel::Form()
                        .column(listed(panel::html("<p>Initialization:</p>"), panel::html("<p>Kernel Size:</p>")), "100px")
                        .column(listed(self.attr("pre_mbset"), kernel_size_widget), "15%")
                        .gap()
                        .column(listed(panel::html("<p>p-Threshold:</p>"), panel::html("<p>Forward Phase Num:</p>")), "140px")
                        .column(listed(alpha, n_forward_phase_widget), "15%")
                        .gap()
                        .column(listed(update), "15%")
                        .build();
  panel::level_labels(form);
  auto run = [self, cap_out, table_out, alpha, kernel_size_widget, n_forward_phase_widget] {
    py::object threshold;
    std::string why = threshold_refusal(alpha.attr("value"), threshold);
    if (!why.empty()) return panel::status(cap_out, why, "error");
    py::object preset;
    if (!initial_set(self, cap_out, preset)) return;
    run_selection(self, table_out,
                  py::dict("method"_a = "rcit", "threshold"_a = threshold, "preset"_a = preset,
                           "kernel_size"_a = kernel_size_widget.attr("value"),
                           "n_forward_phase"_a = n_forward_phase_widget.attr("value"), "apply_result"_a = false),
                  false);
  };
  return selection_page(self, form, update, cap_out, table_out, run);
}

// ---------------------------------------------------------------- the frame and CONFIRM

std::string escaped(py::handle value) {
  return py::module_::import("html").attr("escape")(py::str(value)).cast<std::string>();
}

// "Selected Features:" and the features, two spaces before the first and a comma and two spaces
// before each further one.
std::string selected_line(py::handle features) {
  std::string bold;
  bool first = true;
  for (py::handle f : features) {
    bold += (first ? "  " : ",  ") + escaped(f);
    first = false;
  }
  return std::string(kSelectedHead) + kSelectedOpen + bold + kSelectedClose;
}

// Applies the newest run of the method whose page is shown, then says which features are in use.
// Runs in list_table_out: a refusal shows there beside the previous line, which still holds.
void click_confirm(py::object self, py::object toggle) {
  G("clear_output")();
  py::object out = self.attr("list_table_out");
  const Method *m = method_of(toggle.attr("value"));
  if (!m) return panel::status(out, kUnsupported, "error");
  py::object api = desk(self);
  py::object record = py::none();
  for (py::handle r : api.attr("fs_list")) {
    if (quib::str_eq(r["method"], m->tag)) record = py::reinterpret_borrow<py::object>(r);
  }
  if (record.is_none()) return panel::status(out, py::str(kNothingToApply).attr("__mod__")(m->label).cast<std::string>(), "error");
  py::list features(record["selected_features"]);
  api.attr("apply_cullkit")(features);
  G("display")(panel::html(selected_line(features)));
  // The other panels over the data set offer the features now in use.
  py::object dataset = py::getattr(api, "dataset", py::none());
  if (!dataset.is_none()) panel::features_changed(dataset);
}

py::object cullview(py::object self) {
  panel::require_api(self.attr("recorddesk"), "recorddesk", "FeatureSelectPanel",
                     "the data API (DataAPI) holding a prepared data set", "select_feature");
  self.attr("list_table_out") = panel::widget("Output")();
  self.attr("pre_mbset") = panel::dropdown(listed("None", "Correlation", "Distance Correlation", "Feature Importance"),
                                           py::str("None"));
  py::object confirm = panel::button("CONFIRM", "", "danger", "40%");
  self.attr("confirm_all") = panel::box("HBox", listed(confirm),
                                        py::dict("justify_content"_a = self.attr("space_style"), "width"_a = "50%"));
  self.attr("fea_list") = panel::dropdown(listed("Select"), py::str("Select"), "", "40%");
  panel::Frame frame(panel::Switch::toggle);
  for (const auto &m : kMethods) {
    const char *page = m.page;
    frame.page(m.label, [self, page] { return self.attr(page)(); }, std::string("<p>Calculating ") + m.label + "...</p>");
  }
  frame.eager("Selecting:")
      .toggle_layout(py::dict("width"_a = "100%"))
      .button_width("23%")
      .wrap("inner-padding")
      .root_class("card")
      .root_layout(py::dict("overflow"_a = "hidden"));
  panel::on_run(confirm, self.attr("list_table_out"), [self, frame] { click_confirm(self, frame.switcher()); });
  py::object root = frame.build();
  self.attr("cache") = frame.cache();
  root.attr("children") = py::tuple(root.attr("children")) + py::make_tuple(self.attr("list_table_out"));
  return root;
}

}  // namespace

PYBIND11_MODULE(cullview, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  panel::bind(m, {quib::link::dashboard::component::col_align_input_template});
  quib::import_from(m, "packaging", "version");
  quib::import_from(m, quib::link::dashboard::component::pd_old_version);

  quib::ClassBuilder(m, "FeatureSelectPanel", py::tuple(), kPanelDoc)
      .def_init(&panel_init, py::arg("recorddesk") = py::none(), py::arg("platform") = "jupyter")
      .def("cullkit_pfi_panel", &cullkit_pfi_panel, "Build the permutation-importance page (run once while built).")
      .def("cullkit_corr_panel", &cullkit_corr_panel, "Build the correlation page (run once while built).")
      .def("cullkit_distcorr_panel", &cullkit_distcorr_panel, "Build the distance-correlation page (run once while built).")
      .def("cullkit_rcit_panel", &cullkit_rcit_panel,
           "Build the conditional-independence page (run once while built); its initial set comes from the history.")
      .def("cullview", &cullview, "Build the four pages behind a progress bar and return the panel with its method toggle.")
      .finish();
}
