// The Python boundary of the joint counts: checks both code columns and their category counts,
// then counts without the GIL.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); a code outside [-1, categories) is refused before the kernel reads it.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/crosstab.hpp>
#include <quib/py.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace quib::crosstab {
namespace py = pybind11;

inline void check_codes(const larray &codes, py::ssize_t categories, const std::string &name) {
  const std::int64_t *c = codes.data();
  for (py::ssize_t i = 0; i < codes.size(); ++i) {
    if (c[i] < -1 || c[i] >= categories) {
      throw py::value_error(name + " must hold category positions from 0 to " + std::to_string(categories - 1) +
                            ", or -1 for a value of no category.");
    }
  }
}

// counts[k, m]: the number of rows whose code in `b` is k and whose code in `a` is m, for
// k < mb and m < ma; -1 marks a row that counts in no cell.
inline larray cross_counts(py::handle a, py::handle b, py::ssize_t ma, py::ssize_t mb) {
  larray ca = index_arg(a, "codes_a");
  larray cb = index_arg(b, "codes_b");
  if (ca.size() != cb.size()) throw py::value_error("codes_a and codes_b must have the same length.");
  if (ma < 0 || mb < 0) throw py::value_error("The numbers of categories must not be negative.");
  if (ma > 0 && mb > std::numeric_limits<py::ssize_t>::max() / ma) {
    throw py::value_error("The table of joint counts is too large to hold.");
  }
  check_codes(ca, ma, "codes_a");
  check_codes(cb, mb, "codes_b");
  larray out{{mb, ma}};
  std::fill(out.mutable_data(), out.mutable_data() + out.size(), std::int64_t(0));
  {
    quib::Unlocked release;
    kernels::cross_counts(ca.data(), cb.data(), std::size_t(ca.size()), std::size_t(ma), std::size_t(mb),
                          out.mutable_data());
  }
  return out;
}

}  // namespace quib::crosstab
