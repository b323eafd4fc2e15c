// quib._native bindings of the independence-test kernels, for the companion layer and the tests.
#include <quib/cit_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
namespace c = quib::cit;
using namespace pybind11::literals;

// Exposes the steps of conditional-independence tests: random feature maps, covariances of their
// columns, moments of residual products, and a stratified chi-square for coded data.
void bind_cit(py::module_ &m) {
  m.def("feature_maps", &c::feature_maps, "xs"_a, "ws"_a, "bs"_a, "standardize"_a = false,
        "Random Fourier features sqrt(2) * cos(x w' + b) of each sample side by side; each column "
        "standardized (divisor n - 1) when asked.");
  m.def("column_covariance", &c::column_covariance, "f"_a, "Sample covariance (divisor n - 1) of the columns of f.");
  // x, y and z features share the one matrix f, as column blocks given by offset and width. With a
  // = 3 and b = 2 the result is 6 x 6, and the product of rx[:, 2] and ry[:, 1] is column 1*3 + 2
  // = 5.
  m.def("residual_product_moments", &c::residual_product_moments, "f"_a, "ox"_a, "a"_a, "oy"_a, "b"_a, "oz"_a, "c"_a,
        "cx"_a, "cy"_a, "mx"_a, "my"_a,
        "(1/n) res' res for the products of the residual features rx = f[:, ox:ox+a] - cx - f[:, oz:oz+c] mx and "
        "ry = f[:, oy:oy+b] - cy - f[:, oz:oz+c] my, column i*a + j being rx[:, j] * ry[:, i].");
  m.def("stratified_chi2", &c::stratified_chi2, "s"_a, "x"_a, "y"_a, "ns"_a, "nx"_a, "ny"_a,
        "(statistic, dof) summed over the strata s of each stratum's chi-square test of x against y; "
        "negative codes are missing.");
}

quib::RegisterBinder reg(&bind_cit);
}  // namespace
