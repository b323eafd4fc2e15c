// Names that other modules take from quib.config.other_configs.
// The scorer names of the hyper-parameter search.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::config::other_configs {

inline constexpr Name METRICS{"quib.config.other_configs", "METRICS"};

}  // namespace quib::link::config::other_configs
