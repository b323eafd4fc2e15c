// The Python boundary of the mixed-type association matrix: checks the numerical columns and the
// category codes, counts each categorical column's categories, then runs the kernel without the
// GIL.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); a code below -1 is refused before the kernel reads it.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/association.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace quib::association {
namespace py = pybind11;

// The association matrix of p numerical columns (`numbers`, p x n, NaN missing) and q categorical
// columns (`codes`, q x n, 0 .. k-1 by category, -1 missing): (p + q) x (p + q), the numerical
// columns first. A side without columns may be given as a 2-D array with no rows.
inline darray mixed_association(py::handle numbers, py::handle codes) {
  darray num = array_arg<darray>(numbers, "numbers", 2);
  larray cat = index_arg(codes, "codes", 2);
  const py::ssize_t p = num.shape(0), q = cat.shape(0);
  py::ssize_t n = p > 0 ? num.shape(1) : q > 0 ? cat.shape(1) : 0;
  if (p > 0 && q > 0 && num.shape(1) != cat.shape(1)) {
    throw py::value_error("numbers and codes must hold the same rows.");
  }
  // The kernel keeps row positions in 32 bits.
  if (std::uint64_t(n) > std::uint64_t(std::numeric_limits<std::uint32_t>::max())) {
    throw py::value_error("The association matrix takes at most 4,294,967,295 rows.");
  }
  std::vector<std::int64_t> categories(std::size_t(q), 0);
  const std::int64_t *c = cat.data();
  for (py::ssize_t j = 0; j < q; ++j) {
    std::int64_t top = -1;
    for (py::ssize_t r = 0; r < n; ++r) {
      const std::int64_t v = c[j * n + r];
      if (v < -1) throw py::value_error("codes must be category positions from 0 up, or -1 for a missing value.");
      top = std::max(top, v);
    }
    categories[std::size_t(j)] = top + 1;
  }
  const py::ssize_t m = p + q;
  darray out{{m, m}};
  kernels::MixedTable table;
  table.num = num.data();
  table.p = std::size_t(p);
  table.codes = cat.data();
  table.categories = categories.data();
  table.q = std::size_t(q);
  table.n = std::size_t(n);
  {
    quib::Unlocked release;
    kernels::mixed_association(table, out.mutable_data());
  }
  return out;
}

}  // namespace quib::association
