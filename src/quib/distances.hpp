// Names that other modules take from quib.distances.
// The distance between two samples and the two-sample test over all features.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::distances {

inline constexpr Name calculate_distance{"quib.distances", "calculate_distance"};
inline constexpr Name twosample_test{"quib.distances", "twosample_test"};

}  // namespace quib::link::distances
