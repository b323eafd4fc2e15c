// Part of quib.data.eda: what its parts share.
#pragma once

#include <quib/args.hpp>
#include <quib/checks.hpp>
#include <quib/plots.hpp>
#include <quib/py.hpp>

#include <string>
#include <unordered_set>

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

// The label every chart, table and summary of a column names its rows without a value by: the
// package's word, as its other charts name them, unless a category of the column is that very
// text; then the first of "<word> (no value)", "<word> (no value) 2", ... that none is. The rows
// without a value so never take a real category's place, nor its count. `categories` are the
// column's distinct values present, compared as the text a chart shows them by.
inline py::str missing_label(py::handle categories) {
  std::unordered_set<std::string> taken;
  for (py::handle category : categories) taken.insert(py::str(category).cast<std::string>());
  const std::string word = py::str(load(link::plots::MISSING_CATEGORY)).cast<std::string>();
  std::string label = word;
  for (long k = 1; taken.count(label) > 0; ++k) label = word + " (no value)" + (k == 1 ? "" : " " + std::to_string(k));
  return py::str(label);
}

// A figure size the drawing backend can allocate, checked before a figure is made.
inline void figure_size(py::handle figsize) { args::check(args::size(), figsize, "figsize", true); }

}  // namespace quib::eda
