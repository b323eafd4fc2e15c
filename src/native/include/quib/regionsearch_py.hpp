// The region search shared by the diagnosers that look for regions of one or two features where
// a model does badly: weak spots (frailzone), overfit regions (overfit), and any later search over
// equal-width bins of one or two features (segments, fairness rebinning, drift).
//
// A search runs in four steps, each a piece of this header:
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
//      region table (regions_py.hpp).
//   4. The views: the rows of the regions (`target_rows`), the compared groups of the distance
//      and shift views (`compare_rows`, `distance_value`, `shift_frame`) and the marginal figure
//      (`marginal_figure`, drawn in the caller's `FigureStyle`).
//   5. The diagnoser's side: settings kept as given (`keep`), fit(x, y, train_idx, test_idx, ...)
//      recording the data then building and running the searcher (`diagnoser_fit`,
//      `fit_searcher`), the documented methods registered once (`def_diagnoser`,
//      `def_searcher_init`, `def_get_index`). The shared settings are checked by
//      args::region_search before the searcher is built.
//
// A new search writes its Scorer (bins and intervals of the searched column), its absolute
// threshold, its recount scoring (the callback of `recount`) and its FigureStyle; the rest is
// here.
//
// The membership rule: a region holds lb <= value < ub on each slice feature, closed at the top
// (value <= ub) where ub is the largest value of the column among the rows the search scanned:
// all searched rows for the first feature, the searched rows inside the first interval for the
// second. It is decided on the searched set and then applied to any rows.
//
// Records are plain dicts, as the diagnosers document them: a region {"lb1", "ub1"[, "lb2",
// "ub2"]}, a rule {"splits": {"f0": {"lb", "ub"}[, "f1": ...]}, "values", "counts"}.
//
// This boundary imports no module of the package: numpy, the percentile function, the scoring
// configuration and the like come in as arguments or from the caller's module (quib::G).
#pragma once

#include <quib/args.hpp>
#include <quib/binning_py.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/regions_py.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowset_py.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quib::regionsearch {
namespace py = pybind11;
using rowset::RowSet;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const char *kCompareTo = quib::messages::UNSUPPORTED_COMPARE_TO;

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

// ---------------------------------------------------------------- membership

// Region bounds with their closing flags, decided on the searched rows' slice columns.
struct Regions {
  bool two = false;
  darray lb1, ub1, lb2, ub2;
  py::array_t<bool> closed1, closed2;

  // `searched1` is ignored with one feature; `max1`, when given, is the largest value of
  // `searched0`, known already.
  Regions(py::handle records, bool two_features, py::handle searched0, py::handle searched1,
          const double *max1 = nullptr)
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
    py::tuple closed = binning::close_boxes(searched0, lb1, ub1, two ? searched1 : py::handle(py::none()), lb2, ub2,
                                            max1);
    closed1 = closed[0].cast<py::array_t<bool>>();
    closed2 = closed[1].cast<py::array_t<bool>>();
  }

  py::ssize_t size() const { return lb1.size(); }

  // The rows of `values0` (and `values1`) inside each region: (offsets, positions), the rows of
  // region r being positions[offsets[r]:offsets[r + 1]], ascending.
  std::pair<larray, larray> members(py::handle values0, py::handle values1) const {
    py::tuple found = binning::box_members(values0, lb1, ub1, closed1, two ? values1 : py::handle(py::none()), lb2,
                                           ub2, closed2);
    return {larray::ensure(found[0]), larray::ensure(found[1])};
  }
};

// positions[offsets[k]:offsets[k + 1]].
inline larray group(const larray &offsets, const larray &positions, py::ssize_t k) {
  return larray::ensure(positions[py::slice(offsets.at(k), offsets.at(k + 1), 1)]);
}

// The rows of the regions inside `x` (the rows the search scanned, all its columns), region after
// region in the order of the records.
inline py::object target_rows(py::handle records, py::handle x, py::handle fidx) {
  const bool two = py::len(fidx) > 1;
  py::object c0 = quib::column(x, fidx[py::int_(0)]);
  py::object c1 = two ? quib::column(x, fidx[py::int_(1)]) : py::object(py::none());
  return Regions(records, two, c0, c1).members(c0, c1).second;
}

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
                             const kernels::ValueRange *known, const char *not_finite = nullptr) {
  const long n = args::bins(bins);
  auto [lo, hi, distinct] = binning::column_summary(floats, std::size_t(n), known);
  if (not_finite != nullptr && !(std::isfinite(lo) && std::isfinite(hi))) quib::raise("QuibError", not_finite);
  Edges out;
  out.edges = binning::histogram_edges(np, original, py::int_(std::min<long>(n, long(distinct))), lo, hi);
  out.e = quib::as_double(out.edges);
  out.lo = lo, out.hi = hi;
  out.nb = out.e.size() - 1;
  for (py::ssize_t k = 0; k < out.nb; ++k) out.strict = out.strict && out.e.at(k) < out.e.at(k + 1);
  return out;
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
    py::object top = np.attr("max")(bin.second);
    stat["lb2"] = np.attr("min")(bin.second);
    stat["ub2"] = top;
    stat["support"] = py::int_(bin.count);
    bin_stats.append(stat);
    Found part = search_bin(k, lb1, ub1);
    for (py::handle rule : part.rules) found.rules.append(rule);
    for (py::handle region : part.regions) {
      py::object ub2 = region["ub2"];
      region["lb2q"] = percentile(bin.second, region["lb2"], "kind"_a = "strict");
      region["ub2q"] = percentile(bin.second, ub2, "kind"_a = quib::py_eq(ub2, top) ? "weak" : "strict");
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
                        const IntervalScore &by_interval = nullptr) {
  const bool two = py::len(fidx) > 1;
  py::object f0 = fidx[py::int_(0)];
  py::object f1 = two ? py::object(fidx[py::int_(1)]) : py::object(py::none());
  auto col = [&](const RowSet &set, py::handle j) { return j.is_none() ? py::object(py::none()) : py::object(set.column(j)); };
  const kernels::ValueRange range = searched.range(f0);
  const double max1 = range.nan || searched.size() == 0 ? kNaN : range.hi;
  Regions boxes(regions, two, searched.column(f0), col(searched, f1), &max1);
  // A region of one feature is an interval of its column, whose rows each set finds once (the
  // search may have found them already); rectangles are found together.
  std::pair<larray, larray> train_found, test_found;
  if (two) {
    train_found = boxes.members(train.column(f0), col(train, f1));
    test_found = boxes.members(test.column(f0), col(test, f1));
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

// ---------------------------------------------------------------- views

// The rows of the regions and the rows they are compared with ("remaining": the others, "full":
// all), as positions among the rows of x.
struct Comparison {
  py::object x, target, reference;
  bool remaining = true;
};

inline Comparison compare_rows(py::handle np, py::handle x, py::handle target, py::handle compare_to) {
  Comparison c;
  c.x = py::reinterpret_borrow<py::object>(x);
  c.target = py::reinterpret_borrow<py::object>(target);
  const py::ssize_t n = py::len(x);
  if (quib::str_eq(compare_to, "remaining")) {
    py::object keep = np.attr("ones")(n, "dtype"_a = "bool");
    keep[target] = false;
    c.reference = np.attr("where")(keep)[py::int_(0)];
  } else if (quib::str_eq(compare_to, "full")) {
    c.reference = np.attr("arange")(n);
    c.remaining = false;
  } else {
    quib::raise("QuibError", kCompareTo);
  }
  return c;
}

// "Distribution Shift: <kind> vs Remaining Regions" (or Full).
inline std::string shift_title(const char *kind, const Comparison &c) {
  return std::string("Distribution Shift: ") + kind + (c.remaining ? " vs Remaining Regions" : " vs Full Regions");
}

// The ten features whose regions' rows lie farthest from the compared rows, farthest first:
// (names, distances rounded to four places). `distance` is calculate_distance.
inline std::pair<py::list, py::object> distance_ranking(py::handle np, py::handle distance, const Comparison &c,
                                                        py::handle feature_names, py::handle psi_buckets,
                                                        py::handle method) {
  py::list names(py::reinterpret_borrow<py::object>(feature_names));
  py::list found;
  for (py::ssize_t j = 0; j < py::ssize_t(names.size()); ++j) {
    py::object column = quib::column(c.x, py::int_(j));
    found.append(distance(column[c.reference], column[c.target], "buckettype"_a = psi_buckets, "method"_a = method));
  }
  py::object d = np.attr("asarray")(found, "dtype"_a = "float64");
  py::object order = np.attr("argsort")(d)[py::slice(py::none(), py::none(), py::int_(-1))]
                         [py::slice(py::int_(0), py::int_(10), py::none())];
  py::list ranked;
  for (py::handle i : order) ranked.append(names[i]);
  return {ranked, np.attr("round")(d[order], 4)};
}

// The value of the distance view: purpose, distance_metric, then `settings` (the diagnoser's, in
// order; may be empty), the title, and the ranked features with their distances.
inline py::dict distance_value(py::handle np, py::handle distance, const Comparison &c, py::handle feature_names,
                               py::handle psi_buckets, py::handle method, py::dict settings, const char *kind) {
  auto [names, distances] = distance_ranking(np, distance, c, feature_names, psi_buckets, method);
  py::dict value;
  value["purpose"] = "diagnose";
  value["distance_metric"] = method;
  for (auto item : settings) value[item.first] = item.second;
  value["title"] = shift_title(kind, c);
  value["x"] = names;
  value["y"] = distances;
  return value;
}

// The compared rows then the regions' rows as one table with the column "resi_type_" naming
// each row's group.
inline py::object shift_frame(py::handle pd, const Comparison &c, py::handle feature_names, const char *region_label) {
  auto table = [&](py::handle rows, const char *label) {
    py::object frame = pd.attr("DataFrame")(c.x[rows], "columns"_a = feature_names);
    frame["resi_type_"] = label;
    return frame;
  };
  const char *reference = c.remaining ? "Remaining Regions" : "Full Regions";
  return pd.attr("concat")(py::make_tuple(table(c.reference, reference), table(c.target, region_label)),
                           "ignore_index"_a = true);
}

// ---------------------------------------------------------------- the diagnoser's side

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
    return own_fit(RowSet::subset(x, y, pred, w, tr, columns), RowSet::subset(x, y, pred, w, te, columns));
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

// ---------------------------------------------------------------- the marginal figure
//
// Drawn from the caller's module names (np, plt, scipy, LinearSegmentedColormap,
// scale_plot_ticks), looked up when it runs so that a test can patch them.

// What differs between the searches' figures.
struct FigureStyle {
  const char *title;         // "Weak Regions", "Overfit Regions"
  py::object ylabel;         // the curve panel's y label
  py::str value_key;         // the record key of a region's value, annotated above it
  double label_at = 0.5;     // where in its interval a region's number sits (fraction of its width)
  double label_above = 0.0;  // and how far above its value (fraction of the curve's span)
  py::object fontsize = py::none();  // axis labels' font size; None keeps matplotlib's
  // Per-row flags of the searched rows on the weak side of the threshold, or None: each density
  // bar then shows their share, darker, and `legend` (when given) names the two kinds of bars.
  py::object shade = py::none();
  py::object legend = py::none();
};

// The curve of the rules' values over `grid` points spanning the column: each rule's interval
// [lb, ub) (closed at the column's maximum) takes its value; with `insert_narrow` an interval
// holding no grid point gets ten points of its own.
inline std::pair<py::object, py::object> rule_curve(py::handle column, py::handle rules, py::handle grid,
                                                    bool insert_narrow) {
  py::object np = quib::G("np");
  py::object top = np.attr("max")(column);
  py::object xgrid = np.attr("linspace")(np.attr("min")(column), top, grid);
  py::object ygrid = np.attr("zeros")(grid);
  for (py::handle rule : rules) {
    py::object lb = rule["splits"]["f0"]["lb"], ub = rule["splits"]["f0"]["ub"], value = rule["values"];
    py::object upper = quib::py_eq(ub, top) ? xgrid.attr("__le__")(ub) : quib::lt(xgrid, ub);
    py::object inside = np.attr("where")(quib::ge(xgrid, lb) & upper)[py::int_(0)];
    if (py::len(inside) > 0 || !insert_narrow) {
      ygrid[inside] = value;
      continue;
    }
    py::object low = np.attr("searchsorted")(xgrid, lb, "side"_a = "left");
    py::object up = np.attr("searchsorted")(xgrid, ub, "side"_a = "left");
    py::object head = py::slice(py::none(), low, py::none()), tail = py::slice(up, py::none(), py::none());
    xgrid = np.attr("hstack")(py::make_tuple(xgrid[head], np.attr("linspace")(lb, ub, 10), xgrid[tail]));
    ygrid = np.attr("hstack")(
        py::make_tuple(ygrid[head], np.attr("full")(10, value, "dtype"_a = "float64"), ygrid[tail]));
  }
  return {xgrid, ygrid};
}

inline void label_axis(py::handle ax, const char *which, py::handle text, const FigureStyle &st) {
  if (st.fontsize.is_none()) {
    ax.attr(which)(text);
  } else {
    ax.attr(which)(text, "fontsize"_a = st.fontsize);
  }
}

inline void scale_ticks(py::handle ax, py::handle feature, py::handle scaler, int axis) {
  if (!scaler.is_none()) quib::G("scale_plot_ticks")("ax"_a = ax, "feature"_a = feature, "scaler"_a = scaler, "axis"_a = axis);
}

// Density histogram of a column (at most `bins` bars, sideways on a left panel), with the shaded
// share of the style; returns the two bar containers (the second None without shading).
inline std::pair<py::object, py::object> density_bars(py::handle ax, py::handle column, py::handle bins,
                                                      bool vertical, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object n = quib::builtins("min")(bins, py::len(np.attr("unique")(column)));
  py::tuple hist = np.attr("histogram")(column, "bins"_a = n, "density"_a = true);
  py::object density = hist[0], edges = hist[1];
  py::object centres = ((edges[py::slice(1, py::ssize_t(py::len(edges)), 1)] + edges[py::slice(0, py::ssize_t(py::len(edges)) - 1, 1)]) /
                        py::int_(2)).attr("ravel")();
  py::object size = py::len(centres) >= 2 ? py::object(centres[py::int_(1)] - centres[py::int_(0)]) : py::object(py::float_(0.8));
  const char *bar = vertical ? "bar" : "barh";
  py::dict style;
  style[vertical ? "width" : "height"] = size;
  style["color"] = "#c0dbec";
  style["edgecolor"] = "black";
  py::object full = ax.attr(bar)(centres, density, **style);
  py::object shaded = py::none();
  if (!st.shade.is_none()) {
    py::object share = quib::G("scipy").attr("stats").attr("binned_statistic")(
        column, st.shade.attr("astype")("float64"), "statistic"_a = "mean", "bins"_a = edges).attr("statistic");
    style["color"] = "#69a5cf";
    shaded = ax.attr(bar)(centres, density * share, **style);
  }
  return {full, shaded};
}

// One feature: the rules' curve with the threshold line and the regions' numbers above the
// feature's density.
inline void marginal_1d(py::handle fig, py::handle x, py::handle fidx, py::handle feature_names, py::handle rules,
                        py::handle records, py::handle threshold, py::handle bins, py::handle grid,
                        py::handle scaler, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object f0 = fidx[py::int_(0)];
  py::object column = quib::column(x, f0);
  py::object name = feature_names[f0];
  py::object cmin = np.attr("min")(column), cmax = np.attr("max")(column);
  auto [xgrid, ygrid] = rule_curve(column, rules, grid, true);

  py::object gs = fig.attr("add_gridspec")(2, 1, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(2, 1));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)], "sharex"_a = ax_main);
  ax_main.attr("plot")(xgrid, ygrid, "color"_a = "black", "linewidth"_a = 1);
  ax_main.attr("axhline")(threshold, "linestyle"_a = "--", "linewidth"_a = 0.5, "color"_a = "red");
  ax_main.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  label_axis(ax_main, "set_ylabel", st.ylabel, st);
  ax_main.attr("set_title")(st.title, "fontsize"_a = 15);

  auto real = [](py::handle h) { return py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>(); };
  const double thr = real(threshold);
  const double ymin = real(np.attr("nanmin")(ygrid)), ymax = real(np.attr("nanmax")(ygrid));
  const double lo = std::min(thr, ymin), hi = std::max(thr, ymax);
  const double absmax = std::max(std::fabs(lo), std::fabs(hi));
  const double pad = absmax < 0.001 ? 0.1 * absmax : 0.001, spread = hi - lo;
  ax_main.attr("set_ylim")(lo - 0.15 * spread - pad, hi + 0.15 * spread + pad);
  ax_main.attr("set_xlim")(cmin, cmax);
  const double width = real(cmax) - real(cmin), height = ymax - ymin;
  py::ssize_t k = 0;
  for (py::handle rec : records) {
    const double lb1 = real(rec["lb1"]), ub1 = real(rec["ub1"]);
    ax_main.attr("annotate")(py::str(py::int_(k++)),
                             py::make_tuple(lb1 + st.label_at * (ub1 - lb1) - 0.01 * width,
                                            real(rec[st.value_key]) + st.label_above * height),
                             "color"_a = "red");
  }

  auto bars = density_bars(ax_bottom, column, bins, true, st);
  if (!st.legend.is_none()) ax_bottom.attr("legend")(py::make_tuple(bars.first, bars.second), st.legend, "fontsize"_a = 8);
  label_axis(ax_bottom, "set_xlabel", name, st);
  ax_bottom.attr("set_xlim")(cmin, cmax);
  label_axis(ax_bottom, "set_ylabel", py::str("Density"), st);
  scale_ticks(ax_bottom, name, scaler, 0);
  gs.attr("tight_layout")(fig);
}

// Two features: the regions as a map of colours over the two features' ranges, numbered, with
// each feature's density below and on the left.
inline void marginal_2d(py::handle fig, py::handle x, py::handle fidx, py::handle feature_names, py::handle records,
                        py::handle bins, py::handle grid, py::handle scaler, const FigureStyle &st) {
  py::object np = quib::G("np");
  py::object f0 = fidx[py::int_(0)], f1 = fidx[py::int_(1)];
  py::object c0 = quib::column(x, f0), c1 = quib::column(x, f1);
  py::object name0 = feature_names[f0], name1 = feature_names[f1];
  py::object min1 = np.attr("min")(c0), max1 = np.attr("max")(c0), min2 = np.attr("min")(c1), max2 = np.attr("max")(c1);
  py::list extent;
  for (py::handle e : {min1, max1, min2, max2}) extent.append(e);

  py::object gs = fig.attr("add_gridspec")(2, 2, "wspace"_a = 0.1, "hspace"_a = 0.1, "height_ratios"_a = py::make_tuple(6, 1),
                                           "width_ratios"_a = py::make_tuple(1, 6));
  py::object ax_main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
  const long g = py::int_(py::reinterpret_borrow<py::object>(grid)).cast<long>();
  py::object img = np.attr("full")(py::make_tuple(grid, grid), -1, "dtype"_a = "float64");
  py::object grid0 = np.attr("linspace")(min1, max1, grid), grid1 = np.attr("linspace")(min2, max2, grid);
  // The regions' closing is decided on the rows' columns, then applied to the grids.
  Regions regions(records, true, c0, c1);
  auto on = [](py::handle points, const darray &lb, const darray &ub, py::handle closed) {
    py::tuple f = binning::box_members(points, lb, ub, closed, py::none(), py::none(), py::none(), py::none());
    return std::make_pair(larray::ensure(f[0]), larray::ensure(f[1]));
  };
  auto in0 = on(grid0, regions.lb1, regions.ub1, regions.closed1);
  auto in1 = on(grid1, regions.lb2, regions.ub2, regions.closed2);
  for (py::ssize_t k = 0; k < regions.size(); ++k) {
    larray loc1 = group(in0.first, in0.second, k), loc2 = group(in1.first, in1.second, k);
    img[np.attr("ix_")(loc1, loc2)] = py::int_(k % 5 + 1);
    if (loc1.size() > 0 && loc2.size() > 0) {
      py::object ax_x = (np.attr("mean")(loc1) - py::float_(0.01 * double(g))) / py::int_(g);
      py::object ax_y = (np.attr("mean")(loc2) - py::float_(0.015 * double(g))) / py::int_(g);
      ax_main.attr("annotate")(py::str(py::int_(k)), py::make_tuple(ax_x, ax_y), "xycoords"_a = "axes fraction",
                               "color"_a = "black");
    }
  }
  py::list colors;
  colors.append(py::make_tuple(1, 1, 1));
  py::object dark2 = quib::G("plt").attr("get_cmap")("Dark2");
  for (int i = 0; i < 5; ++i) colors.append(dark2.attr("colors")[py::int_(i)]);
  py::object cmap =
      quib::G("LinearSegmentedColormap").attr("from_list")("Dark2withWhite", colors, "N"_a = 6, "gamma"_a = 1);
  py::object shown = img.attr("T")[py::slice(py::none(), py::none(), py::int_(-1))];
  ax_main.attr("imshow")(shown, "cmap"_a = cmap, "interpolation"_a = "nearest", "vmin"_a = -1, "vmax"_a = 6,
                         "aspect"_a = "auto", "extent"_a = extent);
  ax_main.attr("tick_params")("labelbottom"_a = false, "labelleft"_a = false);
  ax_main.attr("set_title")(st.title, "fontsize"_a = 15);

  py::object ax_bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)], "sharex"_a = ax_main);
  density_bars(ax_bottom, c0, bins, true, st);
  ax_bottom.attr("set_xlim")(min1, max1);
  label_axis(ax_bottom, "set_xlabel", name0, st);
  ax_bottom.attr("tick_params")("axis"_a = "y", "labelleft"_a = false);
  scale_ticks(ax_bottom, name0, scaler, 0);
  ax_bottom.attr("autoscale")("tight"_a = true);

  py::object ax_left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)], "sharey"_a = ax_main);
  density_bars(ax_left, c1, bins, false, st);
  ax_left.attr("tick_params")("axis"_a = "x", "labelbottom"_a = false);
  ax_left.attr("set_ylim")(min2, max2);
  label_axis(ax_left, "set_ylabel", name1, st);
  scale_ticks(ax_left, name1, scaler, 1);
  ax_left.attr("autoscale")("tight"_a = true);
  gs.attr("tight_layout")(fig);
}

// The marginal figure of a search's result: `v` holds x (the searched rows), fidx,
// feature_names, rule_list, threshold_value and bins; `records` are the regions, numbered in
// their order. Raises QuibInfo(`none_found`) when there is no region.
inline py::object marginal_figure(py::dict v, py::handle records, py::handle grid, py::handle scaler,
                                  py::handle figsize, const FigureStyle &st, const char *none_found) {
  if (py::len(records) == 0) quib::raise("QuibInfo", none_found);
  py::object plt = quib::G("plt");
  py::object fig = plt.attr("figure")("figsize"_a = figsize);
  if (py::len(v["fidx"]) == 1) {
    marginal_1d(fig, v["x"], v["fidx"], v["feature_names"], v["rule_list"], records, v["threshold_value"], v["bins"],
                grid, scaler, st);
  } else {
    marginal_2d(fig, v["x"], v["fidx"], v["feature_names"], records, v["bins"], grid, scaler, st);
  }
  plt.attr("show")();
  return fig;
}

}  // namespace quib::regionsearch
