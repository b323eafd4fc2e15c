// The region search kit, its core: the search shared by the diagnosers that look for regions of
// one or two features where a model does badly: weak spots (frailzone), overfit regions
// (overfit), and any later search over equal-width bins of one or two features.
//
// Layers: kernels (quib/kernels/*, no Python types) < boundaries (quib/<family>_py.hpp: check the
// arguments, run a kernel) < kits (this one, quib/kit/rowset.hpp, the desk kit ...): the kit builds
// on the binning and row boundaries and never calls a kernel itself. The kit is three headers:
//
//   core.hpp       (this one) the records, the membership rule, the 1-D/2-D search driven by a
//                  scorer, the recount;
//   views.hpp      what a fitted search shows: the region table, the rows of the regions, the
//                  distance and shift views, the marginal figure;
//   diagnoser.hpp  the diagnoser's side: settings, fit, and the documented methods registered
//                  once for frailzone and overfit.
//
// A search runs in three steps here:
//
//   1. Scoring set-up (`configure`): reads the metric's (name, sign, function, needs_proba,
//      additive) into the searcher and stores the threshold factor, inverted where a larger
//      score is better. The absolute threshold is the searcher's own business (the weak-spot
//      search scales the whole set's score, the overfit search the training score's gap).
//   2. The search (`search1d`, `search2d`): equal-width bins of the searched column (`Edges`),
//      every bin scored by the caller's `Scorer`, the bins that pass the test (`passes`: sign x
//      value <= sign x threshold, NaN never) joined into runs of neighbours, runs with fewer than
//      min_samples rows dropped, and each kept run's bins folded into one rule. Two features
//      search the second feature inside each bin of the first.
//   3. The recount (`recount`): every region's rows in the training and the test set under the
//      one membership rule (`Regions`), handed to the caller to score; the records come back
//      sorted by gap (largest first, equal gaps in their order, NaN gaps last) and become the
//      region table (views.hpp). The shared settings are checked by args::region_search before
//      the searcher is built.
//
// A new search writes its Scorer (bins and intervals of the searched column), its absolute
// threshold, its recount scoring (the callback of `recount`) and its FigureStyle; the rest is
// in the kit.
//
// The membership rule: a region holds lb <= value < ub on each slice feature, closed at the top
// (value <= ub) where ub is the largest value of the column among the rows the search scanned:
// all searched rows for the first feature, the searched rows inside the first interval for the
// second. It is decided on the searched set and then applied to any rows.
//
// Records are plain dicts, as the diagnosers document them: a region {"lb1", "ub1"[, "lb2",
// "ub2"]}, a rule {"splits": {"f0": {"lb", "ub"}[, "f1": ...]}, "values", "counts"}.
//
// The kit imports no module of the package: numpy, the percentile function, the scoring
// configuration and the like come in as arguments or from the caller's module (quib::G).
#pragma once

#include <quib/args.hpp>
#include <quib/auc_py.hpp>
#include <quib/binning_py.hpp>
#include <quib/boxes_py.hpp>
#include <quib/messages.hpp>
#include <quib/metric_table.hpp>
#include <quib/py.hpp>
#include <quib/rows_py.hpp>
#include <quib/kit/rowset.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quib::regionsearch {
namespace py = pybind11;
using rowset::RowSet;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- records

inline py::dict bounds(py::handle lb, py::handle ub) {
  py::dict b;
  b["lb"] = lb;
  b["ub"] = ub;
  return b;
}

// The splits of a slice: "f0" (and "f1" with two features).
inline py::dict splits(bool two, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict s;
  s["f0"] = bounds(lb1, ub1);
  if (two) s["f1"] = bounds(lb2, ub2);
  return s;
}

inline py::dict rule_record(py::dict slice_splits, py::handle value, py::handle count) {
  py::dict rule;
  rule["splits"] = slice_splits;
  rule["values"] = value;
  rule["counts"] = count;
  return rule;
}

inline py::dict region_record(bool two, py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict region;
  region["lb1"] = lb1;
  region["ub1"] = ub1;
  if (two) {
    region["lb2"] = lb2;
    region["ub2"] = ub2;
  }
  return region;
}

// ---------------------------------------------------------------- scoring set-up and the test

// Stores on `self` the metric's score_name, score_sign, scoring_func and needs_proba (and
// is_metric_additive when `keep_additive`) from `config`, what get_scoring_metric returned, and
// the threshold factor: 1 / threshold where a larger score is better and the factor is
// positive, so that the stored factor always points to the worse side.
inline void configure(py::handle self, py::handle config_in, py::handle threshold, bool keep_additive) {
  py::list config(py::reinterpret_borrow<py::object>(config_in));
  if (config.size() != 5) {
    throw py::value_error(config.size() > 5 ? std::string("too many values to unpack (expected 5)")
                                            : "not enough values to unpack (expected 5, got " +
                                                  std::to_string(config.size()) + ")");
  }
  args::threshold(threshold);
  self.attr("score_name") = config[0];
  self.attr("score_sign") = config[1];
  self.attr("scoring_func") = config[2];
  self.attr("needs_proba") = config[3];
  if (keep_additive) self.attr("is_metric_additive") = config[4];
  py::object t = py::reinterpret_borrow<py::object>(threshold);
  py::int_ zero(0);
  self.attr("threshold") = py::object(config[1]) > zero && t > zero ? py::object(py::int_(1) / t) : t;
}

// The test of a slice: sign x value <= sign x threshold_value; a NaN value never passes.
inline bool passes(py::handle sign, py::handle value, py::handle threshold_value) {
  py::object s = py::reinterpret_borrow<py::object>(sign);
  return (s * value) <= (s * threshold_value);
}

inline bool passes(py::handle self, py::handle value) {
  return passes(self.attr("score_sign"), value, self.attr("threshold_value"));
}

inline bool two_features(py::handle self) { return py::len(self.attr("fidx")) > 1; }

// get_index: positions of the values of x in [lb, ub) ([lb, ub] when right), ascending; the
// second pair of bounds applies with two slice features (x is then the second feature).
inline py::object get_index(py::handle np, bool two, py::handle x, py::handle lb1, py::handle ub1, py::handle lb2,
                            py::handle ub2, bool right) {
  py::handle lb = two ? lb2 : lb1, ub = two ? ub2 : ub1;
  py::object v = np.attr("asarray")(x);
  py::object upper = right ? v.attr("__le__")(ub) : quib::lt(v, ub);
  return np.attr("where")(quib::ge(v, lb) & upper)[py::int_(0)];
}

// ---------------------------------------------------------------- AUC without a call per slice

// Whether `func` is the package's own AUC, which the searches score natively where they can.
inline bool own_auc(py::handle func) {
  const metrics::NativeMetric *m = metrics::of_function(func, true);
  return m != nullptr && std::string(m->name) == "AUC";
}

// Labels and scores as float64 when both are numeric one-dimensional arrays of one length;
// anything else is the scoring function's to judge.
inline std::optional<std::pair<darray, darray>> auc_arrays(py::handle np, py::handle y, py::handle pred) {
  auto numeric = [](py::handle a) {
    if (!py::isinstance<py::array>(a)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(a);
    const char k = arr.dtype().kind();
    return arr.ndim() == 1 && (k == 'b' || k == 'i' || k == 'u' || k == 'f');
  };
  if (!numeric(y) || !numeric(pred) || py::len(y) != py::len(pred)) return std::nullopt;
  return std::make_pair(darray::ensure(np.attr("asarray")(y, "dtype"_a = "float64")),
                        darray::ensure(np.attr("asarray")(pred, "dtype"_a = "float64")));
}

// The rows of a set in ascending order of score, with their labels, for the package's own AUC
// without weights: one sort, after which the AUC of any groups of the rows comes from one walk in
// that order (bin_auc), the whole set's among them, and no group is sorted again.
struct Ranking {
  larray ascending;       // the row at each place
  darray labels, probs;   // the labels and scores at each place

  // Nothing unless `func` is the package's own AUC, there are no weights and y and pred are
  // numeric one-dimensional arrays of one length; the function is then the caller's to call.
  static std::optional<Ranking> of(py::handle np, py::handle func, py::handle y, py::handle pred, py::handle w) {
    if (!w.is_none() || !own_auc(func)) return std::nullopt;
    auto arrays = auc_arrays(np, y, pred);
    if (!arrays) return std::nullopt;
    Ranking r;
    // One threaded sort that carries the labels and scores along; rows are placed on first need.
    binning::Ranked ranked = binning::rank_rows(arrays->second, arrays->first, py::none(), false);
    r.ascending = ranked.order;
    r.labels = ranked.labels;
    r.probs = ranked.scores;
    // The walk takes labels 0 and 1 and finite scores (NaN sorts last): anything else is the
    // function's to answer.
    const py::ssize_t n = r.size();
    if (n > 0 && !(std::isfinite(r.probs.at(0)) && std::isfinite(r.probs.at(n - 1)))) return std::nullopt;
    if (!rows::all_zero_one(r.labels)) return std::nullopt;
    return r;
  }

  py::ssize_t size() const { return ascending.size(); }

  // The AUC of each group of places (`bin_of`, one per place: a group in [0, nbins) or -1), and
  // with `whole` the whole set's last, from one walk.
  std::optional<darray> groups(py::handle bin_of, py::ssize_t nbins, bool whole = false) const {
    return auc::bin_auc(labels, probs, bin_of, nbins, whole);
  }

  // The whole set's AUC (NaN without rows), or nothing as for groups.
  std::optional<double> whole(py::handle np) const {
    if (size() == 0) return kNaN;
    auto v = groups(np.attr("zeros")(size(), "dtype"_a = "int64"), 1);
    if (!v) return std::nullopt;
    return v->at(0);
  }

  // The place of each row (the inverse of `ascending`), found on first use.
  const larray &places(py::handle np) const {
    if (!place_of_) {
      py::object p = np.attr("empty_like")(ascending);
      p[ascending] = np.attr("arange")(size());
      place_of_ = larray::ensure(p);
    }
    return *place_of_;
  }

  // The AUC of the rows `local` (positions among the ranked rows): their places in order, so that
  // only they are walked; NaN without rows, nothing as for groups.
  std::optional<double> of_rows(py::handle np, const larray &local) const {
    return auc_at(np, labels, probs, larray::ensure(rows::take_checked(places(np), local)));
  }

  // The AUC of the rows at `at` (places among labels and probs, any order).
  static std::optional<double> auc_at(py::handle np, const darray &labels, const darray &probs, const larray &at) {
    if (at.size() == 0) return kNaN;
    larray sorted = larray::ensure(np.attr("sort")(at));
    auto v = auc::bin_auc(rows::take_checked(labels, sorted), rows::take_checked(probs, sorted),
                              np.attr("zeros")(at.size(), "dtype"_a = "int64"), 1);
    if (!v) return std::nullopt;
    return v->at(0);
  }

 private:
  mutable std::optional<larray> place_of_;
};

// func(y, pred, sample_weight=w) where func is the package's own AUC and there are no weights:
// one sort of the rows by score and one walk, the same number bit for bit without the
// function's checks and repeated sorts; nothing for any other call, which the caller makes.
inline std::optional<py::object> quick_auc(py::handle np, py::handle func, py::handle y, py::handle pred,
                                           py::handle w) {
  auto ranking = Ranking::of(np, func, y, pred, w);
  if (!ranking) return std::nullopt;
  auto v = ranking->whole(np);
  if (!v) return std::nullopt;
  return py::object(py::float_(*v));
}

// ---------------------------------------------------------------- membership

// positions[offsets[k]:offsets[k + 1]].
inline larray group(const larray &offsets, const larray &positions, py::ssize_t k) {
  return larray::ensure(positions[py::slice(offsets.at(k), offsets.at(k + 1), 1)]);
}

// The largest second value among the searched rows of each first-feature bin a two-feature
// search scored, keyed by the bin's bounds as its regions record them, so that the recount closes
// their rectangles without another pass over the rows. Kept only when every bin holds exactly the
// rows the membership rule finds in its interval: edges that rise strictly, the first at or below
// the column's smallest value, the last at or above its largest, no inner edge on the largest
// (there the rule closes an interval that the bins leave open).
struct BinTops {
  double max1 = kNaN;  // the searched column's largest value, which closes the first intervals
  std::vector<double> lb1, ub1, max2;
  // The first feature's edges and each kept bin's place among them, so that a set the search did
  // not place (the weak-spot search's other set) is placed in the same bins as np.digitize places
  // it against the inner edges: every row of a bin's rectangles lies in that bin.
  darray edges1;
  std::vector<py::ssize_t> bin;
  // Each row's bin among those edges, of the searched set and of the other set, when the search
  // placed them: the recount then reads each set's rows once, in order, each row tested against the
  // rectangles of its own bin only.
  std::optional<larray> row_bins, other_row_bins;

  py::ssize_t nbins() const { return std::max<py::ssize_t>(edges1.size() - 1, 0); }

  // Each row's bin of `values` (one per row of a set) by that placing.
  std::optional<larray> place(const darray &values) const {
    if (edges1.size() < 2) return std::nullopt;
    return larray::ensure(binning::assign_bins(values, edges1, true, true)[0]);
  }

  // The bin whose bounds are [lb, ub) of the first feature, when there was one.
  std::optional<std::size_t> of(double lb, double ub) const {
    for (std::size_t t = 0; t < lb1.size(); ++t) {
      if (lb1[t] == lb && ub1[t] == ub) return t;
    }
    return std::nullopt;
  }
};

// Region bounds with their closing flags, decided on the searched rows' slice columns.
struct Regions {
  bool two = false;
  darray lb1, ub1, lb2, ub2;
  py::array_t<bool> closed1, closed2;
  std::vector<std::size_t> bin_of;  // each region's bin among the search's BinTops, when all have one

  // `searched1` is ignored with one feature; `max1`, when given, is the largest value of
  // `searched0`, known already.
  Regions(py::handle records, bool two_features, py::handle searched0, py::handle searched1,
          const double *max1 = nullptr, const BinTops *tops = nullptr)
      : two(two_features) {
    const py::ssize_t n = py::len(records);
    lb1 = darray(n), ub1 = darray(n), lb2 = darray(n), ub2 = darray(n);
    auto value = [](py::handle h) { return py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>(); };
    py::ssize_t i = 0;
    for (py::handle r : records) {
      lb1.mutable_data()[i] = value(r["lb1"]);
      ub1.mutable_data()[i] = value(r["ub1"]);
      lb2.mutable_data()[i] = two ? value(r["lb2"]) : 0.0;
      ub2.mutable_data()[i] = two ? value(r["ub2"]) : 0.0;
      ++i;
    }
    // Every rectangle inside a bin the search scored: its largest second value is known.
    if (two && tops != nullptr && max1 != nullptr && tops->max1 == *max1) {
      for (py::ssize_t r = 0; r < n; ++r) {
        auto t = tops->of(lb1.at(r), ub1.at(r));
        if (!t) break;
        bin_of.push_back(*t);
      }
    }
    const bool all_known = two && py::ssize_t(bin_of.size()) == n;
    if (!all_known) bin_of.clear();
    py::tuple closed = boxes::close_boxes(searched0, lb1, ub1,
                                            two && !all_known ? searched1 : py::handle(py::none()), lb2, ub2, max1);
    closed1 = closed[0].cast<py::array_t<bool>>();
    closed2 = closed[1].cast<py::array_t<bool>>();
    if (all_known) {
      for (py::ssize_t r = 0; r < n; ++r) closed2.mutable_data()[r] = ub2.at(r) == tops->max2[bin_of[std::size_t(r)]];
    }
  }

  py::ssize_t size() const { return lb1.size(); }

  // The rows of `values0` (and `values1`) inside each region: (offsets, positions), the rows of
  // region r being positions[offsets[r]:offsets[r + 1]], ascending.
  std::pair<larray, larray> members(py::handle values0, py::handle values1) const {
    py::tuple found = boxes::box_members(values0, lb1, ub1, closed1, two ? values1 : py::handle(py::none()), lb2,
                                           ub2, closed2);
    return {larray::ensure(found[0]), larray::ensure(found[1])};
  }

  // As members, for a set whose rows the search placed in its bins (`row_bins`, one per row: the
  // bin among `nbins` whose edges hold every row of its rectangles; `edge_bin` the bin of each
  // BinTops entry): one pass over the rows, each tested against its own bin's rectangles. Nothing
  // where the lengths or the bins do not fit.
  std::optional<std::pair<larray, larray>> placed_members(const larray &row_bins, py::ssize_t nbins,
                                                          const std::vector<py::ssize_t> &edge_bin,
                                                          const darray &values0, const darray &values1) const {
    const py::ssize_t n = size();
    if (!two || py::ssize_t(bin_of.size()) != n || values0.size() != values1.size() ||
        row_bins.size() != values0.size()) {
      return std::nullopt;
    }
    std::vector<kernels::Box> all(static_cast<std::size_t>(n));
    std::vector<std::int64_t> group(static_cast<std::size_t>(n));
    for (py::ssize_t r = 0; r < n; ++r) {
      if (bin_of[std::size_t(r)] >= edge_bin.size()) return std::nullopt;
      kernels::Box &box = all[std::size_t(r)];
      box.lb1 = lb1.at(r), box.ub1 = ub1.at(r), box.closed1 = closed1.at(r);
      box.lb2 = lb2.at(r), box.ub2 = ub2.at(r), box.closed2 = closed2.at(r);
      group[std::size_t(r)] = std::int64_t(edge_bin[bin_of[std::size_t(r)]]);
    }
    return boxes::grouped_box_members(row_bins, nbins, values0, values1, group, all);
  }
};


// ---------------------------------------------------------------- bin edges

// Equal-width edges of the searched column as np.histogram cuts them: min(bins, distinct
// values) bins over [lo, hi], in the dtype of `original` (the column as given; `floats` is the
// same column as contiguous float64, `known` its extremes when already taken).
struct Edges {
  py::object edges;  // as numpy returns them
  darray e;
  double lo = 0, hi = 0;
  py::ssize_t nb = 0;
  bool strict = true;  // edges rise strictly: every row lies in one bin
  bool closed_top() const { return hi == e.at(nb); }
};

// `not_finite`, when given, is the QuibError message for a column whose range is not finite
// (else numpy's own error).
inline Edges histogram_edges(py::handle np, py::handle original, const darray &floats, py::handle bins,
                             const kernels::ValueRange *known, const char *not_finite = nullptr);

// The same edges from the column's summary alone: its extremes and its distinct values counted up
// to n = args::bins(bins). Where the extremes decide the edges (binning::range_decides_edges), such
// a column may be handed over as an empty float64 array.
inline Edges summary_edges(py::handle np, py::handle original, long n, double lo, double hi, std::size_t distinct,
                           const char *not_finite = nullptr) {
  if (not_finite != nullptr && !(std::isfinite(lo) && std::isfinite(hi))) quib::raise("QuibError", not_finite);
  Edges out;
  out.edges = binning::histogram_edges(np, original, py::int_(std::min<long>(n, long(distinct))), lo, hi);
  out.e = quib::as_double(out.edges);
  out.lo = lo, out.hi = hi;
  out.nb = out.e.size() - 1;
  for (py::ssize_t k = 0; k < out.nb; ++k) out.strict = out.strict && out.e.at(k) < out.e.at(k + 1);
  return out;
}

inline Edges histogram_edges(py::handle np, py::handle original, const darray &floats, py::handle bins,
                             const kernels::ValueRange *known, const char *not_finite) {
  const long n = args::bins(bins);
  auto [lo, hi, distinct] = binning::column_summary(floats, std::size_t(n), known);
  return summary_edges(np, original, n, lo, hi, distinct, not_finite);
}

// The searched columns (the first two slice positions) of a set whose rows hold a missing value
// cannot be cut into bins: the refusal names the feature, so that the user knows what to fill.
inline void refuse_missing(const RowSet &set, py::handle fidx, py::handle feature_names) {
  py::ssize_t k = 0;
  for (py::handle j : fidx) {
    if (k++ == 2) break;
    if (!set.range(j).nan) continue;
    py::object name = feature_names.is_none() ? py::reinterpret_borrow<py::object>(j) : py::object(feature_names[j]);
    quib::raise("QuibError", py::str(messages::MISSING_SLICE_VALUES).attr("__mod__")(py::make_tuple(name)).cast<std::string>());
  }
}

// ---------------------------------------------------------------- the search

// A slice's value (what the test reads, shown in its rule) and its number of rows (those that
// min_samples counts).
struct Slice {
  py::object value;
  std::int64_t count = 0;
};

// How one diagnoser scores the slices of the searched column. The weak-spot search scores the
// sliced set; the overfit search the test-minus-training gap, counting test rows.
struct Scorer {
  virtual ~Scorer() = default;
  // Every bin [e_k, e_(k+1)) of strictly rising edges, the top bin closed when `closed_top`.
  virtual std::vector<Slice> bins(const darray &edges, bool closed_top) = 0;
  // The rows in [lb, ub) ([lb, ub] when closed); `merged` for the rule of a kept region's bins.
  virtual Slice interval(double lb, double ub, bool closed, bool merged) = 0;
};

// What a search needs besides its scorer: the test and min_samples, and whether bins that pass
// join into runs (regions wider than a bin); without joining every passing bin is a region of
// its own, with no min_samples filter.
struct Settings {
  py::object sign, threshold_value;
  double min_samples = 0;
  bool join = true;

  static Settings of(py::handle self, bool join) {
    return {self.attr("score_sign"), self.attr("threshold_value"), args::min_samples(self.attr("min_samples")),
            join};
  }
};

// The regions and rules a search found, and the edges of its (first) feature.
struct Found {
  py::list regions, rules;
  py::object edges;
  BinTops tops;  // two features: see BinTops

  py::tuple as_tuple() const { return py::make_tuple(regions, rules, edges); }
};

// The one-feature search over the bins of `edges`: alone (two false), or as the second feature
// inside the first-feature interval [lb1, ub1]. Rules list the folded rules of the kept regions
// first, then the other bins' rules in bin order.
inline Found search1d(Scorer &scorer, const Edges &edges, const Settings &s, bool two, py::handle lb1,
                      py::handle ub1) {
  Found found;
  found.edges = edges.edges;
  const py::ssize_t nb = edges.nb;
  auto e = [&](py::ssize_t k) { return edges.e.at(k); };
  auto region = [&](double lo, double hi) {
    py::float_ flo(lo), fhi(hi);
    return two ? region_record(true, lb1, ub1, flo, fhi) : region_record(false, flo, fhi, py::none(), py::none());
  };
  auto rule = [&](double lo, double hi, const Slice &slice) {
    py::float_ flo(lo), fhi(hi);
    py::dict sp = two ? splits(true, lb1, ub1, flo, fhi) : splits(false, flo, fhi, py::none(), py::none());
    return rule_record(sp, slice.value, py::int_(slice.count));
  };

  std::vector<Slice> scored;
  if (edges.strict) {
    scored = scorer.bins(edges.e, edges.closed_top());
  } else {  // edges that rounding made equal: each bin by its own bounds
    for (py::ssize_t k = 0; k < nb; ++k) scored.push_back(scorer.interval(e(k), e(k + 1), edges.hi == e(k + 1), false));
  }
  std::vector<py::dict> bin_rules;
  std::vector<py::ssize_t> passed;
  for (py::ssize_t k = 0; k < nb; ++k) {
    bin_rules.push_back(rule(e(k), e(k + 1), scored[std::size_t(k)]));
    if (scored[std::size_t(k)].count > 0 && passes(s.sign, scored[std::size_t(k)].value, s.threshold_value)) {
      passed.push_back(k);
    }
  }
  if (!s.join) {
    for (py::ssize_t k : passed) found.regions.append(region(e(k), e(k + 1)));
    for (const auto &r : bin_rules) found.rules.append(r);
    return found;
  }

  // Runs of passing bins that share an edge: bins come in ascending order, and a bin joins the
  // run before it when its lower edge does not pass the run's upper edge.
  std::vector<std::pair<py::ssize_t, py::ssize_t>> runs;  // bins [first, stop)
  for (py::ssize_t k : passed) {
    if (!runs.empty() && e(k) <= e(runs.back().second)) {
      runs.back().second = std::max(runs.back().second, k + 1);
    } else {
      runs.emplace_back(k, k + 1);
    }
  }
  std::vector<bool> folded(std::size_t(nb), false);
  for (const auto &[first, stop] : runs) {
    std::int64_t count = 0;
    if (edges.strict) {
      for (py::ssize_t k = first; k < stop; ++k) count += scored[std::size_t(k)].count;
    } else {
      count = scorer.interval(e(first), e(stop), edges.hi == e(stop), false).count;
    }
    if (double(count) < s.min_samples) continue;
    const double rlb = std::max(edges.lo, e(first)), rub = std::min(edges.hi, e(stop));
    found.regions.append(region(rlb, rub));
    // The bins inside the clipped region fold into one rule for it.
    py::ssize_t lo = -1, hi = -1;
    for (py::ssize_t k = 0; k < nb; ++k) {
      if (e(k) >= rlb && e(k + 1) <= rub) {
        if (lo < 0) lo = k;
        hi = k;
        folded[std::size_t(k)] = true;
      }
    }
    if (lo < 0) continue;
    if (lo == hi) {
      found.rules.append(bin_rules[std::size_t(lo)]);
      continue;
    }
    found.rules.append(rule(e(lo), e(hi + 1), scorer.interval(e(lo), e(hi + 1), edges.hi == e(hi + 1), true)));
  }
  for (py::ssize_t k = 0; k < nb; ++k) {
    if (!folded[std::size_t(k)]) found.rules.append(bin_rules[std::size_t(k)]);
  }
  return found;
}

// One bin of the first feature in a two-feature search: its number of searched rows and their
// values of the second feature.
struct FirstBin {
  std::int64_t count = 0;
  py::object second = py::none();
  // Where `second` is left None: the extremes of the bin's second values (their np.min and
  // np.max), and the values themselves, taken only where a region's percentiles need them.
  py::object min2 = py::none(), max2 = py::none();
  std::function<py::object()> values;
  // Where set: the percentile of a score among the bin's second values (scipy's
  // percentileofscore, "weak" or "strict"), counted where the values lie.
  std::function<py::object(py::handle score, bool weak)> percentile;
};

// ---------------------------------------------------------------- pairs of bins

// The second feature's bins inside every first-feature bin of a two-feature search that scores
// per-row values: each first bin's second edges come from the extremes and distinct values of its
// searched rows (one pass over all of them), so that every pair of bins is summed in one pass per
// set (`totals`) and no bin's rows are cut for its bins. A bin whose second values reach zero (an
// extreme whose sign numpy's own scan decides) is cut for its edges; one whose values are not
// finite, or whose edges rounding made equal, is not scored from the pairs (`ready` false).
struct PairBins {
  struct Bin {
    bool ready = false;  // its bins are scored from the pairs
    Edges edges;
    std::size_t first = 0;  // its first pair among all
    py::object second = py::none();  // its searched second values, once cut
  };
  std::vector<Bin> bins;

  // `group_of`: the first bin (of `nb`) of each searched row, `second` their second values;
  // `cut(k)`: bin k's second values as an array of floats, when they are needed.
  PairBins(py::handle np, py::handle bins_arg, py::ssize_t nb, const larray &group_of, py::handle second,
           std::function<py::object(py::ssize_t)> cut, const char *not_finite = nullptr)
      : cut_(std::move(cut)), second_(py::reinterpret_borrow<py::object>(second)) {
    const long n = args::bins(bins_arg);
    const kernels::GroupSummaries sum = binning::group_summaries(group_of, nb, second, std::size_t(n));
    bins.resize(std::size_t(nb));
    py::object empty = np.attr("empty")(0, "dtype"_a = "float64");
    std::vector<double> all;
    std::vector<std::int64_t> offsets{0};
    closed_ = py::array_t<bool>(nb);
    std::size_t first = 0;
    for (py::ssize_t k = 0; k < nb; ++k) {
      Bin &b = bins[std::size_t(k)];
      const std::size_t g = std::size_t(k);
      const double lo = sum.min[g], hi = sum.max[g];
      if (sum.counts[g] > 0 && std::isfinite(lo) && std::isfinite(hi)) {
        if (binning::range_decides_edges(lo, hi)) {
          b.edges = summary_edges(np, empty, n, lo, hi, sum.distinct[g], not_finite);
        } else {
          py::object values = second_values(k);
          b.edges = histogram_edges(np, values, as_double(values), bins_arg, nullptr, not_finite);
        }
        b.ready = b.edges.strict;
      }
      b.first = first;
      if (b.ready) {
        for (py::ssize_t j = 0; j <= b.edges.nb; ++j) all.push_back(b.edges.e.at(j));
        first += std::size_t(b.edges.nb);
      }
      offsets.push_back(std::int64_t(all.size()));
      closed_.mutable_data()[k] = b.ready && b.edges.closed_top();
    }
    edges_ = darray(py::ssize_t(all.size()));
    std::copy(all.begin(), all.end(), edges_.mutable_data());
    offsets_ = larray(py::ssize_t(offsets.size()));
    std::copy(offsets.begin(), offsets.end(), offsets_.mutable_data());
  }

  // Bin k's searched second values, cut on first need.
  py::object second_values(py::ssize_t k) {
    Bin &b = bins[std::size_t(k)];
    if (b.second.is_none()) b.second = cut_(k);
    return b.second;
  }

  // Totals of the per-row `values` (weighted by `weights` unless None) over every pair of bins
  // of a set whose rows lie in the first bins `group_of`, with the second values `x`.
  kernels::BinTotals totals(const larray &group_of, py::handle x, py::handle values, py::handle weights) const {
    return binning::pair_totals(group_of, py::ssize_t(bins.size()), x, edges_, offsets_, closed_, values, weights);
  }

  // The first bin's record for the two-feature search, where it is scored from the pairs (`rows`:
  // its searched rows): its second values' extremes, the values themselves on first need, and the
  // percentiles of the regions' bounds counted on its rows where they lie. Its values are finite
  // (it is ready), so a percentile is NaN only for a NaN score, as scipy gives it.
  FirstBin first_bin(py::handle np, py::ssize_t k, const larray &rows) {
    Bin &b = bins[std::size_t(k)];
    FirstBin bin{rows.size(), b.second};
    if (b.second.is_none()) {
      bin.min2 = np.attr("float64")(b.edges.lo);
      bin.max2 = np.attr("float64")(b.edges.hi);
      bin.values = [this, k]() { return second_values(k); };
    }
    // The bin's values are gathered once, on the first percentile: each region of the bin asks
    // for two, and a gather reads most of the column for a tenth of its rows.
    auto values = std::make_shared<std::optional<darray>>();
    bin.percentile = [this, np = py::reinterpret_borrow<py::object>(np), rows, values](py::handle score, bool weak) {
      const double s = py::cast<double>(score);
      if (std::isnan(s)) return py::object(np.attr("float64")(kNaN));
      if (!*values) *values = darray::ensure(rows::take(second_floats(), rows));
      const double below = double(binning::values_below(**values, s, weak));
      return py::object(np.attr("float64")(below * (100.0 / double(rows.size()))));
    };
    return bin;
  }

 private:
  // The searched second values as floats, converted on first need.
  const darray &second_floats() {
    if (!second_floats_) second_floats_ = darray::ensure(second_);
    return *second_floats_;
  }

  std::function<py::object(py::ssize_t)> cut_;
  py::object second_;
  std::optional<darray> second_floats_;
  darray edges_;
  larray offsets_;
  py::array_t<bool> closed_;
};

// The two-feature search: for each bin of the first feature's `edges` (given by `first_bin`),
// a record of its bounds, the range of its second-feature values and its support in
// self.bin_stats, then the one-feature search of the second feature inside it
// (`search_bin(k, lb1, ub1)`); its regions gain the percentiles of their second-feature bounds
// among the bin's values (`percentile`: scipy's percentileofscore).
inline Found search2d(py::handle self, py::handle np, py::handle percentile, const Edges &edges,
                      const std::function<FirstBin(py::ssize_t)> &first_bin,
                      const std::function<Found(py::ssize_t, py::float_, py::float_)> &search_bin) {
  Found found;
  found.edges = edges.edges;
  py::list bin_stats;
  self.attr("bin_stats") = bin_stats;
  bool exact = edges.strict && edges.nb > 0 && edges.e.at(0) <= edges.lo && edges.e.at(edges.nb) >= edges.hi;
  for (py::ssize_t k = 1; k < edges.nb; ++k) exact = exact && edges.e.at(k) != edges.hi;
  if (exact) found.tops.max1 = edges.hi, found.tops.edges1 = edges.e;
  for (py::ssize_t k = 0; k < edges.nb; ++k) {
    py::float_ lb1(std::max(edges.e.at(k), edges.lo)), ub1(std::min(edges.e.at(k + 1), edges.hi));
    FirstBin bin = first_bin(k);
    py::dict stat;
    stat["lb1"] = lb1;
    stat["ub1"] = ub1;
    if (bin.count == 0) {
      stat["lb2"] = py::float_(kNaN);
      stat["ub2"] = py::float_(kNaN);
      stat["support"] = py::int_(0);
      bin_stats.append(stat);
      continue;
    }
    auto second = [&]() -> py::object {
      if (bin.second.is_none() && bin.values) bin.second = bin.values();
      return bin.second;
    };
    py::object top = bin.max2.is_none() ? np.attr("max")(second()) : bin.max2;
    stat["lb2"] = bin.min2.is_none() ? np.attr("min")(second()) : bin.min2;
    stat["ub2"] = top;
    stat["support"] = py::int_(bin.count);
    bin_stats.append(stat);
    if (exact) {
      found.tops.lb1.push_back(lb1.cast<double>());
      found.tops.ub1.push_back(ub1.cast<double>());
      found.tops.max2.push_back(py::float_(top).cast<double>());
      found.tops.bin.push_back(k);
    }
    Found part = search_bin(k, lb1, ub1);
    for (py::handle rule : part.rules) found.rules.append(rule);
    for (py::handle region : part.regions) {
      py::object ub2 = region["ub2"];
      const bool weak = quib::py_eq(ub2, top);
      if (bin.percentile) {
        region["lb2q"] = bin.percentile(region["lb2"], false);
        region["ub2q"] = bin.percentile(ub2, weak);
      } else {
        region["lb2q"] = percentile(second(), region["lb2"], "kind"_a = "strict");
        region["ub2q"] = percentile(second(), ub2, "kind"_a = weak ? "weak" : "strict");
      }
      found.regions.append(region);
    }
  }
  return found;
}

// ---------------------------------------------------------------- the recount

// Largest gap first; equal gaps keep their order, records without a gap (NaN) go last.
inline py::list sort_by_gap(const std::vector<py::dict> &records) {
  std::vector<std::pair<double, std::size_t>> keys;
  for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(py::float_(records[i]["Gap"]).cast<double>(), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first > b.first;
  });
  py::list out;
  for (const auto &k : keys) out.append(records[k.second]);
  return out;
}

// Scores a region of one feature from its interval [lb, ub) (closed: [lb, ub]) alone, without
// listing its rows: fills in its record as the recount's `score` would, "#Train" and "#Test"
// first, and says whether it stays; nothing where the score needs the rows.
using IntervalScore = std::function<std::optional<bool>(py::dict, double lb, double ub, bool closed)>;

// The regions' rows in the training and the test set under the membership rule decided on
// `searched` (one of the two). For each region a copy of its record gains "#Train" and "#Test",
// then `score(record, train rows, test rows)` (positions among each set's rows) fills in the
// scores and the gap and says whether the record stays; a region of one feature goes to
// `by_interval` first, when given. Returns the kept records sorted by gap.
inline py::list recount(py::handle regions, py::handle fidx, const RowSet &train, const RowSet &test,
                        const RowSet &searched,
                        const std::function<bool(py::dict, const larray &, const larray &)> &score,
                        const IntervalScore &by_interval = nullptr, const BinTops *tops = nullptr) {
  const bool two = py::len(fidx) > 1;
  py::object f0 = fidx[py::int_(0)];
  py::object f1 = two ? py::object(fidx[py::int_(1)]) : py::object(py::none());
  auto col = [&](const RowSet &set, py::handle j) { return j.is_none() ? py::object(py::none()) : py::object(set.column(j)); };
  const kernels::ValueRange range = searched.range(f0);
  const double max1 = range.nan || searched.size() == 0 ? kNaN : range.hi;
  Regions boxes(regions, two, searched.column(f0), col(searched, f1), &max1, tops);
  // A region of one feature is an interval of its column, whose rows each set finds once (the
  // search may have found them already); rectangles are found together.
  std::pair<larray, larray> train_found, test_found;
  if (two) {
    // Rectangles inside the search's bins: each row of a set is tested against its own bin's only.
    auto found_in = [&](const RowSet &set) {
      if (tops != nullptr && !boxes.bin_of.empty()) {
        const bool other = &set != &searched;
        // Each row's bin, as the search placed the set's rows; the other set, when the search did
        // not place it, placed here in the search's bins.
        std::optional<larray> row_bins = other ? tops->other_row_bins : tops->row_bins;
        if (!row_bins && other) row_bins = tops->place(set.column(f0));
        if (row_bins) {
          if (auto placed = boxes.placed_members(*row_bins, tops->nbins(), tops->bin, set.column(f0),
                                                 set.column(f1))) {
            return *placed;
          }
        }
      }
      return boxes.members(set.column(f0), col(set, f1));
    };
    train_found = found_in(train);
    test_found = found_in(test);
  }
  auto rows_in = [&](const RowSet &set, const std::pair<larray, larray> &found, py::ssize_t r) {
    if (two) return group(found.first, found.second, r);
    return set.members(f0, boxes.lb1.at(r), boxes.ub1.at(r), boxes.closed1.at(r));
  };
  std::vector<py::dict> kept;
  py::ssize_t r = 0;
  for (py::handle region : regions) {
    py::dict rec = region.attr("copy")();
    if (!two && by_interval) {
      if (auto stays = by_interval(rec, boxes.lb1.at(r), boxes.ub1.at(r), boxes.closed1.at(r))) {
        ++r;
        if (*stays) kept.push_back(rec);
        continue;
      }
    }
    larray tr = rows_in(train, train_found, r), te = rows_in(test, test_found, r);
    ++r;
    rec["#Train"] = py::int_(tr.size());
    rec["#Test"] = py::int_(te.size());
    if (score(rec, tr, te)) kept.push_back(rec);
  }
  return sort_by_gap(kept);
}

}  // namespace quib::regionsearch
