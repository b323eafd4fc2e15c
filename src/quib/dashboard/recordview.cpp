// quib.dashboard.recordview: the data panels over a DataAPI. DataLoaderPanel chooses the table the
// data API holds (a named dataset it downloads, or an uploaded CSV file) and shows it; DataPanel
// shows its summary, where feature types are changed and features excluded, and prepares its
// train/test split, with a k-means preview whose clusters carry one test ratio each. Every change
// goes through the data API; the pages keep no copy of the data. Pages follow the panel kit.
#include <quib/checks.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/data/base.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/panel.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <cmath>
#include <memory>
#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
using quib::listed;
using quib::str_eq;
namespace panel = quib::panel;
using quib::dashboard::typed;

const char *kLoaderDoc = R"(Data loader panel

Chooses the table that a data API holds: a named dataset that the data API downloads, or a CSV file
uploaded from this machine (with or without a header line), and shows the data API's table.

Parameters
----------
recorddesk : DataAPI
    The data API that loads and holds the table.
)";

const char *kDataPanelDoc = R"(Data panel

Two pages over the dataset a data API holds: its summary, where feature types are changed and
features excluded, and its preparation (target, sample weight, task type, seed and train/test
split, with a k-means preview whose clusters each take their own test ratio).

Parameters
----------
recorddesk : DataAPI, default None
    The data API whose dataset the pages show and prepare.
platform : str, default "jupyter"
    Accepted for the host; the pages look the same on every platform.
)";

const char *kSelectData = "Select Data";
const char *kUploadNew = "Upload new data";
const char *kLoading = "Loading...";
const char *kNothingLoaded = "Nothing was loaded for %r.";
const char *kNothingUploaded = "No file uploaded yet: upload a CSV file to load it and show it here.";
const char *kNotUtf8 = "The uploaded file is not UTF-8 text, so it cannot be read as CSV.";
const char *kNotCsv = "The uploaded file cannot be read as a CSV table: %s";
const char *kDataApi = "a DataAPI";
const char *kNoColumns = "DataPanel needs at least one included column to prepare: every column is excluded.";
const char *kChooseFeatureAndType = "Choose a feature and a type first.";
const char *kChooseFeature = "Choose a feature to exclude first.";
const char *kNotAList = "data_list must be a list of the dataset names to offer.";
const char *kNoData = "DataPanel needs data: its data API holds no dataset (load one with sampleingest first).";
const char *kSelect = "Select";
const char *kType = "Type";
const char *kNone = "None";
const char *kNoSummary = "The data API gave no summary of its data.";

py::object api(py::handle self) { return self.attr("recorddesk"); }
py::object dataset(py::handle self) { return api(self).attr("dataset"); }

std::string filled(const char *format, py::object values) {
  return py::str(format).attr("__mod__")(values).cast<std::string>();
}

// ---------------------------------------------------------------- DataLoaderPanel

void loader_init(py::object self, py::object recorddesk) {
  panel::require_api(recorddesk, "recorddesk", "DataLoaderPanel", kDataApi, "sampleingest");
  self.attr("recorddesk") = recorddesk;
  panel::claim_cell_widgets();
}

// The table in the bytes: a data frame with the header line's names, or without a header the
// cells as an array whose first row is the file's first line.
py::object read_table(py::handle content, bool header) {
  py::object text;
  try {
    text = content.attr("decode")("utf-8", "strict");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    panel::refuse(kNotUtf8);
  }
  py::object buffer = G("io").attr("StringIO")(text);
  try {
    if (header) return G("pd").attr("read_csv")(buffer);
    return G("pd").attr("read_csv")(buffer, "header"_a = py::none()).attr("values");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;
    panel::refuse(filled(kNotCsv, py::make_tuple(py::str(e.value()))));
  }
}

// Loads the table into the data API and shows, in the current output, the data API's table, or
// the refusal (the data API then keeps the table it held).
bool ingest_and_show(py::handle self, py::handle table) {
  py::object res = panel::ask_and_tell([&] { return api(self).attr("sampleingest")("data"_a = table); });
  if (panel::is_refusal(res)) return false;
  G("clear_output")();
  G("display")(typed(api(self).attr("get_dataframe")()));
  return true;
}

void load_named(py::handle self, py::handle cap_out, py::handle data_name) {
  G("display")(cap_out);
  panel::within(cap_out, [&] {
    G("clear_output")();
    G("display")(panel::html(kLoading));
    // "Loading..." stays until the outcome replaces it.
    G("clear_output")("wait"_a = true);
    panel::shown_safely([&] {
      py::object res = panel::ask_and_tell(
          [&] { return api(self).attr("load_online_data")(data_name, "mode"_a = api(self).attr("mode")); });
      if (panel::is_refusal(res)) return;
      if (res.attr("data").is_none()) return panel::status(cap_out, filled(kNothingLoaded, py::make_tuple(data_name)), "error");
      ingest_and_show(self, res.attr("data"));
    });
  });
}

void upload_controls(py::object self, py::object cap_out) {
  py::object csv_upload = panel::file_upload("csv", false, "Upload Data");
  // A share of its row, never narrower than its text ("Upload Data (0)"), which scrolled inside it
  // on a half-screen page. Set on the control itself: the page may hold this page's outputs
  // without the panels' style sheet.
  csv_upload.attr("layout") = panel::layout(py::dict("width"_a = "30%", "min_width"_a = "max-content", "height"_a = "50px"));
  py::object header_check = panel::widget("Checkbox")("value"_a = true, "description"_a = "With Header", "indent"_a = true);
  // The header callback reloads the stored file with the new setting: the table read in its own
  // area, the data API's table (or its refusal) in the result area.
  py::object out = panel::bind_output(
      [self, cap_out](py::dict v) {
        if (!py::hasattr(self, "content")) return;
        py::object table = read_table(self.attr("content"), py::bool_(v["check"]));
        bool loaded = false;
        panel::within(cap_out, [&] { loaded = ingest_and_show(self, table); });
        if (loaded) G("display")(typed(table));  // without a header, the array as a table too
      },
      panel::controls({{"check", header_check}}));
  auto read_data_f = [self, csv_upload, header_check](py::dict) {
    py::list files = panel::uploaded(csv_upload);
    if (py::len(files) == 0) return;  // the control emptied after a refused file
    csv_upload.attr("disabled") = true;
    G("clear_output")();
    G("display")(panel::html(kLoading));
    G("clear_output")("wait"_a = true);
    // A file refused by the reader or by the data API: the control takes another one.
    auto reopen = [&] {
      csv_upload.attr("value") = py::tuple();
      csv_upload.attr("disabled") = false;
    };
    bool loaded = false;
    try {
      py::object content = files[0]["content"];
      py::object table = read_table(content, py::bool_(header_check.attr("value")));
      self.attr("content") = content;
      loaded = ingest_and_show(self, table);
    } catch (py::error_already_set &) {
      reopen();
      throw;
    }
    if (!loaded) reopen();
  };
  panel::watch(panel::controls({{"file", csv_upload}}), read_data_f, cap_out, false);
  // Before the first upload the result area says so: the table it showed (a dataset loaded
  // before) is not the upload's.
  if (!py::hasattr(self, "content")) panel::status(cap_out, kNothingUploaded, "info");
  py::object sig = panel::html("File size limit 10MB for the widget");
  py::object up_widgets = panel::widget("HBox")(listed(csv_upload));
  py::object down_widgets = panel::box("HBox", listed(sig, header_check), py::dict("justify_content"_a = "flex-start"));
  py::object upload_widgets = panel::widget("VBox")(listed(up_widgets, down_widgets));
  py::object upload_all = panel::widget("VBox")(listed(upload_widgets, cap_out));
  G("display")(upload_all);
  G("display")(out);
}

py::object sampleingester_panel(py::object self, py::object data_list) {
  if (!py::isinstance<py::list>(data_list)) panel::refuse(kNotAList);
  py::object cap_out = panel::widget("Output")();
  py::list options = listed(kSelectData);
  for (py::handle name : data_list) options.append(name);
  py::object data_select = panel::switches_pages(panel::dropdown(options, py::str(kSelectData), "", "20%"));
  py::object sampleingester_show = panel::bind_output(
      [self, cap_out](py::dict v) {
        py::object data_name = v["data_name"];
        if (str_eq(data_name, kSelectData)) return;
        if (str_eq(data_name, kUploadNew)) return upload_controls(self, cap_out);
        load_named(self, cap_out, data_name);
      },
      panel::controls({{"data_name", data_select}}));
  return panel::add_class(panel::widget("VBox")(listed(data_select, sampleingester_show)), panel::kPanelClass);
}

// ---------------------------------------------------------------- DataPanel

void data_init(py::object self, py::object recorddesk, py::object platform) {
  panel::setup(self, platform);  // the panels' style sheet: the sliders' and the rows' rules
  self.attr("recorddesk") = recorddesk;
  self.attr("exclude_lis") = py::list();
  self.attr("config_info") = py::none();
  self.attr("slider_wid") = py::none();
}

void require_api(py::handle self) { panel::require_api(api(self), "recorddesk", "DataPanel", kDataApi, "data_summary"); }

// ---- summary page

struct SummaryPage {
  py::object numerical_output, categorical_output, cap_out;
};

// The decimals of the summary's numbers.
constexpr int kSummaryDecimals = 4;

// From this magnitude on a number's whole digits are mostly noise (a double holds about 16), and a
// value near 1e300 would be three hundred of them.
constexpr double kSummaryScientific = 1e16;

// A cell of a summary table as shown: a number to kSummaryDecimals decimals without trailing zeros
// (a huge one in scientific notation), anything else as its text.
py::str summary_number(py::handle value) {
  if (!py::isinstance<py::float_>(value)) return py::str(value);
  if (std::fabs(value.cast<double>()) >= kSummaryScientific && std::isfinite(value.cast<double>())) {
    return py::str("{:.{}e}").format(value, kSummaryDecimals);
  }
  std::string text = py::str("{:.{}f}").format(value, kSummaryDecimals).cast<std::string>();
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return py::str(text == "-0" ? std::string("0") : text);  // a category's value that rounds to zero
}

// Draws both tables of a summary, each row marked when the dataset excludes its feature now.
void plot_summary(py::handle self, const SummaryPage &page, py::handle result) {
  py::object data = result.attr("data");
  py::list excluded(dataset(self).attr("excluded_feature"));
  auto draw = [&](py::handle area, py::object frame) {
    py::list flags;
    // The feature's name is the first column's value.
    for (py::handle name : frame[frame.attr("columns")[py::int_(0)]]) flags.append(excluded.contains(name));
    // Numbers as they are rounded, without trailing zeros ("49125", "2.9652"): the table's default
    // six decimals widen every number, and the table past a laptop's output area.
    py::object decimals = G("pd").attr("option_context")("styler.format.formatter", py::cpp_function(summary_number));
    py::object shown;
    decimals.attr("__enter__")();
    try {
      shown = G("QbWidget").attr("table")(frame, "exclude_list"_a = flags);
    } catch (...) {
      decimals.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    decimals.attr("__exit__")(py::none(), py::none(), py::none());
    panel::within(area, [&] {
      G("clear_output")();
      G("display")(shown);
    });
  };
  // Rounded first, so that a tiny negative reads 0, not -0.
  py::object shown = G(quib::link::data::base::shown_summary);
  draw(page.numerical_output, shown(data["Numerical"], kSummaryDecimals));
  draw(page.categorical_output, data["Categorical"]);
}

bool holds_summary(py::handle res) { return !res.is_none() && py::isinstance<py::dict>(res.attr("data")); }

// A new summary from the data API, kept and drawn; a refusal is told in the page's message area
// and the last summary kept.
bool fetch_summary(py::handle self, const SummaryPage &page, py::kwargs kw) {
  py::object res = panel::ask_and_tell([&] { return api(self).attr("data_summary")(**kw); });
  if (!holds_summary(res)) {
    if (res.is_none()) panel::status(page.cap_out, kNoSummary, "error");
    return false;
  }
  self.attr("summary_result") = res;
  plot_summary(self, page, res);
  return true;
}

py::object data_summary_panel(py::object self) {
  require_api(self);
  panel::link_icons("/>");
  SummaryPage page{panel::widget("Output")(), panel::widget("Output")(), panel::widget("Output")()};
  py::object first = panel::asked_quietly([&] { return api(self).attr("data_summary")("silent"_a = true); });
  if (!holds_summary(first)) panel::refuse(first.is_none() ? std::string(kNoSummary) : py::str(first.attr("msg")).cast<std::string>());
  self.attr("summary_result") = first;
  plot_summary(self, page, first);
  py::list feature_options = listed(kSelect);
  for (py::handle c : dataset(self).attr("columns")) feature_options.append(c);

  py::object change_feature = panel::dropdown(feature_options, py::str(kSelect), "", "20%");
  py::object change_type = panel::dropdown(listed(kType, "categorical", "numerical"), py::str(kType), "", "20%");
  py::object exclude_feature = panel::dropdown(feature_options, py::str(kSelect), "", "20%");
  py::object revert_but_1 = panel::icon_button("history", "Revert the feature types");
  py::object revert_but_2 = panel::icon_button("history", "Revert the exclusions");
  py::object change_butt = panel::button("OK");
  py::object exclude_butt = panel::button("OK");
  py::list scope = listed(change_feature, change_type, exclude_feature, revert_but_1, revert_but_2, change_butt, exclude_butt);

  panel::on_run(change_butt, page.cap_out, [self, page, change_feature, change_type] {
    G("clear_output")("wait"_a = true);
    py::object feature = change_feature.attr("value"), type = change_type.attr("value");
    if (str_eq(feature, kSelect) || str_eq(type, kType)) return panel::status(page.cap_out, kChooseFeatureAndType, "error");
    api(self).attr("set_meta")(feature, type);
    // A mapping of its own: the data API resets the dataset's types before it applies these.
    py::object types = quib::builtins("dict")(dataset(self).attr("meta_info"));
    if (fetch_summary(self, page, py::kwargs(py::dict("feature_type"_a = types, "silent"_a = true)))) {
      panel::status(page.cap_out, "Change type Done");
    }
  }, scope);
  panel::on_run(revert_but_1, page.cap_out, [self, page] {
    G("clear_output")("wait"_a = true);
    api(self).attr("initialize_meta")();
    if (fetch_summary(self, page, py::kwargs(py::dict("silent"_a = true)))) panel::status(page.cap_out, "Revert Done");
  }, scope);
  panel::on_run(exclude_butt, page.cap_out, [self, page, exclude_feature] {
    G("clear_output")("wait"_a = true);
    py::object name = exclude_feature.attr("value");
    if (str_eq(name, kSelect)) return panel::status(page.cap_out, kChooseFeature, "error");
    py::list exclude_lis = self.attr("exclude_lis");
    exclude_lis.append(name);
    try {
      api(self).attr("set_exclude")(exclude_lis);
    } catch (py::error_already_set &) {
      exclude_lis.attr("pop")();  // the list holds what the dataset took
      throw;
    }
    plot_summary(self, page, self.attr("summary_result"));
    panel::status(page.cap_out, "Excluded attribute \"" + py::str(name).cast<std::string>() + "\"");
  }, scope);
  panel::on_run(revert_but_2, page.cap_out, [self, page] {
    G("clear_output")("wait"_a = true);
    self.attr("exclude_lis") = py::list();
    api(self).attr("set_exclude")(self.attr("exclude_lis"));
    plot_summary(self, page, self.attr("summary_result"));
    panel::status(page.cap_out, "Revert Done");
  }, scope);

  // A label keeps its words on one line: never narrower than its text, the fillers giving way.
  auto sized_html = [](const char *text) {
    return panel::widget("HTML")("value"_a = text, "layout"_a = panel::layout(py::dict("width"_a = "20%",
                                                                                      "min_width"_a = "max-content")));
  };
  py::object space0 = panel::filler(py::str("20%"));
  py::object space1 = panel::filler(py::str("14%"));
  py::object but_space = panel::box("HBox", py::list(), py::dict("width"_a = "2px"));
  py::object cr_butt = panel::box("HBox", listed(change_butt, but_space, revert_but_1), py::dict("width"_a = "20%"));
  py::object change_box = panel::box("HBox", listed(sized_html("Update Attribute:"), change_feature, change_type, cr_butt, space1),
                                     py::dict("justify_content"_a = "space-between"));
  py::object er_butt = panel::box("HBox", listed(exclude_butt, but_space, revert_but_2), py::dict("width"_a = "20%"));
  py::object exclude_box = panel::box("HBox", listed(sized_html("Exclude Attribute:"), exclude_feature, er_butt, space0, space1),
                                      py::dict("justify_content"_a = "space-between"));
  py::object summary_tab = panel::widget("Tab")(listed(page.numerical_output, page.categorical_output));
  summary_tab.attr("set_title")(0, "Numerical Attributes");
  summary_tab.attr("set_title")(1, "Categorical Attributes");
  panel::switches_pages(panel::add_class(summary_tab, "data-summary-tab"));
  py::object shape = panel::html(py::str("Data Shape:{}").format(first.attr("data")["Shape"]).cast<std::string>());
  return panel::add_class(panel::widget("VBox")(listed(shape, summary_tab, panel::margin_top("5px"), change_box,
                                                      panel::margin_top("5px"), exclude_box, page.cap_out)),
                          panel::kPanelClass);
}

// ---- preparation page

struct PreparePage {
  py::object cap_out, config_out, related;
  py::object split_method_widget, test_ratio_widget, cluster_num_widget, task_type_widget, target_widget,
      sample_weight_widget, random_state_widget;
  panel::Number test_ratio;  // the box of test_ratio_widget and the rule that reads it
  // The k-means preview's area, bound to the cluster count at the first UPDATE with "kmeans".
  std::shared_ptr<py::object> preview_area = std::make_shared<py::object>();
  // The controls a run turns off (not the test-ratio box, whose state the runs set).
  py::list scope() const {
    return listed(split_method_widget, cluster_num_widget, task_type_widget, target_widget, sample_weight_widget,
                  random_state_widget);
  }
};

// The per-cluster rows of a k-means preview with k clusters, on the dataset's numerical data
// clustered as its k-means split clusters it, so that each row counts the rows its ratio applies to.
void run_preview(py::handle self, long k, py::handle seed) {
  py::list rows;
  self.attr("slider_wid") = rows;
  py::object labels = G(quib::link::data::base::kmeans_labels)(dataset(self).attr("get_numeric_data")(), k, seed);
  py::object n_samples = G("np").attr("bincount")(labels, "minlength"_a = k);
  for (long i = 0; i < k; ++i) {
    // the slider takes what the label's text leaves of the row, so that the row never scrolls
    // sideways
    py::object slider = panel::float_slider(0.2, 0, 1, 0.01, "", ".2f");
    slider.attr("layout").attr("flex") = "1 1 auto";
    std::string text = "Cluster " + std::to_string(i) + "(" + py::str(n_samples[py::int_(i)]).cast<std::string>() + ") Test Ratio:";
    py::object label = panel::box("HBox", listed(panel::html(text)), py::dict("flex"_a = "0 0 auto"));
    // a row too narrow for both sets its slider below its label rather than past its box
    rows.append(panel::box("HBox", listed(label, slider), py::dict("width"_a = "100%", "flex_flow"_a = "row wrap")));
  }
}

// Prepares with the page's values; a refusal is told in the current output.
py::object prepare(py::handle self, const PreparePage &p) {
  py::object weight = p.sample_weight_widget.attr("value");
  py::object split = p.split_method_widget.attr("value");
  py::object ratio;
  if (str_eq(split, "random") || str_eq(split, "outer-sample")) {
    ratio = p.test_ratio.value();
  } else {
    py::list ratios;
    for (py::handle row : self.attr("slider_wid")) ratios.append(row.attr("children")[py::int_(1)].attr("value"));
    ratio = ratios;
  }
  return panel::ask_and_tell([&] {
    return api(self).attr("prepare_data")(
        "target"_a = p.target_widget.attr("value"), "split_method"_a = split,
        "sample_weight"_a = str_eq(weight, kNone) ? py::object(py::none()) : weight, "test_ratio"_a = ratio,
        "random_state"_a = p.random_state_widget.attr("value"), "task_type"_a = p.task_type_widget.attr("value"),
        "silent"_a = true);
  });
}

void refresh_config(py::handle self, const PreparePage &p) {
  panel::within(p.config_out, [&] {
    G("clear_output")();
    panel::shown_safely([&] {
      py::object config = api(self).attr("get_config")();
      self.attr("config_info") = config;
      // A list (the excluded columns, the k-means ratios) reads as words, "None" for no column.
      py::object words = quib::dashboard::as_words();
      py::object values = config["Value"].attr("map")(py::cpp_function([words](py::object v) { return words(v, "None"); }));
      py::object shown = config.attr("assign")("Value"_a = values);
      G("display")(typed(shown, py::dict("index"_a = false, "header"_a = false, "max_rows"_a = 100, "max_cols"_a = 100,
                                         "notebook"_a = true)));
    });
  });
}

void click_ok(py::handle self, const PreparePage &p) {
  py::object res = prepare(self, p);
  refresh_config(self, p);
  if (!panel::is_refusal(res)) panel::status(p.cap_out, "Update Data Preparation Done");
}

// The preview for `num` clusters with the seed in the box now, and its OK button, in the current
// output; a table it cannot cluster is told there.
void cluster_relate(py::object self, PreparePage p, py::handle num) {
  G("clear_output")();
  run_preview(self, num.cast<long>(), p.random_state_widget.attr("value"));
  py::object ok_but = panel::button("OK", "", "danger", "100%");
  panel::on_run(ok_but, p.cap_out, [self, p] {
    G("clear_output")("wait"_a = true);
    click_ok(self, p);
  }, p.scope());
  py::object ok_btn = panel::add_class(panel::box("HBox", listed(ok_but), py::dict("width"_a = "15%", "height"_a = "60%")), "split-btn");
  // The rows take the room the OK button leaves them, up to a width a slider reads well at.
  py::object rows = panel::box("VBox", self.attr("slider_wid"),
                               py::dict("flex"_a = "1 1 auto", "min_width"_a = "0", "max_width"_a = "560px"));
  G("display")(panel::box("HBox", listed(rows, ok_btn),
                          py::dict("align_items"_a = "flex-end")));
}

void click_update(py::object self, const PreparePage &p) {
  G("clear_output")("wait"_a = true);
  py::object res = prepare(self, p);
  if (panel::is_refusal(res)) return;
  if (str_eq(p.split_method_widget.attr("value"), "kmeans")) {
    if (!*p.preview_area) {
      *p.preview_area = panel::bind_output([self, p](py::dict v) { cluster_relate(self, p, v["num"]); },
                                           panel::controls({{"num", p.cluster_num_widget}}));
      (*p.preview_area).attr("layout") = panel::layout(py::dict("margin"_a = "0px", "width"_a = "100%"));
    } else {
      // One binding per page, so that a change of the count clusters once: a fresh preview now,
      // with the seed in the box.
      panel::within(*p.preview_area, [&] { panel::shown_safely([&] { cluster_relate(self, p, p.cluster_num_widget.attr("value")); }); });
    }
    py::object kmeans_widget = panel::Form()
                                   .column(listed(panel::html("<p>n_Clusters:</p>")), "120px")
                                   .column(listed(p.cluster_num_widget), "20%")
                                   .build();
    py::object control_wid = panel::box(
        "VBox", listed(panel::widget("VBox")(listed(G("QbWidget").attr("divider")(), kmeans_widget, *p.preview_area))),
        py::dict("width"_a = "100%"));
    p.test_ratio_widget.attr("disabled") = true;
    panel::within(p.related, [&] {
      G("clear_output")();
      G("display")(control_wid);
    });
  } else {
    panel::within(p.related, [&] { G("clear_output")(); });
    p.test_ratio_widget.attr("disabled") = false;
  }
  panel::status(p.cap_out, "Update Data Preparation Done");
  refresh_config(self, p);
}

py::object data_prepare_panel(py::object self) {
  require_api(self);
  py::object ds = dataset(self);
  if (ds.is_none()) panel::refuse(kNoData);
  py::list columns(ds.attr("included_feature"));
  if (py::len(columns) == 0) panel::refuse(kNoColumns);
  PreparePage p;
  p.cap_out = panel::widget("Output")();
  p.config_out = panel::widget("Output")();
  p.related = panel::widget("Output")("layout"_a = panel::layout(py::dict("width"_a = "100%")));
  p.split_method_widget = panel::desk_dropdown(api(self), "split_method", py::str("random"));
  // A split of no test row or of no training row is no split: the share lies strictly between 0 and 1.
  p.test_ratio = panel::number_box(py::none(), "test_ratio", quib::args::open_fraction(), "Test Ratio", 0.2, 1, 0.01);
  p.test_ratio_widget = p.test_ratio.box;
  p.test_ratio_widget.attr("layout").attr("overflow") = "hidden";
  p.cluster_num_widget = panel::int_box(4, 1, 8);
  p.cluster_num_widget.attr("layout").attr("overflow") = "hidden";
  p.task_type_widget = panel::dropdown(listed("classification", "regression"), py::str("regression"));
  // The page prepares at once: a data set prepared before starts the page from its own target,
  // task, weights, seed and split, so that opening the page does not undo that preparation.
  auto listed_in = [](py::handle options, py::handle v) { return options.attr("__contains__")(v).cast<bool>(); };
  const bool prepared = py::hasattr(ds, "train_idx") && listed_in(columns, ds.attr("target_name"));
  py::object last = prepared ? py::object(ds.attr("target_name")) : py::object(columns[py::len(columns) - 1]);
  p.target_widget = panel::dropdown(columns, last);
  py::list weight_options = listed(kNone);
  for (py::handle c : columns) weight_options.append(c);
  py::object weight = prepared ? py::object(ds.attr("sample_weight_name")) : py::object(py::none());
  p.sample_weight_widget = panel::dropdown(weight_options, weight.is_none() ? py::str(kNone) : weight);
  // Bounded by the seeds the data API takes.
  p.random_state_widget = panel::int_box(0, 0, G("SEED_MOST").cast<long>());
  if (prepared) {
    py::object method = ds.attr("split_method"), ratio = ds.attr("test_ratio"), seed = ds.attr("random_state");
    if ((str_eq(method, "random") || str_eq(method, "outer-sample")) && py::isinstance<py::float_>(ratio)) {
      p.split_method_widget.attr("value") = method;
      p.test_ratio_widget.attr("value") = ratio;
    }
    if (py::isinstance<py::int_>(seed) && !py::isinstance<py::bool_>(seed) &&
        py::int_(seed) >= py::int_(0) && py::int_(seed) <= G("SEED_MOST")) {
      p.random_state_widget.attr("value") = seed;
    }
  }
  p.random_state_widget.attr("layout").attr("justify_content") = "flex-end";

  // The rows an UPDATE with "kmeans" uses before any preview is shown. A table the preview cannot
  // cluster is told on the page, and the rest of the page works.
  py::object preview_failure = py::none();
  try {
    run_preview(self, 4, py::int_(0));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception)) throw;
    preview_failure = py::str(panel::readable(e));
  }
  bool numerical = str_eq(py::dict(ds.attr("meta_info"))[last], "numerical");
  p.task_type_widget.attr("value") =
      prepared ? py::object(ds.attr("task_type")) : py::object(py::str(numerical ? "regression" : "classification"));
  py::object res;
  panel::within(p.cap_out, [&] { res = prepare(self, p); });
  refresh_config(self, p);
  if (res && !panel::is_refusal(res)) panel::status(p.cap_out, "Default Data Preparation Done");
  if (!preview_failure.is_none()) panel::within(p.cap_out, [&] { panel::say(preview_failure.cast<std::string>(), "error"); });

  py::object update_btn = panel::button("UPDATE", "", "danger", "100%");
  update_btn.attr("layout").attr("height") = "80%";
  panel::on_run(update_btn, p.cap_out, [self, p] { click_update(self, p); }, p.scope());
  py::object split = panel::add_class(
      panel::box("HBox", listed(update_btn), py::dict("width"_a = "100%", "justify_content"_a = "space-between")), "split-btn");
  py::object forms = panel::Form()
                         .column(listed(panel::html("<p>Target Variable:</p>"), panel::html("<p>Split Method:</p>"),
                                        panel::margin_top("5px"), split),
                                 "120px")
                         .column(listed(p.target_widget, p.split_method_widget), "20%")
                         .gap()
                         .column(listed(panel::html("<p>Task Type:</p>"), panel::html("<p>Random Seed:</p>")), "120px")
                         .column(listed(p.task_type_widget, p.random_state_widget), "20%")
                         .gap()
                         .column(listed(panel::html("<p>Sample Weight:</p>"), panel::html("<p>Test Ratio:</p>")), "120px")
                         .column(listed(p.sample_weight_widget, p.test_ratio_widget), "20%")
                         .build();
  forms.attr("layout").attr("overflow") = "hidden";
  panel::add_class(forms, "form");
  py::object compare_all = panel::widget("VBox")(
      listed(forms, panel::box("Box", listed(p.related), py::dict("overflow"_a = "hidden", "width"_a = "100%")), G("QbWidget").attr("divider")(),
             panel::box("HBox", listed(p.config_out), py::dict("width"_a = "50%")), p.cap_out));
  // a panel's page: the style sheet's rules for a panel's controls and tables hold on it
  return panel::add_class(panel::add_class(compare_all, "card"), panel::kPanelClass);
}

}  // namespace

PYBIND11_MODULE(recordview, m) {
  quib::set_module(m);
  quib::import_as(m, "copy", "copy");
  quib::import_as(m, "io", "io");
  quib::import_as(m, "widgets", "ipywidgets");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, "IPython.display", "clear_output");
  quib::import_from(m, "IPython.display", "HTML");
  quib::import_as(m, "version", "packaging.version");
  quib::import_from(m, "sklearn.cluster", "KMeans");
  quib::import_from(m, "sklearn.preprocessing", "MinMaxScaler");
  // The kit's names (the companions above among them); the preview clusters as the data set's
  // k-means split does, through the data set's own rule.
  panel::bind(m, {quib::link::dashboard::component::col_align_input_template});
  quib::import_from(m, quib::link::data::base::kmeans_labels);
  quib::import_from(m, quib::link::data::base::shown_summary);
  quib::import_from(m, quib::link::checks::SEED_MOST);

  quib::ClassBuilder(m, "DataLoaderPanel", py::tuple(), kLoaderDoc)
      .def_init(&loader_init, py::arg("recorddesk"))
      .def("sampleingester_panel", &sampleingester_panel, py::arg("data_list") = py::list(),
           "Build the loading page: the dataset choice (the names in `data_list`) and the data API's table.")
      .finish();

  py::object none = py::none();
  quib::ClassBuilder(m, "DataPanel", py::tuple(), kDataPanelDoc)
      .def_init(&data_init, py::arg("recorddesk") = none, py::arg("platform") = "jupyter")
      .def("data_summary_panel", &data_summary_panel,
           "Build the summary page: the tables of the numerical and categorical features, type changes and exclusions.")
      .def("data_prepare_panel", &data_prepare_panel,
           "Build the preparation page: target, weights, task, seed and split, prepared at once with the defaults.")
      .finish();
}
