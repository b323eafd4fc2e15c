// The region search kit, the scoring plan: how a search scores a set of rows, per row and in
// total, read by both fit drivers (frailzone.cpp, overfit.cpp) so that each decides once, from
// its scoring function, which path a set takes:
//
//   - the package's own additive metrics with a native row formula (squared and absolute error,
//     matches, Brier): per-row scores computed natively, a slice's score the (weighted) mean of
//     its rows' scores, taken from totals over bins without listing rows;
//   - the package's own log loss: the same, its rows computed natively with numpy's own
//     logarithm (bit for bit its per-row form);
//   - another additive metric: its per-row form called once per set, then as above;
//   - the package's own AUC without weights: the rows ranked once by score, every group's area
//     from walks in that order (`Ranking`, core.hpp);
//   - anything else (a user's metric, weights the walks do not take): the function called on each
//     slice's rows, which are then cut.
//
// The weak-spot search holds the per-row form of an additive metric and scores a slice as the
// weighted mean of its rows' scores (np.average); the overfit search holds the averaged form,
// looks the per-row form up, and weighs a slice only where its weights sum above zero. `Side` is
// the overfit search's scored set; the weak-spot search keeps its per-row scores as arrays.
//
// Whether a method was patched: a driver takes these paths only while the documented operation
// it would replace is the class's own (quib::unchanged); a replaced one is called with the rows
// cut, as documented.
#pragma once

#include <quib/auc_py.hpp>
#include <quib/binning_py.hpp>
#include <quib/boxes_py.hpp>
#include <quib/metric_table.hpp>
#include <quib/py.hpp>
#include <quib/kit/regionsearch/core.hpp>
#include <quib/rows_py.hpp>
#include <quib/rowscore_py.hpp>
#include <quib/kit/rowset.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quib::regionsearch {
namespace py = pybind11;
using namespace pybind11::literals;

// ---------------------------------------------------------------- the plan

struct ScoringPlan {
  py::object func = py::none();      // the function the searcher holds
  std::optional<kernels::RowScore> row;  // the package's own row formula
  bool log_loss = false;             // the package's own log loss: rows natively with numpy's log
  py::object row_func = py::none();  // the per-row form of an additive metric (none otherwise)
  bool own = false;                  // one of the package's own metrics
  bool auc = false;                  // the package's own AUC

  // The plan of `func`: its averaged form (`averaged`, whose per-row form `get_scoring_metric`
  // looks up, where the metric is additive and has no row formula) or its per-row form.
  static ScoringPlan of(py::handle func, bool averaged, py::handle get_scoring_metric) {
    ScoringPlan p;
    p.func = py::reinterpret_borrow<py::object>(func);
    p.row = rowscore::own_row_score(func, averaged);
    p.auc = own_auc(func);
    const metrics::NativeMetric *m = metrics::of_function(func, averaged);
    p.own = m != nullptr;
    if (!averaged) {
      p.log_loss = rowscore::own_log_loss(func, false);
    } else if (!p.row && m != nullptr && !p.auc) {
      py::tuple config = py::reinterpret_borrow<py::object>(get_scoring_metric)(m->name, "average"_a = false);
      if (py::bool_(config[4])) p.row_func = config[2];
      p.log_loss = rowscore::own_log_loss(p.row_func, false);
    }
    return p;
  }

  // Per-row scores of y and pred at `positions` (every one of `rows` rows when null) computed
  // natively: the row formula or the log loss; nothing otherwise (the caller calls the function).
  std::optional<darray> native_rows(py::handle y, py::handle pred, py::ssize_t rows, const larray *positions,
                                    bool kept) const {
    if (row) return rowscore::native_row_scores(*row, y, pred, rows, positions, kept);
    if (log_loss) return rowscore::native_log_loss_rows(np().attr("log"), y, pred, rows, positions, kept);
    return std::nullopt;
  }

  // Per-row scores of an additive metric at `positions` (every row when null), kept: natively
  // where the plan has a native path, else its per-row function called on those rows.
  py::object per_row(py::handle y, py::handle pred, py::ssize_t rows, const larray *positions) const {
    if (auto scores = native_rows(y, pred, rows, positions, true)) return *scores;
    py::object f = row_func.is_none() ? func : row_func;
    if (positions == nullptr) return f(y, pred);
    return f(y[*positions], pred.is_none() ? py::object(py::none()) : py::object(pred[*positions]));
  }
};

// ---------------------------------------------------------------- slices from totals and walks

// As np.average reports weights that sum to zero.
inline const char *kZeroWeights = "Weights sum to zero, can't be normalized";

// Whether a score is NaN: a metric undefined on the rows it was given (AUC on one class). A score
// that is not a number at all is the caller's to judge.
inline bool nan_score(py::handle v) {
  try {
    return std::isnan(v.cast<double>());
  } catch (const py::cast_error &) {
    return false;
  }
}

// The plain mean of per-row scores in numpy's pairwise order; NaN without rows.
inline double plain_mean(const darray &scores) {
  return scores.size() == 0 ? kNaN : binning::pairwise_sum(scores) / double(scores.size());
}

// The mean of group g's per-row scores from their totals: weighted when `weighted`, where weights
// that sum to zero fail as np.average fails, unless `plain_if_unweighable` lets the plain mean
// stand in. NaN for a group without rows.
inline py::object mean_of(const kernels::BinTotals &t, std::size_t g, bool weighted = false,
                          bool plain_if_unweighable = false) {
  if (t.counts[g] == 0) return py::float_(kNaN);
  if (weighted && !(t.sum_w[g] > 0) && plain_if_unweighable) return py::float_(t.sum_v[g] / double(t.counts[g]));
  if (weighted && t.sum_w[g] == 0) quib::raise(quib::builtins("ZeroDivisionError"), kZeroWeights);
  return py::float_(t.sum_vw[g] / t.sum_w[g]);
}

// Group g of the totals as a slice.
inline Slice total_slice(const kernels::BinTotals &t, std::size_t g, bool weighted = false,
                         bool plain_if_unweighable = false) {
  return {mean_of(t, g, weighted, plain_if_unweighable), t.counts[g]};
}

// The slices of the walk's areas `v` for groups [first, first + nb), their rows counted by
// `offsets`: NaN for a group without rows.
inline std::vector<Slice> walked_slices(const darray &v, const larray &offsets, py::ssize_t first, py::ssize_t nb) {
  std::vector<Slice> out;
  for (py::ssize_t k = 0; k < nb; ++k) {
    const std::int64_t count = offsets.at(k + 1) - offsets.at(k);
    out.push_back({py::float_(count == 0 ? kNaN : v.at(first + k)), count});
  }
  return out;
}

// Places the rows of one first-feature bin of a ranked set (`places`, in order of score; `values`
// their second feature) in that bin's second-feature bins `edges`, numbered from `first` in
// `pairs` (one entry per place), so that one walk scores every pair of bins. Returns the second
// bins' offsets among the bin's rows.
inline larray place_pairs(py::handle pairs, const larray &places, py::handle values, const Edges &edges,
                          py::ssize_t first) {
  py::tuple placed = binning::assign_bins(values, edges.e, edges.closed_top(), false);
  binning::place_bins(pairs, places, placed[0], first);
  return larray::ensure(placed[1]);
}

// ---------------------------------------------------------------- a scored set (overfit)

// The rows of one set in scope of a search: all its rows, or the rows of one first-feature bin in
// a two-feature search, with what scores them.
struct Side {
  const rowset::RowSet *set = nullptr;
  larray rows;        // positions among the set's rows; unused when `all`
  bool all = true;
  darray values;      // the slice feature being searched, one per row of the side
  darray scores;      // per-row scores of an additive metric, or empty (the function is called)
  darray w;           // weights, or empty without
  bool weighted = false, native = false;
  // Unweighted AUC: the side's labels, scores and searched values in ascending order of score,
  // so that all bins are scored from one walk in that order; `rank_of` the place of each row.
  bool ranked = false;
  darray labels, probs, sorted_values;
  larray rank_of;
  std::optional<kernels::ValueRange> range;  // the extremes of `values`, when known
  py::object column = py::none();  // which column of the set's feature rows `values` is, when all its rows
  // The intervals of `values` scored from their totals, for every reader of the fit (the search
  // that scores a merged run of bins and the recount of the region it became).
  struct Scored {
    double lb, ub;
    bool closed;
    Slice slice;
  };
  std::shared_ptr<std::vector<Scored>> intervals = std::make_shared<std::vector<Scored>>();
  py::ssize_t size() const { return values.size(); }

  // All rows of `set`, searching its column `values`, scored by `plan`: natively where their
  // targets and predictions allow it, by the per-row form of another additive metric where they
  // are numeric, ranked for the AUC without weights.
  static Side whole(const ScoringPlan &plan, const rowset::RowSet &set, darray values,
                    std::optional<kernels::ValueRange> range = std::nullopt, py::object column = py::none()) {
    Side side;
    side.set = &set;
    side.values = std::move(values);
    side.range = range;
    side.column = std::move(column);
    if (!set.w.is_none()) {
      side.w = darray::ensure(np().attr("ravel")(np().attr("asarray")(set.cut(set.w), "dtype"_a = "float64")));
      side.weighted = true;
    }
    const larray *at = set.all ? nullptr : &set.idx;
    if (plan.row || !plan.row_func.is_none()) {
      std::optional<darray> native = plan.native_rows(set.y, set.pred, py::len(set.x), at, false);
      if (!native && !plan.row) {
        py::object y = set.cut(set.y), pred = set.cut(set.pred);
        if (auc_arrays(np(), y, pred)) {  // numeric columns: else the function answers slice by slice
          py::object scores = plan.row_func(y, pred);
          if (py::len(scores) == side.size()) native = darray::ensure(scores);
        }
      }
      if (native) side.scores = *native, side.native = true;
    }
    if (plan.auc && !side.weighted) {
      auto arrays = auc_arrays(np(), set.cut(set.y), set.cut(set.pred));
      if (arrays && arrays->first.size() == side.size()) side.rank(arrays->first, arrays->second);
    }
    return side;
  }

  // Positions among the set's rows of the side's rows `local`.
  larray in_set(const larray &local) const { return all ? local : larray::ensure(rows::take_checked(rows, local)); }

  // The same set restricted to its rows `local`, searching `next_values` (one per row of the side).
  Side take(const larray &local, const darray &next_values) const {
    using rows::take_checked;
    Side s = *this;
    s.intervals = std::make_shared<std::vector<Scored>>();
    s.range.reset();
    s.column = py::none();
    s.rows = in_set(local);
    s.all = false;
    s.values = darray::ensure(take_checked(next_values, local));
    if (native) s.scores = darray::ensure(take_checked(scores, local));
    if (weighted) s.w = darray::ensure(take_checked(w, local));
    if (ranked) {
      // The side's rows in the parent's order of score, which stays ascending: no new sort of
      // the scores.
      larray places = larray::ensure(take_checked(rank_of, local));
      larray ascending = binning::rank_order(places);
      larray sorted_places = larray::ensure(take_checked(places, ascending));
      s.labels = darray::ensure(take_checked(labels, sorted_places));
      s.probs = darray::ensure(take_checked(probs, sorted_places));
      s.order(ascending);
    }
    return s;
  }

  // Ranks the side by its scores `p`, with their labels `y` (one of each per row).
  void rank(const darray &y, const darray &p) {
    // One threaded sort that carries labels, scores and searched values along and places the rows.
    binning::Ranked r = binning::rank_rows(p, y, values);
    labels = r.labels;
    probs = r.scores;
    sorted_values = *r.values;
    rank_of = r.place_of;
    ranked = true;
  }

  // The searched values and the places of the rows by the order `ascending` of their scores.
  void order(const larray &ascending) {
    ranked = true;
    sorted_values = darray::ensure(rows::take_checked(values, ascending));
    py::object places = np().attr("empty_like")(ascending);
    places[ascending] = np().attr("arange")(ascending.size());
    rank_of = larray::ensure(places);
  }

  // The score of the side's rows `local` by the scoring function's rule: weighted when the
  // selected weights sum to more than zero; NaN without rows. Without weights that count, the
  // additive metrics are the plain mean of their per-row scores, taken in numpy's order.
  py::object score(const ScoringPlan &plan, const larray &local) const {
    const py::ssize_t n = local.size();
    if (n == 0) return py::float_(kNaN);
    py::object wl = py::none();
    if (weighted) {
      darray picked = darray::ensure(rows::take_checked(w, local));
      if (binning::pairwise_sum(picked) > 0) wl = picked;
    }
    if (wl.is_none() && native) {
      return py::float_(binning::pairwise_sum(rows::take_checked(scores, local)) / double(n));
    }
    if (ranked) {
      // Only the rows' own places are walked, in order.
      larray places = larray::ensure(rows::take_checked(rank_of, local));
      if (auto v = Ranking::auc_at(np(), labels, probs, places)) return py::float_(*v);
    }
    larray at = in_set(local);
    return plan.func(set->at(set->y, at), set->at(set->pred, at), "sample_weight"_a = wl);
  }

  // The score and number of the side's rows inside [lb, ub] (closed) or [lb, ub) by the plain mean
  // of their per-row scores, or by the AUC walk of a ranked side, from passes over the values that
  // list no rows; nothing where the score needs the rows (weights, another metric, bounds that
  // are not an interval, labels or scores the walk does not take).
  std::optional<Slice> interval_totals(double lb, double ub, bool closed) const {
    if (!(native || ranked) || weighted || !(lb <= ub)) return std::nullopt;
    for (const auto &c : *intervals) {
      if (c.lb == lb && c.ub == ub && c.closed == closed) return c.slice;
    }
    darray bounds(2);
    bounds.mutable_data()[0] = lb;
    bounds.mutable_data()[1] = ub;
    Slice slice;
    if (native) {
      slice = total_slice(binning::totals(values, bounds, closed, false, scores, py::none()), 0);
    } else {
      py::tuple placed = binning::assign_bins(sorted_values, bounds, closed, false);
      auto v = auc::bin_auc(labels, probs, placed[0], 1);
      if (!v) return std::nullopt;
      slice = walked_slices(*v, larray::ensure(placed[1]), 0, 1)[0];
    }
    intervals->push_back({lb, ub, closed, slice});
    return slice;
  }

  // The side's rows inside [lb, ub] (closed) or [lb, ub): their score and number.
  Slice interval(const ScoringPlan &plan, double lb, double ub, bool closed) const {
    if (auto slice = interval_totals(lb, ub, closed)) return *slice;
    // A column of the set: the set finds the interval's rows once, for the recount as well.
    larray found = !column.is_none()
                       ? set->members(column, lb, ub, closed)
                       : larray::ensure(boxes::box_members(values, py::make_tuple(lb), py::make_tuple(ub),
                                                           py::make_tuple(closed), py::none(), py::none(),
                                                           py::none(), py::none())[1]);
    return {score(plan, found), found.size()};
  }

  // The bins of the side by edges that rise strictly: a row's bin holds it alone, so the bins'
  // totals or their rows give the bins' scores.
  std::vector<Slice> bins(const ScoringPlan &plan, const darray &edges, bool closed_top) const {
    std::vector<Slice> out;
    const py::ssize_t nbins = edges.size() - 1;
    if (native && !weighted) {
      auto t = binning::totals(values, edges, closed_top, false, scores, py::none());
      for (py::ssize_t k = 0; k < nbins; ++k) out.push_back(total_slice(t, std::size_t(k)));
      return out;
    }
    if (ranked) {
      // Bins of the values in the order of score: the walk reads them in sequence.
      py::tuple placed = binning::assign_bins(sorted_values, edges, closed_top, false);
      if (auto v = auc::bin_auc(labels, probs, placed[0], nbins)) {
        return walked_slices(*v, larray::ensure(placed[1]), 0, nbins);
      }
    }
    py::tuple placed = binning::assign_bins(values, edges, closed_top, false);
    larray offsets = larray::ensure(placed[1]), order = larray::ensure(placed[2]);
    for (py::ssize_t k = 0; k < nbins; ++k) {
      larray members = group(offsets, order, k);
      out.push_back({score(plan, members), members.size()});
    }
    return out;
  }
};

// ---------------------------------------------------------------- a scored set (weak spots)

// The weighted mean of the scores of a whole set; weights that sum to zero or less are left out.
inline py::object whole_average(py::handle scores, py::handle sample_weight) {
  bool weighted = !sample_weight.is_none() && np().attr("sum")(sample_weight) > py::int_(0);
  if (!weighted && rowset::float_array(scores) && py::len(scores) > 0 && py::len(scores.attr("shape")) == 1) {
    // np.average without weights is np.mean: the pairwise sum over the count.
    return np().attr("float64")(binning::pairwise_sum(scores) / double(py::len(scores)));
  }
  return np().attr("average")(scores, "weights"_a = weighted ? sample_weight : py::none());
}

// (per-row scores or the metric, the region's score) of the rows `local` of one set by the
// weak-spot rule: an additive metric is the weighted mean of its rows' scores, another the metric
// on the rows. `scored` holds the per-row scores of all rows of the set when the package's own
// metric has already scored them: the region's scores are those same values; `ranking`, the
// set's rows ranked by score, scores the AUC by the rows' places.
inline std::pair<py::object, py::object> region_score(const ScoringPlan &plan, bool additive, const rowset::RowSet &set,
                                                      const larray &local, py::handle scored,
                                                      const Ranking *ranking = nullptr) {
  if (local.size() == 0) return {py::list(), py::float_(kNaN)};
  py::object w = set.at(set.w, local);
  if (additive) {
    py::object per_row;
    if (!scored.is_none()) {
      per_row = rows::take_checked(scored, local);
    } else {
      larray at = set.positions(local);
      per_row = plan.per_row(set.y, set.pred, py::len(set.x), &at);
    }
    return {per_row, np().attr("average")(per_row, "weights"_a = w)};
  }
  if (ranking != nullptr && ranking->size() == set.size()) {
    if (auto v = ranking->of_rows(np(), local)) {
      py::object value = py::float_(*v);
      return {value, value};
    }
  }
  py::object y = set.at(set.y, local), pred = set.at(set.pred, local);
  auto quick = quick_auc(np(), plan.func, y, pred, w);
  py::object value = quick ? *quick : plan.func(y, pred, "sample_weight"_a = w);
  return {value, value};
}

// A column to search: the values as contiguous floats, and the column itself, whose dtype the
// bin edges take (the same array when it holds floats already); its extremes when known.
struct Column {
  py::object original;
  darray values;
  std::optional<kernels::ValueRange> range;

  static Column of(py::handle x) {
    py::object column = np().attr("asarray")(x);
    return {column, quib::as_double(column), std::nullopt};
  }
  // Column j of the feature rows `x` of a set: from the set's own gathered columns for a table of
  // floats, else through numpy, keeping the column's dtype for its bin edges.
  static Column of_set(const rowset::RowSet &rows, py::handle x, py::handle j) {
    if (rowset::float_table(rows.x)) {
      darray values = rows.column(j);
      return {values, values, rows.range(j)};
    }
    return of(quib::column(x, j));
  }
};

// The weak-spot scorer of the sliced set's slices: the weighted mean of per-row scores for an
// additive metric (from the bins' totals), else the metric on each slice's rows. `rows`, when
// given, is the set whose column j is searched: it finds an interval's rows once for every
// reader of the fit (the recount among them).
struct SetScorer : Scorer {
  py::object func, y, preds, scores, w;
  darray xa;
  bool additive = false, one = true;
  const rowset::RowSet *rows = nullptr;
  py::object j = py::none();
  // The bins' slices, scored already by a walk over the rows in order of score or from the
  // totals of every pair of bins.
  std::optional<std::vector<Slice>> ready;
  // Where the searched rows are those listed in a first-feature bin, whose scores and weights the
  // scorer holds for all of the set's rows: the listed rows inside an interval of the column.
  std::function<larray(double, double, bool)> listed;

  std::vector<Slice> bins(const darray &edges, bool closed_top) override {
    const py::ssize_t nb = edges.size() - 1;
    std::vector<Slice> out;
    if (ready) return *ready;
    if (additive) {
      auto t = binning::totals(xa, edges, closed_top, false, scores, w);
      for (py::ssize_t k = 0; k < nb; ++k) out.push_back(total_slice(t, std::size_t(k), !w.is_none()));
      return out;
    }
    py::tuple assigned = binning::assign_bins(xa, edges, closed_top, false);
    larray offsets = assigned[1].cast<larray>(), order = assigned[2].cast<larray>();
    for (py::ssize_t k = 0; k < nb; ++k) out.push_back(metric_of(group(offsets, order, k)));
    return out;
  }

  Slice interval(double lb, double ub, bool closed, bool merged) override {
    darray b(2);
    b.mutable_data()[0] = lb, b.mutable_data()[1] = ub;
    if (!additive) {
      py::array_t<bool> c(1);
      c.mutable_data()[0] = closed;
      return metric_of(larray::ensure(boxes::box_members(xa, b[py::slice(0, 1, 1)], b[py::slice(1, 2, 1)], c,
                                                         py::none(), py::none(), py::none(), py::none())[1]));
    }
    kernels::BinTotals t;
    if (listed) {
      t = binning::rows_totals(scores, w, listed(lb, ub, closed), py::len(scores));
    } else if (rows != nullptr) {
      t = binning::rows_totals(scores, w, rows->members(j, lb, ub, closed), xa.size());
    } else {
      t = binning::totals(xa, b, closed, false, scores, w);
    }
    // A merged region of one feature is weighed only where its weights sum above zero.
    return total_slice(t, 0, !w.is_none(), merged && one);
  }

  // The metric on the rows `r` of the column; NaN without rows.
  Slice metric_of(const larray &r) {
    if (r.size() == 0) return {py::float_(kNaN), 0};
    using rows::take_or_none;
    py::object ry = take_or_none(y, r), rp = take_or_none(preds, r), rw = take_or_none(w, r);
    auto quick = quick_auc(np(), func, ry, rp, rw);
    return {quick ? *quick : func(ry, rp, "sample_weight"_a = rw), r.size()};
  }
};

}  // namespace quib::regionsearch
