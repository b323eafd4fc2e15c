// quib._native binding of the column drift.
#include <quib/drift_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

// Measures the drift of a table's columns in one call, returning a status beside the distances. A
// caller should read the status first: an infinite reference value marks its column with 1 instead
// of yielding usable buckets.
void bind_drift(py::module_ &m) {
  m.def("column_drift", &quib::drift::column_drift, "reference"_a, "current"_a, "method"_a, "buckettype"_a = "uniform",
        "n_buckets"_a = 10, "categorical"_a = py::none(),
        "(distances, status) of every column of two float64 tables: PSI, Euclidean, KS or WD1 as "
        "calculate_distance defines them, a column flagged in categorical measured by its category "
        "shares (KS and WD1 their total variation); "
        "status 1 where an infinite reference value leaves no buckets.");
}

quib::RegisterBinder reg(&bind_drift);
}  // namespace
