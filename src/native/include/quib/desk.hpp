// The desk kit: what every workflow API ("desk": DiagnoseAPI in probedesk, CompareAPI in
// versusdesk, and the segment, interpretation, explanation, fairness, data, data-quality and
// training desks to come) does the same way.
//
// A desk's dispatcher validates a request, hands it to the view of its show key, and the view
// brings a cached diagnoser (or comparator) up to date and returns a TestResult:
//
//   namespace desk = quib::desk;
//
//   // The request's checks, declared once: general ones for every view, a view's own only for it.
//   desk::Checks checks;
//   checks.general(bins, "bins", desk::type("int"))
//       .general(distance_metric, "distance_metric", desk::listed("PSI", "WD1", "KS"))
//       .view("overfit", slice_features, "slice_features", desk::type("list"), true, features);
//   checks.validate(show, G("DIAGNOSE_LIST"));  // show, then the general checks, then the view's
//
//   // The cached diagnoser of one kind ("<kind>_obj", with its parameters in "<kind>_params").
//   py::object diag = desk::fitted(self, "accuracy", G("Accuracy"), self.attr("data_dict"),
//                                  desk::params_of({{"estimator", self.attr("estimator")}, ...}));
//
//   return desk::result(figure, table);
//
// The desk module binds, at import, the names the kit looks up when it runs: TestResult,
// parameter_check and render_validation (from quib.utils), so that a test can patch them.
#pragma once

#include <quib/py.hpp>

#include <string>
#include <utility>
#include <vector>

namespace quib::desk {
namespace py = pybind11;
using namespace pybind11::literals;

// ---------------------------------------------------------------- lists

// A Python list of the given items (C strings, numbers, Python objects), in order. The one list
// helper of the desks: option lists, column names, index labels.
template <class... T>
py::list listed(T &&...items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

// ---------------------------------------------------------------- argument checks

// A built-in type for a check: type("int"), type("float"), type("bool"), type("list") ...
inline py::object type(const char *name) { return builtins(name); }

// One check as render_validation reads it: [value, name, allowed, required(, members)].
// `allowed` is a type or a list of allowed values; `members` the allowed items of a list value.
inline py::list check(py::object value, const char *name, py::object allowed, bool required = false,
                      py::object members = py::object()) {
  py::list out = listed(std::move(value), name, std::move(allowed), py::bool_(required));
  if (members) out.append(std::move(members));
  return out;
}

// The argument specification of a desk's requests. General checks run for every request, in the
// order declared; the checks of a view run after them, only when show names that view.
class Checks {
 public:
  Checks &general(py::object value, const char *name, py::object allowed, bool required = false,
                  py::object members = py::object()) {
    general_.append(check(std::move(value), name, std::move(allowed), required, std::move(members)));
    return *this;
  }

  Checks &view(const char *show, py::object value, const char *name, py::object allowed, bool required = false,
               py::object members = py::object()) {
    of_view(show).append(check(std::move(value), name, std::move(allowed), required, std::move(members)));
    return *this;
  }

  // The same check for several views.
  Checks &views(std::initializer_list<const char *> shows, py::object value, const char *name, py::object allowed,
                bool required = false, py::object members = py::object()) {
    for (const char *show : shows) view(show, value, name, allowed, required, members);
    return *this;
  }

  // show must be one of `shows` (a QuibError otherwise); then the general checks, then the view's.
  void validate(py::handle show, py::handle shows) const {
    G("parameter_check")(show, "show", shows, true);
    G("render_validation")(general_);
    py::list own;
    for (const auto &v : views_) {
      if (str_eq(show, v.first.c_str())) own = v.second;
    }
    G("render_validation")(own);
  }

 private:
  py::list &of_view(const char *show) {
    for (auto &v : views_) {
      if (v.first == show) return v.second;
    }
    views_.emplace_back(show, py::list());
    return views_.back().second;
  }

  py::list general_;
  std::vector<std::pair<std::string, py::list>> views_;
};

// Choices that several desks offer, written once.
// The worst-sample ratios 0.1 ... 1.0, written out so that 0.3 is the float a caller types.
inline py::list alpha_choices() { return listed(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0); }
inline py::list distance_metrics() { return listed("PSI", "WD1", "KS"); }
inline py::list perturb_methods() { return listed("raw", "quantile"); }
inline py::list resilience_methods() { return listed("worst-sample", "hard-sample", "outer-sample", "worst-cluster"); }
inline py::list psi_buckets() { return listed("uniform", "quantile"); }

// "None" (no immutable feature) followed by the feature names.
inline py::list none_or(py::handle features) {
  py::list out = listed("None");
  for (py::handle f : features) out.append(f);
  return out;
}

// ---------------------------------------------------------------- the cache rule

// The desk's cached object of one kind ("accuracy", "overfit" ...): self.<kind>_obj, built from
// the parameters kept in self.<kind>_params. It is built as cls(**params) and fitted with
// fit(**fit_data) when none is held or the parameters changed. Object and parameters are stored
// together, and only once fit has returned: a build that fails leaves the previous pair (or
// none) in place, and the next request tries again instead of reusing an object that was never
// fitted. Returns the held object.
inline py::object fitted(py::handle self, const std::string &kind, py::handle cls, py::handle fit_data,
                         py::dict params) {
  const std::string obj_attr = kind + "_obj", params_attr = kind + "_params";
  if (py::hasattr(self, obj_attr.c_str())) {
    bool changed =
        py::hasattr(self, params_attr.c_str()) && py::object(self.attr(params_attr.c_str())).not_equal(params);
    if (!changed) return self.attr(obj_attr.c_str());
  }
  py::object made = cls(**params);
  made.attr("fit")(**py::reinterpret_borrow<py::dict>(fit_data));
  self.attr(obj_attr.c_str()) = made;
  self.attr(params_attr.c_str()) = params;
  return made;
}

// A parameter dictionary with its keys in the given order.
inline py::dict params_of(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

// ---------------------------------------------------------------- results

// What a view returns: its figure (None for a table alone) and its table (a frame, or a
// dictionary of frames).
inline py::object result(py::object figure, py::object data) {
  return G("TestResult")("figure"_a = figure, "data"_a = data);
}

}  // namespace quib::desk
