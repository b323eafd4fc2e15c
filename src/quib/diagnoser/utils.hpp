// Names that other modules take from quib.diagnoser.utils.
// Metric lookup, bucketing and two-sample tests of the diagnoser companions.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::utils {

inline constexpr Name get_scoring_metric{"quib.diagnoser.utils", "get_scoring_metric"};
inline constexpr Name Bucketing{"quib.diagnoser.utils", "Bucketing"};
inline constexpr Name twosample_test{"quib.diagnoser.utils", "twosample_test"};

}  // namespace quib::link::diagnoser::utils
