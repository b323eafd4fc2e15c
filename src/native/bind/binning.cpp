// quib._native bindings of the binning kernels, for the companion layer and the tests.
#include <quib/binning_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Gives Python the kernels that summarize a column, place its rows in bins, total values per bin
// and rank rows. Single-column kernels are bound as they are, while those returning a struct go
// through lambdas that unpack it into a tuple. bin_of arrays link the calls: a row's bin number,
// or -1 for no bin, is what place_bins and the grouped kernels take as input.
void bind_binning(py::module_ &m) {
  m.def("binning_summary", &quib::binning::summarize, "x"_a, "cap"_a = -1,
        "(min, max, distinct) of a column, the distinct count capped at `cap` (all when negative);"
        " min and max are NaN when a value is NaN, as with np.min and np.max.");
  // With edges [0, 1, 2], the value 2 falls in bin 1 when closed_top holds and gets -1 otherwise.
  // With clip the outer edges no longer exclude anything, so 5 also lands in bin 1.
  m.def("assign_bins", &quib::binning::assign_bins, "x"_a, "edges"_a, "closed_top"_a = true, "clip"_a = false,
        "(bin_of, offsets, order): the bin of every row ([edges[k], edges[k+1]), the top bin closed when"
        " closed_top), and the rows grouped by bin, ascending. With clip, np.digitize against the inner"
        " edges places every row; otherwise rows that no bin holds get -1.");
  // values has no default although it follows arguments that have one, so a call that leaves out
  // closed_top and clip must pass it by name.
  m.def("bin_totals", &quib::binning::bin_totals, "x"_a, "edges"_a, "closed_top"_a = true, "clip"_a = false,
        "values"_a, "weights"_a = py::none(),
        "(counts, sum_vw, sum_w, sum_v) per bin of x, the bins as assign_bins places rows: row counts, sums"
        " of values*weights (of values without weights), sums of weights (the counts without) and, with"
        " weights, sums of values; each summed over the bin's rows in order, as np.sum sums.");
  m.def("pairwise_sum", &quib::binning::pairwise_sum, "a"_a, "Sum in np.sum's order.");
  // Writes into the caller's pairs array. With first = 5, bins [0, 2, -1] are stored as [5, 7,
  // -1], so rows without a bin stay marked.
  m.def("place_bins", &quib::binning::place_bins, "pairs"_a, "places"_a, "bin_of"_a, "first"_a,
        "pairs[places] = np.where(bin_of >= 0, bin_of + first, -1), in place.");
  m.def(
      "group_summaries",
      [](py::handle group_of, py::ssize_t ngroups, py::handle x, std::size_t cap) {
        // cap is unsigned here, so the negative value that means "count all" for binning_summary
        // is refused at the call.
        quib::kernels::GroupSummaries s = quib::binning::group_summaries(group_of, ngroups, x, cap);
        return py::make_tuple(py::array(py::cast(s.counts)), py::array(py::cast(s.min)), py::array(py::cast(s.max)),
                              py::array(py::cast(s.distinct)));
      },
      "group_of"_a, "ngroups"_a, "x"_a, "cap"_a,
      "(counts, min, max, distinct) of x per bin of group_of (-1: no bin): what binning_summary gives on"
      " each bin's rows, from one pass.");
  // With edge_offsets [0, 3, 5], first bin 0 owns edges[0:3], which makes pairs 0 and 1, and first
  // bin 1 owns edges[3:5], which makes pair 2.
  m.def(
      "pair_totals",
      [](py::handle group_of, py::ssize_t ngroups, py::handle x, py::handle edges, py::handle edge_offsets,
         py::handle closed_top, py::handle values, py::handle weights) {
        quib::kernels::BinTotals t =
            quib::binning::pair_totals(group_of, ngroups, x, edges, edge_offsets, closed_top, values, weights);
        // Without weights sum_vw already holds the plain sums of values, so sum_v is returned as
        // None. Both branches are cast to py::object because the conditional needs one common
        // type.
        py::object sum_v = weights.is_none() ? py::object(py::none()) : py::object(py::array(py::cast(t.sum_v)));
        return py::make_tuple(py::array(py::cast(t.counts)), py::array(py::cast(t.sum_vw)),
                              py::array(py::cast(t.sum_w)), sum_v);
      },
      "group_of"_a, "ngroups"_a, "x"_a, "edges"_a, "edge_offsets"_a, "closed_top"_a, "values"_a,
      "weights"_a = py::none(),
      "(counts, sum_vw, sum_w, sum_v) per pair of bins: bin_totals of each first bin's rows against that"
      " bin's own edges edges[edge_offsets[g]:edge_offsets[g + 1]], pairs numbered bin by bin.");
  m.def("rank_order", &quib::binning::rank_order, "keys"_a,
        "The stable ascending order of keys (float64 or integers), as np.argsort(keys, kind=\"stable\")"
        " gives it, NaN last.");
  // Scores [0.3, 0.1, 0.2] give order [1, 2, 0] and place_of [2, 0, 1]: order maps a place to its
  // row, place_of maps a row to its place.
  m.def(
      "rank_rows",
      [](py::handle score, py::handle y, py::handle values, bool places) {
        quib::binning::Ranked r = quib::binning::rank_rows(score, y, values, places);
        // The tuple keeps five entries whatever was asked for, with None in the slots left out, so
        // callers can unpack it by position.
        return py::make_tuple(r.order, r.labels, r.scores, r.values ? py::object(*r.values) : py::object(py::none()),
                              places ? py::object(r.place_of) : py::object(py::none()));
      },
      "score"_a, "y"_a, "values"_a = py::none(), "places"_a = true,
      "(order, y, score, values, place_of): the rows by ascending score (rank_order), y, score and values"
      " (None when not given) in that order, and the place of each row (None unless places).");
}

quib::RegisterBinder reg(&bind_binning);
}  // namespace
