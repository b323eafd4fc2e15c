// Names that other modules take from quib.diagnoser.resilience.
// The resilience diagnosers, reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::resilience {

inline constexpr Name Resilience{"quib.diagnoser", "Resilience"};
inline constexpr Name ResilienceComp{"quib.diagnoser", "ResilienceComp"};

}  // namespace quib::link::diagnoser::resilience
