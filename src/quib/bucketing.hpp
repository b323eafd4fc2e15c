// Names that other modules take from quib.bucketing.
// One feature cut into groups: bins of a numerical feature, categories of a categorical one.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::bucketing {

inline constexpr Name Bucketing{"quib.bucketing", "Bucketing"};

}  // namespace quib::link::bucketing
