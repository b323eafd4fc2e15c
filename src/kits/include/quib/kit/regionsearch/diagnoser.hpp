// The region search kit, the diagnoser's side: what frailzone.cpp and overfit.cpp call to
// build their classes. Settings kept as given (`keep`), fit(x, y, train_idx, test_idx, ...)
// recording the data then building and running the searcher (`diagnoser_fit`, `fit_searcher`),
// and the documented methods registered once (`def_diagnoser`, `def_searcher_init`,
// `def_get_index`).
//
// Layers: kernels < boundaries < companions < kits. This header belongs to the region search kit,
// above its core (core.hpp: the search) and its views (views.hpp); it hands the rows to a
// searcher as row sets (quib/kit/rowset.hpp) and calls no kernel itself. `bind` binds, on a region
// search module, the libraries and the companion names (through their link headers) that the kit
// and the module look up when they run.
#pragma once

#include <quib/diagnoser/base.hpp>
#include <quib/distances.hpp>
#include <quib/exceptions.hpp>
#include <quib/metrics.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>
#include <quib/kit/regionsearch/core.hpp>
#include <quib/rows_py.hpp>
#include <quib/kit/rowset.hpp>
#include <quib/utils.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace quib::regionsearch {
namespace py = pybind11;

// What every region search module binds when it loads: numpy, pandas, scipy (with its
// statistics), matplotlib for the figures, and the companions' base diagnoser, scoring lookup,
// distances, result record, tick scaling and exceptions.
inline void bind(py::module_ &m) {
  py::module_::import("scipy.stats");
  quib::import_as(m, "scipy", "scipy");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "copy", "copy");
  quib::import_as(m, "plt", "matplotlib.pylab");
  quib::import_from(m, "matplotlib.colors", "LinearSegmentedColormap");
  quib::import_from(m, link::diagnoser::base::BaseDiagnoser);
  quib::import_from(m, link::metrics::get_scoring_metric);
  quib::import_from(m, link::distances::calculate_distance);
  quib::import_from(m, link::utils::TestDataResult);
  quib::import_from(m, link::plots::scale_plot_ticks);
  quib::import_from(m, link::exceptions::QuibInfo);
  quib::import_from(m, link::exceptions::QuibError);
}

// Stores settings on `self` as they are given (the estimator contract), in order.
inline void keep(py::handle self, std::initializer_list<std::pair<const char *, py::handle>> settings) {
  for (const auto &[name, value] : settings) self.attr(name) = value;
}

// Hands a diagnoser's training and test rows to its searcher. When `own` (the searcher's fit is
// the module's own), `own_fit` receives them as positions into the diagnoser's data, cut only
// where read; else the searcher's fit receives them cut (train_x, train_y, test_x, test_y,
// train_pred, test_pred, the two sample weights and feature_names, then `extra`). The
// predictions are the probabilities where the searcher's metric needs them.
inline py::object fit_searcher(py::handle diagnoser, py::handle searcher, bool own,
                               const std::function<py::object(const RowSet &, const RowSet &)> &own_fit,
                               py::dict extra) {
  py::object x = diagnoser.attr("x"), y = diagnoser.attr("y"), w = diagnoser.attr("sample_weight");
  py::object tr = diagnoser.attr("train_idx"), te = diagnoser.attr("test_idx");
  py::object pred = py::bool_(searcher.attr("needs_proba")) ? diagnoser.attr("pred_proba") : diagnoser.attr("pred");
  if (own) {
    auto columns = std::make_shared<rowset::TableColumns>(x);
    // The base diagnoser bounded the positions in this fit: the sets take them as they are.
    const py::ssize_t rows = py::len(x);
    auto tr_smallest = rowset::checked_smallest(diagnoser, "train_idx", tr, rows);
    auto te_smallest = rowset::checked_smallest(diagnoser, "test_idx", te, rows);
    return own_fit(RowSet::subset(x, y, pred, w, tr, columns, tr_smallest),
                   RowSet::subset(x, y, pred, w, te, columns, te_smallest));
  }
  using rows::take_or_none;
  py::dict kw;
  for (auto [side, idx] : {std::make_pair("train", tr), std::make_pair("test", te)}) {
    const std::string s(side);
    kw[py::str(s + "_x")] = take_or_none(x, idx);
    kw[py::str(s + "_y")] = take_or_none(y, idx);
    kw[py::str(s + "_pred")] = take_or_none(pred, idx);
    kw[py::str(s + "_sample_weight")] = take_or_none(w, idx);
  }
  kw["feature_names"] = diagnoser.attr("feature_names");
  for (auto item : extra) kw[item.first] = item.second;
  return searcher.attr("fit")(**kw);
}

// The diagnoser's fit(x, y, train_idx, test_idx, ...): `Before(self, train_idx, test_idx)`
// refuses what it can before anything is recorded, the base diagnoser (the caller's module name
// BaseDiagnoser) records the data, then `Search(self)` builds the searcher and runs it.
template <void (*Before)(py::object, py::object, py::object), void (*Search)(py::object)>
py::object diagnoser_fit(py::object self, py::object x, py::object y, py::object train_idx, py::object test_idx,
                         py::object prediction, py::object prediction_proba, py::object sample_weight,
                         py::object feature_names, py::object feature_types, py::object target_name,
                         py::object predict_name) {
  Before(self, train_idx, test_idx);
  quib::G("BaseDiagnoser").attr("fit")(self, x, y, prediction, prediction_proba, train_idx, test_idx, sample_weight,
                                       feature_names, feature_types, target_name, predict_name);
  Search(self);
  return py::none();
}

// The methods every region-search diagnoser has, with their documented arguments; `kind` names
// its regions in their docs ("weak", "overfit").
struct DiagnoserMethods {
  py::object (*target_idx)(py::object);
  py::object (*result)(py::object);
  py::object (*distance)(py::object, py::object, py::object, py::object);
  py::object (*shift)(py::object, py::object, py::object);
  py::object (*marginal)(py::object);
  py::object (*plot_marginal)(py::object, py::object, py::object, py::object);
  const char *kind;
};

template <void (*Before)(py::object, py::object, py::object), void (*Search)(py::object), class Builder>
Builder &def_diagnoser(Builder &b, const DiagnoserMethods &m) {
  py::object none = py::none();
  const std::string k(m.kind);
  // Each doc is a temporary that lives through its def, which copies it.
  b.def("fit", &diagnoser_fit<Before, Search>, py::arg("x"), py::arg("y"), py::arg("train_idx"), py::arg("test_idx"),
        py::arg("prediction") = none, py::arg("prediction_proba") = none, py::arg("sample_weight") = none,
        py::arg("feature_names") = none, py::arg("feature_types") = none, py::arg("target_name") = none,
        py::arg("predict_name") = none, ("Record the data and search its " + k + " regions.").c_str());
  b.def("get_target_idx", m.target_idx,
        ("Positions, among the searched rows, of the rows inside the " + k + " regions, region by region.").c_str());
  b.def("get_result", m.result, ("The " + k + "-region table with the threshold.").c_str());
  b.def("get_distance", m.distance, py::arg("psi_buckets") = "uniform", py::arg("distance_metric") = "PSI",
        py::arg("compare_to") = "remaining",
        ("Features ranked by the distance between their " + k + " rows and the other (or all) rows, ten "
         "largest first.").c_str());
  b.def("get_shift", m.shift, py::arg("show_feature") = none, py::arg("compare_to") = "remaining",
        ("The " + k + " rows and the rows they are compared with as one labelled table, for a shift plot.").c_str());
  b.def("get_marginal", m.marginal, "Everything the marginal plot draws.");
  b.def_static("plot_marginal", m.plot_marginal, py::arg("diagnose_result"), py::arg("grid") = 1000,
               py::arg("scaler") = none, py::arg("figsize") = py::make_tuple(6, 6),
               ("Draw the " + k + " regions over the curve of their values (one feature) or as a map "
                "(two features), above the feature densities.").c_str());
  return b;
}

// The constructor of a histogram searcher: init(self, estimator=None, slice_features=None,
// task_type=None, threshold=1.2, min_samples=30, bins=10, metric=None).
template <class Builder, class Init>
Builder &def_searcher_init(Builder &b, Init init) {
  py::object none = py::none();
  return b.def_init(init, py::arg("estimator") = none, py::arg("slice_features") = none, py::arg("task_type") = none,
                    py::arg("threshold") = 1.2, py::arg("min_samples") = 30, py::arg("bins") = 10,
                    py::arg("metric") = none);
}

// A searcher's get_index(x, lb1, ub1, lb2=None, ub2=None, right=False).
template <class Builder, class GetIndex>
Builder &def_get_index(Builder &b, GetIndex get_index) {
  py::object none = py::none();
  return b.def("get_index", get_index, py::arg("x"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none,
               py::arg("ub2") = none, py::arg("right") = false,
               "Positions of the values of x inside the slice, ascending; the upper bound only when right.");
}

}  // namespace quib::regionsearch
