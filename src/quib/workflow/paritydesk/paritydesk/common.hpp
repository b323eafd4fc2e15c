// Part of quib.workflow.paritydesk.paritydesk: the texts and helpers that FairnessAPI's views share (refusals, the engine, a view's argument dictionary and its group set-up, a pair's chart title).
#pragma once

#include <quib/args.hpp>
#include <quib/exceptions.hpp>
#include <quib/kit/desk.hpp>
#include <quib/kit/paritykit.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/utils.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;
namespace desk = quib::desk;
namespace args = quib::args;
namespace kit = quib::paritykit;

using desk::none;
using quib::np;

py::object fmt(const char *text, std::initializer_list<py::object> fields) {
  py::tuple t(fields.size());
  size_t i = 0;
  for (const auto &f : fields) t[i++] = f;
  return py::str(text).attr("format")(*t);
}

// A QuibError with `text` formatted with the fields.
[[noreturn]] void refuse(const char *text, std::initializer_list<py::object> fields) {
  quib::raise("QuibError", fmt(text, fields).cast<std::string>());
}

// The shared refusal of a name that is not one of the model's features.
[[noreturn]] void unknown_feature(py::handle name) {
  py::object text = py::str(quib::messages::UNKNOWN_FEATURE).attr("__mod__")(py::make_tuple(name));
  quib::raise("QuibError", text.cast<std::string>());
}

py::object engine(py::handle self) { return self.attr("fairness"); }
py::object pd() { return G("pd"); }

py::object reindexed(py::object table) { return table.attr("reset_index")("drop"_a = true); }

// A view's argument dictionary: the estimator and the group lists, then the view's own arguments.
py::dict view_params(py::handle self, py::object group_category, py::object reference_group, py::object protected_group,
                     std::initializer_list<std::pair<const char *, py::object>> own) {
  py::dict params = desk::params_of({{"estimator", self.attr("estimator")},
                                     {"group_category", group_category},
                                     {"reference_group", reference_group},
                                     {"protected_group", protected_group}});
  for (const auto &item : own) params[item.first] = item.second;
  return params;
}

// A view's group set-up from its argument dictionary: the pairs of its lists (set_groups), then its
// favourable setting (set_favorable; a threshold of none keeps the stored one, as for a view whose
// dictionary holds no favourable threshold).
auto set_up(py::handle self, const py::dict &params) {
  return [self = py::reinterpret_borrow<py::object>(self), params] {
    self.attr("set_groups")("group_category"_a = params["group_category"],
                            "reference_group"_a = params["reference_group"],
                            "protected_group"_a = params["protected_group"], "weighted"_a = params["weighted"]);
    py::object threshold = params.contains("favorable_threshold") ? py::object(params["favorable_threshold"]) : none();
    self.attr("set_favorable")("favorable_class"_a = params["favorable_class"], "favorable_threshold"_a = threshold);
  };
}

// A pair's chart title, from the first row of its part of a table: "Group: <index> (<category>)".
void panel_title(py::handle ax, py::handle part) {
  py::object first = part.attr("iloc")[py::int_(0)];
  py::object title = py::str("Group: {} ({})").format(first["Group Index"], first["Group Category"]);
  ax.attr("set_title")(title, "fontsize"_a = 15);
}

}  // namespace
