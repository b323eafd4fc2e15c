// The Python boundary of the column drift: both tables are float64 arrays of two dimensions with
// the same number of columns, read in place whatever their memory order (a pandas frame's values
// are column-major), the measure and the bucketing are named as the distances name them. The
// kernel runs without the GIL.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp).
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/drift.hpp>

#include <string>

namespace quib::drift {
namespace py = pybind11;

// A float64 table of two dimensions as the kernel reads it, without a copy when its strides are
// whole numbers of values (a copy otherwise).
inline py::array table_arg(py::handle h, const std::string &name, kernels::StridedTable &t) {
  if (h.is_none()) throw py::type_error(name + " must be a float64 array, not None.");
  py::array a = checked_array<py::array>(h, [&] { return name + " must be a float64 array."; });
  if (!a.dtype().is(py::dtype::of<double>())) {
    throw py::type_error(name + " must be a float64 array, got " + py::str(a.dtype()).cast<std::string>() + ".");
  }
  arrays::check_ndim(a, name, 2);
  const auto item = py::ssize_t(sizeof(double));
  if (a.strides(0) % item != 0 || a.strides(1) % item != 0) a = darray::ensure(a);
  t.data = static_cast<const double *>(a.data());
  t.rows = std::size_t(a.shape(0));
  t.cols = std::size_t(a.shape(1));
  t.row_step = a.strides(0) / item;
  t.col_step = a.strides(1) / item;
  return a;
}

inline kernels::DriftMeasure measure_arg(const std::string &method) {
  if (method == "PSI") return kernels::DriftMeasure::psi;
  if (method == "Euclidean") return kernels::DriftMeasure::euclidean;
  if (method == "KS") return kernels::DriftMeasure::ks;
  if (method == "WD1") return kernels::DriftMeasure::wd1;
  throw py::value_error("method must be one of PSI, Euclidean, KS and WD1.");
}

inline kernels::DriftBuckets buckets_arg(const std::string &buckettype) {
  if (buckettype == "uniform") return kernels::DriftBuckets::uniform;
  if (buckettype == "quantile") return kernels::DriftBuckets::quantile;
  throw py::value_error("buckettype must be uniform or quantile.");
}

// (distances, status) of every column; see kernels::column_drift.
inline py::tuple column_drift(py::handle reference_in, py::handle current_in, const std::string &method,
                              const std::string &buckettype, long long n_buckets, py::handle categorical_in) {
  kernels::StridedTable reference, current;
  py::array keep_reference = table_arg(reference_in, "reference", reference);
  py::array keep_current = table_arg(current_in, "current", current);
  if (reference.cols != current.cols) throw py::value_error("reference and current must have the same columns.");
  const kernels::DriftMeasure measure = measure_arg(method);
  const kernels::DriftBuckets buckets = buckets_arg(buckettype);
  if (n_buckets < 1 || n_buckets > (1LL << 24)) throw py::value_error("n_buckets must be from 1 to 16777216.");
  // One flag per column: which columns hold categories (none when None).
  barray categorical;
  if (!categorical_in.is_none()) {
    categorical = array_arg<barray>(categorical_in, "categorical", 1);
    if (std::size_t(categorical.size()) != reference.cols) {
      throw py::value_error("categorical must hold one flag per column.");
    }
  }
  const bool *flags = categorical_in.is_none() ? nullptr : categorical.data();
  const auto cols = py::ssize_t(reference.cols);
  py::array_t<double> out(cols);
  py::array_t<std::uint8_t> status(cols);
  {
    quib::Unlocked release;
    kernels::column_drift(reference, current, measure, buckets, std::size_t(n_buckets), flags, out.mutable_data(),
                          status.mutable_data());
  }
  return py::make_tuple(out, status);
}

}  // namespace quib::drift
