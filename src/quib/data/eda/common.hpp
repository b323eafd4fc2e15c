// Part of quib.data.eda: what its parts share.
#pragma once

#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>

namespace quib::eda {
namespace py = pybind11;

// `:` of a selection, every row.
inline py::slice every() { return py::slice(py::none(), py::none(), py::none()); }

// The table every chart reads: a pandas DataFrame, refused by name otherwise.
inline py::object table_arg(py::handle data) { return load(link::checks::data_frame)(data, "data"); }

// A type word for each of `columns` in meta_info, refused naming the first column it leaves out.
inline py::object types_of(py::handle meta_info, py::handle columns) {
  return load(link::checks::type_words)(meta_info, columns);
}

// The word every chart and summary names the rows without a value by, as the package's other
// charts name them.
inline py::str missing_label() { return py::str(load(link::plots::MISSING_CATEGORY)); }

// A figure size the drawing backend can allocate, checked before a figure is made.
inline void figure_size(py::handle figsize) { args::check(args::size(), figsize, "figsize", true); }

}  // namespace quib::eda
