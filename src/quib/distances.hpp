// Names that other modules take from quib.distances.
// The distance between two samples, the two-sample test over all features and the energy distance.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::distances {

inline constexpr Name calculate_distance{"quib.distances", "calculate_distance"};
inline constexpr Name twosample_test{"quib.distances", "twosample_test"};
inline constexpr Name energy_dist{"quib.distances", "energy_dist"};
inline constexpr Name DISTANCE_METHODS{"quib.distances", "DISTANCE_METHODS"};
inline constexpr Name BUCKET_TYPES{"quib.distances", "BUCKET_TYPES"};
inline constexpr Name feature_samples_type{"quib.distances", "feature_samples_type"};

}  // namespace quib::link::distances

namespace quib::distances {

// `distance` (calculate_distance, as the caller bound it) of one feature of a data set, the
// reference sample first, with the samples_type that quib.distances.feature_samples_type gives
// for the feature's type: a categorical feature is measured by its category shares, whatever the
// method, so that no numbering of its categories changes the distance. Without one, the call is the
// plain one.
inline py::object feature_distance(py::handle distance, py::handle reference, py::handle weak, py::handle feature_type,
                                   py::handle buckettype, py::handle method) {
  using namespace pybind11::literals;
  py::object samples_type = load(link::distances::feature_samples_type)(feature_type, method);
  if (samples_type.is_none()) return distance(reference, weak, "buckettype"_a = buckettype, "method"_a = method);
  return distance(reference, weak, "buckettype"_a = buckettype, "method"_a = method, "samples_type"_a = samples_type);
}

}  // namespace quib::distances
