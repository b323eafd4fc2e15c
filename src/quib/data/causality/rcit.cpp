// quib.data.causality.rcit: the randomized independence test (RIT) and its conditional variant
// (RCIT) on random Fourier features, with the moment-matching approximation of their null
// distribution from momentchi2. The random draws come from numpy's default generator, one per
// feature map; the features, their standardization, their covariances and the second moments of
// the residual products are the cit kernels. The small matrices (a pseudo-inverse of num_f x
// num_f, an eigen-decomposition of num_f2^2 x num_f2^2) stay with numpy.
#include <quib/args.hpp>
#include <quib/cit_py.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

// Field: the argument.
const char *kMissing = "{} must hold no missing values and no infinite ones: the random features of a row with "
                       "one are undefined, so no p-value exists.";
const char *kSigma = "sigma must be a finite real number (0 stands for 1), not {!r}.";
const char *kEmpty = "x and y must hold at least one value each.";
// Field: the argument.
const char *kNotASample = "{} must be numbers, one value (or one row) per sample.";
// The random features a test draws at the most: num_f features for z, num_f2 for x and y (whose
// covariance of num_f2^2 entries is decomposed).
const long kMostFeatures = 2000;
const long kMostFeatures2 = 100;
const char *kNotEnough = "not enough values to unpack (expected 2, got {})";
const char *kTooMany = "too many values to unpack (expected 2)";
const double kTwoPi = 6.283185307179586;
const double kRidge = 1e-10;

// The small dense algebra of a test (the pseudo-inverse of num_f x num_f, the eigenvalues of
// num_f2^2 x num_f2^2) runs on one BLAS thread: waking a pool of threads costs more than such a
// matrix does, and on a busy machine far more (hundreds of milliseconds for a 100 x 100
// pseudo-inverse, against one). The process's setting is restored when the scope ends.
class OneBlasThread {
 public:
  OneBlasThread() : limiter_(controller().attr("limit")("limits"_a = 1, "user_api"_a = "blas")) {}
  OneBlasThread(const OneBlasThread &) = delete;
  OneBlasThread &operator=(const OneBlasThread &) = delete;
  ~OneBlasThread() {
    try {
      limiter_.attr("restore_original_limits")();
    } catch (py::error_already_set &) {  // nothing to restore a setting with: it stays as it is
    }
  }

 private:
  // Found at first use (it lists the loaded libraries), then kept for the life of the process.
  static py::object &controller() {
    static py::object *c = new py::object(py::module_::import("threadpoolctl").attr("ThreadpoolController")());
    return *c;
  }
  py::object limiter_;
};

// The tests refuse their settings as ValueErrors, with the shared kinds' words. n_subsamples of at
// least 2: the bandwidths are medians of distances between pairs of rows.
void check_settings(py::handle num_f, py::handle num_f2, py::handle n_subsamples) {
  namespace args = quib::args;
  for (const std::string &why : {args::refusal(args::int_between(1, kMostFeatures), num_f, "num_f"),
                                 args::refusal(args::int_between(1, kMostFeatures2), num_f2, "num_f2", true),
                                 args::refusal(args::int_at_least(2), n_subsamples, "n_subsamples", true)}) {
    if (!why.empty()) throw py::value_error(why);
  }
}

// (w, b) of one feature map: num_f x n_features standard normal values times 1/sigma, drawn
// first, then num_f phases uniform on [0, 2 pi), from one generator seeded with `seed`.
py::tuple draws(py::handle num_f, py::ssize_t n_features, py::object sigma, py::handle seed) {
  py::object np = G("np");
  if (quib::py_eq(sigma, py::int_(0))) sigma = py::int_(1);
  // A NaN or infinite width makes every feature NaN, or every feature the same.
  if (!quib::args::real(sigma) || !std::isfinite(quib::args::as_real(sigma))) {
    throw py::value_error(py::str(kSigma).format(sigma).cast<std::string>());
  }
  // A seed numpy's generator takes: None, a generator or seed sequence, or an integer of at least 0.
  py::object random = np.attr("random");
  if (!seed.is_none() && !py::isinstance(seed, random.attr("Generator")) &&
      !py::isinstance(seed, random.attr("SeedSequence"))) {
    std::string why = quib::args::refusal(quib::args::int_at_least(0), seed, "seed", true);
    if (!why.empty()) throw py::value_error(why);
  }
  py::object rng = random.attr("default_rng")(seed);
  py::object scale = py::module_::import("operator").attr("truediv")(1, sigma);
  py::object w = rng.attr("normal")(0, 1, "size"_a = py::make_tuple(num_f, n_features)) * scale;
  py::object b = rng.attr("uniform")(0, 1, "size"_a = py::make_tuple(num_f)) * py::float_(kTwoPi);
  return py::make_tuple(w, b);
}

bool numeric(py::handle a) {
  const char kind = a.attr("dtype").attr("kind").cast<std::string>()[0];
  return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

py::object as_float64(py::handle a) { return G("np").attr("ascontiguousarray")(a, "dtype"_a = "float64"); }

py::object random_fourier_features(py::object x, py::object num_f, py::object sigma, py::object seed) {
  py::object np = G("np");
  try {
    x = np.attr("array")(x);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(py::str(kNotASample).format("x").cast<std::string>());
  }
  py::tuple shape = x.attr("shape");
  if (py::len(shape) < 2) throw py::value_error(py::str(kNotEnough).format(py::len(shape)).cast<std::string>());
  if (py::len(shape) > 2) throw py::value_error(kTooMany);
  std::string why = quib::args::refusal(quib::args::int_between(1, kMostFeatures), num_f, "num_f", true);
  if (!why.empty()) throw py::value_error(why);
  py::tuple wb = draws(num_f, shape[1].cast<py::ssize_t>(), sigma, seed);
  py::object w = wb[0], b = wb[1];
  if (!numeric(x) || !numeric(w))  // anything else goes the way numpy takes it, errors included
    return np.attr("sqrt")(2) * np.attr("cos")(np.attr("dot")(x, w.attr("T")) + b);
  py::list xs, ws, bs;
  xs.append(as_float64(x));
  ws.append(as_float64(w));
  bs.append(as_float64(b));
  return quib::cit::feature_maps(xs, ws, bs, false);
}

// The column standardized: minus its mean, over its standard deviation with divisor r - 1.
py::object standardize(py::handle v) {
  return (v - v.attr("mean")("axis"_a = 0)) / v.attr("std")("axis"_a = 0, "ddof"_a = 1);
}

// The median distance between the distinct pairs of the first r1 rows of v.
py::object bandwidth(py::handle v, py::ssize_t r1) {
  py::object np = G("np");
  py::object head = v[py::slice(0, r1, 1)];
  py::object d = G("distance_matrix")(head, head);
  return np.attr("median")(d[np.attr("tril_indices")(r1, -1)]);
}

// The p-value of `statistics` under the weighted chi-square sum whose weights are the positive
// eigenvalues of cov, largest first: 1 - lpb4, or 1 - hbe when lpb4 fails. NaN stays NaN, so
// that a failed approximation is never read as dependence; anything else is clipped to [0, 1].
py::object p_value(py::handle cov, py::handle statistics) {
  py::object np = G("np");
  OneBlasThread one;
  py::object eig = np.attr("sort")(np.attr("linalg").attr("eigh")(cov)[py::int_(0)])[py::slice(py::none(), py::none(), py::int_(-1))];
  eig = eig[eig.attr("__gt__")(0)];
  py::object p;
  try {
    p = py::int_(1) - G("lpb4")(eig, statistics);
  } catch (py::error_already_set &) {
    p = py::int_(1) - G("hbe")(eig, statistics);
  }
  const double v = p.cast<double>();
  if (std::isnan(v)) return py::float_(v);
  if (v <= 0) return py::int_(0);
  if (v > 1) return py::float_(1.0);
  return p;
}

// A sample as a column of its values; refused by name when it is no list of values (one value
// stands for a sample of one row).
py::object reshape_column(py::handle v, const char *name) {
  py::object column;
  try {
    column = G("np").attr("array")(v);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;
    throw py::value_error(py::str(kNotASample).format(name).cast<std::string>());
  }
  const std::string kind = column.attr("dtype").attr("kind").cast<std::string>();
  if (v.is_none() || kind == "O" || kind == "U" || kind == "S") {
    throw py::value_error(py::str(kNotASample).format(name).cast<std::string>());
  }
  return column.attr("reshape")(-1, 1);
}

// Refuses NaN in a sample of floats (other numbers cannot hold one; other kinds fail where numpy
// meets them).
void no_missing(py::handle v, const char *name) {
  if (v.attr("dtype").attr("kind").cast<std::string>() == "f" &&
      !py::bool_(G("np").attr("isfinite")(v).attr("all")())) {
    throw py::value_error(py::str(kMissing).format(name).cast<std::string>());
  }
}

bool no_spread(py::handle v) { return quib::py_eq(v.attr("std")(), py::int_(0)); }

// x and y as columns of all their values, row by row; refused when empty or holding NaN.
std::pair<py::object, py::object> samples(py::handle x, py::handle y) {
  py::object xc = reshape_column(x, "x"), yc = reshape_column(y, "y");
  if (py::len(xc) == 0 || py::len(yc) == 0) throw py::value_error(kEmpty);
  if (py::len(xc) != py::len(yc)) throw py::value_error(quib::messages::SAME_ROWS_XYZ);
  no_missing(xc, "x");
  no_missing(yc, "y");
  return {xc, yc};
}

py::tuple constant_result() { return py::make_tuple(1, 0); }

py::object rit_test(py::object x, py::object y, py::object num_f2, py::object n_subsamples, py::object seed) {
  check_settings(py::none(), num_f2, n_subsamples);
  py::object np = G("np");
  std::tie(x, y) = samples(x, y);
  const py::ssize_t r = py::len(x);
  const py::ssize_t r1 = std::min<py::ssize_t>(r, n_subsamples.cast<py::ssize_t>());
  if (no_spread(x) || no_spread(y)) return constant_result();
  x = as_float64(standardize(x));
  y = as_float64(standardize(y));
  py::tuple dx = draws(num_f2, 1, bandwidth(x, r1), seed), dy = draws(num_f2, 1, bandwidth(y, r1), seed);
  py::list xs, ws, bs;
  xs.append(x), xs.append(y);
  ws.append(as_float64(dx[0])), ws.append(as_float64(dy[0]));
  bs.append(as_float64(dx[1])), bs.append(as_float64(dy[1]));
  py::array f = quib::cit::feature_maps(xs, ws, bs, true);
  const py::ssize_t m = num_f2.cast<py::ssize_t>();
  py::object c = quib::cit::column_covariance(f);
  py::object cxy = c[py::make_tuple(py::slice(0, m, 1), py::slice(m, 2 * m, 1))];
  py::object statistics = py::float_(double(r)) * np.attr("sum")(cxy * cxy);
  // The standardized features centred once more: their means are what is left of rounding.
  py::object mean = f.attr("mean")("axis"_a = 0);
  py::object empty = np.attr("zeros")(py::make_tuple(0, 0));
  py::object cov = quib::cit::residual_product_moments(f, 0, m, m, m, 0, 0, as_float64(mean[py::slice(0, m, 1)]),
                                                       as_float64(mean[py::slice(m, 2 * m, 1)]), empty, empty);
  return py::make_tuple(p_value(cov, statistics), py::float_(statistics));
}

py::object rcit_test(py::object x, py::object y, py::object z, py::object num_f, py::object num_f2,
                     py::object n_subsamples, py::object seed) {
  check_settings(num_f, num_f2, n_subsamples);
  py::object np = G("np");
  std::tie(x, y) = samples(x, y);
  const py::ssize_t r = py::len(x);
  const py::ssize_t r1 = std::min<py::ssize_t>(r, n_subsamples.cast<py::ssize_t>());
  // Nothing to condition on: the unconditional test, with every setting of this call.
  if (z.is_none()) return rit_test(x, y, num_f2, n_subsamples, seed);
  try {
    z = np.attr("array")(z, "dtype"_a = "float64");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    throw py::value_error(quib::messages::Z_NOT_2D);
  }
  if (z.attr("ndim").cast<int>() != 2) throw py::value_error(quib::messages::Z_NOT_2D);
  if (py::len(z) != r) throw py::value_error(quib::messages::SAME_ROWS_XYZ);
  no_missing(z, "z");
  z = z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), z.attr("std")("axis"_a = 0).attr("__gt__")(0))];
  if (py::tuple(z.attr("shape"))[1].cast<py::ssize_t>() == 0) return rit_test(x, y, num_f2, n_subsamples, seed);
  // Only the features of z number num_f: it may be left out without a z that varies, not with one.
  const std::string why = quib::args::refusal(quib::args::int_between(1, kMostFeatures), num_f, "num_f", true);
  if (!why.empty()) throw py::value_error(why);
  if (no_spread(x) || no_spread(y)) return constant_result();
  x = as_float64(standardize(x));
  y = standardize(y);
  z = as_float64(standardize(z));
  y = as_float64(np.attr("hstack")(py::make_tuple(y, z)));
  const py::ssize_t kz = py::tuple(z.attr("shape"))[1].cast<py::ssize_t>();
  py::tuple dz = draws(num_f, kz, bandwidth(z, r1), seed);
  py::tuple dx = draws(num_f2, 1, bandwidth(x, r1), seed);
  py::tuple dy = draws(num_f2, kz + 1, bandwidth(y, r1), seed);
  py::list xs, ws, bs;
  for (auto [v, d] : {std::pair<py::object, py::tuple>{x, dx}, {y, dy}, {z, dz}}) {
    xs.append(v);
    ws.append(as_float64(d[0]));
    bs.append(as_float64(d[1]));
  }
  // Columns: the features of x (a), of the augmented y (b), of z (c), each standardized.
  py::array f = quib::cit::feature_maps(xs, ws, bs, true);
  const py::ssize_t a = num_f2.cast<py::ssize_t>(), b = a, c = num_f.cast<py::ssize_t>();
  py::object cov_all = quib::cit::column_covariance(f);
  auto block = [&](py::ssize_t r0, py::ssize_t r1_, py::ssize_t c0, py::ssize_t c1) {
    return cov_all[py::make_tuple(py::slice(r0, r1_, 1), py::slice(c0, c1, 1))];
  };
  py::object cxy = block(0, a, a, a + b), czz = block(a + b, a + b + c, a + b, a + b + c);
  py::object cxz = block(0, a, a + b, a + b + c), czy = block(a + b, a + b + c, a, a + b);
  py::object linalg = np.attr("linalg");
  OneBlasThread one;
  py::object i_czz = linalg.attr("pinv")(czz + py::float_(kRidge) * np.attr("eye")(c));
  // The regression on the features of z, associated so that no r x c product is formed:
  // f_z (i_Czz Cxz') in place of (f_z i_Czz) Cxz'.
  py::object mx = np.attr("dot")(i_czz, cxz.attr("T")), my = np.attr("dot")(i_czz, czy);
  py::object cxy_z = cxy - np.attr("dot")(cxz, my);
  py::object statistics = py::float_(double(r)) * np.attr("sum")(cxy_z * cxy_z);
  py::object cov = quib::cit::residual_product_moments(f, 0, a, a, b, a + b, c, np.attr("zeros")(a),
                                                       np.attr("zeros")(b), as_float64(mx), as_float64(my));
  return py::make_tuple(p_value(cov, statistics), py::float_(statistics));
}

}  // namespace

PYBIND11_MODULE(rcit, m) {
  quib::set_module(m);
  quib::import_as(m, "np", "numpy");
  quib::import_from(m, "momentchi2", "lpb4");
  quib::import_from(m, "momentchi2", "hbe");
  quib::import_from(m, "scipy.spatial", "distance_matrix");

  py::object none = py::none();
  quib::def_function(m, "random_fourier_features", &random_fourier_features, py::arg("x"), py::arg("num_f") = 25,
                     py::arg("sigma") = 1, py::arg("seed") = none,
                     "Random Fourier features sqrt(2) * cos(x w' + b) of the rows of x: w standard normal over "
                     "sigma (0 stands for 1), b uniform on [0, 2 pi), drawn from numpy's default_rng(seed).");
  quib::def_function(m, "rit_test", &rit_test, py::arg("x"), py::arg("y"), py::arg("num_f2") = 5,
                     py::arg("n_subsamples") = 100, py::arg("seed") = 0,
                     "Randomized independence test of two samples: (p_value, statistics).");
  quib::def_function(m, "rcit_test", &rcit_test, py::arg("x"), py::arg("y"), py::arg("z") = none,
                     py::arg("num_f") = 100, py::arg("num_f2") = 5, py::arg("n_subsamples") = 100,
                     py::arg("seed") = 0,
                     "Randomized conditional independence test of x and y given z: (p_value, statistics).");
}
