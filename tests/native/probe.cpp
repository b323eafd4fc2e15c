// A minimal estimator assembled with ClassBuilder on scikit-learn's bases. It exists so the
// tests can hold the class builder to the estimator contract (clone, get_params, repr,
// GridSearchCV, pickle, deepcopy, inspect.signature) independently of any diagnoser. It is not
// part of the package: the tests compile it into a module of their own (tests/conftest.py).
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;

void init(py::object self, py::object alpha, py::object fit_intercept) {
  self.attr("alpha") = alpha;
  self.attr("fit_intercept") = fit_intercept;
}

py::object fit(py::object self, py::object X, py::object y) {
  py::module_ np = py::module_::import("numpy");
  py::object Xa = np.attr("asarray")(X, "dtype"_a = "float64");
  py::object ya = np.attr("asarray")(y, "dtype"_a = "float64");
  double alpha = self.attr("alpha").cast<double>();
  bool intercept = self.attr("fit_intercept").cast<bool>();
  py::object xm = intercept ? Xa.attr("mean")("axis"_a = 0) : np.attr("zeros")(Xa.attr("shape")[py::int_(1)]);
  py::object ym = intercept ? ya.attr("mean")() : py::float_(0.0);
  py::object Xc = Xa - xm;
  py::object yc = ya - ym;
  py::object gram = Xc.attr("T").attr("__matmul__")(Xc) + np.attr("eye")(Xa.attr("shape")[py::int_(1)]) * py::float_(alpha);
  py::object coef = np.attr("linalg").attr("solve")(gram, Xc.attr("T").attr("__matmul__")(yc));
  self.attr("coef_") = coef;
  self.attr("intercept_") = ym - xm.attr("__matmul__")(coef);
  return self;
}

py::object predict(py::object self, py::object X) {
  py::module_ np = py::module_::import("numpy");
  py::object Xa = np.attr("asarray")(X, "dtype"_a = "float64");
  return Xa.attr("__matmul__")(self.attr("coef_")) + self.attr("intercept_");
}

py::object describe(py::object what) { return py::str("probe: {}").attr("format")(what); }

}  // namespace

PYBIND11_MODULE(_quib_probe, m) {
  py::module_ base = py::module_::import("sklearn.base");
  quib::ClassBuilder(m, "_ProbeRegressor", py::make_tuple(base.attr("RegressorMixin"), base.attr("BaseEstimator")),
                     "Ridge regression used to check the class builder.")
      .def_init(&init, py::arg("alpha") = 1.0, py::arg("fit_intercept") = true)
      .def("fit", &fit, py::arg("X"), py::arg("y"), "Fit the coefficients.")
      .def("predict", &predict, py::arg("X"))
      .def_static("describe", &describe, py::arg("what") = py::none())
      .finish();
}
