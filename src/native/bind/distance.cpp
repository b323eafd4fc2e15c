// quib._native bindings of the distance kernels, for the companion layer and the tests.
#include <quib/distance_py.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;
namespace d = quib::distance;
using namespace pybind11::literals;

// Measures how far two samples lie apart, by their empirical distributions, by proportions per
// bucket or category, or by whole rows. Bucket functions take edges from the caller, and
// edges_beyond_reference can widen a reference's edges before they are used on a sample that
// reaches further.
void bind_distance(py::module_ &m) {
  m.def("sorted_values", &d::sorted_values, "x"_a, "The values of x that are not NaN, ascending.");
  m.def("value_range", &d::value_range, "x"_a, "(min, max) of the values of x that are not NaN; NaN when there is none.");
  // For samples {0} and {1, 3} the KS statistic is 1 and the Wasserstein distance is 2.
  m.def("ecdf_distances", &d::ecdf_distances, "a"_a, "b"_a,
        "(KS statistic, 1-Wasserstein distance, energy distance) of two samples, NaN ignored; "
        "NaN when either is empty.");
  // With edges [0, 1, 2], a value of exactly 1 counts in the second bucket.
  m.def("bucket_counts", &d::bucket_counts, "x"_a, "edges"_a,
        "Counts of x per bucket; outer edges open, inner edges belong to the bucket on their right; "
        "NaN not counted.");
  m.def("bucket_distances", &d::bucket_distances, "reference"_a, "weak"_a, "edges"_a,
        "(PSI, Euclidean) distance of the bucket proportions of two samples; NaN when either has no value.");
  // No edges are needed: proportions are matched by distinct value. Samples {1, 1, 2} and {1, 2,
  // 2} differ by 1/3 in each category, a total variation of 1/3.
  m.def("category_distances", &d::category_distances, "reference"_a, "weak"_a,
        "(PSI, Euclidean, total variation) distance of the category proportions of two samples, one bucket per "
        "distinct value "
        "(NaN not counted); NaN when either has no value.");
  m.def("edges_beyond_reference", &d::edges_beyond_reference, "edges"_a, "weak"_a,
        "The reference's bucket edges with one more bucket on each side where the weak sample reaches beyond them.");
  m.def("energy_distance_rows", &d::energy_distance_rows, "x"_a, "y"_a,
        "Energy distance (V-statistic) of two sets of rows with the same number of columns.");
}

quib::RegisterBinder reg(&bind_distance);
}  // namespace
