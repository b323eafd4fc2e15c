// Names that other modules take from quib.diagnoser.reliability.
// The reliability diagnosers (Python), reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::reliability {

inline constexpr Name Reliability{"quib.diagnoser", "Reliability"};
inline constexpr Name ReliabilityComp{"quib.diagnoser", "ReliabilityComp"};

}  // namespace quib::link::diagnoser::reliability
