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
//       .general(slice_method, "slice_method", desk::listed("histogram", "tree"))
//       .view_args(features, perturb_size, ...)  // the arguments every desk's shared views take
//       .view("overfit", slice_features, "slice_features", desk::type("list"), true, features);
//   checks.validate(show, G("DIAGNOSE_LIST"));  // show, then the general checks, then the view's
//
//   // The cached diagnoser of one kind ("<kind>_obj", with its parameters in "<kind>_params").
//   py::object diag = desk::fitted(self, "accuracy", G("Accuracy"), self.attr("data_dict"),
//                                  desk::params_of({{"estimator", self.attr("estimator")}, ...}));
//
//   return desk::result(figure, table);
//
// The desk module binds, at import, the names the kit looks up when it runs, with
// quib::desk::bind(m): TestResult, parameter_check, render_validation and safe_execute (from
// quib.utils), looked up on the module when used so that a test can patch them; the table
// helpers also read the module's np and pd.
#pragma once

#include <quib/py.hpp>
#include <quib/pyclass.hpp>
#include <quib/utils.hpp>

#include <string>
#include <utility>
#include <vector>

namespace quib::desk {
namespace py = pybind11;
using namespace pybind11::literals;

// Binds on the desk's module the companion names the kit and every desk use: TestResult,
// parameter_check, render_validation and safe_execute (the dispatcher's wrapper).
inline void bind(py::module_ &m) {
  import_from(m, quib::link::utils::TestResult);
  import_from(m, quib::link::utils::parameter_check);
  import_from(m, quib::link::utils::render_validation);
  import_from(m, quib::link::utils::safe_execute);
}

// ---------------------------------------------------------------- lists

// The one list helper of the desks (option lists, column names, index labels).
using quib::listed;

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

// Choices that several desks offer, written once.
// The worst-sample ratios 0.1 ... 1.0, written out so that 0.3 is the float a caller types.
inline py::list alpha_choices() { return listed(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0); }
inline py::list distance_metrics() { return listed("PSI", "WD1", "KS"); }
inline py::list perturb_methods() { return listed("raw", "quantile"); }
inline py::list resilience_methods() { return listed("worst-sample", "hard-sample", "outer-sample", "worst-cluster"); }
inline py::list psi_bucketings() { return listed("uniform", "quantile"); }

// "None" (no immutable feature) followed by the feature names.
inline py::list none_or(py::handle features) {
  py::list out = listed("None");
  for (py::handle f : features) out.append(f);
  return out;
}

// The argument checks of a desk's requests. General checks run for every request, in the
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

  // The checks of the arguments that the robustness, resilience, reliability and distance views
  // take on every desk that serves them, declared once, in this order.
  Checks &view_args(py::handle features, py::object perturb_size, py::object distance_metric,
                    py::object perturb_features, py::object perturb_method, py::object immu_feature,
                    py::object resilience_method, py::object n_clusters, py::object alpha, py::object psi_buckets,
                    py::object original_scale, py::object figsize) {
    py::object Int = type("int"), Float = type("float");
    return general(perturb_size, "perturb_size", Float)
        .general(distance_metric, "distance_metric", distance_metrics())
        .general(perturb_features, "perturb_features", type("list"), false,
                 py::reinterpret_borrow<py::object>(features))
        .general(perturb_method, "perturb_method", perturb_methods())
        .general(immu_feature, "immu_feature", none_or(features))
        .general(resilience_method, "resilience_method", resilience_methods())
        .general(n_clusters, "n_clusters", Int)
        .general(alpha, "alpha", Float)
        .general(psi_buckets, "psi_buckets", psi_bucketings())
        .general(original_scale, "original_scale", type("bool"))
        .general(figsize, "figsize", type("tuple"));
  }

  // A view that takes either of several arguments (one feature or a pair): the values, their
  // names and what each allows (a list of values or a type) in parallel lists; `required` asks
  // for at least one of them; `members` are the allowed items of a list-valued one.
  Checks &view_group(const char *show, py::list values, py::list names, py::list allowed, bool required,
                     py::object members) {
    of_view(show).append(listed(std::move(values), std::move(names), std::move(allowed), py::bool_(required),
                                std::move(members)));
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

// ---------------------------------------------------------------- the cache rule

// The cache rule. self.<obj_attr> is what build() made from `params`, kept beside them in
// self.<params_attr>; it is made again when none is held or the parameters changed. Object and
// parameters are stored together, and only once build has returned: a build that fails leaves
// the previous pair (or none) in place, and the next request tries again instead of reusing an
// object that was never finished, or the previous object under the new parameters. Returns the
// held object.
template <class Build>
py::object kept(py::handle self, const char *obj_attr, const char *params_attr, py::dict params, Build &&build) {
  if (py::hasattr(self, obj_attr)) {
    bool changed = py::hasattr(self, params_attr) && py::object(self.attr(params_attr)).not_equal(params);
    if (!changed) return self.attr(obj_attr);
  }
  py::object made = build();
  self.attr(obj_attr) = made;
  self.attr(params_attr) = params;
  return made;
}

// The cache rule for an object of one kind whose parameters are not its constructor's arguments:
// build() makes and fits it; it is held in self.<kind>_obj beside self.<kind>_params.
template <class Build>
py::object cached(py::handle self, const std::string &kind, py::dict params, Build &&build) {
  const std::string obj_attr = kind + "_obj", params_attr = kind + "_params";
  return kept(self, obj_attr.c_str(), params_attr.c_str(), params, std::forward<Build>(build));
}

// The desk's cached object of one kind ("accuracy", "overfit" ...): self.<kind>_obj, built from
// the parameters kept in self.<kind>_params, as cls(**params) fitted with fit(**fit_data), under
// the cache rule above. Returns the held object.
inline py::object fitted(py::handle self, const std::string &kind, py::handle cls, py::handle fit_data,
                         py::dict params) {
  return cached(self, kind, params, [&] {
    py::object made = cls(**params);
    made.attr("fit")(**py::reinterpret_borrow<py::dict>(fit_data));
    return made;
  });
}

// A parameter dictionary with its keys in the given order.
inline py::dict params_of(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

// ---------------------------------------------------------------- views several desks serve

// The robustness and resilience views take the same arguments on every desk that serves them
// (DiagnoseAPI with a diagnoser, CompareAPI with a comparator); their signatures are declared
// here once. `build` brings the cached object up to date and returns it (the cache rule above);
// the docs are the builder's and each view's, in the order of the functions.
struct ViewDocs {
  const char *build, *first, *second;
};

// _robustness(perturb_features, perturb_method, perturb_size, metric), robustness_perf(..., figsize)
// and robustness_perf_worst(..., alpha, figsize).
template <class Build, class Perf, class Worst>
void def_robustness_views(ClassBuilder &cls, Build build, Perf perf, Worst perf_worst, const ViewDocs &doc) {
  auto a = py::arg("perturb_features"), b = py::arg("perturb_method"), c = py::arg("perturb_size"),
       d = py::arg("metric");
  cls.def("_robustness", build, a, b, c, d, doc.build)
      .def("robustness_perf", perf, a, b, c, d, py::arg("figsize"), doc.first)
      .def("robustness_perf_worst", perf_worst, a, b, c, d, py::arg("alpha"), py::arg("figsize"), doc.second);
}

// _resilience(immu_feature, resilience_method, metric), resilience_perf(..., figsize) and
// resilience_distance(..., alpha, n_clusters, psi_buckets, distance_metric, figsize).
template <class Build, class Perf, class Distance>
void def_resilience_views(ClassBuilder &cls, Build build, Perf perf, Distance distance, const ViewDocs &doc) {
  auto a = py::arg("immu_feature"), b = py::arg("resilience_method"), c = py::arg("metric");
  cls.def("_resilience", build, a, b, c, doc.build)
      .def("resilience_perf", perf, a, b, c, py::arg("figsize"), doc.first)
      .def("resilience_distance", distance, a, b, c, py::arg("alpha"), py::arg("n_clusters"), py::arg("psi_buckets"),
           py::arg("distance_metric"), py::arg("figsize"), doc.second);
}

// ---------------------------------------------------------------- tables and results

// A named pandas series.
inline py::object series(py::handle values, py::handle name) {
  return G("pd").attr("Series")(values, "name"_a = name);
}

// Named series side by side, aligned by row position; each column keeps its own element type.
inline py::object side_by_side(py::list columns) { return G("pd").attr("concat")(columns, "axis"_a = 1); }
inline py::object side_by_side(py::object left, py::object right) { return side_by_side(listed(left, right)); }

// The feature or the pair of features a view draws: uni_feature alone, or the first two names of
// bi_features when given (one name is too few: a QuibError).
inline std::pair<py::object, py::object> feature_pair(py::object uni_feature, py::handle bi_features) {
  if (bi_features.is_none()) return {std::move(uni_feature), py::none()};
  if (py::len(bi_features) < 2) raise("QuibError", "bi_features should hold two feature names.");
  return {bi_features[py::int_(0)], bi_features[py::int_(1)]};
}

// What pipeline.get_data returns (features, target, sample weights), unpacked as the interpreter
// unpacks three values, with its messages.
inline py::tuple three_values(py::handle values) {
  py::tuple items = py::tuple(py::list(py::reinterpret_borrow<py::object>(values)));
  if (items.size() > 3) throw py::value_error("too many values to unpack (expected 3)");
  if (items.size() < 3) {
    throw py::value_error(py::str("not enough values to unpack (expected 3, got {})").format(items.size()).cast<std::string>());
  }
  return items;
}

// The pipeline's mapping to original units when the caller asks for them, else None.
inline py::object scaler_of(py::handle self, py::object original_scale) {
  return py::bool_(original_scale) ? py::object(self.attr("transform_original")) : py::object(py::none());
}

// What a view returns: its figure (None for a table alone) and its table (a frame, or a
// dictionary of frames).
inline py::object result(py::object figure, py::object data) {
  return G("TestResult")("figure"_a = figure, "data"_a = data);
}

// Columns joined into one array first, so that the frame's columns share one element type.
inline py::object column_frame(std::initializer_list<py::object> columns, py::list names) {
  py::object np = G("np");
  py::list blocks;
  for (const auto &c : columns) blocks.append(np.attr("asarray")(c).attr("reshape")(-1, 1));
  return G("pd").attr("DataFrame")(np.attr("hstack")(blocks), "columns"_a = names);
}

// Curves drawn by a renderer ("x" and "y": one entry per curve) as one table: a single curve
// gives two columns; several are stacked with their position in a "Group" column, rows numbered
// from 0.
inline py::object stacked_curves(py::handle curves, py::object first, py::object height) {
  py::list xs(curves["x"]);
  py::list ys(curves["y"]);
  if (xs.size() == 1) return column_frame({xs[0], ys[0]}, listed(first, height));
  py::object np = G("np");
  py::list names = listed(first, height, "Group");
  py::list frames;
  for (size_t i = 0; i < xs.size(); ++i) {
    py::object group = np.attr("full")(py::len(xs[i]), py::int_(i));
    frames.append(column_frame({xs[i], ys[i], group}, names));
  }
  if (frames.empty()) return G("pd").attr("DataFrame")("columns"_a = names);
  return G("pd").attr("concat")(frames).attr("reset_index")("drop"_a = true);
}

}  // namespace quib::desk
