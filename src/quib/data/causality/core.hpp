// Names that other modules take from quib.data.causality.core.
// The conditional-independence test by method (randomized or chi-square).
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::causality::core {

inline constexpr Name conditional_independence_test{"quib.data.causality.core", "conditional_independence_test"};

}  // namespace quib::link::data::causality::core
