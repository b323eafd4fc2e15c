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

}  // namespace quib::link::distances
