// Names that other modules take from quib.metrics.
// The scoring lookup of the package's metrics and a user's own.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::metrics {

inline constexpr Name get_scoring_metric{"quib.metrics", "get_scoring_metric"};
inline constexpr Name regression_score{"quib.metrics", "regression_score"};

}  // namespace quib::link::metrics
