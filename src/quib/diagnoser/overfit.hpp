// Names that other modules take from quib.diagnoser.overfit.
// The overfit diagnosers, reached through the quib.diagnoser namespace.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::diagnoser::overfit {

inline constexpr Name OverFit{"quib.diagnoser", "OverFit"};
inline constexpr Name OverFitComp{"quib.diagnoser", "OverFitComp"};

}  // namespace quib::link::diagnoser::overfit
