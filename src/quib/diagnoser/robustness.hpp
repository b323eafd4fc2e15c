// Names that other modules take from quib.diagnoser.robustness.
// The robustness diagnosers, reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::robustness {

inline constexpr Name Robustness{"quib.diagnoser", "Robustness"};
inline constexpr Name RobustnessComp{"quib.diagnoser", "RobustnessComp"};

}  // namespace quib::link::diagnoser::robustness
