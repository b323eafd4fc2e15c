// Part of quib.data.eda: what its parts share.
#pragma once

#include <quib/py.hpp>

namespace quib::eda {
namespace py = pybind11;

// `:` of a selection, every row.
inline py::slice every() { return py::slice(py::none(), py::none(), py::none()); }

}  // namespace quib::eda
