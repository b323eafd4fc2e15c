// quib.data.causality.chi2: the chi-square test of independence between two discrete variables,
// unconditional or within the strata that the rows of z form. A continuous y is tested on its
// decile bins. The conditional statistic is the sum of the strata's own chi-square statistics
// (each stratum's x-by-y table as scipy's chi2_contingency scores it, continuity correction
// included for a table of one degree of freedom), compared with the chi-square distribution of
// the summed degrees of freedom; the strata's tables are counted by the cit kernel.
#include <quib/cit_py.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

// Field: the argument.
const char *kNotASample = "{} must hold one value per row, not rows of different lengths.";
// Field: the argument.
const char *kNotFinite = "{} holds infinite values: the test counts rows by their values, leaving out a row "
                         "with a missing one (NaN) but not an infinite one.";

// Refuses infinite values in a sample of numbers (text categories pass as they are).
void finite(py::handle v, const char *name) {
  const char kind = v.attr("dtype").attr("kind").cast<std::string>()[0];
  if (kind == 'f' && py::bool_(G("np").attr("isinf")(v).attr("any")())) {
    throw py::value_error(py::str(kNotFinite).format(name).cast<std::string>());
  }
}

// Category codes of the values of v (-1 where missing) and their number.
std::pair<py::object, py::ssize_t> codes(py::handle v) {
  py::tuple f = G("pd").attr("factorize")(v);
  py::object c = G("np").attr("ascontiguousarray")(f[0], "dtype"_a = "int64");
  return {c, static_cast<py::ssize_t>(py::len(f[1]))};
}

// Codes of the strata: one per distinct row of z, -1 for a row with a missing value.
std::pair<py::object, py::ssize_t> strata(py::handle z, py::ssize_t d) {
  py::object np = G("np");
  if (d == 1) return codes(z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]);
  py::list columns;
  for (py::ssize_t i = 0; i < d; ++i)
    columns.append(codes(z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)]).first);
  py::object all = np.attr("column_stack")(columns);
  py::object missing = (all.attr("__lt__")(0)).attr("any")("axis"_a = 1);
  py::tuple u = np.attr("unique")(all, "axis"_a = 0, "return_inverse"_a = true);
  py::object s = np.attr("array")(u[1].attr("ravel")(), "dtype"_a = "int64");
  s[missing] = -1;
  return {np.attr("ascontiguousarray")(s), static_cast<py::ssize_t>(py::len(u[0]))};
}

// A sample as a flat array of its values; rows of different lengths are no sample.
py::object sample(py::handle v, const char *name) {
  try {
    return G("np").attr("asarray")(v).attr("ravel")();
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(py::str(kNotASample).format(name).cast<std::string>());
  }
}

py::tuple chi2_test(py::object x, py::object y, py::object z) {
  py::object np = G("np"), pd = G("pd"), stats = G("scipy").attr("stats");
  x = sample(x, "x");
  y = sample(y, "y");
  finite(x, "x");
  finite(y, "y");
  if (!z.is_none()) {
    try {
      z = np.attr("asarray")(z);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_ValueError)) throw;
      throw py::value_error(quib::messages::Z_NOT_2D);
    }
    if (z.attr("ndim").cast<int>() != 2) throw py::value_error(quib::messages::Z_NOT_2D);
    finite(z, "z");
  }
  // A numeric y of many values is tested on its decile bins; ties that merge bins keep it as it
  // is. Text categories have no deciles: they are tested as they are.
  const char kind = y.attr("dtype").attr("kind").cast<std::string>()[0];
  if (kind == 'i' || kind == 'u' || kind == 'f') {
    py::object qy = pd.attr("qcut")(y, "q"_a = 10, "labels"_a = false, "duplicates"_a = "drop");
    if (py::len(np.attr("unique")(qy)) > 9) y = np.attr("asarray")(qy);
  }
  if (py::len(x) != py::len(y)) throw py::value_error(quib::messages::SAME_ROWS_XYZ);
  if (z.is_none() || z.attr("shape")[py::int_(1)].cast<py::ssize_t>() == 0) {
    py::object observed = pd.attr("crosstab")(x, y).attr("values");
    py::tuple r = stats.attr("chi2_contingency")(observed);
    return py::make_tuple(r[1], r[0]);
  }
  const py::ssize_t d = z.attr("shape")[py::int_(1)].cast<py::ssize_t>();
  if (py::len(x) != py::len(y) || py::len(z) != py::len(x)) throw py::value_error(quib::messages::SAME_ROWS_XYZ);
  auto [s, ns] = strata(z, d);
  auto [cx, nx] = codes(x);
  auto [cy, ny] = codes(y);
  py::tuple r = quib::cit::stratified_chi2(s, cx, cy, ns, nx, ny);
  const long long dof = r[1].cast<long long>();
  if (dof <= 0) return py::make_tuple(1.0, 0.0);
  py::object statistic = r[0];
  return py::make_tuple(py::float_(stats.attr("chi2").attr("sf")(statistic, dof)), statistic);
}

}  // namespace

PYBIND11_MODULE(chi2, m) {
  quib::set_module(m);
  py::module_::import("scipy.stats");
  quib::import_as(m, "scipy", "scipy");
  quib::import_as(m, "np", "numpy");
  quib::import_as(m, "pd", "pandas");

  quib::def_function(m, "chi2_test", &chi2_test, py::arg("x"), py::arg("y"), py::arg("z") = py::none(),
                     "Chi-square test of independence of x and y, within the strata of the rows of z when z has "
                     "columns: (p_value, statistics).");
}
