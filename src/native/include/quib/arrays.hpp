// Array arguments at the Python boundary: the one way a boundary reads an array it is handed, and
// the one set of texts for what it refuses.
//
// Layers: kernels (quib/kernels/*, no Python types) < boundaries (quib/<family>_py.hpp) < kits.
// Every boundary checks its arrays here before a kernel reads them: dtype, dimensions,
// contiguity, writability, edges and equal lengths. What only a family knows (index ranges,
// shapes tied to other arguments) stays in its boundary. A refused argument is a TypeError when
// it is not an array of the kind asked for, a ValueError when it is of that kind but of the
// wrong shape or values; the text names the argument as its caller knows it.
#pragma once

#include <quib/kernels/common.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quib {
namespace py = pybind11;

// Contiguous views of any array-like, converted (copied) only when needed.
using darray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using larray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using barray = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// What a kernel reads of a checked array.
inline kernels::View<double> view(const darray &a) { return {a.data(), std::size_t(a.size())}; }
inline kernels::View<std::int64_t> view(const larray &a) { return {a.data(), std::size_t(a.size())}; }

// Any array-like as the array type A (darray, larray, py::array ...), converted as needed, or a
// TypeError with `message` (a text, or a function that makes it, so that a call that passes
// composes no text). pybind11's ensure reports a failed conversion by a null array and clears the
// Python error it met, so its result is checked here: rethrowing that cleared error would only
// give pybind11's internal-error message. Every array a boundary converts goes through it.
template <class A, class Text>
A checked_array(py::handle h, const Text &message) {
  A a = A::ensure(h);
  if (!a) {
    if constexpr (std::is_invocable_v<Text>) {
      throw py::type_error(message());
    } else {
      throw py::type_error(message);
    }
  }
  return a;
}

namespace arrays {

// What an array of type A holds, as the texts name it.
template <class A>
inline const char *holding() {
  return "values";
}
template <>
inline const char *holding<darray>() {
  return "numbers";
}
template <>
inline const char *holding<larray>() {
  return "integers";
}
template <>
inline const char *holding<barray>() {
  return "flags";
}

// `ndim` dimensions (any number when negative), or a ValueError.
inline void check_ndim(const py::array &a, const std::string &name, int ndim) {
  if (ndim < 0 || a.ndim() == ndim) return;
  const std::string dims = ndim == 1 ? "one" : ndim == 2 ? "two" : std::to_string(ndim);
  throw py::value_error(name + " must be " + dims + "-dimensional.");
}

}  // namespace arrays

// The argument `name` as the array type A, converted as needed: "<name> must be an array of
// numbers." (integers, flags, values: what A holds) when it is None or does not convert, a
// ValueError when it has not `ndim` dimensions (any number when negative).
// The end of the refusal of None where an array is asked for.
inline const char *kNotNone = ", not None.";

template <class A>
A array_arg(py::handle h, const std::string &name, int ndim = -1) {
  auto kind = [&] { return name + " must be an array of " + arrays::holding<A>(); };
  // None would convert, to a lone NaN or an array of objects: refused by name instead.
  if (h.is_none()) throw py::type_error(kind() + kNotNone);
  A a = checked_array<A>(h, [&] { return kind() + "."; });
  arrays::check_ndim(a, name, ndim);
  return a;
}

// Row positions as integers, refused when they are of another kind (floats are never truncated
// into positions); an empty array of any kind is no position at all.
inline larray index_arg(py::handle h, const std::string &name, int ndim = 1) {
  auto kind = [&] { return name + " must be an array of integers"; };
  if (h.is_none()) throw py::type_error(kind() + kNotNone);
  py::array raw = checked_array<py::array>(h, [&] { return kind() + "."; });
  const char k = raw.dtype().kind();
  if (raw.size() > 0 && k != 'i' && k != 'u') throw py::type_error(kind() + ".");
  return array_arg<larray>(raw, name, ndim);
}

// How a kernel uses an array that it reads in place.
enum class Access { read, write };

// A float64, C-contiguous array of `ndim` dimensions, used as it is: never converted, so that a
// kernel reads (or, with Access::write, changes) the caller's own values. To read, a sequence of
// floats is made an array; to write, only a writeable numpy array will do. Complex values are
// refused by name: a cast would silently drop their imaginary part.
inline darray float64_arg(py::handle h, const std::string &name, int ndim, Access access = Access::read) {
  if (h.is_none()) throw py::type_error(name + " must be a float64 array, not None.");
  py::array a;
  if (access == Access::write) {
    if (!py::isinstance<py::array>(h)) throw py::type_error(name + " must be a numpy array: it is written in place.");
    a = py::reinterpret_borrow<py::array>(h);
  } else {
    a = checked_array<py::array>(h, [&] { return name + " must be a float64 array."; });
  }
  if (a.dtype().kind() == 'c') throw py::type_error(name + " holds complex numbers; only real values are accepted.");
  if (!a.dtype().is(py::dtype::of<double>())) {
    throw py::type_error(name + " must be a float64 array, got " + py::str(a.dtype()).cast<std::string>() + ".");
  }
  if (!(a.flags() & py::array::c_style)) throw py::value_error(name + " must be C-contiguous.");
  arrays::check_ndim(a, name, ndim);
  if (access == Access::write && !a.writeable()) throw py::value_error(name + " is read-only.");
  return py::reinterpret_borrow<darray>(a);
}

// Edges as the kernels read them: at least `least` of them, non-decreasing, no NaN.
inline const darray &checked_edges(const darray &edges, const std::string &name, py::ssize_t least) {
  arrays::check_ndim(edges, name, 1);
  if (edges.size() < least) {
    const std::string count = least == 1 ? "one value" : least == 2 ? "two values" : std::to_string(least) + " values";
    throw py::value_error(name + " must hold at least " + count + ".");
  }
  const double *e = edges.data();
  for (py::ssize_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(e[i]) || (i > 0 && e[i] < e[i - 1])) {
      throw py::value_error(name + " must be non-decreasing numbers without NaN.");
    }
  }
  return edges;
}

// The argument `name` as edges (array_arg, then checked_edges); two edges make one bin.
inline darray edges_arg(py::handle h, const std::string &name = "edges", py::ssize_t least = 2) {
  darray edges = array_arg<darray>(h, name, 1);
  checked_edges(edges, name, least);
  return edges;
}

// Two arrays of one length, or "<names> differ in length: n and m." (names: "y and pred").
inline void same_length(py::ssize_t n, py::ssize_t m, const std::string &names) {
  if (n != m) {
    throw py::value_error(names + " differ in length: " + std::to_string(n) + " and " + std::to_string(m) + ".");
  }
}

}  // namespace quib
