// The Python boundary of the row gathering kernels: a[idx] for a C-contiguous array of plain
// values, and one column of a float64 table at given rows, copied without the GIL; anything else
// is indexed by numpy itself.
//
// Layers: kernels < boundaries (this header) < kits. The arrays are checked by the shared array
// checks (quib/arrays.hpp); the positions against the rows here.
#pragma once

#include <quib/arrays.hpp>
#include <quib/unlocked.hpp>
#include <quib/kernels/rows.hpp>
#include <quib/pooled.hpp>
#include <quib/py.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quib::rows {
namespace py = pybind11;

// Positions bounded against n rows with those counted from the end (negative) resolved: a copy.
inline larray counted_from_start(const larray &positions, py::ssize_t n) {
  const std::int64_t *p = positions.data();
  const py::ssize_t count = positions.size();
  larray resolved(count);
  std::int64_t *q = resolved.mutable_data();
  for (py::ssize_t r = 0; r < count; ++r) q[r] = p[r] < 0 ? p[r] + n : p[r];
  return resolved;
}

// Row positions checked against a length: every position lies in [-n, n), negative ones counted
// from the end and resolved (copied only when there is one). Raises numpy's IndexError otherwise.
inline larray valid_positions(py::handle idx_in, py::ssize_t n) {
  larray positions = array_arg<larray>(idx_in, "Row positions");
  const std::int64_t *p = positions.data();
  const py::ssize_t count = positions.size();
  if (count == 0) return positions;
  std::int64_t lo, hi;
  {
    quib::Unlocked release;
    kernels::index_range(p, std::size_t(count), lo, hi);
  }
  for (std::int64_t i : {lo, hi}) {
    if (i < -n || i >= n) {
      throw py::index_error("index " + std::to_string(i) + " is out of bounds for axis 0 with size " +
                            std::to_string(n));
    }
  }
  return lo >= 0 ? positions : counted_from_start(positions, n);
}

// Row positions already bounded against n rows, `smallest` being the smallest: negative ones are
// resolved (a copy only when there is one), as valid_positions gives them, without bounding them
// again. Anything but a contiguous array of int64 positions is bounded as valid_positions does.
inline larray resolved_positions(py::handle idx_in, py::ssize_t n, std::int64_t smallest) {
  if (!larray::check_(idx_in) || py::reinterpret_borrow<py::array>(idx_in).ndim() != 1) {
    return valid_positions(idx_in, n);
  }
  larray positions = py::reinterpret_borrow<larray>(idx_in);
  return smallest >= 0 ? positions : counted_from_start(positions, n);
}

// Whether the kernels can copy the rows of `a` themselves: a C-contiguous array of plain values.
inline bool plain_rows(py::handle a) {
  if (!py::isinstance<py::array>(a)) return false;
  py::array arr = py::reinterpret_borrow<py::array>(a);
  return arr.ndim() >= 1 && (arr.flags() & py::array::c_style) && !arr.dtype().attr("hasobject").cast<bool>();
}

// a[positions] along the first axis for positions already checked against len(a): the same rows,
// dtype and trailing shape as numpy's indexing.
inline py::object take_checked(py::handle a_in, const larray &positions) {
  if (!plain_rows(a_in)) return a_in[positions];
  py::array a = py::reinterpret_borrow<py::array>(a_in);
  const py::ssize_t n = a.shape(0), count = positions.size();
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  shape[0] = count;
  py::array out(a.dtype(), shape);
  const std::size_t row_bytes =
      std::size_t(a.itemsize()) * std::size_t(a.ndim() > 1 ? a.size() / std::max<py::ssize_t>(n, 1) : 1);
  {
    quib::Unlocked release;
    kernels::take_rows(static_cast<const unsigned char *>(a.data()), std::size_t(n), row_bytes, positions.data(),
                       std::size_t(count), static_cast<unsigned char *>(out.mutable_data()));
  }
  return out;
}

// a[idx] along the first axis (the same result as numpy's indexing).
inline py::object take(py::handle a_in, py::handle idx_in) {
  if (!plain_rows(a_in) || !py::isinstance<py::array>(idx_in)) return a_in[idx_in];
  py::array idx = py::reinterpret_borrow<py::array>(idx_in);
  const char kind = idx.dtype().kind();
  if (idx.ndim() != 1 || (kind != 'i' && kind != 'u')) return a_in[idx_in];
  py::array a = py::reinterpret_borrow<py::array>(a_in);
  return take_checked(a, valid_positions(idx, a.shape(0)));
}

// a[idx] as take gives it, for an optional array: None (no weights, no predictions) stays None.
inline py::object take_or_none(py::handle a, py::handle idx) {
  if (a.is_none()) return py::none();
  return take(a, idx);
}

// Column j of a two-dimensional table at the given rows (all rows when `positions` is null), as
// contiguous floats: table[positions, j]. Positions must already be checked against the rows.
inline darray column_at(py::handle table_in, py::ssize_t j, const larray *positions,
                        kernels::ValueRange *range = nullptr) {
  py::array table = array_arg<py::array>(table_in, "The feature rows", 2);
  const py::ssize_t ncols = table.shape(1);
  if (j < -ncols || j >= ncols) {
    throw py::index_error("index " + std::to_string(j) + " is out of bounds for axis 1 with size " +
                          std::to_string(ncols));
  }
  if (j < 0) j += ncols;
  const bool native = (table.flags() & py::array::c_style) && table.dtype().is(py::dtype::of<double>());
  if (!native) {
    py::object col = quib::column(table, py::int_(j));
    darray values = array_arg<darray>(positions ? py::object(col[*positions]) : col, "Feature column " + std::to_string(j));
    if (range != nullptr) {
      // The same extremes, from the gathered values.
      kernels::take_column(values.data(), 1, 0, nullptr, std::size_t(values.size()), values.mutable_data(), range);
    }
    return values;
  }
  const std::size_t count = positions ? std::size_t(positions->size()) : std::size_t(table.shape(0));
  darray out = pooled_array<double>(static_cast<py::ssize_t>(count));
  const double *data = static_cast<const double *>(table.data());
  const std::int64_t *p = positions ? positions->data() : nullptr;
  double *dst = out.mutable_data();
  {
    quib::Unlocked release;
    kernels::take_column(data, std::size_t(ncols), std::size_t(j), p, count, dst, range);
  }
  return out;
}

// The columns `cols` of a table of `ncols` columns as positions in [0, ncols), negative ones
// counted from the end; numpy's IndexError for one outside.
inline std::vector<std::size_t> column_positions(const std::vector<py::ssize_t> &cols, py::ssize_t ncols) {
  std::vector<std::size_t> at;
  for (py::ssize_t j : cols) {
    if (j < -ncols || j >= ncols) {
      throw py::index_error("index " + std::to_string(j) + " is out of bounds for axis 1 with size " +
                            std::to_string(ncols));
    }
    at.push_back(std::size_t(j < 0 ? j + ncols : j));
  }
  return at;
}

// Columns `cols` of a two-dimensional table at the given rows (all rows when `positions` is null),
// each as contiguous floats with its extremes in `ranges`, as column_at gives them; a C-contiguous
// table of floats is read in one pass over its rows. Positions must already be checked.
inline std::vector<darray> columns_at(py::handle table_in, const std::vector<py::ssize_t> &cols,
                                      const larray *positions, std::vector<kernels::ValueRange> &ranges) {
  py::array table = array_arg<py::array>(table_in, "The feature rows", 2);
  std::vector<darray> out;
  ranges.assign(cols.size(), kernels::ValueRange{});
  const bool native = (table.flags() & py::array::c_style) && table.dtype().is(py::dtype::of<double>());
  if (!native) {
    for (std::size_t c = 0; c < cols.size(); ++c) out.push_back(column_at(table, cols[c], positions, &ranges[c]));
    return out;
  }
  const py::ssize_t ncols = table.shape(1);
  const std::vector<std::size_t> at = column_positions(cols, ncols);
  const std::size_t count = positions ? std::size_t(positions->size()) : std::size_t(table.shape(0));
  // One block for all the columns, each column a view of its part.
  py::array_t<double> block = block_array<double>(py::ssize_t(cols.size() * count));
  std::vector<double *> dst;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    const py::ssize_t at = py::ssize_t(c * count);
    out.push_back(block[py::slice(at, at + py::ssize_t(count), 1)].cast<darray>());
    dst.push_back(out.back().mutable_data());
  }
  const double *data = static_cast<const double *>(table.data());
  const std::int64_t *p = positions ? positions->data() : nullptr;
  {
    quib::Unlocked release;
    kernels::take_columns(data, std::size_t(ncols), at.data(), at.size(), p, count, dst.data(), ranges.data());
  }
  return out;
}

// A one-dimensional array of floats that is a strided view (a column of a table, such as the
// positive class of predict_proba's result) as contiguous floats, copied on threads, with its
// extremes in `range`; nothing for any other array (numpy's own ravel serves those).
inline std::optional<darray> strided_values(py::handle a_in, kernels::ValueRange &range) {
  if (!py::isinstance<py::array>(a_in)) return std::nullopt;
  py::array a = py::reinterpret_borrow<py::array>(a_in);
  if (a.ndim() != 1 || !a.dtype().is(py::dtype::of<double>()) || (a.flags() & py::array::c_style)) return std::nullopt;
  const py::ssize_t stride = a.strides(0), n = a.shape(0);
  if (stride <= 0 || stride % py::ssize_t(sizeof(double)) != 0 || n == 0 ||
      reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) {
    return std::nullopt;
  }
  darray out = pooled_array<double>(n);
  const double *src = static_cast<const double *>(a.data());
  double *dst = out.mutable_data();
  {
    quib::Unlocked release;
    // Row r of a "table" whose rows are `stride` bytes apart: only the array's own values are read.
    kernels::take_column(src, std::size_t(stride) / sizeof(double), 0, nullptr, std::size_t(n), dst, &range);
  }
  return out;
}

// Columns `cols` of a two-dimensional table at the rows of each of several sets (positions checked
// against its rows already), read in one pass down the table: out[s][c] is column cols[c] at the
// rows of set s, as contiguous floats with its extremes in ranges[s][c], as columns_at gives them;
// every column of every set is a view of one block. Empty when the table is not a C-contiguous
// table of floats or a set's positions do not ascend: the caller then gathers the sets one by one.
inline std::vector<std::vector<darray>> columns_at_sets(py::handle table_in, const std::vector<py::ssize_t> &cols,
                                                        const std::vector<const larray *> &sets,
                                                        std::vector<std::vector<kernels::ValueRange>> &ranges) {
  py::array table = array_arg<py::array>(table_in, "The feature rows", 2);
  if (!(table.flags() & py::array::c_style) || !table.dtype().is(py::dtype::of<double>())) return {};
  const py::ssize_t ncols = table.shape(1);
  const std::vector<std::size_t> at = column_positions(cols, ncols);
  std::size_t total = 0;
  std::vector<const std::int64_t *> idx;
  std::vector<std::size_t> counts;
  for (const larray *p : sets) {
    idx.push_back(p->data());
    counts.push_back(std::size_t(p->size()));
    total += counts.back();
  }
  py::array_t<double> block = block_array<double>(py::ssize_t(cols.size() * total));
  std::vector<std::vector<darray>> out(sets.size());
  std::vector<double *> dst(sets.size() * cols.size());
  std::vector<kernels::ValueRange> flat(dst.size());
  for (std::size_t c = 0, offset = 0; c < cols.size(); ++c) {
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const py::ssize_t from = py::ssize_t(offset);
      out[s].push_back(block[py::slice(from, from + py::ssize_t(counts[s]), 1)].cast<darray>());
      dst[s * cols.size() + c] = out[s].back().mutable_data();
      offset += counts[s];
    }
  }
  const double *data = static_cast<const double *>(table.data());
  bool ascending;
  {
    quib::Unlocked release;
    ascending = kernels::take_columns_ascending(data, std::size_t(table.shape(0)), std::size_t(ncols), at.data(),
                                                at.size(), idx.data(), counts.data(), sets.size(), dst.data(),
                                                flat.data());
  }
  if (!ascending) return {};
  ranges.assign(sets.size(), {});
  for (std::size_t s = 0; s < sets.size(); ++s) {
    ranges[s].assign(flat.begin() + std::ptrdiff_t(s * cols.size()), flat.begin() + std::ptrdiff_t((s + 1) * cols.size()));
  }
  return out;
}

// idx[local]: positions among all rows of the rows `local` of a set whose rows are at idx, the
// local positions checked against idx already.
inline larray positions_at(const larray &idx, const larray &local) {
  const std::size_t count = std::size_t(local.size());
  larray out = pooled_array<std::int64_t>(static_cast<py::ssize_t>(count));
  const auto *src = reinterpret_cast<const unsigned char *>(idx.data());
  const std::int64_t *p = local.data();
  auto *dst = reinterpret_cast<unsigned char *>(out.mutable_data());
  const std::size_t rows = std::size_t(idx.size());
  {
    quib::Unlocked release;
    kernels::take_rows(src, rows, sizeof(std::int64_t), p, count, dst);
  }
  return out;
}

// a[positions] of a contiguous array of floats, positions checked against it already.
inline darray values_at(const darray &a, const larray &positions, kernels::ValueRange *range = nullptr) {
  const std::size_t count = std::size_t(positions.size());
  darray out = pooled_array<double>(static_cast<py::ssize_t>(count));
  const double *src = a.data();
  const std::int64_t *p = positions.data();
  double *dst = out.mutable_data();
  {
    quib::Unlocked release;
    kernels::take_column(src, 1, 0, p, count, dst, range);
  }
  return out;
}

// Whether every value of `v` is 0 or 1 (NaN is neither): one pass on the kernel threads.
inline bool all_zero_one(const darray &v) {
  int found;
  {
    quib::Unlocked release;
    found = kernels::zero_one_at(v.data(), std::size_t(v.size()), nullptr, std::size_t(v.size()));
  }
  return found == 1;
}

}  // namespace quib::rows
