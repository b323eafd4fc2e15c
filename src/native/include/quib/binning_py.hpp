// The Python boundary of the binning kernels (the box membership and AUC kernels have theirs in
// quib/boxes_py.hpp and quib/auc_py.hpp): arguments are checked here (dtype, shape,
// lengths, index ranges) and turned into contiguous arrays, the kernel runs without the GIL,
// and the results come back as numpy arrays. quib._native binds these functions; deliverables
// call them directly.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the region search kit and the row sets build on this boundary.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/binning.hpp>
#include <quib/kernels/rows.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quib::binning {
namespace py = pybind11;
using kernels::View;


// (minimum, maximum, distinct values capped at `cap`) of a column; cap < 0 counts them all.
inline py::tuple summarize(py::handle x_in, long long cap) {
  darray x = array_arg<darray>(x_in, "x", 1);
  std::size_t c = cap < 0 ? std::size_t(x.size()) : std::size_t(cap);
  kernels::ColumnSummary s;
  {
    quib::Unlocked release;
    s = kernels::summarize_column(view(x), c);
  }
  return py::make_tuple(s.min, s.max, py::int_(s.distinct));
}

// The (minimum, maximum, distinct values capped at cap) of a column, as summarize gives them;
// `known` holds its extremes when they were taken already, while the column was gathered.
inline std::tuple<double, double, std::size_t> column_summary(const darray &x, std::size_t cap,
                                                              const kernels::ValueRange *known) {
  kernels::ColumnSummary s;
  {
    quib::Unlocked release;
    if (known == nullptr) {
      s = kernels::summarize_column(view(x), cap);
    } else {
      const double missing = std::numeric_limits<double>::quiet_NaN();
      const bool none = known->nan || x.size() == 0;
      s.min = none ? missing : known->lo;
      s.max = none ? missing : known->hi;
      s.distinct = kernels::count_distinct(view(x), cap);
    }
  }
  return {s.min, s.max, s.distinct};
}

// (bin_of, offsets, order) of x against the edges; see kernels::assign_bins.
inline py::tuple assign_bins(py::handle x_in, py::handle edges_in, bool closed_top, bool clip) {
  darray x = array_arg<darray>(x_in, "x", 1);
  darray edges = edges_arg(edges_in);
  const py::ssize_t ne = edges.size();
  larray bin_of = pooled_array<std::int64_t>(x.size()), offsets(ne), order = pooled_array<std::int64_t>(x.size());
  std::int64_t placed;
  {
    quib::Unlocked release;
    kernels::assign_bins(view(x), view(edges), closed_top,
                         clip ? kernels::OutOfRange::clip : kernels::OutOfRange::drop,
                         bin_of.mutable_data(), offsets.mutable_data(), order.mutable_data());
    placed = offsets.data()[ne - 1];
  }
  if (placed < x.size()) order = larray(order[py::slice(0, placed, 1)]);
  return py::make_tuple(bin_of, offsets, order);
}

// Values and the weights beside them (an empty array for None), one of each per row of a column
// of `rows` values.
inline std::pair<darray, darray> values_and_weights(py::handle values_in, py::handle weights_in, py::ssize_t rows) {
  darray values = array_arg<darray>(values_in, "values", 1);
  if (values.size() != rows) throw py::value_error("values must hold one value per row of x.");
  darray weights(0);
  if (!weights_in.is_none()) {
    weights = array_arg<darray>(weights_in, "weights", 1);
    same_length(values.size(), weights.size(), "values and weights");
  }
  return {values, weights};
}

// Totals of `values` (weighted by `weights` unless None) over the rows of each bin of x; see
// kernels::bin_totals.
inline kernels::BinTotals totals(py::handle x_in, py::handle edges_in, bool closed_top, bool clip,
                                 py::handle values_in, py::handle weights_in) {
  darray x = array_arg<darray>(x_in, "x", 1);
  darray edges = edges_arg(edges_in);
  auto [values, weights] = values_and_weights(values_in, weights_in, x.size());
  kernels::BinTotals out;
  quib::Unlocked release;
  kernels::bin_totals(view(x), view(edges), closed_top, clip ? kernels::OutOfRange::clip : kernels::OutOfRange::drop,
                      values.data(), weights_in.is_none() ? nullptr : weights.data(), out);
  return out;
}

// Refuses rows that hold a position outside [0, length); called without the interpreter's lock.
inline void rows_within(const larray &rows, py::ssize_t length) {
  if (rows.size() == 0) return;
  std::int64_t lo, hi;
  kernels::index_range(rows.data(), std::size_t(rows.size()), lo, hi);
  if (lo < 0 || hi >= length) {
    py::gil_scoped_acquire acquire;
    throw py::index_error("rows hold a position outside the values.");
  }
}

// Totals of `values` (weighted by `weights` unless None) over the rows `rows` of a column of
// `length` rows; see kernels::rows_totals.
inline kernels::BinTotals rows_totals(py::handle values_in, py::handle weights_in, const larray &rows,
                                      py::ssize_t length) {
  auto [values, weights] = values_and_weights(values_in, weights_in, length);
  const std::size_t count = std::size_t(rows.size());
  kernels::BinTotals out;
  quib::Unlocked release;
  rows_within(rows, length);
  kernels::rows_totals(values.data(), weights_in.is_none() ? nullptr : weights.data(), rows.data(), count, out);
  return out;
}

// The totals of `values` over the rows `rows` (positions into x and values, in their order) whose
// x lies in [lb, ub) ([lb, ub] when closed); see kernels::interval_rows_totals.
inline kernels::BinTotals interval_rows_totals(const darray &x, const darray &values, const larray &rows, double lb,
                                               double ub, bool closed) {
  same_length(values.size(), x.size(), "values and x");
  kernels::BinTotals out;
  quib::Unlocked release;
  rows_within(rows, x.size());
  kernels::interval_rows_totals(x.data(), values.data(), rows.data(), std::size_t(rows.size()), lb, ub, closed, out);
  return out;
}

// How many values of v lie below s (at or below when `weak`).
inline std::size_t values_below(const darray &v, double s, bool weak) {
  quib::Unlocked release;
  return kernels::values_below(v.data(), std::size_t(v.size()), s, weak);
}

// (counts, sums of values*weights, sums of weights, sums of values or None) per bin, as numpy
// arrays; see totals.
inline py::tuple bin_totals(py::handle x, py::handle edges, bool closed_top, bool clip, py::handle values,
                            py::handle weights) {
  kernels::BinTotals t = totals(x, edges, closed_top, clip, values, weights);
  py::object sum_v = weights.is_none() ? py::object(py::none()) : py::object(py::array(py::cast(t.sum_v)));
  return py::make_tuple(py::array(py::cast(t.counts)), py::array(py::cast(t.sum_vw)), py::array(py::cast(t.sum_w)),
                        sum_v);
}

// What each first-feature bin holds of a second column x (see kernels::group_summaries):
// `group_of` one bin per row of x, in -1..ngroups - 1; distinct values counted up to `cap`.
// Each row's first-feature bin (of ngroups) and its value of a second column x, checked.
inline std::pair<larray, darray> grouped_column(py::handle group_of_in, py::ssize_t ngroups, py::handle x_in) {
  larray group_of = index_arg(group_of_in, "group_of");
  darray x = array_arg<darray>(x_in, "x", 1);
  same_length(group_of.size(), x.size(), "group_of and x");
  if (ngroups < 0) throw py::value_error("ngroups must be at least 0.");
  return {group_of, x};
}

inline kernels::GroupSummaries group_summaries(py::handle group_of_in, py::ssize_t ngroups, py::handle x_in,
                                               std::size_t cap) {
  auto [group_of, x] = grouped_column(group_of_in, ngroups, x_in);
  kernels::GroupSummaries out;
  bool done;
  {
    quib::Unlocked release;
    done = kernels::group_summaries(group_of.data(), view(x), std::size_t(ngroups), cap, out);
  }
  if (!done) throw py::value_error("group_of holds a bin outside -1..ngroups - 1.");
  return out;
}

// Totals of `values` (weighted by `weights` unless None) over every pair of bins: the rows of
// first-feature bin g (`group_of`, in -1..ngroups - 1) placed against that bin's own edges
// edges[edge_offsets[g]:edge_offsets[g + 1]], which rise strictly, its top bin closed where
// closed_top[g]; see kernels::pair_totals.
inline kernels::BinTotals pair_totals(py::handle group_of_in, py::ssize_t ngroups, py::handle x_in,
                                      py::handle edges_in, py::handle edge_offsets_in, py::handle closed_top_in,
                                      py::handle values_in, py::handle weights_in) {
  auto [group_of, x] = grouped_column(group_of_in, ngroups, x_in);
  darray edges = array_arg<darray>(edges_in, "edges", 1);
  larray offsets = index_arg(edge_offsets_in, "edge_offsets");
  barray closed = array_arg<barray>(closed_top_in, "closed_top", 1);
  if (offsets.size() != ngroups + 1) throw py::value_error("edge_offsets must hold ngroups + 1 offsets.");
  if (closed.size() != ngroups) throw py::value_error("closed_top must hold one flag per bin of group_of.");
  const std::int64_t *off = offsets.data();
  const double *e = edges.data();
  for (py::ssize_t g = 0; g < ngroups; ++g) {
    if (off[g] < 0 || off[g + 1] < off[g] || off[g + 1] > edges.size()) {
      throw py::value_error("edge_offsets must rise from 0 to at most the number of edges.");
    }
    for (std::int64_t k = off[g] + 1; k < off[g + 1]; ++k) {
      if (!(e[k - 1] < e[k])) throw py::value_error("each bin's edges must rise strictly.");
    }
  }
  auto [values, weights] = values_and_weights(values_in, weights_in, x.size());
  std::vector<unsigned char> flags(closed.data(), closed.data() + closed.size());
  kernels::BinTotals out;
  bool done;
  {
    quib::Unlocked release;
    done = kernels::pair_totals(group_of.data(), view(x), std::size_t(ngroups), view(edges), off, flags.data(),
                                values.data(), weights_in.is_none() ? nullptr : weights.data(), out);
  }
  if (!done) throw py::value_error("group_of holds a bin outside -1..ngroups - 1, or there are too many pairs of bins.");
  return out;
}

// Whether a column of floats with the extremes lo and hi gets its equal-width edges from them
// alone: numpy reads nothing of such a column but its minimum and maximum. Zero extremes (whose
// sign numpy's own scan decides) and extremes that are not finite (numpy's own error) need the
// column itself.
inline bool range_decides_edges(double lo, double hi) {
  return std::isfinite(lo) && std::isfinite(hi) && lo != 0 && hi != 0;
}

// np.histogram_bin_edges(x, bins=n) for a column whose extremes lo and hi are known already: a
// column of floats hands them over as its range instead of being scanned again, where they decide
// the edges (range_decides_edges); else numpy scans it. `np` is the caller's numpy module.
inline py::object histogram_edges(py::handle np, py::handle x, py::handle n, double lo, double hi) {
  py::object edges = np.attr("histogram_bin_edges");
  const bool floats = py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).dtype().is(py::dtype::of<double>());
  if (floats && range_decides_edges(lo, hi)) {
    return edges(x, "bins"_a = n, "range"_a = py::make_tuple(lo, hi));
  }
  return edges(x, "bins"_a = n);
}

inline double pairwise_sum(py::handle a_in) {
  darray a = array_arg<darray>(a_in, "a", 1);
  quib::Unlocked release;
  return kernels::pairwise_sum(a.data(), std::size_t(a.size()));
}

// pairs[places] = np.where(bin_of >= 0, bin_of + first, -1), in place: `pairs` a writeable
// C-contiguous int64 array, `places` positions inside it, `bin_of` one bin per place.
inline void place_bins(py::handle pairs_in, py::handle places_in, py::handle bin_of_in, std::int64_t first) {
  if (!py::isinstance<larray>(pairs_in)) throw py::type_error("pairs must be an int64 array: it is written in place.");
  larray pairs = py::reinterpret_borrow<larray>(pairs_in);
  arrays::check_ndim(pairs, "pairs", 1);
  if (!pairs.writeable()) throw py::value_error("pairs is read-only.");
  larray places = index_arg(places_in, "places"), bin_of = index_arg(bin_of_in, "bin_of");
  const py::ssize_t count = places.size();
  same_length(count, bin_of.size(), "places and bin_of");
  std::int64_t lo = 0, hi = -1;
  {
    quib::Unlocked release;
    if (count > 0) kernels::index_range(places.data(), std::size_t(count), lo, hi);
  }
  if (lo < 0 || hi >= pairs.size()) throw py::index_error("places must lie inside pairs.");
  quib::Unlocked release;
  kernels::place_bins(places.data(), bin_of.data(), std::size_t(count), first, pairs.mutable_data());
}

// The stable ascending order of `keys` (float64 or integers, one-dimensional): the positions
// np.argsort(keys, kind="stable") gives, NaN last; -0.0 and 0.0 are equal.
inline larray rank_order(py::handle keys_in) {
  if (keys_in.is_none()) throw py::type_error(std::string("keys must be an array of numbers") + kNotNone);
  py::array raw = checked_array<py::array>(keys_in, "keys must be an array of numbers.");
  const char k = raw.dtype().kind();
  larray order(raw.size());
  if (k == 'i' || k == 'u' || k == 'b') {
    if (k == 'u' && raw.itemsize() >= 8) throw py::type_error("keys must be float64 or signed integers.");
    larray keys = array_arg<larray>(raw, "keys", 1);
    quib::Unlocked release;
    kernels::rank_order(view(keys), order.mutable_data());
  } else {
    if (k == 'c') throw py::type_error("keys holds complex numbers; only real values are accepted.");
    darray keys = array_arg<darray>(raw, "keys", 1);
    quib::Unlocked release;
    kernels::rank_order(view(keys), order.mutable_data());
  }
  return order;
}

// Rows ranked by ascending score (rows of equal score in ascending position, NaN last), with
// their labels and, when given, `values` in that order, and the place of each row.
struct Ranked {
  larray order;           // the row at each place
  darray labels, scores;  // y and score at each place
  std::optional<darray> values;  // values at each place, when given
  larray place_of;        // the place of each row (empty unless asked for)
};

inline Ranked rank_rows(py::handle score_in, py::handle y_in, py::handle values_in = py::none(), bool places = true) {
  darray score = array_arg<darray>(score_in, "score", 1), y = array_arg<darray>(y_in, "y", 1);
  const py::ssize_t n = score.size();
  same_length(n, y.size(), "score and y");
  std::optional<darray> values;
  if (!values_in.is_none()) {
    values = array_arg<darray>(values_in, "values", 1);
    same_length(n, values->size(), "score and values");
  }
  Ranked r{larray(n), darray(n), darray(n), std::nullopt, places ? larray(n) : larray()};
  if (values) r.values = darray(n);
  {
    quib::Unlocked release;
    const double *columns[3] = {y.data(), score.data(), values ? values->data() : nullptr};
    double *sorted[3] = {r.labels.mutable_data(), r.scores.mutable_data(), values ? r.values->mutable_data() : nullptr};
    kernels::rank_with(view(score), columns, sorted, values ? 3 : 2, r.order.mutable_data(),
                       places ? r.place_of.mutable_data() : nullptr);
  }
  return r;
}

}  // namespace quib::binning
