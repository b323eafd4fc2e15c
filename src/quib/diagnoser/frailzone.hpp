// Names that other modules take from quib.diagnoser.frailzone.
// The weak-spot diagnoser, reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::frailzone {

inline constexpr Name FrailZone{"quib.diagnoser", "FrailZone"};

}  // namespace quib::link::diagnoser::frailzone
