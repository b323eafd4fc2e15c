// The overfit kernels in quib._native, for the tests that hold them to numpy formulations.
#include <quib/overfit_arrays.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
namespace oa = quib::overfit_arrays;

py::tuple summarize(py::object values, std::size_t cap) {
  oa::k::Summary s = oa::summarize(oa::column_arg(values, "values"), cap);
  return py::make_tuple(s.min, s.max, s.distinct, s.any_nan);
}

py::object assign_bins(py::object values, py::object edges, bool closed_top, bool clamped) {
  return oa::assign_bins(oa::column_arg(values, "values"), oa::flat_double(edges, "edges"), closed_top, clamped);
}

py::tuple bin_sums(py::object bins, std::size_t nbins, py::object scores, py::object weights) {
  quib::darray r, w;
  if (!scores.is_none()) r = oa::flat_double(scores, "scores");
  if (!weights.is_none()) w = oa::flat_double(weights, "weights");
  oa::k::BinSums s = oa::bin_sums(oa::flat_int(bins, "bins"), nbins, scores.is_none() ? nullptr : &r,
                                  weights.is_none() ? nullptr : &w);
  return py::make_tuple(py::array(py::cast(s.count)), py::array(py::cast(s.sum)), py::array(py::cast(s.weighted)),
                        py::array(py::cast(s.weight)));
}

py::tuple group_rows(py::object bins, std::size_t nbins) {
  oa::Groups g = oa::group_rows(oa::flat_int(bins, "bins"), nbins);
  return py::make_tuple(oa::to_array(g.order), oa::to_array(g.offsets));
}

py::object rows_in_bins(py::object bins, std::int64_t first, std::int64_t last) {
  return oa::rows_in_bins(oa::flat_int(bins, "bins"), first, last);
}

py::object interval_rows(py::object first, double lb, double ub, bool closed, py::object second, double lb2,
                         double ub2, bool closed2) {
  oa::ColumnArg b;
  if (!second.is_none()) b = oa::column_arg(second, "second");
  return oa::interval_rows(oa::column_arg(first, "first"), {lb, ub, closed}, second.is_none() ? nullptr : &b,
                           {lb2, ub2, closed2});
}

py::object take_rows(py::object matrix, py::object rows) { return oa::take_rows(matrix, rows); }

void bind_overfit(py::module_ &m) {
  m.def("overfit_take_rows", &take_rows, "matrix"_a, "rows"_a);
  m.def("overfit_summarize", &summarize, "values"_a, "cap"_a);
  m.def("overfit_assign_bins", &assign_bins, "values"_a, "edges"_a, "closed_top"_a = true, "clamped"_a = false);
  m.def("overfit_bin_sums", &bin_sums, "bins"_a, "nbins"_a, "scores"_a = py::none(), "weights"_a = py::none());
  m.def("overfit_group_rows", &group_rows, "bins"_a, "nbins"_a);
  m.def("overfit_rows_in_bins", &rows_in_bins, "bins"_a, "first"_a, "last"_a);
  m.def("overfit_interval_rows", &interval_rows, "first"_a, "lb"_a, "ub"_a, "closed"_a = false,
        "second"_a = py::none(), "lb2"_a = 0.0, "ub2"_a = 0.0, "closed2"_a = false);
}

quib::RegisterBinder reg(&bind_overfit);
}  // namespace
