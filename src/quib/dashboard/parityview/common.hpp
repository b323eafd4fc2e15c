// Part of quib.dashboard.parityview: what the pages of both fairness panels share.
//
// The two panels' differences (Side), the favourable response every request carries, the lists
// the pages offer and the result table.
#pragma once

#include <quib/args.hpp>
#include <quib/dashboard/component.hpp>
#include <quib/dashboard/utils.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/desk.hpp>
#include <quib/kit/panel.hpp>
#include <quib/kit/paritykit/registry.hpp>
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

// The distance metric selector of the data comparison: what the desk declares.
py::object distance_dropdown(py::handle desk) { return panel::desk_dropdown(desk, "distance_metric"); }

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

py::list metric_choices(py::handle self, const Side &side) {
  if (regression(self, side)) return listed("SMD");
  return py::list(py::dict(self.attr("metric_dict")).attr("keys")());
}

}  // namespace
