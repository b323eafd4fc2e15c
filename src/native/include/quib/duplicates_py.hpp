// The Python boundary of the duplicate-row groups: the columns arrive as one-dimensional float64
// or int64 arrays (codes made by the caller for any other kind of values), all of one length; the
// kernel runs without the GIL and its groups come back as int64 arrays.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp).
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/duplicates.hpp>

#include <string>
#include <vector>

namespace quib::duplicates {
namespace py = pybind11;

inline py::array_t<std::int64_t> as_numpy(const std::vector<std::int64_t> &v) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// (group, starts, members) of the rows of a table given as its columns; see
// kernels::duplicate_groups. `rows` is the table's number of rows, which a table without columns
// still has.
inline py::tuple duplicate_groups(py::handle columns_in, py::ssize_t rows) {
  if (rows < 0) throw py::value_error("rows must not be negative.");
  std::vector<py::array> keep;
  std::vector<kernels::KeyColumn> columns;
  for (py::handle c : py::iter(columns_in)) {
    const std::string name = "Column " + std::to_string(columns.size());
    py::array raw = checked_array<py::array>(c, [&] { return name + " must be an array of numbers or codes."; });
    const char kind = raw.dtype().kind();
    py::array a;
    if (kind == 'f' && raw.itemsize() == 8) {
      a = array_arg<darray>(raw, name, 1);
    } else if (kind == 'i' && raw.itemsize() == 8) {
      a = array_arg<larray>(raw, name, 1);
    } else {
      throw py::type_error(name + " must be float64 numbers or int64 codes.");
    }
    if (a.size() != rows) throw py::value_error(name + " must hold one value per row.");
    columns.push_back({a.data(), kind == 'f'});
    keep.push_back(std::move(a));
  }
  kernels::DuplicateGroups g;
  {
    quib::Unlocked release;
    g = kernels::duplicate_groups(columns.data(), columns.size(), std::size_t(rows));
  }
  return py::make_tuple(as_numpy(g.group), as_numpy(g.starts), as_numpy(g.members));
}

}  // namespace quib::duplicates
