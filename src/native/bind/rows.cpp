// quib._native binding of the row gathering kernel.
#include <quib/registry.hpp>
#include <quib/rows_py.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Gathers rows and columns into contiguous arrays and scans positions or values in one pass. The
// column readers also return each column's smallest and largest value and whether it holds NaN,
// found during the same read, so callers need no second scan. Row positions are checked against
// the table's length before those readers use them, and None for idx means all rows.
void bind_rows(py::module_ &m) {
  m.def("take_rows", &quib::rows::take, "a"_a, "idx"_a,
        "a[idx] along the first axis (the same result as numpy's indexing), copied in parallel for"
        " C-contiguous arrays of plain values.");
  m.def(
      "take_column",
      [](py::handle table, py::ssize_t j, py::handle idx) {
        quib::kernels::ValueRange range;
        quib::larray positions;
        if (!idx.is_none()) positions = quib::rows::valid_positions(idx, py::len(table));
        // A null pointer asks for the full column, which keeps "no idx" distinct from an empty
        // idx. range is an output that the call fills while copying.
        quib::darray values = quib::rows::column_at(table, j, idx.is_none() ? nullptr : &positions, &range);
        return py::make_tuple(values, py::make_tuple(range.lo, range.hi, range.nan));
      },
      "table"_a, "j"_a, "idx"_a = py::none(),
      "(table[idx, j] as contiguous floats (table[:, j] without idx), (smallest, largest, holds NaN)).");
  // Reading several columns together walks the rows once instead of once per column.
  m.def(
      "take_columns",
      [](py::handle table, std::vector<py::ssize_t> cols, py::handle idx) {
        quib::larray positions;
        if (!idx.is_none()) positions = quib::rows::valid_positions(idx, py::len(table));
        std::vector<quib::kernels::ValueRange> ranges;
        // ranges is filled in the order of cols, so entry c of both results describes the same
        // column in the loop below.
        auto columns = quib::rows::columns_at(table, cols, idx.is_none() ? nullptr : &positions, ranges);
        py::list out;
        for (std::size_t c = 0; c < cols.size(); ++c) {
          out.append(py::make_tuple(columns[c], py::make_tuple(ranges[c].lo, ranges[c].hi, ranges[c].nan)));
        }
        return out;
      },
      "table"_a, "cols"_a, "idx"_a = py::none(),
      "take_column for several columns, read in one pass over the rows: a list of (values, extremes).");
  m.def(
      "take_columns_at_sets",
      [](py::handle table, std::vector<py::ssize_t> cols, std::vector<py::object> sets) -> py::object {
        std::vector<quib::larray> positions;
        // Each set is checked on its own against the length of the table, before any reading
        // starts.
        for (const py::object &idx : sets) positions.push_back(quib::rows::valid_positions(idx, py::len(table)));
        // These pointers refer to elements of positions, so they are taken after the vector is
        // complete: another push_back could move its elements and leave them dangling.
        std::vector<const quib::larray *> at;
        for (const auto &p : positions) at.push_back(&p);
        std::vector<std::vector<quib::kernels::ValueRange>> ranges;
        auto columns = quib::rows::columns_at_sets(table, cols, at, ranges);
        // An empty outer vector is the signal that the single pass was not possible. The caller
        // gets None and has to read the sets another way.
        if (columns.empty()) return py::none();
        py::list out;
        for (std::size_t s = 0; s < sets.size(); ++s) {
          py::list set;
          for (std::size_t c = 0; c < cols.size(); ++c) {
            // Results are indexed by set first and column second, the nesting of the returned
            // lists.
            const auto &r = ranges[s][c];
            set.append(py::make_tuple(columns[s][c], py::make_tuple(r.lo, r.hi, r.nan)));
          }
          out.append(set);
        }
        return out;
      },
      "table"_a, "cols"_a, "sets"_a,
      "take_columns at the rows of each set, read in one pass down the table: a list per set of (values,"
      " extremes), or None when a set's positions (negative ones resolved) do not ascend.");
  m.def(
      "strided_values",
      [](py::handle a) -> py::object {
        quib::kernels::ValueRange range;
        // An empty result means that the array is not of the supported form, not that an error
        // occurred, so no exception is raised and the caller can convert it by other means.
        auto values = quib::rows::strided_values(a, range);
        if (!values) return py::none();
        return py::make_tuple(*values, py::make_tuple(range.lo, range.hi, range.nan));
      },
      "a"_a,
      "(a as contiguous floats, (smallest, largest, holds NaN)) for a strided one-dimensional array of"
      " floats, copied in one pass on threads; None for any other array.");
  m.def(
      "index_range",
      [](py::handle idx) {
        quib::larray positions = quib::array_arg<quib::larray>(idx, "idx");
        // An empty array has no smallest or largest position, so it is refused before lo and hi,
        // which start uninitialised, are asked for.
        if (positions.ndim() != 1 || positions.size() == 0) throw py::value_error("idx must be a non-empty 1-D array.");
        std::int64_t lo, hi;
        {
          // The inner braces end release before make_tuple builds Python objects. The kernel works
          // on a raw pointer and plain integers, and positions keeps the memory alive meanwhile.
          quib::Unlocked release;
          quib::kernels::index_range(positions.data(), std::size_t(positions.size()), lo, hi);
        }
        return py::make_tuple(lo, hi);
      },
      "idx"_a, "(smallest, largest) of an array of row positions, in one pass.");
  m.def(
      "zero_one_at",
      [](py::handle values, py::handle idx) {
        quib::darray v = quib::array_arg<quib::darray>(values, "values", 1);
        quib::larray positions;
        if (!idx.is_none()) positions = quib::index_arg(idx, "Row positions");
        // A null p makes the kernel take the values in order, and count is then the length of
        // values itself.
        const std::int64_t *p = idx.is_none() ? nullptr : positions.data();
        const std::size_t count = std::size_t(idx.is_none() ? v.size() : positions.size());
        int found;
        {
          quib::Unlocked release;
          found = quib::kernels::zero_one_at(v.data(), std::size_t(v.size()), p, count);
        }
        // found has three outcomes: negative for a position outside values, 1 when all the values
        // read are 0 or 1, anything else for no. For values [0, 1, 2], idx [0, 1] gives True, no
        // idx gives False and idx [3] raises IndexError.
        if (found < 0) throw py::index_error("A row position lies outside the values.");
        return found == 1;
      },
      "values"_a, "idx"_a = py::none(),
      "Whether every value of values[idx] (of values without idx) is 0 or 1, in one pass.");
}

quib::RegisterBinder reg(&bind_rows);
}  // namespace
