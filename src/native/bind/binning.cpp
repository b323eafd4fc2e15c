// quib._native bindings of the binning kernels, for the companion layer and the tests.
#include <quib/binning_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void bind_binning(py::module_ &m) {
  m.def("binning_summary", &quib::binning::summarize, "x"_a, "cap"_a = -1,
        "(min, max, distinct) of a column, the distinct count capped at `cap` (all when negative);"
        " min and max are NaN when a value is NaN, as with np.min and np.max.");
  m.def("assign_bins", &quib::binning::assign_bins, "x"_a, "edges"_a, "closed_top"_a = true, "clip"_a = false,
        "(bin_of, offsets, order): the bin of every row ([edges[k], edges[k+1]), the top bin closed when"
        " closed_top), and the rows grouped by bin, ascending. With clip, np.digitize against the inner"
        " edges places every row; otherwise rows that no bin holds get -1.");
  m.def("bin_totals", &quib::binning::bin_totals, "x"_a, "edges"_a, "closed_top"_a = true, "clip"_a = false,
        "values"_a, "weights"_a = py::none(),
        "(counts, sum_vw, sum_w, sum_v) per bin of x, the bins as assign_bins places rows: row counts, sums"
        " of values*weights (of values without weights), sums of weights (the counts without) and, with"
        " weights, sums of values; each summed over the bin's rows in order, as np.sum sums.");
  m.def(
      "close_boxes",
      [](py::handle c1, py::handle lb1, py::handle ub1, py::handle c2, py::handle lb2, py::handle ub2) {
        return quib::binning::close_boxes(c1, lb1, ub1, c2, lb2, ub2);
      },
      "c1"_a, "lb1"_a, "ub1"_a, "c2"_a = py::none(),
        "lb2"_a = py::none(), "ub2"_a = py::none(),
        "(closed1, closed2): an upper bound is included where it equals the largest value of its column,"
        " ub2 among the rows inside the first interval.");
  m.def("box_members", &quib::binning::box_members, "c1"_a, "lb1"_a, "ub1"_a, "closed1"_a = py::none(),
        "c2"_a = py::none(), "lb2"_a = py::none(), "ub2"_a = py::none(), "closed2"_a = py::none(),
        "(offsets, positions): the rows inside each box, lb <= v < ub (<= ub where closed), ascending.");
  m.def(
      "listed_box_members",
      [](py::handle c1_in, py::handle c2_in, py::handle rows_in, py::handle lb1, py::handle ub1, py::handle closed1,
         py::handle lb2, py::handle ub2, py::handle closed2) -> py::object {
        quib::darray c1 = quib::array_arg<quib::darray>(c1_in, "c1", 1), c2 = quib::array_arg<quib::darray>(c2_in, "c2", 1);
        quib::larray rows = quib::index_arg(rows_in, "rows");
        std::vector<quib::kernels::Box> boxes = quib::binning::boxes_of(lb1, ub1, lb2, ub2, true);
        quib::binning::set_flags(boxes, closed1, &quib::kernels::Box::closed1, "closed1");
        quib::binning::set_flags(boxes, closed2, &quib::kernels::Box::closed2, "closed2");
        auto found = quib::binning::listed_box_members(c1, c2, rows, boxes);
        if (!found) return py::none();
        return py::make_tuple(found->first, found->second);
      },
      "c1"_a, "c2"_a, "rows"_a, "lb1"_a, "ub1"_a, "closed1"_a, "lb2"_a, "ub2"_a, "closed2"_a,
      "(offsets, positions) of the rows among `rows` inside each box, as box_members gives them over those"
      " rows; None when rows lie outside the columns or do not ascend.");
  m.def(
      "grouped_box_members",
      [](py::handle group_of_in, py::ssize_t ngroups, py::handle c1_in, py::handle c2_in, py::handle box_group_in,
         py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) -> py::object {
        quib::darray c1 = quib::array_arg<quib::darray>(c1_in, "c1", 1), c2 = quib::array_arg<quib::darray>(c2_in, "c2", 1);
        quib::larray group_of = quib::index_arg(group_of_in, "group_of"), box_group = quib::index_arg(box_group_in, "box_group");
        std::vector<quib::kernels::Box> boxes = quib::binning::boxes_of(lb1, ub1, lb2, ub2, true);
        std::vector<std::int64_t> groups(box_group.data(), box_group.data() + box_group.size());
        auto found = quib::binning::grouped_box_members(group_of, ngroups, c1, c2, groups, boxes);
        if (!found) return py::none();
        return py::make_tuple(found->first, found->second);
      },
      "group_of"_a, "ngroups"_a, "c1"_a, "c2"_a, "box_group"_a, "lb1"_a, "ub1"_a, "lb2"_a, "ub2"_a,
      "(offsets, positions) of the rows inside each (open) box, each row tested against the boxes of its"
      " group only; None when a group id lies outside its range.");
  m.def("pairwise_sum", &quib::binning::pairwise_sum, "a"_a, "Sum in np.sum's order.");
  m.def("bin_auc", &quib::binning::bin_auc, "y"_a, "score"_a, "bin_of"_a, "nbins"_a, "whole"_a = false,
        "Each bin's AUC as roc_auc_score gives it without weights, the rows sorted by ascending score"
        " (and, with whole, the AUC of all rows last); None where the labels are not 0 and 1 or a score"
        " is not finite.");
  m.def("place_bins", &quib::binning::place_bins, "pairs"_a, "places"_a, "bin_of"_a, "first"_a,
        "pairs[places] = np.where(bin_of >= 0, bin_of + first, -1), in place.");
  m.def(
      "group_summaries",
      [](py::handle group_of, py::ssize_t ngroups, py::handle x, std::size_t cap) {
        quib::kernels::GroupSummaries s = quib::binning::group_summaries(group_of, ngroups, x, cap);
        return py::make_tuple(py::array(py::cast(s.counts)), py::array(py::cast(s.min)), py::array(py::cast(s.max)),
                              py::array(py::cast(s.distinct)));
      },
      "group_of"_a, "ngroups"_a, "x"_a, "cap"_a,
      "(counts, min, max, distinct) of x per bin of group_of (-1: no bin): what binning_summary gives on"
      " each bin's rows, from one pass.");
  m.def(
      "pair_totals",
      [](py::handle group_of, py::ssize_t ngroups, py::handle x, py::handle edges, py::handle edge_offsets,
         py::handle closed_top, py::handle values, py::handle weights) {
        quib::kernels::BinTotals t =
            quib::binning::pair_totals(group_of, ngroups, x, edges, edge_offsets, closed_top, values, weights);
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
  m.def(
      "rank_rows",
      [](py::handle score, py::handle y, py::handle values, bool places) {
        quib::binning::Ranked r = quib::binning::rank_rows(score, y, values, places);
        return py::make_tuple(r.order, r.labels, r.scores, r.values ? py::object(*r.values) : py::object(py::none()),
                              places ? py::object(r.place_of) : py::object(py::none()));
      },
      "score"_a, "y"_a, "values"_a = py::none(), "places"_a = true,
      "(order, y, score, values, place_of): the rows by ascending score (rank_order), y, score and values"
      " (None when not given) in that order, and the place of each row (None unless places).");
}

quib::RegisterBinder reg(&bind_binning);
}  // namespace
